#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Dynamics.h"
#include <cmath>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Transform.h"

// Every entry works on the dynamics controller of the object its first argument names: it
// stores values and raises pending bits, and the scene's dynamics manager hands them to the
// physics at its next stepping frame. Nothing here calls the physics library. A handle that
// names no object, or an object without controller, gives the entry's neutral result.
namespace
{
typedef AIScriptAPI::Call Call;

DYNController* Controller(Call& call)
{
    Object* object = call.GetObject(0);
    return object ? object->GetDYNController() : nullptr;
}

template <void (DYNController::*set)(float)>
void SetScalar(Call& call)
{
    if (DYNController* c = Controller(call)) (c->*set)(call.GetNumber(1));
}

template <float (DYNController::*get)() const>
void GetScalar(Call& call, float neutral = 0.0f)
{
    const DYNController* c = Controller(call);
    call.PutNumber(c ? (c->*get)() : neutral);
}

template <void (DYNController::*set)(const Vector3&)>
void SetTriple(Call& call)
{
    if (DYNController* c = Controller(call)) (c->*set)(call.GetVector(1));
}

template <const Vector3& (DYNController::*get)() const>
void GetTriple(Call& call)
{
    const DYNController* c = Controller(call);
    call.PutVector(c ? (c->*get)() : Vector3::Zero());
}

// ---------------------------------------------------------------- bodies
// The create entries make the controller an object lacks; the others need one. Sizes reach
// the controller made positive, so that a script repeating a call with a negative size keeps
// the body it has.

DYNController* ControllerToCreateIn(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return nullptr;
    if (!object->GetDYNController() && !object->CreateDynamicsController()) return nullptr;
    return object->GetDYNController();
}

// A capsule axis keeps the low 8 bits of its unsigned integer (257 is Y).
uint8_t GetAxis(Call& call, int index) { return uint8_t(call.GetUnsigned(index)); }

Vector3 Absolute(const Vector3& v) { return Vector3(std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)); }

void GetBodyType(Call& call)
{
    const DYNController* c = Controller(call);
    if (!c || c->GetBodyType() == DYNController::kTypeNone) return call.PutNil();
    call.PutUnsigned(c->GetBodyType());
}

void CreateSphereBody(Call& call)
{
    const float    radius = std::fabs(call.GetNumber(1));
    DYNController* c      = ControllerToCreateIn(call);
    if (c) c->CreateSphereBody(radius);
    call.PutBoolean(c != nullptr);
}

void CreateBoxBody(Call& call)
{
    const Vector3  size = Absolute(call.GetVector(1));
    DYNController* c    = ControllerToCreateIn(call);
    if (c) c->CreateBoxBody(size);
    call.PutBoolean(c != nullptr);
}

void CreateCapsuleBody(Call& call)
{
    const float    radius = std::fabs(call.GetNumber(1));
    const float    length = std::fabs(call.GetNumber(2));
    const uint8_t  axis   = GetAxis(call, 3);
    DYNController* c      = ControllerToCreateIn(call);
    if (c) c->CreateCapsuleBody(radius, length, axis);
    call.PutBoolean(c != nullptr);
}

void CreateCompositeBody(Call& call)
{
    DYNController* c = ControllerToCreateIn(call);
    if (c) c->CreateCompositeBody();
    call.PutBoolean(c != nullptr);
}

void AddCompositeBodySphereGeometry(Call& call)
{
    DYNController* c = Controller(call);
    call.PutBoolean(c && c->AddCompositeBodySphereGeometry(call.GetNumber(1), call.GetVector(2)));
}

void AddCompositeBodyBoxGeometry(Call& call)
{
    DYNController* c = Controller(call);
    call.PutBoolean(c && c->AddCompositeBodyBoxGeometry(call.GetVector(1), call.GetVector(4)));
}

