/*
 * Draws the device's post effect passes on a Mesa GLES2 device and checks the result in the
 * window's pixels, the context's state values, reference counts and the frame's draw count. The
 * fixture opens a window and begins a scene. A test then calls BeginPostEffect, runs passes on
 * small textures whose texels come from a function of position, and hands ExpectFrame a second
 * function giving the colour wanted at each pixel. Passes draw over what earlier ones left in the
 * same window, so their order within a test matters. TearDown ends the post effect, releases the
 * textures, ends the scene and destroys the device, in that order.
 */
#include <gtest/gtest.h>
#include <GLES2/gl2.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "Platform/PlatformTest.h"
#include "support/GLES2Recorder.h"
#include "support/MesaDevice.h"

namespace
{
typedef GFXDeviceContext C;

// Window and most test images share this size, so a full-window copy maps one texel to one pixel.
// It also keeps the ramps of Pattern within a byte: the last column gives 16 * 15 + 8 = 248.
const int kSize = 16;

struct RGBA
{
    // Plain ints, so an expected colour may leave 0..255 while it is computed; ExpectFrame clamps
    // it before comparing.
    int r, g, b, a;
};

// The test image: red grows along x, green along y, blue fixed, alpha below opaque so that
// passes that keep or replace it can be told apart.
RGBA Pattern(int x, int y) { return {16 * x + 8, 16 * y + 8, 128, 200}; }

// Lays the texels out row by row from y = 0, four bytes each, the same order in which Frame reads
// the window. The casts to uint8_t wrap instead of clamping, so the function given must stay
// within 0..255.
std::vector<uint8_t> Bytes(int w, int h, const std::function<RGBA(int, int)>& texel)
{
    std::vector<uint8_t> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const RGBA c = texel(x, y);
            out.insert(out.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), uint8_t(c.a)});
        }
    return out;
}

// A counted texture of the given texels (row 0 at the bottom); released by the fixture.
class Textures
{
public:
    // Gives back the one reference held for each texture made. TearDown resets this object while
    // the device still exists.
    ~Textures()
    {
        for (GFXTexture* t : m_made) t->Release();
    }
    // The returned pointer is borrowed: the destructor releases it, so a test must not. If
    // creation fails, the half-made texture is released here and null is returned, and m_made
    // holds only textures that were created.
    GFXTexture* Make(int w, int h, const std::function<RGBA(int, int)>& texel)
    {
        const std::vector<uint8_t> rgba = Bytes(w, h, texel);
        GFXTexture* t = GFXTexture::CreateResource();
        if (!t) return nullptr;
        if (!t->Create(uint16_t(w), uint16_t(h), 1, 0, 0, 0, rgba.data(), uint32_t(rgba.size()), GFXTexture::kFormatRGBA, 1))
        {
            t->Release();
            return nullptr;
        }
        m_made.push_back(t);
        return t;
    }

private:
    std::vector<GFXTexture*> m_made;
};

class PostEffect : public ::testing::Test
{
protected:
    // Also called by a test that needs another window size. The display size is set before the
    // device is constructed, and m_width and m_height must match it because Frame sizes its read
    // from them. The ASSERT only leaves this function, not the caller.
    void Open(int width, int height)
    {
        PlatformTest::SetDisplaySize(width, height);
        mesa.reset(new MesaDevice());
        ASSERT_TRUE(mesa->IsValid());
        d = &mesa->Device();
        d->SetClearColor(0x000000FF);
        d->BeginScene(true, true, false);
        d->UpdateViewport(1.0f);
        textures.reset(new Textures());
        m_width  = width;
        m_height = height;
    }
    void SetUp() override { Open(kSize, kSize); }
    // The order matters: the post effect ends inside its scene, and the textures go before the
    // device does. The null checks on d cover a first Open that failed before d was set.
    void TearDown() override
    {
        if (d && d->IsInPostEffect()) d->EndPostEffect();
        textures.reset();
        if (d) d->EndScene();
        mesa.reset();
    }

