/*
 * Runs a render target's post effects on a live GLES2 context and checks the results: pixels read
 * back from the window or a texture, draw counts, flags and uniforms. A test usually opens the
 * effect slots with ReleaseEffectBuffers(true), sets parameters by index and calls Frame, which
 * picks the slots, paints the scene and runs the mid-frame and final post effects. Slots,
 * parameters, device caps and the offscreen switch stay set on the target and device until
 * changed, so one frame's settings carry into the next. Expected colours are worked out on the CPU
 * and compared with a small tolerance.
 */
#include <gtest/gtest.h>
#include <GLES2/gl2.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "Platform/PlatformTest.h"
#include "support/GFXTestObjects.h"
#include "support/GLES2Recorder.h"
#include "support/KernelDeviceFixture.h"
#include "support/LogCapture.h"

namespace
{
typedef GFXRenderTarget T;

// Plain ints rather than bytes, so that differences can go below zero and TexturePixel can hand
// back -1 for a read that gave no pixel.
struct RGBA
{
    int r, g, b, a;
};

// The main render target of a player-mode kernel on a small Mesa window, inside a scene.
class RenderTarget : public KernelWindowFixture
{
protected:
    // The base class has to go first, since the device and target used below come from it. The
    // scene opened here stays open for the whole test and is closed in TearDown before the base
    // shuts down.
    void SetUp() override
    {
        KernelWindowFixture::SetUp();
        d->SetClearColor(0x000000FF);
        d->BeginScene(true, true, false);
        d->UpdateViewport(1.0f);
    }
    void TearDown() override
    {
        d->EndScene();
        KernelWindowFixture::TearDown();
    }

