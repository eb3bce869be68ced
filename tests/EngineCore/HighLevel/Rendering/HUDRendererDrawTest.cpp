#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Rendering/HUDRenderer.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "RendererFixture.h"
#include "support/GFXTestObjects.h"

namespace
{
int64_t g_clockMicroseconds = 0;
void TestClock(int32_t& seconds, int32_t& microseconds)
{
    seconds      = int32_t(g_clockMicroseconds / 1000000);
    microseconds = int32_t(g_clockMicroseconds % 1000000);
}

// The HUD pass on the 64 x 36 window: HUD x -1..1 spans pixels 0..64, y -1..1 pixels 0..36
// from the bottom.
class HUDRendererDrawTest : public RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        if (HasFatalFailure()) return;
        tree = VEK_NEW(HUDTree, kMemoryTagHUD);
        ASSERT_NE(tree, nullptr);
    }
    void TearDown() override
    {
        if (tree) tree->Release();
        RendererFixture::TearDown();
    }
    HUDRenderer* Hud() { return renderer->GetHUDRenderer(); }
    // A component of one opaque colour without border.
    HUDElement* Box(uint8_t kind, uint32_t color, Vector2 position, Vector2 size)
    {
        HUDElement* c = tree->NewComponent(kind, nullptr);
        c->backgroundColor = color;
        c->borderColor     = 0;
        c->position        = position;
        c->size            = size;
        return c;
    }
    void DrawFrame()
    {
        FillTarget(0, 0, 0);
        Hud()->AddTree(tree);
        EXPECT_TRUE(Hud()->Draw(true));
    }

    HUDTree* tree = nullptr;
};

TEST_F(HUDRendererDrawTest, DerivedAlphaSquaresTheColourAlpha)
{
    struct Case
    {
        uint8_t alpha;
        float   opacity;
        uint8_t expected;
    };
    const Case cases[] = {{128, 1.0f, 64}, {255, 0.5f, 127}, {255, 1.0f, 255}, {0, 1.0f, 0}, {255, 0.0f, 0}, {255, 2.0f, 255}};
    for (const Case& c : cases) EXPECT_EQ(HUDRenderer::DeriveAlpha(c.alpha, c.opacity), c.expected) << int(c.alpha) << " " << c.opacity;
}

TEST_F(HUDRendererDrawTest, TopLeftOriginPlacesTheBoxInTheLowerRightQuarter)
{
    HUDElement* box = Box(HUDElement::kKindPicture, 0xFF0000FFu, {0.0f, 0.0f}, {1.0f, 1.0f});
    box->origin     = HUDElement::kOriginTopLeft;
    DrawFrame();
    EXPECT_EQ(Pixel(48, 9), Opaque(255, 0, 0));
    EXPECT_EQ(Pixel(34, 2), Opaque(255, 0, 0));
    EXPECT_EQ(Pixel(30, 9), Opaque(0, 0, 0));
    EXPECT_EQ(Pixel(48, 20), Opaque(0, 0, 0));
    // The tree was drawn once and its reference given back.
    EXPECT_TRUE(Hud()->GetTrees().IsEmpty());
    EXPECT_EQ(tree->GetRefCount(), 1u);
}

TEST_F(HUDRendererDrawTest, AnOffScreenContainerHidesItsChildrenAndAClippingOneCutsThem)
{
    // Off screen to the right; its child would be on screen at the centre.
    HUDElement* away  = Box(HUDElement::kKindContainer, 0x00FF00FFu, {3.0f, 0.0f}, {2.0f, 2.0f});
    HUDElement* child = Box(HUDElement::kKindPicture, 0x0000FFFFu, {-3.0f, 0.0f}, {0.5f, 0.5f});
    ASSERT_TRUE(away->AddChild(child));
    DrawFrame();
    EXPECT_EQ(Pixel(32, 18), Opaque(0, 0, 0));

    // A clipping container over the right half: a child across its left edge loses the part
    // outside.
    away->position = {0.5f, 0.0f};
    away->size     = {1.0f, 2.0f};
    away->backgroundColor = 0;
    away->SetContainerClipChildren(true);
    child->position = {-1.0f, 0.0f}; // centred on the container's left edge, 0.5 HUD units wide
    child->size     = {1.0f, 0.5f};
    DrawFrame();
    EXPECT_EQ(Pixel(36, 18), Opaque(0, 0, 255));
    EXPECT_EQ(Pixel(28, 18), Opaque(0, 0, 0));
    // Without clipping the whole child shows.
    away->SetContainerClipChildren(false);
    DrawFrame();
    EXPECT_EQ(Pixel(28, 18), Opaque(0, 0, 255));
}

