/*
 * Gives native functions one view of a script call, whether it comes from Lua or from native code.
 * A Call reads arguments and appends results either on a Lua stack, when m_lua is set, or in plain
 * arrays of VekX::AIVariable; the other functions work through it and need not know which. Tables,
 * hash tables, XML documents and objects cross as handles, which the current AIScriptHost turns
 * back into addresses. On top of this, values move between calls and the stored AIVariable type,
 * become event arguments, or name resources. VekX::AIVariable holds a call's values and the global
 * AIVariable holds kept ones, so the two must not be mixed up.
 */
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include <lua.hpp>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIInstanceStack.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/API/ScriptTextView.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace
{
// Argument returns its address when a native call has no input array, so readers can use the
// result without a null test.
const VekX::AIVariable kNilArgument;
} // namespace

// ---------------------------------------------------------------- call

AIScriptAPI::Call::Call(int argc, const VekX::AIVariable* in, VekX::AIVariable* out)
    : m_lua(nullptr), m_argc(argc), m_in(in), m_out(out), m_resultCount(0), m_nextTextSlot(0)
{
}

int AIScriptAPI::Call::GetArgumentCount() const { return m_lua ? LuaArgumentCount() : m_argc; }

// Natives read every fixed argument without looking at the count: the caller passes them all.
const VekX::AIVariable* AIScriptAPI::Call::Argument(int index) const { return m_in ? &m_in[index] : &kNilArgument; }

// LuaIndex yields 0 for an argument without a stack slot. It must be tested before any Lua call,
// since 0 is not a valid stack index; such an argument reads as nil.
int32_t AIScriptAPI::Call::GetArgumentType(int index) const
{
    if (m_lua) return LuaIndex(index) ? GetLuaArgumentType(m_lua, LuaIndex(index)) : VekX::AIVariable::kArgumentNil;
    return VekX::AIVariable::GetArgumentType(Argument(index), 1);
}

Vector3 AIScriptAPI::Call::GetVector(int first) const { return Vector3(GetNumber(first), GetNumber(first + 1), GetNumber(first + 2)); }

void AIScriptAPI::Call::PutVector(const Vector3& v) { PutVector(v.x, v.y, v.z); }

// A vector is three separate results in x, y, z order, the same layout GetVector reads from three
// consecutive arguments.
void AIScriptAPI::Call::PutVector(float x, float y, float z)
{
    PutNumber(x);
    PutNumber(y);
    PutNumber(z);
}

float AIScriptAPI::Call::GetNativeNumber(int index) const { return VekX::AIVariable::ToNumber(Argument(index)); }

// In a Lua call a string that converts to a number also counts, so "12" is numeric here although
// GetArgumentType reports it as a string.
bool AIScriptAPI::Call::IsNumeric(int index) const
{
    if (m_lua) return LuaIndex(index) && lua_isnumber(m_lua, LuaIndex(index)) != 0;
    return VekX::AIVariable::IsNumeric(Argument(index));
}

// Follows Lua truth rules in both modes: nil and false are false, and everything else is true,
// including the number 0 and the empty string.
bool AIScriptAPI::Call::GetBoolean(int index) const
{
    if (m_lua) return LuaIndex(index) && lua_toboolean(m_lua, LuaIndex(index)) != 0;
    const VekX::AIVariable* v = Argument(index);
    if (v->GetTag() == VekX::AIVariable::kTagBoolean) return v->GetBoolean();
    return v->GetTag() != VekX::AIVariable::kTagNil;
}

// The result is borrowed. A Lua string's characters last only while the value stays on the stack,
// and a printed number lives in one of this call's own buffers. In a Lua call anything but a
// string or number gives null, so callers must be ready for that.
const char* AIScriptAPI::Call::GetText(int index)
{
    if (!m_lua) return VekX::AIVariable::ToString(Argument(index));
    const int slot = LuaIndex(index);
    if (!slot) return nullptr;
    const int type = lua_type(m_lua, slot);
    if (type == LUA_TSTRING) return lua_tostring(m_lua, slot);
    if (type != LUA_TNUMBER) return nullptr;
    // Printed from the engine float as the native side does; lua_tostring would print the
    // double's 14 digits and turn the stack slot into a string.
    char* text = m_text[m_nextTextSlot];
    // The buffers are used in turn, so a printed number stays intact until kTextSlots more numbers
    // have been printed by the same call. "%g" keeps six significant digits: 0.5 gives "0.5" and
    // 1234567 gives "1.23457e+06".
    m_nextTextSlot = (m_nextTextSlot + 1) % kTextSlots;
    std::snprintf(text, kTextSlotSize, "%g", double(float(lua_tonumber(m_lua, slot))));
    return text;
}

