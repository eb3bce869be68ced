/*
 * Walks an object from node to node by spending each frame's travel distance along a path of mesh
 * nodes. Update checks the kept indices against the mesh; then Step searches a path when none is
 * held, claims the next node through Reserve, raises the speed and moves along the segment. The
 * path is stored target first, so nodes are taken off its end as they are reached. SetCurrentNode
 * comes before SetTargetNode, which compares the target's cluster with the one stored at placing.
 */
#include "EngineCore/HighLevel/Object/NAVController.h"
#include <cmath>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationMesh.h"
#include "EngineCore/LowLevel/Core/File.h"

namespace
{
constexpr float kLeastStep          = 1e-6f;  // smaller frame times do nothing
// Shorter segments are never divided by; the segment position then stays as it is.
constexpr float kLeastSegmentLength = 1e-6f;
constexpr float kLeastMove          = 1e-5f;  // smaller moves give no direction of motion
}

NAVController::NAVController()
    : m_owner(nullptr), m_speed(0.0f), m_segmentPosition(0.0f), m_previousNode(-1), m_currentNode(-1), m_nextNode(-1),
      m_targetNode(-1), m_acceleration(kDefaultAcceleration), m_speedLimit(kDefaultSpeedLimit), m_velocity(Vector3::Zero()),
      m_targetDistance(0.0f), m_heightOffset(0.0f), m_pathMaxLength(kDefaultPathMaxLength), m_region(-1),
      m_waitTimeout(kDefaultWaitTimeout), m_waitTime(0.0f)
{
}

NAVController::~NAVController()
{
    // Reaches the mesh through the owner, so the owner and its scene must still be usable when the
    // controller is destroyed.
    Reset();
    m_path.RemoveAll(true);
}

// ---------------------------------------------------------------------------------------------
// Nodes

SceneNavigationMesh* NAVController::GetMesh() const
{
    Scene* scene = m_owner ? m_owner->GetScene() : nullptr;
    return scene ? scene->GetNavigationMesh() : nullptr;
}

SceneNavigationNode* NAVController::NodeOf(SceneNavigationMesh* mesh, int32_t index)
{
    return mesh ? mesh->GetNode(index) : nullptr;
}

void NAVController::SetInUse(SceneNavigationMesh* mesh, int32_t index, bool inUse)
{
    SceneNavigationNode* node = NodeOf(mesh, index);
    if (!node) return;
    // The flag is one bit without a count or a holder, so a single clear frees the node whoever
    // set it. The cast brings the complement, computed as an int, back to 16 bits.
    if (inUse) node->flags |= SceneNavigationNode::kFlagInUse;
    else node->flags &= uint16_t(~SceneNavigationNode::kFlagInUse);
}

void NAVController::ForgetStaleNodes(SceneNavigationMesh* mesh)
{
    for (int32_t* index : {&m_previousNode, &m_currentNode, &m_nextNode, &m_targetNode})
        if (*index != -1 && !NodeOf(mesh, *index)) *index = -1;
    for (int32_t node : m_path)
        if (!NodeOf(mesh, node))
        {
            // One bad index drops the whole path, as the nodes around it no longer form a route.
            // The loop must end here because its iterators do not survive the removal.
            m_path.RemoveAll(true);
            break;
        }
}

float NAVController::SegmentLength(SceneNavigationMesh* mesh, int32_t from, int32_t to)
{
    const SceneNavigationNode* a = NodeOf(mesh, from);
    const SceneNavigationNode* b = NodeOf(mesh, to);
    return a && b ? (b->position - a->position).GetLength() : 0.0f;
}

void NAVController::ReleaseHeldNodes(SceneNavigationMesh* mesh)
{
    // Clears only the flags; the indices stay, so both callers overwrite them afterwards.
    SetInUse(mesh, m_previousNode, false);
    SetInUse(mesh, m_currentNode, false);
    SetInUse(mesh, m_nextNode, false);
}

// ---------------------------------------------------------------------------------------------
// Life cycle and record

void NAVController::Reset()
{
    ReleaseHeldNodes(GetMesh());
    m_speed         = 0.0f;
    m_velocity      = Vector3::Zero();
    m_waitTime      = 0.0f;
    m_pathMaxLength = kDefaultPathMaxLength;
    m_acceleration  = kDefaultAcceleration;
    m_speedLimit    = kDefaultSpeedLimit;
    m_waitTimeout   = kDefaultWaitTimeout;
    m_previousNode = m_currentNode = m_nextNode = m_targetNode = -1;
    m_path.RemoveAll(true);
}