TEST_F(HUDRendererDrawTest, OpacityMultipliesDownTheHierarchy)
{
    HUDElement* outer = Box(HUDElement::kKindContainer, 0, {0.0f, 0.0f}, {2.0f, 2.0f});
    HUDElement* inner = Box(HUDElement::kKindPicture, 0xFFFFFFFFu, {0.0f, 0.0f}, {2.0f, 2.0f});
    ASSERT_TRUE(outer->AddChild(inner));
    outer->opacity = 128;
    inner->opacity = 128;
    DrawFrame();
    // About a quarter of white over black.
    const std::vector<int> p = Pixel(32, 18);
    EXPECT_NEAR(p[0], 64, 2);
    // Opacity 0 skips the component with its children.
    outer->opacity = 0;
    DrawFrame();
    EXPECT_EQ(Pixel(32, 18), Opaque(0, 0, 0));
}

TEST_F(HUDRendererDrawTest, AProgressShowsTheLowerPartOfItsBackgroundByItsValue)
{
    // Spans x and y -0.525..0.525: pixels 15.2..48.8 across, 8.55..27.45 up.
    HUDElement* bar    = Box(HUDElement::kKindProgress, 0xFFFFFFFFu, {0.0f, 0.0f}, {1.05f, 1.05f});
    bar->progressType  = 2; // bottom to top
    bar->progressValue = 128;
    DrawFrame();
    EXPECT_EQ(Pixel(32, 10), Opaque(255, 255, 255));
    EXPECT_EQ(Pixel(32, 16), Opaque(255, 255, 255));
    EXPECT_EQ(Pixel(32, 20), Opaque(0, 0, 0));
    EXPECT_EQ(Pixel(32, 25), Opaque(0, 0, 0));
    // Value 0: no background, the border still drawn.
    bar->progressValue = 0;
    bar->borderColor   = 0x00FF00FFu;
    DrawFrame();
    EXPECT_EQ(Pixel(32, 10), Opaque(0, 0, 0));
    EXPECT_EQ(Pixel(15, 18), Opaque(0, 255, 0));
}
TEST_F(HUDRendererDrawTest, SliderThumbIsSquareInPixelsAndFollowsTheValue)
{
    kernel.SetMainRenderTarget(target); // 64 x 36: the inverse screen aspect is 0.5625
    // The slider spans pixels 16..48 across; its square thumb is 0.5625 of that wide (18 px).
    HUDElement* slider      = Box(HUDElement::kKindSlider, 0x0000FFFFu, {0.0f, 0.0f}, {1.0f, 1.0f});
    slider->foregroundColor = 0xFFFFFFFFu;
    struct Case
    {
        uint8_t type;
        int16_t value;
        int     thumbX, trackX;
    };
    const Case cases[] = {{0, 0, 18, 40}, {0, 255, 45, 20}, {1, 0, 45, 20}, {1, 255, 18, 40}};
    for (const Case& c : cases)
    {
        slider->progressType = c.type;
        slider->sliderValue  = c.value;
        DrawFrame();
        EXPECT_EQ(Pixel(c.thumbX, 18), Opaque(255, 255, 255)) << int(c.type) << " " << c.value;
        EXPECT_EQ(Pixel(c.trackX, 18), Opaque(0, 0, 255)) << int(c.type) << " " << c.value;
    }
    EXPECT_NEAR(Hud()->GetInverseScreenAspect(), 36.0f / 64.0f, 1e-6f);
    EXPECT_NEAR(Hud()->GetTextShadowOffset().x, 3.0f / 64.0f, 1e-6f);
    EXPECT_NEAR(Hud()->GetTextShadowOffset().y, -3.0f / 36.0f, 1e-6f);
    kernel.SetMainRenderTarget(nullptr);
}

