/*
 * Plays sounds, music, movie audio and handed-over PCM on OpenAL sources and reads the microphone,
 * with all state in globals of this file. Init makes the context and the sources; most other calls
 * work on whatever context is current. Short sounds go through CreateBuffer and PlaySound, which
 * picks a free voice. Streams own a slot with a ring of buffers, and slot i plays on source i.
 * Update has to be called regularly: it takes played buffers back, refills and queues them,
 * restarts streams that ran dry and polls the capture device. StopSource ends playback, while
 * FreeSlot gives up the slot itself.
 */
#include "EngineCore/LowLevel/Sound/OpenALBackend.h"
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alut.h>
#include <cstdio>
#include <cstring>
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Sound/OggMemoryStream.h"
#include "EngineCore/LowLevel/Sound/PCMHandOverBlock.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"
#include "EngineCore/LowLevel/Sound/VAGDecoder.h"

namespace
{
const char* const kSourcePath = "src/EngineCore/LowLevel/Sound/OpenALBackend";
const char* const kDashes     = "--------------------------------------------";
// OpenAL accepts only pitches above 0, so SetSoundPitch never goes below this value, 1/32 of the
// normal speed.
const float       kMinPitch   = 0.03125f;
// A rolloff factor at or below this counts as no distance attenuation: the source is then placed
// relative to the listener.
const float       kRelativeRolloff = 1e-6f;
const char* const kAUMagic    = ".snd";
const uint32_t    kAUHeaderSize = 24;

// One open stream: a music (reader over an Ogg Vorbis image), a buffer stream (a hand-over
// block) or a movie stream (the movie's decoded samples). Allocated with tag Sounds.
struct StreamSlot
{
    // At most one of block and movie is set, and both null means music. They are borrowed: freeing
    // the slot leaves the objects to their owners.
    PCMHandOverBlock* block;
    MOVMovie*         movie;
    OggMemoryStream   reader;
    ALuint            buffers[OpenALBackend::kStreamBuffers];
    // PCM byte position in the music at which the buffer of the same index begins. Only music
    // fills write it; the playback progress is worked out from it.
    uint64_t          blockStart[OpenALBackend::kStreamBuffers];
    uint32_t          blockSize[OpenALBackend::kStreamBuffers];
    // Whole length of a music in PCM bytes. It stays 0 for blocks and movies, and a value of 0 or
    // less makes the progress 0 and the start position ignored.
    int64_t           totalBytes;
    // Ring index of the next buffer to fill. Between oldestQueued and this index, modulo
    // kStreamBuffers, lie the buffers AL still holds.
    uint32_t          nextFill;
    uint32_t          oldestQueued;
    // Index into State::sources, not an AL name; -1 while a music is open but not playing, which
    // makes Update skip the slot.
    int32_t           source;
    // Queue length as the last PlayStream or Update saw it, not a live value.
    int32_t           queuedCount;