    C* Context() { return C::GetCurrent(); }
    // Takes the colour as 0xRRGGBBAA, so 0x10101000 clears to 16, 16, 16 with alpha 0. glClear
    // obeys the colour mask and the scissor, so both are opened for the clear. They are put back
    // afterwards because the device does not resend state it believes unchanged and would not
    // notice a difference. The clear colour itself is not restored.
    void Fill(uint32_t rgba)
    {
        glClearColor((rgba >> 24) / 255.0f, ((rgba >> 16) & 0xFF) / 255.0f, ((rgba >> 8) & 0xFF) / 255.0f,
                     (rgba & 0xFF) / 255.0f);
        // The whole window, whatever mask and scissor the device left applied.
        GLboolean mask[4];
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDisable(GL_SCISSOR_TEST);
        glClear(GL_COLOR_BUFFER_BIT);
        glColorMask(mask[0], mask[1], mask[2], mask[3]);
        if (scissor) glEnable(GL_SCISSOR_TEST);
    }
    // Returns the window as tightly packed RGBA with row 0 at the bottom. Rows of four-byte pixels
    // already meet the default pack alignment of GL, so no padding has to be skipped when indexing
    // with (y * width + x) * 4.
    std::vector<uint8_t> Frame()
    {
        glFinish();
        std::vector<uint8_t> p(size_t(m_width) * m_height * 4);
        glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        return p;
    }
    // Every pixel of the window against the expected colour of its position, +-tolerance.
    void ExpectFrame(const std::function<RGBA(int, int)>& expected, int tolerance, const std::string& what)
    {
        const std::vector<uint8_t> p = Frame();
        // Counts failing pixels, and both loops stop at four, so a wholly wrong frame does not
        // flood the log.
        int failures = 0;
        for (int y = 0; y < m_height && failures < 4; ++y)
            for (int x = 0; x < m_width && failures < 4; ++x)
            {
                const RGBA e = expected(x, y);
                const uint8_t* q = &p[(size_t(y) * m_width + x) * 4];
                const int want[4] = {e.r, e.g, e.b, e.a};
                // The wanted value is clamped to 0..255 as the framebuffer would do, but the
                // failure message prints it unclamped. The break reports a pixel once, at its
                // first wrong channel.
                for (int c = 0; c < 4; ++c)
                    if (std::abs(int(q[c]) - std::min(255, std::max(0, want[c]))) > tolerance)
                    {
                        ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") channel " << c << " is "
                                      << int(q[c]) << ", expected " << want[c];
                        ++failures;
                        break;
                    }
            }
    }
    // The count runs on through the frame, so tests compare a value taken before a pass with one
    // taken after it.
    uint32_t Draws() const { return d->GetFrameStatistics().drawCalls; }
    // The value a uniform of the program last drawn with holds.
    std::vector<float> Uniform(const char* name)
    {
        GLint program = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        // Starts at -1 so that a uniform the program lacks cannot pass for one holding 0. There is
        // room for four floats, so the uniform must not be larger than a vec4.
        std::vector<float> v(4, -1.0f);
        const GLint location = glGetUniformLocation(GLuint(program), name);
        if (location >= 0) glGetUniformfv(GLuint(program), location, v.data());
        return v;
    }

    // Declared ahead of textures, so that member destruction, which runs in reverse, also releases
    // the textures before the device.
    std::unique_ptr<MesaDevice> mesa;
    // Borrowed from mesa and valid only as long as that object lives.
    GFXDevice*                  d = nullptr;
    std::unique_ptr<Textures>   textures;
    int                         m_width = 0, m_height = 0;
};

// Weights that sum to 1, rounded to the nearest integer. Pattern(0, 0) gives 2.392 + 4.696 +
// 14.592 = 21.68, so 22.
int Luma(const RGBA& c) { return int(0.299f * c.r + 0.587f * c.g + 0.114f * c.b + 0.5f); }

TEST_F(PostEffect, BlendModesSetThePendingBlendStates)
{
    ASSERT_TRUE(d->BeginPostEffect());
    // One row per mode and opacity. Modes 0 and 1 turn blending off once the opacity reaches 1,
    // with 2.0 treated like 1.0, and use source alpha below that. The rows for modes 2, 3, 5 and 6
    // expect blending on even at opacity 1.
    struct Case { uint32_t mode; float opacity; uint32_t enable, source, destination; };
    const uint32_t off = 0xFFFFFFFF; // factors not looked at
    const Case cases[] = {
        {0, 1.0f, 0, off, off},
        {0, 2.0f, 0, off, off},
        {1, 1.0f, 0, off, off},
        {0, 0.5f, 1, C::kBlendSourceAlpha, C::kBlendZero},
        {1, 0.5f, 1, C::kBlendSourceAlpha, C::kBlendOneMinusSourceAlpha},
        {2, 1.0f, 1, C::kBlendZero, C::kBlendSourceColor},
        {3, 1.0f, 1, C::kBlendDestinationColor, C::kBlendSourceColor},
        {4, 0.3f, 1, C::kBlendSourceAlpha, C::kBlendOne},
        {5, 1.0f, 1, C::kBlendOne, C::kBlendSourceAlpha},
        {6, 1.0f, 1, C::kBlendOne, C::kBlendOne},
    };
    for (const Case& c : cases)
    {
        // Start from a state no mode sets, so that every expected value is written by the mode.
        Context()->SetStateValue(C::kStateBlendEnable, 7);
        Context()->SetStateValue(C::kStateBlendSource, 7);
        Context()->SetStateValue(C::kStateBlendDestination, 7);
        d->SetPostEffectBlendMode(c.mode, c.opacity);
        const std::string what = "mode " + std::to_string(c.mode) + " opacity " + std::to_string(c.opacity);
        EXPECT_EQ(Context()->GetStateValue(C::kStateBlendEnable), c.enable) << what;
        // With blending off the factors do not affect the pixels, so those rows check the enable
        // value alone.
        if (c.source != off)
        {
            EXPECT_EQ(Context()->GetStateValue(C::kStateBlendSource), c.source) << what;
            EXPECT_EQ(Context()->GetStateValue(C::kStateBlendDestination), c.destination) << what;
        }
    }
    // Another mode leaves the blend state as it was.
    d->SetPostEffectBlendMode(4, 1.0f);
    // Mode 4 has just set known values, so the three checks below can tell untouched state from
    // state reset to a default.
    d->SetPostEffectBlendMode(7, 0.5f);
    EXPECT_EQ(Context()->GetStateValue(C::kStateBlendEnable), 1u);
    EXPECT_EQ(Context()->GetStateValue(C::kStateBlendSource), uint32_t(C::kBlendSourceAlpha));
    EXPECT_EQ(Context()->GetStateValue(C::kStateBlendDestination), uint32_t(C::kBlendOne));
}

