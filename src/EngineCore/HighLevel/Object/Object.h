#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/BoundingSphere.h"
#include "EngineCore/LowLevel/Core/Stamp.h"
#include "EngineCore/LowLevel/Core/Transform.h"

class AIController;
class AnimController;
class File;
class GFXSkeletonInstance;
class DYNController;
class NAVController;
class ObjectCameraAttributes;
class ObjectColliderAttributes;
class ObjectGroupAttributes;
class ObjectLightAttributes;
class ObjectModel;
class ObjectOccluderAttributes;
class ObjectProjectorAttributes;
class ObjectReflectorAttributes;
class ObjectSensorAttributes;
class ObjectSfxAttributes;
class ObjectShapeAttributes;
class Resource;
class ResourceRefList;
class Scene;
class SoundController;
class String;

// The scene object: a placement node that takes its kinds from up to ten attributes and its
// behaviour from up to five controllers. Objects are shared by reference count and made and
// recycled by the kernel's ObjectFactory; the last Release hands the object back to it.
// A parent link and a scene link each hold one reference. Frame thread only; no virtual table,
// so the factory can destroy and construct pooled objects in place.
class Object
{
public:
    enum StateFlag : uint32_t
    {
        kStateVisible                 = 0x1,
        kStateDistanceActivation      = 0x2,
        kStateTemporary               = 0x4,
        kStateDistanceClipping        = 0x8,
        kStateKept                    = 0x10,
        kStateHasParent               = 0x20,
        kStateHasAIController         = 0x40,
        kStateHasAnimController       = 0x80,
        kStateHasNAVController        = 0x100,
        kStateHasDYNController        = 0x200,
        kStateHasSoundController      = 0x400,
        kStateCannotBeOccluded        = 0x800,
        kStateCannotBeReflected       = 0x1000,
        kStateCannotBeRefracted       = 0x2000,
        kStateFrustumActivation       = 0x4000,
        kStateCustomEventsWhenInactive = 0x8000,
        kStateBoundToParentJoint      = 0x10000,
        kStateForcedInactive          = 0x20000,
    };
    // The state bits a copy takes over from its source (parent, controller and joint bits
    // belong to the destination).
    static constexpr uint32_t kCopiedStateFlags = 0x2F81F;

    enum ActivityFlag : uint32_t
    {
        kActivityActive              = 0x1,
        kActivityDestructionPending  = 0x2,
        kActivityBoundsOutOfDate     = 0x4,
    };

    static constexpr uint32_t kRuntimeIDFlag = 0x80000000u;
    // The version of the object record this engine writes.
    static constexpr uint8_t  kRecordVersion = 52;
    // How deep records may nest through group blocks and the default objects of the models
    // they name; deeper records are skipped.
    static constexpr uint32_t kMaxRecordDepth = 32;
    // The deepest chain of parents and children, the object at its end included.
    static constexpr uint32_t kMaxHierarchyDepth = 256;
    static constexpr uint32_t kNoJoint       = 0xFFFFFFFFu;

    Object();
    ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // ---- references and identity ----
    void     AddRef() { ++m_refCount; }
    // The last reference hands the object to the kernel's ObjectFactory.
    void     Release();
    uint32_t GetRefCount() const { return m_refCount; }
    uint32_t GetID() const { return m_id; }
    void     SetID(uint32_t id) { m_id = id; }

    uint32_t GetKindFlags() const { return m_kindFlags; }
    // The record reader stores the kinds it read before it makes their attributes; a kind bit
    // without its attribute is dropped by DestroyAttributes or ValidateAttributes.
    void     SetKindFlags(uint32_t kindFlags) { m_kindFlags = kindFlags; }
    bool     HasKind(uint32_t kindMask) const { return (m_kindFlags & kindMask) != 0; }
    uint32_t GetStateFlags() const { return m_stateFlags; }
    bool     TestStateFlag(uint32_t flag) const { return (m_stateFlags & flag) != 0; }
    void     SetStateFlag(uint32_t flag, bool set) { m_stateFlags = set ? (m_stateFlags | flag) : (m_stateFlags & ~flag); }
    uint32_t GetActivityFlags() const { return m_activityFlags; }
    void     SetActivityFlag(uint32_t flag, bool set) { m_activityFlags = set ? (m_activityFlags | flag) : (m_activityFlags & ~flag); }
    int32_t  GetSectorIndex() const { return m_sectorIndex; }
    void     SetSectorIndex(int32_t sector) { m_sectorIndex = sector; }

    // ---- distances ----
    float GetActivationInDistance() const { return m_activationInDistance; }
    float GetActivationOutDistance() const { return m_activationOutDistance; }
    void  SetActivationDistances(float in, float out) { m_activationInDistance = in; m_activationOutDistance = out; }
    float GetClippingInDistance() const { return m_clippingInDistance; }
    float GetClippingOutDistance() const { return m_clippingOutDistance; }
    void  SetClippingDistances(float in, float out) { m_clippingInDistance = in; m_clippingOutDistance = out; }
    float GetClippingFadeTime() const { return m_clippingFadeTime; }
    void  SetClippingFadeTime(float seconds) { m_clippingFadeTime = seconds; }
    float GetClippingFadePosition() const { return m_clippingFadePosition; }
    float GetClippingLevel() const { return m_clippingLevel; }

