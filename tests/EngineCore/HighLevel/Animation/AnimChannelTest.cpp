/*
 * Builds channel records byte by byte, reads them into AnimChannel objects and compares masks,
 * track pointers, sampled values and rewritten bytes with what went in. The crafted bytes pass
 * through OpenBytes into a File in the fixture's temporary directory; Read then fills the given
 * channels from it one after another and expects the file to end exactly there. Tests with damaged
 * records put a known channel behind the damaged one, so a reader that stops at the wrong byte
 * shows up in the next channel. Sampled tracks live beside the keyframe tracks and do not appear
 * in the written record.
 */
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>
#include "AnimTestSupport.h"
#include "EngineCore/HighLevel/Animation/AnimChannel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/ScriptCallRunner.h"
#include "support/TempDir.h"

namespace
{
typedef std::vector<std::pair<uint32_t, std::string>> Entries;

// A channel record: the count (the number of entries unless given), then each entry's type and
// track record.
std::string ChannelRecord(const Entries& entries, int64_t count = -1)
{
    AnimBytes content;
    // The parameter is signed and 64 bits wide so that -1 can stand for the real number of entries
    // while 0xFFFFFFFF still gets through as a stored count.
    content.U32(count < 0 ? uint32_t(entries.size()) : uint32_t(count));
    for (const auto& e : entries) content.U32(e.first).Append(e.second);
    return AnimBytes().Section(content);
}

const std::string kTranslation = TrackRecord(1, {{0, {1, 2, 3}}, {10, {4, 5, 6}}});
const std::string kRotation    = TrackRecord(2, {{0, {0, 0, 0, 1}}, {10, {0, 0, 1, 0}}});
const std::string kScale       = TrackRecord(3, {{0, {1}}, {5, {2}}, {10, {3}}});
// Frames 0, 1 and 2 share one value and frame 3 differs, so optimising can drop the key at frame 1
// and leave three keys.
const std::string kVector2     = TrackRecord(4, {{0, {1, 1}}, {1, {1, 1}}, {2, {1, 1}}, {3, {2, 2}}});
const std::string kVector4     = TrackRecord(5, {{0, {1, 2, 3, 4}}});
// A channel read after every crafted one: it must come out whole.
const std::string kSentinel = ChannelRecord({{3, TrackRecord(3, {{7, {70}}, {8, {80}}})}});

class AnimChannelTest : public ::testing::Test
{
protected:
    // Reads the bytes as channel records into the channels given, in order.
    void Read(const std::string& bytes, std::initializer_list<AnimChannel*> channels, uint8_t version = 5)
    {
        // A failing ASSERT returns from this helper only, not from the test that called it.
        File file;
        ASSERT_TRUE(OpenBytes(file, dir, bytes));
        for (AnimChannel* c : channels) EXPECT_TRUE(c->Read(file, version));
        EXPECT_TRUE(file.IsAtEnd());
    }
    // Whether every direct track is the table entry of its type, or none when it is absent.
    static void ExpectDirectTracks(AnimChannel& c)
    {
        // Types 1 to 3 have a direct pointer besides their table entry. Comparing addresses, not
        // contents, catches a pointer left behind when entries move because a track was added,
        // removed or copied.
        for (uint32_t type = 1; type <= 3; ++type)
        {
            AnimTrack* entry = nullptr;
            for (uint32_t i = 0; i < c.GetTrackCount(); ++i)
                if (c.GetTrackTypeAt(i) == type) entry = &c.GetTrackAt(i);
            EXPECT_EQ(c.GetTrack(type), entry) << "type " << type;
        }
    }
    static void ExpectSentinel(const AnimChannel& s)
    {
        ASSERT_EQ(s.GetTrackMask(), 1u << 3);
        ASSERT_NE(s.GetTrack(3), nullptr);
        // Frame 7.5 lies halfway between 70 at frame 7 and 80 at frame 8, so the sample proves
        // that both keys and their frames arrived intact.
        float v = 0;
        EXPECT_TRUE(s.GetTrack(3)->SampleScalar(7.5f, v));
        EXPECT_FLOAT_EQ(v, 75);
    }

