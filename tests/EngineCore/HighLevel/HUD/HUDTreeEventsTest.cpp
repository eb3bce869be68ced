/*
 * Checks how a HUDTree turns its input snapshot into messages for the AI models of its user. Most
 * tests fill the snapshot by hand, call SendInputEvents and flush the game's message queue; the
 * handlers, small Lua functions, append what they receive to a log that is read back and compared.
 * The last test starts further out, at the input device, and lets the tree's own input pass fill
 * the snapshot and send. One snapshot lives through a whole test, so its one-frame flags have to
 * be cleared between frames or the same events go out again.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "Platform/PlatformTest.h"
#include "support/AIScriptKit.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using AIScriptKit::HandlerRecipe;
using AIScriptKit::ModelRecipe;

namespace
{
// Mover gets one recording handler per name here. An event that is not in the list would be sent
// to nobody and leave no trace in the log, so a new input event has to be added here before a test
// can see it.
const char* const kAllEvents[] = {"onMouseMove", "onMouseButtonDown", "onMouseButtonUp", "onMouseWheel", "onKeyboardKeyDown",
                                  "onKeyboardKeyUp", "onJoypadStickMove", "onJoypadMove", "onJoypadButtonDown", "onJoypadButtonUp",
                                  "onJoypadButtonPressureChange", "onJoypadIRMove", "onJoypadIRPointerMove", "onTouchSequenceBegin",
                                  "onTouchSequenceChange", "onTouchSequenceEnd"};

// One delivered event: the model that ran it, the handler and its numbers.
struct Got
{
    std::string        model, event;
    std::vector<float> numbers;
};

// A started game whose user 7 runs four models: "Mover" handles every input event, "Other"
// only onMouseMove, "Silent" none of them, and "Custom" declares onMouseMove as a custom event.
// Each handler records its model, its name and its arguments; the game's flush delivers them.
class HUDTreeEventsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The kernel is a singleton shared by all tests of the process, so each test starts it
        // here and shuts it down in TearDown.
        ASSERT_TRUE(kernel.Init(1));
        // The data path and the model folder come before the first Model call, because BuildModel
        // works in the same temporary directory.
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        std::filesystem::create_directories(dir.File("Resources/AIModels"));
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        // The handlers built below call rec, so the recorder script has to run in the game's Lua
        // state before any event is delivered.
        ASSERT_TRUE(host->RunString(AIScriptKit::kRecorder));
        std::vector<HandlerRecipe> all;
        for (const char* e : kAllEvents) all.push_back(Recorder("Mover", e));
        mover  = Model("Mover", all);
        other  = Model("Other", {Recorder("Other", "onMouseMove")});
        silent = Model("Silent", {Recorder("Silent", "onSomethingElse")});
        // Custom has a function of the right name but flagged as a custom event. The first test
        // expects messages for Mover and Other alone, which shows that the name is not enough to
        // receive input.
        custom = Model("Custom", {Recorder("Custom", "onMouseMove", AIModelHandler::kCustomEvent)});
        user   = game->CreatePlayer(7, 0, 0);
        ASSERT_NE(user, nullptr);
        // The order of adding matters: the first test expects Mover's message ahead of Other's.
        for (AIModel* m : {mover, other, silent, custom}) ASSERT_NE(user->GetAIController()->AddInstance(m), nullptr);
        tree = user->GetHUDTree();
        ASSERT_NE(tree, nullptr);
    }
    // Gives back the test's own references to objects, game and models, and stops the kernel last,
    // since the others were created while it ran. The user and its tree came from the game and are
    // not released here.
    void TearDown() override
    {
        for (Object* o : objects) o->Release();
        kernel.SetCurrentGame(nullptr);
        game->Release();
        for (AIModel* m : models) m->Release();
        kernel.Shutdown();
    }
    // Builds the handler's Lua source. Recorder("Other", "onMouseMove") gives "function
    // Other.onMouseMove(...) rec('Other', 'onMouseMove', ...) end", so the log entry holds the
    // model, the event and then the arguments in the order sent.
    static HandlerRecipe Recorder(const std::string& model, const std::string& event, unsigned flags = 0)
    {
        return HandlerRecipe(event, "function " + model + "." + event + "(...) rec('" + model + "', '" + event + "', ...) end", flags);
    }
    // Keeps the model in the list that TearDown releases, so callers may hold the returned pointer
    // until the end of the test but must not release it.
    AIModel* Model(const std::string& name, const std::vector<HandlerRecipe>& handlers)
    {
        AIModel* m = AIScriptKit::BuildModel(dir, ModelRecipe(name, {}, {}, {}, handlers));
        models.push_back(m);
        return m;
    }
    // Creates an active object and registers it with the game under its ID. With a null model the
    // object gets no AI controller at all, which BoundDestinations uses for a destination that
    // cannot receive anything. The checks are EXPECT and not ASSERT because a fatal gtest
    // assertion can only stand in a function returning void.
    Object* NewObject(uint32_t kinds, AIModel* model)
    {
        // The list only grows during a test, so its size makes each ID unique: 0x80000100 for the
        // first object, 0x80000101 for the second.
        Object* o = kernel.GetObjectFactory()->CreateObject(kinds, 0x80000100u + uint32_t(objects.size()));
        o->SetActivityFlag(Object::kActivityActive, true);
        EXPECT_TRUE(game->AddRuntimeObject(o->GetID(), o));
        if (model)
        {
            EXPECT_TRUE(o->CreateAIController());
            o->GetAIController()->AddInstance(model);
        }
        objects.push_back(o);
        return o;
    }
    // Sends the frame's events and delivers them.
    std::vector<Got> Frame()
    {
        tree->SendInputEvents();
        return Deliver();
    }
    // The game's flush, and what the handlers recorded.
    std::vector<Got> Deliver()
    {
        // Handlers run during the flush and not while sending, so the log is read only after it.
        game->GetMessageManager().Flush();
        std::vector<Got> got;
        for (const std::vector<std::string>& entry : AIScriptKit::ReadLog(host->GetLuaState()))
        {
            Got g;
            g.model = entry.size() > 0 ? entry[0] : "";
            g.event = entry.size() > 1 ? entry[1] : "";
            // A number is logged with a leading '#': "#0.5" becomes 0.5. Any other kind of
            // argument becomes -12345, which keeps the argument count right and makes the
            // comparison fail visibly.
            for (size_t i = 2; i < entry.size(); ++i) g.numbers.push_back(entry[i].size() > 1 && entry[i][0] == '#' ? std::stof(entry[i].substr(1)) : -12345.0f);
            got.push_back(g);
        }
        // Empties the log so that the next call returns its own frame's events and none of this
        // one's.
        host->RunString("log = {}");
        return got;
    }
    static std::vector<std::string> Names(const std::vector<Got>& got)
    {
        std::vector<std::string> names;
        for (const Got& g : got) names.push_back(g.event);
        return names;
    }
    // One frame's one-frame flags cleared, as the next snapshot would.
    void Quiet()
    {
        HUDInputSnapshot& in = tree->GetInput();
        in.cursorMoved = in.buttonsPressed = in.buttonsReleased = 0;
        in.wheel = 0;
        in.touchBegan = in.touchChanged = in.touchEnded = 0;
        for (uint32_t w = 0; w < HUDInputSnapshot::kKeyWords; ++w) in.keysPressed[w] = in.keysReleased[w] = 0;
        in.keyEvents.RemoveAll(false);
        for (HUDJoypadSnapshot& pad : in.joypads)
        {
            // The whole pad is reset, not just its changed flags, because button events come from
            // comparing buttons with previousButtons, and a leftover difference would send them
            // again.
            pad = HUDJoypadSnapshot();
        }
    }

    Kernel&               kernel = Kernel::GetInstance();
    TempDir               dir;
    Game*                 game = nullptr;
    AIScriptHost*         host = nullptr;
    AIModel *             mover = nullptr, *other = nullptr, *silent = nullptr, *custom = nullptr;
    std::vector<AIModel*> models;
    std::vector<Object*>  objects;
    GamePlayer*           user = nullptr;
    HUDTree*              tree = nullptr;
};
} // namespace

// With no bindings, an event goes to each of the user's models that handles it, as separate
// messages with equal arguments. The second half covers a degenerate ray and the two cases in
// which there is nobody to send to.
TEST_F(HUDTreeEventsTest, EveryModelHandlingAnEventGetsItsOwnMessage)
{
    HUDInputSnapshot& in = tree->GetInput();
    tree->SetCursorPosition(Vector2(0.5f, -0.25f));
    in.previousCursor = Vector2(0.25f, 0.25f);
    in.cursorMoved    = 1;
    // The ray is two points, start and end. From (1, 2, 3) to (1, 2, 13) the difference is (0, 0,
    // 10), which is sent as the start followed by the unit direction (0, 0, 1).
    const float ray[6] = {1.0f, 2.0f, 3.0f, 1.0f, 2.0f, 13.0f};
    std::copy(ray, ray + 6, in.pointerRay);
    const std::vector<Got> got = Frame();
    // Cursor, its movement since the previous cursor, ray start, ray direction. The movement is
    // 0.5 - 0.25 = 0.25 and -0.25 - 0.25 = -0.5.
    const std::vector<float> expected = {0.5f, -0.25f, 0.25f, -0.5f, 1.0f, 2.0f, 3.0f, 0.0f, 0.0f, 1.0f};
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].model, "Mover");
    EXPECT_EQ(got[1].model, "Other");
    for (const Got& g : got)
    {
        EXPECT_EQ(g.event, "onMouseMove");
        EXPECT_EQ(g.numbers, expected) << g.model;
    }

    // A ray without length has no direction.
    Quiet();
    in.buttonsPressed = 1;
    std::fill(in.pointerRay, in.pointerRay + 6, 4.0f);
    // The end differs from the start by about one millionth, so the points are not equal but still
    // too close to normalise. The direction has to come out as three zeros and not as a huge or
    // undefined number.
    in.pointerRay[5] = 4.0f + 1e-6f;
    const std::vector<Got> press = Frame();
    ASSERT_EQ(press.size(), 1u);
    // A button event puts the button number first and then the cursor without its movement,
    // followed by the six ray values: nine numbers, against ten for a move.
    EXPECT_EQ(press[0].numbers, (std::vector<float>{0.0f, 0.5f, -0.25f, 4.0f, 4.0f, 4.0f, 0.0f, 0.0f, 0.0f}));

    // Without a current game, or a user, nothing is sent and nothing is logged.
    Quiet();
    // A pending move gives both calls something to send, so the empty queue below is due to the
    // absent game or user and not to a quiet frame.
    in.cursorMoved = 1;
    LogCapture log;
    kernel.SetCurrentGame(nullptr);
    tree->SendInputEvents();
    kernel.SetCurrentGame(game);
    tree->SetOwnerUser(nullptr);
    tree->SendInputEvents();
    tree->SetOwnerUser(user);
    // The earlier Frame calls flushed the queue, so anything in it now would come from the two
    // calls above.
    EXPECT_EQ(game->GetMessageManager().GetQueue().GetSize(), 0u);
    EXPECT_TRUE(log.Entries().empty());
}

// Fixes the order of events within a frame, which scripts can observe. Three frames cover it:
// mixed input with key states, ordered key events, and the remaining joypad events.
TEST_F(HUDTreeEventsTest, OneFrameSendsItsEventsInTheirOrder)
{
    HUDInputSnapshot& in = tree->GetInput();
    in.cursorMoved     = 1;
    // Buttons 5 and 6 are set but appear nowhere in the expected list: mouse buttons that high
    // send nothing.
    in.buttonsPressed  = 0x23; // buttons 0, 1 and 5
    in.buttonsReleased = 0x45; // buttons 0, 2 and 6
    in.wheel           = -1;
    in.joypads[0].motion[0]        = Vector3(0.5f, -1.0f, 0.25f);
    in.joypads[0].motionChanged[0] = 1;
    // Keys are reported by rising number and not by the order set here, so key 2 going up comes
    // before key 3 going down, and key 200 comes last.
    HUDInputSnapshot::SetBit(in.keysPressed, 3, true);
    HUDInputSnapshot::SetBit(in.keysReleased, 2, true);
    HUDInputSnapshot::SetBit(in.keysPressed, 200, true);
    // Only the begin flag is set, yet the expected list ends with a begin and a change: a starting
    // touch sends both.
    in.touchBegan = 1;
    std::vector<Got> got = Frame();
    // Mouse buttons are walked by number, down before up for each: 0 down, 0 up, 1 down, 2 up.
    // Sending all downs first would put 1 down ahead of 0 up and fail here.
    const std::vector<std::string> expected = {"onMouseMove",       "onMouseButtonDown", "onMouseButtonUp",       "onMouseButtonDown",
                                               "onMouseButtonUp",   "onMouseWheel",      "onJoypadMove",          "onKeyboardKeyUp",
                                               "onKeyboardKeyDown", "onKeyboardKeyDown", "onTouchSequenceBegin", "onTouchSequenceChange"};
    // onMouseMove goes to Other too.
    got.erase(std::remove_if(got.begin(), got.end(), [](const Got& g) { return g.model != "Mover"; }), got.end());
    ASSERT_EQ(Names(got), expected);
    EXPECT_EQ(got[1].numbers[0], 0.0f);
    EXPECT_EQ(got[2].numbers[0], 0.0f);
    EXPECT_EQ(got[3].numbers[0], 1.0f);
    EXPECT_EQ(got[4].numbers[0], 2.0f);
    EXPECT_EQ(got[5].numbers, std::vector<float>{-1.0f});
    EXPECT_EQ(got[6].numbers, (std::vector<float>{0.0f, 0.0f, 0.5f, -1.0f, 0.25f}));
    EXPECT_EQ(got[7].numbers, std::vector<float>{2.0f});
    EXPECT_EQ(got[8].numbers, std::vector<float>{3.0f});
    EXPECT_EQ(got[9].numbers, std::vector<float>{200.0f});

    // With key events delivered, the frame's events go in their order instead of the states.
    Quiet();
    // Enabling the keyboard is what makes the tree use keyEvents. Key 3 is still marked as pressed
    // in the states below, and its absence from the result shows that the states are then ignored.
    kernel.GetINPDevice()->EnableKeyboard();
    HUDInputSnapshot::SetBit(in.keysPressed, 3, true);
    // The second field is the key number that the handler receives and the third tells down from
    // up. The order 1, 0, 1 cannot be produced by walking keys by number.
    in.keyEvents.Add(KeyEvent{'b', 1, 1});
    in.keyEvents.Add(KeyEvent{'a', 0, 1});
    in.keyEvents.Add(KeyEvent{'b', 1, 0});
    got = Frame();
    ASSERT_EQ(Names(got), (std::vector<std::string>{"onKeyboardKeyDown", "onKeyboardKeyDown", "onKeyboardKeyUp"}));
    EXPECT_EQ(got[0].numbers, std::vector<float>{1.0f});
    EXPECT_EQ(got[1].numbers, std::vector<float>{0.0f});
    EXPECT_EQ(got[2].numbers, std::vector<float>{1.0f});

    // The other joypad events, each from its change.
    Quiet();
    HUDJoypadSnapshot& pad = in.joypads[2];
    pad.sticks[1]       = Vector2(0.5f, 0.25f);
    pad.stickChanged[1] = 1;
    pad.irDotsChanged   = 1;
    pad.irPointer       = Vector2(0.5f, 0.5f);
    pad.irPointerChanged = 1;
    // Bit 0 is set now and was not before, so button 0 went down; bit 1 was set and is not now, so
    // button 1 went up.
    pad.buttons         = 0x1;
    pad.previousButtons = 0x2;
    pad.pressures[4]    = 0.75f;
    got                 = Frame();
    ASSERT_EQ(Names(got), (std::vector<std::string>{"onJoypadStickMove", "onJoypadIRMove", "onJoypadIRPointerMove", "onJoypadButtonDown",
                                                     "onJoypadButtonUp", "onJoypadButtonPressureChange"}));
    // Joypad number first, then the stick, then its position.
    EXPECT_EQ(got[0].numbers, (std::vector<float>{2.0f, 1.0f, 0.5f, 0.25f}));
    EXPECT_EQ(got[1].numbers.size(), 14u);
    EXPECT_EQ(got[2].numbers.size(), 12u);
    EXPECT_EQ(got[3].numbers, (std::vector<float>{2.0f, 0.0f}));
    EXPECT_EQ(got[4].numbers, (std::vector<float>{2.0f, 1.0f}));
    EXPECT_EQ(got[5].numbers, (std::vector<float>{2.0f, 4.0f, 0.75f}));
}

// Each row is one frame's three touch flags with the events they give, in the order begin, change,
// end. A touch held still sends nothing.
TEST_F(HUDTreeEventsTest, TouchSequencesOverFrames)
{
    HUDInputSnapshot& in = tree->GetInput();
    struct Frame_
    {
        uint8_t                  began, changed, ended;
        std::vector<std::string> expected;
    };
    const Frame_ frames[] = {
        {1, 1, 0, {"onTouchSequenceBegin", "onTouchSequenceChange"}},
        {0, 1, 0, {"onTouchSequenceChange"}},
        {0, 0, 0, {}}, // held still
        {0, 1, 1, {"onTouchSequenceChange", "onTouchSequenceEnd"}},
        // A touch that began and ended between two snapshots: at most a change.
        {0, 1, 0, {"onTouchSequenceChange"}},
    };
    for (const Frame_& f : frames)
    {
        Quiet();
        in.touchBegan   = f.began;
        in.touchChanged = f.changed;
        in.touchEnded   = f.ended;
        EXPECT_EQ(Names(Frame()), f.expected);
    }
    // Points 5-7 are not in the arguments: five points of (pressure, x, y).
    Quiet();
    // Gives each point distinct values, so that a swapped or skipped point shows: point 2 has
    // pressure 3 at (2, -2). The eight points set here exceed the five that are sent, which makes
    // 15 numbers.
    for (uint32_t t = 0; t < 8; ++t) in.touches[t] = TouchPoint{uint8_t(t + 1), 0, float(t), -float(t)};
    in.touchChanged = 1;
    const std::vector<Got> got = Frame();
    ASSERT_EQ(got.size(), 1u);
    std::vector<float> expected;
    for (uint32_t t = 0; t < 5; ++t) expected.insert(expected.end(), {float(t + 1), float(t), -float(t)});
    EXPECT_EQ(got[0].numbers, expected);
}

// Once the tree has a binding, the broadcast to all models stops and only bound events go out,
// each to the one model named.
TEST_F(HUDTreeEventsTest, OneBindingStopsEveryOtherEvent)
{
    HUDInputSnapshot& in = tree->GetInput();
    // A binding's key holds the event type in the top byte and a filter in the low bits. The
    // filter is 0 here, which for mouse buttons means button 0.
    ASSERT_TRUE(tree->AddEventBinding(HUDTree::kEventTypeOnMouseButtonDown << 24, HUDTree::kCurrentUser, String("Mover")));
    in.cursorMoved    = 1;
    // Buttons 0 and 1 are both pressed, but only button 0 passes the filter, hence the single
    // message.
    in.buttonsPressed = 0x3;
    in.wheel          = 1;
    in.touchBegan     = 1;
    const std::vector<Got> got = Frame();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].model, "Mover");
    EXPECT_EQ(got[0].event, "onMouseButtonDown");
    EXPECT_EQ(got[0].numbers[0], 0.0f);
    EXPECT_EQ(got[0].numbers.size(), 9u);
    // A second, duplicate binding is kept: the event goes twice.
    ASSERT_TRUE(tree->AddEventBinding(HUDTree::kEventTypeOnMouseButtonDown << 24, HUDTree::kCurrentUser, String("Mover")));
    // The flags were not cleared since the last frame, so the same press is sent again, once per
    // binding.
    EXPECT_EQ(Frame().size(), 2u);
    tree->Clear();
    EXPECT_TRUE(tree->GetEventBindings().IsEmpty());
}

// Checks where a binding's destination leads, including those that resolve to nothing, which must
// be skipped quietly. The end looks into the raw queue to see how each message is addressed.
TEST_F(HUDTreeEventsTest, BoundDestinations)
{
    HUDInputSnapshot& in = tree->GetInput();
    Object* camera = NewObject(ObjectAttributes::kTypeCamera, mover);
    Object* body   = NewObject(0, mover);
    struct Case
    {
        const char* name;
        uint32_t    destination;
        const char* model;
        std::function<void()> setUp;
        bool        delivered;
    };
    // The cases share one user and run in order, so the main camera or main object set by one
    // stays in place until another replaces it.
    const Case cases[] = {
        {"main camera", HUDTree::kCurrentUserMainCamera, "Mover", [&] { user->SetMainCamera(camera); }, true},
        {"main object", HUDTree::kCurrentUserMainObject, "Mover", [&] { user->SetMainObject(body); }, true},
        {"user", HUDTree::kCurrentUser, "Mover", [] {}, true},
        {"an object without AI models", HUDTree::kCurrentUserMainObject, "Mover", [&] { user->SetMainObject(NewObject(0, nullptr)); }, false},
        {"no main camera", HUDTree::kCurrentUserMainCamera, "Mover", [&] { user->SetMainCamera(nullptr); }, false},
        {"another destination", 7, "Mover", [] {}, false},
        {"a model the destination lacks", HUDTree::kCurrentUser, "Nobody", [] {}, false},
        {"a model without the handler", HUDTree::kCurrentUser, "Silent", [] {}, false},
    };
    for (const Case& c : cases)
    {
        tree->Clear();
        c.setUp();
        tree->AddEventBinding(HUDTree::kEventTypeOnMouseMove << 24, c.destination, String(c.model));
        Quiet();
        in.cursorMoved = 1;
        const std::vector<Got> got = Frame();
        EXPECT_EQ(got.size(), c.delivered ? 1u : 0u) << c.name;
        if (c.delivered && !got.empty()) { EXPECT_EQ(got[0].event, "onMouseMove") << c.name; }
    }
    // The object destination is addressed as an object, the user as a user.
    tree->Clear();
    // The table left an object without AI models as the main object, so body has to be put back
    // before a message can be addressed to it.
    user->SetMainObject(body);
    tree->AddEventBinding(HUDTree::kEventTypeOnMouseMove << 24, HUDTree::kCurrentUserMainObject, String("Mover"));
    tree->AddEventBinding(HUDTree::kEventTypeOnMouseMove << 24, HUDTree::kCurrentUser, String("Mover"));
    Quiet();
    in.cursorMoved = 1;
    // Sends without Frame, because a flush would empty the queue that is inspected next.
    tree->SendInputEvents();
    const Buffer& queue = game->GetMessageManager().GetQueue();
    ASSERT_GT(queue.GetSize(), 3u);
    // A message starts with a two-byte length, low byte first, and its third byte is the kind.
    EXPECT_EQ(queue.GetData()[2], MessageManager::kObjectEvent);
    // The length does not count its own two bytes, so the next message starts at 2 + length. With
    // bytes 30 and 0 the length is 30, the second message starts at 32 and its kind is at 34.
    const uint32_t second = 2u + (uint32_t(queue.GetData()[0]) | uint32_t(queue.GetData()[1]) << 8);
    ASSERT_LT(second + 2, queue.GetSize());
    EXPECT_EQ(queue.GetData()[second + 2], MessageManager::kUserEvent);
    game->GetMessageManager().Flush();
    host->RunString("log = {}");
}

// Each case binds one type and filter against the same busy frame, so whatever is sent has passed
// that filter. Types 3 and 9 and filters beyond the valid range must send nothing.
TEST_F(HUDTreeEventsTest, BoundFilters)
{
    HUDInputSnapshot& in = tree->GetInput();
    struct Case
    {
        const char*              name;
        uint32_t                 type, filter;
        std::vector<std::string> expected;
        std::vector<float>       numbers;
    };
    const Case cases[] = {
        {"key down of the filter's key", HUDTree::kEventTypeOnKeyboardKeyDown, 5, {"onKeyboardKeyDown"}, {5.0f}},
        {"key up of the filter's key", HUDTree::kEventTypeOnKeyboardKeyUp, 6, {"onKeyboardKeyUp"}, {6.0f}},
        {"key down of a key that did not move", HUDTree::kEventTypeOnKeyboardKeyDown, 9, {}, {}},
        {"stick 1 of joypad 0", HUDTree::kEventTypeOnJoypadStickMove, 1, {"onJoypadStickMove"}, {0.0f, 1.0f, 0.5f, -0.5f}},
        {"stick 2 is no filter", HUDTree::kEventTypeOnJoypadStickMove, 2, {}, {}},
        {"button 3 of joypad 0 down", HUDTree::kEventTypeOnJoypadButtonDown, 3, {"onJoypadButtonDown"}, {0.0f, 3.0f}},
        {"button 4 of joypad 0 up", HUDTree::kEventTypeOnJoypadButtonUp, 4, {"onJoypadButtonUp"}, {0.0f, 4.0f}},
        {"button 32 is no filter", HUDTree::kEventTypeOnJoypadButtonDown, 32, {}, {}},
        {"mouse button up of button 0", HUDTree::kEventTypeOnMouseButtonUp, 0, {}, {}},
        {"type 3", 3, 0, {}, {}},
        {"type 9", 9, 0, {}, {}},
    };
    for (const Case& c : cases)
    {
        tree->Clear();
        Quiet();
        HUDInputSnapshot::SetBit(in.keysPressed, 5, true);
        HUDInputSnapshot::SetBit(in.keysReleased, 6, true);
        // Both joypads change in the same way. The filters used mean joypad 0, so an event from
        // joypad 1 would show up as an extra entry.
        for (uint32_t j : {0u, 1u})
        {
            in.joypads[j].sticks[1]       = Vector2(0.5f, -0.5f);
            in.joypads[j].stickChanged[1] = 1;
            // Stick 2 is marked as changed so that its case fails on the filter itself and not for
            // want of a change.
            in.joypads[j].stickChanged[2] = 1;
            // Now 8, before 16: button 3 went down and button 4 went up.
            in.joypads[j].buttons         = 1u << 3;
            in.joypads[j].previousButtons = 1u << 4;
        }
        in.buttonsReleased = 0x2; // button 1 only
        tree->AddEventBinding(c.type << 24 | c.filter, HUDTree::kCurrentUser, String("Mover"));
        const std::vector<Got> got = Frame();
        EXPECT_EQ(Names(got), c.expected) << c.name;
        if (!got.empty()) { EXPECT_EQ(got[0].numbers, c.numbers) << c.name; }
    }
}

// Sending runs every frame, so it must not allocate once the queue has reached its working size.
TEST_F(HUDTreeEventsTest, DispatchAllocatesNothingBeyondTheQueue)
{
    HUDInputSnapshot& in = tree->GetInput();
    in.cursorMoved       = 1;
    // These frames let the queue and anything else built on first use grow before counting starts.
    // The move flag is not cleared, so each later frame sends as well.
    for (int i = 0; i < 3; ++i) Frame();
    uint32_t added = 0;
    for (int frame = 0; frame < 50; ++frame)
    {
        tree->SetCursorPosition(Vector2(float(frame) * 0.01f, 0.0f));
        const uint32_t before = Memory::GetAllocationCount();
        tree->SendInputEvents();
        // Only SendInputEvents lies between the two readings; the flush and the script run after
        // it and may allocate without affecting the result.
        added += Memory::GetAllocationCount() - before;
        game->GetMessageManager().Flush();
        host->RunString("log = {}");
    }
    EXPECT_EQ(added, 0u);
}

// The whole road: events injected into the input device, the tree's input pass, the game's flush.
TEST_F(HUDTreeEventsTest, InjectedInputReachesTheModelsThroughTheInputPass)
{
    INPDevice* input = kernel.GetINPDevice();
    ASSERT_NE(input, nullptr);
    // One frame in the order the data travels: the device takes in its pending events, the tree
    // updates its snapshot and sends, the flush delivers. Only Mover's events are kept, so Other's
    // copy of a mouse move does not count.
    auto pass = [&] {
        input->ProcessEvents();
        tree->UpdateFromInput(false);
        std::vector<Got> got = Deliver();
        got.erase(std::remove_if(got.begin(), got.end(), [](const Got& g) { return g.model != "Mover"; }), got.end());
        return got;
    };
    // Joypad 0's first motion vector is the accelerometer: a change sends onJoypadMove, and
    // nothing else of the joypads (which this platform never changes) comes after the first
    // frame with joypads on.
    PlatformTest::SetAccelerometer(true, 0.25, -0.5, 1.0);
    input->EnableJoypad();
    input->EnableJoypadMotionSensors(0, true);
    std::vector<Got> got = pass();
    // The first frame reports whatever differs from the empty snapshot: joypad 0's vector 0
    // carries the accelerometer.
    const auto accelerometer = std::find_if(got.begin(), got.end(), [](const Got& g) {
        return g.event == "onJoypadMove" && g.numbers.size() == 5 && g.numbers[0] == 0.0f && g.numbers[1] == 0.0f;
    });
    ASSERT_NE(accelerometer, got.end());
    EXPECT_NEAR(accelerometer->numbers[4], 1.0f, 1e-6f);
    // The reading stays the same for three frames, so a repeated event would mean that the change
    // flag outlived its frame.
    for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(Names(pass()), std::vector<std::string>{}) << frame;
    PlatformTest::SetAccelerometer(true, 0.25, -0.5, 0.5);
    got = pass();
    ASSERT_EQ(Names(got), std::vector<std::string>{"onJoypadMove"});
    const Vector3 force = tree->GetInput().joypads[0].motion[0];
    // Compared with the snapshot exactly, because the handler must get the very values stored
    // there; only the check against the injected 0.5 needs a tolerance.
    EXPECT_EQ(got[0].numbers, (std::vector<float>{0.0f, 0.0f, force.x, force.y, force.z}));
    EXPECT_NEAR(force.z, 0.5f, 1e-6f);
    EXPECT_EQ(Names(pass()), std::vector<std::string>{});
    input->EnableJoypadMotionSensors(0, false);
    input->DisableJoypad();

    // The wheel: one event per frame, +1 or -1 whatever the distance turned.
    input->EnableMouse();
    // Takes one frame after enabling the mouse and drops its events, so the loop starts from a
    // settled state.
    pass();
    for (const float turn : {3.0f, -0.5f, 12.0f})
    {
        input->PushWheel(0.0f, turn);
        got = pass();
        got.erase(std::remove_if(got.begin(), got.end(), [](const Got& g) { return g.event != "onMouseWheel"; }), got.end());
        ASSERT_EQ(got.size(), 1u) << turn;
        // Only the sign of the turn survives: 3 gives 1, -0.5 gives -1 and 12 gives 1.
        EXPECT_EQ(got[0].numbers, std::vector<float>{turn > 0 ? 1.0f : -1.0f}) << turn;
    }
    // Nothing was pushed for this frame, so the last turn must not be reported again.
    got = pass();
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const Got& g) { return g.event == "onMouseWheel"; }), 0);
    input->DisableMouse();
    // The accelerometer reading belongs to the platform layer and not to the fixture, so it is
    // reset here to keep it from reaching later tests.
    PlatformTest::Reset();
}
