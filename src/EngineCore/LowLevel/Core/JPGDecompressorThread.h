#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/ImageDecoderThread.h"

// Decodes one JPEG image into 3-byte pixels of a chosen size ("JPGDecompressorThread").
class JPGDecompressorThread : public ImageDecoderThread
{
public:
    JPGDecompressorThread() : ImageDecoderThread("JPGDecompressorThread") {}
    ~JPGDecompressorThread() override { WaitUntilStopped(); }

    uint8_t* AllocateTarget(uint32_t width, uint32_t height) { return AllocateTargetPixels(width, height, 3); }

protected:
    void Run() override;
};
