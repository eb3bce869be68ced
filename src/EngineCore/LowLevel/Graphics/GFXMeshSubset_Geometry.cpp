// Geometry processing of mesh subsets on the processor-side copies of their buffers: tangents,
// morphing, flat and smooth normals, welding, expansion, planar mapping and coarser levels of
// detail. Every operation leaves the buffers unlocked when it returns.
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
const char* const kSourcePath = "src/EngineCore/LowLevel/Graphics/GFXMeshSubset_Geometry";

const uint8_t  kTangentFormat         = 4;
const float    kDegenerateMapping     = 1e-6f;  // |det| of a texture mapping below this adds no tangent
const float    kCoincidentPosition    = 1e-4f;  // smoothing, averaging and welding
const float    kAnglePosition         = 1e-5f;  // smoothing by angle
const float    kEqualAttribute        = 0.001f; // normals and texture coordinates of equal vertices
const float    kSortWindow            = 0.001f; // distance-sort neighbourhood
const float    kMorphNoDistance       = 1e-6f;
const uint32_t kNone                  = 0xFFFFFFFFu;
const char* const kMessageLODFaces    = "%d faces removed ( %d%% left )";

// A block of count items from Memory, freed when it goes out of scope. A count whose bytes do
// not fit the allocator's 32-bit size fails like an allocation.
template <typename T>
class Scratch
{
public:
    Scratch(uint32_t count, MemoryTag tag, bool zeroed = false) : m_items(nullptr), m_bytes(0)
    {
        const uint64_t bytes = uint64_t(count) * sizeof(T);
        if (count == 0 || bytes > 0xFFFFFFFFull) return;
        m_items = static_cast<T*>(Memory::Alloc(uint32_t(bytes), tag, kSourcePath, __LINE__));
        if (!m_items) return;
        m_bytes = uint32_t(bytes);
        if (zeroed) std::memset(static_cast<void*>(m_items), 0, m_bytes);
    }
    ~Scratch()
    {
        if (m_items) Memory::Free(m_items, m_bytes);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    bool     IsValid() const { return m_items != nullptr; }
    T&       operator[](uint32_t i) { return m_items[i]; }
    const T& operator[](uint32_t i) const { return m_items[i]; }
    T*       Get() { return m_items; }

private:
    T*       m_items;
    uint32_t m_bytes;
};

uint32_t ReadIndex(const uint8_t* data, uint8_t size, uint32_t i)
{
    if (size == 2)
    {
        uint16_t v;
        std::memcpy(&v, data + 2 * size_t(i), 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, data + 4 * size_t(i), 4);
    return v;
}

void WriteIndex(uint8_t* data, uint8_t size, uint32_t i, uint32_t value)
{
    if (size == 2)
    {
        const uint16_t v = uint16_t(value);
        std::memcpy(data + 2 * size_t(i), &v, 2);
    }
    else
        std::memcpy(data + 4 * size_t(i), &value, 4);
}

// The corners of the triangles to process: three entries of the index list, or three
// consecutive vertices without one. Triangles naming a vertex past the count are left out.
// False when the index buffer cannot be read.
bool ReadTriangles(GFXIndexBuffer* indices, uint32_t vertexCount, Array<uint32_t>& corners)
{
    corners.RemoveAll(false);
    if (!indices)
    {
        const uint32_t n = vertexCount - vertexCount % 3;
        corners.Reserve(n);
        if (corners.GetCapacity() < n) return false;
        for (uint32_t i = 0; i < n; ++i) corners.Add(i);
        return true;
    }
    if (indices->GetIndexCount() < 3) return true;
    if (!indices->Lock(GFXIndexBuffer::kLockModeRead, 0, 0, 0)) return false;
    const uint8_t* data = static_cast<const uint8_t*>(indices->GetLockedData());
    const uint8_t  size = indices->GetIndexSize();
    const uint32_t n    = indices->GetIndexCount() - indices->GetIndexCount() % 3;
    corners.Reserve(n);
    const bool reserved = corners.GetCapacity() >= n;
    for (uint32_t t = 0; reserved && t < n; t += 3)
    {
        const uint32_t a = ReadIndex(data, size, t), b = ReadIndex(data, size, t + 1), c = ReadIndex(data, size, t + 2);
        if (a >= vertexCount || b >= vertexCount || c >= vertexCount) continue;
        corners.Add(a);
        corners.Add(b);
        corners.Add(c);
    }
    indices->Unlock();
    return reserved;
}

// Access to the components of a locked vertex buffer.
struct Vertices
{
    uint8_t* data;
    uint32_t stride;
    uint32_t count;
    int8_t   position, normal, texCoord0;

    explicit Vertices(GFXVertexBuffer* buffer)
        : data(static_cast<uint8_t*>(buffer->GetLockPointer())), stride(buffer->GetStride()),
          count(buffer->GetVertexCount()),
          position(buffer->GetComponentOffset(GFXVertexBuffer::kComponentPosition)),
          normal(buffer->GetComponentOffset(GFXVertexBuffer::kComponentNormal)),
          texCoord0(buffer->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord0))
    {
    }
    uint8_t* At(uint32_t v, int8_t offset) const { return data + size_t(v) * stride + offset; }
    Vector3  Get3(uint32_t v, int8_t offset) const
    {
        Vector3 r;
        std::memcpy(&r, At(v, offset), 12);
        return r;
    }
    void Set3(uint32_t v, int8_t offset, const Vector3& value) const { std::memcpy(At(v, offset), &value, 12); }
    Vector2 Get2(uint32_t v, int8_t offset) const
    {
        Vector2 r;
        std::memcpy(&r, At(v, offset), 8);
        return r;
    }
    void Set2(uint32_t v, int8_t offset, const Vector2& value) const { std::memcpy(At(v, offset), &value, 8); }
};

bool Within(const Vector3& a, const Vector3& b, float epsilon)
{
    return std::fabs(a.x - b.x) < epsilon && std::fabs(a.y - b.y) < epsilon && std::fabs(a.z - b.z) < epsilon;
}

bool FloatsWithin(const uint8_t* a, const uint8_t* b, uint32_t count, float epsilon)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        float x, y;
        std::memcpy(&x, a + 4 * i, 4);
        std::memcpy(&y, b + 4 * i, 4);
        if (!(std::fabs(x - y) < epsilon)) return false;
    }
    return true;
}

