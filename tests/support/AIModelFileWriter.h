#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Writes AI model files of any version byte for tests: the engine itself writes only the
// current version. Little-endian scalars, strings as a u32 length and the bytes, sections as a
// u32 size and their content.
class AIModelFileWriter
{
public:
    // Starts a file with the resource header ("NcP" and the version byte).
    explicit AIModelFileWriter(uint8_t version);

    AIModelFileWriter& U8(uint8_t value);
    AIModelFileWriter& U32(uint32_t value);
    AIModelFileWriter& F32(float value);
    AIModelFileWriter& Str(const std::string& value);
    AIModelFileWriter& BeginSection();
    AIModelFileWriter& EndSection();

    const std::string& Bytes() const { return m_bytes; }
    // Writes the bytes to the path, creating its folders.
    bool Save(const std::string& path) const;

private:
    std::string         m_bytes;
    std::vector<size_t> m_sections;
};
