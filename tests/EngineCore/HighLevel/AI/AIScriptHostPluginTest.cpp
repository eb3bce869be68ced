/*
 * Tests how a script host turns native plug-ins into Lua tables, gives models their code back in
 * fresh Lua states, drops handles to freed containers and guards the Lua base loaders. The doubles
 * feed the host: a TestPlugin hands out TestPackages, whose records become Lua wrappers and
 * constants, and a recorder script logs what the wrappers pass on. SetUp initializes the shared
 * Kernel singleton and points its data path at a temporary folder before a test body makes a host.
 * The bodies then drive the host from C++ and read the outcome back through Eval, ReadLog or a
 * LogCapture.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <lua.hpp>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/ScriptPackage.h"
#include "EngineCore/HighLevel/AI/ScriptPackageList.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/NativePlugin.h"
#include "EngineCore/HighLevel/Game/NativePluginPackage.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/HighLevel/XML/XMLAttribute.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/NativeFunctionReceiver.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/AIScriptKit.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using AIScriptKit::Eval;
using AIScriptKit::ReadLog;
// One inner vector per recorded call, holding its arguments as text: a number comes out as # and
// its value, nil as nil, a string as it is. Thus rec(0, 'a', nil) reads back as "#0", "a", "nil".
typedef std::vector<std::vector<std::string>> Log;

namespace
{
// Serves as a non-null callback. The tests tell functions apart by number or by record address, so
// one body can stand behind every record.
int Nothing(int, const VekX::AIVariable*, VekX::AIVariable*) { return 0; }

// Hands out pointers into its own vectors. The host gives these same addresses back from
// GetPluginFunctionAt, so the vectors must not grow or shrink while a host has the package
// exposed.
class TestPackage : public NativePluginPackage
{
public:
    TestPackage(const char* n, std::vector<NativePluginFunction> f, std::vector<NativePluginConstant> c = {})
        : name(n), functions(std::move(f)), constants(std::move(c)) {}
    const char* GetName() override { return name; }
    uint32_t    GetFunctionCount() override { return uint32_t(functions.size()); }
    uint32_t    GetConstantCount() override { return uint32_t(constants.size()); }
    // A record whose name is null stands for a null record.
    const NativePluginFunction* GetFunctionAt(uint32_t i) override { return functions[i].callback ? &functions[i] : nullptr; }
    // Constants are judged by their name, functions above by their callback. That is why kAbsent
    // can carry a name and still come out as a null record.
    const NativePluginConstant* GetConstantAt(uint32_t i) override { return constants[i].name ? &constants[i] : nullptr; }

    const char*                       name;
    std::vector<NativePluginFunction> functions;
    std::vector<NativePluginConstant> constants;
};

// Counts registrations and keeps none of them, so a test can tell whether the native functions
// were written into this table and how often.
struct Receiver : NativeFunctionReceiver
{
    uint32_t calls = 0;
    void     SetFunction(uint32_t, Function) override { ++calls; }
};

// Holds its packages and table as plain pointers without owning them; an entry in the package list
// may be null. The tests declare packages before the plug-in, so they outlive it.
class TestPlugin : public NativePlugin
{
public:
    explicit TestPlugin(std::vector<NativePluginPackage*> p, NativeFunctionReceiver* t = nullptr) : packages(std::move(p)), table(t) {}
    NativeFunctionReceiver* GetNativeFunctionTable() override { return table; }
    uint32_t                GetPackageCount() override
    {
        ++countAsked;
        return uint32_t(packages.size());
    }
    NativePluginPackage* GetPackageAt(uint32_t i) override { return packages[i]; }

    std::vector<NativePluginPackage*> packages;
    NativeFunctionReceiver*           table;
    // Counts calls of GetPackageCount, which shows whether the host asks again while it walks the
    // packages or relies on its first answer.
    uint32_t                          countAsked = 0;
};

// The returned 1 tells Lua how many pushed values are results. A logged "got" therefore proves
// that a script reached this function through the object table.
int ReturnGot(lua_State* lua)
{
    lua_pushstring(lua, "got");
    return 1;
}
class TestObjectPackage : public ScriptPackage
{
public:
    const char* GetName() const override { return "object"; }
    uint32_t    GetFunctionCount() const override { return 1; }
    uint32_t    GetConstantCount() const override { return 0; }
    const ScriptPackageFunction* GetFunctionAt(uint32_t) const override { return &kFunction; }
    const ScriptPackageConstant* GetConstantAt(uint32_t) const override { return nullptr; }
    static const ScriptPackageFunction kFunction;
};
const ScriptPackageFunction TestObjectPackage::kFunction = {"getTranslation", &ReturnGot, "", "", "", 0};
// Has the name "ai" but no functions, so a test that needs a function in that table adds it from
// Lua.
class EmptyAIPackage : public ScriptPackage
{
public:
    const char* GetName() const override { return "ai"; }
    uint32_t    GetFunctionCount() const override { return 0; }
    uint32_t    GetConstantCount() const override { return 0; }
    const ScriptPackageFunction* GetFunctionAt(uint32_t) const override { return nullptr; }
    const ScriptPackageConstant* GetConstantAt(uint32_t) const override { return nullptr; }
};
// The list owns its descriptors: descriptors live only while a test needs them.
class TestPackageList : public ScriptPackageList
{
public:
    // Whatever the base constructor put in is removed first, leaving just these two packages. Both
    // members are already constructed when the body runs, so their addresses can be handed over
    // here.
    TestPackageList()
    {
        m_items.RemoveAll(true);
        AddUnique(&ai);
        AddUnique(&object);
    }
    EmptyAIPackage    ai;
    TestObjectPackage object;
};

// Locals of a test body, hosts included, are destroyed before TearDown runs. Models put into the
// models vector therefore outlive the hosts they were registered with.
class AIScriptHostPlugins : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test runs on a kernel that
        // did not start.
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
    }
    void TearDown() override
    {
        // Models go first, while the kernel is still up, and the current game is cleared before
        // the shutdown.
        for (AIModel* m : models) m->Release();
        kernel.SetCurrentGame(nullptr);
        kernel.Shutdown();
    }
    // A host whose ai package records the plug-in calls.
    static void Record(AIScriptHost& host)
    {
        // An ASSERT in a helper leaves only the helper, not the calling test. The recorder comes
        // first because the replacement function on the next line calls rec.
        ASSERT_TRUE(host.RunString(AIScriptKit::kRecorder));
        ASSERT_TRUE(host.RunString("ai = ai or {} ai.callNativePluginFunction = function(...) rec(...) end"));
    }

    Kernel&               kernel = Kernel::GetInstance();
    TempDir               dir;
    std::vector<AIModel*> models;
};

// A named function without a callback, for which TestPackage answers null at that index.
const NativePluginFunction kAbsent = {"absent", nullptr};
} // namespace

TEST_F(AIScriptHostPlugins, EachPackageBecomesANewTableOfWrappersAndConstants)
{
    // If names were pasted unescaped into Lua source, this one would close its string key and set
    // a global called injected. The string must outlive pkg, whose record points into it.
    const std::string oddName = "f\"]=1 injected=true --\n";
    // A package without a name is passed over whole: its function gets no global and takes no
    // number, so Pkg.first is still number 0.
    TestPackage empty("", {{"lost", &Nothing}});
    // The numbers run over usable records: first is 0, second is 1 and the odd name is 2. A
    // constant's value is raw bits read by its type, either a float pattern or a string pointer,
    // where 0 reads as an empty string. Type 9 is counted but reads as nil, while the record
    // without a name is not counted, which leaves four.
    TestPackage pkg("Pkg", {{"first", &Nothing}, kAbsent, {"second", &Nothing}, {oddName.c_str(), &Nothing}},
                    {{"kNumber", NativePluginConstant::kTypeNumber, 0x40000000u /* 2.0f */},
                     {"kText", NativePluginConstant::kTypeString, reinterpret_cast<uintptr_t>("x")},
                     {"kEmpty", NativePluginConstant::kTypeString, 0},
                     {"kOdd", 9, 1},
                     {nullptr, 0, 0}});
    TestPlugin  plugin({nullptr, &empty, &pkg});

    AIScriptHost host;
    Record(host);
    // A global that is not a table already has the package's name, so exposing must replace it
    // instead of adding fields to it.
    ASSERT_TRUE(host.RunString("Pkg = 5"));
    EXPECT_TRUE(host.ExposeNativePlugin(&plugin));
    // With three entries, the null one included, the count is asked for at index 0, 1 and 2 and
    // once more at 3, where the walk ends.
    EXPECT_EQ(plugin.countAsked, 4u); // asked again after every package
    EXPECT_EQ(host.GetPluginFunctionCount(), 3u); // the null record takes no number
    EXPECT_EQ(host.GetPluginConstantCount(), 4u);
    lua_State* lua = host.GetLuaState();
    EXPECT_EQ(Eval(lua, "return lost"), "nil");
    ASSERT_TRUE(host.RunString("Pkg.first(1, nil) Pkg.second() Pkg.second(nil, 'a', nil)"));
    // The first entry of each call is the function number, the rest are the script's arguments.
    // Trailing nils are kept, so second() and second(nil, 'a', nil) can be told apart by length.
    EXPECT_EQ(ReadLog(lua), (Log{{"#0", "#1", "nil"}, {"#1"}, {"#1", "nil", "a", "nil"}}));
    EXPECT_EQ(Eval(lua, "return Pkg.kNumber"), "#2");
    EXPECT_EQ(Eval(lua, "return Pkg.kText"), "x");
    EXPECT_EQ(Eval(lua, "return Pkg.kEmpty"), "");
    EXPECT_EQ(Eval(lua, "return Pkg.kOdd"), "nil");
    EXPECT_EQ(Eval(lua, "return injected"), "nil");
    lua_getglobal(lua, "Pkg");
    lua_getfield(lua, -1, oddName.c_str());
    EXPECT_TRUE(lua_isfunction(lua, -1));
    // Drops the table and the wrapper pushed by the two reads above.
    lua_settop(lua, 0);

    // A second plug-in with a package of the same name replaces the table.
    TestPackage other("Pkg", {{"third", &Nothing}});
    TestPlugin  second({&other});
    EXPECT_TRUE(host.ExposeNativePlugin(&second));
    EXPECT_EQ(Eval(lua, "return Pkg.first"), "nil");
    ASSERT_TRUE(host.RunString("Pkg.third()"));
    // Numbering goes on across plug-ins. The replaced table's functions keep 0 to 2, so third gets
    // 3.
    EXPECT_EQ(ReadLog(lua).back(), (std::vector<std::string>{"#3"}));
}

