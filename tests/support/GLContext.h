#pragma once
#include <EGL/egl.h>
#include <cstdint>
#include <vector>

// A headless OpenGL ES 2.0 context on Mesa: EGL's surfaceless platform, a pbuffer of the
// given size with 8-bit RGBA and a 24-bit depth buffer (and 8 stencil bits when asked), made
// current on construction and torn down on destruction. Tests check IsValid first.
class GLContext
{
public:
    // Keeps Mesa's driver (and its code generator) loaded until the process ends. Mesa
    // unloads it when the last display is terminated; the sanitizer then cannot name the
    // library of the driver's own leftover allocations, so they escape the suppression list.
    static void PinDriverLibraries();
    explicit GLContext(int width = 64, int height = 64, bool stencil = false);
    ~GLContext();
    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;

    bool       IsValid() const { return m_surface != EGL_NO_SURFACE && m_current; }
    EGLDisplay GetDisplay() const { return m_display; }
    EGLContext GetContext() const { return m_context; }
    EGLSurface GetSurface() const { return m_surface; }
    bool       MakeCurrent();

    // RGBA bytes of a rectangle of the surface, bottom row first (glReadPixels order).
    std::vector<uint8_t> ReadPixels(int x, int y, int width, int height) const;

private:
    EGLDisplay m_display;
    EGLContext m_context;
    EGLSurface m_surface;
    bool       m_current;
};
