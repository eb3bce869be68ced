// Shadow receivers: every receiver of a light is drawn once more over the frame with its
// cascades' maps on the first stages. A receiver program compares each fragment's depth in the
// light's space with the map and either multiplies the frame by the shadow colour (hard
// shadows) or adds its shadow term into alpha for a later screen-space blur (soft shadows).
//
// The receiver programs are chosen by the cascade count, the PCF sample count, the light's kind
// and the variant with the light direction; a PCF program that cannot be made gives way to the
// next simpler one, and a receiver whose special program cannot be made at all is drawn through
// the generic program of its material.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include <cstring>

namespace
{
typedef GFXDeviceContext C;

// Render states without a name in the context's table.
constexpr uint32_t kState11       = 11;
constexpr uint32_t kStateFogValue = 13;
constexpr uint32_t kStateNormalize = 15;
constexpr uint32_t kState25       = 25;
constexpr uint32_t kStateFogMode  = 27;
constexpr uint32_t kStateDrawColor0 = 30;
constexpr uint32_t kState48       = 48;
constexpr uint32_t kFogOff        = 256;
constexpr uint32_t kState25Value  = 0x4000000;
constexpr float    kReceiverOffset = -1.0f;

// Combiner codes of a colour-encoded map's stage.
constexpr uint32_t kCombineOperation   = 4;
constexpr uint32_t kColorArgument      = 9;
constexpr uint32_t kAlphaArgument      = 6;
// The vertex record's coordinate byte of a stage generated through its matrix, projectively.
constexpr uint8_t  kProjectedCoordinates = 3;

// Fragment constants feed uFPCustom0 onwards by slot; the light direction feeds uFPLight0Dir.
constexpr uint8_t kUniformCustom0   = 5;
constexpr uint8_t kUniformLight0Dir = 15;

constexpr float kMinFilterRadius = 1e-10f;

// Vertex programs: one cascade without and with the light direction, two cascades; skinned
// receivers add these to the influence count.
constexpr ProgramKey kVertexOneCascade      = 10;
constexpr ProgramKey kVertexOneCascadeLight = 11;
constexpr ProgramKey kVertexTwoCascades     = 12;
constexpr ProgramKey kVertexTwoCascadesLight = 13;
constexpr ProgramKey kSkinnedOneCascade      = 17;
constexpr ProgramKey kSkinnedOneCascadeLight = 21;
constexpr ProgramKey kSkinnedTwoCascades     = 25;
constexpr ProgramKey kSkinnedTwoCascadesLight = 29;

// Fragment programs of one cascade, by light-direction variant (l), colour-encoded map (k) and
// fade (f): [l][k][f].
constexpr ProgramKey kFragmentPCF8[2][2][2]  = {{{84, 48}, {90, 70}}, {{86, 50}, {92, 72}}};
constexpr ProgramKey kFragmentPCF4[2][2][2]  = {{{83, 47}, {89, 69}}, {{85, 49}, {91, 71}}};
constexpr ProgramKey kFragmentPlain[2][2][2] = {{{81, 13}, {87, 67}}, {{82, 24}, {88, 68}}};
constexpr ProgramKey kFragmentLocal[2]       = {14, 25};
constexpr ProgramKey kFragmentTwoCascades[2] = {15, 26};

uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

void SetCustom(C* context, uint32_t slot, float x, float y, float z, float w)
{
    context->SetFragmentConstant(slot, uint8_t(kUniformCustom0 + slot), x, y, z, w);
}

// The light direction as the programs take it: toward the light.
void SetLightDirection(C* context, uint32_t slot, const Vector3* direction)
{
    if (direction)
        context->SetFragmentConstant(slot, kUniformLight0Dir, -direction->x, -direction->y, -direction->z, 0.0f);
    else
        context->SetFragmentConstant(slot, kUniformLight0Dir, 0.0f, 0.0f, 0.0f, 0.0f);
}

void SetMap(GFXTextureStage& stage, const GFXTexture* map)
{
    stage.texture = map ? map->GetDeviceImage() : 0;
    stage.flags   = map ? map->GetState() : 0;
}
}

