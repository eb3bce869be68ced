#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Object.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Group.h"
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeletonInstance.h"
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------- native-only pointer functions
// A native plug-in keeps an object beyond the life of its handle by its address. Only the
// addresses handed out here are taken back: a forged or stale value names nothing, so it can
// neither drop a reference nor become a handle on freed memory.
namespace
{
typedef HashTable<const void*, uint32_t, kMemoryTagAI> PointerCounts;

PointerCounts& AcquiredPointers()
{
    static PointerCounts s_pointers;
    return s_pointers;
}

void AcquirePointer(AIScriptAPI::Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return;
    PointerCounts& pointers = AcquiredPointers();
    if (uint32_t* count = pointers.Get(object)) ++*count;
    else if (!pointers.Add(object, 1)) return;
    object->AddRef();
    call.PutPointer(object);
}

void ReleasePointer(AIScriptAPI::Call& call)
{
    void*          address  = call.GetPointer(0);
    PointerCounts& pointers = AcquiredPointers();
    uint32_t*      count    = address ? pointers.Get(address) : nullptr;
    if (!count) return;
    if (--*count == 0)
    {
        pointers.Remove(address);
        if (pointers.IsEmpty()) pointers.Empty(true);
    }
    static_cast<Object*>(address)->Release();
}

void GetHandleFromPointer(AIScriptAPI::Call& call)
{
    void* address = call.GetPointer(0);
    if (address && !AcquiredPointers().Get(address)) address = nullptr;
    AIScriptHost* host = AIScriptAPI::GetCurrentHost();
    call.PutHandle(host ? host->RegisterHandle(AIScriptHost::kHandleObject, address, false) : AIScriptHost::kInvalidHandle);
}
} // namespace

