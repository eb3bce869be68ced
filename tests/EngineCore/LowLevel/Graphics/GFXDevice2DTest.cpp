/*
 * Drives the device's 2D drawing on small Mesa windows and checks it from four sides: context
 * state, vertices left in the 2D ring, frame statistics and finished pixels. Apart from the sine
 * test, a test builds a Small, which opens the scene, and must check IsValid before it touches the
 * device. Shapes are described by a Shape, passed to the device by the Rectangle, Ellipse and
 * Rounded helpers, and drawn between Begin2D and End2D. The statistics are copied before a draw
 * and subtracted by Since afterwards, while the ring's next-vertex position tells a streamed shape
 * from one drawn out of a cached buffer.
 */
#include <gtest/gtest.h>
#include <GLES2/gl2.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "Platform/PlatformTest.h"
#include "support/GLES2Recorder.h"
#include "support/MesaDevice.h"

namespace
{
typedef GFXDeviceContext C;
typedef GFXDevice        D;

const float kPi = 3.14159265358979f;

// Reinterprets the bits instead of converting the number, so 0x3F800000 gives 1.0f. It is needed
// for states that store a float in their 32-bit value and for constants that must be exact to the
// last bit.
float FloatOf(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// A Mesa device on a window of the given size, inside a scene, with the viewport over it.
class Small
{
public:
    // The comma expression sets the display size while m_display is being initialised. Members are
    // initialised in the order of their declaration, so the window already has its size when
    // m_mesa creates the device on it.
    Small(int width, int height) : m_display((PlatformTest::SetDisplaySize(width, height), 0)), m_mesa()
    {
        // Without a device no scene is opened, and the destructor makes the same check, so
        // BeginScene and EndScene stay paired.
        if (!m_mesa.IsValid()) return;
        Device().SetClearColor(0x000000FF);
        Device().BeginScene(true, true, false);
        Device().UpdateViewport(1.0f);
    }
    // The body of a destructor runs before the members are destroyed, so the scene ends while the
    // device still exists.
    ~Small()
    {
        if (m_mesa.IsValid()) Device().EndScene();
    }
    bool       IsValid() { return m_mesa.IsValid(); }
    GFXDevice& Device() { return m_mesa.Device(); }
    C*         Context() { return GFXDeviceContext::GetCurrent(); }
    // Takes the colour as 0xRRGGBBAA and clears through the library directly, not through the
    // device, so it can be used between two shapes of one bracket. 0xC8C8C8FF, for example, clears
    // to 200, 200, 200, 255.
    void       Clear(uint32_t rgba)
    {
        glClearColor((rgba >> 24) / 255.0f, ((rgba >> 16) & 0xFF) / 255.0f, ((rgba >> 8) & 0xFF) / 255.0f,
                     (rgba & 0xFF) / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // Reads one pixel, with y counted from the bottom row as the library does. The bytes are
    // widened to int so that they compare with plain number lists and print as numbers when a
    // check fails.
    std::vector<int> Pixel(int x, int y)
    {
        glFinish();
        uint8_t p[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2], p[3]};
    }
    // Pixels whose red channel is set, over the whole window.
    std::vector<bool> Covered(int width, int height)
    {
        // The result is row by row from the bottom: pixel (x, y) is entry y * width + x. A shape
        // is seen here only if its colour has red in it and the window was cleared to a colour
        // without red.
        glFinish();
        std::vector<uint8_t> p(size_t(width) * height * 4);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        std::vector<bool> out(size_t(width) * height);
        for (size_t i = 0; i < out.size(); ++i) out[i] = p[4 * i] > 0;
        return out;
    }

private:
    // Holds no useful value; it exists so that its initialiser runs early, and therefore has to
    // stay declared before m_mesa.
    int        m_display;
    MesaDevice m_mesa;
};

// One shape's parameters, with the defaults of a plain untextured filled shape.
struct Shape
{
    // Corners in the -1 to 1 space of the target, so the default shape is centred, one unit wide
    // and one unit high. Crops and texture offsets can then be read directly as fractions of it.
    float       x0 = -0.5f, y0 = -0.5f, x1 = 0.5f, y1 = 0.5f;
    float       rotation = 0.0f;
    uint8_t     filled   = 1;
    // 0x80 is the neutral value for red, green and blue because the fragment program doubles the
    // colour: 2 * 128 / 255 is just over 1, which leaves a texture's own colours as they are.
    uint32_t    color    = 0x808080FF;
    uint8_t     blend    = 0;
    GFXTexture* texture  = nullptr;
    float       crop[4]  = {0, 0, 0, 0}; // left, right, top, bottom
    // Origin u and v, then width and height, not a second corner. With uv[0] = 0.375 and uv[2] =
    // 0.5 the middle lies at 0.375 + 0.25 = 0.625, and a height of -1 runs v from 0 down to -1.
    float       uv[4]    = {0, 0, 1, 1};
    // The two angles are read by Ellipse alone and the radius by Rounded alone. The default angles
    // make a full turn, which is what lets a plain ellipse come from the disc cache.
    float       start = 0.0f, end = 2.0f * kPi, radius = 0.1f;
};

// Passes the device's answer through. 1 does not prove that something was drawn, since a failed
// vertex lock also answers 1, so the tests check the statistics as well. The last argument fixes
// the filter at 3, nearest, which keeps texel colours unmixed in the pixel tests.
uint32_t Rectangle(GFXDevice& d, const Shape& s)
{
    return d.DrawRectangle(s.x0, s.y0, s.x1, s.y1, s.rotation, s.filled, s.color, s.blend, s.texture, s.crop[0],
                           s.crop[1], s.crop[2], s.crop[3], s.uv[0], s.uv[1], s.uv[2], s.uv[3], 1, 1, 3);
}
uint32_t Ellipse(GFXDevice& d, const Shape& s)
{
    return d.DrawEllipse(s.x0, s.y0, s.x1, s.y1, s.rotation, s.filled, s.color, s.blend, s.texture, s.crop[0],
                         s.crop[1], s.crop[2], s.crop[3], s.uv[0], s.uv[1], s.uv[2], s.uv[3], 1, 1, 3, s.start, s.end);
}
uint32_t Rounded(GFXDevice& d, const Shape& s)
{
    return d.DrawRoundedRectangle(s.x0, s.y0, s.x1, s.y1, s.rotation, s.filled, s.color, s.blend, s.texture,
                                  s.crop[0], s.crop[1], s.crop[2], s.crop[3], s.uv[0], s.uv[1], s.uv[2], s.uv[3], 1, 1,
                                  3, s.radius);
}

// The position and texture coordinate of a vertex of the 2D ring.
struct V { float x, y, u, v; };
// Reads a vertex from the buffer's own data, using its stride and component offsets so that the
// test does not depend on the vertex layout. The index is absolute in the ring, so a caller notes
// Get2DNextVertex before drawing and adds to it; the vertex must not have been overwritten by a
// wrap since.
V Vertex2D(GFXDevice& d, uint32_t i)
{
    const GFXVertexBuffer* b = d.GetDynamicBuffer(D::kDynamic2D);
    const uint8_t* p = b->GetData() + size_t(i) * b->GetStride();
    float pos[3], uv[2];
    std::memcpy(pos, p + b->GetComponentOffset(GFXVertexBuffer::kComponentPosition), sizeof(pos));
    std::memcpy(uv, p + b->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord0), sizeof(uv));
    return {pos[0], pos[1], uv[0], uv[1]};
}

// The draws a shape made: draw calls and vertices of the frame statistics.
struct Drawn { uint32_t calls, vertices; };
// The counters keep running, so a draw is measured as a difference. The callers keep `before` as a
// copy, not a reference, because it has to stay at the old values while the shape is drawn.
Drawn Since(GFXDevice& d, const GFXFrameStatistics& before)
{
    const GFXFrameStatistics& now = d.GetFrameStatistics();
    return {now.drawCalls - before.drawCalls, now.vertices - before.vertices};
}

// Returns null when either the object or its image cannot be made; otherwise the caller owns the
// texture and must Release it. The data needs 4 * w * h bytes, 16 for a 2 x 2 texture, and both
// sizes must fit in 16 bits.
GFXTexture* MakeTexture(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba)
{
    GFXTexture* t = GFXTexture::CreateResource();
    if (t && !t->Create(uint16_t(w), uint16_t(h), 1, 0, 0, 0, rgba.data(), uint32_t(rgba.size()), GFXTexture::kFormatRGBA, 1))
    {
        // The object exists even though its image failed, so it has to be given back here before
        // null is returned.
        t->Release();
        return nullptr;
    }
    return t;
}
}

// ---------------------------------------------------------------------------------------------
// Setters and the per-draw reset.

TEST(GFXDevice2D, SettersFlagOnlyRealChanges)
{
    Small s(32, 32);
    ASSERT_TRUE(s.IsValid());
    C* c = s.Context();
    // The commit brings the applied values level with the wanted ones, so that a dirty flag seen
    // later can only come from the setters below.
    c->Commit();
    const uint32_t applied = c->GetAppliedStateValue(C::kStateDepthTest);
    ASSERT_FALSE(c->IsStateDirty(C::kStateDepthTest));
    c->SetStateValue(C::kStateDepthTest, applied);
    EXPECT_FALSE(c->IsStateDirty(C::kStateDepthTest));
    // A value different from the applied one marks the state dirty. Setting the applied value
    // again restores the number but not the flag, which is why the two checks that follow look at
    // both.
    c->SetStateValue(C::kStateDepthTest, applied + 1);
    c->SetStateValue(C::kStateDepthTest, applied); // back: the change already pending stays pending
    EXPECT_TRUE(c->IsStateDirty(C::kStateDepthTest));
    EXPECT_EQ(c->GetStateValue(C::kStateDepthTest), applied);

    c->Commit();
    c->SetFragmentConstant(0, 5, 1, 2, 3, 4);
    // Registers 0 and 2 are written and 1 is skipped. The range runs from 0 to 3, one past the
    // last register, while the mask has bits 0 and 2 set, 1 + 4 = 0x5, so the untouched register
    // inside the range is not marked.
    c->SetFragmentConstant(2, 7, 5, 6, 7, 8);
    const GFXConstantBank& fragment = c->GetFragmentBank();
    EXPECT_EQ(fragment.firstDirty, 0);
    EXPECT_EQ(fragment.dirtyEnd, 3u);
    EXPECT_EQ(fragment.dirty[0], 0x5u);
    EXPECT_EQ(fragment.targets[2], 7);
    EXPECT_EQ(fragment.registers[2][3], 8.0f);

    c->SetVertexConstant(4, 66, 1, 1, 1, 1);
    // The lower register and lower target come second on purpose: the first call alone gives a
    // range starting at 4 and a target of 66, so both lower bounds have to move down. The ends are
    // exclusive, hence 5 for register 4 and 67 for target 66.
    c->SetVertexConstant(1, 64, 0, 0, 0, 0);
    const GFXConstantBank& vertex = c->GetVertexBank();
    EXPECT_EQ(vertex.firstDirty, 1);
    EXPECT_EQ(vertex.dirtyEnd, 5u);
    EXPECT_EQ(vertex.lowestTarget, 64);
    EXPECT_EQ(vertex.highestTargetEnd, 67u);

    // The reset after a draw forgets the bound programs and the vertex colour stream.
    ASSERT_TRUE(s.Device().BindSpecialProgram(9, 43));
    c->Commit();
    // Given a non-zero value first, so that the 0 read afterwards must come from the reset.
    c->SetStateValue(6, 1);
    s.Device().ResetDrawState();
    EXPECT_EQ(c->GetVertexProgramShader(), 0);
    EXPECT_EQ(c->GetFragmentProgramShader(), 0);
    EXPECT_EQ(c->GetStateValue(6), 0u);
}

// ---------------------------------------------------------------------------------------------
// Post-effect set-up.

TEST(GFXDevice2D, BeginPostEffectSetsUpTheFullScreenPass)
{
    Small s(64, 32);
    ASSERT_TRUE(s.IsValid());
    GFXDevice& d = s.Device();
    C*         c = s.Context();
    // The light is handed over by address; static storage keeps that address valid for as long as
    // a list may hold it.
    static GFXLightRecord light = {2, 0, {0, 0, -1}, 0, 0xFFFFFFFF};
    d.AddLight(&light);
    // Set by hand, along with the light above, so that the set-up has leftovers of an earlier pass
    // to clear away.
    c->SetStateValue(C::kStateDepthTest, 1);

    // Without the square (its creation fails): false, after the reset and the matrices.
    Memory::FailNextAllocations(1000);
    // The result is kept in a variable so that allocation failures can be switched off before
    // anything else runs; otherwise the later calls in this test would fail too.
    const bool made = d.BeginPostEffect();
    Memory::FailNextAllocations(0);
    EXPECT_FALSE(made);
    EXPECT_EQ(d.GetVertexBuffer(), nullptr);
    // The world matrix already carries its scale of 2 although the call failed, and list 1 is
    // already empty, which fixes the order: the reset and matrices come before the square is
    // fetched.
    EXPECT_EQ(d.GetWorldMatrix().m[0], 2.0f);
    EXPECT_EQ(d.GetLightList(1).GetCount(), 0u);
    // The failed call emptied the lists, so a light is added again to give the successful call
    // something to remove.
    d.AddLight(&light);

    ASSERT_TRUE(d.BeginPostEffect());
    // Light lists are numbered from 1, so the last valid number is the count itself.
    for (uint32_t list = 1; list <= D::kLightListCount; ++list) EXPECT_EQ(d.GetLightList(list).GetCount(), 0u);
    const Matrix44 identity = Matrix44::Identity();
    EXPECT_EQ(std::memcmp(d.GetViewMatrix().m, identity.m, sizeof(identity.m)), 0);
    const float* p = d.GetProjectionMatrix().m;
    EXPECT_FLOAT_EQ(p[0], 1.0f); // the plain -1..1 projection for the full viewport
    EXPECT_FLOAT_EQ(p[5], 1.0f);
    EXPECT_FLOAT_EQ(p[12], 0.0f);
    EXPECT_FLOAT_EQ(p[13], 0.0f);
    const float* w = d.GetWorldMatrix().m;
    // Elements 0 and 5 scale, 12 and 13 move. The cached square runs from 0 to 1, so 2 * 0 - 1 =
    // -1 and 2 * 1 - 1 = 1 stretch it over the whole target.
    EXPECT_EQ((std::vector<float>{w[0], w[5], w[12], w[13]}), (std::vector<float>{2, 2, -1, -1}));

    GFXVertexBuffer* square = d.GetVertexBuffer();
    ASSERT_NE(square, nullptr);
    // The pass borrows the cache's square for the full texture rectangle instead of making its
    // own, so the two pointers must be the same.
    EXPECT_EQ(square, d.GetRectangleVertexBuffer(0, 0, 1, 1));
    EXPECT_EQ(square->GetDrawLimit(), 4u);
    EXPECT_EQ(d.GetIndexBuffer(), nullptr);

    struct State { uint32_t index, value; };
    const State states[] = {{0, 0}, {1, 256}, {2, 512}, {3, 0}, {6, 0}, {7, 15}, {8, 0}, {9, 0},
                            {10, 0}, {11, 0}, {14, 0}, {15, 0}, {16, 0}, {25, 0x8000000}, {27, 256}};
    for (const State& st : states) EXPECT_EQ(c->GetStateValue(st.index), st.value) << st.index;

    // The right half of the target as the viewport: the span (0, -1) to (1, 1).
    GFXRenderTarget* target = d.GetCurrentRenderTarget();
    ASSERT_NE(target, nullptr);
    // The viewport belongs to the device's current target, not to this test, so it is copied here
    // and put back at the end.
    const float saved[4] = {target->m_viewport[0], target->m_viewport[1], target->m_viewport[2], target->m_viewport[3]};
    // Left, bottom, width and height as fractions of the target. A left edge of 0.5 becomes 2 *
    // 0.5 - 1 = 0 in the -1 to 1 space, which is where the span starting at x = 0 comes from.
    const float right[4] = {0.5f, 0, 0.5f, 1};
    std::memcpy(target->m_viewport, right, sizeof(right));
    ASSERT_TRUE(d.BeginPostEffect());
    // The projection has to stretch the visible part back to the full range: x is doubled and
    // moved by -1, taking 0 to -1 and 1 to 1, while y stays as it was.
    Vector3 corners[2] = {d.GetProjectionMatrix().ProjectPoint(Vector3(0, -1, 0)),
                          d.GetProjectionMatrix().ProjectPoint(Vector3(1, 1, 0))};
    EXPECT_NEAR(corners[0].x, -1.0f, 1e-6f);
    EXPECT_NEAR(corners[0].y, -1.0f, 1e-6f);
    EXPECT_NEAR(corners[1].x, 1.0f, 1e-6f);
    EXPECT_NEAR(corners[1].y, 1.0f, 1e-6f);
    std::memcpy(target->m_viewport, saved, sizeof(saved));

}

// ---------------------------------------------------------------------------------------------
// The 2D bracket.

TEST(GFXDevice2D, BeginAndEndBracketTheShapes)
{
    Small s(64, 32);
    ASSERT_TRUE(s.IsValid());
    GFXDevice& d = s.Device();
    C*         c = s.Context();

    ASSERT_EQ(d.Begin2D(false, 1.0f), 1u);
    EXPECT_TRUE(d.Is2DActive());
    ASSERT_NE(d.GetDynamicBuffer(D::kDynamic2D), nullptr);
    EXPECT_GE(d.GetDynamicBuffer(D::kDynamic2D)->GetVertexCount(), 4096u);
    EXPECT_EQ(d.GetVertexBuffer(), d.GetDynamicBuffer(D::kDynamic2D));
    EXPECT_EQ(c->GetStateValue(25), 0x8000000u);
    // State 31 holds the bits of a float and must be decoded; compared as an integer, 1.0f would
    // read 0x3F800000.
    EXPECT_EQ(FloatOf(c->GetStateValue(31)), 1.0f);
    EXPECT_EQ(c->GetStateValue(38), 1u);
    EXPECT_EQ(c->GetStateValue(C::kStateBlendEnable), 1u);
    EXPECT_EQ(c->GetStateValue(27), 256u);
    // No shape has been drawn yet, so finding these programs in the caches shows that Begin2D
    // itself loads them. That is also why it can fail when shaders cannot be created.
    for (ProgramKey k : {40, 55}) EXPECT_NE(d.GetFragmentProgramCache(true).Get(k), nullptr) << k;
    EXPECT_NE(d.GetVertexProgramCache(true).Get(7), nullptr);
    EXPECT_EQ(d.GetProjectionMatrix().m[0], 1.0f);
    EXPECT_EQ(d.GetProjectionMatrix().m[10], -1.0f);

    ASSERT_EQ(d.End2D(), 1u);
    EXPECT_FALSE(d.Is2DActive());
    EXPECT_EQ(c->GetStateValue(38), 0u);
    EXPECT_EQ(d.GetVertexBuffer(), nullptr);

    // The screen orientation turns the projection, unless the caller keeps it unrotated.
    struct Turn { int16_t degrees; bool keep; float m0, m1; };
    // For quarter turns m0 is the cosine and m1 the sine of the angle, so 90 degrees gives 0 and
    // 1, and 180 gives -1 and 0. An angle that is not a quarter turn, such as 45, leaves the
    // projection unrotated, as the keep flag does.
    for (const Turn& t : {Turn{90, false, 0, 1}, Turn{180, false, -1, 0}, Turn{-90, false, 0, -1}, Turn{90, true, 1, 0},
                          Turn{45, false, 1, 0}})
    {
        d.SetViewportRotation(t.degrees);
        ASSERT_EQ(d.Begin2D(t.keep, 1.0f), 1u);
        EXPECT_NEAR(d.GetProjectionMatrix().m[0], t.m0, 1e-6f) << t.degrees << t.keep;
        EXPECT_NEAR(std::fabs(d.GetProjectionMatrix().m[1]), std::fabs(t.m1), 1e-6f) << t.degrees << t.keep;
        d.End2D();
    }
    d.SetViewportRotation(90);
    d.Begin2D(false, 1.0f);
    // The table compares m1 by size only. Here the two opposite quarter turns are compared with
    // each other, so that a projection turning the same way for both would be caught.
    const float plus = d.GetProjectionMatrix().m[1];
    d.End2D();
    d.SetViewportRotation(-90);
    d.Begin2D(false, 1.0f);
    EXPECT_EQ(d.GetProjectionMatrix().m[1], -plus);
    d.End2D();
    // The rotation is a setting of the device that outlives the bracket, so it is put back to 0.
    d.SetViewportRotation(0);
}

TEST(GFXDevice2D, BeginFailsWithoutItsBufferOrPrograms)
{
    {
        Small s(32, 32);
        ASSERT_TRUE(s.IsValid());
        // The device is already valid and its scene open, so the failures strike what Begin2D
        // allocates, starting from a device that holds no 2D ring yet.
        Memory::FailNextAllocations(1000);
        const uint32_t result = s.Device().Begin2D(false, 1.0f);
        Memory::FailNextAllocations(0);
        EXPECT_EQ(result, 0u);
        EXPECT_FALSE(s.Device().Is2DActive());
    }
    // A second device with nothing cached: allocations succeed this time, so the missing shaders
    // are what stops Begin2D. In both cases no bracket is left open, and End2D must not be called.
    Small s(32, 32);
    ASSERT_TRUE(s.IsValid());
    GLES2Recorder gl;
    gl.SetFailShaderCreation(true);
    EXPECT_EQ(s.Device().Begin2D(false, 1.0f), 0u);
    EXPECT_FALSE(s.Device().Is2DActive());
}

// ---------------------------------------------------------------------------------------------
// Rectangles.

TEST(GFXDevice2D, RectanglesUseTheCachedSquareOrStream)
{
    Small s(32, 32);
    ASSERT_TRUE(s.IsValid());
    GFXDevice& d = s.Device();
    C*         c = s.Context();
    ASSERT_EQ(d.Begin2D(false, 1.0f), 1u);
    GFXVertexBuffer* ring = d.GetDynamicBuffer(D::kDynamic2D);
    // A streamed shape moves this position on by its vertex count; a shape from the cache leaves
    // it alone. The checks below rest on that difference.
    const uint32_t   end  = d.Get2DNextVertex();

    // Unrotated, uncropped, UV in [0, 1]: the cached square, only the world matrix changes.
    for (uint8_t filled : {1, 0})
    {
        Shape r;
        r.x0 = -0.5f, r.y0 = -0.25f, r.x1 = 0.5f, r.y1 = 0.75f, r.filled = filled;
        const GFXFrameStatistics before = d.GetFrameStatistics();
        ASSERT_EQ(Rectangle(d, r), 1u);
        const Drawn drawn = Since(d, before);
        EXPECT_EQ(drawn.calls, 1u);
        EXPECT_EQ(drawn.vertices, filled ? 4u : 5u);
        EXPECT_EQ(d.Get2DNextVertex(), end);
        EXPECT_EQ(d.GetVertexBuffer(), ring); // bound again afterwards
        const float* w = d.GetWorldMatrix().m;
        // The cached square spans 0 to 1, so the matrix carries the size and the lower left
        // corner: width 0.5 + 0.5 = 1, height 0.75 + 0.25 = 1, moved to (-0.5, -0.25).
        EXPECT_EQ((std::vector<float>{w[0], w[5], w[12], w[13]}), (std::vector<float>{1.0f, 1.0f, -0.5f, -0.25f}));
        // An opaque untextured filled shape draws without blending; its outline blends.
        EXPECT_EQ(c->GetStateValue(C::kStateBlendEnable), filled ? 0u : 1u);
    }
    EXPECT_NE(d.GetRectangleVertexBuffer(0, 0, 1, 1), nullptr);

    // A vertically flipped texture rectangle leaves [0, 1] and is streamed, flipped.
    Shape flipped;
    flipped.uv[3] = -1.0f;
    const GFXFrameStatistics before = d.GetFrameStatistics();
    ASSERT_EQ(Rectangle(d, flipped), 1u);
    EXPECT_EQ(Since(d, before).vertices, 4u);
    ASSERT_EQ(d.Get2DNextVertex(), end + 4);
    // Vertex 0 is the corner at (x0, y0) and vertex 2 the one diagonally opposite, so these two
    // are enough to pin the whole rectangle and its texture mapping.
    const V v0 = Vertex2D(d, end), v2 = Vertex2D(d, end + 2);
    EXPECT_EQ((std::vector<float>{v0.x, v0.y, v0.u, v0.v}), (std::vector<float>{-0.5f, -0.5f, 0.0f, 0.0f}));
    EXPECT_EQ((std::vector<float>{v2.x, v2.y, v2.u, v2.v}), (std::vector<float>{0.5f, 0.5f, 1.0f, -1.0f}));

    // Crops move the corners and the texture coordinates together.
    Shape cropped;
    // Cuts a quarter off the left and half off the bottom of a shape one unit wide and high: x =
    // -0.5 + 0.25 = -0.25, y = -0.5 + 0.5 = 0, with u and v moved on by the same fractions. The
    // streamed vertices follow the four of the flipped rectangle.
    cropped.crop[0] = 0.25f, cropped.crop[3] = 0.5f;
    ASSERT_EQ(Rectangle(d, cropped), 1u);
    const V c0 = Vertex2D(d, end + 4);
    EXPECT_EQ((std::vector<float>{c0.x, c0.y, c0.u, c0.v}), (std::vector<float>{-0.25f, 0.0f, 0.25f, 0.5f}));

    // Which textures turn blending on: the alpha formats, whatever the texture holds. Formats
    // this device converts on creation are checked as the format they became.
    const std::vector<int> alphaFormats = {3, 5, 7, 9, 12, 13, 20, 21, 26, 27, 28, 30};
    std::vector<int> seen;
    for (int format = 0; format <= 31; ++format)
    {
        GFXTexture* t = GFXTexture::CreateResource();
        ASSERT_NE(t, nullptr);
        t->CreateImage(uint8_t(format), 0, 0, 4, 4, 1, nullptr, 0, 1, 0);
        const int held = t->GetPixelFormat();
        const bool alpha = std::find(alphaFormats.begin(), alphaFormats.end(), held) != alphaFormats.end();
        EXPECT_EQ(D::TextureHasAlpha(t), alpha) << format << " held as " << held;
        // The default colour is opaque, so the texture's format alone decides whether this draw
        // blends.
        Shape r;
        r.texture = t;
        ASSERT_EQ(Rectangle(d, r), 1u);
        EXPECT_EQ(c->GetStateValue(C::kStateBlendEnable), alpha ? 1u : 0u) << format << " held as " << held;
        seen.push_back(held);
        t->Release();
    }
    // Guards against a loop that proves nothing: at least one format without alpha (1) and one
    // with alpha (3) must really have been held, even if the device converted many of the others.
    for (int format : {1, 3}) EXPECT_NE(std::find(seen.begin(), seen.end(), format), seen.end()) << format;
    EXPECT_FALSE(D::TextureHasAlpha(nullptr));
    d.End2D();
}

// An untextured shape reads the built-in white texture at its nearest texel whatever filter
// it asks for; a textured one keeps the filter it asks for (3 nearest, others linear).
TEST(GFXDevice2D, UntexturedShapesReadTheWhiteTextureAtTheNearestTexel)
{
    Small s(32, 32);
    ASSERT_TRUE(s.IsValid());
    GFXDevice& d = s.Device();
    C*         c = s.Context();
    ASSERT_EQ(d.Begin2D(false, 1.0f), 1u);
    GFXTexture* texture = MakeTexture(2, 2, std::vector<uint8_t>(16, 200));
    ASSERT_NE(texture, nullptr);
    struct Case { GFXTexture* texture; uint8_t filtering; uint32_t expected; };
    const Case cases[] = {{nullptr, 4, C::kMagFilterNearest}, {nullptr, 3, C::kMagFilterNearest},
                          {texture, 4, C::kMagFilterLinear},  {texture, 3, C::kMagFilterNearest}};
    for (const Case& k : cases)
        for (int kind = 0; kind < 3; ++kind)
        {
            // A linear filter left on the stage by the case before must not survive.
            c->GetTextureStage(0).magFilter = C::kMagFilterLinear;
            // The device is called directly because the shared helpers fix the filter, which is
            // the very argument that varies here.
            const uint32_t drawn =
                kind == 0 ? d.DrawRectangle(-0.5f, -0.5f, 0.5f, 0.5f, 0.0f, 1, 0x808080FF, 0, k.texture, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, k.filtering)
                : kind == 1
                    ? d.DrawEllipse(-0.5f, -0.5f, 0.5f, 0.5f, 0.0f, 1, 0x808080FF, 0, k.texture, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, k.filtering, 0.0f, 2.0f * kPi)
                    : d.DrawRoundedRectangle(-0.5f, -0.5f, 0.5f, 0.5f, 0.0f, 1, 0x808080FF, 0, k.texture, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1,
                                             k.filtering, 0.1f);
            ASSERT_EQ(drawn, 1u);
            EXPECT_EQ(c->GetTextureStage(0).magFilter, k.expected) << "shape " << kind << " textured " << (k.texture != nullptr)
                                                                   << " filtering " << int(k.filtering);
        }
    // The nearest texel of the white texture still gives the colour doubled.
    s.Clear(0x000000FF);
    ASSERT_EQ(d.DrawRectangle(-1, -1, 1, 1, 0.0f, 1, 0x402010FF, 0, nullptr, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 4), 1u);
    EXPECT_EQ(s.Pixel(16, 16), (std::vector<int>{128, 64, 32, 255}));
    d.End2D();
    texture->Release();
}

// An untextured shape outside the multiplying blend takes the fragment program that reads no
// texture and doubles the colour, as the textured program does over the white texel: the same
// pixels, opaque and blended. Textured shapes, texts and the multiplying blend keep theirs.
TEST(GFXDevice2D, UntexturedShapesTakeTheProgramThatReadsNoTexture)
{
    Small s(32, 32);
    ASSERT_TRUE(s.IsValid());
    GFXDevice& d = s.Device();
    C*         c = s.Context();
    ASSERT_EQ(d.Begin2D(false, 1.0f), 1u);
    GFXTexture* texel = MakeTexture(1, 1, {255, 255, 255, 255});
    ASSERT_NE(texel, nullptr);
    struct Case
    {
        // An expected value of -1 means that the channel is not checked.
        GFXTexture*      texture;
        uint8_t          blend, filled;
        uint32_t         color, below;
        ProgramKey       program;
        std::vector<int> expected;
    };
    // Worked values: 0x20 doubled is 64, and at alpha 128 / 255 over white gives 32 + 127 = 159;
    // 0x10 gives 16 + 127 = 143. Adding puts 0x40 doubled, 128, beside the blue 64 already there.
    // Multiplying takes 200 * 128 / 255 = 100. The outline runs along the edge, so the centre
    // pixel keeps the colour below.
    const Case cases[] = {
        {nullptr, 0, 1, 0x402010FF, 0x000000FF, 42, {128, 64, 32, 255}},
        {texel, 0, 1, 0x402010FF, 0x000000FF, 40, {128, 64, 32, 255}},
        // Half the colour's alpha over white.
        {nullptr, 0, 1, 0x20201080, 0xFFFFFFFF, 42, {159, 159, 143, -1}},
        {texel, 0, 1, 0x20201080, 0xFFFFFFFF, 40, {159, 159, 143, -1}},
        {nullptr, 2, 1, 0x400000FF, 0x000040FF, 42, {128, 0, 64, 255}},
        {nullptr, 1, 1, 0x404040FF, 0xC8C8C8FF, 55, {100, 100, 100, 255}},
        {nullptr, 0, 0, 0x402010FF, 0x000000FF, 42, {0, 0, 0, 255}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(testing::Message() << "textured " << (k.texture != nullptr) << " blend " << int(k.blend) << " filled "
                                        << int(k.filled));
        s.Clear(k.below);
        ASSERT_EQ(d.DrawRectangle(-1, -1, 1, 1, 0.0f, k.filled, k.color, k.blend, k.texture, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 4), 1u);
        // Looked up after the draw, when the program has surely been created if the shape used it.
        // Comparing its shader with the one in the context tells programs 40 and 42 apart, which
        // the equal pixels cannot.
        const FragmentProgramRecord* program = d.GetFragmentProgramCache(true).Get(k.program);
        ASSERT_NE(program, nullptr);
        EXPECT_EQ(c->GetFragmentProgramShader(), program->shader);
        const std::vector<int> p = s.Pixel(16, 16);
        for (int i = 0; i < 4; ++i)
            if (k.expected[i] >= 0) { EXPECT_NEAR(p[i], k.expected[i], 1) << i; }
    }
    d.End2D();
    texel->Release();
}

TEST(GFXDevice2D, RectanglePixels)
{
    Small s(32, 32);
    ASSERT_TRUE(s.IsValid());
    GFXDevice& d = s.Device();
    ASSERT_EQ(d.Begin2D(false, 1.0f), 1u);
    Shape full;
    full.x0 = full.y0 = -1.0f, full.x1 = full.y1 = 1.0f;

    // Untextured: the built-in white texture, doubled by the program.
    s.Clear(0x000000FF);
    full.color = 0x402010FF;
    ASSERT_EQ(Rectangle(d, full), 1u);
    EXPECT_EQ(s.Pixel(16, 16), (std::vector<int>{128, 64, 32, 255}));

    GFXTexture* texel = MakeTexture(1, 1, {100, 50, 200, 255});
    ASSERT_NE(texel, nullptr);
    full.texture = texel;
    struct Case { uint32_t color; std::vector<int> expected; };
    // The first colour leaves the texel as it is. The second doubles it: 100 becomes 200, 50
    // becomes 100, and 200 would become 400 and is clamped to 255.
    for (const Case& k : {Case{0x808080FF, {100, 50, 200}}, Case{0xFFFFFFFF, {200, 100, 255}}})
    {
        s.Clear(0x000000FF);
        full.color = k.color;
        ASSERT_EQ(Rectangle(d, full), 1u);
        const std::vector<int> p = s.Pixel(16, 16);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], k.expected[i], 1) << std::hex << k.color << " " << i;
    }