void AddCompositeBodyCapsuleGeometry(Call& call)
{
    DYNController* c = Controller(call);
    call.PutBoolean(c && c->AddCompositeBodyCapsuleGeometry(call.GetNumber(1), call.GetNumber(2), GetAxis(call, 3), call.GetVector(4)));
}

void FinalizeCompositeBody(Call& call)
{
    DYNController* c = Controller(call);
    call.PutBoolean(c && c->FinalizeCompositeBody());
}

// The whole controller goes, with its body, joints and every setting; the object stays where
// it is and its scene's dynamics manager no longer visits it.
void DestroyBody(Call& call)
{
    if (Object* object = call.GetObject(0)) object->DestroyDynamicsController();
}

// ---------------------------------------------------------------- parameters

void SetOffset(Call& call) { SetTriple<&DYNController::SetOffset>(call); }
void GetOffset(Call& call) { GetTriple<&DYNController::GetOffset>(call); }
void SetMass(Call& call) { SetScalar<&DYNController::SetMass>(call); }
void GetMass(Call& call) { GetScalar<&DYNController::GetMass>(call); }

void SetKinematic(Call& call)
{
    if (DYNController* c = Controller(call)) c->SetKinematic(call.GetBoolean(1));
}

void IsKinematic(Call& call)
{
    const DYNController* c = Controller(call);
    call.PutBoolean(c && c->TestSetting(DYNController::kSettingKinematic));
}

void SetFriction(Call& call) { SetScalar<&DYNController::SetFriction>(call); }
void GetFriction(Call& call) { GetScalar<&DYNController::GetFriction>(call); }
void SetBounce(Call& call) { SetScalar<&DYNController::SetBounce>(call); }
void GetBounce(Call& call) { GetScalar<&DYNController::GetBounce>(call); }
void SetBounceThreshold(Call& call) { SetScalar<&DYNController::SetBounceThreshold>(call); }
void GetBounceThreshold(Call& call) { GetScalar<&DYNController::GetBounceThreshold>(call); }
void SetSoftness(Call& call) { SetScalar<&DYNController::SetSoftness>(call); }
void GetSoftness(Call& call) { GetScalar<&DYNController::GetSoftness>(call); }
void SetLinearDamping(Call& call) { SetScalar<&DYNController::SetLinearDamping>(call); }
void SetLinearDampingEx(Call& call) { SetTriple<&DYNController::SetLinearDamping>(call); }
void GetLinearDamping(Call& call) { GetTriple<&DYNController::GetLinearDamping>(call); }
void SetAngularDamping(Call& call) { SetScalar<&DYNController::SetAngularDamping>(call); }
void SetAngularDampingEx(Call& call) { SetTriple<&DYNController::SetAngularDamping>(call); }
void GetAngularDamping(Call& call) { GetTriple<&DYNController::GetAngularDamping>(call); }

// Kept for old scripts: the centre of gravity is the body's own; setting it does nothing.
void SetCenterOfGravityOffset(Call&) {}
void GetCenterOfGravityOffset(Call& call) { call.PutVector(Vector3::Zero()); }
// ---------------------------------------------------------------- forces, velocities and limits
// Vectors are turned between spaces, never moved or scaled: 1 is the parent's axes (the
// world's for an object without parent), 2 the object's own, anything else the world's.

uint32_t GetSpace(Call& call, int index)
{
    const uint32_t space = call.GetUnsigned(index);
    return space == Transform::kParentSpace || space == Transform::kLocalSpace ? space : uint32_t(Transform::kGlobalSpace);
}

template <void (DYNController::*add)(const Vector3&, uint32_t)>
void AddInSpace(Call& call)
{
    if (DYNController* c = Controller(call)) (c->*add)(call.GetVector(1), GetSpace(call, 4));
}

