// Particle drawing on Mesa: the quads written into the device's particle rings, the batches,
// the state of the particle programs and the pixels of one particle.
#include <gtest/gtest.h>
#include <GLES2/gl2.h>
#include <algorithm>
#include <cmath>
#include "DynamicDrawFixture.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "support/GFXTestObjects.h"

namespace
{
typedef RingVertex Vertex;

// The draw arguments the tests vary.
struct Options
{
    // The defaults give a plain camera-facing quad: no fade, and a grid of one by one, which uses
    // the ring without frames.
    float   fade = 1.0f;
    bool    flat = false, rotate = false, align = false, stretch = false;
    uint8_t columns = 1, rows = 1;
    float   rate = 1.0f;
    bool    overLife = false;
};

// SetUp opens a particle pass without a depth texture and TearDown closes it. In between, a test
// builds particles with Particle, sends them through Draw, and reads the vertices written for that
// call with Batch, so the geometry can be checked without looking at pixels.
class GFXDeviceParticles : public DynamicDrawFixture
{
protected:
    void SetUp() override
    {
        DynamicDrawFixture::SetUp();
        ASSERT_TRUE(D().BeginParticles(nullptr, 1.0f, 100.0f, false));
    }
    void TearDown() override
    {
        // Closes whichever pass is open. A test that ends the pass of SetUp itself has to leave
        // another one open.
        D().EndParticles();
        DynamicDrawFixture::TearDown();
    }
    static GFXParticle Particle(float x = 0.0f, float y = 0.0f, float z = 0.0f, float size = 0.1f,
                                uint32_t color = 0xFFFFFFFF)
    {
        GFXParticle p;
        // Clears the fields not set below, so age, angle and velocity start at 0 and a test sets
        // just what it is about.
        std::memset(&p, 0, sizeof(p));
        p.position = Vector3(x, y, z);
        // Half the edge of the quad: a size of 0.5 at x = 1 spans 0.5 to 1.5.
        p.size     = size;
        p.color    = color;
        p.life     = 16;
        return p;
    }
    bool Draw(const std::vector<GFXParticle>& particles, const Options& o = Options())
    {
        // The count is cut to 16 bits, so a list has to stay below 65536 particles. The 0.0f is
        // the softness; the test that varies it calls the device directly.
        return D().DrawParticles(particles.data(), uint16_t(particles.size()), nullptr, false, false, o.fade, o.flat,
                                 o.rotate, o.align, o.stretch, 0.0f, o.columns, o.rows, o.rate, o.overLife);
    }
    // The vertices of the last batch of a ring (A plain quads, B frames).
    std::vector<Vertex> Batch(bool frames)
    {
        // Each ring keeps its own range, counted in vertices with the end exclusive. It describes
        // the latest batch, so read it before the next draw into the same ring.
        const GFXDynamicMode& range = frames ? D().GetDynamicMode2Second() : D().GetDynamicMode(2);
        return ReadRing(D().GetDynamicBuffer(frames ? GFXDevice::kDynamicParticleFrames : GFXDevice::kDynamicParticles),
                        range.first, range.end);
    }
    static Vector3 P(const Vertex& v) { return v.P(); }
};
}

