/*
 * Plays Ogg files with a Theora picture and optional Vorbis sound, and shows the picture through a
 * texture. Bytes go from the file's window into the Ogg sync layer, from there as pages into one
 * stream per codec, and leave as packets for the decoders. The player thread's steps decode ahead
 * of m_clock, convert a picture into m_pixels and set m_converted; GetFrame uploads those pixels
 * and clears the flag, which hands the buffer back. Sound samples gather in m_samples under
 * m_audioMutex, while m_decoderMutex keeps reopening and rewinding apart from a decoding pass. An
 * open may succeed without enough data: kFlagWaitingToOpen then stays set and GetFrame tries again
 * while the movie plays.
 */
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include <cmath>
#include <cstring>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovieManager.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

namespace
{
constexpr const char* kOpenError          = "Error while opening movie '%s'";
constexpr const char* kUnsupportedFile    = "Error while opening movie '%s' : unsupported file extension.";
constexpr const char* kFilePrefix         = "file://";
constexpr uint32_t    kFilePrefixLength   = 7;
constexpr const char* kMovieExtension     = "ogg";
constexpr float       kMinimumFps         = 1e-6f;
// Caps both progress values while data is still to come, so that a caller can take exactly 1.0 as
// the sign that the end was reached.
constexpr float       kMaxPlaybackBelowEnd = 0.99f;
// A new movie counts as stopped, but its first GetFrame starts it. Play, Pause and Stop all drop
// kFlagStartOnFetch, so an explicit call made before that fetch wins.
constexpr uint32_t    kNewMovieFlags      = MOVMovie::kFlagStopped | MOVMovie::kFlagStartOnFetch;
// The largest side the texture's own 16-bit size can hold.
constexpr uint32_t    kMaxTextureSide     = 0x8000;

// 1 and powers of two stay, anything else rounds up to the next power of two (0 when that
// does not fit in 32 bits).
uint32_t TextureSide(uint32_t side)
{
    // The bit test holds for powers of two: 512 & 511 is 0, so 512 stays, while 640 goes on to the
    // loop and becomes 1024.
    if (side <= 1 || (side & (side - 1)) == 0) return side;
    // 64 bits wide because a side above 0x80000000 needs 2^32 as its next power; in 32 bits the
    // shift would wrap to 0 and the loop would not end.
    uint64_t p = 1;
    while (p < side) p <<= 1;
    return p > 0xFFFFFFFFull ? 0 : uint32_t(p);
}

SNDDevice* Sound() { return Kernel::GetInstance().GetSNDDevice(); }
MOVMovieManager* Manager() { return Kernel::GetInstance().GetMOVMovieManager(); }
}

MOVMovie::MOVMovie()
    : Resource(kResourceTypeMovie), m_movieFlags(kNewMovieFlags), m_clock(0.0f), m_fps(0.0f), m_frameInterval(0.0f),
      m_lastUploadMilliframes(0), m_audioLead(0.0f), m_burstFrames(0), m_frameWidth(0), m_frameHeight(0), m_textureWidth(0),
      m_textureHeight(0), m_texture(nullptr), m_pixels(nullptr), m_pixelsSize(0), m_decoded(0), m_converted(0),
      m_colorKey(0), m_backEnd(kBackEndNone), m_syncReady(false), m_theoraInfoReady(false), m_theoraDecoderReady(false),
      m_vorbisInfoReady(false), m_vorbisDecoderReady(false), m_theoraHeaders(0), m_vorbisHeaders(0), m_headersDone(0),
      m_readPos(0), m_frameReady(0), m_granule(0), m_framesDecoded(0), m_videoTime(0.0), m_bytesConsumed(0), m_ppLevelMax(0), m_ppLevel(0),
      m_ppInc(0), m_audioReady(0), m_audioTime(0.0), m_hasSoundSlot(false)
{
    AddFlags(kFlagSaveable);
    m_audioMutex.Init();
    m_decoderMutex.Init();
    // The codec structs start as zero bytes, but their contents are not what cleanup goes by: the
    // ready flags and the header counts tell CloseTheora which of them were initialised and must
    // be cleared.
    std::memset(&m_packet, 0, sizeof(m_packet));
    std::memset(&m_sync, 0, sizeof(m_sync));
    std::memset(&m_page, 0, sizeof(m_page));
    std::memset(&m_vorbisStream, 0, sizeof(m_vorbisStream));
    std::memset(&m_theoraStream, 0, sizeof(m_theoraStream));
    std::memset(&m_theoraInfo, 0, sizeof(m_theoraInfo));
    std::memset(&m_theoraComment, 0, sizeof(m_theoraComment));
    std::memset(&m_theoraState, 0, sizeof(m_theoraState));
    std::memset(&m_vorbisInfo, 0, sizeof(m_vorbisInfo));
    std::memset(&m_vorbisDsp, 0, sizeof(m_vorbisDsp));
    std::memset(&m_vorbisBlock, 0, sizeof(m_vorbisBlock));
    std::memset(&m_vorbisComment, 0, sizeof(m_vorbisComment));
}

MOVMovie::~MOVMovie()
{
    // Teardown takes the movie off the player's list before anything else goes, so the mutexes
    // destroyed below are no longer needed by a pass.
    Teardown();
    // Needed besides Teardown: CloseTheora leaves the file open while the movie is waiting to
    // open.
    m_file.Close();
    m_samples.RemoveAll(true);
    m_audioMutex.Destroy();
    m_decoderMutex.Destroy();
}

MOVMovie* MOVMovie::CreateResource()
{
    MOVMovie* movie = VEK_NEW(MOVMovie, kMemoryTagMovies);
    if (!movie) Log::Error(kLogChannelNone, "Not enough memory to allocate movie");
    return movie;
}

// ---------------------------------------------------------------------------------------------
// Playback control

bool MOVMovie::Play()
{
    // Changes flags and nothing else. A rewind requested by Stop stays pending and is carried out
    // by the next GetFrame, after which the movie plays from its start.
    ClearMovieFlags(kFlagStopped | kFlagStartOnFetch);
    return true;
}

void MOVMovie::Pause()
{
    SetMovieFlags(kFlagStopped);
    // Without this a movie paused before its first fetch would be started by that fetch, since
    // GetFrame clears kFlagStopped together with kFlagStartOnFetch.
    ClearMovieFlags(kFlagStartOnFetch);
}

void MOVMovie::Stop()
{
    // The rewind is left to the next GetFrame, so this call neither waits for the decoder mutex
    // nor touches the file.
    SetMovieFlags(kFlagStopped | kFlagRewind);
    ClearMovieFlags(kFlagStartOnFetch);
}

void MOVMovie::SetTransparentColor(uint32_t key)
{
    // Red is in the top byte, then green, then blue, and the lowest byte is the tolerance applied
    // to each of the three. ConvertPlanes reads it when the next picture is converted; a picture
    // already converted keeps its alpha.
    m_colorKey = key;
    SetMovieFlags(kFlagColorKey);
}

void MOVMovie::ClearTransparentColor()
{
    ClearMovieFlags(kFlagColorKey);
    // The player thread may be converting into the same pixels.
    MutexLock lock(m_decoderMutex);
    // BytesPerPixel gives 0 without a pixel buffer, and three-byte formats have no alpha to
    // restore.
    if (!m_pixels || BytesPerPixel() != 4) return;
    const uint32_t alpha = AlphaOffset();
    // Conversion without a key leaves the alpha bytes as they are, so pixels the old key made
    // transparent would stay so in all later pictures unless they are set back to 255 here.
    for (uint64_t i = alpha; i < m_pixelsSize; i += 4) m_pixels[i] = 0xFF;
}

// ---------------------------------------------------------------------------------------------
// Queries

float MOVMovie::GetBufferingProgress() { return m_backEnd == kBackEndTheora ? GetTheoraBufferingProgress() : 0.0f; }

float MOVMovie::GetPlaybackProgress() const { return m_backEnd == kBackEndTheora ? GetTheoraPlaybackProgress() : 0.0f; }

