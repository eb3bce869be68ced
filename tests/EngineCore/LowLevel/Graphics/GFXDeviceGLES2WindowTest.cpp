/*
 * Opens a window through the GLES2 back end and checks its size, the platform and EGL state behind
 * it, and the clean-up after a failure at any of the listed steps. The WindowTest fixture resets
 * the platform and the environment, so a test sets variables, display size or a pending failure
 * first and then calls Create or Init, which read them. Results are then read from three sides:
 * the platform's own counters, EGL and GL queries, and the captured log. Success leaves the new
 * context current, which the direct GL queries depend on, and a single Release of the render
 * target undoes it all.
 */
#include <gtest/gtest.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <string>
#include <unistd.h>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "Platform/PlatformTest.h"
#include "Platform/PlatformWindowSystem.h"
#include "support/GLES2Recorder.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"

namespace
{
// Shared set-up for the window tests. The platform state is static and outlives a test, so it is
// reset on both sides. Members are destroyed in reverse order, so the device goes first while the
// log capture and the environment are still in place.
class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlatformTest::Reset();
        // Variables inherited from the shell would otherwise decide the window size and make the
        // results depend on the machine.
        m_env.Unset("WIDTH").Unset("HEIGHT").Unset("ORIENTATION");
    }
    void TearDown() override { PlatformTest::Reset(); }

    // The 640x480 passed here is a decoy: none of the size cases expects it, because the size
    // comes from the environment or the display.
    GFXRenderTarget* Create() { return GFXDeviceGLES2::CreateWindow(&m_device, 0, 0, 640, 480, 0, 0); }

    // Keeps the order of logging, which the failure tests compare exactly.
    std::vector<std::string> Warnings() const
    {
        std::vector<std::string> out;
        for (const auto& e : m_log.Entries())
            if (e.level == 'W') out.push_back(e.text);
        return out;
    }

    // True while the off-screen EGL display is initialised (a terminated one answers no vendor).
    static bool OffscreenDisplayInitialized()
    {
        // The same platform and native display give the same EGLDisplay handle on each call,
        // without initialising it. The vendor query therefore tells whether the window code's own
        // initialisation is still in force.
        EGLDisplay d = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        return eglQueryString(d, EGL_VENDOR) != nullptr;
    }

    ScopedEnv  m_env;
    LogCapture m_log;
    GFXDevice  m_device;
};

// One row of the size table. A null string leaves that variable unset; the display size is set on
// the platform before the window is created.
struct SizeCase
{
    const char* width;
    const char* height;
    const char* orientation;
    int displayWidth, displayHeight;
    int expectedWidth, expectedHeight;
};

// WithParamInterface is added beside the fixture because TestWithParam would bring in a second
// Test base class.
class WindowSizeTest : public WindowTest, public ::testing::WithParamInterface<SizeCase> {};
}

TEST_P(WindowSizeTest, SizeComesFromEnvironmentOrDisplayAndOrientation)
{
    const SizeCase& c = GetParam();
    // These must be in place before Create, which reads them while it builds the window.
    m_env.Set("WIDTH", c.width).Set("HEIGHT", c.height).Set("ORIENTATION", c.orientation);
    PlatformTest::SetDisplaySize(c.displayWidth, c.displayHeight);

    GFXRenderTarget* target = Create();
    ASSERT_NE(target, nullptr);
    GFXDeviceContext* context = target->GetContext();
    EXPECT_EQ(context->GetWidth(), c.expectedWidth);
    EXPECT_EQ(context->GetHeight(), c.expectedHeight);
    EXPECT_TRUE(m_log.Contains("Window created : " + std::to_string(c.expectedWidth) + "x" +
                               std::to_string(c.expectedHeight)));

    // The window, its buffers and the drawing surface all have that size.
    int buffer[2] = {0, 0};
    // The buffer size property fills two integers, so the target has to be an array of two; a
    // return value of 0 means success.
    ASSERT_EQ(PlatformWindowSystem::GetWindowPropertyInt(target->m_window, PlatformWindowSystem::kPropertyBufferSize, buffer), 0);
    EXPECT_EQ(buffer[0], c.expectedWidth);
    EXPECT_EQ(buffer[1], c.expectedHeight);
    EGLint w = 0, h = 0;
    // EGL is asked for the surface's own dimensions, so a surface made before the buffers were
    // resized would show up here.
    eglQuerySurface(context->GetEGLDisplay(), context->GetEGLSurface(), EGL_WIDTH, &w);
    eglQuerySurface(context->GetEGLDisplay(), context->GetEGLSurface(), EGL_HEIGHT, &h);
    EXPECT_EQ(w, c.expectedWidth);
    EXPECT_EQ(h, c.expectedHeight);
    // Starting at -1 exposes a rotation that was never written, since 0 is a valid result.
    int rotation = -1;
    PlatformWindowSystem::GetWindowPropertyInt(target->m_window, PlatformWindowSystem::kPropertyRotation, &rotation);
    // The angle is passed on as given and not normalised: "-90" must come back as -90, not 270.
    EXPECT_EQ(rotation, c.orientation ? atoi(c.orientation) : 0);
    target->Release();
}