TEST_F(GFXDeviceParticles, BatchesDrawTheFirstParticlesAndScaleAlphaByTheFade)
{
    const uint32_t before = D().GetFrameStatistics().drawCalls;
    // A null array counts as nothing to draw even with a count of 5. Like the empty list below, it
    // reports success and adds no draw call.
    EXPECT_TRUE(D().DrawParticles(nullptr, 5, nullptr, false, false, 1, false, false, false, false, 0, 1, 1, 1, false));
    EXPECT_TRUE(Draw({}));
    EXPECT_EQ(D().GetFrameStatistics().drawCalls, before);

    const uint32_t vertices = D().GetFrameStatistics().vertices;
    // The ring has room for 4096 vertices and a particle takes 6. 682 particles fill 4092; one
    // more would need 4098, so the remaining 318 are left out.
    EXPECT_TRUE(Draw(std::vector<GFXParticle>(1000, Particle())));
    EXPECT_EQ(D().GetFrameStatistics().vertices - vertices, 682u * 6u);
    EXPECT_EQ(Batch(false).size(), 682u * 6u);

    struct Case { float fade; uint8_t alpha; };
    // The scaled alpha is cut, not rounded: 0x81 is 129, half of it is 64.5, and 64 or 0x40 is
    // expected. Red and blue stay as they were.
    for (const Case& c : {Case{1.0f, 0x81}, Case{0.5f, 0x40}, Case{0.0f, 0}})
    {
        EXPECT_TRUE(Draw({Particle(0, 0, 0, 0.1f, 0x10203081)}, Options{c.fade}));
        const std::vector<Vertex> batch = Batch(false);
        ASSERT_EQ(batch.size(), 6u);
        for (const Vertex& v : batch)
        {
            EXPECT_EQ(v.color[0], 0x10);
            EXPECT_EQ(v.color[2], 0x30);
            EXPECT_EQ(v.color[3], c.alpha) << "fade " << c.fade;
        }
    }
    // 200 * 2 = 400 does not fit in a byte and must stop at 255 instead of wrapping round to 144.
    EXPECT_EQ(GFXDevice::ScaleColorByte(200, 2.0f), 255);
}

TEST_F(GFXDeviceParticles, SecondInstanceAppendsThenWrapsToTheStart)
{
    EXPECT_TRUE(Draw(std::vector<GFXParticle>(300, Particle())));
    // A copy, because the next draw moves the range the device reports.
    const GFXDynamicMode first = D().GetDynamicMode(2);
    EXPECT_TRUE(Draw(std::vector<GFXParticle>(300, Particle())));
    EXPECT_EQ(D().GetDynamicMode(2).first, first.end) << "appended";
    // Each batch takes 300 * 6 = 1800 vertices. Two reach 3600, and a third would end at 5400,
    // past the ring, so it starts again at 0.
    EXPECT_TRUE(Draw(std::vector<GFXParticle>(300, Particle())));
    EXPECT_EQ(D().GetDynamicMode(2).first, 0u) << "would pass the end of 4096 vertices";
    EXPECT_EQ(D().GetDynamicMode(2).end, 1800u);
}

