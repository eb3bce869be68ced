#pragma once
#include <cstdint>

class File;
class Object;
class ResourceRefList;

// Plays the sounds of a bank at an object's place (state bit 0x400).
// It holds what the object calls so far: the owner link, reset, update, copy, reference
// collection and its record section, which it skips on load and writes empty on save.
class SoundController
{
public:
    SoundController() : m_owner(nullptr) {}
    ~SoundController() {}
    SoundController(const SoundController&) = delete;
    SoundController& operator=(const SoundController&) = delete;

    Object* GetOwner() const { return m_owner; }
    // Set once by the owner right after construction; no reference is held.
    void    SetOwner(Object* owner) { m_owner = owner; }

    void StopAll() {}
    void Update() {}
    // Playing spatialised sounds follow the owner.
    void OnTransformChanged() {}
    // True when something was appended (its sound bank).
    bool CollectReferences(uint32_t kindFilter, ResourceRefList& list, bool onlyModified);
    bool CopyFrom(const SoundController& source);
    // Whether it has a sound bank; the record reader drops a controller without one.
    // Banks are attached by the sound playback; until then a controller holds none.
    bool HasSoundBank() const { return false; }
    bool Load(File& file);
    bool Save(File& file);

private:
    Object* m_owner;
};
