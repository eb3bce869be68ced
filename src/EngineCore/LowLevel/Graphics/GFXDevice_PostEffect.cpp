// The set-up and end of one full-screen post-effect pass, its blend modes, and the general
// passes: copies, blended and flat overlays, the scissored composite, the shadow masks, colour
// grading and the distortion mesh.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXFlatPassStates.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace
{
// Draws a textured or coloured unit square over the current target, one pass at a time.
// BeginPostEffect replaces the camera matrices, binds the square and sets the flat states; a pass
// then binds its program pair, writes its constants, textures and blend states, and draws;
// EndPostEffect unbinds everything again. The passes rely on the square still being bound, so the
// distortion pass, which swaps in a mesh, puts it back. A pass returns false before drawing when
// an input is missing or its program pair cannot be bound.
typedef GFXDeviceContext C;

// The unit square is drawn as a fan of its first four vertices.
constexpr uint32_t kSquareFanVertices = 4;

// The draw colour: the states that feed the programs' emissive colour.
constexpr uint32_t kStateDrawColor0 = 30;
constexpr uint32_t kStateDrawColor2 = 37;

// Uniform indices of the constant slots the passes write.
constexpr uint8_t kUniformVPCustom0 = 64;
constexpr uint8_t kUniformVPCustom1 = 65;
constexpr uint8_t kUniformFPCustom0 = 5;

// Program pairs of the general passes.
constexpr ProgramKey kVertexTextured      = 58;
constexpr ProgramKey kVertexColored       = 59;
constexpr ProgramKey kFragmentCopy        = 60;
constexpr ProgramKey kFragmentColor       = 41;
constexpr ProgramKey kFragmentOpacity     = 6;
constexpr ProgramKey kFragmentAlphaMask   = 57;
constexpr ProgramKey kFragmentShadowTint  = 58;
constexpr ProgramKey kFragmentGrading     = 77;
constexpr ProgramKey kFragmentGrading2    = 78;

constexpr float kByteScale = 1.0f / 255.0f;

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
}

