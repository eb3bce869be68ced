// The particle and polygon-trail passes: the sfx render lists handed to the device, trails
// first, with the world matrix each item needs. The behind-surface lists are drawn before the
// scene surface, the others after the transparent pass. Also the state reset that follows the
// terrain's chunks, before the opaque pass.
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"

namespace
{
// A rotation speed at or below this (as a fraction of its byte range) does not rotate.
constexpr float kRotationThreshold = 1e-6f;
}

void Renderer::SetSfxPassState()
{
    m_device->SetColorWriteEnabled(true);
    m_device->SetDepthState(true, false);
    m_device->SetFogOn(0);
    m_device->SetMaterial(nullptr);
    m_device->ClearLights();
    m_device->ClearProjectors();
    m_device->SetProjectorsPresent(0);
}

uint32_t Renderer::PrepareOpaqueState(Object* /*camera*/, bool /*main*/)
{
    const Matrix44 identity = Matrix44::Identity();
    m_device->SetWorldMatrix(identity, &identity);
    m_device->SetColorWriteEnabled(true);
    m_device->SetFogOn(m_heightFog ? 0 : 1);
    m_device->SetFogValue(&GFXFogSettings::heightFog, m_heightFog ? 1 : 0);
    return 1;
}

void Renderer::DrawBehindSurfaceParticlesAndTrails(Object* camera, bool main)
{
    DrawTrails(m_behindSurfaceTrailList, camera, main);
    DrawParticles(m_behindSurfaceParticleList, camera, main);
}

void Renderer::DrawLateParticlesAndTrails(Object* camera, bool main)
{
    DrawTrails(m_trailList, camera, main);
    DrawParticles(m_particleList, camera, main);
}

uint32_t Renderer::DrawTrails(const Array<RenderItem>& list, Object* /*camera*/, bool /*main*/)
{
    if (list.IsEmpty()) return 1;
    SetSfxPassState();
    if (!m_device->BeginPolygonTrails()) return 1;
    // Trail points are kept in world space.
    const Matrix44 identity = Matrix44::Identity();
    m_device->SetWorldMatrix(identity, &identity);
    for (uint32_t k = 0; k < list.GetCount(); ++k)
    {
        const RenderItem&        item  = list[k];
        GFXPolygonTrailInstance* trail = static_cast<GFXPolygonTrailInstance*>(item.instance);
        if (!trail) continue;
        trail->UpdateTimeStamp();
        m_device->DrawPolygonTrail(trail, item.fade);
    }
    m_device->EndPolygonTrails();
    return 1;
}

uint32_t Renderer::DrawParticles(const Array<RenderItem>& list, Object* camera, bool main)
{
    if (list.IsEmpty()) return 1;
    SetSfxPassState();

    // Soft particles fade against the scene's depth, which only a main view asks for. The
    // low-resolution switch is stored but never applies: this device has no reduced-size
    // particle buffer.
    GFXTexture* depth = nullptr;
    if (main && m_softParticles)
    {
        GFXRenderTarget* target = m_device->GetCurrentRenderTarget();
        depth                   = target ? target->GetSceneDepthTexture(false) : nullptr;
        m_lastParticleDepthRequested = 1;
    }
    else
        m_lastParticleDepthRequested = 0;
    const ObjectCameraAttributes* attributes = camera ? camera->GetCameraAttributes() : nullptr;
    const float nearDistance = attributes ? attributes->GetMinViewDistance() : 0.0f;
    const float farDistance  = attributes ? attributes->GetMaxViewDistance() : 0.0f;
    if (!m_device->BeginParticles(depth, nearDistance, farDistance, false)) return 1;

    typedef GFXParticleSystem P;
    const Matrix44 identity = Matrix44::Identity();
    for (uint32_t k = 0; k < list.GetCount(); ++k)
    {
        const RenderItem&          item     = list[k];
        GFXParticleSystemInstance* instance = static_cast<GFXParticleSystemInstance*>(item.instance);
        const GFXParticleSystem*   system   = instance ? instance->GetParticleSystem() : nullptr;
        if (!system) continue;
        instance->UpdateTimeStamp();
        if (system->HasFlag(P::kFlagObjectSpace) && item.object)
        {
            const Transform& transform = item.object->GetTransform();
            m_device->SetWorldMatrix(transform.GetGlobalMatrix(), &transform.GetInverseGlobalMatrix());
        }
        else
            m_device->SetWorldMatrix(identity, &identity);
        const bool rotate =
            float(system->GetRotationSpeed()) / 255.0f > kRotationThreshold && GFXParticleSystemInstance::IsRotationEnabled();
        m_device->DrawParticles(instance->GetParticles(), instance->GetLiveCount(), system->GetTexture(),
                                system->HasFlag(P::kFlagAdditive), system->HasFlag(P::kFlagObjectSpace), item.fade,
                                system->HasFlag(P::kFlagFixedOrientation), rotate,
                                system->HasFlag(P::kFlagVelocityAligned), system->HasFlag(P::kFlagVelocityStretched),
                                system->GetSoftDistance(), system->GetAtlasColumns(), system->GetAtlasRows(),
                                system->GetAtlasSpeed(), system->HasFlag(P::kFlagAtlasTiming));
    }
    m_device->EndParticles();
    return 1;
}
