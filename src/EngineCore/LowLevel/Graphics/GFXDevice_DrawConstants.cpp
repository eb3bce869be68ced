// Draw state and program constants of a material draw: matrices, render states, material
// colours, the fixed light arrays and the registers of the two constant banks.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include <cmath>
#include <cstring>

namespace
{
// Turns the bound material, lights, matrices and fog into context states and program registers.
// UpdateProgramConstants does the full state setup and records many of the states it writes; the
// ApplyKept methods replay such a record and recompute what depends on the world matrix, the
// lights or fading colours. The register methods run after the states, because the fragment
// registers read the specular, diffuse and alpha reference values back from the context.
// m_drawOpacity links the two halves: SetupBlending computes it, or the replay restores it, and
// the fragment capture consumes it.
typedef GFXDeviceContext C;
typedef GFXMaterial      M;

// This is 1/255 rounded, which maps a colour byte to the range 0 to 1.
constexpr float    kByteScale        = 0.003921569f;
constexpr float    kMinDepthBias     = 0.000001f;
constexpr float    kMinAlphaRef      = 0.000001f;
// The base-2 logarithm of e, which turns an exponent of e into an exponent of 2.
constexpr float    kLog2E            = 1.442695f;
constexpr float    kShininessScale   = 128.0f;
constexpr uint32_t kBlack            = 0x000000FF;
constexpr uint32_t kWhite            = 0xFFFFFFFF;

// Uniform targets of the registers.
enum : uint8_t
{
    kTargetModelMatrixRow1 = 11,
    kTargetHeightFogParams = 36,
    kTargetEffectParams    = 0,
    kTargetFogParams       = 1,
    kTargetAlphaParams     = 2,
    kTargetSpecular        = 3,
    kTargetFresnel         = 4,
    kTargetLight0Dir       = 15,
};

uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

float Byte(uint32_t color, int shift) { return float((color >> shift) & 0xFF) * kByteScale; }

void Write(C* context, bool fragment, uint32_t index, float x, float y, float z, float w, uint32_t target)
{
    const float values[4] = {x, y, z, w};
    // The target is narrowed to eight bits here, so light targets computed from a light number
    // must stay below 256.
    context->WriteConstant(fragment, index, values, uint8_t(target));
}

// The light colour times the material's diffuse colour, channel by channel.
void ColorProduct(uint32_t light, uint32_t material, float out[3])
{
    // The shifts run 24, 16, 8, so the lowest byte, alpha, takes no part. A light channel of 255
    // with a material channel of 128 gives about 0.502.
    for (int i = 0; i < 3; ++i) out[i] = Byte(light, 24 - 8 * i) * Byte(material, 24 - 8 * i);
}

Vector3 NormalizedOrZero(const Vector3& v)
{
    const float squared = v.x * v.x + v.y * v.y + v.z * v.z;
    // Vectors no longer than about 0.00001 become zero, which avoids dividing by zero or blowing
    // up rounding noise into a direction.
    if (squared <= 1e-10f) return Vector3(0.0f, 0.0f, 0.0f);
    const float inverse = 1.0f / std::sqrt(squared);
    return Vector3(v.x * inverse, v.y * inverse, v.z * inverse);
}

bool HasAlphaFormat(const GFXTexture* texture) { return texture && GFXTexture::FormatHasAlpha(texture->GetPixelFormat()); }
}

bool GFXDevice::UpdateProgramConstants()
{
    // The record starts empty so that it describes this setup alone. Culling, the lighting switch
    // and the matrices are left out of it, because the replay path computes them anew.
    m_stateRecord.count    = 0;
    m_stateRecord.overflow = false;
    UploadMatrices();
    SetupPolygonOffset();
    SetupCulling();
    SetupBlending();
    SetupMaterialColors();
    SetupFixedLights();
    if (C* context = C::GetCurrent())
    {
        SetKeptState(context, C::kStateDepthFunction, C::kCompareLessEqual);
        SetKeptState(context, C::kStateLineWidth, FloatBits(m_values.lineWidth));
    }
    return true;
}

