#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <lua.hpp>
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIInstanceStack.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/API/RegisterNativeAPIFunctions.h"
#include "EngineCore/HighLevel/AI/ScriptPackage.h"
#include "EngineCore/HighLevel/AI/ScriptPackageList.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/NativePlugin.h"
#include "EngineCore/HighLevel/Game/NativePluginPackage.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/NativeFunctionTable.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/LuaMemory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Platform.h"

namespace
{
constexpr uint32_t kReservedEntries        = 64;
constexpr uint32_t kMorePackageEntries     = 64;
constexpr uint32_t kMoreFunctionEntries    = 512;
constexpr uint32_t kMoreConstantEntries    = 256;
// Clears noted by a release batch beyond this many free their list afterwards.
constexpr uint32_t kKeptDeferredClears     = 1024;
constexpr float    kCollectAboveMemoryLoad = 0.95f;
// The chunk id that error positions are read from has the room of the original library's.
constexpr size_t   kChunkIdSize            = 255;

const char kThisGlobal[] = "this";
// What an array answers when it cannot grow.
constexpr uint32_t kNotAdded = Array<int, kMemoryTagAI>::kInvalidIndex;

// The native API went into this table last, by whichever host: it is never registered twice.
const NativeFunctionReceiver* s_registeredLast = nullptr;

// The last stamp given to a key cache slot, by whichever host: a stamp names one filling of
// one slot for the whole process, so a key memo can never match a slot refilled since.
uint64_t s_lastKeyStamp = 0;

int Panic(lua_State*)
{
    Log::Error(kLogChannelScripting, "Panic in Lua!");
    return 0;
}

// ---------------------------------------------------------------- error positions

// The chunk id of a source loaded from a string, as the scripts' error positions were always
// formed: [string "name"], the name cut at its first line break or to the room, then "...".
void FormChunkId(char* out, const char* source)
{
    const size_t room = kChunkIdSize - sizeof(" [string \"...\"] ");
    size_t       len  = std::strcspn(source, "\n");
    if (len > room) len = room;
    size_t at = 0;
    std::memcpy(out, "[string \"", 9);
    at += 9;
    std::memcpy(out + at, source, len);
    at += len;
    if (source[len] != '\0')
    {
        std::memcpy(out + at, "...", 3);
        at += 3;
    }
    std::memcpy(out + at, "\"]", 3);
}

// Message handler of the host's protected calls: a run-time error raised in a script's Lua
// code names the model and the function, handler or state from the chunk's name in place of
// Lua's "chunk:line: " prefix. Errors raised by C functions and values that are not strings
// stay as they are.
int AddErrorPosition(lua_State* lua)
{
    if (lua_type(lua, 1) != LUA_TSTRING) return 1;
    lua_Debug ar;
    if (!lua_getstack(lua, 1, &ar) || !lua_getinfo(lua, "Sl", &ar)) return 1;
    if (std::strcmp(ar.what, "Lua") != 0 && std::strcmp(ar.what, "main") != 0) return 1;

    size_t      length  = 0;
    const char* message = lua_tolstring(lua, 1, &length);
    char        prefix[LUA_IDSIZE + 32];
    std::snprintf(prefix, sizeof(prefix), "%s:%d: ", ar.short_src, ar.currentline);
    const size_t prefixLength = std::strlen(prefix);
    if (length < prefixLength || std::memcmp(message, prefix, prefixLength) != 0) return 1;
    message += prefixLength;

    char id[kChunkIdSize + 8];
    FormChunkId(id, ar.source ? ar.source : "?");
    const char* t = id + 9;
    const char* tEnd = t + std::strlen(t);

    struct Kind
    {
        const char* marker;
        size_t      skip;
        const char* label;
    };
    static const Kind kKinds[] = {{"_Function", 10, "[Function] "}, {"_Handler", 9, "[Handler] "}, {"_State", 7, "[State] "}};
    const Kind* kind  = nullptr;
    const char* found = nullptr;
    for (const Kind& k : kKinds)
    {
        const char* at = std::strstr(t, k.marker);
        if (at && (!found || at < found))
        {
            found = at;
            kind  = &k;
        }
    }
    char head[2 * kChunkIdSize + 64];
    if (!kind)
    {
        std::snprintf(head, sizeof(head), "%s (Line %d): ", t, ar.currentline);
    }
    else
    {
        const char* entry = found + kind->skip;
        if (entry > tEnd) entry = tEnd;
        const char* entryEnd = std::strchr(entry, '"');
        if (!entryEnd) entryEnd = tEnd;
        std::snprintf(head, sizeof(head), "%s%.*s.%.*s (line %d): ", kind->label, int(found - t), t, int(entryEnd - entry), entry,
                      ar.currentline);
    }
    lua_pushstring(lua, head);
    lua_pushstring(lua, message);
    lua_concat(lua, 2);
    return 1;
}

// ---------------------------------------------------------------- generated code

// Appends the text as a Lua string literal: every byte outside printable ASCII, and the quote
// and backslash, as a three-digit escape, so no name can change the code around it.
void AppendLuaLiteral(String& out, const char* text)
{
    out.AppendChar('"');
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text ? text : ""); *c; ++c)
    {
        if (*c >= 0x20 && *c < 0x7F && *c != '"' && *c != '\\')
        {
            out.AppendChar(char(*c));
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof(escape), "\\%03u", unsigned(*c));
        out.AppendCString(escape);
    }
    out.AppendChar('"');
}

// The line that makes member `name` of the table given as the chunk's argument a function.
String MakeMemberLine(const char* name, const char* body)
{
    String line("local t=...;t[");
    AppendLuaLiteral(line, name);
    line.AppendCString("]=");
    line.AppendCString(body);
    line.AppendChar('\n');
    return line;
}

// A forwarding function whose call passes `literal` first and then its own arguments as they
// came, trailing nils included.
String MakeForwardLine(const char* name, const char* target, const char* literal)
{
    String body("function(...)return ");
    body.AppendCString(target);
    body.AppendChar('(');
    AppendLuaLiteral(body, literal);
    body.AppendCString(",...)end");
    return MakeMemberLine(name, body.Chars());
}

// Raw get of a table member by name on the table at `index`; pushes the value.
void RawGetField(lua_State* lua, int index, const char* name, size_t length)
{
    if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(lua) + index + 1;
    lua_pushlstring(lua, name, length);
    lua_rawget(lua, index);
}

// Pushes the table member (or global) of that name, making it a new table when it holds
// anything else; a new global table is reported through `created`.
void PushOrCreateTable(lua_State* lua, int index, const char* name, size_t length, bool* created = nullptr)
{
    if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(lua) + index + 1;
    RawGetField(lua, index, name, length);
    if (created) *created = false;
    if (lua_istable(lua, -1)) return;
    lua_pop(lua, 1);
    lua_newtable(lua);
    lua_pushlstring(lua, name, length);
    lua_pushvalue(lua, -2);
    lua_rawset(lua, index);
    if (created) *created = true;
}

// Stores a script package or plug-in constant in the table on top of the stack.
void StoreConstant(lua_State* lua, const char* name, uint32_t type, uintptr_t value)
{
    lua_pushstring(lua, name);
    if (type == ScriptPackageConstant::kTypeNumber)
    {
        float    number;
        uint32_t bits = uint32_t(value);
        std::memcpy(&number, &bits, sizeof(number));
        lua_pushnumber(lua, AIScriptHost::ToLuaNumber(number));
    }
    else if (type == ScriptPackageConstant::kTypeString)
    {
        const char* text = reinterpret_cast<const char*>(value);
        lua_pushstring(lua, text ? text : "");
    }
    else
    {
        lua_pushnil(lua);
    }
    lua_rawset(lua, -3);
}

