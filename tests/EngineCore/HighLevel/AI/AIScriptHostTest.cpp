/*
 * Drives AIScriptHost, which owns a Lua state, registers AI models in it and calls their script
 * functions, and checks the outcome from the Lua side. The fixture starts the kernel on a
 * temporary directory and keeps the built models until the kernel stops; two small packages supply
 * C functions whose results are known. A typical test opens the package list, registers a model,
 * loads the recorder chunk, calls handlers and compares the rows that the scripts recorded with
 * rec. The package list has to be opened before a model can be registered, and the recorder has to
 * be loaded before a script that uses rec runs. A last test needs no kernel and compares the
 * conversion of floats to Lua numbers with a slow reference.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <lua.hpp>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/ScriptPackage.h"
#include "EngineCore/HighLevel/AI/ScriptPackageList.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/NativeFunctionTable.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/VekX/VekXAIVariable.h"
#include "support/AIScriptKit.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using AIScriptKit::Eval;
using AIScriptKit::ModelRecipe;
using AIScriptKit::ReadLog;
// One row per call of rec and one text per argument. Numbers carry a '#', object handles an 'h',
// and strings stand bare, so rec('hit', 4) reads {"hit", "#4"}. Reading the log does not empty it:
// a test that wants fresh rows assigns log = {} in Lua or takes the last row.
typedef std::vector<std::vector<std::string>> Log;

namespace
{
// Answers "got" where ReturnSet answers "set", so the value a script gets back tells which C
// function its name was bound to. The returned 1 is the number of results Lua takes from the
// stack.
int ReturnGot(lua_State* lua)
{
    lua_pushstring(lua, "got");
    return 1;
}
int ReturnSet(lua_State* lua)
{
    lua_pushstring(lua, "set");
    return 1;
}

// A small "ai" package and an "object" package of the test's own.
class TestAIPackage : public ScriptPackage
{
public:
    const char* GetName() const override { return "ai"; }
    uint32_t    GetFunctionCount() const override { return 1; }
    uint32_t    GetConstantCount() const override { return 0; }
    // Ignores the index, which holds as long as GetFunctionCount returns 1.
    const ScriptPackageFunction* GetFunctionAt(uint32_t) const override { return &kPing; }
    const ScriptPackageConstant* GetConstantAt(uint32_t) const override { return nullptr; }
    static const ScriptPackageFunction kPing;
};
const ScriptPackageFunction TestAIPackage::kPing = {"ping", &ReturnGot, "", "", "", 1};

// The constant table keeps the address of this text as an integer, so the text needs static
// storage.
const char kConstantText[] = "space";
class TestObjectPackage : public ScriptPackage
{
public:
    const char* GetName() const override { return "object"; }
    uint32_t    GetFunctionCount() const override { return 3; }
    uint32_t    GetConstantCount() const override { return 4; }
    // There is no range check here or in GetConstantAt: the two counts above must match the array
    // sizes, or a caller looping over them would read past the end.
    const ScriptPackageFunction* GetFunctionAt(uint32_t i) const override { return &kFunctions[i]; }
    const ScriptPackageConstant* GetConstantAt(uint32_t i) const override { return &kConstants[i]; }
    static const ScriptPackageFunction kFunctions[3];
    static const ScriptPackageConstant kConstants[4];
};
// The hidden entry is the one that answers "set". The visibility test can therefore tell it from
// its neighbours and check that it stays absent until a model's code names it or the package is
// opened whole.
const ScriptPackageFunction TestObjectPackage::kFunctions[3] = {
    {"getTranslation", &ReturnGot, "", "", "", 0},
    {"setTranslation", &ReturnSet, "", "", "", 1}, // hidden
    {"getParent", &ReturnGot, "", "", "", 0},
};
// A value is held as raw bits and read according to its type: 0x40000000 is the bit pattern of the
// float 2, which a script sees as "#2", while a string constant holds a pointer. The last two
// entries are edge cases, a null text pointer and a type number that must not become a Lua value.
const ScriptPackageConstant TestObjectPackage::kConstants[4] = {
    {"kGlobalSpace", ScriptPackageConstant::kTypeNumber, 0x40000000u /* 2.0f */, 0},
    {"kSpaceName", ScriptPackageConstant::kTypeString, reinterpret_cast<uintptr_t>(kConstantText), 0},
    {"kNoName", ScriptPackageConstant::kTypeString, 0, 0},
    {"kOdd", 7, 1, 0},
};

// The list owns its descriptors: descriptors live only while a test needs them.
class TestPackageList : public ScriptPackageList
{
public:
    // Both package members are constructed before this body runs, so their addresses can be
    // stored. Emptying m_items first leaves exactly these two packages, on which the function and
    // constant counts checked later depend.
    TestPackageList()
    {
        m_items.RemoveAll(true);
        AddUnique(&ai);
        AddUnique(&object);
    }
    TestAIPackage     ai;
    TestObjectPackage object;
};

// Each test gets a running kernel and a directory of its own. Models built through Model() stay
// referenced here until TearDown, so a test can go on using one after a host has unregistered it.
class AIScriptHostTest : public ::testing::Test
{
protected:
    // If Init fails, the assertion leaves SetUp at once; googletest then skips the test body but
    // still runs TearDown.
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        // Pointing the data path at the temporary directory lets the resource factory find the
        // scripts that a test writes there.
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
    }
    void TearDown() override
    {
        // Models are released while the kernel still runs. The current game is cleared here as
        // well because a failed assertion can leave a test before it reaches its own reset.
        for (AIModel* m : models) m->Release();
        kernel.SetCurrentGame(nullptr);
        kernel.Shutdown();
    }
    // The fixture takes over the single reference the new model comes with, so a test must not
    // release the result. Registration adds the host's reference, which is why the counts below go
    // from 1 to 2.
    AIModel* Model(const ModelRecipe& recipe)
    {
        AIModel* m = AIScriptKit::BuildModel(dir, recipe);
        models.push_back(m);
        return m;
    }
    // Passes the argument count along with the array. With no arguments the count is 0 and data()
    // may be null, so the pointer has no meaning of its own in that case.
    static bool Call(AIScriptHost& host, const AIModel* m, const char* function, std::vector<AIVariable> args = {})
    {
        return host.CallFunction(m->GetNamespace(), m->GetScriptName(), function, uint32_t(args.size()), args.data());
    }
    static AIVariable Number(float f)
    {
        AIVariable v;
        v.SetNumber(f);
        return v;
    }
    // lua_tostring gives null for a value that is neither a string nor a number, and a std::string
    // cannot be built from null, hence the fixed text. The value stays on the stack.
    static std::string TopText(lua_State* lua) { return lua_tostring(lua, -1) ? lua_tostring(lua, -1) : "(not a string)"; }

    // The kernel is one shared instance, not a member object, so what a test leaves in it would
    // carry over without the Shutdown in TearDown.
    Kernel&               kernel = Kernel::GetInstance();
    TempDir               dir;
    std::vector<AIModel*> models;
};

// Comparing the whole sequence makes an extra or misplaced message fail a test, which a search for
// one text would let pass.
std::vector<std::string> Texts(const LogCapture& log)
{
    std::vector<std::string> out;
    for (const LogCapture::Entry& e : log.Entries()) out.push_back(e.text);
    return out;
}

size_t CountText(const LogCapture& log, const std::string& text)
{
    size_t n = 0;
    for (const LogCapture::Entry& e : log.Entries()) n += e.text == text;
    return n;
}

// The pointer leads into the capture's own entries, so use it before the log is cleared or grows.
// It is null when no entry has exactly this text.
const LogCapture::Entry* FindEntry(const LogCapture& log, const std::string& text)
{
    for (const LogCapture::Entry& e : log.Entries())
        if (e.text == text) return &e;
    return nullptr;
}
} // namespace

// ---------------------------------------------------------------- state and lifecycle

