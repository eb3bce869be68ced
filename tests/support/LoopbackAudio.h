#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct ALCcontext_struct;
struct ALCdevice_struct;

// An OpenAL Soft loopback device (44100 Hz, stereo, 16-bit) whose context the sound device's
// OpenAL back-end runs on when it is started while this lives: nothing plays until the test
// renders, so rendered samples can be compared with the PCM given.
class LoopbackAudio
{
public:
    static constexpr uint32_t kRate = 44100;

    LoopbackAudio();
    ~LoopbackAudio();
    LoopbackAudio(const LoopbackAudio&) = delete;
    LoopbackAudio& operator=(const LoopbackAudio&) = delete;

    bool IsOpen() const { return m_context != nullptr; }
    // frames stereo frames, interleaved left, right.
    std::vector<int16_t> Render(uint32_t frames);
    // The left channel of frames frames.
    std::vector<int16_t> RenderLeft(uint32_t frames);

private:
    ALCdevice_struct*  m_device;
    ALCcontext_struct* m_context;
};

// Pearson correlation of two equally long sequences.
double Correlate(const std::vector<double>& a, const std::vector<double>& b);
// The mixer delays its output by a few dozen frames: the best correlation of the rendered
// samples from `from` with the reference from `refFrom`, over `window` samples and delays of 0
// to 99 frames.
double DelayedCorrelation(const std::vector<int16_t>& rendered, size_t from, const std::vector<int16_t>& reference, size_t refFrom,
                          size_t window);
// The largest magnitude.
int32_t PeakOf(const std::vector<int16_t>& samples);
