#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/HighLevel/Rendering/RenderItem.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Frustum.h"

class GFXDevice;
class GFXIndexBuffer;
class GFXMaterial;
class GFXMesh;
class GFXMeshInstance;
class GFXMeshSubset;
struct GFXMeshSubsetOverride;
class GFXTexture;
class GFXVertexBuffer;
class HUDRenderer;
class MOVMovie;
class Object;
class ObjectCameraAttributes;
class ReflectionPrepass;
class RendererDebugDisplay;
class RendererOverlay;
class Scene;
class ShadowManager;
class TerrainVegetationLayer;
class Transform;
struct BoundingBox;
struct Vector3;

// Draws the current game's scenes and HUD through the graphics device. The kernel creates
// it on first use, once the device is initialised, and calls it once per drawn user.
class Renderer
{
public:
    static constexpr uint32_t kDefaultClearColor = 0x000000FF;
    // A texture-coordinate rotation by a smaller angle (in either sense) is no rotation.
    static constexpr float    kMinUVAngle        = 1e-6f;

    explicit Renderer(GFXDevice* device);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    GFXDevice*   GetDevice() const { return m_device; }
    HUDRenderer* GetHUDRenderer() const { return m_hudRenderer; }
    // Null only when memory ran out at construction.
    ShadowManager*        GetShadowManager() const { return m_shadowManager; }
    RendererDebugDisplay* GetDebugDisplay() const { return m_debugDisplay; }

    // Switches of the game's options, read by the particle and opaque passes.
    void    SetSoftParticles(uint8_t on) { m_softParticles = on; }
    uint8_t GetSoftParticles() const { return m_softParticles; }
    void    SetLowResolutionParticles(uint8_t on) { m_lowResolutionParticles = on; }
    uint8_t GetLowResolutionParticles() const { return m_lowResolutionParticles; }
    void    SetRuntimeBatching(uint8_t on) { m_runtimeBatching = on; }
    uint8_t GetRuntimeBatching() const { return m_runtimeBatching; }
    // The scene of the last Render call (null for a frame without a scene).
    Scene*       GetScene() const { return m_scene; }
    uint32_t     GetStereoMode() const { return m_stereoMode; }

    // The view of the current user into the current render target's viewport, with the HUD
    // trees queued this frame; cleared first when asked. 0 when refused (the kernel is
    // stopping or the render target has no size), 1 otherwise.
    uint32_t Render(Scene* scene, bool clear);
    // The same for both eyes: modes 1 (side by side) and 2 (top and bottom) split the
    // viewport, 3 and 4 interleave the eyes through the stencil. 1 when both eyes drew.
    uint32_t RenderStereo(Scene* scene, float separation, float convergence, uint32_t mode, bool clear);

    // Draws the scene of the current frame as the camera sees it into the current viewport,
    // clipped by up to two planes (reflection and refraction views). 0 when the view was
    // refused, 1 when drawn.
    uint32_t RenderScene(Object* camera, const Plane* clipPlane, const Plane* secondClipPlane);
    // ---- the steps of a view (Renderer_ScenePass.cpp) ----
    // The camera's projection for the current viewport, the device's matrices and the
    // frustum, cut by the clip planes. 0 without camera attributes, on a render target
    // without a surface or with a viewport narrower than 0.001.
    uint32_t SetupView(Object* camera, const Plane* clipPlane, const Plane* secondClipPlane);
    // The scene's fog into the device and the renderer, unless the device's fog is kept.
    uint32_t SetupFog(Object* camera);
    // The render target's post-effect slots and parameters from the scene and the camera,
    // then the start of the frame in the target's offscreen buffers when the chain asks.
    uint32_t SetupPostEffects(Object* camera);
    // The shadow manager's lists emptied and its scene limits set, with the terrain's chunks
    // as receivers and casters; nothing while shadows are disabled.
    uint32_t CollectShadowObjects(Object* camera);
    // The scene's background texture and pixel map over the whole target (main views); 0
    // when nothing was drawn.
    uint32_t DrawBackground(Object* camera, bool main);
    // The faces of the scene's sky box that have a map, around the camera at its far distance.
    uint32_t DrawSkyBox(Object* camera);
    uint32_t DrawCurves(Object* camera, bool main);
    // The shadow manager's pass (main views only), after the sky box.
    uint32_t DrawShadows(Object* camera, bool main);
    // The render target's post-effects of the middle and of the end of a main view.
    uint32_t ApplyMidFramePostEffects(Object* camera, bool main);
    uint32_t ApplyPostEffects(Object* camera, bool main);
    // Line segments per span of a curve item: 32 per unit of screen size, a fraction above
    // one half rounding up.
    static uint32_t GetCurveSegments(float screenSize);

