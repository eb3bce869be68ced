/*
 * Scripted samples go in at one end and decoded samples come out at the other, so a test can
 * compare the two. ScriptedScope clears the static state of ScriptedCapture and installs its
 * functions; after that the test queues samples in pending, and the back-end takes them from the
 * front. KeptCacheWrites gathers the content handed to the kernel's cache hook, and one of its
 * byte strings can be given to VorbisFile to decode. Both hooks are set for the whole process, so
 * keep one scope of each kind alive at a time.
 */
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <vorbis/vorbisfile.h>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Sound/OpenALBackend.h"

// What the microphone tests stand on: a scripted capture device behind the OpenAL back-end's
// capture calls, the kernel's cache writes kept, and a recording read back with vorbisfile.

// A scripted capture device: opens only at one rate and hands out the samples queued.
struct ScriptedCapture
{
    // A test that wants another rate sets it after making its ScriptedScope, whose constructor
    // puts 22050 back.
    static inline uint32_t                 openRate = 22050;
    static inline std::vector<uint32_t>    triedRates;
    static inline std::vector<int16_t>     pending;
    static inline bool                     started = false;
    static inline int                      token   = 0;
    static inline std::vector<std::string> calls; // open, close, start, stop in order

    static void* Open(const char*, uint32_t rate, int32_t, int32_t samples)
    {
        triedRates.push_back(rate);
        calls.push_back("open");
        // The address of token serves only as a non-null handle. A refused attempt is already in
        // triedRates and calls by now, so a test can see the order in which rates were tried.
        return rate == openRate && samples == OpenALBackend::kCaptureSamples ? &token : nullptr;
    }
    static bool Close(void*)
    {
        calls.push_back("close");
        return true;
    }
    static void Start(void*)
    {
        calls.push_back("start");
        started = true;
    }
    static void Stop(void*)
    {
        calls.push_back("stop");
        started = false;
    }
    static int32_t Available(void*) { return int32_t(pending.size()); }
    static void    Capture(void*, void* buffer, int32_t n)
    {
        // n must not exceed what Available gave. With 5 samples queued and n = 2, 4 bytes are
        // copied and 3 samples stay for the next call.
        std::memcpy(buffer, pending.data(), size_t(n) * 2);
        pending.erase(pending.begin(), pending.begin() + n);
    }
    static const OpenALBackend::CaptureCalls* Calls()
    {
        static const OpenALBackend::CaptureCalls calls = {Open, Close, Start, Stop, Available, Capture};
        return &calls;
    }
};

// The scripted capture installed, emptied and opening at 22050 Hz, while it lives.
struct ScriptedScope
{
    ScriptedScope()
    {
        // The statics outlive each test, so leftovers of an earlier one are dropped before the
        // calls are installed.
        ScriptedCapture::triedRates.clear();
        ScriptedCapture::pending.clear();
        ScriptedCapture::calls.clear();
        ScriptedCapture::openRate = 22050;
        ScriptedCapture::started  = false;
        OpenALBackend::SetCaptureCallsForTests(ScriptedCapture::Calls());
    }
    ~ScriptedScope() { OpenALBackend::SetCaptureCallsForTests(nullptr); }
};

// The three vectors grow together: index i in each belongs to the same write.
struct CacheWrites
{
    std::vector<std::string> names;
    std::vector<uint32_t>    sizes;
    std::vector<std::string> bytes;
    static bool Hook(const String& name, const Buffer& buffer, void* self)
    {
        static_cast<CacheWrites*>(self)->names.push_back(name.Chars());
        static_cast<CacheWrites*>(self)->sizes.push_back(buffer.GetSize());
        // The explicit length keeps zero bytes inside binary content.
        static_cast<CacheWrites*>(self)->bytes.emplace_back(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
        return true;
    }
};

// Keeps what the kernel's cache writes while it lives.
struct KeptCacheWrites : CacheWrites
{
    KeptCacheWrites() { Kernel::GetInstance().SetCacheWriteContentHook(CacheWrites::Hook, this); }
    ~KeptCacheWrites() { Kernel::GetInstance().SetCacheWriteContentHook(nullptr, nullptr); }
};

// An Ogg Vorbis file in memory, opened with vorbisfile.
struct VorbisFile
{
    std::string    bytes;
    size_t         position = 0;
    OggVorbis_File file;
    bool           open = false;

    explicit VorbisFile(const std::string& image) : bytes(image)
    {
        const ov_callbacks callbacks = {Read, Seek, nullptr, Tell};
        // The callbacks get this object as their source, so it must stay at one address, hence no
        // copying. The close callback is null because bytes is freed with the object.
        open = ov_open_callbacks(this, &file, nullptr, 0, callbacks) == 0;
    }
    ~VorbisFile()
    {
        if (open) ov_clear(&file);
    }
    VorbisFile(const VorbisFile&)            = delete;
    VorbisFile& operator=(const VorbisFile&) = delete;
    // Every sample of the first channel, decoded.
    std::vector<int16_t> Decode()
    {
        std::vector<int16_t> out;
        if (!open) return out;
        const int channels = ov_info(&file, -1)->channels;
        char      block[4096];
        int       section = 0;
        // Asks for signed 16-bit little-endian samples; both the end of the data (0) and an error
        // (negative) stop the loop.
        for (long got; (got = ov_read(&file, block, sizeof block, 0, 2, 1, &section)) > 0;)
            for (long i = 0; i + 2 * channels <= got; i += 2 * channels)
            {
                // Channels are interleaved: with two, a frame is 4 bytes and the first 2 are kept.
                int16_t sample;
                std::memcpy(&sample, block + i, 2);
                out.push_back(sample);
            }
        return out;
    }
    static int Seek(void* self, ogg_int64_t offset, int whence)
    {
        VorbisFile&   f    = *static_cast<VorbisFile*>(self);
        const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(f.position) : int64_t(f.bytes.size());
        // The end itself is a valid position. In 100 bytes at position 40, SEEK_CUR with -10 gives
        // 30, while SEEK_END with 1 gives 101 and is refused, leaving the position alone.
        if (base + offset < 0 || base + offset > int64_t(f.bytes.size())) return -1;
        f.position = size_t(base + offset);
        return 0;
    }
    static long Tell(void* self) { return long(static_cast<VorbisFile*>(self)->position); }
    static size_t Read(void* out, size_t size, size_t count, void* self)
    {
        VorbisFile&  f    = *static_cast<VorbisFile*>(self);
        // Reads are cut at the end: at position 90 of 100, a request for 4096 single bytes copies
        // 10, and the next one gives 0.
        const size_t want = size * count, left = f.bytes.size() - f.position, n = want < left ? want : left;
        std::memcpy(out, f.bytes.data() + f.position, n);
        f.position += n;
        return size ? n / size : 0;
    }
};