// Writes a state and notes it for a later replay. When the record is full the context still
// receives the value, but the entry is dropped and the overflow flag marks the record as
// incomplete. A lit, blended material with alpha test takes 12 entries in UpdateProgramConstants,
// so a new kept state has to fit within kStates.
void GFXDevice::SetKeptState(GFXDeviceContext* context, uint32_t state, uint32_t value)
{
    context->SetStateValue(state, value);
    StateRecord& r = m_stateRecord;
    if (r.count == StateRecord::kStates)
    {
        r.overflow = true;
        return;
    }
    r.states[r.count] = state;
    r.values[r.count] = value;
    ++r.count;
}

// Replaces the full setup when the kept record applies. Passing true for statesHeld skips the
// replay, so the caller must know that the context has the recorded values already, which
// KeptStatesPending can tell. Without a context nothing is applied and the result is false.
bool GFXDevice::ApplyKeptConstants(const SetUpInputs& inputs, bool statesHeld)
{
    C* context = C::GetCurrent();
    if (!context) return false;
    ApplyKeptMatricesAndStates(context, statesHeld);
    // The lit colours follow the colour overrides, which the renderer fades draw by draw.
    if (inputs.material && inputs.lightCounts[0] + inputs.lightCounts[1] + inputs.lightCounts[2] > 0)
    {
        context->SetStateValue(C::kStateDiffuse, OverriddenColor(0));
        context->SetStateValue(C::kStateSpecular, OverriddenColor(1));
    }
    SetupFixedLights();
    return true;
}

void GFXDevice::ApplyKeptMatricesAndStates(C* context, bool statesHeld)
{
    UploadMatrices();
    // The cull face depends on the sign of the world matrix's determinant, which can differ
    // between two draws that share all their recorded states.
    SetupCulling();
    if (!statesHeld)
    {
        const StateRecord& r = m_kept.states;
        for (uint32_t i = 0; i < r.count; ++i) context->SetStateValue(r.states[i], r.values[i]);
    }
    // SetupBlending does not run on this path, so the opacity it would have computed is restored
    // for the fragment registers.
    m_drawOpacity = m_kept.drawOpacity;
}

// Compares the kept record with the context's values and stops at the first difference. An empty
// record counts as a match.
bool GFXDevice::KeptStatesPending() const
{
    const C* context = C::GetCurrent();
    if (!context) return false;
    const StateRecord& r = m_kept.states;
    for (uint32_t i = 0; i < r.count; ++i)
        if (context->GetStateValue(r.states[i]) != r.values[i]) return false;
    return true;
}

bool GFXDevice::UploadMatrices()
{
    C* context = C::GetCurrent();
    if (!context) return true;
    context->SetMatrices(m_projection.m, m_view.m, m_world.m, m_draw.projectionFlip != 0);
    return true;
}

bool GFXDevice::SetupPolygonOffset()
{
    C* context = C::GetCurrent();
    if (!context) return true;
    // A forced offset stays enabled even with a bias of zero. When the offset is off, the bias is
    // written as 0 too, so unbiased draws leave the same pair of values behind.
    const bool on = m_draw.forcedOffset || std::fabs(m_draw.depthBias) >= kMinDepthBias;
    SetKeptState(context, C::kStateDepthBiasEnable, on ? 1 : 0);
    SetKeptState(context, C::kStateDepthBias, on ? FloatBits(m_draw.depthBias) : 0);
    return true;
}

bool GFXDevice::SetupCulling()
{
    C* context = C::GetCurrent();
    if (!context) return true;
    // A two-sided material turns culling off, except in a mirrored draw, where culling stays on.
    const bool twoSided = m_boundMaterial && (m_boundMaterial->GetFlags() & M::kFlagTwoSided) && !m_draw.mirrored;
    context->SetStateValue(C::kStateCullEnable, twoSided ? 0 : 1);
    const float* e = m_world.m;
    // The determinant of the upper 3x3 part is negative when the world matrix mirrors, which
    // reverses the winding of the triangles. A scale of (-1, 1, 1) gives -1 and culls front faces.
    // A flipped projection reverses the winding once more, so with both the sign is positive and
    // back faces are culled. The mirrored parameter swaps the choice again.
    float d = e[0] * (e[5] * e[10] - e[6] * e[9]) - e[1] * (e[4] * e[10] - e[6] * e[8]) + e[2] * (e[4] * e[9] - e[5] * e[8]);
    if (m_draw.projectionFlip) d = -d;
    uint32_t face;
    if (d < 0.0f) face = m_draw.mirrored ? C::kCullBack : C::kCullFront;
    else          face = m_draw.mirrored ? C::kCullFront : C::kCullBack;
    context->SetStateValue(C::kStateCullFace, face);
    return true;
}

