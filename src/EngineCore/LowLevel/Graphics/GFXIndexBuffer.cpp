/*
 * Keeps an array of 2- or 4-byte indices in main memory and mirrors it into a device buffer when
 * the active device supplies one. Readers and writers go through Lock, which picks a range and
 * moves the content stamp for writes, and Unlock, which sends the range to the device. Copying,
 * resizing, narrowing and loading build on that pair, so a buffer holds one lock at a time. Sizes
 * for freeing and accounting come from the current count and index width, so storage has to be
 * released before either of them changes.
 */
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Core/Stamp.h"
#include <cstring>

namespace
{
const char* const kSourcePath = "src/EngineCore/LowLevel/Graphics/GFXIndexBuffer";
// Read as unsigned this is 0xFFFFFFFF, a count that 2- or 4-byte indices cannot reach under the
// 32-bit size limit, so the first word of a record tells its two forms apart.
const int32_t  kRecordSentinel = -1;
const uint8_t  kRecordVersion  = 1;
const char* const kMessageLockForSave = "Could not lock index buffer data while attempting to save it";
const char* const kMessageLockForLoad = "Could not lock index buffer data while attempting to load it";
const char* const kMessageBadRecord   = "Invalid index buffer record";
#define kMessageTooLarge "Index buffer of %u indices of %u bytes is too large"

// Callers multiply in 64 bits first, because ByteSize does so in 32. With 4-byte indices,
// 0x3FFFFFFF of them make 0xFFFFFFFC bytes and pass, while 0x40000000 make 0x100000000 and are
// refused.
bool FitsIn32Bits(uint64_t size) { return size <= 0xFFFFFFFFull; }
}

GFXIndexBuffer::GFXIndexBuffer()
    : m_indexCount(0), m_drawCount(0), m_drawLimit(0), m_indexSize(4), m_usage(0), m_lockMode(kLockModeNone),
      m_lockDiscard(0), m_data(nullptr), m_lockedData(nullptr), m_lockOffset(0), m_lockSize(0), m_creationFlags(0),
      m_deviceBuffer(0), m_largestIndex(0), m_largestKnown(false), m_warnedPastVertices(false)
{
    ContentsChanged();
    Kernel::GetInstance().RegisterIndexBuffer(this);
}

void GFXIndexBuffer::ContentsChanged()
{
    // The stamp moves when a write lock is taken, before the caller has changed an index, and
    // again when storage is allocated or freed.
    m_contentStamp       = NewStamp();
    m_largestKnown       = false;
    m_warnedPastVertices = false;
}

GFXIndexBuffer::~GFXIndexBuffer()
{
    FreeStorage();
    Kernel::GetInstance().UnregisterIndexBuffer(this);
}

bool GFXIndexBuffer::CreateEmpty(GFXIndexBuffer*& buffer)
{
    buffer = VEK_NEW(GFXIndexBuffer, kMemoryTagMeshes);
    if (!buffer)
    {
        Log::Error(kLogChannelRendering, "Not enough memory to allocate index buffer");
        return false;
    }
    return true;
}

bool GFXIndexBuffer::Create(uint8_t indexSize, uint8_t usage, uint32_t creationFlags, uint32_t indexCount,
                            GFXIndexBuffer*& buffer)
{
    // When a later step fails, buffer still holds the new object, which stays the caller's to
    // release.
    if (!CreateEmpty(buffer)) return false;
    buffer->m_indexSize     = indexSize;
    buffer->m_usage         = usage;
    buffer->m_creationFlags = creationFlags;
    if (!FitsIn32Bits(uint64_t(indexSize) * indexCount))
    {
        Log::ErrorF(kLogChannelRendering, kMessageTooLarge, indexCount, uint32_t(indexSize));
        return false;
    }
    buffer->SetCounts(indexCount);
    return buffer->AllocateStorage();
}

bool GFXIndexBuffer::AllocateStorage()
{
    ContentsChanged();
    const uint32_t size = ByteSize();
    if (size)
    {
        m_data = static_cast<uint8_t*>(Memory::Alloc(size, kMemoryTagMeshes, kSourcePath, __LINE__));
        if (!m_data)
        {
            Log::Error(kLogChannelRendering, "Not enough memory to allocate Index buffer data");
            return false;
        }
        std::memset(m_data, 0, size);
    }
    CreateDeviceBuffer(false); // a refusal leaves the copy in memory to draw from
    return true;
}

void GFXIndexBuffer::FreeStorage()
{
    ContentsChanged();
    // ByteSize must still describe the old block here, so callers change m_indexCount or
    // m_indexSize only after this call.
    if (m_data) Memory::Free(m_data, ByteSize());
    m_data       = nullptr;
    m_lockedData = nullptr;
    DestroyDeviceBuffer();
}

