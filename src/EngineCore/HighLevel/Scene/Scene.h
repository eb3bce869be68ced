#pragma once
#include <atomic>
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/BoundingSphere.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/RefCounted.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

class File;
struct Frustum;
struct Ray;
class Game;
class GFXMeshInstance;
class GFXPixelMap;
class GFXTexture;
class IFFTransform;
class Object;
class ObjectModel;
class ObjectSensorAttributes;
class Resource;
class ResourceRefList;
class SceneDynamicsManager;
class SceneLightmapManager;
class SceneMusicPlayer;
class SceneNavigationMesh;
class SceneEditionData;
class SceneSectorManager;
class Terrain;

// A scene of the game: its objects, cameras, lights, terrain and environment.
//
// Objects: the object table holds every object of the scene by identifier, in ascending
// unsigned order (runtime identifiers, bit 31 set, come last); the scene link of each object
// holds one reference on it, and so does the tag of a tagged object. Fifteen kind lists (the
// ten attribute kinds, then the AI, animation, dynamics, navigation and sound controllers)
// hold the objects of each kind by address, so that the frame passes visit only those.
//
// Walks that can reach a script handler (start, deactivation, the frame update) step from one
// identifier to the next greater one and re-read the table at each step: a handler may add
// objects, which can move the table's storage. An object added meanwhile is visited when its
// identifier comes after the current one.
//
// Shared by reference count; the SceneFactory lists every scene it made until it dies.
// Frame thread only.
class Scene : public RefCounted
{
public:
    enum Flag : uint32_t
    {
        kFlagLoaded       = 0x2,
        kFlagNamed        = 0x4,
        kFlagPaused       = 0x10,
        kFlagPausePending = 0x20,
    };

    // The kind lists, in their order.
    enum KindList : uint32_t
    {
        kListCamera, kListGroup, kListLight, kListSfx, kListShape, kListSensor, kListOccluder,
        kListCollider, kListReflector, kListProjector,
        kListAI, kListAnimation, kListDynamics, kListNavigation, kListSound,
        kKindListCount
    };

    enum SkyBoxFace : uint32_t
    {
        kSkyBoxFaceFront, kSkyBoxFaceRight, kSkyBoxFaceBack, kSkyBoxFaceLeft, kSkyBoxFaceTop,
        kSkyBoxFaceBottom, kSkyBoxFaceCount
    };

    // The kind bits whose clipping fade is snapped when a camera becomes active: group,
    // light, sfx, shape, reflector and projector.
    static constexpr uint32_t kClippingKinds = 0x31E;
    static constexpr uint32_t kAllKindsMask  = 0x7FFFFFFF;

    typedef HashTable<Object*, Object*, kMemoryTagObjects> ObjectSet;

    Scene();
    ~Scene() override;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    // The last reference destroys the scene.
    void Release() override;

    // The name and its key (the CRC-32 of its characters), by which the game, its users and
    // its messages name the scene. Names are unique among the factory's scenes: SetName is
    // false when another scene holds the name.
    const String& GetName() const { return m_name; }
    uint32_t      GetNameKey() const { return m_nameKey; }
    bool          SetName(const String& name);
    // Called by the SceneFactory once it has checked that the name is free.
    void          AssignName(const String& name);
    uint32_t      GetFlags() const { return m_flags; }
    bool          IsLoaded() const { return (m_flags & kFlagLoaded) != 0; }
    bool          IsPaused() const { return (m_flags & kFlagPaused) != 0; }
    void          SetFlag(uint32_t flag, bool set) { m_flags = set ? (m_flags | flag) : (m_flags & ~flag); }
    int32_t       GetLastUpdatedFrame() const { return m_lastUpdatedFrame; }
    // The scene's own message buffer: the messages held back while it is paused.
    Buffer&       GetMessageBuffer() { return m_messageBuffer; }

    // ---- life ----
    // Empties the scene and resets its settings; the name, contrast, gamma, background
    // texture placement and modes stay.
    void Clear();
    // Starts every object (in identifier order) and the managers.
    void Start();
    // Pausing holds this scene's messages back from its next update on; resuming gives them
    // back to the delayed queue of the game that holds the scene, whatever game is current.
    void SetPaused(bool paused);
    // Moves the held messages into that game's delayed queue; a game letting the scene go
    // takes them back so.
    void ReturnHeldMessages(Game& game);
    // The camera the scene is seen through (one reference); null for none.
    void    SetActiveCamera(Object* camera);
    Object* GetActiveCamera() const { return m_activeCamera; }
    // Moves the clipping fade of every clipped object straight to its value for the camera.
    void    SnapClippingFades();
    // The cameras of the users viewing the scene in this frame, refilled by the kernel's
    // render for each drawn user.
    Array<Object*>&       GetViewingCameras() { return m_viewingCameras; }
    const Array<Object*>& GetViewingCameras() const { return m_viewingCameras; }

    // ---- the scene file ----
    // The version this engine writes.
    static constexpr uint8_t kFileVersion = 42;
    // Clears the scene and reads its file; a file older than version 7 is written again in
    // the current format. False (the scene left cleared) when the file cannot be read.
    bool    Load();
    bool    Reload();
    // Writes the scene under its whole name in the data path's "Scenes/" folder.
    bool    Save();
    // Opens the file, checks its tag and reads its version.
    bool    OpenFile(File& file, uint8_t& version);
    bool    ReadSections(File& file, uint8_t version);
    bool    WriteSections(File& file);
    // 1 "NcP", 2 "NcI", 3 "NcX": the tag of the file read last, or the kernel's for new files.
    uint8_t GetFileTagKind() const { return m_fileTagKind; }
    // Adds each (kind, name) the scene's objects of the kind mask, its music, background and
    // sky refer to, once; true when one was added.
    bool    CollectReferencedResources(uint32_t objectKindMask, uint32_t kindFilter, ResourceRefList& list,
                                       bool onlyModified, bool skipModels, bool skipTerrain);

