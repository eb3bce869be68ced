#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"

struct lua_State;
class AIInstance;
struct AIKeyMemo;
class AIModel;
class NativeFunctionReceiver;
class NativeFunctionTable;
class NativePlugin;
class Script;
class XMLNode;
class XMLObject;
class ScriptPackage;
class ScriptPackageList;
struct NativePluginConstant;
struct NativePluginFunction;

// The Lua state of one game and the bookkeeping around it: the AI models whose scripts and glue
// are loaded in it, the running instance, the script handle table through which script
// operations name engine objects, the script packages and native plug-ins exposed to Lua, and
// the native function table the native API went into. Created by its Game (tag AI); frame
// thread only.
//
// A model is the table member named by its short name inside the global named by its
// namespace element (the whole folder, '/' included), or the global of its short name when it
// has no namespace. Generated code names tables and members through quoted string keys, so no
// name can change the code. No Lua error escapes a protected call: the host reads and writes
// the globals and model tables raw, and runs what cannot be raw under lua_cpcall.
class AIScriptHost
{
public:
    // Kinds of script handles (the low byte of an entry's kind).
    enum HandleKind : uint32_t
    {
        kHandleObject = 2, kHandleUser = 3, kHandleScene = 4, kHandleHUDComponent = 5, kHandleHUDAction = 6,
        kHandleHUDTimer = 7, kHandleTable = 8, kHandleServer = 9, kHandleSession = 10, kHandleHashTable = 11,
        kHandleXML = 12, kHandleXMLElement = 13, kHandleXMLAttribute = 14, kHandlePixelMap = 15, kHandleMesh = 16
    };
    // An owned entry's target is freed when the handle table is reset.
    static constexpr uint32_t kHandleOwned  = 0x100;
    static constexpr uint32_t kInvalidHandle = 0xFFFFFFFFu;
    static constexpr uint32_t kDefaultNativeStringPoolSize = 0x100000;
    // Messages carry up to 255 arguments.
    static constexpr uint32_t kMaxCallArguments = 255;

    struct HandleEntry
    {
        uint32_t kind;
        // A table, hash table or document: how many levels below its outermost value it lies
        // (0 for one made by newInstance or held by an AI variable), so that stores through the
        // handle cannot nest containers without bound.
        uint32_t depth;
        void*    target;
    };

    // While one lives on the current game's host, the handles to the tables, hash tables,
    // documents, XML nodes and HUD members that are released are gathered, and cleared in one
    // walk of the handle table when the outermost one ends: releasing a container of N
    // containers, or a HUD subtree of N components, costs one walk, not N. Nothing may resolve
    // a handle to a released target, nor hand out a new one, before the end.
    class ReleaseBatch
    {
    public:
        ReleaseBatch();
        ~ReleaseBatch();
        ReleaseBatch(const ReleaseBatch&) = delete;
        ReleaseBatch& operator=(const ReleaseBatch&) = delete;

    private:
        AIScriptHost* m_host;
    };

    AIScriptHost();
    ~AIScriptHost();
    AIScriptHost(const AIScriptHost&) = delete;
    AIScriptHost& operator=(const AIScriptHost&) = delete;

    // Unregisters every model, makes a new Lua state and exposes packages, the native API and
    // plug-ins again. False when the Lua state cannot be made (the host then has none).
    bool Reinitialize();

    // ---- native string pool and native function table
    void     SetNativeStringPoolSize(uint32_t size) { m_nativeStringPoolSize = size; }
    uint32_t GetNativeStringPoolSize() const { return m_nativeStringPoolSize; }
    bool     ResetNativeStringPool();
    // Registers the native API into the table unless it is the table registered last (by any
    // host); false then, or without a table.
    bool                 SetNativeFunctionTable(NativeFunctionTable* table);
    NativeFunctionTable* GetNativeFunctionTable() const { return m_nativeFunctionTable; }
    // A table that goes away is no longer the one registered last: a new table at the same
    // address gets the native API again.
    static void ForgetNativeFunctionTable(const NativeFunctionReceiver* table);

    // ---- model registry
    // The model found last is answered without a search: every call of a handler asks.
    bool     IsModelRegistered(const AIModel* model) const { return model && (model == m_lastFoundModel || FindModel(model)); }
    uint32_t GetRegisteredModelCount() const { return m_models.GetCount(); }
    void     UnregisterModel(AIModel* model);
    void     UnregisterAllModels();
    const HashTable<String, String, kMemoryTagAI>& GetNamespaceNames() const { return m_namespaceNames; }

