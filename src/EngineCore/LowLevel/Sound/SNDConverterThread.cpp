#include "EngineCore/LowLevel/Sound/SNDConverterThread.h"
#include <cstring>
#include <unistd.h>
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"

namespace
{
int16_t ReadSample(const uint8_t* p) { return int16_t(uint16_t(p[0] | (p[1] << 8))); }
void    WriteSample(uint8_t* p, int32_t v)
{
    p[0] = uint8_t(uint32_t(v) & 0xFF);
    p[1] = uint8_t((uint32_t(v) >> 8) & 0xFF);
}
// A 16.16 gain on a sample: 65536 and above leave it as it is.
int32_t Scale(int32_t v, int32_t gain) { return gain < SNDStream::kUnityGain ? int32_t((int64_t(v) * gain) >> 16) : v; }
// Saturating-like sum of two samples, kept as its low 16 bits.
int32_t Combine(int32_t a, int32_t v) { return int16_t(uint16_t(uint32_t(a + v - ((a * v) >> 16)) & 0xFFFF)); }
}

SNDConverterThread::SNDConverterThread(SNDDevice* device)
    : m_stop(0), m_mixedCount(0), m_clock(0.0f), m_timeBase(0.0f), m_lastInterval(0.0f), m_lag(0.0f), m_device(device),
      m_autoStart(true), m_ending(false)
{
    SetName(kThreadName);
    m_listMutex.Init();
    m_mix.SetRate(kInitialMixRate);
    m_mix.SetChannels(2);
}

SNDConverterThread::~SNDConverterThread()
{
    Stop();
    // Streams still listed outlive the converter: they forget it.
    for (SNDStream* s : m_streams) s->SetConverter(nullptr);
    m_streams.RemoveAll(true);
    m_listMutex.Destroy();
}

void SNDConverterThread::Stop()
{
    m_stop.store(1);
    while (IsRunning()) usleep(1000);
}

void SNDConverterThread::AddStream(SNDStream* s)
{
    if (!s) return;
    if (s->GetRoles() & SNDStream::kRoleDecode)
    {
        if (!s->OpenDecoder()) return;
    }
    else if (s->GetRoles() & SNDStream::kRoleEncode)
    {
        if (!s->OpenEncoder()) return;
    }
    else
    {
        return;
    }

    m_listMutex.Lock();
    const bool listed = m_streams.Find(s) != m_streams.kInvalidIndex;
    if (!listed && (s->GetRoles() & SNDStream::kRoleMixed))
    {
        // The mix is changed under the list mutex: the thread may be mixing.
        PCMHandOverBlock* out = s->GetOutput();
        if (out->GetChannels() == 1 && (m_mixedCount == 0 || out->GetRate() == m_mix.GetRate()))
        {
            m_mix.Lock();
            m_mix.SetRate(out->GetRate());
            m_mix.GetBuffer().Reserve(uint32_t(out->GetRate()) * 2);
            if (m_mixedCount == 0) m_mix.GetBuffer().Empty(false);
            m_mix.Unlock();
            ++m_mixedCount;
        }
        else
        {
            // Stereo, or another rate than the mix: a slot of its own.
            s->SetRoles(s->GetRoles() & ~uint32_t(SNDStream::kRoleMixed));
            if (!s->OwnsSlot() && m_device && m_device->OpenBufferStream(out)) s->SetOwnsSlot(true);
        }
    }
    if (!listed && m_streams.Add(s) != m_streams.kInvalidIndex) s->SetConverter(this);
    const bool ending = m_ending;
    m_listMutex.Unlock();

    if (!m_autoStart) return;
    // A thread that decided to end is let go first, then started anew.
    if (ending)
        while (IsRunning()) usleep(100);
    if (!IsRunning())
    {
        m_listMutex.Lock();
        m_ending = false;
        m_listMutex.Unlock();
        m_stop.store(0);
        Start();
    }
}

void SNDConverterThread::RemoveStream(SNDStream* s)
{
    if (!s) return;
    m_listMutex.Lock();
    const uint32_t index = m_streams.Find(s);
    if (index == m_streams.kInvalidIndex)
    {
        m_listMutex.Unlock();
        return;
    }
    m_streams.RemoveAt(index);
    if (s->GetRoles() & SNDStream::kRoleMixed) --m_mixedCount;
    s->SetConverter(nullptr);
    m_listMutex.Unlock();

    // The slot reads the stream's output: it is closed before the stream can go.
    if (s->OwnsSlot())
    {
        if (m_device) m_device->CloseBufferStream(s->GetOutput());
        s->SetOwnsSlot(false);
    }
    s->Stop();
}

