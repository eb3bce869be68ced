#pragma once
#include <atomic>
#include <cstdint>
#include <ogg/ogg.h>
#include <theora/theora.h>
#include <vorbis/codec.h>
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/String.h"

class GFXTexture;

// A movie resource (kind 16): an Ogg file with one Theora video stream and at most one Vorbis
// audio stream, decoded by the engine into a texture that materials, the renderer and the HUD
// bind like any other.
//
// The file is read as a stream window: the buffer holds the bytes received and not yet
// removed, and a movie still arriving (a download) starts before the whole file is there.
//
// Threads: the frame thread runs every public operation (fetching the frame, playback
// control, loading); the movie player thread decodes and converts, one movie at a time,
// holding the decoder mutex (which it only tries). The flags word is changed by both threads,
// so every bit change is atomic; the pixel buffer changes hands through the converted byte
// (release on store, acquire on load). Lock order: decoder mutex, sound device, audio mutex,
// then the file's own lock.
class MOVMovie : public Resource
{
public:
    // Bits of the flags word.
    enum MovieFlags : uint32_t
    {
        kFlagStopped       = 0x01,
        kFlagRewind        = 0x02,
        kFlagBuffering     = 0x04,
        kFlagWaitingToOpen = 0x10,
        kFlagColorKey      = 0x20,
        kFlagStartOnFetch  = 0x40,
    };

    enum BackEnd : uint32_t
    {
        kBackEndNone   = 0,
        kBackEndTheora = 1,
        // A second back-end that nothing selects; it answers every operation with nothing.
        kBackEndStub   = 2,
    };

    // Bytes handed to the Ogg sync state at once.
    static constexpr uint32_t kFeedChunk       = 16384;
    // A movie still arriving drops the bytes it fed once more than half a slice is held.
    static constexpr uint32_t kTrimThreshold   = 0x80000 / 2;

    // A new empty movie with one reference, or null after the out-of-memory error.
    static MOVMovie* CreateResource();

    VEK_REFCOUNTED_RELEASE(MOVMovie)

    MOVMovie();
    ~MOVMovie() override;

    // ---- the frame (frame thread) ----
    // The texture of the current frame (null while the movie has none). The header alone
    // allocates nothing: the player thread makes the pixel buffer for the first picture it
    // decodes, and the first fetch after that makes the texture and shows the picture at once.
    // Uploads a converted frame when one is due, rewinds after Stop and retries an open that
    // found no data. The frame fills the lower-left frame width x frame height part of the
    // texture (row 0 is the picture's bottom row).
    virtual GFXTexture* GetFrame();
    uint32_t GetFrameWidth() const { return m_frameWidth; }
    uint32_t GetFrameHeight() const { return m_frameHeight; }
    uint32_t GetTextureWidth() const { return m_textureWidth; }
    uint32_t GetTextureHeight() const { return m_textureHeight; }
    GFXTexture* GetTexture() const { return m_texture; }

    // ---- playback control (frame thread) ----
    // Virtual: the HUD's movie commands reach a component's movie through them.
    virtual bool Play();
    virtual void Pause();
    // Stops and asks the next frame fetch to rewind to the start.
    virtual void Stop();
    bool IsPlaying() const { return (GetMovieFlags() & kFlagStopped) == 0; }
    // key: 0xRRGGBBTT, the tolerance in the low byte.
    void SetTransparentColor(uint32_t key);
    void ClearTransparentColor();

    // ---- queries (frame thread) ----
    // The Theora back-end's answers; 0 on any other back-end.
    float GetBufferingProgress();
    float GetPlaybackProgress() const;
    float GetPlaybackCursor() const;

    // ---- opening (frame thread) ----
    bool Load() override;
    bool Reload();
    bool Save() override { return true; }
    // A file outside the packs: "file://" and an absolute path, or a path under the data
    // path; only the "ogg" extension is played.
    bool OpenFile(const String& path);

    // ---- the player thread's side (with the decoder mutex held) ----
    bool TryLockDecoder() { return m_decoderMutex.TryLock(); }
    void UnlockDecoder() { m_decoderMutex.Unlock(); }
    void AdvanceClock(float elapsed) { m_clock.store(m_clock.load() + elapsed); }
    // Audio ahead of the clock into the sample array.
    void DecodeAudio();
    // The frame due at the clock; decoded is set when it is one to show.
    void DecodeVideo();
    // The decoded frame into the pixel buffer, unless the previous one waits for its upload.
    bool ConvertFrame();
    // The player thread's end of buffering: the audio clock restarts at the video time.
    void ResumeFromBuffering();
    double GetVideoTime() const { return m_videoTime; }
    double GetAudioTime() const { return m_audioTime; }
    int32_t GetPostProcessingLevel() const { return m_ppLevel; }
    int32_t GetPostProcessingIncrement() const { return m_ppInc; }
    int32_t GetPostProcessingMax() const { return m_ppLevelMax; }
    bool IsConverted() const { return m_converted.load(std::memory_order_acquire) != 0; }

