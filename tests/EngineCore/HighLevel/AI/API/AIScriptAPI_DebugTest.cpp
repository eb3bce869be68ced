/*
 * Tests the script package "debug" by calling its entries through Lua and, where a native binding
 * exists, through that too, and comparing the results with what the engine's own objects report.
 * RunLua and RunNative turn results into tagged strings, so one expected list serves both. The
 * fixture starts a kernel and a game but leaves the graphics device off; tests check what happens
 * without it, then start it with REQUIRE_DEVICE. DrawFrame then produces one frame with known
 * statistics and one program pair, on which the counter, program list and handler tests build.
 */
#include <gtest/gtest.h>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <functional>
#include <lua.hpp>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Rendering/RendererDebugDisplay.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "Platform/PlatformTest.h"
#include "support/AIScriptKit.h"
#include "support/GLContext.h"
#include "support/GLES2Recorder.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/ScriptCallRunner.h"
#include "support/TempDir.h"
#include "support/GLAvailability.h"
#include "PackageLookup.h"

namespace
{
typedef VekX::AIVariable         Value;
typedef std::vector<std::string> Results;

// One argument: a number, a string or a boolean.
struct Arg
{
    // Selects which of the three value fields counts; the other two keep their defaults.
    enum Type { kNumber, kString, kBoolean } type = kNumber;
    double      number  = 0.0;
    std::string text;
    bool        boolean = false;

