/*
 * Makes Ogg Vorbis images in memory, decodes them with the library, and edits finished ones. The
 * writer feeds sine samples in chunks through libvorbis and collects libogg's pages. The editing
 * functions find a page by its OggS mark and overwrite bytes in a copy of the image. An Ogg page
 * carries a checksum over its header and body, so an edit must be followed by ResealPageHolding,
 * or a reader would drop the page.
 */
#include "support/OggVorbisWriter.h"
#include <algorithm>
#include <utility>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

namespace
{
void AppendPage(std::vector<uint8_t>& out, const ogg_page& page)
{
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}
// The page that holds byte at, its checksum redone.
void ResealPageHolding(std::vector<uint8_t>& image, size_t at)
{
    size_t start = 0;
    // The mark has to end at or before `at`, so callers pass a position at least 4 bytes past the
    // page start.
    for (size_t i = 0; i + 4 <= at; ++i)
        if (std::memcmp(&image[i], "OggS", 4) == 0) start = i;
    uint8_t* header = &image[start];
    ogg_page page;
    page.header     = header;
    // A page header is 27 bytes plus one for each segment, the count being byte 26; the body
    // length is the sum of those extra bytes, so 255, 255, 90 means 600.
    page.header_len = 27 + header[26];
    page.body       = header + page.header_len;
    page.body_len   = 0;
    for (int i = 0; i < header[26]; ++i) page.body_len += header[27 + i];
    ogg_page_checksum_set(&page);
}
}

std::vector<uint8_t> WriteOggVorbisTone(double seconds, int channels, long rate, float quality)
{
    std::vector<uint8_t> out;
    vorbis_info          info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, channels, rate, quality) != 0)
    {
        vorbis_info_clear(&info);
        return out;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1234);

    ogg_packet header, headerComment, headerCode;
    vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &headerComment);
    ogg_stream_packetin(&stream, &headerCode);
    ogg_page page;
    while (ogg_stream_flush(&stream, &page)) AppendPage(out, page);

    const long total   = long(seconds * double(rate));
    const long chunk   = 1024;
    long       written = 0;
    bool       done    = false;
    while (!done)
    {
        // 2205 samples go in as 1024, 1024 and 157; the next pass has n = 0, which tells the
        // encoder that the input is over.
        const long n = written < total ? std::min(chunk, total - written) : 0;
        if (n > 0)
        {
            float** buffers = vorbis_analysis_buffer(&dsp, int(n));
            for (long i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                    buffers[c][i] = 0.5f * float(std::sin(2.0 * M_PI * (440.0 + 110.0 * c) * double(written + i) / double(rate)));
            vorbis_analysis_wrote(&dsp, int(n));
            written += n;
        }
        else
            vorbis_analysis_wrote(&dsp, 0);
        while (vorbis_analysis_blockout(&dsp, &block) == 1)
        {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet))
            {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page))
                {
                    AppendPage(out, page);
                    // The loop ends only once the page with the end mark is out, so no closing
                    // flush is needed.
                    if (ogg_page_eos(&page)) done = true;
                }
            }
        }
    }
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

bool DecodeOggVorbisWithLibrary(const std::vector<uint8_t>& image, std::vector<uint8_t>& pcm)
{
    pcm.clear();
    FILE* file = fmemopen(const_cast<uint8_t*>(image.data()), image.size(), "rb");
    if (!file) return false;
    OggVorbis_File vf;
    // The default callbacks close the file with the reader.
    if (ov_open_callbacks(file, &vf, nullptr, 0, OV_CALLBACKS_DEFAULT) != 0)
    {
        // A failed open leaves the file with the caller.
        fclose(file);
        return false;
    }
    char buffer[4096];
    int  link = 0;
    long n;
    while ((n = ov_read(&vf, buffer, sizeof(buffer), 0, 2, 1, &link)) > 0) pcm.insert(pcm.end(), buffer, buffer + n);
    ov_clear(&vf);
    // n is 0 at the end and negative on an error; pcm then keeps what was decoded before it.
    return n == 0;
}

std::vector<uint8_t> WithLastGranule(std::vector<uint8_t> image, int64_t granule)
{
    // Taken before the move empties image, which must hold at least one byte.
    const size_t last = image.size() - 1;
    return WithPageGranule(std::move(image), last, granule);
}

std::vector<uint8_t> WithPageGranule(std::vector<uint8_t> image, size_t at, int64_t granule)
{
    size_t start = 0;
    for (size_t i = 0; i <= at && i + 4 <= image.size(); ++i)
        if (std::memcmp(&image[i], "OggS", 4) == 0) start = i;
    // The granule position is 8 bytes from byte 6 of the page header, low byte first: 300 is
    // stored as 2C 01 and six zeros, -1 as eight FF.
    for (int i = 0; i < 8; ++i) image[start + 6 + i] = uint8_t(uint64_t(granule) >> (8 * i));
    ResealPageHolding(image, start + 4);
    return image;
}

std::vector<uint8_t> WithBrokenFirstCodebook(std::vector<uint8_t> image)
{
    static const uint8_t kSetup[7] = {5, 'v', 'o', 'r', 'b', 'i', 's'};
    const auto found = std::search(image.begin(), image.end(), kSetup, kSetup + 7);
    if (found == image.end()) return {};
    // The codebook count (one byte), then the first codebook: its sync word, 16 bits of
    // dimensions and 24 of entries, all byte aligned; its flags and lengths follow bit by bit.
    const size_t book = size_t(found - image.begin()) + 8;
    if (book + 9 > image.size() || image[book] != 0x42 || image[book + 1] != 0x43 || image[book + 2] != 0x56) return {};
    const uint32_t entries = image[book + 5] | uint32_t(image[book + 6]) << 8 | uint32_t(image[book + 7]) << 16;
    size_t bit = (book + 8) * 8;
    // Vorbis packs bits from the lowest bit of a byte upwards.
    auto read = [&]() { const bool set = (image[bit / 8] >> (bit % 8)) & 1; ++bit; return set; };
    if (read()) return {}; // ordered lengths
    const bool sparse = read();
    for (uint32_t e = 0; e < entries; ++e)
    {
        // In a sparse codebook a flag precedes each entry, and an unused entry has no length to
        // clear.
        if (sparse && !read()) continue;
        // Five bits hold the length less one, so zeros mean a length of 1. Only two codes of one
        // bit exist, so three or more used entries cannot fit one tree.
        for (int i = 0; i < 5; ++i, ++bit)
        {
            if (bit / 8 >= image.size()) return {};
            image[bit / 8] &= uint8_t(~(1u << (bit % 8)));
        }
    }
    ResealPageHolding(image, book);
    return image;
}

std::vector<uint8_t> ChainOggVorbis(const std::vector<std::vector<uint8_t>>& parts)
{
    std::vector<uint8_t> out;
    for (size_t part = 0; part < parts.size(); ++part)
    {
        std::vector<uint8_t> image = parts[part];
        for (size_t at = 0; at + 27 <= image.size(); ++at)
        {
            if (std::memcmp(&image[at], "OggS", 4) != 0) continue;
            // Bytes 14 to 17 of the page header are the serial number, low byte first: part 0 gets
            // 0x5E1A1, part 1 gets 0x5E1A2. The checksum covers them, hence the reseal.
            for (int i = 0; i < 4; ++i) image[at + 14 + i] = uint8_t((0x5E1A1u + part) >> (8 * i));
            ResealPageHolding(image, at + 4);
        }
        out.insert(out.end(), image.begin(), image.end());
    }
    return out;
}
