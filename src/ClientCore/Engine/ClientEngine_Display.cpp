/*
 * Carries the player's display, input and sound settings over to the kernel's devices.
 * CreateDisplay chooses a position and size and passes them to CreateGraphicsDevice, which opens
 * the device windowed; SetUpRenderer has to follow for full screen to begin. SetViewport,
 * SetFullScreen and SetOrientation store their value in the settings first and touch a device only
 * once it is initialised, so earlier calls take effect when the display is set up. The display
 * rectangle is written by SetDisplayWindow and read by SetInputArea, and is separate from the
 * viewport kept in the settings.
 */
#include "ClientCore/Engine/ClientEngine.h"
#include "ClientCore/Engine/ClientSettings.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

// For a value above 3 degrees is left untouched, so callers must test the result before using it.
// Values 1 and 3 are opposite quarter turns, -90 and 90.
bool ClientEngine::OrientationToRotation(uint32_t orientation, int16_t& degrees)
{
    switch (orientation)
    {
    case 0: degrees = 0; return true;
    case 1: degrees = -90; return true;
    case 2: degrees = 180; return true;
    case 3: degrees = 90; return true;
    default: return false;
    }
}

// Levels other than 2 and 3, including 1 and negative ones, give 0 taps; level 3 gives 4, not 3.
uint8_t ClientEngine::MultisamplingTaps(int32_t aaLevel)
{
    if (aaLevel == 2) return 2;
    if (aaLevel == 3) return 4;
    return 0;
}

// Graphics and input get the same angle, so input positions keep matching the rotated picture. An
// orientation outside 0-3 changes neither device and the previous rotation stays.
void ClientEngine::SetDeviceRotation(uint32_t orientation)
{
    int16_t degrees = 0;
    if (!m_kernel || !OrientationToRotation(orientation, degrees)) return;
    if (GFXDevice* device = m_kernel->GetGFXDevice()) device->SetViewportRotation(degrees);
    if (INPDevice* input = m_kernel->GetINPDevice()) input->SetScreenRotation(degrees);
}

void ClientEngine::ApplyFailSafeSize(ClientSettings& settings, bool failSafe)
{
    const ClientDisplaySettings& d = settings.GetDisplay();
    // The count test also guards index 1. A width of exactly 640 is kept; 800 is replaced by the
    // second mode if two are listed, and kept if there is only one.
    if (failSafe && settings.GetEffectiveFullScreenWidth() > 640 && d.displayModes.GetCount() > 1)
        settings.SetFullScreenSize(d.displayModes[1].width, d.displayModes[1].height);
}

GFXDevice* ClientEngine::CreateDisplay(PlatformWindow* window)
{
    if (!m_settings || !m_kernel) return nullptr;
    int16_t  x = 0, y = 0;
    uint16_t width = 0, height = 0;
    // The input area comes from the display rectangle, not from the viewport that sizes the device
    // below.
    SetInputArea(m_settings->GetEffectiveFullScreen());
    if (m_settings->GetEffectiveFullScreen())
    {
        width  = m_settings->GetEffectiveFullScreenWidth();
        height = m_settings->GetEffectiveFullScreenHeight();
    }
    else
    {
        const ClientDisplaySettings& d = m_settings->GetDisplay();
        x      = d.viewportX;
        y      = d.viewportY;
        width  = d.viewportWidth;
        height = d.viewportHeight;
    }
    // The full-screen argument is 0 even when the full-screen size was chosen: SetUpRenderer later
    // finds that the setting differs from the device and makes the switch.
    return CreateGraphicsDevice(x, y, width, height, 0, m_settings->GetEffectiveAALevel(),
                                m_settings->GetEffectiveShadowLevel(), m_settings->GetEffectivePostRELevel(), window);
}

