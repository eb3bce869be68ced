// Texture stages of a material draw: each map resolved to a texture, bound with its wrap
// modes and filters, and given its coordinate generation and texture matrix.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include <cmath>
#include <cstring>

namespace
{
// Fills one texture stage per call for the effect, normal, specular and lightmap maps of a draw. A
// map setup picks its source from the device's override or the bound material, resolves it to a
// texture, binds and records it, then writes the sampler. Binding comes before the sampler because
// it can change the mipmap choice the sampler depends on. Effect maps and the lightmap go on to
// texture coordinates, where both kinds of parameter record meet in one shared routine. Results
// land in the current context's stage, in m_vertexFeatures and in m_keptStages, whose steady flag
// is cleared when a stage's content may change by itself.
typedef GFXDeviceContext C;
typedef GFXMaterial      M;

// Angles closer to zero than this count as no rotation, which selects the plain scale and offset
// matrix.
constexpr float kMinAngle = 0.000001f;
// Generation codes of a stage.
constexpr uint32_t kTexGenSphereMap  = 32;
constexpr uint32_t kTexGenPlanar     = C::kTexCoordSourcePlanar;
constexpr uint32_t kTexGenProjective = C::kTexCoordSourceProjective;
// texGen values of the vertex record.
constexpr uint8_t kKeySphereMap  = 1;
constexpr uint8_t kKeyPlanar     = 2;
constexpr uint8_t kKeyProjective = 3;
// The vertex record describes stages 0 to 3 only.
constexpr uint32_t kKeyStages = 4;

// Each group of four picks the source of one coordinate. With kPlaneYZ the point (3, 5, 7) gives u
// = 5 and v = 7, with kPlaneXZ it gives u = 3 and v = 7.
const float kPlaneXY[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const float kPlaneYZ[16] = {0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const float kPlaneXZ[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The elements are copied in storage order with no transposition, so a translation sits in
// elements 12 to 14.
Matrix44 FromArray(const float (&values)[16])
{
    Matrix44 m;
    std::memcpy(m.m, values, sizeof(m.m));
    return m;
}
}

// The coordinate source of a stage: a material's map parameter block or the device's
// modifier record, which share their meaning but not their layout.
struct GFXStageCoordSource
{
    // Values 1 to 8 choose a coordinate generation; with any other value the stage keeps the
    // source it has.
    uint8_t             mode;
    // The kWave bits of GFXMaterialMapParams, whichever record the source was filled from. A wave
    // is read only when its bit is set.
    uint8_t             flags;
    // The four waves are borrowed from the record, which has to outlive the call that uses this
    // source.
    const WaveModifier* scaleU;
    const WaveModifier* scaleV;
    const WaveModifier* offsetU;
    const WaveModifier* offsetV;
};

// The kind alone decides the cast, so it must match the real type of the resource. noMipmaps is
// only raised here, never lowered: callers start it at false, and it can come back true even when
// the result is null, as with a movie that has no frame.
GFXTexture* GFXDevice::ResolveMap(uint8_t kind, RefCounted* resource, bool firstClipFrame, bool& noMipmaps) const
{
    if (!resource) return nullptr;
    GFXTexture* texture = nullptr;
    switch (kind)
    {
    case kMapTypeTexture: texture = static_cast<GFXTexture*>(resource); break;
    case kMapTypeTextureClip:
    {
        const GFXTextureClip* clip = static_cast<GFXTextureClip*>(resource);
        // A clip without frames resolves to nothing. Otherwise the frame follows m_deviceTime, so
        // the same clip can give another texture on the next draw.
        if (clip->GetFrameCount() > 0) texture = firstClipFrame ? clip->GetFrame(0) : clip->GetFrameAtTime(m_deviceTime);
        break;
    }
    case kMapTypeRenderMap:
        texture   = static_cast<GFXRenderMap*>(resource)->GetColorTexture();
        noMipmaps = true;
        break;
    case kMapTypeMovie:
        texture   = static_cast<MOVMovie*>(resource)->GetFrame();
        noMipmaps = true;
        break;
    case kMapTypePixelMap:
        texture   = static_cast<GFXPixelMap*>(resource)->GetTexture();
        noMipmaps = true;
        break;
    default: return nullptr;
    }
    if (texture && texture->GetMipCount() < 2) noMipmaps = true;
    return texture;
}

// Binding a texture into a stage: the built-in texture stands in for a missing one.
static void BindStage(GFXDevice& device, uint32_t stage, const GFXTexture* texture, bool& noMipmaps)
{
    if (!texture || texture->GetDeviceImage() == 0) noMipmaps = false;
    device.BindTextureToStage(stage, texture);
}

// Keeps the image, state and mip count beside the pointer, as they are at this moment. A null
// texture is recorded as zeros, and stages from kStages up are not recorded.
void GFXDevice::NoteStageTexture(uint32_t stage, const GFXTexture* texture)
{
    KeptStages& k = m_keptStages;
    if (stage >= KeptStages::kStages) return;
    k.textures[stage] = texture;
    k.images[stage]   = texture ? texture->GetDeviceImage() : 0;
    k.states[stage]   = texture ? texture->GetState() : 0;
    k.mips[stage]     = texture ? texture->GetMipCount() : 0;
}

// Translates the material's addressing and filtering modes into stage values. Without a material,
// or with a mode outside the cases below, the corresponding values stay as the stage had them. The
// result is true on every path.
bool GFXDevice::SetupStageSampler(const GFXMaterial* material, uint32_t stage, bool noMipmaps, bool forceClamp)
{
    C* context = C::GetCurrent();
    if (!context || stage >= C::kTextureStageCount || !material) return true;
    GFXTextureStage& s = context->GetTextureStage(stage);
    switch (material->GetTextureAddressingMode())
    {
    // forceClamp overrides the repeating modes 0 and 2; mode 1 clamps in any case.
    case 0: s.wrapS = s.wrapT = forceClamp ? C::kWrapClamp : C::kWrapRepeat; break;
    case 1: s.wrapS = s.wrapT = C::kWrapClamp; break;
    case 2: s.wrapS = s.wrapT = forceClamp ? C::kWrapClamp : C::kWrapMirroredRepeat; break;
    default: break;
    }
    const uint32_t anisotropy = m_values.anisotropy;
    // Modes 0 to 2 use mipmaps unless noMipmaps is set, in which case modes 1 and 2 end up
    // identical. Modes 3 and 4 ignore the flag and never use mipmaps. The modes with nearest
    // magnification also hold anisotropy at 1.
    switch (material->GetTextureFilteringMode())
    {
    case 0:
        s.minFilter     = noMipmaps ? C::kMinFilterNoMipmap : C::kMinFilterNearestMipmap;
        s.magFilter     = C::kMagFilterNearest;
        s.maxAnisotropy = 1;
        break;
    case 1:
        s.minFilter     = noMipmaps ? C::kMinFilterNoMipmap2 : C::kMinFilterNearestMipmap2;
        s.magFilter     = C::kMagFilterLinear;
        s.maxAnisotropy = anisotropy;
        break;
    case 2:
        s.minFilter     = noMipmaps ? C::kMinFilterNoMipmap2 : C::kMinFilterLinearMipmap2;
        s.magFilter     = C::kMagFilterLinear;
        s.maxAnisotropy = anisotropy;
        break;
    case 3:
        s.minFilter     = C::kMinFilterNoMipmap;
        s.magFilter     = C::kMagFilterNearest;
        s.maxAnisotropy = 1;
        break;
    case 4:
        s.minFilter     = C::kMinFilterNoMipmap2;
        s.magFilter     = C::kMagFilterLinear;
        s.maxAnisotropy = anisotropy;
        break;
    default: s.maxAnisotropy = anisotropy; break;
    }
    return true;
}

// Wraps a material's parameter block in the common source form. A missing block is passed on as
// null rather than as an empty source, because only a null source lets an identity transform skip
// the texture matrix.
bool GFXDevice::SetupStageTexCoords(const GFXMaterialMapParams* block, const float offset[2], const float scale[2],
                                    const float rotation[3], uint32_t stage)
{
    if (!block) return ApplyStageTexCoords(nullptr, offset, scale, rotation, stage);
    const GFXStageCoordSource source = {block->texGenMode, block->waveFlags,
                                        &block->waves[GFXMaterialMapParams::kRecordScaleU],
                                        &block->waves[GFXMaterialMapParams::kRecordScaleV],
                                        &block->waves[GFXMaterialMapParams::kRecordOffsetU],
                                        &block->waves[GFXMaterialMapParams::kRecordOffsetV]};
    return ApplyStageTexCoords(&source, offset, scale, rotation, stage);
}

// Works in two independent halves: first the coordinate generation chosen by the mode, then the
// texture matrix from scale, offset, rotation and waves. rotation holds the centre in its first
// two elements and the angle in the third.
bool GFXDevice::ApplyStageTexCoords(const GFXStageCoordSource* block, const float offset[2], const float scale[2],
                                    const float rotation[3], uint32_t stage)
{
    C* context = C::GetCurrent();
    if (!context || stage >= C::kTextureStageCount) return true;
    GFXTextureStage& s = context->GetTextureStage(stage);
    // Stages past the vertex record still get their context state; only the record entry is
    // skipped.
    const bool inKey = stage < kKeyStages;

    if (block && block->mode >= 1 && block->mode <= 8)
    {
        const uint8_t mode = block->mode;
        if (mode == 1)
        {
            s.texCoordSource = kTexGenSphereMap;
            if (inKey) m_vertexFeatures.texGen[stage] = kKeySphereMap;
        }
        else if (mode == 5)
        {
            // Projection onto the view: clip space to the view rectangle's texture space.
            const float* r = m_viewRectangle;
            const float  v[16] = {r[2], 0, 0, 0, 0, r[3], 0, 0, 0, 0, 1, 0, r[0], r[1], 0, 1};
            // b takes -1..1 to 0..1, and v takes 0..1 to r[0]..r[0] + r[2]. A clip x of -1
            // therefore lands on r[0] and a clip x of 1 on the far edge of the rectangle.
            const float  b[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1};
            Matrix44 vb, m;
            vb.Multiply(FromArray(v), FromArray(b));
            m.Multiply(vb, m_projection);
            // The generation matrix is stored with one coordinate's equation per group of four, as
            // in the plane tables, hence the transposition.
            m.Transpose();
            std::memcpy(s.texGenMatrix, m.m, sizeof(s.texGenMatrix));
            s.texCoordSource = kTexGenProjective;
            if (inKey) m_vertexFeatures.texGen[stage] = kKeyProjective;
        }
        else
        {
            // Modes 2 and 6 take XY, 3 and 7 take YZ, 4 and 8 take XZ. The upper three use the
            // position without the world matrix.
            const float (*plane)[16] = (mode == 2 || mode == 6) ? &kPlaneXY : (mode == 3 || mode == 7) ? &kPlaneYZ : &kPlaneXZ;
            Matrix44 m = FromArray(*plane);
            if (mode <= 4)
            {
                // World-space coordinates.
                Matrix44 wt = m_world;
                // The plane tables are already transposed, so the world matrix has to be as well.
                // A product of transposes reverses the order: the position goes through the world
                // matrix first and the plane second.
                wt.Transpose();
                m.Multiply(wt, FromArray(*plane));
            }
            std::memcpy(s.texGenMatrix, m.m, sizeof(s.texGenMatrix));
            s.texCoordSource = kTexGenPlanar;
            if (inKey) m_vertexFeatures.texGen[stage] = kKeyPlanar;
        }
    }

    const uint8_t flags = block ? block->flags : 0;
    const float   angle = rotation[2];
    // With a source present the matrix is written even if it is the identity. On this early return
    // words[1] and texMatrix are left alone, so a matrix set up earlier for the stage is not
    // cleared here.
    if (!block && offset[0] == 0.0f && offset[1] == 0.0f && scale[0] == 1.0f && scale[1] == 1.0f &&
        std::fabs(angle) < kMinAngle)
        return true;

    float su = scale[0], sv = scale[1], ou = offset[0], ov = offset[1];
    // Without a block flags is 0, which keeps the null pointer from being followed. Scale waves
    // multiply and offset waves add: a scale of 2 with a wave of 0.5 gives 1, an offset of 0.25
    // with a wave of 0.5 gives 0.75.
    if (flags & GFXMaterialMapParams::kWaveScaleU) su *= block->scaleU->Evaluate(m_deviceTime);
    if (flags & GFXMaterialMapParams::kWaveScaleV) sv *= block->scaleV->Evaluate(m_deviceTime);
    if (flags & GFXMaterialMapParams::kWaveOffsetU) ou += block->offsetU->Evaluate(m_deviceTime);
    if (flags & GFXMaterialMapParams::kWaveOffsetV) ov += block->offsetV->Evaluate(m_deviceTime);

    Matrix44 m;
    if (std::fabs(angle) < kMinAngle)
    {
        // Scales about the origin and then shifts; the centre is not used. With scale 2 and offset
        // 0.5, u = 0.25 becomes 1.
        const float t[16] = {su, 0, 0, 0, 0, sv, 0, 0, 0, 0, 1, 0, ou, ov, 0, 1};
        m = FromArray(t);
    }
    else
    {
        const float sArray[16] = {su, 0, 0, 0, 0, sv, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        Matrix44 scaled = FromArray(sArray);
        Quaternion q;
        q.SetFromEulerAngles(0.0f, 0.0f, angle);
        scaled.Rotate(q);
        Matrix44 toCentre = Matrix44::Identity(), fromCentre = Matrix44::Identity();
        toCentre.m[12]   = rotation[0];
        toCentre.m[13]   = rotation[1];
        fromCentre.m[12] = -rotation[0];
        fromCentre.m[13] = -rotation[1];
        Matrix44 first;
        // The centre is moved to the origin, the map is scaled and rotated there, and the centre
        // is moved back. A centre of (0.5, 0.5) therefore stays where it is, whatever the angle
        // and scale.
        first.Multiply(toCentre, scaled);
        m.Multiply(first, fromCentre);
        // The offset moves along the map's rotated axes.
        const Vector3 shift = m.TransformVector(Vector3(ou, ov, 0.0f));
        m.m[12] += shift.x;
        m.m[13] += shift.y;
        m.m[14] += shift.z;
    }
    // This mark and the texMatrix entry below go with the matrix, and the three have to be set
    // together.
    s.words[1] = 1;
    std::memcpy(s.textureMatrix, m.m, sizeof(s.textureMatrix));
    if (inKey) m_vertexFeatures.texMatrix[stage] = 1;
    return true;
}

// No material takes part, so wrap and filters are fixed here instead of coming from
// SetupStageSampler. The source passed on is never null, so this stage gets a texture matrix even
// when no wave is active.
bool GFXDevice::SetupLightmapStage(uint32_t stage)
{
    C* context = C::GetCurrent();
    if (!context || stage >= C::kTextureStageCount) return true;
    // The waves are evaluated at m_deviceTime, so the matrix can change while the bindings stay
    // the same.
    m_keptStages.steady = false;
    BindTextureToStage(stage, m_boundLightmapTexture);
    GFXTextureStage& s = context->GetTextureStage(stage);
    s.wrapS = s.wrapT = C::kWrapClamp;
    s.minFilter       = C::kMinFilterNoMipmap2;
    s.magFilter       = C::kMagFilterLinear;
    const GFXTexCoordModifiers& r = m_texCoordModifiers;
    // The record keeps its waves as scale u, scale v, offset u, offset v.
    const GFXStageCoordSource source = {r.mode, r.flags, &r.waves[0], &r.waves[1], &r.waves[2], &r.waves[3]};
    static const float kOffset[2] = {0.0f, 0.0f}, kScale[2] = {1.0f, 1.0f}, kRotation[3] = {0.0f, 0.0f, 0.0f};
    return ApplyStageTexCoords(&source, kOffset, kScale, kRotation, stage);
}

// Looks for a texture in the override first, then in the material's slot, and for index 0 also in
// the scene colour of the current render target. index also selects the transform and must be 0 or
// 1.
bool GFXDevice::SetupEffectMapStage(uint32_t index, uint32_t stage)
{
    const GFXMaterial* material = m_boundMaterial;
    const GFXTexCoordTransform& transform = m_texCoordTransforms[index];
    // Local copies, because the scene colour case below adjusts them and the device's transform
    // must not pick that up.
    float offset[2] = {transform.offset[0], transform.offset[1]};
    float scale[2]  = {transform.scale[0], transform.scale[1]};
    bool  noMipmaps = false, forceClamp = false;

    GFXTexture* texture = nullptr;
    const GFXMapOverride& o = m_mapOverrides[index];
    if (o.resource && o.kind >= kMapTypeTexture && o.kind <= kMapTypePixelMap)
    {
        texture = ResolveMap(o.kind, o.resource, false, noMipmaps);
        if (o.kind != kMapTypeTexture) m_keptStages.steady = false;
    }
    // An override that resolves to nothing falls through to the material, unlike in
    // SetupSurfaceMapStage.
    if (!texture && material)
    {
        // The failed override may have raised the flag, for example a render map without a colour
        // texture.
        noMipmaps = false;
        const GFXMaterial::Slot slot = index == 0 ? GFXMaterial::kSlotEffectMap0 : GFXMaterial::kSlotEffectMap1;
        const GFXMapType kind = material->GetMapType(slot);
        if (kind != kMapTypeUnknown)
        {
            texture = ResolveMap(kind, material->GetMapResource(slot), false, noMipmaps);
            if (kind != kMapTypeTexture) m_keptStages.steady = false;
        }
        else if (index == 0 && (material->GetFlagsExt() & M::kFlagExtEffectMap0SceneColor) && m_currentRenderTarget)
        {
            m_keptStages.steady = false;
            GFXRenderTarget* target = m_currentRenderTarget;
            texture    = target->GetSceneColorTexture(true);
            forceClamp = true;
            if (texture && texture->GetMipCount() < 2) noMipmaps = true;
            scale[0] *= target->m_sceneColorScale[0];
            scale[1] *= target->m_sceneColorScale[1];
            offset[0] += target->m_sceneColorOffset[0];
            offset[1] += target->m_sceneColorOffset[1];
        }
    }
    BindStage(*this, stage, texture, noMipmaps);
    NoteStageTexture(stage, texture);
    SetupStageSampler(material, stage, noMipmaps, forceClamp);
    const GFXMaterialMapParams* block =
        material ? (index == 0 ? material->GetEffectMap0Params() : material->GetEffectMap1Params()) : nullptr;
    // The material's parameter block counts only while its flag is set; otherwise the device's
    // plain transform is applied alone.
    if (block && material && !(material->GetFlags() & (index == 0 ? M::kFlagEffectMap0Params : M::kFlagEffectMap1Params)))
        block = nullptr;
    // A block can bring in the time, the world matrix or the projection, each of which can change
    // without a new binding.
    if (block) m_keptStages.steady = false;
    return SetupStageTexCoords(block, offset, scale, transform.rotation, stage);
}

bool GFXDevice::SetupEffectMap0Stage(uint32_t stage) { return SetupEffectMapStage(0, stage); }
bool GFXDevice::SetupEffectMap1Stage(uint32_t stage) { return SetupEffectMapStage(1, stage); }

// Index 2 is the normal map, and any other index is treated as the specular map. No coordinate
// generation or texture matrix is set, so the stage keeps what it has for both.
bool GFXDevice::SetupSurfaceMapStage(uint32_t index, uint32_t stage)
{
    const GFXMaterial* material = m_boundMaterial;
    bool noMipmaps = false;
    GFXTexture* texture = nullptr;
    const GFXMapOverride& o = m_mapOverrides[index];
    if (o.resource)
    {
        texture = ResolveMap(o.kind, o.resource, false, noMipmaps); // nothing resolved: the built-in texture
        if (o.kind != kMapTypeTexture) m_keptStages.steady = false;
    }
    else if (material)
    {
        const GFXMaterial::Slot slot = index == 2 ? GFXMaterial::kSlotNormalMap : GFXMaterial::kSlotSpecularMap;
        // Only a clip needs resolving by time; for the other kinds the material's own getter
        // supplies the texture, and its mip count is checked here instead of in ResolveMap.
        if (material->GetMapType(slot) == kMapTypeTextureClip)
        {
            m_keptStages.steady = false;
            texture = ResolveMap(kMapTypeTextureClip, material->GetMapResource(slot), false, noMipmaps);
        }
        else
        {
            texture = index == 2 ? material->GetNormalMap() : material->GetSpecularMap();
            if (texture && texture->GetMipCount() < 2) noMipmaps = true;
        }
    }
    BindStage(*this, stage, texture, noMipmaps);
    NoteStageTexture(stage, texture);
    SetupStageSampler(material, stage, noMipmaps, false);
    C* context = C::GetCurrent();
    if (index == 2 && !noMipmaps && context && stage < C::kTextureStageCount)
    {
        // Normal maps always filter between their levels.
        GFXTextureStage& s = context->GetTextureStage(stage);
        s.minFilter = C::kMinFilterLinearMipmap2;
        s.magFilter = C::kMagFilterLinear;
    }
    return true;
}

// The surface maps share m_mapOverrides with the effect maps, which occupy entries 0 and 1.
bool GFXDevice::SetupNormalMapStage(uint32_t stage) { return SetupSurfaceMapStage(2, stage); }
bool GFXDevice::SetupSpecularMapStage(uint32_t stage) { return SetupSurfaceMapStage(3, stage); }
