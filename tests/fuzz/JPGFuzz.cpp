// Decodes arbitrary bytes as a JPEG image, at its own size and through the resampler, into
// targets of exactly the requested size.
#include <cstddef>
#include <cstdint>
#include <vector>
#include "EngineCore/LowLevel/Core/ImageUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint32_t width = 0, height = 0;
    bool     colour = ImageUtils::GetJPGInfo(data, uint32_t(size), &width, &height);
    if (width == 0 || height == 0 || uint64_t(width) * height > (1u << 18)) return 0;
    // Grey and four-channel images too: the decoder must refuse them by itself.
    std::vector<uint8_t> same(size_t(width) * height * 3);
    ImageUtils::DecodeJPG(data, uint32_t(size), width, height, same.data());
    if (!colour) return 0;
    uint32_t             w = width / 2 + 1, h = height + 3;
    std::vector<uint8_t> other(size_t(w) * h * 3);
    ImageUtils::DecodeJPG(data, uint32_t(size), w, h, other.data());
    return 0;
}
