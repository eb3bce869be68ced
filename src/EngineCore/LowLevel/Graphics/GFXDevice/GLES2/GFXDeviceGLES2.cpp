/*
 * Answers display queries from the device's default render target and its context, and on a reset
 * makes the current context drop its cached library state.
 */
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include "EngineCore/LowLevel/Core/SystemInfo.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include <cstdio>
#include <unistd.h>

bool GFXDeviceGLES2::GetCurrentScreenResolution(const GFXDevice* device, uint16_t& width, uint16_t& height)
{
    GFXRenderTarget* target = device ? device->GetDefaultRenderTarget() : nullptr;
    // On failure, width and height keep the caller's values.
    if (!target || !target->GetContext()) return false;
    width  = target->GetContext()->GetWidth();
    height = target->GetContext()->GetHeight();
    return true;
}

bool GFXDeviceGLES2::GetDisplayModes(const GFXDevice* device, Array<uint32_t>& modes)
{
    // Emptied first, so a failed size query leaves no stale modes; at 1280 by 720 the single entry
    // is 0x02D00500.
    modes.RemoveAll(false);
    uint16_t width = 0, height = 0;
    if (!GetCurrentScreenResolution(device, width, height)) return false;
    // One mode: the window's size, 16-bit width in the low half, height in the high half.
    return modes.Add(uint32_t(width) | (uint32_t(height) << 16)) != Array<uint32_t>::kInvalidIndex;
}

bool GFXDeviceGLES2::IsFullScreen(const GFXDevice* device)
{
    GFXRenderTarget* target = device ? device->GetDefaultRenderTarget() : nullptr;
    // Without a device or target the answer is false, not an error.
    return target && target->m_fullScreen != 0;
}

bool GFXDeviceGLES2::ResetDevice(GFXDevice*)
{
    // Acts on the current context, not the device argument; with none current, the reset still
    // succeeds.
    if (GFXDeviceContext* context = GFXDeviceContext::GetCurrent()) context->ForgetLibraryState();
    return true;
}

const char* GFXDeviceGLES2::GetWindowGroupName() { return SystemInfo::GetWindowGroupName(); }
