#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"

class Object;
class Renderer;

// The renderer's dynamic shadows: cascaded shadow maps thrown by directional lights from
// casting onto receiving mesh subsets. The renderer constructs it, attaches it once and
// destroys it; frame thread only.
//
// The game's options reach it through the setters, which only store what is asked: the
// settings in use follow the requested ones at the next shadow pass, where the device's
// limits apply (this device: one cascade, at most 8 PCF samples, no soft shadows).
class ShadowManager
{
public:
    ShadowManager();
    ~ShadowManager();
    ShadowManager(const ShadowManager&) = delete;
    ShadowManager& operator=(const ShadowManager&) = delete;

    // Attaches the owner once (null or the same renderer: nothing) and takes the device's
    // default depth bias, which a later SetDepthBias overrides.
    void      SetRenderer(Renderer* renderer);
    Renderer* GetRenderer() const { return m_renderer; }

    // Switching off empties the caster, receiver and light lists (their storage kept).
    void SetEnabled(bool on);
    bool IsEnabled() const { return m_enabled != 0; }
    // At least 128 texels a side.
    void SetBufferSize(uint32_t size);
    // 0 or 1 ask for one cascade, anything more for two.
    void SetCascadeCount(uint32_t count);
    // 8 above 7, 4 from 4 to 7, 0 below 4.
    void SetPCFSampleCount(uint32_t count);
    void SetScreenSpaceBlur(bool on) { m_screenSpaceBlur = on ? 1 : 0; }
    void SetConstantSampling(bool on) { m_constantSampling = on ? 1 : 0; }
    void SetDepthBias(float bias) { m_depthBias = bias; }
    // At most 8.
    void SetBlurPassCount(uint32_t count);
    // At most 3 each.
    void SetBlurDownscaleU(uint32_t factor);
    void SetBlurDownscaleV(uint32_t factor);
    void SetReceiverVariant(bool on) { m_receiverVariant = on ? 1 : 0; }

    uint16_t GetRequestedBufferSize() const { return m_requestedBufferSize; }
    uint8_t  GetRequestedCascadeCount() const { return m_requestedCascadeCount; }
    uint8_t  GetRequestedPCFSamples() const { return m_requestedPCFSamples; }
    bool     IsScreenSpaceBlurWanted() const { return m_screenSpaceBlur != 0; }
    bool     IsConstantSampling() const { return m_constantSampling != 0; }
    float    GetDepthBias() const { return m_depthBias; }
    uint8_t  GetBlurPassCount() const { return m_blurPassCount; }
    uint8_t  GetRequestedBlurDownscaleU() const { return m_requestedBlurDownscale[0]; }
    uint8_t  GetRequestedBlurDownscaleV() const { return m_requestedBlurDownscale[1]; }
    bool     IsReceiverVariant() const { return m_receiverVariant != 0; }
    // The settings in use (changed only when a pass reconciles them with the device).
    uint16_t GetBufferSize() const { return m_bufferSize; }
    uint8_t  GetCascadeCount() const { return m_cascadeCount; }
    uint8_t  GetPCFSamples() const { return m_pcfSamples; }

    // Filled by the renderer's visible set only while shadows are enabled.
    Array<Object*>& GetCasters() { return m_casters; }
    Array<Object*>& GetReceivers() { return m_receivers; }
    Array<Object*>& GetLights() { return m_lights; }
    // Empties the three lists (storage kept) before a view collects them again.
    void ClearLists();

    // The scene's shadow limits, written by the renderer at the start of each main view while
    // shadows are enabled: the screen size a caster must exceed, the distance where shadows
    // end and the one where they start to fade.
    void  SetMinCasterSize(float size) { m_minCasterSize = size; }
    float GetMinCasterSize() const { return m_minCasterSize; }
    void  SetMaxDistance(float distance) { m_maxDistance = distance; }
    float GetMaxDistance() const { return m_maxDistance; }
    void  SetFadeDistance(float distance) { m_fadeDistance = distance; }
    float GetFadeDistance() const { return m_fadeDistance; }

private:
    static constexpr uint16_t kSmallestBufferSize = 128;
    static constexpr uint8_t  kMaxBlurPasses      = 8;
    static constexpr uint8_t  kMaxBlurDownscale   = 3;

    Renderer*      m_renderer;
    Array<Object*> m_casters;
    Array<Object*> m_receivers;
    Array<Object*> m_lights;
    float          m_depthBias;
    float          m_minCasterSize;
    float          m_maxDistance;
    float          m_fadeDistance;
    uint8_t        m_enabled;
    uint8_t        m_screenSpaceBlur;
    uint8_t        m_constantSampling;
    uint8_t        m_receiverVariant;
    uint8_t        m_cascadeCount;
    uint8_t        m_pcfSamples;
    uint16_t       m_bufferSize;
    uint8_t        m_requestedCascadeCount;
    uint8_t        m_requestedPCFSamples;
    uint16_t       m_requestedBufferSize;
    uint8_t        m_requestedBlurDownscale[2];
    uint8_t        m_blurPassCount;
};
