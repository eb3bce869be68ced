#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include <cstring>
#include <unistd.h>
#include "EngineCore/HighLevel/Game/NativePlugin.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Sound/AudioBackend.h"
#include "EngineCore/LowLevel/Sound/OggMemoryStream.h"
#include "EngineCore/LowLevel/Sound/OpenALBackend.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"

namespace
{
SNDDevice::HandOverProbe g_handOverProbe = nullptr;

// 0..1; values not above 0 (NaN included) give 0.
float ClampUnit(float value) { return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f; }

constexpr uint64_t Bit(SNDDevice::Operation op) { return uint64_t(1) << op; }

// What every stub type has.
constexpr uint64_t kStubCommon = Bit(SNDDevice::kOpInit) | Bit(SNDDevice::kOpShutdown) | Bit(SNDDevice::kOpUpdate) |
                                 Bit(SNDDevice::kOpCreateBuffer) | Bit(SNDDevice::kOpDeleteBuffer) |
                                 Bit(SNDDevice::kOpGetBufferDuration) | Bit(SNDDevice::kOpPlaySound) | Bit(SNDDevice::kOpStopSound) |
                                 Bit(SNDDevice::kOpStopAllSounds) | Bit(SNDDevice::kOpPauseSound) | Bit(SNDDevice::kOpPauseAllSounds) |
                                 Bit(SNDDevice::kOpSetSoundVolume) | Bit(SNDDevice::kOpSetSoundLooping) |
                                 Bit(SNDDevice::kOpSetSoundPitch) | Bit(SNDDevice::kOpSetSoundPlaybackProgress) |
                                 Bit(SNDDevice::kOpGetSoundPlaybackProgress) | Bit(SNDDevice::kOpIsSoundPlaying) |
                                 Bit(SNDDevice::kOpIsSoundPaused) | Bit(SNDDevice::kOpSetMasterVolume) | Bit(SNDDevice::kOpSetMuted);
// Streams: every stub type but 8.
constexpr uint64_t kStubStreams = Bit(SNDDevice::kOpOpenStream) | Bit(SNDDevice::kOpCloseStream) | Bit(SNDDevice::kOpSetStreamVolume) |
                                  Bit(SNDDevice::kOpPlayStream) | Bit(SNDDevice::kOpGetStreamPlaybackTime) |
                                  Bit(SNDDevice::kOpGetStreamDuration);
// The gain of every source: every stub type but 7 and 8.
constexpr uint64_t kStubAllSources = Bit(SNDDevice::kOpSetAllSourcesGain);
// Positioned voices and reverb: types 9 and 10.
constexpr uint64_t kStubSpatial = Bit(SNDDevice::kOpSetReverbLevel) | Bit(SNDDevice::kOpGetReverbLevel) |
                                  Bit(SNDDevice::kOpSetSoundPosition) | Bit(SNDDevice::kOpSetSoundRolloffFactor) |
                                  Bit(SNDDevice::kOpSetSoundReferenceDistance);
// Suspension: types 4, 7 and 10.
constexpr uint64_t kStubSuspend = Bit(SNDDevice::kOpSuspend);
// Movie sound: type 4.
constexpr uint64_t kStubMovies = Bit(SNDDevice::kOpOpenMovieStream) | Bit(SNDDevice::kOpCloseMovieStream) |
                                 Bit(SNDDevice::kOpGetMovieStreamQueuedTime);

static_assert(SNDDevice::kOpCount <= 64, "one bit per operation");

// The operations of stub types 2 to 12, by type.
constexpr uint64_t kStubOperations[11] = {
    /* 2 */ kStubCommon | kStubStreams | kStubAllSources,
    /* 3 */ kStubCommon | kStubStreams | kStubAllSources,
    /* 4 */ kStubCommon | kStubStreams | kStubAllSources | kStubSuspend | kStubMovies,
    /* 5 */ kStubCommon | kStubStreams | kStubAllSources,
    /* 6 */ kStubCommon | kStubStreams | kStubAllSources,
    /* 7 */ kStubCommon | kStubStreams | kStubSuspend,
    /* 8 */ kStubCommon,
    /* 9 */ kStubCommon | kStubStreams | kStubAllSources | kStubSpatial,
    /* 10 */ kStubCommon | kStubStreams | kStubAllSources | kStubSpatial | kStubSuspend,
    /* 11 */ kStubCommon | kStubStreams | kStubAllSources,
    /* 12 */ kStubCommon | kStubStreams | kStubAllSources,
};

// Only type 2 of the stubs starts.
bool StubInit(uint32_t type) { return type == SNDDevice::kBackEndStub; }

const char* NameOf(AudioBackend* backend)
{
    const char* name = backend ? backend->GetName() : nullptr;
    return name ? name : "";
}

void ProbeHandOver(SNDDevice::Operation op, float gain, const float* position)
{
    if (g_handOverProbe) g_handOverProbe(op, gain, position);
}
}

