#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

class ObjectModel;

// Lists every loaded object model by name and loads a model from its file on first use;
// later users of the name share it by reference count. The factory holds no reference of its
// own: a model is listed from its creation until its last release. Owned by the kernel.
class ObjectModelFactory
{
public:
    ObjectModelFactory();
    // Frees the list; the models themselves are not released.
    ~ObjectModelFactory();
    ObjectModelFactory(const ObjectModelFactory&) = delete;
    ObjectModelFactory& operator=(const ObjectModelFactory&) = delete;

    // "Models/": the folder of model files, with its trailing separator.
    const String& GetFolder() const { return m_folder; }

    // The listed model of that name (case matters) with one more reference, else the model
    // loaded from its file; null for an empty name (silently) or a model that cannot be loaded.
    ObjectModel* GetModel(const String& name);
    // A new listed model read from its file, with one reference; kept listed even when the
    // file could not be read whole. Null when the file cannot be opened.
    ObjectModel* LoadModel(const String& name);
    // A new listed model with a default object of those kinds, with one reference.
    ObjectModel* NewModel(uint32_t kindMask);
    ObjectModel* NewModelCopy(const ObjectModel& source);
    // No reference is added.
    ObjectModel* FindModel(const String& name) const;
    void         AddModel(ObjectModel* model);
    // Nothing when the model is not listed; the others keep their order.
    void         RemoveModel(ObjectModel* model);

    uint32_t     GetModelCount() const { return m_models.GetCount(); }
    ObjectModel* GetModelAt(uint32_t index) const { return m_models[index]; }
    // Logs the listed models with their reference counts.
    void Dump() const;

private:
    Array<ObjectModel*, kMemoryTagObjects> m_models;
    String                                 m_folder;
};