    // Asks slot by slot and gathers the answers in a set, so a test can compare the whole support
    // state at once and a failure prints the slots that differ.
    std::set<uint32_t> Supported() const
    {
        std::set<uint32_t> out;
        for (uint32_t s = 0; s < T::kEffectCount; ++s)
            if (t->IsEffectSupported(s)) out.insert(s);
        return out;
    }
    // Clears whatever is bound, whatever mask and scissor the device left applied.
    void Fill(uint32_t rgba)
    {
        // glClear obeys the colour mask and the scissor box. Both are saved, opened for the clear
        // and then put back, so that the passes that follow find them as the device left them.
        GLboolean mask[4];
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDisable(GL_SCISSOR_TEST);
        // Colours are packed as 0xRRGGBBAA: 0x4080C0FF gives 64/255, 128/255, 192/255 and an alpha
        // of 1. The top byte needs no mask, because shifting an unsigned value right by 24 leaves
        // just those eight bits.
        glClearColor((rgba >> 24) / 255.0f, ((rgba >> 16) & 0xFF) / 255.0f, ((rgba >> 8) & 0xFF) / 255.0f,
                     (rgba & 0xFF) / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glColorMask(mask[0], mask[1], mask[2], mask[3]);
        if (scissor) glEnable(GL_SCISSOR_TEST);
    }
    // Reads the middle of the window unless told otherwise. The distortion mesh test passes its
    // own positions, because there the two halves of the window differ.
    RGBA Pixel(int x = kSize / 2, int y = kSize / 2)
    {
        glFinish();
        const std::vector<uint8_t> p = ReadPixelRGBA(x, y);
        return {p[0], p[1], p[2], p[3]};
    }
    static RGBA TexturePixel(const GFXTexture* texture)
    {
        const std::vector<uint8_t> p = ReadTextureRGBA(texture);
        // Less than one pixel of data means the read gave nothing. -1 is no byte value, so a
        // comparison with tolerance 0 fails and prints it, and the index below cannot run past the
        // end.
        if (p.size() < 4) return {-1, -1, -1, -1};
        // Middle row times width plus middle column, times four bytes a pixel. For a 16x16 texture
        // that is (8 * 16 + 8) * 4 = 544.
        const size_t i = (size_t(texture->GetHeight() / 2) * texture->GetWidth() + texture->GetWidth() / 2) * 4;
        return {p[i], p[i + 1], p[i + 2], p[i + 3]};
    }
    // Alpha is left out of the comparison; the 255 in the expected values just fills the struct.
    // One expectation covers the three channels, so a failure prints both colours together.
    static void ExpectRGB(const RGBA& got, const RGBA& want, int tolerance, const std::string& what)
    {
        EXPECT_TRUE(std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
                    std::abs(got.b - want.b) <= tolerance)
            << what << ": got (" << got.r << ", " << got.g << ", " << got.b << "), expected (" << want.r << ", "
            << want.g << ", " << want.b << ")";
    }
    // A running count, so tests take a value before and compare the difference. Fill goes straight
    // to GL and does not add to it.
    uint32_t Draws() const { return d->GetFrameStatistics().drawCalls; }
    void     Param(uint32_t index, float value) { t->SetEffectParameterF(index, value); }
    // One frame: the slots set, the scene cleared to a colour, the post effects.
    void Frame(const std::vector<uint32_t>& slots, uint32_t scene)
    {
        // Slots stay on between frames, so they are cleared first and the frame runs with the
        // listed ones alone. Parameters are not touched and keep their last values.
        for (uint32_t s = 0; s < T::kEffectCount; ++s) t->SetEffectEnabled(s, false);
        for (uint32_t s : slots) t->SetEffectEnabled(s, true);
        // The scene must be painted after BeginOffscreen, which decides where drawing goes, and
        // before the post effects that read it. A failed ASSERT here returns from Frame only; the
        // calling test goes on.
        ASSERT_TRUE(t->BeginOffscreen());
        Fill(scene);
        ASSERT_TRUE(t->ApplyMidFramePostEffects());
        ASSERT_TRUE(t->ApplyPostEffects());
    }
};

// Levels and saturation, the two slots that stay supported without effect buffers.
const std::set<uint32_t> kAlways = {1, 2};
// The slots supported once ReleaseEffectBuffers(true) has run on a surface that is large enough.
// Slots 5, 6 and 8 are missing even then, which SlotsThatDoNothing builds on.
const std::set<uint32_t> kRecreated = {0, 1, 2, 3, 4, 7, 9, 10, 11, 12, 13, 14, 15};

TEST_F(RenderTarget, SupportedSlotsAndRelease)
{
    EXPECT_EQ(Supported(), kAlways) << "a fresh target";
    ASSERT_TRUE(t->ReleaseEffectBuffers(true));
    EXPECT_EQ(Supported(), kRecreated);

    // Every release drops the buffers and the renderer's resources and invalidates history.
    ASSERT_NE(t->GetSceneColorTexture(false), nullptr);
    // The copy sets this flag and makes colour texture 0, which gives the release below something
    // to clear and something to drop.
    EXPECT_TRUE(t->GetFlags() & T::kFlagColorCopied);
    GFXTexture* map = CreateRenderTexture(4, 4);
    t->SetDistortionMap(map);
    t->SetColorGradingMaps(map, map);
    // One reference from creation, one held as the distortion map and two as the pair of grading
    // maps. The release has to give back three, leaving the test's own.
    EXPECT_EQ(map->GetRefCount(), 4u);
    ASSERT_TRUE(t->ReleaseEffectBuffers(false));
    EXPECT_EQ(Supported(), kAlways);
    EXPECT_EQ(t->GetColorTexture(0), nullptr);
    EXPECT_EQ(map->GetRefCount(), 1u);
    // The mask 0x4F keeps the low four bits and bit 6. Under it the three history flags must be
    // set and the rest clear; bits outside the mask are not checked.
    EXPECT_EQ(t->GetFlags() & 0x4F, uint32_t(T::kFlagMotionHistoryInvalid | T::kFlagBloomHistoryInvalid |
                                             T::kFlagVelocityHistoryInvalid));
    map->Release();

    // Without framebuffer support only the flags and the slots change.
    ASSERT_TRUE(t->ReleaseEffectBuffers(true));
    ASSERT_NE(t->GetSceneColorTexture(false), nullptr);
    GFXTexture* kept = t->GetColorTexture(0);
    // The flags array is indexed by capability id minus one. The capability goes away after
    // texture 0 was made, so the texture is there to show that the refused release leaves it
    // alone.
    d->GetCapsForUpdate().flags[GFXDevice::kCapFramebufferObjects - 1] = 0;
    EXPECT_FALSE(t->IsOffscreenRenderingSupported());
    EXPECT_FALSE(t->ReleaseEffectBuffers(true));
    EXPECT_EQ(t->GetColorTexture(0), kept);
    EXPECT_EQ(Supported(), kAlways);
    EXPECT_FALSE(t->GetFlags() & T::kFlagColorCopied);
    // Needed again for the size checks below, where growing the surface is expected to open the
    // slots.
    d->GetCapsForUpdate().flags[GFXDevice::kCapFramebufferObjects - 1] = 1;

    // A surface of 15 pixels or less on a side supports only levels and saturation.
    EXPECT_TRUE(t->SetSurfaceSize(15, 40));
    EXPECT_EQ(Supported(), kAlways);
    EXPECT_FALSE(t->ReleaseEffectBuffers(true));
    // The change of size does this by itself: no ReleaseEffectBuffers(true) comes between the two
    // sizes.
    EXPECT_TRUE(t->SetSurfaceSize(kSize, kSize));
    EXPECT_EQ(Supported(), kRecreated);
}

TEST_F(RenderTarget, SurfaceAndWindowSizes)
{
    ASSERT_TRUE(t->ReleaseEffectBuffers(true));
    ASSERT_NE(t->GetSceneColorTexture(false), nullptr);
    GFXTexture* kept = t->GetColorTexture(0);
    // False means that nothing changed, and the unchanged texture pointer confirms that the
    // buffers were not rebuilt. A real change returns true and drops them.
    EXPECT_FALSE(t->SetSurfaceSize(kSize, kSize)) << "the same size";
    EXPECT_EQ(t->GetColorTexture(0), kept);
    EXPECT_TRUE(t->SetSurfaceSize(kSize, kSize / 2));
    EXPECT_EQ(t->GetColorTexture(0), nullptr);
    EXPECT_EQ(t->GetSurfaceHeight(), kSize / 2);
    EXPECT_EQ(t->GetContext()->GetHeight(), kSize) << "the window surface itself keeps its size";

    ASSERT_NE(t->m_window, nullptr);
    EXPECT_TRUE(t->SetWindowSize(5, 7));
    EXPECT_EQ(t->m_windowX, 5);
    EXPECT_EQ(t->m_windowY, 7);
    PlatformWindow* window = t->m_window;
    // The window is taken away for one call and put back before the fixture tears down. The 5
    // checked below is left from the earlier call; the 9 was not stored.
    t->m_window = nullptr;
    EXPECT_TRUE(t->SetWindowSize(9, 9)) << "always true";
    EXPECT_EQ(t->m_windowX, 5) << "not stored without a window";
    t->m_window = window;
}

TEST_F(RenderTarget, OffscreenBuffers)
{
    // A request above the largest texture size is held to it.
    d->GetCapsForUpdate().maxTextureSize = 16;
    // Turning offscreen rendering on is what makes the targets, so the size cap, the requested
    // size and the clear colour all have to be set before it.
    t->SetRequestedOffscreenSize(4096, 4096);
    d->SetClearColor(0x336699FF);
    EXPECT_TRUE(t->SetOffscreenRenderingEnabled(true));
    EXPECT_TRUE(t->IsOffscreenActive());
    EXPECT_EQ(t->GetOffscreenWidth(), 16);
    EXPECT_EQ(t->GetOffscreenHeight(), 16);
    ASSERT_NE(t->GetColorTexture(0), nullptr);
    EXPECT_EQ(t->GetColorTexture(0)->GetWidth(), 16);
    ASSERT_NE(t->GetOffscreenTarget(1), 0u);
    // A new offscreen target starts cleared to the device's clear colour.
    ExpectRGB(TexturePixel(t->GetColorTexture(1)), {0x33, 0x66, 0x99, 255}, 0, "new offscreen target");
    // The result tells whether offscreen rendering is now on, not whether the call succeeded, so
    // switching it off gives false.
    EXPECT_FALSE(t->SetOffscreenRenderingEnabled(false));

    // Where the targets cannot be made (the surface is above the largest size), the target
    // keeps drawing to the window.
    t->SetRequestedOffscreenSize(0, 0);
    // A request of 0 by 0 means the surface's own size. Unlike an explicit request, that size is
    // not held to the cap of 16, so making the targets fails.
    EXPECT_FALSE(t->SetOffscreenRenderingEnabled(true));
    EXPECT_FALSE(t->IsOffscreenActive());
    d->GetCapsForUpdate().maxTextureSize = 4096;
}

TEST_F(RenderTarget, BlurTextures)
{
    LogCapture log;
    ASSERT_TRUE(t->SetSurfaceSize(1280, 720));
    // The textures are made on first request, not when the size is set. Their sizes are a half, a
    // quarter and a sixteenth of the surface: 1280 / 2 = 640, 1280 / 4 = 320, 1280 / 16 = 80, and
    // 720 / 16 = 45.
    GFXTexture* low = t->GetLowResolutionTexture();
    ASSERT_NE(low, nullptr);
    EXPECT_EQ(low, t->GetBlurTexture(3));
    EXPECT_EQ(low->GetWidth(), 320);
    EXPECT_EQ(low->GetHeight(), 180);
    EXPECT_NE(t->GetLowResolutionTarget(), 0u);
    EXPECT_EQ(t->GetBlurTexture(5)->GetWidth(), 80);
    EXPECT_TRUE(log.Contains("Created blur textures : 640x360, 320x180, 80x45"));

    // No render-to-texture object can be made: all nine textures go.
    ASSERT_TRUE(t->SetSurfaceSize(64, 64));
    // The new size has dropped the earlier textures, so the next request must build them again,
    // this time with the recorder reporting the framebuffer as unsupported.
    GLES2Recorder recorder(true);
    recorder.SetFramebufferStatus(GL_FRAMEBUFFER_UNSUPPORTED);
    EXPECT_EQ(t->GetLowResolutionTexture(), nullptr);
    for (uint32_t i = 0; i < T::kBlurTextureCount; ++i) EXPECT_EQ(t->GetBlurTexture(i), nullptr) << i;
}

TEST_F(RenderTarget, SceneColourAndDepth)
{
    ASSERT_TRUE(t->ReleaseEffectBuffers(true));
    const float view[4] = {0.25f, 0.0f, 0.5f, 1.0f}, whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    // The viewport holds x, y, width and height as fractions of the surface. The copy must report
    // the first two as its offset and the last two as its scale: (0.25, 0) and (0.5, 1).
    std::memcpy(t->m_viewport, view, sizeof(view));
    Fill(0xFF0000FF);
    GFXTexture* copy = t->GetSceneColorTexture(false);
    // Offset and scale are taken at the moment of the copy, so the full viewport can come back
    // before they are checked.
    std::memcpy(t->m_viewport, whole, sizeof(whole));
    ASSERT_NE(copy, nullptr);
    EXPECT_FLOAT_EQ(t->m_sceneColorOffset[0], 0.25f);
    EXPECT_FLOAT_EQ(t->m_sceneColorOffset[1], 0.0f);
    EXPECT_FLOAT_EQ(t->m_sceneColorScale[0], 0.5f);
    EXPECT_FLOAT_EQ(t->m_sceneColorScale[1], 1.0f);
    // The window turns green while the copy is still red. An unforced request must return the old
    // red copy, and a forced one must refresh the same texture instead of making another.
    Fill(0x00FF00FF);
    EXPECT_EQ(t->GetSceneColorTexture(false), copy);
    ExpectRGB(TexturePixel(copy), {255, 0, 0, 255}, 0, "one copy per frame");
    EXPECT_EQ(t->GetSceneColorTexture(true), copy);
    ExpectRGB(TexturePixel(copy), {0, 255, 0, 255}, 0, "a forced copy");
    EXPECT_EQ(t->GetSceneDepthTexture(false), nullptr) << "no depth copies on this device";

    // Offscreen the copy goes into the other ping-pong index's texture.
    ASSERT_TRUE(t->SetOffscreenRenderingEnabled(true));
    ASSERT_TRUE(t->BeginOffscreen());
    Fill(0x0000FFFF);
    GFXTexture* other = t->GetSceneColorTexture(false);
    EXPECT_EQ(other, t->GetColorTexture(1));
    d->EndOffscreenTarget();
    ExpectRGB(TexturePixel(other), {0, 0, 255, 255}, 0, "offscreen copy");
    t->SetOffscreenRenderingEnabled(false);

    // A 16-bit framebuffer gets 16-bit colour textures.
    GFXDeviceCaps& caps = d->GetCapsForUpdate();
    // The bit depths matter when a colour texture is made. The buffers are therefore released
    // after the change to 5-6-5, texture 0 is made anew, and the saved depths are written back at
    // the end.
    const uint8_t bits[3] = {caps.surfaceBits[0], caps.surfaceBits[1], caps.surfaceBits[2]};
    caps.surfaceBits[0] = 5, caps.surfaceBits[1] = 6, caps.surfaceBits[2] = 5;
    ASSERT_TRUE(t->ReleaseEffectBuffers(true));
    ASSERT_TRUE(t->EnsureColorTexture(0));
    EXPECT_EQ(t->GetColorTexture(0)->GetPixelFormat(), caps.preferredRGB16Format);
    std::memcpy(caps.surfaceBits, bits, 3);
}

TEST_F(RenderTarget, PresentOffscreenColor)
{
    ASSERT_TRUE(t->ReleaseEffectBuffers(true));
    EXPECT_FALSE(t->PresentOffscreenColor()) << "no colour texture 0";
    // This colour goes into texture 0 and the window is then painted black, so finding the colour
    // on the window again proves that the present call drew it.
    Fill(0x2060A0FF);
    ASSERT_NE(t->GetSceneColorTexture(true), nullptr);
    Fill(0x000000FF);
    const uint32_t before = Draws();
    EXPECT_TRUE(t->PresentOffscreenColor());
    EXPECT_EQ(Draws(), before + 1);
    ExpectRGB(Pixel(), {0x20, 0x60, 0xA0, 255}, 0, "presented");
}

TEST_F(RenderTarget, ChainWithoutEffects)
{
    ASSERT_TRUE(t->ReleaseEffectBuffers(true));
    // Values that differ from the identity, so that a chain that left its own matrices on the
    // device would be noticed after the frame.
    Matrix44 projection = Matrix44::Identity(), view = Matrix44::Identity();
    projection.m[0] = 3.0f;
    view.m[12] = 5.0f;
    d->SetProjectionMatrix(projection);
    d->SetViewMatrix(view, &view);
    uint32_t before = Draws();
    Frame({}, 0x102030FF);
    // With no slot on and drawing going to the window, the scene is already where it belongs and
    // the chain has nothing to draw.
    EXPECT_EQ(Draws(), before);
    EXPECT_EQ(d->GetProjectionMatrix().m[0], 3.0f);
    EXPECT_EQ(d->GetViewMatrix().m[12], 5.0f);
    EXPECT_EQ(d->GetSecondViewMatrix().m[12], 5.0f);

    // Offscreen with blit: one draw puts the frame on the window; without, the window stays.
    t->SetBlitToScreen(true);
    ASSERT_TRUE(t->SetOffscreenRenderingEnabled(true));
    // Painted outside Frame, so it lands on the window and not in the offscreen target. Black here
    // makes it plain whether the blit happened.
    Fill(0x000000FF);
    before = Draws();
    Frame({}, 0x405060FF);
    EXPECT_EQ(Draws(), before + 1);
    ExpectRGB(Pixel(), {0x40, 0x50, 0x60, 255}, 0, "blit");
    t->SetBlitToScreen(false);
    Fill(0x000000FF);
    before = Draws();
    Frame({}, 0x708090FF);
    EXPECT_EQ(Draws(), before);
    ExpectRGB(Pixel(), {0, 0, 0, 255}, 0, "no blit");
    EXPECT_EQ(t->GetPingPongIndex(), 1u) << "the final swap";
}

// Adds k times the distance from mid-grey, then clamps and rounds. In byte terms with k = 0.5 that
// is 1.5 * c - 63.75: 64 becomes 32, 128 stays 128 and 192 becomes 224. A k of 0 changes nothing.
int Contrast(int c, float k) { return std::min(255, std::max(0, int(((c / 255.0f - 0.5f) * k + c / 255.0f) * 255.0f + 0.5f))); }
// Raises the channel to the power 1 / g. With g = 2 this is a square root: 64 becomes 128, 128
// becomes 181 and 192 becomes 221. No clamp is needed, since a value from 0 to 1 stays in that
// range.
int Gamma(int c, float g) { return int(std::pow(c / 255.0f, 1.0f / g) * 255.0f + 0.5f); }

TEST_F(RenderTarget, SingleEffectFrames)
{
    ASSERT_TRUE(t->ReleaseEffectBuffers(true));
    Param(48, 0.5f); // contrast
    uint32_t before = Draws();
    Frame({T::kEffectContrast}, 0x4080C0FF);
    EXPECT_EQ(Draws(), before + 1) << "the scene was drawn into colour texture 0: one pass, no copy";
    ExpectRGB(Pixel(), {Contrast(0x40, 0.5f), Contrast(0x80, 0.5f), Contrast(0xC0, 0.5f), 255}, 2, "contrast");
    // The redirection into texture 0 must end with the frame, so that later drawing goes to the
    // window again.
    EXPECT_FALSE(t->GetFlags() & T::kFlagDrawingOffscreen);

    // Levels run after the one effect and multiply its image.
    Param(5, 1.0f);
    // Parameter 5 is the strength and 6 to 8 are the levels of red, green and blue. At full
    // strength the levels are the factors: after contrast, 32 is halved to 16, 128 stays, and 224
    // * 1.5 = 336 is cut to 255.
    Param(6, 0.5f), Param(7, 1.0f), Param(8, 1.5f);
    Frame({T::kEffectContrast, T::kEffectLevels}, 0x4080C0FF);
    ExpectRGB(Pixel(), {Contrast(0x40, 0.5f) / 2, Contrast(0x80, 0.5f), std::min(255, Contrast(0xC0, 0.5f) * 3 / 2), 255},
              3, "contrast then levels");

    // Colour grading never draws here: the scene shows unchanged.
    Param(67, 1.0f);
    Frame({T::kEffectColorGrading}, 0x306090FF);
    ExpectRGB(Pixel(), {0x30, 0x60, 0x90, 255}, 0, "grading alone");

    // Monochrome alone gives what the offscreen monochrome gives.
    Param(14, 0.5f), Param(15, 1.0f), Param(16, 1.0f), Param(17, 1.0f);
    Frame({T::kEffectMonochrome}, 0x306090FF);
    // The scene is 48, 96, 144, so the grey is 14.4 + 56.4 + 16.4 = 87.1. Parameter 14 at 0.5
    // mixes half of it with half of the scene, giving 68, 92 and 116.
    const float l = 0.299f * 0x30 + 0.587f * 0x60 + 0.114f * 0x90;
    const RGBA mono = {int(0.5f * 0x30 + 0.5f * l + 0.5f), int(0.5f * 0x60 + 0.5f * l + 0.5f), int(0.5f * 0x90 + 0.5f * l + 0.5f), 255};
    ExpectRGB(Pixel(), mono, 2, "monochrome on the window");
    // The parameters are still set, so the same expected colour now checks the offscreen route,
    // where the blit brings the result to the window.
    ASSERT_TRUE(t->SetOffscreenRenderingEnabled(true));
    t->SetBlitToScreen(true);
    Frame({T::kEffectMonochrome}, 0x306090FF);
    ExpectRGB(Pixel(), mono, 2, "monochrome offscreen");
}

TEST_F(RenderTarget, TwoEffectsOnTheWindowEachReadAFreshCopy)
{
    ASSERT_TRUE(t->ReleaseEffectBuffers(true));
    Param(48, 0.5f);
    Param(66, 2.0f);
    const uint32_t before = Draws();
    Frame({T::kEffectContrast, T::kEffectGamma}, 0x4080C0FF);
    // One draw for each effect. The copies of the window that feed them do not show in the draw
    // count.
    EXPECT_EQ(Draws(), before + 2);
    // The colours tell the order. Red 64 goes to 32 by contrast and then to 90 by gamma; the other
    // order would give 128, and so would gamma reading the untouched scene.
    ExpectRGB(Pixel(),
              {Gamma(Contrast(0x40, 0.5f), 2.0f), Gamma(Contrast(0x80, 0.5f), 2.0f), Gamma(Contrast(0xC0, 0.5f), 2.0f), 255},
              3, "gamma over contrast");
}

TEST_F(RenderTarget, OffscreenBloomAndGamma)
{
    ASSERT_TRUE(t->ReleaseEffectBuffers(true));
    // A bloom whose threshold nothing reaches adds nothing; gamma is last.
    Param(0, 1.0f), Param(1, 0.999f), Param(2, 1.0f), Param(3, 1.0f), Param(4, 0.0f);
    Param(66, 2.0f);
    ASSERT_TRUE(t->SetOffscreenRenderingEnabled(true));
    t->SetBlitToScreen(true);
    Fill(0x000000FF);
    // The brightest channel, 0xC0, is 0.75 and stays under the threshold of 0.999, so the expected
    // image is the gamma of the scene alone: 128, 181 and 221.
    Frame({T::kEffectBloom, T::kEffectGamma}, 0x4080C0FF);
    EXPECT_EQ(t->GetPingPongIndex(), 1u) << "bloom does not swap, gamma does and writes the window";
    ExpectRGB(Pixel(), {Gamma(0x40, 2.0f), Gamma(0x80, 2.0f), Gamma(0xC0, 2.0f), 255}, 2, "window");
    // The image cannot tell whether bloom ran, because it adds nothing here. The history flag can,
    // since running bloom clears it.
    EXPECT_FALSE(t->GetFlags() & T::kFlagBloomHistoryInvalid) << "bloom ran";

    t->SetBlitToScreen(false);
    Fill(0x000000FF);
    Frame({T::kEffectBloom, T::kEffectGamma}, 0x4080C0FF);
    // Without the blit the finished image lies in the texture that the index does not name: the
    // index is 0 and the result is in texture 1.
    EXPECT_EQ(t->GetPingPongIndex(), 0u) << "gamma wrote target 1, the final swap made 0 current";
    ExpectRGB(Pixel(), {0, 0, 0, 255}, 0, "window untouched");
    ExpectRGB(TexturePixel(t->GetColorTexture(1)), {Gamma(0x40, 2.0f), Gamma(0x80, 2.0f), Gamma(0xC0, 2.0f), 255}, 2,
              "result in colour texture 1");
}

TEST_F(RenderTarget, SlotsThatDoNothing)
{
    ASSERT_TRUE(t->ReleaseEffectBuffers(true));
    // These slots can be switched on but do not become active, since they are not supported even
    // with the effect buffers in place.
    for (uint32_t slot : {5u, 6u, 8u})
    {
        t->SetEffectEnabled(slot, true);
        EXPECT_FALSE(t->IsEffectActive(slot)) << slot;
    }
    const uint32_t before = Draws();
    Frame({T::kEffectUnused}, 0x102030FF);
    Frame({T::kEffectVelocityBlur}, 0x102030FF);
    EXPECT_EQ(Draws(), before);
    ExpectRGB(Pixel(), {0x10, 0x20, 0x30, 255}, 0, "unchanged");
    // Velocity blur did not run, so its history is still marked invalid although its slot was
    // enabled for a frame.
    EXPECT_TRUE(t->GetFlags() & T::kFlagVelocityHistoryInvalid);
}

TEST_F(RenderTarget, LevelsSaturationAndMotionBlurHistory)
{
    ASSERT_TRUE(t->ReleaseEffectBuffers(true));
    // Levels with k = 0.5: factors (1 - k) + k x level; saturation adds p9 x c.
    Param(5, 0.5f), Param(6, 0.0f), Param(7, 1.0f), Param(8, 2.0f);
    // The factors are 0.5 + 0.5 * 0 = 0.5, then 1, then 0.5 + 0.5 * 2 = 1.5, which turn 128 into
    // 64, 128 and 192.
    Frame({T::kEffectLevels}, 0x808080FF);
    ExpectRGB(Pixel(), {64, 128, 192, 255}, 2, "levels");
    // Added to red is 0.5 * 0.2 * 255 = 25.5 and to blue 0.5 * 1 * 255 = 127.5. The sums are
    // truncated here, which the tolerance of 2 covers.
    Param(9, 0.5f), Param(10, 0.2f), Param(11, 0.0f), Param(12, 1.0f);
    Frame({T::kEffectSaturation}, 0x404040FF);
    ExpectRGB(Pixel(), {0x40 + 25, 0x40, 0x40 + 127, 255}, 2, "saturation");

    // Motion blur: no history on its first frame, then a factor of 1 acts as 0.99.
    Param(13, 1.0f);
    // Reads the uniform from the program that is still current after the frame. That works because
    // motion blur is the one slot enabled, so its pass comes last. The array starts at -1 so that
    // a failed read cannot pass for a factor of 0.
    auto factor = [] {
        GLint program = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        float v[4] = {-1, -1, -1, -1};
        glGetUniformfv(GLuint(program), glGetUniformLocation(GLuint(program), "uFPCustom0"), v);
        return v[3];
    };
    Frame({T::kEffectMotionBlur}, 0x102030FF);
    EXPECT_FLOAT_EQ(factor(), 0.0f);
    EXPECT_FALSE(t->GetFlags() & T::kFlagMotionHistoryInvalid);
    Frame({T::kEffectMotionBlur}, 0x102030FF);
    // The factor is the weight of the history: 0 while there is none, and held to 0.99 afterwards
    // so that some of the new frame still comes through.
    EXPECT_FLOAT_EQ(factor(), 0.99f);
    // Channels are truncated, not rounded: 0.5 * 255 = 127.5 becomes 0x7F. The distortion mesh
    // test expects the same value in its clear colour.
    EXPECT_EQ(T::PackOpaqueColor(1.0f, 0.5f, 0.0f), 0xFF7F00FFu);
}
}

namespace
{
TEST_F(RenderTarget, OffscreenPassThatDrawsNothingPassesItsInputOn)
{
    ASSERT_TRUE(t->ReleaseEffectBuffers(true));
    ASSERT_TRUE(t->SetOffscreenRenderingEnabled(true));
    t->SetBlitToScreen(true);
    Param(54, 1.0f), Param(55, 1.0f), Param(66, 2.0f);
    // Target 1 holds an older image; the distortion map has no map, so its pass draws nothing.
    ASSERT_TRUE(d->BeginOffscreenTarget(t->GetOffscreenTarget(1)));
    // If the empty pass swapped targets without drawing, gamma would read this magenta and the
    // window would show 255, 0, 255 instead of 128, 181, 221.
    Fill(0xFF00FFFF);
    d->EndOffscreenTarget();
    Frame({T::kEffectDistortionMap, T::kEffectGamma}, 0x4080C0FF);
    ExpectRGB(Pixel(), {Gamma(0x40, 2.0f), Gamma(0x80, 2.0f), Gamma(0xC0, 2.0f), 255}, 2,
              "gamma of this frame's scene, not of the older image");
}
}

namespace
{
// A distortion mesh of one quad over the left half of the unit square, showing the whole image.
GFXMesh* LeftHalfMesh()
{
    GFXMesh* mesh = nullptr;
    GFXVertexBuffer* vertices = nullptr;
    GFXIndexBuffer*  indices  = nullptr;
    if (!GFXMesh::Create(mesh) || !GFXVertexBuffer::Create(20, 0, 4, vertices) ||
        !GFXIndexBuffer::Create(2, 0, 0, 6, indices))
        return nullptr;
    // Each row is x, y, u, v. While x runs from 0 to 0.5, u runs from 0 to 1, so the full width of
    // the image is squeezed into the left half.
    const float v[4][4] = {{0, 0, 0, 0}, {0.5f, 0, 1, 0}, {0.5f, 1, 1, 1}, {0, 1, 0, 1}};
    vertices->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0);
    uint8_t* p = static_cast<uint8_t*>(vertices->GetLockPointer());
    for (int i = 0; i < 4; ++i)
    {
        const float position[3] = {v[i][0], v[i][1], 0};
        // The place of a component comes from the buffer's own stride and offsets, so the copy
        // does not depend on how the vertex is laid out.
        std::memcpy(p + i * vertices->GetStride() + vertices->GetComponentOffset(GFXVertexBuffer::kComponentPosition),
                    position, sizeof(position));
        std::memcpy(p + i * vertices->GetStride() + vertices->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord0),
                    &v[i][2], 2 * sizeof(float));
    }
    vertices->Unlock();
    // Two triangles that share the diagonal from corner 0 to corner 2.
    const uint16_t order[6] = {0, 1, 2, 0, 2, 3};
    indices->Lock(GFXIndexBuffer::kLockModeWrite, 0, 0, 0);
    std::memcpy(indices->GetLockedData(), order, sizeof(order));
    indices->Unlock();
    GFXMeshSubset* subset = mesh->AddSubset();
    subset->SetVertexBuffer(vertices);
    subset->SetIndexBuffer(indices);
    // The subset keeps the buffers alive from here on, so the local references are dropped. The
    // mesh itself goes out with a reference that the caller must release.
    vertices->Release();
    indices->Release();
    return mesh;
}

