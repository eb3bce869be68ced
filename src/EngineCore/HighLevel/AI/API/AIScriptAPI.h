#pragma once
#include <cstdint>
#include <lua.hpp>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/VekX/VekXAIVariable.h"

class AIController;
class AIInstance;
class AIScriptHost;
class AIVariable;
class GamePlayer;
class MessageManager;
class Object;
class Resource;
class String;
struct Vector3;

// What every script operation shares, whichever side calls it. An operation is written once
// against a Call, which reads its arguments and writes its results; a Lua adapter (a
// lua_CFunction) and a native adapter (argument count, input and output VekX::AIVariable
// arrays, result count) run the same operation. Neither adapter raises a Lua error, and a Call
// has nothing to destroy, so a Lua error raised by the Lua library itself (out of memory)
// leaves nothing behind.
class AIScriptAPI
{
public:
    // One running call of an operation. Arguments are counted from 0 on both sides; a missing
    // argument reads like nil.
    class Call
    {
    public:
        // The Lua side's argument count is read only when it is needed: until a result is
        // pushed, an argument past the last one passed reads as Lua's own none value, which
        // every read below takes as nil. Results are pushed on the same stack, so once there
        // are some the count is the stack's height without them. The Lua side's constructor,
        // handle and number reads and number results are inline: they are most of a placement
        // or appearance entry's work.
        explicit Call(lua_State* lua)
            : m_lua(lua), m_argc(kArgumentCountUnread), m_in(nullptr), m_out(nullptr), m_resultCount(0), m_nextTextSlot(0)
        {
        }
        Call(int argc, const VekX::AIVariable* in, VekX::AIVariable* out);

        bool IsNative() const { return m_lua == nullptr; }
        int  GetArgumentCount() const;
        // nil 0, boolean 1, number 2, string 3, handle 4, anything else -1.
        int32_t GetArgumentType(int index) const;

        // A number, or a string that reads wholly as one (blanks around it allowed); else 0.
        float    GetNumber(int index) const
        {
            // Lua reads a numeric string as its number without touching the stack slot; numbers
            // are engine floats from here on.
            if (m_lua) return LuaIndex(index) ? float(lua_tonumber(m_lua, LuaIndex(index))) : 0.0f;
            return GetNativeNumber(index);
        }
        // Whether the argument is a number or such a string.
        bool     IsNumeric(int index) const;
        // Truncated toward zero: negative and NaN 0, 2^32 and above 4294967295.
        uint32_t GetUnsigned(int index) const { return ToUnsigned(GetNumber(index)); }
        // Truncated toward zero, saturating; NaN 0.
        int32_t  GetSigned(int index) const { return ToSigned(GetNumber(index)); }
        // Nil and false are false; anything else is true, 0 and the empty string included.
        bool     GetBoolean(int index) const;
        // (x, y, z) of the numbers at first, first + 1 and first + 2.
        Vector3  GetVector(int first) const;
        // A string as it is, a number printed with "%g"; null (no text) for anything else.
        // Valid until the call returns.
        const char* GetText(int index);
        // The handle number of a Lua light userdata or a native value of tag 0x80; 0 otherwise.
        uint32_t GetHandle(int index) const
        {
            if (!m_lua) return GetNativeHandle(index);
            // Only a light userdata carries a handle: the address of a table, function or thread
            // could otherwise name a live entry by its low bits.
            const int slot = LuaIndex(index);
            if (!slot || lua_type(m_lua, slot) != LUA_TLIGHTUSERDATA) return 0;
            const uintptr_t value = reinterpret_cast<uintptr_t>(lua_touserdata(m_lua, slot));
            return value > 0xFFFFFFFFu ? 0 : uint32_t(value);
        }
        // The target of the handle argument when its entry is of that kind; null otherwise.
        // The handle is read first, so that nothing is kept across the Lua library's calls, and
        // an argument that is no handle costs no look-up.
        void*    GetTarget(int index, uint32_t kind) const
        {
            const uint32_t handle = GetHandle(index);
            if (!handle) return nullptr;
            const AIScriptHost* host = GetCurrentHost();
            return host ? host->GetHandleTarget(handle, kind) : nullptr;
        }
        // The object of an object handle argument that also has the kind bit (0: any object).
        Object*  GetObject(int index, uint32_t kindBit = 0) const { return ResolveObject(GetHandle(index), kindBit); }
        // The target of a handle argument of any kind, its kind (owned bit dropped) in kind.
        void*    GetAnyTarget(int index, uint32_t* kind) const;
        // GetTarget, with the level below its outermost value that a container's handle
        // carries (see AIScriptHost::HandleEntry) in depth.
        void*    GetTarget(int index, uint32_t kind, uint32_t* depth) const;
        // Native only: the address a value of tag 0x80 carries; null for any other value and
        // on the Lua side.
        void*    GetPointer(int index) const;

