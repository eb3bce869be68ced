#include <gtest/gtest.h>
#include <GLES2/gl2.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "Platform/PlatformTest.h"
#include "support/MesaDevice.h"
#include "support/TempDir.h"

namespace
{
typedef GFXDeviceContext C;
typedef GFXDevice        D;

// DejaVu Sans, from Debian's fonts-dejavu-core (scripts/packages.txt).
const char kFontPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const int  kSize       = 64;

// One glyph quad as written into the 2D ring (box coordinates) and its texture rectangle.
struct Quad
{
    float xL, yB, xR, yT, uL, vB, uR, vT;
    bool  IsZero() const { return !xL && !yB && !xR && !yT && !uL && !vB && !uR && !vT; }
};

// The parameters of one text draw, with the defaults of a left-aligned, top-aligned label
// over the whole window.
struct Text
{
    float       x0 = -1, y0 = -1, x1 = 1, y1 = 1, rotation = 0;
    const char* text = "ABC";
    uint8_t     encoding = 0, rightToLeft = 0;
    GFXFont*    font = nullptr;
    uint32_t    color = 0x808080FF;
    uint8_t     blend = 0;
    float       height = 0.25f;
    uint8_t     hAlign = 1, vAlign = 4, fixedCase = 0;
    float       letterSpacing = 0, lineSpacing = 0;
    uint16_t    cursor = 0xFFFF;
    uint32_t    cursorColor = 0x800000FF;
    uint16_t    displayStart = 0, displayEnd = 0xFFFF;
    float       clipTop = 0, clipBottom = 0;
    uint8_t     antialiasing = 0;
};

// A kernel (the factory makes the pages of dynamic fonts) and a Mesa device of 64 x 64 pixels
// inside a scene and a 2D bracket, with a bitmap font whose texture is opaque white: every
// glyph cell is solid, and its width is what the test sets.
class GFXDeviceTextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        PlatformTest::SetDisplaySize(kSize, kSize);
        mesa.reset(new MesaDevice());
        ASSERT_TRUE(mesa->IsValid());
        Device().SetClearColor(0x000000FF);
        Device().BeginScene(true, true, false);
        Device().UpdateViewport(1.0f);
        texture = MakeTexture(256, 1);
        ASSERT_NE(texture, nullptr);
        ASSERT_TRUE(GFXFont::Create(GFXFont::kTypeBitmap, font));
        font->SetTexture(texture);
        ASSERT_EQ(Device().Begin2D(false, 1.0f), 1u);
        ASSERT_FLOAT_EQ(Device().GetAspectRatio(), 1.0f);
    }
    void TearDown() override
    {
        if (mesa && mesa->IsValid())
        {
            Device().End2D();
            Device().EndScene();
        }
        if (font) font->Release();
        if (texture) texture->Release();
        mesa.reset();
        kernel.Shutdown();
    }

    GFXDevice& Device() { return mesa->Device(); }
    C*         Context() { return C::GetCurrent(); }

    // An opaque white texture of side x side pixels with its mipmap levels.
    static GFXTexture* MakeTexture(uint16_t side, uint8_t levels)
    {
        std::vector<uint8_t> pixels;
        for (uint32_t l = 0, s = side; l < levels; ++l, s /= 2) pixels.resize(pixels.size() + s * s * 4, 0xFF);
        GFXTexture* t = GFXTexture::CreateResource();
        if (t && !t->Create(side, side, 1, 0, 0, 0, pixels.data(), uint32_t(pixels.size()), GFXTexture::kFormatRGBA,
                            levels))
        {
            t->Release();
            return nullptr;
        }
        return t;
    }

    uint32_t Draw(const Text& t)
    {
        return Device().DrawText(t.x0, t.y0, t.x1, t.y1, t.rotation, t.text, t.encoding, t.rightToLeft,
                                 t.font ? t.font : font, t.color, t.blend, t.height, t.hAlign, t.vAlign, t.fixedCase,
                                 t.letterSpacing, t.lineSpacing, t.cursor, t.cursorColor, t.displayStart,
                                 t.displayEnd, t.clipTop, t.clipBottom, t.antialiasing);
    }
    // The quads of the last text draw: the vertices of the ring from its first vertex.
    std::vector<Quad> Quads()
    {
        const GFXVertexBuffer* b = Device().GetDynamicBuffer(D::kDynamic2D);
        std::vector<Quad> out;
        for (uint32_t i = Device().Get2DFirstVertex(); i + 6 <= Device().Get2DNextVertex(); i += 6)
        {
            float v[6][5];
            for (uint32_t k = 0; k < 6; ++k)
            {
                const uint8_t* p = b->GetData() + size_t(i + k) * b->GetStride();
                std::memcpy(v[k], p + b->GetComponentOffset(GFXVertexBuffer::kComponentPosition), 3 * sizeof(float));
                std::memcpy(v[k] + 3, p + b->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord0), 2 * sizeof(float));
            }
            // Bottom-left, top-left, top-right, bottom-right, bottom-left, top-right.
            out.push_back({v[0][0], v[0][1], v[2][0], v[2][1], v[0][3], v[0][4], v[2][3], v[2][4]});
        }
        return out;
    }
    // The glyph whose cell a quad samples (16 x 16 cells).
    static int Cell(const Quad& q) { return int(q.uL * 16.0f + 0.5f) + 16 * (15 - int(q.vB * 16.0f + 1e-3f)); }

    struct Drawn { uint32_t calls, vertices; };
    Drawn Since(const GFXFrameStatistics& before)
    {
        const GFXFrameStatistics& now = Device().GetFrameStatistics();
        return {now.drawCalls - before.drawCalls, now.vertices - before.vertices};
    }
    // Whether the pixel's red channel is set.
    static bool Lit(int x, int y)
    {
        glFinish();
        uint8_t p[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return p[0] > 0;
    }
    static void ClearScreen()
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // The cursor is drawn last, as a one-line outline of the cached square: its corners are
    // in the world matrix.
    float CursorX() const { return mesa->Device().GetWorldMatrix().m[12]; }
    float CursorY() const { return mesa->Device().GetWorldMatrix().m[13]; }
    float CursorHeight() const { return mesa->Device().GetWorldMatrix().m[5]; }

    Kernel&                     kernel = Kernel::GetInstance();
    TempDir                     dir;
    std::unique_ptr<MesaDevice> mesa;
    GFXTexture*                 texture = nullptr;
    GFXFont*                    font    = nullptr;
};
}