// Opens the base library (the 5.1 base functions and the coroutine table) and keeps the
// error position handler in the registry; run under lua_cpcall.
struct StateSetup
{
    int handlerRef;
    int thisKeyRef;
    int keyRefs[AIScriptHost::kKeyCacheSize];
};
int SetUpState(lua_State* lua)
{
    StateSetup* setup = static_cast<StateSetup*>(lua_touserdata(lua, 1));
    lua_pushcfunction(lua, &luaopen_base);
    lua_pushstring(lua, "");
    lua_call(lua, 1, 0);
    AIScriptHost::InstallBaseLibraryGuards(lua);
    lua_pushcfunction(lua, &AddErrorPosition);
    setup->handlerRef = luaL_ref(lua, LUA_REGISTRYINDEX);
    lua_pushstring(lua, kThisGlobal);
    setup->thisKeyRef = luaL_ref(lua, LUA_REGISTRYINDEX);
    // The key cache's slots exist from the start, so that filling one later is a plain store
    // of an existing key, which cannot raise a Lua error outside a protected call.
    for (int& ref : setup->keyRefs)
    {
        lua_pushboolean(lua, 0);
        ref = luaL_ref(lua, LUA_REGISTRYINDEX);
    }
    return 0;
}
} // namespace

// ---------------------------------------------------------------- construction

AIScriptHost::AIScriptHost()
    : m_flags(0), m_runningInstance(nullptr), m_packages(nullptr), m_nativeFunctionTable(nullptr),
      m_nativeStringPoolSize(kDefaultNativeStringPoolSize), m_kindsHandedOut(0), m_handleWalkCount(0), m_releaseBatchDepth(0),
      m_lastFoundModel(nullptr), m_lua(nullptr), m_errorHandlerRef(LUA_NOREF),
      m_thisKeyRef(LUA_NOREF)
{
    for (KeyCacheEntry& entry : m_keyCache)
    {
        entry.length = kNoKey;
        entry.ref    = LUA_NOREF;
        entry.stamp  = 0;
    }
    m_handles.Reserve(kReservedEntries);
    m_models.Reserve(kReservedEntries);
    m_namespaceNames.Reserve(kReservedEntries);
    Reinitialize();
}

AIScriptHost::~AIScriptHost()
{
    UnregisterAllModels();
    EmptyExposedSets();
    ClearNativePlugins();
    ResetHandles();
    if (m_lua) lua_close(m_lua);
    m_lua = nullptr;
    m_handles.RemoveAll(true);
    m_models.Empty(true);
    m_lastFoundModel = nullptr;
    m_namespaceNames.Empty(true);
    m_plugins.RemoveAll(true);
    m_pluginFunctions.RemoveAll(true);
    m_pluginConstants.RemoveAll(true);
    m_openedPackages.Empty(true);
    m_registeredFunctions.Empty(true);
    m_registeredConstants.Empty(true);
}

bool AIScriptHost::Reinitialize()
{
    UnregisterAllModels();
    EmptyExposedSets();
    ClearPluginExports();
    if (!CreateLuaState()) return false;
    if (m_packages) OpenPackageList(m_packages);
    if (m_nativeFunctionTable) SetNativeFunctionTable(m_nativeFunctionTable);
    Log::Message(kLogChannelDebug, "Registered scripting packages");
    ExposeAllNativePlugins();
    ResetNativeStringPool();
    CollectGarbage(true);
    return true;
}

void AIScriptHost::EmptyExposedSets()
{
    m_openedPackages.Empty(false);
    m_registeredFunctions.Empty(false);
    m_registeredConstants.Empty(false);
}

bool AIScriptHost::ResetNativeStringPool() { return VekX::AIVariable::ResetStringPool(m_nativeStringPoolSize); }

bool AIScriptHost::SetNativeFunctionTable(NativeFunctionTable* table)
{
    if (!table || table == s_registeredLast) return false;
    if (!RegisterNativeAPIFunctions(table)) return false;
    m_nativeFunctionTable = table;
    s_registeredLast      = table;
    return true;
}

void AIScriptHost::ForgetNativeFunctionTable(const NativeFunctionReceiver* table)
{
    if (s_registeredLast == table) s_registeredLast = nullptr;
}

// ---------------------------------------------------------------- address sets

bool AIScriptHost::AddAddress(AddressSet& set, const void* address) { return HasAddress(set, address) || set.Add(address, address); }

bool AIScriptHost::HasAddress(const AddressSet& set, const void* address)
{
    uint32_t index = 0;
    return set.Find(address, index);
}

bool AIScriptHost::IsPackageOpened(const ScriptPackage* package) const { return HasAddress(m_openedPackages, package); }

// ---------------------------------------------------------------- model registry

bool AIScriptHost::FindModel(const AIModel* model) const
{
    uint32_t index = 0;
    if (!m_models.Find(const_cast<AIModel*>(model), index)) return false;
    m_lastFoundModel = model;
    return true;
}

void AIScriptHost::UnregisterModel(AIModel* model)
{
    uint32_t index = 0;
    if (!model || !m_models.Find(model, index)) return;
    if (m_lastFoundModel == model) m_lastFoundModel = nullptr;
    m_models.RemoveAt(index);
    Log::MessageF(kLogChannelDebug, "Unregistered AIModel '%s'", model->GetName().Chars());
    model->Release();
}

void AIScriptHost::UnregisterAllModels()
{
    while (!m_models.IsEmpty()) UnregisterModel(m_models.GetKeyAt(0));
    m_namespaceNames.Empty(false);
    Log::Message(kLogChannelDebug, "Unregistered all AIModels");
}

// ---------------------------------------------------------------- handles

uint32_t AIScriptHost::RegisterHandle(uint32_t kind, void* target, bool owned, uint32_t depth)
{
    HandleEntry entry;
    entry.kind   = owned ? (kind | kHandleOwned) : kind;
    entry.depth  = depth;
    entry.target = target;
    if (m_handles.Add(entry) == kNotAdded) return kInvalidHandle;
    if (owned) m_flags |= kFlagOwnedHandles;
    m_kindsHandedOut |= KindBit(kind & 0xFF);
    return m_handles.GetCount();
}

bool AIScriptHost::DeferClear(const void* target, uint32_t kind)
{
    DeferredClear clear;
    clear.target = target;
    clear.kind   = kind;
    return m_deferredClears.Add(clear) != kNotAdded;
}

void AIScriptHost::ClearHandlesTo(const void* target, const uint32_t* kinds, uint32_t kindCount)
{
    if (!target) return;
    // No handle of these kinds handed out since the reset: no entry can name the target.
    bool walk = false;
    for (uint32_t k = 0; k < kindCount; ++k)
    {
        if (!HasHandedOut(kinds[k])) continue;
        // Released containers, nodes and HUD members wait for the batch's one walk; anything
        // else is cleared at once.
        if (m_releaseBatchDepth && IsBatchedKind(kinds[k]) && DeferClear(target, kinds[k])) continue;
        walk = true;
    }
    if (!walk) return;
    ++m_handleWalkCount;
    for (HandleEntry& entry : m_handles)
    {
        if (entry.target != target) continue;
        for (uint32_t k = 0; k < kindCount; ++k)
            if ((entry.kind & 0xFF) == kinds[k]) entry.target = nullptr;
    }
}

void AIScriptHost::ClearDeferred()
{
    const uint32_t count = m_deferredClears.GetCount();
    if (count && m_handles.GetCount())
    {
        ++m_handleWalkCount;
        DeferredClear* clears = m_deferredClears.GetItems();
        std::sort(clears, clears + count, [](const DeferredClear& a, const DeferredClear& b) {
            return std::less<const void*>()(a.target, b.target);
        });
        for (HandleEntry& entry : m_handles)
        {
            if (!entry.target) continue;
            const DeferredClear* at = std::lower_bound(clears, clears + count, entry.target, [](const DeferredClear& c, const void* t) {
                return std::less<const void*>()(c.target, t);
            });
            for (; at < clears + count && at->target == entry.target; ++at)
                if ((entry.kind & 0xFF) == at->kind)
                {
                    entry.target = nullptr;
                    break;
                }
        }
    }
    // A large release keeps no large list alive afterwards.
    m_deferredClears.RemoveAll(m_deferredClears.GetCapacity() > kKeptDeferredClears);
}