// The face normal of flat shading: the normalised cross product of the normalised first two
// edges; zero for a degenerate face.
Vector3 FaceNormal(const Vector3& p0, const Vector3& p1, const Vector3& p2)
{
    const Vector3 e1 = (p1 - p0).GetNormalized(), e2 = (p2 - p1).GetNormalized();
    return Vector3::Cross(e1, e2).GetNormalized();
}

// The runs of points with equal keys, to the bit: a key is the point's vector in a, followed
// by its vector in b when b is given. visit(order, first, end) sees each run order[first] ..
// order[end - 1] of the points listed by key. A result that depends on the key alone is then
// computed once a run: many vertices at one point (a pole, a cone's apex, a fan's centre) would
// otherwise each search the same crowd. False, visiting nothing, when memory runs out.
template <typename Visit>
bool ForEachRunOfEqualKeys(const Vector3* a, const Vector3* b, uint32_t count, Visit visit)
{
    static_assert(sizeof(Vector3) == 12, "a key is compared as the bytes of its floats");
    Scratch<uint32_t> order(count, kMemoryTagNone);
    if (count && !order.IsValid()) return false;
    for (uint32_t i = 0; i < count; ++i) order[i] = i;
    auto compare = [a, b](uint32_t x, uint32_t y) {
        const int c = std::memcmp(&a[x], &a[y], sizeof(Vector3));
        return c != 0 || !b ? c : std::memcmp(&b[x], &b[y], sizeof(Vector3));
    };
    std::sort(order.Get(), order.Get() + count, [&compare](uint32_t x, uint32_t y) { return compare(x, y) < 0; });
    for (uint32_t first = 0; first < count;)
    {
        uint32_t end = first + 1;
        while (end < count && compare(order[first], order[end]) == 0) ++end;
        visit(order.Get(), first, end);
        first = end;
    }
    return true;
}

// Coincident points through their distances from a box corner, sorted: the neighbours of a
// point lie within a narrow window of its own distance, so no pair of far points is compared.
class DistanceSort
{
public:
    struct Entry
    {
        uint32_t index;
        float    distance;
    };

    DistanceSort(const Vector3* points, uint32_t count, const Vector3& origin) : m_entries(count, kMemoryTagNone), m_count(count)
    {
        if (!m_entries.IsValid()) return;
        for (uint32_t i = 0; i < count; ++i)
        {
            float d = (points[i] - origin).GetLength();
            // Not-a-number would break the ordering; such points are nobody's neighbours.
            if (!(d == d)) d = INFINITY;
            m_entries[i] = Entry{i, d};
        }
        SortByDistance();
    }

    bool IsValid() const { return m_count == 0 || m_entries.IsValid(); }
    // The points in ascending distance (ties by index).
    const Entry* GetEntries() { return m_entries.Get(); }

    // Calls visit(index) for every point whose distance is within the window of distance.
    template <typename Visit>
    void ForCandidates(float distance, Visit visit)
    {
        if (!(distance < INFINITY)) return;
        const Entry* begin = m_entries.Get();
        const Entry* end   = begin + m_count;
        const float  low   = distance - kSortWindow, high = distance + kSortWindow;
        const Entry* from  = std::lower_bound(begin, end, low, [](const Entry& e, float v) { return e.distance < v; });
        for (const Entry* e = from; e != end && e->distance < high; ++e) visit(e->index);
    }

    float DistanceOf(const Vector3& point, const Vector3& origin) const { return (point - origin).GetLength(); }

private:
    // Ascending distance, ties in ascending index: a stable radix sort over the distance's bits
    // (distances are never negative, so their bits order as unsigned numbers), linear in the
    // count, with the comparison sort as the fallback when no second array can be had.
    void SortByDistance()
    {
        Scratch<Entry> other(m_count, kMemoryTagNone);
        if (!other.IsValid())
        {
            std::sort(m_entries.Get(), m_entries.Get() + m_count, [](const Entry& a, const Entry& b) {
                return a.distance < b.distance || (a.distance == b.distance && a.index < b.index);
            });
            return;
        }
        Entry* from = m_entries.Get();
        Entry* to   = other.Get();
        for (uint32_t shift = 0; shift < 32; shift += kRadixBits)
        {
            uint32_t counts[kRadixSize + 1] = {};
            for (uint32_t i = 0; i < m_count; ++i) ++counts[Digit(from[i], shift) + 1];
            for (uint32_t d = 0; d < kRadixSize; ++d) counts[d + 1] += counts[d];
            for (uint32_t i = 0; i < m_count; ++i) to[counts[Digit(from[i], shift)]++] = from[i];
            std::swap(from, to);
        }
        // An odd number of passes leaves the result in the second array.
        if (from != m_entries.Get()) std::memcpy(static_cast<void*>(m_entries.Get()), from, size_t(m_count) * sizeof(Entry));
    }

    static uint32_t Digit(const Entry& entry, uint32_t shift)
    {
        uint32_t bits;
        std::memcpy(&bits, &entry.distance, sizeof bits);
        return (bits >> shift) & (kRadixSize - 1);
    }

    static constexpr uint32_t kRadixBits = 11;
    static constexpr uint32_t kRadixSize = 1u << kRadixBits;

    Scratch<Entry> m_entries;
    uint32_t       m_count;
};

