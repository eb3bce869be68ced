#pragma once
#include <cstdint>
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/Array.h"

// A rectangular grid of float heights that height-map layers of a terrain refer to (resource
// kind 23, "HeightMaps/<name>.hmp"), shared by name through the resource factory. Heights are
// row by row: column x of row z is element z x width + x.
//
// File after the resource header (any version read, 0 written): width, depth and the third
// value (16-bit each), the first and second bytes, the height count n (32-bit), then n floats.
// Frame thread only.
class TerrainHeightMap : public Resource
{
public:
    static constexpr uint8_t kFileVersion = 0;

    // The factory's creation function for kind 23: false, after "Not enough memory to allocate
    // height map.", when the map cannot be allocated.
    static bool      Create(TerrainHeightMap*& map);
    static Resource* CreateResource();

    VEK_REFCOUNTED_RELEASE(TerrainHeightMap)

    TerrainHeightMap();
    ~TerrainHeightMap() override;

    // Load appends the file's heights to those held; Reload replaces them.
    bool Load() override;
    bool Reload();
    bool Save() override;

    // The same size changes nothing; otherwise width x depth heights of undefined value
    // (false, with no heights, when they cannot be held).
    bool  SetSize(uint16_t width, uint16_t depth);
    // Bilinear over the grid at (u, v) fractions of the width and depth, clamped to [0, 1];
    // 1.0 for a map without a grid or with fewer heights than its grid.
    float SampleHeight(float u, float v) const;
    // Nothing for a column or row outside the map.
    void  SetHeight(uint32_t x, uint32_t z, float height);
    void  Fill(float height);
    // 0 and 0 for a map without heights.
    void  GetHeightRange(float& lowest, float& highest) const;
    bool  SetThirdValue(uint16_t value)
    {
        m_thirdValue = value;
        return true;
    }

    uint16_t GetWidth() const { return m_width; }
    uint16_t GetDepth() const { return m_depth; }
    uint16_t GetThirdValue() const { return m_thirdValue; }
    uint8_t  GetFirstByte() const { return m_firstByte; }
    uint8_t  GetSecondByte() const { return m_secondByte; }
    void     SetFirstByte(uint8_t value) { m_firstByte = value; }
    void     SetSecondByte(uint8_t value) { m_secondByte = value; }
    const Array<float, kMemoryTagTerrain>& GetHeights() const { return m_heights; }

private:
    uint16_t                        m_width;
    uint16_t                        m_depth;
    uint16_t                        m_thirdValue;
    uint8_t                         m_firstByte;
    uint8_t                         m_secondByte;
    Array<float, kMemoryTagTerrain> m_heights;
};
