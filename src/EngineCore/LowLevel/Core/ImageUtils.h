#pragma once
#include <cstdint>

// Pixel format codes shared with the texture resources. 1 to 10 are the uncompressed byte
// orders the pixel helpers convert between (the order of the bytes in memory); the others
// are the compressed formats the codecs report.
typedef uint32_t PixelFormat;

class Buffer;
class File;

enum : PixelFormat
{
    kPixelFormatUnknown    = 0,
    kPixelFormatRGB        = 1,
    kPixelFormatBGR        = 2,
    kPixelFormatRGBA       = 3,
    kPixelFormatRGBA2      = 4,
    kPixelFormatBGRA       = 5,
    kPixelFormatBGRA2      = 6,
    kPixelFormatARGB       = 7,
    kPixelFormatARGB2      = 8,
    kPixelFormatABGR       = 9,
    kPixelFormatABGR2      = 10,
    kPixelFormatDXT1       = 11,
    kPixelFormatDXT3       = 12,
    kPixelFormatDXT5       = 13,
    kPixelFormatPVRTC2RGB  = 18,
    kPixelFormatPVRTC4RGB  = 19,
    kPixelFormatPVRTC2RGBA = 20,
    kPixelFormatPVRTC4RGBA = 21
};

// CPU-side helpers for tightly packed pixel arrays (rows without padding) and the image
// codecs built on them. Everything is stateless and may run on any thread, except where a
// function says otherwise. Decoders never read past the data they are given: sizes are
// worked out in 64 bits and checked before the first pixel is written.
class ImageUtils
{
public:
    // Pixels --------------------------------------------------------------------------------
    static bool ConvertPixels(uint32_t width, uint32_t height, const void* source, PixelFormat sourceFormat,
                              void* target, PixelFormat targetFormat);
    static void Resample(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t bytesPerPixel, const void* source,
                         uint32_t targetWidth, uint32_t targetHeight, void* target, uint32_t sourceRowPixels);
    static bool Flip(uint32_t width, uint32_t height, uint32_t bytesPerPixel, void* pixels, bool vertical);
    static void Rotate90(uint32_t width, uint32_t height, uint32_t bytesPerPixel, void* pixels, bool direction);
    static bool PackRGB565(uint32_t width, uint32_t height, uint32_t sourceStep, const void* source, uint16_t* values);
    static bool UnpackRGB565(uint32_t width, uint32_t height, uint32_t targetStep, const uint16_t* values, void* target);
    static void BlendImage(uint32_t width, uint32_t height, PixelFormat sourceFormat, const void* source, uint32_t x,
                           uint32_t y, uint32_t targetWidth, uint32_t targetHeight, PixelFormat targetFormat,
                           void* target);
    static bool MakeColorCube(uint32_t size, void* target);
    static bool IsPowerOfTwo(uint32_t x);

    // width x height x bytesPerPixel when it fits in 32 bits (the engine's block sizes), else 0.
    static uint32_t GetImageSize(uint32_t width, uint32_t height, uint32_t bytesPerPixel);

    // Simple files --------------------------------------------------------------------------
    // Rows in the order held, the first being the bottom of the bitmap; each pixel's bytes
    // 0, 1, 2 (red, green, blue) are stored blue, green, red, pixelStep bytes apart.
    static bool WriteBMP(const char* path, uint32_t width, uint32_t height, uint32_t pixelStep, const void* pixels);
    static bool DecodeBMP(const void* data, uint32_t size, uint32_t width, uint32_t height, void* target);
    static constexpr uint32_t kBMPHeaderSize = 54;
    // The file and information headers of an uncompressed BMP, rows from the bottom up.
    static void MakeBMPHeader(uint8_t* header, uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t imageSize);
    // Appends a BMP of 3- or 4-byte pixels (24 or 32 bits) to out, rows in the order held and
    // padded to 4 bytes; with exchangeRedBlue each pixel's first and third bytes swap places.
    static bool EncodeBMP(uint32_t width, uint32_t height, uint32_t bytesPerPixel, const void* pixels,
                          bool exchangeRedBlue, Buffer& out);
    static bool WritePPM(const char* path, uint32_t width, uint32_t height, const void* pixels);

    // TGA -------------------------------------------------------------------------------------
    static constexpr uint32_t kTGAHeaderSize   = 18;
    static constexpr uint32_t kTGATagBlockSize = 33;

    static bool GetTGAInfo(const void* header, uint32_t size, uint32_t* width, uint32_t* height,
                           uint32_t* bytesPerPixel);
    // Whether the data holds every pixel its header announces for the size given, as the
    // decoder reads them: the check is made before anything is allocated for the pixels.
    static bool HasTGAPixelData(const void* data, uint32_t size, uint32_t width, uint32_t height);
    static bool DecodeTGA(const void* data, uint32_t size, uint32_t width, uint32_t height, void* target);
    static bool EncodeTGA(uint32_t width, uint32_t height, uint32_t bytesPerPixel, const void* source, void* target,
                          uint32_t* length, bool runLength, bool keepOrder);
    // bytesPerPixel 1 (grey), 3 or 4.
    static bool WriteTGA(const char* path, uint32_t width, uint32_t height, uint32_t bytesPerPixel, const void* pixels,
                         bool runLength, bool keepOrder);
    static bool GetTGAFileInfo(const char* path, uint32_t* width, uint32_t* height, uint32_t* bytesPerPixel);
    // Rewrites a file run-length encoded; a tag above 1 is stored in a block behind the pixels.
    static bool CompressTGAFile(const char* path, uint16_t tag);
    static bool GetTGAFileTag(const char* path, uint16_t* tag);
    // runs receives one slot per pixel: a run count (> 0), a literal count (< 0) at the
    // first pixel of each packet, 0 elsewhere.
    static void FindTGARuns(uint32_t count, uint32_t bytesPerPixel, const void* row, int32_t* runs);

