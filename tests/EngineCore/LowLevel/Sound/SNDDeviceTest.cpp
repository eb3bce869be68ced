/*
 * Checks the sound device from choosing a back-end type, through Init, to levels, suspension,
 * playback and Shutdown, and then the separate slots for back-ends that plug-ins supply. The order
 * of calls matters throughout: a type must be set before Init, and levels, mute and playback are
 * refused until the device is open. Since a stub answers -1 to a play call even when it received
 * it, a probe records what the device really hands over. The plug-in tests use back-ends that
 * count their activations, so that each switch between them can be followed.
 */
#include <gtest/gtest.h>
#include <chrono>
#include <cmath>
#include <vector>
#include "EngineCore/HighLevel/Game/NativePlugin.h"
#include "EngineCore/LowLevel/Sound/AudioBackend.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include "support/LogCapture.h"

// SetType takes every value here, even 14 and 255, which open nothing; the type is judged in Init,
// so IsInitialized is what a caller has to ask.
TEST(SNDDevice, BackEndTypeDecidesWhetherTheDeviceOpens)
{
    struct Case
    {
        uint32_t type;
        bool     opens;
    };
    const Case cases[] = {{0, false}, {1, true}, {2, true}, {3, false}, {8, false}, {12, false}, {13, true}, {14, false}, {255, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        SNDDevice device;
        EXPECT_FALSE(device.IsInitialized());
        ASSERT_TRUE(device.SetType(uint8_t(c.type)));
        device.Init();
        EXPECT_EQ(device.IsInitialized(), c.opens);
    }
    // The OpenAL output is the default back-end.
    SNDDevice device;
    EXPECT_EQ(device.GetType(), uint32_t(SNDDevice::kBackEndOpenAL));
}

TEST(SNDDevice, BackEndCannotChangeWhileOpenAndShutdownClosesIt)
{
    SNDDevice device;
    device.Init();
    ASSERT_TRUE(device.IsInitialized());
    // A refused type leaves the current one, 1, in place. Shutdown answers true both times below,
    // so closing a closed device counts as success.
    EXPECT_FALSE(device.SetType(0));
    EXPECT_EQ(device.GetType(), 1u);
    EXPECT_TRUE(device.Shutdown());
    EXPECT_FALSE(device.IsInitialized());
    EXPECT_TRUE(device.Shutdown());
    // Closed again, the device takes a new type; type 0 keeps sound off from then on.
    EXPECT_TRUE(device.SetType(0));
    device.Init();
    EXPECT_FALSE(device.IsInitialized());
}

TEST(SNDDevice, LevelsAreClampedAndRefusedWhileClosed)
{
    SNDDevice device;
    // Closed: the defaults stay.
    device.SetMasterVolume(0.2f);
    device.SetSoundGain(0.3f);
    device.SetMusicGain(0.4f);
    EXPECT_FLOAT_EQ(device.GetMasterVolume(), 0.5f);
    EXPECT_FLOAT_EQ(device.GetSoundGain(), 1.0f);
    EXPECT_FLOAT_EQ(device.GetMusicGain(), 1.0f);

    device.Init();
    ASSERT_TRUE(device.IsInitialized());
    struct Case
    {
        float in, out;
    };
    // NaN is in the table because it compares false with both bounds, so a clamp built from plain
    // comparisons could let it through. It must come out as 0.
    const Case cases[] = {{0.25f, 0.25f}, {-3.0f, 0.0f}, {7.0f, 1.0f}, {0.0f, 0.0f}, {1.0f, 1.0f}, {NAN, 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in);
        device.SetMasterVolume(c.in);
        device.SetSoundGain(c.in);
        device.SetMusicGain(c.in);
        EXPECT_FLOAT_EQ(device.GetMasterVolume(), c.out);
        EXPECT_FLOAT_EQ(device.GetSoundGain(), c.out);
        EXPECT_FLOAT_EQ(device.GetMusicGain(), c.out);
    }
    // The two gains are independent of each other and of the master volume.
    device.SetMasterVolume(0.9f);
    device.SetSoundGain(0.1f);
    device.SetMusicGain(0.6f);
    EXPECT_FLOAT_EQ(device.GetMasterVolume(), 0.9f);
    EXPECT_FLOAT_EQ(device.GetSoundGain(), 0.1f);
    EXPECT_FLOAT_EQ(device.GetMusicGain(), 0.6f);
}

TEST(SNDDevice, MuteSuspendListenerAndResetOnlyWhileRunning)
{
    // The values are chosen to differ from what they would replace: forward z is 1 against a
    // default of -1, so an Update that was wrongly carried out would show.
    const float position[3] = {1, 2, 3}, forward[3] = {0, 0, 1}, up[3] = {1, 0, 0};
    SNDDevice device;
    // Not running: every call is ignored.
    device.SetMuted(true);
    device.Suspend(true);
    device.Update(position, forward, up);
    device.Reset();
    EXPECT_FALSE(device.IsMuted());
    EXPECT_FALSE(device.IsSuspended());
    EXPECT_FLOAT_EQ(device.GetListenerForward()[2], -1.0f);
    EXPECT_EQ(device.GetResetCount(), 0u);

    device.Init();
    ASSERT_TRUE(device.IsInitialized());
    device.SetMasterVolume(0.8f);
    device.SetMuted(true);
    // Muting works on the listener gain and leaves the master volume alone, which is how unmuting
    // can bring back 0.8.
    EXPECT_FLOAT_EQ(device.GetListenerGain(), 0.0f);
    device.SetMuted(false);
    EXPECT_FLOAT_EQ(device.GetListenerGain(), 0.8f);
    device.Update(position, forward, up);
    EXPECT_FLOAT_EQ(device.GetListenerPosition()[1], 2.0f);
    EXPECT_FLOAT_EQ(device.GetListenerUp()[0], 1.0f);

    // Suspended: the device ignores everything but the resume.
    device.Suspend(true);
    device.SetMuted(true);
    // Passes up as the position, whose second value is 0; the 2 still read below proves that the
    // call had no effect.
    device.Update(up, up, up);
    device.Reset();
    EXPECT_FALSE(device.IsMuted());
    EXPECT_FLOAT_EQ(device.GetListenerPosition()[1], 2.0f);
    EXPECT_EQ(device.GetResetCount(), 0u);
    device.Suspend(false);
    device.Reset();
    EXPECT_EQ(device.GetResetCount(), 1u);
}

namespace
{
// A sound whose background decoding completes on the third attempt to finish it.
class PendingSound : public SNDSound
{
public:
    // Both answers come from the same counter, so the load stops being pending exactly when the
    // third call reports success.
    bool IsLoadPending() const override { return finishCalls < 3; }
    bool FinishDeferredLoad() override { return ++finishCalls >= 3; }
    int  finishCalls = 0;
};

// One call as the back-end would receive it. The first coordinate is copied instead of keeping the
// pointer, which may not outlive the call; without a position it is 0, so hasPosition must be read
// first.
struct HandOver
{
    SNDDevice::Operation op;
    float                gain;
    bool                 hasPosition;
    float                x;
};
// Global because the probe is a plain function and has no object to carry the list.
std::vector<HandOver> g_handOvers;
void RecordHandOver(SNDDevice::Operation op, float gain, const float* position)
{
    g_handOvers.push_back({op, gain, position != nullptr, position ? position[0] : 0.0f});
}

// Starts with an empty list and removes the probe on leaving, even when an ASSERT ends the test
// early, so later tests do not record into it.
struct ProbeScope
{
    ProbeScope()
    {
        g_handOvers.clear();
        SNDDevice::SetHandOverProbe(RecordHandOver);
    }
    ~ProbeScope() { SNDDevice::SetHandOverProbe(nullptr); }
};
}

// Runs the same calls against types that have no real output and checks that each gives a harmless
// answer, whether or not it started. Type 13 is the odd one: it reports success for buffers and
// streams but hands out the number 0, so true alone does not mean that something was made.
TEST(SNDDevice, EachTypeAnswersItsOwnWayOnceStarted)
{
    struct Case
    {
        uint32_t type;
        bool     starts;
        bool     buffersAndStreams; // true without producing them
    };
    // 0 and 14 name no back-end; 3, 8 and 12 are stubs that never start.
    const Case cases[] = {{0, false, false}, {2, true, false}, {3, false, false}, {8, false, false},
                          {12, false, false}, {13, true, true}, {14, false, false}};
    ProbeScope probe;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        SNDDevice device;
        ASSERT_TRUE(device.SetType(c.type));
        device.Init();
        EXPECT_EQ(device.IsInitialized(), c.starts);
        const SNDDeviceCapabilities& caps = device.GetCapabilities();
        EXPECT_EQ(caps.musicChannels, 0u);
        EXPECT_FALSE(caps.supportsSuspend || caps.supportsCapture || caps.supportsMemoryOggMusic || caps.decodesOggSounds);

        SNDSound sound;
        SNDMusic music;
        EXPECT_EQ(device.PlaySound(&sound, 1.0f, false, 0, 0.0f, 0, nullptr, 1.0f, 1.0f), -1);
        EXPECT_EQ(device.PlayStream(&music, 1.0f, 0, 0, 0.0f), -1);
        EXPECT_FALSE(device.IsSoundPlaying(0));
        EXPECT_FALSE(device.IsSoundPaused(0));
        // Starting from 99 shows that both calls write 0 to the result, also when they answer
        // false.
        uint32_t buffer = 99, stream = 99;
        const uint8_t bytes[4] = {};
        EXPECT_EQ(device.CreateBuffer(buffer, bytes, 4, true, 1, 11025), c.buffersAndStreams);
        EXPECT_EQ(buffer, 0u);
        EXPECT_EQ(device.OpenStream(stream, bytes, 4), c.buffersAndStreams);
        EXPECT_EQ(stream, 0u);
        EXPECT_EQ(device.GetBufferDuration(1), 0.0f);
        EXPECT_EQ(device.GetStreamDuration(1), 0.0f);
        EXPECT_EQ(device.GetStreamPlaybackTime(1), 0.0f);
        EXPECT_EQ(device.GetSoundPlaybackProgress(0), 0.0f);
        EXPECT_EQ(device.GetReverbLevel(), 0.0f);
        EXPECT_FALSE(device.OpenMovieStream(nullptr));
        EXPECT_FALSE(device.OpenBufferStream(nullptr));
        const float p[3] = {1, 2, 3};
        device.Update(p, p, p);
        EXPECT_EQ(device.Reset(), 0);
        EXPECT_EQ(device.GetNativeAudioContext(), nullptr);
        EXPECT_TRUE(device.Shutdown());
        EXPECT_FALSE(device.IsInitialized());
    }
}