    Arg(double v) : number(v) {}
    // Needed for a literal 0, which would otherwise fit the double and the const char* constructor
    // equally well and not compile.
    Arg(int v) : number(v) {}
    Arg(const char* s) : type(kString), text(s) {}
    Arg(const std::string& s) : type(kString), text(s) {}
    // Booleans have to go through here: a bare true would pick the int constructor and arrive as
    // the number 1.
    static Arg Bool(bool b) { Arg a(0); a.type = kBoolean; a.boolean = b; return a; }
};

std::string ShowNumber(double v)
{
    char text[32];
    // Nine significant digits tell any two different floats apart. The leading # keeps the number
    // 1, shown as "#1", distinct from the string "s:1".
    std::snprintf(text, sizeof text, "#%.9g", v);
    return text;
}

// A started kernel (its graphics device left uninitialised until a test starts it) with a
// current game whose script host has the debug package open.
class DebugPackageTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        PlatformTest::Reset();
        // The variables have to be gone before Init, so that values from the caller's environment
        // cannot reach the kernel as it starts.
        env.Unset("WIDTH").Unset("HEIGHT").Unset("ORIENTATION");
        ASSERT_TRUE(kernel.Init(1));
        // The path ends in a slash and points into the test's temporary directory, away from real
        // data.
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        std::filesystem::create_directories(dir.File("Resources/AIModels"));
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        lua  = host->GetLuaState();
        ASSERT_TRUE(host->OpenPackage(FindPackage("debug")));
    }
    void TearDown() override
    {
        // Both stay null in tests that never draw. When set, they are taken off the device before
        // being released, so it is not left with pointers to freed objects.
        if (material)
        {
            Device()->SetMaterial(nullptr);
            Device()->SetVertexBuffer(nullptr);
            material->Release();
        }
        if (quad) quad->Release();
        game->DestroyAllPlayers();
        // The kernel lets go of the game before the fixture drops its own reference, and shuts
        // down last because the steps above still use its device.
        kernel.SetCurrentGame(nullptr);
        game->Release();
        kernel.Shutdown();
        PlatformTest::Reset();
    }

    GFXDevice* Device() { return kernel.GetGFXDevice(); }

    bool StartDevice()
    {
        Device()->Init(0, 0, 1024, 600, 0, 0, 0, 0, 0, 0, 0, 0);
        GLContext::PinDriverLibraries();
        // On failure the kernel's main render target is left unset, and the caller learns from the
        // result that it cannot draw.
        if (!Device()->IsInitialized()) return false;
        kernel.SetMainRenderTarget(Device()->GetDefaultRenderTarget());
        return true;
    }

    // One frame on the kernel's device that draws an unlit quad with one material (one generic
    // program pair), then ends the frame.
    void DrawFrame()
    {
        GFXDevice* d = Device();
        if (!material)
        {
            // Material and quad are made on the first call and kept, which is why a second frame
            // can draw without building programs.
            material = GFXMaterial::Create();
            material->SetEmissive(0x20304000);
            GFXVertexBuffer::Create(1, 0, 6, quad);
            // A failed ASSERT leaves only this helper, not the test that called it; the checks on
            // the statistics after the call then fail as well.
            ASSERT_NE(quad, nullptr);
            // Two triangles sharing the diagonal from (-1, -1) to (1, 1), eight floats per vertex.
            // The copy below writes all 6 * 8 floats, 192 bytes, in one piece.
            const float v[6][8] = {{-1, -1, 0, 0, 0, 1, 0, 0}, {1, -1, 0, 0, 0, 1, 1, 0}, {1, 1, 0, 0, 0, 1, 1, 1},
                                   {-1, -1, 0, 0, 0, 1, 0, 0}, {1, 1, 0, 0, 0, 1, 1, 1},  {-1, 1, 0, 0, 0, 1, 0, 1}};
            ASSERT_TRUE(quad->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0));
            std::memcpy(quad->GetLockPointer(), v, sizeof v);
            quad->Unlock();
        }
        d->SetMaterial(material);
        d->SetVertexBuffer(quad);
        ASSERT_TRUE(d->BeginScene(true, true, false));
        d->UpdateViewport(1.0f);
        // The chain stops at the first step that fails, and the draw call below is reached only
        // once the program pair is bound.
        ASSERT_TRUE(d->UpdateProgramConstants() && d->SetupVertexProcessing() && d->SetupFragmentProcessing() &&
                    d->BindGenericProgramPair());
        d->DrawPrimitives();
        d->ResetDrawState();
        d->EndScene();
        // Ends the running count: from here on the device reports this frame as the last finished
        // one.
        d->EndFrame();
    }

    Results RunLua(const char* entry, const std::vector<Arg>& args = {})
    {
        // Everything above this height belongs to the call. Both exits after the call go back to
        // it, so repeated calls do not grow the Lua stack.
        const int base = lua_gettop(lua);
        if (!ScriptCallRunner::PushLuaFunction(lua, "debug", entry)) return {};
        for (const Arg& a : args)
        {
            if (a.type == Arg::kNumber) lua_pushnumber(lua, a.number);
            else if (a.type == Arg::kString) lua_pushstring(lua, a.text.c_str());
            else lua_pushboolean(lua, a.boolean);
        }
        Results out;
        // With LUA_MULTRET the number of results is whatever lies above base. On an error that is
        // a single message, which has to be read before the stack is cut back.
        if (lua_pcall(lua, int(args.size()), LUA_MULTRET, 0) != 0)
        {
            ADD_FAILURE() << entry << ": " << lua_tostring(lua, -1);
            lua_settop(lua, base);
            return out;
        }
        for (int i = base + 1; i <= lua_gettop(lua); ++i)
        {
            // Lua holds doubles and the native side floats, so the value is narrowed first: 0.1
            // would print as #0.1 here but as #0.100000001 there. The exact type is tested because
            // lua_isstring also accepts numbers.
            if (lua_type(lua, i) == LUA_TNUMBER) out.push_back(ShowNumber(float(lua_tonumber(lua, i))));
            else if (lua_type(lua, i) == LUA_TSTRING) out.push_back("s:" + std::string(lua_tostring(lua, i)));
            else out.push_back("other");
        }
        lua_settop(lua, base);
        return out;
    }

    Results RunNative(const char* entry, const std::vector<Arg>& args = {})
    {
        const NativeAPIFunction function = FindNative("debug", entry);
        if (!function)
        {
            ADD_FAILURE() << "no native binding " << entry;
            return {};
        }
        // One input more than needed keeps the pointer valid when there are no arguments. The
        // output has room for two results, so an entry returning more would not fit.
        std::vector<Value> in(args.size() + 1), out(2);
        for (size_t i = 0; i < args.size(); ++i)
        {
            if (args[i].type == Arg::kNumber) in[i].SetNumber(float(args[i].number));
            else if (args[i].type == Arg::kString) in[i].SetString(args[i].text.c_str());
            else in[i].SetBoolean(args[i].boolean);
        }
        Results results;
        // The function returns how many outputs it filled; only those are read.
        const int count = function(int(args.size()), in.data(), out.data());
        for (int i = 0; i < count; ++i)
        {
            // A string value whose text pointer is null counts as empty, since std::string must
            // not be built from null.
            if (out[i].GetTag() == Value::kTagNumber) results.push_back(ShowNumber(out[i].GetNumber()));
            else if (out[i].GetTag() == Value::kTagString) results.push_back("s:" + std::string(out[i].GetStringText() ? out[i].GetStringText() : ""));
            else results.push_back("other");
        }
        return results;
    }

    Results Run(bool native, const char* entry, const std::vector<Arg>& args = {})
    {
        return native ? RunNative(entry, args) : RunLua(entry, args);
    }
    // A string result's text, or a failure.
    std::string List(bool native, const char* entry, const std::vector<Arg>& args = {})
    {
        const Results r = Run(native, entry, args);
        EXPECT_EQ(r.size(), 1u) << entry;
        // The returned text matches no list a caller expects, so a number or a missing result also
        // fails the comparison there.
        if (r.size() != 1 || r[0].compare(0, 2, "s:") != 0) return "not a string";
        return r[0].substr(2);
    }
    std::string Compiled() { return Device()->GetCompiledProgramList().Chars(); }

    // The kernel is one object shared by all tests in the process, hence the reset on both sides
    // of every test.
    Kernel&          kernel = Kernel::GetInstance();
    ScopedEnv        env;
    TempDir          dir;
    Game*            game     = nullptr;
    AIScriptHost*    host     = nullptr;
    lua_State*       lua      = nullptr;
    GFXMaterial*     material = nullptr;
    GFXVertexBuffer* quad     = nullptr;
};

