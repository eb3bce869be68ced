#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Animation/AnimChannel.h"
#include "EngineCore/HighLevel/Animation/AnimTrack.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "support/TempDir.h"

// Little-endian bytes as the animation records store them, for records written by hand.
class AnimBytes
{
public:
    AnimBytes& U8(uint8_t v) { m_s.push_back(char(v)); return *this; }
    AnimBytes& U16(uint16_t v) { return Raw(&v, 2); }
    AnimBytes& U32(uint32_t v) { return Raw(&v, 4); }
    AnimBytes& F32(float v) { return Raw(&v, 4); }
    AnimBytes& Str(const std::string& s) { U32(uint32_t(s.size())); m_s += s; return *this; }
    // A section: its length, then the content.
    AnimBytes& Section(const std::string& content) { U32(uint32_t(content.size())); m_s += content; return *this; }
    AnimBytes& Append(const std::string& s) { m_s += s; return *this; }
    const std::string& Get() const { return m_s; }
    operator std::string() const { return m_s; }

private:
    AnimBytes& Raw(const void* p, size_t n) { m_s.append(static_cast<const char*>(p), n); return *this; }
    std::string m_s;
};

struct AnimKey
{
    uint32_t           frame;
    std::vector<float> values;
};

// A track record of the current form: type, data size, keys (frame and values).
inline std::string TrackRecord(uint8_t type, std::initializer_list<AnimKey> keys)
{
    AnimBytes data;
    for (const AnimKey& k : keys)
    {
        data.U32(k.frame);
        for (float v : k.values) data.F32(v);
    }
    return AnimBytes().Section(AnimBytes().U8(type).U32(uint32_t(data.Get().size())).Append(data));
}

// A track record of format version 3 and older: uint16 frames.
inline std::string OldTrackRecord(uint8_t type, std::initializer_list<AnimKey> keys)
{
    AnimBytes data;
    for (const AnimKey& k : keys)
    {
        data.U16(uint16_t(k.frame));
        for (float v : k.values) data.F32(v);
    }
    return AnimBytes().Section(AnimBytes().U8(type).U32(uint32_t(data.Get().size())).Append(data));
}

// A file of the temporary directory holding bytes, opened for reading.
inline bool OpenBytes(File& file, const TempDir& dir, const std::string& bytes)
{
    dir.WriteFile("in.bin", bytes);
    return file.OpenForRead(dir.File("in.bin").c_str());
}

// What write puts into a file, as bytes.
template <typename Write>
std::string WrittenBytes(const TempDir& dir, Write write)
{
    File file;
    if (!file.OpenForWrite(dir.File("out.bin").c_str())) return std::string();
    write(file);
    if (!file.Close()) return std::string();
    return dir.ReadFile("out.bin");
}

inline std::string SavedTrack(const TempDir& dir, const AnimTrack& track)
{
    return WrittenBytes(dir, [&](File& f) { track.Save(f); });
}

inline std::string WrittenChannel(const TempDir& dir, const AnimChannel& channel)
{
    return WrittenBytes(dir, [&](File& f) { channel.Write(f); });
}

// A track read from one record of the current form.
inline void LoadTrack(const TempDir& dir, AnimTrack& track, const std::string& record, uint8_t version = 5)
{
    File file;
    if (OpenBytes(file, dir, record)) track.Load(file, version);
}