    // The frame (Renderer.cpp), the scene pass sequence (Renderer_ScenePass.cpp), the
    // visible set and render lists (Renderer_VisibleSet.cpp), the opaque and transparent
    // passes (Renderer_Passes.cpp) and runtime batching (Renderer_Batching.cpp) add their
    // operations here as they are built.

    // ---- the frame (Renderer.cpp, Renderer_Helpers.cpp, Renderer_Batching.cpp) ----
    // Items each of the six mesh, particle and trail lists has room for from construction.
    static constexpr uint32_t kRenderListRoom = 128;
    RendererOverlay*   GetOverlay() const { return m_overlay; }
    ReflectionPrepass* GetReflectionPrepass() const { return m_reflectionPrepass; }
    const Frustum&     GetFrustum() const { return m_frustum; }

    // Draws every visible camera of the scene that has a render map with a texture into that
    // map, before the user's main view.
    void RenderCameraMaps();
    // A picture over the whole render target, black around it, kept to its proportions: a
    // texture (drawn upside down, repeated) or a movie's current frame (clamped). The
    // viewport is restored after.
    void DrawFullScreenTexture(GFXTexture* texture);
    void DrawMovieFrame(MOVMovie* movie);

    // The helper resources (null when their creation failed), one reference each held here.
    GFXMaterial* GetDefaultMaterial() const { return m_defaultMaterial; }
    GFXMaterial* GetOutlineMaterial() const { return m_outlineMaterial; }
    GFXMaterial* GetHelperMaterial3() const { return m_helperMaterial3; }
    GFXMaterial* GetHelperMaterial4() const { return m_helperMaterial4; }
    GFXMesh*     GetSkyBoxMesh() const { return m_skyBoxMesh; }
    GFXMaterial* GetSkyBoxMaterial() const { return m_skyBoxMaterial; }
    GFXMaterial* GetSurfaceMaterial() const { return m_surfaceMaterial; }

    // The render lists of the current view.
    Array<RenderItem>& GetOpaqueList() { return m_opaqueList; }
    Array<RenderItem>& GetTransparentList() { return m_transparentList; }
    Array<RenderItem>& GetBehindSurfaceParticleList() { return m_behindSurfaceParticleList; }
    Array<RenderItem>& GetParticleList() { return m_particleList; }
    Array<RenderItem>& GetBehindSurfaceTrailList() { return m_behindSurfaceTrailList; }
    Array<RenderItem>& GetTrailList() { return m_trailList; }
    Array<RenderItem>& GetCurveList() { return m_curveList; }

