#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "AnimTestSupport.h"
#include "EngineCore/HighLevel/Animation/AnimTrack.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/ScriptCallRunner.h"
#include "support/TempDir.h"

namespace
{
class AnimTrackTest : public ::testing::Test
{
protected:
    // A scalar track and a translation track (values v, 2v, -v) with the same frames.
    void LoadScalarAndVector(std::initializer_list<std::pair<uint32_t, float>> keys)
    {
        AnimBytes s, v;
        for (const auto& k : keys)
        {
            s.U32(k.first).F32(k.second);
            v.U32(k.first).F32(k.second).F32(2 * k.second).F32(-k.second);
        }
        LoadTrack(dir, scalar, AnimBytes().Section(AnimBytes().U8(3).U32(uint32_t(s.Get().size())).Append(s)));
        LoadTrack(dir, vector, AnimBytes().Section(AnimBytes().U8(1).U32(uint32_t(v.Get().size())).Append(v)));
    }

    static std::vector<uint32_t> Frames(const AnimTrack& t)
    {
        std::vector<uint32_t> frames;
        for (uint32_t i = 0; i < t.GetKeyCount(); ++i) frames.push_back(t.GetKeyFrame(i));
        return frames;
    }
    static std::vector<float> Values(const AnimTrack& t)
    {
        std::vector<float> values;
        const uint32_t     per = AnimTrack::GetValueCountOfType(t.GetType());
        for (uint32_t i = 0; i < t.GetKeyCount(); ++i)
            for (uint32_t c = 0; c < per; ++c) values.push_back(t.GetKeyValues(i)[c]);
        return values;
    }