// A stored world vector as the script asked for it.
template <const Vector3& (DYNController::*get)() const>
void GetInSpace(Call& call)
{
    Object*              object = call.GetObject(0);
    const DYNController* c      = object ? object->GetDYNController() : nullptr;
    if (!c) return call.PutVector(Vector3::Zero());
    Vector3    v = (c->*get)();
    Transform& t = object->GetTransform();
    switch (GetSpace(call, 1))
    {
    case Transform::kParentSpace: t.GlobalToParent(v, false, true, false, false); break;
    case Transform::kLocalSpace: t.GlobalToLocal(v, false, true, false, false); break;
    default: break;
    }
    call.PutVector(v);
}

void AddForce(Call& call) { AddInSpace<&DYNController::AddForce>(call); }
void AddTorque(Call& call) { AddInSpace<&DYNController::AddTorque>(call); }
void AddLinearImpulse(Call& call) { AddInSpace<&DYNController::AddLinearImpulse>(call); }
void AddAngularImpulse(Call& call) { AddInSpace<&DYNController::AddAngularImpulse>(call); }
void SetLinearVelocity(Call& call) { AddInSpace<&DYNController::SetLinearVelocity>(call); }
void SetAngularVelocity(Call& call) { AddInSpace<&DYNController::SetAngularVelocity>(call); }
void GetLinearVelocity(Call& call) { GetInSpace<&DYNController::GetLinearVelocity>(call); }
void GetAngularVelocity(Call& call) { GetInSpace<&DYNController::GetAngularVelocity>(call); }

void GetLinearSpeed(Call& call)
{
    const DYNController* c = Controller(call);
    call.PutNumber(c ? c->GetLinearVelocity().GetLength() : 0.0f);
}

void SetLinearSpeedLimit(Call& call) { SetScalar<&DYNController::SetLinearSpeedLimit>(call); }
void SetAngularSpeedLimit(Call& call) { SetScalar<&DYNController::SetAngularSpeedLimit>(call); }
// Without a controller the limits read as a new controller's: none.
void GetLinearSpeedLimit(Call& call) { GetScalar<&DYNController::GetLinearSpeedLimit>(call, DYNController::kNoSpeedLimit); }
void GetAngularSpeedLimit(Call& call) { GetScalar<&DYNController::GetAngularSpeedLimit>(call, DYNController::kDefaultAngularSpeedLimit); }

void SetGuardBox(Call& call)
{
    if (DYNController* c = Controller(call)) c->SetGuardBox(call.GetVector(1), call.GetVector(4));
}

// ---------------------------------------------------------------- switches, idle state and bits

template <void (DYNController::*enable)(bool)>
void Switch(Call& call)
{
    if (DYNController* c = Controller(call)) (c->*enable)(call.GetBoolean(1));
}

void EnableDynamics(Call& call) { Switch<&DYNController::EnableDynamics>(call); }
void EnableCollisions(Call& call) { Switch<&DYNController::EnableCollisions>(call); }
void EnableRotations(Call& call) { Switch<&DYNController::EnableRotations>(call); }
void EnableGuardBox(Call& call) { Switch<&DYNController::EnableGuardBox>(call); }
void EnableGravity(Call& call) { Switch<&DYNController::EnableGravity>(call); }
void EnableAutoIdle(Call& call) { Switch<&DYNController::EnableAutoIdle>(call); }
void SetIdle(Call& call) { Switch<&DYNController::SetIdle>(call); }

// Without a controller an object counts as idle.
void IsIdle(Call& call)
{
    const DYNController* c = Controller(call);
    call.PutBoolean(!c || c->TestSetting(DYNController::kSettingIdle));
}

// A bit number keeps its low 8 bits (259 is bit 3); the fields have 16.
uint32_t GetBitNumber(Call& call) { return call.GetUnsigned(1) & 0xFF; }

template <bool (DYNController::*set)(uint32_t, bool)>
void SetBit(Call& call)
{
    if (DYNController* c = Controller(call)) (c->*set)(GetBitNumber(call), call.GetBoolean(2));
}