bool NAVController::CopyFrom(const NAVController& source)
{
    // Indices are copied as plain numbers: no node is claimed and the object is not moved. The
    // next update checks them against the mesh of this owner's scene.
    m_speed        = source.m_speed;
    m_currentNode  = source.m_currentNode;
    m_targetNode   = source.m_targetNode;
    m_acceleration = source.m_acceleration;
    m_speedLimit   = source.m_speedLimit;
    m_waitTimeout  = source.m_waitTimeout;
    return true;
}

bool NAVController::Load(File& file)
{
    // The empty section is still opened and closed, which keeps reading in step with what Save
    // writes.
    if (!file.BeginReadSection()) return false;
    file.EndReadSection();
    return true;
}

bool NAVController::Save(File& file)
{
    if (!file.BeginWriteSection()) return false;
    return file.EndWriteSection();
}

// ---------------------------------------------------------------------------------------------
// Placing and targets

void NAVController::SetCurrentNode(int32_t node)
{
    SceneNavigationMesh* mesh = GetMesh();
    if (!mesh) return;
    // Done before the comparison below, so that an index left from an earlier mesh cannot pass for
    // the node asked for.
    ForgetStaleNodes(mesh);
    if (node == m_currentNode) return;
    SceneNavigationNode* target = NodeOf(mesh, node);
    if (node != -1 && !target) return;

    // Must come before the new node is flagged: the new node may be the one held as next, and
    // releasing afterwards would clear its fresh claim.
    ReleaseHeldNodes(mesh);
    m_currentNode     = node;
    m_speed           = 0.0f;
    m_segmentPosition = 0.0f;
    m_targetDistance  = 0.0f;
    m_velocity        = Vector3::Zero();
    m_targetNode = m_nextNode = m_previousNode = -1;
    m_region = -1;
    m_path.RemoveAll(true);
    if (!target) return;

    target->flags |= SceneNavigationNode::kFlagInUse;
    Transform& transform = m_owner->GetTransform();
    transform.SetTranslation(target->position, Transform::kGlobalSpace);
    // The offset is added on top of the node's position in global space, just as Step does for
    // points on the path.
    transform.Translate(Vector3(0.0f, m_heightOffset, 0.0f), Transform::kGlobalSpace);
    m_region = target->cluster;
}

void NAVController::SnapToNearestNode()
{
    SceneNavigationMesh* mesh = GetMesh();
    if (!mesh) return;
    // The owner needs no check here, since a mesh is only found through an owner.
    SetCurrentNode(mesh->FindNearestNode(m_owner->GetTransform().GetGlobalTranslation()));
}

bool NAVController::SetTargetNode(int32_t node)
{
    // Asking again for the same target keeps the path and the speed, so a caller may repeat the
    // call every frame.
    if (node == m_targetNode) return true;
    SceneNavigationMesh* mesh = GetMesh();
    if (!mesh) return false;
    const SceneNavigationNode* target = NodeOf(mesh, node);
    if (!target) return false;
    ForgetStaleNodes(mesh);

    m_targetNode = target->cluster == m_region ? node : -1;
    // Just after a node is reached, next and current are the same index. Releasing it then would
    // free the node the object stands on.
    if (m_nextNode != -1 && m_nextNode != m_currentNode)
    {
        // The claim on the node we were heading for goes with the index: a kept index whose
        // flag is cleared would let the same node be claimed by another navigator too.
        SetInUse(mesh, m_nextNode, false);
        m_nextNode = -1;
    }
    // A new target starts from rest at the current node, and the emptied path makes the next Step
    // search again.
    m_speed           = 0.0f;
    m_segmentPosition = 0.0f;
    m_targetDistance  = 0.0f;
    m_velocity        = Vector3::Zero();
    m_path.RemoveAll(true);
    return m_targetNode == node;
}

void NAVController::SetPathMaxLength(float length)
{
    m_pathMaxLength = length;
    SceneNavigationMesh* mesh = GetMesh();
    if (!mesh) return;
    ForgetStaleNodes(mesh);
    TrimPath(mesh);
}

void NAVController::SetHeightOffset(float offset)
{
    if (offset == m_heightOffset) return;
    const float change = offset - m_heightOffset;
    m_heightOffset     = offset;
    // Moves by the difference only: going from 0.5 to 2 lifts the object by 1.5. Outside a scene
    // the offset is just stored, and SetCurrentNode applies it at the next placing.
    if (m_owner && m_owner->GetScene())
        m_owner->GetTransform().Translate(Vector3(0.0f, change, 0.0f), Transform::kGlobalSpace);
}