// Chooses between blending, plain additive, alpha test and opaque, in that order, so the first
// match wins: an additive material at half opacity is weighted by its source alpha instead of
// being added in full.
bool GFXDevice::SetupBlending()
{
    C* context = C::GetCurrent();
    const GFXMaterial* material = m_boundMaterial;
    if (!material)
    {
        m_drawOpacity = 1.0f;
        if (context)
        {
            SetKeptState(context, C::kStateBlendEnable, 0);
            SetKeptState(context, C::kStateAlphaTest, 0);
        }
        return true;
    }
    const uint32_t flags = material->GetFlags();
    const uint32_t ext   = material->GetFlagsExt();
    const bool extraPass = m_draw.additionalPass != 0;
    // An additional pass leaves depth alone, as it adds onto a surface instead of laying down a
    // new one.
    const bool depthWrite = m_depthWrite && (flags & M::kFlagWriteDepth) && !extraPass;

    const bool    hasAlpha   = EffectMap0HasAlpha();
    const uint8_t alphaMode  = material->GetAlphaMode();
    const bool    alphaBlend = hasAlpha && alphaMode == 0;

    const GFXValueOverride& opacityOverride = m_valueOverrides[1];
    // The override is mixed in by its weight and the result scaled by the draw's multiplier.
    // Opacity 128 with an override of 1.0 at weight 0.25 gives 0.25 + 0.75 * 0.502 = 0.626, which
    // is below 1 and makes the draw blend. This comes before the context check, so m_drawOpacity
    // is set even without a context.
    m_drawOpacity = (opacityOverride.weight * opacityOverride.value +
                     (1.0f - opacityOverride.weight) * float(material->GetOpacity()) / 255.0f) *
                    m_draw.opacityMultiplier;
    const bool transparent = alphaBlend || m_drawOpacity < 1.0f || (flags & M::kFlagFresnelAlpha) ||
                             (ext & M::kFlagExtVertexAlpha);

    float reference = float(material->GetOpacityThreshold()) / 255.0f;
    const GFXValueOverride& referenceOverride = m_valueOverrides[2];
    if (referenceOverride.weight > 0.0f)
        reference = referenceOverride.weight * referenceOverride.value + (1.0f - referenceOverride.weight) * reference;

    if (!context) return true;
    SetKeptState(context, C::kStateDepthWrite, depthWrite ? 1 : 0);
    if (transparent || extraPass)
    {
        SetKeptState(context, C::kStateBlendEnable, 1);
        SetKeptState(context, C::kStateBlendSource, C::kBlendSourceAlpha);
        SetKeptState(context, C::kStateBlendDestination,
                     ((flags & M::kFlagAdditive) || extraPass) ? C::kBlendOne : C::kBlendOneMinusSourceAlpha);
        // Blended pixels that also write depth are alpha tested, since otherwise nearly invisible
        // ones would fill the depth buffer and hide what is drawn behind them later. A reference
        // near zero would reject next to nothing, so the test stays off.
        if (depthWrite && reference >= kMinAlphaRef)
        {
            SetKeptState(context, C::kStateAlphaTest, 1);
            SetKeptState(context, C::kStateAlphaReference, FloatBits(reference));
        }
        else
            SetKeptState(context, C::kStateAlphaTest, 0);
    }
    else if (flags & M::kFlagAdditive)
    {
        SetKeptState(context, C::kStateBlendEnable, 1);
        SetKeptState(context, C::kStateBlendSource, C::kBlendOne);
        SetKeptState(context, C::kStateBlendDestination, C::kBlendOne);
        SetKeptState(context, C::kStateAlphaTest, 0);
    }
    else if (hasAlpha && alphaMode == 1)
    {
        SetKeptState(context, C::kStateBlendEnable, 0);
        SetKeptState(context, C::kStateAlphaTest, 1);
        SetKeptState(context, C::kStateAlphaReference, FloatBits(reference));
    }
    else
    {
        SetKeptState(context, C::kStateBlendEnable, 0);
        SetKeptState(context, C::kStateAlphaTest, 0);
    }
    return true;
}

