#pragma once
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/LowLevel/Core/MemoryTag.h"

class SceneDynamicsManager;

// The collider kind of an object: the triangle subsets of the object's shape mesh become static
// collision meshes in its scene's physics world. The scene's dynamics manager builds them and
// hands the collider their identifiers; the collider moves them with its object, removes them
// when the object leaves the scene, and switches them on and off under two flags (always
// disabled; disabled while the object is inactive). The object never asks a collider for a
// box. Frame thread only; the state bit changes under the dynamics manager's mutex, since a
// particle step's collider test (maybe on the particle updater thread) reads it.
//
// Record block: u32 flags, from record version 43 on (older blocks are skipped). Reading
// stores the word; the flags reach the geometries at the next build.
class ObjectColliderAttributes : public ObjectAttributes
{
public:
    static constexpr uint32_t kKind = kTypeCollider;
    // The first record version whose block holds the flags.
    static constexpr uint8_t kFirstFlagsVersion = 43;

    enum Flag : uint32_t
    {
        kFlagDisabledWhenObjectInactive = 0x1,
        kFlagAlwaysDisabled             = 0x2,
    };
    enum StateBit : uint32_t
    {
        // The geometries were last switched on.
        kStateCollisionEnabled = 0x1,
    };

    ObjectColliderAttributes() : m_flags(0), m_state(kStateCollisionEnabled) {}
    // Removes the meshes when the owner is in a scene and some remain.
    ~ObjectColliderAttributes() override;

    bool Load(File& file, uint8_t version) override;
    bool Save(File& file) override;
    // Takes the source collider's two flags through their setters (disabled-when-inactive
    // first); a source without collider changes nothing.
    bool CopyFrom(const Object& source) override;
    void OnLeaveScene() override;
    void OnEnterScene() override;
    void OnTransformChanged() override;
    void OnAttached() override;
    void OnActivate() override;
    void OnDeactivate() override;
    // The all-zero box.
    bool GetBoundingBox(BoundingBox& box) override;

    // Switches every geometry when the request differs from the state bit and the owner is in
    // a scene; otherwise nothing changes, the state bit included.
    void SetCollisionEnabled(bool enabled);
    bool IsCollisionEnabled() const { return (m_state & kStateCollisionEnabled) != 0; }
    void SetAlwaysDisabled(bool set);
    bool IsAlwaysDisabled() const { return (m_flags & kFlagAlwaysDisabled) != 0; }
    void SetDisabledWhenObjectInactive(bool set);
    bool IsDisabledWhenObjectInactive() const { return (m_flags & kFlagDisabledWhenObjectInactive) != 0; }
    uint32_t GetFlags() const { return m_flags; }
    uint32_t GetState() const { return m_state; }
    // In a scene: the owner's meshes are removed and built again (new identifiers).
    void RebuildCollision();

    // Only the scene's dynamics manager calls these, while it builds and removes geometries.
    // Each identifier is listed once; removing an absent one changes nothing.
    void     AddGeometryID(uint32_t id);
    void     RemoveGeometryID(uint32_t id);
    uint32_t GetGeometryIDCount() const { return m_geometryIDs.GetCount(); }
    uint32_t GetGeometryIDAt(uint32_t index) const { return m_geometryIDs[index]; }

private:
    // The dynamics manager of the owner's scene, or null.
    SceneDynamicsManager* GetManager() const;
    bool                  IsOwnerActive() const;
    // New geometries are switched on whatever the flags say: the state bit follows them, then
    // the flags switch them off where they must be.
    void                  ApplyFlagsAfterBuild();

    uint32_t m_flags;
    uint32_t m_state;
    Array<uint32_t, kMemoryTagObjects> m_geometryIDs;
};
