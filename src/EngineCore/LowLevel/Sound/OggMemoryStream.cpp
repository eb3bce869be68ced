#include "EngineCore/LowLevel/Sound/OggMemoryStream.h"
#include <cstdint>
#include <cstring>
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"

namespace
{
constexpr char kDamagedStream[] = "Ogg Vorbis stream damaged (error %ld) : decoding stopped.";

// samples x channels x 2 without overflow; saturates for lengths no stream can hold.
int64_t SamplesToBytes(int64_t samples, int32_t channels)
{
    if (samples <= 0 || channels <= 0) return 0;
    const int64_t frameBytes = int64_t(channels) * 2;
    if (samples > INT64_MAX / frameBytes) return INT64_MAX;
    return samples * frameBytes;
}
}

OggMemoryStream::OggMemoryStream() : m_file(), m_image(), m_callbacks(), m_info(nullptr), m_comment(nullptr) {}

OggMemoryStream::~OggMemoryStream() { Close(); }

bool OggMemoryStream::Open(const void* data, uint32_t size)
{
    Close();
    m_image                = {static_cast<const uint8_t*>(data), data ? size : 0, 0};
    m_callbacks.read_func  = Read;
    m_callbacks.seek_func  = Seek;
    m_callbacks.close_func = CloseImage;
    m_callbacks.tell_func  = Tell;
    if (ov_open_callbacks(&m_image, &m_file, nullptr, 0, m_callbacks) != 0)
    {
        // The library has cleared its own state.
        std::memset(&m_file, 0, sizeof(m_file));
        m_image     = Image();
        m_callbacks = ov_callbacks();
        return false;
    }
    m_info    = ov_info(&m_file, -1);
    m_comment = ov_comment(&m_file, -1);
    m_failed  = false;
    for (long link = 1; m_info && link < ov_streams(&m_file); ++link)
    {
        const vorbis_info* part = ov_info(&m_file, int(link));
        if (part && part->channels == m_info->channels && part->rate == m_info->rate) continue;
        Log::Warning(kLogChannelSound, "Ogg Vorbis file refused : its chained parts differ in channels or rate.");
        Close();
        return false;
    }
    // The library makes its decoder at the first read, and a seek before it fails there the
    // same way: on a damaged setup header it fails once and leaves its state half made, so
    // that the next read or seek divides by zero inside it. The first read is made here,
    // then the stream goes back to its start; a file that fails it does not open.
    char       probe[4096];
    int        link = 0;
    const long n    = m_info ? ov_read(&m_file, probe, int(sizeof(probe)), 0, 2, 1, &link) : 0;
    const long failure = n < 0 ? n : (n > 0 ? long(ov_pcm_seek(&m_file, 0)) : 0);
    if (failure != 0)
    {
        Fail(failure);
        Close();
        return false;
    }
    return true;
}

void OggMemoryStream::Close()
{
    // ov_clear of a cleared (zeroed) state does nothing.
    ov_clear(&m_file);
    m_image     = Image();
    m_callbacks = ov_callbacks();
    m_info      = nullptr;
    m_comment   = nullptr;
    m_failed    = false;
}

// The image's callbacks can always seek: an open reader is a seekable one.
bool OggMemoryStream::IsOpen() const { return m_info && ov_seekable(const_cast<OggVorbis_File*>(&m_file)) != 0; }

int32_t OggMemoryStream::ReadPCM(void* buffer, int32_t length)
{
    if (length <= 0 || !buffer || !m_info || m_info->channels <= 0) return 0;
    if (m_failed) return -1;
    // Whole frames only: a room smaller than one frame is no room, not the end of the stream.
    const int32_t frame = m_info->channels * 2;
    const int32_t room  = length / frame * frame;
    char*         out   = static_cast<char*>(buffer);
    int32_t       got   = 0;
    while (got < room)
    {
        int        link = 0;
        const long n    = ov_read(&m_file, out + got, room - got, 0 /* little-endian */, 2, 1 /* signed */, &link);
        if (n == 0) return got;
        if (n < 0)
        {
            // What was decoded before the failure is still answered; the next read fails.
            Fail(n);
            return got > 0 ? got : -1;
        }
        got += int32_t(n);
    }
    return got;
}

