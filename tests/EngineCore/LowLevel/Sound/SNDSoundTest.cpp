/*
 * Tests sound and music resources from file bytes to OpenAL buffer or stream. Each test writes an
 * image into the resource directory, loads it through the factory or by a direct Load, then checks
 * the device's state, the memory in use and the captured log. WAV and VAG sounds are ready when
 * the load returns, while Ogg sounds stay pending on a decoder thread until a pass over the
 * deferred loads completes them. A gate on thread start holds that decoder so that the pending
 * state can be examined without a race. The device must be started before a load can succeed, and
 * each test releases the resources it obtained.
 */
#include <gtest/gtest.h>
#include <AL/al.h>
#include <ogg/ogg.h>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Sound/OGGDecompressorThread.h"
#include "EngineCore/LowLevel/Sound/OpenALBackend.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include "support/LogCapture.h"
#include "support/OggVorbisWriter.h"
#include "support/SoundKernelFixture.h"
#include "support/WavWriter.h"

namespace
{
// The string manager makes the pool of each block size on its first use and keeps it; the
// tests that count the bytes a load keeps use every size once first, so that a load path
// longer than any string before it is not counted as kept by the load.
void UseEveryStringBlockSize()
{
    // Doubling from 1 to 8192 gives 14 lengths. Each string dies at the end of its turn, but the
    // pool made for it stays, which is the growth to have behind us before bytes are counted.
    for (size_t length = 1; length <= 8192; length *= 2)
    {
        String text;
        text.AppendCString(std::string(length, 'x').c_str());
    }
}

// A mono 440 Hz tone with peaks of 8000, well inside 16 bits. The product starts with a double, so
// i / rate is never an integer division.
std::vector<int16_t> Sine(uint32_t count, uint32_t rate)
{
    std::vector<int16_t> out(count);
    for (uint32_t i = 0; i < count; ++i) out[i] = int16_t(std::lround(8000.0 * std::sin(2.0 * M_PI * 440.0 * i / rate)));
    return out;
}

// A VAG image of two blocks of 28 samples.
std::vector<uint8_t> VagImage()
{
    // 64 bytes of header, then two blocks of 16 bytes starting at 64 and 80. Apart from the four
    // magic letters the header stays zero.
    std::vector<uint8_t> image(64 + 32, 0);
    std::memcpy(image.data(), "VAGp", 4);
    image[64] = 0x0C;
    image[66] = 0x17;
    image[80] = 0x1C;
    return image;
}

// Encoded on the first call and shared by the tests after it; the returned reference stays valid
// until the program ends.
const std::vector<uint8_t>& StereoTone()
{
    static const std::vector<uint8_t> image = WriteOggVorbisTone(1.0, 2, 22050);
    return image;
}

// Long enough for several audio pages, so that the last page's granule position is the end.
const std::vector<uint8_t>& PagedTone()
{
    static const std::vector<uint8_t> image = WriteOggVorbisTone(2.0, 2, 44100);
    return image;
}

ALint BufferInt(uint32_t buffer, ALenum what)
{
    // Starts at 0 so that a query OpenAL rejects, which writes nothing, gives 0 and not a stray
    // value.
    ALint v = 0;
    alGetBufferi(buffer, what, &v);
    return v;
}

// Holds every Ogg decoder thread at its start until opened, so that a test sees a decoding in
// progress for as long as it wants.
struct DecoderGate
{
    // Static because the probe is a plain function without an object to reach. Two gates alive at
    // once would therefore share these flags, so a test keeps one at a time.
    static std::atomic<bool> open, held;
    DecoderGate()
    {
        // Both flags are reset before the probe is installed. Otherwise a decoder could pass
        // through a gate left open, or a test could take an earlier gate's held for its own.
        open = false;
        held = false;
        Thread::SetPriorityProbe(&Hold);
    }
    ~DecoderGate()
    {
        // Opened first: a thread already inside Hold loops until open is true, and removing the
        // probe would not get it out. This also frees the decoder when a failed ASSERT leaves the
        // test early.
        open = true;
        Thread::SetPriorityProbe(nullptr);
    }
    static void Hold(const Thread* thread, int, int)
    {
        // Threads with other names pass straight through, so only Ogg decoding is stopped.
        if (std::strcmp(thread->GetName(), OGGDecompressorThread::kThreadName) != 0) return;
        held = true;
        while (!open) usleep(1000);
    }
    bool WaitUntilHeld() const
    {
        // Gives up after 5000 sleeps of a millisecond, about 5 seconds, so a decoder that never
        // starts fails the test instead of hanging it.
        for (int i = 0; i < 5000 && !held; ++i) usleep(1000);
        return held;
    }
    // Opens the gate from another thread after a while; tells whether it was opened.
    std::thread OpenLater(std::atomic<bool>& opened) const
    {
        // opened is set before open, so a caller that really waited for the decoder must find it
        // true. One that returned without waiting does so within the 50 ms and finds it false. The
        // thread holds a reference to opened and has to be joined before that variable goes.
        return std::thread([&opened] {
            usleep(50000);
            opened = true;
            open   = true;
        });
    }
};
std::atomic<bool> DecoderGate::open{true}, DecoderGate::held{false};

class SoundResources : public SoundKernelFixture
{
protected:
    // Gives null when the load is refused at once; otherwise the caller holds a reference and must
    // release it.
    SNDSound* GetSound(const char* name) { return static_cast<SNDSound*>(factory->GetResource(kResourceTypeSound, String(name))); }
    SNDMusic* GetMusic(const char* name) { return static_cast<SNDMusic*>(factory->GetResource(kResourceTypeMusic, String(name))); }
    // The kernel's pass over the deferred loads, until none is left (bounded).
    void CompleteDeferredLoads()
    {
        // CompleteDeferredLoad returns how many loads are still pending. The pause lets the
        // decoder threads work, and after about 10 seconds the check below reports what is left.
        for (int i = 0; i < 10000 && factory->CompleteDeferredLoad() != 0; ++i) usleep(1000);
        EXPECT_EQ(factory->GetDeferredLoadCount(), 0u);
    }
    static uint32_t OpenStreamSlots()
    {
        uint32_t n = 0;
        // The slots belong to the backend, not to a resource, so the count also shows a stream
        // whose owner lost track of it. Each open slot adds true, that is 1.
        for (uint32_t slot = 0; slot < OpenALBackend::kStreamSlots; ++slot) n += OpenALBackend::IsStreamSlotOpen(slot);
        return n;
    }
};
}

