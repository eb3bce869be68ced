#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectColliderAttributes.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"

ObjectColliderAttributes::~ObjectColliderAttributes()
{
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

bool ObjectColliderAttributes::Load(File& file, uint8_t) { return SkipBlock(file); }

bool ObjectColliderAttributes::Save(File& file) { return WriteEmptyBlock(file); }

void ObjectColliderAttributes::OnLeaveScene()
{
    if (m_geometryIDs.IsEmpty()) return;
    if (SceneDynamicsManager* manager = GetManager()) manager->RemoveObjectColliders(GetOwner());
}

void ObjectColliderAttributes::OnEnterScene()
{
    if (SceneDynamicsManager* manager = GetManager()) manager->BuildCollisionMesh(GetOwner());
}

void ObjectColliderAttributes::OnAttached()
{
    if (!m_geometryIDs.IsEmpty()) return;
    if (SceneDynamicsManager* manager = GetManager()) manager->BuildCollisionMesh(GetOwner());
}

void ObjectColliderAttributes::OnTransformChanged()
{
    SceneDynamicsManager* manager = GetManager();
    if (!manager) return;
    for (uint32_t id : m_geometryIDs) manager->UpdateGeometryTransform(id);
}

bool ObjectColliderAttributes::GetBoundingBox(BoundingBox& box)
{
    box = BoundingBox(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f));
    return true;
}

void ObjectColliderAttributes::SetCollisionEnabled(bool enabled)
{
    if (!GetOwner() || IsCollisionEnabled() == enabled) return;
    SceneDynamicsManager* manager = GetManager();
    if (!manager) return;
    for (uint32_t id : m_geometryIDs) manager->SetGeometryEnabled(id, enabled);
    m_state = enabled ? (m_state | kStateCollisionEnabled) : (m_state & ~uint32_t(kStateCollisionEnabled));
}

void ObjectColliderAttributes::AddGeometryID(uint32_t id)
{
    if (m_geometryIDs.Find(id) == Array<uint32_t, kMemoryTagObjects>::kInvalidIndex) m_geometryIDs.Add(id);
}

void ObjectColliderAttributes::RemoveGeometryID(uint32_t id)
{
    const uint32_t index = m_geometryIDs.Find(id);
    if (index != Array<uint32_t, kMemoryTagObjects>::kInvalidIndex) m_geometryIDs.RemoveAt(index);
}
