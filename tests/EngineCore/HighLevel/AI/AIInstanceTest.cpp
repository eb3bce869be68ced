/*
 * Runs AIInstance against real Lua scripts and checks which script functions run, in what order,
 * and what state, variables, handles and saved bytes remain. The generated handlers and state
 * functions write their own names to a Lua log, which the tests read and empty between steps, so
 * an expectation covers just the calls since the last read. Small C functions registered in Lua
 * let a running script act back on the engine: change state, call a second instance, make and
 * check handles. Each test gets a fresh game, script host and object. Allocation failures are
 * injected where the tests need a call or a reservation to run short of memory.
 */
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <lua.hpp>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIInstanceStack.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/LuaMemory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/VekX/VekXAIVariable.h"
#include "support/AIScriptKit.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using AIScriptKit::Eval;
using AIScriptKit::HandlerRecipe;
using AIScriptKit::ModelRecipe;
using AIScriptKit::StateRecipe;

namespace
{
// The instance that the test bindings act on from inside a script.
AIInstance* s_other = nullptr;

// changeState(name): the running instance changes state, as a message would make it.
int ChangeStateBinding(lua_State* lua)
{
    // Acts on whatever instance is on top of the stack, so a script may call this only while one
    // of its functions is being run through the stack.
    AIInstanceStack::GetCurrent()->ChangeState(lua_tostring(lua, 1));
    return 0;
}
// callOther(handler): a nested call of another instance's handler.
int CallOtherBinding(lua_State* lua)
{
    // s_other has to be set before the script runs. The result goes back to Lua as a boolean, so
    // the calling script can log whether the nested call succeeded.
    lua_pushboolean(lua, s_other->CallHandler(lua_tostring(lua, 1), 0, nullptr));
    return 1;
}
// keep(): registers a handle, as script operations do, and gives it as a number.
int KeepBinding(lua_State* lua)
{
    AIScriptHost* host = Kernel::GetInstance().GetCurrentGame()->GetScriptHost();
    // Static, so the address stored with the handle stays valid after this function returns.
    static int    target;
    lua_pushnumber(lua, host->RegisterHandle(AIScriptHost::kHandleObject, &target, false));
    return 1;
}
// valid(handle): whether the handle names an entry.
int ValidBinding(lua_State* lua)
{
    AIScriptHost* host = Kernel::GetInstance().GetCurrentGame()->GetScriptHost();
    // lua_tonumber gives 0 for a value that is not a number, so a script passing nil asks about
    // handle 0.
    lua_pushboolean(lua, host->GetHandleEntry(uint32_t(lua_tonumber(lua, 1))) != nullptr);
    return 1;
}

// Handler("Rec0", "onHit") gives "function Rec0.onHit(...) rec('onHit', ...) end". In onEnterFrame
// the rec call stands before changeState, so the log shows the handler first and the leave and
// enter calls it causes after it.
std::string Handler(const std::string& model, const std::string& name)
{
    // onEnterFrame changes state when the test asks for it.
    const std::string extra = name == "onEnterFrame" ? " if switchTo then changeState(switchTo) end" : "";
    return "function " + model + "." + name + "(...) rec('" + name + "', ...)" + extra + " end";
}
// For state S and kind onLeave the function is S_onLeave in the model's table. It logs its name
// before it looks at the global fail, so a function told to fail still appears in the log, and the
// error then makes the call itself fail.
std::string StateScript(const std::string& model, const std::string& state, const std::string& kind)
{
    const std::string member = state + "_" + kind;
    return "function " + model + "." + member + "() rec('" + member + "') if fail == '" + member + "' then error('x') end end";
}
StateRecipe RecordingState(const std::string& model, const std::string& name, unsigned flags = 0)
{
    return StateRecipe(name, StateScript(model, name, "onEnter"), StateScript(model, name, "onLoop"), StateScript(model, name, "onLeave"),
                     flags);
}

// Owns everything a test creates through Model() and Instance(). Instances and models must go
// before the game and the kernel, which is why TearDown empties the lists by hand and does not
// leave it to the destructors.
class AIInstances : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        game = VEK_NEW(Game, kMemoryTagNone);
        // The bindings and the instance stack find the script host through the current game, so
        // this has to be set before any script runs.
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        // The generated functions call rec and the tests read log, so the recorder must be loaded
        // before the first handler or state function runs.
        ASSERT_TRUE(host->RunString(AIScriptKit::kRecorder));
        lua_State* lua = host->GetLuaState();
        lua_register(lua, "changeState", &ChangeStateBinding);
        lua_register(lua, "callOther", &CallOtherBinding);
        lua_register(lua, "keep", &KeepBinding);
        lua_register(lua, "valid", &ValidBinding);
        object = kernel.GetObjectFactory()->CreateObject(0, 0x80000010u);
        ASSERT_TRUE(game->AddRuntimeObject(object->GetID(), object));
    }
    void TearDown() override
    {
        // An instance holds a reference on its model, so the instances are destroyed first, while
        // models, object and game still exist. The game is then taken out of the kernel before it
        // is released, and the kernel shuts down last.
        instances.clear();
        for (AIModel* m : models) m->Release();
        object->Release();
        kernel.SetCurrentGame(nullptr);
        game->Release();
        kernel.Shutdown();
    }
    AIModel* Model(const ModelRecipe& recipe)
    {
        // The list keeps the reference that TearDown releases; a test must not release the
        // returned model itself.
        models.push_back(AIScriptKit::BuildModel(dir, recipe));
        return models.back();
    }
    // The recording model: handlers onInit, onActivate, onDeactivate, onEnterFrame and onHit,
    // states S, T and I, initial state I unless told otherwise.
    AIModel* Recording(const std::string& name, const std::string& initial = "I", unsigned handlerFlags = 0, unsigned stateFlags = 0)
    {
        std::vector<HandlerRecipe> handlers;
        // onHit never gets the flags, so a model whose other handlers are flagged still has one
        // plain handler.
        for (const char* h : {"onInit", "onActivate", "onDeactivate", "onEnterFrame", "onHit"})
            handlers.emplace_back(h, Handler(name, h), std::string(h) == "onHit" ? 0 : handlerFlags);
        return Model(ModelRecipe(name, {"speed"}, {},
                               {RecordingState(name, "S", stateFlags), RecordingState(name, "T"), RecordingState(name, "I")},
                               handlers, initial));
    }
    // The returned reference stays good when more instances are added: the vector may move its
    // unique_ptrs, but not the objects they point to.
    AIInstance& Instance(AIModel* m, bool ownedByObject = true)
    {
        instances.emplace_back(new AIInstance());
        AIInstance& i = *instances.back();
        i.SetModel(m);
        // SetModel already puts the initial state's index here. Setting it back to -1 lets a test
        // tell a state that was really entered from one that was merely preset.
        i.SetStateIndex(-1);
        // Without an owner object the instance behaves as a user's: its first run leaves out
        // onActivate, which then comes from an explicit Activate().
        if (ownedByObject) i.SetOwnerObject(object);
        return i;
    }
    // The names recorded since the last call, then the log emptied.
    std::vector<std::string> Calls()
    {
        std::vector<std::string> names;
        // An entry without fields becomes an empty name instead of being skipped, so an unexpected
        // entry still makes the comparison fail.
        for (const auto& entry : AIScriptKit::ReadLog(host->GetLuaState())) names.push_back(entry.empty() ? "" : entry[0]);
        // Clearing fail as well limits an injected error to one step. switchTo is left alone, so a
        // test that sets it has to clear it.
        host->RunString("log = {} fail = nil");
        return names;
    }
    std::string StateName(const AIInstance& i)
    {
        if (i.GetStateIndex() < 0) return "-1";
        return i.GetModel()->GetStates().GetKeyAt(uint32_t(i.GetStateIndex())).Chars();
    }

    Kernel&                                  kernel = Kernel::GetInstance();
    TempDir                                  dir;
    Game*                                    game   = nullptr;
    AIScriptHost*                            host   = nullptr;
    Object*                                  object = nullptr;
    std::vector<AIModel*>                    models;
    std::vector<std::unique_ptr<AIInstance>> instances;
};