    TempDir   dir;
    AnimTrack scalar, vector;
};

const Quaternion kAboutZ90(0.0f, 0.0f, 0.70710678f, 0.70710678f);

TEST_F(AnimTrackTest, KeySearchAndLinearSamplingOverTheEdgeCases)
{
    struct Case
    {
        const char*                                  what;
        std::initializer_list<std::pair<uint32_t, float>> keys;
        float                                        t;
        float                                        expected;
    };
    const Case cases[] = {
        {"one key, before it", {{10, 5}}, 0, 5},
        {"one key, on it", {{10, 5}}, 10, 5},
        {"one key, long after it", {{10, 5}}, 1000, 5},
        {"between two keys", {{0, 0}, {10, 10}}, 2.5f, 2.5f},
        {"before the first key", {{0, 0}, {10, 10}}, -3, 0},
        {"after the last key", {{0, 0}, {10, 10}}, 12, 10},
        {"on an interior key", {{0, 1}, {10, 3.3f}, {20, 7}}, 10, 3.3f},
        {"on the first of several keys", {{0, 1.7f}, {10, 3}, {20, 7}}, 0, 1.7f},
        // Several keys at one frame: the later one at that frame, the earlier one just before.
        {"on a shared frame", {{0, 0}, {5, 1}, {5, 2}, {20, 3}}, 5, 2},
        {"just before a shared frame", {{0, 0}, {5, 1}, {5, 2}, {20, 3}}, 4.9f, 0.98f},
    };
    for (const Case& c : cases)
    {
        LoadScalarAndVector(c.keys);
        float   s = -99;
        Vector3 v(-99, -99, -99);
        ASSERT_TRUE(scalar.SampleScalar(c.t, s)) << c.what;
        ASSERT_TRUE(vector.SampleVector3(c.t, v)) << c.what;
        EXPECT_NEAR(s, c.expected, 1e-6f) << c.what;
        EXPECT_NEAR(v.x, c.expected, 1e-6f) << c.what;
        EXPECT_NEAR(v.y, 2 * c.expected, 1e-6f) << c.what;
        EXPECT_NEAR(v.z, -c.expected, 1e-6f) << c.what;
    }
    // Exactly on a key means exactly its value, not a blend that rounds near it.
    LoadScalarAndVector({{0, 0.1f}, {10, 0.3f}, {20, 0.7f}});
    float s = 0;
    ASSERT_TRUE(scalar.SampleScalar(10, s));
    EXPECT_EQ(s, 0.3f);
}

TEST_F(AnimTrackTest, FindKeysBracketsTheTime)
{
    LoadScalarAndVector({{0, 0}, {10, 1}, {20, 2}});
    struct Case
    {
        float   t;
        int32_t lower, upper;
    };
    const Case cases[] = {{-1, -1, 0}, {0, -1, 0}, {0.5f, 0, 1}, {10, 1, 2}, {19.9f, 1, 2}, {20, 2, -1}, {500, 2, -1}};
    for (const Case& c : cases)
    {
        int32_t lower = 7, upper = 7;
        ASSERT_TRUE(scalar.FindKeys(c.t, lower, upper)) << c.t;
        EXPECT_EQ(lower, c.lower) << c.t;
        EXPECT_EQ(upper, c.upper) << c.t;
    }
    // A time that is not a number takes the first key instead of searching with nothing to
    // bracket it.
    int32_t lower = 7, upper = 7;
    ASSERT_TRUE(scalar.FindKeys(std::nanf(""), lower, upper));
    EXPECT_EQ(lower, -1);
    EXPECT_EQ(upper, 0);
}

TEST_F(AnimTrackTest, WithoutKeysSamplersFailAndLeaveTheOutput)
{
    AnimTrack empty;
    empty.SetType(AnimTrack::kTypeTranslation);
    AnimTrack noSize; // type 9: key size 0, its bytes kept as read
    LoadTrack(dir, noSize, TrackRecord(9, {{0, {1, 2, 3}}}));
    ASSERT_EQ(noSize.GetKeySize(), 0);
    ASSERT_EQ(noSize.GetDataSize(), 16u);
    for (const AnimTrack* t : {&empty, &noSize})
    {
        Vector3    v(7, 8, 9);
        float      s = 7;
        Quaternion q(1, 2, 3, 4);
        int32_t    lower = 5, upper = 5;
        EXPECT_FALSE(t->SampleVector3(1, v));
        EXPECT_FALSE(t->SampleScalar(1, s));
        EXPECT_FALSE(t->SampleQuaternion(1, q));
        EXPECT_FALSE(t->FindKeys(1, lower, upper));
        EXPECT_EQ(v, Vector3(7, 8, 9));
        EXPECT_EQ(s, 7);
        EXPECT_EQ(q, Quaternion(1, 2, 3, 4));
        EXPECT_EQ(lower, -1);
        EXPECT_EQ(upper, -1);
    }
}

TEST_F(AnimTrackTest, ASamplerWiderThanTheKeysRefusesInsteadOfReadingPastThem)
{
    LoadScalarAndVector({{0, 1}, {10, 2}});
    Vector3    v(7, 8, 9);
    Quaternion q(1, 2, 3, 4);
    EXPECT_FALSE(scalar.SampleVector3(20, v));
    EXPECT_FALSE(vector.SampleQuaternion(20, q));
    EXPECT_EQ(v, Vector3(7, 8, 9));
    EXPECT_EQ(q, Quaternion(1, 2, 3, 4));
    // A narrower sampler reads the leading floats.
    float s = 0;
    EXPECT_TRUE(vector.SampleScalar(5, s));
    EXPECT_FLOAT_EQ(s, 1.5f);
}

TEST_F(AnimTrackTest, RotationSamplingTakesTheShorterArcAndBlendsNearlyEqualKeysLinearly)
{
    AnimTrack rotation;
    const Quaternion q = kAboutZ90;
    // q and -q: one orientation, so every time between them gives q.
    LoadTrack(dir, rotation, TrackRecord(2, {{0, {q.x, q.y, q.z, q.w}}, {10, {-q.x, -q.y, -q.z, -q.w}}}));
    for (float t : {0.5f, 2.5f, 5.0f, 9.5f})
    {
        Quaternion out;
        ASSERT_TRUE(rotation.SampleQuaternion(t, out));
        EXPECT_NEAR(out.x, q.x, 1e-6f) << t;
        EXPECT_NEAR(out.y, q.y, 1e-6f) << t;
        EXPECT_NEAR(out.z, q.z, 1e-6f) << t;
        EXPECT_NEAR(out.w, q.w, 1e-6f) << t;
    }

    // Identity to a quarter turn about Z: half way is an eighth of a turn.
    LoadTrack(dir, rotation, TrackRecord(2, {{0, {0, 0, 0, 1}}, {10, {q.x, q.y, q.z, q.w}}}));
    Quaternion half;
    ASSERT_TRUE(rotation.SampleQuaternion(5, half));
    EXPECT_NEAR(half.z, std::sin(3.14159265f / 8), 1e-6f);
    EXPECT_NEAR(half.w, std::cos(3.14159265f / 8), 1e-6f);

    // Dot product within 1e-6 of 1 (here just above it, where the arc has no angle): linear
    // weights, and the result keeps its length instead of being renormalised.
    LoadTrack(dir, rotation, TrackRecord(2, {{0, {0, 0, 0, 1}}, {10, {0.0f, 0.0f, 0.0f, 1.0000005f}}}));
    Quaternion near;
    ASSERT_TRUE(rotation.SampleQuaternion(5, near));
    EXPECT_EQ(near.w, 0.5f * 1.0f + 0.5f * 1.0000005f);
    EXPECT_GT(near.w, 1.0f);
    EXPECT_EQ(near.x, 0.0f);
}

TEST_F(AnimTrackTest, SampledTrackGivesItsKeyByIndexWithoutSearching)
{
    // Stored frames that a search would read differently: the index arithmetic alone decides.
    AnimTrack track;
    LoadTrack(dir, track, TrackRecord(3, {{100, {50}}, {101, {60}}, {102, {70}}, {103, {80}}, {104, {90}}}));
    track.SetSampled(5, 9);
    ASSERT_TRUE(track.IsSampled());
    struct Case
    {
        float t, expected;
    };
    for (const Case& c : {Case{2.7f, 50}, Case{-1, 50}, Case{5, 50}, Case{7.9f, 70}, Case{9, 90}, Case{40, 90}})
    {
        float s = 0;
        ASSERT_TRUE(track.SampleScalar(c.t, s)) << c.t;
        EXPECT_EQ(s, c.expected) << c.t;
    }
    // A sampled rotation track answers the same way.
    AnimTrack rotation;
    LoadTrack(dir, rotation, TrackRecord(2, {{0, {0, 0, 0, 1}}, {0, {1, 0, 0, 0}}, {0, {0, 1, 0, 0}}}));
    rotation.SetSampled(5, 7);
    Quaternion q;
    ASSERT_TRUE(rotation.SampleQuaternion(6.5f, q));
    EXPECT_EQ(q, Quaternion(1, 0, 0, 0));
}

TEST_F(AnimTrackTest, EditingKeys)
{
    // Inserted out of order, stored in order; a frame that has a key refuses a second one.
    AnimTrack t;
    t.SetType(AnimTrack::kTypeScale);
    EXPECT_TRUE(t.InsertKey(5, 50.0f));
    EXPECT_TRUE(t.InsertKey(1, 10.0f));
    EXPECT_TRUE(t.InsertKey(3, 30.0f));
    EXPECT_EQ(Frames(t), (std::vector<uint32_t>{1, 3, 5}));
    EXPECT_EQ(Values(t), (std::vector<float>{10, 30, 50}));
    EXPECT_FALSE(t.InsertKey(3, 99.0f));
    EXPECT_EQ(Values(t), (std::vector<float>{10, 30, 50}));

    // SetKey overwrites in place, or inserts.
    EXPECT_TRUE(t.SetKey(3, 33.0f));
    EXPECT_TRUE(t.SetKey(4, 40.0f));
    EXPECT_EQ(Frames(t), (std::vector<uint32_t>{1, 3, 4, 5}));
    EXPECT_EQ(Values(t), (std::vector<float>{10, 33, 40, 50}));

    // A value of another kind than the track's refuses, on every type.
    EXPECT_FALSE(t.InsertKey(9, Vector3(1, 2, 3)));
    EXPECT_FALSE(t.SetKey(1, Quaternion(0, 0, 0, 1)));
    AnimTrack untyped;
    EXPECT_FALSE(untyped.InsertKey(0, 1.0f));
    EXPECT_FALSE(untyped.SetKey(0, Vector4(1, 2, 3, 4)));
    AnimTrack v2, v4;
    v2.SetType(AnimTrack::kTypeVector2);
    v4.SetType(AnimTrack::kTypeVector4);
    EXPECT_FALSE(v2.InsertKey(0, Vector4(1, 2, 3, 4)));
    EXPECT_TRUE(v2.InsertKey(0, Vector2(1, 2)));
    EXPECT_TRUE(v4.SetKey(0, Vector4(1, 2, 3, 4)));
    EXPECT_EQ(Values(v4), (std::vector<float>{1, 2, 3, 4}));

    // Rotations of some length are stored unit length; shorter ones as given.
    AnimTrack r;
    r.SetType(AnimTrack::kTypeRotation);
    EXPECT_TRUE(r.InsertKey(0, Quaternion(0, 0, 0, 2)));
    EXPECT_TRUE(r.InsertKey(1, Quaternion(0, 0, 0.0004f, 0.0003f))); // squared length 2.5e-7
    EXPECT_TRUE(r.SetKey(2, Quaternion(0, 3, 0, 4)));
    EXPECT_EQ(Values(r), (std::vector<float>{0, 0, 0, 1, 0, 0, 0.0004f, 0.0003f, 0, 0.6f, 0, 0.8f}));
    EXPECT_TRUE(r.SetKey(0, Quaternion(0, 0, 0, 0.0001f)));
    EXPECT_EQ(r.GetKeyValues(0)[3], 0.0001f);
}

TEST_F(AnimTrackTest, RemovingAndClearingKeysFollowTheConstantFlag)
{
    AnimTrack t;
    t.SetType(AnimTrack::kTypeTranslation);
    ASSERT_TRUE(t.InsertKey(0, Vector3(1, 1, 1)));
    EXPECT_TRUE(t.IsConstant());
    ASSERT_TRUE(t.InsertKey(10, Vector3(1, 1, 1.0000001f)));
    EXPECT_TRUE(t.IsConstant()) << "two keys equal within the tolerance";
    ASSERT_TRUE(t.SetKey(10, Vector3(1, 1, 2)));
    EXPECT_FALSE(t.IsConstant());
    ASSERT_TRUE(t.InsertKey(20, Vector3(3, 3, 3)));
    t.RemoveKey(1);
    EXPECT_EQ(Frames(t), (std::vector<uint32_t>{0, 20}));
    EXPECT_FALSE(t.IsConstant());
    t.RemoveKey(1);
    EXPECT_TRUE(t.IsConstant());
    t.RemoveKey(5); // past the count
    EXPECT_EQ(t.GetKeyCount(), 1u);

    const uint32_t capacity = t.GetKeyBytes().GetCapacity();
    t.ClearKeys();
    EXPECT_EQ(t.GetKeyCount(), 0u);
    EXPECT_FALSE(t.IsConstant());
    EXPECT_EQ(t.GetKeyBytes().GetCapacity(), capacity) << "the memory of the keys is kept";
}

TEST_F(AnimTrackTest, ScaleValuesMultipliesEveryFloatExceptOfRotations)
{
    struct Case
    {
        uint8_t            type;
        std::vector<float> key;
        bool               scaled;
    };
    const Case cases[] = {
        {1, {1, -2, 3}, true}, {3, {1.5f}, true}, {4, {1, 2}, true}, {5, {1, 2, 3, 4}, true}, {2, {0, 0, 0, 1}, false},
    };
    for (const Case& c : cases)
    {
        AnimBytes keys;
        for (uint32_t f : {0u, 7u})
        {
            keys.U32(f);
            for (float v : c.key) keys.F32(v);
        }
        AnimTrack t;
        LoadTrack(dir, t, AnimBytes().Section(AnimBytes().U8(c.type).U32(uint32_t(keys.Get().size())).Append(keys)));
        EXPECT_EQ(t.ScaleValues(2), c.scaled) << int(c.type);
        std::vector<float> expected;
        for (int k = 0; k < 2; ++k)
            for (float v : c.key) expected.push_back(c.scaled ? 2 * v : v);
        EXPECT_EQ(Values(t), expected) << int(c.type);
        EXPECT_EQ(Frames(t), (std::vector<uint32_t>{0, 7})) << "frames are not values";
    }
}

TEST_F(AnimTrackTest, OptimizeKeepsTheEndsOfEveryRunOfEqualValues)
{
    struct Case
    {
        std::vector<float>    values;
        std::vector<uint32_t> frames; // frames of the keys kept (the input has 0, 10, 20, ...)
        bool                  constant;
    };
    const Case cases[] = {
        {{1, 1, 1, 2}, {0, 20, 30}, false},
        {{1, 2, 1}, {0, 10, 20}, false},
        {{1, 1, 1}, {0, 20}, true},
        {{1, 1, 1, 1, 1, 2, 2, 2}, {0, 40, 50, 70}, false},
        {{1, 2}, {0, 10}, false},
    };
    for (const Case& c : cases)
    {
        AnimTrack t;
        t.SetType(AnimTrack::kTypeScale);
        for (size_t i = 0; i < c.values.size(); ++i) ASSERT_TRUE(t.InsertKey(uint32_t(10 * i), c.values[i]));
        EXPECT_TRUE(t.Optimize());
        EXPECT_EQ(Frames(t), c.frames) << c.values.size() << " keys";
        EXPECT_EQ(t.IsConstant(), c.constant) << c.values.size() << " keys";
    }
}

TEST_F(AnimTrackTest, UnwrapRotationsRebuildsAKeyWhoseEulerAngleJumpsPastPi)
{
    // The first Euler angle takes the whole circle: 3.0 followed by -3.0 is a jump of 6 rad,
    // so the third key is rebuilt from 2 pi - 3 = 3.2832 rad, the same orientation, negated.
    const auto aboutX = [](float a) {
        Quaternion q;
        q.SetFromEulerAngles(a, 0, 0);
        return q;
    };
    AnimTrack t;
    t.SetType(AnimTrack::kTypeRotation);
    ASSERT_TRUE(t.InsertKey(0, aboutX(0)));
    ASSERT_TRUE(t.InsertKey(10, aboutX(3.0f)));
    ASSERT_TRUE(t.InsertKey(20, aboutX(-3.0f)));
    const std::vector<float> before = Values(t);
    t.UnwrapRotations();
    const std::vector<float> after = Values(t);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(after[i], before[i]) << "first two keys unchanged";
    const Quaternion rebuilt = aboutX(3.2831855f);
    const Quaternion original = aboutX(-3.0f);
    EXPECT_NEAR(after[8], rebuilt.x, 1e-6f);
    EXPECT_NEAR(after[11], rebuilt.w, 1e-6f);
    EXPECT_NEAR(after[8], -original.x, 1e-5f);
    EXPECT_NEAR(after[11], -original.w, 1e-5f);

    // About Z the angle comes back through the pole-limited term (a half turn of range) with
    // the other two at pi: 3.0 and -3.0 read as (pi, pi, 0.14) and (pi, pi, -0.14), nothing
    // jumps and nothing changes.
    const auto aboutZ = [](float a) {
        Quaternion q;
        q.SetFromEulerAngles(0, 0, a);
        return q;
    };
    AnimTrack z;
    z.SetType(AnimTrack::kTypeRotation);
    z.InsertKey(0, aboutZ(0));
    z.InsertKey(10, aboutZ(3.0f));
    z.InsertKey(20, aboutZ(-3.0f));
    const std::vector<float> zBefore = Values(z);
    z.UnwrapRotations();
    EXPECT_EQ(Values(z), zBefore);

    // Two keys, or another type: left alone.
    AnimTrack two;
    two.SetType(AnimTrack::kTypeRotation);
    two.InsertKey(0, aboutX(3.0f));
    two.InsertKey(10, aboutX(-3.0f));
    const std::vector<float> twoBefore = Values(two);
    two.UnwrapRotations();
    EXPECT_EQ(Values(two), twoBefore);
    AnimTrack translation;
    LoadTrack(dir, translation, TrackRecord(1, {{0, {0, 0, 0}}, {1, {9, 9, 9}}, {2, {-9, -9, -9}}}));
    translation.UnwrapRotations();
    EXPECT_EQ(Values(translation), (std::vector<float>{0, 0, 0, 9, 9, 9, -9, -9, -9}));
}

TEST_F(AnimTrackTest, RecordRoundTripAndOlderForms)
{
    // The writer: type byte, key byte count, the keys as held; a round trip is byte-equal.
    AnimTrack t;
    t.SetType(AnimTrack::kTypeTranslation);
    t.InsertKey(3, Vector3(1, 2, 3));
    t.InsertKey(70000, Vector3(4, 5, 6));
    const std::string saved = SavedTrack(dir, t);
    EXPECT_EQ(saved, TrackRecord(1, {{3, {1, 2, 3}}, {70000, {4, 5, 6}}}));
    AnimTrack back;
    LoadTrack(dir, back, saved);
    EXPECT_EQ(SavedTrack(dir, back), saved);
    EXPECT_FALSE(back.IsConstant());

    // Version 3: n = 42 holds three keys of 14 bytes (uint16 frame, three floats).
    const std::string old = OldTrackRecord(1, {{1, {1, 2, 3}}, {2, {4, 5, 6}}, {65535, {7, 8, 9}}});
    ASSERT_EQ(old.size(), 4u + 1u + 4u + 42u);
    AnimTrack widened;
    LoadTrack(dir, widened, old, 3);
    ASSERT_EQ(widened.GetKeyCount(), 3u);
    EXPECT_EQ(widened.GetDataSize(), 48u);
    EXPECT_EQ(Frames(widened), (std::vector<uint32_t>{1, 2, 65535}));
    EXPECT_EQ(Values(widened), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));

