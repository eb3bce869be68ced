// The demo game's frame as the player runs it headless: the pack that scripts/play.sh makes
// (DemoBuilder and PakWriter beside this program, the demo/ folder of the source tree that the
// build folder's CMakeCache.txt names), started
// by the player's own start-up at its default viewport, then one whole frame per iteration
// (game update, scripts, physics, sound, drawing and the swap). The game is left to settle for
// a few seconds of frames first (its HUD ticks, its crates rest, its sparks start), so that the
// counted and measured frames are the demo's steady ones.
// Wall time per frame: Mesa's software rasteriser draws on threads of its own.
//
// Counters, per frame over frames counted outside the timed ones: the GL draws, the buffer
// uploads and the texture uploads that the device makes. Per timed frame: the CPU time of the
// whole process (all_cpu_ms) and of its threads other than this one (others_cpu_ms, in the
// main the rasteriser's threads), user and system time together, in milliseconds. The wall
// time of a frame is mostly the wait for the rasteriser's previous frame (the frame's first
// clear waits for it), which the machine's load stretches; these CPU times are what the
// rasteriser and the player do, far less moved by the load.
//
// VEK_DEMO_FRAME_TIME=<seconds>: a clock of the program's own instead of the machine's. The
// settling frames advance the game by a thirtieth of a second each, then every frame by the
// seconds given, the sound is mixed on a loopback device by as many samples after each frame
// (outside it) and the random numbers start from one seed; the game then does the same work
// in every run whatever the machine's speed or load, which is what bench/instructions.py
// counts (DemoSteadyFrame, kSteadyFrames of them before the counted ones; VEK_DEMO_EXTRA_FRAMES
// adds some, so that two runs tell what a frame costs the rasteriser's threads too).
//
// VEK_DEMO_CALLS=1: the GL calls of one frame after the settling ones, with their arguments,
// written to stderr.
//
// VEK_DEMO_PICTURE=<file>: one more frame after the settling ones, written to that file as a
// binary PPM image, to see what a change to the demo does to the frame.
//
// Run with EGL_PLATFORM=surfaceless and ALSOFT_DRIVERS=null (set here when they are not set).
#include <EGL/egl.h>
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "ClientCore/Engine/ClientEngine.h"
#include "ClientCore/Engine/ClientEntry.h"
#include "ClientCore/Engine/ClientInterface.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Random.h"
#include "EngineCore/LowLevel/Sound/OpenALBackend.h"
#include "support/GLES2CallCounter.h"

namespace
{
constexpr int kSettleFrames = 200;
constexpr int kTracedFrames = 5;
constexpr std::chrono::seconds kSettleTime(4);

// VEK_DEMO_TRACE=1: a few frames after the settling ones, each clear and draw timed alone (the
// queue is finished before and after it) and written to stderr with its primitive count, its
// program and whether it blends; the rest of the frame (game, swap) is the remainder.
struct DrawTrace
{
    static GLES2Functions& Saved()
    {
        static GLES2Functions saved;
        return saved;
    }
    static bool& Blending()
    {
        static bool blending = false;
        return blending;
    }
    static GLuint& Program()
    {
        static GLuint program = 0;
        return program;
    }
    static double& Sum()
    {
        static double sum = 0;
        return sum;
    }
    template <typename F>
    static void Timed(const char* what, GLenum mode, GLsizei count, F call)
    {
        Saved().Finish();
        const auto start = std::chrono::steady_clock::now();
        call();
        Saved().Finish();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        Sum() += ms;
        std::fprintf(stderr, "  %-6s mode %u count %5d program %3u blend %d  %.3f ms\n", what, unsigned(mode), int(count),
                     unsigned(Program()), int(Blending()), ms);
    }
    static void Enable(GLenum c)
    {
        if (c == 0x0BE2) Blending() = true;
        Saved().Enable(c);
    }
    static void Disable(GLenum c)
    {
        if (c == 0x0BE2) Blending() = false;
        Saved().Disable(c);
    }
    static void UseProgram(GLuint p)
    {
        Program() = p;
        Saved().UseProgram(p);
    }
    static void DrawArrays(GLenum m, GLint f, GLsizei n)
    {
        Timed("arrays", m, n, [&] { Saved().DrawArrays(m, f, n); });
    }
    static void DrawElements(GLenum m, GLsizei n, GLenum t, const void* i)
    {
        Timed("elems", m, n, [&] { Saved().DrawElements(m, n, t, i); });
    }
    static void Clear(GLbitfield mask) { Timed("clear", 0, GLsizei(mask), [&] { Saved().Clear(mask); }); }

