// The features of a material draw and the generic program pair that serves them.
//
// A material draw runs UpdateProgramConstants, SetupVertexProcessing, SetupFragmentProcessing
// and BindGenericProgramPair, in this order, then the draw call and ResetDrawState. The two
// feature records start every draw at zero; the texture stages of the fragment step write the
// vertex record's generation and matrix bytes, so the vertex key is computed only in the last
// step.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterialMapParams.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include <cstddef>
#include <cstring>

namespace
{
typedef GFXMaterial M;

// Light counts that the keys, programs and uniform uploads address.
constexpr uint32_t kMaxLightsOfAKind = 3;
constexpr uint32_t kMaxLights        = 6;
// Skinning in the program: three vectors per bone in a palette of 54, and 32 vectors that
// every program needs besides.
constexpr uint32_t kSkinPaletteVectors = 54;
constexpr uint32_t kOtherVertexVectors = 32;
constexpr uint8_t  kMaxInfluences      = 4;
// The vertex program outputs texture coordinates for stages 0 to 3 only.
constexpr uint32_t kTexCoordStages = 4;
// Blends and strengths this close to 1 draw as plain 1.
constexpr float kFullWeight = 0.99f;

constexpr uint32_t kEffectMap0Kinds = M::kFlagEffectMap0Texture | M::kFlagEffectMap0TextureClip |
                                      M::kFlagEffectMap0RenderMap | M::kFlagEffectMap0Movie;
constexpr uint32_t kEffectMap0KindsExt = M::kFlagExtEffectMap0PixelMap | M::kFlagExtEffectMap0SceneColor;
constexpr uint32_t kEffectMap1Kinds = M::kFlagEffectMap1Texture | M::kFlagEffectMap1TextureClip | M::kFlagEffectMap1RenderMap;
constexpr uint32_t kEffectMap1KindsExt = M::kFlagExtEffectMap1Movie | M::kFlagExtEffectMap1PixelMap;
constexpr uint32_t kNormalMapKinds     = M::kFlagNormalMapTexture | M::kFlagNormalMapTextureClip;
constexpr uint32_t kSpecularMapKinds   = M::kFlagSpecularMapTexture | M::kFlagSpecularMapTextureClip;

uint32_t Smaller(uint32_t a, uint32_t b) { return a < b ? a : b; }
bool     HasColor(uint32_t color) { return (color & 0xFFFFFF00u) != 0; }

// How many lights lead the list with the front flag, at most `limit`.
uint8_t LeadingPriorityLights(const Array<const GFXLightRecord*>& list, uint32_t limit)
{
    uint32_t count = 0;
    while (count < limit && count < list.GetCount() && (list[count]->flags & GFXLightRecord::kFlagPriority)) ++count;
    return uint8_t(count);
}

// The working light lists of the pass: directional, point, and point lights of the third list.
constexpr uint32_t kDirectionalList = GFXDevice::kPassDirectionalList;
constexpr uint32_t kPointList       = GFXDevice::kPassPointList;
constexpr uint32_t kSecondaryList   = GFXDevice::kPassSpotList;
}

uint32_t GFXDevice::OverriddenColor(uint32_t which) const
{
    const uint32_t m = which == 0 ? m_boundMaterial->GetDiffuse() : m_boundMaterial->GetSpecular();
    const uint32_t o = m_colorOverrides[2 + which];
    return (o & 0xFF) == 0 ? m : KeptColorBlend(which, m, o);
}

void GFXDevice::OverriddenColors(uint32_t& diffuse, uint32_t& specular) const
{
    const GFXMaterial* material = m_boundMaterial;
    const uint32_t     d = material->GetDiffuse(), s = material->GetSpecular();
    const uint32_t     od = m_colorOverrides[2], os = m_colorOverrides[3];
    diffuse  = (od & 0xFF) == 0 ? d : KeptColorBlend(0, d, od);
    specular = (os & 0xFF) == 0 ? s : KeptColorBlend(1, s, os);
}

uint32_t GFXDevice::KeptColorBlend(uint32_t which, uint32_t m, uint32_t o) const
{
    ColorBlend& blend = m_colorBlends[which][o & 0xFF];
    if (blend.color != m || blend.override != o) blend = ColorBlend{m, o, BlendColorOverride(m, o)};
    return blend.result;
}

uint32_t GFXDevice::BlendColorOverride(uint32_t m, uint32_t o)
{
    const uint32_t a = o & 0xFF;
    // The weight is a / 255: below 0.000001 only for 0, above 0.999999 only for 255.
    if (a == 0) return m;
    if (a == 255) return o;
    const float w = float(a) * 0.003921569f;
    const int32_t k = int32_t(w * 255.0f);
    uint32_t result = 0;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const int32_t mc = int32_t((m >> shift) & 0xFF);
        const int32_t oc = shift == 0 ? int32_t(a) : int32_t((o >> shift) & 0xFF);
        const int32_t c  = mc + (oc - mc) * k / 255; // C++ division truncates toward zero
        result |= uint32_t(c & 0xFF) << shift;
    }
    return result;
}

void GFXDevice::GetPassLightCounts(uint32_t& directional, uint32_t& point, uint32_t& secondary) const
{
    directional = Smaller(LightList(kDirectionalList).GetCount(), kMaxLightsOfAKind);
    point       = Smaller(Smaller(LightList(kPointList).GetCount(), kMaxLightsOfAKind), kMaxLights - directional);
    secondary   = Smaller(Smaller(LightList(kSecondaryList).GetCount(), kMaxLightsOfAKind),
                          kMaxLights - directional - point);
}

