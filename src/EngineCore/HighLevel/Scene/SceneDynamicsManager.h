#pragma once
#include <cstdint>
#include <ode/ode.h>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/MemoryTag.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

struct BoundingBox;
class DYNCollisionMesh;
class DYNController;
class DYNPartBoxTree;
class Object;
class Scene;
class TerrainChunkGeometry;
struct Ray;

// The rigid-body world of a scene: one ODE world, one hash space, one contact group and the
// picking ray. Each unpaused frame it collects the scene's dynamics controllers, creates the
// bodies and joints asked for since the last step, advances the world in fixed steps taken
// from an accumulator and lets every controller read its body back, then places every object
// between the last two states. Its near callback decides which geometry pairs touch and with
// which surface, and records the contacts in both controllers.
//
// The controllers are kept from frame to frame in three lists: the active ones, the resting
// ones (bodies the library keeps disabled, which only a contact wakes while the world steps)
// and the quiet ones (neither simulated nor colliding, nothing pending). While the scene's
// dynamics list is unchanged a frame walks the active list and asks each resting and quiet
// controller only whether something woke it, instead of walking the scene's objects (the
// scene tells it when the list changes); a contact moves a resting controller among the
// active ones as the step wakes it.
//
// The bodies and joints belong to the controllers; the manager destroys them (through the
// controllers) before it destroys the world they live in.
//
// The same space holds the static collision meshes of collider objects (one per triangle subset
// of the object's shape mesh, keyed by an identifier issued in build order from 1 and never
// reused while the manager lives) and of terrain chunks (keyed by chunk index); the picking
// ray, which belongs to no space, answers segment queries against them.
//
// Frame thread only, apart from the collider meshes. Their guard is the manager's mutex: a
// particle step holds it for its whole loop and calls IntersectColliders (possibly on the
// particle updater thread), which therefore never takes it; everything else that touches a
// collider geom or the picking ray takes it (building, removal, moves, switches, the other
// queries and the step's collision pass). The terrain mutex guards the terrain meshes' table;
// only the terrain query holds both (the collider mutex first, for the picking ray).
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

    void   SetScene(Scene* scene)
    {
        m_scene      = scene;
        m_listsValid = false;
    }
    // The scene's dynamics list gained or lost an object: the next frame walks it.
    void   OnDynamicsListChanged() { m_listsValid = false; }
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

    // The controllers the frame pre-stepped, less those found resting, with those a contact
    // woke while the world stepped.
    const Array<DYNController*, kMemoryTagDynamics>& GetActiveControllers() const { return m_activeControllers; }
    const Array<DYNController*, kMemoryTagDynamics>& GetRestingControllers() const { return m_restingControllers; }
    const Array<DYNController*, kMemoryTagDynamics>& GetBodiesToCreate() const { return m_bodiesToCreate; }
    const Array<DYNController*, kMemoryTagDynamics>& GetJointsToCreate() const { return m_jointsToCreate; }

    // The surface two controllers (either may be null) give their contacts; false when they
    // make none: no controller, or every present controller idle.
    static bool ChooseSurface(const DYNController* c1, const DYNController* c2, Surface& surface);
    // Called by the space's collision pass for each pair of geometries whose boxes overlap. A
    // composite body's parts sit in a space of their own: met as one geometry, its parts are
    // collided against the other side, never against each other, and only the parts whose own
    // boxes meet the other side's geometries are tested.
    static void NearCallback(void* data, dGeomID o1, dGeomID o2);

    // ---- collision meshes (SceneDynamicsManager_Collision.cpp) ----
    // Vertices below this area (squared units) make a triangle degenerate.
    static constexpr float    kMinimumTriangleArea = 0.000001f;
    // Segments not longer than this test nothing.
    static constexpr float    kMinimumSegmentLength = 0.000001f;

    // Builds one mesh per triangle subset of the mesh of an object with the shape and collider
    // kinds, after removing its meshes; the collider attribute receives the new identifiers.
    // New geoms are switched on.
    void BuildCollisionMesh(Object* object);
    // Destroys every mesh the object's collider attribute lists.
    void RemoveObjectColliders(Object* object);
    // Remove, then build, holding a reference on the object meanwhile.
    void RebuildObjectColliders(Object* object);
    // Moves the geom to its object's current global translation and rotation (the vertices
    // keep the scale of the build). Unknown identifiers and placements that are not finite
    // change nothing.
    void UpdateColliderTransform(uint32_t id);
    // Switches the geom in or out of the space's collision pass.
    void SetColliderMeshEnabled(uint32_t id, bool enabled);

    // From Start: every chunk's mesh, when the world exists and the scene has a terrain.
    void BuildTerrainCollision();
    // One chunk's mesh, when the terrain asks for collision.
    void BuildTerrainChunkCollision(uint32_t chunk);
    // The mesh of one chunk's height grid (N samples a side spread over the box's width along
    // X, N at least 2), placed at position without rotation, replacing the chunk's mesh.
    // False when no mesh was made.
    bool BuildTerrainChunkMesh(uint32_t chunk, const Vector3& position, const BoundingBox& box,
                               const TerrainChunkGeometry& grid);
    void RemoveTerrainChunkCollision(uint32_t chunk);
    // Removes every collider and terrain mesh (from Reset and the destructor).
    void ClearCollision();

    // The nearest collider hit along the segment: object, world point and normal, distance
    // from the start and the collision surface identifier of the hit subset's material (0
    // without one). A miss writes only the distance (the segment's length); a segment not
    // longer than kMinimumSegmentLength, not finite, or nothing to test writes nothing.
    // Colliders whose collisions-enabled bit is clear are never reported.
    bool GetFirstHitCollider(const Ray& segment, Object*& object, Vector3& point, Vector3& normal, float& distance,
                             uint8_t& surface);
    // The same over the meshes whose subset material has the surface identifier.
    bool GetFirstHitColliderWithID(const Ray& segment, Object*& object, Vector3& point, Vector3& normal,
                                   float& distance, uint8_t surface);
    // The same over the terrain meshes; the surface identifier is 0.
    bool GetFirstHitTerrainChunk(const Ray& segment, uint32_t& chunk, Vector3& point, Vector3& normal,
                                 float& distance, uint8_t& surface);

    // Tests the segment from origin along the unit direction over length against the collider
    // meshes in identifier order; true with the contact normal of the first one it meets (not
    // the nearest). The caller holds GetMutex().
    virtual bool IntersectColliders(const Vector3& origin, const Vector3& direction, float length, Vector3& normal);

    // A thread other than the frame thread that queries colliders holds the library's data for
    // threads: taken before its first query, given back when the thread ends.
    static void PrepareQueryThread();
    static void ReleaseQueryThread();

    uint32_t                GetColliderMeshCount() const { return m_colliderMeshes.GetCount(); }
    const DYNCollisionMesh* GetColliderMeshAt(uint32_t index) const { return m_colliderMeshes.GetValueAt(index); }
    const DYNCollisionMesh* FindColliderMesh(uint32_t id) const;
    uint32_t                GetTerrainMeshCount() const { return m_terrainMeshes.GetCount(); }
    const DYNCollisionMesh* FindTerrainMesh(uint32_t chunk) const;

    Mutex& GetMutex() { return m_mutex; }
    Mutex& GetTerrainMutex() { return m_terrainMutex; }