// Covers the separate tables: adding a plug-in fills the table it brings along, while the host
// goes on using the kernel's.
TEST_F(AIScriptHostPlugins, AddingRegistersTheNativeAPIIntoThePluginsOwnTableOnly)
{
    Game*       game = VEK_NEW(Game, kMemoryTagNone);
    AIScriptHost& host = *game->GetScriptHost();
    Receiver    receiver;
    TestPackage pkg("Pkg", {{"first", &Nothing}});
    TestPlugin  withTable({&pkg}, &receiver);
    TestPlugin  without({});

    EXPECT_TRUE(host.AddNativePlugin(&withTable));
    EXPECT_EQ(receiver.calls, 1538u);
    // Adding the same plug-in twice is refused before anything is registered again, so the count
    // stays where it was.
    EXPECT_FALSE(host.AddNativePlugin(&withTable));
    EXPECT_EQ(receiver.calls, 1538u);
    // A plug-in with a null table and no packages is still accepted and listed.
    EXPECT_TRUE(host.AddNativePlugin(&without));
    EXPECT_EQ(host.GetNativePluginCount(), 2u);
    EXPECT_EQ(host.GetNativeFunctionTable(), kernel.GetNativeFunctionTable());
    Game* second = VEK_NEW(Game, kMemoryTagNone);
    // While the first game is alive, the host of a second one is expected to refuse the kernel's
    // table.
    EXPECT_FALSE(second->GetScriptHost()->SetNativeFunctionTable(kernel.GetNativeFunctionTable()));
    second->Release();
    // The game is released by hand while the plug-ins and the receiver, declared after it, still
    // exist.
    game->Release();
}

