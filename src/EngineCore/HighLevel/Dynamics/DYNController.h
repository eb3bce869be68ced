#pragma once
#include <cmath>
#include <cstdint>
#include <limits>
#include <ode/ode.h>
#include "EngineCore/HighLevel/Dynamics/DYNCompositeGeometry.h"
#include "EngineCore/HighLevel/Dynamics/DYNContact.h"
#include "EngineCore/HighLevel/Dynamics/DYNJoint.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/MemoryTag.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

class File;
class Object;

// The rigid body of an object in its scene's physics world (state bit 0x200).
//
// The controller keeps the body's description (shape, mass, surface and motion settings),
// the changes scripts make between frames as pending bits, the forces of the frame, the named
// joints and the states it interpolates between physics steps. It does not own the world:
// the scene's dynamics manager hands it the world, the space and the times, and calls, on a
// frame that steps: CreateBody and CreateJoints for those whose creation bits are up, PreStep
// once, then per step ApplyForces, the world step and PostStep, and FinishFrame last. A frame
// without a step only counts itself (IncrementFramesWithoutStep).
//
// Engine values are floats; ODE 0.16 is built in double precision, so every value is
// converted at the call. ODE aborts the process on invalid arguments and on boxes it cannot
// hash, so sizes and masses that would reach it invalid are replaced by a small minimum and
// sizes above kMaximumSize by that size; rotations, positions, velocities, forces and torques
// that are not finite are not handed to it; positions, offsets, joint anchors and guard box
// corners reach it within kMaximumPosition and bodies are brought back within that after each
// step; velocities and the angular speed limit reach it within kMaximumSpeed and bodies are
// slowed to that after each step (an infinite limit is none); joint axes reach it of unit
// length; surface values and joint values reach it finite. Each such value logs one warning.
// Frame thread only.
class DYNController
{
public:
    enum BodyType : uint8_t
    {
        kTypeNone      = 0,
        kTypeSphere    = 1,
        kTypeBox       = 2,
        kTypeCapsule   = 3,
        kTypeComposite = 4,
    };
    enum Axis : uint8_t { kAxisX = 0, kAxisY = 1, kAxisZ = 2 };

    enum Setting : uint16_t
    {
        kSettingDynamics  = 0x002,
        kSettingCollision = 0x004,
        kSettingRotation  = 0x008,
        kSettingGuardBox  = 0x010,
        kSettingGravity   = 0x020,
        kSettingAutoIdle  = 0x040,
        kSettingIdle      = 0x080, // kept equal to "the body is disabled" after every step
        kSettingKinematic = 0x100,
    };