void AIScriptHost::BeginReleaseBatch() { ++m_releaseBatchDepth; }

void AIScriptHost::EndReleaseBatch()
{
    if (m_releaseBatchDepth && --m_releaseBatchDepth == 0) ClearDeferred();
}

AIScriptHost::ReleaseBatch::ReleaseBatch()
{
    Game* game = Kernel::GetInstance().GetCurrentGame();
    m_host     = game ? game->GetScriptHost() : nullptr;
    if (m_host) m_host->BeginReleaseBatch();
}

AIScriptHost::ReleaseBatch::~ReleaseBatch()
{
    if (m_host) m_host->EndReleaseBatch();
}

void AIScriptHost::DeferNodes(const XMLNode& node)
{
    static const uint32_t kElement[]   = {kHandleXMLElement};
    static const uint32_t kAttribute[] = {kHandleXMLAttribute};
    ClearHandlesTo(&node, kElement, 1);
    for (uint32_t i = 0; i < node.GetAttributeCount(); ++i) ClearHandlesTo(node.GetAttributeAt(i), kAttribute, 1);
    for (uint32_t i = 0; i < node.GetChildCount(); ++i)
        if (const XMLNode* child = node.GetChildAt(i)) DeferNodes(*child);
}

void AIScriptHost::ClearHandlesToNodes(const XMLNode& node)
{
    // No handle to an element or attribute handed out: nothing to visit.
    if (!HasHandedOut(kHandleXMLElement) && !HasHandedOut(kHandleXMLAttribute)) return;
    BeginReleaseBatch();
    DeferNodes(node);
    EndReleaseBatch();
}

void AIScriptHost::ClearHandlesToXML(const XMLObject* document)
{
    static const uint32_t kDocument[] = {kHandleXML};
    if (!document) return;
    // The document and all its nodes in one walk.
    BeginReleaseBatch();
    ClearHandlesTo(document, kDocument, 1);
    // The walk over the document only when some handle names an element or attribute.
    if (HasHandedOut(kHandleXMLElement) || HasHandedOut(kHandleXMLAttribute)) DeferNodes(document->GetDocument());
    EndReleaseBatch();
}

void AIScriptHost::ClearCurrentHandlesTo(const void* target, uint32_t kind)
{
    Game*         game = Kernel::GetInstance().GetCurrentGame();
    AIScriptHost* host = game ? game->GetScriptHost() : nullptr;
    if (host) host->ClearHandlesTo(target, &kind, 1);
}

void AIScriptHost::ClearCurrentHandlesToXML(const XMLObject* document)
{
    Game*         game = Kernel::GetInstance().GetCurrentGame();
    AIScriptHost* host = game ? game->GetScriptHost() : nullptr;
    if (host) host->ClearHandlesToXML(document);
}

void AIScriptHost::ClearCurrentHandlesToNodes(const XMLNode& node)
{
    Game*         game = Kernel::GetInstance().GetCurrentGame();
    AIScriptHost* host = game ? game->GetScriptHost() : nullptr;
    if (host) host->ClearHandlesToNodes(node);
}

void AIScriptHost::ResetHandles()
{
    // Every entry goes: the containers released below need no clearing of their handles.
    m_kindsHandedOut = 0;
    if (m_flags & kFlagOwnedHandles)
    {
        for (HandleEntry& entry : m_handles)
        {
            if (!(entry.kind & kHandleOwned) || !entry.target) continue;
            switch (entry.kind & 0xFF)
            {
            case kHandleHashTable:
                VEK_DELETE(static_cast<AIVariable::HashTableType*>(entry.target));
                break;
            case kHandleXML:
                VEK_DELETE(static_cast<XMLObject*>(entry.target));
                break;
            case kHandleTable:
            {
                AIVariable::Table* table = static_cast<AIVariable::Table*>(entry.target);
                table->RemoveAll(true);
                VEK_DELETE(table);
                break;
            }
            default:
                break;
            }
            entry.target = nullptr;
        }
        m_flags &= ~kFlagOwnedHandles;
    }
    m_handles.RemoveAll(false);
}

// ---------------------------------------------------------------- running instance

// ---------------------------------------------------------------- Lua state

namespace
{
// The doubles nearest to 10^k for k from -22 to 22 (exact from 10^0 on).
constexpr double kPowersOfTen[45] = {1e-22, 1e-21, 1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11,
                                     1e-10, 1e-9,  1e-8,  1e-7,  1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,
                                     1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13,
                                     1e14,  1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22};

// x times 10^k, |k| at most 22, off by at most 2^-52 of itself.
inline double TimesPowerOfTen(double x, int k) { return x * kPowersOfTen[k + 22]; }

// Whether x, a result off by at most 2^-52 of scale, lies so near the bound that the exact
// result may be on the bound's other side.
inline bool NearBound(double x, double bound, double scale) { return std::fabs(x - bound) <= scale * 0x1p-50; }

enum class Reading
{
    kBack,
    kElsewhere,
    kUnsure
};

// Whether the positive float a reads back from its rounding to the significant digits that end
// at 10^-k: whether that decimal lies inside the float's rounding interval, which reaches
// halfGap above and halfGapBelow below. Unsure when the scaled value or the decimal lies too
// near a bound to tell. rounded is the digits as a whole number.
Reading RoundedToDigits(double a, int k, double halfGap, double halfGapBelow, double& rounded)
{
    const double scaled   = TimesPowerOfTen(a, k);
    const double whole    = double(int64_t(scaled));
    const double fraction = scaled - whole;
    if (NearBound(fraction, 0.5, scaled)) return Reading::kUnsure;
    rounded               = fraction < 0.5 ? whole : whole + 1.0;
    const double distance = std::fabs(rounded - scaled);
    const double reach    = TimesPowerOfTen(rounded < scaled ? halfGapBelow : halfGap, k);
    if (NearBound(distance, reach, scaled)) return Reading::kUnsure;
    return distance < reach ? Reading::kBack : Reading::kElsewhere;
}

// The text search below without text: the same decimal, found by arithmetic on doubles. False
// whenever a step cannot be trusted to agree with the text (the caller then searches by text).
bool ShortestDecimalByArithmetic(float value, double& result)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biasedExponent = int((bits >> 23) & 0xFF);
    // Zero, subnormal, infinite and NaN values are left to the text search.
    if (biasedExponent == 0 || biasedExponent == 0xFF) return false;
    const double a = std::fabs(double(value));
    // 10^e <= a < 10^(e + 1); the estimate, floor(binary exponent x log10(2)), is low by at
    // most one.
    int e = ((biasedExponent - 127) * 78913) >> 18;
    // The digits' powers run from 10^-e to 10^(8 - e).
    if (e < -14 || e > 22) return false;
    if (TimesPowerOfTen(a, -e) >= 10.0 && ++e > 22) return false;
    const double leading = TimesPowerOfTen(a, -e);
    if (NearBound(leading, 1.0, leading) || NearBound(leading, 10.0, leading) || leading < 1.0 || leading >= 10.0) return false;
    // Half the float's spacing, 2^(exponent - 24); below a power of two, half of that.
    const uint64_t halfGapBits = uint64_t(biasedExponent - 127 - 24 + 1023) << 52;
    double         halfGap;
    std::memcpy(&halfGap, &halfGapBits, sizeof halfGap);
    const bool   powerOfTwo   = (bits & 0x7FFFFFu) == 0;
    const double halfGapBelow = powerOfTwo ? halfGap * 0.5 : halfGap;
    // Away from a power of two the interval is as wide on both sides, so a count of digits
    // whose rounding reads back is followed by counts that do as well (each rounds at least as
    // near): a binary search finds the fewest. At a power of two the counts are tried in turn.
    int    low = 1, high = 9, fewest = 0;
    double digitsOfFewest = 0.0;
    while (low <= high)
    {
        const int digits = powerOfTwo ? low : (low + high) / 2;
        double    rounded;
        switch (RoundedToDigits(a, digits - 1 - e, halfGap, halfGapBelow, rounded))
        {
        case Reading::kUnsure: return false;
        case Reading::kBack:
            fewest         = digits;
            digitsOfFewest = rounded;
            high           = powerOfTwo ? 0 : digits - 1;
            break;
        case Reading::kElsewhere: low = digits + 1; break;
        }
    }
    if (!fewest) return false;
    // The double strtod makes of the digits: both operands exact, rounded once.
    const int    k       = fewest - 1 - e;
    const double decimal = k >= 0 ? digitsOfFewest / kPowersOfTen[k + 22] : digitsOfFewest * kPowersOfTen[22 - k];
    result               = value < 0.0f ? -decimal : decimal;
    return true;
}

