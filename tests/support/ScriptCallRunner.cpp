/*
 * Runs a described call either as a Lua function in the host's state or as the native binding of
 * the same name, and turns both outcomes into one kind of Result list, so a test can hold the two
 * routes to the same expectation. Arguments are converted just before the call, which is when
 * handle targets are registered with the host; returned handles are resolved back to their
 * targets. A failed Lua call is reported to gtest and the stack put back. The allocation checks
 * make a warm-up call first, then repeat it while the engine's next allocation is set to fail.
 */
#include "support/ScriptCallRunner.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <lua.hpp>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/NativeAPIBindings.h"
#include "EngineCore/Kernel/NativeFunctionIds.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/VekX/VekXAIVariable.h"

namespace ScriptCallRunner
{
Arg Arg::Bool(bool b)
{
    Arg a;
    a.type    = kBoolean;
    a.boolean = b;
    return a;
}

// Only the kind and pointer are kept; the handle number is made when the call's arguments are
// converted.
Arg Arg::Handle(uint32_t kind, void* target)
{
    Arg a;
    a.type   = kHandle;
    a.kind   = kind;
    a.target = target;
    return a;
}

// The number goes to the call as it stands, without registration, so it need not name a live
// object.
Arg Arg::RawHandle(uint32_t handle)
{
    Arg a;
    a.type   = kRawHandle;
    a.handle = handle;
    return a;
}

Arg Arg::Other()
{
    Arg a;
    a.type = kOther;
    return a;
}

Result Result::Number(double v)
{
    Result r;
    r.type   = kNumber;
    r.number = v;
    return r;
}

Result Result::String(const std::string& s)
{
    Result r;
    r.type = kString;
    r.text = s;
    return r;
}

Result Result::Boolean(bool b)
{
    Result r;
    r.type    = kBoolean;
    r.boolean = b;
    return r;
}

Result Result::Handle(uint32_t kind, void* target)
{
    Result r;
    r.type   = kHandle;
    // Without a target the kind is dropped, so any two empty handles compare equal.
    r.kind   = target ? kind : 0;
    r.target = target;
    return r;
}

bool Result::operator==(const Result& o) const
{
    if (type != o.type) return false;
    switch (type)
    {
    case kNumber:
    {
        // Natives take numbers as floats, so both sides are narrowed before comparing: the double
        // 0.1 equals 0.1f. NaN counts as equal to NaN, which plain == would deny.
        const float a = float(number), b = float(o.number);
        return a == b || (std::isnan(a) && std::isnan(b));
    }
    case kString: return text == o.text;
    case kBoolean: return boolean == o.boolean;
    case kHandle: return kind == o.kind && target == o.target;
    default: return true;
    }
}

namespace
{
uint32_t HandleOf(AIScriptHost& host, const Arg& a)
{
    if (a.type == Arg::kRawHandle) return a.handle;
    // A null target becomes handle 0 and is not registered.
    return a.target ? host.RegisterHandle(a.kind, a.target, false) : 0;
}

Result HandleResult(AIScriptHost& host, uint32_t handle)
{
    const AIScriptHost::HandleEntry* entry = host.GetHandleEntry(handle);
    // An unknown handle and one without a target give the same result as a null handle.
    if (!entry || !entry->target) return Result::Handle(0, nullptr);
    return Result::Handle(entry->kind & 0xFF, entry->target);
}

// Pushes the call's arguments after the function on top; false (a test failure) when the
// stack has no room, the function then still on top.
bool PushLuaArguments(AIScriptHost& host, const Call& call)
{
    lua_State* lua = host.GetLuaState();
    if (!lua_checkstack(lua, int(call.args.size()) + 1))
    {
        ADD_FAILURE() << "no room on the Lua stack for " << call.args.size() << " arguments";
        return false;
    }
    for (const Arg& a : call.args)
    {
        switch (a.type)
        {
        case Arg::kNil: lua_pushnil(lua); break;
        case Arg::kNumber: lua_pushnumber(lua, a.number); break;
        case Arg::kString: lua_pushlstring(lua, a.text.data(), a.text.size()); break;
        case Arg::kBoolean: lua_pushboolean(lua, a.boolean); break;
        case Arg::kHandle:
        // The handle number itself is stored as the pointer value; RunLua casts it back the same
        // way for results.
        case Arg::kRawHandle: lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(HandleOf(host, a)))); break;
        case Arg::kOther: lua_newtable(lua); break;
        }
    }
    return true;
}