    // The picture conversion: luma and chroma planes (strides may be negative) into
    // textureWidth x textureHeight pixels of the given format, bottom row first, two pixels per
    // chroma pair, the alpha byte left alone; with a key (0xRRGGBBTT) and 4 bytes per pixel,
    // the alpha of the pixels written is 0 inside the key's tolerance and 255 outside. Reads
    // only inside the planes and writes only inside the pixels. False when nothing was written.
    struct Planes
    {
        const uint8_t* y;
        const uint8_t* u;
        const uint8_t* v;
        int32_t        yStride, uvStride;
        uint32_t       yWidth, yHeight, uvWidth, uvHeight;
    };
    static bool ConvertPlanes(const Planes& planes, uint8_t* pixels, uint32_t textureWidth, uint32_t textureHeight,
                              uint8_t format, uint32_t bytesPerPixel, bool keyed, uint32_t key);

    // ---- the sound device's side ----
    uint32_t GetAudioChannelCount() const;
    uint32_t GetAudioRate() const;
    void     GetAudioBitrates(int32_t& upper, int32_t& nominal, int32_t& lower) const;
    bool     IsAudioReady() const;
    void     LockAudio() { m_audioMutex.Lock(); }
    void     UnlockAudio() { m_audioMutex.Unlock(); }
    // With the audio mutex held: the waiting interleaved samples.
    const int16_t* GetAudioSamples() { return m_samples.GetItems(); }
    uint32_t       GetAudioSampleCount() const { return m_samples.GetCount(); }
    void           ClearAudioSamples();

    // ---- state, read by the manager, the player thread and tests ----
    uint32_t GetMovieFlags() const { return m_movieFlags.load(std::memory_order_acquire); }
    uint32_t GetBackEnd() const { return m_backEnd; }
    float    GetClock() const { return m_clock; }
    float    GetFps() const { return m_fps; }
    float    GetFrameInterval() const { return m_frameInterval; }
    float    GetAudioLead() const { return m_audioLead; }
    uint32_t GetColorKey() const { return m_colorKey; }
    bool     HasVorbis() const { return m_vorbisHeaders != 0; }
    bool     HasTheora() const { return m_theoraHeaders != 0; }
    uint32_t GetSampleCapacity() const { return m_samples.GetCapacity(); }
    const uint8_t* GetPixels() const { return m_pixels; }
    uint64_t GetPixelBufferSize() const { return m_pixelsSize; }
    const String& GetPath() const { return m_path; }
    // Whether its file opened, complete or still arriving; a movie whose file is not there at
    // all waits for one to appear.
    bool          HasFile() const { return m_file.IsOpen(); }
    // The stream window: the bytes held and the position of the next byte to feed in them.
    uint32_t GetWindowSize();
    uint32_t GetReadPosition() const { return m_readPos.load(); }

protected:
    // For test doubles that show a fixed picture.
    void SetFrameSize(uint32_t width, uint32_t height)
    {
        m_frameWidth  = width;
        m_frameHeight = height;
    }

private:
    void SetMovieFlags(uint32_t bits) { m_movieFlags.fetch_or(bits, std::memory_order_acq_rel); }
    void ClearMovieFlags(uint32_t bits) { m_movieFlags.fetch_and(~bits, std::memory_order_acq_rel); }
    bool HasMovieFlag(uint32_t bit) const { return (GetMovieFlags() & bit) != 0; }

