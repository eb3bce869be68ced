#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Transform.h"

namespace
{
constexpr float    kHalfPi              = 1.5707964f;
constexpr float    kMoveThreshold       = 1e-6f;
constexpr float    kMinimumForce        = 1e-6f;
constexpr float    kMinimumDamping      = 1e-6f;
// A rotation this short (squared) has no direction ODE could normalise.
constexpr float    kMinimumRotationSquaredLength = 1e-6f;
// A part section: its size word, type, flags, dimensions and offset.
constexpr uint32_t kPartSectionSize = 4 + 1 + 2 + 12 + 12;
// What a record holds after the parts, before the collision bits: offset, an unused vector,
// settings, five surface floats, both dampings, the speed limit, auto-idle and guard box.
constexpr uint32_t kFieldsAfterParts = 12 + 12 + 2 + 20 + 24 + 4 + 12 + 24;

bool IsFinite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool IsFinite(const Quaternion& q) { return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w); }
float NonNegative(float v) { return v > 0.0f ? v : 0.0f; }
Vector3 NonNegative(const Vector3& v) { return Vector3(NonNegative(v.x), NonNegative(v.y), NonNegative(v.z)); }
Vector3 Absolute(const Vector3& v) { return Vector3(std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)); }

void Warn(const Object* owner, const char* format, ...) VEK_PRINTF_FORMAT(2, 3);
void Warn(const Object* owner, const char* format, ...)
{
    char    text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Log::WarningF(kLogChannelNone, "Dynamics of object %u: %s", owner ? owner->GetID() : 0u, text);
}

// The sizes and direction of one shape as they may reach ODE.
struct ShapeSizes
{
    float a, b, c;      // sphere radius / box sizes / capsule radius and length
    int   direction;    // capsule: ODE's 1 X, 2 Y, 3 Z
    bool  valid;        // false when the shape type is none of the three
};

float GuardSize(const Object* owner, float v, const char* what, bool warn)
{
    if (v > DYNController::kMaximumSize)
    {
        if (warn) Warn(owner, "%s %g reaches the physics as %g", what, double(v), double(DYNController::kMaximumSize));
        return DYNController::kMaximumSize;
    }
    if (std::isfinite(v) && v > DYNController::kMinimumSize) return v;
    if (warn) Warn(owner, "%s %g reaches the physics as %g", what, double(v), double(DYNController::kMinimumSize));
    return DYNController::kMinimumSize;
}

ShapeSizes GuardShape(const Object* owner, uint8_t type, const Vector3& d, bool warn)
{
    ShapeSizes s = {0.0f, 0.0f, 0.0f, 3, true};
    switch (type)
    {
    case DYNController::kTypeSphere: s.a = GuardSize(owner, d.x, "radius", warn); break;
    case DYNController::kTypeBox:
        s.a = GuardSize(owner, d.x, "box size", warn);
        s.b = GuardSize(owner, d.y, "box size", warn);
        s.c = GuardSize(owner, d.z, "box size", warn);
        break;
    case DYNController::kTypeCapsule:
        s.a = GuardSize(owner, d.x, "capsule radius", warn);
        s.b = d.y;
        if (!std::isfinite(s.b) || s.b < 0.0f)
        {
            if (warn) Warn(owner, "capsule length %g reaches the physics as 0", double(s.b));
            s.b = 0.0f;
        }
        else if (s.b > DYNController::kMaximumSize)
        {
            if (warn) Warn(owner, "capsule length %g reaches the physics as %g", double(s.b), double(DYNController::kMaximumSize));
            s.b = DYNController::kMaximumSize;
        }
        // The axis comes as a float from files and scripts: anything but X or Y is Z.
        if (d.z == 0.0f) s.direction = 1;
        else if (d.z == 1.0f) s.direction = 2;
        else
        {
            if (d.z != 2.0f && warn) Warn(owner, "capsule axis %g is taken as Z", double(d.z));
            s.direction = 3;
        }
        break;
    default: s.valid = false; break;
    }
    return s;
}

// A capsule lies along Z in ODE; along X or Y its geometry is turned onto that axis.
void SetCapsuleOffsetRotation(dGeomID geom, int direction)
{
    dQuaternion q;
    if (direction == 1) dQFromAxisAndAngle(q, dReal(0), dReal(1), dReal(0), dReal(kHalfPi));
    else if (direction == 2) dQFromAxisAndAngle(q, dReal(1), dReal(0), dReal(0), dReal(kHalfPi));
    else return;
    dGeomSetOffsetQuaternion(geom, q);
}

// A part's mass at density 1, centred on the part.
void SetPartMass(dMass& mass, uint8_t type, const ShapeSizes& s)
{
    if (type == DYNController::kTypeSphere) dMassSetSphere(&mass, dReal(1), dReal(s.a));
    else if (type == DYNController::kTypeBox) dMassSetBox(&mass, dReal(1), dReal(s.a), dReal(s.b), dReal(s.c));
    else dMassSetCapsule(&mass, dReal(1), s.direction, dReal(s.a), dReal(s.b));
}

dGeomID CreateShapeGeometry(dSpaceID space, uint8_t type, const ShapeSizes& s)
{
    switch (type)
    {
    case DYNController::kTypeSphere: return dCreateSphere(space, dReal(s.a));
    case DYNController::kTypeBox: return dCreateBox(space, dReal(s.a), dReal(s.b), dReal(s.c));
    case DYNController::kTypeCapsule: return dCreateCapsule(space, dReal(s.a), dReal(s.b));
    default: return nullptr;
    }
}

Vector3 ToVector(const dReal* v) { return Vector3(float(v[0]), float(v[1]), float(v[2])); }

// Vector3::IsZero by the bits: every component +0 or -0 (a NaN is not zero). Fewer
// instructions than three float comparisons, on the post-step's path.
bool IsExactlyZero(const Vector3& v)
{
    uint32_t x, y, z;
    std::memcpy(&x, &v.x, 4);
    std::memcpy(&y, &v.y, 4);
    std::memcpy(&z, &v.z, 4);
    return ((x | y | z) & 0x7FFFFFFFu) == 0;
}

// ---- the guarded calls: values ODE would abort on, or carry into the whole world, stay out ----

void SetBodyPosition(const Object* owner, dBodyID body, const Vector3& v)
{
    if (!IsFinite(v))
    {
        Warn(owner, "a position that is not finite was not handed to the physics");
        return;
    }
    Vector3 at = v;
    if (DYNController::KeepWithinWorld(at))
        Warn(owner, "a position (%g, %g, %g) reaches the physics as (%g, %g, %g)", double(v.x), double(v.y), double(v.z),
             double(at.x), double(at.y), double(at.z));
    dBodySetPosition(body, dReal(at.x), dReal(at.y), dReal(at.z));
}
// Every component within kMaximumSpeed, the direction kept where it can be: a velocity beyond
// the bound is scaled down by its largest component; an infinite component becomes the bound
// (the finite ones beside it 0) and one that is not a number 0. False when nothing changed.
bool KeepWithinSpeed(dReal v[3])
{
    const dReal m = DYNController::kMaximumSpeed;
    if (std::fabs(v[0]) <= m && std::fabs(v[1]) <= m && std::fabs(v[2]) <= m) return false;
    dReal largest = 0;
    for (int i = 0; i < 3; ++i)
    {
        if (std::isnan(v[i])) v[i] = 0;
        largest = std::fmax(largest, std::fabs(v[i]));
    }
    for (int i = 0; i < 3; ++i)
    {
        if (std::isinf(largest)) v[i] = std::isinf(v[i]) ? std::copysign(m, v[i]) : dReal(0);
        // Clamped too: the scaled largest component may round a little past the bound.
        else if (largest > m) v[i] = std::fmin(std::fmax(v[i] * (m / largest), -m), m);
    }
    return true;
}
// A velocity as the library may take it (false when it is refused).
bool GuardVelocity(const Object* owner, const Vector3& v, const char* what, dReal at[3])
{
    if (!IsFinite(v))
    {
        Warn(owner, "%s that is not finite was not handed to the physics", what);
        return false;
    }
    at[0] = dReal(v.x);
    at[1] = dReal(v.y);
    at[2] = dReal(v.z);
    if (KeepWithinSpeed(at))
        Warn(owner, "%s (%g, %g, %g) reaches the physics as (%g, %g, %g)", what, double(v.x), double(v.y), double(v.z),
             double(at[0]), double(at[1]), double(at[2]));
    return true;
}
void SetBodyLinearVelocity(const Object* owner, dBodyID body, const Vector3& v)
{
    dReal at[3];
    if (GuardVelocity(owner, v, "a linear velocity", at)) dBodySetLinearVel(body, at[0], at[1], at[2]);
}
void SetBodyAngularVelocity(const Object* owner, dBodyID body, const Vector3& v)
{
    dReal at[3];
    if (GuardVelocity(owner, v, "an angular velocity", at)) dBodySetAngularVel(body, at[0], at[1], at[2]);
}
// The body's maximum angular speed: 0 with rotations off, else the limit within
// kMaximumSpeed (an infinite limit is none, and no body spins faster than the bound anyway).
void SetBodyAngularSpeedLimit(dBodyID body, bool rotations, float limit)
{
    const float m = DYNController::kMaximumSpeed;
    dBodySetMaxAngularSpeed(body, rotations ? dReal(limit < m ? limit : m) : dReal(0));
}
void SetBodyForce(const Object* owner, dBodyID body, const Vector3& v)
{
    if (IsFinite(v)) dBodySetForce(body, dReal(v.x), dReal(v.y), dReal(v.z));
    else Warn(owner, "a force that is not finite was not handed to the physics");
}
void SetBodyTorque(const Object* owner, dBodyID body, const Vector3& v)
{
    if (IsFinite(v)) dBodySetTorque(body, dReal(v.x), dReal(v.y), dReal(v.z));
    else Warn(owner, "a torque that is not finite was not handed to the physics");
}
// The engine's rotation is the inverse of ODE's: (x, y, z, w) reaches it as (-w, x, y, z).
void SetBodyRotation(const Object* owner, dBodyID body, const Quaternion& r)
{
    if (!IsFinite(r) || !(r.GetSquaredLength() > kMinimumRotationSquaredLength))
    {
        Warn(owner, "a rotation of no length or not finite was not handed to the physics");
        return;
    }
    dQuaternion q = {dReal(-r.w), dReal(r.x), dReal(r.y), dReal(r.z)};
    dBodySetQuaternion(body, q);
}
// ODE takes only a mass it can check; anything else becomes the minimum sphere.
void SetBodyMass(const Object* owner, dBodyID body, dMass& mass)
{
    const bool centred = std::fabs(mass.c[0]) < 1e-6 && std::fabs(mass.c[1]) < 1e-6 && std::fabs(mass.c[2]) < 1e-6;
    if (!centred || !dMassCheck(&mass))
    {
        Warn(owner, "a mass the physics cannot take reaches it as %g", double(DYNController::kMinimumMass));
        dMassSetSphereTotal(&mass, dReal(DYNController::kMinimumMass), dReal(DYNController::kMinimumSize));
    }
    dBodySetMass(body, &mass);
}
}

