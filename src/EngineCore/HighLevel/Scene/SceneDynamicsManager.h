#pragma once
#include <cstdint>
#include <ode/ode.h>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/MemoryTag.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

class DYNController;
class Scene;

// The rigid-body world of a scene: one ODE world, one hash space, one contact group and the
// picking ray. Each unpaused frame it collects the scene's dynamics controllers, creates the
// bodies and joints asked for since the last step, advances the world in fixed steps taken
// from an accumulator and lets every controller read its body back, then places every object
// between the last two states. Its near callback decides which geometry pairs touch and with
// which surface, and records the contacts in both controllers.
//
// The bodies and joints belong to the controllers; the manager destroys them (through the
// controllers) before it destroys the world they live in.
//
// Frame thread only, apart from its mutex (the collider meshes' guard, which a particle step
// holds for its whole loop when it tests colliders) and the ray test against those meshes.
class SceneDynamicsManager
{
public:
    // 1/120 s, bits 0x3C088889.
    static constexpr float    kDefaultTimeStep   = 1.0f / 120.0f;
    static constexpr uint32_t kDefaultIterations = 10;
    static constexpr uint32_t kMaxIterations     = 100;
    // Frame times and steps not above this do nothing.
    static constexpr float    kMinimumTime       = 0.00001f;
    // A frame never runs more steps than this (a tiny script step would hang it).
    static constexpr uint32_t kMaxStepsPerFrame  = 1000;
    static constexpr uint32_t kMaxContactsPerPair = 16;
    // Room the controller arrays keep, so frames with this many dynamic objects do not allocate.
    static constexpr uint32_t kReservedControllers = 512;
    // Bounce, soft CFM and the two friction-direction approximations.
    static constexpr int      kSurfaceMode = dContactBounce | dContactSoftCFM | dContactApprox1_1 | dContactApprox1_2;

    // What two touching geometries use for their contacts.
    struct Surface
    {
        float mu;
        float bounce;
        float bounceVelocity;
        float softCFM;
    };

    SceneDynamicsManager();
    virtual ~SceneDynamicsManager();
    SceneDynamicsManager(const SceneDynamicsManager&) = delete;
    SceneDynamicsManager& operator=(const SceneDynamicsManager&) = delete;

    // Process-wide: the library's memory handlers, then the library itself, on the frame
    // thread. Closing leaves the handlers installed.
    static void InitPhysics();
    static void ClosePhysics();

    void   SetScene(Scene* scene) { m_scene = scene; }
    Scene* GetScene() const { return m_scene; }
    // The scene is cleared: a fresh world with the default gravity; the step settings stay.
    void Reset();
    // The scene starts: the step settings and the gravity (stored and in the world) are the
    // defaults again, and the terrain's collision is built.
    void Start();
    void Update(float dt);
    uint32_t GetStartCount() const { return m_startCount; }
    uint32_t GetUpdateCount() const { return m_updateCount; }

    void     SetTimeStep(float step) { m_timeStep = step; }
    float    GetTimeStep() const { return m_timeStep; }
    // Kept in 1..100.
    void     SetIterationsPerStep(uint32_t count);
    uint32_t GetIterationsPerStep() const { return m_iterationsPerStep; }
    // Refused, with a log line, when a component is not finite.
    void           SetGravity(const Vector3& gravity);
    const Vector3& GetGravity() const { return m_gravity; }
    float          GetAccumulator() const { return m_accumulator; }

    dWorldID      GetWorld() const { return m_world; }
    dSpaceID      GetSpace() const { return m_space; }
    dJointGroupID GetContactGroup() const { return m_contactGroup; }
    dGeomID       GetPickingRay() const { return m_pickingRay; }

    const Array<DYNController*, kMemoryTagDynamics>& GetActiveControllers() const { return m_activeControllers; }
    const Array<DYNController*, kMemoryTagDynamics>& GetBodiesToCreate() const { return m_bodiesToCreate; }
    const Array<DYNController*, kMemoryTagDynamics>& GetJointsToCreate() const { return m_jointsToCreate; }

    // The surface two controllers (either may be null) give their contacts; false when they
    // make none: no controller, or every present controller idle.
    static bool ChooseSurface(const DYNController* c1, const DYNController* c2, Surface& surface);
    // Called by the space's collision pass for each pair of geometries whose boxes overlap.
    static void NearCallback(void* data, dGeomID o1, dGeomID o2);

    // The collision meshes of collider objects and terrain chunks (built by the picking side).
    void ClearCollision() {}
    void BuildTerrainCollision() {}

    Mutex& GetMutex() { return m_mutex; }
    Mutex& GetTerrainMutex() { return m_terrainMutex; }

    // Tests the segment from origin along the unit direction over length against the enabled
    // collider meshes; true with the contact normal of the first one hit.
    virtual bool IntersectColliders(const Vector3& origin, const Vector3& direction, float length, Vector3& normal);

private:
    bool CollectControllers();
    void PrepareControllers(float dt);
    // Gives the bodies and joints of the scene's controllers back before their world goes.
    void ReleaseControllerBodies();
    void DestroyWorld();
    void ApplyGravityToWorld();

    Scene*   m_scene;
    float    m_accumulator;
    float    m_timeStep;
    uint32_t m_iterationsPerStep;
    Vector3  m_gravity;
    Array<DYNController*, kMemoryTagDynamics> m_activeControllers;
    Array<DYNController*, kMemoryTagDynamics> m_bodiesToCreate;
    Array<DYNController*, kMemoryTagDynamics> m_jointsToCreate;
    dWorldID      m_world;
    dSpaceID      m_space;
    dJointGroupID m_contactGroup;
    dGeomID       m_pickingRay;
    uint32_t m_startCount;
    uint32_t m_updateCount;
    Mutex    m_mutex;
    Mutex    m_terrainMutex;
};