// Locks up to three buffers that may be one and the same object, each once: a shared buffer
// locked twice would lose the first lock's mode.
class VertexLocks
{
public:
    VertexLocks() : m_count(0) {}
    ~VertexLocks()
    {
        for (uint32_t i = 0; i < m_count; ++i) m_buffers[i]->Unlock();
    }
    // The data of the buffer, locked with mode (read and write when it is locked already),
    // or null when the lock fails.
    uint8_t* Lock(GFXVertexBuffer* buffer, uint8_t mode)
    {
        for (uint32_t i = 0; i < m_count; ++i)
            if (m_buffers[i] == buffer) return static_cast<uint8_t*>(buffer->GetLockPointer());
        if (m_count == 3 || !buffer->Lock(mode, 0, 0, 0)) return nullptr;
        m_buffers[m_count++] = buffer;
        return static_cast<uint8_t*>(buffer->GetLockPointer());
    }

private:
    GFXVertexBuffer* m_buffers[3];
    uint32_t         m_count;
};

bool HasComponents(const GFXVertexBuffer* buffer, bool normal, bool texCoord0)
{
    return buffer->HasComponent(GFXVertexBuffer::kComponentPosition) &&
           (!normal || buffer->HasComponent(GFXVertexBuffer::kComponentNormal)) &&
           (!texCoord0 || buffer->HasComponent(GFXVertexBuffer::kComponentTexCoord0));
}

float Clamp01(float value) { return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value); }
}

bool GFXMeshSubset::ComputeTangents()
{
    if (m_primitiveType != kPrimitiveTriangleList) return false;
    if (!m_vertexBuffer || m_vertexBuffer->GetVertexCount() == 0) return true;
    if (!HasComponents(m_vertexBuffer, true, true)) return false;
    DestroyTangentBuffer();
    const uint32_t   count    = m_vertexBuffer->GetVertexCount();
    GFXVertexBuffer* tangents = nullptr;
    if (!GFXVertexBuffer::Create(kTangentFormat, 0, count, tangents) || !tangents->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0))
    {
        if (tangents) tangents->Release();
        return false;
    }
    Array<uint32_t> corners;
    Scratch<Vector3> s(count, kMemoryTagMeshes, true), t(count, kMemoryTagMeshes, true);
    if (!ReadTriangles(m_indexBuffer, count, corners) || !s.IsValid() || !t.IsValid() ||
        !m_vertexBuffer->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, 0))
    {
        tangents->Unlock();
        tangents->Release();
        return false;
    }
    const Vertices v(m_vertexBuffer);
    for (uint32_t c = 0; c < corners.GetCount(); c += 3)
    {
        const uint32_t i0 = corners[c], i1 = corners[c + 1], i2 = corners[c + 2];
        const Vector3  p0 = v.Get3(i0, v.position), q1 = v.Get3(i1, v.position) - p0, q2 = v.Get3(i2, v.position) - p0;
        const Vector2  w0 = v.Get2(i0, v.texCoord0), w1 = v.Get2(i1, v.texCoord0), w2 = v.Get2(i2, v.texCoord0);
        const float    s1 = w1.x - w0.x, t1 = w1.y - w0.y, s2 = w2.x - w0.x, t2 = w2.y - w0.y;
        const float    det = s1 * t2 - s2 * t1;
        // A mapping without area gives no direction: the triangle adds nothing.
        const float   r    = std::fabs(det) < kDegenerateMapping ? 0.0f : 1.0f / det;
        const Vector3 sdir = (q1 * t2 - q2 * t1) * r, tdir = (q2 * s1 - q1 * s2) * r;
        for (uint32_t k : {i0, i1, i2})
        {
            s[k] += sdir;
            t[k] += tdir;
        }
    }
    uint8_t* out = static_cast<uint8_t*>(tangents->GetLockPointer());
    for (uint32_t k = 0; k < count; ++k)
    {
        const Vector3 n       = v.Get3(k, v.normal);
        Vector3       tangent = s[k] - n * Vector3::Dot(n, s[k]);
        tangent.Normalize();
        const float w = Vector3::Dot(Vector3::Cross(n, s[k]), t[k]) < 0.0f ? -1.0f : 1.0f;
        const float xyzw[4] = {tangent.x, tangent.y, tangent.z, w};
        std::memcpy(out + size_t(k) * tangents->GetStride(), xyzw, sizeof(xyzw));
    }
    m_vertexBuffer->Unlock();
    tangents->Unlock();
    SetTangentBuffer(tangents);
    tangents->Release(); // the subset holds its own reference
    return true;
}