// Looks for the texture in the order override, still texture, other map kinds. An override hides
// the material's own map completely, even if it resolves to no texture, in which case the answer
// is false.
bool GFXDevice::EffectMap0HasAlpha() const
{
    const GFXMaterial* material = m_boundMaterial;
    if (!material) return false;
    const uint32_t flags = material->GetFlags();
    const uint32_t ext   = material->GetFlagsExt();
    // The alpha of effect map 0's texture, from its override or the material's own map.
    const GFXTexture* texture = nullptr;
    // Set when the texture comes from the material, because the scene colour rule below must not
    // apply to an override.
    bool ownMap = false;
    const GFXMapOverride& override0 = m_mapOverrides[0];
    bool noMipmaps = false;
    if (override0.resource)
        texture = ResolveMap(override0.kind, override0.resource, true, noMipmaps);
    else if (flags & M::kFlagEffectMap0Texture)
    {
        // The common case, and the first kind the material's map is taken as: a still
        // texture, the map itself.
        texture = static_cast<const GFXTexture*>(material->GetMapResource(GFXMaterial::kSlotEffectMap0));
        ownMap  = true;
    }
    else if ((flags & (M::kFlagEffectMap0TextureClip | M::kFlagEffectMap0RenderMap | M::kFlagEffectMap0Movie)) ||
             (ext & (M::kFlagExtEffectMap0PixelMap | M::kFlagExtEffectMap0SceneColor)))
    {
        texture = material->GetEffectMap0(0.0f);
        ownMap  = true;
    }
    // The scene colour copy has no alpha worth blending by, unless the map is a real image.
    if (ownMap && (ext & M::kFlagExtEffectMap0SceneColor) &&
        !(flags & (M::kFlagEffectMap0RenderMap | M::kFlagEffectMap0Movie | M::kFlagEffectMap0TextureClip)) &&
        !(ext & M::kFlagExtEffectMap0PixelMap))
        return false;
    return HasAlphaFormat(texture);
}

// Gives the texture that EffectMap0HasAlpha would test when it is the material's own plain still
// texture, and null for the other sources. The flag is checked before the cast, since it is what
// says that the slot holds a texture.
const GFXTexture* GFXDevice::EffectMap0StillTexture() const
{
    const GFXMaterial* material = m_boundMaterial;
    if (!material || m_mapOverrides[0].resource || !(material->GetFlags() & M::kFlagEffectMap0Texture) ||
        (material->GetFlagsExt() & M::kFlagExtEffectMap0SceneColor))
        return nullptr;
    return static_cast<const GFXTexture*>(material->GetMapResource(GFXMaterial::kSlotEffectMap0));
}