// The underscore matters: inside a test the plain name would find the fixture's Calls() method.
typedef std::vector<std::string> Calls_;
} // namespace

// Each row builds a new model and instance, runs before, drops what that logged, runs act, and
// then compares the log, the returned value and the state name. A state of "-1" means that no
// state is current.
TEST_F(AIInstances, CallOrders)
{
    struct Case
    {
        const char*                             what;
        std::string                             initial;
        bool                                    byObject;
        std::function<void(AIInstance&)>        before; // its calls are not recorded
        std::function<bool(AIInstance&)>        act;
        Calls_                                  calls;
        bool                                    result;
        std::string                             state;
    };
    auto nothing = [](AIInstance&) {};
    auto init    = [](AIInstance& i) { i.Initialize(); };
    auto inS     = [](AIInstance& i) { i.ChangeState("S"); };
    const std::vector<Case> cases = {
        {"unknown handler", "I", true, nothing, [](AIInstance& i) { return i.CallHandler("onMissing", 0, nullptr); }, {}, false, "-1"},
        {"first run before a handler", "I", true, nothing, [](AIInstance& i) { return i.CallHandler("onHit", 0, nullptr); },
         {"onInit", "onActivate", "I_onEnter", "onHit"}, true, "I"},
        {"onInit asked for runs twice", "I", true, nothing, [](AIInstance& i) { return i.CallHandler("onInit", 0, nullptr); },
         {"onInit", "onActivate", "I_onEnter", "onInit"}, true, "I"},
        {"the current state", "I", true, init, [](AIInstance& i) { return i.ChangeState("I"); }, {}, true, "I"},
        {"the initial state first", "I", true, nothing, [](AIInstance& i) { return i.ChangeState("I"); },
         {"onInit", "onActivate", "I_onEnter"}, true, "I"},
        {"a failing onLeave keeps the state", "I", true, inS,
         [](AIInstance& i) {
             // Set inside act, because the Calls() between before and act resets fail to nil.
             Kernel::GetInstance().GetCurrentGame()->GetScriptHost()->RunString("fail = 'S_onLeave'");
             return i.ChangeState("T");
         },
         {"S_onLeave"}, false, "S"},
        {"a failing onEnter keeps the new state", "I", true, init,
         [](AIInstance& i) {
             Kernel::GetInstance().GetCurrentGame()->GetScriptHost()->RunString("fail = 'T_onEnter'");
             return i.ChangeState("T");
         },
         {"I_onLeave", "T_onEnter"}, false, "T"},
        {"first update", "I", true, nothing, [](AIInstance& i) { return i.Update(); }, {"onInit", "onActivate", "I_onEnter"}, true, "I"},
        {"second update", "I", true, init, [](AIInstance& i) { return i.Update(); }, {"onEnterFrame", "I_onLoop"}, true, "I"},
        {"onLoop of the state onEnterFrame entered", "I", true, init,
         [](AIInstance& i) {
             // The handler changes the state in the middle of the update. Update picks the state
             // for onLoop after onEnterFrame returns, so T_onLoop runs and I_onLoop does not.
             Kernel::GetInstance().GetCurrentGame()->GetScriptHost()->RunString("switchTo = 'T'");
             return i.Update();
         },
         {"onEnterFrame", "I_onLeave", "T_onEnter", "T_onLoop"}, true, "T"},
        {"reset in S", "I", true, [](AIInstance& i) { i.ChangeState("S"); i.Reset(); }, [](AIInstance& i) { return i.Update(); },
         {"S_onLeave", "onInit", "onActivate", "I_onEnter"}, true, "I"},
        {"reset in S without initial state", "", true, [](AIInstance& i) { i.ChangeState("S"); i.Reset(); },
         [](AIInstance& i) { return i.Update(); }, {"onInit", "onActivate"}, true, "-1"},
        {"an initial state the table lacks", "Gone", true, init, [](AIInstance& i) { return i.Update(); }, {"onEnterFrame"}, true, "-1"},
        {"a user's first run", "I", false, nothing, [](AIInstance& i) { return i.Update(); }, {"onInit", "I_onEnter"}, true, "I"},
        {"a user's activation", "I", false, init, [](AIInstance& i) { i.Activate(); return true; }, {"onActivate"}, true, "I"},
        {"activation before the first run", "I", true, nothing, [](AIInstance& i) { i.Activate(); return true; },
         {"onInit", "onActivate", "I_onEnter"}, true, "I"},
        {"deactivation before the first run", "I", true, nothing, [](AIInstance& i) { i.Deactivate(); return true; }, {}, true, "-1"},
        {"deactivation", "I", true, init, [](AIInstance& i) { i.Deactivate(); return true; }, {"onDeactivate"}, true, "I"},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        // All rows share one Lua state and a model's functions live in a table under its name, so
        // each row needs its own name: Rec0, Rec1 and so on.
        const std::string name = "Rec" + std::to_string(n++);
        AIModel*          m    = Recording(name, c.initial);
        AIInstance&       i    = Instance(m, c.byObject);
        c.before(i);
        Calls();
        const bool result = c.act(i);
        EXPECT_EQ(Calls(), c.calls) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(StateName(i), c.state) << c.what;
        // switchTo is a Lua global. Left set, it would make onEnterFrame change state in the rows
        // that follow.
        host->RunString("switchTo = nil");
        // Selects the row with the unknown handler: the name is refused before the first run, so
        // asking for a missing handler must not initialize the instance. Deactivation before the
        // first run also logs nothing, but its act returns true.
        if (c.calls.empty() && !c.result)
        {
            EXPECT_FALSE(i.IsInitialized()) << c.what;
        }
    }
}