template <uint16_t (DYNController::*get)() const>
void GetBit(Call& call)
{
    const DYNController* c   = Controller(call);
    const uint32_t       bit = GetBitNumber(call);
    call.PutBoolean(c && bit < 16 && (((c->*get)() >> bit) & 1u) != 0);
}

void SetCollisionCategoryBit(Call& call) { SetBit<&DYNController::SetCollisionCategoryBit>(call); }
void GetCollisionCategoryBit(Call& call) { GetBit<&DYNController::GetCollisionCategoryBits>(call); }
void SetCollisionMaskBit(Call& call) { SetBit<&DYNController::SetCollisionMaskBit>(call); }
void GetCollisionMaskBit(Call& call) { GetBit<&DYNController::GetCollisionMaskBits>(call); }
void SetAutoIdleLinearThreshold(Call& call) { SetScalar<&DYNController::SetAutoIdleLinearThreshold>(call); }
void SetAutoIdleAngularThreshold(Call& call) { SetScalar<&DYNController::SetAutoIdleAngularThreshold>(call); }
void SetAutoIdleTime(Call& call) { SetScalar<&DYNController::SetAutoIdleTime>(call); }

// ---------------------------------------------------------------- contacts

void GetLastCollisionTime(Call& call) { GetScalar<&DYNController::GetTimeSinceLastCollision>(call); }

void GetLastCollisionContactCount(Call& call)
{
    const DYNController* c = Controller(call);
    call.PutUnsigned(c ? c->GetLastContactCount() : 0);
}

// The contact the index names; none past the end of the list.
const DYNContact* ContactAt(Call& call)
{
    const DYNController* c     = Controller(call);
    const uint32_t       index = call.GetUnsigned(1);
    return c && index < c->GetLastContactCount() ? &c->GetLastContactAt(index) : nullptr;
}

void PutNils(Call& call)
{
    call.PutNil();
    call.PutNil();
    call.PutNil();
}

void GetLastCollisionContactPositionAt(Call& call)
{
    const DYNContact* contact = ContactAt(call);
    if (!contact) return PutNils(call);
    call.PutVector(contact->position);
}

void GetLastCollisionContactNormalAt(Call& call)
{
    const DYNContact* contact = ContactAt(call);
    if (!contact) return PutNils(call);
    call.PutVector(contact->normal);
}

// The other object while it is still in the owner's scene: a contact outlives the frame it
// was made in, and its object may have gone since.
void GetLastCollisionContactObjectAt(Call& call)
{
    const DYNContact* contact = ContactAt(call);
    Object*           owner   = call.GetObject(0);
    Scene*            scene   = owner ? owner->GetScene() : nullptr;
    Object*           other   = contact && contact->hasOther && scene ? scene->GetObjectByID(contact->otherID) : nullptr;
    if (!other) return call.PutNil();
    call.PutNewHandle(AIScriptHost::kHandleObject, other);
}

// ---------------------------------------------------------------- joints
// A joint is known on its object's controller by the CRC-32 of its name. The records wait in
// the controller; the physics joint is made at the next stepping frame in which both sides
// have bodies.

constexpr float kDegreesToRadians = 0.017453292f;

// The key of the name argument: its text as given (a number's "%g" text); no text is "".
uint32_t GetJointKey(Call& call, int index) { return CRC32::ComputeString(call.GetText(index), 0); }

// The other side of a new joint: a ball joint takes an object without a dynamics controller
// as the world; hinge, slider and universal joints keep such an object and wait for its body.
Object* GetOtherObject(Call& call, bool needsController)
{
    Object* other = call.GetObject(1);
    return other && needsController && !other->GetDYNController() ? nullptr : other;
}

template <bool (DYNController::*create)(uint32_t, Object*)>
void CreateJoint(Call& call, Object* other)
{
    DYNController* c = Controller(call);
    call.PutBoolean(c && (c->*create)(GetJointKey(call, 2), other));
}