DYNController::DYNController()
    : m_owner(nullptr), m_ownerTransform(nullptr), m_pending(kInitialPending), m_settings(kDefaultSettings), m_bodyType(kTypeNone), m_framesWithoutStep(0),
      m_categoryBits(1), m_maskBits(1), m_autoIdleLinearThreshold(0.01f), m_autoIdleAngularThreshold(0.01f), m_autoIdleTime(0.1f),
      m_mass(75.0f), m_friction(1.0f), m_softness(1e-5f), m_bounce(0.0f), m_bounceThreshold(0.0f),
      m_linearDamping(0.01f, 0.01f, 0.01f), m_angularDamping(0.01f, 0.01f, 0.01f), m_dimensions(1.0f, 1.0f, 1.0f),
      m_linearImpulse(Vector3::Zero()), m_angularImpulse(Vector3::Zero()), m_force(Vector3::Zero()), m_torque(Vector3::Zero()),
      m_linearVelocity(Vector3::Zero()), m_angularVelocity(Vector3::Zero()), m_linearSpeedLimit(kNoSpeedLimit),
      m_angularSpeedLimit(kDefaultAngularSpeedLimit), m_previousPosition(Vector3::Zero()), m_previousRotation(Quaternion::Identity()),
      m_currentPosition(Vector3::Zero()), m_currentRotation(Quaternion::Identity()), m_interpolatedPosition(Vector3::Zero()),
      m_interpolatedRotation(Quaternion::Identity()), m_guardBoxMin(-9999.0f, -9999.0f, -9999.0f), m_guardBoxMax(9999.0f, 9999.0f, 9999.0f),
      m_offset(Vector3::Zero()), m_compositeCentre(Vector3::Zero()), m_timeSinceLastCollision(0.0f), m_recreateJoints(false), m_warnedOutsideWorld(false),
      m_warnedTooFast(false), m_forcesAdded(false), m_poseSynced(false), m_interpolatedAtCurrent(false), m_resting(false), m_damped(0), m_syncedChangeCount(0),
      m_body(nullptr), m_partSpace(nullptr), m_bodyPosition(nullptr), m_bodyQuaternion(nullptr), m_bodyLinearVelocity(nullptr),
      m_bodyAngularVelocity(nullptr)
{
    dMassSetZero(&m_massBlock);
    UpdateDampedAxes();
}

DYNController::~DYNController()
{
    Clear();
    m_stepContacts.RemoveAll(true);
    m_lastContacts.RemoveAll(true);
}

void DYNController::SetOwner(Object* owner)
{
    m_owner          = owner;
    m_ownerTransform = owner ? &owner->GetTransform() : nullptr;
}

bool DYNController::KeepWithinWorld(Vector3& position)
{
    bool changed = false;
    for (float* c : {&position.x, &position.y, &position.z})
    {
        if (!(std::fabs(*c) > kMaximumPosition)) continue;
        *c      = *c > 0.0f ? kMaximumPosition : -kMaximumPosition;
        changed = true;
    }
    return changed;
}

// ---- lifetime ----

void DYNController::Reset()
{
    m_linearImpulse = m_angularImpulse = m_force = m_torque = Vector3::Zero();
    m_forcesAdded = false;
    m_linearVelocity = m_angularVelocity = Vector3::Zero();
    m_framesWithoutStep = 0;
    m_previousPosition = m_currentPosition = m_interpolatedPosition = Vector3::Zero();
    m_previousRotation = m_currentRotation = m_interpolatedRotation = Quaternion::Identity();
    m_poseSynced = false;
    m_interpolatedAtCurrent = false;
    m_resting = false;
    m_pending = kAllPending;
    // The records stay; their ODE joints would hang on nothing once the body goes, so they
    // go too and are made again with the new body.
    DestroyODEJoints();
    DestroyBody(false, false);
}

void DYNController::Clear() { DestroyBody(true, true); }

void DYNController::DestroyBody(bool destroyJoints, bool clearComposite)
{
    if (destroyJoints) DestroyAllJoints();
    if (m_body)
    {
        while (dGeomID geom = dBodyGetFirstGeom(m_body)) dGeomDestroy(geom);
        // Emptied above; it leaves the world's space with it.
        if (m_partSpace) dSpaceDestroy(m_partSpace);
        m_partSpace           = nullptr;
        dBodyDestroy(m_body);
        m_body                = nullptr;
        m_bodyPosition        = nullptr;
        m_bodyQuaternion      = nullptr;
        m_bodyLinearVelocity  = nullptr;
        m_bodyAngularVelocity = nullptr;
    }
    if (clearComposite)
    {
        m_compositeParts.RemoveAll(true);
        m_compositeCentre = Vector3::Zero();
    }
}

bool DYNController::CopyFrom(const DYNController& source)
{
    if (&source == this) return true;
    m_bodyType                 = source.m_bodyType;
    m_dimensions               = source.m_dimensions;
    m_offset                   = source.m_offset;
    m_settings                 = source.m_settings;
    m_categoryBits             = source.m_categoryBits;
    m_maskBits                 = source.m_maskBits;
    m_mass                     = source.m_mass;
    m_friction                 = source.m_friction;
    m_softness                 = source.m_softness;
    m_bounce                   = source.m_bounce;
    m_bounceThreshold          = source.m_bounceThreshold;
    m_linearDamping            = source.m_linearDamping;
    m_angularDamping           = source.m_angularDamping;
    UpdateDampedAxes();
    m_linearSpeedLimit         = source.m_linearSpeedLimit;
    m_angularSpeedLimit        = source.m_angularSpeedLimit;
    m_autoIdleLinearThreshold  = source.m_autoIdleLinearThreshold;
    m_autoIdleAngularThreshold = source.m_autoIdleAngularThreshold;
    m_autoIdleTime             = source.m_autoIdleTime;
    m_guardBoxMin              = source.m_guardBoxMin;
    m_guardBoxMax              = source.m_guardBoxMax;
    m_compositeParts.Copy(source.m_compositeParts);
    m_compositeCentre          = source.m_compositeCentre;
    m_pending                  = kAllPending;
    return true;
}

bool DYNController::Load(File& file, uint8_t version)
{
    Clear();
    if (!file.BeginReadSection()) return false;
    if (version <= kLastSkippedVersion)
    {
        file.EndReadSection();
        return true;
    }
    const uint32_t end = file.GetReadEnd();

    file.ReadUInt8(m_bodyType);
    file.ReadFloat(m_dimensions.x).ReadFloat(m_dimensions.y).ReadFloat(m_dimensions.z);
    if (m_bodyType == kTypeComposite)
    {
        uint16_t count = 0;
        file.ReadUInt16(count);
        // The count is trusted only as far as the section can hold whole part sections
        // besides the fields that follow them.
        const uint32_t tail = kFieldsAfterParts + (version >= kFirstCollisionBitsVersion ? 4u : 0u);
        const uint32_t left = file.GetPosition() < end ? end - file.GetPosition() : 0;
        const uint32_t room = left > tail ? (left - tail) / kPartSectionSize : 0;
        const uint32_t parts = count < room ? count : room;
        m_compositeParts.Reserve(parts);
        for (uint32_t i = 0; i < parts && file.GetPosition() < end && !file.HasError(); ++i)
        {
            if (!file.BeginReadSection()) break;
            DYNCompositeGeometry part;
            file.ReadUInt8(part.type).ReadUInt16(part.flags);
            file.ReadFloat(part.dimensions.x).ReadFloat(part.dimensions.y).ReadFloat(part.dimensions.z);
            file.ReadFloat(part.offset.x).ReadFloat(part.offset.y).ReadFloat(part.offset.z);
            file.EndReadSection();
            m_compositeParts.Add(part); // a part memory cannot hold is dropped
        }
        if (file.GetPosition() > end) file.SetPosition(end);
    }
    // An offset that could not reach the physics loads as none.
    Vector3 offset;
    file.ReadFloat(offset.x).ReadFloat(offset.y).ReadFloat(offset.z);
    m_offset = Vector3::Zero();
    SetOffset(offset);
    float unused;
    file.ReadFloat(unused).ReadFloat(unused).ReadFloat(unused);
    file.ReadUInt16(m_settings);
    file.ReadFloat(m_mass).ReadFloat(m_friction).ReadFloat(m_softness).ReadFloat(m_bounce).ReadFloat(m_bounceThreshold);
    file.ReadFloat(m_linearDamping.x).ReadFloat(m_linearDamping.y).ReadFloat(m_linearDamping.z);
    file.ReadFloat(m_angularDamping.x).ReadFloat(m_angularDamping.y).ReadFloat(m_angularDamping.z);
    UpdateDampedAxes();
    file.ReadFloat(m_linearSpeedLimit);
    file.ReadFloat(m_autoIdleLinearThreshold).ReadFloat(m_autoIdleAngularThreshold).ReadFloat(m_autoIdleTime);
    file.ReadFloat(m_guardBoxMin.x).ReadFloat(m_guardBoxMin.y).ReadFloat(m_guardBoxMin.z);
    file.ReadFloat(m_guardBoxMax.x).ReadFloat(m_guardBoxMax.y).ReadFloat(m_guardBoxMax.z);
    if (version >= kFirstCollisionBitsVersion) file.ReadUInt16(m_categoryBits).ReadUInt16(m_maskBits);
    file.EndReadSection();

    if (m_mass == kInfiniteMass) m_settings |= kSettingKinematic;
    m_pending = kAllPending;
    return true;
}