TEST_F(AIScriptHostTest, ConstructionMakesTheStateThenLogsInOrder)
{
    // Declared before the host so that it is already listening when the constructor logs.
    LogCapture   log;
    AIScriptHost host;
    EXPECT_NE(host.GetLuaState(), nullptr);
    EXPECT_EQ(host.GetHandleCapacity(), 64u);
    EXPECT_EQ(host.GetNativeStringPoolSize(), 0x100000u);
    const std::vector<std::string> expected = {"Unregistered all AIModels", "Reinitialized Lua", "Registered scripting packages"};
    EXPECT_EQ(Texts(log), expected);
    for (const LogCapture::Entry& e : log.Entries()) EXPECT_EQ(e.channel, 1u) << e.text;

    // The base library of 5.1 without the other standard libraries.
    lua_State* lua = host.GetLuaState();
    for (const char* present : {"load", "select", "gcinfo", "coroutine", "unpack", "pcall"})
        EXPECT_NE(Eval(lua, std::string("return ") + present), "nil") << present;
    // newproxy belongs to the base library of Lua 5.1 too, so its absence shows that the host's
    // state does not offer that library unchanged.
    for (const char* absent : {"require", "string", "table", "math", "io", "os", "newproxy"})
        EXPECT_EQ(Eval(lua, std::string("return ") + absent), "nil") << absent;

    EXPECT_TRUE(host.RunString(""));
    EXPECT_TRUE(host.RunString("x = 1"));
    log.Clear();
    // A chunk that does not compile is reported in the log and leaves the Lua stack empty. The
    // failure at run time below goes the other way and leaves its error value on the stack; level
    // 0 keeps error() from adding a position, so that value is exactly 'boom'.
    EXPECT_FALSE(host.RunString("x = = 1"));
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].level, 'W');
    EXPECT_EQ(log.Entries()[0].channel, 5u);
    EXPECT_EQ(lua_gettop(lua), 0);
    EXPECT_FALSE(host.RunString("error('boom', 0)"));
    EXPECT_EQ(TopText(lua), "boom"); // the run error's value stays on the stack
    host.ResetLuaStack();
    EXPECT_EQ(lua_gettop(lua), 0);
}

TEST_F(AIScriptHostTest, WithoutALuaStateEveryLuaOperationRefusesAndTheNextReinitializeRecovers)
{
    // The list is declared before the host and so outlives it; the host keeps a pointer to it, as
    // GetPackages shows.
    TestPackageList list;
    AIScriptHost    host;
    host.OpenPackageList(&list);
    // A recipe gives the name, then the variables, functions, states and handlers in that order;
    // trailing groups may be left out. A state can carry up to three scripts, for entering,
    // looping and leaving.
    AIModel* m = Model({"Enemy", {}, {}, {}, {{"onHit", "function Enemy.onHit() rec('hit') end"}}});
    ASSERT_TRUE(host.RegisterModel(m));
    EXPECT_GT(host.GetOpenedPackageCount(), 0u);
    host.SetNativeStringPoolSize(4096);
    const uint32_t references = m->GetRefCount();

    LogCapture log;
    // With allocations refused, no new Lua state can be made. The limit goes back to 0 before the
    // first check, so the refusals below come from the absent state and not from a failing
    // allocator.
    Memory::FailNextAllocations(1000000);
    const bool reinitialized = host.Reinitialize();
    Memory::FailNextAllocations(0);
    EXPECT_FALSE(reinitialized);
    EXPECT_EQ(host.GetLuaState(), nullptr);
    EXPECT_FALSE(host.IsModelRegistered(m));
    // The host gives up its reference to the model even though the new state could not be made.
    // Registrations and opened packages are gone as well, but the chosen list and the string pool
    // size survive for the next attempt.
    EXPECT_EQ(m->GetRefCount(), references - 1);
    EXPECT_TRUE(log.Contains("Unregistered all AIModels"));
    EXPECT_FALSE(log.Contains("Registered scripting packages"));
    EXPECT_EQ(host.GetOpenedPackageCount(), 0u);
    EXPECT_EQ(host.GetRegisteredFunctionCount(), 0u);
    EXPECT_EQ(host.GetPackages(), &list);
    EXPECT_EQ(host.GetNativeStringPoolSize(), 4096u);

    AIInstance instance;
    instance.SetModel(m);
    EXPECT_FALSE(host.RunString("x = 1"));
    EXPECT_FALSE(host.LoadScript(m->GetHandlers().GetValueAt(0).script, m));
    EXPECT_FALSE(host.RegisterModel(m));
    EXPECT_FALSE(Call(host, m, "onHit"));
    EXPECT_FALSE(host.OpenPackage(&list.object));
    EXPECT_FALSE(host.OpenModelPackages(m));
    EXPECT_FALSE(host.OpenPackageList(&list));
    EXPECT_EQ(host.GetPackages(), &list);
    // Dropping the list works without a Lua state because nothing has to be opened. Setting it
    // again returns false, yet the pointer is kept: the Reinitialize below relies on it, since a
    // host without a list refuses to register models.
    EXPECT_TRUE(host.OpenPackageList(nullptr));
    EXPECT_FALSE(host.OpenPackageList(&list));
    // These calls return nothing that could report the absent state, so the check is that they
    // come back at all. The collector's figures then read 0.
    host.SetLuaThis(&instance);
    host.SetRunningInstance(&instance);
    host.ResetLuaStack();
    host.CollectGarbage(true);
    host.EndOutermostCall();
    EXPECT_EQ(host.GetGCCount(), 0);
    EXPECT_EQ(host.GetGCThreshold(), 0);

    ASSERT_TRUE(host.Reinitialize());
    ASSERT_TRUE(host.RegisterModel(m)); // its code comes back from the script files
    ASSERT_TRUE(host.RunString(AIScriptKit::kRecorder));
    EXPECT_TRUE(Call(host, m, "onHit"));
    EXPECT_EQ(ReadLog(host.GetLuaState()), (Log{{"hit"}}));
    EXPECT_GT(host.GetGCCount(), 0);
    // The threshold is twice the memory in use, so a count of 30 goes with a threshold of 60.
    EXPECT_EQ(host.GetGCThreshold(), 2 * host.GetGCCount());
}

TEST_F(AIScriptHostTest, OnlyTheFirstGameRegistersTheNativeAPIIntoTheKernelsTable)
{
    LogCapture log;
    Game*      first  = VEK_NEW(Game, kMemoryTagNone);
    Game*      second = VEK_NEW(Game, kMemoryTagNone);
    ASSERT_NE(first->GetScriptHost(), nullptr);
    EXPECT_EQ(CountText(log, "Registered 1538 native API functions"), 1u);
    EXPECT_EQ(first->GetScriptHost()->GetNativeFunctionTable(), kernel.GetNativeFunctionTable());
    EXPECT_EQ(second->GetScriptHost()->GetNativeFunctionTable(), nullptr);
    // The second host refuses the table even when it is handed over directly, so the functions are
    // not entered twice. Reinitialize on the first host replaces the Lua state without entering
    // them again either, and the count stays at 1.
    EXPECT_FALSE(second->GetScriptHost()->SetNativeFunctionTable(kernel.GetNativeFunctionTable()));
    EXPECT_TRUE(first->GetScriptHost()->Reinitialize());
    EXPECT_EQ(CountText(log, "Registered 1538 native API functions"), 1u);
    // Only the ai package is visible at start.
    lua_State* lua = first->GetScriptHost()->GetLuaState();
    EXPECT_EQ(Eval(lua, "return type(ai)"), "table");
    EXPECT_EQ(Eval(lua, "return object"), "nil");
    first->Release();
    second->Release();

    // A kernel started again has a new table, even at the old address: it gets the API too.
    kernel.Shutdown();
    ASSERT_TRUE(kernel.Init(1));
    // Cleared so that the count of 1 below belongs to the new game alone.
    log.Clear();
    Game* again = VEK_NEW(Game, kMemoryTagNone);
    EXPECT_EQ(CountText(log, "Registered 1538 native API functions"), 1u);
    EXPECT_EQ(again->GetScriptHost()->GetNativeFunctionTable(), kernel.GetNativeFunctionTable());
    // Slots may stay null, so this counts the filled ones: having the table's pointer would not
    // prove that functions were entered into it.
    uint32_t filled = 0;
    for (uint32_t slot = 0; slot < NativeFunctionTable::kSlotCount; ++slot)
        filled += kernel.GetNativeFunctionTable()->GetFunctionAt(slot) != nullptr;
    EXPECT_GT(filled, 0u);
    again->Release();
}

