#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/Object/ObjectAttributes/CameraOcclusionTable.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"

class GFXMesh;
class Resource;
class GFXPixelMap;
class GFXRenderMap;
class GFXTexture;

// The camera kind of an object: its lens, the matrices and world-space frustum the renderer
// draws with, the render map it may draw into, its post-effect settings, a sub-window and a
// stereo eye offset that the renderer switches on around one drawing, frustum margins, and
// the renderer's occlusion state. Passive: the matrices follow the owner's transform and
// projection requests; until the first of either they are identity and the frustum zero.
//
// Record block: field of view, near and far (version > 18), the render map name (> 26), the
// blur and distortion values (> 35) and the velocity blur (> 38); the writer always writes all
// thirteen values.
class ObjectCameraAttributes : public ObjectAttributes
{
public:
    static constexpr uint32_t kKind = kTypeCamera;

    enum MapType : uint8_t
    {
        kMapTypeUnknown  = 0,
        kMapTypeTexture  = 1,
        kMapTypePixelMap = 5,
    };

    ObjectCameraAttributes();
    ~ObjectCameraAttributes() override;

    bool Load(File& file, uint8_t version) override;
    bool Save(File& file) override;
    bool CopyFrom(const Object& source) override;
    bool CollectResources(uint32_t kindFilter, ResourceRefList& list, bool onlyModified, bool skipModel) override;
    void OnEnterScene() override { ResetOcclusionState(); }
    void OnTransformChanged() override;
    bool GetBoundingBox(BoundingBox& box) override;

    // Rebuilds both projections for a viewport of height / width aspect on a screen turned by
    // rotation degrees (0, 90, -90 or 180), then the view and frustum.
    void UpdateProjection(float aspect, int rotation);
    void ResetOcclusionState();

    // ---- lens ----
    float GetFieldOfView() const { return m_fieldOfView; }
    void  SetFieldOfView(float radians) { m_fieldOfView = radians; }
    float GetFieldOfViewDegrees() const;
    void  SetFieldOfViewDegrees(float degrees);
    float GetAspectRatioScale() const { return m_aspectRatioScale; }
    void  SetAspectRatioScale(float s) { m_aspectRatioScale = s; }
    float GetMinViewDistance() const { return m_minViewDistance; }
    void  SetMinViewDistance(float d) { m_minViewDistance = d; }
    float GetMaxViewDistance() const { return m_maxViewDistance; }
    void  SetMaxViewDistance(float d) { m_maxViewDistance = d; }

    const Frustum&  GetFrustum() const { return m_frustum; }
    const Matrix44& GetProjection() const { return m_projection; }
    const Matrix44& GetView() const { return m_view; }
    const Matrix44& GetInverseView() const { return m_inverseView; }
    const Matrix44& GetViewProjection() const { return m_viewProjection; }
    const Matrix44& GetInverseViewProjection() const { return m_inverseViewProjection; }
    const Matrix44& GetExtendedProjection() const { return m_extendedProjection; }
    float GetViewWidthAtUnitDistance() const { return m_unitViewWidth; }
    float GetProjectionFactor() const { return m_projectionFactor; }

    // ---- resources (one reference each; the present value changes nothing) ----
    GFXRenderMap* GetRenderMap() const { return m_renderMap; }
    void          SetRenderMap(GFXRenderMap* map);
    // One distortion map of either kind: setting one clears the other.
    void          SetDistortionTexture(GFXTexture* texture);
    void          SetDistortionPixelMap(GFXPixelMap* pixelMap);
    GFXTexture*   GetDistortionTexture() const;
    GFXPixelMap*  GetDistortionPixelMap() const;
    uint8_t       GetDistortionMapType() const { return m_distortionMapType; }
    GFXMesh*      GetDistortionMesh() const { return m_distortionMesh; }
    void          SetDistortionMesh(GFXMesh* mesh);

