#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"

Scene::Scene() : m_nameKey(0), m_nextObjectID(1), m_flags(0), m_activeCamera(nullptr) {}

Scene::~Scene()
{
    AIScriptHost::ClearCurrentHandlesTo(this, AIScriptHost::kHandleScene);
    // The kernel's default scene is not counted: it must not outlive the scene.
    Kernel& kernel = Kernel::GetInstance();
    if (kernel.GetDefaultScene() == this) kernel.SetDefaultScene(nullptr);
    RemoveAllObjects();
    m_activeCamera = nullptr;
    m_viewingCameras.RemoveAll(true);
}

void Scene::SetName(const String& name)
{
    m_name.Assign(name);
    m_nameKey = CRC32::ComputeString(name.GetText(), 0);
    m_flags |= kFlagNamed;
}

Object* Scene::GetObjectByID(uint32_t id) const
{
    Object* const* object = m_objects.Get(id);
    return object ? *object : nullptr;
}

bool Scene::InsertObject(Object* object, bool newID)
{
    if (!object) return false;
    uint32_t id = object->GetID();
    if (newID && !(id & Object::kRuntimeIDFlag)) id = m_nextObjectID++;
    if (id == 0)
    {
        Log::Warning(kLogChannelNone, "Skipping object with invalid ID");
        return false;
    }
    if (!m_objects.Add(id, object)) return false; // already present: no other change
    object->SetID(id);
    object->SetScene(this);
    object->GetTransform().InvalidateGlobal();
    bool result = true;
    if (ObjectGroupAttributes* group = object->GetGroupAttributes())
    {
        for (uint32_t i = 0; i < group->GetChildCount(); ++i)
        {
            if (!InsertObject(group->GetChildAt(i), newID))
            {
                Log::Warning(kLogChannelNone, "Could not add group object sub objects");
                result = false;
                break;
            }
        }
    }
    object->UpdateGlobalTransform(true);
    if (m_activeCamera && object->TestStateFlag(Object::kStateDistanceClipping))
    {
        // The fade starts at its end state for the camera's place.
        const Vector3 eye = m_activeCamera->GetTransform().GetGlobalTranslation();
        object->UpdateDistanceClipping((object->GetBoundingSphere().center - eye).GetLength(), 1000.0f);
    }
    return result;
}

bool Scene::RemoveObject(Object* object, bool withDescendants)
{
    if (!object) return false;
    uint32_t index;
    if (!m_objects.Find(object->GetID(), index) || m_objects.GetValueAt(index) != object)
    {
        Log::WarningF(kLogChannelNone, "Trying to remove an object which is not in the scene (ID:%x)", object->GetID());
        return false;
    }
    m_objects.RemoveAt(index);
    if (ObjectGroupAttributes* group = object->GetGroupAttributes())
    {
        if (withDescendants)
            for (uint32_t i = 0; i < group->GetChildCount(); ++i) RemoveObject(group->GetChildAt(i), true);
        else
            group->RemoveAllChildren(true);
    }
    object->SetScene(nullptr);
    return true;
}

void Scene::RemoveAllObjects()
{
    // Each object is taken off the table before its link goes: the link may hold its last
    // reference.
    while (!m_objects.IsEmpty())
    {
        Object* object = m_objects.GetValueAt(0);
        m_objects.RemoveAt(0);
        object->SetScene(nullptr);
    }
    m_objects.Empty(true);
    m_activeCamera = nullptr;
    m_nextObjectID = 1;
}