// What the scaling below needs of a float's biased exponent: with e the floor of the binary
// exponent x log10(2), k = 8 - e puts 2^exponent x 10^k between 10^8 and 10^9, so the float
// times 10^k lies between 10^8 and 2 x 10^9; 5^k, 10^k, and the shift of the float's scaled
// significand that leaves whole numbers (24 - exponent - k). A 5^k of 0 marks the exponents left
// to the search: k outside 0 to 16 (the significand times 5^16 still fits 64 bits, doubled),
// zero, subnormals, infinities and NaN.
struct ScalingStep
{
    uint64_t powerOfFive;
    double   powerOfTen;
    int32_t  shift;
};

struct ScalingSteps
{
    ScalingStep steps[256];
};

constexpr ScalingSteps MakeScalingSteps()
{
    ScalingSteps table{};
    for (int biased = 1; biased < 255; ++biased)
    {
        const int exponent = biased - 127;
        const int k        = 8 - ((exponent * 78913) >> 18);
        const int shift    = 24 - exponent - k;
        if (k < 0 || k > 16 || shift < 1) continue;
        uint64_t five = 1;
        double   ten  = 1.0;
        for (int i = 0; i < k; ++i)
        {
            five *= 5;
            ten *= 10.0;
        }
        table.steps[biased] = ScalingStep{five, ten, shift};
    }
    return table;
}

constexpr ScalingSteps kScalingSteps = MakeScalingSteps();

// The usual float, from 10^-8 to below 10^9 and not a power of two, in whole numbers. Scaled by
// 10^k to nine or ten digits before the point, the float and its rounding interval, as wide on
// both sides, are exact binary fractions that hold several whole numbers. The rounding to d
// digits reads back exactly when some multiple of the matching power of ten lies inside, so the
// fewest digits are those of the coarsest power of ten with a multiple between the interval's
// bounds, and the digits are the multiple nearest the scaled value. False when a bound is a
// whole number or the value lies halfway between two multiples, where reading back rounds to
// even: the search above decides those.
bool ShortestDecimalByScaling(float value, double& result)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const ScalingStep& step     = kScalingSteps.steps[(bits >> 23) & 0xFF];
    const uint32_t     fraction = bits & 0x7FFFFFu;
    if (!step.powerOfFive || !fraction) return false;
    // |value| x 10^k is (2^23 + fraction) x 5^k x 2^(exponent - 23 + k). Counted in halves of
    // that power of two, a whole number is 2^shift, the scaled value is twice the product
    // before it, and the interval reaches 5^k either side.
    const int      shift        = step.shift;
    const uint64_t twice        = (uint64_t(fraction | 0x800000u) * step.powerOfFive) << 1;
    const uint64_t low          = twice - step.powerOfFive, high = twice + step.powerOfFive;
    const uint64_t fractionMask = (uint64_t(1) << shift) - 1;
    if (!(low & fractionMask) || !(high & fractionMask)) return false;
    // A multiple of unit lies inside while the bounds' whole parts differ in their digits above
    // unit; the last digit always does, the interval being wider than five. Below 2^31, the
    // whole parts fit 32 bits.
    uint32_t unit = 1, lowDigits = uint32_t(low >> shift) / 10, highDigits = uint32_t(high >> shift) / 10;
    uint32_t scaledDigits = uint32_t(twice >> shift);
    while (lowDigits != highDigits)
    {
        unit *= 10;
        lowDigits /= 10;
        highDigits /= 10;
        scaledDigits /= 10;
    }
    const uint64_t below = uint64_t(scaledDigits) * unit, rest = twice - (below << shift);
    const uint64_t half  = uint64_t(unit) << (shift - 1);
    if (rest == half) return false;
    // The digits with the zeros after them, over 10^k: both exact, rounded once as the text's
    // reading is.
    const double decimal = double(int64_t(rest < half ? below : below + unit)) / step.powerOfTen;
    result               = value < 0.0f ? -decimal : decimal;
    return true;
}

// The floats the scaling leaves: zero, NaN, infinities, powers of two, the very small and the
// very large, and the few whose interval ends on a whole number or that lie halfway. Kept out of
// line so that the usual float's path needs no stack frame.
__attribute__((noinline)) double ShortestDecimalOfTheRest(float value)
{
    if (value != value || value == 0.0f) return double(value);
    double decimal;
    if (ShortestDecimalByArithmetic(value, decimal)) return decimal;
    char text[32];
    for (int digits = 1; digits <= 9; ++digits)
    {
        std::snprintf(text, sizeof(text), "%.*g", digits, double(value));
        if (std::strtof(text, nullptr) == value) return std::strtod(text, nullptr);
    }
    return double(value);
}
} // namespace

double AIScriptHost::ShortestDecimal(float value)
{
    // The shortest decimal that reads back as the same float: 0.1f is 0.1 to scripts.
    double decimal;
    return ShortestDecimalByScaling(value, decimal) ? decimal : ShortestDecimalOfTheRest(value);
}

bool AIScriptHost::CreateLuaState()
{
    if (m_lua)
    {
        lua_gc(m_lua, LUA_GCCOLLECT, 0);
        lua_close(m_lua);
        m_lua             = nullptr;
        m_errorHandlerRef = LUA_NOREF;
        m_thisKeyRef      = LUA_NOREF;
    }
    // The cached strings lived in the old state.
    for (KeyCacheEntry& entry : m_keyCache)
    {
        entry.length = kNoKey;
        entry.ref    = LUA_NOREF;
        entry.stamp  = 0;
    }
    lua_State* lua = lua_newstate(&LuaMemory::Allocate, nullptr);
    if (!lua)
    {
        Log::Warning(kLogChannelScripting, "Could not create the Lua state");
        return false;
    }
    lua_atpanic(lua, &Panic);
    StateSetup setup = {LUA_NOREF, LUA_NOREF, {}};
    if (lua_cpcall(lua, &SetUpState, &setup) != 0)
    {
        Log::Warning(kLogChannelScripting, "Could not create the Lua state");
        lua_close(lua);
        return false;
    }
    m_lua             = lua;
    m_errorHandlerRef = setup.handlerRef;
    m_thisKeyRef      = setup.thisKeyRef;
    for (uint32_t i = 0; i < kKeyCacheSize; ++i) m_keyCache[i].ref = setup.keyRefs[i];
    Log::Message(kLogChannelDebug, "Reinitialized Lua");
    return true;
}

