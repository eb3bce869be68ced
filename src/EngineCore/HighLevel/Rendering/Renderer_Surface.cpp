// The scene surface pass: the scene's ocean, drawn once per view between the particles that
// lie behind it and the transparent pass, with the maps its reflector object's render maps
// received from the reflection pre-pass of this frame. Never drawn into those maps.
#include <cmath>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace
{
constexpr uint32_t kSurfaceEmissive   = 0x000000FF;
constexpr uint32_t kSurfaceAmbient    = 0x000000FF;
constexpr uint32_t kSurfaceDiffuse    = 0x808080FF;
constexpr uint32_t kSurfaceSpecular   = 0x808080FF;
constexpr uint8_t  kSurfaceType       = 0;
constexpr uint8_t  kSurfaceColorMode  = 1;
constexpr uint8_t  kSurfaceAlphaMode  = 3;
// Fog density has to be above this before the surface material is told to receive fog, so a
// density of zero, or one that differs from it only by rounding, counts as no fog.
constexpr float    kMinFogDensity     = 1e-6f;
// Every subset of the grid is drawn whole.
constexpr float    kFullDetail        = 1.0f;

// Passes a missing map through as a null texture, so the caller can hand over a reflector's maps
// without testing each one first.
GFXTexture* ColorTextureOf(const GFXRenderMap* map) { return map ? map->GetColorTexture() : nullptr; }
}

