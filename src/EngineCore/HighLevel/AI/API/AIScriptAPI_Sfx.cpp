#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Sfx.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Object.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ParticleAttractorField.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ParticleVortexField.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"

// The effects of an sfx object: its particle emitters (run state, placement, factors, living
// particles, kill box and custom force), the attractor and vortex fields acting on their
// particles, and its polygon trails. Every entry acts only on an object with the sfx kind and,
// where it takes an index, on an item below the count of the list it addresses; anything else
// makes a setter do nothing and a getter give its neutral result. Values are plain stores: the
// emitters' and trails' steps run on the frame thread and read them at the next update.
namespace
{
typedef AIScriptAPI::Call         Call;
typedef GFXParticleSystemInstance Emitter;
typedef GFXPolygonTrailInstance   Trail;

constexpr float kDegreesToRadians = 0.017453292f;
// Emitters hold the initial speed in units per second, 8 for the script's factor 1.
constexpr float kSpeedPerFactor = 8.0f;
constexpr float kFactorPerSpeed = 0.125f;
// Particles age at 1 / factor of their rate: a factor of 0 would stop time.
constexpr float kSmallestLifeTimeFactor = 0.0001f;
// What the getters give without an emitter.
constexpr float kNeutralFactor  = 1.0f;
constexpr float kNeutralKillBox = 9999.0f;

// ---- the object and its lists

Object* SfxObject(Call& call) { return call.GetObject(0, ObjectAttributes::kTypeSfx); }

ObjectSfxAttributes* SfxOf(Call& call)
{
    Object* object = SfxObject(call);
    return object ? object->GetSfxAttributes() : nullptr;
}

// One of the attribute's four lists: its count, and its item at an index below the count.
template <typename T, uint32_t (ObjectSfxAttributes::*count)() const, T* (ObjectSfxAttributes::*at)(uint32_t) const>
struct ItemList
{
    typedef T Item;
    static uint32_t Count(const ObjectSfxAttributes& s) { return (s.*count)(); }
    static Item*    At(const ObjectSfxAttributes& s, uint32_t i) { return (s.*at)(i); }
};
typedef ItemList<Emitter, &ObjectSfxAttributes::GetParticleEmitterCount, &ObjectSfxAttributes::GetParticleEmitterAt> Emitters;
typedef ItemList<Trail, &ObjectSfxAttributes::GetTrailCount, &ObjectSfxAttributes::GetTrailAt> Trails;
typedef ItemList<ParticleAttractorField, &ObjectSfxAttributes::GetParticleAttractorFieldCount,
                 &ObjectSfxAttributes::GetParticleAttractorFieldAt>
    Attractors;
typedef ItemList<ParticleVortexField, &ObjectSfxAttributes::GetParticleVortexFieldCount,
                 &ObjectSfxAttributes::GetParticleVortexFieldAt>
    Vortices;

// The item nIndex (argument 1) names in the object's list, its object in owner; null for an
// object without the sfx kind or an index at or past the list's count (the attribute's
// accessors do not check).
template <class Items>
typename Items::Item* ItemOf(Call& call, Object** owner = nullptr)
{
    Object* object = SfxObject(call);
    if (!object) return nullptr;
    const ObjectSfxAttributes& sfx   = *object->GetSfxAttributes();
    const uint32_t             index = call.GetUnsigned(1);
    if (index >= Items::Count(sfx)) return nullptr;
    if (owner) *owner = object;
    return Items::At(sfx, index);
}

template <class Items>
void GetCount(Call& call)
{
    const ObjectSfxAttributes* sfx = SfxOf(call);
    call.PutUnsigned(sfx ? Items::Count(*sfx) : 0);
}

template <class Items, void (Items::Item::*action)()>
void ActOnOne(Call& call)
{
    if (typename Items::Item* item = ItemOf<Items>(call)) (item->*action)();
}

// From index 0 up; an object without items is not changed.
template <class Items, void (Items::Item::*action)()>
void ActOnEvery(Call& call)
{
    const ObjectSfxAttributes* sfx = SfxOf(call);
    const uint32_t             n   = sfx ? Items::Count(*sfx) : 0;
    for (uint32_t i = 0; i < n; ++i) (Items::At(*sfx, i)->*action)();
}

// ---- numbers, places and turns

void PutNils(Call& call, int count)
{
    for (int i = 0; i < count; ++i) call.PutNil();
}

// (x, y, z) of arguments 2 to 4, in the space argument 5 names, brought into the object's own
// space: a point with the object's translation, a direction without it. In parent space only
// the object's own translation, rotation and scale are undone; any space past the parent's is
// the object's own.
Vector3 IntoObjectSpace(Call& call, Object& object, bool isPoint)
{
    Vector3        v     = call.GetVector(2);
    const uint32_t space = call.GetUnsigned(5);
    Transform&     t     = object.GetTransform();
    if (space == Transform::kGlobalSpace) t.GlobalToLocal(v, isPoint, true, true, true);
    else if (space == Transform::kParentSpace) t.ParentToLocal(v, isPoint, true, true);
    return v;
}

// A point of the object's space in the space of the argument.
Vector3 OutOfObjectSpace(Vector3 p, Object& object, uint32_t space)
{
    Transform& t = object.GetTransform();
    if (space == Transform::kGlobalSpace) t.LocalToGlobal(p, true, true, true, true);
    else if (space == Transform::kParentSpace) t.LocalToParent(p, true, true, true, true);
    return p;
}


// A place of an item (an emitter's position or custom force, a vortex's centre, a trail's
// anchor) set from the script's space.
template <class Items, Vector3 Items::Item::*place, bool isPoint>
void SetPlace(Call& call)
{
    Object* owner = nullptr;
    if (typename Items::Item* item = ItemOf<Items>(call, &owner)) item->*place = IntoObjectSpace(call, *owner, isPoint);
}

// ---------------------------------------------------------------- emitters

// Above 0 as given, else 0 (NaN included).
float NotBelowZero(float v) { return v > 0.0f ? v : 0.0f; }
float GenerationRate(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }
float LifeTimeFactor(float v) { return v > kSmallestLifeTimeFactor ? v : kSmallestLifeTimeFactor; }
float InitialSpeed(float v) { return v > 0.0f ? kSpeedPerFactor * v : 0.0f; }

template <float Emitter::*value, float (*clamp)(float)>
void SetFactor(Call& call)
{
    if (Emitter* e = ItemOf<Emitters>(call)) e->*value = clamp(call.GetNumber(2));
}

template <float Emitter::*value>
void GetFactor(Call& call)
{
    const Emitter* e = ItemOf<Emitters>(call);
    call.PutNumber(e ? e->*value : kNeutralFactor);
}

void GetParticleEmitterInitialSpeedFactorAt(Call& call)
{
    const Emitter* e = ItemOf<Emitters>(call);
    call.PutNumber(e ? e->initialSpeed * kFactorPerSpeed : kNeutralFactor);
}

// Stored as given: the hidden entry knows no space.
void SetParticleEmitterPositionAt(Call& call)
{
    if (Emitter* e = ItemOf<Emitters>(call)) e->translation = call.GetVector(2);
}

// The turn into the object's space is right-multiplied by the inverse of each rotation undone
// and left unnormalised.
void SetParticleEmitterRotationAt(Call& call)
{
    Object*  owner = nullptr;
    Emitter* e     = ItemOf<Emitters>(call, &owner);
    if (!e) return;
    Quaternion       q     = AIScriptAPI_Object::StoredRotationFromEuler(call, 2);
    const uint32_t   space = call.GetUnsigned(5);
    const Transform& t     = owner->GetTransform();
    if (space == Transform::kGlobalSpace) t.AccumulateInheritedRotation(q);
    else if (space == Transform::kParentSpace) t.MultiplyByInverseRotation(q);
    e->rotation = q;
}

void SetParticleEmitterOrientationAt(Call& call)
{
    if (Emitter* e = ItemOf<Emitters>(call)) e->rotation = AIScriptAPI_Object::StoredRotationFromEuler(call, 2);
}

// ---- living particles: the copy the last finished step published, never a step in progress

const GFXParticle* LivingParticleOf(Call& call)
{
    const Emitter* e = ItemOf<Emitters>(call);
    if (!e) return nullptr;
    const uint32_t n = call.GetUnsigned(2);
    return n < e->GetLiveCount() && e->GetParticles() ? &e->GetParticles()[n] : nullptr;
}

void GetParticleEmitterAliveParticleCountAt(Call& call)
{
    const Emitter* e = ItemOf<Emitters>(call);
    call.PutUnsigned(e ? e->GetLiveCount() : 0);
}

// As the particle holds it: world space, or the object's for a system keeping its particles there.
void GetParticleEmitterAliveParticlePositionAt(Call& call)
{
    const GFXParticle* p = LivingParticleOf(call);
    if (p) call.PutVector(p->position);
    else PutNils(call, 3);
}

void GetParticleEmitterAliveParticleSizeAt(Call& call)
{
    const GFXParticle* p = LivingParticleOf(call);
    if (p) call.PutNumber(p->size);
    else call.PutNil();
}

// ---- kill box, custom force and their options

// Stored as given: no space, no ordering; a minimum above its maximum leaves no particle inside.
void SetParticleEmitterKillBoxAt(Call& call)
{
    if (Emitter* e = ItemOf<Emitters>(call))
    {
        e->killBoxMin = call.GetVector(2);
        e->killBoxMax = call.GetVector(5);
    }
}

void GetParticleEmitterKillBoxAt(Call& call)
{
    const Emitter* e = ItemOf<Emitters>(call);
    call.PutVector(e ? e->killBoxMin : Vector3(-kNeutralKillBox, -kNeutralKillBox, -kNeutralKillBox));
    call.PutVector(e ? e->killBoxMax : Vector3(kNeutralKillBox, kNeutralKillBox, kNeutralKillBox));
}

template <uint16_t option>
void SetOption(Call& call)
{
    if (Emitter* e = ItemOf<Emitters>(call)) e->options = call.GetBoolean(2) ? uint16_t(e->options | option) : uint16_t(e->options & ~option);
}

template <uint16_t option>
void GetOption(Call& call)
{
    const Emitter* e = ItemOf<Emitters>(call);
    call.PutBoolean(e && (e->options & option) != 0);
}

// In the object's space: there is no space to ask for.
void GetParticleEmitterCustomForce(Call& call)
{
    const Emitter* e = ItemOf<Emitters>(call);
    call.PutVector(e ? e->customForce : Vector3::Zero());
}

// ---------------------------------------------------------------- fields

// The field lists take the shape type's low 8 bits unchecked: only the point moves particles,
// the others are kept and reported. An object without emitters still keeps the field.
void AddParticleAttractorField(Call& call)
{
    ObjectSfxAttributes* sfx   = SfxOf(call);
    const uint8_t        shape = uint8_t(call.GetUnsigned(1));
    call.PutBoolean(sfx && sfx->AddParticleAttractorField(shape) != ObjectSfxAttributes::kInvalidField);
}

void AddParticleVortexField(Call& call)
{
    ObjectSfxAttributes* sfx = SfxOf(call);
    call.PutBoolean(sfx && sfx->AddParticleVortexField() != ObjectSfxAttributes::kInvalidField);
}

// The attribute checks the index and takes the field from every emitter before it lets it go.
template <void (ObjectSfxAttributes::*remove)(uint32_t)>
void RemoveField(Call& call)
{
    if (ObjectSfxAttributes* sfx = SfxOf(call)) (sfx->*remove)(call.GetUnsigned(1));
}

template <void (ObjectSfxAttributes::*removeAll)()>
void RemoveAllFields(Call& call)
{
    if (ObjectSfxAttributes* sfx = SfxOf(call)) (sfx->*removeAll)();
}

// A field value stored through the attribute, which checks the index and clamps the dampings.
template <void (ObjectSfxAttributes::*set)(uint32_t, float)>
void SetFieldValue(Call& call)
{
    if (ObjectSfxAttributes* sfx = SfxOf(call)) (sfx->*set)(call.GetUnsigned(1), call.GetNumber(2));
}

template <class Items>
void GetFieldStrength(Call& call)
{
    const ParticleField* field = ItemOf<Items>(call);
    if (field) call.PutNumber(field->GetStrength());
    else call.PutNil();
}

template <float ParticleVortexField::*value>
void GetVortexValue(Call& call)
{
    const ParticleVortexField* field = ItemOf<Vortices>(call);
    if (field) call.PutNumber(field->*value);
    else call.PutNil();
}

void GetParticleAttractorFieldShapeType(Call& call)
{
    const ParticleAttractorField* field = ItemOf<Attractors>(call);
    if (field) call.PutUnsigned(field->GetShapeType());
    else call.PutNil();
}

void SetParticleAttractorFieldPointPosition(Call& call)
{
    Object* owner = nullptr;
    if (ParticleAttractorField* field = ItemOf<Attractors>(call, &owner)) field->SetLocalPoint(0, IntoObjectSpace(call, *owner, true));
}

void GetParticleAttractorFieldPointPosition(Call& call)
{
    Object*                       owner = nullptr;
    const ParticleAttractorField* field = ItemOf<Attractors>(call, &owner);
    if (!field) return PutNils(call, 3);
    call.PutVector(OutOfObjectSpace(field->GetLocalPoint(0), *owner, call.GetUnsigned(2)));
}

void StartParticleEmitterAt(Call& call) { ActOnOne<Emitters, &Emitter::Start>(call); }
void StopParticleEmitterAt(Call& call) { ActOnOne<Emitters, &Emitter::Stop>(call); }
void PauseParticleEmitterAt(Call& call) { ActOnOne<Emitters, &Emitter::Pause>(call); }
void StartAllParticleEmitters(Call& call) { ActOnEvery<Emitters, &Emitter::Start>(call); }
void StopAllParticleEmitters(Call& call) { ActOnEvery<Emitters, &Emitter::Stop>(call); }
void PauseAllParticleEmitters(Call& call) { ActOnEvery<Emitters, &Emitter::Pause>(call); }
void GetParticleEmitterCount(Call& call) { GetCount<Emitters>(call); }
void SetParticleEmitterTranslationAt(Call& call) { SetPlace<Emitters, &Emitter::translation, true>(call); }
void SetParticleEmitterCustomForce(Call& call) { SetPlace<Emitters, &Emitter::customForce, false>(call); }
void SetParticleEmitterUniformScaleAt(Call& call) { SetFactor<&Emitter::uniformScale, &NotBelowZero>(call); }
void SetParticleEmitterGenerationRateAt(Call& call) { SetFactor<&Emitter::generationRateFactor, &GenerationRate>(call); }
void SetParticleEmitterLifeTimeFactorAt(Call& call) { SetFactor<&Emitter::lifeTimeFactor, &LifeTimeFactor>(call); }
void SetParticleEmitterInitialSpeedFactorAt(Call& call) { SetFactor<&Emitter::initialSpeed, &InitialSpeed>(call); }
void GetParticleEmitterUniformScaleAt(Call& call) { GetFactor<&Emitter::uniformScale>(call); }
void GetParticleEmitterGenerationRateAt(Call& call) { GetFactor<&Emitter::generationRateFactor>(call); }
void GetParticleEmitterLifeTimeFactorAt(Call& call) { GetFactor<&Emitter::lifeTimeFactor>(call); }
void SetParticleEmitterUseKillBoxAt(Call& call) { SetOption<Emitter::kOptionKillBox>(call); }
void GetParticleEmitterUseKillBoxAt(Call& call) { GetOption<Emitter::kOptionKillBox>(call); }
void SetParticleEmitterUseCustomForce(Call& call) { SetOption<Emitter::kOptionCustomForce>(call); }
void GetParticleEmitterUseCustomForce(Call& call) { GetOption<Emitter::kOptionCustomForce>(call); }
void GetParticleAttractorFieldCount(Call& call) { GetCount<Attractors>(call); }
void RemoveParticleAttractorField(Call& call) { RemoveField<&ObjectSfxAttributes::RemoveParticleAttractorField>(call); }
void RemoveAllParticleAttractorFields(Call& call) { RemoveAllFields<&ObjectSfxAttributes::RemoveAllParticleAttractorFields>(call); }
void SetParticleAttractorFieldStrength(Call& call) { SetFieldValue<&ObjectSfxAttributes::SetParticleAttractorFieldStrength>(call); }
void GetParticleAttractorFieldStrength(Call& call) { GetFieldStrength<Attractors>(call); }
void RemoveParticleVortexField(Call& call) { RemoveField<&ObjectSfxAttributes::RemoveParticleVortexField>(call); }
void RemoveAllParticleVortexFields(Call& call) { RemoveAllFields<&ObjectSfxAttributes::RemoveAllParticleVortexFields>(call); }
void SetParticleVortexFieldStrength(Call& call) { SetFieldValue<&ObjectSfxAttributes::SetParticleVortexFieldStrength>(call); }
void GetParticleVortexFieldStrength(Call& call) { GetFieldStrength<Vortices>(call); }
void SetParticleVortexFieldOrbitalSpeed(Call& call) { SetFieldValue<&ObjectSfxAttributes::SetParticleVortexFieldOrbitalSpeed>(call); }
void GetParticleVortexFieldOrbitalSpeed(Call& call) { GetVortexValue<&ParticleVortexField::orbitalSpeed>(call); }
void SetParticleVortexFieldOrbitalSpeedDamping(Call& call) { SetFieldValue<&ObjectSfxAttributes::SetParticleVortexFieldOrbitalSpeedDamping>(call); }
void GetParticleVortexFieldOrbitalSpeedDamping(Call& call) { GetVortexValue<&ParticleVortexField::orbitalSpeedDamping>(call); }
void SetParticleVortexFieldRadialPull(Call& call) { SetFieldValue<&ObjectSfxAttributes::SetParticleVortexFieldRadialPull>(call); }
void GetParticleVortexFieldRadialPull(Call& call) { GetVortexValue<&ParticleVortexField::radialPull>(call); }
void SetParticleVortexFieldRadialPullDamping(Call& call) { SetFieldValue<&ObjectSfxAttributes::SetParticleVortexFieldRadialPullDamping>(call); }
void GetParticleVortexFieldRadialPullDamping(Call& call) { GetVortexValue<&ParticleVortexField::radialPullDamping>(call); }
void SetParticleVortexFieldAxialDrop(Call& call) { SetFieldValue<&ObjectSfxAttributes::SetParticleVortexFieldAxialDrop>(call); }
void GetParticleVortexFieldAxialDrop(Call& call) { GetVortexValue<&ParticleVortexField::axialDrop>(call); }
void SetParticleVortexFieldAxialDropDamping(Call& call) { SetFieldValue<&ObjectSfxAttributes::SetParticleVortexFieldAxialDropDamping>(call); }
void GetParticleVortexFieldAxialDropDamping(Call& call) { GetVortexValue<&ParticleVortexField::axialDropDamping>(call); }
void SetParticleVortexFieldPosition(Call& call) { SetPlace<Vortices, &ParticleVortexField::localPosition, true>(call); }
void GetTrailCount(Call& call) { GetCount<Trails>(call); }
void SetTrailAnchor0At(Call& call) { SetPlace<Trails, &Trail::anchor0, true>(call); }
void SetTrailAnchor1At(Call& call) { SetPlace<Trails, &Trail::anchor1, true>(call); }
void StartTrailAt(Call& call) { ActOnOne<Trails, &Trail::Start>(call); }
void PauseTrailAt(Call& call) { ActOnOne<Trails, &Trail::Pause>(call); }
void StopTrailAt(Call& call) { ActOnOne<Trails, &Trail::Stop>(call); }
void StartAllTrails(Call& call) { ActOnEvery<Trails, &Trail::Start>(call); }
void PauseAllTrails(Call& call) { ActOnEvery<Trails, &Trail::Pause>(call); }
void StopAllTrails(Call& call) { ActOnEvery<Trails, &Trail::Stop>(call); }
} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_SfxRecords.h"