    enum Pending : uint32_t
    {
        kPendingMass                  = 0x1,
        kPendingFriction              = 0x2,
        kPendingSoftness              = 0x4,
        kPendingBounce                = 0x8,
        kPendingBounceThreshold       = 0x10,
        kPendingLinearDamping         = 0x20,
        kPendingAngularDamping        = 0x40,
        kPendingLinearSpeedLimit      = 0x80,
        kPendingLinearVelocity        = 0x100,
        kPendingAngularSpeedLimit     = 0x200,
        kPendingAngularVelocity       = 0x400,
        kPendingGuardBoxExtents       = 0x800,
        kPendingDynamics              = 0x1000,
        kPendingCollision             = 0x2000,
        kPendingRotation              = 0x4000,
        kPendingGuardBox              = 0x8000,
        kPendingGravity               = 0x10000,
        kPendingAutoIdle              = 0x20000,
        kPendingAutoIdleLinear        = 0x40000,
        kPendingAutoIdleAngular       = 0x80000,
        kPendingAutoIdleTime          = 0x100000,
        kPendingIdle                  = 0x200000,
        kPendingKinematic             = 0x400000,
        kPendingTransform             = 0x800000,
        kPendingCollisionBits         = 0x1000000,
        kPendingCreateBody            = 0x2000000,
        kPendingCreateJoints          = 0x4000000,
    };
    // Every property pending, neither creation bit.
    static constexpr uint32_t kInitialPending  = 0xF9FFFFFFu;
    static constexpr uint32_t kAllPending      = 0xFFFFFFFFu;
    static constexpr uint16_t kDefaultSettings = kSettingRotation | kSettingGravity;
    // The mass that stands for "infinite": the body is kinematic.
    static constexpr float    kInfiniteMass    = 3.4028235e38f;
    // 9999 or more: no linear speed limit.
    static constexpr float    kNoSpeedLimit    = 9999.0f;
    static constexpr float    kDefaultAngularSpeedLimit = 999.0f;
    // What reaches ODE in place of a mass or a size that it would refuse.
    static constexpr float    kMinimumMass     = 1e-4f;
    static constexpr float    kMinimumSize     = 1e-3f;
    // The largest size that reaches ODE, and how far from the origin (per axis) a body, a
    // geometry or a joint anchor may be: beyond it the library's space hashes boxes past the
    // integers and aborts.
    static constexpr float    kMaximumSize     = 1e6f;
    static constexpr float    kMaximumPosition = 1e7f;
    // The speed bound per axis (units or radians a second) as bodies reach the library and leave each step: unbounded spins grow until it aborts.
    static constexpr float    kMaximumSpeed    = 1e6f;
    // The record counts composite parts in 16 bits: a body keeps no more than it can save.
    static constexpr uint32_t kMaxCompositeParts = 0xFFFF;
    // Contacts each list keeps room for once the body exists.
    static constexpr uint32_t kReservedContacts = 8;
    // Brings each component within kMaximumPosition; false when nothing changed. A value that
    // is not finite is left for the caller to refuse.
    static bool KeepWithinWorld(Vector3& position);
    // A surface value as it reaches the contacts: finite (the largest float for +inf, 0 for
    // NaN or -inf). Inline: the near callback takes four per touching pair.
    static float ToFiniteSurfaceValue(float value)
    {
        if (std::isfinite(value)) return value;
        return value > 0.0f ? std::numeric_limits<float>::max() : 0.0f;
    }
    // The record versions: below or at the first, the block is skipped; from the second on it
    // holds the collision bits.
    static constexpr uint8_t  kLastSkippedVersion     = 30;
    static constexpr uint8_t  kFirstCollisionBitsVersion = 50;

    DYNController();
    virtual ~DYNController();
    DYNController(const DYNController&) = delete;
    DYNController& operator=(const DYNController&) = delete;

    Object* GetOwner() const { return m_owner; }
    // Set once by the owner right after construction; no reference is held.
    void    SetOwner(Object* owner);

    // ---- lifetime and notifications ----
    // The owner moved: the body follows at the next stepping frame.
    virtual void OnTransformChanged() { m_pending |= kPendingTransform; }
    // The object changes scene or its scene starts: motion state cleared, body destroyed
    // (joint records and composite parts kept), everything pending again.
    void Reset();
    // Destroys the body, the joints and the composite parts.
    void Clear();
    void DestroyBody(bool destroyJoints, bool clearComposite);
    // Description and settings (not the body, the joints or the motion); everything pending.
    bool CopyFrom(const DYNController& source);
    // The record block; the version is the object record's. Loading clears the body and the
    // joints first.
    bool Load(File& file, uint8_t version);
    bool Save(File& file);

    // ---- body description ----
    void CreateSphereBody(float radius);
    void CreateBoxBody(const Vector3& size);
    void CreateCapsuleBody(float radius, float length, uint8_t axis);
    void CreateCompositeBody();
    // Only for a composite body holding fewer than kMaxCompositeParts parts (false otherwise).
    bool AddCompositeBodySphereGeometry(float radius, const Vector3& offset);
    bool AddCompositeBodyBoxGeometry(const Vector3& size, const Vector3& offset);
    bool AddCompositeBodyCapsuleGeometry(float radius, float length, uint8_t axis, const Vector3& offset);
    // Raises the creation bit of a composite body with at least one part.
    bool FinalizeCompositeBody();

    uint8_t        GetBodyType() const { return m_bodyType; }
    const Vector3& GetDimensions() const { return m_dimensions; }
    uint32_t       GetCompositePartCount() const { return m_compositeParts.GetCount(); }
    const DYNCompositeGeometry& GetCompositePartAt(uint32_t index) const { return m_compositeParts[index]; }
    const Vector3& GetCompositeCentre() const { return m_compositeCentre; }

