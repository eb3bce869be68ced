#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

class File;
class GFXTexture;
class Object;
class ResourceRefList;
class Scene;

// The height-field terrain of a scene, created only when the scene file holds one. Owned by
// the scene. Its file section is still empty and no point lies on it; its chunks are added in
// code, and the list of visible chunks is what the renderer's passes read.
class Terrain
{
public:
    enum Flag : uint32_t
    {
        kFlagLightmapUVTransform = 0x2,
        kFlagReceivesShadows     = 0x4,
        kFlagCastsShadows        = 0x8,
        kFlagDynamicLights       = 0x10,
        kFlagPerPixelLighting    = 0x100,
    };

    // One chunk of the height field, drawn through its object (one reference held here).
    struct Chunk
    {
        Object* object;
    };
    // A chunk seen by the viewers of the last update, with the maps it is drawn with.
    struct VisibleChunk
    {
        uint32_t    chunk; // index into the chunk table
        GFXTexture* colorTexture;
        GFXTexture* normalTexture;
        GFXTexture* lightmapTexture;
        float       uvOffset[2];
        float       uvScale[2];
    };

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

    uint32_t GetFlags() const { return m_flags; }
    void     SetFlags(uint32_t flags) { m_flags = flags; }

    // Appends a chunk drawn through the object; false for no object or when the table cannot grow.
    bool     AddChunk(Object* object);
    uint32_t GetChunkCount() const { return m_chunks.GetCount(); }
    Object*  GetChunkObject(uint32_t index) const { return index < m_chunks.GetCount() ? m_chunks[index].object : nullptr; }
    // Filled by the terrain's update for its viewers; entries name chunks of the table.
    Array<VisibleChunk>&       GetVisibleChunks() { return m_visibleChunks; }
    const Array<VisibleChunk>& GetVisibleChunks() const { return m_visibleChunks; }

private:
    Scene*              m_scene;
    String              m_streamingURL;
    uint32_t            m_flags;
    Array<Chunk>        m_chunks;
    Array<VisibleChunk> m_visibleChunks;
};
