// The ocean surface on Mesa: the program pair and its fall-backs, the constants and texture
// matrices of the pair, the texture stages and the pixels of a flat patch.
#include <gtest/gtest.h>
#include <GLES2/gl2.h>
#include <cmath>
#include "ConstantSnapshot.h"
#include "MaterialDrawFixture.h"
#include "support/GFXTestObjects.h"

namespace
{
// Register numbers of the first custom constant in each bank. The tests name the others by offset
// from these, so the fragment constant checked as "fog" at offset 8 is register 13.
constexpr uint8_t kVertexCustom0 = 64, kFragmentCustom0 = 5;

// The arguments of one patch; the defaults draw the reflection alone.
struct Ocean
{
    // Selects the path of the draw: null takes the plain pair of programs 3 and 38, a texture asks
    // for fragment program 39, or 56 with framebuffer refraction.
    GFXTexture* depth                 = nullptr;
    float       attenuation           = 4.0f;
    float       nearDistance          = 1.0f;
    float       farDistance           = 101.0f;
    bool        framebufferRefraction = false;
    uint32_t    underwaterColor       = 0x336699FF;
    float       underwaterDensity     = 0.5f;
    // Colours are 0xRRGGBBAA. The low byte here is 0, which reaches the program as a factor of 1
    // and keeps the reflection; 0xFF there would give 0.
    uint32_t    surfaceColor          = 0xFF804000;
    GFXTexture* reflection            = nullptr;
    GFXTexture* refraction            = nullptr;
    GFXTexture* normalMap             = nullptr;
    float       normalScroll[2]       = {0.25f, 0.5f};
    float       normalTiling          = 2.0f;
    GFXTexture* foamMap               = nullptr;
    float       foamScroll[2]         = {1.0f, 2.0f};
    float       foamTiling            = 3.0f;
    float       amplitude             = 2.0f;
    float       reflectionNoise       = 0.0f;
    float       refractionNoise       = 0.0f;
    float       fresnelPower          = 1.0f;
    // A bias of 1 gives the reflection full weight at any angle, so the default patch needs no
    // particular view direction.
    float       fresnelBias           = 1.0f;
    float       maxDistance           = 10.0f;
};

// Each test runs inside a scene that SetUp opens and with the patch already bound as vertex
// buffer. A test fills an Ocean, passes it to Draw and then inspects what the draw left behind:
// the bound program, the state, the recorded constants, the texture stages or the pixels. Tests
// that need other matrices replace those of SetUp before they draw.
class GFXDeviceOcean : public MaterialDrawFixture
{
protected:
    void SetUp() override
    {
        // The base class has to come first, because it provides the device that the following
        // lines configure.
        MaterialDrawFixture::SetUp();
        // The camera stands half a unit in front of the patch.
        Matrix44 view = Matrix44::Identity();
        // With the identity projection, clip z is world z minus 0.5 and w stays 1. The patch at
        // world z = 0 therefore lands at -0.5, inside the clip range of -1 to 1.
        view.m[14] = -0.5f;
        D().SetWorldMatrix(Flat(), nullptr);
        D().SetViewMatrix(view, &view);
        D().SetProjectionMatrix(Matrix44::Identity());
        D().SetClearColor(0x000000FF);
        ASSERT_TRUE(D().BeginScene(true, true, false));
        D().SetVertexBuffer(Patch());
    }
    void TearDown() override
    {
        // TearDown also runs after a fatal failure in SetUp, when BeginScene may not have
        // succeeded, so the scene is ended only if one is open.
        if (D().IsInScene()) D().EndScene();
        MaterialDrawFixture::TearDown();
    }
    // The world matrix that lays the x-z plane over the screen: x stays, z goes down.
    static Matrix44 Flat()
    {
        // Elements 4 to 7 are the image of the y axis and 8 to 11 that of the z axis, so (x, y, z)
        // becomes (x, -z, y). The first vertex (-1, 0, 1) goes to (-1, -1, 0), the lower left
        // corner of the screen. This is a plain rotation, so the winding of the triangles is kept.
        Matrix44 m = Matrix44::Identity();
        m.m[5] = 0.0f, m.m[6] = 1.0f;
        m.m[9] = -1.0f, m.m[10] = 0.0f;
        return m;
    }
    // A flat patch at rest level 0 over x and z in [-1, 1], normals up.
    GFXVertexBuffer* Patch()
    {
        // Six vertices make two separate triangles without an index buffer. Each has eight floats:
        // position, normal and two zeros, 32 bytes in all. The copy below writes 6 * 32 = 192
        // bytes, so the buffer's vertex size has to match this layout.
        GFXVertexBuffer* buffer = Buffer(1, 6);
        const float v[6][8] = {{-1, 0, 1, 0, 1, 0, 0, 0},  {1, 0, 1, 0, 1, 0, 0, 0},  {1, 0, -1, 0, 1, 0, 0, 0},
                               {-1, 0, 1, 0, 1, 0, 0, 0},  {1, 0, -1, 0, 1, 0, 0, 0}, {-1, 0, -1, 0, 1, 0, 0, 0}};
        EXPECT_TRUE(buffer->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0));
        std::memcpy(buffer->GetLockPointer(), v, sizeof(v));
        buffer->Unlock();
        return buffer;
    }
    // An RGBA texture of given rows (bottom first), each a colour 0xRRGGBBAA across the width.
    GFXTexture* Rows(uint16_t width, std::vector<uint32_t> rows)
    {
        std::vector<uint8_t> pixels;
        // Writes the bytes from the highest to the lowest, so that 0xFF000080 becomes FF 00 00 80,
        // the R, G, B, A order of the format, whatever the byte order of the machine.
        for (uint32_t color : rows)
            for (uint16_t x = 0; x < width; ++x)
                for (int shift = 24; shift >= 0; shift -= 8) pixels.push_back(uint8_t(color >> shift));
        GFXTexture* texture = GFXTexture::CreateResource();
        // The closing 1 asks for a single level. TextureStages relies on it to get maps without
        // mipmaps.
        EXPECT_TRUE(texture->Create(width, uint16_t(rows.size()), 1, GFXTexture::kUsageStatic, 0, 0, pixels.data(),
                                    uint32_t(pixels.size()), GFXTexture::kFormatRGBA, 1));
        textures.push_back(texture);
        return texture;
    }
    GFXTexture* Depth()
    {
        // One texel without initial data is enough, as the test that uses it checks the choice of
        // programs and the stage settings, not depth values.
        GFXTexture* texture = GFXTexture::CreateResource();
        EXPECT_TRUE(texture->CreateImage(GFXTexture::kFormatDepth16, GFXTexture::kUsageRenderTexture, 0, 1, 1, 1,
                                         nullptr, 0, 0, 0));
        textures.push_back(texture);
        return texture;
    }
    bool Draw(const Ocean& o)
    {
        // Passes the fields in the order of the device call. Many neighbours share the type float,
        // so a swapped pair would still compile; keep this list in step with the signature.
        return D().DrawOceanSurface(o.depth, o.attenuation, o.nearDistance, o.farDistance, o.framebufferRefraction,
                                    o.underwaterColor, o.underwaterDensity, o.surfaceColor, o.reflection, o.refraction,
                                    o.normalMap, o.normalScroll, o.normalTiling, o.foamMap, o.foamScroll,
                                    o.foamTiling, o.amplitude, o.reflectionNoise, o.refractionNoise, o.fresnelPower,
                                    o.fresnelBias, o.maxDistance, false);
    }
    std::vector<uint8_t> Pixel(int x, int y)
    {
        // Completes the pending draws before the pixel is read back.
        glFinish();
        return ReadPixelRGBA(x, y);
    }
};
}

