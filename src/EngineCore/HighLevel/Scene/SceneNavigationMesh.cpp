#include "EngineCore/HighLevel/Scene/SceneNavigationMesh.h"
#include <algorithm>
#include <cmath>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Random.h"
#include "EngineCore/LowLevel/Core/Ray.h"
#include "EngineCore/LowLevel/Core/Timer.h"

namespace
{
constexpr uint32_t kLogChannel       = 1;
constexpr uint16_t kFlagsClearedOnLoad = SceneNavigationNode::kFlagInUse | SceneNavigationNode::kFlagDisabled;

// Bytes of one node record in the section, by version.
uint32_t NodeRecordSize(uint8_t version)
{
    if (version >= 6) return 50;
    if (version >= 4) return 46;
    return 30;
}

void LogLine(const char* text)
{
    Log::Message(kLogChannel, text);
    Kernel::GetInstance().CallIdleHook();
}

// Closes a build stage: its whole seconds, then the stopwatch restarts.
void LogStageEnd(Timer& timer, const char* format)
{
    timer.Update();
    Log::MessageF(kLogChannel, format, int(timer.GetElapsed()));
    Kernel::GetInstance().CallIdleHook();
    timer.Reset();
}

bool Near(float a, float b, float tolerance) { return std::fabs(a - b) < tolerance; }

constexpr uint32_t kProbeTries = 16;

// The shape attributes of an object that is a shape, else null.
ObjectShapeAttributes* ShapeOf(Object* object)
{
    if (!object || !object->HasKind(ObjectAttributes::kTypeShape)) return nullptr;
    return object->GetShapeAttributes();
}

// The object's world box, brought up to date first: an editing call may come right after the
// object was moved or given its mesh.
BoundingBox WorldBox(Object& object)
{
    if (object.GetActivityFlags() & Object::kActivityBoundsOutOfDate) object.ComputeBoundingVolumes();
    return object.GetBoundingBox();
}

bool IsFinite(const BoundingBox& box)
{
    return std::isfinite(box.min.x) && std::isfinite(box.min.y) && std::isfinite(box.min.z) &&
           std::isfinite(box.max.x) && std::isfinite(box.max.y) && std::isfinite(box.max.z);
}

// The first grid coordinate (a multiple of the spacing) of the probing range of a box's
// lower bound, and the last of its upper bound.
float GridStart(float low, float s)
{
    if (low > 0.0f) return s * std::max(0.0f, std::ceil(low / s) - 1.0f) - s;
    return -s * std::max(0.0f, std::ceil(-low / s) - 1.0f);
}
float GridEnd(float high, float s)
{
    if (high > 0.0f) return s * std::max(0.0f, std::ceil(high / s) - 1.0f);
    return -s * std::max(0.0f, std::ceil(-high / s) - 1.0f) + s;
}
}

SceneNavigationMesh::SceneNavigationMesh()
    : m_scene(nullptr), m_spacing(1.0f), m_openStamp(2), m_closedStamp(3)
{
}

SceneNavigationMesh::~SceneNavigationMesh()
{
    m_openList.RemoveAll(true);
    FreeClusters();
    m_lookupTable.RemoveAll(true);
    m_nodes.RemoveAll(true);
}

void SceneNavigationMesh::FreeClusters()
{
    for (IndexArray& list : m_clusters) list.RemoveAll(true);
    m_clusters.RemoveAll(true);
}

void SceneNavigationMesh::Clear()
{
    m_nodes.RemoveAll(true);
    m_lookupTable.RemoveAll(true);
    FreeClusters();
    m_openList.RemoveAll(true);
    m_openStamp   = 2;
    m_closedStamp = 3;
}

SceneNavigationNode* SceneNavigationMesh::GetNode(int32_t index)
{
    return index >= 0 && uint32_t(index) < m_nodes.GetCount() ? &m_nodes[uint32_t(index)] : nullptr;
}

const SceneNavigationNode* SceneNavigationMesh::GetNode(int32_t index) const
{
    return index >= 0 && uint32_t(index) < m_nodes.GetCount() ? &m_nodes[uint32_t(index)] : nullptr;
}

bool SceneNavigationMesh::AddNode(const Vector3& position)
{
    const uint32_t index = m_nodes.AddEmpty(false);
    if (index == NodeArray::kInvalidIndex) return false;
    m_nodes[index].Reset(position);
    return true;
}

// ---------------------------------------------------------------------------------------
// Building

