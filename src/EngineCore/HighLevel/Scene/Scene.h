#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"

class Object;
class SceneDynamicsManager;
class Terrain;

// A scene of the game: its objects, cameras, lights, terrain and environment.
// Its object table holds every object of the scene by identifier, in ascending order; the
// scene link of each object holds one reference on it.
class Scene
{
public:
    enum Flag : uint32_t
    {
        kFlagLoaded = 0x2,
        kFlagNamed  = 0x4,
    };

    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // The name and its key (the CRC-32 of its characters), by which the game, its users and
    // its messages name the scene.
    const String& GetName() const { return m_name; }
    uint32_t      GetNameKey() const { return m_nameKey; }
    void          SetName(const String& name);
    uint32_t      GetFlags() const { return m_flags; }
    bool          IsLoaded() const { return (m_flags & kFlagLoaded) != 0; }
    void          SetFlag(uint32_t flag, bool set) { m_flags = set ? (m_flags | flag) : (m_flags & ~flag); }

    // The camera the scene is seen through; null for none.
    void    SetActiveCamera(Object* camera) { m_activeCamera = camera; }
    Object* GetActiveCamera() const { return m_activeCamera; }
    // The cameras of the users viewing the scene in this frame, refilled by the kernel's
    // render for each drawn user.
    Array<Object*>&       GetViewingCameras() { return m_viewingCameras; }
    const Array<Object*>& GetViewingCameras() const { return m_viewingCameras; }

    // The ambient colour (0xRRGGBBAA) that tints lit objects and, on request, particle colours.
    uint32_t GetAmbientColor() const { return m_ambientColor; }
    void     SetAmbientColor(uint32_t color) { m_ambientColor = color; }
    // The terrain and the dynamics manager of the scene, or null; the scene does not own them.
    Terrain*              GetTerrain() const { return m_terrain; }
    void                  SetTerrain(Terrain* terrain) { m_terrain = terrain; }
    SceneDynamicsManager* GetDynamicsManager() const { return m_dynamicsManager; }
    void                  SetDynamicsManager(SceneDynamicsManager* manager) { m_dynamicsManager = manager; }
    // Whether at least one object of the scene is of the collider kind.
    bool                  HasColliders() const;

    // ---- objects ----
    // Files the object under a new identifier (a runtime identifier is kept) or under its
    // own; false for identifier 0 or one already present. A group's children follow.
    bool     AddObject(Object* object) { return InsertObject(object, true); }
    bool     AddObjectKeepingID(Object* object) { return InsertObject(object, false); }
    bool     InsertObject(Object* object, bool newID);
    // Takes the object out (its scene link's reference goes); a group's children go with it
    // or stay as objects without a parent.
    bool     RemoveObject(Object* object, bool withDescendants);
    void     RemoveAllObjects();
    Object*  GetObjectByID(uint32_t id) const;
    uint32_t GetObjectCount() const { return m_objects.GetCount(); }
    uint32_t TakeNextObjectID() { return m_nextObjectID++; }

private:
    String                                       m_name;
    uint32_t                                     m_nameKey;
    uint32_t                                     m_nextObjectID;
    uint32_t                                     m_flags;
    Object*                                      m_activeCamera;
    uint32_t                                     m_ambientColor;
    Terrain*                                     m_terrain;
    SceneDynamicsManager*                        m_dynamicsManager;
    HashTable<uint32_t, Object*, kMemoryTagObjects> m_objects;
    Array<Object*>                               m_viewingCameras;
};