GFXDevice* ClientEngine::CreateGraphicsDevice(int16_t x, int16_t y, uint16_t width, uint16_t height, uint8_t fullScreen,
                                              int32_t aaLevel, int32_t shadowLevel, int32_t postRELevel,
                                              PlatformWindow* window)
{
    GFXDevice* device = m_kernel ? m_kernel->GetGFXDevice() : nullptr;
    if (!device || !m_settings) return nullptr;
    device->SetClearColor(m_settings->GetDisplay().backgroundColour);
    const int32_t renderType = m_settings->GetEffectiveRenderType();
    // The window handle of the host is not a number this device can use: the device makes
    // its own window (or off-screen surface) and the kernel keeps it.
    (void)window;
    // The flag after the taps is inverted: it is 1 when the post level is 0. Render types 0 and 1
    // each raise a flag of their own, and another type raises neither. On failure the fail-safe
    // setting and the main render target stay as they were.
    if (!device->Init(uint16_t(x), uint16_t(y), width, height, fullScreen, 1, MultisamplingTaps(aaLevel),
                      postRELevel == 0 ? 1 : 0, 0, renderType == 1 ? 1 : 0, renderType == 0 ? 1 : 0, 0))
        return nullptr;

    // The programmable pipeline is always there on this device: fail-safe only when a
    // shader path was asked for without it.
    const bool noShaders = device->GetBackEnd() == GFXDevice::kBackEndNoDriver;
    // Render type 0 asks for no shader path, so it stays out of fail-safe even on a back end
    // without a driver.
    const bool failSafe  = noShaders && renderType != 0;
    m_settings->SetFailSafe(failSafe);
    ApplyFailSafeSize(*m_settings, failSafe);

    GFXRenderTarget* target = device->GetDefaultRenderTarget();
    if (target != m_kernel->GetMainRenderTarget()) m_kernel->SetMainRenderTarget(target);

    // No shadow manager exists yet in the renderer; the shadow level has nothing to switch.
    (void)shadowLevel;
    m_kernel->GetRenderer();
    // An orientation set before the device was initialised was only stored; this is where it
    // reaches the devices.
    SetDeviceRotation(m_settings->GetDisplay().orientation);
    return device;
}

// The rectangle is kept as edges while the input device takes a position and a size: left 10 and
// right 650 become x 10 and width 640.
void ClientEngine::SetInputArea(bool fullScreen)
{
    INPDevice* input = m_kernel ? m_kernel->GetINPDevice() : nullptr;
    if (!input) return;
    if (fullScreen)
    {
        // An all-zero rectangle stands for the whole screen.
        input->SetViewport(0, 0, 0, 0);
        input->SetApplicationActive(true);
    }
    else
        input->SetViewport(float(m_displayLeft), float(m_displayTop), float(m_displayRight - m_displayLeft),
                           float(m_displayBottom - m_displayTop));
}

void ClientEngine::SwitchFullScreen(GFXDevice& device, bool fullScreen)
{
    if (fullScreen)
        device.EnterFullScreen();
    else
        device.LeaveFullScreen();
    SetInputArea(fullScreen);
    // SetViewport holds back render target changes during full screen, so a viewport that moved
    // meanwhile is applied here on the way out.
    if (!fullScreen) ApplyViewportToRenderTarget();
}

void ClientEngine::ApplyViewportToRenderTarget()
{
    GFXDevice* device = m_kernel ? m_kernel->GetGFXDevice() : nullptr;
    GFXRenderTarget* target = device ? device->GetDefaultRenderTarget() : nullptr;
    if (!target || !m_settings) return;
    const ClientDisplaySettings& d = m_settings->GetDisplay();
    target->SetWindowSize(uint16_t(d.viewportX), uint16_t(d.viewportY));
    target->SetSurfaceSize(d.viewportWidth, d.viewportHeight);
}

void ClientEngine::SetUpRenderer()
{
    if (!m_kernel) return;
    GFXDevice* device = m_kernel->GetGFXDevice();
    if (device && device->IsInitialized() && m_settings &&
        (m_state == kClientStateFetchingStartPack || m_settings->GetEffectiveFullScreen() != device->IsFullScreen()))
    {
        // While the start pack is being fetched the switch is made even if the device is already
        // in the wanted mode, which also sets the input area again.
        SwitchFullScreen(*device, m_settings->GetEffectiveFullScreen());
        SetDeviceRotation(m_settings->GetDisplay().orientation);
    }
    // Created on first use once the device is initialised.
    m_kernel->GetRenderer();
}