bool GFXDevice::IsPerPixelLit() const
{
    return m_boundMaterial && (m_boundMaterial->GetFlags() & M::kFlagPerPixelLighting) && m_draw.perPixelAllowed;
}

namespace
{
struct MapPresence
{
    bool effect0;
    bool effect1Declared;
    bool effect1;
    bool normal;
    bool specular;
};

MapPresence GetMapPresence(const GFXDevice& device, const GFXMaterial* material)
{
    const uint32_t flags = material ? material->GetFlags() : 0;
    const uint32_t ext   = material ? material->GetFlagsExt() : 0;
    auto overridden = [&device](uint32_t index) { return device.GetMapOverride(index).resource != nullptr; };
    MapPresence p;
    p.effect0         = overridden(0) || (flags & kEffectMap0Kinds) || (ext & kEffectMap0KindsExt);
    p.effect1Declared = overridden(1) || (flags & kEffectMap1Kinds) || (ext & kEffectMap1KindsExt);
    p.effect1         = p.effect1Declared && device.GetCaps().maxTextureUnits > 1;
    p.normal          = overridden(2) || (flags & kNormalMapKinds);
    p.specular        = overridden(3) || (flags & kSpecularMapKinds);
    return p;
}
}

bool GFXDevice::ComputeVertexFeatures()
{
    GFXVertexFeatures& f = m_vertexFeatures;
    std::memset(&f, 0, sizeof(f));
    m_skinned = m_skinnedInProgram = 0;

    uint32_t D, P, S;
    GetPassLightCounts(D, P, S);
    const bool lit  = D + P + S > 0;
    const bool lit2 = D + P > 0;
    const GFXMaterial* material = m_boundMaterial;
    const bool extraPass = m_draw.additionalPass != 0;
    const bool special   = m_draw.specialPass != 0;
    const MapPresence maps = GetMapPresence(*this, material);

    bool bakedColours = false, bakedLightmap = false, blendByColour = false, type10Maps = false;
    bool normalMapping = false, needsNormal = false;
    uint32_t specularColour = 0;
    if (material)
    {
        const uint32_t flags = material->GetFlags();
        const bool baked     = (flags & M::kFlagVertexColors) && !extraPass && !special;
        bakedColours  = baked && !(flags & M::kFlagLightmapMode);
        bakedLightmap = baked && (flags & M::kFlagLightmapMode);
        blendByColour = (material->GetFlagsExt() & M::kFlagExtVertexAlpha) || material->GetType() == 3;
        type10Maps    = material->GetType() == 10 && maps.effect1Declared;
        const GFXValueOverride& strength = m_valueOverrides[3];
        normalMapping = maps.normal && (strength.weight < 1.0f || strength.value > 0.0f);
        // The reflection term of flag 0x80000000 reads the normal as well.
        needsNormal = (flags & (M::kFlagFresnelAlpha | M::kFlagInverseFresnelAlpha)) ||
                      ((material->GetFresnelColor() & 0xFF) && !extraPass);
        if (lit2) specularColour = OverriddenColor(1);
    }

    const bool colourStream =
        m_boundColorBuffer && m_boundColorBuffer->HasComponent(GFXVertexBuffer::kComponentColor);
    f.vertexColor      = bakedColours && colourStream;
    f.vertexColorBlend = blendByColour && colourStream;

    const bool perPixel = lit && IsPerPixelLit();
    if (perPixel)
        f.perPixelLighting = 1;
    else if (lit)
    {
        f.directionalLights    = uint8_t(D);
        f.pointLights          = uint8_t(P);
        f.secondaryPointLights = uint8_t(S);
    }

    // Lights of the third list alone still light per pixel, and the fragment program then
    // reads the eye position (and the tangent with a normal map): "lit" here, not lit2.
    f.tangentFrame = m_boundTangentBuffer && (type10Maps || (lit && perPixel && normalMapping));
    f.lightmap     = bakedLightmap && m_boundLightmapTexture && m_boundLightmapCoordBuffer && m_caps.maxTextureUnits > 1;
    if (m_fogOn && m_fog.density > 0.0f)
    {
        f.distanceFog = m_fog.distanceFog ? 1 : 0;
        f.heightFog   = m_fog.heightFog ? 1 : 0;
        f.fogOption3  = (f.distanceFog && f.heightFog && m_fog.option3) ? 1 : 0;
    }
    f.secondTexCoords = m_boundVertexBuffer && m_boundVertexBuffer->HasComponent(GFXVertexBuffer::kComponentTexCoord1);
    f.depthToColor    = m_draw.depthToColor ? 1 : 0;
    f.eyePosition     = (type10Maps || special || (lit && perPixel)) && !f.depthToColor;
    f.eyeNormal       = (needsNormal || (special && m_draw.specialCompanion)) ? 1 : (m_draw.offscreenOutput ? 1 : 0);
    f.vertexSpecular  = lit2 && HasColor(specularColour) && !perPixel;
    if (lit && !perPixel)
    {
        f.priorityPointLights          = LeadingPriorityLights(LightList(kPointList), f.pointLights);
        f.prioritySecondaryPointLights = LeadingPriorityLights(LightList(kSecondaryList), f.secondaryPointLights);
    }

    if (m_boundVertexBuffer && m_boundVertexBuffer->HasComponent(GFXVertexBuffer::kComponentWeights))
    {
        m_skinned = 1;
        const uint32_t bones = m_boneMatrices.GetCount();
        if (3 * bones <= kSkinPaletteVectors && 3 * bones + kOtherVertexVectors < m_caps.maxVertexUniforms)
        {
            m_skinnedInProgram = 1;
            const uint8_t influences = m_boundVertexBuffer->GetInfluenceCount();
            f.skinInfluences         = influences > kMaxInfluences ? kMaxInfluences : influences;
        }
    }
    return true;
}

