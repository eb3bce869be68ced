#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"

class GFXMaterial;
class GFXMesh;
class Object;
class ObjectCameraAttributes;
class Renderer;

// The renderer's hardware occlusion settings and its one debug display filter, showing the
// occlusion volumes: the unit box drawn for each query, with its material (depth writes follow
// the filter). This device issues no occlusion queries, so the settings and resources are kept
// for the occlusion stage and change nothing on screen. Either resource may be missing when it
// could not be made; the filter still switches.
class RendererDebugDisplay
{
public:
    static constexpr float    kDefaultMaxOccludedObjectSize = 9999.0f;
    static constexpr uint32_t kVolumeEmissive               = 0x203040FFu;
    static constexpr uint32_t kVolumeAmbient                = 0x000000FFu;

    typedef Array<uint32_t> QueryIdList;
    typedef Array<Matrix44> MatrixList;

    RendererDebugDisplay();
    // Releases the volume mesh and material and frees both lists.
    ~RendererDebugDisplay();
    RendererDebugDisplay(const RendererDebugDisplay&) = delete;
    RendererDebugDisplay& operator=(const RendererDebugDisplay&) = delete;

    void      SetRenderer(Renderer* renderer) { m_renderer = renderer; }
    Renderer* GetRenderer() const { return m_renderer; }

    // The hardware occlusion switch (the game's hardware occlusion option).
    void SetOcclusionEnabled(bool on) { m_occlusionEnabled = on ? 1 : 0; }
    bool IsOcclusionEnabled() const { return m_occlusionEnabled != 0; }
    // Shows the occlusion volumes in colour, writing depth.
    void SetDisplayFilter(uint8_t enable);
    bool IsShowingOcclusionVolumes() const { return m_showOcclusionVolumes != 0; }
    void     SetMaxBoxSize(float size) { m_maxOccludedObjectSize = size; }
    float    GetMaxBoxSize() const { return m_maxOccludedObjectSize; }
    uint32_t GetOcclusionThreshold() const { return m_occlusionThreshold; }
    GFXMesh*           GetVolumeMesh() const { return m_volumeMesh; }
    GFXMaterial*       GetVolumeMaterial() const { return m_volumeMaterial; }
    const QueryIdList& GetQueryIds() const { return m_queryIds; }
    const MatrixList&  GetVolumeMatrices() const { return m_volumeMatrices; }

    // At the start of a camera's main view: this device has no queries to read, so the
    // camera's in-flight state, its dynamic-occluders byte and its resume index start over
    // (the in-flight list keeps its storage).
    void CollectQueryResults(ObjectCameraAttributes* camera);
    // Whether the object counts as hidden for the camera: occlusion on, the object in the
    // camera's occluded list with a count above the threshold.
    // Asked once per visible object and view: with occlusion off it answers at once.
    bool IsOccluded(const ObjectCameraAttributes* camera, const Object* object) const
    {
        return m_occlusionEnabled && camera && IsInOccludedList(camera, object);
    }
    // The view's occlusion queries, issued from the opaque pass: this device has none to
    // issue, so the camera's candidates are only emptied (keeping their storage), which keeps
    // them from growing frame after frame.
    void IssueQueries(ObjectCameraAttributes* camera);

private:
    bool IsInOccludedList(const ObjectCameraAttributes* camera, const Object* object) const;

    Renderer* m_renderer;
    uint8_t   m_occlusionEnabled;
    uint8_t   m_showOcclusionVolumes;
    uint32_t  m_occlusionThreshold;
    float     m_maxOccludedObjectSize;
    GFXMesh*     m_volumeMesh;     // one reference, or null
    GFXMaterial* m_volumeMaterial; // one reference, or null
    QueryIdList  m_queryIds;
    MatrixList   m_volumeMatrices;
};
