#include "EngineCore/LowLevel/Sound/ADPCMCodec.h"
#include <cfloat>
#include <cmath>
#include "EngineCore/LowLevel/Sound/ComplexFFT.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"

const int16_t ADPCMCodec::kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

const int8_t ADPCMCodec::kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

namespace
{
int32_t ClampIndex(int32_t index) { return index < 0 ? 0 : (index > 88 ? 88 : index); }
int32_t ClampSample(int32_t value) { return value < -32768 ? -32768 : (value > 32767 ? 32767 : value); }

// Samples due for the time elapsed; large enough to wait for input, never past an int.
int32_t SamplesDue(const SNDStream& s)
{
    const double due = (double(s.GetClock()) - double(s.GetTimeBase()) + double(s.GetLag())) * double(s.GetRate());
    if (!(due > 0.0)) return 0;
    return due >= double(1 << 30) ? (1 << 30) : int32_t(due);
}

// Input samples sit at any byte position of the input.
int16_t ReadSample(const uint8_t* bytes) { return int16_t(uint16_t(bytes[0] | (bytes[1] << 8))); }
void    WriteSample(uint8_t* bytes, int16_t sample)
{
    bytes[0] = uint8_t(uint16_t(sample) & 0xFF);
    bytes[1] = uint8_t(uint16_t(sample) >> 8);
}

void AppendSample(Buffer& out, int16_t sample)
{
    uint8_t bytes[2] = {uint8_t(uint16_t(sample) & 0xFF), uint8_t(uint16_t(sample) >> 8)};
    out.Append(2, bytes);
}

// The spectral noise floor over m samples (m a power of two): the smallest real part among
// the first m/2 bins; with a settled floor, bins below 1.5 x floor are raised to it and the
// samples replaced by the inverse transform. Without room for the work values the block is
// left as it is.
void ApplyNoiseFloor(SNDStream& s, uint8_t* samples, uint32_t m)
{
    Array<float, kMemoryTagSounds>& work = s.GetFFTWork();
    work.RemoveAll(false);
    if (m == 0)
    {
        if (!(s.GetNoiseFloor() > 0.0f && s.GetNoiseFloor() < ADPCMCodec::kFloorLimit)) s.SetNoiseFloor(FLT_MAX);
        return;
    }
    const uint64_t values = uint64_t(m) * 2;
    if (work.GetCapacity() < values)
    {
        if (values > 0xFFFFFFFFull || !work.Grow(uint32_t(values - work.GetCapacity()))) return;
    }
    for (uint32_t j = 0; j < m; ++j) work.Add(float(ReadSample(samples + 2 * j)));
    for (uint32_t j = 0; j < m; ++j) work.Add(0.0f);
    float* w = work.GetItems();
    ComplexFFT(w, m, +1);

    float floor = FLT_MAX;
    for (uint32_t j = 0; j < m; j += 2) floor = std::fabs(w[j]) < floor ? std::fabs(w[j]) : floor;

    const float noise = s.GetNoiseFloor();
    if (noise > 0.0f && noise < ADPCMCodec::kFloorLimit)
    {
        const float settled = 0.2f * floor + 0.8f * noise;
        s.SetNoiseFloor(settled);
        const float t = 1.5f * settled;
        for (uint32_t j = 0; j < m; j += 2)
            if (std::fabs(w[j]) < t) w[j] = w[j] >= 0.0f ? t : -t;
        ComplexFFT(w, m, -1);
        for (uint32_t j = 0; j < m; ++j)
        {
            const float v = w[j] / float(m);
            // Truncated toward zero, kept as 16 bits; values past an int (never from 16-bit
            // input) are held at its ends.
            const int32_t i = v >= 2147483520.0f ? INT32_MAX : (v <= -2147483520.0f ? INT32_MIN : (v == v ? int32_t(v) : 0));
            WriteSample(samples + 2 * j, int16_t(uint16_t(uint32_t(i))));
        }
    }
    else
    {
        s.SetNoiseFloor(floor);
    }
}
}

bool ADPCMCodec::OpenDecoder(SNDStream& s, bool request)
{
    s.SetInputPosition(0);
    if (!request || s.GetChannels() == 0 || s.GetRate() == 0) return false;
    Buffer& out = s.GetOutput()->GetBuffer();
    out.Reserve(out.GetSize() + 2u * s.GetRate());
    return true;
}