// WIDTH and HEIGHT count only as a pair and are then used unchanged. Otherwise the display's sides
// are ordered by ORIENTATION: the longer is the width for unset, 0 and 180, the shorter for 90,
// 270 and -90. So a 600x1024 display with no orientation gives 1024x600, and with 90 gives
// 600x1024, whichever way round the display reports itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowSizeTest,
    ::testing::Values(SizeCase{nullptr, nullptr, nullptr, 1024, 600, 1024, 600},
                      SizeCase{"480", "800", nullptr, 1024, 600, 480, 800},
                      SizeCase{"480", "800", "90", 1024, 600, 480, 800},   // orientation does not change the source
                      SizeCase{"480", nullptr, nullptr, 1024, 600, 1024, 600}, // width alone: the display
                      SizeCase{nullptr, "800", nullptr, 1024, 600, 1024, 600},
                      SizeCase{nullptr, nullptr, "0", 1024, 600, 1024, 600},
                      SizeCase{nullptr, nullptr, "180", 1024, 600, 1024, 600},
                      SizeCase{nullptr, nullptr, "90", 1024, 600, 600, 1024},
                      SizeCase{nullptr, nullptr, "270", 1024, 600, 600, 1024},
                      SizeCase{nullptr, nullptr, "-90", 1024, 600, 600, 1024},
                      SizeCase{nullptr, nullptr, nullptr, 600, 1024, 1024, 600}, // a portrait display laid landscape
                      SizeCase{nullptr, nullptr, "90", 600, 1024, 600, 1024}));

TEST_F(WindowTest, SetUpAsksThePlatformForWhatTheInputDeviceNeeds)
{
    GFXRenderTarget* target = Create();
    ASSERT_NE(target, nullptr);
    // The caller holds the one reference, so the single Release further down has to destroy the
    // window and its context.
    EXPECT_EQ(target->GetRefCount(), 1u);
    EXPECT_TRUE(PlatformTest::AreNavigatorEventsRequested());
    EXPECT_TRUE(PlatformTest::AreVirtualKeyboardEventsRequested());
    EXPECT_TRUE(PlatformTest::IsRotationLocked());
    EXPECT_EQ(PlatformTest::GetLiveWindowCount(), 1);
    // The process id keeps the group name distinct between processes running at the same time.
    EXPECT_EQ(std::string(PlatformWindowSystem::GetWindowGroup(target->m_window)),
              "VekWindowGroup" + std::to_string(getpid()));
    EXPECT_EQ(PlatformWindowSystem::GetWindowBufferCount(target->m_window), 2);
    int format = 0, usage = 0;
    PlatformWindowSystem::GetWindowPropertyInt(target->m_window, PlatformWindowSystem::kPropertyFormat, &format);
    PlatformWindowSystem::GetWindowPropertyInt(target->m_window, PlatformWindowSystem::kPropertyUsage, &usage);
    EXPECT_EQ(format, 9);
    EXPECT_EQ(usage, 160);

    // The context is current on EGL, with an OpenGL ES context of at least version 2.
    GFXDeviceContext* context = target->GetContext();
    EXPECT_EQ(GFXDeviceContext::GetCurrent(), context);
    EXPECT_EQ(GFXDeviceContext::GetBackEnd(), 3);
    EXPECT_EQ(context->GetDevice(), &m_device);
    EXPECT_EQ(eglGetCurrentContext(), context->GetEGLContext());
    EGLint version = 0;
    eglQueryContext(context->GetEGLDisplay(), context->GetEGLContext(), EGL_CONTEXT_CLIENT_VERSION, &version);
    EXPECT_GE(version, 2);

    // Releasing the last reference must undo each layer: the window, the context, the current
    // binding on both the engine and EGL side, and the display's initialisation.
    target->Release();
    EXPECT_EQ(PlatformTest::GetLiveWindowCount(), 0);
    EXPECT_EQ(PlatformTest::GetLiveContextCount(), 0);
    EXPECT_EQ(GFXDeviceContext::GetCurrent(), nullptr);
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    EXPECT_FALSE(OffscreenDisplayInitialized());
}