void OggMemoryStream::Fail(long error)
{
    Log::WarningF(kLogChannelSound, kDamagedStream, error);
    m_failed = true;
}

bool OggMemoryStream::SeekBytes(uint64_t bytePosition)
{
    if (!IsOpen() || m_failed || m_info->channels <= 0) return false;
    const uint64_t sample = (bytePosition / uint64_t(m_info->channels)) / 2;
    // A seek into a part whose decoder cannot be made fails as a read there would.
    if (ov_pcm_seek(&m_file, ogg_int64_t(sample > uint64_t(INT64_MAX) ? INT64_MAX : sample)) == OV_EBADLINK) Fail(OV_EBADLINK);
    return true;
}

bool OggMemoryStream::Rewind()
{
    if (!IsOpen() || m_failed) return false;
    const int result = ov_pcm_seek(&m_file, 0);
    if (result == OV_EBADLINK) Fail(result);
    return result >= 0;
}

uint64_t OggMemoryStream::TellBytes() const
{
    if (!IsOpen()) return 0;
    return uint64_t(SamplesToBytes(ov_pcm_tell(const_cast<OggVorbis_File*>(&m_file)), m_info->channels));
}

float OggMemoryStream::TellSeconds() const
{
    if (!IsOpen()) return 0.0f;
    return float(ov_time_tell(const_cast<OggVorbis_File*>(&m_file)));
}

float OggMemoryStream::GetDuration() const
{
    if (!IsOpen()) return 0.0f;
    const double seconds = ov_time_total(const_cast<OggVorbis_File*>(&m_file), -1);
    return seconds > 0.0 ? float(seconds) : 0.0f;
}

int64_t OggMemoryStream::GetTotalBytes() const
{
    if (!IsOpen()) return -1;
    const ogg_int64_t samples = ov_pcm_total(const_cast<OggVorbis_File*>(&m_file), -1);
    if (samples < 0) return -1;
    return SamplesToBytes(samples, m_info->channels);
}

int32_t OggMemoryStream::GetChannels() const { return m_info ? m_info->channels : 0; }
int32_t OggMemoryStream::GetRate() const { return m_info ? int32_t(m_info->rate) : 0; }
long    OggMemoryStream::GetNominalBitrate() const { return m_info ? m_info->bitrate_nominal : 0; }
long    OggMemoryStream::GetLowerBitrate() const { return m_info ? m_info->bitrate_lower : 0; }
long    OggMemoryStream::GetUpperBitrate() const { return m_info ? m_info->bitrate_upper : 0; }

size_t OggMemoryStream::Read(void* destination, size_t elementSize, size_t elementCount, void* image)
{
    Image* in = static_cast<Image*>(image);
    if (!in || !destination || elementSize == 0 || in->position >= in->size) return 0;
    const size_t remaining = in->size - in->position;
    size_t       elements  = remaining / elementSize;
    if (elements > elementCount) elements = elementCount;
    const size_t n = elements * elementSize;
    if (n) std::memcpy(destination, in->data + in->position, n);
    in->position += uint32_t(n);
    return elements;
}

int OggMemoryStream::Seek(void* image, ogg_int64_t offset, int origin)
{
    Image* in = static_cast<Image*>(image);
    if (!in) return 0;
    int64_t base;
    switch (origin)
    {
    case 0: base = 0; break;
    case 1: base = in->position; break;
    case 2: base = in->size; break;
    default: return 0;
    }
    // base + offset, kept within 0..size, computed without overflow for any offset.
    if (offset < -base) in->position = 0;
    else if (offset > int64_t(in->size) - base) in->position = in->size;
    else in->position = uint32_t(base + offset);
    return 0;
}

int OggMemoryStream::CloseImage(void* image) { return 0; }

long OggMemoryStream::Tell(void* image)
{
    const Image* in = static_cast<const Image*>(image);
    return in ? long(in->position) : 0;
}
