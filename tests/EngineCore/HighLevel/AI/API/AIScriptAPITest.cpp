/*
 * Runs small probe operations through the two script adapters, AIScriptAPI::Native and
 * AIScriptAPI::Lua, and checks how they read arguments, resolve handles and return results. An
 * operation is written once against Call; the fixture's Native and Lua helpers feed it and turn
 * the results into short strings such as "#3" or "h2", so both sides can be held against the same
 * kind of list. SetUp builds a kernel, a game with its script host and three objects, and tests
 * register handles on that host. Colour conversion, resource names and the native pointer
 * operations are called directly.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <lua.hpp>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIInstanceStack.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Object.h"
#include "EngineCore/HighLevel/AI/API/NativeAPIBindings.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Color.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "support/LogCapture.h"
#include "support/ScriptCallRunner.h"
#include "support/TempDir.h"


typedef AIScriptAPI::Call Call;

namespace
{
typedef VekX::AIVariable Value;
// Reads argument 0 every way an operation can: number, text ("<none>" for no text), boolean,
// handle number, unsigned and signed integer.
void Reader(Call& call)
{
    // The six results come in the order of the expected lists in both argument tests; adding or
    // moving one shifts all those lists.
    call.PutNumber(call.GetNumber(0));
    const char* text = call.GetText(0);
    call.PutString(text ? text : "<none>");
    call.PutBoolean(call.GetBoolean(0));
    call.PutUnsigned(call.GetHandle(0));
    call.PutUnsigned(call.GetUnsigned(0));
    call.PutSigned(call.GetSigned(0));
}

// A getter on any object: three numbers and a name.
void ObjectGetter(Call& call)
{
    Object* object = call.GetObject(0);
    call.PutNumber(object ? 1.0f : 0.0f);
    call.PutNumber(object ? 2.0f : 0.0f);
    // Keeps the low 16 bits of the kind flags: the fixture's object, created with 16, gives 16.
    call.PutUnsigned(object ? object->GetKindFlags() & 0xFFFF : 0);
    call.PutString(object ? "object" : "");
}

// A getter of a one-kind package (camera, kind bit 1).
void CameraGetter(Call& call)
{
    // Asks for kind bit 1; an object lacking it comes back null, as if the handle were wrong.
    Object* camera = call.GetObject(0, 1);
    call.PutNumber(camera ? 60.0f : 0.0f);
}

// The object the last successful Setter call saw. SetUp clears it, so a test can tell that no
// handle got through; it holds no reference.
Object* s_touched = nullptr;
void Setter(Call& call)
{
    if (Object* object = call.GetObject(0)) s_touched = object;
}

// Hands argument 0's object back twice.
void Twice(Call& call)
{
    Object* object = call.GetObject(0);
    // A null object, from a handle that names nothing, is passed on as it is; the script then gets
    // nil twice.
    call.PutNewHandle(AIScriptHost::kHandleObject, object);
    call.PutNewHandle(AIScriptHost::kHandleObject, object);
}

// Gives the object's last reference back, then reads the same handle again.
void ReleaseThenRead(Call& call)
{
    if (Object* object = call.GetObject(0)) object->Release();
    // Looks the handle up a second time on purpose: the pointer from the first lookup may be stale
    // once the last reference is gone.
    call.PutBoolean(call.GetObject(0) != nullptr);
}

void StringResult(Call& call) { call.PutString("result"); }

// Arguments -1 to 3 and 40 read every way an operation can, one text each: type, number,
// handle, boolean and text ("-" for none).
std::string DescribeArguments(Call& call)
{
    std::string shown;
    for (int index : {-1, 0, 1, 2, 3, 40})
    {
        const char* text = call.GetText(index);
        char        part[64];
        // The fields are type, number, handle, boolean and text, with a closing space; the number
        // 1 gives "2:1:0:1:1 ". snprintf cuts text that would overrun the 64 bytes.
        std::snprintf(part, sizeof part, "%d:%g:%u:%d:%s ", int(call.GetArgumentType(index)), double(call.GetNumber(index)),
                      unsigned(call.GetHandle(index)), call.GetBoolean(index) ? 1 : 0, text ? text : "-");
        shown += part;
    }
    return shown;
}

// The arguments read before any result and again after one, then their count.
void ArgumentsAroundResults(Call& call)
{
    // Kept as a string before anything is put. In Lua a result goes on the same stack as the
    // arguments, so after probe() without arguments the first result could be taken for argument
    // 0; the second description must show nil there.
    const std::string before = DescribeArguments(call);
    call.PutString(before.c_str());
    call.PutString(DescribeArguments(call).c_str());
    call.PutSigned(call.GetArgumentCount());
}

// One value as a script would see it: "nil", "true"/"false", "#<number>", "h<handle>", or
// "s:<text>" ("s:<null>" for a native string without text).
std::string Show(const Value& v)
{
    switch (v.GetTag())
    {
    case Value::kTagNil: return "nil";
    case Value::kTagBoolean: return v.GetBoolean() ? "true" : "false";
    case Value::kTagNumber:
    {
        char text[32];
        // Nine significant digits tell any two different floats apart, which is why 0.1f shows as
        // 0.100000001.
        std::snprintf(text, sizeof text, "#%.9g", double(v.GetNumber()));
        return text;
    }
    case Value::kTagString: return v.GetStringText() ? std::string("s:") + v.GetStringText() : "s:<null>";
    case Value::kTagHandle: return "h" + std::to_string(v.GetHandle());
    default: return "?";
    }
}

std::string ShowLua(lua_State* lua, int index)
{
    switch (lua_type(lua, index))
    {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return lua_toboolean(lua, index) ? "true" : "false";
    case LUA_TNUMBER:
    {
        char text[32];
        // Lua numbers are doubles; narrowing to float gives the same strings as the native side.
        // The unsigned limit 4294967295, for instance, shows as 4.2949673e+09.
        std::snprintf(text, sizeof text, "#%.9g", double(float(lua_tonumber(lua, index))));
        return text;
    }
    case LUA_TSTRING: return std::string("s:") + lua_tostring(lua, index);
    case LUA_TLIGHTUSERDATA: return "h" + std::to_string(uintptr_t(lua_touserdata(lua, index)));
    default: return "?";
    }
}

// Each test starts the kernel, a game and its script host anew, so handle numbers begin at 1 and
// can be written into the expected values.
class ScriptAPIFrame : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        lua  = host->GetLuaState();
        // The first number is the kind: 16, 4 and 1 share no bit, so an operation that needs one
        // kind can be tried with another.
        object = kernel.GetObjectFactory()->CreateObject(16, 0x80000001u);
        light  = kernel.GetObjectFactory()->CreateObject(4, 0x80000002u);
        camera = kernel.GetObjectFactory()->CreateObject(1, 0x80000003u);
        ASSERT_TRUE(object && light && camera);
        s_touched = nullptr;
    }
    void TearDown() override
    {
        // Also runs after a failed assertion in SetUp, when some objects may be null. The objects
        // go before the kernel that gave them out shuts down.
        for (Object* o : {object, light, camera})
            if (o) o->Release();
        kernel.SetCurrentGame(nullptr);
        game->Release();
        kernel.Shutdown();
    }

    // Runs the operation through the native adapter on the arguments.
    template <AIScriptAPI::Operation op>
    std::vector<std::string> Native(std::vector<Value> in)
    {
        // Operations see eight arguments even if the test passes fewer; the added ones are default
        // values, which read as nil. in is a copy, so the caller's list keeps its length.
        in.resize(8);
        Value out[16];
        const int  count = AIScriptAPI::Native<op>(int(in.size()), in.data(), out);
        std::vector<std::string> shown;
        for (int i = 0; i < count; ++i) shown.push_back(Show(out[i]));
        return shown;
    }
    // Runs the operation through the Lua adapter on the values the Lua expression gives.
    template <AIScriptAPI::Operation op>
    std::vector<std::string> Lua(const std::string& arguments)
    {
        const int base = lua_gettop(lua);
        lua_pushcfunction(lua, &AIScriptAPI::Lua<op>);
        lua_setglobal(lua, "probe");
        const std::string text = "return probe(" + arguments + ")";
        if (luaL_loadstring(lua, text.c_str()) != 0 || lua_pcall(lua, 0, LUA_MULTRET, 0) != 0)
        {
            // Copied before lua_settop, since the characters belong to the Lua value that it
            // removes.
            std::string error = lua_tostring(lua, -1);
            lua_settop(lua, base);
            return {"error: " + error};
        }
        std::vector<std::string> shown;
        for (int i = base + 1; i <= lua_gettop(lua); ++i) shown.push_back(ShowLua(lua, i));
        lua_settop(lua, base);
        return shown;
    }
    // The handle travels as the bits of a light userdata, not as an address. The parameter is as
    // wide as a pointer so that a test can pass more than 32 bits.
    void SetGlobalHandle(const char* name, uintptr_t handle)
    {
        lua_pushlightuserdata(lua, reinterpret_cast<void*>(handle));
        lua_setglobal(lua, name);
    }
    static Value Number(float v) { Value a; a.SetNumber(v); return a; }
    static Value Text(const char* t) { Value a; a.SetString(t); return a; }
    static Value Boolean(bool b) { Value a; a.SetBoolean(b); return a; }
    static Value Handle(uint32_t h) { Value a; a.SetHandle(h); return a; }

    Kernel&       kernel = Kernel::GetInstance();
    TempDir       dir;
    Game*         game   = nullptr;
    AIScriptHost* host   = nullptr;
    lua_State*    lua    = nullptr;
    Object*       object = nullptr;
    Object*       light  = nullptr;
    Object*       camera = nullptr;
};
} // namespace

TEST_F(ScriptAPIFrame, NativeArgumentsReadByTheirTag)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Text counts as a number when nothing but white space surrounds it: " 12 " gives 12, "12a"
    // gives 0. Integers drop the fraction and stop at their range, so 3e9 stays 3e+09 unsigned but
    // becomes 2147483647 signed, shown as 2.14748365e+09 after rounding to float; -1 gives 0
    // unsigned. As in Lua, zero and empty text are true, while nil and false are not.
    struct Case
    {
        Value               in;
        std::vector<std::string> expected; // number, text, boolean, handle, unsigned, signed
    } cases[] = {
        {Text(" 12 "), {"#12", "s: 12 ", "true", "#0", "#12", "#12"}},
        {Text("3\t\n"), {"#3", "s:3\t\n", "true", "#0", "#3", "#3"}},
        {Text("12a"), {"#0", "s:12a", "true", "#0", "#0", "#0"}},
        {Text(""), {"#0", "s:", "true", "#0", "#0", "#0"}},
        {Text(nullptr), {"#0", "s:", "true", "#0", "#0", "#0"}},
        {Number(1.5f), {"#1.5", "s:1.5", "true", "#0", "#1", "#1"}},
        {Number(0.1f), {"#0.100000001", "s:0.1", "true", "#0", "#0", "#0"}},
        {Number(3.0f), {"#3", "s:3", "true", "#0", "#3", "#3"}},
        {Number(0.0f), {"#0", "s:0", "true", "#0", "#0", "#0"}},
        {Number(-1.0f), {"#-1", "s:-1", "true", "#0", "#0", "#-1"}},
        {Number(2.9f), {"#2.9000001", "s:2.9", "true", "#0", "#2", "#2"}},
        {Number(4294967296.0f), {"#4.2949673e+09", "s:4.29497e+09", "true", "#0", "#4.2949673e+09", "#2.14748365e+09"}},
        {Number(nan), {"#nan", "s:nan", "true", "#0", "#0", "#0"}},
        {Number(3e9f), {"#3e+09", "s:3e+09", "true", "#0", "#3e+09", "#2.14748365e+09"}},
        {Number(-3e9f), {"#-3e+09", "s:-3e+09", "true", "#0", "#0", "#-2.14748365e+09"}},
        {Value(), {"#0", "s:<none>", "false", "#0", "#0", "#0"}},
        {Boolean(false), {"#0", "s:<none>", "false", "#0", "#0", "#0"}},
        {Boolean(true), {"#0", "s:<none>", "true", "#0", "#0", "#0"}},
        {Handle(5), {"#0", "s:<none>", "true", "#5", "#0", "#0"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Native<Reader>({c.in}), c.expected) << Show(c.in);
    // A number never names a handle, whatever its value.
    host->RegisterHandle(AIScriptHost::kHandleObject, object, false);
    EXPECT_EQ(Native<ObjectGetter>({Number(1.0f)}), (std::vector<std::string>{"#0", "#0", "#0", "s:"}));
    EXPECT_EQ(Native<ObjectGetter>({Handle(1)}), (std::vector<std::string>{"#1", "#2", "#16", "s:object"}));
}

TEST_F(ScriptAPIFrame, LuaArgumentsReadByTheirType)
{
    // in is Lua source placed between the call's brackets, so an empty string means no argument at
    // all. Tables and functions have no number and no text, yet are true.
    struct Case
    {
        const char*              in;
        std::vector<std::string> expected; // number, text, boolean, handle, unsigned, signed
    } cases[] = {
        {"' 12 '", {"#12", "s: 12 ", "true", "#0", "#12", "#12"}},
        {"'12a'", {"#0", "s:12a", "true", "#0", "#0", "#0"}},
        {"1.5", {"#1.5", "s:1.5", "true", "#0", "#1", "#1"}},
        {"0.1", {"#0.100000001", "s:0.1", "true", "#0", "#0", "#0"}},
        {"3", {"#3", "s:3", "true", "#0", "#3", "#3"}},
        {"0", {"#0", "s:0", "true", "#0", "#0", "#0"}},
        {"-1", {"#-1", "s:-1", "true", "#0", "#0", "#-1"}},
        {"2.9", {"#2.9000001", "s:2.9", "true", "#0", "#2", "#2"}},
        {"2^32", {"#4.2949673e+09", "s:4.29497e+09", "true", "#0", "#4.2949673e+09", "#2.14748365e+09"}},
        {"0/0", {"#-nan", "s:-nan", "true", "#0", "#0", "#0"}},
        {"3e9", {"#3e+09", "s:3e+09", "true", "#0", "#3e+09", "#2.14748365e+09"}},
        {"", {"#0", "s:<none>", "false", "#0", "#0", "#0"}},
        {"nil", {"#0", "s:<none>", "false", "#0", "#0", "#0"}},
        {"false", {"#0", "s:<none>", "false", "#0", "#0", "#0"}},
        {"{}", {"#0", "s:<none>", "true", "#0", "#0", "#0"}},
        {"print", {"#0", "s:<none>", "true", "#0", "#0", "#0"}},
        {"h7", {"#0", "s:<none>", "true", "#7", "#0", "#0"}},
    };
    // No handle 7 is registered: Reader reports the number a value carries and doesn't look it up.
    SetGlobalHandle("h7", 7);
    for (const Case& c : cases) EXPECT_EQ(Lua<Reader>(c.in), c.expected) << c.in;

    // A number read as text leaves the Lua value a number.
    lua_pushcfunction(lua, &AIScriptAPI::Lua<Reader>);
    lua_setglobal(lua, "probe");
    ASSERT_EQ(luaL_dostring(lua, "local v = 0.1; probe(v); return type(v)"), 0);
    EXPECT_STREQ(lua_tostring(lua, -1), "number");
    lua_pop(lua, 1);
}

// The Lua adapter leaves the stack's height unread until an entry needs it: a missing argument
// must still read as nil, whether it is read before the results are pushed or after.
TEST_F(ScriptAPIFrame, MissingLuaArgumentsReadAsNilBeforeAndAfterResults)
{
    lua_pushcfunction(lua, &AIScriptAPI::Lua<ArgumentsAroundResults>);
    lua_setglobal(lua, "probe");
    SetGlobalHandle("h7", 7);
    // Type 0 is nil, 2 a number and 4 a handle in these texts. For probe(1, nil, h7), the indices
    // -1, 0, 1, 2, 3 and 40 give none, one, none, handle, none, none. The explicit nil reads like
    // a missing argument but still counts, hence 3.
    const std::string none = "0:0:0:0:- ", one = "2:1:0:1:1 ", handle = "4:0:7:1:- ";
    struct Case
    {
        const char* chunk;
        std::string arguments; // -1, 0, 1, 2, 3 and 40
        int         count;
    } cases[] = {
        // The longer call first leaves its values in the stack slots just above the shorter
        // call's argument: they must read as missing, not as the former call's.
        {"probe(5, h7, true, 'x', 9) return probe(1)", none + one + none + none + none + none, 1},
        {"return probe()", none + none + none + none + none + none, 0},
        {"return probe(1, nil, h7)", none + one + none + handle + none + none, 3},
        {"return probe(1, nil)", none + one + none + none + none + none, 2},
        {"return probe(h7, 1, 1, 1, 1)", none + handle + one + one + one + none, 5},
    };
    for (const Case& c : cases)
    {
        const int base = lua_gettop(lua);
        ASSERT_EQ(luaL_dostring(lua, c.chunk), 0) << c.chunk;
        ASSERT_EQ(lua_gettop(lua) - base, 3) << c.chunk;
        EXPECT_EQ(lua_tostring(lua, base + 1), c.arguments) << c.chunk << ": before the results";
        EXPECT_EQ(lua_tostring(lua, base + 2), c.arguments) << c.chunk << ": after a result";
        EXPECT_EQ(lua_tointeger(lua, base + 3), c.count) << c.chunk;
        lua_settop(lua, base);
    }
}

TEST_F(ScriptAPIFrame, HandlesThatNameNothingGiveNeutralResults)
{
    const std::vector<std::string> neutral = {"#0", "#0", "#0", "s:"};
    const std::vector<std::string> found   = {"#1", "#2", "#16", "s:object"};
    // Handles are numbered from 1. Handle 2 stands for a null object, 3 has the scene kind
    // although it points at an object, and 4 names the same object as 1 under a number of its own.
    EXPECT_EQ(host->RegisterHandle(AIScriptHost::kHandleObject, object, false), 1u);
    EXPECT_EQ(host->RegisterHandle(AIScriptHost::kHandleObject, nullptr, false), 2u);
    EXPECT_EQ(host->RegisterHandle(AIScriptHost::kHandleScene, object, false), 3u);
    EXPECT_EQ(host->RegisterHandle(AIScriptHost::kHandleObject, object, false), 4u);

    // 0 is below the first handle and 5 one past the last; 2 and 3 are in the table but must not
    // resolve to an object.
    for (uint32_t h : {0u, 2u, 3u, 5u})
    {
        EXPECT_EQ(Native<ObjectGetter>({Handle(h)}), neutral) << h;
        Native<Setter>({Handle(h)});
        SetGlobalHandle("h", h);
        EXPECT_EQ(Lua<ObjectGetter>("h"), neutral) << h;
        Lua<Setter>("h");
    }
    EXPECT_EQ(s_touched, nullptr);
    // Only a light userdata carries a handle from Lua; one above 32 bits names nothing.
    for (const char* value : {"1", "'1'", "{}", "print", "coroutine.create(function() end)"}) EXPECT_EQ(Lua<ObjectGetter>(value), neutral) << value;
    if (sizeof(void*) > 4)
    {
        // The low 32 bits are 1, a valid handle here, so cutting the value to 32 bits would
        // wrongly find the object.
        SetGlobalHandle("far", (uintptr_t(1) << 32) | 1);
        EXPECT_EQ(Lua<ObjectGetter>("far"), neutral);
    }
    // A handle equal to the count is valid.
    SetGlobalHandle("h", 4);
    EXPECT_EQ(Lua<ObjectGetter>("h"), found);
    EXPECT_EQ(Native<ObjectGetter>({Handle(4)}), found);
    Native<Setter>({Handle(4)});
    EXPECT_EQ(s_touched, object);

    // A handle kept past the outermost call names nothing once the table was emptied.
    host->EndOutermostCall();
    // Fetched again because the pointer from SetUp was taken before the call ended.
    lua = host->GetLuaState();
    SetGlobalHandle("h", 1);
    EXPECT_EQ(Lua<ObjectGetter>("h"), neutral);
    EXPECT_EQ(Native<ObjectGetter>({Handle(1)}), neutral);
}

TEST_F(ScriptAPIFrame, OneKindOperationsNeedTheKindBit)
{
    const uint32_t lightHandle  = host->RegisterHandle(AIScriptHost::kHandleObject, light, false);
    const uint32_t cameraHandle = host->RegisterHandle(AIScriptHost::kHandleObject, camera, false);
    // The light's handle is valid, but its kind 4 lacks bit 1, so the getter gives 0; the camera,
    // of kind 1, gives 60.
    EXPECT_EQ(Native<CameraGetter>({Handle(lightHandle)}), std::vector<std::string>{"#0"});
    EXPECT_EQ(Native<CameraGetter>({Handle(cameraHandle)}), std::vector<std::string>{"#60"});
    SetGlobalHandle("h", lightHandle);
    EXPECT_EQ(Lua<CameraGetter>("h"), std::vector<std::string>{"#0"});
}

TEST_F(ScriptAPIFrame, NewHandlesAreAppendedAndAFullTableGivesTheInvalidHandle)
{
    const uint32_t h = host->RegisterHandle(AIScriptHost::kHandleObject, object, false);
    // Handle 1 is h, so the native call appends 2 and 3 and the Lua call 4 and 5; one object may
    // have several handles.
    EXPECT_EQ(Native<Twice>({Handle(h)}), (std::vector<std::string>{"h2", "h3"}));
    SetGlobalHandle("h", h);
    EXPECT_EQ(Lua<Twice>("h"), (std::vector<std::string>{"h4", "h5"}));
    EXPECT_EQ(Native<Twice>({Handle(0)}), (std::vector<std::string>{"nil", "nil"}));

    while (host->GetHandleCount() < host->GetHandleCapacity()) host->RegisterHandle(AIScriptHost::kHandleObject, object, false);
    // The table is full, so a new handle needs room that can't be had; two failures cover the two
    // PutNewHandle calls. 4294967295 is the 32-bit value with all bits set, the invalid handle.
    Memory::FailNextAllocations(2);
    EXPECT_EQ(Native<Twice>({Handle(h)}), (std::vector<std::string>{"h4294967295", "h4294967295"}));
    // Ends the forced failures, so that teardown and later tests can allocate again.
    Memory::FailNextAllocations(0);
}

TEST_F(ScriptAPIFrame, HandlesOfADestroyedObjectNameNothing)
{
    Object* doomed = kernel.GetObjectFactory()->CreateObject(0, 0x80000010u);
    ASSERT_NE(doomed, nullptr);
    const uint32_t h = host->RegisterHandle(AIScriptHost::kHandleObject, doomed, false);
    // doomed has a single reference, which the operation gives back; doomed must not be used after
    // this line.
    EXPECT_EQ(Native<ReleaseThenRead>({Handle(h)}), std::vector<std::string>{"false"});
    // The pooled slot handed out again is not reached through the old handle.
    Object* next = kernel.GetObjectFactory()->CreateObject(0, 0x80000010u);
    EXPECT_EQ(AIScriptAPI::ResolveObject(h, 0), nullptr);
    if (next) next->Release();
}

TEST_F(ScriptAPIFrame, NativeStringResultsGoToThePool)
{
    ASSERT_TRUE(Value::ResetStringPool(AIScriptHost::kDefaultNativeStringPoolSize));
    Value out[2];
    ASSERT_EQ(AIScriptAPI::Native<StringResult>(0, nullptr, out), 1);
    EXPECT_STREQ(out[0].GetStringText(), "result");
    EXPECT_EQ(Value::GetStringPoolUsed(), 7u);

    // Takes all that is left of the pool, so the next 7 bytes, six characters and the terminator,
    // can't fit.
    ASSERT_NE(Value::StringPool(Value::GetStringPoolCapacity() - Value::GetStringPoolUsed()), nullptr);
    LogCapture log;
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_EQ(AIScriptAPI::Native<StringResult>(0, nullptr, out), 1);
        // On overflow the call still gives one result tagged as a string, but its text is null;
        // readers of native results have to allow for that. Each of the two calls logs one entry.
        EXPECT_EQ(out[0].GetTag(), Value::kTagString);
        EXPECT_EQ(out[0].GetStringText(), nullptr);
    }
    ASSERT_EQ(log.Entries().size(), 2u);
    EXPECT_TRUE(log.ContainsSubstring("VekX::AIVariable::StringPool overflow: 7 bytes requested, only 0 on"));
    Value::ResetStringPool(AIScriptHost::kDefaultNativeStringPoolSize);
}

TEST(ScriptAPIColours, BothConversionsAndTheWayBack)
{
    // The two columns part far outside the normal range. The wrapped one agrees with scaling by
    // 255, wrapping to a signed 16-bit number and then limiting to 0..255: 200 gives 51000, which
    // wraps to -14536 and so to 0, while -200 wraps to 14536 and so to 255. The clamped one takes
    // 200 to 255 and -200 to 0. In both, 0.5 gives 127.5 and loses the fraction.
    struct Case
    {
        float   value;
        uint8_t wrapped, clamped;
    } cases[] = {{1.0f, 255, 255}, {2.0f, 255, 255}, {0.5f, 127, 127}, {-0.2f, 0, 0}, {0.0f, 0, 0},
                 {100.0f, 255, 255}, {200.0f, 0, 255}, {-200.0f, 255, 0}, {std::nanf(""), 0, 0}, {1e30f, 0, 255}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(AIScriptAPI::ChannelToByteWrapped(c.value), c.wrapped) << c.value;
        EXPECT_EQ(Color::ChannelToByte(c.value), c.clamped) << c.value;
    }
    EXPECT_EQ(AIScriptAPI::ByteToChannel(255), 1.0f);
    EXPECT_NEAR(AIScriptAPI::ByteToChannel(127), 0.498f, 0.0005f);
    EXPECT_EQ(AIScriptAPI::ByteToChannel(127), 127.0f * 0.003921569f);
    // Packing keeps clamping.
    EXPECT_EQ(Color::PackRGBA(200.0f, -200.0f, 0.5f, 1.0f), 0xFF007FFFu);
}

TEST_F(ScriptAPIFrame, ResourceNamesFollowTheRunningModelsFolder)
{
    // A name without a slash gets the folder of the running instance's model, so "Fire" under
    // "Levels/Boss" becomes "Levels/Fire". A name with a folder stays as it is, as does "Fire"
    // when the model has no folder or nothing is running.
    struct Case
    {
        const char* model; // null: outside any AI call
        const char* name;
        const char* expected;
    } cases[] = {
        {"Levels/Boss", "Fire", "Levels/Fire"}, {"Levels/Boss", "Common/Fire", "Common/Fire"},
        {"Boss", "Fire", "Fire"}, {"Boss", "Common/Fire", "Common/Fire"}, {nullptr, "Fire", "Fire"},
    };
    for (const Case& c : cases)
    {
        AIModel*   model = nullptr;
        AIInstance instance;
        if (c.model)
        {
            model = static_cast<AIModel*>(AIModel::Create());
            model->SetName(String(c.model));
            instance.SetModel(model);
            ASSERT_TRUE(AIInstanceStack::Push(&instance));
        }
        String out;
        AIScriptAPI::MakeResourceName(out, c.name);
        EXPECT_STREQ(out.Chars(), c.expected) << (c.model ? c.model : "-") << " " << c.name;
        if (c.model)
        {
            // Undone in reverse order: the instance leaves the stack and lets go of the model
            // before the model is released, since instance itself ends with this round.
            AIInstanceStack::Pop();
            instance.SetModel(nullptr);
            model->Release();
        }
    }
}

TEST_F(ScriptAPIFrame, NativePointersHoldAReferenceAndOnlyHandedOutAddressesComeBack)
{
    // Registered without a reference, so the count stays 1 and later changes come from the pointer
    // operations alone.
    const uint32_t h = host->RegisterHandle(AIScriptHost::kHandleObject, object, false);
    Value     in[1], out[1];

    // An invalid handle gives nothing and adds no reference.
    in[0].SetHandle(h + 1);
    EXPECT_EQ(NativeAPI::object_acquirePointer(1, in, out), 0);
    EXPECT_EQ(object->GetRefCount(), 1u);

    in[0].SetHandle(h);
    ASSERT_EQ(NativeAPI::object_acquirePointer(1, in, out), 1);
    EXPECT_EQ(out[0].GetTag(), Value::kTagHandle);
    EXPECT_EQ(out[0].GetPointer(), object);
    EXPECT_EQ(object->GetRefCount(), 2u);
    EXPECT_EQ(AIScriptAPI_Object::GetAcquiredPointerCount(object), 1u);

    // The address becomes a new object handle without a reference.
    const Value pointer = out[0];
    in[0] = pointer;
    ASSERT_EQ(NativeAPI::object_getHandleFromPointer(1, in, out), 1);
    EXPECT_EQ(out[0].GetHandle(), h + 1);
    EXPECT_EQ(AIScriptAPI::ResolveObject(out[0].GetHandle(), 0), object);
    EXPECT_EQ(object->GetRefCount(), 2u);

    // A forged address (another live object's) neither becomes a handle on it nor drops one
    // of its references; nil does nothing.
    Value forged;
    // light is alive and its address is real, but object_acquirePointer never gave it out.
    forged.SetPointer(light);
    ASSERT_EQ(NativeAPI::object_getHandleFromPointer(1, &forged, out), 1);
    EXPECT_EQ(AIScriptAPI::ResolveObject(out[0].GetHandle(), 0), nullptr);
    EXPECT_EQ(NativeAPI::object_releasePointer(1, &forged, out), 0);
    EXPECT_EQ(light->GetRefCount(), 1u);
    Value nil;
    EXPECT_EQ(NativeAPI::object_releasePointer(1, &nil, out), 0);
    ASSERT_EQ(NativeAPI::object_getHandleFromPointer(1, &nil, out), 1);
    EXPECT_EQ(AIScriptAPI::ResolveObject(out[0].GetHandle(), 0), nullptr);

    // Given back, the reference goes; a second release of the same address does nothing.
    in[0] = pointer;
    EXPECT_EQ(NativeAPI::object_releasePointer(1, in, out), 0);
    EXPECT_EQ(object->GetRefCount(), 1u);
    EXPECT_EQ(AIScriptAPI_Object::GetAcquiredPointerCount(object), 0u);
    EXPECT_EQ(NativeAPI::object_releasePointer(1, in, out), 0);
    EXPECT_EQ(object->GetRefCount(), 1u);

    // The last reference given back returns the object to the factory, and its handles go.
    Object* kept = kernel.GetObjectFactory()->CreateObject(0, 0x80000010u);
    ASSERT_NE(kept, nullptr);
    in[0].SetHandle(host->RegisterHandle(AIScriptHost::kHandleObject, kept, false));
    ASSERT_EQ(NativeAPI::object_acquirePointer(1, in, out), 1);
    kept->Release();
    // The pointer's reference is the one that is left, so reading kept is still valid here; after
    // the release below the test uses just the saved handle number.
    EXPECT_EQ(kept->GetRefCount(), 1u);
    const uint32_t keptHandle = in[0].GetHandle();
    in[0] = out[0];
    EXPECT_EQ(NativeAPI::object_releasePointer(1, in, out), 0);
    EXPECT_EQ(AIScriptAPI::ResolveObject(keptHandle, 0), nullptr);
}

TEST_F(ScriptAPIFrame, GettersAllocateNothingInEitherAdapter)
{
    const uint32_t h = host->RegisterHandle(AIScriptHost::kHandleObject, object, false);
    ASSERT_TRUE(Value::ResetStringPool(AIScriptHost::kDefaultNativeStringPoolSize));
    Value in[1], out[4];
    in[0].SetHandle(h);
    // Calls the C function directly, as compiling a chunk for each call would allocate. Of the
    // four results, -2 is the kind 16 and -1 the name.
    auto luaCall = [&] {
        lua_pushcfunction(lua, &AIScriptAPI::Lua<ObjectGetter>);
        lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(h)));
        lua_call(lua, 1, 4);
        const bool ok = lua_tonumber(lua, -2) == 16 && std::strcmp(lua_tostring(lua, -1), "object") == 0;
        lua_pop(lua, 4);
        return ok;
    };
    // The first calls make what stays (the interned result text, the stack).
    ASSERT_TRUE(luaCall());
    ASSERT_EQ(AIScriptAPI::Native<ObjectGetter>(1, in, out), 4);

    // Any allocation in between would fail and show in the results as well.
    ScriptCallRunner::NoAllocationWatch watch;
    int good = 0;
    for (int i = 0; i < 10000; ++i)
    {
        good += luaCall() ? 1 : 0;
        good += AIScriptAPI::Native<ObjectGetter>(1, in, out) == 4 && std::strcmp(out[3].GetStringText(), "object") == 0 ? 1 : 0;
    }
    watch.Check();
    EXPECT_EQ(good, 20000);
    Value::ResetStringPool(AIScriptHost::kDefaultNativeStringPoolSize);
}