TEST_F(GFXDeviceOcean, WithoutDepthTextureThePlainPairDrawsOpaque)
{
    typedef GFXDeviceContext C;
    const uint32_t before = Draws();
    EXPECT_TRUE(Draw(Ocean()));
    EXPECT_EQ(Draws(), before + 1);
    // Checked before the comparison below: a pair that fails to link yields 0, and a bound program
    // of 0 would then compare equal and hide the failure.
    EXPECT_NE(Linked(3, 38), 0u);
    EXPECT_EQ(Ctx()->GetBoundProgram(), Linked(3, 38));
    EXPECT_EQ(State(C::kStateBlendEnable), 0u);
    EXPECT_EQ(State(C::kStateDepthTest), 1u);
    EXPECT_EQ(State(C::kStateDepthWrite), 1u);
    // Culling is off, so the surface shows from both sides.
    EXPECT_EQ(State(C::kStateCullEnable), 0u);
    EXPECT_EQ(State(C::kStateAlphaTest), 0u);
    EXPECT_EQ(D().GetPrimitiveType(), uint32_t(GFXDevice::kPrimitiveTriangleList));
}

TEST_F(GFXDeviceOcean, ConstantsOfThePair)
{
    ConstantSnapshot constants;
    float v[4];
    // A missing constant fails the test but does not end it, and the label tells which one it was.
    // The values are returned as a copy because the next call reuses v.
    auto get = [&](bool fragment, uint8_t uniform, const char* what) -> std::vector<float> {
        EXPECT_TRUE(constants.Get(fragment, uniform, v)) << what;
        return {v[0], v[1], v[2], v[3]};
    };

    // The foam factor of the waves amplitude.
    struct Foam
    {
        float amplitude, factor;
    };
    // The expected factors follow 2 / amplitude with a lower bound of 0.001: 2 gives 1, 1000 gives
    // 0.002, and 4000 would give 0.0005 and is raised to 0.001. Zero, a negative amplitude and one
    // as tiny as 0.000001 get the bound as well, instead of a huge or negative quotient.
    for (const Foam& f : {Foam{0.0f, 0.001f}, Foam{2.0f, 1.0f}, Foam{0.000001f, 0.001f}, Foam{-4.0f, 0.001f},
                          Foam{4000.0f, 0.001f}, Foam{1000.0f, 0.002f}})
    {
        Ocean o;
        o.amplitude = f.amplitude;
        // Drops what earlier draws recorded, so a value left from the previous case cannot satisfy
        // the check.
        constants.Clear();
        ASSERT_TRUE(Draw(o));
        EXPECT_FLOAT_EQ(get(false, kVertexCustom0, "foam")[3], f.factor) << f.amplitude;
    }

    // The world translation divided by the matrix's last element; tiling and scrolls.
    Matrix44 world = Flat();
    // A last element other than 1 shows that the division takes place: (2, 4, 6) / 2 gives the
    // origin (1, 2, 3). The fourth component is the foam factor, 1 for the default amplitude of 2.
    world.m[12] = 2.0f, world.m[13] = 4.0f, world.m[14] = 6.0f, world.m[15] = 2.0f;
    D().SetWorldMatrix(world, nullptr);
    Ocean o;
    o.surfaceColor = 0xFF804000;
    // The reciprocal would be 1000000; the constant is expected to stop at 9999.
    o.attenuation  = 0.000001f;
    constants.Clear();
    ASSERT_TRUE(Draw(o));
    EXPECT_EQ(get(false, kVertexCustom0, "origin"), (std::vector<float>{1.0f, 2.0f, 3.0f, 1.0f}));
    EXPECT_EQ(get(false, kVertexCustom0 + 1, "tiling"), (std::vector<float>{2.0f, 3.0f, 0.0f, 1.0f}));
    // Both scrolls arrive negated: (0.25, 0.5) is uploaded as (-0.25, -0.5).
    EXPECT_EQ(get(false, kVertexCustom0 + 2, "normal scroll"), (std::vector<float>{-0.25f, -0.5f, 0.0f, 0.0f}));
    EXPECT_EQ(get(false, kVertexCustom0 + 3, "foam scroll"), (std::vector<float>{-1.0f, -2.0f, 0.0f, 0.0f}));
    const std::vector<float> surface = get(true, kFragmentCustom0 + 1, "surface");
    EXPECT_FLOAT_EQ(surface[0], 1.0f);
    EXPECT_FLOAT_EQ(surface[1], 128 / 255.0f);
    EXPECT_FLOAT_EQ(surface[2], 64 / 255.0f);
    EXPECT_FLOAT_EQ(surface[3], 1.0f) << "a factor of 0 never replaces the reflection";
    EXPECT_EQ(get(true, kFragmentCustom0 + 2, "fresnel"), (std::vector<float>{1.0f, 1.0f, 10.0f, 1.0f}));
    EXPECT_EQ(get(true, kFragmentCustom0 + 3, "noise"), (std::vector<float>{0.0f, 0.0f, 0.0f, 1.0f}));
    const std::vector<float> depth = get(true, kFragmentCustom0 + 4, "depth");
    // With near n = 1 and far f = 101 the three values are 1 / n, (n - f) / (n * f) and 1 / (f -
    // n). The first plus a depth d times the second runs from 1 / n at d = 0 to 1 / f at d = 1:
    // here 1 - 100 / 101 = 1 / 101.
    EXPECT_FLOAT_EQ(depth[0], 1.0f);
    EXPECT_FLOAT_EQ(depth[1], -100.0f / 101.0f);
    EXPECT_FLOAT_EQ(depth[2], 0.01f);
    EXPECT_EQ(depth[3], 9999.0f);
    EXPECT_FALSE(constants.Get(true, kFragmentCustom0 + 7, v)) << "underwater fog only with the frame's colour";
    EXPECT_EQ(get(true, kFragmentCustom0 + 8, "fog")[3], 0.0f) << "the material takes no fog";

    // Full surface colour, framebuffer refraction, an attenuation and a fogged material.
    D().SetWorldMatrix(Flat(), nullptr);
    // The second half reuses o, so the fields not assigned below keep their values from the first
    // draw. The constants are cleared again before drawing.
    material->SetReceiveFog(true);
    D().SetFogValue(&GFXFogSettings::color, 0x40808000);
    D().SetFogValue(&GFXFogSettings::density, 2.0f);
    o.surfaceColor          = 0x102030FF;
    o.framebufferRefraction = true;
    o.reflectionNoise       = 0.5f;
    o.refractionNoise       = 0.25f;
    o.attenuation           = 4.0f;
    constants.Clear();
    ASSERT_TRUE(Draw(o));
    EXPECT_EQ(Ctx()->GetBoundProgram(), Linked(3, 38)) << "no depth texture: the plain pair";
    // The alpha byte is now 0xFF, so the factor is 1 - 255 / 255 = 0, the opposite end from the
    // first draw.
    EXPECT_FLOAT_EQ(get(true, kFragmentCustom0 + 1, "surface")[3], 0.0f);
    EXPECT_EQ(get(true, kFragmentCustom0 + 3, "noise"), (std::vector<float>{0.5f, 0.5f, 0.0f, 1.0f}));
    EXPECT_FLOAT_EQ(get(true, kFragmentCustom0 + 4, "depth")[3], 0.25f);
    const std::vector<float> underwater = get(true, kFragmentCustom0 + 7, "underwater");
    EXPECT_FLOAT_EQ(underwater[0], 0x33 / 255.0f);
    // The density is uploaded multiplied by 1.442695: 0.5 becomes about 0.7213. The fog density
    // below goes through the same factor, 2 becoming about 2.8854.
    EXPECT_FLOAT_EQ(underwater[3], 0.5f * 1.442695f);
    const std::vector<float> fog = get(true, kFragmentCustom0 + 8, "fog");
    EXPECT_FLOAT_EQ(fog[0], 0x40 / 255.0f);
    EXPECT_FLOAT_EQ(fog[3], 2.0f * 1.442695f);
}

