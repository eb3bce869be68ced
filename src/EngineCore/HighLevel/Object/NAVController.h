#pragma once
#include <cstdint>

class File;
class Object;
class ResourceRefList;

// Moves an object along the scene's navigation mesh (state bit 0x100).
// It holds what the object calls so far: the owner link, reset, update, copy, reference
// collection and its record section, which it skips on load and writes empty on save.
class NAVController
{
public:
    NAVController() : m_owner(nullptr) {}
    ~NAVController() {}
    NAVController(const NAVController&) = delete;
    NAVController& operator=(const NAVController&) = delete;

    Object* GetOwner() const { return m_owner; }
    // Set once by the owner right after construction; no reference is held.
    void    SetOwner(Object* owner) { m_owner = owner; }

    // Drops the path and the navigation nodes it holds in its scene.
    void Reset() {}
    void Update(float dt) {}
    bool CopyFrom(const NAVController& source);
    bool Load(File& file);
    bool Save(File& file);

private:
    Object* m_owner;
};
