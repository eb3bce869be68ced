/*
 * Keeps a resizable run of bytes in one heap block, with m_data pointing just past the header, so
 * the block itself starts kHeaderSize bytes earlier. Appending, writing and inserting go through
 * Ensure, which picks the new capacity, and then SetCapacity, where blocks are allocated, copied
 * and freed. Capacity 0 and a null m_data go together, and the size stays within the capacity.
 * Growth can move the bytes, so a pointer from GetData holds only until the next call that may
 * resize.
 */
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include <cstring>

namespace
{
const char* const kSourcePath = "src/EngineCore/LowLevel/Core/Buffer";
// The capacity word sits in a 16-byte header so the bytes keep malloc's alignment: decoders
// read structured data straight out of buffers.
const uint32_t kHeaderSize = 16;
// The largest block whose size, header included, fits in 32 bits.
const uint64_t kMaxCapacity = 0xFFFFFFFFull - kHeaderSize;
}

Buffer::Buffer() : m_capacity(0), m_size(0), m_data(nullptr), m_reserved(0) {}

Buffer::~Buffer() { Destroy(); }

void Buffer::Destroy()
{
    SetCapacity(0);
    m_size = 0;
}

void Buffer::Empty(bool freeMemory)
{
    m_size = 0;
    if (freeMemory) SetCapacity(0);
}

bool Buffer::SetCapacity(uint32_t capacity)
{
    // Also covers a buffer without a block asked for capacity 0, so the release below always has a
    // block to free.
    if (capacity == m_capacity) return true;
    if (capacity == 0)
    {
        Memory::Free(m_data - kHeaderSize, m_capacity + kHeaderSize);
        m_data     = nullptr;
        m_capacity = 0;
        m_size     = 0;
        return true;
    }
    // The bound is tested first because adding the header to a capacity above 0xFFFFFFEF would
    // wrap to a tiny allocation.
    uint8_t* block = capacity <= 0xFFFFFFFFu - kHeaderSize
                         ? static_cast<uint8_t*>(Memory::Alloc(capacity + kHeaderSize, kMemoryTagBuffers, kSourcePath, 581))
                         : nullptr;
    // The old block has not been touched yet, so a failed resize leaves contents, size and
    // capacity as they were.
    if (!block)
    {
        Log::WarningF(kLogChannelNone, "Not enough memory to allocate buffer (%d bytes requested)", int(capacity));
        return false;
    }
    std::memcpy(block, &capacity, 4);
    // Shrinking cuts the contents: size 10 at a new capacity of 6 keeps the first 6 bytes.
    uint32_t keep = m_size < capacity ? m_size : capacity;
    if (keep) std::memcpy(block + kHeaderSize, m_data, keep);
    if (m_data) Memory::Free(m_data - kHeaderSize, m_capacity + kHeaderSize);
    m_data     = block + kHeaderSize;
    m_capacity = capacity;
    m_size     = keep;
    return true;
}

bool Buffer::Reserve(uint32_t n)
{
    if (n != 0 && m_capacity < n) return SetCapacity(n);
    return true;
}

bool Buffer::Compact()
{
    // With size 0 this releases the block altogether.
    if (m_capacity != 0) return SetCapacity(m_size);
    return true;
}

bool Buffer::SetSize(uint32_t n)
{
    // Never beyond the block: a size past the capacity would let readers run off its end.
    m_size = n <= m_capacity ? n : m_capacity;
    return true;
}

bool Buffer::Ensure(uint64_t needed)
{
    if (needed > 0xFFFFFFFFull) return false;
    if (needed <= m_capacity) return true;
    // Bytes written a few at a time (a file read value by value, a peer's packets) would copy
    // the whole block at every write if it grew to exactly what each needs: it grows by half
    // at least, so that each byte is copied a bounded number of times on average.
    const uint64_t grown = uint64_t(m_capacity) + m_capacity / 2;
    // From capacity 100, a need of 101 gives 150, while a need of 400 gives exactly 400. An empty
    // buffer gets exactly what is needed.
    return SetCapacity(uint32_t(grown > needed && grown <= kMaxCapacity ? grown : needed));
}

