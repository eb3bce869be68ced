#pragma once
#include <EGL/egl.h>

struct PlatformWindow;

// The one seam between the engine's EGL calls and EGL. Each function takes and answers what
// the EGL function of the same name does; the seam only chooses where drawing goes:
// - with an X display, an EGL display on it and window surfaces on the X11 windows;
// - without one, Mesa's surfaceless EGL display, with a pbuffer of the window's buffer size
//   standing in for the window surface (its configurations then also report EGL_WINDOW_BIT
//   wherever they offer pbuffers, since that pbuffer is what the window surface becomes).
// A release with no display (EGL_NO_DISPLAY, no surfaces, no context) is made on the current
// display, since this EGL refuses it otherwise.
// It also carries the test settings (forced failures, stencil configurations first) and
// counts presented frames for the frame limit.
class PlatformEGL
{
public:
    static EGLDisplay GetDisplay(EGLNativeDisplayType nativeDisplay);
    static EGLBoolean Initialize(EGLDisplay display, EGLint* major, EGLint* minor);
    static EGLBoolean BindAPI(EGLenum api);
    static EGLBoolean GetConfigs(EGLDisplay display, EGLConfig* configs, EGLint size, EGLint* count);
    static EGLBoolean GetConfigAttrib(EGLDisplay display, EGLConfig config, EGLint attribute, EGLint* value);
    static EGLContext CreateContext(EGLDisplay display, EGLConfig config, EGLContext share, const EGLint* attributes);
    static EGLSurface CreateWindowSurface(EGLDisplay display, EGLConfig config, PlatformWindow* window, const EGLint* attributes);
    static EGLBoolean MakeCurrent(EGLDisplay display, EGLSurface draw, EGLSurface read, EGLContext context);
    static EGLBoolean SwapBuffers(EGLDisplay display, EGLSurface surface);
    static EGLBoolean SwapInterval(EGLDisplay display, EGLint interval);
    static EGLBoolean DestroyContext(EGLDisplay display, EGLContext context);
    static EGLBoolean DestroySurface(EGLDisplay display, EGLSurface surface);
    static EGLBoolean Terminate(EGLDisplay display);
    static EGLBoolean ReleaseThread();
};
