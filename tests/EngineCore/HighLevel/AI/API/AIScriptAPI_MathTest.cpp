/*
 * Holds the math package's entries to the same expected results on two paths: called from Lua, and
 * called through the native bindings. A table of cases goes through RunCases, which sends each one
 * to RunLua or RunNative. Both turn what comes back into a list of nils and floats, and Compare
 * returns an empty string on a match or a description of the first mismatch. The random tests also
 * read and set the engine's global generator states, so the fixture saves these after starting the
 * kernel and writes them back once the script host is gone.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <lua.hpp>
#include <memory>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/NativeAPIBindings.h"
#include "EngineCore/HighLevel/AI/ScriptPackage.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/LuaMemory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Random.h"
#include "support/ScriptCallRunner.h"
#include "PackageLookup.h"

namespace
{
typedef VekX::AIVariable Value;

// Copies the bytes instead of casting a pointer, which would break the aliasing rules. It lets a
// test name a float by its exact bits.
float FromBits(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Comparing bits is stricter than ==: 0.0 and -0.0 are equal as floats but differ here, while a
// NaN matches another NaN with the same bits.
uint32_t BitsOf(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

const float kNaN      = std::numeric_limits<float>::quiet_NaN();
const float kInfinity = std::numeric_limits<float>::infinity();
// 2^-31: the uniform value of the state 1.
const float kStep = std::ldexp(1.0f, -31);

// An argument as a script gives it: a number, a string or a boolean.
struct Arg
{
    // Says which one of the three fields below counts; the other two keep their defaults and are
    // not read.
    enum Type { kNumber, kString, kBoolean } type = kNumber;
    double      number  = 0.0;
    const char* text    = "";
    bool        boolean = false;

    Arg(double v) : number(v) {}
    // Needed beside the double constructor: a literal 0 converts equally well to a double and to a
    // null const char*, so without this overload {0, 1} would be ambiguous.
    Arg(int v) : number(v) {}
    // Keeps the pointer and makes no copy, so the text must outlive the Arg. String literals do.
    Arg(const char* s) : type(kString), text(s) {}
    // A named function because Arg(true) would promote the bool to int and quietly make the number
    // 1.
    static Arg Bool(bool b)
    {
        Arg a(0.0);
        a.type    = kBoolean;
        a.boolean = b;
        return a;
    }
};

// A result: nil or a number, read back as the engine float it was.
struct Result
{
    // When this is set, value is ignored, in operator== as well as in Compare.
    bool  nil;
    float value;
    // Compares by bits, so a sequence of draws counts as repeated only if it is identical down to
    // the last bit.
    bool  operator==(const Result& o) const { return nil == o.nil && (nil || BitsOf(value) == BitsOf(o.value)); }
};
typedef std::vector<Result> Results;

// What a result must be: nil, a float with these very bits, a float within rounding of a value,
// or NaN.
struct Want
{
    // The value beside it matters only for kExact and kNear.
    enum Kind { kNil, kExact, kNear, kNaN } kind;
    float value;
};
Want Exact(float v) { return {Want::kExact, v}; }
Want Near(float v) { return {Want::kNear, v}; }
const Want kNil  = {Want::kNil, 0.0f};
const Want kNaNs = {Want::kNaN, 0.0f};
// A missed intersection still returns three results, each nil. An empty list would fail the count
// check in Compare.
const std::vector<Want> kMiss = {kNil, kNil, kNil};

// std::to_string prints six decimals, so two floats that differ only in their last bits look the
// same in a failure message.
std::string Show(const Results& results)
{
    std::string out;
    for (const Result& r : results) out += (out.empty() ? "" : ", ") + (r.nil ? std::string("nil") : std::to_string(r.value));
    return "[" + out + "]";
}

// Whether the results are what is wanted; the mismatch described otherwise.
std::string Compare(const Results& got, const std::vector<Want>& wanted)
{
    // Checked first because the loop below indexes wanted by the positions of got.
    if (got.size() != wanted.size()) return "count differs: " + Show(got);
    for (size_t i = 0; i < got.size(); ++i)
    {
        const Want&   w  = wanted[i];
        const Result& r  = got[i];
        bool          ok = false;
        switch (w.kind)
        {
        case Want::kNil: ok = r.nil; break;
        case Want::kExact: ok = !r.nil && BitsOf(r.value) == BitsOf(w.value); break;
        // The tolerance is absolute up to a magnitude of 1 and relative above it: 1e-5 around 0.6,
        // but 0.0018 around 180. A NaN result fails, as its comparison is false.
        case Want::kNear: ok = !r.nil && std::fabs(r.value - w.value) <= 1e-5f * std::fmax(1.0f, std::fabs(w.value)); break;
        // Accepts a NaN of any sign or payload, since these may differ between the ways of
        // computing it.
        case Want::kNaN: ok = !r.nil && std::isnan(r.value); break;
        }
        // Stops at the first mismatch but shows the whole list, so the neighbouring results can be
        // read too.
        if (!ok) return "result " + std::to_string(i) + " differs: " + Show(got);
    }
    return "";
}

struct Case
{
    // The name inside the package, without the "math." prefix; RunLua and RunNative add the
    // package themselves.
    const char*       entry;
    std::vector<Arg>  args;
    std::vector<Want> wanted;
};

// Writes the case as a call, such as native clamp(5.000000, 10.000000, 0.000000), so that a
// failure in a long table names its row and its path.
std::string Describe(bool native, const Case& c)
{
    std::string out = std::string(native ? "native " : "Lua ") + c.entry + "(";
    for (size_t i = 0; i < c.args.size(); ++i)
    {
        const Arg& a = c.args[i];
        out += i ? ", " : "";
        if (a.type == Arg::kString) out += "\"" + std::string(a.text) + "\"";
        else if (a.type == Arg::kBoolean) out += a.boolean ? "true" : "false";
        else out += std::to_string(a.number);
    }
    return out + ")";
}

// The math package opened in a script host of its own; both generators' states are put back
// after each test.
class MathPackage : public ::testing::Test
{
public:
    void SetUp() override
    {
        // A failed ASSERT here ends SetUp and skips the test body, but TearDown still runs.
        ASSERT_TRUE(kernel.Init(1));
        seed         = Random::GetSeed();
        gaussianSeed = Random::GetGaussianSeed();
        host.reset(new AIScriptHost);
        // Borrowed from the host and valid only as long as it lives.
        lua = host->GetLuaState();
        ASSERT_NE(lua, nullptr);
        ASSERT_TRUE(host->OpenPackage(FindPackage("math")));
    }
    void TearDown() override
    {
        // The host goes before the kernel shuts down, the reverse of the order in SetUp.
        host.reset();
        Random::SetSeed(seed);
        Random::SetGaussianSeed(gaussianSeed);
        kernel.Shutdown();
    }

    // Pushes the function and its arguments, calls it in protected mode and reads back however
    // many results it left. The stack is returned to its starting height after a success and after
    // an error, so calls can follow one another without piling up values.
    Results RunLua(const char* entry, const std::vector<Arg>& args)
    {
        // The results are counted from this height, because LUA_MULTRET leaves a number of them
        // that is not known beforehand.
        const int base = lua_gettop(lua);
        // The empty list returned here shows up in Compare as a differing count for a case that
        // wants results.
        if (!ScriptCallRunner::PushLuaFunction(lua, "math", entry)) return {};
        for (const Arg& a : args)
        {
            if (a.type == Arg::kString) lua_pushstring(lua, a.text);
            else if (a.type == Arg::kBoolean) lua_pushboolean(lua, a.boolean);
            else lua_pushnumber(lua, a.number);
        }
        Results out;
        // On an error, Lua has removed the function and its arguments and left a single message on
        // top, which is read at index -1.
        if (lua_pcall(lua, int(args.size()), LUA_MULTRET, 0) != 0)
        {
            ADD_FAILURE() << entry << ": " << lua_tostring(lua, -1);
            lua_settop(lua, base);
            return out;
        }
        for (int i = base + 1; i <= lua_gettop(lua); ++i)
        {
            if (lua_isnil(lua, i)) out.push_back({true, 0.0f});
            else if (lua_type(lua, i) == LUA_TNUMBER) out.push_back({false, float(lua_tonumber(lua, i))});
            else ADD_FAILURE() << entry << ": result " << i - base << " is neither nil nor a number";
        }
        lua_settop(lua, base);
        return out;
    }

    // The caller passes every argument: those not given are nil.
    static Results RunNative(const char* entry, const std::vector<Arg>& args)
    {
        const NativeAPIFunction function = FindNative("math", entry);
        if (!function)
        {
            ADD_FAILURE() << "no native binding " << entry;
            return {};
        }
        // Neither array is checked for room, so a case must stay within 16 arguments and an entry
        // within 4 results. The longest cases, those with a box, pass 13 arguments: seven for the
        // segment and six for the corners.
        Value in[16], out[4];
        for (size_t i = 0; i < args.size(); ++i)
        {
            const Arg& a = args[i];
            if (a.type == Arg::kString) in[i].SetString(a.text);
            else if (a.type == Arg::kBoolean) in[i].SetBoolean(a.boolean);
            else in[i].SetNumber(float(a.number));
        }
        // The slots start as strings so that an entry which reports a result without writing it is
        // caught by the tag check below, instead of passing as a nil.
        for (Value& v : out) v.SetString("untouched");
        Results   results;
        // The return value is the number of results written to out; slots beyond it are not looked
        // at.
        const int count = function(int(args.size()), in, out);
        for (int i = 0; i < count; ++i)
        {
            if (out[i].GetTag() == Value::kTagNil) results.push_back({true, 0.0f});
            else if (out[i].GetTag() == Value::kTagNumber) results.push_back({false, out[i].GetNumber()});
            else ADD_FAILURE() << entry << ": result " << i << " is neither nil nor a number";
        }
        return results;
    }

    Results Run(bool native, const char* entry, const std::vector<Arg>& args)
    {
        return native ? RunNative(entry, args) : RunLua(entry, args);
    }

    void RunCases(const std::vector<Case>& cases)
    {
        // Uses EXPECT, so one failing row does not hide the rows after it or the native pass.
        for (bool native : {false, true})
            for (const Case& c : cases) EXPECT_EQ(Compare(Run(native, c.entry, c.args), c.wanted), "") << Describe(native, c);
    }

    Kernel&                       kernel = Kernel::GetInstance();
    std::unique_ptr<AIScriptHost> host;
    lua_State*                    lua          = nullptr;
    // These starting values are what TearDown writes back if SetUp stopped before reading the real
    // states.
    int32_t                       seed         = 1;
    uint32_t                      gaussianSeed = 1;
};
} // namespace

// Checks each constant in the package's record and again as a script reads it, so a loss of bits
// on the way into Lua would show.
TEST_F(MathPackage, ConstantsKeepTheirBits)
{
    const ScriptPackage* package = FindPackage("math");
    ASSERT_NE(package, nullptr);
    const struct
    {
        const char* name;
        // 0x7F7FFFFF is the largest finite float, so the package's kInfinity is not the IEEE
        // infinity that this file's own kInfinity holds.
        uint32_t    bits;
    } constants[] = {{"kInfinity", 0x7F7FFFFFu}, {"kEpsilon", 0x358637BDu}, {"kPi", 0x40490FDBu}};
    // Asserted before the loop, which pairs the records with the table by position. The order of
    // the constants is therefore checked as well.
    ASSERT_EQ(package->GetConstantCount(), 3u);
    for (uint32_t i = 0; i < 3; ++i)
    {
        const ScriptPackageConstant* record = package->GetConstantAt(i);
        EXPECT_STREQ(record->name, constants[i].name);
        // The record stores the float's bit pattern as an integer, so it is compared directly and
        // not through BitsOf.
        EXPECT_EQ(uint32_t(record->value), constants[i].bits) << constants[i].name;
        lua_getglobal(lua, "math");
        lua_getfield(lua, -1, constants[i].name);
        EXPECT_EQ(BitsOf(float(lua_tonumber(lua, -1))), constants[i].bits) << constants[i].name;
        // Drops both the package table and the field pushed above.
        lua_settop(lua, 0);
    }
}

// The Near rows check the unit and the argument order. The Exact rows repeat the conversion in the
// same order and in float, for instance 30 times the factor and then the sine, so that computing
// in another precision can show up in the last bit.
TEST_F(MathPackage, AnglesAreInDegrees)
{
    // Input outside the domain of asin and acos must come back as one NaN number, not as nil and
    // not as a script error.
    RunCases({
        {"sin", {90}, {Near(1)}},
        {"cos", {180}, {Near(-1)}},
        {"tan", {45}, {Near(1)}},
        {"asin", {1}, {Near(90)}},
        {"acos", {-1}, {Near(180)}},
        {"atan", {1}, {Near(45)}},
        // The first number is y, the second x.
        {"atan2", {1, 0}, {Near(90)}},
        {"atan2", {0, -1}, {Near(180)}},
        {"asin", {2}, {kNaNs}},
        {"acos", {-1.5}, {kNaNs}},
        // The factors are the floats 0x3C8EFA35 and 0x42652EE1, applied in float.
        {"sin", {30}, {Exact(std::sin(30.0f * FromBits(0x3C8EFA35u)))}},
        {"acos", {0.3}, {Exact(std::acos(0.3f) * FromBits(0x42652EE1u))}},
        {"atan2", {-2, 3}, {Exact(std::atan2(-2.0f, 3.0f) * FromBits(0x42652EE1u))}},
    });
}

// Covers the edge rules as well as plain values. mod keeps the sign of the first number (-5 and 3
// give -2, 7.5 and -2 give 1.5) and gives 0 for a divisor of 0 or 1e-7. The logarithms give minus
// infinity for zero and for negative input, where the C library gives NaN for the latter.
TEST_F(MathPackage, ScalarsInFloats)
{
    // In the mixed vectorLength row, true counts as 0 and "3" as 3, so the length is the root of 0
    // + 9 + 16, which is 5.
    RunCases({
        // A minimum above the maximum: values up to the minimum give it, the others the maximum.
        {"clamp", {5, 10, 0}, {Exact(10)}},
        {"clamp", {15, 10, 0}, {Exact(0)}},
        {"clamp", {5, 0, 10}, {Exact(5)}},
        {"clamp", {-1, 0, 10}, {Exact(0)}},
        {"clamp", {11, 0, 10}, {Exact(10)}},
        {"interpolate", {0, 10, 1.5}, {Exact(10)}},
        {"interpolate", {0, 10, -1}, {Exact(0)}},
        {"interpolate", {0, 10, 0.25}, {Exact(2.5f)}},
        // On equality and with a NaN, the second value.
        {"min", {0.0, -0.0}, {Exact(-0.0f)}},
        {"max", {-0.0, 0.0}, {Exact(0.0f)}},
        {"min", {kNaN, 2}, {Exact(2)}},
        {"max", {kNaN, 2}, {Exact(2)}},
        {"min", {2, kNaN}, {kNaNs}},
        {"min", {1, 2}, {Exact(1)}},
        {"max", {1, 2}, {Exact(2)}},
        {"sqrt", {-1}, {kNaNs}},
        {"sqrt", {2.25}, {Exact(1.5f)}},
        {"pow", {2, 10}, {Exact(1024)}},
        {"pow", {-8, 0.5}, {kNaNs}},
        {"floor", {-1.5}, {Exact(-2)}},
        {"ceil", {-1.5}, {Exact(-1)}},
        {"abs", {-3}, {Exact(3)}},
        {"mod", {5, 0}, {Exact(0)}},
        {"mod", {-5, 3}, {Exact(-2)}},
        {"mod", {5, 1e-7}, {Exact(0)}},
        {"mod", {7.5, -2}, {Exact(1.5f)}},
        {"log", {-1}, {Exact(-kInfinity)}},
        {"log", {0}, {Exact(-kInfinity)}},
        {"log10", {-5}, {Exact(-kInfinity)}},
        {"log10", {1000}, {Near(3)}},
        {"log", {kInfinity}, {Exact(kInfinity)}},
        // Strings that read as numbers count as those numbers; booleans and other strings as 0.
        {"floor", {"2.5"}, {Exact(2)}},
        {"abs", {Arg::Bool(true)}, {Exact(0)}},
        {"sqrt", {"two"}, {Exact(0)}},
        {"vectorLength", {Arg::Bool(true), "3", 4}, {Exact(5)}},
    });
}

// trunc cuts toward zero after scaling: -1.27 with one decimal becomes -12.7, then -12, then -1.2.
// The power of two is chosen by plain distance: 7 is 3 away from 4 and 1 away from 8, so it gives
// 8. Values below 1 give 2, although 1 itself gives 1.
TEST_F(MathPackage, Rounding)
{
    // 3e9 lies about 0.85e9 above 2^31 and 1.29e9 below 2^32, so it goes down; 4e9 lies only about
    // 0.29e9 below 2^32, so it goes up.
    RunCases({
        // Halves go down.
        {"roundToNearestInteger", {2.5}, {Exact(2)}},
        {"roundToNearestInteger", {-2.5}, {Exact(-3)}},
        {"roundToNearestInteger", {2.51}, {Exact(3)}},
        {"roundToNearestInteger", {0.5}, {Exact(0)}},
        {"roundToNearestInteger", {0.501}, {Exact(1)}},
        {"trunc", {3.14159, 2}, {Exact(3.14f)}},
        {"trunc", {-3.14159, 2}, {Exact(-3.14f)}},
        {"trunc", {-3.7, 0}, {Exact(-3)}},
        // A negative count of decimals is 0.
        {"trunc", {2.999, -1}, {Exact(2)}},
        {"trunc", {-1.27, 1}, {Exact(-1.2f)}},
        {"trunc", {1.99, 0}, {Exact(1)}},
        {"roundToNearestPowerOfTwo", {0}, {Exact(2)}},
        {"roundToNearestPowerOfTwo", {0.7}, {Exact(2)}},
        {"roundToNearestPowerOfTwo", {-5}, {Exact(2)}},
        {"roundToNearestPowerOfTwo", {1}, {Exact(1)}},
        // Ties (3, 6, 12) go to the lower power.
        {"roundToNearestPowerOfTwo", {3}, {Exact(2)}},
        {"roundToNearestPowerOfTwo", {6}, {Exact(4)}},
        {"roundToNearestPowerOfTwo", {7}, {Exact(8)}},
        {"roundToNearestPowerOfTwo", {12}, {Exact(8)}},
        {"roundToNearestPowerOfTwo", {64}, {Exact(64)}},
        // Above 2^31 the search goes on in 64 bits; 5e9 saturates to 2^32 - 1 first.
        {"roundToNearestPowerOfTwo", {3e9}, {Exact(2147483648.0f)}},
        {"roundToNearestPowerOfTwo", {4e9}, {Exact(4294967296.0f)}},
        {"roundToNearestPowerOfTwo", {5e9}, {Exact(4294967296.0f)}},
    });
}

// The midpoint values follow from the usual weights. Catmull-Rom gives (-1 + 9*2 + 9*4 - 8) / 16 =
// 2.8125 and Bezier gives (0 + 3*1 + 3*2 + 3) / 8 = 1.5. A B-spline does not pass through its
// control values: at factor 0 it gives (0 + 4*6 + 0) / 6 = 4.
TEST_F(MathPackage, CubicSegments)
{
    std::vector<Case> cases = {
        // The factor is held in [0, 1]; Catmull-Rom runs from the second value to the third.
        {"evaluateCatmullRom", {1, 2, 4, 8, -1}, {Exact(2)}},
        {"evaluateCatmullRom", {1, 2, 4, 8, 2}, {Exact(4)}},
        {"evaluateCatmullRom", {1, 2, 4, 8, 0.5}, {Exact(2.8125f)}},
        {"evaluateBezier", {0, 1, 2, 3, 0.5}, {Exact(1.5f)}},
        {"evaluateBezier", {2, 0, 0, 5, 0}, {Exact(2)}},
        {"evaluateBezier", {2, 0, 0, 5, 7}, {Exact(5)}},
        {"evaluateBSpline", {0, 6, 0, 0, 0}, {Near(4)}},
        {"evaluateBSpline", {0, 0, 6, 0, 1}, {Near(4)}},
    };
    // A constant B-spline is exactly that constant everywhere.
    for (double t : {-1.0, 0.0, 0.3, 0.5, 0.77, 1.0, 2.0}) cases.push_back({"evaluateBSpline", {1, 1, 1, 1, t}, {Exact(1)}});
    // The constant rows added above ask for exactly 1, so they fail if the four weights miss a sum
    // of 1 by even one bit.
    RunCases(cases);
}

// The reflection is v - 2(v.n)n. With v = (1, -1, 0) and the unnormalised n = (0, 2, 0), the dot
// product is -2 and y becomes -1 + 4*2 = 7. A vector too short to have a usable direction, such as
// (1e-6, 0, 0), normalises to zero instead of being divided by its length.
TEST_F(MathPackage, VectorsAsThreeNumbers)
{
    RunCases({
        {"vectorAdd", {1, 2, 3, 4, 5, 6}, {Exact(5), Exact(7), Exact(9)}},
        {"vectorSubtract", {1, 2, 3, 4, 5, 6}, {Exact(-3), Exact(-3), Exact(-3)}},
        {"vectorDotProduct", {1, 2, 3, 4, 5, 6}, {Exact(32)}},
        {"vectorCrossProduct", {1, 0, 0, 0, 1, 0}, {Exact(0), Exact(0), Exact(1)}},
        {"vectorCrossProduct", {1, 2, 3, 4, 5, 6}, {Exact(-3), Exact(6), Exact(-3)}},
        {"vectorScale", {1, 2, 3, -2}, {Exact(-2), Exact(-4), Exact(-6)}},
        // Not clamped, unlike interpolate.
        {"vectorInterpolate", {0, 0, 0, 10, 10, 10, 1.5}, {Exact(15), Exact(15), Exact(15)}},
        {"vectorInterpolate", {0, 0, 0, 10, 10, 10, -0.5}, {Exact(-5), Exact(-5), Exact(-5)}},
        {"vectorReflect", {1, -1, 0, 0, 1, 0}, {Exact(1), Exact(1), Exact(0)}},
        // The normal is taken as it is, not normalised.
        {"vectorReflect", {1, -1, 0, 0, 2, 0}, {Exact(1), Exact(7), Exact(0)}},
        {"vectorNormalize", {0, 0, 0}, {Exact(0), Exact(0), Exact(0)}},
        {"vectorNormalize", {1e-6, 0, 0}, {Exact(0), Exact(0), Exact(0)}},
        {"vectorNormalize", {3, 0, -4}, {Near(0.6f), Exact(0), Near(-0.8f)}},
        {"vectorLength", {3, 4, 0}, {Exact(5)}},
        {"vectorSetLength", {0, 0, 0, 5}, {Exact(0), Exact(0), Exact(0)}},
        {"vectorSetLength", {0, 3, 0, 2}, {Exact(0), Near(2), Exact(0)}},
    });
}

// The first seven numbers are the start, the direction and a factor on that direction; the plane,
// sphere or box follows. The end of the segment is start + direction * factor, so the factor is a
// distance only for a unit direction.
TEST_F(MathPackage, SegmentIntersections)
{
    const std::vector<Arg> unitBox = {-1, -1, -1, 1, 1, 1};
    // Takes the segment by value, so the corners are appended to a copy and unitBox serves every
    // row that uses it.
    auto                   box     = [&](std::vector<Arg> segment) {
        segment.insert(segment.end(), unitBox.begin(), unitBox.end());
        return segment;
    };
    // The plane (0, 0, 1, -9) is z = 9, reached by the direction (0, 0, 2) at 4.5: a factor of 5
    // meets it and 4 does not. A start inside the sphere or the box is itself the result. With the
    // direction (2, 0, 0) from x = -5, a factor of 2 just touches the box at -1, while 1.9 ends at
    // -1.2 and misses.
    RunCases({
        // Plane (0, 0, 2, 0) is normalised to z = 0; either side is met.
        {"computeRayPlaneIntersection", {0, 0, -10, 0, 0, 1, 20, 0, 0, 2, 0}, {Exact(0), Exact(0), Exact(0)}},
        {"computeRayPlaneIntersection", {0, 0, -10, 0, 0, 1, 5, 0, 0, 2, 0}, kMiss},
        {"computeRayPlaneIntersection", {0, 0, 10, 0, 0, 1, 20, 0, 0, 2, 0}, kMiss},
        {"computeRayPlaneIntersection", {0, 0, 10, 0, 0, -1, 20, 0, 0, 1, 0}, {Exact(0), Exact(0), Exact(0)}},
        {"computeRayPlaneIntersection", {0, 0, -10, 1, 0, 0, 20, 0, 0, 1, 0}, kMiss},
        // The direction is not normalised: (0, 0, 2) times 5 reaches 10 units, times 4 only 8.
        {"computeRayPlaneIntersection", {0, 0, 0, 0, 0, 2, 5, 0, 0, 1, -9}, {Exact(0), Exact(0), Exact(9)}},
        {"computeRayPlaneIntersection", {0, 0, 0, 0, 0, 2, 4, 0, 0, 1, -9}, kMiss},

        {"computeRaySphereIntersection", {0, 0, -5, 0, 0, 1, 10, 0, 0, 0, 1}, {Exact(0), Exact(0), Exact(-1)}},
        {"computeRaySphereIntersection", {0, 0.5, 0, 1, 0, 0, 10, 0, 0, 0, 1}, {Exact(0), Exact(0.5f), Exact(0)}},
        {"computeRaySphereIntersection", {0, 0.5, 0, 1, 0, 0, 0, 0, 0, 0, 1}, {Exact(0), Exact(0.5f), Exact(0)}},
        {"computeRaySphereIntersection", {0, 0, 5, 0, 0, 1, 10, 0, 0, 0, 1}, kMiss},
        {"computeRaySphereIntersection", {0, 0, -5, 0, 0, 1, 3, 0, 0, 0, 1}, kMiss},
        {"computeRaySphereIntersection", {0, 2, -5, 0, 0, 1, 10, 0, 0, 0, 1}, kMiss},
        {"computeRaySphereIntersection", {0, 0, -5, 0, 0, 2, 2, 0, 0, 0, 1}, {Exact(0), Exact(0), Exact(-1)}},

        {"computeRayAABoxIntersection", box({-5, 0, 0, 1, 0, 0, 10}), {Near(-1), Exact(0), Exact(0)}},
        {"computeRayAABoxIntersection", box({0.5, 0, 0, 1, 0, 0, 10}), {Exact(0.5f), Exact(0), Exact(0)}},
        {"computeRayAABoxIntersection", box({-5, 0, 0, 1, 0, 0, 3}), kMiss},
        {"computeRayAABoxIntersection", box({-5, 3, 0, 1, 0, 0, 10}), kMiss},
        {"computeRayAABoxIntersection", box({5, 0, 0, 1, 0, 0, 10}), kMiss},
        {"computeRayAABoxIntersection", box({-5, 0, 0, 2, 0, 0, 2}), {Near(-1), Exact(0), Exact(0)}},
        {"computeRayAABoxIntersection", box({-5, 0, 0, 2, 0, 0, 1.9}), kMiss},
        // A segment of no length meets the box only where its start lies inside.
        {"computeRayAABoxIntersection", box({0.5, 0.5, 0.5, 1, 0, 0, 0}), {Exact(0.5f), Exact(0.5f), Exact(0.5f)}},
        {"computeRayAABoxIntersection", box({2, 0, 0, 1, 0, 0, 0}), kMiss},
        // Corners given the other way round make the same box.
        {"computeRayAABoxIntersection", {-5, 0, 0, 1, 0, 0, 10, 1, 1, 1, -1, -1, -1}, {Near(-1), Exact(0), Exact(0)}},
    });
}

// Fixes the generator's arithmetic as well as its range: one draw multiplies the state by 16807,
// and the value is the new state times 2^-31.
TEST_F(MathPackage, RandomNumbersComeFromTheEngineGenerators)
{
    for (bool native : {false, true})
    {
        SCOPED_TRACE(native ? "native" : "Lua");
        // The seed 0 is 1; a seed is truncated toward zero.
        EXPECT_TRUE(Run(native, "resetRandomSeed", {0}).empty());
        EXPECT_EQ(Random::GetSeed(), 1);
        EXPECT_EQ(Compare(Run(native, "random", {0, 1}), {Exact(16807.0f * kStep)}), "");
        Run(native, "resetRandomSeed", {7.9});
        // 7.9 was cut to 7, so the state after one draw is 7 * 16807 = 117649. A float holds that
        // exactly, which makes an exact comparison possible.
        EXPECT_EQ(Compare(Run(native, "random", {0, 1}), {Exact(7.0f * 16807.0f * kStep)}), "");

        Results fromZero, fromOne;
        Run(native, "resetRandomSeed", {0});
        for (int i = 0; i < 5; ++i) fromZero.push_back(Run(native, "random", {-3, 3})[0]);
        Run(native, "resetRandomSeed", {1});
        for (int i = 0; i < 5; ++i) fromOne.push_back(Run(native, "random", {-3, 3})[0]);
        EXPECT_EQ(fromZero, fromOne) << Show(fromZero) << " " << Show(fromOne);

        // A span below 1e-6 draws nothing.
        const int32_t before = Random::GetSeed();
        EXPECT_EQ(Compare(Run(native, "random", {5, 5}), {Exact(5)}), "");
        // The nearest float to 5.0000005 is about 4.8e-7 above 5, still a span below 1e-6, so the
        // minimum comes back.
        EXPECT_EQ(Compare(Run(native, "random", {5, 5.0000005}), {Exact(5)}), "");
        // An unchanged state proves that no number was drawn, which the returned 5 alone would not
        // show.
        EXPECT_EQ(Random::GetSeed(), before);

        // A minimum above the maximum still gives a value between them.
        Run(native, "resetRandomSeed", {0});
        // The value is min + (max - min) * u, here 10 - 10 * u. The small first draw after seed 1
        // therefore lies just below 10, not just above 0.
        EXPECT_EQ(Compare(Run(native, "random", {10, 0}), {Exact(10.0f - 10.0f * (16807.0f * kStep))}), "");
        for (int i = 0; i < 100; ++i)
        {
            const float v = Run(native, "random", {10, 0})[0].value;
            EXPECT_TRUE(v >= 0.0f && v <= 10.0f) << v;
        }

        // A seed of 2^31 - 1 (3e9 saturates there) would hold the generator at its top: it is
        // reduced to 1. Negative seeds are left to the generator.
        Run(native, "resetRandomSeed", {3e9});
        EXPECT_EQ(Random::GetSeed(), 1);
        // A generator stuck on one state would give the same value twice, so two draws in a row
        // must differ.
        const Results first = Run(native, "random", {0, 1}), second = Run(native, "random", {0, 1});
        EXPECT_NE(first, second) << Show(first);
        Run(native, "resetRandomSeed", {-5});
        EXPECT_EQ(Random::GetSeed(), -5);
        // One draw brings the negative state back into the normal range; 1 itself is allowed, as
        // the uniform value can reach it.
        const float afterNegative = Run(native, "random", {0, 1})[0].value;
        EXPECT_TRUE(afterNegative > 0.0f && afterNegative <= 1.0f) << afterNegative;
    }
}

// The entry draws from the Gaussian generator, whose state is separate from the uniform one, and
// its values stay within the radius on either side of the centre.
TEST_F(MathPackage, GaussianValuesStayWithinTheRadius)
{
    for (bool native : {false, true})
    {
        SCOPED_TRACE(native ? "native" : "Lua");
        EXPECT_EQ(Compare(Run(native, "gaussianRandom", {10, 0}), {Exact(10)}), "");

        // The same state is set before the entry and again before the direct engine call, so both
        // make the same draw and must agree to the bit.
        Random::SetGaussianSeed(12345);
        const Results value = Run(native, "gaussianRandom", {2, 3});
        Random::SetGaussianSeed(12345);
        EXPECT_EQ(Compare(value, {Exact(Random::Gaussian(2.0f, 3.0f))}), "");

        // The uniform generator is not touched.
        Random::SetSeed(4242);
        float lo = 0.0f, hi = 0.0f;
        for (int i = 0; i < 10000; ++i)
        {
            const float v = Run(native, "gaussianRandom", {0, 1})[0].value;
            lo = std::fmin(lo, v);
            hi = std::fmax(hi, v);
        }
        EXPECT_GE(lo, -1.0f);
        EXPECT_LE(hi, 1.0f);
        // The bounds above would also hold if the centre came back each time. These two lines
        // require draws well out on both sides.
        EXPECT_LT(lo, -0.5f);
        EXPECT_GT(hi, 0.5f);
        // Still the value set before the loop, after 10000 Gaussian draws.
        EXPECT_EQ(Random::GetSeed(), 4242);
    }
}

// The uniform value reaches 1.0 after the state 739806647: the upper end of a range can be drawn.
TEST_F(MathPackage, TheGeneratorsTopGivesTheUpperEnd)
{
    Random::SetSeed(739806647);
    EXPECT_EQ(Random::Uniform(), 1.0f);
    for (bool native : {false, true})
    {
        // Set again for each path, because a draw moves the state on and only the draw after this
        // state gives 1.0. The result is then 0 + 10 * 1.0.
        Random::SetSeed(739806647);
        EXPECT_EQ(Compare(Run(native, "random", {0, 10}), {Exact(10)}), "") << (native ? "native" : "Lua");
    }
}

TEST_F(MathPackage, EntriesAllocateNothing)
{
    // The loop runs inside Lua, so the many entry calls are measured without a call from C++
    // around each of them.
    ASSERT_TRUE(host->RunString("function MathLoop(n) for i = 1, n do math.vectorNormalize(1, 2, 3) math.random(0, 10) "
                                "math.computeRaySphereIntersection(0, 0, -5, 0, 0, 1, 10, 0, 0, 0, 1) end end"));
    // The ASSERT returns from the lambda only, so the test body goes on after a failed call.
    auto loop = [&](double n) {
        lua_getglobal(lua, "MathLoop");
        lua_pushnumber(lua, n);
        ASSERT_EQ(lua_pcall(lua, 1, 0, 0), 0) << lua_tostring(lua, -1);
    };
    // One run before the counts are taken, so that anything allocated on first use does not count
    // against the long run.
    loop(1);
    uint32_t luaBlocks = LuaMemory::GetAllocationCount(), engineBlocks = Memory::GetAllocationCount();
    loop(10000);
    EXPECT_EQ(LuaMemory::GetAllocationCount(), luaBlocks);
    EXPECT_EQ(Memory::GetAllocationCount(), engineBlocks);

    const NativeAPIFunction normalize = FindNative("math", "vectorNormalize"), random = FindNative("math", "random"),
                            sphere    = FindNative("math", "computeRaySphereIntersection");
    ASSERT_TRUE(normalize && random && sphere);
    // One set of arguments serves the three entries; each is told how many of them to read: 3, 2
    // or 11.
    Value       in[11], out[3];
    const float args[11] = {0, 0, -5, 0, 0, 1, 10, 0, 0, 0, 1};
    for (int i = 0; i < 11; ++i) in[i].SetNumber(args[i]);
    // Taken afresh after the lookups and the filling of the arguments, so only the calls in the
    // loop below are measured.
    luaBlocks    = LuaMemory::GetAllocationCount();
    engineBlocks = Memory::GetAllocationCount();
    for (int i = 0; i < 10000; ++i)
    {
        ASSERT_EQ(normalize(3, in, out), 3);
        ASSERT_EQ(random(2, in, out), 1);
        ASSERT_EQ(sphere(11, in, out), 3);
    }
    EXPECT_EQ(LuaMemory::GetAllocationCount(), luaBlocks);
    EXPECT_EQ(Memory::GetAllocationCount(), engineBlocks);
}