bool SNDDevice::StubHasOperation(uint32_t type, Operation op)
{
    if (type < kBackEndStub || type > kBackEndLastStub || op >= kOpCount) return false;
    return (kStubOperations[type - kBackEndStub] & Bit(op)) != 0;
}

void SNDDevice::SetHandOverProbe(HandOverProbe probe) { g_handOverProbe = probe; }

SNDDevice::Route SNDDevice::RouteOf(Operation op) const
{
    if (m_type == kBackEndOpenAL) return kRouteOpenAL;
    if (m_type == kBackEndNoDriver) return kRouteNoDriver;
    return StubHasOperation(m_type, op) ? kRouteStub : kRouteNone;
}

SNDDevice::SNDDevice()
    : m_capabilities(), m_type(kBackEndOpenAL), m_initialized(false), m_suspended(false), m_capturing(false),
      m_spatializationEnabled(true), m_masterVolume(0.5f), m_musicGain(1.0f), m_soundGain(1.0f),
      m_microphoneRate(kDefaultMicrophoneRate), m_activityLevel(0.0f), m_spectrumWidth(kMaxSpectrumWidth), m_spectrumLevels(),
      m_diffusionStream(nullptr), m_spectrumTransform(nullptr), m_spectrumInput(nullptr), m_recordingQuality(0.1f), m_converter(this),
      m_currentAudioBackend(nullptr), m_audioBackends(), m_muted(false), m_resetCount(0),
      m_listener{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f}, m_microphoneStream(false)
{
    m_mutex.Init();
    m_recordingMutex.Init();
    m_microphoneLock.Init();
}

SNDDevice::~SNDDevice()
{
    if (m_initialized) Shutdown();
    // The converter's last pass closes its slot through the device mutex.
    m_converter.Stop();
    m_mutex.Destroy();
    m_oggBuffer.Empty(true);
    m_recordingBuffer.Empty(true);
    m_recordingMutex.Destroy();
    m_recordingName.Empty();
    m_microphoneLock.Destroy();
}

// ---- set-up and state ----

void SNDDevice::Init()
{
    m_capabilities = SNDDeviceCapabilities();
    switch (RouteOf(kOpInit))
    {
    case kRouteOpenAL:
        m_initialized = OpenALBackend::Init(*this);
        if (m_initialized) OpenALBackend::SetListenerGain(GetListenerGain());
        break;
    case kRouteNoDriver:
        m_initialized = true;
        break;
    case kRouteStub:
        m_initialized = StubInit(m_type);
        break;
    case kRouteNone:
        // An unknown type (0 included) keeps the device off for the whole run.
        m_initialized = false;
        break;
    }
}

bool SNDDevice::Shutdown()
{
    if (!m_initialized) return true;
    if (RouteOf(kOpShutdown) == kRouteOpenAL)
    {
        MutexLock lock(m_mutex);
        OpenALBackend::Shutdown(*this);
    }
    // The back-ends that play nothing hold nothing to release; the suspension ends with the
    // output.
    m_suspended   = false;
    m_initialized = false;
    return true;
}

bool SNDDevice::SetType(uint32_t type)
{
    if (m_initialized) return false;
    m_type = type;
    return true;
}