    // ---- queries, models and copies (Scene_Queries.cpp) ----
    // Kind masks select as SceneObjectIterator::First does (0x7FFFFFFF every object, 0 the
    // objects without kind); the object queries append to the caller's list in ascending
    // identifier order and allocate nothing once the list has grown to its largest size.
    // Each model the objects of the mask (unless skipped) and the terrain refer to, once.
    bool CollectReferencedModels(uint32_t kindMask, Array<ObjectModel*>& list, bool skipObjects);
    // Collect, then keep the entries whose name contains (ByName) or starts with (ByPrefix)
    // the text, and those without a name; false, with the collected list left whole, for an
    // empty text or when the collection added nothing.
    bool FindReferencedResourcesByName(uint32_t objectKindMask, uint32_t kindFilter, const String& text,
                                       ResourceRefList& list, bool caseSensitive);
    bool FindReferencedResourcesByPrefix(uint32_t objectKindMask, uint32_t kindFilter, const String& text,
                                         ResourceRefList& list, bool caseSensitive);
    bool FindReferencedModelsByName(uint32_t kindMask, const String& text, Array<ObjectModel*>& list,
                                    bool caseSensitive);
    bool FindReferencedModelsByPrefix(uint32_t kindMask, const String& text, Array<ObjectModel*>& list,
                                      bool caseSensitive);
    bool CollectObjects(uint32_t kindMask, Array<Object*>& list);
    // Bounding spheres that overlap strictly: spheres that just touch do not count.
    bool CollectObjectsInSphere(uint32_t kindMask, const BoundingSphere& sphere, Array<Object*>& list);
    bool CollectObjectsNearObject(uint32_t kindMask, const Object* object, Array<Object*>& list);
    bool CollectObjectsOnSegment(uint32_t kindMask, const Ray& segment, Array<Object*>& list);
    // Always true.
    bool CollectObjectsInFrustum(uint32_t kindMask, const Frustum& frustum, Array<Object*>& list);
    // The shape nearest to the segment's start that the segment hits, with the hit point and
    // (0, 1, 0) as normal when asked. Uses the scratch list.
    bool PickShapeOnSegment(uint32_t kindMask, const Ray& segment, Object*& object, Vector3* point, Vector3* normal);
    // The model of the scene's saved parentless objects: the one object's own (one more
    // reference for the caller), or a group model whose default object takes two or more of
    // them out of the scene as its children. Null, after a warning, for none.
    ObjectModel* CreateModelFromObjects();
    // The name without its last " (" suffix; "New Object" for an empty one.
    static String MakeObjectName(const String& base);
    // Removes the parentless temporary and runtime objects with their descendants.
    bool RemoveRuntimeObjects();
    // A sphere around the bounding spheres of the selected objects; (0, 0, 0, 0) for none.
    BoundingSphere ComputeObjectsBoundingSphere(uint32_t kindMask, bool withoutActiveCamera);
    // Makes this scene a copy of the source: objects under their identifiers, tags, active
    // camera, settings, terrain and managers. A copy onto itself does nothing.
    bool CopyFrom(const Scene& source);
    // Gives each object of copy's hierarchy the tag its counterpart has in the source scene.
    void CopyObjectTags(const Scene& source, const Object* sourceObject, Object* copy);
    // Gives each shape object of copy's hierarchy its counterpart's lightmap entry and copies
    // of its per-subset vertex colour buffers.
    void CopyLightmaps(const Scene& source, const Object* sourceObject, Object* copy);

    // ---- the frame ----
    // Advances the scene by one frame: dynamics, activation and updates of the objects, the
    // camera, the sensor listing, the colour-grading fade, the sensor pass and the music. A frame ID seen
    // already does nothing; -1 runs every time and is not remembered.
    void Update(float dt, int32_t frameId);
    // Rejected by one plane's sphere test, else the box test.
    static bool IsObjectInFrustum(const Object* object, const Frustum& frustum);
    // This frame's active sensor objects, without references: an object leaving the scene
    // (a handler may destroy one at once) is taken off the list, so it never names a freed one.
    const Array<Object*>& GetFrameSensors() const { return m_frameSensors; }

    // ---- sensors ----
    // The sensor pass of the frame: finds the overlapping sensors of the listed objects and
    // queues "onSensorCollisionBegin", "onSensorCollision" and "onSensorCollisionEnd" to
    // their AI models. Without a current game it does nothing and the pairs keep their state.
    void     UpdateSensors();
    // The pairs known from frame to frame; Clear forgets them without end events.
    uint32_t GetSensorPairCount() const { return m_sensorPairs.GetCount(); }
    // How many pairs of sensor shapes the passes so far have worked out whether they meet:
    // a pair of which neither owner moved and neither shape changed since the last pass that
    // looked at it keeps that pass's answer and is not counted.
    uint64_t GetSensorShapeTestCount() const { return m_sensorShapeTestCount; }
    // The nearest active sensor of kind 2 of an active object that the segment meets: the
    // object (null for none), the squared distance from the start (0 from inside, the largest
    // float for none) and the sensor's ID (0 for none). True when an object was hit. The other
    // two consider only the sensors whose ID is the one given, or from lowest to highest; the
    // first two are the range query over all IDs and over one.
    bool GetFirstHitSensor(const Ray& ray, Object*& object, float& squaredDistance, uint8_t& sensorID);
    bool GetFirstHitSensorWithID(const Ray& ray, uint8_t sensorID, Object*& object, float& squaredDistance);
    bool GetFirstHitSensorWithIDInRange(const Ray& ray, uint8_t lowestID, uint8_t highestID, Object*& object,
                                        float& squaredDistance, uint8_t& sensorID);

    // ---- users present ----
    void     AddUser(uint32_t userID);
    void     RemoveUser(uint32_t userID);
    void     RemoveAllUsers() { m_users.Empty(true); }
    bool     HasUser(uint32_t userID) const { return m_users.Get(userID) != nullptr; }
    uint32_t GetUserCount() const { return m_users.GetCount(); }
    uint32_t GetUserAt(uint32_t index) const { return m_users.GetKeyAt(index); }
    // Clears the active bit of every active object and tells it, in identifier order.
    void     DeactivateAllObjects();
    // Brings the world placement and bounds of every root object and its children up to date.
    void     RefreshTransforms();

