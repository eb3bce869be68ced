#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include <algorithm>
#include <cmath>
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/DYNPartBoxTree.h"
#include "EngineCore/HighLevel/Scene/DynamicsMemory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace
{
const Vector3 kDefaultGravity(0.0f, -9.81f, 0.0f);

// What the near callback works in while a scene steps. Only one scene steps at a time.
struct StepContext
{
    SceneDynamicsManager* manager = nullptr;
    dWorldID      world   = nullptr;
    dSpaceID      space   = nullptr;
    dJointGroupID contacts = nullptr;
    // No controller of the scene holds a joint record: only contacts can wake a resting body
    // while the world steps, so the post-steps and finishes of resting bodies may be skipped.
    bool          restingSkips = false;
    // Where a resting controller goes when a contact wakes it (the resting ones are apart from
    // the active ones this frame), how many went and whether one could not be added there.
    Array<DYNController*, kMemoryTagDynamics>* woken = nullptr;
    uint32_t      wokenCount = 0;
    bool          wakeFailed = false;
};
StepContext g_step;

// Publishes the stepping world for the frame and clears it on every way out.
class StepContextScope
{
public:
    StepContextScope(SceneDynamicsManager* manager, dWorldID world, dSpaceID space, dJointGroupID contacts)
    {
        g_step.manager  = manager;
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

// Keeps the first count controllers of the list.
void Truncate(Array<DYNController*, kMemoryTagDynamics>& list, uint32_t count)
{
    while (list.GetCount() > count) list.RemoveAt(list.GetCount() - 1);
}

// The controller whose body a geometry belongs to; for a space, the body of its first part
// (the world's collision pass meets only the part spaces of composite bodies).
const DYNController* PartSpaceController(dGeomID geom)
{
    if (dGeomIsSpace(geom))
    {
        dSpaceID space = reinterpret_cast<dSpaceID>(geom);
        geom           = dSpaceGetNumGeoms(space) > 0 ? dSpaceGetGeom(space, 0) : nullptr;
        if (!geom) return nullptr;
    }
    dBodyID body = dGeomGetBody(geom);
    return body ? static_cast<const DYNController*>(dBodyGetData(body)) : nullptr;
}

bool IsActive(const DYNController* c)
{
    return c->TestSetting(DYNController::kSettingDynamics | DYNController::kSettingCollision) || c->GetPending() != 0;
}
}

SceneDynamicsManager::SceneDynamicsManager()
    : m_scene(nullptr), m_accumulator(0.0f), m_timeStep(kDefaultTimeStep), m_iterationsPerStep(kDefaultIterations),
      m_gravity(kDefaultGravity), m_world(nullptr), m_space(nullptr), m_contactGroup(nullptr), m_pickingRay(nullptr),
      m_listsValid(false), m_restingApart(false), m_startCount(0), m_updateCount(0), m_randomSeed(0), m_nextMeshID(1),
      m_partTreesUsed(0)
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
    m_restingControllers.RemoveAll(true);
    m_quietControllers.RemoveAll(true);
    DestroyWorld();
    FreePartTrees();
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
    m_restingControllers.RemoveAll(true);
    m_quietControllers.RemoveAll(true);
    m_listsValid = false;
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
    m_restingControllers.RemoveAll(true);
    m_quietControllers.RemoveAll(true);
    m_listsValid = false;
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

bool SceneDynamicsManager::NoteCreations(DYNController* c)
{
    // A growth failure leaves the controller out of that array for this frame (its bit stays).
    const uint32_t pending = c->GetPending();
    if (pending & (DYNController::kPendingCreateBody | DYNController::kPendingCreateJoints))
    {
        if (pending & DYNController::kPendingCreateBody) m_bodiesToCreate.Add(c);
        if (pending & DYNController::kPendingCreateJoints) m_jointsToCreate.Add(c);
    }
    return c->GetJointCount() != 0;
}

bool SceneDynamicsManager::CollectControllers(bool stepping, float dt)
{
    m_bodiesToCreate.RemoveAll(false);
    m_jointsToCreate.RemoveAll(false);
    m_forceControllers.RemoveAll(false);
    // A frame without a step pre-steps nothing, so the resting controllers' frames cannot be
    // taken for them: the scene's walk puts every active one in the active list.
    if (!(stepping && m_listsValid && m_scene && CollectFromLists(dt))) CollectFromScene();
    return !m_activeControllers.IsEmpty() || !m_restingControllers.IsEmpty();
}

void SceneDynamicsManager::CollectFromScene()
{
    m_activeControllers.RemoveAll(false);
    m_restingControllers.RemoveAll(false);
    m_quietControllers.RemoveAll(false);
    m_bodiesToCreate.RemoveAll(false);
    m_jointsToCreate.RemoveAll(false);
    m_listsValid    = false;
    m_restingApart  = false;
    g_step.restingSkips = false;
    if (!m_scene) return;
    const Scene::ObjectSet& list = m_scene->GetKindList(Scene::kListDynamics);
    if (list.IsEmpty()) return;
    const uint32_t count = list.GetCount();
    for (Array<DYNController*, kMemoryTagDynamics>* a : {&m_activeControllers, &m_bodiesToCreate, &m_jointsToCreate,
                                                          &m_forceControllers, &m_restingControllers, &m_quietControllers})
        if (a->GetCapacity() < kReservedControllers) a->Reserve(kReservedControllers);
    bool roomy = true;
    for (Array<DYNController*, kMemoryTagDynamics>* a : {&m_activeControllers, &m_restingControllers, &m_quietControllers})
    {
        if (a->GetCapacity() < count) a->Reserve(count);
        roomy &= a->GetCapacity() >= count;
    }
    bool joints = false, whole = true;
    for (uint32_t i = 0; i < count; ++i)
    {
        Object* object = list.GetValueAt(i);
        DYNController* c = object ? object->GetDYNController() : nullptr;
        if (!c)
        {
            whole = false;
            break;
        }
        joints |= NoteCreations(c);
        Array<DYNController*, kMemoryTagDynamics>& to = IsActive(c) ? m_activeControllers : m_quietControllers;
        const uint32_t index = to.AddEmpty(false);
        if (index != to.kInvalidIndex) to[index] = c;
        else whole = false;
    }
    g_step.restingSkips    = !joints;
    m_restingApart         = roomy && !joints;
    m_listsValid           = roomy && whole;
}

bool SceneDynamicsManager::CollectFromLists(float dt)
{
    // A quiet controller with something pending may have become active, and a joint record
    // anywhere lets joints wake resting bodies.
    for (const DYNController* c : m_quietControllers)
        if (c->GetPending() != 0 || c->GetJointCount() != 0) return false;
    bool     joints = false;
    uint32_t kept   = 0;
    for (uint32_t i = 0; i < m_activeControllers.GetCount(); ++i)
    {
        DYNController* c = m_activeControllers[i];
        if (!IsActive(c))
        {
            // Room for every controller: this never fails.
            m_quietControllers[m_quietControllers.AddEmpty(false)] = c;
            continue;
        }
        m_activeControllers[kept++] = c;
        joints |= NoteCreations(c);
    }
    Truncate(m_activeControllers, kept);
    kept = 0;
    for (uint32_t i = 0; i < m_restingControllers.GetCount(); ++i)
    {
        DYNController* c = m_restingControllers[i];
        if (c->StayResting(dt))
        {
            m_restingControllers[kept++] = c;
            continue;
        }
        m_activeControllers[m_activeControllers.AddEmpty(false)] = c;
        joints |= NoteCreations(c);
    }
    Truncate(m_restingControllers, kept);
    g_step.restingSkips = !joints;
    m_restingApart      = !joints;
    return true;
}

void SceneDynamicsManager::PrepareControllers(float dt)
{
    SortByOwnerID(m_bodiesToCreate);
    SortByOwnerID(m_jointsToCreate);
    for (DYNController* c : m_bodiesToCreate) c->CreateBody(m_world, m_space);
    for (DYNController* c : m_jointsToCreate) c->CreateJoints(m_world);
    const bool apart = m_restingApart;
    uint32_t   kept  = 0;
    for (uint32_t i = 0; i < m_activeControllers.GetCount(); ++i)
    {
        DYNController* c = m_activeControllers[i];
        c->PreStep(dt);
        if (apart && c->IsResting())
        {
            // Room for every controller: this never fails.
            m_restingControllers[m_restingControllers.AddEmpty(false)] = c;
            continue;
        }
        m_activeControllers[kept++] = c;
        // The others' force pass would change nothing (a growth failure leaves one out for
        // the frame, as the other lists do).
        if (!c->IsResting() && c->NeedsForcePass()) m_forceControllers.Add(c);
    }
    Truncate(m_activeControllers, kept);
    if (!m_restingApart && !m_restingControllers.IsEmpty())
    {
        // A joint record appeared: the resting controllers that took their frame while the
        // lists were walked go back among the active ones, whose post-steps they must have.
        for (DYNController* c : m_restingControllers) m_activeControllers[m_activeControllers.AddEmpty(false)] = c;
        m_restingControllers.RemoveAll(false);
    }
}

void SceneDynamicsManager::Update(float dt)
{
    ++m_updateCount;
    if (!m_world || !m_space || !m_contactGroup) return;
    if (!(dt > kMinimumTime) || !(m_timeStep > kMinimumTime)) return;
    StepContextScope context(this, m_world, m_space, m_contactGroup);

    m_accumulator += dt < 1.0f ? dt : 1.0f; // one frame never adds more than a second
    const bool stepping = m_accumulator >= m_timeStep;
    if (!CollectControllers(stepping, dt))
    {
        m_accumulator = 0.0f;
        return;
    }
    if (!stepping)
    {
        for (DYNController* c : m_activeControllers) c->IncrementFramesWithoutStep();
        return;
    }
    PrepareControllers(dt);
    if (m_restingApart) g_step.woken = &m_activeControllers;
    dRandSetSeed(m_randomSeed);
    // With the resting controllers apart, every active one has its post-steps.
    const bool skipResting = g_step.restingSkips && !m_restingApart;
    uint32_t   steps       = 0;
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
            // The parts' trees of the last pass hold the boxes of before the step.
            m_partSpaces.Empty(false);
            m_partTreesUsed = 0;
            dSpaceCollide(m_space, nullptr, &SceneDynamicsManager::NearCallback);
        }
        dWorldSetQuickStepNumIterations(m_world, int(m_iterationsPerStep));
        dWorldQuickStep(m_world, dReal(h));
        dJointGroupEmpty(m_contactGroup);
        // A resting body the step left disabled has nothing to read back.
        for (DYNController* c : m_activeControllers)
            if (!(skipResting && c->IsResting())) c->PostStep(h);
        m_accumulator -= h;
        ++steps;
    }
    m_randomSeed = dRandGetSeed();
    if (g_step.wokenCount != 0)
    {
        // The woken controllers are among the active ones now.
        uint32_t kept = 0;
        for (uint32_t i = 0; i < m_restingControllers.GetCount(); ++i)
            if (m_restingControllers[i]->IsResting()) m_restingControllers[kept++] = m_restingControllers[i];
        Truncate(m_restingControllers, kept);
    }
    // A woken controller that found no room is out of every list: the next frame walks the scene.
    if (g_step.wakeFailed) m_listsValid = false;
    const float alpha = m_accumulator / m_timeStep;
    for (DYNController* c : m_activeControllers)
        if (!(skipResting && c->IsResting())) c->FinishFrame(alpha);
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
    // The library aborts on some values that are not finite (an infinite softness). A value
    // less itself is 0 when finite and NaN otherwise: one test covers the common case.
    const float probe = (surface.mu - surface.mu) + (surface.bounce - surface.bounce) +
                        (surface.bounceVelocity - surface.bounceVelocity) + (surface.softCFM - surface.softCFM);
    if (probe != 0.0f)
        for (float* value : {&surface.mu, &surface.bounce, &surface.bounceVelocity, &surface.softCFM})
            *value = DYNController::ToFiniteSurfaceValue(*value);
    return true;
}