// Call before any pass. The view becomes the identity, and the world and projection matrices are
// replaced, so the scene's own must be set again afterwards. A false return means there is no
// square to draw; m_postEffect is already 1 by then and stays so until EndPostEffect.
bool GFXDevice::BeginPostEffect()
{
    m_postEffect = 1;
    C* context = C::GetCurrent();
    if (context) context->ResetState();
    ClearLights();

    const Matrix44 identity = Matrix44::Identity();
    SetViewMatrix(identity, &identity);
    static const float kFullRectangle[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    const float* r = m_currentRenderTarget ? m_currentRenderTarget->m_viewport : kFullRectangle;
    // Turns the viewport, given as fractions of the target, into the matching window of the -1 to
    // 1 space. The rectangle 0.5, 0, 0.5, 1 gives x from 0 to 1 and y from -1 to 1, so the right
    // half of the target shows the right half of the square, not a squeezed whole.
    const float left = 2.0f * r[0] - 1.0f, bottom = 2.0f * r[1] - 1.0f;
    m_projection.SetOrthographicProjection(Vector2(left, bottom), Vector2(left + 2.0f * r[2], bottom + 2.0f * r[3]),
                                           -1.0f, 1.0f, false);
    // The unit square onto -1..1, and back.
    Matrix44 world = identity, inverse = identity;
    world.m[0] = world.m[5] = 2.0f;
    world.m[12] = world.m[13] = -1.0f;
    inverse.m[0] = inverse.m[5] = 0.5f;
    inverse.m[12] = inverse.m[13] = 0.5f;
    SetWorldMatrix(world, &inverse);

    GFXVertexBuffer* square = GetRectangleVertexBuffer(0.0f, 0.0f, 1.0f, 1.0f);
    if (!square) return false;
    // Limits the draw to the four fan corners, whatever else the buffer holds.
    square->SetDrawLimit(kSquareFanVertices);
    SetIndexBuffer(nullptr);
    SetColorBuffer(nullptr);
    SetTangentBuffer(nullptr);
    SetVertexBuffer(square);

    UpdateViewport(1.0f);
    UpdateProgramConstants();
    SetupVertexStreams();

    if (context) SetFlatPassStates(context, false);
    return true;
}

// Pairs with BeginPostEffect. Besides the buffers it unbinds the material, so nothing from the
// passes stays bound for the next scene draw.
bool GFXDevice::EndPostEffect()
{
    SetIndexBuffer(nullptr);
    SetVertexBuffer(nullptr);
    SetColorBuffer(nullptr);
    SetTangentBuffer(nullptr);
    SetMaterial(nullptr);
    ResetDrawState();
    m_postEffect = 0;
    return true;
}

// Picks the blend factors for a pass. Opacity is only used to decide whether modes 0 and 1 can do
// without blending; the weight itself has to arrive in the source alpha, which the calling pass
// supplies. An unknown mode leaves the blend states as they were.
void GFXDevice::SetPostEffectBlendMode(uint32_t mode, float opacity)
{
    C* context = C::GetCurrent();
    if (!context) return;
    uint32_t source, destination;
    switch (mode)
    {
    case 0:
    case 1:
        // At full opacity both modes simply replace the target, so blending is switched off. Below
        // that, mode 0 fades the source towards black, and mode 1 mixes it with the target:
        // opacity 0.25 gives a quarter source and three quarters target.
        if (opacity >= 1.0f)
        {
            context->SetStateValue(C::kStateBlendEnable, 0);
            return;
        }
        source      = C::kBlendSourceAlpha;
        destination = mode == 0 ? C::kBlendZero : C::kBlendOneMinusSourceAlpha;
        break;
    // Multiplies the target by the source: white leaves it unchanged and black clears it.
    case 2: source = C::kBlendZero; destination = C::kBlendSourceColor; break;
    // Adds source times target twice, giving 2 * source * target: a source of 0.5 leaves the
    // target unchanged, darker values darken and lighter ones brighten.
    case 3: source = C::kBlendDestinationColor; destination = C::kBlendSourceColor; break;
    case 4: source = C::kBlendSourceAlpha; destination = C::kBlendOne; break;
    // Here the source alpha is the share of the target that is kept: alpha 1 adds the source on
    // top of the whole target, alpha 0 replaces it.
    case 5: source = C::kBlendOne; destination = C::kBlendSourceAlpha; break;
    case 6: source = C::kBlendOne; destination = C::kBlendOne; break;
    default: return;
    }
    context->SetStateValue(C::kStateBlendEnable, 1);
    context->SetStateValue(C::kStateBlendSource, source);
    context->SetStateValue(C::kStateBlendDestination, destination);
}

// Writes fixed values to the first two vertex constants. Each pass here calls it right after
// binding its pair, so a pass does not depend on what an earlier one left in those slots.
void GFXDevice::SetPostEffectCoordinates()
{
    if (C* context = C::GetCurrent())
    {
        context->SetVertexConstant(0, kUniformVPCustom0, 0.0f, 0.0f, 0.0f, 0.0f);
        context->SetVertexConstant(1, kUniformVPCustom1, 1.0f, 1.0f, 1.0f, 1.0f);
    }
}

// Without a texture the stage is emptied. If the stage already holds this image the bind is
// skipped, and its filters and wrap modes then stay as they were last set.
void GFXDevice::SetPostEffectStage(uint32_t stage, GFXTexture* texture)
{
    C* context = C::GetCurrent();
    if (!context || stage >= C::kTextureStageCount) return;
    if (!texture)
    {
        context->GetTextureStage(stage).texture = 0;
        return;
    }
    if (context->GetTextureStage(stage).texture != texture->GetDeviceImage()) BindTextureToStage(stage, texture);
}

void GFXDevice::DrawPostEffectQuad()
{
    m_primitiveType = kPrimitiveTriangleFan;
    DrawPrimitives();
}

namespace
{
// Switches both filters together. Passing false sets linear filtering; it does not bring back
// whatever the stage had before.
void SetStageFiltering(uint32_t stage, bool nearest)
{
    if (C* context = C::GetCurrent())
    {
        GFXTextureStage& s = context->GetTextureStage(stage);
        s.minFilter = nearest ? C::kMinFilterNoMipmap : C::kMinFilterNoMipmap2;
        s.magFilter = nearest ? C::kMagFilterNearest : C::kMagFilterLinear;
    }
}
}

// Copies the texture over the target with blending off, taking the nearest texel so that
// neighbouring values are not mixed.
bool GFXDevice::DrawTexturePass(GFXTexture* texture)
{
    if (!texture || !BindSpecialProgram(kVertexTextured, kFragmentCopy)) return false;
    SetPostEffectCoordinates();
    SetPostEffectStage(0, texture);
    SetStageFiltering(0, true);
    SetPostEffectBlendMode(0, 1.0f);
    DrawPostEffectQuad();
    // Filter settings stay with the stage after the draw, so linear is set again for the passes
    // that follow.
    SetStageFiltering(0, false);
    return true;
}

// The opacity is used twice: as the w of the program's constant and in choosing the blend factors.
// Modes 0 and 1 at opacity 1 therefore overwrite the target.
bool GFXDevice::DrawTextureBlendPass(GFXTexture* texture, uint32_t blendMode, float opacity)
{
    C* context = C::GetCurrent();
    if (!texture || !context || !BindSpecialProgram(kVertexTextured, kFragmentOpacity)) return false;
    SetPostEffectCoordinates();
    context->SetFragmentConstant(0, kUniformFPCustom0, 0.0f, 0.0f, 0.0f, opacity);
    SetPostEffectStage(0, texture);
    SetPostEffectBlendMode(blendMode, opacity);
    DrawPostEffectQuad();
    return true;
}

// Fills the square with one colour. It is passed through render states instead of a program
// constant, with all four bytes, alpha included, already scaled by the opacity.
bool GFXDevice::DrawColorOverlay(uint32_t color, uint32_t blendMode, float opacity)
{
    C* context = C::GetCurrent();
    if (!context || !BindSpecialProgram(kVertexColored, kFragmentColor)) return false;
    SetPostEffectCoordinates();
    uint32_t packed = 0;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        // Each byte is scaled on its own and the fraction cut off: 255 at opacity 0.5 becomes 127.
        // Values above 1 are caught before the integer conversion, so 200 at opacity 2 gives 255,
        // and a negative opacity ends at 0.
        const float value = float((color >> shift) & 0xFF) * kByteScale * opacity;
        uint32_t byte;
        if (value > 1.0f)
            byte = 255;
        else
        {
            const int32_t scaled = int32_t(value * 255.0f);
            byte = uint32_t(scaled < 0 ? 0 : (scaled > 255 ? 255 : scaled));
        }
        packed |= byte << shift;
    }
    context->SetStateValue(kStateDrawColor0, packed);
    context->SetStateValue(C::kStateEmissive, packed);
    context->SetStateValue(kStateDrawColor2, packed);
    // The colour comes from the states above, so the input of an earlier pass is taken off the
    // stage.
    SetPostEffectStage(0, nullptr);
    SetPostEffectBlendMode(blendMode, opacity);
    DrawPostEffectQuad();
    return true;
}