    // ---- attributes and controllers ----
    // Test seam: attributes of one kind bit are made by create, which allocates size bytes
    // with the engine allocator and constructs the attribute there; null restores the kind's
    // own class.
    typedef ObjectAttributes* (*AttributeCreator)();
    static void SetAttributeCreatorForTesting(uint32_t kind, AttributeCreator create, uint32_t size);
    bool CreateAttributes(uint32_t kindMask, bool updateBounds);
    void DestroyAttributes(uint32_t kindMask, bool updateBounds);
    // Clears every kind bit whose attribute is missing.
    void ValidateAttributes();
    // The attribute of one kind bit, or null.
    ObjectAttributes*          GetAttributes(uint32_t kind) const;
    ObjectCameraAttributes*    GetCameraAttributes() const;
    ObjectGroupAttributes*     GetGroupAttributes() const;
    ObjectLightAttributes*     GetLightAttributes() const;
    ObjectSfxAttributes*       GetSfxAttributes() const;
    ObjectShapeAttributes*     GetShapeAttributes() const;
    ObjectSensorAttributes*    GetSensorAttributes() const;
    ObjectOccluderAttributes*  GetOccluderAttributes() const;
    ObjectColliderAttributes*  GetColliderAttributes() const;
    ObjectReflectorAttributes* GetReflectorAttributes() const;
    ObjectProjectorAttributes* GetProjectorAttributes() const;

    // Each create is called only when the controller is absent; false (bit clear) when it
    // cannot be allocated.
    bool CreateAIController();
    bool CreateAnimationController();
    bool CreateNavigationController();
    bool CreateDynamicsController();
    bool CreateSoundController();
    void DestroyAIController();
    void DestroyAnimController();
    void DestroyNavigationController();
    void DestroyDynamicsController();
    void DestroySoundController();
    AIController*    GetAIController() const { return m_aiController; }
    AnimController*  GetAnimController() const { return m_animController; }
    NAVController*   GetNAVController() const { return m_navController; }
    DYNController*   GetDYNController() const { return m_dynController; }
    SoundController* GetSoundController() const { return m_soundController; }

    // ---- model, parent, scene ----
    ObjectModel* GetModel() const { return m_model; }
    // The same model changes nothing. Objects made from a model hold one reference on it;
    // the model's own default object holds none.
    bool         SetModel(ObjectModel* model);
    void         ClearModel() { SetModel(nullptr); }
    // Makes a new model whose default object copies this object; the model's first
    // reference is this object's link.
    bool         CreateModel();
    // Takes the settings, attributes, controllers and kept resources of the model's default
    // object again; false without a model or default object.
    bool         ReapplyModel();
    Object*      GetParent() const { return m_parent; }
    // False, with nothing changed, when the object would end a chain deeper than
    // kMaxHierarchyDepth under that parent: the hierarchy's walks recurse over the chain.
    bool         SetParent(Object* parent, bool keepGlobal);
    // Levels from the root of the object's hierarchy down to it (1 for a root), and levels of
    // its own subtree (1 without children).
    uint32_t     GetDepth() const;
    uint32_t     GetSubtreeHeight() const;
    // True when the object and its subtree may hang under that parent without passing
    // kMaxHierarchyDepth levels.
    bool         FitsUnder(const Object* parent) const;
    bool         IsAncestorOf(const Object* other) const;
    Scene*       GetScene() const { return m_scene; }
    // Entering a scene takes a reference; leaving for none releases it (the object may die).
    void         SetScene(Scene* scene);

    // ---- transform and bounds ----
    Transform&            GetTransform() { return m_transform; }
    const Transform&      GetTransform() const { return m_transform; }
    // Global space: the global position; parent space: the stored translation; any other
    // space is the object's own, whose origin is (0, 0, 0).
    Vector3               GetTranslationInSpace(uint32_t space);
    const BoundingBox&    GetBoundingBox() const { return m_boundingBox; }
    const BoundingSphere& GetBoundingSphere() const { return m_boundingSphere; }
    float                 GetCentreDistance() const { return m_centreDistance; }
    // Numbers each write of the bounds, no two alike across objects (0 never): what was found
    // from the bounds holds while the number stays.
    uint64_t              GetBoundsGeneration() const { return m_boundsGeneration; }
    // True when this object or a descendant changed.
    bool UpdateGlobalTransform(bool force);
    void NotifyTransformChanged();
    void OnParentChanged();
    void ComputeBoundingVolumes();
    void InvalidateBoundingVolumes(bool up, bool down);
    void UpdateBoundingVolumes();
    bool IsVisible() const;
    bool CanBeReflected() const;
    bool CanBeRefracted() const;