    // Runtime batching: the shared buffers (created once, kept for the renderer's life) and
    // the limits of a batchable subset.
    bool             CreateBatchBuffers();
    void             ReleaseBatchBuffers();
    uint32_t         GetBatchVertexCapacity() const { return m_batchVertexCapacity; }
    uint32_t         GetBatchIndexCapacity() const { return m_batchIndexCapacity; }
    uint32_t         GetMaxBatchVertices() const { return m_maxBatchVertices; }
    uint32_t         GetMaxBatchIndices() const { return m_maxBatchIndices; }
    GFXIndexBuffer*  GetBatchIndexBuffer() const { return m_batchIndexBuffer; }
    // Slots in the order of the formats 1, 15, 8, 17, 18; null outside them.
    GFXVertexBuffer* GetBatchVertexBuffer(uint32_t slot) const
    {
        return slot < kBatchVertexBufferSlots ? m_batchVertexBuffers[slot] : nullptr;
    }
    GFXVertexBuffer* GetCurrentBatchVertexBuffer() const { return m_currentBatchVertexBuffer; }
    GFXIndexBuffer*  GetCurrentBatchIndexBuffer() const { return m_currentBatchIndexBuffer; }
    // Copies a subset into the open batch (opening one when none is open) in world space, by
    // the device's current world matrix, with its colours (from colorSource when given) and
    // its effect-map-0 UV offset and scale baked in, and its indices rebased. True while the
    // batch has room for another subset. A subset that does not fit in the room left, or
    // whose layout has no batch buffer, is not appended (appended, when given, says which).
    bool AppendToBatch(GFXVertexBuffer* vertices, GFXIndexBuffer* indices, GFXVertexBuffer* colorSource,
                       const float uvOffset[2], const float uvScale[2], bool* appended = nullptr);
    // Empties the open batch's buffers and closes it; the pass calls it once it drew the batch.
    void    ResetBatch();
    uint8_t IsBatchOpen() const { return m_batchOpen; }

    // Nothing in the player calls these two setters.
    void     SetDefaultClearColor(uint32_t color) { m_defaultClearColor = color; }
    uint32_t GetDefaultClearColor() const { return m_defaultClearColor; }
    void     SetRenderMode(int32_t mode) { m_renderMode = mode; }
    int32_t  GetRenderMode() const { return m_renderMode; }

    // The per-view bytes and fog values, reset at the start of every Render. The reflection
    // pre-pass sets the first three around its own views.
    void    SetRenderingReflection(uint8_t on) { m_renderingReflection = on; }
    uint8_t IsRenderingReflection() const { return m_renderingReflection; }
    void    SetRenderingRefraction(uint8_t on) { m_renderingRefraction = on; }
    uint8_t IsRenderingRefraction() const { return m_renderingRefraction; }
    void    SetKeepDeviceFog(uint8_t on) { m_keepDeviceFog = on; }
    uint8_t GetKeepDeviceFog() const { return m_keepDeviceFog; }
    uint8_t GetDistanceFog() const { return m_distanceFog; }
    uint8_t GetHeightFog() const { return m_heightFog; }
    uint8_t GetCombinedFog() const { return m_combinedFog; }
    float   GetHeightFogLevel() const { return m_heightFogLevel; }
    float   GetHeightFogDensityFactor() const { return m_heightFogDensityFactor; }
    float   GetDistanceFogStart() const { return m_distanceFogStart; }
    // The fog values of a view that keeps the device's fog (the reflection pre-pass's maps).
    void    SetFogCopies(uint8_t distance, uint8_t height, uint8_t combined, float heightLevel,
                         float heightDensityFactor, float distanceStart)
    {
        m_distanceFog            = distance;
        m_heightFog              = height;
        m_combinedFog            = combined;
        m_heightFogLevel         = heightLevel;
        m_heightFogDensityFactor = heightDensityFactor;
        m_distanceFogStart       = distanceStart;
    }

private:
    // The frame's own steps.
    bool CreateHelperResources();
    void ReleaseHelperResources();
    void ResetViewState();
    // The scene's background colour and opacity, or the default clear colour without a scene.
    void ApplyClearColor();
    void DrawLetterbox(uint32_t mode);
    // The black screen and the picture of DrawFullScreenTexture and DrawMovieFrame.
    void DrawPicture(GFXTexture* picture, float width, float height, bool movie, float uScale, float vScale);
    // The current render target's size in pixels: its surface, since the pair the client
    // stores as its window size is the viewport's position.
    bool GetTargetSize(float& width, float& height) const;

public:
    // ---- the visible set and the render lists (Renderer_VisibleSet.cpp) ----
    // Fills the visible arrays, the light records and, in a main view, the shadow manager's
    // lists and the camera's occlusion bookkeeping, then builds and sorts the render lists for
    // the camera's view of the current scene through the current frustum. Always 1.
    uint32_t CollectVisibleObjects(Object* camera, bool mainView);
    // The mesh subset and curve lists of the visible shapes; false when an item was dropped
    // for want of memory (the last allocation result).
    bool     BuildMeshRenderLists(Object* camera);
    // The particle and trail lists of the visible sfx objects.
    void     BuildSfxRenderLists(Object* camera);
    // 1 when the object may be seen through the current frustum: its sector carries the
    // current visibility stamp, then its sphere, then its world box.
    uint32_t IsObjectInFrustum(const Object* object) const;
    // 1 when the local box placed by the transform's global matrix may be seen.
    uint32_t IsBoxInFrustum(const BoundingBox& box, const Transform& transform) const;
    // Count 0; with freeStorage the storage goes too and the capacity becomes 0.
    static Array<RenderItem>& ClearRenderList(Array<RenderItem>& list, bool freeStorage);
    // Whether the object's sector is potentially visible from the camera's sector (-1: none).
    bool     PassesSectorTest(const Object* object, int32_t cameraSector) const;
    // The distance-clipping fade of the first clipped object up the parents, else 1.
    static float GetObjectFade(const Object* object);
    // Box diagonal / distance to the box centre x the camera's inverse view height, in 0..1.
    static float ComputeScreenSize(const BoundingBox& box, const Vector3& eye, float inverseViewHeight);
    // The render-list comparators (negative: a first). Distances that are not numbers count
    // as the farthest, so every sort sees a strict weak order.
    static int CompareOpaqueByMaterial(const RenderItem& a, const RenderItem& b);
    static int CompareOpaque(const RenderItem& a, const RenderItem& b);
    static int CompareTransparent(const RenderItem& a, const RenderItem& b);
    static int CompareParticles(const RenderItem& a, const RenderItem& b);
    static int CompareTrails(const RenderItem& a, const RenderItem& b);

