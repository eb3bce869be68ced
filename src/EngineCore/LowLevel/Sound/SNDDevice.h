#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/FFTransform.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Sound/SNDConverterThread.h"

class AudioBackend;
class MOVMovie;
class NativePlugin;
class PCMHandOverBlock;
class SNDMusic;
class SNDSound;
class SNDStream;

// What the back-end of the device's type offers; filled by its Init. All 0 for the back-ends
// that play nothing.
struct SNDDeviceCapabilities
{
    uint32_t musicChannels;          // the scene's music player needs at least 2
    bool     supportsCapture;        // the microphone and the spectrum analyser need it
    bool     supportsSuspend;        // Suspend does nothing without it
    bool     supportsMemoryOggMusic; // music streams open from the in-memory file image
    bool     decodesOggSounds;       // false: sounds decode Ogg Vorbis to PCM themselves
    bool     supportsEFX;
    bool     supportsEAX2, supportsEAX3, supportsEAX4, supportsEAX5;
    bool     supportsASA;
};

// The sound output. Owned by the kernel; constructing it does not start it: the client
// initialises it when it loads a game. Not polymorphic: every operation checks the device state
// and then goes to the back-end of the device's type. The back-end types: 1 the OpenAL output
// (the default), 2 to 12 back-ends that do nothing (only 2 starts; each has its own set of
// operations), 13 no driver (starts, plays nothing); any other type (0 included) never starts,
// which keeps sound off for the whole run. Ready means initialised and not suspended.
//
// Threads: the frame thread calls everything except OpenBufferStream and CloseBufferStream
// (the voice converter's thread). The device mutex is held by Update, Suspend, the movie stream
// operations and every operation that reaches the OpenAL back-end's sources or stream slots,
// so that the converter's slots never change during a refill; the operations other threads
// call read the device's state under it too. Lock order: the converter's
// list mutex, the device mutex, a hand-over block's mutex.
class SNDDevice
{
public:
    enum BackEndType : uint32_t
    {
        kBackEndNone     = 0,
        kBackEndOpenAL   = 1,
        kBackEndStub     = 2,
        kBackEndLastStub = 12,
        kBackEndNoDriver = 13,
    };

    // The operations that go to a back-end; the stub types each have a subset of them.
    enum Operation : uint32_t
    {
        kOpInit,
        kOpShutdown,
        kOpUpdate,
        kOpSuspend,
        kOpCreateBuffer,
        kOpDeleteBuffer,
        kOpGetBufferDuration,
        kOpPlaySound,
        kOpStopSound,
        kOpStopAllSounds,
        kOpPauseSound,
        kOpPauseAllSounds,
        kOpSetSoundVolume,
        kOpSetSoundLooping,
        kOpSetSoundPitch,
        kOpSetSoundPlaybackProgress,
        kOpGetSoundPlaybackProgress,
        kOpIsSoundPlaying,
        kOpIsSoundPaused,
        kOpSetSoundPosition,
        kOpSetSoundRolloffFactor,
        kOpSetSoundReferenceDistance,
        kOpSetMasterVolume,
        kOpSetMuted,
        kOpSetAllSourcesGain,
        kOpSetReverbLevel,
        kOpGetReverbLevel,
        kOpOpenStream,
        kOpCloseStream,
        kOpPlayStream,
        kOpSetStreamVolume,
        kOpGetStreamPlaybackTime,
        kOpGetStreamDuration,
        kOpOpenMovieStream,
        kOpCloseMovieStream,
        kOpGetMovieStreamQueuedTime,
        kOpOpenBufferStream,
        kOpCloseBufferStream,
        kOpCount
    };

    static constexpr uint32_t kAudioBackendSlots = 8;

    SNDDevice();
    ~SNDDevice();
    SNDDevice(const SNDDevice&) = delete;
    SNDDevice& operator=(const SNDDevice&) = delete;

