#pragma once
#include <cstdint>

class File;
class Object;
class ResourceRefList;

// The rigid body of an object in its scene's physics world (state bit 0x200).
// It holds what the object calls so far: the owner link, reset, update, copy, reference
// collection and its record section, which it skips on load and writes empty on save.
class DYNController
{
public:
    DYNController() : m_owner(nullptr) {}
    ~DYNController() {}
    DYNController(const DYNController&) = delete;
    DYNController& operator=(const DYNController&) = delete;

    Object* GetOwner() const { return m_owner; }
    // Set once by the owner right after construction; no reference is held.
    void    SetOwner(Object* owner) { m_owner = owner; }

    void Reset() {}
    // The owner moved: the body follows at the next step.
    void OnTransformChanged() {}
    bool CopyFrom(const DYNController& source);
    bool Load(File& file);
    bool Save(File& file);

private:
    Object* m_owner;
};
