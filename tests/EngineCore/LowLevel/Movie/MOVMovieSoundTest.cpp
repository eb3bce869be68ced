#include <gtest/gtest.h>
#include <AL/al.h>
#include <malloc.h>
#include <cmath>
#include <memory>
#include <string>
#include <vector>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Movie/MOVMovieManager.h"
#include "EngineCore/LowLevel/Movie/MOVPlayerThread.h"
#include "EngineCore/LowLevel/Sound/OpenALBackend.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "support/KernelDeviceFixture.h"
#include "support/LogCapture.h"
#include "support/LoopbackAudio.h"
#include "support/OggTheoraWriter.h"
#include "support/OpenALNullOutput.h"
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator answers for the C allocator while they run.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace
{
// Bytes the process holds from the C allocator (where libogg and libvorbis keep their state).
size_t AllocatedBytes()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

ALint BufferInt(ALint buffer, ALenum what)
{
    ALint v = 0;
    alGetBufferi(ALuint(buffer), what, &v);
    return v;
}

uint32_t WaitingSamples(MOVMovie* movie)
{
    movie->LockAudio();
    const uint32_t n = movie->GetAudioSampleCount();
    movie->UnlockAudio();
    return n;
}

// The movies' sound goes through the kernel's sound device, on a loopback output that plays
// only what the test renders.
class MOVMovieSoundTest : public KernelDeviceFixture
{
protected:
    void SetUp() override
    {
        KernelDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(loopback.IsOpen());
        kernel.GetFileManager()->SetAutoStart(false);
        player = &kernel.GetMOVMovieManager()->GetPlayer();
        player->SetAutoStart(false);
        sound = kernel.GetSNDDevice();
        ASSERT_NE(sound, nullptr);
    }
    void TearDown() override
    {
        if (sound)
        {
            sound->Shutdown();
            sound->SetType(SNDDevice::kBackEndOpenAL);
        }
        KernelDeviceFixture::TearDown();
    }
    bool StartSound(uint32_t type = SNDDevice::kBackEndOpenAL)
    {
        sound->SetType(type);
        sound->Init();
        sound->SetMasterVolume(1.0f);
        return sound->IsInitialized();
    }
    void UpdateSound()
    {
        const float here[3] = {0, 0, 0}, forward[3] = {0, 0, -1}, up[3] = {0, 1, 0};
        sound->Update(here, forward, up);
    }
    MOVMovie* Load(const OggTheoraMovie& clip, const char* name = "m")
    {
        std::vector<uint8_t> bytes = WriteOggTheora(clip);
        dir.WriteFile(std::string("Resources/Movies/") + name + ".ogg", std::string(bytes.begin(), bytes.end()));
        MOVMovie* movie = MOVMovie::CreateResource();
        movie->SetName(String(name));
        EXPECT_TRUE(movie->Load());
        return movie;
    }
    static OggTheoraMovie Clip(int channels, long rate, uint32_t frames = 50)
    {
        OggTheoraMovie clip;
        clip.width    = 32;
        clip.height   = 32;
        clip.frames   = frames;
        clip.channels = channels;
        clip.rate     = rate;
        clip.fpsNumerator = frames > 100 ? 5 : 25;
        return clip;
    }
    // Passes until the player thread has samples waiting for the device (at most 50).
    void StepUntilAudioReady(MOVMovie* movie, float elapsed = 0.02f)
    {
        for (int i = 0; i < 50 && !movie->IsAudioReady(); ++i) player->StepMovies(elapsed);
        ASSERT_TRUE(movie->IsAudioReady());
    }

    LoopbackAudio    loopback;
    MOVPlayerThread* player = nullptr;
    SNDDevice*       sound  = nullptr;
};
}

