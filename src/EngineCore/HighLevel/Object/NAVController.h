#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/MemoryTag.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

class File;
class Object;
class ResourceRefList;
class SceneNavigationMesh;
struct SceneNavigationNode;

// Moves an object along its scene's navigation mesh (state bit 0x100): placed on a node and
// given a target node of the same cluster, it asks the mesh for a path and follows it on a
// smooth curve, accelerating up to its speed limit. The nodes it stands on and moves to are
// flagged in use; a navigator that needs a node in use waits, and after its time-out drops
// its path so that the next update searches another.
//
// Node indices are kept across frames while the mesh may be cleared or reloaded under them:
// every kept index is checked against the mesh before its node is read or written, and one
// that no longer names a node counts as none. Indices from scripts are checked the same way.
// Frame thread only. The record section is empty: nothing of the controller is stored.
class NAVController
{
public:
    typedef Array<int32_t, kMemoryTagNavigation> Path;

    static constexpr float kDefaultAcceleration  = 1.0f;
    static constexpr float kDefaultSpeedLimit    = 10.0f;
    static constexpr float kDefaultWaitTimeout   = 1.0f;
    static constexpr float kDefaultPathMaxLength = 3.4028235e38f;

    NAVController();
    ~NAVController();
    NAVController(const NAVController&) = delete;
    NAVController& operator=(const NAVController&) = delete;

    Object* GetOwner() const { return m_owner; }
    // Set once by the owner right after construction; no reference is held.
    void    SetOwner(Object* owner) { m_owner = owner; }

    // Releases the nodes held in the owner's current scene and drops the path; the height
    // offset, segment position, target distance and cluster stay.
    void Reset();
    bool Update(float dt);
    // Copies speed, current and target node, acceleration, speed limit and time-out.
    bool CopyFrom(const NAVController& source);
    bool Load(File& file);
    bool Save(File& file);

    // -1 takes the object off the mesh; another index outside the mesh changes nothing.
    void SetCurrentNode(int32_t node);
    void SnapToNearestNode();
    // True when the node is (or already was) the target; a node of another cluster clears
    // the target and gives false; an index outside the mesh gives false and changes nothing.
    bool SetTargetNode(int32_t node);
    void SetPathMaxLength(float length);
    void SetWaitTimeout(float seconds) { m_waitTimeout = seconds; }
    void SetHeightOffset(float offset);
    void SetSpeedLimit(float limit) { m_speedLimit = limit > 0.0f ? limit : 0.0f; }
    void SetAcceleration(float acceleration) { m_acceleration = acceleration; }

    int32_t        GetCurrentNode() const { return m_currentNode; }
    int32_t        GetTargetNode() const { return m_targetNode; }
    int32_t        GetNextNode() const { return m_nextNode; }
    int32_t        GetPreviousNode() const { return m_previousNode; }
    float          GetSpeed() const { return m_speed; }
    float          GetSegmentPosition() const { return m_segmentPosition; }
    float          GetAcceleration() const { return m_acceleration; }
    float          GetSpeedLimit() const { return m_speedLimit; }
    const Vector3& GetVelocity() const { return m_velocity; }
    float          GetTargetDistance() const { return m_targetDistance; }
    float          GetHeightOffset() const { return m_heightOffset; }
    float          GetPathMaxLength() const { return m_pathMaxLength; }
    int32_t        GetRegion() const { return m_region; }
    float          GetWaitTimeout() const { return m_waitTimeout; }
    float          GetWaitTime() const { return m_waitTime; }
    // Target first, the next node to reach last.
    const Path&    GetPath() const { return m_path; }

private:
    // The owner's scene's mesh, or null when the owner is in no scene.
    SceneNavigationMesh* GetMesh() const;
    // Null for -1 and for an index that no longer names a node of the mesh.
    static SceneNavigationNode* NodeOf(SceneNavigationMesh* mesh, int32_t index);
    static float SegmentLength(SceneNavigationMesh* mesh, int32_t from, int32_t to);
    static void SetInUse(SceneNavigationMesh* mesh, int32_t index, bool inUse);
    // Turns kept indices that no longer name nodes into none, and drops a path holding one.
    void ForgetStaleNodes(SceneNavigationMesh* mesh);
    void ReleaseHeldNodes(SceneNavigationMesh* mesh);
    void TrimPath(SceneNavigationMesh* mesh);
    // Claims the node as the next one, or waits (false) while another navigator holds it.
    bool Reserve(SceneNavigationMesh* mesh, int32_t node, float dt);
    Vector3 ComputePathPoint(SceneNavigationMesh* mesh);
    void Step(SceneNavigationMesh* mesh, float dt);

    Object*  m_owner;
    Path     m_path;
    float    m_speed;
    float    m_segmentPosition;  // 0 at the current node, 1 at the next
    int32_t  m_previousNode;
    int32_t  m_currentNode;
    int32_t  m_nextNode;
    int32_t  m_targetNode;
    float    m_acceleration;
    float    m_speedLimit;
    Vector3  m_velocity;
    float    m_targetDistance;
    float    m_heightOffset;
    float    m_pathMaxLength;
    int32_t  m_region;           // cluster of the node the object was placed on
    float    m_waitTimeout;
    float    m_waitTime;
};