    // Runs the frames traced; false when the player stopped.
    static bool Frames()
    {
        Saved() = g_gles2;
        g_gles2.Enable = &Enable, g_gles2.Disable = &Disable, g_gles2.UseProgram = &UseProgram;
        g_gles2.DrawArrays = &DrawArrays, g_gles2.DrawElements = &DrawElements, g_gles2.Clear = &Clear;
        bool running = true;
        for (int i = 0; i < kTracedFrames && running; ++i)
        {
            Sum() = 0;
            Saved().Finish();
            const auto start = std::chrono::steady_clock::now();
            running = ClientRunOneFrame() != 0;
            Saved().Finish();
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(stderr, "frame %.3f ms, clears and draws %.3f ms\n", ms, Sum());
        }
        g_gles2 = Saved();
        return running;
    }
};
constexpr int kCountedFrames = 100;
constexpr int kSteadyFrames  = 60;

// The program's own clock of VEK_DEMO_FRAME_TIME: the game's frame time and a loopback sound
// device rendered in step with it.
class FixedClock
{
public:
    static constexpr float kSettleStep = 1.0f / 30.0f;
    static constexpr int   kRate       = 44100;

    FixedClock()
    {
        const char* text = std::getenv("VEK_DEMO_FRAME_TIME");
        if (!text || !(std::atof(text) > 0.0)) return;
        const auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
        m_render        = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
        m_device        = open && m_render ? open(nullptr) : nullptr;
        const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT, ALC_FREQUENCY, kRate, 0};
        m_context = m_device ? alcCreateContext(m_device, attributes) : nullptr;
        if (!m_context) return;
        alcMakeContextCurrent(m_context);
        OpenALBackend::SetContextForTests(m_context);
        m_steadyStep = float(std::atof(text));
        Step()       = kSettleStep;
    }
    ~FixedClock()
    {
        if (!m_context) return;
        OpenALBackend::SetContextForTests(nullptr);
        if (alcGetCurrentContext() == m_context) alcMakeContextCurrent(nullptr);
        alcDestroyContext(m_context);
        alcCloseDevice(m_device);
    }
    bool IsSet() const { return m_context != nullptr; }
    void Settled() { Step() = m_steadyStep; }
    // After a frame: the game takes this clock once it is there, and the sound of the frame's
    // time is mixed.
    void AfterFrame()
    {
        if (!m_context) return;
        if (!m_gameTaken)
        {
            Game* game = ClientGetEngine() ? ClientGetEngine()->GetGame() : nullptr;
            if (game) game->SetFrameClock(&Elapsed, &Sleep, nullptr), m_gameTaken = true;
        }
        m_owed += double(Step()) * kRate;
        const int frames = int(m_owed);
        m_owed -= frames;
        m_samples.resize(size_t(frames) * 2);
        if (frames > 0) m_render(m_device, m_samples.data(), frames);
    }

private:
    static float& Step()
    {
        static float step = 0;
        return step;
    }
    static float Elapsed(void*) { return Step(); }
    static void  Sleep(uint32_t, void*) {}

    LPALCRENDERSAMPLESSOFT m_render = nullptr;
    ALCdevice*             m_device = nullptr;
    ALCcontext*            m_context = nullptr;
    float                  m_steadyStep = 0;
    bool                   m_gameTaken = false;
    double                 m_owed = 0;
    std::vector<int16_t>   m_samples;
};

// The CPU time, user and system, of the whole process and of the calling thread, in ms.
struct CpuTimes
{
    double process = 0, thread = 0;
    static double Ms(const rusage& r)
    {
        return (double(r.ru_utime.tv_sec) + double(r.ru_stime.tv_sec)) * 1e3 + (double(r.ru_utime.tv_usec) + double(r.ru_stime.tv_usec)) * 1e-3;
    }
    static CpuTimes Now()
    {
        rusage   all{}, self{};
        CpuTimes t;
        if (getrusage(RUSAGE_SELF, &all) == 0) t.process = Ms(all);
        if (getrusage(RUSAGE_THREAD, &self) == 0) t.thread = Ms(self);
        return t;
    }
};

// One frame of those bench/instructions.py counts; kept out of line so that it can.
__attribute__((noinline)) bool DemoSteadyFrame() { return ClientRunOneFrame() != 0; }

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