TEST_F(MOVMovieSoundTest, OnlyAVorbisTrackTakesASlotAndTheMovieClosesIt)
{
    ASSERT_TRUE(StartSound());
    MOVMovie* silent = Load(Clip(0, 0), "silent");
    EXPECT_FALSE(OpenALBackend::IsStreamSlotOpen(0));
    EXPECT_FALSE(sound->OpenMovieStream(silent));
    EXPECT_EQ(sound->GetMovieStreamQueuedTime(silent), 0.0f);
    silent->Release();

    // Loading opens the slot: its own source, made ready and not playing.
    MOVMovie* movie = Load(Clip(1, 22050));
    ASSERT_TRUE(OpenALBackend::IsStreamSlotOpen(0));
    EXPECT_EQ(OpenALBackend::GetStreamSlotSource(0), 0);
    EXPECT_NE(SourceInt(0, AL_SOURCE_STATE), AL_PLAYING);
    // A second open keeps the one slot.
    EXPECT_TRUE(sound->OpenMovieStream(movie));
    EXPECT_FALSE(OpenALBackend::IsStreamSlotOpen(1));
    sound->CloseMovieStream(movie);
    EXPECT_FALSE(OpenALBackend::IsStreamSlotOpen(0));
    EXPECT_EQ(sound->GetMovieStreamQueuedTime(movie), 0.0f);
    ASSERT_TRUE(sound->OpenMovieStream(movie));

    // The rewind closes the slot (its queued buffers go) and the reopened movie takes a new one.
    movie->GetFrame();
    StepUntilAudioReady(movie);
    UpdateSound();
    ASSERT_EQ(SourceInt(0, AL_BUFFERS_QUEUED), 1);
    movie->Stop();
    movie->GetFrame();
    EXPECT_TRUE(OpenALBackend::IsStreamSlotOpen(0));
    EXPECT_EQ(SourceInt(0, AL_BUFFERS_QUEUED), 0);
    EXPECT_EQ(sound->GetMovieStreamQueuedTime(movie), 0.0f);

    // Suspended, the release still closes the slot: nothing may refill from a freed movie.
    sound->Suspend(true);
    movie->Release();
    sound->Suspend(false);
    EXPECT_FALSE(OpenALBackend::IsStreamSlotOpen(0));
    UpdateSound();
}

TEST_F(MOVMovieSoundTest, UpdateTakesEveryWaitingSampleIntoOneBuffer)
{
    ASSERT_TRUE(StartSound());
    struct Case
    {
        int  channels;
        long rate;
    } cases[] = {{1, 22050}, {2, 44100}};
    for (const Case& c : cases)
    {
        MOVMovie* movie = Load(Clip(c.channels, c.rate));
        ASSERT_TRUE(OpenALBackend::IsStreamSlotOpen(0)) << c.channels;
        movie->GetFrame();
        StepUntilAudioReady(movie);
        const uint32_t waiting = WaitingSamples(movie);
        ASSERT_GT(waiting, 0u);
        EXPECT_EQ(waiting % uint32_t(c.channels), 0u);

        UpdateSound();
        EXPECT_EQ(WaitingSamples(movie), 0u) << c.channels;
        EXPECT_FALSE(movie->IsAudioReady());
        ASSERT_EQ(SourceInt(0, AL_BUFFERS_QUEUED), 1) << c.channels;
        const ALint buffer = ALint(OpenALBackend::GetStreamSlotBuffer(0, 0));
        EXPECT_EQ(BufferInt(buffer, AL_SIZE), ALint(waiting * 2)) << c.channels;
        EXPECT_EQ(BufferInt(buffer, AL_CHANNELS), c.channels);
        EXPECT_EQ(BufferInt(buffer, AL_BITS), 16);
        EXPECT_EQ(BufferInt(buffer, AL_FREQUENCY), ALint(c.rate));
        EXPECT_EQ(SourceInt(0, AL_SOURCE_STATE), AL_PLAYING);
        EXPECT_FLOAT_EQ(sound->GetMovieStreamQueuedTime(movie), float(16384.0 / (c.channels * c.rate * 2.0)));

        // Nothing waiting: nothing queued.
        UpdateSound();
        EXPECT_EQ(SourceInt(0, AL_BUFFERS_QUEUED), 1);

        // A stopped movie's source pauses, and plays again with the movie.
        movie->Pause();
        UpdateSound();
        EXPECT_EQ(SourceInt(0, AL_SOURCE_STATE), AL_PAUSED);
        movie->Play();
        UpdateSound();
        EXPECT_EQ(SourceInt(0, AL_SOURCE_STATE), AL_PLAYING);
        movie->Release();
        EXPECT_FALSE(OpenALBackend::IsStreamSlotOpen(0));
    }
}

