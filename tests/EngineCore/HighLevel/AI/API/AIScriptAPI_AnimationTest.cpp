/*
 * Checks the animation script package by running small Lua cases and comparing their results as
 * text. The global A stands for either the Lua package or its native bindings, so one case text
 * can serve both. SetUp builds the animation bank and installs C++ probes that let a case step the
 * scene or read controller state the package does not expose. SetCaseGlobals then makes fresh
 * objects and handles for a case, so a case sees nothing of the one before it. The last test calls
 * the entries in long loops and checks that they allocate no memory.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <lua.hpp>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimChannel.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Animation/AnimTrack.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "support/ScriptCallRunner.h"
#include "NativeEntryProbe.h"
#include "PackageLookup.h"

namespace
{
typedef VekX::AIVariable Value;
using NativeEntryProbe::ObjectAt;

// The 39 entries that have a native binding. The package itself lists 40, because changeClip
// exists for Lua only.
const char* const kEntries[] = {
    "setCurrentClip", "getCurrentClip", "setPlaybackSpeed", "getPlaybackSpeed", "setPlaybackLevel", "getPlaybackLevel",
    "setPlaybackKeyFrameBegin", "getPlaybackKeyFrameBegin", "setPlaybackKeyFrameEnd", "getPlaybackKeyFrameEnd",
    "setPlaybackMode", "getPlaybackMode", "setPlaybackBlendMode", "getPlaybackBlendMode", "setPlaybackCursor",
    "getPlaybackCursor", "matchPlaybackCursor", "setSkeletonScale", "getSkeletonScale", "setObjectChannel",
    "setObjectChannelUseTrack", "getObjectChannelUseTrack", "setObjectChannelUseTrackIncrementalUpdates",
    "getObjectChannelUseTrackIncrementalUpdates", "setObjectChannelUseTrackFullPlaybackLevels",
    "getObjectChannelUseTrackFullPlaybackLevels", "getClipChannelCount", "getClipChannelName", "getClipChannelHasTrack",
    "getClipKeyFrameRangeMin", "getClipKeyFrameRangeMax", "getClipName", "setPlaybackIgnoreNotAnimatedChannels",
    "getPlaybackIgnoreNotAnimatedChannels", "setPlaybackIgnoreIfCursorOutOfRange", "getPlaybackIgnoreIfCursorOutOfRange",
    "setPlaybackIgnoreJointsScaleTracks", "getPlaybackIgnoreJointsScaleTracks", "enablePlayback"};

// The names of clip 1's channels; "Spine" has rotation keys only.
const char* const kChannelNames[] = {"Hips", "Spine", "Head"};

// The key of a channel: the CRC-32 of its name without the terminator, starting from 0.
// FindChannel takes the same key.
uint32_t Key(const std::string& name) { return CRC32::Compute(uint32_t(name.size()), name.data(), 0); }

class AnimationPackageTest;
// The probes are plain functions that Lua calls without an object, so they reach the running
// fixture through this pointer. SetUp sets it and TearDown clears it.
AnimationPackageTest* s_test = nullptr;

// layer(h, l): every layer getter as one text (clip, speed, level, mode, blend mode, cursor,
// begin, end, skeleton scale, the two ignore flags). layers(h): the eight layers of the object.
// track(h): the object channel's five getters for track types 0 to 4, then the incremental and
// full-level ones for 1 and 2.
const char* const kPrelude = R"(
function layer(h, l)
  return show(A.getCurrentClip(h, l), A.getPlaybackSpeed(h, l), A.getPlaybackLevel(h, l), A.getPlaybackMode(h, l),
              A.getPlaybackBlendMode(h, l), A.getPlaybackCursor(h, l), A.getPlaybackKeyFrameBegin(h, l),
              A.getPlaybackKeyFrameEnd(h, l), A.getSkeletonScale(h, l), A.getPlaybackIgnoreNotAnimatedChannels(h, l),
              A.getPlaybackIgnoreIfCursorOutOfRange(h, l))
end
function layers(h)
  local s = ''
  for l = 0, 7 do s = s .. l .. ': ' .. layer(h, l) .. ' | ' end
  return s
end
function track(h)
  local s = ''
  for t = 0, 4 do s = s .. tostring(A.getObjectChannelUseTrack(h, t)) .. ' ' end
  for t = 1, 2 do
    s = s .. tostring(A.getObjectChannelUseTrackIncrementalUpdates(h, t)) .. ' '
    s = s .. tostring(A.getObjectChannelUseTrackFullPlaybackLevels(h, t)) .. ' '
  end
  return s .. tostring(A.getPlaybackIgnoreJointsScaleTracks(h))
end
function clips(h, c)
  return show(A.getClipKeyFrameRangeMin(h, c), A.getClipKeyFrameRangeMax(h, c), A.getClipChannelCount(h, c),
              A.getClipChannelName(h, c, 0), A.getClipChannelHasTrack(h, c, 0, 1), A.getClipName(h, c))
end
-- Every setter with values unlike the defaults, layers 0 and 1.
function setall(h, l)
  A.setCurrentClip(h, l, 1) A.setPlaybackSpeed(h, l, 5) A.setPlaybackLevel(h, l, 0.5) A.setPlaybackKeyFrameBegin(h, l, 3)
  A.setPlaybackKeyFrameEnd(h, l, 9) A.setPlaybackMode(h, l, 4) A.setPlaybackBlendMode(h, l, 1) A.setPlaybackCursor(h, l, 6)
  A.matchPlaybackCursor(h, l, 3) A.setSkeletonScale(h, l, 3) A.setPlaybackIgnoreNotAnimatedChannels(h, l, false)
  A.setPlaybackIgnoreIfCursorOutOfRange(h, l, false)
  A.setPlaybackIgnoreJointsScaleTracks(h, true) A.enablePlayback(h, false) A.setObjectChannel(h, 'Hips')
  A.setObjectChannelUseTrack(h, 1, false) A.setObjectChannelUseTrackIncrementalUpdates(h, 1, true)
  A.setObjectChannelUseTrackFullPlaybackLevels(h, 1, true)
end
)";

// A scene holding O (an animation controller with the test bank), N (a controller without a
// bank) and X (no controller), made again for every case. The bank: clip 0 of key frames 0 to
// 1 whose channel "Hips" stands at (100, 0, 0); clip 1 of key frames 10 to 40 whose "Hips"
// moves from (0, 0, 0) to (30, 0, 0), "Spine" with rotation keys only and "Head" with
// translation and scale keys. No clip under 7.
class AnimationPackageTest : public NativeEntryProbe::Fixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Fixture::SetUp());
        s_test = this;
        scene  = VEK_NEW(Scene, kMemoryTagNone);
        ASSERT_NE(scene, nullptr);
        ASSERT_TRUE(AnimBank::Create(bank));
        bank->SetName(String("Bank"));
        // Clip 0 has two key frames with "Hips" fixed at x = 100, far from anything clip 1
        // produces, so a position shows which clip is playing.
        AddClip(0, "Idle", 0, 1, {"Hips"});
        AddClip(1, "Walk", 10, 40, {kChannelNames[0], kChannelNames[1], kChannelNames[2]});
        ASSERT_NO_FATAL_FAILURE(Open({"animation"}));
        ASSERT_NO_FATAL_FAILURE(AddUser());
        // Installs the entries, the C++ probes under their Lua names and the prelude. The bank and
        // the scene exist by now.
        ASSERT_NO_FATAL_FAILURE(Install("animation", kEntries, sizeof kEntries / sizeof *kEntries,
                                        {{"update", &UpdateFrames},
                                         {"refresh", &Refresh},
                                         {"flags", &LayerFlags},
                                         {"ctrlflags", &ControllerFlags},
                                         {"channel", &Channel},
                                         {"x", &PositionX},
                                         {"place", &Place},
                                         {"dropbank", &DropBank}},
                                        kPrelude));
        // The clip's channels in the order the clip keeps them: by the CRC-32 of their names.
        std::vector<std::string> names(std::begin(kChannelNames), std::end(kChannelNames));
        // Only the order is computed here. The clip must agree with it, or the name queries in
        // ClipQueries fail.
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return Key(a) < Key(b); });
        std::string order;
        // Builds the text of three quoted names parted by ", ", the form in which a case's results
        // are compared.
        for (const std::string& n : names) order += (order.empty() ? "\"" : ", \"") + n + "\"";
        channelOrder = order;
        // The place of "Spine" in the sorted order. Scripts get it as a global below, so they can
        // ask for the rotation channel by index.
        spine        = int(std::find(names.begin(), names.end(), "Spine") - names.begin());
        ASSERT_TRUE(host->RunString(("spine = " + std::to_string(spine)).c_str()));
    }

    void TearDown() override
    {
        // SetUp can stop before the scene or the bank exists, and TearDown runs all the same. The
        // scene's objects use the bank, so they are cleared before it is released.
        if (scene)
        {
            scene->Clear();
            scene->Release();
        }
        if (bank) bank->Release();
        Fixture::TearDown();
        // Cleared last, so the probes have a fixture to reach until the base class has finished.
        s_test = nullptr;
    }

    // A clip of the range whose channels have tracks: "Hips" translation keys (constant at
    // (100, 0, 0) in a clip of one frame, else from 0 to the range's length along x), "Spine"
    // rotation keys, "Head" translation and scale keys.
    void AddClip(uint32_t index, const char* name, uint32_t first, uint32_t last, std::vector<const char*> channels)
    {
        AnimClip* clip = nullptr;
        ASSERT_TRUE(AnimClip::Create(clip));
        clip->SetName(String(name));
        for (const char* c : channels)
        {
            ASSERT_TRUE(clip->AddChannelByName(String(c)));
            AnimChannel* ch = clip->FindChannel(Key(c));
            ASSERT_NE(ch, nullptr);
            const std::string n = c;
            if (n != "Spine")
            {
                ASSERT_TRUE(ch->AddTrack(AnimTrack::kTypeTranslation));
                AnimTrack*  t     = ch->GetTrack(AnimTrack::kTypeTranslation);
                // For clip 0, last - first is 1, so both keys get x = 100. For clip 1 it is 30, so
                // x runs from 0 to 30, one unit per key frame. The subtraction is unsigned, so
                // last must not be below first.
                const float start = last - first > 1 ? 0.0f : 100.0f;
                t->SetType(AnimTrack::kTypeTranslation);
                t->InsertKey(first, Vector3(start, 0, 0));
                t->InsertKey(last, Vector3(start + (last - first > 1 ? float(last - first) : 0.0f), 0, 0));
            }
            if (n == "Spine")
            {
                ASSERT_TRUE(ch->AddTrack(AnimTrack::kTypeRotation));
                ch->GetTrack(AnimTrack::kTypeRotation)->SetType(AnimTrack::kTypeRotation);
                ch->GetTrack(AnimTrack::kTypeRotation)->InsertKey(first, Quaternion::Identity());
                ch->GetTrack(AnimTrack::kTypeRotation)->InsertKey(last, Quaternion::Identity());
            }
            if (n == "Head")
            {
                ASSERT_TRUE(ch->AddTrack(AnimTrack::kTypeScale));
                ch->GetTrack(AnimTrack::kTypeScale)->SetType(AnimTrack::kTypeScale);
                // A single key is enough here, since the cases do not play this track.
                ch->GetTrack(AnimTrack::kTypeScale)->InsertKey(first, 1.0f);
            }
            // Comes after all keys of the channel, because the flag depends on them.
            for (uint32_t i = 0; i < ch->GetTrackCount(); ++i) ch->GetTrackAt(i).UpdateConstantFlag();
        }
        clip->UpdateKeyFrameRange();
        // Confirms that the range was taken from the keys. The cases rely on the exact limits, 0
        // to 1 and 10 to 40.
        ASSERT_EQ(clip->GetKeyFrameRangeMin(), first);
        ASSERT_EQ(clip->GetKeyFrameRangeMax(), last);
        ASSERT_TRUE(bank->SetClip(index, clip));
        // The bank keeps the clip in use, so only the reference made by Create is given up.
        clip->Release();
    }

    // Makes an object and leaves it to the scene. The returned pointer is good until the scene
    // removes the object, which the next SetCaseGlobals does.
    Object* NewObject(bool controller, bool giveBank)
    {
        Object* o = kernel.GetObjectFactory()->CreateObject(0, 0);
        EXPECT_NE(o, nullptr);
        if (!o) return nullptr;
        if (controller)
        {
            EXPECT_TRUE(o->CreateAnimationController());
            if (giveBank) o->GetAnimController()->SetAnimBank(bank);
        }
        EXPECT_TRUE(scene->AddObject(o));
        o->Release();
        return o;
    }

    void SetCaseGlobals(bool native) override
    {
        // Drops the objects of the case before, and their settings with them. The old withBank,
        // noBank and none are not to be used from here until they are set again below.
        scene->RemoveAllObjects();
        // As an outermost call would: native number arguments read as text need the pool.
        EXPECT_TRUE(host->ResetNativeStringPool());
        withBank = NewObject(true, true);
        noBank   = NewObject(true, false);
        none     = NewObject(false, false);
        // The one switch between the two passes: the same case text then calls either nanimation
        // or animation.
        host->RunString(native ? "A = nanimation" : "A = animation");
        SetHandle("O", host->RegisterHandle(AIScriptHost::kHandleObject, withBank, false));
        SetHandle("N", host->RegisterHandle(AIScriptHost::kHandleObject, noBank, false));
        SetHandle("X", host->RegisterHandle(AIScriptHost::kHandleObject, none, false));
        SetHandle("S", host->RegisterHandle(AIScriptHost::kHandleScene, scene, false));
        // Read after the four registrations above, so the number lies past the handles in use and
        // names none of them.
        SetHandle("Bad", host->GetHandleCount() + 1);
    }

    // ---- probes the cases call

    static AnimController* ControllerAt(lua_State* lua, int index)
    {
        // Null both for a value that names no object and for an object without a controller, so
        // the probes need a single check.
        Object* o = ObjectAt(lua, index);
        return o ? o->GetAnimController() : nullptr;
    }

    // update(n): n frames of 1/60 s of the scene.
    static int UpdateFrames(lua_State* lua)
    {
        const int frames = int(lua_tonumber(lua, 1));
        // One step at the starting speed of 60 key frames a second moves a cursor by 1.
        for (int i = 0; i < frames; ++i) s_test->scene->Update(1.0f / 60.0f, -1);
        return 0;
    }

    // refresh(h): whether the controller's pose refresh is pending.
    static int Refresh(lua_State* lua)
    {
        const AnimController* c = ControllerAt(lua, 1);
        // Looks at one bit of the pending work; a missing controller gives false.
        lua_pushboolean(lua, c && (c->GetPendingEvaluation() & 0x01));
        return 1;
    }

    // flags(h, l): the layer's state bits.
    static int LayerFlags(lua_State* lua)
    {
        const AnimController* c = ControllerAt(lua, 1);
        lua_pushnumber(lua, c ? c->GetLayer(uint32_t(lua_tonumber(lua, 2))).flags : -1);
        return 1;
    }

    static int ControllerFlags(lua_State* lua)
    {
        const AnimController* c = ControllerAt(lua, 1);
        // -1 marks a missing controller.
        lua_pushnumber(lua, c ? double(c->GetFlags()) : -1.0);
        return 1;
    }

    // channel(h): the object channel's key and name.
    static int Channel(lua_State* lua)
    {
        const AnimController* c = ControllerAt(lua, 1);
        // Without a controller there are no results at all, rather than a key and a name.
        if (!c) return 0;
        lua_pushnumber(lua, double(c->GetObjectChannelKey()));
        lua_pushstring(lua, c->GetObjectChannelName().Chars());
        return 2;
    }

    static int PositionX(lua_State* lua)
    {
        // To a thousandth: the samples between keys are not exact.
        Object* o = ObjectAt(lua, 1);
        // A value such as 9.9996 becomes 10, so cases can compare whole numbers. -1e9 marks a
        // missing object, far from any position used here.
        lua_pushnumber(lua, o ? std::round(double(o->GetTransform().GetTranslation().x) * 1000.0) / 1000.0 : -1e9);
        return 1;
    }

    // place(h, x): the object stands at (x, 0, 0).
    static int Place(lua_State* lua)
    {
        if (Object* o = ObjectAt(lua, 1)) o->GetTransform().SetTranslation(Vector3(float(lua_tonumber(lua, 2)), 0, 0), Transform::kParentSpace);
        return 0;
    }

    static int DropBank(lua_State* lua)
    {
        // Takes the bank away from a controller that already has clip state, something a case
        // cannot do through the package.
        if (AnimController* c = ControllerAt(lua, 1)) c->SetAnimBank(nullptr);
        return 0;
    }

    Scene*      scene    = nullptr;
    AnimBank*   bank     = nullptr;
    // The three objects of the current case, held by the scene and made anew by SetCaseGlobals.
    Object*     withBank = nullptr;
    Object*     noBank   = nullptr;
    Object*     none     = nullptr;
    // The quoted channel names of clip 1 in the clip's own order.
    std::string channelOrder;
    int         spine = 0;
};

// The text layer() gives for a layer of a new controller.
std::string NewLayer(int l, const char* cursor = "1")
{
    // NewLayer(3) gives "0, 60, 0, 2, 0, 1, 0, 1, 1, true, true". Layer 0 differs only in its
    // level, 1 instead of 0, so a new controller plays that layer alone.
    return std::string("0, 60, ") + (l == 0 ? "1" : "0") + ", 2, 0, " + cursor + ", 0, 1, 1, true, true";
}
// What layer() shows when the handle or the layer names nothing. The skeleton scale falls back to
// 1, not 0, and both ignore flags read false although a real layer starts with them true.
const std::string kNeutralLayer = "0, 0, 0, 0, 0, 0, 0, 0, 1, false, false";
} // namespace

TEST(AnimationPackageDescriptor, FortyEntriesAndTheirNatives)
{
    const ScriptPackage* package = FindPackage("animation");
    ASSERT_NE(package, nullptr);
    // One more than kEntries holds: changeClip shares its function with setCurrentClip and has no
    // native binding, as the checks below show.
    ASSERT_EQ(package->GetFunctionCount(), 40u);
    EXPECT_EQ(package->GetConstantCount(), 10u);
    EXPECT_STREQ(package->GetFunctionAt(0)->name, "changeClip");
    EXPECT_EQ(package->GetFunctionAt(0)->function, package->GetFunctionAt(1)->function) << "changeClip is setCurrentClip";
    EXPECT_EQ(FindNative("animation", "changeClip"), nullptr);
    for (const char* entry : kEntries) EXPECT_NE(FindNative("animation", entry), nullptr) << entry;
}

TEST_F(AnimationPackageTest, DefaultsOfANewController)
{
    std::string newLayers;
    for (int l = 0; l < 8; ++l) newLayers += std::to_string(l) + ": " + NewLayer(l) + " | ";
    // The bank gives layer 0 the range of its first clip, the cursor on its first key frame.
    std::string bankLayers = "0: " + NewLayer(0, "0") + " | " + newLayers.substr(newLayers.find("1: "));
    // In the track text the first five values are track types 0 to 4: types 1, 2 and 3 start in
    // use, 0 and 4 read false. Then come the incremental and full-level flags for types 1 and 2
    // and the joint scale flag, all false. A new controller has no object channel, hence key 0 and
    // an empty name.
    RunCases({{"return layers(N)", "\"" + newLayers + "\""},
              {"return layers(O)", "\"" + bankLayers + "\""},
              {"return track(N)", "\"false true true true false false false false false false\""},
              {"return channel(N)", "0, \"\""}},
             "defaults");
}

TEST_F(AnimationPackageTest, ArgumentReduction)
{
    std::string untouched;
    for (int l = 0; l < 8; ++l) untouched += std::to_string(l) + ": " + NewLayer(l) + " | ";
    // Two layers are read past the end: 8, the first that does not exist, and 255, the highest an
    // 8-bit index can hold.
    const std::string neutral8 = kNeutralLayer + " / " + kNeutralLayer;
    // Layer -1 is raised to 0 and layer 256 wraps to 0, so both reach layer 0, while 2.9 is cut to
    // 2. Mode 258 stores 2 and blend mode 257 stores 1, each less 256. Key frame 7.8 becomes 7 and
    // -3 becomes 0. The stored clip index is not cut to 8 bits, so 300 stays 300, but getClipName
    // takes 257 as clip 1. setall also changes settings of the whole controller, which a bad layer
    // does not stop; the case turns two of them back.
    RunCases({
                 {"A.setPlaybackSpeed(N, -1, 5) local a = A.getPlaybackSpeed(N, 0) A.setPlaybackSpeed(N, 256, 7) "
                  "return a, A.getPlaybackSpeed(N, 0), A.getPlaybackSpeed(N, -1), A.getPlaybackSpeed(N, 256)",
                  "5, 7, 7, 7"},
                 {"A.setPlaybackSpeed(N, 2.9, 9) return A.getPlaybackSpeed(N, 2), A.getPlaybackSpeed(N, 2.9), A.getPlaybackSpeed(N, 3)",
                  "9, 9, 60"},
                 // Layers 8 and 255 are left alone by every setter and read as the failure results.
                 {"setall(N, 8) setall(N, 255) A.enablePlayback(N, true) A.setPlaybackIgnoreJointsScaleTracks(N, false) "
                  "return layers(N), layer(N, 8) .. ' / ' .. layer(N, 255)",
                  "\"" + untouched + "\", \"" + neutral8 + "\""},
                 {"A.setPlaybackKeyFrameEnd(N, 1, 7.8) A.setPlaybackKeyFrameBegin(N, 1, -3) "
                  "return A.getPlaybackKeyFrameEnd(N, 1), A.getPlaybackKeyFrameBegin(N, 1)",
                  "7, 0"},
                 {"A.setPlaybackMode(N, 1, 0) A.setPlaybackMode(N, 1, 258) A.setPlaybackBlendMode(N, 1, 257) "
                  "return A.getPlaybackMode(N, 1), A.getPlaybackBlendMode(N, 1)",
                  "2, 1"},
                 {"A.setCurrentClip(N, 1, 300) return A.getCurrentClip(N, 1), A.getClipName(O, 257), A.getClipName(O, 1)",
                  "300, \"Walk\", \"Walk\""},
             },
             "reduction");
}

TEST_F(AnimationPackageTest, SettingClips)
{
    // state(h, l): clip, begin, end, cursor, state bits and the pending pose refresh.
    ASSERT_TRUE(host->RunString("function state(h, l) return A.getCurrentClip(h, l), A.getPlaybackKeyFrameBegin(h, l), "
                                "A.getPlaybackKeyFrameEnd(h, l), A.getPlaybackCursor(h, l), flags(h, l), refresh(h) end"));
    Cases cases;
    // changeClip is called through animation by name, because nanimation has no such entry. Both
    // names must give the same results.
    for (const char* set : {"A.setCurrentClip", "animation.changeClip"})
    {
        const std::string s = set;
        // The layer already has clip 0, so setting it again changes nothing: the cursor stays at
        // 12, outside the range 0 to 1, and no refresh is asked for.
        cases.push_back({"A.setPlaybackCursor(O, 0, 12) " + s + "(O, 0, 0) return state(O, 0)", "0, 0, 1, 12, 13, false"});
        // A new clip brings its range, 10 to 40, and puts the cursor on its first key frame.
        cases.push_back({s + "(O, 0, 1) return state(O, 0)", "1, 10, 40, 10, 13, true"});
        // The bank has no clip 7. The index is stored and a refresh is asked for, but the range 0
        // to 1 and the cursor at 12 stay as they were.
        cases.push_back({"A.setPlaybackCursor(O, 0, 12) " + s + "(O, 0, 7) return state(O, 0)", "7, 0, 1, 12, 13, true"});
        // Layer 3 takes the new range while layer 0 keeps its own. The refresh reads true for
        // both, because it belongs to the controller and not to a layer.
        cases.push_back({s + "(O, 3, 1) return show(state(O, 3)) .. ' / ' .. show(state(O, 0))",
                         "\"1, 10, 40, 10, 13, true / 0, 0, 1, 0, 13, true\""});
        // Without a bank only the index, the forward and finished bits and the refresh change:
        // the layer has turned back in a mirrored loop and finished in once mode first.
        cases.push_back({"A.setCurrentClip(O, 0, 1) A.setPlaybackMode(O, 0, 4) A.setPlaybackCursor(O, 0, 39.5) update(1) "
                         "A.setPlaybackMode(O, 0, 0) A.setPlaybackCursor(O, 0, 40) update(2) local before = flags(O, 0) "
                         "dropbank(O) " + s + "(O, 0, 5) return before, state(O, 0)",
                         "14, 5, 10, 40, 40, 13, true"});
    }
    RunCases(cases, "clips");
}

TEST_F(AnimationPackageTest, StoredValues)
{
    // Levels are held between 0 and 1: 2 gives 1, while -0.5 and 0/0 give 0. Speeds and the
    // skeleton scale are stored as given, negative values too. Moving a range limit pulls the
    // cursor along but not the other limit: begin 5 lifts the cursor from 1 to 5 while the end
    // stays 1, then end 3 lowers it to 3 while the begin stays 5. setPlaybackCursor itself does
    // not hold to the range, so 500 stays.
    RunCases({
                 {"local r = {} for _, v in ipairs({2, -0.5, 0/0, 0.25}) do A.setPlaybackLevel(N, 1, v) r[#r + 1] = A.getPlaybackLevel(N, 1) end "
                  "return unpack(r)",
                  "1, 0, 0, 0.25"},
                 {"local r = {} for _, v in ipairs({0, -5, 1e6}) do A.setPlaybackSpeed(N, 1, v) r[#r + 1] = A.getPlaybackSpeed(N, 1) end "
                  "A.setSkeletonScale(N, 1, -2) return r[1], r[2], r[3], A.getSkeletonScale(N, 1)",
                  "0, -5, 1000000, -2"},
                 {"A.setPlaybackKeyFrameBegin(N, 1, 5) local c, e = A.getPlaybackCursor(N, 1), A.getPlaybackKeyFrameEnd(N, 1) "
                  "A.setPlaybackKeyFrameEnd(N, 1, 3) return c, e, A.getPlaybackCursor(N, 1), A.getPlaybackKeyFrameBegin(N, 1)",
                  "5, 1, 3, 5"},
                 {"A.setPlaybackKeyFrameEnd(N, 1, 40) A.setPlaybackCursor(N, 1, 500) return A.getPlaybackCursor(N, 1)", "500"},
                 // The other layer's cursor and nothing else; nothing at all past the eight layers.
                 {"A.setCurrentClip(O, 2, 1) A.setPlaybackCursor(O, 2, 33) A.setPlaybackSpeed(O, 2, 30) A.setPlaybackMode(O, 1, 0) "
                  "local before = layer(O, 1) A.matchPlaybackCursor(O, 1, 2) local after = layer(O, 1) "
                  "local all = layers(O) A.matchPlaybackCursor(O, 8, 2) A.matchPlaybackCursor(O, 1, 8) A.matchPlaybackCursor(O, 255, 1) "
                  "return before, after, layers(O) == all",
                  "\"0, 60, 0, 0, 0, 1, 0, 1, 1, true, true\", \"0, 60, 0, 0, 0, 33, 0, 1, 1, true, true\", true"},
             },
             "values");
}

TEST_F(AnimationPackageTest, PlaybackOverFrames)
{
    // O plays clip 1 once on layer 0 with the object channel "Hips": the object stands at
    // cursor - 10 while the layer takes part. At the end of the range the layer finishes; an
    // object moved away then stays put.
    ASSERT_TRUE(host->RunString("function finish() A.setObjectChannel(O, 'Hips') A.setCurrentClip(O, 0, 1) "
                                "A.setPlaybackMode(O, 0, 0) A.setPlaybackCursor(O, 0, 40) update(2) place(O, -50) update(1) "
                                "return x(O) end"));
    // Each of the first four cases finishes the layer and leaves the object at -50. A new cursor
    // of 20 brings the layer back, giving x = 20 - 10 = 10; setting the mode again gives 40 - 10 =
    // 30, and clip 0 gives 100. Changing the ignore flag does not wake the layer, so -50 remains.
    // With playback disabled the cursor holds at 10 and then at 20. Once enabled, one frame at
    // speed 30 adds 30/60 = 0.5, which gives 20.5.
    RunCases({
                 {"local a = finish() A.setPlaybackCursor(O, 0, 20) update(1) return a, x(O)", "-50, 10"},
                 {"local a = finish() A.setPlaybackMode(O, 0, 0) update(1) return a, x(O)", "-50, 30"},
                 {"local a = finish() A.setCurrentClip(O, 0, 0) update(1) return a, x(O)", "-50, 100"},
                 {"local a = finish() A.setPlaybackIgnoreIfCursorOutOfRange(O, 0, false) update(1) "
                  "return a, x(O), A.getPlaybackIgnoreIfCursorOutOfRange(O, 0)",
                  "-50, -50, false"},
                 {"A.setCurrentClip(O, 0, 1) A.enablePlayback(O, false) update(3) local a = A.getPlaybackCursor(O, 0) "
                  "A.setPlaybackSpeed(O, 0, 30) A.setPlaybackCursor(O, 0, 20) update(2) local b = A.getPlaybackCursor(O, 0) "
                  "A.enablePlayback(O, true) update(1) return a, b, A.getPlaybackSpeed(O, 0), A.getPlaybackCursor(O, 0)",
                  "10, 20, 30, 20.5"},
                 {"A.setPlaybackIgnoreJointsScaleTracks(O, true) local a = A.getPlaybackIgnoreJointsScaleTracks(O) "
                  "A.setPlaybackIgnoreJointsScaleTracks(O, false) return a, A.getPlaybackIgnoreJointsScaleTracks(O)",
                  "true, false"},
             },
             "playback over frames");
}

TEST_F(AnimationPackageTest, ObjectChannel)
{
    // An empty, nil or absent name clears the channel to key 0, while the number 12 is taken as
    // the text "12". Track types 0 and 4 are ignored, and so is 260, which reduces to 4.
    // Incremental updates and full levels do not take hold for rotation, type 2, but do for
    // translation, type 1. In the last case the frame after a new clip or cursor adds nothing, and
    // the next adds 1: 100, 100, 101, 101, 102.
    RunCases({
                 {"A.setObjectChannel(O, 'Hips') return channel(O)", "3738240529, \"Hips\""}, // 0xDED10611
                 {"A.setObjectChannel(O, 'Hips') A.setObjectChannel(O, '') local k = channel(O) A.setObjectChannel(O, 'Hips') "
                  "A.setObjectChannel(O, nil) local l = channel(O) A.setObjectChannel(O, 'Hips') A.setObjectChannel(O) "
                  "return k, l, channel(O)",
                  "0, 0, 0, \"\""},
                 {"A.setObjectChannel(O, 12) return channel(O)", std::to_string(Key("12")) + ", \"12\""},
                 {"A.setObjectChannelUseTrack(O, animation.kTrackTypeRotation, false) return track(O)",
                  "\"false true false true false false false false false false\""},
                 {"local f = ctrlflags(O) A.setObjectChannelUseTrack(O, 0, false) A.setObjectChannelUseTrack(O, 4, false) "
                  "A.setObjectChannelUseTrack(O, 260, true) return ctrlflags(O) == f, track(O)",
                  "true, \"false true true true false false false false false false\""},
                 // 257 reduces to translation.
                 {"A.setObjectChannelUseTrackIncrementalUpdates(O, 2, true) A.setObjectChannelUseTrackFullPlaybackLevels(O, 2, true) "
                  "local a = track(O) A.setObjectChannelUseTrackIncrementalUpdates(O, 1, true) "
                  "A.setObjectChannelUseTrackFullPlaybackLevels(O, 257, true) return a, track(O)",
                  "\"false true true true false false false false false false\", "
                  "\"false true true true false true true false false false\""},
                 // Incremental translation: a new clip or cursor re-bases the layer, so the object does not
                 // jump; the next update adds only the motion from the new cursor on. Clip 0 holds "Hips"
                 // at (100, 0, 0) (the first update takes it from the zero reference), clip 1 moves it one
                 // unit a frame from 0.
                 {"A.setObjectChannel(O, 'Hips') A.setObjectChannelUseTrackIncrementalUpdates(O, 1, true) update(2) local a = x(O) "
                  "A.setCurrentClip(O, 0, 1) update(1) local b = x(O) update(1) local c = x(O) "
                  "A.setPlaybackCursor(O, 0, 30) update(1) local d = x(O) update(1) return a, b, c, d, x(O)",
                  "100, 100, 101, 101, 102"},
             },
             "object channel");
}

TEST_F(AnimationPackageTest, ClipQueries)
{
    // The first channel depends on the sort order: it has a translation track unless it is
    // "Spine". Channel indices 3 and 4294967295 lie past the three channels and give an empty
    // name. Of the track types asked for, "Spine" has only rotation, so 2 and 258, which reduces
    // to 2, are true. Clip 256 reduces to 0, "Idle". A controller without a bank and a clip the
    // bank lacks give the same neutral answers.
    RunCases({
                 {"return clips(O, 1)", "\"10, 40, 3, " + channelOrder.substr(0, channelOrder.find(',')) + ", " +
                                            (spine == 0 ? "false" : "true") + ", \"Walk\"\""},
                 {"return A.getClipChannelName(O, 1, 0), A.getClipChannelName(O, 1, 1), A.getClipChannelName(O, 1, 2), "
                  "A.getClipChannelName(O, 1, 3), A.getClipChannelName(O, 1, 4294967295)",
                  channelOrder + ", \"\", \"\""},
                 {"local r = {} for _, t in ipairs({1, 2, 3, 16, 40, 255, 258}) do r[#r + 1] = A.getClipChannelHasTrack(O, 1, spine, t) end "
                  "return unpack(r)",
                  "false, true, false, false, false, false, true"},
                 {"return A.getClipChannelHasTrack(O, 1, 3, 2), A.getClipName(O, 0), A.getClipName(O, 256)", "false, \"Idle\", \"Idle\""},
                 {"return clips(N, 1), clips(O, 7), A.getClipChannelName(N, 1, 0)",
                  "\"0, 0, 0, \"\", false, \"\"\", \"0, 0, 0, \"\", false, \"\"\", \"\""},
             },
             "clip queries");
}

TEST_F(AnimationPackageTest, HandlesNamingNoControllerGiveTheNeutralResults)
{
    // The expected texts of layer, track and clips in turn, for a handle without a controller.
    const std::string neutral = "\"" + kNeutralLayer + "\", \"false false false false false false false false false false\", "
                                "\"0, 0, 0, \"\", false, \"\"\"";
    std::string untouched;
    for (int l = 0; l < 8; ++l) untouched += std::to_string(l) + ": " + NewLayer(l) + " | ";
    Cases cases;
    // In order: a number past the registered handles, a scene's handle, an object without a
    // controller, nil, a plain number, and a text that merely spells the global's name.
    for (const char* h : {"Bad", "S", "X", "nil", "0", "'O'"})
    {
        const std::string handle = h;
        // The setters run first on layers 0 and 1, so the reads would show it if one of them had
        // stored something.
        cases.push_back({"setall(" + handle + ", 0) setall(" + handle + ", 1) return layer(" + handle + ", 0), track(" + handle +
                             "), clips(" + handle + ", 1)",
                         neutral});
        // A handle that names no controller changes no controller.
        cases.push_back({"setall(" + handle + ", 1) return layers(N), track(N), channel(N)",
                         "\"" + untouched + "\", \"false true true true false false false false false false\", 0, \"\""});
    }
    RunCases(cases, "neutral results");
}

// Games set levels, speeds and cursors every frame: no entry asks for memory, and the name
// queries hand native results through the native string pool.
TEST_F(AnimationPackageTest, EntriesAllocateNothing)
{
    // The test does not go through RunCases, so it makes the objects and handles itself.
    SetCaseGlobals(false);
    // Clip i % 2 makes layer 1 switch between "Idle" and "Walk", so the path for a new clip runs
    // on each pass and not just the early exit for an unchanged one. The two names end in globals:
    // while these hold them, Lua finds its interned copies again instead of making new strings.
    ASSERT_TRUE(host->RunString(
        "function loop() local n = 0 for i = 1, 10000 do "
        "A.setCurrentClip(O, 1, i % 2) A.setPlaybackSpeed(O, 1, i) A.setPlaybackLevel(O, 1, 0.5) A.setPlaybackKeyFrameBegin(O, 1, 1) "
        "A.setPlaybackKeyFrameEnd(O, 1, 9) A.setPlaybackMode(O, 1, 2) A.setPlaybackBlendMode(O, 1, 0) A.setPlaybackCursor(O, 1, i) "
        "A.matchPlaybackCursor(O, 2, 1) A.setSkeletonScale(O, 1, 2) A.setPlaybackIgnoreNotAnimatedChannels(O, 1, true) "
        "A.setPlaybackIgnoreIfCursorOutOfRange(O, 1, false) A.setPlaybackIgnoreJointsScaleTracks(O, i % 2 == 0) "
        "A.enablePlayback(O, true) A.setObjectChannel(O, 'Hips') A.setObjectChannelUseTrack(O, 2, true) "
        "A.setObjectChannelUseTrackIncrementalUpdates(O, 1, false) A.setObjectChannelUseTrackFullPlaybackLevels(O, 1, false) "
        "n = n + A.getCurrentClip(O, 1) + A.getPlaybackSpeed(O, 1) + A.getPlaybackLevel(O, 1) + A.getPlaybackKeyFrameBegin(O, 1) "
        "+ A.getPlaybackKeyFrameEnd(O, 1) + A.getPlaybackMode(O, 1) + A.getPlaybackBlendMode(O, 1) + A.getPlaybackCursor(O, 1) "
        "+ A.getSkeletonScale(O, 1) + A.getClipChannelCount(O, 1) + A.getClipKeyFrameRangeMin(O, 1) + A.getClipKeyFrameRangeMax(O, 1) "
        "if A.getPlaybackIgnoreNotAnimatedChannels(O, 1) and A.getPlaybackIgnoreIfCursorOutOfRange(O, 1) "
        "and A.getPlaybackIgnoreJointsScaleTracks(O) and A.getObjectChannelUseTrack(O, 2) "
        "and A.getObjectChannelUseTrackIncrementalUpdates(O, 1) and A.getObjectChannelUseTrackFullPlaybackLevels(O, 1) "
        "and A.getClipChannelHasTrack(O, 1, 0, 1) then n = n + 1 end "
        "clipName, channelName = A.getClipName(O, 1), A.getClipChannelName(O, 1, 0) end return n end"));
    ASSERT_TRUE(host->RunString("A = animation"));
    ASSERT_NO_FATAL_FAILURE(RunLoopAllocatingNothing("Lua", 1));

    // Every native binding 10,000 times; the pool is emptied before each, as an outermost call
    // empties it.
    Value in[4], out[AIScriptAPI::Call::kMaxNativeResults];
    // One argument list serves all the entries: O's handle, then 1 as the layer, clip or track
    // type, then 0 and 1. Entries that take fewer arguments get the rest as well.
    in[0].SetHandle(host->RegisterHandle(AIScriptHost::kHandleObject, withBank, false));
    in[1].SetNumber(1);
    in[2].SetNumber(0);
    in[3].SetNumber(1);
    ASSERT_TRUE(host->ResetNativeStringPool());
    // Runs outside the watch, so that work done once at a first call is not counted against the
    // loop below.
    for (const char* entry : kEntries) FindNative("animation", entry)(4, in, out); // first uses
    {
        ScriptCallRunner::NoAllocationWatch watch;
        for (const char* entry : kEntries)
        {
            // The lookup lies inside the watch too, so it must not allocate either.
            const NativeAPIFunction native = FindNative("animation", entry);
            // Entries that return names use up pool space on each call, so what one entry used
            // does not carry over to the next.
            ASSERT_TRUE(host->ResetNativeStringPool());
            for (int i = 0; i < 10000; ++i) native(4, in, out);
        }
        watch.Check();
    }
    // Emptied once more, so that before is measured on a fresh pool and the growth comes from this
    // one name.
    ASSERT_TRUE(host->ResetNativeStringPool());
    const uint32_t before = Value::GetStringPoolUsed();
    // Argument 1 is the clip here, so the one result is "Walk".
    ASSERT_EQ(FindNative("animation", "getClipName")(4, in, out), 1);
    EXPECT_STREQ(out[0].GetStringText(), "Walk");
    EXPECT_GT(Value::GetStringPoolUsed(), before) << "the name is a copy in the native string pool";
}