bool GFXMeshSubset::Morph(const GFXMeshSubset* base, const GFXMeshSubset* target, float factor, bool positions, bool normals,
                          bool tangents, float maximumDistance)
{
    if (!base || !target || !base->m_vertexBuffer || !target->m_vertexBuffer || !m_vertexBuffer) return false;
    uint32_t n = std::min(m_vertexBuffer->GetVertexCount(),
                          std::min(base->m_vertexBuffer->GetVertexCount(), target->m_vertexBuffer->GetVertexCount()));
    if (n == 0) return true;
    const float t = Clamp01(factor);

    if (positions || normals)
    {
        GFXVertexBuffer* buffers[3] = {m_vertexBuffer, base->m_vertexBuffer, target->m_vertexBuffer};
        VertexLocks      locks;
        uint8_t* mine  = locks.Lock(buffers[0], GFXVertexBuffer::kLockModeReadWrite);
        uint8_t* from  = locks.Lock(buffers[1], GFXVertexBuffer::kLockModeRead);
        uint8_t* to    = locks.Lock(buffers[2], GFXVertexBuffer::kLockModeRead);
        if (mine && from && to)
        {
            const uint32_t strides[3] = {buffers[0]->GetStride(), buffers[1]->GetStride(), buffers[2]->GetStride()};
            uint8_t* data[3] = {mine, from, to};
            const uint32_t components[2] = {GFXVertexBuffer::kComponentPosition, GFXVertexBuffer::kComponentNormal};
            const bool     selected[2]   = {positions, normals};
            for (uint32_t c = 0; c < 2; ++c)
            {
                int8_t offsets[3];
                for (uint32_t b = 0; b < 3; ++b) offsets[b] = buffers[b]->GetComponentOffset(components[c]);
                if (!selected[c] || offsets[0] < 0 || offsets[1] < 0 || offsets[2] < 0) continue;
                for (uint32_t k = 0; k < n; ++k)
                {
                    Vector3 a, b;
                    std::memcpy(&a, data[1] + size_t(k) * strides[1] + offsets[1], 12);
                    std::memcpy(&b, data[2] + size_t(k) * strides[2] + offsets[2], 12);
                    const Vector3 d = b - a;
                    Vector3       result;
                    if (c == 0 && maximumDistance > 0.0f)
                    {
                        // Toward the target by at most the distance; a target on the base stays.
                        const float length = d.GetLength();
                        result = length < kMorphNoDistance ? a : a + d * std::min(maximumDistance / length, 1.0f);
                    }
                    else
                        result = a + d * t;
                    std::memcpy(data[0] + size_t(k) * strides[0] + offsets[0], &result, 12);
                }
            }
        }
    }

    if (tangents && (m_flags & kFlagTangents) && (base->m_flags & kFlagTangents) && (target->m_flags & kFlagTangents) &&
        m_tangentBuffer && base->m_tangentBuffer && target->m_tangentBuffer)
    {
        GFXVertexBuffer* buffers[3] = {m_tangentBuffer, base->m_tangentBuffer, target->m_tangentBuffer};
        const uint32_t   count = std::min(n, std::min(buffers[0]->GetVertexCount(),
                                                      std::min(buffers[1]->GetVertexCount(), buffers[2]->GetVertexCount())));
        VertexLocks locks;
        uint8_t* mine = locks.Lock(buffers[0], GFXVertexBuffer::kLockModeReadWrite);
        uint8_t* from = locks.Lock(buffers[1], GFXVertexBuffer::kLockModeRead);
        uint8_t* to   = locks.Lock(buffers[2], GFXVertexBuffer::kLockModeRead);
        bool     tangentFormats = true;
        for (GFXVertexBuffer* b : buffers) tangentFormats = tangentFormats && b->HasComponent(GFXVertexBuffer::kComponentTangent);
        if (mine && from && to && tangentFormats)
        {
            for (uint32_t k = 0; k < count; ++k)
            {
                float a[4], b[4], r[4];
                std::memcpy(a, from + size_t(k) * buffers[1]->GetStride() + buffers[1]->GetComponentOffset(GFXVertexBuffer::kComponentTangent), 16);
                std::memcpy(b, to + size_t(k) * buffers[2]->GetStride() + buffers[2]->GetComponentOffset(GFXVertexBuffer::kComponentTangent), 16);
                for (uint32_t i = 0; i < 4; ++i) r[i] = a[i] + (b[i] - a[i]) * t;
                std::memcpy(mine + size_t(k) * buffers[0]->GetStride() + buffers[0]->GetComponentOffset(GFXVertexBuffer::kComponentTangent), r, 16);
            }
        }
    }
    return true;
}

bool GFXMeshSubset::ComputeFaceNormals()
{
    if (m_primitiveType != kPrimitiveTriangleList) return false;
    if (!m_vertexBuffer || m_vertexBuffer->GetVertexCount() == 0) return true;
    if (!HasComponents(m_vertexBuffer, true, false)) return false;
    const bool wasIndexed = m_indexBuffer != nullptr;
    if (wasIndexed) ExpandIndexedVertices();
    Array<uint32_t> corners;
    // The expansion can fail and leave the index buffer: its triangles are then shaded.
    if (ReadTriangles(m_indexBuffer, m_vertexBuffer->GetVertexCount(), corners) &&
        m_vertexBuffer->Lock(GFXVertexBuffer::kLockModeReadWrite, 0, 0, 0))
    {
        const Vertices v(m_vertexBuffer);
        for (uint32_t c = 0; c < corners.GetCount(); c += 3)
        {
            const Vector3 n = FaceNormal(v.Get3(corners[c], v.position), v.Get3(corners[c + 1], v.position),
                                         v.Get3(corners[c + 2], v.position));
            for (uint32_t k = 0; k < 3; ++k) v.Set3(corners[c + k], v.normal, n);
        }
        m_vertexBuffer->Unlock();
    }
    if (wasIndexed)
    {
        CreateDefaultIndexBuffer();
        WeldVertices();
    }
    return true;
}

bool GFXMeshSubset::ComputeSmoothNormals(Array<Vector3, kMemoryTagMeshes>& normals)
{
    normals.RemoveAll(false);
    if (m_primitiveType != kPrimitiveTriangleList) return false;
    if (!m_vertexBuffer || m_vertexBuffer->GetVertexCount() == 0) return true;
    if (!HasComponents(m_vertexBuffer, true, false)) return false;
    const uint32_t count = m_vertexBuffer->GetVertexCount();
    Array<uint32_t> corners;
    if (!ReadTriangles(m_indexBuffer, count, corners)) return false;
    UpdateBoundingBox();
    normals.Reserve(count);
    const uint32_t   cornerCount = corners.GetCount();
    Scratch<Vector3> points(cornerCount, kMemoryTagNone), faces(cornerCount, kMemoryTagMeshes);
    if (normals.GetCapacity() < count || (cornerCount && (!points.IsValid() || !faces.IsValid())) ||
        !m_vertexBuffer->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, 0))
        return false;
    const Vertices v(m_vertexBuffer);
    // A vertex that no triangle uses keeps the normal it has.
    for (uint32_t k = 0; k < count; ++k) normals.Add(v.Get3(k, v.normal));
    for (uint32_t c = 0; c < cornerCount; c += 3)
    {
        const Vector3 p0 = v.Get3(corners[c], v.position), p1 = v.Get3(corners[c + 1], v.position),
                      p2 = v.Get3(corners[c + 2], v.position);
        const Vector3 n = FaceNormal(p0, p1, p2);
        points[c] = p0, points[c + 1] = p1, points[c + 2] = p2;
        faces[c] = faces[c + 1] = faces[c + 2] = n;
    }
    m_vertexBuffer->Unlock();

    DistanceSort sorted(points.Get(), cornerCount, m_box.min);
    if (!sorted.IsValid()) return false;
    // A corner's sum depends on its position alone: once for all the corners at one point.
    return ForEachRunOfEqualKeys(points.Get(), nullptr, cornerCount, [&](const uint32_t* order, uint32_t first, uint32_t end) {
        const uint32_t j   = order[first];
        Vector3        sum = Vector3::Zero();
        sorted.ForCandidates(sorted.DistanceOf(points[j], m_box.min), [&](uint32_t c) {
            if (Within(points[c], points[j], kCoincidentPosition)) sum += faces[c];
        });
        const Vector3 normal = sum.GetNormalized();
        for (uint32_t k = first; k < end; ++k) normals[corners[order[k]]] = normal;
    });
}