TEST_F(AIScriptHostPlugins, ReinitializeExposesThePluginsAgainInPluginOrder)
{
    TestPackage  a("A", {{"one", &Nothing}, {"two", &Nothing}});
    TestPackage  b("B", {{"three", &Nothing}});
    TestPlugin   first({&a}), second({&b});
    AIScriptHost host;
    // Added in the reverse of their declaration, so that the order of adding, not that of the
    // variables or names, decides the numbers.
    EXPECT_TRUE(host.AddNativePlugin(&second));
    EXPECT_TRUE(host.AddNativePlugin(&first));
    // Compares addresses: the host returns the package's own record, not a copy.
    EXPECT_EQ(host.GetPluginFunctionAt(0), &b.functions[0]);

    ASSERT_TRUE(host.Reinitialize());
    EXPECT_EQ(host.GetPluginFunctionCount(), 3u);
    EXPECT_EQ(host.GetPluginFunctionAt(0), &b.functions[0]);
    EXPECT_EQ(host.GetPluginFunctionAt(1), &a.functions[0]);
    // The new Lua state has lost the recorder. Installing it after the wrappers were made still
    // catches their calls, so a wrapper looks up ai.callNativePluginFunction when it is called.
    Record(host);
    ASSERT_TRUE(host.RunString("A.two() B.three()"));
    // B was added first, so three is 0, one is 1 and two is 2. The log follows the order of the
    // calls, hence 2 before 0.
    EXPECT_EQ(ReadLog(host.GetLuaState()), (Log{{"#2"}, {"#0"}}));

    // Drops the exported functions but not the plug-in list, which is what lets the next
    // Reinitialize bring them back.
    host.ClearPluginExports();
    EXPECT_EQ(host.GetPluginFunctionCount(), 0u);
    EXPECT_EQ(host.GetNativePluginCount(), 2u);

    // Without a Lua state the exports are gone and the list stays; a plug-in added then is
    // exposed by the next Reinitialize that works.
    ASSERT_TRUE(host.Reinitialize());
    Memory::FailNextAllocations(1000000);
    // The result is kept in a variable so that allocation works again before the checks run.
    const bool made = host.Reinitialize();
    Memory::FailNextAllocations(0);
    EXPECT_FALSE(made);
    EXPECT_EQ(host.GetPluginFunctionCount(), 0u);
    EXPECT_EQ(host.GetNativePluginCount(), 2u);
    TestPackage c("C", {{"four", &Nothing}});
    TestPlugin  third({&c});
    EXPECT_FALSE(host.ExposeNativePlugin(&third));
    // False here reports the failed exposure, not a refusal: the plug-in has joined the list, as
    // the count of 3 shows. For a duplicate, false means that nothing was added.
    EXPECT_FALSE(host.AddNativePlugin(&third));
    EXPECT_EQ(host.GetNativePluginCount(), 3u);
    ASSERT_TRUE(host.Reinitialize());
    // One function from B, two from A and one from C.
    EXPECT_EQ(host.GetPluginFunctionCount(), 4u);
    EXPECT_EQ(Eval(host.GetLuaState(), "return type(C.four)"), "function");

    // Locals are destroyed in reverse order, so c and third go before host. After this call the
    // host no longer lists them.
    host.ClearNativePlugins();
    EXPECT_EQ(host.GetNativePluginCount(), 0u);
    EXPECT_EQ(host.GetPluginFunctionCount(), 0u);
}

