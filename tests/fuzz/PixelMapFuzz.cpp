// A pixel map file loaded by name through the resource factory's path rules (header, stored
// word, width, height), then drawn into and saved back. No graphics device: the map's
// texture cannot be made, which is one of the paths a damaged size must take safely.
#include <cstdint>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "FuzzFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = [] {
        FuzzFolder::Get();
        Kernel::GetInstance().Init(1);
        Log::SetEnabled(false);
        Kernel::GetInstance().SetDataPath(String((FuzzFolder::Get() + "/").c_str()));
        return true;
    }();
    (void)once;
    if (size > 1 << 12) return 0;
    FuzzFolder::WriteFile("Resources/PixelMaps/fuzz.pmp", data, size);
    GFXPixelMap* map = GFXPixelMap::CreateResource();
    if (!map) return 0;
    map->SetName(String("fuzz"));
    if (map->Load() && map->Lock())
    {
        map->SetPixel(0, 0, 0xFF0000FFu);
        map->Unlock(false);
    }
    map->Release();
    return 0;
}