bool Buffer::Append(uint32_t count, const void* bytes)
{
    if (count == 0) return true;
    if (!Ensure(uint64_t(m_size) + count)) return false;
    // A null source still extends the size, leaving the new bytes for the caller to fill.
    if (bytes) std::memcpy(m_data + m_size, bytes, count);
    m_size += count;
    return true;
}

bool Buffer::WriteAt(uint32_t count, const void* bytes, uint32_t position)
{
    if (!bytes) return count == 0;
    if (position == m_size) return Append(count, bytes);
    if (count == 0) return true;
    uint64_t end = uint64_t(position) + count;
    if (!Ensure(end)) return false;
    std::memcpy(m_data + position, bytes, count);
    // Overwriting inside the contents keeps the size: with 10 bytes, writing 4 at position 2
    // leaves 10, but at position 8 it gives 12.
    if (end > m_size) m_size = uint32_t(end);
    return true;
}

bool Buffer::InsertAt(uint32_t count, const void* bytes, uint32_t position)
{
    if (!bytes) return count == 0;
    if (position >= m_size) return position == m_size ? Append(count, bytes) : WriteAt(count, bytes, position);
    if (count == 0) return true;
    if (!Ensure(uint64_t(m_size) + count)) return false;
    // Source and destination overlap when the tail is longer than count, hence memmove.
    std::memmove(m_data + position + count, m_data + position, m_size - position);
    std::memcpy(m_data + position, bytes, count);
    m_size += count;
    return true;
}

bool Buffer::InsertGap(uint32_t count, uint32_t position)
{
    if (count == 0) return true;
    // A position past the end is pulled back to it, so the gap then simply extends the buffer. The
    // gap's bytes are not cleared.
    if (position > m_size) position = m_size;
    if (!Ensure(uint64_t(m_size) + count)) return false;
    if (m_size != 0 && position < m_size) std::memmove(m_data + position + count, m_data + position, m_size - position);
    m_size += count;
    return true;
}

bool Buffer::Assign(const Buffer& other)
{
    if (&other == this) return true;
    if (m_size != other.m_size)
    {
        SetCapacity(0);
        m_size = 0;
    }
    // Equal sizes reuse the present block. This is also reached after the release above when the
    // other buffer is empty, leaving both without contents.
    if (m_size == other.m_size)
    {
        if (m_size) std::memcpy(m_data, other.m_data, m_size);
        return true;
    }
    return Append(other.m_size, other.m_data);
}

bool Buffer::CopyRangeTo(uint32_t start, uint32_t end, Buffer& target) const
{
    if (end < start || end > m_size) return false;
    uint32_t n = end - start;
    // The target may be this buffer: n never exceeds its capacity, so nothing is reallocated, and
    // memmove copes with the overlap.
    if (!target.Reserve(n)) return false;
    if (n) std::memmove(target.m_data, m_data + start, n);
    target.m_size = n;
    return true;
}

void Buffer::RemoveHead(uint32_t count)
{
    if (count > m_size) count = m_size;
    if (count == 0) return;
    std::memmove(m_data, m_data + count, m_size - count);
    m_size -= count;
}

void Buffer::ShiftTail(uint32_t to, uint32_t from)
{
    if (from > m_size) return;
    // Moving the tail down deletes bytes and moving it up opens a gap: size 10, from 6, to 2 moves
    // 4 bytes and leaves size 6.
    uint64_t newSize = uint64_t(m_size) - from + to;
    if (newSize > m_capacity) return; // the caller checks the room; never move past the block
    std::memmove(m_data + to, m_data + from, m_size - from);
    m_size = uint32_t(newSize);
}

int32_t Buffer::Find(uint32_t count, const void* pattern, uint32_t start) const
{
    if (!pattern || start >= m_size || count > m_size) return -1;
    if (count == 0) return int32_t(start);
    // The sum is 64-bit so that a position near the 32-bit limit cannot wrap and pass the test.
    for (uint32_t p = start; uint64_t(p) + count <= m_size; ++p)
        if (std::memcmp(m_data + p, pattern, count) == 0) return int32_t(p);
    return -1;
}

