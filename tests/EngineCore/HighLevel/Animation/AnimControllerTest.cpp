/*
 * Drives AnimController over clips built in memory and checks what reaches the owning object's
 * transform and the joints of its skeleton. The fixture gives an object a controller and makes a
 * bank; a test fills the bank, hands it to the controller, sets up its layers and calls Update. An
 * update evaluates the layers at their present cursors first and only then advances the cursors,
 * so many tests follow a timed update with one of zero seconds to see the new position. A second
 * fixture adds a skinned mesh with three joints. Saved records, reference lists, level of detail
 * and allocations are checked too.
 */
#include <gtest/gtest.h>
#include <chrono>
#include <cmath>
#include <thread>
#include <string>
#include <vector>
#include "AnimResourceFixture.h"
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeletonInstance.h"
#include "support/LogCapture.h"
#include "../Object/RecordBytes.h"

namespace
{
// One translation key: the frame it sits on and the value there.
struct TKey
{
    uint32_t frame;
    Vector3  value;
};

const char kRoot[] = "Root";

class AnimControllerTest : public AnimResourceTest
{
protected:
    void SetUp() override
    {
        AnimResourceTest::SetUp();
        // The object owns the controller, so ctrl is valid until TearDown releases the object and
        // must not be freed separately.
        object = kernel.GetObjectFactory()->CreateObject(0, 0);
        ASSERT_NE(object, nullptr);
        ASSERT_TRUE(object->CreateAnimationController());
        ctrl = object->GetAnimController();
        ASSERT_TRUE(AnimBank::Create(bank));
        bank->SetName(String("Bank"));
    }
    void TearDown() override
    {
        object->Release();
        bank->Release();
        AnimResourceTest::TearDown();
    }

    // A clip whose channel "Root" holds the given translation keys (and, optionally, a rotation
    // and a scale track), put into the bank under index.
    AnimClip* AddClip(uint32_t index, const std::vector<TKey>& translations, const std::vector<std::pair<uint32_t, Quaternion>>& rotations = {},
                      const std::vector<std::pair<uint32_t, float>>& scales = {})
    {
        AnimClip* clip = nullptr;
        // Null comes back only when the clip could not be created. Most callers ignore the result
        // because they need nothing but the bank entry.
        if (!AnimClip::Create(clip)) return nullptr;
        clip->SetName(String(("Clip" + std::to_string(index)).c_str()));
        clip->AddChannelByName(String(kRoot));
        AnimChannel* ch = clip->FindChannel(NameKey(kRoot));
        if (!translations.empty())
        {
            ch->AddTrack(1);
            ch->GetTrack(1)->SetType(1);
            for (const TKey& k : translations) ch->GetTrack(1)->InsertKey(k.frame, k.value);
        }
        if (!rotations.empty())
        {
            ch->AddTrack(2);
            ch->GetTrack(2)->SetType(2);
            for (const auto& k : rotations) ch->GetTrack(2)->InsertKey(k.first, k.second);
        }
        if (!scales.empty())
        {
            ch->AddTrack(3);
            ch->GetTrack(3)->SetType(3);
            for (const auto& k : scales) ch->GetTrack(3)->InsertKey(k.first, k.second);
        }
        // Keys were inserted directly, so the constant flags and the clip's range are brought up
        // to date by hand before a controller uses them.
        for (uint32_t i = 0; i < ch->GetTrackCount(); ++i) ch->GetTrackAt(i).UpdateConstantFlag();
        clip->UpdateKeyFrameRange();
        bank->SetClip(index, clip);
        // The bank holds its own reference from here on. The returned pointer stays valid as long
        // as the bank keeps the clip, and callers must not release it.
        clip->Release();
        return clip;
    }
    // A clip that moves Root along x from 0 at frame 0 to 100 at frame 100.
    void AddLinearClip(uint32_t index = 0) { AddClip(index, {{0, Vector3(0, 0, 0)}, {100, Vector3(100, 0, 0)}}); }

    const AnimBlendLayer& Layer(uint32_t i) const { return ctrl->GetLayer(i); }
    Vector3 Position() const { return object->GetTransform().GetTranslation(); }

    Object*         object = nullptr;
    AnimController* ctrl   = nullptr;
    AnimBank*       bank   = nullptr;
};

void ExpectNear(const Vector3& a, const Vector3& b, const char* what)
{
    // Blended values carry rounding errors, so they are compared within 1e-4 per axis.
    EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
}
} // namespace

TEST_F(AnimControllerTest, ConstructionAndSetters)
{
    // 0x04 is the playback flag, the only one set at the start.
    EXPECT_EQ(ctrl->GetFlags(), 0x04u);
    // Such a large elapsed time makes the first update evaluate whatever interval the level of
    // detail asks for.
    EXPECT_EQ(ctrl->GetTimeSinceEvaluation(), 9999.0f);
    EXPECT_EQ(ctrl->GetMinUpdateInterval(), 0.0f);
    EXPECT_FLOAT_EQ(ctrl->GetMaxUpdateInterval(), 0.1f);
    EXPECT_EQ(ctrl->GetMinIntervalScreenSize(), 0.0f);
    EXPECT_EQ(ctrl->GetMaxIntervalScreenSize(), 0.0f);
    EXPECT_FALSE(ctrl->HasAnimBank());
    for (uint32_t i = 0; i < AnimController::kLayerCount; ++i)
    {
        const AnimBlendLayer& l = Layer(i);
        // 0x01 is forward, 0x04 ignores channels the clip does not animate, and 0x08 lets a layer
        // finish when its cursor leaves the range. The finished bit 0x02 is clear.
        EXPECT_EQ(l.flags, 0x0D) << i;
        EXPECT_EQ(l.playbackMode, uint32_t(kPlaybackModeLoop)) << i;
        EXPECT_EQ(l.blendMode, 0u) << i;
        EXPECT_EQ(l.clipIndex, 0u) << i;
        EXPECT_EQ(l.cursor, 1.0f) << i;
        EXPECT_EQ(l.speed, 60.0f) << i;
        EXPECT_EQ(l.keyFrameBegin, 0u) << i;
        EXPECT_EQ(l.keyFrameEnd, 1u) << i;
        EXPECT_EQ(l.skeletonScale, 1.0f) << i;
        // Only layer 0 has weight at first, so the other layers stay silent until their level is
        // raised.
        EXPECT_EQ(l.level, i == 0 ? 1.0f : 0.0f) << i;
    }

    // Index 8 changes nothing in any setter.
    ctrl->SetCurrentClip(8, 3);
    ctrl->SetPlaybackSpeed(8, 5);
    ctrl->SetPlaybackLevel(8, 0.5f);
    ctrl->SetPlaybackKeyFrameBegin(8, 5);
    ctrl->SetPlaybackKeyFrameEnd(8, 0);
    ctrl->SetPlaybackMode(8, 0);
    ctrl->SetPlaybackBlendMode(8, 1);
    ctrl->SetPlaybackCursor(8, 7);
    ctrl->SetPlaybackIgnoreNotAnimatedChannels(8, false);
    ctrl->SetPlaybackIgnoreIfCursorOutOfRange(8, false);
    ctrl->SetSkeletonScale(8, 3);
    // A rejected index must not request an evaluation either.
    EXPECT_EQ(ctrl->GetPendingEvaluation(), 0u);
    for (uint32_t i = 0; i < AnimController::kLayerCount; ++i)
    {
        EXPECT_EQ(Layer(i).flags, 0x0D);
        EXPECT_EQ(Layer(i).cursor, 1.0f);
        EXPECT_EQ(Layer(i).speed, 60.0f);
    }

    ctrl->SetPlaybackLevel(1, 1.5f);
    EXPECT_EQ(Layer(1).level, 1.0f);
    ctrl->SetPlaybackLevel(1, -1.0f);
    EXPECT_EQ(Layer(1).level, 0.0f);
    // The level is 0.25 before the NaN goes in, so the 0 afterwards cannot be left over from the
    // clamping above.
    ctrl->SetPlaybackLevel(1, 0.25f);
    ctrl->SetPlaybackLevel(1, std::nanf(""));
    EXPECT_EQ(Layer(1).level, 0.0f) << "NaN weighs nothing";

    // The cursor was 1, below the new beginning of 5, and is pulled up to it. Further down,
    // lowering the end to 30 pulls a cursor of 40 back to 30.
    ctrl->SetPlaybackKeyFrameBegin(2, 5);
    EXPECT_EQ(Layer(2).cursor, 5.0f);
    ctrl->SetPlaybackKeyFrameEnd(2, 50);
    ctrl->SetPlaybackCursor(2, 40);
    ctrl->SetPlaybackKeyFrameEnd(2, 30);
    EXPECT_EQ(Layer(2).cursor, 30.0f);
    EXPECT_EQ(Layer(2).keyFrameEnd, 30u);
}

