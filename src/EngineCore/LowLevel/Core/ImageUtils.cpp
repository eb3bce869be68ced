/*
 * Works on raw pixel blocks held by the caller: converts, scales, flips, rotates and blends them,
 * packs them to 16 bits, and moves them to and from BMP and PPM. The functions share no state;
 * sizes and pixel steps come in as arguments, and the caller's buffers must match them. Byte
 * counts are worked out in 64 bits and mostly refused when they pass 32. Flip and Rotate90 change
 * the block they are given, with a temporary copy where rows move. EncodeBMP and WriteBMP share
 * MakeBMPHeader, and DecodeBMP ends with Flip.
 */
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include <cstdio>
#include <cstring>
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PixelLayout.h"

namespace
{
// Assembles the value byte by byte, low byte first, so neither the machine's byte order nor the
// alignment of p matters.
inline uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The pairs 3/4, 5/6, 7/8 and 9/10 share one byte order.
PixelFormat ByteOrderOf(PixelFormat format) { return format >= 3 && format <= 10 && (format & 1) == 0 ? format - 1 : format; }
}

// Zero stands for both an empty image and one too large for 32 bits, so callers that allocate
// treat it as a refusal. For example, 40000 x 40000 x 4 is 6400000000 and gives 0.
uint32_t ImageUtils::GetImageSize(uint32_t width, uint32_t height, uint32_t bytesPerPixel)
{
    uint64_t bytes = uint64_t(width) * height * bytesPerPixel;
    return bytes > 0xFFFFFFFFull ? 0 : uint32_t(bytes);
}

// Clearing the lowest set bit leaves nothing of a power of two: 16 & 15 is 0, while 12 & 11 is 8.
// Zero is excluded by the first test.
bool ImageUtils::IsPowerOfTwo(uint32_t x) { return x != 0 && (x & (x - 1)) == 0; }

bool ImageUtils::ConvertPixels(uint32_t width, uint32_t height, const void* source, PixelFormat sourceFormat,
                               void* target, PixelFormat targetFormat)
{
    // All refusals happen before the first write, so a false return leaves the target unchanged.
    if (!source || !target || width == 0 || height == 0) return false;
    if (sourceFormat < 1 || sourceFormat > 10 || (sourceFormat >= 4 && sourceFormat <= 6)) return false;
    if (targetFormat < 1 || targetFormat > 10) return false;
    // The alpha-first orders never convert to blue-green-red-alpha.
    if (sourceFormat >= 7 && (targetFormat == 5 || targetFormat == 6)) return false;

    uint64_t count = uint64_t(width) * height;
    PixelLayout from = PixelLayout::Of(sourceFormat);
    PixelLayout to   = PixelLayout::Of(targetFormat);
    // The larger of the two pixel sizes is used, so source and target both stay within 32 bits.
    if (count * (from.bytes > to.bytes ? from.bytes : to.bytes) > 0xFFFFFFFFull) return false;

    const uint8_t* s = static_cast<const uint8_t*>(source);
    uint8_t*       t = static_cast<uint8_t*>(target);
    if (ByteOrderOf(sourceFormat) == ByteOrderOf(targetFormat))
    {
        // Formats of one byte order need no per-pixel work. memmove allows the two buffers to
        // overlap, and an identical buffer needs no copy at all.
        if (s != t) std::memmove(t, s, size_t(count * from.bytes));
        return true;
    }

    // Every pixel is read whole before it is written, so the same buffer works when the pixels
    // keep their size or shrink (first pixel first) or grow (last pixel first).
    bool backwards = from.bytes < to.bytes;
    for (uint64_t n = 0; n < count; ++n)
    {
        // Growing two pixels in place from 3 to 4 bytes reads pixel 1 at bytes 3-5 and writes it
        // to 4-7, then handles pixel 0. Going forwards, pixel 0 would write bytes 0-3 and destroy
        // the first byte of pixel 1.
        uint64_t i = backwards ? count - 1 - n : n;
        uint8_t  rgba[4];
        from.Read(s + i * from.bytes, rgba);
        to.Write(rgba, t + i * to.bytes);
    }
    return true;
}