uint32_t AIScriptAPI::Call::GetNativeHandle(int index) const
{
    const VekX::AIVariable* v = Argument(index);
    return v->GetTag() == VekX::AIVariable::kTagHandle ? v->GetHandle() : 0;
}

// Accepts a handle of whatever kind and reports the kind, the low byte of the entry's kind word.
// With no host, an unknown handle or an entry without a target, the result is null and kind stays
// 0.
void* AIScriptAPI::Call::GetAnyTarget(int index, uint32_t* kind) const
{
    *kind = 0;
    AIScriptHost* host = GetCurrentHost();
    const AIScriptHost::HandleEntry* entry = host ? host->GetHandleEntry(GetHandle(index)) : nullptr;
    if (!entry || !entry->target) return nullptr;
    *kind = entry->kind & 0xFF;
    return entry->target;
}

// Like GetAnyTarget, but a handle of another kind gives null too, so a caller may cast the result
// to the type that belongs to the kind it asked for. Depth is written in every case and is 0 on
// failure.
void* AIScriptAPI::Call::GetTarget(int index, uint32_t kind, uint32_t* depth) const
{
    *depth = 0;
    AIScriptHost* host = GetCurrentHost();
    const AIScriptHost::HandleEntry* entry = host ? host->GetHandleEntry(GetHandle(index)) : nullptr;
    if (!entry || !entry->target || (entry->kind & 0xFF) != kind) return nullptr;
    *depth = entry->depth;
    return entry->target;
}

// Raw addresses pass only between native callers; a Lua call gets null whatever the argument
// holds.
void* AIScriptAPI::Call::GetPointer(int index) const
{
    if (m_lua) return nullptr;
    const VekX::AIVariable* v = Argument(index);
    return v->GetTag() == VekX::AIVariable::kTagHandle ? v->GetPointer() : nullptr;
}

bool AIScriptAPI::Call::RoomForResult()
{
    // The caller's output array holds kMaxNativeResults values. A C function starts with
    // LUA_MINSTACK free slots; long result lists ask for more, until Lua refuses.
    if (!m_lua) return m_resultCount < kMaxNativeResults;
    // The stack is grown one slot at a time, and only once LUA_MINSTACK results are out. With
    // Lua's usual value of 20, the 21st result is the first to call lua_checkstack.
    return m_resultCount < LUA_MINSTACK || lua_checkstack(m_lua, 1);
}

// The pattern shared by the Put methods: without room the result is dropped silently, and the
// count rises only after a value is written, so it matches what the caller can collect.
void AIScriptAPI::Call::PutNil()
{
    if (!RoomForResult()) return;
    if (m_lua) lua_pushnil(m_lua);
    else m_out[m_resultCount].SetNil();
    ++m_resultCount;
}

void AIScriptAPI::Call::PutNumberSlow(float value)
{
    if (!RoomForResult()) return;
    if (m_lua) lua_pushnumber(m_lua, AIScriptHost::ToLuaNumber(value));
    else m_out[m_resultCount].SetNumber(value);
    ++m_resultCount;
}

void AIScriptAPI::Call::PutBoolean(bool value)
{
    if (!RoomForResult()) return;
    if (m_lua) lua_pushboolean(m_lua, value ? 1 : 0);
    else m_out[m_resultCount].SetBoolean(value);
    ++m_resultCount;
}

// Null text becomes the empty string, so a script that expects a string does not receive nil.
void AIScriptAPI::Call::PutString(const char* text)
{
    if (!RoomForResult()) return;
    if (!text) text = "";
    if (m_lua) lua_pushstring(m_lua, text);
    else m_out[m_resultCount].SetString(VekX::AIVariable::StringPoolDuplicate(text));
    ++m_resultCount;
}

