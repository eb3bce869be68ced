/*
 * Runs the "sound" and "music" script packages through Lua and through their native adapter, then
 * checks the results against the OpenAL sources and the scene's music player. The fixture builds
 * one game with objects, a bank and a scene. A test lists sequences of calls with their expected
 * answers, and RunCases hands them on together with Fresh, which resets the shared holder and
 * player. On the null output time passes by itself, so progress is checked within ranges; on the
 * loopback context it passes only by Render, so offsets and samples can be compared closely. The
 * player's fades move only when Frames or the scene's update is called.
 */
#include <gtest/gtest.h>
#include <lua.hpp>
#include <AL/al.h>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneMusicPlayer.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Sound/OpenALBackend.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include "support/AIScriptKit.h"
#include "support/LogCapture.h"
#include "support/LoopbackAudio.h"
#include "support/OggVorbisWriter.h"
#include "support/ScriptCallRunner.h"
#include "support/SoundKernelFixture.h"
#include "support/WavWriter.h"
#include "PackageLookup.h"

namespace
{
using namespace ScriptCallRunner;

// Serves both as a script argument, where it widens to double, and as a coordinate, so the same
// value probes the packages and the device.
const float   kNaN = std::numeric_limits<float>::quiet_NaN();
// Fades count in these steps: Frames(100) is one second of fading, however long the test really
// takes.
constexpr float kStep = 0.01f; // the music's frame time

// The voice is the backend's index and has to be turned into the OpenAL source name first.
// Returning a vector lets EXPECT_EQ compare the three coordinates at once and print them on a
// mismatch.
std::vector<float> SourcePosition(int32_t voice)
{
    ALfloat p[3] = {0, 0, 0};
    alGetSourcefv(OpenALBackend::GetSourceName(uint32_t(voice)), AL_POSITION, p);
    return {p[0], p[1], p[2]};
}

// A 16-bit mono sine of count samples.
std::vector<int16_t> Sine(size_t count, double hz, uint32_t rate, double amplitude)
{
    std::vector<int16_t> s(count);
    // The phase is computed from i each time instead of being summed up, so no rounding error
    // builds up over a long tone. The amplitude has to stay within 32767 for the cast to hold it.
    for (size_t i = 0; i < count; ++i) s[i] = int16_t(std::lround(amplitude * std::sin(2.0 * M_PI * hz * double(i) / rate)));
    return s;
}

// A current game on the started sound device (the null output, or the loopback context when
// the fixture asks for it) with the sound, music, application and ai packages open. The object
// `holder` has a sound controller holding the bank "bank" ("long" at 0, a gap at 1, "short"
// at 2); `bare` has no controller, `bankless` a controller without a bank. The scene plays the
// Ogg tones tuneA, tuneB and tuneC at 0, 1 and 2; "tuneX" is a music of no list.
class SoundPackageTest : public SoundKernelFixture
{
public:
    // Read by SetUp before the device is started. The test framework calls SetUp after
    // construction, so the override of a derived fixture is already in effect there.
    virtual bool OnLoopback() const { return false; }

    void SetUp() override
    {
        SoundKernelFixture::SetUp();
        // A failed ASSERT in the base's SetUp leaves only that function, so the failure has to be
        // asked for here before its device or factory is used.
        if (HasFatalFailure()) return;
        if (OnLoopback())
        {
            // Has to exist before StartDevice, so that the device starts on this context and not
            // on the null output.
            loopback.reset(new LoopbackAudio);
            ASSERT_TRUE(loopback->IsOpen());
        }
        ASSERT_TRUE(StartDevice());
        device->SetMasterVolume(1.0f);
        // The banks and the tones below are files in the test's data directory; they have to be
        // written before the factory is asked for them by name.
        WriteToneBanks();
        for (const char* name : {"tuneA", "tuneB", "tuneC", "tuneX"})
            WriteResource(std::string("Musics/") + name + ".mus", WriteOggVorbisTone(4.0, 1, 22050));
        std::filesystem::create_directories(dir.File("Resources/AIModels"));

        game = VEK_NEW(Game, kMemoryTagNone);
        // Made current before the objects and the scene are created; TearDown makes it current
        // again in case a test changed that.
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        for (const char* package : {"sound", "music", "application", "ai"}) ASSERT_TRUE(host->OpenPackage(FindPackage(package))) << package;

        holder   = NewObject(true);
        bare     = NewObject(false);
        bankless = NewObject(true);
        // The factory hands out a reference that the fixture keeps for the whole test and gives
        // back in TearDown.
        bank     = static_cast<SoundBank*>(factory->GetResource(kResourceTypeSoundBank, String("bank")));
        ASSERT_NE(bank, nullptr);
        holder->GetSoundController()->SetSoundBank(bank);

        ASSERT_TRUE(game->AddSceneReference(String("Level"), 0));
        scene = game->GetScene(CRC32::ComputeString("Level", 0));
        ASSERT_NE(scene, nullptr);
        // Borrowed from the scene, which is why TearDown does not release it.
        music = scene->GetMusicPlayer();
        for (int32_t i = 0; i < 3; ++i)
        {
            SNDMusic* tune = Tune(i == 0 ? "tuneA" : i == 1 ? "tuneB" : "tuneC");
            ASSERT_NE(tune, nullptr);
            music->SetMusic(i, tune);
            // Gives back the factory's reference. The player holds its own, so the tunes stay
            // reachable through GetMusic for the whole test.
            tune->Release();
        }
    }
    // Runs after a SetUp that stopped half-way too, so what may not have been made yet is tested
    // for null. Objects, models and the bank are released while the game is still current and the
    // kernel still runs.
    void TearDown() override
    {
        if (game)
        {
            kernel.SetCurrentGame(game);
            game->DestroyAllPlayers();
            // The scene lets go of what a test added to it before the fixture's own references to
            // those objects are dropped.
            if (scene) scene->Clear();
            for (Object* o : objects) o->Release();
            for (AIModel* m : models) m->Release();
            if (bank) bank->Release();
            kernel.SetCurrentGame(nullptr);
            game->Release();
        }
        kernel.Shutdown();
        // Goes last because the device runs on this context until the kernel has shut down.
        // Without loopback the pointer is empty and nothing happens.
        loopback.reset();
    }

    Object* NewObject(bool withController)
    {
        // The number grows with the list, so each object gets its own: holder 0x80000010, bare
        // 0x80000011, bankless 0x80000012, then those a test adds.
        Object* o = kernel.GetObjectFactory()->CreateObject(0, 0x80000010u + uint32_t(objects.size()));
        // The list holds the one reference the fixture has; callers must not release the object
        // themselves.
        objects.push_back(o);
        if (withController)
        {
            // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in
            // a function that gives one back.
            EXPECT_TRUE(o->CreateSoundController());
        }
        return o;
    }
    // The caller owns the returned reference and has to release it, as the loop in SetUp does.
    SNDMusic* Tune(const char* name) { return static_cast<SNDMusic*>(factory->GetResource(kResourceTypeMusic, String(name))); }
    SoundController* Sounds() { return holder->GetSoundController(); }
    // The voice the holder's index plays on, or -1 when the index has none, for instance after its
    // sound has ended and been forgotten.
    int32_t          Voice(uint32_t index) { return Sounds()->GetChannel(index); }
    void             MoveTo(const Vector3& where)
    {
        // Setting the translation is only the first half. The global transform has to be updated
        // afterwards, and right after that the tests expect placed voices at the new position.
        holder->GetTransform().SetTranslation(where, Transform::kGlobalSpace);
        holder->UpdateGlobalTransform(false);
    }
    // Nothing plays, the holder's controller as new; the music player started afresh with its
    // volume settled at 1.
    void Fresh(bool adapter)
    {
        // Kept for the calls a check makes later through Run, so that they take the same route,
        // Lua or native, as the sequence before them.
        native = adapter;
        kernel.SetCurrentGame(game);
        Sounds()->StopAll();
        // The settings are put back one by one because a case that ended with a factor of 2 or a
        // distance of 3 would otherwise pass them on to the next. Only the holder is reset; other
        // objects keep what they have.
        Sounds()->EnableSpatialization(false);
        Sounds()->SetSpatializationRolloffFactor(1.0f);
        Sounds()->SetSpatializationReferenceDistance(1.0f);
        MoveTo(Vector3(0, 0, 0));
        music->Start();
        // 60 steps of 0.01 make 0.6 seconds of fading, enough for the restarted player's volume to
        // arrive at 1 before a case measures it.
        Frames(60);
    }
    void Frames(int count)
    {
        // Advances fades and volume only. It does not make the device play on, so many frames can
        // pass while the tune's progress hardly changes.
        for (int i = 0; i < count; ++i) music->Update(kStep);
    }
    // Plays the index with no fade and lets the player settle on it.
    void Settle(int32_t index)
    {
        music->Play(index, 0.0f, 0.0f);
        // Two steps are needed: the first closes the fade of 0, the second applies the volume.
        // After them the tune is both the player's current and its incoming music.
        Frames(2);
    }
    Arg H() const { return Arg::Handle(AIScriptHost::kHandleObject, holder); }
    Arg S() const { return Arg::Handle(AIScriptHost::kHandleScene, scene); }
    // Qualified with the namespace because this member hides the free function of the same name.
    // The route follows the last Fresh, or native where a test sets it itself.
    Results Run(const char* package, const Call& call) { return ScriptCallRunner::Run(*host, package, call, native); }
    float   Gain() const { return device->GetSoundGain(); }
    // Gives -1 without a channel, which lies below the lower bounds that the incoming-music checks
    // use and so fails them.
    float   MusicProgress(int32_t channel) const { return channel >= 0 ? device->GetSoundPlaybackProgress(channel) : -1.0f; }