void SNDDevice::Suspend(bool suspend)
{
    if (!m_initialized || !m_capabilities.supportsSuspend || suspend == m_suspended) return;
    switch (RouteOf(kOpSuspend))
    {
    case kRouteOpenAL:
        OpenALBackend::Suspend(*this, suspend);
        break;
    default:
        // The stubs' suspension changes nothing.
        break;
    }
    Log::Message(kLogChannelSound, suspend ? "Audio device suspended" : "Audio device resumed");
}

void SNDDevice::Update(const float* position, const float* forward, const float* up)
{
    if (!m_initialized || m_suspended || !position || !forward || !up) return;
    m_mutex.Lock();
    for (int i = 0; i < 3; ++i)
    {
        m_listener[i]     = position[i];
        m_listener[3 + i] = forward[i];
        m_listener[6 + i] = up[i];
    }
    if (RouteOf(kOpUpdate) == kRouteOpenAL) OpenALBackend::Update(position, forward, up);
    m_mutex.Unlock();
}

int32_t SNDDevice::Reset()
{
    if (IsReady()) ++m_resetCount;
    StopAllSounds();
    return 0;
}

// ---- volumes and listener ----

void SNDDevice::ApplyListenerGain()
{
    // Only the OpenAL output has a listener; the others keep nothing beyond the device's state.
    if (RouteOf(kOpSetMasterVolume) == kRouteOpenAL) OpenALBackend::SetListenerGain(GetListenerGain());
}

void SNDDevice::SetMasterVolume(float volume)
{
    if (!IsReady()) return;
    m_masterVolume = ClampUnit(volume);
    ApplyListenerGain();
}

void SNDDevice::SetMusicGain(float gain)
{
    if (!m_initialized) return;
    m_musicGain = ClampUnit(gain);
}

void SNDDevice::SetSoundGain(float gain)
{
    if (!m_initialized) return;
    m_soundGain = ClampUnit(gain);
}

void SNDDevice::SetMuted(bool muted)
{
    if (!IsReady()) return;
    m_muted = muted;
    ApplyListenerGain();
}

void SNDDevice::SetReverbLevel(float level)
{
    // No back-end changes its output for reverb.
    (void)level;
}

float SNDDevice::GetReverbLevel() const { return 0.0f; }

void SNDDevice::SetAllSourcesGain(float gain)
{
    if (!IsReady()) return;
    if (RouteOf(kOpSetAllSourcesGain) == kRouteOpenAL) OpenALBackend::SetAllSourcesGain(gain);
}

// ---- sound buffers ----

bool SNDDevice::CreateBuffer(uint32_t& buffer, const void* data, uint32_t size, bool raw, uint32_t channels, uint32_t rate)
{
    buffer = 0;
    if (!IsReady()) return false;
    switch (RouteOf(kOpCreateBuffer))
    {
    case kRouteOpenAL:
        return OpenALBackend::CreateBuffer(buffer, data, size, raw, channels, rate);
    case kRouteNoDriver:
        // Without an output a buffer holds nothing: success, with no buffer.
        return true;
    default:
        return false;
    }
}

void SNDDevice::DeleteBuffer(uint32_t buffer)
{
    if (!IsReady() || RouteOf(kOpDeleteBuffer) != kRouteOpenAL) return;
    MutexLock lock(m_mutex);
    OpenALBackend::DeleteBuffer(buffer);
}

float SNDDevice::GetBufferDuration(uint32_t buffer) const
{
    // Only the OpenAL output keeps buffers.
    if (!IsReady() || RouteOf(kOpGetBufferDuration) != kRouteOpenAL) return 0.0f;
    return OpenALBackend::GetBufferDuration(buffer);
}

// ---- voices ----

