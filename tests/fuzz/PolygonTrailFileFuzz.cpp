// Loads arbitrary bytes as a polygon trail file (.tra) or as a trail record, chosen by the
// first byte (even: the file, odd: the record), and runs a few trail updates of what loaded.
// The record's trail "f" is a valid one, saved once.
#include <cstdint>
#include <cstdlib>
#include <string>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "FuzzFolder.h"

namespace
{
void Simulate(GFXPolygonTrailInstance& instance)
{
    for (int i = 0; i < 6; ++i)
    {
        instance.Update(0.05f);
        if (instance.GetPointCount() > instance.GetCapacity()) std::abort();
        if (i == 2) instance.Pause();
        if (i == 3) instance.Start();
    }
    instance.Stop();
    if (instance.Update(0.05f) || instance.GetPointCount() != 0) std::abort();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        Log::SetEnabled(false);
        const std::string& root = FuzzFolder::Get();
        Kernel::GetInstance().Init(1);
        Kernel::GetInstance().SetDataPath(String((root + "/").c_str()));
        GFXPolygonTrail* valid = nullptr;
        if (!GFXPolygonTrail::Create(valid)) return false;
        valid->SetName(String("f"));
        valid->SetFlag(GFXPolygonTrail::kFlagStartAutomatically, true);
        FuzzFolder::WriteFile("Resources/Trails/f.tra", nullptr, 0);
        const bool saved = valid->Save();
        valid->Release();
        return saved;
    }();
    if (!ready || size == 0) return 0;
    const bool asRecord = (data[0] & 1) != 0;
    ++data;
    --size;

    GFXPolygonTrailInstance instance;
    if (asRecord)
    {
        FuzzFolder::WriteFile("record.bin", data, size);
        File file;
        if (!file.OpenForRead((FuzzFolder::Get() + "/record.bin").c_str())) return 0;
        const bool attached = instance.Load(file);
        if (attached != (instance.GetTrail() != nullptr)) std::abort();
        if (attached) Simulate(instance);
        return 0;
    }

    FuzzFolder::WriteFile("Resources/Trails/h.tra", data, size);
    GFXPolygonTrail* trail = nullptr;
    if (!GFXPolygonTrail::Create(trail)) return 0;
    trail->SetName(String("h"));
    if (trail->Load())
    {
        instance.SetTrail(trail);
        Simulate(instance);
        instance.SetTrail(nullptr);
        trail->SetName(String("g"));
        trail->Save();
    }
    trail->Release();
    return 0;
}