    std::unique_ptr<LoopbackAudio> loopback;
    Game*                 game = nullptr;
    AIScriptHost*         host = nullptr;
    Object*               holder = nullptr;
    Object*               bare = nullptr;
    Object*               bankless = nullptr;
    SoundBank*            bank = nullptr;
    Scene*                scene = nullptr;
    SceneMusicPlayer*     music = nullptr;
    std::vector<Object*>  objects;
    std::vector<AIModel*> models;
    bool                  native = false;
    // Held by pointer so that a set-up can drop one capture and begin another in the middle of a
    // test, and the check that follows can still read it.
    std::unique_ptr<LogCapture> log; // made by a set-up whose check reads the log

    // A model of that name run by the local user (made at the first call), whose handler
    // onCase runs the code.
    AIInstance* Handler(const char* modelName, const std::string& code)
    {
        // The player belongs to the game and goes with DestroyAllPlayers, so the pointer is not
        // released. Later calls add their model to the same user, as the Director and Quiet models
        // do.
        if (!user)
        {
            user = game->CreatePlayer(0, Game::kAnyRuntimeID, Game::kAnyRuntimeID);
            game->SetDefaultUserID(0);
        }
        // The Lua table is named after the last part of the path: "Level/Player" gives "Player".
        // Without a slash rfind answers npos, and npos + 1 wraps to 0, so "Director" stays whole.
        const std::string shortName = std::string(modelName).substr(std::string(modelName).rfind('/') + 1);
        models.push_back(AIScriptKit::BuildModel(
            dir, AIScriptKit::ModelRecipe(modelName, {}, {}, {}, {{"onCase", "function " + shortName + ".onCase() " + code + " end"}})));
        EXPECT_NE(models.back(), nullptr);
        // A model has to be registered with the script host before an instance of it is added. A
        // failure on the way comes back as null, which the tests assert on.
        if (!models.back() || !host->RegisterModel(models.back())) return nullptr;
        return user && user->GetAIController() ? user->GetAIController()->AddInstance(models.back()) : nullptr;
    }
    // The Lua global of that name as a handle on the target.
    void SetGlobalHandle(const char* name, uint32_t kind, void* target)
    {
        lua_State* lua = host->GetLuaState();
        // What travels in the light userdata is the handle's number, not an address, so it must
        // not be dereferenced; the packages look it up through the host.
        lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(host->RegisterHandle(kind, target, false))));
        lua_setglobal(lua, name);
    }
    GamePlayer* user = nullptr;
};

// A case is a name, an optional preparation, the calls with their expected answers, and an
// optional check made afterwards. std::nullopt in place of an answer leaves that call's result to
// the check.
typedef ScriptCallRunner::SequenceCase<SoundPackageTest> Case;

void RunCases(SoundPackageTest& t, const char* package, const std::vector<Case>& cases)
{
    // The runner is given Fresh as its reset, with the route as argument, so that the holder and
    // the player can be put back between runs.
    ScriptCallRunner::RunSequenceCases<SoundPackageTest>(t, *t.host, package, cases, [](SoundPackageTest& f, bool native) { f.Fresh(native); });
}

// Playback here stands still until a test calls Render, which makes it possible to say exactly
// when a sound has ended or how far it has come.
class SoundLoopbackTest : public SoundPackageTest
{
public:
    bool OnLoopback() const override { return true; }
};
} // namespace


namespace
{
// sound.<entry> (h, rest...) on the holder.
Call On(const Arg& h, const char* entry, std::vector<Arg> rest = {})
{
    // Every entry takes the handle first: On(h, "play", {0, 0.5, yes, 1}) becomes play(h, 0, 0.5,
    // true, 1). The list is a copy, so the caller's is left as it was.
    rest.insert(rest.begin(), h);
    return Call{entry, rest};
}

// A handle a neutral case runs its entries on, and what it is.
struct Target
{
    const char* what;
    Arg         handle;
};

// The voice of the holder's index, a test failure when it has none.
int32_t VoiceOf(SoundPackageTest& t, uint32_t index, const std::string& where)
{
    const int32_t v = t.Voice(index);
    // The failure is reported here with the case's name, so the checks that use the voice need not
    // repeat it.
    EXPECT_GE(v, 0) << where << ": no voice for index " << index;
    return v;
}
} // namespace

