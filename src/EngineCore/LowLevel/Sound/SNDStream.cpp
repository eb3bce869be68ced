/*
 * Holds the two buffers of a voice stream and the counts of what has been coded and played. The
 * open methods choose a codec, and Encode and Decode dispatch on m_codec. On the input side
 * m_inputPosition marks the coded bytes, which CompactInput removes and AppendReceivedInput adds
 * to when too much is waiting. On the output side Consume removes played bytes and records a
 * shortage in m_outputSkip. These helpers take no lock themselves, so callers must hold the
 * matching mutex; Stop takes the output mutex on its own.
 */
#include "EngineCore/LowLevel/Sound/SNDStream.h"
#include "EngineCore/LowLevel/Sound/ADPCMCodec.h"
#include "EngineCore/LowLevel/Sound/NullCodec.h"
#include "EngineCore/LowLevel/Sound/PCMCodec.h"
#include "EngineCore/LowLevel/Sound/SNDConverterThread.h"

SNDStream::SNDStream()
    : m_roles(0), m_inputPosition(0), m_outputSkip(0), m_inputSeen(0), m_clock(0.0f), m_timeBase(0.0f), m_lastInterval(0.0f),
      m_lag(0.0f), m_channels(0), m_rate(0), m_quality(0.0f), m_codec(kCodecNone), m_mixable(0), m_hasOutput(0),
      m_leftGain(kUnityGain), m_rightGain(kUnityGain), m_encoderGain(kUnityGain), m_noiseFloor(0.0f), m_peak(0), m_predictor(0),
      m_stepIndex(0), m_resyncCounter(0), m_converter(nullptr), m_ownsSlot(false)
{
    m_inputMutex.Init();
}

SNDStream::~SNDStream()
{
    // The device's slot must not read the output block once it is freed.
    if (m_converter) m_converter->RemoveStream(this);
    ResetCodec();
    m_fftWork.RemoveAll(true);
    m_inputMutex.Destroy();
    m_input.Empty(true);
}

// When no codec opens but one was chosen earlier, that codec and the roles stay as they were, and
// the result is still true.
bool SNDStream::OpenEncoder()
{
    if (ADPCMCodec::OpenEncoder(*this, true))
    {
        m_codec = kCodecADPCM;
        m_roles |= kRoleEncode;
    }
    else if (NullCodec::OpenEncoder(*this, true))
    {
        m_codec = kCodecNull;
        m_roles |= kRoleEncode;
    }
    else if (m_codec == kCodecNone)
    {
        return false;
    }
    UpdateOutputFormat();
    return true;
}

bool SNDStream::OpenDecoder()
{
    if (ADPCMCodec::OpenDecoder(*this, true))
    {
        m_codec = kCodecADPCM;
        m_roles |= kRoleDecode;
    }
    else if (NullCodec::OpenDecoder(*this, true))
    {
        m_codec = kCodecNull;
        m_roles |= kRoleDecode;
    }
    else if (PCMCodec::OpenDecoder(*this, true))
    {
        m_codec = kCodecPCM;
        m_roles |= kRoleDecode;
    }
    else if (m_codec == kCodecNone)
    {
        return false;
    }
    UpdateOutputFormat();
    return true;
}

int32_t SNDStream::Encode()
{
    switch (m_codec)
    {
    case kCodecADPCM: return ADPCMCodec::Encode(*this);
    case kCodecNull: return NullCodec::Encode(*this);
    default: return 0; // raw PCM has no encoding step
    }
}

int32_t SNDStream::Decode()
{
    switch (m_codec)
    {
    case kCodecADPCM: return ADPCMCodec::Decode(*this);
    case kCodecPCM: return PCMCodec::Decode(*this);
    case kCodecNull: return NullCodec::Decode(*this);
    default: return 0;
    }
}

void SNDStream::ResetCodec()
{
    // The coder state (predictor, step index, resync counter, gain, floor) is kept.
    if (m_codec == kCodecADPCM || m_codec == kCodecPCM) m_inputPosition = 0;
}

uint8_t SNDStream::GetOutputChannels() const
{
    return (m_codec == kCodecADPCM || m_codec == kCodecPCM) ? m_channels : 0;
}

uint16_t SNDStream::GetOutputRate() const { return (m_codec == kCodecADPCM || m_codec == kCodecPCM) ? m_rate : 0; }

// Both open methods end here so that the output block's format follows m_codec; with the null
// codec it becomes 0 channels at rate 0.
void SNDStream::UpdateOutputFormat()
{
    m_output.SetChannels(GetOutputChannels());
    m_output.SetRate(GetOutputRate());
}

