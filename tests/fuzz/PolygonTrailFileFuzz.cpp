// Loads arbitrary bytes as a polygon trail file (.tra) or as a trail record and runs a few trail
// updates of what loaded, paused and started again on the way. The record's trail "f" starts
// at once.
#include <cstdint>
#include <cstdlib>
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "SfxResourceFuzz.h"

namespace
{
struct TrailKind
{
    typedef GFXPolygonTrail         Resource;
    typedef GFXPolygonTrailInstance Instance;
    static constexpr const char* kFolder    = "Resources/Trails/";
    static constexpr const char* kExtension = ".tra";

    static void      Configure(Resource* trail) { trail->SetFlag(GFXPolygonTrail::kFlagStartAutomatically, true); }
    static void      Attach(Instance& instance, Resource* trail) { instance.SetTrail(trail); }
    static Resource* Attached(const Instance& instance) { return instance.GetTrail(); }
    static void Simulate(Instance& instance)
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
};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunSfxResourceFuzz<TrailKind>(data, size);
}