    // ---- preloading ----
    float GetPreloadingProgress() const;
    // Starts streaming the scene file in (refused, after a warning, for a loaded scene, one
    // already preloading and an unnamed one); 0 files per frame counts as 1.
    bool  Preload(const Array<String>& modelNames, uint32_t filesPerFrame);
    // One step of the preloading: -1 when it failed and was abandoned, 0 while the scene file
    // is awaited, else the progress.
    float UpdatePreloading();
    // Reads the scene file's references section (from version 24 on) into the waiting
    // references; false when the section cannot be opened.
    bool  ReadReferences(File& file, uint8_t version);
    void  ResetPreloading(bool releaseModels);
    // Whether the preloading holds the scene file open (its header read) for the load.
    bool  IsPreloadedFileOpen() const { return m_preloadFile.IsOpen(); }
    // What the preloading created of one resource kind (0 to 24) so far.
    uint32_t GetPreloadedFileCount(uint32_t kind) const { return kind < kPreloadKinds ? m_preloadFiles[kind] : 0; }

    // ---- managers and terrain (each may be null when it could not be allocated) ----
    SceneMusicPlayer*     GetMusicPlayer() const { return m_musicPlayer; }
    SceneNavigationMesh*  GetNavigationMesh() const { return m_navigationMesh; }
    SceneDynamicsManager* GetDynamicsManager() const { return m_dynamicsManager; }
    SceneLightmapManager* GetLightmapManager() const { return m_lightmapManager; }
    SceneSectorManager*   GetSectorManager() const { return m_sectorManager; }
    Terrain*              GetTerrain() const { return m_terrain; }
    bool                  CreateTerrain();
    void                  DestroyTerrain();
    // The player carries no edition data.
    SceneEditionData*     GetEditionData() const { return nullptr; }
    // Puts a manager or terrain the caller keeps in place of the scene's own, which goes
    // (particle tests hand doubles in here); the scene never deletes one it was handed.
    void                  SetDynamicsManager(SceneDynamicsManager* manager);
    void                  SetTerrain(Terrain* terrain);
    // Whether at least one object of the scene is of the collider kind.
    bool                  HasColliders() const { return !m_kindLists[kListCollider].IsEmpty(); }

    // ---- objects ----
    // Files the object under a new identifier (a runtime identifier is kept) or under its
    // own; false for identifier 0 or one already present. A group's children follow.
    bool     AddObject(Object* object) { return InsertObject(object, true); }
    bool     AddObjectKeepingID(Object* object) { return InsertObject(object, false); }
    bool     InsertObject(Object* object, bool newID) { return InsertObject(object, newID, nullptr); }
    // Takes the object out (its scene link's reference goes); a group's children go with it
    // or stay as objects without a parent.
    bool     RemoveObject(Object* object, bool withDescendants);
    void     RemoveAllObjects();
    Object*  GetObjectByID(uint32_t id) const;
    uint32_t GetObjectCount() const { return m_objects.GetCount(); }
    Object*  GetObjectAt(uint32_t index) const { return m_objects.GetValueAt(index); }
    // The object with the smallest identifier above id (0 gives the first); null at the end.
    Object*  GetObjectAfter(uint32_t id) const;
    uint32_t TakeNextObjectID() { return m_nextObjectID++; }
    uint32_t GetNextObjectID() const { return m_nextObjectID; }
    void     RecomputeNextObjectID();
    // Sets each object's identifier to its key (correct) or reports the first difference.
    bool     CheckIntegrity(bool correct);
    // New objects filed in the scene; on success the scene's reference is the only one, on a
    // failed insertion the caller owns the factory's reference.
    Object*  CreateObject(uint32_t kindMask);
    Object*  CreateObjectFromModel(Object* modelObject);
    Object*  CloneObject(Object* source);
    void     UpdateAllObjectSectors();

    // ---- kind lists ----
    void             UpdateObjectKindLists(Object* object);
    void             RemoveFromKindLists(Object* object);
    const ObjectSet& GetKindList(KindList list) const { return m_kindLists[list]; }
    bool             HasObjectsOfKind(uint32_t kindMask) const;
    uint32_t         CountObjects(uint32_t kindMask) const;
    uint32_t         CountTemporaryObjects(uint32_t kindMask) const;
    uint32_t         CountChildObjects(uint32_t kindMask) const;
    uint32_t         CountSavedObjects(uint32_t kindMask) const;

    // ---- tags ----
    bool          SetObjectTag(const String& tag, uint32_t id);
    bool          RemoveObjectTag(const String& tag);
    void          RemoveAllTags();
    uint32_t      GetTagCount() const { return m_tags.GetCount(); }
    const String& GetTagAt(uint32_t index) const { return m_tags.GetKeyAt(index); }
    Object*       GetTaggedObjectAt(uint32_t index) const { return m_tags.GetValueAt(index); }
    Object*       GetObjectByTag(const String& tag) const;
    // Null for an untagged object.
    const String* GetObjectTag(const Object* object) const;

    // ---- render and post-effect settings ----
    float GetFogDensity() const { return m_fogDensity; }
    void  SetFogDensity(float v) { m_fogDensity = v; }
    uint32_t GetFogColor() const { return m_fogColor; }
    void  SetFogColor(uint32_t c) { m_fogColor = c; }
    uint8_t GetFogFlags() const { return m_fogFlags; }
    void  SetFogFlags(uint8_t f) { m_fogFlags = f; }
    float GetHeightFogLevel() const { return m_heightFogLevel; }
    void  SetHeightFogLevel(float v) { m_heightFogLevel = v; }
    float GetHeightFogDensityFactor() const { return m_heightFogDensityFactor; }
    void  SetHeightFogDensityFactor(float v) { m_heightFogDensityFactor = v; }
    float GetDistanceFogStart() const { return m_distanceFogStart; }
    void  SetDistanceFogStart(float v) { m_distanceFogStart = v; }

