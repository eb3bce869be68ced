#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/Terrain/TerrainLayerMask.h"
#include "EngineCore/LowLevel/Core/String.h"

class File;
class Resource;

// A material spread over the chunks the layer covers: two texture names, a colour, two
// vectors and a set of values that the player stores, writes, reads and copies without
// interpreting them. Held by value in the terrain's array: owns its storage and moves as
// raw bytes.
class TerrainMaterialLayer
{
public:
    TerrainMaterialLayer();
    ~TerrainMaterialLayer();
    TerrainMaterialLayer(const TerrainMaterialLayer&) = delete;
    TerrainMaterialLayer& operator=(const TerrainMaterialLayer&) = delete;

    bool Read(File& file, uint8_t version);
    bool Write(File& file);
    // Every field but the two resource references.
    bool CopyFrom(const TerrainMaterialLayer& other);

    uint8_t  byte0, byte1, byte2;
    String   texture0Name;
    String   texture1Name;
    uint32_t color;
    float    vector0[2];
    float    vector1[2];
    float    value0;
    float    rangeLower, rangeUpper;
    float    value5, value6;
    float    value1, value2, value3, value4;
    // Zero for a new layer, so a layer added by the editing tools writes a defined value.
    uint16_t option;
    String   name;

    Resource* GetResource(uint32_t which) const { return which < 2 ? m_resources[which] : nullptr; }
    const TerrainLayerMask::ChunkList& GetChunks() const { return m_chunks; }
    TerrainLayerMask::ChunkList&       GetChunks() { return m_chunks; }
    TerrainLayerMask::MaskTable&       GetMasks() { return m_masks; }
    const TerrainLayerMask::MaskTable& GetMasks() const { return m_masks; }

private:
    Resource*                   m_resources[2];
    TerrainLayerMask::ChunkList m_chunks;
    TerrainLayerMask::MaskTable m_masks;
};