// Three of the tests that use this check the behaviour without a device first, so those lines have
// to stay above it.
#define REQUIRE_DEVICE() \
    VEK_REQUIRE_GL(StartDevice())

// The order must match the values in Expected, since the tests join the getters' results into one
// list and compare it position by position.
const char* const kFrameGetters[] = {"getLastFrameTotalDrawCalls",       "getLastFrameTotalTriangles",
                                     "getLastFrameTotalVertices",        "getLastFrameTotalCompiledShaders",
                                     "getLastFrameTotalLinkedShaders",   "getLastFrameTotalShaderCompileTime",
                                     "getLastFrameTotalShaderLinkTime"};

// A generic program's name: "G", sixteen lower-case hexadecimal digits and the extension.
bool IsGenericName(const std::string& name, const char* extension)
{
    // The length is 1 + 16 + 4 = 21, with the extension starting at 17. Testing it first keeps the
    // index and the loop below within the string.
    if (name.size() != 21 || name[0] != 'G' || name.compare(17, 4, extension) != 0) return false;
    // The cast matters because isdigit is undefined for negative char values. Upper-case digits
    // are refused.
    for (size_t i = 1; i < 17; ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i])) && (name[i] < 'a' || name[i] > 'f')) return false;
    return true;
}

Results Expected(const GFXFrameStatistics& s)
{
    return {ShowNumber(s.drawCalls), ShowNumber(s.triangles), ShowNumber(s.vertices), ShowNumber(s.compiledShaders),
            ShowNumber(s.linkedShaders), ShowNumber(s.compileTime), ShowNumber(s.linkTime)};
}
} // namespace

TEST_F(DebugPackageTest, LinesDrawNothingAndMemoryCountersAreTheAllocators)
{
    for (bool native : {false, true})
    {
        const char* where = native ? "native" : "Lua";
        LogCapture log;
        // Ten numbers here and no arguments at all below: neither call may return a value, write
        // to the log or count as a draw call.
        const Results none = Run(native, "drawLine", {0, 0, 0, 1, 1, 1, 1, 0, 0, 1});
        EXPECT_TRUE(none.empty()) << where;
        EXPECT_TRUE(Run(native, "drawLine").empty()) << where;
        EXPECT_TRUE(log.Entries().empty()) << where;
        EXPECT_EQ(Device()->GetFrameStatistics().drawCalls, 0u) << where;

        const Results used = Run(native, "getTotalMemoryUsed");
        // Holds only while the byte count stays the same between the call and this direct read, so
        // nothing that allocates engine memory may come between them.
        EXPECT_EQ(used, Results{ShowNumber(float(Memory::GetUsedBytes()))}) << where;
    }
    // Graphics bytes: Lua only.
    Memory::AddGraphicBlock(kMemoryTagNone, 4096);
    EXPECT_EQ(RunLua("getGraphicMemoryUsed"), Results{ShowNumber(float(Memory::GetGraphicBytes()))});
    // Shows that the added block is really counted; otherwise the comparison above could pass with
    // zero on both sides.
    EXPECT_GE(Memory::GetGraphicBytes(), 4096u);
    Memory::RemoveGraphicBlock(kMemoryTagNone, 4096);
    // A null pointer is the expected answer: these two entries exist in Lua but have no native
    // binding.
    EXPECT_EQ(FindNative("debug", "getGraphicMemoryUsed"), nullptr);
    EXPECT_EQ(FindNative("debug", "destroyAllShaders"), nullptr);
}