    // ---- handle table
    // The new handle (the entry count), or kInvalidHandle when the table cannot grow. depth:
    // the container's level below its outermost value (see HandleEntry).
    uint32_t RegisterHandle(uint32_t kind, void* target, bool owned, uint32_t depth = 0);
    // The entry of a handle, null for 0 or a handle above the count. Inline, as the next: every
    // entry that takes a handle argument looks its entry up.
    const HandleEntry* GetHandleEntry(uint32_t handle) const
    {
        return handle == 0 || handle > m_handles.GetCount() ? nullptr : &m_handles[handle - 1];
    }
    // The target of a handle of that kind; null for an invalid handle, a null target or an
    // entry of another kind (the owned bit is no kind).
    void* GetHandleTarget(uint32_t handle, uint32_t kind) const
    {
        const HandleEntry* entry = GetHandleEntry(handle);
        return entry && entry->target && (entry->kind & 0xFF) == kind ? entry->target : nullptr;
    }
    // Every entry of one of the kinds (a kind of 0 ends the list) that points at the target
    // names nothing any more.
    void     ClearHandlesTo(const void* target, const uint32_t* kinds, uint32_t kindCount);
    // The document and every element and attribute in it (kinds 12, 13 and 14).
    void     ClearHandlesToXML(const XMLObject* document);
    // The node, its attributes and everything below it (kinds 13 and 14), in one walk of the
    // table however many nodes there are: call it before the nodes are destroyed.
    void     ClearHandlesToNodes(const XMLNode& node);
    // The same on the current game's host, for containers that are being freed.
    static void ClearCurrentHandlesTo(const void* target, uint32_t kind);
    static void ClearCurrentHandlesToXML(const XMLObject* document);
    static void ClearCurrentHandlesToNodes(const XMLNode& node);
    uint32_t GetHandleCount() const { return m_handles.GetCount(); }
    // How many times clearing has walked the handle table since the host was made.
    uint32_t GetHandleWalkCount() const { return m_handleWalkCount; }
    uint32_t GetHandleCapacity() const { return m_handles.GetCapacity(); }
    void     ResetHandles();

    // ---- running instance
    AIInstance* GetRunningInstance() const { return m_runningInstance; }
    // Stores the instance and points the Lua global "this" at its model (unless pointThis is
    // false: CallInstanceFunction then does it).
    void        SetRunningInstance(AIInstance* instance, bool pointThis = true)
    {
        m_runningInstance = instance;
        if (pointThis) SetLuaThis(instance);
    }
    // The outermost AI call has returned: empty Lua stack, no running instance, no handles.
    // A caller that knows it left the Lua stack empty says so, and Lua is not asked.
    // Inline: every delivered event ends one.
    void        EndOutermostCall(bool luaStackEmpty = false)
    {
        if (!luaStackEmpty) ResetLuaStack();
        m_runningInstance = nullptr;
        // Most calls hand out no handle: nothing to reset then.
        if (m_handles.GetCount() || (m_flags & kFlagOwnedHandles)) ResetHandles();
    }

    // ---- Lua state
    lua_State* GetLuaState() const { return m_lua; }
    bool       CreateLuaState();
    void       ResetLuaStack();
    // Lua's memory in use, in kilobytes; Lua 5.1 has no threshold, so twice the count.
    int32_t    GetGCCount() const;
    int32_t    GetGCThreshold() const;
    // Full: a whole collection. Otherwise one only when the platform's memory is nearly full.
    void       CollectGarbage(bool full);
    // Compiles and runs one piece of text ("?" as chunk name). An empty text is success; a
    // compile error is logged; a run error leaves its value on the stack.
    bool       RunString(const char* text);
    bool       LoadScript(Script* script, AIModel* model);
    // Loads the model's glue and scripts into Lua and enters it in the registry.
    bool       RegisterModel(AIModel* model);
    // The global "this" becomes the instance's model table (nothing for null).
    void       SetLuaThis(AIInstance* instance);
    // Calls a model function (or, without model name, a global function) with the values as
    // arguments. False when a table or the function is missing or the call raised an error,
    // whose value stays on the stack until the outermost call ends.
    bool       CallFunction(const Array<String, kMemoryTagAI>& ns, const String& modelName, const char* functionName,
                            uint32_t argCount, const AIVariable* args);
    // SetLuaThis followed by CallFunction of the instance's model, with one look-up of the model
    // table for both.
    bool       CallInstanceFunction(AIInstance* instance, const char* functionName, uint32_t functionNameLength, uint32_t argCount,
                                    const AIVariable* args, AIKeyMemo* functionKey = nullptr);
    // A handler call of an instance: the instance goes on the instance stack (not pointing
    // "this", which the call sets), its model's function runs, the instance comes off again.
    // A handler index of the model's handler table, when not negative, lends that handler's
    // key memo to the call. False when the push fails or as CallInstanceFunction.
    bool       CallInstanceHandler(AIInstance* instance, const char* functionName, uint32_t functionNameLength, uint32_t argCount,
                                   const AIVariable* args, int32_t handlerIndex);
    // AIInstance::CallHandler of an instance of this host's game in one body, without asking
    // the kernel for the game: the message manager delivers every event this way.
    bool       CallEventHandler(AIInstance* instance, const char* name, uint32_t nameLength, uint8_t argCount, const AIVariable* args);