TEST_F(AnimControllerTest, SetAnimBankAndCurrentClip)
{
    // Clip 5 covers 10 to 20 and clip 2 covers 0 to 100. Nothing is put under index 0, which is
    // the index layer 0 points at.
    AddClip(5, {{10, Vector3(0, 0, 0)}, {20, Vector3(1, 0, 0)}});
    AddClip(2, {{0, Vector3(0, 0, 0)}, {100, Vector3(1, 0, 0)}});
    ctrl->SetPlaybackCursor(0, 42);
    ctrl->SetAnimBank(bank);
    EXPECT_TRUE(ctrl->HasAnimBank());
    // The layer gets the range 0 to 100 and its cursor goes from 42 to the beginning, but its clip
    // index stays 0.
    EXPECT_EQ(Layer(0).keyFrameBegin, 0u);
    EXPECT_EQ(Layer(0).keyFrameEnd, 100u);
    EXPECT_EQ(Layer(0).cursor, 0.0f);
    EXPECT_EQ(Layer(0).clipIndex, 0u);
    // The same bank again changes nothing.
    ctrl->SetPlaybackCursor(0, 42);
    ctrl->SetAnimBank(bank);
    EXPECT_EQ(Layer(0).cursor, 42.0f);

    // The layer's current index keeps the cursor.
    ctrl->SetCurrentClip(0, 0);
    EXPECT_EQ(Layer(0).cursor, 42.0f);
    // Choosing the index already in use is no change, so no evaluation is requested.
    EXPECT_EQ(ctrl->GetPendingEvaluation(), 0u);
    // Another index takes that clip's range and start, clears finished, sets forward.
    ctrl->SetPlaybackMode(0, kPlaybackModeLoopMirrored);
    ctrl->SetPlaybackCursor(0, 100);
    ctrl->Update(0.0f, nullptr, false); // evaluates, then turns: forward cleared
    ctrl->SetCurrentClip(0, 5);
    EXPECT_EQ(Layer(0).clipIndex, 5u);
    EXPECT_EQ(Layer(0).keyFrameBegin, 10u);
    EXPECT_EQ(Layer(0).keyFrameEnd, 20u);
    EXPECT_EQ(Layer(0).cursor, 10.0f);
    // The mask covers forward (0x01) and finished (0x02): forward is set again after the turn
    // above, and finished is clear.
    EXPECT_EQ(Layer(0).flags & 0x03, 0x01);
    EXPECT_EQ(ctrl->GetPendingEvaluation(), 1u);
}

TEST_F(AnimControllerTest, CursorsOverThePlaybackModes)
{
    AddLinearClip();
    ctrl->SetAnimBank(bank);
    // A cursor moves by speed times seconds. From 90 at speed 60, half a second leads to 120: once
    // stops at 100, loop subtracts the range and gives 20, mirrored reflects to 80.
    struct Case
    {
        const char* what;
        uint32_t    mode;
        float       speed;
        float       start;
        // Looked at only for the mirrored mode, where the starting direction matters.
        bool        forward;
        std::vector<float> dts;
        // Loop takes off one range per update, so 50 + 300 = 350 becomes 250 and not 50. With a
        // negative speed it does not wrap at the beginning: 10 - 30 stays at -20.
        float       cursor;
        bool        forwardAfter;
    };
    // Range 0 to 100.
    const Case cases[] = {
        {"once reaches its end and stays", kPlaybackModeOnce, 60, 90, true, {0.5f, 0.5f}, 100, true},
        {"once reversed reaches its beginning", kPlaybackModeOnceReversed, 60, 10, true, {0.5f}, 0, true},
        {"loop wraps by the overshoot", kPlaybackModeLoop, 60, 90, true, {0.5f}, 20, true},
        {"loop: exactly the remaining distance lands on the beginning", kPlaybackModeLoop, 10, 90, true, {1.0f}, 0, true},
        {"loop reversed wraps at the beginning", kPlaybackModeLoopReversed, 60, 10, true, {0.5f}, 80, true},
        {"mirrored turns at the end", kPlaybackModeLoopMirrored, 60, 90, true, {0.5f}, 80, false},
        {"mirrored turns at the beginning", kPlaybackModeLoopMirrored, 60, 10, false, {0.5f}, 20, true},
        {"speed 0 freezes", kPlaybackModeLoop, 0, 33, true, {1.0f, 1.0f}, 33, true},
        {"a negative loop speed runs past the beginning", kPlaybackModeLoop, -60, 10, true, {0.5f}, -20, true},
        {"a step longer than the range wraps once per update", kPlaybackModeLoop, 300, 50, true, {1.0f}, 250, true},
        {"... and again by one range next update", kPlaybackModeLoop, 0, 250, true, {1.0f}, 150, true},
        {"another mode value leaves the cursor", 9, 60, 50, true, {1.0f}, 50, true},
    };
    for (const Case& c : cases)
    {
        // The cases share layer 0, so the direction bit carries over from one to the next.
        ctrl->SetPlaybackMode(0, c.mode);
        ctrl->SetPlaybackSpeed(0, c.speed);
        ctrl->SetPlaybackCursor(0, c.start);
        // No setter for the direction is used here; it is reached by a reflection. With the cursor
        // on an end of the range, an update of zero seconds turns the layer: at 100 to backwards,
        // at 0 to forward. The starting cursor is then put back.
        if (c.mode == kPlaybackModeLoopMirrored)
        {
            // Turn the direction by a reflection when the case starts backwards.
            if (!c.forward && (Layer(0).flags & 0x01))
            {
                ctrl->SetPlaybackCursor(0, 100);
                ctrl->Update(0.0f, nullptr, false);
                ctrl->SetPlaybackCursor(0, c.start);
            }
            else if (c.forward && !(Layer(0).flags & 0x01))
            {
                ctrl->SetPlaybackCursor(0, 0);
                ctrl->Update(0.0f, nullptr, false);
                ctrl->SetPlaybackCursor(0, c.start);
            }
        }
        for (float dt : c.dts) ctrl->Update(dt, nullptr, false);
        // The cursor is the sum of several float steps, so a small tolerance is allowed.
        EXPECT_NEAR(Layer(0).cursor, c.cursor, 1e-3f) << c.what;
        EXPECT_EQ((Layer(0).flags & 0x01) != 0, c.forwardAfter) << c.what;
    }
}

