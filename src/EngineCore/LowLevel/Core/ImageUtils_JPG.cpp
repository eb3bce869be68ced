/*
 * Reads, decodes and writes JPEG images with libjpeg, using memory blocks as its input and output.
 * Each operation installs an error handler that jumps back to a setjmp in the calling function,
 * which destroys the library object and returns false; this is why setjmp comes before the first
 * library call. Pixels are three bytes each, and rows are turned over on the way in and out,
 * because JPEG starts at the top of the picture and the arrays here start at the bottom. All
 * working state lives on the stack of the call.
 */
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Memory.h"

// The library is compiled as C, so its declarations need C linkage. jpeglib.h uses size_t and FILE
// without declaring them, so <cstdio> has to be included before it.
extern "C"
{
#include <jpeglib.h>
#include <jerror.h>
}

namespace
{
// The create calls compare this number and the struct size with the library's own and raise an
// error on a mismatch, so it must agree with the libjpeg that is linked.
const int kLibraryVersion = 62;

// libjpeg errors come back to the call that started the work: its default handler would
// end the process. Warnings and messages are not printed.
struct ErrorManager
{
    // Must stay the first member: cinfo->err points at it and is cast back to the whole
    // ErrorManager.
    jpeg_error_mgr library;
    jmp_buf        jump;
};

void OnFatalError(j_common_ptr cinfo)
{
    ErrorManager* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    // The library requires that error_exit does not return. The function that called setjmp must
    // still be running when this jump is made.
    longjmp(errors->jump, 1);
}

void OnMessage(j_common_ptr) {}
// Replacing emit_message also leaves the library's warning count at zero, so recoverable damage in
// the data does not show up there.
void OnEmitMessage(j_common_ptr, int) {}

void InstallErrorManager(ErrorManager& errors)
{
    // Fills in every handler, so the replacements have to come after it.
    jpeg_std_error(&errors.library);
    errors.library.error_exit     = OnFatalError;
    errors.library.output_message = OnMessage;
    errors.library.emit_message   = OnEmitMessage;
}

// Memory source over one block. When the library wants more than the block holds it is
// given an end-of-image marker, so a truncated image ends in an error or a partial
// picture, never in a read past the block.
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

// Nothing to do: SetMemorySource has already set the pointer and the count.
void    SourceInit(j_decompress_ptr) {}
void    SourceTerm(j_decompress_ptr) {}
boolean SourceFill(j_decompress_ptr cinfo)
{
    cinfo->src->next_input_byte = kEndOfImage;
    cinfo->src->bytes_in_buffer = sizeof(kEndOfImage);
    // TRUE says that data is available; FALSE would make the library suspend and wait for more.
    return TRUE;
}
void SourceSkip(j_decompress_ptr cinfo, long count)
{
    if (count <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    // A skip beyond the block stops at its end: with 40 bytes left, a skip of 100 moves 40. The
    // next read then finds the buffer empty and gets the end marker from SourceFill.
    if (size_t(count) > src->bytes_in_buffer) count = long(src->bytes_in_buffer);
    src->next_input_byte += count;
    src->bytes_in_buffer -= size_t(count);
}

// Call it after jpeg_CreateDecompress, which clears the struct and would lose src. Neither source
// nor data is copied, so both must outlive the decoding.
void SetMemorySource(jpeg_decompress_struct& cinfo, jpeg_source_mgr& source, const void* data, uint32_t size)
{
    source.next_input_byte   = static_cast<const JOCTET*>(data);
    source.bytes_in_buffer   = size;
    source.init_source       = SourceInit;
    source.fill_input_buffer = SourceFill;
    source.skip_input_data   = SourceSkip;
    source.resync_to_restart = jpeg_resync_to_restart;
    source.term_source       = SourceTerm;
    cinfo.src                = &source;
}

// Memory destination over the caller's block, one per call. A full block ends the
// compression with an error: the image does not fit.
struct Destination
{
    // First member for the same reason as in ErrorManager: cinfo->dest is cast back to
    // Destination.
    jpeg_destination_mgr library;
    JOCTET*              start;
    size_t               capacity;
    size_t               written;
};

void DestinationInit(j_compress_ptr cinfo)
{
    Destination* d               = reinterpret_cast<Destination*>(cinfo->dest);
    d->library.next_output_byte = d->start;
    d->library.free_in_buffer   = d->capacity;
}
boolean DestinationFull(j_compress_ptr cinfo)
{
    // Does not return: it goes through OnFatalError to the setjmp in Compress. The return below
    // only satisfies the signature.
    ERREXIT(cinfo, JERR_BUFFER_SIZE);
    return FALSE;
}
void DestinationTerm(j_compress_ptr cinfo)
{
    Destination* d = reinterpret_cast<Destination*>(cinfo->dest);
    // The library calls this from jpeg_finish_compress, so written stays 0 until then.
    d->written     = size_t(d->library.next_output_byte - d->start);
}

// Compresses height rows of 3-byte pixels, the last row of the source first. Kept apart
// from the callers so that nothing with a destructor lives between setjmp and longjmp.
bool Compress(uint32_t width, uint32_t height, const uint8_t* source, uint8_t* target, uint32_t capacity,
              uint8_t quality, uint32_t* written)
{
    jpeg_compress_struct cinfo;
    // With a null memory manager in the struct, the destroy call in the error branch has nothing
    // to free if creation itself fails.
    std::memset(&cinfo, 0, sizeof(cinfo));
    ErrorManager         errors;
    Destination          destination;
    destination.start                        = target;
    destination.capacity                     = capacity;
    destination.written                      = 0;
    destination.library.init_destination    = DestinationInit;
    destination.library.empty_output_buffer = DestinationFull;
    destination.library.term_destination    = DestinationTerm;

    InstallErrorManager(errors);
    cinfo.err = &errors.library;
    if (setjmp(errors.jump))
    {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_CreateCompress(&cinfo, kLibraryVersion, sizeof(jpeg_compress_struct));
    cinfo.dest             = &destination.library;
    cinfo.image_width      = width;
    cinfo.image_height     = height;
    cinfo.input_components = 3;
    cinfo.in_color_space   = JCS_RGB;
    // Needs in_color_space to be set, and resets the quality, so it stands between the two. The
    // TRUE passed with the quality keeps the quantisation tables within baseline limits.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    size_t rowBytes = size_t(width) * 3;
    while (cinfo.next_scanline < cinfo.image_height)
    {
        // Scanline 0 comes from row height - 1: with 4 rows the order is 3, 2, 1, 0. The cast is
        // only for the library's signature; the row is not modified.
        JSAMPROW row = const_cast<JSAMPROW>(source + size_t(height - 1 - cinfo.next_scanline) * rowBytes);
        if (jpeg_write_scanlines(&cinfo, &row, 1) != 1) longjmp(errors.jump, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    *written = uint32_t(destination.written);
    return true;
}
}

bool ImageUtils::GetJPGInfo(const void* data, uint32_t size, uint32_t* width, uint32_t* height, uint64_t* leastDataSize)
{
    if (!data || size == 0) return false;
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof(cinfo));
    ErrorManager           errors;
    jpeg_source_mgr        source;
    InstallErrorManager(errors);
    cinfo.err = &errors.library;
    if (setjmp(errors.jump))
    {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_CreateDecompress(&cinfo, kLibraryVersion, sizeof(jpeg_decompress_struct));
    SetMemorySource(cinfo, source, data, size);
    // FALSE lets a stream that holds tables but no image pass without an error. Its component
    // count and size are zero and its colour space unknown, so the result is still false.
    if (jpeg_read_header(&cinfo, FALSE) <= 0)
    {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (width) *width = cinfo.image_width;
    if (height) *height = cinfo.image_height;
    if (leastDataSize)
    {
        // The block counts of the frame's components are known once the first scan header
        // was reached.
        uint64_t blocks = 0;
        // For 64 x 64 pixels with chroma halved both ways, this adds 64 + 16 + 16 = 96 blocks,
        // which makes 12 bytes at one bit each.
        for (int c = 0; c < cinfo.num_components && cinfo.comp_info; ++c)
            blocks += uint64_t(cinfo.comp_info[c].width_in_blocks) * cinfo.comp_info[c].height_in_blocks;
        *leastDataSize = (blocks + 7) / 8;
    }
    // Decided last, so a grey or four-channel image returns false with its size already written to
    // the outputs.
    bool colour = cinfo.jpeg_color_space == JCS_RGB || cinfo.jpeg_color_space == JCS_YCbCr;
    jpeg_destroy_decompress(&cinfo);
    return colour;
}

bool ImageUtils::GetJPGFileInfo(const char* path, uint32_t* width, uint32_t* height)
{
    File file;
    if (!OpenImageFile(path, file)) return false;
    const Buffer& data = file.GetBuffer();
    return GetJPGInfo(data.GetData(), data.GetSize(), width, height);
}

bool ImageUtils::DecodeJPG(const void* data, uint32_t size, uint32_t width, uint32_t height, void* target)
{
    if (!data || size == 0 || width == 0 || height == 0 || !target) return false;
    if (GetImageSize(width, height, 3) == 0) return false;

    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof(cinfo));
    ErrorManager           errors;
    jpeg_source_mgr        source;
    // Both change after setjmp and are read after longjmp; without volatile their values would be
    // indeterminate there. It is the pointer that is volatile, not the bytes.
    uint8_t* volatile      work      = nullptr;
    volatile uint32_t      workBytes = 0;
    InstallErrorManager(errors);
    cinfo.err = &errors.library;
    if (setjmp(errors.jump))
    {
        if (work) Memory::Free(work, workBytes);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_CreateDecompress(&cinfo, kLibraryVersion, sizeof(jpeg_decompress_struct));
    SetMemorySource(cinfo, source, data, size);
    if (jpeg_read_header(&cinfo, TRUE) <= 0)
    {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Gives output_components before decompression starts, so the test below comes early enough.
    jpeg_calc_output_dimensions(&cinfo);
    // Rows are three bytes per pixel: grey and four-channel images are refused before a
    // row is written.
    if (cinfo.output_components != 3)
    {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);

    uint32_t outWidth = cinfo.output_width, outHeight = cinfo.output_height;
    // When the sizes agree, rows are decoded straight into target, so a later failure can leave it
    // partly filled. Otherwise they go to a work block that is resampled.
    bool     direct   = outWidth == width && outHeight == height;
    uint8_t* rows     = static_cast<uint8_t*>(target);
    if (!direct)
    {
        uint32_t bytes = GetImageSize(outWidth, outHeight, 3);
        work           = bytes ? static_cast<uint8_t*>(Memory::Alloc(bytes, kMemoryTagTextures, __FILE__, __LINE__)) : nullptr;
        // Covers a failed allocation and a decoded size too large for 32 bits, where bytes is 0.
        // work is null then, so the error branch frees nothing.
        if (!work) longjmp(errors.jump, 1);
        workBytes = bytes;
        rows      = work;
    }
    // The first scanline is the top of the picture: it goes to the last row.
    size_t rowBytes = size_t(outWidth) * 3;
    while (cinfo.output_scanline < outHeight)
    {
        JSAMPROW row = rows + size_t(outHeight - 1 - cinfo.output_scanline) * rowBytes;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) longjmp(errors.jump, 1);
    }
    if (!direct) Resample(outWidth, outHeight, 3, work, width, height, target, 0);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // Freed after the last library call, so no jump can reach the error branch with a block that
    // is already released.
    if (work) Memory::Free(work, workBytes);
    return true;
}

bool ImageUtils::EncodeJPG(uint32_t width, uint32_t height, uint32_t components, const void* source, void* target,
                           uint32_t* length, uint8_t quality)
{
    if (components != 3 || !source || !target || !length || width == 0 || height == 0) return false;
    uint32_t written = 0;
    // *length goes in as the capacity and is changed only on success; an image that does not fit
    // fails through DestinationFull.
    if (!Compress(width, height, static_cast<const uint8_t*>(source), static_cast<uint8_t*>(target), *length, quality,
                  &written))
        return false;
    *length = written;
    return true;
}

bool ImageUtils::WriteJPG(const char* path, uint32_t width, uint32_t height, uint32_t components, const void* source,
                          uint8_t quality, bool swapRedBlue)
{
    if (!path || components != 3 || !source || width == 0 || height == 0) return false;
    uint32_t pixelBytes = GetImageSize(width, height, 3);
    // Room for the markers and tables too: a small picture compresses to more bytes than
    // its pixels.
    const uint32_t kHeaderRoom = 4096;
    // Keeps the addition below from wrapping; pixelBytes is 0 when the size does not fit in 32
    // bits.
    if (pixelBytes == 0 || pixelBytes > 0xFFFFFFFFu - kHeaderRoom) return false;
    uint32_t capacity = pixelBytes + kHeaderRoom;
    uint8_t* output   = static_cast<uint8_t*>(Memory::Alloc(capacity, kMemoryTagTextures, __FILE__, __LINE__));
    if (!output) return false;
    uint8_t*       swapped = nullptr;
    const uint8_t* pixels  = static_cast<const uint8_t*>(source);
    if (swapRedBlue)
    {
        swapped = static_cast<uint8_t*>(Memory::Alloc(pixelBytes, kMemoryTagTextures, __FILE__, __LINE__));
        if (!swapped)
        {
            Memory::Free(output, capacity);
            return false;
        }
        // The exchange works on a copy, so the caller's pixels stay as they are.
        for (uint32_t i = 0; i < pixelBytes; i += 3)
        {
            swapped[i]     = pixels[i + 2];
            swapped[i + 1] = pixels[i + 1];
            swapped[i + 2] = pixels[i];
        }
        pixels = swapped;
    }
    uint32_t written = 0;
    bool     result  = Compress(width, height, pixels, output, capacity, quality, &written);
    if (result)
    {
        FILE* file = std::fopen(path, "wb");
        result     = file && std::fwrite(output, 1, written, file) == written;
        // Closing flushes buffered data, so a write error may first appear here.
        if (file && std::fclose(file) != 0) result = false;
    }
    if (swapped) Memory::Free(swapped, pixelBytes);
    Memory::Free(output, capacity);
    return result;
}
