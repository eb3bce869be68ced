/*
 * Steps through either one kind's own list or the scene's whole object table, chosen once when the
 * walk starts, and tests each object against the mask before handing it out.
 */
#include "EngineCore/HighLevel/Scene/SceneObjectIterator.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"

Object* SceneObjectIterator::First(const Scene* scene, uint32_t kindMask)
{
    m_scene = scene;
    m_index = 0;
    m_mask  = kindMask;
    m_list  = nullptr;
    if (!scene) return nullptr;
    for (uint32_t kind = 0; kind < ObjectAttributes::kKindCount; ++kind)
        if (kindMask == (1u << kind)) m_list = &scene->GetKindList(Scene::KindList(kind));
    return Next();
}

Object* SceneObjectIterator::Next()
{
    if (!m_scene) return nullptr;
    for (;;)
    {
        Object* object;
        if (m_list)
        {
            if (m_index >= m_list->GetCount()) return nullptr;
            object = m_list->GetValueAt(m_index++);
        }
        else
        {
            if (m_index >= m_scene->GetObjectCount()) return nullptr;
            object = m_scene->GetObjectAt(m_index++);
        }
        if (m_mask == Scene::kAllKindsMask) return object;
        // Mask 0 needs a test of its own, because a mask without bits can share none with an
        // object's kinds.
        if (m_mask == 0 ? object->GetKindFlags() == 0 : object->HasKind(m_mask)) return object;
    }
}