    // A record of an unknown type reads as a track without keys; the next record still reads.
    File file;
    ASSERT_TRUE(OpenBytes(file, dir, TrackRecord(9, {{0, {1, 2}}}) + TrackRecord(3, {{4, {1}}, {8, {1}}})));
    AnimTrack unknown, next;
    EXPECT_TRUE(unknown.Load(file, 5));
    EXPECT_TRUE(next.Load(file, 5));
    EXPECT_EQ(unknown.GetType(), 9);
    EXPECT_EQ(unknown.GetKeyCount(), 0u);
    EXPECT_EQ(Frames(next), (std::vector<uint32_t>{4, 8}));
    EXPECT_TRUE(next.IsConstant()) << "the constant flag is computed after a load";
    EXPECT_FALSE(file.HasError());
    // An old record of a type without values reads no key.
    AnimTrack oldUnknown;
    LoadTrack(dir, oldUnknown, AnimBytes().Section(AnimBytes().U8(9).U32(10).Append(std::string(10, '\x01'))), 3);
    EXPECT_EQ(oldUnknown.GetDataSize(), 0u);
}

TEST_F(AnimTrackTest, DamagedRecordsReadOnlyWhatLiesInsideTheirSection)
{
    // A data size of 4 GiB over two and a half keys: the two whole keys, nothing reserved
    // beyond the section, and the next record reads.
    AnimBytes keys;
    keys.U32(1).F32(10).U32(2).F32(20).U32(3);
    const std::string huge = AnimBytes().Section(AnimBytes().U8(3).U32(0xFFFFFFFFu).Append(keys));
    File file;
    ASSERT_TRUE(OpenBytes(file, dir, huge + TrackRecord(3, {{9, {90}}})));
    AnimTrack cut, next;
    cut.Load(file, 5);
    next.Load(file, 5);
    EXPECT_EQ(Frames(cut), (std::vector<uint32_t>{1, 2}));
    EXPECT_LE(cut.GetKeyBytes().GetCapacity(), 20u);
    EXPECT_EQ(Frames(next), (std::vector<uint32_t>{9}));

    // The same in an old record: the whole keys present.
    AnimBytes oldKeys;
    oldKeys.U16(1).F32(10).U16(2);
    AnimTrack oldCut;
    LoadTrack(dir, oldCut, AnimBytes().Section(AnimBytes().U8(3).U32(0xFFFFFFF0u).Append(oldKeys)), 2);
    EXPECT_EQ(Frames(oldCut), (std::vector<uint32_t>{1}));
    EXPECT_LE(oldCut.GetKeyBytes().GetCapacity(), 8u);

    // A record cut inside its own header, and one whose keys cannot be allocated: no keys,
    // and the next record reads.
    ASSERT_TRUE(OpenBytes(file, dir, AnimBytes().Section(AnimBytes().U8(1).U16(3)).Append(TrackRecord(1, {{2, {1, 2, 3}}})).Append(TrackRecord(3, {{5, {1}}}))));
    AnimTrack shortHeader, starved, last;
    shortHeader.Load(file, 5);
    EXPECT_EQ(shortHeader.GetKeyCount(), 0u);
    Memory::FailNextAllocations(1);
    starved.Load(file, 5);
    Memory::FailNextAllocations(0);
    EXPECT_EQ(starved.GetKeyCount(), 0u);
    last.Load(file, 5);
    EXPECT_EQ(Frames(last), (std::vector<uint32_t>{5}));

    // Limited to an enclosing end, a record reads nothing past it.
    const std::string two = TrackRecord(3, {{1, {1}}, {2, {2}}});
    ASSERT_TRUE(OpenBytes(file, dir, two));
    AnimTrack limited;
    limited.Load(file, 5, uint32_t(two.size() - 8));
    EXPECT_EQ(Frames(limited), (std::vector<uint32_t>{1}));
}

