#pragma once
#include <cstdint>

class File;
class Object;
class ResourceRefList;

// Runs AI models on an object or a user: the object's AI controller (state bit 0x40).
// It holds what the object calls so far: the owner link, reset, update, copy, reference
// collection and its record section, which it skips on load and writes empty on save.
class AIController
{
public:
    AIController() : m_owner(nullptr) {}
    ~AIController() {}
    AIController(const AIController&) = delete;
    AIController& operator=(const AIController&) = delete;

    Object* GetOwner() const { return m_owner; }
    // Set once by the owner right after construction; no reference is held.
    void    SetOwner(Object* owner) { m_owner = owner; }

    // The AI instances it runs hear of activation, deactivation and a scene (re)start.
    void ActivateAll() {}
    void DeactivateAll() {}
    void ResetAll() {}
    void Update() {}
    // True when something was appended (the AI models of its instances).
    bool CollectReferences(uint32_t kindFilter, ResourceRefList& list, bool onlyModified);
    bool CopyFrom(const AIController& source);
    // Whether it runs any AI instance; the record reader drops a controller that runs none.
    // Instances are attached by the AI model runtime; until then a controller holds none.
    bool HasInstances() const { return false; }
    bool Load(File& file);
    bool Save(File& file);

private:
    Object* m_owner;
};
