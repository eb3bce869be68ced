/*
 * Checks the platform event loop and the services around it: termination signals, frame limit and
 * pacing, accelerometer, locale and system names. The tests set up a condition through
 * PlatformTest, the environment or a real signal, then read the outcome through the platform
 * calls. Injected events wait in one queue, and the fixture's Next takes them out one by one so
 * that domain, code and payload can be checked. That state belongs to the process, so the fixture
 * resets it before and after each test.
 */
#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <sys/utsname.h>
#include "Platform/PlatformAccelerometer.h"
#include "Platform/PlatformEGL.h"
#include "Platform/PlatformLocale.h"
#include "Platform/PlatformMediaRenderer.h"
#include "Platform/PlatformNavigator.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformSystemNames.h"
#include "Platform/PlatformTest.h"
#include "Platform/PlatformVirtualKeyboard.h"
#include "Platform/PlatformWindowSystem.h"
#include "support/GLContext.h"
#include "support/ScopedEnv.h"

namespace
{
class PlatformServicesTest : public ::testing::Test
{
protected:
    void SetUp() override { PlatformTest::Reset(); }
    void TearDown() override { PlatformTest::Reset(); }

    // Takes the next event, or returns null when none came within the timeout. 0 does not wait and
    // -1 waits without end. A failed call is reported but does not stop the test, so callers check
    // for null before they use the event.
    PlatformEvent* Next(int timeoutMs = 0)
    {
        PlatformEvent* event = nullptr;
        EXPECT_EQ(PlatformServices::GetEvent(&event, timeoutMs), 0);
        return event;
    }
};
}

// Nine events of different kinds go in before the first is taken out, so the checks below must
// stay in the order of these calls.
TEST_F(PlatformServicesTest, InjectedEventsComeOutInOrderWithTheirDomainAndPayload)
{
    PlatformTest::InjectTouch(PlatformWindowSystem::kEventMove, 3, 512, 150);
    PlatformTest::InjectKey(PlatformWindowSystem::kKeyFlagDown | PlatformWindowSystem::kKeyFlagSymbolValid, 'a');
    PlatformTest::InjectWindowState(PlatformNavigator::kWindowThumbnail);
    PlatformTest::InjectVirtualKeyboardEvent(PlatformVirtualKeyboard::kCodeVisible);
    PlatformTest::InjectLocaleChange("de", "AT");
    PlatformTest::InjectMediaState(PlatformMediaRenderer::kStateStopped, 8);
    PlatformTest::InjectMediaState(PlatformMediaRenderer::kStatePlaying, 0);
    PlatformTest::InjectMediaWarning("buffer low");
    PlatformTest::InjectExit();
    EXPECT_EQ(PlatformTest::GetPendingEventCount(), 9);

    PlatformEvent* e = Next();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(PlatformServices::EventGetDomain(e), PlatformWindowSystem::GetDomain());
    PlatformScreenEvent* screen = PlatformWindowSystem::EventGetScreenEvent(e);
    int type = 0, position[2] = {0, 0}, id = -1;
    EXPECT_EQ(PlatformWindowSystem::GetEventPropertyInt(screen, PlatformWindowSystem::kPropertyType, &type), 0);
    EXPECT_EQ(PlatformWindowSystem::GetEventPropertyInt(screen, PlatformWindowSystem::kPropertyPosition, position), 0);
    EXPECT_EQ(PlatformWindowSystem::GetEventPropertyInt(screen, PlatformWindowSystem::kPropertyTouchId, &id), 0);
    EXPECT_EQ(type, PlatformWindowSystem::kEventMove);
    EXPECT_EQ(position[0], 512);
    EXPECT_EQ(position[1], 150);
    EXPECT_EQ(id, 3);

    e = Next();
    screen = PlatformWindowSystem::EventGetScreenEvent(e);
    int flags = 0, symbol = 0;
    PlatformWindowSystem::GetEventPropertyInt(screen, PlatformWindowSystem::kPropertyType, &type);
    PlatformWindowSystem::GetEventPropertyInt(screen, PlatformWindowSystem::kPropertyKeyFlags, &flags);
    PlatformWindowSystem::GetEventPropertyInt(screen, PlatformWindowSystem::kPropertyKeySymbol, &symbol);
    EXPECT_EQ(type, PlatformWindowSystem::kEventKeyboard);
    // The two flags injected with the key combine to 0x41, which pins their numeric values.
    EXPECT_EQ(flags, 0x41);
    EXPECT_EQ(symbol, 'a');

    e = Next();
    EXPECT_EQ(PlatformServices::EventGetDomain(e), PlatformNavigator::GetDomain());
    EXPECT_EQ(PlatformServices::EventGetCode(e), PlatformNavigator::kCodeWindowState);
    EXPECT_EQ(PlatformNavigator::EventGetWindowState(e), PlatformNavigator::kWindowThumbnail);
    // An event of another domain has no screen event: the answer is null, not a misread payload.
    EXPECT_EQ(PlatformWindowSystem::EventGetScreenEvent(e), nullptr);

    e = Next();
    EXPECT_EQ(PlatformServices::EventGetDomain(e), PlatformVirtualKeyboard::GetDomain());

    e = Next();
    EXPECT_EQ(PlatformServices::EventGetDomain(e), PlatformLocale::GetDomain());
    EXPECT_EQ(PlatformServices::EventGetCode(e), PlatformLocale::kCodeInfoChanged);
    char language[PlatformLocale::kTextSize], country[PlatformLocale::kTextSize];
    // The new locale is read through Get, not from the event.
    ASSERT_EQ(PlatformLocale::Get(language, country), 0);
    EXPECT_STREQ(language, "de");
    EXPECT_STREQ(country, "AT");

    e = Next();
    EXPECT_EQ(PlatformServices::EventGetDomain(e), PlatformMediaRenderer::GetDomain());
    EXPECT_EQ(PlatformServices::EventGetCode(e), PlatformMediaRenderer::kCodeStateChange);
    EXPECT_EQ(PlatformMediaRenderer::EventGetState(e), PlatformMediaRenderer::kStateStopped);
    // The number injected with a state comes back as the first element of the error data. The 8
    // given with the stopped state is found there, while the 0 given with the playing state means
    // no error and yields a null pointer.
    ASSERT_NE(PlatformMediaRenderer::EventGetError(e), nullptr);
    EXPECT_EQ(PlatformMediaRenderer::EventGetError(e)[0], 8);
    e = Next();
    EXPECT_EQ(PlatformMediaRenderer::EventGetState(e), PlatformMediaRenderer::kStatePlaying);
    EXPECT_EQ(PlatformMediaRenderer::EventGetError(e), nullptr);
    e = Next();
    EXPECT_EQ(PlatformServices::EventGetCode(e), PlatformMediaRenderer::kCodeWarning);
    EXPECT_STREQ(PlatformMediaRenderer::EventGetWarning(e), "buffer low");

    e = Next();
    EXPECT_EQ(PlatformServices::EventGetCode(e), PlatformNavigator::kCodeExit);
    // The ninth event was the last, so the queue is empty again.
    EXPECT_EQ(Next(), nullptr);
}