TEST_F(WindowTest, MakeCurrentOfTheCurrentContextIsTrueAndNullReleases)
{
    GFXRenderTarget* target = Create();
    ASSERT_NE(target, nullptr);
    GFXDeviceContext* context = target->GetContext();

    // Set but not committed, so the state is dirty. If MakeCurrent did its full work for a context
    // that is already current, the flag checked below would be gone.
    context->SetStateValue(GFXDeviceContext::kStateDepthTest, 1);
    EXPECT_TRUE(GFXDeviceContext::MakeCurrent(context));
    EXPECT_TRUE(context->IsStateDirty(GFXDeviceContext::kStateDepthTest)); // nothing was reset or committed

    EXPECT_TRUE(GFXDeviceContext::MakeCurrent(nullptr));
    EXPECT_EQ(GFXDeviceContext::GetCurrent(), nullptr);
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    // Clean here means that the depth test set above was dropped by the reset and not left pending
    // for the next use.
    EXPECT_EQ(context->GetDirtyWord(0), 0u); // the old context was reset and committed on the way out

    // Back again: every state is issued once, so the library holds the reset values.
    EXPECT_TRUE(GFXDeviceContext::MakeCurrent(context));
    EXPECT_EQ(eglGetCurrentContext(), context->GetEGLContext());
    EXPECT_EQ(context->GetDirtyWord(0), 0u);
    EXPECT_EQ(context->GetDirtyWord(1), 0u);
    // The value 1 set before the switch must not survive it; the reset value is off.
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    GLint depthFunction = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunction);
    // GL's own default is GL_LESS, so reading GL_LEQUAL proves that the reset value was really
    // sent to the library.
    EXPECT_EQ(depthFunction, GL_LEQUAL);
    target->Release();
}

TEST_F(WindowTest, PresentSwapsAndSwapIntervalIsAlwaysTrue)
{
    GFXRenderTarget* target = Create();
    ASSERT_NE(target, nullptr);
    {
        // Each swap is preceded by a flush, which off-screen surfaces need to submit the frame.
        GLES2Recorder gl(true);
        target->GetContext()->Present();
        target->GetContext()->Present();
        EXPECT_EQ(gl.Count("Flush"), 2);
    }
    EXPECT_EQ(PlatformTest::GetPresentedFrameCount(), 2u);
    EXPECT_TRUE(GFXDeviceGLES2::SetSwapInterval(1));
    target->Release();
    EXPECT_TRUE(GFXDeviceGLES2::SetSwapInterval(1)); // no current context: nothing to set, still true
}

namespace
{
// One row of the failure table. The call and property together choose what fails, because the same
// platform call sets several properties; the message is the first warning expected, and the step
// number labels the test.
struct FailureCase
{
    int          step;
    PlatformCall call;
    int          property;
    const char*  message;
};

class WindowFailureTest : public WindowTest, public ::testing::WithParamInterface<FailureCase> {};
}