TEST_F(GFXDeviceParticles, QuadShapes)
{
    // Camera-facing: the camera's axes are x and y with the identity view.
    std::vector<Vertex> q;
    ASSERT_TRUE(Draw({Particle(1, 2, 3, 0.5f)}));
    q = Batch(false);
    ASSERT_EQ(q.size(), 6u);
    // q[0] is the lower left corner and q[2] the one diagonally opposite: (1, 2) minus and plus
    // 0.5. These values are exact in binary, so no tolerance is needed.
    EXPECT_EQ(P(q[0]).x, 0.5f);
    EXPECT_EQ(P(q[0]).y, 1.5f);
    EXPECT_EQ(P(q[2]).x, 1.5f);
    EXPECT_EQ(P(q[2]).y, 2.5f);
    EXPECT_EQ(q[1].uv[0], 1.0f) << "the ring's corner coordinates";

    // Flat quads lie in the x-z plane.
    Options flat;
    flat.flat = true;
    ASSERT_TRUE(Draw({Particle(1, 2, 3, 0.5f)}, flat));
    for (const Vertex& v : Batch(false)) EXPECT_EQ(v.position[1], 2.0f);

    // A full turn leaves the quad as no turn does.
    Options turn;
    turn.rotate = true;
    GFXParticle full = Particle(0, 0, 0, 1.0f);
    // The largest angle stands for a whole turn. If the scale were 65536 instead, an angle of
    // about 0.0001 radians would remain and move the corners by more than the 1e-5 allowed below.
    full.angle = 65535;
    ASSERT_TRUE(Draw({full}, turn));
    for (const Vertex& v : Batch(false))
    {
        EXPECT_NEAR(std::fabs(v.position[0]), 1.0f, 1e-5f);
        EXPECT_NEAR(std::fabs(v.position[1]), 1.0f, 1e-5f);
    }
    full.angle = 16384; // a quarter turn moves corner A from (-1, -1) to (1, -1)
    ASSERT_TRUE(Draw({full}, turn));
    q = Batch(false);
    // 16384 / 65535 is slightly more than a quarter, by about 0.00002 radians, hence the wider
    // tolerance.
    EXPECT_NEAR(q[0].position[0], 1.0f, 1e-3f);
    EXPECT_NEAR(q[0].position[1], -1.0f, 1e-3f);

    // Velocity-aligned: no velocity is a point; stretched quads are size x speed long.
    Options align;
    align.align = true;
    ASSERT_TRUE(Draw({Particle(1, 2, 3, 0.5f)}, align));
    for (const Vertex& v : Batch(false))
    {
        EXPECT_EQ(P(v).x, 1.0f);
        EXPECT_EQ(P(v).y, 2.0f);
    }
    GFXParticle moving = Particle(0, 0, 0, 0.5f);
    moving.velocity = Vector3(4, 0, 0);
    align.stretch = true;
    ASSERT_TRUE(Draw({moving}, align));
    q = Batch(false);
    // The quad runs along x, the direction of the velocity. Its length is the edge 2 * 0.5 times
    // the speed 4, so 4 units, while the width stays at 1.
    EXPECT_EQ(P(q[1]).x - P(q[0]).x, 2 * 0.5f * 4.0f);
    EXPECT_EQ(P(q[3]).y - P(q[0]).y, 2 * 0.5f) << "across: the view axis times the direction";
}

TEST_F(GFXDeviceParticles, FramesFromAgeOrLife)
{
    // One column and one row: no frames, the plain ring.
    ASSERT_TRUE(Draw({Particle()}));
    EXPECT_EQ(Batch(false).size(), 6u);

    Options two;
    two.columns = 2;
    ASSERT_TRUE(Draw({Particle()}, two));
    EXPECT_EQ(Batch(true).size(), 6u);

    struct Case
    {
        const char* what;
        float       age;   // eighths of a second
        uint8_t     life;
        bool        overLife;
        float       left, bottom;
    };
    // The 4 x 4 grid has 16 frames, counted from the top left along the rows, with v counted from
    // the bottom. At 0.99 s, 0.99 * 16 = 15.84 gives frame 15: column 3, row 3, so left 0.75 and
    // bottom 0. At 1 s the count reaches 16 and wraps to 0. Over life, 8 / 16 * 16 = 8 gives
    // column 0, row 2, so bottom 1 - 3 / 4 = 0.25.
    const Case cases[] = {
        {"0.99 s: frame 15, bottom right", 7.92f, 16, false, 0.75f, 0.0f},
        {"1.0 s: frame 0 again, top left", 8.0f, 16, false, 0.0f, 0.75f},
        {"half its life: frame 8", 8.0f, 16, true, 0.0f, 0.25f},
    };
    Options grid;
    grid.columns = grid.rows = 4;
    for (const Case& c : cases)
    {
        GFXParticle p = Particle();
        p.age  = c.age;
        p.life = c.life;
        grid.overLife = c.overLife;
        ASSERT_TRUE(Draw({p}, grid)) << c.what;
        const std::vector<Vertex> q = Batch(true);
        ASSERT_EQ(q.size(), 6u) << c.what;
        EXPECT_FLOAT_EQ(q[0].uv[0], c.left) << c.what;
        EXPECT_FLOAT_EQ(q[0].uv[1], c.bottom) << c.what;
        // One frame is 1 / 4 of the texture in each direction, so the opposite corner lies 0.25
        // further on both axes.
        EXPECT_FLOAT_EQ(q[2].uv[0], c.left + 0.25f) << c.what;
        EXPECT_FLOAT_EQ(q[2].uv[1], c.bottom + 0.25f) << c.what;
    }
}