    // Blend mode 1 multiplies what lies below by the texture, and leaves it where the texture
    // is transparent: left texel opaque, right texel transparent.
    GFXTexture* half = MakeTexture(2, 1, {128, 64, 255, 255, 10, 20, 30, 0});
    ASSERT_NE(half, nullptr);
    s.Clear(0xC8C8C8FF);
    full.texture = half, full.color = 0x808080FF, full.blend = 1;
    ASSERT_EQ(Rectangle(d, full), 1u);
    // Two texels over 32 pixels are 16 pixels each, so x = 8 and x = 24 lie in the middle of the
    // left and right texel, far from the border between them.
    const std::vector<int> left = s.Pixel(8, 16), right = s.Pixel(24, 16);
    // The clear colour is 200 in each channel, so the opaque texel leaves 100, 50 and 200 of it.
    EXPECT_NEAR(left[0], 200 * 128 / 255, 2);
    EXPECT_NEAR(left[1], 200 * 64 / 255, 2);
    EXPECT_NEAR(left[2], 200, 2);
    EXPECT_EQ(std::vector<int>(right.begin(), right.begin() + 3), (std::vector<int>{200, 200, 200}));
    d.End2D();
    texel->Release();
    half->Release();
}

// A bracket inside a scene keeps what the library holds: the same shape drawn again in a new
// bracket binds nothing again and draws the same pixels; additive shapes add across brackets and
// across a reset of the context between them.
TEST(GFXDevice2D, BracketsInsideASceneKeepWhatTheLibraryHolds)
{
    Small s(32, 32);
    ASSERT_TRUE(s.IsValid());
    GFXDevice& d = s.Device();
    GFXTexture* texel = MakeTexture(1, 1, {100, 50, 200, 255});
    ASSERT_NE(texel, nullptr);
    Shape full;
    full.x0 = full.y0 = -1.0f, full.x1 = full.y1 = 1.0f;
    full.texture = texel;

    // The first bracket warms everything up: program, texture, filter and vertex arrays are set in
    // the library, and the pixel read here is the reference for the second bracket.
    ASSERT_EQ(d.Begin2D(false, 1.0f), 1u);
    s.Clear(0x000000FF);
    ASSERT_EQ(Rectangle(d, full), 1u);
    const std::vector<int> first = s.Pixel(16, 16);
    EXPECT_NEAR(first[0], 100, 1);
    d.End2D();

    {
        GLES2Recorder gl(true);
        ASSERT_EQ(d.Begin2D(false, 1.0f), 1u);
        s.Clear(0x000000FF);
        ASSERT_EQ(Rectangle(d, full), 1u);
        EXPECT_EQ(s.Pixel(16, 16), first);
        d.End2D();
        // The recorder covers the whole second bracket, including its Begin2D and End2D. A single
        // count above 0 means that the device's record of what the library holds was lost
        // somewhere between the brackets.
        for (const char* call : {"UseProgram", "ActiveTexture", "BindTexture", "TexParameteri", "Uniform1i",
                                 "DisableVertexAttribArray", "EnableVertexAttribArray", "BlendFunc"})
            EXPECT_EQ(gl.Count(call), 0) << call;
    }

    // Red, then blue added over it: by a new bracket, and by a reset of the context (the library
    // forgotten or not) between two shapes of one bracket.
    full.texture = nullptr;
    full.blend   = 2;
    const struct
    {
        const char* how;
        int         reset; // 0: a new bracket, 1: a reset that forgets, 2: one that keeps
    } cases[] = {{"bracket", 0}, {"forgetting reset", 1}, {"keeping reset", 2}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.how);
        ASSERT_EQ(d.Begin2D(false, 1.0f), 1u);
        s.Clear(0x000000FF);
        // 0x80 doubled reaches full red, and the blue below does the same. Had the additive blend
        // been lost in between, the blue would replace the red and the pixel would read 0, 0, 255.
        full.color = 0x800000FF;
        ASSERT_EQ(Rectangle(d, full), 1u);
        if (k.reset == 0)
        {
            d.End2D();
            ASSERT_EQ(d.Begin2D(false, 1.0f), 1u);
        }
        else
        {
            // Begin2D is not called again on this path, so the second shape must set up what it
            // needs by itself. If the context believed that a blend function was still in place
            // after a forgetting reset, the sum would come out wrong.
            s.Context()->ResetState(k.reset == 1);
            s.Context()->Commit();
            d.UpdateViewport(1.0f);
        }
        full.color = 0x000080FF;
        ASSERT_EQ(Rectangle(d, full), 1u);
        EXPECT_EQ(s.Pixel(16, 16), (std::vector<int>{255, 0, 255, 255}));
        d.End2D();
    }
    texel->Release();
}