    const Array<Object*>&     GetVisibleShapes() const { return m_visibleShapes; }
    const Array<Object*>&     GetVisibleSfx() const { return m_visibleSfx; }
    const Array<Object*>&     GetVisibleLights() const { return m_visibleLights; }
    const Array<GFXLightRecord>& GetLightRecords() const { return m_lightRecords; }
    const Array<Object*>&     GetVisibleProjectors() const { return m_visibleProjectors; }
    const Array<float>&       GetProjectorFades() const { return m_projectorFades; }
    const Array<RenderItem>&  GetOpaqueList() const { return m_opaqueList; }
    const Array<RenderItem>&  GetTransparentList() const { return m_transparentList; }
    const Array<RenderItem>&  GetBehindSurfaceParticleList() const { return m_behindSurfaceParticleList; }
    const Array<RenderItem>&  GetParticleList() const { return m_particleList; }
    const Array<RenderItem>&  GetBehindSurfaceTrailList() const { return m_behindSurfaceTrailList; }
    const Array<RenderItem>&  GetTrailList() const { return m_trailList; }
    const Array<RenderItem>&  GetCurveList() const { return m_curveList; }
    // The view's frustum and the switches of reflection and refraction views, which the view
    // set-up and the reflection pre-pass set; open for tests that collect without drawing.
    // A frustum that differs from the current one takes a new generation.
    void           SetFrustum(const Frustum& frustum);
    // Numbers the frusta the renderer has held, no two alike across renderers: the objects'
    // kept view verdicts name the frustum they were found through by it.
    uint64_t       GetFrustumGeneration() const { return m_frustumGeneration; }
    void           SetCurrentScene(Scene* scene) { m_scene = scene; }

private:
    // One subset's place in the lists (the material step of the collection): whether it may
    // join a batch and whether it is opaque, as its material alone decides and as the
    // instance's subset does; it is when both parts say so.
    static bool IsMaterialBatchable(const GFXMaterial* material);
    bool        IsInstanceSubsetBatchable(const GFXMeshInstance* instance, uint32_t subset, const GFXMaterial* material,
                                          const GFXVertexBuffer* vertices, float fade) const;
    static bool IsMaterialOpaque(const GFXMaterial* material, float time);
    static bool IsInstanceSubsetOpaque(const GFXMeshInstance* instance, uint32_t subset, float fade, float time);
    // Whether the object is shut out of the current reflection or refraction view.
    bool IsExcludedFromView(const Object* object) const;
    // Appends the object to the camera's occlusion candidates when it can be occluded, the
    // camera is outside its box and no queries are in flight.
    static void AddOcclusionCandidate(ObjectCameraAttributes* camera, Object* object, const Vector3& eye);
    void CollectShapes(Object* camera, bool mainView, const Vector3& eye, int32_t cameraSector);
    // The frustum tests of the collection and of the lists, through the object's kept verdicts.
    bool KeptBoundsInFrustum(const Object* object) const;
    bool KeptBoxInFrustum(const Object* object, const BoundingBox& box, const Transform& transform) const;
    // The object's squared distance from the eye and its screen size, kept in the object for
    // its bounds and the measure generation; a new eye or projection factor takes a new one.
    void KeptMeasures(const Object* object, const Vector3& eye, float inverseHeight, float& distance,
                      float& screenSize) const;
    void SetMeasureView(const Vector3& eye, float inverseHeight);
    void CollectSfx(Object* camera, bool mainView, const Vector3& eye, int32_t cameraSector);
    void CollectLights(Object* camera, bool mainView, const Vector3& eye);
    void CollectProjectors(Object* camera, bool mainView, const Vector3& eye);

public:
    // ---- the opaque and transparent passes (Renderer_Passes.cpp) ----
    // The opaque and transparent render lists, with their lights, fog, level of detail and
    // screen-size limits per item; nothing unless the render mode is 0 or 3. Always 1.
    uint32_t DrawOpaque(Object* camera, bool main);
    uint32_t DrawTransparent(Object* camera, bool main);
    // The device's world matrix of the object: a billboard facing the camera (display option
    // 0x02) or turning about the object's Y axis (0x10), else the object's own.
    void     SetupBillboardMatrix(Object* camera, Object* object, GFXMeshInstance* instance);
    // The device's joint-matrix list for a skinned subset, else empty.
    void     SetupSkinning(GFXMesh* mesh, GFXMeshInstance* instance, uint32_t subset);
    // Hands the device every visible light that reaches the object's subset (or the box).
    uint32_t AddLightsForObject(Object* object, uint32_t subset, uint16_t mask);
    uint32_t AddLightsForBox(const Vector3& boxMin, const Vector3& boxMax);
    // Hands the device every visible projector that reaches the object (or the box); 1 when
    // at least one was added (Renderer_Projectors.cpp).
    uint32_t AddProjectorsForObject(Object* object, uint32_t subset, uint16_t mask);
    uint32_t AddProjectorsForBox(const Vector3& boxMin, const Vector3& boxMax);
    // Per-pixel lighting as far as the device supports it.
    uint8_t  PerPixelCapability() const;
    // The per-item set-up of both passes, with the item's buffers, material and per-subset
    // values bound as its draw would have them. False when the item has no subset to draw.
    bool     PrepareItem(Object* camera, const RenderItem& item);

private:
    struct ItemSetup
    {
        GFXMeshInstance*             instance;
        GFXMesh*                     mesh;
        GFXMeshSubset*               subset;
        GFXMaterial*                 material;
        const GFXMeshSubsetOverride* record;
        GFXVertexBuffer*             vertices;
        GFXIndexBuffer*              indices;
        bool                         tangents;
        float                        depthOffset; // the material's
    };
    // What the item set-up reads of a material alone, kept for the material last set up while
    // its content stamp holds (none of it comes from the parameter blocks).
    struct MaterialFacts
    {
        const GFXMaterial* material;
        uint64_t           stamp;
        float              depthOffset;
        uint8_t            lit;
        uint8_t            receivesFog;
        uint8_t            wantsTangents;
    };
    const MaterialFacts& FactsOf(const GFXMaterial* material);
    bool SetupItem(Object* camera, const RenderItem& item, ItemSetup& setup);
    // SetupItem's body, in line in the loops of the opaque and transparent passes.
    bool SetupItemInLine(Object* camera, const RenderItem& item, ItemSetup& setup);
    // At the start and the end of the opaque and transparent passes: whether the pass's lights
    // reach an item by its light mask alone (every one directional and tied to no parent), so
    // that items of the same mask take the lights the item before them gave the device.
    void BeginItemLights();
    void EndItemLights();
    // What every item of a pass reads alike, read at the start of each pass and for a prepared
    // item: the frame clock the drawn instances are stamped with, per-pixel lighting as far as
    // the device goes and the scene's screen-size limits. Nothing a pass does changes them.
    struct PassValues
    {
        float   clock;
        float   perPixelMin;
        float   normalMin;
        float   normalFade;
        float   specularMin;
        float   specularFade;
        uint8_t perPixel;
    };
    void ReadPassValues();
    void BindItem(const RenderItem& item, const ItemSetup& setup);
    // The record's maps, UV transforms, colours and values on the device (none: neutral UVs).
    void ApplySubsetRecord(const GFXMeshSubsetOverride* record);
    void SetupFogSwitches(const GFXMeshSubset* subset, bool receives);
    void ApplyScreenSizeLimits(float screenSize, const GFXMaterial* material, const GFXMeshSubsetOverride* record,
                               bool tangents);
    void DrawOutline(const ItemSetup& setup, float opacity, float depthOffset);
    void IssueOcclusionQueries(Object* camera);
    void FinishPass();

public:
    // ---- the particle and trail passes (Renderer_Sfx.cpp) ----
    // The behind-surface lists (before the scene surface) and the others (after the
    // transparent pass): each time the trails, then the particles.
    void     DrawBehindSurfaceParticlesAndTrails(Object* camera, bool main);
    void     DrawLateParticlesAndTrails(Object* camera, bool main);
    // One list each; an empty list sets nothing and a refused begin skips the list. Always 1.
    uint32_t DrawTrails(const Array<RenderItem>& list, Object* camera, bool main);
    uint32_t DrawParticles(const Array<RenderItem>& list, Object* camera, bool main);
    // The state the opaque pass starts from after the terrain's chunks: identity world
    // matrices, colour writes on, and the fog switch off exactly when height fog is on (the
    // opaque items set their own fog). Always 1.
    uint32_t PrepareOpaqueState(Object* camera, bool main);
    // Whether the last particle list drawn asked the render target for the scene's depth.
    uint8_t  GetParticleDepthRequested() const { return m_lastParticleDepthRequested; }

