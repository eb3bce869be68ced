/*
 * Implements the node of the object hierarchy: each object combines attributes held in slots by
 * kind bit, five optional controllers, a model link, a transform, cached bounds and a list of kept
 * resources. Kind and state flags mirror which slots are filled, so creation and destruction
 * change both and then tell the scene. Transform updates run down through group children, and
 * bounds are built on the way back up. Parent and scene links hold references, so clearing one may
 * destroy the object. Save and LoadBody form a matched pair whose order of fields and sections
 * must stay the same.
 */
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include <new>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Object/NAVController.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectColliderAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectOccluderAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeletonInstance.h"

static const char* const kSourcePath = "src/EngineCore/HighLevel/Object/Object";

namespace
{
// Attribute slots, in kind-bit order.
enum : uint32_t
{
    // A slot number is also the shift of its kind bit: kSlotCollider is 7, so its bit is 1 << 7 =
    // 0x80. The class table and the typed getters are indexed with these values, so a reordering
    // here has to be made there too.
    kSlotCamera, kSlotGroup, kSlotLight, kSlotSfx, kSlotShape,
    kSlotSensor, kSlotOccluder, kSlotCollider, kSlotReflector, kSlotProjector
};

// The attributes that give an object its box, in the order they are asked; the camera and
// the collider are never asked.
const uint32_t kBoundingBoxOrder[] = {kSlotShape, kSlotOccluder, kSlotGroup, kSlotSensor,
                                      kSlotLight, kSlotReflector, kSlotProjector, kSlotSfx};

// Fade times up to this value count as no fade at all, which keeps UpdateDistanceClipping from
// dividing by zero or nearly zero.
const float kFadeEpsilon = 1e-6f;

// Builds an attribute in tagged memory with placement new. A failed allocation gives null without
// running the constructor, and CreateAttributes then leaves that kind out.
template <typename T>
ObjectAttributes* NewAttribute()
{
    void* block = Memory::Alloc(sizeof(T), kMemoryTagObjects, kSourcePath, __LINE__);
    return block ? new (block) T() : nullptr;
}

// Pairs a creator with the size it allocates. DestroyAttribute sees only a base pointer, yet
// Memory::Free needs the size of the concrete class.
struct AttributeClass
{
    ObjectAttributes* (*create)();
    uint32_t size;
};

// Indexed by slot, so the entries must stand in the order of the slot enum; a swapped pair would
// make the typed getters cast to the wrong class.
const AttributeClass kAttributeClasses[ObjectAttributes::kKindCount] = {
    {NewAttribute<ObjectCameraAttributes>, sizeof(ObjectCameraAttributes)},
    {NewAttribute<ObjectGroupAttributes>, sizeof(ObjectGroupAttributes)},
    {NewAttribute<ObjectLightAttributes>, sizeof(ObjectLightAttributes)},
    {NewAttribute<ObjectSfxAttributes>, sizeof(ObjectSfxAttributes)},
    {NewAttribute<ObjectShapeAttributes>, sizeof(ObjectShapeAttributes)},
    {NewAttribute<ObjectSensorAttributes>, sizeof(ObjectSensorAttributes)},
    {NewAttribute<ObjectOccluderAttributes>, sizeof(ObjectOccluderAttributes)},
    {NewAttribute<ObjectColliderAttributes>, sizeof(ObjectColliderAttributes)},
    {NewAttribute<ObjectReflectorAttributes>, sizeof(ObjectReflectorAttributes)},
    {NewAttribute<ObjectProjectorAttributes>, sizeof(ObjectProjectorAttributes)},
};

// Allocates and constructs a controller, then sets its state bit, so that bit and pointer agree on
// success and on failure. The slot has to be empty on entry because its pointer is overwritten:
// MatchController tests for that, and LoadBody destroys the controllers first.
template <typename T>
bool CreateController(Object* owner, T*& slot, MemoryTag tag, uint32_t& stateFlags, uint32_t bit)
{
    void* block = Memory::Alloc(sizeof(T), tag, kSourcePath, __LINE__);
    if (!block)
    {
        slot = nullptr;
        stateFlags &= ~bit;
        return false;
    }
    slot = new (block) T();
    slot->SetOwner(owner);
    stateFlags |= bit;
    return true;
}

// The counterpart of CreateController. The slot still points to the controller while its
// destructor runs and becomes null only after the memory is freed. The bit is cleared even when
// the slot was empty.
template <typename T>
void DestroyController(T*& slot, uint32_t& stateFlags, uint32_t bit)
{
    if (slot)
    {
        slot->~T();
        Memory::Free(slot, sizeof(T));
        slot = nullptr;
    }
    stateFlags &= ~bit;
}

// ComputeBoundingVolumes takes a box with both corners at zero to mean that nothing was reported.
// A box without size elsewhere, such as both corners at (1, 0, 0), still counts.
bool IsAllZero(const BoundingBox& b)
{
    return b.min.IsZero() && b.max.IsZero();
}

// Grows the first box just enough to hold the second, axis by axis: x from 0 to 2 united with x
// from -1 to 1 gives x from -1 to 2.
void Unite(BoundingBox& into, const BoundingBox& b)
{
    into.min.x = b.min.x < into.min.x ? b.min.x : into.min.x;
    into.min.y = b.min.y < into.min.y ? b.min.y : into.min.y;
    into.min.z = b.min.z < into.min.z ? b.min.z : into.min.z;
    into.max.x = b.max.x > into.max.x ? b.max.x : into.max.x;
    into.max.y = b.max.y > into.max.y ? b.max.y : into.max.y;
    into.max.z = b.max.z > into.max.z ? b.max.z : into.max.z;
}
}

// The count starts at 1, which is the creator's own reference; parent and scene links add theirs
// later. Both bounds start empty at the origin until ComputeBoundingVolumes first runs.
Object::Object()
    : m_kindFlags(0), m_stateFlags(0), m_activityFlags(kActivityActive), m_refCount(1), m_id(0),
      m_sectorIndex(-1), m_activationInDistance(100.0f), m_activationOutDistance(100.0f),
      m_clippingInDistance(100.0f), m_clippingOutDistance(125.0f), m_clippingFadeTime(0.5f),
      m_clippingFadePosition(0.0f), m_clippingLevel(0.0f), m_model(nullptr), m_parent(nullptr),
      m_scene(nullptr), m_boundingBox(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f)),
      m_boundingSphere(Vector3(0.0f, 0.0f, 0.0f), 0.0f), m_centreDistance(0.0f), m_parentJointKey(kNoJoint),
      m_aiController(nullptr), m_animController(nullptr), m_navController(nullptr), m_dynController(nullptr),
      m_soundController(nullptr)
{
    // The transform starts with every inheritance option and waits for its first global update.
    for (ObjectAttributes*& a : m_attributes) a = nullptr;
}

Object::~Object()
{
    // The scene and parent links were released before the last reference went.
    SetModel(nullptr);
    // The attributes go after the model link, so those still present hear OnModelChanged from
    // SetModel. Bounds are not recomputed for an object that is going away.
    DestroyAttributes(ObjectAttributes::kAllKinds, false);
    ReleaseKeptResources();
    DestroyAIController();
    DestroyAnimController();
    DestroyNavigationController();
    DestroyDynamicsController();
    DestroySoundController();
    m_keptResources.RemoveAll(true);
}