int32_t SNDDevice::PlaySound(SNDSound* sound, float volume, bool loop, uint8_t priority, float startProgress, uint8_t flag,
                             const float* position, float rolloffFactor, float referenceDistance)
{
    if (!m_initialized || !sound || m_suspended) return -1;
    // A sound still decoding in the background is finished here: the caller waits for it.
    if (sound->IsLoadPending())
    {
        while (!sound->FinishDeferredLoad()) usleep(1000);
    }
    const Route route = RouteOf(kOpPlaySound);
    if (route == kRouteNone) return -1;
    const float  gain  = m_soundGain * volume;
    const float* where = m_spatializationEnabled ? position : nullptr;
    ProbeHandOver(kOpPlaySound, gain, where);
    if (route != kRouteOpenAL) return -1; // the back-ends that play nothing have no voice
    MutexLock lock(m_mutex);
    return OpenALBackend::PlaySound(sound->GetBuffer(), sound->GetDuration(), gain, loop, startProgress, where, rolloffFactor,
                                    referenceDistance);
}

// Only the OpenAL output keeps voices: the stub types answer nothing for the operations they
// have (and a type that lacks one answers the same), the no-driver type keeps none.
bool SNDDevice::IsOpenALVoice(int32_t voice, Operation op) const
{
    return IsVoiceReachable(voice) && RouteOf(op) == kRouteOpenAL;
}

bool SNDDevice::IsOpenALPlaced(int32_t voice, Operation op) const
{
    return IsReady() && m_spatializationEnabled && voice >= 0 && RouteOf(op) == kRouteOpenAL;
}

void SNDDevice::StopSound(int32_t voice)
{
    if (!IsOpenALVoice(voice, kOpStopSound)) return;
    MutexLock lock(m_mutex);
    OpenALBackend::StopSource(voice);
}

void SNDDevice::StopAllSounds()
{
    if (!IsReady() || RouteOf(kOpStopAllSounds) != kRouteOpenAL) return;
    MutexLock lock(m_mutex);
    OpenALBackend::StopAllSounds();
}

void SNDDevice::PauseSound(int32_t voice, bool pause)
{
    if (IsOpenALVoice(voice, kOpPauseSound)) OpenALBackend::PauseSound(voice, pause);
}

void SNDDevice::PauseAllSounds(bool pause)
{
    if (IsReady() && RouteOf(kOpPauseAllSounds) == kRouteOpenAL) OpenALBackend::PauseAllSounds(pause);
}

void SNDDevice::SetSoundVolume(int32_t voice, float volume)
{
    if (!IsVoiceReachable(voice) || RouteOf(kOpSetSoundVolume) == kRouteNone) return;
    ProbeHandOver(kOpSetSoundVolume, m_soundGain * volume, nullptr);
    if (RouteOf(kOpSetSoundVolume) == kRouteOpenAL) OpenALBackend::SetSourceGain(voice, m_soundGain * volume);
}

void SNDDevice::SetSoundLooping(int32_t voice, bool loop)
{
    if (IsOpenALVoice(voice, kOpSetSoundLooping)) OpenALBackend::SetSoundLooping(voice, loop);
}

void SNDDevice::SetSoundPitch(int32_t voice, float pitch)
{
    if (IsOpenALVoice(voice, kOpSetSoundPitch)) OpenALBackend::SetSoundPitch(voice, pitch);
}

void SNDDevice::SetSoundPlaybackProgress(int32_t voice, float progress)
{
    if (IsOpenALVoice(voice, kOpSetSoundPlaybackProgress)) OpenALBackend::SetSoundPlaybackProgress(voice, progress);
}

float SNDDevice::GetSoundPlaybackProgress(int32_t voice) const
{
    if (!IsOpenALVoice(voice, kOpGetSoundPlaybackProgress)) return 0.0f;
    MutexLock lock(m_mutex);
    return OpenALBackend::GetSoundPlaybackProgress(voice);
}

bool SNDDevice::IsSoundPlaying(int32_t voice) const
{
    return IsOpenALVoice(voice, kOpIsSoundPlaying) && OpenALBackend::IsSoundPlaying(voice);
}

bool SNDDevice::IsSoundPaused(int32_t voice) const
{
    return IsOpenALVoice(voice, kOpIsSoundPaused) && OpenALBackend::IsSoundPaused(voice);
}

void SNDDevice::SetSoundPosition(int32_t voice, const float* position)
{
    if (IsOpenALPlaced(voice, kOpSetSoundPosition)) OpenALBackend::SetSoundPosition(voice, position);
}

