#pragma once
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

class Scene;

// The registry of live scenes: a game gets its scenes from it by name, and names stay unique
// among them (compared byte for byte, case-sensitive; the empty name is a name too). The list
// takes no reference: a scene leaves it when it dies. Owned by the kernel; frame thread only.
class SceneFactory
{
public:
    // A host that embeds the engine may be told of loaded and cleared scenes.
    typedef void (*SceneHook)(const char* sceneName, void* userData, SceneFactory* factory);

    SceneFactory();
    ~SceneFactory();
    SceneFactory(const SceneFactory&) = delete;
    SceneFactory& operator=(const SceneFactory&) = delete;

    // "Scenes/": the folder of scene files, with its trailing separator.
    const String& GetFolder() const { return m_folder; }

    // The scene of that name with one more reference, or a new one; null when a new one
    // cannot be made.
    Scene*   GetScene(const String& name);
    // A new scene (the caller owns its reference); null when the name is in use.
    Scene*   NewScene(const String& name);
    // False, with the old name kept, when another scene holds the name.
    bool     SetSceneName(Scene* scene, const String& name);
    bool     RemoveScene(Scene* scene);
    uint32_t GetSceneCount() const { return m_scenes.GetCount(); }
    Scene*   GetSceneAt(uint32_t index) const { return m_scenes[index]; }

    void SetLoadedHook(SceneHook hook, void* userData) { m_loadedHook = hook; m_loadedHookData = userData; }
    void SetClearedHook(SceneHook hook, void* userData) { m_clearedHook = hook; m_clearedHookData = userData; }
    void NotifySceneLoaded(Scene* scene);
    void NotifySceneCleared(Scene* scene);

    // Logs the scenes with their reference counts.
    void Dump() const;

private:
    Array<Scene*> m_scenes;
    String        m_folder;
    SceneHook     m_loadedHook;
    void*         m_loadedHookData;
    SceneHook     m_clearedHook;
    void*         m_clearedHookData;
};
