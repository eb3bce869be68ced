/*
 * Sorts a mesh subset's triangles into a tree of boxes and later copies out those whose boxes meet
 * a frustum. Build reads whole triangles into a working list of 16-bit vertex indices, bounds them
 * for the root and lets Split partition that list in place, while runs of indices are appended to
 * one shared array. Nodes refer to each other and to their runs by position, not by pointer,
 * because the arrays may move as they grow. CollectVisibleIndices only reads the finished tree; an
 * empty one, which is what a failed Build leaves, yields a draw count of 0.
 */
#include "EngineCore/LowLevel/Graphics/GFXMeshSubsetTree.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include <cmath>
#include <cstring>

namespace
{
float Axis(const Vector3& v, uint8_t axis) { return axis == 1 ? v.x : axis == 2 ? v.y : v.z; }
void  SetAxis(Vector3& v, uint8_t axis, float value) { (axis == 1 ? v.x : axis == 2 ? v.y : v.z) = value; }

// The positions pointer already includes the component's offset, so only the stride is applied
// here. Copying the bytes avoids any assumption about the alignment of the vertex data.
Vector3 PositionOf(const uint8_t* positions, uint32_t stride, uint16_t index)
{
    float p[3];
    std::memcpy(p, positions + size_t(index) * stride, sizeof(p));
    return Vector3(p[0], p[1], p[2]);
}

// Closed on both sides, so a point exactly on a split plane is inside both halves. A not-a-number
// coordinate is inside neither.
bool Inside(const Vector3& p, const Vector3& lo, const Vector3& hi)
{
    return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z;
}
}

void GFXMeshSubsetTree::Clear()
{
    m_nodes.RemoveAll(true);
    m_indices.RemoveAll(true);
    m_depth = 0;
}

uint8_t GFXMeshSubsetTree::GetLongestAxis(const GFXMeshSubsetTreeNode& node)
{
    const float dx = std::fabs(node.boxMax.x - node.boxMin.x);
    const float dy = std::fabs(node.boxMax.y - node.boxMin.y);
    const float dz = std::fabs(node.boxMax.z - node.boxMin.z);
    if (dx > dy && dx > dz) return 1;
    // Reached with x longer than y but not longer than z, so z is at least as long as both: a 4 x
    // 2 x 4 box gives 3.
    if (dx > dy) return 3;
    return dy > dz ? 2 : 3;
}

// A new node has no children and an empty run. The result is its index, or -1 when the array could
// not grow.
int32_t GFXMeshSubsetTree::AddNode(int32_t parent, const Vector3& boxMin, const Vector3& boxMax)
{
    const uint32_t index = m_nodes.AddEmpty();
    if (index == Array<GFXMeshSubsetTreeNode>::kInvalidIndex) return -1;
    GFXMeshSubsetTreeNode& node = m_nodes[index];
    node.splitValue = 0.0f;
    node.splitAxis  = 0;
    node.childA = node.childB = -1;
    node.parent     = parent;
    node.firstIndex = 0;
    node.indexCount = 0;
    node.boxMin     = boxMin;
    node.boxMax     = boxMax;
    return int32_t(index);
}

// Bounds only the vertices that listed triangles use, so stray vertices do not widen the root.
// False for an empty list and also when every bound is zero; Build then gives up.
bool GFXMeshSubsetTree::ComputeBounds(const BuildState& state, Vector3& minimum, Vector3& maximum) const
{
    minimum = maximum = Vector3::Zero();
    for (uint32_t i = 0; i < state.work.GetCount(); ++i)
    {
        const Vector3 p = PositionOf(state.positions, state.stride, state.work[i]);
        if (i == 0)
        {
            minimum = maximum = p;
            continue;
        }
        minimum = Vector3(std::fmin(minimum.x, p.x), std::fmin(minimum.y, p.y), std::fmin(minimum.z, p.z));
        maximum = Vector3(std::fmax(maximum.x, p.x), std::fmax(maximum.y, p.y), std::fmax(maximum.z, p.z));
    }
    return minimum.x != 0.0f || minimum.y != 0.0f || minimum.z != 0.0f || maximum.x != 0.0f || maximum.y != 0.0f ||
           maximum.z != 0.0f;
}