void ImageUtils::Resample(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t bytesPerPixel, const void* source,
                          uint32_t targetWidth, uint32_t targetHeight, void* target, uint32_t sourceRowPixels)
{
    if (!source || !target || sourceWidth == 0 || sourceHeight == 0 || targetWidth == 0 || targetHeight == 0 ||
        bytesPerPixel == 0)
        return;
    // The source may be a part of a wider picture, with sourceRowPixels as the distance between
    // its rows. Zero, or anything below the width, means tightly packed rows; target rows are
    // always tight.
    if (sourceRowPixels < sourceWidth) sourceRowPixels = sourceWidth;

    const uint8_t* s         = static_cast<const uint8_t*>(source);
    uint8_t*       t         = static_cast<uint8_t*>(target);
    size_t         sourceRow = size_t(sourceRowPixels) * bytesPerPixel;
    size_t         targetRow = size_t(targetWidth) * bytesPerPixel;

    // An exact halving averages each 2 x 2 block with integer positions alone. The sum is cut, not
    // rounded: 10, 20, 30 and 41 add up to 101 and give 25.
    if (sourceWidth == 2 * targetWidth && sourceHeight == 2 * targetHeight)
    {
        for (uint32_t y = 0; y < targetHeight; ++y)
        {
            const uint8_t* row0 = s + size_t(2 * y) * sourceRow;
            const uint8_t* row1 = row0 + sourceRow;
            uint8_t*       out  = t + size_t(y) * targetRow;
            for (uint32_t x = 0; x < targetWidth; ++x)
            {
                size_t a = size_t(2 * x) * bytesPerPixel, b = a + bytesPerPixel;
                for (uint32_t c = 0; c < bytesPerPixel; ++c)
                    out[size_t(x) * bytesPerPixel + c] = uint8_t((row0[a + c] + row0[b + c] + row1[a + c] + row1[b + c]) >> 2);
            }
        }
        return;
    }

    // Four equal weights around the scaled position: cheap, and what stored pictures were
    // made with, so it stays even though it is not a bilinear filter.
    float scaleX = float(sourceWidth) / float(targetWidth);
    float scaleY = float(sourceHeight) / float(targetHeight);
    for (uint32_t y = 0; y < targetHeight; ++y)
    {
        float    fy = float(y) * scaleY;
        // The fraction picks the pixels but does not weight them. Going from 4 pixels to 8 the
        // scale is 0.5, so position 3 lands on 1.5 and averages pixels 1 and 2 equally.
        uint32_t y0 = uint32_t(fy), y1 = uint32_t(fy + 1.0f);
        // The second sample runs past the edge at the end of the picture, so both are held to the
        // last row; the columns below are treated alike. A source one row high uses row 0 twice.
        if (y0 > sourceHeight - 1) y0 = sourceHeight - 1;
        if (y1 > sourceHeight - 1) y1 = sourceHeight - 1;
        const uint8_t* row0 = s + size_t(y0) * sourceRow;
        const uint8_t* row1 = s + size_t(y1) * sourceRow;
        uint8_t*       out  = t + size_t(y) * targetRow;
        for (uint32_t x = 0; x < targetWidth; ++x)
        {
            float    fx = float(x) * scaleX;
            uint32_t x0 = uint32_t(fx), x1 = uint32_t(fx + 1.0f);
            if (x0 > sourceWidth - 1) x0 = sourceWidth - 1;
            if (x1 > sourceWidth - 1) x1 = sourceWidth - 1;
            size_t a = size_t(x0) * bytesPerPixel, b = size_t(x1) * bytesPerPixel;
            for (uint32_t c = 0; c < bytesPerPixel; ++c)
                out[size_t(x) * bytesPerPixel + c] = uint8_t((row0[a + c] + row0[b + c] + row1[a + c] + row1[b + c]) >> 2);
        }
    }
}

