/*
 * Runs the entries of the script string package and checks their results. A table of cases goes
 * through one runner that calls each entry twice, from Lua through a protected call and then
 * through the native binding, and renders what comes back as tagged text so both paths are held to
 * the same expectations. The fixture brings up the kernel, a game and its script host, and owns
 * one table value that is reset before each case. Allocation failures are requested first and
 * armed only once a call's arguments are in place. Separate tests cover long directives, failed
 * allocations, running cost, allocation counts and the URL round trip.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <lua.hpp>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/API/NativeAPIBindings.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/LuaMemory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/StringManager.h"
#include "support/CostRatio.h"
#include "support/LogCapture.h"
#include "support/ScriptCallRunner.h"
#include "PackageLookup.h"

namespace
{
typedef VekX::AIVariable Value;
// One text per returned value, with the type in front: "nil", "true" or "false", "#" and a number,
// "s:" and the bytes, or "other". A number 5 and a string "5" therefore never compare equal, and
// an extra or lost return value shows as a different list length.
typedef std::vector<std::string> Results;

// One argument: a number, a string (any bytes but zero), a boolean, nil, or a handle: "t" the
// fixture's table, "other" the same table registered as a hash table, "bad" a handle naming
// no entry.
struct Arg
{
    enum Type { kNil, kNumber, kString, kBoolean, kHandle } type = kNil;
    double      number  = 0.0;
    std::string text;
    bool        boolean = false;

    Arg() {}
    Arg(double v) : type(kNumber), number(v) {}
    // Needed beside the double overload: a literal 0 converts equally well to double and to a null
    // const char*, so without an exact int match rows such as {"AB", 0} would be ambiguous.
    Arg(int v) : type(kNumber), number(v) {}
    Arg(const char* s) : type(kString), text(s) {}
    Arg(std::string s) : type(kString), text(std::move(s)) {}
    // A named maker rather than a constructor, because a plain bool would be promoted to int and
    // arrive as a number.
    static Arg Bool(bool b) { Arg a; a.type = kBoolean; a.boolean = b; return a; }
    // Keeps only the name of the target; the handle itself is registered when the arguments are
    // passed, since the table and the host belong to the running fixture.
    static Arg Handle(const char* target) { Arg a; a.type = kHandle; a.text = target; return a; }
};
const Arg kNil;

// An aggregate filled by position. A row may stop after the wanted results because the later
// members have defaults, but one that sets luaOnly has to spell out warnings and table as well.
struct Case
{
    const char*      entry;
    std::vector<Arg> args;
    Results          wanted;
    // Warnings on the scripting channel, in order.
    std::vector<std::string> warnings = {};
    // The fixture's table afterwards (it starts as one number 7), when given.
    const char* table   = nullptr;
    // Marks entries that must have no native binding: the native pass then checks that the lookup
    // gives null instead of calling anything.
    bool        luaOnly = false;
};

std::string Show(const Results& r)
{
    std::string out;
    for (const std::string& s : r) out += (out.empty() ? "" : ", ") + s;
    return "[" + out + "]";
}

// Numbers as the engine float they stand for: Lua receives a float's shortest decimal.
std::string ShowNumber(double v)
{
    // Narrowing to float first makes both paths print alike whatever precision they carried. Nine
    // significant digits are enough to tell any two floats apart: 4294967295 rounds to the float
    // 4294967296 and prints as "#4.2949673e+09".
    char text[40];
    std::snprintf(text, sizeof text, "#%.9g", double(float(v)));
    return text;
}

// A current game whose script host has the string package open, and one table value that
// explode appends to.
class StringPackageTest : public ::testing::Test
{
public:
    // The order matters: the game is made on an initialised kernel and becomes the current one
    // before its host is asked to open the package. The table comes last, and later code uses its
    // pointer without checking because it is asserted here.
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        lua  = host->GetLuaState();
        ASSERT_TRUE(host->OpenPackage(FindPackage("string")));
        AIVariable::SetType(table, AIVariable::kTypeTable);
        ASSERT_NE(table.GetTable(), nullptr);
    }
    void TearDown() override
    {
        // The table is a member and outlives this method, so it is set to nil while the kernel is
        // still up, not left to its destructor after the shutdown.
        AIVariable::SetType(table, AIVariable::kTypeNil);
        Value::ResetStringPool(AIScriptHost::kDefaultNativeStringPoolSize);
        kernel.SetCurrentGame(nullptr);
        game->Release();
        kernel.Shutdown();
    }

    // The leading 7 lets a case tell appending from replacing: a successful explode must leave it
    // in front, and a failed one must leave nothing else.
    void ResetTable()
    {
        table.GetTable()->RemoveAll(true);
        AIVariable seven;
        seven.SetNumber(7.0f);
        table.GetTable()->Add(seven);
    }
    // The table's elements: numbers as they are, strings quoted.
    std::string ShowTable()
    {
        // Quotes make an empty piece visible, so exploding "a,,b," reads 7 'a' '' 'b'. Numbers are
        // cut to integers, which is enough for the 7.
        std::string out;
        for (const AIVariable& v : *table.GetTable())
        {
            if (!out.empty()) out += " ";
            if (v.GetType() == AIVariable::kTypeNumber) out += std::to_string(int(v.GetNumber()));
            else if (v.GetType() == AIVariable::kTypeString) out += "'" + std::string(v.GetStringText(), v.GetStringLength()) + "'";
            else out += "?";
        }
        return out;
    }

    // Makes the allocations of the next call fail, after the given number, once its arguments
    // are in place.
    void FailAllocations(uint32_t after) { failAfter = int(after); }
    // Works once per request: the pending count is cleared here, so the following call runs
    // normally unless failures are asked for again.
    void ArmFailures()
    {
        // The large count makes the failure last: after the allowed allocations the call's further
        // ones fail too, so a second attempt inside the same call does not succeed.
        if (failAfter >= 0) Memory::FailNextAllocations(1000000, uint32_t(failAfter));
        failAfter = -1;
    }

    // "t" and "other" lead to the same table object and differ only in the registered kind, so a
    // refusal of "other" shows that the kind is checked and not just the pointer.
    uint32_t HandleOf(const Arg& a)
    {
        if (a.text == "t") return host->RegisterHandle(AIScriptHost::kHandleTable, table.GetTable(), false);
        if (a.text == "other") return host->RegisterHandle(AIScriptHost::kHandleHashTable, table.GetTable(), false);
        // Must stay a number that registration has not given out, or the "bad" rows would reach a
        // real entry.
        return 999;
    }

    Results RunLua(const char* entry, const std::vector<Arg>& args)
    {
        // Remembers the stack height so that the results can be found above it, however many there
        // are, and the stack put back on both ways out.
        const int base = lua_gettop(lua);
        if (!ScriptCallRunner::PushLuaFunction(lua, "string", entry)) return {};
        for (const Arg& a : args)
        {
            switch (a.type)
            {
            case Arg::kNil: lua_pushnil(lua); break;
            case Arg::kNumber: lua_pushnumber(lua, a.number); break;
            case Arg::kString: lua_pushlstring(lua, a.text.data(), a.text.size()); break;
            case Arg::kBoolean: lua_pushboolean(lua, a.boolean); break;
            // From Lua a handle travels as the pointer value of a light userdata; nothing is ever
            // read through that pointer.
            case Arg::kHandle: lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(HandleOf(a)))); break;
            }
        }
        Results out;
        // Armed only now because pushing strings may itself allocate, and a failure there would
        // hit the test's own preparation instead of the entry.
        ArmFailures();
        // LUA_MULTRET keeps all returned values, so an entry returning two numbers where one is
        // wanted fails the comparison.
        const int status = lua_pcall(lua, int(args.size()), LUA_MULTRET, 0);
        // Disarmed before anything else runs, on the error path too, so leftover failures cannot
        // reach the next call.
        Memory::FailNextAllocations(0);
        if (status != 0)
        {
            // A raised error becomes an ordinary result. It can never equal an expected "s:" text,
            // so a case wanting an empty string also proves that no error was raised.
            out.push_back(std::string("error: ") + lua_tostring(lua, -1));
            lua_settop(lua, base);
            return out;
        }
        for (int i = base + 1; i <= lua_gettop(lua); ++i)
        {
            switch (lua_type(lua, i))
            {
            case LUA_TNIL: out.push_back("nil"); break;
            case LUA_TBOOLEAN: out.push_back(lua_toboolean(lua, i) ? "true" : "false"); break;
            case LUA_TNUMBER: out.push_back(ShowNumber(lua_tonumber(lua, i))); break;
            // Takes the length from Lua rather than stopping at a zero byte, so a stray zero in a
            // result would show up as a mismatch.
            case LUA_TSTRING: out.push_back("s:" + std::string(lua_tostring(lua, i), lua_objlen(lua, i))); break;
            default: out.push_back("other"); break;
            }
        }
        lua_settop(lua, base);
        return out;
    }

    Results RunNative(const char* entry, const std::vector<Arg>& args)
    {
        const NativeAPIFunction function = FindNative("string", entry);
        if (!function)
        {
            ADD_FAILURE() << "no native binding " << entry;
            return {};
        }
        // Starts with an empty pool for each call, so results of earlier cases do not pile up in
        // it. That is sound because the results are copied into std::string before this method
        // returns.
        Value::ResetStringPool(AIScriptHost::kDefaultNativeStringPoolSize);
        // Arguments not given are nil; the count tells format how many there are.
        Value in[8], out[8];
        // The arrays hold eight values and the loop does not check, so a case may pass eight
        // arguments at most; the longest format row passes seven.
        for (size_t i = 0; i < args.size(); ++i)
        {
            const Arg& a = args[i];
            switch (a.type)
            {
            case Arg::kNil: in[i].SetNil(); break;
            // The native path carries floats, so 0.1 becomes 0.100000001490116 and "%.10f" is
            // expected to give 0.1000000015. 2147483647.0 likewise rounds up to 2147483648 before
            // getSubString sees it.
            case Arg::kNumber: in[i].SetNumber(float(a.number)); break;
            case Arg::kString: in[i].SetString(a.text.c_str()); break;
            case Arg::kBoolean: in[i].SetBoolean(a.boolean); break;
            case Arg::kHandle: in[i].SetHandle(HandleOf(a)); break;
            }
        }
        Results results;
        ArmFailures();
        const int count = function(int(args.size()), in, out);
        Memory::FailNextAllocations(0);
        // Reads just as many values as the function reports, so its return count is part of what
        // the case checks.
        for (int i = 0; i < count; ++i)
        {
            switch (out[i].GetTag())
            {
            case Value::kTagNil: results.push_back("nil"); break;
            case Value::kTagBoolean: results.push_back(out[i].GetBoolean() ? "true" : "false"); break;
            case Value::kTagNumber: results.push_back(ShowNumber(out[i].GetNumber())); break;
            case Value::kTagString: results.push_back("s:" + std::string(out[i].GetStringText() ? out[i].GetStringText() : "")); break;
            default: results.push_back("other"); break;
            }
        }
        return results;
    }

    Results Run(const char* entry, const std::vector<Arg>& args, bool native)
    {
        return native ? RunNative(entry, args) : RunLua(entry, args);
    }

    // Runs the full list through Lua first and then natively. Expectations do not stop the loop,
    // so one run reports all mismatches, each labelled with its path, its entry and the results it
    // gave.
    void RunCases(const std::vector<Case>& cases)
    {
        for (bool native : {false, true})
            for (const Case& c : cases)
            {
                if (native && c.luaOnly)
                {
                    EXPECT_EQ(FindNative("string", c.entry), nullptr) << c.entry;
                    continue;
                }
                ResetTable();
                // Made anew for each case, so warnings from one row cannot be counted against the
                // next.
                LogCapture log;
                const Results got   = Run(c.entry, c.args, native);
                const std::string where = std::string(native ? "native " : "Lua ") + c.entry + Show(got);
                EXPECT_EQ(got, c.wanted) << where << ", wanted " << Show(c.wanted);
                std::vector<std::string> warnings;
                for (const LogCapture::Entry& e : log.Entries())
                    if (e.level == 'W' && e.channel == kLogChannelScripting) warnings.push_back(e.text);
                EXPECT_EQ(warnings, c.warnings) << where;
                // A null table means the row makes no claim about it, which is different from
                // expecting it unchanged, written "7".
                if (c.table)
                {
                    EXPECT_EQ(ShowTable(), c.table) << where;
                }
            }
    }

    Kernel&       kernel = Kernel::GetInstance();
    Game*         game   = nullptr;
    AIScriptHost* host   = nullptr;
    lua_State*    lua    = nullptr;
    AIVariable    table;
    // Allocations still to succeed before the failures begin; -1 means nothing is pending, since 0
    // already means failing from the first one.
    int           failAfter = -1;
};

// Width and precision take two digits each. In "%100d" the width is 10, the third digit is then
// taken for the conversion letter and refused, and the "d" is left as plain text. Hence two
// warnings and the result "d".
const char* const kWidthTooLong = "invalid format (width or precision too long)";
// Here the directive is dropped together with its letter and with no second warning: nineteen
// flags before the "d" in "<%...d>" leave "<>".
const char* const kTooLong      = "invalid format (too long)";
// The bad letter is swallowed with its directive and the text goes on, so "a%qb" gives "ab". A
// directive cut off by the end of the text gives the same warning.
const char* const kBadOption    = "invalid option to `format'";
} // namespace

TEST_F(StringPackageTest, EveryEntryThroughBothAdapters)
{
    // Each digit equals its own index, which makes the sub-string rows easy to check: start -3
    // means 10 - 3 = 7, so two characters are "78", while -20 reaches before the text and starts
    // at 0.
    const std::string ten = "0123456789";
    // Far longer than the 99 characters a width or precision can ask for, so it shows that a bare
    // %s copies its argument whole while "%.5s" cuts it to five.
    const std::string thousand(1000, 'x');
    // Longer than the 64-byte block of SHA-1, so HMAC has to hash the key before using it; the key
    // "key" takes the other way and is padded.
    const std::string longKey(100, 'k');
    const std::string fox = "The quick brown fox jumps over the lazy dog";
    // Rows differing in one detail pin down a rule. Replacing "aab" in "aaab" gives "aX", so a
    // failed partial match resumes one byte further on, not behind it. A nil needle is contained
    // even in nil, but an empty one is not. HTML coding is not symmetric: UTF-8 C3 A9 encodes to
    // "&#233;", which decodes to the single byte E9, while "&#8364;" decodes to three UTF-8 bytes.
    const std::vector<Case> cases = {
        // ---- lengths and bytes
        {"isEmpty", {kNil}, {"true"}},
        {"isEmpty", {""}, {"true"}},
        {"isEmpty", {0}, {"false"}}, // the number's text "0"
        {"isEmpty", {Arg::Bool(true)}, {"true"}},
        {"getLength", {kNil}, {"#0"}},
        {"getLength", {12.5}, {"#4"}},
        {"getLength", {"h\xC3\xA9"}, {"#3"}}, // bytes, not characters
        {"getByte", {"\xC3", 0}, {"#-61"}},
        {"getByte", {"\xC3", 1}, {"#-1"}},
        {"getByte", {kNil, 0}, {"#-1"}},
        {"getByte", {"AB", -1}, {"#65"}}, // a negative index reads 0
        {"getByte", {"AB", 1.9}, {"#66"}},
        // ---- sub-strings
        {"getSubString", {ten, -3, 2}, {"s:78"}},
        {"getSubString", {ten, 2, 1e10}, {"s:23456789"}},
        {"getSubString", {ten, 2, 0}, {"s:"}},
        {"getSubString", {ten, 2, -1}, {"s:"}},
        {"getSubString", {ten, 10, 5}, {"s:"}},
        {"getSubString", {ten, -20, 3}, {"s:012"}},
        {"getSubString", {ten, -1e10, 2}, {"s:01"}},
        {"getSubString", {kNil, 0, 3}, {"s:"}},
        {"getSubString", {ten, 9, 2147483647.0}, {"s:9"}},
        // ---- search
        {"findFirst", {"abcabc", "c", -5}, {"#2"}},
        {"findFirst", {"abcabc", "c", 3}, {"#5"}},
        {"findFirst", {"abcabc", "c", 7}, {"#-1"}},
        {"findFirst", {"abcabc", "", 0}, {"#-1"}},
        {"findFirst", {"abcabc", kNil, 0}, {"#-1"}},
        {"findFirst", {kNil, "a", 0}, {"#-1"}},
        {"findFirst", {"abcABC", "C", 0}, {"#5"}}, // case-sensitive
        {"findFirst", {"a.c", ".", 0}, {"#1"}},   // plain text, no pattern
        {"findFirstMatching", {"a12b", "%d+", 0}, {"#1", "#2"}},
        {"findFirstMatching", {"a12b", "^%d", 0}, {"#-1", "#0"}},
        {"findFirstMatching", {"a12b", "^%d", 1}, {"#1", "#1"}},
        {"findFirstMatching", {"a12b", "z", 0}, {"#-1", "#0"}},
        {"findFirstMatching", {"a12b", "%d", 3}, {"#-1", "#0"}},
        {"findFirstMatching", {"a12b", "x*", 4}, {"#4", "#0"}}, // the end of the text is tried too
        {"findFirstMatching", {"a12b", "x*", 5}, {"#-1", "#0"}},
        {"findFirstMatching", {"a12b", "", 0}, {"#-1", "#0"}},
        {"findFirstMatching", {kNil, "%d", 0}, {"#-1", "#0"}},
        {"contains", {"abc", kNil}, {"true"}},
        {"contains", {kNil, kNil}, {"true"}},
        {"contains", {"x", ""}, {"true"}},
        {"contains", {kNil, ""}, {"false"}},
        {"contains", {kNil, "a"}, {"false"}},
        {"contains", {"a", "ab"}, {"false"}},
        {"contains", {"ab", "ab"}, {"true"}},
        {"contains", {"xaby", "ab"}, {"true"}},
        {"contains", {"x.y", "%."}, {"false"}},
        {"contains", {1234, 23}, {"true"}},
        // ---- replace
        {"replace", {"aaa", "aa", "b"}, {"s:ba"}},
        {"replace", {"aaab", "aab", "X"}, {"s:aX"}},
        {"replace", {"a-b-c", "-", kNil}, {"s:abc"}},
        {"replace", {"abc", "", "X"}, {"s:abc"}},
        {"replace", {"abc", kNil, "X"}, {"s:abc"}},
        {"replace", {"abab", "ab", "abab"}, {"s:abababab"}}, // replaced text is not scanned again
        {"replace", {kNil, "a", "b"}, {"s:"}},
        {"replace", {"x", "x", thousand}, {"s:" + thousand}},
        // ---- explode
        {"explode", {"a,,b,", Arg::Handle("t"), ","}, {"true"}, {}, "7 'a' '' 'b'"},
        {"explode", {",a", Arg::Handle("t"), ","}, {"true"}, {}, "7 '' 'a'"},
        {"explode", {"one::two", Arg::Handle("t"), "::"}, {"true"}, {}, "7 'one' 'two'"},
        {"explode", {"abc", Arg::Handle("t"), ","}, {"false"}, {}, "7"},
        {"explode", {"", Arg::Handle("t"), ","}, {"false"}, {}, "7"},
        {"explode", {"a,b", Arg::Handle("t"), ""}, {"false"}, {}, "7"},
        {"explode", {"a,b", Arg::Handle("bad"), ","}, {"false"}, {}, "7"},
        {"explode", {"a,b", Arg::Handle("other"), ","}, {"false"}, {}, "7"},
        {"explode", {"a,b", kNil, ","}, {"false"}, {}, "7"},
        // ---- case and numbers
        {"upper", {"\xC3\xA9" "1a"}, {"s:\xC3\xA9" "1A"}},
        {"lower", {"\xC3\x89Zz["}, {"s:\xC3\x89zz["}},
        {"upper", {kNil}, {"s:"}},
        {"reverse", {"abc\xC3\xA9"}, {"s:\xA9\xC3" "cba"}},
        {"reverse", {kNil}, {"s:"}},
        {"toNumber", {"0x1F"}, {"#31"}},
        {"toNumber", {"0x"}, {"#0"}},
        {"toNumber", {"0xFFFFFFFFFF"}, {"#4.2949673e+09"}}, // 4294967296, saturated
        {"toNumber", {"0X1F"}, {"nil"}},
        {"toNumber", {" 12"}, {"nil"}},
        {"toNumber", {"12abc"}, {"nil"}},
        {"toNumber", {""}, {"nil"}},
        {"toNumber", {kNil}, {"nil"}},
        {"toNumber", {"1e3"}, {"#1000"}},
        {"toNumber", {"-2.5"}, {"#-2.5"}},
        {"toNumber", {1234567}, {"#1234570"}},
        {"compare", {"a", "b"}, {"#-1"}},
        {"compare", {"b", "a"}, {"#1"}},
        {"compare", {"ab", "ab"}, {"#0"}},
        {"compare", {"\xE9", "z"}, {"#1"}}, // unsigned bytes
        {"compare", {kNil, ""}, {"#0"}},
        {"compare", {"a", kNil}, {"#1"}},
        // ---- hashes
        {"crc32", {""}, {"s:00000000"}},
        {"crc32", {kNil}, {"s:00000000"}},
        {"crc32", {"a"}, {"s:e8b7be43"}},
        {"crc32", {fox}, {"s:414fa339"}},
        {"md5", {""}, {"s:d41d8cd98f00b204e9800998ecf8427e"}},
        {"md5", {"abc"}, {"s:900150983cd24fb0d6963f7d28e17f72"}},
        {"sha1", {"abc"}, {"s:a9993e364706816aba3e25717850c26c9cd0d89d"}},
        {"sha1", {kNil}, {"s:da39a3ee5e6b4b0d3255bfef95601890afd80709"}},
        {"hmacsha1", {fox, "key"}, {"s:de7c9b85b8b78aa6bc8a7a36f70a90701c9db4d9"}},
        {"hmacsha1", {fox, longKey}, {"s:6ad5f2e3c41e556456962df51e3e016bdb9a86e5"}},
        {"hmacsha1", {std::string(5000, 'x'), "key"}, {"s:16236a9572df686cb2ad044f378303a6ddde346c"}},
        // ---- encodings
        {"encodeBase64", {"abc"}, {"s:YWJj"}},
        {"encodeBase64", {"ab", Arg::Bool(false)}, {"s:YWI="}},
        {"encodeBase64", {"616263", Arg::Bool(true)}, {"s:YWJj"}},
        {"encodeBase64", {"00fF01", Arg::Bool(true)}, {"s:AP8B"}},
        {"encodeBase64", {"61626", Arg::Bool(true)}, {"s:"}},
        {"encodeBase64", {"6z", Arg::Bool(true)}, {"s:"}},
        {"encodeBase64", {"z6", Arg::Bool(true)}, {"s:"}},
        {"encodeBase64", {"", Arg::Bool(true)}, {"s:"}},
        {"encodeURL", {"a b-c/"}, {"s:a+b%2Dc%2F"}},
        {"encodeURL", {"\xE9~"}, {"s:%E9%7E"}},
        {"decodeURL", {"a+b%2dc"}, {"s:a b-c"}},
        {"decodeURL", {"%2541"}, {"s:%41"}},
        {"decodeURL", {"a+"}, {"s:a "}},
        {"decodeURL", {"a+b"}, {"s:a b"}},
        {"decodeURL", {"%00x"}, {"s:x"}},
        {"decodeURL", {"%zz"}, {"s:%zz"}},
        {"decodeURL", {"x%4"}, {"s:x%4"}},
        {"decodeURL", {"%4A%"}, {"s:J%"}},
        {"encodeHTML", {"a  b"}, {"s:a &#160;b"}},
        {"encodeHTML", {"\xC3\xA9"}, {"s:&#233;"}},
        {"encodeHTML", {"<"}, {"s:&#60;"}},
        {"decodeHTML", {"&lt;b&gt; &amp;amp;"}, {"s:<b> &amp;"}},
        {"decodeHTML", {"&Icirc;x"}, {"s:\xCEx"}},
        {"decodeHTML", {"&#8364;"}, {"s:\xE2\x82\xAC"}},
        {"decodeHTML", {"&#233;"}, {"s:\xE9"}},
        {"decodeHTML", {"&foo;"}, {"s:&foo;"}},
        {"decodeHTML", {"&#128512;"}, {"s:&#128512;"}}, // its ';' is the eighth character
        {"decodeHTML", {"&#1601;"}, {"s:\xD9\x81"}},    // not "&#160" and a ';'
        {"decodeHTML", {"a&#0;b&#x41;c"}, {"s:abc"}},   // references of no byte give nothing
        // ---- format
        {"format", {"%5.2f|%d|%s", 3.14159, -2.7, "x"}, {"s: 3.14|-2|x"}},
        {"format", {"%x", -1}, {"s:0"}},
        {"format", {"%d", 3.9}, {"s:3"}},
        {"format", {"%.10f", 0.1}, {"s:0.1000000015"}},
        {"format", {"%c", 65}, {"s:A"}},
        {"format", {"<%c>", 0}, {"s:<>"}},
        {"format", {"%s", thousand}, {"s:" + thousand}},
        {"format", {"%.5s", thousand}, {"s:xxxxx"}},
        {"format", {"%-4s|%4s", "ab", 5}, {"s:ab  |   5"}},
        {"format", {"%i %u %o %X %+d %05d", 7, 8, 8, 255, 3, -42}, {"s:7 8 10 FF +3 -0042"}},
        {"format", {"%e|%G", 1500, 0.00001}, {"s:1.500000e+03|1E-05"}},
        {"format", {"%d", "12"}, {"s:12"}},
        {"format", {"100%%"}, {"s:100%"}},
        {"format", {"%100d"}, {"s:d"}, {kWidthTooLong, kBadOption}},
        {"format", {"%5.123f", 1}, {"s:f"}, {kWidthTooLong, kBadOption}},
        {"format", {"a%qb", 1}, {"s:ab"}, {kBadOption}},
        {"format", {"<%-------------------d>", 5}, {"s:<>"}, {kTooLong}},
        {"format", {"%------------------d", 5}, {"s:5"}}, // eighteen flags fit
        {"format", {"%d|%s|%.1f"}, {"s:0||0.0"}},
        {"format", {"%s|%5s|", kNil, kNil}, {"s:||"}},
        {"format", {"%s%d", "a"}, {"s:a0"}},
        {"format", {"ab%"}, {"s:ab"}, {kBadOption}},
        {"format", {"ab%-#", 1}, {"s:ab"}, {kBadOption}},
        {"format", {kNil, 1}, {"s:"}},
        {"format", {12.5}, {"s:12.5"}},
        // ---- Lua's own functions, published as they are
        {"len", {"abc"}, {"#3"}, {}, nullptr, true},
        {"sub", {"hello", 2, 3}, {"s:el"}, {}, nullptr, true},
    };
    RunCases(cases);
}

TEST_F(StringPackageTest, FormatKeepsEveryConversionInsideItsArea)
{
    // The widest float at the widest width and precision.
    char wanted[600];
    // 3.4e38 has 39 digits before the point, so with the point and 99 decimals the text is 139
    // characters long: the precision, not the width, decides the size. The value goes through
    // float, as the engine's does.
    std::snprintf(wanted, sizeof wanted, "%99.99f", double(3.4e38f));
    // Guards the test itself: a shorter sample would no longer exceed the width of 99 and would
    // prove little.
    ASSERT_GT(std::strlen(wanted), 100u);
    // Many flags never reach the rebuilt directive.
    const std::string flags(400, '-');
    // The expected texts come from the C library, so the rows ask for its exact digits. With 400
    // flags the directive disappears up to and including its "s", leaving "|" and a single
    // warning. In the last row, precision 99 cuts 300 letters to 99.
    RunCases({
        {"format", {"%99.99f", 3.4e38}, {std::string("s:") + wanted}},
        {"format", {"%99.99e|%#99.99g", 3.4e38, -3.4e38}, {"s:" + [] {
             // Two wide conversions in one call: 105 characters, the bar and 101 characters make
             // 207, so room must be there for the second conversion after the first has been
             // written.
             char text[600];
             std::snprintf(text, sizeof text, "%99.99e|%#99.99g", double(3.4e38f), double(-3.4e38f));
             return std::string(text);
         }()}},
        {"format", {"%" + flags + "99.99s|", "abc"}, {"s:|"}, {kTooLong}},
        {"format", {"%99.99s|", std::string(300, 'y')}, {"s:" + std::string(99, 'y') + "|"}},
    });
}

TEST_F(StringPackageTest, ResultsPastTheStringLimitOrWithoutMemoryAreEmpty)
{
    // A 1 MB text whose every byte is replaced by 1 MB would need 2^40 bytes.
    const std::string mega(1 << 20, 'a');
    RunCases({{"replace", {mega, "a", mega}, {"s:"}}});

    // Results larger than the stack area need a block: when it cannot be had, the result is
    // empty, never a part.
    const std::string text(3000, 'a');
    // A slash grows under both encoders: "%2F" makes 3 bytes each, 9000 in all, and "&#47;" makes
    // 5 each, 15000 in all.
    const std::string url(3000, '/');
    const struct
    {
        const char*      entry;
        std::vector<Arg> args;
        // Bytes of the result without the "s:" mark. For Base64, 3000 bytes give 4000 characters,
        // while 3000 hex digits are only 1500 bytes and give 2000.
        size_t           length;
    } cases[] = {
        {"replace", {text, "a", "bb"}, 6000},
        {"format", {"%s", text}, 3000},
        {"upper", {text}, 3000},
        {"reverse", {text}, 3000},
        {"getSubString", {text, 0, 2000}, 2000},
        {"decodeURL", {text}, 3000},
        {"encodeURL", {url}, 9000},
        {"encodeHTML", {url}, 15000},
        {"decodeHTML", {text + "&amp;"}, 3001},
        {"encodeBase64", {text}, 4000},
        {"encodeBase64", {std::string(3000, 'f'), Arg::Bool(true)}, 2000},
    };
    for (bool native : {false, true})
        for (const auto& c : cases)
        {
            const std::string where = std::string(native ? "native " : "Lua ") + c.entry;
            // The undisturbed run comes first and must have the full length; otherwise an entry
            // that always returned an empty string would pass the failing run below.
            const Results     whole = Run(c.entry, c.args, native);
            ASSERT_EQ(whole.size(), 1u) << where;
            EXPECT_EQ(whole[0].size(), 2 + c.length) << where;
            FailAllocations(0);
            // Comparing with the one text "s:" rules out a shortened result, nil and a raised
            // error alike.
            EXPECT_EQ(Run(c.entry, c.args, native), Results{"s:"}) << where;
        }
}

// Copying the result at each of 32,768 pieces would move about half of it every time: for
// encodeURL 32,768 times 49,152 bytes, some 1.6 GB, against 96 KB written once. Such quadratic
// growth stands out in the ratio even though absolute times vary.
TEST_F(StringPackageTest, CodingsCostWhatTheSameResultOfPlainLettersCosts)
{
    // 32,768 coded characters against plain letters giving a result of the same length: the
    // coded result is built piece by piece, and must not copy itself at every piece.
    const struct
    {
        const char* entry;
        std::string coded, plain;
        size_t      length; // of either result
    } cases[] = {
        {"encodeURL", std::string(32768, '/'), std::string(3 * 32768, 'a'), 3 * 32768},
        {"encodeHTML", std::string(32768, '/'), std::string(5 * 32768, 'a'), 5 * 32768},
        {"decodeHTML", [] {
             std::string t;
             for (int i = 0; i < 32768; ++i) t += "&amp;";
             return t;
         }(),
         std::string(32768, 'a'), 32768},
    };
    for (bool native : {false, true})
        for (const auto& c : cases)
        {
            const std::string where = std::string(native ? "native " : "Lua ") + c.entry + " of 32,768 coded characters";
            Results plain, coded;
            // The letters pass through unchanged, so this is the baseline for producing a result
            // of equal size. Both spans include passing the arguments and rendering the result.
            const double plainSeconds = CostRatio::Seconds([&] { plain = Run(c.entry, {c.plain}, native); });
            const double codedSeconds = CostRatio::Seconds([&] { coded = Run(c.entry, {c.coded}, native); });
            ASSERT_EQ(plain.size(), 1u) << where;
            ASSERT_EQ(coded.size(), 1u) << where;
            EXPECT_EQ(plain[0].size(), 2 + c.length) << where;
            // Equal lengths on both sides are what make the two times comparable, so they are
            // checked before the ratio.
            EXPECT_EQ(coded[0].size(), 2 + c.length) << where;
            EXPECT_TRUE(CostRatio::Check(where.c_str(), plainSeconds, codedSeconds, 1.0));
        }
}

TEST_F(StringPackageTest, ExplodeLeavesATableThatCannotGrowAsItWas)
{
    std::string text;
    // Forty pieces are enough to make the table grow more than once. The comma after the last one
    // adds no empty piece.
    for (int i = 0; i < 40; ++i) text += "piece" + std::to_string(i) + ",";
    for (bool native : {false, true})
    {
        ResetTable();
        // The table's first growth succeeds, a later one fails.
        FailAllocations(1);
        // The failure strikes after some pieces could already have been added, so returning false
        // is not enough: they have to be taken out again, leaving the 7 alone.
        EXPECT_EQ(Run("explode", {text, Arg::Handle("t"), ","}, native), Results{"false"}) << native;
        EXPECT_EQ(ShowTable(), "7") << native;

        // The same call without failures, on the table as the failed call left it and with no
        // reset between: this shows that it is still usable.
        EXPECT_EQ(Run("explode", {text, Arg::Handle("t"), ","}, native), Results{"true"}) << native;
        // The 7 and forty pieces make 41 elements, so the last piece, number 39, is at index 40.
        EXPECT_EQ(table.GetTable()->GetCount(), 41u) << native;
        EXPECT_EQ(std::string((*table.GetTable())[40].GetStringText()), "piece39") << native;
    }
}

TEST_F(StringPackageTest, FormatAllocatesOnlyItsResult)
{
    StringManager& strings = StringManager::GetInstance();
    // Sums over all size classes, so a string taken from any of them would be noticed.
    auto usedSlots = [&strings] {
        uint32_t used = 0;
        for (uint32_t c = 0; c < StringManager::kClassCount; ++c) used += strings.GetUsedSlotCount(c);
        return used;
    };

    // Natively the result goes to the string pool: nothing is allocated.
    Value in[4], out[2];
    // The arguments are set before the counts are taken, so whatever storing them costs is not
    // charged to format.
    in[0].SetString("%s=%d (%.2f)");
    in[1].SetString("k");
    in[2].SetNumber(42.0f);
    in[3].SetNumber(3.14159f);
    const NativeAPIFunction format = FindNative("string", "format");
    ASSERT_NE(format, nullptr);
    Value::ResetStringPool(AIScriptHost::kDefaultNativeStringPoolSize);
    const uint32_t blocks = Memory::GetAllocationCount(), slots = usedSlots();
    for (int i = 0; i < 1000; ++i)
    {
        // Reset on each round so that a thousand results need room for one only. The arguments are
        // used again afterwards, so they must not depend on the pool.
        Value::ResetStringPool(AIScriptHost::kDefaultNativeStringPoolSize);
        ASSERT_EQ(format(4, in, out), 1);
    }
    // Readable here because the pool has not been reset since the last call.
    EXPECT_STREQ(out[0].GetStringText(), "k=42 (3.14)");
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
    EXPECT_EQ(usedSlots(), slots);

    // From Lua the result is Lua's one new string; a result Lua already holds costs nothing.
    lua_getglobal(lua, "string");
    lua_getfield(lua, -1, "format");
    // Takes the package table from under the function, leaving the function on top for luaL_ref,
    // which pops it and keeps it reachable.
    lua_remove(lua, -2);
    const int function = luaL_ref(lua, LUA_REGISTRYINDEX);
    auto call = [&](double number) {
        lua_rawgeti(lua, LUA_REGISTRYINDEX, function);
        lua_pushstring(lua, "%s=%d (%.2f)");
        lua_pushstring(lua, "k");
        lua_pushnumber(lua, number);
        lua_pushnumber(lua, 3.14159);
        EXPECT_EQ(lua_pcall(lua, 4, 1, 0), 0);
        lua_pop(lua, 1);
    };
    // A first call outside the count: it creates the format text, the "k" and the result, which
    // Lua shares from then on instead of building them again.
    call(42);
    const uint32_t luaBlocks = LuaMemory::GetAllocationCount();
    for (int i = 0; i < 1000; ++i) call(42);
    EXPECT_EQ(LuaMemory::GetAllocationCount(), luaBlocks);
    // 43 gives the new text "k=43 (3.14)", while the other strings exist already. Exactly one more
    // block means that no intermediate string was made in Lua.
    call(43);
    EXPECT_EQ(LuaMemory::GetAllocationCount(), luaBlocks + 1);
    luaL_unref(lua, LUA_REGISTRYINDEX, function);
}

TEST_F(StringPackageTest, URLDecodingUndoesTheEncoding)
{
    // Zero is left out because native strings end there. The remaining 255 bytes include "+" and
    // "%", which the decoder treats specially, so the encoder must escape both for the round trip
    // to hold.
    std::string every;
    for (int c = 1; c < 256; ++c) every += char(c);
    for (bool native : {false, true})
    {
        const Results coded = Run("encodeURL", {every}, native);
        ASSERT_EQ(coded.size(), 1u);
        // Cuts off the two-character "s:" mark, which belongs to the rendering and not to the
        // coded text.
        EXPECT_EQ(Run("decodeURL", {coded[0].substr(2)}, native), Results{"s:" + every}) << native;
    }
}
