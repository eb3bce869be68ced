#include "EngineCore/HighLevel/Rendering/HUDRenderer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"

HUDRenderer::HUDRenderer() : m_renderer(nullptr), m_hudScale(1.0f) {}

HUDRenderer::~HUDRenderer()
{
    Clear();
    m_trees.RemoveAll(true);
}

void HUDRenderer::Clear()
{
    for (HUDTree* tree : m_trees) tree->Release();
    m_trees.RemoveAll(false);
}

void HUDRenderer::AddTree(HUDTree* tree)
{
    if (!tree || m_trees.Find(tree) != Array<HUDTree*>::kInvalidIndex) return;
    if (m_trees.Add(tree) != Array<HUDTree*>::kInvalidIndex) tree->AddRef();
}

bool HUDRenderer::RenderOffscreenOutputs()
{
    // The trees' offscreen outputs arrive with the HUD's components; until then no tree has a
    // render map to draw into.
    return true;
}

bool HUDRenderer::CoversScreen() const
{
    // A tree covers the screen only through an opaque full-size root component; trees carry
    // no component yet.
    return false;
}

void HUDRenderer::Draw(bool releaseAfterDraw)
{
    // The trees' components are drawn here once the HUD's drawing exists; the queue is
    // already kept and dropped as the frame asks.
    if (releaseAfterDraw) Clear();
}