    // ---- the terrain, vegetation and scene surface passes (Renderer_Terrain.cpp,
    // Renderer_Surface.cpp) ----
    // The terrain chunk tree's visible nodes with the shared chunk material, after the
    // background. Always 1; nothing without a terrain.
    uint32_t DrawTerrain(Object* camera, bool main);
    // The terrain's vegetation layers, after the transparent pass: the last instances of each
    // shown layer up to its limit, billboards as one block, meshes per instance. Always 1.
    uint32_t DrawVegetation(Object* camera, bool main);
    // The scene's ocean, after the particles behind it; never into a reflection or refraction
    // map. Always 1.
    uint32_t DrawOceanSurface(Object* camera, bool main);

private:
    void SetSfxPassState();
    // The fog switches of a terrain chunk whose world box is given.
    void SetupChunkFogSwitches(const BoundingBox& box);
    void DrawVegetationMeshes(Object* camera, TerrainVegetationLayer& layer, uint32_t first, uint32_t count);
    // ---- runtime batching inside the geometry passes (Renderer_Batching.cpp) ----
    // The batching step of item k, after its set-up: true when the item is taken care of
    // (held in the open batch, or drawn with it), false when the pass draws it alone. A batch
    // that this item cannot join is drawn first and the item set up again.
    // Batching has nothing to do for an item that may join no batch while none is open or left
    // over from an earlier pass: that test stays inline, as most items of most passes meet it.
    bool DrawBatched(Object* camera, const Array<RenderItem>& list, uint32_t k, ItemSetup& setup, float opacity,
                     float depthOffset)
    {
        if (!m_runtimeBatching) return false;
        if (!m_batchOpen && !(list[k].flags & RenderItem::kFlagBatchable) && !(k == 0 && m_currentBatchVertexBuffer))
            return false;
        return DrawBatchedItem(camera, list, k, setup, opacity, depthOffset);
    }
    bool DrawBatchedItem(Object* camera, const Array<RenderItem>& list, uint32_t k, ItemSetup& setup, float opacity,
                         float depthOffset);
    // Whether item b may follow item a in one batch.
    bool CanShareBatch(const RenderItem& a, const RenderItem& b) const;
    bool AppendItemToBatch(const RenderItem& item, const ItemSetup& setup, bool& appended);
    void DrawOpenBatch(const ItemSetup& setup, float opacity, float depthOffset);