bool ADPCMCodec::OpenEncoder(SNDStream& s, bool request)
{
    s.SetInputPosition(0);
    if (!request || s.GetChannels() == 0 || s.GetRate() == 0 || s.GetQuality() == 0.0f) return false;
    Buffer& out = s.GetOutput()->GetBuffer();
    out.Reserve(out.GetSize() + s.GetRate());
    s.GetFFTWork().Reserve(s.GetRate());
    return true;
}

int16_t ADPCMCodec::DecodeCode(uint8_t code, int32_t& predictor, int32_t& stepIndex)
{
    const int32_t step = kStepTable[stepIndex];
    stepIndex          = ClampIndex(stepIndex + kIndexTable[code & 15]);
    const int32_t diff = (step >> 3) + ((step * (code & 7)) >> 2);
    predictor          = ClampSample((code & 8) ? predictor - diff : predictor + diff);
    return int16_t(predictor);
}

uint8_t ADPCMCodec::EncodeSample(int32_t value, int32_t& predictor, int32_t& stepIndex)
{
    const int32_t step = kStepTable[stepIndex];
    const int32_t d    = value - predictor;
    uint8_t       code;
    if (d >= 0)
    {
        const int32_t magnitude = (4 * d) / step < 7 ? (4 * d) / step : 7;
        predictor += (step >> 3) + ((step * magnitude) >> 2);
        code = uint8_t(magnitude);
    }
    else
    {
        const int32_t magnitude = (4 * -d) / step < 7 ? (4 * -d) / step : 7;
        predictor -= (step >> 3) + ((step * magnitude) >> 2);
        code = uint8_t(8 | magnitude);
    }
    predictor = ClampSample(predictor);
    stepIndex = ClampIndex(stepIndex + kIndexTable[code]);
    return code;
}

int32_t ADPCMCodec::Decode(SNDStream& s)
{
    Buffer& input = s.GetInput();
    // Signed: a pass that ended at the end of the input still moves the position by what was
    // due, so the position may stand past the input until more arrives. The producer appends
    // (and may move the bytes) under the input lock: the size is read under it too.
    s.LockInput();
    const int64_t available = int64_t(input.GetSize()) - int64_t(s.GetInputPosition());
    s.UnlockInput();
    const int32_t availableSeen = available > INT32_MAX ? INT32_MAX : (available < INT32_MIN ? INT32_MIN : int32_t(available));

    if (s.GetInputSeen() <= 0)
    {
        // The first look only starts the clock.
        s.SetInputSeen(availableSeen);
        s.SetTimeBase(s.GetClock());
        return 1;
    }

    const int32_t n    = SamplesDue(s);
    int64_t       want = n >> 1;
    if (want <= 0) return 1;
    if (available <= want + 4 * int64_t(n >> 7))
    {
        // Not enough input for the time due: restart the clock and wait.
        s.SetTimeBase(s.GetClock());
        s.SetInputSeen(availableSeen);
        s.SetLag(0.0f);
        return 1;
    }

    s.LockInput();
    s.LockOutput();
    // Room for this pass's samples only (two per byte due): a peer's backlog of unread bytes
    // is no measure of what one pass writes.
    Buffer&        out     = s.GetOutput()->GetBuffer();
    const uint64_t reserve = uint64_t(out.GetSize()) + 4 * uint64_t(want);
    out.Reserve(reserve > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(reserve));

    const uint8_t* data      = input.GetData();
    const uint64_t end       = input.GetSize();
    uint64_t       pos       = s.GetInputPosition();
    uint32_t       headerBytes = 0;
    int32_t        predictor = s.GetPredictor();
    int32_t        stepIndex = ClampIndex(s.GetStepIndex());
    uint8_t        counter   = s.GetResyncCounter();
    uint16_t       peak      = s.GetPeak();

    int64_t codesLeft = 2 * want;
    while (codesLeft > 0)
    {
        if (pos >= end) break;
        const uint8_t c = counter;
        counter         = uint8_t(c + 1);
        if (c == 0)
        {
            if (data[pos] == kHeaderMark)
            {
                headerBytes += kHeaderSize;
                if (codesLeft <= 8)
                {
                    // Too close to the end of the pass to apply: passed over, the pass ends.
                    want -= codesLeft / 2;
                    break;
                }
                if (pos + kHeaderSize > end) break;
                // A peer's byte: kept inside the step table.
                stepIndex = ClampIndex(int8_t(data[pos + 1]));
                predictor = int16_t(uint16_t(data[pos + 2] | (data[pos + 3] << 8)));
                pos += kHeaderSize;
                if (pos >= end) break;
            }
            else
            {
                // Out of step with the sender: test the next byte again.
                counter = 0;
            }
        }
        const uint8_t byte = data[pos++];
        for (int shift = 4; shift >= 0; shift -= 4)
        {
            const int16_t sample = DecodeCode(uint8_t((byte >> shift) & 15), predictor, stepIndex);
            AppendSample(out, sample);
            const uint32_t magnitude = sample < 0 ? uint32_t(-int32_t(sample)) : uint32_t(sample);
            if (magnitude > peak) peak = uint16_t(magnitude);
        }
        codesLeft -= 2;
    }

    const uint64_t newPosition = uint64_t(s.GetInputPosition()) + uint64_t(want) + headerBytes;
    s.SetInputPosition(newPosition > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(newPosition));
    s.SetPredictor(int16_t(predictor));
    s.SetStepIndex(uint8_t(stepIndex));
    s.SetResyncCounter(counter);
    s.SetPeak(peak);
    s.SetHasOutput(1);
    const int64_t unread = int64_t(input.GetSize()) - int64_t(s.GetInputPosition());
    s.SetInputSeen(unread > 0 ? (unread > INT32_MAX ? INT32_MAX : int32_t(unread)) : 0);

    const float h = s.GetClock() - s.GetTimeBase();
    if (s.GetLastInterval() > 0.0f && h + s.GetLag() > 2.0f * s.GetLastInterval()) s.SetLag(s.GetLag() + h - s.GetLastInterval());
    s.SetLastInterval(h);
    s.SetTimeBase(s.GetClock());

    s.UnlockOutput();
    s.UnlockInput();
    return 1;
}

