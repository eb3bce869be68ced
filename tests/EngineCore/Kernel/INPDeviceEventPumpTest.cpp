#include <gtest/gtest.h>
#include <chrono>
#include <thread>
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/LowLevel/Core/SystemInfo.h"
#include "Platform/PlatformMediaRenderer.h"
#include "Platform/PlatformNavigator.h"
#include "Platform/PlatformTest.h"
#include "Platform/PlatformVirtualKeyboard.h"
#include "Platform/PlatformWindowSystem.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"

namespace
{
typedef PlatformWindowSystem W;

// A device fed through the platform stand-in's injected events, with a window of the
// stand-in's display (1024 x 600 unless the test says otherwise) as the application window.
class INPDeviceEventPumpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlatformTest::Reset();
        INPDevice::ResetSharedState();
        env.Unset("ORIENTATION").Unset("WIDTH").Unset("HEIGHT");
        ASSERT_EQ(W::CreateContext(&context, 0), 0);
        ASSERT_EQ(W::CreateWindow(&window, context), 0);
    }
    void TearDown() override
    {
        // The static state may still hold the window made from this context, so it is dropped
        // before the context goes.
        INPDevice::ResetSharedState();
        W::DestroyContext(context);
        PlatformTest::Reset();
    }

    ScopedEnv              env;
    PlatformScreenContext* context = nullptr;
    PlatformWindow*        window  = nullptr;
};

// Both bits are needed for a press: without the symbol bit the pump queues nothing, and without
// the down bit the key counts as a release.
constexpr int kKeyDown = W::kKeyFlagDown | W::kKeyFlagSymbolValid;
}

TEST_F(INPDeviceEventPumpTest, KeySymbolsBecomeKeyEventsAndAreNeverLogged)
{
    INPDevice d;
    d.EnableKeyboard();
    LogCapture log;
    struct { int symbol; uint16_t character; int keyCode; } cases[] = {
        {'a', 97, 0}, {'A', 65, 0}, {'z', 122, 25}, {'7', '7', 63}, {' ', 32, 36}, {'!', 33, 78},
        {'_', 95, 92}, {0xF008, 0, 76}, {0xF0EA, 0, 113},
    };
    // Pumping inside the loop matters: 'a' and 'A' share key code 0, and a second event of one key
    // can be popped only after another ProcessEvents.
    for (auto c : cases)
    {
        PlatformTest::InjectKey(kKeyDown, c.symbol);
        d.ProcessEvents();
        const KeyEvent* e = d.PopKeyEvent();
        ASSERT_NE(e, nullptr) << c.symbol;
        EXPECT_EQ(e->character, c.character) << c.symbol;
        EXPECT_EQ(e->keyCode, c.keyCode) << c.symbol;
        EXPECT_EQ(e->down, 1);
    }
    // No key table entry, no valid symbol: nothing queued.
    PlatformTest::InjectKey(kKeyDown, '#');
    PlatformTest::InjectKey(W::kKeyFlagDown, 'a');
    d.ProcessEvents();
    EXPECT_EQ(d.PopKeyEvent(), nullptr);
    // A release, and a repeat that carries the down flag counted as another press.
    PlatformTest::InjectKey(W::kKeyFlagSymbolValid, 'q');
    PlatformTest::InjectKey(kKeyDown | W::kKeyFlagRepeat, 'q');
    d.ProcessEvents();
    EXPECT_EQ(d.PopKeyEvent()->down, 0);
    d.ProcessEvents();
    EXPECT_EQ(d.PopKeyEvent()->down, 1);
    EXPECT_TRUE(log.Entries().empty());
}