// play takes the index, the volume, the loop flag and a fourth value that stays 1 here. The cases
// follow one index through playing, paused and stopped, and read the effect from its OpenAL source
// rather than from the controller alone.
TEST_F(SoundPackageTest, PlaySequencesReachTheObjectsVoices)
{
    const Arg         h        = H();
    const Arg         yes      = Arg::Bool(true), no = Arg::Bool(false);
    const std::string longName = bank->GetSound(0)->GetName().Chars();
    const std::string shortName = bank->GetSound(2)->GetName().Chars();
    // Guards the "names" case: the gap and an index past the bank answer "", so an empty real name
    // would make a match there worthless.
    ASSERT_FALSE(longName.empty());
    // Two answers are easy to misread: isPlaying stays true while a sound is paused, and a pitch
    // of 0 ends as 0.03125, which is 1/32, rather than being refused. A volume set before play is
    // lost, since only a playing index takes it.
    const std::vector<Case> cases = {
        {"play starts long", nullptr, {{On(h, "play", {0, 0.5, yes, 1}), kNone}, {On(h, "isPlaying", {0}), kTrue}},
         [](SoundPackageTest& t, const std::string& where) {
             const int32_t v = VoiceOf(t, 0, where);
             // The source's gain is the play volume times the device's sound gain, so the expected
             // value is scaled instead of being a plain 0.5.
             EXPECT_FLOAT_EQ(SourceFloat(v, AL_GAIN), 0.5f * t.Gain()) << where;
             EXPECT_EQ(SourceInt(v, AL_LOOPING), AL_TRUE) << where;
             EXPECT_EQ(SourceInt(v, AL_SOURCE_STATE), AL_PLAYING) << where;
         }},
        {"play while it plays changes nothing", nullptr,
         {{On(h, "play", {0, 0.5, yes, 1}), kNone}, {On(h, "setPlaybackProgress", {0, 0.5}), kNone}, {On(h, "play", {0, 1, no, 1}), kNone}},
         [](SoundPackageTest& t, const std::string& where) {
             // The second play asked for volume 1 and no loop. Gain 0.5 and looping still in force
             // show that it did not touch the running sound.
             const int32_t v = VoiceOf(t, 0, where);
             EXPECT_FLOAT_EQ(SourceFloat(v, AL_GAIN), 0.5f * t.Gain()) << where;
             EXPECT_EQ(SourceInt(v, AL_LOOPING), AL_TRUE) << where;
             // Progress had been set to 0.5, while a restart would read near 0. The slack below
             // 0.5 allows for where the offset actually lands.
             EXPECT_GE(t.Sounds()->GetPlaybackProgress(0), 0.45f) << where;
             // One channel means the second play did not take another voice for the same index.
             EXPECT_EQ(t.Sounds()->GetChannelCount(), 1u) << where;
         }},
        {"play resumes a paused sound with its new settings", nullptr,
         {{On(h, "play", {0, 0.5, yes, 1}), kNone}, {On(h, "pause", {0}), kNone}, {On(h, "isPaused", {0}), kTrue},
          {On(h, "isPlaying", {0}), kTrue}, {On(h, "play", {0, 0.25, no, 1}), kNone}, {On(h, "isPaused", {0}), kFalse}},
         [](SoundPackageTest& t, const std::string& where) {
             const int32_t v = VoiceOf(t, 0, where);
             EXPECT_EQ(SourceInt(v, AL_SOURCE_STATE), AL_PLAYING) << where;
             // Unlike play on a running sound, play on a paused one applies its arguments: volume
             // 0.25 replaces 0.5 and the loop is switched off.
             EXPECT_FLOAT_EQ(SourceFloat(v, AL_GAIN), 0.25f * t.Gain()) << where;
             EXPECT_EQ(SourceInt(v, AL_LOOPING), AL_FALSE) << where;
         }},
        {"resume after pause", nullptr,
         {{On(h, "play", {0, 1, yes, 1}), kNone}, {On(h, "pause", {0}), kNone}, {On(h, "resume", {0}), kNone},
          {On(h, "isPaused", {0}), kFalse}, {On(h, "isPlaying", {0}), kTrue}},
         [](SoundPackageTest& t, const std::string& where) { EXPECT_EQ(SourceInt(VoiceOf(t, 0, where), AL_SOURCE_STATE), AL_PLAYING) << where; }},
        {"stop, then play starts over", nullptr,
         {{On(h, "play", {0, 1, yes, 1}), kNone}, {On(h, "setPlaybackProgress", {0, 0.5}), kNone}, {On(h, "stop", {0}), kNone},
          {On(h, "isPlaying", {0}), kFalse}, {On(h, "getPlaybackProgress", {0}), Number(0)}, {On(h, "play", {0, 1, no, 1}), kNone}},
         [](SoundPackageTest& t, const std::string& where) {
             VoiceOf(t, 0, where);
             // Without the restart it would read about 0.5 from before the stop. The bound is 0.1
             // and not 0 because the null output goes on playing while the test runs.
             EXPECT_LT(t.Sounds()->GetPlaybackProgress(0), 0.1f) << where;
         }},
        {"indices are truncated", nullptr, {{On(h, "play", {-1, 1, no, 1}), kNone}, {On(h, "play", {2.9, 1, no, 1}), kNone}},
         [](SoundPackageTest& t, const std::string& where) {
             VoiceOf(t, 0, where);
             VoiceOf(t, 2, where);
             // -1 ended as index 0 and 2.9 as index 2; a count of 2 rules out that either call
             // also started something else.
             EXPECT_EQ(t.Sounds()->GetChannelCount(), 2u) << where;
         }},
        {"the gap and past the bank", nullptr,
         {{On(h, "play", {1, 1, yes, 1}), kNone}, {On(h, "play", {3, 1, yes, 1}), kNone}, {On(h, "isPlaying", {1}), kFalse},
          {On(h, "isPlaying", {3}), kFalse}, {On(h, "isPaused", {1}), kFalse}, {On(h, "getPlaybackProgress", {1}), Number(0)},
          {On(h, "getPlaybackProgress", {3}), Number(0)}},
         [](SoundPackageTest& t, const std::string& where) { EXPECT_EQ(t.Sounds()->GetChannelCount(), 0u) << where; }},
        {"volume of the playing index", nullptr, {{On(h, "play", {0, 1, yes, 1}), kNone}, {On(h, "setVolume", {0, 0.3}), kNone}},
         [](SoundPackageTest& t, const std::string& where) { EXPECT_FLOAT_EQ(SourceFloat(VoiceOf(t, 0, where), AL_GAIN), 0.3f * t.Gain()) << where; }},
        {"volume of an index that does not play is not kept", nullptr,
         {{On(h, "setVolume", {0, 0.3}), kNone}, {On(h, "play", {0, 0.8, yes, 1}), kNone}},
         [](SoundPackageTest& t, const std::string& where) { EXPECT_FLOAT_EQ(SourceFloat(VoiceOf(t, 0, where), AL_GAIN), 0.8f * t.Gain()) << where; }},
        {"pitch", nullptr, {{On(h, "play", {0, 1, yes, 1}), kNone}, {On(h, "setPitch", {0, 2}), kNone}},
         [](SoundPackageTest& t, const std::string& where) { EXPECT_FLOAT_EQ(SourceFloat(VoiceOf(t, 0, where), AL_PITCH), 2.0f) << where; }},
        {"pitch 0 is the least pitch", nullptr, {{On(h, "play", {0, 1, yes, 1}), kNone}, {On(h, "setPitch", {0, 0}), kNone}},
         [](SoundPackageTest& t, const std::string& where) { EXPECT_FLOAT_EQ(SourceFloat(VoiceOf(t, 0, where), AL_PITCH), 0.03125f) << where; }},
        {"names", nullptr,
         {{On(h, "getName", {0}), Text(longName)}, {On(h, "getName", {2}), Text(shortName)}, {On(h, "getName", {1}), Text("")},
          {On(h, "getName", {3}), Text("")}},
         nullptr},
    };
    RunCases(*this, "sound", cases);

    // The deprecated playSound is Lua's alone, as are the music player's analyser entries.
    native = false;
    // The sequences may have left sounds behind, so the holder is reset before the one call made
    // outside the table.
    Fresh(false);
    EXPECT_EQ(Run("sound", On(h, "playSound", {2})), kNone);
    const int32_t v = Voice(2);
    ASSERT_GE(v, 0);
    // playSound is given only the index; full volume and no loop are what it plays with.
    EXPECT_FLOAT_EQ(SourceFloat(v, AL_GAIN), Gain());
    EXPECT_EQ(SourceInt(v, AL_LOOPING), AL_FALSE);
    EXPECT_EQ(FindNative("sound", "playSound"), nullptr);
    EXPECT_EQ(FindNative("music", "enableSpectrumAnalyzer"), nullptr);
    EXPECT_EQ(FindNative("music", "getSpectrumLevel"), nullptr);
}