TEST_F(AnimControllerTest, AFinishedOnceLayerLeavesTheBlendUntilItsCursorOrModeIsSet)
{
    AddLinearClip();
    ctrl->SetAnimBank(bank);
    ctrl->SetObjectChannel(String(kRoot));
    ctrl->SetPlaybackMode(0, kPlaybackModeOnce);
    ctrl->SetPlaybackCursor(0, 90);
    ctrl->Update(1.0f, nullptr, false); // evaluated at 90, cursor at 100
    ExpectNear(Position(), Vector3(90, 0, 0), "evaluated before the advance");
    // The cursor has reached 100, but that pose has not been shown yet, so the layer is not
    // finished. Finishing here would lose the last frame.
    EXPECT_EQ(Layer(0).flags & 0x02, 0);
    ctrl->Update(1.0f, nullptr, false); // evaluated at 100: finished after it
    ExpectNear(Position(), Vector3(100, 0, 0), "at its end");
    EXPECT_EQ(Layer(0).flags & 0x02, 0x02);
    // A position no key of the clip gives. If it survives the update, the controller wrote
    // nothing.
    object->GetTransform().SetTranslation(Vector3(-5, 0, 0), Transform::kParentSpace);
    ctrl->Update(1.0f, nullptr, false);
    ExpectNear(Position(), Vector3(-5, 0, 0), "a finished layer takes no part");

    ctrl->SetPlaybackCursor(0, 50);
    EXPECT_EQ(Layer(0).flags & 0x02, 0);
    ctrl->Update(0.0f, nullptr, false);
    ExpectNear(Position(), Vector3(50, 0, 0), "back after SetPlaybackCursor");
    ctrl->SetPlaybackCursor(0, 100);
    // Evaluated exactly at the end, the layer finishes in the same update, even with a step of
    // zero.
    ctrl->Update(0.0f, nullptr, false);
    EXPECT_EQ(Layer(0).flags & 0x02, 0x02);
    // Setting the mode clears the finished bit even if the mode is the one already set.
    ctrl->SetPlaybackMode(0, kPlaybackModeOnce);
    EXPECT_EQ(Layer(0).flags & 0x02, 0);

    // Without flag 0x08 the layer never finishes.
    ctrl->SetPlaybackIgnoreIfCursorOutOfRange(0, false);
    ctrl->Update(0.0f, nullptr, false);
    EXPECT_EQ(Layer(0).flags & 0x02, 0);
}

TEST_F(AnimControllerTest, UpdateNeedsPlaybackBankAndOwner)
{
    AddLinearClip();
    ctrl->SetObjectChannel(String(kRoot));
    ctrl->SetPlaybackCursor(0, 30);
    ctrl->Update(0.5f, nullptr, false);
    // Half a second at the default speed of 60 would have moved the cursor to 60.
    EXPECT_EQ(Layer(0).cursor, 30.0f) << "no bank";
    ctrl->SetAnimBank(bank);
    // Set again because assigning the bank put the cursor at the beginning of the range.
    ctrl->SetPlaybackCursor(0, 30);
    ctrl->SetFlag(AnimController::kFlagPlaybackEnabled, false);
    ctrl->Update(0.5f, nullptr, false);
    EXPECT_EQ(Layer(0).cursor, 30.0f) << "playback disabled";
    ExpectNear(Position(), Vector3(0, 0, 0), "playback disabled");

    // Built on its own and not through CreateAnimationController, so it has no object to animate.
    AnimController lone;
    lone.SetAnimBank(bank);
    lone.SetPlaybackCursor(0, 30);
    lone.Update(0.5f, nullptr, false);
    EXPECT_EQ(lone.GetLayer(0).cursor, 30.0f) << "no owner";

    ctrl->SetFlag(AnimController::kFlagPlaybackEnabled, true);
    ctrl->Update(0.5f, nullptr, false);
    ExpectNear(Position(), Vector3(30, 0, 0), "the first update evaluates at the cursor");
    // The object is placed at 30 and the cursor then moves on by 60 x 0.5.
    EXPECT_EQ(Layer(0).cursor, 60.0f);
    EXPECT_EQ(ctrl->GetTimeSinceEvaluation(), 0.0f);
}