// ---------------------------------------------------------------------------------------------
// Following the path

void NAVController::TrimPath(SceneNavigationMesh* mesh)
{
    const uint32_t count = m_path.GetCount();
    if (count == 0) return;
    // From the end next to the object towards the target: keep the nodes reached before the
    // summed length passes the limit (at least the last entry).
    uint32_t kept   = 1;
    // With path D, C, B, A, segments of 4 and a limit of 10, the sums are 4, 8 and 12. The third
    // passes the limit, so three nodes are kept: C, B, A.
    float    length = 0.0f;
    for (uint32_t i = count - 1; i > 0; --i)
    {
        const SceneNavigationNode* a = NodeOf(mesh, m_path[i]);
        const SceneNavigationNode* b = NodeOf(mesh, m_path[i - 1]);
        if (!a || !b) break;
        length += (b->position - a->position).GetLength();
        if (length > m_pathMaxLength) break;
        ++kept;
    }
    if (kept < count)
    {
        // Shifts the kept tail to the front; reading ahead of the writing makes ascending order
        // safe in place.
        for (uint32_t i = 0; i < kept; ++i) m_path[i] = m_path[count - kept + i];
        while (m_path.GetCount() > kept) m_path.RemoveAt(m_path.GetCount() - 1);
    }
    // The cut end becomes the target, so Step sees arrival there. Raising the limit later does not
    // bring the old target back.
    m_targetNode = m_path[0];
}

bool NAVController::Reserve(SceneNavigationMesh* mesh, int32_t node, float dt)
{
    SceneNavigationNode* next = NodeOf(mesh, node);
    if (next && next->IsInUse())
    {
        m_speed    = 0.0f;
        m_velocity = Vector3::Zero();
        // With a time-out of 1 and steps of 0.25, the fourth wait gives exactly 1 and still holds;
        // the fifth gives 1.25 and drops the path. The time returns to zero on a successful claim,
        // not on the drop.
        m_waitTime += dt;
        if (m_waitTime > m_waitTimeout)
        {
            // Give up this path: the next update searches another around the busy node.
            m_path.RemoveAll(true);
            m_segmentPosition = 0.0f;
            m_targetDistance  = 0.0f;
        }
        return false;
    }
    m_nextNode = node;
    m_waitTime = 0.0f;
    SetInUse(mesh, node, true);
    return true;
}

Vector3 NAVController::ComputePathPoint(SceneNavigationMesh* mesh)
{
    const SceneNavigationNode* current = NodeOf(mesh, m_currentNode);
    if (!current) return m_owner->GetTransform().GetGlobalTranslation();
    const SceneNavigationNode* next = NodeOf(mesh, m_nextNode);
    // Without a separate next node there is no segment to interpolate on.
    if (!next || m_nextNode == m_currentNode) return current->position;

    float t           = m_segmentPosition < 0.0f ? 0.0f : (m_segmentPosition > 1.0f ? 1.0f : m_segmentPosition);
    m_segmentPosition = t;
    const SceneNavigationNode* before = NodeOf(mesh, m_previousNode);
    // The last entry is the next node, so the one before it is the node after next.
    const SceneNavigationNode* after  = m_path.GetCount() >= 2 ? NodeOf(mesh, m_path[m_path.GetCount() - 2]) : nullptr;
    const Vector3 p1 = current->position, p2 = next->position;
    // A missing neighbour is replaced by the segment's own end, so the curve also works on the
    // first and last segments.
    const Vector3 p0 = before ? before->position : p1;
    const Vector3 p3 = after ? after->position : p2;
    const float   t2 = t * t, t3 = t2 * t;
    // Catmull-Rom spline: it gives a1 at t = 0 and a2 at t = 1, so the object passes through every
    // node. For 0, 0, 10, 20 at t = 0.5 it gives 4.375.
    auto curve = [&](float a0, float a1, float a2, float a3) {
        return 0.5f * (2.0f * a1 + (a2 - a0) * t + (2.0f * a0 - 5.0f * a1 + 4.0f * a2 - a3) * t2 +
                       (3.0f * a1 - a0 - 3.0f * a2 + a3) * t3);
    };
    // Height is interpolated linearly, so it stays between the heights of the two nodes, while x
    // and z follow the curve.
    return Vector3(curve(p0.x, p1.x, p2.x, p3.x), p1.y + (p2.y - p1.y) * t, curve(p0.z, p1.z, p2.z, p3.z));
}

