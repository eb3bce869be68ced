/*
 * Gives Lua a table of C functions that act for the AI instance now running. Apart from the
 * plug-in call, each entry takes its instance from AIInstanceStack, not from an argument, so it
 * works only while a handler is on that stack. Variable access goes through AIScriptAPI::Call and
 * the shared read and write rules. State changes and events are built in the current game's
 * MessageManager: arguments are pushed first, then Deliver sends or posts the message to the
 * instance's owner. Plug-in calls copy Lua values into native arrays, run the callback and copy
 * its results back.
 */
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_AI.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include <lua.hpp>
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIInstanceStack.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Game/NativePluginPackage.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/VekX/VekXAIVariable.h"

// The package through which the generated glue of every AI model reaches the engine: variable
// access, the owner's handles, state changes and events to the own model, and the calls of
// native plug-in functions.
namespace
{
// Native plug-in calls take and give at most this many values.
constexpr int kPluginValueCount = 32;

// Looked up at every use, since it depends on the current game; null without one, so callers test
// it.
AIScriptHost* CurrentHost()
{
    Game* game = Kernel::GetInstance().GetCurrentGame();
    return game ? game->GetScriptHost() : nullptr;
}

// The handle a light userdata carries.
uint32_t HandleAt(lua_State* lua, int index) { return uint32_t(reinterpret_cast<uintptr_t>(lua_touserdata(lua, index))); }

void* TargetAt(lua_State* lua, int index, uint32_t kind)
{
    AIScriptHost* host = CurrentHost();
    // The type is tested before HandleAt reads the slot: lua_touserdata also gives an address for
    // a full userdata, whose low 32 bits could pass for a handle number.
    if (!host || lua_type(lua, index) != LUA_TLIGHTUSERDATA) return nullptr;
    return host->GetHandleTarget(HandleAt(lua, index), kind);
}

// Pushes exactly one value on every path, which lets the callers return 1 without looking.
void PushHandle(lua_State* lua, uint32_t kind, void* target)
{
    AIScriptHost*  host   = CurrentHost();
    // A missing host or target takes the invalid value without registering anything, so the one
    // test below turns every failure into nil.
    const uint32_t handle = (host && target) ? host->RegisterHandle(kind, target, false) : AIScriptHost::kInvalidHandle;
    if (handle == AIScriptHost::kInvalidHandle) lua_pushnil(lua);
    else lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(handle)));
}

const String& ModelName(const AIInstance* instance)
{
    // Static, because the function returns a reference that must outlive the call when the
    // instance has no model.
    static const String kNone;
    return instance->GetModel() ? instance->GetModel()->GetScriptName() : kNone;
}

// The variable of the running instance named by argument 1; with a second argument, written
// first by the rules every package shares. Gives the value.
int SetGet(lua_State* lua)
{
    AIScriptAPI::Call call(lua);
    AIInstance* instance = AIInstanceStack::GetCurrent();
    // lua_isstring also accepts a number, which lua_tostring then turns into a string in its stack
    // slot.
    AIVariable* value    = instance && lua_isstring(lua, 1) ? instance->FindVariable(lua_tostring(lua, 1)) : nullptr;
    if (!value)
    {
        call.PutNil();
        return call.GetResultCount();
    }
    // Call counts from 0, so index 1 is Lua's slot 2. A value that doesn't suit the variable is
    // not stored and the script gets the old one back: passing true for a number variable holding
    // 5 gives 5.
    if (call.GetArgumentCount() == 2) AIScriptAPI::WriteVariable(call, 1, *value);
    AIScriptAPI::PutVariable(call, *value);
    return call.GetResultCount();
}

// Nil when no instance is running or when the running one has no owner object.
int GetLinkedObject(lua_State* lua)
{
    const AIInstance* instance = AIInstanceStack::GetCurrent();
    PushHandle(lua, AIScriptHost::kHandleObject, instance ? instance->GetOwnerObject() : nullptr);
    return 1;
}

int GetLinkedUser(lua_State* lua)
{
    const AIInstance* instance = AIInstanceStack::GetCurrent();
    PushHandle(lua, AIScriptHost::kHandleUser, instance ? instance->GetOwnerUser() : nullptr);
    return 1;
}

MessageManager* CurrentMessages()
{
    Game* game = Kernel::GetInstance().GetCurrentGame();
    return game ? &game->GetMessageManager() : nullptr;
}