Results RunLua(AIScriptHost& host, const char* package, const Call& call)
{
    lua_State* lua  = host.GetLuaState();
    // Whatever lies above base after a successful call is a result, and each way out leaves the
    // stack at base.
    const int  base = lua_gettop(lua);
    if (!PushLuaFunction(lua, package, call.entry.c_str())) return {};
    if (!PushLuaArguments(host, call))
    {
        lua_settop(lua, base);
        return {};
    }
    Results out;
    // lua_pcall takes the function and arguments off the stack and leaves either one error message
    // or the results, from base + 1 up.
    if (lua_pcall(lua, int(call.args.size()), LUA_MULTRET, 0) != 0)
    {
        ADD_FAILURE() << package << "." << call.entry << ": " << lua_tostring(lua, -1);
        lua_settop(lua, base);
        return out;
    }
    for (int i = base + 1; i <= lua_gettop(lua); ++i)
    {
        switch (lua_type(lua, i))
        {
        case LUA_TNIL: out.push_back(Result::Nil()); break;
        case LUA_TBOOLEAN: out.push_back(Result::Boolean(lua_toboolean(lua, i) != 0)); break;
        case LUA_TNUMBER: out.push_back(Result::Number(lua_tonumber(lua, i))); break;
        case LUA_TSTRING: out.push_back(Result::String(std::string(lua_tostring(lua, i), lua_objlen(lua, i)))); break;
        case LUA_TLIGHTUSERDATA:
            out.push_back(HandleResult(host, uint32_t(reinterpret_cast<uintptr_t>(lua_touserdata(lua, i)))));
            break;
        default:
        {
            Result other;
            other.type = Result::kOther;
            out.push_back(other);
            break;
        }
        }
    }
    lua_settop(lua, base);
    return out;
}

NativeAPIFunction NativeOf(const std::string& name)
{
    // The two tables run in parallel: the name at index i belongs to the function at index i.
    for (uint32_t i = 0; i < kNativeAPIFunctionCount; ++i)
        if (name == kNativeFunctionIds[i].name) return kNativeAPIFunctions[i];
    return nullptr;
}

NativeAPIFunction NativeOf(const char* package, const Call& call)
{
    const NativeAPIFunction function = NativeOf(std::string(package) + "." + call.entry);
    if (!function) ADD_FAILURE() << "no native binding " << package << "." << call.entry;
    return function;
}

// The call's arguments as native values. Natives read every fixed argument: room for them all,
// nil past the ones given. Strings point into the call.
std::vector<VekX::AIVariable> NativeArguments(AIScriptHost& host, const Call& call)
{
    std::vector<VekX::AIVariable> in(call.args.size() + 16);
    for (size_t i = 0; i < call.args.size(); ++i)
    {
        const Arg& a = call.args[i];
        switch (a.type)
        {
        case Arg::kNil: in[i].SetNil(); break;
        case Arg::kNumber: in[i].SetNumber(float(a.number)); break;
        case Arg::kString: in[i].SetString(a.text.c_str()); break;
        case Arg::kBoolean: in[i].SetBoolean(a.boolean); break;
        case Arg::kHandle:
        case Arg::kRawHandle: in[i].SetHandle(HandleOf(host, a)); break;
        case Arg::kOther:
        {
            // The tag is the value's first byte.
            const uint8_t tag = 0x7F;
            std::memcpy(static_cast<void*>(&in[i]), &tag, 1);
            break;
        }
        }
    }
    return in;
}