// A model's chunk is emptied once a host has loaded it, so each new Lua state needs the code read
// again. The test follows one model through a reinitialized host, a second host and a host that
// has no package list.
TEST_F(AIScriptHostPlugins, AModelGetsItsCodeBackInANewStateAndInAnotherGamesHost)
{
    TestPackageList list;
    AIScriptHost    host;
    host.OpenPackageList(&list);
    AIModel* m = AIScriptKit::BuildModel(dir, {"Enemy", {}, {}, {}, {{"onHit", "function Enemy.onHit() rec(object.getTranslation()) end"}}});
    // Hands the model to TearDown, which releases it even if an assertion ends the test early.
    models.push_back(m);
    ASSERT_TRUE(host.RegisterModel(m));
    EXPECT_EQ(m->GetHandlers().GetValueAt(0).script->GetChunk().GetSize(), 0u);

    ASSERT_TRUE(host.Reinitialize());
    ASSERT_TRUE(host.RegisterModel(m));
    EXPECT_EQ(m->GetHandlers().GetValueAt(0).script->GetChunk().GetSize(), 0u); // freed again
    // The recorder went with the old Lua state, but the opened package list did not:
    // object.getTranslation works below without a second OpenPackageList.
    ASSERT_TRUE(host.RunString(AIScriptKit::kRecorder));
    Array<String, kMemoryTagAI> ns;
    EXPECT_TRUE(host.CallFunction(ns, String("Enemy"), "onHit", 0, nullptr));
    EXPECT_EQ(ReadLog(host.GetLuaState()), (Log{{"got"}}));

    AIScriptHost other;
    other.OpenPackageList(&list);
    ASSERT_TRUE(other.RegisterModel(m));
    ASSERT_TRUE(other.RunString(AIScriptKit::kRecorder));
    EXPECT_TRUE(other.CallFunction(ns, String("Enemy"), "onHit", 0, nullptr));
    EXPECT_EQ(ReadLog(other.GetLuaState()), (Log{{"got"}}));

    // Without a package list nothing is read again.
    AIScriptHost bare;
    EXPECT_FALSE(bare.RegisterModel(m));
    EXPECT_EQ(m->GetHandlers().GetValueAt(0).script->GetChunk().GetSize(), 0u);
}

