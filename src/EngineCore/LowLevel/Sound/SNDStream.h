#pragma once
#include <atomic>
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/MemoryTag.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Sound/PCMHandOverBlock.h"

class SNDConverterThread;

// One stream of voice audio: an encoding stream turns 16-bit mono PCM (the microphone) into
// the IMA ADPCM bytes that travel to other players; a decoding stream turns a peer's bytes back
// into PCM, which the converter thread mixes (role 4) or plays on a stream slot of its own.
//
// The creator sets the roles and the format (SetChannels, SetRate, SetQuality) and registers
// the stream with the sound device; the converter thread then advances its clock and codes it
// every millisecond. Producers append to the input under LockInput; consumers take the output
// under LockOutput. The ADPCM coder takes the input mutex, then the output mutex; the raw PCM
// coder the other way round; no other thread holds both.
class SNDStream
{
public:
    enum Role : uint32_t
    {
        kRoleEncode = 1,
        kRoleDecode = 2,
        kRoleMixed  = 4,
    };
    enum Codec : uint32_t
    {
        kCodecNone  = 0,
        kCodecADPCM = 1,
        kCodecPCM   = 2,
        kCodecNull  = 3,
    };
    static constexpr int32_t kUnityGain = 65536; // 16.16

    SNDStream();
    // A stream still registered is unregistered first (its own slot closed), then its codec
    // reset and its blocks freed.
    ~SNDStream();
    SNDStream(const SNDStream&) = delete;
    SNDStream& operator=(const SNDStream&) = delete;

    // ---- set-up ----
    uint32_t GetRoles() const { return m_roles; }
    void     SetRoles(uint32_t roles) { m_roles = roles; }
    void     SetChannels(uint8_t channels) { m_channels = channels; }
    void     SetRate(uint16_t rate) { m_rate = rate; }
    void     SetQuality(float quality) { m_quality = quality; }
    uint8_t  GetChannels() const { return m_channels; }
    uint16_t GetRate() const { return m_rate; }
    float    GetQuality() const { return m_quality; }
    uint32_t GetCodec() const { return m_codec; }

    // ---- the two sides and their mutexes ----
    void              LockInput() { m_inputMutex.Lock(); }
    void              UnlockInput() { m_inputMutex.Unlock(); }
    bool              TryLockInput() { return m_inputMutex.TryLock(); }
    void              LockOutput() { m_output.Lock(); }
    void              UnlockOutput() { m_output.Unlock(); }
    bool              TryLockOutput() { return m_output.TryLock(); }
    Buffer&           GetInput() { return m_input; }
    PCMHandOverBlock* GetOutput() { return &m_output; }
    bool              HasOutputData() const { return m_output.GetBuffer().GetSize() != 0; }

    // ---- codecs ----
    // IMA ADPCM (the null codec never opens); sets role 1. False when none opens and no codec
    // was chosen before.
    bool    OpenEncoder();
    // IMA ADPCM, then the null codec, then raw PCM: the first that opens; sets role 2.
    bool    OpenDecoder();
    int32_t Encode();
    int32_t Decode();
    void    ResetCodec();
    uint8_t  GetOutputChannels() const;
    uint16_t GetOutputRate() const;
    void     UpdateOutputFormat();
    // Queries no part of the engine calls, kept with the codec table.
    float GetInputProgress() const;
    float GetCodecTime() const;
    float GetVolume() const;

    // ---- a peer's voice ----
    // Input that waits to be played is kept to this many seconds: a peer sending faster than
    // the stream plays cannot grow it.
    static constexpr uint32_t kMaxUnplayedSeconds = 2;
    // Producer, input mutex held: drops the played bytes, then appends the received ones,
    // keeping at most kMaxUnplayedSeconds of unplayed input at the stream's format (the oldest
    // dropped first, in whole coded blocks so that the decoder keeps step).
    void AppendReceivedInput(const uint8_t* data, uint32_t length);
    // The most unplayed input bytes AppendReceivedInput keeps, and the unit it drops by.
    uint32_t GetMaxUnplayedInput(uint32_t& unit) const;

    // ---- the converter's side ----
    // Producer, input mutex held: drops the coded bytes from the head of the input; a position
    // past the input keeps the excess for the bytes still to come.
    void CompactInput();
    // Removes n bytes taken from the head of the output (the skip included); more than the
    // output holds is owed as skip.
    void Consume(uint32_t n);
    // Clock 0, the codec reset, the output dropped (under the output mutex).
    void Stop();
    // Set by the converter while the stream is listed, and while it plays on a slot of its own.
    SNDConverterThread* GetConverter() const { return m_converter; }
    void                SetConverter(SNDConverterThread* converter) { m_converter = converter; }
    bool                OwnsSlot() const { return m_ownsSlot; }
    void                SetOwnsSlot(bool owns) { m_ownsSlot = owns; }