TEST_F(PostEffect, EndPostEffectReleasesBindingsAndClearsTheFlag)
{
    GFXMaterial* material = GFXMaterial::Create();
    ASSERT_NE(material, nullptr);
    ASSERT_TRUE(d->BeginPostEffect());
    EXPECT_TRUE(d->IsInPostEffect());
    GFXVertexBuffer* quad = d->GetVertexBuffer();
    ASSERT_NE(quad, nullptr);
    // Taken while the device has the quad bound, so this count includes that binding and must fall
    // by exactly one when the effect ends.
    const uint32_t quadRefs = quad->GetRefCount();
    d->SetMaterial(material);
    ASSERT_TRUE(d->DrawTexturePass(textures->Make(4, 4, Pattern)));
    // Shows that the draw did record a program; without this the zero expected after EndPostEffect
    // would prove nothing.
    EXPECT_NE(Context()->GetFragmentProgramShader(), 0);

    EXPECT_TRUE(d->EndPostEffect());
    EXPECT_FALSE(d->IsInPostEffect());
    EXPECT_EQ(d->GetVertexBuffer(), nullptr);
    EXPECT_EQ(d->GetIndexBuffer(), nullptr);
    EXPECT_EQ(d->GetMaterial(), nullptr);
    EXPECT_EQ(quad->GetRefCount(), quadRefs - 1) << "the quad's binding is given back";
    // Only the reference from Create is left, so the device has dropped the one it took in
    // SetMaterial.
    EXPECT_EQ(material->GetRefCount(), 1u);
    // The draw state is reset: no program is remembered for the next draw.
    EXPECT_EQ(Context()->GetFragmentProgramShader(), 0);
    EXPECT_EQ(Context()->GetVertexProgramShader(), 0);
    material->Release();
}

TEST_F(PostEffect, CopyAlphaMaskAndShadowTintPixels)
{
    GFXTexture* image = textures->Make(kSize, kSize, Pattern);
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(d->BeginPostEffect());
    const uint32_t before = Draws();
    ASSERT_TRUE(d->DrawTexturePass(image));
    EXPECT_EQ(Draws(), before + 1);
    ExpectFrame(Pattern, 0, "copy");

    // This pass spreads the texture's alpha over all four channels, and Pattern has alpha 200
    // everywhere.
    ASSERT_TRUE(d->DrawAlphaMaskPass(image));
    ExpectFrame([](int, int) { return RGBA{200, 200, 200, 200}; }, 0, "alpha mask");

    // Mask red 1 on the left half, 0 on the right: the left is multiplied by the shadow colour.
    GFXTexture* mask = textures->Make(kSize, kSize, [](int x, int) { return RGBA{x < kSize / 2 ? 255 : 0, 0, 0, 255}; });
    // The alpha mask has overwritten the window, and the tint multiplies what is already there, so
    // the image is copied again first.
    ASSERT_TRUE(d->DrawTexturePass(image));
    d->SetShadowColor(0x80FF40FF);
    ASSERT_TRUE(d->DrawShadowTintPass(mask));
    ExpectFrame(
        [](int x, int y) {
            // The shadow colour 0x80FF40FF scales red by 128/255, green by 1 and blue by 64/255.
            // Pixel (0, 0) goes from 8, 8, 128 to 4, 8, 32. Where the mask is 0 the picture stays
            // as it was.
            RGBA p = Pattern(x, y);
            if (x < kSize / 2) p = {p.r * 128 / 255, p.g, p.b * 64 / 255, p.a};
            return p;
        },
        1, "shadow tint");
}

TEST_F(PostEffect, CopySamplesNearestAndLeavesStageZeroLinear)
{
    // Two texels stretched over the window: nearest sampling keeps a hard edge in the middle.
    GFXTexture* two = textures->Make(2, 1, [](int x, int) { return RGBA{x ? 255 : 0, x ? 255 : 0, x ? 255 : 0, 255}; });
    ASSERT_TRUE(d->BeginPostEffect());
    ASSERT_TRUE(d->DrawTexturePass(two));
    ExpectFrame([](int x, int) { const int v = x < kSize / 2 ? 0 : 255; return RGBA{v, v, v, 255}; }, 0, "nearest copy");
    // The hard edge shows the copy sampled nearest, yet the stage must be back on linear filters
    // afterwards, so that a later pass does not inherit the nearest setting.
    const GFXTextureStage& stage = Context()->GetTextureStage(0);
    EXPECT_EQ(stage.minFilter, uint32_t(C::kMinFilterNoMipmap2));
    EXPECT_EQ(stage.magFilter, uint32_t(C::kMagFilterLinear));
}

TEST_F(PostEffect, ViewportFractionsPlaceTheCopy)
{
    GFXTexture* image = textures->Make(kSize, kSize, Pattern);
    GFXRenderTarget* target = d->GetCurrentRenderTarget();
    ASSERT_NE(target, nullptr);
    Fill(0x000000FF);
    const float saved[4] = {target->m_viewport[0], target->m_viewport[1], target->m_viewport[2], target->m_viewport[3]};
    // Left, bottom, width and height as fractions of the target: the right half at full height.
    // The copy takes its texture coordinates from the same fractions, so it shows the matching
    // part of the image at its own scale instead of squeezing in the whole of it.
    const float half[4] = {0.5f, 0.0f, 0.5f, 1.0f};
    std::memcpy(target->m_viewport, half, sizeof(half));
    ASSERT_TRUE(d->BeginPostEffect());
    ASSERT_TRUE(d->DrawTexturePass(image));
    std::memcpy(target->m_viewport, saved, sizeof(saved));
    ExpectFrame([](int x, int y) { return x < kSize / 2 ? RGBA{0, 0, 0, 255} : Pattern(x, y); }, 0,
                "right half of the texture in the right half");
}

