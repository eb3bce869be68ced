// The window, EGL and presentation side of the GLES2 back-end.
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "Platform/PlatformEGL.h"
#include "Platform/PlatformNavigator.h"
#include "Platform/PlatformVirtualKeyboard.h"
#include "Platform/PlatformWindowSystem.h"
#include <cstdlib>

namespace
{
// Name and value pairs closed by EGL_NONE. Without the version entry EGL would create an OpenGL ES
// 1 context.
const EGLint kContextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
constexpr int kWindowBufferCount  = 2;
constexpr int kApplicationContext = 0;

// The first configuration, in EGL's order, that draws OpenGL ES 2.0 into a window with 8-bit
// red, green and blue in a 32-bit pixel and a depth buffer.
bool ChooseConfig(EGLDisplay display, EGLConfig* chosen)
{
    // First call of two: with a null array EGL only reports how many configurations exist, which
    // sizes the allocation.
    EGLint count = 0;
    if (!PlatformEGL::GetConfigs(display, nullptr, 0, &count) || count <= 0) return false;
    EGLConfig* configs = static_cast<EGLConfig*>(std::malloc(size_t(count) * sizeof(EGLConfig)));
    if (!configs) return false;
    // The second call overwrites count with the number of entries it filled in, and the loop below
    // is bounded by that.
    if (!PlatformEGL::GetConfigs(display, configs, count, &count))
    {
        std::free(configs);
        return false;
    }
    bool found = false;
    for (EGLint i = 0; i < count && !found; ++i)
    {
        EGLConfig c = configs[i];
        // Cleared before each query so that a failed one leaves 0, which every test below rejects,
        // instead of the previous attribute's value.
        EGLint value = 0;
        PlatformEGL::GetConfigAttrib(display, c, EGL_SURFACE_TYPE, &value);
        // Surface and renderable types are bit masks, so one bit is tested; the sizes further down
        // are plain numbers.
        if (!(value & EGL_WINDOW_BIT)) continue;
        value = 0;
        PlatformEGL::GetConfigAttrib(display, c, EGL_RENDERABLE_TYPE, &value);
        if (!(value & EGL_OPENGL_ES2_BIT)) continue;
        value = 0;
        PlatformEGL::GetConfigAttrib(display, c, EGL_DEPTH_SIZE, &value);
        if (value == 0) continue;
        value = 0;
        PlatformEGL::GetConfigAttrib(display, c, EGL_RED_SIZE, &value);
        if (value != 8) continue;
        value = 0;
        PlatformEGL::GetConfigAttrib(display, c, EGL_GREEN_SIZE, &value);
        if (value != 8) continue;
        value = 0;
        PlatformEGL::GetConfigAttrib(display, c, EGL_BLUE_SIZE, &value);
        if (value != 8) continue;
        value = 0;
        PlatformEGL::GetConfigAttrib(display, c, EGL_BUFFER_SIZE, &value);
        // EGL's buffer size is the sum of the colour and alpha bits: 8 + 8 + 8 = 24, so 32 leaves
        // 8 for alpha and a plain 24-bit configuration is passed over.
        if (value != 32) continue;
        *chosen = c;
        // Ends the loop through its condition. The configuration is a handle already copied out,
        // so it outlives the array freed below.
        found   = true;
    }
    std::free(configs);
    return found;
}

// The EGL objects made before the context records them; a failing step destroys them at
// once, since the window's tear-down only sees what the context holds.
struct PendingEGL
{
    EGLDisplay display     = EGL_NO_DISPLAY;
    bool       initialized = false;
    EGLContext context     = EGL_NO_CONTEXT;

    // Callable at any stage, since each object is tested first. The context goes before the
    // display is terminated, and the cleared fields make a second call do nothing.
    void Destroy()
    {
        if (context != EGL_NO_CONTEXT) PlatformEGL::DestroyContext(display, context);
        if (initialized) PlatformEGL::Terminate(display);
        context     = EGL_NO_CONTEXT;
        initialized = false;
    }
};

// Common exit for every failed step after the target and its context exist: it logs, destroys the
// pending EGL objects and drops the target. The null result lets callers return it directly.
GFXRenderTarget* Fail(GFXRenderTarget* target, PendingEGL& egl, const char* message)
{
    Log::Warning(kLogChannelRendering, message);
    egl.Destroy();
    target->Release();
    return nullptr;
}

// A variable set to an empty string still counts as set.
bool IsSet(const char* name) { return std::getenv(name) != nullptr; }
// An unset variable and one that doesn't start with a number both give 0.
int  IntegerOf(const char* name) { return IsSet(name) ? std::atoi(std::getenv(name)) : 0; }
}

