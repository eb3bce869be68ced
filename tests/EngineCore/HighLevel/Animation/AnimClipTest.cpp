/*
 * Writes clip files of several format versions, loads them through the resource factory and checks
 * channel keys, names, key counts, frame ranges and log lines. WriteClip puts the bytes where
 * GetClip finds them by name, and each clip obtained is released at the end, since the factory
 * hands out the same object while a clip is still held. Older track records pass through the same
 * loader, and files up to version 4 have redundant keys removed on loading. Other tests build or
 * edit clips through the API, save them and compare the bytes or load them again.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "AnimResourceFixture.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/CostRatio.h"
#include "support/LogCapture.h"

namespace
{
std::string Channel(std::initializer_list<std::pair<uint32_t, std::string>> entries)
{
    AnimBytes content;
    content.U32(uint32_t(entries.size()));
    for (const auto& e : entries) content.U32(e.first).Append(e.second);
    return AnimBytes().Section(content);
}

// Values A, A, A, B of a translation track, in the record form of the version.
std::string AAAB(uint8_t version)
{
    // Records before version 4 store frames as uint16. The conditional picks one of two builder
    // functions, so both must keep the same signature.
    const auto make = version >= 4 ? &TrackRecord : &OldTrackRecord;
    return Channel({{1, make(1, {{0, {1, 1, 1}}, {10, {1, 1, 1}}, {20, {1, 1, 1}}, {30, {2, 2, 2}}})}});
}

// Both keys differ in value, so optimising has nothing to remove and the bytes can be compared
// after a load and a save.
const std::string kScaleChannel = Channel({{3, TrackRecord(3, {{10, {1}}, {50, {2}}})}});

class AnimClipTest : public AnimResourceTest
{
protected:
    static std::vector<uint32_t> Keys(const AnimClip& c)
    {
        // Collected by position, so comparing with a sorted list also proves that channels are
        // kept in ascending key order.
        std::vector<uint32_t> keys;
        for (uint32_t i = 0; i < c.GetChannelCount(); ++i) keys.push_back(c.GetChannelKeyAt(i));
        return keys;
    }
    std::string ChannelBytes(const AnimChannel& c) { return WrittenChannel(dir, c); }
};

TEST_F(AnimClipTest, EveryFileVersionGivesItsKeysAndNames)
{
    // Frame 65000 fits an unsigned 16-bit field but not a signed one, so reading it with the wrong
    // sign would show in the key frame and in the range.
    const std::string oldScale = Channel({{3, OldTrackRecord(3, {{2, {1}}, {65000, {3}}})}});
    struct Case
    {
        const char*              what;
        std::string              file;
        std::vector<uint32_t>    keys;  // in position order
        std::vector<std::string> names; // in position order
    };
    // Files list their channels out of order on purpose. In version 1 the stored key of 0 is
    // ignored and the name's CRC-32 is used; which of the two names comes first depends on those
    // values, so the expected order is computed.
    const Case cases[] = {
        {"version 1: keys are the names' CRC-32",
         ClipFile(1, {{0, "Hips", oldScale}, {0, "Head", oldScale}}),
         {std::min(NameKey("Hips"), NameKey("Head")), std::max(NameKey("Hips"), NameKey("Head"))},
         {NameKey("Hips") < NameKey("Head") ? "Hips" : "Head", NameKey("Hips") < NameKey("Head") ? "Head" : "Hips"}},
        {"version 2: keys without names", ClipFile(2, {{77, "", oldScale}, {12, "", oldScale}}), {12, 77}, {"", ""}},
        {"version 3: stored keys, whatever the names", ClipFile(3, {{900, "Arm", oldScale}, {5, "Leg", oldScale}, {70, "Tail", oldScale}}),
         {5, 70, 900}, {"Leg", "Tail", "Arm"}},
    };
    for (const Case& c : cases)
    {
        WriteClip("c", c.file);
        AnimClip* clip = GetClip("c");
        ASSERT_NE(clip, nullptr) << c.what;
        EXPECT_EQ(Keys(*clip), c.keys) << c.what;
        for (uint32_t i = 0; i < clip->GetChannelCount(); ++i)
        {
            EXPECT_EQ(std::string(clip->GetChannelAt(i).GetName().Chars()), c.names[i]) << c.what;
            // Old track records (uint16 frames) come through the track's reader.
            const AnimTrack* scale = clip->GetChannelAt(i).GetTrack(3);
            ASSERT_NE(scale, nullptr) << c.what;
            EXPECT_EQ(scale->GetKeyFrame(1), 65000u) << c.what;
        }
        EXPECT_EQ(clip->FindChannel(c.keys[0]), &clip->GetChannelAt(0)) << c.what;
        EXPECT_EQ(clip->GetKeyFrameRangeMin(), 2u) << c.what;
        EXPECT_EQ(clip->GetKeyFrameRangeMax(), 65000u) << c.what;
        // The next case writes another file under the same name. Holding on to this clip would
        // make the factory return it again instead of reading the new file.
        clip->Release();
    }
}

TEST_F(AnimClipTest, FilesUpToVersionFourAreOptimisedAtLoad)
{
    struct Case
    {
        uint8_t  version;
        uint32_t keys;
        bool     warned;
    };
    // The current form as the clip's own save writes it, from a clip built key by key.
    AnimClip* built = nullptr;
    ASSERT_TRUE(AnimClip::Create(built));
    // The name decides which file Save writes and Saved reads back.
    built->SetName(String("c"));
    ASSERT_TRUE(built->AddChannel(7, String("Root")));
    AnimChannel* root = built->FindChannel(7);
    ASSERT_TRUE(root->AddTrack(1));
    // The type is set before the keys, as a new track starts without one.
    root->GetTrack(1)->SetType(1);
    for (uint32_t frame : {0u, 10u, 20u}) root->GetTrack(1)->InsertKey(frame, Vector3(1, 1, 1));
    root->GetTrack(1)->InsertKey(30, Vector3(2, 2, 2));
    std::filesystem::create_directories(dir.File("Resources/AnimClips"));
    ASSERT_TRUE(built->Save());
    const std::string current = Saved(*built);
    built->Release();
    EXPECT_EQ(current, ClipFile(5, {{7, "Root", AAAB(5)}}));

    // The keys are A, A, A, B. Up to version 4 the middle A at frame 10 goes, leaving 3; from
    // version 5 on all 4 stay. Version 6 is newer than the current form, so it logs a warning but
    // still loads.
    for (const Case& c : {Case{3, 3, false}, Case{4, 3, false}, Case{5, 4, false}, Case{6, 4, true}})
    {
        WriteClip("c", c.version == 5 ? current : ClipFile(c.version, {{7, "Root", AAAB(c.version)}}));
        LogCapture log;
        AnimClip*  clip = GetClip("c");
        ASSERT_NE(clip, nullptr) << int(c.version);
        ASSERT_NE(clip->FindChannel(7), nullptr);
        EXPECT_EQ(clip->FindChannel(7)->GetTrack(1)->GetKeyCount(), c.keys) << int(c.version);
        EXPECT_EQ(log.Contains("Trying to load resource file 'c' which has been saved in a more recent format"), c.warned)
            << int(c.version);
        clip->Release();
    }
}

TEST_F(AnimClipTest, AnOldClipOfEqualKeysIsOptimisedInTimeProportionalToItsKeys)
{
    // Version-4 clips of 2,500 and of 40,000 equal translation keys: the load optimises each
    // track down to its two ends, and the larger takes time in proportion.
    auto file = [](uint32_t keys) {
        // The track record is put together by hand: section, type byte, size of the key data, then
        // keys of 16 bytes each (frame and three floats).
        AnimBytes data;
        for (uint32_t k = 0; k < keys; ++k) data.U32(k).F32(1).F32(2).F32(3);
        const std::string track = AnimBytes().Section(AnimBytes().U8(1).U32(uint32_t(data.Get().size())).Append(data));
        return ClipFile(4, {{7, "Root", Channel({{1, track}})}});
    };
    WriteClip("small", file(2500));
    WriteClip("large", file(40000));
    AnimClip *small = nullptr, *large = nullptr;
    // 40,000 keys are 16 times 2,500, hence the ratio given. An optimiser that moved all later
    // keys for each one it removed would grow with the square of the count.
    EXPECT_TRUE(CostRatio::Within("optimising version-4 clips of 2,500 and 40,000 equal keys", [&] { small = GetClip("small"); },
                                  [&] { large = GetClip("large"); }, 16.0));
    for (AnimClip* clip : {small, large})
    {
        ASSERT_NE(clip, nullptr);
        const AnimTrack* track = clip->FindChannel(7)->GetTrack(1);
        ASSERT_EQ(track->GetKeyCount(), 2u);
        EXPECT_EQ(track->GetKeyFrame(0), 0u);
        // Frames count from 0, so the surviving last key is at the number of keys minus one.
        EXPECT_EQ(track->GetKeyFrame(1), clip == small ? 2499u : 39999u);
        EXPECT_TRUE(track->IsConstant());
        clip->Release();
    }
}

TEST_F(AnimClipTest, LoadFailures)
{
    // Two entries under one key: no line of the clip's own, the factory's report.
    WriteClip("twice", ClipFile(3, {{5, "A", kScaleChannel}, {5, "B", kScaleChannel}}));
    {
        LogCapture log;
        EXPECT_EQ(GetClip("twice"), nullptr);
        // Exactly one line is expected, which shows that the clip itself logs nothing about the
        // duplicate key.
        ASSERT_EQ(log.Entries().size(), 1u);
        EXPECT_EQ(log.Entries()[0].text, "Could not load resource 'twice'");
    }
    // No file, or another tag: the header reader says why.
    {
        LogCapture log;
        EXPECT_EQ(GetClip("missing"), nullptr);
        EXPECT_TRUE(log.ContainsSubstring("Cannot open resource file"));
    }
    // The layout matches a real header, with a three-letter tag, the version byte and a count of
    // zero. Only the tag is different.
    WriteClip("tagged", AnimBytes().Str("XYZ").U8(5).U32(0));
    {
        LogCapture log;
        EXPECT_EQ(GetClip("tagged"), nullptr);
        EXPECT_TRUE(log.Contains("Trying to load corrupted resource file 'tagged'"));
    }
    // A count of four billion over one entry: that entry, and the load succeeds.
    WriteClip("counted", ClipFile(5, {{5, "A", kScaleChannel}}, 0xFFFFFFFFu));
    AnimClip* counted = GetClip("counted");
    ASSERT_NE(counted, nullptr);
    EXPECT_EQ(counted->GetChannelCount(), 1u);
    counted->Release();
    // A version 1 name that runs past the data ends the channels.
    WriteClip("cut", ClipFile(1, {{0, "Hips", kScaleChannel}}, 2) + AnimBytes().U32(1000).Append("Head").Get());
    AnimClip* cut = GetClip("cut");
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->GetChannelCount(), 1u);
    cut->Release();
}

TEST_F(AnimClipTest, LoadingAgainEmptiesTheClipAndLeavesNoSampledTracks)
{
    WriteClip("c", ClipFile(5, {{5, "A", kScaleChannel}}));
    AnimClip* clip = GetClip("c");
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->GetChannelAt(0).GetSampledTrackMask(), 0u);
    // The added channel and the sampled track exist in memory only, so both have to be gone after
    // the second Load.
    ASSERT_TRUE(clip->AddChannelByName(String("Extra")));
    ASSERT_TRUE(clip->FindChannel(5)->AddSampledTrack(3));
    ASSERT_TRUE(clip->Load());
    EXPECT_EQ(Keys(*clip), (std::vector<uint32_t>{5}));
    EXPECT_EQ(clip->GetChannelAt(0).GetSampledTrackCount(), 0u);
    EXPECT_EQ(clip->GetChannelAt(0).GetSampledTrackMask(), 0u);
    EXPECT_EQ(clip->GetChannelAt(0).GetTrack(3)->GetKeyCount(), 2u);
    clip->Release();
}

TEST_F(AnimClipTest, KeyFrameRangeCoversTheKeyframeTracksOnly)
{
    AnimClip* clip = nullptr;
    ASSERT_TRUE(AnimClip::Create(clip));
    clip->AddChannel(1, String());
    clip->FindChannel(1)->AddTrack(1);
    clip->FindChannel(1)->GetTrack(1)->SetType(1);
    // A track without keys gives the range 0 to 0, not leftover starting values of a minimum and
    // maximum search.
    clip->UpdateKeyFrameRange();
    EXPECT_EQ(clip->GetKeyFrameRangeMin(), 0u);
    EXPECT_EQ(clip->GetKeyFrameRangeMax(), 0u);

    WriteClip("c", ClipFile(5, {{1, "A", Channel({{1, TrackRecord(1, {{10, {0, 0, 0}}, {50, {1, 1, 1}}})}})},
                                {2, "B", Channel({{2, TrackRecord(2, {{4, {0, 0, 0, 1}}, {80, {0, 0, 0, 1}}})}, {9, TrackRecord(9, {})}})}}));
    // Channel A spans 10 to 50 and channel B 4 to 80, so the clip spans 4 to 80. The empty track
    // of type 9 must not pull the minimum down to 0.
    AnimClip* loaded = GetClip("c");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetKeyFrameRangeMin(), 4u);
    EXPECT_EQ(loaded->GetKeyFrameRangeMax(), 80u);
    // A sampled track reaching further changes nothing.
    AnimChannel& a = loaded->GetChannelAt(0);
    ASSERT_TRUE(a.AddSampledTrack(3));
    a.GetSampledTrack(3)->SetType(3);
    a.GetSampledTrack(3)->InsertKey(0, 1.0f);
    a.GetSampledTrack(3)->InsertKey(1000, 1.0f);
    loaded->UpdateKeyFrameRange();
    EXPECT_EQ(loaded->GetKeyFrameRangeMin(), 4u);
    EXPECT_EQ(loaded->GetKeyFrameRangeMax(), 80u);
    loaded->Release();
    clip->Release();
}

TEST_F(AnimClipTest, ClipFromAnOldFileIsSavedInTheCurrentForm)
{
    WriteClip("old", ClipFile(1, {{0, "Hips", AAAB(1)}, {0, "Head", Channel({{3, OldTrackRecord(3, {{10, {1}}, {50, {2}}})}})}}));
    AnimClip* old = GetClip("old");
    ASSERT_NE(old, nullptr);
    // Only keyframe tracks are written.
    ASSERT_TRUE(old->GetChannelAt(0).AddSampledTrack(1));
    ASSERT_TRUE(old->Save());
    const std::string saved = Saved(*old);
    // The header takes 8 bytes and the channel count the next 4, which puts the first channel's
    // key at offset 12.
    EXPECT_EQ(saved.substr(0, 8), ResourceHeader(5));
    // Key and name of the first channel follow the count.
    EXPECT_EQ(saved.substr(12, 4), AnimBytes().U32(old->GetChannelKeyAt(0)).Get());

    AnimClip* again = GetClip("old");
    EXPECT_EQ(again, old) << "the factory hands out the loaded clip";
    // GetClip added a reference to the same object, and this gives it back; old is still needed
    // below.
    again->Release();
    ASSERT_TRUE(old->Load());
    ASSERT_EQ(old->GetChannelCount(), 2u);
    for (uint32_t i = 0; i < 2; ++i)
    {
        const AnimChannel& c = old->GetChannelAt(i);
        EXPECT_EQ(old->GetChannelKeyAt(i), NameKey(c.GetName().Chars()));
        EXPECT_EQ(c.GetSampledTrackCount(), 0u);
    }
    // The saved file is in version 5, which is not optimised on loading, so the 3 keys must come
    // from the file itself.
    EXPECT_EQ(old->FindChannel(NameKey("Hips"))->GetTrack(1)->GetKeyCount(), 3u) << "optimised at the first load, kept since";
    // The track came from a uint16 record, yet it is written exactly like one built in the current
    // form.
    EXPECT_EQ(ChannelBytes(*old->FindChannel(NameKey("Head"))), kScaleChannel);
    EXPECT_EQ(old->GetKeyFrameRangeMin(), 0u);
    EXPECT_EQ(old->GetKeyFrameRangeMax(), 50u);
    old->Release();
}

TEST_F(AnimClipTest, EditingChannels)
{
    WriteClip("c", ClipFile(5, {{NameKey("Arm"), "Arm", AAAB(5)}, {NameKey("Leg"), "Leg", kScaleChannel}}));
    AnimClip* clip = GetClip("c");
    ASSERT_NE(clip, nullptr);
    EXPECT_FALSE(clip->AddChannel(NameKey("Arm"), String("Other")));
    // Arm has four translation keys of 16 bytes, Leg two scale keys of 8.
    EXPECT_EQ(clip->GetMemorySize(), uint32_t(sizeof(Resource)) + 64u + 16u) << "the base's size and the key bytes";

    EXPECT_FALSE(clip->RenameChannel(2, String("Tail")));
    // Positions follow the key order, and keys are hashes of the names, so Arm's position has to
    // be looked up.
    const uint32_t armAt = clip->GetChannelKeyAt(0) == NameKey("Arm") ? 0 : 1;
    EXPECT_FALSE(clip->RenameChannel(armAt, String("Arm"))) << "the channel's own key";
    EXPECT_EQ(clip->GetChannelCount(), 2u);
    // A new name means a new key, so the channel may change position. The checks below make sure
    // that its tracks and its direct track pointer came along.
    ASSERT_TRUE(clip->RenameChannel(armAt, String("Wing")));
    EXPECT_EQ(clip->FindChannel(NameKey("Arm")), nullptr);
    AnimChannel* wing = clip->FindChannel(NameKey("Wing"));
    ASSERT_NE(wing, nullptr);
    EXPECT_EQ(wing->GetName(), String("Wing"));
    EXPECT_EQ(ChannelBytes(*wing), AAAB(5));
    EXPECT_EQ(wing->GetTrack(1), &wing->GetTrackAt(0));
    EXPECT_EQ(clip->GetChannelCount(), 2u);

    // Optimize, ScaleTranslations and ClearSampledTracks reach every channel.
    ASSERT_TRUE(clip->AddChannelByName(String("Neck")));
    AnimChannel* neck = clip->FindChannel(NameKey("Neck"));
    neck->AddTrack(1);
    neck->GetTrack(1)->SetType(1);
    neck->GetTrack(1)->InsertKey(0, Vector3(1, 1, 1));
    for (uint32_t i = 0; i < clip->GetChannelCount(); ++i) clip->GetChannelAt(i).AddSampledTrack(1);
    EXPECT_TRUE(clip->Optimize());
    // Wing had A, A, A, B and loses one key. A version 5 file had kept all four until this
    // explicit call.
    EXPECT_EQ(clip->FindChannel(NameKey("Wing"))->GetTrack(1)->GetKeyCount(), 3u);
    EXPECT_TRUE(clip->ScaleTranslations(3));
    Vector3 v;
    ASSERT_TRUE(clip->FindChannel(NameKey("Neck"))->GetTrack(1)->SampleVector3(0, v));
    EXPECT_EQ(v, Vector3(3, 3, 3));
    ASSERT_TRUE(clip->FindChannel(NameKey("Wing"))->GetTrack(1)->SampleVector3(30, v));
    EXPECT_EQ(v, Vector3(6, 6, 6));
    clip->ClearSampledTracks();
    for (uint32_t i = 0; i < clip->GetChannelCount(); ++i) EXPECT_EQ(clip->GetChannelAt(i).GetSampledTrackCount(), 0u);
    clip->Release();

    // The creation function when memory runs out.
    LogCapture log;
    // Starts as a non-null value, so that the null checked below can only have been written by the
    // failing Create.
    AnimClip*  none = reinterpret_cast<AnimClip*>(1);
    Memory::FailNextAllocations(1);
    EXPECT_FALSE(AnimClip::Create(none));
    Memory::FailNextAllocations(0);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(log.Contains("Not enough memory to allocate anim clip"));
}
} // namespace