TEST_F(GFXDeviceTextTest, PreparationNeedsAFontWithItsTexture)
{
    Device().SetDefaultFont(nullptr);
    const GFXFrameStatistics before = Device().GetFrameStatistics();
    Text t;
    t.text = nullptr;
    EXPECT_EQ(Draw(t), 1u);

    // No font and no default font; a bitmap or fixed-table font without its texture.
    t.text = "A";
    EXPECT_EQ(Device().DrawText(-1, -1, 1, 1, 0, "A", 0, 0, nullptr, 0x808080FF, 0, 0.25f, 1, 4, 0, 0, 0, 0xFFFF, 0,
                                0, 0xFFFF, 0, 0, 0),
              0u);
    for (uint8_t type : {GFXFont::kTypeBitmap, GFXFont::kTypeNumeric})
    {
        GFXFont* bare = nullptr;
        ASSERT_TRUE(GFXFont::Create(type, bare));
        t.font = bare;
        EXPECT_EQ(Draw(t), 0u) << int(type);
        bare->Release();
    }
    EXPECT_EQ(Since(before).calls, 0u);

    // The default font is taken when none is given.
    Device().SetDefaultFont(font);
    EXPECT_EQ(Device().DrawText(-1, -1, 1, 1, 0, "A", 0, 0, nullptr, 0x808080FF, 0, 0.25f, 1, 4, 0, 0, 0, 0xFFFF, 0,
                                0, 0xFFFF, 0, 0, 0),
              1u);
    EXPECT_EQ(Since(before).calls, 1u);
    Device().SetDefaultFont(nullptr);
}