    float GetBloomIntensity() const { return m_bloom[0]; }
    float GetBloomThreshold() const { return m_bloom[1]; }
    float GetBloomValue3() const { return m_bloom[2]; }
    float GetBloomColoring() const { return m_bloom[3]; }
    float GetBloomMotionBlurFactor() const { return m_bloom[4]; }
    void  SetBloomIntensity(float v);
    void  SetBloomThreshold(float v);
    void  SetBloomValue3(float v);
    void  SetBloomColoring(float v);
    void  SetBloomMotionBlurFactor(float v);

    // Factor, red, green, blue.
    const float* GetColorLevels() const { return m_colorLevels; }
    void  SetColorLevelsFactor(float v);
    void  SetColorLevelsRed(float v);
    void  SetColorLevelsGreen(float v);
    void  SetColorLevelsBlue(float v);
    const float* GetColorSaturation() const { return m_colorSaturation; }
    void  SetColorSaturationFactor(float v);
    void  SetColorSaturationRed(float v);
    void  SetColorSaturationGreen(float v);
    void  SetColorSaturationBlue(float v);
    const float* GetMonochromeFilter() const { return m_monochrome; }
    void  SetMonochromeFilterFactor(float v);
    void  SetMonochromeFilterRed(float v);
    void  SetMonochromeFilterGreen(float v);
    void  SetMonochromeFilterBlue(float v);
    float GetColorContrast() const { return m_contrast; }
    void  SetColorContrast(float v);
    float GetGammaCorrection() const { return m_gamma; }
    void  SetGammaCorrection(float v);

    float       GetColorGradingIntensity() const { return m_colorGradingIntensity; }
    void        SetColorGradingIntensity(float v);
    float       GetColorGradingFadeTime() const { return m_colorGradingFadeTime; }
    void        SetColorGradingFadeTime(float v);
    float       GetColorGradingFadeElapsed() const { return m_colorGradingFadeElapsed; }
    // Adds the frame time to the fade, stopping at the fade time.
    void        AdvanceColorGradingFade(float dt);
    // The current texture's weight against the previous one: elapsed / fade time, 1 without
    // a fade time.
    float       GetColorGradingBlend() const;
    uint8_t     GetColorGradingFilteringMode() const { return m_colorGradingFiltering; }
    void        SetColorGradingFilteringMode(uint8_t mode) { m_colorGradingFiltering = mode; }
    // Volume textures only; the current texture becomes the previous one and the fade restarts.
    void        SetColorGradingTexture(GFXTexture* texture);
    GFXTexture* GetColorGradingTexture() const { return m_colorGradingTexture; }
    GFXTexture* GetPreviousColorGradingTexture() const { return m_previousColorGradingTexture; }

    float GetAmbientOcclusionIntensity() const { return m_aoIntensity; }
    void  SetAmbientOcclusionIntensity(float v);
    float GetAmbientOcclusionDistance() const { return m_aoDistance; }
    void  SetAmbientOcclusionDistance(float v);
    float GetAmbientOcclusionSampleCount() const { return m_aoSampleCount; }
    // 8, 16, 24 or 32 samples.
    void  SetAmbientOcclusionSampleCount(float v);
    float GetAmbientOcclusionDepthBias() const { return m_aoDepthBias; }
    void  SetAmbientOcclusionDepthBias(float v);
    const float* GetAmbientOcclusionColor() const { return m_aoColor; }
    void  SetAmbientOcclusionColorRed(float v);
    void  SetAmbientOcclusionColorGreen(float v);
    void  SetAmbientOcclusionColorBlue(float v);
    float GetAmbientOcclusionDistanceLimitA() const { return m_aoLimitA; }
    void  SetAmbientOcclusionDistanceLimitA(float v);
    float GetAmbientOcclusionDistanceLimitB() const { return m_aoLimitB; }
    void  SetAmbientOcclusionDistanceLimitB(float v);

    // The further post-effect.
    float GetEffectStrength() const { return m_effectStrength; }
    void  SetEffectStrength(float v);
    const float* GetEffectColor() const { return m_effectColor; }
    void  SetEffectColor(float r, float g, float b);
    float GetEffectValue5() const { return m_effectValue5; }
    void  SetEffectValue5(float v);
    float GetEffectValue6() const { return m_effectValue6; }
    void  SetEffectValue6(float v);
    float GetEffectDistanceLimitA() const { return m_effectLimitA; }
    void  SetEffectDistanceLimitA(float v);
    float GetEffectDistanceLimitB() const { return m_effectLimitB; }
    void  SetEffectDistanceLimitB(float v);