bool ImageUtils::Flip(uint32_t width, uint32_t height, uint32_t bytesPerPixel, void* pixels, bool vertical)
{
    // An empty image counts as flipped. False comes from the vertical case alone, when the size is
    // refused or the copy cannot be allocated, and the pixels are then untouched.
    if (!pixels || width == 0 || height == 0 || bytesPerPixel == 0) return true;
    uint8_t* p = static_cast<uint8_t*>(pixels);
    if (vertical)
    {
        uint32_t bytes = GetImageSize(width, height, bytesPerPixel);
        if (bytes == 0) return false;
        uint8_t* copy = static_cast<uint8_t*>(Memory::Alloc(bytes, kMemoryTagTextures, __FILE__, __LINE__));
        if (!copy) return false;
        std::memcpy(copy, p, bytes);
        size_t row = size_t(width) * bytesPerPixel;
        for (uint32_t r = 0; r < height; ++r) std::memcpy(p + r * row, copy + size_t(height - 1 - r) * row, row);
        Memory::Free(copy, bytes);
        return true;
    }
    for (uint32_t r = 0; r < height; ++r)
    {
        uint8_t* row = p + size_t(r) * width * bytesPerPixel;
        // Stopping at half the width keeps pairs from being swapped back. With width 5, pixels 0
        // and 4 then 1 and 3 change places, and 2 stays.
        for (uint32_t x = 0; x < width / 2; ++x)
        {
            uint8_t* a = row + size_t(x) * bytesPerPixel;
            uint8_t* b = row + size_t(width - 1 - x) * bytesPerPixel;
            for (uint32_t c = 0; c < bytesPerPixel; ++c)
            {
                uint8_t v = a[c];
                a[c]      = b[c];
                b[c]      = v;
            }
        }
    }
    return true;
}

// Rotates in place through a full copy. The caller must exchange its width and height afterwards;
// when the size is refused or the copy fails, the pixels stay unrotated and nothing is reported.
void ImageUtils::Rotate90(uint32_t width, uint32_t height, uint32_t bytesPerPixel, void* pixels, bool direction)
{
    if (!pixels || width == 0 || height == 0 || bytesPerPixel == 0) return;
    uint32_t bytes = GetImageSize(width, height, bytesPerPixel);
    if (bytes == 0) return;
    uint8_t* copy = static_cast<uint8_t*>(Memory::Alloc(bytes, kMemoryTagTextures, __FILE__, __LINE__));
    if (!copy) return;
    uint8_t* p = static_cast<uint8_t*>(pixels);
    std::memcpy(copy, p, bytes);
    // The result is height pixels wide and width pixels high.
    for (uint32_t i = 0; i < width; ++i)
        for (uint32_t j = 0; j < height; ++j)
        {
            // With rows running downwards, true turns counterclockwise and false clockwise. For
            // rows "a b c" and "d e f", true gives "c f", "b e", "a d", and false gives "d a", "e
            // b", "f c".
            uint32_t column = direction ? width - 1 - i : i;
            uint32_t row    = direction ? j : height - 1 - j;
            std::memcpy(p + (size_t(i) * height + j) * bytesPerPixel, copy + (size_t(row) * width + column) * bytesPerPixel,
                        bytesPerPixel);
        }
    Memory::Free(copy, bytes);
}

// Keeps the top 5, 6 and 5 bits of the first three bytes and drops the rest: 255, 128, 64 becomes
// 31, 32, 8, packed as 0xFC08. sourceStep skips any further bytes of a pixel.
bool ImageUtils::PackRGB565(uint32_t width, uint32_t height, uint32_t sourceStep, const void* source, uint16_t* values)
{
    const uint8_t* s     = static_cast<const uint8_t*>(source);
    uint64_t       count = uint64_t(width) * height;
    for (uint64_t i = 0; i < count; ++i, s += sourceStep)
        values[i] = uint16_t((s[0] >> 3) << 11 | (s[1] >> 2) << 5 | (s[2] >> 3));
    return true;
}

bool ImageUtils::UnpackRGB565(uint32_t width, uint32_t height, uint32_t targetStep, const uint16_t* values, void* target)
{
    uint8_t* t     = static_cast<uint8_t*>(target);
    uint64_t count = uint64_t(width) * height;
    for (uint64_t i = 0; i < count; ++i, t += targetStep)
    {
        uint16_t v = values[i];
        // The dropped low bits come back as zeros, so 0xFFFF unpacks to 248, 252, 248 and not to
        // full white. Further bytes of a wider target pixel are not written.
        t[0]       = uint8_t((v & 0xF800) >> 8);
        t[1]       = uint8_t((v & 0x07E0) >> 3);
        t[2]       = uint8_t((v << 3) & 0xFF);
    }
    return true;
}

