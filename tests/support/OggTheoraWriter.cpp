/*
 * Encodes a made-up movie into an Ogg image in memory. WriteOggTheora first writes the headers of
 * the Theora stream and, with sound, of the Vorbis stream. It then loops over the frames:
 * FillFrame turns the picture callback into YCbCr planes, the encoders turn planes and sine
 * samples into packets, and libogg packs these into pages that are copied to the output. Both
 * streams' first pages must come before other pages, so the remaining Theora header pages wait in
 * a side buffer. Damaged headers are edited before they are paged, so the page checksums still
 * match.
 */
#include "support/OggTheoraWriter.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

namespace
{
void AppendPage(std::vector<uint8_t>& out, const ogg_page& page)
{
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

// Rounding comes before the limits, and the limits before the cast: 254.6 gives 255, and 300 gives
// 255 instead of wrapping.
uint8_t Clamp(double v) { return uint8_t(std::min(255.0, std::max(0.0, std::round(v)))); }

struct Planes
{
    // y has one byte for each pixel of the encoded frame, cb and cr one for each 2 x 2 block.
    std::vector<uint8_t> y, cb, cr;
};

// BT.601 studio range, as the decoder's conversion reads it back.
void FillFrame(const OggTheoraMovie& m, uint32_t frame, uint32_t fw, uint32_t fh, Planes& p)
{
    // Chroma stays in doubles at full resolution until the four-pixel average, so it is rounded
    // once.
    std::vector<double> cbFull(size_t(fw) * fh), crFull(size_t(fw) * fh);
    for (uint32_t y = 0; y < fh; ++y)
        for (uint32_t x = 0; x < fw; ++x)
        {
            uint32_t rgb = 0x808080;
            // Padding beyond the picture repeats its last column and row: with width 100 and fw
            // 112, x from 100 to 111 asks for 99.
            if (m.picture) rgb = m.picture(frame, std::min(x, m.width - 1), std::min(y, m.height - 1));
            double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
            // White gives 16 + 0.859 x 255 = 235 for luma and 128 for both chroma values, as their
            // weights cancel out.
            p.y[size_t(y) * fw + x]        = Clamp(16.0 + 0.257 * r + 0.504 * g + 0.098 * b);
            cbFull[size_t(y) * fw + x]     = 128.0 - 0.148 * r - 0.291 * g + 0.439 * b;
            crFull[size_t(y) * fw + x]     = 128.0 + 0.439 * r - 0.368 * g - 0.071 * b;
        }
    for (uint32_t y = 0; y < fh / 2; ++y)
        for (uint32_t x = 0; x < fw / 2; ++x)
        {
            // fw and fh are multiples of 16, so a + fw + 1 stays inside the frame.
            size_t a = size_t(2 * y) * fw + 2 * x;
            p.cb[size_t(y) * (fw / 2) + x] = Clamp((cbFull[a] + cbFull[a + 1] + cbFull[a + fw] + cbFull[a + fw + 1]) / 4.0);
            p.cr[size_t(y) * (fw / 2) + x] = Clamp((crFull[a] + crFull[a + 1] + crFull[a + fw] + crFull[a + fw + 1]) / 4.0);
        }
}
}

std::vector<uint8_t> WriteOggTheora(const OggTheoraMovie& m, size_t* headerBytes)
{
    std::vector<uint8_t> out;
    const uint32_t       fw = (m.width + 15) & ~15u;
    const uint32_t       fh = (m.height + 15) & ~15u;

    th_info info;
    th_info_init(&info);
    info.frame_width            = fw;
    info.frame_height           = fh;
    info.pic_width              = m.width;
    info.pic_height             = m.height;
    info.pic_x                  = 0;
    info.pic_y                  = 0;
    info.colorspace             = TH_CS_UNSPECIFIED;
    info.pixel_fmt              = TH_PF_420;
    info.target_bitrate         = 0;
    info.quality                = 48;
    info.fps_numerator          = m.fpsNumerator;
    info.fps_denominator        = m.fpsDenominator;
    info.aspect_numerator       = 1;
    info.aspect_denominator     = 1;
    info.keyframe_granule_shift = 6;
    // Six bits of granule shift leave offsets up to 63 from a key frame. An interval of 100 raises
    // the shift to 7, as 64 < 100 <= 128. Repeats rule this out because their renumbering below
    // has the 6 built in.
    const bool longKeys         = m.keyFrameInterval && !m.repeats;
    while (longKeys && (1u << info.keyframe_granule_shift) < m.keyFrameInterval) ++info.keyframe_granule_shift;
    th_enc_ctx* encoder         = th_encode_alloc(&info);
    th_info_clear(&info);
    if (!encoder) return out;
    if (longKeys)
    {
        ogg_uint32_t interval = m.keyFrameInterval;
        th_encode_ctl(encoder, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &interval, sizeof(interval));
    }

    ogg_stream_state video;
    ogg_stream_init(&video, 0x7E0);
    ogg_stream_state audio;
    bool             withAudio = m.channels > 0;
    vorbis_info      vi;
    vorbis_comment   vc;
    vorbis_dsp_state vd;
    vorbis_block     vb;
    if (withAudio)
    {
        vorbis_info_init(&vi);
        // If the encoder refuses these settings the movie is silent; withAudio then keeps the
        // later audio steps, clean-up included, from touching state that was not set up.
        if (vorbis_encode_init_vbr(&vi, m.channels, m.rate, 0.1f) != 0)
        {
            vorbis_info_clear(&vi);
            withAudio = false;
        }
    }

    th_comment comment;
    th_comment_init(&comment);
    ogg_packet packet;
    std::vector<std::vector<uint8_t>> theoraHeaders;
    // Header packets must be drained before the first frame goes in. Their bytes belong to the
    // encoder, so they are copied, which also makes them editable.
    while (th_encode_flushheader(encoder, &comment, &packet) > 0)
        theoraHeaders.emplace_back(packet.packet, packet.packet + packet.bytes);
    th_comment_clear(&comment);
    if (theoraHeaders.size() == 3)
    {
        // The identification header holds the frame rate numerator in four bytes from 22, and the
        // width in blocks in bytes 10 and 11, high byte first.
        if (m.zeroFrameRate) std::memset(theoraHeaders[0].data() + 22, 0, 4);
        if (m.corruptSetup) theoraHeaders[2].resize(8);
        if (m.declaredWidthBlocks)
        {
            theoraHeaders[0][10] = uint8_t(m.declaredWidthBlocks >> 8);
            theoraHeaders[0][11] = uint8_t(m.declaredWidthBlocks);
        }
    }
    ogg_page page;
    for (size_t i = 0; i < theoraHeaders.size(); ++i)
    {
        ogg_packet p{};
        p.packet     = theoraHeaders[i].data();
        p.bytes      = long(theoraHeaders[i].size());
        p.b_o_s      = i == 0;
        p.packetno   = long(i);
        ogg_stream_packetin(&video, &p);
        // The first header alone on the stream's first page.
        if (i == 0)
            while (ogg_stream_flush(&video, &page)) AppendPage(out, page);
    }
    std::vector<uint8_t> videoRest;
    while (ogg_stream_flush(&video, &page)) AppendPage(videoRest, page);

    if (withAudio)
    {
        ogg_stream_init(&audio, 0xA0D);
        vorbis_comment_init(&vc);
        vorbis_analysis_init(&vd, &vi);
        vorbis_block_init(&vd, &vb);
        ogg_packet h, hc, hk;
        vorbis_analysis_headerout(&vd, &vc, &h, &hc, &hk);
        ogg_stream_packetin(&audio, &h);
        while (ogg_stream_flush(&audio, &page)) AppendPage(out, page);
        ogg_stream_packetin(&audio, &hc);
        ogg_stream_packetin(&audio, &hk);
    }
    out.insert(out.end(), videoRest.begin(), videoRest.end());
    if (withAudio)
        while (ogg_stream_flush(&audio, &page)) AppendPage(out, page);

    // Both streams have been flushed, so the first frame's data starts on a new page at exactly
    // this offset.
    if (headerBytes) *headerBytes = out.size();
    if (!m.headersOnly)
    {
        Planes planes;
        planes.y.resize(size_t(fw) * fh);
        planes.cb.resize(size_t(fw / 2) * (fh / 2));
        planes.cr.resize(size_t(fw / 2) * (fh / 2));
        const double seconds = double(m.frames) * m.fpsDenominator / std::max(1u, m.fpsNumerator);
        const long   samples = withAudio ? long(seconds * m.rate) : 0;
        long         written = 0;
        for (uint32_t f = 0; f < m.frames; ++f)
        {
            FillFrame(m, f, fw, fh, planes);
            th_ycbcr_buffer buffer;
            buffer[0] = {int(fw), int(fh), int(fw), planes.y.data()};
            buffer[1] = {int(fw / 2), int(fh / 2), int(fw / 2), planes.cb.data()};
            buffer[2] = {int(fw / 2), int(fh / 2), int(fw / 2), planes.cr.data()};
            th_encode_ycbcr_in(encoder, buffer);
            const bool last = f + 1 == m.frames;
            while (th_encode_packetout(encoder, last, &packet) > 0)
            {
                if (!m.repeats)
                {
                    ogg_stream_packetin(&video, &packet);
                    continue;
                }
                // Granule frame numbers count from 1; each source frame takes 1 + repeats.
                const ogg_int64_t step  = 1 + ogg_int64_t(m.repeats);
                // With repeats 2, step is 3. A packet of key frame 1 and offset 3 is frame 4; it
                // becomes first 10 with key2 1, so offset 9, and its two empty packets take
                // offsets 10 and 11.
                const ogg_int64_t key   = packet.granulepos >> 6;
                const ogg_int64_t frame = key + (packet.granulepos & 63);
                const ogg_int64_t key2  = (key - 1) * step + 1;
                const ogg_int64_t first = (frame - 1) * step + 1;
                const long        eos   = packet.e_o_s;
                packet.granulepos       = (key2 << 6) | (first - key2);
                // The end mark moves to the last repeat; left here, it would end the stream before
                // the empty packets.
                packet.e_o_s            = 0;
                ogg_stream_packetin(&video, &packet);
                static unsigned char none = 0;
                for (uint32_t r = 1; r <= m.repeats; ++r)
                {
                    ogg_packet empty{};
                    empty.packet     = &none;
                    empty.bytes      = 0;
                    empty.granulepos = (key2 << 6) | (first + r - key2);
                    empty.packetno   = packet.packetno;
                    empty.e_o_s      = r == m.repeats ? eos : 0;
                    ogg_stream_packetin(&video, &empty);
                }
            }

            if (withAudio)
            {
                // Counted from the start of the movie, so rounding does not pile up: at 24 frames
                // a second and 44100 Hz the first frame gets 1837 samples and the second 1838.
                long until = long(double(f + 1) * m.fpsDenominator / std::max(1u, m.fpsNumerator) * m.rate);
                if (last) until = samples;
                long n = std::max(0L, until - written);
                if (n > 0)
                {
                    float** buffers = vorbis_analysis_buffer(&vd, int(n));
                    // Phase comes from the absolute sample number, so the tone runs on unbroken
                    // from one frame's chunk to the next.
                    for (long i = 0; i < n; ++i)
                        for (int c = 0; c < m.channels; ++c)
                            buffers[c][i] = 0.5f * float(std::sin(2.0 * M_PI * m.toneHz * double(written + i) / double(m.rate)));
                    vorbis_analysis_wrote(&vd, int(n));
                    written += n;
                }
                // Zero samples tell the encoder that the input is over, so it hands out its
                // remaining blocks and marks the last packet.
                if (last) vorbis_analysis_wrote(&vd, 0);
                while (vorbis_analysis_blockout(&vd, &vb) == 1)
                {
                    vorbis_analysis(&vb, nullptr);
                    vorbis_bitrate_addblock(&vb);
                    ogg_packet op;
                    while (vorbis_bitrate_flushpacket(&vd, &op)) ogg_stream_packetin(&audio, &op);
                }
            }
            // Pages of both streams as they fill, so the two stay interleaved.
            while (ogg_stream_pageout(&video, &page)) AppendPage(out, page);
            if (withAudio)
                while (ogg_stream_pageout(&audio, &page)) AppendPage(out, page);
        }
        while (ogg_stream_flush(&video, &page)) AppendPage(out, page);
        if (withAudio)
            while (ogg_stream_flush(&audio, &page)) AppendPage(out, page);
    }

    th_encode_free(encoder);
    ogg_stream_clear(&video);
    // The block goes before the encoder state it belongs to, and vi last because that state refers
    // to it.
    if (withAudio)
    {
        ogg_stream_clear(&audio);
        vorbis_block_clear(&vb);
        vorbis_dsp_clear(&vd);
        vorbis_comment_clear(&vc);
        vorbis_info_clear(&vi);
    }
    return out;
}

