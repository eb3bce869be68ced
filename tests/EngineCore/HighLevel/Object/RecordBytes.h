#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "support/TempDir.h"

// Builds little-endian bytes the way engine files store them, for files written by hand.
class Bytes
{
public:
    Bytes& U8(uint8_t v) { m_s.push_back(char(v)); return *this; }
    Bytes& U16(uint16_t v) { return Raw(&v, 2); }
    Bytes& U32(uint32_t v) { return Raw(&v, 4); }
    Bytes& F32(float v) { return Raw(&v, 4); }
    Bytes& Str(const std::string& s) { U32(uint32_t(s.size())); m_s += s; return *this; }
    // A section: size word, then the content.
    Bytes& Section(const std::string& content) { U32(uint32_t(content.size())); m_s += content; return *this; }
    Bytes& Append(const std::string& s) { m_s += s; return *this; }
    const std::string& Get() const { return m_s; }
    operator std::string() const { return m_s; }

private:
    Bytes& Raw(const void* p, size_t n) { m_s.append(static_cast<const char*>(p), n); return *this; }
    std::string m_s;
};

// Opens the bytes for reading through a file of the directory.
inline bool OpenBytes(File& file, const TempDir& dir, const std::string& name, const std::string& bytes)
{
    dir.WriteFile(name, bytes);
    return file.OpenForRead(dir.File(name).c_str());
}

// The record an object writes, as bytes.
inline std::string SavedRecord(Object& object, const TempDir& dir)
{
    File file;
    if (!file.OpenForWrite(dir.File("record.bin").c_str())) return std::string();
    object.Save(file);
    if (!file.Close()) return std::string();
    return dir.ReadFile("record.bin");
}

// Reads a record into the object; false when the file reports damage.
inline bool LoadRecord(Object& object, const TempDir& dir, const std::string& bytes, bool* consumedAll = nullptr)
{
    File file;
    if (!OpenBytes(file, dir, "in.bin", bytes)) return false;
    object.Load(file);
    if (consumedAll) *consumedAll = file.IsAtEnd();
    return !file.HasError();
}