void CreateBallJoint(Call& call) { CreateJoint<&DYNController::CreateBallJoint>(call, GetOtherObject(call, true)); }
void CreateHingeJoint(Call& call) { CreateJoint<&DYNController::CreateHingeJoint>(call, GetOtherObject(call, false)); }
void CreateSliderJoint(Call& call) { CreateJoint<&DYNController::CreateSliderJoint>(call, GetOtherObject(call, false)); }
void CreateUniversalJoint(Call& call) { CreateJoint<&DYNController::CreateUniversalJoint>(call, GetOtherObject(call, false)); }

// A hinge-2 joint needs a second body to turn: no other object with a controller, no joint.
void CreateHinge2Joint(Call& call)
{
    Object* other = GetOtherObject(call, true);
    if (!other) return call.PutBoolean(false);
    CreateJoint<&DYNController::CreateHinge2Joint>(call, other);
}

void DestroyJoint(Call& call)
{
    if (DYNController* c = Controller(call)) c->DestroyJoint(GetJointKey(call, 1));
}

// Anchors and axes live in the object's frame: from world space (0) or its parent's (1) they
// lose the object's placement (a direction only its rotation), never its scale; any other
// space takes them as given.
template <bool (DYNController::*set)(uint32_t, const Vector3&), bool isPoint>
void SetJointVector(Call& call)
{
    Object*        object = call.GetObject(0);
    DYNController* c      = object ? object->GetDYNController() : nullptr;
    if (!c) return;
    Vector3    v = call.GetVector(2);
    Transform& t = object->GetTransform();
    switch (call.GetUnsigned(5))
    {
    case Transform::kGlobalSpace: t.GlobalToLocal(v, isPoint, true, false, false); break;
    case Transform::kParentSpace: t.ParentToLocal(v, isPoint, true, false); break;
    default: break;
    }
    (c->*set)(GetJointKey(call, 1), v);
}

template <bool (DYNController::*set)(uint32_t, float)>
void SetJointValue(Call& call, float factor = 1.0f)
{
    if (DYNController* c = Controller(call)) (c->*set)(GetJointKey(call, 1), call.GetNumber(2) * factor);
}

// Angles come in degrees; the hinge-2 motor's speed and force take the same factor.
template <bool (DYNController::*set)(uint32_t, float)>
void SetJointAngle(Call& call) { SetJointValue<set>(call, kDegreesToRadians); }