TEST(GFXDevice2D, RotationStaysCircularInPixels)
{
    Small s(64, 32);
    ASSERT_TRUE(s.IsValid());
    GFXDevice& d = s.Device();
    ASSERT_EQ(d.Begin2D(false, 1.0f), 1u);
    EXPECT_FLOAT_EQ(d.GetAspectRatio(), 0.5f);
    Shape square; // 16 x 16 pixels at the centre of 64 x 32
    // In pixels the width is 0.5 / 2 * 64 = 16 and the height 1 / 2 * 32 = 16, hence the 256
    // covered pixels expected below.
    square.x0 = -0.25f, square.x1 = 0.25f, square.y0 = -0.5f, square.y1 = 0.5f, square.color = 0x800000FF;
    s.Clear(0x000000FF);
    ASSERT_EQ(Rectangle(d, square), 1u);
    const std::vector<bool> straight = s.Covered(64, 32);
    EXPECT_EQ(std::count(straight.begin(), straight.end(), true), 256);
    s.Clear(0x000000FF);
    // A quarter turn maps a square onto itself, but only if the turn is made in pixel proportions.
    // Turned in the -1 to 1 space without the aspect ratio, the sides would swap to 1 by 0.5 and
    // cover 32 x 8 pixels.
    square.rotation = kPi / 2.0f;
    ASSERT_EQ(Rectangle(d, square), 1u);
    EXPECT_EQ(s.Covered(64, 32), straight);
    d.End2D();
}

