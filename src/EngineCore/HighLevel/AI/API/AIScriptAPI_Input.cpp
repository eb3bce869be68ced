#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Input.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/Kernel/Kernel.h"

// The input device is one for the whole program; a user handle only gates the call: it must
// name a local user. On this platform the joypad queries answer for the device itself.
namespace
{
typedef AIScriptAPI::Call Call;

constexpr uint32_t kVirtualButtonCount = 8;
constexpr uint32_t kJoypadIndexMask    = 0xFF;

// The input device when the first argument names a local user; null otherwise.
INPDevice* DeviceFor(Call& call)
{
    const GamePlayer* user = static_cast<GamePlayer*>(call.GetTarget(0, AIScriptHost::kHandleUser));
    return user && user->IsLocal() ? Kernel::GetInstance().GetINPDevice() : nullptr;
}

// Joypad indices keep their low 8 bits: 256 and -1 are joypad 0.
uint32_t JoypadOf(Call& call) { return call.GetUnsigned(1) & kJoypadIndexMask; }

void ScanDevices(Call&) {}

void SetVirtualMouseButtonDown(Call& call)
{
    INPDevice* device = DeviceFor(call);
    // Checked whole, before the device narrows it to a byte: 256 is no button 0.
    const uint32_t button = call.GetUnsigned(1);
    if (device && button < kVirtualButtonCount) device->SetVirtualMouseButton(uint8_t(button), call.GetBoolean(2));
}

void SetVirtualMousePosition(Call& call)
{
    if (INPDevice* device = DeviceFor(call)) device->SetVirtualMousePosition(Vector2(call.GetNumber(1), call.GetNumber(2)));
}

void EnableVirtualMouse(Call& call)
{
    INPDevice* device = DeviceFor(call);
    if (device && call.GetBoolean(1))
        device->EnableVirtualMouse();
    else if (device)
        device->DisableVirtualMouse();
    call.PutBoolean(device != nullptr);
}

void EnableMultiTouch(Call& call)
{
    INPDevice* device = DeviceFor(call);
    if (device) device->EnableMultiTouch(call.GetBoolean(1));
    call.PutBoolean(device != nullptr);
}

void EnableJoypadIRMotionSensors(Call& call)
{
    if (INPDevice* device = DeviceFor(call)) device->EnableJoypadIRMotionSensors(JoypadOf(call), call.GetBoolean(2));
}

void EnableJoypadMotionSensors(Call& call)
{
    if (INPDevice* device = DeviceFor(call)) device->EnableJoypadMotionSensors(JoypadOf(call), call.GetBoolean(2));
}

void GetJoypadBatteryLevel(Call& call)
{
    INPDevice* device = DeviceFor(call);
    call.PutNumber(device ? device->GetJoypadBatteryLevel(JoypadOf(call)) : 0.0f);
}

void IsJoypadExtensionAttached(Call& call)
{
    INPDevice* device = DeviceFor(call);
    call.PutBoolean(device && device->IsJoypadExtensionAttached(JoypadOf(call)));
}

void GetJoypadType(Call& call)
{
    INPDevice* device = DeviceFor(call);
    call.PutUnsigned(device ? device->GetJoypadType(JoypadOf(call)) : 0);
}

// The device refuses a joypad that cannot vibrate, which every joypad of this platform is.
void SetJoypadVibrationsMagnitude(Call& call)
{
    INPDevice* device = DeviceFor(call);
    if (!device) return;
    float magnitude = call.GetNumber(2);
    magnitude       = magnitude < -1.0f ? -1.0f : magnitude > 1.0f ? 1.0f : magnitude;
    device->SetJoypadVibrationMagnitude(JoypadOf(call), magnitude);
}

void BindEvent(Call& call)
{
    // The binding is the local user's, whatever the first argument names. From the first one
    // on, the HUD sends input events only through its bindings; duplicates are kept.
    Game*       game = Kernel::GetInstance().GetCurrentGame();
    GamePlayer* user = game ? game->GetLocalPlayer() : nullptr;
    HUDTree*    tree = user ? user->GetHUDTree() : nullptr;
    if (!tree) return;
    const uint32_t key   = (call.GetUnsigned(1) << 24) | call.GetUnsigned(2);
    const char*    model = call.GetText(4);
    tree->AddEventBinding(key, call.GetUnsigned(3), String(model ? model : ""));
}
} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_InputRecords.h"