// A placed voice has AL_SOURCE_RELATIVE off and carries the object's position; a voice that
// belongs to the listener has it on, with a rolloff of 0. The cases check which kind play makes
// and which later changes reach a voice already playing.
TEST_F(SoundPackageTest, SpatialisationPlacesTheVoicesAtTheObject)
{
    const Arg h = H();
    const Arg yes = Arg::Bool(true), no = Arg::Bool(false);
    const std::vector<Case> cases = {
        {"a new controller", nullptr,
         {{On(h, "isSpatializationEnabled"), kFalse}, {On(h, "getSpatializationRolloffFactor"), Number(1)},
          {On(h, "getSpatializationReferenceDistance"), Number(1)}},
         nullptr},
        {"placed at the object and following it", [](SoundPackageTest& t) { t.MoveTo(Vector3(1, 2, 3)); },
         {{On(h, "enableSpatialization", {yes}), kNone}, {On(h, "isSpatializationEnabled"), kTrue}, {On(h, "play", {0, 1, yes, 1}), kNone}},
         [](SoundPackageTest& t, const std::string& where) {
             const int32_t v = VoiceOf(t, 0, where);
             EXPECT_EQ(SourceInt(v, AL_SOURCE_RELATIVE), AL_FALSE) << where;
             // Whole numbers this small are exact in float, so the positions can be compared
             // without a tolerance.
             EXPECT_EQ(SourcePosition(v), (std::vector<float>{1, 2, 3})) << where;
             EXPECT_FLOAT_EQ(SourceFloat(v, AL_ROLLOFF_FACTOR), 1.0f) << where;
             EXPECT_FLOAT_EQ(SourceFloat(v, AL_REFERENCE_DISTANCE), 1.0f) << where;
             // No script call follows the move: updating the object's transform alone has to carry
             // the playing voice along.
             t.MoveTo(Vector3(4, 5, 6));
             EXPECT_EQ(SourcePosition(v), (std::vector<float>{4, 5, 6})) << where;
         }},
        {"turned off: the placed voice stays, the next one is the listener's", [](SoundPackageTest& t) { t.MoveTo(Vector3(1, 2, 3)); },
         {{On(h, "enableSpatialization", {yes}), kNone}, {On(h, "play", {0, 1, yes, 1}), kNone}, {On(h, "enableSpatialization", {no}), kNone},
          {On(h, "play", {2, 1, yes, 1}), kNone}, {On(h, "isSpatializationEnabled"), kFalse}},
         [](SoundPackageTest& t, const std::string& where) {
             // Switching spatialisation off decides only how later sounds start. The voice begun
             // while it was on keeps its place at (1, 2, 3).
             EXPECT_EQ(SourceInt(VoiceOf(t, 0, where), AL_SOURCE_RELATIVE), AL_FALSE) << where;
             EXPECT_EQ(SourcePosition(VoiceOf(t, 0, where)), (std::vector<float>{1, 2, 3})) << where;
             const int32_t listener = VoiceOf(t, 2, where);
             EXPECT_EQ(SourceInt(listener, AL_SOURCE_RELATIVE), AL_TRUE) << where;
             // A rolloff of 0 takes the distance out of the loudness, so this voice is equally
             // loud wherever the object is.
             EXPECT_FLOAT_EQ(SourceFloat(listener, AL_ROLLOFF_FACTOR), 0.0f) << where;
         }},
        {"a factor within 1e-6 is not stored", nullptr,
         {{On(h, "enableSpatialization", {yes}), kNone}, {On(h, "play", {0, 1, yes, 1}), kNone},
          {On(h, "setSpatializationRolloffFactor", {1 + 5e-7}), kNone}, {On(h, "getSpatializationRolloffFactor"), Number(1)},
          {On(h, "setSpatializationReferenceDistance", {1 + 5e-7}), kNone}, {On(h, "getSpatializationReferenceDistance"), Number(1)}},
         [](SoundPackageTest& t, const std::string& where) {
             // Compared exactly on purpose. 1 + 5e-7 is about four float steps above 1, and
             // EXPECT_FLOAT_EQ accepts a difference of four steps, so it could not tell a stored
             // value from the old one.
             EXPECT_EQ(SourceFloat(VoiceOf(t, 0, where), AL_ROLLOFF_FACTOR), 1.0f) << where;
             EXPECT_EQ(SourceFloat(VoiceOf(t, 0, where), AL_REFERENCE_DISTANCE), 1.0f) << where;
         }},
        {"new factor and distance reach the placed voices", nullptr,
         {{On(h, "enableSpatialization", {yes}), kNone}, {On(h, "play", {0, 1, yes, 1}), kNone}, {On(h, "play", {2, 1, yes, 1}), kNone},
          {On(h, "setSpatializationRolloffFactor", {2}), kNone}, {On(h, "getSpatializationRolloffFactor"), Number(2)},
          {On(h, "setSpatializationReferenceDistance", {3}), kNone}, {On(h, "getSpatializationReferenceDistance"), Number(3)}},
         [](SoundPackageTest& t, const std::string& where) {
             // Both playing voices are checked, so a change that reached only the first or the
             // latest of them would be noticed.
             for (uint32_t index : {0u, 2u})
             {
                 EXPECT_FLOAT_EQ(SourceFloat(VoiceOf(t, index, where), AL_ROLLOFF_FACTOR), 2.0f) << where << " " << index;
                 EXPECT_FLOAT_EQ(SourceFloat(VoiceOf(t, index, where), AL_REFERENCE_DISTANCE), 3.0f) << where << " " << index;
             }
         }},
    };
    RunCases(*this, "sound", cases);
}

// Every entry on something that is no object with a sound bank: setters change nothing, getters
// give false, 0 or "".
TEST_F(SoundPackageTest, WithoutASoundBankEveryEntryIsNeutral)
{
    // The four differ in where the lookup ends: no handle, the wrong kind of handle, an object
    // with no controller, and a controller with nothing to play.
    const Target targets[] = {
        {"an invalid handle", Arg::RawHandle(999)},
        {"a scene", S()},
        {"an object without a sound controller", Arg::Handle(AIScriptHost::kHandleObject, bare)},
        {"a controller without a bank", Arg::Handle(AIScriptHost::kHandleObject, bankless)},
    };
    const Arg yes = Arg::Bool(true);
    for (const Target& target : targets)
    {
        const Arg& h = target.handle;
        // The setters come first and the getters after them, so a getter would show a value that
        // had slipped through. The factor and distance read 0 here, although a controller's own
        // defaults are 1.
        const std::vector<Case> cases = {{target.what, nullptr,
                                    {{On(h, "play", {0, 1, yes, 1}), kNone},
                                     {On(h, "pause", {0}), kNone},
                                     {On(h, "resume", {0}), kNone},
                                     {On(h, "stop", {0}), kNone},
                                     {On(h, "setVolume", {0, 0.5}), kNone},
                                     {On(h, "setPitch", {0, 2}), kNone},
                                     {On(h, "setPlaybackProgress", {0, 0.5}), kNone},
                                     {On(h, "enableSpatialization", {yes}), kNone},
                                     {On(h, "setSpatializationRolloffFactor", {3}), kNone},
                                     {On(h, "setSpatializationReferenceDistance", {4}), kNone},
                                     {On(h, "isPlaying", {0}), kFalse},
                                     {On(h, "isPaused", {0}), kFalse},
                                     {On(h, "getPlaybackProgress", {0}), Number(0)},
                                     {On(h, "getName", {0}), Text("")},
                                     {On(h, "isSpatializationEnabled"), kFalse},
                                     {On(h, "getSpatializationRolloffFactor"), Number(0)},
                                     {On(h, "getSpatializationReferenceDistance"), Number(0)}},
                                    [](SoundPackageTest& t, const std::string& where) {
                                        EXPECT_EQ(t.Sounds()->GetChannelCount(), 0u) << where;
                                        // Fresh resets only the holder, so this controller must
                                        // come through all the setters untouched: no flags, and
                                        // 1.0 in place of the 3 and 4 that were sent.
                                        const SoundController* none = t.bankless->GetSoundController();
                                        EXPECT_EQ(none->GetFlags(), 0u) << where;
                                        EXPECT_EQ(none->GetChannelCount(), 0u) << where;
                                        EXPECT_EQ(none->GetSpatializationRolloffFactor(), 1.0f) << where;
                                        EXPECT_EQ(none->GetSpatializationReferenceDistance(), 1.0f) << where;
                                        // A setter must not create the missing controller on the
                                        // way either.
                                        EXPECT_EQ(t.bare->GetSoundController(), nullptr) << where;
                                    }}};
        RunCases(*this, "sound", cases);
        // playSound has Lua's binding only.
        Fresh(false);
        EXPECT_EQ(Run("sound", On(h, "playSound", {0})), kNone) << target.what;
        EXPECT_EQ(Sounds()->GetChannelCount(), 0u) << target.what;
    }
}