// ---------------------------------------------------------------- placement
// Each operation reads its arguments, resolves its objects, makes one change to the
// transform and flags the object's bounding volumes (and those of its ancestors and group
// descendants). The global placement, the attributes and the bounds follow at the object's
// next refresh, at the latest before the scene is drawn.
namespace
{
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kRadiansToDegrees = 57.29578f;
// Below this squared length a script quaternion is passed on as it is.
constexpr float kShortQuaternion = 0.000001f;

typedef AIScriptAPI::Call Call;

void Changed(Object* object) { object->InvalidateBoundingVolumes(true, true); }

// A script factor: at most 1, and anything not above 0 (NaN included) is 0.
float Factor(float value) { return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f; }

// ---- the script's rotation forms and the stored rotation they give the transform

// Yaw, pitch and roll in degrees.
Quaternion StoredFromYawPitchRoll(Call& call, int first)
{
    Quaternion q;
    q.SetFromYawPitchRoll(call.GetNumber(first) * kDegreesToRadians, call.GetNumber(first + 1) * kDegreesToRadians,
                          call.GetNumber(first + 2) * kDegreesToRadians);
    return q;
}

// An axis and an angle in degrees.
Quaternion StoredFromAxisAngle(Call& call, int first)
{
    Quaternion q;
    q.SetFromAxisAngle(-call.GetVector(first), call.GetNumber(first + 3) * kDegreesToRadians);
    return q;
}

// A quaternion of the orientation; a very short one (the zero quaternion) stays as it is.
Quaternion StoredFromQuaternion(Call& call, int first)
{
    Quaternion q(call.GetNumber(first), call.GetNumber(first + 1), call.GetNumber(first + 2), -call.GetNumber(first + 3));
    const float length2 = q.GetSquaredLength();
    if (length2 > kShortQuaternion)
    {
        const float k = 1.0f / std::sqrt(length2);
        q             = Quaternion(q.x * k, q.y * k, q.z * k, q.w * k);
    }
    return q;
}

// One form: its reader and how many numbers it takes after the object.
struct RotationForm
{
    Quaternion (*read)(Call&, int);
    int count;
};
constexpr RotationForm kEuler          = {&AIScriptAPI_Object::StoredRotationFromEuler, 3};
constexpr RotationForm kYawPitchRoll   = {&StoredFromYawPitchRoll, 3};
constexpr RotationForm kAxisAngle      = {&StoredFromAxisAngle, 4};
constexpr RotationForm kQuaternionForm = {&StoredFromQuaternion, 4};

// The rotation of the object in the space, in the stored form; none in the object's own space.
Quaternion RotationInSpace(Transform& t, uint32_t space)
{
    if (space == Transform::kGlobalSpace)
    {
        if (!(t.GetFlags() & Transform::kHasParent)) return t.GetRotation();
        if (t.GetFlags() & Transform::kGlobalDirty) return t.GetGlobalRotation();
        return t.GetCachedGlobalRotation();
    }
    if (space == Transform::kParentSpace) return t.GetRotation();
    return Quaternion::Identity();
}

// ---- translation, scale and axes

void GetTranslation(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return call.PutVector(0.0f, 0.0f, 0.0f);
    call.PutVector(object->GetTranslationInSpace(call.GetUnsigned(1)));
}

void GetScale(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return call.PutVector(1.0f, 1.0f, 1.0f);
    call.PutVector(object->GetTransform().GetScale());
}

template <Vector3 (Transform::*axis)(uint32_t)>
void GetAxis(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return call.PutVector(0.0f, 0.0f, 0.0f);
    call.PutVector((object->GetTransform().*axis)(call.GetUnsigned(1)));
}

void GetDirection(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return call.PutVector(0.0f, 0.0f, 0.0f);
    call.PutVector(-object->GetTransform().GetZAxis(call.GetUnsigned(1)));
}

void SetTranslation(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return;
    object->GetTransform().SetTranslation(call.GetVector(1), call.GetUnsigned(4));
    Changed(object);
}

void ResetTranslation(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return;
    object->GetTransform().SetTranslation(Vector3(0.0f, 0.0f, 0.0f), call.GetUnsigned(1));
    Changed(object);
}

void Translate(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return;
    object->GetTransform().Translate(call.GetVector(1), call.GetUnsigned(4));
    Changed(object);
}

void TranslateTo(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return;
    const uint32_t space  = call.GetUnsigned(4);
    const Vector3  from   = object->GetTranslationInSpace(space);
    const Vector3  target = call.GetVector(1);
    const float    f      = Factor(call.GetNumber(5));
    object->GetTransform().SetTranslation(from + (target - from) * f, space);
    Changed(object);
}

void MatchTranslation(Call& call)
{
    Object* object = call.GetObject(0);
    Object* other  = call.GetObject(1);
    if (!object || !other) return;
    const uint32_t space = call.GetUnsigned(2);
    object->GetTransform().SetTranslation(other->GetTranslationInSpace(space), space);
    Changed(object);
}

void SetUniformScale(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return;
    const float scale = call.GetNumber(1);
    object->GetTransform().SetScale(Vector3(scale, scale, scale));
    Changed(object);
}

void SetScale(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return;
    object->GetTransform().SetScale(call.GetVector(1));
    Changed(object);
}

void GetDistanceToObject(Call& call)
{
    Object* object = call.GetObject(0);
    Object* other  = call.GetObject(1);
    if (!object || !other) return call.PutNil();
    const Vector3 d = object->GetTransform().GetGlobalTranslation() - other->GetTransform().GetGlobalTranslation();
    call.PutNumber(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
}

// A point goes with translation, rotation, scale and shear; a vector with rotation and
// shear only.
template <bool isPoint>
void TransformBetweenSpaces(Call& call)
{
    Vector3        v      = call.GetVector(1);
    Object*        object = call.GetObject(0);
    const uint32_t from   = call.GetUnsigned(4);
    const uint32_t to     = call.GetUnsigned(5);
    if (object && from != to && from <= Transform::kLocalSpace && to <= Transform::kLocalSpace)
    {
        Transform& t      = object->GetTransform();
        Transform* parent = t.GetParent();
        if (from == Transform::kGlobalSpace && to == Transform::kParentSpace) t.GlobalToParent(v, isPoint, true, isPoint, true);
        else if (from == Transform::kGlobalSpace) t.GlobalToLocal(v, isPoint, true, isPoint, true);
        else if (from == Transform::kParentSpace && to == Transform::kGlobalSpace)
        {
            if (parent) parent->LocalToGlobal(v, isPoint, true, isPoint, true);
        }
        else if (from == Transform::kParentSpace) t.ParentToLocal(v, isPoint, true, isPoint);
        else if (to == Transform::kGlobalSpace) t.LocalToGlobal(v, isPoint, true, isPoint, true);
        else t.LocalToParent(v, isPoint, true, isPoint, true);
    }
    call.PutVector(v);
}

// ---- rotations

void GetRotation(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return call.PutVector(0.0f, 0.0f, 0.0f);
    Vector3 angles;
    RotationInSpace(object->GetTransform(), call.GetUnsigned(1)).ToEulerAngles(angles);
    call.PutVector(-angles.x * kRadiansToDegrees, -angles.y * kRadiansToDegrees, -angles.z * kRadiansToDegrees);
}

void GetRotationQuaternion(Call& call)
{
    Object*    object = call.GetObject(0);
    const Quaternion q = object ? RotationInSpace(object->GetTransform(), call.GetUnsigned(1)) : Quaternion(0.0f, 0.0f, 0.0f, -1.0f);
    call.PutNumber(q.x);
    call.PutNumber(q.y);
    call.PutNumber(q.z);
    call.PutNumber(-q.w);
}

template <const RotationForm& form>
void SetRotationForm(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return;
    object->GetTransform().SetRotation(form.read(call, 1), call.GetUnsigned(1 + form.count));
    Changed(object);
}

void ResetRotation(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return;
    object->GetTransform().SetRotation(Quaternion::Identity(), call.GetUnsigned(1));
    Changed(object);
}

void MatchRotation(Call& call)
{
    Object* object = call.GetObject(0);
    Object* other  = call.GetObject(1);
    if (!object || !other) return;
    const uint32_t space = call.GetUnsigned(2);
    object->GetTransform().SetRotation(RotationInSpace(other->GetTransform(), space), space);
    Changed(object);
}

template <const RotationForm& form>
void RotateForm(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return;
    object->GetTransform().Rotate(form.read(call, 1), call.GetUnsigned(1 + form.count));
    Changed(object);
}

template <const RotationForm& form>
void RotateToForm(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return;
    const uint32_t space = call.GetUnsigned(1 + form.count);
    Transform&     t     = object->GetTransform();
    AIScriptAPI_Object::BlendRotation(t, RotationInSpace(t, space), form.read(call, 1), space, call.GetNumber(2 + form.count));
    Changed(object);
}

// Also the hidden rotateAroundTo, which takes a factor it never reads.
void RotateAround(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return;
    object->GetTransform().RotateAround(call.GetVector(1), AIScriptAPI_Object::StoredRotationFromEuler(call, 4), call.GetUnsigned(7));
    Changed(object);
}

void LookAt(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return;
    object->GetTransform().LookAt(call.GetVector(1), Vector3(0.0f, 1.0f, 0.0f), call.GetNumber(5), call.GetUnsigned(4));
    Changed(object);
}

void LookAtWithUp(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return;
    object->GetTransform().LookAt(call.GetVector(1), call.GetVector(4), call.GetNumber(8), call.GetUnsigned(7));
    Changed(object);
}

// ---- transform options and joint binding

// The inheritance options in script order.
const uint32_t kTransformOptionFlags[] = {
    Transform::kInheritsParentTranslation, Transform::kInheritsParentRotation, Transform::kInheritsParentScale,
    Transform::kTranslationAffectedByParentRotation, Transform::kTranslationAffectedByParentScale,
};
constexpr uint32_t kTransformOptionCount = sizeof kTransformOptionFlags / sizeof kTransformOptionFlags[0];

// The first three options form a chain: rotation is inherited only with translation, scale only
// with both. A change that would break the chain is refused; the stored numbers are never
// converted, so the object's global placement may jump.
void SetTransformOption(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return call.PutBoolean(false);
    Transform&     t       = object->GetTransform();
    const uint32_t option  = call.GetUnsigned(1);
    const bool     enable  = call.GetBoolean(2);
    const uint32_t flags   = t.GetFlags();
    const bool     inheritsRotationAndScale =
        (flags & (Transform::kInheritsParentRotation | Transform::kInheritsParentScale)) ==
        (Transform::kInheritsParentRotation | Transform::kInheritsParentScale);
    bool allowed = option < kTransformOptionCount;
    if (allowed && enable && option == 1) allowed = (flags & Transform::kInheritsParentTranslation) != 0;
    if (allowed && enable && option == 2)
        allowed = (flags & (Transform::kInheritsParentTranslation | Transform::kInheritsParentRotation)) ==
                  (Transform::kInheritsParentTranslation | Transform::kInheritsParentRotation);
    if (allowed && !enable && option == 0) allowed = !inheritsRotationAndScale;
    if (allowed && !enable && option == 1) allowed = (flags & Transform::kInheritsParentScale) == 0;
    if (allowed)
    {
        const uint32_t flag = kTransformOptionFlags[option];
        t.SetInheritanceFlags(enable ? (flags | flag) : (flags & ~flag));
    }
    // Refused or not, the bounds of the object, its ancestors and its group descendants follow.
    Changed(object);
    call.PutBoolean(allowed);
}

void GetTransformOption(Call& call)
{
    Object*        object = call.GetObject(0);
    const uint32_t option = call.GetUnsigned(1);
    call.PutBoolean(object && option < kTransformOptionCount && object->GetTransform().TestFlag(kTransformOptionFlags[option]));
}

// The joint is named by the CRC-32 of its name (case sensitive) in the skeleton of the parent
// shape's skinned mesh instance; any other parent, or a name the skeleton lacks, keeps the
// binding in place.
void BindTransformToParentSkeletonJoint(Call& call)
{
    Object*              object   = call.GetObject(0);
    GFXSkeletonInstance* joints   = object ? object->GetParentSkeletonInstance() : nullptr;
    const GFXSkeleton*   skeleton = joints ? joints->GetSkeleton() : nullptr;
    if (!skeleton) return call.PutBoolean(false);
    const char*    name  = call.GetText(1);
    const uint32_t key   = CRC32::Compute(name ? uint32_t(std::strlen(name)) : 0u, name ? name : "", 0);
    // The skeleton numbers its joints with bytes and keeps at most 255 of them.
    const uint8_t  index = skeleton->FindJoint(key);
    if (index == GFXSkeleton::kNoJoint || index >= joints->GetJointCount()) return call.PutBoolean(false);
    object->BindToParentSkeletonJoint(skeleton->GetJointKeyAt(index));
    call.PutBoolean(true);
}

// The object keeps the placement the joint gave it last.
void UnbindTransformFromParentSkeletonJoint(Call& call)
{
    if (Object* object = call.GetObject(0)) object->BindToParentSkeletonJoint(Object::kNoJoint);
}

// ---- the two deprecated entries, Lua only: the object, a start (three numbers and one that is
// never read), an end, a space and a factor; the object's current placement plays no part.

void InterpolateTranslation(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return;
    const Vector3 start = call.GetVector(1);
    const Vector3 end   = call.GetVector(5);
    object->GetTransform().SetTranslation(start + (end - start) * Factor(call.GetNumber(9)), call.GetUnsigned(8));
    Changed(object);
}

void InterpolateRotation(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return;
    AIScriptAPI_Object::BlendRotation(object->GetTransform(), AIScriptAPI_Object::StoredRotationFromEuler(call, 1),
                                      AIScriptAPI_Object::StoredRotationFromEuler(call, 5), call.GetUnsigned(8), call.GetNumber(9));
    Changed(object);
}

// ---- identity

void GetHashCode(Call& call)
{
    const Object* object = call.GetObject(0);
    char          text[9];
    std::snprintf(text, sizeof text, "%08x", object ? object->GetID() : 0u);
    call.PutString(text);
}

// Two handles that name no object are equal too.
void IsEqualTo(Call& call) { call.PutBoolean(call.GetObject(0) == call.GetObject(1)); }

// Kind 0 asks for a dummy (no kind bit); any other value for any of its kinds.
void IsKindOf(Call& call)
{
    const Object* object = call.GetObject(0);
    if (!object) return call.PutBoolean(false);
    const uint32_t kinds = call.GetUnsigned(1);
    call.PutBoolean(kinds ? (object->GetKindFlags() & kinds) != 0 : object->GetKindFlags() == 0);
}

// The state bit of each script controller type, 0 asking for any of them.
const uint32_t kControllerBits[] = {
    Object::kStateHasAIController | Object::kStateHasAnimController | Object::kStateHasDYNController |
        Object::kStateHasNAVController | Object::kStateHasSoundController,
    Object::kStateHasAIController, Object::kStateHasAnimController, Object::kStateHasDYNController,
    Object::kStateHasNAVController, Object::kStateHasSoundController,
};

void HasController(Call& call)
{
    const Object*  object = call.GetObject(0);
    const uint32_t type   = call.GetUnsigned(1);
    const uint32_t count  = sizeof kControllerBits / sizeof kControllerBits[0];
    call.PutBoolean(object && type < count && object->TestStateFlag(kControllerBits[type]));
}

void GetModelName(Call& call)
{
    const Object*      object = call.GetObject(0);
    const ObjectModel* model  = object ? object->GetModel() : nullptr;
    call.PutString(model ? model->GetName().Chars() : "");
}

// ---- hierarchy

// A handle even for an object outside every scene: its entry names no scene, so every scene
// function given it answers its neutral result.
void GetScene(Call& call)
{
    const Object* object = call.GetObject(0);
    if (!object) return call.PutNil();
    AIScriptHost* host = AIScriptAPI::GetCurrentHost();
    call.PutHandle(host ? host->RegisterHandle(AIScriptHost::kHandleScene, object->GetScene(), false) : AIScriptHost::kInvalidHandle);
}

void GetParent(Call& call)
{
    const Object* object = call.GetObject(0);
    call.PutNewHandle(AIScriptHost::kHandleObject, object ? object->GetParent() : nullptr);
}

// The object leaves its old parent keeping its global placement, whatever the script asks;
// an old parent left without children stops being a group. Then it joins the new parent as
// its last child, keeping its global placement or its local values, unless that would make it
// its own ancestor. Either way it ends with its bounds, its ancestors' and its descendants'
// flagged. A parent under which the chain would grow too deep changes nothing at all.
void SetParent(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return;
    Object*    parent     = call.GetObject(1);
    const bool keepGlobal = call.GetBoolean(2);
    if (parent && parent != object && !object->IsAncestorOf(parent) && !object->FitsUnder(parent)) return;
    // The parent link may hold the object's last reference.
    object->AddRef();
    if (Object* old = object->GetParent())
    {
        old->AddRef();
        ObjectGroupAttributes* group = old->GetGroupAttributes();
        if (!group || !group->RemoveChild(object))
        {
            // A link that no group lists.
            object->SetParent(nullptr, true);
            old->InvalidateBoundingVolumes(true, false);
        }
        if (group && group->GetChildCount() == 0) old->DestroyAttributes(ObjectAttributes::kTypeGroup, false);
        old->Release();
    }
    if (parent && parent != object)
    {
        const bool made = !parent->GetGroupAttributes();
        if (made) parent->CreateAttributes(ObjectAttributes::kTypeGroup, false);
        ObjectGroupAttributes* group = parent->GetGroupAttributes();
        // A group made for a refused child would stay empty: it goes again.
        if (group && !group->AddChild(object, keepGlobal, -1) && made) parent->DestroyAttributes(ObjectAttributes::kTypeGroup, false);
    }
    object->InvalidateBoundingVolumes(true, true);
    object->Release();
}

void GetChildCount(Call& call) { AIScriptAPI_Group::ChildCount(call); }
void GetChildAt(Call& call) { AIScriptAPI_Group::ChildAt(call); }

// ---- states the scene update and the renderer read

template <uint32_t flag>
void SetStateFlag(Call& call)
{
    if (Object* object = call.GetObject(0)) object->SetStateFlag(flag, call.GetBoolean(1));
}

// The never-reflected, never-refracted and never-occluded bits are set by false.
template <uint32_t flag>
void SetInvertedStateFlag(Call& call)
{
    if (Object* object = call.GetObject(0)) object->SetStateFlag(flag, !call.GetBoolean(1));
}

void SetDistanceClippingThresholds(Call& call)
{
    if (Object* object = call.GetObject(0)) object->SetClippingDistances(call.GetNumber(1), call.GetNumber(2));
}

void SetDistanceClippingFadeTime(Call& call)
{
    if (Object* object = call.GetObject(0)) object->SetClippingFadeTime(call.GetNumber(1));
}

void SetDistanceActivationThresholds(Call& call)
{
    if (Object* object = call.GetObject(0)) object->SetActivationDistances(call.GetNumber(1), call.GetNumber(2));
}

void ForceInactive(Call& call)
{
    if (Object* object = call.GetObject(0)) object->ForceInactive(call.GetBoolean(1), call.GetBoolean(2));
}

void IsActive(Call& call)
{
    const Object* object = call.GetObject(0);
    call.PutBoolean(object && (object->GetActivityFlags() & Object::kActivityActive));
}

void CanBeReflected(Call& call)
{
    const Object* object = call.GetObject(0);
    call.PutBoolean(object && object->CanBeReflected());
}

void CanBeRefracted(Call& call)
{
    const Object* object = call.GetObject(0);
    call.PutBoolean(object && object->CanBeRefracted());
}

// Only the object's own bit: its ancestors are not asked.
void CanBeOccluded(Call& call)
{
    const Object* object = call.GetObject(0);
    call.PutBoolean(object && !object->TestStateFlag(Object::kStateCannotBeOccluded));
}

void IsVisible(Call& call)
{
    const Object* object = call.GetObject(0);
    call.PutBoolean(object && object->IsVisible());
}

// ---- bounding volumes

// The object with its volumes brought up to date when they are flagged: flagged descendants
// first, deepest first, then its own.
Object* BoundedObject(Call& call)
{
    Object* object = call.GetObject(0);
    if (object && (object->GetActivityFlags() & Object::kActivityBoundsOutOfDate)) object->UpdateBoundingVolumes();
    return object;
}

void GetBoundingSphereRadius(Call& call)
{
    const Object* object = BoundedObject(call);
    call.PutNumber(object ? object->GetBoundingSphere().radius : 0.0f);
}

// An invalid handle gives the largest float, so that no real volume can be mistaken for it.
void GetBoundingSphereCenter(Call& call)
{
    const Object* object = BoundedObject(call);
    if (!object) return call.PutVector(FLT_MAX, FLT_MAX, FLT_MAX);
    call.PutVector(object->GetBoundingSphere().center);
}

void GetBoundingBoxMin(Call& call)
{
    const Object* object = BoundedObject(call);
    if (!object) return call.PutVector(FLT_MAX, FLT_MAX, FLT_MAX);
    call.PutVector(object->GetBoundingBox().min);
}

void GetBoundingBoxMax(Call& call)
{
    const Object* object = BoundedObject(call);
    if (!object) return call.PutVector(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    call.PutVector(object->GetBoundingBox().max);
}

// ---- AI models, variables and events

AIController* ControllerOf(const Object* object) { return object ? object->GetAIController() : nullptr; }

// The object's instance whose model name (after the folder path) is the argument exactly.
AIInstance* InstanceNamed(Call& call, const Object* object, int index)
{
    return AIScriptAPI::FindInstance(ControllerOf(object), call.GetText(index));
}

void AddAIModel(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return call.PutBoolean(false);
    if (!object->GetAIController() && !object->CreateAIController()) return call.PutBoolean(false);
    // A name that cannot be loaded leaves the new controller, empty; the factory logged why.
    AIModel* model = static_cast<AIModel*>(AIScriptAPI::RequestResource(kResourceTypeAIModel, call.GetText(1)));
    if (!model) return call.PutBoolean(false);
    // A model attached already stays as it is.
    object->GetAIController()->AddInstance(model);
    model->Release();
    call.PutBoolean(true);
}

// By the resource name as given; never an instance that is running, the caller's own included.
void RemoveAIModel(Call& call)
{
    Object*       object = call.GetObject(0);
    AIController* ai     = ControllerOf(object);
    const char*   name   = call.GetText(1);
    if (!ai || !name) return;
    for (uint32_t i = 0; i < ai->GetInstanceCount(); ++i)
    {
        const AIInstance* instance = ai->GetInstanceAt(i);
        const AIModel*    model    = instance ? instance->GetModel() : nullptr;
        if (!model || std::strcmp(model->GetName().Chars(), name) != 0) continue;
        if (AIInstance::IsRunning(instance)) return;
        ai->RemoveInstanceAt(i);
        if (!ai->HasInstances()) object->DestroyAIController();
        return;
    }
}

void GetAIModelCount(Call& call)
{
    const AIController* ai = ControllerOf(call.GetObject(0));
    call.PutUnsigned(ai ? ai->GetInstanceCount() : 0);
}

void GetAIModelNameAt(Call& call)
{
    const AIController* ai       = ControllerOf(call.GetObject(0));
    const AIInstance*   instance = ai ? ai->GetInstanceAt(call.GetUnsigned(1)) : nullptr;
    const AIModel*      model    = instance ? instance->GetModel() : nullptr;
    call.PutString(model ? model->GetName().Chars() : "");
}

void HasAIModel(Call& call)
{
    const Object* object = call.GetObject(0);
    call.PutBoolean(InstanceNamed(call, object, 1) != nullptr);
}

void HasAIEventHandler(Call& call)
{
    const Object* object   = call.GetObject(0);
    AIInstance*   instance = InstanceNamed(call, object, 1);
    const char*   handler  = call.GetText(2);
    uint32_t      index    = 0;
    call.PutBoolean(instance && handler && instance->FindHandler(handler, uint32_t(std::strlen(handler)), index));
}

AIVariable* VariableNamed(Call& call)
{
    const Object* object   = call.GetObject(0);
    AIInstance*   instance = InstanceNamed(call, object, 1);
    const char*   name     = call.GetText(2);
    return instance && name ? instance->FindVariable(name) : nullptr;
}

void GetAIVariable(Call& call)
{
    AIVariable* variable = VariableNamed(call);
    if (!variable) return call.PutNil();
    AIScriptAPI::PutVariable(call, *variable);
}

void SetAIVariable(Call& call)
{
    AIVariable* variable = VariableNamed(call);
    call.PutBoolean(variable && AIScriptAPI::WriteVariable(call, 3, *variable));
}

// An instance that has not run yet is still to enter its model's initial state.
void GetAIState(Call& call)
{
    const Object*     object   = call.GetObject(0);
    const AIInstance* instance = InstanceNamed(call, object, 1);
    if (!instance) return call.PutString("");
    if (!instance->IsInitialized() && instance->GetModel()) return call.PutString(instance->GetModel()->GetInitialState().Chars());
    call.PutString(instance->GetCurrentStateName());
}

void GetReceivesCustomAIEventsWhenInactive(Call& call)
{
    const Object* object = call.GetObject(0);
    call.PutBoolean(object && object->TestStateFlag(Object::kStateCustomEventsWhenInactive));
}

const AIScriptAPI::EventArgumentLog kSendEventTexts = {
    "object.sendEvent: Unsupported handle argument type : only use object handles",
    "object.sendEvent: Unsupported argument : please contact support (because it should be)", true};
const AIScriptAPI::EventArgumentLog kPostEventTexts = {
    "Unsupported handle argument type : only use object handles",
    "Unsupported argument : please contact support (because it should be)", true};
const AIScriptAPI::EventArgumentLog kSendEventImmediateTexts = {
    "object.sendEventImmediate: Unsupported handle argument type : only use object handles",
    "object.sendEventImmediate: Unsupported argument : please contact support (because it should be)", true};

// An object event for the message queues: the event name, then the arguments that can be
// passed on; the message manager cuts the model name after its last '/'.
void QueueEvent(Call& call, bool delayed, const AIScriptAPI::EventArgumentLog& texts)
{
    Object* object = call.GetObject(0);
    Game*   game   = Kernel::GetInstance().GetCurrentGame();
    if (!object || !game) return;
    MessageManager& messages = game->GetMessageManager();
    const int       first    = delayed ? 2 : 1;
    const String    model(call.GetText(first));
    const char*     event = call.GetText(first + 1);
    messages.PushStringArgument(event ? event : "");
    AIScriptAPI::PushEventArguments(call, first + 2, messages, texts);
    if (delayed) messages.PostMessage(object, model, MessageManager::kObjectEvent, call.GetNumber(1));
    else messages.SendMessage(object, model, MessageManager::kObjectEvent);
}

void SendEvent(Call& call) { QueueEvent(call, false, kSendEventTexts); }
void PostEvent(Call& call) { QueueEvent(call, true, kPostEventTexts); }

// The handler runs inside this call, whatever the object's activity and the instance's
// enabled flag.
void SendEventImmediate(Call& call)
{
    if (Object* object = call.GetObject(0)) AIScriptAPI::CallHandlerNow(call, ControllerOf(object), 1, kSendEventImmediateTexts);
}

// ---- sound and animation banks

// The controller a bank goes to, by the resource kind of its banks.
struct BankController
{
    uint32_t resourceType;
    bool (Object::*create)();
    void (Object::*destroy)();
    bool (*has)(const Object&);
    void (*hand)(Object&, Resource*);
};

const BankController kSoundBanks = {
    kResourceTypeSoundBank, &Object::CreateSoundController, &Object::DestroySoundController,
    [](const Object& o) { return o.GetSoundController() != nullptr; },
    [](Object& o, Resource* bank) { o.GetSoundController()->SetSoundBank(static_cast<SoundBank*>(bank)); }};
const BankController kAnimBanks = {
    kResourceTypeAnimBank, &Object::CreateAnimationController, &Object::DestroyAnimController,
    [](const Object& o) { return o.GetAnimController() != nullptr; },
    [](Object& o, Resource* bank) { o.GetAnimController()->SetAnimBank(static_cast<AnimBank*>(bank)); }};

// "" removes the controller; any other name is looked up under the running model's folder
// and handed to the controller, made when missing. A name that loads nothing removes the
// controller too, with the bank it held (the factory has said why).
void SetBank(Call& call, const BankController& kind)
{
    Object* object = call.GetObject(0);
    if (!object) return call.PutBoolean(false);
    const char* name = call.GetText(1);
    if (!name || !*name)
    {
        (object->*kind.destroy)();
        return call.PutBoolean(true);
    }
    if (!kind.has(*object) && !(object->*kind.create)()) return call.PutBoolean(false);
    Resource* bank = AIScriptAPI::RequestResource(kind.resourceType, name);
    if (!bank)
    {
        (object->*kind.destroy)();
        return call.PutBoolean(false);
    }
    kind.hand(*object, bank);
    bank->Release();
    call.PutBoolean(true);
}

void SetSoundBank(Call& call) { SetBank(call, kSoundBanks); }
void SetAnimBank(Call& call) { SetBank(call, kAnimBanks); }

// The operations the generated records bind.
void SetReceivesCustomAIEventsWhenInactive(Call& call) { SetStateFlag<Object::kStateCustomEventsWhenInactive>(call); }
void EnableDistanceClipping(Call& call) { SetStateFlag<Object::kStateDistanceClipping>(call); }
void EnableDistanceActivation(Call& call) { SetStateFlag<Object::kStateDistanceActivation>(call); }
void EnableFrustumActivation(Call& call) { SetStateFlag<Object::kStateFrustumActivation>(call); }
void SetVisible(Call& call) { SetStateFlag<Object::kStateVisible>(call); }
void SetCanBeReflected(Call& call) { SetInvertedStateFlag<Object::kStateCannotBeReflected>(call); }
void SetCanBeRefracted(Call& call) { SetInvertedStateFlag<Object::kStateCannotBeRefracted>(call); }
void SetCanBeOccluded(Call& call) { SetInvertedStateFlag<Object::kStateCannotBeOccluded>(call); }
void GetXAxis(Call& call) { GetAxis<&Transform::GetXAxis>(call); }
void GetYAxis(Call& call) { GetAxis<&Transform::GetYAxis>(call); }
void GetZAxis(Call& call) { GetAxis<&Transform::GetZAxis>(call); }
void TransformPoint(Call& call) { TransformBetweenSpaces<true>(call); }
void TransformVector(Call& call) { TransformBetweenSpaces<false>(call); }
void SetRotation(Call& call) { SetRotationForm<kEuler>(call); }
void SetRotationYPR(Call& call) { SetRotationForm<kYawPitchRoll>(call); }
void SetRotationAxisAngle(Call& call) { SetRotationForm<kAxisAngle>(call); }
void SetRotationQuaternion(Call& call) { SetRotationForm<kQuaternionForm>(call); }
void Rotate(Call& call) { RotateForm<kEuler>(call); }
void RotateYPR(Call& call) { RotateForm<kYawPitchRoll>(call); }
void RotateAxisAngle(Call& call) { RotateForm<kAxisAngle>(call); }
void RotateQuaternion(Call& call) { RotateForm<kQuaternionForm>(call); }
void RotateTo(Call& call) { RotateToForm<kEuler>(call); }
void RotateToYPR(Call& call) { RotateToForm<kYawPitchRoll>(call); }
void RotateToAxisAngle(Call& call) { RotateToForm<kAxisAngle>(call); }
void RotateToQuaternion(Call& call) { RotateToForm<kQuaternionForm>(call); }
} // namespace

Quaternion AIScriptAPI_Object::StoredRotationFromEuler(AIScriptAPI::Call& call, int first)
{
    Quaternion q;
    q.SetFromEulerAngles(-call.GetNumber(first) * kDegreesToRadians, -call.GetNumber(first + 1) * kDegreesToRadians,
                         -call.GetNumber(first + 2) * kDegreesToRadians);
    return q;
}

void AIScriptAPI_Object::BlendRotation(Transform& transform, const Quaternion& start, const Quaternion& target, uint32_t space, float factor)
{
    transform.SetRotation(Quaternion::Slerp(start, target, Factor(factor)), space);
}

uint32_t AIScriptAPI_Object::GetAcquiredPointerCount(const void* address)
{
    const uint32_t* count = AcquiredPointers().Get(address);
    return count ? *count : 0;
}

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_ObjectRecords.h"