// Tells each game once to drop what it holds on this object. The current game is asked first and
// on its own because it need not be in the factory's list, and the loop then skips it.
void Object::ForgetInGames() const
{
    Kernel& kernel  = Kernel::GetInstance();
    Game*   current = kernel.GetCurrentGame();
    if (current) current->ForgetObject(this);
    if (GameFactory* factory = kernel.GetGameFactory())
        for (Game* game : factory->GetGames())
            if (game && game != current) game->ForgetObject(this);
}

void Object::Release()
{
    // A count of zero means destruction is already under way, so a further Release from code run
    // by the destructor is ignored instead of destroying the object twice.
    if (m_refCount == 0) return;
    if (--m_refCount != 0) return;
    // Out of line, so that a release that is not the last (one per delivered event) saves no
    // registers for it.
    [this]() __attribute__((noinline)) {
        // The slot may be handed out again at this address: old script handles must not reach it.
        AIScriptHost::ClearCurrentHandlesTo(this, AIScriptHost::kHandleObject);
        // Nor may a queued message's object argument.
        ForgetInGames();
        ObjectFactory* factory = Kernel::GetInstance().GetObjectFactory();
        if (factory)
            factory->DestroyObject(this);
        else
            Log::Error(kLogChannelDebug, "Released an object without an object factory");
    }();
}

// ---- attributes ----

ObjectAttributes* Object::GetAttributes(uint32_t kind) const
{
    // The kind must be exactly one bit. 0x10 finds slot 4, the shape, while 0 or a mask of two
    // bits such as 0x11 matches no slot and gives null.
    for (uint32_t slot = 0; slot < ObjectAttributes::kKindCount; ++slot)
        if (kind == (1u << slot)) return m_attributes[slot];
    return nullptr;
}

// The typed getters give null when the object lacks the kind. Their static casts are unchecked and
// rely on the class table having filled each slot with the class named here.
ObjectCameraAttributes* Object::GetCameraAttributes() const { return static_cast<ObjectCameraAttributes*>(m_attributes[kSlotCamera]); }
ObjectGroupAttributes* Object::GetGroupAttributes() const { return static_cast<ObjectGroupAttributes*>(m_attributes[kSlotGroup]); }
ObjectLightAttributes* Object::GetLightAttributes() const { return static_cast<ObjectLightAttributes*>(m_attributes[kSlotLight]); }
ObjectSfxAttributes* Object::GetSfxAttributes() const { return static_cast<ObjectSfxAttributes*>(m_attributes[kSlotSfx]); }
ObjectShapeAttributes* Object::GetShapeAttributes() const { return static_cast<ObjectShapeAttributes*>(m_attributes[kSlotShape]); }
ObjectSensorAttributes* Object::GetSensorAttributes() const { return static_cast<ObjectSensorAttributes*>(m_attributes[kSlotSensor]); }
ObjectOccluderAttributes* Object::GetOccluderAttributes() const { return static_cast<ObjectOccluderAttributes*>(m_attributes[kSlotOccluder]); }
ObjectColliderAttributes* Object::GetColliderAttributes() const { return static_cast<ObjectColliderAttributes*>(m_attributes[kSlotCollider]); }
ObjectReflectorAttributes* Object::GetReflectorAttributes() const { return static_cast<ObjectReflectorAttributes*>(m_attributes[kSlotReflector]); }
ObjectProjectorAttributes* Object::GetProjectorAttributes() const { return static_cast<ObjectProjectorAttributes*>(m_attributes[kSlotProjector]); }

namespace
{
// The writable table that creation and destruction really use. The constant table keeps the
// original entries, so that a replaced one can be put back.
AttributeClass g_attributeClasses[ObjectAttributes::kKindCount] = {
    kAttributeClasses[0], kAttributeClasses[1], kAttributeClasses[2], kAttributeClasses[3], kAttributeClasses[4],
    kAttributeClasses[5], kAttributeClasses[6], kAttributeClasses[7], kAttributeClasses[8], kAttributeClasses[9]};
}

// Replaces the class behind a single kind bit, or restores the original when the creator is null.
// The size must be that of the class the creator makes, because DestroyAttribute frees with
// whatever size the table holds at that time.
void Object::SetAttributeCreatorForTesting(uint32_t kind, AttributeCreator create, uint32_t size)
{
    for (uint32_t slot = 0; slot < ObjectAttributes::kKindCount; ++slot)
        if (kind == (1u << slot)) g_attributeClasses[slot] = create ? AttributeClass{create, size} : kAttributeClasses[slot];
}

ObjectAttributes* Object::CreateAttribute(uint32_t slot) { return g_attributeClasses[slot].create(); }

// Clears only the slot; the kind bit is left to DestroyAttributes. The destructor is called
// through the base class, so it has to be virtual for the derived part to be destroyed.
void Object::DestroyAttribute(uint32_t slot)
{
    ObjectAttributes* a = m_attributes[slot];
    if (!a) return;
    a->~ObjectAttributes();
    // Freed with the size of the class that made it (a seam may change the class meanwhile
    // only in tests, which restore it after their objects are gone).
    Memory::Free(a, g_attributeClasses[slot].size);
    m_attributes[slot] = nullptr;
}

// Adds the kinds of the mask that the object does not have yet: with mask 0x12 and kind 0x02
// already present, only slot 4 is made. The result is true even when an allocation failed, so
// callers that need a kind must look at its slot.
bool Object::CreateAttributes(uint32_t kindMask, bool updateBounds)
{
    for (uint32_t slot = 0; slot < ObjectAttributes::kKindCount; ++slot)
    {
        const uint32_t bit = 1u << slot;
        if (!(kindMask & bit) || (m_kindFlags & bit)) continue;
        ObjectAttributes* a = CreateAttribute(slot);
        if (!a) continue; // left out without a message
        // Slot and bit are set before OnAttached, so an attribute that looks itself up through its
        // owner already finds itself there.
        m_attributes[slot] = a;
        m_kindFlags |= bit;
        a->SetOwner(this);
        a->OnAttached();
    }
    // Told once after the loop, so the scene sorts the object into its lists with the final set of
    // kinds.
    NotifyKindsChanged();
    // Callers that go on to copy or load the attributes pass false, since a box taken now would
    // come from settings about to be replaced.
    if (updateBounds) ComputeBoundingVolumes();
    return true;
}

// Removes the kinds of the mask that the object is marked as having. The scene is told afterwards
// even if nothing was removed.
void Object::DestroyAttributes(uint32_t kindMask, bool updateBounds)
{
    for (uint32_t slot = 0; slot < ObjectAttributes::kKindCount; ++slot)
    {
        const uint32_t bit = 1u << slot;
        if (!(kindMask & bit) || !(m_kindFlags & bit)) continue;
        DestroyAttribute(slot);
        m_kindFlags &= ~bit; // also when the slot was already empty
    }
    NotifyKindsChanged();
    if (updateBounds) ComputeBoundingVolumes();
}

// Restores the rule that a set kind bit has an attribute behind it. DestroyAttributes finds the
// slot empty, clears the bit and refreshes the scene lists and the bounds.
void Object::ValidateAttributes()
{
    for (uint32_t slot = 0; slot < ObjectAttributes::kKindCount; ++slot)
        if ((m_kindFlags & (1u << slot)) && !m_attributes[slot]) DestroyAttributes(1u << slot, true);
}

