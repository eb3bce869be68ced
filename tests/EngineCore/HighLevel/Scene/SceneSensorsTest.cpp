/*
 * These tests drive a scene's sensor pass and its ray queries through real objects. In the first
 * fixture a frame runs the scene update, which notes pairs of overlapping sensors and queues
 * messages, then the game's message flush, which runs Lua handlers that write to a log; the tests
 * compare that log with the expected lines as text. Pairs outlive a frame inside the scene, so a
 * test that starts a new case must reset the scene first. The second fixture needs no game or
 * scripts: it places sensors in a bare scene and checks what a segment hits first.
 */
#include <gtest/gtest.h>
#include <cfloat>
#include <cstdio>
#include <functional>
#include <lua.hpp>
#include <string>
#include <vector>
#include "../Object/ObjectTestSupport.h"
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIInstanceStack.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Geometry.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Ray.h"
#include "support/AIScriptKit.h"
#include "support/ScopedDataPath.h"
#include "support/TempDir.h"

namespace
{
// Ninety degrees in radians. The tests halve it for a turn of 45 degrees and double it for half a
// turn.
const float kQuarterTurn = 3.14159265f / 2;

// Writes the number without prefix or leading zeros, so 0x00800005 becomes "800005". The handlers
// and the expected lines both go through here, which is what makes their texts comparable. Eight
// digits and the terminator fit well within the buffer.
std::string Hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%x", v);
    return text;
}

// selfID(): the identifier of the object whose handler runs, in hex.
int SelfID(lua_State* lua)
{
    // The stack's current instance is the one whose handler is running, so the answer depends on
    // who is called and not on an argument. With no current instance or no owner the log shows
    // "none" instead of failing inside Lua.
    const AIInstance* instance = AIInstanceStack::GetCurrent();
    const Object*     owner    = instance ? instance->GetOwnerObject() : nullptr;
    lua_pushstring(lua, owner ? Hex(owner->GetID()).c_str() : "none");
    return 1;
}

// idOf(h): the identifier of the object behind a handle, in hex; "nil" for none.
int IdOf(lua_State* lua)
{
    Game*  game   = Kernel::GetInstance().GetCurrentGame();
    void*  target = nullptr;
    // A handle arrives as light userdata whose pointer value carries the 32-bit handle. Another
    // Lua type, a missing game or a handle without a target leaves the pointer null, which is
    // logged as "nil".
    if (lua_type(lua, 1) == LUA_TLIGHTUSERDATA && game)
        target = game->GetScriptHost()->GetHandleTarget(uint32_t(reinterpret_cast<uintptr_t>(lua_touserdata(lua, 1))),
                                                        AIScriptHost::kHandleObject);
    lua_pushstring(lua, target ? Hex(static_cast<Object*>(target)->GetID()).c_str() : "nil");
    // Tells Lua that one value, the string just pushed, is the result.
    return 1;
}

// Handlers of the three sensor events that record "<event> <self> <own ID> <other> <other ID>".
std::vector<AIScriptKit::HandlerRecipe> Recorders(const std::string& model, const std::string& tag, unsigned flags = 0)
{
    // Builds Lua source for each event. For model "Probe" and an empty tag the first one reads
    // function Probe.onSensorCollisionBegin(own, other, otherID) rec('onSensorCollisionBegin',
    // selfID(), own, idOf(other), otherID) end. The tag goes in front of the event name, so that a
    // line from another model can be told from the probe's.
    std::vector<AIScriptKit::HandlerRecipe> handlers;
    for (const char* event : {"onSensorCollisionBegin", "onSensorCollision", "onSensorCollisionEnd"})
        handlers.emplace_back(event,
                              "function " + model + "." + event + "(own, other, otherID) rec('" + tag + event +
                                  "', selfID(), own, idOf(other), otherID) end",
                              flags);
    return handlers;
}

