/*
 * Builds a little-endian binary image in memory through chained appends, header first, which Save
 * writes out whole. Sections can nest, since m_sections stacks the offsets of size fields still to
 * be filled.
 */
#include "support/AIModelFileWriter.h"
#include <cstring>
#include <filesystem>
#include <fstream>

AIModelFileWriter::AIModelFileWriter(uint8_t version)
{
    Str("NcP");
    U8(version);
}

AIModelFileWriter& AIModelFileWriter::U8(uint8_t value)
{
    m_bytes.push_back(char(value));
    return *this;
}

AIModelFileWriter& AIModelFileWriter::U32(uint32_t value)
{
    for (int i = 0; i < 4; ++i) m_bytes.push_back(char((value >> (8 * i)) & 0xFF));
    return *this;
}

AIModelFileWriter& AIModelFileWriter::F32(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    return U32(bits);
}

AIModelFileWriter& AIModelFileWriter::Str(const std::string& value)
{
    // The length goes first and no terminator follows: "NcP" becomes 3, 0, 0, 0 and its three
    // letters.
    U32(uint32_t(value.size()));
    m_bytes.append(value);
    return *this;
}

AIModelFileWriter& AIModelFileWriter::BeginSection()
{
    m_sections.push_back(m_bytes.size());
    return U32(0);
}

AIModelFileWriter& AIModelFileWriter::EndSection()
{
    const size_t   start = m_sections.back();
    // Leaves out the size field's own four bytes: a section begun at 8 and ended at 20 stores 8.
    const uint32_t size  = uint32_t(m_bytes.size() - start - 4);
    m_sections.pop_back();
    for (int i = 0; i < 4; ++i) m_bytes[start + i] = char((size >> (8 * i)) & 0xFF);
    return *this;
}

bool AIModelFileWriter::Save(const std::string& file) const
{
    const std::filesystem::path path(file);
    std::error_code             error;
    // A failure here does not throw; the open below then fails and Save returns false.
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary);
    out.write(m_bytes.data(), std::streamsize(m_bytes.size()));
    return bool(out);
}