TEST_F(PostEffect, ColorOverlayScalesEveryChannelByTheOpacity)
{
    ASSERT_TRUE(d->BeginPostEffect());
    // Mode 5 (one, source alpha) over a transparent black target writes the colour as drawn.
    struct Case { uint32_t color; float opacity; uint32_t drawn; };
    // Each byte is multiplied by the opacity and cut to an integer: 0xFF at 0.5 is 127.5 and
    // becomes 0x7F, while 0x80 becomes 0x40. Alpha is scaled along with the colour.
    const Case cases[] = {
        {0x80808080, 1.0f, 0x80808080},
        {0x80808080, 0.5f, 0x40404040},
        {0xFF804000, 0.5f, 0x7F402000},
    };
    for (const Case& c : cases)
    {
        Fill(0x00000000);
        ASSERT_TRUE(d->DrawColorOverlay(c.color, 5, c.opacity));
        // The overlay passes its colour through the emissive state, so the exact value can be
        // checked here, while the pixels are allowed a rounding error of 1.
        EXPECT_EQ(Context()->GetStateValue(C::kStateEmissive), c.drawn) << std::hex << c.color;
        const RGBA e = {int(c.drawn >> 24), int((c.drawn >> 16) & 0xFF), int((c.drawn >> 8) & 0xFF), int(c.drawn & 0xFF)};
        ExpectFrame([&](int, int) { return e; }, 1, "overlay");
    }
    // Opacity 1 in mode 0 draws opaque over whatever is there.
    Fill(0xFFFFFFFF);
    // Blending is off for mode 0 at opacity 1, so the white underneath must not show through even
    // though the colour's own alpha is only 128.
    ASSERT_TRUE(d->DrawColorOverlay(0x80808080, 0, 1.0f));
    ExpectFrame([](int, int) { return RGBA{128, 128, 128, 128}; }, 1, "opaque overlay");
}

TEST_F(PostEffect, MissingInputsAndProgramsDrawNothing)
{
    GFXTexture* t = textures->Make(4, 4, Pattern);
    ASSERT_TRUE(d->BeginPostEffect());
    const Matrix44 identity = Matrix44::Identity();
    // The calls are wrapped in lambdas so that each one runs between two readings of the draw
    // count. Passes that need two inputs get a valid first texture, which leaves the second as the
    // only thing missing.
    const std::vector<std::pair<const char*, std::function<bool()>>> passes = {
        {"copy", [&] { return d->DrawTexturePass(nullptr); }},
        {"blend", [&] { return d->DrawTextureBlendPass(nullptr, 1, 0.5f); }},
        {"in rect", [&] { return d->DrawTextureInRect(nullptr, true, -1, -1, 1, 1); }},
        {"shadow tint", [&] { return d->DrawShadowTintPass(nullptr); }},
        {"alpha mask", [&] { return d->DrawAlphaMaskPass(nullptr); }},
        {"blur v", [&] { return d->DrawBlurPassVertical(nullptr, 0, 1, 1); }},
        {"blur h", [&] { return d->DrawBlurPassHorizontal(nullptr, 0, 1, 1); }},
        {"bright without previous", [&] { return d->DrawBloomBrightPass(t, nullptr, 1, 0, 1); }},
        {"combine without second", [&] { return d->DrawBloomCombinePass(t, 6, 1, nullptr, 1); }},
        {"gamma", [&] { return d->DrawGammaPass(nullptr, 1); }},
        {"monochrome", [&] { return d->DrawMonochromePass(nullptr, 1, 1, 1, 1); }},
        {"monochrome blend", [&] { return d->DrawMonochromeBlendPass(nullptr, 1, 1, 1, 1, 1); }},
        {"contrast", [&] { return d->DrawContrastPass(nullptr, 0, 1); }},
        {"waves", [&] { return d->DrawDistortionWavesPass(nullptr, 0, 1, 1, 1, 1); }},
        {"map without map", [&] { return d->DrawDistortionMapPass(t, 0, 1, 1, nullptr, 0, 0, 1, 1, 1, 1); }},
        {"mesh without mesh", [&] { return d->DrawDistortionMeshPass(t, nullptr); }},
        // This device has no velocity program: the pass never draws.
        {"velocity blur", [&] { return d->DrawVelocityBlurPass(t, 0, 1, t, identity, identity); }},
    };
    for (const auto& pass : passes)
    {
        // A pass must both return false and leave the draw count alone; one that drew and then
        // reported failure would be caught here.
        const uint32_t before = Draws();
        EXPECT_FALSE(pass.second()) << pass.first;
        EXPECT_EQ(Draws(), before) << pass.first;
    }
}

