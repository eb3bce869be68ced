/*
 * Holds a background Ogg Vorbis decoder to the bytes the library itself gives for the same
 * generated tone. A decoder needs its image and its output limit set first; then it is either
 * started and polled until it stops, or run in place through Decode. After that its flags, length
 * and bytes are read. The other cases cover a limit that is too small, a false declared length,
 * refused input, a failed allocation and destruction during a run.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <unistd.h>
#include <vector>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Sound/OGGDecompressorThread.h"
#include "support/OggVorbisWriter.h"

namespace
{
struct Tone
{
    std::vector<uint8_t> image, pcm;
};
// Built on first use and shared by the tests, so it must stay unmodified. Being static, the image
// outlives every decoder that is given a pointer to it.
const Tone& StereoTone()
{
    static const Tone tone = [] {
        Tone t;
        // Two seconds of 16-bit stereo at 44100 Hz make 2 * 44100 * 2 * 2 = 352,800 bytes of PCM.
        t.image = WriteOggVorbisTone(2.0, 2, 44100);
        DecodeOggVorbisWithLibrary(t.image, t.pcm);
        return t;
    }();
    return tone;
}

void WaitForThread(const OGGDecompressorThread& thread)
{
    while (thread.IsRunning()) usleep(1000);
}
}

TEST(OGGDecompressorThread, IsNamedAndPlacedForBackgroundWork)
{
    OGGDecompressorThread thread;
    EXPECT_STREQ(thread.GetName(), "OGGDecompressorThread");
    EXPECT_FLOAT_EQ(thread.GetPriority(), -0.5f);
    EXPECT_EQ(thread.GetProcessorHint(), 4);
    EXPECT_EQ(OGGDecompressorThread::CapacityFor(100), 228u);
    // The 128 spare bytes must not wrap: UINT64_MAX - 5 + 128 would come out as 122, so the sum
    // saturates.
    EXPECT_EQ(OGGDecompressorThread::CapacityFor(UINT64_MAX - 5), UINT64_MAX);
    EXPECT_FALSE(thread.SetOutputLimit(uint64_t(UINT32_MAX) + 1));
}

TEST(OGGDecompressorThread, RunLeavesTheReadersDecodeOfTheImage)
{
    const Tone&           tone = StereoTone();
    OGGDecompressorThread thread;
    ASSERT_TRUE(thread.SetImage(tone.image.data(), uint32_t(tone.image.size())));
    ASSERT_TRUE(thread.SetOutputLimit(OGGDecompressorThread::CapacityFor(tone.pcm.size())));
    ASSERT_TRUE(thread.Start());
    WaitForThread(thread);
    EXPECT_TRUE(thread.Succeeded());
    EXPECT_FALSE(thread.HasOverflowed());
    EXPECT_EQ(thread.GetChannels(), 2u);
    EXPECT_EQ(thread.GetRate(), 44100u);
    // Stops the test on a length mismatch, which would let the memcmp run past the shorter buffer.
    ASSERT_EQ(thread.GetOutputLength(), tone.pcm.size());
    EXPECT_EQ(std::memcmp(thread.GetOutput(), tone.pcm.data(), tone.pcm.size()), 0);

    // The output changes hands with its capacity.
    const uint32_t capacity = thread.GetOutputCapacity();
    // Memory::Free wants the block's size, so the capacity is read before the hand-over. From here
    // the block belongs to the caller.
    uint8_t*       output   = thread.TakeOutput();
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(thread.GetOutput(), nullptr);
    Memory::Free(output, capacity);
}

TEST(OGGDecompressorThread, ReadsThatDoNotFitAreDroppedAndFlagged)
{
    const Tone&           tone = StereoTone();
    OGGDecompressorThread thread;
    ASSERT_TRUE(thread.SetImage(tone.image.data(), uint32_t(tone.image.size())));
    // 352,800 + 128 - 20,000 = 332,928 bytes. Ten full reads take 327,680; the last one, of
    // 25,120, would reach 352,800 and is dropped whole.
    const uint64_t capacity = OGGDecompressorThread::CapacityFor(tone.pcm.size()) - 20000;
    ASSERT_TRUE(thread.SetOutputLimit(capacity));
    // Runs on the calling thread, so no wait is needed. The result is false, yet the reads that
    // fitted stay available.
    EXPECT_FALSE(thread.Decode());
    EXPECT_TRUE(thread.HasOverflowed());
    // The reads of 32768 bytes that fitted, in order, and nothing of those that did not.
    std::vector<uint8_t> expected;
    for (size_t at = 0; at < tone.pcm.size(); at += OGGDecompressorThread::kReadBlockSize)
    {
        const size_t n = std::min<size_t>(OGGDecompressorThread::kReadBlockSize, tone.pcm.size() - at);
        if (expected.size() + n <= capacity) expected.insert(expected.end(), tone.pcm.begin() + at, tone.pcm.begin() + at + n);
    }
    ASSERT_EQ(thread.GetOutputLength(), expected.size());
    EXPECT_EQ(std::memcmp(thread.GetOutput(), expected.data(), expected.size()), 0);
}

TEST(OGGDecompressorThread, TheOutputGrowsWithWhatIsDecodedNotWithWhatTheFileDeclares)
{
    // A quarter second of mono at 22050 Hz whose last page claims 48,696 s: 2 GB announced.
    const int64_t              declared = int64_t(48696) * 22050;
    const std::vector<uint8_t> image    = WithLastGranule(WriteOggVorbisTone(0.25, 1, 22050), declared);
    std::vector<uint8_t>       pcm;
    ASSERT_TRUE(DecodeOggVorbisWithLibrary(image, pcm));
    OGGDecompressorThread thread;
    ASSERT_TRUE(thread.SetImage(image.data(), uint32_t(image.size())));
    // The limit is 2,147,493,600 + 128 bytes, just past 2^31 but within 32 bits. It is only a
    // ceiling: the capacity is still 0 afterwards, because blocks are allocated while decoding.
    ASSERT_TRUE(thread.SetOutputLimit(OGGDecompressorThread::CapacityFor(uint64_t(declared) * 2)));
    EXPECT_EQ(thread.GetOutputCapacity(), 0u);
    EXPECT_TRUE(thread.Decode());
    ASSERT_EQ(thread.GetOutputLength(), pcm.size());
    EXPECT_EQ(std::memcmp(thread.GetOutput(), pcm.data(), pcm.size()), 0);
    // What the real samples need, within the block growth.
    EXPECT_LE(thread.GetOutputCapacity(), 2 * pcm.size() + 4 * OGGDecompressorThread::kReadBlockSize);
}

TEST(OGGDecompressorThread, ForeignImagesAndAMissingReadBlockLeaveAnEmptyOutput)
{
    const Tone&          tone = StereoTone();
    std::vector<uint8_t> foreign(tone.image);
    foreign[1] = 'x';
    struct Case
    {
        const char*                 what;
        const std::vector<uint8_t>* image;
        uint32_t                    size;
        bool                        failAllocation;
    };
    const Case cases[] = {
        {"not beginning with OggS", &foreign, uint32_t(foreign.size()), false},
        {"3 bytes", &tone.image, 3, false},
        {"read block not allocated", &tone.image, uint32_t(tone.image.size()), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        OGGDecompressorThread thread;
        ASSERT_TRUE(thread.SetImage(c.image->data(), c.size));
        ASSERT_TRUE(thread.SetOutputLimit(OGGDecompressorThread::CapacityFor(tone.pcm.size())));
        // Armed after both setters, so the allocation that fails is one made by Decode.
        if (c.failAllocation) Memory::FailNextAllocations(1);
        EXPECT_FALSE(thread.Decode());
        // Disarmed at once, so that a failure nobody consumed cannot hit the next case.
        Memory::FailNextAllocations(0);
        EXPECT_EQ(thread.GetOutputLength(), 0u);
        EXPECT_FALSE(thread.HasOverflowed());
    }
}

TEST(OGGDecompressorThread, DestroyingItWaitsForTheRunAndFreesItsBlocks)
{
    const Tone&    tone   = StereoTone();
    // Read after StereoTone, so that building the tone for the first time cannot shift the count.
    const uint32_t before = Memory::GetUsedBytes();
    {
        // The inner scope makes the destructor run before the second count. It has to wait for the
        // run, which still uses the object's blocks.
        OGGDecompressorThread thread;
        ASSERT_TRUE(thread.SetImage(tone.image.data(), uint32_t(tone.image.size())));
        ASSERT_TRUE(thread.SetOutputLimit(OGGDecompressorThread::CapacityFor(tone.pcm.size())));
        ASSERT_TRUE(thread.Start());
        // Destroyed while (most likely) still decoding.
    }
    EXPECT_EQ(Memory::GetUsedBytes(), before);
}