    uint32_t    GetSkyBoxColor() const { return m_skyBoxColor; }
    void        SetSkyBoxColor(uint32_t c) { m_skyBoxColor = c; }
    GFXTexture* GetSkyBoxFaceTexture(uint32_t face) const { return face < kSkyBoxFaceCount ? m_skyBoxFaces[face] : nullptr; }
    void        SetSkyBoxFaceTexture(uint32_t face, GFXTexture* texture);
    GFXTexture* GetExtraSkyTexture() const { return m_extraSkyTexture; }
    void        SetExtraSkyTexture(GFXTexture* texture);
    uint32_t    GetAmbientColor() const { return m_ambientColor; }
    void        SetAmbientColor(uint32_t c) { m_ambientColor = c; }
    uint32_t    GetShadowAmbientColor() const { return m_shadowAmbientColor; }
    void        SetShadowAmbientColor(uint32_t c) { m_shadowAmbientColor = c; }
    uint8_t     GetShadowAmbientMode() const { return m_shadowAmbientMode; }
    void        SetShadowAmbientMode(uint8_t m) { m_shadowAmbientMode = m; }
    // The smallest screen size of an object that still casts a dynamic shadow.
    float       GetShadowCasterMinSize() const { return m_shadowCasterMinSize; }
    void        SetShadowCasterMinSize(float size) { m_shadowCasterMinSize = size; }
    uint32_t    GetBackgroundColor() const { return m_backgroundColor; }
    void        SetBackgroundColor(uint32_t c) { m_backgroundColor = c; }
    GFXPixelMap* GetBackgroundPixelMap() const { return m_backgroundPixelMap; }
    void        SetBackgroundPixelMap(GFXPixelMap* pixelMap);
    GFXTexture* GetBackgroundTexture() const { return m_backgroundTexture; }
    void        SetBackgroundTexture(GFXTexture* texture);
    const float* GetBackgroundTextureUVOffset() const { return m_backgroundUVOffset; }
    void        SetBackgroundTextureUVOffset(float u, float v) { m_backgroundUVOffset[0] = u; m_backgroundUVOffset[1] = v; }
    const float* GetBackgroundTextureUVScale() const { return m_backgroundUVScale; }
    void        SetBackgroundTextureUVScale(float u, float v) { m_backgroundUVScale[0] = u; m_backgroundUVScale[1] = v; }
    const uint8_t* GetBackgroundTextureAddressingMode() const { return m_backgroundAddressing; }
    void        SetBackgroundTextureAddressingModeU(uint8_t mode) { m_backgroundAddressing[0] = mode; }
    void        SetBackgroundTextureAddressingModeV(uint8_t mode) { m_backgroundAddressing[1] = mode; }
    uint8_t     GetBackgroundTextureFilteringMode() const { return m_backgroundFiltering; }
    void        SetBackgroundTextureFilteringMode(uint8_t mode) { m_backgroundFiltering = mode; }

    // The quality thresholds, in their order: values D, C, B, A, the per-pixel lighting
    // minimum screen size, the specular lighting fade and minimum screen sizes, the normal
    // mapping fade and minimum screen sizes, the dynamic shadows fade and maximum distances,
    // the potentially occluded object maximum size.
    enum QualityValue : uint32_t
    {
        kQualityD, kQualityC, kQualityB, kQualityA, kPerPixelLightingMinScreenSize,
        kSpecularLightingFadeScreenSize, kSpecularLightingMinScreenSize, kNormalMappingFadeScreenSize,
        kNormalMappingMinScreenSize, kDynamicShadowsFadeDistance, kDynamicShadowsMaxDistance,
        kPotentiallyOccludedObjectMaxSize, kQualityValueCount
    };
    float GetQualityValue(uint32_t which) const { return which < kQualityValueCount ? m_quality[which] : 0.0f; }
    void  SetQualityValue(uint32_t which, float v)
    {
        if (which < kQualityValueCount) m_quality[which] = v;
    }

    // ---- the sky box faces one by one ----
    // scene.setSkyBoxFaceMap chooses one of these by the face number.
    void SetSkyBoxFrontMap(GFXTexture* texture) { SetSkyBoxFaceTexture(kSkyBoxFaceFront, texture); }
    void SetSkyBoxRightMap(GFXTexture* texture) { SetSkyBoxFaceTexture(kSkyBoxFaceRight, texture); }
    void SetSkyBoxBackMap(GFXTexture* texture) { SetSkyBoxFaceTexture(kSkyBoxFaceBack, texture); }
    void SetSkyBoxLeftMap(GFXTexture* texture) { SetSkyBoxFaceTexture(kSkyBoxFaceLeft, texture); }
    void SetSkyBoxTopMap(GFXTexture* texture) { SetSkyBoxFaceTexture(kSkyBoxFaceTop, texture); }
    void SetSkyBoxBottomMap(GFXTexture* texture) { SetSkyBoxFaceTexture(kSkyBoxFaceBottom, texture); }