bool DYNController::Save(File& file)
{
    if (!file.BeginWriteSection()) return false;
    file.WriteUInt8(m_bodyType);
    file.WriteFloat(m_dimensions.x).WriteFloat(m_dimensions.y).WriteFloat(m_dimensions.z);
    if (m_bodyType == kTypeComposite)
    {
        const uint32_t count = m_compositeParts.GetCount() < kMaxCompositeParts ? m_compositeParts.GetCount() : kMaxCompositeParts;
        file.WriteUInt16(uint16_t(count));
        for (uint32_t i = 0; i < count; ++i)
        {
            const DYNCompositeGeometry& part = m_compositeParts[i];
            file.BeginWriteSection();
            file.WriteUInt8(part.type).WriteUInt16(part.flags);
            file.WriteFloat(part.dimensions.x).WriteFloat(part.dimensions.y).WriteFloat(part.dimensions.z);
            file.WriteFloat(part.offset.x).WriteFloat(part.offset.y).WriteFloat(part.offset.z);
            file.EndWriteSection();
        }
    }
    file.WriteFloat(m_offset.x).WriteFloat(m_offset.y).WriteFloat(m_offset.z);
    file.WriteFloat(0.0f).WriteFloat(0.0f).WriteFloat(0.0f);
    file.WriteUInt16(m_settings);
    file.WriteFloat(m_mass).WriteFloat(m_friction).WriteFloat(m_softness).WriteFloat(m_bounce).WriteFloat(m_bounceThreshold);
    file.WriteFloat(m_linearDamping.x).WriteFloat(m_linearDamping.y).WriteFloat(m_linearDamping.z);
    file.WriteFloat(m_angularDamping.x).WriteFloat(m_angularDamping.y).WriteFloat(m_angularDamping.z);
    file.WriteFloat(m_linearSpeedLimit);
    file.WriteFloat(m_autoIdleLinearThreshold).WriteFloat(m_autoIdleAngularThreshold).WriteFloat(m_autoIdleTime);
    file.WriteFloat(m_guardBoxMin.x).WriteFloat(m_guardBoxMin.y).WriteFloat(m_guardBoxMin.z);
    file.WriteFloat(m_guardBoxMax.x).WriteFloat(m_guardBoxMax.y).WriteFloat(m_guardBoxMax.z);
    file.WriteUInt16(m_categoryBits).WriteUInt16(m_maskBits);
    return file.EndWriteSection();
}

// ---- body description ----
// Each comparison takes the argument as given against the stored absolute value, so a
// negative size always rebuilds.

void DYNController::CreateSphereBody(float radius)
{
    if (m_bodyType == kTypeSphere && m_dimensions.x == radius) return;
    Clear();
    m_bodyType     = kTypeSphere;
    m_dimensions.x = std::fabs(radius);
    m_pending |= kPendingCreateBody;
}

void DYNController::CreateBoxBody(const Vector3& size)
{
    if (m_bodyType == kTypeBox && m_dimensions == size) return;
    Clear();
    m_bodyType   = kTypeBox;
    m_dimensions = Absolute(size);
    m_pending |= kPendingCreateBody;
}

void DYNController::CreateCapsuleBody(float radius, float length, uint8_t axis)
{
    if (m_bodyType == kTypeCapsule && m_dimensions == Vector3(radius, length, float(axis))) return;
    Clear();
    m_bodyType   = kTypeCapsule;
    m_dimensions = Vector3(std::fabs(radius), std::fabs(length), float(axis));
    m_pending |= kPendingCreateBody;
}

void DYNController::CreateCompositeBody()
{
    if (m_bodyType == kTypeComposite) return;
    Clear();
    m_bodyType = kTypeComposite;
}

bool DYNController::AddCompositePart(const DYNCompositeGeometry& part)
{
    if (m_bodyType != kTypeComposite || m_compositeParts.GetCount() >= kMaxCompositeParts) return false;
    return m_compositeParts.Add(part) != Array<DYNCompositeGeometry>::kInvalidIndex;
}

bool DYNController::AddCompositeBodySphereGeometry(float radius, const Vector3& offset)
{
    return AddCompositePart({0, kTypeSphere, Vector3(std::fabs(radius), 0.0f, 0.0f), offset});
}

bool DYNController::AddCompositeBodyBoxGeometry(const Vector3& size, const Vector3& offset)
{
    return AddCompositePart({0, kTypeBox, Absolute(size), offset});
}

bool DYNController::AddCompositeBodyCapsuleGeometry(float radius, float length, uint8_t axis, const Vector3& offset)
{
    return AddCompositePart({0, kTypeCapsule, Vector3(std::fabs(radius), std::fabs(length), float(axis)), offset});
}

bool DYNController::FinalizeCompositeBody()
{
    if (m_bodyType != kTypeComposite || m_compositeParts.IsEmpty()) return false;
    m_pending |= kPendingCreateBody;
    return true;
}

// ---- properties ----

void DYNController::SetMass(float mass)
{
    if (mass == kInfiniteMass)
    {
        // Immovable: only the setting may change; the mass the body had stays, stored and in
        // the library, so nothing about it is pending.
        if (!(m_settings & kSettingKinematic))
        {
            m_settings |= kSettingKinematic;
            m_pending |= kPendingKinematic;
        }
        return;
    }
    m_pending |= kPendingMass;
    if (std::isfinite(mass) && (m_settings & kSettingKinematic))
    {
        m_settings &= ~kSettingKinematic;
        m_pending |= kPendingKinematic;
    }
    m_mass = NonNegative(mass);
}

void DYNController::SetFriction(float value) { m_friction = NonNegative(value); m_pending |= kPendingFriction; }
void DYNController::SetSoftness(float value) { m_softness = NonNegative(value); m_pending |= kPendingSoftness; }
void DYNController::SetBounce(float value) { m_bounce = NonNegative(value); m_pending |= kPendingBounce; }
void DYNController::SetBounceThreshold(float value) { m_bounceThreshold = NonNegative(value); m_pending |= kPendingBounceThreshold; }
void DYNController::SetLinearDamping(const Vector3& damping)
{
    m_linearDamping = NonNegative(damping);
    UpdateDampedAxes();
    m_pending |= kPendingLinearDamping;
}
void DYNController::SetAngularDamping(const Vector3& damping)
{
    m_angularDamping = NonNegative(damping);
    UpdateDampedAxes();
    m_pending |= kPendingAngularDamping;
}

void DYNController::UpdateDampedAxes()
{
    const Vector3& ld = m_linearDamping;
    const Vector3& ad = m_angularDamping;
    m_damped = uint8_t((ld.x > kMinimumDamping || ld.y > kMinimumDamping || ld.z > kMinimumDamping ? 1 : 0) |
                       (ad.x > kMinimumDamping || ad.y > kMinimumDamping || ad.z > kMinimumDamping ? 2 : 0));
}
void DYNController::SetLinearSpeedLimit(float limit) { m_linearSpeedLimit = NonNegative(limit); m_pending |= kPendingLinearSpeedLimit; }
void DYNController::SetAngularSpeedLimit(float limit) { m_angularSpeedLimit = NonNegative(limit); m_pending |= kPendingAngularSpeedLimit; }
void DYNController::SetAutoIdleLinearThreshold(float threshold) { m_autoIdleLinearThreshold = threshold; m_pending |= kPendingAutoIdleLinear; }
void DYNController::SetAutoIdleAngularThreshold(float threshold) { m_autoIdleAngularThreshold = threshold; m_pending |= kPendingAutoIdleAngular; }
void DYNController::SetAutoIdleTime(float seconds) { m_autoIdleTime = seconds; m_pending |= kPendingAutoIdleTime; }

void DYNController::SetGuardBox(const Vector3& minimum, const Vector3& maximum)
{
    m_guardBoxMin = minimum;
    m_guardBoxMax = maximum;
    m_pending |= kPendingGuardBoxExtents;
}

void DYNController::SetOffset(const Vector3& offset)
{
    if (!IsFinite(offset))
    {
        Warn(m_owner, "an offset (%g, %g, %g) that is not finite was refused", double(offset.x), double(offset.y), double(offset.z));
        return;
    }
    Vector3 kept = offset;
    if (KeepWithinWorld(kept))
        Warn(m_owner, "an offset (%g, %g, %g) is kept as (%g, %g, %g)", double(offset.x), double(offset.y), double(offset.z),
             double(kept.x), double(kept.y), double(kept.z));
    m_offset = kept;
}

void DYNController::SetLinearVelocity(const Vector3& velocity, uint32_t space)
{
    m_linearVelocity = ToGlobalDirection(velocity, space);
    m_pending |= kPendingLinearVelocity;
}

void DYNController::SetAngularVelocity(const Vector3& velocity, uint32_t space)
{
    m_angularVelocity = ToGlobalDirection(velocity, space);
    m_pending |= kPendingAngularVelocity;
}

void DYNController::SetSetting(uint16_t setting, bool on, uint32_t pendingBit)
{
    m_settings = on ? uint16_t(m_settings | setting) : uint16_t(m_settings & ~setting);
    m_pending |= pendingBit;
}

void DYNController::SetKinematic(bool on)
{
    if (on == ((m_settings & kSettingKinematic) != 0)) return;
    SetSetting(kSettingKinematic, on, kPendingKinematic);
}

bool DYNController::SetCollisionCategoryBit(uint32_t bit, bool on)
{
    if (bit > 15) return false;
    m_categoryBits = on ? uint16_t(m_categoryBits | (1u << bit)) : uint16_t(m_categoryBits & ~(1u << bit));
    m_pending |= kPendingCollisionBits;
    return true;
}

bool DYNController::SetCollisionMaskBit(uint32_t bit, bool on)
{
    if (bit > 15) return false;
    m_maskBits = on ? uint16_t(m_maskBits | (1u << bit)) : uint16_t(m_maskBits & ~(1u << bit));
    m_pending |= kPendingCollisionBits;
    return true;
}