bool GFXDevice::SetupVertexProcessing()
{
    ComputeVertexFeatures();
    SetupVertexConstants();
    return true;
}

bool GFXDevice::ComputeFragmentFeatures()
{
    GFXFragmentFeatures& g = m_fragmentFeatures;
    std::memset(&g, 0, sizeof(g));
    const GFXMaterial* material = m_boundMaterial;
    if (!material) return false;

    uint32_t D, P, S;
    GetPassLightCounts(D, P, S);
    const uint32_t flags     = material->GetFlags();
    const uint32_t ext       = material->GetFlagsExt();
    const uint32_t units     = m_caps.maxTextureUnits;
    const bool     extraPass = m_draw.additionalPass != 0;
    const MapPresence maps   = GetMapPresence(*this, material);

    const uint32_t diffuse  = OverriddenColor(0);
    const uint32_t specular = OverriddenColor(1);
    const bool specularLit  = D + P > 0 && HasColor(specular);
    const bool diffuseLit   = D + P + S > 0 && HasColor(diffuse);
    const bool perPixel     = (specularLit || diffuseLit) && IsPerPixelLit();

    const uint8_t type = material->GetType();
    uint8_t       t    = type;
    if (t >= 2 && t <= 10)
    {
        if (t == 3)
            t = (maps.effect1 && m_colorStreamBound) ? 3 : 1;
        else if (t == 7)
            t = (maps.effect1 && !extraPass) ? 7 : 1;
        else if (t == 10)
            // Mode 10 reads the normal and tangent, which the vertex program passes only
            // with a tangent buffer.
            t = (maps.effect1 && m_boundTangentBuffer) ? 10 : 1;
        else if (!maps.effect1)
            t = 1;
    }
    g.effectMapMode = maps.effect0 ? t : 0;

    float factor = 1.0f;
    if (maps.effect1)
    {
        factor = material->GetEffectIntensity();
        const GFXValueOverride& o = m_valueOverrides[0];
        if (o.weight > 0.0f) factor = o.weight * o.value + (1.0f - o.weight) * factor;
        g.effectMap1Blend = factor < kFullWeight;
    }
    g.effectMap1Factor = factor;

    bool  normal   = maps.normal && units > 2 && perPixel && m_boundTangentBuffer;
    float strength = 1.0f;
    const GFXValueOverride& so = m_valueOverrides[3];
    if (normal && so.weight > 0.0f)
    {
        strength         = 1.0f - so.weight + so.weight * so.value;
        normal           = strength > 0.0f;
        g.normalMapBlend = strength < kFullWeight;
    }
    g.normalMapStrength = strength;
    g.normalMap         = normal;
    if (normal && (flags & kNormalMapKinds))
    {
        // A declared map whose texture is missing has no alpha to read.
        const GFXTexture* texture = material->GetNormalMap();
        g.normalMapAlpha          = texture && GFXTexture::FormatHasAlpha(texture->GetPixelFormat());
    }
    g.specularMap = specularLit && maps.specular && units > 2 && perPixel;

    if (perPixel)
    {
        g.directionalLights            = uint8_t(D);
        g.pointLights                  = uint8_t(P);
        g.secondaryPointLights         = uint8_t(S);
        g.specular                     = specularLit;
        g.perPixelFlag                 = (flags & M::kFlagToonLighting) ? 1 : 0;
        g.priorityPointLights          = LeadingPriorityLights(LightList(kPointList), P);
        g.prioritySecondaryPointLights = LeadingPriorityLights(LightList(kSecondaryList), S);
    }
    g.vertexColorBlend = m_colorStreamBound && ((ext & M::kFlagExtVertexAlpha) || type == 3);
    g.fog              = m_fogOn && m_fog.density > 0.0f;
    GFXDeviceContext* context = GFXDeviceContext::GetCurrent();
    g.alphaTest = context && context->GetStateValue(GFXDeviceContext::kStateAlphaTest) ? 1 : 0;
    g.lightmap  = m_vertexFeatures.lightmap && m_boundLightmapTexture && m_boundLightmapCoordBuffer && units > 1 &&
                 !extraPass;

    // A specular map that would land on a stage past the vertex program's coordinate sets
    // and is not read through the effect coordinates has nothing to sample with.
    if (g.specularMap && !(flags & M::kFlagSpecularMapUsesEffectUV))
    {
        const uint32_t effectStages = g.effectMapMode == 0 ? 0 : (g.effectMapMode == 1 ? 1 : 2);
        if (g.lightmap + effectStages + g.normalMap >= kTexCoordStages) g.specularMap = 0;
    }
    g.normalMapFlag   = normal && (flags & M::kFlagNormalMapUsesEffectUV);
    g.specularMapFlag = g.specularMap && (flags & M::kFlagSpecularMapUsesEffectUV);
    const uint8_t alphaMode = material->GetAlphaMode();
    g.alphaMode2     = maps.effect0 && alphaMode == 2;
    g.alphaMode3     = maps.effect0 && alphaMode == 3;
    g.materialFlag30 = (flags & M::kFlagFresnelAlpha) ? 1 : 0;
    g.materialFlag31 = (flags & M::kFlagInverseFresnelAlpha) ? 1 : 0;
    g.fresnel        = (material->GetFresnelColor() & 0xFF) && !extraPass;
    const GFXMaterialMapParams* params0 = material->GetEffectMap0Params();
    const GFXMaterialMapParams* params1 = material->GetEffectMap1Params();
    // Projective coordinates make every coordinate varying four-wide on both sides, so a map
    // counts as projected only when it is on a stage and its stage generates them.
    const bool stage0 = g.effectMapMode != 0, stage1 = g.effectMapMode >= 2 && g.effectMapMode <= 10;
    g.effectMap0Projected = maps.effect0 && stage0 && (flags & M::kFlagEffectMap0Params) && params0 &&
                            params0->texGenMode == 5;
    g.effectMap1Projected = maps.effect1 && stage1 && (flags & M::kFlagEffectMap1Params) && params1 &&
                            params1->texGenMode == 5;
    g.present         = 1;
    g.offscreenOutput = m_draw.offscreenOutput ? 1 : 0;
    g.depthToColor    = m_draw.depthToColor ? 1 : 0;
    return true;
}

