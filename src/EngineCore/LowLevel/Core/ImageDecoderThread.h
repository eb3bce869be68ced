#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Thread.h"

// A one-shot worker that decodes one image held in memory into a pixel block, away from the
// frame thread. The owner fills the data block, sizes the target, starts the thread, and
// touches neither again until IsRunning answers false; destroying the object waits for the
// thread and frees both blocks.
class ImageDecoderThread : public Thread
{
public:
    ImageDecoderThread(const char* name);
    ~ImageDecoderThread() override;
    ImageDecoderThread(const ImageDecoderThread&) = delete;
    ImageDecoderThread& operator=(const ImageDecoderThread&) = delete;

    // Decodes on the calling thread, for an owner whose Start failed.
    void DecodeHere() { Run(); }

    // A block of size bytes for the encoded file (replacing any earlier one); null on failure.
    uint8_t* AllocateData(uint32_t size);

    const uint8_t* GetData() const { return m_data; }
    uint32_t       GetDataSize() const { return m_dataSize; }
    uint8_t*       GetTarget() { return m_target; }
    uint32_t       GetWidth() const { return m_width; }
    uint32_t       GetHeight() const { return m_height; }
    // Bytes of one target pixel (0 while there is no target): a decoder writes pixels of
    // exactly this size or fails.
    uint32_t       GetTargetBytesPerPixel() const { return m_bytesPerPixel; }
    // 0 after a successful decode, 1 after a failed one (valid once the thread has ended).
    int32_t        GetResult() const { return m_result; }

protected:
    // A target of width x height pixels of the given size (replacing any earlier one).
    uint8_t* AllocateTargetPixels(uint32_t width, uint32_t height, uint32_t bytesPerPixel);
    // Subclasses call it first in their destructors: Run must end before they go.
    void WaitUntilStopped();
    void SetResult(bool decoded) { m_result = decoded ? 0 : 1; }

private:
    void FreeData();
    void FreeTarget();

    uint8_t* m_data;
    uint32_t m_dataSize;
    uint8_t* m_target;
    uint32_t m_targetSize;
    uint32_t m_width;
    uint32_t m_height;
    uint32_t m_bytesPerPixel;
    int32_t  m_result;
};
