/*
 * Checks the "sensor" script package by calling its entries both from Lua and as native functions,
 * comparing the answers and then reading the stored shapes back in C++. Tests build objects with
 * Add, give them sensors through RunSensor or a table of steps, and look at raw fields through
 * ShapeOf. Where the scene has to react, models made by Probe write their collision events to a
 * Lua log; Frame drives one update and returns and empties that log, so each call reports just
 * what is new since the last read. CastAt asks the same sensors a second way, through a ray. Steps
 * in a table run in order on the same object, so later ones rely on the state left by earlier
 * ones.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <lua.hpp>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/NativeAPIBindings.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Ray.h"
#include "support/AIScriptKit.h"
#include "support/CostRatio.h"
#include "support/ScriptCallRunner.h"
#include "support/TempDir.h"
#include "GameSceneFixture.h"
#include "PackageSteps.h"

using ScriptCallRunner::Arg;
using ScriptCallRunner::Result;
using ScriptCallRunner::Results;

namespace
{
typedef VekX::AIVariable Value;

// Shape types and spaces are doubles because scripts pass plain numbers. A space outside 0 to 2
// reads as local, which the root steps of the spaces test show with 5.
const double kSphere = 1, kBox = 2;
const double kGlobal = 0, kParent = 1, kLocal = 2;
const float  kQuarterTurn = 3.14159265f / 2;
const uint32_t kOutOfDate = Object::kActivityBoundsOutOfDate;

Result N(double v) { return Result::Number(v); }
Result B(bool b) { return Result::Boolean(b); }
const Result  kNil = Result::Nil();
const Results kNone;
// An empty list means the call returns no values at all, which differs from {kNil}, one returned
// nil. Setters are expected to give kNone, and failed single-value getters {kNil}.
const Results kTrue = {B(true)}, kFalse = {B(false)};
const Results kNils = {kNil, kNil, kNil};
Results       V(double x, double y, double z) { return {N(x), N(y), N(z)}; }

typedef PackageStep Step;

// The sensor, object and scene packages open on a current game; sensors live on objects of the
// scene "Level".
class SensorPackageTest : public GameSceneFixture
{
protected:
    SensorPackageTest() : GameSceneFixture({"sensor", "object", "scene"}) {}

    // A root object of the scene at that global position, or a child of parent at that
    // position in the parent's space; the scene (or the parent) holds it.
    Object* Add(const Vector3& at = Vector3(0, 0, 0), Object* parent = nullptr, uint32_t kinds = 0)
    {
        Object* o = kernel.GetObjectFactory()->CreateObject(kinds, 0);
        if (!parent) return Place(o, at, scene);
        o->GetTransform().SetTranslation(at, Transform::kParentSpace);
        EXPECT_TRUE(parent->GetGroupAttributes()->AddChild(o, false, -1));
        o->Release();
        o->SetActivityFlag(Object::kActivityActive, true);
        o->UpdateGlobalTransform(true);
        return o;
    }
    Results RunSensor(const char* entry, std::vector<Arg> args, bool native) { return Run("sensor", entry, std::move(args), native); }
    void RunSteps(const std::string& what, const std::vector<Step>& steps, bool native)
    {
        RunPackageSteps(*host, "sensor", what, steps, native);
    }
    // The three numbers a call answers.
    Vector3 Point(const char* entry, std::vector<Arg> args, bool native)
    {
        const Results r = RunSensor(entry, std::move(args), native);
        EXPECT_EQ(r.size(), 3u) << entry;
        // NaN makes any later nearness check fail too, so a call with the wrong number of results
        // can't pass by accident, and the three reads below never run past the end of the list.
        if (r.size() != 3) return Vector3(NAN, NAN, NAN);
        return Vector3(float(r[0].number), float(r[1].number), float(r[2].number));
    }
    // The object must have a sensor attribute and i must be below its count. The result refers to
    // the live shape, so a test that wants to compare with an earlier state has to copy it first.
    static const SensorShape& ShapeOf(Object* o, uint32_t i) { return o->GetSensorAttributes()->GetShapeAt(i); }
    // Sets an absolute rotation about Y, replacing any earlier one, and refreshes the global
    // transform at once so that global-space calls right after it see the turn.
    static void Turn(Object* o, float angle)
    {
        Quaternion q;
        q.SetFromAxisAngle(Vector3(0, 1, 0), angle);
        o->GetTransform().SetRotation(q, Transform::kParentSpace);
        o->UpdateGlobalTransform(true);
    }

    // A model named name that records its sensor events as (name, event, own ID, other ID).
    AIModel* Probe(const std::string& name, std::vector<AIScriptKit::HandlerRecipe> extra = {})
    {
        // Handlers passed in extra come first, followed by the two generated ones. For "A" the
        // first becomes function A.onSensorCollisionBegin(own, other, otherID) rec('A',
        // 'onSensorCollisionBegin', own, otherID) end. The other object's handle is received but
        // not recorded, so expectations depend on identifiers alone.
        std::vector<AIScriptKit::HandlerRecipe> handlers = std::move(extra);
        for (const char* event : {"onSensorCollisionBegin", "onSensorCollisionEnd"})
            handlers.emplace_back(event, "function " + name + "." + event + "(own, other, otherID) rec('" + name + "', '" +
                                             event + "', own, otherID) end");
        return Model(name, std::move(handlers));
    }
    // One frame: the scene update, the refresh of placements and bounds that comes before the
    // scene is drawn, then the game's message flush; what the handlers recorded, each entry
    // space separated.
    std::vector<std::string> Frame()
    {
        // The log is read after all three steps, so whatever a handler records during the update
        // or the flush counts for this frame. Placements are refreshed after the update, which
        // matters to a test that moves an object between frames.
        scene->Update(0.1f, -1);
        scene->RefreshTransforms();
        game->GetMessageManager().Flush();
        return Heard();
    }
    std::vector<std::string> Heard()
    {
        std::vector<std::string> out;
        for (const std::vector<std::string>& e : AIScriptKit::ReadLog(host->GetLuaState()))
        {
            std::string line;
            // Parts are joined with single spaces, so an entry of A, onSensorCollisionEnd, #0, #0
            // becomes "A onSensorCollisionEnd #0 #0", the form Events builds.
            for (const std::string& part : e) line += (line.empty() ? "" : " ") + part;
            out.push_back(line);
        }
        // Emptying the log here is what lets an empty Frame() mean that nothing happened in that
        // frame, rather than since the start of the test.
        host->RunString("log = {}");
        return out;
    }
    // The object hit by a vertical segment through (x, ?, z), or null.
    Object* CastAt(float x, float z)
    {
        Object* hit      = nullptr;
        float   distance = 0;
        uint8_t id       = 0;
        // The segment runs from y = 5 down to y = -5, so it crosses sensors near y = 0. Distance
        // and sensor identifier are required outputs but are dropped. The bounding volumes have to
        // be up to date before a cast, which is why tests outside a frame call
        // UpdateBoundingVolumes first.
        return scene->GetFirstHitSensor(Ray(Vector3(x, 5, z), Vector3(x, -5, z)), hit, distance, id) ? hit : nullptr;
    }
};

std::vector<std::string> Events(const std::string& model, const char* event, int own, int other)
{
    // Events("Watcher", "onSensorCollisionBegin", 8, 5) gives the single line "Watcher
    // onSensorCollisionBegin #8 #5". A one-entry list compares directly with Frame(), and its
    // first entry can be appended to another list when two models hear the same meeting.
    return {model + " " + event + " #" + std::to_string(own) + " #" + std::to_string(other)};
}

TEST_F(SensorPackageTest, AddingReadingAndChangingSensorsThroughBothAdapters)
{
    // False runs the entries through Lua and true through the native functions. Each round creates
    // its own object, so the second starts from the same defaults as the first.
    for (bool native : {false, true})
    {
        // A new object, then one sensor of each shape type and one of an unknown type.
        Object* o = Add(Vector3(3, 0, 0));
        // The table fixes the defaults of an added sensor: active, identifier 0, centre at the
        // origin, radius 1 and a box of size 0. The box at index 1 also answers a radius, since
        // the fields exist whatever the shape type. Type 263 is stored as 263 - 256 = 7.
        std::vector<Step> steps = {
            {"getCount", {O(o)}, {N(0)}},
            {"getIDAt", {O(o), 0}, {kNil}},
            {"add", {O(o), kSphere}, kTrue},
            {"getCount", {O(o)}, {N(1)}},
            {"isActiveAt", {O(o), 0}, kTrue},
            {"getIDAt", {O(o), 0}, {N(0)}},
            {"getShapeTypeAt", {O(o), 0}, {N(1)}},
            {"getSphereCenterAt", {O(o), 0, kLocal}, V(0, 0, 0)},
            {"getSphereRadiusAt", {O(o), 0}, {N(1)}},
            {"add", {O(o), kBox}, kTrue},
            {"getShapeTypeAt", {O(o), 1}, {N(2)}},
            {"getBoxSizeAt", {O(o), 1}, V(0, 0, 0)},
            {"getSphereRadiusAt", {O(o), 1}, {N(1)}},
            // The type keeps its low 8 bits and is not checked.
            {"add", {O(o), 263}, kTrue},
            {"getShapeTypeAt", {O(o), 2}, {N(7)}},
        };
        // Category and mask: bit 0 only.
        for (double bit = 0; bit < 16; ++bit)
            for (const char* getter : {"getCategoryBitAt", "getMaskBitAt"})
                steps.push_back({getter, {O(o), 0, bit}, {B(bit == 0)}});
        RunSteps("new sensors", steps, native);
        EXPECT_EQ(Run("object", "isKindOf", {O(o), double(ObjectAttributes::kTypeSensor)}, native), kTrue);
        EXPECT_EQ(o->GetSensorAttributes()->GetFlags() & ObjectSensorAttributes::kFlagAnySensorActive, 1u);

        // Indices: negative is 0, fractions are cut, the count names none.
        o->GetSensorAttributes()->SetIDAt(0, 10);
        o->GetSensorAttributes()->SetIDAt(1, 20);
        RunSteps("indices",
                 {{"getIDAt", {O(o), -1}, {N(10)}},
                  {"getIDAt", {O(o), 1.7}, {N(20)}},
                  {"getIDAt", {O(o), 3}, {kNil}},
                  {"getSphereCenterAt", {O(o), 3, kLocal}, kNils}},
                 native);

        // Values: identifiers and bit numbers keep their low 8 bits; radii are stored as given.
        RunSteps("values",
                 {{"setIDAt", {O(o), 0, 300}, kNone},
                  {"getIDAt", {O(o), 0}, {N(44)}},
                  {"setSphereRadiusAt", {O(o), 0, 0}, kNone},
                  {"getSphereRadiusAt", {O(o), 0}, {N(0)}},
                  {"setSphereRadiusAt", {O(o), 0, -2}, kNone},
                  {"getSphereRadiusAt", {O(o), 0}, {N(-2)}}},
                 native);
        // The pointer to member lets one set of steps cover both 16-bit words and also check the
        // raw word, where a write to an unexpected bit would show even if no getter asks for it.
        struct Bits
        {
            const char* setter;
            const char* getter;
            uint16_t SensorShape::*word;
        };
        for (const Bits& bits : {Bits{"setCategoryBitAt", "getCategoryBitAt", &SensorShape::category},
                                 Bits{"setMaskBitAt", "getMaskBitAt", &SensorShape::mask}})
        {
            RunSteps(bits.setter,
                     {{bits.setter, {O(o), 0, 3, Arg::Bool(true)}, kNone},
                      {bits.getter, {O(o), 0, 3}, kTrue},
                      // Bits 16 to 255 name no bit.
                      {bits.setter, {O(o), 0, 16, Arg::Bool(true)}, kNone},
                      {bits.setter, {O(o), 0, 40, Arg::Bool(true)}, kNone},
                      {bits.getter, {O(o), 0, 16}, kFalse}},
                     native);
            // 0x9 is the default bit 0 plus bit 3. Had 40 wrapped to the word's 16 bits it would
            // have set bit 8 and given 0x109, and had 16 wrapped to bit 0 the getter would have
            // answered true.
            EXPECT_EQ(ShapeOf(o, 0).*bits.word, 0x9) << bits.setter;
            // Bit number 259 keeps its low 8 bits, 259 - 256 = 3, so it reads and then clears bit
            // 3, taking the word from 0x9 back to 0x1.
            RunSteps(bits.setter,
                     {{bits.getter, {O(o), 0, 259}, kTrue}, // bit 3
                      {bits.setter, {O(o), 0, 259, Arg::Bool(false)}, kNone},
                      {bits.getter, {O(o), 0, 3}, kFalse}},
                     native);
            EXPECT_EQ(ShapeOf(o, 0).*bits.word, 0x1) << bits.setter;
        }

        // Boxes: a size around the midpoint, a negative size kept, a centre that keeps the size.
        RunSteps("box size", {{"setBoxCenterAt", {O(o), 1, 1, 1, 1, kLocal}, kNone}, {"setBoxSizeAt", {O(o), 1, 2, 4, 6}, kNone}},
                 native);
        EXPECT_EQ(ShapeOf(o, 1).a, Vector3(0, -1, -2));
        EXPECT_EQ(ShapeOf(o, 1).b, Vector3(2, 3, 4));
        RunSteps("box reads",
                 {{"getBoxCenterAt", {O(o), 1, kLocal}, V(1, 1, 1)},
                  {"getBoxSizeAt", {O(o), 1}, V(2, 4, 6)},
                  {"setBoxSizeAt", {O(o), 1, -2, 4, 6}, kNone},
                  {"getBoxSizeAt", {O(o), 1}, V(2, 4, 6)}},
                 native);
        // Width -2 around x = 1 puts a.x at 2 and b.x at 0. The size getter answers 2 either way,
        // so only the raw corners show that the order is kept swapped.
        EXPECT_GT(ShapeOf(o, 1).a.x, ShapeOf(o, 1).b.x);
        RunSteps("box centre",
                 {{"setBoxCenterAt", {O(o), 1, 5, 5, 5, kLocal}, kNone},
                  {"getBoxCenterAt", {O(o), 1, kLocal}, V(5, 5, 5)},
                  {"getBoxSizeAt", {O(o), 1}, V(2, 4, 6)}},
                 native);
        // The sphere's centre is the box's low corner.
        RunSteps("shared fields",
                 {{"setSphereCenterAt", {O(o), 2, 1, 1, 1, kLocal}, kNone},
                  {"getBoxCenterAt", {O(o), 2, kLocal}, V(0.5, 0.5, 0.5)},
                  {"getBoxSizeAt", {O(o), 2}, V(1, 1, 1)},
                  {"setSphereCenterAt", {O(o), 1, 0, 0, 0, kLocal}, kNone}},
                 native);
        EXPECT_EQ(ShapeOf(o, 1).a, Vector3(0, 0, 0));
        // The high x is 4 and not 6 because the swapped corners survive the move to centre 5: half
        // of -2 is added, 5 - 1 = 4, while y and z give 5 + 2 = 7 and 5 + 3 = 8.
        EXPECT_EQ(ShapeOf(o, 1).b, Vector3(4, 7, 8)) << "the high corner stays";
    }
}

TEST_F(SensorPackageTest, CentresInTheThreeSpaces)
{
    for (bool native : {false, true})
    {
        // A root object at global (10, 0, 0) without rotation or scale.
        Object* root = Add(Vector3(10, 0, 0));
        ASSERT_EQ(RunSensor("add", {O(root), kSphere}, native), kTrue);
        // A root has no parent, so its parent space equals global space. Global (10, 1, 0) less
        // the object's own (10, 0, 0) leaves local (0, 1, 0), the form in which the shape stores
        // it.
        RunSteps("root",
                 {{"setSphereCenterAt", {O(root), 0, 10, 1, 0, kGlobal}, kNone},
                  {"getSphereCenterAt", {O(root), 0, kGlobal}, V(10, 1, 0)},
                  {"getSphereCenterAt", {O(root), 0, kParent}, V(10, 1, 0)},
                  {"getSphereCenterAt", {O(root), 0, kLocal}, V(0, 1, 0)},
                  {"getSphereCenterAt", {O(root), 0, 5}, V(0, 1, 0)}},
                 native);
        EXPECT_EQ(ShapeOf(root, 0).a, Vector3(0, 1, 0));

        // A child at parent-space (10, 0, 0), scaled 2, under a parent at global (0, 0, 5).
        Object* parent = Add(Vector3(0, 0, 5), nullptr, ObjectAttributes::kTypeGroup);
        Object* child  = Add(Vector3(10, 0, 0), parent);
        // The scale makes the order of the conversion visible: parent-space 12 becomes (12 - 10) /
        // 2 = 1 in local space. The global transform has to be refreshed after the change, since
        // Add computed it without the scale.
        child->GetTransform().SetScale(Vector3(2, 2, 2));
        child->UpdateGlobalTransform(true);
        ASSERT_EQ(RunSensor("add", {O(child), kBox}, native), kTrue);
        RunSteps("child",
                 {{"setSphereCenterAt", {O(child), 0, 12, 0, 0, kParent}, kNone},
                  {"getSphereCenterAt", {O(child), 0, kGlobal}, V(12, 0, 5)},
                  {"getSphereCenterAt", {O(child), 0, kParent}, V(12, 0, 0)}},
                 native);
        EXPECT_EQ(ShapeOf(child, 0).a, Vector3(1, 0, 0));
        // Boxes convert their midpoint the same way.
        RunSteps("child box",
                 {{"setBoxCenterAt", {O(child), 0, 14, 0, 5, kGlobal}, kNone},
                  {"getBoxCenterAt", {O(child), 0, kParent}, V(14, 0, 0)},
                  {"getBoxCenterAt", {O(child), 0, kLocal}, V(2, 0, 0)}},
                 native);
    }
}

TEST_F(SensorPackageTest, SwitchingAndRemoving)
{
    for (bool native : {false, true})
    {
        Object* o = Add();
        for (int i = 0; i < 3; ++i) ASSERT_EQ(RunSensor("add", {O(o), kSphere}, native), kTrue);
        RunSteps("all off",
                 {{"setAllActive", {O(o), Arg::Bool(false)}, kNone},
                  {"isActiveAt", {O(o), 0}, kFalse},
                  {"isActiveAt", {O(o), 1}, kFalse},
                  {"isActiveAt", {O(o), 2}, kFalse},
                  {"setActiveAt", {O(o), 1, Arg::Bool(true)}, kNone},
                  {"isActiveAt", {O(o), 1}, kTrue}},
                 native);
        // One active sensor is enough to set the summary flag again, though the other two stay
        // off. It drops only once none is active, which the next call brings about.
        EXPECT_EQ(o->GetSensorAttributes()->GetFlags() & ObjectSensorAttributes::kFlagAnySensorActive, 1u);
        ASSERT_EQ(RunSensor("setAllActive", {O(o), Arg::Bool(false)}, native), kNone);
        EXPECT_EQ(o->GetSensorAttributes()->GetFlags() & ObjectSensorAttributes::kFlagAnySensorActive, 0u);

        // Removing one moves the later ones down; the last one takes the attribute with it.
        Object* two = Add();
        // Sensor 0 gets identifier 1 and sensor 1 gets identifier 2, so after a removal the
        // identifier at index 0 tells which of the two is left.
        for (double id : {1, 2})
        {
            ASSERT_EQ(RunSensor("add", {O(two), kSphere}, native), kTrue);
            ASSERT_EQ(RunSensor("setIDAt", {O(two), id - 1, id}, native), kNone);
        }
        // An index past the count removes nothing but flags the volumes.
        two->UpdateBoundingVolumes();
        RunSteps("past the count", {{"removeAt", {O(two), 5}, kNone}, {"getCount", {O(two)}, {N(2)}}}, native);
        EXPECT_EQ(two->GetActivityFlags() & kOutOfDate, kOutOfDate);
        // The getter answering 2 at index 0 shows the second sensor moved down. After the last
        // removal the count is 0 with no attribute left, and add builds a new one whose sensor
        // starts at identifier 0 instead of inheriting 2.
        RunSteps("one by one",
                 {{"removeAt", {O(two), 0}, kNone},
                  {"getCount", {O(two)}, {N(1)}},
                  {"getIDAt", {O(two), 0}, {N(2)}},
                  {"removeAt", {O(two), 0}, kNone},
                  {"getCount", {O(two)}, {N(0)}},
                  {"add", {O(two), kBox}, kTrue},
                  {"getIDAt", {O(two), 0}, {N(0)}}},
                 native);
        ASSERT_EQ(RunSensor("removeAll", {O(two)}, native), kNone);
        EXPECT_FALSE(two->HasKind(ObjectAttributes::kTypeSensor));
        EXPECT_EQ(two->GetSensorAttributes(), nullptr);

        // An attribute made empty in C++ goes at the first removal, whatever the index.
        Object* empty = Add(Vector3(0, 0, 0), nullptr, ObjectAttributes::kTypeSensor);
        ASSERT_EQ(empty->GetSensorAttributes()->GetShapeCount(), 0u);
        ASSERT_EQ(RunSensor("removeAt", {O(empty), 0}, native), kNone);
        EXPECT_FALSE(empty->HasKind(ObjectAttributes::kTypeSensor));
        EXPECT_EQ(empty->GetSensorAttributes(), nullptr);
    }
}

// The shape, position and size setters and the removals flag the object's and its parent's
// bounding volumes; the switches, identifiers and bits do not.
TEST_F(SensorPackageTest, OnlyShapeChangesFlagTheBoundingVolumes)
{
    // Pairs a call with whether it must mark the bounding volumes as out of date. A new setter in
    // the package belongs in the table below with the right value.
    struct Case
    {
        Step call;
        bool flags;
    };
    Object* parent = Add(Vector3(0, 0, 0), nullptr, ObjectAttributes::kTypeGroup);
    Object* o      = Add(Vector3(1, 0, 0), parent);
    const Case cases[] = {
        {{"setSphereCenterAt", {O(o), 0, 1, 2, 3, kLocal}, kNone}, true},
        {{"setSphereRadiusAt", {O(o), 0, 3}, kNone}, true},
        {{"setBoxCenterAt", {O(o), 1, 1, 2, 3, kGlobal}, kNone}, true},
        {{"setBoxSizeAt", {O(o), 1, 1, 2, 3}, kNone}, true},
        {{"removeAt", {O(o), 2}, kNone}, true},
        {{"setIDAt", {O(o), 0, 3}, kNone}, false},
        {{"setActiveAt", {O(o), 0, Arg::Bool(false)}, kNone}, false},
        {{"setAllActive", {O(o), Arg::Bool(false)}, kNone}, false},
        {{"setCategoryBitAt", {O(o), 0, 4, Arg::Bool(true)}, kNone}, false},
        {{"setMaskBitAt", {O(o), 0, 4, Arg::Bool(true)}, kNone}, false},
    };
    for (bool native : {false, true})
        for (const Case& c : cases)
        {
            // The removal case takes one sensor away, so the object is filled up to three again
            // before each call. That keeps indices 0, 1 and 2 valid for every case in both rounds.
            while (!o->GetSensorAttributes() || o->GetSensorAttributes()->GetShapeCount() < 3)
                ASSERT_EQ(RunSensor("add", {O(o), kBox}, native), kTrue);
            // This must follow the additions and precede the call. Updating the parent also clears
            // the child's flag, as the two assertions confirm, so any flag seen afterwards was set
            // by the call under test.
            parent->UpdateBoundingVolumes();
            ASSERT_EQ(o->GetActivityFlags() & kOutOfDate, 0u);
            ASSERT_EQ(parent->GetActivityFlags() & kOutOfDate, 0u);
            EXPECT_EQ(RunSensor(c.call.entry, c.call.args, native), c.call.want);
            EXPECT_EQ((o->GetActivityFlags() & kOutOfDate) != 0, c.flags) << c.call.entry << (native ? " native" : " Lua");
            EXPECT_EQ((parent->GetActivityFlags() & kOutOfDate) != 0, c.flags) << c.call.entry << (native ? " native" : " Lua");
        }
}

// Handles that name nothing or another kind, objects without sensors, and an index equal to
// the count: setters change nothing, getters answer their neutral results.
TEST_F(SensorPackageTest, FailuresChangeNothingAndAnswerNeutralResults)
{
    Object* plain = Add();
    Object* o     = Add();
    ASSERT_EQ(RunSensor("add", {O(o), kSphere}, false), kTrue);
    o->GetSensorAttributes()->SetIDAt(0, 9);
    // A copy, not a reference: compared with a reference to the live shape, a changed field would
    // be compared with itself.
    const SensorShape before = ShapeOf(o, 0);
    struct Target
    {
        const char* what;
        Arg         handle;
        double      index;
    };
    // The first three handles name no object at all, the fourth an object without the attribute.
    // The last is a good object with one sensor at index 0, where index 1 is just past the end.
    const Target targets[] = {
        {"handle 0", Arg::RawHandle(0), 0},
        {"a handle past the table", Arg::RawHandle(9999), 0},
        {"a scene handle", Arg::Handle(AIScriptHost::kHandleScene, scene), 0},
        {"an object without sensors", O(plain), 0},
        {"an index equal to the count", O(o), 1},
    };
    for (bool native : {false, true})
        for (const Target& t : targets)
        {
            const Arg& h = t.handle;
            const double i = t.index;
            // The setters pass values that differ from the stored ones, such as identifier 1
            // against 9, radius 4 against 1 and false against set bits. A write that reached the
            // sensor would therefore show in the comparison with the copy.
            std::vector<Step> steps = {
                {"isActiveAt", {h, i}, kFalse},
                {"getIDAt", {h, i}, {kNil}},
                {"getShapeTypeAt", {h, i}, {kNil}},
                {"getSphereCenterAt", {h, i, kGlobal}, kNils},
                {"getSphereRadiusAt", {h, i}, {kNil}},
                {"getBoxCenterAt", {h, i, kLocal}, kNils},
                {"getBoxSizeAt", {h, i}, kNils},
                {"getCategoryBitAt", {h, i, 0}, kFalse},
                {"getMaskBitAt", {h, i, 0}, kFalse},
                {"setActiveAt", {h, i, Arg::Bool(false)}, kNone},
                {"setIDAt", {h, i, 1}, kNone},
                {"setSphereCenterAt", {h, i, 4, 4, 4, kLocal}, kNone},
                {"setSphereRadiusAt", {h, i, 4}, kNone},
                {"setBoxCenterAt", {h, i, 4, 4, 4, kLocal}, kNone},
                {"setBoxSizeAt", {h, i, 4, 4, 4}, kNone},
                {"setCategoryBitAt", {h, i, 0, Arg::Bool(false)}, kNone},
                {"setMaskBitAt", {h, i, 0, Arg::Bool(false)}, kNone},
            };
            // These calls take no index or use index 0, so on the good object they would succeed:
            // the count would be 1 and the removals would take its sensor. They run only for
            // targets that have no sensors to reach.
            if (i == 0)
            {
                steps.push_back({"getCount", {h}, {N(0)}});
                steps.push_back({"setAllActive", {h, Arg::Bool(false)}, kNone});
                steps.push_back({"removeAll", {h}, kNone});
                steps.push_back({"removeAt", {h, 0}, kNone});
            }
            o->UpdateBoundingVolumes();
            RunSteps(t.what, steps, native);
            // This stops the test if the sensor has gone, because ShapeOf needs an existing shape
            // at index 0.
            ASSERT_EQ(o->GetSensorAttributes()->GetShapeCount(), 1u) << t.what;
            const SensorShape& now = ShapeOf(o, 0);
            EXPECT_TRUE(now.flags == before.flags && now.id == before.id && now.shapeType == before.shapeType &&
                        now.category == before.category && now.mask == before.mask && now.a == before.a &&
                        now.b == before.b && now.radius == before.radius)
                << t.what;
            EXPECT_EQ(o->GetActivityFlags() & kOutOfDate, 0u) << t.what;
        }
    // add fails only for handles that name no object; an object without sensors gets one.
    for (bool native : {false, true})
    {
        for (const Arg& h : {Arg::RawHandle(0), Arg::RawHandle(9999), Arg::Handle(AIScriptHost::kHandleScene, scene)})
            EXPECT_EQ(RunSensor("add", {h, kSphere}, native), kFalse);
        Object* fresh = Add();
        EXPECT_EQ(RunSensor("add", {O(fresh), kSphere}, native), kTrue);
        EXPECT_EQ(fresh->GetSensorAttributes()->GetShapeCount(), 1u);
    }
    // None of the setters above may create an attribute as a side effect; only add does that.
    EXPECT_FALSE(plain->HasKind(ObjectAttributes::kTypeSensor));
}

// The pass follows the package's changes: two probes whose sensors the package made meet,
// and part when a mask bit is cleared or a sensor switched off.
TEST_F(SensorPackageTest, TheSensorPassFollowsThePackage)
{
    for (const char* change : {"setMaskBitAt", "setActiveAt"})
    {
        Object* a = Add(Vector3(0, 0, 0));
        // Two spheres of the default radius 1 overlap at a distance of 1.5, since the radii sum to
        // 2. The default category and mask both hold bit 0, so the pair may also collide.
        Object* b = Add(Vector3(1.5f, 0, 0));
        Attach(a, Probe(std::string("A") + change));
        Attach(b, Probe(std::string("B") + change));
        for (Object* o : {a, b})
        {
            ASSERT_EQ(RunSensor("add", {O(o), kSphere}, false), kTrue);
            o->UpdateBoundingVolumes();
        }
        // The entry's name is part of the model names, so the second round gets models of its own
        // and each log line tells which round it came from.
        const std::string ma = std::string("A") + change, mb = std::string("B") + change;
        std::vector<std::string> begin = Events(ma, "onSensorCollisionBegin", 0, 0);
        begin.push_back(Events(mb, "onSensorCollisionBegin", 0, 0)[0]);
        EXPECT_EQ(Frame(), begin) << change;
        // A meeting is reported once, when it starts. Sensors that go on overlapping record
        // nothing.
        EXPECT_TRUE(Frame().empty()) << change;
        // Only b changes. Clearing its single mask bit or switching it off ends the meeting
        // although a still has its defaults and neither object has moved, and both sides hear of
        // it.
        if (std::string(change) == "setMaskBitAt") ASSERT_EQ(RunSensor(change, {O(b), 0, 0, Arg::Bool(false)}, true), kNone);
        else ASSERT_EQ(RunSensor(change, {O(b), 0, Arg::Bool(false)}, true), kNone);
        std::vector<std::string> end = Events(ma, "onSensorCollisionEnd", 0, 0);
        end.push_back(Events(mb, "onSensorCollisionEnd", 0, 0)[0]);
        EXPECT_EQ(Frame(), end) << change;
        EXPECT_TRUE(Frame().empty()) << change;
        EXPECT_EQ(scene->GetSensorPairCount(), 0u) << change;
        // Objects of the next round stand in the same places, so the old ones must go or they
        // would meet the new ones. The loaded flag is set again so that the next round also starts
        // on a loaded scene.
        scene->Clear();
        scene->SetFlag(Scene::kFlagLoaded, true);
    }
}

// A later object's handler takes the sensors of an object already listed for the frame's pass.
TEST_F(SensorPackageTest, SensorsRemovedDuringTheObjectWalkLeaveThePassSafe)
{
    Object* listed = Add(Vector3(0, 0, 0));
    Object* remover = Add(Vector3(1, 0, 0));
    ASSERT_LT(listed->GetID(), remover->GetID()) << "the walk reaches the listed object first";
    ASSERT_TRUE(scene->SetObjectTag(String("listed"), listed->GetID()));
    Attach(listed, Probe("Listed"));
    // The handler runs inside the scene update. Until gDrop is set it is nil, which Lua treats as
    // false, so the first frame forms the pair undisturbed. Later it finds the other object
    // through its scene tag and strips its sensors in the middle of the walk.
    Attach(remover, Probe("Remover", {{"onEnterFrame", "function Remover.onEnterFrame() if gDrop then "
                                                       "sensor.removeAll(scene.getTaggedObject(object.getScene(this.getObject()), 'listed')) end end"}}));
    for (Object* o : {listed, remover}) ASSERT_EQ(RunSensor("add", {O(o), kSphere}, false), kTrue);
    ASSERT_EQ(Frame(), (std::vector<std::string>{"Listed onSensorCollisionBegin #0 #0", "Remover onSensorCollisionBegin #0 #0"}));
    ASSERT_TRUE(host->RunString("gDrop = true"));
    // Both sides still hear the end with identifier 0, even the one that no longer has a sensor
    // attribute to look it up in. The handler goes on calling removeAll in the next frame, where
    // it finds nothing and causes no event.
    EXPECT_EQ(Frame(), (std::vector<std::string>{"Listed onSensorCollisionEnd #0 #0", "Remover onSensorCollisionEnd #0 #0"}));
    EXPECT_FALSE(listed->HasKind(ObjectAttributes::kTypeSensor));
    EXPECT_TRUE(Frame().empty());
}

// Numbers that are not finite are stored as given; the scene's update, its sectorisation and
// a sensor cast pass such sensors over.
TEST_F(SensorPackageTest, SensorsWithValuesThatAreNotFiniteAreStoredAndNeverReported)
{
    Object* nanSphere = Add(Vector3(0, 0, 0));
    Object* endless   = Add(Vector3(0, 0, 4));
    // At 0.5 from the first object's centre, this one would touch a sphere of the default radius
    // there. A silent log thus means the NaN radius was passed over, not that the two were out of
    // reach.
    Object* witness   = Add(Vector3(0.5f, 0, 0));
    // Far along the endless box's infinite side, on its line: only a box without end reaches it.
    Object* reached = Add(Vector3(50, 0, 4));
    Attach(witness, Probe("Witness"));
    Attach(reached, Probe("Reached"));
    ASSERT_EQ(RunSensor("add", {O(nanSphere), kSphere}, false), kTrue);
    ASSERT_EQ(RunSensor("setSphereRadiusAt", {O(nanSphere), 0, NAN}, true), kNone);
    EXPECT_TRUE(std::isnan(ShapeOf(nanSphere, 0).radius));
    ASSERT_EQ(RunSensor("add", {O(endless), kBox}, false), kTrue);
    ASSERT_EQ(RunSensor("setBoxSizeAt", {O(endless), 0, INFINITY, 1, 1}, true), kNone);
    // Half of an infinite width is still infinite, so around centre 0 the corners go to minus and
    // plus infinity on x, while y and z stay between -0.5 and 0.5.
    EXPECT_EQ(ShapeOf(endless, 0).b.x, INFINITY);
    EXPECT_EQ(ShapeOf(endless, 0).a.x, -INFINITY);
    ASSERT_EQ(RunSensor("add", {O(witness), kSphere}, false), kTrue);
    ASSERT_EQ(RunSensor("add", {O(reached), kSphere}, false), kTrue);
    for (int frame = 0; frame < 3; ++frame) EXPECT_TRUE(Frame().empty()) << frame;
    EXPECT_EQ(Run("scene", "sectorize", {S(scene)}, false), kNone);
    EXPECT_TRUE(Frame().empty());
    EXPECT_EQ(CastAt(0, 0), witness) << "the cast passes the broken sphere over";
    // Both segments, at x = 0 and x = 3, cross the endless box's y and z range, so a hit would
    // mean the box was tested with its infinite side. At x = 50 the same line must still find the
    // ordinary sphere.
    EXPECT_EQ(CastAt(0, 4), nullptr);
    EXPECT_EQ(CastAt(3, 4), nullptr);
    EXPECT_EQ(CastAt(50, 4), reached);
}

// Removing every sensor of an object costs in proportion to their count.
TEST_F(SensorPackageTest, RemovingEverySensorCostsInProportionToTheirCount)
{
    // The additions loop inside one Lua chunk, so filling an object takes a single script run. The
    // count is read with a guard because an object without sensors has no attribute to ask.
    auto made = [&](uint32_t count) {
        Object* o = Add(Vector3(0, 0, 0));
        GlobalHandle("target", AIScriptHost::kHandleObject, o);
        const std::string code = "for i = 1, " + std::to_string(count) + " do sensor.add(target, sensor.kShapeTypeSphere) end";
        EXPECT_TRUE(host->RunString(code.c_str()));
        EXPECT_EQ(o->GetSensorAttributes() ? o->GetSensorAttributes()->GetShapeCount() : 0u, count);
        return o;
    };
    Object* small = made(6250);
    Object* large = made(50000);
    auto removeAll = [&](Object* o) {
        return [this, o] {
            // The global is set again because building the large object left it pointing there;
            // without this both closures would work on the same object.
            GlobalHandle("target", AIScriptHost::kHandleObject, o);
            EXPECT_TRUE(host->RunString("sensor.removeAll(target)"));
        };
    };
    // The counts differ by 50,000 / 6,250 = 8, so cost in proportion gives a ratio near 8. Moving
    // the remaining sensors down at each removal would grow with the square, towards 64.
    EXPECT_TRUE(CostRatio::Within("sensor.removeAll, 50,000 sensors against 6,250", removeAll(small), removeAll(large), 8.0));
    EXPECT_EQ(small->GetSensorAttributes(), nullptr);
    EXPECT_EQ(large->GetSensorAttributes(), nullptr);
}

// A sensor off its object's centre turns with the object the way its mesh and transform do.
TEST_F(SensorPackageTest, SensorsTurnWithTheirObject)
{
    // A sphere of radius 0.25 at local (1, 0, 0) on an object turned a quarter about Y, whose
    // X axis then points along +Z.
    Object* turned = Add(Vector3(0, 0, 0));
    Turn(turned, kQuarterTurn);
    const Vector3 xAxis = turned->GetTransform().GetGlobalXAxis();
    // This settles the sense of rotation the remaining expectations rely on: local (1, 0, 0) ends
    // at (0, 0, 1). If the engine's convention changed, the test would stop here and not fail in a
    // confusing way below.
    ASSERT_NEAR(xAxis.z, 1.0f, 1e-5f);
    Attach(turned, Probe("Turned"));
    ASSERT_EQ(RunSensor("add", {O(turned), kSphere}, false), kTrue);
    ASSERT_EQ(RunSensor("setSphereCenterAt", {O(turned), 0, 1, 0, 0, kLocal}, false), kNone);
    ASSERT_EQ(RunSensor("setSphereRadiusAt", {O(turned), 0, 0.25}, false), kNone);
    const Vector3 global = Point("getSphereCenterAt", {O(turned), 0, kGlobal}, false);
    EXPECT_NEAR((global - Vector3(0, 0, 1)).GetLength(), 0.0f, 1e-5f);
    Vector3 centre;
    float   radius = 0;
    // The package's conversion and the attribute's own world sphere are separate calls and must
    // agree, or scripts would read a centre other than the one C++ code gets.
    turned->GetSensorAttributes()->GetWorldSphereAt(0, centre, radius);
    EXPECT_NEAR((centre - global).GetLength(), 0.0f, 1e-5f);
    turned->UpdateBoundingVolumes();
    EXPECT_EQ(CastAt(0, 1), turned);
    // Turning the opposite way would put the sphere at z = -1, so this miss rules out a reversed
    // rotation.
    EXPECT_EQ(CastAt(0, -1), nullptr);

    // In the pass: a sphere at (0, 0, 1.3) meets it, one at (0, 0, -1.3) does not.
    Object* front = Add(Vector3(0, 0, 1.3f));
    Object* back  = Add(Vector3(0, 0, -1.3f));
    Attach(front, Probe("Front"));
    Attach(back, Probe("Back"));
    for (Object* o : {front, back})
    {
        ASSERT_EQ(RunSensor("add", {O(o), kSphere}, true), kTrue);
        ASSERT_EQ(RunSensor("setSphereRadiusAt", {O(o), 0, 0.25}, true), kNone);
    }
    EXPECT_EQ(Frame(), (std::vector<std::string>{"Turned onSensorCollisionBegin #0 #0", "Front onSensorCollisionBegin #0 #0"}));

    // A box centred at local (0, 0, 1) on an object at (10, 0, 0) turned an eighth about Y: hit
    // where the package places its centre, missed where the opposite turn would.
    Object* boxed = Add(Vector3(10, 0, 0));
    Turn(boxed, kQuarterTurn / 2);
    ASSERT_EQ(RunSensor("add", {O(boxed), kBox}, true), kTrue);
    // The size is set around the midpoint at the origin, and the centre set next keeps it, so the
    // box ends as a cube of side 0.5 around local (0, 0, 1).
    ASSERT_EQ(RunSensor("setBoxSizeAt", {O(boxed), 0, 0.5, 0.5, 0.5}, true), kNone);
    ASSERT_EQ(RunSensor("setBoxCenterAt", {O(boxed), 0, 0, 0, 1, kLocal}, true), kNone);
    boxed->UpdateBoundingVolumes();
    const Vector3 c = Point("getBoxCenterAt", {O(boxed), 0, kGlobal}, true);
    EXPECT_NEAR((c - Vector3(10, 0, 0)).GetLength(), 1.0f, 1e-5f);
    // An eighth turn moves the centre about 0.71 along x. The mirrored point used below is then
    // about 1.41 away, well outside the small box, so the last cast can miss only if the side is
    // right.
    ASSERT_GT(std::fabs(c.x - 10), 0.5f);
    EXPECT_EQ(CastAt(c.x, c.z), boxed);
    EXPECT_EQ(CastAt(10 - (c.x - 10), c.z), nullptr);
}

TEST_F(SensorPackageTest, AnAIModelGivesItsObjectASensorThatAnotherModelHears)
{
    const std::string onInit = "function Pinger.onInit()\n"
                               "  local o = this.getObject()\n"
                               "  sensor.add(o, sensor.kShapeTypeSphere)\n"
                               "  sensor.setIDAt(o, 0, 5)\n"
                               "  sensor.setSphereRadiusAt(o, 0, 2)\n"
                               "end";
    const std::string onDrop = "function Pinger.onDrop() sensor.removeAll(this.getObject()) end";
    // This model has no collision handlers, so the frames below record the watcher's side alone,
    // which is why single-entry lists are expected.
    AIModel* pinger = Model("Pinger", {{"onInit", onInit}, {"onDrop", onDrop}});
    ASSERT_NE(pinger, nullptr);
    Object* p = Add(Vector3(0, 0, 0));
    Attach(p, pinger);
    Object* w = Add(Vector3(20, 0, 0));
    Attach(w, Probe("Watcher"));
    ASSERT_EQ(RunSensor("add", {O(w), kBox}, true), kTrue);
    ASSERT_EQ(RunSensor("setBoxSizeAt", {O(w), 0, 1, 1, 1}, true), kNone);
    ASSERT_EQ(RunSensor("setIDAt", {O(w), 0, 8}, true), kNone);

    // The first frame runs onInit, which creates the sensor from inside the script. The watcher is
    // still 20 away, so no event is due.
    EXPECT_TRUE(Frame().empty());
    ASSERT_TRUE(p->HasKind(ObjectAttributes::kTypeSensor)) << "onInit ran";
    EXPECT_EQ(ShapeOf(p, 0).id, 5);
    EXPECT_EQ(ShapeOf(p, 0).radius, 2.0f);

    // The watcher moves into reach.
    w->GetTransform().SetTranslation(Vector3(2.2f, 0, 0), Transform::kGlobalSpace);
    // Frame refreshes placements only after its scene update, so the move is refreshed here for
    // that update to work with the new position.
    scene->RefreshTransforms();
    EXPECT_EQ(Frame(), Events("Watcher", "onSensorCollisionBegin", 8, 5));
    EXPECT_TRUE(Frame().empty());

    SendEvent(p, "Pinger", "onDrop");
    EXPECT_FALSE(p->HasKind(ObjectAttributes::kTypeSensor));
    // The end event still carries the other sensor's identifier 5 although that sensor was removed
    // before the frame began.
    EXPECT_EQ(Frame(), Events("Watcher", "onSensorCollisionEnd", 8, 5));
}

TEST_F(SensorPackageTest, GettersAndSettersAllocateNothing)
{
    Object* o = Add(Vector3(4, 0, 0));
    Turn(o, kQuarterTurn / 3);
    ASSERT_EQ(RunSensor("add", {O(o), kSphere}, true), kTrue);
    ASSERT_EQ(RunSensor("add", {O(o), kBox}, true), kTrue);
    const uint32_t h = GlobalHandle("h", AIScriptHost::kHandleObject, o);
    // The chunk checks itself: it returns nil if a read-back is wrong, and otherwise the sphere's
    // global x plus its radius, about 5.5. One test for a number therefore covers all its calls
    // without comparing strings or tables.
    ScriptCallRunner::LuaChunk chunk(host->GetLuaState(),
                                     "sensor.setSphereCenterAt(h, 0, 5, 1, 0, 0) local x, y, z = sensor.getSphereCenterAt(h, 0, 0)\n"
                                     "sensor.setSphereRadiusAt(h, 0, 0.5) sensor.setBoxSizeAt(h, 1, 1, 2, 3)\n"
                                     "sensor.setBoxCenterAt(h, 1, 4, 0, 1, 0) local a, b, c = sensor.getBoxCenterAt(h, 1, 1)\n"
                                     "sensor.setIDAt(h, 1, 3) sensor.setCategoryBitAt(h, 0, 2, true) sensor.setActiveAt(h, 1, true)\n"
                                     "if sensor.getCount(h) ~= 2 or not sensor.isActiveAt(h, 0) or sensor.getIDAt(h, 1) ~= 3 or\n"
                                     "   not sensor.getMaskBitAt(h, 0, 0) then return nil end\n"
                                     "return x + sensor.getSphereRadiusAt(h, 0)");
    ASSERT_TRUE(chunk.Loaded());
    // One run ahead of the watch confirms the chunk works and keeps anything a first run may set
    // up out of the measured part.
    ASSERT_TRUE(chunk.CallGivesNumber());
    struct NativeCall
    {
        const char* entry;
        int         argc;
        int         results;
    };
    const NativeCall natives[] = {{"setSphereCenterAt", 6, 0}, {"getSphereCenterAt", 3, 3}, {"setBoxSizeAt", 5, 0},
                                  {"getBoxSizeAt", 2, 3},      {"isActiveAt", 2, 1},        {"setMaskBitAt", 4, 0},
                                  {"getCategoryBitAt", 3, 1}};
    // One argument array serves all seven functions, each reading as many entries as its argc
    // says: the handle, index 0, then ones. For getSphereCenterAt the third entry is a space, for
    // getCategoryBitAt a bit number. The output array has room for more than the three results the
    // largest getter gives.
    Value in[6], out[4];
    in[0].SetHandle(h);
    in[1].SetNumber(0);
    for (int i = 2; i < 5; ++i) in[i].SetNumber(1);
    in[5].SetNumber(0); // global space
    NativeAPIFunction functions[7];
    // The functions are looked up before the watch starts, so the loop below calls them through
    // plain pointers and a failed lookup is reported by name.
    for (int k = 0; k < 7; ++k) ASSERT_NE(functions[k] = FindNative("sensor", natives[k].entry), nullptr) << natives[k].entry;
    ScriptCallRunner::NoAllocationWatch watch;
    int good = 0;
    for (int i = 0; i < 10000; ++i)
    {
        // Successes are summed instead of asserted here, so that no test framework work for each
        // call happens while allocations are being watched.
        good += chunk.CallGivesNumber() ? 1 : 0;
        for (int k = 0; k < 7; ++k) good += functions[k](natives[k].argc, in, out) == natives[k].results ? 1 : 0;
    }
    watch.Check();
    // Each round adds 1 for the chunk and 7 for the native calls, so 10,000 rounds must give
    // 80,000. A smaller sum means a call failed, in which case the absence of allocations would
    // prove little.
    EXPECT_EQ(good, 10000 * 8);
}
} // namespace