TEST_F(GFXDeviceTextTest, LeftAndCentredRunsStartWhereTheAlignmentSays)
{
    for (char c : {'A', 'B', 'C'}) font->SetGlyphWidth(uint8_t(c), 0.4f);
    // A box of 32 x 32 pixels in the middle; a line height of half the box: 16 pixels, and a
    // glyph cell of 16 x 16 pixels.
    Text t;
    t.x0 = t.y0 = -0.5f, t.x1 = t.y1 = 0.5f, t.height = 0.5f;

    ClearScreen();
    const GFXFrameStatistics before = Device().GetFrameStatistics();
    ASSERT_EQ(Draw(t), 1u);
    const Drawn drawn = Since(before);
    EXPECT_EQ(drawn.calls, 1u);
    EXPECT_EQ(drawn.vertices, 18u);
    std::vector<Quad> q = Quads();
    ASSERT_EQ(q.size(), 3u);
    const float unit = 0.5f;
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(q[i].xL, unit * 0.4f * float(i), 1e-5f) << i;
        EXPECT_NEAR(q[i].xR, unit * 0.4f * float(i + 1), 1e-5f) << i;
        EXPECT_NEAR(q[i].yB, 0.5f, 1e-6f) << i; // top alignment: the line's bottom is H - L
        EXPECT_NEAR(q[i].yT, 1.0f, 1e-6f) << i;
        EXPECT_EQ(Cell(q[i]), 'A' + i) << i;
        EXPECT_NEAR(q[i].uR - q[i].uL, 0.4f / 16.0f, 1e-6f) << i;
    }
    // Box coordinates become the window's through the world matrix: the run starts at x0.
    EXPECT_EQ(Device().GetWorldMatrix().m[12], -0.5f);
    EXPECT_EQ(Device().GetWorldMatrix().m[13], -0.5f);
    EXPECT_EQ(Context()->GetStateValue(C::kStateBlendEnable), 1u); // text always blends
    // Pixels: 3 x 0.4 cells = 19.2 pixels from x = 16, rows 40 to 47.
    EXPECT_FALSE(Lit(15, 44));
    EXPECT_TRUE(Lit(16, 44));
    EXPECT_TRUE(Lit(34, 44));
    EXPECT_FALSE(Lit(36, 44));
    EXPECT_FALSE(Lit(20, 30));

    // Centred: (W - unit x width) / 2 from x0; right: W - unit x width.
    struct Case { uint8_t align; float start; };
    for (const Case& c : {Case{0, (1.0f - unit * 1.2f) / 2.0f}, Case{2, 1.0f - unit * 1.2f}})
    {
        t.hAlign = c.align;
        ASSERT_EQ(Draw(t), 1u);
        q = Quads();
        ASSERT_EQ(q.size(), 3u);
        EXPECT_NEAR(q[0].xL, c.start, 1e-5f) << int(c.align);
    }

    // Centred vertically: the block of one line sits in the middle of the box.
    t.hAlign = 1, t.vAlign = 0;
    ASSERT_EQ(Draw(t), 1u);
    EXPECT_NEAR(Quads()[0].yB, 0.25f, 1e-6f);

    // A fixed-table font: 4 x 4 cells of a quarter of the texture each.
    GFXFont* numeric = nullptr;
    ASSERT_TRUE(GFXFont::Create(GFXFont::kTypeNumeric, numeric));
    numeric->SetTexture(texture);
    t.font = numeric, t.text = "15";
    ASSERT_EQ(Draw(t), 1u);
    q = Quads();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_NEAR(q[0].uL, 0.25f, 1e-6f); // glyph 1: column 1 of row 0
    EXPECT_NEAR(q[0].vT, 1.0f, 1e-6f);
    EXPECT_NEAR(q[1].uL, 0.25f, 1e-6f); // glyph 5: column 1 of row 1
    EXPECT_NEAR(q[1].vT, 0.75f, 1e-6f);
    numeric->Release();
}

TEST_F(GFXDeviceTextTest, JustifiedLinesStretchExceptTheLastOrOneEndedByANewline)
{
    font->SetGlyphWidth('A', 0.8f);
    font->SetGlyphWidth(' ', 0.4f);
    // The right edge of the last glyph of each line; the line bottoms tell the lines apart.
    auto rightEdges = [&](const Text& t) {
        EXPECT_EQ(Draw(t), 1u);
        std::vector<float> edges;
        float bottom = 1e9f;
        for (const Quad& q : Quads())
        {
            if (q.IsZero()) continue;
            if (q.yB != bottom) edges.push_back(0.0f), bottom = q.yB;
            edges.back() = q.xR;
        }
        return edges;
    };
    Text t;
    t.hAlign = 3;
    struct Case { const char* name; const char* text; float height; std::vector<float> edges; };
    const Case cases[] = {
        // Four cells a line: "AA AA" (3.6 cells) wraps before the last word.
        {"wrapped line stretched, last left", "AA AA AA", 0.25f, {2.0f, 0.8f}},
        {"a line ended by a newline stays left", "AA\nAA AA AA", 0.25f, {0.8f, 2.0f, 0.8f}},
        // Two cells a line and two lines in the box: the third line is cut, and the last
        // visible line is stretched too.
        {"cut text stretches its last line", "AA AA AA", 0.5f, {2.0f, 2.0f}},
        {"uncut, the same last line stays left", "AA AA", 0.5f, {2.0f, 1.6f}},
    };
    for (const Case& c : cases)
    {
        t.text = c.text, t.height = c.height;
        const std::vector<float> edges = rightEdges(t);
        ASSERT_EQ(edges.size(), c.edges.size()) << c.name;
        for (size_t i = 0; i < edges.size(); ++i) EXPECT_NEAR(edges[i], c.edges[i], 1e-5f) << c.name << " line " << i;
    }
}

