/*
 * Reads, writes and recompresses TGA images, in memory and on disk. Decoding is split in two:
 * HasTGAPixelData proves that the data covers the whole image, and DecodeTGA then reads without
 * further bounds checks. Encoding goes through WritePixelData, which is shared by memory and file
 * output by means of a small sink type and asks FindTGARuns to plan the packets of each row.
 * CompressTGAFile joins both directions to rewrite a file in place and can append a tag block,
 * which GetTGAFileTag finds again from the end of the file.
 */
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include <cstring>
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace
{
const uint8_t kImageTypeTrueColor    = 2;
const uint8_t kImageTypeTrueColorRLE = 10;
const uint8_t kImageTypeGrey         = 3;
const uint8_t kImageTypeGreyRLE      = 11;
const uint8_t kDescriptorTopFirst    = 0x20;

inline uint16_t ReadU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Stored pixels are blue, green, red (alpha); decoded ones red, green, blue (alpha).
inline void StoredToPixel(const uint8_t* in, uint8_t* out, uint32_t bytesPerPixel)
{
    // in and out must not overlap: out[0] is written before in[0] is read.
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
    // position never passes size once a packet is accepted, so the subtraction below cannot wrap.
    uint64_t done = 0;
    while (done < pixels)
    {
        if (position >= size) return false;
        uint8_t  h     = data[position++];
        // The low seven bits hold the count less one. With three-byte pixels, 0x83 is a run of 4
        // pixels followed by 3 bytes, and 0x03 is 4 separate pixels taking 12 bytes.
        uint64_t count = (h & 0x7F) + 1;
        uint64_t bytes = (h & 0x80) ? bytesPerPixel : count * bytesPerPixel;
        // A literal packet must be present in full even if only its first pixels fall inside the
        // image.
        if (size - position < bytes) return false;
        position += bytes;
        done += count;
    }
    return true;
}
}

// Only copies header fields and does not look at the image type or whether pixels follow. Null
// outputs are skipped.
bool ImageUtils::GetTGAInfo(const void* header, uint32_t size, uint32_t* width, uint32_t* height, uint32_t* bytesPerPixel)
{
    if (!header || size < kTGAHeaderSize) return false;
    const uint8_t* h = static_cast<const uint8_t*>(header);
    if (width) *width = ReadU16(h + 12);
    if (height) *height = ReadU16(h + 14);
    // Whole bytes only: 24 bits give 3 and 32 give 4.
    if (bytesPerPixel) *bytesPerPixel = h[16] >> 3;
    return true;
}

bool ImageUtils::HasTGAPixelData(const void* data, uint32_t size, uint32_t width, uint32_t height)
{
    if (!data || width == 0 || height == 0 || size < kTGAHeaderSize) return false;
    const uint8_t* d = static_cast<const uint8_t*>(data);
    if (ReadU16(d + 12) != width || ReadU16(d + 14) != height) return false;
    // Only true-colour images of 24 and 32 bits: any other depth would be read with the
    // wrong pixel size.
    if (d[16] != 32 && d[16] != 24) return false;
    const uint32_t bytesPerPixel = d[16] / 8u;
    // The first header byte is the length of an identification field that sits between header and
    // pixels.
    const uint64_t position      = kTGAHeaderSize + uint64_t(d[0]);
    // 64-bit because two 16-bit sides times four bytes can exceed 32 bits.
    const uint64_t pixels        = uint64_t(width) * height;
    // DecodeTGA branches on the same comparison. The two must stay alike, or the data would be
    // checked for one layout and read as the other.
    if (d[2] == kImageTypeTrueColor) return position <= size && size - position >= pixels * bytesPerPixel;
    return CheckRunLengthData(d, size, position, pixels, bytesPerPixel);
}

