/*
 * Runs short Lua snippets against the HUD action and timer entries and checks both what the
 * scripts get back and what the C++ HUD tree holds afterwards. Most tests are tables of a snippet
 * and its wanted results written as text, run once with native false and once with native true, so
 * both ways of calling must agree. A typical pass resets the HUDs, empties the captured log, runs
 * the snippet, then compares the results, the log lines and the tree. That order matters, because
 * tags, timers, log entries and Lua globals are shared state that one case could otherwise leave
 * to the next.
 */
#include <cstdio>
#include <functional>
#include <string>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/MemoryReuse.h"
#include "AIScriptAPI_HUDFixture.h"

namespace
{
// The HUD package test with a model "Counter" on the local user, whose handler onTick counts
// in the global gTicks; flush() delivers the queued messages, running(): the number of the
// user's running actions.
class HUDActionsTest : public HUDPackageTest
{
protected:
    // The base set-up has to come first, since the rest works with dir, host, user and lua. The
    // model is then built, registered with the host and given an instance on the user's
    // controller. The timer tests need that instance as the receiver of onTick.
    void SetUp() override
    {
        // A fatal failure inside a called function only returns from that function. The macro
        // carries it out to here, so the steps below do not run on a half-built fixture.
        ASSERT_NO_FATAL_FAILURE(HUDPackageTest::SetUp());
        // The handler reads (gTicks or 0), so the first tick also counts when no test has set the
        // global. The new model goes into models before it is checked, which is why the next line
        // tests models.back().
        models.push_back(AIScriptKit::BuildModel(
            dir, AIScriptKit::ModelRecipe("Counter", {}, {}, {}, {{"onTick", "function Counter.onTick() gTicks = (gTicks or 0) + 1 end"}})));
        ASSERT_NE(models.back(), nullptr);
        ASSERT_TRUE(host->RegisterModel(models.back()));
        ASSERT_NE(user->GetAIController()->AddInstance(models.back()), nullptr);
        // Both probes become plain Lua globals, so snippets call flush() and running() without a
        // table name.
        const std::pair<const char*, lua_CFunction> probes[] = {{"flush", &Flush}, {"running", &Running}};
        for (const auto& probe : probes) lua_register(lua, probe.first, probe.second);
    }