TEST_F(AnimControllerTest, ObjectChannelBlending)
{
    // A quaternion (0, r, 0, r) is a turn of 90 degrees about y, since r is both the sine and the
    // cosine of 45 degrees.
    const float r = std::sqrt(0.5f);
    AddClip(0, {{0, Vector3(0, 0, 0)}, {10, Vector3(0, 0, 0)}}, {{0, Quaternion(0, 0, 0, 1)}, {10, Quaternion(0, 0, 0, 1)}},
            {{0, 2.0f}});
    AddClip(1, {{0, Vector3(2, 0, 0)}, {10, Vector3(2, 0, 0)}}, {{0, Quaternion(0, r, 0, r)}, {10, Quaternion(0, r, 0, r)}});
    AnimClip* other = AddClip(2, {{0, Vector3(5, 5, 5)}});
    // AddClip names each channel Root; the new name leaves this clip without the channel the
    // controller asks for.
    ASSERT_TRUE(other->RenameChannel(0, String("Other"))); // lacks the object channel
    ctrl->SetAnimBank(bank);
    ctrl->SetObjectChannel(String(kRoot));
    ctrl->SetCurrentClip(1, 1);
    for (uint32_t l : {0u, 1u})
    {
        // Speed 0 holds the cursor at 5, so repeated updates evaluate the same pose and only the
        // levels and flags make a difference.
        ctrl->SetPlaybackSpeed(l, 0);
        ctrl->SetPlaybackCursor(l, 5);
    }

    struct Case
    {
        const char* what;
        float       level0, level1;
        uint32_t    flags;
        Vector3     position;
        bool        checkRotation;
        Quaternion  rotation;
    };
    // Rotation halfway from identity to 90 degrees about y, spherical: sin(a/2)/sin(a) each.
    const float a = std::acos(r), h = std::sin(0.5f * a) / std::sin(a);
    // Weights are normalised: a single layer at 0.3 counts fully, and two at 1 give (0 + 2) / 2 =
    // 1. Flag 0x80 adds translations instead and gives 0 + 2 = 2.
    const Case cases[] = {
        {"layer 1 alone at level 0.3 places fully", 0.0f, 0.3f, 0x04, Vector3(2, 0, 0), true, Quaternion(0, r, 0, r)},
        {"two layers 1 and 1 average", 1.0f, 1.0f, 0x04, Vector3(1, 0, 0), true, Quaternion(0, r * h, 0, h + r * h)},
        {"full levels add translations", 1.0f, 1.0f, 0x84, Vector3(2, 0, 0), false, Quaternion(0, 0, 0, 0)},
        {"a level below 1e-6 takes no part", 1.0f, 1e-7f, 0x04, Vector3(0, 0, 0), true, Quaternion(0, 0, 0, 1)},
    };
    for (const Case& c : cases)
    {
        ctrl->SetFlags(c.flags);
        ctrl->SetPlaybackLevel(0, c.level0);
        ctrl->SetPlaybackLevel(1, c.level1);
        ctrl->Update(0.0f, nullptr, false);
        ExpectNear(Position(), c.position, c.what);
        // The adding case gives no rotation to expect, so it is left out here.
        if (c.checkRotation)
        {
            const Quaternion q = object->GetTransform().GetRotation();
            EXPECT_NEAR(q.x, c.rotation.x, 1e-4f) << c.what;
            EXPECT_NEAR(q.y, c.rotation.y, 1e-4f) << c.what;
            EXPECT_NEAR(q.z, c.rotation.z, 1e-4f) << c.what;
            EXPECT_NEAR(q.w, c.rotation.w, 1e-4f) << c.what;
        }
        // Layer 0's constant scale of 2 reaches every axis.
        if (c.level0 > 0) ExpectNear(object->GetTransform().GetScale(), Vector3(2, 2, 2), c.what);
    }

    // Flags 0x08, 0x10 and 0x20 leave their part of the transform alone.
    object->GetTransform().SetTranslation(Vector3(7, 7, 7), Transform::kParentSpace);
    object->GetTransform().SetRotation(Quaternion(1, 0, 0, 0), Transform::kParentSpace);
    object->GetTransform().SetScale(Vector3(3, 3, 3));
    ctrl->SetFlags(0x04 | 0x08 | 0x10 | 0x20);
    ctrl->Update(0.0f, nullptr, false);
    ExpectNear(Position(), Vector3(7, 7, 7), "translation untouched");
    EXPECT_EQ(object->GetTransform().GetRotation(), Quaternion(1, 0, 0, 0));
    ExpectNear(object->GetTransform().GetScale(), Vector3(3, 3, 3), "scale untouched");

    // A layer whose clip lacks the channel takes no part.
    ctrl->SetFlags(0x04);
    ctrl->SetPlaybackLevel(0, 0);
    ctrl->SetPlaybackLevel(1, 1);
    // Layer 1 is now the only layer with weight, and its clip has just the channel Other. The
    // object keeps the (7, 7, 7) it was given above.
    ctrl->SetCurrentClip(1, 2);
    ctrl->Update(0.0f, nullptr, false);
    ExpectNear(Position(), Vector3(7, 7, 7), "a clip without the channel");
}

TEST_F(AnimControllerTest, AFastLayerTakesASampledTrackWhenThereIsOne)
{
    AnimClip* clip = AddClip(0, {{0, Vector3(0, 0, 0)}, {10, Vector3(10, 0, 0)}});
    AnimChannel* ch = clip->FindChannel(NameKey(kRoot));
    ASSERT_TRUE(ch->AddSampledTrack(1));
    AnimTrack* sampled = ch->GetSampledTrack(1);
    sampled->SetType(1);
    // The sampled keys are the keyframe values with the sign reversed, so the sign of the position
    // tells which track was used.
    for (uint32_t f = 0; f <= 10; ++f) sampled->InsertKey(f, Vector3(-float(f), 0, 0));
    sampled->SetSampled(0, 10);
    ctrl->SetAnimBank(bank);
    ctrl->SetObjectChannel(String(kRoot));

    ctrl->SetPlaybackCursor(0, 4);
    // The choice depends on the layer's speed and not on the step passed to Update, which is 0 in
    // both halves. The limit is one whole frame per sixtieth of a second.
    ctrl->SetPlaybackSpeed(0, 59); // 59 / 60 frames per update: not fast
    ctrl->Update(0.0f, nullptr, false);
    ExpectNear(Position(), Vector3(4, 0, 0), "slow: keyframe track");
    ctrl->SetPlaybackCursor(0, 4);
    ctrl->SetPlaybackSpeed(0, 60);
    ctrl->Update(0.0f, nullptr, false);
    ExpectNear(Position(), Vector3(-4, 0, 0), "fast: sampled track");
}

TEST_F(AnimControllerTest, MotionExtraction)
{
    AddLinearClip();
    ctrl->SetAnimBank(bank);
    ctrl->SetObjectChannel(String(kRoot));
    // 0x40 turns motion extraction on: the object moves by the change of the animated translation
    // since the last evaluation and is not placed at its value.
    ctrl->SetFlags(0x04 | 0x40);
    ctrl->SetPlaybackSpeed(0, 60);

    ctrl->SetPlaybackCursor(0, 40);
    // Takes 40 as the new reference point. Without this update the jump from 0 to 40 would be
    // mixed up with the motion measured next.
    ctrl->Update(0.0f, nullptr, false);
    ExpectNear(Position(), Vector3(0, 0, 0), "setting the cursor moves nothing");
    ctrl->Update(0.5f, nullptr, false); // evaluated at 40, cursor to 70
    // Evaluated at 70, so the object moves by 70 - 40 = 30.
    ctrl->Update(0.0f, nullptr, false);
    ExpectNear(Position(), Vector3(30, 0, 0), "moves by the change");
    ctrl->Update(0.5f, nullptr, false); // 70 -> wraps to 0 + 0 by overshoot 0? 70 + 30 = 100: lands on 0
    ctrl->Update(0.25f, nullptr, false); // 0 -> 15
    ctrl->Update(0.0f, nullptr, false);
    // 30 came before. The wrap adds 30 for the way from 70 to 100, and the start of the next round
    // adds 15.
    ExpectNear(Position(), Vector3(30 + 30 + 15, 0, 0), "a wrap carries the motion to the end and from the beginning");

    // A mirrored turn carries no motion across it.
    ctrl->SetPlaybackMode(0, kPlaybackModeLoopMirrored);
    ctrl->SetPlaybackCursor(0, 90);
    // Makes 90 the reference point before the position is noted.
    ctrl->Update(0.0f, nullptr, false);
    const Vector3 before = Position();
    ctrl->Update(0.5f, nullptr, false); // 90 + 30 -> reflected to 80
    // Evaluated at 80 after the turn. A plain difference would move the object by -10; the turn
    // has to suppress it.
    ctrl->Update(0.0f, nullptr, false);
    ExpectNear(Position(), before, "no motion across a turn");
}