// Compares the stage matrices with coordinates worked out independently from world, view and
// projection. None of the three matrices is the identity here, so a factor left out or multiplied
// in the wrong order shows up as a difference.
TEST_F(GFXDeviceOcean, ReflectionAndRefractionMatricesProjectThePosition)
{
    typedef GFXDeviceContext C;
    Matrix44 projection, view = Matrix44::Identity();
    projection.SetPerspectiveProjection(0.6f, 1.5f, 0.5f, 50.0f, false);
    view.m[12] = 0.3f, view.m[13] = -0.2f, view.m[14] = -4.0f;
    D().SetProjectionMatrix(projection);
    D().SetViewMatrix(view, &view);
    Matrix44 world = Flat();
    world.m[12] = 1.0f;
    D().SetWorldMatrix(world, nullptr);
    ASSERT_TRUE(Draw(Ocean()));

    const GFXTextureStage& reflection = Ctx()->GetTextureStage(0);
    const GFXTextureStage& refraction = Ctx()->GetTextureStage(1);
    EXPECT_EQ(reflection.texCoordSource, uint32_t(C::kTexCoordSourceProjective));
    EXPECT_EQ(refraction.texCoordSource, uint32_t(C::kTexCoordSourceProjective));
    // The origin picks out the last column of each matrix, the translation. The other two points
    // have non-zero x, y and z and so bring in the remaining columns.
    for (const Vector3& p : {Vector3(0, 0, 0), Vector3(1, 0.5f, -1), Vector3(-0.75f, 0.25f, 0.5f)})
    {
        // Clip coordinates of the object-space position, the long way round.
        const Vector4 c = projection.TransformVector4(view.TransformVector4(world.TransformVector4(Vector4(p.x, p.y, p.z, 1))));
        const float position[4] = {p.x, p.y, p.z, 1.0f};
        auto coordinate = [&](const GFXTextureStage& s, int row) {
            float sum = 0.0f;
            // The matrix is read by rows: element 4 * row + k weighs component k of the position,
            // so elements 3, 7, 11 and 15 multiply the 1.
            for (int k = 0; k < 4; ++k) sum += s.texGenMatrix[4 * row + k] * position[k];
            return sum;
        };
        // Dividing by w afterwards maps clip x from [-1, 1] to [0, 1]. The reflection turns y over
        // and the refraction keeps it: at the upper edge, y = w, the reflection gets v = 0 and the
        // refraction v = 1.
        const float reflected[4] = {0.5f * c.x + 0.5f * c.w, 0.5f * c.w - 0.5f * c.y, c.z, c.w};
        const float refracted[4] = {0.5f * c.x + 0.5f * c.w, 0.5f * c.y + 0.5f * c.w, c.z, c.w};
        for (int row = 0; row < 4; ++row)
        {
            EXPECT_NEAR(coordinate(reflection, row), reflected[row], 1e-4f) << "reflection row " << row;
            EXPECT_NEAR(coordinate(refraction, row), refracted[row], 1e-4f) << "refraction row " << row;
        }
    }
}

