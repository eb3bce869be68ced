#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

class GFXIndexBuffer;
class GFXVertexBuffer;
struct Frustum;
struct Matrix44;

// One box of the culling tree. Split axis and value are set only on nodes that were split.
struct GFXMeshSubsetTreeNode
{
    float    splitValue;
    uint8_t  splitAxis;  // 1 x, 2 y, 3 z
    int32_t  childA;     // triangles above the plane, -1 none
    int32_t  childB;     // triangles below the plane, -1 none
    int32_t  parent;     // -1 for the root
    uint32_t firstIndex; // start of the node's run in the tree's indices
    int32_t  indexCount; // three per triangle kept at this node
    Vector3  boxMin;
    Vector3  boxMax;
};

// A binary tree of axis-aligned boxes over a mesh subset's triangles, walked against a view
// frustum to draw only the triangles of visible boxes. Every triangle lies in one node's run:
// a leaf's, or that of the inner node whose split plane it crosses. Boxes are halves of their
// parent's box, never shrunk to their triangles. Triangles are whole: trailing indices and
// triangles naming a vertex past the buffer are left out.
class GFXMeshSubsetTree
{
public:
    static constexpr uint32_t kMaxVertices   = 65535; // indices are kept in 16 bits
    static constexpr uint32_t kLeafEntries   = 48;    // a node of more entries is split
    static constexpr uint32_t kDefaultBudget = 32;

    GFXMeshSubsetTree() : m_depth(0) {}

    // The indices come from the index buffer, or are 0 .. n - 1 without one.
    bool Build(GFXVertexBuffer* vertices, GFXIndexBuffer* indices, uint32_t depthBudget);
    // Fills destination (16-bit indices) with the runs of the visible nodes in pre-order and
    // sets its draw count; the frustum is first transformed by matrix when one is given.
    bool CollectVisibleIndices(GFXIndexBuffer* destination, const Frustum& frustum, const Matrix44* matrix) const;
    void Clear();

    const Array<GFXMeshSubsetTreeNode, kMemoryTagMeshes>& GetNodes() const { return m_nodes; }
    const Array<uint16_t, kMemoryTagMeshes>&              GetIndices() const { return m_indices; }
    uint32_t GetDepth() const { return m_depth; }

    // 1 x, 2 y or 3 z: the longest side of the node's box, ties going to the later axis.
    static uint8_t GetLongestAxis(const GFXMeshSubsetTreeNode& node);

private:
    struct BuildState
    {
        const uint8_t* positions;
        uint32_t       stride;
        Array<uint16_t, kMemoryTagMeshes> work;
        Array<uint16_t, kMemoryTagMeshes> above;
        Array<uint16_t, kMemoryTagMeshes> below;
        uint32_t smallestBudget;
        bool     failed;
    };

    bool    ComputeBounds(const BuildState& state, Vector3& minimum, Vector3& maximum) const;
    int32_t AddNode(int32_t parent, const Vector3& boxMin, const Vector3& boxMax);
    void    Split(BuildState& state, int32_t node, uint32_t budget, uint32_t first, uint32_t count);

    Array<GFXMeshSubsetTreeNode, kMemoryTagMeshes> m_nodes;
    Array<uint16_t, kMemoryTagMeshes>              m_indices;
    uint32_t                                       m_depth;
};
