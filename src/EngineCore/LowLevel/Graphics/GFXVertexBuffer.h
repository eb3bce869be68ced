#pragma once
#include <cstdint>
#include <cstring>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/RefCounted.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

class File;
struct Matrix44;

// An array of vertices in one of 21 fixed formats. The whole array lives in memory and is
// mirrored into one device buffer; reading and writing go through Lock and Unlock, and the
// unlock uploads the locked range. Every buffer is in the kernel's list from construction to
// destruction, so that lost device buffers can be rebuilt from the copy in memory.
//
// Record inside mesh files (little-endian): u32 0xFFFFFFFF, u8 version 2, u32 vertex count,
// u8 stride, u8 format, u8 encoding (0 raw: count x stride bytes; 1 quantized, formats 1 and
// 9 only: float minima and extents of the position and texture coordinate sets 0 and 1 the
// format has, then per vertex u16 position, s16 normal, u16 texture coordinates). Older
// records lack the escape word (stride 4 then means format 3) or, below version 2, the
// encoding byte. A count of 0 ends the record after the format byte. A loaded buffer's stride
// is always its format's, whatever stride an empty record states.
class GFXVertexBuffer : public RefCounted
{
public:
    enum : uint8_t
    {
        kLockModeNone      = 0,
        kLockModeRead      = 1,
        kLockModeWrite     = 2,
        kLockModeReadWrite = 3,
    };

    // Components, in the order of the offset table.
    enum : uint32_t
    {
        kComponentPosition = 0,
        kComponentNormal,
        kComponentTexCoord0,
        kComponentTexCoord1,
        kComponentTexCoord2,
        kComponentColor,
        kComponentWeights,
        kComponentIndices,
        kComponentTangent,
        kComponentCount
    };

    static constexpr uint8_t kMaxFormat = 21;
    // The stride of a format, 0 outside 1..21.
    static uint8_t StrideOfFormat(uint8_t format);

    static bool CreateEmpty(GFXVertexBuffer*& buffer);
    // A buffer of the format with its zero-filled copy and, when the device gives one, its
    // device buffer. False when the data cannot be allocated (the buffer is still handed out).
    static bool Create(uint8_t format, uint8_t dynamic, uint32_t vertexCount, GFXVertexBuffer*& buffer);

    VEK_REFCOUNTED_RELEASE(GFXVertexBuffer)

    bool  Lock(uint8_t mode, uint32_t firstVertex, uint32_t vertexCount, uint8_t discard);
    void  Unlock();
    void* GetLockPointer() const { return m_lockPointer; }
    // The mode of the current lock, kLockModeNone while unlocked.
    uint8_t GetLockMode() const { return m_lockPointer ? m_lockMode : uint8_t(kLockModeNone); }
    bool  Resize(uint32_t vertexCount);
    bool  SetDynamic(uint8_t dynamic);

    // Copies count vertices of source from firstSource to firstDestination of this buffer:
    // raw between equal formats, otherwise the components both formats have (skin bytes only
    // when both have weights; never tangents). With a transform, positions are transformed as
    // points and normals as vectors.
    bool CopyVertices(GFXVertexBuffer* source, uint32_t firstSource, uint32_t firstDestination, uint32_t count,
                      const Matrix44* transform);
    void AnalyzeColors(bool& hasColor, bool& hasTransparency);
    // Sorts each vertex's (weight, index) pairs by weight and, below 4, keeps the largest
    // ones with their weights normalised to 255; the index of a zero weight becomes 0.
    void LimitInfluences(uint8_t maximum);
    // Makes four weight bytes add up to 255 without changing a zero weight.
    static void NormalizeWeights(uint8_t weights[4]);

    bool Save(File& file);
    bool Load(File& file);

    bool AllocateData();
    void FreeData();
    bool CreateDeviceBuffer(bool upload);
    void ReleaseDeviceBuffer();

    uint32_t GetVertexCount() const { return m_vertexCount; }
    uint8_t  GetStride() const { return m_stride; }
    uint8_t  GetFormat() const { return m_format; }
    uint8_t  IsDynamic() const { return m_dynamic; }
    int8_t   GetComponentOffset(uint32_t component) const { return m_componentOffsets[component]; }
    // A three-float component (position, normal) inside vertex data, at any alignment: strides
    // and offsets need not be multiples of four.
    static Vector3 ReadVector(const uint8_t* at)
    {
        float v[3];
        std::memcpy(v, at, sizeof(v));
        return Vector3(v[0], v[1], v[2]);
    }
    static void WriteVector(uint8_t* at, const Vector3& value)
    {
        const float v[3] = {value.x, value.y, value.z};
        std::memcpy(at, v, sizeof(v));
    }
    bool     HasComponent(uint32_t component) const { return m_componentOffsets[component] >= 0; }
    uint8_t  GetInfluenceCount() const { return m_influenceCount; }
    uint8_t  GetTexCoordSetSelector() const { return m_texCoordSet; }
    void     SetTexCoordSetSelector(uint8_t set) { m_texCoordSet = set; }
    uint32_t GetDeviceBuffer() const { return m_deviceBuffer; }
    const uint8_t* GetData() const { return m_data; }
    // How many of the vertices a plain draw of the buffer uses (0: all of them), so that a
    // shared buffer can be drawn in part without being resized.
    uint32_t GetDrawLimit() const { return m_drawLimit; }
    void     SetDrawLimit(uint32_t limit) { m_drawLimit = limit; }
    // How many vertices a buffer that is filled bit by bit holds (the runtime batch's shared
    // buffers, whose room stays while their contents come and go): a plain draw stops there.
    // Every other buffer is whole, and its filled count is its vertex count.
    static constexpr uint32_t kWhole = 0xFFFFFFFFu;
    uint32_t GetFilledCount() const { return m_filledCount < m_vertexCount ? m_filledCount : m_vertexCount; }
    void     SetFilledCount(uint32_t count) { m_filledCount = count; }
    // Changes whenever the vertices or their layout may have changed (a write lock, new or
    // freed storage, a new format) and is never the same for two states of any two buffers:
    // what is made from the vertices and kept stays good while the stamp stays.
    uint64_t GetContentStamp() const { return m_contentStamp; }

    GFXVertexBuffer();
    ~GFXVertexBuffer() override;

private:
    uint32_t ByteSize() const { return uint32_t(m_stride) * m_vertexCount; }
    void     SetFormat(uint8_t format);
    void     UpdateInfluenceCount();
    void     ConvertToReversedLayout();
    bool     SaveQuantized(File& file);
    void     LoadQuantized(File& file);
    void     MakeEmpty();
    void     NewContentStamp();

    uint32_t m_vertexCount;
    uint8_t  m_stride;
    uint8_t  m_format;
    uint8_t  m_lockMode;
    uint8_t  m_dynamic;
    uint8_t* m_data;
    uint8_t* m_lockPointer;
    uint32_t m_lockOffset;
    uint32_t m_lockSize;
    uint8_t  m_discard;
    int8_t   m_componentOffsets[kComponentCount];
    uint8_t  m_influenceCount;
    uint8_t  m_texCoordSet;
    uint32_t m_drawLimit = 0;
    uint32_t m_filledCount = kWhole;
    uint32_t m_deviceBuffer;
    uint64_t m_contentStamp = 0;
};