void SceneNavigationMesh::SortNodes()
{
    const float t = m_spacing * 0.25f;
    // The order is tolerant, hence not strictly transitive: a merge sort stays within the
    // array whatever the comparisons answer.
    std::stable_sort(m_nodes.begin(), m_nodes.end(), [t](const SceneNavigationNode& a, const SceneNavigationNode& b) {
        if (a.position.x < b.position.x - t) return true;
        if (a.position.x > b.position.x + t) return false;
        if (a.position.z < b.position.z - t) return true;
        if (a.position.z > b.position.z + t) return false;
        return a.position.y > b.position.y;
    });
}

void SceneNavigationMesh::CleanNodes()
{
    // One pass over the sorted nodes, each kept one moved down behind the last kept: removing
    // nodes one at a time would move the whole tail for each. A node drops the nodes of its
    // cell just below it (within 1.6 spacings); the look stops at the first node out of its
    // cell or far enough below it, since a cell's nodes come highest first.
    const float    t     = m_spacing * 0.25f;
    const uint32_t count = m_nodes.GetCount();
    uint32_t       kept  = 0;
    for (uint32_t r = 0; r < count;)
    {
        if (kept != r) m_nodes[kept] = m_nodes[r];
        SceneNavigationNode& node = m_nodes[kept++];
        node.flags   = 0;
        node.cluster = -1;
        for (int32_t& n : node.neighbours) n = -1;
        for (++r; r < count; ++r)
        {
            const Vector3& p = m_nodes[r].position;
            if (!Near(node.position.x, p.x, t) || !Near(node.position.z, p.z, t) || !(node.position.y < p.y + 1.6f * m_spacing)) break;
        }
    }
    while (m_nodes.GetCount() > kept) m_nodes.RemoveAt(m_nodes.GetCount() - 1);
}

void SceneNavigationMesh::ConnectNodes()
{
    const float s = m_spacing, t = m_spacing * 0.25f;
    // The columns of the sorted nodes, found once. Along a column the nodes go by z, and the
    // nodes of one cell (one x and z) highest first, so the few nodes a node can link to are
    // found by binary search instead of a walk along whole columns.
    ColumnArray columns;
    FindColumns(columns);

    // The first index of [lo, hi) whose node fails keep (keep holds up to some index, then
    // no more).
    auto boundary = [this](int32_t lo, int32_t hi, auto keep) {
        while (lo < hi)
        {
            const int32_t mid = lo + (hi - lo) / 2;
            if (keep(m_nodes[uint32_t(mid)].position)) lo = mid + 1;
            else hi = mid;
        }
        return lo;
    };

    for (uint32_t c = 0; c < columns.GetCount(); ++c)
    {
        const int32_t own0 = columns[c].first, own1 = own0 + columns[c].count;
        for (int32_t qi = own0; qi < own1; ++qi)
        {
            SceneNavigationNode& q = m_nodes[uint32_t(qi)];
            q.flags &= uint16_t(~SceneNavigationNode::kFlagBorder);
            uint32_t found = 0;
            // Links p to q; false when p lies beyond q's neighbouring cells, which ends the look.
            auto link = [&](int32_t pi) -> bool {
                const Vector3& p = m_nodes[uint32_t(pi)].position;
                if (!(std::fabs(q.position.y - p.y) < s)) return true;
                int32_t slot = -1;
                if (Near(p.z, q.position.z, t))
                {
                    if (Near(p.x, q.position.x + s, t)) slot = 2;
                    else if (Near(p.x, q.position.x - s, t)) slot = 3;
                }
                else if (Near(p.x, q.position.x, t))
                {
                    if (Near(p.z, q.position.z + s, t)) slot = 1;
                    else if (Near(p.z, q.position.z - s, t)) slot = 0;
                }
                else if (Near(p.x, q.position.x + s, t))
                {
                    if (Near(p.z, q.position.z + s, t)) slot = 5;
                    else if (Near(p.z, q.position.z - s, t)) slot = 4;
                }
                else if (Near(p.x, q.position.x - s, t))
                {
                    if (Near(p.z, q.position.z + s, t)) slot = 7;
                    else if (Near(p.z, q.position.z - s, t)) slot = 6;
                }
                else
                {
                    return false;
                }
                if (slot >= 0)
                {
                    q.neighbours[slot] = pi;
                    ++found;
                }
                return true;
            };
            // Visits the nodes of [lo, hi) in the cell at z within a spacing of q's height, upward
            // or downward; false once the look is over.
            const Vector3 at = q.position;
            auto visitCell = [&](int32_t lo, int32_t hi, float z, bool upward) -> bool {
                const int32_t first = boundary(lo, hi, [&](const Vector3& p) { return !(p.z > z - t); });
                const int32_t end   = boundary(first, hi, [&](const Vector3& p) { return p.z < z + t; });
                const int32_t top   = boundary(first, end, [&](const Vector3& p) { return !(p.y < at.y + s); });
                const int32_t low   = boundary(top, end, [&](const Vector3& p) { return p.y > at.y - s; });
                for (int32_t k = 0; k < low - top && found < 8; ++k)
                    if (!link(upward ? top + k : low - 1 - k)) return false;
                return found < 8;
            };
            // The order of a walk along the sorted nodes: ahead, the rest of q's column and the
            // next column; behind, the rest of q's column backwards and the previous one.
            if (visitCell(qi + 1, own1, at.z + s, true) && c + 1 < columns.GetCount())
            {
                const int32_t n0 = columns[c + 1].first, n1 = n0 + columns[c + 1].count;
                if (visitCell(n0, n1, at.z - s, true) && visitCell(n0, n1, at.z, true)) visitCell(n0, n1, at.z + s, true);
            }
            if (found < 8 && visitCell(own0, qi, at.z - s, false) && c > 0)
            {
                const int32_t p0 = columns[c - 1].first, p1 = p0 + columns[c - 1].count;
                if (visitCell(p0, p1, at.z + s, false) && visitCell(p0, p1, at.z, false)) visitCell(p0, p1, at.z - s, false);
            }
        }
    }
}