bool GFXMeshSubset::ApplySmoothNormals()
{
    Array<Vector3, kMemoryTagMeshes> normals;
    if (!ComputeSmoothNormals(normals)) return false;
    if (normals.IsEmpty() || normals.GetCount() != m_vertexBuffer->GetVertexCount()) return true;
    if (!m_vertexBuffer->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0)) return true;
    const Vertices v(m_vertexBuffer);
    for (uint32_t k = 0; k < normals.GetCount(); ++k) v.Set3(k, v.normal, normals[k]);
    m_vertexBuffer->Unlock();
    return true;
}

bool GFXMeshSubset::SmoothNormalsByAngle(float angle)
{
    if (!m_vertexBuffer || m_vertexBuffer->GetVertexCount() == 0 || !(angle > 0.0f)) return true;
    if (!HasComponents(m_vertexBuffer, true, false)) return false;
    const float    limit = std::cos(angle);
    const uint32_t count = m_vertexBuffer->GetVertexCount();
    Scratch<Vector3> previous(count, kMemoryTagMeshes), points(count, kMemoryTagNone);
    if (!previous.IsValid() || !points.IsValid() || !m_vertexBuffer->Lock(GFXVertexBuffer::kLockModeReadWrite, 0, 0, 0))
        return true;
    const Vertices v(m_vertexBuffer);
    Vector3        origin(INFINITY, INFINITY, INFINITY);
    for (uint32_t k = 0; k < count; ++k)
    {
        previous[k] = v.Get3(k, v.normal);
        points[k]   = v.Get3(k, v.position);
        origin      = Vector3(std::fmin(origin.x, points[k].x), std::fmin(origin.y, points[k].y), std::fmin(origin.z, points[k].z));
    }
    // Only vertices at one position can share a normal: they are found through the distance
    // sort, walked in its order over a copy of the points in that order (a sliding window, each
    // neighbourhood next to the last in memory), and each vertex's sum is taken in ascending
    // vertex order, so that the result is the one a comparison of every pair would give, to the
    // last bit.
    DistanceSort     sorted(points.Get(), count, origin);
    Scratch<Vector3> inOrder(count, kMemoryTagNone), normalsInOrder(count, kMemoryTagNone);
    // A neighbour: its vertex number and its place in the sorted order.
    struct Neighbour
    {
        uint32_t index, place;
        bool operator<(const Neighbour& other) const { return index < other.index; }
    };
    Array<Neighbour> near;
    if (!sorted.IsValid() || !inOrder.IsValid() || !normalsInOrder.IsValid())
    {
        m_vertexBuffer->Unlock();
        return true;
    }
    const DistanceSort::Entry* entries = sorted.GetEntries();
    for (uint32_t i = 0; i < count; ++i)
    {
        inOrder[i]        = points[entries[i].index];
        normalsInOrder[i] = previous[entries[i].index];
    }
    // A vertex's sum depends on its position and its normal alone: once for all the vertices
    // that share both.
    ForEachRunOfEqualKeys(inOrder.Get(), normalsInOrder.Get(), count, [&](const uint32_t* order, uint32_t first, uint32_t end) {
        const uint32_t i        = order[first];
        const float    distance = entries[i].distance;
        Vector3        sum      = Vector3::Zero();
        // Points without a finite distance are nobody's neighbours, not even their own.
        if (distance < INFINITY)
        {
            const DistanceSort::Entry* from = std::lower_bound(entries, entries + count, distance - kSortWindow,
                                                              [](const DistanceSort::Entry& e, float d) { return e.distance < d; });
            near.RemoveAll(false);
            for (uint32_t k = uint32_t(from - entries); k < count && entries[k].distance < distance + kSortWindow; ++k)
                if (Within(inOrder[k], inOrder[i], kAnglePosition)) near.Add(Neighbour{entries[k].index, k});
            std::sort(near.begin(), near.end());
            for (const Neighbour& n : near)
                if (Vector3::Dot(normalsInOrder[i], normalsInOrder[n.place]) >= limit) sum += normalsInOrder[n.place];
        }
        const Vector3 normal = sum.GetNormalized();
        for (uint32_t k = first; k < end; ++k) v.Set3(entries[order[k]].index, v.normal, normal);
    });
    m_vertexBuffer->Unlock();
    return true;
}

bool GFXMeshSubset::AverageCoincidentNormals()
{
    if (!m_vertexBuffer || m_vertexBuffer->GetVertexCount() == 0) return true;
    if (!HasComponents(m_vertexBuffer, true, false)) return false;
    UpdateBoundingBox();
    const uint32_t   count = m_vertexBuffer->GetVertexCount();
    Scratch<Vector3> previous(count, kMemoryTagMeshes), points(count, kMemoryTagNone);
    if (!previous.IsValid() || !points.IsValid() || !m_vertexBuffer->Lock(GFXVertexBuffer::kLockModeReadWrite, 0, 0, 0))
        return true;
    const Vertices v(m_vertexBuffer);
    for (uint32_t k = 0; k < count; ++k)
    {
        previous[k] = v.Get3(k, v.normal);
        points[k]   = v.Get3(k, v.position);
    }
    DistanceSort sorted(points.Get(), count, m_box.min);
    // A vertex's average depends on its position alone: once for all the vertices at one point.
    if (sorted.IsValid())
        ForEachRunOfEqualKeys(points.Get(), nullptr, count, [&](const uint32_t* order, uint32_t first, uint32_t end) {
            const uint32_t j   = order[first];
            Vector3        sum = Vector3::Zero();
            sorted.ForCandidates(sorted.DistanceOf(points[j], m_box.min), [&](uint32_t c) {
                if (Within(points[c], points[j], kCoincidentPosition)) sum += previous[c];
            });
            const Vector3 normal = sum.GetNormalized();
            for (uint32_t k = first; k < end; ++k) v.Set3(order[k], v.normal, normal);
        });
    m_vertexBuffer->Unlock();
    return true;
}