// Sets the pass state, rewrites the shared surface material, then issues one device draw per mesh
// subset with the same ocean parameters. The result is 1 whether the ocean was drawn or skipped,
// so it does not tell the caller which of the two happened.
uint32_t Renderer::DrawOceanSurface(Object* camera, bool /*main*/)
{
    // Each step of the chain may be null. A scene without an ocean mesh ends at the test below,
    // before any device state has been touched.
    GFXMeshInstance* instance = m_scene ? m_scene->GetOceanMeshInstance() : nullptr;
    GFXMesh*         mesh     = instance ? instance->GetMesh() : nullptr;
    // The reflection pre-pass draws the maps the surface itself shows.
    if (!mesh || !m_device || m_renderingReflection || m_renderingRefraction) return 1;
    const Scene& scene = *m_scene;
    const float  t     = m_device->GetDeviceTime();

    m_device->SetColorWriteEnabled(true);
    m_device->SetDepthState(true, true);
    m_device->GetBoneMatrices().RemoveAll(false);

    // Fog needs both the ocean's own flag and at least one of the two fog kinds active in the
    // renderer. The combined switch on the next lines is set only when combined fog, height fog
    // and distance fog are all on.
    const bool      fogged = (scene.GetOceanFlags() & Scene::kOceanFlagFog) != 0;
    m_device->SetFogOn(fogged && (m_heightFog || m_distanceFog) ? 1 : 0);
    m_device->SetFogSwitches(m_heightFog, m_distanceFog, (m_combinedFog && m_heightFog) ? m_distanceFog : 0);

    const Vector3& centre = scene.GetOceanPosition();
    Matrix44       world = Matrix44::Identity(), inverse = Matrix44::Identity();
    // The grid follows the ocean position in x and z only. Its height is the mean height of the
    // waves, so the y of the position plays no part here.
    world.m[12] = centre.x, world.m[13] = scene.GetOceanWavesMeanHeight(), world.m[14] = centre.z;
    // The world matrix is a pure translation, so negating the three offsets gives the exact
    // inverse. If a rotation or scale is ever added above, this shortcut no longer holds.
    inverse.m[12] = -world.m[12], inverse.m[13] = -world.m[13], inverse.m[14] = -world.m[14];
    m_device->SetWorldMatrix(world, &inverse);

    // No lights or projectors are added after this point, so the surface is drawn without those
    // the previous pass left on the device.
    m_device->ClearLights();
    m_device->ClearProjectors();
    m_device->SetProjectorsPresent(0);

    GFXMaterial* material = m_surfaceMaterial;
    if (material)
    {
        // The whole material is written again on each call, so a value changed elsewhere does not
        // survive into this pass. A lasting change of look has to be made in the constants above.
        material->SetType(kSurfaceType);
        material->SetEmissive(kSurfaceEmissive);
        material->SetAmbient(kSurfaceAmbient);
        material->SetDiffuse(kSurfaceDiffuse);
        material->SetSpecular(kSurfaceSpecular);
        material->SetWriteDepth(true);
        material->SetUseVertexColors(true);
        material->SetVertexColorMode(kSurfaceColorMode);
        material->SetAlphaMode(kSurfaceAlphaMode);
        material->SetReceiveFog(fogged && scene.GetFogDensity() > kMinFogDensity);
    }
    m_device->SetMaterial(material);

    // This device never hands the ocean the scene's depth nor a copy of the frame: the
    // refraction is the reflector's map, whatever the ocean's framebuffer option says.
    const ObjectReflectorAttributes* reflector = scene.GetOceanObject() ? scene.GetOceanObject()->GetReflectorAttributes() : nullptr;
    // Either texture ends up null when the ocean object has no reflector attributes or the map
    // does not exist. The draw still goes ahead and passes the null on to the device.
    GFXTexture* reflection = reflector ? ColorTextureOf(reflector->GetReflectionMap()) : nullptr;
    GFXTexture* refraction = reflector ? ColorTextureOf(reflector->GetRefractionMap()) : nullptr;

    const float* normalSpeed = scene.GetOceanNormalMapScrollingSpeed();
    const float* foamSpeed   = scene.GetOceanFoamMapScrollingSpeed();
    // The scroll is an absolute offset computed from the device time, not a step added per frame,
    // so it does not depend on the frame rate. At time 20 a speed of 0.05 gives an offset of 1.0.
    const float  normalScroll[2] = {t * normalSpeed[0], t * normalSpeed[1]};
    const float  foamScroll[2]   = {t * foamSpeed[0], t * foamSpeed[1]};
    const ObjectCameraAttributes* attributes = camera ? camera->GetCameraAttributes() : nullptr;
    // Without a camera or camera attributes both distances are 0, and the device receives that
    // pair as it is.
    const float nearDistance = attributes ? attributes->GetMinViewDistance() : 0.0f;
    const float farDistance  = attributes ? attributes->GetMaxViewDistance() : 0.0f;

    for (uint32_t k = 0; k < mesh->GetSubsetCount(); ++k)
    {
        GFXMeshSubset* subset = mesh->GetSubset(k);
        if (!subset) continue;
        SetupSkinning(mesh, instance, k);
        GFXVertexBuffer* vertices = subset->GetVertexBuffer();
        m_device->SetPrimitiveType(subset->GetPrimitiveType());
        m_device->SetVertexBuffer(vertices);
        m_device->SetIndexBuffer(subset->GetLODIndexBuffer(kFullDetail));
        // Colours are interleaved with the other vertex data, so the same buffer is bound a second
        // time as the colour stream, but only if it really has a colour component.
        m_device->SetColorBuffer(vertices && vertices->HasComponent(GFXVertexBuffer::kComponentColor) ? vertices : nullptr);
        // Streams stay bound on the device between draws. These three are cleared so that tangents
        // or a lightmap from an earlier item do not reach the ocean.
        m_device->SetTangentBuffer(nullptr);
        m_device->SetLightmapCoordinateBuffer(nullptr);
        m_device->SetLightmapTexture(nullptr);
        m_device->DrawOceanSurface(nullptr, scene.GetOceanDepthAttenuationFactor(), nearDistance, farDistance, false,
                                   scene.GetOceanUnderwaterFogColor(), scene.GetOceanUnderwaterFogDensity(),
                                   scene.GetOceanSurfaceColor(), reflection, refraction, scene.GetOceanNormalMap(),
                                   normalScroll, scene.GetOceanNormalMapTiling(), scene.GetOceanFoamMap(), foamScroll,
                                   scene.GetOceanFoamMapTiling(), scene.GetOceanWavesAmplitude(),
                                   scene.GetOceanReflectionNoiseScale(), scene.GetOceanRefractionNoiseScale(),
                                   scene.GetOceanFresnelPower(), scene.GetOceanFresnelBias(),
                                   scene.GetOceanSurfaceColorMaxDistance(), m_renderMode == 1);
    }
    // Stamped once per view after the loop, even when every subset was null. The early return
    // above leaves the stamp as it was.
    instance->UpdateTimeStamp();
    return 1;
}
