#pragma once
#include <cstdint>
#include <cstring>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"

// A run of bytes that grows by doubling, for the XML code that builds texts piece by piece:
// String and Buffer grow to exactly the size asked for, which would copy a whole document
// once per appended piece. A failed allocation sets the failed flag and drops what follows.
class XMLTextBuilder
{
public:
    XMLTextBuilder() : m_data(nullptr), m_size(0), m_capacity(0), m_failed(false) {}
    ~XMLTextBuilder()
    {
        if (m_data) Memory::Free(m_data, m_capacity);
    }
    XMLTextBuilder(const XMLTextBuilder&) = delete;
    XMLTextBuilder& operator=(const XMLTextBuilder&) = delete;

    void Add(const char* bytes, uint32_t count)
    {
        if (count == 0 || !Ensure(count)) return;
        std::memcpy(m_data + m_size, bytes, count);
        m_size += count;
    }
    void Add(const String& text) { Add(text.Chars(), text.GetLength()); }
    void AddCString(const char* text) { Add(text, uint32_t(std::strlen(text))); }
    void Add(char c)
    {
        if (!Ensure(1)) return;
        m_data[m_size++] = c;
    }
    void AddRepeated(char c, uint32_t count)
    {
        if (count == 0 || !Ensure(count)) return;
        std::memset(m_data + m_size, c, count);
        m_size += count;
    }

    uint32_t    GetSize() const { return m_size; }
    const char* GetData() const { return m_data; }
    bool        HasFailed() const { return m_failed; }

    // output becomes the bytes gathered so far.
    void CopyTo(String& output) const
    {
        output.Empty();
        if (m_size) output.AppendBytes(m_size, m_data);
    }

private:
    bool Ensure(uint32_t extra)
    {
        if (m_failed) return false;
        uint64_t needed = uint64_t(m_size) + extra;
        if (needed <= m_capacity) return true;
        uint64_t capacity = m_capacity ? m_capacity : 256;
        while (capacity < needed) capacity *= 2;
        if (capacity > 0xFFFFFFFFull) capacity = needed;
        if (capacity > 0xFFFFFFFFull)
        {
            m_failed = true;
            return false;
        }
        char* data = static_cast<char*>(Memory::Alloc(uint32_t(capacity), kMemoryTagXML, __FILE__, __LINE__));
        if (!data)
        {
            m_failed = true;
            return false;
        }
        if (m_size) std::memcpy(data, m_data, m_size);
        if (m_data) Memory::Free(m_data, m_capacity);
        m_data     = data;
        m_capacity = uint32_t(capacity);
        return true;
    }

    char*    m_data;
    uint32_t m_size;
    uint32_t m_capacity;
    bool     m_failed;
};
