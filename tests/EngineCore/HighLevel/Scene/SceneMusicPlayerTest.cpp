/*
 * Drives SceneMusicPlayer on an OpenAL device and compares the gain, state and progress of its
 * sources with values worked out from the simulated frame time. The fixtures write short Ogg
 * Vorbis tones, the tests hand them to players by index, and Play followed by repeated Update
 * calls runs the fades. Play opens a fade and a later Update closes it, so checks of a finished
 * fade come one update after its time has run out. Further tests cover the list's section format,
 * including damaged sections, and the reference counts. Players hold music references and device
 * channels, so they must go before the device does.
 */
#include <gtest/gtest.h>
#include <AL/al.h>
#include <cmath>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneMusicPlayer.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Sound/OpenALBackend.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "support/LoopbackAudio.h"
#include "support/OggVorbisWriter.h"
#include "support/SoundKernelFixture.h"

namespace
{
constexpr float kStep = 0.01f; // the frame time of every sequence

// A failed query leaves v as it was, so -1 shows up as a value that no source gain can have.
float SourceGain(int32_t channel)
{
    ALfloat v = -1.0f;
    alGetSourcef(OpenALBackend::GetSourceName(uint32_t(channel)), AL_GAIN, &v);
    return v;
}

// 0 is not an AL source state, so a failed query equals neither AL_PLAYING nor AL_PAUSED.
ALint SourceState(int32_t channel)
{
    ALint v = 0;
    alGetSourcei(OpenALBackend::GetSourceName(uint32_t(channel)), AL_SOURCE_STATE, &v);
    return v;
}

// The player reports -1 for no channel. That is tested first because the cast in SourceState would
// turn it into a huge index.
bool Playing(int32_t channel) { return channel >= 0 && SourceState(channel) == AL_PLAYING; }

class MusicPlayerTest : public SoundKernelFixture
{
protected:
    void SetUp() override
    {
        SoundKernelFixture::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // tested here before files are written.
        if (::testing::Test::HasFatalFailure()) return;
        // The 3 s length matters to the progress test, which counts on the music wrapping within 4
        // s of rendering.
        for (const char* name : {"m0", "m1", "m2"}) WriteResource(std::string("Musics/") + name + ".mus", WriteOggVorbisTone(3.0, 1, 22050));
    }
    void TearDown() override
    {
        // The player gives back its musics and channels before the base fixture is torn down.
        player.reset();
        SoundKernelFixture::TearDown();
    }

    // Hands the caller a reference that it must release. A null result stays null through the
    // cast, so callers can test for it.
    SNDMusic* Music(const char* name) { return static_cast<SNDMusic*>(factory->GetResource(kResourceTypeMusic, String(name))); }
    float     MusicGain() const { return device->GetMusicGain(); }
    // Plays an index and lets the fade of 0 close, so that it is the current music.
    void PlaySettled(int32_t index)
    {
        // Even a fade of 0 is closed by the next Update, not by Play itself. Until then the music
        // is still the incoming one.
        player->Play(index, 0.0f, 0.0f);
        player->Update(kStep);
        // A fatal failure here leaves this helper but not the lambda that called it.
        ASSERT_EQ(player->GetCurrentMusic(), player->GetMusic(index));
        ASSERT_TRUE(Playing(player->GetCurrentChannel()));
    }
    // The player's own cross-fade fraction at the next update (elapsed accumulated as it does).
    struct FadeClock
    {
        // Summed step by step in float, so it picks up the same rounding as the player; i * kStep
        // would drift from it.
        float elapsed = 0.0f, duration;
        explicit FadeClock(float d) : duration(d) {}
        // The duration must be above 0. Cases with a fade of 0 do not use the clock.
        float Fraction() const { return elapsed / duration; }
        bool  Running() const { return elapsed < duration; }
        void  Tick() { elapsed += kStep; }
    };

    std::unique_ptr<SceneMusicPlayer> player;
};

// One frame sequence: what is done before the frames, and what each frame must show.
struct FadeCase
{
    const char* name;
    // Fatal assertions inside return from the lambda alone, so the loop still cleans up and goes
    // on to the next case.
    std::function<void()> run;
};
}