    // ---- set-up and state ----
    // Starts the back-end of the current type; the device is initialised when it started.
    void Init();
    // Stops the output and releases the back-end when the device was initialised. Always true.
    bool Shutdown();
    // Chooses the back-end; refused (false) once the device is initialised.
    bool     SetType(uint32_t type);
    uint32_t GetType() const { return m_type; }
    bool     IsInitialized() const { return m_initialized; }
    bool     IsSuspended() const { return m_suspended; }
    const SNDDeviceCapabilities& GetCapabilities() const { return m_capabilities; }
    // Suspends or resumes the back-end; only an initialised device whose back-end can suspend,
    // and only when it changes the state.
    void  Suspend(bool suspend);
    // Places the listener (position, forward and up directions, three floats each) and lets the
    // back-end do its frame's work; only while the device is ready.
    void         Update(const float* position, const float* forward, const float* up);
    const float* GetListenerPosition() const { return m_listener; }
    const float* GetListenerForward() const { return m_listener + 3; }
    const float* GetListenerUp() const { return m_listener + 6; }
    // Stops every sound (the game calls it when it is reset). Always 0.
    int32_t      Reset();
    // How many resets reached a ready device.
    uint32_t     GetResetCount() const { return m_resetCount; }
    // Handed to native plug-ins; there is no native context to share.
    void*        GetNativeAudioContext() const { return nullptr; }

    // ---- volumes and listener ----
    // The listener gain, clamped to 0..1 (values not above 0 give 0); only while ready.
    void  SetMasterVolume(float volume);
    float GetMasterVolume() const { return m_masterVolume; }
    // Factors on every music stream and every sound effect, clamped to 0..1; only while the
    // device is initialised. The device applies them, never the back-end.
    void  SetMusicGain(float gain);
    void  SetSoundGain(float gain);
    float GetMusicGain() const { return m_musicGain; }
    float GetSoundGain() const { return m_soundGain; }
    void  SetSpatializationEnabled(bool enabled) { m_spatializationEnabled = enabled; }
    bool  IsSpatializationEnabled() const { return m_spatializationEnabled; }
    // Listener gain 0 while muted, else the master gain; only while the device is ready.
    void  SetMuted(bool muted);
    bool  IsMuted() const { return m_muted; }
    float GetListenerGain() const { return m_muted ? 0.0f : m_masterVolume; }
    // No effect on the output; 0.
    void  SetReverbLevel(float level);
    float GetReverbLevel() const;
    void  SetAllSourcesGain(float gain);

    // ---- sound buffers ----
    // raw: 16-bit PCM of 1 or 2 channels at the rate; else a file image. The no-driver type
    // answers true with buffer 0.
    bool  CreateBuffer(uint32_t& buffer, const void* data, uint32_t size, bool raw, uint32_t channels, uint32_t rate);
    void  DeleteBuffer(uint32_t buffer);
    float GetBufferDuration(uint32_t buffer) const;

    // ---- voices (sound effects) ----
    // A voice index, or -1. A sound still loading is finished first (the caller waits). The
    // position (3 floats, may be null) is used only while spatialisation is on.
    int32_t PlaySound(SNDSound* sound, float volume, bool loop, uint8_t priority, float startProgress, uint8_t flag,
                      const float* position, float rolloffFactor, float referenceDistance);
    void    StopSound(int32_t voice);
    void    StopAllSounds();
    void    PauseSound(int32_t voice, bool pause);
    void    PauseAllSounds(bool pause);
    void    SetSoundVolume(int32_t voice, float volume);
    void    SetSoundLooping(int32_t voice, bool loop);
    void    SetSoundPitch(int32_t voice, float pitch);
    void    SetSoundPlaybackProgress(int32_t voice, float progress);
    float   GetSoundPlaybackProgress(int32_t voice) const;
    // Which hand-over of the voice to a sound this is (each PlaySound gives the voice it takes
    // a new one, never 0): a holder compares it with the one it got to know the voice is still
    // its own. 0 where the device keeps no voices. Also while suspended.
    uint32_t GetVoiceGeneration(int32_t voice) const;
    bool    IsSoundPlaying(int32_t voice) const;
    bool    IsSoundPaused(int32_t voice) const;
    void    SetSoundPosition(int32_t voice, const float* position);
    void    SetSoundRolloffFactor(int32_t voice, float factor);
    void    SetSoundReferenceDistance(int32_t voice, float distance);