    // ---- packages
    const ScriptPackageList* GetPackages() const { return m_packages; }
    bool OpenPackageList(const ScriptPackageList* list);
    bool OpenPackage(const ScriptPackage* package);
    bool OpenModelPackages(AIModel* model);
    bool IsPackageOpened(const ScriptPackage* package) const;
    uint32_t GetOpenedPackageCount() const { return m_openedPackages.GetCount(); }
    uint32_t GetRegisteredFunctionCount() const { return m_registeredFunctions.GetCount(); }
    uint32_t GetRegisteredConstantCount() const { return m_registeredConstants.GetCount(); }

    // ---- native plug-ins
    bool ExposeNativePlugin(NativePlugin* plugin);
    bool ExposeAllNativePlugins();
    bool AddNativePlugin(NativePlugin* plugin);
    void ClearPluginExports();
    void ClearNativePlugins();
    uint32_t                    GetNativePluginCount() const { return m_plugins.GetCount(); }
    uint32_t                    GetPluginFunctionCount() const { return m_pluginFunctions.GetCount(); }
    const NativePluginFunction* GetPluginFunctionAt(uint32_t i) const { return i < m_pluginFunctions.GetCount() ? m_pluginFunctions[i] : nullptr; }
    uint32_t                    GetPluginConstantCount() const { return m_pluginConstants.GetCount(); }

    // The double a script sees for an engine float: the shortest decimal that reads back as
    // the float (0.1f is 0.1).
    __attribute__((always_inline)) static double ToLuaNumber(float value)
    {
        // A whole number below 2^24 is its own shortest decimal; most script numbers are.
        // NaN fails the first test and is kept as it is by ShortestDecimal.
        if (__builtin_fabsf(value) < 16777216.0f && value == float(int32_t(value))) return double(value);
        return ShortestDecimal(value);
    }
    // Replaces the base library's chunk loaders by forms that refuse binary chunks, and
    // collectgarbage by one that keeps the older numeric form.
    static void InstallBaseLibraryGuards(lua_State* lua);

private:
    // A sorted table that can make room ahead of its inserts.
    template <typename K, typename V>
    class ReservedTable : public HashTable<K, V, kMemoryTagAI>
    {
    public:
        void Reserve(uint32_t extra)
        {
            this->m_keys.Reserve(extra);
            this->m_values.Reserve(extra);
        }
    };
    // Record addresses, each held once.
    typedef ReservedTable<const void*, const void*> AddressSet;

