#include "EngineCore/LowLevel/Core/Compression.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include <ucl/ucl.h>
#include <zlib.h>

bool Compression::Compress(const void* source, uint32_t sourceLength, void* destination, uint32_t& destinationLength)
{
    uLongf length = destinationLength;
    int    result = compress2(static_cast<Bytef*>(destination), &length, static_cast<const Bytef*>(source), sourceLength, 9);
    if (result != Z_OK) return false;
    destinationLength = uint32_t(length);
    return true;
}

bool Compression::Uncompress(const void* source, uint32_t sourceLength, void* destination, uint32_t& destinationLength)
{
    uLongf length = destinationLength;
    int    result = uncompress(static_cast<Bytef*>(destination), &length, static_cast<const Bytef*>(source), sourceLength);
    if (result != Z_OK) return false;
    destinationLength = uint32_t(length);
    return true;
}

bool Compression::UncompressUCL(const void* source, uint32_t sourceLength, void* destination, uint32_t& destinationLength)
{
    ucl_uint length = destinationLength;
    int      result = ucl_nrv2b_decompress_safe_8(static_cast<const ucl_bytep>(source), sourceLength,
                                                  static_cast<ucl_bytep>(destination), &length, nullptr);
    destinationLength = uint32_t(length);
    return result == UCL_E_OK;
}

bool Compression::CompressUCL(const void*, uint32_t, void*, uint32_t&)
{
    Log::Warning(kLogChannelNone, "UCL compression not supported anymore, use ZLIB instead...");
    return false;
}
