#pragma once
#include <cstdint>

class SNDStream;

// Codec 2 of the voice streams: raw 16-bit PCM, copied unchanged from the input to the output.
// It takes the output mutex, then the input mutex. Never chosen for voice (the ADPCM decoder
// opens first); its encoder is never selected.
class PCMCodec
{
public:
    // Fail when the request flag, the channels or the rate is 0 (the encoder also needs a
    // quality); reserve nothing; set the input position to 0.
    static bool    OpenDecoder(SNDStream& stream, bool request);
    static bool    OpenEncoder(SNDStream& stream, bool request);
    // Appends every unread input byte to the output and moves the position to the end; 1.
    static int32_t Decode(SNDStream& stream);
    static int32_t Encode(SNDStream& stream);
};
