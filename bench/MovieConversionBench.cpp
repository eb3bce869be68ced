// The movie picture conversion of a 640 x 480 frame into a 1024 x 512 texture (4 bytes per
// pixel, format 3, with the colour key on) against libtheora's decode of the same frame, a
// key frame of a textured picture encoded here with libtheoraenc. The conversion should cost
// a small fraction of the decode. The cases are named <case>_Engine and <case>_Anchor for
// bench/ratios.py.
#include <benchmark/benchmark.h>
#include <theora/theora.h>
#include <theora/theoraenc.h>
#include <cmath>
#include <cstring>
#include <vector>
#include "EngineCore/LowLevel/Movie/MOVMovie.h"

namespace
{
// Theora codes frames in blocks of 16 x 16 pixels, and both sizes are multiples of 16 (40 x 30
// blocks), so frame and picture size can be equal.
constexpr int      kWidth         = 640;
constexpr int      kHeight        = 480;
constexpr uint32_t kTextureWidth  = 1024;
constexpr uint32_t kTextureHeight = 512;

// A frame with detail everywhere (gradients, rings and noise), so the decode is not trivial.
struct Encoded
{
    // Kept in the order the encoder gave them, which is the order Decoder must feed them back.
    std::vector<std::vector<uint8_t>> headers;
    std::vector<uint8_t>              frame;
};

Encoded EncodeFrame()
{
    Encoded     out;
    th_info     info;
    th_info_init(&info);
    info.frame_width        = kWidth;
    info.frame_height       = kHeight;
    info.pic_width          = kWidth;
    info.pic_height         = kHeight;
    // Colour is stored at half resolution both ways, hence the 320 x 240 cb and cr planes below.
    info.pixel_fmt          = TH_PF_420;
    info.quality            = 48;
    info.fps_numerator      = 25;
    info.fps_denominator    = 1;
    info.aspect_numerator   = 1;
    info.aspect_denominator = 1;
    th_enc_ctx* encoder     = th_encode_alloc(&info);
    th_info_clear(&info);
    th_comment comment;
    th_comment_init(&comment);
    // The packet's bytes belong to the encoder, so each header is copied before the next call. All
    // headers have to be flushed before a frame is submitted.
    ogg_packet packet;
    while (th_encode_flushheader(encoder, &comment, &packet) > 0) out.headers.emplace_back(packet.packet, packet.packet + packet.bytes);
    th_comment_clear(&comment);

    std::vector<uint8_t> y(size_t(kWidth) * kHeight), cb(size_t(kWidth / 2) * (kHeight / 2)), cr(cb.size());
    uint32_t             noise = 1;
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c)
        {
            // Unsigned arithmetic wraps at 32 bits, and the fixed start value makes the picture
            // the same on every run.
            noise         = noise * 1664525u + 1013904223u;
            const double d = std::hypot(c - kWidth / 2.0, r - kHeight / 2.0);
            // The sum stays within a byte: at least 100 - 60 = 40, at most 100 + 60 + 49 + 31 =
            // 240.
            y[size_t(r) * kWidth + c] = uint8_t(std::lround(100 + 60 * std::sin(d / 7.0) + (c * 50) / kWidth + ((noise >> 24) & 31)));
        }
    for (int r = 0; r < kHeight / 2; ++r)
        for (int c = 0; c < kWidth / 2; ++c)
        {
            cb[size_t(r) * (kWidth / 2) + c] = uint8_t(128 + 60 * std::sin(c / 13.0));
            cr[size_t(r) * (kWidth / 2) + c] = uint8_t(128 + 60 * std::cos(r / 11.0));
        }
    th_ycbcr_buffer buffer;
    buffer[0] = {kWidth, kHeight, kWidth, y.data()};
    buffer[1] = {kWidth / 2, kHeight / 2, kWidth / 2, cb.data()};
    buffer[2] = {kWidth / 2, kHeight / 2, kWidth / 2, cr.data()};
    th_encode_ycbcr_in(encoder, buffer);
    // The first frame of a stream is a key frame, so it decodes without any other. If no packet
    // comes out, frame stays empty, which Conversion_Anchor checks.
    if (th_encode_packetout(encoder, 1, &packet) > 0) out.frame.assign(packet.packet, packet.packet + packet.bytes);
    th_encode_free(encoder);
    return out;
}