    // ---- properties (each raises its pending bit) ----
    // kInfiniteMass makes the body kinematic and leaves the stored mass; on a body already
    // kinematic it changes nothing.
    void SetMass(float mass);
    void SetFriction(float value);
    void SetSoftness(float value);
    void SetBounce(float value);
    void SetBounceThreshold(float value);
    void SetLinearDamping(const Vector3& damping);
    void SetLinearDamping(float damping) { SetLinearDamping(Vector3(damping, damping, damping)); }
    void SetAngularDamping(const Vector3& damping);
    void SetAngularDamping(float damping) { SetAngularDamping(Vector3(damping, damping, damping)); }
    void SetLinearSpeedLimit(float limit);
    void SetAngularSpeedLimit(float limit);
    void SetAutoIdleLinearThreshold(float threshold);
    void SetAutoIdleAngularThreshold(float threshold);
    void SetAutoIdleTime(float seconds);
    // Stored as given; both corners are kept within kMaximumPosition when the box holds the body.
    void SetGuardBox(const Vector3& minimum, const Vector3& maximum);
    // An offset that is not finite is refused (the offset stays); one beyond kMaximumPosition
    // is kept within it. Each warns.
    void SetOffset(const Vector3& offset);
    // Given in a Transform space of the owner, stored in global space.
    void SetLinearVelocity(const Vector3& velocity, uint32_t space);
    void SetAngularVelocity(const Vector3& velocity, uint32_t space);
    void EnableDynamics(bool on)   { SetSetting(kSettingDynamics, on, kPendingDynamics); }
    void EnableCollisions(bool on) { SetSetting(kSettingCollision, on, kPendingCollision); }
    void EnableRotations(bool on)  { SetSetting(kSettingRotation, on, kPendingRotation); }
    void EnableGuardBox(bool on)   { SetSetting(kSettingGuardBox, on, kPendingGuardBox); }
    void EnableGravity(bool on)    { SetSetting(kSettingGravity, on, kPendingGravity); }
    void EnableAutoIdle(bool on)   { SetSetting(kSettingAutoIdle, on, kPendingAutoIdle); }
    void SetIdle(bool on)          { SetSetting(kSettingIdle, on, kPendingIdle); }
    // Raises its bit only when the setting changes.
    void SetKinematic(bool on);
    // Bit n (0 to 15) of the category or mask field; false for another n.
    bool SetCollisionCategoryBit(uint32_t bit, bool on);
    bool SetCollisionMaskBit(uint32_t bit, bool on);
    // Accumulated for the next stepping frame, in global space; no pending bit. A vector that
    // is not finite is refused with a warning, so that the others of the frame still act.
    void AddForce(const Vector3& force, uint32_t space);
    void AddTorque(const Vector3& torque, uint32_t space);
    void AddLinearImpulse(const Vector3& impulse, uint32_t space);
    void AddAngularImpulse(const Vector3& impulse, uint32_t space);

