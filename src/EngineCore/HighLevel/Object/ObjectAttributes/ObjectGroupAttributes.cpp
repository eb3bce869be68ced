#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace
{
// The least a stored child takes: its section's size word.
const uint32_t kMinChildSize = 4;

// Children that a record keeps: not temporary, not made at run time, and really parented here.
bool IsSavedChild(const Object* child, const Object* owner)
{
    return !child->TestStateFlag(Object::kStateTemporary) && !(child->GetID() & Object::kRuntimeIDFlag) && child->GetParent() == owner;
}
}

ObjectGroupAttributes::~ObjectGroupAttributes() { RemoveAllChildren(true); }

bool ObjectGroupAttributes::Load(File& file, uint8_t)
{
    if (!file.BeginReadSection()) return false;
    const uint32_t end = file.GetReadEnd();
    uint32_t count = 0;
    file.ReadUInt32(count);
    // The count is trusted only as far as the block can hold child sections.
    const uint32_t room = file.GetPosition() < end ? (end - file.GetPosition()) / kMinChildSize : 0;
    if (count > room) count = room;
    ObjectFactory* factory = Kernel::GetInstance().GetObjectFactory();
    for (uint32_t i = 0; i < count && file.GetPosition() < end && !file.HasError(); ++i)
    {
        if (!file.BeginReadSection()) break;
        if (file.GetSectionSize() != 0)
        {
            if (Object::GetRecordDepth() >= Object::kMaxRecordDepth)
            {
                // Each level costs the reader stack: a file may not nest records without end.
                Log::Warning(kLogChannelLoadSave, "Skipped an object record nested too deep in its groups");
            }
            else if (Object* child = factory ? factory->CreateObject(0, 0) : nullptr)
            {
                child->Load(file);
                AddChild(child, false, -1);
                child->Release(); // the parent link keeps it
            }
        }
        file.EndReadSection();
    }
    return file.EndReadSection();
}

bool ObjectGroupAttributes::Save(File& file)
{
    Object* owner = GetOwner();
    if (!file.BeginWriteSection()) return false;
    uint32_t count = 0;
    for (Object* child : m_children)
        if (IsSavedChild(child, owner)) ++count;
    file.WriteUInt32(count);
    for (Object* child : m_children)
    {
        if (!IsSavedChild(child, owner) || !file.BeginWriteSection()) continue;
        child->Save(file);
        file.EndWriteSection();
    }
    return file.EndWriteSection();
}

bool ObjectGroupAttributes::CopyFrom(const Object& source)
{
    RemoveAllChildren(true);
    const ObjectGroupAttributes* other = source.GetGroupAttributes();
    ObjectFactory* factory = Kernel::GetInstance().GetObjectFactory();
    if (!other || !factory || other == this) return true;
    for (uint32_t i = 0; i < other->GetChildCount(); ++i)
    {
        Object* clone = factory->CloneObject(other->GetChildAt(i), 0);
        if (!clone) continue;
        // The parent link keeps the clone alive; the factory's reference goes, so a clone the
        // group refuses (too deep) dies here.
        AddChild(clone, false, -1);
        clone->Release();
    }
    return true;
}

bool ObjectGroupAttributes::CollectResources(uint32_t kindFilter, ResourceRefList& list, bool onlyModified, bool skipModel)
{
    bool added = false;
    for (Object* child : m_children) added |= child->CollectReferencedResources(kindFilter, list, onlyModified, skipModel);
    return added;
}

bool ObjectGroupAttributes::CollectModels(uint32_t kindMask, Array<ObjectModel*>& list)
{
    bool added = false;
    for (Object* child : m_children) added |= child->CollectReferencedModels(kindMask, list);
    return added;
}

bool ObjectGroupAttributes::GetBoundingBox(BoundingBox& box)
{
    if (m_children.IsEmpty()) return false;
    box = m_children[0]->GetBoundingBox();
    for (uint32_t i = 1; i < m_children.GetCount(); ++i)
    {
        const BoundingBox& b = m_children[i]->GetBoundingBox();
        if (b.min.x < box.min.x) box.min.x = b.min.x;
        if (b.min.y < box.min.y) box.min.y = b.min.y;
        if (b.min.z < box.min.z) box.min.z = b.min.z;
        if (b.max.x > box.max.x) box.max.x = b.max.x;
        if (b.max.y > box.max.y) box.max.y = b.max.y;
        if (b.max.z > box.max.z) box.max.z = b.max.z;
    }
    return true;
}

bool ObjectGroupAttributes::AddChild(Object* object, bool keepGlobal, int32_t index)
{
    Object* owner = GetOwner();
    if (!object || !owner) return false;
    if (object->GetParent() == owner) return true;
    if (object == owner || object->IsAncestorOf(owner)) return false; // no cycle may form
    if (!object->FitsUnder(owner)) return false;
    object->AddRef(); // held while it moves
    // A child lives in its group's scene, or in none when the group has none.
    Scene* groupScene  = owner->GetScene();
    Scene* objectScene = object->GetScene();
    if (objectScene && objectScene != groupScene) objectScene->RemoveObject(object, true);
    if (groupScene && objectScene != groupScene) groupScene->AddObject(object);
    if (Object* old = object->GetParent())
    {
        // The old group lets it go too, or its list would keep naming it.
        ObjectGroupAttributes* oldGroup = old->GetGroupAttributes();
        const int32_t          at       = oldGroup ? oldGroup->IndexOfChild(object) : -1;
        if (at >= 0) oldGroup->RemoveChildAt(uint32_t(at), keepGlobal);
        else object->SetParent(nullptr, keepGlobal);
    }
    object->SetParent(owner, keepGlobal);
    const uint32_t count = m_children.GetCount();
    if (index < 0 || uint32_t(index) >= count)
        m_children.Add(object); // a list that cannot grow leaves the child parented but unlisted
    else
        m_children.InsertAt(uint32_t(index), object);
    owner->InvalidateBoundingVolumes(true, false);
    object->Release();
    return true;
}

bool ObjectGroupAttributes::RemoveChildAt(uint32_t index, bool keepGlobal)
{
    if (index >= m_children.GetCount()) return false;
    Object* child = m_children[index];
    // The child leaves the list first: its parent link may hold its last reference.
    m_children.RemoveAt(index);
    child->SetParent(nullptr, keepGlobal);
    if (Object* owner = GetOwner()) owner->InvalidateBoundingVolumes(true, false);
    return true;
}

bool ObjectGroupAttributes::RemoveChild(Object* object)
{
    const int32_t index = IndexOfChild(object);
    return index >= 0 && RemoveChildAt(uint32_t(index), true);
}

void ObjectGroupAttributes::RemoveAllChildren(bool keepGlobal)
{
    // Each child leaves the list before its link goes, so the list never names a dead object.
    while (!m_children.IsEmpty())
    {
        Object* child = m_children[0];
        m_children.RemoveAt(0);
        child->SetParent(nullptr, keepGlobal);
    }
    m_children.RemoveAll(true);
    if (Object* owner = GetOwner()) owner->InvalidateBoundingVolumes(true, false);
}

int32_t ObjectGroupAttributes::IndexOfChild(const Object* object) const
{
    for (uint32_t i = 0; i < m_children.GetCount(); ++i)
        if (m_children[i] == object) return int32_t(i);
    return -1;
}

void ObjectGroupAttributes::SetChildrenVisible(bool visible)
{
    for (Object* child : m_children) child->SetStateFlag(Object::kStateVisible, visible);
}
