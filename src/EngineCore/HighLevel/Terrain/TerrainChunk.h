#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/Terrain/TerrainChunkGeometry.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

class File;
class GFXMesh;
class Object;

// One vegetation instance on a chunk: its offset from the chunk object's position, its axes
// as signed bytes (component = byte / 127, x axis, y axis, z axis row by row) and its colour,
// whose alpha byte is the instance's scale (alpha / 255).
struct TerrainVegetationInstance
{
    float    position[3];
    int8_t   orientation[9];
    uint32_t color;
    float    sortDistance; // set by the re-sort, never stored
};

// A vegetation layer's instances on one chunk, with the camera position of their last sort.
struct TerrainChunkVegetation
{
    TerrainChunkVegetation() : lastSortPoint(Vector3::Zero()) {}

    Vector3                                              lastSortPoint;
    Array<TerrainVegetationInstance, kMemoryTagTerrain> instances;
};

// One square of the terrain: its scene object (whose position places the chunk and whose
// shape holds its mesh; one reference held), its box, its height grid, the names of its three
// textures and the instances of every vegetation layer that reaches it, by layer index.
// Held by value in the terrain's chunk array: owns its storage and moves as raw bytes.
//
// Record (little-endian): flags (32-bit), the object's global position, box min and max
// (floats), the height grid, texture names 0, 1 and 2 (2 from version 18), the number of
// vegetation entries (32-bit), then per entry its layer index and instance count (32-bit)
// and per instance its position (3 floats), 9 axis bytes, a scale byte (version 29 and
// older) and its colour.
class TerrainChunk
{
public:
    enum Flag : uint32_t
    {
        kFlagGeometryModified = 0x02,
        kFlagTexture0Modified = 0x04,
        kFlagTexture1Modified = 0x08,
        kFlagTexture2Modified = 0x10,
        kFlagsModified        = 0x1E, // the change notifications the chunk tree takes over
    };
    typedef HashTable<uint32_t, TerrainChunkVegetation, kMemoryTagTerrain> VegetationTable;
    typedef HashTable<uint32_t, uint8_t, kMemoryTagTerrain>                MaterialLayerTable;

    TerrainChunk();
    ~TerrainChunk();
    TerrainChunk(const TerrainChunk&) = delete;
    TerrainChunk& operator=(const TerrainChunk&) = delete;

    // Reads one record; version is the terrain section's. end is the file position where the
    // record's section ends: counts and strings are bounded by it. False when the record ran
    // past it (the chunk then holds what was read, and the list of records ends there).
    bool Read(File& file, uint8_t version, uint32_t end = 0xFFFFFFFFu);
    bool Write(File& file);
    // Everything but the material-layer table; the copied entries start a new sort.
    bool CopyFrom(const TerrainChunk& other);

    uint32_t GetFlags() const { return m_flags; }
    void     SetFlags(uint32_t flags) { m_flags = flags; }
    TerrainChunk& SetGeometryModified(bool modified) { return SetFlag(kFlagGeometryModified, modified); }
    void     SetTexture0Modified(bool modified) { SetFlag(kFlagTexture0Modified, modified); }
    void     SetTexture1Modified(bool modified) { SetFlag(kFlagTexture1Modified, modified); }
    void     SetTexture2Modified(bool modified) { SetFlag(kFlagTexture2Modified, modified); }

    const BoundingBox& GetBox() const { return m_box; }
    void               SetBox(const BoundingBox& box) { m_box = box; }
    // The chunk takes over the caller's reference.
    void               SetObject(Object* object);
    Object*            GetObject() const { return m_object; }
    // Puts the mesh on the object's shape, gives subset 0 a fresh unnamed material that receives
    // and casts shadows, and brings the object's transform and bounding volumes up to date.
    // Nothing more when the shape cannot take the mesh.
    void               SetMesh(GFXMesh* mesh);

    // The height grid: GetSize() samples per side, sample (z index i, x index j) at
    // i + j x GetSize() of GetSamples(); GetHeight (z fraction, x fraction) interpolates.
    TerrainChunkGeometry&       GetGeometry() { return m_geometry; }
    const TerrainChunkGeometry& GetGeometry() const { return m_geometry; }

    // Texture layers 0, 1 and 2; an index above 2 gives the empty name.
    const String& GetTextureName(uint32_t layer) const;
    void          SetTexture0Name(const String& name) { m_textureNames[0].Assign(name); }
    void          SetTexture1Name(const String& name) { m_textureNames[1].Assign(name); }
    void          SetTexture2Name(const String& name) { m_textureNames[2].Assign(name); }

    VegetationTable&          GetVegetation() { return m_vegetation; }
    const VegetationTable&    GetVegetation() const { return m_vegetation; }
    MaterialLayerTable&       GetMaterialLayers() { return m_materialLayers; }
    const MaterialLayerTable& GetMaterialLayers() const { return m_materialLayers; }

    // Bytes from the file's position to end (0 when past it).
    static uint32_t BytesLeft(const File& file, uint32_t end);
    // A string whose length fits before end; false, with the string empty and the position
    // after its length, otherwise.
    static bool ReadString(File& file, String& value, uint32_t end);

private:
    TerrainChunk& SetFlag(uint32_t flag, bool on)
    {
        m_flags = on ? (m_flags | flag) : (m_flags & ~flag);
        return *this;
    }

    uint32_t             m_flags;
    BoundingBox          m_box;
    Object*              m_object;
    TerrainChunkGeometry m_geometry;
    String               m_textureNames[3];
    VegetationTable      m_vegetation;
    MaterialLayerTable   m_materialLayers;
};
