#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/MemoryTag.h"

class File;
class GFXTexture;
class Scene;

// The precomputed lightmap images of a scene's shape objects, by object identifier. Each
// image becomes a temporary texture handed to the object's mesh instance (made smaller once
// when it exceeds the device's or the game's lightmap size limit); the authoring run mode
// also keeps the image as given, so that saving writes it back unchanged. The manager also
// bakes the scene's static lights into a mesh subset's vertex colours. Owned by the scene.
//
// Section layout (little-endian): u8 version (2 written), u32 count, then per entry in
// ascending identifier: u32 object identifier, u8 format, u16 width, u16 height, u32 size
// (0: no image), and when size is not 0 the image: raw bytes before version 2, one
// compressed block of the file layer from version 2 on. Only formats 0 (R, G, B bytes) and 1
// (16-bit 5-6-5, red in the top bits) are used, and only when size is exactly what the
// format needs; other entries are skipped over.
//
// Frame thread only.
class SceneLightmapManager
{
public:
    enum : uint8_t
    {
        kFormatRGB    = 0,
        kFormatRGB565 = 1,
    };
    static constexpr uint8_t  kSectionVersion  = 2;
    // Identifier, format, width, height and size: the least an entry of the section takes.
    static constexpr uint32_t kEntryHeaderSize = 13;

    struct Lightmap
    {
        uint32_t    format;
        uint16_t    width;      // as given, also when the texture was made smaller
        uint16_t    height;
        uint8_t*    pixels;     // the image as given (run mode 0 only), or null
        uint32_t    pixelsSize;
        GFXTexture* texture;    // one reference, or null
    };

    SceneLightmapManager();
    ~SceneLightmapManager();
    SceneLightmapManager(const SceneLightmapManager&) = delete;
    SceneLightmapManager& operator=(const SceneLightmapManager&) = delete;

    void   SetScene(Scene* scene) { m_scene = scene; }
    Scene* GetScene() const { return m_scene; }

    // pixels: width x height x 3 bytes for format 0, x 2 (16-bit aligned) for format 1, or
    // null. False, with no entry kept, for an object that is missing, not a shape or without
    // mesh, and for another format.
    bool SetLightmap(uint32_t objectID, uint8_t format, uint16_t width, uint16_t height, const void* pixels);
    void RemoveLightmap(uint32_t objectID);
    // A scene copy's entry: the source entry's texture shared (one more reference), its image
    // copied when it keeps one, and `shown` (the texture the source object showed, or null)
    // put on the object's mesh instance. False, with no entry kept, as for SetLightmap.
    bool CopyLightmap(uint32_t objectID, const Lightmap& source, GFXTexture* shown);
    // Drops the entries whose object no longer shows a lightmap (gone, not a shape, or no
    // lightmap coordinates for any of its subsets).
    void PruneLightmaps();
    void Clear();
    bool Save(File& file);
    bool Load(File& file);

    // Bakes the static lights that reach the object into the vertex colours of one of its
    // mesh subsets. True when the colours were written; false, with both buffers untouched,
    // when a precondition fails.
    bool ComputeMeshSubsetVertexColors(uint32_t objectID, uint32_t subset);

    uint32_t        GetLightmapCount() const { return m_lightmaps.GetCount(); }
    const Lightmap* GetLightmap(uint32_t objectID) const { return m_lightmaps.Get(objectID); }

    // The side limit of lightmap textures now: the device's largest texture size, lowered to
    // the power of two nearest the running game's lightmap size option (0 when it is 0).
    static uint32_t ComputeSizeLimit();

private:
    // An entry of the format and sides with a new temporary texture (null without a factory).
    static Lightmap NewEntry(uint8_t format, uint16_t width, uint16_t height);
    // Makes the entry's texture from the image and shows it on the instance; authoring also
    // keeps a copy of the image.
    void FillEntry(Lightmap& entry, const void* pixels, class GFXMeshInstance* instance);
    void BuildTexture(Lightmap& entry, const void* pixels, class GFXMeshInstance* instance);
    static void FreeEntry(Lightmap& entry);

    Scene*                                             m_scene;
    HashTable<uint32_t, Lightmap, kMemoryTagTextures>  m_lightmaps;
};