    static constexpr uint32_t kBatchVertexBufferSlots = 5;

    GFXDevice*            m_device;
    Scene*                m_scene;
    RendererOverlay*      m_overlay;
    ShadowManager*        m_shadowManager;
    ReflectionPrepass*    m_reflectionPrepass;
    HUDRenderer*          m_hudRenderer;
    RendererDebugDisplay* m_debugDisplay;
    Frustum               m_frustum;
    uint64_t              m_frustumGeneration = 0;
    Vector3               m_measureEye{0.0f, 0.0f, 0.0f};
    float                 m_measureFactor     = 0.0f;
    uint64_t              m_measureGeneration = 0;

    // Helper resources, one reference each.
    GFXMaterial* m_defaultMaterial;
    GFXMaterial* m_outlineMaterial;
    GFXMaterial* m_helperMaterial3;
    GFXMaterial* m_helperMaterial4;
    GFXMesh*     m_skyBoxMesh;
    GFXMaterial* m_skyBoxMaterial;
    GFXMaterial* m_surfaceMaterial;

    // The visible set of the current view.
    Array<Object*>     m_visibleShapes;
    Array<Object*>     m_visibleSfx;
    Array<Object*>     m_visibleLights;
    Array<GFXLightRecord> m_lightRecords;
    Array<Object*>     m_visibleProjectors;
    Array<float>       m_projectorFades;