// ---------------------------------------------------------------------------------------------
// Ellipses and rounded rectangles.

TEST(GFXDevice2D, EllipsesAndRoundedRectangles)
{
    Small s(32, 32);
    ASSERT_TRUE(s.IsValid());
    GFXDevice& d = s.Device();
    ASSERT_EQ(d.Begin2D(false, 1.0f), 1u);
    struct Case
    {
        const char* name;
        Shape       shape;
        bool        rounded;
        uint32_t    vertices;
        bool        streamed;
    };
    Shape halfDisc;
    halfDisc.end = kPi;
    Shape halfArc = halfDisc;
    halfArc.filled = 0;
    Shape disc;
    Shape fullOutline;
    fullOutline.filled = 0;
    Shape flippedDisc;
    flippedDisc.uv[3] = -1.0f; // outside [0, 1]: the disc cache refuses it
    Shape roundedFilled;
    Shape roundedOutline;
    roundedOutline.filled = 0;
    // An arc has 33 points, for 32 steps. Filling adds the centre and closing a full outline adds
    // its end point, 34 each. A rounded outline has 9 points in each of 4 corners and a closing
    // one, 37, and its filled form one more.
    const Case cases[] = {
        {"half disc", halfDisc, false, 34, true},
        {"open arc", halfArc, false, 33, true},
        {"full disc from the cache", disc, false, 34, false},
        {"full outline", fullOutline, false, 34, true},
        {"flipped disc is streamed", flippedDisc, false, 34, true},
        {"rounded, filled", roundedFilled, true, 38, true},
        {"rounded, outline", roundedOutline, true, 37, true},
    };
    for (const Case& k : cases)
    {
        // Taken anew for every case, because the streamed shapes before it have moved the position
        // on.
        const uint32_t end = d.Get2DNextVertex();
        const GFXFrameStatistics before = d.GetFrameStatistics();
        ASSERT_EQ(k.rounded ? Rounded(d, k.shape) : Ellipse(d, k.shape), 1u) << k.name;
        const Drawn drawn = Since(d, before);
        EXPECT_EQ(drawn.calls, 1u) << k.name;
        EXPECT_EQ(drawn.vertices, k.vertices) << k.name;
        EXPECT_EQ(d.Get2DNextVertex(), k.streamed ? end + k.vertices : end) << k.name;
    }
    ASSERT_NE(d.GetDiscVertexBuffer(0, 0, 1, 1, 32), nullptr);

    // A full outline closes with its vertex at angle 0.
    uint32_t first = d.Get2DNextVertex();
    ASSERT_EQ(Ellipse(d, fullOutline), 1u);
    const V last = Vertex2D(d, first + 33);
    EXPECT_EQ((std::vector<float>{last.x, last.y, last.u, last.v}), (std::vector<float>{0.5f, 0.0f, 1.0f, 0.5f}));

    // Crops clamp the points onto the cropped rectangle: the right half flattened at x = 0.
    Shape cropped;
    // Half of the width is cut off on the right, so the shape ends at x = -0.5 + 0.5 = 0 and its
    // texture at u = 0.5.
    cropped.crop[1] = 0.5f;
    first = d.Get2DNextVertex();
    ASSERT_EQ(Ellipse(d, cropped), 1u);
    int onEdge = 0;
    for (uint32_t i = 0; i < 34; ++i)
    {
        const V v = Vertex2D(d, first + i);
        EXPECT_LE(v.x, 0.0f) << i;
        EXPECT_LE(v.u, 0.5f) << i;
        onEdge += v.x == 0.0f;
    }
    // With 32 steps to the turn, rim points 0 to 7 and 25 to 32 lie strictly right of the centre,
    // which makes 16 clamped points. The centre and the quarter-turn points may add to that, so 16
    // is a lower bound.
    EXPECT_GE(onEdge, 16);

    // A radius above half the smaller side: half of min(h, k w).
    Shape wide;
    // The shape is 1 wide and 0.2 high in a square window, so the asked radius of 0.5 is cut to
    // 0.2 / 2 = 0.1. The first corner then runs from (0.5, 0) to (0.4, 0.1) in points 0 to 8, and
    // point 36 returns to the start.
    wide.x0 = -0.5f, wide.x1 = 0.5f, wide.y0 = -0.1f, wide.y1 = 0.1f, wide.radius = 0.5f, wide.filled = 0;
    first = d.Get2DNextVertex();
    ASSERT_EQ(Rounded(d, wide), 1u);
    const V start = Vertex2D(d, first), top = Vertex2D(d, first + 8), closing = Vertex2D(d, first + 36);
    EXPECT_NEAR(start.x, 0.5f, 1e-6f);
    EXPECT_NEAR(start.y, 0.0f, 1e-6f); // y1 - ry with ry = 0.1
    EXPECT_NEAR(top.x, 0.4f, 1e-6f);
    EXPECT_NEAR(top.y, 0.1f, 1e-6f);
    EXPECT_NEAR(closing.x, 0.5f, 1e-6f);
    EXPECT_NEAR(closing.y, 0.0f, 1e-6f);
    // An uncut radius would push the corner points beyond the top edge, which this catches for the
    // whole outline.
    for (uint32_t i = 0; i < 37; ++i) EXPECT_LE(Vertex2D(d, first + i).y, 0.1f + 1e-6f) << i;

    // Degenerate rounded rectangles draw nothing.
    Shape flat;
    flat.x1 = flat.x0 + 1e-7f;
    const GFXFrameStatistics before = d.GetFrameStatistics();
    const uint32_t end = d.Get2DNextVertex();
    // Too narrow to draw still counts as success: the answer is 1, but neither the draw count nor
    // the ring moves.
    EXPECT_EQ(Rounded(d, flat), 1u);
    EXPECT_EQ(Since(d, before).calls, 0u);
    EXPECT_EQ(d.Get2DNextVertex(), end);
    d.End2D();
}