// The position can reach or pass the end of the input, so the result is capped: 500 of 1000 bytes
// gives 0.5, 1000 of 1000 gives 0.99. An empty input gives 0, which also avoids the division by
// zero.
float SNDStream::GetInputProgress() const
{
    if (m_codec != kCodecADPCM && m_codec != kCodecPCM) return 0.0f;
    if (m_input.GetSize() == 0) return 0.0f;
    const float progress = float(m_inputPosition) / float(m_input.GetSize());
    return progress < 0.99f ? progress : 0.99f;
}

float SNDStream::GetCodecTime() const { return (m_codec == kCodecADPCM || m_codec == kCodecPCM) ? m_timeBase : 0.0f; }

float SNDStream::GetVolume() const { return (m_codec == kCodecADPCM || m_codec == kCodecPCM) ? 1.0f : 0.0f; }

// With 1000 bytes and position 300, 700 bytes remain and the position is 0. With 960 bytes and
// position 1000, the input is emptied and position 40 remains, so the next 40 bytes to arrive
// count as already coded.
void SNDStream::CompactInput()
{
    if (m_inputPosition < m_input.GetSize())
    {
        m_input.RemoveHead(m_inputPosition);
        m_inputPosition = 0;
    }
    else
    {
        m_inputPosition -= m_input.GetSize();
        m_input.Empty(false);
    }
}

// At 8000 Hz mono the two seconds are 16000 samples: 32000 bytes of raw PCM, or 8000 ADPCM data
// bytes plus one header for each resync span begun.
uint32_t SNDStream::GetMaxUnplayedInput(uint32_t& unit) const
{
    const uint64_t samples = uint64_t(m_rate) * m_channels * kMaxUnplayedSeconds;
    if (m_codec == kCodecPCM)
    {
        // One sample frame, so channels stay aligned after a drop; the fallback of 2 keeps the
        // unit non-zero for the division in AppendReceivedInput.
        unit = m_channels ? 2u * m_channels : 2u;
        return uint32_t(samples * 2);
    }
    // Voice travels as IMA ADPCM: two samples a byte, a resync header before every run of
    // data bytes. Whole runs with their header are dropped, so the decoder's count of data
    // bytes still finds the next header where it looks for it.
    const uint64_t data = (samples + 1) / 2;
    unit                = ADPCMCodec::kResyncSpan + ADPCMCodec::kHeaderSize;
    return uint32_t(data + (data + ADPCMCodec::kResyncSpan - 1) / ADPCMCodec::kResyncSpan * ADPCMCodec::kHeaderSize);
}

void SNDStream::AppendReceivedInput(const uint8_t* data, uint32_t length)
{
    uint32_t       unit   = 1;
    const uint64_t limit  = GetMaxUnplayedInput(unit);
    const uint64_t size   = m_input.GetSize();
    const uint64_t unread = size > m_inputPosition ? size - m_inputPosition : 0;
    uint64_t       skip   = 0;
    if (unread + length > limit)
    {
        const uint64_t over = unread + length - limit;
        // Rounded up to whole units. With limit 32000 and unit 2, 100 unread and 33001 arriving
        // bytes are 1101 over, so 1102 go: the 100 waiting and the first 1002 of the new ones.
        const uint64_t drop = (over + unit - 1) / unit * unit;
        if (drop <= unread)
        {
            m_inputPosition += uint32_t(drop);
        }
        else
        {
            // Everything that waited goes, and the head of what arrived.
            if (m_inputPosition < size) m_inputPosition = uint32_t(size);
            skip = drop - unread;
        }
    }
    CompactInput();
    // Rounding up can make skip exceed length, for example when the limit is 0; the test then
    // prevents the subtraction from wrapping.
    if (skip < length) m_input.Append(uint32_t(length - skip), data + skip);
}

void SNDStream::Consume(uint32_t n)
{
    Buffer&        out  = m_output.GetBuffer();
    const uint32_t size = out.GetSize();
    if (n < size)
    {
        out.RemoveHead(n);
        m_outputSkip = 0;
        return;
    }
    // Until the decoder has run once, a shortage is not recorded, so the first PCM is not cut for
    // time before it existed.
    if (m_hasOutput)
    {
        // n already includes the earlier skip. With 400 bytes held and a skip of 100, taking 700
        // leaves 200 owed, while taking 500 or less leaves none. The 64-bit sum cannot wrap.
        if (size == 0) m_outputSkip = n;
        else if (uint64_t(n) > uint64_t(size) + m_outputSkip) m_outputSkip = n - m_outputSkip - size;
        else m_outputSkip = 0;
    }
    out.SetSize(0);
    m_peak = 0;
}

void SNDStream::Stop()
{
    m_clock = 0.0f;
    ResetCodec();
    LockOutput();
    // The size is read under the lock so that it matches what is dropped. Taking exactly that many
    // bytes empties the output and, once the decoder has run, also clears the skip.
    Consume(m_output.GetBuffer().GetSize());
    UnlockOutput();
}