// ---------------------------------------------------------------- registry

TEST_F(AIScriptHostTest, UnregisteringReleasesLowestAddressFirstAndLogsOnlyWhatWasThere)
{
    TestPackageList list;
    AIScriptHost    host;
    host.OpenPackageList(&list);
    AIModel* a = Model({"Alpha"});
    AIModel* b = Model({"Beta"});
    ASSERT_TRUE(host.RegisterModel(a));
    ASSERT_TRUE(host.RegisterModel(b));
    EXPECT_EQ(host.GetNamespaceNames().GetCount(), 2u);
    // One reference is the fixture's and one the host's.
    EXPECT_EQ(a->GetRefCount(), 2u);

    LogCapture log;
    host.UnregisterModel(a);
    EXPECT_EQ(Texts(log), (std::vector<std::string>{"Unregistered AIModel 'Alpha'"}));
    EXPECT_EQ(log.Entries()[0].channel, 1u);
    EXPECT_EQ(a->GetRefCount(), 1u);
    log.Clear();
    // A model that is no longer registered is passed over without a log entry.
    host.UnregisterModel(a);
    EXPECT_TRUE(log.Entries().empty());

    // Alpha is now registered later than Beta, but the expected release order goes by address.
    // Which name comes first is therefore worked out at run time: if b lies lower, Beta is logged
    // first.
    ASSERT_TRUE(host.RegisterModel(a));
    log.Clear();
    host.UnregisterAllModels();
    const AIModel* low  = a < b ? a : b;
    const AIModel* high = a < b ? b : a;
    EXPECT_EQ(Texts(log), (std::vector<std::string>{"Unregistered AIModel '" + std::string(low->GetName().Chars()) + "'",
                                                     "Unregistered AIModel '" + std::string(high->GetName().Chars()) + "'",
                                                     "Unregistered all AIModels"}));
    EXPECT_EQ(host.GetNamespaceNames().GetCount(), 0u);
    EXPECT_EQ(host.GetRegisteredModelCount(), 0u);
}

TEST_F(AIScriptHostTest, AModelLoadedDuringAGameRegistersAndReloadRegistersItAgain)
{
    // This model exists to be saved. The second one below is built from the bare name and gets its
    // handler through Load.
    AIModel* built = Model({"Enemy", {"speed"}, {}, {}, {{"onHit", "function Enemy.onHit() rec('hit') end"}}});
    std::filesystem::create_directories(dir.File("Resources/AIModels"));
    ASSERT_TRUE(built->Save());
    Game* game = VEK_NEW(Game, kMemoryTagNone);
    kernel.GetGameFactory()->AddGame(game);
    // Load is given no host, so the kernel's current game has to be set before it for the model to
    // reach the game's host.
    kernel.SetCurrentGame(game);
    AIScriptHost& host = *game->GetScriptHost();

    LogCapture log;
    // Built without the fixture's Model(), so the reference is the test's own and is released
    // below, before the game and its host go.
    AIModel* loaded = static_cast<AIModel*>(AIScriptKit::BuildModel(dir, {"Enemy"}));
    ASSERT_TRUE(loaded->Load());
    EXPECT_TRUE(host.IsModelRegistered(loaded));
    EXPECT_TRUE(log.Contains("Registered AIModel 'Enemy'"));

    log.Clear();
    ASSERT_TRUE(loaded->Reload());
    // The order matters: registering a model that is still registered fails, so Reload has to take
    // it out first.
    EXPECT_EQ(Texts(log), (std::vector<std::string>{"Unregistered AIModel 'Enemy'", "Registered AIModel 'Enemy'"}));
    EXPECT_TRUE(host.IsModelRegistered(loaded));
    ASSERT_TRUE(host.RunString(AIScriptKit::kRecorder));
    EXPECT_TRUE(Call(host, loaded, "onHit"));
    EXPECT_EQ(ReadLog(host.GetLuaState()), (Log{{"hit"}}));
    loaded->Release();
    kernel.SetCurrentGame(nullptr);
    game->Release();
}

// ---------------------------------------------------------------- handles

TEST_F(AIScriptHostTest, HandlesNameTheirEntriesUntilTheTableIsReset)
{
    AIScriptHost host;
    int          a = 0, b = 0;
    EXPECT_EQ(host.RegisterHandle(AIScriptHost::kHandleObject, &a, false), 1u);
    EXPECT_EQ(host.RegisterHandle(AIScriptHost::kHandleObject, &a, false), 2u); // one target, two handles
    EXPECT_EQ(host.GetHandleTarget(2, AIScriptHost::kHandleObject), &a);
    // Handles count from 1. With two in use, 0 names nothing and 3 lies one past the end.
    EXPECT_EQ(host.GetHandleEntry(0), nullptr);
    EXPECT_EQ(host.GetHandleEntry(3), nullptr);
    EXPECT_EQ(host.GetHandleTarget(1, AIScriptHost::kHandleUser), nullptr); // another kind
    // A null target still takes a handle, but its lookup gives null just as a lookup with the
    // wrong kind does. GetHandleTarget alone cannot tell the two apart; GetHandleEntry can.
    EXPECT_EQ(host.RegisterHandle(AIScriptHost::kHandleUser, nullptr, false), 3u);
    EXPECT_EQ(host.GetHandleTarget(3, AIScriptHost::kHandleUser), nullptr); // a null target

    // Owned containers are freed with the table; the storage stays.
    const uint32_t     blocks = Memory::GetAllocationCount();
    // The table holds a string, the hash table a key and the XML object parsed nodes. Equal
    // allocation counts after the reset therefore show that the contents were freed too, not just
    // the outer objects. Registering with true hands the object to the host, so the test does not
    // delete it.
    AIVariable::Table* table  = VEK_NEW(AIVariable::Table, kMemoryTagAI);
    table->AddEmpty(true);
    (*table)[0].SetString("kept until the reset");
    auto* hash = VEK_NEW(AIVariable::HashTableType, kMemoryTagAI);
    hash->AddEmpty(String("key"));
    XMLObject* xml = VEK_NEW(XMLObject, kMemoryTagAI);
    xml->CreateFromString("<a><b/></a>");
    EXPECT_EQ(host.RegisterHandle(AIScriptHost::kHandleTable, table, true), 4u);
    EXPECT_EQ(host.GetHandleEntry(4)->kind, AIScriptHost::kHandleTable | AIScriptHost::kHandleOwned);
    EXPECT_EQ(host.GetHandleTarget(4, AIScriptHost::kHandleTable), table); // the owned bit is no kind
    host.RegisterHandle(AIScriptHost::kHandleHashTable, hash, true);
    host.RegisterHandle(AIScriptHost::kHandleXML, xml, true);
    // b lives on the stack and is registered as not owned, so ResetHandles must forget it without
    // freeing it.
    host.RegisterHandle(AIScriptHost::kHandleObject, &b, false);
    host.ResetHandles();
    EXPECT_EQ(host.GetHandleCount(), 0u);
    EXPECT_EQ(host.GetHandleCapacity(), 64u);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);

    EXPECT_EQ(host.RegisterHandle(AIScriptHost::kHandleObject, &a, false), 1u);
    // One handle is already in use, so the loop starts at 1 and fills the table to its capacity of
    // 64. The next registration needs more storage, and with that allocation refused it must
    // return kInvalidHandle and leave the count at 64.
    for (uint32_t i = 1; i < 64; ++i) host.RegisterHandle(AIScriptHost::kHandleObject, &a, false);
    Memory::FailNextAllocations(1);
    const uint32_t refused = host.RegisterHandle(AIScriptHost::kHandleObject, &b, false);
    Memory::FailNextAllocations(0);
    EXPECT_EQ(refused, AIScriptHost::kInvalidHandle);
    EXPECT_EQ(host.GetHandleCount(), 64u);

    // The end of the outermost call empties the Lua stack and the handle table.
    AIInstance instance;
    host.SetRunningInstance(&instance);
    // A stray value on the stack and the 64 handles still in use give EndOutermostCall something
    // to clear.
    lua_pushnumber(host.GetLuaState(), 1);
    host.EndOutermostCall();
    EXPECT_EQ(lua_gettop(host.GetLuaState()), 0);
    EXPECT_EQ(host.GetRunningInstance(), nullptr);
    EXPECT_EQ(host.GetHandleCount(), 0u);

    // Setting the size is a request that ResetNativeStringPool carries out. The capacity may
    // exceed the request, hence the comparison with at least.
    host.SetNativeStringPoolSize(0x200000);
    EXPECT_TRUE(host.ResetNativeStringPool());
    EXPECT_GE(VekX::AIVariable::GetStringPoolCapacity(), 0x200000u);
}

