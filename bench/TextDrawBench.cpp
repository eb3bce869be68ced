// One text draw of a label holding 1.2 MB of text in a box that shows about a hundred glyphs
// (_Engine), against the same draw of only the first 8 KB of that text (_Anchor), more than
// the box can show: drawing a huge label should cost about what drawing its visible part
// does. A bitmap font on an opaque white texture, on a 64 x 36 Mesa window; CPU time per draw,
// the 2D bracket reopened each time as a frame would. bench/ratios.py pairs the cases.
//
// Run with EGL_PLATFORM=surfaceless (set here when it is not set).
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>
#include "BenchKernel.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace
{
constexpr size_t kHugeBytes    = 1200000;
constexpr size_t kVisibleBytes = 8192;

struct World
{
    GFXDevice   device;
    GFXFont*    font = nullptr;
    std::string huge, visible;
};

World& Get()
{
    static World* world = [] {
        setenv("EGL_PLATFORM", "surfaceless", 0);
        StartBenchKernel();
        World* w = new World;
        if (!w->device.Init(0, 0, 64, 36, 0, 0, 0, 0, 0, 0, 0, 0)) std::abort();
        std::vector<uint8_t> white(256 * 256 * 4, 0xFF);
        GFXTexture* texture = GFXTexture::CreateResource();
        if (!texture || !texture->Create(256, 256, 1, 0, 0, 0, white.data(), uint32_t(white.size()), GFXTexture::kFormatRGBA, 1))
            std::abort();
        if (!GFXFont::Create(GFXFont::kTypeBitmap, w->font)) std::abort();
        w->font->SetTexture(texture);
        texture->Release();
        while (w->huge.size() < kHugeBytes) w->huge += "word ";
        w->visible = w->huge.substr(0, kVisibleBytes);
        w->device.SetClearColor(0x000000FF);
        if (!w->device.BeginScene(true, true, false)) std::abort();
        w->device.UpdateViewport(1.0f);
        return w;
    }();
    return *world;
}

void Draw(benchmark::State& state, const std::string& text)
{
    World& w = Get();
    for (auto _ : state)
    {
        if (w.device.Begin2D(false, 1.0f) != 1) state.SkipWithError("no 2D bracket");
        // The upper half of the window, lines of a quarter of its height.
        const uint32_t drawn = w.device.DrawText(-1.0f, 0.0f, 1.0f, 1.0f, 0.0f, text.c_str(), 0, 0, w.font, 0xFFFFFFFFu, 0,
                                                 0.25f, 1, 4, 0, 0.0f, 0.0f, 0xFFFF, 0xFFFFFFFFu, 0, 0xFFFF, 0.0f, 0.0f, 0);
        if (drawn != 1) state.SkipWithError("the text was not drawn");
        w.device.End2D();
        benchmark::ClobberMemory();
    }
    state.counters["glyphArray"] = double(w.device.GetTextGlyphs().GetCapacity());
}

void HugeLabel_Engine(benchmark::State& state) { Draw(state, Get().huge); }
void HugeLabel_Anchor(benchmark::State& state) { Draw(state, Get().visible); }

BENCHMARK(HugeLabel_Engine);
BENCHMARK(HugeLabel_Anchor);
} // namespace
