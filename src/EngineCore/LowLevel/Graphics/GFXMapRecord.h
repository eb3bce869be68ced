#pragma once
#include <cstdint>
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/File.h"

// The file of a pixel map and of a render map after the resource header, one layout for both:
// u32 word (stored and saved again, not used), u16 width, u16 height.
inline bool ReadMapRecord(Resource& map, uint8_t maxVersion, uint32_t& word, uint16_t& width, uint16_t& height)
{
    File    file;
    uint8_t version = 0;
    if (!map.OpenAndReadHeader(file, version, maxVersion)) return false;
    file.ReadUInt32(word).ReadUInt16(width).ReadUInt16(height);
    file.Close();
    return true;
}

inline bool WriteMapRecord(const Resource& map, uint8_t version, uint32_t word, uint16_t width, uint16_t height)
{
    File file;
    if (!map.WriteHeader(file, version)) return false;
    file.WriteUInt32(word).WriteUInt16(width).WriteUInt16(height);
    return file.Close();
}
