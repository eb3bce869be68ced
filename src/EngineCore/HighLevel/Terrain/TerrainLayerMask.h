#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"

class File;

// The weight of a layer over one chunk: an N x N grid of bytes (row z, column x at
// z x N + x), weight = value / 255. Size 0 holds no grid and counts as full weight, which is
// how a fully covering mask is kept after a save (one byte in the file, no memory).
// Record: N (byte), then N x N bytes when N is not 0. Held by value in the layers' sorted
// tables, so it owns its bytes and moves as raw bytes.
class TerrainLayerMask
{
public:
    // A layer's covered chunks in file order, and their masks by chunk index.
    typedef Array<uint32_t, kMemoryTagTerrain>                         ChunkList;
    typedef HashTable<uint32_t, TerrainLayerMask, kMemoryTagTerrain> MaskTable;

    TerrainLayerMask() : m_size(0) {}

    // Same size: nothing changes (true). Otherwise N x N zero bytes (false, size 0, when
    // they cannot be held).
    bool    SetSize(uint8_t size);
    uint8_t GetSize() const { return m_size; }
    bool    CopyFrom(const TerrainLayerMask& other);
    bool    Read(File& file);
    // A mask that is full everywhere is emptied first and written as the single byte 0.
    bool    Write(File& file);
    // Bilinear weight in [0, 1] at (u along x, v along z); u and v are clamped to [0, 1].
    float   Sample(float u, float v) const;

    uint8_t GetValue(uint32_t x, uint32_t z) const { return x < m_size && z < m_size ? m_values[z * m_size + x] : 255; }
    void    SetValue(uint32_t x, uint32_t z, uint8_t value)
    {
        if (x < m_size && z < m_size) m_values[z * m_size + x] = value;
    }
    const Array<uint8_t, kMemoryTagTerrain>& GetValues() const { return m_values; }

    // The covered chunks of a layer record: a 16-bit count, then each 16-bit chunk index,
    // followed by its mask when withMasks. A repeated index is listed once; the mask that
    // follows it is read and dropped so the rest of the record stays in step.
    static void ReadChunks(File& file, bool withMasks, ChunkList& chunks, MaskTable& masks);
    static void WriteChunks(File& file, const ChunkList& chunks, MaskTable& masks);
    // The other layer's chunk list, each listed chunk with a copy of its mask.
    static void CopyChunks(const ChunkList& fromChunks, const MaskTable& fromMasks, ChunkList& chunks, MaskTable& masks);

private:
    uint8_t                           m_size;
    Array<uint8_t, kMemoryTagTerrain> m_values;
};
