#pragma once
#include <cstdint>
#include <ode/ode.h>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/MemoryTag.h"

// The boxes of the geometries of one space (a composite body's parts), in the order the space
// lists them, under a tree of bounding boxes: the parts a box meets are found in time that
// grows with the parts found and the log of the parts, not with all of them. Boxes are the
// library's (min x, max x, min y, max y, min z, max z), and they meet as its collision pass
// says: touching counts, and a comparison with a value that is not a number never sets two
// boxes apart.
//
// A tree is a snapshot: it is built during one collision pass, while nothing moves, and used
// only in that pass. The scene's dynamics manager keeps a few and rebuilds them; frame thread.
class DYNPartBoxTree
{
public:
    typedef Array<uint32_t, kMemoryTagDynamics> IndexList;

    // Reads the space's geometries and their boxes and builds the tree, reusing the memory of
    // the last build. False, with an empty tree, when memory cannot hold it.
    bool Build(dSpaceID space);

    uint32_t     GetCount() const { return m_items.GetCount(); }
    dGeomID      GetGeom(uint32_t index) const { return m_items[index].geom; }
    const dReal* GetBox(uint32_t index) const { return m_items[index].box; }

    // Replaces hits with the indices, ascending, of the geometries whose boxes meet box. False
    // when hits cannot hold them all.
    bool FindOverlaps(const dReal box[6], IndexList& hits) const;

    // Whether two of the library's boxes meet (its own test: the boxes are apart only where
    // a comparison says so).
    static bool BoxesMeet(const dReal a[6], const dReal b[6])
    {
        return !(a[0] > b[1] || a[1] < b[0] || a[2] > b[3] || a[3] < b[2] || a[4] > b[5] || a[5] < b[4]);
    }

private:
    // Leaves hold at most this many parts.
    static constexpr uint32_t kLeafSize = 4;
    // Halving splits keep the depth below the log of the largest count the arrays hold.
    static constexpr uint32_t kMaxDepth = 64;

    struct Item
    {
        dReal   box[6];
        dGeomID geom;
    };
    // A leaf (count > 0) holds m_order[first .. first + count); an inner node's children are
    // the next node and the node at right.
    struct Node
    {
        dReal    box[6];
        uint32_t first;
        uint32_t count;
        uint32_t right;
    };

    // The node over m_order[begin .. end), made with its subtree; kInvalidIndex when memory
    // failed.
    uint32_t BuildNode(uint32_t begin, uint32_t end);

    Array<Item, kMemoryTagDynamics>        m_items;
    Array<Node, kMemoryTagDynamics>        m_nodes;
    // Item indices, grouped by leaf.
    IndexList                              m_order;
    // Items whose box holds a value that is not a number: no bounds can hold them, so each
    // query tests them all.
    IndexList                              m_unordered;
};