void SceneNavigationMesh::FindBorderNodes()
{
    for (SceneNavigationNode& node : m_nodes)
        for (uint32_t k = 0; k < 4; ++k)
            if (node.neighbours[k] == -1) node.flags |= SceneNavigationNode::kFlagBorder;
}

void SceneNavigationMesh::FindColumns(ColumnArray& columns) const
{
    columns.RemoveAll(false);
    if (m_nodes.IsEmpty()) return;
    SceneNavigationColumn column = {m_nodes[0].position.x, 0, 1};
    for (uint32_t i = 1; i < m_nodes.GetCount(); ++i)
    {
        if (m_nodes[i].position.x <= column.x + m_spacing * 0.25f)
        {
            ++column.count;
            continue;
        }
        columns.Add(column);
        column = {m_nodes[i].position.x, int32_t(i), 1};
    }
    columns.Add(column);
}

void SceneNavigationMesh::BuildLookupTable()
{
    m_lookupTable.RemoveAll(true);
    FindColumns(m_lookupTable);
}

void SceneNavigationMesh::BuildClusters()
{
    FreeClusters();
    for (SceneNavigationNode& node : m_nodes) node.cluster = -1;

    // The flood runs on an explicit stack (a node and its next slot to visit), in the same
    // depth-first order as a recursive flood, so a large connected mesh cannot exhaust the
    // call stack.
    struct Visit
    {
        int32_t node;
        int32_t slot;
    };
    Array<Visit, kMemoryTagNavigation> stack;
    const int32_t count = int32_t(m_nodes.GetCount());
    for (int32_t i = 0; i < count; ++i)
    {
        if (m_nodes[uint32_t(i)].cluster != -1) continue;
        const uint32_t c = m_clusters.AddEmpty(true);
        if (c == ClusterArray::kInvalidIndex) return;
        IndexArray& list = m_clusters[c];
        m_nodes[uint32_t(i)].cluster = int32_t(c);
        list.Add(i);
        stack.RemoveAll(false);
        stack.Add({i, 0});
        while (!stack.IsEmpty())
        {
            Visit& top = stack[stack.GetCount() - 1];
            if (top.slot >= int32_t(SceneNavigationNode::kNeighbourCount))
            {
                stack.RemoveAt(stack.GetCount() - 1);
                continue;
            }
            const int32_t n = m_nodes[uint32_t(top.node)].neighbours[top.slot++];
            if (n < 0 || n >= count || m_nodes[uint32_t(n)].cluster != -1) continue;
            m_nodes[uint32_t(n)].cluster = int32_t(c);
            list.Add(n);
            stack.Add({n, 0});
        }
    }
}

void SceneNavigationMesh::CheckIntegrity()
{
    const int32_t count = int32_t(m_nodes.GetCount());
    for (SceneNavigationNode& node : m_nodes)
    {
        bool changed = false;
        for (int32_t& n : node.neighbours)
        {
            if (n != -1 && (n < 0 || n >= count))
            {
                n       = -1;
                changed = true;
            }
        }
        if (!changed) continue;
        node.flags &= uint16_t(~SceneNavigationNode::kFlagBorder);
        for (uint32_t k = 0; k < 4; ++k)
            if (node.neighbours[k] == -1) node.flags |= SceneNavigationNode::kFlagBorder;
    }
}

