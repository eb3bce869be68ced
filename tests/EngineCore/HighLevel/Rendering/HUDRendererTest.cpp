/*
 * Checks when a HUD renderer reports that its trees hide the whole screen. One table-driven test
 * starts each case from a fresh tree holding a picture that covers the screen, applies one change
 * to it, and compares CoversScreen() with the expected answer. Two block-compressed textures, one
 * without alpha and one with, are created once and shared by the cases.
 */
#include <gtest/gtest.h>
#include <vector>
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Rendering/HUDRenderer.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "support/KernelDeviceFixture.h"

namespace
{
class HUDRendererTest : public KernelWindowFixture
{
protected:
    // A 4 x 4 block-compressed texture, which keeps its format on this device: DXT1 has no
    // alpha, DXT5 has.
    GFXTexture* NewTexture(uint8_t format)
    {
        // EXPECT is used because gtest's ASSERT macros return void and can't compile in a function
        // that returns a pointer. A failed creation therefore reaches the caller as null, and the
        // caller has to check for it.
        GFXTexture* texture = static_cast<GFXTexture*>(factory->CreateTemporaryResource(kResourceTypeTexture));
        EXPECT_NE(texture, nullptr);
        // A 4 x 4 image is exactly one compressed block: 8 bytes in DXT1, 16 in DXT5.
        const std::vector<uint8_t> block(format == GFXTexture::kFormatDXT1 ? 8 : 16, 0);
        if (texture) { EXPECT_TRUE(texture->CreateImage(format, 0, 0, 4, 4, 1, block.data(), uint32_t(block.size()), 1, 0)); }
        return texture;
    }
};

TEST_F(HUDRendererTest, FullScreenTestWantsAnOpaqueFullSizeRectangle)
{
    GFXTexture* opaque = NewTexture(GFXTexture::kFormatDXT1);
    GFXTexture* alpha  = NewTexture(GFXTexture::kFormatDXT5);
    ASSERT_TRUE(opaque && alpha);
    // The background image cases rely on these formats; a texture converted on creation would no
    // longer stand for "opaque" or "with alpha".
    ASSERT_EQ(opaque->GetPixelFormat(), GFXTexture::kFormatDXT1);
    ASSERT_EQ(alpha->GetPixelFormat(), GFXTexture::kFormatDXT5);
    struct Case
    {
        const char* name;
        // Lambdas convert to a plain function pointer only without captures, so both textures come
        // in as arguments.
        void (*change)(HUDElement*, GFXTexture* opaque, GFXTexture* alpha);
        bool covers;
    };
    const Case cases[] = {
        {"opaque full-size rectangle", [](HUDElement*, GFXTexture*, GFXTexture*) {}, true},
        {"origin ignored", [](HUDElement* c, GFXTexture*, GFXTexture*) { c->origin = HUDElement::kOriginTopLeft; }, true},
        {"larger than the screen", [](HUDElement* c, GFXTexture*, GFXTexture*) { c->size = {3.0f, 2.5f}; }, true},
        {"opaque background image", [](HUDElement* c, GFXTexture* o, GFXTexture*) { c->SetBackgroundImage(o); }, true},
        {"background image with alpha", [](HUDElement* c, GFXTexture*, GFXTexture* a) { c->SetBackgroundImage(a); }, false},
        {"opacity wave", [](HUDElement* c, GFXTexture*, GFXTexture*) { c->SetOpacityWaveModifier(0, 1.0f, 0.0f, 0.0f, 0.0f); }, false},
        {"aspect invariant", [](HUDElement* c, GFXTexture*, GFXTexture*) { c->flags |= HUDElement::kFlagAspectInvariant; }, false},
        {"opacity 254", [](HUDElement* c, GFXTexture*, GFXTexture*) { c->opacity = 254; }, false},
        {"background alpha 254", [](HUDElement* c, GFXTexture*, GFXTexture*) { c->backgroundColor = 0x112233FEu; }, false},
        {"round rectangle", [](HUDElement* c, GFXTexture*, GFXTexture*) { c->shapeType = 1; }, false},
        {"ellipse", [](HUDElement* c, GFXTexture*, GFXTexture*) { c->shapeType = 2; }, false},
        {"width 1.99", [](HUDElement* c, GFXTexture*, GFXTexture*) { c->size.x = 1.99f; }, false},
        {"height 1.99", [](HUDElement* c, GFXTexture*, GFXTexture*) { c->size.y = 1.99f; }, false},
        {"hidden", [](HUDElement* c, GFXTexture*, GFXTexture*) { c->flags &= ~HUDElement::kFlagVisible; }, false},
        {"moved right", [](HUDElement* c, GFXTexture*, GFXTexture*) { c->position.x = 0.01f; }, false},
        {"moved down", [](HUDElement* c, GFXTexture*, GFXTexture*) { c->position.y = -0.01f; }, false},
    };
    for (const Case& c : cases)
    {
        HUDTree*    tree = VEK_NEW(HUDTree, kMemoryTagHUD);
        HUDElement* back = tree->NewComponent(HUDElement::kKindPicture, nullptr);
        // The screen spans 2 units per axis, so this size fits exactly: 1.99 falls short, and a
        // shift of 0.01 uncovers a strip at one edge.
        back->size            = {2.0f, 2.0f};
        // Alpha is the low byte: FF here is opaque, while FE in the table is 254 and already
        // fails.
        back->backgroundColor = 0x112233FFu;
        // A component that covers nothing does not change the answer.
        HUDElement* small = tree->NewComponent(HUDElement::kKindPicture, nullptr);
        small->size       = {0.5f, 0.5f};
        c.change(back, opaque, alpha);
        HUDRenderer renderer;
        EXPECT_FALSE(renderer.CoversScreen()) << "no tree";
        renderer.AddTree(tree);
        EXPECT_EQ(renderer.CoversScreen(), c.covers) << c.name;
        // The renderer lets go of the tree before the test releases it.
        renderer.Clear();
        tree->Release();
    }
    opaque->Release();
    alpha->Release();
}
} // namespace