// The corners are in -1 to 1 across the viewport. The full square is still drawn and the scissor
// cuts it, so the texture keeps its full-screen placement and is not squeezed into the rectangle.
bool GFXDevice::DrawTextureInRect(GFXTexture* texture, bool additive, float x0, float y0, float x1, float y1)
{
    C* context = C::GetCurrent();
    if (!texture || !context || !BindSpecialProgram(kVertexTextured, kFragmentCopy)) return false;
    SetPostEffectCoordinates();
    SetPostEffectStage(0, texture);
    // Additive sums source and target. Otherwise the texture's alpha says how much of the target
    // remains, so its colour is added without being weighted by alpha.
    SetPostEffectBlendMode(additive ? 6 : 5, 1.0f);

    x0 = Clamp(x0, -1.0f, 1.0f);
    y0 = Clamp(y0, -1.0f, 1.0f);
    x1 = Clamp(x1, -1.0f, 1.0f);
    y1 = Clamp(y1, -1.0f, 1.0f);
    const float x = m_viewport[0], y = m_viewport[1], width = m_viewport[2], height = m_viewport[3];
    // Maps -1 to 1 onto the viewport's pixels. In a viewport of 800 by 600 at the origin, x from
    // -0.5 to 0.5 becomes 200 to 600, a scissor width of 400. The corners must be in order, x0 <=
    // x1 and y0 <= y1, because the sizes are converted to unsigned.
    const float left = x + (x0 + 1.0f) * 0.5f * width, bottom = y + (y0 + 1.0f) * 0.5f * height;
    const float right = x + (x1 + 1.0f) * 0.5f * width, top = y + (y1 + 1.0f) * 0.5f * height;
    context->SetStateValue(C::kStateScissorX, uint32_t(left));
    context->SetStateValue(C::kStateScissorY, uint32_t(bottom));
    context->SetStateValue(C::kStateScissorWidth, uint32_t(right - left));
    context->SetStateValue(C::kStateScissorHeight, uint32_t(top - bottom));
    DrawPostEffectQuad();
    return true;
}

// Darkens what is already in the target: the program's output is multiplied into it, so the target
// must hold the picture before this pass. The shadow colour comes from the top three bytes of
// m_shadowColor; its lowest byte is not used.
bool GFXDevice::DrawShadowTintPass(GFXTexture* mask)
{
    C* context = C::GetCurrent();
    if (!mask || !context || !BindSpecialProgram(kVertexTextured, kFragmentShadowTint)) return false;
    SetPostEffectCoordinates();
    context->SetFragmentConstant(0, kUniformFPCustom0, float(m_shadowColor >> 24) * kByteScale,
                                 float((m_shadowColor >> 16) & 0xFF) * kByteScale,
                                 float((m_shadowColor >> 8) & 0xFF) * kByteScale, 1.0f);
    SetPostEffectStage(0, mask);
    SetPostEffectBlendMode(2, 1.0f);
    DrawPostEffectQuad();
    return true;
}