TEST_F(DebugPackageTest, FrameCountersAreTheLastFinishedFramesThroughBothAdapters)
{
    // Without an initialised device the counters are the device's zeros.
    for (bool native : {false, true})
        for (const char* getter : kFrameGetters) EXPECT_EQ(Run(native, getter), Results{"#0"}) << getter;

    REQUIRE_DEVICE();
    DrawFrame();
    // Kept as a copy, so it still holds the first frame's values after later frames have ended.
    const GFXFrameStatistics last = Device()->GetLastFrameStatistics();
    EXPECT_EQ(last.drawCalls, 1u);
    EXPECT_EQ(last.triangles, 2u);
    // One vertex and one fragment program, linked into one pair; the six vertices of the quad give
    // the two triangles.
    EXPECT_EQ(last.compiledShaders, 2u);
    EXPECT_EQ(last.linkedShaders, 1u);
    EXPECT_GT(last.compileTime, 0.0f);
    // Counting goes on in the frame that follows; the getters keep the last finished one.
    Device()->GetRunningFrameStatistics().drawCalls = 7;
    for (bool native : {false, true})
    {
        Results got;
        for (const char* getter : kFrameGetters)
        {
            // Reading twice shows that a getter does not reset its counter.
            const Results once = Run(native, getter), twice = Run(native, getter);
            EXPECT_EQ(once, twice) << getter;
            got.insert(got.end(), once.begin(), once.end());
        }
        EXPECT_EQ(got, Expected(last)) << (native ? "native" : "Lua");
    }

    // The next end of a frame brings the new values: the same material draws without building.
    Device()->GetRunningFrameStatistics().drawCalls = 0;
    // The running count was set back to 0 just before; otherwise this frame would go on from 7
    // instead of ending at one draw call.
    DrawFrame();
    const GFXFrameStatistics next = Device()->GetLastFrameStatistics();
    EXPECT_EQ(next.drawCalls, 1u);
    EXPECT_EQ(next.compiledShaders, 0u);
    EXPECT_EQ(next.compileTime, 0.0f);
    for (bool native : {false, true})
    {
        Results got;
        for (const char* getter : kFrameGetters)
        {
            const Results r = Run(native, getter);
            got.insert(got.end(), r.begin(), r.end());
        }
        EXPECT_EQ(got, Expected(next)) << (native ? "native" : "Lua");
    }
}