bool SceneNavigationMesh::IsConsistent() const
{
    const uint32_t count = m_nodes.GetCount();
    int64_t next = 0;
    for (const SceneNavigationColumn& column : m_lookupTable)
    {
        if (column.first != next || column.count <= 0) return false;
        next += column.count;
    }
    if (next != int64_t(count)) return false;

    // Every node listed by exactly one cluster, the one its cluster field names.
    Array<uint8_t, kMemoryTagNavigation> listed;
    if (count != 0)
    {
        listed.Reserve(count);
        for (uint32_t i = 0; i < count; ++i) listed.Add(0);
        if (listed.GetCount() != count) return false;
    }
    for (uint32_t c = 0; c < m_clusters.GetCount(); ++c)
    {
        for (int32_t entry : m_clusters[c])
        {
            if (entry < 0 || uint32_t(entry) >= count) return false;
            if (listed[uint32_t(entry)] != 0) return false;
            if (m_nodes[uint32_t(entry)].cluster != int32_t(c)) return false;
            listed[uint32_t(entry)] = 1;
        }
    }
    for (uint8_t seen : listed)
        if (seen == 0) return false;
    return true;
}

bool SceneNavigationMesh::Build()
{
    Timer timer;
    timer.Reset();
    LogLine("Navigation mesh : sorting nodes...");
    SortNodes();
    LogStageEnd(timer, "Navigation mesh : sorted nodes in %ds");

    LogLine("Navigation mesh : cleaning nodes...");
    CleanNodes();
    LogStageEnd(timer, "Navigation mesh : cleaned nodes in %ds");

    LogLine("Navigation mesh : connecting nodes...");
    ConnectNodes();
    LogStageEnd(timer, "Navigation mesh : connected nodes in %ds");

    LogLine("Navigation mesh : finding border nodes...");
    FindBorderNodes();
    LogStageEnd(timer, "Navigation mesh : found border nodes in %ds");

    LogLine("Navigation mesh : building lookup table...");
    BuildLookupTable();
    LogStageEnd(timer, "Navigation mesh : built lookup table in %ds");

    LogLine("Navigation mesh : building clusters table...");
    BuildClusters();
    LogStageEnd(timer, "Navigation mesh : built clusters table in %ds");

    LogLine("Navigation mesh : checking integrity...");
    CheckIntegrity();
    LogStageEnd(timer, "Navigation mesh : checked integrity in %ds");

    Log::MessageF(kLogChannel, "Navigation mesh updated : %d nodes (%dKo+%dKo)", int(m_nodes.GetCount()),
                  int(m_nodes.GetCount() * kBytesPerNode / 1024), int(m_lookupTable.GetCount() * kBytesPerColumn / 1024));
    Kernel::GetInstance().CallIdleHook();
    return true;
}

void SceneNavigationMesh::SetNodeSpacing(float spacing)
{
    if (std::fabs(spacing - m_spacing) < 1e-6f) return;
    m_spacing = spacing;
    Clear();
}

bool SceneNavigationMesh::RemoveSelectedNodes()
{
    for (uint32_t i = m_nodes.GetCount(); i-- > 0;)
        if (m_nodes[i].selection & 1) m_nodes.RemoveAt(i);
    return Build();
}

bool SceneNavigationMesh::AddNodesOnShape(Object* object)
{
    ObjectShapeAttributes* shape = ShapeOf(object);
    if (!shape) return false;
    const BoundingBox box = WorldBox(*object);
    const float       s   = m_spacing;
    // A box without finite bounds, or a spacing that is not positive, has no grid to walk.
    if (!IsFinite(box) || !(s > 0.0f)) return true;
    const float h   = 0.5f * (box.max - box.min).GetLength();
    const float top = box.GetCenter().y + 2.0f * h;
    const float xStart = GridStart(box.min.x, s), xEnd = GridEnd(box.max.x, s);
    const float zStart = GridStart(box.min.z, s), zEnd = GridEnd(box.max.z, s);
    // Grid points are counted from the start rather than summed, so the last one is not lost
    // to rounding.
    for (uint32_t i = 0;; ++i)
    {
        const float x = xStart + float(i) * s;
        if (!(x <= xEnd)) break;
        for (uint32_t j = 0;; ++j)
        {
            const float z = zStart + float(j) * s;
            if (!(z <= zEnd)) break;
            for (uint32_t attempt = 0; attempt < kProbeTries; ++attempt)
            {
                const float jx = Random::Gaussian(x, 0.1f * s);
                const float jz = Random::Gaussian(z, 0.1f * s);
                float squared = 0.0f;
                if (!shape->GetNearestSegmentHit(Ray(Vector3(jx, top, jz), Vector3(jx, top - 4.0f * h, jz)), nullptr,
                                                 &squared, nullptr))
                    continue;
                // The node keeps the grid point; only its height comes from the probe.
                AddNode(Vector3(x, top - std::sqrt(squared), z));
                break;
            }
        }
    }
    return true;
}