TEST_F(AIInstances, FlagsKeepTheInstancesOwnCallsAway)
{
    AIModel*    m = Recording("Flagged", "I", AIModelHandler::kCustomEvent, 0);
    AIInstance& i = Instance(m);
    // Unflagged, this first run would log onInit, onActivate and I_onEnter. The state functions
    // carry no flags here, so I_onEnter remains.
    i.Update();
    EXPECT_EQ(Calls(), (Calls_{"I_onEnter"}));
    // onEnterFrame, onActivate and onDeactivate are all flagged, so of these three calls just the
    // state's onLoop reaches the script.
    i.Update();
    i.Activate();
    i.Deactivate();
    EXPECT_EQ(Calls(), (Calls_{"I_onLoop"}));
    EXPECT_TRUE(i.CallHandler("onInit", 0, nullptr)); // by name it still runs
    EXPECT_EQ(Calls(), (Calls_{"onInit"}));

    AIModel*    e = Recording("Empty", "I", AIModelHandler::kEmptyBody, AIModelState::kEmptyOnEnter | AIModelState::kEmptyOnLoop |
                                                                    AIModelState::kEmptyOnLeave);
    AIInstance& j = Instance(e);
    // The first run enters I, whose functions are not flagged; its log is dropped so that the next
    // check covers S and T alone.
    j.Update();
    Calls();
    EXPECT_TRUE(j.ChangeState("S"));
    j.Update();
    EXPECT_TRUE(j.ChangeState("T"));
    EXPECT_EQ(Calls(), (Calls_{"I_onLeave", "T_onEnter"})); // S's bodies are flagged empty
    // The state calls themselves do not look at the flags.
    EXPECT_TRUE(j.CallStateOnEnter("S"));
    // The instance is in T by now. These calls take the state by name and run its function without
    // a transition, so the log has no T_onLeave.
    EXPECT_TRUE(j.CallStateOnLoop("S"));
    EXPECT_TRUE(j.CallStateOnLeave("S"));
    EXPECT_EQ(Calls(), (Calls_{"S_onEnter", "S_onLoop", "S_onLeave"}));
}