bool GFXMeshSubsetTree::Build(GFXVertexBuffer* vertices, GFXIndexBuffer* indices, uint32_t depthBudget)
{
    Clear();
    if (!vertices || vertices->GetVertexCount() == 0 || vertices->GetVertexCount() > kMaxVertices) return false;
    if (indices && indices->GetIndexCount() == 0) return false;
    const int8_t positionOffset = vertices->GetComponentOffset(GFXVertexBuffer::kComponentPosition);
    if (positionOffset < 0) return false;

    const uint32_t vertexCount = vertices->GetVertexCount();
    uint32_t       n           = indices ? indices->GetIndexCount() : vertexCount;
    // 100 indices become 99; fewer than 3 become 0, which ComputeBounds later rejects.
    n -= n % 3; // whole triangles only

    // The working list: the triangles whose three indices name vertices of the buffer.
    BuildState state;
    state.stride         = vertices->GetStride();
    state.smallestBudget = depthBudget;
    state.failed         = false;
    state.work.Reserve(n);
    // The Add calls that fill the list go unchecked, so the room has to be certain beforehand.
    if (state.work.GetCapacity() < n) return false; // no room for the working list
    if (indices)
    {
        if (!indices->Lock(GFXIndexBuffer::kLockModeRead, 0, 0, 0)) return false;
        const uint8_t* data = static_cast<const uint8_t*>(indices->GetLockedData());
        const uint8_t  size = indices->GetIndexSize();
        for (uint32_t t = 0; t < n; t += 3)
        {
            uint32_t v[3];
            for (uint32_t k = 0; k < 3; ++k)
            {
                if (size == 2)
                {
                    uint16_t s;
                    std::memcpy(&s, data + 2 * size_t(t + k), 2);
                    v[k] = s;
                }
                else
                    std::memcpy(&v[k], data + 4 * size_t(t + k), 4);
            }
            // Tested on the full 32-bit values before narrowing: 65537 cast first would pass as
            // vertex 1. Below the vertex count, at most 65535, the cast loses nothing.
            if (v[0] >= vertexCount || v[1] >= vertexCount || v[2] >= vertexCount) continue;
            for (uint32_t k = 0; k < 3; ++k) state.work.Add(uint16_t(v[k]));
        }
        indices->Unlock();
    }
    else
    {
        for (uint32_t i = 0; i < n; ++i) state.work.Add(uint16_t(i));
    }
    if (!vertices->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, 0))
    {
        Clear();
        return false;
    }
    // Valid only while the vertex buffer is locked, hence the lock is held until Split has
    // returned.
    state.positions = static_cast<const uint8_t*>(vertices->GetLockPointer()) + positionOffset;
    Vector3 minimum, maximum;
    if (!ComputeBounds(state, minimum, maximum))
    {
        vertices->Unlock();
        Clear();
        return false;
    }
    m_nodes.Reserve(n / 3);
    m_indices.Reserve(state.work.GetCount());
    // Split does not check its additions to the index array. Each triangle ends up in exactly one
    // run, so the size of the working list is enough. Node additions are checked one by one.
    if (m_indices.GetCapacity() < state.work.GetCount() || AddNode(-1, minimum, maximum) < 0)
    {
        vertices->Unlock();
        Clear();
        return false;
    }
    m_depth = depthBudget;
    Split(state, 0, depthBudget, 0, state.work.GetCount());
    vertices->Unlock();
    if (state.failed)
    {
        Clear();
        return false;
    }
    // Counts the levels at which nodes were split, and is at least 1. With a budget of 32, splits
    // at budgets 32, 31 and 30 give 32 - 30 + 1 = 3; a root left as a leaf gives 1.
    m_depth = depthBudget - state.smallestBudget + 1;
    return true;
}

