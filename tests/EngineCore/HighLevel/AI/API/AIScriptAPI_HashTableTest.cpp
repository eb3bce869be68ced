/*
 * Checks the hashtable script package, whose tables keep their keys in order and may hold other
 * containers. Most cases are the body of a Lua function that runs through the Lua adapter, the
 * native adapter and a model's handler; SetCaseGlobals points H at an adapter, the prelude's make
 * and dump build and print tables, and the results are compared as text. The remaining tests call
 * native entries directly with Value arguments, keep a table in a model variable across two
 * handler calls, make chosen allocations fail, and count allocations during lookups.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <lua.hpp>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/LuaMemory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/AIScriptKit.h"
#include "support/TempDir.h"
#include "NativeEntryProbe.h"
#include "PackageLookup.h"

namespace
{
typedef VekX::AIVariable Value;
typedef AIVariable::HashTableType Hash;
using NativeEntryProbe::EntryAt;
using NativeEntryProbe::HandleAt;
using NativeEntryProbe::Host;

const char* const kEntries[] = {"isEmpty", "getSize", "getAt",  "getIndex", "getKeyAt",    "set",  "empty",
                                "add",     "remove",  "contains", "newInstance", "copy", "get"};

// A light userdata that names no entry of the handle table.
constexpr uintptr_t kForgedHandle = 999999;

// ---- probes the cases call

int Destroy(lua_State* lua) // the object of the handle is gone for scripts from now on
{
    const AIScriptHost::HandleEntry* entry = EntryAt(lua, 1);
    // Only sets the flag, so the object stays in memory and SetCaseGlobals can revive it for the
    // next case. The cast does not look at the entry's kind: a case must pass an object's handle.
    if (entry) static_cast<Object*>(entry->target)->SetActivityFlag(Object::kActivityDestructionPending, true);
    return 0;
}

int Capacity(lua_State* lua) // the room of a hash table's key array
{
    const AIScriptHost::HandleEntry* entry = EntryAt(lua, 1);
    // -1 stands for no entry, as 0 is a possible capacity. The handle must be a hash table's,
    // since the kind is not checked before the cast.
    lua_pushnumber(lua, entry ? static_cast<Hash*>(entry->target)->GetKeys().GetCapacity() : -1);
    return 1;
}

// make(k1, v1, k2, v2, ...) builds a hash table; dump(h) shows its keys and values in order.
const char* const kHashPrelude = R"(
function make(...)
  local h = H.newInstance()
  for i = 1, select('#', ...), 2 do H.add(h, (select(i, ...)), (select(i + 1, ...))) end
  return h
end
function dump(h)
  local s = '['
  for i = 0, H.getSize(h) - 1 do
    if i > 0 then s = s .. ' ' end
    s = s .. show(H.getKeyAt(h, i)) .. '=' .. show(H.getAt(h, i))
  end
  return s .. ']'
end
)";

struct Case
{
    const char* name;
    const char* code;   // the body of a function whose results are shown
    const char* wanted; // as show writes them
};

// Every entry handed a handle h that is not a hash table's gives the neutral results, and the
// hash table g stays as it was.
const char* const kNeutral =
    "H.set(h, 'a', 5) H.empty(h) H.add(h, 'b', 5) H.remove(h, 'a') H.copy(h, g) H.copy(g, h) "
    "return H.isEmpty(h), H.getSize(h), H.get(h, 'a'), H.getAt(h, 0), H.getIndex(h, 'a'), H.getKeyAt(h, 0), H.contains(h, 'a'), dump(g)";
// Follows the order of the return list: isEmpty, getSize, get, getAt, getIndex, getKeyAt,
// contains, then the dump of g. The two copy calls with h on one side must leave g with both its
// entries, and -1 is the index of a key that is not found.
const char* const kNeutralResults = "true, 0, nil, nil, -1, \"\", false, \"[\"a\"=1 \"b\"=2]\"";

// The argument is a Lua expression evaluated once into h, so it may be a call such as "beyond()".
// Callers may put further Lua statements in front of the returned text.
std::string NeutralCase(const std::string& handle) { return "local g = make('a', 1, 'b', 2) local h = " + handle + " " + kNeutral; }

class HashTablePackageTest : public NativeEntryProbe::Fixture
{
protected:
    void SetUp() override
    {
        // A failed ASSERT inside a helper ends only the helper; the wrappers make SetUp stop as
        // well.
        ASSERT_NO_FATAL_FAILURE(Fixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(Open({"hashtable", "table"}));
        ASSERT_NO_FATAL_FAILURE(AddObjects(2));
        ASSERT_NO_FATAL_FAILURE(AddUser());
        ASSERT_TRUE(doc.CreateFromString("<a/>"));
        // In the prelude, make counts its arguments with select('#', ...), so a nil key or value
        // keeps its place: make(nil, 'none') has two arguments and adds one entry. The parentheses
        // around each select cut its results to a single value.
        ASSERT_NO_FATAL_FAILURE(Install("hashtable", kEntries, sizeof kEntries / sizeof *kEntries,
                                        {{"destroy", &Destroy}, {"capacity", &Capacity}}, kHashPrelude));
    }

    // The globals a case names: obj and doomed (objects), user (kind 3), doc (kind 12),
    // forged (no entry); H is the package through the adapter under test, T the table package.
    void SetCaseGlobals(bool native) override
    {
        // An earlier run may have called destroy(doomed); without this the object would read as
        // nil from the start.
        for (Object* o : objects) o->SetActivityFlag(Object::kActivityDestructionPending, false);
        // H is a global that make, dump and the cases look up when they run, so changing it
        // redirects the prelude's functions too.
        host->RunString(native ? "H = nhashtable T = table" : "H = hashtable T = table");
        SetHandle("obj", host->RegisterHandle(AIScriptHost::kHandleObject, objects[0], false));
        SetHandle("doomed", host->RegisterHandle(AIScriptHost::kHandleObject, objects[1], false));
        SetHandle("user", host->RegisterHandle(AIScriptHost::kHandleUser, user, false));
        SetHandle("doc", host->RegisterHandle(AIScriptHost::kHandleXML, &doc, false));
        SetHandle("forged", kForgedHandle);
    }

    // The hash table a Lua global names.
    Hash* HashNamed(const char* global)
    {
        lua_getglobal(lua, global);
        const uint32_t handle = HandleAt(lua, -1);
        lua_pop(lua, 1);
        return static_cast<Hash*>(host->GetHandleTarget(handle, AIScriptHost::kHandleHashTable));
    }

    // Registered by address in SetCaseGlobals, so it has to outlive the use of its handle; as a
    // member it lasts for the whole test.
    XMLObject doc;
};
} // namespace

TEST(HashTablePackageDescriptor, ThirteenEntriesEachWithANativeBinding)
{
    const char* const order[] = {"isEmpty", "getSize", "get",    "getAt",    "getIndex",    "getKeyAt", "set",
                                 "empty",   "add",     "remove", "contains", "newInstance", "copy"};
    const ScriptPackage* package = FindPackage("hashtable");
    ASSERT_NE(package, nullptr);
    // Fatal, because the loop below indexes the functions up to 12.
    ASSERT_EQ(package->GetFunctionCount(), 13u);
    EXPECT_EQ(package->GetConstantCount(), 0u);
    for (uint32_t i = 0; i < 13; ++i)
    {
        EXPECT_STREQ(package->GetFunctionAt(i)->name, order[i]);
        EXPECT_NE(FindNative("hashtable", order[i]), nullptr) << order[i];
    }
}

// Besides plain results, the cases fix what becomes of handles. A handle to a nested table edits
// the stored copy, not the table that was passed in, and it names nothing once its container has
// been removed, overwritten, emptied or copied over. Emptying a table with 1000 nested ones must
// walk the handle table once, not once for each of them.
TEST_F(HashTablePackageTest, EntriesThroughBothAdaptersAndFromAHandler)
{
    // Kept as std::string objects because the cases below store only c_str() pointers into them,
    // so the array must live as long as the cases. The last string reads the handle of a nested
    // table, removes that table and then uses the old handle.
    const std::string neutral[] = {NeutralCase("nil"), NeutralCase("beyond()"), NeutralCase("T.newInstance()"), NeutralCase("user"),
                                   NeutralCase("5"),
                                   // a cleared entry: the handle to a nested hash table that was removed
                                   "local o = make('n', make()) local h0 = H.get(o, 'n') H.remove(o, 'n') " + NeutralCase("h0")};
    // Keys sort by length first, so '9' and 'a' come before '10', 'ab' and 'bb'; the key without
    // text comes before "". Indices are cut to whole numbers and negative ones read entry 0, so
    // 1.9 reads entry 1 and -1 entry 0. For the depth, count the outermost table as level 0: a
    // container may sit at level 32, and the 33rd add stores its key with nil, which is why
    // getSize is 1. A copy that would pass the limit leaves its destination as it was.
    const Case cases[] = {
        {"invalid: no handle", neutral[0].c_str(), kNeutralResults},
        {"invalid: count + 1", neutral[1].c_str(), kNeutralResults},
        {"invalid: a table handle", neutral[2].c_str(), kNeutralResults},
        {"invalid: a user handle", neutral[3].c_str(), kNeutralResults},
        {"invalid: a number", neutral[4].c_str(), kNeutralResults},
        {"invalid: a cleared entry", neutral[5].c_str(), kNeutralResults},
        {"copy acts only between two hash tables", "local a = make('x', 1) H.copy(a, make('y', 2)) H.copy(a, T.newInstance()) return dump(a)",
         "\"[\"y\"=2]\""},

        // ---- order
        {"shorter keys first, then by bytes", "return dump(make('bb', 1, 'a', 2, 'ab', 3, '10', 4, '9', 5))",
         "\"[\"9\"=5 \"a\"=2 \"10\"=4 \"ab\"=3 \"bb\"=1]\""},
        {"indices", "local h = make('b', 1, 'aa', 2, 'a', 3) return H.getIndex(h, 'b'), H.getIndex(h, 'aa'), H.getIndex(h, 'a'), "
                    "H.getIndex(h, 'c'), H.getKeyAt(h, 3), H.getAt(h, 3), H.getAt(h, -1), H.getKeyAt(h, -1), H.getAt(h, 1.9)",
         "1, 2, 0, -1, \"\", nil, 3, \"a\", 1"},

        // ---- keys
        {"a number is its %g text", "local h = make('1', 'one', 2.5, 'x') return H.get(h, 1), H.contains(h, 1), H.getIndex(h, '1'), "
                                    "H.getKeyAt(h, 1), H.get(h, '2.5'), H.get(h, 1.0)",
         "\"one\", true, 0, \"2.5\", \"x\", \"one\""},
        {"\"\" is a key and the key without text another",
         "local h = H.newInstance() H.add(h, '', 5) local c = H.contains(h, '') H.add(h, nil, 6) "
         "return c, H.getSize(h), H.getKeyAt(h, 0), H.get(h, ''), H.get(h, nil), H.getIndex(h, ''), H.getIndex(h, nil)",
         "true, 2, \"\", 5, 6, 1, 0"},
        {"nil, booleans, handles and Lua tables all name the key without text",
         "local h = make(nil, 'none') return H.get(h, true), H.get(h, false), H.get(h, user), H.get(h, {}), H.contains(h, ''), "
         "H.contains(make('', 1), nil)",
         "\"none\", \"none\", \"none\", \"none\", false, false"},

        // ---- add and set
        {"add keeps a present key's value, set adds no key",
         "local h = make('k', 1) H.add(h, 'k', 2) H.set(h, 'absent', 3) local a = dump(h) H.set(h, 'k', 'str') return a, dump(h)",
         "\"[\"k\"=1]\", \"[\"k\"=\"str\"]\""},
        {"set stores a table as a copy",
         "local h = make('k', 1) local s = T.newInstance() T.add(s, 7) H.set(h, 'k', s) T.add(s, 8) local n = H.get(h, 'k') "
         "return kind(n), T.getSize(n), T.getAt(n, 0), same(n, s)",
         "8, 1, 7, false"},
        {"add with nil stores an object naming none", "local h = H.newInstance() H.add(h, 'n', nil) return H.get(h, 'n'), H.contains(h, 'n'), H.getSize(h)",
         "nil, true, 1"},
        {"a user or forged handle stores nothing",
         "local h = make('u', user, 'f', forged, 'k', 1) H.set(h, 'k', user) H.set(h, 'k', forged) return dump(h)",
         "\"[\"f\"=nil \"k\"=1 \"u\"=nil]\""},

        // ---- remove and empty
        {"remove shifts the later indices",
         "local h = make('a', 1, 'b', 2, 'c', 3) H.remove(h, 'x') local s = H.getSize(h) H.remove(h, 'a') "
         "return s, dump(h), H.getIndex(h, 'b'), H.getIndex(h, 'c')",
         "3, \"[\"b\"=2 \"c\"=3]\", 0, 1"},
        {"empty keeps the storage", "local h = make('a', 1, 'b', 2, 'c', 3) local c = capacity(h) H.empty(h) "
                                    "return H.getSize(h), H.isEmpty(h), capacity(h) == c, c >= 3",
         "0, true, true, true"},

        // ---- values
        {"every stored type reads back",
         "local t = T.newInstance() local h = make('n', 2.5, 's', 'abc', 'e', '', 'b', false, 't', t, 'o', obj, 'h', make(), 'd', doc) "
         "return H.get(h, 'n'), H.get(h, 's'), H.get(h, 'e'), H.get(h, 'b'), H.get(h, 't'), H.get(h, 'o'), H.get(h, 'h'), "
         "H.get(h, 'd'), H.get(h, 'zz'), same(H.get(h, 'o'), obj)",
         "2.5, \"abc\", \"\", false, h8, h2, h11, h12, nil, true"},
        {"an object once destroyed reads nil", "local h = make('o', doomed) destroy(doomed) return H.get(h, 'o'), H.contains(h, 'o')",
         "nil, true"},
        {"a stored table is a copy that its handle edits",
         "local t = T.newInstance() local h = make('t', t) T.add(t, 1) T.add(H.get(h, 't'), 5) "
         "return T.getSize(t), T.getSize(H.get(h, 't')), T.getAt(H.get(h, 't'), 0)",
         "1, 1, 5"},
        {"a stored hash table is a copy", "local s = make('a', 1) local h = make('s', s) H.add(s, 'b', 2) "
                                          "return H.getSize(H.get(h, 's')), same(H.get(h, 's'), s), H.get(H.getAt(h, 0), 'a')",
         "1, false, 1"},
        {"a hash table in a table element", "local t = T.newInstance() T.add(t, H.newInstance()) local n = T.getAt(t, 0) H.add(n, 'k', 1) "
                                            "return kind(n), H.get(T.getAt(t, 0), 'k')",
         "11, 1"},

        // ---- copy
        {"copy is deep", "local s = make('n', make('k', 1)) local d = make('old', 1) H.copy(d, s) H.add(H.get(s, 'n'), 'k2', 2) "
                         "return dump(d), H.getSize(H.get(d, 'n'))",
         "\"[\"n\"=h11]\", 1"},
        {"copy onto itself keeps it", "local h = make('a', 1, 'b', make('c', 2)) H.copy(h, h) return H.getSize(h), H.get(H.get(h, 'b'), 'c')",
         "2, 2"},
        {"copy from a hash table nested in the destination",
         "local h = make('a', 1, 'n', make('c', 2, 'd', 3)) H.copy(h, H.get(h, 'n')) return dump(h)", "\"[\"c\"=2 \"d\"=3]\""},

        // ---- handles on released containers name nothing
        {"removed", "local h = make('n', make('k', 1)) local n = H.get(h, 'n') H.remove(h, 'n') H.add(n, 'x', 1) return H.getSize(n), kind(n)",
         "0, nil"},
        {"overwritten", "local h = make('n', make('k', 1)) local n = H.get(h, 'n') H.set(h, 'n', 5) return kind(n), dump(h)",
         "nil, \"[\"n\"=5]\""},
        {"emptied", "local h = make('n', make('k', 1), 't', T.newInstance()) local n, t = H.get(h, 'n'), H.get(h, 't') H.empty(h) "
                    "return kind(n), kind(t)",
         "nil, nil"},
        {"copied over", "local h = make('n', make('k', 1)) local n = H.get(h, 'n') H.copy(h, make('z', 1)) return kind(n), dump(h)",
         "nil, \"[\"z\"=1]\""},

        {"emptying or copying over many containers walks the handle table once",
         "local h = H.newInstance() for i = 1, 1000 do H.add(h, i, H.newInstance()) end local n = H.get(h, 500) "
         "local before = walks() H.empty(h) local emptied = walks() - before "
         "for i = 1, 1000 do H.add(h, i, T.newInstance()) end n = H.get(h, 5) before = walks() H.copy(h, make()) "
         "return emptied, walks() - before, kind(n)",
         "1, 1, nil"},

        // ---- nesting depth: containers at most 32 levels below the outermost hash table
        {"the 33rd level is refused",
         "local cur = H.newInstance() for i = 1, 40 do H.add(cur, 'k', H.newInstance()) local n = H.get(cur, 'k') "
         "if not n then return i, H.getSize(cur) end cur = n end",
         "33, 1"},
        {"a copy that would go too deep is refused",
         "local cur = H.newInstance() for i = 1, 31 do H.add(cur, 'k', H.newInstance()) cur = H.get(cur, 'k') end "
         "H.add(cur, 'a', make('x', 1)) H.add(cur, 'b', make('x', make())) local a = H.get(cur, 'a') H.copy(a, make('y', make())) "
         "return H.getSize(cur), H.get(cur, 'b'), dump(a)",
         "2, nil, \"[\"x\"=1]\""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(RunDirect(c.code, false), c.wanted) << "Lua: " << c.name;
        EXPECT_EQ(RunDirect(c.code, true), c.wanted) << "native: " << c.name;
        EXPECT_EQ(RunInHandler(c.code), c.wanted) << "handler: " << c.name;
    }
}

TEST_F(HashTablePackageTest, NativeKeysByTag)
{
    SetCaseGlobals(true);
    // Three different values tell which key was found: 1 for "", 2 for the key without text, 3 for
    // the text "3".
    ASSERT_TRUE(host->RunString("h = make('', 1, nil, 2, '3', 3)"));
    lua_getglobal(lua, "h");
    Value in[3], out[AIScriptAPI::Call::kMaxNativeResults];
    // The handle is copied into in[0] and the global h still holds it, so the stack value can go
    // right away.
    in[0].SetHandle(HandleAt(lua, -1));
    lua_pop(lua, 1);
    const struct
    {
        Value key;
        float wanted;
    } keys[] = {{[] { Value v; v.SetString(nullptr); return v; }(), 1.0f}, // a null text is ""
                {[] { Value v; v.SetNil(); return v; }(), 2.0f},
                {[] { Value v; v.SetBoolean(true); return v; }(), 2.0f},
                {[] { Value v; v.SetNumber(3.0f); return v; }(), 3.0f}};
    for (const auto& key : keys)
    {
        in[1] = key.key;
        ASSERT_EQ(FindNative("hashtable", "get")(2, in, out), 1);
        // Checked before the number is read, as a key that is not found gives nil.
        ASSERT_EQ(out[0].GetTag(), Value::kTagNumber);
        EXPECT_EQ(out[0].GetNumber(), key.wanted);
    }
    // A full native string pool does not turn number keys into "".
    ASSERT_TRUE(host->ResetNativeStringPool());
    // Takes 64 at a time until fewer than 64 are left; the lookup with the number 3 must then
    // still find the key "3".
    const uint32_t capacity = Value::GetStringPoolCapacity();
    while (Value::GetStringPoolUsed() + 64 <= capacity) Value::StringPool(64);
    in[1].SetNumber(3.0f);
    ASSERT_EQ(FindNative("hashtable", "get")(2, in, out), 1);
    EXPECT_EQ(out[0].GetNumber(), 3.0f);
    // The pool is reached through static functions, so it would stay full for whatever runs next;
    // it is reset with the capacity it had.
    Value::ResetStringPool(capacity);
    host->ResetHandles();
}

TEST_F(HashTablePackageTest, NewHashTablesLiveUntilTheOutermostCallReturnsAndSurviveAsVariables)
{
    // saved is a plain Lua global, so it outlives onFirst although the table it names does not.
    // Adding 'c' after this.keep(saved) shows that the variable took a copy: saved then has three
    // entries and the variable two, with "a" before "b" although it was added later.
    AIScriptKit::ModelRecipe recipe("Keeper", {"keep"}, {}, {},
                                    {{"onFirst", "function Keeper.onFirst() saved = hashtable.newInstance() hashtable.add(saved, 'b', 5) "
                                                 "hashtable.add(saved, 'a', 'x') this.keep(saved) hashtable.add(saved, 'c', 6) "
                                                 "during = hashtable.getSize(saved) end"},
                                     {"onSecond", "function Keeper.onSecond() gone = hashtable.isEmpty(saved) local k = this.keep() "
                                                  "kept = show(hashtable.getSize(k), hashtable.getKeyAt(k, 0), hashtable.getAt(k, 0), "
                                                  "hashtable.getKeyAt(k, 1), hashtable.get(k, 'b')) end"}});
    AIModel* model = AIScriptKit::BuildModel(dir, recipe);
    ASSERT_NE(model, nullptr);
    models.push_back(model);
    AIVariable::SetType(model->GetVariables().Get(String("keep"))->value, AIVariable::kTypeHashTable);
    ASSERT_TRUE(host->RegisterModel(model));
    AIInstance* instance = user->GetAIController()->AddInstance(model);
    ASSERT_NE(instance, nullptr);

    ASSERT_TRUE(instance->CallHandler("onFirst", 0, nullptr));
    // The handler was the outermost call, so its return has already dropped the handle of the new
    // table.
    EXPECT_EQ(host->GetHandleCount(), 0u);
    EXPECT_EQ(AIScriptKit::Eval(lua, "return during"), "#3");
    ASSERT_TRUE(instance->CallHandler("onSecond", 0, nullptr));
    // isEmpty on the old handle gives the neutral result true, although the table had three
    // entries when onFirst ended.
    EXPECT_EQ(AIScriptKit::Eval(lua, "return gone"), "true");
    EXPECT_EQ(AIScriptKit::Eval(lua, "return kept"), "2, \"a\", \"x\", \"b\", 5");
}

TEST_F(HashTablePackageTest, HashTablesThatCannotGrowStayAsTheyWere)
{
    SetCaseGlobals(true);
    struct Step
    {
        const char* entry;
        uint32_t    skip; // allocations that succeed before the one that fails
    };
    const Step steps[] = {
        {"add", 0},  // the key array cannot grow
        {"add", 1},  // the key array grew; the value array cannot
        {"copy", 0}, // the copy's hash table cannot be made
        {"copy", 1}, // nor its key array
        {"copy", 2}, // nor its value array
    };
    for (const Step& step : steps)
    {
        // h has four entries in room for four, so a fifth key has to grow its arrays, and big has
        // five entries, more than h has room for. Both are made anew for each step.
        ASSERT_TRUE(host->RunString("h = make('a', 1, 'b', 2, 'c', 3, 'd', 4) big = make('x', 1, 'y', 2, 'z', 3, 'w', 4, 'v', 5)"));
        const Hash* hash = HashNamed("h");
        // With spare room in the key array, add would not have to grow it, and the failure would
        // not strike where the step expects it.
        ASSERT_TRUE(hash && hash->GetCount() == 4 && hash->GetKeys().GetCapacity() == 4);
        Value in[3], out[AIScriptAPI::Call::kMaxNativeResults];
        lua_getglobal(lua, "h");
        in[0].SetHandle(HandleAt(lua, -1));
        lua_getglobal(lua, "big");
        // big was pushed last, so -1 is its handle. For add the key must be a new one such as "e",
        // since a present key would need no room.
        if (std::strcmp(step.entry, "add") == 0) in[1].SetString("e");
        else in[1].SetHandle(HandleAt(lua, -1));
        lua_pop(lua, 2);
        in[2].SetNumber(5.0f);
        // Lets skip allocations succeed and fails the one after them. For add with skip 1 the key
        // array has already grown when the value array fails, and dump must still show the four
        // old pairs, without "e".
        Memory::FailNextAllocations(1, step.skip);
        FindNative("hashtable", step.entry)(3, in, out);
        // Disarmed before Eval, whose Lua code builds strings and must not meet a failure meant
        // for the entry.
        Memory::FailNextAllocations(0);
        EXPECT_EQ(AIScriptKit::Eval(lua, "return dump(h)"), "[\"a\"=1 \"b\"=2 \"c\"=3 \"d\"=4]") << step.entry << " " << step.skip;
    }
    Value out[AIScriptAPI::Call::kMaxNativeResults];
    Memory::FailNextAllocations(1);
    // The entry still returns one result, but it is nil: a script learns from the value, not from
    // the count, that no table was made.
    ASSERT_EQ(FindNative("hashtable", "newInstance")(0, nullptr, out), 1);
    Memory::FailNextAllocations(0);
    EXPECT_EQ(out[0].GetTag(), Value::kTagNil);
    host->ResetHandles();
}

TEST_F(HashTablePackageTest, LookingKeysUpAllocatesNothing)
{
    // The table and loop() are made while H is the Lua adapter; the handle in h serves both
    // adapters, so the native pass looks up in the same table.
    SetCaseGlobals(false);
    // The key texts are made beforehand: only the lookups run while counting.
    ASSERT_TRUE(host->RunString("keys = {} h = H.newInstance() for i = 1, 1000 do keys[i] = 'a key long enough to need a block of its own ' .. i H.add(h, keys[i], i) end "
                                "function loop() local n = 0 for i = 1, 10000 do local k = keys[i % 1000 + 1] local v = H.get(h, k) "
                                "if H.contains(h, k) and H.getIndex(h, k) >= 0 and H.get(h, i) == nil then n = n + v end end "
                                "return n end"));
    for (const char* adapter : {"H = hashtable", "H = nhashtable"})
    {
        // loop() reads the global H each time it runs, so switching H is enough to measure the
        // other adapter.
        ASSERT_TRUE(host->RunString(adapter));
        ASSERT_NO_FATAL_FAILURE(RunLoopAllocatingNothing(adapter, 1));
        // i % 1000 + 1 runs ten times through 1 to 1000, and the value under each key is its
        // number, so the sum is 10 * 500500 = 5005000. A turn in which one of the conditions fails
        // adds nothing and lowers it.
        EXPECT_EQ(lua_tonumber(lua, -1), 5005000.0) << adapter; // every key found, no number key present
        lua_pop(lua, 1);
    }
    host->ResetHandles();
}
