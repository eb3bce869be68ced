#pragma once
#include <cstdint>
#include <vector>

// Ogg Vorbis fixtures made at test time with libvorbisenc: a sine tone of a given length,
// channel count and rate (the channels differ in pitch, so a swap shows).
std::vector<uint8_t> WriteOggVorbisTone(double seconds, int channels, long rate, float quality = 0.2f);

// The library's own decode of a whole image (through its stdio callbacks), as 16-bit signed
// little-endian PCM; false when it does not open.
bool DecodeOggVorbisWithLibrary(const std::vector<uint8_t>& image, std::vector<uint8_t>& pcm);

// The image with its last page claiming another granule position (its checksum redone).
std::vector<uint8_t> WithLastGranule(std::vector<uint8_t> image, int64_t granule);