// The length matters only to Lua, which then keeps zero bytes inside the text. The native path
// goes by the terminator: the three bytes 'a', 0, 'b' arrive whole in Lua but as "a" in a native
// result.
void AIScriptAPI::Call::PutString(const char* text, uint32_t length)
{
    if (!m_lua || !text) return PutString(text);
    if (!RoomForResult()) return;
    lua_pushlstring(m_lua, text, length);
    ++m_resultCount;
}

// Light userdata carries the handle number itself in the pointer value, not an address to follow.
// Lua compares it by value and does not collect it, and GetLuaArgumentType recognises it as a
// handle. Handle 0 is still pushed as userdata, not as nil.
void AIScriptAPI::Call::PutHandle(uint32_t handle)
{
    if (!RoomForResult()) return;
    if (m_lua) lua_pushlightuserdata(m_lua, reinterpret_cast<void*>(uintptr_t(handle)));
    else m_out[m_resultCount].SetHandle(handle);
    ++m_resultCount;
}

// A null target or a missing host gives nil instead of a handle, so callers can pass a lookup's
// result straight in and the script can test it against nil.
void AIScriptAPI::Call::PutNewHandle(uint32_t kind, void* target, uint32_t depth)
{
    AIScriptHost* host = GetCurrentHost();
    if (!target || !host)
    {
        PutNil();
        return;
    }
    PutHandle(host->RegisterHandle(kind, target, false, depth));
}

// In a Lua call nothing is pushed and the count stays as it was, so the script sees one result
// fewer, not a nil.
void AIScriptAPI::Call::PutPointer(void* address)
{
    if (m_lua || !RoomForResult()) return;
    m_out[m_resultCount].SetPointer(address);
    ++m_resultCount;
}

// ---------------------------------------------------------------- handles

void* AIScriptAPI::ResolveHandle(uint32_t handle, uint32_t kind)
{
    AIScriptHost* host = GetCurrentHost();
    return host ? host->GetHandleTarget(handle, kind) : nullptr;
}

// A kindBit of 0 accepts any object. Otherwise the object must have at least one of the given flag
// bits, or it is treated as not found.
Object* AIScriptAPI::ResolveObject(uint32_t handle, uint32_t kindBit)
{
    Object* object = static_cast<Object*>(ResolveHandle(handle, AIScriptHost::kHandleObject));
    if (object && kindBit && !(object->GetKindFlags() & kindBit)) return nullptr;
    return object;
}

// Full userdata, tables, functions and threads all report as other. Only light userdata counts as
// a handle.
int32_t AIScriptAPI::GetLuaArgumentType(lua_State* lua, int index)
{
    switch (lua_type(lua, index))
    {
    case LUA_TNONE:
    case LUA_TNIL: return VekX::AIVariable::kArgumentNil;
    case LUA_TBOOLEAN: return VekX::AIVariable::kArgumentBoolean;
    case LUA_TNUMBER: return VekX::AIVariable::kArgumentNumber;
    case LUA_TSTRING: return VekX::AIVariable::kArgumentString;
    case LUA_TLIGHTUSERDATA: return VekX::AIVariable::kArgumentHandle;
    default: return VekX::AIVariable::kArgumentOther;
    }
}

// ---------------------------------------------------------------- numbers

uint32_t AIScriptAPI::ToUnsigned(float value)
{
    // Compared before converting: out-of-range and NaN conversions are undefined.
    if (!(value > 0.0f)) return 0;
    // The bound is 2^32 because a float cannot hold 4294967295. Values below it are cut toward
    // zero, so 3.9 gives 3, while negative values and NaN have already returned 0.
    if (value >= 4294967296.0f) return 0xFFFFFFFFu;
    return uint32_t(value);
}

int32_t AIScriptAPI::ToSigned(float value)
{
    // NaN is the only value unequal to itself. It has to go first, because it would fail both
    // range tests below and reach the conversion.
    if (value != value) return 0;
    if (value >= 2147483648.0f) return 2147483647;
    // The minimum is written as a subtraction because 2147483648 does not fit in an int literal.
    if (value <= -2147483648.0f) return int32_t(-2147483647 - 1);
    return int32_t(value);
}