float MOVMovie::GetPlaybackCursor() const { return m_backEnd == kBackEndTheora ? GetTheoraPlaybackCursor() : 0.0f; }

// Reports how full the window is while the file arrives: 300 KB in a buffer with room for 400 KB
// gives 0.75. An empty window gives 0, even for a complete file. Size and capacity are read under
// one file lock so that they belong together.
float MOVMovie::GetTheoraBufferingProgress()
{
    m_file.Lock(true);
    const uint32_t size     = m_file.GetConstBuffer().GetSize();
    const uint32_t capacity = m_file.GetConstBuffer().GetCapacity();
    m_file.Lock(false);
    if (size == 0) return 0.0f;
    // The whole buffer is data (no terminating byte), so the window is used up once readPos
    // reaches its size.
    if (!IsFileArriving() || m_readPos >= size) return 1.0f;
    if (capacity == 0) return 0.0f;
    const float fill = float(size) / float(capacity);
    return fill < kMaxPlaybackBelowEnd ? fill : kMaxPlaybackBelowEnd;
}

// m_bytesConsumed adds up packet sizes, which leaves out the Ogg page headers, so a file played to
// its end would stay a little below its total. ServeWindow therefore stores the total size once a
// complete file has run out, and that brings the result to 1.
float MOVMovie::GetTheoraPlaybackProgress() const
{
    const uint32_t total = m_file.GetTotalSize();
    if (total == 0) return 0.0f;
    const int32_t consumed = m_bytesConsumed.load();
    if (consumed < 0 || uint32_t(consumed) < total || IsFileArriving())
    {
        const float progress = float(consumed < 0 ? 0 : consumed) / float(total);
        return progress < kMaxPlaybackBelowEnd ? progress : kMaxPlaybackBelowEnd;
    }
    return 1.0f;
}

uint32_t MOVMovie::GetWindowSize()
{
    m_file.Lock(true);
    const uint32_t size = m_file.GetConstBuffer().GetSize();
    m_file.Lock(false);
    return size;
}

// The video time is the moment at which the last decoded frame ends, so the cursor can be slightly
// ahead of m_clock.
float MOVMovie::GetTheoraPlaybackCursor() const { return float(m_videoTime); }

// ---------------------------------------------------------------------------------------------
// Sound device entry points

uint32_t MOVMovie::GetAudioChannelCount() const
{
    // Returns 0 when the movie has no Vorbis stream or is closed; CloseTheora resets
    // m_vorbisHeaders, so stale values in m_vorbisInfo are not reported.
    return (m_backEnd == kBackEndTheora && m_vorbisHeaders && m_vorbisInfo.channels > 0) ? uint32_t(m_vorbisInfo.channels) : 0;
}

uint32_t MOVMovie::GetAudioRate() const
{
    return (m_backEnd == kBackEndTheora && m_vorbisHeaders && m_vorbisInfo.rate > 0) ? uint32_t(m_vorbisInfo.rate) : 0;
}

void MOVMovie::GetAudioBitrates(int32_t& upper, int32_t& nominal, int32_t& lower) const
{
    const bool audio = m_backEnd == kBackEndTheora && m_vorbisHeaders;
    upper            = audio ? int32_t(m_vorbisInfo.bitrate_upper) : 0;
    nominal          = audio ? int32_t(m_vorbisInfo.bitrate_nominal) : 0;
    lower            = audio ? int32_t(m_vorbisInfo.bitrate_lower) : 0;
}

bool MOVMovie::IsAudioReady() const { return m_backEnd == kBackEndTheora && m_audioReady == 1; }

void MOVMovie::ClearAudioSamples()
{
    // DecodeTheoraAudio decodes nothing while samples are left in the list, so emptying it here is
    // what lets the next pass produce more.
    if (m_backEnd != kBackEndTheora) return;
    m_samples.RemoveAll(false);
    m_audioReady = 0;
}

// ---------------------------------------------------------------------------------------------
// Opening

bool MOVMovie::Load()
{
    m_backEnd = kBackEndTheora;
    if (!OpenTheora(nullptr))
    {
        // With no back end the queries return 0 and the decoding steps do nothing.
        m_backEnd = kBackEndNone;
        Log::WarningF(kLogChannelLoadSave, kOpenError, GetName().Chars());
        return false;
    }
    // Reached also when the file has not delivered its headers yet. On a first load the frame size
    // is then still 0, SetupTexture returns true without registering the movie, and GetFrame
    // repeats the open later.
    return SetupTexture();
}

bool MOVMovie::Reload()
{
    Teardown();
    return Load();
}