// ---- controllers ----

bool Object::CreateAIController()
{
    // The scene is told after a failure as well, because CreateController clears the state bit in
    // that case. The other four creators follow the same pattern with their own tag and bit.
    const bool created = CreateController(this, m_aiController, kMemoryTagAI, m_stateFlags, kStateHasAIController);
    NotifyKindsChanged();
    return created;
}
bool Object::CreateAnimationController()
{
    const bool created = CreateController(this, m_animController, kMemoryTagAnimations, m_stateFlags, kStateHasAnimController);
    NotifyKindsChanged();
    return created;
}
bool Object::CreateNavigationController()
{
    const bool created = CreateController(this, m_navController, kMemoryTagNavigation, m_stateFlags, kStateHasNAVController);
    NotifyKindsChanged();
    return created;
}
bool Object::CreateDynamicsController()
{
    const bool created = CreateController(this, m_dynController, kMemoryTagDynamics, m_stateFlags, kStateHasDYNController);
    NotifyKindsChanged();
    return created;
}
bool Object::CreateSoundController()
{
    const bool created = CreateController(this, m_soundController, kMemoryTagSounds, m_stateFlags, kStateHasSoundController);
    NotifyKindsChanged();
    return created;
}
void Object::DestroyAIController()
{
    // Calling a destroy method without such a controller is harmless: the bit is cleared again and
    // the scene lists are refreshed, which the destructor and LoadBody rely on.
    DestroyController(m_aiController, m_stateFlags, kStateHasAIController);
    NotifyKindsChanged();
}
void Object::DestroyAnimController()
{
    DestroyController(m_animController, m_stateFlags, kStateHasAnimController);
    NotifyKindsChanged();
}
void Object::DestroyNavigationController()
{
    DestroyController(m_navController, m_stateFlags, kStateHasNAVController);
    NotifyKindsChanged();
}
void Object::DestroyDynamicsController()
{
    DestroyController(m_dynController, m_stateFlags, kStateHasDYNController);
    NotifyKindsChanged();
}
void Object::DestroySoundController()
{
    DestroyController(m_soundController, m_stateFlags, kStateHasSoundController);
    NotifyKindsChanged();
}

// The single place where flag changes reach the scene. Outside a scene it does nothing, so objects
// can be built or torn down freely there.
void Object::NotifyKindsChanged()
{
    if (m_scene) m_scene->UpdateObjectKindLists(this);
}

// ---- model, parent, scene ----

bool Object::SetModel(ObjectModel* model)
{
    // Setting the same model again must not touch its count: releasing first could destroy the
    // very model that is about to be linked.
    if (model == m_model) return true;
    // A model's own default object names it without holding a reference.
    if (m_model && m_model->GetDefaultObject() != this) m_model->Release();
    m_model = model;
    if (model && model->GetDefaultObject() != this) model->AddRef();
    // From here on m_model is the new model, so attributes that answer OnModelChanged by reading
    // it through their owner get the new one.
    m_transform.InvalidateGlobal();
    for (ObjectAttributes* a : m_attributes)
        if (a) a->OnModelChanged();
    return true;
}

bool Object::CreateModel()
{
    // The new model is asked for with this object's kinds. If there is no factory or it fails, the
    // method returns before touching the former link.
    ObjectModelFactory* factory = Kernel::GetInstance().GetObjectModelFactory();
    ObjectModel* model = factory ? factory->NewModel(m_kindFlags) : nullptr;
    if (!model) return false;
    // The link to a former model goes; the new model's first reference is this link.
    if (m_model && m_model->GetDefaultObject() != this) m_model->Release();
    m_model = model;
    model->SetDefaultObjectFrom(*this);
    return true;
}

bool Object::ReapplyModel()
{
    // Copies the settings of the model's default object over this one. Unlike CopyFrom it leaves
    // alone the placement, the activity flags and the running distance fade, so an object placed
    // in a scene stays where it is.
    const Object* source = m_model ? m_model->GetDefaultObject() : nullptr;
    if (!source) return false;
    // The default object is itself the source, so there is nothing to copy and the call counts as
    // done.
    if (source == this) return true;
    CopyStateFlags(*source);
    m_activationInDistance  = source->m_activationInDistance;
    m_activationOutDistance = source->m_activationOutDistance;
    m_clippingInDistance    = source->m_clippingInDistance;
    m_clippingOutDistance   = source->m_clippingOutDistance;
    m_clippingFadeTime      = source->m_clippingFadeTime;
    CopyAttributes(*source);
    CopyControllers(*source);
    CopyKeptResources(*source);
    // Children first, the object last: transforms, attribute notices and bounds.
    UpdateGlobalTransform(true);
    return true;
}

bool Object::SetParent(Object* parent, bool keepGlobal)
{
    // Links or unlinks the upward side only; the parent's list of children is not changed here.
    // After a call with null the object may be gone, so a caller that still needs it must hold a
    // reference of its own.
    if (parent == m_parent) return true;
    // Refused before anything changes, so on false the old parent, the joint binding and the count
    // are all intact.
    if (parent && !FitsUnder(parent)) return false;
    // The joint must be left while m_parent is still the old parent, because the binding finds the
    // skeleton through that pointer.
    if (m_stateFlags & kStateBoundToParentJoint) BindToParentSkeletonJoint(kNoJoint);
    // Going from no parent to A adds one reference, from A to B adds none, and from A to null
    // gives the one reference back.
    const bool linked = m_parent != nullptr;
    m_parent = parent;
    if (parent)
    {
        m_stateFlags |= kStateHasParent;
        // One link, one reference: a link to another parent takes over the old one's.
        if (!linked) ++m_refCount;
        m_transform.SetParent(&parent->m_transform, keepGlobal);
        OnParentChanged();
    }
    else
    {
        m_stateFlags &= ~uint32_t(kStateHasParent);
        m_transform.SetParent(nullptr, keepGlobal);
        OnParentChanged();
        Release(); // the link's reference: the object may die here
    }
    return true;
}

// Counts the object itself: a root has depth 1 and its grandchild depth 3.
uint32_t Object::GetDepth() const
{
    uint32_t depth = 1;
    for (const Object* o = m_parent; o; o = o->m_parent) ++depth;
    return depth;
}

// Counts levels downwards, the object included: a leaf or an empty group gives 1, a group holding
// a group with one leaf gives 3.
uint32_t Object::GetSubtreeHeight() const
{
    // Recursion is bounded: no chain grows past kMaxHierarchyDepth.
    uint32_t highest = 0;
    if (const ObjectGroupAttributes* group = GetGroupAttributes())
        for (uint32_t i = 0; i < group->GetChildCount(); ++i)
        {
            const uint32_t h = group->GetChildAt(i)->GetSubtreeHeight();
            if (h > highest) highest = h;
        }
    return highest + 1;
}

// The sum is the depth the deepest descendant would get: a subtree of height 2 under a parent at
// depth 3 reaches depth 5. A null parent is accepted without looking at the subtree.
bool Object::FitsUnder(const Object* parent) const
{
    return !parent || parent->GetDepth() + GetSubtreeHeight() <= kMaxHierarchyDepth;
}

