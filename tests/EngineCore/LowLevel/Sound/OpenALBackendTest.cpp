#include <gtest/gtest.h>
#include <AL/al.h>
#include <AL/alc.h>
#include <algorithm>
#include <cmath>
#include <unistd.h>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "EngineCore/LowLevel/Sound/OpenALBackend.h"
#include "EngineCore/LowLevel/Sound/PCMHandOverBlock.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"
#include "EngineCore/LowLevel/Sound/VAGDecoder.h"
#include "support/LogCapture.h"
#include "support/LoopbackAudio.h"
#include "support/OpenALNullOutput.h"
#include "support/OggVorbisWriter.h"
#include "support/WavWriter.h"

namespace
{
class BufferSound : public SNDSound
{
public:
    BufferSound(uint32_t buffer, float duration)
    {
        m_buffer   = buffer;
        m_duration = duration;
    }
    // The buffer stays the test's.
    ~BufferSound() override { m_buffer = 0; }
};

class StreamMusic : public SNDMusic
{
public:
    explicit StreamMusic(uint32_t stream) { m_stream = stream; }
    // The stream stays the test's.
    ~StreamMusic() override { m_stream = 0; }
};

// A started type-1 device, shut down at the end of the test.
struct StartedDevice
{
    SNDDevice device;
    StartedDevice()
    {
        device.Init();
        EXPECT_TRUE(device.IsInitialized());
    }
    ~StartedDevice() { device.Shutdown(); }
};

std::vector<int16_t> Sine(uint32_t count, double hz, uint32_t rate, double amplitude)
{
    std::vector<int16_t> out(count);
    for (uint32_t i = 0; i < count; ++i) out[i] = int16_t(std::lround(amplitude * std::sin(2.0 * M_PI * hz * i / rate)));
    return out;
}

uint32_t MonoBuffer(SNDDevice& device, const std::vector<int16_t>& samples, uint32_t rate)
{
    uint32_t buffer = 0;
    EXPECT_TRUE(device.CreateBuffer(buffer, samples.data(), uint32_t(samples.size() * 2), true, 1, rate));
    return buffer;
}

int32_t Play(SNDDevice& device, uint32_t buffer, float volume = 1.0f, bool loop = false, float start = 0.0f, float rolloff = 0.0f)
{
    BufferSound sound(buffer, 1.0f);
    return device.PlaySound(&sound, volume, loop, 0, start, 0, nullptr, rolloff, 1.0f);
}

std::vector<int16_t> PCM16(const std::vector<uint8_t>& bytes)
{
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}
}

TEST(OpenALBackend, StartUpReportsTheDriverAndItsCapabilities)
{
    LogCapture capture;
    SNDDevice  device;
    device.Init();
    ASSERT_TRUE(device.IsInitialized());
    const char* const dashes = "--------------------------------------------";
    const std::vector<std::string> expected = {dashes,
                                               "SND Driver Vendor : OpenAL Community",
                                               "SND Driver : OpenAL Soft",
                                               "SND Driver Version : 1.1 ALSOFT 1.19.1",
                                               "SND Output default specifier : OpenAL Soft",
                                               "SND Capture default specifier : Unknown",
                                               dashes,
                                               "SND ASA Support : No",
                                               "SND EFX Support : No",
                                               "SND EAX 2.0 Support : No",
                                               "SND EAX 3.0 Support : No",
                                               "SND EAX 4.0 Support : No",
                                               "SND EAX 5.0 Support : No"};
    std::vector<std::string> seen;
    for (const LogCapture::Entry& e : capture.Entries())
    {
        EXPECT_EQ(e.channel, 7u) << e.text;
        EXPECT_EQ(e.level, 'M') << e.text;
        seen.push_back(e.text);
    }
    EXPECT_EQ(seen, expected);

    const SNDDeviceCapabilities& caps = device.GetCapabilities();
    EXPECT_EQ(caps.musicChannels, 2u);
    EXPECT_TRUE(caps.supportsCapture);
    EXPECT_TRUE(caps.supportsSuspend);
    EXPECT_TRUE(caps.supportsMemoryOggMusic);
    EXPECT_FALSE(caps.decodesOggSounds);
    EXPECT_EQ(OpenALBackend::GetSourceCount(), 32u);
    EXPECT_EQ(OpenALBackend::GetNextVoice(), 16u);

    // Shutdown deletes the sources and closes the output; a new start works.
    const ALuint first = OpenALBackend::GetSourceName(0);
    EXPECT_TRUE(device.Shutdown());
    EXPECT_EQ(OpenALBackend::GetSourceCount(), 0u);
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
    device.Init();
    ASSERT_TRUE(device.IsInitialized());
    EXPECT_EQ(OpenALBackend::GetSourceCount(), 32u);
    EXPECT_TRUE(alIsSource(OpenALBackend::GetSourceName(0)));
    (void)first;
    device.Shutdown();
}

TEST(OpenALBackend, VoicesAreTakenRoundRobinFromSixteen)
{
    StartedDevice  d;
    SNDDevice&     device = d.device;
    const uint32_t buffer = MonoBuffer(device, Sine(44100, 441.0, 44100, 8000), 44100);

    for (int32_t i = 16; i < 32; ++i) EXPECT_EQ(Play(device, buffer), i);
    EXPECT_EQ(Play(device, buffer), -1); // every voice busy
    EXPECT_EQ(OpenALBackend::GetNextVoice(), 16u);

    // After the voice taken at 31 the search starts at 16; then it goes on after the last taken.
    device.StopSound(16);
    EXPECT_EQ(Play(device, buffer), 16);
    device.StopSound(20);
    device.StopSound(18);
    EXPECT_EQ(Play(device, buffer), 18);
    EXPECT_EQ(Play(device, buffer), 20);

    // A paused voice is never taken, nor a looping one even when stopped.
    device.PauseSound(21, true);
    EXPECT_TRUE(device.IsSoundPaused(21));
    EXPECT_TRUE(device.IsSoundPlaying(21));
    device.StopSound(22);
    device.SetSoundLooping(22, true);
    EXPECT_TRUE(device.IsSoundPlaying(22)); // looping counts as active
    device.StopSound(23);
    EXPECT_EQ(Play(device, buffer), 23);
    EXPECT_EQ(Play(device, buffer), -1);

    // StopSound rewinds the source.
    device.StopSound(25);
    EXPECT_EQ(SourceInt(25, AL_SOURCE_STATE), AL_INITIAL);
    EXPECT_FALSE(device.IsSoundPlaying(25));

    // Indices outside the sources do nothing.
    device.StopSound(32);
    device.PauseSound(1000, true);
    EXPECT_FALSE(device.IsSoundPlaying(32));
    EXPECT_EQ(device.GetSoundPlaybackProgress(40), 0.0f);
}