// Outer.onHit calls Inner.onPoke and then goes on. The script checks that this names the model
// being run, and names Outer again after the nested call. handle is a Lua global, so Outer can
// read the handle that Inner made.
TEST_F(AIInstances, NestedCallsShareTheOutermostCall)
{
    AIModel* outer = Model(ModelRecipe("Outer", {}, {}, {}, {HandlerRecipe("onHit", "function Outer.onHit() "
                                                                                "rec('outer', this == Outer) "
                                                                                "local ok = callOther('onPoke') "
                                                                                "rec('back', this == Outer, ok, valid(handle)) end")}));
    AIModel* inner = Model(ModelRecipe("Inner", {}, {}, {}, {HandlerRecipe("onPoke", "function Inner.onPoke() "
                                                                                  "rec('inner', this == Inner) "
                                                                                  "handle = keep() end")}));
    AIInstance& caller = Instance(outer);
    AIInstance& callee = Instance(inner);
    // callOther reads this pointer while onHit is running, so it has to be set before the call
    // below.
    s_other            = &callee;
    // Neither model has handlers for the first run or an initial state, so initializing runs no
    // script, and the registration check below still finds the model unregistered.
    caller.Initialize();
    callee.Initialize();
    EXPECT_FALSE(host->IsModelRegistered(outer)); // no call has run yet: the push registers it
    ASSERT_TRUE(caller.CallHandler("onHit", 0, nullptr));
    EXPECT_TRUE(host->IsModelRegistered(outer));
    // Read directly instead of through Calls(), which keeps names only; here the logged values
    // matter. The three values after "back" are the restored this, the result of the nested call
    // and the validity of the handle.
    EXPECT_EQ(AIScriptKit::ReadLog(host->GetLuaState()),
              (std::vector<std::vector<std::string>>{{"outer", "true"}, {"inner", "true"}, {"back", "true", "true", "true"}}));
    // The handle made in the nested call lived until the outermost call returned.
    EXPECT_EQ(Eval(host->GetLuaState(), "return valid(handle)"), "false");
    EXPECT_EQ(host->GetHandleCount(), 0u);
    EXPECT_EQ(AIInstanceStack::GetCount(), 0u);
    EXPECT_EQ(host->GetRunningInstance(), nullptr);
}