void DYNController::AddForce(const Vector3& force, uint32_t space) { Accumulate(m_force, force, space, "force"); }
void DYNController::AddTorque(const Vector3& torque, uint32_t space) { Accumulate(m_torque, torque, space, "torque"); }
void DYNController::AddLinearImpulse(const Vector3& impulse, uint32_t space) { Accumulate(m_linearImpulse, impulse, space, "linear impulse"); }
void DYNController::AddAngularImpulse(const Vector3& impulse, uint32_t space) { Accumulate(m_angularImpulse, impulse, space, "angular impulse"); }

void DYNController::Accumulate(Vector3& sum, const Vector3& v, uint32_t space, const char* what)
{
    const Vector3 global = ToGlobalDirection(v, space);
    if (!IsFinite(global))
    {
        Warn(m_owner, "a %s that is not finite was not handed to the physics", what);
        return;
    }
    sum += global;
    m_forcesAdded = true;
}

Vector3 DYNController::ToGlobalDirection(const Vector3& v, uint32_t space) const
{
    Vector3 out = v;
    if (!m_owner || space == Transform::kGlobalSpace) return out;
    if (space == Transform::kParentSpace)
    {
        if (Object* parent = m_owner->GetParent()) parent->GetTransform().LocalToGlobal(out, false, true, false, false);
        return out;
    }
    m_owner->GetTransform().LocalToGlobal(out, false, true, false, false);
    return out;
}

// ---- joints ----

namespace
{
constexpr float kPi = 3.1415927f;
constexpr float kInfiniteStop = std::numeric_limits<float>::infinity();
// Hinge2 and universal axes closer to parallel than this (squared length of their cross
// product) make a joint ODE refuses.
constexpr float kParallelAxes = 1e-10f;
// A slider towards an object this close (squared distance) has no direction.
constexpr float kSameSpot = 1e-10f;

Vector3 GetVector(const DYNJoint& j, uint32_t index) { return Vector3(j.parameters[index], j.parameters[index + 1], j.parameters[index + 2]); }
void SetVector(DYNJoint& j, uint32_t index, const Vector3& v)
{
    j.parameters[index] = v.x;
    j.parameters[index + 1] = v.y;
    j.parameters[index + 2] = v.z;
}
void ToODE(const Vector3& v, dVector3 out)
{
    out[0] = dReal(v.x);
    out[1] = dReal(v.y);
    out[2] = dReal(v.z);
    out[3] = 0;
}
}

float DYNController::ClampAngle(float v) { return v > -kPi ? (v < kPi ? v : kPi) : -kPi; }
float DYNController::ClampUnit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

bool DYNController::AddJoint(uint32_t key, Object* other, uint8_t type)
{
    if (m_bodyType == kTypeNone || !m_owner) return false;
    if (other == m_owner)
    {
        Warn(m_owner, "a joint to the object itself was refused");
        return false;
    }
    uint32_t index;
    if (m_joints.Find(key, index)) return false;

    DYNJoint joint;
    std::memset(&joint, 0, sizeof(joint));
    joint.type     = type;
    joint.dirty    = 1;
    joint.hasOther = other ? 1 : 0;
    joint.otherID  = other ? other->GetID() : 0;

    // The initial geometry is worked out in global space and kept in the owner's local space
    // (its translation and rotation, not its scale).
    Transform&    transform = m_owner->GetTransform();
    const Vector3 own       = transform.GetGlobalTranslation();
    const Vector3 far       = other ? other->GetTransform().GetGlobalTranslation() : own;
    auto localPoint = [&](Vector3 v) { transform.GlobalToLocal(v, true, true, false, false); return v; };
    auto localAxis  = [&](Vector3 v) { transform.GlobalToLocal(v, false, true, false, false); return v; };
    float* p = joint.parameters;
    switch (type)
    {
    case DYNJoint::kTypeBall: SetVector(joint, DYNJoint::kAnchor, localPoint(own)); break;
    case DYNJoint::kTypeHinge:
        SetVector(joint, DYNJoint::kAnchor, localPoint(own));
        SetVector(joint, DYNJoint::kHingeAxis, localAxis(Vector3(0, 1, 0)));
        p[DYNJoint::kHingeLowStop]  = -kInfiniteStop;
        p[DYNJoint::kHingeHighStop] = kInfiniteStop;
        p[DYNJoint::kHingeStopERP]  = 0.5f;
        p[DYNJoint::kHingeStopCFM]  = 0.01f;
        break;
    case DYNJoint::kTypeHinge2:
        SetVector(joint, DYNJoint::kAnchor, localPoint((own + far) * 0.5f));
        SetVector(joint, DYNJoint::kHinge2Axis1, localAxis(Vector3(0, 1, 0)));
        SetVector(joint, DYNJoint::kHinge2Axis2, localAxis(Vector3(1, 0, 0)));
        p[DYNJoint::kHinge2SuspensionERP] = 0.5f;
        p[DYNJoint::kHinge2SuspensionCFM] = 0.0f;
        p[DYNJoint::kHinge2LowStop]       = -kInfiniteStop;
        p[DYNJoint::kHinge2HighStop]      = kInfiniteStop;
        p[DYNJoint::kHinge2StopERP]       = 0.5f;
        p[DYNJoint::kHinge2StopCFM]       = 0.01f;
        break;
    case DYNJoint::kTypeSlider:
    {
        Vector3 axis(0, 1, 0);
        if (other)
        {
            const Vector3 d = far - own;
            axis = d.GetSquaredLength() > kSameSpot ? localAxis(d * (1.0f / d.GetLength())) : Vector3::Zero();
        }
        SetVector(joint, DYNJoint::kSliderAxis, axis);
        p[DYNJoint::kSliderLowStop]  = -kInfiniteStop;
        p[DYNJoint::kSliderHighStop] = kInfiniteStop;
        p[DYNJoint::kSliderStopERP]  = 0.5f;
        p[DYNJoint::kSliderStopCFM]  = 0.01f;
        break;
    }
    case DYNJoint::kTypeUniversal:
        SetVector(joint, DYNJoint::kAnchor, localPoint((own + far) * 0.5f));
        SetVector(joint, DYNJoint::kUniversalAxis1, localAxis(Vector3(0, 1, 0)));
        SetVector(joint, DYNJoint::kUniversalAxis2, localAxis(Vector3(1, 0, 0)));
        p[DYNJoint::kUniversalLowStop1]  = -kInfiniteStop;
        p[DYNJoint::kUniversalHighStop1] = kInfiniteStop;
        p[DYNJoint::kUniversalStopERP1]  = 0.5f;
        p[DYNJoint::kUniversalStopCFM1]  = 0.01f;
        p[DYNJoint::kUniversalLowStop2]  = -kInfiniteStop;
        p[DYNJoint::kUniversalHighStop2] = kInfiniteStop;
        p[DYNJoint::kUniversalStopERP2]  = 0.5f;
        p[DYNJoint::kUniversalStopCFM2]  = 0.01f;
        break;
    default: return false;
    }
    if (!m_joints.Add(key, joint)) return false;
    m_pending |= kPendingCreateJoints;
    return true;
}

const DYNJoint* DYNController::GetJoint(uint32_t key) const
{
    uint32_t index;
    return m_joints.Find(key, index) ? &m_joints.GetValueAt(index) : nullptr;
}

bool DYNController::SetJointValue(uint32_t key, uint8_t type, uint32_t index, float value)
{
    uint32_t at;
    if (!m_joints.Find(key, at)) return false;
    DYNJoint& joint = m_joints.GetValueAt(at);
    if (joint.type != type) return true;
    joint.parameters[index] = value;
    joint.dirty             = 1;
    return true;
}

bool DYNController::SetJointVector(uint32_t key, uint8_t type, uint32_t index, const Vector3& value)
{
    uint32_t at;
    if (!m_joints.Find(key, at)) return false;
    DYNJoint& joint = m_joints.GetValueAt(at);
    if (joint.type != type) return true;
    SetVector(joint, index, value);
    joint.dirty   = 1;
    joint.refused = 0; // new axes deserve a new try
    return true;
}

DYNController* DYNController::FindOtherController(const DYNJoint& joint) const
{
    if (!joint.hasOther || !m_owner) return nullptr;
    Scene* scene = m_owner->GetScene();
    Object* other = scene ? scene->GetObjectByID(joint.otherID) : nullptr;
    return other && other != m_owner ? other->GetDYNController() : nullptr;
}

dBodyID DYNController::GetOtherBody(const DYNJoint& joint) const
{
    const DYNController* other = FindOtherController(joint);
    return other ? other->m_body : nullptr;
}

dBodyID DYNController::GetExpectedSecondBody(const DYNJoint& joint) const
{
    return joint.hasOther ? GetOtherBody(joint) : joint.anchorBody;
}

void DYNController::DestroyODEJoint(DYNJoint& joint)
{
    if (joint.joint) dJointDestroy(joint.joint);
    if (joint.anchorBody) dBodyDestroy(joint.anchorBody);
    joint.joint      = nullptr;
    joint.anchorBody = nullptr;
    joint.dirty      = 1; // the limits go again to the next ODE joint
}

void DYNController::DestroyODEJoints()
{
    for (uint32_t i = 0; i < m_joints.GetCount(); ++i) DestroyODEJoint(m_joints.GetValueAt(i));
}

bool DYNController::DestroyJoint(uint32_t key)
{
    uint32_t index;
    if (!m_joints.Find(key, index)) return false;
    DestroyODEJoint(m_joints.GetValueAt(index));
    m_joints.RemoveAt(index);
    return true;
}

void DYNController::DestroyAllJoints()
{
    while (!m_joints.IsEmpty()) DestroyJoint(m_joints.GetKeyAt(0));
}

