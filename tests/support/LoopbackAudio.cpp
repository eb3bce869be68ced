/*
 * Renders OpenAL output into memory so that tests can measure it. The constructor opens a loopback
 * device, which mixes only when asked, and gives its context to the backend; Render then pulls
 * frames from it. The free functions compare and measure such samples.
 */
#include "support/LoopbackAudio.h"
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <cmath>
#include <cstdlib>
#include "EngineCore/LowLevel/Sound/OpenALBackend.h"

namespace
{
LPALCLOOPBACKOPENDEVICESOFT Open()
{
    return reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
}
LPALCRENDERSAMPLESSOFT Renderer()
{
    return reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
}
}

LoopbackAudio::LoopbackAudio() : m_device(nullptr), m_context(nullptr)
{
    // Null if the library lacks the loopback extension; the object then stays without a device and
    // Render returns silence.
    LPALCLOOPBACKOPENDEVICESOFT open = Open();
    if (!open) return;
    m_device = open(nullptr);
    if (!m_device) return;
    // Stereo 16-bit samples match the buffer Render passes in. The final 0 ends the list.
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT, ALC_FREQUENCY, ALCint(kRate),
                                 ALC_HRTF_SOFT, ALC_FALSE, 0};
    m_context = alcCreateContext(m_device, attributes);
    if (!m_context) return;
    alcMakeContextCurrent(m_context);
    OpenALBackend::SetContextForTests(m_context);
}

LoopbackAudio::~LoopbackAudio()
{
    // The backend lets go of the context before it is destroyed, and the context goes before its
    // device.
    OpenALBackend::SetContextForTests(nullptr);
    if (m_context)
    {
        if (alcGetCurrentContext() == m_context) alcMakeContextCurrent(nullptr);
        alcDestroyContext(m_context);
    }
    if (m_device) alcCloseDevice(m_device);
}

std::vector<int16_t> LoopbackAudio::Render(uint32_t frames)
{
    std::vector<int16_t> samples(size_t(frames) * 2);
    if (m_device && frames) Renderer()(m_device, samples.data(), ALCsizei(frames));
    return samples;
}

std::vector<int16_t> LoopbackAudio::RenderLeft(uint32_t frames)
{
    const std::vector<int16_t> both = Render(frames);
    std::vector<int16_t>       left(frames);
    // Samples alternate left and right, so the left one of frame 3 is at index 6.
    for (uint32_t i = 0; i < frames; ++i) left[i] = both[2 * i];
    return left;
}

double Correlate(const std::vector<double>& a, const std::vector<double>& b)
{
    double ma = 0, mb = 0;
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    if (n == 0) return 0.0;
    // Means are subtracted so that a constant offset doesn't count. For {1,2,3} and {2,4,6} the
    // sums are 4, 2 and 8, giving 4 / sqrt(16) = 1.
    for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
    ma /= double(n), mb /= double(n);
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i)
    {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    // A constant sequence has no variance and yields 0 instead of a division by zero.
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

int32_t PeakOf(const std::vector<int16_t>& samples)
{
    int32_t peak = 0;
    // Widened before abs, so -32768 gives 32768.
    for (int16_t s : samples) peak = std::abs(int32_t(s)) > peak ? std::abs(int32_t(s)) : peak;
    return peak;
}

double DelayedCorrelation(const std::vector<int16_t>& rendered, size_t from, const std::vector<int16_t>& reference, size_t refFrom,
                          size_t window)
{
    double best = -1.0;
    // Tries delays of 0 to 99 samples while the window still fits: 1000 samples, from 900 and
    // window 50 allow lags 0 to 50. If none fits, the result is -1. The reference must hold
    // refFrom + window samples.
    for (size_t lag = 0; lag < 100 && from + lag + window <= rendered.size(); ++lag)
    {
        const std::vector<double> a(rendered.begin() + long(from + lag), rendered.begin() + long(from + lag + window));
        const std::vector<double> b(reference.begin() + long(refFrom), reference.begin() + long(refFrom + window));
        const double              r = Correlate(a, b);
        if (r > best) best = r;
    }
    return best;
}
