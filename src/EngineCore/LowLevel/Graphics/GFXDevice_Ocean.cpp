// The ocean surface: one patch at a time with the ocean program pair, mixing a planar
// reflection, a refraction, a fresnel term, a scrolling normal map and scrolling foam.
//
// Without a depth texture the pair is 3 / 38, opaque. A depth texture selects the pairs that
// fade the water by the scene depth (4 / 39, or 4 / 56 with the frame's colour copy as the
// refraction); their constants are set by every call. A pair that cannot be made gives way to
// the generic program of the ocean material, showing the reflection map through the view
// projection.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterialMapParams.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include <cmath>
#include <cstring>

namespace
{
typedef GFXDeviceContext C;

constexpr ProgramKey kVertexPlain      = 3;
constexpr ProgramKey kVertexDepth      = 4;
constexpr ProgramKey kFragmentPlain    = 38;
constexpr ProgramKey kFragmentDepth    = 39;
constexpr ProgramKey kFragmentRefracted = 56;

// Vertex constants uVPCustom0 to 4 and fragment constants uFPCustom0 to 8, by slot.
constexpr uint8_t kUniformVertexCustom0   = 64;
constexpr uint8_t kUniformFragmentCustom0 = 5;

constexpr uint32_t kMaxAnisotropy  = 16;
constexpr uint32_t kStageCount     = 5;
constexpr float    kMinMagnitude   = 0.000001f;
constexpr float    kMinFoamFactor  = 0.001f;
constexpr float    kLog2E          = 1.442695f;
constexpr float    kNoAttenuation  = 9999.0f;
constexpr uint8_t  kViewProjection = 5; // the coordinate generation of the generic fall-back

float Byte(uint32_t color, int shift) { return float((color >> shift) & 0xFF) / 255.0f; }

Matrix44 FromArray(const float (&values)[16])
{
    Matrix44 m;
    std::memcpy(m.m, values, sizeof(m.m));
    return m;
}

// Clip coordinates to texture space: x and y from [-w, w] to [0, w]; the reflection is drawn
// upside down, so its v runs the other way.
const float kClipToTexture[16]        = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1};
const float kClipToFlippedTexture[16] = {0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1};

void SetStage(GFXTextureStage& s, const GFXTexture* texture, uint32_t wrap, uint32_t minFilter, uint32_t magFilter,
              uint32_t anisotropy)
{
    // A missing map binds nothing: the programs then read what the library gives for name 0.
    s.texture       = texture ? texture->GetDeviceImage() : 0;
    s.flags         = texture ? texture->GetState() : 0;
    s.wrapS = s.wrapT = wrap;
    s.minFilter     = minFilter;
    s.magFilter     = magFilter;
    s.maxAnisotropy = anisotropy;
}

uint32_t MipFilter(const GFXTexture* texture)
{
    return texture && texture->GetMipCount() >= 2 ? C::kMinFilterLinearMipmap2 : C::kMinFilterNoMipmap2;
}
}