TEST_F(AnimTrackTest, CopiesOwnTheirKeys)
{
    AnimTrack t;
    t.SetType(AnimTrack::kTypeScale);
    t.InsertKey(1, 1.0f);
    AnimTrack copy(t);
    copy.SetKey(1, 5.0f);
    copy.InsertKey(2, 6.0f);
    EXPECT_EQ(Values(t), (std::vector<float>{1}));
    EXPECT_EQ(Values(copy), (std::vector<float>{5, 6}));
    t = copy;
    EXPECT_EQ(Values(t), (std::vector<float>{5, 6}));
    EXPECT_NE(t.GetKeyBytes().GetData(), copy.GetKeyBytes().GetData());
}

TEST_F(AnimTrackTest, SamplingAllocatesNothing)
{
    LoadScalarAndVector({{0, 0}, {10, 1}, {20, 2}, {30, 3}});
    AnimTrack rotation, sampled;
    LoadTrack(dir, rotation, TrackRecord(2, {{0, {0, 0, 0, 1}}, {10, {kAboutZ90.x, kAboutZ90.y, kAboutZ90.z, kAboutZ90.w}}}));
    LoadTrack(dir, sampled, TrackRecord(3, {{0, {1}}, {1, {2}}}));
    sampled.SetSampled(0, 1);
    ScriptCallRunner::NoAllocationWatch watch;
    float      sum = 0;
    Vector3    v;
    Quaternion q;
    int32_t    lower, upper;
    for (int i = 0; i < 1000; ++i)
    {
        const float t = float(i % 40) - 3.5f;
        float       s = 0;
        scalar.SampleScalar(t, s);
        vector.SampleVector3(t, v);
        rotation.SampleQuaternion(t, q);
        sampled.SampleScalar(t, s);
        scalar.FindKeys(t, lower, upper);
        sum += s + v.x + q.w;
    }
    watch.Check();
    EXPECT_GT(sum, 0);
}
} // namespace