void GFXDevice::SetShadowDepthMap(uint32_t cascade, GFXTexture* map)
{
    if (cascade >= kShadowCascades || m_shadowDepthMaps[cascade] == map) return;
    if (map) map->AddRef();
    if (m_shadowDepthMaps[cascade]) m_shadowDepthMaps[cascade]->Release();
    m_shadowDepthMaps[cascade] = map;
}

void GFXDevice::SetShadowColorMap(uint32_t cascade, GFXTexture* map)
{
    if (cascade >= kShadowCascades || m_shadowColorMaps[cascade] == map) return;
    if (map) map->AddRef();
    if (m_shadowColorMaps[cascade]) m_shadowColorMaps[cascade]->Release();
    m_shadowColorMaps[cascade] = map;
}

void GFXDevice::ReleaseShadowMaps()
{
    for (uint32_t i = 0; i < kShadowCascades; ++i)
    {
        SetShadowDepthMap(i, nullptr);
        SetShadowColorMap(i, nullptr);
    }
}

uint32_t GFXDevice::GetShadowCascadeCount() const
{
    uint32_t count = 0;
    while (count < kShadowCascades && (m_shadowDepthMaps[count] || m_shadowColorMaps[count])) ++count;
    return count;
}

void GFXDevice::SetShadowMatrix(uint32_t cascade, const Matrix44& objectToMap)
{
    if (cascade >= kShadowCascades) return;
    m_shadowMatrices[cascade] = objectToMap;
    m_shadowMatrices[cascade].Transpose();
}

void GFXDevice::SetShadowSplitDistance(uint32_t cascade, float distance)
{
    if (cascade < kShadowCascades) m_shadowSplits[cascade] = distance;
}

bool GFXDevice::BeginShadowReceivers(bool soft)
{
    C* context = C::GetCurrent();
    if (!context) return true;
    context->ResetState();
    UpdateViewport(1.0f);
    UploadMatrices();

    context->SetStateValue(kStateFogMode, kFogOff);
    context->SetStateValue(C::kStateDepthBiasEnable, 1);
    context->SetStateValue(C::kStateDepthBias, FloatBits(kReceiverOffset));
    context->SetStateValue(kState48, m_slopeScaleDepthBias);
    context->SetStateValue(C::kStateCullEnable, 1);
    context->SetStateValue(kStateNormalize, 0);
    context->SetStateValue(C::kStateBlendEnable, 1);
    context->SetStateValue(C::kStateBlendSource, soft ? C::kBlendOne : C::kBlendZero);
    context->SetStateValue(C::kStateBlendDestination, soft ? C::kBlendOne : C::kBlendSourceColor);
    context->SetStateValue(C::kStateAlphaTest, 0);
    context->SetStateValue(C::kStateAlphaReference, 0);
    context->SetStateValue(C::kStateDepthWrite, 0);
    context->SetStateValue(kState11, 1);
    context->SetStateValue(kStateFogValue, FloatBits(m_fog.density));
    context->SetStateValue(C::kStateFogColor, m_fog.color);
    context->SetStateValue(C::kStateLighting, 0);
    context->SetStateValue(kState25, kState25Value);
    context->SetStateValue(kStateDrawColor0, 255);

    for (uint32_t i = 0; i < kShadowCascades; ++i)
    {
        if (m_shadowDepthMaps[i])
            SetShadowDepthMapStage(i, i);
        else if (m_shadowColorMaps[i])
            SetShadowColorMapStage(i, i);
        else
            break;
    }
    m_shadowReceiving = 1;
    return true;
}

void GFXDevice::SetShadowDepthMapStage(uint32_t cascade, uint32_t stage)
{
    C* context = C::GetCurrent();
    if (!context || cascade >= kShadowCascades || stage >= C::kTextureStageCount) return;
    GFXTextureStage& s = context->GetTextureStage(stage);
    SetMap(s, m_shadowDepthMaps[cascade]);
    s.wrapS = s.wrapT = C::kWrapClamp;
    s.minFilter       = C::kMinFilterNoMipmap;
    s.magFilter       = C::kMagFilterNearest;
    s.maxAnisotropy   = 1;
    const uint32_t units = m_caps.maxTextureUnits < C::kTextureStageCount ? m_caps.maxTextureUnits : C::kTextureStageCount;
    for (uint32_t later = stage + 1; later < units; ++later) context->GetTextureStage(later).texture = 0;
}