    StreamSlot() : block(nullptr), movie(nullptr), buffers(), blockStart(), blockSize(), totalBytes(0), nextFill(0), oldestQueued(0), source(-1), queuedCount(0) {}
};

// Init clears the whole struct with memset, so its members have to stay plain data without
// constructors.
struct State
{
    // Sources made at start, filled from index 0 without a gap. A name below this count can still
    // turn 0 later, when StopSource fails to make a replacement.
    uint32_t    sourceCount;
    // Where PlaySound starts looking for a free voice; it moves on with each sound played.
    uint32_t    nextVoice;
    ALuint      sources[OpenALBackend::kMaxSources];
    // The music playing on each source. Only PlayStream sets it, so block and movie slots do not
    // appear here.
    StreamSlot* sourceStream[OpenALBackend::kMaxSources];
    // Owned slots, null when free. The stream number given to callers is the index plus 1.
    StreamSlot* streamSlots[OpenALBackend::kStreamSlots];
    ALCcontext* context;
    ALCdevice*  device;
    bool        contextFromTest; // the context belongs to a test: Shutdown leaves it
};

State       g_state;
ALCcontext* g_testContext = nullptr;
// Each voice handed to a sound gets the next generation; never reset, so that a holder of a
// voice from before a restart cannot take a new sound's voice for its own.
uint32_t    g_voiceGenerations[OpenALBackend::kMaxSources];
uint32_t    g_lastGeneration = 0;

// The capture side: ALC's calls, or a test's.
void*   AlcOpen(const char* deviceName, uint32_t rate, int32_t format, int32_t samples) { return alcCaptureOpenDevice(deviceName, rate, format, samples); }
bool    AlcClose(void* d) { return alcCaptureCloseDevice(static_cast<ALCdevice*>(d)) == ALC_TRUE; }
void    AlcStart(void* d) { alcCaptureStart(static_cast<ALCdevice*>(d)); }
void    AlcStop(void* d) { alcCaptureStop(static_cast<ALCdevice*>(d)); }
int32_t AlcAvailable(void* d)
{
    ALCint n = 0;
    alcGetIntegerv(static_cast<ALCdevice*>(d), ALC_CAPTURE_SAMPLES, 1, &n);
    return n;
}
void AlcCapture(void* d, void* buffer, int32_t n) { alcCaptureSamples(static_cast<ALCdevice*>(d), buffer, n); }
const OpenALBackend::CaptureCalls kAlcCapture = {AlcOpen, AlcClose, AlcStart, AlcStop, AlcAvailable, AlcCapture};
const OpenALBackend::CaptureCalls* g_capture = &kAlcCapture;
void*  g_captureDevice = nullptr;
// Holds the samples of a single poll: PollCapture sets its size back to 0 when done, so nothing
// carries over to the next one.
Buffer g_captureBuffer;

// The sign is checked before the cast, or -1 would become a huge index. The name is checked as
// well, because a place below sourceCount may hold no source.
bool ValidSource(int32_t index) { return index >= 0 && uint32_t(index) < g_state.sourceCount && g_state.sources[index] != 0; }

// AL leaves the value untouched when it refuses a query, so the starting 0 is the answer for a bad
// source or property. The error then stays pending for the next alGetError.
ALint SourceInt(ALuint source, ALenum what)
{
    ALint value = 0;
    alGetSourcei(source, what, &value);
    return value;
}

// A paused voice stays taken, and so does a looping one whatever its state. That is why StopSource
// turns looping off: otherwise the voice would never be free again.
bool IsFreeVoice(uint32_t index)
{
    if (!ValidSource(int32_t(index))) return false;
    const ALuint source = g_state.sources[index];
    if (SourceInt(source, AL_LOOPING) == AL_TRUE) return false;
    const ALint state = SourceInt(source, AL_SOURCE_STATE);
    return state == AL_INITIAL || state == AL_STOPPED;
}

// Stream numbers start at 1: stream 1 is slot 0, and 0 names no stream. The answer is also null
// for a number whose slot is closed.
StreamSlot* SlotOf(uint32_t stream)
{
    if (stream < 1 || stream > OpenALBackend::kStreamSlots) return nullptr;
    return g_state.streamSlots[stream - 1];
}

void ReportDriverError(ALenum code)
{
    char scratch[64];
    Log::Warning(kLogChannelDebug, OpenALBackend::DescribeError(code, scratch, sizeof(scratch)));
}

// A stream source plays queued buffers only: no buffer of its own, no position.
void PrepareStreamSource(ALuint source, float gain)
{
    // Relative placement and a rolloff of 0 keep the listener's movement from changing how loud a
    // stream is.
    alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSourcef(source, AL_ROLLOFF_FACTOR, 0.0f);
    // AL refuses to queue onto a source that has a buffer attached directly, so this must come
    // before any alSourceQueueBuffers call.
    alSourcei(source, AL_BUFFER, 0);
    // A looping source would repeat its queue instead of running on through it to the newly filled
    // buffers.
    alSourcei(source, AL_LOOPING, AL_FALSE);
    alSourcef(source, AL_GAIN, gain);
    alSourcef(source, AL_PITCH, 1.0f);
}

// The samples the movie's player thread decoded, taken whole under its audio mutex.
bool FillMovieBuffer(MOVMovie& movie, ALuint buffer)
{
    if (!movie.IsAudioReady()) return false;
    movie.LockAudio();
    bool           filled   = false;
    // The count covers the samples of all channels, so the byte size is count * 2 for mono and
    // stereo alike. The bound 0x3FFFFFFF gives 0x7FFFFFFE bytes, which still fits the signed
    // 32-bit ALsizei.
    const uint32_t count    = movie.GetAudioSampleCount();
    const uint32_t channels = movie.GetAudioChannelCount();
    // A track of more than two channels never gets a slot; a batch too large for AL's sizes
    // is left for the movie to drop.
    if (count != 0 && (channels == 1 || channels == 2) && count <= 0x3FFFFFFFu)
    {
        const ALenum format = channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
        // AL copies the samples during this call, so they can be cleared right after it. Both
        // happen under one lock, or samples decoded in between would be lost.
        alBufferData(buffer, format, movie.GetAudioSamples(), ALsizei(count * 2), ALsizei(movie.GetAudioRate()));
        movie.ClearAudioSamples();
        filled = true;
    }
    movie.UnlockAudio();
    return filled;
}

// The AL format of 16-bit PCM with a channel count: mono and stereo, and the multichannel
// layouts of AL_EXT_MCFORMATS (4, 6, 7 and 8 channels); 0 when the device has none.
ALenum PCMFormat(uint32_t channels)
{
    const char* name = nullptr;
    switch (channels)
    {
    case 1: return AL_FORMAT_MONO16;
    case 2: return AL_FORMAT_STEREO16;
    case 4: name = "AL_FORMAT_QUAD16"; break;
    case 6: name = "AL_FORMAT_51CHN16"; break;
    case 7: name = "AL_FORMAT_61CHN16"; break;
    case 8: name = "AL_FORMAT_71CHN16"; break;
    default: return 0;
    }
    // The multichannel formats belong to an extension, so their values are looked up by name at
    // run time instead of taken from the base header.
    return alIsExtensionPresent("AL_EXT_MCFORMATS") ? alGetEnumValue(name) : 0;
}

// The format, or 0 after the line that says the device cannot play that many channels.
ALenum PlayableFormat(uint32_t channels)
{
    const ALenum format = PCMFormat(channels);
    if (!format) Log::WarningF(kLogChannelSound, "A sound of %u channels cannot be played.", channels);
    return format;
}

// Whether a RIFF WAVE image's chunks all lie inside its bytes (the external loader trusts the
// sizes it reads): the header, a "fmt " chunk of at least 16 bytes and a "data" chunk. Once
// both are found, fewer than a chunk header's bytes may trail, and the last chunk may lack
// its pad byte.
bool RIFFChunksInside(const uint8_t* bytes, uint32_t size)
{
    // The first 12 bytes are "RIFF", a size and "WAVE". The size in that header is not looked at;
    // only the real image size counts below.
    if (size < 12 || std::memcmp(bytes + 8, "WAVE", 4) != 0) return false;
    bool     format = false, data = false;
    // 64 bits wide, so that adding a chunk length near 4 GB cannot wrap back into the image and
    // loop.
    uint64_t at     = 12;
    while (at < size)
    {
        if (size - at < 8) return format && data;
        const uint8_t* chunk  = bytes + at;
        const uint32_t length = uint32_t(chunk[4]) | uint32_t(chunk[5]) << 8 | uint32_t(chunk[6]) << 16 | uint32_t(chunk[7]) << 24;
        // At least 8 bytes are known to remain here, so the subtraction cannot go below zero. A
        // length equal to what remains is still accepted.
        if (uint64_t(length) > size - at - 8) return false;
        if (std::memcmp(chunk, "fmt ", 4) == 0)
        {
            if (length < 16) return false;
            format = true;
        }
        else if (std::memcmp(chunk, "data", 4) == 0)
            data = true;
        // Chunks are padded to an even length: 5 data bytes advance by 8 + 5 + 1 = 14. With the
        // pad byte missing at the end of the image, at lands one past size and the loop simply
        // ends.
        at += 8 + uint64_t(length) + (length & 1);
    }
    return format && data;
}

// Whether an AU (".snd") image's 24-byte header lies inside its bytes and its data (from the
// header's offset, of the header's size) too. A size of "unknown" (all bits set) passes the
// end like any other that does not fit.
bool AUDataInside(const uint8_t* bytes, uint32_t size)
{
    if (size < kAUHeaderSize) return false;
    const auto bigEndian = [bytes](uint32_t at) {
        return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | uint32_t(bytes[at + 3]);
    };
    const uint32_t offset = bigEndian(4), length = bigEndian(8);
    // The offset is checked against the size before it is subtracted from it. In a 100-byte image
    // with offset 24, lengths up to 76 pass.
    return offset >= kAUHeaderSize && offset <= size && length <= size - offset;
}

// Whether the external loader, which trusts the sizes an image declares, reads it within its
// bytes: a RIFF image by its chunks, an AU image by its header. Images of other kinds are the
// loader's to judge.
bool LoaderReadsInside(const uint8_t* bytes, uint32_t size)
{
    if (size >= 4 && std::memcmp(bytes, "RIFF", 4) == 0) return RIFFChunksInside(bytes, size);
    if (size >= 4 && std::memcmp(bytes, kAUMagic, 4) == 0) return AUDataInside(bytes, size);
    return true;
}

// Puts the slot's next samples into one AL buffer; false means nothing was written and the buffer
// must not be queued. The buffer has to be the one at nextFill, since a music fill notes its
// position under that index. Advancing nextFill is left to the caller, once the fill has
// succeeded.
bool FillStreamBuffer(StreamSlot& slot, ALuint buffer)
{
    if (slot.movie) return FillMovieBuffer(*slot.movie, buffer);
    if (slot.block)
    {
        PCMHandOverBlock& block = *slot.block;
        // The writer and this reader share the buffer. Everything waiting is taken at once, and
        // the size is set to 0 under the same lock, so no bytes are played twice or dropped.
        block.Lock();
        Buffer& bytes = block.GetBuffer();
        bool    filled = false;
        if (bytes.GetSize() != 0 && block.GetChannels() <= 2)
        {
            const ALenum format = block.GetChannels() == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
            alBufferData(buffer, format, bytes.GetData(), ALsizei(bytes.GetSize()), ALsizei(block.GetRate()));
            bytes.SetSize(0);
            filled = true;
        }
        block.Unlock();
        return filled;
    }

    // One scratch block serves every music slot, so two fills must not run at the same time. AL
    // copies the bytes, which lets the next fill reuse it.
    static uint8_t  scratch[OpenALBackend::kMusicBlockSize];
    const uint32_t  channels = uint32_t(slot.reader.GetChannels());
    const ALenum    format   = PCMFormat(channels);
    // This also stops a reader that reports no channels, for which the division below would be by
    // zero. For 6 channels a frame is 12 bytes, and the block is rounded down to a multiple of 12.
    if (!format) return false;
    // Whole frames of every channel.
    const uint32_t  block    = OpenALBackend::kMusicBlockSize / (channels * 2) * (channels * 2);
    // Taken before the read, because ReadPCM moves the reader on past the block.
    const uint64_t  position = slot.reader.TellBytes();
    const int32_t   read     = slot.reader.ReadPCM(scratch, int32_t(block));
    if (read <= 0) return false;
    alBufferData(buffer, format, scratch, read, slot.reader.GetRate());
    slot.blockStart[slot.nextFill] = position;
    slot.blockSize[slot.nextFill]  = uint32_t(read);
    // The music goes on from its start after its last, short block.
    if (uint32_t(read) < block) slot.reader.Rewind();
    return true;
}

// Stops the source first, because AL does not delete buffers that a source still uses. The context
// holding them has to be current; FreeSlotOf sees to that during a suspension.
void FreeSlot(uint32_t index)
{
    StreamSlot* slot = g_state.streamSlots[index];
    if (!slot) return;
    if (slot->source >= 0) OpenALBackend::StopSource(slot->source);
    alDeleteBuffers(OpenALBackend::kStreamBuffers, slot->buffers);
    if (!slot->block && !slot->movie) slot->reader.Close();
    Memory::Delete(slot);
    g_state.streamSlots[index] = nullptr;
}

// Forgets slots without freeing them, so none may be open when this runs.
void CreateSources()
{
    g_state.nextVoice   = OpenALBackend::kFirstVoice;
    g_state.sourceCount = 0;
    std::memset(g_state.sources, 0, sizeof(g_state.sources));
    std::memset(g_state.sourceStream, 0, sizeof(g_state.sourceStream));
    std::memset(g_state.streamSlots, 0, sizeof(g_state.streamSlots));
    for (uint32_t i = 0; i < OpenALBackend::kMaxSources; ++i)
    {
        ALuint source = 0;
        alGenSources(1, &source);
        // A device may offer fewer sources than kMaxSources. The first refusal ends the loop, and
        // the backend works with the sources it got.
        if (alGetError() != AL_NO_ERROR) break;
        g_state.sources[i] = source;
        ++g_state.sourceCount;
    }
}

// AL answers null for a string it cannot give, and null must not reach the %s of the log lines.
const char* OrUnknown(const char* text) { return text && *text ? text : "Unknown"; }
const char* YesNo(bool value) { return value ? "Yes" : "No"; }
}

