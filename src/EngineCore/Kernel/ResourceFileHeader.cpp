#include "EngineCore/Kernel/ResourceFileHeader.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace
{
// Indexed by tag kind; FindTagKind tries the kinds from 3 down, the most common first.
const char* const kTags[4] = {nullptr, "NcP", "NcI", "NcX"};
}

const char* ResourceFileHeader::GetTag(uint32_t tagKind) { return tagKind == 1 || tagKind == 2 ? kTags[tagKind] : kTags[3]; }

uint8_t ResourceFileHeader::FindTagKind(const String& tag)
{
    for (uint8_t kind = 3; kind >= 1; --kind)
        if (tag.EqualsCString(kTags[kind])) return kind;
    return 0;
}

void ResourceFileHeader::Write(File& file, uint32_t tagKind, uint8_t version)
{
    file.WriteString(String(GetTag(tagKind)));
    file.WriteUInt8(version);
}

bool ResourceFileHeader::Read(File& file, uint8_t& tagKind, uint8_t& version)
{
    // The length word comes from the file: a longer tag is refused without reading it.
    String tag;
    file.ReadString(tag, kTagLength);
    tagKind = FindTagKind(tag);
    if (tagKind == 0) return false;
    version = 0;
    file.ReadUInt8(version);
    return true;
}
