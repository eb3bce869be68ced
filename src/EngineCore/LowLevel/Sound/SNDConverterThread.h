#pragma once
#include <atomic>
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Sound/PCMHandOverBlock.h"

class SNDDevice;
class SNDStream;

// The sound device's voice converter ("SNDConverterThread", default priority): every
// millisecond it advances each registered stream's clock and codes it (decoding streams turn a
// peer's IMA ADPCM into PCM, encoding streams the microphone into IMA ADPCM), then mixes the
// decoded output of the mono streams of the mix rate (role 4) into one stereo block, which a
// stream slot of the device plays. A stereo stream, or one of another rate, plays on a stream
// slot of its own instead; RemoveStream closes that slot.
//
// Started by the first registration; it ends after a pass that finds no stream (decided under
// the list mutex, so a registration racing the end starts it again). Lock order: the list
// mutex, then the device mutex (stream slots), then a hand-over block's mutex. The outputs of
// mixed streams are touched only by this thread.
class SNDConverterThread : public Thread
{
public:
    static constexpr const char* kThreadName     = "SNDConverterThread";
    static constexpr uint16_t    kInitialMixRate = 22050;
    // No stream held decoded data for this long: the time is written off as skip.
    static constexpr float       kIdleWriteOff   = 0.2f;
    // What a hand-over block keeps when nothing takes from it.
    static constexpr uint32_t    kMaxHeldSeconds = 2;

    explicit SNDConverterThread(SNDDevice* device);
    // Stops the thread (1 ms waits), then frees the list and the mix.
    ~SNDConverterThread() override;

    // Opens the stream's codec (decoder for role 2, else encoder for role 1) and lists it; a
    // stream with neither role or whose codec does not open is not listed.
    void AddStream(SNDStream* stream);
    // Unlists, closes the stream's own slot, stops it (clock 0, output dropped).
    void RemoveStream(SNDStream* stream);
    // Sets the stop flag and waits until the thread no longer runs.
    void Stop();

    // One pass over the listed streams with dt seconds elapsed; false (the thread ends) when
    // no stream is listed. The thread calls it every millisecond; tests call it directly.
    bool RunPass(float dt);
    // One mix step at the mix rate (the caller holds the list mutex).
    void Mix();

    // Tests: false keeps AddStream from starting the thread.
    void SetAutoStart(bool autoStart) { m_autoStart = autoStart; }

    uint32_t          GetStreamCount() const { return m_streams.GetCount(); }
    SNDStream*        GetStream(uint32_t i) const { return m_streams[i]; }
    PCMHandOverBlock& GetMix() { return m_mix; }
    uint32_t          GetMixedCount() const { return m_mixedCount; }
    float GetClock() const { return m_clock; }
    void  SetClock(float clock) { m_clock = clock; }
    float GetTimeBase() const { return m_timeBase; }
    void  SetTimeBase(float timeBase) { m_timeBase = timeBase; }
    float GetLastInterval() const { return m_lastInterval; }
    void  SetLastInterval(float interval) { m_lastInterval = interval; }
    float GetLag() const { return m_lag; }
    void  SetLag(float lag) { m_lag = lag; }

protected:
    void Run() override;

private:
    static void KeepRecent(PCMHandOverBlock& block);

    std::atomic<uint8_t> m_stop;
    Mutex                m_listMutex;
    Array<SNDStream*, kMemoryTagSounds> m_streams; // not owned, in registration order
    PCMHandOverBlock     m_mix;                     // interleaved stereo frames
    uint32_t             m_mixedCount;
    float                m_clock;
    float                m_timeBase;
    float                m_lastInterval;
    float                m_lag;

    SNDDevice* m_device;     // the owner
    bool       m_autoStart;
    bool       m_ending;     // a pass found no stream; under the list mutex
};
