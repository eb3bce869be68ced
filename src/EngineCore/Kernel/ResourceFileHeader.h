#pragma once
#include <cstdint>

class File;
class String;

// The 8 bytes that begin every resource file: a u32 tag length (always 3), the tag "NcP",
// "NcI" or "NcX" without terminator, and one byte with the version of the kind's body.
// Little-endian, exactly what File writes for a String followed by a byte.
class ResourceFileHeader
{
public:
    static constexpr uint32_t kTagLength = 3;
    static constexpr uint32_t kSize      = 8;

    // Tag kinds: 1 "NcP", 2 "NcI", 3 "NcX"; any other kind writes "NcX".
    static const char* GetTag(uint32_t tagKind);
    // The tag kind of a tag (exact, case-sensitive), 0 when it is none of the three.
    static uint8_t FindTagKind(const String& tag);

    static void Write(File& file, uint32_t tagKind, uint8_t version);
    // Reads the tag (never more than kTagLength bytes of it) and the version. False, with
    // nothing else read, when the tag is not one of the three.
    static bool Read(File& file, uint8_t& tagKind, uint8_t& version);
};