// Handles map a number to a raw address and a kind. When a variable gives up its table or
// document, the handles to it and to what lies inside must read as null, while others stay.
TEST_F(AIScriptHostPlugins, FreedContainersLeaveNoHandleBehind)
{
    Game* game = VEK_NEW(Game, kMemoryTagNone);
    // The variables below are never told about a host, so the game whose host holds the handles is
    // made current before they change.
    kernel.SetCurrentGame(game);
    AIScriptHost& host = *game->GetScriptHost();

    AIVariable outer;
    AIVariable::SetType(outer, AIVariable::kTypeTable);
    outer.GetTable()->AddEmpty(true);
    AIVariable::SetType((*outer.GetTable())[0], AIVariable::kTypeTable);
    // The address is taken while the inner table is alive. Turning the element into a number later
    // frees that table but leaves the outer one.
    AIVariable::Table* inner = (*outer.GetTable())[0].GetTable();
    const uint32_t     onInner = host.RegisterHandle(AIScriptHost::kHandleTable, inner, false);
    const uint32_t     onOuter = host.RegisterHandle(AIScriptHost::kHandleTable, outer.GetTable(), false);
    EXPECT_EQ(host.GetHandleTarget(onInner, AIScriptHost::kHandleTable), inner);
    (*outer.GetTable())[0].SetNumber(1.0f);
    EXPECT_EQ(host.GetHandleTarget(onInner, AIScriptHost::kHandleTable), nullptr);
    EXPECT_NE(host.GetHandleTarget(onOuter, AIScriptHost::kHandleTable), nullptr);

    AIVariable xml;
    AIVariable::SetType(xml, AIVariable::kTypeXML);
    ASSERT_TRUE(xml.GetXML()->CreateFromString("<a><b c=\"1\"/></a>"));
    XMLNode*       root      = xml.GetXML()->GetRootElement();
    XMLNode*       child     = root->GetChildAt(0);
    const uint32_t onRoot    = host.RegisterHandle(AIScriptHost::kHandleXMLElement, root, false);
    const uint32_t onAttr    = host.RegisterHandle(AIScriptHost::kHandleXMLAttribute, child->GetAttributeAt(0), false);
    const uint32_t onDoc     = host.RegisterHandle(AIScriptHost::kHandleXML, xml.GetXML(), false);
    const uint32_t unrelated = host.RegisterHandle(AIScriptHost::kHandleObject, root, false); // same address, other kind
    // Giving up the document also frees its elements and attributes, so all three XML kinds are
    // checked.
    AIVariable::SetType(xml, AIVariable::kTypeNil);
    EXPECT_EQ(host.GetHandleTarget(onRoot, AIScriptHost::kHandleXMLElement), nullptr);
    EXPECT_EQ(host.GetHandleTarget(onAttr, AIScriptHost::kHandleXMLAttribute), nullptr);
    EXPECT_EQ(host.GetHandleTarget(onDoc, AIScriptHost::kHandleXML), nullptr);
    // The kind is part of the match, so this entry keeps its address although the element there is
    // gone. The pointer is only compared with null, never followed.
    EXPECT_NE(host.GetHandleEntry(unrelated)->target, nullptr);

    AIVariable::SetType(outer, AIVariable::kTypeNil);
    EXPECT_EQ(host.GetHandleTarget(onOuter, AIScriptHost::kHandleTable), nullptr);
    // Clears the leftover entry with the freed address before the game is released.
    host.ResetHandles();
    kernel.SetCurrentGame(nullptr);
    game->Release();
}