TEST_F(GFXDeviceTextTest, LinesAboveTheScreenAreSkippedAndTallBlocksFitTheScreen)
{
    // A box 8 high from the bottom of the window, lines of 1 and no spacing, centred: six
    // lines make a block of 6, taller than the screen, so the block counts as 2 and at most
    // four lines are drawn: the line bottoms are 3, 2, 1, 0, -1, ... Lines above the top of
    // the screen are skipped: C, D, E and F are drawn; F lies below the box and is cut to
    // nothing by its lower edge.
    Text t;
    t.y1 = 7.0f, t.height = 0.125f, t.vAlign = 0;
    for (const char* text : {"A\nB\nC\nD\nE\nF", "A\nB\nC\nD\nE\nF\nG\nH"})
    {
        t.text = text;
        ASSERT_EQ(Draw(t), 1u) << text;
        const std::vector<Quad> q = Quads();
        ASSERT_EQ(q.size(), 4u) << text;
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(Cell(q[i]), 'C' + i) << text << " " << i;
            EXPECT_NEAR(q[i].yB, 2.0f - float(i), 1e-5f) << text << " " << i;
            EXPECT_NEAR(q[i].yT, 3.0f - float(i), 1e-5f) << text << " " << i;
        }
        EXPECT_EQ(q[3].yB, 0.0f) << text;
        EXPECT_EQ(q[3].yT, 0.0f) << text;
        EXPECT_FALSE(q[3].IsZero()) << text;
    }

    // The display range counts from the first visible line.
    t.text = "A\nB\nC\nD\nE\nF", t.displayStart = 0, t.displayEnd = 1;
    ASSERT_EQ(Draw(t), 1u);
    const std::vector<Quad> q = Quads();
    ASSERT_EQ(q.size(), 4u);
    EXPECT_EQ(Cell(q[0]), 'C');
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(q[i].IsZero()) << i;
}

TEST_F(GFXDeviceTextTest, DisplayRangeAndRightToLeft)
{
    Text t;
    t.x1 = 2.0f; // six cells a line: no wrapping
    t.text = "ABCD", t.displayStart = 0, t.displayEnd = 2;
    const GFXFrameStatistics before = Device().GetFrameStatistics();
    ASSERT_EQ(Draw(t), 1u);
    EXPECT_EQ(Since(before).vertices, 24u);
    std::vector<Quad> q = Quads();
    ASSERT_EQ(q.size(), 4u);
    EXPECT_EQ(Cell(q[0]), 'A');
    EXPECT_EQ(Cell(q[1]), 'B');
    EXPECT_TRUE(q[2].IsZero());
    EXPECT_TRUE(q[3].IsZero());

    // Right to left: letters reversed, the digit run kept in order, every quad 0.01 larger.
    t.text = "AB12", t.displayEnd = 0xFFFF, t.rightToLeft = 1;
    ASSERT_EQ(Draw(t), 1u);
    q = Quads();
    ASSERT_EQ(q.size(), 4u);
    const char order[] = {'1', '2', 'B', 'A'};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(Cell(q[i]), order[i]) << i;
        EXPECT_NEAR(q[i].xL, 0.5f * float(i) - 0.01f, 1e-5f) << i;
        EXPECT_NEAR(q[i].xR, 0.5f * float(i + 1) + 0.01f, 1e-5f) << i;
        EXPECT_NEAR(q[i].yB, 1.5f - 0.01f, 1e-5f) << i;
        EXPECT_NEAR(q[i].yT, 2.0f + 0.01f, 1e-5f) << i;
        EXPECT_NEAR(q[i].uR - q[i].uL, 1.0f / 16.0f, 1e-6f) << i; // the texture rectangle is not grown
    }
}

TEST_F(GFXDeviceTextTest, CursorPlacement)
{
    font->SetGlyphWidth('A', 0.4f);
    font->SetGlyphWidth('B', 0.4f);
    // Lines of 0.5 from the top of the window (box coordinates: bottoms 1.5, 1.0, 0.5).
    Text t;
    struct Case { const char* name; const char* text; uint8_t align; uint16_t cursor; float x, y; uint32_t quads; };
    const Case cases[] = {
        // The carriage return draws nothing and takes no cursor position.
        {"before the second line's first letter", "AB\r\nCD", 1, 4, -1.0f, 0.0f, 4},
        {"after the carriage-return line's last letter", "AB\r\nCD", 1, 2, -1.0f + 0.4f, 0.5f, 4},
        {"at a line's end", "AB", 1, 2, -1.0f + 0.4f, 0.5f, 2},
        {"inside a line", "AB", 1, 1, -1.0f + 0.2f, 0.5f, 2},
        // The empty second line: at the box's left edge, whatever the alignment.
        {"on an empty line", "AB\n\nCD", 0, 3, -1.0f, 0.0f, 4},
    };
    for (const Case& c : cases)
    {
        t.text = c.text, t.hAlign = c.align, t.cursor = c.cursor;
        const GFXFrameStatistics before = Device().GetFrameStatistics();
        ASSERT_EQ(Draw(t), 1u) << c.name;
        const Drawn drawn = Since(before);
        EXPECT_EQ(drawn.calls, 2u) << c.name;                    // the glyphs, then the cursor
        EXPECT_EQ(drawn.vertices, c.quads * 6 + 5) << c.name;    // the cursor outline: 5 vertices
        EXPECT_NEAR(CursorX(), c.x, 1e-5f) << c.name;
        EXPECT_NEAR(CursorY(), c.y, 1e-5f) << c.name;
        EXPECT_NEAR(CursorHeight(), 0.5f, 1e-5f) << c.name;
    }

    // An empty edit field draws only the cursor bar, placed by the alignment, in the cursor's
    // colour (the built-in texture is white).
    t.text = "", t.cursor = 0;
    t.x0 = t.y0 = -31.0f / 64.0f, t.x1 = t.y1 = 33.0f / 64.0f; // x0 and x1 at pixel centres
    struct Empty { uint8_t align; float x; int pixel; };
    for (const Empty& e : {Empty{1, t.x0, 16}, Empty{0, (t.x0 + t.x1) / 2.0f, 32}, Empty{2, t.x1, 48}})
    {
        ClearScreen();
        t.hAlign = e.align;
        const GFXFrameStatistics before = Device().GetFrameStatistics();
        ASSERT_EQ(Draw(t), 1u);
        EXPECT_EQ(Since(before).calls, 1u) << int(e.align);
        EXPECT_NEAR(CursorX(), e.x, 1e-6f) << int(e.align);
        EXPECT_TRUE(Lit(e.pixel, 32)) << int(e.align);
        EXPECT_FALSE(Lit(e.pixel + 2, 32)) << int(e.align);
    }
}