// A state change (kinds 2 and 18) or an event (1 and 17) to the running instance's own model,
// immediate or after the delay.
void Deliver(MessageManager& messages, const AIInstance& instance, uint8_t objectKind, uint8_t userKind, bool delayed, float delay)
{
    // The owner object decides the receiver; the user is addressed only when there is none. The
    // arguments must already have been pushed by the caller.
    if (instance.GetOwnerObject())
    {
        if (delayed) messages.PostMessage(instance.GetOwnerObject(), ModelName(&instance), objectKind, delay);
        else messages.SendMessage(instance.GetOwnerObject(), ModelName(&instance), objectKind);
    }
    else
    {
        if (delayed) messages.PostMessage(instance.GetOwnerUser(), ModelName(&instance), userKind, delay);
        else messages.SendMessage(instance.GetOwnerUser(), ModelName(&instance), userKind);
    }
}

// The immediate form takes the state name as argument 1; the delayed form takes the delay first
// and the name second.
int StateChange(lua_State* lua, bool delayed)
{
    const AIInstance* instance = AIInstanceStack::GetCurrent();
    MessageManager*   messages = CurrentMessages();
    // Tested before the first push, so that no argument is left in a message that is never
    // delivered.
    if (!instance || !messages) return 0;
    messages->PushStringArgument(lua_tostring(lua, delayed ? 2 : 1));
    Deliver(*messages, *instance, MessageManager::kObjectStateChange, MessageManager::kUserStateChange, delayed,
            delayed ? float(lua_tonumber(lua, 1)) : 0.0f);
    return 0;
}

// Registered under two names, changeState and sendStateChange, so a change here affects both.
int ChangeState(lua_State* lua) { return StateChange(lua, false); }

int PostStateChange(lua_State* lua) { return StateChange(lua, true); }

// The event name goes in first, then its arguments. For postEvent(1.5, "onHit", 7, nil) first is
// 2, and the loop takes slots 3 and 4: the number 7 and an object argument naming nothing.
int Event(lua_State* lua, bool delayed)
{
    const AIInstance* instance = AIInstanceStack::GetCurrent();
    MessageManager*   messages = CurrentMessages();
    if (!instance || !messages) return 0;
    const int first = delayed ? 2 : 1;
    messages->PushStringArgument(lua_tostring(lua, first));
    for (int i = first + 1; i <= lua_gettop(lua); ++i)
    {
        switch (lua_type(lua, i))
        {
        case LUA_TNIL: messages->PushObjectArgument(nullptr); break;
        case LUA_TBOOLEAN: messages->PushBooleanArgument(lua_toboolean(lua, i) != 0); break;
        case LUA_TNUMBER: messages->PushNumberArgument(float(lua_tonumber(lua, i))); break;
        case LUA_TSTRING: messages->PushStringArgument(lua_tostring(lua, i)); break;
        case LUA_TLIGHTUSERDATA:
        {
            Object* object = static_cast<Object*>(TargetAt(lua, i, AIScriptHost::kHandleObject));
            // Unlike AIScriptAPI::PushEventArguments, which leaves such a handle out, this still
            // pushes a null object after the log line, so later arguments keep their positions.
            if (!object) Log::Error(kLogChannelScripting, "Unsupported handle argument type : only use object handles");
            messages->PushObjectArgument(object);
            break;
        }
        // Nothing is pushed here, so the arguments after a table or function move up by one.
        default:
            Log::Error(kLogChannelScripting, "Unsupported argument : please contact support (because it should be)");
            break;
        }
    }
    Deliver(*messages, *instance, MessageManager::kObjectEvent, MessageManager::kUserEvent, delayed,
            delayed ? float(lua_tonumber(lua, 1)) : 0.0f);
    return 0;
}

int SendEvent(lua_State* lua) { return Event(lua, false); }

int PostEvent(lua_State* lua) { return Event(lua, true); }