TEST_F(PlatformServicesTest, EmptyLoopAndForcedFailures)
{
    // Starts as a non-null pointer so that the null below proves GetEvent wrote it. An empty queue
    // is a success with a null event, not an error.
    PlatformEvent* event = reinterpret_cast<PlatformEvent*>(1);
    EXPECT_EQ(PlatformServices::GetEvent(&event, 0), 0);
    EXPECT_EQ(event, nullptr);
    PlatformTest::InjectExit();
    PlatformTest::FailNext(kPlatformCallGetEvent);
    EXPECT_EQ(PlatformServices::GetEvent(&event, 0), -1);
    EXPECT_EQ(PlatformTest::GetPendingEventCount(), 1); // a failed call takes nothing

    // Property failures hit only the property they name.
    PlatformTest::InjectTouch(PlatformWindowSystem::kEventTouch, 0, 1, 2);
    // The first call takes the exit event that the failed call left in the queue, the second takes
    // the touch.
    PlatformServices::GetEvent(&event, 0);
    PlatformServices::GetEvent(&event, 0);
    PlatformScreenEvent* screen = PlatformWindowSystem::EventGetScreenEvent(event);
    // The failure waits for its property: reading the type passes and does not use it up, the
    // first read of the position fails, and the second works again.
    PlatformTest::FailNext(kPlatformCallScreenGetEventProperty, PlatformWindowSystem::kPropertyPosition);
    int value[2] = {0, 0};
    EXPECT_EQ(PlatformWindowSystem::GetEventPropertyInt(screen, PlatformWindowSystem::kPropertyType, value), 0);
    EXPECT_EQ(PlatformWindowSystem::GetEventPropertyInt(screen, PlatformWindowSystem::kPropertyPosition, value), -1);
    EXPECT_EQ(PlatformWindowSystem::GetEventPropertyInt(screen, PlatformWindowSystem::kPropertyPosition, value), 0);
    // An unknown property is refused without any forced failure.
    EXPECT_EQ(PlatformWindowSystem::GetEventPropertyInt(screen, 999, value), -1);
}

