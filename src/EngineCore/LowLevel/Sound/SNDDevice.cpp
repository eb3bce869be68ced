/*
 * Puts one interface for sounds, music, movie audio, voice streams and the microphone over a
 * choice of back-ends. RouteOf turns the device type and an operation into a route: voice and
 * stream calls that reach OpenAL run under the device mutex, while the other routes answer with
 * fixed values. The type is chosen before Init and can change again after Shutdown. Microphone
 * data goes either to an encoding stream run by the converter or to a recording buffer, which
 * StopRecording normalises, encodes as Ogg Vorbis and writes to the cache. Plug-in audio back-ends
 * live in a slot table of their own, apart from the routes.
 */
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include <cfloat>
#include <cmath>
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
#include "EngineCore/LowLevel/Sound/SNDStream.h"
#include <ctime>
#include <cstdlib>
#include <vorbis/vorbisenc.h>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/Resource.h"

namespace
{
// One probe for the whole process, not one per device; while it is null nothing is reported.
SNDDevice::HandOverProbe g_handOverProbe = nullptr;

// 0..1; values not above 0 (NaN included) give 0.
float ClampUnit(float value) { return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f; }

// OpenAL refuses a negative, NaN or infinite gain, pitch, roll-off factor or reference distance
// and keeps the error for whichever call reads it next (a buffer's creation among them): such
// values reach it as 0 (below 0 and NaN) or as the largest float.
float ForOpenAL(float value) { return value >= 0.0f ? (value <= FLT_MAX ? value : FLT_MAX) : 0.0f; }

// A point or direction OpenAL accepts: three finite numbers.
bool IsFinitePoint(const float* v) { return v && std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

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

// Bit shifts a 64-bit one by the operation's value, so an operation numbered 64 or higher would
// have no bit in the masks above.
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

// Gives a non-null string even for a null backend or a null name, so the callers can hand the
// result straight to strcmp and to a %s format.
const char* NameOf(AudioBackend* backend)
{
    const char* name = backend ? backend->GetName() : nullptr;
    return name ? name : "";
}

// Reports the gain and position after they were scaled and filtered for the output. The callers
// run it before they turn away the routes without OpenAL, so hand-overs can be watched on a device
// that plays nothing.
void ProbeHandOver(SNDDevice::Operation op, float gain, const float* position)
{
    if (g_handOverProbe) g_handOverProbe(op, gain, position);
}
}

bool SNDDevice::StubHasOperation(uint32_t type, Operation op)
{
    // The range check comes first because the type is turned into a table index: type 2 reads
    // entry 0 and type 12 reads entry 10, while a smaller type would wrap around to a huge index.
    if (type < kBackEndStub || type > kBackEndLastStub || op >= kOpCount) return false;
    return (kStubOperations[type - kBackEndStub] & Bit(op)) != 0;
}

void SNDDevice::SetHandOverProbe(HandOverProbe probe) { g_handOverProbe = probe; }

// The OpenAL and no-driver types take every operation without a look at the table; only the
// remaining types depend on their mask. A type outside the table ends as kRouteNone for whatever
// is asked.
SNDDevice::Route SNDDevice::RouteOf(Operation op) const
{
    if (m_type == kBackEndOpenAL) return kRouteOpenAL;
    if (m_type == kBackEndNoDriver) return kRouteNoDriver;
    return StubHasOperation(m_type, op) ? kRouteStub : kRouteNone;
}

// Builds an idle device: the type is OpenAL until SetType changes it, and no output is touched
// before Init. The converter only stores the pointer to this unfinished object, and its thread
// starts with the first registered stream, so the mutexes are ready by then. The listener starts
// at the origin, facing -Z with +Y up.
SNDDevice::SNDDevice()
    : m_capabilities(), m_type(kBackEndOpenAL), m_initialized(false), m_suspended(false), m_capturing(false),
      m_spatializationEnabled(true), m_masterVolume(0.5f), m_musicGain(1.0f), m_soundGain(1.0f),
      m_microphoneRate(kDefaultMicrophoneRate), m_activityLevel(0.0f), m_spectrumWidth(kMaxSpectrumWidth), m_spectrumLevels(),
      m_diffusionStream(nullptr), m_recordingLimit(kMaxRecordingBytes), m_recordingFull(false), m_spectrumTransform(nullptr), m_spectrumInput(nullptr), m_recordingQuality(0.1f), m_converter(this),
      m_currentAudioBackend(nullptr), m_audioBackends(), m_muted(false), m_resetCount(0),
      m_listener{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f}
{
    m_mutex.Init();
    m_recordingMutex.Init();
}

SNDDevice::~SNDDevice()
{
    // Shutdown still takes the device mutex, so it has to run before the mutexes are destroyed
    // below.
    if (m_initialized) Shutdown();
    // The converter's last pass closes its slot through the device mutex.
    m_converter.Stop();
    m_mutex.Destroy();
    m_oggBuffer.Empty(true);
    m_recordingBuffer.Empty(true);
    m_recordingMutex.Destroy();
    m_recordingName.Empty();
}

// ---- set-up and state ----

void SNDDevice::Init()
{
    // Back to the defaults, so that capabilities found in an earlier run do not survive a change
    // of type.
    m_capabilities = SNDDeviceCapabilities();
    switch (RouteOf(kOpInit))
    {
    case kRouteOpenAL:
        m_initialized = OpenALBackend::Init(*this);
        // Volume and mute are kept in the device, not in the output, so a freshly started output
        // has to be given the resulting gain.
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
    // Shutting down twice, or without a successful Init, counts as success and touches nothing.
    if (!m_initialized) return true;
    EnableSpectrumAnalyzer(false);
    EnableMicrophone(false);
    // The converter's thread plays its mix on a slot of this device and closes it as it ends:
    // it ends first, so that nothing reads the device while it shuts down.
    m_converter.Stop();
    if (RouteOf(kOpShutdown) == kRouteOpenAL)
    {
        // Locked only now: the converter's thread takes this mutex to close its slot as it ends,
        // so holding it during the wait in Stop above would leave both threads waiting for each
        // other.
        MutexLock lock(m_mutex);
        OpenALBackend::Shutdown(*this);
    }
    DestroyDiffusionStream();
    // The back-ends that play nothing hold nothing to release; the suspension ends with the
    // output.
    m_suspended   = false;
    m_initialized = false;
    return true;
}

bool SNDDevice::SetType(uint32_t type)
{
    // The type decides the route of every later call, Shutdown's included; changing it on a
    // running device would send the release to another back-end than the one that was started.
    if (m_initialized) return false;
    m_type = type;
    return true;
}

void SNDDevice::Suspend(bool suspend)
{
    // Asking for the state the device is already in is ignored, so the back-end sees a call only
    // for a real change.
    if (!m_initialized || !m_capabilities.supportsSuspend || suspend == m_suspended) return;
    switch (RouteOf(kOpSuspend))
    {
    case kRouteOpenAL:
    {
        MutexLock lock(m_mutex);
        OpenALBackend::Suspend(*this, suspend);
        break;
    }
    default:
        // The stubs' suspension changes nothing.
        break;
    }
    Log::Message(kLogChannelSound, suspend ? "Audio device suspended" : "Audio device resumed");
}

void SNDDevice::Update(const float* position, const float* forward, const float* up)
{
    if (!m_initialized || m_suspended || !position || !forward || !up) return;
    // Locked and unlocked by hand rather than with a MutexLock, because the mutex must be free
    // again before the recording is stopped further down.
    m_mutex.Lock();
    // A listener with a non-finite component keeps its place; the frame's work goes on.
    const bool placed = IsFinitePoint(position) && IsFinitePoint(forward) && IsFinitePoint(up);
    // The nine floats are position (0 to 2), forward (3 to 5) and up (6 to 8). They change
    // together or not at all, so one bad component cannot leave a half-updated orientation.
    for (int i = 0; i < 3 && placed; ++i)
    {
        m_listener[i]     = position[i];
        m_listener[3 + i] = forward[i];
        m_listener[6 + i] = up[i];
    }
    if (RouteOf(kOpUpdate) == kRouteOpenAL)
        OpenALBackend::Update(*this, placed ? position : nullptr, placed ? forward : nullptr, placed ? up : nullptr);
    m_mutex.Unlock();
    if (m_recordingFull && m_capturing)
    {
        // Stopped outside the device mutex: the recording is encoded and written as a script's
        // stop would.
        Log::WarningF(kLogChannelSound, "Microphone recording stopped at its limit of %u bytes.", m_recordingLimit);
        StopRecording();
    }
    // Cleared even when nothing was capturing any more, so that a leftover flag is not taken for
    // the limit of the next capture.
    m_recordingFull = false;
}

int32_t SNDDevice::Reset()
{
    // Counts only the resets of a ready device, although the stops below are tried in any case.
    // The recording is stopped first, while the capture is still open, so that what was recorded
    // is still encoded and saved.
    if (IsReady()) ++m_resetCount;
    StopRecording();
    StopAllSounds();
    EnableMicrophone(false);
    return 0;
}

// ---- volumes and listener ----

void SNDDevice::ApplyListenerGain()
{
    // Only the OpenAL output has a listener; the others keep nothing beyond the device's state.
    if (RouteOf(kOpSetMasterVolume) == kRouteOpenAL) OpenALBackend::SetListenerGain(GetListenerGain());
}

// Clamps before storing: 1.7 is kept as 1, while -0.2 and NaN are kept as 0. The stored value is
// what Init hands to the output on a later start.
void SNDDevice::SetMasterVolume(float volume)
{
    if (!IsReady()) return;
    m_masterVolume = ClampUnit(volume);
    ApplyListenerGain();
}

void SNDDevice::SetMusicGain(float gain)
{
    if (!m_initialized) return;
    // Not pushed to music that is already playing: the gain is multiplied in by PlayStream and
    // SetStreamVolume, so a running source keeps its loudness until its volume is set again.
    m_musicGain = ClampUnit(gain);
}

void SNDDevice::SetSoundGain(float gain)
{
    if (!m_initialized) return;
    // As with the music gain, voices already playing keep their loudness until SetSoundVolume is
    // called for them; only new sounds pick this up on their own.
    m_soundGain = ClampUnit(gain);
}

void SNDDevice::SetMuted(bool muted)
{
    if (!IsReady()) return;
    // The master volume is left alone, so unmuting brings back the level set before, or one set
    // while muted.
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
    // Sets the gain as given, without multiplying in the music or sound gain.
    if (RouteOf(kOpSetAllSourcesGain) != kRouteOpenAL) return;
    MutexLock lock(m_mutex);
    OpenALBackend::SetAllSourcesGain(ForOpenAL(gain));
}

// ---- sound buffers ----

bool SNDDevice::CreateBuffer(uint32_t& buffer, const void* data, uint32_t size, bool raw, uint32_t channels, uint32_t rate)
{
    // Zeroed before anything can fail, so the caller never keeps an old handle after a false
    // result.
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
    // Every refusal gives -1, which the other voice calls can be handed without harm to a real
    // voice, since voices count from 0.
    if (!m_initialized || !sound || m_suspended) return -1;
    // A sound still decoding in the background is finished here: the caller waits for it.
    if (sound->IsLoadPending())
    {
        while (!sound->FinishDeferredLoad()) usleep(1000);
    }
    // Taken after the wait above, which runs without the device mutex: a slow decode holds up this
    // caller but not the threads that refill or close slots.
    const Route route = RouteOf(kOpPlaySound);
    if (route == kRouteNone) return -1;
    // With a sound gain of 0.5 a volume of 0.8 gives 0.4. A gain of 0 times an infinite volume is
    // NaN, which ForOpenAL turns into 0.
    const float  gain  = ForOpenAL(m_soundGain * volume);
    // A null here means an unplaced voice. A position with a NaN or infinite component does not
    // stop the sound; it only loses its place in space.
    const float* where = m_spatializationEnabled && IsFinitePoint(position) ? position : nullptr;
    ProbeHandOver(kOpPlaySound, gain, where);
    if (route != kRouteOpenAL) return -1; // the back-ends that play nothing have no voice
    MutexLock lock(m_mutex);
    return OpenALBackend::PlaySound(sound->GetBuffer(), sound->GetDuration(), gain, loop, startProgress, where, ForOpenAL(rolloffFactor),
                                    ForOpenAL(referenceDistance));
}

// Only the OpenAL output keeps voices: the stub types answer nothing for the operations they
// have (and a type that lacks one answers the same), the no-driver type keeps none.
bool SNDDevice::IsOpenALVoice(int32_t voice, Operation op) const
{
    return IsVoiceReachable(voice) && RouteOf(op) == kRouteOpenAL;
}

bool SNDDevice::IsOpenALPlaced(int32_t voice, Operation op) const
{
    // While spatialization is off, voices are started without a position, so the calls that move
    // them or change their distance model are ignored as well.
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
    if (!IsOpenALVoice(voice, kOpPauseSound)) return;
    MutexLock lock(m_mutex);
    // The same call pauses and resumes; the flag chooses which, and a voice that cannot be reached
    // is skipped silently.
    OpenALBackend::PauseSound(voice, pause);
}

void SNDDevice::PauseAllSounds(bool pause)
{
    if (!(IsReady() && RouteOf(kOpPauseAllSounds) == kRouteOpenAL)) return;
    MutexLock lock(m_mutex);
    OpenALBackend::PauseAllSounds(pause);
}

void SNDDevice::SetSoundVolume(int32_t voice, float volume)
{
    // Three outcomes: no route does nothing at all, a route without an output only informs the
    // probe, and OpenAL also changes the source. The gain is the product with the sound gain, so
    // callers pass the sound's own volume.
    if (!IsVoiceReachable(voice) || RouteOf(kOpSetSoundVolume) == kRouteNone) return;
    const float gain = ForOpenAL(m_soundGain * volume);
    ProbeHandOver(kOpSetSoundVolume, gain, nullptr);
    if (RouteOf(kOpSetSoundVolume) != kRouteOpenAL) return;
    MutexLock lock(m_mutex);
    OpenALBackend::SetSourceGain(voice, gain);
}

void SNDDevice::SetSoundLooping(int32_t voice, bool loop)
{
    if (!IsOpenALVoice(voice, kOpSetSoundLooping)) return;
    MutexLock lock(m_mutex);
    OpenALBackend::SetSoundLooping(voice, loop);
}

void SNDDevice::SetSoundPitch(int32_t voice, float pitch)
{
    if (!IsOpenALVoice(voice, kOpSetSoundPitch)) return;
    MutexLock lock(m_mutex);
    OpenALBackend::SetSoundPitch(voice, ForOpenAL(pitch));
}

void SNDDevice::SetSoundPlaybackProgress(int32_t voice, float progress)
{
    if (!IsOpenALVoice(voice, kOpSetSoundPlaybackProgress)) return;
    MutexLock lock(m_mutex);
    OpenALBackend::SetSoundPlaybackProgress(voice, progress);
}

float SNDDevice::GetSoundPlaybackProgress(int32_t voice) const
{
    if (!IsOpenALVoice(voice, kOpGetSoundPlaybackProgress)) return 0.0f;
    MutexLock lock(m_mutex);
    return OpenALBackend::GetSoundPlaybackProgress(voice);
}

uint32_t SNDDevice::GetVoiceGeneration(int32_t voice) const
{
    // Checks only that the device is initialized, so a generation can still be read during a
    // suspension. It has no operation of its own and borrows the route of kOpIsSoundPlaying; 0 is
    // the answer when there is no voice to ask.
    if (!m_initialized || voice < 0 || RouteOf(kOpIsSoundPlaying) != kRouteOpenAL) return 0;
    MutexLock lock(m_mutex);
    return OpenALBackend::GetVoiceGeneration(voice);
}

bool SNDDevice::IsSoundPlaying(int32_t voice) const
{
    if (!IsOpenALVoice(voice, kOpIsSoundPlaying)) return false;
    MutexLock lock(m_mutex);
    return OpenALBackend::IsSoundPlaying(voice);
}

bool SNDDevice::IsSoundPaused(int32_t voice) const
{
    if (!IsOpenALVoice(voice, kOpIsSoundPaused)) return false;
    MutexLock lock(m_mutex);
    return OpenALBackend::IsSoundPaused(voice);
}

void SNDDevice::SetSoundPosition(int32_t voice, const float* position)
{
    // A non-finite position is dropped whole and the voice stays where it was, unlike in
    // PlaySound, where it makes the voice unplaced.
    if (!IsOpenALPlaced(voice, kOpSetSoundPosition) || !IsFinitePoint(position)) return;
    MutexLock lock(m_mutex);
    OpenALBackend::SetSoundPosition(voice, position);
}

void SNDDevice::SetSoundRolloffFactor(int32_t voice, float factor)
{
    if (!IsOpenALPlaced(voice, kOpSetSoundRolloffFactor)) return;
    MutexLock lock(m_mutex);
    OpenALBackend::SetSoundRolloffFactor(voice, ForOpenAL(factor));
}

void SNDDevice::SetSoundReferenceDistance(int32_t voice, float distance)
{
    if (!IsOpenALPlaced(voice, kOpSetSoundReferenceDistance)) return;
    MutexLock lock(m_mutex);
    OpenALBackend::SetSoundReferenceDistance(voice, ForOpenAL(distance));
}

// ---- streams ----

bool SNDDevice::OpenStream(uint32_t& stream, const void* image, uint32_t size)
{
    // Stays 0 both on failure and on the no-driver route, so the return value, not the handle,
    // tells whether the call succeeded.
    stream = 0;
    if (!IsReady()) return false;
    switch (RouteOf(kOpOpenStream))
    {
    case kRouteOpenAL:
    {
        MutexLock lock(m_mutex);
        // The slot goes on reading the image while it plays, so the caller has to keep the image
        // in memory until CloseStream has returned.
        return OpenALBackend::OpenStream(stream, image, size);
    }
    case kRouteNoDriver:
        // Without an output a stream decodes nothing: success, with no stream.
        return true;
    default:
        return false;
    }
}

// Also while suspended: the music closing it is going away, and its slot reads its image.
void SNDDevice::CloseStream(uint32_t stream)
{
    if (!m_initialized || RouteOf(kOpCloseStream) != kRouteOpenAL) return;
    MutexLock lock(m_mutex);
    OpenALBackend::CloseStream(*this, stream);
}

// Starts a music's stream and returns its source, or -1 when nothing was started. The source is
// what SetStreamVolume takes, whereas the time and duration queries take the stream handle. The
// two unused arguments have no effect.
int32_t SNDDevice::PlayStream(SNDMusic* music, float volume, uint32_t unusedA, uint32_t unusedB, float startProgress)
{
    if (!m_initialized || !music || m_suspended) return -1;
    if (RouteOf(kOpPlayStream) == kRouteNone) return -1;
    // The music gain is used here instead of the sound gain, so the two groups can be set apart:
    // 0.25 times a volume of 1 gives 0.25 whatever the sound gain is.
    const float gain = ForOpenAL(m_musicGain * volume);
    ProbeHandOver(kOpPlayStream, gain, nullptr);
    if (RouteOf(kOpPlayStream) != kRouteOpenAL) return -1;
    MutexLock lock(m_mutex);
    return OpenALBackend::PlayStream(music->GetStream(), gain, startProgress);
}

void SNDDevice::SetStreamVolume(int32_t source, float volume)
{
    // A music's source goes through the same reachability check and the same gain call as a
    // sound's voice; only the group gain multiplied in differs.
    if (!IsVoiceReachable(source) || RouteOf(kOpSetStreamVolume) == kRouteNone) return;
    const float gain = ForOpenAL(m_musicGain * volume);
    ProbeHandOver(kOpSetStreamVolume, gain, nullptr);
    if (RouteOf(kOpSetStreamVolume) != kRouteOpenAL) return;
    MutexLock lock(m_mutex);
    OpenALBackend::SetSourceGain(source, gain);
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

// The movie's side: its player thread holds its decoder mutex while it asks (lock order:
// decoder mutex, device mutex, the movie's audio mutex).
bool SNDDevice::OpenMovieStream(MOVMovie* movie)
{
    MutexLock lock(m_mutex);
    // Read under the mutex, since the caller is the movie's player thread and the frame thread may
    // be suspending the device at the same moment.
    if (!m_initialized || !movie || m_suspended) return false;
    // The stub that has the operation takes no movie sound.
    return RouteOf(kOpOpenMovieStream) == kRouteOpenAL && OpenALBackend::OpenMovieStream(movie);
}

// Also while suspended: the slot must not outlive the movie, which may be going away.
void SNDDevice::CloseMovieStream(MOVMovie* movie)
{
    MutexLock lock(m_mutex);
    if (!m_initialized || !movie) return;
    if (RouteOf(kOpCloseMovieStream) == kRouteOpenAL) OpenALBackend::CloseMovieStream(*this, movie);
}

float SNDDevice::GetMovieStreamQueuedTime(MOVMovie* movie) const
{
    MutexLock lock(m_mutex);
    // A result of 0 can mean an empty queue, but also a missing movie, a device that is not ready
    // or a back-end without movie sound.
    if (!IsReady() || !movie || RouteOf(kOpGetMovieStreamQueuedTime) != kRouteOpenAL) return 0.0f;
    return OpenALBackend::GetMovieStreamQueuedTime(movie);
}


// Called by the voice converter's thread; the slots change under the device mutex, so that the
// frame thread's refill never reads a slot being closed.
// The state is read under the mutex: the frame thread suspends and resumes under it.
bool SNDDevice::OpenBufferStream(PCMHandOverBlock* block)
{
    MutexLock lock(m_mutex);
    // The stub masks contain neither of the buffer stream operations, so on those types the
    // converter gets false and its mix has no slot.
    if (!IsReady() || RouteOf(kOpOpenBufferStream) != kRouteOpenAL) return false;
    return OpenALBackend::OpenBufferStream(block);
}

// Also while suspended, with the context made current for it: the stream may be going away.
void SNDDevice::CloseBufferStream(PCMHandOverBlock* block)
{
    MutexLock lock(m_mutex);
    if (!m_initialized || RouteOf(kOpCloseBufferStream) != kRouteOpenAL) return;
    OpenALBackend::CloseBufferStream(*this, block);
}

int32_t SNDDevice::RegisterStream(SNDStream* stream)
{
    // The device mutex is not taken here. AddStream locks the converter's list and may then open a
    // slot under the device mutex; locking the device first would reverse that order and could
    // deadlock with the converter's thread. The 1 is returned even when the stream was not listed.
    m_converter.AddStream(stream);
    return 1;
}

// The converter runs its passes under its list mutex, and RemoveStream unlists under the same one,
// so once this returns no pass uses the stream and its owner can free it.
void SNDDevice::UnregisterStream(SNDStream* stream) { m_converter.RemoveStream(stream); }

// ---- Ogg Vorbis images ----

bool SNDDevice::GetOggInfo(const void* image, uint32_t size, uint32_t& channels, uint32_t& rate, float& duration, uint64_t& pcmBytes)
{
    // The results are cleared first, so a refused image leaves zeros and no values from an earlier
    // call.
    channels = rate = 0;
    duration        = 0.0f;
    pcmBytes        = 0;
    // The size is tested before the compare, which reads four bytes.
    if (!image || size <= 3 || std::memcmp(image, "OggS", 4) != 0) return false;
    OggMemoryStream reader;
    if (!reader.Open(image, size)) return false;
    const int64_t total = reader.GetTotalBytes();
    channels            = uint32_t(reader.GetChannels());
    rate                = uint32_t(reader.GetRate());
    duration            = reader.GetDuration();
    // A total that is negative or 0 is reported as 0 bytes, as the cast would turn a negative one
    // into a huge size. The call still succeeds then.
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
        // Searches from the start for each backend, so slots freed by an earlier unregistration
        // are used again before later ones.
        uint32_t slot = 0;
        while (slot < kAudioBackendSlots && m_audioBackends[slot]) ++slot;
        if (slot == kAudioBackendSlots)
        {
            Log::WarningF(kLogChannelNone, "Failed to register audio backend: %s", NameOf(backend));
            // Goes on instead of returning, so that each backend left over gets its own warning.
            continue;
        }
        m_audioBackends[slot] = backend;
        // Only a device without a current backend selects here, so a plug-in loaded later does not
        // displace a working choice. If activation fails, the next backend registered gets its
        // turn.
        if (!m_currentAudioBackend) SelectAudioBackend(NameOf(backend));
        Log::MessageF(kLogChannelNone, "Registered audio backend: %s", NameOf(backend));
    }
    return 1;
}

// The plug-in is asked for its backends again, so it must still be loaded. A backend in use is
// deactivated before its slot is cleared, and no other one is chosen in its place.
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
        // Looks at every slot instead of stopping at the first match, since registering the same
        // plug-in twice puts its backends into two slots.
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
    // No name means no backend: the current one is switched off, and that counts as success.
    if (!name || !*name)
    {
        if (m_currentAudioBackend) m_currentAudioBackend->Deactivate();
        m_currentAudioBackend = nullptr;
        return true;
    }
    for (AudioBackend* backend : m_audioBackends)
    {
        // An unknown name matches nothing here, and the current backend goes on running. Two
        // backends may share a name; if the first does not activate, the search goes on to the
        // next.
        if (!backend || std::strcmp(NameOf(backend), name) != 0) continue;
        if (m_currentAudioBackend)
        {
            // The old backend is let go before the new one is tried, so two are never active
            // together. If the new one refuses, the device is left with no current backend.
            // Selecting the current one again restarts it.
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
    // Counts filled slots, which need not be the first ones: with slots 0 and 2 in use this gives
    // 2. To list the names, walk all kAudioBackendSlots and not just this many.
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

// ---- the microphone ----

namespace
{
const char* const kRecordingSourcePath = "src/EngineCore/LowLevel/Sound/SNDDevice";
const char* const kEncoderTag          = "ENCODER";
const char* const kEncoderName         = "Talvo/Drav3D";
// Bytes of PCM given to the encoder at a time, which is 8192 mono samples.
const uint32_t    kEncodeChunk         = 16384;

// libogg hands out a page as two separate pieces that stay valid only until the stream is used
// again, so both are appended before the next page is asked for.
void AppendPage(Buffer& out, const ogg_page& page)
{
    out.Append(uint32_t(page.header_len), page.header);
    out.Append(uint32_t(page.body_len), page.body);
}
}

void SNDDevice::DestroyDiffusionStream()
{
    if (!m_diffusionStream) return;
    // Unlisted before it is deleted, as the converter's thread could otherwise be encoding it. For
    // a stream that StopRecording already removed this finds nothing and returns.
    m_converter.RemoveStream(m_diffusionStream);
    Memory::Delete(m_diffusionStream);
    m_diffusionStream = nullptr;
}

bool SNDDevice::EnableMicrophone(bool enable)
{
    if (!IsReady()) return false;
    // A recording in progress is finished first, while the device still captures, so that it is
    // encoded and saved rather than cut off.
    if (!enable && m_capturing) StopRecording();
    if (RouteOf(kOpInit) != kRouteOpenAL) return false;
    return OpenALBackend::EnableMicrophone(*this, enable);
}

void SNDDevice::SetMicrophoneRate(uint32_t rate)
{
    if (!IsReady()) return;
    // Snaps down to the nearest rate of the list: 48000 gives 44100, 30000 gives 22050 and 9000
    // gives 8000. Whatever is below 8000, 0 included, becomes 5000. The result always fits the 16
    // bits a stream keeps for its rate.
    m_microphoneRate = rate > 44099 ? 44100 : rate > 22049 ? 22050 : rate > 11024 ? 11025 : rate > 7999 ? 8000 : 5000;
}

// Starts sending the microphone through an encoding stream instead of into a recording. A stream
// left by the previous diffusion is replaced, and a false result leaves the device not capturing.
bool SNDDevice::StartDiffusion()
{
    if (!m_initialized || m_capturing || m_suspended) return false;
    // A diffusion has no file, so the name and both buffers of an earlier recording are emptied.
    m_recordingName.Empty();
    m_recordingBuffer.SetSize(0);
    m_oggBuffer.SetSize(0);
    DestroyDiffusionStream();
    SNDStream* stream = VEK_NEW(SNDStream, kMemoryTagSounds);
    if (!stream) return false;
    // The role, format and quality must be set before AddStream, which picks the codec by the role
    // and opens it at once; a stream without a role would not be listed.
    stream->SetRoles(SNDStream::kRoleEncode);
    stream->SetChannels(1);
    stream->SetRate(uint16_t(m_microphoneRate));
    stream->SetQuality(m_recordingQuality);
    m_diffusionStream = stream;
    m_converter.AddStream(stream);
    // Raised last, when the stream that receives the samples is in place.
    m_capturing = true;
    return true;
}

bool SNDDevice::StartRecordingAsMusic(const char* name)
{
    if (!m_initialized || m_capturing || m_suspended) return false;
    // The samples go to the recording, not to a diffusion left from before.
    DestroyDiffusionStream();
    // A null name is taken as an empty one. The music extension is appended here, so callers pass
    // the name without it: "take" becomes "take." followed by the extension.
    m_recordingName.AssignCString(name ? name : "");
    m_recordingName.AppendChar('.');
    m_recordingName.AppendCString(ResourceFactory::GetTypeExtension(kResourceTypeMusic, 0));
    m_oggBuffer.SetSize(0);
    // The same mutex that LockMicrophoneInput takes when there is no diffusion stream, so a reader
    // or writer of the recording never meets a half-reset buffer.
    m_recordingMutex.Lock();
    m_recordingBuffer.SetSize(0);
    m_recordingFull = false;
    m_recordingMutex.Unlock();
    m_capturing = true;
    return true;
}

void SNDDevice::StopRecording()
{
    if (!m_initialized || !m_capturing || m_suspended) return;
    // Lowered before the slow work below, so that the recording no longer counts as running while
    // it is encoded.
    m_capturing = false;
    if (m_diffusionStream)
    {
        // Kept allocated until the next start or the shutdown.
        m_converter.RemoveStream(m_diffusionStream);
        return;
    }
    // The name comes from a script and names a plain file of the cache: the kernel refuses
    // ".." and backslashes (with its warning); a '/' would reach into another folder of it.
    const bool plainName = m_recordingName.FindFirstOf("/") == String::kNotFound;
    // A recording without samples, or with a name that reaches into a folder, is dropped without a
    // file; the buffers are released below in either case.
    if (plainName && m_recordingName.GetLength() > 0 && m_recordingBuffer.GetSize() != 0)
    {
        NormalizeRecording();
        if (EncodeRecording())
        {
            // The samples are no longer needed once they are encoded, so their memory is freed
            // before the file is written. When encoding fails, nothing is written.
            m_recordingBuffer.Empty(true);
            Kernel::GetInstance().CacheWriteFile(m_recordingName, m_oggBuffer);
        }
    }
    m_recordingName.Empty();
    m_recordingBuffer.Empty(true);
    m_oggBuffer.Empty(true);
}

// Chooses the mutex by whether a diffusion stream exists, and the unlock chooses again. The stream
// must therefore not be created or destroyed between the two calls, or the wrong mutex would be
// released.
void SNDDevice::LockMicrophoneInput()
{
    if (m_diffusionStream) m_diffusionStream->LockOutput();
    else m_recordingMutex.Lock();
}

void SNDDevice::UnlockMicrophoneInput()
{
    if (m_diffusionStream) m_diffusionStream->UnlockOutput();
    else m_recordingMutex.Unlock();
}

Buffer& SNDDevice::GetMicrophoneInput()
{
    // During a diffusion this is the stream's output, that is, coded bytes; for a recording it is
    // the raw 16-bit samples. Call it and use the reference only between the lock and unlock calls
    // above.
    return m_diffusionStream ? m_diffusionStream->GetOutput()->GetBuffer() : m_recordingBuffer;
}

void SNDDevice::ClearMicrophoneInput()
{
    // Consumes as much as the output holds right now, so the microphone lock has to be held from
    // reading the data to clearing it; bytes added in between would be lost unread.
    if (m_diffusionStream) m_diffusionStream->Consume(m_diffusionStream->GetOutput()->GetBuffer().GetSize());
    else m_recordingBuffer.SetSize(0);
}

bool SNDDevice::EnableSpectrumAnalyzer(bool enable)
{
    if (!enable)
    {
        // The two objects are tested one by one, because a start that got only one of them comes
        // through here to release it.
        if (m_spectrumTransform) Memory::Delete(m_spectrumTransform);
        if (m_spectrumInput) Memory::Delete(m_spectrumInput);
        m_spectrumTransform = nullptr;
        m_spectrumInput     = nullptr;
        return true;
    }
    if (!m_capabilities.supportsCapture) return false;
    // Already enabled: the transform is kept with the rate it was set up with, so a new microphone
    // rate needs the analyzer switched off and on again.
    if (m_spectrumTransform) return true;
    m_spectrumTransform = VEK_NEW(FFTransform, kMemoryTagSounds);
    m_spectrumInput     = VEK_NEW(FFTransform::Source, kMemoryTagSounds);
    if (!m_spectrumTransform || !m_spectrumInput)
    {
        EnableSpectrumAnalyzer(false);
        return false;
    }
    *m_spectrumInput = FFTransform::Source();
    m_spectrumTransform->Init(m_microphoneRate, kSpectrumPoints);
    return true;
}

// Takes effect when an encoder is next set up: at the next StartDiffusion, or when a running
// recording is stopped and encoded.
void SNDDevice::SetRecordingQuality(float quality) { m_recordingQuality = ClampUnit(quality); }

// Measures one block of microphone samples: its peak becomes the activity level, and with the
// analyzer on, a transform of its first samples becomes the spectrum levels. A block too short for
// the transform updates only the activity level and leaves the spectrum as it was.
void SNDDevice::AnalyzeMicrophoneInput(const uint8_t* data, uint32_t bytes)
{
    // Counts whole 16-bit samples, so an odd last byte is ignored.
    const uint32_t n = data ? bytes / 2 : 0;
    if (n == 0)
    {
        m_activityLevel = 0.0f;
        return;
    }
    uint32_t peak = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        const int32_t  v = int16_t(uint16_t(data[2 * i] | (data[2 * i + 1] << 8)));
        // Worked out in 32 bits, where -32768 has a positive counterpart. That sample gives a
        // level of exactly 1, and a peak of 16384 gives 0.5.
        const uint32_t m = uint32_t(v < 0 ? -v : v);
        if (m > peak) peak = m;
    }
    m_activityLevel = float(peak) / 32768.0f;
    if (!m_spectrumTransform || n < kMinAnalysedSamples) return;

    // Finds the largest power of two that fits both the samples and the limit: 3000 samples give
    // 2048, if the limit allows it, and the other 952 are not analysed.
    uint32_t length = 1;
    while (length * 2 <= n && length * 2 <= kMaxTransformLength) length *= 2;
    FFTransform::Source& input = *m_spectrumInput;
    input.channel              = 0;
    input.data                 = data;
    input.size                 = 2 * length;
    input.bytesPerSample       = 2;
    input.stereo               = false;
    input.position             = 0;
    if (!m_spectrumTransform->Compute(input, false)) return;

    const float*   magnitudes = m_spectrumTransform->GetOutput();
    const uint32_t used       = length / 2;
    const uint32_t width      = m_spectrumWidth;
    // Groups hold group + 1 values, which makes at most width + 1 of them; with the first passed
    // over, the rest fit the bands. For 1024 values and a width of 31, group is 32: 31 full groups
    // of 33 and one value left over.
    const uint32_t group      = used / (width + 1);
    uint32_t       bands[kMaxSpectrumWidth] = {};
    uint32_t       closed = 0, count = 0, highest = 0;
    for (uint32_t i = 0; i < used; ++i)
    {
        const float    m = magnitudes[i];
        // Brings the magnitude into the range of a 32-bit integer before the cast: negative values
        // and NaN become 0, and the cap is the largest float below 2^32. Fractions are cut off, so
        // magnitudes below 1 count as silence.
        const uint32_t v = m > 0.0f ? (m < 4294967040.0f ? uint32_t(m) : 0xFFFFFF00u) : 0;
        // A count of 0 marks the start of a group, where the first value replaces the maximum of
        // the group before.
        highest          = (count == 0 || v > highest) ? v : highest;
        if (++count == group + 1)
        {
            // The first group closed is passed over.
            if (closed >= 1 && closed - 1 < width) bands[closed - 1] = highest;
            ++closed;
            count = 0;
        }
    }
    // Closes a last group that did not fill up. In the example of 1024 values the single one left
    // over becomes band 30; without this the top band would stay 0.
    if (count > 0 && closed >= 1 && closed - 1 < width) bands[closed - 1] = highest;
    // A band of 255 gives 1, and louder ones go above it, as nothing is clamped here. Bands that
    // no group reached are 0.
    for (uint32_t b = 0; b < width; ++b) m_spectrumLevels[b] = float(bands[b]) / 255.0f;
}

// Raises a quiet recording in place until its loudest sample reaches full scale, in one pass to
// find the peak and one to scale. All samples share one factor, so their proportions are kept.
void SNDDevice::NormalizeRecording()
{
    const uint32_t n = m_recordingBuffer.GetSize() / 2;
    if (n == 0) return;
    uint8_t* data = m_recordingBuffer.GetData();
    uint32_t peak = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        const int32_t  v = int16_t(uint16_t(data[2 * i] | (data[2 * i + 1] << 8)));
        const uint32_t m = uint32_t(v < 0 ? -v : v);
        if (m > peak) peak = m;
    }
    // Silence has no factor and would divide by 0; a recording already at full scale has nothing
    // to gain.
    if (peak == 0 || peak >= 32767) return;
    const float factor = 32767.0f / float(peak);
    for (uint32_t i = 0; i < n; ++i)
    {
        const int32_t v      = int16_t(uint16_t(data[2 * i] | (data[2 * i + 1] << 8)));
        const float   scaled = float(v) * factor;
        // With a peak of 8192 the factor is just under 4, and a sample of 4096 becomes 16383.5,
        // cut to 16383. The bounds catch rounding at the peak, so that a result past the 16-bit
        // range cannot wrap to the opposite sign.
        const int32_t out    = scaled <= -32767.0f ? -32767 : (scaled >= 32768.0f ? 32767 : int32_t(scaled));
        data[2 * i]          = uint8_t(uint32_t(out) & 0xFF);
        data[2 * i + 1]      = uint8_t((uint32_t(out) >> 8) & 0xFF);
    }
}

bool SNDDevice::EncodeRecording()
{
    // The PCM is read as one channel at the rate held now, so the microphone rate has to stay the
    // same from the start of a recording to its end.
    return EncodeOggVorbis(m_recordingBuffer.GetData(), m_recordingBuffer.GetSize(), m_microphoneRate, m_recordingQuality,
                           m_oggBuffer);
}

// Encodes mono 16-bit little-endian PCM into a complete Ogg Vorbis image, replacing what was in
// the output. Samples go into libvorbis in chunks, come back as packets, and libogg gathers those
// into pages, which are appended as they fill.
bool SNDDevice::EncodeOggVorbis(const uint8_t* pcm, uint32_t bytes, uint32_t rate, float quality, Buffer& out)
{
    out.SetSize(0);
    // A rough guess that saves regrowing the buffer: 1000000 bytes at quality 0.1 reserve about
    // 100000. It is worked out as a double, so the cap is applied before the cast to 32 bits.
    const double reserve = double(bytes) * double(quality);
    out.Reserve(reserve > double(kMaxOggReserve) ? kMaxOggReserve : uint32_t(reserve));

    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, 1, long(rate), quality) != 0)
    {
        // Only the info exists at this point, so it alone is cleared; the output stays empty.
        vorbis_info_clear(&info);
        return false;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_comment_add_tag(&comment, kEncoderTag, kEncoderName);
    vorbis_dsp_state dsp;
    vorbis_block     block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);