TEST_F(PostEffect, ColorGradingNeverDrawsHere)
{
    GFXTexture* input = textures->Make(4, 4, Pattern);
    GFXTexture* flat  = textures->Make(4, 4, Pattern); // depth 1: not a lookup volume
    ASSERT_TRUE(d->BeginPostEffect());
    const uint32_t before = Draws();
    // The flat texture is tried in the first lookup slot, then in the second, then in neither, and
    // last in both with the input missing.
    EXPECT_FALSE(d->DrawColorGradingPass(input, 1.0f, flat, nullptr, 0.5f, 0));
    EXPECT_FALSE(d->DrawColorGradingPass(input, 1.0f, nullptr, flat, 0.5f, 0));
    EXPECT_FALSE(d->DrawColorGradingPass(input, 1.0f, nullptr, nullptr, 0.5f, 0));
    EXPECT_FALSE(d->DrawColorGradingPass(nullptr, 1.0f, flat, flat, 0.5f, 0));
    EXPECT_EQ(Draws(), before);
    // Refused before a program was chosen: neither lookup program was even tried.
    EXPECT_EQ(d->GetFragmentProgramCache(true).Get(77), nullptr);
    EXPECT_EQ(d->GetFragmentProgramCache(true).Get(78), nullptr);
}

// A subset over the left half of the unit square showing the whole texture.
GFXVertexBuffer* HalfQuad()
{
    GFXVertexBuffer* b = nullptr;
    if (!GFXVertexBuffer::Create(20, 0, 4, b)) return nullptr; // position and texture coordinates
    // Each row is x, y, u, v. While x only reaches 0.5, u runs to 1, so the whole texture lands on
    // the left half.
    const float v[4][4] = {{0, 0, 0, 0}, {0.5f, 0, 1, 0}, {0.5f, 1, 1, 1}, {0, 1, 0, 1}};
    b->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0);
    uint8_t* p = static_cast<uint8_t*>(b->GetLockPointer());
    for (int i = 0; i < 4; ++i)
    {
        const float pos[3] = {v[i][0], v[i][1], 0};
        // Offsets and stride are asked of the buffer, so this does not depend on how it arranges
        // its components. The position takes three floats (12 bytes) and the texture coordinate
        // two (8 bytes).
        std::memcpy(p + i * b->GetStride() + b->GetComponentOffset(GFXVertexBuffer::kComponentPosition), pos, 12);
        std::memcpy(p + i * b->GetStride() + b->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord0), &v[i][2], 8);
    }
    b->Unlock();
    return b;
}

TEST_F(PostEffect, DistortionMeshDrawsThroughTheMeshBuffers)
{
    GFXTexture* image = textures->Make(kSize, kSize, Pattern);
    GFXMesh* mesh = nullptr;
    ASSERT_TRUE(GFXMesh::Create(mesh));
    ASSERT_TRUE(d->BeginPostEffect());
    GFXVertexBuffer* quad = d->GetVertexBuffer();
    // Compared again after the mesh has been drawn, to show that swapping the quad out and back
    // neither leaks nor loses a reference.
    const uint32_t quadRefs = quad->GetRefCount();

    // No subset, then a subset whose vertex buffer is missing or empty: nothing is bound.
    EXPECT_FALSE(d->DrawDistortionMeshPass(image, mesh));
    GFXMeshSubset* subset = mesh->AddSubset();
    EXPECT_FALSE(d->DrawDistortionMeshPass(image, mesh));
    GFXVertexBuffer* empty = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::CreateEmpty(empty));
    subset->SetVertexBuffer(empty);
    // The test gives up its own reference once the subset has the buffer; the draw below still
    // reaches it through the subset.
    empty->Release();
    const uint32_t before = Draws();
    EXPECT_FALSE(d->DrawDistortionMeshPass(image, mesh));
    EXPECT_EQ(Draws(), before);
    EXPECT_EQ(d->GetVertexBuffer(), quad);
    EXPECT_EQ(d->GetIndexBuffer(), nullptr);

    GFXVertexBuffer* vertices = HalfQuad();
    ASSERT_NE(vertices, nullptr);
    GFXIndexBuffer* indices = nullptr;
    ASSERT_TRUE(GFXIndexBuffer::Create(2, 0, 0, 6, indices));
    // Two triangles sharing the diagonal from corner 0 to corner 2 of HalfQuad, which is why the
    // triangle count must rise by 2.
    const uint16_t order[6] = {0, 1, 2, 0, 2, 3};
    ASSERT_TRUE(indices->Lock(GFXIndexBuffer::kLockModeWrite, 0, 0, 0));
    std::memcpy(indices->GetLockedData(), order, sizeof(order));
    indices->Unlock();
    subset->SetVertexBuffer(vertices);
    subset->SetIndexBuffer(indices);
    vertices->Release();
    indices->Release();

    Fill(0x000000FF);
    // A copy, not a reference, so that it keeps the counts from before the draw.
    const GFXFrameStatistics stats = d->GetFrameStatistics();
    ASSERT_TRUE(d->DrawDistortionMeshPass(image, mesh));
    EXPECT_EQ(d->GetFrameStatistics().drawCalls, stats.drawCalls + 1);
    EXPECT_EQ(d->GetFrameStatistics().triangles, stats.triangles + 2) << "drawn as the mesh's indexed triangles";
    EXPECT_EQ(d->GetVertexBuffer(), quad) << "the quad is bound again";
    EXPECT_EQ(quad->GetRefCount(), quadRefs);
    EXPECT_EQ(d->GetIndexBuffer(), nullptr);
    // Two texels fall on each pixel, and the pixel centre lies exactly on their border: for x = 3,
    // u is 3.5 / 8 = 0.4375, or 7.0 in texels. Nearest sampling takes the texel starting there,
    // number 7, hence 2 * x + 1.
    ExpectFrame([](int x, int y) { return x < kSize / 2 ? Pattern(2 * x + 1, y) : RGBA{0, 0, 0, 255}; }, 0,
                "the texture squeezed into the left half");
    mesh->Release();
}

