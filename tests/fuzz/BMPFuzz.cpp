// Decodes arbitrary bytes as an uncompressed BMP into a target of exactly the size its
// header implies.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
#include "EngineCore/LowLevel/Core/ImageUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 54) return 0;
    uint32_t width, height;
    std::memcpy(&width, data + 18, 4);
    std::memcpy(&height, data + 22, 4);
    if (width == 0 || height == 0 || uint64_t(width) * height > (1u << 20)) return 0;
    std::vector<uint8_t> target(size_t(width) * height * 3);
    ImageUtils::DecodeBMP(data, uint32_t(size), width, height, target.data());
    return 0;
}