bool SceneNavigationMesh::AddNodesFromObjects(const Array<Object*>& objects)
{
    bool anyShape = false;
    for (Object* object : objects)
        if (AddNodesOnShape(object)) anyShape = true;
    if (!anyShape) return false;
    return Build();
}

bool SceneNavigationMesh::AddNodesFromObject(Object* object)
{
    if (!AddNodesOnShape(object)) return false;
    return Build();
}

bool SceneNavigationMesh::RemoveNodesOnObject(Object* object)
{
    ObjectShapeAttributes* shape = ShapeOf(object);
    if (!shape) return false;
    const BoundingBox box = WorldBox(*object);
    const float       d   = (box.max - box.min).GetLength();
    const float       top = box.GetCenter().y + d;
    for (uint32_t i = m_nodes.GetCount(); i-- > 0;)
    {
        const Vector3& p = m_nodes[i].position;
        if (shape->GetNearestSegmentHit(Ray(Vector3(p.x, top, p.z), Vector3(p.x, top - 2.0f * d, p.z)), nullptr, nullptr,
                                        nullptr))
            m_nodes.RemoveAt(i);
    }
    return Build();
}

// ---------------------------------------------------------------------------------------
// Path search

// The open list is a binary heap on estimate whose first entry has only position 1 below it
// (entry i has 2i and 2i + 1 below it). Each open node knows its position, so a lowered cost
// moves it up from there instead of searching the list; the swaps, and so the order in which
// equal estimates come out, are those of the plain heap.

inline void SceneNavigationMesh::OpenPlace(SceneNavigationNode* node, uint32_t position)
{
    m_openList[position] = node;
    node->openPosition   = position;
}

void SceneNavigationMesh::OpenAdd(SceneNavigationNode* node)
{
    const uint32_t i = m_openList.Add(node);
    if (i == OpenList::kInvalidIndex) return;
    OpenSiftUp(node, i, true);
}

void SceneNavigationMesh::OpenSiftUp(SceneNavigationNode* node, uint32_t i, bool passEqual)
{
    // An added entry passes those of equal estimate above it, a moved one stops below them.
    const float estimate = node->estimate;
    while (i != 0)
    {
        SceneNavigationNode* above = m_openList[i / 2];
        if (passEqual ? estimate > above->estimate : !(estimate < above->estimate)) break;
        OpenPlace(above, i);
        i /= 2;
    }
    OpenPlace(node, i);
}

SceneNavigationNode* SceneNavigationMesh::OpenTakeFirst()
{
    SceneNavigationNode** const list = m_openList.GetItems();
    SceneNavigationNode* const first = list[0];
    const uint32_t count = m_openList.GetCount() - 1;
    SceneNavigationNode* const node = list[count];
    m_openList.RemoveAt(count);
    if (count == 0) return first;
    // The last entry sinks from the first position; it is written once where it stops.
    const float estimate = node->estimate;
    uint32_t i = 0;
    for (;;)
    {
        const uint32_t a = 2 * i, b = a + 1;
        uint32_t c;
        float ec;
        if (b < count)
        {
            // At i = 0, a is i itself: the entry being sunk.
            const float ea = a == i ? estimate : list[a]->estimate;
            if (estimate < ea) { c = i; ec = estimate; }
            else               { c = a; ec = ea; }
            if (list[b]->estimate <= ec) c = b;
        }
        else if (a < count)
        {
            c = (a != i && list[a]->estimate <= estimate) ? a : i;
        }
        else
        {
            break;
        }
        if (c == i) break;
        OpenPlace(list[c], i);
        i = c;
    }
    OpenPlace(node, i);
    return first;
}

