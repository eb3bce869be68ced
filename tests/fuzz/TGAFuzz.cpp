// Decodes arbitrary bytes as a TGA file into a target of exactly the size its header
// implies; a decoded image must survive an encode and decode unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
#include "EngineCore/LowLevel/Core/ImageUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint32_t width = 0, height = 0, bytesPerPixel = 0;
    if (!ImageUtils::GetTGAInfo(data, uint32_t(size), &width, &height, &bytesPerPixel)) return 0;
    uint32_t decodedBytes = data[16] == 32 ? 4 : 3;
    if (uint64_t(width) * height > (1u << 20)) return 0;
    std::vector<uint8_t> target(size_t(width) * height * decodedBytes);
    if (!ImageUtils::DecodeTGA(data, uint32_t(size), width, height, target.data())) return 0;

    for (bool runLength : {false, true})
    {
        std::vector<uint8_t> encoded(size_t(width) * height * 6 + 128);
        uint32_t             length = 0;
        if (!ImageUtils::EncodeTGA(width, height, decodedBytes, target.data(), encoded.data(), &length, runLength, false))
            __builtin_trap();
        std::vector<uint8_t> again(target.size());
        if (!ImageUtils::DecodeTGA(encoded.data(), length, width, height, again.data()) || again != target) __builtin_trap();
    }
    return 0;
}