TEST_F(AIInstances, TheStackServesTheCurrentGamesHost)
{
    AIModel*    m = Recording("Stack");
    AIInstance& i = Instance(m);
    i.Initialize();
    Calls();

    // A handle made in a nested call is valid after it, until the outermost call returns.
    ASSERT_TRUE(AIInstanceStack::Push(&i));
    // Pushing the same instance again gives depth 2. The first Pop leaves depth 1 with handle,
    // pooled text and running instance intact; the second ends the outermost call and drops the
    // handles.
    ASSERT_TRUE(AIInstanceStack::Push(&i));
    EXPECT_TRUE(AIInstance::IsRunning(&i));
    int            target = 0;
    const uint32_t handle = host->RegisterHandle(AIScriptHost::kHandleObject, &target, false);
    char*          text   = VekX::AIVariable::StringPoolDuplicate("pooled");
    AIInstanceStack::Pop();
    EXPECT_EQ(host->GetHandleTarget(handle, AIScriptHost::kHandleObject), &target);
    EXPECT_STREQ(text, "pooled");
    EXPECT_EQ(host->GetRunningInstance(), &i);
    AIInstanceStack::Pop();
    EXPECT_EQ(host->GetHandleCount(), 0u);
    EXPECT_FALSE(AIInstance::IsRunning(&i));

    // The outermost push empties the string pool; a larger one that cannot be had leaves the
    // pool there is, and the call runs; with no pool at all the call is refused.
    VekX::AIVariable::StringPoolDuplicate("left over");
    ASSERT_TRUE(AIInstanceStack::Push(&i));
    EXPECT_EQ(VekX::AIVariable::GetStringPoolUsed(), 0u);
    AIInstanceStack::Pop();
    const uint32_t capacity = VekX::AIVariable::GetStringPoolCapacity();
    // The new size takes effect at the next outermost push. That push tries to get a pool twice as
    // large, and the injected failure hits this allocation.
    host->SetNativeStringPoolSize(capacity * 2);
    Memory::FailNextAllocations(1);
    bool called = i.CallHandler("onHit", 0, nullptr);
    // Turns the injection off before anything is checked, so that an unused failure cannot hit a
    // later allocation.
    Memory::FailNextAllocations(0);
    EXPECT_TRUE(called);
    EXPECT_FALSE(Calls().empty());
    EXPECT_EQ(VekX::AIVariable::GetStringPoolCapacity(), capacity);
    // With the pool gone, the next push has nothing to fall back on when its allocation fails, so
    // CallHandler returns false and the script does not run.
    VekX::AIVariable::FreeStringPool();
    Memory::FailNextAllocations(1);
    called = i.CallHandler("onHit", 0, nullptr);
    Memory::FailNextAllocations(0);
    EXPECT_FALSE(called);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(AIInstanceStack::GetCount(), 0u);

    // Without a current game nothing is pushed; a pop only shrinks the stack.
    ASSERT_TRUE(AIInstanceStack::Push(&i));
    // One entry is still on the stack. The refused push and call add nothing, so the single Pop
    // brings the count from 1 to 0 even without a game.
    kernel.SetCurrentGame(nullptr);
    EXPECT_FALSE(AIInstanceStack::Push(&i));
    EXPECT_FALSE(i.CallHandler("onHit", 0, nullptr));
    AIInstanceStack::Pop();
    EXPECT_EQ(AIInstanceStack::GetCount(), 0u);
    kernel.SetCurrentGame(game);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(AIInstances, VariablesTakeInitialValuesOnlyAtSetModelAndReset)
{
    AIModel* m = Model(ModelRecipe("Vars", {"speed", "doc", "target"}, {}, {RecordingState("Vars", "I")}, {}, "I"));
    // The types are set on the model's defaults before any instance takes the model, since
    // SetModel builds the instance's variables from them.
    AIVariable::SetType(m->GetVariables().Get(String("doc"))->value, AIVariable::kTypeXML);
    AIVariable::SetType(m->GetVariables().Get(String("target"))->value, AIVariable::kTypeObject);
    AIModel* other = Model(ModelRecipe("Other", {"speed"}));

    AIInstance i;
    const uint32_t references = m->GetRefCount();
    i.SetModel(m);
    EXPECT_EQ(m->GetRefCount(), references + 1);
    EXPECT_EQ(i.GetStateIndex(), 0); // the initial state's index
    // A marker: were the second SetModel to start over, the index would go back to 0.
    i.SetStateIndex(-1);
    i.SetModel(m); // the same model: nothing
    EXPECT_EQ(i.GetStateIndex(), -1);
    ASSERT_EQ(i.GetVariableCount(), 3u);
    // An empty XML value gets one element named "xml".
    XMLNode* root = i.FindVariable("doc")->GetXML()->GetRootElement();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->GetName().Chars(), "xml");

    AIVariable fast;
    fast.SetNumber(9.0f);
    i.GetInitialValues().Add(String("speed"), fast);
    EXPECT_EQ(i.FindVariable("speed")->GetNumber(), 0.0f); // not before the next reset
    i.Reset();
    EXPECT_EQ(i.FindVariable("speed")->GetNumber(), 9.0f);
    i.GetInitialValues().Get(String("speed"))->SetNumber(1.0f);
    EXPECT_EQ(i.FindVariable("speed")->GetNumber(), 9.0f); // a copy

    // The variable and the initial value both refer to the object. ClearObjectReferences resets
    // the live variable to id 0 but leaves the initial value, which still holds the object's id.
    AIVariable::SetObject(*i.FindVariable("target"), object);
    AIVariable objectInitial;
    AIVariable::SetObject(objectInitial, object);
    i.GetInitialValues().Add(String("target"), objectInitial);
    i.ClearObjectReferences(object);
    EXPECT_EQ(i.FindVariable("target")->GetObjectId(), 0u);
    EXPECT_EQ(i.GetInitialValues().Get(String("target"))->GetObjectId(), object->GetID());

    // Changing models gives back the reference on the old one and rebuilds the variables. Other
    // has no states and one variable, hence index -1 and count 1.
    i.SetModel(other);
    EXPECT_EQ(m->GetRefCount(), references);
    EXPECT_EQ(i.GetStateIndex(), -1);
    EXPECT_EQ(i.GetVariableCount(), 1u);

    // Variables that cannot be reserved stay empty, and lookups by name find nothing.
    AIInstance j;
    Memory::FailNextAllocations(1);
    j.SetModel(m);
    Memory::FailNextAllocations(0);
    EXPECT_EQ(j.GetVariableCount(), 0u);
    EXPECT_EQ(j.FindVariable("speed"), nullptr);
    i.SetModel(nullptr);
}