TEST_F(AnimControllerTest, RecordVersions)
{
    // A bank file under this name must exist, or HasAnimBank would be false for each case below.
    WriteBank("Bank", AnimBytes().Append(ResourceHeader(2)).U32(0));
    struct Case
    {
        uint8_t  version;
        uint32_t stored;
        bool     hasChannel, hasLod;
        uint32_t flags;
    };
    // Records without stored flags load as 0x06. At version 45 three bits are kept and 0x04 is
    // added: 0xF8 becomes 0 and then 0x04. At version 50 the three bits are taken as they are, so
    // 0xFA gives 0x02, and from version 51 on 0xFA stays whole.
    const Case cases[] = {
        {29, 0xFF, false, false, 0x06}, {30, 0xFF, true, false, 0x06}, {36, 0xFF, true, false, 0x06},
        {40, 0xFF, true, true, 0x07},   {45, 0xFF, true, true, 0x07},  {45, 0xF8, true, true, 0x04},
        {49, 0xFF, true, true, 0x07},   {50, 0xFA, true, true, 0x02},  {51, 0xFA, true, true, 0xFA},
        {52, 0x13, true, true, 0x13},
    };
    for (const Case& c : cases)
    {
        AnimBytes content;
        content.Str("Bank");
        // The record grew over time: the channel name is read after version 29, the flags and four
        // level-of-detail values after version 36. Writing a field too many or too few would shift
        // what is read after it.
        if (c.version > 29) content.Str("Hips");
        if (c.version > 36) content.U32(c.stored).F32(0.05f).F32(0.5f).F32(0.5f).F32(0.1f);
        File file;
        ASSERT_TRUE(OpenBytes(file, dir, AnimBytes().Section(content)));
        AnimController loaded;
        EXPECT_TRUE(loaded.Load(file, c.version));
        EXPECT_TRUE(loaded.HasAnimBank()) << int(c.version);
        EXPECT_EQ(loaded.GetFlags(), c.flags) << int(c.version);
        EXPECT_EQ(loaded.GetObjectChannelName().GetLength() != 0, c.hasChannel) << int(c.version);
        if (c.hasChannel) { EXPECT_EQ(loaded.GetObjectChannelKey(), NameKey("Hips")); }
        // The stored values differ from the constructor's 0.1 and 0, so defaults left in place can
        // be told from values read.
        EXPECT_FLOAT_EQ(loaded.GetMaxUpdateInterval(), c.hasLod ? 0.5f : 0.1f) << int(c.version);
        EXPECT_FLOAT_EQ(loaded.GetMaxIntervalScreenSize(), c.hasLod ? 0.1f : 0.0f) << int(c.version);
    }

    // The writer writes every field; an empty name without bank.
    AnimController saved;
    saved.SetObjectChannel(String("Hips"));
    saved.SetLevelOfDetail(1, 2, 3, 4);
    // The flags were never set on this controller, so the 0x04 in the bytes is its starting value.
    const std::string bytes = WrittenBytes(dir, [&](File& f) { saved.Save(f); });
    EXPECT_EQ(bytes, AnimBytes().Section(AnimBytes().Str("").Str("Hips").U32(0x04).F32(1).F32(2).F32(3).F32(4)).Get());
    // An imported bank is written without its import prefix.
    bank->SetName(String("@@ImPOrT@@Bank"));
    saved.SetAnimBank(bank);
    const std::string imported = WrittenBytes(dir, [&](File& f) { saved.Save(f); });
    EXPECT_EQ(imported, AnimBytes().Section(AnimBytes().Str("Bank").Str("Hips").U32(0x04).F32(1).F32(2).F32(3).F32(4)).Get());

    // A bank that cannot be loaded leaves the controller without one.
    LogCapture log;
    File       file;
    ASSERT_TRUE(OpenBytes(file, dir, AnimBytes().Section(AnimBytes().Str("Missing").Str(""))));
    AnimController missing;
    // Reading still succeeds: a missing bank is reported in the log and leaves the controller
    // usable, but empty.
    EXPECT_TRUE(missing.Load(file, 30));
    EXPECT_FALSE(missing.HasAnimBank());
    EXPECT_TRUE(log.ContainsSubstring("Could not load resource '"));
}

TEST_F(AnimControllerTest, CopyFromAndCollectReferences)
{
    AddLinearClip();
    ctrl->SetAnimBank(bank);
    ctrl->SetObjectChannel(String(kRoot));
    // Playback (0x04), untouched translation (0x08) and motion extraction (0x40) together. The
    // value differs from the default, so a copy that skipped the flags would fail.
    ctrl->SetFlags(0x4C);
    ctrl->SetLevelOfDetail(0.05f, 0.5f, 0.5f, 0.1f);
    // Changed on the source only to show below that the copy keeps its own starting speed of 60.
    ctrl->SetPlaybackSpeed(0, 5);

    AnimController copy;
    EXPECT_FALSE(copy.CopyFrom(nullptr));
    EXPECT_TRUE(copy.CopyFrom(*ctrl));
    EXPECT_EQ(copy.GetAnimBank(), bank);
    EXPECT_EQ(copy.GetObjectChannelKey(), NameKey(kRoot));
    EXPECT_EQ(copy.GetFlags(), 0x4Cu);
    EXPECT_FLOAT_EQ(copy.GetMinUpdateInterval(), 0.05f);
    EXPECT_FLOAT_EQ(copy.GetMaxIntervalScreenSize(), 0.1f);
    EXPECT_EQ(copy.GetLayer(0).speed, 60.0f) << "no layer is copied";

    // The first filter lets all kinds through, the second only kind 10, the banks.
    for (uint32_t filter : {0x7FFFFFFFu, 10u})
    {
        ResourceRefList list;
        EXPECT_TRUE(ctrl->CollectReferences(filter, list, false));
        ASSERT_GE(list.GetCount(), 1u);
        EXPECT_EQ(list.GetAt(0).kind, 10);
        EXPECT_EQ(list.GetAt(0).name, String("Bank"));
        // Every kind: then the bank's clips.
        EXPECT_EQ(list.GetCount(), filter == 10u ? 1u : 2u);
    }
    ResourceRefList modifiedOnly;
    ctrl->CollectReferences(10, modifiedOnly, true);
    EXPECT_EQ(modifiedOnly.GetCount(), 0u) << "an unmodified bank";
    ResourceRefList clips;
    EXPECT_TRUE(ctrl->CollectReferences(9, clips, false)) << "the bank's clips";
    AnimController empty;
    ResourceRefList none;
    // A controller without a bank has nothing to collect and says so by returning false.
    EXPECT_FALSE(empty.CollectReferences(0x7FFFFFFF, none, false));
}

TEST_F(AnimControllerTest, AScaleKeyAtTheEndOfItsBufferIsReadWithinTheKey)
{
    // The only scale key is the last key of its track's buffer: reading three floats would
    // run past it (caught by the address sanitizer).
    AnimClip* clip = AddClip(0, {{0, Vector3(0, 0, 0)}, {10, Vector3(0, 0, 0)}}, {}, {{0, 2.0f}, {10, 4.0f}});
    ASSERT_NE(clip, nullptr);
    ctrl->SetAnimBank(bank);
    ctrl->SetObjectChannel(String(kRoot));
    ctrl->SetPlaybackSpeed(0, 0);
    // The cursor stands on the last key, so the sample is that key's value with no second key to
    // blend with.
    ctrl->SetPlaybackCursor(0, 10);
    ctrl->Update(0.0f, nullptr, false);
    ExpectNear(object->GetTransform().GetScale(), Vector3(4, 4, 4), "the last scale key");
    ctrl->SetPlaybackCursor(0, 5);
    ctrl->Update(0.0f, nullptr, false);
    // Frame 5 is halfway between 2 and 4, and the single float is spread over all three axes.
    ExpectNear(object->GetTransform().GetScale(), Vector3(3, 3, 3), "between the keys");
}

