#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/Scene/Scene.h"

class Object;

// Walks the objects of a scene that share a bit with a kind mask: a mask of exactly one kind
// bit walks that kind's list (by address), any other mask the object table (by identifier).
// Mask 0 yields the dummies (no kind), 0x7FFFFFFF every object. A small value on the caller's
// stack; the scene must not gain or lose objects while it walks.
class SceneObjectIterator
{
public:
    SceneObjectIterator() : m_scene(nullptr), m_index(0), m_mask(0), m_list(nullptr) {}

    Object* First(const Scene* scene, uint32_t kindMask);
    Object* Next();

private:
    const Scene*            m_scene;
    uint32_t                m_index;
    uint32_t                m_mask;
    const Scene::ObjectSet* m_list;
};