TEST_F(PostEffect, BlurAndBloomPixels)
{
    GFXTexture* image = textures->Make(kSize, kSize, Pattern);
    GFXTexture* other = textures->Make(kSize, kSize, [](int x, int y) { return RGBA{40, 60 + x, 20 + y, 255}; });
    ASSERT_TRUE(d->BeginPostEffect());

    // Mode 7 is no blend mode: blending stays off and the written alpha shows.
    ASSERT_TRUE(d->DrawBlurPassVertical(image, 7, 0.5f, 0.0f));
    // With a spread of 0 the samples fall on the same texel and the colour is unchanged. Alpha is
    // the opacity: 0.5 * 255 rounds to 128, and 0.25 in the next pass to 64.
    ExpectFrame([](int x, int y) { RGBA p = Pattern(x, y); p.a = 128; return p; }, 1, "vertical blur, spread 0");
    ASSERT_TRUE(d->DrawBlurPassHorizontal(image, 7, 0.25f, 0.0f));
    ExpectFrame([](int x, int y) { RGBA p = Pattern(x, y); p.a = 64; return p; }, 1, "horizontal blur, spread 0");
    // A flat image stays flat under a real spread; a ramp along the blur axis keeps its mean.
    GFXTexture* flat = textures->Make(kSize, kSize, [](int, int) { return RGBA{100, 150, 200, 255}; });
    ASSERT_TRUE(d->DrawBlurPassHorizontal(flat, 0, 1.0f, 1.0f));
    ExpectFrame([](int, int) { return RGBA{100, 150, 200, 255}; }, 1, "flat image blurred");

    // The third argument is the persistence and the last the colouring. Persistence 1 shows the
    // image alone and 0 the previous picture alone; colouring 0 reduces the result to its
    // luminance. Alpha comes out as 255 although the image has 200.
    ASSERT_TRUE(d->DrawBloomBrightPass(image, other, 1.0f, 0.0f, 1.0f));
    ExpectFrame([](int x, int y) { RGBA p = Pattern(x, y); p.a = 255; return p; }, 1, "bright pass, colour through");
    ASSERT_TRUE(d->DrawBloomBrightPass(image, other, 0.0f, 0.0f, 1.0f));
    ExpectFrame([](int x, int y) { return RGBA{40, 60 + x, 20 + y, 255}; }, 1, "bright pass, persistence 0");
    ASSERT_TRUE(d->DrawBloomBrightPass(image, other, 1.0f, 0.0f, 0.0f));
    ExpectFrame([](int x, int y) { const int l = Luma(Pattern(x, y)); return RGBA{l, l, l, 255}; }, 2,
                "bright pass, colouring 0");
    EXPECT_EQ(Context()->GetTextureStage(1).texture, 0u) << "stage 1 is unbound after the bright pass";

    GFXTexture* low = textures->Make(kSize, kSize, [](int x, int y) { return RGBA{x * 4, y * 4, 10, 255}; });
    // The second texture is added at full strength, and sums above 255 saturate: column 13 gives
    // 216 + 52 = 268, so 255. Alpha is the opacity, 0.75 * 255 = 191.
    ASSERT_TRUE(d->DrawBloomCombinePass(image, 7, 0.75f, low, 1.0f));
    ExpectFrame([](int x, int y) { const RGBA p = Pattern(x, y); return RGBA{p.r + 4 * x, p.g + 4 * y, p.b + 10, 191}; }, 1,
                "combine, intensity 1");
    EXPECT_EQ(Context()->GetTextureStage(1).texture, 0u);
    EXPECT_EQ(Context()->GetTextureStage(0).magFilter, uint32_t(C::kMagFilterLinear));
}