// Gives each test a temporary data folder, a current game, the recording probe model and an empty
// scene marked as loaded. Objects made by Sensor belong to the scene alone, so the pointers the
// tests keep are valid just as long as the object stays in it.
class SceneSensorsTest : public KernelObjectsTest
{
protected:
    void SetUp() override
    {
        KernelObjectsTest::SetUp();
        data = new ScopedDataPath(dir.Path() + "/");
        game = VEK_NEW(Game, kMemoryTagNone);
        Kernel::GetInstance().SetCurrentGame(game);
        lua_State* lua = game->GetScriptHost()->GetLuaState();
        // The recorder script supplies rec and the log that the handlers write to, so it has to
        // run before a handler does.
        ASSERT_TRUE(game->GetScriptHost()->RunString(AIScriptKit::kRecorder));
        lua_register(lua, "selfID", &SelfID);
        lua_register(lua, "idOf", &IdOf);
        // The model lies in a folder: messages name it by its last part.
        model = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe("Bots/Probe", {}, {}, {}, Recorders("Probe", "")));
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(game->AddSceneReference(String("S"), 0));
        scene = game->GetScene(CRC32::ComputeString("S", 0));
        ASSERT_NE(scene, nullptr);
        // Marked by hand, since nothing is loaded from a file here. Clear resets the scene's
        // flags, which is why Reset sets this one again.
        scene->SetFlag(Scene::kFlagLoaded, true);
    }
    void TearDown() override
    {
        // The objects, and the AI instances they carry, go first, while the game and the models
        // still exist. After that the game is detached from the kernel before its reference is
        // dropped, and the test's own references to the models go last.
        scene->Clear();
        Kernel::GetInstance().SetCurrentGame(nullptr);
        game->Release();
        // A test that builds more models puts them in this list and leaves their release to the
        // teardown.
        for (AIModel* m : extraModels) m->Release();
        model->Release();
        delete data;
        KernelObjectsTest::TearDown();
    }
    // A sensor object with one sphere of radius 1 (or a box of half size 1) at its origin,
    // filed in the scene under id (0: a new one), carrying the probe model when ai.
    Object* Sensor(const Vector3& at, bool ai = true, uint32_t id = 0, uint8_t type = ObjectSensorAttributes::kShapeTypeSphere)
    {
        // The shape is set up before the object enters the scene, and the bounding volumes are
        // computed at the end, when place and shape are final.
        Object* o = Factory().CreateObject(ObjectAttributes::kTypeSensor, id);
        o->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        ObjectSensorAttributes* s = o->GetSensorAttributes();
        uint32_t                i;
        EXPECT_TRUE(s->AddShape(i));
        s->SetShapeTypeAt(i, type);
        if (type == ObjectSensorAttributes::kShapeTypeBox) s->SetBoxAt(i, Vector3(-1, -1, -1), Vector3(1, 1, 1));
        // A given identifier has to survive the filing, because some tests depend on its exact
        // bits or on the order it gives. With 0 the scene hands out the next free one.
        EXPECT_TRUE(id ? scene->AddObjectKeepingID(o) : scene->AddObject(o));
        if (ai)
        {
            EXPECT_TRUE(o->CreateAIController());
            EXPECT_NE(o->GetAIController()->AddInstance(model), nullptr);
        }
        o->ComputeBoundingVolumes();
        // Drops the creator's reference. The scene's reference keeps the object alive, so the
        // returned pointer is borrowed and dangles once the object is removed.
        o->Release();
        return o;
    }
    static void Place(Object* o, const Vector3& at)
    {
        // Moving and recomputing belong together here: the caller can run a frame straight away
        // and the pass works from the new place.
        o->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        o->ComputeBoundingVolumes();
    }
    // One frame: the scene update, then the game's message flush; the events heard, as
    // "<event> <self> <own ID> <other> <other ID>".
    std::vector<std::string> Frame()
    {
        // The update only queues the sensor messages. Without the flush after it no handler would
        // run and the log would stay empty.
        scene->Update(0.1f, -1);
        game->GetMessageManager().Flush();
        return Heard();
    }
    std::vector<std::string> Heard()
    {
        std::vector<std::string> out;
        lua_State* lua = game->GetScriptHost()->GetLuaState();
        // Each log entry is a list of parts; they are joined with single spaces into one line to
        // compare.
        for (const std::vector<std::string>& e : AIScriptKit::ReadLog(lua))
        {
            std::string line;
            // The separator is left out while the line is still empty, so no line starts with a
            // space.
            for (const std::string& part : e) line += (line.empty() ? "" : " ") + part;
            out.push_back(line);
        }
        // Empties the log, so that a call returns just the events recorded since the call before
        // it.
        game->GetScriptHost()->RunString("log = {}");
        return out;
    }
    // Every object out, the pairs forgotten, and the scene ready again.
    void Reset()
    {
        scene->Clear();
        scene->SetFlag(Scene::kFlagLoaded, true);
        // Called for its side effect: events left over in the log must not show up in the next
        // case.
        Heard();
    }
    static std::string Id(const Object* o) { return Hex(o->GetID()); }
    // What the pair of a and b sends to both on a frame of the given event.
    static std::vector<std::string> Both(const std::vector<std::string>& events, const Object* x, const Object* y)
    {
        // Gives all lines of x first, then those of y, each in the order of the event list. For
        // kBeginFrame with a and b that is begin and collision heard by a, then begin and
        // collision heard by b. The order matters, since the tests compare whole vectors. Both
        // sensor IDs are written as #0, so this fits only sensors whose ID was not changed.
        std::vector<std::string> out;
        for (const Object* self : {x, y})
            for (const std::string& e : events)
                out.push_back(e + " " + Id(self) + " #0 " + Id(self == x ? y : x) + " #0");
        return out;
    }

    TempDir                dir;
    // Held by pointer so that it can be made after the base fixture's setup and deleted before the
    // base fixture's teardown.
    ScopedDataPath*        data  = nullptr;
    Game*                  game  = nullptr;
    AIModel*               model = nullptr;
    std::vector<AIModel*>  extraModels;
    // Borrowed from the game, which is why the teardown clears it but does not release it.
    Scene*                 scene = nullptr;
};

// The frame on which a contact starts sends two events to each side: the begin event and, right
// after it, the ordinary collision event. Later frames send the second one alone, and the frame
// that ends the contact sends just the end event.
const std::vector<std::string> kBeginFrame = {"onSensorCollisionBegin", "onSensorCollision"};
const std::vector<std::string> kOnFrame    = {"onSensorCollision"};
const std::vector<std::string> kEndFrame   = {"onSensorCollisionEnd"};