    // ---- ocean ----
    // A water surface that follows the camera: a grid mesh whose heights come from a wave
    // spectrum, a reflector object of its own for the reflection and refraction maps and, in
    // the device's high-quality water mode, a normal map. The settings outlive the ocean.
    enum OceanFlag : uint16_t
    {
        kOceanFlagFog                    = 0x1,
        kOceanFlagFramebufferRefraction  = 0x2,
    };
    // The largest grid side: from 16384 up the index counts and byte sizes leave 32 bits.
    static constexpr uint16_t kOceanMaxGridSize = 8192;
    // The most an ocean holds in arrays and buffers (in memory and on the device), 256 MB: its
    // waves are computed again every frame, and from a side of 2048 up a grid would need more.
    static constexpr uint64_t kOceanMaxBytes = uint64_t(256) << 20;
    // A grid of n x n vertices (n 1 or a power of two, at most 8192) unit size apart; false,
    // with no ocean, for another n, for a grid that would need more than kOceanMaxBytes (with
    // a warning), or when the arrays or the mesh cannot be made.
    bool             CreateOcean(uint16_t gridSize, float unitSize, float wavesTiling);
    // Waits for a pending wave step, then frees everything the ocean built.
    void             DestroyOcean(bool keepFoamMap);
    bool             HasOcean() const { return m_oceanMeshInstance != nullptr; }
    GFXMeshInstance* GetOceanMeshInstance() const { return m_oceanMeshInstance; }
    Object*          GetOceanObject() const { return m_oceanObject; }
    GFXTexture*      GetOceanNormalMap() const { return m_oceanNormalMap; }
    // N x N x 4 bytes for level 0 and every mipmap level behind it; null without a normal map.
    const uint8_t*   GetOceanNormalMapPixels() const { return m_oceanNormalPixels; }
    // The normalised height field of the last wave step (0.5 the still level); null without ocean.
    const IFFTransform* GetOceanHeightTransform() const { return m_oceanHeightTransform; }
    const float*     GetOceanInitialSpectrum() const { return m_oceanInitialSpectrum; }
    uint16_t         GetOceanGridSize() const { return m_oceanGridSize; }
    float            GetOceanUnitSize() const { return m_oceanUnitSize; }
    float            GetOceanWavesTiling() const { return m_oceanWavesTiling; }
    float            GetOceanWavesMeanHeight() const { return m_oceanPosition.y; }
    void             SetOceanWavesMeanHeight(float height) { m_oceanPosition.y = height; }
    const Vector3&   GetOceanPosition() const { return m_oceanPosition; }
    void             SetOceanPosition(const Vector3& p) { m_oceanPosition = p; }
    uint16_t         GetOceanFlags() const { return m_oceanFlags; }
    void             SetOceanFlags(uint16_t flags) { m_oceanFlags = flags; }
    // Without an ocean object only the flag changes.
    void             SetOceanUseFramebufferAsRefractionMap(bool use);
    bool             UsesFramebufferAsOceanRefractionMap() const { return (m_oceanFlags & kOceanFlagFramebufferRefraction) != 0; }
    // Below 1e-6 in magnitude the surface is flattened at once.
    void             SetOceanWavesAmplitude(float amplitude);
    float            GetOceanWavesAmplitude() const { return m_oceanWavesAmplitude; }
    void             FlattenOcean();
    void             SetOceanSurfaceColor(uint32_t color);
    uint32_t         GetOceanSurfaceColor() const { return m_oceanSurfaceColor; }
    void             SetOceanUnderwaterFogColor(uint32_t color);
    uint32_t         GetOceanUnderwaterFogColor() const { return m_oceanUnderwaterFogColor; }
    void             SetOceanUnderwaterFogDensity(float density);
    float            GetOceanUnderwaterFogDensity() const { return m_oceanUnderwaterFogDensity; }
    void             SetOceanReflectorBias(float v) { m_oceanReflectorBias = v; }
    float            GetOceanReflectorBias() const { return m_oceanReflectorBias; }
    void             SetOceanNormalMapTiling(float v) { m_oceanNormalMapTiling = v; }
    float            GetOceanNormalMapTiling() const { return m_oceanNormalMapTiling; }
    void             SetOceanFoamMapTiling(float v) { m_oceanFoamMapTiling = v; }
    float            GetOceanFoamMapTiling() const { return m_oceanFoamMapTiling; }
    void             SetOceanNormalMapScrollingSpeed(float x, float z) { m_oceanNormalMapScroll[0] = x; m_oceanNormalMapScroll[1] = z; }
    const float*     GetOceanNormalMapScrollingSpeed() const { return m_oceanNormalMapScroll; }
    void             SetOceanFoamMapScrollingSpeed(float x, float z) { m_oceanFoamMapScroll[0] = x; m_oceanFoamMapScroll[1] = z; }
    const float*     GetOceanFoamMapScrollingSpeed() const { return m_oceanFoamMapScroll; }
    // Keeps a reference to the new map and gives the old one back.
    void             SetOceanFoamMap(GFXTexture* map);
    GFXTexture*      GetOceanFoamMap() const { return m_oceanFoamMap; }
    void             SetOceanWindDirection(float x, float z) { m_oceanWind[0] = x; m_oceanWind[1] = z; }
    const float*     GetOceanWindDirection() const { return m_oceanWind; }
    // A frequency that is not finite is refused with a warning, the one set before kept.
    void             SetOceanWavesFrequency(float v);
    float            GetOceanWavesFrequency() const { return m_oceanWavesFrequency; }
    float            GetOceanWaveClock() const { return m_oceanWaveClock; }
    void             SetOceanFresnelPower(float v) { m_oceanFresnelPower = v; }
    float            GetOceanFresnelPower() const { return m_oceanFresnelPower; }
    void             SetOceanFresnelBias(float v) { m_oceanFresnelBias = v; }
    float            GetOceanFresnelBias() const { return m_oceanFresnelBias; }
    void             SetOceanReflectionNoiseScale(float v) { m_oceanReflectionNoiseScale = v; }
    float            GetOceanReflectionNoiseScale() const { return m_oceanReflectionNoiseScale; }
    void             SetOceanRefractionNoiseScale(float v) { m_oceanRefractionNoiseScale = v; }
    float            GetOceanRefractionNoiseScale() const { return m_oceanRefractionNoiseScale; }
    void             SetOceanSurfaceColorMaxDistance(float v) { m_oceanSurfaceColorMaxDistance = v; }
    float            GetOceanSurfaceColorMaxDistance() const { return m_oceanSurfaceColorMaxDistance; }
    void             SetOceanDepthAttenuationFactor(float v) { m_oceanDepthAttenuation = v; }
    float            GetOceanDepthAttenuationFactor() const { return m_oceanDepthAttenuation; }
    void             SetOceanReflectedObjectsMaxSurfaceDistance(float v) { m_oceanReflectedObjectsDistance = v; }
    float            GetOceanReflectedObjectsMaxSurfaceDistance() const { return m_oceanReflectedObjectsDistance; }
    // The waves mean height outside the grid's square (or without an ocean), else the mean
    // height plus the bilinear height of the surrounding vertices.
    float            GetOceanHeight(float x, float z) const;
    // Interpolated between the surrounding vertices, not renormalised; (0, 1, 0) outside.
    Vector3          GetOceanNormal(float x, float z) const;
    // Set (release) before a wave step is queued and cleared (release) by the step: while it
    // is set only the worker touches the ocean's arrays, and the frame thread reads (acquire)
    // the step's results only once it is clear.
    bool             IsOceanWaveStepPending() const { return m_oceanPending.load(std::memory_order_acquire) != 0; }
    void             SetOceanWaveStepPending(bool pending) { m_oceanPending.store(pending ? 1 : 0, std::memory_order_release); }
    // One wave step at the wave clock given: time-shifted spectrum, height field and, with its
    // arrays, the normal map; clears the pending flag. The worker passes its job's clock.
    void             ComputeOceanWaves(float waveClock);
    void             ComputeOceanWaves() { ComputeOceanWaves(m_oceanWaveClock); }
    // The per-frame ocean step (Update runs it after the sensor pass): rebuilds the ocean for
    // a changed water mode, places the reflector, advances the wave clock and, once the last
    // step is done, follows the camera, writes heights and shading and queues the next step.
    void             UpdateOcean(float dt);
    bool             WriteOceanSection(File& file) const;
    bool             ReadOceanSection(File& file, uint8_t version);
    // Energy of wave vector (kx, kz) under the wind; 0 below |k| 0.1 and for any value that
    // is not finite.
    static float     ComputePhillipsSpectrum(float kx, float kz, float windX, float windZ, float exponent, float amplitude);
    // A normally distributed value from the low 15 bits of rand().
    static float     GaussianRandom();
    // Parabolic sine over [-pi, pi].
    static float     OceanFastSine(float x);

private:
    // Moves the held messages into the delayed queue of the game that holds the scene (its
    // scene table names it: the current game when it does, else a game of the game factory);
    // a scene no game holds gives them to the current game.
    void GiveBackHeldMessages();
    // Lists the frame's sensor object; ReleaseFrameSensors empties the list (memory kept).
    void AddFrameSensor(Object* object);
    void ReleaseFrameSensors();
    // The pass's two steps and the sending of one pair's events to one of its objects.
    void FindSensorOverlaps();
    // Whether two shapes of a pair meet, from the memo when nothing it was worked out from
    // changed.
    bool MeetNow(Object* a, const ObjectSensorAttributes& as, uint32_t ai, Object* s, const ObjectSensorAttributes& ss,
                 uint32_t si);
    void SendSensorEvents();
    static void SendSensorEvent(Object* target, uint8_t state, uint8_t ownID, Object* other, uint8_t otherID);
    struct ResourceReference
    {
        uint8_t kind;
        String  name;
    };