// Output has as many bytes per pixel as the file, so the target needs width x height x 3 or 4
// bytes.
bool ImageUtils::DecodeTGA(const void* data, uint32_t size, uint32_t width, uint32_t height, void* target)
{
    if (!target || !HasTGAPixelData(data, size, width, height)) return false;
    const uint8_t* d             = static_cast<const uint8_t*>(data);
    const uint32_t bytesPerPixel = d[16] / 8u;
    bool           topFirst      = (d[17] & kDescriptorTopFirst) != 0;
    uint64_t       position      = kTGAHeaderSize + uint64_t(d[0]);
    uint64_t       pixels        = uint64_t(width) * height;
    uint64_t       rowBytes      = uint64_t(width) * bytesPerPixel;
    uint8_t*       t             = static_cast<uint8_t*>(target);

    if (d[2] == kImageTypeTrueColor)
    {
        for (uint32_t k = 0; k < height; ++k)
        {
            const uint8_t* in  = d + position + k * rowBytes;
            // Row 0 of the output is the bottom of the picture. In a top-first file of height 4,
            // stored row 0 goes to output row 3.
            uint8_t*       out = t + (topFirst ? height - 1 - k : k) * rowBytes;
            for (uint32_t x = 0; x < width; ++x) StoredToPixel(in + x * bytesPerPixel, out + x * bytesPerPixel, bytesPerPixel);
        }
        return true;
    }

    // Any other type is read as run-length true colour. Packets run on across rows; the
    // rows are placed so that the bottom of the picture ends in row 0 either way.
    uint64_t done = 0;
    while (done < pixels)
    {
        uint8_t  h       = d[position++];
        uint64_t count   = (h & 0x7F) + 1;
        bool     run     = (h & 0x80) != 0;
        // Cuts a packet that reaches beyond the last pixel, which keeps the writes inside the
        // target.
        if (count > pixels - done) count = pixels - done;
        for (uint64_t i = 0; i < count; ++i, ++done)
        {
            uint64_t k   = done / width, x = done % width;
            uint64_t row = topFirst ? height - 1 - k : k;
            StoredToPixel(d + position, t + row * rowBytes + x * bytesPerPixel, bytesPerPixel);
            // A literal packet moves on with each pixel; a run keeps reading the same one and
            // steps over it after the loop.
            if (!run) position += bytesPerPixel;
        }
        if (run) position += bytesPerPixel;
    }
    return true;
}

// Plans the packets of one row. The first slot of each packet gets its length, positive for a run
// and negative for literals, and the other slots stay 0. Pixels A A B C C C give 2, 0, -1, 3, 0,
// 0. runs must have count slots.
void ImageUtils::FindTGARuns(uint32_t count, uint32_t bytesPerPixel, const void* row, int32_t* runs)
{
    const uint8_t* p = static_cast<const uint8_t*>(row);
    std::memset(runs, 0, size_t(count) * sizeof(int32_t));
    // Groups of equal neighbours, at most 128 pixels each.
    for (uint32_t i = 0; i < count;)
    {
        // The limit of 128 is what seven bits can hold. Of 129 equal pixels the last is left as a
        // single and becomes a literal.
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
            // The jump always lands on the start of the next group, never on a 0 slot, where this
            // loop would stop advancing.
            i += uint32_t(runs[i]);
            continue;
        }
        uint32_t first = i, n = 0;
        while (i < count && runs[i] == 1 && n < 128)
        {
            // Clears the ones left by the first pass; only the first slot receives the total
            // afterwards.
            runs[i] = 0;
            ++n;
            ++i;
        }
        runs[first] = -int32_t(n);
    }
}

namespace
{
// Writes the pixel data of an image (after the header) to a sink with Put(bytes, count).
// runs is the run table of one row (width slots) when run-length encoding, else null.
template <typename Sink>
void WritePixelData(Sink& sink, uint32_t width, uint32_t height, uint32_t bytesPerPixel, const uint8_t* source,
                    int32_t* runs, bool keepOrder)
{
    // Three- and four-byte pixels are stored blue, green, red (alpha) unless the caller
    // already holds them in that order.
    bool    swap = bytesPerPixel >= 3 && !keepOrder;
    // Pixels are copied here before the swap, so the source stays unchanged.
    uint8_t pixel[4];
    auto    put = [&](const uint8_t* p) {
        std::memcpy(pixel, p, bytesPerPixel);
        if (swap)
        {
            pixel[0] = p[2];
            pixel[2] = p[0];
        }
        sink.Put(pixel, bytesPerPixel);
    };
    size_t rowBytes = size_t(width) * bytesPerPixel;
    // Without a run table the pixels go out raw, in a single Put when no reordering is needed.
    if (!runs)
    {
        if (!swap)
            sink.Put(source, uint64_t(rowBytes) * height);
        else
            for (uint64_t i = 0; i < uint64_t(width) * height; ++i) put(source + i * bytesPerPixel);
        return;
    }
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* row = source + y * rowBytes;
        // The table is rebuilt for each row, so packets written here never cross a row boundary.
        ImageUtils::FindTGARuns(width, bytesPerPixel, row, runs);
        for (uint32_t x = 0; x < width;)
        {
            int32_t n = runs[x];
            if (n > 0)
            {
                // Sets the top bit and stores the count less one: a run of 2 gives 129, one of 128
                // gives 255.
                uint8_t h = uint8_t(n + 127);
                sink.Put(&h, 1);
                put(row + size_t(x) * bytesPerPixel);
                x += uint32_t(n);
            }
            else
            {
                // The top bit stays clear: -3 in the table gives 2, meaning three pixels follow.
                uint8_t h = uint8_t(-n - 1);
                sink.Put(&h, 1);
                for (int32_t i = 0; i < -n; ++i) put(row + size_t(x + i) * bytesPerPixel);
                x += uint32_t(-n);
            }
        }
    }
}