// Goes through Init instead of CreateWindow, so it also checks the device's state after a failure
// and the second warning, which Init adds to the one from the failing step.
TEST_P(WindowFailureTest, EachFailingStepLogsItsMessageAndLeavesNothingBehind)
{
    const FailureCase& c = GetParam();
    // The failure has to be armed before Init, which makes all the platform calls in one go.
    PlatformTest::FailNext(c.call, c.property);
    EXPECT_FALSE(m_device.Init(0, 0, 640, 480, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_FALSE(m_device.IsInitialized());
    EXPECT_EQ(m_device.GetBackEnd(), 3); // the back-end stays chosen
    EXPECT_EQ(m_device.GetCurrentRenderTarget(), nullptr);

    // The whole list is compared, so an extra warning from the clean-up, or the two in the wrong
    // order, fails the test.
    const std::vector<std::string> expected = {c.message, "Could not create 3D window"};
    EXPECT_EQ(Warnings(), expected) << "step " << c.step;
    for (const auto& e : m_log.Entries())
    {
        if (e.level == 'W') { EXPECT_EQ(e.channel, 2u); }
    }
    EXPECT_FALSE(m_log.ContainsSubstring("Window created"));

    // Steps after the window or context exists have more to undo than the early ones, but the same
    // empty state is demanded of them all.
    EXPECT_EQ(PlatformTest::GetLiveWindowCount(), 0) << "step " << c.step;
    EXPECT_EQ(PlatformTest::GetLiveContextCount(), 0) << "step " << c.step;
    EXPECT_EQ(GFXDeviceContext::GetCurrent(), nullptr) << "step " << c.step;
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT) << "step " << c.step;
    // EGL objects made before the failing step are gone too.
    EXPECT_FALSE(OffscreenDisplayInitialized()) << "step " << c.step;
}

// Rows follow the order of the calls. The message alone does not identify a step: 9 and 10 share
// one text, as do 11 and 12, and 17 and 18 fail on reading a property although their text names
// the setter. The generator therefore names each test by step number, which must stay unique
// because GoogleTest rejects duplicate names.
INSTANTIATE_TEST_SUITE_P(
    Steps, WindowFailureTest,
    ::testing::Values(
        FailureCase{4, kPlatformCallScreenRequestEvents, PlatformTest::kAnyProperty, "screen_request_events failed"},
        FailureCase{5, kPlatformCallNavigatorRequestEvents, PlatformTest::kAnyProperty, "navigator_request_events failed"},
        FailureCase{6, kPlatformCallVirtualKeyboardRequestEvents, PlatformTest::kAnyProperty,
                    "virtualkeyboard_request_events failed"},
        FailureCase{7, kPlatformCallNavigatorRotationLock, PlatformTest::kAnyProperty, "navigator_rotation_lock failed"},
        FailureCase{8, kPlatformCallEglGetDisplay, PlatformTest::kAnyProperty, "eglGetDisplay failed"},
        FailureCase{9, kPlatformCallEglInitialize, PlatformTest::kAnyProperty, "eglInitialize failed"},
        FailureCase{10, kPlatformCallEglBindAPI, PlatformTest::kAnyProperty, "eglInitialize failed"},
        FailureCase{11, kPlatformCallEglGetConfigs, PlatformTest::kAnyProperty, "eglChooseConfig failed"},
        FailureCase{12, kPlatformCallEglCreateContext, PlatformTest::kAnyProperty, "eglChooseConfig failed"},
        FailureCase{13, kPlatformCallScreenCreateWindow, PlatformTest::kAnyProperty, "screen_create_window failed"},
        FailureCase{14, kPlatformCallScreenSetWindowProperty, PlatformWindowSystem::kPropertyFormat,
                    "screen_set_window_property_iv(SCREEN_PROPERTY_FORMAT) failed"},
        FailureCase{15, kPlatformCallScreenSetWindowProperty, PlatformWindowSystem::kPropertyUsage,
                    "screen_set_window_property_iv(SCREEN_PROPERTY_USAGE) failed"},
        FailureCase{16, kPlatformCallScreenCreateWindowGroup, PlatformTest::kAnyProperty, "screen_create_window_group failed"},
        FailureCase{17, kPlatformCallScreenGetWindowProperty, PlatformWindowSystem::kPropertyDisplay,
                    "screen_set_window_property_iv(SCREEN_PROPERTY_DISPLAY) failed"},
        FailureCase{18, kPlatformCallScreenGetDisplayProperty, PlatformWindowSystem::kPropertySize,
                    "screen_set_window_property_iv(SCREEN_PROPERTY_SIZE) failed"},
        FailureCase{19, kPlatformCallScreenSetWindowProperty, PlatformWindowSystem::kPropertyRotation,
                    "screen_set_window_property_iv(SCREEN_PROPERTY_ROTATION) failed"},
        FailureCase{20, kPlatformCallScreenSetWindowProperty, PlatformWindowSystem::kPropertyBufferSize,
                    "screen_set_window_property_iv(SCREEN_PROPERTY_BUFFER_SIZE) failed"},
        FailureCase{21, kPlatformCallScreenCreateWindowBuffers, PlatformTest::kAnyProperty, "screen_create_window_buffers failed"},
        FailureCase{22, kPlatformCallEglCreateWindowSurface, PlatformTest::kAnyProperty, "eglCreateWindowSurface failed"},
        FailureCase{23, kPlatformCallEglMakeCurrent, PlatformTest::kAnyProperty, "eglMakeCurrent failed"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return "Step" + std::to_string(info.param.step); });

TEST_F(WindowTest, NoMatchingConfigurationFailsTheChoice)
{
    // A display whose configurations all lack a depth buffer cannot be had on Mesa, so the
    // configuration list is made empty instead: the choice finds nothing either way.
    PlatformTest::FailNext(kPlatformCallEglGetConfigs);
    EXPECT_EQ(Create(), nullptr);
    // Create calls the back end directly, so the second warning that Init adds is absent.
    EXPECT_EQ(Warnings(), std::vector<std::string>{"eglChooseConfig failed"});
}

TEST_F(WindowTest, FailedAllocationsReturnNullSilently)
{
    // Failing just the next allocation hits the first one that window creation makes.
    Memory::FailNextAllocations(1); // the render target
    EXPECT_EQ(Create(), nullptr);
    // The second argument lets one allocation through before the failure, so the render target
    // exists by the time its context cannot be allocated and has to be freed again.
    Memory::FailNextAllocations(1, 1); // the context, after the render target
    const uint32_t before = Memory::GetUsedBytes();
    EXPECT_EQ(Create(), nullptr);
    // Disarms the failure, so that nothing allocated later is affected.
    Memory::FailNextAllocations(0);
    EXPECT_EQ(Memory::GetUsedBytes(), before); // the render target was freed
    // Running out of memory gives a null result without a warning, unlike the platform failures
    // above, which log one for the step.
    EXPECT_TRUE(Warnings().empty());
    EXPECT_EQ(PlatformTest::GetLiveContextCount(), 0);
}

TEST_F(WindowTest, StencilConfigurationsFirstGiveAStencilSurface)
{
    // Changes the order of the configurations before Create chooses among them; set afterwards, it
    // would have no effect on this window.
    PlatformTest::SetStencilConfigsFirst(true);
    GFXRenderTarget* target = Create();
    ASSERT_NE(target, nullptr);
    GLint stencil = 0, depth = 0;
    // These queries describe the framebuffer of the current context, so they rely on Create having
    // left the new context current. Depth is checked too, as a stencil configuration must not be
    // taken at its expense.
    glGetIntegerv(GL_STENCIL_BITS, &stencil);
    glGetIntegerv(GL_DEPTH_BITS, &depth);
    EXPECT_GT(stencil, 0);
    EXPECT_GT(depth, 0);
    target->Release();
}
