// The drawing of a shadow pass: each cascade's map rendered from the row's casters with the
// light's matrices, then each receiving subset drawn again over the frame by the device's
// receiver programs, which darken what the maps show in shadow.
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Rendering/ShadowManager.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace
{
typedef GFXMaterial M;

// Every channel at its maximum: texels that no caster covers keep this value.
const uint32_t kClearValue     = 0xFFFFFFFF;
const int32_t  kShadowPasses   = 15;
const float    kCasterOffset   = -2.0f;
const float    kReceiverRange  = -1.0f; // a directional light has no range
// Opacities come from bytes, so the smallest step above zero is 1/255, about 0.004. This limit
// therefore drops subsets that are fully faded and keeps faint ones, unless an override blends
// them down further.
const float    kFadedOut       = 1e-6f;
const uint8_t  kAlphaTestedType = 1;

// Decides which path a cascade takes: a texture with this usage receives depth directly, anything
// else, null included, sends the pass to the colour map.
bool IsDepthTexture(const GFXTexture* texture) { return texture && texture->GetUsage() == GFXTexture::kUsageRenderTexture; }

// Formats not listed count as opaque, and so does a missing texture. DrawCaster then draws the
// subset solid, without a texture lookup.
bool HasAlpha(const GFXTexture* texture)
{
    if (!texture) return false;
    switch (texture->GetPixelFormat())
    {
    case 3: case 5: case 7: case 9: case 12: case 13: case 20: case 21: case 26: case 27: case 28: case 30: return true;
    default: return false;
    }
}

// The sources of effect map 0 are spread over two flag words, so both have to be tested before the
// material is asked for the map.
bool HasEffectMap0(const GFXMaterial* m)
{
    return (m->GetFlags() & (M::kFlagEffectMap0Texture | M::kFlagEffectMap0TextureClip | M::kFlagEffectMap0RenderMap |
                             M::kFlagEffectMap0Movie)) ||
           (m->GetFlagsExt() & (M::kFlagExtEffectMap0PixelMap | M::kFlagExtEffectMap0SceneColor));
}

// True when the sphere lies wholly behind one plane; plane normals point into the frustum. With
// radius 2, a distance of -2 is outside and -1.9 is not. A sphere near an edge can pass while
// being outside, which is why DrawCaster follows up with the box test.
bool OutsideOnePlane(const Frustum& frustum, const BoundingSphere& sphere)
{
    for (const Plane& plane : frustum.planes)
        if (plane.GetDistance(sphere.center) <= -sphere.radius) return true;
    return false;
}

// The shadow draws set only vertex and index buffers. Streams left bound by earlier draws would
// otherwise still be attached, with data belonging to another mesh.
void ReleaseOtherStreams(GFXDevice* device)
{
    device->SetColorBuffer(nullptr);
    device->SetTangentBuffer(nullptr);
    device->SetLightmapCoordinateBuffer(nullptr);
}

// The screen size is capped at 1 by GetScreenSizeFactor, so the first branch is reached only by
// objects at that cap. They use the instance's own culled indices if it has them for this subset;
// everything else gets the level of detail for its size.
GFXIndexBuffer* ChooseIndices(GFXMeshInstance* instance, GFXMeshSubset* subset, uint32_t index, float screenSize)
{
    if (screenSize >= 1.0f && (instance->GetStateFlags() & GFXMeshInstance::kStateCullIndexBuffers))
        if (GFXIndexBuffer* own = instance->GetSubsetCullIndexBuffer(index)) return own;
    return subset->GetLODIndexBuffer(screenSize);
}

// The override is blended in by its factor: a material opacity of 1.0 with an override of 0.2 at
// factor 0.5 gives 0.5 + 0.1 = 0.6. Factor 0 leaves the material's value, factor 1 replaces it.
float SubsetOpacity(const GFXMaterial* material, const GFXMeshInstance* instance, uint32_t subset)
{
    float opacity = float(material->GetOpacity()) / 255.0f;
    if (const GFXMeshSubsetOverride* o = instance->FindSubsetOverride(subset))
        opacity = opacity * (1.0f - o->opacityFactor) + o->opacity * o->opacityFactor;
    return opacity;
}
}