bool DYNController::MakeJoint(dWorldID world, DYNJoint& joint)
{
    dBodyID otherBody = nullptr;
    if (joint.hasOther)
    {
        DYNController* other = FindOtherController(joint);
        joint.waiting        = !other || !other->m_body ? 1 : 0;
        if (joint.waiting) return false;
        other->SyncBodyFromObject(false);
        otherBody = other->m_body;
    }

    // Anchor and axes to global space; what ODE would abort on is replaced.
    Transform&    transform = m_owner->GetTransform();
    const Vector3 own       = transform.GetGlobalTranslation();
    Vector3       anchor    = GetVector(joint, DYNJoint::kAnchor);
    transform.LocalToGlobal(anchor, true, true, false, false);
    if (!IsFinite(anchor))
    {
        // The object's own place may not be finite either (a script can put it anywhere);
        // the body's always is.
        Warn(m_owner, "a joint anchor that is not finite reaches the physics at the object's position");
        anchor = IsFinite(own) ? own : ToVector(m_bodyPosition);
    }
    if (KeepWithinWorld(anchor)) Warn(m_owner, "a joint anchor far away reaches the physics within %g", double(kMaximumPosition));
    auto globalAxis = [&](uint32_t index) {
        Vector3 axis = GetVector(joint, index);
        // Brought to unit length before it is turned or compared: the squares of a huge axis
        // overflow, and two such axes would pass for not parallel.
        const float largest = std::fmax(std::fabs(axis.x), std::fmax(std::fabs(axis.y), std::fabs(axis.z)));
        if (IsFinite(axis) && largest > 0.0f)
        {
            axis = Vector3(axis.x / largest, axis.y / largest, axis.z / largest);
            axis *= 1.0f / axis.GetLength();
            transform.LocalToGlobal(axis, false, true, false, false);
        }
        if (!IsFinite(axis) || !(axis.GetSquaredLength() > 0.0f))
        {
            Warn(m_owner, "a joint axis of no length or not finite reaches the physics as (0, 1, 0)");
            axis = Vector3(0, 1, 0);
        }
        return axis;
    };
    Vector3 axis1(0, 1, 0), axis2(1, 0, 0);
    switch (joint.type)
    {
    case DYNJoint::kTypeHinge: axis1 = globalAxis(DYNJoint::kHingeAxis); break;
    case DYNJoint::kTypeSlider: axis1 = globalAxis(DYNJoint::kSliderAxis); break;
    case DYNJoint::kTypeHinge2:
    case DYNJoint::kTypeUniversal:
        axis1 = globalAxis(DYNJoint::kHinge2Axis1);
        axis2 = globalAxis(DYNJoint::kHinge2Axis2);
        if (Vector3::Cross(axis1, axis2).GetSquaredLength() <= kParallelAxes)
        {
            Warn(m_owner, "a joint with parallel axes was not made");
            joint.refused = 1;
            return false;
        }
        break;
    default: break;
    }

    dJointID made = nullptr;
    switch (joint.type)
    {
    case DYNJoint::kTypeBall: made = dJointCreateBall(world, nullptr); break;
    case DYNJoint::kTypeHinge: made = dJointCreateHinge(world, nullptr); break;
    case DYNJoint::kTypeHinge2: made = dJointCreateHinge2(world, nullptr); break;
    case DYNJoint::kTypeSlider: made = dJointCreateSlider(world, nullptr); break;
    case DYNJoint::kTypeUniversal: made = dJointCreateUniversal(world, nullptr); break;
    default: break;
    }
    if (!made) return false;

    if (joint.type == DYNJoint::kTypeHinge2 && !joint.hasOther)
    {
        // ODE refuses a hinge2 on one body: its second side is a body of our own that stands
        // still at the anchor and never collides.
        joint.anchorBody = dBodyCreate(world);
        if (!joint.anchorBody)
        {
            dJointDestroy(made);
            return false;
        }
        dBodySetPosition(joint.anchorBody, dReal(anchor.x), dReal(anchor.y), dReal(anchor.z));
        dBodySetKinematic(joint.anchorBody);
        otherBody = joint.anchorBody;
    }
    dJointAttach(made, m_body, otherBody);

    dVector3 a1, a2;
    ToODE(axis1, a1);
    ToODE(axis2, a2);
    const dReal ax = dReal(anchor.x), ay = dReal(anchor.y), az = dReal(anchor.z);
    switch (joint.type)
    {
    case DYNJoint::kTypeBall: dJointSetBallAnchor(made, ax, ay, az); break;
    case DYNJoint::kTypeHinge:
        dJointSetHingeAnchor(made, ax, ay, az);
        dJointSetHingeAxis(made, a1[0], a1[1], a1[2]);
        break;
    case DYNJoint::kTypeHinge2:
        dJointSetHinge2Anchor(made, ax, ay, az);
        dJointSetHinge2Axes(made, a1, a2);
        if (joint.hasOther) dBodySetFiniteRotationMode(otherBody, 1);
        break;
    case DYNJoint::kTypeSlider: dJointSetSliderAxis(made, a1[0], a1[1], a1[2]); break;
    case DYNJoint::kTypeUniversal:
        dJointSetUniversalAnchor(made, ax, ay, az);
        dJointSetUniversalAxis1(made, a1[0], a1[1], a1[2]);
        dJointSetUniversalAxis2(made, a2[0], a2[1], a2[2]);
        break;
    default: break;
    }
    joint.joint = made;
    return true;
}

bool DYNController::CreateJoints(dWorldID world)
{
    if (!(m_pending & kPendingCreateJoints)) return false;
    m_pending &= ~kPendingCreateJoints;
    SyncBodyFromObject(false);
    if (!m_body || !world) return false;
    bool made = false;
    for (uint32_t i = 0; i < m_joints.GetCount(); ++i)
    {
        DYNJoint& joint = m_joints.GetValueAt(i);
        if (!joint.joint && MakeJoint(world, joint)) made = true;
    }
    return made;
}

// Out of line: the pre-step's common path stays short.
__attribute__((noinline)) void DYNController::PushJointParameters()
{
    for (uint32_t i = 0; i < m_joints.GetCount(); ++i)
    {
        DYNJoint& joint = m_joints.GetValueAt(i);
        if (!joint.joint)
        {
            // Made at the next stepping frame once its other side has a body again; a record
            // whose other object had none at its build pass waits for the pass that a new
            // joint asks for.
            if (!joint.refused && !joint.waiting && (!joint.hasOther || GetOtherBody(joint))) m_recreateJoints = true;
            continue;
        }
        // ODE leaves a joint attached to nothing when one of its bodies goes: one that no
        // longer joins the current bodies is made again at the next stepping frame.
        const dBodyID second = GetExpectedSecondBody(joint);
        if (dJointGetBody(joint.joint, 0) != m_body || dJointGetBody(joint.joint, 1) != second || (joint.hasOther && !second))
        {
            DestroyODEJoint(joint);
            if (!joint.hasOther || second) m_recreateJoints = true;
            continue;
        }
        dJointID j = joint.joint;
        if (joint.dirty)
        {
            float p[DYNJoint::kParameterCount];
            GuardJointParameters(joint, p);
            switch (joint.type)
            {
            case DYNJoint::kTypeHinge:
                dJointSetHingeParam(j, dParamLoStop, dReal(p[DYNJoint::kHingeLowStop]));
                dJointSetHingeParam(j, dParamHiStop, dReal(p[DYNJoint::kHingeHighStop]));
                dJointSetHingeParam(j, dParamLoStop, dReal(p[DYNJoint::kHingeLowStop]));
                dJointSetHingeParam(j, dParamStopERP, dReal(p[DYNJoint::kHingeStopERP]));
                dJointSetHingeParam(j, dParamStopCFM, dReal(p[DYNJoint::kHingeStopCFM]));
                break;
            case DYNJoint::kTypeHinge2:
                dJointSetHinge2Param(j, dParamLoStop, dReal(p[DYNJoint::kHinge2LowStop]));
                dJointSetHinge2Param(j, dParamHiStop, dReal(p[DYNJoint::kHinge2HighStop]));
                dJointSetHinge2Param(j, dParamLoStop, dReal(p[DYNJoint::kHinge2LowStop]));
                dJointSetHinge2Param(j, dParamStopERP, dReal(p[DYNJoint::kHinge2StopERP]));
                dJointSetHinge2Param(j, dParamStopCFM, dReal(p[DYNJoint::kHinge2StopCFM]));
                dJointSetHinge2Param(j, dParamSuspensionERP, dReal(p[DYNJoint::kHinge2SuspensionERP]));
                dJointSetHinge2Param(j, dParamSuspensionCFM, dReal(p[DYNJoint::kHinge2SuspensionCFM]));
                dJointSetHinge2Param(j, dParamVel2, dReal(p[DYNJoint::kHinge2MotorSpeed]));
                dJointSetHinge2Param(j, dParamFMax2, dReal(p[DYNJoint::kHinge2MotorForce]));
                break;
            case DYNJoint::kTypeSlider:
                dJointSetSliderParam(j, dParamLoStop, dReal(p[DYNJoint::kSliderLowStop]));
                dJointSetSliderParam(j, dParamHiStop, dReal(p[DYNJoint::kSliderHighStop]));
                dJointSetSliderParam(j, dParamLoStop, dReal(p[DYNJoint::kSliderLowStop]));
                dJointSetSliderParam(j, dParamStopERP, dReal(p[DYNJoint::kSliderStopERP]));
                dJointSetSliderParam(j, dParamStopCFM, dReal(p[DYNJoint::kSliderStopCFM]));
                dJointSetSliderParam(j, dParamBounce, dReal(p[DYNJoint::kSliderBounce]));
                break;
            case DYNJoint::kTypeUniversal:
                dJointSetUniversalParam(j, dParamLoStop, dReal(p[DYNJoint::kUniversalLowStop1]));
                dJointSetUniversalParam(j, dParamHiStop, dReal(p[DYNJoint::kUniversalHighStop1]));
                dJointSetUniversalParam(j, dParamLoStop, dReal(p[DYNJoint::kUniversalLowStop1]));
                dJointSetUniversalParam(j, dParamStopERP, dReal(p[DYNJoint::kUniversalStopERP1]));
                dJointSetUniversalParam(j, dParamStopCFM, dReal(p[DYNJoint::kUniversalStopCFM1]));
                dJointSetUniversalParam(j, dParamLoStop2, dReal(p[DYNJoint::kUniversalLowStop2]));
                dJointSetUniversalParam(j, dParamHiStop2, dReal(p[DYNJoint::kUniversalHighStop2]));
                dJointSetUniversalParam(j, dParamLoStop2, dReal(p[DYNJoint::kUniversalLowStop2]));
                dJointSetUniversalParam(j, dParamStopERP2, dReal(p[DYNJoint::kUniversalStopERP2]));
                dJointSetUniversalParam(j, dParamStopCFM2, dReal(p[DYNJoint::kUniversalStopCFM2]));
                break;
            default: break;
            }
            joint.dirty = 0;
        }
    }
    UpdateHinge2Axes();
}