// Takes effect at the next Init; null goes back to a context opened by alut.
void OpenALBackend::SetContextForTests(ALCcontext_struct* context) { g_testContext = context; }

// Opens the context, fills in the device's capabilities, logs the driver and makes the sources. It
// reads m_initialized but never sets it, so the caller has to, or a second call would start over
// and clear the state.
bool OpenALBackend::Init(SNDDevice& device)
{
    if (device.m_initialized) return true;
    std::memset(&g_state, 0, sizeof(g_state));
    if (g_testContext)
    {
        // This form of alut's start opens no device or context, so the test's own context has to
        // be made current here.
        if (!alutInitWithoutContext(nullptr, nullptr) || !alcMakeContextCurrent(g_testContext))
        {
            Log::Warning(kLogChannelSound, "OpenAL could not be initialized.");
            return false;
        }
        g_state.contextFromTest = true;
    }
    else if (!alutInit(nullptr, nullptr))
    {
        Log::Warning(kLogChannelSound, "OpenAL could not be initialized.");
        return false;
    }
    // Reading the error clears it, so whatever start-up left behind is not blamed on the calls
    // that follow.
    alGetError();
    g_state.context = alcGetCurrentContext();
    g_state.device  = alcGetContextsDevice(g_state.context);

    SNDDeviceCapabilities& caps = device.m_capabilities;
    caps                        = SNDDeviceCapabilities();
    caps.musicChannels          = 2;
    caps.supportsCapture        = alcIsExtensionPresent(g_state.device, "ALC_EXT_CAPTURE") == ALC_TRUE;
    caps.supportsSuspend        = true;
    caps.supportsMemoryOggMusic = true;
    // CreateBuffer has no branch for Ogg data: such a sound has to arrive already decoded, as raw
    // PCM.
    caps.decodesOggSounds       = false;
    caps.supportsEFX            = false;
    caps.supportsEAX2           = alIsExtensionPresent("EAX2.0") == AL_TRUE;
    caps.supportsEAX3           = alIsExtensionPresent("EAX3.0") == AL_TRUE;
    caps.supportsEAX4           = alIsExtensionPresent("EAX4.0") == AL_TRUE;
    caps.supportsEAX5           = alIsExtensionPresent("EAX5.0") == AL_TRUE;
    caps.supportsASA            = false;

    Log::Message(kLogChannelSound, kDashes);
    Log::MessageF(kLogChannelSound, "SND Driver Vendor : %s", OrUnknown(alGetString(AL_VENDOR)));
    Log::MessageF(kLogChannelSound, "SND Driver : %s", OrUnknown(alGetString(AL_RENDERER)));
    Log::MessageF(kLogChannelSound, "SND Driver Version : %s", OrUnknown(alGetString(AL_VERSION)));
    Log::MessageF(kLogChannelSound, "SND Output default specifier : %s", OrUnknown(alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER)));
    if (caps.supportsCapture)
        Log::MessageF(kLogChannelSound, "SND Capture default specifier : %s",
                      OrUnknown(alcGetString(nullptr, ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER)));
    Log::Message(kLogChannelSound, kDashes);
    Log::MessageF(kLogChannelSound, "SND ASA Support : %s", YesNo(caps.supportsASA));
    Log::MessageF(kLogChannelSound, "SND EFX Support : %s", YesNo(caps.supportsEFX));
    Log::MessageF(kLogChannelSound, "SND EAX 2.0 Support : %s", YesNo(caps.supportsEAX2));
    Log::MessageF(kLogChannelSound, "SND EAX 3.0 Support : %s", YesNo(caps.supportsEAX3));
    Log::MessageF(kLogChannelSound, "SND EAX 4.0 Support : %s", YesNo(caps.supportsEAX4));
    Log::MessageF(kLogChannelSound, "SND EAX 5.0 Support : %s", YesNo(caps.supportsEAX5));

    CreateSources();
    return true;
}