// The sets of operations differ from type to type without a pattern to lean on: 7 opens streams
// and suspends but cannot set the gain of all sources, while 6 can. The query is static and needs
// no device. kOpCount is the end mark of the list and not an operation, so it must answer false.
TEST(SNDDevice, StubTypesHaveTheirOwnOperations)
{
    struct Case
    {
        uint32_t             type;
        SNDDevice::Operation op;
        bool                 has;
    };
    const Case cases[] = {
        {2, SNDDevice::kOpPlaySound, true},        {12, SNDDevice::kOpSetMuted, true},
        {7, SNDDevice::kOpOpenStream, true},       {8, SNDDevice::kOpOpenStream, false},
        {8, SNDDevice::kOpPlayStream, false},      {7, SNDDevice::kOpSetAllSourcesGain, false},
        {6, SNDDevice::kOpSetAllSourcesGain, true}, {9, SNDDevice::kOpSetReverbLevel, true},
        {10, SNDDevice::kOpSetSoundPosition, true}, {11, SNDDevice::kOpSetSoundPosition, false},
        {4, SNDDevice::kOpSuspend, true},          {7, SNDDevice::kOpSuspend, true},
        {10, SNDDevice::kOpSuspend, true},         {2, SNDDevice::kOpSuspend, false},
        {4, SNDDevice::kOpOpenMovieStream, true},  {10, SNDDevice::kOpGetMovieStreamQueuedTime, false},
        {2, SNDDevice::kOpOpenBufferStream, false},
        // Only 2 to 12 are stubs.
        {1, SNDDevice::kOpInit, false},            {13, SNDDevice::kOpInit, false},
        {2, SNDDevice::kOpCount, false},
    };
    // The message names the row, as this loop sets no trace.
    for (const Case& c : cases)
        EXPECT_EQ(SNDDevice::StubHasOperation(c.type, c.op), c.has) << "type " << c.type << " operation " << c.op;
}