    // ToLuaNumber of a value that is not a whole number below 2^24.
    static double ShortestDecimal(float value);
    static bool AddAddress(AddressSet& set, const void* address);
    static bool HasAddress(const AddressSet& set, const void* address);
    void        EmptyExposedSets();
    // Notes the node's subtree for the walk at the end of the running release batch.
    void        DeferNodes(const XMLNode& node);
    // Kinds 31 and above share the last bit.
    static uint32_t KindBit(uint32_t kind) { return 1u << (kind < 31 ? kind : 31); }
    // Whether a handle of the kind was handed out since the table was last reset.
    bool        HasHandedOut(uint32_t kind) const { return (m_kindsHandedOut & KindBit(kind)) != 0; }
    static bool IsContainerKind(uint32_t kind)
    {
        return kind == kHandleTable || kind == kHandleHashTable || kind == kHandleXML || kind == kHandleXMLElement ||
               kind == kHandleXMLAttribute;
    }
    // Kinds whose clearing waits for the end of a release batch: containers, and the members
    // of a HUD, which go by subtrees and template instances.
    static bool IsBatchedKind(uint32_t kind)
    {
        return IsContainerKind(kind) || kind == kHandleHUDComponent || kind == kHandleHUDAction || kind == kHandleHUDTimer;
    }
    void        BeginReleaseBatch();
    void        EndReleaseBatch();
    // Inside a release batch: notes the target for the walk at its end; false when the note
    // cannot be kept (the caller walks at once then).
    bool        DeferClear(const void* target, uint32_t kind);
    void        ClearDeferred();
    // Pushes the model's table (or nil) from the globals, raw; false without room on the stack.
    bool        PushModelTable(const Array<String, kMemoryTagAI>& ns, const String& shortName);
    // The same for a caller that made room for three more values; keys, when given, are the
    // model's memos of the first and last names of the path.
    void        PushModelTableInRoom(const Array<String, kMemoryTagAI>& ns, const String& shortName, AIKeyMemo* keys = nullptr);
    // Pushes the name as a Lua string; needs room for two values. Names met before come from
    // the key cache instead of being hashed and interned on every call; a memo of this very
    // name, when given, finds its slot without hashing or comparing and is updated.
    void        PushKey(const char* text, size_t length, AIKeyMemo* memo = nullptr);
    // The key a memo names, pushed from its registry slot; false, with nothing pushed, when
    // there is no memo or it names a slot refilled since.
    bool        PushRememberedKey(const AIKeyMemo* memo, size_t length);
    bool        FindModel(const AIModel* model) const;
    // Raw get of the named member of the table at the top of the stack, which it replaces.
    void        ReplaceByMember(const char* text, size_t length, AIKeyMemo* memo = nullptr);
    // CallInstanceHandler's body, in line in it and in CallEventHandler.
    bool        CallInstanceHandlerInLine(AIInstance* instance, const char* functionName, uint32_t functionNameLength,
                                          uint32_t argCount, const AIVariable* args, int32_t handlerIndex);
    bool        CallModelFunction(const Array<String, kMemoryTagAI>& ns, const String& modelName, const char* functionName,
                                  uint32_t functionNameLength, uint32_t argCount, const AIVariable* args, bool pointThis,
                                  AIKeyMemo* modelKeys = nullptr, AIKeyMemo* functionKey = nullptr, bool* leftEmpty = nullptr);
    // Runs a generated line as a function of one argument, the model (or package) table on top
    // of the stack, which stays there.
    bool        RunGlue(const String& text);
    // A protected call of the function and arguments above the error handler at handlerIndex;
    // the handler is removed, an error value is left on the stack.
    bool        CallProtected(int handlerIndex, int argCount);
    void        PushErrorHandler();
    static int  OpenPackageBody(lua_State* lua);
    static int  StorePackageMember(lua_State* lua);
    static int  BuildModelTable(lua_State* lua);
    static int  ExposePluginPackage(lua_State* lua);

    static constexpr uint32_t                kFlagOwnedHandles = 1;
    uint32_t                                 m_flags;
    AIInstance*                              m_runningInstance;
    const ScriptPackageList*                 m_packages;
    NativeFunctionTable*                     m_nativeFunctionTable;
    uint32_t                                 m_nativeStringPoolSize;
    Array<HandleEntry, kMemoryTagAI>         m_handles;
    uint32_t                                 m_kindsHandedOut; // bit k: a handle of kind k since the reset
    uint32_t                                 m_handleWalkCount;
    uint32_t                                 m_releaseBatchDepth;
    struct DeferredClear
    {
        const void* target;
        uint32_t    kind;
    };
    Array<DeferredClear, kMemoryTagAI>       m_deferredClears;
    ReservedTable<AIModel*, AIModel*>        m_models;
    mutable const AIModel*                   m_lastFoundModel; // registered, so never freed while named here
    ReservedTable<String, String>            m_namespaceNames;
    Array<NativePlugin*, kMemoryTagAI>       m_plugins;
    Array<const NativePluginFunction*, kMemoryTagAI> m_pluginFunctions;
    Array<const NativePluginConstant*, kMemoryTagAI> m_pluginConstants;
    AddressSet                               m_openedPackages;
    AddressSet                               m_registeredFunctions;
    AddressSet                               m_registeredConstants;
    lua_State*                               m_lua;
    int                                      m_errorHandlerRef;
    int                                      m_thisKeyRef; // the interned name of the global "this"

public:
    // Short names that calls look up (model tables, functions) by their text, each with a
    // registry slot that holds the interned Lua string; one name per slot.
    static constexpr uint32_t kKeyCacheSize     = 64;
    static constexpr uint32_t kKeyCacheTextSize = 32;

private:
    struct KeyCacheEntry
    {
        uint32_t length; // kNoKey for an empty slot
        int      ref;
        uint64_t stamp; // given anew each time the slot takes a name; 0 for none
        char     text[kKeyCacheTextSize];
    };
    static constexpr uint32_t kNoKey = 0xFFFFFFFFu;
    KeyCacheEntry m_keyCache[kKeyCacheSize];
};