TEST_F(DebugPackageTest, ProgramListsThroughBothAdapters)
{
    // Without an initialised device the lists are empty and building does nothing; the
    // estimate needs no device.
    for (bool native : {false, true})
    {
        EXPECT_EQ(List(native, "getCompiledShaderList"), "");
        EXPECT_EQ(List(native, "getFailedToCompileShaderList"), "");
        EXPECT_TRUE(Run(native, "compileShaderList", {"S0000000000000009.vps"}).empty());
        // The given name comes first, followed by a variant that differs in a single digit: the 1
        // in the eighth place becomes 0.
        EXPECT_EQ(List(native, "getEstimatedShaderVariations", {"G0000000100000100.fps"}),
                  "G0000000100000100.fps G0000000000000100.fps");
    }

    REQUIRE_DEVICE();
    DrawFrame();
    const std::string fromDraw = Compiled();
    // Two names of 21 characters and the space between them make 43.
    ASSERT_EQ(fromDraw.size(), 43u) << fromDraw;
    EXPECT_TRUE(IsGenericName(fromDraw.substr(0, 21), ".vps") && fromDraw[21] == ' ' &&
                IsGenericName(fromDraw.substr(22), ".fps"))
        << fromDraw;
    const std::string vertexName = fromDraw.substr(0, 21);

    for (bool native : {false, true})
    {
        const std::string where = native ? "native" : "Lua";
        // Emptied caches take the list of another run back; empty and malformed lists build
        // nothing.
        Device()->DestroyAllPrograms();
        EXPECT_EQ(List(native, "getCompiledShaderList"), "") << where;
        for (const char* nothing : {"", "junk"})
        {
            EXPECT_TRUE(Run(native, "compileShaderList", {nothing}).empty()) << where;
            EXPECT_EQ(Compiled(), "") << where << ": " << nothing;
        }
        // Feeds the list from the real draw back in; the same text must come out, with both names
        // in the same order.
        EXPECT_TRUE(Run(native, "compileShaderList", {fromDraw}).empty()) << where;
        EXPECT_EQ(List(native, "getCompiledShaderList"), fromDraw) << where;
        // In the native pass this also shows that emptying the caches forgets the failure provoked
        // at the end of the Lua pass.
        EXPECT_EQ(List(native, "getFailedToCompileShaderList"), "") << where;

        // The estimate of one generic name holds that name first; empty and malformed lists
        // give nothing.
        const std::string estimate = List(native, "getEstimatedShaderVariations", {vertexName});
        // Only the start is compared, because the number of variants after it depends on the name
        // the draw produced.
        EXPECT_EQ(estimate.compare(0, 21, vertexName), 0) << where << ": " << estimate;
        EXPECT_EQ(List(native, "getEstimatedShaderVariations", {""}), "") << where;
        EXPECT_EQ(List(native, "getEstimatedShaderVariations", {"junk"}), "") << where;

        // A program whose creation fails is listed as failed.
        const char* const failing = native ? "S000000000000002b.fps" : "S0000000000000009.vps";
        {
            // The inner scope limits the forced failure to this one build and ends it before the
            // lists are read. The log capture lives just as long.
            GLES2Recorder gl;
            gl.SetFailShaderCreation(true);
            LogCapture log;
            Run(native, "compileShaderList", {failing});
        }
        EXPECT_EQ(List(native, "getFailedToCompileShaderList"), failing) << where;
        EXPECT_EQ(List(native, "getCompiledShaderList"), fromDraw) << where;
    }

    // The hidden destroyAllShaders (Lua only) empties the caches; the next draw builds again.
    Device()->EndFrame(); // the builds above counted in the running frame
    EXPECT_EQ(RunLua("destroyAllShaders"), Results{});
    EXPECT_EQ(Compiled(), "");
    DrawFrame();
    EXPECT_EQ(Compiled(), fromDraw);
    // Exactly the two programs of this frame: the separate EndFrame above has already closed the
    // count that held the loop's builds.
    EXPECT_EQ(Device()->GetLastFrameStatistics().compiledShaders, 2u);
}

TEST_F(DebugPackageTest, DumpsWriteTheFactoriesLines)
{
    // Pairs a script entry with the direct call whose log lines it has to reproduce.
    struct Dump { const char* entry; std::function<void()> direct; };
    const Dump dumps[] = {{"dumpLoadedResources", [this] { kernel.GetResourceFactory()->Dump(); }},
                          {"dumpLoadedModels", [this] { kernel.GetObjectModelFactory()->Dump(); }}};
    for (const Dump& d : dumps)
    {
        std::vector<std::string> wanted;
        {
            // This capture ends with its block, before the ones in the loop below start.
            LogCapture log;
            d.direct();
            for (const LogCapture::Entry& e : log.Entries()) wanted.push_back(e.text);
        }
        // Guards against a hollow pass, in which both sides log nothing and two empty lists
        // compare equal.
        ASSERT_GT(wanted.size(), 1u) << d.entry;
        for (bool native : {false, true})
        {
            LogCapture log;
            EXPECT_TRUE(Run(native, d.entry).empty()) << d.entry;
            std::vector<std::string> got;
            for (const LogCapture::Entry& e : log.Entries()) got.push_back(e.text);
            EXPECT_EQ(got, wanted) << d.entry << (native ? " native" : " Lua");
        }
    }
}