TEST_F(PlatformServicesTest, WaitingReturnsWhenAnEventArrivesOrTheTimeoutEnds)
{
    // Taken before the thread starts, so the measured time covers its whole sleep of 60 ms. The
    // bound of 50 ms leaves some slack.
    const auto start = std::chrono::steady_clock::now();
    std::thread poster([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        PlatformTest::InjectWindowState(PlatformNavigator::kWindowFullScreen);
    });
    PlatformEvent* e = Next(-1);
    // Joined before the first ASSERT: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the process.
    poster.join();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(PlatformServices::EventGetCode(e), PlatformNavigator::kCodeWindowState);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

    const auto before = std::chrono::steady_clock::now();
    // With nothing posted, the wait must last about its 40 ms and then give null.
    EXPECT_EQ(Next(40), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(35));
}

TEST_F(PlatformServicesTest, TerminationSignalsBecomeTheExitRequest)
{
    // Comes before the signals are raised, because SIGTERM and SIGINT end the process by default
    // when nothing handles them.
    ASSERT_EQ(PlatformNavigator::RequestEvents(0), 0);
    for (int signal : {SIGTERM, SIGINT})
    {
        // raise returns after the handler has run, so Next can find the event without waiting.
        std::raise(signal);
        PlatformEvent* e = Next();
        ASSERT_NE(e, nullptr) << signal;
        EXPECT_EQ(PlatformServices::EventGetDomain(e), PlatformNavigator::GetDomain());
        EXPECT_EQ(PlatformServices::EventGetCode(e), PlatformNavigator::kCodeExit);
        // One signal gives one exit event, not several.
        EXPECT_EQ(Next(), nullptr);
    }
}

TEST_F(PlatformServicesTest, FrameLimitBecomesTheExitRequestOnce)
{
    ScopedEnv env;
    // With a limit of 3, nothing is pending after frames 1 and 2, frame 3 queues the exit event,
    // and frame 4 adds no second one.
    env.Set(PlatformServices::kFrameLimitVariable, "3");
    GLContext gl(16, 16);
    ASSERT_TRUE(gl.IsValid());
    for (int frame = 1; frame <= 4; ++frame)
    {
        EXPECT_TRUE(PlatformEGL::SwapBuffers(gl.GetDisplay(), gl.GetSurface()));
        EXPECT_EQ(PlatformTest::GetPendingEventCount(), frame >= 3 ? 1 : 0) << frame;
    }
    // The limit asks for an exit but does not stop presentation: the fourth frame is still swapped
    // and counted.
    EXPECT_EQ(PlatformTest::GetPresentedFrameCount(), 4u);
    PlatformEvent* e = Next();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(PlatformServices::EventGetCode(e), PlatformNavigator::kCodeExit);
}

