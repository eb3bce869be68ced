// Loads arbitrary bytes as a scene file: tag, version, every settings section, the object
// records (old and new layouts), the active camera, tags and the managers' sections. Nothing
// may read outside the data, reserve more than the bytes justify or loop without end. Old
// versions are written back, inside the fuzz process's own folder.
#include <cstdint>
#include <string>
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "FuzzFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = [] {
        Log::SetEnabled(false);
        Kernel& kernel = Kernel::GetInstance();
        if (!kernel.Init(1)) return false;
        kernel.SetDataPath(String((FuzzFolder::Get() + "/").c_str()));
        return true;
    }();
    if (!started) return 0;
    FuzzFolder::WriteFile("Scenes/Fuzz.scn", data, size);
    Scene* scene = Kernel::GetInstance().GetSceneFactory()->GetScene(String("Fuzz"));
    if (!scene) return 0;
    scene->Load();
    scene->Release();
    return 0;
}