// Pins down the edge of each shape test. Spheres of radius 1 at distance 2.0 touch and do not
// count as overlapping, whereas a sphere touching a box face does count. A box turned by 45
// degrees reaches the square root of 2, about 1.414, along X, so it meets the other box up to
// about 2.414: 2.3 overlaps and 2.5 does not. Unturned, it would already miss at 2.3.
TEST_F(SceneSensorsTest, ShapeTestsDecideOverlaps)
{
    const uint8_t sphere = ObjectSensorAttributes::kShapeTypeSphere, box = ObjectSensorAttributes::kShapeTypeBox;
    Quaternion    eighth;
    eighth.SetFromAxisAngle(Vector3(0, 1, 0), kQuarterTurn / 2);
    struct Case
    {
        const char* what;
        uint8_t     typeA, typeB;
        float       x; // B's position along X; A sits at the origin
        // Turns B by 45 degrees about Y before the frame.
        bool        turned;
        bool        overlap;
    };
    const Case cases[] = {
        {"spheres that just touch", sphere, sphere, 2.0f, false, false},
        {"spheres that cross", sphere, sphere, 1.9f, false, true},
        {"a sphere that just touches a box", sphere, box, 2.0f, false, true},
        {"a sphere short of a box", sphere, box, 2.01f, false, false},
        {"a box that just touches a sphere", box, sphere, 2.0f, false, true},
        {"a turned box reaching a box", box, box, 2.3f, true, true},
        {"a turned box short of a box", box, box, 2.5f, true, false},
    };
    for (const Case& c : cases)
    {
        Object* a = Sensor(Vector3(0, 0, 0), true, 0, c.typeA);
        Object* b = Sensor(Vector3(c.x, 0, 0), true, 0, c.typeB);
        if (c.turned)
        {
            b->GetTransform().SetRotation(eighth, Transform::kParentSpace);
            b->ComputeBoundingVolumes();
            // The separating-axis test itself agrees.
            Vector3 axesA[3] = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};
            // The world axes under B's rotation are B's own axes, as the box test wants them.
            // Calling that test directly shows whether a wrong answer comes from the geometry or
            // from the pass around it.
            Vector3 axesB[3] = {eighth.RotateVector(axesA[0]), eighth.RotateVector(axesA[1]), eighth.RotateVector(axesA[2])};
            EXPECT_EQ(Geometry::BoxesIntersect(Vector3(1, 1, 1), Vector3(0, 0, 0), axesA, Vector3(1, 1, 1),
                                               Vector3(c.x, 0, 0), axesB),
                      c.overlap)
                << c.what;
        }
        const std::vector<std::string> heard = Frame();
        EXPECT_EQ(heard, c.overlap ? Both(kBeginFrame, a, b) : std::vector<std::string>()) << c.what;
        // Without this the two objects of this case would overlap those of the next one, which
        // also sit around the origin.
        Reset();
    }
}

// Follows one pair through its life: begin with collision, collision alone, end, then silence.
// Centres 1.5 apart overlap since the radii add up to 2; at 5 they do not.
TEST_F(SceneSensorsTest, APairBeginsLastsAndEndsOnBothObjects)
{
    Object* a = Sensor(Vector3(0, 0, 0));
    Object* b = Sensor(Vector3(1.5f, 0, 0));
    // Different IDs on the two sides show that each handler gets its own sensor's ID first and the
    // partner's second.
    a->GetSensorAttributes()->SetIDAt(0, 4);
    b->GetSensorAttributes()->SetIDAt(0, 9);
    const std::string ia = Id(a), ib = Id(b);
    EXPECT_EQ(Frame(), (std::vector<std::string>{"onSensorCollisionBegin " + ia + " #4 " + ib + " #9",
                                                 "onSensorCollision " + ia + " #4 " + ib + " #9",
                                                 "onSensorCollisionBegin " + ib + " #9 " + ia + " #4",
                                                 "onSensorCollision " + ib + " #9 " + ia + " #4"}));
    EXPECT_EQ(Frame(), (std::vector<std::string>{"onSensorCollision " + ia + " #4 " + ib + " #9",
                                                 "onSensorCollision " + ib + " #9 " + ia + " #4"}));
    Place(b, Vector3(5, 0, 0));
    EXPECT_EQ(Frame(), (std::vector<std::string>{"onSensorCollisionEnd " + ia + " #4 " + ib + " #9",
                                                 "onSensorCollisionEnd " + ib + " #9 " + ia + " #4"}));
    EXPECT_TRUE(Frame().empty());
    // The pair is dropped once its end has been reported, so a later contact would begin afresh.
    EXPECT_EQ(scene->GetSensorPairCount(), 0u);
}