void SceneDynamicsManager::NearCallback(void* data, dGeomID o1, dGeomID o2)
{
    if (!g_step.world || !g_step.contacts) return;
    dBodyID b1 = dGeomGetBody(o1);
    dBodyID b2 = dGeomGetBody(o2);
    // A space has no body: only a side without one can be a composite body's parts.
    if ((!b1 && dGeomIsSpace(o1)) || (!b2 && dGeomIsSpace(o2)))
    {
        // Each part is tested against the other side; the parts of one body never against
        // each other (their space is never collided with itself).
        const DYNController* p1 = PartSpaceController(o1);
        const DYNController* p2 = PartSpaceController(o2);
        if (p1 == p2) return;
        if ((!p1 || p1->TestSetting(DYNController::kSettingIdle)) && (!p2 || p2->TestSetting(DYNController::kSettingIdle)))
            return;
        g_step.manager->CollideParts(o1, o2);
        return;
    }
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
    int n = dCollide(o1, o2, int(kMaxContactsPerPair), &contacts[0].geom, sizeof(dContact));
    if (n <= 0) return;
    // The library's colliders can give a contact that is not finite (a part far from its
    // body's centre meeting a mesh): the solver would carry it into the whole island, so it
    // is dropped. A value less itself is 0 when finite and NaN otherwise: one test a contact.
    int kept = 0;
    for (int i = 0; i < n; ++i)
    {
        const dContactGeom& g = contacts[i].geom;
        const dReal probe = (g.pos[0] - g.pos[0]) + (g.pos[1] - g.pos[1]) + (g.pos[2] - g.pos[2]) + (g.normal[0] - g.normal[0]) +
                            (g.normal[1] - g.normal[1]) + (g.normal[2] - g.normal[2]) + (g.depth - g.depth);
        if (probe != 0) continue;
        if (kept != i) contacts[kept].geom = g;
        ++kept;
    }
    n = kept;
    if (n == 0) return;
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
        dJointAttach(dJointCreateContact(g_step.world, g_step.contacts, &contact), attach1, attach2);
    }
    // Each side's records are filled in place, the pair's at once; records memory cannot
    // hold are dropped.
    if (DYNContact* seen = c1 ? c1->AddStepContacts(uint32_t(n)) : nullptr)
    {
        const uint8_t hasOther = uint8_t(d2 ? 1 : 0);
        for (int i = 0; i < n; ++i, ++seen)
        {
            const dContactGeom& contact = contacts[i].geom;
            seen->position = Vector3(float(contact.pos[0]), float(contact.pos[1]), float(contact.pos[2]));
            seen->normal   = Vector3(float(contact.normal[0]), float(contact.normal[1]), float(contact.normal[2]));
            seen->otherID  = id2;
            seen->hasOther = hasOther;
        }
    }
    if (DYNContact* seen = c2 ? c2->AddStepContacts(uint32_t(n)) : nullptr)
    {
        const uint8_t hasOther = uint8_t(d1 ? 1 : 0);
        for (int i = 0; i < n; ++i, ++seen)
        {
            const dContactGeom& contact = contacts[i].geom;
            seen->position = Vector3(float(contact.pos[0]), float(contact.pos[1]), float(contact.pos[2]));
            seen->normal   = Vector3(-float(contact.normal[0]), -float(contact.normal[1]), -float(contact.normal[2]));
            seen->otherID  = id1;
            seen->hasOther = hasOther;
        }
    }
    for (DYNController* c : {c1, c2})
    {
        if (!c) continue;
        // A resting body joins the active ones for its post-steps (the step wakes it).
        if (g_step.woken && c->IsResting())
        {
            if (g_step.woken->Add(c) == g_step.woken->kInvalidIndex) g_step.wakeFailed = true;
            ++g_step.wokenCount;
        }
        c->NoteStepContacts();
    }
}