namespace
{
// What one joint's channel holds. Each flag says whether the value after it becomes a track with a
// single key at frame 0; without the flag the value is ignored.
struct JointChannel
{
    const char* name;
    bool        hasT;
    Vector3     t;
    bool        hasR;
    Quaternion  r;
    bool        hasS;
    float       s;
};

// A shape object whose mesh carries a skeleton of three joints, hip, knee and toe, each with
// its own default pose.
class AnimControllerSkeletonTest : public AnimControllerTest
{
protected:
    void SetUp() override
    {
        AnimControllerTest::SetUp();
        ASSERT_TRUE(object->CreateAttributes(ObjectAttributes::kTypeShape, false));
        skeleton = static_cast<GFXSkeleton*>(factory->NewResource(kResourceTypeSkeleton, String("Skeletons/rig")));
        ASSERT_NE(skeleton, nullptr);
        for (const char* name : {"hip", "knee", "toe"}) ASSERT_TRUE(skeleton->AddJoint(String(name)));
        // Joints are looked up by name after all three have been added, so nothing here depends on
        // the positions AddJoint gives them.
        for (const char* name : {"hip", "knee", "toe"})
        {
            GFXSkeletonJoint& j = skeleton->GetJointAt(Joint(name));
            // The default position of x = 1 is neither zero nor the marker, so a pose blended with
            // the default can be recognised.
            j.position          = Vector3(1, 0, 0);
            j.rotation          = Quaternion::Identity();
            j.scale             = Vector3(1, 1, 1);
        }
        // Bind poses follow from the default poses, so they are computed after the loop has set
        // them.
        skeleton->ComputeBindPoses();
        mesh = static_cast<GFXMesh*>(factory->NewResource(kResourceTypeMesh, String("Meshes/body")));
        ASSERT_NE(mesh, nullptr);
        mesh->SetSkeleton(skeleton);
        // The skeleton and the skinned flag are in place before the shape receives the mesh, so
        // that its mesh instance comes with the skeleton instance fetched below.
        mesh->SetFlags(mesh->GetFlags() | GFXMesh::kFlagSkinned);
        ASSERT_TRUE(object->GetShapeAttributes()->SetMesh(mesh));
        instance = object->GetShapeAttributes()->GetMeshInstance()->GetSkeletonInstance();
        ASSERT_NE(instance, nullptr);
    }
    void TearDown() override
    {
        // The shape goes first, while the mesh and skeleton it uses are still held. The base class
        // releases the object last.
        object->DestroyAttributes(ObjectAttributes::kTypeShape, false);
        mesh->Release();
        skeleton->Release();
        AnimControllerTest::TearDown();
    }
    // Goes from the name to the joint key and from there to the index that the skeleton and its
    // instance share.
    uint8_t Joint(const char* name) const { return skeleton->FindJoint(GFXSkeleton::ComputeJointKey(String(name))); }
    GFXSkeletonJointState& State(const char* name) { return instance->GetJointState(Joint(name)); }

    void AddJointClip(uint32_t index, const std::vector<JointChannel>& channels)
    {
        AnimClip* clip = nullptr;
        ASSERT_TRUE(AnimClip::Create(clip));
        for (const JointChannel& c : channels)
        {
            clip->AddChannelByName(String(c.name));
            AnimChannel* ch = clip->FindChannel(NameKey(c.name));
            if (c.hasT) { ch->AddTrack(1); ch->GetTrack(1)->SetType(1); ch->GetTrack(1)->InsertKey(0, c.t); }
            if (c.hasR) { ch->AddTrack(2); ch->GetTrack(2)->SetType(2); ch->GetTrack(2)->InsertKey(0, c.r); }
            if (c.hasS) { ch->AddTrack(3); ch->GetTrack(3)->SetType(3); ch->GetTrack(3)->InsertKey(0, c.s); }
            for (uint32_t i = 0; i < ch->GetTrackCount(); ++i) ch->GetTrackAt(i).UpdateConstantFlag();
        }
        clip->UpdateKeyFrameRange();
        bank->SetClip(index, clip);
        clip->Release();
    }
    // Every joint placed at a marker pose no animation gives.
    void MarkPoses()
    {
        for (uint32_t j = 0; j < instance->GetJointCount(); ++j)
        {
            // Only position and scale are marked. The joint rotation keeps whatever the last
            // update left.
            instance->GetJointState(j).localPosition = Vector3(9, 9, 9);
            instance->GetJointState(j).localScale    = Vector3(5, 5, 5);
        }
    }

    GFXSkeleton*         skeleton = nullptr;
    GFXMesh*             mesh     = nullptr;
    GFXSkeletonInstance* instance = nullptr;
};
} // namespace