bool SNDConverterThread::RunPass(float dt)
{
    MutexLock lock(m_listMutex);
    if (m_streams.GetCount() == 0)
    {
        m_ending = true;
        return false;
    }
    for (SNDStream* s : m_streams)
    {
        s->AdvanceClock(dt);
        if (s->GetRoles() & SNDStream::kRoleDecode) s->Decode();
        else if (s->GetRoles() & SNDStream::kRoleEncode) s->Encode();
        if (s->OwnsSlot())
        {
            s->LockOutput();
            KeepRecent(*s->GetOutput());
            s->UnlockOutput();
        }
    }
    if (m_mixedCount != 0)
    {
        m_clock += dt;
        Mix();
    }
    return true;
}

void SNDConverterThread::KeepRecent(PCMHandOverBlock& block)
{
    const uint64_t bytes = uint64_t(block.GetRate()) * (block.GetChannels() ? block.GetChannels() : 1) * 2 * kMaxHeldSeconds;
    if (block.GetBuffer().GetSize() > bytes)
    {
        // Whole frames of up to two channels.
        const uint32_t drop = uint32_t((block.GetBuffer().GetSize() - bytes + 3) & ~uint64_t(3));
        block.GetBuffer().RemoveHead(drop);
    }
}

void SNDConverterThread::Mix()
{
    const uint32_t rate = m_mix.GetRate();
    const double   due  = (double(m_clock) - double(m_timeBase) + double(m_lag)) * double(rate);
    if (!(due >= 0.0) || due >= double(1u << 30)) return;
    const uint32_t n    = uint32_t(due);
    const uint32_t need = 2 * n;

    uint32_t e     = UINT32_MAX;
    bool     takes = false;
    for (SNDStream* s : m_streams)
    {
        s->SetMixable(0);
        // Only mixed streams' outputs are this thread's alone: a stream on its own slot is
        // being taken from by the output's refill.
        if (!(s->GetRoles() & SNDStream::kRoleMixed) || s->GetOutput()->GetBuffer().GetSize() == 0) continue;
        const int64_t available = int64_t(s->GetOutput()->GetBuffer().GetSize()) - int64_t(s->GetOutputSkip());
        if (!(s->GetLeftGain() > 0 || s->GetRightGain() > 0) || available <= 0) continue;
        takes = true;
        if (uint64_t(available) < e) e = uint32_t(available);
        // Quiet streams are consumed without being heard.
        s->SetMixable(s->GetPeak() > 256 ? 1 : 0);
    }

    if (!takes)
    {
        if (m_clock - m_timeBase + m_lag > kIdleWriteOff)
        {
            for (SNDStream* s : m_streams)
                if ((s->GetRoles() & SNDStream::kRoleMixed) && s->HasOutput()) s->Consume(need + s->GetOutputSkip());
            m_timeBase = m_clock;
        }
        return;
    }
    if (e < need)
    {
        // Wait for every stream to hold what is due.
        m_lag      = 0.0f;
        m_timeBase = m_clock;
        return;
    }

    m_mix.Lock();
    Buffer&        mix = m_mix.GetBuffer();
    const uint32_t f   = mix.GetSize();
    const uint64_t end = uint64_t(f & ~1u) + 2 * uint64_t(e);
    if (end > 0xFFFFFFFFull || !mix.Reserve(uint32_t(end)))
    {
        m_mix.Unlock();
        return;
    }
    const float h = m_clock - m_timeBase;
    if (m_lastInterval > 0.0f && h + m_lag > 2.0f * m_lastInterval) m_lag += h - m_lastInterval;
    m_lastInterval = h;
    m_timeBase     = m_clock + float(double(e) / (2.0 * rate));

    const uint32_t frames = e / 2;
    uint8_t*       base   = mix.GetData() + (f & ~1u);
    std::memset(base, 0, size_t(frames) * 4);
    for (SNDStream* s : m_streams)
    {
        if (!s->IsMixable()) continue;
        const uint8_t* in    = s->GetOutput()->GetBuffer().GetData() + (s->GetOutputSkip() & ~1u);
        const int32_t  left  = s->GetLeftGain();
        const int32_t  right = s->GetRightGain();
        for (uint32_t j = 0; j < frames; ++j)
        {
            const int32_t v = ReadSample(in + 2 * j);
            uint8_t*      frame = base + 4 * j;
            WriteSample(frame, Combine(ReadSample(frame), Scale(v, left)));
            WriteSample(frame + 2, Combine(ReadSample(frame + 2), Scale(v, right)));
        }
    }
    for (SNDStream* s : m_streams)
        if (s->GetRoles() & SNDStream::kRoleMixed) s->Consume(e + s->GetOutputSkip());
    mix.SetSize(uint32_t(end));
    KeepRecent(m_mix);
    m_mix.Unlock();
}

void SNDConverterThread::Run()
{
    Timer timer;
    bool  slot = false;
    while (!m_stop.load())
    {
        // A device suspended when the thread started (or without a free slot then) gives the
        // mix its slot on a later pass.
        if (!slot) slot = m_device && m_device->OpenBufferStream(&m_mix);
        timer.Update();
        const float dt = timer.GetElapsed();
        timer.Reset();
        if (!RunPass(dt)) break;
        usleep(1000);
    }
    if (slot) m_device->CloseBufferStream(&m_mix);
}