bool GFXDevice::DrawOceanSurface(GFXTexture* depthTexture, float depthAttenuation, float nearDistance,
                                 float farDistance, bool framebufferRefraction, uint32_t underwaterFogColor,
                                 float underwaterFogDensity, uint32_t surfaceColor, GFXTexture* reflection,
                                 GFXTexture* refraction, GFXTexture* normalMap, const float normalMapScroll[2],
                                 float normalMapTiling, GFXTexture* foamMap, const float foamMapScroll[2],
                                 float foamMapTiling, float wavesAmplitude, float reflectionNoiseScale,
                                 float refractionNoiseScale, float fresnelPower, float fresnelBias,
                                 float surfaceColorMaxDistance, bool useDepthOffset)
{
    C* context = C::GetCurrent();
    if (!context) return true;
    context->ResetState();
    SetDrawParameter(&GFXDrawParameters::forcedOffset, useDepthOffset ? 1 : 0);
    SetDrawParameter(&GFXDrawParameters::mirrored, 0);
    SetDrawParameter(&GFXDrawParameters::depthBias, 0.0f);
    UpdateViewport(1.0f);
    UpdateProgramConstants();
    SetupVertexStreams();

    const bool depth = depthTexture != nullptr;
    context->SetStateValue(C::kStateBlendEnable, depth ? 1 : 0);
    context->SetStateValue(C::kStateBlendSource, C::kBlendSourceAlpha);
    context->SetStateValue(C::kStateBlendDestination, C::kBlendOneMinusSourceAlpha);
    context->SetStateValue(C::kStateAlphaTest, 0);
    context->SetStateValue(C::kStateDepthWrite, 1);
    context->SetStateValue(C::kStateDepthTest, 1);
    context->SetStateValue(C::kStateCullEnable, 0);

    const uint32_t anisotropy = m_caps.maxAnisotropy < kMaxAnisotropy ? m_caps.maxAnisotropy : kMaxAnisotropy;
    const bool refractionMirrored = refraction && !refraction->IsNotPowerOfTwo();
    GFXTextureStage* stages[kStageCount];
    for (uint32_t i = 0; i < kStageCount; ++i) stages[i] = &context->GetTextureStage(i);
    SetStage(*stages[0], reflection, C::kWrapMirroredRepeat, C::kMinFilterNoMipmap2, C::kMagFilterLinear, anisotropy);
    SetStage(*stages[1], refraction, refractionMirrored ? C::kWrapMirroredRepeat : C::kWrapClamp,
             C::kMinFilterNoMipmap2, C::kMagFilterLinear, anisotropy);
    SetStage(*stages[2], normalMap, C::kWrapRepeat, MipFilter(normalMap), C::kMagFilterLinear, anisotropy);
    SetStage(*stages[3], foamMap, C::kWrapRepeat, MipFilter(foamMap), C::kMagFilterLinear, 1);
    SetStage(*stages[4], depthTexture, C::kWrapClamp, C::kMinFilterNoMipmap, C::kMagFilterNearest, 1);
    stages[0]->texCoordSource = C::kTexCoordSourceProjective;
    stages[1]->texCoordSource = C::kTexCoordSourceProjective;
    m_primitiveType = kPrimitiveTriangleList;

    const ProgramKey vertex   = depth ? kVertexDepth : kVertexPlain;
    const ProgramKey fragment = !depth ? kFragmentPlain : (framebufferRefraction ? kFragmentRefracted : kFragmentDepth);
    if (!CreateSpecialVertexProgram(vertex) || !CreateSpecialFragmentProgram(fragment))
    {
        DrawOceanGeneric();
        ResetDrawState();
        return true;
    }
    if (!BindSpecialProgram(vertex, fragment))
    {
        // Drawn at once, with the state so far and no ocean constants.
        DrawPrimitives();
        ResetDrawState();
        return true;
    }

    // Reflection and refraction coordinates: the object-space position through the world,
    // view and projection into the textures; each row gives one coordinate.
    Matrix44 viewWorld, clip, reflectionMatrix, refractionMatrix;
    viewWorld.Multiply(m_view, m_world);
    clip.Multiply(m_projection, viewWorld);
    reflectionMatrix.Multiply(FromArray(kClipToFlippedTexture), clip);
    refractionMatrix.Multiply(FromArray(kClipToTexture), clip);
    reflectionMatrix.Transpose();
    refractionMatrix.Transpose();
    std::memcpy(stages[0]->texGenMatrix, reflectionMatrix.m, sizeof(reflectionMatrix.m));
    std::memcpy(stages[1]->texGenMatrix, refractionMatrix.m, sizeof(refractionMatrix.m));

    const float* e = m_world.m;
    const float  inverseW = std::fabs(e[15]) < kMinMagnitude ? 0.0f : 1.0f / e[15];
    float foamFactor = kMinFoamFactor;
    if (std::fabs(wavesAmplitude * 0.5f) >= kMinMagnitude && 2.0f / wavesAmplitude >= kMinFoamFactor)
        foamFactor = 2.0f / wavesAmplitude;
    auto vertexConstant = [context](uint32_t slot, float x, float y, float z, float w) {
        context->SetVertexConstant(slot, uint8_t(kUniformVertexCustom0 + slot), x, y, z, w);
    };
    vertexConstant(0, e[12] * inverseW, e[13] * inverseW, e[14] * inverseW, foamFactor);
    vertexConstant(1, normalMapTiling, foamMapTiling, 0.0f, 1.0f);
    vertexConstant(2, -normalMapScroll[0], -normalMapScroll[1], 0.0f, 0.0f);
    vertexConstant(3, -foamMapScroll[0], -foamMapScroll[1], 0.0f, 0.0f);
    vertexConstant(4, m_fog.heightLevel, m_fog.heightDensityFactor, -m_fog.distanceStart, m_fog.option3 ? 1.0f : 0.0f);

    auto fragmentConstant = [context](uint32_t slot, float x, float y, float z, float w) {
        context->SetFragmentConstant(slot, uint8_t(kUniformFragmentCustom0 + slot), x, y, z, w);
    };
    const Vector3& eye = m_cameraPosition;
    fragmentConstant(0, eye.x, eye.y, eye.z, 1.0f);
    fragmentConstant(1, Byte(surfaceColor, 24), Byte(surfaceColor, 16), Byte(surfaceColor, 8),
                     1.0f - Byte(surfaceColor, 0));
    fragmentConstant(2, fresnelPower, fresnelBias, surfaceColorMaxDistance, 1.0f);
    fragmentConstant(3, reflectionNoiseScale, framebufferRefraction ? 2.0f * refractionNoiseScale : refractionNoiseScale,
                     0.0f, 1.0f);
    const float attenuation = depthAttenuation <= kMinMagnitude ? kNoAttenuation : 1.0f / depthAttenuation;
    fragmentConstant(4, 1.0f / nearDistance, -(farDistance - nearDistance) / (nearDistance * farDistance),
                     1.0f / (farDistance - nearDistance), attenuation);
    if (depth && m_currentRenderTarget)
    {
        const float* v = m_currentRenderTarget->m_viewport;
        fragmentConstant(5, v[0] + v[2] * 0.5f, v[1] + v[3] * 0.5f, 0.0f, 0.0f);
        fragmentConstant(6, v[2] * 0.5f, v[3] * 0.5f, 1.0f, 1.0f);
    }
    if (framebufferRefraction)
        fragmentConstant(7, Byte(underwaterFogColor, 24), Byte(underwaterFogColor, 16), Byte(underwaterFogColor, 8),
                         underwaterFogDensity * kLog2E);
    const bool fogged = m_boundMaterial && (m_boundMaterial->GetFlags() & GFXMaterial::kFlagReceiveFog);
    fragmentConstant(8, Byte(m_fog.color, 24), Byte(m_fog.color, 16), Byte(m_fog.color, 8),
                     fogged ? m_fog.density * kLog2E : 0.0f);

    DrawPrimitives();
    ResetDrawState();
    return true;
}

bool GFXDevice::DrawOceanGeneric()
{
    C* context = C::GetCurrent();
    if (!context) return false;
    GFXMaterial* const own = m_boundMaterial;
    if (!own) m_boundMaterial = m_builtinMaterial;

    ComputeVertexFeatures();
    GFXMaterialMapParams projection;
    projection.texGenMode = kViewProjection;
    static const float kOffset[2] = {0.0f, 0.0f}, kScale[2] = {1.0f, 1.0f}, kRotation[3] = {0.0f, 0.0f, 0.0f};
    SetupStageTexCoords(&projection, kOffset, kScale, kRotation, 0);
    SetupVertexConstants();

    // The reflection on stage 0 stands for the material's first map, whatever the material has.
    bool ready = ComputeFragmentFeatures();
    if (ready)
    {
        GFXFragmentFeatures& g = m_fragmentFeatures;
        if (g.effectMapMode == 0) g.effectMapMode = 1;
        g.effectMap0Projected = 1;
        ready = SetupGenericFragmentStage(false) && BindGenericProgramPair();
    }
    if (!ready) context->ClearLinkedProgram();
    DrawPrimitives();
    m_boundMaterial = own;
    return ready;
}
