#pragma once
#include <cstdint>

class File;
class Object;
class ResourceRefList;

// Plays animation clips of a bank on an object's skeleton or transform (state bit 0x80).
// It holds what the object calls so far: the owner link, reset, update, copy, reference
// collection and its record section, which it skips on load and writes empty on save.
class AnimController
{
public:
    AnimController() : m_owner(nullptr) {}
    ~AnimController() {}
    AnimController(const AnimController&) = delete;
    AnimController& operator=(const AnimController&) = delete;

    Object* GetOwner() const { return m_owner; }
    // Set once by the owner right after construction; no reference is held.
    void    SetOwner(Object* owner) { m_owner = owner; }

    void OnSceneStart() {}
    // camera: the object whose distance chooses the update interval; forced: update now.
    void Update(float dt, Object* camera, bool forced) {}
    // True when something was appended (its animation bank).
    bool CollectReferences(uint32_t kindFilter, ResourceRefList& list, bool onlyModified);
    bool CopyFrom(const AnimController& source);
    // Whether it has an animation bank; the record reader drops a controller without one.
    // Banks are attached by the animation playback; until then a controller holds none.
    bool HasAnimBank() const { return false; }
    bool Load(File& file);
    bool Save(File& file);

private:
    Object* m_owner;
};
