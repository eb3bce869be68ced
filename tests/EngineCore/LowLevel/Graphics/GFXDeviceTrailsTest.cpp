// Polygon trail drawing on Mesa: the ribbon written into the device's trail ring (colours,
// widths, texture coordinates), its strips and batches, the pass's state and its pixels.
#include <gtest/gtest.h>
#include <GLES2/gl2.h>
#include <cmath>
#include "DynamicDrawFixture.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "support/GFXTestObjects.h"

namespace
{
class GFXDeviceTrails : public DynamicDrawFixture
{
protected:
    void SetUp() override
    {
        DynamicDrawFixture::SetUp();
        ASSERT_TRUE(GFXPolygonTrail::Create(trail));
        // Opaque white from start to end, constant width, points living 1 s.
        trail->SetHeadColor(0xFFFFFFFF);
        trail->SetMiddleColor(0xFFFFFFFF);
        trail->SetTailColor(0xFFFFFFFF);
        trail->SetEndWidth(1.0f);
        trail->SetPointLife(1.0f);
        ASSERT_TRUE(D().BeginPolygonTrails());
    }
    void TearDown() override
    {
        D().EndPolygonTrails();
        if (trail) trail->Release();
        DynamicDrawFixture::TearDown();
    }

    // A point whose anchors are (x, -half, 0) and (x, half, 0).
    static GFXTrailPoint Point(float x, float age = 0.0f, float half = 0.5f, uint8_t brk = 0)
    {
        GFXTrailPoint p;
        std::memset(&p, 0, sizeof(p));
        p.brk   = brk;
        p.age   = age;
        p.edgeA = Vector3(x, -half, 0.0f);
        p.edgeB = Vector3(x, half, 0.0f);
        return p;
    }
    // Draws a ring whose oldest point is in slot first.
    bool Draw(const std::vector<GFXTrailPoint>& ring, uint16_t count, uint16_t first = 0, float fade = 1.0f)
    {
        return D().DrawTrailPoints(*trail, ring.data(), uint16_t(ring.size()), count, first, fade);
    }
    bool Draw(const std::vector<GFXTrailPoint>& points, float fade = 1.0f)
    {
        return Draw(points, uint16_t(points.size()), 0, fade);
    }
    // The vertices of the last ribbon written.
    std::vector<RingVertex> Ribbon()
    {
        const GFXDynamicMode& range = D().GetDynamicMode(GFXDevice::kDynamicModeTrails);
        return ReadRing(D().GetDynamicBuffer(GFXDevice::kDynamicTrail), range.first, range.end);
    }
    static uint32_t Color(const RingVertex& v)
    {
        return uint32_t(v.color[0]) << 24 | uint32_t(v.color[1]) << 16 | uint32_t(v.color[2]) << 8 | v.color[3];
    }
    std::vector<uint8_t> PixelAt(float x, float y)
    {
        glFinish();
        const C* c = Ctx();
        return ReadPixelRGBA(int((x + 1.0f) * 0.5f * c->GetWidth()), int((y + 1.0f) * 0.5f * c->GetHeight()));
    }