void SNDDevice::SetSoundRolloffFactor(int32_t voice, float factor)
{
    if (IsOpenALPlaced(voice, kOpSetSoundRolloffFactor)) OpenALBackend::SetSoundRolloffFactor(voice, factor);
}

void SNDDevice::SetSoundReferenceDistance(int32_t voice, float distance)
{
    if (IsOpenALPlaced(voice, kOpSetSoundReferenceDistance)) OpenALBackend::SetSoundReferenceDistance(voice, distance);
}

// ---- streams ----

bool SNDDevice::OpenStream(uint32_t& stream, const void* image, uint32_t size)
{
    stream = 0;
    if (!IsReady()) return false;
    switch (RouteOf(kOpOpenStream))
    {
    case kRouteOpenAL:
    {
        MutexLock lock(m_mutex);
        return OpenALBackend::OpenStream(stream, image, size);
    }
    case kRouteNoDriver:
        // Without an output a stream decodes nothing: success, with no stream.
        return true;
    default:
        return false;
    }
}

void SNDDevice::CloseStream(uint32_t stream)
{
    if (!IsReady() || RouteOf(kOpCloseStream) != kRouteOpenAL) return;
    MutexLock lock(m_mutex);
    OpenALBackend::CloseStream(stream);
}

int32_t SNDDevice::PlayStream(SNDMusic* music, float volume, uint32_t unusedA, uint32_t unusedB, float startProgress)
{
    if (!m_initialized || !music || m_suspended) return -1;
    if (RouteOf(kOpPlayStream) == kRouteNone) return -1;
    ProbeHandOver(kOpPlayStream, m_musicGain * volume, nullptr);
    if (RouteOf(kOpPlayStream) != kRouteOpenAL) return -1;
    MutexLock lock(m_mutex);
    return OpenALBackend::PlayStream(music->GetStream(), m_musicGain * volume, startProgress);
}

void SNDDevice::SetStreamVolume(int32_t source, float volume)
{
    if (!IsVoiceReachable(source) || RouteOf(kOpSetStreamVolume) == kRouteNone) return;
    ProbeHandOver(kOpSetStreamVolume, m_musicGain * volume, nullptr);
    if (RouteOf(kOpSetStreamVolume) == kRouteOpenAL) OpenALBackend::SetSourceGain(source, m_musicGain * volume);
}

float SNDDevice::GetStreamPlaybackTime(uint32_t stream) const
{
    if (!IsReady() || RouteOf(kOpGetStreamPlaybackTime) != kRouteOpenAL) return 0.0f;
    MutexLock lock(m_mutex);
    return OpenALBackend::GetStreamPlaybackTime(stream);
}

float SNDDevice::GetStreamDuration(uint32_t stream) const
{
    if (!IsReady() || RouteOf(kOpGetStreamDuration) != kRouteOpenAL) return 0.0f;
    MutexLock lock(m_mutex);
    return OpenALBackend::GetStreamDuration(stream);
}

bool SNDDevice::OpenMovieStream(MOVMovie* movie)
{
    if (!m_initialized || !movie || m_suspended) return false;
    m_mutex.Lock();
    // No back-end that plays nothing takes movie sound.
    m_mutex.Unlock();
    return false;
}

void SNDDevice::CloseMovieStream(MOVMovie* movie)
{
    if (!m_initialized || !movie || m_suspended) return;
    m_mutex.Lock();
    m_mutex.Unlock();
}

float SNDDevice::GetMovieStreamQueuedTime(MOVMovie* movie) const { return 0.0f; }
// Called by the voice converter's thread; the slots change under the device mutex, so that the
// frame thread's refill never reads a slot being closed.
bool SNDDevice::OpenBufferStream(PCMHandOverBlock* block)
{
    if (!IsReady() || RouteOf(kOpOpenBufferStream) != kRouteOpenAL) return false;
    MutexLock lock(m_mutex);
    return OpenALBackend::OpenBufferStream(block);
}