bool GFXIndexBuffer::CreateDeviceBuffer(bool upload)
{
    GFXDevice* device = GFXDevice::GetActive();
    if (!device || !device->CreateIndexBufferObject(m_deviceBuffer, m_indexSize, ByteSize(), m_usage, m_creationFlags))
        return false;
    Memory::AddGraphicBlock(kMemoryTagMeshes, ByteSize());
    // Locking with first and count 0 covers the whole buffer, so the unlock uploads it complete.
    // It also moves the content stamp although no index changes.
    if (upload && Lock(kLockModeWrite, 0, 0, 0)) Unlock();
    return true;
}

void GFXIndexBuffer::DestroyDeviceBuffer()
{
    if (!m_deviceBuffer) return;
    if (GFXDevice* device = GFXDevice::GetActive()) device->DestroyIndexBufferObject(m_deviceBuffer);
    m_deviceBuffer = 0;
    Memory::RemoveGraphicBlock(kMemoryTagMeshes, ByteSize());
}

bool GFXIndexBuffer::Lock(uint8_t mode, uint32_t first, uint32_t count, uint8_t discard)
{
    if (m_indexCount == 0) Log::Warning(kLogChannelDebug, "Locking an empty index buffer");
    // Scripts lock subset buffers with ranges of their own: a range past the end is refused,
    // and a count of 0 covers the indices from first to the end.
    if (uint64_t(first) + count > m_indexCount) return false;
    // For 100 two-byte indices, first 10 and count 0 give a count of 90, an offset of 20 bytes and
    // a size of 180. The range test ran in 64 bits, so a large first plus count cannot wrap round
    // and pass.
    if (count == 0) count = m_indexCount - first;
    m_lockOffset = first * m_indexSize;
    m_lockSize   = count * m_indexSize;
    // Also reached when first equals the index count, which leaves nothing to lock. Callers may
    // touch m_lockedData and owe an Unlock only after a true result.
    if (m_lockSize == 0 || !m_data)
    {
        m_lockedData = nullptr;
        return false;
    }
    m_lockDiscard = discard;
    m_lockMode    = mode;
    m_lockedData  = m_data + m_lockOffset;
    if (mode & kLockModeWrite) ContentsChanged();
    return true;
}

void GFXIndexBuffer::Unlock()
{
    // The upload reads the offset, size, pointer and discard value, so it has to run before they
    // are reset.
    if (m_lockedData && m_lockMode != kLockModeRead) UploadLockedRange();
    m_lockSize    = 0;
    m_lockMode    = kLockModeNone;
    m_lockDiscard = 0;
    m_lockedData  = nullptr;
    m_lockOffset  = 0;
}

bool GFXIndexBuffer::UploadLockedRange()
{
    GFXDevice* device = GFXDevice::GetActive();
    if (!m_deviceBuffer || !device) return false;
    return device->UpdateIndexBufferObject(m_deviceBuffer, m_lockOffset, m_lockSize, m_lockedData, m_lockDiscard);
}