// The walk begins at the parent of the other object, so an object is not its own ancestor, and
// null gives false.
bool Object::IsAncestorOf(const Object* other) const
{
    for (const Object* o = other ? other->m_parent : nullptr; o; o = o->m_parent)
        if (o == this) return true;
    return false;
}

void Object::SetScene(Scene* scene)
{
    // The leave notices and the navigation reset run while m_scene is still the old scene; the
    // enter notices and the other controllers run after the change. Both notices are sent even
    // when the scene on their side is null, so handlers have to test for one.
    if (scene == m_scene) return;
    for (ObjectAttributes* a : m_attributes)
        if (a) a->OnLeaveScene();
    if (m_navController) m_navController->Reset();
    m_scene = scene;
    if (scene) ++m_refCount;
    for (ObjectAttributes* a : m_attributes)
        if (a) a->OnEnterScene();
    if (m_aiController) m_aiController->ResetAll();
    if (m_animController) m_animController->OnSceneStart();
    if (m_dynController) m_dynController->Reset();
    if (m_soundController) m_soundController->StopAll();
    if (!scene) Release(); // the scene link's reference: the object may die here
}

// ---- transform and bounds ----

bool Object::UpdateGlobalTransform(bool force)
{
    // Updates this transform first, because the global transforms of the children are derived from
    // it, and passes the change down as their force argument.
    const bool changed = force || m_transform.TestFlag(Transform::kGlobalDirty);
    if (changed) m_transform.Update();
    bool result = changed;
    // The result is combined without short circuit, so each child is updated even after one
    // reported a change. A clean parent with one moved child therefore also returns true and
    // rebuilds its bounds, which may include the child's box.
    if (ObjectGroupAttributes* group = GetGroupAttributes())
        for (uint32_t i = 0; i < group->GetChildCount(); ++i) result |= group->GetChildAt(i)->UpdateGlobalTransform(changed);
    if (result)
    {
        NotifyTransformChanged();
        ComputeBoundingVolumes();
    }
    else if (m_activityFlags & kActivityBoundsOutOfDate)
    {
        ComputeBoundingVolumes();
    }
    return result;
}

// Has to run after the transform was updated, since the receivers take the new placement. Of the
// controllers only sound and dynamics are told.
void Object::NotifyTransformChanged()
{
    for (ObjectAttributes* a : m_attributes)
        if (a) a->OnTransformChanged();
    if (m_soundController) m_soundController->OnTransformChanged();
    if (m_dynController) m_dynController->OnTransformChanged();
}

void Object::OnParentChanged()
{
    // Placement is brought up to date first and the bounds next, so the attributes told last
    // already meet values that belong to the new parent.
    m_transform.InvalidateGlobal();
    m_transform.Update();
    ComputeBoundingVolumes();
    for (ObjectAttributes* a : m_attributes)
        if (a) a->OnParentChanged();
}

// Rebuilds box, sphere and stamp from the attributes. The first attribute that reports a box sets
// it and those after it widen it; a shape spanning x 0 to 2 and a sensor spanning x 1 to 4 give x
// 0 to 4.
void Object::ComputeBoundingVolumes()
{
    bool reported = false;
    for (uint32_t slot : kBoundingBoxOrder)
    {
        ObjectAttributes* a = m_attributes[slot];
        if (!a) continue;
        if (!reported)
        {
            reported = a->GetBoundingBox(m_boundingBox);
            continue;
        }
        // Later attributes write to a fresh zero box, so one with nothing to report leaves it at
        // zero and is skipped. Uniting it would stretch the bounds to the origin.
        BoundingBox box(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f));
        a->GetBoundingBox(box);
        if (!IsAllZero(box)) Unite(m_boundingBox, box);
    }
    // An object without any box still needs bounds, so it gets a unit cube around its global
    // position: at (3, 0, 0) that is (2.5, -0.5, -0.5) to (3.5, 0.5, 0.5).
    if (!reported || IsAllZero(m_boundingBox))
    {
        const Vector3 p = m_transform.GetGlobalTranslation();
        const Vector3 half(0.5f, 0.5f, 0.5f);
        m_boundingBox = BoundingBox(p - half, p + half);
    }
    m_boundingSphere.center = m_boundingBox.GetCenter();
    // Half the diagonal, so the sphere passes through the corners of the box; the unit cube gives
    // about 0.866.
    m_boundingSphere.radius = (m_boundingBox.max - m_boundingBox.min).GetLength() * 0.5f;
    m_centreDistance        = m_boundingSphere.center.GetLength();
    // A new stamp goes with each rebuild, so code that remembered the former one can tell that the
    // bounds were computed again.
    m_boundsGeneration      = NewStamp();
    m_activityFlags &= ~uint32_t(kActivityBoundsOutOfDate);
    // New bounds may lie in another sector.
    if (SceneSectorManager* sectors = m_scene ? m_scene->GetSectorManager() : nullptr) sectors->UpdateObjectSector(this, nullptr);
}

Vector3 Object::GetTranslationInSpace(uint32_t space)
{
    // A space value other than global or parent gives the zero vector.
    if (space == Transform::kGlobalSpace) return m_transform.GetGlobalTranslation();
    if (space == Transform::kParentSpace) return m_transform.GetTranslation();
    return Vector3(0.0f, 0.0f, 0.0f);
}

void Object::InvalidateBoundingVolumes(bool up, bool down)
{
    // Only marks; the work is left to UpdateBoundingVolumes or UpdateGlobalTransform. Ancestors
    // are marked because a group's box depends on what it holds.
    m_activityFlags |= kActivityBoundsOutOfDate;
    if (up)
        for (Object* o = m_parent; o; o = o->m_parent) o->m_activityFlags |= kActivityBoundsOutOfDate;
    // Children are called with up switched off, as the ancestors above this object were dealt with
    // by the outermost call.
    if (down)
        if (ObjectGroupAttributes* group = GetGroupAttributes())
            for (uint32_t i = 0; i < group->GetChildCount(); ++i) group->GetChildAt(i)->InvalidateBoundingVolumes(false, true);
}

void Object::UpdateBoundingVolumes()
{
    // Children go first, so that a group's box is built from boxes already refreshed. Only marked
    // objects are rebuilt, so a change below must have been invalidated upwards to reach the
    // groups above it.
    if (ObjectGroupAttributes* group = GetGroupAttributes())
        for (uint32_t i = 0; i < group->GetChildCount(); ++i) group->GetChildAt(i)->UpdateBoundingVolumes();
    if (m_activityFlags & kActivityBoundsOutOfDate) ComputeBoundingVolumes();
}

bool Object::IsVisible() const
{
    // An object shows only if it and its whole chain of parents are visible; one hidden group
    // hides everything below it.
    for (const Object* o = this; o; o = o->m_parent)
        if (!(o->m_stateFlags & kStateVisible)) return false;
    return true;
}

bool Object::CanBeReflected() const
{
    // This flag and the refraction one are stored as prohibitions, so cleared flags mean allowed,
    // and a prohibition on a parent covers its descendants.
    for (const Object* o = this; o; o = o->m_parent)
        if (o->m_stateFlags & kStateCannotBeReflected) return false;
    return true;
}

