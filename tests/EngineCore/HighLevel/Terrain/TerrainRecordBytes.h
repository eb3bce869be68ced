#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include "EngineCore/LowLevel/Core/File.h"
#include "support/TempDir.h"

// In-memory record bytes for the terrain record tests: a binary File opened for writing
// (never closed, so nothing reaches the disk) serves both to write records and, refilled
// with given bytes and rewound, to read them.
class TerrainRecordBytes
{
public:
    TerrainRecordBytes() { m_file.OpenForWrite(m_dir.File("record.bin").c_str(), true, 4096); }
    ~TerrainRecordBytes() { m_file.GetBuffer().Empty(false); }

    // An empty file to write into.
    File& Writing()
    {
        m_file.GetBuffer().Empty(false);
        m_file.SetPosition(0);
        return m_file;
    }
    std::string Written()
    {
        const Buffer& b = m_file.GetConstBuffer();
        return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize());
    }
    // The bytes, rewound for reading.
    File& Reading(const std::string& bytes)
    {
        m_file.GetBuffer().Empty(false);
        if (!bytes.empty()) m_file.GetBuffer().Append(uint32_t(bytes.size()), bytes.data());
        m_file.SetPosition(0);
        return m_file;
    }

private:
    TempDir m_dir;
    File    m_file;
};

// Little-endian pieces for hand-made records.
inline std::string U8(uint8_t v) { return std::string(1, char(v)); }
inline std::string U16(uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }
inline std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
inline std::string F32(float v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
inline std::string Str(const std::string& s) { return U32(uint32_t(s.size())) + s; }