        void PutNil();
        void PutNumber(float value)
        {
            // A C function starts with LUA_MINSTACK free slots.
            if (m_lua && m_resultCount < LUA_MINSTACK)
            {
                lua_pushnumber(m_lua, AIScriptHost::ToLuaNumber(value));
                ++m_resultCount;
                return;
            }
            PutNumberSlow(value);
        }
        void PutUnsigned(uint32_t value) { PutNumber(float(value)); }
        void PutSigned(int32_t value) { PutNumber(float(value)); }
        void PutBoolean(bool value);
        // Three numbers: x, y and z.
        void PutVector(const Vector3& v);
        void PutVector(float x, float y, float z);
        // Lua copies the text; a native result is a copy in the native string pool (tag 2 with
        // no text when the pool is full). Null is the empty text.
        void PutString(const char* text);
        // The text with its length: Lua keeps every byte, a native copy ends at the first NUL.
        void PutString(const char* text, uint32_t length);
        void PutHandle(uint32_t handle);
        // A new handle on the target (nil for none); a table that cannot grow gives 0xFFFFFFFF,
        // handed back as it is. depth: a container's level below its outermost value.
        void PutNewHandle(uint32_t kind, void* target, uint32_t depth = 0);
        // Native only: an address under tag 0x80.
        void PutPointer(void* address);

        int GetResultCount() const { return m_resultCount; }

        // The native interface carries at most this many results; later ones are dropped.
        static constexpr int kMaxNativeResults = 32;

    private:
        static constexpr int      kTextSlots    = 4;
        // m_argc on the Lua side before the count was needed.
        static constexpr int      kArgumentCountUnread = -1;
        static constexpr uint32_t kTextSlotSize = 32;

        const VekX::AIVariable* Argument(int index) const;
        // The Lua stack index of an argument, 0 for one the caller did not pass. Before any
        // result, a missing argument's index past the stack's top reads as none.
        int                     LuaIndex(int index) const
        {
            if (index < 0) return 0;
            return m_resultCount == 0 || index < LuaArgumentCount() ? index + 1 : 0;
        }
        // The Lua side's argument count, read from the stack the first time it is asked for.
        int                     LuaArgumentCount() const
        {
            if (m_argc == kArgumentCountUnread) m_argc = lua_gettop(m_lua) - m_resultCount;
            return m_argc;
        }
        uint32_t                GetNativeHandle(int index) const;
        bool                    RoomForResult();
        float                   GetNativeNumber(int index) const;
        // PutNumber on the native side, or past the Lua stack's first free slots.
        void                    PutNumberSlow(float value);

        lua_State*              m_lua;
        mutable int             m_argc;
        const VekX::AIVariable* m_in;
        VekX::AIVariable*       m_out;
        int                     m_resultCount;
        uint32_t                m_nextTextSlot;
        // Numbers read as text on the Lua side: the Lua stack slot keeps its number.
        char                    m_text[kTextSlots][kTextSlotSize];
    };

    typedef void (*Operation)(Call& call);

    template <Operation operation>
    static int Lua(lua_State* lua)
    {
        // Lua always passes its state: said so, an inlined operation keeps no native path, and
        // the Call's fields stay known to the compiler across the Lua library's calls.
        if (!lua) __builtin_unreachable();
        Call call(lua);
        operation(call);
        return call.GetResultCount();
    }
    template <Operation operation>
    static int Native(int argc, const VekX::AIVariable* in, VekX::AIVariable* out)
    {
        Call call(argc, in, out);
        operation(call);
        return call.GetResultCount();
    }

    // ---- handles
    static AIScriptHost* GetCurrentHost()
    {
        Game* game = Kernel::GetInstance().GetCurrentGame();
        return game ? game->GetScriptHost() : nullptr;
    }
    // The target of a handle of the current game's table when its entry has that kind.
    static void*   ResolveHandle(uint32_t handle, uint32_t kind);
    // An object handle's object that has the kind bit (0: any object).
    static Object* ResolveObject(uint32_t handle, uint32_t kindBit);
    // A new handle of the kind on the resource of the resource kind that someone has loaded
    // under the name argument, as given (no model folder is added); nil for none. The lookup
    // loads nothing and the handle keeps no reference.
    static void    PutLoadedResourceHandle(Call& call, int index, uint32_t resourceKind, uint32_t handleKind);
    static int32_t GetLuaArgumentType(lua_State* lua, int index);

