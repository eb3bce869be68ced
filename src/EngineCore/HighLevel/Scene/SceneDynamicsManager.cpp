#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include <algorithm>
#include <cmath>
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/DynamicsMemory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace
{
const Vector3 kDefaultGravity(0.0f, -9.81f, 0.0f);

// What the near callback works in while a scene steps. Only one scene steps at a time.
struct StepContext
{
    dWorldID      world   = nullptr;
    dSpaceID      space   = nullptr;
    dJointGroupID contacts = nullptr;
    // No controller of the scene holds a joint record: only contacts can wake a resting body
    // while the world steps, so the post-steps and finishes of resting bodies may be skipped.
    bool          restingSkips = false;
};
StepContext g_step;

// Publishes the stepping world for the frame and clears it on every way out.
class StepContextScope
{
public:
    StepContextScope(dWorldID world, dSpaceID space, dJointGroupID contacts)
    {
        g_step.world    = world;
        g_step.space    = space;
        g_step.contacts = contacts;
    }
    ~StepContextScope() { g_step = StepContext(); }
};

bool IsFinite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Bodies and joints enter the world in the order their objects were made rather than the
// order of their addresses (the scene's set is keyed by address): the solver's results depend
// on the order of the world's lists, and a scene must step the same wherever its objects lie.
void SortByOwnerID(Array<DYNController*, kMemoryTagDynamics>& controllers)
{
    if (controllers.GetCount() < 2) return;
    std::sort(controllers.GetItems(), controllers.GetItems() + controllers.GetCount(),
              [](const DYNController* a, const DYNController* b) {
                  const uint32_t ia = a->GetOwner() ? a->GetOwner()->GetID() : 0u;
                  const uint32_t ib = b->GetOwner() ? b->GetOwner()->GetID() : 0u;
                  return ia < ib;
              });
}

bool IsActive(const DYNController* c)
{
    return c->TestSetting(DYNController::kSettingDynamics | DYNController::kSettingCollision) || c->GetPending() != 0;
}
}

SceneDynamicsManager::SceneDynamicsManager()
    : m_scene(nullptr), m_accumulator(0.0f), m_timeStep(kDefaultTimeStep), m_iterationsPerStep(kDefaultIterations),
      m_gravity(kDefaultGravity), m_world(nullptr), m_space(nullptr), m_contactGroup(nullptr), m_pickingRay(nullptr),
      m_startCount(0), m_updateCount(0), m_randomSeed(0), m_nextMeshID(1)
{
    m_mutex.Init();
    m_terrainMutex.Init();
    // The handlers are installed once, before the library's first block (a scene made before
    // the kernel starts creates its world first); changing them while the library holds blocks
    // would free blocks with the wrong allocator, so later calls change nothing.
    DynamicsMemory::Install();
    Reset();
}

SceneDynamicsManager::~SceneDynamicsManager()
{
    ClearCollision();
    m_activeControllers.RemoveAll(true);
    m_bodiesToCreate.RemoveAll(true);
    m_jointsToCreate.RemoveAll(true);
    m_forceControllers.RemoveAll(true);
    DestroyWorld();
    m_terrainMutex.Destroy();
    m_mutex.Destroy();
}

void SceneDynamicsManager::InitPhysics()
{
    DynamicsMemory::Install();
    dInitODE2(0);
    dAllocateODEDataForThread(dAllocateMaskAll);
}

void SceneDynamicsManager::ClosePhysics() { dCloseODE(); }

void SceneDynamicsManager::ReleaseControllerBodies()
{
    if (!m_scene) return;
    const Scene::ObjectSet& list = m_scene->GetKindList(Scene::kListDynamics);
    for (uint32_t i = 0; i < list.GetCount(); ++i)
    {
        Object* object = list.GetValueAt(i);
        DYNController* c = object ? object->GetDYNController() : nullptr;
        // The controller keeps its description and makes a new body in the next world.
        if (c) c->Reset();
    }
}

void SceneDynamicsManager::DestroyWorld()
{
    if (m_world) ReleaseControllerBodies();
    if (m_pickingRay)
    {
        MutexLock lock(m_mutex); // a particle step may be aiming it
        dGeomDestroy(m_pickingRay);
        m_pickingRay = nullptr;
    }
    if (m_contactGroup) dJointGroupDestroy(m_contactGroup);
    if (m_space) dSpaceDestroy(m_space);
    if (m_world)
    {
        dWorldDestroy(m_world);
        dCloseODE(); // the world's reference on the library
    }
    m_pickingRay   = nullptr;
    m_contactGroup = nullptr;
    m_space        = nullptr;
    m_world        = nullptr;
}