    TempDir dir;
};

TEST_F(AnimChannelTest, RecordGivesMaskAndDirectTracks)
{
    AnimChannel c;
    Read(ChannelRecord({{1, kTranslation}, {2, kRotation}, {3, kScale}}), {&c});
    // Bit n stands for track type n: types 1, 2 and 3 give 2 + 4 + 8 = 14.
    EXPECT_EQ(c.GetTrackMask(), 14u);
    EXPECT_EQ(c.GetSampledTrackMask(), 0u);
    for (uint32_t type = 1; type <= 3; ++type)
    {
        ASSERT_NE(c.GetTrack(type), nullptr);
        EXPECT_EQ(c.GetTrack(type)->GetType(), type);
        EXPECT_TRUE(c.HasTrack(type));
    }
    ExpectDirectTracks(c);
    EXPECT_FALSE(c.HasTrack(4));
    EXPECT_EQ(c.GetTrack(4), nullptr);
    // Type 40 exceeds the width of a 32-bit shift, so the query has to answer false without
    // relying on a mask bit.
    EXPECT_FALSE(c.HasTrack(40));
    // A key is a 4-byte frame followed by its floats: two translation keys of 16 bytes, two
    // rotation keys of 20 and three scale keys of 8.
    EXPECT_EQ(c.GetDataSize(), 32u + 40u + 24u);
    Vector3 v;
    ASSERT_TRUE(c.GetTrack(1)->SampleVector3(5, v));
    EXPECT_EQ(v, Vector3(2.5f, 3.5f, 4.5f));
}

TEST_F(AnimChannelTest, FurtherTrackTypesAreKeptWrittenAndOptimised)
{
    AnimChannel c;
    const std::string record = ChannelRecord({{4, kVector2}, {5, kVector4}});
    Read(record, {&c});
    EXPECT_EQ(c.GetTrackMask(), (1u << 4) | (1u << 5));
    ASSERT_NE(c.GetTrack(5), nullptr);
    // The table is ordered by type, which puts type 4 at position 0 and type 5 at position 1.
    EXPECT_EQ(c.GetTrack(5), &c.GetTrackAt(1));
    // The bytes are compared before Optimize runs, because afterwards the type 4 track has one key
    // fewer than the record.
    EXPECT_EQ(WrittenChannel(dir, c), record);
    EXPECT_TRUE(c.Optimize());
    EXPECT_EQ(c.GetTrack(4)->GetKeyCount(), 3u);
    Vector4 v;
    // A track with a single key gives that key's value at other frames too, here at frame 3 with
    // the key at frame 0.
    EXPECT_TRUE(c.GetTrack(5)->SampleVector4(3, v));
    EXPECT_EQ(v, Vector4(1, 2, 3, 4));
}

TEST_F(AnimChannelTest, TracksAddedInAnyOrderAreWrittenInTypeOrder)
{
    AnimChannel c;
    // Adding 3 first and then 1 and 2 forces insertions in front of an existing entry, which is
    // when the direct pointers have to follow their tracks.
    for (uint32_t type : {3u, 1u, 2u})
    {
        ASSERT_TRUE(c.AddTrack(type));
        EXPECT_EQ(c.GetTrack(type)->GetType(), 0) << "filled by whoever fills it";
        // AddTrack leaves the new track's own type at 0, so the caller has to set it. Here this is
        // done before any key goes in.
        c.GetTrack(type)->SetType(uint8_t(type));
        ExpectDirectTracks(c);
    }
    // A second track of a type already present is refused, and the existing one stays as it is.
    EXPECT_FALSE(c.AddTrack(1));
    EXPECT_EQ(c.GetTrackCount(), 3u);
    c.GetTrack(1)->InsertKey(0, Vector3(1, 2, 3));
    c.GetTrack(1)->InsertKey(10, Vector3(4, 5, 6));
    c.GetTrack(2)->InsertKey(0, Quaternion(0, 0, 0, 1));
    c.GetTrack(2)->InsertKey(10, Quaternion(0, 0, 1, 0));
    c.GetTrack(3)->InsertKey(0, 1.0f);
    c.GetTrack(3)->InsertKey(5, 2.0f);
    c.GetTrack(3)->InsertKey(10, 3.0f);
    EXPECT_EQ(WrittenChannel(dir, c), ChannelRecord({{1, kTranslation}, {2, kRotation}, {3, kScale}}));
}

TEST_F(AnimChannelTest, RecordsAreWrittenBackInAscendingTypeOrder)
{
    // A version 4 record in ascending order comes back byte for byte.
    const std::string ascending = ChannelRecord({{1, kTranslation}, {2, kRotation}, {3, kScale}, {5, kVector4}});
    AnimChannel a;
    Read(ascending, {&a}, 4);
    EXPECT_EQ(WrittenChannel(dir, a), ascending);
    // Another order: the same tracks, ascending.
    AnimChannel b;
    Read(ChannelRecord({{5, kVector4}, {3, kScale}, {1, kTranslation}, {2, kRotation}}), {&b}, 4);
    EXPECT_EQ(WrittenChannel(dir, b), ascending);
    ExpectDirectTracks(b);
    // No tracks: an empty channel.
    AnimChannel empty;
    Read(ChannelRecord({}), {&empty});
    EXPECT_EQ(empty.GetTrackCount(), 0u);
    EXPECT_EQ(empty.GetTrackMask(), 0u);
    EXPECT_EQ(empty.GetSampledTrackMask(), 0u);
    EXPECT_EQ(WrittenChannel(dir, empty), ChannelRecord({}));
}

TEST_F(AnimChannelTest, ScaleTranslationsDoublesOnlyTranslationKeys)
{
    AnimChannel c;
    Read(ChannelRecord({{1, kTranslation}, {2, kRotation}}), {&c});
    EXPECT_TRUE(c.ScaleTranslations(2));
    Vector3 v;
    ASSERT_TRUE(c.GetTrack(1)->SampleVector3(10, v));
    EXPECT_EQ(v, Vector3(8, 10, 12));
    EXPECT_EQ(WrittenChannel(dir, c), ChannelRecord({{1, TrackRecord(1, {{0, {2, 4, 6}}, {10, {8, 10, 12}}})}, {2, kRotation}}));
    AnimChannel rotationOnly;
    Read(ChannelRecord({{2, kRotation}}), {&rotationOnly});
    // A channel without a translation track counts as success, not as a failure to scale.
    EXPECT_TRUE(rotationOnly.ScaleTranslations(2));
}

TEST_F(AnimChannelTest, CopiesOwnTheirTracksAndKeys)
{
    AnimChannel source;
    Read(ChannelRecord({{1, kTranslation}, {3, kScale}}), {&source});
    source.SetName(String("Bone_With_A_Long_Name_01"));
    // Type 3 now has both a keyframe and a sampled track. The written records compared below hold
    // the keyframe track alone.
    ASSERT_TRUE(source.AddSampledTrack(3));
    AnimChannel copy;
    ASSERT_TRUE(copy.CopyFrom(source));
    EXPECT_EQ(copy.GetName(), source.GetName());
    EXPECT_EQ(copy.GetTrackMask(), source.GetTrackMask());
    EXPECT_TRUE(copy.HasSampledTrack(3));
    ExpectDirectTracks(copy);
    // Both the track object and its key buffer must be separate. Sharing only the buffer would let
    // the edits to the copy below change the source.
    EXPECT_NE(copy.GetTrack(1), source.GetTrack(1));
    EXPECT_NE(copy.GetTrack(1)->GetKeyBytes().GetData(), source.GetTrack(1)->GetKeyBytes().GetData());
    ASSERT_TRUE(copy.GetTrack(1)->SetKey(0, Vector3(9, 9, 9)));
    copy.GetTrack(3)->ClearKeys();
    EXPECT_EQ(WrittenChannel(dir, source), ChannelRecord({{1, kTranslation}, {3, kScale}}));
    // Assignment and copy construction are the same copy.
    AnimChannel assigned;
    assigned = source;
    AnimChannel constructed(source);
    EXPECT_EQ(WrittenChannel(dir, assigned), ChannelRecord({{1, kTranslation}, {3, kScale}}));
    EXPECT_EQ(WrittenChannel(dir, constructed), ChannelRecord({{1, kTranslation}, {3, kScale}}));
    ExpectDirectTracks(constructed);
}

TEST_F(AnimChannelTest, RemovingAndClearingTracks)
{
    AnimChannel c;
    Read(ChannelRecord({{1, kTranslation}, {2, kRotation}, {3, kScale}, {5, kVector4}}), {&c});
    for (uint32_t type : {1u, 3u, 5u}) ASSERT_TRUE(c.AddSampledTrack(type));
    EXPECT_EQ(c.GetSampledTrackMask(), (1u << 1) | (1u << 3) | (1u << 5));
    ASSERT_NE(c.GetSampledTrack(1), nullptr);
    ASSERT_NE(c.GetSampledTrack(5), nullptr);

    // Removing a type takes its sampled track along with its keyframe track, and both masks lose
    // the bit.
    c.RemoveTrack(1);
    EXPECT_FALSE(c.HasTrack(1));
    EXPECT_FALSE(c.HasSampledTrack(1));
    EXPECT_EQ(c.GetTrack(1), nullptr);
    EXPECT_EQ(c.GetSampledTrack(1), nullptr);
    EXPECT_EQ(c.GetTrackMask(), (1u << 2) | (1u << 3) | (1u << 5));
    ExpectDirectTracks(c);
    // The argument is a position in the table, not a type. A position past the end, such as 7
    // below, changes nothing.
    c.RemoveTrackAt(1); // type 3, the second of 2, 3, 5
    EXPECT_EQ(c.GetTrackMask(), (1u << 2) | (1u << 5));
    EXPECT_EQ(c.GetSampledTrackMask(), 1u << 5);
    EXPECT_EQ(c.GetTrack(3), nullptr);
    EXPECT_EQ(c.GetSampledTrack(3), nullptr);
    c.RemoveTrackAt(7);
    EXPECT_EQ(c.GetTrackCount(), 2u);

    c.ClearSampledTracks();
    EXPECT_EQ(c.GetSampledTrackCount(), 0u);
    EXPECT_EQ(c.GetSampledTrackMask(), 0u);
    EXPECT_EQ(c.GetTrackCount(), 2u);
    c.SetName(String("Hips"));
    // Clear drops the tracks and masks but keeps the channel's name.
    c.Clear();
    EXPECT_EQ(c.GetTrackCount(), 0u);
    EXPECT_EQ(c.GetTrackMask(), 0u);
    EXPECT_EQ(c.GetTrack(2), nullptr);
    EXPECT_EQ(c.GetName(), String("Hips"));
}

TEST_F(AnimChannelTest, EntriesThatCannotStandInTheChannelAreSkippedWithTheirSection)
{
    struct Case
    {
        const char* what;
        std::string record;
    };
    // Each record leaves exactly the two-key rotation track. In the duplicate case the second
    // rotation record has one key, so the key count of 2 shows that the first entry wins.
    const Case cases[] = {
        // The table key says translation, the record says scale: the three-float sampler would
        // read past its keys.
        {"record of another type than its entry", ChannelRecord({{1, kScale}, {2, kRotation}})},
        {"a type already present", ChannelRecord({{2, kRotation}, {2, TrackRecord(2, {{50, {1, 0, 0, 0}}})}})},
        {"types without a mask bit", ChannelRecord({{16, TrackRecord(16, {})}, {0xFFFFFFFFu, kScale}, {2, kRotation}})},
        // A count of four billion over one entry: the entry, and no more.
        {"a count beyond the bytes", ChannelRecord({{2, kRotation}}, 0xFFFFFFFFu)},
    };
    for (const Case& c : cases)
    {
        AnimChannel channel, sentinel;
        Read(c.record + kSentinel, {&channel, &sentinel});
        EXPECT_EQ(channel.GetTrackMask(), 1u << 2) << c.what;
        EXPECT_EQ(channel.GetTrackCount(), 1u) << c.what;
        EXPECT_EQ(channel.GetTrack(1), nullptr) << c.what;
        ASSERT_NE(channel.GetTrack(2), nullptr) << c.what;
        EXPECT_EQ(channel.GetTrack(2)->GetKeyCount(), 2u) << c.what;
        ExpectSentinel(sentinel);
    }

    // A track that cannot be added (no memory for the table): skipped, the rest read.
    File file;
    ASSERT_TRUE(OpenBytes(file, dir, ChannelRecord({{1, kTranslation}, {2, kRotation}}) + kSentinel));
    // The file's own section list is made before the failure is armed.
    ASSERT_TRUE(file.BeginReadSection());
    file.EndReadSection();
    // Back to the start, so that the starved channel reads the record from its beginning.
    file.SetPosition(0);
    AnimChannel starved, sentinel;
    // Just one allocation fails, so the translation track is lost while the rotation track after
    // it can still be added. The failure is disarmed before the sentinel is read.
    Memory::FailNextAllocations(1);
    starved.Read(file, 5);
    Memory::FailNextAllocations(0);
    sentinel.Read(file, 5);
    EXPECT_EQ(starved.GetTrackMask(), 1u << 2);
    ASSERT_NE(starved.GetTrack(2), nullptr);
    EXPECT_EQ(starved.GetTrack(2)->GetKeyCount(), 2u);
    ExpectSentinel(sentinel);
}

TEST_F(AnimChannelTest, ATrackRecordReadsNothingPastItsChannel)
{
    // The first track's section claims far more than its channel holds: it keeps the whole
    // keys inside the channel, and the next channel is read from its own start.
    AnimBytes keys;
    // Two scalar keys of 8 bytes each, which is the 16 bytes of key data the record below declares
    // while its section claims 1000.
    keys.U32(0).F32(1).U32(4).F32(2);
    const std::string runaway = AnimBytes().U32(1000).U8(3).U32(16).Append(keys);
    AnimChannel channel, sentinel;
    Read(ChannelRecord({{3, runaway}}) + kSentinel, {&channel, &sentinel});
    ASSERT_NE(channel.GetTrack(3), nullptr);
    EXPECT_EQ(channel.GetTrack(3)->GetKeyCount(), 2u);
    ExpectSentinel(sentinel);

    // Old records (uint16 frames) read through the same channel reader.
    AnimChannel old;
    Read(ChannelRecord({{3, OldTrackRecord(3, {{1, {10}}, {3, {30}}})}}), {&old}, 3);
    float v = 0;
    // Frame 2 is midway between 10 at frame 1 and 30 at frame 3.
    ASSERT_TRUE(old.GetTrack(3)->SampleScalar(2, v));
    EXPECT_FLOAT_EQ(v, 20);
}

TEST_F(AnimChannelTest, FindingTracksAllocatesNothing)
{
    AnimChannel c;
    Read(ChannelRecord({{1, kTranslation}, {2, kRotation}, {3, kScale}, {5, kVector4}}), {&c});
    ScriptCallRunner::NoAllocationWatch watch;
    uint32_t found = 0;
    for (int i = 0; i < 1000; ++i)
        for (uint32_t type = 0; type < 7; ++type)
        {
            // Types 0, 4 and 6 are asked for as well, so failed lookups are watched too. Four of
            // the seven types are present, which gives 4 x 1000 hits; the channel has no sampled
            // tracks to add to them.
            if (c.HasTrack(type) && c.GetTrack(type)) ++found;
            if (c.GetSampledTrack(type)) ++found;
        }
    watch.Check();
    EXPECT_EQ(found, 4000u);
}
} // namespace
