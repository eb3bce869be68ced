// Reads arbitrary bytes as an object record and as a model file (header, references, the
// default object's nested records). Nothing may read outside the data, reserve more than the
// bytes justify, recurse without bound or loop without end. The bytes are also the model file
// "fuzz" of the process's own data folder, so a record naming a model that leads back to it
// (as "Models/../fuzz" does, longer at every level) reads it again inside itself; old versions
// are written back inside that folder.
// A record that gives its object a dynamics controller then has its body made in a world of
// the target's own and stepped once (one frame of one step): no value read from the bytes may
// reach the physics library in a form that aborts the process.
// A particle system and a trail named "f" are registered in the factory, so the emitter and
// trail records of an sfx block load; an object holding effects is updated, asked for its box
// and saved back once.
#include <cstdint>
#include <string>
#include <ode/ode.h>
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "FuzzFolder.h"
#include "FuzzKernel.h"

namespace
{
// The scene's frame order for one frame of one step.
void StepOnce(DYNController& c)
{
    static dWorldID world = [] {
        dWorldID w = dWorldCreate();
        dWorldSetGravity(w, 0, dReal(-9.81), 0);
        return w;
    }();
    static dSpaceID space = dHashSpaceCreate(nullptr);
    const float     step  = 1.0f / 120.0f;
    c.CreateBody(world, space);
    c.CreateJoints(world);
    c.PreStep(step);
    c.ApplyForces(step);
    dWorldQuickStep(world, dReal(step));
    c.PostStep(step);
    c.FinishFrame(0.0f);
    c.Reset(); // the body goes before the next input
}

// The effects' resources, held (and so kept registered) for the whole run.
Resource* g_system = nullptr;
Resource* g_trail  = nullptr;

bool RegisterEffects(Kernel& kernel)
{
    ResourceFactory* factory = kernel.GetResourceFactory();
    Resource* system = g_system = factory->NewResource(kResourceTypeParticle, String("f"));
    Resource* trail  = g_trail  = factory->NewResource(kResourceTypeTrail, String("f"));
    if (!system || !trail) return false;
    static_cast<GFXParticleSystem*>(system)->SetInitialBurst(1.0f);
    static_cast<GFXPolygonTrail*>(trail)->SetFlag(GFXPolygonTrail::kFlagStartAutomatically, true);
    FuzzFolder::WriteFile("Resources/Particles/f.par", nullptr, 0);
    FuzzFolder::WriteFile("Resources/Trails/f.tra", nullptr, 0);
    return system->Save() && trail->Save();
}

void RunEffects(Object& object, const std::string& path)
{
    ObjectSfxAttributes* sfx = object.GetSfxAttributes();
    if (!sfx || !sfx->HasEffects()) return;
    for (int i = 0; i < 3; ++i) sfx->Update(0.1f);
    BoundingBox box;
    sfx->GetBoundingBox(box);
    File out;
    if (out.OpenForWrite(path.c_str())) sfx->Save(out);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = FuzzKernel::Start(&RegisterEffects);
    if (!started) return 0;
    const std::string path = FuzzFolder::WriteFile("Models/fuzz.mdo", data, size);

    Kernel& kernel = Kernel::GetInstance();
    {
        File file;
        if (!file.OpenForRead(path.c_str())) return 0;
        Object* object = kernel.GetObjectFactory()->CreateObject(0, 0);
        if (object)
        {
            object->Load(file);
            if (DYNController* dynamics = object->GetDYNController()) StepOnce(*dynamics);
            RunEffects(*object, FuzzFolder::Get() + "/sfx.bin");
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