    uint32_t       GetPending() const { return m_pending; }
    uint16_t       GetSettings() const { return m_settings; }
    bool           TestSetting(uint16_t setting) const { return (m_settings & setting) != 0; }
    uint16_t       GetCollisionCategoryBits() const { return m_categoryBits; }
    uint16_t       GetCollisionMaskBits() const { return m_maskBits; }
    float          GetMass() const { return m_mass; }
    float          GetFriction() const { return m_friction; }
    float          GetSoftness() const { return m_softness; }
    float          GetBounce() const { return m_bounce; }
    float          GetBounceThreshold() const { return m_bounceThreshold; }
    const Vector3& GetLinearDamping() const { return m_linearDamping; }
    const Vector3& GetAngularDamping() const { return m_angularDamping; }
    float          GetLinearSpeedLimit() const { return m_linearSpeedLimit; }
    float          GetAngularSpeedLimit() const { return m_angularSpeedLimit; }
    float          GetAutoIdleLinearThreshold() const { return m_autoIdleLinearThreshold; }
    float          GetAutoIdleAngularThreshold() const { return m_autoIdleAngularThreshold; }
    float          GetAutoIdleTime() const { return m_autoIdleTime; }
    const Vector3& GetGuardBoxMinimum() const { return m_guardBoxMin; }
    const Vector3& GetGuardBoxMaximum() const { return m_guardBoxMax; }
    const Vector3& GetOffset() const { return m_offset; }
    const Vector3& GetLinearVelocity() const { return m_linearVelocity; }
    const Vector3& GetAngularVelocity() const { return m_angularVelocity; }
    const Vector3& GetForce() const { return m_force; }
    const Vector3& GetTorque() const { return m_torque; }
    const Vector3& GetLinearImpulse() const { return m_linearImpulse; }
    const Vector3& GetAngularImpulse() const { return m_angularImpulse; }
    uint8_t        GetFramesWithoutStep() const { return m_framesWithoutStep; }
    const Vector3&    GetPreviousPosition() const { return m_previousPosition; }
    const Vector3&    GetCurrentPosition() const { return m_currentPosition; }
    const Vector3&    GetInterpolatedPosition() const { return m_interpolatedPosition; }
    const Quaternion& GetPreviousRotation() const { return m_previousRotation; }
    const Quaternion& GetCurrentRotation() const { return m_currentRotation; }
    const Quaternion& GetInterpolatedRotation() const { return m_interpolatedRotation; }
    dBodyID        GetBody() const { return m_body; }
    dSpaceID       GetPartSpace() const { return m_partSpace; }

    // ---- contacts ----
    // The contact generation's side: one contact of the current step, and the collision timer.
    // Inline: the near callback adds every contact to both sides. A contact memory cannot
    // hold is dropped.
    void              AddStepContact(const DYNContact& contact) { m_stepContacts.Add(contact); }
    // Count new contacts of the current step (one touching pair's) for the caller to fill in
    // whole; null, with none added, when memory cannot hold them.
    DYNContact*       AddStepContacts(uint32_t count)
    {
        const uint32_t first = m_stepContacts.GetCount();
        if (m_stepContacts.GetCapacity() - first < count)
        {
            // One growth, at least doubling, as single additions would.
            m_stepContacts.Reserve(count > first ? count : first);
            if (m_stepContacts.GetCapacity() - first < count) return nullptr;
        }
        for (uint32_t i = 0; i < count; ++i) m_stepContacts.AddEmpty(false);
        return &m_stepContacts[first];
    }
    void              ResetTimeSinceLastCollision() { m_timeSinceLastCollision = 0.0f; }
    // The near callback gave the body contacts in this step: the collision timer restarts, and
    // a resting body may wake (its island takes it in).
    void              NoteStepContacts()
    {
        m_timeSinceLastCollision = 0.0f;
        m_resting                = false;
    }
    float             GetTimeSinceLastCollision() const { return m_timeSinceLastCollision; }
    uint32_t          GetStepContactCount() const { return m_stepContacts.GetCount(); }
    uint32_t          GetLastContactCount() const { return m_lastContacts.GetCount(); }
    const DYNContact& GetLastContactAt(uint32_t index) const { return m_lastContacts[index]; }

    // ---- joints, keyed by the CRC-32 of their names ----
    // False without a body type, for a key in use, or with the owner as the other object. An
    // other object is kept by identifier whether or not it has a dynamics controller; the
    // joint is made at a build pass in which it has a body.
    bool CreateBallJoint(uint32_t key, Object* other)      { return AddJoint(key, other, DYNJoint::kTypeBall); }
    bool CreateHingeJoint(uint32_t key, Object* other)     { return AddJoint(key, other, DYNJoint::kTypeHinge); }
    bool CreateHinge2Joint(uint32_t key, Object* other)    { return AddJoint(key, other, DYNJoint::kTypeHinge2); }
    bool CreateSliderJoint(uint32_t key, Object* other)    { return AddJoint(key, other, DYNJoint::kTypeSlider); }
    bool CreateUniversalJoint(uint32_t key, Object* other) { return AddJoint(key, other, DYNJoint::kTypeUniversal); }
    bool DestroyJoint(uint32_t key);
    void DestroyAllJoints();
    uint32_t        GetJointCount() const { return m_joints.GetCount(); }
    const DYNJoint* GetJoint(uint32_t key) const;

