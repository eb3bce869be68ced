#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

class GFXMaterial;
class GFXMeshInstance;
class GFXTexture;
class Object;
class ObjectCameraAttributes;
class Renderer;

// One receiving mesh subset of a shadow pass, stored once however many lights shade it.
struct ShadowReceiverItem
{
    Object*          object;
    GFXMeshInstance* instance;
    uint32_t         subset;
    float            screenSize;
};

// What one light needs for one shadow pass: its casters, the stretch of the view that
// receives shadows, and per cascade the light's matrices and culling volumes. Rows live as
// long as the manager; their lists are emptied and refilled, keeping their storage.
struct ShadowLightRow
{
    static constexpr uint32_t kMaxCascades = 4;
    enum : uint8_t { kKindPoint = 1, kKindDirectional = 2 };

    ShadowLightRow();

    uint8_t     kind;
    uint8_t     cascadeCount;
    float       range;
    Vector3     position;
    Quaternion  rotation;
    Vector3     direction;     // where the light shines: its global Z axis negated
    Vector3     viewDirection; // the direction in the camera's view space
    Matrix44    views[kMaxCascades];
    Matrix44    projections[kMaxCascades];
    Matrix44    textureMatrices[kMaxCascades]; // world to shadow-texture space
    Frustum     lightFrustums[kMaxCascades];   // culls the casters of a cascade
    Frustum     viewFrustums[kMaxCascades];    // the camera frustum cut to a cascade
    Vector3     corners[kMaxCascades][8];
    BoundingBox cornerBounds[kMaxCascades];
    float       splits[kMaxCascades];          // distance from the camera where a cascade ends
    float       rangeNear;
    float       rangeFar;
    Frustum     rangeFrustum;                  // the camera frustum cut to the range; culls receivers
    Array<uint32_t> receiverKeys;
    Array<Object*>  casters;
};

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

    // Attaches the owner once (null or the same renderer: nothing): makes the material the
    // casters draw with, sets the texture bias and takes the device's default depth bias,
    // which a later SetDepthBias overrides.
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
    // Empties the three lists and the receiver table (storage kept) before a view collects
    // them again.
    void ClearLists();

    // The shadow pass of a main view: the settings reconciled with the device, then one row
    // per shadow-casting directional light. False when nothing was to be drawn; the device's
    // matrices and the target's viewport are as before either way.
    bool Render(Object* camera);

    // ---- settings and maps ----
    // The device's abilities: false (nothing supported) without an initialised device.
    bool UpdateCapabilities();
    // The requested settings taken within the device's limits, the maps re-created when their
    // size or count changes (or a map is missing); false when the pass cannot draw.
    bool ApplySettings();
    bool RecreateCascadeTextures();
    void ReleaseAllCascadeTextures();
    bool CreateAllCascadeTextures();
    bool CreateCascadeTextures(uint32_t slot);
    bool UpdateBlurTextures();

    GFXMaterial*    GetShadowMaterial() const { return m_shadowMaterial; }
    const Matrix44& GetTextureBias() const { return m_textureBias; }
    GFXTexture*     GetColorTexture(uint32_t slot) const { return slot < kMaxCascades ? m_colorTextures[slot] : nullptr; }
    GFXTexture*     GetDepthTexture(uint32_t slot) const { return slot < kMaxCascades ? m_depthTextures[slot] : nullptr; }
    uint32_t        GetRenderTexture(uint32_t slot) const { return slot < kMaxCascades ? m_renderTextures[slot] : 0; }
    bool            IsSupported() const { return m_supported != 0; }
    bool            AreSoftShadowsInUse() const { return m_softShadows != 0; }
    uint8_t         GetMaxCascades() const { return m_maxCascades; }
    uint8_t         GetMaxPCFSamples() const { return m_maxPCFSamples; }

    // ---- rows (ShadowManager_Rows.cpp) ----
    // The screen size of an object as the camera sees it, in [0, 1].
    static float GetScreenSizeFactor(const ObjectCameraAttributes* camera, Object* cameraObject, const Object* object);
    bool ComputeReceiverBounds();
    bool BuildLightRows();
    bool BuildDirectionalRow(uint32_t row);
    bool SelectCasters(uint32_t row);
    bool IsCasterRelevant(uint32_t row, const Object* caster) const;
    static int CompareCasters(const Object* a, const Object* b);
    bool ComputeCasterBounds(uint32_t row);
    void ComputeShadowRange(uint32_t row);
    void ComputeCascadeSplits(uint32_t row);
    // The split distances of count cascades (1 to 4) over [rangeNear, rangeFar].
    static void ComputeSplits(float rangeNear, float rangeFar, uint32_t count, float* splits);
    // A light-space translation component moved to a whole number of texels of size K.
    static float SnapToTexel(float value, float texelSize);
    bool ComputeCascadeMatrices(uint32_t row, uint32_t cascade);
    void ComputeCascadeViewFrustum(uint32_t row, uint32_t cascade);
    void ComputeCascadeCorners(uint32_t row, uint32_t cascade);
    void ComputeCascadeCornerBounds(uint32_t row, uint32_t cascade);
    bool CollectReceiverSubsets();

    // ---- drawing (ShadowManager_Draw.cpp) ----
    // The cascade maps of a row from its casters, then its receivers darkened over the frame.
    bool RenderDirectionalRow(uint32_t row);
    bool RenderCascadeMap(uint32_t row, uint32_t cascade);
    bool DrawCaster(uint32_t row, uint32_t cascade, Object* caster);
    bool DrawReceivers(uint32_t row);
    bool DrawReceiverSubset(uint32_t row, uint32_t key);
    bool IsRenderingToTexture() const { return m_renderToTextureActive != 0; }

    uint32_t              GetRowCount() const { return m_rowCount; }
    // Rows built so far, over all passes (at least six per light after a pass).
    uint32_t              GetRowStorageCount() const { return m_rows.GetCount(); }
    ShadowLightRow&       GetRow(uint32_t row) { return m_rows[row]; }
    const HashTable<uint32_t, ShadowReceiverItem>& GetReceiverSubsets() const { return m_receiverSubsets; }
    const BoundingBox&    GetCasterBounds() const { return m_casterBounds; }
    const BoundingBox&    GetReceiverBounds() const { return m_receiverBounds; }
    // The view the pass works in; Render sets it from its camera, tests may set it directly.
    void           SetView(Object* camera, const Vector3& position, const Vector3& direction, const Frustum& frustum);
    const Frustum& GetCameraFrustum() const { return m_cameraFrustum; }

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
    static constexpr uint32_t kMaxCascades        = ShadowLightRow::kMaxCascades;
    static constexpr uint16_t kSmallestBufferSize = 128;
    static constexpr uint8_t  kMaxBlurPasses      = 8;
    static constexpr uint8_t  kMaxBlurDownscale   = 3;

    bool CreateShadowMaterial();
    void ReleaseBlurTextures();

    Renderer*      m_renderer;
    GFXMaterial*   m_shadowMaterial;
    GFXTexture*    m_colorTextures[kMaxCascades];
    GFXTexture*    m_depthTextures[kMaxCascades];
    uint32_t       m_renderTextures[kMaxCascades];
    // Soft shadows never come into use on this device: these stay empty.
    GFXTexture*    m_blurTextures[3];
    uint32_t       m_blurRenderTextures[2];
    Object*        m_camera;
    Vector3        m_cameraPosition;
    Vector3        m_cameraDirection;
    Frustum        m_cameraFrustum;
    Array<Object*> m_casters;
    Array<Object*> m_receivers;
    HashTable<uint32_t, ShadowReceiverItem> m_receiverSubsets;
    Array<Object*> m_lights;
    Array<ShadowLightRow> m_rows;
    uint32_t       m_rowCount;
    Matrix44       m_textureBias;
    BoundingBox    m_casterBounds;
    BoundingBox    m_receiverBounds;
    float          m_depthBias;
    float          m_minCasterSize;
    float          m_maxDistance;
    float          m_fadeDistance;
    uint8_t        m_enabled;
    uint8_t        m_supported;
    uint8_t        m_softSupported;
    uint8_t        m_screenSpaceBlur;
    uint8_t        m_renderToTextureActive;
    uint8_t        m_softShadows;
    uint8_t        m_constantSampling;
    uint8_t        m_receiverVariant;
    uint8_t        m_maxCascades;
    uint8_t        m_maxPCFSamples;
    uint8_t        m_cascadeCount;
    uint8_t        m_pcfSamples;
    uint16_t       m_bufferSize;
    uint8_t        m_requestedCascadeCount;
    uint8_t        m_requestedPCFSamples;
    uint16_t       m_requestedBufferSize;
    uint8_t        m_requestedBlurDownscale[2];
    uint8_t        m_blurDownscale[2];
    uint8_t        m_blurPassCount;
    uint8_t        m_zeroToOneDepth;
};