void SNDDevice::CloseBufferStream(PCMHandOverBlock* block)
{
    if (!m_initialized || RouteOf(kOpCloseBufferStream) != kRouteOpenAL) return;
    MutexLock lock(m_mutex);
    OpenALBackend::CloseBufferStream(block);
}

int32_t SNDDevice::RegisterStream(SNDStream* stream)
{
    m_converter.AddStream(stream);
    return 1;
}

void SNDDevice::UnregisterStream(SNDStream* stream) { m_converter.RemoveStream(stream); }

// ---- Ogg Vorbis images ----

bool SNDDevice::GetOggInfo(const void* image, uint32_t size, uint32_t& channels, uint32_t& rate, float& duration, uint64_t& pcmBytes)
{
    channels = rate = 0;
    duration        = 0.0f;
    pcmBytes        = 0;
    if (!image || size <= 3 || std::memcmp(image, "OggS", 4) != 0) return false;
    OggMemoryStream reader;
    if (!reader.Open(image, size)) return false;
    const int64_t total = reader.GetTotalBytes();
    channels            = uint32_t(reader.GetChannels());
    rate                = uint32_t(reader.GetRate());
    duration            = reader.GetDuration();
    pcmBytes            = total > 0 ? uint64_t(total) : 0;
    reader.Close();
    return true;
}

// ---- plug-in audio back-ends ----

int32_t SNDDevice::RegisterAudioBackends(NativePlugin* plugin)
{
    if (!plugin) return 1;
    const uint32_t count = plugin->GetAudioBackendCount();
    for (uint32_t i = 0; i < count; ++i)
    {
        AudioBackend* backend = plugin->GetAudioBackendAt(i);
        if (!backend) continue;
        uint32_t slot = 0;
        while (slot < kAudioBackendSlots && m_audioBackends[slot]) ++slot;
        if (slot == kAudioBackendSlots)
        {
            Log::WarningF(kLogChannelNone, "Failed to register audio backend: %s", NameOf(backend));
            continue;
        }
        m_audioBackends[slot] = backend;
        if (!m_currentAudioBackend) SelectAudioBackend(NameOf(backend));
        Log::MessageF(kLogChannelNone, "Registered audio backend: %s", NameOf(backend));
    }
    return 1;
}

void SNDDevice::UnregisterAudioBackends(NativePlugin* plugin)
{
    if (!plugin) return;
    const uint32_t count = plugin->GetAudioBackendCount();
    for (uint32_t i = 0; i < count; ++i)
    {
        AudioBackend* backend = plugin->GetAudioBackendAt(i);
        if (!backend) continue;
        if (backend == m_currentAudioBackend)
        {
            m_currentAudioBackend->Deactivate();
            m_currentAudioBackend = nullptr;
        }
        for (AudioBackend*& slot : m_audioBackends)
            if (slot == backend) slot = nullptr;
    }
}

bool SNDDevice::UnregisterAllAudioBackends()
{
    if (m_currentAudioBackend)
    {
        m_currentAudioBackend->Deactivate();
        m_currentAudioBackend = nullptr;
    }
    for (AudioBackend*& slot : m_audioBackends) slot = nullptr;
    return true;
}

bool SNDDevice::SelectAudioBackend(const char* name)
{
    if (!name || !*name)
    {
        if (m_currentAudioBackend) m_currentAudioBackend->Deactivate();
        m_currentAudioBackend = nullptr;
        return true;
    }
    for (AudioBackend* backend : m_audioBackends)
    {
        if (!backend || std::strcmp(NameOf(backend), name) != 0) continue;
        if (m_currentAudioBackend)
        {
            m_currentAudioBackend->Deactivate();
            m_currentAudioBackend = nullptr;
        }
        if (backend->Activate())
        {
            m_currentAudioBackend = backend;
            return true;
        }
    }
    return false;
}

uint32_t SNDDevice::GetAudioBackendCount() const
{
    uint32_t count = 0;
    for (AudioBackend* backend : m_audioBackends)
        if (backend) ++count;
    return count;
}

const char* SNDDevice::GetAudioBackendName(uint32_t slot) const
{
    if (slot >= kAudioBackendSlots) return "";
    return NameOf(m_audioBackends[slot]);
}
