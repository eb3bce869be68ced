/*
 * Opens the display, config, context and pbuffer in turn and stops at the first failure. The
 * handles not reached keep their EGL_NO_ values, which makes IsValid false and tells the
 * destructor what there is to release.
 */
#include "support/GLContext.h"
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <cstddef>
#include <cstring>
#include <dlfcn.h>
#include <link.h>

void GLContext::PinDriverLibraries()
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* name = info->dlpi_name;
            // RTLD_NOLOAD loads nothing new: it only finds a library already in the process, and
            // RTLD_NODELETE then marks it to stay.
            if (name && (std::strstr(name, "_dri.so") || std::strstr(name, "libgallium") || std::strstr(name, "libLLVM")))
                dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            // Zero lets the walk go on to the next library.
            return 0;
        },
        nullptr);
}

GLContext::GLContext(int width, int height, bool stencil)
    : m_display(EGL_NO_DISPLAY), m_context(EGL_NO_CONTEXT), m_surface(EGL_NO_SURFACE), m_current(false)
{
    m_display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (m_display == EGL_NO_DISPLAY || !eglInitialize(m_display, nullptr, nullptr)) return;
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                 EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                 EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, stencil ? 8 : 0, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint    count  = 0;
    if (!eglChooseConfig(m_display, attributes, &config, 1, &count) || count < 1) return;
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    m_context = eglCreateContext(m_display, config, EGL_NO_CONTEXT, contextAttributes);
    if (m_context == EGL_NO_CONTEXT) return;
    const EGLint pbuffer[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    m_surface = eglCreatePbufferSurface(m_display, config, pbuffer);
    if (m_surface == EGL_NO_SURFACE) return;
    MakeCurrent();
    // Comes last because the driver has to be loaded before it can be found and pinned.
    PinDriverLibraries();
}

GLContext::~GLContext()
{
    if (m_display == EGL_NO_DISPLAY) return;
    // Released first, since EGL puts off destroying a context or surface that is still current.
    eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (m_surface != EGL_NO_SURFACE) eglDestroySurface(m_display, m_surface);
    if (m_context != EGL_NO_CONTEXT) eglDestroyContext(m_display, m_context);
    eglTerminate(m_display);
    eglReleaseThread();
}

bool GLContext::MakeCurrent()
{
    // Holds the outcome of this call only; making another context current later does not clear it.
    m_current = m_surface != EGL_NO_SURFACE && eglMakeCurrent(m_display, m_surface, m_surface, m_context);
    return m_current;
}

std::vector<uint8_t> GLContext::ReadPixels(int x, int y, int width, int height) const
{
    // Four bytes a pixel, so rows have no padding under GL's default pack alignment of 4.
    std::vector<uint8_t> pixels(std::size_t(width) * std::size_t(height) * 4);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}