bool GFXDevice::SetupMaterialColors()
{
    C* context = C::GetCurrent();
    if (!context) return true;
    // These are the full list lengths, whereas SetupFixedLights works with the counts cut for the
    // pass.
    const uint32_t lights = LightList(kPassDirectionalList).GetCount() + LightList(kPassPointList).GetCount() +
                             LightList(kPassSpotList).GetCount();
    const GFXMaterial* material = m_boundMaterial;
    if (!material)
    {
        if (lights > 0)
        {
            SetKeptState(context, C::kStateEmissive, kBlack);
            SetKeptState(context, C::kStateDiffuse, kWhite);
            SetKeptState(context, C::kStateSpecular, kWhite);
            SetKeptState(context, C::kStateShininess, 1);
        }
        return true;
    }

    uint32_t base = 0;
    const bool baked = material->GetFlags() & M::kFlagVertexColors;
    const bool bakedSource = m_boundColorBuffer || (m_boundLightmapCoordBuffer && m_boundLightmapTexture);
    // Light baked into vertex colours or a lightmap replaces emissive and ambient, so base stays
    // 0. The flag alone is not enough: without a bound colour buffer, or a lightmap with its
    // coordinates, the material's colours are still used.
    if (!(baked && bakedSource))
    {
        const uint32_t e = ApplyColorOverride(material->GetEmissive(), m_colorOverrides[0]);
        const uint32_t a = ApplyColorOverride(material->GetAmbient(), m_colorOverrides[1]);
        const uint32_t s = m_values.ambient;
        BaseColor& kept = m_baseColor;
        // The result depends on these three colours alone, compared after the overrides are
        // applied, so a fading override misses the cache as it should. A further input to the sum
        // would have to join this comparison.
        if (kept.known && kept.emissive == e && kept.ambient == a && kept.sceneAmbient == s)
            base = kept.result;
        else
        {
            // The shift is signed because the loop ends at -8; an unsigned one would wrap and
            // never stop.
            for (int shift = 24; shift >= 0; shift -= 8)
            {
                const float    sc  = float((s >> shift) & 0xFF);
                const float    ac  = float((a >> shift) & 0xFF);
                // Scene ambient 128 with material ambient 128 gives 64.25, cut to 64. Added to an
                // emissive of 200 that makes 264, which is clamped to 255 so that it cannot carry
                // into the neighbouring channel.
                const uint32_t add = uint32_t(sc / 255.0f * ac / 255.0f * 255.0f);
                uint32_t       c   = ((e >> shift) & 0xFF) + add;
                if (c > 255) c = 255;
                base |= c << shift;
            }
            kept = BaseColor{e, a, s, base, true};
        }
    }
    SetKeptState(context, C::kStateEmissive, base);
    if (lights > 0)
    {
        // Not kept: the renderer fades the specular override with each object's size on screen.
        context->SetStateValue(C::kStateDiffuse, OverriddenColor(0));
        context->SetStateValue(C::kStateSpecular, OverriddenColor(1));
        const GFXValueOverride& o = m_shininessOverride;
        const float exponent = (o.weight * o.value + (1.0f - o.weight) * float(material->GetShininess()) / 255.0f) *
                               kShininessScale;
        // The state takes a whole number of at least 1: shininess 64 gives 32.1 and is stored as
        // 32, while shininess 2 gives 1.004 and is stored as 1. The fragment registers keep the
        // fraction.
        SetKeptState(context, C::kStateShininess, exponent >= 2.0f ? uint32_t(exponent) : 1);
    }
    return true;
}

bool GFXDevice::SetupFixedLights()
{
    C* context = C::GetCurrent();
    if (!context) return true;
    uint32_t D, P, S;
    GetPassLightCounts(D, P, S);
    // Lights computed per pixel go through the fragment registers, so the fixed path is switched
    // off to keep them from counting twice. The light arrays are left as they are.
    if (D + P + S == 0 || IsPerPixelLit())
    {
        context->SetStateValue(C::kStateLighting, 0);
        return true;
    }
    context->SetStateValue(C::kStateLighting, 1);
    Array<GFXDirectionalLightEntry>& directional = context->GetDirectionalLights();
    Array<GFXPointLightEntry>&       point       = context->GetPointLights();
    // The same cut as the program's light counts, so upload slots and light numbers agree.
    const Array<const GFXLightRecord*>& dirList = LightList(kPassDirectionalList);
    // Draw after draw the context holds the entries of these very lights already.
    if (SameFixedLights(directional, point, D, P, S)) return true;
    ++m_fixedLightWrites;
    directional.RemoveAll(false);
    point.RemoveAll(false);
    for (uint32_t i = 0; i < D; ++i)
    {
        const GFXLightRecord* light = dirList[i];
        directional.Add(GFXDirectionalLightEntry{light->color, {light->vector[0], light->vector[1], light->vector[2]}});
    }
    // Spot lights follow the point lights in the same array and are stored like them, with no
    // cone. SameFixedLights depends on this order.
    const struct { uint32_t list; uint32_t count; } positional[2] = {{kPassPointList, P}, {kPassSpotList, S}};
    for (const auto& source : positional)
        for (uint32_t i = 0; i < source.count; ++i)
        {
            const GFXLightRecord* light = LightList(source.list)[i];
            point.Add(GFXPointLightEntry{light->color, {light->vector[0], light->vector[1], light->vector[2]},
                                         light->inverseRange});
        }
    return true;
}