TEST_F(GFXDeviceTextTest, ClipTopCutsTheGlyphsAbove)
{
    font->SetGlyphWidth('A', 0.5f);
    const float row = 4.0f / 16.0f; // 'A' is in row 4 of the cells, counted from the top
    Text t;
    t.text = "A", t.height = 1.0f, t.clipTop = 0.5f; // one line filling the box
    ClearScreen();
    ASSERT_EQ(Draw(t), 1u);
    std::vector<Quad> q = Quads();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_NEAR(q[0].yB, 0.0f, 1e-6f);
    EXPECT_NEAR(q[0].yT, 1.0f, 1e-6f);
    EXPECT_NEAR(q[0].vT, 1.0f - row - 0.5f / 16.0f, 1e-6f); // the texture is cut with the quad
    EXPECT_TRUE(Lit(8, 16));
    EXPECT_FALSE(Lit(8, 48));

    // Two lines of half the box: the upper one lies wholly above the clip and gets zero height.
    t.text = "A\nB", t.height = 0.5f;
    ASSERT_EQ(Draw(t), 1u);
    q = Quads();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].yB, q[0].yT);
    EXPECT_NEAR(q[1].yT - q[1].yB, 1.0f, 1e-6f);

    // A clip at the bottom raises the glyphs' lower edge the same way.
    t.text = "A", t.height = 1.0f, t.clipTop = 0.0f, t.clipBottom = 0.25f;
    ASSERT_EQ(Draw(t), 1u);
    q = Quads();
    EXPECT_NEAR(q[0].yB, 0.5f, 1e-6f);
    EXPECT_NEAR(q[0].vB, 1.0f - row - 1.0f / 16.0f + 0.25f / 16.0f, 1e-6f);
}

// Scripts set the text height: one at or below 0 leaves no line height to lay out with.
TEST_F(GFXDeviceTextTest, NoLineHeightDrawsOnlyTheCursor)
{
    Text t;
    for (float height : {0.0f, -0.5f})
    {
        t.height = height, t.cursor = 0xFFFF;
        GFXFrameStatistics before = Device().GetFrameStatistics();
        EXPECT_EQ(Draw(t), 1u) << height;
        EXPECT_EQ(Since(before).calls, 0u) << height;
        t.cursor = 1;
        before = Device().GetFrameStatistics();
        EXPECT_EQ(Draw(t), 1u) << height;
        const Drawn drawn = Since(before);
        EXPECT_EQ(drawn.calls, 1u) << height;
        EXPECT_EQ(drawn.vertices, 5u) << height;
    }
}

TEST_F(GFXDeviceTextTest, LayoutStaysInsideTheGlyphArray)
{
    font->SetGlyphWidth('A', 0.8f);
    // A narrow box: one glyph a line.
    Text t;
    t.x1 = -0.8f, t.height = 0.1f, t.text = "AB";
    ASSERT_EQ(Draw(t), 1u);
    const uint32_t capacity = Device().GetTextGlyphs().GetCapacity();
    ASSERT_EQ(capacity, 5u); // 2 x 2 + 1

    // The array cannot grow for eight letters: the text is what fits, and its layout stops
    // where a break finds no room.
    t.text = "AAAAAAAA";
    Memory::FailNextAllocations(1000);
    const uint32_t result = Draw(t);
    Memory::FailNextAllocations(0);
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(Device().GetTextGlyphs().GetCapacity(), capacity);
    EXPECT_EQ(Quads().size(), 2u);

    // With room, every letter is laid out on its own line.
    ASSERT_EQ(Draw(t), 1u);
    EXPECT_EQ(Quads().size(), 8u);
    EXPECT_GE(Device().GetTextGlyphs().GetCapacity(), 17u);
}