// Goes from the users of the context down to the context itself: capture, playing sounds, stream
// slots, sources, then alut. Deleting sources and buffers needs a current context, so a suspended
// device gets its context back first.
bool OpenALBackend::Shutdown(SNDDevice& device)
{
    if (g_captureDevice)
    {
        g_capture->stop(g_captureDevice);
        g_capture->close(g_captureDevice);
        g_captureDevice = nullptr;
    }
    g_captureBuffer.Empty(true);
    if (device.m_suspended)
    {
        // The sources go with the context, which a suspension left not current.
        alcMakeContextCurrent(g_state.context);
        alcProcessContext(g_state.context);
    }
    StopAllSounds();
    // Open stream slots would keep their readers, buffers and blocks past the output.
    for (uint32_t i = 0; i < kStreamSlots; ++i) FreeSlot(i);
    for (uint32_t i = 0; i < g_state.sourceCount; ++i)
        if (g_state.sources[i]) alDeleteSources(1, &g_state.sources[i]);
    std::memset(g_state.sources, 0, sizeof(g_state.sources));
    std::memset(g_state.sourceStream, 0, sizeof(g_state.sourceStream));
    g_state.sourceCount = 0;
    // Closes the context and device only if alutInit opened them; a context brought by a test
    // stays open.
    alutExit();
    g_state.context = nullptr;
    g_state.device  = nullptr;
    return true;
}

// The device holds its mutex: the converter's thread reads the suspension as it opens and
// closes its slots.
void OpenALBackend::Suspend(SNDDevice& device, bool suspend)
{
    if (suspend)
    {
        // While this flag is set no context is current. FreeSlotOf and Shutdown read it to know
        // that they must bring the context back before touching AL objects.
        device.m_suspended = true;
        alGetError();
        alcMakeContextCurrent(nullptr);
        alcSuspendContext(g_state.context);
    }
    else
    {
        alGetError();
        alcMakeContextCurrent(g_state.context);
        alcProcessContext(g_state.context);
        device.m_suspended = false;
    }
}

// Moves the listener, then serves each slot that has a source in a fixed order: take back played
// buffers, refill, queue, and restart if needed. The microphone is polled last, also when no
// stream is open.
void OpenALBackend::Update(SNDDevice& device, const float* position, const float* forward, const float* up)
{
    if (position && forward && up)
    {
        alListener3f(AL_POSITION, position[0], position[1], position[2]);
        // AL expects both vectors in one array, forward first and up second.
        const ALfloat orientation[6] = {forward[0], forward[1], forward[2], up[0], up[1], up[2]};
        alListenerfv(AL_ORIENTATION, orientation);
    }

    for (uint32_t i = 0; i < kStreamSlots; ++i)
    {
        StreamSlot* slot = g_state.streamSlots[i];
        // Skips free slots, music that is open but not playing, and places whose source could not
        // be made again.
        if (!slot || slot->source < 0 || !ValidSource(slot->source)) continue;
        const ALuint source = g_state.sources[slot->source];

        ALint processed = SourceInt(source, AL_BUFFERS_PROCESSED);
        if (processed > 0)
        {
            // Keeps the count within the done array, whatever the driver answers.
            if (processed > ALint(kStreamBuffers)) processed = kStreamBuffers;
            ALuint done[kStreamBuffers];
            alSourceUnqueueBuffers(source, processed, done);
            // Buffers come back in the order they were queued, so the oldest index moves by the
            // count taken. In a ring of 4, index 3 with 2 processed becomes (3 + 2) % 4 = 1.
            slot->oldestQueued = (slot->oldestQueued + uint32_t(processed)) % kStreamBuffers;
        }
        ALint queued = SourceInt(source, AL_BUFFERS_QUEUED);
        if (queued <= ALint(kStreamBuffers) - 1)
        {
            // The smaller of the free buffers and kRefillsPerUpdate, which bounds the decoding
            // done in one frame. With 3 free and a bound of 2, two fills are tried.
            const uint32_t attempts = kStreamBuffers - uint32_t(queued) < kRefillsPerUpdate ? kStreamBuffers - uint32_t(queued) : kRefillsPerUpdate;
            for (uint32_t a = 0; a < attempts; ++a)
            {
                // After a failed fill the index stays, so the next attempt uses the same buffer
                // and the ring keeps its order. Data can be given to this buffer because it is not
                // in the queue: nextFill moves on only after queueing.
                if (!FillStreamBuffer(*slot, slot->buffers[slot->nextFill])) continue;
                alSourceQueueBuffers(source, 1, &slot->buffers[slot->nextFill]);
                slot->nextFill = (slot->nextFill + 1) % kStreamBuffers;
            }
        }
        queued = SourceInt(source, AL_BUFFERS_QUEUED);
        // The queue is still filled for a stopped movie; only the source is held, so the sound
        // goes on from the same point later.
        if (slot->movie && (slot->movie->GetMovieFlags() & MOVMovie::kFlagStopped)) alSourcePause(source);
        // A stream that ran dry stopped by itself: it plays again once it has a buffer; so
        // does a movie's that was paused while its movie was stopped.
        else if (queued > 0 && (!IsSoundPlaying(slot->source) || (slot->movie && SourceInt(source, AL_SOURCE_STATE) == AL_PAUSED)))
            alSourcePlay(source);
        slot->queuedCount = queued;
    }
    PollCapture(device);
}

void OpenALBackend::SetListenerGain(float gain) { alListenerf(AL_GAIN, gain); }

// Overwrites the gain each source was given on its own, streams included.
void OpenALBackend::SetAllSourcesGain(float gain)
{
    for (uint32_t i = 0; i < g_state.sourceCount; ++i)
        if (g_state.sources[i]) alSourcef(g_state.sources[i], AL_GAIN, gain);
}

// Known codes answer a fixed text. Any other code is written into scratch, so the result is then
// valid only as long as the caller's array. ALUT and AL codes lie in separate ranges and can share
// one switch.
const char* OpenALBackend::DescribeError(int32_t code, char* scratch, uint32_t scratchSize)
{
    switch (code)
    {
    case 0x200: return "SND Driver Error : ALUT ran out of memory.";
    case 0x203: return "SND Driver Error : ALUT has not been initialised.";
    case 0x204: return "SND Driver Error : There is no current AL context.";
    case 0x205: return "SND Driver Error : There was already an AL error on entry to alutCreateBufferFromFileImage.";
    case 0x206: return "SND Driver Error : There was already an ALC error on entry to alutCreateBufferFromFileImage.";
    case 0x20C: return "SND Driver Error : There was an error generating an AL buffer.";
    case 0x20D: return "SND Driver Error : There was an error passing buffer data to AL.";
    case 0x20F: return "SND Driver Error : Unsupported file type.";
    case 0x210: return "SND Driver Error : Unsupported mode within an otherwise usable file type.";
    case 0x211: return "SND Driver Error : The sound data was corrupt or truncated.";
    case AL_INVALID_NAME: return "SND Driver Error : AL_INVALID_NAME";
    case AL_INVALID_ENUM: return "SND Driver Error : AL_INVALID_ENUM";
    case AL_INVALID_VALUE: return "SND Driver Error : AL_INVALID_VALUE";
    case AL_INVALID_OPERATION: return "SND Driver Error : AL_INVALID_OPERATION";
    case AL_OUT_OF_MEMORY: return "SND Driver Error : AL_OUT_OF_MEMORY";
    default: std::snprintf(scratch, scratchSize, "SND Driver Error : %d", code); return scratch;
    }
}