void ClientEngine::SetViewport(PlatformWindow* window, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    if (!m_settings) return;
    const int16_t  x = int16_t(left), y = int16_t(top);
    // Callers must pass right >= left and bottom >= top. Edges 100 and 740 give a width of 640,
    // but a difference of -1 would wrap to 65535 in 16 bits.
    const uint16_t w = uint16_t(right - left), h = uint16_t(bottom - top);
    if (window != m_viewportWindow)
    {
        // A new window only has its rectangle recorded; the render target is left alone until a
        // later call for the same window changes the rectangle, or full screen is left.
        m_viewportWindow = window;
        m_settings->SetViewport(x, y, w, h);
        return;
    }
    const ClientDisplaySettings& d = m_settings->GetDisplay();
    // Compared before the store below, because d may refer to the very data that the store
    // overwrites.
    const bool changed = d.viewportX != x || d.viewportY != y || d.viewportWidth != w || d.viewportHeight != h;
    m_settings->SetViewport(x, y, w, h);
    GFXDevice* device = m_kernel ? m_kernel->GetGFXDevice() : nullptr;
    if (device && device->IsInitialized() && !m_settings->GetEffectiveFullScreen() && changed)
        ApplyViewportToRenderTarget();
}

void ClientEngine::SetDisplayWindow(PlatformWindow* window, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    if (!m_settings) return;
    m_displayWindow = window;
    GFXDevice* device = m_kernel ? m_kernel->GetGFXDevice() : nullptr;
    if (device && device->IsInitialized() && m_settings->GetEffectiveFullScreen())
    {
        // Full screen owns the input area for now, so the rectangle is only remembered;
        // SetInputArea uses it once full screen ends.
        m_displayTop = top, m_displayLeft = left, m_displayBottom = bottom, m_displayRight = right;
        return;
    }
    INPDevice* input = m_kernel ? m_kernel->GetINPDevice() : nullptr;
    // Before the start orientation is known only the window pointer is kept. LoadGame reads the
    // orientation and then takes the screen size from that window.
    if (!input || !input->IsOrientationKnown()) return;
    input->ReadScreenSize(window);
    input->SetViewport(float(left), float(top), float(right - left), float(bottom - top));
    input->EnableMouse();
    input->EnableKeyboard();
    input->EnableJoypad();
    m_displayTop = top, m_displayLeft = left, m_displayBottom = bottom, m_displayRight = right;
}

void ClientEngine::SetFullScreen(bool fullScreen)
{
    GFXDevice* device = m_kernel ? m_kernel->GetGFXDevice() : nullptr;
    if (!m_kernel || !device || !device->IsInitialized() || !m_settings)
    {
        // Without an initialised device the wish is only stored, and SetUpRenderer acts on it
        // later.
        if (m_settings) m_settings->SetFullScreen(fullScreen);
        return;
    }
    // The effective value is read on both sides of the store, so a call that does not change it
    // leaves the device alone.
    const bool before = m_settings->GetEffectiveFullScreen();
    m_settings->SetFullScreen(fullScreen);
    const bool after = m_settings->GetEffectiveFullScreen();
    if (before == after) return;
    SwitchFullScreen(*device, after);
}

void ClientEngine::SetOrientation(uint32_t orientation)
{
    if (!m_settings) return;
    GFXDevice* device = m_kernel ? m_kernel->GetGFXDevice() : nullptr;
    if (!device || !device->IsInitialized())
    {
        m_settings->SetOrientation(orientation);
        return;
    }
    // Must be worked out before the store, or the old and new values would be equal and the
    // devices would not turn.
    const bool changed = m_settings->GetDisplay().orientation != orientation;
    m_settings->SetOrientation(orientation);
    if (changed) SetDeviceRotation(orientation);
}

void ClientEngine::ApplySoundLevels()
{
    if (!m_kernel || !m_settings) return;
    SNDDevice* sound = m_kernel->GetSNDDevice();
    if (!sound) return;
    const int32_t soundLevel = m_settings->GetSoundLevel();
    const int32_t musicLevel = m_settings->GetMusicLevel();
    // Levels are percentages: 50 gives a gain of 0.5. If just one level is above 0, the other is
    // silenced by its own gain; if neither is, the master volume goes to 0 and the gains keep
    // their last values.
    if (soundLevel > 0 || musicLevel > 0)
    {
        sound->SetMasterVolume(1.0f);
        sound->SetSoundGain(soundLevel > 0 ? float(soundLevel) / 100.0f : 0.0f);
        sound->SetMusicGain(musicLevel > 0 ? float(musicLevel) / 100.0f : 0.0f);
    }
    else
        sound->SetMasterVolume(0.0f);
}
