/*
 * Divides a set of triangles into a binary tree of boxes and answers segment queries against it.
 * Building copies the triangles into one array, then recursively shares out lists of their
 * indices, with node 0 as the root where each traversal starts. The any-hit query stops at the
 * first triangle found and remembers it for the next call. The closest-hit queries instead descend
 * into each half that holds an end of the segment and keep the smallest distance. Node and
 * triangle indices mean nothing after the next Build or Clear.
 */
#include "EngineCore/LowLevel/Core/TriangleKDTree.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include <climits>
#include <cmath>

namespace
{
// Shared by all trees: Intersects resets both, VisitAny counts them up, and the closest-hit
// queries leave them alone.
int32_t g_nodesVisited     = 0;
int32_t g_trianglesTested  = 0;

// Any axis value other than X or Y reads z, including the 0 of a node that was never split.
float Coordinate(const Vector3& v, uint8_t axis)
{
    return axis == TriangleKDTree::kAxisX ? v.x : axis == TriangleKDTree::kAxisY ? v.y : v.z;
}

void SetCoordinate(Vector3& v, uint8_t axis, float value)
{
    if (axis == TriangleKDTree::kAxisX)      v.x = value;
    else if (axis == TriangleKDTree::kAxisY) v.y = value;
    else                                     v.z = value;
}

// The bounds are inclusive. The split plane passes through a vertex, so with strict tests the
// triangle owning that vertex could fit in neither half.
bool Inside(const BoundingBox& box, const Vector3& p)
{
    return p.x >= box.min.x && p.x <= box.max.x && p.y >= box.min.y && p.y <= box.max.y && p.z >= box.min.z &&
           p.z <= box.max.z;
}

// A box is convex, so three corners inside put the whole triangle inside.
bool Inside(const BoundingBox& box, const TriangleKDTree::Triangle& t)
{
    return Inside(box, t.v0) && Inside(box, t.v1) && Inside(box, t.v2);
}
}

TriangleKDTree::TriangleKDTree() : m_depth(0), m_lastHit(-1) {}

TriangleKDTree::~TriangleKDTree() { Clear(); }

void TriangleKDTree::Clear()
{
    m_nodes.RemoveAll(true); // each node's index array goes with it
    m_triangles.RemoveAll(true);
    m_depth   = 0;
    // An index kept from the old triangles could pick an unrelated triangle after a rebuild.
    m_lastHit = -1;
}

void TriangleKDTree::Build(const Vector3* vertices, uint32_t vertexCount, int32_t depthLimit)
{
    // Cleared before the input is checked, so rejected input also drops the previous tree.
    Clear();
    if (!vertices || vertexCount == 0 || vertexCount % 3 != 0) return;

    const uint32_t triangleCount = vertexCount / 3;
    m_triangles.Reserve(triangleCount);
    m_nodes.Reserve(vertexCount * 2);
    IndexList all;
    all.Reserve(triangleCount);
    for (uint32_t i = 0; i < triangleCount; ++i)
    {
        Triangle t;
        t.v0     = vertices[3 * i];
        t.v1     = vertices[3 * i + 1];
        t.v2     = vertices[3 * i + 2];
        t.normal = Ray::ComputeTriangleNormal(t.v0, t.v1, t.v2);
        // Both lists grow in step, which makes the number i the triangle's index in m_triangles.
        // If either addition fails, the whole build is abandoned.
        if (m_triangles.Add(t) == Array<Triangle, kMemoryTagMisc>::kInvalidIndex ||
            all.Add(int32_t(i)) == IndexList::kInvalidIndex)
        {
            Clear();
            return;
        }
    }

    uint32_t root = m_nodes.AddEmpty();
    if (root == Array<Node, kMemoryTagMisc>::kInvalidIndex)
    {
        Clear();
        return;
    }
    m_nodes[root].box.SetFromPoints(vertices, vertexCount);

    // During the recursion m_depth holds the smallest budget at which a node was split; the line
    // after BuildNode turns it into a level count. With a limit of 10 and splits at budgets 10 and
    // 9 it ends at 9, giving 10 - 9 + 1 = 2. A root that stays a leaf gives 1.
    m_depth = depthLimit;
    BuildNode(0, depthLimit, all);
    m_depth = depthLimit - m_depth + 1;
}