TEST_F(GFXDeviceOcean, TextureStages)
{
    typedef GFXDeviceContext C;
    GFXTexture* square   = Rows(4, {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF});
    GFXTexture* uneven   = Rows(3, {0xFF0000FF, 0xFF0000FF});
    GFXTexture* mipmaped = Texture(0xFFFFFFFF, GFXTexture::kFormatRGBA, 4, 0);
    // These three checks guard the table below: if a texture did not have the size or the levels
    // its case assumes, the expected wraps and filters would test something else.
    ASSERT_TRUE(uneven->IsNotPowerOfTwo());
    ASSERT_GE(mipmaped->GetMipCount(), 2);
    ASSERT_EQ(square->GetMipCount(), 1);

    struct Case
    {
        const char* name;
        GFXTexture* reflection;
        GFXTexture* refraction;
        GFXTexture* maps; // normal and foam
        // The device limit set for the case. The last column holds the outcome, which is capped at
        // 16: a limit of 32 gives 16, while 4 and 1 pass through.
        uint32_t    maxAnisotropy;
        uint32_t    reflectionWrap, refractionWrap, mapFilter, anisotropy;
    };
    const Case cases[] = {
        {"power-of-two refraction", square, square, square, 4, C::kWrapMirroredRepeat, C::kWrapMirroredRepeat,
         C::kMinFilterNoMipmap2, 4},
        {"uneven refraction is clamped, reflection mirrored", uneven, uneven, mipmaped, 32, C::kWrapMirroredRepeat,
         C::kWrapClamp, C::kMinFilterLinearMipmap2, 16},
        {"no textures", nullptr, nullptr, nullptr, 1, C::kWrapMirroredRepeat, C::kWrapClamp, C::kMinFilterNoMipmap2,
         1},
    };
    for (const Case& c : cases)
    {
        // Set before the draw, since it is the draw that fills in the stages read below.
        D().GetCapsForUpdate().maxAnisotropy = c.maxAnisotropy;
        Ocean o;
        o.reflection = c.reflection;
        o.refraction = c.refraction;
        o.normalMap = o.foamMap = c.maps;
        ASSERT_TRUE(Draw(o)) << c.name;
        const GFXTextureStage* s[4];
        for (uint32_t i = 0; i < 4; ++i) s[i] = &Ctx()->GetTextureStage(i);
        // A null texture must leave the stage at image 0, not at the texture of the preceding
        // case.
        EXPECT_EQ(s[0]->texture, c.reflection ? c.reflection->GetDeviceImage() : 0u) << c.name;
        EXPECT_EQ(s[1]->texture, c.refraction ? c.refraction->GetDeviceImage() : 0u) << c.name;
        EXPECT_EQ(s[2]->texture, c.maps ? c.maps->GetDeviceImage() : 0u) << c.name;
        EXPECT_EQ(s[0]->wrapS, c.reflectionWrap) << c.name;
        EXPECT_EQ(s[0]->wrapT, c.reflectionWrap) << c.name;
        EXPECT_EQ(s[1]->wrapS, c.refractionWrap) << c.name;
        EXPECT_EQ(s[1]->wrapT, c.refractionWrap) << c.name;
        for (uint32_t i : {0u, 1u}) EXPECT_EQ(s[i]->minFilter, uint32_t(C::kMinFilterNoMipmap2)) << c.name;
        for (uint32_t i : {2u, 3u})
        {
            EXPECT_EQ(s[i]->wrapS, uint32_t(C::kWrapRepeat)) << c.name;
            EXPECT_EQ(s[i]->minFilter, c.mapFilter) << c.name << " stage " << i;
        }
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(s[i]->magFilter, uint32_t(C::kMagFilterLinear)) << c.name;
        for (uint32_t i : {0u, 1u, 2u}) EXPECT_EQ(s[i]->maxAnisotropy, c.anisotropy) << c.name << " stage " << i;
        // The foam stage stays at 1 even where the limit allows more, unlike the three stages
        // before it.
        EXPECT_EQ(s[3]->maxAnisotropy, 1u) << c.name;
    }
}