void GFXDevice::SetShadowColorMapStage(uint32_t cascade, uint32_t stage)
{
    C* context = C::GetCurrent();
    if (!context || cascade >= kShadowCascades || stage >= C::kTextureStageCount) return;
    GFXTextureStage& s = context->GetTextureStage(stage);
    SetMap(s, m_shadowColorMaps[cascade]);
    s.wrapS = s.wrapT = C::kWrapClamp;
    s.minFilter       = C::kMinFilterNoMipmap;
    s.magFilter       = C::kMagFilterNearest;
    s.texCoordSource  = C::kTexCoordSourceProjective;
    s.colorOperation  = kCombineOperation;
    s.colorArgument1  = kColorArgument;
    s.alphaOperation  = kCombineOperation;
    s.alphaArgument1  = kAlphaArgument;
    const uint32_t units = m_caps.maxTextureUnits < C::kTextureStageCount ? m_caps.maxTextureUnits : C::kTextureStageCount;
    for (uint32_t later = stage + 1; later < units; ++later) context->GetTextureStage(later).texture = 0;
}

bool GFXDevice::EndShadowReceivers()
{
    m_shadowReceiving = 0;
    return true;
}

bool GFXDevice::DrawShadowReceiver(bool genericOnly, const Vector3* lightDirection, const Vector3* lightPosition,
                                   float lightRange, float depthBias, bool fade)
{
    C* context = C::GetCurrent();
    if (!context) return true;
    std::memcpy(context->GetWorld(), m_world.m, sizeof(m_world.m));

    // Every caller of the generic steps binds a material; the shadow manager empties its own,
    // so the built-in one stands in.
    GFXMaterial* const own = m_boundMaterial;
    if (!own) m_boundMaterial = m_builtinMaterial;

    const uint32_t cascades = GetShadowCascadeCount();
    // The skinning of the draw decides the vertex program; it starts from a clean record.
    ComputeVertexFeatures();
    for (uint32_t i = 0; i < cascades; ++i)
    {
        GFXTextureStage& s = context->GetTextureStage(i);
        s.texCoordSource   = C::kTexCoordSourceProjective;
        std::memcpy(s.texGenMatrix, m_shadowMatrices[i].m, sizeof(s.texGenMatrix));
        m_vertexFeatures.texGen[i] = kProjectedCoordinates;
    }
    if (cascades == 0 && !genericOnly)
    {
        ResetDrawState();
        m_boundMaterial = own;
        return true;
    }

    const float* e = m_world.m;
    const float determinant =
        e[0] * (e[5] * e[10] - e[6] * e[9]) - e[1] * (e[4] * e[10] - e[6] * e[8]) + e[2] * (e[4] * e[9] - e[5] * e[8]);
    context->SetStateValue(C::kStateCullFace, determinant < 0.0f ? C::kCullFront : C::kCullBack);

    if (!BindGenericFragmentProgram())
    {
        ResetDrawState();
        m_boundMaterial = own;
        return true;
    }
    SetupVertexConstants();

    ProgramKey vertex = 0, fragment = 0;
    const bool local = lightPosition && lightRange > 0.0f;
    if (genericOnly ||
        !ChooseShadowReceiverPrograms(cascades, local, lightDirection, lightPosition, lightRange, depthBias, fade,
                                      vertex, fragment))
        DrawShadowReceiverGeneric();
    else
    {
        if (!BindSpecialProgram(vertex, fragment)) context->ClearLinkedProgram();
        DrawPrimitives();
    }
    ResetDrawState();
    m_boundMaterial = own;
    return true;
}

bool GFXDevice::DrawShadowReceiverGeneric()
{
    C* context = C::GetCurrent();
    if (!context) return false;
    // A pair that cannot be bound leaves nothing to draw with: the draw is counted and skipped.
    if (!BindGenericProgramPair()) context->ClearLinkedProgram();
    DrawPrimitives();
    return true;
}