void SceneDynamicsManager::Reset()
{
    m_activeControllers.RemoveAll(true);
    m_bodiesToCreate.RemoveAll(true);
    m_jointsToCreate.RemoveAll(true);
    m_forceControllers.RemoveAll(true);
    ClearCollision();
    DestroyWorld();

    // Each world holds a reference on the library (its initialisation counts), so a scene
    // made before the kernel starts, or destroyed after it stops, still has a sound world.
    if (!dInitODE2(0)) return;
    dAllocateODEDataForThread(dAllocateMaskAll);
    m_world = dWorldCreate();
    if (!m_world)
    {
        dCloseODE();
        return;
    }
    dWorldSetContactSurfaceLayer(m_world, dReal(0.001));
    dWorldSetGravity(m_world, dReal(kDefaultGravity.x), dReal(kDefaultGravity.y), dReal(kDefaultGravity.z));
    dWorldSetAutoDisableLinearThreshold(m_world, dReal(0.01));
    dWorldSetAutoDisableAngularThreshold(m_world, dReal(0.01));
    dWorldSetAutoDisableTime(m_world, dReal(0.1));
    dWorldSetAutoDisableSteps(m_world, 0);
    m_randomSeed   = 0;
    m_space        = dHashSpaceCreate(nullptr);
    m_contactGroup = dJointGroupCreate(0);
    // The ray belongs to no space: in the space, a query that lengthens it while the world
    // steps would make contact joints between the bodies and the ray.
    dGeomID ray = dCreateRay(nullptr, 0);
    MutexLock lock(m_mutex);
    m_pickingRay = ray;
}

void SceneDynamicsManager::Start()
{
    ++m_startCount;
    m_activeControllers.RemoveAll(true);
    m_bodiesToCreate.RemoveAll(true);
    m_jointsToCreate.RemoveAll(true);
    m_forceControllers.RemoveAll(true);
    if (m_world && m_space) BuildTerrainCollision();
    m_accumulator       = 0.0f;
    m_timeStep          = kDefaultTimeStep;
    m_iterationsPerStep = kDefaultIterations;
    m_gravity           = kDefaultGravity;
    // The getter must not report a gravity the world lacks.
    ApplyGravityToWorld();
}

void SceneDynamicsManager::SetIterationsPerStep(uint32_t count)
{
    m_iterationsPerStep = count == 0 ? 1 : (count >= kMaxIterations ? kMaxIterations : count);
}

void SceneDynamicsManager::ApplyGravityToWorld()
{
    if (m_world) dWorldSetGravity(m_world, dReal(m_gravity.x), dReal(m_gravity.y), dReal(m_gravity.z));
}

void SceneDynamicsManager::SetGravity(const Vector3& gravity)
{
    if (!IsFinite(gravity))
    {
        Log::WarningF(kLogChannelNone, "Dynamics gravity (%g, %g, %g) refused: not finite", double(gravity.x),
                      double(gravity.y), double(gravity.z));
        return;
    }
    bool differs = gravity.x != m_gravity.x || gravity.y != m_gravity.y || gravity.z != m_gravity.z;
    if (!differs && m_world)
    {
        dVector3 current;
        dWorldGetGravity(m_world, current);
        differs = current[0] != dReal(gravity.x) || current[1] != dReal(gravity.y) || current[2] != dReal(gravity.z);
    }
    if (!differs) return;
    m_gravity = gravity;
    ApplyGravityToWorld();
}