// Builds the window in dependent stages: event sources, EGL display and context, native window
// with its properties and buffers, then the surface on top. Returns null if any checked step
// fails.
GFXRenderTarget* GFXDeviceGLES2::CreateWindow(GFXDevice* device, uint16_t x, uint16_t y, uint32_t width,
                                              uint32_t height, uint8_t fullScreen, uint8_t windowFlag)
{
    GFXRenderTarget* target = VEK_NEW(GFXRenderTarget, kMemoryTagNone);
    if (!target) return nullptr;
    GFXDeviceContext* context = VEK_NEW(GFXDeviceContext, kMemoryTagNone);
    if (!context)
    {
        target->Release();
        return nullptr;
    }
    target->SetContext(context);
    context->SetDevice(device);
    GFXDeviceContext::SetBackEnd(kBackEnd);
    // A provisional size: further down either the environment or the display's own size replaces
    // it before the buffers are made.
    context->SetSize(uint16_t(width), uint16_t(height));
    target->m_windowX    = x;
    target->m_windowY    = y;
    target->m_fullScreen = fullScreen;
    target->m_windowFlag = windowFlag;
    // Cleared before the first step that can fail, because DestroyWindow tells by this pointer
    // whether there is a native window to destroy.
    target->m_window     = nullptr;

    PendingEGL egl;
    PlatformWindowSystem::CreateContext(&target->m_screenContext, kApplicationContext);
    if (PlatformWindowSystem::RequestEvents(target->m_screenContext) != 0)
        return Fail(target, egl, "screen_request_events failed");
    if (PlatformNavigator::RequestEvents(0) != 0) return Fail(target, egl, "navigator_request_events failed");
    if (PlatformVirtualKeyboard::RequestEvents(0) != 0)
        return Fail(target, egl, "virtualkeyboard_request_events failed");
    if (PlatformNavigator::RotationLock(true) != 0) return Fail(target, egl, "navigator_rotation_lock failed");

    egl.display = PlatformEGL::GetDisplay(EGL_DEFAULT_DISPLAY);
    if (egl.display == EGL_NO_DISPLAY) return Fail(target, egl, "eglGetDisplay failed");
    if (!PlatformEGL::Initialize(egl.display, nullptr, nullptr)) return Fail(target, egl, "eglInitialize failed");
    // Set only after success, so that PendingEGL terminates only a display that was initialized.
    egl.initialized = true;
    if (!PlatformEGL::BindAPI(EGL_OPENGL_ES_API)) return Fail(target, egl, "eglInitialize failed");
    EGLConfig config = nullptr;
    // The same configuration serves the context and, later, the window surface; EGL requires the
    // two to be compatible to be made current together.
    if (!ChooseConfig(egl.display, &config)) return Fail(target, egl, "eglChooseConfig failed");
    egl.context = PlatformEGL::CreateContext(egl.display, config, EGL_NO_CONTEXT, kContextAttributes);
    if (egl.context == EGL_NO_CONTEXT) return Fail(target, egl, "eglChooseConfig failed");

    if (PlatformWindowSystem::CreateWindow(&target->m_window, target->m_screenContext) != 0)
        return Fail(target, egl, "screen_create_window failed");
    // Format, usage and size must all be in place before CreateWindowBuffers, which allocates the
    // buffers from them.
    const int format = PlatformWindowSystem::kFormatRGBX8888;
    if (PlatformWindowSystem::SetWindowPropertyInt(target->m_window, PlatformWindowSystem::kPropertyFormat, &format) != 0)
        return Fail(target, egl, "screen_set_window_property_iv(SCREEN_PROPERTY_FORMAT) failed");
    const int usage = PlatformWindowSystem::kUsageOpenGLES2;
    if (PlatformWindowSystem::SetWindowPropertyInt(target->m_window, PlatformWindowSystem::kPropertyUsage, &usage) != 0)
        return Fail(target, egl, "screen_set_window_property_iv(SCREEN_PROPERTY_USAGE) failed");
    if (PlatformWindowSystem::CreateWindowGroup(target->m_window, GetWindowGroupName()) != 0)
        return Fail(target, egl, "screen_create_window_group failed");
    void* display = nullptr;
    if (PlatformWindowSystem::GetWindowPropertyPointer(target->m_window, PlatformWindowSystem::kPropertyDisplay, &display) != 0)
        return Fail(target, egl, "screen_set_window_property_iv(SCREEN_PROPERTY_DISPLAY) failed");
    target->m_display = static_cast<PlatformDisplay*>(display);

    // The size: "WIDTH" and "HEIGHT" together win; otherwise the display's, laid out as the
    // start orientation asks (portrait for anything but a multiple of 180 degrees).
    const int orientation = IntegerOf("ORIENTATION");
    if (IsSet("WIDTH") && IsSet("HEIGHT"))
        context->SetSize(uint16_t(IntegerOf("WIDTH")), uint16_t(IntegerOf("HEIGHT")));
    else
    {
        int size[2] = {0, 0};
        if (PlatformWindowSystem::GetDisplayPropertyInt(target->m_display, PlatformWindowSystem::kPropertySize, size) != 0)
            return Fail(target, egl, "screen_set_window_property_iv(SCREEN_PROPERTY_SIZE) failed");
        // Sorting the two sides makes the result independent of how the display reports them. A
        // 768 x 1280 display gives larger 1280 and smaller 768: orientation 0 or 180 yields 1280 x
        // 768, while 90 or 270 yields 768 x 1280.
        const int larger  = size[0] > size[1] ? size[0] : size[1];
        const int smaller = size[0] > size[1] ? size[1] : size[0];
        if (orientation % 180 != 0) context->SetSize(uint16_t(smaller), uint16_t(larger));
        else                        context->SetSize(uint16_t(larger), uint16_t(smaller));
    }
    if (PlatformWindowSystem::SetWindowPropertyInt(target->m_window, PlatformWindowSystem::kPropertyRotation, &orientation) != 0)
        return Fail(target, egl, "screen_set_window_property_iv(SCREEN_PROPERTY_ROTATION) failed");
    // Read back from the context, so the buffers get the size it ended up with, whichever branch
    // chose it.
    const int bufferSize[2] = {context->GetWidth(), context->GetHeight()};
    if (PlatformWindowSystem::SetWindowPropertyInt(target->m_window, PlatformWindowSystem::kPropertyBufferSize, bufferSize) != 0)
        return Fail(target, egl, "screen_set_window_property_iv(SCREEN_PROPERTY_BUFFER_SIZE) failed");
    if (PlatformWindowSystem::CreateWindowBuffers(target->m_window, kWindowBufferCount) != 0)
        return Fail(target, egl, "screen_create_window_buffers failed");

    EGLSurface surface = PlatformEGL::CreateWindowSurface(egl.display, config, target->m_window, nullptr);
    if (surface == EGL_NO_SURFACE) return Fail(target, egl, "eglCreateWindowSurface failed");

    // From here the context holds the EGL objects and the tear-down destroys them.
    context->SetEGLHandles(egl.display, egl.context, surface);
    // Emptied because the context now holds these objects: if the next step fails, Fail would
    // otherwise destroy them here and the tear-down would do so again.
    egl = PendingEGL();
    if (!GFXDeviceContext::MakeCurrent(context)) return Fail(target, egl, "eglMakeCurrent failed");

    Log::MessageF(kLogChannelRendering, "Window created : %dx%d", int(context->GetWidth()), int(context->GetHeight()));
    // The kernel hands the window to the services that set its properties (the wake lock).
    Kernel::GetInstance().SetPlatformWindow(target->m_window);
    return target;
}

