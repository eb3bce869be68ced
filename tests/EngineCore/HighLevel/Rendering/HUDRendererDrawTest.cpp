#include <functional>
#include <utility>
#include "EngineCore/HighLevel/HUD/HUDOffscreenOutput.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Rendering/HUDRenderer.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "RendererFixture.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "support/ScriptedVideoCapture.h"
#include "EngineCore/LowLevel/Video/VIDDevice.h"
#include "support/GFXTestObjects.h"
#include "support/StillMovie.h"
#include "support/ManualClock.h"

namespace
{
typedef Array<HUDElement*, kMemoryTagHUD> List;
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
        kernel.SetMainRenderTarget(nullptr); // a test that stopped early may have left it set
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

    // A texture of one opaque colour per texel, rows from v = 0; null after a failed assertion.
    GFXTexture* Texture(int width, int height, std::function<uint32_t(int, int)> colorAt)
    {
        GFXTexture* texture = GFXTexture::CreateResource();
        EXPECT_NE(texture, nullptr);
        if (!texture) return nullptr;
        std::vector<uint8_t> texels(size_t(width * height * 4));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const uint32_t c = colorAt(x, y);
                uint8_t*       t = &texels[size_t((y * width + x) * 4)];
                t[0] = uint8_t(c >> 24), t[1] = uint8_t(c >> 16), t[2] = uint8_t(c >> 8), t[3] = uint8_t(c);
            }
        EXPECT_TRUE(texture->Create(uint16_t(width), uint16_t(height), 1, GFXTexture::kUsageStatic, 0, 0, texels.data(),
                                    uint32_t(texels.size()), GFXTexture::kFormatRGBA, 1));
        return texture;
    }
    GFXTexture* Plain(uint32_t color)
    {
        return Texture(2, 2, [color](int, int) { return color; });
    }
    GFXFont* Font()
    {
        GFXFont* font = static_cast<GFXFont*>(factory->CreateTemporaryResource(kResourceTypeFont));
        EXPECT_NE(font, nullptr);
        if (!font) return nullptr;
        font->SetType(GFXFont::kTypeDynamic);
        EXPECT_TRUE(font->ImportFontFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
        return font;
    }
    // The columns of row y whose red channel is above half, as (first, last); (-1, -1) when none.
    std::pair<int, int> LitSpan(int y)
    {
        int first = -1, last = -1;
        for (int x = 0; x < kWidth; ++x)
            if (Pixel(x, y)[0] > 128)
            {
                if (first < 0) first = x;
                last = x;
            }
        return {first, last};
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

    // The text shadow: 255 x o x (Af / 255) x (As / 255)^2.
    struct Shadow
    {
        uint8_t foreground, shadow;
        float   opacity;
        uint8_t expected;
    };
    const Shadow shadows[] = {{255, 255, 1.0f, 255}, {255, 128, 1.0f, 64}, {128, 255, 1.0f, 128}, {128, 128, 0.5f, 16}, {255, 0, 1.0f, 0}};
    for (const Shadow& c : shadows)
        EXPECT_EQ(HUDRenderer::DeriveShadowAlpha(c.foreground, c.shadow, c.opacity), c.expected)
            << int(c.foreground) << " " << int(c.shadow) << " " << c.opacity;

    // Snapping on a 1024-pixel-wide viewport: 0.3 x 512 = 153.6 rounds to 154, the centre 154.5.
    EXPECT_FLOAT_EQ(HUDRenderer::SnapToPixelCentre(0.3f, 1024.0f), 154.5f / 512.0f);
    EXPECT_FLOAT_EQ(HUDRenderer::SnapToPixelCentre(-1.0f, 1024.0f), -511.5f / 512.0f);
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
// With a camera, the video kind draws the capture picture: the frame fills the frame's part
// of the power-of-two capture texture.
TEST_F(HUDRendererDrawTest, VideoKindDrawsTheCapturePicture)
{
    ScriptedVideoCapture camera(64, 36);
    tree->Clear();
    Box(HUDElement::kKindVideo, 0x0000FFFFu, {0.0f, 0.0f}, {1.0f, 1.0f})->foregroundColor = 0x808080FFu; // neutral
    DrawFrame();
    EXPECT_EQ(Pixel(32, 18), Opaque(10, 20, 30));
    tree->Clear(); // the component's user goes while the camera is there
    EXPECT_FALSE(kernel.GetVIDDevice()->IsCapturing());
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
    edit->SetFont(font);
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
        // Either encoding takes the dynamic font's glyph of each code.
        for (uint32_t i = 0; i < c.stars; ++i) EXPECT_EQ(glyphs[i], star) << c.text << " " << i;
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
// A component leaves every offscreen output when it goes, and when it joins a container or a
// list cell: the next frame draws no freed component.
TEST_F(HUDRendererDrawTest, AComponentThatGoesOrIsContainedLeavesEveryOutput)
{
    struct Case
    {
        const char*                                 name;
        std::function<void(HUDTree&, HUDElement*)> act;
    };
    const Case cases[] = {
        {"bound to two outputs, destroyed", [](HUDTree& t, HUDElement* box) {
             ASSERT_TRUE(t.SetComponentOffscreenOutput(box, String("two")));
             t.DestroyComponent(box);
         }},
        {"bound, then contained, destroyed", [](HUDTree& t, HUDElement* box) {
             HUDElement* holder = t.NewComponent(HUDElement::kKindContainer, nullptr);
             ASSERT_TRUE(holder->AddChild(box));
             EXPECT_EQ(t.FindOffscreenOutput(String("one"))->components.Find(box), List::kInvalidIndex) << "contained, in no output";
             t.DestroyComponent(box);
         }},
        {"bound, in a list cell, the list destroyed", [](HUDTree& t, HUDElement* box) {
             HUDElement* list = t.NewComponent(HUDElement::kKindList, nullptr);
             ASSERT_EQ(list->AddListItem(String("row"), nullptr), 0);
             list->SetListItemChild(0, 0, box);
             ASSERT_EQ(box->container, list);
             t.DestroyComponent(list);
         }},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        GFXRenderMap* maps[2] = {static_cast<GFXRenderMap*>(factory->NewResource(kResourceTypeRenderMap, String("one"))),
                                 static_cast<GFXRenderMap*>(factory->NewResource(kResourceTypeRenderMap, String("two")))};
        for (GFXRenderMap* map : maps)
        {
            ASSERT_NE(map, nullptr);
            map->SetRequestedWidth(16);
            map->SetRequestedHeight(16);
            ASSERT_TRUE(map->Resize(16, 16));
        }
        HUDElement* kept = Box(HUDElement::kKindPicture, 0x00FF00FFu, {0.0f, 0.0f}, {1.0f, 1.0f});
        HUDElement* box  = Box(HUDElement::kKindPicture, 0xFF0000FFu, {0.0f, 0.0f}, {2.0f, 2.0f});
        ASSERT_TRUE(tree->SetComponentOffscreenOutput(kept, String("one")));
        ASSERT_TRUE(tree->SetComponentOffscreenOutput(box, String("one")));
        k.act(*tree, box);
        ASSERT_FALSE(tree->IsComponentRegistered(box));
        for (uint32_t i = 0; i < tree->GetOffscreenOutputCount(); ++i)
            EXPECT_EQ(tree->GetOffscreenOutputAt(i)->components.Find(box), List::kInvalidIndex) << "output " << i;
        ASSERT_NE(tree->FindOffscreenOutput(String("one")), nullptr);
        EXPECT_EQ(tree->FindOffscreenOutput(String("two")), nullptr) << "an output goes with its last component";

        // The next frame: the kept component alone fills the middle of its map.
        FillTarget(0, 0, 0);
        Hud()->AddTree(tree);
        EXPECT_TRUE(Hud()->RenderOffscreenOutputs());
        EXPECT_TRUE(Hud()->Draw(true));
        const std::vector<uint8_t> texels = ReadTextureRGBA(maps[0]->GetColorTexture());
        ASSERT_EQ(texels.size(), 16u * 16u * 4u);
        EXPECT_EQ(std::vector<int>(texels.begin() + (8 * 16 + 8) * 4, texels.begin() + (8 * 16 + 8) * 4 + 4), (std::vector<int>{0, 255, 0, 255}));
        tree->Clear();
        for (GFXRenderMap* map : maps) map->Release();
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
    edit->SetFont(font);
    edit->foregroundColor = 0xFFFFFFFFu;

    // A renderer whose blink timer starts on the test clock.
    ManualClock::now = 5000000;
    Timer::SetClockSource(&ManualClock::Read);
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
        ManualClock::now = 5000000 + c.elapsedMicroseconds;
        EXPECT_EQ(cursorShows(), c.shows) << c.focused << " " << c.elapsedMicroseconds;
    }
    Timer::SetClockSource(nullptr);
    tree->Clear();
    font->Release();
}

// A frame whose 2D set-up fails draws nothing, yet still empties the queue (trees and texts,
// their references given back) and leaves the view and world matrices as it found them.
TEST_F(HUDRendererDrawTest, AFailedBegin2DDrawsNothingButStillEmptiesTheQueue)
{
    Box(HUDElement::kKindPicture, 0xFF0000FFu, {0.0f, 0.0f}, {2.0f, 2.0f});
    GFXFont* font = Font();
    ASSERT_NE(font, nullptr);
    const uint32_t fontRefs = font->GetRefCount();
    Matrix44       view     = Matrix44::Identity();
    view.m[12]              = 5.0f;
    Matrix44 world          = Matrix44::Identity();
    world.m[13]             = -2.0f;

    for (bool fails : {true, false})
    {
        SCOPED_TRACE(fails ? "Begin2D fails" : "Begin2D succeeds");
        device->SetViewMatrix(view, nullptr);
        device->SetWorldMatrix(world, nullptr);
        FillTarget(0, 0, 0);
        Hud()->AddTree(tree);
        ASSERT_TRUE(Hud()->AddText(font, "HUD", {-1.0f, -1.0f}, {1.0f, 1.0f}, 0));
        EXPECT_EQ(font->GetRefCount(), fontRefs + 1);
        GFXDeviceContext* context = GFXDeviceContext::GetCurrent();
        if (fails) GFXDeviceContext::SetCurrent(nullptr); // no context: the 2D set-up refuses
        EXPECT_TRUE(Hud()->Draw(true));
        GFXDeviceContext::SetCurrent(context);
        EXPECT_EQ(Pixel(32, 18), fails ? Opaque(0, 0, 0) : Opaque(255, 0, 0));
        EXPECT_TRUE(Hud()->GetTrees().IsEmpty());
        EXPECT_EQ(Hud()->GetScreenTextCount(), 0u);
        EXPECT_EQ(tree->GetRefCount(), 1u);
        EXPECT_EQ(font->GetRefCount(), fontRefs);
        EXPECT_EQ(device->GetViewMatrix().m[12], 5.0f);
        EXPECT_EQ(device->GetWorldMatrix().m[13], -2.0f);
    }
    device->SetViewMatrix(Matrix44::Identity(), nullptr);
    device->SetWorldMatrix(Matrix44::Identity(), nullptr);
    font->Release();
}

// Screen texts are handed to the device before the trees are drawn; the pass also empties
// the device's skinning joints, which the scene's skinned meshes may have left behind.
TEST_F(HUDRendererDrawTest, ScreenTextsAreDrawnUnderTheTreesAndTheJointsAreEmptied)
{
    GFXFont* font = Font();
    ASSERT_NE(font, nullptr);
    const Matrix44 joint = Matrix44::Identity();
    for (bool covered : {false, true})
    {
        SCOPED_TRACE(covered ? "under a box" : "alone");
        tree->Clear();
        if (covered) Box(HUDElement::kKindPicture, 0x0000FFFFu, {0.0f, 0.0f}, {2.0f, 2.0f});
        device->GetBoneMatrices().Add(&joint);
        ASSERT_TRUE(font->PrepareGlyphs("W", 1, false));
        ASSERT_TRUE(Hud()->AddText(font, "W", {-1.0f, -1.0f}, {1.0f, 1.0f}, 1));
        DrawFrame();
        EXPECT_TRUE(device->GetBoneMatrices().IsEmpty());
        // The text reached the device (each byte as the glyph the dynamic font rendered for it)
        // and lit its pixels; the box, drawn after it, covers it.
        EXPECT_EQ(device->GetTextGlyphs()[0], font->GetGlyphIndex('W'));
        int blue = 0, white = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
            {
                const std::vector<int> p = Pixel(x, y);
                blue += p == Opaque(0, 0, 255);
                white += p[0] > 128;
            }
        EXPECT_EQ(blue, covered ? kWidth * kHeight : 0);
        if (!covered)
        {
            EXPECT_GT(white, 10) << "the W shows";
        }
    }
    tree->Clear();
    font->Release();
}

// A label with a dynamic font and the default (8-bit) encoding shows its text as the same
// label in UTF-8 does.
TEST_F(HUDRendererDrawTest, ALabelWithADynamicFontShowsItsEightBitText)
{
    GFXFont* font = Font();
    ASSERT_NE(font, nullptr);
    std::vector<std::vector<int>> pictures[2];
    for (uint8_t encoding : {HUDElement::kEncodingASCII, HUDElement::kEncodingUTF8})
    {
        tree->Clear();
        HUDElement* label = Box(HUDElement::kKindLabel, 0, {0.0f, 0.0f}, {2.0f, 2.0f});
        label->foregroundColor = 0xFFFFFFFFu;
        label->SetFont(font);
        label->SetTextEncoding(encoding);
        label->SetPlainText(String("HW"));
        DrawFrame();
        int lit = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
            {
                pictures[encoding == HUDElement::kEncodingUTF8].push_back(Pixel(x, y));
                lit += pictures[encoding == HUDElement::kEncodingUTF8].back()[0] > 128;
            }
        EXPECT_GT(lit, 10) << "encoding " << int(encoding);
    }
    EXPECT_EQ(pictures[0], pictures[1]);
    tree->Clear();
    font->Release();
}

// The offscreen pass's fall-backs: a failing render-to-texture start draws through the corner
// of the target and copies it; a failing scene start ends the redirection (direct) or copies
// all the same (copy). The viewport comes back.
TEST_F(HUDRendererDrawTest, OffscreenOutputsFallBackToCopyingWhenTheirStartFails)
{
    struct Case
    {
        const char* name;
        bool        breakRTT, sceneOpen;
        int         centreRed, cornerBlue; // expected texels of the map (-1: not read)
    };
    const Case cases[] = {
        {"render-to-texture start fails", true, false, 255, 0},
        {"scene start fails, direct", false, true, -1, -1},
        {"scene start fails, copy", true, true, 0, 255},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        tree->Clear();
        GFXRenderMap* map = static_cast<GFXRenderMap*>(factory->NewResource(kResourceTypeRenderMap, String("screen")));
        ASSERT_NE(map, nullptr);
        map->SetRequestedWidth(16);
        map->SetRequestedHeight(16);
        ASSERT_TRUE(map->Resize(16, 16));
        HUDElement* box = Box(HUDElement::kKindPicture, 0xFF0000FFu, {0.0f, 0.0f}, {1.0f, 1.0f});
        ASSERT_TRUE(tree->SetComponentOffscreenOutput(box, String("screen")));
        if (c.breakRTT)
        {
            // The device forgets the map's framebuffer, so starting it fails.
            uint32_t name = map->GetRTTObject();
            ASSERT_NE(name, 0u);
            device->DestroyRTT(name);
        }
        target->m_viewport[2] = 0.5f;
        FillTarget(0, 0, 255);
        if (c.sceneOpen) { ASSERT_TRUE(device->BeginScene(false, false, false)); } // an open scene refuses another
        Hud()->AddTree(tree);
        EXPECT_TRUE(Hud()->RenderOffscreenOutputs());
        if (c.sceneOpen) device->EndScene();
        EXPECT_EQ(Viewport(), (std::vector<float>{0.0f, 0.0f, 0.5f, 1.0f}));
        EXPECT_EQ(device->GetRTTBinding().name, 0u);
        target->m_viewport[2] = 1.0f;
        if (c.centreRed >= 0)
        {
            const std::vector<uint8_t> texels = ReadTextureRGBA(map->GetColorTexture());
            ASSERT_EQ(texels.size(), 16u * 16u * 4u);
            EXPECT_EQ(texels[(8 * 16 + 8) * 4], c.centreRed);
            EXPECT_EQ(texels[2], c.cornerBlue);
        }
        Hud()->Clear();
        tree->Clear();
        map->Release();
    }
}

// The pass over a steady tree of 500 components of every kind makes no allocator call: the
// frame drawn with every engine allocation refused is the same picture.
TEST_F(HUDRendererDrawTest, ASteadyFrameOfFiveHundredComponentsAllocatesNothing)
{
    // The clock stands still, so the cursor blink and the list smoothing give the same frame.
    ManualClock::now = 1000000;
    Timer::SetClockSource(&ManualClock::Read);
    GFXFont* font = Font();
    ASSERT_NE(font, nullptr);
    tree->SetDefaultFont(font);
    GFXTexture* white = Plain(0xFFFFFFFFu);
    const uint8_t kinds[] = {HUDElement::kKindContainer, HUDElement::kKindButton, HUDElement::kKindList, HUDElement::kKindLabel,
                             HUDElement::kKindPicture,   HUDElement::kKindEdit,   HUDElement::kKindMovie, HUDElement::kKindProgress,
                             HUDElement::kKindVideo,     HUDElement::kKindSlider, HUDElement::kKindRenderMap, HUDElement::kKindPixelMap,
                             HUDElement::kKindCheck};
    HUDElement* container = nullptr;
    for (int i = 0; i < 500; ++i)
    {
        const uint8_t kind = kinds[i % (sizeof(kinds) / sizeof(kinds[0]))];
        HUDElement*   c    = tree->NewComponent(kind, nullptr);
        ASSERT_NE(c, nullptr);
        c->position    = {-0.9f + 0.0036f * float(i), 0.9f - 0.0036f * float(i)};
        c->size        = {0.4f, 0.3f};
        c->borderColor = 0xFFFFFF80u;
        c->shapeType   = uint8_t(i % 3);
        c->flags |= (i % 7 == 0) ? uint32_t(HUDElement::kFlagPixelSnapped) : 0u;
        if (kind == HUDElement::kKindContainer)
        {
            c->SetContainerClipChildren(true);
            container = c;
        }
        else if (container && i % 5 == 0)
        {
            ASSERT_TRUE(container->AddChild(c));
        }
        if (kind == HUDElement::kKindEdit)
        {
            c->SetText(String("secret"));
            c->SetEditSecure(i % 2 == 0);
            tree->SetFocus(c);
        }
        else if (kind == HUDElement::kKindList)
        {
            c->AddListColumn();
            for (int r = 0; r < 3; ++r) c->AddListItem(String("row"), white);
        }
        else if (kind == HUDElement::kKindCheck)
        {
            c->SetText(String("check"));
            c->SetCheckCheckedIcon(white);
            c->SetCheckState(true);
        }
        else if (kind != HUDElement::kKindPicture && kind != HUDElement::kKindProgress)
            c->SetText(String("text"));
    }
    DrawFrame();
    DrawFrame();
    std::vector<std::vector<int>> picture;
    for (int y = 0; y < kHeight; y += 3)
        for (int x = 0; x < kWidth; x += 3) picture.push_back(Pixel(x, y));

    FillTarget(0, 0, 0);
    Hud()->AddTree(tree);
    const uint32_t blocks = Memory::GetAllocationCount();
    Memory::FailNextAllocations(1000000);
    EXPECT_TRUE(Hud()->Draw(true));
    Memory::FailNextAllocations(0);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
    size_t k = 0;
    for (int y = 0; y < kHeight; y += 3)
        for (int x = 0; x < kWidth; x += 3) EXPECT_EQ(Pixel(x, y), picture[k++]) << x << " " << y;
    Timer::SetClockSource(nullptr);
    tree->Clear();
    white->Release();
    font->Release();
}

// One component's look, one case each: the shapes, rotation, the viewport's aspect, a label
// that cannot show its text, the check box and the textured kinds.
TEST_F(HUDRendererDrawTest, ComponentPixelsByShapeAndKind)
{
    kernel.SetMainRenderTarget(target);
    GFXTexture* white = Plain(0xFFFFFFFFu);
    // Red in the 4 x 4 picture of the 8 x 8 frame, green around it.
    GFXTexture* frame = Texture(8, 8, [](int x, int y) { return x < 4 && y < 4 ? 0xFF0000FFu : 0x00FF00FFu; });
    StillMovie  movie(frame, 4, 4);
    GFXFont*    font = Font();
    ASSERT_TRUE(white && frame && font);

    struct Probe
    {
        int              x, y;
        std::vector<int> rgba;
    };
    struct Case
    {
        const char* name;
        std::function<void(HUDElement*)> setUp;
        std::vector<Probe> probes;
    };
    const std::vector<int> R = Opaque(255, 0, 0), K = Opaque(0, 0, 0), B = Opaque(0, 0, 255), W = Opaque(255, 255, 255);
    // The base: a red Picture over x -0.5..0.5 (pixels 16..48) and y -0.5..0.5 (9..27).
    const Case cases[] = {
        {"rectangle", [](HUDElement*) {}, {{17, 10, R}, {46, 26, R}, {14, 18, K}}},
        {"round rectangle", [](HUDElement* c) { c->shapeType = 1, c->shapeRoundRectangleCornerRadius = 0.4f; }, {{32, 18, R}, {16, 9, K}, {47, 26, K}}},
        {"ellipse", [](HUDElement* c) { c->shapeType = 2; }, {{32, 18, R}, {17, 10, K}, {47, 26, K}}},
        {"half an ellipse", [](HUDElement* c) { c->shapeType = 2, c->shapeEllipseMinAngle = 0.0f, c->shapeEllipseMaxAngle = 3.1415927f; }, {{32, 24, R}, {32, 12, K}}},
        // The thumb (white, 18 px square at the left end for value 0) covers the border's top
        // line (pixel row 26), which shows beside it.
        {"slider border under its thumb", [](HUDElement* c) {
             c->type = HUDElement::kKindSlider, c->foregroundColor = 0xFFFFFFFFu, c->borderColor = 0x0000FFFFu;
         }, {{24, 26, W}, {24, 18, W}, {40, 18, R}, {40, 26, B}}},
        {"unknown shape: no background, no border", [](HUDElement* c) { c->shapeType = 3, c->borderColor = 0xFFFFFFFFu; }, {{32, 18, K}, {16, 18, K}}},
        {"border over the background", [](HUDElement* c) { c->borderColor = 0x0000FFFFu; }, {{16, 26, B}, {32, 18, R}}},
        // A wide flat bar turned a quarter turn stands upright (the turn is in pixels).
        {"rotation", [](HUDElement* c) { c->size = {0.5f, 0.2f}, c->rotation = 1.5707963f; }, {{32, 18, R}, {40, 18, K}, {32, 25, R}}},
        // Aspect invariant: 1 high is 18 px, and as wide in pixels on the 16:9 window (23..41).
        {"aspect invariant 16:9", [](HUDElement* c) { c->flags |= HUDElement::kFlagAspectInvariant; }, {{24, 18, R}, {40, 18, R}, {21, 18, K}, {43, 18, K}}},
        {"aspect invariant, height 0", [](HUDElement* c) { c->flags |= HUDElement::kFlagAspectInvariant, c->size.y = 0.0f; }, {{32, 18, K}}},
        {"label without font", [](HUDElement* c) { c->type = HUDElement::kKindLabel, c->foregroundColor = 0xFFFFFFFFu, c->SetText(String("WWW")); }, {{32, 18, R}}},
        // A checked Check with its icon: a white box square in pixels (18 px high, so 18 px
        // wide) at its left end.
        {"check box", [white](HUDElement* c) {
             c->type = HUDElement::kKindCheck, c->size = {1.0f, 1.0f}, c->backgroundColor = 0;
             c->SetCheckCheckedIcon(white), c->SetCheckState(true), c->SetText(String(" "));
         }, {{17, 18, W}, {32, 18, W}, {35, 18, K}}},
        {"check without its checked icon", [white](HUDElement* c) {
             c->type = HUDElement::kKindCheck, c->backgroundColor = 0, c->SetCheckUncheckedIcon(white), c->SetCheckState(true), c->SetText(String(" "));
         }, {{17, 18, K}}},
        // The movie double's 4 x 4 picture fills the component: UV scale 0.5 x 0.5.
        {"movie frame", [&movie](HUDElement* c) { c->type = HUDElement::kKindMovie, c->foregroundColor = 0x808080FFu, c->SetMovieClip(&movie); },
         {{24, 13, R}, {40, 22, R}, {32, 18, R}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        tree->Clear();
        HUDElement* box = Box(HUDElement::kKindPicture, 0xFF0000FFu, {0.0f, 0.0f}, {1.0f, 1.0f});
        tree->SetDefaultFont(nullptr);
        c.setUp(box);
        DrawFrame();
        for (const Probe& p : c.probes) EXPECT_EQ(Pixel(p.x, p.y), p.rgba) << p.x << " " << p.y;
    }
    tree->Clear();

    // The aspect-invariant box stays square in pixels on a 4:3 viewport (48 x 36 pixels).
    HUDElement* square = Box(HUDElement::kKindPicture, 0xFF0000FFu, {0.0f, 0.0f}, {0.5f, 0.5f});
    square->flags |= HUDElement::kFlagAspectInvariant;
    for (float across : {1.0f, 0.75f})
    {
        target->m_viewport[2] = across;
        DrawFrame();
        const std::pair<int, int> span = LitSpan(18);
        int rows = 0;
        for (int y = 0; y < kHeight; ++y) rows += Pixel(span.first, y)[0] > 128;
        EXPECT_EQ(span.second - span.first + 1, rows) << across;
        EXPECT_NEAR(rows, 9, 1) << across;
    }
    target->m_viewport[2] = 1.0f;
    tree->Clear();
    kernel.SetMainRenderTarget(nullptr);
    font->Release();
    frame->Release();
    white->Release();
}

// What a List draws besides its rows' colours: icons square in pixels placed by the column's
// alignment, the track cut into caps and middle by which images exist, and the list colours'
// linear alpha below full opacity.
TEST_F(HUDRendererDrawTest, ListIconsTrackCapsAndLinearAlpha)
{
    kernel.SetMainRenderTarget(target);
    GFXTexture* top    = Plain(0xFF0000FFu);
    GFXTexture* middle = Plain(0x00FF00FFu);
    GFXTexture* bottom = Plain(0x0000FFFFu);
    GFXTexture* white  = Plain(0xFFFFFFFFu);
    ASSERT_TRUE(top && middle && bottom && white);
    HUDElement* list = Box(HUDElement::kKindList, 0, {0.0f, 0.0f}, {2.0f, 2.0f});
    list->SetListVerticalScrollBarWidth(0.25f); // pixels 48..64
    list->SetListVerticalScrollBarArrowHeight(0.2f);
    list->SetListScrollBarBackgroundColor(0x808080FFu);
    list->SetListScrollBarForegroundColor(0);
    list->SetListScrollBarArrowColor(0);
    list->listItemsBackgroundColorEven = 0;
    list->listItemsBackgroundColorOdd  = 0;

    // The track spans v 0.2..0.8: caps 0.2..0.4 (y 7..14) and 0.6..0.8 (y 22..28).
    struct Track
    {
        bool             withTop, withBottom;
        std::vector<int> low, mid, high;
    };
    const std::vector<int> R = Opaque(255, 0, 0), G = Opaque(0, 255, 0), B = Opaque(0, 0, 255);
    const Track tracks[] = {{true, true, B, G, R}, {true, false, G, G, R}, {false, true, B, G, G}, {false, false, G, G, G}};
    for (const Track& t : tracks)
    {
        list->SetListScrollBarBackgroundImages(t.withTop ? top : nullptr, middle, t.withBottom ? bottom : nullptr);
        DrawFrame();
        EXPECT_EQ(Pixel(56, 10), t.low) << t.withTop << t.withBottom;
        EXPECT_EQ(Pixel(56, 18), t.mid) << t.withTop << t.withBottom;
        EXPECT_EQ(Pixel(56, 25), t.high) << t.withTop << t.withBottom;
    }
    list->SetListScrollBarBackgroundImages(nullptr, nullptr, nullptr);
    list->SetListScrollBarBackgroundColor(0);

    // One row of a quarter of the list (18 px, so its icon is 18 px wide) with an icon in its single column
    // over the rows area (pixels 0..48).
    list->SetListItemsHeight(0.5f);
    if (list->listColumns.IsEmpty()) { ASSERT_EQ(list->AddListColumn(), 0); }
    list->SetListColumnWidth(0, 1.0f);
    ASSERT_EQ(list->AddListItem(String(), nullptr), 0);
    list->SetListItemIcon(0, 0, white);
    struct Icon
    {
        uint8_t alignment;
        int     first, last;
    };
    const Icon icons[] = {{1, 0, 17}, {2, 30, 47}, {0, 15, 32}};
    for (const Icon& i : icons)
    {
        list->SetListColumnTextAlignment(0, i.alignment, 0);
        DrawFrame();
        const std::pair<int, int> span = LitSpan(31);
        EXPECT_NEAR(span.first, i.first, 1) << int(i.alignment);
        EXPECT_NEAR(span.second, i.last, 1) << int(i.alignment);
    }

    // Linear alpha: an even row of alpha 128 at opacity 128 covers about a quarter (64), not
    // the eighth the squared rule would give.
    list->SetListItemIcon(0, 0, nullptr);
    list->listItemsBackgroundColorEven = 0xFF000080u;
    list->opacity                      = 128;
    DrawFrame();
    EXPECT_NEAR(Pixel(20, 31)[0], 64, 2);

    tree->Clear();
    kernel.SetMainRenderTarget(nullptr);
    for (GFXTexture* t : {top, middle, bottom, white}) t->Release();
}

// A RenderMap component shows the colour texture of its map: here the map an offscreen output
// drew a red box into, transparent black around it.
TEST_F(HUDRendererDrawTest, ARenderMapComponentShowsItsMapsTexture)
{
    GFXRenderMap* map = static_cast<GFXRenderMap*>(factory->NewResource(kResourceTypeRenderMap, String("screen")));
    ASSERT_NE(map, nullptr);
    map->SetRequestedWidth(16);
    map->SetRequestedHeight(16);
    ASSERT_TRUE(map->Resize(16, 16));
    HUDElement* box = Box(HUDElement::kKindPicture, 0xFF0000FFu, {0.0f, 0.0f}, {1.0f, 1.0f});
    ASSERT_TRUE(tree->SetComponentOffscreenOutput(box, String("screen")));
    Hud()->AddTree(tree);
    EXPECT_TRUE(Hud()->RenderOffscreenOutputs());

    HUDElement* view      = Box(HUDElement::kKindRenderMap, 0, {0.0f, 0.0f}, {2.0f, 2.0f});
    view->foregroundColor = 0x808080FFu;
    view->SetRenderMap(map);
    DrawFrame();
    EXPECT_EQ(Pixel(32, 18), Opaque(255, 0, 0));
    EXPECT_EQ(Pixel(2, 2), Opaque(0, 0, 0));
    tree->Clear();
    map->Release();
}
} // namespace

namespace
{
// A side-by-side stereo frame draws the HUD into each eye's half of the window, keeping the
// trees for the second eye, and drops them at the end.
TEST_F(HUDRendererDrawTest, AStereoFrameDrawsTheHUDOncePerEye)
{
    MakeScene(0x000000FFu);
    // The left half of the HUD: in each eye, the left half of that eye's viewport.
    Box(HUDElement::kKindPicture, 0xFF0000FFu, {-0.5f, 0.0f}, {1.0f, 2.0f});
    FillTarget(0, 0, 255);
    Hud()->AddTree(tree);
    EXPECT_EQ(renderer->RenderStereo(scene, 0.1f, 1.0f, 1, true), 1u);
    for (int x : {4, 12, 36, 44}) EXPECT_EQ(Pixel(x, 18), Opaque(255, 0, 0)) << x;
    for (int x : {20, 28, 52, 60}) EXPECT_NE(Pixel(x, 18), Opaque(255, 0, 0)) << x;
    EXPECT_TRUE(Hud()->GetTrees().IsEmpty());
    EXPECT_EQ(tree->GetRefCount(), 1u);
    EXPECT_EQ(Hud()->GetHUDScale(), 1.0f);
}
} // namespace

namespace
{
// An output whose render map has no colour texture (its creation failed) is passed over:
// nothing is drawn, and the map is not given one by the pass.
TEST_F(HUDRendererDrawTest, AnOutputWhoseMapHasNoColourTextureIsSkipped)
{
    GFXRenderMap* bare = nullptr;
    for (uint32_t skip = 1; skip < 8 && !bare; ++skip)
    {
        // Let the map itself be made and its texture's creation fail.
        Memory::FailNextAllocations(1, skip);
        GFXRenderMap* map = GFXRenderMap::CreateResource();
        Memory::FailNextAllocations(0);
        if (map && !map->GetColorTexture()) bare = map;
        else if (map) map->Release();
    }
    ASSERT_NE(bare, nullptr);
    GFXRenderMap* map = static_cast<GFXRenderMap*>(factory->NewResource(kResourceTypeRenderMap, String("screen")));
    ASSERT_NE(map, nullptr);
    HUDElement* box = Box(HUDElement::kKindPicture, 0xFF0000FFu, {0.0f, 0.0f}, {2.0f, 2.0f});
    ASSERT_TRUE(tree->SetComponentOffscreenOutput(box, String("screen")));
    HUDOffscreenOutput* output = tree->FindOffscreenOutput(String("screen"));
    ASSERT_NE(output, nullptr);
    GFXRenderMap* held      = output->targetRenderMap;
    output->targetRenderMap = bare;
    for (bool framebuffer : {true, false})
    {
        GFXDeviceCaps& caps = device->GetCapsForUpdate();
        const uint8_t  fbo  = caps.flags[GFXDevice::kCapFramebufferObjects - 1];
        if (!framebuffer) caps.flags[GFXDevice::kCapFramebufferObjects - 1] = 0;
        FillTarget(0, 0, 255);
        Hud()->AddTree(tree);
        EXPECT_TRUE(Hud()->RenderOffscreenOutputs());
        caps.flags[GFXDevice::kCapFramebufferObjects - 1] = fbo;
        Hud()->Clear();
        EXPECT_EQ(bare->GetColorTexture(), nullptr) << framebuffer;
        EXPECT_EQ(Pixel(1, 1), Opaque(0, 0, 255)) << framebuffer;
        EXPECT_EQ(Viewport(), (std::vector<float>{0.0f, 0.0f, 1.0f, 1.0f})) << framebuffer;
    }
    output->targetRenderMap = held;
    tree->Clear();
    bare->Release();
    map->Release();
}
} // namespace
