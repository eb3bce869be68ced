// Loads arbitrary bytes as a particle system file (.par) or as an emitter record, chosen by the
// first byte (even: the file, odd: the record), and runs a few emitter steps of what loaded.
// The other half is a valid one: an emitter record naming "f", or a default system saved as "f".
#include <cstdint>
#include <cstdlib>
#include <string>
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "FuzzFolder.h"

namespace
{
void Simulate(GFXParticleSystemInstance& emitter)
{
    Scene scene;
    scene.SetAmbientColor(0x80808080u);
    for (int i = 0; i < 4; ++i)
    {
        emitter.Update(0.05f, &scene);
        if (emitter.GetLiveCount() > emitter.GetCapacity()) std::abort();
    }
    emitter.Stop();
    emitter.Update(0.05f, &scene);
    if (emitter.GetLiveCount() != 0) std::abort();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        Log::SetEnabled(false);
        const std::string& root = FuzzFolder::Get();
        Kernel::GetInstance().Init(1);
        Kernel::GetInstance().SetDataPath(String((root + "/").c_str()));
        // The system that records name.
        GFXParticleSystem* valid = nullptr;
        if (!GFXParticleSystem::Create(valid)) return false;
        valid->SetName(String("f"));
        valid->SetMaxParticleCount(64);
        FuzzFolder::WriteFile("Resources/Particles/f.par", nullptr, 0);
        const bool saved = valid->Save();
        valid->Release();
        return saved;
    }();
    if (!ready || size == 0) return 0;
    const bool asRecord = (data[0] & 1) != 0;
    ++data;
    --size;

    GFXParticleSystemInstance emitter;
    if (asRecord)
    {
        FuzzFolder::WriteFile("record.bin", data, size);
        File file;
        if (!file.OpenForRead((FuzzFolder::Get() + "/record.bin").c_str())) return 0;
        const bool attached = emitter.Load(file);
        if (attached != (emitter.GetParticleSystem() != nullptr)) std::abort();
        if (attached) Simulate(emitter);
        return 0;
    }

    FuzzFolder::WriteFile("Resources/Particles/h.par", data, size);
    GFXParticleSystem* system = nullptr;
    if (!GFXParticleSystem::Create(system)) return 0;
    system->SetName(String("h"));
    if (system->Load())
    {
        emitter.SetParticleSystem(system);
        Simulate(emitter);
        emitter.SetParticleSystem(nullptr);
        system->SetName(String("g"));
        system->Save();
    }
    system->Release();
    return 0;
}
