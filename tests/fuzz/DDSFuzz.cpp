// Decodes arbitrary bytes as a DDS file into a target of exactly the size its header
// implies, runs the raw block decoders over the bytes, and reads them as DDS and DDZ files.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "FuzzFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (Log::SetEnabled(false), true);
    (void)quiet;
    uint32_t    width = 0, height = 0, bytesPerPixel = 0, mips = 0;
    PixelFormat format = 0;
    if (ImageUtils::GetDDSInfo(data, uint32_t(size), &width, &height, &bytesPerPixel, &format, &mips) &&
        uint64_t(width) * height <= (1u << 20))
    {
        std::vector<uint8_t> target(size_t(width) * height * bytesPerPixel);
        ImageUtils::DecodeDDS(data, uint32_t(size), width, height, target.data());
    }

    // Block decoders on as many whole blocks as the bytes hold, in every output order.
    if (size >= 2)
    {
        uint32_t             w = data[0] % 13 + 1, h = data[1] % 13 + 1;
        size_t               blocks = size_t((w + 3) / 4) * ((h + 3) / 4);
        PixelFormat          out    = data[0] % 10 + 1;
        std::vector<uint8_t> target(size_t(w) * h * 4);
        if (size - 2 >= blocks * 8) ImageUtils::DecodeDXT1(w, h, data + 2, target.data(), out);
        if (size - 2 >= blocks * 16)
        {
            ImageUtils::DecodeDXT3(w, h, data + 2, target.data(), out);
            ImageUtils::DecodeDXT5(w, h, data + 2, target.data(), out);
        }
    }

    static const std::string path = FuzzFolder::Get() + "/input.dds";
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return 0;
    fwrite(data, 1, size, file);
    fclose(file);
    ImageUtils::GetDDZFileInfo(path.c_str(), &width, &height);
    ImageUtils::GetDDSFileInfo(path.c_str(), &width, &height, &bytesPerPixel);
    return 0;
}