void ImageUtils::BlendImage(uint32_t width, uint32_t height, PixelFormat sourceFormat, const void* source, uint32_t x,
                            uint32_t y, uint32_t targetWidth, uint32_t targetHeight, PixelFormat targetFormat,
                            void* target)
{
    // Lays the source over the target at (x, y) by alpha. Other formats are ignored silently,
    // leaving the target as it was.
    bool sourceKnown = sourceFormat == kPixelFormatBGR || sourceFormat == kPixelFormatRGBA || sourceFormat == kPixelFormatBGRA;
    bool targetKnown = targetFormat == kPixelFormatBGR || targetFormat == kPixelFormatRGBA || targetFormat == kPixelFormatBGRA;
    if (!source || !target || !sourceKnown || !targetKnown) return;

    PixelLayout    from = PixelLayout::Of(sourceFormat);
    PixelLayout    to   = PixelLayout::Of(targetFormat);
    const uint8_t* s    = static_cast<const uint8_t*>(source);
    uint8_t*       t    = static_cast<uint8_t*>(target);
    for (uint32_t row = 0; row < height; ++row)
        for (uint32_t column = 0; column < width; ++column)
        {
            uint8_t src[4];
            from.Read(s + (size_t(row) * width + column) * from.bytes, src);
            // The sums are 64 bits wide so that a large x or y cannot wrap round and pass the
            // clipping test. Source pixels beyond the right or bottom edge are skipped one by one.
            uint64_t tx = uint64_t(x) + column, ty = uint64_t(y) + row;
            if (src[3] == 0 || tx >= targetWidth || ty >= targetHeight) continue;

            uint8_t* out = t + size_t(ty * targetWidth + tx) * to.bytes;
            uint8_t  dst[4];
            to.Read(out, dst);
            uint32_t as = src[3], ad = dst[3];
            // m is the share of the target's alpha that still shows through. With source alpha 128
            // over an opaque target it is 127, so colours 200 over 100 mix to 150.
            uint32_t m  = (255 - as) * ad / 255;
            // When the target adds nothing, the source pixel replaces it, alpha included. Integer
            // division makes this happen for nearly opaque pixels too: alpha 254 over 200 gives m
            // = 0.
            if (as == 255 || ad == 0 || m == 0)
            {
                to.Write(src, out);
                continue;
            }
            uint32_t o = as + m;
            uint8_t  mixed[4];
            for (int c = 0; c < 3; ++c)
            {
                float v  = float(dst[c]) * float(m) / float(o) + float(src[c]) * float(as) / float(o);
                mixed[c] = v >= 255.0f ? 255 : uint8_t(v);
            }
            mixed[3] = uint8_t(o > 255 ? 255 : o);
            to.Write(mixed, out);
        }
}

bool ImageUtils::MakeColorCube(uint32_t size, void* target)
{
    uint8_t* t = static_cast<uint8_t*>(target);
    // Spreads the steps so the last one reaches 255; the test avoids dividing by zero for size 1,
    // which yields a single black entry.
    float    f = size > 1 ? 255.0f / float(size - 1) : 0.0f;
    for (uint32_t b = 0; b < size; ++b)
        for (uint32_t g = 0; g < size; ++g)
            for (uint32_t r = 0; r < size; ++r)
            {
                // Red runs fastest, then green, then blue, three bytes each, so target needs size
                // cubed times 3 bytes. At size 16 a step is 17, and r 1, g 2, b 3 is entry 801,
                // holding 17, 34, 51.
                uint8_t* p = t + ((size_t(b) * size + g) * size + r) * 3;
                p[0]       = uint8_t(float(r) * f);
                p[1]       = uint8_t(float(g) * f);
                p[2]       = uint8_t(float(b) * f);
            }
    return true;
}