TEST_F(AIInstances, InitialValuesSaveAndLoad)
{
    AIModel* m = Model(ModelRecipe("Vals", {"a", "b", "c"}));
    AIVariable::SetType(m->GetVariables().Get(String("c"))->value, AIVariable::kTypeTable);
    AIInstance i;
    i.SetModel(m);
    File empty;
    ASSERT_TRUE(empty.OpenForWrite(dir.File("empty.bin").c_str()));
    // An empty list is still written, as a single count byte of 0, so a reader finds a count in
    // every case.
    EXPECT_TRUE(i.SaveInitialValues(empty));
    ASSERT_TRUE(empty.Close());
    EXPECT_EQ(dir.ReadFile("empty.bin"), std::string(1, '\0'));

    // Writes the layout by hand: one count byte, then a name and a value per entry. Unlike a real
    // save it can produce repeated or unknown names and a second list.
    auto writeList = [](File& f, std::vector<std::pair<std::string, float>> values) {
        f.WriteUInt8(uint8_t(values.size()));
        for (const auto& v : values)
        {
            f.WriteString(String(v.first.c_str()));
            AIVariable value;
            value.SetNumber(v.second);
            AIVariable::Write(value, f);
        }
    };
    struct Case
    {
        const char*                                          what;
        uint8_t                                              version;
        std::vector<std::vector<std::pair<std::string, float>>> lists;
        bool                                                 result;
        std::vector<std::string>                             names;
    };
    // Version 3 stops after the first list, so c is not read; version 2 reads both. A repeated or
    // unknown name ends the load with false, but the entries read before it stay: with a, zz, b
    // just a is kept.
    const std::vector<Case> cases = {
        {"one list from version 3", 3, {{{"a", 1}, {"b", 2}}, {{"c", 3}}}, true, {"a", "b"}},
        {"two lists up to version 2", 2, {{{"a", 1}}, {{"b", 2}}}, true, {"a", "b"}},
        {"a name in both lists", 2, {{{"a", 1}}, {{"b", 2}, {"a", 3}}}, false, {"a", "b"}},
        {"a name the model lacks", 3, {{{"a", 1}, {"zz", 2}, {"b", 3}}}, false, {"a"}},
    };
    for (const Case& c : cases)
    {
        File w;
        ASSERT_TRUE(w.OpenForWrite(dir.File("lists.bin").c_str()));
        for (const auto& list : c.lists) writeList(w, list);
        ASSERT_TRUE(w.Close());
        File f;
        ASSERT_TRUE(f.OpenForRead(dir.File("lists.bin").c_str()));
        AIInstance j;
        j.SetModel(m);
        EXPECT_EQ(j.LoadInitialValues(f, c.version), c.result) << c.what;
        std::vector<std::string> names;
        for (uint32_t k = 0; k < j.GetInitialValues().GetCount(); ++k) names.push_back(j.GetInitialValues().GetKeyAt(k).Chars());
        EXPECT_EQ(names, c.names) << c.what;
        j.SetModel(nullptr);
    }

    // Values take the default's type first: a number stored for a table variable reads as the
    // stored type, and what is saved loads back.
    AIVariable two;
    two.SetNumber(2.0f);
    i.GetInitialValues().Add(String("a"), two);
    AIVariable list;
    AIVariable::SetType(list, AIVariable::kTypeTable);
    list.GetTable()->AddEmpty(true);
    (*list.GetTable())[0].SetString("x");
    i.GetInitialValues().Add(String("c"), list);
    // Drops the local table before saving. The stored initial value must not depend on it, and the
    // load below still finds one element.
    AIVariable::SetType(list, AIVariable::kTypeNil);
    File w;
    ASSERT_TRUE(w.OpenForWrite(dir.File("saved.bin").c_str()));
    ASSERT_TRUE(i.SaveInitialValues(w));
    ASSERT_TRUE(w.Close());
    File saved;
    ASSERT_TRUE(saved.OpenForRead(dir.File("saved.bin").c_str()));
    AIInstance k;
    k.SetModel(m);
    // What SaveInitialValues writes is the single list of version 3, so it has to be read back
    // with that version.
    ASSERT_TRUE(k.LoadInitialValues(saved, 3));
    EXPECT_EQ(k.GetInitialValues().Get(String("a"))->GetNumber(), 2.0f);
    ASSERT_NE(k.GetInitialValues().Get(String("c"))->GetTable(), nullptr);
    EXPECT_EQ(k.GetInitialValues().Get(String("c"))->GetTable()->GetCount(), 1u);

    AIInstance copy;
    copy.SetModel(m);
    EXPECT_FALSE(copy.CopyInitialValues(nullptr));
    EXPECT_TRUE(copy.CopyInitialValues(&k));
    EXPECT_EQ(copy.GetInitialValues().GetCount(), 2u);
    (*k.GetInitialValues().Get(String("c"))->GetTable())[0].SetNumber(5.0f);
    // The element changed in k is a number now while the copy still holds its string, so
    // CopyInitialValues duplicates the table instead of sharing it.
    EXPECT_EQ((*copy.GetInitialValues().Get(String("c"))->GetTable())[0].GetType(), AIVariable::kTypeString);
    i.SetModel(nullptr);
    k.SetModel(nullptr);
    copy.SetModel(nullptr);
}

