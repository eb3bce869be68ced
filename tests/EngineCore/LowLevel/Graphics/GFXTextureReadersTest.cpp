#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Compression.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "support/GFXTestObjects.h"
#include "support/GLES2Recorder.h"
#include "support/LogCapture.h"
#include "support/MesaDevice.h"
#include "support/TempDir.h"
#include "support/KernelDeviceFixture.h"
extern "C"
{
#include <jpeglib.h>
}

typedef std::vector<uint8_t> Bytes;

namespace
{
struct TextureDeleter
{
    void operator()(GFXTexture* t) const { t->Release(); }
};
typedef std::unique_ptr<GFXTexture, TextureDeleter> TexturePtr;

void Put32(Bytes& b, size_t at, uint32_t v)
{
    if (b.size() < at + 4) b.resize(at + 4, 0);
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

Bytes Pattern(size_t bytes, uint8_t seed = 1)
{
    Bytes p(bytes);
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(seed + i * 13);
    return p;
}

Bytes EncodeTGA(uint32_t width, uint32_t height, uint32_t bytesPerPixel, const Bytes& pixels, bool runLength = false)
{
    Bytes    out(size_t(width) * height * 6 + 128);
    uint32_t length = 0;
    EXPECT_TRUE(ImageUtils::EncodeTGA(width, height, bytesPerPixel, pixels.data(), out.data(), &length, runLength, false));
    out.resize(length);
    return out;
}

// The footer of a TGA 2.0 file pointing at a developer area (appended first when given).
void AddFooter(Bytes& file, const Bytes* developerArea)
{
    uint32_t offset = 0;
    if (developerArea)
    {
        offset = uint32_t(file.size());
        Append(file, *developerArea);
    }
    Bytes footer(26, 0);
    Put32(footer, 4, offset);
    std::memcpy(footer.data() + 8, "TRUEVISION-XFILE.", 18);
    Append(file, footer);
}

Bytes DDSHeader(const char* magic, uint32_t width, uint32_t height, uint32_t mips, uint32_t formatFlags,
                const char* fourCC, uint32_t bits, uint32_t alphaMask)
{
    Bytes h(128, 0);
    std::memcpy(h.data(), magic, 4);
    Put32(h, 4, 124);
    Put32(h, 12, height);
    Put32(h, 16, width);
    Put32(h, 28, mips);
    Put32(h, 80, formatFlags);
    if (fourCC) std::memcpy(h.data() + 84, fourCC, 4);
    Put32(h, 88, bits);
    Put32(h, 104, alphaMask);
    return h;
}

Bytes PVR3Header(uint32_t pixelFormat, uint32_t width, uint32_t height, uint32_t levels, uint32_t metadata)
{
    Bytes h(52, 0);
    std::memcpy(h.data(), "PVR\x03", 4);
    Put32(h, 8, pixelFormat);
    Put32(h, 24, height);
    Put32(h, 28, width);
    Put32(h, 44, levels);
    Put32(h, 48, metadata);
    h.resize(52 + metadata, 0xEE);
    return h;
}

Bytes PVRLegacyHeader(uint32_t type, uint32_t width, uint32_t height, uint32_t levels, uint32_t dataSize,
                      uint32_t alphaMask, const char* tag = "PVR!")
{
    Bytes h(52, 0);
    Put32(h, 0, 52);
    Put32(h, 4, height);
    Put32(h, 8, width);
    Put32(h, 12, levels - 1);
    Put32(h, 16, type);
    Put32(h, 20, dataSize);
    Put32(h, 40, alphaMask);
    std::memcpy(h.data() + 44, tag, 4);
    return h;
}

Bytes KTXFile(uint32_t internalFormat, uint32_t width, uint32_t height, const std::vector<Bytes>& levels)
{
    static const uint8_t id[12] = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes f(64, 0);
    std::memcpy(f.data(), id, 12);
    Put32(f, 28, internalFormat);
    Put32(f, 36, width);
    Put32(f, 40, height);
    Put32(f, 56, uint32_t(levels.size()));
    for (const Bytes& level : levels)
    {
        Bytes size;
        Put32(size, 0, uint32_t(level.size()));
        Append(f, size);
        Append(f, level);
    }
    return f;
}

class GFXTextureReadersTest : public KernelDeviceFixture
{
protected:
    void TearDown() override
    {
        kernel.SetAlternativeDataPath(String(""));
        KernelDeviceFixture::TearDown();
    }

    std::string Write(const std::string& name, const Bytes& bytes)
    {
        const std::string path = dir.File(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    TexturePtr Temporary()
    {
        return TexturePtr(static_cast<GFXTexture*>(factory->CreateTemporaryResource(kResourceTypeTexture)));
    }
    GFXDeviceCaps& Caps() { return mesa->Device().GetCapsForUpdate(); }
    void SetCap(uint32_t position, bool on) { Caps().flags[position - 1] = on ? 1 : 0; }
};
}

// ---- TGA -------------------------------------------------------------------------------------

TEST_F(GFXTextureReadersTest, TGAIsRaisedToPowersOfTwoWithinTheDevice)
{
    const std::string path = Write("big.tga", EncodeTGA(300, 200, 3, Pattern(300 * 200 * 3)));
    LogCapture log;
    TexturePtr texture = Temporary();
    ASSERT_TRUE(texture->LoadTGA(path.c_str()));
    EXPECT_EQ(texture->GetWidth(), 512);
    EXPECT_EQ(texture->GetHeight(), 256);
    EXPECT_EQ(texture->GetPixelFormat(), GFXTexture::kFormatRGB);
    EXPECT_TRUE(log.Contains("Resizing texture '" + path + "' from 300x200 to 512x256"));

    Caps().maxTextureSize = 256;
    ASSERT_TRUE(texture->LoadTGA(path.c_str()));
    EXPECT_EQ(texture->GetWidth(), 256);
    EXPECT_EQ(texture->GetHeight(), 256);
    EXPECT_TRUE(log.Contains("Resizing texture '" + path + "' from 300x200 to 256x256"));
}

TEST_F(GFXTextureReadersTest, TGAPixelsArriveBottomRowFirst)
{
    // 2 x 2 pixels stored B, G, R, A: rows "top" (1, 2) and "bottom" (3, 4) in file order.
    const Bytes stored = {10, 20, 30, 40, 11, 21, 31, 41, 12, 22, 32, 42, 13, 23, 33, 43};
    Bytes raw(18, 0);
    raw[2] = 2, raw[12] = 2, raw[14] = 2, raw[16] = 32;
    Append(raw, stored);
    // The same pixels as run-length packets that run on across the row end: a literal of
    // three pixels, then a run of one.
    Bytes rle(18, 0);
    rle[2] = 10, rle[12] = 2, rle[14] = 2, rle[16] = 32;
    rle.push_back(0x02);
    rle.insert(rle.end(), stored.begin(), stored.begin() + 12);
    rle.push_back(0x80);
    rle.insert(rle.end(), stored.begin() + 12, stored.end());

    const Bytes firstRowFirst = {30, 20, 10, 40, 31, 21, 11, 41, 32, 22, 12, 42, 33, 23, 13, 43};
    const Bytes lastRowFirst  = {32, 22, 12, 42, 33, 23, 13, 43, 30, 20, 10, 40, 31, 21, 11, 41};
    for (const Bytes* file : {&raw, &rle})
        for (uint8_t descriptor : {uint8_t(0x08), uint8_t(0x28)})
        {
            Bytes bytes = *file;
            bytes[17] = descriptor;
            const std::string path = Write("order.tga", bytes);
            TexturePtr texture = Temporary();
            ASSERT_TRUE(texture->LoadTGA(path.c_str()));
            EXPECT_EQ(texture->GetPixelFormat(), GFXTexture::kFormatRGBA);
            // Bottom-left origin: the first stored row is the bottom one; top-left: the last.
            EXPECT_EQ(ReadTextureRGBA(texture.get()), (descriptor & 0x20) ? lastRowFirst : firstRowFirst)
                << "type " << int(bytes[2]) << " descriptor " << int(descriptor);
        }
}

TEST_F(GFXTextureReadersTest, TGASliceCountFromTheDeveloperArea)
{
    Bytes plain = EncodeTGA(8, 8, 4, Pattern(8 * 8 * 4));
    AddFooter(plain, nullptr);
    TexturePtr texture = Temporary();
    EXPECT_TRUE(texture->LoadTGA(Write("footer.tga", plain).c_str()));
    EXPECT_EQ(texture->GetDepth(), 1);

    // A developer area of this engine holding 2 asks for a volume texture: refused here.
    Bytes volume = EncodeTGA(8, 8, 4, Pattern(8 * 8 * 4));
    const Bytes area = {'V', 'e', 'k', 'X', 0, 2, 0, 0, 0, 0, 0};
    AddFooter(volume, &area);
    EXPECT_FALSE(texture->LoadTGA(Write("volume.tga", volume).c_str()));
    EXPECT_EQ(texture->GetState() & GFXTexture::kStateVolume, GFXTexture::kStateVolume);

    // A slice count of 0 is one slice; an offset past the end is ignored.
    Bytes zero = EncodeTGA(8, 8, 4, Pattern(8 * 8 * 4));
    const Bytes zeroArea = {'V', 'e', 'k', 'X', 0, 0, 0};
    AddFooter(zero, &zeroArea);
    EXPECT_TRUE(texture->LoadTGA(Write("zero.tga", zero).c_str()));
    Bytes wild = EncodeTGA(8, 8, 4, Pattern(8 * 8 * 4));
    AddFooter(wild, nullptr);
    Put32(wild, wild.size() - 22, 0xFFFFFFF0u);
    EXPECT_TRUE(texture->LoadTGA(Write("wild.tga", wild).c_str()));
}

TEST_F(GFXTextureReadersTest, TGARefusalsAndWarnings)
{
    LogCapture log;
    TexturePtr texture = Temporary();
    const std::string tiny = Write("tiny.tga", Bytes(10, 0));
    EXPECT_FALSE(texture->LoadTGA(tiny.c_str()));
    EXPECT_TRUE(log.Contains("Invalid size image file : '" + tiny + "'"));

    struct Case { uint8_t colorMap, type, bits; std::string message; };
    const Case cases[] = {{0, 1, 24, "Unknown TGA image format (1) : '%'"},
                          {0, 3, 8, "Unknown TGA image format (3) : '%'"},
                          {1, 2, 24, "Unknown TGA image format (1/24) : '%'"},
                          {0, 10, 16, "Unknown TGA image format (0/16) : '%'"}};
    for (const Case& c : cases)
    {
        Bytes bytes = EncodeTGA(2, 2, 3, Pattern(12));
        bytes[1] = c.colorMap, bytes[2] = c.type, bytes[16] = c.bits;
        const std::string path = Write("bad.tga", bytes);
        EXPECT_FALSE(texture->LoadTGA(path.c_str()));
        std::string message = c.message;
        message.replace(message.find('%'), 1, path);
        EXPECT_TRUE(log.Contains(message)) << message;
    }

    // An origin offset is warned about and the load goes on.
    Bytes offset = EncodeTGA(2, 2, 3, Pattern(12));
    offset[8] = 5;
    const std::string path = Write("offset.tga", offset);
    EXPECT_TRUE(texture->LoadTGA(path.c_str()));
    EXPECT_TRUE(log.Contains("TGA internal offset not supported, image wil be incorrect : '" + path + "'"));

    // Run-length data that ends early is refused without reading past the file.
    Bytes cut = EncodeTGA(16, 16, 4, Pattern(16 * 16 * 4), true);
    cut.resize(cut.size() / 2);
    TexturePtr fresh = Temporary();
    EXPECT_FALSE(fresh->LoadTGA(Write("cut.tga", cut).c_str()));
    EXPECT_EQ(fresh->GetDeviceImage(), 0u);
}

// ---- DDS and DDZ -----------------------------------------------------------------------------

TEST_F(GFXTextureReadersTest, DDSLayoutsAndTheirConversions)
{
    Caps().keepsTextureCopies = 1;
    struct Case
    {
        const char* name;
        uint32_t    formatFlags;
        const char* fourCC;
        uint32_t    bits, alphaMask;
        Bytes       stored, handed;
        uint8_t     format;
    };
    const Bytes dxt8 = Pattern(8), dxt16 = Pattern(16);
    const Case cases[] = {
        {"dxt1", 0x04, "DXT1", 0, 0, dxt8, dxt8, 11},
        {"dxt3", 0x04, "DXT3", 0, 0, dxt16, dxt16, 12},
        {"dxt5", 0x04, "DXT5", 0, 0, dxt16, dxt16, 13},
        {"bgr", 0x40, nullptr, 24, 0, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}, 1},
        {"bgra", 0x41, nullptr, 32, 0xFF000000u, {1, 2, 3, 4, 5, 6, 7, 8}, {3, 2, 1, 4, 7, 6, 5, 8}, 3},
        {"rgb565", 0x40, nullptr, 16, 0, {0x34, 0x12, 0x78, 0x56}, {0x34, 0x12, 0x78, 0x56}, 22},
        {"argb4444", 0x41, nullptr, 16, 0xF000, {0x34, 0x12, 0x78, 0x56}, {0x41, 0x23, 0x85, 0x67}, 27},
    };
    for (const Case& c : cases)
    {
        // 2 x 1 pixels for the uncompressed layouts, one 4 x 4 block for the others.
        const bool     blocks = c.fourCC != nullptr;
        const uint32_t width = blocks ? 4 : 2, height = blocks ? 4 : 1;
        Bytes file = DDSHeader("DDS ", width, height, 1, c.formatFlags, c.fourCC, c.bits, c.alphaMask);
        Append(file, c.stored);
        TexturePtr texture = Temporary();
        ASSERT_TRUE(texture->LoadDDS(Write(std::string(c.name) + ".dds", file).c_str())) << c.name;
        EXPECT_EQ(texture->GetPixelFormat(), c.format) << c.name;
        ASSERT_NE(texture->GetPixelCopy(), nullptr);
        EXPECT_EQ(Bytes(texture->GetPixelCopy(), texture->GetPixelCopy() + c.handed.size()), c.handed) << c.name;
    }
}

TEST_F(GFXTextureReadersTest, DDSRefusalsWarningsAndDDZ)
{
    LogCapture log;
    TexturePtr texture = Temporary();
    Bytes oneBitAlpha = DDSHeader("DDS ", 8, 8, 1, 0x41, nullptr, 16, 0x8000);
    Append(oneBitAlpha, Bytes(128, 0));
    std::string path = Write("a1.dds", oneBitAlpha);
    EXPECT_FALSE(texture->LoadDDS(path.c_str()));
    EXPECT_TRUE(log.Contains("The file \"" + path +
                             "\" doesn't appear to be R5G6B5, R8G8B8, A8R8G8B8, A4R4G4B4, DXT1, DXT3, or DXT5 !"));

    // A 4 x 4 image is warned about and still loads.
    Bytes small = DDSHeader("DDS ", 4, 4, 1, 0x04, "DXT1", 0, 0);
    Append(small, Pattern(8));
    path = Write("small.dds", small);
    EXPECT_TRUE(texture->LoadDDS(path.c_str()));
    EXPECT_TRUE(log.Contains("The file \"" + path + "\" has a width and/or height smaller than 8, this may crash on some systems"));

    // The DDZ reader refuses a DDS file, and its own layout message names fewer layouts.
    EXPECT_FALSE(texture->LoadDDZ(path.c_str()));
    EXPECT_TRUE(log.Contains("The file \"" + path + "\" doesn't appear to be a valid .ddz file !"));
    Bytes ddzBad = DDSHeader("DDZ ", 8, 8, 1, 0x41, nullptr, 8, 0);
    Append(ddzBad, Bytes(16, 0));
    path = Write("bad.ddz", ddzBad);
    EXPECT_FALSE(texture->LoadDDZ(path.c_str()));
    EXPECT_TRUE(log.Contains("The file \"" + path + "\" doesn't appear to be R8G8B8, A8R8G8B8, DXT1, DXT3, or DXT5 !"));

    // A DDZ holds its levels in one zlib stream.
    GLES2Recorder gl(true);
    const Bytes blocks = Pattern(32 + 8 + 8 + 8);
    Bytes packed(blocks.size() + 64);
    uint32_t packedSize = uint32_t(packed.size());
    ASSERT_TRUE(Compression::Compress(blocks.data(), uint32_t(blocks.size()), packed.data(), packedSize));
    Bytes ddz = DDSHeader("DDZ ", 8, 8, 4, 0x04, "DXT1", 0, 0);
    ddz.insert(ddz.end(), packed.begin(), packed.begin() + packedSize);
    ASSERT_TRUE(texture->LoadDDZ(Write("good.ddz", ddz).c_str()));
    EXPECT_EQ(texture->GetPixelFormat(), GFXTexture::kFormatDXT1);
    EXPECT_EQ(texture->GetMipCount(), 4);
    ASSERT_EQ(gl.CompressedData().size(), 4u);
    EXPECT_EQ(gl.CompressedData()[0], Bytes(blocks.begin(), blocks.begin() + 32));
    EXPECT_EQ(gl.CompressedData()[3], Bytes(blocks.end() - 8, blocks.end()));
}

// A DDZ header is believed only as far as its zlib stream can inflate (1032 bytes a byte at
// most): a real file whose header is then made to announce 16384 x 16384 A8R8G8B8 with 15
// levels (1.43 GB) is refused with a line, before any block is sized from it, while a real
// stream at zlib's best ratio still loads whole.
TEST_F(GFXTextureReadersTest, DDZHeadersAreBoundedByTheirStream)
{
    const Bytes zeros(1398100, 0); // the ten levels of a 512 x 512 A8R8G8B8 image
    Bytes packed(zeros.size() + 64);
    uint32_t packedSize = uint32_t(packed.size());
    ASSERT_TRUE(Compression::Compress(zeros.data(), uint32_t(zeros.size()), packed.data(), packedSize));
    Bytes flat = DDSHeader("DDZ ", 512, 512, 10, 0x41, nullptr, 32, 0xFF000000u);
    flat.insert(flat.end(), packed.begin(), packed.begin() + packedSize);
    ASSERT_GT(uint64_t(zeros.size()), uint64_t(packedSize) * 1000) << "the stream is near the best ratio";
    Write("Resources/Textures/flat.ddz", flat);

    const Bytes pixel(4, 0x7F);
    packedSize = uint32_t(packed.size());
    ASSERT_TRUE(Compression::Compress(pixel.data(), uint32_t(pixel.size()), packed.data(), packedSize));
    Bytes huge = DDSHeader("DDZ ", 1, 1, 1, 0x41, nullptr, 32, 0xFF000000u);
    huge.insert(huge.end(), packed.begin(), packed.begin() + packedSize);
    Put32(huge, 12, 16384);
    Put32(huge, 16, 16384);
    Put32(huge, 28, 15);
    ASSERT_EQ(huge.size(), 140u);
    const std::string path = Write("Resources/Textures/huge.ddz", huge);

    LogCapture log;
    GFXTexture* texture = static_cast<GFXTexture*>(factory->NewResource(kResourceTypeTexture, String("huge")));
    ASSERT_NE(texture, nullptr);
    EXPECT_FALSE(texture->Load());
    EXPECT_TRUE(log.Contains("The file \"" + path + "\" announces 1431655764 bytes of image data, more than its " +
                             std::to_string(huge.size() - 128) + " compressed bytes can hold"));
    EXPECT_EQ(texture->GetDeviceImage(), 0u);
    texture->Release();

    log.Clear();
    GFXTexture* good = static_cast<GFXTexture*>(factory->NewResource(kResourceTypeTexture, String("flat")));
    ASSERT_TRUE(good->Load());
    EXPECT_EQ(good->GetWidth(), 512);
    EXPECT_EQ(good->GetMipCount(), 10);
    EXPECT_FALSE(log.ContainsSubstring("can hold"));
    good->Release();
}

TEST_F(GFXTextureReadersTest, DDSHandsOverOnlyTheWholeLevelsItHolds)
{
    // A 4 x 4 DXT1 image announcing 3 levels needs 24 bytes (8 a level).
    struct Case { size_t bytes; int levels; };
    for (const Case& c : {Case{24, 3}, Case{16, 2}, Case{23, 2}, Case{4, 0}})
    {
        Bytes file = DDSHeader("DDS ", 4, 4, 3, 0x04, "DXT1", 0, 0);
        Append(file, Pattern(c.bytes));
        GLES2Recorder gl(true);
        TexturePtr texture = Temporary();
        EXPECT_EQ(texture->LoadDDS(Write("levels.dds", file).c_str()), c.levels > 0) << c.bytes;
        EXPECT_EQ(texture->GetMipCount(), c.levels) << c.bytes;
        EXPECT_EQ(int(gl.CompressedData().size()), c.levels) << c.bytes;
    }
    // A header shorter than its 128 bytes fails without a message.
    LogCapture log;
    Bytes cut = DDSHeader("DDS ", 8, 8, 1, 0x04, "DXT1", 0, 0);
    cut.resize(125);
    TexturePtr texture = Temporary();
    EXPECT_FALSE(texture->LoadDDS(Write("cut.dds", cut).c_str()));
    EXPECT_TRUE(log.Entries().empty());
}

// ---- PVR, ETC and ATC ------------------------------------------------------------------------

TEST_F(GFXTextureReadersTest, ETCFilesOnMesa)
{
    ASSERT_TRUE(mesa->Device().HasCapability(GFXDevice::kCapCompressionETC1));
    LogCapture log;
    TexturePtr texture = Temporary();
    Bytes legacy = PVRLegacyHeader(0x36, 8, 8, 1, 32, 0);
    Append(legacy, Pattern(32));
    ASSERT_TRUE(texture->LoadETC(Write("legacy.etc", legacy).c_str()));
    EXPECT_EQ(texture->GetPixelFormat(), GFXTexture::kFormatETC1);

    Bytes v3 = PVR3Header(6, 8, 8, 1, 0);
    Append(v3, Pattern(32));
    ASSERT_TRUE(texture->LoadETC(Write("v3.etc", v3).c_str()));
    EXPECT_EQ(texture->GetPixelFormat(), GFXTexture::kFormatETC1);

    Bytes untagged = PVRLegacyHeader(0x36, 8, 8, 1, 32, 0, "XXXX");
    Append(untagged, Pattern(32));
    std::string path = Write("untagged.etc", untagged);
    EXPECT_FALSE(texture->LoadETC(path.c_str()));
    EXPECT_TRUE(log.Contains("The file \"" + path + "\" doesn't appear to be a valid .etc file !"));
    Bytes other = PVR3Header(3, 8, 8, 1, 0);
    Append(other, Pattern(32));
    path = Write("other.etc", other);
    EXPECT_FALSE(texture->LoadETC(path.c_str()));
    EXPECT_TRUE(log.Contains("The file \"" + path + "\" doesn't appear to be compressed using ETC1 !"));

    log.Clear();
    EXPECT_FALSE(texture->LoadETC(Write("short.etc", Bytes(v3.begin(), v3.begin() + 52)).c_str()));
    EXPECT_TRUE(log.Entries().empty());
}

TEST_F(GFXTextureReadersTest, PVRParsingWithTheCapabilityOn)
{
    EXPECT_FALSE(Temporary()->LoadPVR(Write("off.pvr", PVR3Header(2, 8, 8, 1, 0)).c_str())); // absent on Mesa
    SetCap(GFXDevice::kCapCompressionPVRTC, true);
    LogCapture log;
    // Version 3 with 24 bytes of metadata: the data starts at byte 76.
    Bytes v3 = PVR3Header(2, 8, 8, 1, 24);
    const Bytes data = Pattern(32, 77);
    Append(v3, data);
    {
        GLES2Recorder gl(true);
        TexturePtr texture = Temporary();
        EXPECT_FALSE(texture->LoadPVR(Write("meta.pvr", v3).c_str())); // the library has no PVRTC
        ASSERT_EQ(gl.CallsNamed("CompressedTexImage2D").size(), 1u);
        EXPECT_EQ(gl.CallsNamed("CompressedTexImage2D")[0].args[2], double(0x8C00)); // PVRTC 4 bpp RGB
        EXPECT_EQ(gl.CompressedData()[0], data);
    }
    // The magic stored in the other byte order is recognised too.
    Bytes swapped = v3;
    std::memcpy(swapped.data(), "\x03RVP", 4);
    {
        GLES2Recorder gl(true);
        Temporary()->LoadPVR(Write("swapped.pvr", swapped).c_str());
        ASSERT_EQ(gl.CompressedData().size(), 1u);
        EXPECT_EQ(gl.CompressedData()[0], data);
    }
    struct Case { uint32_t type, alphaMask; GLenum internal; };
    for (const Case& c : {Case{0x18, 0, 0x8C01}, Case{0x0D, 1, 0x8C02}, Case{0x19, 0xFF, 0x8C02}, Case{0x0C, 0x1, 0x8C03}})
    {
        Bytes legacy = PVRLegacyHeader(c.type, 16, 16, 1, 128, c.alphaMask);
        Append(legacy, Pattern(128));
        GLES2Recorder gl(true);
        Temporary()->LoadPVR(Write("legacy.pvr", legacy).c_str());
        ASSERT_EQ(gl.CallsNamed("CompressedTexImage2D").size(), 1u) << c.type;
        EXPECT_EQ(gl.CallsNamed("CompressedTexImage2D")[0].args[2], double(c.internal)) << c.type;
    }
    Bytes notPVR = PVRLegacyHeader(0x18, 8, 8, 1, 32, 0, "PVR?");
    Append(notPVR, Pattern(32));
    std::string path = Write("tag.pvr", notPVR);
    EXPECT_FALSE(Temporary()->LoadPVR(path.c_str()));
    EXPECT_TRUE(log.Contains("The file \"" + path + "\" doesn't appear to be a valid .pvr file !"));
    Bytes wrong = PVR3Header(6, 8, 8, 1, 0);
    Append(wrong, Pattern(32));
    path = Write("etc.pvr", wrong);
    EXPECT_FALSE(Temporary()->LoadPVR(path.c_str()));
    EXPECT_TRUE(log.Contains("The file \"" + path + "\" doesn't appear to be compressed using PVRTC2 or PVRTC4 !"));
    // A file of no more than its header fails without a message.
    log.Clear();
    EXPECT_FALSE(Temporary()->LoadPVR(Write("short.pvr", Bytes(v3.begin(), v3.begin() + 52)).c_str()));
    EXPECT_TRUE(log.Entries().empty());
    // Metadata that claims more than the file: nothing is handed over.
    Bytes wild = PVR3Header(2, 8, 8, 1, 0);
    Put32(wild, 48, 0xFFFFFFF0u);
    Append(wild, Pattern(32));
    GLES2Recorder gl(true);
    EXPECT_FALSE(Temporary()->LoadPVR(Write("wild.pvr", wild).c_str()));
    EXPECT_TRUE(gl.CompressedData().empty());
}

TEST_F(GFXTextureReadersTest, ATCParsingWithTheCapabilityOn)
{
    SetCap(GFXDevice::kCapCompressionATC, true);
    LogCapture log;
    struct Case { uint32_t internal; size_t level0; };
    for (const Case& c : {Case{0x8C92, 32}, Case{0x8C93, 64}})
    {
        const Bytes level0 = Pattern(c.level0), level1 = Pattern(c.level0 / 4 < 8 ? 8 : c.level0 / 4, 3);
        GLES2Recorder gl(true);
        TexturePtr texture = Temporary();
        EXPECT_FALSE(texture->LoadATC(Write("a.atc", KTXFile(c.internal, 8, 8, {level0, level1})).c_str()));
        ASSERT_EQ(gl.CallsNamed("CompressedTexImage2D").size(), 1u);
        EXPECT_EQ(gl.CallsNamed("CompressedTexImage2D")[0].args[2], double(c.internal));
        EXPECT_EQ(gl.CompressedData()[0], level0);
    }
    Bytes bad = KTXFile(0x8C92, 8, 8, {Pattern(32)});
    bad[1] = 'X';
    std::string path = Write("id.atc", bad);
    EXPECT_FALSE(Temporary()->LoadATC(path.c_str()));
    EXPECT_TRUE(log.Contains("The file \"" + path + "\" doesn't appear to be a valid .atc file !"));
    path = Write("fmt.atc", KTXFile(0x8D64, 8, 8, {Pattern(32)}));
    EXPECT_FALSE(Temporary()->LoadATC(path.c_str()));
    EXPECT_TRUE(log.Contains("The file \"" + path + "\" doesn't appear to be compressed using ATC !"));

    // Levels larger than the block, or cut short by the file, are not handed over.
    log.Clear();
    GLES2Recorder gl(true);
    EXPECT_FALSE(Temporary()->LoadATC(Write("huge.atc", KTXFile(0x8C92, 4, 4, {Pattern(4 * 4 * 3 * 2 + 1)})).c_str()));
    Bytes cut = KTXFile(0x8C92, 8, 8, {Pattern(32)});
    Put32(cut, 64, 1000);
    EXPECT_FALSE(Temporary()->LoadATC(Write("cut.atc", cut).c_str()));
    EXPECT_FALSE(Temporary()->LoadATC(Write("short.atc", Bytes(64, 0)).c_str()));
    EXPECT_TRUE(gl.CompressedData().empty());
    EXPECT_TRUE(log.Entries().empty());
}

// ---- JPEG ------------------------------------------------------------------------------------

namespace
{
Bytes EncodeJPG(uint32_t width, uint32_t height)
{
    Bytes pixels = Pattern(size_t(width) * height * 3);
    Bytes out(size_t(width) * height * 4 + 4096);
    uint32_t length = uint32_t(out.size());
    EXPECT_TRUE(ImageUtils::EncodeJPG(width, height, 3, pixels.data(), out.data(), &length, 90));
    out.resize(length);
    return out;
}

// The engine's encoder writes colour only: a grey image is made with the library itself.
Bytes MakeGreyJPEG(uint32_t width, uint32_t height)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr       errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out  = nullptr;
    unsigned long  size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width      = width;
    cinfo.image_height     = height;
    cinfo.input_components = 1;
    cinfo.in_color_space   = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    Bytes row(width, 128);
    while (cinfo.next_scanline < height)
    {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes result(out, out + size);
    jpeg_destroy_compress(&cinfo);
    free(out);
    return result;
}

void WaitForDecode(ResourceFactory* factory)
{
    for (int i = 0; i < 20000 && factory->CompleteDeferredLoad() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
}

TEST_F(GFXTextureReadersTest, JPEGDecodesOnItsThreadAndCompletesLater)
{
    const std::string path = Write("photo.jpg", EncodeJPG(300, 200));
    TexturePtr texture = Temporary();
    ASSERT_TRUE(texture->LoadJPG(path.c_str()));
    EXPECT_TRUE(texture->IsDecodePending());
    EXPECT_EQ(texture->GetDeviceImage(), 0u);
    EXPECT_EQ(factory->GetDeferredLoadCount(), 1u);
    WaitForDecode(factory);
    EXPECT_EQ(factory->GetDeferredLoadCount(), 0u);
    EXPECT_FALSE(texture->IsDecodePending());
    EXPECT_EQ(texture->GetPixelFormat(), GFXTexture::kFormatRGB);
    EXPECT_EQ(texture->GetWidth(), 512);
    EXPECT_EQ(texture->GetHeight(), 256);
    EXPECT_EQ(texture->GetMipCount(), 10);
    EXPECT_NE(texture->GetDeviceImage(), 0u);

    // Unloading while the decode runs waits for it, creates the image and releases it.
    texture->Unload();
    const uint32_t before = Memory::GetGraphicBytes();
    ASSERT_TRUE(texture->LoadJPG(path.c_str()));
    texture->Unload();
    EXPECT_FALSE(texture->IsDecodePending());
    EXPECT_EQ(texture->GetDeviceImage(), 0u);
    EXPECT_EQ(texture->GetPixelFormat(), 0);
    EXPECT_EQ(Memory::GetGraphicBytes(), before);
    WaitForDecode(factory); // the factory lets go of it
    EXPECT_EQ(factory->GetDeferredLoadCount(), 0u);

    // Without a thread the decode runs at once.
    texture->Unload();
    Thread::FailNextStart();
    ASSERT_TRUE(texture->LoadJPG(path.c_str()));
    EXPECT_EQ(factory->GetDeferredLoadCount(), 0u);
    EXPECT_EQ(texture->GetWidth(), 512);
    EXPECT_NE(texture->GetDeviceImage(), 0u);
}

TEST_F(GFXTextureReadersTest, JPEGRefusals)
{
    LogCapture log;
    TexturePtr texture = Temporary();
    // Grey images are refused silently.
    EXPECT_FALSE(texture->LoadJPG(Write("grey.jpg", MakeGreyJPEG(16, 16)).c_str()));
    EXPECT_FALSE(texture->LoadJPG(Write("noise.jpg", Pattern(100)).c_str()));
    EXPECT_TRUE(log.Entries().empty());
    EXPECT_EQ(factory->GetDeferredLoadCount(), 0u);

    // Above the largest texture size: the load ends, empty, without decoding or a message.
    Caps().maxTextureSize = 256;
    const Bytes big = EncodeJPG(300, 200);
    EXPECT_TRUE(texture->LoadJPG(Write("big.jpg", big).c_str()));
    EXPECT_FALSE(texture->IsDecodePending());
    EXPECT_EQ(texture->GetPixelFormat(), 0);
    EXPECT_EQ(factory->GetDeferredLoadCount(), 0u);
    Write("Resources/Textures/big.jpg", big);
    Write("Resources/Textures/big.tga", EncodeTGA(4, 4, 3, Pattern(48)));
    GFXTexture* named = static_cast<GFXTexture*>(factory->NewResource(kResourceTypeTexture, String("big")));
    ASSERT_NE(named, nullptr);
    EXPECT_TRUE(named->Load());
    EXPECT_EQ(named->GetPixelFormat(), 0); // the TGA was not tried
    EXPECT_TRUE(log.Entries().empty());
    named->Release();
}

// A frame header is believed only as far as the file could code its blocks, one bit each at
// the least: a real JPEG made to announce 16384 x 16384 is refused with a line before its
// decode block is sized, while a flat image, as small as the encoder makes it, still loads.
TEST_F(GFXTextureReadersTest, JPEGHeadersAreBoundedByTheFile)
{
    Bytes flat(512 * 512 * 3, 200);
    Bytes flatFile(flat.size());
    uint32_t length = uint32_t(flatFile.size());
    ASSERT_TRUE(ImageUtils::EncodeJPG(512, 512, 3, flat.data(), flatFile.data(), &length, 90));
    flatFile.resize(length);
    Write("Resources/Textures/flat.jpg", flatFile);

    Bytes huge = EncodeJPG(16, 16);
    size_t frame = 0;
    for (size_t i = 0; i + 9 < huge.size() && !frame; ++i)
        if (huge[i] == 0xFF && huge[i + 1] >= 0xC0 && huge[i + 1] <= 0xC2) frame = i;
    ASSERT_NE(frame, 0u) << "the encoder writes a frame header";
    huge[frame + 5] = 0x40, huge[frame + 6] = 0x00; // height 16384, big-endian
    huge[frame + 7] = 0x40, huge[frame + 8] = 0x00; // width
    const std::string path = Write("Resources/Textures/huge.jpg", huge);

    LogCapture log;
    GFXTexture* texture = static_cast<GFXTexture*>(factory->NewResource(kResourceTypeTexture, String("huge")));
    ASSERT_NE(texture, nullptr);
    EXPECT_FALSE(texture->Load());
    EXPECT_FALSE(texture->IsDecodePending());
    EXPECT_EQ(factory->GetDeferredLoadCount(), 0u);
    EXPECT_TRUE(log.Contains("The file \"" + path + "\" announces a 16384x16384 image, more than its " +
                             std::to_string(huge.size()) + " bytes can hold"));
    texture->Release();

    log.Clear();
    GFXTexture* good = static_cast<GFXTexture*>(factory->NewResource(kResourceTypeTexture, String("flat")));
    ASSERT_TRUE(good->Load());
    WaitForDecode(factory);
    EXPECT_EQ(good->GetWidth(), 512);
    EXPECT_NE(good->GetDeviceImage(), 0u);
    EXPECT_FALSE(log.ContainsSubstring("can hold"));
    good->Release();
}

// ---- load chain ------------------------------------------------------------------------------

TEST_F(GFXTextureReadersTest, LoadTriesEveryFormatUnderBothRoots)
{
    SetCap(GFXDevice::kCapCompressionPVRTC, true);
    SetCap(GFXDevice::kCapCompressionATC, true);
    TempDir overrideDir;
    kernel.SetAlternativeDataPath(String((overrideDir.Path() + "/").c_str()));
    // Files that each reader refuses with a line naming them (JPEG refuses silently).
    const std::pair<const char*, Bytes> refused[] = {
        {"pvr", Bytes(60, 1)}, {"etc", Bytes(60, 1)}, {"atc", Bytes(70, 1)}, {"ddz", Bytes(130, 1)},
        {"dds", Bytes(130, 1)}, {"jpg", Bytes(30, 1)}, {"tga", Bytes(5, 1)}};
    std::vector<std::string> expected;
    for (const auto& r : refused)
        for (const std::string& root : {overrideDir.Path(), dir.Path()})
        {
            const std::string path = root + "/Decals/Resources/Textures/wall." + r.first;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(r.second.data()), std::streamsize(r.second.size()));
            if (std::string(r.first) != "jpg") expected.push_back(path);
        }
    LogCapture log;
    GFXTexture* texture = static_cast<GFXTexture*>(factory->NewResource(kResourceTypeTexture, String("Decals/wall")));
    ASSERT_NE(texture, nullptr);
    EXPECT_FALSE(texture->Load());
    std::vector<std::string> tried;
    for (const auto& e : log.Entries())
        for (const std::string& path : expected)
            if (e.text.find(path) != std::string::npos) tried.push_back(path);
    EXPECT_EQ(tried, expected);
    ASSERT_FALSE(log.Entries().empty());
    EXPECT_EQ(log.Entries().back().text, "Could not load texture 'wall'");
    EXPECT_EQ(log.Entries().back().channel, 3u);

    // The first reader that accepts ends the chain: a good TGA in the data path.
    Write("Decals/Resources/Textures/wall.tga", EncodeTGA(4, 4, 3, Pattern(48)));
    EXPECT_TRUE(texture->Load());
    EXPECT_EQ(texture->GetWidth(), 4);
    texture->Release();

    // A name without '/' looks under Resources/Textures/ of each root; "tpl" is never read.
    kernel.SetAlternativeDataPath(String(""));
    Write("Resources/Textures/plain.tga", EncodeTGA(2, 2, 4, Pattern(16)));
    Write("Resources/Textures/other.tpl", EncodeTGA(2, 2, 4, Pattern(16)));
    GFXTexture* plain = static_cast<GFXTexture*>(factory->NewResource(kResourceTypeTexture, String("plain")));
    EXPECT_TRUE(plain->Load());
    EXPECT_EQ(plain->GetPixelFormat(), GFXTexture::kFormatRGBA);
    plain->Release();
    log.Clear();
    GFXTexture* other = static_cast<GFXTexture*>(factory->NewResource(kResourceTypeTexture, String("other")));
    EXPECT_FALSE(other->Load());
    EXPECT_TRUE(log.Contains("Could not load texture 'other'"));
    other->Release();
}

TEST_F(GFXTextureReadersTest, RestoreReloadsANamedTexture)
{
    Write("Resources/Textures/named.tga", EncodeTGA(4, 4, 4, Pattern(64)));
    GFXTexture* texture = static_cast<GFXTexture*>(factory->NewResource(kResourceTypeTexture, String("named")));
    ASSERT_NE(texture, nullptr);
    ASSERT_TRUE(texture->Load());
    const Bytes before = ReadTextureRGBA(texture);
    texture->ReleaseDeviceImage();
    ASSERT_TRUE(texture->RestoreDeviceImage());
    EXPECT_NE(texture->GetDeviceImage(), 0u);
    EXPECT_EQ(ReadTextureRGBA(texture), before);
    texture->Release();
}