    // What the renderer last found of this object against a view's frustum, with what it found
    // it from: the frustum by its generation, the bounds by their generation, the subset box by
    // value, the global matrix by the transform's generation; and the object's squared distance
    // and screen size from a view's eye, found from the bounds and the renderer's measure
    // generation (the eye and the projection factor). A view that finds the same inputs takes
    // the verdict or the measures instead of finding them again. Only the renderer reads and
    // writes it; 0 is no frustum's, bounds' or measure's generation, so a new object holds none.
    struct KeptViewVerdicts
    {
        uint64_t       frustum = 0;
        uint64_t       bounds  = 0;
        uint8_t        inView       = 0;
        uint8_t        subsetInView = 0;
        uint64_t       subsetFrustum   = 0;
        uint64_t       subsetTransform = 0;
        BoundingBox    subsetBox{Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f)};
        uint64_t       measure        = 0;
        uint64_t       measuredBounds = 0;
        float          distance       = 0.0f;
        float          screenSize     = 0.0f;
    };
    KeptViewVerdicts& GetKeptViewVerdicts() const { return m_keptViewVerdicts; }

    // ---- activation and frame ----
    void SendActivateEvent();
    void SendDeactivateEvent();
    void ForceInactive(bool force, bool recursive);
    void Update(float dt, Object* camera);
    void UpdateDistanceClipping(float distance, float dt);
    void OnSceneStart();
    uint32_t GetParentJointKey() const { return m_parentJointKey; }
    // Follows the joint of that key (-1: none) of the parent's skeleton: the transform moves
    // from the joint it followed to the new one when the parent is a shape with a skinned mesh
    // instance; the key and the bound bit are stored in every case.
    void BindToParentSkeletonJoint(uint32_t jointKey);
    // The skeleton instance of the parent shape's mesh instance, or null.
    GFXSkeletonInstance* GetParentSkeletonInstance() const;

    // ---- copying and collecting ----
    bool CopyFrom(const Object& source, bool withModel);
    void CopyStateFlags(const Object& source);
    void CopyControllers(const Object& source);
    void CopyAttributes(const Object& source);
    void CopyKeptResources(const Object& source);
    bool CollectReferencedResources(uint32_t kindFilter, ResourceRefList& list, bool onlyModified, bool skipModel);
    bool CollectReferencedModels(uint32_t kindMask, Array<ObjectModel*>& list);
    // Called on a group of static mesh objects: merges its children's shapes, in the group's
    // space, into one new mesh (temporary and unnamed, or named meshName) held by target's new
    // shape, and carries their sensors and colliders over; target takes the group's local
    // placement. False, with nothing changed, for a group or child it cannot merge
    // (Object_Combine.cpp).
    bool CombineGroupShapes(Object* target, const String& meshName, bool temporaryMesh);

    // ---- the object record ----
    bool Save(File& file);
    void Load(File& file);
    // Kind, version and two reserved fields; kinds of old records are mapped to kind bits.
    static bool ReadRecordHeader(File& file, uint32_t& kindFlags, uint8_t& version);
    void LoadBody(File& file, uint8_t version);
    bool SaveKeptResources(File& file);
    // How many records are being read inside one another right now.
    static uint32_t GetRecordDepth();
    bool LoadKeptResources(File& file, uint8_t version);

    // Resources the object keeps loaded while it lives, each once with one reference.
    bool     AddKeptResource(Resource* resource);
    void     ReleaseKeptResources();
    uint32_t GetKeptResourceCount() const { return m_keptResources.GetCount(); }
    Resource* GetKeptResourceAt(uint32_t index) const { return m_keptResources[index]; }

private:
    ObjectAttributes* CreateAttribute(uint32_t slot);
    void              DestroyAttribute(uint32_t slot);
    // Refiles the object in its scene's kind lists after it gained or lost a kind.
    void              NotifyKindsChanged();
    // The live games' message managers stop naming the object before it is freed.
    void              ForgetInGames() const;

    uint32_t          m_kindFlags;
    uint32_t          m_stateFlags;
    uint32_t          m_activityFlags;
    uint32_t          m_refCount;
    uint32_t          m_id;
    int32_t           m_sectorIndex;
    float             m_activationInDistance;
    float             m_activationOutDistance;
    float             m_clippingInDistance;
    float             m_clippingOutDistance;
    float             m_clippingFadeTime;
    float             m_clippingFadePosition;
    float             m_clippingLevel;
    ObjectModel*      m_model;
    Object*           m_parent;
    Scene*            m_scene;
    Transform         m_transform;
    BoundingBox       m_boundingBox;
    BoundingSphere    m_boundingSphere;
    float             m_centreDistance;
    uint64_t          m_boundsGeneration = NewStamp();
    uint32_t          m_parentJointKey;
    ObjectAttributes* m_attributes[ObjectAttributes::kKindCount];
    AIController*     m_aiController;
    AnimController*   m_animController;
    NAVController*    m_navController;
    DYNController*    m_dynController;
    SoundController*  m_soundController;
    Array<Resource*, kMemoryTagObjects> m_keptResources;
    mutable KeptViewVerdicts m_keptViewVerdicts;
};
