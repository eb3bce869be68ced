/*
 * Forwards calls to EGL and decides in GetDisplay whether drawing goes to X11 windows or to
 * off-screen buffers. That choice travels through g_offscreenDisplay: GetConfigAttrib and
 * CreateWindowSurface compare their display with it, so the display they are given must come from
 * GetDisplay for the off-screen treatment to apply. The calls that tests can make fail ask
 * PlatformTest before they reach EGL, so a forced failure leaves EGL's state untouched.
 * SwapBuffers also reports frames to PlatformServices.
 */
#include "Platform/PlatformEGL.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformTest.h"
#include "Platform/PlatformWindowSystem.h"
#include "Platform/PlatformX11.h"
#include <EGL/eglext.h>
#include <algorithm>
#include <atomic>
#include <vector>

namespace
{
// The off-screen display, remembered so that its configurations and surfaces are treated as
// standing in for windows.
std::atomic<EGLDisplay> g_offscreenDisplay{EGL_NO_DISPLAY};

// The first test matters because g_offscreenDisplay starts as EGL_NO_DISPLAY: without it, a
// missing display would compare equal and count as off-screen.
bool IsOffscreen(EGLDisplay display) { return display != EGL_NO_DISPLAY && display == g_offscreenDisplay.load(); }

EGLint Attribute(EGLDisplay display, EGLConfig config, EGLint attribute)
{
    // Stays 0 when the query fails, so GetConfigs sorts a configuration it cannot query among
    // those without stencil.
    EGLint value = 0;
    eglGetConfigAttrib(display, config, attribute, &value);
    return value;
}
}

EGLDisplay PlatformEGL::GetDisplay(EGLNativeDisplayType)
{
    if (PlatformTest::ShouldFail(kPlatformCallEglGetDisplay)) return EGL_NO_DISPLAY;
    if (void* x11 = PlatformX11::GetDisplay()) return eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, x11, nullptr);
    EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    // Remembered only on this path: a display opened on X11 is not stored, so its windows get real
    // window surfaces.
    if (display != EGL_NO_DISPLAY) g_offscreenDisplay = display;
    return display;
}

EGLBoolean PlatformEGL::Initialize(EGLDisplay display, EGLint* major, EGLint* minor)
{
    if (PlatformTest::ShouldFail(kPlatformCallEglInitialize)) return EGL_FALSE;
    return eglInitialize(display, major, minor);
}

EGLBoolean PlatformEGL::BindAPI(EGLenum api)
{
    if (PlatformTest::ShouldFail(kPlatformCallEglBindAPI)) return EGL_FALSE;
    return eglBindAPI(api);
}

EGLBoolean PlatformEGL::GetConfigs(EGLDisplay display, EGLConfig* configs, EGLint size, EGLint* count)
{
    if (PlatformTest::ShouldFail(kPlatformCallEglGetConfigs)) return EGL_FALSE;
    // A null array only asks for the number of configurations, which reordering does not change,
    // so it goes straight to EGL.
    if (!configs || !PlatformTest::AreStencilConfigsFirst()) return eglGetConfigs(display, configs, size, count);

    EGLint total = 0;
    // The whole list is fetched before sorting, because a stencil configuration may lie beyond the
    // first size entries that the caller has room for.
    if (!eglGetConfigs(display, nullptr, 0, &total)) return EGL_FALSE;
    std::vector<EGLConfig> all(size_t(std::max(total, 0)));
    if (total > 0 && !eglGetConfigs(display, all.data(), total, &total)) return EGL_FALSE;
    all.resize(size_t(total));
    // Stable, so EGL's own order of preference survives inside both groups: stencil sizes 0, 8, 0,
    // 8 for A, B, C, D give B, D, A, C.
    std::stable_partition(all.begin(), all.end(),
                          [display](EGLConfig c) { return Attribute(display, c, EGL_STENCIL_SIZE) > 0; });
    // With 10 configurations and room for 4, the first 4 after sorting are copied and count
    // becomes 4, not 10.
    EGLint n = std::min<EGLint>(size, EGLint(all.size()));
    std::copy(all.begin(), all.begin() + n, configs);
    if (count) *count = n;
    return EGL_TRUE;
}

