/*
 * Finds, creates, renames and unlists scenes through one list of plain pointers, m_scenes.
 * GetScene searches the list and falls back to NewScene, which names the scene through
 * SetSceneName before listing it, so a scene whose name is taken is never listed. A scene handed
 * out by either carries a reference that the caller has to give back. The two Notify methods pass
 * a scene's name to the host's hooks and do nothing while no hook is set.
 */
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include <cstring>
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace
{
const char kSeparator[] = "========================";

bool SameName(const String& a, const String& b)
{
    // Empty strings are settled before GetData is touched: an empty name equals another empty one
    // and nothing else.
    if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() && b.IsEmpty();
    if (a.GetSize() != b.GetSize()) return false;
    // The last byte counted by GetSize is left out of the comparison; with a size below 2 nothing
    // else remains to compare.
    return a.GetSize() < 2 || std::memcmp(a.GetData(), b.GetData(), a.GetSize() - 1) == 0;
}
}

SceneFactory::SceneFactory()
    : m_folder("Scenes/"), m_loadedHook(nullptr), m_loadedHookData(nullptr), m_clearedHook(nullptr),
      m_clearedHookData(nullptr)
{
}

SceneFactory::~SceneFactory()
{
    m_folder.Empty();
    m_scenes.RemoveAll(true);
}

Scene* SceneFactory::GetScene(const String& name)
{
    for (Scene* scene : m_scenes)
    {
        if (!SameName(scene->GetName(), name)) continue;
        scene->AddRef();
        return scene;
    }
    return NewScene(name);
}

Scene* SceneFactory::NewScene(const String& name)
{
    Scene* scene = VEK_NEW(Scene, kMemoryTagNone);
    if (!scene) return nullptr;
    if (!SetSceneName(scene, name))
    {
        scene->Release();
        return nullptr;
    }
    if (m_scenes.Add(scene) == Array<Scene*>::kInvalidIndex)
    {
        scene->Release(); // an unlisted scene could never be found or dumped
        return nullptr;
    }
    return scene;
}

bool SceneFactory::SetSceneName(Scene* scene, const String& name)
{
    if (!scene) return false;
    for (const Scene* other : m_scenes)
        if (SameName(other->GetName(), name)) return false;
    scene->AssignName(name);
    return true;
}

bool SceneFactory::RemoveScene(Scene* scene)
{
    for (uint32_t i = 0; i < m_scenes.GetCount(); ++i)
    {
        if (m_scenes[i] != scene) continue;
        // Matched by address and unlisted without a Release, as the list holds no reference.
        m_scenes.RemoveAt(i);
        return true;
    }
    return false;
}

void SceneFactory::NotifySceneLoaded(Scene* scene)
{
    if (m_loadedHook && scene) m_loadedHook(scene->GetName().Chars(), m_loadedHookData, this);
}

void SceneFactory::NotifySceneCleared(Scene* scene)
{
    if (m_clearedHook && scene) m_clearedHook(scene->GetName().Chars(), m_clearedHookData, this);
}

void SceneFactory::Dump() const
{
    Log::Message(kLogChannelNone, kSeparator);
    Log::Message(kLogChannelNone, "Dumping Scene Factory :");
    Log::Message(kLogChannelNone, kSeparator);
    Log::MessageF(kLogChannelNone, "Scenes (%d) :", int(m_scenes.GetCount()));
    for (const Scene* scene : m_scenes)
        Log::MessageF(kLogChannelNone, "    -> '%s' (%d)", scene->GetName().IsEmpty() ? "Unknown" : scene->GetName().Chars(),
                      int(scene->GetRefCount()));
    Log::Message(kLogChannelNone, kSeparator);
}