TEST_F(GFXDeviceParticles, BeginChoosesThePairAndItsState)
{
    C* c = Ctx();
    // These checks look at the pass SetUp opened. Particles are tested against the depth of the
    // scene but do not write their own, so they cannot hide one another.
    EXPECT_EQ(c->GetStateValue(C::kStateBlendEnable), 1u);
    EXPECT_EQ(c->GetStateValue(C::kStateDepthTest), 1u);
    EXPECT_EQ(c->GetStateValue(C::kStateDepthWrite), 0u);
    EXPECT_EQ(c->GetStateValue(C::kStateCullEnable), 0u) << "whatever the bound material says";
    EXPECT_FALSE(D().AreParticlesSoft());
    EXPECT_NE(D().GetLinkedProgramCache(true).Get(LinkedProgramKey{5, 65}), nullptr);
    D().EndParticles();

    ASSERT_TRUE(D().BeginParticles(nullptr, 1.0f, 100.0f, true));
    EXPECT_EQ(c->GetStateValue(C::kStateDepthTest), 0u) << "low resolution";
    D().EndParticles();

    GFXTexture* depth = Texture();
    // A depth texture selects the soft pair, 6 and 45, in place of 5 and 65.
    ASSERT_TRUE(D().BeginParticles(depth, 2.0f, 10.0f, false));
    EXPECT_TRUE(D().AreParticlesSoft());
    EXPECT_NE(D().GetLinkedProgramCache(true).Get(LinkedProgramKey{6, 45}), nullptr);
    const float* custom0 = c->GetFragmentBank().registers[0];
    // From near 2 and far 10: 1 / 2, (2 - 10) / (2 * 10) and 1 / (10 - 2). The first two add up to
    // 0.1, which is 1 / far.
    EXPECT_FLOAT_EQ(custom0[0], 0.5f);
    EXPECT_FLOAT_EQ(custom0[1], -8.0f / 20.0f);
    EXPECT_FLOAT_EQ(custom0[2], 1.0f / 8.0f);
    EXPECT_EQ(custom0[3], 0.0f);
    // The soft variant's fade distance reaches the program: 1 / softness, a softness of 0.001
    // or less counting as 0.001.
    std::vector<GFXParticle> one = {Particle()};
    struct Case { float softness, inverse; };
    for (const Case& k : {Case{4.0f, 0.25f}, Case{0.0f, 1000.0f}, Case{-2.0f, 1000.0f}})
    {
        EXPECT_TRUE(D().DrawParticles(one.data(), 1, nullptr, false, false, 1, false, false, false, false, k.softness, 1,
                                      1, 1, false));
        GLint program = 0;
        // Asks GL which program the draw left current and reads the uniform from it, so the check
        // covers the value that was uploaded and not just the device's own copy.
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        ASSERT_NE(program, 0);
        // Starts at zero so that the comparisons fail if the uniform has no location and GL writes
        // nothing.
        float custom4[4] = {0, 0, 0, 0};
        glGetUniformfv(GLuint(program), glGetUniformLocation(GLuint(program), "uFPCustom4"), custom4);
        EXPECT_FLOAT_EQ(custom4[0], k.inverse) << "softness " << k.softness;
        EXPECT_EQ(custom4[1], 1.0f);
        EXPECT_EQ(custom4[2], 1.0f);
        EXPECT_EQ(custom4[3], 1.0f);
    }
}

TEST_F(GFXDeviceParticles, AnUntexturedParticleIsASquareOfItsColour)
{
    // Half edge 0.25 in clip units: 256 x 150 pixels around the centre of 1024 x 600.
    ASSERT_TRUE(Draw({Particle(0, 0, 0, 0.25f, 0xFF0000FF)}));
    g_gles2.Finish();
    // The half edges are 0.25 * 512 = 128 and 0.25 * 300 = 75 pixels. The first point is 8 and 5
    // pixels inside the edges, the second 8 pixels outside the right one.
    const std::vector<uint8_t> inside = ReadPixelRGBA(512 + 120, 300 + 70), outside = ReadPixelRGBA(512 + 136, 300);
    ASSERT_EQ(inside.size(), 4u);
    EXPECT_EQ(inside[0], 255);
    EXPECT_EQ(inside[1], 0);
    EXPECT_EQ(inside[2], 0);
    EXPECT_EQ(outside[0], 0);
}

