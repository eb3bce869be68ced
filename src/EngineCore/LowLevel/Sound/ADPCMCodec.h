#pragma once
#include <cstdint>

class SNDStream;

// Codec 1 of the voice streams: IMA ADPCM with in-band resync headers. The coded bytes are a
// wire format (they travel between players unchanged):
//   - a data byte holds two 4-bit codes, the first sample's in the high nibble; bit 3 of a code
//     is the sign (set: subtract), bits 0-2 the magnitude;
//   - a 4-byte header 0x55, step index, predictor (signed 16-bit little-endian) stands before the
//     first data byte and then before every 256th one, with the coder state as it stands before
//     that byte (header bytes are not counted);
//   - a block of an odd number of samples ends with its last code in the high nibble and 0.
// The difference for a code is (step >> 3) + ((step * magnitude) >> 2), in one product, and the
// encoder picks min(7, 4|d| / step), truncated, on both sides of the link.
//
// The encoder first passes the microphone through a spectral noise floor and a fixed gain.
// Both run on the converter thread, under the stream's input mutex, then its output mutex.
class ADPCMCodec
{
public:
    static constexpr uint8_t  kHeaderMark  = 0x55;
    static constexpr uint32_t kHeaderSize  = 4;
    static constexpr uint32_t kResyncSpan  = 256; // data bytes from one header to the next
    static constexpr int32_t  kGainTarget  = 43086; // 16.16, the encoder's fixed input gain
    static constexpr float    kFloorLimit  = 16000.0f;

    static const int16_t kStepTable[89];
    static const int8_t  kIndexTable[16];

    // Fail when the request flag, the channels or the rate is 0; the decoder reserves 2 x rate
    // bytes of output; the encoder also needs a quality and reserves rate output bytes and rate
    // more FFT work values. Both set the input position to 0.
    static bool OpenDecoder(SNDStream& stream, bool request);
    static bool OpenEncoder(SNDStream& stream, bool request);

    // One converter pass; 1.
    static int32_t Decode(SNDStream& stream);
    static int32_t Encode(SNDStream& stream);

    // Code one sample against the coder state; the 4-bit code.
    static uint8_t EncodeSample(int32_t value, int32_t& predictor, int32_t& stepIndex);
    // Apply one code to the coder state; the new sample.
    static int16_t DecodeCode(uint8_t code, int32_t& predictor, int32_t& stepIndex);
};