// A text far longer than its box can show is laid out only as far as the box: the quads are
// those of the whole text's layout (the font's, on a glyph array of the whole text), while the
// device's glyph array and 2D ring grow only with what shows. Lines of 1/80 of the box, 80
// cells wide: about 6,000 glyphs fill it, more than the first part of the text laid out.
TEST_F(GFXDeviceTextTest, LongTextsAreLaidOutAsFarAsTheBoxShows)
{
    std::string words;
    for (int i = 0; words.size() < 1200000; ++i) words += (i % 7 == 0) ? "AAAAAAAAAAA " : "AAA ";
    struct Case
    {
        const char* name;
        size_t      bytes;
    };
    const Case cases[] = {
        {"the whole text in the box", 4500},     // past the first part, short of the box's end
        {"cut at the box's end", 20000},         // the box fills past the first part
        {"1.2 MB cut at the box's end", words.size()},
    };
    for (const Case& c : cases)
    {
        const std::string text = words.substr(0, c.bytes);
        // The reference: the font's layout of the whole text, clipped to the box.
        std::vector<uint16_t> glyphs(text.size() * 2 + 1);
        uint32_t count = 0;
        uint16_t cursor = GFXFont::kNoCursor;
        ASSERT_TRUE(font->BuildGlyphString(glyphs.data(), count, text.c_str(), uint32_t(text.size()), cursor, false));
        bool overflow = false;
        font->LayoutGlyphString(glyphs.data(), count, true, 0.0f, 0.0f, 0.0125f, 1.0f, true, overflow, cursor, nullptr, nullptr,
                                uint32_t(glyphs.size()));
        const size_t shown = size_t(std::count_if(glyphs.begin(), glyphs.begin() + count,
                                                  [](uint16_t g) { return g != GFXFont::kBreakGlyph && g != 0; }));
        EXPECT_EQ(overflow, c.bytes > 4500) << c.name;

        Text t;
        t.text = text.c_str(), t.height = 0.0125f, t.fixedCase = 1;
        ASSERT_EQ(Draw(t), 1u) << c.name;
        const std::vector<Quad> quads = Quads();
        EXPECT_EQ(quads.size(), shown) << c.name;
        const size_t lit = size_t(std::count_if(quads.begin(), quads.end(), [](const Quad& q) { return !q.IsZero(); }));
        EXPECT_EQ(lit, shown) << c.name;
        EXPECT_LT(Device().GetTextGlyphs().GetCapacity(), 80000u) << c.name;
        EXPECT_LT(Device().GetDynamicBuffer(D::kDynamic2D)->GetVertexCount(), 80000u) << c.name;
    }
}