    // Seeded from the time, without reseeding the process's own generator.
    unsigned int     seed = unsigned(time(nullptr));
    ogg_stream_state stream;
    // The random number is the serial number that marks the pages as belonging to this logical
    // stream.
    ogg_stream_init(&stream, rand_r(&seed));

    ogg_packet header, commentPacket, codebooks;
    // A decoder needs these three packets, in this order, before any audio: the identification,
    // the comments and the codebooks.
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentPacket, &codebooks);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentPacket);
    ogg_stream_packetin(&stream, &codebooks);
    ogg_page page;
    while (ogg_stream_flush(&stream, &page) != 0) AppendPage(out, page);

    const uint8_t* data      = pcm;
    // The length is made even, so that the loop below never splits a sample.
    uint32_t       remaining = bytes & ~1u;
    bool           ended     = false;
    bool           signalled = false;
    while (!ended)
    {
        if (remaining)
        {
            // 40000 bytes go in as 16384, 16384 and 7232 bytes, and a fourth pass signals the end.
            const uint32_t chunk   = remaining < kEncodeChunk ? remaining : kEncodeChunk;
            const uint32_t samples = chunk / 2;
            float**        buffer  = vorbis_analysis_buffer(&dsp, int(samples));
            // Dividing by 32768 maps the samples to the range from -1 up to just below 1, as
            // libvorbis expects: 16384 becomes 0.5.
            for (uint32_t i = 0; i < samples; ++i)
                buffer[0][i] = float(int16_t(uint16_t(data[2 * i] | (data[2 * i + 1] << 8)))) * (1.0f / 32768.0f);
            vorbis_analysis_wrote(&dsp, int(samples));
            data += chunk;
            remaining -= chunk;
        }
        else if (!signalled)
        {
            // Writing 0 samples tells libvorbis that the input is over. It then releases what it
            // still holds and marks the last packet, which makes libogg close the final page.
            // Empty input comes straight here.
            vorbis_analysis_wrote(&dsp, 0);
            signalled = true;
        }
        else
        {
            break; // the end was signalled and everything is out
        }
        bool wroteEnd = false;
        // A chunk may complete several blocks or none, so the encoder is drained until it asks for
        // more input; a block left here would only come out on a later pass.
        while (vorbis_analysis_blockout(&dsp, &block) == 1)
        {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1)
            {
                ogg_stream_packetin(&stream, &packet);
                while (!wroteEnd && ogg_stream_pageout(&stream, &page) != 0)
                {
                    AppendPage(out, page);
                    // The page with the end mark is the last one, and it ends both the paging and
                    // the outer loop.
                    if (ogg_page_eos(&page)) wroteEnd = true;
                }
            }
        }
        ended = wroteEnd;
    }

    // Released in the reverse order of their set-up: the block and the analysis state refer to the
    // info, which therefore goes last. Pages and packets point into memory owned by the libraries
    // and are not freed here.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return true;
}