// Argument 1 is the index of the plug-in function, the rest are its arguments. A call that can't
// be made returns no values at all, not nil.
int CallNativePluginFunction(lua_State* lua)
{
    AIScriptHost* host = CurrentHost();
    // The strict type test refuses a numeric string, which lua_isnumber would accept.
    if (!host || lua_type(lua, 1) != LUA_TNUMBER) return 0;
    // Checked as a number first: negative, NaN or too large reaches no record.
    const lua_Number number = lua_tonumber(lua, 1);
    // Written as a negated comparison because NaN fails every comparison and is caught this way. A
    // fraction is cut off afterwards: 2.7 picks record 2.
    if (!(number >= 0) || number >= lua_Number(host->GetPluginFunctionCount())) return 0;
    const NativePluginFunction* function = host->GetPluginFunctionAt(uint32_t(number));
    if (!function || !function->callback) return 0;

    VekX::AIVariable in[kPluginValueCount], out[kPluginValueCount];
    // The function index in slot 1 is not passed on. With 40 Lua arguments 39 remain, and the
    // first 32 of them reach the callback.
    int count = lua_gettop(lua) - 1;
    if (count > kPluginValueCount) count = kPluginValueCount;
    for (int i = 0; i < count; ++i)
    {
        // One step for Lua counting from 1 and one for the index in slot 1: in[0] comes from slot
        // 2.
        const int at = i + 2;
        switch (lua_type(lua, at))
        {
        case LUA_TBOOLEAN: in[i].SetBoolean(lua_toboolean(lua, at) != 0); break;
        case LUA_TNUMBER: in[i].SetNumber(float(lua_tonumber(lua, at))); break;
        case LUA_TSTRING: in[i].SetString(lua_tostring(lua, at)); break;
        case LUA_TLIGHTUSERDATA: in[i].SetHandle(HandleAt(lua, at)); break;
        default: in[i].SetNil(); break;
        }
    }
    int results = function->callback(count, in, out);
    // The callback's count bounds the reads of out below, so it is brought into 0 to 32 first.
    if (results < 0) results = 0;
    if (results > kPluginValueCount) results = kPluginValueCount;
    // Lua guarantees a C function only LUA_MINSTACK free slots, fewer than the 32 results possible
    // here.
    if (!lua_checkstack(lua, results)) return 0;
    int pushed = 0;
    for (; pushed < results; ++pushed)
    {
        // A tag not listed below ends the loop: if the third of five results has one, the script
        // gets the first two.
        const VekX::AIVariable& v = out[pushed];
        if (v.GetTag() == VekX::AIVariable::kTagNil) lua_pushnil(lua);
        else if (v.GetTag() == VekX::AIVariable::kTagNumber) lua_pushnumber(lua, AIScriptHost::ToLuaNumber(v.GetNumber()));
        else if (v.GetTag() == VekX::AIVariable::kTagString) lua_pushstring(lua, v.GetStringText() ? v.GetStringText() : "");
        else if (v.GetTag() == VekX::AIVariable::kTagBoolean) lua_pushboolean(lua, v.GetBoolean());
        else if (v.GetTag() == VekX::AIVariable::kTagHandle) lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(v.GetHandle())));
        else break;
    }
    // The number really pushed, not the callback's count; Lua takes that many values from the top
    // and drops the arguments beneath.
    return pushed;
}

// Every record is hidden: the glue uses them, scripts call the glue.
const ScriptPackageFunction kFunctions[] = {
    {"setget", &SetGet, "", "", "", 1},
    {"setBaseVariable", &SetGet, "", "", "", 1},
    {"getLinkedObject", &GetLinkedObject, "", "", "", 1},
    {"getLinkedUser", &GetLinkedUser, "", "", "", 1},
    {"changeState", &ChangeState, "", "", "", 1},
    {"sendStateChange", &ChangeState, "", "", "", 1},
    {"postStateChange", &PostStateChange, "", "", "", 1},
    {"sendEvent", &SendEvent, "", "", "", 1},
    {"postEvent", &PostEvent, "", "", "", 1},
    {"callNativePluginFunction", &CallNativePluginFunction, "", "", "", 1},
};
// Derived from the table, so a new record is counted without a second edit.
constexpr uint32_t kFunctionCount = sizeof(kFunctions) / sizeof(kFunctions[0]);
} // namespace

const char* AIScriptAPI_AI::GetName() const { return "ai"; }

uint32_t AIScriptAPI_AI::GetFunctionCount() const { return kFunctionCount; }

uint32_t AIScriptAPI_AI::GetConstantCount() const { return 0; }

// The record lies in a static table, so the pointer stays valid; an index at or past the count
// gives null.
const ScriptPackageFunction* AIScriptAPI_AI::GetFunctionAt(uint32_t index) const { return index < kFunctionCount ? &kFunctions[index] : nullptr; }

// Null for every index, in keeping with the constant count of 0.
const ScriptPackageConstant* AIScriptAPI_AI::GetConstantAt(uint32_t) const { return nullptr; }