bool Object::CanBeRefracted() const
{
    for (const Object* o = this; o; o = o->m_parent)
        if (o->m_stateFlags & kStateCannotBeRefracted) return false;
    return true;
}

// ---- activation and frame ----

void Object::SendActivateEvent()
{
    // The scripts are told before the collider, here and on deactivation. Other attributes get no
    // such event.
    if (m_aiController) m_aiController->ActivateAll();
    if (ObjectAttributes* collider = m_attributes[kSlotCollider]) collider->OnActivate();
}

void Object::SendDeactivateEvent()
{
    if (m_aiController) m_aiController->DeactivateAll();
    if (ObjectAttributes* collider = m_attributes[kSlotCollider]) collider->OnDeactivate();
}

void Object::ForceInactive(bool force, bool recursive)
{
    // Only the flag is set here; no activate or deactivate event is sent. Without the recursive
    // option the children keep their own flag.
    SetStateFlag(kStateForcedInactive, force);
    if (!recursive) return;
    if (ObjectGroupAttributes* group = GetGroupAttributes())
        for (uint32_t i = 0; i < group->GetChildCount(); ++i) group->GetChildAt(i)->ForceInactive(force, true);
}

void Object::Update(float dt, Object* camera)
{
    // The scripts run after navigation, sound and animation, so they meet the state those left in
    // this frame. The dynamics controller is not stepped from here.
    if (m_navController) m_navController->Update(dt);
    if (m_soundController) m_soundController->Update();
    if (m_animController) m_animController->Update(dt, camera, false);
    if (m_aiController) m_aiController->Update();
    if (ObjectAttributes* sfx = m_attributes[kSlotSfx]) sfx->Update(dt);
}

// Fades the object by its distance d, with t as the time step. The fade position runs from 0 to f
// while fading in and from 0 to -f while fading out, so its sign holds the direction. The gap
// between the in and out distances keeps an object at the border from flickering.
void Object::UpdateDistanceClipping(float d, float t)
{
    if (!(m_stateFlags & kStateDistanceClipping)) return;
    const float f = m_clippingFadeTime;
    // Without a fade the level jumps. Between the two distances it keeps its value: with 100 and
    // 125, an object at 110 stays shown if it came from near and hidden if it came from far.
    if (f <= kFadeEpsilon)
    {
        if (d <= m_clippingInDistance)
            m_clippingLevel = 1.0f;
        else if (d >= m_clippingOutDistance)
            m_clippingLevel = 0.0f;
        return;
    }
    float& c = m_clippingFadePosition;
    if (d <= m_clippingInDistance)
    {
        // The fade in is complete, so the level already stands at 1 and needs no further step.
        if (c >= f) return;
        if (c < 0.0f) c = 0.0f; // a fade out that turns restarts its fade in from the start
        c = c + t < f ? c + t : f;
    }
    else if (d >= m_clippingOutDistance)
    {
        if (c <= -f) return;
        // A fade in that turns starts its fade out from the full level: with f = 0.5 and t = 0.1,
        // position 0.2 becomes 0 and then -0.1.
        if (c > 0.0f) c = 0.0f;
        c = c - t > -f ? c - t : -f;
    }
    else if (c > 0.0f && c < f)
    {
        // Between the distances a fade that has begun runs on to its end in the direction it had.
        c = c + t < f ? c + t : f;
    }
    else if (c < 0.0f && c > -f)
    {
        c = c - t > -f ? c - t : -f;
    }
    else
    {
        // Between the distances with no fade under way, at 0 or at either end: the level stays as
        // it is.
        return;
    }
    // Turns the position into a level from 0 to 1. With f = 0.5, position 0.1 gives 0.1 / 0.5 =
    // 0.2, and -0.1 gives 0.4 / 0.5 = 0.8. At -0.5 the level is 0.
    m_clippingLevel = c >= 0.0f ? c / f : (c + f) / f;
}

void Object::OnSceneStart()
{
    // The controllers return to their starting state before the attributes are told, so an
    // attribute that reaches for one finds it already reset.
    if (m_navController) m_navController->Reset();
    if (m_dynController) m_dynController->Reset();
    if (m_soundController) m_soundController->StopAll();
    if (m_animController) m_animController->OnSceneStart();
    if (m_aiController) m_aiController->ResetAll();
    for (ObjectAttributes* a : m_attributes)
        if (a) a->OnSceneStart();
}

GFXSkeletonInstance* Object::GetParentSkeletonInstance() const
{
    // Each link of the chain may be missing: no parent, no shape, no mesh instance or no skeleton.
    // The caller gets null and then has no joint to follow.
    if (!m_parent || !m_parent->HasKind(ObjectAttributes::kTypeShape)) return nullptr;
    const ObjectShapeAttributes* shape    = m_parent->GetShapeAttributes();
    const GFXMeshInstance*       instance = shape ? shape->GetMeshInstance() : nullptr;
    return instance ? instance->GetSkeletonInstance() : nullptr;
}

void Object::BindToParentSkeletonJoint(uint32_t jointKey)
{
    // Joints are named by a key here and found by an index in the skeleton; the two kNoJoint
    // constants belong to these different number spaces. A key the skeleton does not know attaches
    // nothing but is still remembered.
    if (jointKey == m_parentJointKey) return;
    // The skeleton instance of the parent shape's skinned mesh writes the transform whenever it
    // computes the joint. The transform leaves the joint it followed before it joins another, so
    // that no list keeps it after the object unbinds, leaves the parent or dies.
    GFXSkeletonInstance* joints   = GetParentSkeletonInstance();
    const GFXSkeleton*   skeleton = joints ? joints->GetSkeleton() : nullptr;
    if (skeleton)
    {
        if (m_parentJointKey != kNoJoint)
        {
            const uint8_t old = skeleton->FindJoint(m_parentJointKey);
            if (old != GFXSkeleton::kNoJoint) joints->DetachTransform(old, &m_transform);
        }
        if (jointKey != kNoJoint)
        {
            const uint8_t joint = skeleton->FindJoint(jointKey);
            if (joint != GFXSkeleton::kNoJoint) joints->AttachTransform(joint, &m_transform);
        }
    }
    // Kept also without a skinned parent: the object stays marked as bound to that joint.
    m_parentJointKey = jointKey;
    SetStateFlag(kStateBoundToParentJoint, jointKey != kNoJoint);
}

// ---- copying and collecting ----

bool Object::CopyFrom(const Object& source, bool withModel)
{
    // Copies settings, placement and contents. The id, the reference count and the links to parent
    // and scene remain the object's own.
    if (&source == this) return true;
    if (withModel) SetModel(source.m_model);
    m_activityFlags         = source.m_activityFlags;
    m_activationInDistance  = source.m_activationInDistance;
    m_activationOutDistance = source.m_activationOutDistance;
    m_clippingInDistance    = source.m_clippingInDistance;
    m_clippingOutDistance   = source.m_clippingOutDistance;
    m_clippingFadeTime      = source.m_clippingFadeTime;
    m_clippingFadePosition  = source.m_clippingFadePosition;
    m_clippingLevel         = source.m_clippingLevel;
    m_boundingBox           = source.m_boundingBox;
    // The copied box gets a stamp of its own instead of the source's.
    m_boundsGeneration      = NewStamp();
    m_transform.CopyPlacement(source.m_transform);
    CopyStateFlags(source);
    CopyControllers(source);
    CopyAttributes(source);
    CopyKeptResources(source);
    return true;
}