void DYNController::GuardJointParameters(const DYNJoint& joint, float* p) const
{
    Memory::Copy(p, joint.parameters, sizeof(joint.parameters));
    // Per type: where its single values start and end, and its stops as (low, high) pairs.
    uint32_t first = DYNJoint::kParameterCount, end = DYNJoint::kParameterCount;
    uint32_t stops[4] = {0, 0, 0, 0};
    uint32_t stopCount = 0;
    switch (joint.type)
    {
    case DYNJoint::kTypeHinge:
        first = DYNJoint::kHingeLowStop, end = DYNJoint::kHingeStopCFM + 1;
        stops[0] = DYNJoint::kHingeLowStop, stops[1] = DYNJoint::kHingeHighStop, stopCount = 2;
        break;
    case DYNJoint::kTypeHinge2:
        first = DYNJoint::kHinge2SuspensionERP, end = DYNJoint::kHinge2MotorForce + 1;
        stops[0] = DYNJoint::kHinge2LowStop, stops[1] = DYNJoint::kHinge2HighStop, stopCount = 2;
        break;
    case DYNJoint::kTypeSlider:
        first = DYNJoint::kSliderLowStop, end = DYNJoint::kSliderBounce + 1;
        stops[0] = DYNJoint::kSliderLowStop, stops[1] = DYNJoint::kSliderHighStop, stopCount = 2;
        break;
    case DYNJoint::kTypeUniversal:
        first = DYNJoint::kUniversalLowStop1, end = DYNJoint::kUniversalStopCFM2 + 1;
        stops[0] = DYNJoint::kUniversalLowStop1, stops[1] = DYNJoint::kUniversalHighStop1;
        stops[2] = DYNJoint::kUniversalLowStop2, stops[3] = DYNJoint::kUniversalHighStop2, stopCount = 4;
        break;
    default: return;
    }
    for (uint32_t s = 0; s < stopCount; ++s)
    {
        // The record's infinite "no stop" reaches the library as a stop no body inside the
        // world reaches; a low stop at +inf or a high one at -inf would hold the bodies at
        // infinity, and one that is not a number is no stop.
        const bool  low    = s % 2 == 0;
        const float v      = p[stops[s]];
        const float noStop = low ? -kMaximumPosition : kMaximumPosition;
        float&      out    = p[stops[s]];
        if (v == (low ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity())) out = noStop;
        else if (std::isnan(v) || std::fabs(v) > kMaximumPosition)
        {
            out = std::isnan(v) ? noStop : (v > 0.0f ? kMaximumPosition : -kMaximumPosition);
            Warn(m_owner, "a joint stop %g reaches the physics as %g", double(v), double(out));
        }
    }
    // Speeds, forces and the limits' own settings.
    for (uint32_t i = first; i < end; ++i)
    {
        if (std::isfinite(p[i])) continue;
        Warn(m_owner, "a joint value %g reaches the physics as 0", double(p[i]));
        p[i] = 0.0f;
    }
}

// A wheel on a hinge2 keeps its finite rotation axis on the current axle.
void DYNController::UpdateHinge2Axes()
{
    for (uint32_t i = 0; i < m_joints.GetCount(); ++i)
    {
        const DYNJoint& joint = m_joints.GetValueAt(i);
        if (joint.type != DYNJoint::kTypeHinge2 || !joint.joint || !joint.hasOther) continue;
        dBodyID other = GetOtherBody(joint);
        if (!other) continue;
        dVector3 axis;
        dJointGetHinge2Axis2(joint.joint, axis);
        dBodySetFiniteRotationAxis(other, axis[0], axis[1], axis[2]);
    }
}

// ---- per frame ----

Vector3 DYNController::GetBodyCentre() const
{
    return m_bodyType == kTypeComposite ? m_offset + m_compositeCentre : m_offset;
}

void DYNController::BuildMass(dMass& mass)
{
    const float m = m_mass == kInfiniteMass ? 1.0f : m_mass;
    dReal total = dReal(m);
    if (!(std::isfinite(m) && m > kMinimumMass))
    {
        Warn(m_owner, "mass %g reaches the physics as %g", double(m), double(kMinimumMass));
        total = dReal(kMinimumMass);
    }
    if (m_bodyType != kTypeComposite)
    {
        const ShapeSizes s = GuardShape(m_owner, m_bodyType, m_dimensions, true);
        if (m_bodyType == kTypeSphere) dMassSetSphereTotal(&mass, total, dReal(s.a));
        else if (m_bodyType == kTypeBox) dMassSetBoxTotal(&mass, total, dReal(s.a), dReal(s.b), dReal(s.c));
        else dMassSetCapsuleTotal(&mass, total, s.direction, dReal(s.a), dReal(s.b));
        return;
    }

    // Each part weighs by its volume (density 1) at its offset kept within the world; the
    // centre of the parts comes first, and each part is added at its place from that centre:
    // adding them at their offsets and moving the sum back would cancel the large terms of
    // far parts and leave an inertia the library refuses.
    dMassSetZero(&mass);
    double   weight = 0.0, sum[3] = {0.0, 0.0, 0.0};
    bool     keptAny = false;
    for (const DYNCompositeGeometry& part : m_compositeParts)
    {
        const ShapeSizes s = GuardShape(m_owner, part.type, part.dimensions, true);
        if (!s.valid) continue;
        if (!IsFinite(part.offset))
        {
            Warn(m_owner, "a composite part at a position that is not finite was left out");
            continue;
        }
        Vector3 at = part.offset;
        keptAny |= KeepWithinWorld(at);
        dMass partMass;
        SetPartMass(partMass, part.type, s);
        weight += partMass.mass;
        sum[0] += partMass.mass * double(at.x);
        sum[1] += partMass.mass * double(at.y);
        sum[2] += partMass.mass * double(at.z);
    }
    if (keptAny) Warn(m_owner, "composite parts far away reach the physics within %g", double(kMaximumPosition));
    const double centre[3] = {sum[0] / weight, sum[1] / weight, sum[2] / weight};
    if (!(weight > 0.0) || !std::isfinite(weight) || !std::isfinite(centre[0]) || !std::isfinite(centre[1]) ||
        !std::isfinite(centre[2]))
    {
        Warn(m_owner, "composite parts without mass: the body weighs %g at its origin", double(kMinimumMass));
        m_compositeCentre = Vector3::Zero();
        dMassSetSphereTotal(&mass, dReal(kMinimumMass), dReal(kMinimumSize));
        return;
    }
    for (const DYNCompositeGeometry& part : m_compositeParts)
    {
        const ShapeSizes s = GuardShape(m_owner, part.type, part.dimensions, false);
        if (!s.valid || !IsFinite(part.offset)) continue;
        Vector3 at = part.offset;
        KeepWithinWorld(at);
        dMass partMass;
        SetPartMass(partMass, part.type, s);
        dMassTranslate(&partMass, dReal(double(at.x) - centre[0]), dReal(double(at.y) - centre[1]), dReal(double(at.z) - centre[2]));
        dMassAdd(&mass, &partMass);
    }
    // What rounding left of the centre goes into it.
    m_compositeCentre = Vector3(float(centre[0] + mass.c[0]), float(centre[1] + mass.c[1]), float(centre[2] + mass.c[2]));
    dMassTranslate(&mass, -mass.c[0], -mass.c[1], -mass.c[2]);
    dMassAdjust(&mass, total);
}

void DYNController::CreateGeometries(dSpaceID space)
{
    if (m_bodyType != kTypeComposite)
    {
        // The sizes warned about when the mass was built.
        const ShapeSizes s = GuardShape(m_owner, m_bodyType, m_dimensions, false);
        dGeomID geom = CreateShapeGeometry(space, m_bodyType, s);
        if (!geom) return;
        dGeomSetBody(geom, m_body);
        dGeomSetData(geom, m_owner);
        if (m_bodyType == kTypeCapsule) SetCapsuleOffsetRotation(geom, s.direction);
        return;
    }
    // The parts go into a space of their own: a body of many overlapping parts would otherwise
    // have every pair of them tested at every step.
    m_partSpace = space ? dSimpleSpaceCreate(space) : nullptr;
    if (m_partSpace) dSpaceSetCleanup(m_partSpace, 0); // the parts go with the body
    dSpaceID partSpace = m_partSpace ? m_partSpace : space;
    for (const DYNCompositeGeometry& part : m_compositeParts)
    {
        const ShapeSizes s = GuardShape(m_owner, part.type, part.dimensions, false);
        if (!s.valid || !IsFinite(part.offset)) continue;
        dGeomID geom = CreateShapeGeometry(partSpace, part.type, s);
        if (!geom) continue;
        dGeomSetBody(geom, m_body);
        dGeomSetData(geom, m_owner);
        Vector3 at = part.offset;
        KeepWithinWorld(at); // warned when the mass was built
        at -= m_compositeCentre;
        if (KeepWithinWorld(at)) Warn(m_owner, "a composite part far away reaches the physics within %g", double(kMaximumPosition));
        dGeomSetOffsetPosition(geom, dReal(at.x), dReal(at.y), dReal(at.z));
        if (part.type == kTypeCapsule) SetCapsuleOffsetRotation(geom, s.direction);
    }
}

void DYNController::ApplyCollisionBits()
{
    for (dGeomID geom = dBodyGetFirstGeom(m_body); geom; geom = dBodyGetNextGeom(geom))
    {
        dGeomSetCategoryBits(geom, m_categoryBits);
        dGeomSetCollideBits(geom, m_maskBits);
    }
    // The same bits on the parts' space let the world's pass skip the whole body at once.
    if (m_partSpace)
    {
        dGeomSetCategoryBits(reinterpret_cast<dGeomID>(m_partSpace), m_categoryBits);
        dGeomSetCollideBits(reinterpret_cast<dGeomID>(m_partSpace), m_maskBits);
    }
}

