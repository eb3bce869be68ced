/*
 * Keeps a grid of float heights and moves it between memory and a file. Load and SetSize set the
 * dimensions and fill one row-by-row array, which sampling, point edits, filling and the range
 * scan then work on. Load takes the height count from its own field and does not compare it with
 * width x depth, so SampleHeight and SetHeight check the array's count before they index it.
 */
#include "EngineCore/HighLevel/Terrain/TerrainHeightMap.h"
#include <cmath>
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

bool TerrainHeightMap::Create(TerrainHeightMap*& map)
{
    map = VEK_NEW(TerrainHeightMap, kMemoryTagTerrain);
    if (!map)
    {
        Log::Error(kLogChannelNone, "Not enough memory to allocate height map.");
        return false;
    }
    return true;
}

Resource* TerrainHeightMap::CreateResource()
{
    TerrainHeightMap* map = nullptr;
    return Create(map) ? map : nullptr;
}

TerrainHeightMap::TerrainHeightMap()
    : Resource(kResourceTypeHeightMap), m_width(0), m_depth(0), m_thirdValue(1), m_firstByte(0), m_secondByte(0)
{
    AddFlags(kFlagSaveable);
}

TerrainHeightMap::~TerrainHeightMap() { m_heights.RemoveAll(true); }

bool TerrainHeightMap::Load()
{
    // The loading flag is cleared on both ways out, so a failed header does not leave the map
    // marked as loading.
    SetLoading(true);
    File    file;
    uint8_t version = 0;
    if (!OpenAndReadHeader(file, version, 0xFF))
    {
        SetLoading(false);
        return false;
    }
    uint32_t count = 0;
    file.ReadUInt16(m_width).ReadUInt16(m_depth).ReadUInt16(m_thirdValue).ReadUInt8(m_firstByte).ReadUInt8(m_secondByte);
    file.ReadUInt32(count);
    // The count is believed only as far as the file's bytes can hold heights.
    const uint32_t fit = file.GetRemaining() / 4;
    // With 400 bytes left, a stored count of 1000 becomes 100, which also bounds the Reserve
    // below.
    if (count > fit) count = fit;
    m_heights.Reserve(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        float height = 0.0f;
        file.ReadFloat(height);
        m_heights.Add(height); // a height that cannot be held is skipped
    }
    file.Close();
    SetLoading(false);
    return true;
}

bool TerrainHeightMap::Reload()
{
    // Load only appends, so the old heights must go first.
    m_heights.RemoveAll(true);
    return Load();
}

bool TerrainHeightMap::Save()
{
    File file;
    if (!WriteHeader(file, kFileVersion)) return false;
    file.WriteUInt16(m_width).WriteUInt16(m_depth).WriteUInt16(m_thirdValue).WriteUInt8(m_firstByte).WriteUInt8(m_secondByte);
    file.WriteUInt32(m_heights.GetCount());
    if (!m_heights.IsEmpty()) file.WriteBytes(m_heights.GetItems(), 4, m_heights.GetCount());
    // Closing writes the file: a file that could not be written is no save.
    return file.Close();
}

bool TerrainHeightMap::SetSize(uint16_t width, uint16_t depth)
{
    if (width == m_width && depth == m_depth) return true;
    m_heights.RemoveAll(true);
    // Widened before multiplying: 65535 x 65535 still fits 32 unsigned bits but would overflow an
    // int.
    const uint32_t count = uint32_t(width) * depth;
    m_heights.Reserve(count);
    if (m_heights.GetCapacity() < count) return false;
    for (uint32_t i = 0; i < count; ++i) m_heights.AddEmpty(false);
    m_width = width;
    m_depth = depth;
    return true;
}

float TerrainHeightMap::SampleHeight(float u, float v) const
{
    const uint32_t w = m_width, d = m_depth;
    // Rejecting a zero side also keeps w - 1 and d - 1 below from wrapping around.
    if (w == 0 || d == 0 || m_heights.GetCount() < w * d) return 1.0f;
    u = u > 0.0f ? (u < 1.0f ? u : 1.0f) : 0.0f; // a NaN gives 0
    v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    const float    fx = u * float(w), fz = v * float(d);
    // Fractions scale by the width, not width - 1. For w = 4, u = 0.6 gives fx = 2.4, so columns 2
    // and 3 are mixed 0.6 to 0.4; u = 1 gives fx = 4, which is held to column 3.
    const uint32_t x0 = uint32_t(std::floor(fx)) < w - 1 ? uint32_t(std::floor(fx)) : w - 1;
    const uint32_t z0 = uint32_t(std::floor(fz)) < d - 1 ? uint32_t(std::floor(fz)) : d - 1;
    const uint32_t x1 = x0 + 1 < w ? x0 + 1 : w - 1, z1 = z0 + 1 < d ? z0 + 1 : d - 1;
    // On the last column or row both neighbours are the same, and a weight of 1 returns that
    // height unblended.
    const float    tx = x1 != x0 ? fx - float(x0) : 1.0f, tz = z1 != z0 ? fz - float(z0) : 1.0f;
    auto           h  = [&](uint32_t x, uint32_t z) { return m_heights[z * w + x]; };
    return (1.0f - tz) * ((1.0f - tx) * h(x0, z0) + tx * h(x1, z0)) + tz * ((1.0f - tx) * h(x0, z1) + tx * h(x1, z1));
}

void TerrainHeightMap::SetHeight(uint32_t x, uint32_t z, float height)
{
    if (x >= m_width || z >= m_depth) return;
    const uint32_t index = z * m_width + x;
    // A loaded map can hold fewer heights than its grid, so a valid column and row may still have
    // no element.
    if (index < m_heights.GetCount()) m_heights[index] = height;
}

void TerrainHeightMap::Fill(float height)
{
    if (uint32_t(m_width) + m_depth == 0) return;
    for (float& h : m_heights) h = height;
}

void TerrainHeightMap::GetHeightRange(float& lowest, float& highest) const
{
    if (m_heights.IsEmpty())
    {
        lowest = highest = 0.0f;
        return;
    }
    // Starting from a real height rather than 0 keeps the range right for maps wholly below zero:
    // -5 and -2 give -5 to -2.
    lowest = highest = m_heights[0];
    for (float h : m_heights)
    {
        if (h < lowest) lowest = h;
        if (h > highest) highest = h;
    }
}