    GFXPolygonTrail* trail = nullptr;
};

TEST_F(GFXDeviceTrails, ColourByAgeAlongTheThreeKeys)
{
    trail->SetHeadColor(0xFF0000FF);
    trail->SetMiddleColor(0x00FF00FF);
    trail->SetTailColor(0x0000FFFF);
    struct Case
    {
        const char* what;
        uint8_t     middle;
        float       life, age;
        uint32_t    color;
    };
    const Case cases[] = {
        {"middle 0: middle to end only", 0, 1.0f, 0.5f, 0x007F7FFE},
        {"middle 0, newest: the middle colour", 0, 1.0f, 0.0f, 0x00FF00FF},
        {"middle 255: start to middle", 255, 1.0f, 0.5f, 0x7F7F00FE},
        {"middle 255, newest: the start colour", 255, 1.0f, 0.0f, 0xFF0000FF},
        {"middle 255 at the end of life: the end colour", 255, 1.0f, 1.0f, 0x0000FFFF},
        {"older than its life: the end colour", 0, 1.0f, 7.0f, 0x0000FFFF},
        {"lifetime 0: the end colour", 0, 0.0f, 0.0f, 0x0000FFFF},
        {"negative lifetime: the end colour", 0, -1.0f, 0.5f, 0x0000FFFF},
    };
    for (const Case& c : cases)
    {
        trail->SetMiddleKey(float(c.middle) / 255.0f);
        ASSERT_EQ(trail->GetMiddleKey(), c.middle);
        trail->SetPointLife(c.life);
        ASSERT_TRUE(Draw({Point(0.0f, c.age), Point(0.5f, c.age)})) << c.what;
        const std::vector<RingVertex> ribbon = Ribbon();
        ASSERT_EQ(ribbon.size(), 4u) << c.what;
        for (const RingVertex& v : ribbon) EXPECT_EQ(Color(v), c.color) << c.what << std::hex << " got " << Color(v);
    }
}

TEST_F(GFXDeviceTrails, WidthByAgeAndFadedAlpha)
{
    // The oldest point (age >= life) takes the end width scale; the newest keeps the anchors.
    struct Case
    {
        float scale, half;
    };
    for (const Case& c : {Case{0.0f, 0.0f}, Case{1.0f, 0.5f}, Case{2.0f, 1.0f}})
    {
        trail->SetEndWidth(c.scale);
        ASSERT_TRUE(Draw({Point(0.25f, 1.5f), Point(0.5f, 0.0f)}));
        const std::vector<RingVertex> r = Ribbon();
        ASSERT_EQ(r.size(), 4u);
        EXPECT_FLOAT_EQ(r[0].position[1], -c.half) << "scale " << c.scale;
        EXPECT_FLOAT_EQ(r[1].position[1], c.half) << "scale " << c.scale;
        EXPECT_FLOAT_EQ(r[0].position[0], 0.25f);
        EXPECT_FLOAT_EQ(r[2].position[1], -0.5f) << "the newest point keeps its width";
        EXPECT_FLOAT_EQ(r[3].position[1], 0.5f);
        EXPECT_EQ(r[0].uv[0], 0.0f);
        EXPECT_EQ(r[1].uv[0], 1.0f);
    }
    // Half the life and scale 0: half the width.
    trail->SetEndWidth(0.0f);
    ASSERT_TRUE(Draw({Point(0.25f, 0.5f), Point(0.5f, 0.0f)}));
    EXPECT_FLOAT_EQ(Ribbon()[0].position[1], -0.25f);

    // The fade scales every alpha byte, truncated, saturating above 1.
    trail->SetEndWidth(1.0f);
    trail->SetHeadColor(0x10203081);
    struct FadeCase
    {
        float   fade;
        uint8_t alpha;
    };
    for (const FadeCase& c : {FadeCase{1.0f, 0x81}, FadeCase{0.5f, 0x40}, FadeCase{3.0f, 0xFF}, FadeCase{0.0f, 0}})
    {
        ASSERT_TRUE(Draw({Point(0.0f), Point(0.5f)}, c.fade));
        for (const RingVertex& v : Ribbon())
        {
            EXPECT_EQ(v.color[0], 0x10) << "fade " << c.fade;
            EXPECT_EQ(v.color[3], c.alpha) << "fade " << c.fade;
        }
    }

    struct ColorCase
    {
        uint32_t color;
        float    factor;
        uint32_t scaled, divided;
    };
    const ColorCase colors[] = {
        {0x80FF1001, 0.5f, 0x407F0800, 0xFFFF2002},
        {0x80FF1001, 2.0f, 0xFFFF2002, 0x407F0800},
        {0x80FF1001, 0.0f, 0x00000000, 0xFFFFFFFF},
    };
    for (const ColorCase& c : colors)
    {
        EXPECT_EQ(GFXDevice::ScaleColor(c.color, c.factor), c.scaled) << c.factor;
        EXPECT_EQ(GFXDevice::DivideColor(c.color, c.factor), c.divided) << c.factor;
    }
}

TEST_F(GFXDeviceTrails, BreakFlagsCutTheRibbonIntoStrips)
{
    // One point: two vertices, nothing drawn.
    uint32_t calls = DrawCalls();
    ASSERT_TRUE(Draw({Point(0.0f)}));
    EXPECT_EQ(DrawCalls(), calls);
    const GFXDynamicMode& range = D().GetDynamicMode(GFXDevice::kDynamicModeTrails);
    EXPECT_EQ(ReadRing(D().GetDynamicBuffer(GFXDevice::kDynamicTrail), range.first, range.first + 2)[1].position[1],
              0.5f);
    ASSERT_TRUE(Draw({}));
    EXPECT_EQ(DrawCalls(), calls);

    // Ten points along x with a break after the 5th: two strips of 10 vertices.
    std::vector<GFXTrailPoint> points;
    for (int n = 0; n < 10; ++n) points.push_back(Point(-0.9f + 0.2f * n, 0.0f, 0.5f, n == 4 ? 1 : 0));
    calls = DrawCalls();
    const uint32_t vertices = DrawnVertices();
    ASSERT_TRUE(Draw(points));
    EXPECT_EQ(DrawCalls(), calls + 2);
    EXPECT_EQ(DrawnVertices(), vertices + 20);
    EXPECT_EQ(Ribbon().size(), 20u);
    EXPECT_EQ(PixelAt(-0.2f, 0.0f)[0], 255) << "inside the first strip";
    EXPECT_EQ(PixelAt(0.0f, 0.0f)[0], 0) << "no triangle between points 5 and 6";
    EXPECT_EQ(PixelAt(0.2f, 0.0f)[0], 255) << "inside the second strip";

    // More breaks than the list of strip ends holds: every strip is still drawn once.
    std::vector<GFXTrailPoint> many;
    for (int n = 0; n < 600; ++n) many.push_back(Point(0.0f, 0.0f, 0.5f, n % 2));
    calls = DrawCalls();
    const uint32_t before = DrawnVertices();
    ASSERT_TRUE(Draw(many));
    EXPECT_EQ(DrawCalls(), calls + 300);
    EXPECT_EQ(DrawnVertices(), before + 1200);
}

TEST_F(GFXDeviceTrails, TheRingOfVerticesAndOfSlots)
{
    // Ribbons are appended until the next would reach the end of the 2048 vertices.
    const std::vector<GFXTrailPoint> long500(500, Point(0.0f));
    const GFXDynamicMode& range = D().GetDynamicMode(GFXDevice::kDynamicModeTrails);
    ASSERT_TRUE(Draw(long500));
    const uint32_t end = range.end;
    ASSERT_TRUE(Draw(long500));
    EXPECT_EQ(range.first, end);
    EXPECT_EQ(range.end, end + 1000);
    ASSERT_TRUE(Draw(long500));
    EXPECT_EQ(range.first, 0u) << "wrapped";
    EXPECT_EQ(range.end, 1000u);

    // A trail of more points than the buffer holds grows it and is drawn whole.
    const std::vector<GFXTrailPoint> long1500(1500, Point(0.0f));
    const uint32_t calls = DrawCalls(), vertices = DrawnVertices();
    ASSERT_TRUE(Draw(long1500));
    EXPECT_GE(D().GetDynamicBuffer(GFXDevice::kDynamicTrail)->GetVertexCount(), 3002u);
    EXPECT_EQ(DrawCalls(), calls + 1);
    EXPECT_EQ(DrawnVertices(), vertices + 3000);

    // v along the trail: the place of the point among the points.
    std::vector<GFXTrailPoint> ring(8, Point(0.0f));
    ASSERT_TRUE(Draw(ring, 4, 6));
    std::vector<RingVertex> r = Ribbon();
    ASSERT_EQ(r.size(), 8u);
    for (uint32_t n = 0; n < 4; ++n) EXPECT_FLOAT_EQ(r[2 * n].uv[1], n / 4.0f) << n;

    // v from the slot: where the slots wrap, slot 0 is written once more with v = 1.
    trail->SetFlag(GFXPolygonTrail::kFlagDrawing, true);
    for (int s = 0; s < 8; ++s) ring[s] = Point(float(s) / 10.0f);
    ASSERT_TRUE(Draw(ring, 4, 6));
    r = Ribbon();
    ASSERT_EQ(r.size(), 10u);
    const float v[5] = {6 / 8.0f, 7 / 8.0f, 1.0f, 0.0f, 1 / 8.0f};
    const float x[5] = {0.6f, 0.7f, 0.0f, 0.0f, 0.1f};
    for (uint32_t k = 0; k < 5; ++k)
    {
        EXPECT_FLOAT_EQ(r[2 * k].uv[1], v[k]) << k;
        EXPECT_FLOAT_EQ(r[2 * k + 1].uv[1], v[k]) << k;
        EXPECT_FLOAT_EQ(r[2 * k].position[0], x[k]) << k;
        EXPECT_EQ(r[2 * k + 1].uv[0], 1.0f);
    }
    // ... unless the last point before the wrap ends a strip.
    ring[7].brk = 1;
    ASSERT_TRUE(Draw(ring, 4, 6));
    EXPECT_EQ(Ribbon().size(), 8u);
    // No wrap, no extra vertices.
    ASSERT_TRUE(Draw(ring, 3, 1));
    EXPECT_EQ(Ribbon().size(), 6u);
}

TEST_F(GFXDeviceTrails, PassStateAndTexture)
{
    C* c = Ctx();
    EXPECT_EQ(c->GetStateValue(C::kStateBlendEnable), 1u);
    EXPECT_EQ(c->GetStateValue(C::kStateBlendSource), uint32_t(C::kBlendSourceAlpha));
    EXPECT_EQ(c->GetStateValue(C::kStateDepthTest), 1u);
    EXPECT_EQ(c->GetStateValue(C::kStateDepthWrite), 0u);
    EXPECT_EQ(c->GetStateValue(C::kStateCullEnable), 0u);
    const LinkedProgramRecord* const* pair = D().GetLinkedProgramCache(true).Get(LinkedProgramKey{5, 65});
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(c->GetBoundProgram(), (*pair)->programName);
    GFXTextureStage& stage = c->GetTextureStage(0);
    EXPECT_EQ(stage.wrapS, uint32_t(C::kWrapClampToEdge));
    EXPECT_EQ(stage.wrapT, uint32_t(C::kWrapRepeat));
    EXPECT_EQ(stage.magFilter, uint32_t(C::kMagFilterLinear));
    EXPECT_TRUE(D().GetDynamicMode(GFXDevice::kDynamicModeTrails).on);
    EXPECT_EQ(D().GetVertexBuffer(), D().GetDynamicBuffer(GFXDevice::kDynamicTrail));

    // Untextured: the built-in white texture without mipmaps, blended over.
    c->GetTextureStage(1).texture = 77;
    ASSERT_TRUE(Draw({Point(0.0f), Point(0.5f)}));
    EXPECT_EQ(stage.texture, D().GetBuiltinTexture()->GetDeviceImage());
    EXPECT_EQ(stage.minFilter, uint32_t(C::kMinFilterNoMipmap2));
    EXPECT_EQ(c->GetTextureStage(1).texture, 0u) << "other stages unbound";
    EXPECT_EQ(c->GetStateValue(C::kStateBlendDestination), uint32_t(C::kBlendOneMinusSourceAlpha));

    // Textured and additive.
    GFXTexture* texture = Texture(0xFF0000FF);
    trail->SetTexture(texture);
    trail->SetFlag(GFXPolygonTrail::kFlagAdditive, true);
    ASSERT_TRUE(Draw({Point(0.0f), Point(0.5f)}));
    EXPECT_EQ(stage.texture, texture->GetDeviceImage());
    EXPECT_EQ(stage.minFilter, uint32_t(C::kMinFilterNearestMipmap2));
    EXPECT_EQ(c->GetStateValue(C::kStateBlendDestination), uint32_t(C::kBlendOne));
    trail->SetTexture(nullptr);

    ASSERT_TRUE(D().EndPolygonTrails());
    EXPECT_FALSE(D().GetDynamicMode(GFXDevice::kDynamicModeTrails).on);
    EXPECT_EQ(D().GetVertexBuffer(), nullptr);
    ASSERT_TRUE(D().BeginPolygonTrails());
}

TEST_F(GFXDeviceTrails, AnInstanceDrawsARibbonBetweenItsAnchors)
{
    // Two points laid by a running instance: from x = -0.5 to x = 0.5, anchors 0.3 above and
    // below the middle.
    trail->SetFlag(GFXPolygonTrail::kFlagStartAutomatically, true);
    trail->SetPointInterval(0.01f);
    trail->SetMaxPointCount(8);
    GFXPolygonTrailInstance instance;
    instance.SetTrail(trail);
    instance.Update(0.0f);
    instance.anchor0 = Vector3(-0.5f, -0.3f, 0.0f);
    instance.anchor1 = Vector3(-0.5f, 0.3f, 0.0f);
    instance.Update(0.02f);
    instance.anchor0 = Vector3(0.5f, -0.3f, 0.0f);
    instance.anchor1 = Vector3(0.5f, 0.3f, 0.0f);
    instance.Update(0.02f);
    ASSERT_EQ(instance.GetPointCount(), 2u);

    const uint32_t calls = DrawCalls();
    ASSERT_TRUE(D().DrawPolygonTrail(&instance, 1.0f));
    EXPECT_EQ(DrawCalls(), calls + 1);
    const std::vector<uint8_t> inside = PixelAt(0.0f, 0.2f), above = PixelAt(0.0f, 0.4f), beyond = PixelAt(0.6f, 0.0f);
    // White, but for the gradient's truncations (a byte or two at these ages).
    ASSERT_EQ(inside.size(), 4u);
    for (uint8_t channel : inside) EXPECT_GE(channel, 250);
    EXPECT_EQ(above[0], 0);
    EXPECT_EQ(beyond[0], 0);
    EXPECT_TRUE(D().DrawPolygonTrail(nullptr, 1.0f));
    instance.SetTrail(nullptr);
}

TEST_F(GFXDeviceTrails, RepeatedFramesAllocateNothing)
{
    std::vector<GFXTrailPoint> points;
    for (int n = 0; n < 40; ++n) points.push_back(Point(-0.9f + 0.04f * n, 0.1f * n, 0.5f, n % 7 == 6));
    auto frame = [&] {
        D().BeginPolygonTrails();
        Draw(points);
        Draw(points, 20, 30, 0.5f);
        D().EndPolygonTrails();
    };
    frame();
    const uint32_t before = Memory::GetAllocationCount(), calls = DrawCalls();
    for (int i = 0; i < 20; ++i) frame();
    EXPECT_EQ(Memory::GetAllocationCount(), before);
    // 40 points, breaks after the 7th, 14th, ..., 35th: five strips and the rest. 20 points
    // from slot 30 on, breaks in slots 34 and 6: two strips and the rest.
    EXPECT_EQ(DrawCalls() - calls, 20u * (6u + 3u));
}
}