bool DYNController::CreateBody(dWorldID world, dSpaceID space)
{
    if (!(m_pending & kPendingCreateBody)) return false;
    m_pending &= ~kPendingCreateBody;
    // A body type beyond the known ones (a damaged record) makes no body.
    if (m_body || m_bodyType == kTypeNone || m_bodyType > kTypeComposite || !world) return false;
    m_body = dBodyCreate(world);
    if (!m_body) return false;
    m_bodyPosition        = dBodyGetPosition(m_body);
    m_bodyQuaternion      = dBodyGetQuaternion(m_body);
    m_bodyLinearVelocity  = dBodyGetLinearVel(m_body);
    m_bodyAngularVelocity = dBodyGetAngularVel(m_body);
    m_warnedOutsideWorld = false;
    m_warnedTooFast      = false;
    // Room for the contacts of a body resting on a face, so that its first steps do not
    // allocate between the library's own blocks (a failure only leaves the lists to grow).
    m_stepContacts.Reserve(kReservedContacts);
    m_lastContacts.Reserve(kReservedContacts);

    dBodySetPosition(m_body, 0, 0, 0);
    dBodySetForce(m_body, 0, 0, 0);
    dBodySetTorque(m_body, 0, 0, 0);
    dBodySetLinearVel(m_body, 0, 0, 0);
    dBodySetAngularVel(m_body, 0, 0, 0);
    dBodySetMaxAngularSpeed(m_body, dReal(kDefaultAngularSpeedLimit));
    dBodySetData(m_body, this);

    BuildMass(m_massBlock);
    SetBodyMass(m_owner, m_body, m_massBlock);
    if (m_mass == kInfiniteMass || (m_settings & kSettingKinematic)) dBodySetKinematic(m_body);

    CreateGeometries(space);
    ApplyCollisionBits();
    // Always placed: the object may stand exactly where the last written state was (the
    // origin after a reset) while the body's centre is elsewhere.
    SyncBodyFromObject(true);
    return true;
}

// Out of line: the pre-step's common path stays short.
__attribute__((noinline)) void DYNController::SyncBodyFromObject(bool force)
{
    if (!m_body || !m_owner) return;
    Transform& transform = m_owner->GetTransform();
    if (!force && m_poseSynced && transform.GetChangeCount() == m_syncedChangeCount) return;

    const Vector3 p = transform.GetGlobalTranslation();
    const Vector3 d = p - m_interpolatedPosition;
    if (force || std::fabs(d.x) >= kMoveThreshold || std::fabs(d.y) >= kMoveThreshold || std::fabs(d.z) >= kMoveThreshold)
    {
        Vector3 centre = GetBodyCentre();
        transform.LocalToGlobal(centre, true, true, false, false);
        SetBodyPosition(m_owner, m_body, centre);
        m_previousPosition = m_currentPosition = m_interpolatedPosition = p;
        m_interpolatedAtCurrent = false;
    }

    const Quaternion r = transform.GetGlobalRotation();
    const Quaternion& q = m_interpolatedRotation;
    if (force || std::fabs(r.x - q.x) >= kMoveThreshold || std::fabs(r.y - q.y) >= kMoveThreshold ||
        std::fabs(r.z - q.z) >= kMoveThreshold || std::fabs(r.w - q.w) >= kMoveThreshold)
    {
        SetBodyRotation(m_owner, m_body, r);
        m_previousRotation = m_currentRotation = m_interpolatedRotation = r;
        m_interpolatedAtCurrent = false;
    }
    // Read after the placement was: reading it may have recomputed the transform's caches.
    m_syncedChangeCount = transform.GetChangeCount();
    m_poseSynced        = true;
}

void DYNController::PreStep(float dt)
{
    m_resting = false;
    if (m_body)
    {
        // Most frames change nothing: the pending changes' work stays out of the common path.
        const bool pending = (m_pending & ~uint32_t(kPendingTransform)) != 0;
        if (pending) ApplyPendingToBody();
        // An object whose transform has not changed since it was last found in place has not
        // moved (most bodies: resting ones, and those the last frame placed). A move writes
        // the interpolated state, which ends the rest below.
        if (!m_poseSynced || m_owner->GetTransform().GetChangeCount() != m_syncedChangeCount) SyncBodyFromObject(false);
        m_pending &= ~kPendingTransform;
        if (m_joints.GetCount() != 0) PushJointParameters();
        else
            m_resting = !pending && m_interpolatedAtCurrent && !m_forcesAdded && m_framesWithoutStep == 0 &&
                        (m_settings & (kSettingDynamics | kSettingIdle)) == (kSettingDynamics | kSettingIdle);
    }
    m_timeSinceLastCollision += dt;
    m_stepContacts.RemoveAll(false);
    m_lastContacts.RemoveAll(false);
}

// Out of line: the pre-step's common path stays short.
__attribute__((noinline)) void DYNController::ApplyPendingToBody()
{
    {
        const bool dynamics  = (m_settings & kSettingDynamics) != 0;
        const bool rotations = (m_settings & kSettingRotation) != 0;
        if (m_pending & kPendingAutoIdle) dBodySetAutoDisableFlag(m_body, (m_settings & kSettingAutoIdle) ? 1 : 0);
        if (m_pending & kPendingAutoIdleLinear) dBodySetAutoDisableLinearThreshold(m_body, dReal(m_autoIdleLinearThreshold));
        if (m_pending & kPendingAutoIdleAngular) dBodySetAutoDisableAngularThreshold(m_body, dReal(m_autoIdleAngularThreshold));
        if (m_pending & kPendingAngularSpeedLimit) SetBodyAngularSpeedLimit(m_body, rotations, m_angularSpeedLimit);
        if (m_pending & kPendingAutoIdleTime) dBodySetAutoDisableTime(m_body, dReal(m_autoIdleTime));
        if (m_pending & kPendingCollision)
        {
            for (dGeomID geom = dBodyGetFirstGeom(m_body); geom; geom = dBodyGetNextGeom(geom))
            {
                if (m_settings & kSettingCollision) dGeomEnable(geom);
                else dGeomDisable(geom);
            }
            if (m_partSpace)
            {
                if (m_settings & kSettingCollision) dGeomEnable(reinterpret_cast<dGeomID>(m_partSpace));
                else dGeomDisable(reinterpret_cast<dGeomID>(m_partSpace));
            }
        }
        if (m_pending & kPendingCollisionBits) ApplyCollisionBits();
        if (m_pending & kPendingGravity) dBodySetGravityMode(m_body, (m_settings & kSettingGravity) ? 1 : 0);
        if (m_pending & kPendingRotation)
        {
            dBodySetGyroscopicMode(m_body, rotations ? 1 : 0);
            SetBodyAngularSpeedLimit(m_body, rotations, m_angularSpeedLimit);
        }
        if (m_pending & kPendingLinearVelocity)
        {
            if (dynamics && !m_linearVelocity.IsZero()) dBodyEnable(m_body);
            SetBodyLinearVelocity(m_owner, m_body, m_linearVelocity);
        }
        if (m_pending & kPendingAngularVelocity)
        {
            if (dynamics && !m_angularVelocity.IsZero()) dBodyEnable(m_body);
            SetBodyAngularVelocity(m_owner, m_body, m_angularVelocity);
        }
        if (m_pending & kPendingMass)
        {
            if (m_mass < kInfiniteMass)
            {
                dReal total = dReal(m_mass);
                if (!(std::isfinite(m_mass) && m_mass > kMinimumMass))
                {
                    Warn(m_owner, "mass %g reaches the physics as %g", double(m_mass), double(kMinimumMass));
                    total = dReal(kMinimumMass);
                }
                dMassAdjust(&m_massBlock, total);
                SetBodyMass(m_owner, m_body, m_massBlock);
                // The library's mass setter gives a kinematic body its mass back, and it would
                // move; the mass waits for the body to become dynamic again.
                if (m_settings & kSettingKinematic) dBodySetKinematic(m_body);
            }
            m_pending |= kPendingDynamics;
        }
        if (m_pending & kPendingKinematic)
        {
            if (m_settings & kSettingKinematic) dBodySetKinematic(m_body);
            else dBodySetDynamic(m_body);
            m_pending |= kPendingDynamics;
        }
        if (m_pending & kPendingDynamics)
        {
            if (dynamics)
            {
                dBodyEnable(m_body);
                if (!(m_settings & kSettingKinematic)) dBodySetDynamic(m_body);
            }
            else
            {
                dBodyDisable(m_body);
                dBodySetKinematic(m_body);
            }
        }
        if (m_pending & kPendingIdle)
        {
            if (!dynamics || (m_settings & kSettingIdle)) dBodyDisable(m_body);
            else dBodyEnable(m_body);
        }
        // The contacts take these from the controller at every step (ToFiniteSurfaceValue).
        const struct { uint32_t bit; float value; const char* name; } surface[] = {
            {kPendingFriction, m_friction, "friction"}, {kPendingSoftness, m_softness, "softness"},
            {kPendingBounce, m_bounce, "bounce"}, {kPendingBounceThreshold, m_bounceThreshold, "bounce threshold"}};
        for (const auto& value : surface)
            if ((m_pending & value.bit) && !std::isfinite(value.value))
                Warn(m_owner, "%s %g reaches the physics as %g", value.name, double(value.value), double(ToFiniteSurfaceValue(value.value)));
        m_pending &= ~(kPendingAutoIdle | kPendingAutoIdleLinear | kPendingAutoIdleAngular | kPendingLinearSpeedLimit |
                       kPendingAngularSpeedLimit | kPendingAutoIdleTime | kPendingCollision | kPendingCollisionBits | kPendingGravity |
                       kPendingRotation | kPendingLinearVelocity | kPendingAngularVelocity | kPendingMass | kPendingKinematic |
                       kPendingDynamics | kPendingIdle);
    }
}

