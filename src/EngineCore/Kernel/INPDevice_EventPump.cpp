// The platform's event pump of the input device: the one place where the player reads the
// events of the platform services (screen, navigator, virtual keyboard, locale, media
// renderer) and the accelerometer, and where the start orientation and screen size are read.
#include <cstdlib>
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/SystemInfo.h"
#include "Platform/PlatformAccelerometer.h"
#include "Platform/PlatformLocale.h"
#include "Platform/PlatformMediaRenderer.h"
#include "Platform/PlatformNavigator.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformVirtualKeyboard.h"
#include "Platform/PlatformWindowSystem.h"

namespace
{
// State the pump shares with the platform layer for the whole run.
Vector3         g_accelerometer(0.0f, 0.0f, 1.0f);
bool            g_accelerometerOn = false;
uint16_t        g_screenWidth     = 0;
// Both sizes stay 0 until ReadScreenSize; SafeInverse keeps the touch conversion from dividing by
// them before that.
uint16_t        g_screenHeight    = 0;
PlatformWindow* g_window          = nullptr;

// Windows of other processes shown over ours are raised by this much above their own order.
constexpr int kForeignWindowRaise = 64;

// Pairs a platform key symbol with the engine's key code; LookUpKey searches the tables below from
// front to back.
struct KeySymbol
{
    int     symbol;
    uint8_t keyCode;
};

// Punctuation: the character is the symbol itself.
const KeySymbol kPunctuation[] = {
    {33, 78},  {34, 105}, {36, 97},  {37, 114}, {38, 99},  {39, 103}, {40, 90},  {41, 91}, {42, 102},
    {43, 101}, {44, 77},  {45, 100}, {46, 93},  {47, 95},  {58, 79},  {59, 80},  {60, 81}, {61, 82},
    {62, 83},  {63, 84},  {64, 85},  {91, 86},  {92, 96},  {93, 87},  {95, 92},
};

// Keys without a character.
const KeySymbol kControlKeys[] = {
    {0xF008, 76}, {0xF009, 43}, {0xF00D, 35}, {0xF01B, 34},  {0xF067, 115}, {0xF0E1, 28},
    {0xF0E2, 29}, {0xF0E3, 26}, {0xF0E4, 27}, {0xF0E9, 112}, {0xF0EA, 113},
};

// Ordered by the renderer's error number, which starts at 1: error n is entry n - 1. The entry
// count is also the upper limit in HandleMediaRendererEvent, so a new message belongs at its
// number's place.
const char* const kMediaErrors[] = {
    "MMRENDERER_STATE_CHANGE ERROR: MMR_ERROR_UNKNOWN",
    "MMRENDERER_STATE_CHANGE ERROR: MMR_ERROR_INVALID_PARAMETER",
    "MMRENDERER_STATE_CHANGE ERROR: MMR_ERROR_INVALID_STATE",
    "MMRENDERER_STATE_CHANGE ERROR: MMR_ERROR_UNSUPPORTED_VALUE",
    "MMRENDERER_STATE_CHANGE ERROR: MMR_ERROR_UNSUPPORTED_MEDIA_TYPE",
    "MMRENDERER_STATE_CHANGE ERROR: MMR_ERROR_MEDIA_PROTECTED",
    "MMRENDERER_STATE_CHANGE ERROR: MMR_ERROR_UNSUPPORTED_OPERATION",
    "MMRENDERER_STATE_CHANGE ERROR: MMR_ERROR_READ",
    "MMRENDERER_STATE_CHANGE ERROR: MMR_ERROR_WRITE",
    "MMRENDERER_STATE_CHANGE ERROR: MMR_ERROR_MEDIA_UNAVAILABLE",
    "MMRENDERER_STATE_CHANGE ERROR: MMR_ERROR_MEDIA_CORRUPTED",
    "MMRENDERER_STATE_CHANGE ERROR: MMR_ERROR_OUTPUT_UNAVAILABLE",
    "MMRENDERER_STATE_CHANGE ERROR: MMR_ERROR_NO_MEMORY",
    "MMRENDERER_STATE_CHANGE ERROR: MMR_ERROR_RESOURCE_UNAVAILABLE",
};

// The key event of a platform symbol; false for a symbol the engine has no key for.
bool LookUpKey(int symbol, KeyEvent& key)
{
    // A symbol without a key leaves just this field set, so the caller must drop the record on
    // false. On success the down field is 0 and the caller fills it in.
    key.character = 0;
    // Both cases of a letter share a key code and differ in the character: 'c' gives code 2 with
    // character 99, 'C' code 2 with character 67. Digits start at 56, so '7' gives 63.
    if (symbol >= 'a' && symbol <= 'z') key = KeyEvent{uint16_t(symbol), uint8_t(symbol - 'a'), 0};
    else if (symbol >= 'A' && symbol <= 'Z') key = KeyEvent{uint16_t(symbol), uint8_t(symbol - 'A'), 0};
    else if (symbol >= '0' && symbol <= '9') key = KeyEvent{uint16_t(symbol), uint8_t(56 + symbol - '0'), 0};
    else if (symbol == ' ') key = KeyEvent{32, 36, 0};
    else
    {
        for (const KeySymbol& k : kPunctuation)
            if (k.symbol == symbol)
            {
                key = KeyEvent{uint16_t(symbol), k.keyCode, 0};
                return true;
            }
        for (const KeySymbol& k : kControlKeys)
            if (k.symbol == symbol)
            {
                key = KeyEvent{0, k.keyCode, 0};
                return true;
            }
        return false;
    }
    return true;
}

// Zero, negative and tiny values give 0 instead of a division by zero.
float SafeInverse(float value) { return value < 1e-6f ? 0.0f : 1.0f / value; }

int EnvironmentInt(const char* name, bool* present = nullptr)
{
    // An unset variable and one that holds no number both give 0; the present flag tells the first
    // case apart.
    const char* text = std::getenv(name);
    if (present) *present = text != nullptr;
    return text ? std::atoi(text) : 0;
}
}