TEST_F(INPDeviceEventPumpTest, TouchPositionsAreNormalisedAndTurned)
{
    INPDevice d;
    d.ReadScreenSize(window);
    EXPECT_EQ(INPDevice::GetScreenWidth(), 1024);
    EXPECT_EQ(INPDevice::GetScreenHeight(), 600);
    EXPECT_EQ(INPDevice::GetApplicationWindow(), window);
    d.EnableMouse();
    d.EnableMultiTouch(true);

    // x runs from -1 at the left to 1 at the right, y from 1 at the top to -1 at the bottom: 512 /
    // 1024 * 2 - 1 = 0 and 1 - 150 / 600 * 2 = 0.5.
    PlatformTest::InjectTouch(W::kEventTouch, 0, 512, 150);
    d.ProcessEvents();
    EXPECT_FLOAT_EQ(d.GetPointerPosition().x, 0.0f);
    EXPECT_FLOAT_EQ(d.GetPointerPosition().y, 0.5f);
    EXPECT_TRUE(d.IsButtonDown(0));
    EXPECT_EQ(d.GetTouch(0)->state, 1);

    d.SetScreenRotation(-90);
    // The same pixel gives (0, 0.5) again, and the turn by -90 maps (x, y) to (y, -x), here (0.5,
    // 0). A release still updates the position as well as clearing the state.
    PlatformTest::InjectTouch(W::kEventRelease, 0, 512, 150);
    d.ProcessEvents();
    EXPECT_FLOAT_EQ(d.GetPointerPosition().x, 0.5f);
    EXPECT_FLOAT_EQ(d.GetPointerPosition().y, 0.0f);
    EXPECT_FALSE(d.IsButtonDown(0));
    EXPECT_EQ(d.GetTouch(0)->state, 0);
    EXPECT_FLOAT_EQ(d.GetTouch(0)->x, 0.5f);

    // Identifiers 1 to 7 only fill touch points; 8 and above reach nothing.
    PlatformTest::InjectTouch(W::kEventMove, 7, 0, 600);
    PlatformTest::InjectTouch(W::kEventTouch, 8, 0, 0);
    d.ProcessEvents();
    EXPECT_EQ(d.GetTouch(7)->state, 1);
    EXPECT_EQ(d.GetPendingPointerEventCount(), 0u);
    // Had either event reached the pointer, x would have left 0.5: identifier 7 turns to x = -1
    // and identifier 8 to x = 1.
    EXPECT_FLOAT_EQ(d.GetPointerPosition().x, 0.5f);
}

TEST_F(INPDeviceEventPumpTest, SecondTouchWithoutMultiTouchChangesNothing)
{
    INPDevice d;
    d.ReadScreenSize(window);
    d.EnableMouse();
    PlatformTest::InjectTouch(W::kEventTouch, 1, 100, 100);
    d.ProcessEvents();
    EXPECT_EQ(d.GetTouch(1)->state, 0);
    EXPECT_FALSE(d.IsButtonDown(0));
    // Pixel 100 would give 100 / 1024 * 2 - 1, about -0.8, so 0 shows that the pointer did not
    // move.
    EXPECT_FLOAT_EQ(d.GetPointerPosition().x, 0.0f);
}

TEST_F(INPDeviceEventPumpTest, ScreenSizeFollowsEnvironmentOrOrientation)
{
    PlatformTest::SetDisplaySize(600, 1024);
    {
        ScopedEnv orientation;
        orientation.Set("ORIENTATION", "90");
        INPDevice d;
        EXPECT_EQ(d.GetStartOrientation(), 90);
        d.ReadScreenSize(window);
        EXPECT_EQ(INPDevice::GetScreenWidth(), 600);
        EXPECT_EQ(INPDevice::GetScreenHeight(), 1024);
    }
    INPDevice d;
    // Without ORIENTATION, which went with the block above, the larger side becomes the width: 600
    // x 1024 is read as 1024 x 600.
    d.ReadScreenSize(window);
    EXPECT_EQ(INPDevice::GetScreenWidth(), 1024);
    EXPECT_EQ(INPDevice::GetScreenHeight(), 600);
    ScopedEnv size;
    size.Set("WIDTH", "320").Set("HEIGHT", "240");
    d.ReadScreenSize(window);
    EXPECT_EQ(INPDevice::GetScreenWidth(), 320);
    EXPECT_EQ(INPDevice::GetScreenHeight(), 240);
    // Without the display only the window is remembered.
    PlatformTest::FailNext(kPlatformCallScreenGetWindowProperty, W::kPropertyDisplay);
    INPDevice::ResetSharedState();
    // The reset removed the 320 x 240 of the previous read, so a width of 0 proves that no size
    // was stored, even though WIDTH and HEIGHT are still set.
    d.ReadScreenSize(window);
    EXPECT_EQ(INPDevice::GetScreenWidth(), 0);
    EXPECT_EQ(INPDevice::GetApplicationWindow(), window);
}