    // Makes sure the file of one reference is preloaded or on its way; true when nothing is
    // to be waited for.
    bool PreloadReference(const ResourceReference& entry);
    // The model names phase and the resource phase of one preloading step.
    void GatherModelReferences();
    // Opens the scene file into the preloading's and reads its references.
    enum { kPreloadFileRead, kPreloadFileNotOpened, kPreloadFileUnreadable };
    int  OpenPreloadedFile();
    void CreatePreloadedResources();
    void LogPreloadingStatistics() const;

    void ResetRenderSettings(bool clear);
    // One block of object records: a count, then one section per record.
    void ReadObjectBlock(File& file, bool oldLayout);
    // SetObjectTag for each pair of the lists in turn (tags[i] on the object of ids[i]), at the
    // cost of one sort: the tag section of the scene file.
    void SetObjectTags(const Array<String, kMemoryTagObjects>& tags, const Array<uint32_t, kMemoryTagObjects>& ids);
    // The objects of one block of the scene file, claimed in file order and added to the table
    // at once at the block's end: n log n whatever the order of their identifiers, where adding
    // each as it comes moves the table's tail for every one out of order. Each claim is answered
    // as the table would answer it at that point of the file.
    struct PendingObjects
    {
        // Every identifier the block's records carry (their children's too), and whether it
        // is claimed yet.
        HashTable<uint32_t, uint8_t, kMemoryTagObjects> carried;
        // Claimed identifiers no record carries: new ones, handed out in increasing order.
        HashTable<uint32_t, uint8_t, kMemoryTagObjects> handedOut;
        Array<uint32_t, kMemoryTagObjects>              ids;
        Array<Object*, kMemoryTagObjects>               objects;
    };
    // As the public form; with pending, the object and its children are claimed there instead
    // of entering the table.
    bool InsertObject(Object* object, bool newID, PendingObjects* pending);
    // A group's children, one after the other with the same identifier mode; false at the first
    // that fails.
    bool InsertGroupChildren(Object* object, bool newID, PendingObjects* pending);
    // False, nothing claimed, when the table or an earlier claim holds id.
    bool ClaimObjectID(PendingObjects& pending, uint32_t id, Object* object);
    // The rewrite of an old file, only under the data directory.
    void SaveUpgraded();
    // The activation step and update of one object of the frame; camera is null without one.
    void UpdateObject(Object* object, float dt, Object* camera, const Vector3& eye);
    void ReleaseSettingResources();
    void EmptyKindLists();

    String               m_name;
    uint32_t             m_nameKey;
    uint32_t             m_nextObjectID;
    Object*              m_activeCamera;
    bool                 m_ownsDynamicsManager;
    bool                 m_ownsTerrain;
    HashTable<uint32_t, Object*, kMemoryTagObjects> m_objects;
    HashTable<String, Object*, kMemoryTagObjects>   m_tags;
    HashTable<Object*, String, kMemoryTagObjects>   m_objectTags;
    Array<Object*>       m_scratchList;
    Array<Object*>       m_frameSensors;
    // Pair keys: the radial-order key of both sensors in the upper half, both full object
    // identifiers in the lower half (the upper half alone drops bits 23-30 of identifiers).
    HashTable<HashKey128, uint8_t, kMemoryTagMisc> m_sensorPairs;
    // The last answer of each pair of sensor shapes the pass looked at, keyed by both owners'
    // identifiers and shape indices (in the pass's order), with what it was worked out from:
    // both placements' change counts and both shapes' geometry. Entries of pairs a pass did
    // not look at are dropped at its end, and all of them when an object leaves the scene
    // (a new object may take a freed identifier).
    struct SensorShapeGeometry
    {
        uint8_t shapeType;
        Vector3 a, b;
        float   radius;
    };
    struct SensorShapeTest
    {
        uint32_t            changeA, changeS;
        SensorShapeGeometry shapeA, shapeS;
        uint32_t            pass;
        bool                met;
    };
    HashTable<HashKey128, SensorShapeTest, kMemoryTagMisc> m_sensorShapeMemo;
    uint32_t             m_sensorPass = 0;
    uint64_t             m_sensorShapeTestCount = 0;
    HashTable<uint32_t, uint32_t> m_users;
    ObjectSet            m_kindLists[kKindListCount];
    SceneNavigationMesh*  m_navigationMesh;
    SceneSectorManager*   m_sectorManager;
    SceneMusicPlayer*     m_musicPlayer;
    SceneDynamicsManager* m_dynamicsManager;
    SceneLightmapManager* m_lightmapManager;
    Terrain*             m_terrain;