bool NAVController::Update(float dt)
{
    // Written as a negated comparison so that a NaN time is turned away too.
    if (!(dt > kLeastStep)) return true;
    SceneNavigationMesh* mesh = GetMesh();
    if (!mesh) return true;
    ForgetStaleNodes(mesh);
    Step(mesh, dt);
    return true;
}

void NAVController::Step(SceneNavigationMesh* mesh, float dt)
{
    // Arrival is noticed here, on the update after the target became the current node. It also
    // matches when both are -1, where the resets do no harm.
    if (m_targetNode == m_currentNode)
    {
        m_waitTime       = 0.0f;
        m_speed          = 0.0f;
        m_targetDistance = 0.0f;
        m_targetNode     = -1;
        return;
    }
    if (m_targetNode == -1 || m_currentNode == -1) return;

    if (m_path.IsEmpty())
    {
        if (!mesh->FindPath(m_currentNode, m_targetNode, m_path) || m_path.IsEmpty()) return;
        // Trimmed while the current node is still in the path, so the length is measured from
        // where the object stands.
        TrimPath(mesh);
        m_segmentPosition = 0.0f;
        m_path.RemoveAt(m_path.GetCount() - 1);  // the current node
        // Only the current node was left. TrimPath has made it the target, so the next update ends
        // the walk.
        if (m_path.IsEmpty()) return;
    }
    const int32_t next = m_path[m_path.GetCount() - 1];
    // An equal index means the node was claimed in an earlier update; asking again would find our
    // own flag and wait on it.
    if (next != m_nextNode && !Reserve(mesh, next, dt)) return;

    // Half the acceleration is applied per step: at 1 and a step of 0.1 the speed grows by 0.05.
    const float limited = m_speed + m_acceleration * 0.5f * dt;
    m_speed             = limited < m_speedLimit ? limited : m_speedLimit;

    if (m_speed > 0.0f)
    {
        float s = m_speed * dt;
        float segment = SegmentLength(mesh, m_currentNode, m_nextNode);
        float r = (1.0f - m_segmentPosition) * segment;
        // One step may pass several nodes. With 0.5 left on this segment and 0.8 to travel, the
        // remaining 0.3 goes to the next segment; if that is 3 long, its position becomes 0.1.
        // Each pass removes a path entry, so the loop ends even when segments have no length.
        while (s > r)
        {
            m_path.RemoveAt(m_path.GetCount() - 1);
            m_previousNode    = m_currentNode;
            m_currentNode     = m_nextNode;
            m_segmentPosition = 0.0f;
            SetInUse(mesh, m_previousNode, false);
            SetInUse(mesh, m_currentNode, true);
            if (m_path.IsEmpty())
            {
                // Arrived within this step: the object stays where the last update put it.
                s = 0.0f;
                break;
            }
            // When the node is busy, the object has already taken over the reached node as current
            // and waits; the rest of this step's distance is dropped.
            if (!Reserve(mesh, m_path[m_path.GetCount() - 1], dt)) return;
            s -= r;
            segment = SegmentLength(mesh, m_currentNode, m_nextNode);
            r       = segment;
        }
        if (segment >= kLeastSegmentLength)
        {
            m_segmentPosition += s / segment;
            if (m_segmentPosition > 1.0f) m_segmentPosition = 1.0f;
        }
        if (s > 0.0f)
        {
            Transform&    transform = m_owner->GetTransform();
            const Vector3 from      = transform.GetGlobalTranslation();
            const Vector3 to        = ComputePathPoint(mesh) + Vector3(0.0f, m_heightOffset, 0.0f);
            transform.SetTranslation(to, Transform::kGlobalSpace);
            const Vector3 move   = to - from;
            const float   length = move.GetLength();
            // Takes its direction from the actual move and its size from the speed: a move of
            // (0.3, 0, 0.4) at speed 5 gives (3, 0, 4). Tiny moves give zero rather than a
            // division by almost nothing.
            m_velocity           = length < kLeastMove ? Vector3::Zero() : move * (m_speed / length);
        }
    }

    const SceneNavigationNode* target = NodeOf(mesh, m_targetNode);
    m_targetDistance = target ? (m_owner->GetTransform().GetTranslation() - target->position).GetLength() : 0.0f;
}