// ---------------------------------------------------------------- scripts and registration

TEST_F(AIScriptHostTest, LoadScriptRunsNamespacedChunksInTheirNamespaceAndRecordsFailures)
{
    TestPackageList list;
    AIScriptHost    host;
    host.OpenPackageList(&list);
    // The last slash splits the name: 'Bots' becomes a table and 'Enemy' a member of it. The
    // script can still write plain 'Enemy' because its chunk runs with the Bots table as its
    // environment, while no global called Enemy appears. Reading 'seen' shows that names absent
    // from that table are still looked up among the globals.
    AIModel* m = Model({"Bots/Enemy", {}, {{"run", "function Enemy.run() return seen end"}}});
    ASSERT_TRUE(host.RunString("seen = 'global'"));
    ASSERT_TRUE(host.RegisterModel(m));
    lua_State* lua = host.GetLuaState();
    EXPECT_EQ(Eval(lua, "return type(Bots.Enemy.run)"), "function");
    EXPECT_EQ(Eval(lua, "return Enemy"), "nil");
    EXPECT_EQ(Eval(lua, "return Bots.Enemy.run()"), "global"); // the function sees the globals

    LogCapture log;
    // Reset before each case, so that a script recorded by an earlier failure cannot satisfy the
    // check.
    kernel.SetLastFailedScript(nullptr);
    AIScriptKit::WriteScript(dir, "Broken", "function (");
    Script* broken = static_cast<Script*>(kernel.GetResourceFactory()->GetResource(kResourceTypeScript, String("Broken")));
    EXPECT_FALSE(host.LoadScript(broken, m));
    EXPECT_TRUE(log.Contains("LUA Error ! Unable to load buffer"));
    EXPECT_EQ(FindEntry(log, "LUA Error ! Unable to load buffer")->channel, 5u);
    EXPECT_EQ(kernel.GetLastFailedScript(), broken);

    log.Clear();
    kernel.SetLastFailedScript(nullptr);
    // This script compiles and fails when run. Unlike the syntax error above it logs nothing, but
    // it is recorded as the last failed script in the same way.
    AIScriptKit::WriteScript(dir, "Throws", "error('at load')");
    Script* throws = static_cast<Script*>(kernel.GetResourceFactory()->GetResource(kResourceTypeScript, String("Throws")));
    EXPECT_FALSE(host.LoadScript(throws, m));
    EXPECT_TRUE(log.Entries().empty());
    EXPECT_EQ(kernel.GetLastFailedScript(), throws);

    kernel.SetLastFailedScript(nullptr);
    Script* empty = static_cast<Script*>(kernel.GetResourceFactory()->CreateResource(kResourceTypeScript));
    EXPECT_FALSE(host.LoadScript(empty, m));
    EXPECT_EQ(kernel.GetLastFailedScript(), empty);
    // None of the three failed loads leaves anything on the stack, whereas a failed RunString or
    // CallFunction leaves its error value there.
    EXPECT_EQ(lua_gettop(lua), 0);
    // The kernel still points at the script that failed last, so that pointer is dropped before
    // the script is released.
    kernel.SetLastFailedScript(nullptr);
    broken->Release();
    throws->Release();
    empty->Release();
}

TEST_F(AIScriptHostTest, RegistrationRunsGlueAndScriptsInOrderThenFreesTheChunks)
{
    TestPackageList list;
    AIScriptHost    host;
    host.OpenPackageList(&list);
    // Loaded before registration because the scripts below call rec while they are being loaded.
    ASSERT_TRUE(host.RunString(AIScriptKit::kRecorder));
    // These scripts are bare statements instead of function definitions, so they run during
    // registration and note which members of Enemy exist at that moment.
    AIModel* m = Model({"Enemy",
                        {"speed", "target"},
                        {{"run", "rec('run', type(Enemy.speed), type(Enemy.target), type(Enemy.setBaseVariable), type(Enemy.Idle))"}},
                        {{"Idle", "rec('Idle_onEnter', type(Enemy.Idle))", "rec('Idle_onLoop')", "rec('Idle_onLeave')"},
                         {"Walk", "rec('Walk_onEnter', type(Enemy.Idle), type(Enemy.Walk))"}},
                        {{"onHit", "rec('onHit', type(Enemy.Walk))"}}});
    const uint32_t references = m->GetRefCount();
    LogCapture     log;
    ASSERT_TRUE(host.RegisterModel(m));
    // The rows show the order of construction. Variables and setBaseVariable exist before the
    // first script runs; a state's own function appears after that state's scripts, so Idle is nil
    // in Idle_onEnter and a function in Walk_onEnter. Handlers come last and see both states. Walk
    // has one script and so adds a single row.
    EXPECT_EQ(ReadLog(host.GetLuaState()), (Log{{"run", "function", "function", "function", "nil"},
                                                {"Idle_onEnter", "nil"},
                                                {"Idle_onLoop"},
                                                {"Idle_onLeave"},
                                                {"Walk_onEnter", "function", "nil"},
                                                {"onHit", "function"}}));
    EXPECT_TRUE(host.IsModelRegistered(m));
    EXPECT_EQ(m->GetRefCount(), references + 1);
    // Once its code is in Lua the chunk's bytes are dropped, so a later registration has to read
    // the script files again.
    EXPECT_EQ(m->GetFunctions().GetValueAt(0)->GetChunk().GetSize(), 0u);
    EXPECT_EQ(m->GetHandlers().GetValueAt(0).script->GetChunk().GetSize(), 0u);
    ASSERT_NE(FindEntry(log, "Registered AIModel 'Enemy'"), nullptr);
    EXPECT_EQ(FindEntry(log, "Registered AIModel 'Enemy'")->channel, 1u);

    // Registering it again rebuilds and fails.
    log.Clear();
    EXPECT_FALSE(host.RegisterModel(m));
    ASSERT_NE(FindEntry(log, "Failed registering AIModel 'Enemy'"), nullptr);
    EXPECT_EQ(FindEntry(log, "Failed registering AIModel 'Enemy'")->level, 'W');
    EXPECT_EQ(FindEntry(log, "Failed registering AIModel 'Enemy'")->channel, 5u);
    // The failed attempt neither adds a second reference nor gives up the first, so a single
    // unregistration still balances the count.
    EXPECT_EQ(m->GetRefCount(), references + 1);

    // Without a package list nothing happens at all.
    AIScriptHost bare;
    AIModel*     other = Model({"Other", {"speed"}});
    log.Clear();
    EXPECT_FALSE(bare.RegisterModel(other));
    EXPECT_TRUE(log.Entries().empty());
    EXPECT_EQ(Eval(bare.GetLuaState(), "return Other"), "nil");
}