// A back-end without suspend support ignores the call and logs nothing. With support, a line is
// written per change of state and not per call, so suspending twice and resuming once gives two
// entries.
TEST(SNDDevice, SuspendNeedsABackEndThatCanSuspendAndLogsEachChange)
{
    LogCapture capture;
    SNDDevice  stub;
    stub.SetType(SNDDevice::kBackEndStub);
    stub.Init();
    stub.Suspend(true);
    EXPECT_FALSE(stub.IsSuspended());
    EXPECT_TRUE(capture.Entries().empty());

    SNDDevice device;
    device.Init();
    ASSERT_TRUE(device.GetCapabilities().supportsSuspend);
    capture.Clear(); // the driver report
    device.Suspend(true);
    device.Suspend(true);
    EXPECT_TRUE(device.IsSuspended());
    device.Suspend(false);
    EXPECT_FALSE(device.IsSuspended());
    ASSERT_EQ(capture.Entries().size(), 2u);
    EXPECT_EQ(capture.Entries()[0].text, "Audio device suspended");
    EXPECT_EQ(capture.Entries()[0].channel, 7u);
    EXPECT_EQ(capture.Entries()[0].level, 'M');
    EXPECT_EQ(capture.Entries()[1].text, "Audio device resumed");
}

// The device multiplies the caller's gain by the sound or music gain before the hand-over, so a
// back-end gets the finished value and must not apply the gain again. Sounds use 0.5 here and
// music 0.25.
TEST(SNDDevice, TheDeviceAppliesTheGainsAndPassesPositionsOnlyWhileSpatialised)
{
    ProbeScope probe;
    SNDDevice  device;
    SNDSound   sound;
    SNDMusic   music;
    const float position[3] = {4, 5, 6};
    // Refused before start, without a sound or music, and for a negative voice.
    EXPECT_EQ(device.PlaySound(&sound, 1.0f, false, 0, 0.0f, 0, position, 1.0f, 1.0f), -1);
    device.SetType(SNDDevice::kBackEndStub);
    device.Init();
    ASSERT_TRUE(device.IsInitialized());
    EXPECT_EQ(device.PlaySound(nullptr, 1.0f, false, 0, 0.0f, 0, position, 1.0f, 1.0f), -1);
    EXPECT_EQ(device.PlayStream(nullptr, 1.0f, 0, 0, 0.0f), -1);
    device.SetSoundVolume(-1, 1.0f);
    device.SetStreamVolume(-1, 1.0f);
    // The refused calls stop inside the device and never reach the back-end.
    EXPECT_TRUE(g_handOvers.empty());

    device.SetSoundGain(0.5f);
    device.SetMusicGain(0.25f);
    // The -1 here is the stub's own answer and not a refusal; the probe has recorded the call.
    EXPECT_EQ(device.PlaySound(&sound, 0.8f, false, 0, 0.0f, 0, position, 1.0f, 1.0f), -1);
    // With spatialisation off, the device passes a null position although the caller gave one.
    device.SetSpatializationEnabled(false);
    device.PlaySound(&sound, 0.6f, false, 0, 0.0f, 0, position, 1.0f, 1.0f);
    device.SetSoundVolume(3, 0.4f);
    EXPECT_EQ(device.PlayStream(&music, 0.8f, 0, 0, 0.0f), -1);
    device.SetStreamVolume(2, 0.4f);
    ASSERT_EQ(g_handOvers.size(), 5u);
    EXPECT_EQ(g_handOvers[0].op, SNDDevice::kOpPlaySound);
    // The gains follow in order: 0.8 x 0.5 = 0.4, 0.6 x 0.5 = 0.3 and 0.4 x 0.5 = 0.2 for the
    // sound, then 0.8 x 0.25 = 0.2 and 0.4 x 0.25 = 0.1 for the music.
    EXPECT_FLOAT_EQ(g_handOvers[0].gain, 0.4f);
    EXPECT_TRUE(g_handOvers[0].hasPosition);
    EXPECT_FLOAT_EQ(g_handOvers[0].x, 4.0f);
    EXPECT_FLOAT_EQ(g_handOvers[1].gain, 0.3f);
    EXPECT_FALSE(g_handOvers[1].hasPosition);
    EXPECT_EQ(g_handOvers[2].op, SNDDevice::kOpSetSoundVolume);
    EXPECT_FLOAT_EQ(g_handOvers[2].gain, 0.2f);
    EXPECT_EQ(g_handOvers[3].op, SNDDevice::kOpPlayStream);
    EXPECT_FLOAT_EQ(g_handOvers[3].gain, 0.2f);
    EXPECT_EQ(g_handOvers[4].op, SNDDevice::kOpSetStreamVolume);
    EXPECT_FLOAT_EQ(g_handOvers[4].gain, 0.1f);

}

