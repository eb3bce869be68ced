/*
 * Draws queued screen texts and trees of HUD elements as 2D shapes, images and text through the
 * graphics device. Callers queue a frame's work with AddText and AddTree, which take references
 * that Clear gives back. Draw then sets the shadow offset and the screen aspect that the later
 * steps read, paints the screen texts, and walks the trees on top of them. DrawComponent recurses
 * through containers, carrying opacity, position, scale and clipping down, and passes the result
 * to the drawer for each kind. RenderOffscreenOutputs sends component lists through the same path
 * into textures, and has to run before a Draw that shows them.
 */
#include "EngineCore/HighLevel/Rendering/HUDRenderer.h"
#include <cmath>
#include "EngineCore/HighLevel/HUD/HUDOffscreenOutput.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/WaveModifier.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Video/VIDDevice.h"

HUDRenderer::HUDRenderer()
    : m_renderer(nullptr), m_screenTextCount(0), m_screenAspect(1.0f), m_inverseScreenAspect(1.0f), m_hudScale(1.0f), m_cursorBlinkTimer(),
      m_textShadowOffset(0.0f, 0.0f)
{
}

// Clear has to run first: the arrays hold raw pointers, so emptying them before the releases would
// lose the references taken by AddTree and AddText.
HUDRenderer::~HUDRenderer()
{
    Clear();
    m_trees.RemoveAll(true);
    m_screenTexts.RemoveAll(true);
}

// Gives back one reference per queued tree and per queued font. The text slots stay in their array
// for the next frame; only their count returns to zero.
void HUDRenderer::Clear()
{
    for (HUDTree* tree : m_trees) tree->Release();
    m_trees.RemoveAll(false);
    ReleaseScreenTexts();
}

// Queues one text with its rectangle and holds a reference on its font until the texts are
// released. A null font is accepted and a null text is stored as an empty string. The result is
// false only when a new slot was needed and the array could not grow; nothing is queued or
// referenced then. With three slots stored and a count of one, the second slot is reused without
// an Add.
bool HUDRenderer::AddText(GFXFont* font, const char* text, Vector2 rectMin, Vector2 rectMax, uint8_t alignment)
{
    // Entries past the count are kept from earlier frames, emptied, so their storage serves again.
    if (m_screenTextCount == m_screenTexts.GetCount() && m_screenTexts.Add(HUDScreenText()) == Array<HUDScreenText>::kInvalidIndex)
        return false;
    HUDScreenText& entry = m_screenTexts[m_screenTextCount++];
    entry.font           = font;
    if (font) font->AddRef();
    entry.text      = text ? text : "";
    entry.rectMin   = rectMin;
    entry.rectMax   = rectMax;
    entry.alignment = alignment;
    return true;
}

// Empties the slots below the count; those above it were emptied by an earlier call. Clearing the
// font pointer matters because the slot stays in the array, and a stale pointer there could be
// mistaken for a held reference.
void HUDRenderer::ReleaseScreenTexts()
{
    for (uint32_t i = 0; i < m_screenTextCount; ++i)
    {
        HUDScreenText& entry = m_screenTexts[i];
        if (entry.font) entry.font->Release();
        entry.font = nullptr;
        entry.text.Empty();
    }
    m_screenTextCount = 0;
}

// Relies on Draw having set m_textShadowOffset and opened the 2D pass. Texts come out in the order
// they were queued, each over its own shadow.
void HUDRenderer::DrawScreenTexts(GFXDevice* device)
{
    for (uint32_t i = 0; i < m_screenTextCount; ++i)
    {
        const HUDScreenText& e = m_screenTexts[i];
        // A dark shadow first, then the text in white.
        const float dx = m_textShadowOffset.x, dy = m_textShadowOffset.y;
        // Colours carry alpha in the low byte, so this is black at 192 of 255, about 75 percent
        // opaque.
        device->DrawText(e.rectMin.x + dx, e.rectMin.y + dy, e.rectMax.x + dx, e.rectMax.y + dy, 0.0f, e.text.Chars(), 0, 0, e.font,
                         0x000000C0u, 0, 1.0f, e.alignment, 0, 0, 0.0f, 0.05f, 0xFFFF, 0xFFFFFFFFu, 0, 0xFFFF, 0.0f, 0.0f, 1);
        device->DrawText(e.rectMin.x, e.rectMin.y, e.rectMax.x, e.rectMax.y, 0.0f, e.text.Chars(), 0, 0, e.font, 0xFFFFFFFFu, 0, 1.0f,
                         e.alignment, 0, 0, 0.0f, 0.05f, 0xFFFF, 0xFFFFFFFFu, 0, 0xFFFF, 0.0f, 0.0f, 1);
    }
}

// A null tree or one already queued is ignored, so a tree is drawn once per frame and holds one
// reference. The reference is taken only after Add succeeds, which keeps it in balance with the
// release in Clear.
void HUDRenderer::AddTree(HUDTree* tree)
{
    if (!tree || m_trees.Find(tree) != Array<HUDTree*>::kInvalidIndex) return;
    if (m_trees.Add(tree) != Array<HUDTree*>::kInvalidIndex) tree->AddRef();
}