TEST_F(AIScriptHostTest, NamespacedModelsShareTheirTopLevelTableAndRebuildTheirOwn)
{
    TestPackageList list;
    AIScriptHost    host;
    host.OpenPackageList(&list);
    LogCapture log;
    AIModel*   enemy  = Model({"Bots/Enemy", {"speed"}});
    AIModel*   friend_ = Model({"Bots/Friend"});
    ASSERT_TRUE(host.RegisterModel(enemy));
    ASSERT_TRUE(host.RegisterModel(friend_));
    EXPECT_TRUE(log.Contains("Registered AIModel 'Bots.Enemy'"));
    EXPECT_TRUE(log.Contains("Registered AIModel 'Bots.Friend'"));
    lua_State* lua = host.GetLuaState();
    EXPECT_EQ(Eval(lua, "return type(Bots.Enemy.speed)"), "function");
    EXPECT_EQ(Eval(lua, "return type(Bots.Friend.getObject)"), "function");
    // The names are those of top-level tables, so two models under Bots count once.
    EXPECT_EQ(host.GetNamespaceNames().GetCount(), 1u);

    // The marker shows whether the table was replaced. Registering Enemy again returns false but
    // has already built a new table inside Bots, so the marker is gone, while the neighbouring
    // Friend table is left as it was.
    ASSERT_TRUE(host.RunString("Bots.Enemy.marker = 1"));
    EXPECT_FALSE(host.RegisterModel(enemy));
    EXPECT_EQ(Eval(lua, "return Bots.Enemy.marker"), "nil");
    EXPECT_EQ(Eval(lua, "return type(Bots.Friend)"), "table");
}

TEST_F(AIScriptHostTest, GlueForwardsEveryArgumentToTheAiPackage)
{
    TestPackageList list;
    AIScriptHost    host;
    host.OpenPackageList(&list);
    AIModel* m = Model({"Enemy", {"speed", "target"}, {}, {{"Idle"}}});
    ASSERT_TRUE(host.RegisterModel(m));
    ASSERT_TRUE(host.RunString(AIScriptKit::kRecorder));
    // These replacements go in after the model was registered and are still reached, so the glue
    // looks up each ai function at the time of the call instead of keeping the one it first found.
    ASSERT_TRUE(host.RunString("for _, n in ipairs({'setget','setBaseVariable','getLinkedObject','getLinkedUser','sendEvent',"
                               "'postEvent','postStateChange','sendStateChange'}) do ai[n] = function(...) rec(n, ...) end end"));
    ASSERT_TRUE(host.RunString("Enemy.speed() Enemy.speed(nil) Enemy.speed(5) Enemy.target(nil, nil) Enemy.Idle(1, nil) "
                               "Enemy.getObject() Enemy.getUser() Enemy.sendEvent('onHit', nil, 1, nil) "
                               "Enemy.postEvent(2, 'onHit') Enemy.postStateChange(2, 'Idle', nil) "
                               "Enemy.sendStateChange('Idle') Enemy.setBaseVariable('a')"));
    // A missing argument and a passed nil stay distinct: Enemy.speed() forwards just the name,
    // Enemy.speed(nil) the name and a nil. Variables go through setget and states through
    // sendStateChange, with their own name put in front. setBaseVariable('a') is the exception
    // that grows, arriving with a nil for its absent value.
    EXPECT_EQ(ReadLog(host.GetLuaState()), (Log{{"setget", "speed"},
                                                {"setget", "speed", "nil"},
                                                {"setget", "speed", "#5"},
                                                {"setget", "target", "nil", "nil"},
                                                {"sendStateChange", "Idle", "#1", "nil"},
                                                {"getLinkedObject"},
                                                {"getLinkedUser"},
                                                {"sendEvent", "onHit", "nil", "#1", "nil"},
                                                {"postEvent", "#2", "onHit"},
                                                {"postStateChange", "#2", "Idle", "nil"},
                                                {"sendStateChange", "Idle"},
                                                {"setBaseVariable", "a", "nil"}}));
}

// ---------------------------------------------------------------- this and calls

TEST_F(AIScriptHostTest, ThisFollowsTheInstanceAndCallsPassExactlyTheirArguments)
{
    TestPackageList list;
    AIScriptHost    host;
    host.OpenPackageList(&list);
    AIModel* m = Model({"Enemy", {}, {}, {}, {{"onArgs", "function Enemy.onArgs(...) rec(...) end"},
                                               {"onMany", "function Enemy.onMany(...) count = select('#', ...) end"},
                                               {"onFail", "function Enemy.onFail() local x = nil return x.y end"}}});
    ASSERT_TRUE(host.RegisterModel(m));
    ASSERT_TRUE(host.RunString(AIScriptKit::kRecorder));
    lua_State* lua = host.GetLuaState();

    AIInstance instance;
    instance.SetModel(m);
    host.SetLuaThis(nullptr);
    EXPECT_EQ(Eval(lua, "return this"), "nil");
    host.SetRunningInstance(&instance);
    EXPECT_EQ(host.GetRunningInstance(), &instance);
    EXPECT_EQ(Eval(lua, "return this == Enemy"), "true");
    host.EndOutermostCall();
    EXPECT_EQ(Eval(lua, "return this == Enemy"), "true"); // not cleared with the stack

    // none keeps its initial type and arrives as nil in the middle of the list, where it must
    // still take a place: {3, none, "a"} gives three arguments.
    AIVariable text, table, none;
    text.SetString("a");
    // A variable holding a table is passed as nil without shifting its neighbours, so {table, 0.1}
    // is recorded as {"nil", "#0.1"}.
    AIVariable::SetType(table, AIVariable::kTypeTable);
    ASSERT_TRUE(Call(host, m, "onArgs", {Number(3), none, text}));
    ASSERT_TRUE(Call(host, m, "onArgs", {table, Number(0.1f)}));
    EXPECT_EQ(ReadLog(lua), (Log{{"#3", "nil", "a"}, {"nil", "#0.1"}}));
    // Widened to double as it is, 0.1f would be about 0.100000001 and the comparison with Lua's
    // 0.1 would be false.
    EXPECT_EQ(Eval(lua, "return log[2][2] == 0.1"), "true"); // the float's shortest decimal
    AIVariable::SetType(table, AIVariable::kTypeNil);

    // select('#', ...) counts what was passed, so this catches arguments lost or added in a long
    // call.
    std::vector<AIVariable> many(255, Number(1));
    ASSERT_TRUE(Call(host, m, "onMany", many));
    EXPECT_EQ(Eval(lua, "return count"), "#255");

    // Failures log nothing and leave the error value until the outermost call ends.
    LogCapture log;
    EXPECT_FALSE(Call(host, m, "onFail"));
    EXPECT_EQ(lua_gettop(lua), 1);
    EXPECT_FALSE(Call(host, m, "missing"));
    EXPECT_EQ(lua_gettop(lua), 2);
    Array<String, kMemoryTagAI> none_ns;
    // The stack traces the three failures: onFail leaves its error value (1), the missing function
    // leaves another (2), and an unknown model adds nothing because no call is attempted (still
    // 2).
    EXPECT_FALSE(host.CallFunction(none_ns, String("NoSuchModel"), "onArgs", 0, nullptr));
    EXPECT_EQ(lua_gettop(lua), 2);
    EXPECT_TRUE(log.Entries().empty());
    host.EndOutermostCall();
    EXPECT_EQ(lua_gettop(lua), 0);

    // Without a model name the function is a global.
    ASSERT_TRUE(host.RunString("function plain(...) rec('plain', ...) end"));
    EXPECT_TRUE(host.CallFunction(none_ns, String(), "plain", 1, &text));
    EXPECT_EQ(ReadLog(lua).back(), (std::vector<std::string>{"plain", "a"}));

    // The per-frame step leaves collection to Lua; the forced one collects.
    ASSERT_TRUE(host.RunString("junk = {} for i = 1, 2000 do junk[i] = {i} end junk = nil"));
    const int32_t before = host.GetGCCount();
    host.CollectGarbage(false);
    EXPECT_EQ(host.GetGCCount(), before);
    host.CollectGarbage(true);
    EXPECT_LT(host.GetGCCount(), before);
}