// Draws one more frame and writes what the drawing surface holds to `path` as a binary PPM,
// top row first. False when the game ended on that frame.
bool WritePicture(const char* path)
{
    const bool running = ClientRunOneFrame() != 0;
    EGLint     width = 0, height = 0;
    EGLDisplay display = eglGetCurrentDisplay();
    EGLSurface surface = eglGetCurrentSurface(EGL_DRAW);
    if (!eglQuerySurface(display, surface, EGL_WIDTH, &width) || !eglQuerySurface(display, surface, EGL_HEIGHT, &height) ||
        width <= 0 || height <= 0)
        return running;
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4), rgb;
    g_gles2.ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    rgb.reserve(size_t(width) * size_t(height) * 3);
    for (EGLint y = height - 1; y >= 0; --y)
        for (EGLint x = 0; x < width; ++x)
        {
            const uint8_t* pixel = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            rgb.insert(rgb.end(), pixel, pixel + 3);
        }
    if (!ImageUtils::WritePPM(path, uint32_t(width), uint32_t(height), rgb.data()))
        std::fprintf(stderr, "DemoFrameBench: cannot write %s\n", path);
    return running;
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
    FixedClock clock;
    if (!ClientEntry::StartUp())
    {
        ClientEntry::ShutDown();
        state.SkipWithError("the player did not start");
        return;
    }
    // The start seeds the random numbers from the time of day: on the program's own clock they
    // start alike in every run, so that the sparks fly alike.
    if (clock.IsSet()) Random::SetSeed(1), Random::SetGaussianSeed(1);
    bool running = true;
    // The game runs on the clock: its HUD ticks once a second, and the first crate at rest
    // starts the sparks, so the settling lasts a few seconds as well as some frames.
    const auto settleStart = std::chrono::steady_clock::now();
    for (int i = 0; running && (i < kSettleFrames || (!clock.IsSet() && std::chrono::steady_clock::now() - settleStart < kSettleTime)); ++i)
    {
        running = ClientRunOneFrame() != 0;
        clock.AfterFrame();
    }
    clock.Settled();
    // VEK_DEMO_EXTRA_FRAMES=<n>: n more steady frames; two runs that differ only in them tell
    // what a frame costs every thread, the rasteriser's included (bench/instructions.py).
    const char* extra = std::getenv("VEK_DEMO_EXTRA_FRAMES");
    const int   steadyFrames = kSteadyFrames + (extra ? std::max(0, std::atoi(extra)) : 0);
    for (int i = 0; i < steadyFrames && running; ++i)
    {
        running = DemoSteadyFrame();
        clock.AfterFrame();
    }
    if (running && std::getenv("VEK_DEMO_TRACE")) running = DrawTrace::Frames();
    if (running && std::getenv("VEK_DEMO_PICTURE")) running = WritePicture(std::getenv("VEK_DEMO_PICTURE"));
    if (running && std::getenv("VEK_DEMO_CALLS"))
    {
        GLES2CallCounter counter;
        GLES2CallCounter::Log() = stderr;
        std::fprintf(stderr, "-- the GL calls of one frame\n");
        running = ClientRunOneFrame() != 0;
        clock.AfterFrame();
        GLES2CallCounter::Log() = nullptr;
        std::fprintf(stderr, "-- %llu calls\n", static_cast<unsigned long long>(counter.Total()));
    }
    {
        GLES2CallCounter counter;
        for (int i = 0; i < kCountedFrames && running; ++i)
        {
            running = ClientRunOneFrame() != 0;
            clock.AfterFrame();
        }
        const auto perFrame = [&](const char* name) { return double(counter.Count(name)) / kCountedFrames; };
        state.counters["draws"]   = perFrame("DrawElements") + perFrame("DrawArrays");
        state.counters["buffers"] = perFrame("BufferData") + perFrame("BufferSubData");
        state.counters["textures"] = perFrame("TexImage2D") + perFrame("TexSubImage2D");
        state.counters["gl_calls"] = double(counter.Total()) / kCountedFrames;
    }
    const CpuTimes before = CpuTimes::Now();
    for (auto _ : state)
        if (running)
        {
            running = ClientRunOneFrame() != 0;
            clock.AfterFrame();
        }
    const CpuTimes after = CpuTimes::Now();
    if (state.iterations() > 0)
    {
        const double frames = double(state.iterations());
        state.counters["all_cpu_ms"]    = (after.process - before.process) / frames;
        state.counters["others_cpu_ms"] = ((after.process - after.thread) - (before.process - before.thread)) / frames;
    }
    if (!running) state.SkipWithError("the player stopped");
    ClientEntry::ShutDown();
    std::system(("rm -rf '" + run + "'").c_str());
}
// On the program's own clock one run of one timed frame: the frames counted are then the same
// in every repetition (a minimum time would run the function again as often as the machine's
// speed asks).
benchmark::internal::Benchmark* const g_demoFrame = [] {
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark("BM_DemoFrame", BM_DemoFrame);
    b->UseRealTime()->Unit(benchmark::kMillisecond);
    return std::getenv("VEK_DEMO_FRAME_TIME") ? b->Iterations(1) : b->MinTime(5.0);
}();
}
