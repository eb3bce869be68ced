// N unit boxes (200 and 2,000) dropped from 1 to 4 units onto fixed ground, every third one
// tilted, then 300 frames of one physics step each: the scene's physics world
// (SceneDynamicsManager::Update with its dynamics controllers and the ground as a collider
// object's mesh, _Engine), against a bare ODE program of this file with the same bodies
// (75 kg boxes, auto-disable on at the controllers' thresholds, no damping), the same ground
// triangles, the same hash space, step, contact surface, at most 16 contacts per pair, the
// same pair rule (no contacts where no body of the pair is enabled) and the same 10
// iterations (_Anchor). Each case makes its world afresh outside the measured 300 frames and
// takes one frame before them, which creates the engine's bodies.
//
// Both cases run in one process, after the engine has installed its memory handlers in the
// library, so both worlds allocate through them; the ratio is the manager's and the
// controllers' own work. Counters: the bodies still awake at the end and the boxes' mean
// height, which agree when the two worlds simulate the same thing.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include <ode/ode.h>
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace
{
constexpr int   kFrames   = 300;
constexpr float kStep     = SceneDynamicsManager::kDefaultTimeStep;
constexpr float kMass     = 75.0f;
constexpr float kTilt     = 0.4f;       // radians about x, every third box
constexpr float kGround   = 200.0f;     // half the ground's side
constexpr float kSpacing  = 1.6f;
// The controllers' defaults, as the library receives them (floats widened).
constexpr float kSleepLinear = 0.01f, kSleepAngular = 0.01f, kSleepTime = 0.1f;
constexpr float kFriction = 1.0f, kSoftness = 1e-5f;

// The ground: one quad at y = 0 facing up, two triangles.
const float    kGroundVertices[4][3] = {{-kGround, 0, -kGround}, {-kGround, 0, kGround}, {kGround, 0, kGround}, {kGround, 0, -kGround}};
const uint32_t kGroundIndices[6]     = {0, 1, 2, 0, 2, 3};

struct Drop
{
    float x, y, z;
    float qx, qw;  // the engine's rotation about x: (qx, 0, 0, qw)
};

// The boxes on a square grid centred on the origin, their heights and tilts in a fixed pattern.
std::vector<Drop> Drops(int count)
{
    std::vector<Drop> drops;
    const int side = int(std::ceil(std::sqrt(double(count))));
    for (int i = 0; i < count; ++i)
    {
        Drop d;
        d.x = (float(i % side) - 0.5f * float(side)) * kSpacing;
        d.z = (float(i / side) - 0.5f * float(side)) * kSpacing;
        d.y = 1.0f + float((i * 7) % 31) / 10.0f;
        const float a = i % 3 == 0 ? kTilt : 0.0f;
        // The library's quaternion (cos, sin, 0, 0) is the engine's (sin, 0, 0, -cos).
        d.qx = std::sin(0.5f * a);
        d.qw = -std::cos(0.5f * a);
        drops.push_back(d);
    }
    return drops;
}

// ---- the scene's physics world ----

struct EngineWorld
{
    std::unique_ptr<Scene> scene;
    std::vector<DYNController*> boxes;
};

void StartKernel()
{
    static const bool started = Kernel::GetInstance().Init(1);
    if (!started) std::abort();
}

GFXMesh* GroundMesh()
{
    static GFXMesh* mesh = [] {
        GFXMesh* m = static_cast<GFXMesh*>(Kernel::GetInstance().GetResourceFactory()->CreateTemporaryResource(kResourceTypeMesh));
        GFXVertexBuffer* vertices = nullptr;
        GFXIndexBuffer*  indices  = nullptr;
        if (!m || !GFXVertexBuffer::Create(1, 0, 4, vertices) || !GFXIndexBuffer::Create(4, 0, 0, 6, indices)) std::abort();
        const uint32_t stride = GFXVertexBuffer::StrideOfFormat(1);
        for (int i = 0; i < 4; ++i)
            GFXVertexBuffer::WriteVector(const_cast<uint8_t*>(vertices->GetData()) + stride * i,
                                         Vector3(kGroundVertices[i][0], kGroundVertices[i][1], kGroundVertices[i][2]));
        std::memcpy(const_cast<void*>(indices->GetData()), kGroundIndices, sizeof(kGroundIndices));
        GFXMeshSubset* subset = m->AddSubset();
        subset->SetPrimitiveType(GFXMeshSubset::kPrimitiveTriangleList);
        subset->SetVertexBuffer(vertices);
        subset->SetIndexBuffer(indices);
        vertices->Release();
        indices->Release();
        subset->UpdateBoundingBox();
        m->UpdateBoundingVolumesFromSubsetBoxes();
        return m;
    }();
    return mesh;
}

void MakeEngineWorld(EngineWorld& w, int count)
{
    StartKernel();
    ObjectFactory& factory = *Kernel::GetInstance().GetObjectFactory();
    w.scene.reset(new Scene());
    Object* ground = factory.CreateObject(ObjectAttributes::kTypeShape | ObjectAttributes::kTypeCollider, 0);
    if (!ground || !ground->GetShapeAttributes()->SetMesh(GroundMesh()) || !w.scene->AddObject(ground)) std::abort();
    ground->Release();
    if (w.scene->GetDynamicsManager()->GetColliderMeshCount() != 1) std::abort();
    w.boxes.clear();
    for (const Drop& d : Drops(count))
    {
        Object* o = factory.CreateObject(0, 0);
        if (!o || !o->CreateDynamicsController()) std::abort();
        o->GetTransform().SetTranslation(Vector3(d.x, d.y, d.z), Transform::kGlobalSpace);
        o->GetTransform().SetRotation(Quaternion(d.qx, 0.0f, 0.0f, d.qw), Transform::kGlobalSpace);
        if (!w.scene->AddObject(o)) std::abort();
        o->Release();
        DYNController* c = o->GetDYNController();
        c->CreateBoxBody(Vector3(1, 1, 1));
        c->SetMass(kMass);
        c->SetLinearDamping(0.0f);
        c->SetAngularDamping(0.0f);
        c->EnableDynamics(true);
        c->EnableCollisions(true);
        c->EnableAutoIdle(true);
        w.boxes.push_back(c);
    }
    // The frame that creates the bodies and takes the first step.
    w.scene->GetDynamicsManager()->Update(kStep);
    for (DYNController* c : w.boxes)
        if (!c->GetBody()) std::abort();
}

__attribute__((noinline)) void EngineFrames(SceneDynamicsManager& manager)
{
    for (int i = 0; i < kFrames; ++i) manager.Update(kStep);
}

// ---- the bare program ----

struct BareWorld
{
    dWorldID              world = nullptr;
    dSpaceID              space = nullptr;
    dJointGroupID         contacts = nullptr;
    dTriMeshDataID        groundData = nullptr;
    dGeomID               ground = nullptr;
    std::vector<dBodyID>  boxes;
    float                 vertices[4][3];
    uint32_t              indices[6];
};

void BareNear(void* data, dGeomID o1, dGeomID o2)
{
    BareWorld& w = *static_cast<BareWorld*>(data);
    dBodyID b1 = dGeomGetBody(o1), b2 = dGeomGetBody(o2);
    if (b1 == b2) return;
    if (b1 && b2 && dAreConnectedExcluding(b1, b2, dJointTypeContact)) return;
    if (!(b1 && dBodyIsEnabled(b1)) && !(b2 && dBodyIsEnabled(b2))) return;
    dContact contact[SceneDynamicsManager::kMaxContactsPerPair];
    const int n = dCollide(o1, o2, int(SceneDynamicsManager::kMaxContactsPerPair), &contact[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i)
    {
        contact[i].surface.mode       = SceneDynamicsManager::kSurfaceMode;
        contact[i].surface.mu         = dReal(kFriction);
        contact[i].surface.mu2        = 0;
        contact[i].surface.bounce     = 0;
        contact[i].surface.bounce_vel = 0;
        contact[i].surface.soft_cfm   = dReal(kSoftness);
        dJointAttach(dJointCreateContact(w.world, w.contacts, &contact[i]), b1, b2);
    }
}

void BareStep(BareWorld& w)
{
    dSpaceCollide(w.space, &w, &BareNear);
    dWorldQuickStep(w.world, dReal(kStep));
    dJointGroupEmpty(w.contacts);
}

void MakeBareWorld(BareWorld& w, int count)
{
    StartKernel();  // the same library state as the engine's case: initialised, the handlers installed
    static const bool ready = [] {
        SceneDynamicsManager::InitPhysics();
        return true;
    }();
    (void)ready;
    w.world = dWorldCreate();
    dWorldSetContactSurfaceLayer(w.world, dReal(0.001));
    dWorldSetGravity(w.world, 0, dReal(-9.81f), 0);
    dWorldSetAutoDisableLinearThreshold(w.world, dReal(0.01));
    dWorldSetAutoDisableAngularThreshold(w.world, dReal(0.01));
    dWorldSetAutoDisableTime(w.world, dReal(0.1));
    dWorldSetAutoDisableSteps(w.world, 0);
    dWorldSetQuickStepNumIterations(w.world, int(SceneDynamicsManager::kDefaultIterations));
    w.space    = dHashSpaceCreate(nullptr);
    w.contacts = dJointGroupCreate(0);
    std::memcpy(w.vertices, kGroundVertices, sizeof(w.vertices));
    std::memcpy(w.indices, kGroundIndices, sizeof(w.indices));
    w.groundData = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildSingle(w.groundData, w.vertices, 3 * sizeof(float), 4, w.indices, 6, 3 * sizeof(uint32_t));
    w.ground = dCreateTriMesh(w.space, w.groundData, nullptr, nullptr, nullptr);
    w.boxes.clear();
    for (const Drop& d : Drops(count))
    {
        dBodyID b = dBodyCreate(w.world);
        dMass   m;
        dMassSetBoxTotal(&m, dReal(kMass), 1, 1, 1);
        dBodySetMass(b, &m);
        dBodySetPosition(b, dReal(d.x), dReal(d.y), dReal(d.z));
        const dQuaternion q = {dReal(-d.qw), dReal(d.qx), 0, 0};
        dBodySetQuaternion(b, q);
        dBodySetMaxAngularSpeed(b, dReal(DYNController::kDefaultAngularSpeedLimit));
        dBodySetAutoDisableFlag(b, 1);
        dBodySetAutoDisableLinearThreshold(b, dReal(kSleepLinear));
        dBodySetAutoDisableAngularThreshold(b, dReal(kSleepAngular));
        dBodySetAutoDisableTime(b, dReal(kSleepTime));
        dGeomID g = dCreateBox(w.space, 1, 1, 1);
        dGeomSetBody(g, b);
        dGeomSetCategoryBits(g, 1);
        dGeomSetCollideBits(g, 1);
        w.boxes.push_back(b);
    }
    BareStep(w);
}

void DestroyBareWorld(BareWorld& w)
{
    dJointGroupDestroy(w.contacts);
    dSpaceDestroy(w.space);  // destroys the geoms it holds
    dGeomTriMeshDataDestroy(w.groundData);
    dWorldDestroy(w.world);
}

__attribute__((noinline)) void AnchorFrames(BareWorld& w)
{
    for (int i = 0; i < kFrames; ++i) BareStep(w);
}

void Report(benchmark::State& state, const std::vector<dBodyID>& bodies)
{
    double height = 0.0, awake = 0.0;
    for (dBodyID b : bodies)
    {
        height += dBodyGetPosition(b)[1];
        awake += dBodyIsEnabled(b) ? 1.0 : 0.0;
    }
    state.counters["awake"]  = awake;
    state.counters["height"] = height / double(bodies.size());
}

void PhysicsStep_Engine(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        EngineWorld w;
        MakeEngineWorld(w, int(state.range(0)));
        state.ResumeTiming();
        EngineFrames(*w.scene->GetDynamicsManager());
        state.PauseTiming();
        std::vector<dBodyID> bodies;
        for (DYNController* c : w.boxes) bodies.push_back(c->GetBody());
        Report(state, bodies);
        w.scene.reset();
        state.ResumeTiming();
    }
}

void PhysicsStep_Anchor(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        BareWorld w;
        MakeBareWorld(w, int(state.range(0)));
        state.ResumeTiming();
        AnchorFrames(w);
        state.PauseTiming();
        Report(state, w.boxes);
        DestroyBareWorld(w);
        state.ResumeTiming();
    }
}
} // namespace

BENCHMARK(PhysicsStep_Engine)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(PhysicsStep_Anchor)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);