// PlaySound blocks its caller until a pending load is finished, trying again after a short pause.
// Suspension is checked before that, so a refused call costs no wait and leaves the load
// untouched.
TEST(SNDDevice, PlaySoundFinishesAPendingLoadFirstAndIsRefusedWhileSuspended)
{
    ProbeScope   probe;
    SNDDevice    device;
    PendingSound sound;
    device.Init();
    device.Suspend(true);
    EXPECT_EQ(device.PlaySound(&sound, 1.0f, false, 0, 0.0f, 0, nullptr, 1.0f, 1.0f), -1);
    EXPECT_EQ(sound.finishCalls, 0);
    device.Suspend(false);

    const auto start = std::chrono::steady_clock::now();
    // The first voice of the OpenAL output.
    EXPECT_EQ(device.PlaySound(&sound, 1.0f, false, 0, 0.0f, 0, nullptr, 1.0f, 1.0f), 16);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(sound.finishCalls, 3);
    // Two failed attempts, each followed by a 1 ms pause.
    EXPECT_GE(waited, std::chrono::milliseconds(2));
    // One hand-over in all: the suspended call added none, and the failed attempts to finish the
    // load did not reach the back-end.
    ASSERT_EQ(g_handOvers.size(), 1u);
    // A finished sound is not finished again.
    device.PlaySound(&sound, 1.0f, false, 0, 0.0f, 0, nullptr, 1.0f, 1.0f);
    EXPECT_EQ(sound.finishCalls, 3);
}

