#pragma once
#include <cstdint>
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/Memory.h"

class OGGDecompressorThread;

// A sound effect (resource kind 12, "Sounds/<name>.snd"): one buffer of the sound device and
// its length. The file is the encoded audio itself (Ogg Vorbis, VAG or what the device's
// buffer loader takes); no engine header.
//
// On a back-end that does not decode Ogg Vorbis itself, an Ogg sound is decoded to PCM by a
// background OGGDecompressorThread: the sound then reports its load as pending and waits in the
// factory's deferred loads until FinishDeferredLoad, on the frame thread, turns the decoder's
// output into the buffer. Whoever needs the buffer earlier (the device's PlaySound, Reload, the
// destructor) waits for the decoder. The decoder pointer is read on the frame thread only.
class SNDSound : public Resource
{
public:
    // Files above this size are loaded with a warning.
    static constexpr uint32_t kBigFileBytes = 102400;
    // The most decoded PCM a sound can hold: the decoder's total is a signed 32-bit count and
    // OpenAL takes no more. The count a file announces comes from its last granule position,
    // which damaged data sets at will, so it is checked before anything is allocated.
    static constexpr uint64_t kMaxPCMBytes  = 0x7FFFFFFF;

    // The factory's creation function for kind 12: false, after "Not enough memory to allocate
    // sound", when the sound cannot be allocated.
    static bool      Create(SNDSound*& sound);
    static Resource* CreateResource();

    SNDSound();
    // Waits for a decoding still running, then deletes the device buffer.
    ~SNDSound() override;
    VEK_REFCOUNTED_RELEASE(SNDSound)

    // The device's buffer id (0: none).
    uint32_t GetBuffer() const { return m_buffer; }
    // Seconds.
    float    GetDuration() const { return m_duration; }

    bool Load() override;
    // Waits for a decoding still running, deletes the buffer and loads again.
    bool Reload();
    // Sounds are never written back: nothing, true.
    bool Save() override { return true; }
    // True while a background decoder is attached.
    bool IsLoadPending() const override { return m_decoder != nullptr; }
    // False while the decoder runs; then creates the buffer from its PCM, frees it, true.
    bool FinishDeferredLoad() override;

protected:
    uint32_t m_buffer;
    float    m_duration;

private:
    void WaitForDecoder();
    bool StartDecoding(const uint8_t* image, uint32_t size, uint64_t pcmBytes);

    OGGDecompressorThread* m_decoder; // owned; only while a background decoding is pending
};