// Every cascade's map has to be finished before the receivers are drawn, because DrawReceivers
// binds all of them at once. The row must already have been built by BuildLightRows. The returned
// value is that of DrawReceivers alone.
bool ShadowManager::RenderDirectionalRow(uint32_t row)
{
    for (uint32_t c = 0; c < m_rows[row].cascadeCount; ++c) RenderCascadeMap(row, c);
    return DrawReceivers(row);
}

// Draws one map either straight into its texture or, where that is not possible, into a corner of
// the current target that is copied out afterwards. Device state changed on the way is saved first
// and put back at the end, since the frame's own drawing continues with it.
bool ShadowManager::RenderCascadeMap(uint32_t row, uint32_t cascade)
{
    GFXDevice*       device = m_renderer->GetDevice();
    ShadowLightRow&  r      = m_rows[row];
    // Copies, not references: the device's matrices are overwritten with the light's below.
    const Matrix44   projection = device->GetProjectionMatrix();
    const Matrix44   view       = device->GetViewMatrix();
    const Matrix44   secondView = device->GetSecondViewMatrix();
    GFXRenderTarget* target     = device->GetCurrentRenderTarget();
    float            viewport[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    if (target)
        for (int i = 0; i < 4; ++i) viewport[i] = target->m_viewport[i];

    // Stays 0 both when the device lacks framebuffer objects and when BeginRTT fails; either way
    // the copy path takes over.
    m_renderToTextureActive = 0;
    if (device->HasCapability(GFXDevice::kCapFramebufferObjects))
        m_renderToTextureActive = device->BeginRTT(m_renderTextures[cascade]) ? 1 : 0;
    if (target)
    {
        // Viewport sizes are fractions of the surface. When rendering to the texture the whole of
        // it is used. Otherwise a 1024 map in a 1920 by 1080 target gives w = 0.53 and h = 0.95,
        // and a map larger than the target is clamped to 1.
        float w = 1.0f, h = 1.0f;
        if (!m_renderToTextureActive)
        {
            // The map is drawn into the target's corner and copied from there.
            const float width = float(target->GetSurfaceWidth()), height = float(target->GetSurfaceHeight());
            w = width > 0.0f ? float(m_bufferSize) / width : 1.0f;
            h = height > 0.0f ? float(m_bufferSize) / height : 1.0f;
            w = w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
            h = h < 0.0f ? 0.0f : (h > 1.0f ? 1.0f : h);
        }
        target->m_viewport[0] = target->m_viewport[1] = 0.0f;
        target->m_viewport[2] = w;
        target->m_viewport[3] = h;
    }
    const bool depthTexture = IsDepthTexture(m_depthTextures[cascade]);
    if (depthTexture)
    {
        // With a depth texture the colour is neither cleared nor written, as only depth is wanted.
        device->Clear(false, true, true, true, kClearValue, true, true, true, true);
        device->SetColorWriteEnabled(false);
    }
    else
    {
        device->Clear(true, true, true, true, kClearValue, true, true, true, true);
        device->SetColorWriteEnabled(true);
        // The caster programs pack the depth into the colour.
        device->SetDrawParameter(&GFXDrawParameters::depthToColor,
                                 device->HasCapability(GFXDevice::kCapPackedDepthStencil) ? 1 : 0);
    }
    device->SetDepthState(true, true);
    // The light's view replaces the second view as well, so both are restored at the end.
    device->SetViewMatrix(r.views[cascade], &r.views[cascade]);
    device->SetProjectionMatrix(r.projections[cascade]);
    // One material serves all casters; DrawCaster rewrites its settings for each subset.
    device->SetMaterial(m_shadowMaterial);
    device->ResetDrawOverrides();
    const uint8_t slopeBias = device->GetSlopeScaleDepthBias();
    device->SetSlopeScaleDepthBias(1);
    device->SetFogOn(0);

    bool result = true;
    // A caster that fails is remembered, but the rest are still drawn into the map.
    for (Object* caster : r.casters)
        if (!DrawCaster(row, cascade, caster)) result = false;

    device->SetSlopeScaleDepthBias(slopeBias);
    // Must not stay set, or later ordinary draws would pack depth into their colour too.
    device->SetDrawParameter(&GFXDrawParameters::depthToColor, 0);
    // The copy has to come before the clear below, which would wipe the map from the target.
    if (m_renderToTextureActive)
        device->EndRTT();
    else if (target)
        target->CopyToTexture(depthTexture ? m_depthTextures[cascade] : m_colorTextures[cascade]);
    if (!m_renderToTextureActive && target)
    {
        // Only the corner the map used is cleared: the view drawn so far stays.
        device->Clear(true, true, true, true, device->GetClearColor(), true, true, true, true);
    }
    // Restored only after the clear, which relies on the corner viewport to spare the rest of the
    // frame.
    if (target)
        for (int i = 0; i < 4; ++i) target->m_viewport[i] = viewport[i];
    device->SetColorWriteEnabled(true);
    device->SetViewMatrix(view, &secondView);
    device->SetProjectionMatrix(projection);
    return result;
}

// Draws a caster's subsets into the current map. A caster that is culled, has no mesh or has
// nothing to draw counts as success, so it does not spoil the result of the map.
bool ShadowManager::DrawCaster(uint32_t row, uint32_t cascade, Object* caster)
{
    ShadowLightRow& r      = m_rows[row];
    const Frustum&  light  = r.lightFrustums[cascade];
    if (OutsideOnePlane(light, caster->GetBoundingSphere()) || !light.IsBoxVisible(caster->GetBoundingBox())) return true;
    GFXDevice*       device    = m_renderer->GetDevice();
    const Transform& transform = caster->GetTransform();
    device->SetWorldMatrix(transform.GetGlobalMatrix(), &transform.GetInverseGlobalMatrix());
    // Measured from the view's camera, not from the light, so the level of detail follows the
    // object's size on screen.
    const float screenSize =
        GetScreenSizeFactor(m_camera ? m_camera->GetCameraAttributes() : nullptr, m_camera, caster);
    const ObjectShapeAttributes* shape    = caster->GetShapeAttributes();
    GFXMeshInstance*             instance = shape ? shape->GetMeshInstance() : nullptr;
    GFXMesh*                     mesh     = instance ? instance->GetMesh() : nullptr;
    if (!mesh || !m_shadowMaterial) return true;
    GFXMaterial*   shadow = m_shadowMaterial;
    // Read once, so all subsets pick their effect map for the same moment.
    const float    time   = device->GetDeviceTime();
    const uint32_t count  = mesh->GetSubsetCount();
    for (uint32_t i = 0; i < count; ++i)
    {
        // A mesh may have more subsets than the instance has materials; those beyond the last
        // material cast nothing.
        if (i >= instance->GetMaterialCount()) break;
        GFXMaterial* m = instance->GetSubsetMaterial(i);
        if (!m || !(m->GetFlags() & M::kFlagShadowCaster)) continue;
        // Written as a negated comparison so that a NaN opacity is skipped as well.
        if (!(SubsetOpacity(m, instance, i) > kFadedOut)) continue;

        // An override on the instance wins over the material's own map.
        GFXTexture* texture = instance->GetSubsetEffectMap0Override(i, time);
        if (!texture && HasEffectMap0(m)) texture = m->GetEffectMap0(time);
        // Only these subsets need the texture, to cut holes into their shadow. All others are
        // drawn solid by the else branch.
        const bool alphaTested = m->GetExtraByte() && HasAlpha(texture) && m->GetAlphaMode() <= 1;
        // Belongs to the shared shadow material and keeps its contents from one subset to the
        // next. It may be null until it is first created below.
        GFXMaterialMapParams* own = shadow->GetEffectMap0Params();
        if (alphaTested)
        {
            // Blended like the opacity, then turned back into a byte by truncation. A threshold of
            // 100 with an override of 0.5 at factor 0.5 gives 0.25 + 0.196 = 0.446, stored as 113.
            float alpha = float(m->GetOpacityThreshold()) / 255.0f;
            const GFXMeshSubsetOverride* o = instance->FindSubsetOverride(i);
            if (o && o->opacityThresholdFactor > 0.0f)
                alpha = o->opacityThresholdFactor * o->opacityThreshold + (1.0f - o->opacityThresholdFactor) * alpha;
            // A reference of 0 would let every texel through, even fully transparent ones.
            shadow->SetOpacityThreshold(alpha > 1.0f / 255.0f ? (alpha >= 1.0f ? 255 : uint8_t(alpha * 255.0f)) : 1);
            shadow->SetTwoSided((m->GetFlags() & M::kFlagTwoSided) != 0);
            shadow->SetEffectMap0Texture(texture);
            shadow->SetType(kAlphaTestedType);
            shadow->SetTextureFilteringMode(m->GetTextureFilteringMode());
            // The caster's mapping parameters are copied so that the holes fall where its texture
            // shows them. Without any, the generation mode and wave flags are zeroed, or those of
            // an earlier subset would still apply.
            if (const GFXMaterialMapParams* source = (m->GetFlags() & M::kFlagEffectMap0Params) ? m->GetEffectMap0Params() : nullptr)
            {
                if (!own && shadow->CreateEffectMap0Params()) own = shadow->GetEffectMap0Params();
                if (own) *own = *source;
            }
            else if (own)
                own->texGenMode = own->waveFlags = 0;
        }
        else
        {
            shadow->SetOpacityThreshold(m->GetOpacityThreshold());
            shadow->SetTwoSided((m->GetFlags() & M::kFlagTwoSided) != 0);
            shadow->SetEffectMap0Texture(nullptr);
            shadow->SetType(0);
            shadow->SetTextureFilteringMode(m->GetTextureFilteringMode());
            if (own) own->texGenMode = own->waveFlags = 0;
        }

        m_renderer->SetupSkinning(mesh, instance, i);
        GFXMeshSubset* subset = mesh->GetSubset(i);
        // Vertices built for this instance take precedence where the device supports them;
        // otherwise the mesh's shared ones are used.
        GFXVertexBuffer* ownVertices =
            device->GetCaps().instanceVertexBuffers ? instance->GetBuiltSubsetVertexBuffer(i) : nullptr;
        device->SetVertexBuffer(ownVertices ? ownVertices : subset->GetVertexBuffer());
        device->SetIndexBuffer(ChooseIndices(instance, subset, i, screenSize));
        device->SetPrimitiveType(subset->GetPrimitiveType());
        ReleaseOtherStreams(device);
        device->DrawGeometry(false, false, kShadowPasses, float(instance->GetOpacity()) / 255.0f, kCasterOffset, 1.0f);
        // The shared material must not hold on to this caster's texture beyond its draw.
        shadow->SetEffectMap0Texture(nullptr);
    }
    return true;
}

// Binds the row's maps, splits and distances once, then redraws each receiving subset with them.
// The maps must have been rendered before. A row without receivers is a success with nothing to
// do.
bool ShadowManager::DrawReceivers(uint32_t row)
{
    ShadowLightRow& r = m_rows[row];
    if (r.receiverKeys.IsEmpty()) return true;
    GFXDevice* device = m_renderer->GetDevice();
    for (uint32_t c = 0; c < GFXDevice::kShadowCascades; ++c)
    {
        // All of the device's slots are visited: those past the row's last cascade are emptied, so
        // that no map of another row is sampled.
        if (c < r.cascadeCount)
        {
            if (IsDepthTexture(m_depthTextures[c]))
                device->SetShadowDepthMap(c, m_depthTextures[c]);
            else if (m_colorTextures[c])
                device->SetShadowColorMap(c, m_colorTextures[c]);
            device->SetShadowSplitDistance(c, r.splits[c]);
        }
        else
        {
            device->SetShadowDepthMap(c, nullptr);
            device->SetShadowColorMap(c, nullptr);
        }
    }
    device->SetShadowFadeDistances(m_fadeDistance, m_maxDistance);
    device->SetShadowPCFSamples(m_pcfSamples);
    device->SetShadowLightDirection(m_receiverVariant);
    device->SetMaterial(nullptr);
    ReleaseOtherStreams(device);
    device->SetFogOn(1);
    // If the device cannot start the receiver programs, nothing is darkened, yet the maps are
    // still released below.
    if (device->BeginShadowReceivers(m_softShadows != 0))
    {
        // Hard shadows write colour and alpha; soft shadows write alpha only and leave the frame's
        // colour alone.
        const bool color = !m_softShadows;
        device->SetColorWriteMask(color, color, color, true);
        // Depth is tested but not written, as these surfaces are already in the frame.
        device->SetDepthState(true, false);
        for (uint32_t key : r.receiverKeys) DrawReceiverSubset(row, key);
        device->EndShadowReceivers();
    }
    device->ReleaseShadowMaps();
    return true;
}

// Draws one subset from the item that CollectReceiverSubsets stored under the key. An unknown key,
// a missing mesh or a subset index past the mesh's end returns false, and DrawReceivers carries on
// with the next key.
bool ShadowManager::DrawReceiverSubset(uint32_t row, uint32_t key)
{
    const ShadowReceiverItem* item = m_receiverSubsets.Get(key);
    if (!item) return false;
    ShadowLightRow&  r         = m_rows[row];
    GFXDevice*       device    = m_renderer->GetDevice();
    Object*          object    = item->object;
    GFXMeshInstance* instance  = item->instance;
    GFXMesh*         mesh      = instance ? instance->GetMesh() : nullptr;
    if (!mesh || item->subset >= mesh->GetSubsetCount()) return false;
    const Transform& transform = object->GetTransform();
    device->SetWorldMatrix(transform.GetGlobalMatrix(), &transform.GetInverseGlobalMatrix());
    for (uint32_t c = 0; c < r.cascadeCount; ++c)
    {
        Matrix44 objectToMap;
        // Applied right to left: object to world, then world to the cascade's map, so the program
        // can look up the map straight from object positions.
        objectToMap.Multiply(r.textureMatrices[c], transform.GetGlobalMatrix());
        device->SetShadowMatrix(c, objectToMap);
    }
    m_renderer->SetupSkinning(mesh, instance, item->subset);
    GFXMeshSubset*   subset = mesh->GetSubset(item->subset);
    GFXVertexBuffer* ownVertices =
        device->GetCaps().instanceVertexBuffers ? instance->GetBuiltSubsetVertexBuffer(item->subset) : nullptr;
    device->SetVertexBuffer(ownVertices ? ownVertices : subset->GetVertexBuffer());
    // Uses the screen size stored at collection, so it is not computed again for every subset and
    // row.
    device->SetIndexBuffer(ChooseIndices(instance, subset, item->subset, item->screenSize));
    device->SetPrimitiveType(subset->GetPrimitiveType());
    const BoundingSphere& sphere = object->GetBoundingSphere();
    // The far side of the sphere decides. With a fade distance of 50, a centre 48 away and a
    // radius of 5 reach 53, so fading is on even though the centre is still nearer.
    const bool fade = sphere.radius + (sphere.center - m_cameraPosition).GetLength() > m_fadeDistance;
    device->DrawShadowReceiver(false, &r.viewDirection, nullptr, kReceiverRange, m_depthBias, fade);
    return true;
}
