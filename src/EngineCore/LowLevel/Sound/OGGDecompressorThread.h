#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Thread.h"

// Decodes one Ogg Vorbis sound to 16-bit PCM in the background ("OGGDecompressorThread").
// The sound's loader hands it a copy of the file image and a limit for the output (the
// stream's PCM byte count + 128), starts it, and takes the output once it has stopped
// running. The output grows with what is decoded: the count a file announces is only a
// limit, never an allocation. The thread touches only its own image copy and output. Reads
// that do not fit in the limit are dropped and set the overflow flag; decoding goes on to
// the end.
class OGGDecompressorThread : public Thread
{
public:
    static constexpr const char* kThreadName     = "OGGDecompressorThread";
    static constexpr float       kPriority       = -0.5f;
    static constexpr int32_t     kProcessorHint  = 4;
    static constexpr uint32_t    kReadBlockSize  = 32768;
    // Room the loader adds to the announced PCM byte count.
    static constexpr uint32_t    kCapacityMargin = 128;

    OGGDecompressorThread();
    // Waits while the thread runs, then frees the image copy and any output still held.
    ~OGGDecompressorThread() override;

    // Keeps a copy of the image (memory tag Sounds); false when it cannot be allocated.
    bool SetImage(const void* data, uint32_t size);
    // The most the output may hold; false when it does not fit in 32 bits. Any output held
    // is freed.
    bool SetOutputLimit(uint64_t bytes);
    // The limit for an announced PCM byte count, saturating instead of wrapping.
    static uint64_t CapacityFor(uint64_t pcmBytes);

    // The decoding itself, on the calling thread: true unless a read overflowed (or the output
    // could not grow). A missing or foreign image, a stream that does not open or a read block
    // that cannot be allocated leave the output empty.
    bool Decode();

    const uint8_t* GetOutput() const { return m_output; }
    uint32_t       GetOutputLength() const { return m_outputLength; }
    // The size of the output block allocated so far.
    uint32_t       GetOutputCapacity() const { return m_outputCapacity; }
    // Hands the output block (of GetOutputCapacity bytes, freed with that size) to the caller.
    uint8_t*       TakeOutput();
    uint32_t       GetChannels() const { return m_channels; }
    uint32_t       GetRate() const { return m_rate; }
    bool           HasOverflowed() const { return m_overflow; }
    // Whether the output could not grow for what was decoded (the sound is then not made).
    bool           HasRunOutOfMemory() const { return m_outOfMemory; }
    // Decode's answer of the last run.
    bool           Succeeded() const { return m_succeeded; }

protected:
    void Run() override;

private:
    void FreeImage();
    void FreeOutput();
    // Room for needed bytes, growing the block geometrically up to the limit.
    bool Reserve(uint32_t needed);

    uint8_t* m_image;
    uint32_t m_imageSize;
    uint32_t m_outputLimit;
    uint32_t m_outputCapacity;
    uint8_t* m_output;
    uint32_t m_outputLength;
    uint32_t m_channels;
    uint32_t m_rate;
    bool     m_overflow;
    bool     m_outOfMemory = false;
    bool     m_succeeded;
};