bool MOVMovie::OpenFile(const String& path)
{
    const uint32_t length = path.GetLength();
    // The path must end in a dot and three characters. The length is tested first because length -
    // 4 is unsigned and would wrap for shorter paths.
    if (length < 4 || path.Chars()[length - 4] != '.') return false;
    String full;
    if (path.StartsWith(kFilePrefix)) full = String::Mid(path, kFilePrefixLength, length - kFilePrefixLength);
    else full = String::Concat(Kernel::GetInstance().GetDataPath(), path);

    char extension[4];
    for (uint32_t i = 0; i < 3; ++i)
    {
        char c       = path.Chars()[length - 3 + i];
        // Lower-cases ASCII letters, so "INTRO.OGG" passes the comparison below.
        extension[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    extension[3] = 0;
    if (std::strcmp(extension, kMovieExtension) != 0)
    {
        Log::WarningF(kLogChannelLoadSave, kUnsupportedFile, path.Chars());
        return false;
    }
    m_backEnd = kBackEndTheora;
    // Kept as a member because GetFrame needs it again: a movie waiting to open is reopened from
    // this path, or from the resource's own file when it is empty.
    m_path    = full;
    if (!OpenTheora(&m_path))
    {
        m_backEnd = kBackEndNone;
        Log::WarningF(kLogChannelLoadSave, kOpenError, path.Chars());
        return false;
    }
    return SetupTexture();
}

// Copies the next piece of the window, at most kFeedChunk bytes, into the Ogg sync layer and
// returns its size. A result of 0 means that the window holds nothing unread or that libogg gave
// no buffer; m_readPos does not move then. ReadHeaders passes false because it has to look at the
// pages itself before they are queued.
uint32_t MOVMovie::FeedOggSync(bool movePages)
{
    m_file.Lock(true);
    Buffer&        buffer = m_file.GetBuffer();
    const uint32_t size   = buffer.GetSize();
    uint32_t       count  = 0;
    // Every byte of the buffer is data: the file layer keeps no terminator after it.
    if (m_readPos < size)
    {
        count = size - m_readPos;
        if (count > kFeedChunk) count = kFeedChunk;
        char* target = ogg_sync_buffer(&m_sync, long(count));
        if (target)
        {
            std::memcpy(target, buffer.GetData() + m_readPos, count);
            ogg_sync_wrote(&m_sync, long(count));
            m_readPos += count;
        }
        else count = 0;
    }
    m_file.Lock(false);
    if (movePages) QueuePages();
    return count;
}

void MOVMovie::QueuePages()
{
    // Ends when the sync layer needs more bytes or reports a gap; what it still holds is picked up
    // by the next call.
    while (ogg_sync_pageout(&m_sync, &m_page) > 0)
    {
        // Both streams are offered the page: ogg_stream_pagein refuses one whose serial number is
        // not its own, so no sorting is needed. The header counts keep pages away from a stream
        // that was not set up.
        if (m_theoraHeaders) ogg_stream_pagein(&m_theoraStream, &m_page);
        if (m_vorbisHeaders) ogg_stream_pagein(&m_vorbisStream, &m_page);
    }
}

// Has three outcomes: true with the decoders ready, true with kFlagWaitingToOpen set because too
// little data is there, and false for a complete file that cannot be played. Callers that need a
// running decoder must therefore look at the flag as well as at the result.
bool MOVMovie::OpenTheora(const String* path)
{
    m_readPos = 0;
    if (path) m_file.OpenForRead(path->Chars(), true, " ", true, 0, true);
    else Open(m_file, true);
    m_file.Lock(true);
    const bool empty = !m_file.IsOpen() || m_file.GetConstBuffer().GetSize() == 0;
    m_file.Lock(false);
    if (empty)
    {
        SetMovieFlags(kFlagWaitingToOpen);
        return true;
    }
    ClearMovieFlags(kFlagWaitingToOpen);

    // Each ready flag is set right after its init calls, so that CloseTheora, which may run after
    // a failure at any later step, clears exactly what was initialised.
    ogg_sync_init(&m_sync);
    m_syncReady = true;
    vorbis_info_init(&m_vorbisInfo);
    vorbis_comment_init(&m_vorbisComment);
    m_vorbisInfoReady = true;
    theora_comment_init(&m_theoraComment);
    theora_info_init(&m_theoraInfo);
    m_theoraInfoReady = true;

    if (ReadHeaders()) return true;

    // Data ending inside the headers of a file still arriving: wait for the rest. The file
    // stays open (and streaming) for the next try.
    if (IsFileArriving())
    {
        // Must be set before CloseTheora, which closes the file when the flag is missing.
        // CloseTheora also puts m_readPos back to 0, and reading headers removes nothing from the
        // window, so the next try parses them again from the first byte.
        SetMovieFlags(kFlagWaitingToOpen);
        CloseTheora();
        return true;
    }
    // A complete file that cannot be played: nothing of it is kept.
    CloseTheora();
    m_file.Close();
    return false;
}

// Works in three steps: it finds the first Theora and the first Vorbis stream, reads the three
// header packets of each stream found, and then sets up the decoders and the timing values. False
// can mean broken data or simply too little of it; OpenTheora tells the two apart by whether the
// file is still arriving.
bool MOVMovie::ReadHeaders()
{
    // Finds the streams: each stream begins with a page of its own, all of them before the
    // first data page.
    while (!m_headersDone)
    {
        if (FeedOggSync(false) == 0) break;
        while (ogg_sync_pageout(&m_sync, &m_page) > 0)
        {
            // This page has already been taken out of the sync layer, so it has to be queued here
            // or its packets would be lost. It also shows that no further stream starts will
            // follow.
            if (!ogg_page_bos(&m_page))
            {
                if (m_theoraHeaders) ogg_stream_pagein(&m_theoraStream, &m_page);
                if (m_vorbisHeaders) ogg_stream_pagein(&m_vorbisStream, &m_page);
                m_headersDone = 1;
                break;
            }
            // The kind of a stream is known only from its first packet, so the page goes through a
            // temporary stream and each codec's header parser is tried on the packet. A stream
            // neither accepts, or a second one of the same kind, is cleared again.
            ogg_stream_state probe;
            ogg_stream_init(&probe, ogg_page_serialno(&m_page));
            ogg_stream_pagein(&probe, &m_page);
            if (ogg_stream_packetout(&probe, &m_packet) != 1)
            {
                ogg_stream_clear(&probe);
                continue;
            }
            m_bytesConsumed += int32_t(m_packet.bytes);
            if (!m_theoraHeaders && theora_decode_header(&m_theoraInfo, &m_theoraComment, &m_packet) >= 0)
            {
                // A plain copy moves the ownership of the buffers inside the probe to the member,
                // which is why the probe is not cleared in this branch. CloseTheora frees them
                // later.
                std::memcpy(&m_theoraStream, &probe, sizeof(probe));
                m_theoraHeaders = 1;
            }
            else if (!m_vorbisHeaders && vorbis_synthesis_headerin(&m_vorbisInfo, &m_vorbisComment, &m_packet) >= 0)
            {
                std::memcpy(&m_vorbisStream, &probe, sizeof(probe));
                m_vorbisHeaders = 1;
            }
            else ogg_stream_clear(&probe);
        }
    }

    for (;;)
    {
        if (m_theoraHeaders == 1 || m_theoraHeaders == 2)
        {
            int got;
            // Stops at three headers so that the next packet, the first frame, stays in the stream
            // for DecodeTheoraVideo. A result of 0 means that more pages are needed; a negative
            // one is a gap, which cannot be tolerated inside the headers.
            while (m_theoraHeaders < 3 && (got = ogg_stream_packetout(&m_theoraStream, &m_packet)) != 0)
            {
                if (got < 0) return false;
                m_bytesConsumed += int32_t(m_packet.bytes);
                if (theora_decode_header(&m_theoraInfo, &m_theoraComment, &m_packet) < 0) return false;
                ++m_theoraHeaders;
            }
        }
        else if (m_vorbisHeaders != 1 && m_vorbisHeaders != 2)
        {
            // A file with sound but no picture ends here as well and is refused. The info is freed
            // at once, and its flag is dropped so that CloseTheora does not free it a second time.
            if (!m_theoraHeaders)
            {
                theora_info_clear(&m_theoraInfo);
                theora_comment_clear(&m_theoraComment);
                m_theoraInfoReady = false;
                return false;
            }
            break;
        }
        while (m_vorbisHeaders == 1 || m_vorbisHeaders == 2)
        {
            int got = ogg_stream_packetout(&m_vorbisStream, &m_packet);
            if (got == 0) break;
            if (got < 0) return false;
            m_bytesConsumed += int32_t(m_packet.bytes);
            if (vorbis_synthesis_headerin(&m_vorbisInfo, &m_vorbisComment, &m_packet) < 0) return false;
            ++m_vorbisHeaders;
        }
        // Done when the picture's headers are complete and the sound's are either complete or
        // absent.
        if (m_theoraHeaders == 3 && (m_vorbisHeaders == 0 || m_vorbisHeaders == 3)) break;
        // Pages already in the sync layer are used up before more bytes are fed. Running out of
        // both ends the attempt.
        if (ogg_sync_pageout(&m_sync, &m_page) > 0)
        {
            if (m_theoraHeaders) ogg_stream_pagein(&m_theoraStream, &m_page);
            if (m_vorbisHeaders) ogg_stream_pagein(&m_vorbisStream, &m_page);
        }
        else if (FeedOggSync(false) == 0) return false;
    }

    // A frame larger than the device can hold as a texture is refused here: the pixel buffer
    // and the texture would not fit it.
    const uint32_t width  = uint32_t(m_theoraInfo.width);
    const uint32_t height = uint32_t(m_theoraInfo.height);
    GFXDevice*     device = GFXDevice::GetActive();
    uint32_t       limit  = kMaxTextureSide;
    if (device && device->GetCaps().maxTextureSize && device->GetCaps().maxTextureSize < limit) limit = device->GetCaps().maxTextureSize;
    if (width > limit || height > limit) return false;

    theora_decode_init(&m_theoraState, &m_theoraInfo);
    m_theoraDecoderReady = true;
    m_ppLevelMax         = 0;
    theora_control(&m_theoraState, TH_DECCTL_GET_PPLEVEL_MAX, &m_ppLevelMax, sizeof(m_ppLevelMax));
    // Starts at the highest quality. DecodeTheoraVideo lowers the level by one per call after late
    // frames and raises it again when frames are ready early.
    m_ppLevel = m_ppLevelMax;
    theora_control(&m_theoraState, TH_DECCTL_SET_PPLEVEL, &m_ppLevel, sizeof(m_ppLevel));
    m_ppInc = 0;
    if (m_vorbisHeaders)
    {
        vorbis_synthesis_init(&m_vorbisDsp, &m_vorbisInfo);
        vorbis_block_init(&m_vorbisDsp, &m_vorbisBlock);
        m_vorbisDecoderReady = true;
        // Room for one second of interleaved samples: 2 channels at 44100 Hz give 88200. The
        // numbers come from the file, so the product is formed in 64 bits, negative values count
        // as 0, and above 0x1000000 samples nothing is reserved in advance.
        const uint64_t second = uint64_t(m_vorbisInfo.channels > 0 ? m_vorbisInfo.channels : 0) * uint64_t(m_vorbisInfo.rate > 0 ? m_vorbisInfo.rate : 0);
        MutexLock lock(m_audioMutex);
        if (second <= 0x1000000) m_samples.Reserve(uint32_t(second));
    }
    else
    {
        // Without sound the Vorbis structs have no further use; dropping the flag keeps
        // CloseTheora from clearing them again.
        vorbis_info_clear(&m_vorbisInfo);
        vorbis_comment_clear(&m_vorbisComment);
        m_vorbisInfoReady = false;
    }
    // The bytes fed for the headers usually reach into the first data pages; these are passed to
    // the streams now.
    QueuePages();

    // 30000 / 1001 gives about 29.97 frames per second. A zero denominator gives a rate of 0, and
    // the next lines then make the frame interval 0 instead of dividing by it.
    m_fps           = float(m_theoraInfo.fps_denominator ? double(m_theoraInfo.fps_numerator) / double(m_theoraInfo.fps_denominator) : 0.0);
    m_frameWidth    = width;
    m_frameHeight   = height;
    m_frameInterval = std::fabs(m_fps) < kMinimumFps ? 0.0f : 1.0f / m_fps;
    m_audioLead     = m_frameInterval;
    return true;
}

// Undoes OpenTheora from any stage, going by the ready flags and header counts, and may be called
// when nothing is open. The frame size, the pixels and the texture stay, so a rewound movie of the
// same size goes on using them.
void MOVMovie::CloseTheora()
{
    {
        MutexLock lock(m_audioMutex);
        m_samples.RemoveAll(false);
        m_audioReady = 0;
    }
    if (m_vorbisHeaders)
    {
        ogg_stream_clear(&m_vorbisStream);
        m_vorbisHeaders = 0;
        m_audioTime     = 0.0;
    }
    if (m_vorbisDecoderReady)
    {
        // The block refers to the DSP state and that state to the Vorbis info, so they are cleared
        // in this order, the info last.
        vorbis_block_clear(&m_vorbisBlock);
        vorbis_dsp_clear(&m_vorbisDsp);
        m_vorbisDecoderReady = false;
    }
    if (m_vorbisInfoReady)
    {
        vorbis_comment_clear(&m_vorbisComment);
        vorbis_info_clear(&m_vorbisInfo);
        m_vorbisInfoReady = false;
    }
    if (m_theoraHeaders)
    {
        ogg_stream_clear(&m_theoraStream);
        m_theoraHeaders = 0;
        m_bytesConsumed = 0;
        m_granule       = 0;
        m_framesDecoded = 0;
        m_frameReady    = 0;
        m_videoTime     = 0.0;
    }
    if (m_theoraDecoderReady)
    {
        // The decoder state keeps a pointer to the Theora info and is therefore cleared before it.
        theora_clear(&m_theoraState);
        m_theoraDecoderReady = false;
    }
    if (m_theoraInfoReady)
    {
        theora_comment_clear(&m_theoraComment);
        theora_info_clear(&m_theoraInfo);
        m_theoraInfoReady = false;
    }
    // Counted even when no Theora stream was found.
    m_bytesConsumed = 0;
    if (m_syncReady)
    {
        ogg_sync_clear(&m_sync);
        m_syncReady = false;
    }
    // A waiting movie needs its file for the next try, since the data may still be arriving.
    if (!HasMovieFlag(kFlagWaitingToOpen)) m_file.Close();
    m_headersDone = 0;
    m_fps         = 0.0f;
    m_readPos     = 0;
}

// ---------------------------------------------------------------------------------------------
// The texture

uint32_t MOVMovie::BytesPerPixel() const { return m_pixels ? GFXTexture::GetBytesPerPixel(m_pixelFormat) : 0; }

// Formats 7 to 10 store alpha in the first byte, the other four-byte formats in the last.
// ConvertPlanes uses the same range, and the two must agree.
uint32_t MOVMovie::AlphaOffset() const { return (m_pixelFormat >= 7 && m_pixelFormat <= 10) ? 0 : 3; }

// Time in thousandths of a frame, so that it can be compared as an integer: 2 seconds at 25 frames
// per second are 50000. Without a frame rate the result is 0.
int64_t MOVMovie::ClockMilliframes() const { return std::llround(double(m_clock) * double(m_fps) * 1000.0); }

// Turns a granule position into a frame number but not beyond the bound. Callers pass a bound
// taken from their own count of decoded frames, so a position stored in the file cannot move the
// video time ahead of the frames really decoded.
int64_t MOVMovie::BoundedFrame(int64_t granule, int64_t bound)
{
    const int64_t frame = theora_granule_frame(&m_theoraState, granule);
    return frame < bound ? frame : bound;
}

void MOVMovie::ReleaseTexture()
{
    if (m_pixels)
    {
        // Free is given the size of the allocation, so m_pixelsSize must stay what AllocatePixels
        // stored.
        Memory::Free(m_pixels, uint32_t(m_pixelsSize));
        m_pixels     = nullptr;
        m_pixelsSize = 0;
    }
    if (m_texture)
    {
        m_texture->Release();
        m_texture = nullptr;
    }
}

bool MOVMovie::SetupTexture()
{
    // No headers have been read yet, so there is no size to work with; this counts as success
    // because the open is repeated later.
    if (m_frameWidth == 0 || m_frameHeight == 0) return true;
    const uint32_t width  = TextureSide(m_frameWidth);
    const uint32_t height = TextureSide(m_frameHeight);
    if (!Kernel::GetInstance().GetResourceFactory() || width == 0 || height == 0 || width > kMaxTextureSide || height > kMaxTextureSide)
        return false;
    // With an unchanged size the old texture survives a rewind, and whoever shows it keeps a
    // picture. New pixels and a new texture are not made here but when the first picture is
    // converted and fetched.
    if (width != m_textureWidth || height != m_textureHeight) ReleaseTexture();
    m_textureWidth  = width;
    m_textureHeight = height;
    // Comes last: from here on the player thread may step the movie, and it reads the texture size
    // set above.
    Register();
    return true;
}

bool MOVMovie::AllocatePixels()
{
    // Dynamic textures take the device's preferred RGBA format: the texture made later for
    // these pixels has it too.
    GFXDevice*     device = GFXDevice::GetActive();
    const uint8_t  format = device ? device->GetCaps().preferredRGBAFormat : uint8_t(GFXTexture::kFormatRGBA);
    // Computed in 64 bits and then checked, because the allocator takes 32: 1024 x 512 at 4 bytes
    // is 2097152.
    const uint64_t size   = uint64_t(m_textureWidth) * m_textureHeight * GFXTexture::GetBytesPerPixel(format);
    if (size == 0 || size > 0xFFFFFFFFull) return false;
    m_pixels = static_cast<uint8_t*>(Memory::Alloc(uint32_t(size), kMemoryTagMovies, __FILE__, __LINE__));
    if (!m_pixels) return false;
    m_pixelsSize  = size;
    m_pixelFormat = format;
    // A 640 x 480 picture fills just a part of a 1024 x 512 texture; the rest keeps the opaque
    // black written here. No texture exists at this point, so the upload inside does nothing.
    ClearPixels();
    return true;
}

bool MOVMovie::CreateFrameTexture()
{
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    GFXTexture*      texture = factory ? static_cast<GFXTexture*>(factory->CreateTemporaryResource(kResourceTypeTexture)) : nullptr;
    if (!texture) return false;
    // The texture must have the format the pixels were converted to, as they are copied into it
    // unconverted. The casts keep the full value because SetupTexture limits both sides to 0x8000.
    if (!texture->Create(uint16_t(m_textureWidth), uint16_t(m_textureHeight), 1, GFXTexture::kUsageDynamic, 0, 0, nullptr, 0, 0, 1) ||
        texture->GetPixelFormat() != m_pixelFormat)
    {
        texture->Release();
        return false;
    }
    m_texture = texture;
    return true;
}

void MOVMovie::Register()
{
    // The slot first: once listed, the player thread reads whether there is one.
    SNDDevice* sound = Sound();
    // Without a slot the picture still plays; DecodeTheoraAudio then decodes the sound and drops
    // it, which keeps its time moving.
    m_hasSoundSlot   = sound && sound->OpenMovieStream(this);
    if (MOVMovieManager* manager = Manager()) manager->AddMovie(this);
}

void MOVMovie::ClearPixels()
{
    if (!m_pixels) return;
    std::memset(m_pixels, 0, size_t(m_pixelsSize));
    if (BytesPerPixel() == 4)
    {
        const uint32_t alpha = AlphaOffset();
        // Zero bytes alone would make the cleared picture transparent in formats with alpha.
        for (uint64_t i = alpha; i < m_pixelsSize; i += 4) m_pixels[i] = 0xFF;
    }
    UploadFrame();
}

void MOVMovie::UploadFrame()
{
    if (!m_texture || !m_pixels) return;
    m_texture->UpdatePixels(m_pixels, 0, 0, uint16_t(m_textureWidth), uint16_t(m_textureHeight), 1);
}

// ---------------------------------------------------------------------------------------------
// The frame fetch

GFXTexture* MOVMovie::GetFrame()
{
    bool stopped;
    // A pending rewind comes before all else and leaves the stopped state as it is: after Stop the
    // movie goes back to its start and stays there, after Stop and Play it runs from there.
    if (HasMovieFlag(kFlagRewind))
    {
        Rewind();
        stopped = HasMovieFlag(kFlagStopped);
    }
    else
    {
        if (HasMovieFlag(kFlagStartOnFetch)) ClearMovieFlags(kFlagStartOnFetch | kFlagStopped);
        stopped = HasMovieFlag(kFlagStopped);
        if (!stopped && HasMovieFlag(kFlagWaitingToOpen))
        {
            // A movie left waiting by a rewind is still listed with the player thread: the
            // open and the new texture are made under the decoder mutex it tries.
            MutexLock lock(m_decoderMutex);
            // Repeated at each fetch of a playing movie until the headers have arrived. The flag
            // is tested again because OpenTheora also returns true when it has to go on waiting.
            if (OpenTheora(m_path.IsEmpty() ? nullptr : &m_path) && !HasMovieFlag(kFlagWaitingToOpen)) SetupTexture();
            stopped = HasMovieFlag(kFlagStopped);
        }
    }
    if (!m_texture && m_converted.load(std::memory_order_acquire))
    {
        // The first picture is converted: its texture is made, and it is shown at once.
        MutexLock lock(m_decoderMutex);
        // On failure the movie is paused but m_converted stays set, so a later fetch tries to make
        // the texture again.
        if (!CreateFrameTexture())
        {
            Log::WarningF(kLogChannelLoadSave, kOpenError, GetName().Chars());
            Pause();
            return nullptr;
        }
        UploadFrame();
        // Cleared after the upload: ConvertFrame does not write into the pixels while the flag is
        // set, so clearing it gives them back to the player thread.
        m_converted.store(0, std::memory_order_release);
        m_lastUploadMilliframes = ClockMilliframes();
        return m_texture;
    }

    const bool buffering = HasMovieFlag(kFlagBuffering);
    // The clock test further down is skipped here: a picture that was finished just before the
    // movie stopped or ran out of data is shown at once.
    if (stopped || buffering)
    {
        if (m_converted.load(std::memory_order_acquire))
        {
            UploadFrame();
            m_converted.store(0, std::memory_order_release);
            m_lastUploadMilliframes = ClockMilliframes();
        }
        return m_texture;
    }
    // At most one upload per frame of movie time. At 25 frames per second an upload at clock 2.0
    // stores 50000, and the next has to wait for 51000, which is 2.04 seconds.
    if (m_converted.load(std::memory_order_acquire) && ClockMilliframes() - m_lastUploadMilliframes >= 1000)
    {
        UploadFrame();
        m_converted.store(0, std::memory_order_release);
        m_lastUploadMilliframes = ClockMilliframes();
    }
    return m_texture;
}

void MOVMovie::Rewind()
{
    // Nothing has been decoded since the open began, so the movie is already at its start.
    if (HasMovieFlag(kFlagWaitingToOpen))
    {
        ClearMovieFlags(kFlagRewind);
        return;
    }
    {
        MutexLock lock(m_decoderMutex);
        m_decoded = 0;
        m_converted.store(0, std::memory_order_release);
        m_clock = 0.0f;
        m_fps   = 0.0f;
        m_frameInterval = m_audioLead = 0.0f;
        m_lastUploadMilliframes = 0;
        m_burstFrames = 0;
        if (m_backEnd == kBackEndTheora)
        {
            // Comes before CloseTheora, because the sound device gets its channel count, rate and
            // samples from the state released there.
            if (SNDDevice* sound = Sound()) sound->CloseMovieStream(this);
            m_hasSoundSlot = false;
            CloseTheora();
            // Always the resource's own file: a movie opened from a path has none, is left
            // waiting to open and reopens from its path at the next fetch that plays.
            if (OpenTheora(nullptr))
            {
                // A stopped movie shows black after the rewind. A playing one keeps its last
                // picture until the first new one is converted.
                if (HasMovieFlag(kFlagStopped)) ClearPixels();
                // Gets a sound slot in place of the one closed above, as the reopened stream
                // starts afresh.
                Register();
            }
        }
    }
    ClearMovieFlags(kFlagRewind);
}

// ---------------------------------------------------------------------------------------------
// Closing

void MOVMovie::Teardown()
{
    // Off the player's list first: a pass holds the list mutex while it steps the movie.
    if (MOVMovieManager* manager = Manager()) manager->RemoveMovie(this);
    // The sound side must let go of the movie before its Vorbis state and samples are freed.
    if (SNDDevice* sound = Sound()) sound->CloseMovieStream(this);
    m_hasSoundSlot = false;
    CloseTheora();
    ReleaseTexture();
}

// ---------------------------------------------------------------------------------------------
// The player thread's steps

namespace
{
// Seconds by which the clock may pass the decoded video, while the file is still arriving, before
// playback is held for buffering.
constexpr float    kBufferingGap     = 2.0f;
// Part of a frame's duration by which a frame must be ahead of the clock before post-processing is
// raised.
constexpr float    kEarlyFraction    = 0.25f;
constexpr uint8_t  kFormatAlphaFirst = 7;
constexpr uint8_t  kFormatAlphaLast  = 10;

inline uint8_t Clamp255(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One output row, any format: two pixels per chroma pair, in 16.16 fixed point, at the
// format's byte places; with a key, the alpha of each pixel written.
void ConvertRowBytes(const uint8_t* yRow, const uint8_t* uRow, const uint8_t* vRow, uint8_t* out, uint32_t pairs, uint32_t inside,
                     uint32_t bpp, uint32_t r, uint32_t g, uint32_t b, uint32_t alpha, bool keying, const uint8_t* low,
                     const uint8_t* high)
{
    for (uint32_t j = 0; j < pairs; ++j)
    {
        // Two neighbouring pixels share one chroma sample. ConvertPlanes passes an inside of at
        // least 1, without which inside - 1 would wrap.
        const uint32_t uvColumn = j < inside ? j : inside - 1;
        const int32_t  cb       = int32_t(uRow[uvColumn]) - 128;
        const int32_t  cr       = int32_t(vRow[uvColumn]) - 128;
        // The factors are scaled by 65536, so 91881 stands for about 1.402. With cr = 100 the
        // product 9188100 shifts down to 140, and a luma of 100 becomes a red of 240.
        const int32_t  rOff     = (91881 * cr) >> 16;
        const int32_t  gOff     = ((22553 * cb) >> 16) + ((46801 * cr) >> 16);
        const int32_t  bOff     = (116129 * cb) >> 16;
        uint8_t*       px       = out + uint64_t(2 * j) * bpp;
        for (uint32_t half = 0; half < 2; ++half, px += bpp)
        {
            const int32_t y = yRow[2 * j + half];
            const uint8_t R = Clamp255(y + rOff), G = Clamp255(y - gOff), B = Clamp255(y + bOff);
            px[r]           = R;
            px[g]           = G;
            px[b]           = B;
            // The key is compared with the converted colour, limits included. Without keying the
            // alpha byte is not written, so it keeps what ClearPixels or ClearTransparentColor put
            // there.
            if (keying)
                px[alpha] = (R >= low[0] && R <= high[0] && G >= low[1] && G <= high[1] && B >= low[2] && B <= high[2]) ? 0 : 255;
        }
    }
}

// The device's own format (R, G, B, A in memory, 4 bytes per pixel) is what nearly every
// movie texture uses, and the conversion runs on every shown frame: its row is done in blocks
// whose chroma offsets are spread to one per pixel first, so that the pixel loop is straight
// 16-bit arithmetic over arrays that the compiler turns into vector code.
constexpr uint32_t kBlockPixels = 256;

// Holds the offsets of one block, one entry per pixel. The size is fixed so that it can live on
// the stack: 3 x 256 x 2 = 1536 bytes.
struct BlockOffsets
{
    int16_t r[kBlockPixels], g[kBlockPixels], b[kBlockPixels];
};

inline int16_t Clamp255s(int16_t v) { return v < 0 ? int16_t(0) : (v > 255 ? int16_t(255) : v); }

// (k * c) >> 16 as the vector units compute it: the high half of a 16 x 16-bit product.
inline int16_t MulHigh(int16_t k, int16_t c) { return int16_t((int32_t(k) * int32_t(c)) >> 16); }

// The chroma pair's offsets, for both of its pixels. The 16.16 factors above 32767 are split
// into a whole part and a 16-bit remainder, which gives the same integers exactly:
// 91881 = 65536 + 26345, 46801 = 65536 - 18735, 116129 = 2 x 65536 - 14943.
inline void SpreadOffsets(BlockOffsets& o, uint32_t j, uint8_t u, uint8_t v)
{
    const int16_t cb   = int16_t(int16_t(u) - 128);
    const int16_t cr   = int16_t(int16_t(v) - 128);
    // Taking out the whole part is exact because a multiple of 65536 passes through the shift
    // unchanged. For cr = 100: 26345 x 100 >> 16 is 40, plus 100 is 140, the same as with 91881 in
    // ConvertRowBytes.
    const int16_t rOff = int16_t(cr + MulHigh(26345, cr));
    const int16_t gOff = int16_t(MulHigh(22553, cb) + cr + MulHigh(-18735, cr));
    // The widest offset; it runs from -227 to 225. Added to a luma of 0 to 255 it stays far inside
    // 16 bits, so the pixel loop cannot overflow before it clamps.
    const int16_t bOff = int16_t(2 * cb + MulHigh(-14943, cb));
    o.r[2 * j] = o.r[2 * j + 1] = rOff;
    o.g[2 * j] = o.g[2 * j + 1] = gOff;
    o.b[2 * j] = o.b[2 * j + 1] = bOff;
}

// Keying is a template parameter so that the choice is settled at compile time and does not cost a
// branch per pixel.
template <bool Keying>
void ConvertRowRGBA(const uint8_t* yRow, const uint8_t* uRow, const uint8_t* vRow, uint8_t* out, uint32_t pairs, uint32_t inside,
                    const uint8_t* low, const uint8_t* high)
{
    BlockOffsets o;
    const int16_t lowR = low[0], lowG = low[1], lowB = low[2], highR = high[0], highG = high[1], highB = high[2];
    for (uint32_t firstPair = 0; firstPair < pairs; firstPair += kBlockPixels / 2)
    {
        // A block is 128 pairs. A picture 640 pixels wide has 320 pairs and is done in blocks of
        // 128, 128 and 64.
        const uint32_t blockPairs = pairs - firstPair < kBlockPixels / 2 ? pairs - firstPair : kBlockPixels / 2;
        // Pairs past the chroma plane's width reuse its last pair.
        const uint32_t known = inside > firstPair ? (inside - firstPair < blockPairs ? inside - firstPair : blockPairs) : 0;
        const uint8_t* __restrict u = uRow + firstPair;
        const uint8_t* __restrict v = vRow + firstPair;
        for (uint32_t j = 0; j < known; ++j) SpreadOffsets(o, j, u[j], v[j]);
        for (uint32_t j = known; j < blockPairs; ++j) SpreadOffsets(o, j, uRow[inside - 1], vRow[inside - 1]);
        const uint8_t* __restrict y  = yRow + 2 * uint64_t(firstPair);
        // A pair covers two luma bytes in the source and two pixels of four bytes in the output,
        // hence the factors 2 and 8.
        uint8_t* __restrict       px = out + 8 * uint64_t(firstPair);
        const uint32_t            n  = 2 * blockPairs;
        for (uint32_t i = 0; i < n; ++i)
        {
            const int16_t Y = y[i];
            const int16_t R = Clamp255s(int16_t(Y + o.r[i])), G = Clamp255s(int16_t(Y - o.g[i])), B = Clamp255s(int16_t(Y + o.b[i]));
            uint32_t      word;
            // The old pixel is read first because the alpha in its top byte is kept when no key is
            // used. Going through memcpy asks for no particular alignment of the output.
            std::memcpy(&word, px + 4 * i, 4);
            // The clamped values are not negative, so widening them sets no stray high bits. Red
            // in the lowest byte comes first in memory on a little-endian machine.
            const uint32_t rgb = uint32_t(R) | (uint32_t(G) << 8) | (uint32_t(B) << 16);
            if (Keying)
            {
                const bool keyed = R >= lowR && R <= highR && G >= lowG && G <= highG && B >= lowB && B <= highB;
                word             = rgb | (keyed ? 0u : 0xFF000000u);
            }
            else word = (word & 0xFF000000u) | rgb;
            std::memcpy(px + 4 * i, &word, 4);
        }
    }
}

void ConvertRow(const uint8_t* yRow, const uint8_t* uRow, const uint8_t* vRow, uint8_t* out, uint32_t pairs, uint32_t inside,
                uint32_t bpp, uint32_t r, uint32_t g, uint32_t b, uint32_t alpha, bool keying, const uint8_t* low, const uint8_t* high)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The fast row builds whole 32-bit words, which give the bytes R, G, B, A on little-endian
    // machines alone; other layouts and byte orders take the bytewise row, which computes the same
    // colours.
    if (bpp == 4 && r == 0 && g == 1 && b == 2 && alpha == 3)
    {
        if (keying) ConvertRowRGBA<true>(yRow, uRow, vRow, out, pairs, inside, low, high);
        else ConvertRowRGBA<false>(yRow, uRow, vRow, out, pairs, inside, low, high);
        return;
    }
#endif
    ConvertRowBytes(yRow, uRow, vRow, out, pairs, inside, bpp, r, g, b, alpha, keying, low, high);
}

inline int16_t ToSample(float v)
{
    // Decoded sound can go beyond full scale; it is clipped, since the conversion to 16 bits would
    // otherwise not fit. Values between are rounded: 0.5 becomes 16384.
    if (v > 1.0f) return 32767;
    if (v < -1.0f) return -32767;
    return int16_t(std::floor(v * 32767.0f + 0.5f));
}
}

void MOVMovie::DecodeAudio()
{
    if (m_backEnd == kBackEndTheora) DecodeTheoraAudio();
}

void MOVMovie::DecodeVideo()
{
    // The result is for ConvertFrame, which uses it up, so decoding has to come before converting
    // in each pass.
    m_decoded = m_backEnd == kBackEndTheora ? uint8_t(DecodeTheoraVideo()) : 0;
}

bool MOVMovie::ConvertFrame()
{
    // While the last picture still waits for its upload the pixels are not touched. The newly
    // decoded frame is then dropped, as m_decoded is cleared below in both cases.
    if (m_decoded && !m_converted.load(std::memory_order_acquire))
    {
        const bool converted = m_backEnd == kBackEndTheora && ConvertTheoraFrame();
        // Publishes the pixels written before it to the frame thread's upload.
        m_converted.store(converted ? 1 : 0, std::memory_order_release);
    }
    m_decoded = 0;
    return m_converted.load(std::memory_order_acquire) != 0;
}

void MOVMovie::ResumeFromBuffering()
{
    // Puts the sound back in step with the picture, so that after the wait it is not judged late
    // and dropped.
    m_audioTime = m_videoTime;
    ClearMovieFlags(kFlagBuffering);
}

void MOVMovie::SetPostProcessing(int32_t level)
{
    if (m_theoraDecoderReady) theora_control(&m_theoraState, TH_DECCTL_SET_PPLEVEL, &level, sizeof(level));
}

// Called by both decoders when their stream has no packet left. kWindowFed means try the stream
// again, kWindowShort that an arriving file has less than a chunk unread, kWindowEnd that the pass
// should stop. The flag makes a pass end after a trim, which the video decoder asks for and the
// audio decoder does not.
MOVMovie::WindowStep MOVMovie::ServeWindow(bool trimEnds)
{
    m_file.Lock(true);
    Buffer&        buffer   = m_file.GetBuffer();
    const uint32_t size     = buffer.GetSize();
    const bool     arriving = IsFileArriving();
    // The end is found in two calls: the one that meets a fully read window empties it further
    // down, and a later one that finds it still empty decides between buffering and the end of the
    // movie.
    if (m_bytesConsumed > 0 && size == 0)
    {
        m_file.Lock(false);
        // Used up: a download waits for more, a complete file ends where it is.
        if (arriving) SetMovieFlags(kFlagBuffering);
        else
        {
            Pause();
            // Packet sizes do not add up to the file's size; storing the total lets
            // GetTheoraPlaybackProgress return 1.
            m_bytesConsumed = int32_t(m_file.GetTotalSize());
        }
        return kWindowEnd;
    }
    // Every byte fed (no terminator follows the data): the window is emptied.
    if (m_readPos >= size)
    {
        buffer.SetSize(0);
        m_readPos = 0;
        m_file.Lock(false);
        return kWindowEnd;
    }
    if (arriving)
    {
        if (m_readPos > kTrimThreshold)
        {
            // Drops the bytes already passed on, so that the window of a long download does not
            // keep growing. m_readPos counts from the window's start and must be reset under the
            // same lock.
            buffer.RemoveHead(m_readPos);
            m_readPos = 0;
            m_file.Lock(false);
            return trimEnds ? kWindowEnd : kWindowFed;
        }
        if (size - m_readPos < kFeedChunk)
        {
            m_file.Lock(false);
            return kWindowShort;
        }
    }
    // Released first because FeedOggSync takes the file lock itself.
    m_file.Lock(false);
    FeedOggSync(true);
    return kWindowFed;
}

// Decodes until one frame is ready to show or the data runs out, and returns whether there is one.
// Frames that ended before the clock are decoded on the way but not shown, so one call can catch
// up over several frames.
bool MOVMovie::DecodeTheoraVideo()
{
    if (HasMovieFlag(kFlagWaitingToOpen) || !m_theoraDecoderReady) return false;
    // Decoded up to one frame ahead of the clock: the frames done, against the clock's frames.
    const int64_t done = m_videoTime > 0.0 ? BoundedFrame(m_granule, m_framesDecoded - 1) + 1 : 0;
    // With the clock at 50 frames, 51 finished frames still allow another to be decoded and 52 do
    // not.
    if (done * 1000 > ClockMilliframes() + 1000) return false;
    m_frameReady = 0;
    // Late frames are decoded without post-processing to save time; the level worked out below is
    // set just before a frame that will be shown.
    SetPostProcessing(0);
    m_ppLevel += m_ppInc;
    if (m_ppLevel < 0) m_ppLevel = 0;
    if (m_ppLevel > m_ppLevelMax) m_ppLevel = m_ppLevelMax;
    // Starts at 1 to count the frame to be shown; each late frame passed over adds one.
    uint32_t lateFrames = 1;

    while (m_theoraHeaders && !m_frameReady)
    {
        const int got = ogg_stream_packetout(&m_theoraStream, &m_packet);
        if (got < 0) continue;
        if (got > 0)
        {
            // libtheora has no call that only reports the next frame's number, so it is
            // predicted: the packet's own granule when it carries one, else one more than the
            // last frame's.
            m_bytesConsumed += int32_t(m_packet.bytes);
            int64_t next = m_videoTime > 0.0 ? BoundedFrame(m_granule, m_framesDecoded - 1) + 1 : 0;
            // Ogg gives a granule position only to the last packet completed on a page; the others
            // carry -1 and use the prediction above.
            if (m_packet.granulepos >= 0) next = BoundedFrame(m_packet.granulepos, m_framesDecoded);
            // The first frame is not tested for lateness, so a movie gets its first picture
            // however far the clock has run. Later, with the clock at 50 frames, frame 48 ends at
            // 49 and is skipped, while frame 49 ends at 50 and is shown.
            if (m_videoTime > 0.0)
            {
                // Late when it ended before the clock.
                if ((next + 1) * 1000 < ClockMilliframes())
                {
                    // Late: decoded as the next frames' reference, not shown.
                    if (theora_decode_packetin(&m_theoraState, &m_packet) != 0) continue;
                    ++lateFrames;
                    ++m_framesDecoded;
                    m_granule   = m_theoraState.granulepos;
                    m_videoTime = double(float(BoundedFrame(m_granule, m_framesDecoded - 1) + 1) * m_frameInterval);
                    m_ppInc     = m_ppLevel > 0 ? -1 : 0;
                    continue;
                }
            }
            const bool first = m_videoTime <= 0.0;
            SetPostProcessing(m_ppLevel);
            if (theora_decode_packetin(&m_theoraState, &m_packet) != 0)
            {
                SetPostProcessing(0);
                continue;
            }
            ++m_framesDecoded;
            m_granule         = m_theoraState.granulepos;
            // The end of this frame: its number plus one, times the interval. At 25 frames per
            // second frame 49 gives 2.0 seconds.
            m_videoTime       = double(float(BoundedFrame(m_granule, m_framesDecoded - 1) + 1) * m_frameInterval);
            const float ahead = first ? 0.0f : float(m_videoTime) - m_clock;
            const float early = m_theoraInfo.fps_numerator ? kEarlyFraction * float(m_theoraInfo.fps_denominator) / float(m_theoraInfo.fps_numerator) : 0.0f;
            // At 25 frames per second the limit is 0.01 seconds. A frame done earlier than that
            // leaves time for better quality, so the level goes up by one at the next call, unless
            // it is at its maximum.
            if (ahead > early) m_ppInc = m_ppLevel < m_ppLevelMax ? 1 : 0;
            // Remembers how many frames a catch-up took and makes sound run ahead by that long:
            // three frames in one call at 25 per second give a lead of 0.12 seconds. Runs of a
            // second or more do not count, and after a shorter run the remembered number falls by
            // one and the lead is 0.
            if (m_burstFrames <= lateFrames && float(lateFrames) < m_fps)
            {
                m_burstFrames = lateFrames;
                m_audioLead   = float(lateFrames) * m_frameInterval;
            }
            else
            {
                if (m_burstFrames) --m_burstFrames;
                m_audioLead = 0.0f;
            }
            m_frameReady = 1;
            continue;
        }
        const WindowStep step = ServeWindow(true);
        if (step == kWindowEnd) break;
        if (step == kWindowShort)
        {
            // A short shortage is ridden out; playback is held for buffering once the clock is
            // more than two seconds past the video.
            if (m_clock - float(m_videoTime) > kBufferingGap) SetMovieFlags(kFlagBuffering);
            else ClearMovieFlags(kFlagBuffering);
            return m_frameReady != 0;
        }
    }
    if (m_readPos > kTrimThreshold && IsFileArriving())
    {
        m_file.Lock(true);
        m_file.GetBuffer().RemoveHead(m_readPos);
        m_readPos = 0;
        m_file.Lock(false);
    }
    return m_frameReady != 0;
}

bool MOVMovie::DecodeTheoraAudio()
{
    if (!m_vorbisHeaders || !m_vorbisDecoderReady || HasMovieFlag(kFlagWaitingToOpen)) return false;
    {
        MutexLock lock(m_audioMutex);
        // Samples nobody has taken yet stop further decoding, which keeps the list from growing.
        if (m_samples.GetCount() > 0)
        {
            m_audioReady = 1;
            return true;
        }
    }
    // Zero marks a sound track that has not started. Its time is set to the clock less the lead,
    // and decoding begins with the next call.
    if (m_audioTime == 0.0)
    {
        m_audioTime = double(m_clock - m_audioLead);
        return true;
    }
    const uint32_t channels = m_vorbisInfo.channels > 0 ? uint32_t(m_vorbisInfo.channels) : 0;
    const double   rate     = double(m_vorbisInfo.rate > 0 ? m_vorbisInfo.rate : 1);
    int64_t        minimum  = int64_t(m_vorbisInfo.rate) * int64_t(m_frameInterval * 0.5f);
    bool           finished = false;
    do
    {
        float**   pcm = nullptr;
        // Gives the number of samples per channel, with one array for each channel; the loop below
        // interleaves them for the sound device.
        const int n   = vorbis_synthesis_pcmout(&m_vorbisDsp, &pcm);
        if (n > 0)
        {
            // Audio further behind the clock than the lead and a frame is dropped; so is all
            // of it when nothing takes the movie's sound.
            const bool keep = m_hasSoundSlot && !HasMovieFlag(kFlagBuffering) && m_audioTime + m_audioLead + m_frameInterval >= double(m_clock);
            if (keep)
            {
                MutexLock lock(m_audioMutex);
                m_samples.Reserve(uint32_t(n) * channels);
                for (int i = 0; i < n; ++i)
                    for (uint32_t c = 0; c < channels; ++c) m_samples.Add(ToSample(pcm[c][i]));
            }
            // Tells the decoder that the samples are used up; otherwise it would return the same
            // ones again. The audio time moves on for dropped samples too, which is how late sound
            // catches up with the clock.
            vorbis_synthesis_read(&m_vorbisDsp, n);
            m_audioTime += double(n) / rate;
            minimum -= n;
        }
        else
        {
            const int got = ogg_stream_packetout(&m_vorbisStream, &m_packet);
            if (got > 0)
            {
                m_bytesConsumed += int32_t(m_packet.bytes);
                // Packets the decoder does not accept as audio are passed over, and the loop goes
                // on with the next one.
                if (vorbis_synthesis(&m_vorbisBlock, &m_packet) == 0) vorbis_synthesis_blockin(&m_vorbisDsp, &m_vorbisBlock);
            }
            else if (got == 0)
            {
                const WindowStep step = ServeWindow(false);
                if (step == kWindowEnd || step == kWindowShort) finished = true;
            }
        }
    } while (!finished && (minimum > 0 || m_audioTime <= double(m_clock + m_audioLead)));
    MutexLock lock(m_audioMutex);
    // While buffering the sound is reported as not ready, so it waits together with the picture.
    m_audioReady = HasMovieFlag(kFlagBuffering) ? 0 : (m_samples.GetCount() > 0 ? 1 : 0);
    return true;
}

bool MOVMovie::ConvertTheoraFrame()
{
    if (HasMovieFlag(kFlagWaitingToOpen) || !m_decoded || !m_theoraDecoderReady) return false;
    // The first picture to show gets the pixel buffer: the header's size alone never does.
    if (!m_pixels && !AllocatePixels()) return false;
    yuv_buffer yuv;
    // The planes belong to the decoder and hold the last decoded frame, so they are converted here
    // before anything else is decoded.
    if (theora_decode_YUVout(&m_theoraState, &yuv) != 0 || !yuv.y || !yuv.u || !yuv.v) return false;
    Planes planes;
    planes.y        = yuv.y;
    planes.u        = yuv.u;
    planes.v        = yuv.v;
    planes.yStride  = yuv.y_stride;
    planes.uvStride = yuv.uv_stride;
    planes.yWidth   = yuv.y_width > 0 ? uint32_t(yuv.y_width) : 0;
    planes.yHeight  = yuv.y_height > 0 ? uint32_t(yuv.y_height) : 0;
    planes.uvWidth  = yuv.uv_width > 0 ? uint32_t(yuv.uv_width) : 0;
    planes.uvHeight = yuv.uv_height > 0 ? uint32_t(yuv.uv_height) : 0;
    return ConvertPlanes(planes, m_pixels, m_textureWidth, m_textureHeight, m_pixelFormat, BytesPerPixel(),
                         HasMovieFlag(kFlagColorKey), m_colorKey);
}

bool MOVMovie::ConvertPlanes(const Planes& p, uint8_t* pixels, uint32_t textureWidth, uint32_t textureHeight, uint8_t format,
                             uint32_t bpp, bool keyed, uint32_t key)
{
    if (!pixels || !p.y || !p.u || !p.v || (bpp != 3 && bpp != 4)) return false;
    // Columns are handled in pairs and limited to the texture; a width of 641 gives 320 pairs, and
    // the last column is left out.
    const uint32_t pairs = (p.yWidth < textureWidth ? p.yWidth : textureWidth) / 2;
    const uint32_t rows  = p.yHeight < textureHeight ? p.yHeight : textureHeight;
    // Later code relies on this: with at least one pair and one chroma column and row, the "last
    // one" indices cannot wrap.
    if (pairs == 0 || rows == 0 || p.uvWidth == 0 || p.uvHeight == 0) return false;
    // Byte places of red, green and blue for the format.
    uint32_t r = 0, g = 1, b = 2;
    if (format == 2 || format == 5 || format == 6) r = 2, b = 0;
    else if (format == 7 || format == 8) r = 1, g = 2, b = 3;
    else if (format == 9 || format == 10) r = 3, g = 2, b = 1;
    const uint32_t alpha = (format >= kFormatAlphaFirst && format <= kFormatAlphaLast) ? 0 : 3;
    const bool     keying = keyed && bpp == 4;
    uint8_t        low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
    if (keying)
    {
        const uint32_t tolerance = key & 0xFF;
        for (int c = 0; c < 3; ++c)
        {
            // Takes red, green and blue from bits 31 to 8. The key 0x00FF0020 has green 255 and
            // tolerance 32, so red and blue may be 0 to 32 and green 223 to 255; the limits are
            // cut off at 0 and 255.
            const uint32_t k = (key >> (24 - 8 * c)) & 0xFF;
            low[c]           = uint8_t(k - (tolerance < k ? tolerance : k));
            high[c]          = uint8_t(k + tolerance < 255 ? k + tolerance : 255);
        }
    }
    const uint64_t rowBytes = uint64_t(textureWidth) * bpp;
    // Columns whose chroma pair lies inside the chroma plane; any after it reuse its last pair.
    const uint32_t inside = pairs < p.uvWidth ? pairs : p.uvWidth;
    for (uint32_t k = 0; k < rows; ++k)
    {
        // The picture is stored upside down: for a height of 480 the first texture row takes luma
        // row 479 and chroma row 239. One chroma row serves two luma rows, and the last one is
        // reused if the plane is shorter.
        const uint32_t src   = p.yHeight - 1 - k;
        const uint32_t uvRow = src / 2 < p.uvHeight ? src / 2 : p.uvHeight - 1;
        ConvertRow(p.y + int64_t(src) * p.yStride, p.u + int64_t(uvRow) * p.uvStride, p.v + int64_t(uvRow) * p.uvStride,
                   pixels + uint64_t(k) * rowBytes, pairs, inside, bpp, r, g, b, alpha, keying, low, high);
    }
    return true;
}