// Takes things down in reverse order of creation: EGL objects, native window, then the screen
// context it was made in. Each part is tested first and cleared afterwards, so a partly built
// target is accepted and a second call finds nothing left to destroy.
void GFXDeviceGLES2::DestroyWindow(GFXRenderTarget* target)
{
    if (!target) return;
    GFXDeviceContext* context = target->GetContext();
    if (context && context->GetEGLDisplay())
    {
        EGLDisplay display = context->GetEGLDisplay();
        PlatformEGL::MakeCurrent(EGL_NO_DISPLAY, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context->GetEGLContext())
        {
            PlatformEGL::DestroyContext(display, context->GetEGLContext());
            // Only the context handle is cleared; the display and surface are passed through
            // because the following steps still read them.
            context->SetEGLHandles(display, nullptr, context->GetEGLSurface());
        }
        if (context->GetEGLSurface())
        {
            PlatformEGL::DestroySurface(display, context->GetEGLSurface());
            context->SetEGLHandles(display, nullptr, nullptr);
        }
        // Comes after the context and surface are destroyed, since those calls need an initialized
        // display.
        PlatformEGL::Terminate(display);
        context->SetEGLHandles(nullptr, nullptr, nullptr);
    }
    // Runs even when no display was recorded, as it frees EGL's per-thread state and not something
    // the target holds.
    PlatformEGL::ReleaseThread();
    if (target->m_window)
    {
        // The kernel's pointer is dropped before the window dies, and only if it refers to this
        // one, so another window's registration survives.
        if (Kernel::GetInstance().GetPlatformWindow() == target->m_window) Kernel::GetInstance().SetPlatformWindow(nullptr);
        PlatformWindowSystem::DestroyWindow(target->m_window);
        target->m_window = nullptr;
    }
    if (target->m_screenContext)
    {
        // Events are stopped while the screen context still exists.
        PlatformWindowSystem::StopEvents(target->m_screenContext);
        PlatformWindowSystem::DestroyContext(target->m_screenContext);
        target->m_screenContext = nullptr;
    }
}