// Has no end marker, so the buffer must be large enough for the whole output. out moves along, and
// EncodeTGA uses its final position to compute the length.
struct MemorySink
{
    uint8_t* out;
    void     Put(const void* bytes, uint64_t count)
    {
        std::memcpy(out, bytes, size_t(count));
        out += count;
    }
};

// Only refers to the file, which must stay open while the sink is in use.
struct FileSink
{
    File& file;
    void  Put(const void* bytes, uint64_t count) { file.WriteBytes(bytes, 1, uint32_t(count)); }
};

void MakeHeader(uint8_t* h, uint32_t width, uint32_t height, uint32_t bytesPerPixel, bool runLength)
{
    // The zeros carry meaning: no identification field, so pixels follow the header directly, and
    // no top-first flag, so row 0 is the bottom row, the order DecodeTGA delivers.
    std::memset(h, 0, ImageUtils::kTGAHeaderSize);
    if (bytesPerPixel == 1) h[2] = runLength ? kImageTypeGreyRLE : kImageTypeGrey;
    else h[2] = runLength ? kImageTypeTrueColorRLE : kImageTypeTrueColor;
    h[12] = uint8_t(width);
    h[13] = uint8_t(width >> 8);
    h[14] = uint8_t(height);
    h[15] = uint8_t(height >> 8);
    h[16] = uint8_t(bytesPerPixel * 8);
}

// The run table: one 32-bit slot per pixel of a row.
int32_t* AllocateRuns(uint32_t width)
{
    // Callers limit width to 0xFFFF first, so the product fits 32 bits.
    return static_cast<int32_t*>(Memory::Alloc(width * uint32_t(sizeof(int32_t)), kMemoryTagTextures, __FILE__, __LINE__));
}
// width must be the one given to AllocateRuns, since the size is passed back to the allocator.
// Null is accepted for images written without runs.
void FreeRuns(int32_t* runs, uint32_t width)
{
    if (runs) Memory::Free(runs, width * uint32_t(sizeof(int32_t)));
}
}

// The target needs room for the worst case, which with run-length encoding is larger than the raw
// pixels: up to one packet byte per pixel on top of the header.
bool ImageUtils::EncodeTGA(uint32_t width, uint32_t height, uint32_t bytesPerPixel, const void* source, void* target,
                           uint32_t* length, bool runLength, bool keepOrder)
{
    if (length) *length = 0;
    if (!source || !target || (bytesPerPixel != 3 && bytesPerPixel != 4)) return false;
    // The header has 16 bits for each side.
    if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF) return false;

    int32_t* runs = nullptr;
    // Allocated before the header is written, so a failure leaves the target untouched.
    if (runLength && !(runs = AllocateRuns(width))) return false; // a header without pixels is no image
    uint8_t* t = static_cast<uint8_t*>(target);
    MakeHeader(t, width, height, bytesPerPixel, runLength);
    MemorySink sink = {t + kTGAHeaderSize};
    WritePixelData(sink, width, height, bytesPerPixel, static_cast<const uint8_t*>(source), runs, keepOrder);
    FreeRuns(runs, width);
    if (length) *length = uint32_t(sink.out - t);
    return true;
}

// Unlike EncodeTGA this also takes one-byte pixels, stored as a grey image.
bool ImageUtils::WriteTGA(const char* path, uint32_t width, uint32_t height, uint32_t bytesPerPixel, const void* pixels,
                          bool runLength, bool keepOrder)
{
    if (!path || !pixels || (bytesPerPixel != 1 && bytesPerPixel != 3 && bytesPerPixel != 4)) return false;
    if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF) return false;
    int32_t* runs = nullptr;
    // Comes before the file is opened for writing, so running out of memory here does not affect a
    // file already at that path.
    if (runLength && !(runs = AllocateRuns(width))) return false;

    File     file;
    uint64_t reserve = uint64_t(width) * height * bytesPerPixel + 82;
    if (!file.OpenForWrite(path, true, reserve > 0xFFFFFFFFull ? 0 : uint32_t(reserve)))
    {
        FreeRuns(runs, width);
        return false;
    }
    uint8_t header[kTGAHeaderSize];
    MakeHeader(header, width, height, bytesPerPixel, runLength);
    file.WriteBytes(header, 1, kTGAHeaderSize);
    FileSink sink = {file};
    WritePixelData(sink, width, height, bytesPerPixel, static_cast<const uint8_t*>(pixels), runs, keepOrder);
    FreeRuns(runs, width);
    return file.Close();
}

