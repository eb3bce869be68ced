/*
 * Builds a tree of bounding boxes over the geometries of an ODE space and answers box queries from
 * it. Build copies each geometry's box, sets aside those holding NaN and lets BuildNode split the
 * rest recursively, parents stored ahead of their children. FindOverlaps walks the nodes with a
 * small stack, tests the set-aside boxes one by one and sorts its hits back into the space's
 * order.
 */
#include "EngineCore/HighLevel/Scene/DYNPartBoxTree.h"
#include <algorithm>

namespace
{
bool IsOrdered(const dReal box[6])
{
    // Only NaN differs from itself, so infinite boxes pass and stay in the tree.
    for (int k = 0; k < 6; ++k)
        if (!(box[k] == box[k])) return false;
    return true;
}

// The box's centre along the axis; a box spanning the whole axis sorts at 0.
dReal Centre(const dReal box[6], int axis)
{
    // Halving before adding keeps two large bounds from overflowing. Minus and plus infinity still
    // add up to NaN, which would break the ordering that nth_element relies on, hence the 0.
    const dReal c = box[2 * axis] * dReal(0.5) + box[2 * axis + 1] * dReal(0.5);
    return c == c ? c : dReal(0);
}
} // namespace

bool DYNPartBoxTree::Build(dSpaceID space)
{
    m_items.RemoveAll(false);
    m_nodes.RemoveAll(false);
    m_order.RemoveAll(false);
    m_unordered.RemoveAll(false);
    const int count = space ? dSpaceGetNumGeoms(space) : 0;
    if (count <= 0) return true;
    const uint32_t n = uint32_t(count);
    m_items.Reserve(n);
    m_order.Reserve(n);
    // Every leaf but a lone one holds two parts or more: fewer nodes than parts.
    m_nodes.Reserve(n);
    // With this room secured, the loop can use AddEmpty's index unchecked; m_unordered is not
    // reserved, so its additions are tested.
    bool held = m_items.GetCapacity() >= n && m_order.GetCapacity() >= n && m_nodes.GetCapacity() >= n;
    // In the space's order: the list is walked from its start, one step a geometry.
    for (uint32_t i = 0; held && i < n; ++i)
    {
        Item& item = m_items[m_items.AddEmpty(false)];
        item.geom  = dSpaceGetGeom(space, int(i));
        dGeomGetAABB(item.geom, item.box);
        if (IsOrdered(item.box)) m_order.Add(i);
        else held = m_unordered.Add(i) != IndexList::kInvalidIndex;
    }
    if (held && !m_order.IsEmpty()) held = BuildNode(0, m_order.GetCount()) != IndexList::kInvalidIndex;
    if (held) return true;
    m_items.RemoveAll(false);
    m_nodes.RemoveAll(false);
    m_order.RemoveAll(false);
    m_unordered.RemoveAll(false);
    return false;
}

uint32_t DYNPartBoxTree::BuildNode(uint32_t begin, uint32_t end)
{
    const uint32_t index = m_nodes.AddEmpty(false);
    if (index == IndexList::kInvalidIndex) return index;
    // Filled as a local and stored at the end, so that no reference into m_nodes is held while the
    // recursive calls add to it.
    Node node;
    node.box[0] = node.box[2] = node.box[4] = dInfinity;
    node.box[1] = node.box[3] = node.box[5] = -dInfinity;
    dReal low[3] = {dInfinity, dInfinity, dInfinity}, high[3] = {-dInfinity, -dInfinity, -dInfinity};
    for (uint32_t i = begin; i < end; ++i)
    {
        const dReal* box = m_items[m_order[i]].box;
        for (int axis = 0; axis < 3; ++axis)
        {
            node.box[2 * axis]     = std::min(node.box[2 * axis], box[2 * axis]);
            node.box[2 * axis + 1] = std::max(node.box[2 * axis + 1], box[2 * axis + 1]);
            const dReal c = Centre(box, axis);
            low[axis]     = std::min(low[axis], c);
            high[axis]    = std::max(high[axis], c);
        }
    }
    node.first = begin;
    node.count = end - begin;
    node.right = 0;
    if (node.count > kLeafSize)
    {
        // Halves by the centres along the axis where they spread most: the depth stays below
        // the log of the count whatever the parts' layout.
        int axis = 0;
        for (int a = 1; a < 3; ++a)
            if (high[a] - low[a] > high[axis] - low[axis]) axis = a;
        // Nine parts split into four and five; the four become a leaf and the five split again
        // into two and three.
        const uint32_t middle = begin + (end - begin) / 2;
        uint32_t*      order  = m_order.GetItems();
        // A partition around the middle is enough here, so the halves are not sorted.
        std::nth_element(order + begin, order + middle, order + end, [this, axis](uint32_t a, uint32_t b) {
            return Centre(m_items[a].box, axis) < Centre(m_items[b].box, axis);
        });
        // A count of 0 marks an inner node for FindOverlaps.
        node.count = 0;
        // The left child is the next node.
        if (BuildNode(begin, middle) == IndexList::kInvalidIndex) return IndexList::kInvalidIndex;
        node.right = BuildNode(middle, end);
        if (node.right == IndexList::kInvalidIndex) return IndexList::kInvalidIndex;
    }
    m_nodes[index] = node;
    return index;
}

bool DYNPartBoxTree::FindOverlaps(const dReal box[6], IndexList& hits) const
{
    hits.RemoveAll(false);
    if (!m_nodes.IsEmpty())
    {
        // Each level leaves at most one node waiting.
        uint32_t stack[kMaxDepth];
        uint32_t top = 0;
        stack[top++] = 0;
        while (top != 0)
        {
            const uint32_t index = stack[--top];
            const Node&    node  = m_nodes[index];
            if (!BoxesMeet(box, node.box)) continue;
            if (node.count == 0)
            {
                // The right child is pushed first, so the left one is visited next.
                stack[top++] = node.right;
                stack[top++] = index + 1;
                continue;
            }
            for (uint32_t i = node.first; i < node.first + node.count; ++i)
            {
                const uint32_t item = m_order[i];
                if (BoxesMeet(box, m_items[item].box) && hits.Add(item) == IndexList::kInvalidIndex) return false;
            }
        }
    }
    for (uint32_t item : m_unordered)
        if (BoxesMeet(box, m_items[item].box) && hits.Add(item) == IndexList::kInvalidIndex) return false;
    // Hits arrive in leaf order, with the unordered items last.
    std::sort(hits.begin(), hits.end());
    return true;
}