bool SceneNavigationMesh::FindPath(int32_t start, int32_t target, IndexArray& path)
{
    // Scripts pass any number: only node indices of this mesh are searched.
    if (!GetNode(start) || !GetNode(target)) return false;
    if (start == target) return true;

    m_openStamp   = uint8_t(m_openStamp + 2);
    m_closedStamp = uint8_t(m_closedStamp + 2);
    if (m_closedStamp == 255)
    {
        for (SceneNavigationNode& node : m_nodes) node.searchStamp = 0;
        m_openStamp   = 2;
        m_closedStamp = 3;
    }

    SceneNavigationNode* const nodes = m_nodes.GetItems();
    SceneNavigationNode& goal  = nodes[target];
    SceneNavigationNode& first = nodes[start];
    first.cost = first.remaining = first.estimate = 0.0f;
    first.parent      = nullptr;
    first.searchStamp = m_openStamp;
    m_openList.RemoveAll(false);
    m_openList.Add(&first);

    const int32_t count = int32_t(m_nodes.GetCount());
    for (;;)
    {
        if (m_openList.IsEmpty()) return false;
        SceneNavigationNode* q = OpenTakeFirst();
        q->searchStamp = m_closedStamp;
        for (uint32_t k = 0; k < SceneNavigationNode::kNeighbourCount; ++k)
        {
            const int32_t index = q->neighbours[k];
            if (index < 0 || index >= count) continue;
            SceneNavigationNode* n = &nodes[index];
            if (n->searchStamp == m_closedStamp || n->IsDisabled()) continue;
            if (n->IsInUse() && n != &goal) continue;
            const float step = k < 4 ? 10.0f : 14.0f;
            if (n->searchStamp == m_openStamp)
            {
                if (q->cost + step < n->cost)
                {
                    n->parent   = q;
                    n->cost     = q->cost + step;
                    n->estimate = n->cost + n->remaining;
                    OpenSiftUp(n, n->openPosition, false);
                }
            }
            else
            {
                n->cost      = q->cost + step;
                n->remaining = 10.0f * (std::fabs(n->position.x - goal.position.x) + std::fabs(n->position.z - goal.position.z));
                n->parent    = q;
                n->estimate  = n->cost + n->remaining;
                n->searchStamp = m_openStamp;
                OpenAdd(n);
            }
        }
        if (goal.searchStamp == m_openStamp) break;
    }

    for (SceneNavigationNode* n = &goal; n; n = n->parent) path.Add(int32_t(n - nodes));
    return true;
}

// ---------------------------------------------------------------------------------------
// Node queries

int32_t SceneNavigationMesh::GetNodeAtPoint(const Vector3& point) const
{
    const uint32_t columns = m_lookupTable.GetCount();
    if (columns == 0) return -1;
    uint32_t column = columns - 1;
    if (point.x <= m_lookupTable[0].x)
    {
        column = 0;
    }
    else
    {
        for (uint32_t j = 0; j + 1 < columns; ++j)
        {
            const float x0 = m_lookupTable[j].x, x1 = m_lookupTable[j + 1].x;
            if (x0 <= point.x && point.x <= x1)
            {
                column = std::fabs(x0 - point.x) < std::fabs(x1 - point.x) ? j : j + 1;
                break;
            }
        }
    }

    const SceneNavigationColumn& c = m_lookupTable[column];
    if (c.count <= 0 || c.first < 0 || int64_t(c.first) + c.count > int64_t(m_nodes.GetCount())) return -1;
    int32_t lo = c.first, hi = c.first + c.count - 1, found;
    for (;;)
    {
        const float zLo = m_nodes[uint32_t(lo)].position.z, zHi = m_nodes[uint32_t(hi)].position.z;
        if (point.z <= zLo) { found = lo; break; }
        if (point.z >= zHi) { found = hi; break; }
        if (hi <= lo + 1)
        {
            found = std::fabs(zHi - point.z) < std::fabs(zLo - point.z) ? hi : lo;
            break;
        }
        const int32_t mid = (lo + hi) / 2;
        if (m_nodes[uint32_t(mid)].position.z < point.z) lo = mid;
        else hi = mid;
    }

    const Vector3 at = m_nodes[uint32_t(found)].position;
    int32_t best = found;
    for (uint32_t i = uint32_t(found) + 1; i < m_nodes.GetCount(); ++i)
    {
        const Vector3& p = m_nodes[i].position;
        if (std::fabs(p.x - at.x) > 1e-6f || std::fabs(p.z - at.z) > 1e-6f) break;
        if (std::fabs(p.y - point.y) < std::fabs(m_nodes[uint32_t(best)].position.y - point.y)) best = int32_t(i);
    }
    return best;
}

int32_t SceneNavigationMesh::FindNearestEnabledNode(const Vector3& point) const
{
    int32_t best = -1;
    float bestDistance = 0.0f;
    for (uint32_t i = 0; i < m_nodes.GetCount(); ++i)
    {
        if (m_nodes[i].IsDisabled()) continue;
        const float d = (m_nodes[i].position - point).GetSquaredLength();
        if (best == -1 || d < bestDistance)
        {
            best         = int32_t(i);
            bestDistance = d;
        }
    }
    return best;
}

