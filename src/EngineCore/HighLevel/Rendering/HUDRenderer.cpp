#include "EngineCore/HighLevel/Rendering/HUDRenderer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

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

namespace
{
bool CoversScreenAlone(const HUDElement* c)
{
    if (!(c->flags & HUDElement::kFlagVisible) || c->shapeType != 0) return false;
    if (c->opacity != 255 || (c->backgroundColor & 0xFFu) != 0xFFu) return false;
    if (c->backgroundImage && GFXTexture::FormatHasAlpha(c->backgroundImage->GetPixelFormat())) return false;
    if (c->waveModifiers[0] || (c->flags & HUDElement::kFlagAspectInvariant)) return false;
    if (!(c->size.x >= 1.999f) || !(c->size.y >= 1.999f)) return false;
    // The position is read as the centre, whatever the origin.
    const float hx = c->size.x / 2.0f, hy = c->size.y / 2.0f;
    return c->position.x - hx <= -0.999f && c->position.x + hx >= 0.999f && c->position.y - hy <= -0.999f && c->position.y + hy >= 0.999f;
}
} // namespace

bool HUDRenderer::CoversScreen() const
{
    for (const HUDTree* tree : m_trees)
        for (const HUDElement* c : tree->GetRootComponents())
            if (CoversScreenAlone(c)) return true;
    return false;
}

void HUDRenderer::Draw(bool releaseAfterDraw)
{
    // The trees' components are drawn here once the HUD's drawing exists; the queue is
    // already kept and dropped as the frame asks.
    if (releaseAfterDraw) Clear();
}