void AIScriptHost::ResetLuaStack()
{
    // Most outermost calls end on an empty stack already, which is cheaper to ask than to set.
    if (m_lua && lua_gettop(m_lua) != 0) lua_settop(m_lua, 0);
}

int32_t AIScriptHost::GetGCCount() const { return m_lua ? lua_gc(m_lua, LUA_GCCOUNT, 0) : 0; }

int32_t AIScriptHost::GetGCThreshold() const { return 2 * GetGCCount(); }

namespace
{
int CollectAll(lua_State* lua)
{
    lua_gc(lua, LUA_GCCOLLECT, 0);
    return 0;
}
} // namespace

void AIScriptHost::CollectGarbage(bool full)
{
    if (!m_lua) return;
    if (!full && Platform::GetMemoryLoad() <= kCollectAboveMemoryLoad) return;
    lua_cpcall(m_lua, &CollectAll, nullptr);
}

void AIScriptHost::PushErrorHandler() { lua_rawgeti(m_lua, LUA_REGISTRYINDEX, m_errorHandlerRef); }

bool AIScriptHost::CallProtected(int handlerIndex, int argCount)
{
    const bool ok = lua_pcall(m_lua, argCount, 0, handlerIndex) == 0;
    // The handler goes; an error value stays where it was.
    if (ok && lua_gettop(m_lua) == handlerIndex) lua_pop(m_lua, 1);
    else lua_remove(m_lua, handlerIndex);
    return ok;
}

bool AIScriptHost::RunString(const char* text)
{
    if (!text || !*text) return true;
    if (!m_lua || !lua_checkstack(m_lua, 3)) return false;
    if (uint8_t(text[0]) == Script::kBinaryChunkSignature) return false;
    PushErrorHandler();
    const int handler = lua_gettop(m_lua);
    if (luaL_loadbuffer(m_lua, text, std::strlen(text), nullptr) != 0)
    {
        Log::Warning(kLogChannelScripting, lua_tostring(m_lua, -1) ? lua_tostring(m_lua, -1) : "");
        lua_settop(m_lua, handler - 1);
        return false;
    }
    return CallProtected(handler, 0);
}

bool AIScriptHost::RunGlue(const String& text)
{
    // The table the line fills is on top of the stack and stays there.
    if (!m_lua || !lua_checkstack(m_lua, 4)) return false;
    const int table = lua_gettop(m_lua);
    PushErrorHandler();
    const int handler = table + 1;
    if (luaL_loadbuffer(m_lua, text.Chars(), text.GetLength(), nullptr) != 0)
    {
        Log::Warning(kLogChannelScripting, lua_tostring(m_lua, -1) ? lua_tostring(m_lua, -1) : "");
        lua_settop(m_lua, table);
        return false;
    }
    lua_pushvalue(m_lua, table);
    const bool ok = CallProtected(handler, 1);
    lua_settop(m_lua, table);
    return ok;
}

bool AIScriptHost::PushModelTable(const Array<String, kMemoryTagAI>& ns, const String& shortName)
{
    if (!lua_checkstack(m_lua, 3)) return false;
    PushModelTableInRoom(ns, shortName);
    return true;
}

__attribute__((always_inline)) inline bool AIScriptHost::PushRememberedKey(const AIKeyMemo* memo, size_t length)
{
    // Only cached names get a stamp, so a match is a name of a cacheable length. A memo never
    // given (stamp 0) meets either an entry with another stamp or an empty one, whose length
    // (kNoKey) matches no name's.
    if (!memo) return false;
    const KeyCacheEntry& known = m_keyCache[memo->slot & (kKeyCacheSize - 1)];
    if (known.stamp != memo->stamp || known.length != length) return false;
    lua_rawgeti(m_lua, LUA_REGISTRYINDEX, known.ref);
    return true;
}

void AIScriptHost::PushKey(const char* text, size_t length, AIKeyMemo* memo)
{
    if (length == 0 || length >= kKeyCacheTextSize)
    {
        lua_pushlstring(m_lua, text, length);
        return;
    }
    if (PushRememberedKey(memo, length)) return;
    // Names are short and few: their length and three of their bytes spread them well enough.
    const uint32_t hash  = uint32_t(length) * 7u + uint8_t(text[0]) * 3u + uint8_t(text[length / 2]) * 5u + uint8_t(text[length - 1]);
    const uint32_t slot  = hash & (kKeyCacheSize - 1);
    KeyCacheEntry& entry = m_keyCache[slot];
    if (entry.length == length && std::memcmp(entry.text, text, length) == 0)
    {
        lua_rawgeti(m_lua, LUA_REGISTRYINDEX, entry.ref);
        if (memo)
        {
            memo->stamp = entry.stamp;
            memo->slot  = slot;
        }
        return;
    }
    lua_pushlstring(m_lua, text, length);
    if (entry.ref == LUA_NOREF) return;
    // The slot now holds this name; the string it held before is left to the collector.
    lua_pushvalue(m_lua, -1);
    lua_rawseti(m_lua, LUA_REGISTRYINDEX, entry.ref);
    std::memcpy(entry.text, text, length);
    entry.length = uint32_t(length);
    entry.stamp  = ++s_lastKeyStamp;
    if (memo)
    {
        memo->stamp = entry.stamp;
        memo->slot  = slot;
    }
}

void AIScriptHost::ReplaceByMember(const char* text, size_t length, AIKeyMemo* memo)
{
    PushKey(text, length, memo);
    lua_rawget(m_lua, -2);
    lua_replace(m_lua, -2);
}

void AIScriptHost::PushModelTableInRoom(const Array<String, kMemoryTagAI>& ns, const String& shortName, AIKeyMemo* keys)
{
    const String& top = ns.IsEmpty() ? shortName : ns[0];
    PushKey(top.Chars(), top.GetLength(), keys);
    lua_rawget(m_lua, LUA_GLOBALSINDEX);
    for (uint32_t i = 1; i <= ns.GetCount(); ++i)
    {
        if (!lua_istable(m_lua, -1))
        {
            lua_pop(m_lua, 1);
            lua_pushnil(m_lua);
            return;
        }
        const bool    last = i == ns.GetCount();
        const String& key  = last ? shortName : ns[i];
        ReplaceByMember(key.Chars(), key.GetLength(), last && keys ? keys + 1 : nullptr);
    }
}

bool AIScriptHost::LoadScript(Script* script, AIModel* model)
{
    if (!m_lua || !script || !model || !lua_checkstack(m_lua, 6)) return false;
    Kernel&    kernel = Kernel::GetInstance();
    const int  base   = lua_gettop(m_lua);
    PushErrorHandler();
    const int handler = base + 1;

    const Buffer& chunk  = script->GetChunk();
    int           status = 0;
    if (chunk.GetSize())
    {
        // The engine's own dump (or source that did not compile, which fails here).
        status = luaL_loadbuffer(m_lua, reinterpret_cast<const char*>(chunk.GetData()), chunk.GetSize(), nullptr);
    }
    else if (!script->GetSource().IsEmpty())
    {
        String stripped;
        Script::Strip(stripped, script->GetSource(), false, false);
        if (stripped.GetLength() && uint8_t(stripped[0]) == Script::kBinaryChunkSignature)
        {
            lua_pushstring(m_lua, "binary chunk refused");
            status = LUA_ERRSYNTAX;
        }
        else
        {
            status = luaL_loadbuffer(m_lua, stripped.Chars(), stripped.GetLength(), nullptr);
        }
    }
    else
    {
        // Nothing to run: the call below fails on the nil.
        lua_pushnil(m_lua);
    }
    if (status != 0)
    {
        Log::Warning(kLogChannelScripting, "LUA Error ! Unable to load buffer");
        kernel.SetLastFailedScript(script);
        lua_settop(m_lua, base);
        return false;
    }

    const Array<String, kMemoryTagAI>& ns = model->GetNamespace();
    if (!ns.IsEmpty() && lua_isfunction(m_lua, -1))
    {
        // Definitions "function Model.name" find the model table inside its namespace table.
        RawGetField(m_lua, LUA_GLOBALSINDEX, ns[0].Chars(), ns[0].GetLength());
        for (uint32_t i = 1; i < ns.GetCount() && lua_istable(m_lua, -1); ++i)
        {
            RawGetField(m_lua, -1, ns[i].Chars(), ns[i].GetLength());
            lua_remove(m_lua, -2);
        }
        if (lua_istable(m_lua, -1)) lua_setfenv(m_lua, -2);
        else lua_pop(m_lua, 1);
    }

    const bool ok = CallProtected(handler, 0);
    if (!ok) kernel.SetLastFailedScript(script);
    lua_settop(m_lua, base);

    if (!ns.IsEmpty() && PushModelTable(ns, model->GetScriptName()))
    {
        // What the chunk defined sees the ordinary globals when it runs.
        if (lua_istable(m_lua, -1))
        {
            const int table = lua_gettop(m_lua);
            lua_pushnil(m_lua);
            while (lua_next(m_lua, table) != 0)
            {
                if (lua_isfunction(m_lua, -1) && !lua_iscfunction(m_lua, -1))
                {
                    lua_pushvalue(m_lua, LUA_GLOBALSINDEX);
                    lua_setfenv(m_lua, -2);
                }
                lua_pop(m_lua, 1);
            }
        }
        lua_settop(m_lua, base);
    }
    return ok;
}