// Only the low 16 bits of the scaled value count, read as signed and then clamped to 0..255. So
// 0.5 gives 127 and 2.0 gives 255 (from 510), but 200.0 scales to 51000, wraps to -14536 and gives
// 0, and 258.0 scales to 65790, wraps to 254 and gives 254. A plain clamp would change the results
// for such large inputs.
uint8_t AIScriptAPI::ChannelToByteWrapped(float value)
{
    const int16_t low = int16_t(uint16_t(uint32_t(ToSigned(value * 255.0f)) & 0xFFFFu));
    if (low < 0) return 0;
    return low > 255 ? 255 : uint8_t(low);
}

float AIScriptAPI::ByteToChannel(uint8_t value)
{
    // The factor is given by its exact bits, so it does not depend on how a decimal constant is
    // rounded. memcpy reinterprets them without breaking the aliasing rules.
    const uint32_t bits = 0x3B808081u;
    float          scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return float(value) * scale;
}

// Only the low byte of the number is used: 3 gives 0x0008, 15 gives 0x8000, and 259 gives 0x0008
// again. Bits 16 to 255 do not exist in the mask and give 0, which also keeps the shift in range.
uint16_t AIScriptAPI::MaskBit(uint32_t number)
{
    const uint32_t bit = number & 0xFFu;
    return bit < 16 ? uint16_t(1u << bit) : uint16_t(0);
}

// ---------------------------------------------------------------- AI variables

AIInstance* AIScriptAPI::FindUserInstance(GamePlayer* user, const char* modelName)
{
    // A null user is passed on as a null controller, which FindInstance answers with null.
    return FindInstance(user ? user->GetAIController() : nullptr, modelName);
}

// The match is exact and case-sensitive, and the first one in the controller's order wins.
// Instances without a model are skipped.
AIInstance* AIScriptAPI::FindInstance(AIController* ai, const char* modelName)
{
    if (!ai || !modelName) return nullptr;
    const size_t length = std::strlen(modelName);
    for (uint32_t i = 0; i < ai->GetInstanceCount(); ++i)
    {
        AIInstance*    instance = ai->GetInstanceAt(i);
        const AIModel* model    = instance ? instance->GetModel() : nullptr;
        if (!model) continue;
        const String& shortName = model->GetScriptName();
        if (shortName.GetLength() == length && std::memcmp(shortName.Chars(), modelName, length) == 0) return instance;
    }
    return nullptr;
}

// The variable keeps its type: the switch is on what it already holds, and an argument that does
// not suit it returns false and leaves the value untouched. Use StoreArgument where the value
// should take the argument's type. A nil variable accepts nothing.
bool AIScriptAPI::WriteVariable(Call& call, int index, AIVariable& variable)
{
    const int32_t type = call.GetArgumentType(index);
    switch (variable.GetType())
    {
    case AIVariable::kTypeNumber:
        if (!call.IsNumeric(index)) return false;
        variable.SetNumber(call.GetNumber(index));
        return true;
    case AIVariable::kTypeString:
        // Numbers are accepted too and stored as the text GetText prints, so 0.5 becomes "0.5".
        // Booleans are not converted in either direction.
        if (type != VekX::AIVariable::kArgumentString && type != VekX::AIVariable::kArgumentNumber) return false;
        variable.SetString(call.GetText(index));
        return true;
    case AIVariable::kTypeBoolean:
        if (type != VekX::AIVariable::kArgumentBoolean) return false;
        variable.SetBoolean(call.GetBoolean(index));
        return true;
    case AIVariable::kTypeTable:
    {
        const auto* source = static_cast<AIVariable::Table*>(call.GetTarget(index, AIScriptHost::kHandleTable));
        if (!source) return false;
        // The variable's own table given back to it is already what it holds.
        if (source != variable.GetTable()) AIVariable::CopyTable(variable, *source);
        return true;
    }
    case AIVariable::kTypeObject:
        // Only an explicit nil clears the reference. A handle that no longer leads to an object
        // returns false below and leaves the old reference in place.
        if (type == VekX::AIVariable::kArgumentNil)
        {
            AIVariable::SetObject(variable, nullptr);
            return true;
        }
        if (const Object* object = call.GetObject(index))
        {
            AIVariable::SetObject(variable, object);
            return true;
        }
        return false;
    case AIVariable::kTypeHashTable:
    {
        const auto* source = static_cast<AIVariable::HashTableType*>(call.GetTarget(index, AIScriptHost::kHandleHashTable));
        if (!source) return false;
        if (source != variable.GetHashTable()) AIVariable::CopyHashTable(variable, *source);
        return true;
    }
    case AIVariable::kTypeXML:
    {
        const XMLObject* source = static_cast<XMLObject*>(call.GetTarget(index, AIScriptHost::kHandleXML));
        if (!source) return false;
        if (source != variable.GetXML()) AIVariable::CopyXML(variable, *source);
        return true;
    }
    default: return false;
    }
}

