#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/RefCounted.h"

class File;

// An array of 16-bit or 32-bit vertex indices kept in memory and mirrored into a device
// buffer when the device gives one. Writers change the indices between Lock and Unlock; the
// unlock sends the changed range to the device buffer. Every buffer is in the kernel's list.
//
// Record inside mesh files (little-endian): s32 -1, u8 version 1, u32 index count, u8 index
// size (2 or 4), then the index bytes. The older form starts with the count. Usage and
// creation flags are not stored.
class GFXIndexBuffer : public RefCounted
{
public:
    enum : uint8_t
    {
        kLockModeNone      = 0,
        kLockModeRead      = 1,
        kLockModeWrite     = 2,
        kLockModeReadWrite = 3,
    };

    static bool CreateEmpty(GFXIndexBuffer*& buffer);
    static bool Create(uint8_t indexSize, uint8_t usage, uint32_t creationFlags, uint32_t indexCount,
                       GFXIndexBuffer*& buffer);

    VEK_REFCOUNTED_RELEASE(GFXIndexBuffer)

    bool  Lock(uint8_t mode, uint32_t first, uint32_t count, uint8_t discard);
    void  Unlock();
    void* GetLockedData() const { return m_lockedData; }

    bool SetUsage(uint8_t usage);
    // Copies count indices of source into this buffer, adding offset to each (when given)
    // and cutting the sums to this buffer's width. A count of 0 copies up to the end of the
    // shorter of the two ranges.
    bool CopyIndices(GFXIndexBuffer* source, uint32_t sourceFirst, uint32_t targetFirst, uint32_t count,
                     const uint32_t* offset);
    bool Resize(uint32_t indexCount);
    // Narrows 32-bit indices to 16 bits when they fit and, when asked, moves each triangle's
    // best-sharing successor right behind it. True when anything changed.
    bool Optimize(bool reorderTriangles);
    bool Save(File& file);
    bool Load(File& file);

    bool AllocateStorage();
    void FreeStorage();
    bool CreateDeviceBuffer(bool upload);
    void DestroyDeviceBuffer();

    uint32_t GetIndexCount() const { return m_indexCount; }
    uint32_t GetDrawCount() const { return m_drawCount; }
    void     SetDrawCount(uint32_t count) { m_drawCount = count; }
    uint32_t GetDrawLimit() const { return m_drawLimit; }
    void     SetDrawLimit(uint32_t limit) { m_drawLimit = limit; }
    uint8_t  GetIndexSize() const { return m_indexSize; }
    // The largest index of the buffer (0 without indices), kept until the indices change.
    uint32_t GetLargestIndex();
    // True when the first count indices all name one of vertexCount vertices. Otherwise false,
    // with one warning until the indices change: scripts may write any index, and a draw
    // must never read past its vertices.
    bool     IndicesFitVertices(uint32_t count, uint32_t vertexCount);
    uint8_t  GetUsage() const { return m_usage; }
    // Changes whenever the indices may have changed (a write lock, new or freed storage) and
    // is never the same for two states of any two buffers: what is made from the indices and
    // kept stays good while the stamp stays.
    uint64_t GetContentStamp() const { return m_contentStamp; }
    const void* GetData() const { return m_data; }
    uint32_t GetDeviceBuffer() const { return m_deviceBuffer; }

    GFXIndexBuffer();
    ~GFXIndexBuffer() override;

private:
    uint32_t ByteSize() const { return m_indexCount * m_indexSize; }
    // What is kept of the indices is forgotten, and the stamp moves on.
    void     ContentsChanged();
    void     SetCounts(uint32_t count) { m_indexCount = m_drawCount = m_drawLimit = count; }
    uint32_t GetIndex(const uint8_t* data, uint32_t i) const;
    bool     UploadLockedRange();

    uint32_t m_indexCount;
    uint32_t m_drawCount;
    uint32_t m_drawLimit;
    uint8_t  m_indexSize;
    uint8_t  m_usage;
    uint8_t  m_lockMode;
    uint8_t  m_lockDiscard;
    uint8_t* m_data;
    uint8_t* m_lockedData;
    uint32_t m_lockOffset;
    uint32_t m_lockSize;
    uint32_t m_creationFlags;
    uint32_t m_deviceBuffer;
    uint32_t m_largestIndex;
    bool     m_largestKnown;
    bool     m_warnedPastVertices;
    uint64_t m_contentStamp = 0;
};