TEST_F(GFXDeviceOcean, AFlatPatchShowsItsReflectionUpsideDown)
{
    // Mesa's anisotropic filter widens the footprint of these two-texel maps across the rows.
    D().GetCapsForUpdate().maxAnisotropy = 1;
    // A uniform red reflection: with a fresnel bias of 1 and no surface colour the water is it.
    Ocean o;
    o.reflection   = Rows(1, {0xFF0000FF});
    o.refraction   = Rows(1, {0x00FF00FF});
    // Blue, but with an alpha byte of 0, so none of it may show. A mistake in the factor would
    // turn the red pixel blue.
    o.surfaceColor = 0x0000FF00;
    ASSERT_TRUE(Draw(o));
    EXPECT_EQ(Pixel(512, 300), (std::vector<uint8_t>{255, 0, 0, 255}));

    // The reflection map is sampled with v running down the screen: its bottom row shows at
    // the top. With a fresnel bias of 0 seen straight on, the refraction shows as it is.
    o.reflection = Rows(1, {0xFF0000FF, 0x0000FFFF});
    ASSERT_TRUE(Draw(o));
    // Pixel y counts from the bottom. Of 600 rows, 560 gives v of about 0.07 and 40 about 0.93.
    // Both lie beyond the texel centres at 0.25 and 0.75, where mirroring filters a row with
    // itself, so the colours can be compared exactly.
    EXPECT_EQ(Pixel(512, 560), (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(Pixel(512, 40), (std::vector<uint8_t>{0, 0, 255, 255}));
    o.fresnelBias  = 0.0f;
    o.fresnelPower = 64.0f;
    o.refraction   = Rows(1, {0x00FF00FF, 0xFFFF00FF});
    ASSERT_TRUE(Draw(o));
    // The refraction is not turned over: its first row, green, is expected at the bottom and
    // yellow at the top. The tolerance of 8 accepts a small remainder of the other colours.
    const std::vector<uint8_t> bottom = Pixel(512, 40), top = Pixel(512, 560);
    EXPECT_NEAR(bottom[1], 255, 8);
    EXPECT_NEAR(bottom[0], 0, 8);
    EXPECT_NEAR(top[0], 255, 8);
    EXPECT_NEAR(top[1], 255, 8);
}

TEST_F(GFXDeviceOcean, APairThatCannotBeLinkedDrawsWithoutOceanConstants)
{
    // Both programs are created while linking still works, so the replaced function below can
    // affect nothing but the pair.
    ASSERT_TRUE(D().CreateSpecialVertexProgram(3));
    ASSERT_TRUE(D().CreateSpecialFragmentProgram(38));
    GLuint (*saved)() = g_gles2.CreateProgram;
    // Zero is what glCreateProgram returns on failure.
    g_gles2.CreateProgram = []() -> GLuint { return 0; };
    ConstantSnapshot constants;
    const uint32_t before = Draws();
    // The result is kept and checked after the function is restored. An ASSERT here would leave
    // the test early and the replacement in place for the tests that follow.
    const bool drawn = Draw(Ocean());
    g_gles2.CreateProgram = saved;
    EXPECT_TRUE(drawn);
    EXPECT_EQ(Draws(), before + 1);
    EXPECT_EQ(Ctx()->GetBoundProgram(), 0u);
    // Without a snapshot the two checks below would pass with nothing recorded, so its presence is
    // required first.
    ASSERT_TRUE(constants.Taken());
    EXPECT_FALSE(constants.AnyIn(false, kVertexCustom0, kVertexCustom0 + 7));
    EXPECT_FALSE(constants.AnyIn(true, kFragmentCustom0, kFragmentCustom0 + 9));
    EXPECT_EQ(Linked(3, 38), 0u);
}

TEST_F(GFXDeviceOcean, ADepthTextureTakesTheGenericPathWithTheViewProjection)
{
    typedef GFXDeviceContext C;
    GFXTexture* depth = Depth();
    material->SetEmissive(0xFFFFFF00);
    for (bool refracted : {false, true})
    {
        Ocean o;
        o.depth                 = depth;
        o.framebufferRefraction = refracted;
        o.reflection            = Rows(1, {0xFF0000FF});
        const uint32_t before = Draws();
        ASSERT_TRUE(Draw(o));
        EXPECT_EQ(Draws(), before + 1);
        // The draw asks for fragment program 39, or 56 with framebuffer refraction. The cache must
        // hold an entry marked as failed, which shows that the special program was tried before
        // the generic one took over.
        const FragmentProgramRecord* pair = D().GetFragmentProgramCache(true).Get(refracted ? 56 : 39);
        ASSERT_NE(pair, nullptr);
        EXPECT_EQ(pair->shader, kProgramFailed);
        EXPECT_TRUE(IsGenericProgram(Ctx()->GetBoundProgram())) << refracted;
        EXPECT_EQ(State(C::kStateBlendEnable), 1u);
        const GFXTextureStage& s4 = Ctx()->GetTextureStage(4);
        EXPECT_EQ(s4.texture, depth->GetDeviceImage());
        EXPECT_EQ(s4.wrapS, uint32_t(C::kWrapClamp));
        EXPECT_EQ(s4.minFilter, uint32_t(C::kMinFilterNoMipmap));
        EXPECT_EQ(s4.magFilter, uint32_t(C::kMagFilterNearest));
        // Stage 0 through the view projection: the screen centre is the map's centre.
        const GFXTextureStage& s0 = Ctx()->GetTextureStage(0);
        EXPECT_EQ(s0.texCoordSource, uint32_t(C::kTexCoordSourceProjective));
        // Elements 3 and 7 are the constant parts of u and v. At the object's origin, where w is 1
        // with these matrices, both coordinates are 0.5.
        EXPECT_FLOAT_EQ(s0.texGenMatrix[3], 0.5f);
        EXPECT_FLOAT_EQ(s0.texGenMatrix[7], 0.5f);
    }
    // Read after the loop, so it shows the result of both blended draws.
    const std::vector<uint8_t> pixel = Pixel(512, 300);
    EXPECT_GT(pixel[0], 200) << "the reflection shows";
    EXPECT_LT(pixel[1], 40);
}