TEST_F(MusicPlayerTest, CrossFadesStepByStep)
{
    ASSERT_TRUE(StartDevice());
    // The device's music gain scales each source, so expected source gains are fractions of it.
    const float gain = MusicGain();
    const FadeCase cases[] = {
        {"play 1 while 0 plays, fade 2",
         [this, gain] {
             PlaySettled(0);
             const int32_t oldChannel = player->GetCurrentChannel();
             player->Play(1, 2.0f, 0.5f);
             const int32_t newChannel = player->GetIncomingChannel();
             ASSERT_GE(newChannel, 0);
             ASSERT_NE(newChannel, oldChannel);
             EXPECT_TRUE(Playing(newChannel));
             EXPECT_FLOAT_EQ(SourceGain(newChannel), 0.0f) << "the new music starts silent";
             // The source is already running, so the progress may have moved past 0.5. The upper
             // bound leaves a quarter of the 3 s music, 0.75 s, for that.
             const float progress = device->GetSoundPlaybackProgress(newChannel);
             EXPECT_GE(progress, 0.5f) << "the initial progress asked";
             EXPECT_LT(progress, 0.75f);
             FadeClock clock(2.0f);
             int frames = 0;
             while (clock.Running())
             {
                 // Read before Update, because the player sets the gains from the time elapsed
                 // before this step. With a fade of 2, frame 1 has f = 0 and the old music at full
                 // gain; frame 101 has f = 1.0 / 2 = 0.5 and both at half.
                 const float f = clock.Fraction();
                 player->Update(kStep);
                 clock.Tick();
                 ++frames;
                 ASSERT_NEAR(SourceGain(oldChannel), (1.0f - f) * gain, 1e-5f) << "frame " << frames;
                 ASSERT_NEAR(SourceGain(newChannel), f * gain, 1e-5f) << "frame " << frames;
                 // Holds on the last fade frame too: the old channel is stopped by the update that
                 // finds the time used up, not by the one that uses it up.
                 ASSERT_TRUE(Playing(oldChannel)) << "frame " << frames;
             }
             // 2 / 0.01 is 200, but the float sum of the steps may reach 2 one frame early or
             // late.
             EXPECT_NEAR(frames, 200, 1);
             player->Update(kStep); // the fade has run out: it closes
             EXPECT_FALSE(Playing(oldChannel));
             EXPECT_EQ(player->GetCurrentMusic(), player->GetMusic(1));
             EXPECT_EQ(player->GetCurrentChannel(), newChannel);
             EXPECT_EQ(player->GetIncomingChannel(), -1);
             // The last fade frame left the new source at about 0.995 of full gain, so one more
             // update is run before full gain is expected.
             player->Update(kStep);
             EXPECT_NEAR(SourceGain(newChannel), gain, 1e-6f);
         }},
        {"play of the playing or the incoming index does nothing; another play restarts the fade",
         [this, gain] {
             PlaySettled(0);
             const int32_t current = player->GetCurrentChannel();
             player->Play(0, 2.0f, 0.0f);
             // With no cross-fade open, the incoming and the current music are the same.
             EXPECT_EQ(player->GetIncomingMusic(), player->GetCurrentMusic()) << "no cross-fade opened";
             EXPECT_EQ(player->GetCurrentChannel(), current);

             player->Play(1, 2.0f, 0.0f);
             const int32_t first = player->GetIncomingChannel();
             // Takes the fade to about 0.5 s of its 2 s, so a restart would show as a drop to 0.
             for (int i = 0; i < 50; ++i) player->Update(kStep);
             const float elapsed = player->GetFadeElapsed();
             player->Play(1, 2.0f, 0.0f);
             EXPECT_EQ(player->GetFadeElapsed(), elapsed) << "the incoming music is not restarted";
             EXPECT_EQ(player->GetIncomingChannel(), first);

             player->Play(2, 1.0f, 0.0f);
             EXPECT_FALSE(Playing(first)) << "the dropped incoming channel is stopped";
             EXPECT_EQ(player->GetFadeElapsed(), 0.0f);
             const int32_t second = player->GetIncomingChannel();
             ASSERT_GE(second, 0);
             EXPECT_TRUE(Playing(current)) << "the current music keeps playing";
             // The last of the 50 updates had f = 0.49 / 2 = 0.245 and left the current music near
             // 0.755 of full gain. The new fade starts at f = 0 and brings it back to full.
             player->Update(kStep);
             EXPECT_NEAR(SourceGain(current), gain, 1e-6f) << "the fade starts again from 0";
             EXPECT_NEAR(SourceGain(second), 0.0f, 1e-6f);
             // A fade of 1 s takes 100 updates and one more to close. With the update above, this
             // leaves about ten to spare for rounding.
             for (int i = 0; i < 110; ++i) player->Update(kStep);
             EXPECT_EQ(player->GetCurrentMusic(), player->GetMusic(2));
             EXPECT_FALSE(Playing(current));
         }},
        {"stop with a fade of 2, then with a fade of 0",
         [this, gain] {
             PlaySettled(0);
             const int32_t channel = player->GetCurrentChannel();
             // Index -1 stands for no music: the current one fades out and nothing comes in.
             player->Play(-1, 2.0f, 0.0f);
             FadeClock clock(2.0f);
             while (clock.Running())
             {
                 const float f = clock.Fraction();
                 player->Update(kStep);
                 clock.Tick();
                 ASSERT_NEAR(SourceGain(channel), (1.0f - f) * gain, 1e-5f);
             }
             EXPECT_TRUE(Playing(channel));
             player->Update(kStep);
             EXPECT_FALSE(Playing(channel));
             EXPECT_EQ(player->GetCurrentMusic(), nullptr);
             EXPECT_EQ(player->GetCurrentChannel(), -1);

             PlaySettled(1);
             const int32_t next = player->GetCurrentChannel();
             player->Play(-1, 0.0f, 0.0f);
             // Play with a fade of 0 does not stop the channel itself; the next update does.
             EXPECT_TRUE(Playing(next));
             player->Update(kStep);
             EXPECT_FALSE(Playing(next));
             EXPECT_EQ(player->GetCurrentMusic(), nullptr);
         }},
        {"a single music stream starts the new music when the old has faded, from its beginning",
         [this, gain] {
             PlaySettled(0);
             const int32_t oldChannel = player->GetCurrentChannel();
             // The device's report of its music streams, as a back-end with one would fill it.
             const_cast<SNDDeviceCapabilities&>(device->GetCapabilities()).musicChannels = 1;
             // Takes effect with the first fade frame, so the expected gain has the factor 0.5
             // throughout: at f = 0.5 the old source is at 0.25 of full gain.
             player->SetVolume(0.5f, 0.0f);
             // The start at 0.8 is asked for but not honoured with a single stream; the progress
             // check below expects the music to begin at its start.
             player->Play(1, 0.5f, 0.8f);
             EXPECT_EQ(player->GetIncomingChannel(), -1);
             FadeClock clock(0.5f);
             while (clock.Running())
             {
                 const float f = clock.Fraction();
                 player->Update(kStep);
                 clock.Tick();
                 ASSERT_EQ(player->GetIncomingChannel(), -1);
                 ASSERT_NEAR(SourceGain(oldChannel), (1.0f - f) * 0.5f * gain, 1e-5f);
             }
             // This update both ends the old music and starts the new one, which becomes current
             // without ever having had an incoming channel.
             player->Update(kStep);
             const int32_t channel = player->GetCurrentChannel();
             ASSERT_GE(channel, 0);
             EXPECT_EQ(player->GetCurrentMusic(), player->GetMusic(1));
             EXPECT_TRUE(Playing(channel));
             EXPECT_NEAR(SourceGain(channel), 0.5f * gain, 1e-6f) << "at the master volume";
             EXPECT_LT(device->GetSoundPlaybackProgress(channel), 0.25f) << "from its beginning";
             // The next cases run on the same device and need two streams for their cross-fades.
             const_cast<SNDDeviceCapabilities&>(device->GetCapabilities()).musicChannels = 2;
         }},
        {"a music the device cannot start stays silent and the fade completes",
         [this] {
             PlaySettled(0);
             const int32_t oldChannel = player->GetCurrentChannel();
             SNDMusic* silent = static_cast<SNDMusic*>(factory->CreateTemporaryResource(kResourceTypeMusic));
             ASSERT_NE(silent, nullptr); // never loaded: it has no stream
             player->PlayMusic(silent, 0.2f, 0.0f);
             EXPECT_EQ(player->GetIncomingChannel(), -1);
             // 20 updates use up the 0.2 s and one more closes the fade; the rest is margin.
             for (int i = 0; i < 25; ++i) player->Update(kStep);
             EXPECT_EQ(player->GetCurrentMusic(), silent);
             EXPECT_EQ(player->GetCurrentChannel(), -1);
             EXPECT_FALSE(Playing(oldChannel));
             // Start makes the player let go of its current music, which leaves the reference held
             // by this test.
             player->Start();
             EXPECT_EQ(silent->GetRefCount(), 1u);
             silent->Release();
         }},
        {"a music brought back while it fades out keeps playing when the fade ends",
         [this] {
             PlaySettled(0);
             player->Play(1, 1.0f, 0.0f);
             for (int i = 0; i < 30; ++i) player->Update(kStep);
             // Music 0 is still the current one, as the fade to music 1 has run 0.3 s of its 1 s.
             // Closing a fade stops the old channel, which must not silence music 0 here.
             player->Play(0, 0.2f, 0.0f);
             for (int i = 0; i < 30; ++i) player->Update(kStep);
             EXPECT_EQ(player->GetCurrentMusic(), player->GetMusic(0));
             EXPECT_TRUE(Playing(player->GetCurrentChannel()));
         }},
    };
    for (const FadeCase& c : cases)
    {
        // Adds the case's name to failures reported from inside its lambda.
        SCOPED_TRACE(c.name);
        player.reset(new SceneMusicPlayer);
        for (int i = 0; i < 3; ++i)
        {
            SNDMusic* music = Music(("m" + std::to_string(i)).c_str());
            ASSERT_NE(music, nullptr);
            player->SetMusic(i, music);
            // The player holds its own reference after SetMusic, so the music stays alive for
            // GetMusic and Play.
            music->Release();
        }
        // Sets full volume without a ramp, and the update applies it, so that the gains in the
        // cases depend on the fade alone.
        player->SetVolume(1.0f, 0.0f);
        player->Update(kStep);
        c.run();
        player.reset();
        // The device is shared by the cases, so nothing from this one may still be sounding when
        // the next begins.
        device->StopAllSounds();
    }
}

