// The cache's two header readers: the "DVC2" header at the start of a cached file (first
// input byte even) and a server's response header checked against a cached entry (odd).
#include <cstdint>
#include "ClientCore/Cache/CacheEntry.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "FuzzFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = [] {
        FuzzFolder::Get();
        Log::SetEnabled(false);
        return true;
    }();
    (void)once;
    if (size < 1 || size > 1 << 16) return 0;
    if ((data[0] & 1) == 0)
    {
        CacheEntry::Header header;
        if (CacheEntry::ParseCacheHeader(data + 1, uint32_t(size - 1), header))
        {
            // A header that was accepted lies within the bytes it was read from.
            if (header.headerSize > size - 1) __builtin_trap();
        }
        return 0;
    }
    String response;
    response.AppendBytes(uint32_t(size - 1), data + 1);
    CacheEntry entry;
    entry.CheckCacheHeader(response);
    uint32_t length = 0;
    CacheEntry::ParseLength(response, length);
    return 0;
}