bool GFXDevice::ChooseShadowReceiverPrograms(uint32_t cascades, bool local, const Vector3* lightDirection,
                                             const Vector3* lightPosition, float lightRange, float depthBias,
                                             bool fade, ProgramKey& vertex, ProgramKey& fragment)
{
    C* context = C::GetCurrent();
    if (!context) return false;
    const bool  light   = m_shadowLightDirection != 0;
    const bool  colored = m_shadowColorMaps[0] != nullptr;
    const GFXTexture* first = m_shadowDepthMaps[0] ? m_shadowDepthMaps[0] : m_shadowColorMaps[0];
    const float width   = first ? float(first->GetWidth()) : 0.0f;
    const float r       = width > 0.0f ? m_shadowFilterRadius / width : 0.0f;
    const float inverseWidth = width > 0.0f ? 1.0f / width : 0.0f;
    const float fadeScale    = Math::SafeReciprocal(m_shadowFadeEnd - m_shadowFadeStart);
    const uint32_t c = m_shadowColor;
    const float shadow[3] = {float(c >> 24) / 255.0f, float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f};
    const uint8_t influences = m_skinnedInProgram ? m_vertexFeatures.skinInfluences : 0;

    if (cascades >= 2)
    {
        fragment = kFragmentTwoCascades[light];
        if (!CreateSpecialFragmentProgram(fragment)) return false;
        vertex = m_skinnedInProgram ? influences + (light ? kSkinnedTwoCascadesLight : kSkinnedTwoCascades)
                                    : (light ? kVertexTwoCascadesLight : kVertexTwoCascades);
        SetCustom(context, 0, shadow[0], shadow[1], shadow[2], 1.0f);
        SetCustom(context, 1, m_shadowSplits[0], m_shadowSplits[1], m_shadowSplits[2], m_shadowSplits[3]);
        SetCustom(context, 2, m_shadowFadeStart, fadeScale, 0.0f, depthBias);
        SetCustom(context, 3, 1.0f, 0.0f, 0.1f, -0.5f);
        // A local light has no direction to give.
        if (light) SetLightDirection(context, 4, local ? nullptr : lightDirection);
        return true;
    }

    const bool directional = !local;
    const bool filtered    = r > kMinFilterRadius && directional;
    uint32_t   taps        = 0;
    if (filtered && m_shadowPCFSamples == 8 && CreateSpecialFragmentProgram(kFragmentPCF8[light][colored][fade]))
        taps = 8;
    else if (filtered && (m_shadowPCFSamples == 8 || m_shadowPCFSamples == 4) &&
             CreateSpecialFragmentProgram(kFragmentPCF4[light][colored][fade]))
        taps = 4;

    if (taps)
        fragment = taps == 8 ? kFragmentPCF8[light][colored][fade] : kFragmentPCF4[light][colored][fade];
    else if (local)
        fragment = kFragmentLocal[light];
    else
        fragment = kFragmentPlain[light][colored][fade];
    if (!taps && !CreateSpecialFragmentProgram(fragment)) return false;
    vertex = m_skinnedInProgram ? influences + (light ? kSkinnedOneCascadeLight : kSkinnedOneCascade)
                                : (light ? kVertexOneCascadeLight : kVertexOneCascade);

    SetCustom(context, 0, shadow[0], shadow[1], shadow[2], 1.0f);
    SetCustom(context, 1, m_shadowFadeStart, fadeScale, 0.0f, depthBias);
    if (taps)
    {
        SetCustom(context, 2, r, 2.0f, -1.0f, inverseWidth);
        SetCustom(context, 3, r, r, 0.0f, 0.0f);
        SetCustom(context, 4, -r, r, 0.0f, 0.0f);
        if (taps == 8)
        {
            SetCustom(context, 5, 2.0f * r, 0.0f, 0.0f, 0.0f);
            SetCustom(context, 6, 0.0f, 2.0f * r, 0.0f, 0.0f);
        }
        if (light) SetLightDirection(context, taps == 8 ? 7 : 5, lightDirection);
    }
    else if (local)
    {
        SetCustom(context, 2, lightPosition->x, lightPosition->y, lightPosition->z, lightRange);
        SetCustom(context, 3, 1.0f, 0.00005f, 0.1f, -0.5f);
    }
    else
    {
        SetCustom(context, 2, 1.0f, 0.001f, 0.1f, -0.5f);
        if (light) SetLightDirection(context, 3, lightDirection);
    }
    return true;
}