Results RunNative(AIScriptHost& host, const char* package, const Call& call)
{
    const NativeAPIFunction function = NativeOf(package, call);
    if (!function) return {};
    std::vector<VekX::AIVariable> in = NativeArguments(host, call), out(32);
    Results results;
    // The native is told the number of arguments given, not the padded size of in. Results past
    // the 32 that out holds are not read.
    const int count = function(int(call.args.size()), in.data(), out.data());
    for (int i = 0; i < count && i < int(out.size()); ++i)
    {
        const VekX::AIVariable& v = out[size_t(i)];
        switch (v.GetTag())
        {
        case VekX::AIVariable::kTagNil: results.push_back(Result::Nil()); break;
        case VekX::AIVariable::kTagBoolean: results.push_back(Result::Boolean(v.GetBoolean())); break;
        case VekX::AIVariable::kTagNumber: results.push_back(Result::Number(v.GetNumber())); break;
        case VekX::AIVariable::kTagString: results.push_back(Result::String(v.GetStringText() ? v.GetStringText() : "")); break;
        case VekX::AIVariable::kTagHandle: results.push_back(HandleResult(host, v.GetHandle())); break;
        default:
        {
            Result other;
            other.type = Result::kOther;
            results.push_back(other);
            break;
        }
        }
    }
    return results;
}
} // namespace

bool PushLuaFunction(lua_State* lua, const char* package, const char* entry)
{
    const int base = lua_gettop(lua);
    lua_getglobal(lua, package);
    // Either branch leaves one value above the package, so lua_remove can drop the package and
    // keep just that value. On failure nothing is left on the stack.
    if (lua_istable(lua, -1)) lua_getfield(lua, -1, entry);
    else lua_pushnil(lua);
    lua_remove(lua, -2);
    if (lua_isfunction(lua, -1)) return true;
    ADD_FAILURE() << "no Lua function " << package << "." << entry;
    lua_settop(lua, base);
    return false;
}

Results Run(AIScriptHost& host, const char* package, const Call& call, bool native)
{
    return native ? RunNative(host, package, call) : RunLua(host, package, call);
}

LuaChunk::LuaChunk(lua_State* state, const char* code) : lua(state), ref(LUA_NOREF)
{
    // Loading compiles the code without running it. luaL_ref moves the function from the stack
    // into the registry, where it stays for repeated calls; a failed load leaves an error message
    // to pop and ref at LUA_NOREF.
    const int status = luaL_loadstring(lua, code);
    EXPECT_EQ(status, 0) << code;
    if (status == 0) ref = luaL_ref(lua, LUA_REGISTRYINDEX);
    else lua_pop(lua, 1);
}

LuaChunk::~LuaChunk()
{
    // The Lua state must still be open here.
    if (ref != LUA_NOREF) luaL_unref(lua, LUA_REGISTRYINDEX, ref);
}

bool LuaChunk::Loaded() const { return ref != LUA_NOREF; }

bool LuaChunk::CallGivesNumber()
{
    // With ref at LUA_NOREF this pushes nil and the call fails. Either way one value is left to
    // pop, the result or the error message. lua_isnumber also accepts a string that reads as a
    // number.
    lua_rawgeti(lua, LUA_REGISTRYINDEX, ref);
    const bool ok = lua_pcall(lua, 0, 1, 0) == 0 && lua_isnumber(lua, -1);
    lua_pop(lua, 1);
    return ok;
}

NoAllocationWatch::NoAllocationWatch() : blocks(Memory::GetAllocationCount())
{
    // Any allocation from here on would take the failure; the failure still pending at the end
    // shows that nothing asked for memory.
    Memory::FailNextAllocations(1);
}

NoAllocationWatch::~NoAllocationWatch()
{
    // When Check was not reached, the pending failure is withdrawn so that it does not hit a later
    // allocation.
    if (armed) Memory::FailNextAllocations(0);
}

void NoAllocationWatch::Check()
{
    // Null here means the failure was still waiting, so nothing had allocated since the
    // constructor. A block means some allocation used the failure up.
    void* probe = Memory::Alloc(16, kMemoryTagNone, __FILE__, __LINE__);
    Memory::FailNextAllocations(0);
    armed = false;
    EXPECT_EQ(probe, nullptr) << "something allocated while watched";
    if (probe) Memory::Free(probe, 16);
    // The probe has been given back by now, so the count must match the one taken at the start.
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
}

