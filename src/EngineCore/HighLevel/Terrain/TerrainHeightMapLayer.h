#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/Terrain/TerrainLayerMask.h"

class File;
class TerrainHeightMap;

// Two height maps spread over the chunks the layer covers, with three bytes and fourteen
// parameters that the player stores, writes and copies without interpreting them. Held by
// value in the terrain's array: owns its storage and one reference on each height map, and
// moves as raw bytes. The player never reads these layers back from a file.
//
// Record (little-endian): byte 1, byte 2, byte 0; the 14 parameters (floats); height map 0
// and height map 1, each as its resource kind (byte) and name (string), or the single byte 0
// for none; the 16-bit chunk count, then per chunk its 16-bit index and its mask record.
class TerrainHeightMapLayer
{
public:
    static constexpr uint32_t kParameterCount = 14;

    TerrainHeightMapLayer();
    ~TerrainHeightMapLayer();
    TerrainHeightMapLayer(const TerrainHeightMapLayer&) = delete;
    TerrainHeightMapLayer& operator=(const TerrainHeightMapLayer&) = delete;

    bool Write(File& file);
    // Bytes, parameters, the height maps (one more reference each), the chunk list and a copy
    // of each listed chunk's mask.
    bool CopyFrom(const TerrainHeightMapLayer& other);

    // Slot 0 or 1. A different map replaces the current one (released) and takes a reference.
    void              SetHeightMap(uint32_t slot, TerrainHeightMap* map);
    TerrainHeightMap* GetHeightMap(uint32_t slot) const { return slot < 2 ? m_heightMaps[slot] : nullptr; }

    const TerrainLayerMask::ChunkList& GetChunks() const { return m_chunks; }
    TerrainLayerMask::ChunkList&       GetChunks() { return m_chunks; }
    TerrainLayerMask::MaskTable&       GetMasks() { return m_masks; }
    const TerrainLayerMask::MaskTable& GetMasks() const { return m_masks; }

    uint8_t byte0, byte1, byte2;
    // 1, 0.5, the smallest normal float, the largest float, the smallest normal float, the
    // largest float, then eight zeros for a new layer.
    float   parameters[kParameterCount];

private:
    TerrainHeightMap*           m_heightMaps[2];
    TerrainLayerMask::ChunkList m_chunks;
    TerrainLayerMask::MaskTable m_masks;
};