TEST_F(AIInstances, MoreThan255InitialValuesKeepTheRecordReadable)
{
    std::vector<std::string> names;
    // Gives v1000 to v1299, 300 different names, which is more than the one-byte count can
    // express.
    for (int n = 0; n < 300; ++n) names.push_back("v" + std::to_string(1000 + n));
    AIModel*   m = Model(ModelRecipe("Many", names));
    AIInstance i;
    i.SetModel(m);
    AIVariable one;
    one.SetNumber(1.0f);
    for (const std::string& n : names) i.GetInitialValues().Add(String(n.c_str()), one);
    LogCapture log;
    File       w;
    ASSERT_TRUE(w.OpenForWrite(dir.File("many.bin").c_str()));
    ASSERT_TRUE(i.SaveInitialValues(w));
    // The list is cut to 255 entries with one log message, and saving still succeeds. Written
    // unchecked, 300 would wrap to 44 in the count byte, and a reader would stop in the middle of
    // the list.
    EXPECT_EQ(log.Entries().size(), 1u);
    w.WriteUInt8(0xAB); // what follows the list in a record
    ASSERT_TRUE(w.Close());
    File f;
    ASSERT_TRUE(f.OpenForRead(dir.File("many.bin").c_str()));
    AIInstance j;
    j.SetModel(m);
    EXPECT_TRUE(j.LoadInitialValues(f, 3));
    EXPECT_EQ(j.GetInitialValues().GetCount(), 255u);
    // Reading the marker byte next proves that the load ended exactly where the written list ends.
    uint8_t next = 0;
    f.ReadUInt8(next);
    EXPECT_EQ(next, 0xAB);
    i.SetModel(nullptr);
    j.SetModel(nullptr);
}