namespace
{
// Counts each Activate, including those that fail because ok is false, so a test can tell a
// back-end that was tried from one that was passed over. The name may be null.
struct TestBackend : public AudioBackend
{
    TestBackend(const char* n, bool ok = true) : name(n), activates(ok) {}
    const char* GetName() override { return name; }
    bool        Activate() override
    {
        ++activations;
        return activates;
    }
    void        Deactivate() override { ++deactivations; }
    const char* name;
    bool        activates;
    int         activations   = 0;
    int         deactivations = 0;
};

// Holds the back-ends by plain pointer without owning them, so they must outlive their
// registration. The list may contain null entries, and an index past its end also gives null.
class TestPlugin : public NativePlugin
{
public:
    explicit TestPlugin(std::vector<AudioBackend*> b) : backends(std::move(b)) {}
    uint32_t      GetAudioBackendCount() override { return uint32_t(backends.size()); }
    AudioBackend* GetAudioBackendAt(uint32_t index) override { return index < backends.size() ? backends[index] : nullptr; }
    std::vector<AudioBackend*> backends;
};
}

// Registering answers 1 even if the plug-in has no back-ends or some find no slot, so the count
// and the log are what tell the outcome. A null entry takes no slot: a and b land in 0 and 1.
TEST(SNDDevice, PluginBackEndsFillSlotsAndTheFirstBecomesCurrent)
{
    LogCapture  capture;
    SNDDevice   device;
    TestBackend a("a"), b("b");
    TestPlugin  plugin({&a, nullptr, &b});
    TestPlugin  none({});
    EXPECT_EQ(device.RegisterAudioBackends(&none), 1);
    EXPECT_EQ(device.RegisterAudioBackends(&plugin), 1);
    EXPECT_EQ(device.GetAudioBackendCount(), 2u);
    EXPECT_STREQ(device.GetAudioBackendName(0), "a");
    EXPECT_STREQ(device.GetAudioBackendName(1), "b");
    // An unused slot and an index past the last slot, 8, both give the empty name and not null.
    EXPECT_STREQ(device.GetAudioBackendName(2), "");
    EXPECT_STREQ(device.GetAudioBackendName(8), "");
    EXPECT_EQ(device.GetCurrentAudioBackend(), &a);
    EXPECT_EQ(a.activations, 1);
    EXPECT_EQ(b.activations, 0);
    ASSERT_EQ(capture.Entries().size(), 2u);
    EXPECT_EQ(capture.Entries()[0].text, "Registered audio backend: a");
    EXPECT_EQ(capture.Entries()[0].channel, 0u);
    EXPECT_EQ(capture.Entries()[0].level, 'M');
    EXPECT_EQ(capture.Entries()[1].text, "Registered audio backend: b");

    // Six more fill the slots; the seventh finds none.
    std::vector<TestBackend> more;
    for (const char* n : {"c", "d", "e", "f", "g", "h", "late"}) more.emplace_back(n);
    // Pointers are taken in a second loop, once the vector is full, because growing it moves its
    // elements and would leave earlier pointers dangling.
    std::vector<AudioBackend*> morePointers;
    for (TestBackend& m : more) morePointers.push_back(&m);
    TestPlugin big(morePointers);
    capture.Clear();
    EXPECT_EQ(device.RegisterAudioBackends(&big), 1);
    EXPECT_EQ(device.GetAudioBackendCount(), 8u);
    // Six registrations and one warning: 2 + 6 fill the eight slots, and the seventh newcomer is
    // turned away.
    ASSERT_EQ(capture.Entries().size(), 7u);
    EXPECT_EQ(capture.Entries()[6].text, "Failed to register audio backend: late");
    EXPECT_EQ(capture.Entries()[6].level, 'W');
    EXPECT_EQ(capture.Entries()[6].channel, 0u);

    // Unregistering one plug-in empties its slots and deselects its current back-end.
    device.UnregisterAudioBackends(&plugin);
    // The freed slots 0 and 1 stay empty and the others keep their numbers. No other back-end
    // takes over by itself; one has to be selected by name.
    EXPECT_EQ(device.GetAudioBackendCount(), 6u);
    EXPECT_EQ(device.GetCurrentAudioBackend(), nullptr);
    EXPECT_EQ(a.deactivations, 1);
    EXPECT_STREQ(device.GetAudioBackendName(0), "");
    EXPECT_TRUE(device.SelectAudioBackend("c"));
    EXPECT_TRUE(device.UnregisterAllAudioBackends());
    EXPECT_EQ(device.GetAudioBackendCount(), 0u);
    EXPECT_EQ(device.GetCurrentAudioBackend(), nullptr);
    // Clearing all slots also deactivates the back-end in use, here "c", the first element of
    // more.
    EXPECT_EQ(more[0].deactivations, 1);
}