    // ---- numbers
    static uint32_t ToUnsigned(float value);
    static int32_t  ToSigned(float value);
    // 255 times the value, truncated to 32 bits (saturating, NaN 0), the low 16 bits read as a
    // signed number and clamped to 0..255: 200 gives 0 and -200 gives 255.
    static uint8_t  ChannelToByteWrapped(float value);
    // The byte times the float 0x3B808081 (1/255): 255 reads back as exactly 1.
    static float    ByteToChannel(uint8_t value);
    // The bit of a 16-bit mask that a script's bit number names: the number's low byte (259
    // names bit 3), and no bit (0) for 16 to 255.
    static uint16_t MaskBit(uint32_t number);

    // ---- AI variables (ai.setget and the application and user packages share them)
    // The first AI instance of the controller whose model's short name (after its last '/') is
    // the name, bytes and length alike; null for none, no controller or no name.
    static AIInstance* FindInstance(AIController* ai, const char* modelName);
    // The same among the user's instances.
    static AIInstance* FindUserInstance(GamePlayer* user, const char* modelName);
    // Writes the argument into the variable when it suits the variable's type: a number takes
    // a number or a numeric string, a string a string or a number, a boolean a boolean, a table
    // a table handle (its items copied), an object nil or an object handle, a hash table a hash
    // table handle, XML an XML handle (bound to the same template, else copied). True when it
    // was stored; anything else leaves the variable as it was.
    static bool WriteVariable(Call& call, int index, AIVariable& variable);
    // The variable as a result: a table, hash table or XML document as a handle that owns
    // nothing and reaches the variable itself, an object as a handle on it while it exists, a
    // string with its stored length; nil for anything else. level: how far below its outermost
    // value the variable lies (0 for an AI variable, an element of a container whose handle
    // carries depth d lies at d + 1); the handle on its container carries it.
    static void PutVariable(Call& call, AIVariable& variable, uint32_t level = 0);
    // Stores the argument into a container's element by the argument's type, the rule that
    // every data package shares: a boolean, number or string as itself; a handle of an object
    // as that object; of a table, hash table or XML document as a copy (a document made from a
    // resource made again from it); nil and any other value as an object naming nothing. A
    // handle of another kind or naming nothing, and a copy whose containers would lie more than
    // AIVariable::kMaxReadDepth levels below the outermost value, store nothing. level: as for
    // PutVariable. True when stored; otherwise the element keeps its value.
    static bool StoreArgument(Call& call, int index, AIVariable& element, uint32_t level);

    // ---- event arguments (the user, object and scene event entries share them)
    // How an entry reports, on the scripting channel, an argument a message cannot carry.
    struct EventArgumentLog
    {
        const char* unsupportedHandle;   // a handle that names no object
        const char* unsupportedArgument; // a table, a function, a thread, an unknown native tag
        bool        asError;             // else warnings
    };
    // Appends the arguments from first to the last one passed to the message being built: nil
    // as an object argument naming nothing, a boolean, a number, a string (a native null text
    // as ""), an object handle as its object. Any other handle, one that names nothing
    // included, and any other value are left out after their log line.
    static void PushEventArguments(Call& call, int first, MessageManager& messages, const EventArgumentLog& log);

    // One event argument as it is passed on: nil becomes an object argument naming nothing and
    // an object handle one naming its object; booleans, numbers and strings stay.
    struct EventArgument
    {
        enum Type { kBoolean, kNumber, kString, kObject };
        Type        type;
        bool        boolean;
        float       number;
        const char* text;
        Object*     object;
    };
    // Reads the argument at index (the Lua side by its type, the native side by its tag).
    // False, after the entry's log line on the scripting channel, for a handle of another kind
    // or one naming no entry, and for any other value: the caller leaves it out.
    static bool ReadEventArgument(Call& call, int index, const EventArgumentLog& log, EventArgument& out);
    // At most this many arguments reach a handler called at once; later ones are left out
    // unread.
    static constexpr uint32_t kMaxImmediateArguments = 64;
    // Immediate events nest at most this deep (a handler sending itself one without end would
    // otherwise run into Lua's own limit, whose error ends the deepest handler unseen); the
    // event past it is dropped with one error line for the whole chain.
    static constexpr uint32_t kMaxImmediateDepth = 64;
    // Calls the handler of an event at once on the controller's instance of a model: the
    // model name at modelIndex (cut after its last '/'), the event name after it, the
    // arguments after that. The argument slots live in this call and are emptied after the
    // handler, whatever it did (raised an error, destroyed the controller's owner); what the
    // handler returns is dropped. Nothing runs without an instance or an event name.
    static void CallHandlerNow(Call& call, AIController* ai, int modelIndex, const EventArgumentLog& log);

    // ---- resources
    // The name as the running AI model sees it: under its folder when it has one and the name
    // holds no '/', else as it is.
    static void      MakeResourceName(String& out, const char* name);
    // The resource of that kind and name (one reference added), null for a name of no text.
    static Resource* RequestResource(uint32_t kind, const char* name);
};