bool SceneDynamicsManager::CollectControllers()
{
    m_activeControllers.RemoveAll(false);
    m_bodiesToCreate.RemoveAll(false);
    m_jointsToCreate.RemoveAll(false);
    m_forceControllers.RemoveAll(false);
    if (!m_scene) return false;
    const Scene::ObjectSet& list = m_scene->GetKindList(Scene::kListDynamics);
    if (list.IsEmpty()) return false;
    for (Array<DYNController*, kMemoryTagDynamics>* a : {&m_activeControllers, &m_bodiesToCreate, &m_jointsToCreate, &m_forceControllers})
        if (a->GetCapacity() < kReservedControllers) a->Reserve(kReservedControllers);
    const uint32_t count = list.GetCount();
    if (m_activeControllers.GetCapacity() < count) m_activeControllers.Reserve(count);
    bool joints = false;
    for (uint32_t i = 0; i < count; ++i)
    {
        Object* object = list.GetValueAt(i);
        DYNController* c = object ? object->GetDYNController() : nullptr;
        if (!c) break;
        joints |= c->GetJointCount() != 0;
        // A growth failure leaves the controller out of that array for this frame.
        const uint32_t pending = c->GetPending();
        if (pending & (DYNController::kPendingCreateBody | DYNController::kPendingCreateJoints))
        {
            if (pending & DYNController::kPendingCreateBody) m_bodiesToCreate.Add(c);
            if (pending & DYNController::kPendingCreateJoints) m_jointsToCreate.Add(c);
        }
        if (IsActive(c))
        {
            const uint32_t index = m_activeControllers.AddEmpty(false);
            if (index != m_activeControllers.kInvalidIndex) m_activeControllers[index] = c;
        }
    }
    g_step.restingSkips = !joints;
    return !m_activeControllers.IsEmpty();
}

void SceneDynamicsManager::PrepareControllers(float dt)
{
    SortByOwnerID(m_bodiesToCreate);
    SortByOwnerID(m_jointsToCreate);
    for (DYNController* c : m_bodiesToCreate) c->CreateBody(m_world, m_space);
    for (DYNController* c : m_jointsToCreate) c->CreateJoints(m_world);
    for (DYNController* c : m_activeControllers)
    {
        c->PreStep(dt);
        // The others' force pass would change nothing (a growth failure leaves one out for
        // the frame, as the other lists do).
        if (!c->IsResting() && c->NeedsForcePass()) m_forceControllers.Add(c);
    }
}

void SceneDynamicsManager::Update(float dt)
{
    ++m_updateCount;
    if (!m_world || !m_space || !m_contactGroup) return;
    if (!(dt > kMinimumTime) || !(m_timeStep > kMinimumTime)) return;
    StepContextScope context(m_world, m_space, m_contactGroup);

    m_accumulator += dt < 1.0f ? dt : 1.0f; // one frame never adds more than a second
    if (!CollectControllers())
    {
        m_accumulator = 0.0f;
        return;
    }
    if (m_accumulator < m_timeStep)
    {
        for (DYNController* c : m_activeControllers) c->IncrementFramesWithoutStep();
        return;
    }
    PrepareControllers(dt);
    dRandSetSeed(m_randomSeed);
    uint32_t steps = 0;
    for (float h = m_timeStep; m_accumulator >= h; h = m_timeStep)
    {
        if (steps == kMaxStepsPerFrame)
        {
            // The simulation falls behind real time rather than hang the frame.
            m_accumulator = std::fmod(m_accumulator, h);
            break;
        }
        for (DYNController* c : m_forceControllers) c->ApplyForces(h);
        {
            // The pass reads (and refreshes the boxes of) the collider geoms a particle step
            // may be testing.
            MutexLock lock(m_mutex);
            dSpaceCollide(m_space, nullptr, &SceneDynamicsManager::NearCallback);
        }
        dWorldSetQuickStepNumIterations(m_world, int(m_iterationsPerStep));
        dWorldQuickStep(m_world, dReal(h));
        dJointGroupEmpty(m_contactGroup);
        // A resting body the step left disabled has nothing to read back.
        for (DYNController* c : m_activeControllers)
            if (!(g_step.restingSkips && c->IsResting())) c->PostStep(h);
        m_accumulator -= h;
        ++steps;
    }
    m_randomSeed = dRandGetSeed();
    const float alpha = m_accumulator / m_timeStep;
    for (DYNController* c : m_activeControllers)
        if (!(g_step.restingSkips && c->IsResting())) c->FinishFrame(alpha);
}

bool SceneDynamicsManager::ChooseSurface(const DYNController* c1, const DYNController* c2, Surface& surface)
{
    if (!c1 && !c2) return false;
    if (c1 && c2)
    {
        const bool idle1 = c1->TestSetting(DYNController::kSettingIdle);
        const bool idle2 = c2->TestSetting(DYNController::kSettingIdle);
        if (idle1 && idle2) return false;
        surface.mu             = std::fmin(c1->GetFriction(), c2->GetFriction());
        surface.bounce         = std::fmax(c1->GetBounce(), c2->GetBounce());
        surface.bounceVelocity = std::fmin(c1->GetBounceThreshold(), c2->GetBounceThreshold());
        surface.softCFM        = std::fmax(c1->GetSoftness(), c2->GetSoftness());
    }
    else
    {
        const DYNController* c = c1 ? c1 : c2;
        if (c->TestSetting(DYNController::kSettingIdle)) return false;
        surface.mu             = c->GetFriction();
        surface.bounce         = c->GetBounce();
        surface.bounceVelocity = c->GetBounceThreshold();
        surface.softCFM        = c->GetSoftness();
    }
    // The library aborts on some values that are not finite (an infinite softness).
    for (float* value : {&surface.mu, &surface.bounce, &surface.bounceVelocity, &surface.softCFM})
        *value = DYNController::ToFiniteSurfaceValue(*value);
    return true;
}

