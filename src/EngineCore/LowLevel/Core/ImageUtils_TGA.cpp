#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include <cstring>
#include "EngineCore/LowLevel/Core/Memory.h"

namespace
{
const uint8_t kImageTypeTrueColor    = 2;
const uint8_t kImageTypeTrueColorRLE = 10;
const uint8_t kDescriptorTopFirst    = 0x20;

inline uint16_t ReadU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Stored pixels are blue, green, red (alpha); decoded ones red, green, blue (alpha).
inline void StoredToPixel(const uint8_t* in, uint8_t* out, uint32_t bytesPerPixel)
{
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    if (bytesPerPixel == 4) out[3] = in[3];
}

// Walks the run-length packets of an image without writing anything: true when the data
// holds packets for every one of the pixels. A packet that runs past the last pixel is cut
// there when decoded.
bool CheckRunLengthData(const uint8_t* data, uint64_t size, uint64_t position, uint64_t pixels, uint32_t bytesPerPixel)
{
    uint64_t done = 0;
    while (done < pixels)
    {
        if (position >= size) return false;
        uint8_t  h     = data[position++];
        uint64_t count = (h & 0x7F) + 1;
        uint64_t bytes = (h & 0x80) ? bytesPerPixel : count * bytesPerPixel;
        if (size - position < bytes) return false;
        position += bytes;
        done += count;
    }
    return true;
}
}

bool ImageUtils::GetTGAInfo(const void* header, uint32_t size, uint32_t* width, uint32_t* height, uint32_t* bytesPerPixel)
{
    if (!header || size < kTGAHeaderSize) return false;
    const uint8_t* h = static_cast<const uint8_t*>(header);
    if (width) *width = ReadU16(h + 12);
    if (height) *height = ReadU16(h + 14);
    if (bytesPerPixel) *bytesPerPixel = h[16] >> 3;
    return true;
}

bool ImageUtils::DecodeTGA(const void* data, uint32_t size, uint32_t width, uint32_t height, void* target)
{
    if (!data || !target || width == 0 || height == 0 || size < kTGAHeaderSize) return false;
    const uint8_t* d = static_cast<const uint8_t*>(data);
    if (ReadU16(d + 12) != width || ReadU16(d + 14) != height) return false;
    // Only true-colour images of 24 and 32 bits: any other depth would be read with the
    // wrong pixel size.
    uint32_t bytesPerPixel;
    if (d[16] == 32) bytesPerPixel = 4;
    else if (d[16] == 24) bytesPerPixel = 3;
    else return false;

    bool     topFirst = (d[17] & kDescriptorTopFirst) != 0;
    uint64_t position = kTGAHeaderSize + uint64_t(d[0]);
    uint64_t pixels   = uint64_t(width) * height;
    uint64_t rowBytes = uint64_t(width) * bytesPerPixel;
    uint8_t* t        = static_cast<uint8_t*>(target);

    if (d[2] == kImageTypeTrueColor)
    {
        if (position > size || size - position < pixels * bytesPerPixel) return false;
        for (uint32_t k = 0; k < height; ++k)
        {
            const uint8_t* in  = d + position + k * rowBytes;
            uint8_t*       out = t + (topFirst ? height - 1 - k : k) * rowBytes;
            for (uint32_t x = 0; x < width; ++x) StoredToPixel(in + x * bytesPerPixel, out + x * bytesPerPixel, bytesPerPixel);
        }
        return true;
    }

    // Any other type is read as run-length true colour. Packets run on across rows; the
    // rows are placed so that the bottom of the picture ends in row 0 either way.
    if (!CheckRunLengthData(d, size, position, pixels, bytesPerPixel)) return false;
    uint64_t done = 0;
    while (done < pixels)
    {
        uint8_t  h       = d[position++];
        uint64_t count   = (h & 0x7F) + 1;
        bool     run     = (h & 0x80) != 0;
        if (count > pixels - done) count = pixels - done;
        for (uint64_t i = 0; i < count; ++i, ++done)
        {
            uint64_t k   = done / width, x = done % width;
            uint64_t row = topFirst ? height - 1 - k : k;
            StoredToPixel(d + position, t + row * rowBytes + x * bytesPerPixel, bytesPerPixel);
            if (!run) position += bytesPerPixel;
        }
        if (run) position += bytesPerPixel;
    }
    return true;
}