    // ---- streams ----
    // The image must stay alive until CloseStream. The no-driver type answers true with id 0.
    bool    OpenStream(uint32_t& stream, const void* image, uint32_t size);
    void    CloseStream(uint32_t stream);
    // A source index, or -1; the two unnamed arguments are used by no back-end.
    int32_t PlayStream(SNDMusic* music, float volume, uint32_t unusedA, uint32_t unusedB, float startProgress);
    void    SetStreamVolume(int32_t source, float volume);
    float   GetStreamPlaybackTime(uint32_t stream) const;
    float   GetStreamDuration(uint32_t stream) const;
    bool    OpenMovieStream(MOVMovie* movie);
    void    CloseMovieStream(MOVMovie* movie);
    float   GetMovieStreamQueuedTime(MOVMovie* movie) const;
    bool    OpenBufferStream(PCMHandOverBlock* block);
    void    CloseBufferStream(PCMHandOverBlock* block);
    // Voice streams: the converter thread opens the stream's codec and codes it every
    // millisecond (1); unregistering stops it and closes its own slot.
    int32_t RegisterStream(SNDStream* stream);
    void    UnregisterStream(SNDStream* stream);
    SNDConverterThread& GetConverter() { return m_converter; }

    // ---- Ogg Vorbis images ----
    // For an image of more than 3 bytes that begins with "OggS" and opens as Ogg Vorbis: true
    // with its channels, rate, duration in seconds and the PCM byte count (16-bit samples) of
    // the whole stream, counted in 64 bits.
    static bool GetOggInfo(const void* image, uint32_t size, uint32_t& channels, uint32_t& rate, float& duration, uint64_t& pcmBytes);

    // ---- plug-in audio back-ends (registered, selected and activated; no sound goes through
    // them) ----
    // Fills empty slots with the plug-in's back-ends; the first becomes current when none is.
    // Always 1.
    int32_t     RegisterAudioBackends(NativePlugin* plugin);
    void        UnregisterAudioBackends(NativePlugin* plugin);
    bool        UnregisterAllAudioBackends();
    // Null or "": deactivates and clears the current one. Otherwise activates the first slot
    // of that name that activates; false when none does.
    bool        SelectAudioBackend(const char* name);
    uint32_t    GetAudioBackendCount() const;
    const char* GetAudioBackendName(uint32_t slot) const;
    AudioBackend* GetCurrentAudioBackend() const { return m_currentAudioBackend; }

    // ---- the microphone ----
    // The OpenAL output captures from the default capture device while the microphone is
    // enabled; each captured block goes, while capturing, to the diffusion stream (coded to IMA
    // ADPCM by the converter thread for other players) or to the recording, which becomes a
    // music when it stops; every block sets the activity level and the spectrum bands.
    static constexpr uint8_t  kMicrophoneCodecIMAADPCM = 1;
    static constexpr uint16_t kDefaultMicrophoneRate   = 11025;
    static constexpr uint32_t kMaxSpectrumWidth        = 256;
    static constexpr uint32_t kSpectrumPoints          = 2048;
    static constexpr uint32_t kMinAnalysedSamples      = 128;
    static constexpr uint32_t kMaxTransformLength      = 1024;
    static constexpr uint32_t kMaxOggReserve           = 67108864;
    // A recording holds at most this many bytes of samples (about 50 minutes at 11025 Hz):
    // one never stopped ends there as StopRecording would, with one log line.
    static constexpr uint32_t kMaxRecordingBytes       = 64u * 1024u * 1024u;
    // Ready; type 1 only. Disabling while capturing stops the recording first.
    bool     EnableMicrophone(bool enable);
    // Snaps to 44100, 22050, 11025, 8000 or 5000; only while ready.
    void     SetMicrophoneRate(uint32_t rate);
    uint16_t GetMicrophoneRate() const { return uint16_t(m_microphoneRate); }
    float    GetMicrophoneActivityLevel() const { return m_activityLevel; }
    uint32_t GetMicrophoneChannelCount() const { return 1; }
    uint8_t  GetMicrophoneCodec() const { return kMicrophoneCodecIMAADPCM; }
    bool     StartDiffusion();
    bool     StartRecordingAsMusic(const char* name);
    void     StopRecording();
    bool     IsMicrophoneCapturing() const { return m_capturing; }
    bool     IsMicrophoneDiffusing() const { return m_capturing && m_diffusionStream; }
    // The game's side of the diffusion: the coded output under its lock (or the recording).
    void     LockMicrophoneInput();
    void     UnlockMicrophoneInput();
    Buffer&  GetMicrophoneInput();
    void     ClearMicrophoneInput();
    bool     EnableSpectrumAnalyzer(bool enable);
    bool     IsSpectrumAnalyzerEnabled() const { return m_spectrumTransform != nullptr; }
    void     SetSpectrumWidth(uint32_t width) { m_spectrumWidth = width < kMaxSpectrumWidth ? width : kMaxSpectrumWidth; }
    uint32_t GetSpectrumWidth() const { return m_spectrumWidth; }
    // A band outside the table reads 0.
    float    GetSpectrumLevel(uint32_t band) const { return band < kMaxSpectrumWidth ? m_spectrumLevels[band] : 0.0f; }
    void     SetRecordingQuality(float quality);
    float    GetRecordingQuality() const { return m_recordingQuality; }
    // Activity level and spectrum bands of a captured block of 16-bit mono samples.
    void     AnalyzeMicrophoneInput(const uint8_t* data, uint32_t bytes);
    // Scales the recording so that its peak is full scale.
    void     NormalizeRecording();
    // The recording as a complete Ogg Vorbis file in the Ogg buffer; false when the encoder
    // cannot be set up.
    bool     EncodeRecording();
    // 16-bit little-endian mono samples at that rate as a complete Ogg Vorbis file in out, at
    // the encoder's quality (-0.1 to 1); false when the encoder cannot be set up.
    static bool EncodeOggVorbis(const uint8_t* pcm, uint32_t bytes, uint32_t rate, float quality, Buffer& out);
    Buffer&  GetRecordingBuffer() { return m_recordingBuffer; }
    const Buffer& GetOggBuffer() const { return m_oggBuffer; }
    const String& GetRecordingName() const { return m_recordingName; }
    SNDStream* GetDiffusionStream() const { return m_diffusionStream; }
    // Tests: another bound on the recording (a whole-size recording takes minutes to encode).
    void     SetRecordingLimitForTests(uint32_t bytes) { m_recordingLimit = bytes; }
    uint32_t GetRecordingLimit() const { return m_recordingLimit; }