int32_t SceneNavigationMesh::FindNearestNode(const Vector3& point) const
{
    const int32_t node = GetNodeAtPoint(point);
    if (node == -1) return -1;
    return m_nodes[uint32_t(node)].IsDisabled() ? FindNearestEnabledNode(point) : node;
}

int32_t SceneNavigationMesh::FindNearestNodeInCluster(const Vector3& point, int32_t cluster) const
{
    if (cluster == -1) return FindNearestNode(point);
    if (cluster < 0 || uint32_t(cluster) >= m_clusters.GetCount()) return -1;
    int32_t best = -1;
    float bestDistance = 0.0f;
    for (int32_t entry : m_clusters[uint32_t(cluster)])
    {
        const SceneNavigationNode* node = GetNode(entry);
        if (!node || node->IsDisabled()) continue;
        const float d = (node->position - point).GetSquaredLength();
        if (best == -1 || d < bestDistance)
        {
            best         = entry;
            bestDistance = d;
        }
    }
    return best;
}

int32_t SceneNavigationMesh::GetRandomNode() const
{
    const uint32_t count = m_nodes.GetCount();
    if (count == 0) return -1;
    // The generator can give 1.0 exactly; the index is held to the last node.
    const uint32_t index = uint32_t(float(count - 1) * Random::Uniform());
    return int32_t(std::min(index, count - 1));
}

int32_t SceneNavigationMesh::GetRandomNodeInCluster(int32_t cluster) const
{
    if (cluster == -1) return GetRandomNode();
    if (m_nodes.IsEmpty() || cluster < 0 || uint32_t(cluster) >= m_clusters.GetCount()) return -1;
    const IndexArray& list = m_clusters[uint32_t(cluster)];
    if (list.IsEmpty()) return -1;
    const uint32_t index = uint32_t(float(list.GetCount() - 1) * Random::Uniform());
    return list[std::min(index, list.GetCount() - 1)];
}

void SceneNavigationMesh::EnableNodesInBox(const BoundingBox& box, bool enable)
{
    for (SceneNavigationNode& node : m_nodes)
    {
        if (!box.ContainsPoint(node.position)) continue;
        if (enable) node.flags &= uint16_t(~SceneNavigationNode::kFlagDisabled);
        else node.flags |= SceneNavigationNode::kFlagDisabled;
    }
}

bool SceneNavigationMesh::ProjectPoint(const Vector3& point, Vector3& out) const
{
    const int32_t n = FindNearestNode(point);
    if (n == -1) return false;
    const SceneNavigationNode& node = m_nodes[uint32_t(n)];
    Vector3 best = node.position;
    float bestDistance = (best - point).GetLength();
    for (int32_t m : node.neighbours)
    {
        const SceneNavigationNode* other = GetNode(m);
        if (!other) continue;
        const Vector3 a = node.position, ab = other->position - a;
        const float length2 = ab.GetSquaredLength();
        float u = length2 > 0.0f ? Vector3::Dot(point - a, ab) / length2 : 0.0f;
        u = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
        const Vector3 onLink = a + ab * u;
        const float d = (onLink - point).GetLength();
        if (d < bestDistance)
        {
            best         = onLink;
            bestDistance = d;
        }
    }
    out = best;
    return true;
}

Vector3 SceneNavigationMesh::ComputeNodeNormal(int32_t index) const
{
    const SceneNavigationNode* node = GetNode(index);
    if (!node) return Vector3(0.0f, 1.0f, 0.0f);
    static const uint32_t kPairs[4][2] = {{0, 2}, {2, 1}, {1, 3}, {3, 0}};
    Vector3 sum = Vector3::Zero();
    for (const auto& pair : kPairs)
    {
        const SceneNavigationNode* a = GetNode(node->neighbours[pair[0]]);
        const SceneNavigationNode* b = GetNode(node->neighbours[pair[1]]);
        if (!a || !b) continue;
        sum += Vector3::Cross((node->position - a->position).GetNormalized(), (b->position - node->position).GetNormalized());
    }
    if (sum.IsZero()) return Vector3(0.0f, 1.0f, 0.0f);
    return sum.GetNormalized();
}

// ---------------------------------------------------------------------------------------
// Section, copy