bool GFXMeshSubset::AreVerticesEqual(const GFXVertexBuffer* buffer, uint32_t a, uint32_t b)
{
    if (!buffer || !buffer->GetData() || a >= buffer->GetVertexCount() || b >= buffer->GetVertexCount()) return false;
    switch (buffer->GetFormat())
    {
    case 1: case 2: case 3: case 5: case 6: case 7: case 9: case 10: case 16: case 17: case 19: break;
    default: return false; // formats that cannot be compared never weld
    }
    const uint8_t* va = buffer->GetData() + size_t(a) * buffer->GetStride();
    const uint8_t* vb = buffer->GetData() + size_t(b) * buffer->GetStride();
    struct Rule
    {
        uint32_t component;
        uint32_t floats; // 0: compared byte for byte
        float    epsilon;
        uint32_t bytes;
    };
    static const Rule kRules[] = {
        {GFXVertexBuffer::kComponentPosition, 3, kCoincidentPosition, 0},
        {GFXVertexBuffer::kComponentNormal, 3, kEqualAttribute, 0},
        {GFXVertexBuffer::kComponentTexCoord0, 2, kEqualAttribute, 0},
        {GFXVertexBuffer::kComponentTexCoord1, 2, kEqualAttribute, 0},
        {GFXVertexBuffer::kComponentColor, 0, 0.0f, 4},
        {GFXVertexBuffer::kComponentWeights, 0, 0.0f, 4},
        {GFXVertexBuffer::kComponentIndices, 0, 0.0f, 4},
    };
    for (const Rule& rule : kRules)
    {
        const int8_t offset = buffer->GetComponentOffset(rule.component);
        if (offset < 0) continue;
        if (rule.floats ? !FloatsWithin(va + offset, vb + offset, rule.floats, rule.epsilon)
                        : std::memcmp(va + offset, vb + offset, rule.bytes) != 0)
            return false;
    }
    return true;
}

bool GFXMeshSubset::WeldVertices()
{
    if (!m_indexBuffer) return false;
    if (m_indexBuffer->GetIndexCount() < 3) return true;
    UpdateBoundingBox();
    const uint32_t count = m_vertexBuffer ? m_vertexBuffer->GetVertexCount() : 0;

    // The index buffers to renumber, each once: a LOD entry may share the base buffer.
    Array<GFXIndexBuffer*> lists;
    lists.Add(m_indexBuffer);
    for (const GFXMeshSubsetLOD& lod : m_lods)
        if (lod.buffer && lod.buffer->GetIndexCount() && lists.Find(lod.buffer) == Array<GFXIndexBuffer*>::kInvalidIndex)
            lists.Add(lod.buffer);

    Scratch<uint32_t> keep(count, kMemoryTagNone), renumber(count, kMemoryTagNone);
    Scratch<Vector3>  points(count, kMemoryTagNone);
    uint32_t locked = 0;
    bool     ready  = count && keep.IsValid() && renumber.IsValid() && points.IsValid();
    while (ready && locked < lists.GetCount())
    {
        if (lists[locked]->Lock(GFXIndexBuffer::kLockModeReadWrite, 0, 0, 0)) ++locked;
        else ready = false;
    }
    if (ready && m_vertexBuffer->Lock(GFXVertexBuffer::kLockModeReadWrite, 0, 0, 0))
    {
        const Vertices v(m_vertexBuffer);
        const bool hasPosition = v.position >= 0;
        for (uint32_t k = 0; k < count; ++k)
        {
            keep[k]   = k;
            points[k] = hasPosition ? v.Get3(k, v.position) : Vector3::Zero();
        }
        // Each vertex joins the first earlier vertex equal to it, so a renamed index never
        // grows (16-bit buffers stay valid) and no chain of near-equal vertices drifts apart.
        DistanceSort sorted(points.Get(), count, m_box.min);
        for (uint32_t i = 0; sorted.IsValid() && i + 1 < count; ++i)
        {
            if (keep[i] != i) continue;
            sorted.ForCandidates(sorted.DistanceOf(points[i], m_box.min), [&](uint32_t c) {
                if (c > i && keep[c] == c && AreVerticesEqual(m_vertexBuffer, i, c)) keep[c] = i;
            });
        }
        // Vertices that an index of any level names are referenced; the others go.
        for (uint32_t k = 0; k < count; ++k) renumber[k] = kNone;
        for (GFXIndexBuffer* list : lists)
        {
            const uint8_t* data = static_cast<const uint8_t*>(list->GetLockedData());
            for (uint32_t p = 0; p < list->GetIndexCount(); ++p)
            {
                const uint32_t index = ReadIndex(data, list->GetIndexSize(), p);
                if (index < count) renumber[keep[index]] = 0;
            }
        }
        uint32_t referenced = 0;
        for (uint32_t k = 0; k < count; ++k)
        {
            if (renumber[k] == kNone) continue;
            renumber[k] = referenced;
            // Compacted in place: a referenced vertex only ever moves down. It moves whole even
            // onto a slot that holds a vertex equal to it within tolerance, so that it keeps
            // its own values rather than a neighbour's.
            if (referenced != k) std::memcpy(v.At(referenced, 0), v.At(k, 0), v.stride);
            ++referenced;
        }
        for (GFXIndexBuffer* list : lists)
        {
            uint8_t* data = static_cast<uint8_t*>(list->GetLockedData());
            for (uint32_t p = 0; p < list->GetIndexCount(); ++p)
            {
                const uint32_t index = ReadIndex(data, list->GetIndexSize(), p);
                // An index past the vertices names nothing and is left as it is.
                if (index < count) WriteIndex(data, list->GetIndexSize(), p, renumber[keep[index]]);
            }
        }
        m_vertexBuffer->Unlock();
        if (referenced != count) m_vertexBuffer->Resize(referenced);
        // Tangents and the triangle tree described the vertices as they were.
        DestroyTangentBuffer();
        DestroyTriangleTree();
    }
    for (uint32_t i = 0; i < locked; ++i) lists[i]->Unlock();
    m_indexBuffer->Optimize(m_primitiveType == kPrimitiveTriangleList);
    return true;
}