    // JPEG ------------------------------------------------------------------------------------
    // leastDataSize, when given, receives the fewest bytes the frame's entropy-coded data can
    // take whole: a Huffman-coded scan spends at least one bit on every 8 x 8 block of every
    // component (the DC code of a sequential or a first progressive scan), so a file shorter
    // than that cannot hold the image its header announces.
    static bool GetJPGInfo(const void* data, uint32_t size, uint32_t* width, uint32_t* height,
                           uint64_t* leastDataSize = nullptr);
    static bool GetJPGFileInfo(const char* path, uint32_t* width, uint32_t* height);
    static bool DecodeJPG(const void* data, uint32_t size, uint32_t width, uint32_t height, void* target);
    // length: the target's capacity in, the number of bytes written out.
    static bool EncodeJPG(uint32_t width, uint32_t height, uint32_t components, const void* source, void* target,
                          uint32_t* length, uint8_t quality);
    static bool WriteJPG(const char* path, uint32_t width, uint32_t height, uint32_t components, const void* source,
                         uint8_t quality, bool swapRedBlue);

    // DDS -------------------------------------------------------------------------------------
    static constexpr uint32_t kDDSHeaderSize = 128; // the magic and the header

    static bool GetDDSInfo(const void* data, uint32_t size, uint32_t* width, uint32_t* height,
                           uint32_t* bytesPerPixel, PixelFormat* format, uint32_t* mipCount);
    static bool GetDDSInfo(const void* data, uint32_t size, uint32_t* width, uint32_t* height,
                           uint32_t* bytesPerPixel);
    static bool GetDDSFileInfo(const char* path, uint32_t* width, uint32_t* height, uint32_t* bytesPerPixel);
    static bool GetDDZFileInfo(const char* path, uint32_t* width, uint32_t* height);
    // The size from the header of a TGA, JPEG, DDS or compressed DDS file, chosen by the path's
    // extension in any case; false for another extension or a file that does not read.
    static bool ReadImageSize(const char* path, uint32_t* width, uint32_t* height);
    static bool HasDDSPixelData(const void* data, uint32_t size, uint32_t width, uint32_t height);
    static bool DecodeDDS(const void* data, uint32_t size, uint32_t width, uint32_t height, void* target);
    // blocks must hold ceil(width / 4) x ceil(height / 4) blocks (8 bytes each for DXT1, 16
    // for DXT3 and DXT5); target width x height pixels of the format (1 to 10).
    static bool DecodeDXT1(uint32_t width, uint32_t height, const void* blocks, void* target, PixelFormat format);
    static bool DecodeDXT3(uint32_t width, uint32_t height, const void* blocks, void* target, PixelFormat format);
    static bool DecodeDXT5(uint32_t width, uint32_t height, const void* blocks, void* target, PixelFormat format);

    // PVR, PVRTC and ETC1 ---------------------------------------------------------------------
    static constexpr uint32_t kPVRHeaderSize = 52;

    static bool GetPVRInfo(const void* data, uint32_t size, uint32_t* width, uint32_t* height,
                           uint32_t* bytesPerPixel, PixelFormat* format, uint32_t* mipCount);
    static bool GetPVRInfo(const void* data, uint32_t size, uint32_t* width, uint32_t* height,
                           uint32_t* bytesPerPixel);
    static bool GetPVRFileInfo(const char* path, uint32_t* width, uint32_t* height, uint32_t* bytesPerPixel);
    static bool HasPVRPixelData(const void* data, uint32_t size, uint32_t width, uint32_t height);
    static bool DecodePVR(const void* data, uint32_t size, uint32_t width, uint32_t height, void* target);
    // Bytes of PVRTC data for the image (0 when width or height is not a power of two).
    static uint32_t GetPVRTCDataSize(bool twoBitsPerPixel, uint32_t width, uint32_t height);
    // blocks must hold GetPVRTCDataSize bytes; width and height powers of two.
    static bool     DecompressPVRTC(const void* blocks, bool twoBitsPerPixel, uint32_t width, uint32_t height,
                                    void* target);
    // blocks must hold the returned number of bytes: 8 per 4 x 4 block, edges rounded up.
    static uint32_t DecompressETC1(const void* blocks, uint32_t width, uint32_t height, void* target);
    static void     DecodeETC1(uint32_t width, uint32_t height, const void* blocks, void* target);

private:
    // Opens a whole image file for its header; an empty file is logged and refused.
    static bool OpenImageFile(const char* path, File& file);
};