// An Arabic label longer than the first part of a long text that is laid out (4,096 bytes),
// whose byte 4,096 falls inside the last word the box shows. The part may lay out differently
// from the whole text at its end (a lam without the alef that joins it is wider than their
// ligature), so what is drawn is compared with the font's layout of the whole text cut by the
// box, each line shaped and turned right to left as the device does. Every glyph is a cell
// wide but the ligatures, half a cell. Lines of 20.75 cells hold four words of four letters
// and their spaces; the last of the 114 lines the box shows is twelve behs, a space and the
// case's word, which fits only as the whole text lays it out, with the space after it cut.
TEST_F(GFXDeviceTextTest, LongTextsCutInsideAJoiningWordDrawAsTheWholeText)
{
    font->SetCodePage(GFXFont::kArabicCodePage);
    font->SetGlyphWidth(0x1F, 0.5f); // lam-alef, joined
    font->SetGlyphWidth(0x7F, 0.5f); // lam-alef, isolated
    const std::string beh = "\xD8\xA8", lam = "\xD9\x84", alef = "\xD8\xA7", hamzaAlef = "\xD8\xA3";
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    const int   lines = 114;
    const float lineCells = 20.75f, height = 1.0f / float(lines);
    // Filler lines of 36 bytes (16 behs and 4 spaces) or fewer, the first letters taken as
    // one-byte 'A's so that the lines take exactly the bytes asked for.
    auto filler = [&](size_t bytes) {
        const size_t n = (bytes + 35) / 36, ascii = n * 36 - bytes;
        std::string out;
        for (size_t letter = 0; letter < n * 16; ++letter)
        {
            out += letter < ascii ? std::string("A") : beh;
            if (letter % 4 == 3) out += ' ';
        }
        return out;
    };
    struct Case
    {
        const char* name;
        std::string word;
        size_t      before;      // bytes of the word before byte 4,096
        size_t      wordGlyphs;
    };
    const Case cases[] = {
        {"lam | alef", repeat(beh, 7) + lam + alef, 16, 8},
        {"lam | hamza alef", repeat(beh, 7) + lam + hamzaAlef, 16, 8},
        // The last beh of the part has its final form there, its medial one in the whole text.
        {"beh | beh", repeat(beh, 7), 12, 7},
        {"a letter cut in half", repeat(beh, 7), 13, 7},
        {"the box's cut at the part's end", repeat(beh, 7), 14, 7},
    };
    const std::string lastLine = repeat(beh, 12) + " ";
    for (const Case& c : cases)
    {
        const std::string text =
            filler(4096 - lastLine.size() - c.before) + lastLine + c.word + " " + filler(36 * 200);
        ASSERT_EQ(text.compare(4096 - c.before, c.word.size(), c.word), 0) << c.name;

        Text t;
        t.text = text.c_str(), t.encoding = 1, t.rightToLeft = 1, t.height = height;
        t.x1 = -1.0f + 2.0f * lineCells / float(lines);
        const float boxWidth = (t.x1 - t.x0) / (t.y1 - t.y0), lineHeight = (t.y1 - t.y0) * height;

        // The reference: (glyph, line) of every glyph of the whole text's layout.
        std::vector<uint16_t> glyphs(text.size() * 2 + 1);
        uint32_t count = 0;
        uint16_t cursor = GFXFont::kNoCursor;
        ASSERT_TRUE(font->BuildGlyphString(glyphs.data(), count, text.c_str(), uint32_t(text.size()), cursor, true));
        bool overflow = false;
        font->LayoutGlyphString(glyphs.data(), count, false, 0.0f, 0.0f, height, boxWidth, true, overflow, cursor,
                                nullptr, nullptr, uint32_t(glyphs.size()));
        ASSERT_TRUE(overflow) << c.name;
        std::vector<std::pair<int, int>> expected;
        std::vector<uint32_t> lineLengths;
        for (uint32_t start = 0; start <= count;)
        {
            uint32_t end = start;
            while (end < count && glyphs[end] != GFXFont::kBreakGlyph && glyphs[end] != 10 && glyphs[end] != 0) ++end;
            font->ApplyArabicForms(glyphs.data(), start, end - start);
            font->ReverseRun(glyphs.data(), start, end - start);
            for (uint32_t i = start; i < end; ++i) expected.push_back({glyphs[i], int(lineLengths.size())});
            lineLengths.push_back(end - start);
            start = end + 1;
        }
        // The case's word ends the last line the box shows.
        ASSERT_EQ(lineLengths.size(), size_t(lines)) << c.name;
        ASSERT_EQ(lineLengths.back(), 13 + c.wordGlyphs) << c.name;

        ASSERT_EQ(Draw(t), 1u) << c.name;
        std::vector<std::pair<int, int>> drawn;
        for (const Quad& q : Quads())
            drawn.push_back({Cell(q), int(std::lround((t.y1 - t.y0 + 0.01f - q.yT) / lineHeight))});
        EXPECT_EQ(drawn.size(), expected.size()) << c.name;
        EXPECT_TRUE(drawn == expected) << c.name;
    }
}

TEST_F(GFXDeviceTextTest, BatchingBuffersAndFilters)
{
    // A text longer than the 2D ring grows it, and the streams follow the grown buffer.
    std::string longText(400, 'A');
    Text t;
    t.text = longText.c_str(), t.height = 0.01f;
    ASSERT_EQ(Draw(t), 1u);
    GFXVertexBuffer* ring = Device().GetDynamicBuffer(D::kDynamic2D);
    EXPECT_GE(ring->GetVertexCount(), 400u * 6u);
    const GFXVertexStream& stream = Context()->GetStream(C::kStreamPosition);
    if (ring->GetDeviceBuffer())
        EXPECT_EQ(stream.buffer, ring->GetDeviceBuffer());
    else
        EXPECT_EQ(stream.pointer, static_cast<const void*>(ring->GetData()));

    // Trilinear minification only for a mipmapped texture of a bitmap font with antialiasing.
    GFXTexture* mipmapped = MakeTexture(256, 2);
    ASSERT_NE(mipmapped, nullptr);
    struct Case { GFXTexture* texture; uint8_t antialiasing; uint32_t minFilter; };
    t.text = "AB", t.height = 0.25f;
    for (const Case& c : {Case{texture, 1, C::kMinFilterNoMipmap2}, Case{mipmapped, 1, C::kMinFilterLinearMipmap2},
                          Case{mipmapped, 0, C::kMinFilterNoMipmap2}})
    {
        font->SetTexture(c.texture);
        t.antialiasing = c.antialiasing;
        ASSERT_EQ(Draw(t), 1u);
        const GFXTextureStage& stage = Context()->GetTextureStage(0);
        EXPECT_EQ(stage.minFilter, c.minFilter) << c.texture->GetMipCount() << int(c.antialiasing);
        EXPECT_EQ(stage.magFilter, uint32_t(C::kMagFilterLinear));
        EXPECT_EQ(stage.wrapS, uint32_t(C::kWrapClampToEdge));
    }
    font->SetTexture(texture);
    mipmapped->Release();
}