private:
    // False when no controller is active or resting. A frame that steps takes the kept lists
    // when it can (CollectFromLists), otherwise the scene's list.
    bool CollectControllers(bool stepping, float dt);
    void CollectFromScene();
    // False, for the scene's walk to do it all again, when a quiet controller changed or the
    // active one cannot be sorted; the resting ones that stay resting take their frame.
    bool CollectFromLists(float dt);
    // The bodies and joints to create for one collected controller; true when it holds joints.
    bool NoteCreations(DYNController* c);
    void PrepareControllers(float dt);
    // Gives the bodies and joints of the scene's controllers back before their world goes.
    void ReleaseControllerBodies();
    void DestroyWorld();
    void ApplyGravityToWorld();

    // ---- parts of composite bodies in the step's collision pass ----
    // The pairs the library's pass would hand the near callback for two sides of which one at
    // least is a part space, in its order and with its argument order: the space with fewer
    // geometries (the second on a tie) is walked, each of its geometries against the other
    // side. The parts a geometry meets are found through the other space's tree.
    void CollideParts(dGeomID o1, dGeomID o2);
    // The near callback for each part of the space (in the space's order) that the geometry
    // may touch: both switched on, their collision bits meeting and their boxes meeting.
    // partFirst: the part is the callback's first geometry.
    void MeetParts(dSpaceID space, dGeomID geom, bool partFirst);
    // The space's tree for this pass. A space met once is walked instead (a tree would cost
    // more than the walk), so null the first time, and when memory cannot hold a tree.
    DYNPartBoxTree* PartTreeFor(dSpaceID space);
    void            FreePartTrees();

    typedef HashTable<uint32_t, DYNCollisionMesh*, kMemoryTagDynamics> MeshTable;
    // Destroys one collider record (the mutex held); the object's reference goes with it.
    void DestroyColliderRecord(uint32_t index);
    // The picking ray from start along the unit direction over length, and its box.
    void AimRay(const Vector3& start, const Vector3& direction, float length, dReal box[6]);
    void RestRay();
    // The nearest hit over one table in key order; skip says which records to leave out.
    bool NearestHit(MeshTable& table, const Ray& segment, bool (*skip)(const DYNCollisionMesh&, uint32_t),
                    uint32_t filter, DYNCollisionMesh*& hit, Vector3& point, Vector3& normal, float& distance);

    Scene*   m_scene;
    float    m_accumulator;
    float    m_timeStep;
    uint32_t m_iterationsPerStep;
    Vector3  m_gravity;
    Array<DYNController*, kMemoryTagDynamics> m_activeControllers;
    Array<DYNController*, kMemoryTagDynamics> m_bodiesToCreate;
    Array<DYNController*, kMemoryTagDynamics> m_jointsToCreate;
    // The active controllers whose force pass does something this frame.
    Array<DYNController*, kMemoryTagDynamics> m_forceControllers;
    dWorldID      m_world;
    dSpaceID      m_space;
    dJointGroupID m_contactGroup;
    dGeomID       m_pickingRay;
    Array<DYNController*, kMemoryTagDynamics> m_restingControllers;
    Array<DYNController*, kMemoryTagDynamics> m_quietControllers;
    // The kept lists hold every controller of the scene's dynamics list, each in one list,
    // and each list has room for them all (so that moving one never allocates).
    bool          m_listsValid;
    // Resting controllers leave the active list this frame: the world has no joint record and
    // the resting list has room.
    bool          m_restingApart;
    uint32_t m_startCount;
    uint32_t m_updateCount;
    // The library's solver draws from one process-wide random sequence to order the
    // constraints; each world keeps its own place in it, so that a scene steps the same
    // whatever other worlds stepped before it.
    unsigned long m_randomSeed;
    Mutex    m_mutex;
    Mutex    m_terrainMutex;
    MeshTable m_colliderMeshes; // by identifier
    MeshTable m_terrainMeshes;  // by chunk index
    uint32_t  m_nextMeshID;
    // The part spaces met in the current collision pass, each with the index of its tree in
    // m_partTrees, or kPartSpaceWalked before its second meeting.
    static constexpr uint32_t kPartSpaceWalked = 0xFFFFFFFFu;
    HashTable<uintptr_t, uint32_t, kMemoryTagDynamics> m_partSpaces;
    // Trees kept from pass to pass for their memory; the first m_partTreesUsed serve this one.
    Array<DYNPartBoxTree*, kMemoryTagDynamics> m_partTrees;
    uint32_t                                    m_partTreesUsed;
    Array<uint32_t, kMemoryTagDynamics>         m_partHits;
};