TEST(OpenALBackend, VoiceSettingsReachTheSource)
{
    StartedDevice  d;
    SNDDevice&     device = d.device;
    const uint32_t buffer = MonoBuffer(device, Sine(44100, 441.0, 44100, 8000), 44100);
    device.SetSoundGain(0.5f);

    const int32_t relative = Play(device, buffer, 0.8f, false, 0.5f, 0.0f);
    ASSERT_GE(relative, 16);
    EXPECT_EQ(SourceInt(relative, AL_SOURCE_RELATIVE), AL_TRUE);
    EXPECT_FLOAT_EQ(SourceFloat(relative, AL_GAIN), 0.4f);
    EXPECT_NEAR(SourceFloat(relative, AL_SEC_OFFSET), 0.5f, 0.05f);
    const int32_t placed = Play(device, buffer, 1.0f, false, 0.0f, 1.0f);
    EXPECT_EQ(SourceInt(placed, AL_SOURCE_RELATIVE), AL_FALSE);
    device.SetSoundRolloffFactor(placed, 0.0f);
    EXPECT_EQ(SourceInt(placed, AL_SOURCE_RELATIVE), AL_TRUE);
    EXPECT_FLOAT_EQ(SourceFloat(placed, AL_ROLLOFF_FACTOR), 0.0f);

    device.SetSoundPitch(relative, 0.0f);
    EXPECT_FLOAT_EQ(SourceFloat(relative, AL_PITCH), 0.03125f);
    device.SetSoundVolume(relative, 0.5f);
    EXPECT_FLOAT_EQ(SourceFloat(relative, AL_GAIN), 0.25f);
    const float where[3] = {1, 2, 3};
    device.SetSoundPosition(placed, where);
    ALfloat x = 0, y = 0, z = 0;
    alGetSource3f(OpenALBackend::GetSourceName(placed), AL_POSITION, &x, &y, &z);
    EXPECT_EQ(y, 2.0f);

    // Pause every playing source, then play them again.
    device.PauseAllSounds(true);
    EXPECT_EQ(SourceInt(relative, AL_SOURCE_STATE), AL_PAUSED);
    EXPECT_EQ(SourceInt(placed, AL_SOURCE_STATE), AL_PAUSED);
    device.PauseAllSounds(false);
    EXPECT_EQ(SourceInt(relative, AL_SOURCE_STATE), AL_PLAYING);

    device.SetAllSourcesGain(0.3f);
    for (int32_t i = 0; i < 32; ++i) EXPECT_FLOAT_EQ(SourceFloat(i, AL_GAIN), 0.3f) << "source " << i;

    // Reverb has no effect.
    device.SetReverbLevel(0.7f);
    EXPECT_EQ(device.GetReverbLevel(), 0.0f);
}

TEST(OpenALBackend, LoopbackRendersTheVoiceAtItsGains)
{
    LoopbackAudio loopback;
    ASSERT_TRUE(loopback.IsOpen());
    StartedDevice d;
    SNDDevice&    device = d.device;
    device.SetMasterVolume(1.0f);
    const std::vector<int16_t> tone   = Sine(44100, 441.0, 44100, 8000);
    const uint32_t             buffer = MonoBuffer(device, tone, 44100);
    EXPECT_FLOAT_EQ(device.GetBufferDuration(buffer), 1.0f);

    const int32_t voice = Play(device, buffer);
    ASSERT_GE(voice, 16);
    const std::vector<int16_t> first = loopback.RenderLeft(4410);
    EXPECT_GT(DelayedCorrelation(first, 0, tone, 0, 3000), 0.99);
    const int32_t full = PeakOf(first);
    EXPECT_GT(full, 4000);

    // Gain changes fade in over the next mix.
    device.SetMuted(true);
    loopback.RenderLeft(4410);
    EXPECT_LE(PeakOf(loopback.RenderLeft(4410)), 2);
    device.SetMuted(false);
    loopback.RenderLeft(4410);
    EXPECT_NEAR(PeakOf(loopback.RenderLeft(4410)), full, full * 0.02);

    // A sound gain of 0.5 halves the amplitude.
    device.SetSoundGain(0.5f);
    device.SetSoundVolume(voice, 1.0f);
    loopback.RenderLeft(4410);
    EXPECT_NEAR(PeakOf(loopback.RenderLeft(4410)), full / 2, full * 0.02);

    // Progress: 22050 frames are half the sound; after 44100 the voice is free.
    device.StopSound(voice);
    const int32_t again = Play(device, buffer);
    loopback.Render(22050);
    EXPECT_NEAR(device.GetSoundPlaybackProgress(again), 0.5f, 0.01f);
    loopback.Render(22050);
    EXPECT_FALSE(device.IsSoundPlaying(again));

    // Setting the progress of a playing source moves its byte offset.
    const int32_t third = Play(device, buffer);
    device.SetSoundPlaybackProgress(third, 0.5f);
    EXPECT_EQ(SourceInt(third, AL_BYTE_OFFSET), 44100);

    // Update places the listener.
    const float position[3] = {1, 2, 3}, forward[3] = {0, 0, 1}, up[3] = {0, 1, 0};
    device.Update(position, forward, up);
    ALfloat p[3] = {}, o[6] = {};
    alGetListener3f(AL_POSITION, &p[0], &p[1], &p[2]);
    alGetListenerfv(AL_ORIENTATION, o);
    EXPECT_EQ(p[2], 3.0f);
    EXPECT_EQ(o[2], 1.0f);
    EXPECT_EQ(o[4], 1.0f);
}