// ---- parts of composite bodies ----

void SceneDynamicsManager::CollideParts(dGeomID o1, dGeomID o2)
{
    dSpaceID s1 = dGeomIsSpace(o1) ? reinterpret_cast<dSpaceID>(o1) : nullptr;
    dSpaceID s2 = dGeomIsSpace(o2) ? reinterpret_cast<dSpaceID>(o2) : nullptr;
    if (!s1 || !s2)
    {
        if (s1) MeetParts(s1, o2, true);
        else if (s2) MeetParts(s2, o1, false);
        return;
    }
    // Part against part: the walked space's parts in its order, each against the parts of the
    // other that it meets, in theirs. The pairs and their order are those of testing every
    // part against every part, so the contacts and the solver's results are too.
    const int      n1     = dSpaceGetNumGeoms(s1);
    const int      n2     = dSpaceGetNumGeoms(s2);
    const bool     first  = n1 < n2;
    const dSpaceID walked = first ? s1 : s2;
    const dSpaceID other  = first ? s2 : s1;
    const int      count  = first ? n1 : n2;
    // The walked space's list is read from its start, one step a part.
    for (int i = 0; i < count; ++i) MeetParts(other, dSpaceGetGeom(walked, i), !first);
}

void SceneDynamicsManager::MeetParts(dSpaceID space, dGeomID geom, bool partFirst)
{
    if (!geom || !dGeomIsEnabled(geom)) return;
    dReal box[6];
    dGeomGetAABB(geom, box);
    const unsigned long category = dGeomGetCategoryBits(geom);
    const unsigned long collide  = dGeomGetCollideBits(geom);
    auto meet = [&](dGeomID part, const dReal partBox[6]) {
        if (!dGeomIsEnabled(part)) return;
        if (!((category & dGeomGetCollideBits(part)) || (dGeomGetCategoryBits(part) & collide))) return;
        if (!DYNPartBoxTree::BoxesMeet(box, partBox)) return;
        if (partFirst) NearCallback(nullptr, part, geom);
        else NearCallback(nullptr, geom, part);
    };
    const DYNPartBoxTree* tree = PartTreeFor(space);
    if (tree && tree->FindOverlaps(box, m_partHits))
    {
        for (uint32_t index : m_partHits) meet(tree->GetGeom(index), tree->GetBox(index));
        return;
    }
    const int count = dSpaceGetNumGeoms(space);
    for (int i = 0; i < count; ++i)
    {
        dGeomID part = dSpaceGetGeom(space, i);
        dReal   partBox[6];
        dGeomGetAABB(part, partBox);
        meet(part, partBox);
    }
}