// Two sensors meet when the category of each shares a bit with the mask of the other. With 1/2
// against 2/1 both checks hold (1 and 1, 2 and 2). With 1/1 against 2/1 A's category passes B's
// mask, but B's category 2 shares nothing with A's mask 1, so the pair is refused. The last case
// uses bit 15, the highest of the 16.
TEST_F(SceneSensorsTest, CategoriesAndMasksMustMatchBothWaysAndOneIDMakesOnePair)
{
    struct Case
    {
        uint16_t categoryA, maskA, categoryB, maskB;
        bool     meet;
    };
    for (const Case c : {Case{1, 1, 1, 1, true}, Case{1, 2, 2, 1, true}, Case{1, 2, 2, 2, false}, Case{1, 1, 2, 1, false},
                         Case{0x8000, 0x4000, 0x4000, 0x8000, true}})
    {
        Object* a = Sensor(Vector3(0, 0, 0));
        Object* b = Sensor(Vector3(1, 0, 0));
        a->GetSensorAttributes()->SetCategoryAt(0, c.categoryA);
        a->GetSensorAttributes()->SetMaskAt(0, c.maskA);
        b->GetSensorAttributes()->SetCategoryAt(0, c.categoryB);
        b->GetSensorAttributes()->SetMaskAt(0, c.maskB);
        EXPECT_EQ(Frame(), c.meet ? Both(kBeginFrame, a, b) : std::vector<std::string>()) << c.categoryA << "/" << c.maskA;
        Reset();
    }

    // Two sensors of one object with one ID touching the other's sensor: one pair.
    Object*  a = Sensor(Vector3(0, 0, 0));
    Object*  b = Sensor(Vector3(1, 0, 0));
    uint32_t second;
    ASSERT_TRUE(a->GetSensorAttributes()->AddShape(second));
    // The added sphere lies 0.5 from b's, so both shapes of a overlap b. They carry the same ID,
    // and the pair is told by objects and sensor IDs rather than by shape index, hence one pair
    // and one set of events.
    a->GetSensorAttributes()->SetSphereAt(second, Vector3(0.5f, 0, 0), 1);
    EXPECT_EQ(Frame(), Both(kBeginFrame, a, b));
    EXPECT_EQ(scene->GetSensorPairCount(), 1u);
}

TEST_F(SceneSensorsTest, PassRules)
{
    // Neither object has an AI controller: never tested.
    Sensor(Vector3(0, 0, 0), false);
    // The two overlap, yet no pair is even stored, because nobody could hear about it.
    Sensor(Vector3(1, 0, 0), false);
    EXPECT_TRUE(Frame().empty());
    EXPECT_EQ(scene->GetSensorPairCount(), 0u);
    Reset();

    // Sensors made inactive, or the object itself: the end event on the next pass.
    for (int way = 0; way < 2; ++way)
    {
        // Both ways start from the same running contact; the loop then switches off either b's
        // only sensor or b as a whole.
        Object* a = Sensor(Vector3(0, 0, 0));
        Object* b = Sensor(Vector3(1, 0, 0));
        EXPECT_EQ(Frame(), Both(kBeginFrame, a, b));
        if (way == 0) b->GetSensorAttributes()->SetActiveAt(0, false);
        else b->SetStateFlag(Object::kStateForcedInactive, true);
        // An inactive object's messages are dropped on delivery: only the active one hears it.
        const std::vector<std::string> ends = Both(kEndFrame, a, b);
        // The first entry is the line that a hears. With b itself inactive its own line is
        // missing, although the pair still ends for both ways. The empty frame after it shows that
        // the end is reported once.
        EXPECT_EQ(Frame(), way == 0 ? ends : std::vector<std::string>{ends[0]}) << way;
        EXPECT_TRUE(Frame().empty());
        Reset();
    }

    // A partner gone meanwhile gets nothing; the survivor hears the end with no object.
    {
        Object* a = Sensor(Vector3(0, 0, 0));
        Object* b = Sensor(Vector3(1, 0, 0));
        Frame();
        // The scene held the last reference, so b is gone after this line and must not be used
        // again, not even for its identifier. The expected text therefore has "nil" in the place
        // of the partner, while the partner's sensor ID is still known from the pair.
        ASSERT_TRUE(scene->RemoveObject(b, true));
        EXPECT_EQ(Frame(), (std::vector<std::string>{"onSensorCollisionEnd " + Id(a) + " #0 nil #0"}));
        Reset();
    }

    // Without a current game the pass does nothing and the pair keeps its state.
    {
        Object* a = Sensor(Vector3(0, 0, 0));
        Object* b = Sensor(Vector3(1, 0, 0));
        Frame();
        // With no game there is nobody to deliver messages. Though b is moved far away and two
        // updates run, the pair is neither ended nor dropped.
        Kernel::GetInstance().SetCurrentGame(nullptr);
        Place(b, Vector3(9, 0, 0));
        scene->Update(0.1f, -1);
        scene->Update(0.1f, -1);
        EXPECT_EQ(scene->GetSensorPairCount(), 1u);
        Kernel::GetInstance().SetCurrentGame(game);
        // Moved back before the next pass with a game, so that pass finds the contact as it was
        // left and reports a plain collision.
        Place(b, Vector3(1, 0, 0));
        EXPECT_EQ(Frame(), Both(kOnFrame, a, b)) << "continued, not begun again";
        // Clear forgets the pair without an end event.
        scene->Clear();
        EXPECT_EQ(scene->GetSensorPairCount(), 0u);
        // Flushing after the clear would deliver an end message had one been queued.
        game->GetMessageManager().Flush();
        EXPECT_TRUE(Heard().empty());
        // The clear dropped the flag; the scene is left as the setup made it.
        scene->SetFlag(Scene::kFlagLoaded, true);
    }
}