// A legacy decoder set up on the headers.
struct Decoder
{
    theora_info    info;
    theora_comment comment;
    theora_state   state;
    // Set only when all headers were accepted and the decoder state was initialised; until then
    // state must not be used or cleared.
    bool           ready = false;

    explicit Decoder(Encoded& e)
    {
        theora_info_init(&info);
        theora_comment_init(&comment);
        for (size_t i = 0; i < e.headers.size(); ++i)
        {
            ogg_packet p{};
            p.packet   = e.headers[i].data();
            p.bytes    = long(e.headers[i].size());
            // The first header has to carry the beginning-of-stream flag, or the library does not
            // accept it as the start of a Theora stream.
            p.b_o_s    = i == 0;
            p.packetno = long(i);
            // Leaves ready false; the destructor still releases info and comment, which were
            // initialised before the loop.
            if (theora_decode_header(&info, &comment, &p) < 0) return;
        }
        ready = theora_decode_init(&state, &info) == 0;
    }
    ~Decoder()
    {
        // The state refers to info, so it is cleared before info is.
        if (ready) theora_clear(&state);
        theora_comment_clear(&comment);
        theora_info_clear(&info);
    }
    // Can be called again and again with the same packet, since a key frame needs no earlier
    // picture. yuv receives pointers into the decoder's own buffers, not a copy, so it must not
    // outlive the decoder.
    bool Decode(Encoded& e, yuv_buffer& yuv)
    {
        ogg_packet p{};
        p.packet     = e.frame.data();
        p.bytes      = long(e.frame.size());
        p.granulepos = -1;
        p.packetno   = 3;
        return theora_decode_packetin(&state, &p) == 0 && theora_decode_YUVout(&state, &yuv) == 0;
    }
};

Encoded& Frame()
{
    // Encoded once, on first use, and shared by both benchmarks; they call this before their timed
    // loops, so encoding is not measured.
    static Encoded encoded = EncodeFrame();
    return encoded;
}

void Conversion_Anchor(benchmark::State& state)
{
    Decoder    decoder(Frame());
    yuv_buffer yuv;
    if (!decoder.ready || Frame().frame.empty())
    {
        state.SkipWithError("no decoder");
        return;
    }
    for (auto _ : state)
    {
        bool ok = decoder.Decode(Frame(), yuv);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(yuv.y);
    }
}
BENCHMARK(Conversion_Anchor);

void Conversion_Engine(benchmark::State& state)
{
    Decoder    decoder(Frame());
    yuv_buffer yuv;
    // Decodes a single time, outside the timed loop. The decoder stays in scope to the end because
    // planes points into its buffers.
    if (!decoder.ready || !decoder.Decode(Frame(), yuv))
    {
        state.SkipWithError("no decoded frame");
        return;
    }
    MOVMovie::Planes planes;
    planes.y        = yuv.y;
    planes.u        = yuv.u;
    planes.v        = yuv.v;
    // Strides are passed apart from the widths because the decoder's rows can be longer than the
    // visible picture.
    planes.yStride  = yuv.y_stride;
    planes.uvStride = yuv.uv_stride;
    planes.yWidth   = uint32_t(yuv.y_width);
    planes.yHeight  = uint32_t(yuv.y_height);
    planes.uvWidth  = uint32_t(yuv.uv_width);
    planes.uvHeight = uint32_t(yuv.uv_height);
    // 1024 * 512 * 4 = 2,097,152 bytes, allocated and filled before timing so that first-touch
    // memory costs stay out of the result.
    std::vector<uint8_t> pixels(size_t(kTextureWidth) * kTextureHeight * 4, 0xFF);
    for (auto _ : state)
    {
        bool ok = MOVMovie::ConvertPlanes(planes, pixels.data(), kTextureWidth, kTextureHeight, 3, 4, true, 0x00FF000Au);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(Conversion_Engine);
}