TEST_F(AIScriptHostPlugins, TheBaseLibraryRefusesBinaryChunks)
{
    AIScriptHost host;
    lua_State*   lua = host.GetLuaState();
    // A real chunk of this Lua, handed to the script as a string.
    ASSERT_EQ(luaL_loadstring(lua, "return 42"), 0);
    std::string binary;
    // The writer may be called several times, each time with a piece of the chunk. It appends and
    // returns 0, which tells Lua to go on.
    lua_dump(lua, [](lua_State*, const void* p, size_t n, void* out) {
        static_cast<std::string*>(out)->append(static_cast<const char*>(p), n);
        return 0;
    }, &binary);
    lua_settop(lua, 0);
    // Compiled Lua chunks start with the escape byte, which source text does not, so this confirms
    // that the dump is binary.
    ASSERT_EQ(binary[0], '\x1b');
    // Pushed with its length, because a binary chunk contains zero bytes that would cut a C string
    // short.
    lua_pushlstring(lua, binary.data(), binary.size());
    lua_setglobal(lua, "bin");
    // Script files are named inside the data folder.
    dir.WriteFile("binary.out", binary);
    dir.WriteFile("text.lua", "#!/first line is skipped\nreturn 7, 8");
    lua_pushstring(lua, "binary.out");
    lua_setglobal(lua, "binaryPath");
    lua_pushstring(lua, "text.lua");
    lua_setglobal(lua, "textPath");

    LogCapture log;
    EXPECT_EQ(Eval(lua, "local f, e = loadstring(bin) return tostring(f) .. ' ' .. e"), "nil binary chunks are refused");
    // The reader hands over the whole chunk once and then nil, which ends the input for load.
    EXPECT_EQ(Eval(lua, "local once = bin local f, e = load(function() local p = once once = nil return p end) "
                        "return tostring(f) .. ' ' .. e"),
              "nil binary chunks are refused");
    EXPECT_EQ(Eval(lua, "local f, e = loadfile(binaryPath) return tostring(f) .. ' ' .. e"), "nil binary chunks are refused");
    // dofile raises an error where the other loaders return nil and a message, so pcall is needed
    // to see the text.
    EXPECT_EQ(Eval(lua, "local ok, e = pcall(dofile, binaryPath) return tostring(ok) .. ' ' .. e"), "false binary chunks are refused");
    // One warning for each of the four refused loads.
    EXPECT_EQ(log.Entries().size(), 4u);
    for (const LogCapture::Entry& e : log.Entries()) EXPECT_EQ(e.level, 'W');

    // Text still loads through every door.
    EXPECT_EQ(Eval(lua, "return loadstring('return 1 + 1')() == 2"), "true");
    // The pieces join to "return 3"; parts[3] is nil and ends the input.
    EXPECT_EQ(Eval(lua, "local parts = {'return ', '3'} local i = 0 "
                        "return load(function() i = i + 1 return parts[i] end)() == 3"),
              "true");
    EXPECT_EQ(Eval(lua, "local a, b = loadfile(textPath)() return a == 7 and b == 8"), "true");
    EXPECT_EQ(Eval(lua, "local a, b = dofile(textPath) return a == 7 and b == 8"), "true");
    EXPECT_EQ(Eval(lua, "return select(2, loadstring('x = = 1')) ~= nil"), "true");
    EXPECT_EQ(Eval(lua, "return select(2, loadfile(textPath .. '.missing')) ~= nil"), "true");
}

