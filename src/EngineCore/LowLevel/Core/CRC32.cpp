#include "EngineCore/LowLevel/Core/CRC32.h"
#include <zlib.h>

namespace
{
uint32_t g_table[256];

// The table is built on first use as well, so a hash taken before the kernel's start-up
// (static construction, tools, tests) is still right.
struct TableBuilder
{
    TableBuilder() { CRC32::InitTable(); }
} g_builder;
}

void CRC32::InitTable()
{
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        g_table[i] = c;
    }
}

uint32_t CRC32::Compute(uint32_t length, const void* bytes, uint32_t previous)
{
    if (!bytes || length == 0) return previous;
    // Same polynomial and conditioning as the table above; zlib's word-wise form is several
    // times faster on the large blocks that pack entries are.
    return uint32_t(crc32_z(previous, static_cast<const Bytef*>(bytes), length));
}

uint32_t CRC32::ComputeString(const char* text, uint32_t previous)
{
    if (!text) return previous;
    const uint8_t* p   = reinterpret_cast<const uint8_t*>(text);
    uint32_t       crc = ~previous;
    for (; *p; ++p) crc = g_table[(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