// A cached shape whose cache entry cannot be made is streamed with the same vertices.
TEST(GFXDevice2D, ShapesWhoseCacheEntryCannotBeMadeAreStreamed)
{
    Small s(32, 32);
    ASSERT_TRUE(s.IsValid());
    GFXDevice& d = s.Device();
    ASSERT_EQ(d.Begin2D(false, 1.0f), 1u);
    ASSERT_EQ(Rectangle(d, Shape()), 1u); // links the program pair before allocations fail
    struct Case { const char* name; bool disc; uint8_t filled; uint32_t vertices; };
    const Case cases[] = {{"square", false, 1, 4}, {"square outline", false, 0, 5}, {"disc", true, 1, 34}};
    // Grows by 0.125 with each case so that no case finds an entry made by an earlier one. The
    // last rectangle reaches 0.375 + 0.5 = 0.875, which stays inside [0, 1], so the shapes do
    // qualify for the caches.
    float u = 0.125f; // a texture rectangle no cache holds yet
    for (const Case& k : cases)
    {
        Shape shape;
        shape.filled = k.filled;
        shape.uv[0] = u, shape.uv[2] = 0.5f;
        u += 0.125f;
        const uint32_t end = d.Get2DNextVertex();
        const GFXFrameStatistics before = d.GetFrameStatistics();
        Memory::FailNextAllocations(1000);
        const uint32_t result = k.disc ? Ellipse(d, shape) : Rectangle(d, shape);
        Memory::FailNextAllocations(0);
        ASSERT_EQ(result, 1u) << k.name;
        const Drawn drawn = Since(d, before);
        EXPECT_EQ(drawn.calls, 1u) << k.name;
        EXPECT_EQ(drawn.vertices, k.vertices) << k.name;
        // A shape drawn from a cached buffer would leave the position where it was, so the advance
        // by the full vertex count shows that the ring was used instead.
        EXPECT_EQ(d.Get2DNextVertex(), end + k.vertices) << k.name;
        const V first = Vertex2D(d, end);
        EXPECT_EQ(first.x, k.disc ? 0.0f : -0.5f) << k.name; // the disc starts at its centre
        // Outlines leave the texture coordinates as the ring holds them.
        if (k.filled) { EXPECT_EQ(first.u, k.disc ? shape.uv[0] + 0.25f : shape.uv[0]) << k.name; }
    }
    d.End2D();
}

