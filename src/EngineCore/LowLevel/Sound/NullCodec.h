#pragma once
#include <cstdint>

class SNDStream;

// Codec 3 of the voice streams: never opens, codes nothing, reports no format.
class NullCodec
{
public:
    static bool    OpenDecoder(SNDStream&, bool) { return false; }
    static bool    OpenEncoder(SNDStream&, bool) { return false; }
    static int32_t Decode(SNDStream&) { return 0; }
    static int32_t Encode(SNDStream&) { return 0; }
};