// Puts four instances on one controller and expects the probe's lines alone. The other recording
// models use a tag, so a line that slips through names its source. The partner b has no AI
// controller: one controller in the pair is enough for it to be tested, and b itself hears
// nothing.
TEST_F(SceneSensorsTest, OnlyEnabledInstancesWhoseModelsAnswerTheEventHearIt)
{
    // Beside the probe: a model without the handlers, one whose handlers answer custom events
    // only, and a disabled instance of a recording model.
    AIModel* silent = AIScriptKit::BuildModel(
        dir, AIScriptKit::ModelRecipe("Silent", {}, {}, {}, {{"onHit", "function Silent.onHit() rec('silent') end"}}));
    AIModel* custom   = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe("Custom", {}, {}, {}, Recorders("Custom", "custom ", 2)));
    AIModel* disabled = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe("Off", {}, {}, {}, Recorders("Off", "off ")));
    ASSERT_TRUE(silent && custom && disabled);
    extraModels = {silent, custom, disabled};
    Object* a = Sensor(Vector3(0, 0, 0), false);
    ASSERT_TRUE(a->CreateAIController());
    AIController* controller = a->GetAIController();
    ASSERT_NE(controller->AddInstance(silent), nullptr);
    ASSERT_NE(controller->AddInstance(custom), nullptr);
    AIInstance* off = controller->AddInstance(disabled);
    ASSERT_NE(off, nullptr);
    // The instance stays on the controller with its recording handlers in place; being disabled is
    // the sole reason for its silence.
    off->SetEnabled(false);
    ASSERT_NE(controller->AddInstance(model), nullptr);
    Object* b = Sensor(Vector3(1, 0, 0), false);
    EXPECT_EQ(Frame(), (std::vector<std::string>{"onSensorCollisionBegin " + Id(a) + " #0 " + Id(b) + " #0",
                                                 "onSensorCollision " + Id(a) + " #0 " + Id(b) + " #0"}));
}

TEST_F(SceneSensorsTest, IdentifiersDifferingInBits23To30AreToldApart)
{
    Object* low  = Sensor(Vector3(-1.5f, 0, 0), true, 0x00000005u);
    Object* high = Sensor(Vector3(1.5f, 0, 0), true, 0x00800005u);
    Object* mid  = Sensor(Vector3(0, 0, 0), true, 7);
    // Overlaps nothing, so it must not appear in the expected lines.
    Object* far  = Sensor(Vector3(40, 0, 0), true, 8);
    (void)far;
    const std::string l = Id(low), h = Id(high), m = Id(mid);
    // The pair of low and mid comes first, then that of high and mid. In the second pair high is
    // heard before mid even though its identifier is the larger, so the order within a pair is not
    // simply ascending.
    EXPECT_EQ(Frame(), (std::vector<std::string>{
                           "onSensorCollisionBegin " + l + " #0 " + m + " #0", "onSensorCollision " + l + " #0 " + m + " #0",
                           "onSensorCollisionBegin " + m + " #0 " + l + " #0", "onSensorCollision " + m + " #0 " + l + " #0",
                           "onSensorCollisionBegin " + h + " #0 " + m + " #0", "onSensorCollision " + h + " #0 " + m + " #0",
                           "onSensorCollisionBegin " + m + " #0 " + h + " #0", "onSensorCollision " + m + " #0 " + h + " #0"}));
    EXPECT_EQ(scene->GetSensorPairCount(), 2u);
}

// Six spheres of radius 1 stand one unit apart. Direct neighbours overlap, while those two apart
// just touch, which does not count for spheres, so there are five pairs.
TEST_F(SceneSensorsTest, ASteadyPassAllocatesNothing)
{
    for (int i = 0; i < 6; ++i) Sensor(Vector3(float(i), 0, 0));
    // The first frames may allocate, as storage grows to its working size and the pairs begin.
    // They also empty the log each time.
    for (int warm = 0; warm < 3; ++warm) Frame();
    for (int frame = 0; frame < 3; ++frame)
    {
        // The two readings enclose the sensor pass alone. The flush comes after them, so whatever
        // the handlers allocate is not counted.
        const uint32_t before = Memory::GetAllocationCount();
        scene->UpdateSensors();
        EXPECT_EQ(Memory::GetAllocationCount(), before) << frame;
        game->GetMessageManager().Flush();
    }
    // The log is not read within the loop, so it holds all three frames: 3 times 5 pairs times 2
    // objects, 30 lines.
    EXPECT_EQ(Heard().size(), 3u * 5 * 2) << "each frame: five neighbour pairs, both objects";
}