// Time is what the test renders: progress reads the rendered share, and every offset a script
// asks for reaches the source as one OpenAL takes.
TEST_F(SoundLoopbackTest, ProgressFollowsWhatIsRendered)
{
    const Arg h = H();
    // Both routes run the same steps on the same objects; the trace names the one that failed.
    for (bool adapter : {false, true})
    {
        SCOPED_TRACE(adapter ? "native" : "Lua");
        Fresh(adapter);
        // OpenAL keeps an error until it is read, so reading it here drops an old one and the
        // checks below see only what this pass causes.
        alGetError();
        EXPECT_EQ(Run("sound", On(h, "play", {0, 1, Arg::Bool(false), 1})), kNone);
        const int32_t v = Voice(0);
        ASSERT_GE(v, 0);
        loopback->Render(LoopbackAudio::kRate); // one second of the two
        const Results half = Run("sound", On(h, "getPlaybackProgress", {0}));
        ASSERT_EQ(half.size(), 1u);
        // One of two seconds has been rendered, hence 0.5. The tolerance of 0.01 stands for 20
        // milliseconds of the sound.
        EXPECT_NEAR(half[0].number, 0.5, 0.01);

        ALint size = 0;
        alGetBufferi(ALuint(SourceInt(v, AL_BUFFER)), AL_SIZE, &size);
        // The offsets below are derived from this size, so it is pinned first: 88200 bytes for two
        // seconds, with two bytes to a frame.
        ASSERT_EQ(size, 2 * 44100);
        const struct
        {
            double progress;
            // 0.75 gives byte 66150. 1 and everything above end at 88198, the last whole frame,
            // because an offset equal to the size lies outside the buffer. Negative values and NaN
            // give 0.
            ALint  offset;
        } moves[] = {{0.75, size * 3 / 4}, {1, size - 2}, {2, size - 2}, {-1, 0}, {kNaN, 0}, {1e30, size - 2}};
        for (const auto& m : moves)
        {
            Run("sound", On(h, "setPlaybackProgress", {0, m.progress}));
            // Nothing is rendered between the call and this query, so the offset has not moved and
            // can be compared exactly.
            EXPECT_EQ(SourceInt(v, AL_BYTE_OFFSET), m.offset) << m.progress;
            EXPECT_EQ(alGetError(), AL_NO_ERROR) << m.progress;
        }

        // The short sound ends; the object's update forgets it, and play starts it again.
        EXPECT_EQ(Run("sound", On(h, "play", {2, 1, Arg::Bool(false), 1})), kNone);
        EXPECT_EQ(Run("sound", On(h, "isPlaying", {2})), kTrue);
        // A tenth of a second is enough for the short sound to run out; the controller learns of
        // it only in the update that follows.
        loopback->Render(LoopbackAudio::kRate / 10);
        holder->GetSoundController()->Update(0.1f);
        EXPECT_EQ(Run("sound", On(h, "isPlaying", {2})), kFalse);
        // The index has no voice any more, so the next play starts a new sound instead of being
        // taken for a play on a running one.
        EXPECT_EQ(Sounds()->GetChannel(2), -1);
        EXPECT_EQ(Run("sound", On(h, "play", {2, 1, Arg::Bool(false), 1})), kNone);
        EXPECT_EQ(Run("sound", On(h, "isPlaying", {2})), kTrue);
    }
}

// Object A's short sound has ended and object B's loop has taken the same voice: A's index no
// longer names that voice, so it reads as stopped, its stop leaves B's loop alone, and its play
// starts A's sound on a free voice.
TEST_F(SoundLoopbackTest, AnEndedSoundsVoiceTakenByAnotherIsNoLongerItsOwn)
{
    SoundBank* other = static_cast<SoundBank*>(factory->GetResource(kResourceTypeSoundBank, String("other")));
    ASSERT_NE(other, nullptr);
    Object* a = NewObject(true); // "short" at 0
    a->GetSoundController()->SetSoundBank(other);
    // The controller holds its own reference; A's bank is still used through this pointer further
    // down.
    other->Release();
    Object*              b = holder; // "long" at 0, played in a loop
    std::vector<Object*> fillers;
    // Fifteen fillers and B make sixteen loops, one for each sound voice. Each filler needs its
    // own object because a controller plays an index on one voice at a time.
    for (int i = 0; i < 15; ++i)
    {
        fillers.push_back(NewObject(true));
        fillers.back()->GetSoundController()->SetSoundBank(bank);
    }
    const Arg ha = Arg::Handle(AIScriptHost::kHandleObject, a);
    // Goes straight to the controller, so that in these steps only A's calls use the script route
    // under test.
    const auto loop = [](Object* o) { o->GetSoundController()->Play(0, 1.0f, true, 1.0f); };
    // A plays and ends; the other 15 voices are taken in turn (the last of them let go again),
    // so that B's loop lands on A's voice and one voice is free. Answers A's former voice.
    const auto takenOver = [&]() -> int32_t {
        // The lambda runs twice per route, and Fresh stops only the holder, so the fillers and A
        // have to be silenced here to make their voices free again.
        for (Object* o : fillers) o->GetSoundController()->StopAll();
        a->GetSoundController()->StopAll();
        EXPECT_EQ(Run("sound", On(ha, "play", {0, 1, Arg::Bool(false), 1})), kNone);
        const int32_t voice = a->GetSoundController()->GetChannel(0);
        EXPECT_GE(voice, 16);
        // Only the device moves on. A's controller is deliberately not updated, so it still
        // remembers the voice, which is the state this test is about.
        loopback->Render(LoopbackAudio::kRate / 10);
        EXPECT_FALSE(device->IsSoundPlaying(voice));
        // Voices are handed out in turn, so A's ended voice is not reused at once. If A had 16,
        // the fillers would take the fifteen after it and B would come round to 16 again.
        for (Object* o : fillers) loop(o);
        loop(b);
        EXPECT_EQ(b->GetSoundController()->GetChannel(0), voice);
        // Leaves one voice free, so that A's next play has somewhere to go without displacing a
        // loop.
        fillers.back()->GetSoundController()->StopAll();
        return voice;
    };
    const auto bPlaysOn = [&](int32_t voice) {
        EXPECT_EQ(SourceInt(voice, AL_SOURCE_STATE), AL_PLAYING);
        EXPECT_EQ(SourceInt(voice, AL_LOOPING), AL_TRUE);
        // State and loop flag alone could belong to any sound; the buffer shows that it is still
        // B's.
        EXPECT_EQ(SourceInt(voice, AL_BUFFER), ALint(bank->GetSound(0)->GetBuffer()));
        EXPECT_EQ(b->GetSoundController()->GetChannel(0), voice);
    };
    for (bool adapter : {false, true})
    {
        SCOPED_TRACE(adapter ? "native" : "Lua");
        Fresh(adapter);
        int32_t voice = takenOver();
        EXPECT_EQ(Run("sound", On(ha, "isPlaying", {0})), kFalse);
        // A's index has been dropped, although the voice itself is busy playing for B.
        EXPECT_EQ(a->GetSoundController()->GetChannel(0), -1);
        bPlaysOn(voice);

        EXPECT_EQ(Run("sound", On(ha, "stop", {0})), kNone);
        bPlaysOn(voice);
        EXPECT_EQ(a->GetSoundController()->GetChannelCount(), 0u);

        Fresh(adapter);
        // Set up anew because isPlaying above already made A forget its voice. This time play is
        // the first call to meet the outdated index.
        voice = takenOver();
        EXPECT_EQ(Run("sound", On(ha, "play", {0, 1, Arg::Bool(false), 1})), kNone);
        const int32_t fresh = a->GetSoundController()->GetChannel(0);
        EXPECT_GE(fresh, 16);
        EXPECT_NE(fresh, voice);
        EXPECT_EQ(SourceInt(fresh, AL_SOURCE_STATE), AL_PLAYING);
        // A's own bank holds the short sound at 0, so the new voice must carry that buffer and not
        // the one from B's bank.
        EXPECT_EQ(SourceInt(fresh, AL_BUFFER), ALint(other->GetSound(0)->GetBuffer()));
        EXPECT_EQ(Run("sound", On(ha, "isPlaying", {0})), kTrue);
        bPlaysOn(voice);
    }
    for (Object* o : fillers) o->GetSoundController()->StopAll();
    a->GetSoundController()->StopAll();
}