void Object::CopyStateFlags(const Object& source)
{
    // Takes the bits inside the mask from the source and keeps the others. If the mask were 0x0F,
    // own flags 0x35 and source flags 0x5A would give 0x3A.
    m_stateFlags = (m_stateFlags & ~kCopiedStateFlags) | (source.m_stateFlags & kCopiedStateFlags);
}

namespace
{
// Makes the destination's controller of one kind exist exactly when the source's does, then
// copies its settings.
template <typename T>
void MatchController(Object* owner, T*& own, const T* other, MemoryTag tag, uint32_t& stateFlags, uint32_t bit)
{
    if (!other)
    {
        DestroyController(own, stateFlags, bit);
        return;
    }
    // An existing controller is kept and only overwritten, so its address stays valid. If a new
    // one cannot be made, the object goes on without it.
    if (!own && !CreateController(owner, own, tag, stateFlags, bit)) return;
    own->CopyFrom(*other);
}
}

void Object::CopyControllers(const Object& source)
{
    MatchController(this, m_aiController, source.m_aiController, kMemoryTagAI, m_stateFlags, kStateHasAIController);
    MatchController(this, m_animController, source.m_animController, kMemoryTagAnimations, m_stateFlags, kStateHasAnimController);
    MatchController(this, m_navController, source.m_navController, kMemoryTagNavigation, m_stateFlags, kStateHasNAVController);
    MatchController(this, m_dynController, source.m_dynController, kMemoryTagDynamics, m_stateFlags, kStateHasDYNController);
    MatchController(this, m_soundController, source.m_soundController, kMemoryTagSounds, m_stateFlags, kStateHasSoundController);
    // MatchController works through the templates, which do not tell the scene, so one notice
    // covers all five.
    NotifyKindsChanged();
}

void Object::CopyAttributes(const Object& source)
{
    // First makes the kinds equal, then copies: own kinds 0x03 and source kinds 0x06 drop 0x01,
    // create 0x04 and keep 0x02. The copying waits for a second pass, so each attribute finds its
    // siblings in place.
    for (uint32_t slot = 0; slot < ObjectAttributes::kKindCount; ++slot)
    {
        const uint32_t bit = 1u << slot;
        if ((m_kindFlags & bit) && !(source.m_kindFlags & bit)) DestroyAttributes(bit, false);
        else if (!(m_kindFlags & bit) && (source.m_kindFlags & bit)) CreateAttributes(bit, false);
    }
    for (ObjectAttributes* a : m_attributes)
        if (a) a->CopyFrom(source);
}

void Object::CopyKeptResources(const Object& source)
{
    // Without this test, releasing the kept resources would empty the very list that is about to
    // be copied.
    if (&source == this) return;
    ReleaseKeptResources();
    for (Resource* r : source.m_keptResources)
        if (r) AddKeptResource(r);
}

bool Object::AddKeptResource(Resource* resource)
{
    // A resource is kept once and holds one reference for that entry. False means that no entry
    // was added, which covers null, a duplicate and an array that could not grow.
    if (!resource || m_keptResources.Find(resource) != Array<Resource*>::kInvalidIndex) return false;
    resource->AddRef();
    if (m_keptResources.Add(resource) == Array<Resource*>::kInvalidIndex)
    {
        resource->Release(); // the array cannot grow: the resource is left out
        return false;
    }
    return true;
}

void Object::ReleaseKeptResources()
{
    while (!m_keptResources.IsEmpty())
    {
        // Taken from the end, so nothing has to shift, and removed before its Release, so the list
        // never holds a pointer whose reference was already given back.
        const uint32_t last = m_keptResources.GetCount() - 1;
        Resource* r = m_keptResources[last];
        m_keptResources.RemoveAt(last);
        if (r) r->Release();
    }
}

namespace
{
// The models a collection already went into. Two models whose default objects hold objects
// made from each other would otherwise be descended into without end; each model is visited
// at most once per outermost collection. Frame thread only.
struct ModelVisits
{
    uint32_t                                     depth = 0;
    Array<const ObjectModel*, kMemoryTagObjects> visited;

    void Enter() { ++depth; }
    void Leave()
    {
        // Only the outermost Leave clears the list. With one nested collection the depth goes 1,
        // 2, 1, 0, and the inner Leave must keep the list so that the outer one does not enter a
        // model again.
        if (--depth == 0) visited.RemoveAll(true);
    }
    // True the first time a model is met in this collection.
    bool FirstVisit(const ObjectModel* model)
    {
        if (visited.Find(model) != Array<const ObjectModel*>::kInvalidIndex) return false;
        visited.Add(model);
        return true;
    }
};
// Two separate records, so a model visited while collecting resources can still be visited while
// collecting models.
ModelVisits g_resourceVisits;
ModelVisits g_modelVisits;
}

bool Object::CollectReferencedResources(uint32_t kindFilter, ResourceRefList& list, bool onlyModified, bool skipModel)
{
    g_resourceVisits.Enter();
    bool added = false;
    // A default object does not go into its own model, which holds that object. FirstVisit is
    // tested last because it marks the model, and a model that is skipped for another reason must
    // stay unmarked.
    if (m_model && m_model->GetDefaultObject() != this && !skipModel && g_resourceVisits.FirstVisit(m_model))
        added |= m_model->CollectReferencedResources(kindFilter, list, onlyModified, false);
    if (m_aiController) added |= m_aiController->CollectReferences(kindFilter, list, onlyModified);
    if (m_animController) added |= m_animController->CollectReferences(kindFilter, list, onlyModified);
    if (m_soundController) added |= m_soundController->CollectReferences(kindFilter, list, onlyModified);
    for (ObjectAttributes* a : m_attributes)
        if (a) added |= a->CollectResources(kindFilter, list, onlyModified, skipModel);
    // A filter of 0x7FFFFFFF accepts all kinds. AddUnique reports whether the entry was new, so
    // the method returns true only if the list grew.
    for (Resource* r : m_keptResources)
    {
        if (!r) continue;
        if ((kindFilter == 0x7FFFFFFF || r->GetKind() == kindFilter) && (!onlyModified || r->IsModified()))
            added |= list.AddUnique(uint8_t(r->GetKind()), r->GetName());
    }
    // Dependencies are asked of each kept resource, even one the filter rejected, since it may
    // itself use resources of the wanted kind.
    for (Resource* r : m_keptResources)
        if (r) added |= r->GetDependencies(kindFilter, list, onlyModified);
    g_resourceVisits.Leave();
    return added;
}

bool Object::CollectReferencedModels(uint32_t kindMask, Array<ObjectModel*>& list)
{
    g_modelVisits.Enter();
    bool added = false;
    if (m_model && m_model->GetDefaultObject() != this)
    {
        // Listing and descending are decided apart: a model the caller had already put in the list
        // adds nothing itself but is still entered once for the models below it. The list takes no
        // references.
        if (list.Find(m_model) == Array<ObjectModel*>::kInvalidIndex && list.Add(m_model) != Array<ObjectModel*>::kInvalidIndex)
            added = true;
        if (g_modelVisits.FirstVisit(m_model)) added |= m_model->CollectReferencedModels(kindMask, list);
    }
    for (ObjectAttributes* a : m_attributes)
        if (a) added |= a->CollectModels(kindMask, list);
    g_modelVisits.Leave();
    return added;
}

