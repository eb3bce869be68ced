#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Ogg Theora movie fixtures made at test time with libtheoraenc (and libvorbisenc for a
// sound track).
struct OggTheoraMovie
{
    // The picture; the encoded frame is the picture rounded up to multiples of 16.
    uint32_t width  = 320;
    uint32_t height = 240;
    uint32_t fpsNumerator   = 25;
    uint32_t fpsDenominator = 1;
    uint32_t frames         = 25;
    // The colour of each pixel (0xRRGGBB) of a frame; a grey picture when empty.
    std::function<uint32_t(uint32_t frame, uint32_t x, uint32_t y)> picture;
    // A Vorbis track of a sine tone when channels > 0.
    int   channels = 0;
    long  rate     = 44100;
    float toneHz   = 441.0f;

    // Each frame followed by this many empty packets that repeat it (keep frames x (1 +
    // repeats) under 64: the granule offsets are renumbered within one key frame's range).
    uint32_t repeats = 0;
    // When not 0 (and no repeats), a key frame every this many frames at most, the granule
    // shift made wide enough for it; else the encoder's default (every 64 frames).
    uint32_t keyFrameInterval = 0;

    // Damaged variants for the failure paths.
    bool headersOnly       = false; // the header pages and nothing more
    bool zeroFrameRate     = false; // 0 / 1 written into the identification header
    bool corruptSetup      = false; // the third Theora header cut to a few bytes
    // When not 0, the frame width in 16-pixel blocks written into the identification header
    // (the picture inside stays as encoded).
    uint16_t declaredWidthBlocks = 0;
};

// headerBytes, when given, receives the size of the header pages at the start of the image.
std::vector<uint8_t> WriteOggTheora(const OggTheoraMovie& movie, size_t* headerBytes = nullptr);