void SetBallJointAnchor(Call& call) { SetJointVector<&DYNController::SetBallJointAnchor, true>(call); }
void SetSliderJointAxis(Call& call) { SetJointVector<&DYNController::SetSliderJointAxis, false>(call); }
void SetSliderJointAxisExtensionLimitMin(Call& call) { SetJointValue<&DYNController::SetSliderJointAxisExtensionLimitMin>(call); }
void SetSliderJointAxisExtensionLimitMax(Call& call) { SetJointValue<&DYNController::SetSliderJointAxisExtensionLimitMax>(call); }
void SetSliderJointAxisExtensionLimitERP(Call& call) { SetJointValue<&DYNController::SetSliderJointAxisExtensionLimitERP>(call); }
void SetSliderJointAxisExtensionLimitCFM(Call& call) { SetJointValue<&DYNController::SetSliderJointAxisExtensionLimitCFM>(call); }
void SetSliderJointAxisExtensionLimitBounce(Call& call) { SetJointValue<&DYNController::SetSliderJointAxisExtensionLimitBounce>(call); }
void SetHingeJointAnchor(Call& call) { SetJointVector<&DYNController::SetHingeJointAnchor, true>(call); }
void SetHingeJointAxis(Call& call) { SetJointVector<&DYNController::SetHingeJointAxis, false>(call); }
void SetHingeJointAxisAngleLimitMin(Call& call) { SetJointAngle<&DYNController::SetHingeJointAxisAngleLimitMin>(call); }
void SetHingeJointAxisAngleLimitMax(Call& call) { SetJointAngle<&DYNController::SetHingeJointAxisAngleLimitMax>(call); }
void SetHingeJointAxisAngleLimitERP(Call& call) { SetJointValue<&DYNController::SetHingeJointAxisAngleLimitERP>(call); }
void SetHingeJointAxisAngleLimitCFM(Call& call) { SetJointValue<&DYNController::SetHingeJointAxisAngleLimitCFM>(call); }
void SetHinge2JointAnchor(Call& call) { SetJointVector<&DYNController::SetHinge2JointAnchor, true>(call); }
void SetHinge2JointAxis1(Call& call) { SetJointVector<&DYNController::SetHinge2JointAxis1, false>(call); }
void SetHinge2JointAxis2(Call& call) { SetJointVector<&DYNController::SetHinge2JointAxis2, false>(call); }
void SetHinge2JointAxis1AngleLimitMin(Call& call) { SetJointAngle<&DYNController::SetHinge2JointAxis1AngleLimitMin>(call); }
void SetHinge2JointAxis1AngleLimitMax(Call& call) { SetJointAngle<&DYNController::SetHinge2JointAxis1AngleLimitMax>(call); }
void SetHinge2JointAxis1AngleLimitERP(Call& call) { SetJointValue<&DYNController::SetHinge2JointAxis1AngleLimitERP>(call); }
void SetHinge2JointAxis1AngleLimitCFM(Call& call) { SetJointValue<&DYNController::SetHinge2JointAxis1AngleLimitCFM>(call); }
void SetHinge2JointAxis2MotorSpeedLimit(Call& call) { SetJointAngle<&DYNController::SetHinge2JointAxis2MotorSpeedLimit>(call); }
void SetHinge2JointAxis2MotorAcceleration(Call& call) { SetJointAngle<&DYNController::SetHinge2JointAxis2MotorAcceleration>(call); }
void SetHinge2JointAxis1SuspensionERP(Call& call) { SetJointValue<&DYNController::SetHinge2JointAxis1SuspensionERP>(call); }
void SetHinge2JointAxis1SuspensionCFM(Call& call) { SetJointValue<&DYNController::SetHinge2JointAxis1SuspensionCFM>(call); }
void SetUniversalJointAnchor(Call& call) { SetJointVector<&DYNController::SetUniversalJointAnchor, true>(call); }
void SetUniversalJointAxis1(Call& call) { SetJointVector<&DYNController::SetUniversalJointAxis1, false>(call); }
void SetUniversalJointAxis2(Call& call) { SetJointVector<&DYNController::SetUniversalJointAxis2, false>(call); }
void SetUniversalJointAxis1AngleLimitMin(Call& call) { SetJointAngle<&DYNController::SetUniversalJointAxis1AngleLimitMin>(call); }
void SetUniversalJointAxis1AngleLimitMax(Call& call) { SetJointAngle<&DYNController::SetUniversalJointAxis1AngleLimitMax>(call); }
void SetUniversalJointAxis1AngleLimitERP(Call& call) { SetJointValue<&DYNController::SetUniversalJointAxis1AngleLimitERP>(call); }
void SetUniversalJointAxis1AngleLimitCFM(Call& call) { SetJointValue<&DYNController::SetUniversalJointAxis1AngleLimitCFM>(call); }
void SetUniversalJointAxis2AngleLimitMin(Call& call) { SetJointAngle<&DYNController::SetUniversalJointAxis2AngleLimitMin>(call); }
void SetUniversalJointAxis2AngleLimitMax(Call& call) { SetJointAngle<&DYNController::SetUniversalJointAxis2AngleLimitMax>(call); }
void SetUniversalJointAxis2AngleLimitERP(Call& call) { SetJointValue<&DYNController::SetUniversalJointAxis2AngleLimitERP>(call); }
void SetUniversalJointAxis2AngleLimitCFM(Call& call) { SetJointValue<&DYNController::SetUniversalJointAxis2AngleLimitCFM>(call); }
} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_DynamicsRecords.h"
