/*
 * Drives the script functions of the microphone package and checks what they do to the sound
 * device, to the files written to the cache and to the local player's diffusion list. Samples
 * enter through a scripted capture: a test queues them, one device update takes them, and they go
 * on to the activity level, the spectrum, a recording or a diffusion. Calls are made through one
 * of two adapters, named native and Lua in the traces. The cases of a test share one device,
 * player and table, so Fresh has to put these back before each case or a result would depend on
 * the case before.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Sound/SNDConverterThread.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "support/AIScriptKit.h"
#include "support/LogCapture.h"
#include "support/ScriptCallRunner.h"
#include "support/ScriptGame.h"
#include "support/ScriptedMicrophone.h"
#include "support/SoundKernelFixture.h"
#include "PackageLookup.h"

namespace
{
using namespace ScriptCallRunner;

// Scripts can pass these as ordinary numbers. Converting either to an integer without a check is
// undefined in C++, so the cases pin down what the package makes of them.
const double  kNaN = std::numeric_limits<double>::quiet_NaN();
const double  kInf = std::numeric_limits<double>::infinity();

// A tone of count samples at 11025 Hz.
std::vector<int16_t> Tone(uint32_t count, double hz, double amplitude)
{
    std::vector<int16_t> out(count);
    // The sine is scaled and then rounded, not cut off towards zero. At 300 Hz one period takes
    // 11025 / 300 = 36.75 samples, so a tone of 2048 samples holds about 55 periods. The amplitude
    // has to stay within 32767, or the cast to 16 bits loses the value.
    for (uint32_t i = 0; i < count; ++i) out[i] = int16_t(std::lround(amplitude * std::sin(2.0 * M_PI * hz * i / 11025.0)));
    return out;
}

// A current game whose local user is 0, the microphone package open, the sound device started on
// the null output with the scripted capture (opening at 11025 Hz), and the cache's writes kept.
class MicrophonePackageTest : public SoundKernelFixture
{
public:
    void SetUp() override
    {
        SoundKernelFixture::SetUp();
        // A failed ASSERT leaves just the function it stands in, so a failure in the base set-up
        // comes back here as a normal return and has to be asked for. The same holds after
        // scripts.Open.
        if (HasFatalFailure()) return;
        // In place before the device starts, and let go in TearDown after the kernel has shut
        // down, so it outlives the device that captures through it.
        scripted.reset(new ScriptedScope);
        ASSERT_TRUE(StartDevice());
        scripts.Open({"microphone"});
        if (HasFatalFailure()) return;
        game   = scripts.game;
        host   = scripts.host;
        player = scripts.user;
        // Serves as a live handle of the wrong kind where getSpectrumLevels expects a table.
        object = kernel.GetObjectFactory()->CreateObject(0, 0x80000010u);
    }
    void TearDown() override
    {
        scripts.Close();
        // Still null when SetUp returned early, since the object is created last.
        if (object) object->Release();
        writes.reset();
        kernel.Shutdown();
        scripted.reset();
    }

    // The device started, ready, idle and back to its first settings, the capture closed and
    // opening at 11025 Hz; the list empty and unchanged; the writes forgotten.
    void Fresh(bool adapter)
    {
        native = adapter;
        kernel.SetCurrentGame(game);
        game->SetDefaultUserID(0);
        // Cases set up with NotInitialised leave the device shut down, and the settings below are
        // meant for a running one.
        if (!device->IsInitialized())
        {
            ASSERT_TRUE(StartDevice());
        }
        // OnAStub leaves a device that may well be initialised but has another back end, so the
        // check above does not catch it. It is shut down and started anew.
        if (device->GetType() != SNDDevice::kBackEndOpenAL)
        {
            device->Shutdown();
            ASSERT_TRUE(StartDevice());
        }
        // Resumed before anything is set: the rate cases show that a suspended device keeps its
        // old rate when a script asks for another.
        device->Suspend(false);
        // Ends a recording left running by the last case while the old keeper is still there, so
        // that whatever this writes goes away with that keeper and is not counted in the next
        // case.
        device->StopRecording();
        device->EnableMicrophone(false);
        device->EnableSpectrumAnalyzer(false);
        device->SetMicrophoneRate(11025);
        device->SetSpectrumWidth(SNDDevice::kMaxSpectrumWidth);
        device->SetRecordingQuality(0.1f);
        device->SetRecordingLimitForTests(SNDDevice::kMaxRecordingBytes);
        // These are static and outlive a case, and some set-ups change openRate to 8000 or 0.
        // Samples left in pending would otherwise be captured by the next case.
        ScriptedCapture::openRate = 11025;
        ScriptedCapture::pending.clear();
        ScriptedCapture::triedRates.clear();
        player->EmptyDiffusionList();
        // Emptying a list that had entries raises this flag itself, so it is cleared after the
        // list and not before.
        player->SetFlags(player->GetFlags() & ~uint32_t(GamePlayer::kFlagDiffusionChanged));
        // GettersAllocateNothing relies on this to give up the table's storage as well: its second
        // round expects a new reservation for the 256 levels.
        table.RemoveAll(true);
        writes.reset(); // the old keeper lets go of the hook before the new one takes it
        writes.reset(new KeptCacheWrites);
    }
    // One frame of the device: what the capture delivered since the last one is taken.
    void Capture(const std::vector<int16_t>& samples)
    {
        // Appends to what is waiting, and the update below then takes it. When Capture returns,
        // the samples have already reached the level, the spectrum and any recording, so a test
        // can check them at once.
        ScriptedCapture::pending.insert(ScriptedCapture::pending.end(), samples.begin(), samples.end());
        const float here[3] = {0, 0, 0}, forward[3] = {0, 0, -1}, up[3] = {0, 1, 0};
        device->Update(here, forward, up);
    }
    // Uses the adapter last chosen by Fresh, so a check that makes further calls after the listed
    // ones stays on the adapter of its case.
    Results Run(const Call& call) { return ScriptCallRunner::Run(*host, "microphone", call, native); }
    // Refers to the table by its address. Fresh empties the table but does not replace it, so one
    // argument made before the cases serves all of them.
    Arg     T() { return Arg::Handle(AIScriptHost::kHandleTable, &table); }
    bool    Changed() const { return (player->GetFlags() & GamePlayer::kFlagDiffusionChanged) != 0; }
    SNDDevice& Device() { return *device; }

    ScriptGame                       scripts;
    std::unique_ptr<ScriptedScope>   scripted;
    // Holds names and bytes side by side: bytes[0] is the content of the file called names[0].
    std::unique_ptr<KeptCacheWrites> writes;
    Game*                            game   = nullptr;
    AIScriptHost*                    host   = nullptr;
    GamePlayer*                      player = nullptr;
    Object*                          object = nullptr;
    AIVariable::Table                table;
    // Picks the adapter for Run. Fresh sets it; a test that must keep its state between the two
    // adapters sets it directly.
    bool                             native = false;
};

// Reads in order: a label, a set-up run on the fixture, the script calls each paired with the
// result it must give, and a check made afterwards. A nullptr stands for no set-up or no check.
typedef ScriptCallRunner::SequenceCase<MicrophonePackageTest> Case;

void RunCases(MicrophonePackageTest& t, const std::vector<Case>& cases)
{
    // Fresh is handed over as the reset, with the adapter as its argument. The set-up of a case
    // has to come after it, as Fresh would undo a shutdown, a suspension or a changed openRate.
    ScriptCallRunner::RunSequenceCases<MicrophonePackageTest>(t, *t.host, "microphone", cases,
                                                              [](MicrophonePackageTest& f, bool native) { f.Fresh(native); });
}

// The device as the set-up leaves it for the refusals.
void NotInitialised(MicrophonePackageTest& t) { t.Device().Shutdown(); }
void Suspended(MicrophonePackageTest& t) { t.Device().Suspend(true); }
void OnAStub(MicrophonePackageTest& t)
{
    t.Device().Shutdown();
    // The type is changed between Shutdown and Init, while the device is down, so that Init brings
    // it up on the stub.
    t.Device().SetType(SNDDevice::kBackEndStub);
    t.Device().Init();
}
} // namespace

TEST_F(MicrophonePackageTest, RatesSnapAndTheCaptureOpensAtTheFirstThatWorks)
{
    // Makes the closing check of a case. Fresh leaves the rate at 11025, so a refused setRate
    // shows as 11025 and an accepted 44100 as a change.
    const auto rate = [](uint16_t wanted) {
        return [wanted](MicrophonePackageTest& t, const std::string& where) { EXPECT_EQ(t.Device().GetMicrophoneRate(), wanted) << where; };
    };
    // A rate goes down to the next supported one, not to the nearest: 30000 gives 22050 and 7999
    // gives 5000, though 8000 is one away. Above the top it is held at 44100, and zero, negative
    // numbers and NaN end at 5000. Opening walks down in the same way: with openRate at 8000 the
    // device, set to 11025, is refused there, opens at 8000 and reports that as its rate from then
    // on.
    const std::vector<Case> cases = {
        {"44100", nullptr, {{{"setRate", {44100}}, kNone}}, rate(44100)},
        {"100000", nullptr, {{{"setRate", {100000}}, kNone}}, rate(44100)},
        {"30000", nullptr, {{{"setRate", {30000}}, kNone}}, rate(22050)},
        {"22050", nullptr, {{{"setRate", {22050}}, kNone}}, rate(22050)},
        {"11025", nullptr, {{{"setRate", {11025}}, kNone}}, rate(11025)},
        {"8000", nullptr, {{{"setRate", {8000}}, kNone}}, rate(8000)},
        {"7999", nullptr, {{{"setRate", {7999}}, kNone}}, rate(5000)},
        {"0", nullptr, {{{"setRate", {0}}, kNone}}, rate(5000)},
        {"-1", nullptr, {{{"setRate", {-1}}, kNone}}, rate(5000)},
        {"NaN", nullptr, {{{"setRate", {kNaN}}, kNone}}, rate(5000)},
        {"infinity", nullptr, {{{"setRate", {kInf}}, kNone}}, rate(44100)},
        {"1e30", nullptr, {{{"setRate", {1e30}}, kNone}}, rate(44100)},
        {"not initialised", NotInitialised, {{{"setRate", {44100}}, kNone}}, rate(11025)},
        {"suspended", Suspended, {{{"setRate", {44100}}, kNone}}, rate(11025)},

        {"enable at the rate", nullptr, {{{"enable", {Arg::Bool(true)}}, kTrue}},
         [](MicrophonePackageTest& t, const std::string& where) {
             // Exactly one attempt: when the wanted rate opens, no other is tried. Fresh emptied
             // this list, so nothing from an earlier case is in it.
             EXPECT_EQ(ScriptedCapture::triedRates, std::vector<uint32_t>{11025}) << where;
             EXPECT_TRUE(ScriptedCapture::started) << where;
         }},
        {"the rate refused, the next that opens", [](MicrophonePackageTest&) { ScriptedCapture::openRate = 8000; },
         {{{"enable", {Arg::Bool(true)}}, kTrue}}, rate(8000)},
        {"every rate refused", [](MicrophonePackageTest&) { ScriptedCapture::openRate = 0; }, {{{"enable", {Arg::Bool(true)}}, kFalse}},
         nullptr},
        {"enable on a stub device", OnAStub, {{{"enable", {Arg::Bool(true)}}, kFalse}}, nullptr},
        {"enable when not initialised", NotInitialised, {{{"enable", {Arg::Bool(true)}}, kFalse}}, nullptr},
        {"enable when suspended", Suspended, {{{"enable", {Arg::Bool(true)}}, kFalse}}, nullptr},
        {"disabling ends and keeps a recording",
         [](MicrophonePackageTest& t) {
             // Recording is started on the device itself, which leaves the script's enable(false)
             // as the one call under test. The 2000 samples give it something to save.
             ASSERT_TRUE(t.Device().EnableMicrophone(true));
             ASSERT_TRUE(t.Device().StartRecordingAsMusic("take"));
             t.Capture(Tone(2000, 300, 8000));
         },
         {{{"enable", {Arg::Bool(false)}}, kTrue}},
         [](MicrophonePackageTest& t, const std::string& where) {
             // Has to be an ASSERT, since the next line reads names[0]. One entry also shows that
             // the recording was not written twice.
             ASSERT_EQ(t.writes->names.size(), 1u) << where;
             EXPECT_EQ(t.writes->names[0], "Resources/Musics/take.mus") << where;
             EXPECT_FALSE(t.Device().IsMicrophoneCapturing()) << where;
             EXPECT_FALSE(ScriptedCapture::started) << where;
         }},
    };
    RunCases(*this, cases);
}

TEST_F(MicrophonePackageTest, ActivityAndSpectrumOfWhatWasCaptured)
{
    const Arg table = T();
    // Widths go to the nearest power of two, up to 256, and a tie goes to the lower one. 7 is one
    // away from 8 and three from 4, so it gives 8; 100 is 28 from 128 and 36 from 64, so it gives
    // 128; 6 lies midway and gives 4. A width of 1 stays 1, yet 0, negative numbers and NaN give
    // 2.
    const auto width = [](double asked, double wanted) {
        return Case{"width", nullptr, {{{"setSpectrumWidth", {asked}}, kNone}, {{"getSpectrumWidth", {}}, Number(wanted)}}, nullptr};
    };
    // Prepares 16 bands, a frame of tone for the analyser to work on, and two items already in the
    // table. The items let the check see that levels are appended and do not replace what a script
    // had stored.
    const auto on = [](MicrophonePackageTest& t) {
        ASSERT_TRUE(t.Device().EnableMicrophone(true));
        t.Device().SetSpectrumWidth(16);
        ASSERT_TRUE(t.Device().EnableSpectrumAnalyzer(true));
        t.Capture(Tone(2048, 300, 12000));
        AIVariable item;
        item.SetString("kept");
        t.table.Add(item);
        t.table.Add(item);
    };
    // Expects two items plus 16 for each call: 18 after one, 34 after two. No frame is captured
    // between the calls, so the second group repeats the first, which is why the comparison takes
    // the band as i % 16.
    const auto appended = [](uint32_t calls) {
        return [calls](MicrophonePackageTest& t, const std::string& where) {
            ASSERT_EQ(t.table.GetCount(), 2u + 16u * calls) << where;
            // Index 1 is the last of the earlier items, the one right before the first appended
            // level.
            EXPECT_STREQ(t.table[1].GetStringText(), "kept") << where;
            for (uint32_t i = 0; i < 16u * calls; ++i)
                EXPECT_EQ(t.table[2 + i].GetNumber(), t.Device().GetSpectrumLevel(i % 16)) << where << " item " << i;
            // The comparison above would also hold if all levels were zero. A tone of 300 Hz must
            // show in the two lowest bands, which proves that the captured samples reached the
            // analyser.
            EXPECT_GT(t.Device().GetSpectrumLevel(0) + t.Device().GetSpectrumLevel(1), 0.0f) << where << ": the tone shows";
        };
    };
    const std::vector<Case> cases = {
        {"activity of a peak of 16384", [](MicrophonePackageTest& t) {
             ASSERT_TRUE(t.Device().EnableMicrophone(true));
             // The level is the largest magnitude in the frame divided by 32768: 16384 / 32768 =
             // 0.5. The smaller samples around it show that it is neither an average nor the last
             // value.
             t.Capture({100, 16384, -5});
         },
         {{{"getActivityLevel", {}}, Number(0.5)}}, nullptr},
        {"activity of -32768", [](MicrophonePackageTest& t) {
             ASSERT_TRUE(t.Device().EnableMicrophone(true));
             // The magnitude of -32768 is 32768, one more than a 16-bit sample can hold. It has to
             // be worked out in a wider type for the level to come out as 1.
             t.Capture({0, -32768, 4});
         },
         {{{"getActivityLevel", {}}, Number(1)}}, nullptr},
        {"256 bands at first", nullptr, {{{"getSpectrumWidth", {}}, Number(256)}}, nullptr},
        width(0, 2), width(1, 1), width(3, 2), width(6, 4), width(7, 8), width(12, 8), width(100, 128), width(300, 256),
        width(384, 256), width(400, 256), width(1000, 256), width(-1, 2), width(4294967295.0, 256), width(kNaN, 2),
        width(kInf, 256), width(1e30, 256),
        {"analyser on and off", nullptr,
         {{{"enableSpectrumAnalyzer", {Arg::Bool(true)}}, kTrue}, {{"enableSpectrumAnalyzer", {Arg::Bool(false)}}, kTrue},
          {{"getSpectrumLevels", {Arg::Nil()}}, kFalse}},
         nullptr},
        {"no analyser on a stub device", OnAStub, {{{"enableSpectrumAnalyzer", {Arg::Bool(true)}}, kFalse}}, nullptr},
        {"levels with the analyser off", [](MicrophonePackageTest& t) { t.table.AddEmpty(); }, {{{"getSpectrumLevels", {table}}, kFalse}},
         [](MicrophonePackageTest& t, const std::string& where) { EXPECT_EQ(t.table.GetCount(), 1u) << where; }},
        {"16 levels after the items", on, {{{"getSpectrumLevels", {table}}, kTrue}}, appended(1)},
        {"twice, 32", on, {{{"getSpectrumLevels", {table}}, kTrue}, {{"getSpectrumLevels", {table}}, kTrue}}, appended(2)},
    };
    RunCases(*this, cases);
}

// The analyser on, with no table to fill or one that cannot grow: false, nothing appended.
TEST_F(MicrophonePackageTest, SpectrumLevelsNeedATableThatCanTakeThemAll)
{
    for (bool adapter : {false, true})
    {
        SCOPED_TRACE(adapter ? "native" : "Lua");
        Fresh(adapter);
        // With 16 bands a successful call adds exactly 16 items, the number counted at the end of
        // the round. The microphone stays off, as the levels themselves do not matter here.
        device->SetSpectrumWidth(16);
        ASSERT_TRUE(device->EnableSpectrumAnalyzer(true));
        const uint32_t stale = host->RegisterHandle(AIScriptHost::kHandleTable, &table, false);
        // The number in stale stays the same but no longer leads to the table, as when a script
        // keeps a handle after its table is gone.
        AIScriptHost::ClearCurrentHandlesTo(&table, AIScriptHost::kHandleTable);
        // Three ways to have no table: a number that was not registered here, a live handle of
        // another kind, and a handle whose target was cleared. Each must give false.
        for (const Arg& h : {Arg::RawHandle(999), Arg::Handle(AIScriptHost::kHandleObject, object), Arg::RawHandle(stale)})
            EXPECT_EQ(Run({"getSpectrumLevels", {h}}), kFalse);

        // Full to its capacity: the room for the bands cannot be had.
        while (table.GetCount() < table.GetCapacity() || table.GetCount() == 0) table.AddEmpty();
        const uint32_t count = table.GetCount();
        const uint32_t h     = host->RegisterHandle(AIScriptHost::kHandleTable, &table, false);
        // Set after the handle is registered, so that registering cannot use up the failure.
        // GettersAllocateNothing shows that the call makes a single allocation, the room for all
        // bands, so that is the one that fails.
        Memory::FailNextAllocations(1);
        const Results got = Run({"getSpectrumLevels", {Arg::RawHandle(h)}});
        // Switches the failure off before any check runs, so that one left unused cannot strike a
        // later allocation.
        Memory::FailNextAllocations(0);
        EXPECT_EQ(got, kFalse);
        // Room for all 16 levels is had before the first is added, so a failure leaves no partial
        // set behind.
        EXPECT_EQ(table.GetCount(), count);
        // The same handle and table work again once memory can be had: the failed call did no
        // lasting harm to either.
        EXPECT_EQ(Run({"getSpectrumLevels", {Arg::RawHandle(h)}}), kTrue);
        EXPECT_EQ(table.GetCount(), count + 16);
        // Handles registered by hand in this round are dropped here, before the next round
        // registers its own.
        host->ResetHandles();
    }
}

TEST_F(MicrophonePackageTest, RecordingAndDiffusionTakeTurns)
{
    // Quality is held between 0 and 1, with NaN taken as 0. Fresh sets 0.1, so each expected value
    // is a real change.
    const auto quality = [](double asked, float wanted) {
        return Case{"quality", nullptr, {{{"setRecordingQuality", {asked}}, kNone}},
                    [wanted](MicrophonePackageTest& t, const std::string& where) { EXPECT_EQ(t.Device().GetRecordingQuality(), wanted) << where; }};
    };
    const auto enabled = [](MicrophonePackageTest& t) { ASSERT_TRUE(t.Device().EnableMicrophone(true)); };
    // Decodes the written file and compares its length with what was captured. Samples lost or
    // added at the end of the encoding would show in the total.
    const auto stored = [](uint32_t samples) {
        return [samples](MicrophonePackageTest& t, const std::string& where) {
            ASSERT_EQ(t.writes->names.size(), 1u) << where;
            EXPECT_EQ(t.writes->names[0], "Resources/Musics/take.mus") << where;
            VorbisFile music(t.writes->bytes[0]);
            ASSERT_TRUE(music.open) << where;
            EXPECT_EQ(ov_info(&music.file, -1)->channels, 1) << where;
            EXPECT_EQ(ov_info(&music.file, -1)->rate, 11025) << where;
            EXPECT_EQ(ov_pcm_total(&music.file, -1), ogg_int64_t(samples)) << where;
            EXPECT_FALSE(t.Device().IsMicrophoneCapturing()) << where;
        };
    };
    const Call record{"startRecordingAsMusic", {"take"}};
    const std::vector<Case> cases = {
        quality(2, 1.0f), quality(-1, 0.0f), quality(kNaN, 0.0f), quality(0.5, 0.5f),
        {"a recording", enabled,
         {{record, kTrue}, {record, kFalse}, {{"startDiffusion", {}}, kFalse}},
         [stored](MicrophonePackageTest& t, const std::string& where) {
             // Runs with the recording still on, since none of the listed calls stops it. The two
             // refused starts must not have disturbed it: 3000 samples of 2 bytes make the 6000
             // bytes expected in the buffer.
             t.Capture(Tone(3000, 440, 9000));
             EXPECT_EQ(t.Device().GetRecordingBuffer().GetSize(), 6000u) << where;
             t.Run({"stopRecording", {}});
             stored(3000)(t, where);
         }},
        {"stopDiffusion ends a recording too", [enabled](MicrophonePackageTest& t) {
             enabled(t);
             ASSERT_TRUE(t.Device().StartRecordingAsMusic("take"));
             t.Capture(Tone(1500, 440, 9000));
         },
         {{{"stopDiffusion", {}}, kNone}}, stored(1500)},
        {"a diffusion", enabled, {{{"startDiffusion", {}}, kTrue}, {record, kFalse}, {{"startDiffusion", {}}, kFalse}},
         [](MicrophonePackageTest& t, const std::string& where) {
             SNDConverterThread& converter = t.Device().GetConverter();
             // Taken while the diffusion is running and so counts its stream. Comparing with
             // streams - 1 after the stop works even if the converter has other streams.
             const uint32_t      streams   = converter.GetStreamCount();
             EXPECT_GE(streams, 1u) << where;
             t.Capture(Tone(2000, 440, 9000));
             Buffer   coded;
             uint8_t  codec = 0;
             uint16_t rate  = 0;
             bool     read  = false;
             // The coding is done on the converter's thread, so the data may not be ready at once.
             // 500 tries with 2 ms between them wait for about a second before the test gives up.
             for (int i = 0; i < 500 && !read; ++i)
             {
                 read = t.player->ReadMicrophoneData(coded, codec, rate);
                 if (!read) usleep(2000);
             }
             ASSERT_TRUE(read) << where;
             EXPECT_EQ(codec, SNDDevice::kMicrophoneCodecIMAADPCM) << where;
             EXPECT_EQ(rate, 11025) << where;
             EXPECT_GT(coded.GetSize(), 0u) << where;
             t.Run({"stopDiffusion", {}});
             EXPECT_EQ(converter.GetStreamCount(), streams - 1) << where;
             // A diffusion goes to the player's microphone data alone; nothing of it may be saved
             // as music.
             EXPECT_TRUE(t.writes->names.empty()) << where;
             EXPECT_FALSE(t.Device().IsMicrophoneCapturing()) << where;
         }},
        {"no start when not initialised", NotInitialised, {{record, kFalse}, {{"startDiffusion", {}}, kFalse}}, nullptr},
        {"no start when suspended", Suspended, {{record, kFalse}, {{"startDiffusion", {}}, kFalse}}, nullptr},
    };
    RunCases(*this, cases);
}

// A recording a script never stops ends at its bound as stopRecording would: one line, the
// capture's excess left out, the music written; later captures add nothing.
TEST_F(MicrophonePackageTest, ARecordingNeverStoppedEndsAtItsBoundAndIsSaved)
{
    const std::string line = "Microphone recording stopped at its limit of 4000 bytes.";
    for (bool adapter : {false, true})
    {
        SCOPED_TRACE(adapter ? "native" : "Lua");
        Fresh(adapter);
        // Set after Fresh, which puts the limit back to its maximum. 4000 bytes are 2000 samples,
        // so the first frame of 1500 (3000 bytes) fits and the second leaves room for just 500 of
        // its samples.
        device->SetRecordingLimitForTests(4000);
        ASSERT_TRUE(device->EnableMicrophone(true));
        EXPECT_EQ(Run({"startRecordingAsMusic", {"take"}}), kTrue);
        // Made anew in each round, after the recording has started, so the count below covers what
        // is logged while the recording runs and ends.
        LogCapture log;
        Capture(Tone(1500, 440, 9000));
        EXPECT_TRUE(device->IsMicrophoneCapturing());
        Capture(Tone(1500, 440, 9000));
        EXPECT_FALSE(device->IsMicrophoneCapturing());
        Capture(Tone(1500, 440, 9000));
        // Stopping a recording that has already ended does nothing: the checks below still find
        // one log line and one file.
        EXPECT_EQ(Run({"stopRecording", {}}), kNone);
        ASSERT_EQ(log.Entries().size(), 1u);
        EXPECT_EQ(log.Entries()[0].text, line);
        ASSERT_EQ(writes->names.size(), 1u);
        EXPECT_EQ(writes->names[0], "Resources/Musics/take.mus");
        VorbisFile music(writes->bytes[0]);
        ASSERT_TRUE(music.open);
        EXPECT_EQ(ov_pcm_total(&music.file, -1), ogg_int64_t(2000));
        EXPECT_EQ(device->GetRecordingBuffer().GetSize(), 0u);
    }
}

// The bound itself: 64 MB of samples, captured in frames of 8 MB (under a name the cache does
// not keep, so that no hour of music is encoded).
TEST_F(MicrophonePackageTest, ARecordingHoldsAtMost64MBOfSamples)
{
    Fresh(false);
    ASSERT_EQ(device->GetRecordingLimit(), 64u << 20);
    ASSERT_TRUE(device->EnableMicrophone(true));
    EXPECT_EQ(Run({"startRecordingAsMusic", {"a/b"}}), kTrue);
    LogCapture           log;
    // 4 Mi samples of 2 bytes are 8 MB, so eight frames come to 64 MB exactly.
    const std::vector<int16_t> frame(4u << 20, 1000);
    uint32_t             held = 0;
    // Ends when the device stops capturing. The count of nine is one more than needed, so a
    // recording that ignores its bound fails the checks below and does not fill memory without
    // end.
    for (int i = 0; i < 9 && device->IsMicrophoneCapturing(); ++i)
    {
        // Read before the capture, because the buffer is emptied as soon as the recording ends.
        // The last value is therefore the size before the final frame: 7 times 8 MB, or 56 MB.
        held = device->GetRecordingBuffer().GetSize();
        Capture(frame);
    }
    EXPECT_EQ(held, 56u << 20); // the frame that reached the bound was the eighth
    EXPECT_FALSE(device->IsMicrophoneCapturing());
    EXPECT_EQ(device->GetRecordingBuffer().GetSize(), 0u);
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].text, "Microphone recording stopped at its limit of 67108864 bytes.");
}

// Names come from scripts: a recording under a name the cache cannot keep starts, and when it
// stops nothing is written and its samples are let go all the same.
TEST_F(MicrophonePackageTest, RecordingsUnderUnsafeNamesAreNotWritten)
{
    for (bool adapter : {false, true})
        for (const char* name : {"../take", "a/b", "a\\b", ""})
        {
            SCOPED_TRACE(std::string(adapter ? "native " : "Lua ") + name);
            Fresh(adapter);
            ASSERT_TRUE(device->EnableMicrophone(true));
            // The start succeeds whatever the name is; the name comes into play when the music is
            // to be written.
            EXPECT_EQ(Run({"startRecordingAsMusic", {name}}), kTrue);
            Capture(Tone(1000, 440, 9000));
            // Shows that samples were held, so that the size of 0 after the stop means they were
            // released and not that none arrived.
            EXPECT_GT(device->GetRecordingBuffer().GetSize(), 0u);
            EXPECT_EQ(Run({"stopRecording", {}}), kNone);
            EXPECT_TRUE(writes->names.empty());
            EXPECT_FALSE(device->IsMicrophoneCapturing());
            EXPECT_EQ(device->GetRecordingBuffer().GetSize(), 0u);
        }
}

TEST_F(MicrophonePackageTest, TheLocalPlayersDiffusionList)
{
    const auto changed = [](bool wanted) {
        return [wanted](MicrophonePackageTest& t, const std::string& where) { EXPECT_EQ(t.Changed(), wanted) << where; };
    };
    // Fills the list on the player directly and then clears the flag, so that a flag seen
    // afterwards was raised by the script calls of the case.
    const auto listed = [](std::vector<uint32_t> ids) {
        return [ids](MicrophonePackageTest& t) {
            for (uint32_t id : ids) ASSERT_TRUE(t.player->AddToDiffusionList(id));
            t.player->SetFlags(t.player->GetFlags() & ~uint32_t(GamePlayer::kFlagDiffusionChanged));
        };
    };
    const Call count{"getDiffusionListUserCount", {}};
    // Indexes start at 0. One past the end gives nil, as at(2) on two entries, while a negative
    // one is taken as 0 and gives the first entry.
    const auto at = [](double index) { return Call{"getDiffusionListUserIDAt", {index}}; };
    const auto noGame = [](MicrophonePackageTest& t) { Kernel::GetInstance().SetCurrentGame(nullptr); };
    // No player in the game has the user ID 9, so looking up the local player finds nobody. Fresh
    // sets the ID back to 0.
    const auto noPlayer = [](MicrophonePackageTest& t) { t.game->SetDefaultUserID(9); };
    // Looks at the player held by the fixture, which still exists although the script can no
    // longer reach it. Its one entry must survive both the removal and the emptying.
    const auto untouched = [](MicrophonePackageTest& t, const std::string& where) {
        EXPECT_EQ(t.player->GetDiffusionList().GetCount(), 1u) << where;
        EXPECT_FALSE(t.Changed()) << where;
    };
    const std::vector<Case> cases = {
        {"add twice, one entry", nullptr,
         {{{"addUserToDiffusionList", {5}}, kTrue}, {{"addUserToDiffusionList", {5}}, kTrue}, {count, Number(1)}}, changed(true)},
        {"an ID already listed changes nothing", listed({5}), {{{"addUserToDiffusionList", {5}}, kTrue}}, changed(false)},
        {"in order", listed({5}),
         {{{"addUserToDiffusionList", {7}}, kTrue}, {count, Number(2)}, {at(0), Number(5)}, {at(1), Number(7)}, {at(2), kNil}, {at(-1), Number(5)}},
         nullptr},
        {"-1 is ID 0", nullptr, {{{"addUserToDiffusionList", {-1}}, kTrue}, {at(0), Number(0)}}, nullptr},
        {"removal keeps the order", listed({5, 7, 9}), {{{"removeUserFromDiffusionList", {5}}, kNone}, {at(0), Number(7)}, {at(1), Number(9)}},
         changed(true)},
        {"removing an absent ID changes nothing", listed({7}), {{{"removeUserFromDiffusionList", {5}}, kNone}}, changed(false)},
        {"is listed", listed({7}), {{{"isUserInDiffusionList", {7}}, kTrue}, {{"isUserInDiffusionList", {5}}, kFalse}}, nullptr},
        {"emptied", listed({5, 7}), {{{"emptyDiffusionList", {}}, kNone}, {count, Number(0)}}, changed(true)},
        {"emptying an empty list changes nothing", nullptr, {{{"emptyDiffusionList", {}}, kNone}}, changed(false)},
        {"without a game",
         [listed, noGame](MicrophonePackageTest& t) {
             listed({5})(t);
             noGame(t);
         },
         {{{"addUserToDiffusionList", {7}}, kFalse}, {{"isUserInDiffusionList", {5}}, kFalse}, {count, Number(0)}, {at(0), kNil},
          {{"removeUserFromDiffusionList", {5}}, kNone}, {{"emptyDiffusionList", {}}, kNone}},
         untouched},
        {"without a local player",
         [listed, noPlayer](MicrophonePackageTest& t) {
             listed({5})(t);
             noPlayer(t);
         },
         {{{"addUserToDiffusionList", {7}}, kFalse}, {{"isUserInDiffusionList", {5}}, kFalse}, {count, Number(0)}, {at(0), kNil},
          {{"removeUserFromDiffusionList", {5}}, kNone}, {{"emptyDiffusionList", {}}, kNone}},
         untouched},
    };
    RunCases(*this, cases);
}

// The whole list goes to the network in one control packet: it holds at most 65,536 users.
TEST_F(MicrophonePackageTest, TheDiffusionListIsBounded)
{
    Fresh(false);
    // Adds the IDs 0 to 65534, which are 65,535 entries, one short of the bound. The last place is
    // left for the script call.
    for (uint32_t id = 0; id + 1 < GamePlayer::kMaxDiffusionUsers; ++id) ASSERT_TRUE(player->AddToDiffusionList(id));
    for (bool adapter : {false, true})
    {
        SCOPED_TRACE(adapter ? "native" : "Lua");
        // Set directly and not through Fresh, which would empty the list that was just filled.
        native = adapter;
        EXPECT_EQ(Run({"addUserToDiffusionList", {65535}}), kTrue) << "the 65,536th";
        EXPECT_EQ(Run({"getDiffusionListUserCount", {}}), Number(65536));
        EXPECT_EQ(Run({"addUserToDiffusionList", {65536}}), kFalse) << "the 65,537th";
        // Succeeds on a full list: an ID already listed needs no new place, so the bound does not
        // apply to it.
        EXPECT_EQ(Run({"addUserToDiffusionList", {12}}), kTrue) << "one already listed";
        EXPECT_EQ(Run({"isUserInDiffusionList", {65536}}), kFalse);
        EXPECT_EQ(player->GetDiffusionList().GetCount(), GamePlayer::kMaxDiffusionUsers);
        // Room again for the other adapter's 65,536th.
        EXPECT_EQ(Run({"removeUserFromDiffusionList", {65535}}), kNone);
    }
}

TEST_F(MicrophonePackageTest, AModelRecordsFromItsHandler)
{
    Fresh(false);
    std::filesystem::create_directories(dir.File("Resources/AIModels"));
    // Here the package is called from the code of a running model and not through Run. One handler
    // starts the recording and another ends it, so it has to go on between two separate calls into
    // the script.
    AIInstance* recorder = scripts.Run(AIScriptKit::BuildModel(
        dir, AIScriptKit::ModelRecipe("Recorder", {}, {}, {},
                                      {{"onStart", "function Recorder.onStart() microphone.enable(true) microphone.startRecordingAsMusic('take') end"},
                                       {"onStop", "function Recorder.onStop() microphone.stopRecording() end"}})));
    ASSERT_NE(recorder, nullptr);
    EXPECT_TRUE(recorder->CallHandler("onStart", 0, nullptr));
    Capture(Tone(2500, 440, 9000));
    EXPECT_TRUE(recorder->CallHandler("onStop", 0, nullptr));
    ASSERT_EQ(writes->names.size(), 1u);
    VorbisFile music(writes->bytes[0]);
    ASSERT_TRUE(music.open);
    // Every sample captured between the two handlers is in the file, and no more.
    EXPECT_EQ(ov_pcm_total(&music.file, -1), 2500);
}

TEST_F(MicrophonePackageTest, GettersAllocateNothing)
{
    Fresh(false);
    // Gives the list getters an entry to find, so that the path with a result is measured and not
    // just the one for an empty list.
    ASSERT_TRUE(player->AddToDiffusionList(5));
    const Call getters[] = {{"getActivityLevel", {}}, {"getSpectrumWidth", {}}, {"isUserInDiffusionList", {5}},
                            {"getDiffusionListUserCount", {}}, {"getDiffusionListUserIDAt", {0}}};
    for (const Call& c : getters) ScriptCallRunner::ExpectRepeatedCallsAllocateNothing(*host, "microphone", c);

    // 256 bands: one reservation a call for all of them, and nothing else.
    ASSERT_TRUE(device->EnableSpectrumAnalyzer(true));
    for (bool adapter : {false, true})
    {
        Fresh(adapter);
        // Fresh has just switched the analyser off, so each round needs it on again.
        ASSERT_TRUE(device->EnableSpectrumAnalyzer(true));
        const uint32_t h      = host->RegisterHandle(AIScriptHost::kHandleTable, &table, false);
        // Read after the handle is registered, so that just the call itself is measured. Growing
        // the table item by item would take several allocations for 256 levels, where one is
        // allowed.
        const uint32_t blocks = Memory::GetAllocationCount();
        EXPECT_EQ(Run({"getSpectrumLevels", {Arg::RawHandle(h)}}), kTrue);
        EXPECT_EQ(Memory::GetAllocationCount(), blocks + 1) << (adapter ? "native" : "Lua");
        EXPECT_EQ(table.GetCount(), 256u);
        host->ResetHandles();
    }
}