// Plain values are handed over by value, but containers go out as handles to the variable's own
// storage, so work done through the handle acts on the variable itself. The level is registered
// with each container handle as its depth. A container value that has no container gives nil.
void AIScriptAPI::PutVariable(Call& call, AIVariable& variable, uint32_t level)
{
    switch (variable.GetType())
    {
    case AIVariable::kTypeNumber: call.PutNumber(variable.GetNumber()); break;
    case AIVariable::kTypeString: call.PutString(variable.GetStringText(), variable.GetStringLength()); break;
    case AIVariable::kTypeBoolean: call.PutBoolean(variable.GetBoolean()); break;
    case AIVariable::kTypeTable: call.PutNewHandle(AIScriptHost::kHandleTable, variable.GetTable(), level); break;
    case AIVariable::kTypeHashTable: call.PutNewHandle(AIScriptHost::kHandleHashTable, variable.GetHashTable(), level); break;
    case AIVariable::kTypeXML: call.PutNewHandle(AIScriptHost::kHandleXML, variable.GetXML(), level); break;
    // The stored identifiers are resolved at this moment, so an object that is gone or queued for
    // destruction reads as nil.
    case AIVariable::kTypeObject: call.PutNewHandle(AIScriptHost::kHandleObject, AIVariable::GetObject(variable)); break;
    default: call.PutNil(); break;
    }
}

// The element takes on the argument's type. False means that the handle had no usable target or
// that the copy would nest too deeply, and the element is then unchanged. Nil is stored as an
// object value naming no object, which PutVariable gives back as nil.
bool AIScriptAPI::StoreArgument(Call& call, int index, AIVariable& element, uint32_t level)
{
    switch (call.GetArgumentType(index))
    {
    case VekX::AIVariable::kArgumentBoolean: element.SetBoolean(call.GetBoolean(index)); return true;
    case VekX::AIVariable::kArgumentNumber: element.SetNumber(call.GetNumber(index)); return true;
    case VekX::AIVariable::kArgumentString: element.SetString(call.GetText(index)); return true;
    case VekX::AIVariable::kArgumentHandle: break;
    default:
        // nil, and values no element can hold (a Lua table, function or thread)
        AIVariable::SetObject(element, nullptr);
        return true;
    }
    uint32_t    kind   = 0;
    const void* target = call.GetAnyTarget(index, &kind);
    if (!target) return false;
    // The copy's deepest container lies level + height - 1 below the outermost value; deeper
    // chains could not be read back and would be released by deep recursion.
    const uint32_t limit = AIVariable::kMaxReadDepth + 1;
    // With kMaxReadDepth at 32 the limit is 33: at level 1 a table of height 32 fits (1 + 32 = 33)
    // and one of height 33 does not. The sum is made in 64 bits so that a large level cannot wrap
    // round and pass. GetNestingHeight may stop counting past the limit, which is enough to
    // refuse.
    auto           fits  = [&](uint32_t height) { return uint64_t(level) + height <= uint64_t(limit); };
    switch (kind)
    {
    // An object is stored as a reference, not a container, so depth does not matter.
    case AIScriptHost::kHandleObject: AIVariable::SetObject(element, static_cast<const Object*>(target)); return true;
    case AIScriptHost::kHandleTable:
    {
        const auto& source = *static_cast<const AIVariable::Table*>(target);
        // The element's own container given back to it is already what it holds.
        if (&source == element.GetTable()) return true;
        if (!fits(AIVariable::GetNestingHeight(source, limit))) return false;
        AIVariable::CopyTable(element, source);
        return true;
    }
    case AIScriptHost::kHandleHashTable:
    {
        const auto& source = *static_cast<const AIVariable::HashTableType*>(target);
        if (&source == element.GetHashTable()) return true;
        if (!fits(AIVariable::GetNestingHeight(source, limit))) return false;
        AIVariable::CopyHashTable(element, source);
        return true;
    }
    case AIScriptHost::kHandleXML:
    {
        const auto& source = *static_cast<const XMLObject*>(target);
        if (&source == element.GetXML()) return true;
        // A document counts as one level whatever it contains, so it fits up to level 32.
        if (!fits(1)) return false;
        AIVariable::CopyXML(element, source);
        return true;
    }
    default: return false;
    }
}

