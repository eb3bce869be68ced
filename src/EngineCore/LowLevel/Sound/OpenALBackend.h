#pragma once
#include <cstdint>

class MOVMovie;
class OggMemoryStream;
class PCMHandOverBlock;
class SNDDevice;
struct ALCcontext_struct;

// Back-end type 1 of the sound device, the only one that makes sound: OpenAL (with freealut for
// start-up and sound-file images). One state block per process, reset by Init.
//
// 32 sources: 0..15 are stream sources (stream slot k plays on source k), 16..31 voices taken
// round robin for sound effects. A stream slot is a music stream (an in-memory Ogg Vorbis image
// decoded 16384 bytes at a time), a buffer stream (a PCMHandOverBlock taken whole into one
// buffer) or a movie stream (the samples a movie's player thread decoded, taken whole under the
// movie's audio mutex); each queues up to 64 buffers, refilled by Update (at most two per stream
// per call). A movie stream's source pauses while its movie is stopped.
// Stream ids are slot + 1 (1..16).
//
// The device checks its guards and calls these; the back-end checks the indices it is given
// (a voice outside the sources generated, a stream id outside 1..16 do nothing). Stream slots
// and the sources' stream bindings change only under the device mutex, which the device holds
// around every call that touches them (the voice converter opens buffer streams from its own
// thread).
class OpenALBackend
{
public:
    static constexpr uint32_t kMaxSources     = 32;
    static constexpr uint32_t kStreamSlots    = 16;
    static constexpr uint32_t kFirstVoice     = 16;
    static constexpr uint32_t kStreamBuffers  = 64;
    static constexpr uint32_t kMusicBlockSize = 16384;
    static constexpr uint32_t kVAGRate        = 44100;
    static constexpr uint32_t kRefillsPerUpdate = 2;

    // Start-up: freealut and the current context, capabilities, the driver report (channel 7),
    // the sources. False, after "OpenAL could not be initialized.", without an output.
    static bool Init(SNDDevice& device);
    static bool Shutdown(SNDDevice& device);
    static void Suspend(SNDDevice& device, bool suspend);
    // The listener (unless position, forward or up is null), then the refill of every stream
    // slot that has a source.
    static void Update(SNDDevice& device, const float* position, const float* forward, const float* up);

    static void  SetListenerGain(float gain);
    static void  SetAllSourcesGain(float gain);

    // raw PCM, a VAG image, or a file image for freealut; a RIFF or AU image whose declared
    // sizes pass its bytes is refused before the loader reads it ("corrupt or truncated").
    static bool  CreateBuffer(uint32_t& buffer, const void* data, uint32_t size, bool raw, uint32_t channels, uint32_t rate);
    static void  DeleteBuffer(uint32_t buffer);
    static float GetBufferDuration(uint32_t buffer);

    // The voice taken (round robin among the free ones) gets a new generation.
    static int32_t PlaySound(uint32_t buffer, float duration, float gain, bool loop, float startProgress, const float* position,
                             float rolloffFactor, float referenceDistance);
    static void  StopSource(int32_t source);
    static void  StopAllSounds();
    static void  PauseSound(int32_t source, bool pause);
    static void  PauseAllSounds(bool pause);
    static void  SetSourceGain(int32_t source, float gain);
    static void  SetSoundLooping(int32_t source, bool loop);
    static void  SetSoundPitch(int32_t source, float pitch);
    static void  SetSoundPlaybackProgress(int32_t source, float progress);
    static float GetSoundPlaybackProgress(int32_t source);
    // Whether the voice loops, plays or is paused.
    static bool  IsSoundPlaying(int32_t source);
    static bool  IsSoundPaused(int32_t source);
    static void  SetSoundPosition(int32_t source, const float* position);
    static void  SetSoundRolloffFactor(int32_t source, float factor);
    static void  SetSoundReferenceDistance(int32_t source, float distance);

    static bool    OpenStream(uint32_t& stream, const void* image, uint32_t size);
    // Closing frees the slot also while the device is suspended (the context made current for
    // it): what owns the stream may be going away.
    static void    CloseStream(SNDDevice& device, uint32_t stream);
    static int32_t PlayStream(uint32_t stream, float gain, float startProgress);
    static float   GetStreamPlaybackTime(uint32_t stream);
    static float   GetStreamDuration(uint32_t stream);
    // Only for a movie with a Vorbis track of 1 or 2 channels (more: one warning, no slot);
    // false when no slot is free. A movie that has a slot keeps it.
    static bool    OpenMovieStream(MOVMovie* movie);
    // Also while the device is suspended: the movie may be going away.
    static void    CloseMovieStream(SNDDevice& device, MOVMovie* movie);
    // Queued buffers x 16384 bytes in seconds of the movie's track; 0 without a slot.
    static float   GetMovieStreamQueuedTime(MOVMovie* movie);
    static bool    OpenBufferStream(PCMHandOverBlock* block);
    static void    CloseBufferStream(SNDDevice& device, PCMHandOverBlock* block);

    // ---- microphone capture ----
    // The capture calls of ALC, replaceable by tests (nothing captures on a machine without
    // a microphone). The device is opaque here.
    struct CaptureCalls
    {
        void* (*open)(const char* specifier, uint32_t rate, int32_t format, int32_t samples);
        bool (*close)(void* device);
        void (*start)(void* device);
        void (*stop)(void* device);
        int32_t (*available)(void* device);
        void (*capture)(void* device, void* buffer, int32_t samples);
    };
    static constexpr int32_t kCaptureSamples = 16384;
    // Opens the default capture device at the microphone rate, else at the first of 44100,
    // 22050, 11025, 8000, 5000 that opens (the device's rate becomes it); false when none does.
    static bool EnableMicrophone(SNDDevice& device, bool enable);
    // End of every Update: the samples captured since, to the diffusion stream or the
    // recording, then analysed.
    static void PollCapture(SNDDevice& device);
    // Null returns to ALC's own calls.
    static void SetCaptureCallsForTests(const CaptureCalls* calls);
    static bool IsCaptureOpen();

    // The driver error of a failed buffer creation, as logged (channel 1).
    static const char* DescribeError(int32_t code, char* scratch, uint32_t scratchSize);

    // ---- inspection and the test seam ----
    static uint32_t GetSourceCount();
    // The OpenAL name of a source (0 outside the sources generated).
    static uint32_t GetSourceName(uint32_t index);
    static uint32_t GetNextVoice();
    // The generation the voice got when it was last handed to a sound: a holder that kept
    // another one no longer owns it. 0 for a voice never handed out or outside the voices.
    static uint32_t GetVoiceGeneration(int32_t voice);
    static bool     IsStreamSlotOpen(uint32_t slot);
    // The name of one of the slot's buffers (for tests that look into a slot), 0 when the
    // slot is not open.
    static uint32_t GetStreamSlotBuffer(uint32_t slot, uint32_t buffer);
    static int32_t  GetStreamSlotSource(uint32_t slot);
    // Tests only: a context (a loopback device's) on which the next Init runs instead of opening
    // the default output; Shutdown then leaves it to the test. Null returns to the default.
    static void SetContextForTests(ALCcontext_struct* context);

private:
    // Frees a stream slot, with the output's context current while the device is suspended.
    static void FreeSlotOf(SNDDevice& device, uint32_t index);
};
