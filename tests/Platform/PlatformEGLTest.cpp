/*
 * Runs the platform layer's EGL calls on an off-screen display and checks how configurations,
 * window surfaces and contexts behave there. The fixture opens and initialises the default display
 * and gives it back after each test. Its two helpers read through PlatformEGL, while the tests
 * call egl functions directly where they want the driver's own answer to compare with. The last
 * test follows a surface from its window to its release.
 */
#include <gtest/gtest.h>
#include "Platform/PlatformEGL.h"
#include "Platform/PlatformTest.h"
#include "Platform/PlatformWindowSystem.h"
#include <vector>

namespace
{
// The off-screen EGL display of the platform layer, initialised for one test.
class PlatformEGLTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlatformTest::Reset();
        ASSERT_FALSE(PlatformWindowSystem::UsesX11()) << "these tests run without a display";
        m_display = PlatformEGL::GetDisplay(EGL_DEFAULT_DISPLAY);
        ASSERT_NE(m_display, EGL_NO_DISPLAY);
        ASSERT_TRUE(PlatformEGL::Initialize(m_display, nullptr, nullptr));
    }
    void TearDown() override
    {
        // The context is released before the display is terminated, because EGL keeps a current
        // context and its surfaces alive until they are no longer current.
        PlatformEGL::MakeCurrent(EGL_NO_DISPLAY, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        PlatformEGL::Terminate(m_display);
        PlatformEGL::ReleaseThread();
        PlatformTest::Reset();
    }
    std::vector<EGLConfig> Configs()
    {
        // Asked twice: a null array gives the number of configurations, then the array of that
        // size is filled. The final resize follows the count actually written.
        EGLint count = 0;
        PlatformEGL::GetConfigs(m_display, nullptr, 0, &count);
        std::vector<EGLConfig> configs(size_t(count > 0 ? count : 0));
        PlatformEGL::GetConfigs(m_display, configs.data(), count, &count);
        configs.resize(size_t(count));
        return configs;
    }
    EGLint Attribute(EGLConfig config, EGLint attribute)
    {
        EGLint value = 0;
        PlatformEGL::GetConfigAttrib(m_display, config, attribute, &value);
        return value;
    }
    EGLDisplay m_display = EGL_NO_DISPLAY;
};
}

TEST_F(PlatformEGLTest, PbufferConfigurationsStandInForWindowConfigurations)
{
    const std::vector<EGLConfig> configs = Configs();
    ASSERT_FALSE(configs.empty());
    for (EGLConfig c : configs)
    {
        // The raw value comes straight from the driver. A configuration that can make pbuffers
        // must show the window bit through PlatformEGL, and one that cannot must not.
        EGLint raw = 0;
        eglGetConfigAttrib(m_display, c, EGL_SURFACE_TYPE, &raw);
        EXPECT_EQ((Attribute(c, EGL_SURFACE_TYPE) & EGL_WINDOW_BIT) != 0, (raw & EGL_PBUFFER_BIT) != 0);
    }
    // Mesa lists a stencil-less configuration first.
    EXPECT_EQ(Attribute(configs[0], EGL_STENCIL_SIZE), 0);
}

TEST_F(PlatformEGLTest, StencilConfigurationsFirstWhenAsked)
{
    const std::vector<EGLConfig> natural = Configs();
    PlatformTest::SetStencilConfigsFirst(true);
    const std::vector<EGLConfig> reordered = Configs();
    ASSERT_EQ(reordered.size(), natural.size());
    // Counts the configurations with a stencil buffer. With 3 of 5, the reordered places 0 to 2
    // must have one and places 3 and 4 must not.
    size_t withStencil = 0;
    for (EGLConfig c : natural) withStencil += Attribute(c, EGL_STENCIL_SIZE) > 0;
    ASSERT_GT(withStencil, 0u);
    for (size_t i = 0; i < reordered.size(); ++i)
        EXPECT_EQ(Attribute(reordered[i], EGL_STENCIL_SIZE) > 0, i < withStencil) << i;

    // A short array gets the first ones of that order.
    EGLConfig two[2] = {};
    EGLint count = 0;
    ASSERT_TRUE(PlatformEGL::GetConfigs(m_display, two, 2, &count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(two[0], reordered[0]);
    EXPECT_EQ(two[1], reordered[1]);
}

TEST_F(PlatformEGLTest, WindowSurfaceIsAPbufferOfTheWindowBufferSize)
{
    PlatformScreenContext* screen = nullptr;
    PlatformWindow*        window = nullptr;
    ASSERT_EQ(PlatformWindowSystem::CreateContext(&screen, 0), 0);
    ASSERT_EQ(PlatformWindowSystem::CreateWindow(&window, screen), 0);
    // The size is set before the surface is made, since the surface takes its width and height
    // from this window property.
    const int size[2] = {300, 140};
    PlatformWindowSystem::SetWindowPropertyInt(window, PlatformWindowSystem::kPropertyBufferSize, size);

    ASSERT_TRUE(PlatformEGL::BindAPI(EGL_OPENGL_ES_API));
    const std::vector<EGLConfig> configs = Configs();
    EGLConfig config = nullptr;
    for (EGLConfig c : configs)
        if (Attribute(c, EGL_RED_SIZE) == 8 && Attribute(c, EGL_BUFFER_SIZE) == 32) { config = c; break; }
    ASSERT_NE(config, nullptr);
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = PlatformEGL::CreateContext(m_display, config, EGL_NO_CONTEXT, attributes);
    ASSERT_NE(context, EGL_NO_CONTEXT);
    // A null window gives no surface, even with a valid display and configuration.
    EXPECT_EQ(PlatformEGL::CreateWindowSurface(m_display, config, nullptr, nullptr), EGL_NO_SURFACE);
    EGLSurface surface = PlatformEGL::CreateWindowSurface(m_display, config, window, nullptr);
    ASSERT_NE(surface, EGL_NO_SURFACE);
    EGLint w = 0, h = 0;
    eglQuerySurface(m_display, surface, EGL_WIDTH, &w);
    eglQuerySurface(m_display, surface, EGL_HEIGHT, &h);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 140);

    ASSERT_TRUE(PlatformEGL::MakeCurrent(m_display, surface, surface, context));
    // Asked of EGL itself, to show that the call through PlatformEGL changed the thread's real
    // binding.
    EXPECT_EQ(eglGetCurrentContext(), context);
    // Releasing with no display works on this EGL through the seam.
    EXPECT_TRUE(PlatformEGL::MakeCurrent(EGL_NO_DISPLAY, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    // Releasing again with nothing current succeeds too.
    EXPECT_TRUE(PlatformEGL::MakeCurrent(EGL_NO_DISPLAY, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));

    EXPECT_TRUE(PlatformEGL::DestroySurface(m_display, surface));
    EXPECT_TRUE(PlatformEGL::DestroyContext(m_display, context));
    // The window needs no call of its own: destroying its screen context takes it along.
    PlatformWindowSystem::DestroyContext(screen);
}