// ---------------------------------------------------------------- event arguments

namespace
{
void LogEventArgument(const AIScriptAPI::EventArgumentLog& log, const char* text)
{
    if (log.asError) Log::Error(kLogChannelScripting, text);
    else Log::Warning(kLogChannelScripting, text);
}
} // namespace

// Turns one argument into a typed event argument, or logs one message and returns false, in which
// case out must not be used. Nil is sent as an object argument with no object. The text is only
// borrowed from the call, so it must be used or copied while the call is still active.
bool AIScriptAPI::ReadEventArgument(Call& call, int index, const EventArgumentLog& log, EventArgument& out)
{
    // Callers reuse one EventArgument for a whole list; without this reset a nil argument would
    // carry the object of an earlier one.
    out.object = nullptr;
    switch (call.GetArgumentType(index))
    {
    case VekX::AIVariable::kArgumentNil: out.type = EventArgument::kObject; return true;
    case VekX::AIVariable::kArgumentBoolean:
        out.type    = EventArgument::kBoolean;
        out.boolean = call.GetBoolean(index);
        return true;
    case VekX::AIVariable::kArgumentNumber:
        out.type   = EventArgument::kNumber;
        out.number = call.GetNumber(index);
        return true;
    case VekX::AIVariable::kArgumentString:
    {
        const char* text = call.GetText(index);
        out.type         = EventArgument::kString;
        out.text         = text ? text : "";
        return true;
    }
    case VekX::AIVariable::kArgumentHandle:
    {
        uint32_t kind   = 0;
        void*    target = call.GetAnyTarget(index, &kind);
        // Only objects can travel in an event. Table, hash-table and XML handles are refused here
        // together with handles that have no target.
        if (target && kind == AIScriptHost::kHandleObject)
        {
            out.type   = EventArgument::kObject;
            out.object = static_cast<Object*>(target);
            return true;
        }
        LogEventArgument(log, log.unsupportedHandle);
        return false;
    }
    default: LogEventArgument(log, log.unsupportedArgument); return false;
    }
}

void AIScriptAPI::PushEventArguments(Call& call, int first, MessageManager& messages, const EventArgumentLog& log)
{
    EventArgument argument;
    for (int i = first; i < call.GetArgumentCount(); ++i)
    {
        // A refused argument is left out, not replaced by nil, so later ones move up: 1, a table,
        // 3 is pushed as 1, 3.
        if (!ReadEventArgument(call, i, log, argument)) continue;
        switch (argument.type)
        {
        case EventArgument::kBoolean: messages.PushBooleanArgument(argument.boolean); break;
        case EventArgument::kNumber: messages.PushNumberArgument(argument.number); break;
        case EventArgument::kString: messages.PushStringArgument(argument.text); break;
        case EventArgument::kObject: messages.PushObjectArgument(argument.object); break;
        }
    }
}