// Milliseconds that `frames` presented frames take.
static double PresentFrames(int frames)
{
    // steady_clock never runs backwards, so a change of the system time cannot spoil the
    // measurement.
    const auto start = std::chrono::steady_clock::now();
    // Frames are counted directly, without a surface or a swap, so the time measured is that of
    // the pacing and not of the driver.
    for (int i = 0; i < frames; ++i) PlatformServices::CountFrame();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(PlatformServicesTest, FrameRateHoldsPresentationToItsSlots)
{
    ScopedEnv env;
    // 50 frames a second make slots of 1000 / 50 = 20 ms, so six frames take 5 * 20 = 100 ms. The
    // bound of 99 allows for rounding.
    env.Set(PlatformServices::kFrameRateVariable, "50");
    // The first frame opens the count; five more each wait for their 20 ms slot.
    EXPECT_GE(PresentFrames(6), 99.0);
    // A stall of several slots: the next frame starts the count again instead of letting the
    // frames after it through at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The first of these frames comes late and opens a new count, the second waits for its 20 ms
    // slot. Catching up on the missed slots would let both through in almost no time.
    EXPECT_GE(PresentFrames(2), 19.0);

    // Values that give no usable rate turn pacing off: empty, zero, negative, not a number or
    // infinite. The last one is positive, but its slot would be 1e33 ms long.
    for (const char* off : {"", "0", "-30", "fast", "nan", "inf", "1e-30"})
    {
        env.Set(PlatformServices::kFrameRateVariable, off);
        PlatformServices::ResetFrameCount();
        // At the earlier rate 50 frames would take 49 * 20 = 980 ms, so 500 tells free running
        // from pacing even on a slow machine.
        EXPECT_LT(PresentFrames(50), 500.0) << '"' << off << '"';
    }
}

TEST_F(PlatformServicesTest, AccelerometerExistsOnlyWhenATestGivesOne)
{
    // None of the forces set below is 9, so a value that was not written would show.
    double x = 9, y = 9, z = 9;
    EXPECT_FALSE(PlatformAccelerometer::IsSupported());
    EXPECT_EQ(PlatformAccelerometer::SetUpdateFrequency(25), -1);
    EXPECT_EQ(PlatformAccelerometer::ReadForces(&x, &y, &z), -1);

    PlatformTest::SetAccelerometer(true, 0.5, -0.25, 1.0);
    EXPECT_TRUE(PlatformAccelerometer::IsSupported());
    EXPECT_EQ(PlatformAccelerometer::SetUpdateFrequency(25), 0);
    EXPECT_EQ(PlatformTest::GetAccelerometerFrequency(), 25);
    ASSERT_EQ(PlatformAccelerometer::ReadForces(&x, &y, &z), 0);
    // Exact comparison is fine here: 0.5, -0.25 and 1.0 have exact binary forms.
    EXPECT_EQ(x, 0.5);
    EXPECT_EQ(y, -0.25);
    EXPECT_EQ(z, 1.0);
    PlatformTest::FailNext(kPlatformCallAccelerometerReadForces);
    EXPECT_EQ(PlatformAccelerometer::ReadForces(&x, &y, &z), -1);
}

TEST_F(PlatformServicesTest, LocaleComesFromLcAllThenLang)
{
    struct Case { const char* lcAll; const char* lang; const char* language; const char* country; };
    // A null entry leaves its variable unset. The encoding after a dot and the modifier after an @
    // are dropped, and a language alone leaves the country empty. C and an unset locale give en
    // and US. An empty LC_ALL counts as unset, so LANG decides, but an LC_ALL of C still wins over
    // fr_FR.
    for (Case c : {Case{nullptr, "fr_CA.UTF-8", "fr", "CA"}, Case{nullptr, "de_DE@euro", "de", "DE"},
                   Case{nullptr, "ja", "ja", ""}, Case{nullptr, "C", "en", "US"}, Case{nullptr, "C.UTF-8", "en", "US"},
                   Case{nullptr, nullptr, "en", "US"}, Case{"pt_BR.UTF-8", "fr_FR", "pt", "BR"},
                   Case{"", "zh_TW", "zh", "TW"}, Case{"C", "fr_FR", "en", "US"}})
    {
        ScopedEnv env;
        env.Set("LC_ALL", c.lcAll).Set("LANG", c.lang);
        char language[PlatformLocale::kTextSize], country[PlatformLocale::kTextSize];
        ASSERT_EQ(PlatformLocale::Get(language, country), 0);
        EXPECT_STREQ(language, c.language) << (c.lang ? c.lang : "unset");
        EXPECT_STREQ(country, c.country) << (c.lang ? c.lang : "unset");
    }
}

TEST_F(PlatformServicesTest, SystemNamesFromTheMachineOrTheTest)
{
    struct utsname machine;
    ASSERT_EQ(uname(&machine), 0);
    // Small buffers on purpose: longer machine names are cut to 7 characters and a terminator,
    // which is why the comparisons below stop at sizeof - 1.
    char system[8] = "", node[8] = "", release[8] = "";
    ASSERT_EQ(PlatformSystemNames::Get(system, node, release, sizeof system), 0);
    EXPECT_EQ(std::strncmp(system, machine.sysname, sizeof system - 1), 0);
    EXPECT_EQ(std::strncmp(release, machine.release, sizeof release - 1), 0);

    // A test's names, each cut to fit its buffer; a null name is empty.
    PlatformTest::SetSystemNames("Nucleus-System", nullptr, "6.5");
    ASSERT_EQ(PlatformSystemNames::Get(system, node, release, sizeof system), 0);
    // Nucleus-System has 14 characters, of which the first 7 fit beside the terminator.
    EXPECT_STREQ(system, "Nucleus");
    EXPECT_STREQ(node, "");
    EXPECT_STREQ(release, "6.5");

    // A failed query leaves the buffers as they were.
    PlatformTest::FailNext(kPlatformCallUname);
    std::strcpy(release, "kept");
    EXPECT_EQ(PlatformSystemNames::Get(system, node, release, sizeof system), -1);
    EXPECT_STREQ(release, "kept");
    // A size of 0 has no room even for a terminator, so the call fails.
    EXPECT_EQ(PlatformSystemNames::Get(system, node, release, 0), -1);

    // Reset drops the names given by the test, and the machine's own come back.
    PlatformTest::Reset();
    ASSERT_EQ(PlatformSystemNames::Get(system, node, release, sizeof system), 0);
    EXPECT_EQ(std::strncmp(system, machine.sysname, sizeof system - 1), 0);
}