DYNPartBoxTree* SceneDynamicsManager::PartTreeFor(dSpaceID space)
{
    const uintptr_t key   = reinterpret_cast<uintptr_t>(space);
    uint32_t*       entry = m_partSpaces.Get(key);
    if (!entry)
    {
        // Walked at its first meeting; a space the table cannot hold is walked at every one.
        m_partSpaces.Add(key, kPartSpaceWalked);
        return nullptr;
    }
    if (*entry != kPartSpaceWalked) return m_partTrees[*entry];
    if (m_partTreesUsed == m_partTrees.GetCount())
    {
        DYNPartBoxTree* tree = VEK_NEW(DYNPartBoxTree, kMemoryTagDynamics);
        if (!tree) return nullptr;
        if (m_partTrees.Add(tree) == m_partTrees.kInvalidIndex)
        {
            VEK_DELETE(tree);
            return nullptr;
        }
    }
    DYNPartBoxTree* tree = m_partTrees[m_partTreesUsed];
    if (!tree->Build(space)) return nullptr;
    *entry = m_partTreesUsed++;
    return tree;
}

void SceneDynamicsManager::FreePartTrees()
{
    for (DYNPartBoxTree* tree : m_partTrees) VEK_DELETE(tree);
    m_partTrees.RemoveAll(true);
    m_partTreesUsed = 0;
    m_partSpaces.Empty(true);
    m_partHits.RemoveAll(true);
}