void GFXMeshSubset::ExpandIndexedVertices()
{
    if (!m_vertexBuffer || m_vertexBuffer->GetVertexCount() == 0 || !m_indexBuffer ||
        m_primitiveType != kPrimitiveTriangleList)
        return;
    const uint32_t count = m_vertexBuffer->GetVertexCount();
    Array<uint32_t> corners;
    if (!ReadTriangles(m_indexBuffer, count, corners) || corners.IsEmpty()) return;
    GFXVertexBuffer* expanded = nullptr;
    if (!GFXVertexBuffer::Create(m_vertexBuffer->GetFormat(), m_vertexBuffer->IsDynamic(), corners.GetCount(), expanded) ||
        !expanded->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0))
    {
        if (expanded) expanded->Release();
        return;
    }
    if (!m_vertexBuffer->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, 0))
    {
        expanded->Unlock();
        expanded->Release();
        return;
    }
    // Whole vertices: every component of every format comes along.
    const uint8_t* from   = static_cast<const uint8_t*>(m_vertexBuffer->GetLockPointer());
    uint8_t*       to     = static_cast<uint8_t*>(expanded->GetLockPointer());
    const uint32_t stride = m_vertexBuffer->GetStride();
    for (uint32_t i = 0; i < corners.GetCount(); ++i) std::memcpy(to + size_t(i) * stride, from + size_t(corners[i]) * stride, stride);
    m_vertexBuffer->Unlock();
    expanded->Unlock();
    SetVertexBuffer(expanded);
    expanded->Release(); // the subset holds its own reference
    SetIndexBuffer(nullptr);
    DestroyLODIndexBuffers();
    DestroyTangentBuffer();
    DestroyTriangleTree();
}

bool GFXMeshSubset::ComputePlanarTexCoords(float scale)
{
    if (m_primitiveType != kPrimitiveTriangleList || !m_vertexBuffer || m_vertexBuffer->GetVertexCount() == 0) return false;
    if (!HasComponents(m_vertexBuffer, true, true)) return false;
    const bool wasIndexed = m_indexBuffer != nullptr;
    if (wasIndexed) ExpandIndexedVertices();
    const bool expanded = wasIndexed && !m_indexBuffer;
    Array<uint32_t> corners;
    if (ReadTriangles(m_indexBuffer, m_vertexBuffer->GetVertexCount(), corners) &&
        m_vertexBuffer->Lock(GFXVertexBuffer::kLockModeReadWrite, 0, 0, 0))
    {
        const Vertices v(m_vertexBuffer);
        for (uint32_t c = 0; c < corners.GetCount(); c += 3)
        {
            const Vector3 n  = v.Get3(corners[c], v.normal) + v.Get3(corners[c + 1], v.normal) + v.Get3(corners[c + 2], v.normal);
            const float   ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
            for (uint32_t k = 0; k < 3; ++k)
            {
                const Vector3 p = v.Get3(corners[c + k], v.position);
                Vector2       uv;
                if (ax > ay && ax > az) uv = Vector2(p.y * scale, p.z * scale);
                else if (ay > az) uv = Vector2(p.x * scale, p.z * scale);
                else uv = Vector2(p.x * scale, p.y * scale);
                v.Set2(corners[c + k], v.texCoord0, uv);
            }
        }
        m_vertexBuffer->Unlock();
    }
    if (expanded)
    {
        CreateDefaultIndexBuffer();
        WeldVertices();
    }
    return true;
}

Vector3 GFXMeshSubset::ComputeTriangleTangent(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector2& t0,
                                              const Vector2& t1, const Vector2& t2)
{
    const Vector3 q1 = p1 - p0, q2 = p2 - p0;
    const float   s1 = t1.x - t0.x, v1 = t1.y - t0.y, s2 = t2.x - t0.x, v2 = t2.y - t0.y;
    const float   det = s1 * v2 - s2 * v1;
    if (det == 0.0f || !(det == det)) return Vector3::Zero();
    // Only the direction matters: the sign of the determinant, not its size, which could
    // overflow the quotient of a nearly flat mapping.
    return ((q1 * v2 - q2 * v1) * (det < 0.0f ? -1.0f : 1.0f)).GetNormalized();
}