// Checks whether the context's arrays equal what SetupFixedLights would write. Both methods must
// agree on fields and order, or a changed light would keep its old entry.
bool GFXDevice::SameFixedLights(const Array<GFXDirectionalLightEntry>& directional,
                                const Array<GFXPointLightEntry>& point, uint32_t D, uint32_t P, uint32_t S) const
{
    if (directional.GetCount() != D || point.GetCount() != P + S) return false;
    const Array<const GFXLightRecord*>& dirList = LightList(kPassDirectionalList);
    for (uint32_t i = 0; i < D; ++i)
    {
        const GFXLightRecord*           light = dirList[i];
        const GFXDirectionalLightEntry& e     = directional[i];
        if (e.color != light->color || std::memcmp(e.direction, light->vector, sizeof(e.direction)) != 0) return false;
    }
    const Array<const GFXLightRecord*>& pointList = LightList(kPassPointList);
    const Array<const GFXLightRecord*>& spotList  = LightList(kPassSpotList);
    for (uint32_t i = 0; i < P + S; ++i)
    {
        const GFXLightRecord*     light = i < P ? pointList[i] : spotList[i - P];
        const GFXPointLightEntry& e     = point[i];
        // The entry's range field holds the inverse range. Comparing raw bytes can only err
        // towards a rewrite: 0.0 and -0.0 count as different, while an unchanged NaN counts as
        // equal.
        if (e.color != light->color || std::memcmp(e.position, light->vector, sizeof(e.position)) != 0 ||
            std::memcmp(&e.range, &light->inverseRange, sizeof(e.range)) != 0)
            return false;
    }
    return true;
}

bool GFXDevice::SetupVertexConstants()
{
    C* context = C::GetCurrent();
    const GFXVertexFeatures& f = m_vertexFeatures;
    if (context)
    {
        const float* e = m_world.m;
        if (f.heightFog)
        {
            // These four elements form row 1 of the world matrix, whose product with a position
            // gives the world height that height fog needs. Distance fog alone leaves this
            // register unwritten and sends a height level of 0.
            Write(context, false, 0, e[1], e[5], e[9], e[13], kTargetModelMatrixRow1);
            Write(context, false, 1, m_fog.heightLevel, m_fog.heightDensityFactor, -m_fog.distanceStart, 0.0f,
                  kTargetHeightFogParams);
        }
        else if (f.distanceFog)
            Write(context, false, 1, 0.0f, m_fog.heightDensityFactor, -m_fog.distanceStart, 0.0f, kTargetHeightFogParams);
    }
    // Skinning comes before the stream setup, so the streams are set with the skinned vertices in
    // place, and it runs even without a context.
    if (m_skinned)
    {
        if (m_skinnedInProgram) UploadSkinMatrices();
        else                    SkinVerticesOnCPU();
    }
    SetupVertexStreams();
    return true;
}

// Gathers the inputs of the first five fragment registers. The context must not be null, and
// blending and material colours must be set up already, since the specular colour and alpha
// reference are read from its states.
void GFXDevice::CaptureFragmentRegisterInputs(const GFXDeviceContext* context, GFXFragmentRegisterInputs& in) const
{
    const GFXFragmentFeatures& g = m_fragmentFeatures;
    const GFXMaterial* material  = m_boundMaterial;
    in.opacity           = m_drawOpacity;
    in.effectFactor      = g.effectMap1Factor;
    in.effectScale       = g.effectMapMode == 10 ? 0.5f : 1.0f;
    in.normalMapStrength = g.normalMapStrength;
    // An additional pass is added to the picture, so it fades towards black; the real fog colour
    // would be added a second time.
    in.fogColor          = m_draw.additionalPass ? kBlack : m_fog.color;
    in.fogDensity        = m_fog.density;
    in.specular          = context->GetStateValue(C::kStateSpecular);
    const GFXValueOverride& o = m_shininessOverride;
    const float shininess = material ? float(material->GetShininess()) : 0.0f;
    float exponent = (o.weight * o.value + (1.0f - o.weight) * shininess * kByteScale) * kShininessScale;
    if (exponent < 1.0f) exponent = 1.0f;
    in.exponent       = exponent;
    in.fresnel        = material ? material->GetFresnelColor() : 0;
    in.alphaReference = context->GetStateValue(C::kStateAlphaReference);
}