TEST_F(HUDRendererDrawTest, TexturedKindsWithoutTextureDrawTheirForegroundShape)
{
    for (uint8_t kind : {HUDElement::kKindRenderMap, HUDElement::kKindPixelMap, HUDElement::kKindMovie})
    {
        tree->Clear();
        HUDElement* view      = Box(kind, 0x0000FFFFu, {0.0f, 0.0f}, {1.0f, 1.0f});
        view->foregroundColor = 0x00FF00FFu;
        DrawFrame();
        EXPECT_EQ(Pixel(32, 18), Opaque(0, 255, 0)) << int(kind);
        EXPECT_EQ(Pixel(5, 18), Opaque(0, 0, 0)) << int(kind);
    }
    // Video capture draws nothing without a capture picture: its background shows.
    tree->Clear();
    Box(HUDElement::kKindVideo, 0x0000FFFFu, {0.0f, 0.0f}, {1.0f, 1.0f})->foregroundColor = 0x00FF00FFu;
    DrawFrame();
    EXPECT_EQ(Pixel(32, 18), Opaque(0, 0, 255));
}
TEST_F(HUDRendererDrawTest, ASecureEditHandsOneAsteriskPerByteToTheDevice)
{
    GFXFont* font = static_cast<GFXFont*>(factory->CreateTemporaryResource(kResourceTypeFont));
    ASSERT_NE(font, nullptr);
    font->SetType(GFXFont::kTypeDynamic);
    ASSERT_TRUE(font->ImportFontFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    ASSERT_TRUE(font->PrepareGlyphs("*", 1, false));
    const uint16_t star = font->GetGlyphIndex('*');
    HUDElement* edit = Box(HUDElement::kKindEdit, 0x0000FFFFu, {0.0f, 0.0f}, {1.5f, 1.0f});
    edit->SetEditFont(font);
    edit->SetEditSecure(true);
    struct Case
    {
        uint8_t     encoding;
        const char* text;
        uint32_t    stars;
    };
    // U+00E9 is two bytes in UTF-8: two asterisks.
    const Case cases[] = {{0, "abc", 3}, {1, "\xC3\xA9", 2}};
    for (const Case& c : cases)
    {
        edit->SetTextEncoding(c.encoding);
        edit->SetText(String(c.text));
        DrawFrame();
        const Array<uint16_t>& glyphs = device->GetTextGlyphs();
        ASSERT_GT(glyphs.GetCount(), c.stars) << c.text;
        // An ASCII string takes its bytes as glyphs; a UTF-8 one the font's glyph of each code.
        const uint16_t expected = c.encoding ? star : uint16_t('*');
        for (uint32_t i = 0; i < c.stars; ++i) EXPECT_EQ(glyphs[i], expected) << c.text << " " << i;
        EXPECT_EQ(glyphs[c.stars], 0) << c.text;
        EXPECT_TRUE(edit->text == c.text);
    }
    tree->Clear();
    font->Release();
}
TEST_F(HUDRendererDrawTest, AnOffscreenOutputIsDrawnIntoItsMapNotOnTheScreen)
{
    for (bool framebuffer : {true, false})
    {
        SCOPED_TRACE(framebuffer ? "framebuffer" : "copy");
        GFXRenderMap* map = static_cast<GFXRenderMap*>(factory->NewResource(kResourceTypeRenderMap, String("screen")));
        ASSERT_NE(map, nullptr);
        map->SetRequestedWidth(16);
        map->SetRequestedHeight(16);
        ASSERT_TRUE(map->Resize(16, 16));
        HUDElement* box = Box(HUDElement::kKindPicture, 0xFF0000FFu, {0.0f, 0.0f}, {1.0f, 1.0f});
        ASSERT_TRUE(tree->SetComponentOffscreenOutput(box, String("screen")));
        target->m_viewport[2] = 0.5f;

        GFXDeviceCaps& caps = device->GetCapsForUpdate();
        const uint8_t  fbo  = caps.flags[GFXDevice::kCapFramebufferObjects - 1];
        if (!framebuffer) caps.flags[GFXDevice::kCapFramebufferObjects - 1] = 0;
        FillTarget(0, 0, 255);
        Hud()->AddTree(tree);
        EXPECT_TRUE(Hud()->RenderOffscreenOutputs());
        caps.flags[GFXDevice::kCapFramebufferObjects - 1] = fbo;
        EXPECT_EQ(Viewport(), (std::vector<float>{0.0f, 0.0f, 0.5f, 1.0f}));
        target->m_viewport[2] = 1.0f;

        // The middle of the map is the box, its corner transparent black.
        const std::vector<uint8_t> texels = ReadTextureRGBA(map->GetColorTexture());
        ASSERT_EQ(texels.size(), 16u * 16u * 4u);
        auto texel = [&](int x, int y) { return std::vector<int>(texels.begin() + (y * 16 + x) * 4, texels.begin() + (y * 16 + x) * 4 + 4); };
        EXPECT_EQ(texel(8, 8), (std::vector<int>{255, 0, 0, 255}));
        EXPECT_EQ(texel(0, 0), (std::vector<int>{0, 0, 0, 0}));

        // The screen pass leaves it out.
        FillTarget(0, 0, 0);
        EXPECT_TRUE(Hud()->Draw(true));
        EXPECT_EQ(Pixel(32, 18), Opaque(0, 0, 0));
        tree->Clear();
        map->Release();
    }
}
TEST_F(HUDRendererDrawTest, ListRowsAlternateTheirColoursAndTheThumbFillsAnUnscrolledTrack)
{
    // Full screen: rows 0.25 HUD units (4.5 px) high from the top; the bar is x 60.8..64.
    HUDElement* list = Box(HUDElement::kKindList, 0x0000FFFFu, {0.0f, 0.0f}, {2.0f, 2.0f});
    list->listItemsBackgroundColorEven = 0xFF0000FFu;
    list->listItemsBackgroundColorOdd  = 0x00FF00FFu;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(list->AddListItem(String(), nullptr), i);
    DrawFrame();
    EXPECT_EQ(Pixel(10, 34), Opaque(255, 0, 0));
    EXPECT_EQ(Pixel(10, 29), Opaque(0, 255, 0));
    EXPECT_EQ(Pixel(10, 25), Opaque(255, 0, 0));
    EXPECT_EQ(Pixel(10, 10), Opaque(0, 0, 255));
    // Range 0: the thumb covers the track between the arrows. The bar's colours are
    // compared with plain boxes of the same colours (the device's 2D tinting applies to both).
    const std::vector<int> thumb = Pixel(62, 5), thumbTop = Pixel(62, 30), arrow = Pixel(62, 0);
    list->SetVisible(false);
    HUDElement* reference = Box(HUDElement::kKindPicture, list->listScrollBarForegroundColor, {0.0f, 0.0f}, {2.0f, 2.0f});
    DrawFrame();
    EXPECT_EQ(thumb, Pixel(62, 5));
    EXPECT_EQ(thumbTop, Pixel(62, 5));
    reference->backgroundColor = list->listScrollBarArrowColor;
    DrawFrame();
    EXPECT_EQ(arrow, Pixel(62, 5));
    tree->DestroyComponent(reference);
    list->SetVisible(true);

    // A selected row takes the selected colour; a cell's component is drawn in its cell.
    ASSERT_TRUE(list->SetListItemSelected(1, true));
    list->listItemsBackgroundColorSelected = 0xFFFFFFFFu;
    HUDElement* cell = Box(HUDElement::kKindPicture, 0xFFFF00FFu, {0.0f, 0.0f}, {2.0f, 2.0f});
    list->SetListItemChild(2, 0, cell);
    DrawFrame();
    EXPECT_EQ(Pixel(10, 29), Opaque(255, 255, 255));
    EXPECT_EQ(Pixel(10, 25), Opaque(255, 255, 0));
    EXPECT_EQ(Pixel(10, 20), Opaque(0, 0, 255));
}
TEST_F(HUDRendererDrawTest, AFocusedEditsCursorBlinksOnTheRenderersClock)
{
    GFXFont* font = static_cast<GFXFont*>(factory->CreateTemporaryResource(kResourceTypeFont));
    ASSERT_NE(font, nullptr);
    font->SetType(GFXFont::kTypeDynamic);
    ASSERT_TRUE(font->ImportFontFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    HUDElement* edit = Box(HUDElement::kKindEdit, 0, {0.0f, 0.0f}, {1.5f, 1.0f});
    edit->SetEditFont(font);
    edit->foregroundColor = 0xFFFFFFFFu;

    // A renderer whose blink timer starts on the test clock.
    g_clockMicroseconds = 5000000;
    Timer::SetClockSource(TestClock);
    HUDRenderer hud;
    hud.SetRenderer(renderer);
    // Whether any pixel of the middle columns is lit: the empty text's cursor stands there.
    auto cursorShows = [&]() {
        FillTarget(0, 0, 0);
        hud.AddTree(tree);
        EXPECT_TRUE(hud.Draw(true));
        for (int x = 30; x <= 33; ++x)
            for (int y = 0; y < kHeight; ++y)
                if (Pixel(x, y)[0] > 128) return true;
        return false;
    };
    struct Case
    {
        bool    focused;
        int64_t elapsedMicroseconds;
        bool    shows;
    };
    const Case cases[] = {{false, 250000, false}, {true, 250000, true}, {true, 750000, false}, {true, 1250000, true}};
    for (const Case& c : cases)
    {
        tree->SetFocus(c.focused ? edit : nullptr);
        g_clockMicroseconds = 5000000 + c.elapsedMicroseconds;
        EXPECT_EQ(cursorShows(), c.shows) << c.focused << " " << c.elapsedMicroseconds;
    }
    Timer::SetClockSource(nullptr);
    tree->Clear();
    font->Release();
}
} // namespace