bool GFXDevice::SetupFragmentProcessing(bool assignStages)
{
    // Every caller binds a material; a draw without one has nothing to select programs for.
    if (!ComputeFragmentFeatures()) return false;
    return SetupGenericFragmentStage(assignStages);
}

bool GFXDevice::SetupGenericFragmentStage(bool assignStages)
{
    // Programs bound here for any other draw are not those of the kept set-up.
    m_kept.valid = false;
    GFXDeviceContext* context = GFXDeviceContext::GetCurrent();
    if (!context) return false;
    const GFXFragmentFeatures& g = m_fragmentFeatures;
    if (assignStages) AssignGenericStages(context);

    const ProgramKey key = ComputeGenericFragmentProgramKey(g);
    const FragmentProgramRecord* record = m_genericFragmentPrograms.Get(key);
    if (!record && (!CreateGenericFragmentProgram(key) || !(record = m_genericFragmentPrograms.Get(key)))) return false;
    // A failed program is never retried.
    if (record->shader == 0 || record->shader == kProgramFailed) return false;
    context->SetFragmentProgramSlot(record->shader, record->word);
    m_kept.fragmentProgram = *record;
    SetFragmentProgramConstants();
    return true;
}

void GFXDevice::AssignGenericStages(GFXDeviceContext* context)
{
    KeptStages& kept = m_keptStages;
    kept.valid  = false;
    kept.steady = true;
    std::memset(kept.textures, 0, sizeof(kept.textures));
    const GFXFragmentFeatures& g = m_fragmentFeatures;
    uint32_t stage = 0;
    if (g.lightmap) SetupLightmapStage(stage++);
    const uint8_t mode = g.effectMapMode;
    if (mode == 5 || mode == 10)
    {
        SetupEffectMap1Stage(stage++);
        SetupEffectMap0Stage(stage++);
    }
    else if (mode >= 2 && mode <= 9)
    {
        SetupEffectMap0Stage(stage++);
        SetupEffectMap1Stage(stage++);
    }
    else if (mode != 0)
        SetupEffectMap0Stage(stage++);
    if (g.normalMap) SetupNormalMapStage(stage++);
    if (g.specularMap) SetupSpecularMapStage(stage++);
    const uint32_t units = Smaller(m_caps.maxTextureUnits, GFXDeviceContext::kTextureStageCount);
    for (; stage < units; ++stage)
    {
        GFXTextureStage& unused = context->GetTextureStage(stage);
        if (unused.texture != 0) unused.texture = 0;
    }

    if (!kept.steady || context != GFXDeviceContext::GetCurrent()) return;
    static_assert(sizeof(kept.texGen) == sizeof(m_vertexFeatures.texGen), "the stages' vertex feature bytes");
    static_assert(sizeof(kept.texMatrix) == sizeof(m_vertexFeatures.texMatrix), "the stages' vertex feature bytes");
    std::memcpy(kept.texGen, m_vertexFeatures.texGen, sizeof(kept.texGen));
    std::memcpy(kept.texMatrix, m_vertexFeatures.texMatrix, sizeof(kept.texMatrix));
    kept.used = 0;
    for (uint32_t i = 0; i < KeptStages::kStages; ++i)
        if (kept.textures[i]) kept.used = uint8_t(i + 1);
    kept.context = context;
    kept.valid   = true;
    context->ClearStagesTouched();
}

bool GFXDevice::SameStageTextures(const KeptStages& k) const
{
    // A texture reloaded or re-created in place binds another image.
    for (uint32_t i = 0; i < k.used; ++i)
        if (const GFXTexture* t = k.textures[i])
            if (t->GetDeviceImage() != k.images[i] || t->GetState() != k.states[i] || t->GetMipCount() != k.mips[i])
                return false;
    return true;
}

void GFXDevice::AssignKeptStages(GFXDeviceContext* context)
{
    const KeptStages& k = m_keptStages;
    if (!k.valid || k.context != context || context->StagesTouched() || !SameStageTextures(k))
    {
        AssignGenericStages(context);
        return;
    }
    std::memcpy(m_vertexFeatures.texGen, k.texGen, sizeof(k.texGen));
    std::memcpy(m_vertexFeatures.texMatrix, k.texMatrix, sizeof(k.texMatrix));
}

