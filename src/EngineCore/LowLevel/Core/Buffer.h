#pragma once
#include <cstdint>
#include <cstdio>

// The engine's growable byte array. Reserving and setting the capacity give exactly the size
// asked for (callers that know the final size reserve it first); writes past the end grow the
// block by half at least. The data block carries its capacity in a word in front of the bytes.
class Buffer
{
public:
    static constexpr uint32_t kFileSliceSize = 0x80000;

    Buffer();
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    uint32_t       GetCapacity() const { return m_capacity; }
    uint32_t       GetSize() const { return m_size; }
    uint8_t*       GetData() { return m_data; }
    const uint8_t* GetData() const { return m_data; }

    void Destroy();
    void Empty(bool freeMemory);
    bool SetCapacity(uint32_t capacity);
    bool Reserve(uint32_t n);
    bool Compact();
    bool SetSize(uint32_t n);

    bool Append(uint32_t count, const void* bytes);
    bool WriteAt(uint32_t count, const void* bytes, uint32_t position);
    bool InsertAt(uint32_t count, const void* bytes, uint32_t position);
    bool InsertGap(uint32_t count, uint32_t position);
    bool Assign(const Buffer& other);
    bool CopyRangeTo(uint32_t start, uint32_t end, Buffer& target) const;

    void    RemoveHead(uint32_t count);
    void    ShiftTail(uint32_t to, uint32_t from);
    int32_t Find(uint32_t count, const void* pattern, uint32_t start) const;
    void    XorWithKey(uint32_t keyLength, const uint8_t* key, uint32_t start, uint32_t count, uint32_t keyPhase);
    // count bytes XOR a 4-byte key, as if keyPhase bytes had already been processed.
    static void XorWithKey4(uint8_t* bytes, uint32_t count, const uint8_t key[4], uint32_t keyPhase);

    // A length of 0 reads to the end of the file.
    bool            LoadFile(const char* path, uint32_t offset, uint32_t length);
    bool            ReadFromFile(FILE* file, uint32_t offset, uint32_t length);
    static uint32_t ReadFileAt(void* target, uint32_t elementSize, uint32_t count, FILE* file, uint32_t offset);
    static uint32_t GetFileSize(FILE* file);
    bool            SaveToFile(const char* path) const;
    bool            AppendToFile(const char* path) const;

private:
    bool Ensure(uint64_t needed);
    bool WriteToFile(const char* path, const char* mode) const;

    uint32_t m_capacity;
    uint32_t m_size;
    uint8_t* m_data;
    uint32_t m_reserved;
};