TEST_F(AIScriptHostTest, ObjectArgumentsArriveAsObjectHandles)
{
    Game* game = VEK_NEW(Game, kMemoryTagNone);
    kernel.SetCurrentGame(game);
    // The game takes a reference of its own to the runtime object, so the test releases the one
    // from creation and goes on using the pointer while the game lives.
    Object* runtime = kernel.GetObjectFactory()->CreateObject(0, 0x80000010u);
    ASSERT_TRUE(game->AddRuntimeObject(runtime->GetID(), runtime));
    runtime->Release();
    AIScriptHost& host = *game->GetScriptHost();
    AIModel*      m    = Model({"Enemy", {}, {}, {}, {{"onArgs", "function Enemy.onArgs(...) rec(...) end"}}});
    ASSERT_TRUE(host.RegisterModel(m));
    ASSERT_TRUE(host.RunString(AIScriptKit::kRecorder));

    AIVariable present, gone;
    AIVariable::SetObject(present, runtime);
    // These ids belong to no object, so the argument has nothing to resolve to and must arrive as
    // nil instead of as a handle.
    gone.SetObjectIds(0, 0x80000099u);
    ASSERT_TRUE(Call(host, m, "onArgs", {present, gone}));
    EXPECT_EQ(ReadLog(host.GetLuaState()), (Log{{"h1", "nil"}}));
    // Checked before EndOutermostCall, which empties the handle table.
    EXPECT_EQ(host.GetHandleTarget(1, AIScriptHost::kHandleObject), runtime);
    host.EndOutermostCall();
    kernel.SetCurrentGame(nullptr);
    game->Release();
}

// ---------------------------------------------------------------- error positions

TEST_F(AIScriptHostTest, RunTimeErrorsNameTheModelAndTheEntry)
{
    TestPackageList list;
    AIScriptHost    host;
    host.OpenPackageList(&list);
    // Long enough together to overflow the room for a source name. The folder and its slash take
    // 130 + 1 = 131 of the 238 characters kept, which leaves 107 letters 'B' before the dots. The
    // kind of script would follow the name and is cut off with it.
    const std::string longFolder(130, 'A'), longName(130, 'B');
    struct Case
    {
        ModelRecipe   recipe;
        const char* member;
        std::string prefix;
    };
    const std::vector<Case> cases = {
        {{"Enemy", {}, {}, {}, {{"onHit", "function Enemy.onHit()\nlocal x = nil\nreturn x.y\nend"}}},
         "onHit", "[Handler] Enemy.onHit (line 3): "},
        {{"Enemy", {}, {}, {{"Idle", "", "function Enemy.Idle_onLoop()\n\n\n\nreturn 1 + nil\nend"}}},
         "Idle_onLoop", "[State] Enemy.Idle_onLoop (line 5): "},
        {{"Enemy", {}, {{"run", "function Enemy.run()\nreturn nil .. 'x'\nend"}}}, "run", "[Function] Enemy.run (line 2): "},
        // The earliest marker decides: a handler whose name holds "Function".
        {{"Bot", {}, {}, {}, {{"Function_x", "function Bot.Function_x()\nreturn nil < 1\nend"}}},
         "Function_x", "[Handler] Bot.Function_x (line 2): "},
        // A source name longer than the id's room is cut, and no marker is left in what remains.
        {{longFolder + "/" + longName, {}, {}, {}, {{"onHit", "function " + longName + ".onHit()\nreturn nil + 1\nend"}}},
         "onHit", longFolder + "/" + std::string(238 - 131, 'B') + "...\"] (Line 2): "},
    };
    for (const Case& c : cases)
    {
        AIModel* m = Model(c.recipe);
        ASSERT_TRUE(host.RegisterModel(m)) << c.recipe.name;
        EXPECT_FALSE(Call(host, m, c.member)) << c.recipe.name;
        const std::string text = TopText(host.GetLuaState());
        EXPECT_EQ(text.substr(0, c.prefix.size()), c.prefix) << text;
        EXPECT_GT(text.size(), c.prefix.size()) << "Lua's own message follows";
        host.EndOutermostCall();
        // Several cases reuse the name Enemy, so the previous model has to go before the next one
        // is registered.
        host.UnregisterAllModels();
    }

    // A chunk without name.
    EXPECT_FALSE(host.RunString("\n\nlocal x = nil\nreturn x.y"));
    const std::string unnamed = "?\"] (Line 4): ";
    EXPECT_EQ(TopText(host.GetLuaState()).substr(0, unnamed.size()), unnamed);
    host.ResetLuaStack();

    // Errors raised by C functions keep Lua's prefix, as do values that are not strings.
    AIModel* m = Model({"Enemy", {}, {}, {}, {{"onErr", "function Enemy.onErr()\nerror('boom')\nend"},
                                              {"onTable", "function Enemy.onTable()\nerror({})\nend"}}});
    ASSERT_TRUE(host.RegisterModel(m));
    EXPECT_FALSE(Call(host, m, "onErr"));
    // error() adds the position to the message itself, in Lua's own form. The rewritten prefix
    // belongs to faults that the interpreter raises, such as indexing nil.
    EXPECT_EQ(TopText(host.GetLuaState()), "[string \"Enemy_Handler_onErr\"]:2: boom");
    EXPECT_FALSE(Call(host, m, "onTable"));
    EXPECT_TRUE(lua_istable(host.GetLuaState(), -1));
    host.EndOutermostCall();

    // A script's own pcall keeps Lua's message.
    ASSERT_TRUE(host.RunString("ok, caught = pcall(function() local x = nil return x.y end)"));
    // Ten characters are enough to see Lua's own form: the rewriting must not reach a message that
    // a script catches for itself.
    EXPECT_EQ(Eval(host.GetLuaState(), "return caught").substr(0, 10), "[string \"?");
}

// ---------------------------------------------------------------- package visibility

TEST_F(AIScriptHostTest, PackagesOpenWholeOrByTheNamesTheModelsUse)
{
    TestPackageList list;
    AIScriptHost    host;
    EXPECT_TRUE(host.OpenPackageList(nullptr));
    lua_State*        lua = host.GetLuaState();
    EXPECT_FALSE(host.OpenPackage(nullptr));

    ASSERT_TRUE(host.OpenPackageList(&list));
    EXPECT_EQ(Eval(lua, "return ai.ping()"), "got");
    EXPECT_EQ(Eval(lua, "return object"), "nil");
    EXPECT_TRUE(host.IsPackageOpened(&list.ai));
    EXPECT_FALSE(host.IsPackageOpened(&list.object));

    // A model naming only the function opens nothing; one naming package and function does.
    AIModel* onlyName = Model({"OnlyName", {}, {}, {}, {{"onHit", "function OnlyName.onHit() local t = {getTranslation = 1} end"}}});
    ASSERT_TRUE(host.RegisterModel(onlyName));
    EXPECT_EQ(Eval(lua, "return object"), "nil");
    AIModel* user = Model({"User", {}, {}, {}, {{"onHit", "function User.onHit() rec(object.getTranslation()) end"}}});
    ASSERT_TRUE(host.RegisterModel(user));
    EXPECT_EQ(Eval(lua, "return object.getTranslation()"), "got");
    EXPECT_EQ(Eval(lua, "return object.setTranslation"), "nil");
    EXPECT_TRUE(host.IsPackageOpened(&list.object));
    // This model puts the function's name together at run time, so its text does not contain
    // getTranslation. The call works because registering User has already made the function
    // visible to the whole state.
    AIModel* other = Model({"Other", {}, {}, {}, {{"onHit", "function Other.onHit() rec(object['get' .. 'Translation']()) end"}}});
    ASSERT_TRUE(host.RegisterModel(other));
    ASSERT_TRUE(host.RunString(AIScriptKit::kRecorder));
    EXPECT_TRUE(Call(host, other, "onHit"));
    EXPECT_EQ(ReadLog(lua), (Log{{"got"}}));

    // A package table a script removed or replaced is made again for functions not stored yet.
    ASSERT_TRUE(host.RunString("object = nil"));
    AIModel* setter = Model({"Setter", {}, {}, {}, {{"onHit", "function Setter.onHit() object.setTranslation() end"}}});
    // Stores setTranslation alone into a new table. getTranslation was stored before the script
    // removed the old table and is not put back here.
    ASSERT_TRUE(host.RegisterModel(setter));
    EXPECT_EQ(Eval(lua, "return object.setTranslation()"), "set");
    ASSERT_TRUE(host.RunString("object = 5"));
    AIModel* parent = Model({"Parent", {}, {}, {}, {{"onHit", "function Parent.onHit() object.getParent() end"}}});
    ASSERT_TRUE(host.RegisterModel(parent));
    EXPECT_EQ(Eval(lua, "return object.getParent()"), "got");

    // Opening a package whole: every function, hidden ones too, and the constants by type.
    ASSERT_TRUE(host.RunString("object = 5"));
    ASSERT_TRUE(host.OpenPackage(&list.object));
    EXPECT_EQ(Eval(lua, "return object.setTranslation()"), "set");
    EXPECT_EQ(Eval(lua, "return object.kGlobalSpace"), "#2");
    EXPECT_EQ(Eval(lua, "return object.kSpaceName"), "space");
    EXPECT_EQ(Eval(lua, "return object.kNoName"), "");
    // kOdd has an unknown type and gets no Lua value, yet it is among the four constants counted
    // below.
    EXPECT_EQ(Eval(lua, "return object.kOdd"), "nil");
    EXPECT_EQ(host.GetRegisteredConstantCount(), 4u);
    // One function from ai and three from object. Each counts once, although the ones opened by
    // name were stored again when the package was opened whole.
    EXPECT_EQ(host.GetRegisteredFunctionCount(), 4u);
}