// ---- the object record ----

namespace
{
// LoadBody strips these bits from the stored state, because each is set again only when its
// controller has really been made.
const uint32_t kControllerBits = Object::kStateHasAIController | Object::kStateHasAnimController | Object::kStateHasNAVController |
                                 Object::kStateHasDYNController | Object::kStateHasSoundController;
// The least a stored kept resource takes: its kind byte and an empty name's length word.
const uint32_t kMinKeptResourceSize = 5;
// How deep the record being read is nested (models and group children), for the nesting limit.
uint32_t g_recordDepth = 0;

Vector3 ReadVector(File& file)
{
    Vector3 v(0.0f, 0.0f, 0.0f);
    file.ReadVector3(v);
    return v;
}

// Passes over one block unread, so the next read starts at the block after it. This works because
// each controller and attribute block is a section of its own.
void SkipSection(File& file)
{
    if (file.BeginReadSection()) file.EndReadSection();
}

// The warnings of a controller that could not be made while reading an object.
const char* const kNoAIController         = "Unable to create AIController when loading object '%s'";
const char* const kNoAnimationController  = "Unable to create AnimController when loading object '%s'";
const char* const kNoNavigationController = "Unable to create NAVController when loading object '%s'";
const char* const kNoDynamicsController   = "Unable to create DYNController when loading object '%s'";
const char* const kNoSoundController      = "Unable to create SoundController when loading object '%s'";

void LogControllerFailure(const char* warning)
{
    // Objects carry no name of their own in a record.
    Log::WarningF(kLogChannelLoadSave, warning, "");
}
}

// Zero unless a Load is running, and 1 inside the outermost record.
uint32_t Object::GetRecordDepth() { return g_recordDepth; }

bool Object::Save(File& file)
{
    // A kind bit without an attribute would announce a block that is never written and shift all
    // reading after it, so such bits go before the flags are stored.
    ValidateAttributes();
    // Eight bytes of header, 4 + 1 + 1 + 2, read back by ReadRecordHeader. What follows must keep
    // the order in which LoadBody reads it.
    file.WriteUInt32(m_kindFlags).WriteUInt8(kRecordVersion).WriteUInt8(0).WriteUInt16(0);
    file.WriteUInt32(m_id).WriteUInt32(m_stateFlags);
    // Only the inner activation distance is stored; loading sets both activation distances from
    // it.
    file.WriteFloat(m_activationInDistance).WriteFloat(m_clippingInDistance).WriteFloat(m_clippingOutDistance).WriteFloat(m_clippingFadeTime);
    file.WriteUInt32(m_transform.GetFlags());
    file.WriteVector3(m_transform.GetTranslation());
    const Quaternion& q = m_transform.GetRotation();
    file.WriteFloat(q.x).WriteFloat(q.y).WriteFloat(q.z).WriteFloat(q.w);
    file.WriteVector3(m_transform.GetScale());
    file.WriteVector3(m_transform.GetShear());
    file.WriteString(m_model ? m_model->GetName() : String());
    // An empty section, passed over by SkipSection on loading. It holds a place in the record and
    // cannot be dropped without changing the reader.
    file.BeginWriteSection();
    file.EndWriteSection();
    // Controllers carry no marker of their own: the state flags written above tell the reader
    // which blocks follow, in this order.
    if (m_aiController) m_aiController->Save(file);
    if (m_animController) m_animController->Save(file);
    if (m_navController) m_navController->Save(file);
    if (m_dynController) m_dynController->Save(file);
    if (m_soundController) m_soundController->Save(file);
    for (ObjectAttributes* a : m_attributes)
        if (a) a->Save(file);
    SaveKeptResources(file);
    return true;
}

bool Object::ReadRecordHeader(File& file, uint32_t& kindFlags, uint8_t& version)
{
    uint8_t  reserved8  = 0;
    uint16_t reserved16 = 0;
    kindFlags = 0;
    version   = 0;
    file.ReadUInt32(kindFlags).ReadUInt8(version).ReadUInt8(reserved8).ReadUInt16(reserved16);
    if (version <= 7)
    {
        // Old records number their kind instead of setting kind bits.
        static const uint32_t kOldKinds[] = {0, ObjectAttributes::kTypeCamera, ObjectAttributes::kTypeShape, ObjectAttributes::kTypeGroup,
                                             ObjectAttributes::kTypeDummy, ObjectAttributes::kTypeLight, ObjectAttributes::kTypeSfx,
                                             ObjectAttributes::kTypeSensor};
        // An old kind 2 becomes the shape bit, for instance. Numbers outside 1 to 7 pass through
        // unchanged, and index 0 only fills the table.
        if (kindFlags >= 1 && kindFlags <= 7) kindFlags = kOldKinds[kindFlags];
    }
    return !file.HasError();
}

void Object::Load(File& file)
{
    ++g_recordDepth;
    uint32_t kinds   = 0;
    uint8_t  version = 0;
    ReadRecordHeader(file, kinds, version);
    // Old attributes are dropped even where the kind stays, so each one loads into a new instance.
    // Bounds wait for the next transform update, which LoadBody asks for by invalidating the
    // transform.
    DestroyAttributes(ObjectAttributes::kAllKinds, false);
    CreateAttributes(kinds, false);
    // A kind whose attribute could not be made keeps its block in the file; it is skipped.
    m_kindFlags |= kinds & ObjectAttributes::kAllKinds;
    LoadBody(file, version);
    --g_recordDepth;
}