// Handles the entries first .. first + count - 1 of the working list. The upper half is done by
// recursion and the lower half by looping, so the budget bounds the recursion depth.
void GFXMeshSubsetTree::Split(BuildState& state, int32_t node, uint32_t budget, uint32_t first, uint32_t count)
{
    // The budget also ends splits that make no progress, such as when all triangles fall on the
    // same side each time.
    while (count > kLeafEntries && budget != 0 && !state.failed)
    {
        if (budget < state.smallestBudget) state.smallestBudget = budget;
        const uint8_t axis = GetLongestAxis(m_nodes[node]);

        double sum = 0.0;
        for (uint32_t i = 0; i < count; ++i)
            sum += Axis(PositionOf(state.positions, state.stride, state.work[first + i]), axis);
        const double mean = sum / count;
        float  split = 0.0f;
        double nearest = 0.0;
        // The plane goes through the vertex coordinate nearest the mean, the first one on a tie:
        // for 0, 1 and 10 the mean is about 3.67 and the split 1. Triangles that merely touch the
        // plane there still fit in one half.
        for (uint32_t i = 0; i < count; ++i)
        {
            const float  c = Axis(PositionOf(state.positions, state.stride, state.work[first + i]), axis);
            const double d = std::fabs(double(c) - mean);
            if (i == 0 || d < nearest)
            {
                nearest = d;
                split   = c;
            }
        }
        m_nodes[node].splitAxis  = axis;
        m_nodes[node].splitValue = split;
        // Crossing triangles are appended before any child is processed, which keeps this node's
        // run contiguous.
        m_nodes[node].firstIndex = m_indices.GetCount();
        m_nodes[node].indexCount = 0;
        Vector3 upperMin = m_nodes[node].boxMin, upperMax = m_nodes[node].boxMax;
        Vector3 lowerMin = upperMin, lowerMax = upperMax;
        SetAxis(upperMin, axis, split);
        SetAxis(lowerMax, axis, split);

        state.above.RemoveAll(false);
        state.below.RemoveAll(false);
        for (uint32_t t = 0; t < count; t += 3)
        {
            const uint16_t* tri = &state.work[first + t];
            const Vector3 p0 = PositionOf(state.positions, state.stride, tri[0]);
            const Vector3 p1 = PositionOf(state.positions, state.stride, tri[1]);
            const Vector3 p2 = PositionOf(state.positions, state.stride, tri[2]);
            Array<uint16_t, kMemoryTagMeshes>* to = nullptr;
            // The upper half is tried first, so a triangle lying in the plane goes above.
            if (Inside(p0, upperMin, upperMax) && Inside(p1, upperMin, upperMax) && Inside(p2, upperMin, upperMax))
                to = &state.above;
            else if (Inside(p0, lowerMin, lowerMax) && Inside(p1, lowerMin, lowerMax) && Inside(p2, lowerMin, lowerMax))
                to = &state.below;
            if (to)
            {
                for (uint32_t k = 0; k < 3; ++k) to->Add(tri[k]);
            }
            else
            {
                for (uint32_t k = 0; k < 3; ++k) m_indices.Add(tri[k]);
                m_nodes[node].indexCount += 3;
            }
        }
        const uint32_t aboveCount = state.above.GetCount(), belowCount = state.below.GetCount();
        // Both halves return to the working list before the recursion, which reuses the above and
        // below arrays. Of 60 entries with 24 above, 30 below and 6 crossing, the slice then holds
        // 24 and 30 from its start, and the last 6 places are no longer read.
        if (aboveCount) std::memcpy(&state.work[first], state.above.GetItems(), aboveCount * sizeof(uint16_t));
        if (belowCount) std::memcpy(&state.work[first + aboveCount], state.below.GetItems(), belowCount * sizeof(uint16_t));
        --budget;

        if (aboveCount)
        {
            const int32_t child = AddNode(node, upperMin, upperMax);
            if (child < 0)
            {
                state.failed = true;
                return;
            }
            m_nodes[node].childA = child; // linked after the append, which may move the array
            Split(state, child, budget, first, aboveCount);
        }
        // The node already has its run of crossing triangles; falling through to the leaf code
        // would overwrite it.
        if (belowCount == 0) return;
        const int32_t child = AddNode(node, lowerMin, lowerMax);
        if (child < 0)
        {
            state.failed = true;
            return;
        }
        m_nodes[node].childB = child;
        node  = child;
        first += aboveCount;
        count = belowCount;
    }
    if (state.failed) return;
    m_nodes[node].firstIndex = m_indices.GetCount();
    m_nodes[node].indexCount = int32_t(count);
    for (uint32_t i = 0; i < count; ++i) m_indices.Add(state.work[first + i]);
}

bool GFXMeshSubsetTree::CollectVisibleIndices(GFXIndexBuffer* destination, const Frustum& frustum,
                                              const Matrix44* matrix) const
{
    if (!destination || destination->GetIndexSize() != 2) return false;
    if (!destination->Lock(GFXIndexBuffer::kLockModeWrite, 0, 0, 0)) return false;
    uint16_t*      out   = static_cast<uint16_t*>(destination->GetLockedData());
    const uint32_t room  = destination->GetIndexCount();
    uint32_t       used  = 0;
    // Transform changes the frustum it is called on, so a copy is moved and the caller's stays as
    // it was.
    Frustum        moved = frustum;
    if (matrix) moved.Transform(*matrix);

    // Pre-order: a node's own run, then everything under child A, then under child B.
    Array<int32_t> pending;
    if (m_nodes.GetCount()) pending.Add(0);
    while (pending.GetCount())
    {
        const int32_t index = pending[pending.GetCount() - 1];
        pending.RemoveAt(pending.GetCount() - 1);
        const GFXMeshSubsetTreeNode& node = m_nodes[uint32_t(index)];
        // Children's boxes lie within their parent's, so rejecting a box drops its whole subtree
        // along with its own run.
        if (!moved.IsBoxVisible(BoundingBox(node.boxMin, node.boxMax))) continue;
        uint32_t n = uint32_t(node.indexCount);
        // Clipped to the space left, so nothing is written past the destination; used never
        // exceeds room, and the subtraction cannot wrap.
        if (n > room - used) n = room - used;
        if (n) std::memcpy(out + used, m_indices.GetItems() + node.firstIndex, n * sizeof(uint16_t));
        used += n;
        // The last entry added is taken first, so B is pushed before A to have A's subtree come
        // out first.
        if (node.childB >= 0) pending.Add(node.childB);
        if (node.childA >= 0) pending.Add(node.childA);
    }
    destination->SetDrawCount(used);
    destination->Unlock();
    return true;
}