    // Each setter: false for an unknown key; a joint of another type is left alone (true);
    // otherwise the value is stored and the joint flagged dirty. Vectors in local space.
    bool SetBallJointAnchor(uint32_t key, const Vector3& v)   { return SetJointVector(key, DYNJoint::kTypeBall, DYNJoint::kAnchor, v); }
    bool SetHingeJointAnchor(uint32_t key, const Vector3& v)  { return SetJointVector(key, DYNJoint::kTypeHinge, DYNJoint::kAnchor, v); }
    bool SetHingeJointAxis(uint32_t key, const Vector3& v)    { return SetJointVector(key, DYNJoint::kTypeHinge, DYNJoint::kHingeAxis, v); }
    bool SetHingeJointAxisAngleLimitMin(uint32_t key, float v) { return SetJointValue(key, DYNJoint::kTypeHinge, DYNJoint::kHingeLowStop, ClampAngle(v)); }
    bool SetHingeJointAxisAngleLimitMax(uint32_t key, float v) { return SetJointValue(key, DYNJoint::kTypeHinge, DYNJoint::kHingeHighStop, ClampAngle(v)); }
    bool SetHingeJointAxisAngleLimitERP(uint32_t key, float v) { return SetJointValue(key, DYNJoint::kTypeHinge, DYNJoint::kHingeStopERP, ClampUnit(v)); }
    bool SetHingeJointAxisAngleLimitCFM(uint32_t key, float v) { return SetJointValue(key, DYNJoint::kTypeHinge, DYNJoint::kHingeStopCFM, ClampUnit(v)); }
    bool SetHinge2JointAnchor(uint32_t key, const Vector3& v) { return SetJointVector(key, DYNJoint::kTypeHinge2, DYNJoint::kAnchor, v); }
    bool SetHinge2JointAxis1(uint32_t key, const Vector3& v)  { return SetJointVector(key, DYNJoint::kTypeHinge2, DYNJoint::kHinge2Axis1, v); }
    bool SetHinge2JointAxis2(uint32_t key, const Vector3& v)  { return SetJointVector(key, DYNJoint::kTypeHinge2, DYNJoint::kHinge2Axis2, v); }
    bool SetHinge2JointAxis1AngleLimitMin(uint32_t key, float v) { return SetJointValue(key, DYNJoint::kTypeHinge2, DYNJoint::kHinge2LowStop, ClampAngle(v)); }
    bool SetHinge2JointAxis1AngleLimitMax(uint32_t key, float v) { return SetJointValue(key, DYNJoint::kTypeHinge2, DYNJoint::kHinge2HighStop, ClampAngle(v)); }
    bool SetHinge2JointAxis1AngleLimitERP(uint32_t key, float v) { return SetJointValue(key, DYNJoint::kTypeHinge2, DYNJoint::kHinge2StopERP, ClampUnit(v)); }
    bool SetHinge2JointAxis1AngleLimitCFM(uint32_t key, float v) { return SetJointValue(key, DYNJoint::kTypeHinge2, DYNJoint::kHinge2StopCFM, ClampUnit(v)); }
    bool SetHinge2JointAxis1SuspensionERP(uint32_t key, float v) { return SetJointValue(key, DYNJoint::kTypeHinge2, DYNJoint::kHinge2SuspensionERP, ClampUnit(v)); }
    bool SetHinge2JointAxis1SuspensionCFM(uint32_t key, float v) { return SetJointValue(key, DYNJoint::kTypeHinge2, DYNJoint::kHinge2SuspensionCFM, ClampUnit(v)); }
    bool SetHinge2JointAxis2MotorSpeedLimit(uint32_t key, float v) { return SetJointValue(key, DYNJoint::kTypeHinge2, DYNJoint::kHinge2MotorSpeed, v); }
    bool SetHinge2JointAxis2MotorAcceleration(uint32_t key, float v) { return SetJointValue(key, DYNJoint::kTypeHinge2, DYNJoint::kHinge2MotorForce, v > 0.0f ? v : 0.0f); }
    bool SetSliderJointAxis(uint32_t key, const Vector3& v) { return SetJointVector(key, DYNJoint::kTypeSlider, DYNJoint::kSliderAxis, v); }
    bool SetSliderJointAxisExtensionLimitMin(uint32_t key, float v) { return SetJointValue(key, DYNJoint::kTypeSlider, DYNJoint::kSliderLowStop, v); }
    bool SetSliderJointAxisExtensionLimitMax(uint32_t key, float v) { return SetJointValue(key, DYNJoint::kTypeSlider, DYNJoint::kSliderHighStop, v); }
    bool SetSliderJointAxisExtensionLimitERP(uint32_t key, float v) { return SetJointValue(key, DYNJoint::kTypeSlider, DYNJoint::kSliderStopERP, ClampUnit(v)); }
    bool SetSliderJointAxisExtensionLimitCFM(uint32_t key, float v) { return SetJointValue(key, DYNJoint::kTypeSlider, DYNJoint::kSliderStopCFM, ClampUnit(v)); }
    bool SetSliderJointAxisExtensionLimitBounce(uint32_t key, float v) { return SetJointValue(key, DYNJoint::kTypeSlider, DYNJoint::kSliderBounce, ClampUnit(v)); }
    bool SetUniversalJointAnchor(uint32_t key, const Vector3& v) { return SetJointVector(key, DYNJoint::kTypeUniversal, DYNJoint::kAnchor, v); }
    bool SetUniversalJointAxis1(uint32_t key, const Vector3& v)  { return SetJointVector(key, DYNJoint::kTypeUniversal, DYNJoint::kUniversalAxis1, v); }
    bool SetUniversalJointAxis2(uint32_t key, const Vector3& v)  { return SetJointVector(key, DYNJoint::kTypeUniversal, DYNJoint::kUniversalAxis2, v); }
    bool SetUniversalJointAxis1AngleLimitMin(uint32_t key, float v) { return SetJointValue(key, DYNJoint::kTypeUniversal, DYNJoint::kUniversalLowStop1, ClampAngle(v)); }
    bool SetUniversalJointAxis1AngleLimitMax(uint32_t key, float v) { return SetJointValue(key, DYNJoint::kTypeUniversal, DYNJoint::kUniversalHighStop1, ClampAngle(v)); }
    bool SetUniversalJointAxis2AngleLimitMin(uint32_t key, float v) { return SetJointValue(key, DYNJoint::kTypeUniversal, DYNJoint::kUniversalLowStop2, ClampAngle(v)); }
    bool SetUniversalJointAxis2AngleLimitMax(uint32_t key, float v) { return SetJointValue(key, DYNJoint::kTypeUniversal, DYNJoint::kUniversalHighStop2, ClampAngle(v)); }
    bool SetUniversalJointAxis1AngleLimitERP(uint32_t key, float v) { return SetJointValue(key, DYNJoint::kTypeUniversal, DYNJoint::kUniversalStopERP1, ClampUnit(v)); }
    bool SetUniversalJointAxis1AngleLimitCFM(uint32_t key, float v) { return SetJointValue(key, DYNJoint::kTypeUniversal, DYNJoint::kUniversalStopCFM1, ClampUnit(v)); }
    bool SetUniversalJointAxis2AngleLimitERP(uint32_t key, float v) { return SetJointValue(key, DYNJoint::kTypeUniversal, DYNJoint::kUniversalStopERP2, ClampUnit(v)); }
    bool SetUniversalJointAxis2AngleLimitCFM(uint32_t key, float v) { return SetJointValue(key, DYNJoint::kTypeUniversal, DYNJoint::kUniversalStopCFM2, ClampUnit(v)); }

