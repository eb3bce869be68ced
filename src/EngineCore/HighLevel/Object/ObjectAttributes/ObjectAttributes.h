#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"

class File;
class Object;
class ObjectModel;
class ResourceRefList;

// What gives an object one of its kinds. The object owns at most one attribute per kind,
// allocates it under the "Objects" tag, constructs it in place and destroys it through the
// virtual destructor; the attribute keeps a plain pointer to its owner and no reference.
// The object drives every attribute through this interface, in kind-bit order.
class ObjectAttributes
{
public:
    enum Kind : uint32_t
    {
        kTypeDummy     = 0,
        kTypeCamera    = 0x1,
        kTypeGroup     = 0x2,
        kTypeLight     = 0x4,
        kTypeSfx       = 0x8,
        kTypeShape     = 0x10,
        kTypeSensor    = 0x20,
        kTypeOccluder  = 0x40,
        kTypeCollider  = 0x80,
        kTypeReflector = 0x100,
        kTypeProjector = 0x200,
    };
    static constexpr uint32_t kKindCount = 10;
    static constexpr uint32_t kAllKinds  = 0x3FF;

    ObjectAttributes() : m_owner(nullptr) {}
    virtual ~ObjectAttributes() {}
    ObjectAttributes(const ObjectAttributes&) = delete;
    ObjectAttributes& operator=(const ObjectAttributes&) = delete;

    // The attribute's block of the object record.
    virtual bool Load(File& file, uint8_t version) = 0;
    virtual bool Save(File& file) = 0;
    // Reads the same-kind attribute of the source itself; the base copies nothing.
    virtual bool CopyFrom(const Object& source);
    // True when something was appended; the base appends nothing.
    virtual bool CollectResources(uint32_t kindFilter, ResourceRefList& list, bool onlyModified, bool skipModel);
    virtual bool CollectModels(uint32_t kindMask, Array<ObjectModel*>& list);
    virtual void OnModelChanged() {}
    virtual void OnParentChanged() {}
    // Before the owner's scene link changes; the owner still names the old scene.
    virtual void OnLeaveScene() {}
    // After it changed, also when the owner left its scene for none.
    virtual void OnEnterScene() {}
    virtual void OnTransformChanged() {}
    virtual void OnSceneStart() {}
    virtual void Update(float dt) {}
    // Right after the owner link was set.
    virtual void OnAttached() {}
    virtual void OnActivate() {}
    virtual void OnDeactivate() {}
    // The world-space box; false when the attribute has none (the box is then untouched).
    virtual bool GetBoundingBox(BoundingBox& box) = 0;

    Object* GetOwner() const { return m_owner; }
    // Set once by the owner, before OnAttached.
    void    SetOwner(Object* owner) { m_owner = owner; }

protected:
    // For attribute kinds whose record block is not interpreted: the block is skipped by its
    // size on load, and an empty block is written on save.
    static bool SkipBlock(File& file);
    static bool WriteEmptyBlock(File& file);

private:
    Object* m_owner;
};
