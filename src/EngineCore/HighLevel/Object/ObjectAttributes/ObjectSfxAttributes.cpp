/*
 * Runs the particle emitters, polygon trails and particle fields of one object. Loading, copying
 * and the Add methods all go through AppendEmitter or AppendTrail, which bind an instance to the
 * owner's transform before storing it. Fields are reference counted: the attribute keeps one
 * reference, and adding or removing a field walks the emitters so that they take it up or let it
 * go. Update turns the fields' local placement into world space, then steps emitters and trails
 * and marks the owner's bounds when a step reports a change. GetBoundingBox joins anchor points
 * and live bounds into one box.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include <cmath>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ParticleAttractorField.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ParticleVortexField.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"

namespace
{
constexpr uint32_t kChannelLoadSave = 3;

// 1.7 gives 1 and -0.2 gives 0. A NaN fails the first comparison and also comes out as 0.
float Clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Grows the box to hold lo and hi. The first call overwrites the box, so whatever the caller had
// in it never counts.
void Extend(BoundingBox& box, bool& started, const Vector3& lo, const Vector3& hi)
{
    if (!started)
    {
        box     = BoundingBox(lo, hi);
        started = true;
        return;
    }
    box.min = Vector3(std::fmin(box.min.x, lo.x), std::fmin(box.min.y, lo.y), std::fmin(box.min.z, lo.z));
    box.max = Vector3(std::fmax(box.max.x, hi.x), std::fmax(box.max.y, hi.y), std::fmax(box.max.z, hi.z));
}

// The two overloads let the SaveList template ask the same question of emitters and trails.
bool HasResource(const GFXParticleSystemInstance* e) { return e->GetParticleSystem() != nullptr; }
bool HasResource(const GFXPolygonTrailInstance* t) { return t->GetTrail() != nullptr; }

// Writes the one-byte count and the records of a list. Only the first 255 instances that have
// a resource are saved: one without has no record, and a count past a byte would make the
// reader take records for the next count.
template <class List>
void SaveList(File& file, const List& list, const char* what)
{
    // The count stands before the records in the file, so the list is walked once to count and
    // again to write.
    uint32_t savable = 0;
    for (uint32_t i = 0; i < list.GetCount(); ++i)
        if (HasResource(list[i])) ++savable;
    if (savable > ObjectSfxAttributes::kMaxSavedCount)
    {
        Log::WarningF(kChannelLoadSave, "Object holds %u %s: only the first %u are saved", savable, what,
                      ObjectSfxAttributes::kMaxSavedCount);
        savable = ObjectSfxAttributes::kMaxSavedCount;
    }
    // This byte must match the number of records that follow. With 300 savable instances it is
    // 255, and the loop below stops after 255 records.
    file.WriteUInt8(uint8_t(savable));
    uint32_t written = 0;
    // The limit is on records written, not on list positions, so an instance without a resource
    // uses up no place.
    for (uint32_t i = 0; i < list.GetCount() && written < savable; ++i)
        if (HasResource(list[i]))
        {
            list[i]->Save(file);
            ++written;
        }
}
}

ObjectSfxAttributes::~ObjectSfxAttributes()
{
    // Fields first: each emitter drops its reference as the field leaves it.
    RemoveAllParticleAttractorFields();
    RemoveAllParticleVortexFields();
    RemoveAllParticleEmitters();
    RemoveAllTrails();
    m_attractors.RemoveAll(true);
    m_vortices.RemoveAll(true);
}

// ---- record ----

bool ObjectSfxAttributes::Load(File& file, uint8_t version)
{
    // Loaded instances are appended to those already in the lists; nothing is removed first.
    if (!file.BeginReadSection()) return false;
    LoadEmitters(file);
    // Older records end after the emitters and have no trail count to read.
    if (version >= kFirstTrailVersion) LoadTrails(file);
    file.EndReadSection();
    // A single emitter or trail that fails to load is dropped without changing this result; only a
    // section that cannot be opened gives false.
    return true;
}

void ObjectSfxAttributes::LoadEmitters(File& file)
{
    // Starts at 0 so that a read that leaves it untouched loads nothing.
    uint8_t count = 0;
    file.ReadUInt8(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        GFXParticleSystemInstance* emitter = VEK_NEW(GFXParticleSystemInstance, kMemoryTagParticles);
        if (!emitter)
        {
            // Its record is passed over so the ones after it still read.
            if (file.BeginReadSection()) file.EndReadSection();
            continue;
        }
        // The order matters: an emitter whose record fails is never appended, so the delete cannot
        // leave a dangling pointer in the list. If appending fails, the emitter is still ours to
        // free.
        if (!emitter->Load(file) || !AppendEmitter(emitter)) VEK_DELETE(emitter);
    }
}

void ObjectSfxAttributes::LoadTrails(File& file)
{
    uint8_t count = 0;
    file.ReadUInt8(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        GFXPolygonTrailInstance* trail = VEK_NEW(GFXPolygonTrailInstance, kMemoryTagTrails);
        if (!trail)
        {
            // As with the emitters, the section of a trail that could not be allocated is opened
            // and closed to reach the next record.
            if (file.BeginReadSection()) file.EndReadSection();
            continue;
        }
        if (!trail->Load(file) || !AppendTrail(trail)) VEK_DELETE(trail);
    }
}

bool ObjectSfxAttributes::Save(File& file)
{
    if (!file.BeginWriteSection()) return false;
    // Load reads in this same order, emitters and then trails. Both counts are written even when a
    // list is empty.
    SaveList(file, m_emitters, "particle emitters");
    SaveList(file, m_trails, "polygon trails");
    file.EndWriteSection();
    return true;
}

// ---- the attribute's other operations ----

bool ObjectSfxAttributes::CopyFrom(const Object& source)
{
    const ObjectSfxAttributes* other = source.GetSfxAttributes();
    // Must come before the removals below, which would otherwise empty the very lists to be
    // copied.
    if (other == this) return true;
    RemoveAllParticleEmitters();
    RemoveAllTrails();
    // A source without this attribute leaves the object with no emitters or trails, and that
    // counts as success.
    if (!other) return true;
    for (uint32_t i = 0; i < other->m_emitters.GetCount(); ++i)
    {
        const GFXParticleSystemInstance* from = other->m_emitters[i];
        // The copy is a new instance bound to this object's transform. It takes over the resource
        // and the local placement, not the live particles. One that cannot be made is skipped, so
        // later copies may sit at a lower index than in the source.
        if (GFXParticleSystemInstance* to = AddParticleEmitter(from->GetParticleSystem()))
        {
            to->translation = from->translation;
            to->rotation    = from->rotation;
        }
    }
    for (uint32_t i = 0; i < other->m_trails.GetCount(); ++i)
    {
        const GFXPolygonTrailInstance* from = other->m_trails[i];
        if (GFXPolygonTrailInstance* to = AddTrail(from->GetTrail()))
        {
            to->anchor0 = from->anchor0;
            to->anchor1 = from->anchor1;
        }
    }
    return true;
}

bool ObjectSfxAttributes::CollectResources(uint32_t kindFilter, ResourceRefList& list, bool onlyModified, bool)
{
    // Every instance is asked, with no early exit, because each call may add to the list; the
    // result only tells whether at least one did.
    bool added = false;
    for (uint32_t i = 0; i < m_emitters.GetCount(); ++i)
        if (m_emitters[i]->GetDependencies(kindFilter, list, onlyModified)) added = true;
    for (uint32_t i = 0; i < m_trails.GetCount(); ++i)
        if (m_trails[i]->GetDependencies(kindFilter, list, onlyModified)) added = true;
    return added;
}

void ObjectSfxAttributes::OnSceneStart()
{
    for (uint32_t i = 0; i < m_emitters.GetCount(); ++i) m_emitters[i]->Reset();
    for (uint32_t i = 0; i < m_trails.GetCount(); ++i) m_trails[i]->Reset();
}

// Flags the owner's own bounds and passes the change on to its parent, if it has one. Without an
// owner there is nothing to mark.
void ObjectSfxAttributes::MarkBoundsOutOfDate()
{
    Object* owner = GetOwner();
    if (!owner) return;
    owner->SetActivityFlag(Object::kActivityBoundsOutOfDate, true);
    if (Object* parent = owner->GetParent()) parent->InvalidateBoundingVolumes(true, false);
}

// Without an owner the fields keep their last world placement and the emitters are stepped with a
// null scene.
void ObjectSfxAttributes::Update(float dt)
{
    Object* owner = GetOwner();
    if (owner)
    {
        // The fields' world placement, read by the emitters' steps that follow.
        Transform& t = owner->GetTransform();
        for (uint32_t i = 0; i < m_attractors.GetCount(); ++i)
        {
            ParticleAttractorField* field = m_attractors[i];
            // At most two points of an attractor are placed, even if it reports more.
            for (uint32_t k = 0; k < field->GetPointCount() && k < 2; ++k)
            {
                // LocalToGlobal rewrites its argument, so it works on a copy. The local point
                // stays as set and is placed afresh each frame from the owner's current transform.
                Vector3 p = field->GetLocalPoint(k);
                t.LocalToGlobal(p, true, true, true, true);
                field->SetGlobalPoint(k, p);
            }
        }
        for (uint32_t i = 0; i < m_vortices.GetCount(); ++i)
        {
            ParticleVortexField* field = m_vortices[i];
            Vector3 position = field->localPosition;
            t.LocalToGlobal(position, true, true, true, true);
            field->globalPosition = position;
            Vector3 axis = field->localAxis;
            // The first switch is false here but true for the positions: the axis is a direction,
            // not a place.
            t.LocalToGlobal(axis, false, true, true, true);
            field->globalAxis = axis;
        }
    }
    Scene* scene = owner ? owner->GetScene() : nullptr;
    // Emitters are stepped only after the loops above, so they see this frame's field placement
    // and not the last one's.
    for (uint32_t i = 0; i < m_emitters.GetCount(); ++i)
        if (m_emitters[i]->Update(dt, scene)) MarkBoundsOutOfDate();
    for (uint32_t i = 0; i < m_trails.GetCount(); ++i)
        if (m_trails[i]->Update(dt)) MarkBoundsOutOfDate();
}

bool ObjectSfxAttributes::GetBoundingBox(BoundingBox& box)
{
    // Returns before anything is written, so the caller's box is unchanged when there are no
    // effects. Fields alone do not count as effects.
    if (!HasEffects()) return false;
    Object* owner   = GetOwner();
    bool    started = false;
    // Takes the point by value, which leaves the stored translation or anchor in local space.
    // Without an owner the point comes back unchanged.
    auto    toWorld = [owner](Vector3 p) {
        if (owner) owner->GetTransform().LocalToGlobal(p, true, true, true, true);
        return p;
    };
    for (uint32_t i = 0; i < m_emitters.GetCount(); ++i)
    {
        const GFXParticleSystemInstance* emitter = m_emitters[i];
        // The emitter's own place counts even with no live particles. With an unturned, unscaled
        // owner at (10, 0, 0) and a translation of (0, 1, 0), an idle emitter alone gives a box
        // whose corners are both (10, 1, 0).
        const Vector3 at = toWorld(emitter->translation);
        Extend(box, started, at, at);
        // The live bounds are joined as they are, without toWorld: they are taken to be in world
        // space already. They are read only while there are live particles.
        if (emitter->GetLiveCount() != 0) Extend(box, started, emitter->GetBoundingMin(), emitter->GetBoundingMax());
    }
    for (uint32_t i = 0; i < m_trails.GetCount(); ++i)
    {
        const GFXPolygonTrailInstance* trail = m_trails[i];
        const Vector3 a = toWorld(trail->anchor0), b = toWorld(trail->anchor1);
        Extend(box, started, a, a);
        Extend(box, started, b, b);
        // As for emitters, these bounds skip toWorld and are read only when the trail has points;
        // the two anchors above count in any case.
        if (trail->GetPointCount() != 0) Extend(box, started, trail->GetBoundingMin(), trail->GetBoundingMax());
    }
    return true;
}

// ---- emitters and trails ----

void ObjectSfxAttributes::Bind(GFXParticleSystemInstance* emitter)
{
    // Passes the address of the owner's own transform. Without an owner no transform is set.
    if (Object* owner = GetOwner()) emitter->SetTransform(&owner->GetTransform());
}

void ObjectSfxAttributes::Bind(GFXPolygonTrailInstance* trail)
{
    if (Object* owner = GetOwner()) trail->SetTransform(&owner->GetTransform());
}

// On false the list has not taken the emitter, and the caller must free it. Both callers,
// LoadEmitters and AddParticleEmitter, do so.
bool ObjectSfxAttributes::AppendEmitter(GFXParticleSystemInstance* emitter)
{
    Bind(emitter);
    return m_emitters.Add(emitter) != m_emitters.kInvalidIndex;
}

// Ownership works as in AppendEmitter: the caller frees the trail when this returns false.
bool ObjectSfxAttributes::AppendTrail(GFXPolygonTrailInstance* trail)
{
    Bind(trail);
    return m_trails.Add(trail) != m_trails.kInvalidIndex;
}

GFXParticleSystemInstance* ObjectSfxAttributes::AddParticleEmitter(GFXParticleSystem* system)
{
    GFXParticleSystemInstance* emitter = VEK_NEW(GFXParticleSystemInstance, kMemoryTagParticles);
    if (!emitter) return nullptr;
    emitter->SetParticleSystem(system);
    if (!AppendEmitter(emitter))
    {
        VEK_DELETE(emitter);
        return nullptr;
    }
    return emitter;
}

GFXPolygonTrailInstance* ObjectSfxAttributes::AddTrail(GFXPolygonTrail* trail)
{
    GFXPolygonTrailInstance* instance = VEK_NEW(GFXPolygonTrailInstance, kMemoryTagTrails);
    if (!instance) return nullptr;
    instance->SetTrail(trail);
    if (!AppendTrail(instance))
    {
        VEK_DELETE(instance);
        return nullptr;
    }
    return instance;
}

void ObjectSfxAttributes::RemoveParticleEmitterAt(uint32_t index)
{
    if (index >= m_emitters.GetCount()) return;
    // The pointer is fetched before RemoveAt, since afterwards the index names another emitter or
    // none. Removing index 1 of 3 leaves the old last one at index 1.
    GFXParticleSystemInstance* emitter = m_emitters[index];
    m_emitters.RemoveAt(index);
    VEK_DELETE(emitter);
}

void ObjectSfxAttributes::RemoveTrailAt(uint32_t index)
{
    if (index >= m_trails.GetCount()) return;
    GFXPolygonTrailInstance* trail = m_trails[index];
    m_trails.RemoveAt(index);
    VEK_DELETE(trail);
}

// Works from the last index down, so no remaining emitter has to change its place.
void ObjectSfxAttributes::RemoveAllParticleEmitters()
{
    while (!m_emitters.IsEmpty()) RemoveParticleEmitterAt(m_emitters.GetCount() - 1);
    m_emitters.RemoveAll(true);
}

// Takes index 0 until the list is empty; each removal brings another trail to the front.
void ObjectSfxAttributes::RemoveAllTrails()
{
    while (!m_trails.IsEmpty()) RemoveTrailAt(0);
    m_trails.RemoveAll(true);
}

// ---- fields ----

uint32_t ObjectSfxAttributes::AddParticleAttractorField(uint8_t shapeType)
{
    // The new field comes with the reference that the attribute keeps, so none is taken here.
    ParticleAttractorField* field = VEK_NEW(ParticleAttractorField, kMemoryTagParticles, shapeType);
    if (!field) return kInvalidField;
    const uint32_t index = m_attractors.Add(field);
    if (index == m_attractors.kInvalidIndex)
    {
        // Gives up that one reference instead of deleting, as fields are counted. No emitter has
        // seen the field yet.
        field->Release();
        return kInvalidField;
    }
    // Emitters get the field only once it is stored. With three emitters that each take a
    // reference, the field is then held four times.
    for (uint32_t i = 0; i < m_emitters.GetCount(); ++i) m_emitters[i]->AddField(field);
    return index;
}

uint32_t ObjectSfxAttributes::AddParticleVortexField()
{
    ParticleVortexField* field = VEK_NEW(ParticleVortexField, kMemoryTagParticles);
    if (!field) return kInvalidField;
    const uint32_t index = m_vortices.Add(field);
    if (index == m_vortices.kInvalidIndex)
    {
        field->Release();
        return kInvalidField;
    }
    // Reaches the emitters present now; the loop is not repeated for emitters added later.
    for (uint32_t i = 0; i < m_emitters.GetCount(); ++i) m_emitters[i]->AddField(field);
    return index;
}

void ObjectSfxAttributes::RemoveParticleAttractorField(uint32_t index)
{
    if (index >= m_attractors.GetCount()) return;
    ParticleAttractorField* field = m_attractors[index];
    // The attribute's own reference is dropped last, so the pointer stays valid while the emitters
    // let go of the field.
    for (uint32_t i = 0; i < m_emitters.GetCount(); ++i) m_emitters[i]->RemoveField(field);
    // Indices handed out earlier may now name a different field or none.
    m_attractors.RemoveAt(index);
    field->Release();
}

void ObjectSfxAttributes::RemoveParticleVortexField(uint32_t index)
{
    if (index >= m_vortices.GetCount()) return;
    ParticleVortexField* field = m_vortices[index];
    // Same order as for attractors: emitters first, then the list, then the attribute's reference.
    for (uint32_t i = 0; i < m_emitters.GetCount(); ++i) m_emitters[i]->RemoveField(field);
    m_vortices.RemoveAt(index);
    field->Release();
}

void ObjectSfxAttributes::RemoveAllParticleAttractorFields()
{
    while (!m_attractors.IsEmpty()) RemoveParticleAttractorField(m_attractors.GetCount() - 1);
}

void ObjectSfxAttributes::RemoveAllParticleVortexFields()
{
    while (!m_vortices.IsEmpty()) RemoveParticleVortexField(m_vortices.GetCount() - 1);
}

void ObjectSfxAttributes::SetParticleAttractorFieldStrength(uint32_t index, float strength)
{
    if (index < m_attractors.GetCount()) m_attractors[index]->SetStrength(strength);
}

void ObjectSfxAttributes::SetParticleAttractorFieldPointPosition(uint32_t index, const Vector3& position)
{
    // Changes the local point only; the world point follows in the next Update.
    if (index < m_attractors.GetCount()) m_attractors[index]->SetLocalPoint(0, position);
}

void ObjectSfxAttributes::SetParticleVortexFieldStrength(uint32_t index, float strength)
{
    if (index < m_vortices.GetCount()) m_vortices[index]->SetStrength(strength);
}

void ObjectSfxAttributes::SetParticleVortexFieldRadialPull(uint32_t index, float value)
{
    if (index < m_vortices.GetCount()) m_vortices[index]->radialPull = value;
}

void ObjectSfxAttributes::SetParticleVortexFieldAxialDrop(uint32_t index, float value)
{
    if (index < m_vortices.GetCount()) m_vortices[index]->axialDrop = value;
}

void ObjectSfxAttributes::SetParticleVortexFieldOrbitalSpeed(uint32_t index, float value)
{
    if (index < m_vortices.GetCount()) m_vortices[index]->orbitalSpeed = value;
}

void ObjectSfxAttributes::SetParticleVortexFieldRadialPullDamping(uint32_t index, float value)
{
    // Clamped here because the member is written directly, with no setter of the field in between.
    if (index < m_vortices.GetCount()) m_vortices[index]->radialPullDamping = Clamp01(value);
}

void ObjectSfxAttributes::SetParticleVortexFieldAxialDropDamping(uint32_t index, float value)
{
    if (index < m_vortices.GetCount()) m_vortices[index]->axialDropDamping = Clamp01(value);
}

void ObjectSfxAttributes::SetParticleVortexFieldOrbitalSpeedDamping(uint32_t index, float value)
{
    if (index < m_vortices.GetCount()) m_vortices[index]->orbitalSpeedDamping = Clamp01(value);
}

void ObjectSfxAttributes::SetParticleVortexFieldPosition(uint32_t index, const Vector3& position)
{
    // The world position that emitters read stays as it was until the next Update carries this one
    // over.
    if (index < m_vortices.GetCount()) m_vortices[index]->localPosition = position;
}