bool ImageUtils::GetTGAFileInfo(const char* path, uint32_t* width, uint32_t* height, uint32_t* bytesPerPixel)
{
    File file;
    if (!OpenImageFile(path, file)) return false;
    uint32_t skipped;
    uint16_t w = 0, h = 0;
    uint8_t  bits = 0;
    // Three 32-bit reads step over the first 12 bytes, to where the width is stored.
    file.ReadUInt32(skipped).ReadUInt32(skipped).ReadUInt32(skipped);
    file.ReadUInt16(w).ReadUInt16(h).ReadUInt8(bits);
    // One check covers the whole chain of reads, and the outputs are set only if it passes.
    bool complete = !file.HasError();
    file.Close();
    if (!complete) return false;
    if (width) *width = w;
    if (height) *height = h;
    if (bytesPerPixel) *bytesPerPixel = bits >> 3;
    return true;
}

// Decodes the file, encodes it again with run-length packets and saves it to the same path. Saving
// comes last, so failures in decoding or encoding leave the file as it was.
bool ImageUtils::CompressTGAFile(const char* path, uint16_t tag)
{
    File file;
    if (!path || !file.OpenForRead(path, true)) return false;
    const Buffer& data = file.GetBuffer();
    uint32_t      width = 0, height = 0, bytesPerPixel = 0;
    if (!GetTGAInfo(data.GetData(), data.GetSize(), &width, &height, &bytesPerPixel)) return false;
    uint32_t pixelBytes = GetImageSize(width, height, bytesPerPixel);
    // Encoding takes at most one packet byte and four pixel bytes per pixel, so six per pixel plus
    // 128 for the header is enough.
    uint64_t capacity   = uint64_t(width) * height * 6 + 128;
    if (pixelBytes == 0 || capacity > 0xFFFFFFFFull) return false;

    uint8_t* pixels = static_cast<uint8_t*>(Memory::Alloc(pixelBytes, kMemoryTagTextures, __FILE__, __LINE__));
    if (!pixels) return false;
    Buffer   encoded;
    uint32_t length = 0;
    // The order matters: the buffer must be reserved before its pointer is passed to EncodeTGA.
    // The decoded pixels are red first, hence keepOrder is false.
    bool     result = DecodeTGA(data.GetData(), data.GetSize(), width, height, pixels) &&
                  encoded.Reserve(uint32_t(capacity)) &&
                  EncodeTGA(width, height, bytesPerPixel, pixels, encoded.GetData(), &length, true, false);
    Memory::Free(pixels, pixelBytes);
    // Only now may the file be closed, because data refers to its buffer, and it is closed before
    // the same path is written.
    file.Close();
    if (!result) return false;

    // EncodeTGA wrote straight into the reserved memory, so the size must be set before Append can
    // place the tag block after the pixels.
    encoded.SetSize(length);
    // Tags 0 and 1 add no block, so GetTGAFileTag returns false for such a file.
    if (tag > 1)
    {
        // The tag block, then the footer that points back at it.
        uint8_t block[kTGATagBlockSize] = {'V', 'e', 'k', 'X', 0, uint8_t(tag), uint8_t(tag >> 8)};
        // length is also the offset at which this block begins in the finished file, stored lowest
        // byte first.
        block[11] = uint8_t(length);
        block[12] = uint8_t(length >> 8);
        block[13] = uint8_t(length >> 16);
        block[14] = uint8_t(length >> 24);
        // Copies 18 bytes: 17 characters and the closing zero, which belongs to the TGA footer
        // signature.
        std::memcpy(block + 15, "TRUEVISION-XFILE.", 18);
        if (!encoded.Append(kTGATagBlockSize, block)) return false;
    }
    return encoded.SaveToFile(path);
}

// Looks for the block that CompressTGAFile appends, counting back from the end of the file.
// Returns false if it is absent, leaving tag unchanged.
bool ImageUtils::GetTGAFileTag(const char* path, uint16_t* tag)
{
    File file;
    if (!path || !file.OpenForRead(path, true)) return false;
    const Buffer& data = file.GetBuffer();
    uint32_t      size = data.GetSize();
    // The size test comes first so that the subtraction cannot go below zero.
    if (size < kTGATagBlockSize || std::memcmp(data.GetData() + size - kTGATagBlockSize, "VekX", 4) != 0) return false;
    // The tag is at offset 5 of the block, and the signature ends at offset 33, so the tag starts
    // 28 bytes before the end. Changing the block layout means changing this number too.
    const uint8_t* value = data.GetData() + size - 28;
    if (tag) *tag = uint16_t(value[0] | value[1] << 8);
    return true;
}
