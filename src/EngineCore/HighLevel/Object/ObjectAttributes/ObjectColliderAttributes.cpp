/*
 * Keeps an object's collision geometries in step with its scene, transform and activity. The saved
 * flags say when collision must be off, while one state bit records whether it is on now. Entering
 * a scene, attaching or rebuilding has the scene's dynamics manager make the geometry and then
 * applies the flags; later changes go through SetCollisionEnabled. Without an owner in a scene
 * there is no manager, so flags can change but the state bit waits for the next build.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectColliderAttributes.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/AttributeBlockReader.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/LowLevel/Core/File.h"

ObjectColliderAttributes::~ObjectColliderAttributes()
{
    // The manager is reached through the owner and its scene, so both links must still be valid
    // when a collider with geometry is destroyed.
    if (!m_geometryIDs.IsEmpty())
        if (SceneDynamicsManager* manager = GetManager()) manager->RemoveObjectColliders(GetOwner());
    m_geometryIDs.RemoveAll(true);
}

SceneDynamicsManager* ObjectColliderAttributes::GetManager() const
{
    Object* owner = GetOwner();
    Scene*  scene = owner ? owner->GetScene() : nullptr;
    return scene ? scene->GetDynamicsManager() : nullptr;
}

bool ObjectColliderAttributes::IsOwnerActive() const
{
    return GetOwner() && (GetOwner()->GetActivityFlags() & Object::kActivityActive) != 0;
}

bool ObjectColliderAttributes::Load(File& file, uint8_t version)
{
    if (!file.BeginReadSection()) return false;
    // Older records hold no flags and leave the present ones as they are. The flags are stored
    // without switching collision; ApplyFlagsAfterBuild acts on them after the next build.
    if (version >= kFirstFlagsVersion)
    {
        AttributeBlockReader in(file);
        in.UInt32(m_flags);
    }
    file.EndReadSection();
    return true;
}

bool ObjectColliderAttributes::Save(File& file)
{
    if (!file.BeginWriteSection()) return false;
    file.WriteUInt32(m_flags);
    return file.EndWriteSection();
}

bool ObjectColliderAttributes::CopyFrom(const Object& source)
{
    const ObjectColliderAttributes* other =
        source.HasKind(kTypeCollider) ? source.GetColliderAttributes() : nullptr;
    if (!other) return true;
    const uint32_t flags = other->m_flags; // the source may be this collider's own owner
    // The setters are used so that live collision follows the flags. With both set and an active
    // owner, the first call leaves collision on and the second turns it off.
    SetDisabledWhenObjectInactive((flags & kFlagDisabledWhenObjectInactive) != 0);
    SetAlwaysDisabled((flags & kFlagAlwaysDisabled) != 0);
    return true;
}

void ObjectColliderAttributes::ApplyFlagsAfterBuild()
{
    if (SceneDynamicsManager* manager = GetManager())
    {
        // The inner block releases the mutex before SetCollisionEnabled below takes it again.
        MutexLock lock(manager->GetMutex());
        // Set directly, without calls for each mesh. If the bit were still off from before the
        // build, SetCollisionEnabled(false) would see no change, return early and leave the new
        // meshes as built.
        m_state |= kStateCollisionEnabled;
    }
    if (IsAlwaysDisabled() || (IsDisabledWhenObjectInactive() && !IsOwnerActive())) SetCollisionEnabled(false);
}

void ObjectColliderAttributes::OnLeaveScene()
{
    // With no geometry there is nothing to remove from the old scene.
    if (m_geometryIDs.IsEmpty()) return;
    if (SceneDynamicsManager* manager = GetManager()) manager->RemoveObjectColliders(GetOwner());
}

void ObjectColliderAttributes::OnEnterScene()
{
    SceneDynamicsManager* manager = GetManager();
    if (!manager) return;
    manager->BuildCollisionMesh(GetOwner());
    ApplyFlagsAfterBuild();
}

void ObjectColliderAttributes::OnAttached()
{
    // Builds only for an owner already in a scene and only if no geometry exists; otherwise
    // OnEnterScene does the work later.
    if (!m_geometryIDs.IsEmpty()) return;
    SceneDynamicsManager* manager = GetManager();
    if (!manager) return;
    manager->BuildCollisionMesh(GetOwner());
    ApplyFlagsAfterBuild();
}

void ObjectColliderAttributes::RebuildCollision()
{
    SceneDynamicsManager* manager = GetManager();
    if (!manager) return;
    // A rebuild replaces the meshes, so the flags have to be applied afresh.
    manager->RebuildObjectColliders(GetOwner());
    ApplyFlagsAfterBuild();
}

void ObjectColliderAttributes::OnTransformChanged()
{
    SceneDynamicsManager* manager = GetManager();
    if (!manager) return;
    for (uint32_t id : m_geometryIDs) manager->UpdateColliderTransform(id);
}

void ObjectColliderAttributes::OnActivate()
{
    // Without the inactivity flag, activation changes nothing. With it, collision comes on unless
    // the always-disabled flag holds it off.
    if (IsDisabledWhenObjectInactive()) SetCollisionEnabled(!IsAlwaysDisabled());
}

void ObjectColliderAttributes::OnDeactivate()
{
    if (IsDisabledWhenObjectInactive()) SetCollisionEnabled(false);
}

bool ObjectColliderAttributes::GetBoundingBox(BoundingBox& box)
{
    box = BoundingBox(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f));
    return true;
}

void ObjectColliderAttributes::SetCollisionEnabled(bool enabled)
{
    // An equal state returns before any mesh is visited. If there is no manager, the bit also
    // stays unchanged, so it does not claim a switch that never reached the meshes.
    if (!GetOwner() || IsCollisionEnabled() == enabled) return;
    SceneDynamicsManager* manager = GetManager();
    if (!manager) return;
    for (uint32_t id : m_geometryIDs) manager->SetColliderMeshEnabled(id, enabled);
    // A particle step's collider test reads the bit under the manager's mutex, maybe on another
    // thread.
    MutexLock lock(manager->GetMutex());
    m_state = enabled ? (m_state | kStateCollisionEnabled) : (m_state & ~uint32_t(kStateCollisionEnabled));
}

void ObjectColliderAttributes::SetAlwaysDisabled(bool set)
{
    if (IsAlwaysDisabled() == set) return;
    if (set)
    {
        m_flags |= kFlagAlwaysDisabled;
        SetCollisionEnabled(false);
        return;
    }
    m_flags &= ~uint32_t(kFlagAlwaysDisabled);
    if (!GetOwner()) return;
    // Lifting the flag does not always enable collision: an inactive owner with the inactivity
    // flag keeps it off.
    SetCollisionEnabled(IsDisabledWhenObjectInactive() ? IsOwnerActive() : true);
}

void ObjectColliderAttributes::SetDisabledWhenObjectInactive(bool set)
{
    if (IsDisabledWhenObjectInactive() == set) return;
    m_flags = set ? (m_flags | kFlagDisabledWhenObjectInactive) : (m_flags & ~uint32_t(kFlagDisabledWhenObjectInactive));
    // Always-disabled wins over activity. Otherwise setting the flag follows the owner's present
    // activity, and clearing it turns collision on even for an inactive owner.
    if (IsAlwaysDisabled()) SetCollisionEnabled(false);
    else if (set && GetOwner()) SetCollisionEnabled(IsOwnerActive());
    else SetCollisionEnabled(true);
}

void ObjectColliderAttributes::AddGeometryID(uint32_t id)
{
    // Duplicates are dropped, so the loops over the list handle each geometry once.
    if (m_geometryIDs.Find(id) == Array<uint32_t, kMemoryTagObjects>::kInvalidIndex) m_geometryIDs.Add(id);
}

void ObjectColliderAttributes::RemoveGeometryID(uint32_t id)
{
    // An unknown identifier is ignored.
    const uint32_t index = m_geometryIDs.Find(id);
    if (index != Array<uint32_t, kMemoryTagObjects>::kInvalidIndex) m_geometryIDs.RemoveAt(index);
}