Vector3         INPDevice::GetAccelerometerVector() { return g_accelerometer; }
bool            INPDevice::IsAccelerometerOn() { return g_accelerometerOn; }
uint16_t        INPDevice::GetScreenWidth() { return g_screenWidth; }
uint16_t        INPDevice::GetScreenHeight() { return g_screenHeight; }
PlatformWindow* INPDevice::GetApplicationWindow() { return g_window; }

void INPDevice::ResetSharedState()
{
    g_accelerometer   = Vector3(0.0f, 0.0f, 1.0f);
    g_accelerometerOn = false;
    g_screenWidth     = 0;
    g_screenHeight    = 0;
    g_window          = nullptr;
}

void INPDevice::PumpPlatformEvents()
{
    // These three signals last for one pump, so they have to be read before the next ProcessEvents
    // clears them.
    m_exitRequested = false;
    m_mediaStopped  = false;
    m_mediaStarted  = false;

    // In the background the first wait has no limit: the frame loop idles until the platform
    // has something to say, usually the window state that brings the application back.
    int timeout = m_applicationActive ? 0 : -1;
    for (;;)
    {
        PlatformEvent* event = nullptr;
        // With a timeout of 0 this is the normal way out: nothing is left to read. An error ends
        // the pump in the same way.
        if (PlatformServices::GetEvent(&event, timeout) != 0 || !event) break;
        // Only the first wait may block. Without this reset a pump in the background would wait
        // again after each event and never return to the frame loop while the queue was empty.
        timeout    = 0;
        int domain = PlatformServices::EventGetDomain(event);
        // The domain tells which service sent the event. Those of the virtual keyboard are taken
        // off the queue and ignored, as are events from a domain not listed here.
        if (domain == PlatformWindowSystem::GetDomain()) HandleScreenEvent(event);
        else if (domain == PlatformNavigator::GetDomain()) HandleNavigatorEvent(event);
        else if (domain == PlatformVirtualKeyboard::GetDomain()) {}
        else if (domain == PlatformLocale::GetDomain())
        {
            if (PlatformServices::EventGetCode(event) == PlatformLocale::kCodeInfoChanged) SystemInfo::SetOSLanguageCode(0);
        }
        else if (domain == PlatformMediaRenderer::GetDomain()) HandleMediaRendererEvent(event);
        // Events behind the exit request stay queued for the next frame.
        if (m_exitRequested) break;
    }
    // Read after the events, so that a window state change from this pump already decides whether
    // the sensor is asked.
    ReadAccelerometer();
}