namespace
{
// "<first result>|<second result>" of a loader called with the arguments' Lua text.
std::string TwoResults(lua_State* lua, const std::string& call)
{
    return Eval(lua, "local a, b = " + call + " return tostring(a) .. '|' .. tostring(b)");
}
} // namespace

TEST_F(AIScriptHostPlugins, ScriptFilesAreReadOnlyFromTheDataFolder)
{
    // A file of the machine outside the game, which a script must never see the text of.
    TempDir outside;
    // Not valid Lua, so a loader that got as far as compiling it would answer with a syntax error
    // instead of the expected refusal.
    outside.WriteFile("secret.lua", "secret_token_123 abc");
    // The bare folder name lets the cases below climb out with .. and come down into this folder,
    // given that both temporary folders share a parent.
    const std::string outsideName = std::filesystem::path(outside.Path()).filename().string();
    dir.WriteFile("Scripts/inside.lua", "runs = (runs or 0) + 1 return 'inside', runs");
    dir.WriteFile("broken.lua", "x = = 1");
    ASSERT_EQ(symlink(outside.File("secret.lua").c_str(), dir.File("link.lua").c_str()), 0);
    // A relative link target is resolved from the link's own folder, so this one stays inside the
    // data folder.
    ASSERT_EQ(symlink("Scripts/inside.lua", dir.File("alias.lua").c_str()), 0);
    std::filesystem::create_directories(dir.File("folder"));
    // Sparse: one byte past the bound costs no disk.
    dir.WriteFile("big.lua", "return 1");
    std::filesystem::resize_file(dir.File("big.lua"), 16 * 1024 * 1024 + 1);
    // The statement is 21 characters long and spaces fill the rest, giving exactly 16777216 bytes.
    // The limit itself is thus allowed, and one byte more, as in big.lua, is refused.
    dir.WriteFile("bound.lua", "return 'at the bound'" + std::string(16 * 1024 * 1024 - 21, ' '));

    AIScriptHost host;
    lua_State*   lua = host.GetLuaState();
    LogCapture   log;
    // Inside the data folder, by a relative name (through a link that stays inside too).
    EXPECT_EQ(TwoResults(lua, "loadfile('Scripts/inside.lua')()"), "inside|1");
    EXPECT_EQ(TwoResults(lua, "dofile('Scripts/inside.lua')"), "inside|2");
    EXPECT_EQ(TwoResults(lua, "dofile('alias.lua')"), "inside|3");
    EXPECT_EQ(Eval(lua, "return dofile('bound.lua')"), "at the bound");
    // A compile error of the game's own file still says where.
    EXPECT_NE(TwoResults(lua, "loadfile('broken.lua')").find("broken.lua:1:"), std::string::npos);
    EXPECT_TRUE(log.Entries().empty());

    struct Case { std::string name, reason; };
    // Location is judged before file type, so /dev/zero is reported as outside, not as irregular.
    // The type and size reasons are shown with names inside the folder.
    const std::vector<Case> refused = {
        {outside.File("secret.lua"), "it leads outside the data folder"},
        {"../" + outsideName + "/secret.lua", "it leads outside the data folder"},
        {"Scripts/../../" + outsideName + "/secret.lua", "it leads outside the data folder"},
        // A link inside the folder that leads out of it.
        {"link.lua", "it leads outside the data folder"},
        {"/dev/zero", "it leads outside the data folder"},
        {"folder", "it is not a regular file"},
        {"big.lua", "it is larger than 16 MB"},
        {"missing.lua", "it cannot be opened"},
    };
    for (const Case& c : refused)
    {
        log.Clear();
        const std::string message = "cannot read " + c.name + ": " + c.reason;
        EXPECT_EQ(TwoResults(lua, "loadfile('" + c.name + "')"), "nil|" + message) << c.name;
        EXPECT_EQ(TwoResults(lua, "pcall(dofile, '" + c.name + "')"), "false|" + message) << c.name;
        // One entry from loadfile and one from dofile, counted afresh for each case.
        EXPECT_EQ(log.Entries().size(), 2u) << c.name;
        for (const LogCapture::Entry& e : log.Entries()) EXPECT_EQ(e.text.find("secret_token"), std::string::npos) << c.name;
    }
    // The script ran three times: through loadfile, dofile and the alias.
    EXPECT_EQ(Eval(lua, "return runs"), "#3");
}

