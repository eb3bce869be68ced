/*
 * Draws curves and vegetation quads on a real Mesa device and checks the vertices, states,
 * counters and pixels that result. Both features follow the same path: a begin call sets up a
 * dynamic vertex buffer, states and programs, draw calls append vertices to the buffer, and an end
 * call switches the mode off. The mode's first and end give the vertex range of the last draw, and
 * a draw that does not fit behind it starts again at vertex 0. The fixture opens a scene with a
 * fixed projection, so world positions translate into known pixels.
 */
#include <gtest/gtest.h>
#include <GLES2/gl2.h>
#include <algorithm>
#include <cmath>
#include <memory>
#include <cstring>
#include <vector>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXCurve.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "Platform/PlatformTest.h"
#include "support/GLES2Recorder.h"
#include "support/MesaDevice.h"

namespace
{
typedef GFXDeviceContext C;
typedef GFXDevice        D;

const int   kSize = 64;
const float kPi   = 3.14159265358979f;

// Reads a state word back as the float whose bits it holds; converting the number instead would
// turn the bits of 1.0f into 1065353216.
float FloatOf(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// A Mesa device of 64 x 64 pixels inside a scene, looking down -z through an orthographic
// projection of x in [-1, 1] and y in [-0.5, 1.5]: one world unit is 32 pixels, and the
// origin is at pixel (32, 16).
class GFXDeviceCurvesVegetationTest : public ::testing::Test
{
protected:
    // The display size is set before the device is created, and the scene is begun before viewport
    // and matrices are set. A failed ASSERT here makes the test framework skip the test body but
    // still run TearDown, which is why TearDown checks the device again before it ends the scene.
    void SetUp() override
    {
        PlatformTest::SetDisplaySize(kSize, kSize);
        mesa.reset(new MesaDevice());
        ASSERT_TRUE(mesa->IsValid());
        Device().SetClearColor(0x000000FF);
        Device().BeginScene(true, true, false);
        Device().UpdateViewport(1.0f);
        Matrix44 projection;
        projection.SetOrthographicProjection(Vector2(-1.0f, -0.5f), Vector2(1.0f, 1.5f), -10.0f, 10.0f, false);
        Device().SetProjectionMatrix(projection);
        Device().SetViewMatrix(Matrix44::Identity(), nullptr);
        Device().SetWorldMatrix(Matrix44::Identity(), nullptr);
    }
    void TearDown() override
    {
        if (mesa && mesa->IsValid()) Device().EndScene();
        mesa.reset();
    }
    GFXDevice& Device() { return mesa->Device(); }
    C*         Context() { return C::GetCurrent(); }

    struct Drawn { uint32_t calls, vertices; };
    // The counters keep running, so a test measures a draw by difference. The argument has to be a
    // copy taken before the draw.
    Drawn Since(const GFXFrameStatistics& before)
    {
        const GFXFrameStatistics& now = Device().GetFrameStatistics();
        return {now.drawCalls - before.drawCalls, now.vertices - before.vertices};
    }
    // Rows count from the bottom, as GL does, so a larger y is higher in the world. The bytes are
    // returned as ints so that a failed comparison prints numbers and not characters.
    static std::vector<int> Pixel(int x, int y)
    {
        glFinish();
        uint8_t p[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2], p[3]};
    }
    // Looking at red alone is enough because the shapes whose pixels are tested are red or white
    // on black.
    static bool Lit(int x, int y) { return Pixel(x, y)[0] > 0; }
    // Calls GL directly and not through the device. glClear still obeys the scissor and the write
    // masks that are in force at that moment.
    static void ClearScreen()
    {
        glClearColor(0, 0, 0, 1);
        glClearDepthf(1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // Held by pointer because the device may be created only after the display size is set, and so
    // that TearDown can destroy it at a chosen point.
    std::unique_ptr<MesaDevice> mesa;
};

// The position and colour bytes of a vertex of a buffer with positions and colours.
struct V
{
    float   x, y, z;
    uint8_t rgba[4];
};
// The index counts from the start of the buffer, so callers add mode.first to reach the last draw.
// The offsets are asked of the buffer instead of assumed, and the first copy fills x, y and z in
// one go.
V VertexOf(const GFXVertexBuffer* b, uint32_t i)
{
    V v;
    const uint8_t* p = b->GetData() + size_t(i) * b->GetStride();
    std::memcpy(&v.x, p + b->GetComponentOffset(GFXVertexBuffer::kComponentPosition), 3 * sizeof(float));
    std::memcpy(v.rgba, p + b->GetComponentOffset(GFXVertexBuffer::kComponentColor), 4);
    return v;
}

// Colours are written 0xRRGGBBAA: 0xFF0000FF is opaque red. The ASSERT leaves only this helper, so
// after a failed AddPoint the test goes on with a shorter curve, although it is reported as
// failed.
void MakeCurve(GFXCurve& curve, uint8_t type, const std::vector<Vector3>& points, uint32_t start, uint32_t end)
{
    curve.GetCurve().SetType(type);
    for (const Vector3& p : points) ASSERT_TRUE(curve.GetCurve().AddPoint(p));
    curve.SetStartColor(start);
    curve.SetEndColor(end);
}

// The pixels are four bytes each, so w x h x 4 bytes are expected for a single level. On success
// the caller holds the reference and must release it; on failure the half-made texture is released
// here and null is returned.
GFXTexture* MakeTexture(uint16_t w, uint16_t h, const std::vector<uint8_t>& rgba, uint8_t levels = 1)
{
    GFXTexture* t = GFXTexture::CreateResource();
    if (t && !t->Create(w, h, 1, 0, 0, 0, rgba.data(), uint32_t(rgba.size()), GFXTexture::kFormatRGBA, levels))
    {
        t->Release();
        return nullptr;
    }
    return t;
}
}

// ---------------------------------------------------------------------------------------------
// Curves.

TEST_F(GFXDeviceCurvesVegetationTest, BeginCurvesSetsUpItsBufferStatesAndPrograms)
{
    GFXDevice& d = Device();
    C*         c = Context();
    // Mirroring, state 31 and a texture on stage 1 are set to values that the begin has to undo,
    // so the checks below cannot pass on leftovers.
    d.SetDrawParameter(&GFXDrawParameters::mirrored, 1);
    c->SetStateValue(31, 0);
    c->GetTextureStage(1).texture = 7;
    ASSERT_EQ(d.BeginCurves(), 1u);
    GFXVertexBuffer* buffer = d.GetDynamicBuffer(D::kDynamicLine);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->GetVertexCount(), 512u);
    EXPECT_EQ(d.GetVertexBuffer(), buffer);
    EXPECT_TRUE(c->GetStream(C::kStreamColor).IsSet()); // the colours come from the same buffer
    EXPECT_TRUE(d.GetDynamicMode(D::kDynamicModeCurves).on);
    EXPECT_EQ(d.GetDrawParameters().mirrored, 0);
    EXPECT_EQ(FloatOf(c->GetStateValue(31)), 1.0f);
    for (uint32_t i = 0; i < C::kTextureStageCount; ++i) EXPECT_EQ(c->GetTextureStage(i).texture, 0u) << i;
    struct State { uint32_t index, value; };
    // States are addressed by raw number here; 9, for instance, is the depth test.
    for (const State& s : {State{9, 1}, State{10, 1}, State{14, 0}, State{0, 1}, State{1, 256}, State{8, 0}, State{11, 0}})
        EXPECT_EQ(c->GetStateValue(s.index), s.value) << s.index;
    EXPECT_NE(d.GetVertexProgramCache(true).Get(52), nullptr);
    EXPECT_NE(d.GetFragmentProgramCache(true).Get(41), nullptr);

    // A curve longer than the buffer grows it in steps of 256.
    GFXCurve curve;
    MakeCurve(curve, Curve3D::kTypeBezier, {Vector3(0, 0, 0), Vector3(1, 0, 0)}, 0xFFFFFFFF, 0xFFFFFFFF);
    // Two Bezier points make one span, so 600 segments need 601 vertices. The buffer has 512, and
    // a single step of 256 gives 768. It grows in place: the pointer fetched before the draw is
    // still the one to ask.
    ASSERT_EQ(d.DrawCurve(&curve, 600, false, 1.0f), 1u);
    EXPECT_EQ(buffer->GetVertexCount(), 512u + 256u);
    EXPECT_EQ(d.EndCurves(), 1u);
    EXPECT_FALSE(d.GetDynamicMode(D::kDynamicModeCurves).on);
}

TEST_F(GFXDeviceCurvesVegetationTest, CurveVerticesAndColours)
{
    GFXDevice& d = Device();
    ASSERT_EQ(d.BeginCurves(), 1u);
    GFXVertexBuffer* buffer = d.GetDynamicBuffer(D::kDynamicLine);
    GFXDynamicMode&  mode   = d.GetDynamicMode(D::kDynamicModeCurves);

    // A polyline: its points, t = i / n, so the last point stops one step short of the end.
    GFXCurve polyline;
    MakeCurve(polyline, Curve3D::kTypePolyLine, {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(1, 1, 0), Vector3(0, 1, 0)},
              0xFF0000FF, 0x00FF0000);
    GFXFrameStatistics before = d.GetFrameStatistics();
    // The 32 segments have no effect on a polyline, which has one vertex for each of its 4 points.
    ASSERT_EQ(d.DrawCurve(&polyline, 32, false, 1.0f), 1u);
    Drawn drawn = Since(before);
    EXPECT_EQ(drawn.calls, 1u);
    EXPECT_EQ(drawn.vertices, 4u);
    EXPECT_EQ(mode.end - mode.first, 4u);
    // With t = i / 4, alpha falls from 255 towards 0 and green rises from 0 towards 255, and the
    // fraction is cut off, not rounded: at i = 1 alpha is 191.25, stored as 191, and green is
    // 63.75, stored as 63.
    const uint8_t alphas[] = {255, 191, 127, 63}, reds[] = {255, 191, 127, 63}, greens[] = {0, 63, 127, 191};
    for (uint32_t i = 0; i < 4; ++i)
    {
        const V v = VertexOf(buffer, mode.first + i);
        EXPECT_EQ(v.rgba[3], alphas[i]) << i;
        EXPECT_EQ(v.rgba[0], reds[i]) << i;
        EXPECT_EQ(v.rgba[1], greens[i]) << i;
        EXPECT_EQ(v.x, polyline.GetCurve().GetPoint(i).position.x) << i;
        EXPECT_EQ(v.y, polyline.GetCurve().GetPoint(i).position.y) << i;
    }

    // A Bezier curve of 3 points, 4 segments a span: 9 vertices at t = 0, 1/8, ..., 1, the
    // last on the end colour; appended behind the polyline.
    GFXCurve bezier;
    MakeCurve(bezier, Curve3D::kTypeBezier, {Vector3(-1, 0, 0), Vector3(0, 1, 0), Vector3(1, 0, 0)}, 0x000000FF,
              0xFFFFFF80);
    const uint32_t end = mode.end;
    // The vertex count is spans x segments + 1: 3 points have 2 spans, so 2 x 4 + 1 = 9.
    ASSERT_EQ(d.DrawCurve(&bezier, 4, false, 1.0f), 1u);
    EXPECT_EQ(mode.first, end);
    ASSERT_EQ(mode.end - mode.first, 9u);
    for (uint32_t i = 0; i < 9; ++i)
    {
        const V       v = VertexOf(buffer, mode.first + i);
        const Vector3 p = bezier.GetCurve().Evaluate(float(i) / 8.0f, true);
        EXPECT_NEAR(v.x, p.x, 1e-6f) << i;
        EXPECT_NEAR(v.y, p.y, 1e-6f) << i;
        // Truncated like the polyline's colours: at i = 1, 255 / 8 = 31.875 is stored as 31. The
        // expectation uses the same float arithmetic to cut off at the same place.
        EXPECT_EQ(v.rgba[0], uint8_t(float(i) / 8.0f * 255.0f)) << i;
    }
    const V last = VertexOf(buffer, mode.first + 8);
    EXPECT_EQ((std::vector<int>{last.rgba[0], last.rgba[1], last.rgba[2], last.rgba[3]}),
              (std::vector<int>{255, 255, 255, 0x80}));

    // An alpha factor of 0 keeps the start alpha everywhere.
    ASSERT_EQ(d.DrawCurve(&bezier, 4, false, 0.0f), 1u);
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(VertexOf(buffer, mode.first + i).rgba[3], 255) << i;

    // Additive curves add: destination factor one, applied at once.
    ASSERT_EQ(d.DrawCurve(&bezier, 4, true, 1.0f), 1u);
    EXPECT_EQ(Context()->GetAppliedStateValue(C::kStateBlendDestination), uint32_t(C::kBlendOne));
    EXPECT_FALSE(Context()->IsStateDirty(C::kStateBlendDestination));
    // Blending is chosen by each draw, so a plain curve after an additive one has to bring the
    // ordinary destination factor back.
    ASSERT_EQ(d.DrawCurve(&bezier, 4, false, 1.0f), 1u);
    EXPECT_EQ(Context()->GetAppliedStateValue(C::kStateBlendDestination), uint32_t(C::kBlendOneMinusSourceAlpha));

    // A curve that would not fit behind the last one starts again at vertex 0.
    mode.end = buffer->GetVertexCount() - 5;
    ASSERT_EQ(d.DrawCurve(&bezier, 4, false, 1.0f), 1u);
    EXPECT_EQ(mode.first, 0u);
    EXPECT_EQ(mode.end, 9u);
    d.EndCurves();
}

TEST_F(GFXDeviceCurvesVegetationTest, CurvesThatDrawNothing)
{
    GFXDevice& d = Device();
    ASSERT_EQ(d.BeginCurves(), 1u);
    GFXVertexBuffer* buffer = d.GetDynamicBuffer(D::kDynamicLine);
    GFXDynamicMode&  mode   = d.GetDynamicMode(D::kDynamicModeCurves);
    const uint32_t   size   = buffer->GetVertexCount();

    // Three reasons to draw nothing: both ends fully transparent, too few points for a span, and a
    // curve type that is not known.
    GFXCurve invisible, single, unknown;
    MakeCurve(invisible, Curve3D::kTypeBezier, {Vector3(0, 0, 0), Vector3(1, 0, 0)}, 0xFFFFFF00, 0xFFFFFF00);
    MakeCurve(single, Curve3D::kTypeBezier, {Vector3(0, 0, 0)}, 0xFFFFFFFF, 0xFFFFFFFF);
    MakeCurve(unknown, 4, {Vector3(0, 0, 0), Vector3(1, 0, 0)}, 0xFFFFFFFF, 0xFFFFFFFF);
    // Segment counts that would need more vertices than the buffer holds: none is reserved.
    struct Case { const char* name; GFXCurve* curve; };
    for (const Case& c : {Case{"both alphas 0", &invisible}, Case{"one point", &single}, Case{"type above 3", &unknown}})
    {
        const uint32_t first = mode.first, end = mode.end;
        const GFXFrameStatistics before = d.GetFrameStatistics();
        // Two points at 10000 segments would need 10001 vertices. The result is still 1, because
        // having nothing to draw is no failure, and the unchanged size and range show that the
        // curve is turned away before space is reserved for it.
        EXPECT_EQ(d.DrawCurve(c.curve, 10000, false, 1.0f), 1u) << c.name;
        EXPECT_EQ(Since(before).calls, 0u) << c.name;
        EXPECT_EQ(buffer->GetVertexCount(), size) << c.name;
        EXPECT_EQ(mode.first, first) << c.name;
        EXPECT_EQ(mode.end, end) << c.name;
    }

    // No segments per span: a single vertex at the start, and no line to see.
    GFXCurve line;
    MakeCurve(line, Curve3D::kTypeCatmullRom, {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(1, 1, 0)}, 0xFFFFFFFF,
              0x000000FF);
    ClearScreen();
    const GFXFrameStatistics before = d.GetFrameStatistics();
    // The same count gives 2 spans x 0 segments + 1 = 1 vertex. It is drawn and counted, with the
    // start position and start colour.
    ASSERT_EQ(d.DrawCurve(&line, 0, false, 1.0f), 1u);
    EXPECT_EQ(Since(before).vertices, 1u);
    const V v = VertexOf(buffer, mode.first);
    EXPECT_EQ((std::vector<float>{v.x, v.y, v.rgba[0] * 1.0f}), (std::vector<float>{0, 0, 255}));
    EXPECT_FALSE(Lit(32, 16));
    EXPECT_FALSE(Lit(48, 16));

    // A curve the buffer cannot grow for: 0.
    Memory::FailNextAllocations(1000);
    const uint32_t result = d.DrawCurve(&line, 1000, false, 1.0f);
    Memory::FailNextAllocations(0);
    EXPECT_EQ(result, 0u);
    d.EndCurves();
}

TEST_F(GFXDeviceCurvesVegetationTest, CurvePixels)
{
    GFXDevice& d = Device();
    ClearScreen();
    ASSERT_EQ(d.BeginCurves(), 1u);
    // A horizontal line through pixel row 32 (y = 0.5 + 1/64), red.
    GFXCurve curve;
    // A row's centre is half a pixel up: (y + 0.5) x 32 = 32.5 is the middle of row 32, so
    // rounding cannot move the line to a neighbouring row.
    const float y = 0.5f + 1.0f / 64.0f;
    // The ends lie outside the visible x range of -1 to 1, so the line crosses the whole width and
    // pixel 20 is well away from its ends.
    MakeCurve(curve, Curve3D::kTypePolyLine, {Vector3(-2, y, 0), Vector3(2, y, 0)}, 0xFF0000FF, 0xFF0000FF);
    ASSERT_EQ(d.DrawCurve(&curve, 32, false, 1.0f), 1u);
    EXPECT_EQ(Pixel(20, 32), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_FALSE(Lit(20, 34));
    d.EndCurves();
}

// ---------------------------------------------------------------------------------------------
// Vegetation.

TEST_F(GFXDeviceCurvesVegetationTest, BeginVegetationSetsUpItsBufferStatesAndPrograms)
{
    GFXDevice& d = Device();
    C*         c = Context();
    ASSERT_EQ(d.BeginVegetationQuads(), 1u);
    GFXVertexBuffer* buffer = d.GetDynamicBuffer(D::kDynamicQuad);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->GetVertexCount(), 1024u);
    EXPECT_EQ(d.GetVertexBuffer(), buffer);
    EXPECT_TRUE(d.GetDynamicMode(D::kDynamicModeVegetation).on);
    struct State { uint32_t index, value; };
    // Given by raw state number, as for the curves.
    for (const State& s : {State{27, 256}, State{9, 1}, State{10, 1}, State{14, 0}, State{3, 1}, State{0, 1},
                           State{1, 256}, State{2, 512}, State{8, 0}, State{25, 0x4000000}, State{15, 0}, State{16, 0}})
        EXPECT_EQ(c->GetStateValue(s.index), s.value) << s.index;
    const GFXTextureStage& stage = c->GetTextureStage(0);
    EXPECT_EQ(stage.minFilter, uint32_t(C::kMinFilterNearestMipmap2));
    EXPECT_EQ(stage.magFilter, uint32_t(C::kMagFilterLinear));
    EXPECT_EQ(stage.wrapS, uint32_t(C::kWrapClampToEdge));
    EXPECT_EQ(stage.wrapT, uint32_t(C::kWrapClampToEdge));
    EXPECT_EQ(stage.texCoordSource, uint32_t(C::kTexCoordSourceNone));
    const VertexProgramRecord* sway = d.GetVertexProgramCache(true).Get(0);
    ASSERT_NE(sway, nullptr);
    // The begin already puts the sway program on; a draw without sway takes it off again, as the
    // sway test shows.
    EXPECT_EQ(c->GetVertexProgramShader(), sway->shader);
    EXPECT_NE(d.GetFragmentProgramCache(true).Get(44), nullptr);
    EXPECT_EQ(d.EndVegetationQuads(), 1u);
    EXPECT_FALSE(d.GetDynamicMode(D::kDynamicModeVegetation).on);
    EXPECT_EQ(d.GetVertexBuffer(), nullptr);
}

TEST_F(GFXDeviceCurvesVegetationTest, VegetationQuadsBatchesAndAlphaTest)
{
    GFXDevice& d = Device();
    // The quad buffer with a buffer on the device, so that its uploads can be seen.
    d.GetCapsForUpdate().flags[D::kCapDynamicVertexBuffers - 1] = 1;
    // Left texel translucent below the reference, right texel opaque.
    GFXTexture* texture = MakeTexture(2, 1, {255, 255, 255, 100, 255, 255, 255, 255});
    ASSERT_NE(texture, nullptr);
    ClearScreen();
    ASSERT_EQ(d.BeginVegetationQuads(), 1u);
    GFXVertexBuffer*       buffer = d.GetDynamicBuffer(D::kDynamicQuad);
    GFXDynamicMode&        mode   = d.GetDynamicMode(D::kDynamicModeVegetation);
    GFXVegetationInstance  one    = {Matrix44::Identity(), 0xFF0000FF};
    GFXFrameStatistics before = d.GetFrameStatistics();
    ASSERT_EQ(d.DrawVegetationQuads(&one, 1, texture, 0.5f, 0.0f, 1.0f, 4), 1u);
    EXPECT_EQ(Since(before).calls, 1u);
    ASSERT_EQ(mode.end - mode.first, 6u);
    // Bottom-left, bottom-right, top-right, top-left, bottom-left, top-right.
    const float corners[6][2] = {{-0.5f, 0}, {0.5f, 0}, {0.5f, 1}, {-0.5f, 1}, {-0.5f, 0}, {0.5f, 1}};
    for (uint32_t i = 0; i < 6; ++i)
    {
        const V v = VertexOf(buffer, mode.first + i);
        EXPECT_EQ((std::vector<float>{v.x, v.y, v.z}), (std::vector<float>{corners[i][0], corners[i][1], 0})) << i;
        EXPECT_EQ((std::vector<int>{v.rgba[0], v.rgba[1], v.rgba[2], v.rgba[3]}), (std::vector<int>{255, 0, 0, 255}))
            << i;
    }
    // The quad covers x -0.5 .. 0.5 and y 0 .. 1: pixels 16 to 47 and rows 16 to 47. Its left
    // half samples the texel at or below the alpha reference, which is discarded.
    EXPECT_FALSE(Lit(20, 30));
    // Magnification is linear here, so the sampled columns must avoid the blend between the
    // texels. Pixel 20 lies at u = (20.5 - 16) / 32 = 0.14 and pixel 44 at 0.89, both outside the
    // texel centres at 0.25 and 0.75, where clamping gives the pure texel.
    EXPECT_EQ(Pixel(44, 30), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_FALSE(Lit(50, 30));
    EXPECT_FALSE(Lit(44, 49));

    // A layer larger than the buffer: batches of 1024 / 6 = 170 quads; the second batch does
    // not fit behind the first and starts at 0 with a discarding lock.
    d.EndVegetationQuads();
    ASSERT_EQ(d.BeginVegetationQuads(), 1u);
    ASSERT_NE(buffer->GetDeviceBuffer(), 0u);
    // Makes the first batch start at vertex 0. Its 170 quads take 1020 of 1024 vertices, so the
    // other 30 quads, 180 vertices, cannot follow and the range ends at 180.
    mode.end = 0;
    std::vector<GFXVegetationInstance> layer(200, one);
    {
        // The recorder lives only in this block, around the one draw whose uploads are counted.
        GLES2Recorder gl;
        before = d.GetFrameStatistics();
        ASSERT_EQ(d.DrawVegetationQuads(layer.data(), uint32_t(layer.size()), texture, 0.5f, 0.0f, 1.0f, 4), 1u);
        const Drawn drawn = Since(before);
        EXPECT_EQ(drawn.calls, 2u);
        EXPECT_EQ(drawn.vertices, 200u * 6u);
        EXPECT_EQ(mode.first, 0u);
        EXPECT_EQ(mode.end, 30u * 6u);
        EXPECT_EQ(gl.Count("BufferData"), 1); // the discard of the second batch
        EXPECT_EQ(gl.Count("BufferSubData"), 2);
    }
    // Nothing given: nothing drawn.
    before = d.GetFrameStatistics();
    // A null layer with a count and a valid layer with a count of 0 both return 1, as an empty
    // curve does, and no draw is counted.
    EXPECT_EQ(d.DrawVegetationQuads(nullptr, 3, texture, 0.5f, 0.0f, 1.0f, 4), 1u);
    EXPECT_EQ(d.DrawVegetationQuads(layer.data(), 0, texture, 0.5f, 0.0f, 1.0f, 4), 1u);
    EXPECT_EQ(Since(before).calls, 0u);
    d.EndVegetationQuads();
    texture->Release();
}

TEST_F(GFXDeviceCurvesVegetationTest, VegetationFilteringModes)
{
    GFXDevice& d = Device();
    GFXTexture* texture = MakeTexture(1, 1, {255, 255, 255, 255});
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(d.BeginVegetationQuads(), 1u);
    GFXVegetationInstance one = {Matrix44::Identity(), 0xFFFFFFFF};
    struct Case { uint8_t mode; uint32_t min, mag; };
    const Case cases[] = {
        {0, C::kMinFilterNearestMipmap, C::kMagFilterNearest},
        {1, C::kMinFilterNearestMipmap2, C::kMagFilterLinear},
        {2, C::kMinFilterLinearMipmap2, C::kMagFilterLinear},
        {3, C::kMinFilterNoMipmap, C::kMagFilterNearest},
        {4, C::kMinFilterNoMipmap2, C::kMagFilterLinear},
        {5, C::kMinFilterNearestMipmap2, C::kMagFilterLinear}, // the filters of the begin
    };
    for (const Case& c : cases)
    {
        // Every layer starts from the begin's filters.
        d.EndVegetationQuads();
        ASSERT_EQ(d.BeginVegetationQuads(), 1u);
        ASSERT_EQ(d.DrawVegetationQuads(&one, 1, texture, 0.5f, 0.0f, 1.0f, c.mode), 1u);
        const GFXTextureStage& stage = Context()->GetTextureStage(0);
        EXPECT_EQ(stage.minFilter, c.min) << int(c.mode);
        EXPECT_EQ(stage.magFilter, c.mag) << int(c.mode);
    }
    d.EndVegetationQuads();
    texture->Release();
}

TEST_F(GFXDeviceCurvesVegetationTest, VegetationSway)
{
    GFXDevice& d = Device();
    GFXTexture* texture = MakeTexture(1, 1, {255, 255, 255, 255});
    ASSERT_NE(texture, nullptr);
    GFXVegetationInstance one = {Matrix44::Identity(), 0xFF0000FF};
    const VertexProgramRecord* plain = nullptr;

    // Lit pixels of a row, from the left.
    auto row = [&](int y) {
        std::vector<bool> lit;
        for (int x = 0; x < kSize; ++x) lit.push_back(Lit(x, y));
        return lit;
    };
    struct Case { const char* name; float amplitude, phase; };
    std::vector<std::vector<bool>> bases, middles, tops;
    // The still case has the same phase as the swaying one, so the difference between their rows
    // comes from the amplitude alone.
    for (const Case& c : {Case{"still", 0.0f, kPi / 4.0f}, Case{"swaying", 0.5f, kPi / 4.0f},
                          Case{"swaying at phase 0", 0.5f, 0.0f}})
    {
        ClearScreen();
        // The phase is device time x speed. The draw passes a speed of 2, so half the phase is set
        // as the time.
        d.UpdateDeviceTime(c.phase / 2.0f);
        ASSERT_EQ(d.BeginVegetationQuads(), 1u);
        ASSERT_EQ(d.DrawVegetationQuads(&one, 1, texture, 0.1f, c.amplitude, 2.0f, 4), 1u);
        const VertexProgramRecord* sway = d.GetVertexProgramCache(true).Get(0);
        ASSERT_NE(sway, nullptr);
        if (c.amplitude > 0.0f)
        {
            EXPECT_EQ(Context()->GetVertexProgramShader(), sway->shader) << c.name;
            // The constants as the program received them: (phase, amplitude, 0, 1) and the
            // sine and cosine coefficients.
            const GLuint program = Context()->GetBoundProgram();
            const char*  names[3] = {"uVPCustom0", "uVPCustom1", "uVPCustom2"};
            // The last row holds the cosine terms after the leading 1: -1/2, 1/24, -1/720 and
            // 1/40320.
            const float  expected[3][4] = {{c.phase, 0.5f, 0.0f, 1.0f},
                                          {1.0f, -0.16161616f, 0.0083333f, -0.00019841f},
                                          {-0.5f, 0.041666664f, -0.0013888889f, 0.000024801588f}};
            for (int r = 0; r < 3; ++r)
            {
                float v[4] = {};
                glGetUniformfv(program, glGetUniformLocation(program, names[r]), v);
                for (int k = 0; k < 4; ++k) EXPECT_NEAR(v[k], expected[r][k], 1e-6f) << names[r] << k;
            }
        }
        else
        {
            // Without sway the sway program is taken off for the draw.
            EXPECT_NE(Context()->GetVertexProgramShader(), sway->shader) << c.name;
            plain = d.GetVertexProgramCache(true).Get(5);
        }
        // Row centres map to y = (row + 0.5) / 32 - 0.5. The quad's unmoved top at y = 1 is the
        // lower edge of row 48, so row 49 can be lit only if the top has moved up.
        bases.push_back(row(17));   // y = 0.05: near the base
        middles.push_back(row(30)); // y = 0.45
        tops.push_back(row(49));  // y = 1.05: above the unmoved top
        d.EndVegetationQuads();
    }
    EXPECT_NE(plain, nullptr);
    // The base row stays in place; the top moved up and to the right by about 0.2 x 0.5.
    EXPECT_EQ(bases[0], bases[1]);
    // The unmoved quad spans x -0.5 to 0.5, which is exactly columns 16 to 47.
    EXPECT_TRUE(bases[0][16] && !bases[0][15] && bases[0][47] && !bases[0][48]);
    EXPECT_EQ(std::count(tops[0].begin(), tops[0].end(), true), 0);
    EXPECT_TRUE(tops[1][49]);  // x = 0.55, right of the unmoved quad
    EXPECT_FALSE(tops[1][17]); // x = -0.45, left of the moved top edge
    // At phase 0 only the top-left corner moves (by sin(-0.5) x 0.5, to about (-0.74, 0.76)):
    // the left edge leans out, the right edge stays upright.
    EXPECT_EQ(bases[0], bases[2]);
    EXPECT_FALSE(middles[0][14]);
    // The left edge now runs from (-0.5, 0) to about (-0.74, 0.76), so at row 30, y = 0.45, it is
    // near x = -0.64 and column 14 lies inside the quad.
    EXPECT_TRUE(middles[2][14]); // x = -0.55
    EXPECT_TRUE(middles[2][47] && !middles[2][48]);
    EXPECT_EQ(std::count(tops[2].begin(), tops[2].end(), true), 0);
    texture->Release();
}

// ---------------------------------------------------------------------------------------------
// Repeated frames.

TEST_F(GFXDeviceCurvesVegetationTest, RepeatedFramesAllocateNothingAndDrawOncePerCurveAndBatch)
{
    GFXDevice& d = Device();
    GFXTexture* texture = MakeTexture(1, 1, {255, 255, 255, 255});
    ASSERT_NE(texture, nullptr);
    GFXCurve spline, polyline;
    MakeCurve(spline, Curve3D::kTypeCatmullRom, {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(1, 1, 0)}, 0xFFFFFFFF,
              0xFF0000FF);
    MakeCurve(polyline, Curve3D::kTypePolyLine, {Vector3(0, 0, 0), Vector3(0, 1, 0)}, 0xFFFFFFFF, 0xFFFFFFFF);
    std::vector<GFXVegetationInstance> layer(300, GFXVegetationInstance{Matrix44::Identity(), 0xFFFFFFFF});
    // Five draw calls a frame: one for each of the two curves, two for the 300 quads (170 + 130)
    // and one for the 10 quads. The mix of additive and plain curves and of swaying and still
    // layers makes blending and programs switch in every frame.
    auto frame = [&]() {
        d.BeginCurves();
        d.DrawCurve(&spline, 32, false, 1.0f);
        d.DrawCurve(&polyline, 32, true, 1.0f);
        d.EndCurves();
        d.BeginVegetationQuads();
        d.DrawVegetationQuads(layer.data(), uint32_t(layer.size()), texture, 0.5f, 0.2f, 1.0f, 2); // 2 batches
        d.DrawVegetationQuads(layer.data(), 10, texture, 0.5f, 0.0f, 1.0f, 4);
        d.EndVegetationQuads();
    };
    // Buffers and programs are created on first use, so these frames run before the allocation
    // count is taken; only the frames after them have to do without allocations.
    frame();
    frame();
    const uint32_t before = Memory::GetAllocationCount();
    const GFXFrameStatistics stats = d.GetFrameStatistics();
    for (int i = 0; i < 20; ++i) frame();
    EXPECT_EQ(Memory::GetAllocationCount(), before);
    EXPECT_EQ(Since(stats).calls, 20u * 5u);
    texture->Release();
}
