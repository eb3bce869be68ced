#include "EngineCore/HighLevel/Terrain/TerrainLayerMask.h"
#include <cmath>
#include "EngineCore/LowLevel/Core/File.h"

bool TerrainLayerMask::SetSize(uint8_t size)
{
    if (size == m_size) return true;
    const uint32_t count = uint32_t(size) * size;
    m_values.RemoveAll(true);
    m_size = 0;
    if (count == 0) return true;
    m_values.Reserve(count);
    if (m_values.GetCapacity() < count) return false;
    for (uint32_t i = 0; i < count; ++i) m_values.Add(0);
    m_size = size;
    return true;
}

bool TerrainLayerMask::CopyFrom(const TerrainLayerMask& other)
{
    if (this == &other) return true;
    m_values.Copy(other.m_values);
    m_size = m_values.GetCount() == uint32_t(other.m_size) * other.m_size ? other.m_size : 0;
    if (m_size == 0) m_values.RemoveAll(true);
    return true;
}

bool TerrainLayerMask::Read(File& file)
{
    uint8_t size = 0;
    file.ReadUInt8(size);
    const uint32_t count = uint32_t(size) * size;
    // The bytes are consumed even when they cannot be held, so the next field is read at
    // its place; a size beyond the data is damage and keeps no grid.
    if (count > file.GetRemaining() || !SetSize(size))
    {
        SetSize(0);
        file.SetPosition(file.GetPosition() + count);
        return true;
    }
    if (count) file.ReadBytes(m_values.GetItems(), 1, count);
    return true;
}

bool TerrainLayerMask::Write(File& file)
{
    if (m_size != 0)
    {
        bool full = true;
        for (uint32_t i = 0; full && i < m_values.GetCount(); ++i) full = m_values[i] == 255;
        if (full)
        {
            m_values.RemoveAll(true);
            m_size = 0;
        }
    }
    file.WriteUInt8(m_size);
    if (m_size) file.WriteBytes(m_values.GetItems(), 1, m_values.GetCount());
    return true;
}

float TerrainLayerMask::Sample(float u, float v) const
{
    if (m_size == 0) return 1.0f;
    // Outside [0, 1] (or not a number) the nearest edge is taken.
    u = u > 0.0f ? (u < 1.0f ? u : 1.0f) : 0.0f;
    v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    const uint32_t last = m_size - 1u;
    const float    fx = u * m_size, fz = v * m_size;
    uint32_t x0 = uint32_t(std::floor(fx)), z0 = uint32_t(std::floor(fz));
    if (x0 > last) x0 = last;
    if (z0 > last) z0 = last;
    const uint32_t x1 = x0 + 1 < last ? x0 + 1 : last, z1 = z0 + 1 < last ? z0 + 1 : last;
    const float    tx = x1 != x0 ? fx - float(x0) : 1.0f;
    const float    tz = z1 != z0 ? fz - float(z0) : 1.0f;
    auto m = [&](uint32_t x, uint32_t z) { return float(m_values[z * m_size + x]); };
    const float r = (1.0f - tz) * ((1.0f - tx) * m(x0, z0) + tx * m(x1, z0)) + tz * ((1.0f - tx) * m(x0, z1) + tx * m(x1, z1));
    return r / 255.0f;
}

void TerrainLayerMask::ReadChunks(File& file, bool withMasks, ChunkList& chunks, MaskTable& masks)
{
    // The entries are read in file order and the masks take their places in the table at
    // once, so that the order of the indices in the file does not matter to the cost. Without
    // room for an entry its mask is still consumed, so the record stays in step.
    uint16_t count = 0;
    file.ReadUInt16(count);
    MaskTable::KeyArray   indices;
    MaskTable::ValueArray read;
    for (uint32_t i = 0; i < count && !file.HasError(); ++i)
    {
        uint16_t index = 0;
        file.ReadUInt16(index);
        if (file.HasError()) break;
        TerrainLayerMask* mask = nullptr;
        const uint32_t    slot = read.AddEmpty(true);
        if (slot != MaskTable::ValueArray::kInvalidIndex)
        {
            if (indices.Add(index) != MaskTable::KeyArray::kInvalidIndex) mask = &read[slot];
            else read.RemoveAt(slot);
        }
        TerrainLayerMask dropped;
        if (withMasks) (mask ? *mask : dropped).Read(file);
    }
    // A repeated index is listed once, at its first place, with its first mask; the list
    // names only chunks whose masks the table holds, each once.
    ChunkList inFileOrder;
    inFileOrder.Copy(indices);
    masks.AddAll(indices, read);
    Array<uint8_t> listed;
    listed.Reserve(masks.GetCount());
    if (listed.GetCapacity() < masks.GetCount()) return;
    for (uint32_t i = 0; i < masks.GetCount(); ++i) listed.Add(0);
    uint32_t at;
    for (uint32_t index : chunks)
        if (masks.Find(index, at)) listed[at] = 1;
    for (uint32_t index : inFileOrder)
    {
        if (!masks.Find(index, at) || listed[at]) continue;
        if (chunks.Add(index) == ChunkList::kInvalidIndex) break;
        listed[at] = 1;
    }
}

void TerrainLayerMask::WriteChunks(File& file, const ChunkList& chunks, MaskTable& masks)
{
    // The count is 16-bit (a terrain holds at most 65535 chunks).
    const uint32_t count = chunks.GetCount() < 0xFFFF ? chunks.GetCount() : 0xFFFF;
    file.WriteUInt16(uint16_t(count));
    for (uint32_t i = 0; i < count; ++i)
    {
        file.WriteUInt16(uint16_t(chunks[i]));
        TerrainLayerMask* mask = masks.Get(chunks[i]);
        if (mask) mask->Write(file);
        else file.WriteUInt8(0);
    }
}

void TerrainLayerMask::CopyChunks(const ChunkList& fromChunks, const MaskTable& fromMasks, ChunkList& chunks, MaskTable& masks)
{
    if (&chunks == &fromChunks) return;
    chunks.Copy(fromChunks);
    masks.Empty(true);
    for (uint32_t i = 0; i < chunks.GetCount(); ++i)
    {
        const uint32_t index = chunks[i];
        if (!masks.Get(index)) masks.AddEmpty(index);
        TerrainLayerMask*       mask  = masks.Get(index);
        const TerrainLayerMask* other = fromMasks.Get(index);
        if (mask && other) mask->CopyFrom(*other);
    }
}
