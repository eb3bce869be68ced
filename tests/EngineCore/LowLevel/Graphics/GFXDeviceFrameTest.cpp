/*
 * Drives whole frames on a real GL context and checks them from three sides: the pixels and GL
 * state read back, the GL calls recorded, and the values held by the device and its context. A
 * scene is opened with BeginScene, closed with EndScene and shown by EndFrame. Viewport and write
 * masks go from the current target's rectangle or the caller into the context's pending states,
 * and reach GL at a commit or a clear. The tests on device time, the camera and interlace lines
 * need no GL context.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "Platform/PlatformTest.h"
#include "support/GFXTestObjects.h"
#include "support/GLES2Recorder.h"
#include "support/GLTestProgram.h"
#include "support/MesaDevice.h"

namespace
{
typedef GFXDeviceContext C;


}

TEST(GFXDeviceFrame, SceneClearsPresentsAndCopiesStatistics)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    device.SetClearColor(0x3366CCFFu);
    // The count may already include frames of earlier tests in the same process, so the check
    // below compares with this start value.
    const uint32_t presented = PlatformTest::GetPresentedFrameCount();

    ASSERT_TRUE(device.BeginScene(true, true, false));
    EXPECT_TRUE(device.IsInScene());
    EXPECT_FALSE(device.BeginScene(false, false, false)); // already in a scene
    glFinish();
    EXPECT_EQ(ReadPixelRGBA(10, 10), (std::vector<uint8_t>{0x33, 0x66, 0xCC, 0xFF}));
    // The last pixel of the 1024 x 600 surface: together with the one near the origin it shows
    // that the clear was not held to a smaller viewport or scissor rectangle.
    EXPECT_EQ(ReadPixelRGBA(1023, 599), (std::vector<uint8_t>{0x33, 0x66, 0xCC, 0xFF}));

    // No draw is made here. The counters are written by hand to follow them through the end of the
    // frame.
    device.GetRunningFrameStatistics().drawCalls = 4;
    device.GetRunningFrameStatistics().triangles = 40;
    EXPECT_TRUE(device.EndScene());
    EXPECT_FALSE(device.IsInScene());
    EXPECT_FALSE(device.EndScene());
    // The end of the frame moves the running counters to the last frame's and starts again from 0,
    // so a reader has to take finished numbers from GetLastFrameStatistics.
    EXPECT_EQ(device.EndFrame(), 1u);
    EXPECT_EQ(PlatformTest::GetPresentedFrameCount(), presented + 1);
    EXPECT_EQ(device.GetLastFrameStatistics().drawCalls, 4u);
    EXPECT_EQ(device.GetLastFrameStatistics().triangles, 40u);
    EXPECT_EQ(device.GetFrameStatistics().drawCalls, 0u);
    EXPECT_GE(device.GetDeviceTime(), 0.0f);
}

TEST(GFXDeviceFrame, BeginSceneWithoutClearsStillSetsTheViewport)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    // The recorder starts after the device is set up, so clears made during the setup are not
    // counted.
    GLES2Recorder gl;
    ASSERT_TRUE(device.BeginScene(false, false, false));
    EXPECT_EQ(gl.Count("Clear"), 0);
    EXPECT_EQ(device.GetViewportWidth(), 1024);
    EXPECT_EQ(device.GetViewportHeight(), 600);
    EXPECT_TRUE(device.EndScene());
}

// The frame's steps reset the context only when something changed it since the last reset:
// the end of a frame right after the end of its scene, and the next scene's start, issue no
// render state again; a state, a stream or a matrix written in between is reset as before.
TEST(GFXDeviceFrame, FrameStepsResetOnlyAContextThatChanged)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    GFXDeviceContext* context = device.GetCurrentRenderTarget()->GetContext();
    GLES2Recorder gl(true);
    // Adds up the calls a reset of the render state would make. It reads the recorder by
    // reference, so the sum covers what was issued since the last gl.Clear().
    const auto stateCalls = [&] {
        return gl.Count("Viewport") + gl.Count("Enable") + gl.Count("Disable") + gl.Count("BlendFunc") +
               gl.Count("DepthMask") + gl.Count("DepthFunc") + gl.Count("CullFace") + gl.Count("PolygonOffset");
    };

    // The first frame brings the context into the state it has right after a reset. Only from
    // there can the next step be expected to issue nothing.
    ASSERT_TRUE(device.BeginScene(true, true, true));
    ASSERT_TRUE(device.EndScene());
    gl.Clear();
    device.EndFrame();
    EXPECT_EQ(stateCalls(), 0);
    // The flush does not depend on the context having changed: it is issued even when the reset is
    // skipped.
    EXPECT_EQ(gl.Count("Flush"), 1);

    // The next scene's clear sets the viewport and the write masks; nothing else is issued
    // again but the depth mask the clear changed.
    gl.Clear();
    ASSERT_TRUE(device.BeginScene(true, true, true));
    EXPECT_EQ(gl.Count("Viewport"), 1);
    EXPECT_EQ(gl.Count("Disable") + gl.Count("BlendFunc") + gl.Count("CullFace") + gl.Count("PolygonOffset"), 0);
    // Skipping the reset must not lose the viewport: the context still has to hold the full width
    // for the draws of the new scene.
    EXPECT_EQ(context->GetStateValue(C::kStateViewportWidth), 1024u);
    ASSERT_TRUE(device.EndScene());

    // A state, a stream and a matrix written after the scene's end are reset at the frame's end
    // and at the next scene's start.
    const struct
    {
        const char* what;
        std::function<void()> write;
        // A check, not an action: it tells whether the value put in by write is back at its
        // default.
        std::function<bool()> reset;
    } changes[] = {
        {"state", [&] { context->SetStateValue(C::kStateBlendEnable, 1); },
         [&] { return context->GetStateValue(C::kStateBlendEnable) == 0; }},
        {"stream", [&] { context->SetStream(C::kStreamNormal, 0, &device, 12, 0); },
         [&] { return !context->GetStream(C::kStreamNormal).IsSet(); }},
        {"matrix", [&] { context->GetWorld()[12] = 5.0f; }, [&] { return context->GetWorld()[12] == 0.0f; }},
    };
    for (const auto& change : changes)
    {
        SCOPED_TRACE(change.what);
        // Each change is written twice, because the end of a frame and the start of a scene are
        // two separate places that have to notice it.
        change.write();
        gl.Clear();
        device.EndFrame();
        EXPECT_TRUE(change.reset());
        // This holds for the stream and the matrix as well. A reset covers the whole context, so a
        // change to either of them also issues the render state again.
        EXPECT_GT(stateCalls(), 0);
        change.write();
        // No clear is asked for, so a clear cannot be what puts the value back.
        ASSERT_TRUE(device.BeginScene(false, false, false));
        EXPECT_TRUE(change.reset());
        ASSERT_TRUE(device.EndScene());
    }
    EXPECT_EQ(context->GetStateValue(C::kStateBlendEnable), 0u);
}

TEST(GFXDeviceFrame, DeviceTimeRestartsAfterADay)
{
    // The time is plain arithmetic on the device, so no GL context is set up.
    GFXDevice device;
    device.UpdateDeviceTime(86399.5f);
    EXPECT_FLOAT_EQ(device.GetDeviceTime(), 86399.5f);
    // A day is 24 * 60 * 60 = 86400 seconds. The limit itself already gives 0, while half a second
    // earlier the time is kept.
    device.UpdateDeviceTime(86400.0f);
    EXPECT_EQ(device.GetDeviceTime(), 0.0f);
}

TEST(GFXDeviceFrame, ViewportFromTheTargetRectangle)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    GFXRenderTarget* target = device.GetCurrentRenderTarget();
    GFXDeviceContext* context = target->GetContext();

    // Left, top, width and height as fractions of the 1024 x 600 target: 0.5 * 1024 = 512, 0.25 *
    // 600 = 150, 0.5 * 1024 = 512 and 0.5 * 600 = 300. The aspect ratio is height over width, not
    // the other way round.
    const float half[4] = {0.5f, 0.25f, 0.5f, 0.5f};
    std::copy(half, half + 4, target->m_viewport);
    device.UpdateViewport(1.0f);
    EXPECT_EQ(device.GetViewportX(), 512);
    EXPECT_EQ(device.GetViewportY(), 150);
    EXPECT_EQ(device.GetViewportWidth(), 512);
    EXPECT_EQ(device.GetViewportHeight(), 300);
    EXPECT_FLOAT_EQ(device.GetViewportInverseWidth(), 1.0f / 512.0f);
    EXPECT_FLOAT_EQ(device.GetAspectRatio(), 300.0f / 512.0f);
    EXPECT_EQ(context->GetStateValue(C::kStateScissorY), 150u);
    EXPECT_EQ(context->GetStateValue(C::kStateViewportHeight), 300u);

    // A quarter turn swaps the sides for the aspect ratio, which becomes 512 / 300. The rotation
    // goes back to 0 afterwards, so the empty rectangle is tested without it.
    device.SetViewportRotation(-90);
    device.UpdateViewport(1.0f);
    EXPECT_FLOAT_EQ(device.GetAspectRatio(), 512.0f / 300.0f);
    device.SetViewportRotation(0);

    // A width of 0 must not be divided by: its inverse is given as 0 and the aspect ratio as 1.
    // The height is still 600 and keeps its normal inverse.
    const float empty[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    std::copy(empty, empty + 4, target->m_viewport);
    device.UpdateViewport(1.0f);
    EXPECT_EQ(device.GetViewportInverseWidth(), 0.0f);
    EXPECT_FLOAT_EQ(device.GetViewportInverseHeight(), 1.0f / 600.0f);
    EXPECT_EQ(device.GetAspectRatio(), 1.0f);
    const float full[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    std::copy(full, full + 4, target->m_viewport);
}

// A clear issues the viewport itself: a later viewport equal to the one before the clear must
// still reach the library.
TEST(GFXDeviceFrame, ViewportAfterAClearReachesTheLibrary)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    GFXRenderTarget* target = device.GetCurrentRenderTarget();
    GFXDeviceContext* context = target->GetContext();
    // Asks GL itself instead of the context, whose own copy is the very thing that could be out of
    // step.
    const auto viewport = [] {
        GLint v[4] = {};
        glGetIntegerv(GL_VIEWPORT, v);
        return std::vector<int>(v, v + 4);
    };

    const float half[4] = {0.0f, 0.0f, 0.5f, 0.5f}, full[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    std::copy(half, half + 4, target->m_viewport);
    device.UpdateViewport(1.0f);
    // UpdateViewport only changes the values in the context. GL has the old rectangle until they
    // are committed.
    context->Commit();
    EXPECT_EQ(viewport(), (std::vector<int>{0, 0, 512, 300}));

    std::copy(full, full + 4, target->m_viewport);
    device.Clear(true, false, false, true, 0x000000FFu, true, true, true, true);
    EXPECT_EQ(viewport(), (std::vector<int>{0, 0, 1024, 600}));

    std::copy(half, half + 4, target->m_viewport);
    device.UpdateViewport(1.0f);
    // The pending viewport is 512 x 300 again, just as at the first commit. If the context still
    // took that for the applied one, it would find no difference and leave GL at the 1024 x 600 of
    // the clear.
    context->Commit();
    EXPECT_EQ(viewport(), (std::vector<int>{0, 0, 512, 300}));
    std::copy(full, full + 4, target->m_viewport);
}

TEST(GFXDeviceFrame, WriteMasksAndDepthStatesGoToTheContext)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    GFXDeviceContext* context = device.GetCurrentRenderTarget()->GetContext();
    // Red is bit 0, green bit 1, blue bit 2 and alpha bit 3, so leaving out green gives 1 + 4 + 8
    // = 13.
    device.SetColorWriteMask(true, false, true, true);
    EXPECT_EQ(context->GetStateValue(C::kStateColorWriteMask), 13u);
    device.SetDepthState(true, false);
    EXPECT_EQ(context->GetStateValue(C::kStateDepthTest), 1u);
    EXPECT_EQ(context->GetStateValue(C::kStateDepthWrite), 0u);
}

TEST(GFXDeviceFrame, ViewMatrixGivesTheCamera)
{
    GFXDevice device;
    Matrix44 view = Matrix44::Identity();
    view[12] = -3.0f; // the world moved by -3 along x: the camera stands at +3
    // The camera comes from undoing the view transform, so its position has the opposite sign of
    // the translation.
    device.SetViewMatrix(view, nullptr);
    EXPECT_FLOAT_EQ(device.GetCameraPosition().x, 3.0f);
    EXPECT_FLOAT_EQ(device.GetCameraAxis(2).z, 1.0f);

    Matrix44 singular = Matrix44::Identity();
    singular[15] = 0.0f; // cannot be decomposed: the position stays
    // A matrix that cannot be taken apart must leave the whole camera as it was, the axes
    // included, and not just some of its values.
    device.SetViewMatrix(singular, nullptr);
    EXPECT_FLOAT_EQ(device.GetCameraPosition().x, 3.0f);
    EXPECT_FLOAT_EQ(device.GetCameraAxis(0).x, 1.0f);
}

TEST(GFXDeviceFrame, DrawingRedirectsIntoTexturesAndOffscreenTargetsAndBack)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    GFXTexture* color = CreateRenderTexture(64, 32);
    GFXTexture* depth = CreateDepthBuffer(64, 32);
    uint32_t rtt = 0, offscreen = 0;
    // Both targets are built on the same two textures, so what the second one draws replaces the
    // result of the first.
    ASSERT_TRUE(device.CreateRTT(color, depth, 0, rtt));
    ASSERT_TRUE(device.CreateOffscreenTarget(color, depth, 0, offscreen));

    ASSERT_TRUE(device.BeginRTT(rtt));
    EXPECT_EQ(device.GetViewportWidth(), 64);
    EXPECT_EQ(device.GetViewportHeight(), 32);
    device.Clear(true, true, false, true, 0xFF0000FFu, true, true, true, true);
    EXPECT_TRUE(device.EndRTT());
    EXPECT_EQ(device.GetViewportWidth(), 1024);
    // Clears the window to blue after the texture was left. Blue at (100, 100) and red in the
    // texture together prove that each clear reached its own target.
    device.Clear(true, false, false, true, 0x0000FFFFu, true, true, true, true);
    glFinish();
    EXPECT_EQ(ReadPixelRGBA(100, 100), (std::vector<uint8_t>{0, 0, 255, 255}));
    const std::vector<uint8_t> texels = GLTestProgram::ReadTexture(color->GetDeviceImage(), 64, 32);
    EXPECT_EQ(std::vector<uint8_t>(texels.begin(), texels.begin() + 4), (std::vector<uint8_t>{255, 0, 0, 255}));

    ASSERT_TRUE(device.BeginOffscreenTarget(offscreen));
    EXPECT_EQ(device.GetViewportHeight(), 32);
    device.Clear(true, false, false, true, 0x00FF00FFu, true, true, true, true);
    EXPECT_TRUE(device.EndOffscreenTarget());
    EXPECT_EQ(device.GetViewportHeight(), 600);
    glFinish();
    // Still the blue from before: the green clear went to the offscreen target and did not touch
    // the window.
    EXPECT_EQ(ReadPixelRGBA(100, 100), (std::vector<uint8_t>{0, 0, 255, 255}));
    const std::vector<uint8_t> green = GLTestProgram::ReadTexture(color->GetDeviceImage(), 64, 32);
    EXPECT_EQ(std::vector<uint8_t>(green.end() - 4, green.end()), (std::vector<uint8_t>{0, 255, 0, 255}));

    // The targets are destroyed before the test gives up its references to the textures they draw
    // into.
    device.DestroyRTT(rtt);
    device.DestroyOffscreenTarget(offscreen);
    color->Release();
    depth->Release();
}

TEST(GFXDeviceFrame, SettingTheCurrentTargetReleasesTheBoundDraw)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    GFXRenderTarget* target = device.GetCurrentRenderTarget();
    GFXTexture* lightmap = GFXTexture::CreateResource();
    device.SetLightmapTexture(lightmap);
    // One reference belongs to this test and one to the binding in the device.
    EXPECT_EQ(lightmap->GetRefCount(), 2u);
    EXPECT_TRUE(device.SetCurrentRenderTarget(target)); // already current: nothing released
    EXPECT_EQ(lightmap->GetRefCount(), 2u);
    // Leaving the target drops what was bound for the draw, so the count falls to 1. Setting the
    // target that is already current returns early and keeps the binding.
    EXPECT_TRUE(device.SetCurrentRenderTarget(nullptr));
    EXPECT_EQ(lightmap->GetRefCount(), 1u);
    EXPECT_TRUE(device.SetCurrentRenderTarget(target));
    lightmap->Release();
}

TEST(GFXDeviceFrame, InterlaceLinesNeverExceedTheirRoom)
{
    // Two vertices make a line and every second row gets one, so the count is the height halved,
    // rounded down and doubled: 7 gives 3 lines and 6 vertices. The second argument caps it, as
    // with 5000 rows and room for 4096. A single row gives no line.
    EXPECT_EQ(GFXDevice::InterlaceVertexCount(7, 4096), 6u); // 3 lines at y = 0, 2, 4
    EXPECT_EQ(GFXDevice::InterlaceVertexCount(600, 4096), 600u);
    EXPECT_EQ(GFXDevice::InterlaceVertexCount(5000, 4096), 4096u);
    EXPECT_EQ(GFXDevice::InterlaceVertexCount(1, 4096), 0u);
}