// Makes an AL buffer from raw PCM, a VAG image, or a file image that alut reads. On success out
// holds the buffer, which the caller gives back through DeleteBuffer. Failures after the first
// check are logged, and the function answers false.
bool OpenALBackend::CreateBuffer(uint32_t& out, const void* data, uint32_t size, bool raw, uint32_t channels, uint32_t rate)
{
    if (!data || size == 0) return false;
    // Without data the caller's value is left as it was; from here on 0 means that no sound was
    // made.
    out               = 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    ALenum         error = AL_NO_ERROR;
    // alGetError clears the error as it reads it. Once a branch has fetched it, this flag makes
    // the final report use the kept code instead of asking again and getting none.
    bool           errorTaken = false;
    // An error left pending by an unrelated earlier call would be taken for this one's.
    alGetError();
    if (raw)
    {
        const ALenum format = PlayableFormat(channels);
        if (!format) return false;
        ALuint buffer = 0;
        alGenBuffers(1, &buffer);
        if (alIsBuffer(buffer))
        {
            alBufferData(buffer, format, data, ALsizei(size), ALsizei(rate));
            error = alGetError();
            // Data AL refused leaves a buffer without data: not a sound.
            if (error != AL_NO_ERROR) alDeleteBuffers(1, &buffer), buffer = 0, errorTaken = true;
            out = buffer;
        }
    }
    else if (size >= 4 && std::memcmp(bytes, "VAGp", 4) == 0)
    {
        // The room for every whole block, counted in 64 bits.
        const uint64_t capacity = VAGOutputCapacity(size);
        // ALsizei is signed and 32 bits wide, so a capacity of 0 or above 0x7FFFFFFF is not even
        // allocated. The image then ends like one that decoded to nothing.
        uint8_t*       pcm      = capacity && capacity <= 0x7FFFFFFFu ? static_cast<uint8_t*>(Memory::Alloc(uint32_t(capacity), kMemoryTagSounds, kSourcePath, __LINE__)) : nullptr;
        uint64_t       written  = 0;
        if (pcm) DecodeVAG(bytes, size, capacity, pcm, written);
        // Only bytes really decoded make a buffer; the capacity is just an upper bound.
        if (written)
        {
            ALuint buffer = 0;
            alGenBuffers(1, &buffer);
            alBufferData(buffer, AL_FORMAT_MONO16, pcm, ALsizei(written), kVAGRate);
            error = alGetError();
            if (error != AL_NO_ERROR) alDeleteBuffers(1, &buffer), buffer = 0, errorTaken = true;
            out = buffer;
        }
        // AL has its own copy by now, and the block is freed with the size it was allocated with.
        if (pcm) Memory::Free(pcm, uint32_t(capacity));
    }
    else if (!LoaderReadsInside(bytes, size))
    {
        // Refused before the loader could read past the image's bytes.
        error      = 0x211;
        errorTaken = true;
    }
    else
    {
        out = alutCreateBufferFromFileImage(data, ALsizei(size));
    }
    if (out != 0) return true;

    // 0xFF begins an MPEG audio frame header. The first byte can be read because a size of 0 was
    // refused at the top.
    if (bytes[0] == 0xFF) Log::Warning(kLogChannelSound, "MP3 files not supported anymore. Use OGG Vorbis instead.");
    ReportDriverError(errorTaken ? error : alGetError());
    return false;
}

// AL does not delete a buffer that a source still holds, so every source playing it is stopped and
// detached first. Stopping comes before detaching, because AL lets the buffer change only on a
// source that is not playing or paused.
void OpenALBackend::DeleteBuffer(uint32_t buffer)
{
    for (uint32_t i = 0; i < g_state.sourceCount; ++i)
    {
        const ALuint source = g_state.sources[i];
        if (!source || ALuint(SourceInt(source, AL_BUFFER)) != buffer) continue;
        alSourceStop(source);
        alSourcei(source, AL_BUFFER, 0);
    }
    const ALuint name = buffer;
    alDeleteBuffers(1, &name);
}

float OpenALBackend::GetBufferDuration(uint32_t buffer)
{
    // 0 is AL's null buffer, which has no data.
    if (buffer == 0 || !alIsBuffer(buffer)) return 0.0f;
    ALint size = 0, bits = 0, channels = 0, frequency = 0;
    alGetBufferi(buffer, AL_SIZE, &size);
    alGetBufferi(buffer, AL_BITS, &bits);
    alGetBufferi(buffer, AL_CHANNELS, &channels);
    alGetBufferi(buffer, AL_FREQUENCY, &frequency);
    // Each value is a divisor or the size, so a 0 means no duration. For 176400 bytes of 16-bit
    // stereo at 44100 Hz the result is 176400 / 2 / 2 / 44100 = 1 second.
    if (size <= 0 || bits <= 0 || channels <= 0 || frequency <= 0) return 0.0f;
    return float(size) / (float(bits) / 8.0f) / float(channels) / float(frequency);
}