void TriangleKDTree::BuildNode(int32_t index, int32_t budget, const IndexList& list)
{
    if (list.IsEmpty()) return;
    // A budget at or below zero is spent: a negative limit must not let a set of triangles
    // that no split separates recurse without end.
    if (budget <= 0 || list.GetCount() <= kLeafTriangles)
    {
        IndexList& own = m_nodes[uint32_t(index)].triangles;
        own.Reserve(list.GetCount());
        for (int32_t t : list) own.Add(t);
        return;
    }
    // Reached only by nodes that go on to split, so leaves don't count towards the depth.
    if (budget < m_depth) m_depth = budget;

    const BoundingBox box = m_nodes[uint32_t(index)].box;
    const Vector3 extent  = box.max - box.min;
    uint8_t axis;
    // Picks the longest side. Ties fall to the later axis: extents 4, 4, 1 choose y, and a cube
    // chooses z.
    if (extent.x > extent.y && extent.x > extent.z) axis = kAxisX;
    else if (extent.y > extent.z)                   axis = kAxisY;
    else                                            axis = kAxisZ;

    float sum = 0.0f;
    for (int32_t t : list)
    {
        const Triangle& tri = m_triangles[uint32_t(t)];
        sum += Coordinate(tri.v0, axis) + Coordinate(tri.v1, axis) + Coordinate(tri.v2, axis);
    }
    const float mean = sum / float(3 * list.GetCount());

    // The split is the vertex coordinate nearest the mean, not the mean itself, so the plane
    // touches at least one triangle corner. For coordinates 0, 1 and 5 the mean is 2 and the split
    // becomes 1. On equal distances the first one found stays.
    float split    = Coordinate(m_triangles[uint32_t(list[0])].v0, axis);
    float bestDist = std::fabs(split - mean);
    for (int32_t t : list)
    {
        const Triangle& tri  = m_triangles[uint32_t(t)];
        const Vector3*  v[3] = {&tri.v0, &tri.v1, &tri.v2};
        for (const Vector3* p : v)
        {
            float c = Coordinate(*p, axis), d = std::fabs(c - mean);
            if (d < bestDist)
            {
                bestDist = d;
                split    = c;
            }
        }
    }

    // The two halves differ from the parent box only along the split axis, and they share the
    // split plane.
    BoundingBox lowerBox = box, upperBox = box;
    SetCoordinate(lowerBox.max, axis, split);
    SetCoordinate(upperBox.min, axis, split);

    IndexList upperList, lowerList;
    {
        // The reference lives only in this block, which ends before any child is appended.
        Node& node = m_nodes[uint32_t(index)];
        node.axis  = axis;
        node.split = split;
        for (int32_t t : list)
        {
            const Triangle& tri = m_triangles[uint32_t(t)];
            if (Inside(upperBox, tri))      upperList.Add(t);
            else if (Inside(lowerBox, tri)) lowerList.Add(t);
            else                            node.triangles.Add(t);
        }
    }

    // Appending a child may move the node array: keep indices, not references.
    if (!upperList.IsEmpty())
    {
        uint32_t child = m_nodes.AddEmpty();
        if (child != Array<Node, kMemoryTagMisc>::kInvalidIndex)
        {
            m_nodes[child].parent          = index;
            m_nodes[child].box             = upperBox;
            m_nodes[uint32_t(index)].upper = int32_t(child);
            BuildNode(int32_t(child), budget - 1, upperList);
        }
    }
    if (!lowerList.IsEmpty())
    {
        uint32_t child = m_nodes.AddEmpty();
        if (child != Array<Node, kMemoryTagMisc>::kInvalidIndex)
        {
            m_nodes[child].parent          = index;
            m_nodes[child].box             = lowerBox;
            m_nodes[uint32_t(index)].lower = int32_t(child);
            BuildNode(int32_t(child), budget - 1, lowerList);
        }
    }
}

// Strict comparison: a point exactly on the split counts as below.
bool TriangleKDTree::IsAbove(const Vector3& p, const Node& node) const { return Coordinate(p, node.axis) > node.split; }

bool TriangleKDTree::Intersects(const Ray& ray, bool backFace)
{
    g_nodesVisited    = 0;
    g_trianglesTested = 0;
    if (m_nodes.IsEmpty()) return false;

    float unused;
    if (!ray.IntersectBox(m_nodes[0].box, unused))
    {
        // A segment that misses the root box also forgets the remembered triangle; a traversal
        // that finds nothing keeps it.
        m_lastHit = -1;
        return false;
    }
    // A hit here returns with both counters still at 0, since only VisitAny counts.
    if (m_lastHit >= 0 && uint32_t(m_lastHit) < m_triangles.GetCount())
    {
        const Triangle& tri = m_triangles[uint32_t(m_lastHit)];
        if (ray.IntersectsTriangle(tri.v0, tri.v1, tri.v2, tri.normal, backFace)) return true;
    }
    return VisitAny(0, ray, backFace);
}

