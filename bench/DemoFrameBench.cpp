// The demo game's frame as the player runs it headless: the pack that scripts/play.sh makes
// (DemoBuilder and PakWriter beside this program, the demo/ folder of the source tree that the
// build folder's CMakeCache.txt names), started
// by the player's own start-up at its default viewport, then one whole frame per iteration
// (game update, scripts, physics, sound, drawing and the swap). The game is left to settle for
// a few seconds of frames first, so that the measured frames are the demo's steady ones.
// Wall time per frame: Mesa's software rasteriser draws on threads of its own.
//
// Counters, per frame over frames counted outside the timed ones: the GL draws, the buffer
// uploads and the texture uploads that the device makes.
//
// Run with EGL_PLATFORM=surfaceless and ALSOFT_DRIVERS=null (set here when they are not set).
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include "ClientCore/Engine/ClientEntry.h"
#include "ClientCore/Engine/ClientInterface.h"
#include "support/GLES2CallCounter.h"

namespace
{
constexpr int kSettleFrames = 200;
constexpr int kCountedFrames = 100;

std::string Folder(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

std::string ThisProgramFolder()
{
    char          path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) return ".";
    path[length] = 0;
    return Folder(path);
}

// The source tree this program was built from, as its build folder's cache records it.
std::string SourceFolder(const std::string& build)
{
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    std::ifstream     cache(build + "/CMakeCache.txt");
    for (std::string line; std::getline(cache, line);)
        if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
    return std::string();
}

// The pack in a fresh run folder, laid out as the player looks for it (app/native/VekMain.dvk
// under the working directory); an empty result when a tool failed.
std::string MakeRunFolder()
{
    char templ[] = "/tmp/DemoFrameBench.XXXXXX";
    if (!mkdtemp(templ)) return std::string();
    // VEK_DEMO_SOURCE names another demo folder, to weigh a change to the demo.
    const char*       other = std::getenv("VEK_DEMO_SOURCE");
    const std::string run = templ, tools = ThisProgramFolder(), demo = other ? other : SourceFolder(tools) + "/demo";
    const std::string commands[] = {
        "mkdir -p '" + run + "/app/native' '" + run + "/home'",
        "'" + tools + "/DemoBuilder' '" + demo + "' '" + run + "/stage' >/dev/null",
        "'" + tools + "/PakWriter' '" + run + "/stage' '" + run + "/app/native/VekMain.dvk' >/dev/null",
    };
    for (const std::string& command : commands)
        if (std::system(command.c_str()) != 0) return std::string();
    return run;
}

void BM_DemoFrame(benchmark::State& state)
{
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    unsetenv("DISPLAY");
    unsetenv("VEK_FRAME_LIMIT");
    const std::string run = MakeRunFolder();
    if (run.empty() || chdir(run.c_str()) != 0)
    {
        state.SkipWithError("cannot make the demo pack");
        return;
    }
    setenv("HOME", (run + "/home").c_str(), 1);
    if (!ClientEntry::StartUp())
    {
        ClientEntry::ShutDown();
        state.SkipWithError("the player did not start");
        return;
    }
    bool running = true;
    for (int i = 0; i < kSettleFrames && running; ++i) running = ClientRunOneFrame() != 0;
    {
        GLES2CallCounter counter;
        for (int i = 0; i < kCountedFrames && running; ++i) running = ClientRunOneFrame() != 0;
        const auto perFrame = [&](const char* name) { return double(counter.Count(name)) / kCountedFrames; };
        state.counters["draws"]   = perFrame("DrawElements") + perFrame("DrawArrays");
        state.counters["buffers"] = perFrame("BufferData") + perFrame("BufferSubData");
        state.counters["textures"] = perFrame("TexImage2D") + perFrame("TexSubImage2D");
        state.counters["gl_calls"] = double(counter.Total()) / kCountedFrames;
    }
    for (auto _ : state)
        if (running) running = ClientRunOneFrame() != 0;
    if (!running) state.SkipWithError("the player stopped");
    ClientEntry::ShutDown();
    std::system(("rm -rf '" + run + "'").c_str());
}
BENCHMARK(BM_DemoFrame)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(5.0);
}