// Selection looks for a matching name, deactivates the current back-end and activates the match.
// The order in the plug-in matters: the failing "c" sits before the working one, so the search
// must meet it first.
TEST(SNDDevice, SelectingABackEndByName)
{
    SNDDevice   device;
    TestBackend a("a"), b("b"), failing("c", false), c("c"), unnamed(nullptr), never("n", false);
    TestPlugin  plugin({&a, &b, &failing, &c, &unnamed, &never});
    device.RegisterAudioBackends(&plugin);
    ASSERT_EQ(device.GetCurrentAudioBackend(), &a);

    EXPECT_TRUE(device.SelectAudioBackend("b"));
    EXPECT_EQ(a.deactivations, 1);
    EXPECT_EQ(b.activations, 1);
    EXPECT_EQ(device.GetCurrentAudioBackend(), &b);
    // The first "c" fails to activate: the search goes on to the second.
    EXPECT_TRUE(device.SelectAudioBackend("c"));
    EXPECT_EQ(failing.activations, 1);
    EXPECT_EQ(device.GetCurrentAudioBackend(), &c);
    EXPECT_EQ(b.deactivations, 1);
    // A name no slot holds changes nothing.
    EXPECT_FALSE(device.SelectAudioBackend("zz"));
    EXPECT_EQ(device.GetCurrentAudioBackend(), &c);
    EXPECT_EQ(c.deactivations, 0);
    // A back-end without a name is the empty name: never chosen by a name, never compared.
    EXPECT_STREQ(device.GetAudioBackendName(4), "");
    // "(null)" is what some C libraries print for a null string; a missing name must not be found
    // through that text.
    EXPECT_FALSE(device.SelectAudioBackend("(null)"));
    EXPECT_EQ(unnamed.activations, 0);
    // A name that matches but never activates: the previous one stays deactivated and cleared.
    EXPECT_FALSE(device.SelectAudioBackend("n"));
    EXPECT_EQ(c.deactivations, 1);
    EXPECT_EQ(device.GetCurrentAudioBackend(), nullptr);
    // Null and "" deactivate the current one and answer true.
    EXPECT_TRUE(device.SelectAudioBackend("a"));
    EXPECT_TRUE(device.SelectAudioBackend(""));
    // Two in all: one when "b" replaced it and one from the empty name. The null call below finds
    // nothing current, so the count stays at 2.
    EXPECT_EQ(a.deactivations, 2);
    EXPECT_EQ(device.GetCurrentAudioBackend(), nullptr);
    EXPECT_TRUE(device.SelectAudioBackend(nullptr));
    EXPECT_EQ(a.deactivations, 2);
}