// Switches contexts in two halves: the outgoing one is brought back to its reset state and
// flushed, then the incoming one is bound and has its state issued again. A null context only
// unbinds.
bool GFXDeviceGLES2::MakeCurrent(GFXDeviceContext* context)
{
    GFXDeviceContext* current = GFXDeviceContext::GetCurrent();
    // Also covers null when nothing is current. Repeated calls for the same context therefore cost
    // no flush or state reset.
    if (context == current) return true;
    if (current)
    {
        // Must happen before the switch: GL commands go to whichever context is bound, so a later
        // commit would land in the wrong one.
        current->ResetState();
        current->Commit();
        g_gles2.Flush();
    }
    GFXDeviceContext::SetCurrent(context);
    if (!context)
    {
        PlatformEGL::MakeCurrent(EGL_NO_DISPLAY, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        return true;
    }
    EGLSurface surface = context->GetEGLSurface();
    // The one surface serves for both drawing and reading.
    if (!PlatformEGL::MakeCurrent(context->GetEGLDisplay(), surface, surface, context->GetEGLContext())) return false;
    // What the context knew of its library dates from before it was left; a reset marks every
    // state dirty, so this commit issues each state once.
    context->ForgetLibraryState();
    context->ResetState();
    context->Commit();
    return true;
}

// Does nothing for a null context or one without a surface, so it may be called before a window is
// complete.
void GFXDeviceGLES2::SwapBuffers(GFXDeviceContext* context)
{
    if (!context || !context->GetEGLSurface()) return;
    // A swap of an off-screen surface submits nothing: without this flush the driver keeps
    // queuing every frame's commands and the process grows for as long as it runs.
    g_gles2.Flush();
    PlatformEGL::SwapBuffers(context->GetEGLDisplay(), context->GetEGLSurface());
}

// The interval counts display refreshes per swap: 1 waits for the next refresh, 0 doesn't wait.
// EGL clamps it to the range the configuration supports. The result is true even when no context
// is current and nothing was set.
bool GFXDeviceGLES2::SetSwapInterval(uint32_t interval)
{
    // The interval belongs to the current context's display; without one there is none to set.
    if (GFXDeviceContext* current = GFXDeviceContext::GetCurrent())
        PlatformEGL::SwapInterval(current->GetEGLDisplay(), EGLint(interval));
    return true;
}