void INPDevice::ReadAccelerometer()
{
    if (!m_applicationActive || !m_joypadEnabled || !g_accelerometerOn) return;
    double x = 0.0, y = 0.0, z = 0.0;
    // A failed read keeps the vector of the last good one.
    if (PlatformAccelerometer::ReadForces(&x, &y, &z) != 0) return;
    // The sum can pass a full circle, for example 270 + 180 = 450, which Rotate treats as 90. The
    // turn is about the axis out of the screen, so z goes through unchanged.
    Vector2 turned  = Rotate(Vector2(float(x), float(y)), int32_t(m_screenRotation) + m_startOrientation);
    g_accelerometer = Vector3(turned.x, turned.y, float(z));
}

void INPDevice::HandleScreenEvent(PlatformEvent* event)
{
    typedef PlatformWindowSystem W;
    PlatformScreenEvent* screenEvent = W::EventGetScreenEvent(event);
    if (!screenEvent) return;
    int type = 0, position[2] = {0, 0}, touchId = 0;
    // Type, position and touch id are read for every screen event; if one of them can't be read,
    // the event is dropped.
    if (W::GetEventPropertyInt(screenEvent, W::kPropertyType, &type) != 0) return;
    if (W::GetEventPropertyInt(screenEvent, W::kPropertyPosition, position) != 0) return;
    if (W::GetEventPropertyInt(screenEvent, W::kPropertyTouchId, &touchId) != 0) return;

    switch (type)
    {
    case W::kEventCreate:
    {
        // Until ReadScreenSize has remembered our window there is nothing to tell a foreign window
        // from.
        if (!g_window) return;
        void* created = nullptr;
        if (W::GetEventPropertyPointer(screenEvent, W::kPropertyWindow, &created) != 0) return;
        PlatformWindow* window = static_cast<PlatformWindow*>(created);
        // Our own window reports its creation here too and must keep its order.
        if (window == g_window) return;
        int zOrder = 0;
        if (W::GetWindowPropertyInt(window, W::kPropertyZOrder, &zOrder) != 0) return;
        // Added to the window's present order, so raised windows keep their order among
        // themselves: 0 and 3 become 64 and 67.
        zOrder += kForeignWindowRaise;
        W::SetWindowPropertyInt(window, W::kPropertyZOrder, &zOrder);
        return;
    }
    case W::kEventKeyboard:
    {
        int flags = 0;
        if (W::GetEventPropertyInt(screenEvent, W::kPropertyKeyFlags, &flags) != 0) return;
        // Without a valid symbol there is nothing to look up, so the event is dropped before the
        // symbol is read.
        if (!(flags & W::kKeyFlagSymbolValid)) return;
        int symbol = 0;
        if (W::GetEventPropertyInt(screenEvent, W::kPropertyKeySymbol, &symbol) != 0) return;
        // Typed keys are never logged: they may be a password.
        KeyEvent key;
        if (!LookUpKey(symbol, key)) return;
        // A repeat that carries the down flag counts as another press.
        key.down = (flags & W::kKeyFlagDown) ? 1 : 0;
        PushKeyEvent(&key);
        return;
    }
    case W::kEventTouch:
    case W::kEventMove:
    case W::kEventRelease:
    {
        // Pixels become -1 to 1, and y is flipped because the platform counts it downwards. On a
        // 1024 x 600 screen, pixel (768, 150) gives (0.5, 0.5). While the size is unknown, every
        // position lands on the top left corner, (-1, 1).
        Vector2 p(2.0f * float(position[0]) * SafeInverse(float(g_screenWidth)) - 1.0f,
                  1.0f - 2.0f * float(position[1]) * SafeInverse(float(g_screenHeight)));
        // Only the first finger drives the mouse; the others reach the engine through the touch
        // slots alone.
        if (m_mouseEnabled && touchId == 0)
        {
            // The move goes in ahead of the button: ProcessEvents stops at a button change, so in
            // the other order a press would be seen at the old position.
            PushPointerMove(p);
            if (type == W::kEventTouch) PushButton(0, true);
            else if (type == W::kEventRelease) PushButton(0, false);
        }
        // Independent of the mouse branch: with both enabled, finger 0 feeds the pointer and its
        // touch slot. The bounds are checked while the id is still signed, so a negative one can't
        // turn into a large index.
        if (m_multiTouchEnabled && touchId >= 0 && touchId < int(kTouchCount))
            SetTouch(uint32_t(touchId), 0, type == W::kEventRelease ? 0 : 1, p);
        return;
    }
    default: return;
    }
}

