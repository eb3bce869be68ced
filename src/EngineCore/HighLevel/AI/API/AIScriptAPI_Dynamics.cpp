#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Dynamics.h"
#include <cmath>
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Object/Object.h"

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

Vector3 GetVector(Call& call, int first) { return Vector3(call.GetNumber(first), call.GetNumber(first + 1), call.GetNumber(first + 2)); }

void PutVector(Call& call, const Vector3& v)
{
    call.PutNumber(v.x);
    call.PutNumber(v.y);
    call.PutNumber(v.z);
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
    if (DYNController* c = Controller(call)) (c->*set)(GetVector(call, 1));
}

template <const Vector3& (DYNController::*get)() const>
void GetTriple(Call& call)
{
    const DYNController* c = Controller(call);
    PutVector(call, c ? (c->*get)() : Vector3::Zero());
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
    const Vector3  size = Absolute(GetVector(call, 1));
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
    call.PutBoolean(c && c->AddCompositeBodySphereGeometry(call.GetNumber(1), GetVector(call, 2)));
}

void AddCompositeBodyBoxGeometry(Call& call)
{
    DYNController* c = Controller(call);
    call.PutBoolean(c && c->AddCompositeBodyBoxGeometry(GetVector(call, 1), GetVector(call, 4)));
}

void AddCompositeBodyCapsuleGeometry(Call& call)
{
    DYNController* c = Controller(call);
    call.PutBoolean(c && c->AddCompositeBodyCapsuleGeometry(call.GetNumber(1), call.GetNumber(2), GetAxis(call, 3), GetVector(call, 4)));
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
void GetCenterOfGravityOffset(Call& call) { PutVector(call, Vector3::Zero()); }
} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_DynamicsRecords.h"