// With the suffix the function name has 308 characters. A name cut to a shorter buffer would miss
// the function, and the log would stay empty.
TEST_F(AIInstances, LongStateNamesAreNeverCut)
{
    const std::string long300(300, 'S');
    // No file name holds the script's name: its function is defined in Lua directly.
    AIModel*          m = Model(ModelRecipe("Long", {}, {}, {StateRecipe(long300)}, {}, long300));
    // Registering first creates the table Long in Lua, which the script on the next line stores
    // its function in.
    ASSERT_TRUE(host->RegisterModel(m));
    ASSERT_TRUE(host->RunString(("Long['" + long300 + "_onEnter'] = function() rec('" + long300 + "_onEnter') end").c_str()));
    AIInstance& i = Instance(m);
    i.Update();
    EXPECT_EQ(Calls(), (Calls_{long300 + "_onEnter"}));
}

TEST_F(AIInstances, RepeatedCallsAllocateNothing)
{
    AIModel* m = Model(ModelRecipe("Perf", {}, {}, {}, {HandlerRecipe("onTick", "function Perf.onTick(n, b) end")}));
    AIInstance& i = Instance(m);
    AIVariable  args[2];
    args[0].SetNumber(1.5f);
    args[1].SetBoolean(true);
    // These calls take the one-time work out of the measurement, such as the first run and
    // registering the model. The thousand calls after them must leave both the Lua and the engine
    // counts unchanged.
    ASSERT_TRUE(i.CallHandler("onTick", 2, args));
    ASSERT_TRUE(i.CallHandler("onTick", 2, args));
    const uint32_t luaBlocks    = LuaMemory::GetAllocationCount();
    const uint32_t engineBlocks = Memory::GetAllocationCount();
    for (int n = 0; n < 1000; ++n) ASSERT_TRUE(i.CallHandler("onTick", 2, args));
    EXPECT_EQ(LuaMemory::GetAllocationCount(), luaBlocks);
    EXPECT_EQ(Memory::GetAllocationCount(), engineBlocks);
}