TEST_F(DebugPackageTest, DisplayFilterSwitchesTheOcclusionVolumes)
{
    // Without an initialised device there is no renderer to switch, and none is made.
    for (bool native : {false, true}) EXPECT_TRUE(Run(native, "setDisplayFilter", {1, Arg::Bool(true)}).empty());
    EXPECT_EQ(kernel.GetRenderer(), nullptr);

    REQUIRE_DEVICE();
    // The renderer is made by the call: the display that a fresh one would have off is on.
    EXPECT_TRUE(RunLua("setDisplayFilter", {1, Arg::Bool(true)}).empty());
    ASSERT_NE(kernel.GetRenderer(), nullptr);
    // Fetched once and read after every call below, so it relies on the renderer keeping the same
    // display object.
    const RendererDebugDisplay* display = kernel.GetRenderer()->GetDebugDisplay();
    ASSERT_NE(display, nullptr);
    EXPECT_TRUE(display->IsShowingOcclusionVolumes());

    struct Case { Arg filter; Arg enable; bool before, after; };
    // Each row gives the arguments, the state set beforehand and the state expected afterwards.
    // For example, 1.9 is cut to 1 and switches the display on, while 2 leaves it on even though
    // it asks for off.
    const Case cases[] = {
        {1, Arg::Bool(false), true, false},
        {1.9, Arg::Bool(true), false, true},  // the code is truncated
        {2, Arg::Bool(false), true, true},    // not a filter: nothing changes
        {0, Arg::Bool(true), false, false},
        {-1, Arg::Bool(true), false, false},
        {"1", Arg::Bool(true), false, true},
        {1, 0, false, true},                  // 0 is true to both adapters
    };
    for (bool native : {false, true})
        for (const Case& c : cases)
        {
            // Sets the starting state directly, so a row does not depend on the outcome of the one
            // before it.
            kernel.GetRenderer()->GetDebugDisplay()->SetDisplayFilter(c.before ? 1 : 0);
            EXPECT_TRUE(Run(native, "setDisplayFilter", {c.filter, c.enable}).empty());
            EXPECT_EQ(display->IsShowingOcclusionVolumes(), c.after)
                << (native ? "native " : "Lua ") << c.filter.number << c.filter.text;
        }
}

TEST_F(DebugPackageTest, AModelsHandlerReadsTheDevice)
{
    REQUIRE_DEVICE();
    DrawFrame();
    // The handler stores its findings in Lua globals, which outlive the call and can be read with
    // Eval afterwards. It reads the program list once before and once after emptying the caches.
    AIModel* model = AIScriptKit::BuildModel(
        dir, AIScriptKit::ModelRecipe("Profiler", {}, {}, {},
                                      {{"onProfile", "function Profiler.onProfile() calls = debug.getLastFrameTotalDrawCalls() "
                                                     "same = calls == debug.getLastFrameTotalDrawCalls() "
                                                     "list = debug.getCompiledShaderList() debug.destroyAllShaders() "
                                                     "after = debug.getCompiledShaderList() end"}}));
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->Save());
    ASSERT_TRUE(host->RegisterModel(model));
    GamePlayer* user = game->CreatePlayer(Game::kAnyUserID, Game::kAnyRuntimeID, Game::kAnyRuntimeID);
    ASSERT_NE(user, nullptr);
    AIInstance* instance = user->GetAIController()->AddInstance(model);
    ASSERT_NE(instance, nullptr);
    // Has to be read before the handler runs, because the handler destroys the programs it lists.
    const std::string compiled = Compiled();
    ASSERT_TRUE(instance->CallHandler("onProfile", 0, nullptr));
    EXPECT_EQ(AIScriptKit::Eval(lua, "return calls"), "#1");
    EXPECT_EQ(AIScriptKit::Eval(lua, "return same"), "true");
    EXPECT_EQ(AIScriptKit::Eval(lua, "return list"), compiled);
    EXPECT_EQ(AIScriptKit::Eval(lua, "return after"), "");
    // The player's controller holds an instance of the model, so the players go before the test
    // releases its reference to the model.
    game->DestroyAllPlayers();
    model->Release();
}