void Object::LoadBody(File& file, uint8_t version)
{
    Kernel& kernel = Kernel::GetInstance();
    // Everything the record may bring is cleared first. The create calls below also need empty
    // controller slots.
    DestroyAIController();
    DestroyAnimController();
    DestroyNavigationController();
    DestroyDynamicsController();
    DestroySoundController();
    ReleaseKeptResources();

    uint32_t state = 0;
    file.ReadUInt32(m_id).ReadUInt32(state);
    // The parent link is made again by whoever holds the child; controllers get their bits
    // when they are made below.
    m_stateFlags = state & ~uint32_t(kStateHasParent | kControllerBits);
    // The string is read only to move past it; without that the following fields would be read
    // from the wrong place.
    if (version <= 16)
    {
        String dropped;
        file.ReadString(dropped);
    }
    if (version >= 21)
    {
        float activation = 0.0f;
        file.ReadFloat(activation);
        // One stored value serves for both distances, so a loaded object has no gap between
        // activating and deactivating.
        m_activationInDistance = m_activationOutDistance = activation;
    }
    if (version >= 22)
    {
        file.ReadFloat(m_clippingInDistance);
        if (version <= 25)
        {
            // Versions 22 to 25 store only the inner distance; an inner distance of 80 gives an
            // outer one of 85.
            m_clippingOutDistance = m_clippingInDistance + 5.0f;
        }
        else
        {
            file.ReadFloat(m_clippingOutDistance).ReadFloat(m_clippingFadeTime);
            // Keeps the outer distance from lying inside the inner one: a stored pair of 100 and
            // 60 becomes 100 and 105.
            if (m_clippingInDistance > m_clippingOutDistance) m_clippingOutDistance = m_clippingInDistance + 5.0f;
        }
    }
    // Records before version 10 hold no transform flags, so the current ones are kept.
    uint32_t flags = m_transform.GetFlags();
    if (version >= 10)
    {
        file.ReadUInt32(flags);
        // These two bits describe the running object, its parent link and its pending update, and
        // must not come from a file.
        flags &= ~uint32_t(Transform::kHasParent | Transform::kGlobalDirty);
    }
    if (version <= 19)
    {
        // Old records keep the two translation options in the inheritance bits they go with.
        flags = (flags & Transform::kInheritsParentRotation) ? flags | Transform::kTranslationAffectedByParentRotation
                                                             : flags & ~uint32_t(Transform::kTranslationAffectedByParentRotation);
        flags = (flags & Transform::kInheritsParentScale) ? flags | Transform::kTranslationAffectedByParentScale
                                                          : flags & ~uint32_t(Transform::kTranslationAffectedByParentScale);
    }
    m_transform.SetInheritanceFlags(flags);
    m_transform.SetTranslation(ReadVector(file), Transform::kParentSpace);
    Quaternion q(0.0f, 0.0f, 0.0f, 1.0f);
    file.ReadFloat(q.x).ReadFloat(q.y).ReadFloat(q.z).ReadFloat(q.w);
    m_transform.SetRotation(q, Transform::kParentSpace);
    m_transform.SetScale(ReadVector(file));
    if (version >= 35) m_transform.SetShear(ReadVector(file));

    String modelName;
    file.ReadString(modelName);
    if (!modelName.IsEmpty())
    {
        const String fullName = String::Concat(kernel.GetCurrentLoadPath(), modelName);
        ObjectModelFactory* models = kernel.GetObjectModelFactory();
        ObjectModel* model = nullptr;
        // Reading a model not loaded yet reads its default object's record inside this one:
        // it counts in the same nesting limit as group children, so that a chain of model
        // files naming one another cannot use up the stack. A listed model costs no reading.
        if (models && g_recordDepth >= kMaxRecordDepth && !models->FindModel(fullName))
            Log::WarningF(kLogChannelLoadSave, "Skipped object model '%s' nested too deep in its records", fullName.Chars());
        else if (models)
            model = models->GetModel(fullName);
        // With a run mode other than zero, a model that could not be had is replaced by an empty
        // one.
        if (!model && models && kernel.GetRunMode() != 0)
        {
            // An empty model keeps the name, so that a later save writes it again.
            model = models->NewModel(0);
            if (model) model->SetName(fullName);
        }
        if (model)
        {
            // If the object already has this model, SetModel returns at once and the Release below
            // gives back just the reference obtained here.
            SetModel(model);
            model->Release(); // the object's link holds the model now
        }
    }

    SkipSection(file);

    // The stored state is tested and not m_stateFlags, from which the controller bits were removed
    // above.
    if (state & kStateHasAIController)
    {
        if (!CreateAIController()) { LogControllerFailure(kNoAIController); SkipSection(file); }
        else if (m_aiController->Load(file), !m_aiController->HasInstances()) DestroyAIController();
    }
    if (state & kStateHasAnimController)
    {
        // The comma runs Load before the test. A controller that comes out of it without an
        // animation bank is of no use and is destroyed again; AI and sound are handled alike,
        // while navigation and dynamics stay.
        if (!CreateAnimationController()) { LogControllerFailure(kNoAnimationController); SkipSection(file); }
        else if (m_animController->Load(file, version), !m_animController->HasAnimBank()) DestroyAnimController();
    }
    if (state & kStateHasNAVController)
    {
        if (!CreateNavigationController()) { LogControllerFailure(kNoNavigationController); SkipSection(file); }
        else m_navController->Load(file);
    }
    if (state & kStateHasDYNController)
    {
        if (!CreateDynamicsController()) { LogControllerFailure(kNoDynamicsController); SkipSection(file); }
        else m_dynController->Load(file, version);
    }
    if (state & kStateHasSoundController)
    {
        if (!CreateSoundController()) { LogControllerFailure(kNoSoundController); SkipSection(file); }
        else if (m_soundController->Load(file, version), !m_soundController->HasSoundBank()) DestroySoundController();
    }

    // The parent space values are all in place now, so the global transform is marked to be
    // derived anew at the next update.
    m_transform.InvalidateGlobal();

    for (uint32_t slot = 0; slot < ObjectAttributes::kKindCount; ++slot)
    {
        // Goes by the kind bits and not by the slots, because Load keeps the bit of a kind whose
        // attribute could not be made. Its block is in the file and has to be passed in slot
        // order.
        if (!(m_kindFlags & (1u << slot))) continue;
        if (m_attributes[slot]) m_attributes[slot]->Load(file, version);
        else SkipSection(file);
    }
    // Kind bits read without their attribute go now that their blocks were passed.
    for (uint32_t slot = 0; slot < ObjectAttributes::kKindCount; ++slot)
        if (!m_attributes[slot]) m_kindFlags &= ~(1u << slot);

    if (version >= 44) LoadKeptResources(file, version);
}

bool Object::SaveKeptResources(File& file)
{
    if (!file.BeginWriteSection()) return false;
    file.WriteUInt32(m_keptResources.GetCount());
    for (Resource* r : m_keptResources)
    {
        // A null entry is written as kind 0 with an empty name, so the number of entries still
        // matches the count written before them.
        if (r) file.WriteUInt8(uint8_t(r->GetKind())).WriteString(ObjectModel::StoredResourceName(r->GetName()));
        else file.WriteUInt8(0).WriteString(String());
    }
    return file.EndWriteSection();
}

bool Object::LoadKeptResources(File& file, uint8_t)
{
    if (!file.BeginReadSection()) return false;
    const uint32_t end = file.GetReadEnd();
    uint32_t count = 0;
    file.ReadUInt32(count);
    // The count is trusted only as far as the section can hold its entries.
    const uint32_t room = file.GetPosition() < end ? (end - file.GetPosition()) / kMinKeptResourceSize : 0;
    // With 23 bytes left there is room for 23 / 5 = 4 entries, so a stored count of 1000 is cut to
    // 4 before memory is reserved for it.
    if (count > room) count = room;
    m_keptResources.Reserve(count);
    Kernel&          kernel    = Kernel::GetInstance();
    ResourceFactory* resources = kernel.GetResourceFactory();
    for (uint32_t i = 0; i < count && file.GetPosition() < end && !file.HasError(); ++i)
    {
        uint8_t kind = 0;
        String  name;
        file.ReadUInt8(kind).ReadString(name);
        // Leaves the loop and not the method, so the section is still closed and the reader does
        // not stay inside it.
        if (file.HasError() || !resources) break;
        Resource* r = resources->GetResource(kind, String::Concat(kernel.GetCurrentLoadPath(), name));
        if (!r) continue; // the factory said why
        // The reference that came with the resource becomes the list's own, which is why
        // AddKeptResource, with its extra AddRef, is not used. A duplicate or an entry that does
        // not fit gives the reference back.
        if (m_keptResources.Find(r) != Array<Resource*>::kInvalidIndex || m_keptResources.Add(r) == Array<Resource*>::kInvalidIndex)
            r->Release();
    }
    return file.EndReadSection();
}