// A uniform of a linked special program pair, as the program last received it.
float ProgramUniform(GFXDevice* d, ProgramKey vertex, ProgramKey fragment, const char* name, int component)
{
    // The lookup gives null when this vertex and fragment pair was not linked; the -1 returned
    // then matches none of the values the tests expect.
    const LinkedProgramRecord* const* record = d->GetLinkedProgramCache(true).Get(LinkedProgramKey{vertex, fragment});
    if (!record) return -1.0f;
    const GLuint program = (*record)->programName;
    float v[4] = {-1, -1, -1, -1};
    // A uniform can be read from a program that is not in use, so this works even after the chain
    // has moved on to others.
    glGetUniformfv(program, glGetUniformLocation(program, name), v);
    return v[component];
}

TEST_F(RenderTarget, BloomStartsWithoutHistory)
{
    ASSERT_TRUE(t->ReleaseEffectBuffers(true));
    // With history the bright pass keeps 1 - p4 of the new image: 0.25 here.
    Param(0, 1.0f), Param(1, 0.5f), Param(2, 1.0f), Param(3, 1.0f), Param(4, 0.75f);
    struct Step
    {
        const char* what;
        bool        bloom;
        float       persistence;
    };
    // The persistence listed for the step without bloom is not checked, since its pass does not
    // run then.
    const Step steps[] = {
        {"first frame", true, 1.0f},    {"second frame", true, 0.25f}, {"bloom off", false, 0.0f},
        {"on again", true, 1.0f},       {"kept on", true, 0.25f},
    };
    for (const Step& s : steps)
    {
        // 0xC0 is 0.75, above the threshold of 0.5, so unlike in the gamma test the scene does
        // feed the bloom.
        Frame(s.bloom ? std::vector<uint32_t>{T::kEffectBloom} : std::vector<uint32_t>{}, 0xC0C0C0FF);
        if (s.bloom)
        {
            EXPECT_FLOAT_EQ(ProgramUniform(d, 8, 80, "uFPCustom0", 3), s.persistence) << s.what;
        }
        // A single frame without bloom makes its history invalid again, which is why the step
        // after it starts at 1.0 and not at 0.25.
        EXPECT_EQ((t->GetFlags() & T::kFlagBloomHistoryInvalid) != 0, !s.bloom) << s.what;
    }
    // Any release of the buffers forgets the history.
    ASSERT_TRUE(t->ReleaseEffectBuffers(true));
    // The last step left valid history behind, so the value 1.0 can only come from the release.
    Frame({T::kEffectBloom}, 0xC0C0C0FF);
    EXPECT_FLOAT_EQ(ProgramUniform(d, 8, 80, "uFPCustom0", 3), 1.0f) << "after a release";
}

