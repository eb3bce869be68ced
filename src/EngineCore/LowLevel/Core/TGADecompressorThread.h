#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/ImageDecoderThread.h"

// Decodes one 24- or 32-bit TGA image ("TGADecompressorThread").
class TGADecompressorThread : public ImageDecoderThread
{
public:
    TGADecompressorThread() : ImageDecoderThread("TGADecompressorThread") {}
    ~TGADecompressorThread() override { WaitUntilStopped(); }

    // Targets hold 3- or 4-byte pixels; other sizes are refused. A file whose depth is not
    // the target's pixel size fails the decode without writing.
    uint8_t* AllocateTarget(uint32_t width, uint32_t height, uint32_t bytesPerPixel)
    {
        return (bytesPerPixel == 3 || bytesPerPixel == 4) ? AllocateTargetPixels(width, height, bytesPerPixel) : nullptr;
    }

protected:
    void Run() override;
};