    // ---- per frame, called by the scene's dynamics manager ----
    bool CreateBody(dWorldID world, dSpaceID space);
    bool CreateJoints(dWorldID world);
    void PreStep(float dt);
    void ApplyForces(float step);
    // Whether ApplyForces has anything to do for this controller this frame: frames to
    // catch up, forces or impulses added, a body without dynamics to hold still, or joints
    // to follow. Nothing adds forces while the world steps, so the answer holds for every
    // step of a frame once the pre-step has run (which empties the step's contacts, so the
    // force pass has none to drop).
    bool NeedsForcePass() const
    {
        return m_framesWithoutStep != 0 || m_forcesAdded ||
               (m_body && (!(m_settings & kSettingDynamics) || m_joints.GetCount() != 0));
    }
    void PostStep(float step);
    void FinishFrame(float alpha);
    // Set by the pre-step when only the library could give the frame something to do: the
    // last post-step found the body disabled (idle, velocities zero, no contact kept), and
    // nothing is pending, no force, impulse or catching up, no joint record, the object has
    // not moved and the interpolated state is the current one. Within a world without joints
    // only a contact wakes such a body while it steps (NoteStepContacts clears the flag);
    // while the flag holds, PostStep and FinishFrame would change nothing and may be skipped.
    bool IsResting() const { return m_resting; }
    // A frame for a body the last pre-step found resting and nothing woke since (no contact,
    // nothing pending or added, the object unmoved): the pre-step would find it resting again
    // and only move its collision timer, which this does, returning true. Otherwise false,
    // with nothing changed: the pre-step must run. The rest of the pre-step's test holds by
    // itself meanwhile: settings, joint records and the body change only with a pending bit,
    // frames without a step are counted only by frames that walk every controller, and the
    // synced and interpolated states are written only by pre-steps and post-steps. Inline:
    // the frame asks every resting body.
    bool StayResting(float dt)
    {
        if (!m_resting || m_pending != 0 || m_forcesAdded || !m_body ||
            m_ownerTransform->GetChangeCount() != m_syncedChangeCount)
            return false;
        m_timeSinceLastCollision += dt;
        return true;
    }
    void Interpolate(float alpha);
    // A frame that did not step: the forces of the next one are spread over the frames.
    void IncrementFramesWithoutStep() { if (m_framesWithoutStep < 0xFF) ++m_framesWithoutStep; }

private:
    static float ClampAngle(float v);
    // Within 0..1; a value that is not a number gives 0.
    static float ClampUnit(float v);
    bool AddCompositePart(const DYNCompositeGeometry& part);
    bool AddJoint(uint32_t key, Object* other, uint8_t type);
    bool SetJointValue(uint32_t key, uint8_t type, uint32_t index, float value);
    bool SetJointVector(uint32_t key, uint8_t type, uint32_t index, const Vector3& value);
    // The controller of the joint's other object while it is in the owner's scene, or null.
    DYNController* FindOtherController(const DYNJoint& joint) const;
    dBodyID        GetOtherBody(const DYNJoint& joint) const;
    // What the ODE joint must join on its second side: the other body, the hidden anchor body
    // of a one-body hinge2, or the world (null).
    dBodyID        GetExpectedSecondBody(const DYNJoint& joint) const;
    bool MakeJoint(dWorldID world, DYNJoint& joint);
    void DestroyODEJoint(DYNJoint& joint);
    void DestroyODEJoints();
    void SetSetting(uint16_t setting, bool on, uint32_t pendingBit);
    // Every write of a damping vector is followed by this.
    void UpdateDampedAxes();
    Vector3 ToGlobalDirection(const Vector3& v, uint32_t space) const;
    void    Accumulate(Vector3& sum, const Vector3& v, uint32_t space, const char* what);
    // Places the body where the object is when the object moved since the last write (or
    // always, with force), resetting the states it interpolates between.
    void SyncBodyFromObject(bool force);
    // After a step: the body back within the world's bound and the guard box, stopped on the
    // face it crossed.
    void KeepInsideBounds();
    // After a step: the body's velocities within kMaximumSpeed (nearly every body is far
    // slower, and only reads them).
    void KeepSpeedsBounded();
    // The current state from the body's position (the library's, as dBodyGetPosition gives it)
    // and rotation.
    void ReadBackTransform(const dReal* position);
    // The pre-step's part for a body with pending changes.
    void ApplyPendingToBody();
    // The body's centre in the object's local space.
    Vector3 GetBodyCentre() const;
    void BuildMass(dMass& mass);
    void CreateGeometries(dSpaceID space);
    void ApplyCollisionBits();
    void PushJointParameters();
    // The joint's values as ODE may take them: stops within kMaximumPosition (the record's
    // infinite "no stop" silently), every other value finite (0 in place of one that is not).
    void GuardJointParameters(const DYNJoint& joint, float* p) const;
    void UpdateHinge2Axes();