TEST_F(RenderTarget, EveryDriverRunsInTheFixedOrder)
{
    ASSERT_TRUE(t->ReleaseEffectBuffers(true));
    GFXTexture* map = CreateRenderTexture(4, 4);
    // The target keeps its own reference to the map and later to the mesh, so the test gives up
    // its own right away.
    t->SetDistortionMap(map);
    map->Release();
    GFXMesh* mesh = LeftHalfMesh();
    ASSERT_NE(mesh, nullptr);
    t->SetDistortionMesh(mesh);
    mesh->Release();
    Param(1, 0.5f), Param(2, 1.0f), Param(5, 0.5f), Param(6, 1.0f), Param(7, 1.0f), Param(8, 1.0f);
    Param(9, 0.1f), Param(13, 0.5f), Param(14, 0.5f), Param(34, 1.0f), Param(35, 0.01f), Param(48, 0.5f);
    Param(54, 1.0f), Param(55, 0.01f), Param(66, 2.0f), Param(67, 1.0f);
    std::vector<uint32_t> all;
    for (uint32_t s = 0; s < T::kEffectCount; ++s) all.push_back(s);

    // Started after the setup, so the calls it holds are those of this one frame.
    GLES2Recorder recorder(true);
    Frame(all, 0x808080FF);
    // The fragment program of every program the chain switched to, blur taps left out.
    std::map<uint32_t, ProgramKey> fragmentOf;
    // Programs are linked as the passes first need them, so the table from GL program name to
    // fragment key can be complete only after the frame.
    const LinkedProgramCache& cache = d->GetLinkedProgramCache(true);
    for (uint32_t i = 0; i < cache.GetCount(); ++i) fragmentOf[cache.GetValueAt(i)->programName] = cache.GetKeyAt(i).fragment;
    std::vector<ProgramKey> order;
    for (const GLES2Recorder::Call& call : recorder.CallsNamed("UseProgram"))
    {
        const auto found = fragmentOf.find(uint32_t(call.args[0]));
        if (found == fragmentOf.end() || found->second == 3) continue;
        // Repeats in a row count once, so a pass that binds its program several times gives one
        // entry. As blur taps are skipped before this, they do not split a run either.
        if (order.empty() || order.back() != found->second) order.push_back(found->second);
    }
    // Waves (7), map (11), bloom's bright pass and combine (0), levels and saturation (1, 2:
    // one colour program), contrast (9), the blended monochrome (4), gamma (14), motion blur
    // (3) and the distortion mesh (13). Velocity blur (10) and colour grading (15) draw
    // nothing on this device.
    const std::vector<ProgramKey> expected = {11, 12, 80, 8, 41, 2, 1, 61, 6, 60};
    // The slots were enabled in rising order, yet 7 and 11 run first and motion blur, slot 3, runs
    // after gamma, slot 14. The order belongs to the chain and not to the slot numbers.
    EXPECT_EQ(order, expected);
}

