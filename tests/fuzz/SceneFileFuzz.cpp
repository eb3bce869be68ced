// Loads arbitrary bytes as a scene file: tag, version, every settings section, the object
// records (old and new layouts), the active camera, tags and the managers' sections. Nothing
// may read outside the data, reserve more than the bytes justify or loop without end. Old
// versions are written back, inside the fuzz process's own folder.
//
// An input that starts with 'P' is preloaded instead (the rest of it as the scene file, a model
// file and a resource in a small data directory), the file manager driven by hand, step by step
// to the end, then loaded: the preloading must end, and hold nothing afterwards.
#include <cstdint>
#include <string>
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "FuzzFolder.h"
#include "FuzzKernel.h"

namespace
{
int Preload(const uint8_t* data, size_t size)
{
    static bool prepared = [] {
        // A model naming a mesh and a texture, and the mesh's file.
        const uint8_t model[] = {3, 0, 0, 0, 'N', 'c', 'X', 0, 0, 0, 0, 6, 0, 0, 0,
                                 16, 0, 0, 0, 2, 0, 0, 0, 2, 1, 0, 0, 0, 'm', 1, 1, 0, 0, 0, 't'};
        FuzzFolder::WriteFile("Models/M.mdo", model, sizeof(model));
        const uint8_t mesh[] = {3, 0, 0, 0, 'N', 'c', 'X', 1};
        FuzzFolder::WriteFile("Resources/Meshes/m.msh", mesh, sizeof(mesh));
        Kernel::GetInstance().GetFileManager()->SetAutoStart(false);
        return true;
    }();
    (void)prepared;
    FileManager* files = Kernel::GetInstance().GetFileManager();
    FuzzFolder::WriteFile("Scenes/Fuzz.scn", data, size);
    Scene* scene = Kernel::GetInstance().GetSceneFactory()->GetScene(String("Fuzz"));
    if (!scene) return 0;
    Array<String> models;
    models.Add(String("M"));
    if (scene->Preload(models, 2))
    {
        // Every reference takes a few steps at most; the bound only catches a preloading that never ends.
        for (int step = 0; step < 100000; ++step)
        {
            files->RunWorkerPass();
            files->Update();
            const float progress = scene->UpdatePreloading();
            if (progress < 0.0f || progress >= 1.0f) break;
            if (step == 99999) __builtin_trap();
        }
    }
    scene->Load();
    scene->ResetPreloading(true);
    scene->Release();
    files->Reset();
    return 0;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = FuzzKernel::Start();
    if (!started) return 0;
    if (size > 0 && data[0] == 'P') return Preload(data + 1, size - 1);
    FuzzFolder::WriteFile("Scenes/Fuzz.scn", data, size);
    Scene* scene = Kernel::GetInstance().GetSceneFactory()->GetScene(String("Fuzz"));
    if (!scene) return 0;
    scene->Load();
    scene->Release();
    return 0;
}