TEST(GFXDevice2D, FastSineUsesItsSinglePrecisionConstants)
{
    auto f = [](uint32_t bits) { return FloatOf(bits); };
    // Given as bits so that no decimal rounding enters. The comparison below is exact, so the
    // order of the operations matters as much as the constants: regrouping the products could
    // change the last bit.
    const float a = f(0x3FA2F983), b = f(0xBECF817A), p = f(0x3E666666);
    // The inputs stay within about half a turn on either side of 0. Beyond that the polynomial
    // leaves the sine, so the 0.002 tolerance is a promise for this range alone.
    for (float x : {-3.0f, -1.0f, -0.25f, 0.0f, 0.3f, 1.0f, 1.5707964f, 3.1415927f})
    {
        float y = a * x + b * x * std::fabs(x);
        y = y + p * (y * std::fabs(y) - y);
        EXPECT_EQ(D::FastSine(x), y) << x;
        EXPECT_NEAR(D::FastSine(x), std::sin(x), 0.002f) << x;
    }
}

// ---------------------------------------------------------------------------------------------
// The ring of the 2D buffer.

TEST(GFXDevice2D, ShapesAppendAcrossBracketsAndWrapWithADiscard)
{
    Small s(32, 32);
    ASSERT_TRUE(s.IsValid());
    GFXDevice& d = s.Device();
    // The ring with a buffer on the device, so that its uploads can be seen.
    d.GetCapsForUpdate().flags[D::kCapDynamicVertexBuffers - 1] = 1;
    Shape cropped;
    // A small crop keeps the rectangle out of the cached square, so it is streamed as 4 vertices
    // whenever it is drawn below.
    cropped.crop[0] = 0.1f;

    ASSERT_EQ(d.Begin2D(false, 1.0f), 1u);
    const uint32_t end = d.Get2DNextVertex();
    ASSERT_EQ(Rectangle(d, cropped), 1u);
    d.End2D();
    d.EndScene();
    d.BeginScene(true, true, false);
    ASSERT_EQ(d.Begin2D(false, 1.0f), 1u);
    ASSERT_EQ(Rectangle(d, cropped), 1u);
    // The position survives End2D and even a new scene: the first rectangle filled end to end + 3,
    // and this one starts right behind it instead of overwriting vertices that a pending draw may
    // still read.
    EXPECT_EQ(d.Get2DFirstVertex(), end + 4);
    EXPECT_EQ(d.Get2DNextVertex(), end + 8);

    // A shape for which end + n is not below the count restarts at 0, discarding.
    GFXVertexBuffer* ring = d.GetDynamicBuffer(D::kDynamic2D);
    // Four vertices would exactly fill the ring: count - 4 + 4 equals the count, which is not
    // below it, so the boundary case already wraps.
    d.Get2DNextVertex() = ring->GetVertexCount() - 4;
    {
        GLES2Recorder gl;
        const GFXFrameStatistics before = d.GetFrameStatistics();
        ASSERT_EQ(Rectangle(d, cropped), 1u);
        EXPECT_EQ(d.Get2DFirstVertex(), 0u);
        EXPECT_EQ(d.Get2DNextVertex(), 4u);
        EXPECT_EQ(Since(d, before).vertices, 4u);
        ASSERT_NE(ring->GetDeviceBuffer(), 0u);
        // The wrap gives the buffer fresh storage with one call and uploads the new vertices with
        // another. The next shape, which is appended, must do without the fresh storage.
        EXPECT_EQ(gl.Count("BufferData"), 1);
        EXPECT_EQ(gl.Count("BufferSubData"), 1);
        gl.Clear();
        ASSERT_EQ(Rectangle(d, cropped), 1u); // appended: no discard
        EXPECT_EQ(d.Get2DFirstVertex(), 4u);
        EXPECT_EQ(gl.Count("BufferData"), 0);
    }

    // A lock that fails draws nothing and still answers 1.
    ASSERT_TRUE(ring->Resize(3));
    {
        const GFXFrameStatistics before = d.GetFrameStatistics();
        Shape outline = cropped;
        outline.filled = 0;
        EXPECT_EQ(Rectangle(d, outline), 1u);
        EXPECT_EQ(Since(d, before).calls, 0u);
    }
    // Gives the ring its room back, so that the failure tested next can come from the programs and
    // not from the lock.
    ASSERT_TRUE(d.Reserve2DVertices(4096));

    // A pair of programs that cannot be bound: 0, nothing drawn.
    d.DestroyAllPrograms();
    {
        GLES2Recorder gl;
        gl.SetFailShaderCreation(true);
        const GFXFrameStatistics before = d.GetFrameStatistics();
        EXPECT_EQ(Rectangle(d, cropped), 0u);
        EXPECT_EQ(Since(d, before).calls, 0u);
    }
    d.End2D();
}