// A pair whose owners stay put and whose shapes stay the same keeps its answer without being
// worked out again; a change of size, turn or place of either is seen on the next pass.
TEST_F(SceneSensorsTest, AStillPairIsNotTestedAgainUntilAShapeOrPlacementChanges)
{
    Object* a = Sensor(Vector3(0, 0, 0));
    // A wide sphere that meets nothing of b keeps the objects' boxes overlapping, so that
    // every step below reaches the shape test.
    ObjectSensorAttributes* wide = a->GetSensorAttributes();
    uint32_t                i;
    ASSERT_TRUE(wide->AddShape(i));
    wide->SetShapeTypeAt(i, ObjectSensorAttributes::kShapeTypeSphere);
    wide->SetSphereAt(i, Vector3(0, 0, 0), 5);
    // With a category and mask of its own this sphere does not match b's sensor, so it adds no
    // pair and no shape test to the counts.
    wide->SetCategoryAt(i, 2);
    wide->SetMaskAt(i, 2);
    a->ComputeBoundingVolumes();
    // b's sphere lies off its centre, towards a: at 1.9 from a's.
    Object* b = Sensor(Vector3(2.2f, 0, 0));
    // The offset puts the sphere's centre at 2.2 - 0.3 = 1.9, just inside the reach of 2. Being
    // off-centre also makes a turn of b matter, which it would not for a sphere at the object's
    // origin.
    b->GetSensorAttributes()->SetSphereAt(0, Vector3(-0.3f, 0, 0), 1);
    b->ComputeBoundingVolumes();
    EXPECT_EQ(Frame(), Both(kBeginFrame, a, b));
    // Counter after the first frame. Two more still frames must report the contact without raising
    // it.
    const uint64_t tested = scene->GetSensorShapeTestCount();
    EXPECT_EQ(Frame(), Both(kOnFrame, a, b));
    EXPECT_EQ(Frame(), Both(kOnFrame, a, b));
    EXPECT_EQ(scene->GetSensorShapeTestCount(), tested) << "nothing changed";

    Quaternion half;
    half.SetFromAxisAngle(Vector3(0, 1, 0), 2 * kQuarterTurn);
    struct Step
    {
        const char*                     what;
        std::function<void()>           change;
        // Points to one of the shared lists at the top; the loop compares the address to tell a
        // beginning from an end.
        const std::vector<std::string>* heard;
    };
    // Each step starts from the state the one before left, so their order is fixed. Radius 0.85
    // gives a reach of 1.85, short of 1.9; radius 1 restores the contact. Half a turn swings the
    // offset to the far side, centre at 2.5, and the contact ends. Moving b to 1.6 puts the centre
    // at 1.6 + 0.3 = 1.9 again.
    const Step steps[] = {
        {"b's sphere shrunk", [&] { b->GetSensorAttributes()->SetSphereAt(0, Vector3(-0.3f, 0, 0), 0.85f); }, &kEndFrame},
        {"b's sphere grown back", [&] { b->GetSensorAttributes()->SetSphereAt(0, Vector3(-0.3f, 0, 0), 1); }, &kBeginFrame},
        {"b turned, its sphere away from a", [&] { b->GetTransform().SetRotation(half, Transform::kParentSpace); }, &kEndFrame},
        {"b moved nearer", [&] { Place(b, Vector3(1.6f, 0, 0)); }, &kBeginFrame},
    };
    for (const Step& step : steps)
    {
        step.change();
        b->ComputeBoundingVolumes();
        const uint64_t before = scene->GetSensorShapeTestCount();
        EXPECT_EQ(Frame(), Both(*step.heard, a, b)) << step.what;
        // One change costs one shape test, and the still frame that follows costs none, whether
        // the kept answer is yes or no.
        EXPECT_EQ(scene->GetSensorShapeTestCount(), before + 1) << step.what;
        if (step.heard == &kBeginFrame) EXPECT_EQ(Frame(), Both(kOnFrame, a, b)) << step.what;
        else EXPECT_TRUE(Frame().empty()) << step.what;
        EXPECT_EQ(scene->GetSensorShapeTestCount(), before + 1) << step.what << ": tested again while still";
    }
}

// A plain pointer without a reference, so that removing the object from its scene really frees it.
Object* g_doomed = nullptr;

// destroyNow(): takes the doomed object out of its scene at once, with its last reference.
int DestroyNow(lua_State*)
{
    // Reads the scene from the object before the removal frees it. The pointer is then set to
    // null, so a second call does nothing.
    if (g_doomed) g_doomed->GetScene()->RemoveObject(g_doomed, true);
    g_doomed = nullptr;
    return 0;
}

// Covers an object that is freed while the scene is still walking its objects. The sensor with
// identifier 1 is already in the frame's list when object 2 destroys it from its script; if its
// entry stayed, the sensor pass after the walk would use freed memory.
TEST_F(SceneSensorsTest, ASensorDestroyedLaterInTheWalkLeavesTheFrameList)
{
    lua_register(game->GetScriptHost()->GetLuaState(), "destroyNow", &DestroyNow);
    AIModel* killer = AIScriptKit::BuildModel(
        dir, AIScriptKit::ModelRecipe("Killer", {}, {}, {}, {{"onInit", "function Killer.onInit() rec('destroyed') destroyNow() end"}}));
    ASSERT_NE(killer, nullptr);
    extraModels = {killer};
    // In identifier order: the doomed sensor (listed first), the object whose first update
    // destroys it, and a sensor that overlaps it.
    Object* doomed = Sensor(Vector3(0, 0, 0), true, 1);
    // An object without attributes: it carries the script and is no sensor itself. Its identifier
    // 2 puts it between the two sensors.
    Object* k      = Factory().CreateObject(0, 2);
    ASSERT_TRUE(scene->AddObjectKeepingID(k));
    ASSERT_TRUE(k->CreateAIController());
    ASSERT_NE(k->GetAIController()->AddInstance(killer), nullptr);
    k->Release();
    Object* witness = Sensor(Vector3(1, 0, 0), true, 3);
    g_doomed        = doomed;
    // Taken after all objects are made, so that the drop by one below can come only from the
    // doomed object.
    const uint32_t live = Factory().GetUsedCount();
    // No begin event is heard, although the doomed sensor and the witness stood just 1 apart.
    EXPECT_EQ(Frame(), (std::vector<std::string>{"destroyed"}));
    EXPECT_EQ(Factory().GetUsedCount(), live - 1) << "the doomed object was freed during the walk";
    // Asserted rather than expected, because the next check reads the first element.
    ASSERT_EQ(scene->GetFrameSensors().GetCount(), 1u);
    EXPECT_EQ(scene->GetFrameSensors()[0], witness);
    EXPECT_EQ(scene->GetSensorPairCount(), 0u);
}