// Answers the index of the voice taken, or -1 when every voice is busy: a playing sound is never
// cut off for a new one. A voice is reused after its sound ends, so a holder has to compare
// GetVoiceGeneration to know it is still its own.
int32_t OpenALBackend::PlaySound(uint32_t buffer, float duration, float gain, bool loop, float startProgress, const float* position,
                                 float rolloffFactor, float referenceDistance)
{
    // Two passes cover each voice once. With nextVoice at 20 and 32 sources, 20 to 31 are tried
    // first, then kFirstVoice to 19.
    int32_t taken = -1;
    for (uint32_t i = g_state.nextVoice; i < g_state.sourceCount && taken < 0; ++i)
        if (IsFreeVoice(i)) taken = int32_t(i);
    for (uint32_t i = kFirstVoice; taken < 0 && g_state.nextVoice > kFirstVoice && i < g_state.nextVoice && i < g_state.sourceCount; ++i)
        if (IsFreeVoice(i)) taken = int32_t(i);
    if (taken < 0) return -1;
    // The next search starts behind this voice, so one that has just been used comes up again as
    // late as possible. After the last source it wraps to kFirstVoice.
    g_state.nextVoice = uint32_t(taken) + 1 < g_state.sourceCount ? uint32_t(taken) + 1 : kFirstVoice;

    const ALuint source           = g_state.sources[taken];
    g_state.sourceStream[taken]   = nullptr;
    // 0 is never a generation: it is what a voice never handed out answers.
    if (++g_lastGeneration == 0) ++g_lastGeneration;
    g_voiceGenerations[taken] = g_lastGeneration;
    if (position) alSource3f(source, AL_POSITION, position[0], position[1], position[2]);
    else          alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSourcei(source, AL_SOURCE_RELATIVE, rolloffFactor <= kRelativeRolloff ? AL_TRUE : AL_FALSE);
    alSourcef(source, AL_ROLLOFF_FACTOR, rolloffFactor);
    alSourcef(source, AL_REFERENCE_DISTANCE, referenceDistance);
    // AL allows this only on a source that is neither playing nor paused, which IsFreeVoice has
    // ensured. The start offset below refers to this buffer, so it has to be attached first.
    alSourcei(source, AL_BUFFER, ALint(buffer));
    alSourcei(source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
    alSourcef(source, AL_GAIN, gain);
    alSourcef(source, AL_PITCH, 1.0f);
    // The progress is a fraction of the caller's duration: 0.25 of 8 seconds starts at second 2.
    // Set before the play call, it applies from the first sample heard.
    alSourcef(source, AL_SEC_OFFSET, startProgress * duration);
    alSourcePlay(source);
    return taken;
}

// Ends whatever plays on the source and leaves it ready for new use. A music's slot stays open,
// detached and rewound, so PlayStream can start it again.
void OpenALBackend::StopSource(int32_t index)
{
    if (!ValidSource(index)) return;
    // A reference, so that a replacement source lands in the table. The index stays the same while
    // the AL name may change; callers should hold on to the index.
    ALuint& source = g_state.sources[index];
    alSourcei(source, AL_LOOPING, AL_FALSE);
    alSourceStop(source);
    alSourceRewind(source);
    if (SourceInt(source, AL_BUFFERS_QUEUED) > 0)
    {
        // A source with a queue is made anew in the same place.
        alDeleteSources(1, &source);
        source = 0;
        // An error left by an earlier call (a query on a source's empty buffer slot) must not be
        // taken for this one, or the place would stay without a source for good.
        alGetError();
        alGenSources(1, &source);
        if (alGetError() != AL_NO_ERROR) source = 0;
    }
    StreamSlot* slot = g_state.sourceStream[index];
    if (slot)
    {
        // PlayStream queues from buffer 0, and the source's queue is gone, so the ring starts over
        // together with it.
        slot->nextFill = slot->oldestQueued = 0;
        slot->queuedCount = 0;
        slot->source      = -1;
        if (!slot->block && !slot->movie) slot->reader.Rewind();
        g_state.sourceStream[index] = nullptr;
    }
}

void OpenALBackend::StopAllSounds()
{
    for (uint32_t i = 0; i < g_state.sourceCount; ++i) StopSource(int32_t(i));
}

// Playing a source that is already playing starts it from the beginning, so pause = false is meant
// for a paused one. PauseAllSounds checks the state for this reason.
void OpenALBackend::PauseSound(int32_t index, bool pause)
{
    if (!ValidSource(index)) return;
    if (pause) alSourcePause(g_state.sources[index]);
    else       alSourcePlay(g_state.sources[index]);
}

void OpenALBackend::PauseAllSounds(bool pause)
{
    for (uint32_t i = 0; i < g_state.sourceCount; ++i)
    {
        if (!g_state.sources[i]) continue;
        // Only what plays is paused, and only what is paused plays again.
        const ALint state = SourceInt(g_state.sources[i], AL_SOURCE_STATE);
        if (pause && state == AL_PLAYING) alSourcePause(g_state.sources[i]);
        else if (!pause && state == AL_PAUSED) alSourcePlay(g_state.sources[i]);
    }
}

void OpenALBackend::SetSourceGain(int32_t index, float gain)
{
    if (ValidSource(index)) alSourcef(g_state.sources[index], AL_GAIN, gain);
}

void OpenALBackend::SetSoundLooping(int32_t index, bool loop)
{
    if (ValidSource(index)) alSourcei(g_state.sources[index], AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
}

void OpenALBackend::SetSoundPitch(int32_t index, float pitch)
{
    // Written so that a NaN also fails the comparison and becomes kMinPitch; a pitch of 0 gives
    // 0.03125.
    if (ValidSource(index)) alSourcef(g_state.sources[index], AL_PITCH, pitch > kMinPitch ? pitch : kMinPitch);
}

void OpenALBackend::SetSoundPlaybackProgress(int32_t index, float progress)
{
    // A voice that has finished is left alone; a paused one can still be moved.
    if (!IsSoundPlaying(index)) return;
    const ALuint source = g_state.sources[index];
    const ALuint buffer = ALuint(SourceInt(source, AL_BUFFER));
    ALint        size = 0, bits = 0, channels = 0;
    alGetBufferi(buffer, AL_SIZE, &size);
    alGetBufferi(buffer, AL_BITS, &bits);
    alGetBufferi(buffer, AL_CHANNELS, &channels);
    // OpenAL takes offsets before the buffer's end only: the end is its last whole sample frame.
    const ALint  frame  = bits > 0 && channels > 0 ? bits / 8 * channels : 1;
    const ALint  last   = size > frame ? size - frame : 0;
    // In double, because a float holds whole byte counts exactly only up to 16777216.
    const double offset = double(size) * double(progress);
    // Rounded down to a whole frame, or the channels would be split. In 1000 bytes of 16-bit
    // stereo the frame is 4 and last is 996: an offset of 333.5 becomes 332, and a progress of 1
    // becomes 996.
    const ALint  bytes  = offset >= double(last) ? last : (offset > 0.0 ? ALint(offset) / frame * frame : 0);
    alSourcei(source, AL_BYTE_OFFSET, bytes);
}

// For a music the answer comes from the positions noted when its blocks were decoded, for other
// sources from the byte offset in their buffer. A voice that is not playing answers 0.
float OpenALBackend::GetSoundPlaybackProgress(int32_t index)
{
    if (!IsSoundPlaying(index)) return 0.0f;
    const ALuint source = g_state.sources[index];
    ALint        size   = 0;
    alGetBufferi(ALuint(SourceInt(source, AL_BUFFER)), AL_SIZE, &size);
    const StreamSlot* slot = g_state.sourceStream[index];
    if (slot && !slot->block)
    {
        if (slot->totalBytes <= 0) return 0.0f;
        // Counts the oldest queued block as played, so the value moves in steps of a block. A
        // block starting at 65536 with 32768 bytes, in a music of 196608, gives 98304 / 196608 =
        // 0.5.
        return float(double(slot->blockStart[slot->oldestQueued] + uint64_t(size > 0 ? size : 0)) / double(slot->totalBytes));
    }
    if (size <= 0) return 0.0f;
    const float progress = float(SourceInt(source, AL_BYTE_OFFSET)) / float(size);
    return progress > 0.0f ? (progress < 1.0f ? progress : 1.0f) : 0.0f;
}

// Paused and looping sources count as playing. Update relies on this: it restarts a stream that
// ran dry but leaves a paused music paused.
bool OpenALBackend::IsSoundPlaying(int32_t index)
{
    if (!ValidSource(index)) return false;
    const ALuint source = g_state.sources[index];
    const ALint  state  = SourceInt(source, AL_SOURCE_STATE);
    return SourceInt(source, AL_LOOPING) == AL_TRUE || state == AL_PLAYING || state == AL_PAUSED;
}

bool OpenALBackend::IsSoundPaused(int32_t index)
{
    return ValidSource(index) && SourceInt(g_state.sources[index], AL_SOURCE_STATE) == AL_PAUSED;
}

void OpenALBackend::SetSoundPosition(int32_t index, const float* position)
{
    if (ValidSource(index) && position) alSource3f(g_state.sources[index], AL_POSITION, position[0], position[1], position[2]);
}

void OpenALBackend::SetSoundRolloffFactor(int32_t index, float factor)
{
    if (!ValidSource(index)) return;
    alSourcef(g_state.sources[index], AL_ROLLOFF_FACTOR, factor);
    // The same rule as in PlaySound, applied again because the factor may cross the threshold in
    // either direction.
    alSourcei(g_state.sources[index], AL_SOURCE_RELATIVE, factor <= kRelativeRolloff ? AL_TRUE : AL_FALSE);
}

void OpenALBackend::SetSoundReferenceDistance(int32_t index, float distance)
{
    if (ValidSource(index)) alSourcef(g_state.sources[index], AL_REFERENCE_DISTANCE, distance);
}

// The reader works on the caller's bytes without a copy, so the image has to stay alive until
// CloseStream. The stream number is written only on success.
bool OpenALBackend::OpenStream(uint32_t& stream, const void* image, uint32_t size)
{
    // The size is tested before the comparison, which reads 4 bytes.
    if (!image || size <= 3 || std::memcmp(image, "OggS", 4) != 0) return false;
    uint32_t index = 0;
    while (index < kStreamSlots && g_state.streamSlots[index]) ++index;
    if (index == kStreamSlots) return false;
    StreamSlot* slot = VEK_NEW(StreamSlot, kMemoryTagSounds);
    if (!slot) return false;
    if (!slot->reader.Open(image, size) || !PlayableFormat(uint32_t(slot->reader.GetChannels())))
    {
        Memory::Delete(slot);
        return false;
    }
    // Made only after the reader and the format are accepted, so the failure path above has no AL
    // buffers to delete.
    alGenBuffers(kStreamBuffers, slot->buffers);
    slot->totalBytes           = slot->reader.GetTotalBytes();
    slot->source               = -1;
    g_state.streamSlots[index] = slot;
    stream                     = index + 1;
    return true;
}

void OpenALBackend::CloseStream(SNDDevice& device, uint32_t stream)
{
    if (!SlotOf(stream)) return;
    FreeSlotOf(device, stream - 1);
}

// Starts an open music on the source with the index stream - 1 and answers that index, or -1 for a
// closed number, another kind of stream or a missing source. The buffers are filled before
// playback starts, so the first sound does not wait for an Update.
int32_t OpenALBackend::PlayStream(uint32_t stream, float gain, float startProgress)
{
    StreamSlot* slot = SlotOf(stream);
    if (!slot || slot->block || slot->movie) return -1;
    const int32_t index = int32_t(stream - 1);
    if (!ValidSource(index)) return -1;
    slot->source                = index;
    g_state.sourceStream[index] = slot;
    // The start is a fraction of the stream: outside 0..1 (NaN included) it never reaches the
    // seek's integer.
    const double start = startProgress > 1e-6f ? (startProgress < 1.0f ? double(startProgress) : 1.0) : 0.0;
    // Half of a music of 1000000 bytes seeks to byte 500000. For a start of 0 nothing is sought:
    // the reader goes on from where it stands, which is the beginning after OpenStream or
    // StopSource.
    if (start > 0.0 && slot->totalBytes > 0) slot->reader.SeekBytes(uint64_t(double(slot->totalBytes) * start));

    // The queue call below passes the buffers array from its first element, so filling has to
    // begin at index 0 for the order to match.
    slot->nextFill = slot->oldestQueued = 0;
    slot->queuedCount                   = 0;
    // Stops at the first fill that fails, so a music may start with fewer buffers. One that ends
    // in a short block is rewound there, and the following buffers then hold its beginning again.
    while (slot->queuedCount < int32_t(kStreamBuffers) && FillStreamBuffer(*slot, slot->buffers[slot->nextFill]))
    {
        ++slot->queuedCount;
        slot->nextFill = (slot->nextFill + 1) % kStreamBuffers;
    }
    const ALuint source = g_state.sources[index];
    PrepareStreamSource(source, gain);
    if (slot->queuedCount > 0) alSourceQueueBuffers(source, slot->queuedCount, slot->buffers);
    alSourcePlay(source);
    return index;
}

// This is the reader's position, so it runs ahead of what is heard by the blocks still queued.
float OpenALBackend::GetStreamPlaybackTime(uint32_t stream)
{
    const StreamSlot* slot = SlotOf(stream);
    return slot && !slot->block && !slot->movie ? slot->reader.TellSeconds() : 0.0f;
}

float OpenALBackend::GetStreamDuration(uint32_t stream)
{
    const StreamSlot* slot = SlotOf(stream);
    return slot && !slot->block && !slot->movie ? slot->reader.GetDuration() : 0.0f;
}

namespace
{
// A slot that plays on its own source from the first free slot on: the buffer and movie kinds.
// Its source is made ready and left paused (or stopped, with nothing queued yet); the Update
// that queues a buffer plays it.
StreamSlot* OpenOwnSlot()
{
    uint32_t index = 0;
    while (index < OpenALBackend::kStreamSlots && g_state.streamSlots[index]) ++index;
    if (index == OpenALBackend::kStreamSlots || !ValidSource(int32_t(index))) return nullptr;
    StreamSlot* slot = VEK_NEW(StreamSlot, kMemoryTagSounds);
    if (!slot) return nullptr;
    alGenBuffers(OpenALBackend::kStreamBuffers, slot->buffers);
    g_state.streamSlots[index] = slot;
    // State::sourceStream is not set for this slot, so StopSource leaves its fields alone and
    // Update goes on serving it.
    slot->source               = int32_t(index);
    const ALuint source        = g_state.sources[index];
    PrepareStreamSource(source, 1.0f);
    alSourcePlay(source);
    alSourcePause(source);
    // Neither block nor movie is set yet, and until then the slot looks like a music with a closed
    // reader. The caller has to set one before the next Update.
    return slot;
}

StreamSlot* MovieSlotOf(const MOVMovie* movie, uint32_t* index = nullptr)
{
    // A null movie finds nothing: music and block slots hold a null movie, and the comparison
    // would otherwise match one of them.
    for (uint32_t i = 0; movie && i < OpenALBackend::kStreamSlots; ++i)
    {
        if (g_state.streamSlots[i] && g_state.streamSlots[i]->movie == movie)
        {
            if (index) *index = i;
            return g_state.streamSlots[i];
        }
    }
    return nullptr;
}
}

bool OpenALBackend::OpenMovieStream(MOVMovie* movie)
{
    if (!movie || !movie->HasVorbis()) return false;
    // One slot per movie: a second open keeps the first.
    if (MovieSlotOf(movie)) return true;
    const uint32_t channels = movie->GetAudioChannelCount();
    if (channels > 2)
    {
        // Said once here: the movie plays without sound.
        Log::Warning(kLogChannelNone, "Too many audio channels (1 or 2 supported)");
        return false;
    }
    // Without channels or a rate there is no format to give AL, so no slot is taken.
    if (channels == 0 || movie->GetAudioRate() == 0) return false;
    StreamSlot* slot = OpenOwnSlot();
    if (!slot) return false;
    slot->movie = movie;
    return true;
}

void OpenALBackend::CloseMovieStream(SNDDevice& device, MOVMovie* movie)
{
    uint32_t index = 0;
    if (MovieSlotOf(movie, &index)) FreeSlotOf(device, index);
}

void OpenALBackend::FreeSlotOf(SNDDevice& device, uint32_t index)
{
    // A suspension left no context current; the slot's source and buffers live in it, and
    // without it the source would play on after the resume and the buffers stay allocated.
    if (device.m_suspended) alcMakeContextCurrent(g_state.context);
    FreeSlot(index);
    // Back to no current context, as Suspend left it.
    if (device.m_suspended) alcMakeContextCurrent(nullptr);
}

float OpenALBackend::GetMovieStreamQueuedTime(MOVMovie* movie)
{
    const StreamSlot* slot = MovieSlotOf(movie);
    if (!slot) return 0.0f;
    // Bytes of 16-bit PCM per second: stereo at 48000 Hz gives 2 * 48000 * 2 = 192000. The time is
    // an estimate, since each queued buffer is counted as kMusicBlockSize bytes, whatever size the
    // movie's batch had.
    const double perSecond = double(movie->GetAudioChannelCount()) * double(movie->GetAudioRate()) * 2.0;
    return perSecond > 0.0 ? float(double(slot->queuedCount) * kMusicBlockSize / perSecond) : 0.0f;
}

// Keeps only the pointer, which Update locks and reads, so the block has to outlive the stream.
// CloseBufferStream finds the slot by the same pointer.
bool OpenALBackend::OpenBufferStream(PCMHandOverBlock* block)
{
    if (!block) return false;
    StreamSlot* slot = OpenOwnSlot();
    if (!slot) return false;
    slot->block = block;
    return true;
}

void OpenALBackend::CloseBufferStream(SNDDevice& device, PCMHandOverBlock* block)
{
    // Music and movie slots have a null block, so searching for null would close one of those.
    if (!block) return;
    for (uint32_t i = 0; i < kStreamSlots; ++i)
    {
        if (g_state.streamSlots[i] && g_state.streamSlots[i]->block == block)
        {
            FreeSlotOf(device, i);
            return;
        }
    }
}

uint32_t OpenALBackend::GetSourceCount() { return g_state.sourceCount; }
uint32_t OpenALBackend::GetSourceName(uint32_t index) { return index < g_state.sourceCount ? g_state.sources[index] : 0; }
uint32_t OpenALBackend::GetNextVoice() { return g_state.nextVoice; }
// Checked against kMaxSources, the array's size, rather than sourceCount: generations outlive a
// restart that may have made fewer sources. Indexes below kFirstVoice answer 0.
uint32_t OpenALBackend::GetVoiceGeneration(int32_t voice)
{
    return voice >= int32_t(kFirstVoice) && uint32_t(voice) < kMaxSources ? g_voiceGenerations[voice] : 0;
}
bool     OpenALBackend::IsStreamSlotOpen(uint32_t slot) { return slot < kStreamSlots && g_state.streamSlots[slot]; }
uint32_t OpenALBackend::GetStreamSlotBuffer(uint32_t slot, uint32_t buffer)
{
    return IsStreamSlotOpen(slot) && buffer < kStreamBuffers ? g_state.streamSlots[slot]->buffers[buffer] : 0;
}
int32_t  OpenALBackend::GetStreamSlotSource(uint32_t slot) { return IsStreamSlotOpen(slot) ? g_state.streamSlots[slot]->source : -1; }

void OpenALBackend::SetCaptureCallsForTests(const CaptureCalls* calls) { g_capture = calls ? calls : &kAlcCapture; }
bool OpenALBackend::IsCaptureOpen() { return g_captureDevice != nullptr; }

// Opens or closes the default capture device; true means the wanted state was reached. Switching
// off a microphone that is already off succeeds as well.
bool OpenALBackend::EnableMicrophone(SNDDevice& device, bool enable)
{
    if (!device.m_capabilities.supportsCapture) return false;
    if (!enable)
    {
        if (g_captureDevice)
        {
            g_capture->stop(g_captureDevice);
            g_capture->close(g_captureDevice);
            g_captureDevice = nullptr;
            g_captureBuffer.Empty(true);
        }
        return true;
    }
    // Enabling again closes the open device first, so that the new one is opened with the current
    // m_microphoneRate.
    if (g_captureDevice)
    {
        g_capture->close(g_captureDevice);
        g_captureDevice = nullptr;
        g_captureBuffer.Empty(true);
    }
    const char* specifier = alcGetString(nullptr, ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER);
    g_captureDevice       = g_capture->open(specifier, device.m_microphoneRate, AL_FORMAT_MONO16, kCaptureSamples);
    if (!g_captureDevice)
    {
        // Tried from the highest rate down when the wanted one is refused; the first that opens
        // wins.
        static const uint32_t rates[] = {44100, 22050, 11025, 8000, 5000};
        for (uint32_t rate : rates)
        {
            g_captureDevice = g_capture->open(specifier, rate, AL_FORMAT_MONO16, kCaptureSamples);
            if (g_captureDevice)
            {
                // The device's rate has to follow the one really opened, or the samples would be
                // taken at the wrong speed.
                device.m_microphoneRate = rate;
                break;
            }
        }
        if (!g_captureDevice) return false;
    }
    g_capture->start(g_captureDevice);
    return true;
}

// Moves the samples waiting in the capture device to the diffusion stream or, without one, to the
// recording buffer. Samples are fetched and analysed even when nothing is being captured into
// either.
void OpenALBackend::PollCapture(SNDDevice& device)
{
    if (!g_captureDevice) return;
    const int32_t n = g_capture->available(g_captureDevice);
    // Below this bound the byte count is at most 2^28 * 2 = 2^29, well within 32 bits.
    if (n <= 0 || n > (1 << 28)) return;
    const uint32_t bytes = uint32_t(n) * 2;
    if (!g_captureBuffer.Reserve(bytes)) return;
    // The size is set before the capture call, which writes straight into the buffer's memory;
    // exactly n samples of 2 bytes fill it.
    g_captureBuffer.SetSize(bytes);
    g_capture->capture(g_captureDevice, g_captureBuffer.GetData(), n);
    if (device.m_capturing)
    {
        if (device.m_diffusionStream)
        {
            SNDStream& stream = *device.m_diffusionStream;
            // Making room and appending happen under one lock, so the stream's reader never sees
            // the input half moved.
            stream.LockInput();
            stream.CompactInput();
            stream.GetInput().Append(bytes, g_captureBuffer.GetData());
            stream.UnlockInput();
        }
        else
        {
            // A recording never stopped ends at its bound: what fits is kept, and the device
            // stops it once the frame's work is done.
            device.m_recordingMutex.Lock();
            const uint32_t held = device.m_recordingBuffer.GetSize();
            // Clearing the lowest bit keeps whole 16-bit samples: 100 bytes held under a limit of
            // 105 leave 5, of which 4 are used. A buffer already at its limit gives 0 instead of
            // wrapping.
            const uint32_t room = held < device.m_recordingLimit ? (device.m_recordingLimit - held) & ~1u : 0;
            device.m_recordingBuffer.Append(bytes < room ? bytes : room, g_captureBuffer.GetData());
            if (bytes >= room) device.m_recordingFull = true;
            device.m_recordingMutex.Unlock();
        }
    }
    // Has to come before the size is reset below, because it reads the same samples.
    device.AnalyzeMicrophoneInput(g_captureBuffer.GetData(), bytes);
    g_captureBuffer.SetSize(0);
}