    // The render lists of the current view.
    Array<RenderItem> m_opaqueList;
    Array<RenderItem> m_transparentList;
    Array<RenderItem> m_behindSurfaceParticleList;
    Array<RenderItem> m_particleList;
    Array<RenderItem> m_behindSurfaceTrailList;
    Array<RenderItem> m_trailList;
    Array<RenderItem> m_curveList;
    // Per camera of the last few views, for its opaque and its transparent list: the sorted
    // list's items by their places as built, the order the next build of that camera's list
    // tries first; and the list as last built with the list the sort made of it. A build equal
    // to the kept one, item for item, whose list still holds what the sort made of it, takes
    // that list as it stands: the sort is a function of the build alone. The camera is only
    // compared, never read. The scratch list is what the order is copied into; the mesh
    // subsets are built into the built lists, then settled into the render lists.
    static constexpr uint32_t kKeptOrders = 4;
    struct KeptList
    {
        Array<uint32_t>   order;
        Array<RenderItem> built;
        Array<RenderItem> sorted;
        void              Clear(bool freeStorage);
    };
    struct KeptOrder
    {
        const Object* camera = nullptr;
        KeptList      opaque;
        KeptList      transparent;
        // The opaque order the kept opaque lists were sorted by: with the material or without.
        uint8_t       opaqueByMaterial = 0;
    };
    KeptOrder&        KeptOrderOf(const Object* camera);
    KeptOrder         m_keptOrders[kKeptOrders];
    uint32_t          m_nextKeptOrder = 0;
    Array<RenderItem> m_sortScratch;
    Array<RenderItem> m_builtOpaque;
    Array<RenderItem> m_builtTransparent;
    // The billboards of one vegetation layer as the device takes them, reused every view.
    Array<GFXVegetationInstance> m_vegetationQuads;