bool ImageUtils::OpenImageFile(const char* path, File& file)
{
    if (!path || !file.OpenForRead(path, true)) return false;
    // An empty file counts as a failure and is closed here. After a true return the file is still
    // open for the caller to read.
    if (file.GetBuffer().GetSize() == 0)
    {
        Log::WarningF(kLogChannelLoadSave, "Null size image file : '%s'", path);
        file.Close();
        return false;
    }
    return true;
}

void ImageUtils::MakeBMPHeader(uint8_t* header, uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t imageSize)
{
    auto put16 = [header](uint32_t at, uint32_t v) {
        header[at]     = uint8_t(v);
        header[at + 1] = uint8_t(v >> 8);
    };
    auto put32 = [header](uint32_t at, uint32_t v) {
        for (uint32_t i = 0; i < 4; ++i) header[at + i] = uint8_t(v >> (8 * i));
    };
    // Fields not set below stay zero, among them the compression word, which is what marks the
    // bitmap as uncompressed and what DecodeBMP demands.
    std::memset(header, 0, kBMPHeaderSize);
    header[0] = 'B';
    header[1] = 'M';
    put32(2, imageSize + kBMPHeaderSize);
    put32(10, kBMPHeaderSize);
    put32(14, 40); // the information header's size
    put32(18, width);
    // A positive height tells readers that the bottom row comes first. Both writers emit rows in
    // the order given, so the first row passed in is shown at the bottom.
    put32(22, height);
    put16(26, 1); // one plane
    put16(28, bitsPerPixel);
    put32(34, imageSize);
}

bool ImageUtils::EncodeBMP(uint32_t width, uint32_t height, uint32_t bytesPerPixel, const void* pixels,
                           bool exchangeRedBlue, Buffer& out)
{
    if (!pixels || width == 0 || height == 0 || (bytesPerPixel != 3 && bytesPerPixel != 4)) return false;
    // BMP rows are padded to a multiple of four bytes: 5 pixels of 3 bytes take 15, rounded up to
    // 16.
    const uint64_t row       = (uint64_t(width) * bytesPerPixel + 3) & ~uint64_t(3);
    const uint64_t imageSize = row * height;
    if (imageSize + kBMPHeaderSize > 0xFFFFFFFFull) return false;
    const uint32_t start = out.GetSize();
    const uint64_t end   = uint64_t(start) + kBMPHeaderSize + imageSize;
    // The bitmap is appended after whatever the buffer already holds. Its size is changed once the
    // room is confirmed, so a refusal leaves the existing contents at their old length.
    if (end > 0xFFFFFFFFull || !out.Reserve(uint32_t(end)) || out.GetCapacity() < end) return false;
    out.SetSize(uint32_t(end));
    uint8_t* t = out.GetData() + start;
    MakeBMPHeader(t, width, height, bytesPerPixel * 8, uint32_t(imageSize));
    t += kBMPHeaderSize;
    const uint8_t* p = static_cast<const uint8_t*>(pixels);
    for (uint32_t y = 0; y < height; ++y, t += row)
    {
        // Clears the row first so that its padding bytes are zero and not leftover memory.
        std::memset(t, 0, size_t(row));
        for (uint32_t x = 0; x < width; ++x, p += bytesPerPixel)
        {
            uint8_t* q = t + size_t(x) * bytesPerPixel;
            std::memcpy(q, p, bytesPerPixel);
            if (exchangeRedBlue)
            {
                // Both bytes are read from the source pixel, so the exchange needs no temporary; a
                // fourth byte keeps its place.
                q[0] = p[2];
                q[2] = p[0];
            }
        }
    }
    return true;
}