// Renders each output's components into its render map in one of two ways: directly through a
// framebuffer object, or by drawing into a corner of the current target and copying that to the
// texture. The result is true even when there is no target to work with.
bool HUDRenderer::RenderOffscreenOutputs()
{
    GFXDevice*       device = m_renderer ? m_renderer->GetDevice() : nullptr;
    GFXRenderTarget* target = device ? device->GetCurrentRenderTarget() : nullptr;
    if (!target) return true;
    static const float kNoFractions[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (HUDTree* tree : m_trees)
        for (uint32_t i = 0; i < tree->GetOffscreenOutputCount(); ++i)
        {
            HUDOffscreenOutput* output = tree->GetOffscreenOutputAt(i);
            GFXRenderMap*       map    = output ? output->targetRenderMap : nullptr;
            if (!map || !map->GetColorTexture()) continue;

            bool direct = false;
            if (device->HasCapability(GFXDevice::kCapFramebufferObjects))
            {
                map->ResizeToRequested();
                // BeginRTT stands last in the chain, so it runs only when both textures and the
                // object exist. From here on, direct being true means an EndRTT is owed on every
                // way out of this iteration.
                direct = map->GetColorTexture() && map->GetDepthTexture() && map->GetRTTObject() != 0 && device->BeginRTT(map->GetRTTObject());
            }
            // In the copying way the picture is first drawn on the current target, so the map is
            // sized after that target's surface.
            if (!direct) map->Resize(target->GetSurfaceWidth(), target->GetSurfaceHeight());
            // Read again because either resize may have changed the map's texture.
            GFXTexture* texture = map->GetColorTexture();
            if (!texture)
            {
                if (direct) device->EndRTT();
                continue;
            }

            float saved[4];
            // The viewport is overwritten in place on the target, so it is saved here and put back
            // at the end of the iteration, for the next output and for the caller.
            for (int k = 0; k < 4; ++k) saved[k] = target->m_viewport[k];
            if (direct)
                target->m_viewport[0] = target->m_viewport[1] = 0.0f, target->m_viewport[2] = target->m_viewport[3] = 1.0f;
            else
            {
                // The corner of the target that the texture covers in pixels.
                const float ww = float(target->GetSurfaceWidth()), wh = float(target->GetSurfaceHeight());
                // A texture 512 wide on a surface 1024 wide gives 0.5, so the drawing fills just
                // the pixels that the copy takes. Results above 1 are capped below, and a surface
                // without size counts as 1.
                const float w = ww > 0.0f ? float(texture->GetWidth()) / ww : 1.0f, h = wh > 0.0f ? float(texture->GetHeight()) / wh : 1.0f;
                target->m_viewport[0] = target->m_viewport[1] = 0.0f;
                target->m_viewport[2] = w < 1.0f ? w : 1.0f;
                target->m_viewport[3] = h < 1.0f ? h : 1.0f;
            }

            if (device->BeginScene(false, false, false))
            {
                if (device->Begin2D(true, 1.0f))
                {
                    device->SetColorWriteEnabled(true);
                    device->SetDepthState(false, false);
                    // Set for this pass alone. It goes back to 0 before End2D so that the flip
                    // does not carry over to draws on the screen.
                    device->SetDrawParameter(&GFXDrawParameters::projectionFlip, device->GetPostEffectFlip());
                    // The map starts transparent black.
                    device->SetClearColor(0x00000000u);
                    device->Clear(true, false, false, true, 0x00000000u, true, true, true, true);
                    // Components are drawn like roots: no offset, unit scale, full parent opacity
                    // and no clip rectangle. Hidden and fully transparent ones are left out before
                    // the call, as in Draw.
                    for (const HUDElement* c : output->components)
                        if ((c->flags & HUDElement::kFlagVisible) && c->opacity != 0)
                            DrawComponent(c, Vector2(0.0f, 0.0f), Vector2(1.0f, 1.0f), 1.0f, nullptr, kNoFractions);
                    device->SetDrawParameter(&GFXDrawParameters::projectionFlip, 0);
                    device->End2D();
                }
                device->EndScene();
                // The scene is closed before the picture is taken. The copy also has to come
                // before the viewport is restored below.
                if (direct)
                    device->EndRTT();
                else
                    target->CopyToTexture(texture);
            }
            else if (direct)
                device->EndRTT();
            else
                target->CopyToTexture(texture);
            for (int k = 0; k < 4; ++k) target->m_viewport[k] = saved[k];
        }
    return true;
}

namespace
{
// Tests one root element for an opaque, unmodulated rectangle over the whole -1 to 1 range. A wave
// modifier disqualifies it because it can lower the opacity over time, and the aspect flag does
// because the drawn width then no longer equals size.x.
bool CoversScreenAlone(const HUDElement* c)
{
    if (!(c->flags & HUDElement::kFlagVisible) || c->shapeType != 0) return false;
    if (c->opacity != 255 || (c->backgroundColor & 0xFFu) != 0xFFu) return false;
    // An image whose format has alpha could let the scene show through even over an opaque
    // background colour.
    if (c->backgroundImage && GFXTexture::FormatHasAlpha(c->backgroundImage->GetPixelFormat())) return false;
    if (c->waveModifiers[0] || (c->flags & HUDElement::kFlagAspectInvariant)) return false;
    // The negated comparisons also reject a size that is not a number. The margin lets rounding
    // pass: a size of 1.999 at position 0 has its edges at -0.9995 and 0.9995, which still meet
    // the 0.999 limits below.
    if (!(c->size.x >= 1.999f) || !(c->size.y >= 1.999f)) return false;
    // The position is read as the centre, whatever the origin.
    const float hx = c->size.x / 2.0f, hy = c->size.y / 2.0f;
    return c->position.x - hx <= -0.999f && c->position.x + hx >= 0.999f && c->position.y - hy <= -0.999f && c->position.y + hy >= 0.999f;
}
} // namespace

// One element must cover the screen by itself; several that cover it together do not count. It
// looks at the queued trees, so it has to be asked before Clear or a releasing Draw empties the
// queue.
bool HUDRenderer::CoversScreen() const
{
    for (const HUDTree* tree : m_trees)
        for (const HUDElement* c : tree->GetRootComponents())
            if (CoversScreenAlone(c)) return true;
    return false;
}

// Scales a colour's alpha by the opacity o, with the alpha applied twice. Alpha 128 at opacity 1
// gives 255 * 0.502 * 0.502 = 64.25, stored as 64, while alpha 255 at opacity 0.5 gives 127. A
// half-transparent colour therefore comes out fainter than its stored alpha suggests.
uint8_t HUDRenderer::DeriveAlpha(uint8_t a, float o)
{
    const float v = 255.0f * o * (float(a) / 255.0f) * (float(a) / 255.0f);
    // Not a number, or out of the byte's range, never reaches the conversion.
    if (!(v > 0.0f)) return 0;
    return v >= 255.0f ? uint8_t(255) : uint8_t(v);
}

// The shadow's own alpha counts twice and the text's alpha once, so a shadow fades along with its
// text. Foreground 255, shadow 128 and opacity 0.5 give 32.
uint8_t HUDRenderer::DeriveShadowAlpha(uint8_t foregroundAlpha, uint8_t shadowAlpha, float o)
{
    const float as = float(shadowAlpha) / 255.0f;
    const float v  = 255.0f * o * (float(foregroundAlpha) / 255.0f) * as * as;
    if (!(v > 0.0f)) return 0;
    return v >= 255.0f ? uint8_t(255) : uint8_t(v);
}

// Works in the -1 to 1 range, where one pixel measures 2 / pixels. With 100 pixels, 0.013 becomes
// 0.65 pixels, rounds to 1, and returns as 1.5 * 0.02 = 0.03. The count must not be zero, which
// the caller checks.
float HUDRenderer::SnapToPixelCentre(float x, float pixels) { return (Math::Round(x * pixels / 2.0f) + 0.5f) * 2.0f / pixels; }

// Draws the queue on the current target and returns true in all cases. With releaseAfterDraw the
// queue is emptied even if the 2D pass could not begin; without it the same texts and trees are
// drawn again by the next call.
bool HUDRenderer::Draw(bool releaseAfterDraw)
{
    GFXDevice* device = m_renderer ? m_renderer->GetDevice() : nullptr;
    if (!device)
    {
        // Nothing to draw with, but the frame's trees are still given back: a queue that
        // kept them would hold every user's tree past its frame.
        if (releaseAfterDraw) Clear();
        return true;
    }

    if (const GFXRenderTarget* current = device->GetCurrentRenderTarget())
    {
        const float ws = float(current->GetSurfaceWidth()), hs = float(current->GetSurfaceHeight());
        // Where the -1 to 1 range spans the surface, 3 / ws is one and a half pixels. The y part
        // is negative because y grows upwards, so the shadow falls to the lower right. A surface
        // without size gets no offset.
        m_textShadowOffset = Vector2(ws < 1e-6f ? 0.0f : 3.0f / ws, hs < 1e-6f ? 0.0f : -3.0f / hs);
    }
    // Copies taken before the 2D pass and restored at the end, so that the caller finds its camera
    // and world transform as it left them.
    const Matrix44 view = device->GetViewMatrix(), view2 = device->GetSecondViewMatrix(), world = device->GetWorldMatrix();

    const float pixelAspect = device->GetPixelAspectRatio();
    if (const GFXRenderTarget* main = Kernel::GetInstance().GetMainRenderTarget())
    {
        // The aspect comes from the main render target, not from the current one that the shadow
        // offset uses. Without a main target the previous values stay in force.
        const float across = main->m_viewport[2] * float(main->GetSurfaceWidth());
        const float down   = main->m_viewport[3] * float(main->GetSurfaceHeight());
        const int16_t turn = device->GetViewportRotation();
        const bool    turned = turn == 90 || turn == -90;
        // A quarter turn swaps the sides. A full 1280 by 720 viewport with pixel aspect 1 gives
        // 1.778 upright and 0.5625 when turned.
        const float   numerator = turned ? down : across, denominator = turned ? across : down;
        m_screenAspect        = std::fabs(denominator) < 1e-6f ? 0.0f : numerator / denominator * pixelAspect;
        // Both values fall to 0 instead of dividing by almost nothing. Shapes that take their
        // width from the inverse then collapse to zero width.
        m_inverseScreenAspect = std::fabs(m_screenAspect) < 1e-6f ? 0.0f : 1.0f / m_screenAspect;
    }

    const float factor = std::fabs(pixelAspect) < 1e-6f ? m_hudScale : m_hudScale / pixelAspect;
    if (device->Begin2D(false, factor))
    {
        device->SetColorWriteEnabled(true);
        device->SetDepthState(false, false);
        // Joints left by the scene's skinned meshes would be uploaded with the 2D draws.
        device->GetBoneMatrices().RemoveAll(false);
        DrawScreenTexts(device);
        static const float kNoFractions[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        // With depth off, order alone decides what covers what: later trees lie over earlier ones,
        // and within a tree later roots lie over earlier roots.
        for (HUDTree* tree : m_trees)
            for (const HUDElement* c : tree->GetRootComponents())
                if ((c->flags & HUDElement::kFlagVisible) && c->opacity != 0)
                    DrawComponent(c, Vector2(0.0f, 0.0f), Vector2(1.0f, 1.0f), 1.0f, nullptr, kNoFractions);
        device->End2D();
    }
    if (releaseAfterDraw) Clear();
    device->SetViewMatrix(view, &view2);
    device->SetWorldMatrix(world, nullptr);
    return true;
}

// What DrawComponent has worked out for one element, handed to the kind drawers for the length of
// that call. The colours already include the effective opacity, so the drawers must not apply it
// to them again.
struct HUDRenderer::Drawn
{
    GFXDevice* device;
    float      o;
    // The centre, width and height are the values before pixel snapping, while rect holds the
    // edges after it. For a snapped element the two can differ slightly.
    Vector2    centre;
    float      width, height;
    float      rect[4];      // left, bottom, right, top
    // The share cut from each side by clipping, 0 for none and 1 for the whole extent. The order
    // differs from that of rect, so the indices do not match between the two arrays.
    float      fractions[4]; // left, right, top, bottom
    uint32_t   foreground, shadow;
    bool       shadowVisible, antialias;
};

namespace
{
// The negated test turns a value that is not a number into 0, and infinity becomes 1.
float Clamp01(float v) { return !(v > 0.0f) ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Replaces the low byte and leaves the rest: 0xFF8000FF with alpha 0x40 becomes 0xFF800040.
uint32_t WithAlpha(uint32_t color, uint8_t alpha) { return (color & 0xFFFFFF00u) | alpha; }

// Draws the component's shape; another shape value draws nothing.
void DrawShape(GFXDevice* device, const HUDElement* c, const float* r, uint8_t filled, uint32_t color, GFXTexture* texture,
               const float* f, bool background)
{
    // The background pass uses the component's own image placement. The border passes no texture,
    // so it takes neutral values: no offset, unit scale and fixed modes.
    const float u0 = background ? c->backgroundImageUVOffset.x : 0.0f, v0 = background ? c->backgroundImageUVOffset.y : 0.0f;
    const float du = background ? c->backgroundImageUVScale.x : 1.0f, dv = background ? c->backgroundImageUVScale.y : 1.0f;
    const uint8_t cu = background ? c->backgroundImageAddressingMode[0] : 1, cv = background ? c->backgroundImageAddressingMode[1] : 1;
    const uint8_t filtering = background ? c->backgroundImageFilteringMode : 4;
    switch (c->shapeType)
    {
    case 0:
        device->DrawRectangle(r[0], r[1], r[2], r[3], c->rotation, filled, color, c->blendMode, texture, f[0], f[1], f[2], f[3], u0, v0, du, dv,
                              cu, cv, filtering);
        break;
    case 1:
        device->DrawRoundedRectangle(r[0], r[1], r[2], r[3], c->rotation, filled, color, c->blendMode, texture, f[0], f[1], f[2], f[3], u0, v0,
                                     du, dv, cu, cv, filtering, c->shapeRoundRectangleCornerRadius);
        break;
    case 2:
        device->DrawEllipse(r[0], r[1], r[2], r[3], c->rotation, filled, color, c->blendMode, texture, f[0], f[1], f[2], f[3], u0, v0, du, dv,
                            cu, cv, filtering, c->shapeEllipseMinAngle, c->shapeEllipseMaxAngle);
        break;
    default: break;
    }
}
} // namespace

// Draws one element and, for a Container, its children. Offset and scale map the element's local
// -1 to 1 coordinates to the screen. Clip is the rectangle of the nearest clipping ancestor, as
// left, bottom, right, top, or null for none; fractions tell how much of that rectangle is itself
// cut away. Callers filter out hidden elements, as this method does not test the visible flag.
void HUDRenderer::DrawComponent(const HUDElement* c, Vector2 offset, Vector2 scale, float parentOpacity, const float* clip,
                                const float* fractions)
{
    GFXDevice* device = m_renderer ? m_renderer->GetDevice() : nullptr;
    if (!device || !c) return;

    // 1. Effective opacity.
    float o = float(c->opacity) / 255.0f * parentOpacity;
    if (const HUDElement::WaveModifier* w = c->waveModifiers[0])
    {
        WaveModifier wave;
        wave.type = int32_t(w->type), wave.base = w->base, wave.amplitude = w->amplitude, wave.phase = w->phase, wave.frequency = w->frequency;
        // The wave is sampled at the tree's HUD time, or at 0 for an element without a tree. It
        // may raise the opacity, hence the cap at 1; negative results and values that are not
        // numbers are stopped by the next test.
        o *= wave.Evaluate(c->tree ? c->tree->GetHUDTime() : 0.0f);
        if (o > 1.0f) o = 1.0f;
    }
    if (!(o >= 1e-6f)) return;

    // 2-3. Geometry and the origin shift.
    Vector2 centre(offset.x + scale.x * c->position.x, offset.y + scale.y * c->position.y);
    const float height = scale.y * c->size.y;
    float       width  = scale.x * c->size.x;
    // Width follows from the drawn height, so the shape keeps its proportions on any screen. A
    // size of 0.2 by 0.2 with inverse aspect 0.5625 becomes 0.1125 wide, which on 1280 by 720 is
    // 72 by 72 pixels.
    if (c->flags & HUDElement::kFlagAspectInvariant)
        width = std::fabs(c->size.y) < 1e-6f ? 0.0f : (c->size.x / c->size.y) * height * m_inverseScreenAspect;
    // The origin offset counts in half sizes: an x of 1 moves the centre right by half the width,
    // so the position then marks the left edge.
    const Vector2 shift = c->GetOriginOffset();
    centre.x += shift.x * width / 2.0f;
    centre.y += shift.y * height / 2.0f;
    float r[4] = {centre.x - width / 2.0f, centre.y - height / 2.0f, centre.x + width / 2.0f, centre.y + height / 2.0f};
    // Non-finite edges (scripts, a zero-size container) draw nothing.
    for (float e : r)
        if (!std::isfinite(e)) return;

    // 4. Off screen: nothing, children included.
    if (r[2] < -1.0f || r[0] > 1.0f || r[3] < -1.0f || r[1] > 1.0f) return;

    // 5. Clipping.
    float f[4] = {fractions[0], fractions[1], fractions[2], fractions[3]}; // left, right, top, bottom
    if (clip)
    {
        const float L = clip[0], B = clip[1], R = clip[2], T = clip[3];
        // The visible window is the ancestor's rectangle less what was already cut from it, so
        // clips of nested containers add up.
        const float wl = L + fractions[0] * (R - L), wr = R - fractions[1] * (R - L);
        const float wt = T - fractions[2] * (T - B), wb = B + fractions[3] * (T - B);
        // Each fraction is the part of this element lying beyond one window edge. A window from 0
        // to 1 and an element from -0.25 to 0.75 give 0.25 on the left and, clamped from -0.25, 0
        // on the right. With a zero size the division yields infinity or not a number, which
        // Clamp01 turns into 1 or 0.
        f[2] = Clamp01((r[3] - wt) / height);
        f[1] = Clamp01((r[2] - wr) / width);
        f[3] = Clamp01((wb - r[1]) / height);
        f[0] = Clamp01((wl - r[0]) / width);
        // When opposite cuts add up to the whole extent nothing remains visible, so the children
        // are skipped too.
        if (f[2] + f[3] > 0.999f || f[0] + f[1] > 0.999f) return;
    }

    // 6. Pixel snapping to the centres of the viewport's pixels.
    if (c->flags & HUDElement::kFlagPixelSnapped)
        if (const GFXRenderTarget* target = device->GetCurrentRenderTarget())
        {
            // Surface size times the viewport's share: half the width of a 1920 surface counts as
            // 960 pixels.
            const float W = float(target->GetSurfaceWidth()) * target->m_viewport[2];
            const float H = float(target->GetSurfaceHeight()) * target->m_viewport[3];
            if (W > 0.0f && H > 0.0f)
            {
                // Each edge is snapped on its own, so the drawn size can change slightly. The
                // clipping fractions above were taken from the edges before snapping.
                for (int i : {0, 2}) r[i] = SnapToPixelCentre(r[i], W);
                for (int i : {1, 3}) r[i] = SnapToPixelCentre(r[i], H);
            }
        }

    // 7. Derived colours.
    const uint8_t ab = uint8_t(c->backgroundColor & 0xFF), aborder = uint8_t(c->borderColor & 0xFF);
    const uint32_t background = WithAlpha(c->backgroundColor, DeriveAlpha(ab, o));
    const uint32_t border     = WithAlpha(c->borderColor, DeriveAlpha(aborder, o));

    // 8. Background; a Progress first narrows its fractions by its value.
    if (o * float(ab) / 255.0f > 1e-6f)
    {
        // A copy, so that the progress cut affects the background alone and the border and content
        // keep the clipping fractions.
        float bf[4] = {f[0], f[1], f[2], f[3]};
        if (c->type == HUDElement::kKindProgress)
        {
            // Value 255 cuts nothing and 0 cuts all; 64 leaves about a quarter and cuts 0.749.
            const float cut  = 1.0f - float(c->progressValue) / 255.0f;
            // Picks the side that is cut away: type 1 the left, 2 the top, 3 the bottom, others
            // the right. The bar thus grows from the opposite side, for example from the left for
            // type 0.
            const int   side = c->progressType == 1 ? 0 : c->progressType == 2 ? 2 : c->progressType == 3 ? 3 : 1;
            // Both cuts are measured from the same edge, so the larger one wins; adding them would
            // remove the shared part twice.
            if (bf[side] < cut) bf[side] = cut;
        }
        if (!(bf[2] + bf[3] > 0.999f || bf[0] + bf[1] > 0.999f)) DrawShape(device, c, r, 1, background, c->backgroundImage, bf, true);
    }

    // 9-11. The kind's content comes between the background and the border; a Slider's
    // border goes under its thumb.
    const bool borderVisible = o * float(aborder) / 255.0f > 1e-6f;
    if (borderVisible && c->type == HUDElement::kKindSlider) DrawShape(device, c, r, 0, border, nullptr, f, false);
    Drawn d;
    d.device = device, d.o = o, d.centre = centre, d.width = width, d.height = height;
    for (int i = 0; i < 4; ++i) d.rect[i] = r[i], d.fractions[i] = f[i];
    const uint8_t af = uint8_t(c->foregroundColor & 0xFF);
    d.foreground     = WithAlpha(c->foregroundColor, DeriveAlpha(af, o));
    // Without a tree the shadow colour is 0, whose zero alpha turns the shadow off below.
    const uint32_t shadowColor = c->tree ? c->tree->GetDefaultTextShadowColor() : 0;
    const float    as          = float(shadowColor & 0xFF) / 255.0f;
    d.shadow        = WithAlpha(shadowColor, DeriveShadowAlpha(af, uint8_t(shadowColor & 0xFF), o));
    d.shadowVisible = o * float(af) / 255.0f * as > 1e-6f;
    d.antialias     = (c->flags & HUDElement::kFlagAntialiasText) != 0;
    DrawContent(c, d);
    if (borderVisible && c->type != HUDElement::kKindSlider) DrawShape(device, c, r, 0, border, nullptr, f, false);

    // 12. Children of a Container, over its border.
    if (c->type != HUDElement::kKindContainer) return;
    // On a Container this flag means that children are cut to its rectangle. Without it the
    // ancestor's clip and fractions are passed on unchanged, so an outer clipping container still
    // applies.
    const bool clips = (c->kindFlags & HUDElement::kKindFlagState) != 0;
    // Half the size, because the children's local range of -1 to 1 is 2 wide. In a container 0.5
    // wide, a child at x = 1 is placed 0.25 right of the centre, on the right edge.
    const Vector2 childScale(width / 2.0f, height / 2.0f);
    for (const HUDElement* child : c->children)
        if ((child->flags & HUDElement::kFlagVisible) && child->opacity != 0)
            DrawComponent(child, centre, childScale, o, clips ? r : clip, clips ? f : fractions);
}

namespace
{
// The textured quad of the textured kinds: the component's shape in its foreground colour.
void DrawTexturedQuad(GFXDevice* device, const HUDElement* c, const float* r, const float* f, uint32_t color, GFXTexture* texture,
                      float du, float dv)
{
    switch (c->shapeType)
    {
    case 0:
        device->DrawRectangle(r[0], r[1], r[2], r[3], c->rotation, 1, color, c->blendMode, texture, f[0], f[1], f[2], f[3], 0.0f, 0.0f, du, dv, 1,
                              1, 4);
        break;
    case 1:
        device->DrawRoundedRectangle(r[0], r[1], r[2], r[3], c->rotation, 1, color, c->blendMode, texture, f[0], f[1], f[2], f[3], 0.0f, 0.0f,
                                     du, dv, 1, 1, 4, c->shapeRoundRectangleCornerRadius);
        break;
    case 2:
        device->DrawEllipse(r[0], r[1], r[2], r[3], c->rotation, 1, color, c->blendMode, texture, f[0], f[1], f[2], f[3], 0.0f, 0.0f, du, dv, 1,
                            1, 4, c->shapeEllipseMinAngle, c->shapeEllipseMaxAngle);
        break;
    default: break;
    }
}

// The part of a texture that a picture fills: 1280 pixels in a texture 2048 wide give 0.625. A
// texture size of 0 gives 1, the whole texture.
float Ratio(float a, float b) { return b > 0.0f ? a / b : 1.0f; }
} // namespace

// Runs between background and border. Kinds without a case, such as Container and Progress, add
// nothing here, since DrawComponent handles what is special about them.
void HUDRenderer::DrawContent(const HUDElement* c, const Drawn& d)
{
    switch (c->type)
    {
    case HUDElement::kKindButton:
    case HUDElement::kKindLabel:
    case HUDElement::kKindEdit:
    case HUDElement::kKindCheck: DrawTextKind(c, d); break;
    case HUDElement::kKindSlider: DrawSliderThumb(c, d); break;
    case HUDElement::kKindMovie:
    {
        // Without a frame the quad is still drawn, with a null texture and the foreground colour.
        // The video case below differs: with no picture or no known capture size it draws nothing.
        GFXTexture* frame = c->movie ? c->movie->GetFrame() : nullptr;
        float       du = 1.0f, dv = 1.0f;
        if (frame)
        {
            du = Ratio(float(c->movie->GetFrameWidth()), float(frame->GetWidth()));
            dv = Ratio(float(c->movie->GetFrameHeight()), float(frame->GetHeight()));
        }
        DrawTexturedQuad(d.device, c, d.rect, d.fractions, d.foreground, frame, du, dv);
        break;
    }
    case HUDElement::kKindVideo:
    {
        VIDDevice* video   = Kernel::GetInstance().GetVIDDevice();
        GFXTexture* picture = video ? video->GetCaptureTexture() : nullptr;
        uint16_t    w = 0, h = 0;
        if (!picture || !video->GetCaptureSize(w, h)) break;
        DrawTexturedQuad(d.device, c, d.rect, d.fractions, d.foreground, picture, Ratio(float(w), float(picture->GetWidth())),
                         Ratio(float(h), float(picture->GetHeight())));
        break;
    }
    case HUDElement::kKindRenderMap:
        DrawTexturedQuad(d.device, c, d.rect, d.fractions, d.foreground, c->renderMap ? c->renderMap->GetColorTexture() : nullptr, 1.0f, 1.0f);
        break;
    case HUDElement::kKindPixelMap:
        DrawTexturedQuad(d.device, c, d.rect, d.fractions, d.foreground, c->pixelMap ? c->pixelMap->GetTexture() : nullptr, 1.0f, 1.0f);
        break;
    case HUDElement::kKindList: DrawList(c, d); break;
    default: break;
    }
}

// Draws the text of four kinds, with a check box image or an edit cursor where the kind calls for
// it. An Edit goes on even with an empty text so that its cursor can still show, while the other
// kinds stop there. The element's own font comes before the tree's default.
void HUDRenderer::DrawTextKind(const HUDElement* c, const Drawn& d)
{
    GFXFont* font = c->font ? c->font : (c->tree ? c->tree->GetDefaultFont() : nullptr);
    float    r[4] = {d.rect[0], d.rect[1], d.rect[2], d.rect[3]};
    uint16_t first = 0, last = 0xFFFF;
    switch (c->type)
    {
    case HUDElement::kKindButton:
        if (c->text.IsEmpty()) return;
        break;
    case HUDElement::kKindLabel:
        if (c->text.IsEmpty() || !font) return;
        first = c->textDisplayRange[0], last = c->textDisplayRange[1];
        break;
    case HUDElement::kKindEdit: first = c->textDisplayRange[0], last = c->textDisplayRange[1]; break;
    case HUDElement::kKindCheck:
    {
        if (c->text.IsEmpty()) return;
        GFXTexture* box = (c->kindFlags & HUDElement::kKindFlagState) ? c->icon : c->uncheckedIcon;
        if (!box) break;
        // The box stands at the left edge at full height, and the inverse aspect makes it square
        // on the screen. Its alpha follows the opacity linearly, so 0.5 gives 127.
        const float left = d.centre.x - d.width / 2.0f, right = left + d.height * m_inverseScreenAspect;
        const float v    = 255.0f * d.o;
        const uint32_t boxColor = d.o < 1.0f ? (0x80808000u | (!(v > 0.0f) ? 0u : v >= 255.0f ? 255u : uint32_t(v))) : 0x808080FFu;
        d.device->DrawRectangle(left, d.centre.y - d.height / 2.0f, right, d.centre.y + d.height / 2.0f, 0.0f, 1, boxColor, c->blendMode, box,
                                d.fractions[0], d.fractions[1], d.fractions[2], d.fractions[3], 0.0f, 0.0f, 1.0f, 1.0f, 1, 1, 4);
        // The text starts where the box ends. Without a box image this step is skipped and the
        // text keeps the full rectangle.
        r[0] += right - left;
        break;
    }
    default: return;
    }

    const char* text = c->text.Chars();
    uint16_t    cursor = 0xFFFF;
    uint32_t    cursorColor = 0xFFFFFFFFu;
    if (c->type == HUDElement::kKindEdit)
    {
        if (c->kindFlags & HUDElement::kKindFlagState)
        {
            // One asterisk per byte. The string is remade only when the length changes, so a
            // steady frame allocates nothing.
            const uint32_t length = c->text.GetLength();
            // One string serves all masked edits. As it holds nothing but asterisks, a matching
            // length means matching contents, whichever edit it was made for.
            if (m_maskedText.GetLength() != length)
            {
                m_maskedText.Empty();
                for (uint32_t i = 0; i < length; ++i) m_maskedText.AppendChar('*');
            }
            text = m_maskedText.Chars();
        }
        // The cursor position stays at 0xFFFF, as in the calls that want no cursor, unless this
        // edit has the tree's focus.
        if (c->tree && c->tree->GetFocus() == c)
        {
            cursor = c->cursorPosition;
            m_cursorBlinkTimer.Update();
            const float t = m_cursorBlinkTimer.GetElapsed();
            // One blink per unit of elapsed time: the cursor swells and fades in the first half
            // and is hidden in the second, where the sine is negative. At 0.25 it reaches the
            // foreground's alpha, which already contains the element's opacity.
            const float s = std::sin(6.283185307179586f * t) * float(d.foreground & 0xFF) / 255.0f;
            const uint8_t blink = !(s > 0.0f) ? 0 : s >= 1.0f ? 255 : uint8_t(255.0f * s);
            cursorColor = WithAlpha(d.foreground, blink);
        }
    }
    // Shadow and text go through one call so that their layout cannot drift apart; just the
    // offset, colour and cursor differ. The shadow is drawn without a cursor, so the cursor
    // appears once.
    auto call = [&](float dx, float dy, uint32_t color, uint16_t cursorAt, uint32_t cursorRgba) {
        d.device->DrawText(r[0] + dx, r[1] + dy, r[2] + dx, r[3] + dy, c->rotation, text, c->textEncoding != 0, c->textDirection != 0, font,
                           color, c->blendMode, c->textHeight, c->textAlignment[0], c->textAlignment[1], c->textCase != 0,
                           c->textLetterSpacing, c->textLineSpacing, cursorAt, cursorRgba, first, last, d.fractions[2], d.fractions[3],
                           d.antialias);
    };
    if (d.shadowVisible) call(m_textShadowOffset.x, m_textShadowOffset.y, d.shadow, 0xFFFF, 0xFFFFFFFFu);
    call(0.0f, 0.0f, d.foreground, cursor, cursorColor);
}

// Places a thumb that is square on the screen along the slider, horizontally by default and
// vertically for progress types 2 and 3. Types 1 and 3 run the other way. A range of 0 to 100 with
// value 25 gives t = 0.25, or 0.75 when reversed.
void HUDRenderer::DrawSliderThumb(const HUDElement* c, const Drawn& d)
{
    const float range = float(c->sliderRange[1]) - float(c->sliderRange[0]);
    // An empty range places the thumb as value 0.
    float t = range == 0.0f ? 0.0f : (float(c->sliderValue) - float(c->sliderRange[0])) / range;
    if (c->progressType == 1 || c->progressType == 3) t = 1.0f - t;
    // The thumb's width as a share of the slider's width. A slider 0.8 wide and 0.1 high with
    // inverse aspect 0.5 gives 0.0625.
    const float k = (d.width != 0.0f ? d.height / d.width : 0.0f) * m_inverseScreenAspect;
    float       x0 = d.rect[0], x1 = d.rect[2], y0 = d.rect[1], y1 = d.rect[3];
    if (c->progressType == 2 || c->progressType == 3)
    {
        // The vertical share is the reciprocal of k, so a zero k, from a slider without size or an
        // unknown aspect, has to stop here.
        if (!(k > 0.0f)) return;
        const float share = 1.0f / k, centre = share / 2.0f + (1.0f - share) * t;
        y0 = d.centre.y + (centre - 0.5f - share / 2.0f) * d.height;
        y1 = d.centre.y + (centre - 0.5f + share / 2.0f) * d.height;
    }
    else
    {
        // The centre travels from k / 2 to 1 - k / 2, which keeps a thumb narrower than the slider
        // inside it at both ends. With k = 0.0625 and t = 0.25 it lies at 0.265625 of the width.
        const float centre = k / 2.0f + (1.0f - k) * t;
        x0 = d.centre.x + (centre - 0.5f - k / 2.0f) * d.width;
        x1 = d.centre.x + (centre - 0.5f + k / 2.0f) * d.width;
    }
    if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1)) return;
    d.device->DrawRectangle(x0, y0, x1, y1, 0.0f, 1, d.foreground, c->blendMode, c->icon, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1, 1, 4);
}

// Draws the scroll bar down the right side, then the visible rows with their cells. The scroll is
// advanced before the first and last visible rows are asked for, along with how much of each is
// hidden. The list's colours go through tint instead of the squared alpha of DeriveAlpha.
void HUDRenderer::DrawList(const HUDElement* c, const Drawn& d)
{
    HUDElement* list = const_cast<HUDElement*>(c); // the scroll smoothing advances as the list is drawn
    list->UpdateListScroll();
    float         firstPart = 0.0f, lastPart = 0.0f;
    const int32_t first = c->GetListFirstVisibleItem(&firstPart), last = c->GetListLastVisibleItem(&lastPart);

    // Below full opacity the list colours take a linear alpha.
    auto tint = [&](uint32_t color) {
        // At full opacity the colour passes through untouched, so alpha 128 stays 128 where
        // DeriveAlpha would give 64. At opacity 0.5 an alpha of 255 becomes 127.
        if (!(d.o < 1.0f)) return color;
        const float a = 255.0f * d.o * float(color & 0xFF) / 255.0f;
        return WithAlpha(color, !(a > 0.0f) ? 0 : a >= 255.0f ? 255 : uint8_t(a));
    };
    GFXDevice* device = d.device;
    auto quad = [&](float x0, float y0, float x1, float y1, uint32_t color, GFXTexture* texture, float top, float bottom) {
        device->DrawRectangle(x0, y0, x1, y1, c->rotation, 1, color, c->blendMode, texture, 0.0f, 0.0f, top, bottom, 0.0f, 0.0f, 1.0f, 1.0f, 1,
                              1, 4);
    };
    const float left = d.centre.x - d.width / 2.0f, bottom = d.centre.y - d.height / 2.0f;
    // X and Y turn shares of the list, counted from its lower left corner, into screen positions.
    // The bar width and arrow height below are shares of the same kind.
    auto X = [&](float u) { return left + u * d.width; };
    auto Y = [&](float v) { return bottom + v * d.height; };
    const float bw = c->listVerticalScrollBarWidth, ah = c->listVerticalScrollBarArrowHeight;

    // Scroll bar: track, arrows, thumb.
    GFXTexture* const* back = c->listScrollBarBackgroundImages;
    const uint32_t     trackColor = tint(c->listScrollBarBackgroundColor);
    // Image 0 is the top cap, 1 the middle and 2 the bottom cap, each cap as tall as an arrow.
    // With an arrow height of 0.1 the bottom cap spans 0.1 to 0.2, the middle 0.2 to 0.8 and the
    // top cap 0.8 to 0.9. Where a cap has no image, the middle stretches over its place.
    if (back[0] && back[2])
    {
        quad(X(1.0f - bw), Y(ah), X(1.0f), Y(2.0f * ah), trackColor, back[2], 0.0f, 0.0f);
        quad(X(1.0f - bw), Y(2.0f * ah), X(1.0f), Y(1.0f - 2.0f * ah), trackColor, back[1], 0.0f, 0.0f);
        quad(X(1.0f - bw), Y(1.0f - 2.0f * ah), X(1.0f), Y(1.0f - ah), trackColor, back[0], 0.0f, 0.0f);
    }
    else if (back[0])
    {
        quad(X(1.0f - bw), Y(ah), X(1.0f), Y(1.0f - 2.0f * ah), trackColor, back[1], 0.0f, 0.0f);
        quad(X(1.0f - bw), Y(1.0f - 2.0f * ah), X(1.0f), Y(1.0f - ah), trackColor, back[0], 0.0f, 0.0f);
    }
    else if (back[2])
    {
        quad(X(1.0f - bw), Y(ah), X(1.0f), Y(2.0f * ah), trackColor, back[2], 0.0f, 0.0f);
        quad(X(1.0f - bw), Y(2.0f * ah), X(1.0f), Y(1.0f - ah), trackColor, back[1], 0.0f, 0.0f);
    }
    else
        quad(X(1.0f - bw), Y(ah), X(1.0f), Y(1.0f - ah), trackColor, back[1], 0.0f, 0.0f);
    const uint32_t arrowColor = tint(c->listScrollBarArrowColor);
    quad(X(1.0f - bw), Y(1.0f - ah), X(1.0f), Y(1.0f), arrowColor, c->listScrollBarArrowImages[0], 0.0f, 0.0f);
    quad(X(1.0f - bw), Y(0.0f), X(1.0f), Y(ah), arrowColor, c->listScrollBarArrowImages[1], 0.0f, 0.0f);
    {
        GFXTexture* const* fore   = c->listScrollBarForegroundImages;
        const float        range  = c->GetListVerticalScrollRange();
        // The thumb moves down as the scroll position grows. With arrow height 0.1, list height 1
        // and range 0.75 it is 0.25 * 0.8 = 0.2 tall; at position 0.75 its top is at 0.3 and its
        // foot at 0.1, resting on the lower arrow.
        const float        top    = Y(1.0f - ah - (1.0f - 2.0f * ah) * c->listScrollPos);
        const float        hT     = (1.0f - range) * (1.0f - 2.0f * ah) * d.height, hA = ah * d.height;
        // A cap is at most one arrow high and at most half the thumb, so the two never overlap: a
        // thumb of 0.12 with arrows of 0.1 gets caps of 0.06. No image means no cap, and the
        // middle takes its space.
        const float        capTop = fore[0] ? (hT / 2.0f < hA ? hT / 2.0f : hA) : 0.0f;
        const float        capBot = fore[2] ? (hT / 2.0f < hA ? hT / 2.0f : hA) : 0.0f;
        const uint32_t     color  = tint(c->listScrollBarForegroundColor);
        if (hT - capTop - capBot > 1e-6f) quad(X(1.0f - bw), top - hT + capBot, X(1.0f), top - capTop, color, fore[1], 0.0f, 0.0f);
        if (fore[0]) quad(X(1.0f - bw), top - capTop, X(1.0f), top, color, fore[0], 0.0f, 0.0f);
        if (fore[2]) quad(X(1.0f - bw), top - hT, X(1.0f), top - hT + capBot, color, fore[2], 0.0f, 0.0f);
    }

    // Rows.
    if (c->listItems.IsEmpty() || first < 0) return;
    GFXFont*    font  = c->font ? c->font : (c->tree ? c->tree->GetDefaultFont() : nullptr);
    const float rowH  = c->listItemsHeight * d.height;
    const float areaW = (1.0f - bw) * d.width, listTop = Y(1.0f);
    for (int32_t i = first; i <= last && i < int32_t(c->listItems.GetCount()); ++i)
    {
        const HUDListItem& row    = c->listItems[uint32_t(i)];
        // The first row starts above the list by its hidden part. With rows 0.2 high and a quarter
        // hidden, its top lies 0.05 over the list's top, and the same quarter is cut from the
        // drawing.
        const float        rowTop = listTop - float(i - first) * rowH + rowH * firstPart, rowBottom = rowTop - rowH;
        // A single visible row can be first and last at once and then takes both cuts.
        const float        clipTop = i == first ? firstPart : 0.0f, clipBottom = i == last ? lastPart : 0.0f;
        if (!(clipTop < 1.0f) || !(clipBottom < 1.0f)) continue;
        const bool selected = (row.flags & HUDListItem::kFlagSelected) != 0;
        // Selection overrides the stripes. The stripes follow the item's index, not its place on
        // screen, so they move with the rows while scrolling.
        const uint32_t background = selected ? c->listItemsBackgroundColorSelected
                                             : ((i % 2) == 0 ? c->listItemsBackgroundColorEven : c->listItemsBackgroundColorOdd);
        quad(left, rowBottom, left + areaW, rowTop, tint(background), selected ? c->listItemsBackgroundImageSelected : c->listItemsBackgroundImage,
             clipTop, clipBottom);
        const uint32_t textColor = tint(selected ? c->listItemsForegroundColorSelected : c->foregroundColor);
        float          x         = left;
        for (uint32_t col = 0; col < c->listColumns.GetCount(); ++col)
        {
            const HUDListColumn& column = c->listColumns[col];
            const float          cw     = areaW * column.width, x1 = x + cw;
            // A cell shows its child, else its icon, else its text. The row's arrays may be
            // shorter than the column list, so each index is checked first. A child that fails the
            // tests below leaves the cell empty, with no fallback to icon or text.
            HUDElement*          child  = col < row.children.GetCount() ? row.children[col] : nullptr;
            if (child)
            {
                // Only a live member that is still this list's child is drawn.
                if (c->tree && c->tree->IsComponentRegistered(child) && child->container == c && (child->flags & HUDElement::kFlagVisible) &&
                    child->opacity != 0)
                {
                    // The cell serves as the clip rectangle, with the row's cuts as its fractions,
                    // so a child is cut off together with a partly scrolled row. Centre and half
                    // size place it as in a Container filling the cell.
                    const float cell[4]      = {x, rowBottom, x1, rowTop};
                    const float fractions[4] = {0.0f, 0.0f, clipTop, clipBottom};
                    DrawComponent(child, Vector2((x + x1) / 2.0f, (rowTop + rowBottom) / 2.0f), Vector2(cw / 2.0f, rowH / 2.0f), d.o, cell,
                                  fractions);
                }
            }
            else if (col < row.icons.GetCount() && row.icons[col])
            {
                const float iw = rowH * m_inverseScreenAspect;
                // Alignment 1 puts the icon at the left of the column, 2 at the right, and other
                // values centre it.
                const float i0 = column.textAlignment[0] == 1 ? x : column.textAlignment[0] == 2 ? x1 - iw : (x + x1 - iw) / 2.0f;
                quad(i0, rowBottom, i0 + iw, rowTop, tint(0x808080FFu), row.icons[col], clipTop, clipBottom);
            }
            else if (col < row.texts.GetCount() && !row.texts[col].IsEmpty())
            {
                // The margins are shares of the column's width: 0.05 in a column 0.4 wide moves
                // the text in by 0.02.
                device->DrawText(x + cw * c->listTextLeftMargin, rowBottom, x1 - cw * c->listTextRightMargin, rowTop, c->rotation,
                                 row.texts[col].Chars(), c->textEncoding != 0, c->textDirection != 0, font, textColor, c->blendMode,
                                 c->textHeight, column.textAlignment[0], column.textAlignment[1], c->textCase == 1, c->textLetterSpacing,
                                 c->textLineSpacing, 0xFFFF, 0xFFFFFFFFu, 0, 0xFFFF, clipTop, clipBottom, d.antialias);
            }
            // Advances for empty cells too, so that later columns keep their places.
            x = x1;
        }
    }
}