TEST_F(AnimControllerSkeletonTest, JointBlending)
{
    const float      r = std::sqrt(0.5f);
    const Quaternion turn(0, r, 0, r);
    // Clip 0 animates hip and knee; clip 1 only hip, with a turn; both hold a scale of 3.
    AddJointClip(0, {{"hip", true, Vector3(3, 0, 0), false, {}, true, 3.0f}, {"knee", true, Vector3(5, 0, 0), false, {}, false, 0}});
    AddJointClip(1, {{"hip", true, Vector3(2, 2, 0), true, turn, true, 3.0f}});
    ctrl->SetAnimBank(bank);
    for (uint32_t l : {0u, 1u})
    {
        ctrl->SetPlaybackSpeed(l, 0);
        ctrl->SetPlaybackKeyFrameEnd(l, 10);
        ctrl->SetPlaybackCursor(l, 0);
    }
    ctrl->SetCurrentClip(1, 1);

    // The level, blend mode and flag belong to layer 1 and the skeleton scale to layer 0; all are
    // set again for each case, so no case inherits them.
    struct Case
    {
        const char* what;
        float       level1;
        uint32_t    blend1;
        bool        ignoreNotAnimated1;
        float       skeletonScale0;
        uint32_t    controllerFlags;
        Vector3     hipT, kneeT, toeT;
        Quaternion  hipR;
        Vector3     hipS, toeS;
    };
    const Vector3    marker(9, 9, 9), markerScale(5, 5, 5);
    const Quaternion id = Quaternion::Identity();
    // Joint defaults are position (1, 0, 0) and scale 1. Averaged with clip 1, hip gives (2.5, 1,
    // 0), and knee (5 + 1) / 2 = 3 because layer 1 supplies the default. Added at level 0.5, hip
    // is 3 + 0.5 x (2 - 1) = 3.5 in x and 0.5 x 2 = 1 in y, and its scale is 3 + 0.5 x (3 - 1) =
    // 4.
    const Case cases[] = {
        {"layer 0 alone: a joint without channel keeps its pose", 0, 0, true, 1, 0x04, Vector3(3, 0, 0), Vector3(5, 0, 0), marker, id,
         Vector3(3, 3, 3), markerScale},
        {"a default layer without flag 0x04 pulls the unanimated knee towards its default", 1, 0, false, 1, 0x04, Vector3(2.5f, 1, 0),
         Vector3(3, 0, 0), Vector3(1, 0, 0), Quaternion(0, 0, 0, 0), Vector3(3, 3, 3), Vector3(1, 1, 1)},
        {"an additive layer adds level x (sample - default) and keeps rotations", 0.5f, 1, true, 1, 0x04, Vector3(3.5f, 1, 0),
         Vector3(5, 0, 0), marker, id, Vector3(4, 4, 4), markerScale},
        {"skeleton scale 2 doubles the sampled translations only", 0, 0, true, 2, 0x04, Vector3(6, 0, 0), Vector3(10, 0, 0), marker, id,
         Vector3(3, 3, 3), markerScale},
        {"controller flag 0x02: default scales", 0, 0, true, 1, 0x06, Vector3(3, 0, 0), Vector3(5, 0, 0), marker, id, Vector3(1, 1, 1),
         markerScale},
    };
    for (const Case& c : cases)
    {
        // Each case starts from the marker again, because a joint that no layer touches keeps its
        // previous pose and would otherwise show the last case's result.
        MarkPoses();
        ctrl->SetFlags(c.controllerFlags);
        ctrl->SetPlaybackLevel(1, c.level1);
        ctrl->SetPlaybackBlendMode(1, c.blend1);
        ctrl->SetPlaybackIgnoreNotAnimatedChannels(1, c.ignoreNotAnimated1);
        ctrl->SetSkeletonScale(0, c.skeletonScale0);
        // Forced, so the result does not depend on how long ago the mesh was drawn.
        ASSERT_TRUE(ctrl->UpdateSkeletonJoints(0.0f, true)) << c.what;
        ExpectNear(State("hip").localPosition, c.hipT, c.what);
        ExpectNear(State("knee").localPosition, c.kneeT, c.what);
        ExpectNear(State("toe").localPosition, c.toeT, c.what);
        ExpectNear(State("hip").localScale, c.hipS, c.what);
        ExpectNear(State("toe").localScale, c.toeS, c.what);
        // Rotation is checked only where identity is expected. The all-zero quaternion in the
        // table marks the case that skips it.
        if (c.hipR.x == 0 && c.hipR.y == 0 && c.hipR.z == 0 && c.hipR.w == 1)
        {
            const Quaternion q = State("hip").localRotation;
            EXPECT_NEAR(q.y, 0, 1e-5f) << c.what;
            EXPECT_NEAR(q.w, 1, 1e-5f) << c.what;
        }
    }
}

TEST_F(AnimControllerSkeletonTest, WhenTheJointsAreUpdated)
{
    AddJointClip(0, {{"hip", true, Vector3(3, 0, 0), false, {}, false, 0}});
    ctrl->SetAnimBank(bank);
    ctrl->SetPlaybackKeyFrameEnd(0, 10);
    ctrl->SetPlaybackCursor(0, 0);
    GFXMeshInstance* meshInstance = object->GetShapeAttributes()->GetMeshInstance();

    // A fresh instance counts as drawn lately: the update reaches the joints and leaves the
    // object's bounding volumes out of date.
    MarkPoses();
    // Brings the bounds up to date first, so that the flag found after the update must have been
    // set by it.
    object->UpdateBoundingVolumes();
    ctrl->Update(0.0f, nullptr, false);
    ExpectNear(State("hip").localPosition, Vector3(3, 0, 0), "drawn lately");
    EXPECT_NE(object->GetActivityFlags() & Object::kActivityBoundsOutOfDate, 0u);

    // Not drawn for over a second: left alone unless flag 0x01 or forcing asks.
    meshInstance->UpdateTimeStamp();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // The age is measured with the frame timer, which stands still until it is updated; sleeping
    // alone would not make the instance older.
    kernel.GetFrameTimer()->Update();
    ASSERT_GT(meshInstance->GetAge(), 1.0f);
    MarkPoses();
    EXPECT_FALSE(ctrl->UpdateSkeletonJoints(0.0f, false));
    ExpectNear(State("hip").localPosition, Vector3(9, 9, 9), "not drawn lately");
    EXPECT_TRUE(ctrl->UpdateSkeletonJoints(0.0f, true));
    ExpectNear(State("hip").localPosition, Vector3(3, 0, 0), "forced");
    // The forced call has just posed the joints, so they are marked again. Otherwise the next
    // check would pass without any update.
    MarkPoses();
    ctrl->SetFlag(AnimController::kFlagForceJointsUpdate, true);
    EXPECT_TRUE(ctrl->UpdateSkeletonJoints(0.0f, false));
    ExpectNear(State("hip").localPosition, Vector3(3, 0, 0), "flag 0x01");

    // A mesh without skeleton: nothing to pose.
    mesh->SetFlags(mesh->GetFlags() & ~GFXMesh::kFlagSkinned);
    // The changed mesh flag takes effect on the instance through this call. From then on even
    // forcing cannot pose joints.
    meshInstance->UpdateSkeletonInstance();
    EXPECT_FALSE(ctrl->UpdateSkeletonJoints(0.0f, true));
}

TEST_F(AnimControllerSkeletonTest, SteadyUpdatesAllocateNothing)
{
    AddJointClip(0, {{"hip", true, Vector3(3, 0, 0), true, Quaternion(0, 0, 0, 1), true, 2.0f},
                     {"knee", true, Vector3(1, 1, 0), false, {}, false, 0}});
    // Clip 0 moves the joints and clip 1 the object through its Root channel, so both ways of
    // applying an animation are covered.
    AddLinearClip(1);
    ctrl->SetAnimBank(bank);
    ctrl->SetObjectChannel(String(kRoot));
    // Keeps the joint update running however long ago the mesh was drawn.
    ctrl->SetFlag(AnimController::kFlagForceJointsUpdate, true);
    for (uint32_t l = 0; l < AnimController::kLayerCount; ++l)
    {
        ctrl->SetCurrentClip(l, l % 2);
        ctrl->SetPlaybackLevel(l, 0.5f);
        // Set after the clip, because choosing a different clip replaces the layer's range with
        // that of the clip.
        ctrl->SetPlaybackKeyFrameEnd(l, 100);
        // Layers 0, 3, 6 and so on are additive and the others blend, so both kinds are at work in
        // the same update.
        ctrl->SetPlaybackBlendMode(l, l % 3 == 0 ? 1 : 0);
    }
    // The first update may still allocate what later ones use again, so the count is taken only
    // after it.
    ctrl->Update(0.016f, nullptr, false);
    const uint32_t blocks = Memory::GetAllocationCount();
    for (int i = 0; i < 5; ++i) ctrl->Update(0.016f, nullptr, false);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
}