    // Runtime batching.
    uint32_t         m_batchVertexCapacity;
    uint32_t         m_batchIndexCapacity;
    uint32_t         m_maxBatchVertices;
    uint32_t         m_maxBatchIndices;
    GFXIndexBuffer*  m_batchIndexBuffer;
    GFXVertexBuffer* m_batchVertexBuffers[kBatchVertexBufferSlots];
    GFXVertexBuffer* m_currentBatchVertexBuffer;
    GFXIndexBuffer*  m_currentBatchIndexBuffer;
    // What the batch buffers hold (Renderer_Batching.cpp): the subsets last written into
    // them, in batch order, so that a batch refilled from the same subsets is not rewritten.
    struct BatchFill
    {
        const GFXVertexBuffer* vertices;
        const GFXIndexBuffer*  indices;
        const GFXVertexBuffer* colors;
        const GFXVertexBuffer* target;
        const GFXIndexBuffer*  targetIndices;
        uint64_t               verticesStamp, indicesStamp, colorsStamp;
        uint32_t               vertexCount, indexCount, base, first;
        float                  uvOffset[2], uvScale[2];
        float                  world[16];
    };
    struct BatchContents
    {
        Array<BatchFill> fills;
        uint32_t         next = 0;               // the open batch's next subset
        uint64_t         vertexStamp = 0, indexStamp = 0; // the buffers' after the last write
    };
    BatchContents m_batchContents;

    int32_t  m_renderMode;
    uint32_t m_stereoMode;
    uint32_t m_defaultClearColor;
    uint8_t  m_softParticles;
    uint8_t  m_lowResolutionParticles;
    uint8_t  m_lastParticleDepthRequested = 0;
    uint8_t  m_runtimeBatching;
    uint8_t  m_batchOpen;
    // The pass's lights that a mask alone decides, in the order the device takes them, while
    // m_itemLightsByMask holds; the key (light mask, or kUnlitItem) of the lights the last
    // item gave the device, kNoKeptLights when the device's lists may hold anything else.
    struct PassLight
    {
        const GFXLightRecord* record;
        uint16_t              clipMask;
    };
    static constexpr uint32_t kUnlitItem    = 0x10000;
    static constexpr uint32_t kNoKeptLights = 0xFFFFFFFF;
    Array<PassLight> m_passLights;
    uint8_t          m_itemLightsByMask;
    uint32_t         m_keptLightKey;
    // Whether the device's draw overrides are still as the last item of the pass left them
    // when it had no subset record and no projector reached it: as ResetDrawOverrides leaves
    // them but for what every item writes anew (its texture coordinate transforms, specular
    // colour and normal strength). Only the item loops of a pass keep it: the start and the
    // end of a pass, a prepared item and the occlusion queries clear it.
    uint8_t          m_overridesCleared;
    PassValues       m_passValues;
    MaterialFacts    m_materialFacts;
    uint8_t  m_renderingReflection;
    uint8_t  m_renderingRefraction;
    uint8_t  m_keepDeviceFog;
    uint8_t  m_distanceFog;
    uint8_t  m_heightFog;
    uint8_t  m_combinedFog;
    float    m_heightFogLevel;
    float    m_heightFogDensityFactor;
    float    m_distanceFogStart;
};
