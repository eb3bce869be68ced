#pragma once
#include "EngineCore/LowLevel/Core/String.h"

// Loads and shares the scenes of the game. Owned by the kernel.
class SceneFactory
{
public:
    SceneFactory();
    ~SceneFactory();
    SceneFactory(const SceneFactory&) = delete;
    SceneFactory& operator=(const SceneFactory&) = delete;

    // "Scenes/": the folder of scene files, with its trailing separator.
    const String& GetFolder() const { return m_folder; }
    // Logs the scenes with their reference counts.
    void Dump() const;

private:
    String m_folder;
};