    // Lua takes a plain function pointer, so the probe is static and finds the running test
    // through Current(). The downcast holds because only this class's SetUp registers the probe.
    static int Flush(lua_State*)
    {
        static_cast<HUDActionsTest*>(Current())->game->GetMessageManager().Flush();
        return 0;
    }
    // Counts the local user's running actions in the tree itself, so a snippet can check the
    // scripting entries against it. An action stays in this count after its call until it is
    // stopped or an update finds it done, even when it has no commands.
    static int Running(lua_State* lua)
    {
        lua_pushnumber(lua, static_cast<HUDActionsTest*>(Current())->Tree()->GetRunningActions().GetCount());
        return 1;
    }
    // The bytes of an action built directly, in hexadecimal as bytes() gives them.
    static std::string Hex(HUDAction& action)
    {
        // The text starts and ends with a quote because a snippet's string results are shown
        // quoted, and Hex is compared with such a result as it stands.
        std::string hex = "\"";
        char        digits[4];
        for (uint32_t i = 0; i < action.GetCommands().GetSize(); ++i)
        {
            // Two digits for each byte, with a leading zero, keep the bytes apart: the bytes 4 and
            // 44 give 042c. The buffer of four holds the two digits and the terminator.
            std::snprintf(digits, sizeof digits, "%02x", action.GetCommands().GetData()[i]);
            hex += digits;
        }
        return hex + "\"";
    }
};

// ---------------------------------------------------------------- creation and lookup

TEST_F(HUDActionsTest, CreationLookupAndDestruction)
{
    // Wanted results are the returned values joined by commas, with texts in quotes; kind() gives
    // 6 for an action and 7 for a timer. A tag is read only when exactly two arguments are passed,
    // so (me(), 'a', 1) makes an untagged action. With nil as the user the creating entries and
    // getAction use the local user, whereas getTimerCount(nil) gives 0 although a timer exists. A
    // tag becomes free again as soon as its action is destroyed, even within the same call.
    const Case cases[] = {
        {"tagged", "local a = HUD.newAction(me(), 'a') return kind(a), HUD.getActionTag(a)", "6, \"a\""},
        {"three arguments: no tag", "return HUD.getActionTag(HUD.newAction(me(), 'a', 1)), HUD.getActionCount(me())", "nil, 1"},
        {"one argument: no tag", "return HUD.getActionTag(HUD.newAction(me()))", "nil"},
        {"a number tag", "return HUD.getActionTag(HUD.newAction(me(), 4))", "\"4\""},
        {"one tag twice logs", "HUD.newAction(me(), 'a') return HUD.newAction(me(), 'a'), HUD.getActionCount(me())", "nil, 1"},
        {"a new timer", "local t = HUD.newTimer(me()) return kind(t), timer(t)", "7, false, false, 0, 1, nil"},
        {"counts", "HUD.newAction(me()) HUD.newAction(nil) HUD.newTimer(nil) return HUD.getActionCount(me()), HUD.getTimerCount(me())", "2, 1"},
        {"index -1 is index 0", "HUD.newAction(me()) HUD.newAction(me()) HUD.newTimer(me()) HUD.newTimer(me()) "
                                "return same(HUD.getActionAt(me(), -1), HUD.getActionAt(me(), 0)), "
                                "same(HUD.getTimerAt(me(), -1), HUD.getTimerAt(me(), 0)), kind(HUD.getTimerAt(me(), 1))",
         "true, true, 7"},
        {"index count", "HUD.newAction(me()) HUD.newTimer(me()) "
                        "return HUD.getActionAt(me(), HUD.getActionCount(me())), HUD.getTimerAt(me(), HUD.getTimerCount(me()))",
         "nil, nil"},
        {"every index once", "for _, t in ipairs({'c', 'a', 'b'}) do HUD.newAction(me(), t) end local seen = {} "
                             "for i = 0, HUD.getActionCount(me()) - 1 do seen[#seen + 1] = HUD.getActionTag(HUD.getActionAt(me(), i)) end "
                             "return sorted(seen)",
         "\"a,b,c\""},
        {"a tag looked up twice", "HUD.newAction(me(), 'a') local x, y = HUD.getAction(me(), 'a'), HUD.getAction(nil, 'a') "
                                  "return x ~= y, same(x, y)",
         "true, true"},
        {"an unknown tag", "HUD.newAction(me(), 'a') return HUD.getAction(me(), 'zz'), HUD.getAction(me())", "nil, nil"},
        {"nil as the user", "local a, t = HUD.newAction(nil, 'a'), HUD.newTimer(nil) "
                            "return kind(a), kind(t), HUD.getActionCount(me()), HUD.getTimerCount(me())",
         "6, 7, 1, 1"},
        {"the remote user", "return HUD.newAction(remote(), 'a'), HUD.newTimer(remote()), HUD.getActionCount(remote()), "
                            "HUD.getTimerCount(remote()), HUD.getAction(remote(), 'a'), HUD.getActionAt(remote(), 0), HUD.getTimerAt(remote(), 0)",
         "nil, nil, 0, 0, nil, nil, nil"},
        {"invalid users and other kinds", "HUD.newAction(me(), 'a') HUD.newTimer(me()) "
                                          "return HUD.getActionCount(obj()), HUD.getTimerCount(nil), HUD.getActionAt(gone(), 0), "
                                          "HUD.getTimerAt(obj(), 0), HUD.newAction(notree()), HUD.getActionTag(me()), HUD.getActionTag(beyond())",
         "0, 0, nil, nil, nil, nil, nil"},
        {"a component handle as action", "return HUD.getActionTag(HUD.newComponent(nil, 1, 'c'))", "nil"},
        {"destroyed earlier in the call", "local a, t = HUD.newAction(me(), 'a'), HUD.newTimer(me()) HUD.callAction(me(), 'a') "
                                          "HUD.destroyAction(a) HUD.destroyTimer(t) return kind(a), kind(t), HUD.getActionTag(a), "
                                          "running(), HUD.getActionCount(me()), HUD.getTimerCount(me()), kind(HUD.newAction(me(), 'a'))",
         "nil, nil, nil, 0, 0, 0, 6"},
        {"destroyed through invalid handles", "HUD.newAction(me(), 'a') HUD.newTimer(me()) HUD.destroyAction(beyond()) "
                                              "HUD.destroyAction(obj()) HUD.destroyTimer(me()) HUD.destroyTimer(HUD.getAction(me(), 'a')) "
                                              "return HUD.getActionCount(me()), HUD.getTimerCount(me())",
         "1, 1"},
    };
    RunCases(cases, sizeof cases / sizeof *cases);
    // The repeated tag is tried with me() and then with nil, which share one set of tags. Only the
    // second creation may log, so exactly one line is wanted.
    for (bool native : {false, true})
    {
        ResetHUDs();
        // Emptied after the reset, so that the count below covers the snippet alone.
        log.Clear();
        RunDirect("HUD.newAction(me(), 'a') HUD.newAction(nil, 'a')", native);
        // A fatal check, because the next line reads entry 0.
        ASSERT_EQ(log.Entries().size(), 1u);
        EXPECT_EQ(log.Entries()[0].text, "Could not create action : tag 'a' already in use");
    }
}

// The handles of actions and timers that a template instance held name nothing once it goes.
TEST_F(HUDActionsTest, HandlesOfAnInstancesActionsAndTimersNameNothingOnceItGoes)
{
    for (bool native : {false, true})
    {
        ResetHUDs();
        // The prefix "i." is what ties the action and the timer to the instance "i" that the
        // script destroys below. They are made in C++, so no script holds a handle to them yet.
        Tree()->NewAction("i.a");
        Tree()->NewTimer("i.t");
        SetCaseGlobals(native);
        // The names a and t are left global on purpose: the next snippet is a separate piece of
        // code and could not see locals of this one.
        EXPECT_EQ(Show("a, t = HUD.getAction(me(), 'i.a'), HUD.getTimerAt(me(), 0) return kind(a), kind(t)"), "6, 7");
        // Taken just before the destruction. An action and a timer go together, yet the count may
        // rise by one only: the handles are cleared in a single walk for the whole instance, not
        // one for each object.
        const uint32_t walks = host->GetHandleWalkCount();
        // Four expressions give three values. timer(t) comes last and returns nothing for a dead
        // handle, so it adds no nil to the list.
        EXPECT_EQ(Show("HUD.destroyTemplateInstance(me(), 'i') return kind(a), kind(t), HUD.getActionTag(a), timer(t)"), "nil, nil, nil");
        EXPECT_EQ(host->GetHandleWalkCount(), walks + 1);
        // Drops the handles of this pass before the next mode makes its own.
        host->ResetHandles();
    }
}

// ---------------------------------------------------------------- recording

// What the entries record, byte for byte against the same command built on an action directly.
TEST_F(HUDActionsTest, RecordingMatchesTheActionsOwnBuilding)
{
    // What the reference building names.
    struct Refs
    {
        // The builders capture nothing, so whatever they name is handed to them in this struct. It
        // is filled for each run, because the reset before the run may replace the tree; the
        // pointers are used only during that one build call.
        HUDTree*    tree;
        Object*     object;
        GamePlayer* user;
    };
    struct Recording
    {
        const char*                                       name;
        const char*                                       code; // after a = the action 'a', c = the component 'c'
        // Gives the wanted bytes by making the same command through the action's own methods. The
        // expectation therefore follows the recording format, and a change of that format needs no
        // new bytes here.
        std::function<void(HUDAction&, const Refs&)> build;
        // How many pushes in the snippet fall outside a begin and its end. Each of them records
        // nothing and logs one line.
        int                                               lockedLines;
    };
    // Each row pairs a snippet with the C++ calls that must leave the same bytes. Values without a
    // plain counterpart show the conversion rules: numbers that are too large wrap, negative
    // runtime values become 0, and script values that name no object still take an argument as a
    // null object.
    const Recording cases[] = {
        {"a component and two numbers",
         "HUD.beginActionCommand(a, hud.kCommandTypeSetPosition) HUD.pushActionCommandArgument(a, c) "
         "HUD.pushActionCommandArgument(a, 30) HUD.pushActionCommandArgument(a, 80) HUD.endActionCommand(a)",
         [](HUDAction& r, const Refs& t) {
             // The script's whole numbers 30 and 80 are recorded as floats, and the component
             // handle as the component it names.
             r.BeginCommand(HUDAction::kCommandTypeSetPosition);
             r.PushObjectArgument(t.tree->FindComponent("c"));
             r.PushNumberArgument(30.0f);
             r.PushNumberArgument(80.0f);
             r.EndCommand();
         },
         0},
        {"kind 300 is 44", "HUD.beginActionCommand(a, 300) HUD.endActionCommand(a)",
         [](HUDAction& r, const Refs&) {
             // The kind is kept in eight bits, so 300 is recorded as 300 - 256 = 44.
             r.BeginCommand(44);
             r.EndCommand();
         },
         0},
        {"runtime values", "HUD.beginActionCommand(a, 9) HUD.pushActionCommandRuntimeArgument(a, hud.kRuntimeValueCallArgument0) "
                           "HUD.pushActionCommandRuntimeArgument(a, 300) HUD.pushActionCommandRuntimeArgument(a, -1) HUD.endActionCommand(a)",
         [](HUDAction& r, const Refs&) {
             r.BeginCommand(9);
             r.PushRuntimeArgument(HUDAction::kRuntimeValueCallArgument0);
             // 300 wraps to 44 just as a command kind does, but -1 is recorded as 0 and not as
             // 255, so a negative number does not wrap.
             r.PushRuntimeArgument(44);
             r.PushRuntimeArgument(0);
             r.EndCommand();
         },
         0},
        {"booleans and texts", "HUD.beginActionCommand(a, 29) HUD.pushActionCommandArgument(a, true) HUD.pushActionCommandArgument(a, false) "
                               "HUD.pushActionCommandArgument(a, 'x') HUD.pushActionCommandArgument(a, '') HUD.pushActionCommandArgument(a, '12') "
                               "HUD.endActionCommand(a)",
         [](HUDAction& r, const Refs&) {
             r.BeginCommand(29);
             r.PushBooleanArgument(true);
             r.PushBooleanArgument(false);
             r.PushStringArgument("x");
             r.PushStringArgument("");
             // Lua would turn '12' into a number where one is asked for. The push goes by the
             // value's own type, so it stays a text.
             r.PushStringArgument("12");
             r.EndCommand();
         },
         0},
        {"nil, a table and a function name no object",
         "HUD.beginActionCommand(a, 4) HUD.pushActionCommandArgument(a, nil) HUD.pushActionCommandArgument(a, {}) "
         "HUD.pushActionCommandArgument(a, print) HUD.endActionCommand(a)",
         [](HUDAction& r, const Refs&) {
             r.BeginCommand(4);
             // Each of the three values still takes up an argument. Dropping them would shift the
             // later arguments of a command; a call's own arguments behave differently, since
             // there such values take no slot.
             for (int i = 0; i < 3; ++i) r.PushObjectArgument(nullptr);
             r.EndCommand();
         },
         0},
        {"handles of what commands name", "HUD.beginActionCommand(a, 3) HUD.pushActionCommandArgument(a, obj()) "
                                          "HUD.pushActionCommandArgument(a, me()) HUD.pushActionCommandArgument(a, c) "
                                          "HUD.pushActionCommandArgument(a, a) HUD.pushActionCommandArgument(a, HUD.newTimer(me())) "
                                          "HUD.endActionCommand(a)",
         [](HUDAction& r, const Refs& t) {
             r.BeginCommand(3);
             r.PushObjectArgument(t.object);
             r.PushObjectArgument(t.user);
             r.PushObjectArgument(t.tree->FindComponent("c"));
             // An action may name itself in its own command.
             r.PushObjectArgument(t.tree->FindAction("a"));
             // The snippet makes this timer inside the argument list of the push. It is the only
             // one since the reset, so it sits at index 0.
             r.PushObjectArgument(t.tree->GetTimers().GetAt(0));
             r.EndCommand();
         },
         0},
        // A server or session handle carries a key and a container's address is no object.
        {"other handles name no object", "HUD.beginActionCommand(a, 3) HUD.pushActionCommandArgument(a, raw(9, 4660)) "
                                         "HUD.pushActionCommandArgument(a, raw(10, 4661)) HUD.pushActionCommandArgument(a, raw(8, 4096)) "
                                         "HUD.pushActionCommandArgument(a, raw(12, 8192)) HUD.pushActionCommandArgument(a, beyond()) "
                                         "HUD.pushActionCommandArgument(a, gone()) HUD.endActionCommand(a)",
         [](HUDAction& r, const Refs&) {
             r.BeginCommand(3);
             // Six handles, six null objects: the stale and foreign ones are recorded like nil and
             // log nothing.
             for (int i = 0; i < 6; ++i) r.PushObjectArgument(nullptr);
             r.EndCommand();
         },
         0},
        {"pushes before any begin", "HUD.pushActionCommandArgument(a, 1) HUD.pushActionCommandRuntimeArgument(a, 7)",
         [](HUDAction&, const Refs&) {}, 2},
        {"pushes after the end", "HUD.beginActionCommand(a, 4) HUD.endActionCommand(a) HUD.pushActionCommandArgument(a, true)",
         [](HUDAction& r, const Refs&) {
             // The push of true after the end must leave no trace in the bytes, so the reference
             // does not contain it. Its one log line is what lockedLines counts.
             r.BeginCommand(4);
             r.EndCommand();
         },
         1},
        {"an end while closed", "HUD.beginActionCommand(a, 4) HUD.endActionCommand(a) HUD.endActionCommand(a)",
         [](HUDAction& r, const Refs&) {
             r.BeginCommand(4);
             r.EndCommand();
             // The reference ends twice as well, so the row asks only that the script entry does
             // what the action itself does with a second end, without a log line.
             r.EndCommand();
         },
         0},
        {"a second begin", "HUD.beginActionCommand(a, 4) HUD.pushActionCommandArgument(a, true) HUD.beginActionCommand(a, 5) "
                           "HUD.endActionCommand(a)",
         [](HUDAction& r, const Refs&) {
             // The first command is left open when the second begins. The script entry must pass
             // this on unchanged and neither close the first command nor refuse the second.
             r.BeginCommand(4);
             r.PushBooleanArgument(true);
             r.BeginCommand(5);
             r.EndCommand();
         },
         0},
        {"through invalid action handles", "for _, h in ipairs({beyond(), me(), c, gone()}) do HUD.beginActionCommand(h, 4) "
                                           "HUD.pushActionCommandArgument(h, 1) HUD.pushActionCommandRuntimeArgument(h, 7) HUD.endActionCommand(h) end",
         [](HUDAction&, const Refs&) {}, 0},
    };
    for (bool native : {false, true})
        for (const Recording& c : cases)
        {
            // A new start for each row, since the snippets all create the tags 'a' and 'c' and a
            // tag in use cannot be taken again.
            ResetHUDs();
            log.Clear();
            const std::string got = RunDirect(std::string("local a, c = HUD.newAction(me(), 'a'), HUD.newComponent(nil, 2, 'c') ") + c.code +
                                                  " return bytes(a)",
                                              native);
            // Built only after the snippet has run, because the builders look up the component,
            // the action and the timer that the snippet created. It stands apart from the tree's
            // own actions, so it is given the tree explicitly.
            HUDAction reference;
            reference.SetTree(Tree());
            c.build(reference, Refs{Tree(), objects[0], user});
            EXPECT_EQ(got, Hex(reference)) << c.name << (native ? " (native)" : " (Lua)");
            // Also holds the rows that expect 0 lines to silence: passing an invalid handle is no
            // reason to log.
            ASSERT_EQ(log.Entries().size(), size_t(c.lockedLines)) << c.name;
            for (const LogCapture::Entry& e : log.Entries())
            {
                EXPECT_EQ(e.text, "HUD : Trying to push an argument into a locked action...") << c.name;
                EXPECT_EQ(e.channel, kLogChannelScripting);
                // A push into a closed action is logged at level 'M', whereas the lines of
                // callAction below come at 'W'.
                EXPECT_EQ(e.level, 'M');
            }
        }
    EXPECT_NE(Tree(), nullptr);
}

// ---------------------------------------------------------------- calls

TEST_F(HUDActionsTest, CallsWithArguments)
{
    struct Call
    {
        const char*              name;
        const char*              code; // after a = the action 't'
        const char*              wanted;
        // The expected log lines in the order they appear; an empty list means that the call must
        // be silent.
        std::vector<std::string> lines;
    };
    // callargs(a) gives the number of filled slots and then their values. Values that cannot be
    // passed take no slot and close up: 1, nil, 'x' gives 2, 1, "x" and one log line. There are
    // four slots, and a fifth value is dropped without a line. A call to a running action fails
    // and leaves its slots alone, so 2, 3 after a call with 1 still shows 1, 1. No update runs in
    // these cases, which is why the empty action counts as running.
    const Call cases[] = {
        {"a nil between two", "return HUD.callAction(me(), 't', 1, nil, 'x'), callargs(a)", "true, 2, 1, \"x\"", {"Unsupported argument type"}},
        {"the fifth is dropped", "return HUD.callAction(nil, 't', true, 2, 's', false, 9), callargs(a)", "true, 4, true, 2, \"s\", false", {}},
        {"handles and tables take no slot", "return HUD.callAction(me(), 't', me(), {}, 5, a), callargs(a)", "true, 1, 5",
         {"Unsupported argument type", "Unsupported argument type", "Unsupported argument type"}},
        {"no arguments empty the slots", "HUD.callAction(me(), 't', 1, 2) HUD.stopAction(me(), 't') return HUD.callAction(me(), 't'), callargs(a)",
         "true, 0", {}},
        {"a running action keeps its arguments", "HUD.callAction(me(), 't', 1) return HUD.callAction(me(), 't', 2, 3), callargs(a)",
         "false, 1, 1", {"hud.callAction : action 't' already running"}},
        {"an unknown tag", "return HUD.callAction(me(), 'zz', 1), running()", "false, 0", {"hud.callAction : action 'zz' not found"}},
        {"no tag", "return HUD.callAction(me()), running()", "false, 0", {"hud.callAction : action '' not found"}},
        {"the remote user", "return HUD.callAction(remote(), 't', 1), running(), callargs(a)", "false, 0, 0", {}},
        {"invalid users fall back", "return HUD.callAction(obj(), 't'), HUD.callAction(nil, 't'), running()", "true, false, 1",
         {"hud.callAction : action 't' already running"}},
    };
    for (bool native : {false, true})
        for (const Call& c : cases)
        {
            ResetHUDs();
            log.Clear();
            EXPECT_EQ(RunDirect(std::string("local a = HUD.newAction(me(), 't') ") + c.code, native), c.wanted) << c.name;
            // The number must match before the lines are compared one by one, or the loop could
            // read past the end of the log.
            ASSERT_EQ(log.Entries().size(), c.lines.size()) << c.name;
            for (size_t i = 0; i < c.lines.size(); ++i)
            {
                EXPECT_EQ(log.Entries()[i].text, c.lines[i]) << c.name;
                EXPECT_EQ(log.Entries()[i].channel, kLogChannelScripting);
                EXPECT_EQ(log.Entries()[i].level, 'W');
            }
        }

    // A command that reads the first call argument sees the value passed.
    for (bool native : {false, true})
    {
        // The command records a reference to the first call argument and not a value, so it is
        // looked up when the command runs. Here callAction puts 100 into that slot, update(0) runs
        // the command and ends the action, and the component's opacity must be 100.
        ResetHUDs();
        EXPECT_EQ(RunDirect("local a, c = HUD.newAction(me(), 't'), HUD.newComponent(nil, 2, 'c') "
                            "HUD.beginActionCommand(a, hud.kCommandTypeSetOpacity) HUD.pushActionCommandArgument(a, c) "
                            "HUD.pushActionCommandRuntimeArgument(a, hud.kRuntimeValueCallArgument0) HUD.endActionCommand(a) "
                            "HUD.callAction(me(), 't', 100) update(0) return HUD.isActionRunning(me(), 't')",
                            native),
                  "false");
        EXPECT_EQ(Tree()->FindComponent("c")->opacity, 100);
    }
}

// ---------------------------------------------------------------- controls

// A 1-second linear move of the component c from the centre to the right edge, a quarter of
// the way done.
const char* const kMoving =
    "local c, a = HUD.newComponent(nil, 2, 'c'), HUD.newAction(me(), 'm') "
    "HUD.beginActionCommand(a, hud.kCommandTypeInterpolatePosition) HUD.pushActionCommandArgument(a, c) "
    "HUD.pushActionCommandArgument(a, 100) HUD.pushActionCommandArgument(a, 50) "
    "HUD.pushActionCommandArgument(a, hud.kInterpolatorTypeLinear) HUD.pushActionCommandArgument(a, 1000) HUD.endActionCommand(a) ";

TEST_F(HUDActionsTest, ControlsOfARunningInterpolation)
{
    // The duration is in milliseconds and update() takes seconds, so 0.25 is a quarter of the
    // 1000. Positions of 50 and 100 stand for 0 and 1 on the axis, and the component is then at
    // 0.25.
    const std::string moving = std::string(kMoving) + "HUD.callAction(me(), 'm') update(0.25) ";
    // The same action, recorded but not called, so the component is still at 0.
    const std::string idle   = kMoving;
    // Each row holds a name, a snippet and its wanted results. The inner parentheses in
    // rnd((pos(c))) cut the results of pos to the first, the x position. Stopping leaves x at 0.25
    // while finishing takes it to 1. A paused action still counts as running, and the time spent
    // paused is not made up: a quarter, a pause and another quarter give 0.5. count() shows 0
    // where a question returns no value at all. For a nil user pauseAction uses the local user,
    // but pauseAllActions does nothing.
    const std::string rows[][3] = {
        {"running", moving + "return HUD.isActionRunning(me(), 'm'), HUD.isActionPaused(me(), 'm'), rnd((pos(c)))", "true, false, 0.25"},
        {"stopped", moving + "HUD.stopAction(me(), 'm') local r = HUD.isActionRunning(me(), 'm') update(0.25) return r, rnd((pos(c)))",
         "false, 0.25"},
        {"paused", moving + "HUD.pauseAction(nil, 'm') local p = HUD.isActionPaused(me(), 'm') update(0.25) update(0.25) "
                            "return p, HUD.isActionRunning(me(), 'm'), rnd((pos(c)))",
         "true, true, 0.25"},
        {"resumed", moving + "HUD.pauseAction(me(), 'm') update(0.25) HUD.resumeAction(me(), 'm') update(0.25) "
                             "return HUD.isActionPaused(me(), 'm'), rnd((pos(c)))",
         "false, 0.5"},
        {"finished", moving + "HUD.finishAction(me(), 'm') return HUD.isActionRunning(me(), 'm'), rnd((pos(c)))", "false, 1"},
        {"idle", idle + "HUD.pauseAction(me(), 'm') HUD.resumeAction(me(), 'm') HUD.finishAction(me(), 'm') HUD.stopAction(me(), 'm') "
                        "return HUD.isActionRunning(me(), 'm'), HUD.isActionPaused(me(), 'm'), rnd((pos(c)))",
         "false, false, 0"},
        {"idle and paused", idle + "HUD.pauseAction(me(), 'm') return HUD.isActionPaused(me(), 'm')", "false"},
        {"the remote user", moving + "HUD.stopAction(remote(), 'm') HUD.pauseAction(remote(), 'm') HUD.finishAction(remote(), 'm') "
                                     "return count(HUD.isActionRunning(remote(), 'm')), count(HUD.isActionPaused(notree(), 'm')), "
                                     "HUD.isActionRunning(me(), 'm'), rnd((pos(c)))",
         "0, 0, true, 0.25"},
        {"destroyed while running", moving + "HUD.destroyAction(a) update(0.25) return running(), kind(a), rnd((pos(c)))", "0, nil, 0.25"},
        // All of a user's actions: three moves at once.
        {"all paused and resumed", moving + "HUD.callAction(me(), 'n') HUD.callAction(me(), 'o') HUD.pauseAllActions(me()) "
                                            "local p = HUD.isActionPaused(me(), 'm') and HUD.isActionPaused(me(), 'n') and HUD.isActionPaused(me(), 'o') "
                                            "HUD.resumeAllActions(me()) return p, HUD.isActionPaused(me(), 'n'), running()",
         "true, false, 3"},
        {"all stopped", moving + "HUD.callAction(me(), 'n') HUD.callAction(me(), 'o') HUD.stopAllActions(me()) update(0.25) "
                                 "return running(), rnd((pos(c)))",
         "0, 0.25"},
        {"all finished", moving + "HUD.callAction(me(), 'n') HUD.callAction(me(), 'o') HUD.finishAllActions(me()) "
                                  "return running(), rnd((pos(c)))",
         "0, 1"},
        {"all, for invalid users", moving + "HUD.callAction(me(), 'n') for _, u in ipairs({obj(), remote(), gone()}) do "
                                            "HUD.pauseAllActions(u) HUD.stopAllActions(u) HUD.finishAllActions(u) end HUD.pauseAllActions(nil) "
                                            "return running(), HUD.isActionPaused(me(), 'm'), rnd((pos(c)))",
         "2, false, 0.25"},
    };
    for (bool native : {false, true})
        for (const auto& row : rows)
        {
            ResetHUDs();
            // The rows about all actions call 'n' and 'o', so they must exist before the snippet
            // runs. They have no commands and are counted as running only until the next update,
            // so those rows read running() before one or after stopping everything.
            Tree()->NewAction("n");
            Tree()->NewAction("o");
            log.Clear();
            EXPECT_EQ(RunDirect(row[1], native), row[2]) << row[0] << (native ? " (native)" : " (Lua)");
            // Controls on idle actions, on the remote user and on invalid users must all be
            // silent; only an unknown tag is worth a warning.
            EXPECT_TRUE(log.Entries().empty()) << row[0] << ": " << (log.Entries().empty() ? "" : log.Entries()[0].text);
        }

    // A missing tag: each entry's own warning, and false from the questions.
    for (bool native : {false, true})
    {
        ResetHUDs();
        log.Clear();
        EXPECT_EQ(RunDirect("HUD.stopAction(me(), 'zz') HUD.pauseAction(me(), 'zz') HUD.resumeAction(me(), 'zz') HUD.finishAction(me(), 'zz') "
                            "return HUD.isActionRunning(me(), 'zz'), HUD.isActionPaused(nil, 'zz')",
                            native),
                  "false, false");
        // In the order the snippet calls them: first the four controls, then the two questions,
        // which Lua evaluates from left to right. The index ties each log line to its entry.
        const char* const lines[] = {"stopAction", "pauseAction", "resumeAction", "finishAction", "isActionRunning", "isActionPaused"};
        ASSERT_EQ(log.Entries().size(), 6u);
        for (size_t i = 0; i < 6; ++i)
        {
            EXPECT_EQ(log.Entries()[i].text, std::string("hud.") + lines[i] + " : action 'zz' not found");
            EXPECT_EQ(log.Entries()[i].channel, kLogChannelScripting);
        }
    }

    // Without a local user nothing is logged, and the questions give no value at all.
    game->SetDefaultUserID(99);
    // This comes last because the local user stays switched away for the rest of the test. Here
    // nil and 0 find no user, and count() tells an absent value from false: a returned false would
    // count as 1.
    for (bool native : {false, true})
    {
        log.Clear();
        EXPECT_EQ(RunDirect("HUD.stopAction(nil, 'm') return count(HUD.isActionRunning(nil, 'm')), count(HUD.isActionPaused(0, 'm'))", native),
                  "0, 0");
        EXPECT_TRUE(log.Entries().empty());
    }
}

// ---------------------------------------------------------------- initial and default actions

TEST_F(HUDActionsTest, InitialAndDefaultClickActions)
{
    // Setting an initial action starts it at once. It keeps the arguments of its last call, here
    // the 5, whereas callAction without arguments would empty them. An action that is already
    // running is not restarted: the sleep lasts 1 second, 0.5 passes before the call and 0.6 after
    // it, so at 1.1 it is over, and a restart would still have 0.4 to go. An action of another
    // user's HUD is refused, even for that user.
    const Case cases[] = {
        {"an idle action starts with its arguments", "local a = HUD.newAction(me(), 't') HUD.callAction(me(), 't', 5) HUD.stopAction(me(), 't') "
                                                     "HUD.setInitialAction(me(), a) return HUD.isActionRunning(me(), 't'), callargs(a)",
         "true, 1, 5"},
        {"nil as the user", "local a = HUD.newAction(me(), 't') HUD.setInitialAction(nil, a) return HUD.isActionRunning(me(), 't')", "true"},
        {"a running action", "local a, c = HUD.newAction(me(), 't'), HUD.newComponent(nil, 2) HUD.beginActionCommand(a, hud.kCommandTypeSleep) "
                             "HUD.pushActionCommandArgument(a, 1000) HUD.endActionCommand(a) HUD.callAction(me(), 't') update(0.5) "
                             "HUD.setInitialAction(me(), a) update(0.6) update(0) return HUD.isActionRunning(me(), 't')",
         "false"},
        {"another user's action", "HUD.setInitialAction(me(), theirs(6)) HUD.setInitialAction(remote(), theirs(6)) return running()", "0"},
        {"invalid actions", "HUD.setInitialAction(me(), nil) HUD.setInitialAction(me(), beyond()) "
                            "HUD.setInitialAction(me(), HUD.newComponent(nil, 1)) return running()",
         "0"},
        {"a destroyed action", "local a = HUD.newAction(me(), 't') HUD.destroyAction(a) HUD.setInitialAction(me(), a) return running()", "0"},
    };
    RunCases(cases, sizeof cases / sizeof *cases);

    // The default click actions: Lua only, read (hUser, hAction).
    for (const char* entry : {"setDefaultOnClickAction", "setDefaultOnClickedAction"})
    {
        SCOPED_TRACE(entry);
        // No native version exists for either entry, so the snippets below run in Lua mode only.
        EXPECT_EQ(FindNative("hud", entry), nullptr);
        // Asks the tree each time it is called and picks the slot that belongs to the entry under
        // test, so the same checks serve both entries.
        auto current = [&]() { return std::string(entry) == "setDefaultOnClickAction" ? Tree()->GetDefaultOnClickAction() : Tree()->GetDefaultOnClickedAction(); };
        ResetHUDs();
        const std::string set = std::string("hud.") + entry;
        RunDirect("local a = HUD.newAction(me(), 'd') " + set + "(me(), a)", false);
        // Remembered so that the refused calls below can be shown to leave this very action in
        // place.
        HUDAction* d = Tree()->FindAction("d");
        EXPECT_EQ(current(), d);
        // Five calls that must change nothing. In particular nil does not clear the slot, and the
        // remote user's own action is refused for the remote user, which is why both remote
        // getters are checked afterwards.
        RunDirect(set + "(me(), nil) " + set + "(me(), beyond()) " + set + "(me(), theirs(6)) " + set + "(remote(), theirs(6)) " + set +
                      "(me(), HUD.newComponent(nil, 1))",
                  false);
        EXPECT_EQ(current(), d) << "kept";
        EXPECT_EQ(RemoteTree()->GetDefaultOnClickAction(), nullptr);
        EXPECT_EQ(RemoteTree()->GetDefaultOnClickedAction(), nullptr);
        // With nil as the user the entry works on the local user, and a valid action replaces the
        // one already set.
        RunDirect("local b = HUD.newAction(nil, 'e') " + set + "(nil, b)", false);
        EXPECT_EQ(current(), Tree()->FindAction("e"));
    }
    // A press on an empty part of the HUD runs the default click action.
    ResetHUDs();
    // No component has been made since the reset, so a press anywhere is beside one. The sleep of
    // a second keeps the action running long enough for the check after the press to see it.
    RunDirect("local a = HUD.newAction(me(), 'd') HUD.beginActionCommand(a, hud.kCommandTypeSleep) HUD.pushActionCommandArgument(a, 1000) "
              "HUD.endActionCommand(a) hud.setDefaultOnClickAction(me(), a)",
              false);
    ASSERT_NO_FATAL_FAILURE(PointerPass(Vector2(0.5f, 0.5f), true));
    EXPECT_TRUE(Tree()->IsActionRunning(Tree()->FindAction("d")));
    // Releases the pointer so that the press does not stay open.
    ASSERT_NO_FATAL_FAILURE(PointerPass(Vector2(0.5f, 0.5f), false));
}

// ---------------------------------------------------------------- destroyed actions

// Every slot that can name an action names "old"; old goes and "new" (which sleeps, so that a
// start shows in running()) is made, with and without the allocator handing it old's address.
// No slot may name new: the getters give nil, the timer's tick, a click on the button and one
// beside it start nothing.
TEST_F(HUDActionsTest, NoSlotNamesADestroyedAction)
{
    // The tick time of 0 makes the timer tick in each frame, and the button's size puts 0.1, 0.1
    // on it and 0.9, 0.9 beside it for the clicks below. The returned check shows that a slot was
    // really filled; without it the later nil results would prove nothing.
    const char* const slots =
        "local b = HUD.newComponent(nil, hud.kComponentTypeButton, 'b') HUD.setComponentSize(b, 50, 50) "
        "local k, e = HUD.newComponent(nil, hud.kComponentTypeCheck), HUD.newComponent(nil, hud.kComponentTypeEdit) "
        "local l, s = HUD.newComponent(nil, hud.kComponentTypeList), HUD.newComponent(nil, hud.kComponentTypeSlider) "
        "local t, old = HUD.newTimer(me()), HUD.newAction(me(), 'old') "
        "HUD.setButtonOnClickAction(b, old) HUD.setButtonOnClickedAction(b, old) HUD.setCheckOnCheckedAction(k, old) "
        "HUD.setCheckOnUncheckedAction(k, old) HUD.setEditOnChangedAction(e, old) HUD.setListOnSelectionChangedAction(l, old) "
        "HUD.setSliderOnChangedAction(s, old) for i = 1, 8 do HUD.addComponentEventHandler(b, i, old) end "
        "HUD.setTimerOnTickAction(t, old) HUD.setTimerTickTime(t, 0) hud.setDefaultOnClickAction(me(), old) "
        "hud.setDefaultOnClickedAction(me(), old) return HUD.getButtonOnClickAction(b) ~= nil";
    // Looks the action and the button up again by tag, since the locals of the first snippet are
    // gone. If a slot kept the old address and the new action were placed there, the getters would
    // return the new action instead of nil.
    const char* const replaced =
        "HUD.destroyAction(HUD.getAction(me(), 'old')) local new = HUD.newAction(me(), 'new') "
        "HUD.beginActionCommand(new, hud.kCommandTypeSleep) HUD.pushActionCommandArgument(new, 1000) HUD.endActionCommand(new) "
        "local b = HUD.getComponent(me(), 'b') return HUD.getButtonOnClickAction(b), HUD.getButtonOnClickedAction(b)";
    // Reuse of the address is the harder case: a stale pointer would then point at a live action
    // and look valid.
    for (bool reused : {false, true})
        for (bool native : {false, true})
        {
            SCOPED_TRACE(std::string(reused ? "address reused" : "new address") + (native ? ", native" : ", Lua"));
            ResetHUDs();
            ASSERT_EQ(RunDirect(slots, native), "true");
            // Kept only for its address. The action is destroyed below, so this pointer may be
            // compared but must not be followed.
            const HUDAction* old = Tree()->FindAction("old");
            // Armed with the size of an action so that the block freed by the destruction goes to
            // the next action; 0 turns this off. It has to come after the old action is made and
            // is switched off right after the snippet, so that other allocations are not affected.
            MemoryReuse::Arm(reused ? uint32_t(sizeof(HUDAction)) : 0);
            EXPECT_EQ(RunDirect(replaced, native), "nil, nil");
            MemoryReuse::Arm(0);
            if (reused)
            {
                // Without this the pass could succeed merely because the new action landed
                // elsewhere, and reuse would not have been tested.
                ASSERT_EQ(Tree()->FindAction("new"), old) << "the new action has the old one's address";
            }
            // The script getters cover only the button's two slots. Reading the components
            // directly covers the check, edit, list and slider actions and the event handlers as
            // well.
            for (const HUDElement* c : Tree()->GetComponents().Items())
            {
                for (const HUDAction* a : c->actions) EXPECT_EQ(a, nullptr);
                for (const HUDAction* a : c->eventHandlers) EXPECT_EQ(a, nullptr);
            }
            EXPECT_EQ(Tree()->GetTimers().GetAt(0)->tickAction, nullptr);
            EXPECT_EQ(Tree()->GetDefaultOnClickAction(), nullptr);
            EXPECT_EQ(Tree()->GetDefaultOnClickedAction(), nullptr);
            // With a tick time of 0 both updates bring a tick. An action started by one would
            // still be in its one-second sleep and make running() give 1.
            EXPECT_EQ(RunDirect("HUD.startTimer(HUD.getTimerAt(me(), 0)) update(0.1) update(0.1) return running()", native), "0");
            for (Vector2 at : {Vector2(0.1f, 0.1f), Vector2(0.9f, 0.9f)})
            {
                ASSERT_NO_FATAL_FAILURE(PointerPass(at, true));
                ASSERT_NO_FATAL_FAILURE(PointerPass(at, false));
                // Gives anything the click may have set off one frame to start before the count is
                // read.
                Tree()->Update(0.1f);
                EXPECT_EQ(Tree()->GetRunningActions().GetCount(), 0u) << at.x;
            }
        }
}

// ---------------------------------------------------------------- finish rings

// Actions 1..n each finish the next, the last the first; "go" finishes the first from inside
// the action pass. However long the ring, one update ends it: every action has stopped and no
// finish waits in the queue.
TEST_F(HUDActionsTest, ARingOfFinishesEndsInOnePass)
{
    // all[i % n + 1] closes the ring: with n = 3 action 1 finishes 2, 2 finishes 3 and 3 finishes
    // 1. The sleep after each finish command outlasts update(0.01), so an action that was left out
    // would still be running and be counted in still. The second result also covers "go", which is
    // not part of the ring.
    const char* const ring = "local n = ... local all = {} for i = 1, n do all[i] = HUD.newAction(me(), 'r' .. i) end "
                             "for i = 1, n do local a = all[i] HUD.beginActionCommand(a, hud.kCommandTypeFinishAction) "
                             "HUD.pushActionCommandArgument(a, all[i % n + 1]) HUD.endActionCommand(a) "
                             "HUD.beginActionCommand(a, hud.kCommandTypeSleep) HUD.pushActionCommandArgument(a, 1000) HUD.endActionCommand(a) end "
                             "local go = HUD.newAction(me(), 'go') HUD.beginActionCommand(go, hud.kCommandTypeFinishAction) "
                             "HUD.pushActionCommandArgument(go, all[1]) HUD.endActionCommand(go) "
                             "HUD.callAction(me(), 'go') for i = 1, n do HUD.callAction(me(), 'r' .. i) end update(0.01) "
                             "local still = 0 for i = 1, n do if HUD.isActionRunning(me(), 'r' .. i) then still = still + 1 end end "
                             "return still, running()";
    // The wanted result does not depend on n; the ring of 1000 shows that length does not spread
    // the work over more updates.
    for (int n : {3, 16, 17, 1000})
        for (bool native : {false, true})
        {
            SCOPED_TRACE(std::to_string(n) + (native ? " native" : " Lua"));
            ResetHUDs();
            // The snippet reads its size from "...", so it is wrapped in a function with variable
            // arguments and called at once with n.
            EXPECT_EQ(RunDirect(std::string("return (function(...) ") + ring + " end)(" + std::to_string(n) + ")", native), "0, 0");
            // Empty results from the script are not enough: a finish left in the queue or an
            // action left among the stopping ones would only show in a later update.
            EXPECT_EQ(Tree()->GetQueuedFinishCount(), 0u);
            EXPECT_TRUE(Tree()->GetStoppingActions().IsEmpty());
        }
}

// ---------------------------------------------------------------- timers

// A timer whose tick action sends "onTick" to the user's model Counter; the frames are a
// quarter of a second. fired() gives the frames of 1..n in which the tick came, as digits.
const char* const kTicking =
    "local t, a = HUD.newTimer(me()), HUD.newAction(me(), 'tick') "
    "HUD.beginActionCommand(a, hud.kCommandTypeSendEventToUser) HUD.pushActionCommandRuntimeArgument(a, hud.kRuntimeValueCurrentUser) "
    "HUD.pushActionCommandArgument(a, 'Counter') HUD.pushActionCommandArgument(a, 'onTick') HUD.endActionCommand(a) "
    "HUD.setTimerOnTickAction(t, a) HUD.setTimerTickTime(t, 0.5) "
    "local function fired(n) local s = '' for i = 1, n do local before = gTicks or 0 update(0.25) flush() "
    "if (gTicks or 0) > before then s = s .. i end end return s end ";

// Each snippet is appended to kTicking, so it starts with timer t, its tick action a and a tick
// time of 0.5. fired() delivers the queued events after each frame, because gTicks rises only once
// the model's handler has run.
TEST_F(HUDActionsTest, TimersTickOnTheHUDsClock)
{
    // timer() gives running, paused, elapsed time, tick time and the tag of the tick action, so
    // select(5, ...) picks the tag. Frames of 0.25 reach 0.5 at frames 2 and 4, hence "24".
    // Stopping keeps the elapsed 0.25 but a new start begins at 0, so the tick comes at frame 2.
    // After a pause a start goes on from 0.25 and ticks at frame 1. A tick time of 0 or less ticks
    // in each frame, and NaN, made by 0/0, in none.
    const Case cases[] = {
        // A delivered event ends the outermost call, which empties the handle table: handles are
        // looked up again after one.
        {"half a second", "HUD.startTimer(t) return fired(4), timer(HUD.getTimerAt(me(), 0))", "\"24\", true, false, 0, 0.5, \"tick\""},
        {"not started", "return fired(4)", "\"\""},
        {"stopped", "HUD.startTimer(t) fired(1) HUD.stopTimer(t) return fired(4), timer(t)", "\"\", false, false, 0.25, 0.5, \"tick\""},
        {"started again from 0", "HUD.startTimer(t) fired(1) HUD.stopTimer(t) HUD.startTimer(t) return fired(3)", "\"2\""},
        {"paused by an action and started again",
         "local p = HUD.newAction(me(), 'p') HUD.beginActionCommand(p, hud.kCommandTypePauseTimer) HUD.pushActionCommandArgument(p, t) "
         "HUD.endActionCommand(p) HUD.startTimer(t) fired(1) HUD.callAction(me(), 'p') update(0) local a1, b1, e1 = timer(t) "
         "HUD.startTimer(t) local a2, b2, e2 = timer(t) return a1, b1, e1, a2, b2, e2, fired(1)",
         "false, true, 0.25, true, false, 0.25, \"1\""},
        {"every frame at 0", "HUD.setTimerTickTime(t, 0) HUD.startTimer(t) return fired(3)", "\"123\""},
        {"every frame below 0", "HUD.setTimerTickTime(t, -1) HUD.startTimer(t) return fired(2)", "\"12\""},
        {"never at NaN", "HUD.setTimerTickTime(t, 0/0) HUD.startTimer(t) return fired(3)", "\"\""},
        {"nil keeps the action", "HUD.setTimerOnTickAction(t, nil) HUD.setTimerOnTickAction(t, beyond()) HUD.setTimerOnTickAction(t, c) "
                                 "HUD.setTimerOnTickAction(t, theirs(6)) return select(5, timer(t))",
         "\"tick\""},
        {"another action", "HUD.setTimerOnTickAction(t, HUD.newAction(me(), 'x')) return select(5, timer(t))", "\"x\""},
        {"a destroyed action", "local x = HUD.newAction(me(), 'x') HUD.destroyAction(x) HUD.setTimerOnTickAction(t, x) "
                               "return select(5, timer(t))",
         "\"tick\""},
        {"invalid timers", "for _, h in ipairs({beyond(), me(), a, gone()}) do HUD.startTimer(h) HUD.setTimerTickTime(h, 0) "
                           "HUD.setTimerOnTickAction(h, a) end return fired(2), timer(t)",
         "\"\", false, false, 0, 0.5, \"tick\""},
        {"a destroyed timer", "HUD.startTimer(t) HUD.destroyTimer(t) HUD.startTimer(t) return fired(2), kind(t), HUD.getTimerCount(me())",
         "\"\", nil, 0"},
    };
    for (bool native : {false, true})
        for (const Case& c : cases)
        {
            ResetHUDs();
            // The Lua global outlives the HUD reset, so the count of the previous case has to be
            // cleared by hand.
            host->RunString("gTicks = 0");
            log.Clear();
            EXPECT_EQ(RunDirect(std::string(kTicking) + c.code, native), c.wanted) << c.name << (native ? " (native)" : " (Lua)");
            // Stale, foreign and destroyed handles are among the cases, and none of them may log.
            EXPECT_TRUE(log.Entries().empty()) << c.name << ": " << (log.Entries().empty() ? "" : log.Entries()[0].text);
        }
}

// ---------------------------------------------------------------- from a model's handler

TEST_F(HUDActionsTest, AModelsHandlerRecordsAndCallsAnAction)
{
    // Here the entries are called while a model's own handler runs, not from a direct snippet. Nil
    // as the user must find the local user from there too.
    EXPECT_EQ(RunInHandler(std::string(kMoving) + "local ok = HUD.callAction(nil, 'm') return ok, HUD.isActionRunning(nil, 'm'), HUD.getActionCount(me())"),
              "true, true, 1");
    // One second covers the whole move of 1000 milliseconds, so x must reach the right edge, 1.
    Tree()->Update(1.0f);
    Tree()->Update(0.0f); // the action leaves once its last command is over
    EXPECT_FLOAT_EQ(Tree()->FindComponent("c")->position.x, 1.0f);
    EXPECT_FALSE(Tree()->IsActionRunning(Tree()->FindAction("m")));
}

// ---------------------------------------------------------------- allocations

TEST_F(HUDActionsTest, ControlsAndQuestionsAllocateNothing)
{
    // Set up from C++ so that the script loop only controls and asks. No update follows, so the
    // empty action goes on running through all the passes.
    Tree()->NewAction("t");
    Tree()->CallAction(Tree()->FindAction("t"));
    Tree()->NewTimer(nullptr);
    for (bool native : {false, true})
    {
        SetCaseGlobals(native);
        // The user and timer handles are fetched once, outside the function, which sees them as
        // upvalues. The measured loop then makes no handles of its own, and n uses the answers of
        // both questions.
        ASSERT_TRUE(host->RunString("local u, t = me(), HUD.getTimerAt(me(), 0) "
                                    "function loop() local n = 0 for i = 1, 10000 do "
                                    "if HUD.isActionRunning(u, 't') then n = n + 1 end if HUD.isActionPaused(u, 't') then n = n + 1 end "
                                    "HUD.pauseAction(u, 't') HUD.resumeAction(u, 't') HUD.startTimer(t) HUD.stopTimer(t) "
                                    "end return n end"));
        RunLoopAllocatingNothing(native ? "native" : "Lua", 1);
        // Takes the loop's result off the Lua stack, so that the second mode starts with the stack
        // as the first one found it.
        lua_pop(lua, 1);
        host->ResetHandles();
    }
}
} // namespace
