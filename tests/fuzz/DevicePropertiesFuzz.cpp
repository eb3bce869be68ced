// The device-properties file the device identifier is read from ("devicepin::" line).
#include <cstdint>
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/SystemInfo.h"
#include "FuzzFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = [] {
        Log::SetEnabled(false);
        const std::string p = FuzzFolder::Get() + "/deviceproperties";
        SystemInfo::SetDevicePropertiesPath(p.c_str());
        return p;
    }();
    // The shift binds before the comparison, so inputs of up to 65536 bytes, that size included,
    // still run.
    if (size > 1 << 16) return 0;
    FuzzFolder::WriteFile("deviceproperties", data, size);
    // The path is set once while the file behind it changes with each input, so values cached from
    // an earlier input must go first.
    SystemInfo::ClearCachedValues();
    const char* identifier = SystemInfo::GetDeviceIdentifier();
    if (!identifier) __builtin_trap();
    (void)SystemInfo::GetDeviceName();
    (void)SystemInfo::GetDeviceModel();
    return 0;
}