EGLBoolean PlatformEGL::GetConfigAttrib(EGLDisplay display, EGLConfig config, EGLint attribute, EGLint* value)
{
    EGLBoolean ok = eglGetConfigAttrib(display, config, attribute, value);
    // Only the reported value changes, not the configuration: a surface type of 0x1 (pbuffer) is
    // answered as 0x5 (pbuffer and window), so a caller that looks for window support accepts it.
    if (ok && value && attribute == EGL_SURFACE_TYPE && IsOffscreen(display) && (*value & EGL_PBUFFER_BIT))
        *value |= EGL_WINDOW_BIT;
    return ok;
}

EGLContext PlatformEGL::CreateContext(EGLDisplay display, EGLConfig config, EGLContext share, const EGLint* attributes)
{
    if (PlatformTest::ShouldFail(kPlatformCallEglCreateContext)) return EGL_NO_CONTEXT;
    return eglCreateContext(display, config, share, attributes);
}

EGLSurface PlatformEGL::CreateWindowSurface(EGLDisplay display, EGLConfig config, PlatformWindow* window, const EGLint*)
{
    if (!window || PlatformTest::ShouldFail(kPlatformCallEglCreateWindowSurface)) return EGL_NO_SURFACE;
    if (IsOffscreen(display))
    {
        int size[2] = {0, 0};
        if (PlatformWindowSystem::GetWindowPropertyInt(window, PlatformWindowSystem::kPropertyBufferSize, size) != 0)
            return EGL_NO_SURFACE;
        // The size is read once, here, so the pbuffer keeps it if the window's buffer size changes
        // later. A buffer size of 1280 by 720 yields a 1280 by 720 pbuffer.
        const EGLint pbuffer[] = {EGL_WIDTH, size[0], EGL_HEIGHT, size[1], EGL_NONE};
        return eglCreatePbufferSurface(display, config, pbuffer);
    }
    // The X11 window must have the configuration's visual before EGL can draw into it.
    EGLint visual = 0;
    eglGetConfigAttrib(display, config, EGL_NATIVE_VISUAL_ID, &visual);
    if (PlatformWindowSystem::MatchNativeVisual(window, static_cast<unsigned long>(visual)) != 0) return EGL_NO_SURFACE;
    unsigned long native = PlatformWindowSystem::GetNativeWindow(window);
    if (!native) return EGL_NO_SURFACE;
    // For X11, the platform variant of this call takes a pointer to the window identifier, not the
    // identifier itself, hence the address of the local variable.
    return eglCreatePlatformWindowSurface(display, config, &native, nullptr);
}

EGLBoolean PlatformEGL::MakeCurrent(EGLDisplay display, EGLSurface draw, EGLSurface read, EGLContext context)
{
    if (PlatformTest::ShouldFail(kPlatformCallEglMakeCurrent)) return EGL_FALSE;
    // Releasing with no display is refused by this EGL (bad display); the release is done on
    // the display that is current, and is trivially done when none is.
    if (display == EGL_NO_DISPLAY && draw == EGL_NO_SURFACE && read == EGL_NO_SURFACE && context == EGL_NO_CONTEXT)
    {
        EGLDisplay current = eglGetCurrentDisplay();
        return current == EGL_NO_DISPLAY ? EGL_TRUE : eglMakeCurrent(current, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    return eglMakeCurrent(display, draw, read, context);
}

EGLBoolean PlatformEGL::SwapBuffers(EGLDisplay display, EGLSurface surface)
{
    if (PlatformTest::ShouldFail(kPlatformCallEglSwapBuffers)) return EGL_FALSE;
    EGLBoolean ok = eglSwapBuffers(display, surface);
    // Counted even when eglSwapBuffers fails, but not on a forced failure, which returns earlier.
    PlatformServices::CountFrame();
    return ok;
}

EGLBoolean PlatformEGL::SwapInterval(EGLDisplay display, EGLint interval) { return eglSwapInterval(display, interval); }

EGLBoolean PlatformEGL::DestroyContext(EGLDisplay display, EGLContext context)
{
    return eglDestroyContext(display, context);
}

EGLBoolean PlatformEGL::DestroySurface(EGLDisplay display, EGLSurface surface)
{
    return eglDestroySurface(display, surface);
}

EGLBoolean PlatformEGL::Terminate(EGLDisplay display) { return eglTerminate(display); }

EGLBoolean PlatformEGL::ReleaseThread() { return eglReleaseThread(); }
