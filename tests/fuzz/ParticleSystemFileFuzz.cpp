// Loads arbitrary bytes as a particle system file (.par) or as an emitter record and runs a few
// emitter steps of what loaded. The record's system "f" has room for 64 particles.
#include <cstdint>
#include <cstdlib>
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "SfxResourceFuzz.h"

namespace
{
struct ParticleKind
{
    typedef GFXParticleSystem         Resource;
    typedef GFXParticleSystemInstance Instance;
    static constexpr const char* kFolder    = "Resources/Particles/";
    static constexpr const char* kExtension = ".par";

    static void       Configure(Resource* system) { system->SetMaxParticleCount(64); }
    static void       Attach(Instance& emitter, Resource* system) { emitter.SetParticleSystem(system); }
    static Resource*  Attached(const Instance& emitter) { return emitter.GetParticleSystem(); }
    static void Simulate(Instance& emitter)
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
};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunSfxResourceFuzz<ParticleKind>(data, size);
}