TEST_F(PostEffect, GammaMonochromeAndContrastPixels)
{
    GFXTexture* image = textures->Make(kSize, kSize, Pattern);
    ASSERT_TRUE(d->BeginPostEffect());

    ASSERT_TRUE(d->DrawGammaPass(image, 1.0f));
    ExpectFrame(Pattern, 1, "gamma 1");
    ASSERT_TRUE(d->DrawGammaPass(image, 2.0f));
    ExpectFrame(
        [](int x, int y) {
            RGBA p = Pattern(x, y);
            // Gamma 2 raises a channel to the power 1/2, so 128 becomes 181. Alpha is left out of
            // the curve.
            auto g = [](int c) { return int(std::sqrt(c / 255.0) * 255.0 + 0.5); };
            return RGBA{g(p.r), g(p.g), g(p.b), p.a};
        },
        2, "gamma 2");
    EXPECT_EQ(Context()->GetTextureStage(0).magFilter, uint32_t(C::kMagFilterLinear));
    // The reciprocal of a gamma this close to zero would be huge or infinite (1 / 5e-7 is
    // 2,000,000). The pass must send 0 instead, on either side of zero.
    for (float tiny : {0.0f, 5e-7f, -5e-7f})
    {
        ASSERT_TRUE(d->DrawGammaPass(image, tiny));
        const std::vector<float> f = Uniform("uFPCustom0");
        EXPECT_TRUE(f[0] == 0.0f && f[1] == 0.0f && f[2] == 0.0f) << "gamma " << tiny;
    }

    // At amount 0 the red tint must have no effect; only alpha changes, to 255.
    ASSERT_TRUE(d->DrawMonochromePass(image, 0.0f, 1, 0, 0));
    ExpectFrame([](int x, int y) { RGBA p = Pattern(x, y); p.a = 255; return p; }, 1, "monochrome 0");
    ASSERT_TRUE(d->DrawMonochromePass(image, 1.0f, 1, 1, 1));
    ExpectFrame([](int x, int y) { const int l = Luma(Pattern(x, y)); return RGBA{l, l, l, 255}; }, 2, "monochrome 1");

    // Half of the tinted luminance of a second image over the first one.
    GFXTexture* second = textures->Make(kSize, kSize, [](int x, int y) { return RGBA{200 - 8 * x, 100, 10 * y, 255}; });
    // Puts the first image in the window for the next pass to blend over; mode 1 at opacity 0.5
    // weights both halves equally.
    ASSERT_TRUE(d->DrawTexturePass(image));
    ASSERT_TRUE(d->DrawMonochromeBlendPass(second, 1, 0.5f, 1.0f, 0.5f, 0.25f));
    ExpectFrame(
        [](int x, int y) {
            const RGBA p = Pattern(x, y);
            // Kept in float until the final rounding, so the reference does not add an error of
            // its own before the tint and the blend.
            const float l = 0.299f * (200 - 8 * x) + 0.587f * 100 + 0.114f * (10 * y);
            // The pass writes alpha 0.5, and blending multiplies that by the source alpha again,
            // hence 0.25. With 200 underneath, alpha becomes 63.75 + 100, about 164.
            return RGBA{int(0.5f * l + 0.5f * p.r + 0.5f), int(0.5f * l * 0.5f + 0.5f * p.g + 0.5f),
                        int(0.5f * l * 0.25f + 0.5f * p.b + 0.5f), int(0.25f * 255.0f + 0.5f * p.a + 0.5f)};
        },
        2, "blended monochrome");

    ASSERT_TRUE(d->DrawContrastPass(image, 0, 0.0f));
    ExpectFrame([](int x, int y) { RGBA p = Pattern(x, y); p.a = 255; return p; }, 1, "contrast 0");
    ASSERT_TRUE(d->DrawContrastPass(image, 0, 1.0f));
    // Contrast k moves a channel to c + k * (c - 128). At 1, 8 becomes -112 and clamps to 0, 200
    // becomes 272 and clamps to 255, and 128 stays put. At -1 everything falls on 128.
    ExpectFrame([](int x, int y) { const RGBA p = Pattern(x, y); return RGBA{2 * p.r - 128, 2 * p.g - 128, 2 * p.b - 128, 255}; },
                2, "contrast 1");
    ASSERT_TRUE(d->DrawContrastPass(image, 0, -1.0f));
    ExpectFrame([](int, int) { return RGBA{128, 128, 128, 255}; }, 1, "contrast -1");
}