TEST(GFXDevice2D, RepeatedFramesOfShapesAllocateNothing)
{
    Small s(32, 32);
    ASSERT_TRUE(s.IsValid());
    GFXDevice& d = s.Device();
    // The mix covers both ways of drawing: the first square and the last disc come from caches,
    // while the cropped rectangle, ellipse and rounded rectangle are streamed.
    auto frame = [&]() {
        d.Begin2D(false, 1.0f);
        Shape r;
        Rectangle(d, r);
        r.crop[0] = 0.1f;
        Rectangle(d, r);
        r.rotation = 0.5f;
        Ellipse(d, r);
        Rounded(d, r);
        Shape disc;
        Ellipse(d, disc);
        d.End2D();
    };
    // Warm-up frames: buffers, programs and cache entries are created here, so the count taken
    // afterwards should not move again.
    frame();
    frame();
    const uint32_t before = Memory::GetAllocationCount();
    const GFXFrameStatistics stats = d.GetFrameStatistics();
    for (int i = 0; i < 20; ++i) frame();
    EXPECT_EQ(Memory::GetAllocationCount(), before);
    // Five shapes a frame over 20 frames make 100 draws, which also shows that the frames really
    // drew and did not avoid allocations by failing early.
    EXPECT_EQ(Since(d, stats).calls, 100u); // one draw per shape
}