bool TriangleKDTree::VisitAny(int32_t index, const Ray& ray, bool backFace)
{
    ++g_nodesVisited;
    const Node& node = m_nodes[uint32_t(index)];
    for (int32_t t : node.triangles)
    {
        ++g_trianglesTested;
        const Triangle& tri = m_triangles[uint32_t(t)];
        if (ray.IntersectsTriangle(tri.v0, tri.v1, tri.v2, tri.normal, backFace))
        {
            m_lastHit = t;
            return true;
        }
    }
    if (!node.HasChildren()) return false;
    // A segment with both ends on one side of the plane cannot cross it, so the other half is
    // skipped. With ends on different sides both halves are tried, upper first.
    bool startAbove = IsAbove(ray.start, node), endAbove = IsAbove(ray.end, node);
    if ((startAbove || endAbove) && node.upper >= 0 && VisitAny(node.upper, ray, backFace)) return true;
    if ((!startAbove || !endAbove) && node.lower >= 0) return VisitAny(node.lower, ray, backFace);
    return false;
}

// Visits the children before the node's own triangles. The best distance so far is not used to
// skip nodes; it only decides which hit wins.
void TriangleKDTree::VisitClosest(int32_t index, const Ray& ray, bool backFace, float& best, int32_t& winner) const
{
    const Node& node = m_nodes[uint32_t(index)];
    if (node.HasChildren())
    {
        bool startAbove = IsAbove(ray.start, node), endAbove = IsAbove(ray.end, node);
        if ((startAbove || endAbove) && node.upper >= 0) VisitClosest(node.upper, ray, backFace, best, winner);
        if ((!startAbove || !endAbove) && node.lower >= 0) VisitClosest(node.lower, ray, backFace, best, winner);
    }
    for (int32_t t : node.triangles)
    {
        const Triangle& tri = m_triangles[uint32_t(t)];
        float           d   = 0.0f;
        // At equal distances the triangle found first remains the winner.
        if (ray.IntersectTriangle(tri.v0, tri.v1, tri.v2, tri.normal, d, backFace) && d < best)
        {
            best   = d;
            winner = t;
        }
    }
}

bool TriangleKDTree::FindClosest(const Ray& ray, bool backFace, float& squaredDistance, int32_t& winner) const
{
    // Starting from the largest float lets the first real hit win. On a miss or an empty tree the
    // caller gets this value back, with a winner of -1.
    squaredDistance = Math::kMaxFloat;
    winner          = -1;
    if (m_nodes.IsEmpty()) return false;
    VisitClosest(0, ray, backFace, squaredDistance, winner);
    return winner >= 0;
}

bool TriangleKDTree::FindClosestHit(const Ray& ray, bool backFace, float& squaredDistance) const
{
    int32_t winner;
    return FindClosest(ray, backFace, squaredDistance, winner);
}

bool TriangleKDTree::FindClosestHitNormal(const Ray& ray, bool backFace, float& squaredDistance, Vector3& normal) const
{
    int32_t winner;
    // On a miss the caller's normal is left untouched.
    if (!FindClosest(ray, backFace, squaredDistance, winner)) return false;
    const Triangle& tri = m_triangles[uint32_t(winner)];
    normal              = Ray::ComputeTriangleNormal(tri.v0, tri.v1, tri.v2);
    return true;
}

int32_t TriangleKDTree::GetNodesVisited() { return g_nodesVisited; }
int32_t TriangleKDTree::GetTrianglesTested() { return g_trianglesTested; }

// Inner nodes count too, and they may hold no triangles at all. An empty tree gives INT_MAX.
int32_t TriangleKDTree::GetMinNodeTriangles() const
{
    int32_t result = INT_MAX;
    for (const Node& n : m_nodes)
        if (int32_t(n.triangles.GetCount()) < result) result = int32_t(n.triangles.GetCount());
    return result;
}

// An empty tree gives 0.
int32_t TriangleKDTree::GetMaxNodeTriangles() const
{
    int32_t result = 0;
    for (const Node& n : m_nodes)
        if (int32_t(n.triangles.GetCount()) > result) result = int32_t(n.triangles.GetCount());
    return result;
}