void GFXDevice::WriteFragmentRegisters(GFXDeviceContext* context, const GFXFragmentRegisterInputs& in)
{
    Write(context, true, 0, 0.0f, 0.0f, 0.0f, in.opacity, kTargetAlphaParams);
    const float f = in.effectFactor;
    // The second component is the negated factor times its scale: a factor of 0.8 with scale 0.5
    // gives 0.8 and -0.4.
    Write(context, true, 1, f, -f * in.effectScale, 1.0f, in.normalMapStrength, kTargetEffectParams);
    WriteFogConstant(in.fogColor);
    const uint32_t specular = in.specular, fresnel = in.fresnel;
    Write(context, true, 3, Byte(specular, 24), Byte(specular, 16), Byte(specular, 8), in.exponent, kTargetSpecular);
    Write(context, true, 4, Byte(fresnel, 24), Byte(fresnel, 16), Byte(fresnel, 8), Byte(fresnel, 0), kTargetFresnel);
    // The upload takes these inputs as the program's, unless another fragment write follows.
    context->SetFragmentRegisterInputs(&in);
}

void GFXDevice::SetFragmentProgramConstants()
{
    C* context = C::GetCurrent();
    if (!context) return;
    const GFXFragmentFeatures& g = m_fragmentFeatures;
    // The inputs are captured into a member, so the address handed to the context outlives this
    // call.
    GFXFragmentRegisterInputs& in = m_capturedFragmentInputs;
    CaptureFragmentRegisterInputs(context, in);
    WriteFragmentRegisters(context, in);

    // Per-pixel lights: three registers per directional light, two per positional light.
    const uint32_t diffuse = context->GetStateValue(C::kStateDiffuse);
    const uint32_t D = g.directionalLights, P = g.pointLights, S = g.secondaryPointLights;
    // Registers 0 to 4 are taken by WriteFragmentRegisters. With one directional and two point
    // lights, the directional light takes 5 to 7 and the points 8 to 9 and 10 to 11. The feature
    // counts set how far the lists are read, so a list must hold at least that many lights.
    uint32_t reg = 5;
    for (uint32_t i = 0; i < D; ++i, reg += 3)
    {
        const GFXLightRecord* light = LightList(kPassDirectionalList)[i];
        const Vector3 u = NormalizedOrZero(m_view.TransformVector(Vector3(light->vector[0], light->vector[1], light->vector[2])));
        // The half vector between the direction to the light, -u, and a viewer fixed along +z in
        // view space. For u = (0, 0, -1) the sum is (0, 0, 2), normalised to (0, 0, 1); for u =
        // (0, 0, 1) the two cancel and the result is zero.
        const Vector3 h = NormalizedOrZero(Vector3(-u.x, -u.y, 1.0f - u.z));
        float color[3];
        ColorProduct(light->color, diffuse, color);
        Write(context, true, reg, -u.x, -u.y, -u.z, 0.0f, kTargetLight0Dir + 4 * i);
        Write(context, true, reg + 1, h.x, h.y, h.z, 0.0f, kTargetLight0Dir + 1 + 4 * i);
        Write(context, true, reg + 2, color[0], color[1], color[2], 0.0f, kTargetLight0Dir + 2 + 4 * i);
    }
    const struct { uint32_t list; uint32_t count; } positional[2] = {{kPassPointList, P}, {kPassSpotList, S}};
    // Light numbers run on from the directional lights through points and spots, so their targets
    // do not collide: after one directional light, the first positional light has n = 1 and uses
    // targets 22 and 21.
    uint32_t n = D;
    for (const auto& source : positional)
        for (uint32_t j = 0; j < source.count; ++j, ++n, reg += 2)
        {
            const GFXLightRecord* light = LightList(source.list)[j];
            const Vector3 p = m_view.ProjectPoint(Vector3(light->vector[0], light->vector[1], light->vector[2]));
            float color[3];
            ColorProduct(light->color, diffuse, color);
            Write(context, true, reg, p.x, p.y, p.z, light->inverseRange, kTargetLight0Dir + 3 + 4 * n);
            Write(context, true, reg + 1, color[0], color[1], color[2], light->inverseRange, kTargetLight0Dir + 2 + 4 * n);
        }
}

void GFXDevice::WriteFogConstant(uint32_t fog)
{
    C* context = C::GetCurrent();
    if (!context) return;
    // Scaling the density by log2(e) lets a base-2 exponential give the e-based falloff, as exp(-d
    // * z) equals 2 to the power of -d * z * log2(e). A density of 0.01 is stored as about 0.0144.
    // The colour's alpha byte is not used.
    Write(context, true, 2, Byte(fog, 24), Byte(fog, 16), Byte(fog, 8), m_fog.density * kLog2E, kTargetFogParams);
}