    Object*  m_owner;
    // The owner's transform (a member of the owner, so it lives as long).
    Transform* m_ownerTransform;
    uint32_t m_pending;
    uint16_t m_settings;
    uint8_t  m_bodyType;
    uint8_t  m_framesWithoutStep;
    uint16_t m_categoryBits;
    uint16_t m_maskBits;
    float    m_autoIdleLinearThreshold;
    float    m_autoIdleAngularThreshold;
    float    m_autoIdleTime;
    float    m_mass;
    float    m_friction;
    float    m_softness;
    float    m_bounce;
    float    m_bounceThreshold;
    Vector3  m_linearDamping;
    Vector3  m_angularDamping;
    Vector3  m_dimensions;
    Vector3  m_linearImpulse;
    Vector3  m_angularImpulse;
    Vector3  m_force;
    Vector3  m_torque;
    Vector3  m_linearVelocity;
    Vector3  m_angularVelocity;
    float    m_linearSpeedLimit;
    float    m_angularSpeedLimit;
    Vector3    m_previousPosition;
    Quaternion m_previousRotation;
    Vector3    m_currentPosition;
    Quaternion m_currentRotation;
    Vector3    m_interpolatedPosition;
    Quaternion m_interpolatedRotation;
    Vector3  m_guardBoxMin;
    Vector3  m_guardBoxMax;
    // The body's centre in the object's local space.
    Vector3  m_offset;
    HashTable<uint32_t, DYNJoint, kMemoryTagDynamics> m_joints;
    Array<DYNCompositeGeometry, kMemoryTagDynamics>   m_compositeParts;
    // Centre of mass of the composite parts, in local space.
    Vector3  m_compositeCentre;
    Array<DYNContact, kMemoryTagDynamics> m_stepContacts;
    Array<DYNContact, kMemoryTagDynamics> m_lastContacts;
    float    m_timeSinceLastCollision;
    // A joint found out of step with the bodies during the frame is made again at the next one.
    bool     m_recreateJoints;
    // The body was found beyond kMaximumPosition after a step: warned once per body.
    bool     m_warnedOutsideWorld;
    // The body was found faster than kMaximumSpeed after a step: warned once per body.
    bool     m_warnedTooFast;
    // A force, torque or impulse was added since the accumulators were last cleared.
    bool     m_forcesAdded;
    // The owner's placement was last found at the interpolated state when its transform's
    // change count was m_syncedChangeCount: while the count and that state stay, the object
    // has not moved and the pre-step compares nothing.
    bool     m_poseSynced;
    // The interpolated state was found equal to the current one and neither has been written
    // since: a resting body's interpolation compares nothing.
    bool     m_interpolatedAtCurrent;
    bool     m_resting;
    // Which damping the post-step applies (some axis above the minimum): bit 0 linear, bit 1
    // angular, kept by UpdateDampedAxes.
    uint8_t  m_damped;
    uint32_t m_syncedChangeCount;
    dBodyID  m_body;
    // A composite body's parts live in a space of their own inside the world's: the world's
    // collision pass meets them as one geometry, and they are tested against what that
    // geometry touches, never against each other. Null for the other body types.
    dSpaceID m_partSpace;
    // Where the library keeps the body's state, taken once when the body is made: the body
    // does not move in memory while it lives, and the step writes its state in place.
    const dReal* m_bodyPosition;
    const dReal* m_bodyQuaternion;
    const dReal* m_bodyLinearVelocity;
    const dReal* m_bodyAngularVelocity;
    // The body's mass as last handed to ODE; the mass setter rescales it.
    dMass    m_massBlock;
};
