#pragma once
#include "EngineCore/LowLevel/Core/String.h"

// Loads and shares the object models of the game. Owned by the kernel.
class ObjectModelFactory
{
public:
    ObjectModelFactory();
    ~ObjectModelFactory();
    ObjectModelFactory(const ObjectModelFactory&) = delete;
    ObjectModelFactory& operator=(const ObjectModelFactory&) = delete;

    // "Models/": the folder of model files, with its trailing separator.
    const String& GetFolder() const { return m_folder; }
    // Logs the loaded models with their reference counts.
    void Dump() const;

private:
    String m_folder;
};