// ---------------------------------------------------------------- model registration

namespace
{
struct ModelTableJob
{
    AIScriptHost*                      host;
    const Array<String, kMemoryTagAI>* ns;
    const String*                      shortName;
    bool                               newTopLevel;
};
} // namespace

int AIScriptHost::BuildModelTable(lua_State* lua)
{
    ModelTableJob* job = static_cast<ModelTableJob*>(lua_touserdata(lua, 1));
    const Array<String, kMemoryTagAI>& ns = *job->ns;
    const String& top = ns.IsEmpty() ? *job->shortName : ns[0];
    // A known top-level table is reused; otherwise (or when a script replaced it by another
    // value) a new one is made.
    uint32_t index = 0;
    const bool known = job->host->m_namespaceNames.Find(top, index);
    RawGetField(lua, LUA_GLOBALSINDEX, top.Chars(), top.GetLength());
    if (!known || !lua_istable(lua, -1))
    {
        lua_pop(lua, 1);
        lua_newtable(lua);
        lua_pushlstring(lua, top.Chars(), top.GetLength());
        lua_pushvalue(lua, -2);
        lua_rawset(lua, LUA_GLOBALSINDEX);
        job->newTopLevel = !known;
    }
    if (ns.IsEmpty()) return 0;
    for (uint32_t i = 1; i < ns.GetCount(); ++i)
    {
        PushOrCreateTable(lua, -1, ns[i].Chars(), ns[i].GetLength());
        lua_remove(lua, -2);
    }
    // The model's own table is new at every registration.
    lua_pushlstring(lua, job->shortName->Chars(), job->shortName->GetLength());
    lua_newtable(lua);
    lua_rawset(lua, -3);
    return 0;
}

bool AIScriptHost::RegisterModel(AIModel* model)
{
    if (!model || !m_packages || !m_lua) return false;
    if (!IsModelRegistered(model) && (model->GetRuntimeFlags() & AIModel::kRuntimeScriptsReleased))
    {
        // The model was registered with a Lua state that is gone: its code comes back from the
        // script files.
        model->ReloadReleasedScripts();
    }
    if (!OpenModelPackages(model)) return false;
    if (model->GetScriptName().IsEmpty()) model->UpdateScriptName();

    const Array<String, kMemoryTagAI>& ns        = model->GetNamespace();
    const String&                      shortName = model->GetScriptName();
    String dotted;
    for (const String& element : ns)
    {
        dotted.Append(element);
        dotted.AppendChar('.');
    }
    dotted.Append(shortName);

    ModelTableJob job = {this, &ns, &shortName, false};
    if (lua_cpcall(m_lua, &BuildModelTable, &job) != 0)
    {
        Log::WarningF(kLogChannelScripting, "Failed registering AIModel '%s'", dotted.Chars());
        lua_pop(m_lua, 1);
        return false;
    }
    if (job.newTopLevel)
    {
        const String& top = ns.IsEmpty() ? shortName : ns[0];
        m_namespaceNames.Add(top, top);
    }

    const int base = lua_gettop(m_lua);
    if (PushModelTable(ns, shortName) && lua_istable(m_lua, -1))
    {
        const AIModel::VariableTable& variables = model->GetVariables();
        for (uint32_t i = 0; i < variables.GetCount(); ++i)
        {
            const char* name = variables.GetKeyAt(i).Chars();
            RunGlue(MakeForwardLine(name, "ai.setget", name));
        }
        RunGlue(MakeMemberLine("getObject", "function()return ai.getLinkedObject()end"));
        RunGlue(MakeMemberLine("getUser", "function()return ai.getLinkedUser()end"));
        RunGlue(MakeMemberLine("sendEvent", "function(...)return ai.sendEvent(...)end"));
        RunGlue(MakeMemberLine("postEvent", "function(...)return ai.postEvent(...)end"));
        RunGlue(MakeMemberLine("postStateChange", "function(...)return ai.postStateChange(...)end"));
        RunGlue(MakeMemberLine("sendStateChange", "function(...)return ai.sendStateChange(...)end"));
        RunGlue(MakeMemberLine("setBaseVariable", "function(_a_,_b_)return ai.setBaseVariable(_a_,_b_)end"));
    }
    lua_settop(m_lua, base);

    const AIModel::FunctionTable& functions = model->GetFunctions();
    for (uint32_t i = 0; i < functions.GetCount(); ++i)
        if (Script* script = functions.GetValueAt(i)) LoadScript(script, model);

    const AIModel::StateTable& states = model->GetStates();
    for (uint32_t i = 0; i < states.GetCount(); ++i)
    {
        const AIModelState& state = states.GetValueAt(i);
        if (state.onEnter) LoadScript(state.onEnter, model);
        if (state.onLoop) LoadScript(state.onLoop, model);
        if (state.onLeave) LoadScript(state.onLeave, model);
        if (PushModelTable(ns, shortName) && lua_istable(m_lua, -1))
        {
            const char* name = states.GetKeyAt(i).Chars();
            RunGlue(MakeForwardLine(name, "ai.sendStateChange", name));
        }
        lua_settop(m_lua, base);
    }

    const AIModel::HandlerTable& handlers = model->GetHandlers();
    for (uint32_t i = 0; i < handlers.GetCount(); ++i)
        if (Script* script = handlers.GetValueAt(i).script) LoadScript(script, model);

    CollectGarbage(true);

    if (IsModelRegistered(model) || !m_models.Add(model, model))
    {
        Log::WarningF(kLogChannelScripting, "Failed registering AIModel '%s'", dotted.Chars());
        return false;
    }
    model->AddRef();
    model->ReleaseCompiledScripts();
    Log::MessageF(kLogChannelDebug, "Registered AIModel '%s'", dotted.Chars());
    return true;
}

void AIScriptHost::SetLuaThis(AIInstance* instance)
{
    if (!instance || !m_lua) return;
    const AIModel* model = instance->GetModel();
    if (!model || !lua_checkstack(m_lua, 4)) return;
    lua_rawgeti(m_lua, LUA_REGISTRYINDEX, m_thisKeyRef);
    PushModelTableInRoom(model->GetNamespace(), model->GetScriptName(), model->GetTableKeyMemos());
    lua_rawset(m_lua, LUA_GLOBALSINDEX);
}

