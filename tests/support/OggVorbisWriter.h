#pragma once
#include <cstddef>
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
// The image with the page that holds byte `at` claiming another granule position (its
// checksum redone); any Ogg image, a Theora movie's too.
std::vector<uint8_t> WithPageGranule(std::vector<uint8_t> image, size_t at, int64_t granule);

// The image with the first codebook of its setup header given lengths no code tree can hold
// (every entry one bit long): the headers still read and the file opens, but the decoder
// cannot be made, so the library's first read fails with OV_EBADLINK. Empty when the first
// codebook is not of the unordered kind this edits.
std::vector<uint8_t> WithBrokenFirstCodebook(std::vector<uint8_t> image);

// The images one after the other as one chained file, each part given its own serial number.
std::vector<uint8_t> ChainOggVorbis(const std::vector<std::vector<uint8_t>>& parts);
