/*
 * Exercises the camera functions that scripts reach, through two routes: as Lua source run in the
 * host's Lua state, and as direct calls to the native binding. A test describes a call once as an
 * entry name plus abstract arguments, and the fixture turns them into Lua globals or native values
 * and reads both kinds of answer into one common result form, so the same expectations hold for
 * both adapters. Handles are looked up at the moment of the call, which lets objects be replaced
 * between calls. Tests that depend on the picture's shape must start the graphics device first,
 * because projection and frustum planes are measured from the main render target. The last test
 * leaves these adapters aside and lets a scripted model alter a rendered frame.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <lua.hpp>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIInstanceStack.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/AI/API/NativeAPIBindings.h"
#include "EngineCore/HighLevel/AI/ScriptPackage.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/HighLevel/Rendering/RendererSceneFixture.h"
#include "Platform/PlatformTest.h"
#include "support/AIScriptKit.h"
#include "support/GLContext.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/ScriptCallRunner.h"
#include "support/TempDir.h"
#include "support/GLAvailability.h"
#include "PackageLookup.h"

namespace
{
typedef VekX::AIVariable Value;

// What a handle argument names: the camera, a light, handle 0, the handle one above the
// table's count, or the camera's handle number passed as a plain number.
enum Target { kCamera, kLight, kZero, kOver, kAsNumber };

// One abstract argument, independent of the adapter that will receive it. The implicit
// constructors let call tables be written as plain brace lists, with the literal's own type
// choosing the kind: 90 becomes a number, "Tex" a string and kCamera an object. Numbers are
// narrowed to float here, so both adapters start from the same rounded value.
struct Arg
{
    enum Type { kNil, kNumber, kString, kBoolean, kObject, kRawHandle } type = kNil;
    float       number  = 0.0f;
    std::string text;
    bool        boolean = false;
    // Holds which object is meant, not its handle. The handle is fetched when the call runs, so a
    // table built before the objects are renewed still refers to the current ones.
    Target      target  = kCamera;
    uint32_t    handle  = 0;

    Arg() {}
    Arg(double v) : type(kNumber), number(float(v)) {}
    Arg(int v) : type(kNumber), number(float(v)) {}
    Arg(const char* s) : type(kString), text(s) {}
    Arg(Target t) : type(kObject), target(t) {}
    // Booleans need this factory. A bare true handed to the constructors would be promoted to int
    // and arrive as the number 1, which would test a different conversion.
    static Arg Bool(bool b)
    {
        Arg a;
        a.type    = kBoolean;
        a.boolean = b;
        return a;
    }
    static Arg Handle(uint32_t h)
    {
        Arg a;
        a.type   = kRawHandle;
        a.handle = h;
        return a;
    }
};
// A default-constructed argument is nil. The named constant lets a table pass an explicit nil,
// which is not the same as leaving the argument out of the call.
const Arg kNilArg;

// The entry is the bare function name within the camera package. The Lua route prefixes it with
// "camera.", while the native route looks it up under the package name "camera".
struct Call
{
    const char*      entry;
    std::vector<Arg> args;
};

// One result: its type and, for numbers, booleans and handles, its value.
struct Result
{
    // Strings, tables and other types all collapse into kOther with value 0, so a test can tell
    // that something unexpected came back but not what it was. Handles are kept as doubles, which
    // hold a 32-bit handle number exactly.
    enum Type { kNil, kNumber, kBoolean, kHandle, kOther } type;
    double value;
};
typedef std::vector<Result> Results;

// Formats results for failure messages, for example {1, nil, h12}. Nine significant digits are
// enough to tell two different floats apart, so a near miss in a comparison is visible in the
// output.
std::string Show(const Results& r)
{
    std::string out;
    for (const Result& v : r)
    {
        char text[40];
        if (v.type == Result::kNil) std::snprintf(text, sizeof text, "nil");
        else if (v.type == Result::kBoolean) std::snprintf(text, sizeof text, v.value != 0.0 ? "true" : "false");
        else if (v.type == Result::kHandle) std::snprintf(text, sizeof text, "h%u", unsigned(v.value));
        else if (v.type == Result::kNumber) std::snprintf(text, sizeof text, "%.9g", v.value);
        else std::snprintf(text, sizeof text, "?");
        out += (out.empty() ? "" : ", ") + std::string(text);
    }
    return "{" + out + "}";
}

// Numbers within a relative tolerance of the wanted ones (NaN only for NaN).
bool Near(const Results& got, const std::vector<double>& wanted, double tolerance = 1e-5)
{
    // A different number of results is a mismatch at once, and this also keeps the indexing of
    // wanted below within its bounds.
    if (got.size() != wanted.size()) return false;
    for (size_t i = 0; i < got.size(); ++i)
    {
        if (got[i].type != Result::kNumber) return false;
        if (std::isnan(wanted[i]) != std::isnan(got[i].value)) return false;
        // The tolerance scales with the wanted value but has a floor of 1, so small values are
        // compared absolutely. With the default 1e-5, a wanted 20000 allows a difference of 0.2,
        // while a wanted 0.25 or 0 allows 0.00001. Infinite results are not treated specially.
        if (!std::isnan(wanted[i]) && std::fabs(got[i].value - wanted[i]) > tolerance * std::max(1.0, std::fabs(wanted[i]))) return false;
    }
    return true;
}

// Demands exactly one result of boolean type. The number 1 in place of true is therefore a
// mismatch, as is an additional result after the boolean.
bool IsBoolean(const Results& got, bool wanted) { return got.size() == 1 && got[0].type == Result::kBoolean && (got[0].value != 0.0) == wanted; }

// A game with the camera package opened, a camera object and a light object; the
// kernel's graphics device started on Mesa for the tests that measure the picture.
class CameraPackageTest : public ::testing::Test
{
public:
    // Order matters here: the kernel comes up before its factories are used, the game is made
    // current before its script host is used, and the package is opened before a test names one of
    // its functions. A failed assertion leaves the later pointers null, which TearDown has to cope
    // with.
    void SetUp() override
    {
        PlatformTest::Reset();
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        factory = kernel.GetResourceFactory();
        game    = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        lua  = host->GetLuaState();
        ASSERT_TRUE(host->OpenPackage(FindPackage("camera")));
        // The light exists as a valid object of the wrong kind. Tests pass its handle to show that
        // camera functions check for camera attributes and not merely for a live object.
        object = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeCamera, 0x80000100u);
        light  = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeLight, 0x80000101u);
        ASSERT_TRUE(object && light);
        camera = object->GetCameraAttributes();
    }
    // Runs even when SetUp stopped early, hence the null checks. Objects go first, then the game
    // is withdrawn as the current one before its reference is dropped, and the main render target
    // is unset before the kernel that owns the device shuts down.
    void TearDown() override
    {
        if (object) object->Release();
        if (light) light->Release();
        kernel.SetCurrentGame(nullptr);
        if (game) game->Release();
        kernel.SetMainRenderTarget(nullptr);
        kernel.Shutdown();
        PlatformTest::Reset();
    }

    // The kernel's device on a window of that size, its window target the main render target.
    bool StartDevice(int width, int height)
    {
        // The window size is placed in the environment before the device starts, and ORIENTATION
        // is removed so that a value from the surrounding shell cannot turn the picture and change
        // the expected aspect ratio.
        env.Set("WIDTH", std::to_string(width).c_str()).Set("HEIGHT", std::to_string(height).c_str()).Unset("ORIENTATION");
        device = kernel.GetGFXDevice();
        device->Init(0, 0, uint16_t(width), uint16_t(height), 0, 0, 0, 0, 0, 0, 0, 0);
        GLContext::PinDriverLibraries();
        // On failure device stays set but target stays null and no main render target is
        // installed, so a test must not go on to the projection checks after a false result.
        if (!device->IsInitialized()) return false;
        target = device->GetDefaultRenderTarget();
        kernel.SetMainRenderTarget(target);
        return true;
    }

    // Turns an abstract target into a handle number for the object that exists right now.
    // kAsNumber yields the camera's genuine handle too; what makes it unusable is that the callers
    // send it as a plain number. kOver depends on the table's count at this moment, so it has to
    // be computed afresh for a call and not stored.
    uint32_t HandleOf(Target t)
    {
        switch (t)
        {
        case kCamera:
        case kAsNumber: return host->RegisterHandle(AIScriptHost::kHandleObject, object, false);
        case kLight: return host->RegisterHandle(AIScriptHost::kHandleObject, light, false);
        case kOver: return host->GetHandleCount() + 1;
        default: return 0;
        }
    }

    // Stores the arguments in globals a0, a1 and so on, then runs a small chunk such as "return
    // camera.setFieldOfView(a0, a1)". Going through globals avoids having to write handles, NaN or
    // nil as Lua source text. The globals stay behind, but a later call overwrites those it names,
    // so old values do not reach it.
    Results RunLua(const Call& call)
    {
        std::string text = std::string("return camera.") + call.entry + "(";
        for (size_t i = 0; i < call.args.size(); ++i)
        {
            const Arg& a = call.args[i];
            switch (a.type)
            {
            case Arg::kNil: lua_pushnil(lua); break;
            case Arg::kNumber: lua_pushnumber(lua, a.number); break;
            case Arg::kString: lua_pushstring(lua, a.text.c_str()); break;
            case Arg::kBoolean: lua_pushboolean(lua, a.boolean); break;
            case Arg::kRawHandle: lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(a.handle))); break;
            case Arg::kObject:
                // The number has the value of a valid handle but not its Lua type. The tests
                // expect the package to refuse it, so a handle cannot be made up by arithmetic in
                // a script.
                if (a.target == kAsNumber) lua_pushnumber(lua, HandleOf(a.target));
                else lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(HandleOf(a.target))));
                break;
            }
            const std::string name = "a" + std::to_string(i);
            lua_setglobal(lua, name.c_str());
            text += (i ? ", " : "") + name;
        }
        text += ")";
        // Taken after the arguments have been popped into globals, so whatever lies above this
        // level after the call is a result. It is also the level to which the stack is restored on
        // both the failing and the normal path.
        const int base = lua_gettop(lua);
        Results   out;
        // Loading and running share one error path because both leave their message on top of the
        // stack. The failure is recorded here, which matters for setters: the empty result
        // returned below would otherwise look like a setter's correct answer.
        if (luaL_loadstring(lua, text.c_str()) != 0 || lua_pcall(lua, 0, LUA_MULTRET, 0) != 0)
        {
            ADD_FAILURE() << text << ": " << lua_tostring(lua, -1);
            lua_settop(lua, base);
            return out;
        }
        for (int i = base + 1; i <= lua_gettop(lua); ++i)
        {
            switch (lua_type(lua, i))
            {
            case LUA_TNIL: out.push_back({Result::kNil, 0.0}); break;
            case LUA_TNUMBER: out.push_back({Result::kNumber, lua_tonumber(lua, i)}); break;
            case LUA_TBOOLEAN: out.push_back({Result::kBoolean, double(lua_toboolean(lua, i))}); break;
            case LUA_TLIGHTUSERDATA: out.push_back({Result::kHandle, double(uintptr_t(lua_touserdata(lua, i)))}); break;
            default: out.push_back({Result::kOther, 0.0}); break;
            }
        }
        lua_settop(lua, base);
        return out;
    }

    // Calls the bound function directly with an input and an output array, without Lua in between.
    // The conversion of arguments and results mirrors RunLua case by case; a new argument kind has
    // to be added to both, or the two adapters would no longer be given the same call.
    Results RunNative(const Call& call)
    {
        const NativeAPIFunction function = FindNative("camera", call.entry);
        EXPECT_NE(function, nullptr) << call.entry;
        // The expectation above records the failure but does not stop the test, so the function
        // has to leave here before it would call through a null pointer.
        if (!function) return {};
        // Room for eight arguments and eight results, with no bounds check in the loops below. The
        // longest calls in these tests pass five arguments, such as a handle and four frustum
        // margins.
        Value in[8], out[8];
        for (size_t i = 0; i < call.args.size(); ++i)
        {
            const Arg& a = call.args[i];
            switch (a.type)
            {
            case Arg::kNil: in[i].SetNil(); break;
            case Arg::kNumber: in[i].SetNumber(a.number); break;
            case Arg::kString: in[i].SetString(a.text.c_str()); break;
            case Arg::kBoolean: in[i].SetBoolean(a.boolean); break;
            case Arg::kRawHandle: in[i].SetHandle(a.handle); break;
            case Arg::kObject:
                if (a.target == kAsNumber) in[i].SetNumber(float(HandleOf(a.target)));
                else in[i].SetHandle(HandleOf(a.target));
                break;
            }
        }
        Results   results;
        // The function's return value says how many entries of out it filled. Entries from that
        // count onwards are not read, so a setter that returns 0 produces an empty list, just as
        // in Lua.
        const int count = function(int(call.args.size()), in, out);
        for (int i = 0; i < count; ++i)
        {
            switch (out[i].GetTag())
            {
            case Value::kTagNil: results.push_back({Result::kNil, 0.0}); break;
            case Value::kTagNumber: results.push_back({Result::kNumber, double(out[i].GetNumber())}); break;
            case Value::kTagBoolean: results.push_back({Result::kBoolean, out[i].GetBoolean() ? 1.0 : 0.0}); break;
            case Value::kTagHandle: results.push_back({Result::kHandle, double(out[i].GetHandle())}); break;
            default: results.push_back({Result::kOther, 0.0}); break;
            }
        }
        return results;
    }

    Results Run(const Call& call, bool native) { return native ? RunNative(call) : RunLua(call); }

    // Fresh camera and light objects at the origin, the camera looking down -Z.
    void RenewObjects()
    {
        // Releases the old objects before creating new ones, since the replacements use the same
        // two identifiers. Afterwards the cached attribute pointer must be fetched again, because
        // the old one belonged to the released camera. Tests call this to begin a case from
        // default camera values.
        object->Release();
        light->Release();
        object = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeCamera, 0x80000100u);
        light  = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeLight, 0x80000101u);
        camera = object->GetCameraAttributes();
    }

    Kernel&                 kernel = Kernel::GetInstance();
    ScopedEnv               env;
    TempDir                 dir;
    ResourceFactory*        factory = nullptr;
    Game*                   game    = nullptr;
    AIScriptHost*           host    = nullptr;
    lua_State*              lua     = nullptr;
    Object*                 object  = nullptr;
    Object*                 light   = nullptr;
    ObjectCameraAttributes* camera  = nullptr;
    GFXDevice*              device  = nullptr;
    GFXRenderTarget*        target  = nullptr;
};

// The device start is handed to the macro as an expression, so its true or false outcome tells the
// macro whether a GL device is available for the rest of the test.
#define REQUIRE_DEVICE(w, h) \
    VEK_REQUIRE_GL(StartDevice(w, h))

const double kNaN = std::numeric_limits<double>::quiet_NaN();
} // namespace

// Runs each case as a short sequence of calls on a fresh camera and compares what the final getter
// returns. Clamped values show the stored range: UV offsets of 100 and -100 read back as 64 and
// -64, while UV scales of -1 and 100 read back as 0 and 64. Distances, frequency and tiling come
// back unclamped. The two ends of the focus range are independent, so a far end of -5 becomes 0
// even though the near end is 3.
TEST_F(CameraPackageTest, LensAndPostEffectValuesThroughBothAdapters)
{
    struct Case
    {
        std::string         name;
        std::vector<Call>   calls; // the last one's results are checked
        std::vector<double> wanted;
    };
    std::vector<Case> cases = {
        {"field of view 90", {{"setFieldOfView", {kCamera, 90}}, {"getFieldOfView", {kCamera}}}, {90}},
        {"field of view default", {{"getFieldOfView", {kCamera}}}, {22}},
        {"near distance unbounded", {{"setMinViewDistance", {kCamera, -5}}, {"getMinViewDistance", {kCamera}}}, {-5}},
        {"far distance unbounded", {{"setMaxViewDistance", {kCamera, -5}}, {"getMaxViewDistance", {kCamera}}}, {-5}},
        {"aspect ratio scale unbounded", {{"setAspectRatioScale", {kCamera, -5}}, {"getAspectRatioScale", {kCamera}}}, {-5}},
        {"aspect ratio scale of a light", {{"getAspectRatioScale", {kLight}}}, {1}},
        {"aspect ratio scale of handle 0", {{"getAspectRatioScale", {kZero}}}, {1}},
        {"UV offset clamped", {{"setDistortionMapUVOffset", {kCamera, 100, -100}}, {"getDistortionMapUVOffset", {kCamera}}}, {64, -64}},
        {"UV offset inside", {{"setDistortionMapUVOffset", {kCamera, 3.5, -0.25}}, {"getDistortionMapUVOffset", {kCamera}}}, {3.5, -0.25}},
        {"UV scale clamped", {{"setDistortionMapUVScale", {kCamera, -1, 100}}, {"getDistortionMapUVScale", {kCamera}}}, {0, 64}},
        {"UV scale NaN", {{"setDistortionMapUVScale", {kCamera, kNaN, 2}}, {"getDistortionMapUVScale", {kCamera}}}, {0, 2}},
        {"focus far end -5",
         {{"setDepthBlurFocusRangeMin", {kCamera, 3}}, {"setDepthBlurFocusRangeMax", {kCamera, -5}}, {"getDepthBlurFocusRangeMax", {kCamera}}},
         {0}},
        {"focus far end 20000 above the loader's cap", {{"setDepthBlurFocusRangeMax", {kCamera, 20000}}, {"getDepthBlurFocusRangeMax", {kCamera}}}, {20000}},
        {"focus far end leaves the near end",
         {{"setDepthBlurFocusRangeMin", {kCamera, 3}}, {"setDepthBlurFocusRangeMax", {kCamera, 20000}}, {"getDepthBlurFocusRangeMin", {kCamera}}},
         {3}},
        {"focus near end leaves the far end", {{"setDepthBlurFocusRangeMin", {kCamera, 7}}, {"getDepthBlurFocusRangeMax", {kCamera}}}, {9999}},
        {"focus near end NaN", {{"setDepthBlurFocusRangeMin", {kCamera, kNaN}}, {"getDepthBlurFocusRangeMin", {kCamera}}}, {0}},
        {"map amplitude whatever the map factor",
         {{"setDistortionMapFactor", {kCamera, 0}}, {"setDistortionMapAmplitude", {kCamera, 0.5}}, {"getDistortionMapAmplitude", {kCamera}}},
         {0.5}},
        {"map amplitude under a full map factor",
         {{"setDistortionMapFactor", {kCamera, 1}}, {"setDistortionMapAmplitude", {kCamera, 0.5}}, {"getDistortionMapAmplitude", {kCamera}}},
         {0.5}},
        {"frequency any value", {{"setDistortionFrequency", {kCamera, -3}}, {"getDistortionFrequency", {kCamera}}}, {-3}},
        {"tiling any value", {{"setDistortionTiling", {kCamera, 1000}}, {"getDistortionTiling", {kCamera}}}, {1000}},
        {"addressing low bytes",
         {{"setDistortionMapAddressingMode", {kCamera, 257, 2}}, {"getDistortionMapAddressingMode", {kCamera}}}, {1, 2}},
        // Negative gives 0; beyond 32 bits saturates to 0xFFFFFFFF, whose low byte is 255.
        {"addressing truncated to unsigned",
         {{"setDistortionMapAddressingMode", {kCamera, -1, 5e9}}, {"getDistortionMapAddressingMode", {kCamera}}}, {0, 255}},
    };
    // Every factor clamped to [0, 1]; NaN gives 0.
    const std::pair<const char*, const char*> factors[] = {
        {"setMotionBlurFactor", "getMotionBlurFactor"},         {"setVelocityBlurFactor", "getVelocityBlurFactor"},
        {"setDepthBlurFactor", "getDepthBlurFactor"},           {"setDistortionFactor", "getDistortionFactor"},
        {"setDistortionAmplitude", "getDistortionAmplitude"},   {"setDistortionMapFactor", "getDistortionMapFactor"},
        {"setDistortionMapAmplitude", "getDistortionMapAmplitude"},
    };
    // Covers above, below, NaN, inside and exactly on the upper bound. The seven pairs of
    // functions above combined with these five inputs add 35 cases to the table.
    const std::pair<double, double> clamps[] = {{1.5, 1}, {-0.5, 0}, {kNaN, 0}, {0.25, 0.25}, {1, 1}};
    for (const auto& f : factors)
        for (const auto& c : clamps)
            cases.push_back({std::string(f.first) + " " + std::to_string(c.first), {{f.first, {kCamera, c.first}}, {f.second, {kCamera}}}, {c.second}});

    for (bool native : {false, true})
        for (const Case& c : cases)
        {
            // Without fresh objects, cases that read a default, such as the field of view of 22 or
            // the far focus distance of 9999, would see what an earlier case had set.
            RenewObjects();
            Results got;
            for (const Call& call : c.calls)
            {
                // got is overwritten by each call, so after the loop it holds the last call's
                // answer. The setters before it are checked to be empty on the way.
                got = Run(call, native);
                // Setters give nothing back.
                if (&call != &c.calls.back()) { EXPECT_TRUE(got.empty()) << c.name << ": " << call.entry; }
            }
            EXPECT_TRUE(Near(got, c.wanted)) << (native ? "native: " : "Lua: ") << c.name << ": got " << Show(got);
        }

    // 90 degrees is stored as the float product with the engine's degree factor.
    RenewObjects();
    // Reads the attribute itself as well, because a getter and setter with the same wrong factor
    // would cancel out. Scripts speak degrees while the attribute is in radians. The first check
    // is exact and pins the float multiplication, the second compares it with a quarter turn.
    RunNative({"setFieldOfView", {kCamera, 90}});
    EXPECT_EQ(camera->GetFieldOfView(), 90.0f * 0.017453292f);
    EXPECT_NEAR(camera->GetFieldOfView(), 1.5707964f, 1e-7f);
}

// Goes through four unusable targets: a light, handle 0, a number past the handle table and the
// camera's handle sent as a number. Getters must answer a fixed neutral value of the right type
// and count, setters must answer nothing, and the real camera must be exactly as it was.
TEST_F(CameraPackageTest, UnusableHandlesGiveNeutralResultsAndChangeNothing)
{
    struct Getter
    {
        Call    call;
        Results neutral;
    };
    const Result n0 = {Result::kNumber, 0.0}, nil = {Result::kNil, 0.0}, no = {Result::kBoolean, 0.0};
    auto getters = [&](Target t) {
        std::vector<Getter> list;
        for (const char* e : {"getFieldOfView", "getMinViewDistance", "getMaxViewDistance", "getMotionBlurFactor", "getVelocityBlurFactor",
                              "getDepthBlurFactor", "getDepthBlurFocusRangeMin", "getDepthBlurFocusRangeMax", "getDistortionFactor",
                              "getDistortionAmplitude", "getDistortionFrequency", "getDistortionTiling", "getDistortionMapFactor",
                              "getDistortionMapAmplitude"})
            list.push_back({{e, {t}}, {n0}});
        // The neutral answer is 1 and not 0, since this value is a multiplier: a script that goes
        // on to multiply by it leaves its own number unchanged.
        list.push_back({{"getAspectRatioScale", {t}}, {{Result::kNumber, 1.0}}});
        for (const char* e : {"getDistortionMapUVOffset", "getDistortionMapUVScale", "getDistortionMapAddressingMode"})
            list.push_back({{e, {t}}, {n0, n0}});
        list.push_back({{"projectPoint", {t, 1, 2, 3}}, {n0, n0, n0}});
        list.push_back({{"unprojectPoint", {t, 1, 2, 3}}, {n0, n0, n0}});
        list.push_back({{"isPointInFrustum", {t, 0, 0, -10}}, {no}});
        list.push_back({{"isSphereInFrustum", {t, 0, 0, -10, 5}}, {no}});
        list.push_back({{"createDistortionMesh", {t}}, {nil}});
        list.push_back({{"getDistortionMesh", {t}}, {nil}});
        return list;
    };
    auto setters = [](Target t) {
        return std::vector<Call>{
            {"setFieldOfView", {t, 45}},          {"setMinViewDistance", {t, 3}},       {"setMaxViewDistance", {t, 30}},
            {"setAspectRatioScale", {t, 2}},      {"setMotionBlurFactor", {t, 0.5}},    {"setVelocityBlurFactor", {t, 0.5}},
            {"setDepthBlurFactor", {t, 0.5}},     {"setDepthBlurFocusRangeMin", {t, 4}}, {"setDepthBlurFocusRangeMax", {t, 5}},
            {"setDistortionFactor", {t, 0.5}},    {"setDistortionAmplitude", {t, 0.5}}, {"setDistortionFrequency", {t, 4}},
            {"setDistortionTiling", {t, 4}},      {"setDistortionMapFactor", {t, 0.5}}, {"setDistortionMapAmplitude", {t, 0.5}},
            {"setDistortionMapUVOffset", {t, 2, 2}}, {"setDistortionMapUVScale", {t, 2, 2}},
            {"setDistortionMapAddressingMode", {t, 1, 1}}, {"setDistortionMap", {t, "", 1}},
            {"enableDistortionMesh", {t, Arg::Bool(false)}}, {"setDistortionMeshClearFlag", {t, Arg::Bool(true)}},
            {"setDistortionMeshClearColor", {t, 1, 1, 1}}, {"setFrustumMargins", {t, 1, 1, 1, 1}},
        };
    };
    // The camera's state as the package can change it.
    auto state = [&] {
        // Goes through the camera member at the time of the call and returns a plain list of
        // doubles, so two snapshots can be compared with ==. For two-part values just one
        // component is sampled, and the clear colour is represented by its first byte.
        const ObjectCameraAttributes& c = *camera;
        return std::vector<double>{c.GetFieldOfView(), c.GetMinViewDistance(), c.GetMaxViewDistance(), c.GetAspectRatioScale(),
                                   c.GetMotionBlurFactor(), c.GetVelocityBlurFactor(), c.GetDepthBlurFactor(),
                                   c.GetDepthBlurFocusRangeMin(), c.GetDepthBlurFocusRangeMax(), c.GetDistortionFactor(),
                                   c.GetDistortionAmplitude(), c.GetDistortionFrequency(), c.GetDistortionTiling(),
                                   c.GetDistortionMapFactor(), c.GetDistortionMapAmplitude(), c.GetDistortionMapUVOffset()[0],
                                   c.GetDistortionMapUVScale()[1], double(c.GetDistortionMapAddressingMode()[0]),
                                   double(c.GetDistortionMapType()), double(c.IsDistortionMeshEnabled()),
                                   double(c.IsDistortionMeshClear()), double(c.GetDistortionMeshClearColor()[0]),
                                   c.GetFrustumMargins()[0], double(c.GetDistortionMesh() != nullptr)};
    };
    GFXPixelMap* map = static_cast<GFXPixelMap*>(factory->NewResource(kResourceTypePixelMap, String("Pix")));
    ASSERT_NE(map, nullptr);
    // Gives the camera a map before the snapshot. The setter list contains a call with an empty
    // map name, which would clear it on a usable camera, so a call that wrongly got through would
    // change the map type and the reference count checked at the end.
    camera->SetDistortionPixelMap(map);
    const std::vector<double> before   = state();
    // createDistortionMesh on a usable camera makes an unnamed resource. This count must be the
    // same at the end, which shows that a refused call does not create a mesh and then leave it
    // behind.
    const uint32_t            unnamed  = factory->CountUnnamed();
    for (bool native : {false, true})
        for (Target t : {kLight, kZero, kOver, kAsNumber})
        {
            for (const Getter& g : getters(t))
            {
                const Results got = Run(g.call, native);
                // Size, type and value must agree exactly. Once the size differs, same is false
                // and the loop does not run, so neither list is indexed past its end.
                bool same = got.size() == g.neutral.size();
                for (size_t i = 0; same && i < got.size(); ++i) same = got[i].type == g.neutral[i].type && got[i].value == g.neutral[i].value;
                EXPECT_TRUE(same) << (native ? "native " : "Lua ") << g.call.entry << " target " << t << ": got " << Show(got);
            }
            for (const Call& s : setters(t)) EXPECT_TRUE(Run(s, native).empty()) << s.entry;
            EXPECT_EQ(state(), before) << (native ? "native" : "Lua") << " target " << t;
        }
    EXPECT_EQ(factory->CountUnnamed(), unnamed);
    // One reference is this test's own from NewResource and the other is the camera's. Both must
    // still be there after the refused calls.
    EXPECT_EQ(map->GetRefCount(), 2u);
    camera->SetDistortionPixelMap(nullptr);
    map->Release();
}

// Checks how a name and a type number select the camera's map. Type 1 looks up a texture and type
// 5 a pixel map, and the camera holds one or the other, so setting one removes the other. An empty
// name, nil or a boolean clears the map whatever the type, whereas an unknown name or another type
// leaves it as it was.
TEST_F(CameraPackageTest, DistortionMapByNameAndType)
{
    GFXTexture*  tex      = static_cast<GFXTexture*>(factory->NewResource(kResourceTypeTexture, String("Tex")));
    GFXPixelMap* pix      = static_cast<GFXPixelMap*>(factory->NewResource(kResourceTypePixelMap, String("Pix")));
    GFXTexture*  levelTex = static_cast<GFXTexture*>(factory->NewResource(kResourceTypeTexture, String("Levels/Tex")));
    ASSERT_TRUE(tex && pix && levelTex);
    enum Map { kNone, kTex, kPix };
    struct Case
    {
        const char* name;
        Map         start;
        Arg         mapName;
        Arg         type;
        Map         wanted;
    };
    // The type is reduced to its low byte before it is compared: 257 is 256 + 1 and acts as 1, and
    // 261 is 256 + 5 and acts as 5. Types 0, 2 and 6 match neither kind, so a name that does exist
    // still changes nothing.
    const Case cases[] = {
        {"texture", kNone, "Tex", 1, kTex},
        {"pixel map", kNone, "Pix", 5, kPix},
        {"texture replaces the pixel map", kPix, "Tex", 1, kTex},
        {"pixel map replaces the texture", kTex, "Pix", 5, kPix},
        {"the same texture again", kTex, "Tex", 1, kTex},
        {"the same pixel map again", kPix, "Pix", 5, kPix},
        {"type 2 does nothing", kTex, "Pix", 2, kTex},
        {"type 0 does nothing", kTex, "Tex", 0, kTex},
        {"type 6 does nothing", kPix, "Tex", 6, kPix},
        {"257 is a texture", kNone, "Tex", 257, kTex},
        {"261 is a pixel map", kTex, "Pix", 261, kPix},
        {"empty name clears a texture", kTex, "", 1, kNone},
        {"empty name clears a pixel map", kPix, "", 1, kNone},
        {"empty name clears whatever the type", kPix, "", 0, kNone},
        {"nil clears", kTex, kNilArg, 5, kNone},
        {"a boolean clears", kPix, Arg::Bool(true), 5, kNone},
        {"a missing texture keeps the map", kPix, "Missing", 1, kPix},
        {"a missing pixel map keeps the map", kTex, "Missing", 5, kTex},
    };
    for (bool native : {false, true})
        for (const Case& c : cases)
        {
            // Puts the camera into the starting state directly and not through the package. The
            // next line passes null for a texture start, and that must leave the texture just set
            // in place, or the cases that begin with a texture would begin with nothing.
            camera->SetDistortionTexture(c.start == kTex ? tex : nullptr);
            camera->SetDistortionPixelMap(c.start == kPix ? pix : nullptr);
            // Begins after the starting state is set, so what it records belongs to the call under
            // test. The cases about a missing resource need at least one entry.
            LogCapture log;
            const Results got = Run({"setDistortionMap", {kCamera, c.mapName, c.type}}, native);
            const char*   how = native ? "native: " : "Lua: ";
            EXPECT_TRUE(got.empty()) << how << c.name;
            EXPECT_EQ(camera->GetDistortionMapType(), c.wanted == kTex ? 1u : c.wanted == kPix ? 5u : 0u) << how << c.name;
            EXPECT_EQ(camera->GetDistortionTexture(), c.wanted == kTex ? tex : nullptr) << how << c.name;
            EXPECT_EQ(camera->GetDistortionPixelMap(), c.wanted == kPix ? pix : nullptr) << how << c.name;
            // The camera holds one reference on its map; the request's went back.
            EXPECT_EQ(tex->GetRefCount(), c.wanted == kTex ? 2u : 1u) << how << c.name;
            EXPECT_EQ(pix->GetRefCount(), c.wanted == kPix ? 2u : 1u) << how << c.name;
            if (std::string(c.name).find("missing") != std::string::npos) { EXPECT_FALSE(log.Entries().empty()) << how << c.name; }
        }

    // Inside a model named Levels/Boss the name is looked up under the model's folder.
    AIModel* model = static_cast<AIModel*>(AIModel::Create());
    // With this model on top of the instance stack, the name "Tex" resolves to "Levels/Tex". The
    // plain "Tex" resource also exists at this point, so the check below shows that the folder's
    // own resource wins.
    model->SetName(String("Levels/Boss"));
    AIInstance instance;
    instance.SetModel(model);
    ASSERT_TRUE(AIInstanceStack::Push(&instance));
    for (bool native : {false, true})
    {
        // Clearing first makes the second adapter's pass prove something. Otherwise the texture
        // from the first pass would still be there even if the native call did nothing.
        camera->SetDistortionTexture(nullptr);
        Run({"setDistortionMap", {kCamera, "Tex", 1}}, native);
        EXPECT_EQ(camera->GetDistortionTexture(), levelTex) << native;
        EXPECT_EQ(levelTex->GetRefCount(), 2u) << native;
    }
    // The stack was given the address of a local instance, so it has to be popped before that
    // instance goes out of scope. The instance then lets go of the model before the test drops its
    // own reference.
    AIInstanceStack::Pop();
    instance.SetModel(nullptr);
    model->Release();

    camera->SetDistortionTexture(nullptr);
    for (Resource* r : std::initializer_list<Resource*>{tex, pix, levelTex}) r->Release();
}

// Follows a distortion mesh from creation through replacement to the end of its camera. The camera
// owns the mesh, and a handle merely names it: handles do not add to the reference count, and they
// stop resolving once the mesh is destroyed.
TEST_F(CameraPackageTest, DistortionMeshHandlesAndFlags)
{
    // Taken once, before both passes. A pass has to return to this number, so a mesh leaked by the
    // Lua pass would also upset the native one.
    const uint32_t unnamed = factory->CountUnnamed();
    for (bool native : {false, true})
    {
        const char* how = native ? "native" : "Lua";
        RenewObjects();
        Results none = Run({"getDistortionMesh", {kCamera}}, native);
        ASSERT_EQ(none.size(), 1u);
        EXPECT_EQ(none[0].type, Result::kNil) << how;

        // A new empty temporary mesh that only the camera references.
        const Results first = Run({"createDistortionMesh", {kCamera}}, native);
        ASSERT_EQ(first.size(), 1u);
        ASSERT_EQ(first[0].type, Result::kHandle) << how;
        const uint32_t h1 = uint32_t(first[0].value);
        GFXMesh*       m1 = static_cast<GFXMesh*>(host->GetHandleTarget(h1, AIScriptHost::kHandleMesh));
        ASSERT_NE(m1, nullptr) << how;
        EXPECT_EQ(camera->GetDistortionMesh(), m1);
        // The count of 1 is the camera's reference. The creating function must have given its own
        // back, and the handle returned to the script does not hold one.
        EXPECT_EQ(m1->GetRefCount(), 1u) << how;
        EXPECT_EQ(m1->GetSubsetCount(), 0u) << how;
        EXPECT_EQ(factory->CountUnnamed(), unnamed + 1) << how;

        // A second one replaces it; the first is destroyed and its handle names nothing.
        const Results second = Run({"createDistortionMesh", {kCamera}}, native);
        ASSERT_EQ(second.size(), 1u);
        const uint32_t h2 = uint32_t(second[0].value);
        GFXMesh*       m2 = static_cast<GFXMesh*>(host->GetHandleTarget(h2, AIScriptHost::kHandleMesh));
        ASSERT_NE(m2, nullptr);
        EXPECT_EQ(camera->GetDistortionMesh(), m2);
        EXPECT_EQ(m2->GetRefCount(), 1u);
        // Still one more than at the start and not two, which shows that replacing the mesh
        // released the first one.
        EXPECT_EQ(factory->CountUnnamed(), unnamed + 1) << how;
        EXPECT_EQ(host->GetHandleTarget(h1, AIScriptHost::kHandleMesh), nullptr) << how;
        // A mesh getter given the first handle answers its neutral result.
        // What a mesh operation reads from the first handle: nothing, so it answers neutrally
        // instead of reaching the destroyed mesh.
        VekX::AIVariable meshArgument[1], unused[1];
        meshArgument[0].SetHandle(h1);
        AIScriptAPI::Call meshCall(1, meshArgument, unused);
        EXPECT_EQ(meshCall.GetTarget(0, AIScriptHost::kHandleMesh), nullptr) << how;

        // Two handles to the same mesh.
        const Results a = Run({"getDistortionMesh", {kCamera}}, native), b = Run({"getDistortionMesh", {kCamera}}, native);
        ASSERT_TRUE(a.size() == 1 && b.size() == 1);
        // Each request registers a new handle, even for a mesh that already has one. Scripts
        // therefore cannot compare two handles to learn whether they name the same mesh.
        EXPECT_NE(a[0].value, b[0].value) << how;
        EXPECT_EQ(host->GetHandleTarget(uint32_t(a[0].value), AIScriptHost::kHandleMesh), m2);
        EXPECT_EQ(host->GetHandleTarget(uint32_t(b[0].value), AIScriptHost::kHandleMesh), m2);
        EXPECT_EQ(m2->GetRefCount(), 1u);

        // The object's end takes the mesh with it, and its handles.
        object->Release();
        object = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeCamera, 0x80000100u);
        camera = object->GetCameraAttributes();
        EXPECT_EQ(host->GetHandleTarget(h2, AIScriptHost::kHandleMesh), nullptr) << how;
        EXPECT_EQ(factory->CountUnnamed(), unnamed) << how;

        // Flags and the clear colour, by the clamping conversion.
        Run({"enableDistortionMesh", {kCamera, Arg::Bool(false)}}, native);
        EXPECT_FALSE(camera->IsDistortionMeshEnabled()) << how;
        Run({"enableDistortionMesh", {kCamera, 0}}, native); // the number 0 is true
        EXPECT_TRUE(camera->IsDistortionMeshEnabled()) << how;
        Run({"setDistortionMeshClearFlag", {kCamera, Arg::Bool(true)}}, native);
        EXPECT_TRUE(camera->IsDistortionMeshClear()) << how;
        Run({"setDistortionMeshClearFlag", {kCamera, kNilArg}}, native);
        EXPECT_FALSE(camera->IsDistortionMeshClear()) << how;
        Run({"setDistortionMeshClearColor", {kCamera, 1, 0.5, 2}}, native);
        // Points into the camera's own storage and is not a copy. The second colour check relies
        // on this: it reads the same pointer again after the next call has changed the bytes.
        const uint8_t* rgb = camera->GetDistortionMeshClearColor();
        // Components are clamped to [0, 1], multiplied by 255 and cut off, not rounded: 0.5 gives
        // 127.5 and so 127, and 2 is clamped to 1 and gives 255. In the following call, -200 and
        // NaN both end as 0.
        EXPECT_EQ(std::vector<int>({rgb[0], rgb[1], rgb[2]}), std::vector<int>({255, 127, 255})) << how;
        Run({"setDistortionMeshClearColor", {kCamera, 200, -200, kNaN}}, native);
        EXPECT_EQ(std::vector<int>({rgb[0], rgb[1], rgb[2]}), std::vector<int>({255, 0, 0})) << how;
    }
}

// ---- the picture: a 640 x 480 window, the full viewport

TEST_F(CameraPackageTest, ProjectionOfTheMainTarget)
{
    // Projects known points, then takes the answers back through unprojection, for several
    // rotations, pixel shapes and aspect scales. Later parts replace the target itself, to show
    // when the camera recomputes its matrices and when it keeps the old ones.
    REQUIRE_DEVICE(640, 480);
    // The default field of view of 22 degrees acts as the angle between the view axis and the top
    // edge, not the full opening. At depth 10 the top edge is therefore at 10 * tan(22 degrees),
    // about 4.04026, which is the y used in the table.
    const double tan22 = std::tan(22.0 * 3.14159265358979 / 180.0);
    const double xEdge = 10.0 * tan22 / 0.75; // where x reaches 1 at depth 10
    struct Case
    {
        const char*         name;
        int16_t             rotation;
        float               pixelShape;
        float               aspectScale;
        std::vector<double> point;
        std::vector<double> wanted;
    };
    // The ratio of 480 to 640 is 0.75, so x = 5.387 at depth 10 gives 5.387 * 0.75 / 4.0403 = 1.
    // An aspect scale of 2 doubles that to 2, and a pixel shape of 2 halves it to 0.5. Depth runs
    // from -1 at distance 0.1 to 1 at 1000; at 10 it is (1000.1 - 200 / 10) / 999.9 = 0.980198.
    const Case cases[] = {
        {"near", 0, 1, 1, {0, 0, -0.1}, {0, 0, -1}},
        {"far", 0, 1, 1, {0, 0, -1000}, {0, 0, 1}},
        {"depth 10", 0, 1, 1, {0, 0, -10}, {0, 0, 0.980198}},
        {"top edge", 0, 1, 1, {0, 4.0402627, -10}, {0, 1, 0.980198}},
        {"right edge", 0, 1, 1, {5.3870168, 0, -10}, {1, 0, 0.980198}},
        {"aspect ratio scale 2", 0, 1, 2, {5.3870168, 0, -10}, {2, 0, 0.980198}},
        {"pixel aspect 2 halves the ratio", 0, 2, 1, {5.3870168, 0, -10}, {0.5, 0, 0.980198}},
        {"180: ahead", 180, 1, 1, {0, 0, -10}, {0, 0, 0.980198}},
        {"180: top edge", 180, 1, 1, {0, 4.0402627, -10}, {0, 1, 0.980198}},
        {"180: right edge", 180, 1, 1, {5.3870168, 0, -10}, {1, 0, 0.980198}},
        // A quarter turn exchanges the picture's sides: the ratio is inverted.
        {"90: ahead", 90, 1, 1, {0, 0, -10}, {0, 0, 0.980198}},
        {"90: top edge", 90, 1, 1, {0, 4.0402627, -10}, {0, 1, 0.980198}},
        {"90: right side", 90, 1, 1, {xEdge * 0.75 * 0.75, 0, -10}, {1, 0, 0.980198}},
        {"-90: top edge", -90, 1, 1, {0, 4.0402627, -10}, {0, 1, 0.980198}},
        {"-90: right side", -90, 1, 1, {xEdge * 0.75 * 0.75, 0, -10}, {1, 0, 0.980198}},
        {"-90: off both axes", -90, 1, 1, {1, 2, -10}, {1.0 / 0.75 / tan22 / 10.0, 2.0 / tan22 / 10.0, 0.980198}},
    };
    for (bool native : {false, true})
        for (const Case& c : cases)
        {
            const char* how = native ? "native: " : "Lua: ";
            RenewObjects();
            // Rotation and pixel shape belong to the device and outlive a case, so both are set
            // every time and put back to 0 and 1 after the loops.
            device->SetViewportRotation(c.rotation);
            device->SetPixelAspectRatio(c.pixelShape);
            camera->SetAspectRatioScale(c.aspectScale);
            const Results got = Run({"projectPoint", {kCamera, c.point[0], c.point[1], c.point[2]}}, native);
            EXPECT_TRUE(Near(got, c.wanted, 2e-5)) << how << c.name << ": got " << Show(got);
            // The return trip reads three components of got. With fewer, the indexing would run
            // past the end, and the mismatch has already been reported above.
            if (got.size() != 3) continue;
            // And back.
            const Results back = Run({"unprojectPoint", {kCamera, got[0].value, got[1].value, got[2].value}}, native);
            // The return trip needs a looser tolerance because depth values crowd together far
            // away. Near distance 1000, one float step in projected depth is worth roughly 0.3
            // units, and 2e-3 relative allows 2 units there.
            EXPECT_TRUE(Near(back, c.point, 2e-3)) << how << c.name << ": back " << Show(back);
        }
    device->SetViewportRotation(0);
    device->SetPixelAspectRatio(1.0f);

    // A camera drawing into a render map draws a square picture whatever the surface.
    RenewObjects();
    // For a ratio of 1 the right edge lies as far out as the top edge, so x = 4.0402627 at depth
    // 10 now projects to 1, where the window would have needed 5.387.
    GFXRenderMap* map = VEK_NEW(GFXRenderMap, kMemoryTagTextures);
    camera->SetRenderMap(map);
    EXPECT_TRUE(Near(RunNative({"projectPoint", {kCamera, 4.0402627, 0, -10}}), {1, 0, 0.980198}, 2e-5));
    EXPECT_TRUE(Near(RunLua({"projectPoint", {kCamera, 4.0402627, 0, -10}}), {1, 0, 0.980198}, 2e-5));
    camera->SetRenderMap(nullptr);
    map->Release();

    // Without a picture to measure the camera keeps its matrices: the scale of 2 set after the
    // last refresh does not show.
    GFXRenderTarget* empty = VEK_NEW(GFXRenderTarget, kMemoryTagNone);
    for (bool native : {false, true})
    {
        RenewObjects();
        target->m_viewport[2] = 1.0f;
        kernel.SetMainRenderTarget(target);
        // This query makes the camera compute matrices with the aspect scale of 1. It must come
        // before the scale changes, since these are the matrices that the following steps expect
        // to find kept.
        ASSERT_TRUE(Near(Run({"projectPoint", {kCamera, 5.3870168, 0, -10}}, native), {1, 0, 0.980198}, 2e-5));
        camera->SetAspectRatioScale(2.0f);
        kernel.SetMainRenderTarget(empty); // a surface of width 0
        // Three states offer no usable picture: a target of width 0, no main target, and a
        // viewport entry of 0.0009. In all three x stays at 1, the old scale's answer.
        EXPECT_TRUE(Near(Run({"projectPoint", {kCamera, 5.3870168, 0, -10}}, native), {1, 0, 0.980198}, 2e-5)) << native;
        kernel.SetMainRenderTarget(nullptr);
        EXPECT_TRUE(Near(Run({"unprojectPoint", {kCamera, 1, 0, 0.980198}}, native), {5.3870168, 0, -10}, 2e-3)) << native;
        kernel.SetMainRenderTarget(target);
        target->m_viewport[2] = 0.0009f;
        EXPECT_TRUE(Near(Run({"projectPoint", {kCamera, 5.3870168, 0, -10}}, native), {1, 0, 0.980198}, 2e-5)) << native;
        target->m_viewport[2] = 1.0f;
        // With a usable viewport again, the pending scale takes effect and the same point moves
        // from 1 to 2. This shows the earlier answers came from retained matrices and that the new
        // scale had not been lost.
        EXPECT_TRUE(Near(Run({"projectPoint", {kCamera, 5.3870168, 0, -10}}, native), {2, 0, 0.980198}, 2e-5)) << native;
    }
    kernel.SetMainRenderTarget(target);
    empty->Release();
}

// Checks the inside and outside decision at its exact borders and then the margins. A point counts
// as inside at distance 0 from a plane, while a sphere needs distance plus radius to be greater
// than 0, so one that just touches from outside is rejected.
TEST_F(CameraPackageTest, FrustumTestsAndMargins)
{
    REQUIRE_DEVICE(640, 480);
    for (bool native : {false, true})
    {
        const char* how = native ? "native" : "Lua";
        RenewObjects();
        // Besides giving the answer, a query brings the camera's planes up to date. Code below
        // that reads GetFrustum() depends on a query having run since the last change.
        auto point = [&](const Vector3& p) {
            const Results r = Run({"isPointInFrustum", {kCamera, double(p.x), double(p.y), double(p.z)}}, native);
            EXPECT_EQ(r.size(), 1u);
            return r.size() == 1 && r[0].type == Result::kBoolean && r[0].value != 0.0;
        };
        auto sphere = [&](const Vector3& p, float radius) {
            const Results r = Run({"isSphereInFrustum", {kCamera, double(p.x), double(p.y), double(p.z), double(radius)}}, native);
            EXPECT_EQ(r.size(), 1u);
            return r.size() == 1 && r[0].type == Result::kBoolean && r[0].value != 0.0;
        };
        EXPECT_TRUE(point(Vector3(0.0f, 0.0f, -10.0f))) << how;
        EXPECT_FALSE(point(Vector3(0.0f, 0.0f, 10.0f))) << how;
        EXPECT_FALSE(point(Vector3(0.0f, 0.0f, -1001.0f))) << how;

        // A point exactly on the near plane is inside; one a step outside it is not.
        const Plane near = camera->GetFrustum().planes[Frustum::kNear];
        // The camera looks down -Z from the origin, so the plane equation reduces to c * z + d =
        // 0. The division may be off by a rounding step, so the loop moves z one float at a time,
        // towards 0 if the point is too deep and towards -1 if it is too near, until the distance
        // is exactly 0.
        float       z    = -near.d / near.c;
        for (int i = 0; i < 64 && near.GetDistance(Vector3(0.0f, 0.0f, z)) != 0.0f; ++i)
            z = std::nextafter(z, near.GetDistance(Vector3(0.0f, 0.0f, z)) > 0.0f ? 0.0f : -1.0f);
        ASSERT_EQ(near.GetDistance(Vector3(0.0f, 0.0f, z)), 0.0f) << how;
        EXPECT_TRUE(point(Vector3(0.0f, 0.0f, z))) << how;
        // Towards 1 means closer to the camera, as z is negative. A single float step is enough to
        // fall outside the near plane.
        EXPECT_FALSE(point(Vector3(0.0f, 0.0f, std::nextafter(z, 1.0f)))) << how;

        // Spheres left of the view: only the left plane has the centre outside.
        const Plane   left   = camera->GetFrustum().planes[Frustum::kLeft];
        const Vector3 centre(-7.0f, 0.0f, -10.0f);
        // The left edge at depth 10 is near x = -5.387, so a centre at -7 is about 1.42 units
        // outside when measured along the plane's normal. d is negative there, and -d is the
        // radius that just touches. Dividing by 0.9 gives about 1.58, which reaches in.
        const float   d = left.GetDistance(centre);
        ASSERT_LT(d, 0.0f);
        EXPECT_FALSE(sphere(centre, -d)) << how << ": touching from outside";
        EXPECT_TRUE(sphere(centre, -d / 0.9f)) << how << ": 0.9 radius outside";
        const Vector3 inside(-5.0f, 0.0f, -10.0f);
        const float   di = left.GetDistance(inside);
        ASSERT_GT(di, 0.0f);
        EXPECT_TRUE(sphere(inside, 0.0f)) << how;
        // The centre is about 0.34 units inside. A radius of -0.34 brings the sum to 0 and fails,
        // while half of that leaves about 0.17 and passes.
        EXPECT_FALSE(sphere(inside, -di)) << how << ": a negative radius shrinks the allowance";
        EXPECT_TRUE(sphere(inside, -di * 0.5f)) << how;

        // Margins widen their side when the planes are next rebuilt.
        const Vector3 onLeft = centre - left.GetNormal() * d; // on the left plane
        const Vector3 out1 = onLeft - left.GetNormal() * 1.0f, out3 = onLeft - left.GetNormal() * 3.0f;
        const Plane   right = camera->GetFrustum().planes[Frustum::kRight];
        const Vector3 outRight = Vector3(7.0f, 0.0f, -10.0f);
        ASSERT_LT(right.GetDistance(outRight), 0.0f);
        EXPECT_FALSE(point(out1)) << how;
        Run({"setFrustumMargins", {kCamera, 0, -2, -1, 0}}, native);
        EXPECT_FALSE(point(out1)) << how << ": margins of 0 or below";
        EXPECT_FALSE(point(outRight)) << how << ": margins of 0 or below";
        Run({"setFrustumMargins", {kCamera, 2, 0, 0, 0}}, native);
        // Read before another query on purpose. The setter must only record the margin, so the
        // plane's d is still exactly the copy taken earlier; the point query on the next line is
        // what rebuilds the planes.
        EXPECT_EQ(camera->GetFrustum().planes[Frustum::kLeft].d, left.d) << how << ": stored, not applied";
        // A margin of 2 turns the distance of -1 into 1, so out1 is inside. out3 goes from -3 to
        // -1 and stays outside as a point, but a sphere of radius 1.5 around it reaches in by 0.5.
        EXPECT_TRUE(point(out1)) << how;
        EXPECT_FALSE(point(out3)) << how;
        EXPECT_TRUE(sphere(out3, 1.5f)) << how;
        // The planes the renderer culls with carry the margin.
        EXPECT_NEAR(camera->GetFrustum().planes[Frustum::kLeft].d, left.d + 2.0f, 1e-4f) << how;
        // A change of transform must not lose the margin: the plane still has to carry the added 2
        // afterwards.
        camera->OnTransformChanged();
        EXPECT_NEAR(camera->GetFrustum().planes[Frustum::kLeft].d, left.d + 2.0f, 1e-4f) << how;
    }
}

// A field of view of 0 or 180 degrees makes a projection of infinite or undefined entries; the
// operations answer what the matrices give, and the next valid field of view mends them.
TEST_F(CameraPackageTest, DegenerateFieldsOfViewAnswerAndRecover)
{
    REQUIRE_DEVICE(640, 480);
    for (bool native : {false, true})
        for (double degrees : {0.0, 180.0})
        {
            RenewObjects();
            Run({"setFieldOfView", {kCamera, degrees}}, native);
            const Results p = Run({"projectPoint", {kCamera, 1, 2, -10}}, native);
            const Results u = Run({"unprojectPoint", {kCamera, 0.5, 0.5, 0.5}}, native);
            ASSERT_EQ(p.size(), 3u);
            ASSERT_EQ(u.size(), 3u);
            // Just the count and type of the answers are fixed here. The values may be infinite or
            // NaN, so comparing them would tie the test to the arithmetic of a broken matrix.
            for (const Results* r : {&p, &u})
                for (const Result& v : *r) EXPECT_EQ(v.type, Result::kNumber);
            EXPECT_EQ(Run({"isPointInFrustum", {kCamera, 0, 0, -10}}, native).size(), 1u);
            EXPECT_EQ(Run({"isSphereInFrustum", {kCamera, 0, 0, -10, 1}}, native).size(), 1u);

            // Sets a valid angle on the same camera, without renewing it, so that the correct
            // answers below prove that nothing from the degenerate matrices has stuck.
            Run({"setFieldOfView", {kCamera, 22}}, native);
            EXPECT_TRUE(Near(Run({"projectPoint", {kCamera, 0, 4.0402627, -10}}, native), {0, 1, 0.980198}, 2e-5)) << degrees;
            EXPECT_TRUE(IsBoolean(Run({"isPointInFrustum", {kCamera, 0, 0, -10}}, native), true)) << degrees;
            EXPECT_TRUE(Near(Run({"unprojectPoint", {kCamera, 0, 1, 0.980198}}, native), {0, 4.0402627, -10}, 2e-3)) << degrees;
        }
}

// Repeats a getter, a setter and a projection 10000 times under an allocation watch, through a
// loaded Lua chunk and through direct native calls. Lookups, handle registration and chunk loading
// are done beforehand, so the watched loop contains nothing but the calls.
TEST_F(CameraPackageTest, GettersSettersAndProjectionAllocateNothing)
{
    REQUIRE_DEVICE(640, 480);
    const uint32_t h = HandleOf(kCamera);
    ASSERT_TRUE(Value::ResetStringPool(AIScriptHost::kDefaultNativeStringPoolSize));
    const NativeAPIFunction fov = FindNative("camera", "getFieldOfView"), blur = FindNative("camera", "setMotionBlurFactor"),
                            project = FindNative("camera", "projectPoint");
    ASSERT_TRUE(fov && blur && project);
    // One input array serves three functions. Slot 0 is the handle; slot 1 is both the blur factor
    // and the projected x, and slots 2 and 3 are y and z. The getter reads just the first slot, as
    // its argument count is 1.
    Value in[4], out[4];
    in[0].SetHandle(h);
    in[1].SetNumber(0.5f);
    in[2].SetNumber(0.5f);
    in[3].SetNumber(-10.0f);
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(h)));
    lua_setglobal(lua, "h");
    // The chunk returns a sum of the field of view and the projected z, so it yields a number only
    // if both calls answered with numbers.
    ScriptCallRunner::LuaChunk chunk(lua, "camera.setMotionBlurFactor(h, 0.5) local x, y, z = camera.projectPoint(h, 0.5, 0.5, -10) "
                                          "return camera.getFieldOfView(h) + z");
    ASSERT_TRUE(chunk.Loaded());
    // The first calls make what stays.
    ASSERT_TRUE(chunk.CallGivesNumber());
    ASSERT_EQ(project(4, in, out), 3);

    ScriptCallRunner::NoAllocationWatch watch;
    int good = 0;
    for (int i = 0; i < 10000; ++i)
    {
        good += chunk.CallGivesNumber() ? 1 : 0;
        good += fov(1, in, out) == 1 ? 1 : 0;
        good += blur(2, in, out) == 0 ? 1 : 0;
        good += project(4, in, out) == 3 ? 1 : 0;
    }
    watch.Check();
    // Four checks in each of 10000 rounds. Successes are counted in an integer and compared once
    // at the end, so no test assertion runs inside the watched loop.
    EXPECT_EQ(good, 40000);
    EXPECT_EQ(camera->GetMotionBlurFactor(), 0.5f);
}

// ---- end to end: a model on the camera changes what the next frame draws

namespace
{
// Adds a current game to the rendering fixture, since the scene test needs a script environment
// for its model as well as something to draw.
class CameraModelFrame : public RendererSceneFixture
{
protected:
    void SetUp() override
    {
        RendererSceneFixture::SetUp();
        // A fatal failure in the base SetUp returns from that function only, so it has to be
        // checked here before building on a half-prepared fixture. game then stays null, and
        // TearDown allows for that.
        if (HasFatalFailure()) return;
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
    }
    void TearDown() override
    {
        // The scene lets go of its objects while the game still exists, and the game is released
        // before the base fixture takes down what lies beneath it.
        if (scene) scene->Clear();
        kernel.SetCurrentGame(nullptr);
        if (game) game->Release();
        RendererSceneFixture::TearDown();
    }
    Game* game = nullptr;
};
} // namespace

// Draws the same box twice with a scene update between. The first frame proves that the box is
// visible under the default far distance; without it, a black second frame could just as well mean
// that the box had never been drawn.
TEST_F(CameraModelFrame, OnInitNarrowsTheFarDistanceAndTheBoxIsNoLongerDrawn)
{
    std::filesystem::create_directories(dir.File("Resources/AIModels"));
    // The function is defined on a table named after the model, and this.getObject() gives the
    // camera the model is attached to, so the script needs no handle passed in from the test.
    const std::string onInit = "function Lens.onInit()\n"
                               "  camera.setFieldOfView(this.getObject(), 60)\n"
                               "  camera.setMaxViewDistance(this.getObject(), 50)\n"
                               "end";
    AIModel* model = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe("Lens", {}, {}, {}, {{"onInit", onInit}}));
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->Save());

    // The box is centred 80 units in front of the camera and lies wholly beyond the 50 that the
    // script sets. A box reaching across that distance would be cut, not removed, and the centre
    // pixel could stay red.
    Box(Vector3(0.0f, 0.0f, -80.0f), 20.0f, Material(0xFF0000FF));
    View();
    EXPECT_EQ(Pixel(kSize / 2, kSize / 2), std::vector<int>({255, 0, 0}));

    ASSERT_TRUE(camera->CreateAIController());
    ASSERT_NE(camera->GetAIController()->AddInstance(model), nullptr);
    scene->Update(0.016f, 0);
    // 60 degrees reaches the attribute as about 1.0472 radians, while the distance is stored
    // unconverted. By the end of the update the script's onInit has run, and the next View() draws
    // with these values.
    EXPECT_NEAR(camera->GetCameraAttributes()->GetFieldOfView(), 1.0471976f, 1e-6f);
    EXPECT_EQ(camera->GetCameraAttributes()->GetMaxViewDistance(), 50.0f);
    View();
    EXPECT_EQ(Pixel(kSize / 2, kSize / 2), std::vector<int>({0, 0, 0}));
    // Clears the scene while the test still holds its own reference to the model, so the instance
    // attached to the camera goes first and the model last.
    scene->Clear();
    model->Release();
}