uint32_t GFXIndexBuffer::GetIndex(const uint8_t* data, uint32_t i) const
{
    // Copying through memcpy avoids reading a byte array through a wider pointer, which could
    // break alignment or aliasing rules.
    if (m_indexSize == 2)
    {
        uint16_t v;
        std::memcpy(&v, data + 2 * size_t(i), 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, data + 4 * size_t(i), 4);
    return v;
}

uint32_t GFXIndexBuffer::GetLargestIndex()
{
    if (m_largestKnown) return m_largestIndex;
    uint32_t largest = 0;
    if (m_data)
        for (uint32_t i = 0; i < m_indexCount; ++i)
        {
            const uint32_t v = GetIndex(m_data, i);
            if (v > largest) largest = v;
        }
    m_largestIndex = largest;
    m_largestKnown = true;
    return largest;
}

bool GFXIndexBuffer::IndicesFitVertices(uint32_t count, uint32_t vertexCount)
{
    // The cached maximum of the whole buffer settles the usual case without a scan per draw.
    // Suppose six indices 0 1 2 2 1 3 are followed by a stale 9: with 4 vertices the maximum 9
    // fails this test, but a draw of 6 finds 3 as its largest and passes.
    if (count == 0 || GetLargestIndex() < vertexCount) return true;
    // Only a buffer holding a stray index looks at the range drawn: the rest of it may be left
    // from an earlier filling.
    if (count > m_indexCount) count = m_indexCount;
    uint32_t largest = 0;
    for (uint32_t i = 0; m_data && i < count; ++i)
    {
        const uint32_t v = GetIndex(m_data, i);
        if (v > largest) largest = v;
    }
    if (largest < vertexCount) return true;
    if (!m_warnedPastVertices)
        Log::WarningF(kLogChannelRendering, "Index %u names no vertex of %u: the subset is not drawn", largest, vertexCount);
    m_warnedPastVertices = true;
    return false;
}

bool GFXIndexBuffer::SetUsage(uint8_t usage)
{
    if (usage == m_usage) return true;
    DestroyDeviceBuffer();
    m_usage = usage;
    return CreateDeviceBuffer(true);
}

bool GFXIndexBuffer::CopyIndices(GFXIndexBuffer* source, uint32_t sourceFirst, uint32_t targetFirst, uint32_t count,
                                 const uint32_t* offset)
{
    if (!source || source == this) return false; // one lock at a time per buffer
    if (!source->Lock(kLockModeRead, sourceFirst, count, 0)) return false;
    if (!Lock(kLockModeWrite, targetFirst, count, 0))
    {
        source->Unlock();
        return false;
    }
    // A count of 0 locks each buffer to its own end: the copy stops at the shorter of the two.
    const uint32_t sourceCount = source->m_lockSize / source->m_indexSize, targetCount = m_lockSize / m_indexSize;
    // With count 0, a source of 10 from 4 offers 6 indices and a target of 8 from 0 offers 8, so 6
    // are copied. Dividing each size by its own width keeps this right for mixed widths.
    const uint32_t n           = sourceCount < targetCount ? sourceCount : targetCount;
    if (!offset && source->m_indexSize == m_indexSize)
    {
        std::memcpy(m_lockedData, source->m_lockedData, size_t(n) * m_indexSize);
    }
    else
    {
        const uint32_t add = offset ? *offset : 0;
        for (uint32_t i = 0; i < n; ++i)
        {
            const uint32_t value = source->GetIndex(source->m_lockedData, i) + add;
            if (m_indexSize == 2)
            {
                // The sum keeps its low 16 bits: 65530 plus 10 is 65540 and is stored as 4.
                const uint16_t narrow = uint16_t(value);
                std::memcpy(m_lockedData + 2 * size_t(i), &narrow, 2);
            }
            else
                std::memcpy(m_lockedData + 4 * size_t(i), &value, 4);
        }
    }
    Unlock();
    source->Unlock();
    return true;
}

bool GFXIndexBuffer::Resize(uint32_t indexCount)
{
    if (indexCount == m_indexCount) return true;
    if (!FitsIn32Bits(uint64_t(m_indexSize) * indexCount))
    {
        Log::ErrorF(kLogChannelRendering, kMessageTooLarge, indexCount, uint32_t(m_indexSize));
        return false;
    }
    if (indexCount == 0)
    {
        FreeStorage();
        SetCounts(0);
        return true;
    }
    const uint32_t oldSize = ByteSize();
    uint8_t* saved = nullptr;
    if (oldSize)
    {
        saved = static_cast<uint8_t*>(Memory::Alloc(oldSize, kMemoryTagMeshes, kSourcePath, __LINE__));
        if (!saved) return false;
        std::memset(saved, 0, oldSize);
        if (Lock(kLockModeRead, 0, 0, 0))
        {
            std::memcpy(saved, m_lockedData, oldSize);
            Unlock();
        }
    }
    FreeStorage();
    SetCounts(indexCount);
    if (!AllocateStorage())
    {
        // The old indices are gone; the buffer must not claim indices it has no storage for.
        SetCounts(0);
        if (saved) Memory::Free(saved, oldSize);
        return false;
    }
    if (saved && Lock(kLockModeWrite, 0, 0, 0))
    {
        // Only the shorter length is copied: growing from 6 to 9 leaves the zeros of
        // AllocateStorage in the last 3, and shrinking drops the tail.
        std::memcpy(m_lockedData, saved, ByteSize() < oldSize ? ByteSize() : oldSize);
        Unlock();
    }
    if (saved) Memory::Free(saved, oldSize);
    return true;
}

bool GFXIndexBuffer::Optimize(bool reorderTriangles)
{
    if (m_indexCount == 0) return false;
    bool result = false;
    if (m_indexSize > 2 && Lock(kLockModeRead, 0, 0, 0))
    {
        bool fits = m_indexSize == 4;
        for (uint32_t i = 0; fits && i < m_indexCount; ++i) fits = GetIndex(m_lockedData, i) <= 0xFFFF;
        if (!fits)
            Unlock();
        else
        {
            const uint32_t count = m_indexCount;
            // The narrow copy is made before FreeStorage, which destroys the 4-byte source. Twice
            // the count cannot overflow, since four times the count already fits in 32 bits.
            uint16_t* narrow = static_cast<uint16_t*>(Memory::Alloc(2 * count, kMemoryTagMeshes, kSourcePath, __LINE__));
            if (narrow)
                for (uint32_t i = 0; i < count; ++i) narrow[i] = uint16_t(GetIndex(m_lockedData, i));
            Unlock();
            if (narrow)
            {
                FreeStorage();
                // The width changes between freeing and allocating, so each side computes its own
                // byte size.
                m_indexSize = 2;
                if (AllocateStorage() && Lock(kLockModeWrite, 0, 0, 0))
                {
                    std::memcpy(m_lockedData, narrow, 2 * size_t(count));
                    result = true;
                    Unlock();
                }
                Memory::Free(narrow, 2 * count);
            }
        }
    }
    if (!reorderTriangles) return result;
    if (!Lock(kLockModeReadWrite, 0, 0, 0)) return result;
    // Whole triangles only: one or two trailing indices stay where they are.
    const uint32_t end = m_indexCount - m_indexCount % 3;
    // A greedy pass: for the triangle at i, the later one sharing most corners is swapped into the
    // next place, and the pass then continues from it. With (0 1 2), (7 8 9), (2 1 3), the third
    // shares 2 corners with the first and changes places with the second.
    for (uint32_t i = 0; i + 3 < end; i += 3)
    {
        uint32_t t[3];
        for (uint32_t k = 0; k < 3; ++k) t[k] = GetIndex(m_lockedData, i + k);
        uint32_t best = 0, bestShared = 0;
        for (uint32_t j = i + 3; j < end; j += 3)
        {
            uint32_t shared = 0;
            for (uint32_t b = 0; b < 3; ++b)
            {
                const uint32_t v = GetIndex(m_lockedData, j + b);
                shared += (v == t[0]) + (v == t[1]) + (v == t[2]);
            }
            // Strictly greater, so the earliest triangle wins a tie and an already fitting
            // neighbour is left alone.
            if (shared > bestShared)
            {
                bestShared = shared;
                best       = j;
            }
        }
        if (bestShared && best != i + 3)
        {
            uint8_t scratch[12];
            const size_t bytes = 3 * size_t(m_indexSize);
            std::memcpy(scratch, m_lockedData + best * size_t(m_indexSize), bytes);
            std::memcpy(m_lockedData + best * size_t(m_indexSize), m_lockedData + (i + 3) * size_t(m_indexSize), bytes);
            std::memcpy(m_lockedData + (i + 3) * size_t(m_indexSize), scratch, bytes);
            result = true;
        }
    }
    Unlock();
    return result;
}

bool GFXIndexBuffer::Save(File& file)
{
    // An empty buffer writes its header alone; reading it back gives an empty buffer.
    if (m_indexCount == 0)
    {
        file.WriteInt32(kRecordSentinel).WriteUInt8(kRecordVersion).WriteUInt32(0).WriteUInt8(m_indexSize);
        return true;
    }
    if (!Lock(kLockModeRead, 0, 0, 0))
    {
        Log::Warning(kLogChannelLoadSave, kMessageLockForSave);
        return false;
    }
    file.WriteInt32(kRecordSentinel).WriteUInt8(kRecordVersion).WriteUInt32(m_indexCount).WriteUInt8(m_indexSize);
    file.WriteBytes(m_lockedData, 1, ByteSize());
    Unlock();
    return true;
}

bool GFXIndexBuffer::Load(File& file)
{
    // The old contents go before anything is read, so a bad record leaves an empty buffer rather
    // than the previous one.
    FreeStorage();
    SetCounts(0);
    uint32_t first = 0, count = 0;
    uint8_t  version = 0, indexSize = 0;
    bool     valid = file.GetRemaining() >= 4;
    if (valid) file.ReadUInt32(first);
    if (valid && int32_t(first) == kRecordSentinel)
    {
        // Six bytes are the version, the count and the index size still to come.
        valid = file.GetRemaining() >= 6;
        if (valid) file.ReadUInt8(version).ReadUInt32(count);
    }
    else
        count = first;
    valid = valid && file.GetRemaining() >= 1;
    if (valid) file.ReadUInt8(indexSize);
    // The record is checked before anything is allocated for it.
    valid = valid && (indexSize == 2 || indexSize == 4) &&
            uint64_t(count) * indexSize <= file.GetRemaining();
    // Take a count of 100 and a size of 2: at least 200 bytes must remain, so a damaged count
    // cannot ask for more memory than the file could fill.
    if (!valid)
    {
        Log::Warning(kLogChannelLoadSave, kMessageBadRecord);
        return false;
    }
    m_indexSize = indexSize;
    SetCounts(count);
    if (count == 0) return true;
    if (!AllocateStorage())
    {
        SetCounts(0);
        return false;
    }
    if (!Lock(kLockModeWrite, 0, 0, 0))
    {
        Log::Warning(kLogChannelLoadSave, kMessageLockForLoad);
        return false;
    }
    file.ReadBytes(m_lockedData, 1, ByteSize());
    Unlock();
    return true;
}
