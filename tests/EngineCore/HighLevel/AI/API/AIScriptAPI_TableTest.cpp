/*
 * Runs short Lua bodies against the table package and compares their results, written as text,
 * with wanted strings. A row of the big case table goes three ways: through the Lua adapter,
 * through the native adapter and from inside a handler. SetCaseGlobals points T at one adapter and
 * registers the handles a row may name, so the same Lua text serves both. The remaining tests call
 * native entries with hand-built arguments, follow a table across two handler calls, count handle
 * table walks, and make allocations fail or forbid them. Tests that work on handles outside a
 * script call end by resetting the handle table themselves.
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
#include "EngineCore/LowLevel/Core/Random.h"
#include "support/AIScriptKit.h"
#include "support/TempDir.h"
#include "NativeEntryProbe.h"
#include "PackageLookup.h"

namespace
{
typedef VekX::AIVariable Value;

// The order counts: the descriptor test expects entry i of the package to carry the name at
// position i here. SetUp also passes this list to Install, with the length taken from the array
// itself.
const char* const kEntries[] = {"isEmpty", "getSize", "getAt",    "getLast", "getFirst", "setAt",   "empty",
                                "add",     "removeAt", "removeLast", "removeFirst", "insertAt", "contains", "shuffle",
                                "reverse", "swap",     "reserve", "getRangeAt", "setRangeAt", "newInstance", "copy"};

using NativeEntryProbe::EntryAt;
using NativeEntryProbe::HandleAt;
using NativeEntryProbe::Host;
using NativeEntryProbe::kUnknownTag;

// A light userdata that names no entry of the handle table.
constexpr uintptr_t kForgedHandle = 999999;

// ---- probes the cases call

int Destroy(lua_State* lua) // the object of the handle is gone for scripts from now on
{
    // A handle without an entry makes the call a no-op. The cast doesn't look at the kind of the
    // entry, so a case must pass an object handle. The object itself stays alive; the flag alone
    // makes scripts read it as nil, and SetCaseGlobals takes it back.
    const AIScriptHost::HandleEntry* entry = EntryAt(lua, 1);
    if (entry) static_cast<Object*>(entry->target)->SetActivityFlag(Object::kActivityDestructionPending, true);
    return 0;
}

// Reads what no package entry tells a script. -1 stands for a handle without an entry, a value no
// real capacity can have; any other argument must be a table handle, since the cast is unchecked.
// Rows use it to pin growth: range(10) ends at 16 and range(40) at 64, while reserve counts from
// the size, so 3 elements plus 100 give 103.
int Capacity(lua_State* lua)
{
    const AIScriptHost::HandleEntry* entry = EntryAt(lua, 1);
    lua_pushnumber(lua, entry ? static_cast<AIVariable::Table*>(entry->target)->GetCapacity() : -1);
    return 1;
}

// Together with getseed this rewinds the random sequence: a row saves the seed, shuffles, puts the
// seed back and can then repeat the same draws or the same order.
int Seed(lua_State* lua)
{
    Random::SetSeed(int32_t(lua_tonumber(lua, 1)));
    return 0;
}

int GetSeed(lua_State* lua)
{
    lua_pushnumber(lua, Random::GetSeed());
    return 1;
}

// Throws the number away, since just the step of the seed matters. Ten calls from a saved seed
// must end on the seed that shuffling ten elements left behind, which proves the shuffle drew
// exactly ten numbers.
int Draw(lua_State*)
{
    Random::Uniform();
    return 0;
}

// make(...) and range(n) build tables; dump(t) shows one.
const char* const kTablePrelude = R"(
function make(...)
  local t = T.newInstance()
  for i = 1, select('#', ...) do T.add(t, (select(i, ...))) end
  return t
end
function range(n) local t = T.newInstance() for i = 1, n do T.add(t, i) end return t end
function dump(t)
  local s = '['
  for i = 0, T.getSize(t) - 1 do
    if i > 0 then s = s .. ' ' end
    s = s .. show(T.getAt(t, i))
  end
  return s .. ']'
end
)";

// One row of the case table. Results are joined with a comma and a space, strings stand in quotes,
// and a handle is written as h and its kind: h2 an object, h8 a table, h11 a hash table, h12 a
// document. The text therefore shows that a nested table came back, but not which one; rows that
// care about identity use same().
struct Case
{
    const char* name;
    const char* code;   // the body of a function whose results are shown
    const char* wanted; // as show writes them
    // Null means the native route must give the wanted text too. The row that reads 40 elements at
    // once sets it: Lua returns all 40, so select(32, ...) yields 32 to 40, while the native route
    // stops at 32 results and yields just the 32nd.
    const char* native; // where the native entries answer otherwise
};

// Every entry of the package handed a handle h that is not a table's gives the neutral
// results, and the table t stays as it was.
const char* const kNeutral =
    "T.setAt(h, 0, 5) T.empty(h) T.add(h, 5) T.removeAt(h, 0) T.removeLast(h) T.removeFirst(h) T.insertAt(h, 0, 5) "
    "T.shuffle(h) T.reverse(h) T.swap(h, 0, 1) T.setRangeAt(h, 0, 5) T.copy(h, t) T.copy(t, h) "
    "return T.isEmpty(h), T.getSize(h), T.getAt(h, 0), T.getFirst(h), T.getLast(h), count(T.getRangeAt(h, 0, 5)), "
    "T.contains(h, nil), T.reserve(h, 1), dump(t)";
// One value for each expression kNeutral returns. The count of 0 means getRangeAt gives no result
// at all rather than one nil, and contains is false even when asked for nil. The final "[1 2]"
// shows that copying from h into t neither emptied nor changed t.
const char* const kNeutralResults = "true, 0, nil, nil, nil, 0, false, false, \"[1 2]\"";

// The handle text is pasted in as a Lua expression, so a global, a call or a plain number will do.
// It is evaluated after t is made; the other way round, a handle one past the count could turn out
// to be t itself.
std::string NeutralCase(const char* handle) { return std::string("local t = make(1, 2) local h = ") + handle + " " + kNeutral; }

// Holds the things the global handles of a case point at and decides which adapter T stands for;
// running the code and writing out the results is left to the base fixture.
class TablePackageTest : public NativeEntryProbe::Fixture
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in a helper leaves just that helper. The wrapper makes SetUp stop as
        // well, so later steps don't run on a half-built host.
        ASSERT_NO_FATAL_FAILURE(Fixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(Open({"table"}));
        // Two objects, because SetCaseGlobals takes objects[0] as obj and objects[1] as doomed.
        // Rows need one that lives on beside one that gets destroyed.
        ASSERT_NO_FATAL_FAILURE(AddObjects(2));
        ASSERT_NO_FATAL_FAILURE(AddUser());
        hash.AddEmpty(String("k"));
        hash.Get(String("k"))->SetNumber(1.0f);
        ASSERT_TRUE(doc.CreateFromString("<a/>"));
        // The prelude's make counts its arguments with select('#'), so make(nil) has one element
        // instead of none. The brackets around select(i, ...) cut its results to one; without them
        // T.add would be handed all the remaining arguments too.
        ASSERT_NO_FATAL_FAILURE(Install("table", kEntries, sizeof kEntries / sizeof *kEntries,
                                        {{"destroy", &Destroy}, {"capacity", &Capacity}, {"seed", &Seed}, {"getseed", &GetSeed}, {"draw", &Draw}},
                                        kTablePrelude));
    }

    // The globals a case names: obj and doomed (objects), user (kind 3), hash (kind 11), doc
    // (kind 12), zero and forged (no entry).
    void SetCaseGlobals(bool native) override
    {
        // Undoes what destroy did in an earlier run. Without this, a row that destroys doomed
        // would leave it reading as nil for the rows and routes that follow.
        for (Object* o : objects) o->SetActivityFlag(Object::kActivityDestructionPending, false);
        host->RunString(native ? "T = ntable" : "T = table");
        // A handle number is good only until the handle table is reset, so the globals get new
        // handles here instead of once in SetUp.
        SetHandle("obj", host->RegisterHandle(AIScriptHost::kHandleObject, objects[0], false));
        SetHandle("doomed", host->RegisterHandle(AIScriptHost::kHandleObject, objects[1], false));
        SetHandle("user", host->RegisterHandle(AIScriptHost::kHandleUser, user, false));
        SetHandle("hash", host->RegisterHandle(AIScriptHost::kHandleHashTable, &hash, false));
        SetHandle("doc", host->RegisterHandle(AIScriptHost::kHandleXML, &doc, false));
        SetHandle("zero", 0);
        SetHandle("forged", kForgedHandle);
    }

    // Both are registered by address, so they have to live as long as the handles that name them.
    // A table that stores one keeps a copy, which is why same(T.getAt(t, 0), hash) is false.
    AIVariable::HashTableType hash;
    XMLObject                 doc;
};
} // namespace

// Ties the published names to kEntries and to the native lookup. Adding an entry to the package
// means extending kEntries at the same position and raising both counts below.
TEST(TablePackageDescriptor, TwentyOneEntriesEachWithANativeBinding)
{
    const ScriptPackage* package = FindPackage("table");
    ASSERT_NE(package, nullptr);
    // Fatal on purpose: the loop below indexes 21 functions and must not start on a shorter
    // package.
    ASSERT_EQ(package->GetFunctionCount(), 21u);
    EXPECT_EQ(package->GetConstantCount(), 0u);
    for (uint32_t i = 0; i < 21; ++i)
    {
        EXPECT_STREQ(package->GetFunctionAt(i)->name, kEntries[i]);
        EXPECT_EQ(package->GetFunctionAt(i)->hidden, 0u);
        EXPECT_NE(FindNative("table", kEntries[i]), nullptr) << kEntries[i];
    }
}

TEST_F(TablePackageTest, EntriesThroughBothAdaptersAndFromAHandler)
{
    // The rows keep bare pointers from c_str(), so these strings need a name and must outlive the
    // case array; temporaries inside the rows would leave the pointers dangling.
    const std::string neutral[] = {NeutralCase("zero"), NeutralCase("beyond()"), NeutralCase("user"), NeutralCase("5"),
                                   // a cleared entry: the handle to a nested table that was removed
                                   "local o = make(make(1)) local h = T.getAt(o, 0) T.removeAt(o, 0) local t = make(1, 2) " + std::string(kNeutral)};
    // Some results need tracing. Indices clamp and truncate: -1 reads element 0 and 1.9 element 1,
    // while 2^32 is out of range and doesn't wrap to 0. Adding a user handle still appends an
    // element, but an unset one: it reads as nil, yet contains(t, nil) doesn't find it, unlike a
    // stored nil. In T.add(t, t) the new element exists before the copy is taken, so the nested
    // copy has size 2 as well. At the depth limit the element is likewise appended but left unset,
    // hence "33, 1": the last table has size 1 and its element reads as nil.
    const Case cases[] = {
        {"invalid: handle 0", neutral[0].c_str(), kNeutralResults, nullptr},
        {"invalid: count + 1", neutral[1].c_str(), kNeutralResults, nullptr},
        {"invalid: a user handle", neutral[2].c_str(), kNeutralResults, nullptr},
        {"invalid: a number", neutral[3].c_str(), kNeutralResults, nullptr},
        {"invalid: a cleared entry", neutral[4].c_str(), kNeutralResults, nullptr},
        {"copy acts only between two tables", "local a, b = make(1), make(2) T.copy(a, b) T.copy(a, user) return dump(a)", "\"[2]\"", nullptr},

        // ---- indices
        {"index conversions", "local t = make(10, 20, 30) return T.getAt(t, -1), T.getAt(t, 1.9), T.getAt(t, 3), T.getAt(t, 2^32)",
         "10, 20, nil, nil", nullptr},
        {"first and last", "local t = make(10, 20, 30) return T.getFirst(t), T.getLast(t), T.getFirst(make()), T.getLast(make())",
         "10, 30, nil, nil", nullptr},
        {"insert at the size appends, beyond it does nothing",
         "local t = make(10, 20, 30) T.insertAt(t, 3, 40) T.insertAt(t, 5, 50) T.insertAt(t, 1, 15) return dump(t)",
         "\"[10 15 20 30 40]\"", nullptr},
        {"swap of an index with itself or the size",
         "local t = make(10, 20, 30) T.swap(t, 1, 1) T.swap(t, 1, 3) local a = dump(t) T.swap(t, 2, 0) return a, dump(t)",
         "\"[10 20 30]\", \"[30 20 10]\"", nullptr},
        {"removing", "local t = make(10, 20, 30, 40, 50) T.removeAt(t, 5) T.removeAt(t, 1) T.removeFirst(t) T.removeLast(t) "
                     "local e = make() T.removeFirst(e) T.removeLast(e) T.removeAt(e, 0) return dump(t), T.getSize(e), T.isEmpty(e)",
         "\"[30 40]\", 0, true", nullptr},

        // ---- reading, one row per stored type
        {"number, string, boolean", "local t = make(2.5, 'abc', '', true, false) return T.getAt(t, 0), T.getAt(t, 1), T.getAt(t, 2), "
                                    "T.getAt(t, 3), T.getAt(t, 4), #T.getAt(t, 2)",
         "2.5, \"abc\", \"\", true, false, 0", nullptr},
        {"a nested table reaches the element itself",
         "local t = make(make(1)) local n = T.getAt(t, 0) T.add(n, 2) return n, dump(t), same(n, T.getAt(t, 0))",
         "h8, \"[h8]\", true", nullptr},
        {"through a nested handle the outer table changes",
         "local t = make(make(1)) T.add(T.getFirst(t), 2) T.add(T.getLast(t), 3) return T.getSize(T.getAt(t, 0))", "3", nullptr},
        {"an object while it exists, then nil",
         "local t = make(doomed) local a = T.getAt(t, 0) local s = same(a, doomed) destroy(doomed) return a, s, T.getAt(t, 0)",
         "h2, true, nil", nullptr},
        {"hash table and document", "local t = make(hash, doc) return T.getAt(t, 0), T.getAt(t, 1)", "h11, h12", nullptr},
        {"an unset element is one nil", "local t = make(user) return T.getSize(t), T.getAt(t, 0), count(T.getLast(t)), T.getLast(t)",
         "1, nil, 1, nil", nullptr},

        // ---- storing by argument
        {"an object handle names its object", "local t = make(obj) return same(T.getAt(t, 0), obj)", "true", nullptr},
        {"a table is stored as a copy",
         "local s = make(1) local t = make(s) T.add(s, 2) T.setAt(s, 0, 9) return dump(t), same(T.getAt(t, 0), s)",
         "\"[h8]\", false", nullptr},
        {"the copy holds the source's values", "local t = make(make(1, 'a', make(2))) local n = T.getAt(t, 0) return dump(n)",
         "\"[1 \"a\" h8]\"", nullptr},
        {"hash tables and documents are copied",
         "local t = make(hash, doc) return same(T.getAt(t, 0), hash), same(T.getAt(t, 1), doc), kind(T.getAt(t, 0)), kind(T.getAt(t, 1))",
         "false, false, 11, 12", nullptr},
        {"nil, a Lua table and a function name no object",
         "local t = make(1) T.add(t, nil) T.add(t, {}) T.add(t, print) local n = T.newInstance() T.add(n, 1) T.add(n, {}) "
         "return T.getSize(t), T.getAt(t, 1), T.getAt(t, 2), T.getAt(t, 3), T.contains(n, nil)",
         "4, nil, nil, nil, true", nullptr},
        {"a user handle or a forged one stores nothing",
         "local t = make(user, forged) T.setAt(t, 0, 1) T.setAt(t, 0, user) T.setAt(t, 0, forged) "
         "return T.getSize(t), T.getAt(t, 0), T.getAt(t, 1), count(T.getLast(t)), T.contains(t, nil)",
         "2, 1, nil, 1, false", nullptr},
        {"a store replaces the value", "local t = make(make(1)) T.setAt(t, 0, 'x') T.setAt(t, 0, 2) T.setAt(t, 5, 3) return dump(t)",
         "\"[2]\"", nullptr},
        {"storing the element's own table keeps it",
         "local t = make(make(1, 2)) local n = T.getAt(t, 0) T.setAt(t, 0, n) return dump(n), kind(n)", "\"[1 2]\", 8", nullptr},
        {"a table added to itself", "local t = make(1) T.add(t, t) return T.getSize(t), T.getSize(T.getAt(t, 1)), T.getAt(T.getAt(t, 1), 0)",
         "2, 2, 1", nullptr},

        // ---- contains
        {"0 against 0, false and \"0\"",
         "return T.contains(make('0', false, 0), 0), T.contains(make('0', false), 0), T.contains(make(0), false)", "true, false, false",
         nullptr},
        {"strings by length and bytes",
         "return T.contains(make('a'), 'a'), T.contains(make('ab'), 'a'), T.contains(make('a'), 'ab'), T.contains(make(''), ''), "
         "T.contains(make('a'), ''), T.contains(make(1), '1')",
         "true, false, false, true, false, false", nullptr},
        {"nil: a stored nil or a destroyed object",
         "local t = make(doomed, 1) local a = T.contains(t, nil) destroy(doomed) return a, T.contains(t, nil), T.contains(make(nil), nil), "
         "T.contains(make(), nil)",
         "false, true, true, false", nullptr},
        {"an object handle finds its object",
         "return T.contains(make(1, obj), obj), T.contains(make(doomed), obj), T.contains(make(nil), obj)", "true, false, false", nullptr},
        {"a table handle finds no table",
         "local s = make(1) local t = make(s, 1) return T.contains(t, s), T.contains(t, T.getAt(t, 0)), T.contains(make(user), forged)",
         "false, false, false", nullptr},
        {"a handle of another kind compares as nil", "return T.contains(make(nil), user), T.contains(make(nil), forged), T.contains(make(1), user)",
         "true, true, false", nullptr},
        {"a Lua table finds nothing", "return T.contains(make(nil), {}), T.contains(make(), 1)", "false, false", nullptr},
        {"booleans", "return T.contains(make(true), true), T.contains(make(true), false), T.contains(make(1), true)", "true, false, false",
         nullptr},

        // ---- ranges
        {"a count of 0, past the end, a wrapping sum",
         "local t = make(1, 2, 3) return count(T.getRangeAt(t, 0, 0)), count(T.getRangeAt(t, 3, 1)), count(T.getRangeAt(t, 2^32 - 1, 2)), "
         "count(T.getRangeAt(t, 1, 2^32 - 1))",
         "0, 0, 0, 0", nullptr},
        {"from 1 with a count of 100", "return T.getRangeAt(make(1, 'b', make()), 1, 100)", "\"b\", h8", nullptr},
        {"a table of 40 whole", "local t = range(40) return count(T.getRangeAt(t, 0, 40)), select(32, T.getRangeAt(t, 0, 40))",
         "40, 32, 33, 34, 35, 36, 37, 38, 39, 40", "32, 32"},
        {"setRangeAt keeps the size", "local t = make(1, 2) T.setRangeAt(t, 1, 'a', 'b', 'c') T.setRangeAt(t, 2, 'd') T.setRangeAt(t, 0) "
                                      "return dump(t)",
         "\"[1 \"a\"]\"", nullptr},
        {"setRangeAt stores by argument",
         "local t = make(1, 2, 3, 4) T.setRangeAt(t, 0, true, user, nil, make(5)) return dump(t), dump(T.getAt(t, 3))",
         "\"[true 2 nil h8]\", \"[5]\"", nullptr},

        // ---- order
        {"reverse", "local a, b = range(5), range(4) T.reverse(a) T.reverse(b) T.reverse(make()) return dump(a), dump(b)",
         "\"[5 4 3 2 1]\", \"[4 3 2 1]\"", nullptr},
        {"shuffling one element draws nothing",
         "local t = make(7) local s = getseed() T.shuffle(t) T.shuffle(make()) return getseed() == s, dump(t)", "true, \"[7]\"", nullptr},
        {"shuffling ten draws ten and keeps the values",
         "local t = range(10) local s = getseed() T.shuffle(t) local after = getseed() seed(s) for i = 1, 10 do draw() end "
         "local all = true for i = 1, 10 do all = all and T.contains(t, i) end return after == getseed(), all, T.getSize(t)",
         "true, true, 10", nullptr},
        {"one seed gives one order", "local a, b = range(10), range(10) seed(1) T.shuffle(a) seed(1) T.shuffle(b) return dump(a) == dump(b), "
                                     "dump(a) ~= dump(range(10))",
         "true, true", nullptr},
        {"a draw of exactly 1.0 stays inside the table",
         "local t = range(40) seed(739806647) T.shuffle(t) local all = true for i = 1, 40 do all = all and T.contains(t, i) end "
         "return all, T.getSize(t)",
         "true, 40", nullptr},

        // ---- capacity
        {"reserve", "local t = make(1, 2, 3) local c = capacity(t) local a = T.reserve(t, 0) local c0 = capacity(t) local b = T.reserve(t, 100) "
                    "return a, c0 == c, b, capacity(t), T.getSize(t), T.reserve(t, 2^32 - 2)",
         "true, true, true, 103, 3, false", nullptr},
        {"empty and removeAt keep the capacity",
         "local t = range(10) local c = capacity(t) T.removeAt(t, 0) local r = capacity(t) T.empty(t) return c, r, capacity(t), T.getSize(t)",
         "16, 16, 16, 0", nullptr},
        {"copy sets the capacity to the source's count",
         "local t = make(1) local s = range(9) T.copy(t, s) local big = range(40) T.copy(big, make(1)) "
         "return capacity(t), dump(t), capacity(big), dump(big)",
         "9, \"[1 2 3 4 5 6 7 8 9]\", 64, \"[1]\"", nullptr},
        {"copy is deep", "local s = make(make(1)) local t = make() T.copy(t, s) T.add(T.getAt(s, 0), 2) return dump(T.getAt(t, 0))",
         "\"[1]\"", nullptr},
        {"copy onto itself keeps it", "local t = make(1, make(2)) T.copy(t, t) return dump(t), dump(T.getAt(t, 1))", "\"[1 h8]\", \"[2]\"",
         nullptr},
        {"copy from a table nested in the destination",
         "local t = make(1, make(2, 3)) T.copy(t, T.getAt(t, 1)) return dump(t)", "\"[2 3]\"", nullptr},

        // ---- handles on released containers name nothing
        {"removed", "local t = make(make(1)) local n = T.getAt(t, 0) T.removeAt(t, 0) T.add(n, 1) return T.getSize(n), kind(n)", "0, nil",
         nullptr},
        {"emptied", "local t = make(make(1), make(2)) local n = T.getAt(t, 1) T.empty(t) T.add(n, 1) return T.getSize(n), kind(n)", "0, nil",
         nullptr},
        {"overwritten", "local t = make(make(1)) local n = T.getAt(t, 0) T.setAt(t, 0, 5) return T.getSize(n), kind(n), dump(t)",
         "0, nil, \"[5]\"", nullptr},
        {"copied over", "local t = make(make(make(1))) local n = T.getAt(T.getAt(t, 0), 0) T.copy(t, make(1)) return T.getSize(n), kind(n)",
         "0, nil", nullptr},
        {"first and last removed",
         "local t = make(make(1), make(2)) local a, b = T.getFirst(t), T.getLast(t) T.removeFirst(t) T.removeLast(t) return kind(a), kind(b)",
         "nil, nil", nullptr},

        // ---- nesting depth: containers at most 32 levels below the outermost table
        {"the 33rd level is refused",
         "local cur = T.newInstance() for i = 1, 40 do T.add(cur, T.newInstance()) local n = T.getLast(cur) "
         "if not n then return i, T.getSize(cur) end cur = n end",
         "33, 1", nullptr},
        {"a copy that would go too deep is refused",
         "local cur = T.newInstance() for i = 1, 31 do T.add(cur, T.newInstance()) cur = T.getLast(cur) end "
         "T.add(cur, make(1)) T.add(cur, make(make(1))) T.copy(T.getAt(cur, 0), make(make(2))) local deep = T.getAt(cur, 0) "
         "T.copy(deep, make(3)) return T.getSize(cur), T.getAt(cur, 1), dump(deep)",
         "2, nil, \"[3]\"", nullptr},
    };
    // The checks in the loop are non-fatal, so one wrong row doesn't hide the others, and the
    // prefix in the message tells which route failed.
    for (const Case& c : cases)
    {
        EXPECT_EQ(RunDirect(c.code, false), c.wanted) << "Lua: " << c.name;
        EXPECT_EQ(RunDirect(c.code, true), c.native ? c.native : c.wanted) << "native: " << c.name;
        // A handler is held to the Lua result even where the native route has its own, so the row
        // of 40 must return all 40 values here.
        EXPECT_EQ(RunInHandler(c.code), c.wanted) << "handler: " << c.name;
    }
}

// Hands the native entries argument values that Lua code can't produce, or not directly, and then
// looks at the stored elements themselves instead of at what getAt makes of them.
TEST_F(TablePackageTest, NativeArgumentsStoreByTag)
{
    SetCaseGlobals(true);
    // An entry may write up to kMaxNativeResults values, so the result array has that size even
    // for entries that return one value or none.
    Value in[3], out[AIScriptAPI::Call::kMaxNativeResults];
    ASSERT_EQ(FindNative("table", "newInstance")(0, in, out), 1);
    // Copied out because the later calls are given the same out array and may overwrite it.
    const Value table = out[0];
    ASSERT_EQ(table.GetTag(), Value::kTagHandle);
    in[0] = table;
    in[1].SetString(nullptr); // a null text is the empty string
    FindNative("table", "add")(2, in, out);
    // Zeroing first gives the rest of the value known contents before the tag byte is forced to
    // something no setter writes. This relies on the tag being the first byte of a Value.
    std::memset(static_cast<void*>(&in[1]), 0, sizeof(Value));
    std::memset(static_cast<void*>(&in[1]), kUnknownTag, 1); // a tag of no known kind is nil
    FindNative("table", "add")(2, in, out);
    in[1].SetNumber(0.0f);
    FindNative("table", "add")(2, in, out);
    in[1].SetString(" 3 "); // stored as the text, not as a number
    FindNative("table", "add")(2, in, out);
    // Asking with the table kind gives the container behind the handle, so the checks below see
    // types and sizes without going through another entry.
    const auto* items = static_cast<AIVariable::Table*>(host->GetHandleTarget(table.GetHandle(), AIScriptHost::kHandleTable));
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->GetCount(), 4u);
    EXPECT_EQ((*items)[0].GetType(), AIVariable::kTypeString);
    EXPECT_EQ((*items)[0].GetStringSize(), 0u);
    // A nil is stored as an object reference with id 0, not as an unset element. That is why
    // contains(t, nil) finds it.
    EXPECT_EQ((*items)[1].GetType(), AIVariable::kTypeObject);
    EXPECT_EQ((*items)[1].GetObjectId(), 0u);
    EXPECT_EQ((*items)[2].GetType(), AIVariable::kTypeNumber);
    EXPECT_STREQ((*items)[3].GetStringText(), " 3 ");
    // Index arguments given as numeric strings read as numbers.
    in[1].SetString(" 2\t");
    // The text " 2\t" has to lead to index 2. That element is the only number among the four, so
    // the number tag proves the index was parsed: a fallback to 0 would have returned the empty
    // string.
    ASSERT_EQ(FindNative("table", "getAt")(2, in, out), 1);
    EXPECT_EQ(out[0].GetTag(), Value::kTagNumber);
    // These calls were made from C++ with no script call around them whose return would drop the
    // handles.
    host->ResetHandles();
}

// In onFirst the table holds 5 and 'x' when it is given to keep, and gets a 6 afterwards: during
// is 3, but the variable stays at 2. In onSecond the global saved still holds its old handle,
// which names nothing by then, so isEmpty gives the neutral true. It is asked before this.keep()
// because a newly registered handle could receive the same number.
TEST_F(TablePackageTest, NewTablesLiveUntilTheOutermostCallReturnsAndSurviveAsVariables)
{
    AIScriptKit::ModelRecipe recipe("Keeper", {"keep"}, {}, {},
                                    {{"onFirst", "function Keeper.onFirst() saved = table.newInstance() table.add(saved, 5) "
                                                 "table.add(saved, 'x') this.keep(saved) table.add(saved, 6) "
                                                 "during = table.getSize(saved) end"},
                                     {"onSecond", "function Keeper.onSecond() gone = table.isEmpty(saved) local k = this.keep() "
                                                  "kept = show(table.getSize(k), table.getAt(k, 0), table.getAt(k, 1)) end"}});
    AIModel* model = AIScriptKit::BuildModel(dir, recipe);
    ASSERT_NE(model, nullptr);
    models.push_back(model);
    // The type is set on the model before it is registered and before the instance is added, so
    // the instance is made from a model whose keep is already a table.
    AIVariable::SetType(model->GetVariables().Get(String("keep"))->value, AIVariable::kTypeTable);
    ASSERT_TRUE(host->RegisterModel(model));
    AIInstance* instance = user->GetAIController()->AddInstance(model);
    ASSERT_NE(instance, nullptr);
    host->RunString("T = table");

    ASSERT_TRUE(instance->CallHandler("onFirst", 0, nullptr));
    // No handle is left once the outermost call is over, although the Lua global saved still holds
    // the number of one.
    EXPECT_EQ(host->GetHandleCount(), 0u);
    // Eval puts a # before a number, whereas show writes it bare; hence "#3" here but "2" in the
    // text of kept below.
    EXPECT_EQ(AIScriptKit::Eval(lua, "return during"), "#3");
    // The variable keeps the copy made when it was set.
    ASSERT_EQ(instance->FindVariable("keep")->GetTable()->GetCount(), 2u);
    ASSERT_TRUE(instance->CallHandler("onSecond", 0, nullptr));
    EXPECT_EQ(AIScriptKit::Eval(lua, "return gone"), "true");
    EXPECT_EQ(AIScriptKit::Eval(lua, "return kept"), "2, 5, \"x\"");
}

// Emptying a table must clear the handles that name its released containers. A walk for each
// container would cost about 100000 times 100000 steps at the larger count; a single walk must do
// for all of them, and n, taken from the middle, must still end up naming nothing.
TEST_F(TablePackageTest, EmptyingATableOfContainersWalksTheHandleTableOnce)
{
    // The native entries share the code: a shorter run shows them.
    const char* const code = "local t = T.newInstance() for i = 1, count do T.add(t, T.newInstance()) end "
                             "local n = T.getAt(t, count / 2) local before = walks() T.empty(t) "
                             "return walks() - before, T.getSize(t), kind(n)";
    // Rows elsewhere call a global function named count; here that name holds a number, so the
    // code of this test can't use the helper.
    host->RunString("count = 100000");
    EXPECT_EQ(RunDirect(code, false), "1, 0, nil");
    host->RunString("count = 1000");
    EXPECT_EQ(RunDirect(code, true), "1, 0, nil");
    // Without any handle to a container handed out, nothing is walked at all.
    AIVariable value;
    AIVariable::SetType(value, AIVariable::kTypeTable);
    // AddEmpty returns the index of the new element and runs before the subscript looks the
    // element up, so the reference is taken after any growth of the storage.
    for (int i = 0; i < 1000; ++i) AIVariable::SetType((*value.GetTable())[value.GetTable()->AddEmpty(true)], AIVariable::kTypeTable);
    const uint32_t walks = host->GetHandleWalkCount();
    // Changing the type releases the table together with its 1000 nested ones, the same kind of
    // release as above but with no handle naming any of them.
    AIVariable::SetType(value, AIVariable::kTypeNil);
    EXPECT_EQ(host->GetHandleWalkCount(), walks);
}

// Makes a chosen allocation fail inside an entry and checks that the contents and the capacity of
// t are untouched. The steps share one t, so each also relies on the step before having left it
// alone.
TEST_F(TablePackageTest, TablesThatCannotGrowStayAsTheyWere)
{
    SetCaseGlobals(true);
    ASSERT_TRUE(host->RunString("t = range(4) big = range(9)"));
    lua_getglobal(lua, "t");
    const uint32_t table = HandleAt(lua, -1);
    lua_getglobal(lua, "big");
    const uint32_t big = HandleAt(lua, -1);
    lua_pop(lua, 2);
    const auto* items = static_cast<AIVariable::Table*>(host->GetHandleTarget(table, AIScriptHost::kHandleTable));
    // The table must be full, 4 of 4, or add and insertAt would find room without allocating and
    // the armed failure would never be met. big has 9 elements so that copying it needs more than
    // those 4 places.
    ASSERT_TRUE(items && items->GetCount() == 4 && items->GetCapacity() == 4);

    // One call that is to fail. For copy the index is ignored and the handle of big is passed in
    // its place.
    struct Step
    {
        const char* entry;
        float       index; // the second argument, when there is a third: the value 5
        bool        value;
        uint32_t    skip;  // allocations that succeed before the one that fails
    };
    const Step steps[] = {
        {"add", 5, false, 0},
        {"insertAt", 1, true, 0},
        {"reserve", 10, false, 0},
        {"copy", 0, false, 0}, // the copy itself cannot be made
        {"copy", 0, false, 2}, // the copy is made (a table and its storage); the destination cannot grow
    };
    for (const Step& step : steps)
    {
        Value in[3], out[AIScriptAPI::Call::kMaxNativeResults];
        in[0].SetHandle(table);
        if (std::strcmp(step.entry, "copy") == 0) in[1].SetHandle(big);
        else in[1].SetNumber(step.index);
        // Always filled in, but the argument count of 2 or 3 decides whether the entry gets to see
        // it.
        in[2].SetNumber(5.0f);
        Memory::FailNextAllocations(1, step.skip);
        const int results = FindNative("table", step.entry)(step.value ? 3 : 2, in, out);
        // Disarmed before anything else runs: evaluating the Lua check allocates too, and a
        // failure still pending would strike there instead of in the entry.
        Memory::FailNextAllocations(0);
        // Of these entries just reserve reports the failure, as a false; for the others the
        // unchanged table is the evidence.
        if (std::strcmp(step.entry, "reserve") == 0)
        {
            ASSERT_EQ(results, 1);
            EXPECT_EQ(out[0].GetTag(), Value::kTagBoolean);
            EXPECT_FALSE(out[0].GetBoolean());
        }
        EXPECT_EQ(AIScriptKit::Eval(lua, "return dump(t) .. ' ' .. capacity(t)"), "[1 2 3 4] 4") << step.entry << " " << step.skip;
    }
    Value out[AIScriptAPI::Call::kMaxNativeResults];
    Memory::FailNextAllocations(1);
    // With an argument count of 0 a null argument array is enough. The failed entry still returns
    // one result, a nil, so a script gets a value it can test rather than nothing.
    ASSERT_EQ(FindNative("table", "newInstance")(0, nullptr, out), 1);
    Memory::FailNextAllocations(0);
    EXPECT_EQ(out[0].GetTag(), Value::kTagNil);
    host->ResetHandles();
}

// Reading and writing numbers in existing elements must not allocate through either adapter. k = i
// % 100 stays within 0 to 99, so no setAt falls outside the table and nothing has to grow.
TEST_F(TablePackageTest, NumbersAreReadAndWrittenWithoutAllocating)
{
    SetCaseGlobals(false);
    ASSERT_TRUE(host->RunString("t = range(100) function loop() for i = 1, 10000 do local k = i % 100 "
                                "T.setAt(t, k, i) local v = T.getAt(t, k) local n = T.getSize(t) end end"));
    // loop looks T up when it runs, so changing the global is enough to switch adapters. The table
    // made through the Lua adapter serves the native one as well, because both resolve the same
    // handle.
    for (const char* adapter : {"T = table", "T = ntable"})
    {
        ASSERT_TRUE(host->RunString(adapter));
        ASSERT_NO_FATAL_FAILURE(RunLoopAllocatingNothing(adapter, 0));
    }
    // The last pass has i = 10000 and k = 0, so element 0 holding 10000 shows that the loop ran to
    // its end and its writes arrived.
    EXPECT_EQ(AIScriptKit::Eval(lua, "return T.getAt(t, 0)"), "#10000");
    host->ResetHandles();
}
