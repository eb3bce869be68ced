#pragma once
#include "EngineCore/LowLevel/Core/Array.h"

class HUDTree;

// Draws the HUD trees of the users drawn in a frame as flat layers over their views. The
// kernel queues each drawn user's tree; the renderer draws and drops them. Owned by the
// renderer.
class HUDRenderer
{
public:
    HUDRenderer();
    ~HUDRenderer();
    HUDRenderer(const HUDRenderer&) = delete;
    HUDRenderer& operator=(const HUDRenderer&) = delete;

    // Queues a tree for this frame; null or an already queued tree is ignored.
    void AddTree(HUDTree* tree);
    // The HUD pass; with releaseAfterDraw the queue is empty afterwards.
    void Draw(bool releaseAfterDraw);
    void Clear() { m_trees.RemoveAll(false); }
    const Array<HUDTree*>& GetTrees() const { return m_trees; }

private:
    Array<HUDTree*> m_trees;
};