bool AIScriptHost::CallFunction(const Array<String, kMemoryTagAI>& ns, const String& modelName, const char* functionName,
                                uint32_t argCount, const AIVariable* args)
{
    return functionName && CallModelFunction(ns, modelName, functionName, uint32_t(std::strlen(functionName)), argCount, args, false);
}

// Inline in the instance call, which every delivered event makes.
__attribute__((always_inline)) inline bool AIScriptHost::CallModelFunction(const Array<String, kMemoryTagAI>& ns, const String& modelName, const char* functionName,
                                     uint32_t functionNameLength, uint32_t argCount, const AIVariable* args, bool pointThis,
                                     AIKeyMemo* modelKeys, AIKeyMemo* functionKey, bool* leftEmpty)
{
    if (!m_lua || !functionName) return false;
    if (argCount && !args) return false;
    // Room for the handler, the tables on the way, the function and every argument. On an
    // empty stack Lua already guarantees LUA_MINSTACK free slots (at the base level as in a C
    // function that has pushed nothing), which a call of a few arguments does not need to ask.
    const int base = lua_gettop(m_lua);
    if ((base != 0 || argCount + 6 > LUA_MINSTACK) && !lua_checkstack(m_lua, int(argCount) + 6)) return false;
    PushErrorHandler();
    const int handler = base + 1;
    if (!modelName.IsEmpty())
    {
        // A model without namespace whose key is remembered is one raw get of the globals.
        if (ns.IsEmpty() && PushRememberedKey(modelKeys, modelName.GetLength())) lua_rawget(m_lua, LUA_GLOBALSINDEX);
        else PushModelTableInRoom(ns, modelName, modelKeys);
        // "this" is the model's table, or nil when the model has none.
        if (pointThis)
        {
            lua_rawgeti(m_lua, LUA_REGISTRYINDEX, m_thisKeyRef);
            lua_pushvalue(m_lua, -2);
            lua_rawset(m_lua, LUA_GLOBALSINDEX);
        }
        if (!lua_istable(m_lua, -1))
        {
            lua_settop(m_lua, base);
            return false;
        }
        // The model's table stays under the function until the call returns.
        if (!PushRememberedKey(functionKey, functionNameLength)) PushKey(functionName, functionNameLength, functionKey);
        lua_rawget(m_lua, -2);
    }
    else
    {
        if (pointThis)
        {
            lua_rawgeti(m_lua, LUA_REGISTRYINDEX, m_thisKeyRef);
            PushModelTableInRoom(ns, modelName);
            lua_rawset(m_lua, LUA_GLOBALSINDEX);
        }
        PushKey(functionName, functionNameLength);
        lua_rawget(m_lua, LUA_GLOBALSINDEX);
    }

    for (uint32_t i = 0; i < argCount; ++i)
    {
        const AIVariable& arg = args[i];
        switch (arg.GetType())
        {
        case AIVariable::kTypeNumber:
            lua_pushnumber(m_lua, ToLuaNumber(arg.GetNumber()));
            break;
        case AIVariable::kTypeString:
            lua_pushlstring(m_lua, arg.GetStringText(), arg.GetStringLength());
            break;
        case AIVariable::kTypeBoolean:
            lua_pushboolean(m_lua, arg.GetBoolean());
            break;
        case AIVariable::kTypeObject:
        {
            Object*        object = AIVariable::GetObject(arg);
            const uint32_t handle = object ? RegisterHandle(kHandleObject, object, false) : kInvalidHandle;
            if (handle != kInvalidHandle) lua_pushlightuserdata(m_lua, reinterpret_cast<void*>(uintptr_t(handle)));
            else lua_pushnil(m_lua);
            break;
        }
        default:
            // Containers have no Lua form here: the argument keeps its place as nil.
            lua_pushnil(m_lua);
            break;
        }
    }
    if (lua_pcall(m_lua, int(argCount), 0, handler) == 0)
    {
        lua_settop(m_lua, base);
        if (leftEmpty) *leftEmpty = base == 0;
        return true;
    }
    // The error value takes the handler's place; the model's table under the function goes.
    lua_replace(m_lua, handler);
    lua_settop(m_lua, handler);
    return false;
}

bool AIScriptHost::CallInstanceFunction(AIInstance* instance, const char* functionName, uint32_t functionNameLength,
                                        uint32_t argCount, const AIVariable* args, AIKeyMemo* functionKey)
{
    const AIModel* model = instance ? instance->GetModel() : nullptr;
    if (!model) return false;
    return CallModelFunction(model->GetNamespace(), model->GetScriptName(), functionName, functionNameLength, argCount, args, true,
                             model->GetTableKeyMemos(), functionKey);
}

// CallInstanceHandler's body: push, call and pop, in line in both handler calls. Every
// delivered event comes this way, and the event call then makes no second call of its own.
__attribute__((always_inline)) inline bool AIScriptHost::CallInstanceHandlerInLine(AIInstance* instance, const char* functionName,
                                                                                  uint32_t functionNameLength, uint32_t argCount,
                                                                                  const AIVariable* args, int32_t handlerIndex)
{
    if (!AIInstanceStack::Push(instance, this, false)) return false;
    AIModel*   model     = instance->GetModel();
    AIKeyMemo* key       = model && handlerIndex >= 0 ? &model->GetHandlers().GetValueAt(uint32_t(handlerIndex)).key : nullptr;
    bool       leftEmpty = false;
    const bool ran       = model && CallModelFunction(model->GetNamespace(), model->GetScriptName(), functionName, functionNameLength,
                                                      argCount, args, true, model->GetTableKeyMemos(), key, &leftEmpty);
    AIInstanceStack::Pop(leftEmpty ? this : nullptr);
    return ran;
}

bool AIScriptHost::CallInstanceHandler(AIInstance* instance, const char* functionName, uint32_t functionNameLength,
                                       uint32_t argCount, const AIVariable* args, int32_t handlerIndex)
{
    return CallInstanceHandlerInLine(instance, functionName, functionNameLength, argCount, args, handlerIndex);
}

bool AIScriptHost::CallEventHandler(AIInstance* instance, const char* name, uint32_t nameLength, uint8_t argCount,
                                    const AIVariable* args)
{
    // An instance yet to run its first handlers runs scripts before the call, which may change
    // the current game: the general way asks for it afterwards.
    if (!instance->IsInitialized()) return instance->CallHandler(name, nameLength, argCount, args);
    uint32_t index = 0;
    if (instance->m_retired || !name || !instance->FindHandler(name, nameLength, index)) return false;
    AIInstance::CallScope call(instance);
    return CallInstanceHandlerInLine(instance, name, nameLength, argCount, args, int32_t(index));
}

// ---------------------------------------------------------------- packages

bool AIScriptHost::OpenPackageList(const ScriptPackageList* list)
{
    m_packages = list;
    if (!list || list->GetCount() == 0) return true;
    if (!m_lua) return false;
    m_openedPackages.Reserve(kMorePackageEntries);
    m_registeredFunctions.Reserve(kMoreFunctionEntries);
    m_registeredConstants.Reserve(kMoreConstantEntries);
    return OpenPackage(list->GetPackageAt(0));
}

namespace
{
struct PackageJob
{
    AIScriptHost*        host;
    const ScriptPackage* package;
    AIModel*             model;
};
} // namespace

