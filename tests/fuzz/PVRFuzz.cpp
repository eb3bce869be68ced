// Decodes arbitrary bytes as a PVR file into a target of exactly the size its header
// implies, and as ETC1 blocks of a size the bytes can hold.
#include <cstddef>
#include <cstdint>
#include <vector>
#include "EngineCore/LowLevel/Core/ImageUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint32_t    width = 0, height = 0, bytesPerPixel = 0, mips = 0;
    PixelFormat format = 0;
    if (ImageUtils::GetPVRInfo(data, uint32_t(size), &width, &height, &bytesPerPixel, &format, &mips) &&
        uint64_t(width) * height <= (1u << 20))
    {
        std::vector<uint8_t> target(size_t(width) * height * bytesPerPixel);
        ImageUtils::DecodePVR(data, uint32_t(size), width, height, target.data());
    }

    if (size >= 2)
    {
        uint32_t w = data[0] % 17 + 1, h = data[1] % 17 + 1;
        size_t   needed = size_t((w + 3) / 4) * ((h + 3) / 4) * 8;
        if (size - 2 >= needed)
        {
            std::vector<uint8_t> rgba(size_t(w) * h * 4), rgb(size_t(w) * h * 3);
            size_t reported = size_t(w < 4 ? 4 : w) * (h < 4 ? 4 : h) / 2;
            if (ImageUtils::DecompressETC1(data + 2, w, h, rgba.data()) != reported) __builtin_trap();
            ImageUtils::DecodeETC1(w, h, data + 2, rgb.data());
        }
        // PVRTC straight from the bytes, for the power-of-two sizes they can hold.
        bool     two = data[0] & 1;
        uint32_t pw  = 1u << (data[0] >> 1) % 6, ph = 1u << (data[1] % 6);
        uint32_t blockBytes = ImageUtils::GetPVRTCDataSize(two, pw, ph);
        if (blockBytes && size - 2 >= blockBytes)
        {
            std::vector<uint8_t> rgba(size_t(pw) * ph * 4);
            ImageUtils::DecompressPVRTC(data + 2, two, pw, ph, rgba.data());
        }
    }
    return 0;
}
