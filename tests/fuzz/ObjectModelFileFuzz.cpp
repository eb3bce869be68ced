// Reads arbitrary bytes as an object record and as a model file (header, references, the
// default object's nested records). Nothing may read outside the data, reserve more than the
// bytes justify, recurse without bound or loop without end.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = [] {
        Log::SetEnabled(false);
        Kernel& kernel = Kernel::GetInstance();
        if (!kernel.Init(1)) return false;
        // Names read from the bytes resolve under a folder that holds nothing, so no model
        // or resource is found and nothing is written back.
        kernel.SetDataPath(String(("/tmp/vek-model-fuzz-none-" + std::to_string(getpid()) + "/").c_str()));
        return true;
    }();
    if (!started) return 0;
    static std::string path = "/tmp/vek-model-fuzz-" + std::to_string(getpid());
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) return 0;
    fwrite(data, 1, size, out);
    fclose(out);

    Kernel& kernel = Kernel::GetInstance();
    {
        File file;
        if (!file.OpenForRead(path.c_str())) return 0;
        Object* object = kernel.GetObjectFactory()->CreateObject(0, 0);
        if (object)
        {
            object->Load(file);
            object->Release();
        }
    }
    {
        File file;
        if (!file.OpenForRead(path.c_str())) return 0;
        ResourceRefList references;
        ObjectModel::ReadFileReferences(file, references);
        references.Free();
        ObjectModel* model = kernel.GetObjectModelFactory()->NewModel(0);
        if (model)
        {
            model->SetName(String("fuzz"));
            model->LoadFromFile(file);
            // A default object may hold objects linked to the model itself.
            model->CheckIntegrity(true);
            model->Release();
        }
    }
    return 0;
}