TEST_F(INPDeviceEventPumpTest, ExitStopsThePumpAndLastsOneFrame)
{
    INPDevice d;
    d.EnableKeyboard();
    PlatformTest::InjectExit();
    PlatformTest::InjectKey(kKeyDown, 'x');
    // The exit is first in the queue and ends this pump. The key behind it stays pending until the
    // next call, which also clears the exit flag.
    d.ProcessEvents();
    EXPECT_TRUE(d.IsExitRequested());
    EXPECT_EQ(PlatformTest::GetPendingEventCount(), 1);
    EXPECT_EQ(d.PopKeyEvent(), nullptr);
    d.ProcessEvents();
    EXPECT_FALSE(d.IsExitRequested());
    EXPECT_NE(d.PopKeyEvent(), nullptr);
}

TEST_F(INPDeviceEventPumpTest, InactiveApplicationWaitsForTheNextEvent)
{
    INPDevice d;
    PlatformTest::InjectWindowState(PlatformNavigator::kWindowThumbnail);
    d.ProcessEvents();
    EXPECT_FALSE(d.IsApplicationActive());

    // The pump blocks while the application is inactive, so the event that wakes it must come from
    // another thread.
    std::thread poster([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        PlatformTest::InjectWindowState(PlatformNavigator::kWindowFullScreen);
    });
    auto start = std::chrono::steady_clock::now();
    d.ProcessEvents();
    auto waited = std::chrono::steady_clock::now() - start;
    poster.join();
    // The thread may begin its 150 ms sleep before the clock is read, hence the lower bound of 100
    // ms, which a pump that returned at once would still miss.
    EXPECT_GE(waited, std::chrono::milliseconds(100));
    EXPECT_TRUE(d.IsApplicationActive());

    PlatformTest::InjectWindowState(PlatformNavigator::kWindowInvisible);
    PlatformTest::InjectVirtualKeyboardEvent(PlatformVirtualKeyboard::kCodeVisible);
    d.ProcessEvents();
    EXPECT_FALSE(d.IsApplicationActive());
    EXPECT_EQ(PlatformTest::GetPendingEventCount(), 0); // the keyboard event was taken
}

TEST_F(INPDeviceEventPumpTest, FailedEventLoopEndsThePump)
{
    INPDevice d;
    d.EnableKeyboard();
    PlatformTest::InjectKey(kKeyDown, 'x');
    PlatformTest::FailNext(kPlatformCallGetEvent);
    d.ProcessEvents();
    EXPECT_EQ(PlatformTest::GetPendingEventCount(), 1);
    // A failed property read ends only that event.
    PlatformTest::FailNext(kPlatformCallScreenGetEventProperty, W::kPropertyKeySymbol);
    PlatformTest::InjectKey(kKeyDown, 'y');
    // 'x' is the older event and meets the armed failure, which drops it; the pump then goes on to
    // 'y'.
    d.ProcessEvents();
    const KeyEvent* e = d.PopKeyEvent();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->character, 'y');
}

TEST_F(INPDeviceEventPumpTest, LocaleChangeMakesTheLanguageReadAgain)
{
    INPDevice d;
    SystemInfo::SetOSLanguageCode(10);
    PlatformTest::InjectLocaleChange("fr", "FR");
    EXPECT_EQ(SystemInfo::GetOSLanguage(), 10); // kept until the platform says it changed
    // Handling the locale event makes the stored code 10 invalid, so the next query takes the
    // language from the platform's locale.
    d.ProcessEvents();
    EXPECT_EQ(SystemInfo::GetOSLanguage(), 12);
    PlatformTest::InjectLocaleChange("zh", "TW");
    d.ProcessEvents();
    EXPECT_EQ(SystemInfo::GetOSLanguage(), 34); // the country tells traditional Chinese
    // The language code is static and the fixture does not reset it, so the test sets it to 0 for
    // those that follow.
    SystemInfo::SetOSLanguageCode(0);
}