TEST_F(MusicPlayerTest, VolumeRampsAndPause)
{
    ASSERT_TRUE(StartDevice());
    Scene scene;
    // The scene owns this player, so the reference is valid as long as the scene lives.
    SceneMusicPlayer& p = *scene.GetMusicPlayer();
    SNDMusic* music = Music("m0");
    ASSERT_NE(music, nullptr);
    p.SetMusic(0, music);
    music->Release();
    // Moves the volume away from its starting state, so that the reset made by the scene's start
    // can be seen.
    p.SetVolume(0.3f, 0.0f);
    p.Update(kStep);
    scene.Start();
    EXPECT_EQ(p.GetVolume(), 0.0f) << "the scene's start restores the ramp";
    p.Play(0, 0.0f, 0.0f);
    // The ramp goes from 0 to 1 in 0.5 s, so frame 25 gives 25 * 0.01 / 0.5 = 0.5. Unlike the
    // cross-fade fraction, the volume already includes the step of the update just made.
    for (int i = 1; i <= 50; ++i)
    {
        p.Update(kStep);
        ASSERT_NEAR(p.GetVolume(), i * kStep / 0.5f, 1e-4f) << "frame " << i;
    }
    EXPECT_NEAR(p.GetVolume(), 1.0f, 1e-5f);
    p.Update(kStep);
    EXPECT_NEAR(SourceGain(p.GetCurrentChannel()), MusicGain(), 1e-5f);

    // A target above 1 with a fade time: held at 1, then the target once the time has run out.
    p.SetVolume(2.0f, 1.0f);
    for (int i = 0; i < 99; ++i)
    {
        p.Update(kStep);
        ASSERT_EQ(p.GetVolume(), 1.0f) << "frame " << i;
    }
    // Float rounding decides which update passes the 1 s mark, so up to three are allowed. The
    // comparison can be exact because the volume ends on the target itself.
    for (int i = 0; i < 3 && p.GetVolume() != 2.0f; ++i) p.Update(kStep);
    EXPECT_EQ(p.GetVolume(), 2.0f);
    p.SetVolume(0.25f, 0.0f);
    p.Update(kStep);
    EXPECT_EQ(p.GetVolume(), 0.25f) << "without a fade time at the next update";

    // Pause touches the current channel only: the incoming music of a cross-fade plays on.
    SNDMusic* other = Music("m1");
    p.SetMusic(1, other);
    other->Release();
    p.Play(1, 1.0f, 0.0f);
    // No update has run since Play, so the fade is still open and both channels exist.
    const int32_t current = p.GetCurrentChannel(), incoming = p.GetIncomingChannel();
    p.Pause(true);
    EXPECT_EQ(SourceState(current), AL_PAUSED);
    EXPECT_TRUE(Playing(incoming));
    p.Pause(false);
    EXPECT_TRUE(Playing(current));
    p.SetReverbLevel(0.7f);
    p.Update(kStep);
    EXPECT_EQ(p.GetReverbLevel(), 0.7f);
}