uint32_t GFXMeshSubset::GenerateLOD(float switchValue, float keptFraction)
{
    if (!m_vertexBuffer) return 0;
    if (!m_indexBuffer)
    {
        CreateDefaultIndexBuffer();
        WeldVertices();
    }
    if (!m_indexBuffer || !HasComponents(m_vertexBuffer, false, false)) return 0;
    const uint32_t  count = m_vertexBuffer->GetVertexCount();
    Array<uint32_t> corners;
    if (!count || !ReadTriangles(m_indexBuffer, count, corners)) return 0;
    const uint32_t triangles = corners.GetCount() / 3;

    // Edges with the number of triangles that use them, each kept once as (smaller, larger).
    struct Edge
    {
        uint32_t a, b, uses;
    };
    Array<Edge> edges;
    {
        struct Key
        {
            uint32_t a, b;
        };
        Scratch<Key> keys(corners.GetCount(), kMemoryTagNone);
        if (corners.GetCount() && !keys.IsValid()) return 0;
        for (uint32_t c = 0; c < corners.GetCount(); ++c)
        {
            const uint32_t x = corners[c], y = corners[c - c % 3 + (c + 1) % 3];
            keys[c] = Key{std::min(x, y), std::max(x, y)};
        }
        std::sort(keys.Get(), keys.Get() + corners.GetCount(),
                  [](const Key& l, const Key& r) { return l.a < r.a || (l.a == r.a && l.b < r.b); });
        for (uint32_t c = 0; c < corners.GetCount(); ++c)
        {
            if (!edges.IsEmpty() && edges[edges.GetCount() - 1].a == keys[c].a && edges[edges.GetCount() - 1].b == keys[c].b)
                ++edges[edges.GetCount() - 1].uses;
            else if (edges.Add(Edge{keys[c].a, keys[c].b, 1}) == Array<Edge>::kInvalidIndex)
                return 0;
        }
    }
    // A border vertex ends an edge of one triangle; collapses keep it where the mesh ends.
    Scratch<uint8_t> border(count, kMemoryTagNone, true);
    if (!border.IsValid()) return 0;
    for (const Edge& e : edges)
        if (e.uses == 1 && e.a != e.b) border[e.a] = border[e.b] = 1;

    // Candidates remove their first vertex into their second.
    struct Candidate
    {
        uint32_t from, to;
    };
    Array<Candidate> candidates;
    auto orient = [&](Candidate& c) -> bool {
        if (c.from == c.to || (border[c.from] && border[c.to])) return false;
        if (border[c.from]) std::swap(c.from, c.to);
        return true;
    };
    for (const Edge& e : edges)
    {
        Candidate c{e.a, e.b};
        if (e.uses >= 2 && orient(c) && candidates.Add(c) == Array<Candidate>::kInvalidIndex) return 0;
    }

    if (!m_vertexBuffer->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, 0)) return 0;
    const Vertices v(m_vertexBuffer);
    const Vector3  diagonal = m_box.max - m_box.min;
    const float    size     = diagonal.GetLength();
    auto score = [&](const Candidate& c) {
        const float length = (v.Get3(c.to, v.position) - v.Get3(c.from, v.position)).GetLength();
        const float dot    = v.normal >= 0 ? Vector3::Dot(v.Get3(c.from, v.normal), v.Get3(c.to, v.normal)) : 0.0f;
        return 1.0f - (size > 0.0f ? length / size : 0.0f) + 2.0f * dot;
    };

    Scratch<uint8_t> dropped(triangles, kMemoryTagNone, true);
    if (triangles && !dropped.IsValid())
    {
        m_vertexBuffer->Unlock();
        return 0;
    }
    const uint32_t target  = uint32_t(std::floor((1.0f - Clamp01(keptFraction)) * float(triangles)));
    uint32_t       removed = 0;
    while (!candidates.IsEmpty())
    {
        uint32_t best      = 0;
        float    bestScore = score(candidates[0]);
        for (uint32_t i = 1; i < candidates.GetCount(); ++i)
        {
            const float s = score(candidates[i]);
            if (s > bestScore) best = i, bestScore = s;
        }
        const uint32_t gone = candidates[best].from, kept = candidates[best].to;
        uint32_t       step = 0;
        for (uint32_t t = 0; t < triangles; ++t)
        {
            if (dropped[t]) continue;
            uint32_t* corner = &corners[3 * t];
            uint32_t  hits   = 0;
            for (uint32_t k = 0; k < 3; ++k)
            {
                if (corner[k] == gone) corner[k] = kept;
                hits += corner[k] == kept;
            }
            if (hits < 2) continue;
            dropped[t] = 1;
            ++step;
            // The edges from the kept vertex to the third corner went with the triangle.
            uint32_t third = kept;
            for (uint32_t k = 0; k < 3; ++k)
                if (corner[k] != kept) third = corner[k];
            for (uint32_t i = candidates.GetCount(); i-- > 0;)
            {
                const Candidate& c = candidates[i];
                if ((c.from == kept && c.to == third) || (c.from == third && c.to == kept) || (c.from == gone && c.to == third) ||
                    (c.from == third && c.to == gone))
                    candidates.RemoveAt(i);
            }
        }
        for (uint32_t i = candidates.GetCount(); i-- > 0;)
        {
            Candidate& c = candidates[i];
            if (c.from != gone && c.to != gone) continue;
            if (c.from == gone) c.from = kept;
            if (c.to == gone) c.to = kept;
            if (!orient(c)) candidates.RemoveAt(i);
        }
        removed += step;
        if (step == 0 || removed >= target) break;
    }
    m_vertexBuffer->Unlock();

    const uint32_t left  = 3 * (triangles - removed);
    const uint32_t total = m_indexBuffer->GetIndexCount();
    Log::MessageF(kLogChannelNone, kMessageLODFaces, int(removed), int(total ? uint64_t(left) * 100 / total : 0));
    GFXIndexBuffer* lod = nullptr;
    if (!left || !GFXIndexBuffer::Create(4, 0, 0, left, lod) || !lod->Lock(GFXIndexBuffer::kLockModeWrite, 0, 0, 0))
    {
        if (lod) lod->Release();
        return candidates.GetCount();
    }
    uint8_t* out = static_cast<uint8_t*>(lod->GetLockedData());
    uint32_t p   = 0;
    for (uint32_t t = 0; t < triangles; ++t)
        if (!dropped[t])
            for (uint32_t k = 0; k < 3; ++k) WriteIndex(out, 4, p++, corners[3 * t + k]);
    lod->Unlock();
    lod->Optimize(m_primitiveType == kPrimitiveTriangleList);
    AddLODIndexBuffer(lod, switchValue);
    lod->Release(); // the entry holds its own reference
    return candidates.GetCount();
}

bool GFXMeshSubset::AcceptSubsetArgument(float) { return true; }