bool GFXDevice::BindGenericProgramPair()
{
    m_kept.valid = false;
    GFXDeviceContext* context = GFXDeviceContext::GetCurrent();
    if (!context) return false;
    const ProgramKey vertexKey = ComputeGenericVertexProgramKey(m_vertexFeatures);
    const VertexProgramRecord* vertex = m_genericVertexPrograms.Get(vertexKey);
    if (!vertex && CreateGenericVertexProgram(vertexKey)) vertex = m_genericVertexPrograms.Get(vertexKey);
    if (!vertex || vertex->shader == 0 || vertex->shader == kProgramFailed)
    {
        context->SetVertexProgramSlot(0, 0, 0);
        return false;
    }
    context->SetVertexProgramSlot(vertex->shader, vertex->words[0], vertex->words[1]);
    m_kept.vertexProgram = *vertex;
    m_kept.linkedProgram = nullptr;
    // Devices without linked programs draw with the two programs as they are.
    if (!HasCapability(kCapLinkedPrograms)) return true;

    const LinkedProgramKey key = {vertexKey, ComputeGenericFragmentProgramKey(m_fragmentFeatures)};
    LinkedProgramRecord* const* linked = m_genericLinkedPrograms.Get(key);
    if (!linked && LinkGenericProgram(key)) linked = m_genericLinkedPrograms.Get(key);
    if (!linked)
    {
        context->ClearLinkedProgram();
        return false;
    }
    LinkedProgramRecord* record = *linked;
    context->SetLinkedProgram(record->programName, record->vertexUniformLocations, record->fragmentUniformLocations,
                              record->samplerLocations, &record->uniforms);
    m_kept.linkedProgram = record;
    return true;
}

void GFXDevice::CaptureSetUpInputs(SetUpInputs& in) const
{
    static_assert(sizeof(SetUpInputs) == 336 && offsetof(SetUpInputs, pad) + sizeof(in.pad) == sizeof(SetUpInputs),
                  "the inputs are compared as bytes: no padding");
    const GFXMaterial* material = m_boundMaterial;
    // Every byte is written below, but for a draw without a material (rare): all of those of
    // the material are 0 then.
    if (!material) std::memset(&in, 0, sizeof(in));
    in.material = material;
    if (material)
    {
        in.materialFlags    = material->GetFlags();
        in.materialFlagsExt = material->GetFlagsExt();
        in.diffuse          = material->GetDiffuse();
        in.specular         = material->GetSpecular();
        in.fresnel          = material->GetFresnelColor();
        in.effectIntensity  = material->GetEffectIntensity();
        in.materialType     = material->GetType();
        in.emissive         = material->GetEmissive();
        in.ambient          = material->GetAmbient();
        in.opacity          = material->GetOpacity();
        in.opacityThreshold = material->GetOpacityThreshold();
        in.shininess        = material->GetShininess();
        in.effectMap0Alpha  = EffectMap0HasAlpha() ? 1 : 0;
        in.addressing       = material->GetTextureAddressingMode();
        in.filtering        = material->GetTextureFilteringMode();
        static const GFXMaterial::Slot kSlots[4] = {GFXMaterial::kSlotEffectMap0, GFXMaterial::kSlotEffectMap1,
                                                    GFXMaterial::kSlotNormalMap, GFXMaterial::kSlotSpecularMap};
        for (uint32_t i = 0; i < 4; ++i) in.maps[i] = material->GetMapResource(kSlots[i]);
        const GFXMaterialMapParams* params[2] = {material->GetEffectMap0Params(), material->GetEffectMap1Params()};
        for (int i = 0; i < 2; ++i) in.params[i] = params[i] ? params[i]->texGenMode : 0xFF;
        in.normalMap       = nullptr;
        in.normalMapFormat = 0;
        if (in.materialFlags & kNormalMapKinds)
        {
            in.normalMap = material->GetNormalMap();
            if (in.normalMap) in.normalMapFormat = in.normalMap->GetPixelFormat();
        }
    }
    for (uint32_t i = 0; i < 4; ++i)
    {
        in.mapOverrides[i]  = m_mapOverrides[i].resource;
        in.overrideKinds[i] = m_mapOverrides[i].kind;
    }
    std::memcpy(static_cast<void*>(in.transforms), m_texCoordTransforms, sizeof(in.transforms));
    in.anisotropy = m_values.anisotropy;
    // The features read only whether the overridden colours show; the renderer fades the
    // specular override with each object's size on screen, so its own value changes per draw.
    if (material)
    {
        in.colorOverrides[0] = HasColor(OverriddenColor(0)) ? 1 : 0;
        in.colorOverrides[1] = HasColor(OverriddenColor(1)) ? 1 : 0;
    }
    in.valueOverrides[0] = m_valueOverrides[0].weight;
    in.valueOverrides[1] = m_valueOverrides[0].value;
    in.valueOverrides[2] = m_valueOverrides[3].weight;
    in.valueOverrides[3] = m_valueOverrides[3].value;
    static_assert(sizeof(GFXValueOverride) == 2 * sizeof(float), "an override is its value and weight");
    std::memcpy(in.baseOverrides, m_colorOverrides, sizeof(in.baseOverrides));
    in.sceneAmbient      = m_values.ambient;
    in.depthBias         = m_draw.depthBias;
    in.opacityMultiplier = m_draw.opacityMultiplier;
    in.lineWidth         = m_values.lineWidth;
    std::memcpy(in.opacityOverride, &m_valueOverrides[1], sizeof(in.opacityOverride));
    std::memcpy(in.referenceOverride, &m_valueOverrides[2], sizeof(in.referenceOverride));
    std::memcpy(in.shininessOverride, &m_shininessOverride, sizeof(in.shininessOverride));
    in.depthWrite = m_depthWrite;
    in.boneCount  = m_boneMatrices.GetCount();
    const Array<const GFXLightRecord*>* lists[3] = {&LightList(kDirectionalList), &LightList(kPointList),
                                                    &LightList(kSecondaryList)};
    for (uint32_t k = 0; k < 3; ++k) in.lightCounts[k] = lists[k]->GetCount();
    std::memset(in.lightFlags, 0, sizeof(in.lightFlags));
    for (uint32_t k = 1; k < 3; ++k)
        for (uint32_t i = 0; i < kMaxLightsOfAKind && i < lists[k]->GetCount(); ++i)
            in.lightFlags[3 * (k - 1) + i] = (*lists[k])[i]->flags;
    in.units          = m_caps.maxTextureUnits;
    in.vertexUniforms = m_caps.maxVertexUniforms;
    std::memcpy(in.drawFlags, &m_draw.forcedOffset, sizeof(in.drawFlags));
    // Per-pixel lighting is allowed by the object's size on screen, and matters only where the
    // material asks for it.
    in.drawFlags[&m_draw.perPixelAllowed - &m_draw.forcedOffset] = IsPerPixelLit() ? 1 : 0;
    in.vertexBuffer     = nullptr;
    in.vertexComponents = 0;
    in.influences       = 0;
    in.colorComponents  = 0;
    std::memset(in.pad, 0, sizeof(in.pad));
    if (const GFXVertexBuffer* v = m_boundVertexBuffer)
    {
        in.vertexBuffer     = v;
        in.vertexComponents = uint8_t(1 | (v->HasComponent(GFXVertexBuffer::kComponentTexCoord1) ? 2 : 0) |
                                      (v->HasComponent(GFXVertexBuffer::kComponentWeights) ? 4 : 0));
        in.influences = v->GetInfluenceCount();
    }
    if (m_boundColorBuffer)
        in.colorComponents = uint8_t(1 | (m_boundColorBuffer->HasComponent(GFXVertexBuffer::kComponentColor) ? 2 : 0));
    in.tangents = m_boundTangentBuffer ? 1 : 0;
    in.lightmap = uint8_t((m_boundLightmapTexture ? 1 : 0) | (m_boundLightmapCoordBuffer ? 2 : 0));
    in.fog[0] = m_fogOn && m_fog.density > 0.0f;
    in.fog[1] = m_fog.distanceFog;
    in.fog[2] = m_fog.heightFog;
    in.fog[3] = m_fog.option3;
    in.capabilities = uint8_t((HasCapability(kCapGeneratedVertexPrograms) ? 1 : 0) |
                              (HasCapability(kCapGeneratedFragmentPrograms) ? 2 : 0) |
                              (HasCapability(kCapLinkedPrograms) ? 4 : 0));
}