void SceneDynamicsManager::NearCallback(void*, dGeomID o1, dGeomID o2)
{
    if (!g_step.world || !g_step.contacts) return;
    dBodyID b1 = dGeomGetBody(o1);
    dBodyID b2 = dGeomGetBody(o2);
    // Two parts of one body, and two geometries without a body, never collide.
    if (b1 == b2) return;
    DYNController* c1 = b1 ? static_cast<DYNController*>(dBodyGetData(b1)) : nullptr;
    DYNController* c2 = b2 ? static_cast<DYNController*>(dBodyGetData(b2)) : nullptr;
    // Most pairs rest (every present controller idle, or none): they make no contact, so
    // the cheapest test goes first (ChooseSurface would refuse them too).
    if ((!c1 || c1->TestSetting(DYNController::kSettingIdle)) && (!c2 || c2->TestSetting(DYNController::kSettingIdle)))
        return;
    if (b1 && b2 && dAreConnectedExcluding(b1, b2, dJointTypeContact)) return;
    Surface surface;
    if (!ChooseSurface(c1, c2, surface)) return;

    dContact contacts[kMaxContactsPerPair];
    const int n = dCollide(o1, o2, int(kMaxContactsPerPair), &contacts[0].geom, sizeof(dContact));
    if (n <= 0) return;
    // A side without a simulated controller stands as fixed ground for the other.
    dBodyID attach1 = c1 && c1->TestSetting(DYNController::kSettingDynamics) ? b1 : nullptr;
    dBodyID attach2 = c2 && c2->TestSetting(DYNController::kSettingDynamics) ? b2 : nullptr;
    // A side with a body is its controller's owner, which every geom of the body holds as
    // its data; only a side without a body asks its geom.
    const Object*  d1   = c1 ? c1->GetOwner() : static_cast<const Object*>(dGeomGetData(o1));
    const Object*  d2   = c2 ? c2->GetOwner() : static_cast<const Object*>(dGeomGetData(o2));
    const uint32_t id1  = d1 ? d1->GetID() : 0u;
    const uint32_t id2  = d2 ? d2->GetID() : 0u;
    // The pair's surface, widened once for all its contacts.
    const dReal mu = dReal(surface.mu), bounce = dReal(surface.bounce);
    const dReal bounceVelocity = dReal(surface.bounceVelocity), softCFM = dReal(surface.softCFM);
    for (int i = 0; i < n; ++i)
    {
        dContact& contact = contacts[i];
        contact.surface.mode       = kSurfaceMode;
        contact.surface.mu         = mu;
        contact.surface.mu2        = 0;
        contact.surface.bounce     = bounce;
        contact.surface.bounce_vel = bounceVelocity;
        contact.surface.soft_cfm   = softCFM;
        dJointID joint = dJointCreateContact(g_step.world, g_step.contacts, &contact);
        dJointAttach(joint, attach1, attach2);
        const Vector3 position(float(contact.geom.pos[0]), float(contact.geom.pos[1]), float(contact.geom.pos[2]));
        const Vector3 normal(float(contact.geom.normal[0]), float(contact.geom.normal[1]), float(contact.geom.normal[2]));
        // Each side's record is filled in place; a record memory cannot hold is dropped.
        if (DYNContact* seen = c1 ? c1->AddStepContact() : nullptr)
        {
            seen->position = position;
            seen->normal   = normal;
            seen->otherID  = id2;
            seen->hasOther = uint8_t(d2 ? 1 : 0);
        }
        if (DYNContact* seen = c2 ? c2->AddStepContact() : nullptr)
        {
            seen->position = position;
            seen->normal   = Vector3(-normal.x, -normal.y, -normal.z);
            seen->otherID  = id1;
            seen->hasOther = uint8_t(d1 ? 1 : 0);
        }
    }
    if (c1) c1->NoteStepContacts();
    if (c2) c2->NoteStepContacts();
}
