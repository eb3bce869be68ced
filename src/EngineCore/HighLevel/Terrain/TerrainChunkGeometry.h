#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

class File;

// The height grid of one terrain chunk: N x N samples, each a height and a normal stored as
// three signed bytes (127 x the component). The sample at i along z and j along x is number
// i + j x N, so the first argument of the samplers and setters runs along z and the second
// along x. The first and last samples of each line lie on the chunk's edges.
//
// Record (little-endian): normal format (0: x, y, z stored; otherwise x and z, y derived),
// N, spacing, flags, extra, a base height when flags bit 0 or 1 is set, the sample count
// (16-bit), then per sample the height (8-bit or 16-bit hundredths above the base, or a
// float) and its normal, which flags bit 3 leaves out for samples inside the border.
// Held by value in the terrain's chunk array: owns its storage and moves as raw bytes.
class TerrainChunkGeometry
{
public:
    enum Flag : uint8_t
    {
        kFlagHeights8         = 0x01,
        kFlagHeights16        = 0x02,
        kFlagBorderNormalsOnly = 0x08,
    };

    struct Sample
    {
        float  height;
        int8_t normal[3];
    };
    struct Offset
    {
        float u; // along z
        float v; // along x
    };

    TerrainChunkGeometry() : m_size(0), m_spacing(1), m_flags(0), m_extra(0) {}

    // A record whose sample count is not N x N leaves the grid empty (its bytes consumed).
    bool Read(File& file);
    // Rounds the heights in memory to hundredths and picks the smallest height encoding.
    bool Write(File& file);
    // Everything but the offsets grid.
    bool CopyFrom(const TerrainChunkGeometry& other);

    uint8_t GetSize() const { return m_size; }
    uint8_t GetSpacing() const { return m_spacing; }
    uint8_t GetFlags() const { return m_flags; }
    uint8_t GetExtra() const { return m_extra; }
    void    SetSpacing(uint8_t spacing) { m_spacing = spacing; }
    void    SetFlags(uint8_t flags) { m_flags = flags; }
    void    SetExtra(uint8_t extra) { m_extra = extra; }
    // N x N samples, all zero (false, with an empty grid, when they cannot be held); the
    // current N changes nothing.
    bool    SetSize(uint8_t size);

    // s runs along z and t along x, both in [0, 1]; outside (or not a number) the nearest
    // edge is taken. An empty grid gives 0 and (0, 1, 0).
    float   GetHeight(float s, float t) const;
    Vector3 GetNormal(float s, float t) const;
    float   GetMinHeight() const;
    float   GetMaxHeight() const;
    // Indices outside the grid change nothing.
    void    SetHeight(uint32_t i, uint32_t j, float height);
    void    SetNormal(uint32_t i, uint32_t j, const Vector3& normal);
    void    Fill(float height, const Vector3& normal);
    void    ComputeNormals(bool skipBorder);

    const Array<Sample, kMemoryTagTerrain>& GetSamples() const { return m_samples; }

    // The texture-coordinate grid that only the editing tools fill.
    void SetOffset(uint32_t i, uint32_t j, float u, float v);
    void GetOffset(float s, float t, float& u, float& v) const;
    // Fills the offsets with the arc length of the surface along z (u) and x (v), from 0 at
    // the first sample to 1 at the last, then smooths the interior the given number of times.
    bool ComputeOffsets(uint32_t passes);
    const Array<Offset, kMemoryTagTerrain>& GetOffsets() const { return m_offsets; }

private:
    bool  IsInsideBorder(uint32_t index) const;
    // The bilinear corners and weights of (s, t) over an N x N grid (N > 0).
    void  Corners(float s, float t, uint32_t& ia, uint32_t& ia1, uint32_t& ib, uint32_t& ib1, float& wa, float& wb) const;

    uint8_t                          m_size;
    uint8_t                          m_spacing;
    uint8_t                          m_flags;
    uint8_t                          m_extra;
    Array<Sample, kMemoryTagTerrain> m_samples;
    Array<Offset, kMemoryTagTerrain> m_offsets;
};