// ---------------------------------------------------------------- picking

class SceneSensorPickingTest : public KernelObjectsTest
{
protected:
    void TearDown() override
    {
        // The scene is a member and would otherwise hold its objects until after the base
        // fixture's teardown.
        scene.Clear();
        KernelObjectsTest::TearDown();
    }
    Object* Sensor(const Vector3& at, uint8_t id, uint8_t type = ObjectSensorAttributes::kShapeTypeSphere)
    {
        Object* o = Factory().CreateObject(ObjectAttributes::kTypeSensor, 0);
        o->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        uint32_t i;
        EXPECT_TRUE(o->GetSensorAttributes()->AddShape(i));
        o->GetSensorAttributes()->SetIDAt(i, id);
        o->GetSensorAttributes()->SetShapeTypeAt(i, type);
        if (type == ObjectSensorAttributes::kShapeTypeBox)
            o->GetSensorAttributes()->SetBoxAt(i, Vector3(-1, -1, -1), Vector3(1, 1, 1));
        // No frame runs in these tests and picking passes over inactive objects, so the flag is
        // set by hand.
        o->SetActivityFlag(Object::kActivityActive, true);
        EXPECT_TRUE(scene.AddObject(o));
        o->ComputeBoundingVolumes();
        o->Release();
        return o;
    }
    // Bundles a query's return value with its outputs, so the three queries can be checked alike.
    struct Hit
    {
        bool    hit;
        Object* object;
        float   distance;
        uint8_t id;
    };
    // The three queries: any ID, IDs in [lo, hi], and exactly lo.
    Hit Any(const Ray& ray)
    {
        // The outputs start with values that no query should leave behind. A miss that forgot to
        // write them would show up in ExpectNone.
        Hit h{true, reinterpret_cast<Object*>(1), -1.0f, 77};
        h.hit = scene.GetFirstHitSensor(ray, h.object, h.distance, h.id);
        return h;
    }
    Hit InRange(const Ray& ray, uint8_t lo, uint8_t hi)
    {
        Hit h{true, reinterpret_cast<Object*>(1), -1.0f, 77};
        h.hit = scene.GetFirstHitSensorWithIDInRange(ray, lo, hi, h.object, h.distance, h.id);
        return h;
    }
    Hit WithID(const Ray& ray, uint8_t id)
    {
        Hit h{true, reinterpret_cast<Object*>(1), -1.0f, 0};
        h.hit = scene.GetFirstHitSensorWithID(ray, id, h.object, h.distance);
        // This query has no output for the ID, so a hit takes over the one asked for and a miss
        // leaves 0, as ExpectNone wants.
        if (h.hit) h.id = id;
        return h;
    }
    static void ExpectNone(const Hit& h, const char* what)
    {
        // A miss must still write its outputs: no object, the largest float as distance and ID 0.
        EXPECT_FALSE(h.hit) << what;
        EXPECT_EQ(h.object, nullptr) << what;
        EXPECT_EQ(h.distance, 3.4028235e38f) << what;
        EXPECT_EQ(h.id, 0) << what;
    }

    Scene scene;
};