// ---------------------------------------------------------------------------------------------
// The full-target fade.

TEST(GFXDevice2D, FadeCoversTheTarget)
{
    Small s(32, 32);
    ASSERT_TRUE(s.IsValid());
    GFXDevice& d = s.Device();
    s.Clear(0x000000FF);
    // Called without Begin2D, and the check below shows that it leaves no bracket open either. The
    // three points on the diagonal are the two opposite corners and the middle of the target.
    EXPECT_EQ(d.DrawFade(0xFF0000FF, 1.0f), 1u);
    for (int xy : {0, 16, 31}) EXPECT_EQ(s.Pixel(xy, xy), (std::vector<int>{254, 0, 0, 255})) << xy;
    EXPECT_FALSE(d.Is2DActive());

    s.Clear(0x000000FF);
    EXPECT_EQ(d.DrawFade(0xFF0000FF, 0.5f), 1u);
    // Half strength over black gives about half of the 254 reached at full strength; the tolerance
    // of 1 absorbs the rounding of alpha and blending.
    EXPECT_NEAR(s.Pixel(16, 16)[0], 126, 1);
    EXPECT_EQ(s.Pixel(16, 16)[1], 0);

    s.Clear(0x000000FF);
    // At strength 0 the fade still answers 1 but leaves the picture unchanged.
    EXPECT_EQ(d.DrawFade(0xFF0000FF, 0.0f), 1u);
    EXPECT_EQ(s.Pixel(16, 16)[0], 0);
}