TEST_F(PostEffect, DistortionWavesAndMapPixels)
{
    GFXTexture* image = textures->Make(kSize, kSize, Pattern);
    // Fixes the device's clock at 3, which the expected phases below are built from.
    d->UpdateDeviceTime(3.0f);
    ASSERT_TRUE(d->BeginPostEffect());

    ASSERT_TRUE(d->DrawDistortionWavesPass(image, 0, 1.0f, 0.0f, 2.0f, 4.0f));
    ExpectFrame(Pattern, 0, "waves of strength 0");

    struct Case { float strength, speed, frequency, f, phase, a; };
    const float twoPi = 6.28318530717959f;
    // The inputs lie inside and outside the limits: strength is held to 0..1, frequency to
    // 0.1..1000 and speed to at most 10. The phase is speed * 2 pi * time, so speed 20 is expected
    // as 10 * 2 pi * 3.
    const Case cases[] = {
        {2.0f, 0.0f, 0.05f, 0.1f, 0.0f, 1.0f},
        {0.5f, 1.0f, 5000.0f, 1000.0f, twoPi * 3.0f, 0.5f},
        {-1.0f, 20.0f, 3.0f, 3.0f, 10.0f * twoPi * 3.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(d->DrawDistortionWavesPass(image, 0, 1.0f, c.strength, c.speed, c.frequency));
        const std::vector<float> f = Uniform("uFPCustom0");
        EXPECT_FLOAT_EQ(f[0], c.f) << "frequency " << c.frequency;
        EXPECT_FLOAT_EQ(f[1], c.f);
        EXPECT_NEAR(f[2], c.phase, 1e-4f) << "speed " << c.speed;
        EXPECT_FLOAT_EQ(f[3], c.a) << "strength " << c.strength;
    }

    // Full strength over an image that changes along x only: the offsets fade to 0 toward the
    // left and right borders, where a pixel samples within two texels of its own column.
    GFXTexture* columns = textures->Make(kSize, kSize, [](int x, int) { return RGBA{16 * x, 0, 0, 255}; });
    ASSERT_TRUE(d->DrawDistortionWavesPass(columns, 0, 1.0f, 1.0f, 0.0f, 2.0f));
    // The stage repeats, so a sample just past an edge reads the other side: distances are
    // counted around.
    auto apart = [](int a, int b) { const int d = std::abs(a - b); return std::min(d, kSize - d); };
    const std::vector<uint8_t> p = Frame();
    for (int y = 0; y < kSize; ++y)
    {
        // Red was stored as 16 times the column, so dividing by 16 tells which column was sampled.
        // Column 15 counts as 1 away from column 0, not 15.
        EXPECT_LE(apart(p[(size_t(y) * kSize) * 4] / 16, 0), 2) << "left border, row " << y;
        EXPECT_LE(apart(p[(size_t(y) * kSize + kSize - 1) * 4] / 16, kSize - 1), 2) << "right border, row " << y;
    }

    GFXTexture* neutral = textures->Make(4, 4, [](int, int) { return RGBA{127, 127, 0, 255}; });
    // A map value of 127 stands for no offset, so even at strength 0.5 the image must come through
    // exactly.
    ASSERT_TRUE(d->DrawDistortionMapPass(image, 0, 1.0f, 0.5f, neutral, 0, 0, 1, 1, 0, 1));
    ExpectFrame(Pattern, 0, "map of 127");
    const GFXTextureStage& stage1 = Context()->GetTextureStage(1);
    EXPECT_EQ(stage1.texture, 0u);
    EXPECT_EQ(stage1.wrapS, uint32_t(C::kWrapClampToEdge));
    EXPECT_EQ(stage1.wrapT, uint32_t(C::kWrapClampToEdge));
    // A map of 255 in red shifts the picture left by the strength (in texture widths).
    GFXTexture* right = textures->Make(4, 4, [](int, int) { return RGBA{255, 127, 0, 255}; });
    ASSERT_TRUE(d->DrawDistortionMapPass(image, 0, 1.0f, 0.25f, right, 0, 0, 1, 1, 1, 1));
    // A strength of 0.25 is 4 of the 16 columns. Sampling wraps around, so pixel 13 shows column
    // (13 + 4) % 16 = 1.
    ExpectFrame([](int x, int y) { return Pattern((x + kSize / 4) % kSize, y); }, 0, "map of 255 in red");
}

TEST_F(PostEffect, TextureInRectScissorsTheViewport)
{
    // SetUp has already opened the small window, so it is closed in full before the larger one is
    // opened. The fixture's own TearDown later closes the second device.
    TearDown();
    Open(800, 480);
    GFXTexture* image = textures->Make(4, 4, [](int, int) { return RGBA{100, 50, 25, 255}; });
    ASSERT_TRUE(d->BeginPostEffect());
    Fill(0x10101000);
    // The corners are given in -1..1 across the viewport. The left edge of -2 is cut to -1, so the
    // scissor starts at 0 and ends at (0 + 1) / 2 * 800 = 400.
    ASSERT_TRUE(d->DrawTextureInRect(image, false, -2.0f, -1.0f, 0.0f, 1.0f));
    EXPECT_EQ(Context()->GetStateValue(C::kStateScissorX), 0u);
    EXPECT_EQ(Context()->GetStateValue(C::kStateScissorY), 0u);
    EXPECT_EQ(Context()->GetStateValue(C::kStateScissorWidth), 400u);
    EXPECT_EQ(Context()->GetStateValue(C::kStateScissorHeight), 480u);
    // Mode 5: the texture plus the target weighted by the texture's alpha, inside the left half.
    ExpectFrame([](int x, int) { return x < 400 ? RGBA{116, 66, 41, 255} : RGBA{16, 16, 16, 0}; }, 1, "composite");
    // The flag selects additive blending instead of mode 5. The corner (0, 0) is the middle of the
    // window, which gives 400 and 240.
    ASSERT_TRUE(d->DrawTextureInRect(image, true, 0.0f, 0.0f, 1.0f, 1.0f));
    EXPECT_EQ(Context()->GetStateValue(C::kStateBlendDestination), uint32_t(C::kBlendOne));
    EXPECT_EQ(Context()->GetStateValue(C::kStateScissorX), 400u);
    EXPECT_EQ(Context()->GetStateValue(C::kStateScissorY), 240u);
}

TEST_F(PostEffect, RepeatedPassSendsNoUnchangedState)
{
    GFXTexture* image = textures->Make(kSize, kSize, Pattern);
    GLES2Recorder recorder(true);
    ASSERT_TRUE(d->BeginPostEffect());
    ASSERT_TRUE(d->DrawContrastPass(image, 1, 0.5f));
    // Drops the calls of the first pass, which had to set the state up; only the second, identical
    // pass is counted.
    recorder.Clear();
    ASSERT_TRUE(d->DrawContrastPass(image, 1, 0.5f));
    // The draw itself must still be sent. It also shows that the recorder sees calls at all,
    // without which the zero counts below would mean little.
    EXPECT_EQ(recorder.Count("DrawArrays"), 1);
    for (const char* call : {"BlendFunc", "Enable", "Disable", "Viewport", "Scissor", "ColorMask", "DepthMask"})
        EXPECT_EQ(recorder.Count(call), 0) << call << " sent again for an identical pass";
}
}