TEST_F(INPDeviceEventPumpTest, AccelerometerIsReadTurnedAfterTheEvents)
{
    INPDevice d;
    PlatformTest::SetAccelerometer(true, 1.0, 0.0, 0.5);
    d.ProcessEvents();
    EXPECT_EQ(INPDevice::GetAccelerometerVector().z, 1.0f); // not on yet
    d.EnableJoypad();
    d.EnableJoypadMotionSensors(0, true);
    EXPECT_TRUE(INPDevice::IsAccelerometerOn());
    EXPECT_EQ(PlatformTest::GetAccelerometerFrequency(), INPDevice::kAccelerometerFrequency);
    d.SetScreenRotation(90);
    // The turn by 90 maps (x, y) to (-y, x), so (1, 0) becomes (0, 1), and z keeps its 0.5.
    d.ProcessEvents();
    Vector3 v = d.GetJoypadMotionSensorAxes(0, 0);
    EXPECT_FLOAT_EQ(v.x, 0.0f);
    EXPECT_FLOAT_EQ(v.y, 1.0f);
    EXPECT_FLOAT_EQ(v.z, 0.5f);
    d.EnableJoypadMotionSensors(0, false);
    EXPECT_FALSE(INPDevice::IsAccelerometerOn());

    PlatformTest::SetAccelerometer(false, 0, 0, 0);
    d.EnableJoypadMotionSensors(0, true);
    EXPECT_FALSE(INPDevice::IsAccelerometerOn());
}

TEST_F(INPDeviceEventPumpTest, MediaRendererStatesAndMessages)
{
    INPDevice  d;
    LogCapture log;
    PlatformTest::InjectMediaState(PlatformMediaRenderer::kStateStopped, 8);
    PlatformTest::InjectMediaState(PlatformMediaRenderer::kStatePlaying, 15);
    PlatformTest::InjectMediaWarning("low bandwidth");
    // Both states come in one frame and set separate flags, so a stop followed by a start shows
    // both. Only the stop and the warning write an entry; the value 15 sent with the playing state
    // is not reported.
    d.ProcessEvents();
    EXPECT_TRUE(d.HasMediaStopped());
    EXPECT_TRUE(d.HasMediaStarted());
    ASSERT_EQ(log.Entries().size(), 2u);
    EXPECT_EQ(log.Entries()[0].text, "MMRENDERER_STATE_CHANGE ERROR: MMR_ERROR_READ");
    EXPECT_EQ(log.Entries()[0].level, 'W');
    EXPECT_EQ(log.Entries()[0].channel, 0u);
    EXPECT_EQ(log.Entries()[1].text, "MMRENDERER_WARNING: low bandwidth");
    d.ProcessEvents();
    EXPECT_FALSE(d.HasMediaStopped() || d.HasMediaStarted());
}

TEST_F(INPDeviceEventPumpTest, ForeignWindowsAreRaisedAboveTheirOrder)
{
    INPDevice       d;
    PlatformWindow* other = nullptr;
    ASSERT_EQ(W::CreateWindow(&other, context), 0);
    int zOrder = 5;
    W::SetWindowPropertyInt(other, W::kPropertyZOrder, &zOrder);
    PlatformTest::InjectWindowCreated(other);
    d.ProcessEvents(); // no application window yet: nothing
    W::GetWindowPropertyInt(other, W::kPropertyZOrder, &zOrder);
    EXPECT_EQ(zOrder, 5);
    d.ReadScreenSize(window);
    // The first event was used up without effect, so the window is announced again. Its order now
    // rises by 64, from 5 to 69, while the application's own window stays at 0.
    PlatformTest::InjectWindowCreated(other);
    PlatformTest::InjectWindowCreated(window);
    d.ProcessEvents();
    W::GetWindowPropertyInt(other, W::kPropertyZOrder, &zOrder);
    EXPECT_EQ(zOrder, 69);
    W::GetWindowPropertyInt(window, W::kPropertyZOrder, &zOrder);
    EXPECT_EQ(zOrder, 0);
}
