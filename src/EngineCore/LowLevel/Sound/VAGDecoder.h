#pragma once
#include <cstdint>

// VAG images (PlayStation ADPCM, "VAGp"): the first 64 bytes (the 48-byte header and the first
// 16-byte block) are passed over; then 16-byte blocks of a predictor index (high nibble,
// signed) and a shift (low nibble), a flags byte (7 ends the data) and 28 four-bit samples,
// the low nibble of each byte first. The output is 16-bit mono PCM, played at 44100 Hz.
//
// Writes at most capacity bytes (whole blocks of 56 bytes) and sets written; never fails.
// Decoding ends at an end block, at a block whose predictor index has no filter (only 0..4
// exist), or when the next block would not fit.
bool DecodeVAG(const uint8_t* data, uint64_t size, uint64_t capacity, uint8_t* output, uint64_t& written);

// Bytes DecodeVAG can produce from an image of that size: 56 for each whole block after byte 64.
uint64_t VAGOutputCapacity(uint64_t size);