    // Render and post-effect settings.
    float        m_fogDensity;
    uint32_t     m_fogColor;
    uint8_t      m_fogFlags;
    float        m_heightFogLevel;
    float        m_heightFogDensityFactor;
    float        m_distanceFogStart;
    float        m_bloom[5]; // intensity, threshold, value 3, coloring, motion blur factor
    float        m_colorLevels[4];
    float        m_colorSaturation[4];
    float        m_colorGradingIntensity;
    float        m_colorGradingFadeTime;
    GFXTexture*  m_colorGradingTexture;
    GFXTexture*  m_previousColorGradingTexture;
    float        m_colorGradingFadeElapsed;
    uint8_t      m_colorGradingFiltering;
    float        m_contrast;
    float        m_gamma;
    float        m_monochrome[4];
    float        m_aoIntensity;
    float        m_aoDistance;
    float        m_aoSampleCount;
    float        m_aoDepthBias;
    float        m_aoColor[3];
    float        m_aoLimitA;
    float        m_aoLimitB;
    float        m_effectStrength;
    float        m_effectColor[3];
    float        m_effectValue5;
    float        m_effectValue6;
    float        m_effectLimitA;
    float        m_effectLimitB;
    uint32_t     m_skyBoxColor;
    GFXTexture*  m_skyBoxFaces[kSkyBoxFaceCount];
    GFXTexture*  m_extraSkyTexture;
    uint32_t     m_ambientColor;
    uint32_t     m_shadowAmbientColor;
    uint8_t      m_shadowAmbientMode;
    float        m_shadowCasterMinSize;
    uint32_t     m_backgroundColor;
    GFXPixelMap* m_backgroundPixelMap;
    GFXTexture*  m_backgroundTexture;
    float        m_backgroundUVOffset[2];
    float        m_backgroundUVScale[2];
    uint8_t      m_backgroundAddressing[2];
    uint8_t      m_backgroundFiltering;
    float        m_quality[kQualityValueCount];

    int32_t      m_lastUpdatedFrame;
    uint32_t     m_flags;
    uint8_t      m_fileTagKind;

    // Preloading state: what the streamed preloading still waits for and what it holds.
    String                     m_pendingSceneFile;
    Array<String>              m_modelNamesToGather;
    Array<String>              m_modelNamesToLoad;
    Array<ResourceReference>   m_waitingReferences;
    Array<ResourceReference>   m_loadingReferences;
    Array<Resource*>           m_loadedResources;
    Array<ObjectModel*>        m_loadedModels;
    uint8_t                    m_preloadSorted;
    uint32_t                   m_filesPerFrame;
    static constexpr uint32_t  kPreloadKinds = 25;
    File                       m_preloadFile;        // the scene file, header read, kept for the load
    uint32_t                   m_preloadFileBody;    // where the references section starts in it
    uint8_t                    m_preloadFileVersion;
    float                      m_preloadSeconds[kPreloadKinds];
    uint32_t                   m_preloadFiles[kPreloadKinds];

    Buffer                     m_messageBuffer;
    Array<Object*>             m_viewingCameras;

    // Ocean (Scene_Ocean.cpp).
    GFXMeshInstance*           m_oceanMeshInstance;
    Vector3                    m_oceanPosition; // x, waves mean height, z
    uint16_t                   m_oceanGridSize;
    float                      m_oceanUnitSize;
    float                      m_oceanWavesTiling;
    uint16_t                   m_oceanFlags;
    void                       InitOceanSpectrum();
    void                       FreeOceanArrays();
    float                      m_oceanWavesAmplitude          = 2.0f;
    float                      m_oceanWind[2]                 = {0.70710677f, 0.70710677f};
    float                      m_oceanWavesFrequency          = 0.2f;
    float                      m_oceanWaveClock               = 0.7853982f;
    float                      m_oceanReflectorBias           = 0.0f;
    uint32_t                   m_oceanSurfaceColor            = 0xFFFFFF7Fu;
    uint32_t                   m_oceanUnderwaterFogColor      = 0x405060FFu;
    float                      m_oceanUnderwaterFogDensity    = 0.05f;
    float                      m_oceanNormalMapTiling         = 0.05f;
    float                      m_oceanNormalMapScroll[2]      = {0.0f, 0.0f};
    GFXTexture*                m_oceanFoamMap                 = nullptr;
    float                      m_oceanFoamMapTiling           = 0.25f;
    float                      m_oceanFoamMapScroll[2]        = {0.0f, 0.0f};
    float                      m_oceanFresnelPower            = 8.0f;
    float                      m_oceanFresnelBias             = 0.1f;
    float                      m_oceanReflectionNoiseScale    = 0.1f;
    float                      m_oceanRefractionNoiseScale    = 0.1f;
    float                      m_oceanSurfaceColorMaxDistance = 1000.0f;
    float                      m_oceanDepthAttenuation        = 0.0f;
    float                      m_oceanReflectedObjectsDistance = 9999.0f;
    IFFTransform*              m_oceanHeightTransform         = nullptr;
    float*                     m_oceanInitialSpectrum         = nullptr;
    float*                     m_oceanSpectrum                = nullptr;
    float*                     m_oceanFrequencies             = nullptr;
    Object*                    m_oceanObject                  = nullptr;
    GFXTexture*                m_oceanNormalMap               = nullptr;
    IFFTransform*              m_oceanSlopeTransforms[2]      = {nullptr, nullptr};
    float*                     m_oceanSlopeSpectra[2]         = {nullptr, nullptr};
    uint8_t*                   m_oceanNormalPixels            = nullptr;
    std::atomic<uint8_t>       m_oceanPending{0};
    uint16_t                   m_oceanBuiltGridSize           = 0; // the side the arrays were made for
};
