#include "EngineCore/LowLevel/Core/Compression.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include <cstring>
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

namespace
{
// One inflate state per thread, reset for each stream: the state block is taken once instead
// of per call, which counts when a pack's entries are read one after another.
class Inflater
{
public:
    ~Inflater()
    {
        if (m_ready) inflateEnd(&m_stream);
    }
    z_stream* Begin()
    {
        if (m_ready) return inflateReset(&m_stream) == Z_OK ? &m_stream : nullptr;
        std::memset(&m_stream, 0, sizeof(m_stream));
        if (inflateInit(&m_stream) != Z_OK) return nullptr;
        m_ready = true;
        return &m_stream;
    }

private:
    z_stream m_stream;
    bool     m_ready = false;
};
thread_local Inflater t_inflater;
}

bool Compression::Uncompress(const void* source, uint32_t sourceLength, void* destination, uint32_t& destinationLength)
{
    z_stream* stream = t_inflater.Begin();
    if (!stream) return false;
    // With no room, a byte of room tells an empty stream (which succeeds) from one that has
    // something to give.
    unsigned char none;
    stream->next_in   = static_cast<Bytef*>(const_cast<void*>(source));
    stream->avail_in  = sourceLength;
    stream->next_out  = destinationLength ? static_cast<Bytef*>(destination) : &none;
    stream->avail_out = destinationLength ? destinationLength : 1;
    // One call with all the input and all the room: a stream that completes needs no sliding
    // window, so none is filled behind the output.
    if (inflate(stream, Z_FINISH) != Z_STREAM_END) return false;
    if (destinationLength == 0 && stream->total_out != 0) return false;
    destinationLength = uint32_t(stream->total_out);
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