void INPDevice::HandleNavigatorEvent(PlatformEvent* event)
{
    int code = PlatformServices::EventGetCode(event);
    // Ends the loop in PumpPlatformEvents; the flag itself is cleared at the start of the next
    // pump.
    if (code == PlatformNavigator::kCodeExit) m_exitRequested = true;
    else if (code == PlatformNavigator::kCodeWindowState)
    {
        int state = PlatformNavigator::EventGetWindowState(event);
        // Going inactive makes the next pump wait without limit and stops accelerometer reads.
        // Window states other than these three leave the flag as it was.
        if (state == PlatformNavigator::kWindowFullScreen) m_applicationActive = true;
        else if (state == PlatformNavigator::kWindowThumbnail || state == PlatformNavigator::kWindowInvisible)
            m_applicationActive = false;
    }
}

void INPDevice::HandleMediaRendererEvent(PlatformEvent* event)
{
    int code = PlatformServices::EventGetCode(event);
    if (code == PlatformMediaRenderer::kCodeStateChange)
    {
        int state = PlatformMediaRenderer::EventGetState(event);
        // States other than stopped and playing raise no signal, but the error below is looked at
        // for each state change.
        if (state == PlatformMediaRenderer::kStateStopped) m_mediaStopped = true;
        else if (state == PlatformMediaRenderer::kStatePlaying) m_mediaStarted = true;
        const int* error = PlatformMediaRenderer::EventGetError(event);
        // Errors 1 to 14 map to entries 0 to 13; 0 and numbers past the table are not logged.
        if (error && error[0] >= 1 && error[0] <= int(sizeof(kMediaErrors) / sizeof(kMediaErrors[0])))
            Log::Warning(kLogChannelNone, kMediaErrors[error[0] - 1]);
    }
    else if (code == PlatformMediaRenderer::kCodeWarning)
    {
        const char* text = PlatformMediaRenderer::EventGetWarning(event);
        // A null text is replaced because %s needs a string.
        Log::WarningF(kLogChannelNone, "MMRENDERER_WARNING: %s", text ? text : "");
    }
}

bool INPDevice::ReadStartOrientation()
{
    if (m_initialized) return true;
    m_startOrientation = int16_t(EnvironmentInt("ORIENTATION"));
    // Set even when the variable is missing, in which case the orientation counts as known and is
    // 0.
    m_initialized      = true;
    return true;
}

void INPDevice::ReadScreenSize(PlatformWindow* window)
{
    typedef PlatformWindowSystem W;
    if (!window) return;
    void* display = nullptr;
    // If the display can't be read, the size keeps its old value, but the window is still
    // remembered below.
    if (W::GetWindowPropertyPointer(window, W::kPropertyDisplay, &display) == 0)
    {
        bool hasWidth = false, hasHeight = false;
        int  width = EnvironmentInt("WIDTH", &hasWidth), height = EnvironmentInt("HEIGHT", &hasHeight);
        // Both variables are needed; with just one of them set, the size comes from the display.
        if (hasWidth && hasHeight)
        {
            g_screenWidth  = uint16_t(width);
            g_screenHeight = uint16_t(height);
        }
        else
        {
            int size[2] = {0, 0};
            if (W::GetDisplayPropertyInt(static_cast<PlatformDisplay*>(display), W::kPropertySize, size) == 0)
            {
                // Sorted first, so it makes no difference which way round the display reports its
                // sides. For 768 x 1280, a start orientation of 0 or 180 gives 1280 x 768, and 90
                // or 270 gives 768 x 1280. The start orientation must have been read by now, which
                // the constructor sees to.
                int larger = size[0] > size[1] ? size[0] : size[1];
                int smaller = size[0] > size[1] ? size[1] : size[0];
                bool landscape = m_startOrientation % 180 == 0;
                g_screenWidth  = uint16_t(landscape ? larger : smaller);
                g_screenHeight = uint16_t(landscape ? smaller : larger);
            }
        }
    }
    g_window = window;
}

void INPDevice::EnableJoypadMotionSensors(uint32_t, bool on)
{
    if (!on)
    {
        g_accelerometerOn = false;
        return;
    }
    // Without a supported sensor the flag stays false and the vector keeps its last value. The
    // joypad index plays no part: the switch is shared by the whole process.
    g_accelerometerOn = PlatformAccelerometer::IsSupported();
    if (g_accelerometerOn) PlatformAccelerometer::SetUpdateFrequency(kAccelerometerFrequency);
}