// Adding, removing or reordering virtual functions in AudioBackend shifts these positions and
// breaks plug-ins already built, even though everything here still compiles.
TEST(AudioBackend, OperationsSitAtTheirContractPositions)
{
    // Plug-ins built apart are called by slot: after the destructor's two, name, activate and
    // deactivate.
    typedef const char* (*NameSlot)(AudioBackend*);
    // The object is passed as an ordinary first argument. This relies on a platform ABI that hands
    // over the hidden this pointer in the same way and gives a virtual destructor two entries, 0
    // and 1.
    typedef bool (*ActivateSlot)(AudioBackend*);
    typedef void (*DeactivateSlot)(AudioBackend*);
    TestBackend backend("slot");
    // The cast to the base comes first so that the address is that of the AudioBackend part, whose
    // first word points to the table of functions.
    void**      table = *reinterpret_cast<void***>(static_cast<AudioBackend*>(&backend));
    EXPECT_STREQ(reinterpret_cast<NameSlot>(table[2])(&backend), "slot");
    EXPECT_TRUE(reinterpret_cast<ActivateSlot>(table[3])(&backend));
    reinterpret_cast<DeactivateSlot>(table[4])(&backend);
    // The counters prove that the calls through the table reached this very object and not just
    // the right code.
    EXPECT_EQ(backend.activations, 1);
    EXPECT_EQ(backend.deactivations, 1);
}