TEST_F(RenderTarget, DistortionMeshClearsColourOnlyAroundTheMesh)
{
    ASSERT_TRUE(t->ReleaseEffectBuffers(true));
    GFXMesh* mesh = LeftHalfMesh();
    ASSERT_NE(mesh, nullptr);
    t->SetDistortionMesh(mesh);
    mesh->Release();
    // Parameter 62 switches the clear on, and 63 to 65 are its colour, which packs to 0xFF7F00.
    Param(62, 1.0f), Param(63, 1.0f), Param(64, 0.5f), Param(65, 0.0f);
    Fill(0x000000FF);
    {
        GLES2Recorder recorder(true);
        Frame({T::kEffectDistortionMesh}, 0x2040C0FF);
        const std::vector<GLES2Recorder::Call> clears = recorder.CallsNamed("Clear");
        ASSERT_FALSE(clears.empty());
        // Fill clears as well, earlier in the frame, so it is the last recorded clear that belongs
        // to the distortion mesh pass.
        EXPECT_EQ(uint32_t(clears.back().args[0]), uint32_t(GL_COLOR_BUFFER_BIT)) << "colour only";
    }
    // The mesh covers x from 0 to 0.5, so a quarter of the width lies inside it and three quarters
    // outside. The scene has one flat colour, so the exact texture position does not matter.
    ExpectRGB(Pixel(kSize / 4, kSize / 2), {0x20, 0x40, 0xC0, 255}, 0, "the scene through the mesh");
    ExpectRGB(Pixel(3 * kSize / 4, kSize / 2), {0xFF, 0x7F, 0x00, 255}, 0, "the clear colour around it");

    // Without the clear, the window keeps what it held around the mesh.
    Param(62, 0.0f);
    Fill(0x000000FF);
    Frame({T::kEffectDistortionMesh}, 0x2040C0FF);
    ExpectRGB(Pixel(kSize / 4, kSize / 2), {0x20, 0x40, 0xC0, 255}, 0, "the scene through the mesh");
    ExpectRGB(Pixel(3 * kSize / 4, kSize / 2), {0, 0, 0, 255}, 0, "not cleared");
}