TEST_F(MusicPlayerTest, ProgressFollowsTheIncomingMusicOnceStarted)
{
    // Audio advances as the test renders it rather than in real time, which makes the progress
    // repeatable. It is opened before the device is started.
    LoopbackAudio loopback;
    ASSERT_TRUE(loopback.IsOpen());
    ASSERT_TRUE(StartDevice());
    // The device stops before the loopback context it runs on goes (after the player).
    struct ShutdownFirst
    {
        SNDDevice* device;
        ~ShutdownFirst() { device->Shutdown(); }
    } shutdownFirst{device};
    // Locals are destroyed in reverse order: the player first, then the device is shut down, then
    // the loopback closes.
    SceneMusicPlayer p;
    SNDMusic* first = Music("m0");
    SNDMusic* second = Music("m1");
    ASSERT_TRUE(first && second);
    p.SetMusic(0, first);
    p.SetMusic(1, second);
    first->Release();
    second->Release();
    p.EnableSpectrumAnalyzer(true);
    EXPECT_EQ(p.GetPlaybackProgress(), 0.0f) << "no music";
    EXPECT_EQ(p.GetSpectrumLevel(3), 0.0f);

    const float here[3] = {0, 0, 0}, forward[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    p.Play(0, 0.0f, 0.0f);
    p.Update(kStep);
    // It rises while the 3 s music plays (a music stream starts over at its end) and never
    // leaves 0 to 1.
    float last = 0.0f, highest = 0.0f;
    // 40 steps of 0.1 s make 4 s, so the 3 s music wraps around. The rise is therefore checked for
    // the first 25 steps alone, well before the wrap.
    for (int i = 0; i < 40; ++i)
    {
        // Rendering comes first, so that the device and the player are updated at the new position
        // before the progress is read.
        loopback.Render(4410);
        device->Update(here, forward, up);
        p.Update(0.1f);
        const float progress = p.GetPlaybackProgress();
        ASSERT_GE(progress, 0.0f) << "step " << i;
        ASSERT_LE(progress, 1.0f) << "step " << i;
        if (i < 25) { ASSERT_GE(progress, last) << "step " << i; }
        last    = progress;
        highest = std::max(highest, progress);
    }
    EXPECT_GT(highest, 0.8f);

    // Music 0 is already current, so this changes nothing. The next two lines make music 1
    // current, ready for a cross-fade back to 0.
    p.Play(0, 0.0f, 0.0f);
    p.Play(1, 0.0f, 0.0f);
    p.Update(kStep);
    p.Play(0, 2.0f, 0.6f);
    const float incoming = p.GetPlaybackProgress();
    EXPECT_GE(incoming, 0.6f) << "the incoming channel's progress";
    // Nothing is rendered between the two reads, so they must agree.
    EXPECT_FLOAT_EQ(incoming, device->GetSoundPlaybackProgress(p.GetIncomingChannel()));
    // Music 1 has only just begun, so a value of 0.6 or more can't have come from the current
    // channel.
    EXPECT_LT(device->GetSoundPlaybackProgress(p.GetCurrentChannel()), 0.6f);
    p.EnableSpectrumAnalyzer(false);
    EXPECT_EQ(p.GetSpectrumLevel(0), 0.0f);
}

namespace
{
// Adds helpers that write a music list section, load it into a player and read back the names by
// index.
class MusicListTest : public MusicPlayerTest
{
protected:
    // The count is written as given, whatever the number of names, so that a test can make the two
    // disagree. The returned File belongs to the fixture, and the next call replaces it.
    File& Section(uint8_t version, const std::vector<std::string>& names, uint32_t count)
    {
        file.reset(new File);
        // A fatal assertion can't be used in a function that returns a value, so this one reports
        // and goes on.
        EXPECT_TRUE(file->OpenForWrite((dir.Path() + "/section.bin").c_str(), true, 4096));
        file->BeginWriteSection();
        file->WriteUInt8(version).WriteUInt32(count);
        for (const std::string& n : names) file->WriteString(String(n.c_str()));
        file->EndWriteSection();
        return *file;
    }
    void Load(SceneMusicPlayer& p, File& f)
    {
        // Goes back to the start of the File that was just written; the section is read through
        // the same object.
        f.SetPosition(0);
        ASSERT_TRUE(f.BeginReadSection());
        EXPECT_TRUE(p.Load(f));
        f.EndReadSection();
    }
    // An index without music gives an empty string. Callers ask for one index more than they
    // filled when they want to see that nothing follows.
    static std::vector<std::string> Names(const SceneMusicPlayer& p, int upTo)
    {
        std::vector<std::string> out;
        for (int i = 0; i < upTo; ++i) out.push_back(p.GetMusic(i) ? p.GetMusic(i)->GetName().Chars() : "");
        return out;
    }
    std::unique_ptr<File> file;
};
}

TEST_F(MusicListTest, SectionsLoadUnderTheLoadPathAndSaveThePresentMusics)
{
    ASSERT_TRUE(StartDevice());
    for (const char* name : {"m0", "m1", "m2"})
        dir.WriteFile(std::string("Level/Resources/Musics/") + name + ".mus",
                      dir.ReadFile(std::string("Resources/Musics/") + name + ".mus"));
    // Names in a section are looked up under this path, so "m0" loads as "Level/m0".
    kernel.PushLoadPath(String("Level/"));
    {
        SceneMusicPlayer p;
        Load(p, Section(7, {"m0", "m1", "m2"}, 3)); // the version is not checked
        EXPECT_EQ(Names(p, 4), (std::vector<std::string>{"Level/m0", "Level/m1", "Level/m2", ""}));

        // An empty name and a missing music leave their indexes empty; the others stay.
        SceneMusicPlayer gaps;
        Load(gaps, Section(1, {"m0", "", "missing", "m2"}, 4));
        EXPECT_EQ(Names(gaps, 4), (std::vector<std::string>{"Level/m0", "", "", "Level/m2"}));

        // Saved and loaded again, the present musics sit at consecutive indexes.
        file.reset(new File);
        ASSERT_TRUE(file->OpenForWrite((dir.Path() + "/saved.bin").c_str(), true, 4096));
        file->BeginWriteSection();
        EXPECT_TRUE(gaps.Save(*file));
        file->EndWriteSection();
        // The saved names already carry "Level/", so they are loaded without the load path. It is
        // pushed again below to match the pop at the end of the test.
        kernel.PopLoadPath();
        SceneMusicPlayer again;
        Load(again, *file);
        EXPECT_EQ(Names(again, 3), (std::vector<std::string>{"Level/m0", "Level/m2", ""}));
        kernel.PushLoadPath(String("Level/"));

        // Copies put the other list's musics at 0, 1, 2 in its order.
        SceneMusicPlayer copy;
        // Put at an index outside the copied range, so that the count of 2 below proves CopyFrom
        // clears the old list.
        copy.SetMusic(5, p.GetMusic(0));
        EXPECT_TRUE(copy.CopyFrom(gaps));
        EXPECT_EQ(Names(copy, 3), (std::vector<std::string>{"Level/m0", "Level/m2", ""}));
        EXPECT_EQ(copy.GetMusicCount(), 2u);
    }
    kernel.PopLoadPath();
}

TEST_F(MusicListTest, DamagedSectionsEndTheListWithinTheirBytes)
{
    ASSERT_TRUE(StartDevice());
    // A count far beyond what the bytes can hold: read as far as the names go.
    SceneMusicPlayer p;
    Load(p, Section(1, {"m0", "m1"}, 0xFFFFFFFFu));
    EXPECT_EQ(Names(p, 3), (std::vector<std::string>{"m0", "m1", ""}));

    // A name claiming more bytes than the section holds ends the list.
    file.reset(new File);
    ASSERT_TRUE(file->OpenForWrite((dir.Path() + "/long.bin").c_str(), true, 4096));
    file->BeginWriteSection();
    // The second name is written by hand as a length and its bytes: it claims 1000 bytes, but two
    // follow before the section ends.
    file->WriteUInt8(1).WriteUInt32(3).WriteString(String("m0")).WriteUInt32(1000).WriteBytes("m1", 1, 2);
    file->EndWriteSection();
    // A reader that ran past the end of the section would come upon this name.
    file->WriteString(String("m2")); // outside the section
    SceneMusicPlayer q;
    Load(q, *file);
    EXPECT_EQ(Names(q, 3), (std::vector<std::string>{"m0", "", ""}));
    EXPECT_EQ(q.GetMusicCount(), 1u);
}

TEST_F(MusicListTest, CollectedReferencesAndReleasedMusics)
{
    ASSERT_TRUE(StartDevice());
    struct Case
    {
        uint32_t                 filter;
        bool                     modifiedOnly;
        std::vector<std::string> expected;
    };
    SceneMusicPlayer p;
    SNDMusic* m0 = Music("m0");
    SNDMusic* m1 = Music("m1");
    ASSERT_TRUE(m0 && m1);
    // The indexes have a gap at 1 and 2, which collecting must step over.
    p.SetMusic(0, m0);
    p.SetMusic(3, m1);
    p.SetMusic(4, m0); // the same music twice is listed once
    m1->AddFlags(Resource::kFlagModified);
    const Case cases[] = {
        {kResourceTypeMusic, false, {"m0", "m1"}},
        {kResourceTypeAll, false, {"m0", "m1"}},
        {kResourceTypeSound, false, {}},
        {kResourceTypeMusic, true, {"m1"}},
    };
    for (const Case& c : cases)
    {
        ResourceRefList list;
        const bool added = p.CollectReferencedResources(c.filter, list, c.modifiedOnly);
        // The return value tells whether the call added something to the list, not whether the
        // player has musics.
        EXPECT_EQ(added, !c.expected.empty()) << "filter " << c.filter << " modified only " << c.modifiedOnly;
        std::vector<std::string> names;
        for (uint32_t i = 0; i < list.GetCount(); ++i)
        {
            EXPECT_EQ(list.GetAt(i).kind, kResourceTypeMusic);
            names.push_back(list.GetAt(i).name.Chars());
        }
        EXPECT_EQ(names, c.expected) << "filter " << c.filter << " modified only " << c.modifiedOnly;
        // Collected again into the same list: nothing new.
        EXPECT_FALSE(p.CollectReferencedResources(c.filter, list, c.modifiedOnly));
    }
    m1->ClearFlags(Resource::kFlagModified);

    // Every reference the player and a scene hold goes back, whatever was playing.
    {
        Scene scene;
        SceneMusicPlayer& s = *scene.GetMusicPlayer();
        s.SetMusic(0, m0);
        s.SetMusic(1, m1);
        s.Play(0, 0.0f, 0.0f);
        s.Update(kStep);
        s.Play(1, 2.0f, 0.0f);
        s.Update(kStep);
        // One reference is the test's and two are p's, for indexes 0 and 4, so a count above 3
        // shows that the scene's player holds m0 too.
        EXPECT_GT(m0->GetRefCount(), 3u);
        scene.Clear();
        EXPECT_EQ(s.GetMusicCount(), 0u);
        EXPECT_EQ(m1->GetRefCount(), 2u); // the test's and p's
        // Leaves the scene with a listed music and a different one just played, with no update to
        // close its fade. The scene's destructor has to give both back.
        s.SetMusic(0, m1);
        s.PlayMusic(m0, 0.0f, 0.0f);
    }
    // Stop also empties the list: p is still alive below, yet the test's own references are the
    // last ones.
    p.Stop();
    EXPECT_EQ(m0->GetRefCount(), 1u);
    EXPECT_EQ(m1->GetRefCount(), 1u);
    m0->Release();
    m1->Release();
    // Releasing the last reference takes a music out of the factory, so finding it by name must
    // fail.
    EXPECT_EQ(factory->FindResource(kResourceTypeMusic, String("m0")), nullptr);
    EXPECT_EQ(factory->FindResource(kResourceTypeMusic, String("m1")), nullptr);
    // A stream slot still open here would mean that a channel outlived its music.
    for (uint32_t slot = 0; slot < OpenALBackend::kStreamSlots; ++slot) EXPECT_FALSE(OpenALBackend::IsStreamSlotOpen(slot));
}