    // ---- fields the codecs and the converter work on ----
    uint32_t GetInputPosition() const { return m_inputPosition; }
    void     SetInputPosition(uint32_t position) { m_inputPosition = position; }
    uint32_t GetOutputSkip() const { return m_outputSkip; }
    void     SetOutputSkip(uint32_t skip) { m_outputSkip = skip; }
    int32_t  GetInputSeen() const { return m_inputSeen; }
    void     SetInputSeen(int32_t seen) { m_inputSeen = seen; }
    float    GetClock() const { return m_clock; }
    void     SetClock(float clock) { m_clock = clock; }
    void     AdvanceClock(float dt) { m_clock += dt; }
    float    GetTimeBase() const { return m_timeBase; }
    void     SetTimeBase(float timeBase) { m_timeBase = timeBase; }
    float    GetLastInterval() const { return m_lastInterval; }
    void     SetLastInterval(float interval) { m_lastInterval = interval; }
    float    GetLag() const { return m_lag; }
    void     SetLag(float lag) { m_lag = lag; }
    uint8_t  IsMixable() const { return m_mixable; }
    void     SetMixable(uint8_t mixable) { m_mixable = mixable; }
    uint8_t  HasOutput() const { return m_hasOutput; }
    void     SetHasOutput(uint8_t hasOutput) { m_hasOutput = hasOutput; }
    int32_t  GetLeftGain() const { return m_leftGain; }
    int32_t  GetRightGain() const { return m_rightGain; }
    void     SetGains(int32_t left, int32_t right)
    {
        m_leftGain  = left;
        m_rightGain = right;
    }
    int32_t  GetEncoderGain() const { return m_encoderGain; }
    void     SetEncoderGain(int32_t gain) { m_encoderGain = gain; }
    float    GetNoiseFloor() const { return m_noiseFloor; }
    void     SetNoiseFloor(float floor) { m_noiseFloor = floor; }
    uint16_t GetPeak() const { return m_peak; }
    void     SetPeak(uint16_t peak) { m_peak = peak; }
    Array<float, kMemoryTagSounds>& GetFFTWork() { return m_fftWork; }
    int16_t  GetPredictor() const { return m_predictor; }
    void     SetPredictor(int16_t predictor) { m_predictor = predictor; }
    uint8_t  GetStepIndex() const { return m_stepIndex; }
    void     SetStepIndex(uint8_t index) { m_stepIndex = index; }
    uint8_t  GetResyncCounter() const { return m_resyncCounter; }
    void     SetResyncCounter(uint8_t counter) { m_resyncCounter = counter; }

private:
    uint32_t m_roles;
    uint32_t m_inputPosition;  // bytes at the head of the input already coded
    uint32_t m_outputSkip;     // bytes at the head of the output the mix must still drop
    int32_t  m_inputSeen;      // unread input at the decoder's last look; 0 before its first
    float    m_clock;          // seconds advanced by the converter thread
    float    m_timeBase;       // clock value up to which the stream has been coded
    float    m_lastInterval;   // clock - time base at the previous decoding step
    float    m_lag;            // added to the elapsed time when the amount due is computed
    uint8_t  m_channels;
    uint16_t m_rate;
    float    m_quality;
    uint32_t m_codec;
    Buffer   m_input;
    Mutex    m_inputMutex;
    PCMHandOverBlock m_output; // its mutex is the output mutex
    uint8_t  m_mixable;        // heard in the current mix step
    uint8_t  m_hasOutput;      // the decoder has run at least once
    // Set by the network receiver on the frame thread, read by the converter's mix.
    std::atomic<int32_t> m_leftGain;
    std::atomic<int32_t> m_rightGain;
    int32_t  m_encoderGain;
    float    m_noiseFloor;
    uint16_t m_peak;           // largest decoded magnitude since the output was last emptied
    Array<float, kMemoryTagSounds> m_fftWork;
    int16_t  m_predictor;
    uint8_t  m_stepIndex;      // 0..88
    uint8_t  m_resyncCounter;  // data bytes modulo 256

    SNDConverterThread* m_converter; // listed with it
    bool     m_ownsSlot;             // plays on a stream slot of its own (role 4 cleared)
};
