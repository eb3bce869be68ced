/*
 * Checks how the sound device captures from a microphone, measures its level and spectrum, records
 * it as Ogg Vorbis music and codes it for other players. Scripted tests replace the capture
 * device: they put samples into the pending block and call Update, which hands them to the
 * analysis and then to the recording or the diffusion stream. Capture has to be enabled before a
 * recording or diffusion starts, and stopping a recording writes it through the kernel's cache,
 * where a hook catches it. Other tests fill the recording buffer or call the analysis directly.
 * Results are compared with libogg, vorbisfile and a separate transform.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include <ctime>
#include <unistd.h>
#include <ogg/ogg.h>
#include <vorbis/vorbisfile.h>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FFTransform.h"
#include "EngineCore/LowLevel/Sound/OpenALBackend.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"
#include "support/ScriptedMicrophone.h"

namespace
{
// Shuts the device down in its destructor, so this also happens when a fatal check returns early
// from a test.
struct StartedDevice
{
    SNDDevice device;
    StartedDevice() { device.Init(); }
    ~StartedDevice() { device.Shutdown(); }
};

// One frame of the device. The listener stays at the origin facing -z, since only the microphone's
// part of the update matters here.
void Update(SNDDevice& device)
{
    const float here[3] = {0, 0, 0}, forward[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    device.Update(here, forward, up);
}

// A sine of 300 Hz at 11025 samples a second. The amplitude must stay within 32767 to fit the
// sample type. With 8000, sample 9 lies next to the first peak and is 7996.
std::vector<int16_t> Tone(uint32_t count, double amplitude)
{
    std::vector<int16_t> out(count);
    for (uint32_t i = 0; i < count; ++i) out[i] = int16_t(std::lround(amplitude * std::sin(2.0 * M_PI * 300.0 * i / 11025.0)));
    return out;
}

// The pages of an Ogg stream: (packets completed on the page, granule position, eos, serial).
struct PageInfo
{
    int     packets;
    int64_t granule;
    bool    eos;
    int     serial;
};
std::vector<PageInfo> Pages(const Buffer& image)
{
    std::vector<PageInfo> out;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    // The whole image goes into the reader at once, so no refill is needed in the loop below.
    char* space = ogg_sync_buffer(&sync, long(image.GetSize()));
    std::memcpy(space, image.GetData(), image.GetSize());
    ogg_sync_wrote(&sync, long(image.GetSize()));
    ogg_page page;
    // Anything but 1 ends the walk: 0 when no whole page is left, -1 when the reader has lost its
    // place. A damaged file therefore gives too few pages, which the count checks catch.
    while (ogg_sync_pageout(&sync, &page) == 1)
        out.push_back({ogg_page_packets(&page), ogg_page_granulepos(&page), ogg_page_eos(&page) != 0, ogg_page_serialno(&page)});
    // The page points into memory freed here, which is why its values were copied into the list
    // first.
    ogg_sync_clear(&sync);
    return out;
}
}

// A requested rate is rounded down to the nearest capture rate, so 44099 gives 22050. Below 8000
// the lowest rate, 5000, is taken even for a request of 1.
TEST(Microphone, RateSnapsToTheCaptureRates)
{
    StartedDevice d;
    const struct { uint32_t asked, got; } cases[] = {{100000, 44100}, {44100, 44100}, {44099, 22050}, {22050, 22050}, {22049, 11025},
                                                     {11025, 11025}, {11024, 8000}, {8000, 8000}, {7999, 5000}, {1, 5000}};
    for (const auto& c : cases)
    {
        d.device.SetMicrophoneRate(c.asked);
        EXPECT_EQ(d.device.GetMicrophoneRate(), c.got) << c.asked;
    }
    // Never started, so it keeps its default rate whatever is asked.
    SNDDevice off;
    off.SetMicrophoneRate(8000);
    EXPECT_EQ(off.GetMicrophoneRate(), 11025); // refused before start
    EXPECT_EQ(d.device.GetMicrophoneChannelCount(), 1u);
}

TEST(Microphone, NullOutputOpensNoCaptureDevice)
{
    // OpenAL Soft's null output reports capture but opens no capture device at any rate.
    StartedDevice d;
    ASSERT_TRUE(d.device.GetCapabilities().supportsCapture);
    EXPECT_FALSE(d.device.EnableMicrophone(true));
    // The other rates were tried too, but after failing on all of them the device has gone back to
    // the rate it had.
    EXPECT_EQ(d.device.GetMicrophoneRate(), 11025);
    EXPECT_FALSE(OpenALBackend::IsCaptureOpen());
    // Disabling is no error even though nothing was open.
    EXPECT_TRUE(d.device.EnableMicrophone(false));

    SNDDevice stub;
    // The back end has to be chosen before Init, which starts it.
    stub.SetType(SNDDevice::kBackEndStub);
    stub.Init();
    EXPECT_FALSE(stub.EnableMicrophone(true));
    EXPECT_FALSE(stub.EnableSpectrumAnalyzer(true));
}

TEST(Microphone, CaptureOpensAtTheFirstRateThatWorksAndFeedsTheRecording)
{
    // Declared before the device and so destroyed after it, which keeps the scripted capture in
    // place while the device shuts down.
    ScriptedScope scripted;
    StartedDevice d;
    SNDDevice&    device = d.device;
    ASSERT_TRUE(device.EnableMicrophone(true));
    // The current rate is tried first, then the list from the highest down, stopping at the first
    // that opens. The device keeps that rate.
    EXPECT_EQ(ScriptedCapture::triedRates, (std::vector<uint32_t>{11025, 44100, 22050}));
    EXPECT_EQ(device.GetMicrophoneRate(), 22050);
    EXPECT_TRUE(ScriptedCapture::started);

    // Not capturing: the block is only analysed.
    ScriptedCapture::pending = {100, -16384, 5};
    Update(device);
    // The level is the largest magnitude in the block over 32768, so the sign does not matter:
    // 16384 / 32768 = 0.5.
    EXPECT_FLOAT_EQ(device.GetMicrophoneActivityLevel(), 0.5f);
    EXPECT_EQ(device.GetRecordingBuffer().GetSize(), 0u);

    ASSERT_TRUE(device.StartRecordingAsMusic("take"));
    EXPECT_STREQ(device.GetRecordingName().Chars(), "take.mus");
    // Refused while the first recording runs, which goes on under its own name.
    EXPECT_FALSE(device.StartRecordingAsMusic("again"));
    ScriptedCapture::pending = Tone(4000, 16384);
    Update(device);
    // 4000 samples of 2 bytes. The earlier block, analysed before the start, is not part of it.
    EXPECT_EQ(device.GetRecordingBuffer().GetSize(), 8000u);
    EXPECT_TRUE(device.IsMicrophoneCapturing());
    EXPECT_FALSE(device.IsMicrophoneDiffusing());

    // Stopping saves the recording as a music through the kernel's cache.
    CacheWrites writes;
    // Set only around the stop and removed right after, because the hook holds a pointer to the
    // local writes.
    Kernel::GetInstance().SetCacheWriteContentHook(CacheWrites::Hook, &writes);
    device.StopRecording();
    Kernel::GetInstance().SetCacheWriteContentHook(nullptr, nullptr);
    EXPECT_FALSE(device.IsMicrophoneCapturing());
    EXPECT_EQ(device.GetRecordingName().GetLength(), 0u);
    // Capacity and not only size is 0, so the memory has been given back and not just marked
    // empty.
    EXPECT_EQ(device.GetRecordingBuffer().GetCapacity(), 0u);
    EXPECT_EQ(device.GetOggBuffer().GetCapacity(), 0u);
    ASSERT_EQ(writes.names.size(), 1u);
    EXPECT_NE(writes.names[0].find("take.mus"), std::string::npos) << writes.names[0];
    EXPECT_GT(writes.sizes[0], 0u);

    // Disabling closes the device.
    EXPECT_TRUE(device.EnableMicrophone(false));
    EXPECT_FALSE(ScriptedCapture::started);
    EXPECT_FALSE(OpenALBackend::IsCaptureOpen());
}

TEST(Microphone, DiffusionCodesTheMicrophoneForOtherPlayers)
{
    ScriptedScope scripted;
    // The current rate opens at the first try, so the samples of Tone match the device's rate.
    ScriptedCapture::openRate = 11025;
    StartedDevice d;
    SNDDevice&    device = d.device;
    // The test runs the converter's pass itself; otherwise the converter thread could take the
    // input before its size is checked.
    device.GetConverter().SetAutoStart(false);
    ASSERT_TRUE(device.EnableMicrophone(true));
    ASSERT_TRUE(device.StartDiffusion());
    SNDStream* stream = device.GetDiffusionStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(device.IsMicrophoneDiffusing());
    EXPECT_EQ(stream->GetRoles(), uint32_t(SNDStream::kRoleEncode));
    EXPECT_EQ(stream->GetRate(), 11025);
    EXPECT_EQ(device.GetConverter().GetStreamCount(), 1u);

    // Captured samples go to the stream's input; the converter codes them.
    ScriptedCapture::pending = Tone(1100, 8000);
    Update(device);
    // 1100 samples of 2 bytes, still uncoded.
    EXPECT_EQ(stream->GetInput().GetSize(), 2200u);
    device.GetConverter().RunPass(0.001f);
    device.LockMicrophoneInput();
    // The exact size and first byte are checked, so a change in the coded format shows here.
    EXPECT_EQ(device.GetMicrophoneInput().GetSize(), 520u);
    EXPECT_EQ(device.GetMicrophoneInput().GetData()[0], 0x55);
    // Read and cleared under one lock, so coded bytes cannot arrive in between and be thrown away
    // unread.
    device.ClearMicrophoneInput();
    EXPECT_EQ(device.GetMicrophoneInput().GetSize(), 0u);
    device.UnlockMicrophoneInput();

    // Stopping takes the stream off the converter but keeps it until the next start.
    device.StopRecording();
    EXPECT_FALSE(device.IsMicrophoneDiffusing());
    EXPECT_EQ(device.GetDiffusionStream(), stream);
    EXPECT_EQ(device.GetConverter().GetStreamCount(), 0u);
    // Starting any new capture lets go of the old diffusion stream, so stream is not used after
    // this point.
    ASSERT_TRUE(device.StartRecordingAsMusic("after"));
    EXPECT_EQ(device.GetDiffusionStream(), nullptr);
    // Reset stops the recording and disables the microphone.
    device.Reset();
    EXPECT_FALSE(device.IsMicrophoneCapturing());
    EXPECT_FALSE(OpenALBackend::IsCaptureOpen());
}

TEST(Microphone, TheConverterCodesWhileTheFrameCapturesAndTakes)
{
    // The frame thread appends captured samples and takes the coded bytes while the converter
    // thread codes: neither reads the other's sizes outside the stream's locks.
    ScriptedScope scripted;
    ScriptedCapture::openRate = 11025;
    StartedDevice d;
    SNDDevice&    device = d.device;
    ASSERT_TRUE(device.EnableMicrophone(true));
    ASSERT_TRUE(device.StartDiffusion());
    uint32_t coded = 0;
    // Each frame brings 220 samples, about 20 ms of sound, so 300 frames hand over 66000 samples.
    for (int frame = 0; frame < 300; ++frame)
    {
        ScriptedCapture::pending = Tone(220, 8000);
        Update(device);
        device.LockMicrophoneInput();
        // The size is added and the buffer cleared within one lock, so each coded byte is counted
        // once.
        coded += device.GetMicrophoneInput().GetSize();
        device.ClearMicrophoneInput();
        device.UnlockMicrophoneInput();
        // Gives the converter thread time to run between frames.
        usleep(1000);
    }
    device.StopRecording();
    // How much is coded by the end depends on thread timing, so only some output is required.
    EXPECT_GT(coded, 0u);
}

TEST(Microphone, SpectrumBandsGroupTheTransform)
{
    StartedDevice d;
    SNDDevice&    device = d.device;
    device.SetSpectrumWidth(1000);
    // 1000 was cut to the largest width, 256. The bands then run from 0 to 255, and asking for
    // band 256 gives 0 instead of reading past the end.
    EXPECT_EQ(device.GetSpectrumWidth(), 256u);
    EXPECT_EQ(device.GetSpectrumLevel(256), 0.0f);
    ASSERT_TRUE(device.EnableSpectrumAnalyzer(true));
    // Enabling it a second time must succeed as well.
    EXPECT_TRUE(device.EnableSpectrumAnalyzer(true));
    EXPECT_TRUE(device.IsSpectrumAnalyzerEnabled());

    // 1000 samples: a transform of 512, 256 magnitudes used; with 256 bands the group size is
    // 0: magnitude 0 is passed over, 1..255 give bands 0..254, band 255 stays 0.
    std::vector<int16_t> block(1000);
    // Both tones make whole cycles in 512 samples, 40 and 100, so each falls on one magnitude. The
    // sum stays below 9000 and fits the sample type.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = int16_t(6000 * std::sin(2 * M_PI * 40 * i / 512.0) + 3000 * std::sin(2 * M_PI * 100 * i / 512.0));
    device.AnalyzeMicrophoneInput(reinterpret_cast<const uint8_t*>(block.data()), 2000);

    FFTransform reference;
    reference.Init(11025, 2048);
    // 1024 bytes are the first 512 samples of the block, the part the device transforms.
    FFTransform::Source source = {0, reinterpret_cast<const uint8_t*>(block.data()), 1024, 2, false, 0};
    ASSERT_TRUE(reference.Compute(source, false));
    ASSERT_EQ(reference.GetCount(), 512u);
    const float* magnitudes = reference.GetOutput();
    // Magnitudes are cut to whole numbers before the division by 255, so the expected value has to
    // do the same.
    for (uint32_t b = 0; b < 255; ++b)
        ASSERT_FLOAT_EQ(device.GetSpectrumLevel(b), float(uint32_t(magnitudes[b + 1])) / 255.0f) << "band " << b;
    EXPECT_EQ(device.GetSpectrumLevel(255), 0.0f);
    // Band 39 holds magnitude 40 because magnitude 0 is passed over. The level is above 1, so it
    // is not limited to that.
    EXPECT_GT(device.GetSpectrumLevel(39), 1.0f); // the 40-bin tone

    // Four bands over 256 magnitudes: groups of 52; the first is passed over, the rest of the
    // walk (256 = 4 x 52 + 48 left) gives band 3 from the incomplete group.
    device.SetSpectrumWidth(4);
    device.AnalyzeMicrophoneInput(reinterpret_cast<const uint8_t*>(block.data()), 2000);
    for (uint32_t b = 0; b < 4; ++b)
    {
        uint32_t highest = 0;
        // A band is the highest magnitude of its group. Band 0 covers 52 to 103 and band 3 covers
        // 208 to 255, where the limit of 256 cuts the group to 48.
        for (uint32_t i = 52 * (b + 1); i < std::min(52u * (b + 2), 256u); ++i) highest = std::max(highest, uint32_t(magnitudes[i]));
        EXPECT_FLOAT_EQ(device.GetSpectrumLevel(b), float(highest) / 255.0f) << "band " << b;
    }
    // Eight bands: groups close after 29 magnitudes; 8 close (232), the first is passed over,
    // and the 24 left give band 7.
    device.SetSpectrumWidth(8);
    device.AnalyzeMicrophoneInput(reinterpret_cast<const uint8_t*>(block.data()), 2000);
    for (uint32_t b = 0; b < 8; ++b)
    {
        uint32_t highest = 0;
        // Band 0 covers 29 to 57 here, and band 7 the last 24 magnitudes, 232 to 255.
        for (uint32_t i = 29 * (b + 1); i < std::min(29u * (b + 2), 256u); ++i) highest = std::max(highest, uint32_t(magnitudes[i]));
        EXPECT_FLOAT_EQ(device.GetSpectrumLevel(b), float(highest) / 255.0f) << "band " << b;
    }
    // Too short a block: only the level.
    device.AnalyzeMicrophoneInput(reinterpret_cast<const uint8_t*>(block.data()), 200);
    // 200 bytes are 100 samples, in which the two tones need not peak together, hence the wide
    // tolerance around 9000 / 32768 = 0.27.
    EXPECT_NEAR(device.GetMicrophoneActivityLevel(), 9000.0f / 32768.0f, 0.05f);
    // An empty block brings the level back to 0 instead of keeping the last one.
    device.AnalyzeMicrophoneInput(nullptr, 0);
    EXPECT_EQ(device.GetMicrophoneActivityLevel(), 0.0f);
    EXPECT_TRUE(device.EnableSpectrumAnalyzer(false));
    EXPECT_FALSE(device.IsSpectrumAnalyzerEnabled());
}

TEST(Microphone, RecordingsAreNormalisedAndEncodedAsOggVorbis)
{
    StartedDevice d;
    SNDDevice&    device = d.device;
    Buffer&       recording = device.GetRecordingBuffer();

    const std::vector<int16_t> half = {16384, -8192, 100, -16384};
    // Append counts bytes: four samples are 8.
    recording.Append(8, half.data());
    device.NormalizeRecording();
    const int16_t* scaled = reinterpret_cast<const int16_t*>(recording.GetData());
    EXPECT_EQ(scaled[0], 32767);
    // The factor is 32767 / 16384, just under 2. -8192 becomes -16383.5 and is cut toward zero to
    // -16383; in the same way 100 gives 199.
    EXPECT_EQ(scaled[1], int16_t(-8192 * (32767.0f / 16384.0f)));
    EXPECT_EQ(scaled[2], int16_t(100 * (32767.0f / 16384.0f)));
    EXPECT_EQ(scaled[3], -32767);
    recording.SetSize(0);
    const std::vector<int16_t> full = {32767, -5, 7};
    recording.Append(6, full.data());
    device.NormalizeRecording();
    // The peak is already full scale, so the samples must come through bit for bit.
    EXPECT_EQ(std::memcmp(recording.GetData(), full.data(), 6), 0);

    // An empty recording still makes a whole file; a second of tone lasts a second.
    recording.SetSize(0);
    ASSERT_TRUE(device.EncodeRecording());
    uint32_t channels = 0, rate = 0;
    float    duration = 0;
    uint64_t pcm      = 0;
    EXPECT_TRUE(SNDDevice::GetOggInfo(device.GetOggBuffer().GetData(), device.GetOggBuffer().GetSize(), channels, rate, duration, pcm));
    EXPECT_EQ(channels, 1u);
    EXPECT_EQ(rate, 11025u);
    EXPECT_EQ(pcm, 0u);
    const std::vector<int16_t> tone = Tone(11025, 12000);
    // 11025 samples, one second at the microphone's rate, take 22050 bytes.
    recording.Append(22050, tone.data());
    ASSERT_TRUE(device.EncodeRecording());
    EXPECT_TRUE(SNDDevice::GetOggInfo(device.GetOggBuffer().GetData(), device.GetOggBuffer().GetSize(), channels, rate, duration, pcm));
    EXPECT_NEAR(duration, 1.0f, 0.01f);
    EXPECT_EQ(std::memcmp(device.GetOggBuffer().GetData(), "OggS", 4), 0);
    recording.Empty(true);
}

TEST(Microphone, EnablingTriesEveryRateAndReopensWithoutAStop)
{
    ScriptedScope scripted;
    StartedDevice d;
    SNDDevice&    device = d.device;
    ScriptedCapture::openRate = 0; // refuses every rate
    EXPECT_FALSE(device.EnableMicrophone(true));
    // After the current rate the whole list is walked, so 11025 is tried twice.
    EXPECT_EQ(ScriptedCapture::triedRates, (std::vector<uint32_t>{11025, 44100, 22050, 11025, 8000, 5000}));
    EXPECT_EQ(device.GetMicrophoneRate(), 11025);

    ScriptedCapture::openRate = 8000;
    ASSERT_TRUE(device.EnableMicrophone(true));
    EXPECT_EQ(device.GetMicrophoneRate(), 8000);
    // Clears the record of the earlier opens, so the comparison covers only the next call.
    ScriptedCapture::calls.clear();
    ASSERT_TRUE(device.EnableMicrophone(true));
    EXPECT_EQ(ScriptedCapture::calls, (std::vector<std::string>{"close", "open", "start"})) << "closed, without a stop, before the new open";

    // A block holding -32768 is full activity; disabling while recording ends the recording.
    ScriptedCapture::pending = {0, -32768, 4};
    Update(device);
    // -32768 has no positive counterpart in 16 bits, so its magnitude needs a wider type to give
    // 32768 / 32768 = 1.
    EXPECT_FLOAT_EQ(device.GetMicrophoneActivityLevel(), 1.0f);
    ASSERT_TRUE(device.StartRecordingAsMusic("take"));
    ScriptedCapture::pending = Tone(800, 9000);
    Update(device);
    // Created before the microphone is disabled, because that call ends the recording and writes
    // it.
    KeptCacheWrites writes;
    ScriptedCapture::calls.clear();
    EXPECT_TRUE(device.EnableMicrophone(false));
    // Unlike reopening, disabling stops the capture before closing it.
    EXPECT_EQ(ScriptedCapture::calls, (std::vector<std::string>{"stop", "close"}));
    EXPECT_FALSE(device.IsMicrophoneCapturing());
    ASSERT_EQ(writes.names.size(), 1u);
    EXPECT_NE(writes.names[0].find("take.mus"), std::string::npos);
}

TEST(Microphone, RecordingsAreWrittenOnlyUnderSafeNamesAndWithSamples)
{
    ScriptedScope scripted;
    ScriptedCapture::openRate = 11025;
    StartedDevice d;
    SNDDevice&    device = d.device;
    ASSERT_TRUE(device.EnableMicrophone(true));
    // Names that are empty or contain a path separator must not reach the cache, and neither must
    // a recording without samples.
    const struct
    {
        const char* name;
        uint32_t    samples;
        bool        written;
    } cases[] = {
        {"take", 5512, true},
        {"", 5512, false},      // no name
        {"empty", 0, false},    // nothing captured
        {"../take", 5512, false},
        {"a/b", 5512, false},
        {"a\\b", 5512, false},
    };
    for (const auto& c : cases)
    {
        KeptCacheWrites writes;
        // Starting succeeds even with a name that will not be written; the decision is made when
        // the recording stops.
        ASSERT_TRUE(device.StartRecordingAsMusic(c.name)) << c.name;
        if (c.samples)
        {
            ScriptedCapture::pending = Tone(c.samples, 16384);
            Update(device);
        }
        device.StopRecording();
        EXPECT_EQ(writes.names.size(), c.written ? 1u : 0u) << c.name;
        // Name and buffers are cleared whether or not anything was written, so the next case
        // starts clean.
        EXPECT_EQ(device.GetRecordingName().GetLength(), 0u) << c.name;
        EXPECT_EQ(device.GetRecordingBuffer().GetCapacity(), 0u) << c.name;
        EXPECT_EQ(device.GetOggBuffer().GetCapacity(), 0u) << c.name;
        // Only a written recording has bytes to decode, and bytes[0] exists only then.
        if (!c.written || writes.bytes.empty()) continue;
        // vorbisfile reads the kept bytes as a mono music at the microphone rate, as long as
        // what was captured.
        VorbisFile music(writes.bytes[0]);
        ASSERT_TRUE(music.open);
        const vorbis_info* info = ov_info(&music.file, -1);
        EXPECT_EQ(info->channels, 1);
        EXPECT_EQ(info->rate, 11025);
        // The length must match to the sample: what the encoder adds to fill its last block may
        // not count.
        EXPECT_EQ(ov_pcm_total(&music.file, -1), ogg_int64_t(c.samples));
    }

    // A recording after a finished diffusion is saved like any other; a second start while
    // capturing is refused.
    ASSERT_TRUE(device.StartDiffusion());
    // A diffusion and a recording shut each other out, as two diffusions do: both starts are
    // refused until StopRecording.
    EXPECT_FALSE(device.StartDiffusion());
    EXPECT_FALSE(device.StartRecordingAsMusic("no"));
    device.StopRecording();
    KeptCacheWrites writes;
    ASSERT_TRUE(device.StartRecordingAsMusic("later"));
    ScriptedCapture::pending = Tone(3000, 4000);
    Update(device);
    device.StopRecording();
    ASSERT_EQ(writes.names.size(), 1u);
    EXPECT_NE(writes.names[0].find("later.mus"), std::string::npos);
}

TEST(Microphone, ShutdownFinishesTheRecordingAndFreesTheDiffusion)
{
    ScriptedScope scripted;
    ScriptedCapture::openRate = 11025;
    KeptCacheWrites writes;
    {
        // Lives in an inner scope, so it is destroyed before writes and scripted, which its
        // shutdown may still use.
        SNDDevice device;
        device.Init();
        ASSERT_TRUE(device.EnableMicrophone(true));
        ASSERT_TRUE(device.EnableSpectrumAnalyzer(true));
        ASSERT_TRUE(device.StartRecordingAsMusic("last"));
        ScriptedCapture::pending = Tone(2000, 12000);
        Update(device);
        // Called while still recording, so the shutdown itself has to finish and write the file.
        device.Shutdown();
        EXPECT_FALSE(device.IsSpectrumAnalyzerEnabled());
        EXPECT_FALSE(OpenALBackend::IsCaptureOpen());
        ASSERT_EQ(writes.names.size(), 1u);
        EXPECT_NE(writes.names[0].find("last.mus"), std::string::npos);

        // The same device is started again, so the first shutdown must have left it usable.
        device.Init();
        ASSERT_TRUE(device.EnableMicrophone(true));
        ASSERT_TRUE(device.StartDiffusion());
        EXPECT_EQ(device.GetConverter().GetStreamCount(), 1u);
        device.Shutdown();
        EXPECT_EQ(device.GetDiffusionStream(), nullptr);
        EXPECT_EQ(device.GetConverter().GetStreamCount(), 0u);
        // Still the one write of the first half.
        EXPECT_EQ(writes.names.size(), 1u) << "a diffusion writes nothing";
    }
}

TEST(Microphone, EmptyRecordingsEncodeAsACompleteFile)
{
    StartedDevice d;
    SNDDevice&    device = d.device;
    // Quality is limited to the range 0 to 1, and values inside it are stored unchanged.
    const struct
    {
        float asked, stored;
    } qualities[] = {{2.0f, 1.0f}, {-1.0f, 0.0f}, {0.4f, 0.4f}};
    for (const auto& q : qualities)
    {
        device.SetRecordingQuality(q.asked);
        EXPECT_EQ(device.GetRecordingQuality(), q.stored) << q.asked;
    }
    device.SetRecordingQuality(0.1f);

    // Two exports within the same second share the serial number (tried until a second holds both).
    std::vector<PageInfo> first, second;
    // The clock may move on to the next second between the two encodings and give them different
    // serials, so up to three tries are made.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const time_t before = time(nullptr);
        device.GetRecordingBuffer().SetSize(0);
        ASSERT_TRUE(device.EncodeRecording());
        first = Pages(device.GetOggBuffer());
        ASSERT_TRUE(device.EncodeRecording());
        second = Pages(device.GetOggBuffer());
        // Same second before and after means that both encodings fell into it.
        if (time(nullptr) == before) break;
    }
    // Even without sound there are three pages: the identification header, the other two headers,
    // and a last page that ends the stream.
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].packets, 1) << "the identification header alone";
    EXPECT_EQ(first[1].packets, 2) << "comment and setup";
    EXPECT_FALSE(first[1].eos);
    EXPECT_TRUE(first[2].eos);
    // The granule position counts samples, and none were recorded.
    EXPECT_EQ(first[2].granule, 0);
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(first[0].serial, second[0].serial);

    const Buffer& image = device.GetOggBuffer();
    // The length is passed along, because the image holds zero bytes that would end a plain C
    // string.
    VorbisFile    music(std::string(reinterpret_cast<const char*>(image.GetData()), image.GetSize()));
    ASSERT_TRUE(music.open);
    EXPECT_EQ(ov_pcm_total(&music.file, -1), 0);
    const vorbis_comment* comment = ov_comment(&music.file, -1);
    ASSERT_NE(comment, nullptr);
    bool tagged = false;
    // All comments are searched, so the tag may stand anywhere among them.
    for (int i = 0; i < comment->comments; ++i) tagged |= std::string(comment->user_comments[i]) == "ENCODER=Talvo/Drav3D";
    EXPECT_TRUE(tagged);
}

TEST(Microphone, NormalisationScalesToFullScale)
{
    StartedDevice d;
    Buffer& recording = d.device.GetRecordingBuffer();
    // With a peak of 16384 the factor is just under 2, and results are cut toward zero: -100 gives
    // -199 and 3 gives 5. A peak already at full scale, -32768 included, changes nothing, and
    // silence stays silent as it has no peak to scale by.
    const struct
    {
        const char*          name;
        std::vector<int16_t> in, out;
    } cases[] = {
        {"peak 16384", {16384, -100, 3}, {32767, -199, 5}},
        {"peak 32767", {32767, -100, 3}, {32767, -100, 3}},
        {"a sample of -32768", {-32768, 100, 3}, {-32768, 100, 3}},
        {"all zeros", {0, 0, 0}, {0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        // Drops the samples of the case before, since Append adds to what is there.
        recording.SetSize(0);
        recording.Append(uint32_t(c.in.size() * 2), c.in.data());
        d.device.NormalizeRecording();
        const int16_t* got = reinterpret_cast<const int16_t*>(recording.GetData());
        EXPECT_EQ(std::vector<int16_t>(got, got + c.in.size()), c.out) << c.name;
    }
    recording.Empty(true);
}