    // ---- post-effects (clamped as the script package sets them) ----
    float GetVelocityBlurFactor() const { return m_velocityBlur; }
    void  SetVelocityBlurFactor(float v);
    float GetMotionBlurFactor() const { return m_motionBlur; }
    void  SetMotionBlurFactor(float v);
    float GetDepthBlurFactor() const { return m_depthBlur; }
    void  SetDepthBlurFactor(float v);
    float GetDepthBlurFocusRangeMin() const { return m_focusRangeMin; }
    float GetDepthBlurFocusRangeMax() const { return m_focusRangeMax; }
    // Each end: not above 0 (NaN included) gives 0; no upper bound (a loaded record is capped).
    void  SetDepthBlurFocusRange(float min, float max);
    void  SetDepthBlurFocusRangeMin(float min);
    void  SetDepthBlurFocusRangeMax(float max);
    float GetDistortionFactor() const { return m_distortionFactor; }
    void  SetDistortionFactor(float v);
    float GetDistortionAmplitude() const { return m_distortionAmplitude; }
    void  SetDistortionAmplitude(float v);
    float GetDistortionFrequency() const { return m_distortionFrequency; }
    void  SetDistortionFrequency(float v) { m_distortionFrequency = v; }
    float GetDistortionTiling() const { return m_distortionTiling; }
    void  SetDistortionTiling(float v) { m_distortionTiling = v; }
    float GetDistortionMapFactor() const { return m_distortionMapFactor; }
    void  SetDistortionMapFactor(float v);
    float GetDistortionMapAmplitude() const { return m_distortionMapAmplitude; }
    void  SetDistortionMapAmplitude(float v);
    const float* GetDistortionMapUVOffset() const { return m_distortionUVOffset; }
    void  SetDistortionMapUVOffset(float u, float v);
    const float* GetDistortionMapUVScale() const { return m_distortionUVScale; }
    void  SetDistortionMapUVScale(float u, float v);
    const uint8_t* GetDistortionMapAddressingMode() const { return m_distortionAddressing; }
    void  SetDistortionMapAddressingMode(uint8_t u, uint8_t v) { m_distortionAddressing[0] = u; m_distortionAddressing[1] = v; }
    bool  IsDistortionMeshEnabled() const { return m_distortionMeshEnabled != 0; }
    void  SetDistortionMeshEnabled(bool on) { m_distortionMeshEnabled = on ? 1 : 0; }
    void  SetDistortionMeshClear(bool clear, uint8_t r, uint8_t g, uint8_t b);
    void  SetDistortionMeshClearFlag(bool clear) { m_distortionMeshClear = clear ? 1 : 0; }
    void  SetDistortionMeshClearColor(uint8_t r, uint8_t g, uint8_t b);
    bool  IsDistortionMeshClear() const { return m_distortionMeshClear != 0; }
    // Red, green, blue bytes.
    const uint8_t* GetDistortionMeshClearColor() const { return m_distortionClearColor; }

    // ---- drawing aids and margins ----
    const float* GetWindow() const { return m_window; }
    void  SetWindow(float x0, float y0, float x1, float y1);
    float GetStereoEyeOffset() const { return m_stereoEyeOffset; }
    float GetStereoFocalDistance() const { return m_stereoFocalDistance; }
    void  SetStereo(float eyeOffset, float focalDistance);
    // Left, right, top, bottom; they take effect at the next view rebuild.
    void  SetFrustumMargins(float left, float right, float top, float bottom);
    const float* GetFrustumMargins() const { return m_margins; }

    // ---- the renderer's occlusion state ----
    // Table 0 holds the objects found occluded with their counts, table 1 the objects whose
    // queries are in flight with their query identifiers.
    enum : uint32_t { kOccludedObjects = 0, kInFlightObjects = 1 };
    CameraOcclusionTable& GetOcclusionTable(uint32_t which) { return m_occlusionTables[which & 1]; }
    const CameraOcclusionTable& GetOcclusionTable(uint32_t which) const { return m_occlusionTables[which & 1]; }
    Array<Object*>&       GetOcclusionCandidates() { return m_occlusionCandidates; }
    Array<uint32_t>&      GetOcclusionQueries() { return m_occlusionQueries; }
    bool     HasDynamicOccluders() const { return m_occlusionFlags[0] != 0; }
    void     SetDynamicOccluders(bool present) { m_occlusionFlags[0] = present ? 1 : 0; }
    bool     AreQueriesInFlight() const { return m_occlusionFlags[1] != 0; }
    void     SetQueriesInFlight(bool inFlight) { m_occlusionFlags[1] = inFlight ? 1 : 0; }
    uint32_t GetOcclusionResumeIndex() const { return m_occlusionNextIndex; }
    void     SetOcclusionResumeIndex(uint32_t index) { m_occlusionNextIndex = index; }

private:
    Frustum       m_frustum;
    float         m_fieldOfView;
    float         m_aspectRatioScale;
    float         m_minViewDistance;
    float         m_maxViewDistance;
    Matrix44      m_projection;
    Matrix44      m_view;
    Matrix44      m_inverseView;
    Matrix44      m_viewProjection;
    Matrix44      m_inverseViewProjection;
    Matrix44      m_extendedProjection;
    float         m_unitViewWidth;
    float         m_projectionFactor;
    GFXRenderMap* m_renderMap;
    uint8_t       m_occlusionFlags[2]; // dynamic occluders present, queries in flight
    uint32_t      m_occlusionNextIndex;
    CameraOcclusionTable m_occlusionTables[2];
    Array<Object*>  m_occlusionCandidates;
    Array<uint32_t> m_occlusionQueries;
    float         m_velocityBlur;
    float         m_motionBlur;
    float         m_depthBlur;
    float         m_focusRangeMin;
    float         m_focusRangeMax;
    float         m_distortionFactor;
    float         m_distortionAmplitude;
    float         m_distortionFrequency;
    float         m_distortionTiling;
    float         m_distortionMapFactor;
    float         m_distortionMapAmplitude;
    float         m_distortionUVOffset[2];
    float         m_distortionUVScale[2];
    uint8_t       m_distortionAddressing[2];
    uint8_t       m_distortionMapType;
    uint8_t       m_distortionMeshEnabled;
    uint8_t       m_distortionMeshClear;
    uint8_t       m_distortionClearColor[3];
    Resource*     m_distortionMap; // a texture or a pixel map, as the map type says
    GFXMesh*      m_distortionMesh;
    float         m_window[4];
    float         m_stereoEyeOffset;
    float         m_stereoFocalDistance;
    float         m_margins[4]; // left, right, top, bottom
};