TEST_F(MOVMovieSoundTest, TheTrackIsHeardWhileTheMoviePlaysAndSilenceWhileItIsStopped)
{
    ASSERT_TRUE(StartSound());
    MOVMovie* movie = Load(Clip(1, 44100, 75)); // 441 Hz, 3 s
    movie->GetFrame();
    std::vector<int16_t> heard;
    // The output takes a little less than the clock gives, so it never runs dry after the start.
    for (int i = 0; i < 60; ++i)
    {
        player->StepMovies(0.02f);
        UpdateSound();
        const std::vector<int16_t> block = loopback.RenderLeft(800);
        heard.insert(heard.end(), block.begin(), block.end());
    }
    ASSERT_TRUE(movie->IsPlaying());
    // The last 4000 samples against a 441 Hz sine at 44100 Hz (100 samples a period): the
    // best phase over one period.
    std::vector<double> window(heard.end() - 4000, heard.end());
    double              best = -1.0;
    for (int phase = 0; phase < 100; ++phase)
    {
        std::vector<double> sine(4000);
        for (int i = 0; i < 4000; ++i) sine[i] = std::sin(2.0 * M_PI * (i + phase) / 100.0);
        best = std::max(best, Correlate(window, sine));
    }
    EXPECT_GT(best, 0.95);
    EXPECT_GT(PeakOf(std::vector<int16_t>(heard.end() - 4000, heard.end())), 4000);

    movie->Pause();
    for (int i = 0; i < 5; ++i)
    {
        player->StepMovies(0.02f);
        UpdateSound();
        loopback.RenderLeft(800);
    }
    EXPECT_EQ(SourceInt(0, AL_SOURCE_STATE), AL_PAUSED);
    EXPECT_LT(PeakOf(loopback.RenderLeft(4000)), 2);
    movie->Release();
}

TEST_F(MOVMovieSoundTest, WithoutASlotTheAudioIsDroppedAsTheClockPasses)
{
    LogCapture log;
    struct Case
    {
        const char* what;
        uint32_t    type; // 0: the device is never started
        int         channels;
    } cases[] = {
        {"sound device off", 0, 1},
        {"no driver", SNDDevice::kBackEndNoDriver, 1},
        {"the stub that has movie streams", 4, 1},
        {"three channels", SNDDevice::kBackEndOpenAL, 3},
    };
    for (const Case& c : cases)
    {
        if (c.type) StartSound(c.type);
        const long rate  = 22050;
        MOVMovie*  movie = Load(Clip(c.channels, rate, 310)); // 5 fps: 62 s
        ASSERT_TRUE(movie->HasVorbis()) << c.what;
        ASSERT_EQ(movie->GetAudioChannelCount(), uint32_t(c.channels)) << c.what;
        EXPECT_FALSE(OpenALBackend::IsStreamSlotOpen(0)) << c.what;
        movie->GetFrame();
        size_t atTen = 0;
        for (int step = 1; step <= 600; ++step)
        {
            player->StepMovies(0.1f);
            if (step == 100) atTen = AllocatedBytes();
        }
        ASSERT_TRUE(movie->IsPlaying()) << c.what;
        // The audio clock follows the movie's; nothing waits for a device that never takes it.
        // (decoded ahead by the audio lead, at most a frame more)
        EXPECT_GE(movie->GetAudioTime(), double(movie->GetClock()) - movie->GetFrameInterval()) << c.what;
        EXPECT_LE(movie->GetAudioTime(), double(movie->GetClock() + movie->GetAudioLead() + movie->GetFrameInterval())) << c.what;
        EXPECT_EQ(WaitingSamples(movie), 0u) << c.what;
        const double second = double(c.channels) * rate * 2;
        EXPECT_LT(std::fabs(double(AllocatedBytes()) - double(atTen)), second) << c.what;
        movie->Release();
        sound->Shutdown();
    }
    // Said once, at the open, not at every refill.
    size_t warnings = 0;
    for (const LogCapture::Entry& e : log.Entries())
        warnings += e.level == 'W' && e.channel == 0 && e.text == "Too many audio channels (1 or 2 supported)";
    EXPECT_EQ(warnings, 1u);
}