int AIScriptHost::OpenPackageBody(lua_State* lua)
{
    PackageJob* job = static_cast<PackageJob*>(lua_touserdata(lua, 1));
    const ScriptPackage* package = job->package;
    AIScriptHost*        host    = job->host;
    const char*          name    = package->GetName();
    PushOrCreateTable(lua, LUA_GLOBALSINDEX, name, std::strlen(name));
    for (uint32_t i = 0; i < package->GetFunctionCount(); ++i)
    {
        const ScriptPackageFunction* function = package->GetFunctionAt(i);
        if (!function || !function->name || !function->function) continue;
        lua_pushstring(lua, function->name);
        lua_pushcfunction(lua, function->function);
        lua_rawset(lua, -3);
        AddAddress(host->m_registeredFunctions, function);
    }
    for (uint32_t i = 0; i < package->GetConstantCount(); ++i)
    {
        const ScriptPackageConstant* constant = package->GetConstantAt(i);
        if (!constant || !constant->name) continue;
        StoreConstant(lua, constant->name, constant->type, constant->value);
        AddAddress(host->m_registeredConstants, constant);
    }
    return 0;
}

bool AIScriptHost::OpenPackage(const ScriptPackage* package)
{
    if (!package || !m_lua || !package->GetName()) return false;
    PackageJob job = {this, package, nullptr};
    if (lua_cpcall(m_lua, &OpenPackageBody, &job) != 0)
    {
        Log::WarningF(kLogChannelScripting, "Could not open the script package '%s'", package->GetName());
        lua_pop(m_lua, 1);
        return false;
    }
    CollectGarbage(true);
    AddAddress(m_openedPackages, package);
    return true;
}

int AIScriptHost::StorePackageMember(lua_State* lua)
{
    PackageJob*    job   = static_cast<PackageJob*>(lua_touserdata(lua, 1));
    AIScriptHost*  host  = job->host;
    const AIModel* model = job->model;
    for (uint32_t i = 0; i < model->GetUsedFunctions().GetCount(); ++i)
    {
        const UsedAPIFunction& used = model->GetUsedFunctions().GetValueAt(i);
        if (!used.function->name || !used.function->function || HasAddress(host->m_registeredFunctions, used.function)) continue;
        const char* package = used.package->GetName();
        PushOrCreateTable(lua, LUA_GLOBALSINDEX, package, std::strlen(package));
        AddAddress(host->m_openedPackages, used.package);
        lua_pushstring(lua, used.function->name);
        lua_pushcfunction(lua, used.function->function);
        lua_rawset(lua, -3);
        lua_pop(lua, 1);
        AddAddress(host->m_registeredFunctions, used.function);
    }
    for (uint32_t i = 0; i < model->GetUsedConstants().GetCount(); ++i)
    {
        const UsedAPIConstant& used = model->GetUsedConstants().GetValueAt(i);
        if (!used.constant->name || HasAddress(host->m_registeredConstants, used.constant)) continue;
        const char* package = used.package->GetName();
        PushOrCreateTable(lua, LUA_GLOBALSINDEX, package, std::strlen(package));
        AddAddress(host->m_openedPackages, used.package);
        StoreConstant(lua, used.constant->name, used.constant->type, used.constant->value);
        lua_pop(lua, 1);
        AddAddress(host->m_registeredConstants, used.constant);
    }
    return 0;
}

bool AIScriptHost::OpenModelPackages(AIModel* model)
{
    if (!model || !m_packages || !m_lua) return false;
    model->CollectUsedAPI(m_packages);
    PackageJob job = {this, nullptr, model};
    if (lua_cpcall(m_lua, &StorePackageMember, &job) != 0)
    {
        Log::WarningF(kLogChannelScripting, "Could not open the script packages of AIModel '%s'", model->GetName().Chars());
        lua_pop(m_lua, 1);
        return false;
    }
    CollectGarbage(true);
    return true;
}

// ---------------------------------------------------------------- native plug-ins

namespace
{
struct PluginPackageJob
{
    AIScriptHost*        host;
    NativePluginPackage* package;
    const char*          name;
};
} // namespace

int AIScriptHost::ExposePluginPackage(lua_State* lua)
{
    PluginPackageJob* job = static_cast<PluginPackageJob*>(lua_touserdata(lua, 1));
    // The package's global is a new table, whatever held the name before.
    lua_pushstring(lua, job->name);
    lua_newtable(lua);
    lua_rawset(lua, LUA_GLOBALSINDEX);
    return 0;
}

bool AIScriptHost::ExposeNativePlugin(NativePlugin* plugin)
{
    if (!plugin || !m_lua) return false;
    for (uint32_t p = 0; p < plugin->GetPackageCount(); ++p)
    {
        NativePluginPackage* package = plugin->GetPackageAt(p);
        if (!package)
        {
            CollectGarbage(true);
            continue;
        }
        const char* name = package->GetName();
        if (!name || !*name) continue;
        PluginPackageJob job = {this, package, name};
        if (lua_cpcall(m_lua, &ExposePluginPackage, &job) != 0)
        {
            Log::WarningF(kLogChannelScripting, "Could not expose the native plugin package '%s'", name);
            lua_pop(m_lua, 1);
            continue;
        }
        const int base = lua_gettop(m_lua);
        for (uint32_t f = 0; f < package->GetFunctionCount(); ++f)
        {
            const NativePluginFunction* function = package->GetFunctionAt(f);
            if (!function) continue;
            const uint32_t index = m_pluginFunctions.Add(function);
            if (index == kNotAdded || !function->name) continue;
            char body[96];
            std::snprintf(body, sizeof(body), "function(...)return ai.callNativePluginFunction(%u,...)end", index);
            if (!lua_checkstack(m_lua, 2)) break;
            RawGetField(m_lua, LUA_GLOBALSINDEX, name, std::strlen(name));
            if (lua_istable(m_lua, -1)) RunGlue(MakeMemberLine(function->name, body));
            lua_settop(m_lua, base);
        }
        for (uint32_t c = 0; c < package->GetConstantCount(); ++c)
        {
            const NativePluginConstant* constant = package->GetConstantAt(c);
            if (!constant) continue;
            if (m_pluginConstants.Add(constant) == kNotAdded || !constant->name) continue;
            if (!lua_checkstack(m_lua, 4)) break;
            RawGetField(m_lua, LUA_GLOBALSINDEX, name, std::strlen(name));
            if (lua_istable(m_lua, -1))
            {
                // Plug-in constant types share the script packages' codes.
                lua_pushstring(m_lua, constant->name);
                if (constant->type == NativePluginConstant::kTypeNumber)
                {
                    float    number;
                    uint32_t bits = uint32_t(constant->value);
                    std::memcpy(&number, &bits, sizeof(number));
                    lua_pushnumber(m_lua, ToLuaNumber(number));
                }
                else if (constant->type == NativePluginConstant::kTypeString)
                {
                    const char* text = reinterpret_cast<const char*>(constant->value);
                    lua_pushstring(m_lua, text ? text : "");
                }
                else
                {
                    lua_pushnil(m_lua);
                }
                lua_rawset(m_lua, -3);
            }
            lua_settop(m_lua, base);
        }
        CollectGarbage(true);
    }
    return true;
}

bool AIScriptHost::ExposeAllNativePlugins()
{
    bool all = true;
    for (uint32_t i = 0; i < m_plugins.GetCount(); ++i) all = ExposeNativePlugin(m_plugins[i]) && all;
    return all;
}

bool AIScriptHost::AddNativePlugin(NativePlugin* plugin)
{
    if (!plugin || m_plugins.Find(plugin) != kNotAdded) return false;
    if (m_plugins.Add(plugin) == kNotAdded) return false;
    const bool exposed = ExposeNativePlugin(plugin);
    // The plug-in's own table: neither this host's table nor the one registered last changes.
    NativeFunctionReceiver* table = plugin->GetNativeFunctionTable();
    const bool registered = table ? RegisterNativeAPIFunctions(table) : true;
    return exposed && registered;
}

void AIScriptHost::ClearPluginExports()
{
    m_pluginFunctions.RemoveAll(false);
    m_pluginConstants.RemoveAll(false);
}

void AIScriptHost::ClearNativePlugins()
{
    m_plugins.RemoveAll(false);
    ClearPluginExports();
}