    // Whether a stub type (2 to 12) has an operation; a type that lacks one answers as a type
    // outside 1 to 13 (nothing, 0, false, -1).
    static bool StubHasOperation(uint32_t type, Operation op);

    // Test seam: told what the device hands a back-end for PlaySound, SetSoundVolume,
    // PlayStream and SetStreamVolume: the gain, and the position (null when none is passed).
    typedef void (*HandOverProbe)(Operation op, float gain, const float* position);
    static void SetHandOverProbe(HandOverProbe probe);

private:
    // The OpenAL back-end reads and writes the capabilities, the suspension and the state.
    friend class OpenALBackend;

    // Which back-end serves an operation on the current type.
    enum Route
    {
        kRouteNone,     // the type lacks the operation (or is unknown)
        kRouteOpenAL,
        kRouteStub,
        kRouteNoDriver,
    };
    Route RouteOf(Operation op) const;
    bool  IsReady() const { return m_initialized && !m_suspended; }
    bool  IsVoiceReachable(int32_t voice) const { return m_initialized && voice >= 0 && !m_suspended; }
    bool  IsOpenALVoice(int32_t voice, Operation op) const;
    bool  IsOpenALPlaced(int32_t voice, Operation op) const;
    void  ApplyListenerGain();

    SNDDeviceCapabilities m_capabilities;
    uint32_t m_type;
    bool     m_initialized;
    bool     m_suspended;
    bool     m_capturing;
    bool     m_spatializationEnabled;
    float    m_masterVolume;
    float    m_musicGain;
    float    m_soundGain;
    uint32_t m_microphoneRate;
    float    m_activityLevel;
    uint32_t m_spectrumWidth;
    float    m_spectrumLevels[kMaxSpectrumWidth];
    String   m_recordingName;
    SNDStream* m_diffusionStream;             // owned
    Buffer   m_recordingBuffer;               // 16-bit mono PCM
    Mutex    m_recordingMutex;
    uint32_t m_recordingLimit;                // kMaxRecordingBytes but in tests
    bool     m_recordingFull;                 // the capture reached the limit; Update stops it
    Buffer   m_oggBuffer;                     // the recording as Ogg Vorbis
    FFTransform* m_spectrumTransform;         // owned; while the analyser is on
    FFTransform::Source* m_spectrumInput;    // owned with the transform
    float    m_recordingQuality;
    SNDConverterThread m_converter;
    mutable Mutex m_mutex;                    // the device mutex
    AudioBackend* m_currentAudioBackend;      // not owned
    AudioBackend* m_audioBackends[kAudioBackendSlots]; // not owned

    // Kept beside the data model: the mute state and the listener.
    bool     m_muted;
    uint32_t m_resetCount;
    float    m_listener[9];

    void DestroyDiffusionStream();
};