TEST(OpenALBackend, BuffersFromPCMWavAndVAGImages)
{
    StartedDevice d;
    SNDDevice&    device = d.device;
    LogCapture    capture;

    uint32_t                   mono = 0, stereo = 0, wav8 = 0, wav16 = 0, vag = 0;
    const std::vector<int16_t> tone = Sine(22050, 441.0, 22050, 8000);
    ASSERT_TRUE(device.CreateBuffer(mono, tone.data(), 44100, true, 1, 22050));
    ASSERT_TRUE(device.CreateBuffer(stereo, tone.data(), 44100, true, 2, 22050));
    EXPECT_FLOAT_EQ(device.GetBufferDuration(mono), 1.0f);
    EXPECT_FLOAT_EQ(device.GetBufferDuration(stereo), 0.5f);
    EXPECT_EQ(device.GetBufferDuration(0), 0.0f);
    EXPECT_EQ(device.GetBufferDuration(123456), 0.0f);

    const std::vector<uint8_t> image8 = WriteWav(tone, 1, 22050, 8), image16 = WriteWav(tone, 2, 22050, 16);
    ASSERT_TRUE(device.CreateBuffer(wav8, image8.data(), uint32_t(image8.size()), false, 0, 0));
    ASSERT_TRUE(device.CreateBuffer(wav16, image16.data(), uint32_t(image16.size()), false, 0, 0));
    EXPECT_NEAR(device.GetBufferDuration(wav8), 1.0f, 1e-4);
    EXPECT_NEAR(device.GetBufferDuration(wav16), 0.5f, 1e-4);

    // A VAG image: two blocks of 28 samples, decoded to 16-bit mono at 44100 Hz.
    std::vector<uint8_t> image(64 + 32, 0);
    std::memcpy(image.data(), "VAGp", 4);
    image[64] = 0x0C;
    image[66] = 0x17;
    image[80] = 0x1C;
    ASSERT_TRUE(device.CreateBuffer(vag, image.data(), uint32_t(image.size()), false, 0, 0));
    ALint bits = 0, frequency = 0, size = 0;
    alGetBufferi(vag, AL_BITS, &bits);
    alGetBufferi(vag, AL_FREQUENCY, &frequency);
    alGetBufferi(vag, AL_SIZE, &size);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(frequency, 44100);
    EXPECT_EQ(size, 112);

    // A whole AU image passes the header check and loads.
    uint32_t                   au      = 0;
    const std::vector<uint8_t> auImage = WriteAu(tone, 1, 22050);
    ASSERT_TRUE(device.CreateBuffer(au, auImage.data(), uint32_t(auImage.size()), false, 0, 0));
    EXPECT_NEAR(device.GetBufferDuration(au), 1.0f, 1e-4);
    EXPECT_TRUE(capture.Entries().empty());

    // Deleting a buffer stops and unbinds every source playing it.
    const int32_t a = Play(device, mono), b = Play(device, mono), c = Play(device, wav16);
    device.DeleteBuffer(mono);
    EXPECT_EQ(SourceInt(a, AL_BUFFER), 0);
    EXPECT_EQ(SourceInt(b, AL_BUFFER), 0);
    EXPECT_NE(SourceInt(a, AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_EQ(SourceInt(c, AL_BUFFER), ALint(wav16));
    EXPECT_FALSE(alIsBuffer(mono));
}

TEST(OpenALBackend, BufferFailuresLogTheDriverError)
{
    StartedDevice d;
    SNDDevice&    device = d.device;
    const std::vector<uint8_t> wav = WriteWav(Sine(100, 441.0, 22050, 8000), 1, 22050, 16);
    const std::vector<uint8_t> au  = WriteAu(Sine(100, 441.0, 22050, 8000), 1, 22050);
    // The AU image with its big-endian header word at `at` replaced.
    const auto auWith = [&au](uint32_t at, uint32_t value) {
        std::vector<uint8_t> image = au;
        for (int i = 0; i < 4; ++i) image[at + i] = uint8_t(value >> (24 - 8 * i));
        return image;
    };
    const char* const kCorrupt = "SND Driver Error : The sound data was corrupt or truncated.";
    struct Case
    {
        const char*          name;
        std::vector<uint8_t> data;
        bool                 raw;
        uint32_t             channels;
        std::vector<std::string> logged; // in order: channel 7 warnings, then the channel 1 one
    };
    const Case cases[] = {
        {"an MP3 frame", {0xFF, 0xFB, 0x90, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}, false, 0,
         {"MP3 files not supported anymore. Use OGG Vorbis instead.", "SND Driver Error : 0"}},
        {"garbage", {'x', 'y', 'z', 1, 2, 3, 4, 5, 6, 7, 8, 9}, false, 0, {"SND Driver Error : 0"}},
        // Six bytes are no whole stereo frame: AL refuses the data, no buffer is kept.
        {"half a stereo frame", {1, 2, 3, 4, 5, 6}, true, 2, {"SND Driver Error : AL_INVALID_VALUE"}},
        // A VAG image with no block to decode.
        {"an empty VAG", std::vector<uint8_t>{'V', 'A', 'G', 'p', 0, 0, 0, 0}, false, 0, {"SND Driver Error : 0"}},
        // WAV images whose chunks pass their bytes never reach the loader.
        {"an 11-byte RIFF header", {'R', 'I', 'F', 'F', 3, 0, 0, 0, 'W', 'A', 'V'}, false, 0, {kCorrupt}},
        {"a WAV cut inside its fmt chunk", std::vector<uint8_t>(wav.begin(), wav.begin() + 30), false, 0, {kCorrupt}},
        {"a WAV cut inside its data chunk's size", std::vector<uint8_t>(wav.begin(), wav.begin() + 42), false, 0, {kCorrupt}},
        {"a WAV whose data chunk passes its end", std::vector<uint8_t>(wav.begin(), wav.end() - 1), false, 0, {kCorrupt}},
        // Nor do AU images whose header or data passes their bytes.
        {"an AU magic alone", std::vector<uint8_t>(au.begin(), au.begin() + 4), false, 0, {kCorrupt}},
        {"an AU cut inside its header", std::vector<uint8_t>(au.begin(), au.begin() + 20), false, 0, {kCorrupt}},
        {"an AU header without data", std::vector<uint8_t>(au.begin(), au.begin() + 24), false, 0, {kCorrupt}},
        {"an AU cut inside its data", std::vector<uint8_t>(au.begin(), au.end() - 2), false, 0, {kCorrupt}},
        {"an AU whose offset passes its end", auWith(4, uint32_t(au.size()) + 1), false, 0, {kCorrupt}},
        {"an AU whose offset lies in its header", auWith(4, 20), false, 0, {kCorrupt}},
        {"an AU of unknown size", auWith(8, 0xFFFFFFFFu), false, 0, {kCorrupt}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        uint32_t   buffer = 77;
        EXPECT_FALSE(device.CreateBuffer(buffer, c.data.data(), uint32_t(c.data.size()), c.raw, c.channels, 22050));
        EXPECT_EQ(buffer, 0u);
        ASSERT_EQ(capture.Entries().size(), c.logged.size());
        for (size_t i = 0; i < c.logged.size(); ++i)
        {
            EXPECT_EQ(capture.Entries()[i].text, c.logged[i]);
            EXPECT_EQ(capture.Entries()[i].level, 'W');
            EXPECT_EQ(capture.Entries()[i].channel, i + 1 == c.logged.size() ? 1u : 7u);
        }
    }
    char scratch[64];
    EXPECT_STREQ(OpenALBackend::DescribeError(0x20F, scratch, sizeof(scratch)), "SND Driver Error : Unsupported file type.");
    EXPECT_STREQ(OpenALBackend::DescribeError(AL_INVALID_NAME, scratch, sizeof(scratch)), "SND Driver Error : AL_INVALID_NAME");
    EXPECT_STREQ(OpenALBackend::DescribeError(12345, scratch, sizeof(scratch)), "SND Driver Error : 12345");
}

TEST(OpenALBackend, MusicStreamsQueueRefillAndLoop)
{
    LoopbackAudio loopback;
    ASSERT_TRUE(loopback.IsOpen());
    StartedDevice d;
    SNDDevice&    device = d.device;
    device.SetMasterVolume(1.0f);

    // Images that are not Ogg take no slot.
    uint32_t       id        = 99;
    const uint8_t  short3[3] = {'O', 'g', 'g'};
    const uint8_t  riff[8]   = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
    EXPECT_FALSE(device.OpenStream(id, short3, 3));
    EXPECT_FALSE(device.OpenStream(id, riff, 8));
    EXPECT_FALSE(OpenALBackend::IsStreamSlotOpen(0));

    // 16 slots; ids are slot + 1.
    const std::vector<uint8_t> stereo = WriteOggVorbisTone(2.0, 2, 44100);
    uint32_t                   ids[16];
    for (uint32_t i = 0; i < 16; ++i)
    {
        ASSERT_TRUE(device.OpenStream(ids[i], stereo.data(), uint32_t(stereo.size())));
        EXPECT_EQ(ids[i], i + 1);
    }
    EXPECT_FALSE(device.OpenStream(id, stereo.data(), uint32_t(stereo.size())));
    EXPECT_NEAR(device.GetStreamDuration(3), 2.0f, 0.01f);
    EXPECT_EQ(device.GetStreamDuration(17), 0.0f);
    for (uint32_t i = 1; i < 16; ++i) device.CloseStream(ids[i]);
    EXPECT_FALSE(OpenALBackend::IsStreamSlotOpen(1));
    EXPECT_EQ(device.GetStreamPlaybackTime(2), 0.0f);

    // PlayStream answers id - 1 and queues 64 blocks (the music loops to fill them). From the
    // middle, the progress counts from the block at half the PCM.
    StreamMusic music(ids[0]);
    device.SetMusicGain(0.5f);
    EXPECT_EQ(device.PlayStream(&music, 0.8f, 0, 0, 0.5f), 0);
    EXPECT_EQ(SourceInt(0, AL_BUFFERS_QUEUED), 64);
    EXPECT_FLOAT_EQ(SourceFloat(0, AL_GAIN), 0.4f);
    std::vector<uint8_t> pcm;
    ASSERT_TRUE(DecodeOggVorbisWithLibrary(stereo, pcm));
    // OpenAL Soft reports the size of the queue's current buffer, 0 before the first mix.
    ALint size = 0;
    alGetBufferi(ALuint(SourceInt(0, AL_BUFFER)), AL_SIZE, &size);
    const double total = double(pcm.size());
    EXPECT_NEAR(device.GetSoundPlaybackProgress(0), float((total / 2 + size) / total), 1e-4);

    // Rendering five blocks (4096 stereo frames each): Update unqueues them and refills two.
    loopback.Render(5 * 4096 + 16);
    const float here[3] = {0, 0, 0}, forward[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    device.Update(here, forward, up);
    EXPECT_EQ(SourceInt(0, AL_BUFFERS_QUEUED), 61);
    device.Update(here, forward, up);
    EXPECT_EQ(SourceInt(0, AL_BUFFERS_QUEUED), 63);
    EXPECT_GT(device.GetStreamPlaybackTime(1), 0.0f);

    // StopSound on the music's source rewinds it and unbinds the slot.
    device.StopSound(0);
    EXPECT_EQ(OpenALBackend::GetStreamSlotSource(0), -1);
    EXPECT_EQ(SourceInt(0, AL_BUFFERS_QUEUED), 0);
    device.CloseStream(ids[0]);
    EXPECT_FALSE(OpenALBackend::IsStreamSlotOpen(0));
}

TEST(OpenALBackend, DamagedOggMusicEndsWhereTheLibraryFails)
{
    LoopbackAudio loopback;
    ASSERT_TRUE(loopback.IsOpen());
    StartedDevice d;
    SNDDevice&    device = d.device;
    const std::vector<uint8_t> good   = WriteOggVorbisTone(0.5, 1, 22050);
    const std::vector<uint8_t> broken = WithBrokenFirstCodebook(good);
    ASSERT_FALSE(broken.empty());
    const char* line = "Ogg Vorbis stream damaged (error -137) : decoding stopped.";
    auto lines = [&](const LogCapture& log) {
        uint32_t n = 0;
        for (const LogCapture::Entry& e : log.Entries()) n += e.text == line;
        return n;
    };
    {
        // Its first read fails: refused at open, before any start position is sought.
        LogCapture log;
        uint32_t   id = 0;
        EXPECT_FALSE(device.OpenStream(id, broken.data(), uint32_t(broken.size())));
        EXPECT_EQ(lines(log), 1u);
    }
    // A later part broken: from the start or the middle, the music plays up to it and stops.
    const std::vector<uint8_t> chain = ChainOggVorbis({good, good, broken});
    for (float progress : {0.0f, 0.5f})
    {
        SCOPED_TRACE(progress);
        LogCapture log;
        uint32_t   id = 0;
        ASSERT_TRUE(device.OpenStream(id, chain.data(), uint32_t(chain.size())));
        StreamMusic music(id);
        const int32_t source = device.PlayStream(&music, 1.0f, 0, 0, progress);
        ASSERT_EQ(source, int32_t(id - 1));
        const ALint queued = SourceInt(source, AL_BUFFERS_QUEUED);
        EXPECT_GT(queued, 0);
        EXPECT_LT(queued, 4);
        const float here[3] = {0, 0, 0}, forward[3] = {0, 0, -1}, up[3] = {0, 1, 0};
        for (int frame = 0; frame < 4; ++frame)
        {
            loopback.Render(4096);
            device.Update(here, forward, up);
        }
        EXPECT_EQ(lines(log), 1u);
        device.CloseStream(id);
    }
}

TEST(OpenALBackend, SoundsOfEveryChannelCountPlayOrAreRefusedWithALine)
{
    StartedDevice d;
    SNDDevice&    device = d.device;
    // The multichannel layouts this device has: 6 and 7 channels, not 3 or 5.
    ASSERT_TRUE(alIsExtensionPresent("AL_EXT_MCFORMATS"));
    for (uint32_t channels : {3u, 5u, 6u, 7u})
    {
        SCOPED_TRACE(channels);
        const bool                 playable = channels >= 6;
        LogCapture                 log;
        const std::vector<int16_t> pcm(size_t(channels) * 2205, 1000);
        uint32_t                   buffer = 0;
        EXPECT_EQ(device.CreateBuffer(buffer, pcm.data(), uint32_t(pcm.size() * 2), true, channels, 22050), playable);
        const std::vector<uint8_t> image = WriteOggVorbisTone(0.3, int(channels), 22050);
        uint32_t                   id    = 0;
        EXPECT_EQ(device.OpenStream(id, image.data(), uint32_t(image.size())), playable);
        uint32_t refused = 0;
        for (const LogCapture::Entry& e : log.Entries())
            refused += e.text == "A sound of " + std::to_string(channels) + " channels cannot be played.";
        if (!playable)
        {
            EXPECT_EQ(refused, 2u);
            continue;
        }
        EXPECT_TRUE(log.Entries().empty());
        EXPECT_NEAR(device.GetBufferDuration(buffer), 0.1f, 1e-4);
        StreamMusic music(id);
        const int32_t source = device.PlayStream(&music, 1.0f, 0, 0, 0.0f);
        ASSERT_EQ(source, int32_t(id - 1));
        EXPECT_GT(SourceInt(source, AL_BUFFERS_QUEUED), 0);
        device.CloseStream(id);
        device.DeleteBuffer(buffer);
    }
}

TEST(OpenALBackend, MusicGoesOnFromItsStartAfterItsShortLastBlock)
{
    LoopbackAudio loopback;
    ASSERT_TRUE(loopback.IsOpen());
    StartedDevice d;
    SNDDevice&    device = d.device;
    device.SetMasterVolume(1.0f);
    // One second of mono at 44100 Hz: 88200 bytes, five blocks and a short one.
    const std::vector<uint8_t> image = WriteOggVorbisTone(1.0, 1, 44100);
    std::vector<uint8_t>       bytes;
    ASSERT_TRUE(DecodeOggVorbisWithLibrary(image, bytes));
    ASSERT_NE(bytes.size() % 16384, 0u);
    const std::vector<int16_t> pcm = PCM16(bytes);

    uint32_t id = 0;
    ASSERT_TRUE(device.OpenStream(id, image.data(), uint32_t(image.size())));
    StreamMusic music(id);
    ASSERT_EQ(device.PlayStream(&music, 1.0f, 0, 0, 0.0f), int32_t(id - 1));
    const std::vector<int16_t> rendered = loopback.RenderLeft(uint32_t(pcm.size()) + 8000);
    const size_t               window   = 4000;
    EXPECT_GT(DelayedCorrelation(rendered, 1000, pcm, 1000, window), 0.99);
    // Past the end it follows the decode from 0 again.
    EXPECT_GT(DelayedCorrelation(rendered, pcm.size() + 1000, pcm, 1000, window), 0.99);
    device.CloseStream(id);
}

TEST(OpenALBackend, BufferStreamsTakeWholeBlocks)
{
    LoopbackAudio loopback;
    ASSERT_TRUE(loopback.IsOpen());
    StartedDevice d;
    SNDDevice&    device = d.device;
    device.SetMasterVolume(1.0f);
    PCMHandOverBlock block;
    block.SetRate(11025);
    block.SetChannels(1);
    EXPECT_FALSE(device.OpenBufferStream(nullptr));
    ASSERT_TRUE(device.OpenBufferStream(&block));
    EXPECT_TRUE(OpenALBackend::IsStreamSlotOpen(0));
    EXPECT_EQ(OpenALBackend::GetStreamSlotSource(0), 0);
    EXPECT_NE(SourceInt(0, AL_SOURCE_STATE), AL_PLAYING);

    const float here[3] = {0, 0, 0}, forward[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    device.Update(here, forward, up); // nothing to take
    EXPECT_EQ(SourceInt(0, AL_BUFFERS_QUEUED), 0);

    const std::vector<int16_t> tone = Sine(11025, 441.0, 11025, 8000);
    block.GetBuffer().Append(uint32_t(tone.size() * 2), tone.data());
    device.Update(here, forward, up);
    EXPECT_EQ(block.GetBuffer().GetSize(), 0u);
    EXPECT_EQ(SourceInt(0, AL_BUFFERS_QUEUED), 1);
    EXPECT_EQ(SourceInt(0, AL_SOURCE_STATE), AL_PLAYING);
    const std::vector<int16_t> out = loopback.RenderLeft(8820);
    // The 441 Hz tone, resampled to 44100 Hz: 100 samples per period.
    const std::vector<int16_t> reference = Sine(8820, 441.0, 44100, 8000);
    EXPECT_GT(DelayedCorrelation(out, 200, reference, 200, 4000), 0.98);

    // The block ran dry and the source stopped; the next Update that queues plays it again.
    loopback.Render(44100);
    device.Update(here, forward, up);
    EXPECT_NE(SourceInt(0, AL_SOURCE_STATE), AL_PLAYING);
    block.GetBuffer().Append(2000, tone.data());
    device.Update(here, forward, up);
    EXPECT_EQ(SourceInt(0, AL_SOURCE_STATE), AL_PLAYING);

    // Three channels are refused at refill.
    block.SetChannels(3);
    block.GetBuffer().Append(600, tone.data());
    device.Update(here, forward, up);
    EXPECT_EQ(block.GetBuffer().GetSize(), 600u);

    device.CloseBufferStream(&block);
    EXPECT_FALSE(OpenALBackend::IsStreamSlotOpen(0));
}

TEST(OpenALBackend, SuspensionStopsTheFrameWork)
{
    StartedDevice d;
    SNDDevice&    device = d.device;
    LogCapture    capture;
    const uint32_t buffer = MonoBuffer(device, Sine(4410, 441.0, 44100, 8000), 44100);
    device.Suspend(true);
    device.Suspend(true);
    EXPECT_TRUE(device.IsSuspended());
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
    const float position[3] = {5, 5, 5}, forward[3] = {0, 0, 1}, up[3] = {0, 1, 0};
    device.Update(position, forward, up);
    EXPECT_EQ(device.GetListenerPosition()[0], 0.0f);
    EXPECT_EQ(Play(device, buffer), -1);
    device.Suspend(false);
    EXPECT_NE(alcGetCurrentContext(), nullptr);
    EXPECT_GE(Play(device, buffer), 16);
    ASSERT_EQ(capture.Entries().size(), 2u);
    EXPECT_EQ(capture.Entries()[0].text, "Audio device suspended");
    EXPECT_EQ(capture.Entries()[1].text, "Audio device resumed");
    EXPECT_EQ(capture.Entries()[1].channel, 7u);
}

TEST(DecodeVAG, CraftedBlocks)
{
    // A header of 64 bytes, then the given 16-byte blocks.
    auto image = [](std::vector<std::vector<uint8_t>> blocks) {
        std::vector<uint8_t> out(64, 0);
        std::memcpy(out.data(), "VAGp", 4);
        for (auto& b : blocks)
        {
            b.resize(16, 0);
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    };
    auto decode = [](const std::vector<uint8_t>& data, uint64_t capacity) {
        std::vector<uint8_t> out(capacity + 8, 0xEE);
        uint64_t             written = 99;
        EXPECT_TRUE(DecodeVAG(data.data(), data.size(), capacity, out.data(), written));
        EXPECT_EQ(out[capacity], 0xEE) << "written past the capacity";
        std::vector<int16_t> samples(written / 2);
        if (written) std::memcpy(samples.data(), out.data(), written);
        return samples;
    };

    // Shorter than 80 bytes, or an end block first: nothing.
    std::vector<uint8_t> shortImage = image({{0x0C, 0, 0x08}});
    shortImage.pop_back();
    EXPECT_TRUE(decode(shortImage, 1000).empty());
    EXPECT_TRUE(decode(image({{0x0C, 7, 0x08}}), 1000).empty());
    EXPECT_TRUE(decode(image({{0x0C, 0, 0x08}}), 0).empty());

    // Shift 12, nibble 8: d = -8, written as (d + 0.5) truncated: -7. Shift 0: d = -32768.
    EXPECT_EQ(decode(image({{0x0C, 0, 0x08}}), 1000)[0], -7);
    EXPECT_EQ(decode(image({{0x00, 0, 0x08}}), 1000)[0], -32767);
    // The low nibble first: 0x71 gives 1, then 7.
    const std::vector<int16_t> order = decode(image({{0x0C, 0, 0x71}}), 1000);
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[1], 7);
    // Filter 1, shift 0, nibbles -5, 4, 1, 5, 3: the fifth value is 32767.6875, written 0x8000.
    EXPECT_EQ(uint16_t(decode(image({{0x10, 0, 0x4B, 0x51, 0x03}}), 1000)[4]), 0x8000);

    // Filter 1 carries the last values of the block before: a silent block after a value of 7.
    std::vector<uint8_t> carry(16, 0);
    carry[0]  = 0x0C;
    carry[15] = 0x70; // the last sample: 7
    const std::vector<int16_t> carried = decode(image({carry, {0x1C, 0}}), 1000);
    ASSERT_EQ(carried.size(), 56u);
    EXPECT_EQ(carried[27], 7);
    EXPECT_EQ(carried[28], int16_t(7.0 * 60.0 / 64.0 + 0.5));
    EXPECT_EQ(carried[29], int16_t(7.0 * 60.0 / 64.0 * 60.0 / 64.0 + 0.5));

    // An end block stops the decoding; so does a predictor index with no filter (5, or -8).
    EXPECT_EQ(decode(image({{0x0C, 0, 0x11}, {0x0C, 7}, {0x0C, 0, 0x11}}), 1000).size(), 28u);
    EXPECT_EQ(decode(image({{0x0C, 0, 0x11}, {0x5C, 0, 0x11}, {0x0C, 0, 0x11}}), 1000).size(), 28u);
    EXPECT_EQ(decode(image({{0x0C, 0, 0x11}, {0x8C, 0, 0x11}}), 1000).size(), 28u);
    // A block that does not fit in what is left is not written.
    EXPECT_EQ(decode(image({{0x0C}, {0x0C}}), 60).size(), 28u);
    EXPECT_EQ(VAGOutputCapacity(64 + 32 + 5), 112u);
    EXPECT_EQ(VAGOutputCapacity(uint64_t(1) << 33), ((uint64_t(1) << 33) - 64) / 16 * 56);
}

namespace
{
// IMA ADPCM bytes of a 441 Hz tone at 11025 Hz, coded by an encoding stream.
std::vector<uint8_t> CodedVoice(uint32_t samples, double amplitude)
{
    SNDStream encoder;
    encoder.SetChannels(1);
    encoder.SetRate(11025);
    encoder.SetQuality(0.1f);
    encoder.OpenEncoder();
    const std::vector<int16_t> tone = Sine(samples + 1, 441.0, 11025, amplitude);
    encoder.GetInput().Append(uint32_t(tone.size() * 2), tone.data());
    std::vector<uint8_t> coded;
    for (uint32_t pass = 0; pass < 64; ++pass)
    {
        encoder.Encode();
        Buffer& out = encoder.GetOutput()->GetBuffer();
        coded.insert(coded.end(), out.GetData(), out.GetData() + out.GetSize());
        out.SetSize(0);
    }
    return coded;
}
}

TEST(OpenALBackend, VoiceStreamsAreHeardThroughTheConverter)
{
    LoopbackAudio loopback;
    ASSERT_TRUE(loopback.IsOpen());
    StartedDevice d;
    SNDDevice&    device = d.device;
    device.SetMasterVolume(1.0f);

    SNDStream mixed, stereo;
    mixed.SetRoles(SNDStream::kRoleDecode | SNDStream::kRoleMixed);
    mixed.SetChannels(1);
    mixed.SetRate(11025);
    stereo.SetRoles(SNDStream::kRoleDecode | SNDStream::kRoleMixed);
    stereo.SetChannels(2);
    stereo.SetRate(11025);
    // The stereo stream carries silence, so that what is heard is the mixed stream's tone.
    const std::vector<uint8_t> coded = CodedVoice(16384, 8000), silence = CodedVoice(16384, 0);
    mixed.GetInput().Append(uint32_t(coded.size()), coded.data());
    stereo.GetInput().Append(uint32_t(silence.size()), silence.data());
    EXPECT_EQ(device.RegisterStream(&mixed), 1);
    EXPECT_EQ(device.RegisterStream(&stereo), 1);
    // The stereo stream plays on a slot of its own; the mix has another (the converter's thread
    // opens it when it starts, so which comes first varies).
    EXPECT_TRUE(stereo.OwnsSlot());
    EXPECT_EQ(stereo.GetRoles(), uint32_t(SNDStream::kRoleDecode));

    const float          here[3] = {0, 0, 0}, forward[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    std::vector<int16_t> heard;
    bool                 queued[2] = {false, false};
    // Rendered in steps of 5 ms of output, paced by the wall clock; on a loaded machine the
    // converter may fall behind, so it goes on (up to 4 s) until both slots have played.
    for (int step = 0; step < 800 && !(step >= 160 && queued[0] && queued[1] && PeakOf(heard) > 1000); ++step)
    {
        usleep(5000);
        device.Update(here, forward, up);
        for (uint32_t slot = 0; slot < 2; ++slot)
            if (OpenALBackend::IsStreamSlotOpen(slot)) queued[slot] |= SourceInt(int32_t(slot), AL_BUFFERS_QUEUED) > 0;
        const std::vector<int16_t> part = loopback.RenderLeft(220);
        heard.insert(heard.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(OpenALBackend::IsStreamSlotOpen(0));
    EXPECT_TRUE(OpenALBackend::IsStreamSlotOpen(1));
    EXPECT_TRUE(queued[0]);
    EXPECT_TRUE(queued[1]);

    // Somewhere in what was rendered the 441 Hz tone is heard.
    const std::vector<int16_t> reference = Sine(2000, 441.0, 44100, 8000);
    double                     best      = 0;
    for (size_t from = 0; from + 1200 < heard.size(); from += 500) best = std::max(best, DelayedCorrelation(heard, from, reference, 0, 1000));
    EXPECT_GT(best, 0.9);
    EXPECT_GT(PeakOf(heard), 1000);

    // Unregistering closes the stream's own slot.
    device.UnregisterStream(&stereo);
    EXPECT_FALSE(stereo.OwnsSlot());
    EXPECT_NE(OpenALBackend::IsStreamSlotOpen(0), OpenALBackend::IsStreamSlotOpen(1));
    device.UnregisterStream(&mixed);
    device.GetConverter().Stop();
}

namespace
{
// The names of the buffers and the source indices of the open stream slots.
void OpenSlots(std::vector<ALuint>& buffers, std::vector<int32_t>& sources)
{
    for (uint32_t slot = 0; slot < OpenALBackend::kStreamSlots; ++slot)
    {
        if (!OpenALBackend::IsStreamSlotOpen(slot)) continue;
        for (uint32_t b = 0; b < OpenALBackend::kStreamBuffers; ++b) buffers.push_back(OpenALBackend::GetStreamSlotBuffer(slot, b));
        sources.push_back(OpenALBackend::GetStreamSlotSource(slot));
    }
}

uint32_t OpenSlotCount()
{
    uint32_t n = 0;
    for (uint32_t slot = 0; slot < OpenALBackend::kStreamSlots; ++slot) n += OpenALBackend::IsStreamSlotOpen(slot) ? 1 : 0;
    return n;
}

bool WaitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 3000 && !done(); ++i) usleep(1000);
    return done();
}
}

// The game pauses and resumes while voice streams come and go: the converter's thread reads
// the suspension under the device mutex as it opens its slot, and the slots closed during the
// pause are freed in the output's context, so that after the resume nothing of them plays or
// stays allocated.
TEST(OpenALBackend, VoiceStreamsComingAndGoingAcrossAPauseLeaveNothingBehind)
{
    LoopbackAudio loopback;
    ASSERT_TRUE(loopback.IsOpen());
    StartedDevice d;
    SNDDevice&    device = d.device;
    const float   here[3] = {0, 0, 0}, forward[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    const std::vector<uint8_t> coded = CodedVoice(16384, 8000);

    // A stream registered while paused starts the converter, whose thread asks for the mix's
    // slot during the pause (refused) and gets it after the resume.
    SNDStream mixed;
    mixed.SetRoles(SNDStream::kRoleDecode | SNDStream::kRoleMixed);
    mixed.SetChannels(1);
    mixed.SetRate(11025);
    mixed.GetInput().Append(uint32_t(coded.size()), coded.data());
    device.Suspend(true);
    EXPECT_EQ(device.RegisterStream(&mixed), 1);
    EXPECT_TRUE(WaitFor([&] { return device.GetConverter().IsRunning(); }));
    usleep(20000);
    EXPECT_EQ(OpenSlotCount(), 0u);
    device.Suspend(false);
    // Slot 0 and its source 0 are the mix's once it plays (asked under the device mutex: the
    // converter's thread opens the slot).
    EXPECT_TRUE(WaitFor([&] {
        device.Update(here, forward, up);
        return device.IsSoundPlaying(0);
    }));
    EXPECT_EQ(OpenSlotCount(), 1u);

    // A stereo stream plays on a slot of its own; both slots play what they were given.
    SNDStream stereo;
    stereo.SetRoles(SNDStream::kRoleDecode | SNDStream::kRoleMixed);
    stereo.SetChannels(2);
    stereo.SetRate(11025);
    stereo.GetInput().Append(uint32_t(coded.size()), coded.data());
    EXPECT_EQ(device.RegisterStream(&stereo), 1);
    ASSERT_TRUE(stereo.OwnsSlot());
    std::vector<ALuint>  buffers;
    std::vector<int32_t> sources;
    OpenSlots(buffers, sources);
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_TRUE(WaitFor([&] {
        device.Update(here, forward, up);
        return std::all_of(sources.begin(), sources.end(), [](int32_t s) { return SourceInt(s, AL_SOURCE_STATE) == AL_PLAYING; });
    }));

    // Paused: the frame thread closes the stereo stream's slot, the converter's thread the mix's
    // as it ends with its last stream.
    device.Suspend(true);
    device.UnregisterStream(&stereo);
    device.UnregisterStream(&mixed);
    EXPECT_TRUE(WaitFor([&] { return !device.GetConverter().IsRunning(); }));
    device.Suspend(false);
    EXPECT_EQ(OpenSlotCount(), 0u);
    for (ALuint b : buffers) EXPECT_FALSE(alIsBuffer(b)) << "buffer " << b;
    for (int32_t s : sources) EXPECT_NE(SourceInt(s, AL_SOURCE_STATE), AL_PLAYING) << "source " << s;
}

// The converter's thread plays on a slot of the device: a shutdown while it runs stops it
// before the output goes, so that it never reads a slot being freed.
TEST(OpenALBackend, AShutdownWhileTheConverterRunsStopsItFirst)
{
    SNDDevice device;
    device.Init();
    ASSERT_TRUE(device.IsInitialized());
    const std::vector<uint8_t> coded = CodedVoice(16384, 8000);
    SNDStream mixed, stereo;
    for (SNDStream* s : {&mixed, &stereo})
    {
        s->SetRoles(SNDStream::kRoleDecode | SNDStream::kRoleMixed);
        s->SetChannels(s == &mixed ? 1 : 2);
        s->SetRate(11025);
        s->GetInput().Append(uint32_t(coded.size()), coded.data());
        EXPECT_EQ(device.RegisterStream(s), 1);
    }
    const float here[3] = {0, 0, 0}, forward[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    EXPECT_TRUE(WaitFor([&] {
        device.Update(here, forward, up);
        return device.IsSoundPlaying(0) && device.IsSoundPlaying(1);
    }));
    EXPECT_TRUE(device.GetConverter().IsRunning());
    EXPECT_TRUE(device.Shutdown());
    EXPECT_FALSE(device.GetConverter().IsRunning());
    EXPECT_EQ(OpenSlotCount(), 0u);
    // The streams go after the output: they have no slot to close any more.
    device.UnregisterStream(&stereo);
    device.UnregisterStream(&mixed);
    EXPECT_FALSE(stereo.OwnsSlot());
}