// Runs the handler before returning, instead of passing the arguments to the message manager. The
// call holds the model name at modelIndex, the event name after it and the handler's arguments
// from modelIndex + 2.
void AIScriptAPI::CallHandlerNow(Call& call, AIController* ai, int modelIndex, const EventArgumentLog& log)
{
    const char* model = call.GetText(modelIndex);
    // Only the part after the last slash is kept, since FindInstance compares short script names:
    // "Pack/Door" looks for "Door".
    if (const char* slash = model ? std::strrchr(model, '/') : nullptr) model = slash + 1;
    const char*   event = call.GetText(modelIndex + 1);
    AIVariable    arguments[kMaxImmediateArguments];
    uint32_t      count = 0;
    EventArgument argument;
    // Arguments beyond kMaxImmediateArguments are not even read, so they are dropped without a
    // message. Refused ones take no slot and do not count toward the limit.
    for (int i = modelIndex + 2; i < call.GetArgumentCount() && count < kMaxImmediateArguments; ++i)
    {
        if (!ReadEventArgument(call, i, log, argument)) continue;
        AIVariable& v = arguments[count++];
        switch (argument.type)
        {
        case EventArgument::kBoolean: v.SetBoolean(argument.boolean); break;
        case EventArgument::kNumber: v.SetNumber(argument.number); break;
        case EventArgument::kString: v.SetString(argument.text); break;
        case EventArgument::kObject: AIVariable::SetObject(v, argument.object); break;
        }
    }
    AIInstance* instance = FindInstance(ai, model);
    if (instance && event && *event)
    {
        // Frame thread only: the depth of the immediate events running, and whether the
        // chain they form has been reported.
        static uint32_t s_depth    = 0;
        static bool     s_reported = false;
        // Handlers may send immediate events themselves, so two that call each other would
        // otherwise exhaust the stack. The counter is static and therefore shared by all
        // controllers and models. At the limit the event is dropped, and only the first drop in a
        // chain is logged.
        if (s_depth >= kMaxImmediateDepth)
        {
            if (!s_reported)
                Log::ErrorF(kLogChannelScripting, "Too many nested immediate events (max %d): '%s' and the events it would send are dropped",
                            int(kMaxImmediateDepth), event);
            s_reported = true;
        }
        else
        {
            ++s_depth;
            // The arguments are lent to the handler and stay owned by this function, which
            // releases them below.
            instance->CallHandler(event, uint8_t(count), arguments);
            // The count falls back to 0 only when the outermost event returns. The chain is then
            // over, and a later one may be reported again.
            if (--s_depth == 0) s_reported = false;
        }
    }
    // AIVariable has no destructor, so string payloads would leak without this. It runs on every
    // path, including an unknown model and a dropped event, and slots past count are still nil.
    for (uint32_t i = 0; i < count; ++i) AIVariable::SetType(arguments[i], AIVariable::kTypeNil);
}

// ---------------------------------------------------------------- resources

void AIScriptAPI::MakeResourceName(String& out, const char* name)
{
    const String     given(name ? name : "");
    const AIInstance* instance = AIInstanceStack::GetCurrent();
    const AIModel*    model    = instance ? instance->GetModel() : nullptr;
    // The name is qualified only when the instance now running has a model with a namespace. The
    // same text can therefore name different resources depending on which script calls.
    if (model && !model->GetNamespace().IsEmpty()) AIModel::MakeFullResourceName(out, given, model);
    else out.Assign(given);
}

// A null or empty name, or a missing factory, gives null before any name is built.
Resource* AIScriptAPI::RequestResource(uint32_t kind, const char* name)
{
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    if (!name || !*name || !factory) return nullptr;
    String full;
    MakeResourceName(full, name);
    return factory->GetResource(kind, full);
}

// The name is looked up exactly as the script passed it; unlike RequestResource, this adds no
// namespace. It uses FindResource, not GetResource, and empty text, a missing factory or no match
// gives nil, so the script receives one result either way.
void AIScriptAPI::PutLoadedResourceHandle(Call& call, int index, uint32_t resourceKind, uint32_t handleKind)
{
    const char*            text    = call.GetText(index);
    const ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    Resource*              found   = nullptr;
    if (text && text[0] && factory)
    {
        const ScriptTextView name(text);
        found = factory->FindResource(resourceKind, name.Get());
    }
    if (found) call.PutNewHandle(handleKind, found);
    else call.PutNil();
}