// ---------------------------------------------------------------- hostile scripts and names

TEST_F(AIScriptHostTest, AGlobalsMetatableThatRaisesDoesNotReachTheHost)
{
    TestPackageList list;
    AIScriptHost    host;
    host.OpenPackageList(&list);
    ASSERT_TRUE(host.RunString(AIScriptKit::kRecorder));
    // Set after the recorder, whose own globals could not be created any more. From here on,
    // reading an absent global or adding a new one raises an error unless the access is raw.
    // Registration, setting this and finding a model's table all touch globals, and an error
    // outside a protected call would end the process.
    ASSERT_TRUE(host.RunString("setmetatable(_G, {__index = function(t, k) error('no global ' .. k) end,"
                               "__newindex = function(t, k, v) error('no new global ' .. k) end})"));
    AIModel* m = Model({"Enemy", {"speed"}, {}, {}, {{"onHit", "function Enemy.onHit() rec('hit') end"}}});
    EXPECT_TRUE(host.RegisterModel(m));
    AIInstance instance;
    instance.SetModel(m);
    host.SetLuaThis(&instance);
    EXPECT_TRUE(Call(host, m, "onHit"));
    EXPECT_FALSE(Call(host, m, "missing"));
    // rawget keeps the check itself clear of the raising metatable, so an absent global would
    // compare as nil instead of failing in a different way.
    EXPECT_EQ(Eval(host.GetLuaState(), "return rawget(_G, 'this') == rawget(_G, 'Enemy')"), "true");
    EXPECT_EQ(ReadLog(host.GetLuaState()), (Log{{"hit"}}));
    host.EndOutermostCall();
}

TEST_F(AIScriptHostTest, FoldersAndOddNamesAreTableKeysNeverCode)
{
    TestPackageList list;
    AIScriptHost    host;
    host.OpenPackageList(&list);
    LogCapture log;
    // Only the last slash separates namespace and name. 'AI/Boss' is one key in the globals and
    // not a Boss table inside AI, so a script has to reach it as _G['AI/Boss'].
    AIModel*   guard = Model({"AI/Boss/Guard", {"speed"}, {}, {}, {{"onHit", "function Guard.onHit(n) rec('hit', n) end"}}});
    ASSERT_TRUE(host.RegisterModel(guard));
    EXPECT_TRUE(log.Contains("Registered AIModel 'AI/Boss.Guard'"));
    ASSERT_TRUE(host.RunString(AIScriptKit::kRecorder));
    ASSERT_TRUE(host.RunString("ai.setget = function(...) rec('setget', ...) end"));
    AIVariable four = Number(4);
    ASSERT_TRUE(host.CallFunction(guard->GetNamespace(), guard->GetScriptName(), "onHit", 1, &four));
    ASSERT_TRUE(host.RunString("_G['AI/Boss'].Guard.speed(7)"));
    AIInstance instance;
    instance.SetModel(guard);
    host.SetLuaThis(&instance);
    ASSERT_TRUE(host.RunString("this.speed()"));
    EXPECT_EQ(ReadLog(host.GetLuaState()), (Log{{"hit", "#4"}, {"setget", "speed", "#7"}, {"setget", "speed"}}));

    // Pasted into Lua source, the quote and bracket would close the key and the newline would end
    // the statement, after which injected=true would run as code. Used as plain keys, both names
    // leave injected nil and still lead to a function in the model's table.
    const std::string oddVariable = "a\"]=1 injected=true t[\"b\\";
    const std::string oddState    = "S\nend injected=true --";
    AIModel*          odd         = Model({"Odd", {oddVariable}, {}, {{oddState}}});
    ASSERT_TRUE(host.RegisterModel(odd));
    lua_State* lua = host.GetLuaState();
    EXPECT_EQ(Eval(lua, "return injected"), "nil");
    lua_getglobal(lua, "Odd");
    lua_getfield(lua, -1, oddVariable.c_str());
    EXPECT_TRUE(lua_isfunction(lua, -1));
    lua_pop(lua, 1);
    lua_getfield(lua, -1, oddState.c_str());
    EXPECT_TRUE(lua_isfunction(lua, -1));
    lua_settop(lua, 0);
}

TEST_F(AIScriptHostTest, CallsFindTheFunctionTheModelTableHoldsAtEachCall)
{
    TestPackageList list;
    AIScriptHost    host;
    host.OpenPackageList(&list);
    // More handler names than the host keeps interned, names that differ in one inner byte
    // only, and one too long to be kept: every call reaches the function of its own name.
    std::vector<std::string> names;
    for (int i = 0; i < 80; ++i) names.push_back("h" + std::to_string(i));
    for (char c : std::string("abcdefgh")) names.push_back(std::string("onXX") + c + "XXend");
    names.push_back(std::string(40, 'L'));
    names.push_back(std::string(40, 'L') + "x");
    std::vector<AIScriptKit::HandlerRecipe> handlers;
    // Each handler records its own name, so a call that lands on another handler's function shows
    // up as a wrong row.
    for (const std::string& n : names) handlers.emplace_back(n, "function Enemy." + n + "() rec('" + n + "') end");
    AIModel* m = Model({"Enemy", {}, {}, {}, handlers});
    ASSERT_TRUE(host.RegisterModel(m));
    ASSERT_TRUE(host.RunString(AIScriptKit::kRecorder));
    lua_State* lua = host.GetLuaState();
    Log expected;
    // The second round repeats the calls after the first has filled and reused the interned keys.
    for (int round = 0; round < 2; ++round)
        for (const std::string& n : names)
        {
            ASSERT_TRUE(Call(host, m, n.c_str())) << n;
            expected.push_back({n});
        }
    EXPECT_EQ(ReadLog(lua), expected);

    // A function or a whole model table replaced by a script is the one the next call runs.
    AIInstance instance;
    instance.SetModel(m);
    // Empties the recorder's table, which still holds the rows of both rounds. The number passed
    // after each function name below is that name's length.
    ASSERT_TRUE(host.RunString("log = {} Enemy.h1 = function() rec('new h1') end"));
    EXPECT_TRUE(host.CallInstanceFunction(&instance, "h1", 2, 0, nullptr));
    // The handler compares this with Enemy when it runs, so "true" proves that this was moved to
    // the new table and not left at the one now kept in saved.
    ASSERT_TRUE(host.RunString("saved = Enemy Enemy = { h2 = function() rec('other table', this == Enemy) end }"));
    EXPECT_TRUE(host.CallInstanceFunction(&instance, "h2", 2, 0, nullptr));
    // "this" pointed elsewhere by a script between two calls of one model is pointed back.
    ASSERT_TRUE(host.RunString("this = saved"));
    EXPECT_TRUE(host.CallInstanceFunction(&instance, "h2", 2, 0, nullptr));
    ASSERT_TRUE(host.RunString("this = nil"));
    EXPECT_TRUE(host.CallInstanceFunction(&instance, "h2", 2, 0, nullptr));
    EXPECT_EQ(ReadLog(lua), (Log{{"new h1"}, {"other table", "true"}, {"other table", "true"}, {"other table", "true"}}));
    // A missing function still points "this" at the model's table; without a table it is nil.
    EXPECT_FALSE(host.CallInstanceFunction(&instance, "missing", 7, 0, nullptr));
    EXPECT_EQ(Eval(lua, "return this == Enemy"), "true");
    ASSERT_TRUE(host.RunString("Enemy = nil"));
    EXPECT_FALSE(host.CallInstanceFunction(&instance, "h2", 2, 0, nullptr));
    EXPECT_EQ(Eval(lua, "return this"), "nil");
    host.EndOutermostCall();

    // A new Lua state starts without the old state's names.
    ASSERT_TRUE(host.Reinitialize());
    // Reinitialize dropped the registrations with the old state, so the model has to be registered
    // again; the instance still refers to it and needs no change.
    ASSERT_TRUE(host.RegisterModel(m));
    ASSERT_TRUE(host.RunString(AIScriptKit::kRecorder));
    EXPECT_TRUE(host.CallInstanceFunction(&instance, "h3", 2, 0, nullptr));
    EXPECT_TRUE(Call(host, m, names.back().c_str()));
    EXPECT_EQ(ReadLog(host.GetLuaState()), (Log{{"h3"}, {names.back()}}));
}