TEST_F(AnimControllerTest, LevelOfDetailSpacesEvaluations)
{
    AddLinearClip();
    AddLinearClip(1);
    ctrl->SetAnimBank(bank);
    ctrl->SetPlaybackSpeed(0, 10);
    object->ComputeBoundingVolumes(); // a unit box at the origin: diagonal sqrt(3)
    Object* camera = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeCamera, 0);
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(camera->GetCameraAttributes(), nullptr);
    // Screen size 0.3: diagonal / distance x projection factor.
    const float distance = std::sqrt(3.0f) * camera->GetCameraAttributes()->GetProjectionFactor() / 0.3f;
    camera->GetTransform().SetTranslation(Vector3(0, 0, distance), Transform::kParentSpace);

    // The interval is 0.05 s at screen size 0.5 and above, and 0.5 s at 0.1 and below. Size 0.3 is
    // midway, which gives 0.05 + 0.5 x 0.45 = 0.275 s.
    ctrl->SetLevelOfDetail(0.05f, 0.5f, 0.5f, 0.1f);
    ctrl->Update(0.1f, camera, false);
    EXPECT_EQ(ctrl->GetTimeSinceEvaluation(), 0.0f) << "the first update evaluates";
    // Evaluated every 0.275 s; the cursor moves at every update.
    const float expectedTimes[] = {0.1f, 0.2f, 0.0f, 0.1f, 0.2f, 0.0f};
    float       cursor          = Layer(0).cursor;
    for (float expected : expectedTimes)
    {
        ctrl->Update(0.1f, camera, false);
        EXPECT_NEAR(ctrl->GetTimeSinceEvaluation(), expected, 1e-5f);
        // Speed 10 over 0.1 s is one frame. Skipping an evaluation must not slow the animation
        // down.
        EXPECT_NEAR(Layer(0).cursor, cursor + 1.0f, 1e-4f);
        cursor = Layer(0).cursor;
    }
    // A pending evaluation, or the forced flag, evaluates at once.
    ctrl->Update(0.1f, camera, false);
    // Makes sure the next evaluation is not simply due, so that the clip change alone must have
    // caused it.
    ASSERT_GT(ctrl->GetTimeSinceEvaluation(), 0.0f);
    ctrl->SetCurrentClip(0, 1);
    ctrl->Update(0.1f, camera, false);
    EXPECT_EQ(ctrl->GetTimeSinceEvaluation(), 0.0f) << "pending evaluation";
    // Leaves 0.1 s on the clock; the forced update after it would not be due until 0.275 s.
    ctrl->Update(0.1f, camera, false);
    ctrl->Update(0.1f, camera, true);
    EXPECT_EQ(ctrl->GetTimeSinceEvaluation(), 0.0f) << "forced";
    // No camera, no level of detail.
    ctrl->Update(0.1f, nullptr, false);
    EXPECT_EQ(ctrl->GetTimeSinceEvaluation(), 0.0f) << "no camera";
    // The default values evaluate every frame.
    ctrl->SetLevelOfDetail(0.0f, 0.1f, 0.0f, 0.0f);
    // Steps of 0.01 s are far below the 0.1 s maximum, yet each one evaluates, because both screen
    // sizes are 0 and the minimum interval applies.
    for (int i = 0; i < 3; ++i)
    {
        ctrl->Update(0.01f, camera, false);
        EXPECT_EQ(ctrl->GetTimeSinceEvaluation(), 0.0f) << "default values";
    }
    camera->Release();
}

TEST_F(AnimControllerTest, ARuntimeObjectAddedToASceneIsPosedAtOnce)
{
    AddLinearClip();
    // The game gives objects made at run time identifiers with the runtime bit.
    Object* runtime = kernel.GetObjectFactory()->CreateObject(0, Object::kRuntimeIDFlag | 1);
    ASSERT_NE(runtime, nullptr);
    ASSERT_TRUE(runtime->CreateAnimationController());
    AnimController* c = runtime->GetAnimController();
    c->SetAnimBank(bank);
    c->SetObjectChannel(String(kRoot));
    // Speed 0 keeps the cursor at 40, so the expected position is exact.
    c->SetPlaybackSpeed(0, 0);
    c->SetPlaybackCursor(0, 40);
    Scene* scene = kernel.GetSceneFactory()->GetScene(String("Level1"));
    ASSERT_NE(scene, nullptr);
    // The test never calls Update itself, so the position checked below can only come from adding
    // the object.
    ASSERT_TRUE(scene->AddObject(runtime));
    ASSERT_NE(runtime->GetID() & Object::kRuntimeIDFlag, 0u);
    ExpectNear(runtime->GetTransform().GetTranslation(), Vector3(40, 0, 0), "posed when added");
    runtime->Release();
    scene->Release();
}

TEST_F(AnimControllerTest, TheObjectRecordKeepsAControllerWithALoadableBank)
{
    // The bank used here exists only in memory. Loading the record looks it up by name, so a file
    // is needed as well.
    WriteBank("Bank", AnimBytes().Append(ResourceHeader(2)).U32(0));
    ctrl->SetAnimBank(bank);
    ctrl->SetObjectChannel(String(kRoot));
    // Differs from the starting flags in three bits, 0x01, 0x02 and 0x40, so they must have come
    // through the record.
    ctrl->SetFlags(0x47);
    ctrl->SetLevelOfDetail(0.05f, 0.5f, 0.5f, 0.1f);
    const std::string record = SavedRecord(*object, dir);
    ASSERT_FALSE(record.empty());

    Object* loaded = kernel.GetObjectFactory()->CreateObject(0, 0);
    ASSERT_NE(loaded, nullptr);
    bool consumed = false;
    ASSERT_TRUE(LoadRecord(*loaded, dir, record, &consumed));
    EXPECT_TRUE(consumed);
    ASSERT_NE(loaded->GetAnimController(), nullptr);
    const AnimController* c = loaded->GetAnimController();
    ASSERT_TRUE(c->HasAnimBank());
    // Compared by name and not by pointer, since the loaded controller gets its bank from the
    // file.
    EXPECT_EQ(c->GetAnimBank()->GetName(), String("Bank"));
    EXPECT_EQ(c->GetObjectChannelKey(), NameKey(kRoot));
    EXPECT_EQ(c->GetFlags(), 0x47u);
    EXPECT_FLOAT_EQ(c->GetMinUpdateInterval(), 0.05f);
    EXPECT_FLOAT_EQ(c->GetMaxIntervalScreenSize(), 0.1f);
    loaded->Release();

    // A bank that cannot be loaded: the object destroys the controller after the read.
    bank->SetName(String("Gone"));
    const std::string orphan = SavedRecord(*object, dir);
    LogCapture log;
    Object* dropped = kernel.GetObjectFactory()->CreateObject(0, 0);
    ASSERT_NE(dropped, nullptr);
    ASSERT_TRUE(LoadRecord(*dropped, dir, orphan, &consumed));
    // The record is read to its end even though the controller is dropped, so whatever follows it
    // would still be found at the right place.
    EXPECT_TRUE(consumed);
    EXPECT_EQ(dropped->GetAnimController(), nullptr);
    EXPECT_FALSE(dropped->TestStateFlag(Object::kStateHasAnimController));
    EXPECT_TRUE(log.ContainsSubstring("Could not load resource '"));
    dropped->Release();
}