int32_t ADPCMCodec::Encode(SNDStream& s)
{
    // The frame thread appends the microphone's samples (compacting the input) and takes the
    // coded bytes: every size and position is read under both locks, in the coder's order.
    s.LockInput();
    s.LockOutput();
    Buffer&       out       = s.GetOutput()->GetBuffer();
    Buffer&       input     = s.GetInput();
    const int64_t available = int64_t(input.GetSize()) - int64_t(s.GetInputPosition());
    uint32_t      blockBytes = 1;
    if (available > 2)
        while (int64_t(blockBytes) * 2 < available) blockBytes <<= 1;
    // The consumer has not taken the previous block, or too little waits.
    if (out.GetSize() != 0 || blockBytes <= uint32_t(s.GetRate() / 8) || available < int64_t(blockBytes))
    {
        s.UnlockOutput();
        s.UnlockInput();
        return 1;
    }
    // A one-byte block (only below 8 Hz) holds no sample; the position still moves past it.
    const uint32_t m = blockBytes / 2;

    uint8_t* samples = input.GetData() + s.GetInputPosition();
    ApplyNoiseFloor(s, samples, m);

    int32_t predictor = s.GetPredictor();
    int32_t stepIndex = ClampIndex(s.GetStepIndex());
    int32_t gain      = s.GetEncoderGain();
    uint8_t counter   = s.GetResyncCounter();
    uint8_t held      = 0;
    out.Reserve(out.GetSize() + m / 2 + 1 + (m / 512 + 2) * kHeaderSize);
    for (uint32_t i = 0; i < m; ++i)
    {
        gain              = (gain + kGainTarget) >> 1;
        const int32_t v   = int32_t((int64_t(ReadSample(samples + 2 * i)) * gain) >> 16);
        if ((i & 1) == 0)
        {
            const uint8_t c = counter;
            counter         = uint8_t(c + 1);
            if (c == 0)
            {
                const uint8_t header[kHeaderSize] = {kHeaderMark, uint8_t(stepIndex), uint8_t(uint16_t(predictor) & 0xFF),
                                                     uint8_t(uint16_t(predictor) >> 8)};
                out.Append(kHeaderSize, header);
            }
        }
        const uint8_t code = EncodeSample(v, predictor, stepIndex);
        if ((i & 1) == 0)
        {
            held = uint8_t(code << 4);
        }
        else
        {
            const uint8_t byte = uint8_t(held | code);
            out.Append(1, &byte);
        }
    }
    if (m & 1) out.Append(1, &held);

    s.SetPredictor(int16_t(predictor));
    s.SetStepIndex(uint8_t(stepIndex));
    s.SetEncoderGain(gain);
    s.SetResyncCounter(counter);
    s.SetInputPosition(s.GetInputPosition() + blockBytes);
    s.UnlockOutput();
    s.UnlockInput();
    return 1;
}