bool SceneNavigationMesh::Save(File& file)
{
    file.WriteUInt8(kSectionVersion);
    file.WriteFloat(m_spacing);
    file.WriteUInt32(m_nodes.GetCount());
    for (const SceneNavigationNode& node : m_nodes)
    {
        file.WriteUInt16(node.flags);
        file.WriteFloat(node.position.x).WriteFloat(node.position.y).WriteFloat(node.position.z);
        for (int32_t n : node.neighbours) file.WriteInt32(n);
        file.WriteInt32(node.cluster);
    }
    file.WriteUInt32(m_lookupTable.GetCount());
    for (const SceneNavigationColumn& column : m_lookupTable)
        file.WriteFloat(column.x).WriteInt32(column.first).WriteInt32(column.count);
    file.WriteUInt32(m_clusters.GetCount());
    for (const IndexArray& list : m_clusters)
    {
        file.WriteUInt32(list.GetCount());
        for (int32_t entry : list) file.WriteInt32(entry);
    }
    return true;
}

bool SceneNavigationMesh::Load(File& file)
{
    // Counts are trusted only as far as the bytes left in the section (of the data without
    // one) can hold what they announce, never the rest of the file after it.
    const uint32_t end  = file.GetReadEnd();
    auto           left = [&file, end]() { return file.GetPosition() < end ? end - file.GetPosition() : 0u; };
    uint8_t version = 0;
    file.ReadUInt8(version);
    if (version >= 3) file.ReadFloat(m_spacing);

    const uint32_t recordSize = NodeRecordSize(version);
    uint32_t nodeCount = 0;
    file.ReadUInt32(nodeCount);
    nodeCount = std::min(nodeCount, left() / recordSize);
    m_nodes.RemoveAll(true);
    m_nodes.Reserve(nodeCount);
    for (uint32_t i = 0; i < nodeCount; ++i)
    {
        SceneNavigationNode node;
        node.Reset(Vector3::Zero());
        file.ReadUInt16(node.flags);
        node.flags = uint16_t(node.flags & ~kFlagsClearedOnLoad);
        file.ReadFloat(node.position.x).ReadFloat(node.position.y).ReadFloat(node.position.z);
        for (uint32_t k = 0; k < 4; ++k) file.ReadInt32(node.neighbours[k]);
        if (version >= 4)
            for (uint32_t k = 4; k < 8; ++k) file.ReadInt32(node.neighbours[k]);
        if (version >= 6) file.ReadInt32(node.cluster);
        m_nodes.Add(node);  // a node that cannot be stored is dropped; the reads stay aligned
    }

    if (version >= 2)
    {
        uint32_t columnCount = 0;
        file.ReadUInt32(columnCount);
        columnCount = std::min(columnCount, left() / kBytesPerColumn);
        m_lookupTable.RemoveAll(true);
        m_lookupTable.Reserve(columnCount);
        for (uint32_t i = 0; i < columnCount; ++i)
        {
            SceneNavigationColumn column = {0.0f, 0, 0};
            file.ReadFloat(column.x).ReadInt32(column.first).ReadInt32(column.count);
            m_lookupTable.Add(column);
        }
    }

    if (version < 6) return Build();

    FreeClusters();
    uint32_t clusterCount = 0;
    file.ReadUInt32(clusterCount);
    clusterCount = std::min(clusterCount, left() / 4);
    m_clusters.Reserve(clusterCount);
    for (uint32_t c = 0; c < clusterCount; ++c)
    {
        uint32_t entries = 0;
        file.ReadUInt32(entries);
        entries = std::min(entries, left() / 4);
        const uint32_t slot = m_clusters.AddEmpty(true);
        IndexArray* list = slot != ClusterArray::kInvalidIndex ? &m_clusters[slot] : nullptr;
        if (list) list->Reserve(entries);
        for (uint32_t e = 0; e < entries; ++e)
        {
            int32_t entry = -1;
            file.ReadInt32(entry);
            if (list) list->Add(entry);
        }
    }

    CheckIntegrity();
    if (!IsConsistent())
    {
        Log::Warning(kLogChannel, "Navigation mesh : inconsistent tables, rebuilding");
        Build();
    }
    return true;
}

bool SceneNavigationMesh::CopyFrom(const SceneNavigationMesh& other)
{
    if (&other == this) return true;
    m_nodes.Copy(other.m_nodes);
    // The other mesh's search state means nothing here: its stamps could pass for this
    // mesh's current ones and its parents point into the other mesh.
    for (SceneNavigationNode& node : m_nodes)
    {
        node.searchStamp = 0;
        node.parent      = nullptr;
    }
    m_lookupTable.Copy(other.m_lookupTable);
    FreeClusters();
    m_clusters.Reserve(other.m_clusters.GetCount());
    for (const IndexArray& list : other.m_clusters)
    {
        const uint32_t slot = m_clusters.AddEmpty(true);
        if (slot != ClusterArray::kInvalidIndex) m_clusters[slot].Copy(list);
    }
    m_spacing = other.m_spacing;
    return true;
}
