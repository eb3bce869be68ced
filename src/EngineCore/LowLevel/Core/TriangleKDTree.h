#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/Ray.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

// An axis-aligned binary partition of a triangle soup for segment queries: does a segment hit
// anything, which triangle does it hit first, which triangles does it hit. The tree keeps its
// own copies of the triangles. A triangle that straddles a split stays in the node that split,
// so every triangle lives in exactly one node and inner nodes may hold triangles too.
// Built once, then only read, from the frame thread.
class TriangleKDTree
{
public:
    // Leaves hold at most this many triangles unless the depth budget runs out first.
    static constexpr uint32_t kLeafTriangles = 16;

    enum : uint8_t
    {
        kAxisX = 1,
        kAxisY = 2,
        kAxisZ = 3,
    };

    struct Triangle
    {
        Vector3 v0, v1, v2;
        Vector3 normal;
    };

    struct Node
    {
        float                         split;
        uint8_t                       axis;  // meaningful only for a node with children
        int32_t                       upper; // the half above the split, -1 for none
        int32_t                       lower;
        int32_t                       parent;
        Array<int32_t, kMemoryTagMisc> triangles;
        BoundingBox                   box;

        Node() : split(0.0f), axis(0), upper(-1), lower(-1), parent(-1), box(Vector3::Zero(), Vector3::Zero()) {}
        bool HasChildren() const { return upper >= 0 || lower >= 0; }
    };

    TriangleKDTree();
    ~TriangleKDTree();
    TriangleKDTree(const TriangleKDTree&) = delete;
    TriangleKDTree& operator=(const TriangleKDTree&) = delete;

    // Three vertices per triangle. A count that is 0 or not a multiple of 3 leaves the tree
    // empty. depthLimit bounds the number of split levels.
    template <MemoryTag Tag>
    void Build(const Array<Vector3, Tag>& vertices, int32_t depthLimit)
    {
        Build(vertices.GetItems(), vertices.GetCount(), depthLimit);
    }
    void Build(const Vector3* vertices, uint32_t vertexCount, int32_t depthLimit);
    void Clear();

    // Any hit. Tries the triangle that answered the previous query first: successive
    // visibility segments tend to be blocked by the same triangle.
    bool Intersects(const Ray& ray, bool backFace);
    bool FindClosestHit(const Ray& ray, bool backFace, float& squaredDistance) const;
    bool FindClosestHitNormal(const Ray& ray, bool backFace, float& squaredDistance, Vector3& normal) const;
    // Appends (does not clear) the index of every triangle the segment hits.
    template <MemoryTag Tag>
    bool CollectHits(const Ray& ray, bool backFace, Array<int32_t, Tag>& hits) const
    {
        uint32_t before = hits.GetCount();
        if (!m_nodes.IsEmpty()) CollectNode(0, ray, backFace, [&hits](int32_t i) { hits.Add(i); });
        return hits.GetCount() > before;
    }

    // Statistics of the last any-hit query (process-wide).
    static int32_t GetNodesVisited();
    static int32_t GetTrianglesTested();

    int32_t GetMinNodeTriangles() const;
    int32_t GetMaxNodeTriangles() const;

    int32_t         GetDepth() const { return m_depth; }
    int32_t         GetLastHit() const { return m_lastHit; }
    uint32_t        GetNodeCount() const { return m_nodes.GetCount(); }
    const Node&     GetNode(uint32_t index) const { return m_nodes[index]; }
    uint32_t        GetTriangleCount() const { return m_triangles.GetCount(); }
    const Triangle& GetTriangle(uint32_t index) const { return m_triangles[index]; }

private:
    typedef Array<int32_t, kMemoryTagMisc> IndexList;

    void BuildNode(int32_t node, int32_t budget, const IndexList& list);
    bool VisitAny(int32_t node, const Ray& ray, bool backFace);
    void VisitClosest(int32_t node, const Ray& ray, bool backFace, float& best, int32_t& winner) const;
    bool FindClosest(const Ray& ray, bool backFace, float& squaredDistance, int32_t& winner) const;
    bool IsAbove(const Vector3& p, const Node& node) const;

    template <typename Sink>
    void CollectNode(int32_t index, const Ray& ray, bool backFace, Sink&& sink) const
    {
        const Node& node = m_nodes[uint32_t(index)];
        if (node.HasChildren())
        {
            bool startAbove = IsAbove(ray.start, node), endAbove = IsAbove(ray.end, node);
            if ((startAbove || endAbove) && node.upper >= 0) CollectNode(node.upper, ray, backFace, sink);
            if ((!startAbove || !endAbove) && node.lower >= 0) CollectNode(node.lower, ray, backFace, sink);
        }
        for (int32_t t : node.triangles)
        {
            const Triangle& tri = m_triangles[uint32_t(t)];
            if (ray.IntersectsTriangle(tri.v0, tri.v1, tri.v2, tri.normal, backFace)) sink(t);
        }
    }

    Array<Node, kMemoryTagMisc>     m_nodes;
    Array<Triangle, kMemoryTagMisc> m_triangles;
    int32_t                         m_depth;
    int32_t                         m_lastHit;
};