void ImageUtils::FindTGARuns(uint32_t count, uint32_t bytesPerPixel, const void* row, int32_t* runs)
{
    const uint8_t* p = static_cast<const uint8_t*>(row);
    std::memset(runs, 0, size_t(count) * sizeof(int32_t));
    // Groups of equal neighbours, at most 128 pixels each.
    for (uint32_t i = 0; i < count;)
    {
        uint32_t n = 1;
        while (i + n < count && n < 128 &&
               std::memcmp(p + size_t(i) * bytesPerPixel, p + size_t(i + n) * bytesPerPixel, bytesPerPixel) == 0)
            ++n;
        runs[i] = int32_t(n);
        i += n;
    }
    // Single pixels in a row join one literal packet of at most 128.
    for (uint32_t i = 0; i < count;)
    {
        if (runs[i] != 1)
        {
            i += uint32_t(runs[i]);
            continue;
        }
        uint32_t first = i, n = 0;
        while (i < count && runs[i] == 1 && n < 128)
        {
            runs[i] = 0;
            ++n;
            ++i;
        }
        runs[first] = -int32_t(n);
    }
}

bool ImageUtils::EncodeTGA(uint32_t width, uint32_t height, uint32_t bytesPerPixel, const void* source, void* target,
                           uint32_t* length, bool runLength, bool keepOrder)
{
    if (!source || !target || (bytesPerPixel != 3 && bytesPerPixel != 4)) return false;
    if (width > 0xFFFF || height > 0xFFFF) return false;

    uint8_t* t = static_cast<uint8_t*>(target);
    std::memset(t, 0, kTGAHeaderSize);
    t[2]  = runLength ? kImageTypeTrueColorRLE : kImageTypeTrueColor;
    t[12] = uint8_t(width);
    t[13] = uint8_t(width >> 8);
    t[14] = uint8_t(height);
    t[15] = uint8_t(height >> 8);
    t[16] = uint8_t(bytesPerPixel * 8);
    uint8_t* out = t + kTGAHeaderSize;

    const uint8_t* s        = static_cast<const uint8_t*>(source);
    size_t         rowBytes = size_t(width) * bytesPerPixel;
    auto           put      = [&](const uint8_t* pixel) {
        out[0] = pixel[keepOrder ? 0 : 2];
        out[1] = pixel[1];
        out[2] = pixel[keepOrder ? 2 : 0];
        if (bytesPerPixel == 4) out[3] = pixel[3];
        out += bytesPerPixel;
    };

    if (runLength)
    {
        uint32_t tableBytes = width * uint32_t(sizeof(int32_t));
        int32_t* runs = width ? static_cast<int32_t*>(Memory::Alloc(tableBytes, kMemoryTagTextures, __FILE__, __LINE__)) : nullptr;
        if (!runs && width)
        {
            // A header without its pixels is no image.
            if (length) *length = 0;
            return false;
        }
        for (uint32_t y = 0; y < height; ++y)
        {
            const uint8_t* row = s + y * rowBytes;
            FindTGARuns(width, bytesPerPixel, row, runs);
            for (uint32_t x = 0; x < width;)
            {
                int32_t n = runs[x];
                if (n > 0)
                {
                    *out++ = uint8_t(n + 127);
                    put(row + size_t(x) * bytesPerPixel);
                    x += uint32_t(n);
                }
                else
                {
                    *out++ = uint8_t(-n - 1);
                    for (int32_t i = 0; i < -n; ++i) put(row + size_t(x + i) * bytesPerPixel);
                    x += uint32_t(-n);
                }
            }
        }
        if (runs) Memory::Free(runs, tableBytes);
    }
    else
    {
        uint64_t pixels = uint64_t(width) * height;
        if (keepOrder)
        {
            std::memcpy(out, s, size_t(pixels * bytesPerPixel));
            out += pixels * bytesPerPixel;
        }
        else
            for (uint64_t i = 0; i < pixels; ++i) put(s + i * bytesPerPixel);
    }
    if (length) *length = uint32_t(out - t);
    return true;
}