TEST_F(AIScriptHostPlugins, DevicesPipesAndStandardInputAreNeverRead)
{
    // A link to an endless device and a pipe inside the data folder: refused without reading
    // or waiting.
    ASSERT_EQ(symlink("/dev/zero", dir.File("zero.lua").c_str()), 0);
    // Opening a pipe for reading normally waits for a writer, and this one has none, so a plain
    // open would hang the test.
    ASSERT_EQ(mkfifo(dir.File("pipe.lua").c_str(), 0600), 0);
    // Standard input is a pipe with a script in it whose write end stays open.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string waiting = "return 'from standard input'";
    // The 28 bytes fit into the pipe's buffer, so the write returns without a reader.
    ASSERT_EQ(write(ends[1], waiting.data(), waiting.size()), ssize_t(waiting.size()));
    // Never blocking, so that a read of it fails the test instead of hanging it.
    ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
    // Keeps the real standard input so it can be put back. The dup2 below shares the pipe's open
    // description, so the non-blocking flag holds for descriptor 0 too.
    const int savedInput = dup(0);
    ASSERT_GE(savedInput, 0);
    ASSERT_EQ(dup2(ends[0], 0), 0);

    AIScriptHost host;
    lua_State*   lua = host.GetLuaState();
    LogCapture   log;
    // The results are gathered first and checked after standard input is restored, so a failed
    // check cannot leave the process reading from the pipe.
    const std::string results[] = {
        TwoResults(lua, "loadfile('zero.lua')"), TwoResults(lua, "loadfile('pipe.lua')"),
        TwoResults(lua, "pcall(dofile, 'pipe.lua')"), TwoResults(lua, "loadfile()"),
        TwoResults(lua, "loadfile(nil)"), TwoResults(lua, "pcall(dofile)")};

    dup2(savedInput, 0);
    close(savedInput);
    // Clears an end-of-file or error mark that a read during the swap could have left on the
    // shared stream.
    std::clearerr(stdin);
    char        left[64] = {};
    const ssize_t got    = read(ends[0], left, sizeof(left));
    close(ends[0]);
    close(ends[1]);

    EXPECT_EQ(results[0], "nil|cannot read zero.lua: it leads outside the data folder");
    EXPECT_EQ(results[1], "nil|cannot read pipe.lua: it is not a regular file");
    EXPECT_EQ(results[2], "false|cannot read pipe.lua: it is not a regular file");
    EXPECT_EQ(results[3], "nil|a file name is required");
    EXPECT_EQ(results[4], "nil|a file name is required");
    EXPECT_EQ(results[5], "false|a file name is required");
    EXPECT_EQ(log.Entries().size(), 6u);
    // Nothing of standard input was taken.
    EXPECT_EQ(std::string(left, got > 0 ? size_t(got) : 0), waiting);
}

// Given a number, collectgarbage treats it as a limit in kilobytes and collects only when more
// than that is in use.
TEST_F(AIScriptHostPlugins, CollectGarbageKeepsTheNumericForm)
{
    AIScriptHost host;
    lua_State*   lua = host.GetLuaState();
    // Two thousand small tables become garbage at once, enough for the drop to show in the whole
    // kilobytes that LUA_GCCOUNT reports.
    ASSERT_TRUE(host.RunString("junk = {} for i = 1, 2000 do junk[i] = {i} end junk = nil"));
    const int before = lua_gc(lua, LUA_GCCOUNT, 0);
    ASSERT_TRUE(host.RunString("collectgarbage(1e9)")); // above what is in use: nothing to do
    EXPECT_EQ(lua_gc(lua, LUA_GCCOUNT, 0), before);
    // Memory in use is above a limit of 0, so this must run a collection.
    ASSERT_TRUE(host.RunString("collectgarbage(0)"));
    EXPECT_LT(lua_gc(lua, LUA_GCCOUNT, 0), before);
    EXPECT_EQ(Eval(lua, "return type(collectgarbage('count'))"), "number");
    // The option strings and the call without arguments must go on working beside the numeric
    // form.
    EXPECT_TRUE(host.RunString("collectgarbage() collectgarbage('collect')"));
}