TEST_F(GFXDeviceTextTest, DynamicFontDrawsOncePerPage)
{
    GFXFont* dynamic = static_cast<GFXFont*>(kernel.GetResourceFactory()->CreateTemporaryResource(kResourceTypeFont));
    ASSERT_NE(dynamic, nullptr);
    dynamic->SetType(GFXFont::kTypeDynamic);
    dynamic->SetPageSize(256);
    ASSERT_TRUE(dynamic->ImportFontFile(kFontPath));
    // Fill page 0 with the Latin letters of U+0021 on, so that the last one lands on page 1.
    std::string all;
    uint32_t code = 0x21;
    while (dynamic->GetPageCount() < 2 && code < 0x800)
    {
        const char bytes[3] = {char(0xC0 | (code >> 6)), char(0x80 | (code & 0x3F)), 0};
        const std::string c = code < 0x80 ? std::string(1, char(code)) : std::string(bytes);
        dynamic->PrepareGlyphs(c.c_str(), uint32_t(c.size()), true);
        if (code >= 0x80) all = c;
        ++code;
    }
    ASSERT_EQ(dynamic->GetPageCount(), 2u);
    const std::string text = std::string("A") + all; // one glyph on each page
    ASSERT_EQ(dynamic->GetGlyphIndex(code - 1) >> 8, 1);

    Text t;
    t.font = dynamic, t.text = text.c_str(), t.encoding = 1, t.antialiasing = 1;
    const GFXFrameStatistics before = Device().GetFrameStatistics();
    ASSERT_EQ(Draw(t), 1u);
    const Drawn drawn = Since(before);
    EXPECT_EQ(drawn.calls, 2u);
    EXPECT_EQ(drawn.vertices, 24u); // each page: its glyph and the other page's, degenerate
    const std::vector<Quad> q = Quads(); // the second page's batch
    ASSERT_EQ(q.size(), 2u);
    EXPECT_TRUE(q[0].IsZero());
    EXPECT_FALSE(q[1].IsZero());
    // A dynamic font is never sampled trilinearly.
    EXPECT_EQ(Context()->GetTextureStage(0).minFilter, uint32_t(C::kMinFilterNoMipmap2));
    dynamic->Release();
}

// A dynamic font numbers its glyphs as it renders them: 8-bit text looks each byte up as a code
// point, as UTF-8 text does, and lights the same pixels.
TEST_F(GFXDeviceTextTest, DynamicFontDrawsEightBitTextAsItDrawsUTF8)
{
    GFXFont* dynamic = static_cast<GFXFont*>(kernel.GetResourceFactory()->CreateTemporaryResource(kResourceTypeFont));
    ASSERT_NE(dynamic, nullptr);
    dynamic->SetType(GFXFont::kTypeDynamic);
    ASSERT_TRUE(dynamic->ImportFontFile(kFontPath));
    Text t;
    t.font = dynamic, t.text = "HW", t.color = 0xFFFFFFFF, t.height = 0.5f;
    std::vector<bool> lit[2];
    for (uint8_t encoding : {0, 1})
    {
        ClearScreen();
        t.encoding = encoding;
        ASSERT_EQ(Draw(t), 1u);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) lit[encoding].push_back(Lit(x, y));
        EXPECT_EQ(Device().GetTextGlyphs()[0], dynamic->GetGlyphIndex('H')) << int(encoding);
        EXPECT_EQ(Device().GetTextGlyphs()[1], dynamic->GetGlyphIndex('W')) << int(encoding);
    }
    EXPECT_GT(std::count(lit[0].begin(), lit[0].end(), true), 20);
    EXPECT_EQ(lit[0], lit[1]);

    // A byte without a glyph (the font's face cannot render it) takes the space's.
    uint16_t glyphs[4];
    uint32_t count  = 0;
    uint16_t cursor = GFXFont::kNoCursor;
    ASSERT_TRUE(dynamic->BuildGlyphString(glyphs, count, "H\x01\xFF", 3, cursor, false));
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(glyphs[0], dynamic->GetGlyphIndex('H'));
    EXPECT_EQ(glyphs[1], dynamic->GetGlyphIndex(1)) << "control codes keep their own glyphs";
    EXPECT_EQ(glyphs[2], dynamic->GetGlyphIndex(' ')) << "not prepared: the space";
    dynamic->Release();
}

TEST_F(GFXDeviceTextTest, RepeatedFramesOfTheSameLabelsAllocateNothing)
{
    Text a, b, c;
    b.text = "AB CD EF GH", b.height = 0.5f, b.hAlign = 3, b.cursor = 3;
    c.text = "", c.cursor = 0;
    auto frame = [&]() {
        Device().End2D();
        Device().Begin2D(false, 1.0f);
        Draw(a);
        Draw(b);
        Draw(c);
    };
    frame();
    frame();
    const uint32_t before = Memory::GetAllocationCount();
    const GFXFrameStatistics stats = Device().GetFrameStatistics();
    for (int i = 0; i < 20; ++i) frame();
    EXPECT_EQ(Memory::GetAllocationCount(), before);
    EXPECT_EQ(Since(stats).calls, 20u * 4u); // one draw per label, one per cursor
}
