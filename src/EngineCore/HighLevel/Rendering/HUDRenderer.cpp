#include "EngineCore/HighLevel/Rendering/HUDRenderer.h"

HUDRenderer::HUDRenderer() {}

HUDRenderer::~HUDRenderer() { m_trees.RemoveAll(true); }

void HUDRenderer::AddTree(HUDTree* tree)
{
    if (!tree || m_trees.Find(tree) != Array<HUDTree*>::kInvalidIndex) return;
    m_trees.Add(tree);
}

void HUDRenderer::Draw(bool releaseAfterDraw)
{
    // The trees' components are drawn here once the HUD's drawing exists; the queue is
    // already kept and dropped as the frame asks.
    if (releaseAfterDraw) Clear();
}
