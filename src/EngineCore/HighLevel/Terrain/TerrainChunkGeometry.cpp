/*
 * Holds a square grid of heights and byte-packed normals, and loads, saves, samples and rebuilds
 * it. Sample (i, j) sits at i + j * m_size, with i running along z and j along x, and the sampling
 * methods rely on m_samples holding m_size squared elements or m_size being 0. Write picks the
 * most compact height encoding that fits and records it in m_flags, from which Read decodes.
 * Interpolating getters share Corners for their indices and weights. Offsets form a parallel array
 * that ComputeOffsets must build first; they are neither stored nor copied.
 */
#include "EngineCore/HighLevel/Terrain/TerrainChunkGeometry.h"
#include <cmath>
#include <cstring>
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"

namespace
{
constexpr float kLargestFloat   = 3.4028235e38f;
constexpr float kTinySquared    = 1e-10f;
constexpr int   kNormalScaleSq  = 127 * 127;

// A NaN fails the first comparison and becomes 0, so the integer conversions in Corners get a
// value in range.
float Clamp01(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

// Normalised in double, so that an axis-aligned vector becomes exactly unit length and a
// flat normal is stored as a full 127.
Vector3 UnitOrZero(const Vector3& v)
{
    const double sq = double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z;
    // Written as a negated test so that a NaN length also ends in the zero vector.
    if (!(sq > double(kTinySquared))) return Vector3::Zero();
    const double length = std::sqrt(sq);
    return Vector3(float(v.x / length), float(v.y / length), float(v.z / length));
}

// Rebuilds y from a unit normal scaled to 127, taking the upward solution. For x = 100 and z = 0
// the rest is 16129 - 10000 = 6129, whose root truncates to 78; x = z = 0 gives the full 127.
int8_t DerivedNormalY(int8_t x, int8_t z)
{
    // A damaged pair whose components already exceed unit length has no real y.
    const int rest = kNormalScaleSq - int(x) * x - int(z) * z;
    return rest > 0 ? int8_t(int(std::sqrt(float(rest)))) : 0;
}

uint32_t EncodedHeight(float height, float base, uint32_t largest)
{
    // Rounded, not truncated: a height read back as base + h x 0.01 often lies just below
    // h hundredths, and truncating it would lower the terrain by 0.01 at every save.
    const long h = std::lround(double(height - base) * 100.0);
    return h < 0 ? 0u : (uint32_t(h) > largest ? largest : uint32_t(h));
}
} // namespace

bool TerrainChunkGeometry::IsInsideBorder(uint32_t index) const
{
    if (m_size == 0) return false;
    const uint32_t q = index / m_size, m = index % m_size, last = m_size - 1u;
    return q != 0 && m != 0 && q != last && m != last;
}

// Asking for the current size keeps the samples; another size discards them and starts with zero
// heights and zero normals.
bool TerrainChunkGeometry::SetSize(uint8_t size)
{
    if (size == m_size) return true;
    const uint32_t count = uint32_t(size) * size;
    m_samples.RemoveAll(true);
    // The size stays 0 until the new samples exist, so a failed reservation leaves a valid empty
    // grid.
    m_size = 0;
    if (count == 0) return true;
    m_samples.Reserve(count);
    if (m_samples.GetCapacity() < count) return false;
    for (uint32_t i = 0; i < count; ++i) m_samples.AddEmpty(false);
    std::memset(static_cast<void*>(m_samples.GetItems()), 0, sizeof(Sample) * count);
    m_size = size;
    return true;
}

// Returns true even after a file error or a dropped grid. The caller has to check the file's error
// state, as TerrainChunk::Read does.
bool TerrainChunkGeometry::Read(File& file)
{
    uint8_t  normalFormat = 0, size = 0;
    uint16_t count        = 0;
    float    base         = 0.0f;
    file.ReadUInt8(normalFormat).ReadUInt8(size).ReadUInt8(m_spacing).ReadUInt8(m_flags).ReadUInt8(m_extra);
    // The base height is present only with the compact encodings and has to be consumed before the
    // count.
    if (m_flags & (kFlagHeights8 | kFlagHeights16)) file.ReadFloat(base);
    file.ReadUInt16(count);

    // The samples are kept only when they make the whole N x N grid; otherwise they are
    // consumed and dropped, so every sampler may index N x N samples.
    const bool keep = count == uint32_t(size) * size && count <= file.GetRemaining() && !file.HasError() && SetSize(size) && m_size == size;
    if (!keep)
    {
        SetSize(0);
        if (count != uint32_t(size) * size)
            Log::WarningF(kLogChannelLoadSave, "Terrain chunk grid of size %u holds %u samples: kept empty", unsigned(size), unsigned(count));
    }
    // For a dropped grid m_size is 0, and IsInsideBorder would then report each sample as border.
    // Normals would be read where the record has none, and everything after them would be
    // misaligned. The real size returns after the loop.
    const uint8_t savedSize = m_size;
    m_size                  = size; // the border test of each record follows the stored size
    for (uint32_t n = 0; n < count && !file.HasError(); ++n)
    {
        Sample s = {0.0f, {0, 0, 0}};
        if (m_flags & kFlagHeights8)
        {
            uint8_t h = 0;
            file.ReadUInt8(h);
            // With base 10 a stored 25 gives 10.25; the 16-bit form below decodes the same way
            // over a wider range.
            s.height = base + float(h) * 0.01f;
        }
        else if (m_flags & kFlagHeights16)
        {
            uint16_t h = 0;
            file.ReadUInt16(h);
            s.height = base + float(h) * 0.01f;
        }
        else
            file.ReadFloat(s.height);
        // Interior samples without stored normals stay at zero here and are filled in after the
        // loop.
        if (!(m_flags & kFlagBorderNormalsOnly) || !IsInsideBorder(n))
        {
            int8_t x = 0, y = 0, z = 0;
            file.ReadInt8(x);
            if (normalFormat == 0) file.ReadInt8(y);
            file.ReadInt8(z);
            // y depends on both other components, so it is derived only once z has been read.
            if (normalFormat != 0) y = DerivedNormalY(x, z);
            s.normal[0] = x;
            s.normal[1] = y;
            s.normal[2] = z;
        }
        if (keep) m_samples[n] = s;
    }
    m_size = savedSize;
    // An interior normal needs the heights of all its neighbours, so this waits for the whole
    // grid. The border normals read from the file are left alone.
    if (m_size && (m_flags & kFlagBorderNormalsOnly)) ComputeNormals(true);
    return true;
}

bool TerrainChunkGeometry::Write(File& file)
{
    // Marks the normal format with two stored components, x and z; Read rebuilds y through
    // DerivedNormalY.
    file.WriteUInt8(1);
    float smallest = kLargestFloat, largest = -kLargestFloat;
    for (Sample& s : m_samples)
    {
        // Snaps the height to hundredths in the grid itself, so memory and file agree: 1.237
        // becomes 123.7, then 124, then 1.24. An exact half goes down.
        const float c = s.height * 100.0f;
        float       f = std::floor(c);
        if (c - f > 0.5f) f += 1.0f;
        s.height = f / 100.0f;
        if (s.height < smallest) smallest = s.height;
        if (s.height > largest) largest = s.height;
    }
    // The rounded heights lie a whole number of hundredths apart; the float product can fall
    // just short of it, so the span is rounded rather than truncated. It is compared in
    // floating point: a span past the integers (4.29e7 units is 2^32 hundredths) must never
    // wrap into one that seems to fit 8 or 16 bits.
    const double range = m_samples.IsEmpty() ? 0.0 : std::round((double(largest) - double(smallest)) * 100.0);
    m_flags &= uint8_t(~(kFlagHeights8 | kFlagHeights16));
    // A span of 2.54 units (254) still fits one byte per height, 3 units (300) takes 16 bits, and
    // anything over 655.34 units is written as floats.
    if (range >= 0.0 && range <= 254.0) m_flags |= kFlagHeights8;
    else if (range >= 0.0 && range <= 65534.0) m_flags |= kFlagHeights16;

    // The flags must be final before this line, because Read uses them to decide how wide each
    // height is and whether a base follows.
    file.WriteUInt8(m_size).WriteUInt8(m_spacing).WriteUInt8(m_flags).WriteUInt8(m_extra);
    const float base = m_samples.IsEmpty() ? 0.0f : smallest;
    if (m_flags & (kFlagHeights8 | kFlagHeights16)) file.WriteFloat(base);
    // The size is a byte, so the largest grid has 255 x 255 = 65025 samples and the count fits 16
    // bits.
    file.WriteUInt16(uint16_t(m_samples.GetCount()));
    for (uint32_t n = 0; n < m_samples.GetCount(); ++n)
    {
        const Sample& s = m_samples[n];
        if (m_flags & kFlagHeights8) file.WriteUInt8(uint8_t(EncodedHeight(s.height, base, 0xFF)));
        else if (m_flags & kFlagHeights16) file.WriteUInt16(uint16_t(EncodedHeight(s.height, base, 0xFFFF)));
        else file.WriteFloat(s.height);
        // The condition must match the one in Read exactly, or the two would disagree on the
        // record length.
        if (!(m_flags & kFlagBorderNormalsOnly) || !IsInsideBorder(n)) file.WriteInt8(s.normal[0]).WriteInt8(s.normal[2]);
    }
    return true;
}

bool TerrainChunkGeometry::CopyFrom(const TerrainChunkGeometry& other)
{
    if (this == &other) return true;
    m_samples.Copy(other.m_samples);
    // The size is taken over only if the full grid arrived; after a short copy the grid becomes
    // empty instead of letting samplers index past its end.
    m_size    = m_samples.GetCount() == uint32_t(other.m_size) * other.m_size ? other.m_size : 0;
    if (m_size == 0) m_samples.RemoveAll(true);
    m_spacing = other.m_spacing;
    m_flags   = other.m_flags;
    m_extra   = other.m_extra;
    return true;
}

// Turns two fractions into the surrounding sample indices and the weights of the upper ones. With
// size 5 and s = 0.3, a is 1.2, so ia = 1, ia1 = 2 and wa is about 0.2. At s = 1 both indices are
// 4 and the weight is 1. The size must not be 0, since m_size - 1u would wrap; the callers test
// this first.
void TerrainChunkGeometry::Corners(float s, float t, uint32_t& ia, uint32_t& ia1, uint32_t& ib, uint32_t& ib1, float& wa, float& wb) const
{
    const uint32_t e = m_size - 1u;
    const float    a = Clamp01(s) * float(e), b = Clamp01(t) * float(e);
    ia  = uint32_t(a) < e ? uint32_t(a) : e;
    ia1 = ia + 1 < e ? ia + 1 : e;
    ib  = uint32_t(b) < e ? uint32_t(b) : e;
    ib1 = ib + 1 < e ? ib + 1 : e;
    wa  = ia == ia1 ? 1.0f : a - float(ia);
    wb  = ib == ib1 ? 1.0f : b - float(ib);
}

float TerrainChunkGeometry::GetHeight(float s, float t) const
{
    if (m_size == 0) return 0.0f;
    uint32_t ia, ia1, ib, ib1;
    float    wa, wb;
    Corners(s, t, ia, ia1, ib, ib1, wa, wb);
    auto h = [&](uint32_t i, uint32_t j) { return m_samples[i + j * m_size].height; };
    // Blends along z on both lines, then between the lines. Heights 2 and 4 with wa = 0.25 give
    // 2.5 on one line.
    return wb * (wa * h(ia1, ib1) + (1.0f - wa) * h(ia, ib1)) + (1.0f - wb) * (wa * h(ia1, ib) + (1.0f - wa) * h(ia, ib));
}

Vector3 TerrainChunkGeometry::GetNormal(float s, float t) const
{
    if (m_size == 0) return Vector3(0.0f, 1.0f, 0.0f);
    uint32_t ia, ia1, ib, ib1;
    float    wa, wb;
    Corners(s, t, ia, ia1, ib, ib1, wa, wb);
    auto n = [&](uint32_t i, uint32_t j)
    {
        const int8_t* c = m_samples[i + j * m_size].normal;
        return Vector3(float(c[0]), float(c[1]), float(c[2])) * (1.0f / 127.0f);
    };
    const Vector3 v = (n(ia1, ib1) * wa + n(ia, ib1) * (1.0f - wa)) * wb + (n(ia1, ib) * wa + n(ia, ib) * (1.0f - wa)) * (1.0f - wb);
    // Blending differing unit vectors shortens the result, so it is normalised again; normals that
    // cancel out give the zero vector.
    return UnitOrZero(v);
}

float TerrainChunkGeometry::GetMinHeight() const
{
    // An empty grid returns this start value, and GetMaxHeight returns its negative, so a caller
    // has to rule out an empty grid first.
    float r = kLargestFloat;
    for (const Sample& s : m_samples)
        if (s.height < r) r = s.height;
    return r;
}

float TerrainChunkGeometry::GetMaxHeight() const
{
    float r = -kLargestFloat;
    for (const Sample& s : m_samples)
        if (s.height > r) r = s.height;
    return r;
}

void TerrainChunkGeometry::SetHeight(uint32_t i, uint32_t j, float height)
{
    // Indices outside the grid are ignored. The normals nearby keep their old values until
    // ComputeNormals runs.
    if (i < m_size && j < m_size) m_samples[i + j * m_size].height = height;
}

void TerrainChunkGeometry::SetNormal(uint32_t i, uint32_t j, const Vector3& normal)
{
    if (i >= m_size || j >= m_size) return;
    int8_t* c = m_samples[i + j * m_size].normal;
    // The conversion truncates towards zero, so 0.5 is stored as 63. Components must lie within -1
    // to 1 to fit the signed byte.
    c[0]      = int8_t(int(127.0f * normal.x));
    c[1]      = int8_t(int(127.0f * normal.y));
    c[2]      = int8_t(int(127.0f * normal.z));
}

void TerrainChunkGeometry::Fill(float height, const Vector3& normal)
{
    for (uint32_t j = 0; j < m_size; ++j)
        for (uint32_t i = 0; i < m_size; ++i)
        {
            SetHeight(i, j, height);
            SetNormal(i, j, normal);
        }
}

void TerrainChunkGeometry::ComputeNormals(bool skipBorder)
{
    if (m_size == 0) return;
    const int   n       = m_size;
    const float spacing = float(m_spacing);
    // Skipping the border leaves samples 1 to n - 2; for n = 2 that range is empty and nothing is
    // computed.
    const int   first   = skipBorder ? 1 : 0;
    const int   last    = skipBorder ? n - 2 : n - 1;
    for (int j = first; j <= last; ++j)
        for (int i = first; i <= last; ++i)
        {
            const float h    = m_samples[i + j * n].height;
            // The unit edge from the sample to its neighbour (di along z, dj along x).
            auto        edge = [&](int di, int dj)
            {
                const float dh = m_samples[(i + di) + (j + dj) * n].height - h;
                return UnitOrZero(Vector3(float(dj) * spacing, dh, float(di) * spacing));
            };
            Vector3 sum = Vector3::Zero();
            for (int sz = -1; sz <= 1; sz += 2)
                for (int sx = -1; sx <= 1; sx += 2)
                {
                    // Quadrants reaching outside the grid are left out: a corner sample uses one,
                    // an edge sample two and an interior sample four.
                    if (i + sz < 0 || i + sz >= n || j + sx < 0 || j + sx >= n) continue;
                    const Vector3 alongZ = edge(sz, 0), diagonal = edge(sz, sx), alongX = edge(0, sx);
                    // Both triangles of the quadrant, turned so that a flat quadrant points up.
                    const Vector3 c = Vector3::Cross(alongZ, diagonal) + Vector3::Cross(diagonal, alongX);
                    sum             = sum + c * float(sz * sx);
                }
            SetNormal(uint32_t(i), uint32_t(j), UnitOrZero(sum));
        }
}

void TerrainChunkGeometry::SetOffset(uint32_t i, uint32_t j, float u, float v)
{
    // Does nothing until ComputeOffsets has built an array matching the current samples.
    if (i < m_size && j < m_size && m_offsets.GetCount() == m_samples.GetCount())
    {
        m_offsets[i + j * m_size].u = u;
        m_offsets[i + j * m_size].v = v;
    }
}

void TerrainChunkGeometry::GetOffset(float s, float t, float& u, float& v) const
{
    u = v = 0.0f;
    if (m_size == 0 || m_offsets.GetCount() != m_samples.GetCount()) return;
    uint32_t ia, ia1, ib, ib1;
    float    wa, wb;
    Corners(s, t, ia, ia1, ib, ib1, wa, wb);
    auto o = [&](uint32_t i, uint32_t j) { return m_offsets[i + j * m_size]; };
    u = wb * (wa * o(ia1, ib1).u + (1.0f - wa) * o(ia, ib1).u) + (1.0f - wb) * (wa * o(ia1, ib).u + (1.0f - wa) * o(ia, ib).u);
    v = wb * (wa * o(ia1, ib1).v + (1.0f - wa) * o(ia, ib1).v) + (1.0f - wb) * (wa * o(ia1, ib).v + (1.0f - wa) * o(ia, ib).v);
}

// Gives each sample a u along z and a v along x, as fractions of the surface length of its line,
// so steep steps take a larger share. A line with scaled heights 0, 0.75, 0.75 has steps 1.25 and
// 1, giving 0, about 0.556 and 1. The passes then smooth the interior.
bool TerrainChunkGeometry::ComputeOffsets(uint32_t passes)
{
    const uint32_t n     = m_size;
    const uint32_t count = n * n;
    m_offsets.RemoveAll(false);
    if (count == 0) return true;
    m_offsets.Reserve(count);
    // On failure the offsets stay empty, and GetOffset returns zeros for a grid with samples.
    if (m_offsets.GetCapacity() < count) return false;
    for (uint32_t k = 0; k < count; ++k) m_offsets.Add(Offset{0.0f, 0.0f});

    // A spacing of 0 counts as 1 to keep the division in scaled defined.
    const float spacing = m_spacing ? float(m_spacing) : 1.0f;
    const float lowest  = GetMinHeight();
    auto scaled = [&](uint32_t i, uint32_t j) { return (m_samples[i + j * n].height - lowest) / spacing; };
    // Cumulative arc length along each line of samples, divided by the line's whole length.
    for (uint32_t line = 0; line < n; ++line)
    {
        float alongZ = 0.0f, alongX = 0.0f;
        for (uint32_t k = 1; k < n; ++k)
        {
            const float dz = scaled(k, line) - scaled(k - 1, line);
            const float dx = scaled(line, k) - scaled(line, k - 1);
            // One grid step counts as length 1, so each segment is at least 1 long and the totals
            // divided by below cannot be 0. With a single sample neither inner loop runs and its
            // offset stays 0.
            alongZ += std::sqrt(1.0f + dz * dz);
            alongX += std::sqrt(1.0f + dx * dx);
            m_offsets[k + line * n].u = alongZ;
            m_offsets[line + k * n].v = alongX;
        }
        for (uint32_t k = 1; k < n; ++k)
        {
            m_offsets[k + line * n].u /= alongZ;
            m_offsets[line + k * n].v /= alongX;
        }
    }
    if (n > 2 && passes)
    {
        Array<Offset, kMemoryTagTerrain> previous;
        for (uint32_t p = 0; p < passes; ++p)
        {
            // Each pass reads from a snapshot, so a sample never mixes in neighbours already
            // smoothed in the same pass.
            previous.Copy(m_offsets);
            // If the snapshot cannot be made, smoothing ends early and the offsets reached so far
            // are kept.
            if (previous.GetCount() != count) break;
            for (uint32_t j = 1; j + 1 < n; ++j)
                for (uint32_t i = 1; i + 1 < n; ++i)
                {
                    const Offset& a = previous[(i - 1) + j * n];
                    const Offset& b = previous[(i + 1) + j * n];
                    const Offset& c = previous[i + (j - 1) * n];
                    const Offset& d = previous[i + (j + 1) * n];
                    // The mean of the four neighbours replaces the value and leaves the sample's
                    // own out: 0.2, 0.6, 0.4 and 0.4 give 0.4. Border samples are never written,
                    // so they anchor the result.
                    m_offsets[i + j * n].u = (a.u + b.u + c.u + d.u) * 0.25f;
                    m_offsets[i + j * n].v = (a.v + b.v + c.v + d.v) * 0.25f;
                }
        }
    }
    for (Offset& o : m_offsets)
    {
        o.u = Clamp01(o.u);
        o.v = Clamp01(o.v);
    }
    return true;
}
