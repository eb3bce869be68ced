/*
 * Checks fonts from character lookup to saved files, with a running kernel, a Mesa device and a
 * temporary data folder set up afresh for each test. Characters become 16-bit glyph indices; in a
 * dynamic font the high byte is the page and the low byte the cell in its 16 by 16 grid, while a
 * high byte of 0xFF marks control glyphs. Such a font renders into a pixel buffer in memory, which
 * reaches the texture when the page fills or is fetched. Several tests write font files byte by
 * byte to load old versions or odd values.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/UTF8.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "support/GFXTestObjects.h"
#include "support/GLES2Recorder.h"
#include "support/LogCapture.h"
#include "support/MesaDevice.h"
#include "support/TempDir.h"

namespace
{
// DejaVu Sans, from Debian's fonts-dejavu-core (scripts/packages.txt).
const char kFontPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
// Appends the lowest byte first, whatever the host's byte order: 0x12345678 goes in as 78 56 34
// 12.
void PutU32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// The kernel is one shared instance, so each test has to leave it shut down for the next; the
// device and the folder belong to a single test.
class GFXFontTest : public ::testing::Test
{
protected:
    // A failed assertion here skips the test body but not TearDown. The two folders are made by
    // hand because an output stream doesn't create directories.
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        factory = kernel.GetResourceFactory();
        mesa.reset(new MesaDevice());
        ASSERT_TRUE(mesa->IsValid());
        std::filesystem::create_directories(dir.Path() + "/Resources/Fonts");
        std::filesystem::create_directories(dir.Path() + "/Resources/Textures");
    }
    // The game goes first, then the device while the kernel is still running, then the kernel.
    // Resetting an already empty device pointer does nothing, which lets a test destroy the device
    // early.
    void TearDown() override
    {
        kernel.SetCurrentGame(nullptr);
        mesa.reset();
        kernel.Shutdown();
    }
    // A named font can be saved to and loaded from FontFile(name); without a name it is a
    // temporary resource. The caller owns a reference and has to call Release before the kernel
    // shuts down.
    GFXFont* NewFont(const char* name = nullptr)
    {
        return static_cast<GFXFont*>(name ? factory->NewResource(kResourceTypeFont, String(name))
                                          : factory->CreateTemporaryResource(kResourceTypeFont));
    }
    // Type and page size are set before the import, after which page 0 exists and the space sits
    // in its cell 1, so the first glyph a test adds gets index 2. The import uses EXPECT because
    // ASSERT can't be used in a function that returns a value.
    GFXFont* NewDynamicFont(uint32_t requestedPageSize = 512)
    {
        GFXFont* font = NewFont();
        font->SetType(GFXFont::kTypeDynamic);
        font->SetPageSize(requestedPageSize);
        EXPECT_TRUE(font->ImportFontFile(kFontPath));
        return font;
    }
    std::string FontFile(const char* name) const { return dir.Path() + "/Resources/Fonts/" + name + ".fnt"; }
    // The header of a saved font file (tag and version byte) with another version byte.
    std::vector<uint8_t> HeaderWithVersion(uint8_t version)
    {
        GFXFont* font = NewFont("header");
        font->SetType(GFXFont::kTypeNone);
        EXPECT_TRUE(font->Save());
        font->Release();
        std::vector<uint8_t> bytes = ReadAll(FontFile("header"));
        // The file starts with a 4-byte tag length, then the tag, then the version byte. Cutting
        // at 4 + length + 1 drops the saved body, so callers can append their own; with a tag of 4
        // bytes, 9 bytes would remain.
        uint32_t tagLength = 0;
        std::memcpy(&tagLength, bytes.data(), 4);
        bytes.resize(4 + tagLength + 1);
        bytes.back() = version;
        return bytes;
    }

    Kernel&                     kernel = Kernel::GetInstance();
    TempDir                     dir;
    ResourceFactory*            factory = nullptr;
    std::unique_ptr<MesaDevice> mesa;
};
}

TEST_F(GFXFontTest, GlyphIndicesByFontType)
{
    struct Case
    {
        uint8_t  type;
        uint8_t  codePage;
        uint32_t code;
        uint16_t glyph;
    };
    // Type 1 looks codes up in the code page: 0x0416 is 0xB6 on page 5 but 0, meaning unmapped, on
    // page 0. Type 2 numbers its few characters from its own list, such as 12 for '.'. Type 3
    // turns control codes into 0xFF00 plus the code, so 10 gives 0xFF0A, and 'A' gives 0 because
    // nothing has been rendered.
    const Case cases[] = {
        {1, 0, 'A', 0x41},     {1, 0, 0x20AC, 0x80},  {1, 0, 0x0416, 0},
        {1, 5, 0x0416, 0xB6},  {1, 5, 0x2014, 0x7F},
        {1, 15, 0x20AC, 0xA4}, {1, 15, 0x017D, 0xB4},
        // Codes below 256 are their own glyph whatever the page says of them.
        {1, 15, 0xA4, 0xA4},   {1, 5, 0xB6, 0xB6},
        {1, 6, 0xFEFB, 0x7F},  {1, 6, 0xFEFC, 0x1F},  {1, 6, 0x0644, 0xE4},
        {1, 2, 0x0141, 0xA3},  {1, 7, 0x03A3, 0xD3},  {1, 9, 0x011E, 0xD0},
        // A page without table leaves the map empty.
        {1, 3, 0x20AC, 0},     {1, 3, 'A', 'A'},
        {2, 0, '1', 1},        {2, 0, '%', 14},       {2, 0, '.', 12},  {2, 0, 'x', 15}, {2, 0, 266, 16},
        {2, 0, 13, 17},        {2, 0, '-', 10},
        {3, 3, 10, 0xFF0A},    {3, 3, 13, 0xFF0D},    {3, 3, 0, 0xFF00}, {3, 3, 'A', 0},
        {0, 0, 'A', 0},        {4, 0, 'A', 0},
    };
    GFXFont* font = NewFont();
    for (const Case& c : cases)
    {
        font->SetType(c.type);
        // One font runs through every row, so a new page has to replace the old map: 0x20AC,
        // mapped on pages 0 and 15, must be 0 again on page 3.
        font->SetCodePage(c.codePage);
        EXPECT_EQ(font->GetGlyphIndex(c.code), c.glyph)
            << "type " << int(c.type) << " page " << int(c.codePage) << " code " << std::hex << c.code;
    }
    // Numeric text: 12.5%.
    font->SetType(GFXFont::kTypeNumeric);
    std::vector<uint16_t> numeric;
    for (char ch : std::string("12.5%")) numeric.push_back(font->GetGlyphIndex(uint8_t(ch)));
    EXPECT_EQ(numeric, (std::vector<uint16_t>{1, 2, 12, 5, 14}));

    // Control glyphs of a dynamic font have no cell: width 0, height 1, offset 0.
    font->SetType(GFXFont::kTypeDynamic);
    for (uint16_t glyph : {uint16_t(0xFF0A), uint16_t(0xFF0D)})
    {
        EXPECT_EQ(font->GetGlyphWidth(glyph), 0.0f);
        EXPECT_EQ(font->GetGlyphHeight(glyph), 1.0f);
        EXPECT_EQ(font->GetGlyphOffset(glyph), 0.0f);
    }
    font->Release();
}

TEST_F(GFXFontTest, LookupsOutsideTheTablesGiveNeutralMetrics)
{
    GFXFont* bitmap = NewFont();
    bitmap->SetGlyphWidth(7, 0.5f);
    // Widths are stored as a byte: 0.5 x 255 is 127.5, cut to 127, so 127/255 comes back rather
    // than 0.5.
    EXPECT_NEAR(bitmap->GetGlyphWidth(7), 127.0f / 255.0f, 1e-6);
    for (uint16_t glyph : {uint16_t(0xFFFF), uint16_t(256), uint16_t(0x1234)})
    {
        EXPECT_EQ(bitmap->GetGlyphWidth(glyph), 0.0f) << glyph;
        EXPECT_EQ(bitmap->GetGlyphHeight(glyph), 1.0f);
        EXPECT_EQ(bitmap->GetGlyphOffset(glyph), 0.0f);
    }
    bitmap->Release();

    GFXFont* dynamic = NewDynamicFont(256);
    ASSERT_EQ(dynamic->GetPageCount(), 1u);
    for (uint16_t glyph : {uint16_t(0x0305), uint16_t(0xFFFF)})
    {
        EXPECT_EQ(dynamic->GetGlyphWidth(glyph), 0.0f);
        EXPECT_EQ(dynamic->GetGlyphHeight(glyph), 1.0f);
        EXPECT_EQ(dynamic->GetGlyphOffset(glyph), 0.0f);
    }
    EXPECT_EQ(dynamic->GetPageTexture(3), nullptr);
    dynamic->Release();
}

TEST_F(GFXFontTest, NearestPowerOfTwo)
{
    // A tie goes to the smaller power: 6 is 2 away from both 4 and 8 and gives 4, and 384 gives
    // 256. For the largest value the nearer power, 2^32, doesn't fit in 32 bits, so the result is
    // 0x80000000. Zero gives 2, not 1.
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 2}, {1, 1}, {3, 2}, {5, 4}, {6, 4}, {7, 8}, {64, 64}, {384, 256}, {300, 256}, {0xFFFFFFFFu, 0x80000000u}};
    for (const auto& c : cases) EXPECT_EQ(GFXFont::NearestPowerOfTwo(c.first), c.second) << c.first;
}

TEST_F(GFXFontTest, DynamicFontRendersGlyphsIntoPages)
{
    LogCapture log;
    EXPECT_FALSE(GFXFont::HasLibrary());
    GFXFont* font = NewDynamicFont(256);
    EXPECT_TRUE(GFXFont::HasLibrary());
    ASSERT_TRUE(font->HasFace());
    EXPECT_EQ(font->GetPageSize(), 256);
    // The space is glyph 1 on page 0, and has no pixels: half a cell wide.
    EXPECT_EQ(font->GetGlyphIndex(' '), 1);
    EXPECT_TRUE(log.Contains("Created dynamic font page 0 (256x256)"));
    EXPECT_EQ(log.Entries().back().channel, 3u);
    EXPECT_NEAR(font->GetGlyphWidth(1), 127.0f / 255.0f, 1e-6);

    // PrepareGlyphs renders the characters that have no cell yet; GetGlyphIndex only looks up, so
    // it has to come second.
    ASSERT_TRUE(font->PrepareGlyphs("A", 1, false));
    EXPECT_EQ(font->GetGlyphIndex('A'), 2);
    EXPECT_GT(font->GetGlyphWidth(2), 0.3f);
    EXPECT_GT(font->GetGlyphHeight(2), 0.3f);

    // U+00A0 gets a cell without pixels; U+200B has no pixels and is no space: it stays
    // unmapped and is tried again (and fails again) at the next preparation.
    ASSERT_TRUE(font->PrepareGlyphs("\xC2\xA0\xE2\x80\x8B", 5, true));
    const uint16_t nbsp = font->GetGlyphIndex(0xA0);
    EXPECT_EQ(nbsp, 3);
    EXPECT_EQ(font->GetGlyphPage(0)->advance[3], 127);
    EXPECT_EQ(font->GetGlyphPage(0)->height[3], 0);
    EXPECT_EQ(font->GetGlyphPage(0)->offset[3], 0);
    EXPECT_EQ(font->GetGlyphIndex(0x200B), 0);
    EXPECT_EQ(font->GetNextGlyph(), 4);
    ASSERT_TRUE(font->PrepareGlyphs("\xE2\x80\x8B", 3, true));
    EXPECT_EQ(font->GetNextGlyph(), 4);

    // Fill page 0 (cells 4 to 255), then one more glyph opens page 1 at 0x0100.
    std::string text;
    uint32_t    code = 0x21;
    // 252 cells are left. The codes from 0x21 to 0x7E without 'A' fill 93, those from 0xA1 to 0xFF
    // without 0xAD fill 94, and 0x100 to 0x140 the last 65. A skipped code must not use up a cell,
    // so cell is counted in the body.
    for (uint32_t cell = 4; cell <= 255; ++code)
    {
        if (code == 'A' || code == 0x7F || (code >= 0x80 && code <= 0xA0) || code == 0xAD) continue;
        uint8_t  bytes[4];
        uint32_t n = UTF8::EncodeCodePoint(code, bytes);
        text.append(reinterpret_cast<char*>(bytes), n);
        ++cell;
    }
    // The loop steps code once more after the last cell, hence the minus one: code ends at 0x141
    // and the last glyph is 0x140.
    const uint32_t lastOfPage0 = code - 1;
    ASSERT_TRUE(font->PrepareGlyphs(text.c_str(), uint32_t(text.size()), true));
    EXPECT_EQ(font->GetGlyphIndex(lastOfPage0), 0x00FF);
    EXPECT_EQ(font->GetPageCount(), 1u);
    // Filling the last cell uploaded the page.
    EXPECT_FALSE(font->IsPageDirty());
    EXPECT_EQ(font->GetNextGlyph(), 0x0100);

    log.Clear();
    ASSERT_TRUE(font->PrepareGlyphs("\xC5\x81", 2, true)); // U+0141
    EXPECT_EQ(font->GetGlyphIndex(0x141), 0x0100);
    EXPECT_EQ(font->GetPageCount(), 2u);
    EXPECT_TRUE(log.Contains("Created dynamic font page 1 (256x256)"));
    EXPECT_EQ(font->GetNextGlyph(), 0x0101);

    // Pages in order of first use, control glyphs never.
    const uint16_t glyphs[] = {0x0100, 0xFF0A, 2, 0x0101, 5};
    uint8_t        pages[255];
    uint32_t       pageCount = 0;
    ASSERT_TRUE(font->GetUsedPages(glyphs, 5, pages, pageCount));
    ASSERT_EQ(pageCount, 2u);
    EXPECT_EQ(pages[0], 1);
    EXPECT_EQ(pages[1], 0);

    // Reload-like restart of the store: a bitmap font cannot list pages.
    GFXFont* bitmap = NewFont();
    EXPECT_FALSE(bitmap->GetUsedPages(glyphs, 5, pages, pageCount));
    EXPECT_FALSE(bitmap->PrepareGlyphs("A", 1, false));
    bitmap->Release();
    font->Release();

    // The one library handle goes with the kernel's shut-down.
    mesa.reset();
    kernel.Shutdown();
    EXPECT_FALSE(GFXFont::HasLibrary());
    // TearDown shuts the kernel down again, so it is started once more here.
    ASSERT_TRUE(kernel.Init(1));
}

TEST_F(GFXFontTest, GlyphPixelsLandInTheirCellAndReachTheDeviceInOneUpload)
{
    GFXFont* font = NewDynamicFont(256);
    const uint32_t cell = 16, size = 256;
    ASSERT_TRUE(font->PrepareGlyphs("T", 1, false));
    const uint16_t t = font->GetGlyphIndex('T');
    ASSERT_EQ(t, 2);
    // Bound by reference, so the comparison with the texture at the end also sees the glyphs
    // rendered after this point.
    const auto& pixels = font->GetPagePixels();
    ASSERT_EQ(pixels.GetCount(), size * size);

    // Grid row 0, column 2: buffer rows 15 x cell and up, columns 2 x cell and up.
    uint32_t lowest = size, highest = 0, inked = 0;
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x)
        {
            const uint32_t word = pixels[y * size + x];
            if (!word) continue;
            ++inked;
            const uint8_t v = uint8_t(word);
            // Each pixel repeats one coverage value in all four bytes, for example 0x80 as
            // 0x80808080.
            EXPECT_EQ(word, v * 0x01010101u);
            EXPECT_GE(y, 15 * cell);
            EXPECT_GE(x, 2 * cell);
            EXPECT_LT(x, 3 * cell);
            lowest  = std::min(lowest, y);
            highest = std::max(highest, y);
        }
    ASSERT_GT(inked, 0u);
    // The bar of the T is the top of the picture: the highest buffer rows.
    auto rowInk = [&](uint32_t y) {
        uint32_t n = 0;
        for (uint32_t x = 2 * cell; x < 3 * cell; ++x) n += pixels[y * size + x] != 0;
        return n;
    };
    EXPECT_GT(rowInk(highest), rowInk(lowest));
    // Height: the inked rows of the cell as a fraction of it.
    EXPECT_EQ(font->GetGlyphPage(0)->height[2], uint8_t(float(highest - lowest + 1) / cell * 255.0f));

    // A descender sits lower than the T.
    ASSERT_TRUE(font->PrepareGlyphs("g", 1, false));
    EXPECT_LT(font->GetGlyphOffset(font->GetGlyphIndex('g')), font->GetGlyphOffset(t));

    // The page is uploaded once, when its texture is fetched after the new glyphs.
    GLES2Recorder gl(true);
    ASSERT_TRUE(font->PrepareGlyphs("Wxy", 3, false));
    // Rendering touches only the pixel buffer; both upload calls are summed because either one may
    // carry the page.
    EXPECT_EQ(gl.Count("TexSubImage2D") + gl.Count("TexImage2D"), 0);
    GFXTexture* texture = font->GetPageTexture(0);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(gl.Count("TexSubImage2D") + gl.Count("TexImage2D"), 1);
    EXPECT_EQ(font->GetPageTexture(0), texture);
    EXPECT_EQ(gl.Count("TexSubImage2D") + gl.Count("TexImage2D"), 1);
    const std::vector<uint8_t> image = ReadTextureRGBA(texture);
    ASSERT_EQ(image.size(), size_t(size) * size * 4);
    // The first channel of each texel has to match the low byte of the buffer word at the same
    // index, so the row order is the same in both.
    for (uint32_t i = 0; i < size * size; ++i)
        ASSERT_EQ(image[i * 4], uint8_t(pixels[i])) << i;
    font->Release();
}

TEST_F(GFXFontTest, WideGlyphsAreClippedToTheirCell)
{
    // A cell of 16 pixels: some glyphs are wider than their cell.
    GFXFont* font = NewDynamicFont(256);
    const uint32_t size = 256, cell = 16;
    for (uint32_t code : {0x2014u, 0x2026u, 0x04C1u, 0x0428u, 0x0174u, uint32_t('W'), uint32_t('M'), uint32_t('m')})
    {
        // A real copy is needed: RenderGlyph changes the font's own buffer, to which after refers.
        // All eight glyphs fit on page 0, so before and after show the same page.
        const std::vector<uint32_t> before(font->GetPagePixels().begin(), font->GetPagePixels().end());
        const uint16_t k = font->GetNextGlyph();
        ASSERT_TRUE(font->RenderGlyph(code)) << code;
        const auto&    after = font->GetPagePixels();
        // Grid rows count from the top and buffer rows from the bottom: glyph 18 is column 2, row
        // 1, so x0 = 32 and y0 = (15 - 1) x 16 = 224.
        const uint32_t x0 = (k % 16) * cell, y0 = (15 - k / 16) * cell;
        for (uint32_t i = 0; i < size * size; ++i)
        {
            if (after[i] == before[i]) continue;
            const uint32_t x = i % size, y = i / size;
            ASSERT_TRUE(x >= x0 && x < x0 + cell && y >= y0 && y < y0 + cell) << "glyph " << code << " wrote " << x << "," << y;
        }
    }
    font->Release();
}

TEST_F(GFXFontTest, PageSizesFollowTheDeviceAndTheGameOption)
{
    GFXDeviceCaps& caps = mesa->Device().GetCapsForUpdate();
    const uint32_t deviceLargest = caps.maxTextureSize;
    Game* game = VEK_NEW(Game, kMemoryTagNone);
    kernel.SetCurrentGame(game);
    // The kernel's own reference keeps the game alive for the SetOption calls until TearDown
    // clears it.
    game->Release();
    struct Case
    {
        uint32_t largest, option, requested;
        uint16_t page;
    };
    // The option is rounded to the nearest power of two and then limits the request: 300 becomes
    // 256 and cuts 512 to 256, while 1000 becomes 1024 and leaves 512 alone. An option of 0 sets
    // no limit. The 16 by 16 grid makes 16 the smallest page.
    const Case cases[] = {
        {256, 0, 512, 256},    {4096, 300, 512, 256}, {4096, 384, 512, 256}, {4096, 1000, 512, 512},
        {4096, 0, 512, 512},
        // Not a power of two: used as it is.
        {4096, 0, 300, 300},
        // A cell keeps at least one pixel, and the 16-bit size never wraps to 0.
        {4096, 0, 0, 16},      {4096, 0, 5, 16},      {70000, 0, 0xFFFF, 0x8000},
    };
    const std::vector<uint8_t> ttf = ReadAll(kFontPath);
    for (const Case& c : cases)
    {
        caps.maxTextureSize = c.largest;
        game->SetOption(Game::kOptionMaxDynamicFontSize, c.option);
        // Version 3 body for a dynamic font: type, reserved word, 16-bit page size with the low
        // byte first, data length, font data. Writing the file directly lets sizes such as 0 reach
        // Load as they are.
        std::vector<uint8_t> file = HeaderWithVersion(3);
        PutU32(file, 3);
        PutU32(file, 0);
        file.push_back(uint8_t(c.requested));
        file.push_back(uint8_t(c.requested >> 8));
        PutU32(file, uint32_t(ttf.size()));
        file.insert(file.end(), ttf.begin(), ttf.end());
        WriteAll(FontFile("sized"), file);
        GFXFont* font = NewFont("sized");
        // Only the size is looked at here: no page is made for the larger ones.
        caps.maxTextureSize = c.largest;
        ASSERT_TRUE(font->Load());
        ASSERT_TRUE(font->HasFace());
        EXPECT_EQ(font->GetPageSize(), c.page) << c.largest << " " << c.option << " " << c.requested;
        EXPECT_EQ(font->GetRequestedPageSize(), uint16_t(c.requested));
        font->Release();
    }
    caps.maxTextureSize = deviceLargest;
}

TEST_F(GFXFontTest, FilesRoundTripAndOldVersionsKeepTheirDefaults)
{
    LogCapture log;
    const uint8_t rgb[4 * 3] = {};
    ASSERT_TRUE(ImageUtils::WriteTGA((dir.Path() + "/Resources/Textures/glyphs.tga").c_str(), 2, 2, 3, rgb, false, false));

    // Bitmap font with a texture and widths.
    GFXFont* bitmap = NewFont("bitmap");
    Resource* texture = factory->GetResource(kResourceTypeTexture, String("glyphs"));
    ASSERT_NE(texture, nullptr);
    bitmap->SetType(GFXFont::kTypeBitmap);
    bitmap->SetCodePage(5);
    bitmap->SetReservedWord(0xCAFEF00Du);
    bitmap->SetTexture(static_cast<GFXTexture*>(texture));
    texture->Release();
    bitmap->SetGlyphWidth(65, 0.2f);
    bitmap->SetGlyphWidth(66, 2.0f);
    ASSERT_TRUE(bitmap->Save());
    bitmap->Release();

    GFXFont* loaded = static_cast<GFXFont*>(factory->GetResource(kResourceTypeFont, String("bitmap")));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetType(), GFXFont::kTypeBitmap);
    EXPECT_EQ(loaded->GetCodePage(), 5);
    EXPECT_EQ(loaded->GetGlyphIndex(0x0416), 0xB6);
    EXPECT_EQ(loaded->GetReservedWord(), 0xCAFEF00Du);
    ASSERT_NE(loaded->GetTexture(), nullptr);
    EXPECT_EQ(std::string(loaded->GetTexture()->GetName().Chars()), "glyphs");
    // 0.2 x 255 is 51, 2.0 is held at 255, and glyph 67 was never set, so it has the default 255.
    EXPECT_EQ(loaded->GetGlyphWidthByte(65), 51);
    EXPECT_EQ(loaded->GetGlyphWidthByte(66), 255);
    EXPECT_EQ(loaded->GetGlyphWidthByte(67), 255);
    // Dependencies: the texture, once, and only when modified with modifiedOnly.
    ResourceRefList list;
    // The result tells whether the list gained an entry, so the second call, which finds the
    // texture already listed, returns false.
    EXPECT_TRUE(loaded->GetDependencies(kResourceTypeAll, list, false));
    EXPECT_FALSE(loaded->GetDependencies(kResourceTypeTexture, list, false));
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list[0].kind, kResourceTypeTexture);
    ResourceRefList modified;
    EXPECT_FALSE(loaded->GetDependencies(kResourceTypeAll, modified, true));
    ResourceRefList meshes;
    EXPECT_FALSE(loaded->GetDependencies(kResourceTypeMesh, meshes, false));
    loaded->Release();

    // Version 1 has no widths; an empty name and a missing texture are warned about.
    const struct
    {
        const char* name;
        const char* texture;
        const char* warning;
    } oldFiles[] = {{"old", "glyphs", nullptr},
                    {"unnamed", "", "Null Texture name, discarding it."},
                    {"missing", "nothere", "Invalid Texture 'nothere', discarding it."}};
    for (const auto& c : oldFiles)
    {
        std::vector<uint8_t> file = HeaderWithVersion(1);
        // Version 1 body: type 1, reserved word 7, then the texture name as a length and its bytes
        // without a terminator. Nothing follows, so all 256 widths must take the default.
        PutU32(file, 1);
        PutU32(file, 7);
        PutU32(file, uint32_t(std::strlen(c.texture)));
        file.insert(file.end(), c.texture, c.texture + std::strlen(c.texture));
        WriteAll(FontFile(c.name), file);
        log.Clear();
        GFXFont* font = NewFont(c.name);
        ASSERT_TRUE(font->Load()) << c.name;
        for (uint32_t g = 0; g < 256; ++g) ASSERT_EQ(font->GetGlyphWidthByte(uint8_t(g)), 255);
        EXPECT_EQ(font->GetTexture() != nullptr, c.warning == nullptr) << c.name;
        if (c.warning)
        {
            EXPECT_TRUE(log.Contains(c.warning)) << c.name;
            EXPECT_EQ(log.Entries().back().channel, 3u);
        }
        font->Release();
    }

    // Types 0 and above 3 end after the reserved word.
    for (uint32_t type : {0u, 4u, 200u})
    {
        std::vector<uint8_t> file = HeaderWithVersion(3);
        PutU32(file, type);
        PutU32(file, 0x12345678u);
        WriteAll(FontFile("plain"), file);
        GFXFont* font = NewFont("plain");
        ASSERT_TRUE(font->Load());
        EXPECT_EQ(font->GetType(), uint8_t(type));
        EXPECT_EQ(font->GetReservedWord(), 0x12345678u);
        ASSERT_TRUE(font->Save());
        // Saving must give back the same bytes, so even a type without a body of its own survives,
        // and the version byte written is 3.
        EXPECT_EQ(ReadAll(FontFile("plain")), file);
        font->Release();
    }
}

TEST_F(GFXFontTest, DynamicFontFilesAndReload)
{
    const std::vector<uint8_t> ttf = ReadAll(kFontPath);
    GFXFont* font = NewFont("dyn");
    font->SetType(GFXFont::kTypeDynamic);
    font->SetPageSize(128);
    ASSERT_TRUE(font->SetFontData(ttf.data(), uint32_t(ttf.size())));
    ASSERT_TRUE(font->Save());
    font->Release();

    GFXFont* loaded = static_cast<GFXFont*>(factory->GetResource(kResourceTypeFont, String("dyn")));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetRequestedPageSize(), 128);
    EXPECT_EQ(loaded->GetPageSize(), 128);
    ASSERT_EQ(loaded->GetFontData().GetSize(), ttf.size());
    EXPECT_EQ(std::memcmp(loaded->GetFontData().GetData(), ttf.data(), ttf.size()), 0);
    EXPECT_EQ(loaded->GetGlyphIndex(' '), 1);
    ASSERT_TRUE(loaded->PrepareGlyphs("xyz", 3, false));
    EXPECT_EQ(loaded->GetNextGlyph(), 5);
    // Reload throws the rendered glyphs away and starts over with one page holding just the space,
    // so x must be prepared again before it can be looked up.
    ASSERT_TRUE(loaded->Reload());
    EXPECT_EQ(loaded->GetGlyphIndex(' '), 1);
    EXPECT_EQ(loaded->GetGlyphIndex('x'), 0);
    EXPECT_EQ(loaded->GetNextGlyph(), 2);
    EXPECT_EQ(loaded->GetPageCount(), 1u);
    loaded->Release();

    // Version 2 has no page size: 512. A data length past the end is cut to what is there.
    std::vector<uint8_t> file = HeaderWithVersion(2);
    PutU32(file, 3);
    PutU32(file, 0);
    PutU32(file, 0x7FFFFFFFu);
    file.insert(file.end(), ttf.begin(), ttf.end());
    WriteAll(FontFile("v2"), file);
    GFXFont* v2 = NewFont("v2");
    ASSERT_TRUE(v2->Load());
    EXPECT_EQ(v2->GetFontData().GetSize(), ttf.size());
    EXPECT_EQ(v2->GetPageSize(), 512);
    EXPECT_TRUE(v2->HasFace());
    v2->Release();

    // Without a face a dynamic font maps nothing and builds no string.
    GFXFont* empty = NewFont();
    empty->SetType(GFXFont::kTypeDynamic);
    EXPECT_TRUE(empty->SetFontData(nullptr, 0));
    EXPECT_FALSE(empty->OpenFace());
    uint16_t glyphs[8];
    // Starts at 9 so that the 0 checked below must have been written by the call.
    uint32_t count  = 9;
    uint16_t cursor = GFXFont::kNoCursor;
    EXPECT_FALSE(empty->BuildGlyphString(glyphs, count, "ab", 2, cursor, true));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(empty->PrepareGlyphs("ab", 2, true));
    EXPECT_EQ(empty->GetGlyphIndex('a'), 0);
    empty->Release();
}

TEST_F(GFXFontTest, CreationFailureAndTheDevicesDefaultFont)
{
    LogCapture log;
    // Makes just the next allocation fail; the later call with 0 clears the setting, so that it
    // can't hit the second Create.
    Memory::FailNextAllocations(1);
    GFXFont* none = nullptr;
    EXPECT_FALSE(GFXFont::Create(GFXFont::kTypeBitmap, none));
    Memory::FailNextAllocations(0);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(log.Contains("Not enough memory to allocate font"));

    GFXFont* font = nullptr;
    ASSERT_TRUE(GFXFont::Create(GFXFont::kTypeNumeric, font));
    EXPECT_EQ(font->GetType(), GFXFont::kTypeNumeric);
    GFXDevice& device = mesa->Device();
    EXPECT_EQ(device.SetDefaultFont(font), 1u);
    // Setting the same font again must not add a reference: the count of 2 is one for the test and
    // one for the device, and the device's Shutdown gives its own back.
    EXPECT_EQ(device.SetDefaultFont(font), 1u);
    EXPECT_EQ(font->GetRefCount(), 2u);
    EXPECT_EQ(device.GetDefaultFont(), font);
    device.Shutdown();
    EXPECT_EQ(device.GetDefaultFont(), nullptr);
    EXPECT_EQ(font->GetRefCount(), 1u);
    font->Release();
}
