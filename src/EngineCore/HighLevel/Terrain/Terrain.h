#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

class File;
class Object;
class ResourceRefList;
class Scene;

// The height-field terrain of a scene, created only when the scene file holds one. Owned by
// the scene. It has no chunk yet: its file section is empty, it refers to nothing and no point
// lies on it.
class Terrain
{
public:
    Terrain();
    virtual ~Terrain();
    Terrain(const Terrain&) = delete;
    Terrain& operator=(const Terrain&) = delete;

    void   SetScene(Scene* scene) { m_scene = scene; }
    Scene* GetScene() const { return m_scene; }
    bool Save(File& file);
    bool Load(File& file);
    bool CopyFrom(const Terrain& other);
    bool CollectReferencedResources(uint32_t kindFilter, ResourceRefList& list, bool onlyModified, bool skipModels);

    // The address streamed terrain textures come from: kept ending in '/' unless empty.
    void          SetStreamingURL(const String& url);
    const String& GetStreamingURL() const { return m_streamingURL; }
    // Before a user's view is drawn: chooses the level of detail and the visible chunks for
    // the viewers. Without chunks there is nothing to choose.
    virtual void Render(const Array<Object*>& viewers);

    // The height and normal at (x, z); false outside the terrain's x-z extent.
    virtual bool GetHeightAndNormal(float x, float z, float& height, Vector3& normal) const;

private:
    Scene* m_scene;
    String m_streamingURL;
};
