#pragma once
#include "EngineCore/HighLevel/Rendering/HUDScreenText.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Core/Vector2.h"

class GFXDevice;
class HUDElement;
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
    // maps, before the scene: through the map's own framebuffer where it can, else into the
    // corner of the current target the map's texture covers, copied afterwards. Always true.
    bool RenderOffscreenOutputs();
    // Whether a root component of a queued tree covers the whole viewport opaquely, so that
    // the scene need not be drawn: a visible opaque rectangle of at least the viewport's
    // size, without opacity wave, aspect invariance or a background image with alpha.
    bool CoversScreen() const;
    // The HUD pass: every queued tree's root components in order, over the finished view.
    // With releaseAfterDraw the queue is empty afterwards. Always true.
    bool Draw(bool releaseAfterDraw);
    // Draws one visible component of non-zero opacity and, for a container, its children.
    // clip is the clip window (left, bottom, right, top) or null; fractions are the parts of
    // it already cut (left, right, top, bottom). Culling comes before any device call.
    void DrawComponent(const HUDElement* component, Vector2 offset, Vector2 scale, float parentOpacity, const float* clip,
                       const float* fractions);
    // Empties the queue and the screen texts, giving back the references they held.
    void Clear();
    // Queues a free text for the next HUD pass, drawn before the trees and dropped with them.
    // The entry takes a reference on the font; false when the list cannot grow.
    bool AddText(GFXFont* font, const char* text, Vector2 rectMin, Vector2 rectMax, uint8_t alignment);
    uint32_t GetScreenTextCount() const { return m_screenTextCount; }
    const Array<HUDTree*>& GetTrees() const { return m_trees; }

    // The factor handed to the 2D set-up; a stereo frame changes it for its two eyes.
    void  SetHUDScale(float scale) { m_hudScale = scale; }
    float GetHUDScale() const { return m_hudScale; }
    float   GetScreenAspect() const { return m_screenAspect; }
    float   GetInverseScreenAspect() const { return m_inverseScreenAspect; }
    Vector2 GetTextShadowOffset() const { return m_textShadowOffset; }

    // The alpha byte a colour of alpha a is drawn with at effective opacity o.
    static uint8_t DeriveAlpha(uint8_t a, float o);
    // The alpha byte of the text shadow: the shadow's own alpha as counts twice, the text's once.
    static uint8_t DeriveShadowAlpha(uint8_t foregroundAlpha, uint8_t shadowAlpha, float o);
    // Moves a 2D coordinate onto the centre of its nearest pixel of a viewport side of n pixels.
    static float SnapToPixelCentre(float x, float pixels);

private:
    Renderer*       m_renderer;
    Array<HUDTree*> m_trees;
    // Entries past the count keep their storage for the next frame's texts.
    Array<HUDScreenText> m_screenTexts;
    uint32_t             m_screenTextCount;
    float           m_screenAspect;
    float           m_inverseScreenAspect;
    float           m_hudScale;
    Timer           m_cursorBlinkTimer; // never reset: drives the edit cursor's blink
    Vector2         m_textShadowOffset;
    String          m_maskedText; // a secure Edit's asterisks, kept so steady frames allocate nothing

    void DrawScreenTexts(GFXDevice* device);
    void ReleaseScreenTexts();
    struct Drawn; // the values DrawComponent derived for one component
    void DrawContent(const HUDElement* component, const Drawn& d);
    void DrawTextKind(const HUDElement* component, const Drawn& d);
    void DrawSliderThumb(const HUDElement* component, const Drawn& d);
    void DrawList(const HUDElement* component, const Drawn& d);
};