// A grid with no column or no row holds no frame: the particle shows the whole texture from
// the plain ring, as with one column and one row. A texture of four coloured quarters shows a
// different colour at each corner of the particle only when it is shown whole.
TEST_F(GFXDeviceParticles, AGridWithoutColumnsOrRowsShowsTheWholeTexture)
{
    const uint32_t quarters[4] = {0xFF0000FF, 0x00FF00FF, 0x0000FFFF, 0xFFFFFFFF};
    std::vector<uint8_t> texels(4 * 4 * 4);
    for (size_t i = 0; i < 16; ++i)
    {
        // Column and row are halved to pick a quarter. Texel 6 is column 2, row 1, giving 1 + 2 *
        // 0 = 1, green; texel 9 is column 1, row 2, giving 0 + 2 * 1 = 2, blue.
        const uint32_t c = quarters[(i % 4) / 2 + 2 * ((i / 4) / 2)];
        for (int k = 0; k < 4; ++k) texels[4 * i + k] = uint8_t(c >> (24 - 8 * k));
    }
    // With its levels: particles are minified through them.
    GFXTexture* texture = GFXTexture::CreateResource();
    ASSERT_TRUE(texture->Create(4, 4, 1, GFXTexture::kUsageStatic, 0, 0, texels.data(), uint32_t(texels.size()),
                                GFXTexture::kFormatRGBA, 0));
    textures.push_back(texture);

    struct Grid
    {
        uint8_t columns, rows;
    };
    // The first grid is the reference case. The others have a zero on either side, combined with a
    // small and with the largest count on the other.
    for (const Grid& g : {Grid{1, 1}, Grid{0, 3}, Grid{3, 0}, Grid{0, 255}})
    {
        const std::vector<GFXParticle> one = {Particle(0, 0, 0, 0.25f)};
        // Noted before the draw: a particle sent to the frame ring would move this end.
        const uint32_t framesEnd = D().GetDynamicMode2Second().end;
        ASSERT_TRUE(D().DrawParticles(one.data(), 1, texture, false, false, 1.0f, false, false, false, false, 0.0f,
                                      g.columns, g.rows, 1.0f, false));
        EXPECT_EQ(D().GetDynamicMode2Second().end, framesEnd) << int(g.columns) << " x " << int(g.rows) << ": not the frame ring";
        g_gles2.Finish();
        // The particle spans 256 x 150 pixels round the middle of 1024 x 600: its corners.
        std::vector<std::vector<uint8_t>> corners;
        // The offsets stay within the half edges of 128 and 75, and well away from the centre
        // lines where two quarters meet, so each point reads one pure colour.
        for (const int dx : {-100, 100})
            for (const int dy : {-55, 55})
            {
                std::vector<uint8_t> p = ReadPixelRGBA(512 + dx, 300 + dy);
                p.resize(3);
                corners.push_back(p);
            }
        // With a single frame stretched over the particle, some corners would share a colour.
        // Comparing the pairs tells which ones do.
        for (size_t a = 0; a < corners.size(); ++a)
            for (size_t b = a + 1; b < corners.size(); ++b)
                EXPECT_NE(corners[a], corners[b]) << int(g.columns) << " x " << int(g.rows) << ": corners " << a << " and " << b;
        std::vector<std::vector<uint8_t>> want;
        for (uint32_t c : quarters) want.push_back({uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8)});
        // Both lists are sorted because the order of the corners does not matter here: the test
        // asks that each colour appears once, not where.
        std::sort(corners.begin(), corners.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(corners, want) << int(g.columns) << " x " << int(g.rows) << ": each quarter at one corner";
    }
}
