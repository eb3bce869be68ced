#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"

class GFXDevice;
class GFXDeviceContext;
class GFXRenderTarget;

// The OpenGL ES 2.0 back-end of the device (back-end code 3): operations that receive the
// device or a context. This part holds the window, the EGL side of drawing and the display
// queries.
class GFXDeviceGLES2
{
public:
    static constexpr uint8_t kBackEnd = 3;

    // The window, its EGL context and surface, and the main render target (reference count 1)
    // that owns them; null after a warning when a step fails.
    static GFXRenderTarget* CreateWindow(GFXDevice* device, uint16_t x, uint16_t y, uint32_t width, uint32_t height,
                                         uint8_t fullScreen, uint8_t windowFlag);
    static void DestroyWindow(GFXRenderTarget* target);
    static bool MakeCurrent(GFXDeviceContext* context);
    static void SwapBuffers(GFXDeviceContext* context);
    static bool SetSwapInterval(uint32_t interval);

    // Display queries.
    static uint8_t     ChooseBackEnd() { return kBackEnd; }
    static const char* GetDisplayAdapterName() { return "Unknown"; }
    static bool GetCurrentScreenResolution(const GFXDevice* device, uint16_t& width, uint16_t& height);
    static bool GetValidDisplayModes(const GFXDevice* device, Array<uint32_t>& modes);
    static bool IsFullScreen(const GFXDevice* device);
    static bool EnterFullScreen(GFXDevice* device) { return false; }
    static bool LeaveFullScreen(GFXDevice* device) { return false; }

    // The name of the application's window group, "VekWindowGroup" + process id, as the
    // system information keeps it.
    static const char* GetWindowGroupName();
};