// Overwrites the target with the program's result, since mode 0 at full opacity turns blending
// off.
bool GFXDevice::DrawAlphaMaskPass(GFXTexture* texture)
{
    if (!texture || !BindSpecialProgram(kVertexTextured, kFragmentAlphaMask)) return false;
    SetPostEffectCoordinates();
    SetPostEffectStage(0, texture);
    SetPostEffectBlendMode(0, 1.0f);
    DrawPostEffectQuad();
    return true;
}

bool GFXDevice::DrawColorGradingPass(GFXTexture* input, float intensity, GFXTexture* mapA, GFXTexture* mapB,
                                     float fade, uint8_t filtering)
{
    (void)filtering; // the lookup programs sample as they are written
    if (!input || (!mapA && !mapB)) return false;
    // Each map given must be a volume; a depth of 1 or less is refused before any state is
    // changed.
    if ((mapA && mapA->GetDepth() <= 1) || (mapB && mapB->GetDepth() <= 1)) return false;
    // Both values are limited to 0 to 1; written this way, the tests also turn NaN into 0.
    fade      = fade > 0.0f ? (fade < 1.0f ? fade : 1.0f) : 0.0f;
    intensity = intensity > 0.0f ? (intensity < 1.0f ? intensity : 1.0f) : 0.0f;
    GFXTexture* primary   = mapA ? mapA : mapB;
    GFXTexture* secondary = mapA ? mapB : nullptr;
    // The fade is the weight of mapA. With a single map the missing one counts as no grading, so
    // the intensity shrinks instead: at intensity 0.8 and fade 0.25, mapA alone gets 0.2 and mapB
    // alone 0.6. With both maps the intensity stays and the two-map program receives the fade.
    if (mapA && !mapB) intensity *= fade;
    else if (!mapA) intensity *= 1.0f - fade;
    // The lookup programs need 3D textures: on a device without them the bind fails here.
    if (!BindSpecialProgram(kVertexTextured, secondary ? kFragmentGrading2 : kFragmentGrading)) return false;
    C* context = C::GetCurrent();
    SetPostEffectCoordinates();
    context->SetFragmentConstant(0, kUniformFPCustom0, intensity, fade, 0.0f, 0.0f);
    SetPostEffectStage(0, input);
    SetPostEffectStage(1, primary);
    if (secondary) SetPostEffectStage(2, secondary);
    SetPostEffectBlendMode(0, 1.0f);
    DrawPostEffectQuad();
    return true;
}

// Draws the input through the first subset of a mesh instead of the square; further subsets are
// ignored. The mesh is checked before anything is bound, so a refused one leaves the pass state
// untouched.
bool GFXDevice::DrawDistortionMeshPass(GFXTexture* input, GFXMesh* mesh)
{
    if (!input || !mesh || mesh->GetSubsetCount() == 0) return false;
    const GFXMeshSubset* subset = mesh->GetSubset(0);
    // The mesh comes from a file the camera names: a subset without vertices has nothing to draw.
    GFXVertexBuffer* vertices = subset ? subset->GetVertexBuffer() : nullptr;
    if (!vertices || vertices->GetVertexCount() == 0) return false;
    if (!BindSpecialProgram(kVertexTextured, kFragmentCopy)) return false;
    SetPostEffectCoordinates();
    SetPostEffectStage(0, input);
    SetPostEffectBlendMode(0, 1.0f);

    GFXVertexBuffer* quad = m_boundVertexBuffer;
    // Holds the square for the time another buffer is bound, so it still exists when it is bound
    // again below.
    if (quad) quad->AddRef();
    SetIndexBuffer(subset->GetIndexBuffer());
    SetVertexBuffer(vertices);
    // The streams still describe the square, so they are set up again for the mesh's buffer, and
    // once more after the square returns.
    SetupVertexStreams();
    m_primitiveType = kPrimitiveTriangleList;
    DrawPrimitives();

    // The square is drawn without indices, so the mesh's index buffer must go before the next
    // pass. The primitive type needs no reset, because DrawPostEffectQuad sets it itself.
    SetIndexBuffer(nullptr);
    SetVertexBuffer(quad);
    if (quad) quad->Release();
    SetupVertexStreams();
    UpdateProgramConstants();
    return true;
}