// Volumes, pitches, factors, distances and positions that OpenAL would refuse never reach it,
// so no error is left for a later call to take as its own; and a buffer's creation is not
// misled by an error someone else left.
TEST_F(SoundPackageTest, ValuesOpenALRefusesNeverReachIt)
{
    const Arg h = H(), s = S();
    const Arg yes = Arg::Bool(true);
    // The order matters: spatialisation is switched on and index 0 started first, so the setters
    // after them act on a live, placed source. For an index that does not play they would have
    // nothing to reach.
    const std::vector<std::pair<const char*, Call>> calls = {
        {"sound", On(h, "enableSpatialization", {yes})},
        {"sound", On(h, "play", {0, -1, yes, 1})},
        {"sound", On(h, "setVolume", {0, -1})},
        {"sound", On(h, "setVolume", {0, kNaN})},
        {"sound", On(h, "setVolume", {0, std::numeric_limits<double>::infinity()})},
        {"sound", On(h, "setPitch", {0, -1})},
        {"sound", On(h, "setPitch", {0, kNaN})},
        {"sound", On(h, "setSpatializationRolloffFactor", {-1})},
        {"sound", On(h, "setSpatializationRolloffFactor", {kNaN})},
        {"sound", On(h, "setSpatializationReferenceDistance", {-1})},
        {"sound", On(h, "setSpatializationReferenceDistance", {kNaN})},
        {"sound", On(h, "setPlaybackProgress", {0, 1})},
        {"sound", On(h, "play", {2, kNaN, yes, 1})},
        {"music", On(s, "play", {0, 0})},
        {"music", On(s, "setVolume", {-1, 0})},
        {"music", On(s, "setVolume", {kNaN, 0})},
    };
    for (bool adapter : {false, true})
    {
        Fresh(adapter);
        alGetError();
        for (const auto& c : calls)
        {
            Run(c.first, c.second);
            // The music player passes a volume on to its source in its update, so a bad music
            // value would show only after a step.
            Frames(1);
            // Reading the error also clears it, so a failure is charged to the one entry that
            // caused it.
            EXPECT_EQ(alGetError(), AL_NO_ERROR) << (adapter ? "native " : "Lua ") << c.first << "." << c.second.entry;
        }
        // A NaN factor and distance are stored as 0.
        EXPECT_EQ(Run("sound", On(h, "getSpatializationRolloffFactor")), Number(0));
        EXPECT_EQ(Run("sound", On(h, "getSpatializationReferenceDistance")), Number(0));
        // An object moved to a non-finite place leaves its voices where they were.
        MoveTo(Vector3(1, 2, 3));
        MoveTo(Vector3(kNaN, 0, 0));
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
        // The second move had NaN in x only, yet none of its coordinates was taken over: y and z
        // are still 2 and 3.
        EXPECT_EQ(SourcePosition(Voice(0)), (std::vector<float>{1, 2, 3}));
        const float forward[3] = {0, 0, -1}, up[3] = {0, 1, 0}, lost[3] = {kNaN, 0, 0};
        // The same rule for the listener: the position is the first argument, and a NaN in it must
        // not arrive at OpenAL.
        device->Update(lost, forward, up);
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
    }

    // A VAG and an Ogg Vorbis sound load and play after an error someone else left pending.
    std::vector<uint8_t> vag(64 + 32, 0);
    std::memcpy(vag.data(), "VAGp", 4);
    vag[64] = 0x0C, vag[66] = 0x17, vag[80] = 0x1C;
    // Both files are written before the loop asks the factory for them, as with the resources made
    // in SetUp.
    WriteResource("Sounds/vag.snd", vag);
    WriteResource("Sounds/ogg.snd", WriteOggVorbisTone(0.5, 1, 22050));
    for (const char* name : {"vag", "ogg"})
    {
        // A negative gain is invalid, so OpenAL refuses it and leaves an error pending. It is
        // raised anew for each sound because the check at the end of the loop reads it away. The
        // source is the holder's index 0, still playing from the last pass.
        alSourcef(OpenALBackend::GetSourceName(uint32_t(Voice(0))), AL_GAIN, -1.0f);
        SNDSound* sound = static_cast<SNDSound*>(factory->GetResource(kResourceTypeSound, String(name)));
        ASSERT_NE(sound, nullptr) << name;
        const int32_t voice = device->PlaySound(sound, 1.0f, false, 0, 0.0f, 0, nullptr, 0.0f, 1.0f);
        EXPECT_NE(sound->GetBuffer(), 0u) << name;
        EXPECT_GE(voice, 0) << name;
        // The error planted above must be gone too, not merely ignored, or the next caller would
        // take it for its own.
        EXPECT_EQ(alGetError(), AL_NO_ERROR) << name;
        // Stopped before the release, so that the voice no longer plays from a sound the test is
        // giving up.
        device->StopSound(voice);
        sound->Release();
    }
}

// play takes an index, a fade time and, in some call forms, a start. Most cases begin with music 1
// settled, so the incoming music shows what was asked for while the current one is still fading.
TEST_F(SoundPackageTest, MusicSequencesDriveTheScenesPlayer)
{
    const Arg  s        = S();
    const auto playing1 = [](SoundPackageTest& t) { t.Settle(1); };
    const auto incomingFrom = [](float low, float high) {
        // The bounds are captured by value because the returned check runs long after incomingFrom
        // has returned.
        return [low, high](SoundPackageTest& t, const std::string& where) {
            EXPECT_EQ(t.music->GetIncomingMusic(), t.music->GetMusic(2)) << where;
            const float progress = t.MusicProgress(t.music->GetIncomingChannel());
            // A range is needed because the null output plays on meanwhile. A start of 0.5 may
            // read up to 0.75, and one from the beginning up to 0.15, which is 0.6 seconds of a
            // tune of four.
            EXPECT_GE(progress, low) << where;
            EXPECT_LT(progress, high) << where;
        };
    };
    const auto fadesOut = [](SoundPackageTest& t, const std::string& where) {
        // Fading out means that nothing comes in while music 1 remains current until its time is
        // up.
        EXPECT_EQ(t.music->GetIncomingMusic(), nullptr) << where;
        EXPECT_EQ(t.music->GetCurrentMusic(), t.music->GetMusic(1)) << where;
        EXPECT_FLOAT_EQ(t.music->GetFadeDuration(), 1.0f) << where;
    };
    // The handle counts as an argument: the start is read from a call of exactly four, and a
    // fifth, even nil, makes it start at 0. An index of 2^32 must not shrink to 32 bits, where it
    // would become 0 and play tuneA.
    const std::vector<Case> cases = {
        {"the start from a call of four arguments", playing1, {{On(s, "play", {2, 1.5, 0.5}), kNone}},
         [incomingFrom](SoundPackageTest& t, const std::string& where) {
             incomingFrom(0.5f, 0.75f)(t, where);
             // The old tune is still current and has only just begun, which tells its channel
             // apart from the incoming one started at 0.5.
             EXPECT_LT(t.MusicProgress(t.music->GetCurrentChannel()), 0.5f) << where;
             EXPECT_FLOAT_EQ(t.music->GetFadeDuration(), 1.5f) << where;
             const Results progress = t.Run("music", On(t.S(), "getPlaybackProgress"));
             ASSERT_EQ(progress.size(), 1u) << where;
             // During a fade the script is told the progress of the incoming music, not of the one
             // that is leaving.
             EXPECT_GE(progress[0].number, 0.5) << where;
         }},
        {"five arguments start at the beginning", playing1, {{On(s, "play", {2, 1.5, 0.5, Arg::Nil()}), kNone}}, incomingFrom(0.0f, 0.15f)},
        {"three arguments start at the beginning", playing1, {{On(s, "play", {2, 1.5}), kNone}}, incomingFrom(0.0f, 0.15f)},
        {"an index without music fades out", playing1, {{On(s, "play", {7, 1}), kNone}}, fadesOut},
        {"an index of 2^32 fades out", playing1, {{On(s, "play", {4294967296.0, 1}), kNone}}, fadesOut},
        {"-1 is index 0", playing1, {{On(s, "play", {-1, 1}), kNone}},
         [](SoundPackageTest& t, const std::string& where) { EXPECT_EQ(t.music->GetIncomingMusic(), t.music->GetMusic(0)) << where; }},
        {"stop fades out over its time", playing1, {{On(s, "stop", {2}), kNone}},
         [](SoundPackageTest& t, const std::string& where) {
             // Fetched before the fade ends, because afterwards the player has no current music to
             // ask for its channel.
             const int32_t channel = t.music->GetCurrentChannel();
             // 195 steps are 1.95 of the 2 seconds, so it must still play; ten more make 2.05 and
             // it must have stopped.
             t.Frames(195);
             EXPECT_EQ(SourceInt(channel, AL_SOURCE_STATE), AL_PLAYING) << where;
             t.Frames(10);
             EXPECT_NE(SourceInt(channel, AL_SOURCE_STATE), AL_PLAYING) << where;
             EXPECT_EQ(t.music->GetCurrentMusic(), nullptr) << where;
         }},
        {"stop of 0 at the next update", playing1, {{On(s, "stop", {0}), kNone}},
         [](SoundPackageTest& t, const std::string& where) {
             const int32_t channel = t.music->GetCurrentChannel();
             t.Frames(1);
             EXPECT_NE(SourceInt(channel, AL_SOURCE_STATE), AL_PLAYING) << where;
         }},
        {"pause and resume at once", playing1, {{On(s, "pause", {5}), kNone}},
         [](SoundPackageTest& t, const std::string& where) {
             const int32_t channel = t.music->GetCurrentChannel();
             // Checked before any step: the 5 passed to pause delays nothing, and the same holds
             // for resume below.
             EXPECT_EQ(SourceInt(channel, AL_SOURCE_STATE), AL_PAUSED) << where;
             t.Run("music", On(t.S(), "resume", {5}));
             EXPECT_EQ(SourceInt(channel, AL_SOURCE_STATE), AL_PLAYING) << where;
         }},
        {"volume ramps over its time", playing1, {{On(s, "setVolume", {0.5, 2}), kNone}},
         [](SoundPackageTest& t, const std::string& where) {
             t.Frames(100);
             // After 100 steps half of the 2 seconds is over, so the volume is half-way from 1 to
             // 0.5, which is 0.75. Another 100 steps complete it.
             EXPECT_NEAR(t.music->GetVolume(), 0.75f, 2e-3f) << where;
             EXPECT_NEAR(SourceFloat(t.music->GetCurrentChannel(), AL_GAIN), 0.75f * Kernel::GetInstance().GetSNDDevice()->GetMusicGain(), 2e-3f) << where;
             t.Frames(100);
             EXPECT_NEAR(t.music->GetVolume(), 0.5f, 1e-4f) << where;
         }},
        {"a volume without fade applies at the next update", playing1, {{On(s, "setVolume", {0.2, 0}), kNone}},
         [](SoundPackageTest& t, const std::string& where) {
             t.Frames(1);
             EXPECT_FLOAT_EQ(t.music->GetVolume(), 0.2f) << where;
         }},
        {"progress without music", nullptr, {{On(s, "getPlaybackProgress"), Number(0)}}, nullptr},
        {"progress while one plays", playing1, {{On(s, "getPlaybackProgress"), std::nullopt}},
         [](SoundPackageTest& t, const std::string& where) {
             const auto progress = [&t, &where]() {
                 const Results r = t.Run("music", On(t.S(), "getPlaybackProgress"));
                 EXPECT_EQ(r.size(), 1u) << where;
                 // EXPECT does not leave the function, so an empty answer needs a value of its
                 // own; -1 fails the bounds of the first reading.
                 return r.empty() ? -1.0 : r[0].number;
             };
             const double first = progress();
             EXPECT_GE(first, 0.0) << where;
             // The null output plays in real time: once a block of the tune has been played
             // (0.37 s) and the device's frame work has taken it back, the progress has risen.
             const float here[3] = {0, 0, 0}, forward[3] = {0, 0, -1}, up[3] = {0, 1, 0};
             double      later   = first;
             // At most 150 waits of 20 milliseconds, about 3 seconds and less than the tune's
             // four. The loop ends at the first rise, so a normal run takes much less.
             for (int i = 0; i < 150 && later <= first; ++i)
             {
                 usleep(20000);
                 Kernel::GetInstance().GetSNDDevice()->Update(here, forward, up);
                 t.Frames(1);
                 later = progress();
             }
             EXPECT_GT(later, first) << where;
             EXPECT_LT(later, 1.0) << where;
         }},
        {"an incoming music is not restarted", playing1, {{On(s, "play", {2, 1.5}), kNone}, {On(s, "play", {2, 1.5, 0.9}), kNone}},
         incomingFrom(0.0f, 0.15f)},
    };
    RunCases(*this, "music", cases);
}

