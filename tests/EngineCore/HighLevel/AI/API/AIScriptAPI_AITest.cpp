/*
 * Runs short Lua texts against the ai script package and checks what they leave behind: recorded
 * values, instance variables, message queue bytes and the arguments a plug-in callback receives.
 * The AIPackage fixture starts a kernel and a game with one object and one user that instances can
 * belong to. Run puts an instance on the running stack, executes the text and reads the log before
 * taking the instance off, because handles end with the outermost call. Parse turns a queue's raw
 * bytes into comparable records, and s_call carries data between a test and the plug-in callback.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <lua.hpp>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIInstanceStack.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_AI.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Game/NativePlugin.h"
#include "EngineCore/HighLevel/Game/NativePluginPackage.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/Kernel/Kernel.h"
#include "support/AIScriptKit.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using AIScriptKit::Eval;
using AIScriptKit::ModelRecipe;
// One entry for each rec call of the script, with one text per value passed. Numbers carry a
// leading '#', so rec(5) gives {"#5"}.
typedef std::vector<std::vector<std::string>> Log;

namespace
{
// What the plug-in callback saw last, and what it answers.
struct PluginCall
{
    // Starts at -1, so a callback that did not run differs from one called with no arguments.
    int                           count = -1;
    std::vector<VekX::AIVariable> in;
    std::vector<VekX::AIVariable> answer;
    // Kept apart from answer.size(), so a test can claim more results than it filled in, or a
    // negative count.
    int                           answerCount = 0;
} s_call;

int Callback(int count, const VekX::AIVariable* in, VekX::AIVariable* out)
{
    s_call.count = count;
    // Copies all 32 slots whatever count says, so the caller's array must hold 32 values.
    s_call.in.assign(in, in + 32);
    for (size_t i = 0; i < s_call.answer.size() && i < 32; ++i) out[i] = s_call.answer[i];
    return s_call.answerCount;
}

// One function with a callback and one without. With a constant count of 0, GetConstantAt has
// nothing to give.
class Package : public NativePluginPackage
{
public:
    const char* GetName() override { return "Pkg"; }
    uint32_t    GetFunctionCount() override { return 2; }
    uint32_t    GetConstantCount() override { return 0; }
    const NativePluginFunction* GetFunctionAt(uint32_t i) override { return &functions[i]; }
    const NativePluginConstant* GetConstantAt(uint32_t) override { return nullptr; }
    NativePluginFunction        functions[2] = {{"call", &Callback}, {"silent", nullptr}};
};
class Plugin : public NativePlugin
{
public:
    uint32_t             GetPackageCount() override { return 1; }
    NativePluginPackage* GetPackageAt(uint32_t) override { return &package; }
    // Held by value, so the pointer from GetPackageAt is good only as long as the plug-in lives.
    Package              package;
};

// One parsed message record.
struct Record
{
    // Stays -1 for a record of the immediate queue, which has no delay field.
    float                    delay = -1;
    uint8_t                  kind  = 0;
    std::vector<uint32_t>    target;
    std::string              model;
    std::vector<std::string> arguments; // "s:text", "n:<float>", "o:<reference>", "b:<0/1>"
};

// Walks the queue record by record. A record is a delay float (delayed queue only), a 16-bit
// length with the low byte first, then that many bytes: kind, target words, name length and name,
// argument count and tagged arguments. The length covers neither itself nor the delay. A state
// change to 'S' for model "Mover" has a length of 1 + 8 + 4 + 6 + 1 + 7 = 27, because both texts
// are stored and counted with their terminators.
std::vector<Record> Parse(const Buffer& queue, bool delayed)
{
    std::vector<Record> out;
    const uint8_t*      d   = queue.GetData();
    uint32_t            at  = 0;
    auto                u32 = [&](uint32_t p) {
        uint32_t v;
        // Fields follow each other without padding, so they are copied out rather than read
        // through a cast pointer.
        std::memcpy(&v, d + p, 4);
        return v;
    };
    while (at < queue.GetSize())
    {
        Record r;
        if (delayed)
        {
            std::memcpy(&r.delay, d + at, 4);
            at += 4;
        }
        const uint32_t end = at + 2 + (uint32_t(d[at]) | uint32_t(d[at + 1]) << 8);
        uint32_t       p   = at + 2;
        r.kind             = d[p++];
        // Kinds below 16 carry two target words and the others one: kind 2 reads {0, object ID},
        // kind 18 reads {7}, the user's number.
        const int words    = r.kind < 16 ? 2 : 1;
        for (int w = 0; w < words; ++w, p += 4) r.target.push_back(u32(p));
        const uint32_t nameLength = u32(p);
        p += 4;
        r.model.assign(reinterpret_cast<const char*>(d + p), nameLength - 1);
        p += nameLength;
        const uint8_t count = d[p++];
        for (uint8_t a = 0; a < count; ++a)
        {
            const uint8_t tag = d[p++];
            if (tag == MessageManager::kTagString)
            {
                const uint32_t length = u32(p);
                p += 4;
                // The stored length includes the terminator. A length of 0 gives an empty text
                // instead of wrapping round.
                r.arguments.push_back("s:" + std::string(reinterpret_cast<const char*>(d + p), length ? length - 1 : 0));
                p += length;
            }
            else if (tag == MessageManager::kTagFloat)
            {
                float f;
                std::memcpy(&f, d + p, 4);
                p += 4;
                char text[32];
                // %g drops trailing zeros, so 1.0f becomes "n:1".
                std::snprintf(text, sizeof(text), "n:%g", double(f));
                r.arguments.push_back(text);
            }
            else if (tag == MessageManager::kTagObject)
            {
                r.arguments.push_back("o:" + std::to_string(u32(p)));
                p += 4;
            }
            else if (tag == MessageManager::kTagBoolean)
            {
                r.arguments.push_back("b:" + std::to_string(d[p++]));
            }
            else
            {
                // Nothing tells how long an unknown argument is, so p moves past its tag only, and
                // a payload shows up as a mismatch with end.
                r.arguments.push_back("?");
            }
        }
        EXPECT_EQ(p, end);
        // Goes by the stored length, so a record misread above does not shift the ones after it.
        at = end;
        out.push_back(r);
    }
    return out;
}

class AIPackage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        ASSERT_TRUE(host->RunString(AIScriptKit::kRecorder));
        object = kernel.GetObjectFactory()->CreateObject(0, 0x80000010u);
        ASSERT_TRUE(game->AddRuntimeObject(object->GetID(), object));
        user = game->CreatePlayer(7, 0, 0);
        ASSERT_NE(user, nullptr);
    }
    void TearDown() override
    {
        // Instances go before the models they run. The game is taken off the kernel before it is
        // released, and the kernel shuts down last.
        for (AIInstance* i : instances) delete i;
        for (AIModel* m : models) m->Release();
        object->Release();
        kernel.SetCurrentGame(nullptr);
        game->Release();
        kernel.Shutdown();
    }
    // Builds a model from the recipe and an instance of it, owned by either the object or the
    // user. The newest model stays reachable as models.back(); TearDown disposes of both.
    AIInstance& Instance(const ModelRecipe& recipe, bool byObject = true)
    {
        models.push_back(AIScriptKit::BuildModel(dir, recipe));
        instances.push_back(new AIInstance());
        // Refers to the heap object, not to the vector's slot, so it stays valid when later calls
        // make the vector grow.
        AIInstance& i = *instances.back();
        i.SetModel(models.back());
        if (byObject) i.SetOwnerObject(object);
        else i.SetOwnerUser(user);
        return i;
    }
    // Runs the text while the instance is the running one; the log is read before the
    // outermost call ends.
    Log Run(AIInstance& i, const std::string& text)
    {
        host->RunString("log = {}");
        EXPECT_TRUE(AIInstanceStack::Push(&i));
        // On failure the top of the Lua stack is shown as the message, or an empty text if no
        // string lies there.
        EXPECT_TRUE(host->RunString(text.c_str())) << text << ": " << (lua_tostring(host->GetLuaState(), -1) ?: "");
        Log log = AIScriptKit::ReadLog(host->GetLuaState());
        AIInstanceStack::Pop();
        return log;
    }
    // Gives scripts a handle under a global name. The light userdata holds the handle's number in
    // pointer form, not an address.
    void SetGlobalHandle(const char* name, uint32_t handle)
    {
        lua_pushlightuserdata(host->GetLuaState(), reinterpret_cast<void*>(uintptr_t(handle)));
        lua_setglobal(host->GetLuaState(), name);
    }

    Kernel&                  kernel = Kernel::GetInstance();
    TempDir                  dir;
    Game*                    game   = nullptr;
    AIScriptHost*            host   = nullptr;
    Object*                  object = nullptr;
    GamePlayer*              user   = nullptr;
    std::vector<AIModel*>    models;
    std::vector<AIInstance*> instances;
};
} // namespace

// Pins the package table: names and their order, the hidden mark, the empty help texts, and which
// entries share a function.
TEST(AIPackageDescriptor, TenHiddenRecordsTwoOfThemShared)
{
    AIScriptAPI_AI           ai;
    const std::vector<std::string> names = {"setget", "setBaseVariable", "getLinkedObject", "getLinkedUser", "changeState",
                                            "sendStateChange", "postStateChange", "sendEvent", "postEvent", "callNativePluginFunction"};
    EXPECT_STREQ(ai.GetName(), "ai");
    ASSERT_EQ(ai.GetFunctionCount(), names.size());
    EXPECT_EQ(ai.GetConstantCount(), 0u);
    for (uint32_t i = 0; i < names.size(); ++i)
    {
        const ScriptPackageFunction* f = ai.GetFunctionAt(i);
        EXPECT_EQ(f->name, names[i]);
        EXPECT_EQ(f->hidden, 1u) << names[i];
        EXPECT_STREQ(f->returns, "");
        EXPECT_STREQ(f->params, "");
        EXPECT_STREQ(f->description, "");
        EXPECT_NE(f->function, nullptr) << names[i];
    }
    // setBaseVariable is the same function as setget, and sendStateChange the same as changeState.
    EXPECT_EQ(ai.GetFunctionAt(1)->function, ai.GetFunctionAt(0)->function);
    EXPECT_EQ(ai.GetFunctionAt(5)->function, ai.GetFunctionAt(4)->function);
}

TEST_F(AIPackage, SetGetReadsAndWritesByTheVariablesType)
{
    AIInstance& i = Instance(ModelRecipe("Vars", {"num", "str", "flag", "list", "target", "map", "doc"}));
    AIModel*    m = models.back();
    // The types are set on the model's variables, and ResetVariables then gives the instance
    // values of those types. "num" is left as made and behaves as a number.
    AIVariable::SetType(m->GetVariables().Get(String("str"))->value, AIVariable::kTypeString);
    AIVariable::SetType(m->GetVariables().Get(String("flag"))->value, AIVariable::kTypeBoolean);
    AIVariable::SetType(m->GetVariables().Get(String("list"))->value, AIVariable::kTypeTable);
    AIVariable::SetType(m->GetVariables().Get(String("target"))->value, AIVariable::kTypeObject);
    AIVariable::SetType(m->GetVariables().Get(String("map"))->value, AIVariable::kTypeHashTable);
    AIVariable::SetType(m->GetVariables().Get(String("doc"))->value, AIVariable::kTypeXML);
    i.ResetVariables();
    lua_State* lua = host->GetLuaState();

    EXPECT_EQ(Eval(lua, "return ai.setget('num')"), "nil"); // no running instance
    // The first read gives 0, then 5 is stored and '7' is converted to 7. The text 'x', nil and a
    // call with two values all leave 7 in place, and an unknown name gives nil.
    EXPECT_EQ(Run(i, "rec(ai.setget('num')) rec(ai.setget('num', 5)) rec(ai.setget('num', '7')) rec(ai.setget('num', 'x')) "
                     "rec(ai.setget('num', nil)) rec(ai.setget('num', 1, 2)) rec(ai.setget('missing', 1))"),
              (Log{{"#0"}, {"#5"}, {"#7"}, {"#7"}, {"#7"}, {"#7"}, {"nil"}}));
    EXPECT_EQ(i.FindVariable("num")->GetNumber(), 7.0f);
    // A table does not replace the text 'abc', while the number 3 is stored as its text.
    EXPECT_EQ(Run(i, "rec(ai.setget('str', 'abc')) rec(ai.setget('str', {})) rec(ai.setget('str', 3) == tostring(3)) "
                     "rec(ai.setget('flag', true)) rec(ai.setget('flag', 1))"),
              (Log{{"abc"}, {"abc"}, {"true"}, {"true"}, {"true"}}));

    // Containers come as new handles on the value's own container and are written from
    // handles of their kind.
    AIVariable::Table source;
    source.AddEmpty(true);
    source[0].SetString("item");
    auto* sourceMap = new AIVariable::HashTableType();
    sourceMap->AddEmpty(String("key"));
    XMLObject sourceDoc;
    ASSERT_TRUE(sourceDoc.CreateFromString("<copied/>"));
    // Pushed by hand instead of through Run, because listHandle must still be valid when its
    // target is looked up after the script.
    ASSERT_TRUE(AIInstanceStack::Push(&i));
    SetGlobalHandle("tableHandle", host->RegisterHandle(AIScriptHost::kHandleTable, &source, false));
    SetGlobalHandle("mapHandle", host->RegisterHandle(AIScriptHost::kHandleHashTable, sourceMap, false));
    SetGlobalHandle("docHandle", host->RegisterHandle(AIScriptHost::kHandleXML, &sourceDoc, false));
    SetGlobalHandle("bogus", 999);
    // A map handle or an unknown handle given to 'list' is not stored, yet the call still returns
    // a handle on the list. A user handle given to 'target' leaves it reading nil; an object
    // handle is accepted.
    ASSERT_TRUE(host->RunString("log = {} rec(ai.setget('list', mapHandle) ~= nil) rec(ai.setget('list', bogus) ~= nil) "
                                "ai.setget('list', tableHandle) ai.setget('map', mapHandle) ai.setget('doc', docHandle) "
                                "ai.setget('target', ai.getLinkedUser()) rec(ai.setget('target')) "
                                "rec(ai.setget('target', ai.getLinkedObject()) ~= nil) listHandle = ai.setget('list')"));
    EXPECT_EQ(AIScriptKit::ReadLog(lua), (Log{{"true"}, {"true"}, {"nil"}, {"true"}}));
    lua_getglobal(lua, "listHandle");
    // The handle must lead to the instance's own table, not to a copy or to source.
    EXPECT_EQ(host->GetHandleTarget(uint32_t(reinterpret_cast<uintptr_t>(lua_touserdata(lua, -1))), AIScriptHost::kHandleTable),
              i.FindVariable("list")->GetTable());
    lua_pop(lua, 1);
    AIInstanceStack::Pop();
    ASSERT_EQ(i.FindVariable("list")->GetTable()->GetCount(), 1u);
    EXPECT_STREQ((*i.FindVariable("list")->GetTable())[0].GetStringText(), "item");
    EXPECT_TRUE(i.FindVariable("map")->GetHashTable()->Get(String("key")));
    EXPECT_STREQ(i.FindVariable("doc")->GetXML()->GetRootElement()->GetName().Chars(), "copied");
    EXPECT_EQ(i.FindVariable("target")->GetObjectId(), object->GetID());
    // The map belongs to the test, not to its handle, so it is deleted here.
    delete sourceMap;

    // Through the model's accessor: nil makes a null object, read back as nil.
    ASSERT_TRUE(host->RegisterModel(m) || host->IsModelRegistered(m));
    EXPECT_EQ(Run(i, "this.target(nil) rec(this.target())"), (Log{{"nil"}}));
    EXPECT_EQ(i.FindVariable("target")->GetType(), AIVariable::kTypeObject);
    EXPECT_EQ(i.FindVariable("target")->GetObjectId(), 0u);
}

TEST_F(AIPackage, OwnersStateChangesAndEventsGoToTheMessageQueues)
{
    // The folder part is dropped in messages: the records below name the model "Mover".
    AIInstance&     byObject = Instance(ModelRecipe("Folder/Mover"));
    AIInstance&     byUser   = Instance(ModelRecipe("Walker"), false);
    MessageManager& messages = game->GetMessageManager();
    EXPECT_EQ(Run(byObject, "rec(ai.getLinkedObject() ~= nil, ai.getLinkedUser())"), (Log{{"true", "nil"}}));
    EXPECT_EQ(Run(byUser, "rec(ai.getLinkedObject(), ai.getLinkedUser() ~= nil)"), (Log{{"nil", "true"}}));

    LogCapture log;
    // A handle registered outside a call stays valid through the next one.
    SetGlobalHandle("userHandle", host->RegisterHandle(AIScriptHost::kHandleUser, user, false));
    Run(byObject, "ai.changeState('S') ai.sendEvent('onHit', nil, 1, true) ai.sendEvent('onHit', {}, userHandle, 'x')");
    Run(byUser, "ai.sendStateChange('T') ai.sendEvent('onTouch')");
    // Posted with the longer delay first, so that the order found in the delayed queue shows the
    // sorting.
    Run(byObject, "ai.postStateChange(2, 'S') ai.postEvent(1, 'onLater', 4)");
    // Five immediate records in call order: a state change and two events to the object, then a
    // state change and an event to the user. Kinds 1 and 2 are event and state change for an
    // object; 17 and 18 are the same for a user.
    const std::vector<Record> now = Parse(messages.GetQueue(), false);
    ASSERT_EQ(now.size(), 5u);
    EXPECT_EQ(now[0].kind, 2);
    EXPECT_EQ(now[0].target, (std::vector<uint32_t>{0, object->GetID()}));
    EXPECT_EQ(now[0].model, "Mover");
    EXPECT_EQ(now[0].arguments, (std::vector<std::string>{"s:S"}));
    EXPECT_EQ(now[1].kind, 1);
    EXPECT_EQ(now[1].arguments, (std::vector<std::string>{"s:onHit", "o:0", "n:1", "b:1"}));
    // A table is left out; a handle that is no object handle becomes a null object.
    EXPECT_EQ(now[2].arguments, (std::vector<std::string>{"s:onHit", "o:0", "s:x"}));
    EXPECT_TRUE(log.Contains("Unsupported argument : please contact support (because it should be)"));
    EXPECT_TRUE(log.Contains("Unsupported handle argument type : only use object handles"));
    for (const LogCapture::Entry& e : log.Entries())
    {
        EXPECT_EQ(e.level, 'E') << e.text;
        EXPECT_EQ(e.channel, 5u) << e.text;
    }
    EXPECT_EQ(now[3].kind, 18);
    EXPECT_EQ(now[3].target, (std::vector<uint32_t>{7}));
    EXPECT_EQ(now[3].arguments, (std::vector<std::string>{"s:T"}));
    EXPECT_EQ(now[4].kind, 17);
    const std::vector<Record> later = Parse(messages.GetDelayedQueue(), true);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].delay, 1.0f); // sorted by delay
    EXPECT_EQ(later[0].kind, 1);
    EXPECT_EQ(later[0].arguments, (std::vector<std::string>{"s:onLater", "n:4"}));
    EXPECT_EQ(later[1].delay, 2.0f);
    EXPECT_EQ(later[1].kind, 2);
    EXPECT_EQ(later[1].arguments, (std::vector<std::string>{"s:S"}));

    // An object argument is a reference into the manager's table, never an address.
    Run(byObject, "ai.sendEvent('onRef', ai.getLinkedObject())");
    const std::vector<Record> withObject = Parse(messages.GetQueue(), false);
    // Index 0 is the handler name, so the object is argument 1. The queue still holds the earlier
    // records, hence back().
    EXPECT_EQ(withObject.back().arguments[1], "o:1");
    EXPECT_EQ(messages.GetObjectReference(1), object);
    // After this the number 1 leads to null, so a message still queued cannot reach the forgotten
    // object.
    messages.ForgetObject(object);
    EXPECT_EQ(messages.GetObjectReference(1), nullptr);
}

TEST_F(AIPackage, PluginFunctionsTakeUpTo32ValuesAndGiveTheirResults)
{
    Plugin plugin;
    ASSERT_TRUE(host->AddNativePlugin(&plugin));
    AIInstance& i   = Instance(ModelRecipe("Caller"));
    lua_State*  lua = host->GetLuaState();

    // s_call outlives a single test, so it is reset as a whole before use.
    s_call             = PluginCall();
    s_call.answer      = std::vector<VekX::AIVariable>(3);
    s_call.answer[1].SetNumber(2.0f);
    // A null string comes back to Lua as an empty text, the third value of the log below.
    s_call.answer[2].SetString(nullptr);
    s_call.answerCount = 3;
    EXPECT_EQ(Run(i, "rec(Pkg.call(nil, true, 1.5, 'text', ai.getLinkedObject()))"), (Log{{"nil", "#2", ""}}));
    ASSERT_EQ(s_call.count, 5);
    EXPECT_EQ(s_call.in[0].GetTag(), VekX::AIVariable::kTagNil);
    EXPECT_EQ(s_call.in[1].GetTag(), VekX::AIVariable::kTagBoolean);
    EXPECT_TRUE(s_call.in[1].GetBoolean());
    EXPECT_EQ(s_call.in[2].GetNumber(), 1.5f);
    EXPECT_EQ(s_call.in[3].GetTag(), VekX::AIVariable::kTagString);
    EXPECT_EQ(s_call.in[4].GetTag(), VekX::AIVariable::kTagHandle);
    EXPECT_EQ(host->GetHandleCount(), 0u); // the call has ended

    // 40 arguments pass the first 32; a tag outside the five ends the results.
    s_call.answer.assign(3, VekX::AIVariable());
    s_call.answer[0].SetBoolean(true);
    s_call.answer[1].SetHandle(5);
    // Overwrites the value's first byte, its tag, with one the setters do not produce. The boolean
    // and the handle before it still come back, which makes two results.
    reinterpret_cast<uint8_t*>(&s_call.answer[2])[0] = 7;
    std::string forty = "rec(select('#', Pkg.call(";
    // Builds the numbers 0 to 39. The last one to reach the callback is 31, in slot 31.
    for (int n = 0; n < 40; ++n) forty += std::to_string(n) + (n < 39 ? "," : "");
    forty += ")))";
    EXPECT_EQ(Run(i, forty), (Log{{"#2"}}));
    EXPECT_EQ(s_call.count, 32);
    EXPECT_EQ(s_call.in[31].GetNumber(), 31.0f);

    // Out of range, not a number, no callback, or a count outside 0..32: nothing comes back.
    s_call.answerCount = 40;
    s_call.answer.assign(32, VekX::AIVariable());
    // A count of 40 is cut to 32 results, and the count of -3 below gives none.
    EXPECT_EQ(Run(i, "rec(select('#', Pkg.call()))"), (Log{{"#32"}}));
    s_call.answerCount = -3;
    EXPECT_EQ(Run(i, "rec(select('#', Pkg.call()))"), (Log{{"#0"}}));
    s_call.answerCount = 1;
    // The plug-in has functions 0 and 1, so 2 is just past the end. The text '0' is refused
    // although Lua could convert it to a number.
    EXPECT_EQ(Run(i, "rec(select('#', Pkg.silent()), select('#', ai.callNativePluginFunction(2)), "
                     "select('#', ai.callNativePluginFunction(-1)), select('#', ai.callNativePluginFunction(0/0)), "
                     "select('#', ai.callNativePluginFunction('0')))"),
              (Log{{"#0", "#0", "#0", "#0", "#0"}}));
    // Index 0 has a working callback and answerCount is still 1, so a call that got through would
    // give "#1". Without a current game it gives "#0".
    kernel.SetCurrentGame(nullptr);
    EXPECT_EQ(AIScriptKit::Eval(lua, "return select('#', ai.callNativePluginFunction(0))"), "#0");
    kernel.SetCurrentGame(game);
}