void ExpectSecondRunAllocatesNothing(LuaChunk& chunk)
{
    // The first run may allocate, for instance to set up what later runs reuse; only the second is
    // held to the rule.
    EXPECT_TRUE(chunk.CallGivesNumber()) << "the first run";
    NoAllocationWatch watch;
    EXPECT_TRUE(chunk.CallGivesNumber()) << "the watched run";
    watch.Check();
}

void RunSteps(AIScriptHost& host, const char* package, const std::vector<Step>& steps, bool native, const std::string& where)
{
    for (size_t i = 0; i < steps.size(); ++i)
    {
        // Steps run in order on the same host, so later ones see what earlier ones did. A mismatch
        // is reported without stopping, and a step with no wanted results runs for its effect
        // alone.
        const Results got = Run(host, package, steps[i].call, native);
        if (!steps[i].wanted) continue;
        EXPECT_EQ(got, *steps[i].wanted) << where << ", step " << i << " (" << steps[i].call.entry << "): got " << Show(got)
                                         << ", wanted " << Show(*steps[i].wanted);
    }
}

void ExpectRepeatedCallsAllocateNothing(AIScriptHost& host, const char* package, const Call& call, int times)
{
    lua_State* lua  = host.GetLuaState();
    const int  base = lua_gettop(lua);
    if (PushLuaFunction(lua, package, call.entry.c_str()) && PushLuaArguments(host, call))
    {
        // The function and its arguments stay on the stack; each call runs on copies of them.
        const int count = int(call.args.size()) + 1;
        const auto once = [&] {
            // For two arguments count is 3: positions base + 1 to base + 3 are copied on top, and
            // the call takes the copies off again.
            for (int i = 1; i <= count; ++i) lua_pushvalue(lua, base + i);
            const bool ok = lua_pcall(lua, count - 1, LUA_MULTRET, 0) == 0;
            // Drops results or an error message, keeping the function and its arguments for the
            // next round.
            lua_settop(lua, base + count);
            return ok;
        };
        EXPECT_TRUE(once()) << package << "." << call.entry;
        NoAllocationWatch watch;
        bool ok = true;
        for (int i = 0; i < times && ok; ++i) ok = once();
        EXPECT_TRUE(ok) << package << "." << call.entry;
        SCOPED_TRACE("Lua " + call.entry);
        watch.Check();
    }
    lua_settop(lua, base);

    const NativeAPIFunction function = NativeOf(package, call);
    if (!function) return;
    // Arguments are converted once, before the watch, since registering handles or sizing the
    // vectors must not count against the native.
    std::vector<VekX::AIVariable> in = NativeArguments(host, call), out(32);
    function(int(call.args.size()), in.data(), out.data());
    NoAllocationWatch watch;
    for (int i = 0; i < times; ++i) function(int(call.args.size()), in.data(), out.data());
    SCOPED_TRACE("native " + call.entry);
    watch.Check();
}

void PrintTo(const Result& result, std::ostream* out)
{
    // gtest calls this to print a Result. Show gives "[nil]", and the brackets are cut to leave
    // "nil".
    const std::string shown = Show(Results{result});
    *out << shown.substr(1, shown.size() - 2);
}

std::string Show(const Results& results)
{
    std::string out;
    for (const Result& r : results)
    {
        char text[64];
        switch (r.type)
        {
        case Result::kNil: std::snprintf(text, sizeof text, "nil"); break;
        case Result::kBoolean: std::snprintf(text, sizeof text, r.boolean ? "true" : "false"); break;
        // Nine digits are enough to tell any two floats apart.
        case Result::kNumber: std::snprintf(text, sizeof text, "#%.9g", r.number); break;
        case Result::kString: std::snprintf(text, sizeof text, "s:%.40s", r.text.c_str()); break;
        case Result::kHandle: std::snprintf(text, sizeof text, "h%u:%p", r.kind, r.target); break;
        default: std::snprintf(text, sizeof text, "other"); break;
        }
        out += (out.empty() ? "" : ", ") + std::string(text);
    }
    return "[" + out + "]";
}
} // namespace ScriptCallRunner