// playAdditional answers true for a tune that loads and also for an empty name or no text, which
// fade the music out. It answers false when the load fails, and then the playing tune must go on
// undisturbed.
TEST_F(SoundPackageTest, AdditionalMusicByItsResourceName)
{
    const Arg  s        = S();
    const auto playing1 = [](SoundPackageTest& t) {
        t.Settle(1);
        t.log.reset(); // the old capture lets go of the log before the new one takes it
        t.log.reset(new LogCapture);
    };
    const auto fadesOut = [](SoundPackageTest& t, const std::string& where) {
        EXPECT_EQ(t.music->GetIncomingMusic(), nullptr) << where;
        EXPECT_FLOAT_EQ(t.music->GetFadeDuration(), 2.0f) << where;
    };
    const auto goesOn = [](const char* message) {
        return [message](SoundPackageTest& t, const std::string& where) {
            // A settled player names its tune as incoming and as current, so both still being
            // music 1 means that no change was begun.
            EXPECT_EQ(t.music->GetIncomingMusic(), t.music->GetMusic(1)) << where;
            EXPECT_EQ(t.music->GetCurrentMusic(), t.music->GetMusic(1)) << where;
            EXPECT_TRUE(t.log->Contains(message)) << where;
        };
    };
    const std::vector<Case> cases = {
        {"a music of no list", playing1, {{On(s, "playAdditional", {"tuneX", 1}), kTrue}},
         [](SoundPackageTest& t, const std::string& where) {
             SNDMusic* tune = t.music->GetIncomingMusic();
             ASSERT_NE(tune, nullptr) << where;
             EXPECT_STREQ(tune->GetName().Chars(), "tuneX") << where;
             // The factory's reference must have been given back after the hand-over, or the tune
             // would stay in memory once the player drops it.
             EXPECT_EQ(tune->GetRefCount(), 1u) << where << ": the player's own reference only";
             EXPECT_FLOAT_EQ(t.music->GetFadeDuration(), 1.0f) << where;
         }},
        {"the empty name", playing1, {{On(s, "playAdditional", {"", 2}), kTrue}}, fadesOut},
        {"nil", playing1, {{On(s, "playAdditional", {Arg::Nil(), 2}), kTrue}}, fadesOut},
        {"a value without text", playing1, {{On(s, "playAdditional", {Arg::Other(), 2}), kTrue}}, fadesOut},
        {"a missing music", playing1, {{On(s, "playAdditional", {"missing", 1}), kFalse}}, goesOn("Could not load resource 'missing'")},
        {"a name that leads out", playing1, {{On(s, "playAdditional", {"../x", 1}), kFalse}},
         goesOn("Refused resource name '../x': it leads outside the data directory")},
    };
    RunCases(*this, "music", cases);

    // The running model's folder is not put in front of the name.
    Fresh(false);
    // The name has a folder so that a lookup of "Level/tuneX" would be possible; the handler has
    // to find plain "tuneX".
    AIInstance* player = Handler("Level/Player", "music.playAdditional(hScene, \"tuneX\", 1)");
    ASSERT_NE(player, nullptr);
    // Setting the global after the model is built is early enough, because Lua looks hScene up
    // when the handler runs.
    SetGlobalHandle("hScene", AIScriptHost::kHandleScene, scene);
    LogCapture quiet;
    EXPECT_TRUE(player->CallHandler("onCase", 0, nullptr));
    ASSERT_NE(music->GetIncomingMusic(), nullptr);
    EXPECT_STREQ(music->GetIncomingMusic()->GetName().Chars(), "tuneX");
    // An attempt under another name first would have left a message about the missing resource.
    EXPECT_TRUE(quiet.Entries().empty());
}

TEST_F(SoundPackageTest, WithoutASceneEveryMusicEntryIsNeutral)
{
    const Target targets[] = {
        {"an invalid handle", Arg::RawHandle(999)},
        {"an object", H()},
        {"a scene handle naming no scene", Arg::RawHandle(host->RegisterHandle(AIScriptHost::kHandleScene, nullptr, false))},
    };
    // Each target is tried with the real scene's player at rest, so anything a call wrongly does
    // to it would stand out.
    for (const Target& target : targets)
    {
        const Arg& h = target.handle;
        const std::vector<Case> cases = {{target.what, [](SoundPackageTest& t) { t.log.reset(); // the old capture lets go of the log before the new one takes it
        t.log.reset(new LogCapture); },
                                          {{On(h, "play", {1, 0}), kNone},
                                           {On(h, "pause", {0}), kNone},
                                           {On(h, "resume", {0}), kNone},
                                           {On(h, "stop", {0}), kNone},
                                           {On(h, "setVolume", {0.3, 0}), kNone},
                                           {On(h, "playAdditional", {"tuneX", 0}), kFalse},
                                           {On(h, "getPlaybackProgress"), Number(0)}},
                                          [](SoundPackageTest& t, const std::string& where) {
                                              // A play or a volume without fade takes effect in
                                              // the player's updates, so two steps are made before
                                              // concluding that nothing happened.
                                              t.Frames(2);
                                              EXPECT_EQ(t.music->GetIncomingMusic(), nullptr) << where;
                                              EXPECT_EQ(t.music->GetCurrentMusic(), nullptr) << where;
                                              // The 0.3 that was sent must not have arrived; the
                                              // tolerance covers what is left of settling at 1.
                                              EXPECT_NEAR(t.music->GetVolume(), 1.0f, 1e-3f) << where;
                                              EXPECT_TRUE(t.log->Entries().empty()) << where;
                                          }}};
        RunCases(*this, "music", cases);
        // The analyser entries are Lua's only; every level reads 0, also on a real scene.
        Fresh(false);
        for (const Arg& scene : {h, S()})
        {
            EXPECT_EQ(Run("music", On(scene, "enableSpectrumAnalyzer", {Arg::Bool(true)})), kNone) << target.what;
            EXPECT_EQ(Run("music", On(scene, "getSpectrumLevel", {100})), Number(0)) << target.what;
        }
    }
}

