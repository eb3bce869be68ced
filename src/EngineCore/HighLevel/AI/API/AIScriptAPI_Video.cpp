#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Video.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Video/VIDDevice.h"

// Camera capture into a pixel map through the video device: the settings for the next capture
// and the size of the one open. Nothing here logs.
namespace
{
typedef AIScriptAPI::Call Call;

constexpr float    kMostCaptureSide  = 1024.0f;
constexpr float    kMostCaptureRate  = 60.0f;
// Each device's name has a slot of this many bytes in the device's name block, after the count.
constexpr uint32_t kDeviceNameSlot   = 8;
constexpr uint32_t kDeviceNameLength = kDeviceNameSlot - 1;

VIDDevice* Device() { return Kernel::GetInstance().GetVIDDevice(); }

// The number within 0..most, truncated; NaN is 0.
uint32_t Clamped(float value, float most)
{
    if (!(value > 0.0f)) return 0;
    return uint32_t(value < most ? value : most);
}

void GetCaptureDeviceCount(Call& call)
{
    const VIDDevice* device = Device();
    call.PutUnsigned(device ? device->GetDeviceNames()[0] : 0);
}

// The slot of the index's low byte; the index is not checked against the count, every slot
// lies inside the block.
void GetCaptureDeviceNameAt(Call& call)
{
    const VIDDevice* device = Device();
    if (!device) return call.PutString("");
    const char* slot   = reinterpret_cast<const char*>(device->GetDeviceNames()) + 1 + kDeviceNameSlot * uint8_t(call.GetUnsigned(0));
    uint32_t    length = 0;
    while (length < kDeviceNameLength && slot[length]) ++length;
    call.PutString(slot, length);
}

void SetActiveCaptureDevice(Call& call)
{
    if (VIDDevice* device = Device()) device->SetActiveCaptureDevice(uint8_t(call.GetUnsigned(0)));
}

// The pixel map by its name as given; the device keeps its own reference when the capture
// starts.
void StartCaptureToPixelMap(Call& call)
{
    VIDDevice*       device  = Device();
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    const char*      name    = call.GetText(0);
    GFXPixelMap*     map     = device && factory && name ? static_cast<GFXPixelMap*>(factory->GetResource(kResourceTypePixelMap, String(name))) : nullptr;
    if (!map) return call.PutBoolean(false);
    const bool started = device->StartCaptureToPixelMap(map);
    map->Release();
    call.PutBoolean(started);
}

void StopCapture(Call&)
{
    if (VIDDevice* device = Device()) device->StopCapture();
}

void GetCaptureWidth(Call& call)
{
    VIDDevice* device = Device();
    uint16_t   width = 0, height = 0;
    if (device) device->GetCaptureSize(width, height);
    call.PutUnsigned(width);
}

void GetCaptureHeight(Call& call)
{
    VIDDevice* device = Device();
    uint16_t   width = 0, height = 0;
    if (device) device->GetCaptureSize(width, height);
    call.PutUnsigned(height);
}

void GetCaptureHorizontalFlip(Call& call)
{
    const VIDDevice* device = Device();
    call.PutBoolean(device && device->GetCaptureHorizontalFlip());
}

void SetCaptureWidth(Call& call)
{
    if (VIDDevice* device = Device()) device->SetCaptureWidth(uint16_t(Clamped(call.GetNumber(0), kMostCaptureSide)));
}

void SetCaptureHeight(Call& call)
{
    if (VIDDevice* device = Device()) device->SetCaptureHeight(uint16_t(Clamped(call.GetNumber(0), kMostCaptureSide)));
}

void SetCaptureRate(Call& call)
{
    if (VIDDevice* device = Device()) device->SetCaptureRate(uint8_t(Clamped(call.GetNumber(0), kMostCaptureRate)));
}

void SetCaptureHorizontalFlip(Call& call)
{
    if (VIDDevice* device = Device()) device->SetCaptureHorizontalFlip(call.GetBoolean(0));
}
} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_VideoRecords.h"
