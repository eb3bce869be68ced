/*
 * Keeps a mesh's vertices as one interleaved block in memory, with an optional copy in a device
 * buffer. A format number picks a row of the format table, and that row gives the stride and
 * component offsets the methods here work from. Access to the vertices goes through Lock, which
 * sets a pointer into the block, and Unlock, which sends a written range to the device. Byte sizes
 * follow from stride and vertex count, so both must describe the block whenever it is allocated or
 * freed. Save and Load move the contents through a record that is either raw or packed to 16-bit
 * values, and Load may then rearrange the vertices for the active device.
 */
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Core/Stamp.h"
#include <cmath>
#include <cstring>

namespace
{
const char* const kSourcePath = "src/EngineCore/LowLevel/Graphics/GFXVertexBuffer";

// Stride and component offsets of each format (-1: absent), in the component order.
struct VertexFormat
{
    // Zero only in row 0, so a buffer with an unknown format has no bytes to allocate or lock.
    uint8_t stride;
    int8_t  offsets[GFXVertexBuffer::kComponentCount];
};
// The row number is the format number, and the same numbers are stored in saved records, so
// existing rows can't be moved or renumbered. Readers must check a number against kMaxFormat
// before indexing.
const VertexFormat kFormats[GFXVertexBuffer::kMaxFormat + 1] = {
    {0, {-1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {32, {0, 12, 24, -1, -1, -1, -1, -1, -1}},  // 1
    {40, {0, 12, 24, -1, -1, -1, 32, 36, -1}},  // 2
    {4, {-1, -1, -1, -1, -1, 0, -1, -1, -1}},   // 3
    {16, {-1, -1, -1, -1, -1, -1, -1, -1, 0}},  // 4
    {16, {0, -1, -1, -1, -1, 12, -1, -1, -1}},  // 5
    {24, {0, -1, 16, -1, -1, 12, -1, -1, -1}},  // 6
    {8, {-1, -1, 0, -1, -1, -1, -1, -1, -1}},   // 7
    {44, {0, 12, 28, 36, -1, 24, -1, -1, -1}},  // 8
    {40, {0, 12, 24, 32, -1, -1, -1, -1, -1}},  // 9
    {48, {0, 12, 24, 32, -1, -1, 40, 44, -1}},  // 10
    {52, {0, 12, 28, 36, 44, 24, -1, -1, -1}},  // 11
    {44, {0, 12, 28, -1, -1, 24, 36, 40, -1}},  // 12
    {52, {0, 12, 28, 36, -1, 24, 44, 48, -1}},  // 13
    {60, {0, 12, 28, 36, 44, 24, 52, 56, -1}},  // 14
    {36, {0, 12, 28, -1, -1, 24, -1, -1, -1}},  // 15
    {24, {12, -1, 0, -1, -1, 8, -1, -1, -1}},   // 16
    {32, {20, 8, 0, -1, -1, -1, -1, -1, -1}},   // 17
    {36, {24, 12, 0, -1, -1, 8, -1, -1, -1}},   // 18
    {16, {4, -1, -1, -1, -1, 0, -1, -1, -1}},   // 19
    {20, {0, -1, 12, -1, -1, -1, -1, -1, -1}},  // 20
    {20, {8, -1, 0, -1, -1, -1, -1, -1, -1}},   // 21
};

// Bytes each component takes, in the component order.
const uint8_t kComponentSizes[GFXVertexBuffer::kComponentCount] = {12, 12, 8, 8, 8, 4, 4, 4, 16};

// Stands where a record without a version has its vertex count, and so tells Load which of the two
// headers follows.
const uint32_t kRecordEscape   = 0xFFFFFFFFu;
// Load expects an encoding byte from version 2 on; a record of a lower version is read as raw.
const uint8_t  kRecordVersion  = 2;
const uint8_t  kEncodingRaw    = 0;
const uint8_t  kEncodingQuantized = 1;
const float    kQuantizedStep  = 1.5259022e-05f; // 1 / 65535
const float    kNormalStep     = 3.0518509e-05f; // 1 / 32767
// Rounding to the grid is off by at most half a step, 0.5 / 65535 or about 7.6e-6 of the extent.
// That stays under this limit and leaves a small margin for float arithmetic.
const float    kQuantizedMaxRelativeError = 1e-5f;
// Quantized sizes: minimum and extent per component, then the per-vertex values.
const uint32_t kQuantizedPositionHeader = 24, kQuantizedTexCoordHeader = 16;
// Three 16-bit values for a position or normal, two for a texture coordinate. Load sizes a record
// with these numbers before reading it, so they must match what SaveQuantized writes per vertex.
const uint32_t kQuantizedPositionBytes = 6, kQuantizedNormalBytes = 6, kQuantizedTexCoordBytes = 4;

#define kMessageTooLarge "Vertex buffer of %u vertices of %u bytes is too large"
const char* const kMessageBadRecord    = "Invalid vertex buffer record";
const char* const kMessageLockForSave  = "Could not lock vertex buffer data while attempting to save it";
const char* const kMessageLockForLoad  = "Could not lock vertex buffer data while attempting to load it";
const char* const kMessageNoReversed   = "Could not find suitable reversed vertex format";

// The product has to be widened to 64 bits before it gets here. A stride of 32 with 134217728
// vertices gives exactly 2^32 and is refused, while in 32 bits it would wrap to 0 and pass.
bool FitsIn32Bits(uint64_t size) { return size <= 0xFFFFFFFFull; }

// A quantized value of the 16-bit grid; NaN and out-of-range inputs are held inside it.
uint16_t QuantizeUnit(float scaled)
{
    const float r = Math::Round(scaled);
    // The comparison is negated because comparing with NaN gives false: a plain r < 0 would let
    // NaN through to the integer cast, which has no defined result.
    if (!(r >= 0.0f)) return 0;
    return r > 65535.0f ? 65535 : uint16_t(r);
}

// Maps -1..1 to -32767..32767, leaving -32768 unused so that both signs share one step. An input
// of -1.2 scales to about -39320 and is held at -32767; NaN ends there too.
int16_t QuantizeNormal(float n)
{
    const float r = Math::Round(32767.0f * n);
    if (!(r >= -32767.0f)) return -32767;
    return r > 32767.0f ? 32767 : int16_t(r);
}

// The axes the quantized encoding carries for a format: offset of each float and how many.
struct QuantizedAxes
{
    int8_t  offsets[3]; // position, texture coordinates 0, texture coordinates 1 (-1: absent)
    uint8_t counts[3];
};

// Saving and loading both take their groups from here, which keeps the order of the values in a
// record the same on both sides. The group index is also the first index of the minimum and extent
// arrays.
QuantizedAxes AxesOf(const int8_t* componentOffsets)
{
    return {{componentOffsets[GFXVertexBuffer::kComponentPosition], componentOffsets[GFXVertexBuffer::kComponentTexCoord0],
             componentOffsets[GFXVertexBuffer::kComponentTexCoord1]},
            {3, 2, 2}};
}
}

uint8_t GFXVertexBuffer::StrideOfFormat(uint8_t format)
{
    return format <= kMaxFormat ? kFormats[format].stride : 0;
}

// The influence count starts at 4, the number of weight slots in a vertex, until LimitInfluences
// or UpdateInfluenceCount measures the real one.
GFXVertexBuffer::GFXVertexBuffer()
    : m_vertexCount(0), m_stride(0), m_format(0), m_lockMode(kLockModeNone), m_dynamic(0), m_data(nullptr),
      m_lockPointer(nullptr), m_lockOffset(0), m_lockSize(0), m_discard(0), m_influenceCount(4), m_texCoordSet(0),
      m_deviceBuffer(0)
{
    // Filling with bytes of 0xFF gives -1, the mark for an absent component, only because each
    // offset is a single signed byte.
    std::memset(m_componentOffsets, -1, sizeof(m_componentOffsets));
    NewContentStamp();
    Kernel::GetInstance().RegisterVertexBuffer(this);
}

// Renewed whenever the format, the memory, the device buffer or the contents may have changed, so
// a stamp remembered from earlier no longer matches.
void GFXVertexBuffer::NewContentStamp()
{
    m_contentStamp = NewStamp();
}

GFXVertexBuffer::~GFXVertexBuffer()
{
    FreeData();
    Kernel::GetInstance().UnregisterVertexBuffer(this);
}

bool GFXVertexBuffer::CreateEmpty(GFXVertexBuffer*& buffer)
{
    buffer = VEK_NEW(GFXVertexBuffer, kMemoryTagMeshes);
    if (!buffer)
    {
        Log::Error(kLogChannelRendering, "Not enough memory to allocate vertex buffer");
        return false;
    }
    return true;
}

// Once the object exists, buffer keeps pointing to it even if a later step returns false, so
// failure shows in the result and not in a null pointer.
bool GFXVertexBuffer::Create(uint8_t format, uint8_t dynamic, uint32_t vertexCount, GFXVertexBuffer*& buffer)
{
    if (!CreateEmpty(buffer)) return false;
    buffer->m_dynamic = dynamic;
    buffer->SetFormat(format);
    if (!FitsIn32Bits(uint64_t(buffer->m_stride) * vertexCount))
    {
        Log::ErrorF(kLogChannelRendering, kMessageTooLarge, vertexCount, uint32_t(buffer->m_stride));
        return false;
    }
    // Set before the allocation, which takes its size from the count.
    buffer->m_vertexCount = vertexCount;
    return buffer->AllocateData();
}

// Changes only the description, not the vertices. The caller must have no data, or data already
// laid out for the new format with the same stride, because the size given when the block is freed
// is worked out from the stride. An unknown number gets the empty row 0, though m_format keeps the
// number as given.
void GFXVertexBuffer::SetFormat(uint8_t format)
{
    NewContentStamp();
    m_format = format;
    const VertexFormat& f = kFormats[format <= kMaxFormat ? format : 0];
    m_stride = f.stride;
    std::memcpy(m_componentOffsets, f.offsets, sizeof(m_componentOffsets));
}

// Expects the format and count to be set and the former block freed, as m_data is overwritten. A
// size of zero counts as success and leaves m_data null.
bool GFXVertexBuffer::AllocateData()
{
    NewContentStamp();
    const uint32_t size = ByteSize();
    if (size == 0) return true;
    m_data = static_cast<uint8_t*>(Memory::Alloc(size, kMemoryTagMeshes, kSourcePath, __LINE__));
    if (!m_data)
    {
        Log::Error(kLogChannelRendering, "Not enough memory to allocate vertex buffer data");
        return false;
    }
    // Vertices that are not written later, such as those Resize adds, read as zero.
    std::memset(m_data, 0, size);
    CreateDeviceBuffer(false); // without a device buffer the copy in memory still serves
    return true;
}

// Must run while the stride and count still describe the block, since both the memory and the
// graphics accounting are released by ByteSize(). Callers therefore change the count only
// afterwards. The format and count themselves are left alone.
void GFXVertexBuffer::FreeData()
{
    NewContentStamp();
    if (m_data) Memory::Free(m_data, ByteSize());
    m_data        = nullptr;
    m_lockPointer = nullptr;
    ReleaseDeviceBuffer();
}

// With upload set, the vertices already in memory are sent by locking the whole buffer for writing
// and unlocking it. That works only once m_deviceBuffer is set, because Unlock skips the transfer
// without it.
bool GFXVertexBuffer::CreateDeviceBuffer(bool upload)
{
    GFXDevice* device = GFXDevice::GetActive();
    // Streams set from this buffer name its device buffer.
    NewContentStamp();
    if (!device || !device->CreateVertexBufferObject(m_deviceBuffer, m_stride, ByteSize(), m_dynamic, m_format))
        return false;
    Memory::AddGraphicBlock(kMemoryTagMeshes, ByteSize());
    if (upload && Lock(kLockModeWrite, 0, 0, 0)) Unlock();
    return true;
}

// Returns early without a device buffer, so the graphics accounting is reduced once for each
// successful creation. ByteSize() must still be what it was then.
void GFXVertexBuffer::ReleaseDeviceBuffer()
{
    if (!m_deviceBuffer) return;
    NewContentStamp();
    if (GFXDevice* device = GFXDevice::GetActive()) device->DestroyVertexBufferObject(m_deviceBuffer);
    m_deviceBuffer = 0; // a device gone with its context took the buffer with it
    Memory::RemoveGraphicBlock(kMemoryTagMeshes, ByteSize());
}

// There is one lock state per buffer, so a second Lock before Unlock replaces the range of the
// first. A count of 0 stands for the full vertex count, not for the rest after firstVertex: with
// 100 vertices, (10, 0) asks for 10 + 100 and is refused, while (10, 90) succeeds.
bool GFXVertexBuffer::Lock(uint8_t mode, uint32_t firstVertex, uint32_t vertexCount, uint8_t discard)
{
    if (m_vertexCount == 0) Log::Warning(kLogChannelDebug, "Locking an empty vertex buffer");
    if (vertexCount == 0) vertexCount = m_vertexCount;
    // Scripts lock subset buffers with ranges of their own: a range past the end is refused.
    if (uint64_t(firstVertex) + vertexCount > m_vertexCount) return false;
    // With a stride of 32, vertices 10 to 14 give offset 320 and size 160. Neither product can
    // overflow, as the range lies inside a buffer whose whole size fits in 32 bits.
    m_lockOffset = firstVertex * m_stride;
    m_lockSize   = vertexCount * m_stride;
    if (m_lockSize == 0 || !m_data)
    {
        m_lockPointer = nullptr;
        return false;
    }
    m_discard     = discard;
    m_lockMode    = mode;
    m_lockPointer = m_data + m_lockOffset;
    if (mode & kLockModeWrite) NewContentStamp();
    return true;
}

// Only the locked range is sent, and a read-only lock sends nothing. Clearing the state afterwards
// makes a repeated Unlock harmless, because the null pointer stops the transfer.
void GFXVertexBuffer::Unlock()
{
    if (m_lockPointer && m_lockMode != kLockModeRead && m_deviceBuffer)
    {
        if (GFXDevice* device = GFXDevice::GetActive())
            device->UpdateVertexBufferObject(m_deviceBuffer, m_lockOffset, m_lockSize, m_lockPointer, m_discard);
    }
    m_lockPointer = nullptr;
    m_lockOffset  = 0;
    m_lockSize    = 0;
    m_lockMode    = kLockModeNone;
    m_discard     = 0;
}

// Keeps the leading vertices that fit the new size. At a stride of 32, growing from 100 to 150
// restores 3200 bytes and leaves vertices 100 to 149 zero; shrinking to 60 restores 1920. Pointers
// into the old block are invalid afterwards.
bool GFXVertexBuffer::Resize(uint32_t vertexCount)
{
    if (vertexCount == m_vertexCount) return true;
    if (!FitsIn32Bits(uint64_t(m_stride) * vertexCount))
    {
        Log::ErrorF(kLogChannelRendering, kMessageTooLarge, vertexCount, uint32_t(m_stride));
        return false;
    }
    if (vertexCount == 0)
    {
        FreeData();
        m_vertexCount = 0;
        return true;
    }
    // Taken before the count changes, as the saved copy must be freed with the size it was
    // allocated with.
    const uint32_t oldSize = ByteSize();
    uint8_t* saved = nullptr;
    if (oldSize && m_data)
    {
        saved = static_cast<uint8_t*>(Memory::Alloc(oldSize, kMemoryTagMeshes, kSourcePath, __LINE__));
        // Nothing has been touched yet, so this failure leaves the buffer as it was.
        if (!saved) return false;
        std::memcpy(saved, m_data, oldSize);
    }
    FreeData();
    m_vertexCount = vertexCount;
    if (!AllocateData())
    {
        // The old contents are gone; the buffer must not claim vertices it has no data for.
        m_vertexCount = 0;
        if (saved) Memory::Free(saved, oldSize);
        return false;
    }
    if (saved)
    {
        const uint32_t keep = ByteSize() < oldSize ? ByteSize() : oldSize;
        // Restoring under a write lock also brings the vertices to the new device buffer, which
        // AllocateData creates without uploading.
        if (Lock(kLockModeWrite, 0, 0, 0))
        {
            std::memcpy(m_lockPointer, saved, keep);
            Unlock();
        }
        Memory::Free(saved, oldSize);
    }
    return true;
}

// The dynamic setting is passed when a device buffer is created, so the buffer is made anew and
// filled from memory. A false result means there is no device buffer; the vertices in memory and
// the new setting remain.
bool GFXVertexBuffer::SetDynamic(uint8_t dynamic)
{
    if (dynamic == m_dynamic) return true;
    ReleaseDeviceBuffer();
    m_dynamic = dynamic;
    if (ByteSize() == 0) return true; // nothing to mirror until the buffer has vertices
    return CreateDeviceBuffer(true);
}

// Equal formats are copied as one block, different ones component by component. Components the
// source lacks keep their values in the destination.
bool GFXVertexBuffer::CopyVertices(GFXVertexBuffer* source, uint32_t firstSource, uint32_t firstDestination,
                                   uint32_t count, const Matrix44* transform)
{
    if (!source) return false;
    if (count == 0) return true;
    // Stays null when source and destination are one buffer, which skips both copying branches
    // below because memmove has already done the work.
    const uint8_t* from = nullptr;
    if (source == this)
    {
        // One buffer: the source range is read from the copy while the destination is locked.
        if (uint64_t(firstSource) + count > m_vertexCount || !m_data) return false;
        // Only the destination is locked, since a second lock on the same buffer would replace
        // this one. memmove is needed because the two ranges may overlap.
        if (!Lock(kLockModeReadWrite, firstDestination, count, 0)) return false;
        std::memmove(m_lockPointer, m_data + size_t(firstSource) * m_stride, size_t(count) * m_stride);
    }
    else
    {
        if (!source->Lock(kLockModeRead, firstSource, count, 0)) return false;
        if (!Lock(kLockModeWrite, firstDestination, count, 0))
        {
            source->Unlock();
            return false;
        }
        from = source->m_lockPointer;
    }
    uint8_t* to = m_lockPointer;
    if (from && source->m_format == m_format)
    {
        std::memcpy(to, from, size_t(count) * m_stride);
    }
    else if (from)
    {
        // A weight means nothing without the index it belongs to, so between different formats the
        // two are copied together or not at all.
        const bool skin = HasComponent(kComponentWeights) && source->HasComponent(kComponentWeights);
        for (uint32_t c = 0; c < kComponentCount; ++c)
        {
            if (c == kComponentTangent) continue;
            if ((c == kComponentWeights || c == kComponentIndices) && !skin) continue;
            const int8_t d = m_componentOffsets[c], s = source->m_componentOffsets[c];
            if (d < 0 || s < 0) continue;
            for (uint32_t v = 0; v < count; ++v)
                std::memcpy(to + size_t(v) * m_stride + d, from + size_t(v) * source->m_stride + s, kComponentSizes[c]);
        }
    }
    if (transform)
    {
        // The destination now holds the source values of both components, so they are
        // transformed where they lie.
        const int8_t p = m_componentOffsets[kComponentPosition], n = m_componentOffsets[kComponentNormal];
        // A component the source lacks was not copied, so the destination still has its own
        // earlier values there and they must stay untransformed.
        if (p >= 0 && source->HasComponent(kComponentPosition)) transform->TransformPoints(count, to + p, m_stride, to + p, m_stride);
        if (n >= 0 && source->HasComponent(kComponentNormal)) transform->TransformVectors(count, to + n, m_stride, to + n, m_stride);
    }
    // The destination is unlocked after the transform, as unlocking is what sends the finished
    // vertices to the device.
    if (source != this) source->Unlock();
    Unlock();
    return true;
}

// Colour means a nonzero value in the first three bytes, transparency a fourth byte other than
// 255. If all vertices are 0, 0, 0, 255, both results are false. They are also false when there is
// no colour component or the lock fails.
void GFXVertexBuffer::AnalyzeColors(bool& hasColor, bool& hasTransparency)
{
    hasColor = hasTransparency = false;
    const int8_t offset = m_componentOffsets[kComponentColor];
    if (offset < 0 || !Lock(kLockModeRead, 0, 0, 0)) return;
    for (uint32_t v = 0; v < m_vertexCount && !(hasColor && hasTransparency); ++v)
    {
        const uint8_t* c = m_lockPointer + size_t(v) * m_stride + offset;
        if (c[0] || c[1] || c[2]) hasColor = true;
        if (c[3] != 255) hasTransparency = true;
    }
    Unlock();
}

// Brings the sum to 255 by going round the slots and changing one unit at a time. For 100, 100, 0,
// 0 the missing 55 units alternate between the first two slots and give 128, 127, 0, 0. Zero
// weights are not raised, so an unused influence doesn't come into play.
void GFXVertexBuffer::NormalizeWeights(uint8_t weights[4])
{
    int32_t d = 255 - (int32_t(weights[0]) + weights[1] + weights[2] + weights[3]);
    // With a sum of 0 the loop below would run forever, as no slot could take a unit.
    if (d == 255 || d == 0) return; // no weight at all, or already normal
    for (uint32_t i = 0; d != 0; i = (i + 1) & 3)
    {
        uint8_t& w = weights[i];
        if (d > 0 && w >= 1 && w <= 254)
        {
            ++w;
            --d;
        }
        else if (d < 0 && w != 0)
        {
            --w;
            ++d;
        }
    }
}

// Sorts each vertex's influences by falling weight, so that cutting at maximum drops the weakest.
// With a maximum of 2, weights 30, 120, 5, 100 become 120, 100, 0, 0 and then 138, 117, 0, 0. A
// maximum of 4 or more only sorts them and leaves their sum alone.
void GFXVertexBuffer::LimitInfluences(uint8_t maximum)
{
    const int8_t wo = m_componentOffsets[kComponentWeights], io = m_componentOffsets[kComponentIndices];
    if (wo < 0 || io < 0 || !Lock(kLockModeReadWrite, 0, 0, 0)) return;
    m_influenceCount = 0;
    for (uint32_t v = 0; v < m_vertexCount; ++v)
    {
        uint8_t* vertex = m_lockPointer + size_t(v) * m_stride;
        uint8_t w[4], idx[4];
        std::memcpy(w, vertex + wo, 4);
        std::memcpy(idx, vertex + io, 4);
        for (uint32_t i = 0; i < 3; ++i)
            for (uint32_t j = i + 1; j < 4; ++j)
                if (w[i] < w[j])
                {
                    // The index moves with its weight, otherwise the weight would apply to another
                    // bone.
                    const uint8_t tw = w[i], ti = idx[i];
                    w[i] = w[j], idx[i] = idx[j];
                    w[j] = tw, idx[j] = ti;
                }
        if (maximum <= 3)
        {
            for (uint32_t k = maximum; k < 4; ++k) w[k] = 0;
            NormalizeWeights(w);
        }
        for (uint32_t k = 0; k < 4; ++k)
        {
            // Slots without weight get index 0, so no leftover index remains. The influence count
            // becomes the highest slot in use over all vertices, plus one.
            if (w[k] == 0) idx[k] = 0;
            else if (k + 1 > m_influenceCount) m_influenceCount = uint8_t(k + 1);
        }
        std::memcpy(vertex + wo, w, 4);
        std::memcpy(vertex + io, idx, 4);
    }
    Unlock();
}

// Finds the highest slot with a weight, without relying on sorted weights: 0, 0, 0, 255 counts as
// 4. Without a weight component the former count stays.
void GFXVertexBuffer::UpdateInfluenceCount()
{
    const int8_t wo = m_componentOffsets[kComponentWeights];
    if (wo < 0 || !Lock(kLockModeRead, 0, 0, 0)) return;
    uint8_t count = 0;
    for (uint32_t v = 0; v < m_vertexCount && count < 4; ++v)
    {
        const uint8_t* w = m_lockPointer + size_t(v) * m_stride + wo;
        // Only slots above the count found so far are checked, as lower ones can't raise it.
        for (uint8_t k = 4; k > count; --k)
            if (w[k - 1])
            {
                count = k;
                break;
            }
    }
    Unlock();
    m_influenceCount = count;
}

// An empty buffer can't be locked, so it writes nothing and returns false. The header fields must
// stay in the order Load reads them.
bool GFXVertexBuffer::Save(File& file)
{
    if (!Lock(kLockModeRead, 0, 0, 0))
    {
        Log::Warning(kLogChannelRendering, kMessageLockForSave);
        return false;
    }
    file.WriteUInt32(kRecordEscape).WriteUInt8(kRecordVersion).WriteUInt32(m_vertexCount).WriteUInt8(m_stride);
    file.WriteUInt8(m_format);
    // SaveQuantized returns false only before its first write, so the raw encoding can follow the
    // header directly.
    if (!SaveQuantized(file))
    {
        file.WriteUInt8(kEncodingRaw);
        file.WriteBytes(m_lockPointer, 1, ByteSize());
    }
    Unlock();
    return true;
}

// Expects the lock taken by Save. A first pass measures each axis and tests the loss; only if all
// axes pass does the second write anything. Normals are outside that test. A vertex with position,
// normal and one set of texture coordinates shrinks from 32 to 16 bytes, after a 40-byte header of
// minima and extents.
bool GFXVertexBuffer::SaveQuantized(File& file)
{
    if (m_format != 1 && m_format != 9) return false;
    const QuantizedAxes axes = AxesOf(m_componentOffsets);
    float minimum[3][3], extent[3][3];
    for (uint32_t g = 0; g < 3; ++g)
    {
        if (axes.offsets[g] < 0) continue;
        for (uint32_t a = 0; a < axes.counts[g]; ++a)
        {
            float lo = 0.0f, hi = 0.0f;
            for (uint32_t v = 0; v < m_vertexCount; ++v)
            {
                float value;
                std::memcpy(&value, m_lockPointer + size_t(v) * m_stride + axes.offsets[g] + 4 * a, 4);
                if (v == 0 || value < lo) lo = value;
                if (v == 0 || value > hi) hi = value;
            }
            minimum[g][a] = lo;
            extent[g][a]  = hi - lo;
            // The grid must give every value back within the allowed share of the extent.
            const float scale = Math::SafeReciprocal(extent[g][a]);
            float worst = 0.0f;
            for (uint32_t v = 0; v < m_vertexCount; ++v)
            {
                float value;
                std::memcpy(&value, m_lockPointer + size_t(v) * m_stride + axes.offsets[g] + 4 * a, 4);
                // For a range of 0 to 2, the value 0.5 gives 16383.75, rounded to 16384, and comes
                // back as about 0.5000076. Divided by the extent, the error is about 3.8e-6 and
                // passes.
                const float q    = Math::Round((value - lo) * scale * 65535.0f);
                const float back = lo + extent[g][a] * kQuantizedStep * q;
                const float error = std::fabs(back - value);
                if (error > worst) worst = error;
            }
            // One axis over the limit rejects the packed form for the whole buffer.
            if (worst * scale > kQuantizedMaxRelativeError) return false;
        }
    }
    file.WriteUInt8(kEncodingQuantized);
    // Reserving only saves regrowth while writing; if the sum exceeds 32 bits it is skipped and
    // the writes go ahead.
    const uint64_t reserve = uint64_t(file.GetBuffer().GetSize()) + ByteSize();
    if (FitsIn32Bits(reserve)) file.GetBuffer().Reserve(uint32_t(reserve));
    for (uint32_t g = 0; g < 3; ++g)
    {
        if (axes.offsets[g] < 0) continue;
        for (uint32_t a = 0; a < axes.counts[g]; ++a) file.WriteFloat(minimum[g][a]);
        for (uint32_t a = 0; a < axes.counts[g]; ++a) file.WriteFloat(extent[g][a]);
    }
    const int8_t normal = m_componentOffsets[kComponentNormal];
    for (uint32_t v = 0; v < m_vertexCount; ++v)
    {
        const uint8_t* vertex = m_lockPointer + size_t(v) * m_stride;
        for (uint32_t g = 0; g < 3; ++g)
        {
            if (axes.offsets[g] < 0) continue;
            for (uint32_t a = 0; a < axes.counts[g]; ++a)
            {
                float value;
                std::memcpy(&value, vertex + axes.offsets[g] + 4 * a, 4);
                file.WriteUInt16(QuantizeUnit((value - minimum[g][a]) * Math::SafeReciprocal(extent[g][a]) * 65535.0f));
            }
            // The normal follows the position directly, ahead of the texture coordinates, and
            // LoadQuantized depends on that place.
            if (g == 0 && normal >= 0)
            {
                for (uint32_t a = 0; a < 3; ++a)
                {
                    float value;
                    std::memcpy(&value, vertex + normal + 4 * a, 4);
                    file.WriteInt16(QuantizeNormal(value));
                }
            }
        }
    }
    return true;
}

// Mirrors the order of SaveQuantized. Load must already have set the format and count, checked the
// bytes left and locked the buffer.
void GFXVertexBuffer::LoadQuantized(File& file)
{
    const QuantizedAxes axes = AxesOf(m_componentOffsets);
    float minimum[3][3] = {}, extent[3][3] = {};
    for (uint32_t g = 0; g < 3; ++g)
    {
        if (axes.offsets[g] < 0) continue;
        for (uint32_t a = 0; a < axes.counts[g]; ++a) file.ReadFloat(minimum[g][a]);
        for (uint32_t a = 0; a < axes.counts[g]; ++a) file.ReadFloat(extent[g][a]);
    }
    const int8_t normal = m_componentOffsets[kComponentNormal];
    for (uint32_t v = 0; v < m_vertexCount; ++v)
    {
        uint8_t* vertex = m_lockPointer + size_t(v) * m_stride;
        for (uint32_t g = 0; g < 3; ++g)
        {
            if (axes.offsets[g] < 0) continue;
            for (uint32_t a = 0; a < axes.counts[g]; ++a)
            {
                uint16_t q = 0;
                file.ReadUInt16(q);
                const float value = minimum[g][a] + float(q) * kQuantizedStep * extent[g][a];
                std::memcpy(vertex + axes.offsets[g] + 4 * a, &value, 4);
            }
            if (g == 0 && normal >= 0)
            {
                float n[3];
                for (uint32_t a = 0; a < 3; ++a)
                {
                    int16_t q = 0;
                    file.ReadInt16(q);
                    n[a] = float(q) * kNormalStep;
                }
                const float squared = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
                // Rounding changes a normal's length slightly, so it is made a unit vector again.
                // A single grid step squared is about 9.3e-10, above the threshold, so only three
                // zeros fall below it; they stay zero instead of being divided by zero.
                const float scale   = squared > 1e-10f ? 1.0f / std::sqrt(squared) : 0.0f;
                for (uint32_t a = 0; a < 3; ++a) n[a] *= scale;
                std::memcpy(vertex + normal, n, sizeof(n));
            }
        }
    }
}

// The data goes first, while count and format still give its size. Format 0 then has a stride of
// 0, so nothing from a rejected record can size a later allocation.
void GFXVertexBuffer::MakeEmpty()
{
    FreeData();
    m_vertexCount = 0;
    SetFormat(0);
}

// Reads both headers: one with the escape value, version, count, stride and format, and a shorter
// one that starts with the count. The former contents are dropped first, so a failed load doesn't
// bring them back.
bool GFXVertexBuffer::Load(File& file)
{
    FreeData();
    m_vertexCount = 0;
    uint32_t first = 0, count = 0;
    uint8_t  version = 0, stride = 0, format = 0, encoding = kEncodingRaw;
    if (file.GetRemaining() < 4)
    {
        Log::Warning(kLogChannelLoadSave, kMessageBadRecord);
        MakeEmpty();
        return false;
    }
    file.ReadUInt32(first);
    if (first == kRecordEscape)
    {
        // One byte each for version, stride and format, plus four for the count.
        if (file.GetRemaining() < 7)
        {
            Log::Warning(kLogChannelLoadSave, kMessageBadRecord);
            MakeEmpty();
            return false;
        }
        file.ReadUInt8(version).ReadUInt32(count).ReadUInt8(stride).ReadUInt8(format);
    }
    else
    {
        if (file.GetRemaining() < 2)
        {
            Log::Warning(kLogChannelLoadSave, kMessageBadRecord);
            MakeEmpty();
            return false;
        }
        count = first;
        file.ReadUInt8(stride).ReadUInt8(format);
        // Format 3 is the only one with a 4-byte stride, so in the short header the stride decides
        // and the format byte is ignored.
        if (stride == 4) format = 3;
    }
    // The stride always comes from the format, as every reader and writer takes the component
    // offsets from it: the stated one only has to agree. An empty record is not checked, as
    // nothing of it is read, but a stride it states would size the buffer once it grows.
    SetFormat(format);
    if (count == 0) return true; // nothing follows the format byte

    // Everything the record claims is checked against the format and the bytes left before
    // any memory is taken for it.
    bool valid = format >= 1 && format <= kMaxFormat && stride == kFormats[format].stride;
    if (valid && first == kRecordEscape && version >= 2)
    {
        valid = file.GetRemaining() >= 1;
        if (valid) file.ReadUInt8(encoding);
    }
    const bool quantized = (encoding & kEncodingQuantized) != 0;
    uint64_t   needed    = uint64_t(count) * stride;
    if (valid && quantized)
    {
        const bool p = HasComponent(kComponentPosition), n = HasComponent(kComponentNormal);
        const bool t0 = HasComponent(kComponentTexCoord0), t1 = HasComponent(kComponentTexCoord1);
        const uint32_t header = (p ? kQuantizedPositionHeader : 0) + (t0 ? kQuantizedTexCoordHeader : 0) +
                                (t1 ? kQuantizedTexCoordHeader : 0);
        const uint32_t perVertex = (p ? kQuantizedPositionBytes : 0) + (n ? kQuantizedNormalBytes : 0) +
                                   (t0 ? kQuantizedTexCoordBytes : 0) + (t1 ? kQuantizedTexCoordBytes : 0);
        // A quantized record that carries nothing per vertex would make any count fit.
        valid  = perVertex != 0;
        needed = header + uint64_t(count) * perVertex;
    }
    // The unpacked size is checked as well as the record's own, because packed vertices grow on
    // loading: 16 bytes each in the record may need 32 in memory.
    if (!valid || needed > file.GetRemaining() || !FitsIn32Bits(uint64_t(count) * stride))
    {
        Log::Warning(kLogChannelLoadSave, kMessageBadRecord);
        MakeEmpty();
        return false;
    }
    m_vertexCount = count;
    if (!AllocateData())
    {
        m_vertexCount = 0;
        return false;
    }
    if (!Lock(kLockModeReadWrite, 0, 0, 0))
    {
        Log::Warning(kLogChannelLoadSave, kMessageLockForLoad);
        return false;
    }
    if (quantized) LoadQuantized(file);
    else file.ReadBytes(m_lockPointer, 1, ByteSize());
    Unlock();
    // Takes a lock of its own, so it has to wait for the Unlock above.
    UpdateInfluenceCount();
    GFXDevice* device = GFXDevice::GetActive();
    if (device && device->HasCapability(GFXDevice::kCapAlternativeVertexFormats)) ConvertToReversedLayout();
    return true;
}

// Moves the components of each vertex to the offsets of a format with the same stride: 1 becomes
// 17, where the first component goes from byte 0 to byte 20, and 6 becomes 16. Other formats stay
// as they are. A converted buffer has the new format number, so Save writes it raw.
void GFXVertexBuffer::ConvertToReversedLayout()
{
    if (m_format == 3) return; // colours alone have one layout
    const uint8_t target = m_format == 1 ? 17 : m_format == 6 ? 16 : 0;
    if (!target)
    {
        Log::Warning(kLogChannelLoadSave, kMessageNoReversed);
        return;
    }
    if (!Lock(kLockModeReadWrite, 0, 0, 0)) return;
    const VertexFormat& to = kFormats[target];
    // Old and new places overlap within a vertex, so each is copied out first. The largest stride
    // in the format table is 60; a format above 64 would need a larger array.
    uint8_t old[64];
    for (uint32_t v = 0; v < m_vertexCount; ++v)
    {
        uint8_t* vertex = m_lockPointer + size_t(v) * m_stride;
        std::memcpy(old, vertex, m_stride);
        for (uint32_t c = 0; c < kComponentCount; ++c)
            if (m_componentOffsets[c] >= 0 && to.offsets[c] >= 0)
                std::memcpy(vertex + to.offsets[c], old + m_componentOffsets[c], kComponentSizes[c]);
    }
    // Comes after the loop, which still reads by the old offsets.
    SetFormat(target); // the reversed layouts keep the stride
    Unlock();
}