TEST_F(SoundResources, FileImagesAreHandedToTheDeviceAndReadyAtOnce)
{
    ASSERT_TRUE(StartDevice());
    struct Case
    {
        const char*          name;
        std::vector<uint8_t> bytes;
        float                duration;
    };
    const Case cases[] = {
        {"wav", WriteWav(Sine(22050, 22050), 1, 22050, 16), 1.0f},
        // VAG is decoded at 44100 Hz.
        {"vag", VagImage(), 56.0f / 44100.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The extension is .snd whatever the format, so the loader has to tell WAV from VAG by the
        // bytes.
        WriteResource(std::string("Sounds/") + c.name + ".snd", c.bytes);
        SNDSound* sound = GetSound(c.name);
        ASSERT_NE(sound, nullptr);
        EXPECT_FALSE(sound->IsLoadPending());
        EXPECT_EQ(factory->GetDeferredLoadCount(), 0u);
        const uint32_t buffer = sound->GetBuffer();
        ASSERT_NE(buffer, 0u);
        EXPECT_FLOAT_EQ(sound->GetDuration(), device->GetBufferDuration(buffer));
        EXPECT_NEAR(sound->GetDuration(), c.duration, 1e-4);
        // The samples belong to the device's buffer and are not counted as the resource's memory.
        EXPECT_EQ(sound->GetMemorySize(), sizeof(Resource));
        // Nothing is written back.
        EXPECT_TRUE(sound->Save());
        EXPECT_EQ(dir.ReadFile(std::string("Resources/Sounds/") + c.name + ".snd"), std::string(c.bytes.begin(), c.bytes.end()));
        // The last release deletes the buffer.
        sound->Release();
        EXPECT_FALSE(alIsBuffer(buffer));
    }
}

TEST_F(SoundResources, OggSoundsDecodeInTheBackgroundUntilTheKernelCompletesThem)
{
    ASSERT_TRUE(StartDevice());
    const std::vector<uint8_t>& image = StereoTone();
    WriteResource("Sounds/tone.snd", image);
    uint32_t channels = 0, rate = 0;
    float    duration = 0;
    uint64_t pcmBytes = 0;
    ASSERT_TRUE(SNDDevice::GetOggInfo(image.data(), uint32_t(image.size()), channels, rate, duration, pcmBytes));

    // Must exist before GetSound: the load starts the decoder thread, which could finish before a
    // later gate was in place.
    DecoderGate gate;
    SNDSound*   sound = GetSound("tone");
    ASSERT_NE(sound, nullptr);
    EXPECT_TRUE(sound->IsLoadPending());
    EXPECT_EQ(sound->GetBuffer(), 0u);
    // The duration is already known while the sound is pending, before any sample is decoded.
    EXPECT_FLOAT_EQ(sound->GetDuration(), duration);
    EXPECT_EQ(factory->GetDeferredLoadCount(), 1u);
    ASSERT_TRUE(gate.WaitUntilHeld()) << "the decoder thread never reached its start";
    // With the decoder held this must return false and not wait; the pass on the next line
    // likewise leaves the one load on the list.
    EXPECT_FALSE(sound->FinishDeferredLoad());
    EXPECT_EQ(factory->CompleteDeferredLoad(), 1u);

    gate.open = true;
    CompleteDeferredLoads();
    EXPECT_FALSE(sound->IsLoadPending());
    const uint32_t buffer = sound->GetBuffer();
    ASSERT_NE(buffer, 0u);
    EXPECT_EQ(BufferInt(buffer, AL_CHANNELS), 2);
    EXPECT_EQ(BufferInt(buffer, AL_FREQUENCY), 22050);
    EXPECT_EQ(uint64_t(BufferInt(buffer, AL_SIZE)), pcmBytes);
    EXPECT_FLOAT_EQ(sound->GetDuration(), duration);
    // The deferred list let its reference go.
    EXPECT_EQ(sound->GetRefCount(), 1u);
    sound->Release();
}

TEST_F(SoundResources, OggSoundsWithoutUsablePCMCountFail)
{
    ASSERT_TRUE(StartDevice());
    UseEveryStringBlockSize();
    struct Case
    {
        const char* name;
        // Samples per channel, written as the last page's granule position. For example 1 << 29
        // samples at 4 bytes make 1 << 31 bytes, one more than the limit of 2 GiB - 1.
        int64_t     lastGranule;
        uint64_t    pcmBytes; // as announced
    };
    // Stereo 16-bit: 4 bytes a sample. A count above 2 GiB - 1 fails before anything is allocated
    // (the 4 and 12 GiB rows wrap to 0 and to a small count in 32 bits).
    const Case cases[] = {
        {"empty", 0, 0},
        {"twoGiB", int64_t(1) << 29, uint64_t(1) << 31},
        {"fourGiB", int64_t(1) << 30, uint64_t(4) << 30},
        {"twelveGiB", int64_t(3) << 30, uint64_t(12) << 30},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> image = WithLastGranule(PagedTone(), c.lastGranule);
        uint32_t channels = 0, rate = 0;
        float    duration = 0;
        uint64_t pcmBytes = 0;
        ASSERT_TRUE(SNDDevice::GetOggInfo(image.data(), uint32_t(image.size()), channels, rate, duration, pcmBytes));
        ASSERT_EQ(pcmBytes, c.pcmBytes);
        WriteResource(std::string("Sounds/") + c.name + ".snd", image);

        SNDSound* sound = nullptr;
        // Made directly and not through the factory, which returns null for a failed load and
        // would leave no object to examine.
        ASSERT_TRUE(SNDSound::Create(sound));
        sound->SetName(String(c.name));
        // Read after the name is set, so that the name's own memory is not taken for something the
        // load kept.
        const uint32_t usedBefore = Memory::GetUsedBytes();
        EXPECT_FALSE(sound->Load());
        EXPECT_EQ(Memory::GetUsedBytes(), usedBefore);
        EXPECT_FALSE(sound->IsLoadPending());
        EXPECT_EQ(sound->GetBuffer(), 0u);
        // The duration found is kept.
        EXPECT_FLOAT_EQ(sound->GetDuration(), duration);
        EXPECT_EQ(factory->GetDeferredLoadCount(), 0u);
        sound->Release();
    }
}

TEST_F(SoundResources, DamagedFilesAreRefusedWithTheirLine)
{
    ASSERT_TRUE(StartDevice());
    // 44 bytes of header and 400 of samples, so the cut at 42 bytes below ends inside the header.
    // The AU image is cut once inside its header and once 2 bytes short of the data its header
    // announces.
    const std::vector<uint8_t> wav = WriteWav(std::vector<int16_t>(200, 1000), 1, 22050, 16);
    const std::vector<uint8_t> au  = WriteAu(std::vector<int16_t>(200, 1000), 1, 22050);
    struct Case
    {
        const char*          name;
        std::vector<uint8_t> image;
        const char*          line;
    } cases[] = {
        // The library's first read fails: a second one would divide by zero inside it.
        {"brokenOgg", WithBrokenFirstCodebook(WriteOggVorbisTone(0.5, 1, 22050)), "Ogg Vorbis stream damaged (error -137) : decoding stopped."},
        {"riffOnly", {'R', 'I', 'F', 'F', 3, 0, 0, 0, 'W', 'A', 'V'}, "SND Driver Error : The sound data was corrupt or truncated."},
        {"cutWav", std::vector<uint8_t>(wav.begin(), wav.begin() + 42), "SND Driver Error : The sound data was corrupt or truncated."},
        {"cutAu", std::vector<uint8_t>(au.begin(), au.begin() + 20), "SND Driver Error : The sound data was corrupt or truncated."},
        {"auPastItsEnd", std::vector<uint8_t>(au.begin(), au.end() - 2), "SND Driver Error : The sound data was corrupt or truncated."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.image.size(), 0u);
        WriteResource(std::string("Sounds/") + c.name + ".snd", c.image);
        // Has to exist before the load, since a file refused at once logs its line inside
        // GetSound.
        LogCapture log;
        SNDSound*  sound = GetSound(c.name);
        CompleteDeferredLoads();
        // A file refused during the load gives null. An Ogg file whose damage shows only in
        // decoding may give a sound, which then ends up without a buffer.
        if (sound)
        {
            EXPECT_EQ(sound->GetBuffer(), 0u);
            sound->Release();
        }
        EXPECT_TRUE(log.Contains(c.line));
    }
}

TEST_F(SoundResources, BigFilesAreLoadedWithOneWarning)
{
    ASSERT_TRUE(StartDevice());
    const uint32_t kWavHeader = 44;
    for (const uint32_t fileSize : {102401u, 102400u})
    {
        SCOPED_TRACE(fileSize);
        // 8-bit mono takes one byte a sample, so the file size less the header is the sample
        // count: 102401 - 44 = 102357.
        const std::vector<uint8_t> wav = WriteWav(Sine(fileSize - kWavHeader, 11025), 1, 11025, 8);
        ASSERT_EQ(wav.size(), fileSize);
        const std::string name = "big" + std::to_string(fileSize);
        WriteResource("Sounds/" + name + ".snd", wav);
        LogCapture capture;
        SNDSound*  sound = GetSound(name.c_str());
        ASSERT_NE(sound, nullptr);
        EXPECT_NE(sound->GetBuffer(), 0u);
        uint32_t warnings = 0;
        for (const LogCapture::Entry& e : capture.Entries())
            if (e.text.find("Loading a big sound file") != std::string::npos)
            {
                ++warnings;
                EXPECT_EQ(e.channel, 3u);
                // The byte count is written out because only the larger file may warn; a warning
                // for the file of 102400 bytes would fail here too.
                EXPECT_EQ(e.text, "Loading a big sound file : '" + name + "' (102401 bytes)");
            }
        // The limit itself is not big: the comparison is strict.
        EXPECT_EQ(warnings, fileSize > SNDSound::kBigFileBytes ? 1u : 0u);
        sound->Release();
    }
}

TEST_F(SoundResources, PlayingAndReloadingWaitForTheDecoding)
{
    ASSERT_TRUE(StartDevice());
    WriteResource("Sounds/tone.snd", StereoTone());
    {
        // Each half has its own scope, so the first gate is gone before the second resets the
        // shared flags.
        DecoderGate gate;
        SNDSound*   sound = GetSound("tone");
        ASSERT_NE(sound, nullptr);
        ASSERT_TRUE(gate.WaitUntilHeld());
        std::atomic<bool> opened{false};
        std::thread       opener = gate.OpenLater(opened);
        // Has to block until the opener lets the decoder go, then finish the load itself, with no
        // pass of the kernel in between.
        const int32_t     voice  = device->PlaySound(sound, 1.0f, false, 0, 0.0f, 1, nullptr, 0.0f, 1.0f);
        EXPECT_TRUE(opened);
        // Joined only after opened was checked: the join waits for the opener, so a check behind
        // it would pass even if PlaySound had not waited.
        opener.join();
        EXPECT_GE(voice, 0);
        EXPECT_FALSE(sound->IsLoadPending());
        EXPECT_NE(sound->GetBuffer(), 0u);
        EXPECT_TRUE(device->IsSoundPlaying(voice));
        // The kernel's pass finds it complete.
        CompleteDeferredLoads();
        sound->Release();
    }
    {
        DecoderGate gate;
        SNDSound*   sound = GetSound("tone");
        ASSERT_NE(sound, nullptr);
        ASSERT_TRUE(gate.WaitUntilHeld());
        std::atomic<bool> opened{false};
        std::thread       opener = gate.OpenLater(opened);
        // Waits for the held decoding to end, then starts another. The gate is open by now, so the
        // second decoder runs freely.
        EXPECT_TRUE(sound->Reload());
        EXPECT_TRUE(opened);
        opener.join();
        // The buffer made from the first decoding went; the second decoding is under way.
        EXPECT_EQ(sound->GetBuffer(), 0u);
        CompleteDeferredLoads();
        const uint32_t first = sound->GetBuffer();
        ASSERT_NE(first, 0u);
        // A ready sound's reload deletes its buffer before it loads again.
        EXPECT_TRUE(sound->Reload());
        CompleteDeferredLoads();
        ASSERT_NE(sound->GetBuffer(), 0u);
        // OpenAL may hand out the same name again. If it did, first names the new, living buffer
        // and says nothing about the old one.
        if (sound->GetBuffer() != first) { EXPECT_FALSE(alIsBuffer(first)); }
        sound->Release();
    }
}

TEST_F(SoundResources, ADecoderThatCannotStartDecodesOnTheCallingThread)
{
    ASSERT_TRUE(StartDevice());
    WriteResource("Sounds/tone.snd", StereoTone());
    // Makes the next thread start fail. GetSound then returns a finished sound, with nothing put
    // on the deferred list.
    Thread::FailNextStart();
    SNDSound* sound = GetSound("tone");
    ASSERT_NE(sound, nullptr);
    EXPECT_FALSE(sound->IsLoadPending());
    EXPECT_NE(sound->GetBuffer(), 0u);
    EXPECT_EQ(factory->GetDeferredLoadCount(), 0u);
    sound->Release();
}

TEST_F(SoundResources, AllocationFailuresFreeWhatTheLoadTook)
{
    ASSERT_TRUE(StartDevice());
    UseEveryStringBlockSize();
    WriteResource("Sounds/tone.snd", StereoTone());
    SNDSound* sound = nullptr;
    ASSERT_TRUE(SNDSound::Create(sound));
    sound->SetName(String("tone"));
    // Each allocation of the load fails in turn (the decoding kept on this thread so that the
    // failures land in order); what a failed load took is back (the sanitizer sees leaks).
    uint32_t failures = 0;
    bool     loaded   = false;
    // skip is the number of allocations let through before one fails: 0 fails the first, 1 the
    // second, and so on. Once skip passes the last allocation nothing fails, the load succeeds and
    // the loop ends; 200 only bounds it.
    for (uint32_t skip = 0; skip < 200 && !loaded; ++skip)
    {
        // Armed again in every turn because it covers a single start.
        Thread::FailNextStart();
        const uint32_t usedBefore = Memory::GetUsedBytes();
        Memory::FailNextAllocations(1, skip);
        const bool ok = sound->Load();
        // Disarmed before the checks, so that a failure the load never reached cannot strike a
        // later allocation.
        Memory::FailNextAllocations(0);
        EXPECT_FALSE(sound->IsLoadPending());
        if (!ok)
        {
            ++failures;
            EXPECT_EQ(sound->GetBuffer(), 0u) << skip;
            EXPECT_EQ(Memory::GetUsedBytes(), usedBefore) << skip;
        }
        // A decoding that could not allocate its read block, or grow its output, made no
        // sound: no buffer, and nothing of it kept.
        loaded = ok && sound->GetBuffer() != 0;
        if (!loaded) { EXPECT_EQ(Memory::GetUsedBytes(), usedBefore) << skip; }
    }
    EXPECT_TRUE(loaded);
    // The file, the decoder and its image copy at least (the output grows while decoding).
    EXPECT_GE(failures, 3u);
    EXPECT_EQ(factory->GetDeferredLoadCount(), 0u);
    sound->Release();
}

TEST_F(SoundResources, NothingLoadsWithoutAStartedDevice)
{
    // Both images are of kinds that load in the other tests, so it is the absent device that
    // refuses them.
    WriteResource("Sounds/wav.snd", WriteWav(Sine(100, 22050), 1, 22050, 16));
    WriteResource("Musics/song.mus", StereoTone());
    LogCapture capture;
    EXPECT_EQ(GetSound("wav"), nullptr);
    EXPECT_EQ(GetMusic("song"), nullptr);
    EXPECT_TRUE(capture.Contains("Could not load resource 'wav'"));
    EXPECT_TRUE(capture.Contains("Could not load resource 'song'"));
}

TEST_F(SoundResources, MusicKeepsItsFileAsTheImageOfItsStream)
{
    ASSERT_TRUE(StartDevice());
    const std::vector<uint8_t>& image = StereoTone();
    WriteResource("Musics/song.mus", image);
    SNDMusic* music = GetMusic("song");
    ASSERT_NE(music, nullptr);
    const uint32_t stream = music->GetStream();
    ASSERT_GE(stream, 1u);
    ASSERT_LE(stream, 16u);
    // Stream numbers run from 1 to 16 and slots from 0 to 15; 0 is left free to mean no stream.
    EXPECT_TRUE(OpenALBackend::IsStreamSlotOpen(stream - 1));
    EXPECT_FLOAT_EQ(music->GetDuration(), device->GetStreamDuration(stream));
    EXPECT_NEAR(music->GetDuration(), 1.0f, 0.01f);
    ASSERT_EQ(music->GetImage().GetSize(), image.size());
    EXPECT_EQ(std::memcmp(music->GetImage().GetData(), image.data(), image.size()), 0);
    // Unlike a sound, music counts its file, because it holds those bytes for as long as the
    // stream is open.
    EXPECT_EQ(music->GetMemorySize(), sizeof(Resource) + image.size());

    // Three vectors of three floats, passed to Update as pointers to elements 0, 3 and 6.
    const float listener[9] = {0, 0, 0, 0, 0, -1, 0, 1, 0};
    ASSERT_GE(device->PlayStream(music, 1.0f, 0, 0, 0.5f), 0);
    device->Update(listener, listener + 3, listener + 6);
    EXPECT_FLOAT_EQ(music->GetPlaybackTime(), device->GetStreamPlaybackTime(stream));
    EXPECT_GT(music->GetPlaybackTime(), 0.0f);

    // A reload closes the stream before it opens one again.
    EXPECT_TRUE(music->Reload());
    EXPECT_NE(music->GetStream(), 0u);
    // Exactly one slot: a reload that opened the new stream without closing the old one would show
    // two.
    EXPECT_EQ(OpenStreamSlots(), 1u);
    EXPECT_TRUE(music->Save());
    EXPECT_EQ(dir.ReadFile("Resources/Musics/song.mus"), std::string(image.begin(), image.end()));
    music->Release();
    EXPECT_EQ(OpenStreamSlots(), 0u);
}

TEST_F(SoundResources, MusicThatDoesNotOpenHoldsNoMemory)
{
    ASSERT_TRUE(StartDevice());
    // A well-formed WAV file, which loads as a sound but cannot be opened as a music stream.
    WriteResource("Musics/wav.mus", WriteWav(Sine(2000, 22050), 1, 22050, 16));
    SNDMusic* music = nullptr;
    ASSERT_TRUE(SNDMusic::Create(music));
    music->SetName(String("wav"));
    EXPECT_FALSE(music->Load());
    EXPECT_EQ(music->GetStream(), 0u);
    EXPECT_EQ(music->GetImage().GetSize(), 0u);
    // Size 0 alone could still hide a reserved block; capacity 0 and a null pointer show that the
    // image's memory was given back.
    EXPECT_EQ(music->GetImage().GetCapacity(), 0u);
    EXPECT_EQ(music->GetImage().GetData(), nullptr);
    EXPECT_EQ(music->GetMemorySize(), sizeof(Resource));
    EXPECT_EQ(music->GetPlaybackTime(), 0.0f);
    EXPECT_EQ(OpenStreamSlots(), 0u);
    music->Release();
}

// Here a device is started but has no driver, and the load succeeds with stream 0. Code that uses
// loaded music therefore cannot take a stream for granted.
TEST_F(SoundResources, ADeviceWithoutDriverLoadsMusicWithoutAStream)
{
    ASSERT_TRUE(StartDevice(SNDDevice::kBackEndNoDriver));
    WriteResource("Musics/song.mus", StereoTone());
    SNDMusic* music = GetMusic("song");
    ASSERT_NE(music, nullptr);
    EXPECT_EQ(music->GetStream(), 0u);
    EXPECT_EQ(music->GetPlaybackTime(), 0.0f);
    EXPECT_TRUE(music->Save());
    music->Release();
}