TEST_F(RenderTarget, RepeatedFramesAllocateNothing)
{
    ASSERT_TRUE(t->ReleaseEffectBuffers(true));
    Param(1, 0.5f), Param(2, 2.0f), Param(5, 0.5f), Param(13, 0.5f), Param(14, 0.5f), Param(48, 0.5f), Param(66, 2.0f);
    const std::vector<uint32_t> slots = {T::kEffectBloom, T::kEffectLevels, T::kEffectSaturation, T::kEffectMotionBlur,
                                         T::kEffectMonochrome, T::kEffectContrast, T::kEffectGamma};
    t->SetBlitToScreen(true);
    for (bool offscreen : {false, true})
    {
        t->SetOffscreenRenderingEnabled(offscreen);
        ASSERT_EQ(t->IsOffscreenActive(), offscreen);
        // The long list and the single effect take different routes on the window: the single one
        // reads the texture the scene was drawn into, without a copy.
        for (const std::vector<uint32_t>& frame : {slots, std::vector<uint32_t>{T::kEffectContrast}})
        {
            // The first frames make the buffers and link the programs.
            Frame(frame, 0x406080FF);
            // Bloom and motion blur start without history and use it from the following frame on,
            // so a second frame is run before the count is taken.
            Frame(frame, 0x406080FF);
            const uint32_t before = Memory::GetAllocationCount();
            for (int i = 0; i < 5; ++i) Frame(frame, 0x406080FF);
            EXPECT_EQ(Memory::GetAllocationCount(), before) << (offscreen ? "offscreen" : "window") << ", "
                                                             << frame.size() << " effects";
        }
    }
}
}