bool ImageUtils::WriteBMP(const char* path, uint32_t width, uint32_t height, uint32_t pixelStep, const void* pixels)
{
    if (!path || !pixels || width == 0 || height == 0) return false;
    uint64_t row       = (uint64_t(width) * 3 + 3) & ~uint64_t(3);
    uint64_t imageSize = row * height;
    if (imageSize + 54 > 0xFFFFFFFFull) return false;
    uint8_t* line = static_cast<uint8_t*>(Memory::Alloc(uint32_t(row), kMemoryTagTextures, __FILE__, __LINE__));
    if (!line) return false;

    File     file;
    // Four bytes per pixel cover three plus the row padding at any width: one pixel needs 4 bytes,
    // two need 8. An estimate beyond 32 bits is passed as zero.
    uint64_t reserve = uint64_t(width) * height * 4 + 54;
    if (!file.OpenForWrite(path, true, reserve > 0xFFFFFFFFull ? 0 : uint32_t(reserve)))
    {
        Memory::Free(line, uint32_t(row));
        return false;
    }
    uint8_t header[kBMPHeaderSize];
    MakeBMPHeader(header, width, height, 24, uint32_t(imageSize));
    file.WriteBytes(header, 1, kBMPHeaderSize);

    const uint8_t* p = static_cast<const uint8_t*>(pixels);
    // One clearing is enough, since the loop never writes the padding at the end of the line.
    std::memset(line, 0, size_t(row));
    for (uint32_t y = 0; y < height; ++y)
    {
        for (uint32_t x = 0; x < width; ++x, p += pixelStep)
        {
            // BMP stores blue first, so the first and third source bytes trade places. pixelStep
            // passes over any extra byte, which is not saved.
            line[x * 3]     = p[2];
            line[x * 3 + 1] = p[1];
            line[x * 3 + 2] = p[0];
        }
        file.WriteBytes(line, 1, uint32_t(row));
    }
    Memory::Free(line, uint32_t(row));
    return file.Close();
}

bool ImageUtils::DecodeBMP(const void* data, uint32_t size, uint32_t width, uint32_t height, void* target)
{
    static const uint32_t kHeaderSize = 54;
    if (!data || !target || size < kHeaderSize || width == 0 || height == 0) return false;
    const uint8_t* d           = static_cast<const uint8_t*>(data);
    uint32_t       offset      = ReadU32(d + 10);
    uint32_t       fileWidth   = ReadU32(d + 18);
    uint32_t       fileHeight  = ReadU32(d + 22);
    uint32_t       compression = ReadU32(d + 30);
    uint32_t       imageSize   = ReadU32(d + 34);
    // The caller has sized the target from width and height, so the file must agree exactly. A
    // negative height, which marks a bitmap stored top row first, reads as a huge unsigned number
    // and does not match an ordinary height.
    if (fileWidth != width || fileHeight != height) return false;
    // Added in 64 bits, so a large offset cannot wrap round to a small sum.
    if (uint64_t(offset) + imageSize > size) return false;
    // Only uncompressed bitmaps are understood; anything else leaves the target as it was.
    if (compression != 0) return false;

    // The rows themselves must be inside the data, whatever the header's image size says.
    uint64_t row = (uint64_t(width) * 3 + 3) & ~uint64_t(3);
    if (uint64_t(offset) + row * height > size || GetImageSize(width, height, 3) == 0) return false;

    uint8_t* t = static_cast<uint8_t*>(target);
    // Source rows advance by the padded length and target rows by the bare one: at width 5, by 16
    // and 15 bytes.
    for (uint32_t r = 0; r < height; ++r) std::memcpy(t + size_t(r) * width * 3, d + offset + r * row, size_t(width) * 3);
    // The file's bottom row comes first, so the flip puts the top row first. It needs a temporary
    // copy; if that fails the result is false although the target already holds the unflipped
    // rows. Bytes keep the file's blue-first order.
    return Flip(width, height, 3, target, true);
}

bool ImageUtils::WritePPM(const char* path, uint32_t width, uint32_t height, const void* pixels)
{
    if (!path || (!pixels && width && height)) return false;
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    std::fprintf(file, "P6\n%d %d\n255\n", int(width), int(height));
    size_t bytes   = size_t(width) * height * 3;
    // An empty image writes just the header and never hands a possibly null pointer to fwrite.
    bool   written = bytes == 0 || std::fwrite(pixels, 1, bytes, file) == bytes;
    // fclose comes first in the test so the file is closed even after a short write, and an error
    // while flushing also gives false.
    return std::fclose(file) == 0 && written;
}