TEST_F(AIScriptHostTest, KeyMemosReachTheirOwnFunctionAfterTheirKeyIsTaken)
{
    TestPackageList list;
    AIScriptHost    host;
    host.OpenPackageList(&list);
    // Far more short names than interned keys, so that names keep taking each other's slots;
    // each name calls with its own memo, round after round, then again in a new Lua state.
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) names.push_back("e" + std::to_string(i));
    std::vector<AIScriptKit::HandlerRecipe> handlers;
    // The row also records whether this is the model's table, so both the function found and the
    // instance set are checked in each call.
    for (const std::string& n : names) handlers.emplace_back(n, "function Runner." + n + "() rec('" + n + "', this == Runner) end");
    AIModel* m = Model({"Runner", {}, {}, {}, handlers});
    AIInstance instance;
    instance.SetModel(m);
    // Declared outside the loop over the Lua states, so in the second pass each memo still carries
    // what it learned in the first and must not lead to anything from the old state.
    std::vector<AIKeyMemo> memos(names.size());
    for (int state = 0; state < 2; ++state)
    {
        if (state) { ASSERT_TRUE(host.Reinitialize()); }
        ASSERT_TRUE(host.RegisterModel(m));
        ASSERT_TRUE(host.RunString(AIScriptKit::kRecorder));
        Log expected;
        for (int round = 0; round < 3; ++round)
            for (size_t i = 0; i < names.size(); ++i)
            {
                // The middle round runs backwards, so keys are taken over in a different order
                // than in the rounds around it.
                const size_t k = round == 1 ? names.size() - 1 - i : i;
                ASSERT_TRUE(host.CallInstanceFunction(&instance, names[k].c_str(), uint32_t(names[k].size()), 0, nullptr, &memos[k]))
                    << names[k];
                expected.push_back({names[k], "true"});
            }
        EXPECT_EQ(ReadLog(host.GetLuaState()), expected) << "state " << state;
        host.EndOutermostCall();
    }
}

namespace
{
// The shortest decimal by its definition: the fewest significant digits whose text reads back
// as the float.
double ShortestDecimalByText(float value)
{
    // NaN equals nothing, itself included, so no text would pass the test below. Zero returns
    // early with its sign kept.
    if (value != value || value == 0.0f) return double(value);
    char text[32];
    // Nine significant digits are enough to bring back any finite float. For 0.1f one digit
    // already does: "0.1" reads back as the same float, and the result is the double nearest to
    // 0.1.
    for (int digits = 1; digits <= 9; ++digits)
    {
        std::snprintf(text, sizeof text, "%.*g", digits, double(value));
        // The text is compared as a float but returned as a double, because the double is what a
        // script would get from writing that decimal.
        if (std::strtof(text, nullptr) == value) return std::strtod(text, nullptr);
    }
    return double(value);
}

TEST(AIScriptHostNumbersTest, AFloatReachesScriptsAsTheShortestDecimalThatReadsBackAsIt)
{
    // Floats spread over every exponent, then the places where a digit count meets a bound:
    // short decimals and their neighbouring floats, powers of ten and of two, the extremes,
    // exact decimals whose last digit is a 5 halfway between two shorter ones, halves and whole
    // numbers whose rounding interval ends on a whole number at nine digits, NaN.
    std::vector<float> values = {0.1f, 0.3f, 2.5f, 19.9999981f, 37.0000038f, 1.0f / 3.0f, 16777216.0f, 3.4028235e38f,
                                 1.17549435e-38f, 1.4e-45f, std::numeric_limits<float>::infinity(), 7.47265625f,
                                 154.890625f, 0x1.8cede2p-46f, 6291456.5f, 33554436.0f, 123456792.0f,
                                 std::numeric_limits<float>::quiet_NaN()};
    // 0x7F800000 is the bit pattern of infinity, so the loop stays among the finite values from
    // zero up. The odd step changes the low bits as well as the exponent from one value to the
    // next.
    for (uint32_t bits = 0; bits < 0x7F800000u; bits += 65521u)
    {
        float f;
        std::memcpy(&f, &bits, sizeof f);
        values.push_back(f);
    }
    const float infinity = std::numeric_limits<float>::infinity();
    // Short decimals come with the floats directly beside them: n = 100 gives 0.1f, which needs
    // one digit, and two neighbours that need far more.
    for (int n = 1; n <= 4000; ++n)
        for (float f : {float(n) / 1000.0f, float(n) * 0.37f, float(n) * 1e6f})
            values.insert(values.end(), {f, std::nextafter(f, 0.0f), std::nextafter(f, infinity)});
    // strtof rounds the written power of ten directly to the nearest float, without the errors
    // that repeated multiplication would gather.
    for (int p = -45; p <= 38; ++p)
    {
        const float f = std::strtof(("1e" + std::to_string(p)).c_str(), nullptr);
        values.insert(values.end(), {f, std::nextafter(f, 0.0f), std::nextafter(f, infinity)});
    }
    // From the smallest subnormal float, 2^-149, to the largest power of two a float can hold.
    // Below a power of two the floats usually lie closer together than above it, so the interval
    // that rounds to it is uneven.
    for (int p = -149; p <= 127; ++p)
    {
        const float f = std::ldexp(1.0f, p);
        values.insert(values.end(), {f, std::nextafter(f, 0.0f), std::nextafter(f, infinity)});
    }
    int wrong = 0;
    for (float v : values)
        for (float signed_ : {v, -v})
        {
            const double got = AIScriptHost::ToLuaNumber(signed_), wanted = ShortestDecimalByText(signed_);
            // Comparing bytes tells -0.0 from 0.0 and lets a NaN match itself, which == would not.
            // The increment sits behind the mismatch test, so every mismatch is counted while the
            // first ten are printed.
            if (std::memcmp(&got, &wanted, sizeof got) != 0 && ++wrong <= 10)
                ADD_FAILURE() << std::hexfloat << signed_ << ": " << got << " for " << wanted;
        }
    EXPECT_EQ(wrong, 0);
    // Two results written out by hand, so that the check does not rest on the reference function
    // alone.
    EXPECT_EQ(AIScriptHost::ToLuaNumber(0.1f), 0.1);
    EXPECT_EQ(AIScriptHost::ToLuaNumber(19.9999981f), 19.999998);
}
} // namespace