uint8_t GFXDevice::RepeatDerivedBits(uint32_t diffuse, uint32_t specular) const
{
    return uint8_t((IsPerPixelLit() ? 1 : 0) | (HasColor(diffuse) ? 2 : 0) | (HasColor(specular) ? 4 : 0) |
                   (diffuse > 255 || specular > 255 ? 8 : 0));
}

uint8_t GFXDevice::NormalMapFormat() const
{
    // As the captured inputs take it: only a declared normal map's format counts (0 without).
    if (!(m_boundMaterial->GetFlags() & kNormalMapKinds)) return 0;
    const GFXTexture* texture = m_boundMaterial->GetNormalMap();
    return texture ? uint8_t(texture->GetPixelFormat() + 1) : 0;
}

namespace
{
// The bits in which two blocks of N bytes differ, folded into a word (0: the same bytes): in
// pieces of 16 bytes, the last piece overlapping the one before where N is not a multiple.
typedef uint64_t Piece16 __attribute__((vector_size(16)));

template <typename T>
inline T Load(const unsigned char* at)
{
    T value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

template <size_t N>
inline uint64_t Diff(const void* a, const void* b)
{
    const unsigned char* p = static_cast<const unsigned char*>(a);
    const unsigned char* q = static_cast<const unsigned char*>(b);
    if (N >= 16)
    {
        Piece16 diff = Load<Piece16>(p) ^ Load<Piece16>(q);
        for (size_t i = 16; i + 16 <= N; i += 16) diff |= Load<Piece16>(p + i) ^ Load<Piece16>(q + i);
        if (N % 16) diff |= Load<Piece16>(p + N - 16) ^ Load<Piece16>(q + N - 16);
        return diff[0] | diff[1];
    }
    if (N >= 8)
        return (Load<uint64_t>(p) ^ Load<uint64_t>(q)) | (Load<uint64_t>(p + N - 8) ^ Load<uint64_t>(q + N - 8));
    if (N >= 4)
        return (Load<uint32_t>(p) ^ Load<uint32_t>(q)) | (Load<uint32_t>(p + N - 4) ^ Load<uint32_t>(q + N - 4));
    uint64_t diff = 0;
    for (size_t i = 0; i < N; ++i) diff |= uint64_t(p[i] ^ q[i]);
    return diff;
}
}

bool GFXDevice::RepeatHolds(const GFXDeviceContext* context, float depthBias, uint32_t diffuse, uint32_t specular) const
{
    const RepeatRecord& r = m_repeat;
    const GFXMaterial*  material = m_boundMaterial;
    if (!m_kept.valid || context != r.context || material != r.material ||
        material->GetContentStamp() != r.materialStamp)
        return false;
    // Every other value is folded into one difference, without a branch per value: nearly
    // every draw that gets here repeats the recorded one.
    uint64_t diff = (m_capsWrites ^ r.capsWrites) | (m_fixedLightWrites ^ r.fixedLightWrites) |
                    (m_drawValueWrites ^ r.drawValueWrites) | Diff<sizeof(float)>(&depthBias, &r.depthBias);
    // The bound buffers are those recorded when the count holds: their contents are compared
    // here. The bound ones are read, never the recorded ones: a recorded buffer may have been
    // released since (a mesh instance rebuilds its combined buffers), and then the count differs.
    const GFXVertexBuffer* const bound[3] = {m_boundVertexBuffer, m_boundColorBuffer, m_boundTangentBuffer};
    for (uint32_t i = 0; i < 3; ++i)
        if (bound[i]) diff |= bound[i]->GetContentStamp() ^ r.bufferStamps[i];
    diff |= (m_boneMatrices.GetCount() ^ r.boneCount) | (m_projectors.GetCount() ^ r.projectors) |
            uint32_t(m_backEnd ^ r.backEnd);
    // Effect map 0's alpha and the normal map's format: the recorded textures' formats where
    // those alone decide them (the material, by its stamp, still names those textures).
    const GFXTexture* const* textures = r.formatTextures;
    diff |= textures[0] ? uint32_t(textures[0]->GetPixelFormat() ^ r.formats[0])
                        : uint32_t((EffectMap0HasAlpha() ? 1 : 0) ^ r.effectMap0Alpha);
    diff |= textures[1] ? uint32_t(textures[1]->GetPixelFormat() ^ r.formats[1])
                        : uint32_t(NormalMapFormat() ^ r.normalMapFormat);
    if (diff || RepeatDerivedBits(diffuse, specular) != r.derived) return false;

    // The light lists are those recorded while no one changed them (their write count), or
    // hold the same lights again; the lights' values are compared, as the renderer changes its
    // records in place. The context still holds the fixed entries the recorded draw left (a
    // reset empties them).
    if (m_lightListWrites != r.lightListWrites && !SameLightLists(r)) return false;
    for (uint32_t i = 0; i < r.lightCount; ++i) diff |= Diff<sizeof(GFXLightRecord)>(r.lights[i], &r.lightValues[i]);
    GFXDeviceContext* current = const_cast<GFXDeviceContext*>(context);
    diff |= (current->GetDirectionalLights().GetCount() ^ r.fixedLights[0]) |
            (current->GetPointLights().GetCount() ^ r.fixedLights[1]);
    return diff == 0;
}

bool GFXDevice::SameLightLists(const RepeatRecord& r) const
{
    uint32_t counts = 0;
    for (uint32_t list = 0; list < kLightListCount; ++list) counts |= m_lightLists[list].GetCount() ^ r.listCounts[list];
    if (counts) return false;
    uintptr_t diff = 0;
    for (uint32_t list = 0, next = 0; next < r.lightCount; ++list)
        for (uint32_t i = 0; i < r.listCounts[list]; ++i) diff |= uintptr_t(m_lightLists[list][i]) ^ uintptr_t(r.lights[next++]);
    return diff == 0;
}

void GFXDevice::KeepRepeat(const GFXDeviceContext* context, float depthBias, uint32_t diffuse, uint32_t specular)
{
    RepeatRecord& r = m_repeat;
    r.valid = false;
    const GFXMaterial* material = m_boundMaterial;
    // Parameter blocks are changed through their pointers, which no stamp sees.
    if (!material || material->GetEffectMap0Params() || material->GetEffectMap1Params()) return;
    uint32_t renderer = 0, pass = 0;
    for (uint32_t list = 0; list < kLightListCount; ++list)
        (list < kPassDirectionalList - 1 ? renderer : pass) += m_lightLists[list].GetCount();
    if (renderer > kRepeatLights || pass > kRepeatLights) return;
    uint32_t next = 0;
    for (uint32_t list = 0; list < kLightListCount; ++list)
    {
        const Array<const GFXLightRecord*>& lights = m_lightLists[list];
        r.listCounts[list] = uint8_t(lights.GetCount());
        for (uint32_t i = 0; i < lights.GetCount(); ++i) r.lights[next++] = lights[i];
    }
    r.lightCount = next;
    for (uint32_t i = 0; i < next; ++i) std::memcpy(&r.lightValues[i], r.lights[i], sizeof(GFXLightRecord));

    r.context          = context;
    r.material         = material;
    r.materialStamp    = material->GetContentStamp();
    r.capsWrites       = m_capsWrites;
    r.fixedLightWrites = m_fixedLightWrites;
    r.drawValueWrites  = m_drawValueWrites;
    r.lightListWrites  = m_lightListWrites;
    r.depthBias        = depthBias;
    const GFXVertexBuffer* buffers[3] = {m_boundVertexBuffer, m_boundColorBuffer, m_boundTangentBuffer};
    for (uint32_t i = 0; i < 3; ++i) r.bufferStamps[i] = buffers[i] ? buffers[i]->GetContentStamp() : 0;
    r.boneCount         = m_boneMatrices.GetCount();
    r.projectors        = m_projectors.GetCount();
    r.backEnd           = m_backEnd;
    r.derived           = RepeatDerivedBits(diffuse, specular);
    r.normalMapFormat   = NormalMapFormat();
    r.effectMap0Alpha   = EffectMap0HasAlpha() ? 1 : 0;
    const bool stillNormalMap = (material->GetFlags() & kNormalMapKinds) &&
                                material->GetMapType(GFXMaterial::kSlotNormalMap) == kMapTypeTexture;
    r.formatTextures[0] = EffectMap0StillTexture();
    r.formatTextures[1] = stillNormalMap ? material->GetNormalMap() : nullptr;
    for (uint32_t i = 0; i < 2; ++i) r.formats[i] = r.formatTextures[i] ? r.formatTextures[i]->GetPixelFormat() : 0;
    r.fragmentInputs    = m_capturedFragmentInputs;
    GFXDeviceContext* current = const_cast<GFXDeviceContext*>(context);
    r.lighting       = context->GetStateValue(GFXDeviceContext::kStateLighting);
    r.fixedLights[0] = current->GetDirectionalLights().GetCount();
    r.fixedLights[1] = current->GetPointLights().GetCount();
    r.valid          = true;
}

bool GFXDevice::ReuseKeptSetUp(bool repeated)
{
    GFXDeviceContext* context = GFXDeviceContext::GetCurrent();
    if (!context) return false;
    const KeptSetUp& k = m_kept;
    // The features as computed; the stages write the coordinate generation and matrix bytes
    // again, from the draw's own coordinate transforms.
    m_vertexFeatures = k.vertexFeatures;
    std::memset(m_vertexFeatures.texGen, 0, sizeof(m_vertexFeatures.texGen));
    std::memset(m_vertexFeatures.texMatrix, 0, sizeof(m_vertexFeatures.texMatrix));
    m_skinned          = k.skinned;
    m_skinnedInProgram = k.skinnedInProgram;
    // A repeated draw binds the buffers of the draw before it with their contents unchanged
    // (RepeatHolds compared their stamps with the recorded draw's), so kept streams of those
    // buffers, which no one wrote since, need no look at the stamps; without fog or skinning
    // there are no other vertex constants to write. Drawing code between two draws (a shadow
    // receiver's) may set the streams of the same buffers for other features: the buffers
    // each stream was set from are still compared.
    const KeptStreams&     streams  = m_keptStreams;
    const GFXVertexBuffer* tangents = m_vertexFeatures.tangentFrame ? m_boundTangentBuffer : nullptr;
    if (repeated && !m_skinned && !m_vertexFeatures.heightFog && !m_vertexFeatures.distanceFog &&
        !m_boundLightmapCoordBuffer && streams.context == context &&
        streams.streamWrites == GFXDeviceContext::GetStreamWrites() && streams.buffers[0] == m_boundVertexBuffer &&
        streams.buffers[1] == tangents && streams.buffers[2] == m_boundColorBuffer &&
        streams.skinnedInProgram == m_skinnedInProgram)
        m_colorStreamBound = streams.colorStreamBound;
    else
        SetupVertexConstants();
    m_fragmentFeatures = k.fragmentFeatures;
    AssignKeptStages(context);
    context->SetFragmentProgramSlot(k.fragmentProgram.shader, k.fragmentProgram.word);
    // Other coordinate transforms than the kept draw's select another vertex program.
    if (Diff<sizeof(GFXVertexFeatures)>(&m_vertexFeatures, &k.vertexFeatures) != 0)
    {
        SetFragmentProgramConstants();
        return BindGenericProgramPair();
    }
    context->SetVertexProgramSlot(k.vertexProgram.shader, k.vertexProgram.words[0], k.vertexProgram.words[1]);
    LinkedProgramUniforms* held = nullptr;
    if (LinkedProgramRecord* record = k.linkedProgram)
    {
        context->SetLinkedProgram(record->programName, record->vertexUniformLocations, record->fragmentUniformLocations,
                                  record->samplerLocations, &record->uniforms);
        held = context->GetProgramUniforms();
    }
    // The fixed fragment registers are left alone where the program holds those of the same
    // inputs already; per-pixel lights are written every draw.
    const GFXFragmentFeatures& g = m_fragmentFeatures;
    if (!held || !held->fragmentInputsKnown || g.directionalLights + g.pointLights + g.secondaryPointLights != 0)
    {
        SetFragmentProgramConstants();
        return true;
    }
    GFXFragmentRegisterInputs& in = m_capturedFragmentInputs;
    if (repeated)
    {
        // Of what the registers are made of, only the context's lit colours may differ from
        // the recorded pass's.
        in                = m_repeat.fragmentInputs;
        in.specular       = context->GetStateValue(GFXDeviceContext::kStateSpecular);
        in.alphaReference = context->GetStateValue(GFXDeviceContext::kStateAlphaReference);
    }
    else
        CaptureFragmentRegisterInputs(context, in);
    GFXFragmentRegisterInputs used = in;
    used.DropUnused(k.linkedProgram->fragmentUniformLocations);
    if (Diff<sizeof(used)>(&used, &held->fragmentInputs) != 0) WriteFragmentRegisters(context, in);
    return true;
}

void GFXDevice::ResetDrawState()
{
    if (GFXDeviceContext* context = GFXDeviceContext::GetCurrent())
    {
        context->SetVertexProgramSlot(0, 0, 0);
        context->SetFragmentProgramSlot(0, 0);
        context->SetStateValue(GFXDeviceContext::kStateVertexColorStream, 0);
    }
    std::memset(&m_vertexFeatures, 0, sizeof(m_vertexFeatures));
    std::memset(&m_fragmentFeatures, 0, sizeof(m_fragmentFeatures));
    m_skinned          = 0;
    m_skinnedInProgram = 0;
    m_colorStreamBound = 0;
    m_drawOpacity      = 0.0f;
    // Fragment registers written for a draw that never reached the upload describe no program.
    if (GFXDeviceContext* context = GFXDeviceContext::GetCurrent()) context->SetFragmentRegisterInputs(nullptr);
}