// The distances are squared and measured from the start of the segment to the surface. The sphere
// at -5 is entered at -4, giving 16; the box at -10 is entered at -9, giving 81.
TEST_F(SceneSensorPickingTest, NearestSensorAlongTheSegment)
{
    const uint8_t box = ObjectSensorAttributes::kShapeTypeBox;
    Object*       near = Sensor(Vector3(0, 0, -5), 3);
    Object*       far  = Sensor(Vector3(0, 0, -10), 8, box);
    // The second vector is the end point of the segment, not a direction.
    const Ray     down(Vector3(0, 0, 0), Vector3(0, 0, -20));

    Hit h = Any(down);
    EXPECT_TRUE(h.hit);
    EXPECT_EQ(h.object, near);
    EXPECT_NEAR(h.distance, 16.0f, 1e-4f);
    EXPECT_EQ(h.id, 3);
    h = InRange(down, 0, 255);
    EXPECT_EQ(h.object, near);
    EXPECT_EQ(h.id, 3);
    // The sphere with ID 3 is in front but filtered out, so the search has to go on to the box
    // behind it instead of stopping at the nearest sensor.
    h = WithID(down, 8);
    EXPECT_EQ(h.object, far);
    EXPECT_NEAR(h.distance, 81.0f, 1e-4f);
    h = InRange(down, 4, 200);
    EXPECT_EQ(h.object, far);
    EXPECT_EQ(h.id, 8);
    ExpectNone(InRange(down, 9, 2), "the lowest ID above the highest");
    ExpectNone(WithID(down, 5), "no sensor with that ID");
    // The segment stops at -3.9, a tenth before the sphere's surface.
    ExpectNone(Any(Ray(Vector3(0, 0, 0), Vector3(0, 0, -3.9f))), "the sensor lies beyond the end");
    ExpectNone(Any(Ray(Vector3(0, 5, 0), Vector3(0, 5, -20))), "a segment beside both");

    // Starting inside a box and inside a sphere: distance 0, which nothing beats.
    for (const Vector3& start : {Vector3(0, 0, -10.5f), Vector3(0, 0, -5.5f)})
    {
        // The first start lies within the box and goes on through the sphere, the second lies 0.5
        // from the sphere's centre. The sensor around the start wins in both cases.
        h = Any(Ray(start, Vector3(0, 0, 20)));
        EXPECT_TRUE(h.hit);
        EXPECT_EQ(h.object, start.z < -10 ? far : near);
        EXPECT_EQ(h.distance, 0.0f);
    }

    // Inactive objects, inactive sensors and sensors of another kind are never hit.
    struct Case
    {
        // Each case gives a way to hide a sensor from the queries and the way back. Kind 2 is one
        // that can be hit, so setting it undoes kind 3.
        const char* what;
        void (*hide)(Object*);
        void (*show)(Object*);
    };
    const Case cases[] = {
        {"inactive object", [](Object* o) { o->SetActivityFlag(Object::kActivityActive, false); },
         [](Object* o) { o->SetActivityFlag(Object::kActivityActive, true); }},
        {"inactive sensor", [](Object* o) { o->GetSensorAttributes()->SetActiveAt(0, false); },
         [](Object* o) { o->GetSensorAttributes()->SetActiveAt(0, true); }},
        {"kind 3", [](Object* o) { o->GetSensorAttributes()->SetKindAt(0, 3); },
         [](Object* o) { o->GetSensorAttributes()->SetKindAt(0, 2); }},
    };
    for (const Case& c : cases)
    {
        c.hide(near);
        c.hide(far);
        ExpectNone(Any(down), c.what);
        // Bringing back the far one alone shows that the hidden near one does not block it. The
        // near one follows, so the next case starts with both in place.
        c.show(far);
        EXPECT_EQ(Any(down).object, far) << c.what;
        c.show(near);
    }
}

TEST_F(SceneSensorPickingTest, TiesTurnedScaledBoxesAndStaleVolumes)
{
    // Two sensors of one object at one distance: the first keeps the result.
    Object*  twin = Sensor(Vector3(0, 0, -5), 3);
    uint32_t second;
    // The new sphere coincides with the first, so both give the same distance. The ID tells which
    // one was kept: a later sensor has to be nearer to replace a hit.
    ASSERT_TRUE(twin->GetSensorAttributes()->AddShape(second));
    twin->GetSensorAttributes()->SetIDAt(second, 4);
    twin->ComputeBoundingVolumes();
    const Hit tie = Any(Ray(Vector3(0, 0, 0), Vector3(0, 0, -20)));
    EXPECT_EQ(tie.object, twin);
    EXPECT_EQ(tie.id, 3);

    // A box stretched 3 times along local Z, turned a quarter about Y: it lies along world X.
    Object*    turned = Sensor(Vector3(20, 0, 0), 6, ObjectSensorAttributes::kShapeTypeBox);
    Quaternion q;
    q.SetFromAxisAngle(Vector3(0, 1, 0), kQuarterTurn);
    turned->GetTransform().SetRotation(q, Transform::kParentSpace);
    // The local half size along Z grows from 1 to 3, and the turn lays that length along world X,
    // from 17 to 23. The ray at 22.5 therefore hits the top at height 1, coming from 10: 9 squared
    // is 81.
    turned->GetTransform().SetScale(Vector3(1, 1, 3));
    turned->ComputeBoundingVolumes();
    Hit h = Any(Ray(Vector3(22.5f, 10, 0), Vector3(22.5f, -10, 0)));
    EXPECT_EQ(h.object, turned);
    EXPECT_NEAR(h.distance, 81.0f, 1e-3f);
    // A box scaled but not turned would span -3 to 3 along Z and be hit at 2.5; the turned one
    // spans -1 to 1 there.
    ExpectNone(Any(Ray(Vector3(20, 10, 2.5f), Vector3(20, -10, 2.5f))), "where the unturned box would be");

    // Volumes out of date are brought up to date first.
    Object* moved = Sensor(Vector3(-20, 0, 0), 9);
    // Moved without recomputing, unlike in the helper: the volumes are just marked out of date,
    // and the query has to refresh them before it can find the sensor at -40.
    moved->GetTransform().SetTranslation(Vector3(-40, 0, 0), Transform::kGlobalSpace);
    moved->InvalidateBoundingVolumes(true, false);
    h = Any(Ray(Vector3(-40, 10, 0), Vector3(-40, -10, 0)));
    EXPECT_EQ(h.object, moved);
    EXPECT_NEAR(h.distance, 81.0f, 1e-3f);
    // The query has cleared the mark, so the work is not repeated by the next one.
    EXPECT_EQ(moved->GetActivityFlags() & Object::kActivityBoundsOutOfDate, 0u);
}
} // namespace