    // Opens the decoder on path (or, when null, on the resource's own file). True when the
    // headers were read, and also when the file holds no bytes yet or is still arriving with
    // incomplete headers: the movie then waits to open (kFlagWaitingToOpen).
    bool OpenTheora(const String* path);
    void CloseTheora();
    bool ReadHeaders();
    // Moves the next bytes of the stream window into the sync state; the count moved.
    uint32_t FeedOggSync(bool movePages);
    void     QueuePages();
    bool     IsFileArriving() const { return (m_file.GetSourceFlags() & File::kSourceStreaming) != 0; }
    // At open: the texture sizes for the frame (an old texture and pixel buffer of other sizes
    // go) and the registration with the player; false when no texture can hold the frame.
    bool     SetupTexture();
    // Player thread, decoder mutex held: the pixel buffer in the format the device gives
    // dynamic textures, opaque black.
    bool     AllocatePixels();
    // Frame thread, decoder mutex held: the texture for the pixel buffer.
    bool     CreateFrameTexture();
    void     ReleaseTexture();
    // Opaque black pixels, uploaded when the texture exists.
    void     ClearPixels();
    void     UploadFrame();
    void     Rewind();
    void     Teardown();
    void     Register();
    // The queries on the Theora back-end: the fill of the stream window, the share of the
    // file's bytes consumed (below 1 until the whole file is in and consumed), the video time.
    float    GetTheoraBufferingProgress();
    float    GetTheoraPlaybackProgress() const;
    float    GetTheoraPlaybackCursor() const;
    bool     DecodeTheoraVideo();
    bool     DecodeTheoraAudio();
    bool     ConvertTheoraFrame();
    // Housekeeping of the stream window when no packet is waiting; see the .cpp.
    enum WindowStep { kWindowFed, kWindowEnd, kWindowShort };
    WindowStep ServeWindow(bool trimEnds);
    void     SetPostProcessing(int32_t level);
    uint32_t AlphaOffset() const;
    // The clock in thousandths of a frame, rounded: a clock summed from float steps lands on
    // the frame boundary it stands for, so that frame numbers compare as integers (a float
    // comparison found a picture late, or its upload not yet due, by a rounding error).
    int64_t  ClockMilliframes() const;
    // The frame number of a granule position, taken no further than `bound` (the frames the
    // decoder has gone through): timing never runs ahead of the frames the file holds.
    int64_t  BoundedFrame(int64_t granule, int64_t bound);
    // The pixel buffer's bytes per pixel, 0 without one.
    uint32_t BytesPerPixel() const;

    std::atomic<uint32_t> m_movieFlags;
    // Read by the frame thread while the player thread advances them (and the fps the other
    // way round), so these are atomic.
    std::atomic<float>    m_clock;
    std::atomic<float>    m_fps;
    float                 m_frameInterval;
    // The clock when a picture was last uploaded, in thousandths of a frame.
    int64_t               m_lastUploadMilliframes;
    float                 m_audioLead;
    uint32_t              m_burstFrames;
    // Frame and texture sizes are kept in 32 bits: a frame near the 16-bit limit would round
    // up to a texture side that does not fit in 16.
    uint32_t              m_frameWidth;
    uint32_t              m_frameHeight;
    uint32_t              m_textureWidth;
    uint32_t              m_textureHeight;
    GFXTexture*           m_texture;
    uint8_t*              m_pixels;
    uint64_t              m_pixelsSize;
    uint8_t               m_pixelFormat = 0; // of the pixel buffer (and of the texture made for it)
    uint8_t               m_decoded;
    std::atomic<uint8_t>  m_converted;
    std::atomic<uint32_t> m_colorKey;
    uint32_t              m_backEnd;
    Array<int16_t, kMemoryTagMovies> m_samples;
    Mutex                 m_audioMutex;
    Mutex                 m_decoderMutex;

    ogg_packet            m_packet;
    ogg_sync_state        m_sync;
    ogg_page              m_page;
    ogg_stream_state      m_vorbisStream;
    ogg_stream_state      m_theoraStream;
    theora_info           m_theoraInfo;
    theora_comment        m_theoraComment;
    theora_state          m_theoraState;
    vorbis_info           m_vorbisInfo;
    vorbis_dsp_state      m_vorbisDsp;
    vorbis_block          m_vorbisBlock;
    vorbis_comment        m_vorbisComment;
    // Which library states hold something to clear: the libraries' clear functions are not
    // all safe on a state that was never initialised.
    bool                  m_syncReady;
    bool                  m_theoraInfoReady;
    bool                  m_theoraDecoderReady;
    bool                  m_vorbisInfoReady;
    bool                  m_vorbisDecoderReady;

    int32_t               m_theoraHeaders;
    int32_t               m_vorbisHeaders;
    int32_t               m_headersDone;
    String                m_path;
    File                  m_file;
    std::atomic<uint32_t> m_readPos;
    uint32_t              m_frameReady;
    int64_t               m_granule;
    // Frame packets handed to the decoder since the stream opened: the bound on the frame
    // numbers the file's pages give, which a damaged page may set to anything up to 2^63-1.
    int64_t               m_framesDecoded;
    std::atomic<double>   m_videoTime;
    std::atomic<int32_t>  m_bytesConsumed;
    int32_t               m_ppLevelMax;
    int32_t               m_ppLevel;
    int32_t               m_ppInc;
    // Set by the player thread, read by the sound device's refill on the frame thread.
    std::atomic<uint32_t> m_audioReady;
    double                m_audioTime;
    // Whether the sound device took the movie's sound: without a slot, decoded audio is
    // thrown away as the clock passes instead of waiting for a consumer that never comes.
    bool                  m_hasSoundSlot;
};
