#pragma once
#include "EngineCore/LowLevel/Core/Array.h"

class HUDTree;
class Renderer;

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

    void      SetRenderer(Renderer* renderer) { m_renderer = renderer; }
    Renderer* GetRenderer() const { return m_renderer; }

    // Queues a tree for this frame and holds one reference on it until it is drawn or the
    // queue is cleared; null or an already queued tree is ignored, and a tree the queue
    // cannot take is neither held nor drawn.
    void AddTree(HUDTree* tree);
    // Draws the components the queued trees moved into offscreen outputs into their render
    // maps, before the scene. Trees hold no offscreen output yet, so nothing is drawn.
    bool RenderOffscreenOutputs();
    // Whether a root component of a queued tree covers the whole viewport opaquely, so that
    // the scene need not be drawn: a visible opaque rectangle of at least the viewport's
    // size, without opacity wave, aspect invariance or a background image with alpha.
    bool CoversScreen() const;
    // The HUD pass; with releaseAfterDraw the queue is empty afterwards.
    void Draw(bool releaseAfterDraw);
    // Empties the queue, giving back the references it held.
    void Clear();
    const Array<HUDTree*>& GetTrees() const { return m_trees; }

    // The factor handed to the 2D set-up; a stereo frame changes it for its two eyes.
    void  SetHUDScale(float scale) { m_hudScale = scale; }
    float GetHUDScale() const { return m_hudScale; }

private:
    Renderer*       m_renderer;
    Array<HUDTree*> m_trees;
    float           m_hudScale;
};