void Buffer::XorWithKey(uint32_t keyLength, const uint8_t* key, uint32_t start, uint32_t count, uint32_t keyPhase)
{
    if (!key || keyLength == 0 || start > m_size) return;
    if (count > m_size - start) count = m_size - start;
    uint8_t* p = m_data + start;
    // The phase lets a stream be processed in pieces: a 3-byte key at phase 5 resumes with key[2].
    uint32_t k = keyPhase % keyLength;
    if (keyLength == 4)
    {
        XorWithKey4(p, count, key, k);
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        p[i] ^= key[k];
        if (++k == keyLength) k = 0;
    }
}

bool Buffer::LoadFile(const char* path, uint32_t offset, uint32_t length)
{
    if (!path) return false;
    FILE* file = fopen(path, "rb");
    if (!file) return false;
    bool ok = ReadFromFile(file, offset, length);
    fclose(file);
    return ok;
}

bool Buffer::ReadFromFile(FILE* file, uint32_t offset, uint32_t length)
{
    if (!file) return false;
    // Cleared before Reserve, so a reallocation does not copy the old contents.
    m_size          = 0;
    bool toTheEnd   = length == 0;
    if (toTheEnd)
    {
        uint32_t fileSize = GetFileSize(file);
        // Reading to the end fails when nothing lies beyond the offset, which includes an empty
        // file.
        if (fileSize <= offset) return false;
        length = fileSize - offset;
    }
    if (!Reserve(length)) return false;
    m_size = length;
    uint32_t done = 0;
    while (done < length)
    {
        uint32_t slice = length - done < kFileSliceSize ? length - done : kFileSliceSize;
        uint32_t got   = ReadFileAt(m_data + done, 1, slice, file, offset + done);
        if (got == 0) break;
        done += got;
    }
    if (done == length) return true;
    // A read to the end must be complete, otherwise the block is dropped. An explicit length
    // accepts a short file: 100 bytes asked with 60 present gives size 60 and true.
    if (toTheEnd)
    {
        SetCapacity(0);
        return false;
    }
    m_size = done;
    if (done == 0) SetCapacity(0);
    return true;
}

uint32_t Buffer::ReadFileAt(void* target, uint32_t elementSize, uint32_t count, FILE* file, uint32_t offset)
{
    if (!file || fseek(file, long(offset), SEEK_SET) != 0) return 0;
    return uint32_t(fread(target, elementSize, count, file));
}

uint32_t Buffer::GetFileSize(FILE* file)
{
    if (!file) return 0;
    long here = ftell(file);
    if (fseek(file, 0, SEEK_END) != 0) return 0;
    long end = ftell(file);
    // Puts the caller's read position back after measuring.
    fseek(file, here, SEEK_SET);
    return end < 0 ? 0 : uint32_t(end);
}

bool Buffer::WriteToFile(const char* path, const char* mode) const
{
    if (!path) return false;
    FILE* file = fopen(path, mode);
    if (!file) return false;
    bool ok = m_size == 0 || fwrite(m_data, 1, m_size, file) == m_size;
    // Buffered bytes may reach the disk only at the close, so its failure counts as a failed
    // write.
    if (fclose(file) != 0) ok = false;
    return ok;
}

bool Buffer::SaveToFile(const char* path) const { return WriteToFile(path, "wb"); }
bool Buffer::AppendToFile(const char* path) const { return WriteToFile(path, "ab"); }

void Buffer::XorWithKey4(uint8_t* bytes, uint32_t count, const uint8_t key[4], uint32_t keyPhase)
{
    // Packs scramble whole entries with 4-byte keys: eight bytes at a time.
    uint8_t pattern[8];
    // Phase 1 gives key bytes 1, 2, 3, 0, 1, 2, 3, 0. Two whole key cycles fill the word, so every
    // 8-byte step can reuse it.
    for (uint32_t i = 0; i < 8; ++i) pattern[i] = key[(keyPhase + i) & 3];
    uint64_t word;
    std::memcpy(&word, pattern, 8);
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        uint64_t v;
        std::memcpy(&v, bytes + i, 8);
        v ^= word;
        std::memcpy(bytes + i, &v, 8);
    }
    // The loop above stops at a multiple of 8, so the remaining bytes start again at pattern[0].
    for (; i < count; ++i) bytes[i] ^= pattern[i & 7];
}