// The start is a fraction: whatever a script passes reaches the stream's seek as one.
TEST_F(SoundPackageTest, AMusicStartOutsideZeroToOneIsBrought)
{
    const Arg s = S();
    const struct
    {
        double start;
        bool   atEnd;
    } starts[] = {{1e30, true}, {-5, false}, {kNaN, false}, {1, true}};
    for (bool adapter : {false, true})
        for (const auto& c : starts)
        {
            SCOPED_TRACE(std::string(adapter ? "native " : "Lua ") + std::to_string(c.start));
            Fresh(adapter);
            // With the handle these are four arguments, the form in which the start is read.
            EXPECT_EQ(Run("music", On(s, "play", {0, 0, c.start})), kNone);
            // Taken before any step: the tune plays on its incoming channel as soon as play
            // returns.
            const int32_t channel = music->GetIncomingChannel();
            ASSERT_GE(channel, 0);
            const float progress = MusicProgress(channel);
            // A tune started at its end may run out before it is looked at, so a source that has
            // stopped counts as being at the end too.
            if (c.atEnd)
                EXPECT_TRUE(progress >= 0.99f || SourceInt(channel, AL_SOURCE_STATE) != AL_PLAYING) << progress;
            else
                EXPECT_LT(progress, 0.15f);
        }
}

TEST_F(SoundPackageTest, GettersAllocateNothing)
{
    const Arg h = H(), s = S();
    // A tune and a sound are started first, so that the getters go the full way to a live voice
    // instead of returning early with nothing to read.
    Settle(1);
    Sounds()->Play(0, 1.0f, true, 1.0f);
    ASSERT_GE(Voice(0), 0);
    // These four take an index after the handle; the three below take the handle alone.
    for (const char* entry : {"isPlaying", "isPaused", "getPlaybackProgress", "getName"})
        ScriptCallRunner::ExpectRepeatedCallsAllocateNothing(*host, "sound", On(h, entry, {0}));
    for (const char* entry : {"isSpatializationEnabled", "getSpatializationRolloffFactor", "getSpatializationReferenceDistance"})
        ScriptCallRunner::ExpectRepeatedCallsAllocateNothing(*host, "sound", On(h, entry));
    ScriptCallRunner::ExpectRepeatedCallsAllocateNothing(*host, "music", On(s, "getPlaybackProgress"));
}

// On the loopback context: an object's model plays its tone and a user's model the scene's
// music, and what is rendered carries them.
TEST_F(SoundLoopbackTest, ModelsPlayAnObjectsSoundAndTheScenesMusic)
{
    // One second holds 441 whole periods, so the end meets the beginning and the looped tone has
    // no click that would disturb the comparison.
    const std::vector<int16_t> tone = Sine(LoopbackAudio::kRate, 441.0, LoopbackAudio::kRate, 8000);
    WriteResource("Sounds/tone.snd", WriteWav(tone, 1, LoopbackAudio::kRate, 16));
    WriteBank("tones", {{0, "tone"}});
    Object* speaker = NewObject(true);
    SoundBank* tones = static_cast<SoundBank*>(factory->GetResource(kResourceTypeSoundBank, String("tones")));
    ASSERT_NE(tones, nullptr);
    speaker->GetSoundController()->SetSoundBank(tones);
    // The controller keeps the bank alive, and TearDown releases only the fixture's own "bank".
    tones->Release();
    scene->SetFlag(Scene::kFlagLoaded, true);
    ASSERT_TRUE(scene->AddObject(speaker));
    models.push_back(AIScriptKit::BuildModel(
        dir, AIScriptKit::ModelRecipe("Speaker", {}, {}, {},
                                      {{"onPlay", "function Speaker.onPlay() sound.play(this.getObject(), 0, 1, true, 1) end"},
                                       {"onHalf", "function Speaker.onHalf() sound.setVolume(this.getObject(), 0, 0.5) end"},
                                       {"onStop", "function Speaker.onStop() sound.stop(this.getObject(), 0) end"}})));
    ASSERT_NE(models.back(), nullptr);
    ASSERT_TRUE(host->RegisterModel(models.back()));
    ASSERT_TRUE(speaker->CreateAIController());
    AIInstance* speaking = speaker->GetAIController()->AddInstance(models.back());
    ASSERT_NE(speaking, nullptr);
    // Stops the holder and restarts the player, so that the speaker is the only thing to be heard
    // in the first part.
    Fresh(false);

    ASSERT_TRUE(speaking->CallHandler("onPlay", 0, nullptr));
    const std::vector<int16_t> first = loopback->RenderLeft(4410);
    // Compares 3000 samples of the output with the tone itself. A value this close to 1 means that
    // the shape matches, not just that something is audible.
    EXPECT_GT(DelayedCorrelation(first, 0, tone, 0, 3000), 0.99);
    const int32_t full = PeakOf(first);
    // The tone was made with an amplitude of 8000; half of that is ample proof of sound while
    // leaving room for what the mixer takes off.
    EXPECT_GT(full, 4000);
    ASSERT_TRUE(speaking->CallHandler("onHalf", 0, nullptr));
    // One block is thrown away after each change, so that the transition to the new gain does not
    // count in the peak measured next.
    loopback->RenderLeft(4410);
    // Measured against the peak found above rather than a fixed number, so the device's own gain
    // cancels out.
    EXPECT_NEAR(PeakOf(loopback->RenderLeft(4410)), full / 2, full * 0.02);
    ASSERT_TRUE(speaking->CallHandler("onStop", 0, nullptr));
    loopback->RenderLeft(4410);
    // 2 of 32767 counts as silence; the mixer's rounding need not give exact zeros.
    EXPECT_LE(PeakOf(loopback->RenderLeft(4410)), 2);

    // The user's model starts the scene's music 0 (a fade of 0 closes at the first update, the
    // music's own volume applies at the next).
    AIInstance* director = Handler("Director", "music.play(application.getCurrentUserScene(), 0, 0)");
    ASSERT_NE(director, nullptr);
    // getCurrentUserScene answers by the user's scene, so it has to be set before the handler
    // runs.
    user->SetScene(scene);
    // Shows that the scene was silent before, so the peak found after the call comes from the
    // music.
    EXPECT_LE(PeakOf(loopback->RenderLeft(4410)), 2);
    ASSERT_TRUE(director->CallHandler("onCase", 0, nullptr));
    int32_t frame = 1;
    // Here the scene's update drives the player, unlike Frames. Each call gets the next frame
    // number.
    scene->Update(kStep, frame++);
    scene->Update(kStep, frame++);
    loopback->RenderLeft(4410);
    EXPECT_GT(PeakOf(loopback->RenderLeft(4410)), 1000);
    AIInstance* quiet = Handler("Quiet", "music.setVolume(application.getCurrentUserScene(), 0, 0)");
    ASSERT_NE(quiet, nullptr);
    ASSERT_TRUE(quiet->CallHandler("onCase", 0, nullptr));
    // One update is enough this time: no fade has to close first, and a volume without fade
    // applies at the next step.
    scene->Update(kStep, frame++);
    loopback->RenderLeft(4410);
    EXPECT_LE(PeakOf(loopback->RenderLeft(4410)), 2);
    // Takes the user out of the scene before TearDown destroys the players and clears it.
    user->SetScene(nullptr);
}