void DYNController::ApplyForces(float step)
{
    if (m_body && (m_settings & kSettingDynamics))
    {
        // Most bodies have nothing to apply: zero sums give a zero force and torque, which
        // are below the minimum and would change nothing.
        if (m_forcesAdded)
        {
            const float   n = float(m_framesWithoutStep) + 1.0f;
            const Vector3 f = m_linearImpulse * (1.0f / step) + m_force * (1.0f / n);
            const Vector3 t = m_angularImpulse * (1.0f / step) + m_torque * (1.0f / n);
            if (f.GetLength() >= kMinimumForce || t.GetLength() >= kMinimumForce)
            {
                if (!dBodyIsEnabled(m_body)) dBodyEnable(m_body);
                SetBodyForce(m_owner, m_body, f);
                SetBodyTorque(m_owner, m_body, t);
            }
        }
        if (m_joints.GetCount() != 0) UpdateHinge2Axes();
    }
    else if (m_body)
    {
        dBodySetForce(m_body, 0, 0, 0);
        dBodySetTorque(m_body, 0, 0, 0);
        dBodySetLinearVel(m_body, 0, 0, 0);
        dBodySetAngularVel(m_body, 0, 0, 0);
    }
    m_framesWithoutStep = 0;
    m_linearImpulse = m_angularImpulse = Vector3::Zero();
    m_stepContacts.RemoveAll(false);
}

void DYNController::PostStep(float step)
{
    bool enabled = false;
    if (m_body)
    {
        enabled = dBodyIsEnabled(m_body) != 0;
        if (enabled) m_settings &= ~kSettingIdle;
        else m_settings |= kSettingIdle;
    }
    if (enabled && (m_settings & kSettingDynamics))
    {
        KeepSpeedsBounded();
        m_linearVelocity = ToVector(m_bodyLinearVelocity);
        if (m_settings & kSettingRotation) m_angularVelocity = ToVector(m_bodyAngularVelocity);

        // Whether some axis damps was found when the damping was written.
        if (m_damped & 1)
        {
            const Vector3& ld = m_linearDamping;
            m_linearVelocity = Vector3::Scale(m_linearVelocity, Vector3(ClampUnit(1.0f - ld.x * step), ClampUnit(1.0f - ld.y * step), ClampUnit(1.0f - ld.z * step)));
            SetBodyLinearVelocity(m_owner, m_body, m_linearVelocity);
        }
        if (m_damped & 2)
        {
            const Vector3& ad = m_angularDamping;
            m_angularVelocity = Vector3::Scale(m_angularVelocity, Vector3(ClampUnit(1.0f - ad.x * step), ClampUnit(1.0f - ad.y * step), ClampUnit(1.0f - ad.z * step)));
            SetBodyAngularVelocity(m_owner, m_body, m_angularVelocity);
        }
        if (m_linearSpeedLimit < kNoSpeedLimit)
        {
            const float speed = m_linearVelocity.GetLength();
            if (speed > m_linearSpeedLimit)
            {
                m_linearVelocity *= m_linearSpeedLimit / speed;
                SetBodyLinearVelocity(m_owner, m_body, m_linearVelocity);
            }
        }
        // Nearly every body is well inside the world and has no guard box (a coordinate that
        // is not a number is not inside, and goes the long way).
        const dReal* p = m_bodyPosition;
        const double m = kMaximumPosition;
        if ((m_settings & kSettingGuardBox) || !(std::fabs(p[0]) <= m && std::fabs(p[1]) <= m && std::fabs(p[2]) <= m))
        {
            KeepInsideBounds();
        }
        ReadBackTransform(p);
    }
    else
    {
        m_linearVelocity = m_angularVelocity = Vector3::Zero();
    }
    if (!m_stepContacts.IsEmpty())
    {
        // The step's records become the last ones by exchanging the lists, not copying them.
        m_lastContacts.Swap(m_stepContacts);
        m_stepContacts.RemoveAll(false);
    }
}

void DYNController::KeepInsideBounds()
{
    // The world's bound always holds (the library aborts on bodies far beyond it); the guard
    // box, when on, holds within it. Compared as the library holds the position, in doubles.
    const double  m   = kMaximumPosition;
    const bool    box = (m_settings & kSettingGuardBox) != 0;
    const dReal*  p   = m_bodyPosition;
    const float   guardLo[3] = {m_guardBoxMin.x, m_guardBoxMin.y, m_guardBoxMin.z};
    const float   guardHi[3] = {m_guardBoxMax.x, m_guardBoxMax.y, m_guardBoxMax.z};
    double        clamped[3];
    Vector3       velocity = m_linearVelocity;
    float*        v[3]     = {&velocity.x, &velocity.y, &velocity.z};
    bool          outside = false, outsideWorld = false;
    for (int i = 0; i < 3; ++i)
    {
        // Both corners within the world's bound first (a corner that is not a number bounds
        // nothing on its side), so that no box, however given, holds the body beyond it.
        const double lo = box ? std::fmin(std::fmax(double(guardLo[i]), -m), m) : -m;
        const double hi = box ? std::fmax(std::fmin(double(guardHi[i]), m), -m) : m;
        // The maximum wins over a minimum above it, so such a box holds the body still.
        clamped[i] = std::fmin(std::fmax(double(p[i]), lo), hi);
        if (clamped[i] == double(p[i])) continue;
        if (!(std::fabs(double(p[i])) <= m)) outsideWorld = true;
        *v[i]   = 0.0f;
        outside = true;
    }
    if (!outside) return;
    if (outsideWorld && !m_warnedOutsideWorld)
    {
        Warn(m_owner, "the body left the world's bound of %g and was brought back", m);
        m_warnedOutsideWorld = true;
    }
    dBodySetPosition(m_body, dReal(clamped[0]), dReal(clamped[1]), dReal(clamped[2]));
    // The stored velocity keeps what the body had; only the body stops on the face.
    SetBodyLinearVelocity(m_owner, m_body, velocity);
}

void DYNController::KeepSpeedsBounded()
{
    // A step's contacts (a bounce far above 1 multiplies the speed it meets) and forces may
    // leave a body faster than it could keep step after step.
    dReal      linear[3]   = {m_bodyLinearVelocity[0], m_bodyLinearVelocity[1], m_bodyLinearVelocity[2]};
    dReal      angular[3]  = {m_bodyAngularVelocity[0], m_bodyAngularVelocity[1], m_bodyAngularVelocity[2]};
    const bool slowLinear  = KeepWithinSpeed(linear);
    const bool slowAngular = KeepWithinSpeed(angular);
    if (!slowLinear && !slowAngular) return;
    if (slowLinear) dBodySetLinearVel(m_body, linear[0], linear[1], linear[2]);
    if (slowAngular) dBodySetAngularVel(m_body, angular[0], angular[1], angular[2]);
    if (!m_warnedTooFast)
    {
        Warn(m_owner, "the body moved faster than %g and was slowed to it", double(kMaximumSpeed));
        m_warnedTooFast = true;
    }
}

// Inline: every awake body takes one per step.
inline __attribute__((always_inline)) void DYNController::ReadBackTransform(const dReal* position)
{
    m_interpolatedAtCurrent = false;
    m_previousPosition = m_currentPosition;
    m_previousRotation = m_currentRotation;
    if (!m_ownerTransform) return;
    Transform& transform = *m_ownerTransform;
    if (m_settings & kSettingRotation)
    {
        // ODE's (w', x, y, z) is the engine's (x, y, z, -w').
        const dReal* q    = m_bodyQuaternion;
        m_currentRotation = Quaternion(float(q[1]), float(q[2]), float(q[3]), float(-q[0]));
    }
    else
    {
        m_currentRotation = transform.GetGlobalRotation();
    }
    // The body's centre off the object's origin, turned with the object; nearly every body
    // has it at the origin.
    Vector3 centre = GetBodyCentre();
    if (!IsExactlyZero(centre)) transform.LocalToGlobal(centre, false, true, false, false);
    m_currentPosition = ToVector(position) - centre;
}

void DYNController::Interpolate(float alpha)
{
    // The idle setting holds what the last post-step found the body to be.
    if (m_body && m_owner && (m_settings & kSettingDynamics) && !(m_settings & kSettingIdle))
    {
        // A frame that ends on a step shows the state before it as it is.
        const bool atPrevious = alpha == 0.0f;
        m_interpolatedPosition = atPrevious ? m_previousPosition : m_previousPosition + (m_currentPosition - m_previousPosition) * alpha;
        Transform& transform = m_owner->GetTransform();
        if (m_settings & kSettingRotation)
        {
            m_interpolatedRotation = atPrevious ? m_previousRotation : Quaternion::Slerp(m_previousRotation, m_currentRotation, alpha);
            transform.SetTranslationAndRotation(m_interpolatedPosition, m_interpolatedRotation, Transform::kGlobalSpace);
        }
        else
        {
            transform.SetTranslation(m_interpolatedPosition, Transform::kGlobalSpace);
            m_interpolatedRotation = m_currentRotation;
        }
        // Without a parent the object now holds exactly what was written; with rotations off
        // its rotation is the one the last post-step read from it.
        m_poseSynced            = !transform.TestFlag(Transform::kHasParent);
        m_syncedChangeCount     = transform.GetChangeCount();
        m_interpolatedAtCurrent = false;
        return;
    }
    // A resting body keeps its state: nothing to write, and the object's check still holds.
    if (m_interpolatedAtCurrent) return;
    if (m_interpolatedPosition == m_currentPosition && m_interpolatedRotation == m_currentRotation)
    {
        m_interpolatedAtCurrent = true;
        return;
    }
    m_interpolatedPosition = m_currentPosition;
    m_interpolatedRotation = m_currentRotation;
    m_poseSynced           = false;
    // A state that is not a number stays unequal to itself, and is copied again next time.
    m_interpolatedAtCurrent = m_interpolatedPosition == m_currentPosition && m_interpolatedRotation == m_currentRotation;
}

void DYNController::FinishFrame(float alpha)
{
    Interpolate(alpha);
    if (m_forcesAdded)
    {
        m_force = m_torque = Vector3::Zero();
        // Impulses no force pass has taken yet keep the flag.
        m_forcesAdded = !m_linearImpulse.IsZero() || !m_angularImpulse.IsZero();
    }
    m_pending        = m_recreateJoints ? uint32_t(kPendingCreateJoints) : 0u;
    m_recreateJoints = false;
}
