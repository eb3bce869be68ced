#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/WaveModifier.h"

// The texture-coordinate generation and wave-animated offset and scale of one effect map of a
// material. A new block leaves the map as it is: scale bases 1, everything else 0.
struct GFXMaterialMapParams
{
    enum : uint8_t
    {
        kWaveOffsetU = 0x1,
        kWaveOffsetV = 0x2,
        kWaveScaleU  = 0x4,
        kWaveScaleV  = 0x8,
    };
    // The records in the order files store them.
    enum : uint32_t { kRecordOffsetU, kRecordOffsetV, kRecordScaleU, kRecordScaleV, kRecordExtra, kRecordCount };

    GFXMaterialMapParams() : texGenMode(0), waveFlags(0)
    {
        waves[kRecordScaleU].base = 1.0f;
        waves[kRecordScaleV].base = 1.0f;
        for (uint32_t i = 0; i < kRecordCount; ++i)
        {
            keptByte[i] = 0;
            keptWord[i] = 0;
        }
    }

    WaveModifier&       OffsetU() { return waves[kRecordOffsetU]; }
    WaveModifier&       OffsetV() { return waves[kRecordOffsetV]; }
    WaveModifier&       ScaleU() { return waves[kRecordScaleU]; }
    WaveModifier&       ScaleV() { return waves[kRecordScaleV]; }
    WaveModifier&       ExtraWave() { return waves[kRecordExtra]; }

    uint8_t      texGenMode;
    uint8_t      waveFlags;
    WaveModifier waves[kRecordCount];
    // The two middle fields of each stored wave record: nothing reads them, files keep them.
    uint8_t      keptByte[kRecordCount];
    uint16_t     keptWord[kRecordCount];
};
