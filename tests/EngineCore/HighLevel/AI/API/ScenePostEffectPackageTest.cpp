/*
 * Drives the scene package's post-effect entries through the Lua and the native bindings and
 * expects the same answers from both. A call goes from ScriptCallRunner through the script host to
 * a scene, which stores the value; the renderer then turns the stored values into effect slots and
 * parameters of the render target, where the tests read them back. The fixture owns the game, the
 * grading tables and the extra scenes, and it uses the tables' reference counts to show who still
 * holds them. The slots of the target outlast a single call, so tests that look at one set it to a
 * known state first.
 */
#include <gtest/gtest.h>
#include <GLES2/gl2.h>
#include <lua.hpp>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIInstanceStack.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Rendering/RendererSceneFixture.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/VekX/VekXAIVariable.h"
#include "support/LogCapture.h"
#include "support/ScriptCallRunner.h"
#include "PackageLookup.h"

using ScriptCallRunner::Arg;
using ScriptCallRunner::Result;
using ScriptCallRunner::Results;

namespace
{
// A texture of two slices, as a device with volume images would load a colour-grading
// table; this device makes none itself.
class VolumeTexture : public GFXTexture
{
public:
    // Has the shape of a factory create function, so SetUp can install it for the texture type and
    // let the factory name and register the result as it does for other textures.
    static Resource* Create()
    {
        VolumeTexture* texture = VEK_NEW(VolumeTexture, kMemoryTagTextures);
        // The depth of 2 is what tells these tables from a flat texture, which the colour-grading
        // setter refuses.
        if (texture) texture->DescribeVolume(2);
        return texture;
    }
};
static_assert(sizeof(VolumeTexture) == sizeof(GFXTexture), "released as a GFXTexture");

// The Mesa window's renderer and scene, a current game whose script host has the scene
// package open, and the colour-grading tables "Grading/A", "Grading/B" and "Grading/C".
class ScenePostEffectPackageTest : public RendererSceneFixture
{
protected:
    // The base fixture comes first, since the kernel, the factory and the render target used here
    // are its work.
    void SetUp() override
    {
        RendererSceneFixture::SetUp();
        // A fatal assertion leaves only the function it stands in, so a failed base set-up would
        // otherwise go on here with missing objects.
        if (HasFatalFailure()) return;
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        ASSERT_TRUE(host->OpenPackage(FindPackage("scene")));
        // The effect slots this target can run, from a clean start.
        ASSERT_TRUE(t->ReleaseEffectBuffers(true));
        // The factory's own function is kept aside, because the volume version may stand in for it
        // only while the three tables are made. A later texture such as "Grading/Flat" must come
        // out as a plain one.
        const ResourceFactory::CreateFunction plain = factory->GetCreateFunction(kResourceTypeTexture);
        factory->SetCreateFunction(kResourceTypeTexture, &VolumeTexture::Create);
        for (const char* name : {"Grading/A", "Grading/B", "Grading/C"})
            luts.push_back(static_cast<GFXTexture*>(factory->NewResource(kResourceTypeTexture, String(name))));
        // Put back before the assertions, so that a failing one cannot leave the factory making
        // volume textures.
        factory->SetCreateFunction(kResourceTypeTexture, plain);
        for (GFXTexture* lut : luts) ASSERT_TRUE(lut && lut->GetDepth() == 2);
    }
    void TearDown() override
    {
        // The target lets go of the tables it was handed.
        t->SetColorGradingMaps(nullptr, nullptr);
        // The scenes hold references to their tables, so they go before the counts are checked
        // below.
        for (Scene* s : scenes) s->Release();
        if (viewer) viewer->Release();
        for (GFXTexture* lut : luts)
        {
            if (!lut) continue;
            // One reference is the fixture's own. A higher count means that a scene or the target
            // still holds the table after letting go of it.
            EXPECT_EQ(lut->GetRefCount(), 1u) << lut->GetName().Chars();
            lut->Release();
        }
        renderer->Render(scene, true); // forgets the scenes released above
        kernel.SetCurrentGame(nullptr);
        if (game) game->Release();
        RendererSceneFixture::TearDown();
    }
    Results Run(const char* entry, std::vector<Arg> args, bool native)
    {
        return ScriptCallRunner::Run(*host, "scene", ScriptCallRunner::Call{entry, std::move(args)}, native);
    }
    Arg S(Scene* s) { return Arg::Handle(AIScriptHost::kHandleScene, s); }
    Arg S() { return S(scene); }
    // A new scene of the factory, released after the test.
    Scene* Fresh(const char* name)
    {
        // A failure is reported but not fatal here, since a function that returns a value cannot
        // use ASSERT. The caller may therefore get null.
        Scene* s = kernel.GetSceneFactory()->NewScene(String(name));
        EXPECT_NE(s, nullptr);
        if (s) scenes.push_back(s);
        return s;
    }
    // The renderer's post-effect set-up for the scene, seen from a camera outside it, without
    // running the effect chain: whether colour grading is on. Every slot is on before, so a
    // slot that is off was switched off.
    bool GradingOn(Scene* s)
    {
        // Made on first use and then shared by the later calls of the same test; TearDown releases
        // it.
        if (!viewer) viewer = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeCamera, 0);
        // SetupPostEffects takes a camera but no scene, so this call is what makes s the scene
        // whose settings it reads.
        renderer->Render(s, true);
        for (uint32_t slot = 0; slot < GFXRenderTarget::kEffectCount; ++slot) t->SetEffectEnabled(slot, true);
        renderer->SetupPostEffects(viewer);
        d->EndOffscreenTarget();
        return t->IsEffectActive(GFXRenderTarget::kEffectColorGrading);
    }
    // The fade ratio the set-up handed to the effect.
    float HandedRatio() const { return t->GetEffectParameterF(kGradingRatioParameter); }
    static constexpr uint32_t kGradingRatioParameter = 68;

    Game*                    game   = nullptr;
    AIScriptHost*            host   = nullptr;
    Object*                  viewer = nullptr;
    // Each table carries one reference of the fixture, so a count of 1 means that nobody else
    // holds it and 2 that one scene does.
    std::vector<GFXTexture*> luts;
    std::vector<Scene*>      scenes;
};

Result N(double v) { return Result::Number(v); }
// Builds the list of numbers a getter is expected to give, in the order of its results.
Results Ns(std::initializer_list<double> values)
{
    Results r;
    for (double v : values) r.push_back(N(v));
    return r;
}
const char* How(bool native) { return native ? "native " : "Lua "; }
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every getter of the package with the value a new scene reads.
struct Reading
{
    const char* getter;
    Results     fresh;
};
// The table serves three purposes: the defaults of a new scene, the state after Clear, and,
// through the length of each list, how many zeros a getter gives for an invalid handle.
const std::vector<Reading> kReadings = {
    {"getColorLevels", Ns({1, 1, 1, 0})},
    {"getColorSaturation", Ns({0, 0, 0, 0})},
    {"getColorContrast", Ns({0})},
    {"getMonochromeFilter", Ns({1, 1, 1, 0})},
    {"getGammaCorrection", Ns({1})},
    {"getBloomIntensity", Ns({0})},
    {"getBloomThreshold", Ns({0.7})},
    {"getBloomColoring", Ns({0.5})},
    {"getBloomMotionBlurFactor", Ns({0.25})},
    {"getAmbientOcclusionIntensity", Ns({0})},
    {"getAmbientOcclusionDistance", Ns({0.75})},
    {"getAmbientOcclusionSampleCount", Ns({16})},
    {"getAmbientOcclusionDepthBias", Ns({0.01})},
    {"getAmbientOcclusionColor", Ns({0, 0, 0})},
    {"getColorGradingIntensity", Ns({0})},
    {"getColorGradingFilteringMode", Ns({1})},
    {"getColorGradingFadeTime", Ns({1})},
};
} // namespace

TEST_F(ScenePostEffectPackageTest, ANewSceneReadsItsDefaultsAndClearingKeepsContrastAndGamma)
{
    for (bool native : {false, true})
    {
        // Made directly and not through Fresh, so the test releases it itself at the end of each
        // pass.
        Scene* fresh = kernel.GetSceneFactory()->NewScene(String(How(native)));
        ASSERT_NE(fresh, nullptr);
        for (const Reading& r : kReadings)
        {
            const Results got = Run(r.getter, {S(fresh)}, native);
            EXPECT_EQ(got, r.fresh) << How(native) << r.getter << ": " << ScriptCallRunner::Show(got);
        }
        // Everything changed, then cleared: all back but contrast and gamma.
        Run("setColorLevels", {S(fresh), 0.5, 0.5, 0.5, 0.5}, native);
        Run("setColorSaturation", {S(fresh), 0.5, 0.5, 0.5, 0.5}, native);
        Run("setMonochromeFilter", {S(fresh), 0.5, 0.5, 0.5, 0.5}, native);
        Run("setAmbientOcclusionColor", {S(fresh), 0.5, 0.5, 0.5}, native);
        // 30 is stored as 32, which differs from the default of 16.
        Run("setAmbientOcclusionSampleCount", {S(fresh), 30}, native);
        Run("setColorGradingFilteringMode", {S(fresh), 2}, native);
        for (const char* set : {"setColorContrast", "setGammaCorrection", "setBloomIntensity", "setBloomThreshold",
                                "setBloomColoring", "setBloomMotionBlurFactor", "setAmbientOcclusionIntensity",
                                "setAmbientOcclusionDistance", "setAmbientOcclusionDepthBias",
                                "setColorGradingIntensity", "setColorGradingFadeTime"})
            Run(set, {S(fresh), 0.5}, native);
        fresh->Clear();
        for (const Reading& r : kReadings)
        {
            // The names are compared as std::string, because == on two char pointers would compare
            // addresses. For these two getters 0.5 has to survive, where a new scene reads 0 and
            // 1.
            const bool    kept = std::string(r.getter) == "getColorContrast" || std::string(r.getter) == "getGammaCorrection";
            const Results got  = Run(r.getter, {S(fresh)}, native);
            EXPECT_EQ(got, kept ? Ns({0.5}) : r.fresh) << How(native) << r.getter << " after Clear: " << ScriptCallRunner::Show(got);
        }
        fresh->Release();
    }
}

TEST_F(ScenePostEffectPackageTest, SettersClampWhatTheyStoreAndNaNIsTheLowerBound)
{
    struct Case
    {
        const char*      setter;
        std::vector<Arg> args; // after the scene
        const char*      getter;
        Results          want;
    };
    const double            x   = kNaN;
    // Most rows step over one bound and expect the bound back: colour levels {3, 1, 0.5, 2} become
    // {2, 1, 0.5, 1}, since the three colours end at 2 and the fourth value at 1. Rows with a
    // value inside the range, such as a bloom intensity of 1.5, show that it passes unchanged. The
    // filtering mode is cut and not clamped: 258 is 256 + 2 and leaves 2, 7.9 loses its fraction,
    // and -1 becomes 0 and not 255.
    const std::vector<Case> cases = {
        {"setColorLevels", {3, 1, 0.5, 2}, "getColorLevels", Ns({2, 1, 0.5, 1})},
        {"setColorLevels", {-1, 2.5, 0.25, -3}, "getColorLevels", Ns({0, 2, 0.25, 0})},
        {"setColorSaturation", {2, -1, 0.5, 3}, "getColorSaturation", Ns({1, 0, 0.5, 1})},
        {"setMonochromeFilter", {0.25, 7, -2, 0.75}, "getMonochromeFilter", Ns({0.25, 1, 0, 0.75})},
        {"setBloomIntensity", {5}, "getBloomIntensity", Ns({3})},
        {"setBloomIntensity", {-1}, "getBloomIntensity", Ns({0})},
        {"setBloomIntensity", {1.5}, "getBloomIntensity", Ns({1.5})},
        {"setBloomThreshold", {2}, "getBloomThreshold", Ns({1})},
        {"setBloomColoring", {-0.5}, "getBloomColoring", Ns({0})},
        {"setBloomMotionBlurFactor", {0.125}, "getBloomMotionBlurFactor", Ns({0.125})},
        {"setColorContrast", {-5}, "getColorContrast", Ns({-1})},
        {"setColorContrast", {200}, "getColorContrast", Ns({100})},
        {"setColorContrast", {-0.5}, "getColorContrast", Ns({-0.5})},
        {"setGammaCorrection", {101}, "getGammaCorrection", Ns({100})},
        {"setGammaCorrection", {-1}, "getGammaCorrection", Ns({0})},
        {"setColorGradingFadeTime", {10}, "getColorGradingFadeTime", Ns({8})},
        {"setColorGradingFadeTime", {-1}, "getColorGradingFadeTime", Ns({0})},
        {"setColorGradingIntensity", {1.5}, "getColorGradingIntensity", Ns({1})},
        {"setAmbientOcclusionIntensity", {9}, "getAmbientOcclusionIntensity", Ns({8})},
        {"setAmbientOcclusionDistance", {101}, "getAmbientOcclusionDistance", Ns({100})},
        {"setAmbientOcclusionDepthBias", {1.5}, "getAmbientOcclusionDepthBias", Ns({1})},
        // Stored as floats, not as colour bytes.
        {"setAmbientOcclusionColor", {0.3, -1, 2}, "getAmbientOcclusionColor", Ns({0.3, 0, 1})},
        // The mode byte is kept unchecked, from the number's low 8 bits.
        {"setColorGradingFilteringMode", {258}, "getColorGradingFilteringMode", Ns({2})},
        {"setColorGradingFilteringMode", {7.9}, "getColorGradingFilteringMode", Ns({7})},
        {"setColorGradingFilteringMode", {-1}, "getColorGradingFilteringMode", Ns({0})},
        // NaN, which compares false both ways, through every clamped setter.
        {"setColorLevels", {x, x, x, x}, "getColorLevels", Ns({0, 0, 0, 0})},
        {"setColorSaturation", {x, x, x, x}, "getColorSaturation", Ns({0, 0, 0, 0})},
        {"setMonochromeFilter", {x, x, x, x}, "getMonochromeFilter", Ns({0, 0, 0, 0})},
        {"setColorContrast", {x}, "getColorContrast", Ns({-1})},
        {"setGammaCorrection", {x}, "getGammaCorrection", Ns({0})},
        {"setBloomIntensity", {x}, "getBloomIntensity", Ns({0})},
        {"setBloomThreshold", {x}, "getBloomThreshold", Ns({0})},
        {"setBloomColoring", {x}, "getBloomColoring", Ns({0})},
        {"setBloomMotionBlurFactor", {x}, "getBloomMotionBlurFactor", Ns({0})},
        {"setAmbientOcclusionIntensity", {x}, "getAmbientOcclusionIntensity", Ns({0})},
        {"setAmbientOcclusionDistance", {x}, "getAmbientOcclusionDistance", Ns({0})},
        {"setAmbientOcclusionDepthBias", {x}, "getAmbientOcclusionDepthBias", Ns({0})},
        {"setAmbientOcclusionColor", {x, x, x}, "getAmbientOcclusionColor", Ns({0, 0, 0})},
        {"setColorGradingIntensity", {x}, "getColorGradingIntensity", Ns({0})},
        {"setColorGradingFadeTime", {x}, "getColorGradingFadeTime", Ns({0})},
        {"setColorGradingFilteringMode", {x}, "getColorGradingFilteringMode", Ns({0})},
    };
    for (bool native : {false, true})
        for (const Case& c : cases)
        {
            // The scene handle goes in front of the case's own arguments, as the entries take it
            // first.
            std::vector<Arg> args = {S()};
            args.insert(args.end(), c.args.begin(), c.args.end());
            // A setter answers with no results at all, which is different from answering nil.
            EXPECT_TRUE(Run(c.setter, args, native).empty()) << How(native) << c.setter;
            // The rows share one scene and leave their values in it. That does no harm, as each
            // row reads back the property it has just set.
            const Results got = Run(c.getter, {S()}, native);
            EXPECT_EQ(got, c.want) << How(native) << c.setter << " then " << c.getter << ": " << ScriptCallRunner::Show(got);
        }
}

TEST_F(ScenePostEffectPackageTest, SampleCountsAreWholeNumbersStoredAsOneOfFourSteps)
{
    // The steps are 8, 16, 24 and 32, and the bounds 12, 20 and 28 lie halfway between them. The
    // fraction is dropped first: 11.9 counts as 11 and gives 8, 19.5 counts as 19 and gives 16,
    // 27.9 counts as 27 and gives 24. 5e9 does not fit in 32 bits and still has to give the top
    // step.
    const struct
    {
        double given, stored;
    } cases[] = {
        {0, 8},   {11.9, 8},  {12, 16},   {19.5, 16}, {20, 24}, {27.9, 24},
        {28, 32}, {1000, 32}, {-5, 8},    {5e9, 32},
        // NaN is the whole number 0 before the steps, not above every step.
        {kNaN, 8},
    };
    for (bool native : {false, true})
        for (const auto& c : cases)
        {
            // Leaves 24 in the scene beforehand, so a second call that stored nothing would show
            // in the cases that expect 8, 16 or 32.
            Run("setAmbientOcclusionSampleCount", {S(), 20}, native);
            Run("setAmbientOcclusionSampleCount", {S(), c.given}, native);
            const Results got = Run("getAmbientOcclusionSampleCount", {S()}, native);
            EXPECT_EQ(got, Ns({c.stored})) << How(native) << c.given << ": " << ScriptCallRunner::Show(got);
        }
}

TEST_F(ScenePostEffectPackageTest, InvalidSceneHandlesGiveZerosAndChangeNothing)
{
    // A handle that is registered with the right kind but has no scene behind it.
    const uint32_t sceneless = host->RegisterHandle(AIScriptHost::kHandleScene, nullptr, false);
    Object*        object    = Add(0, Vector3(0.0f, 0.0f, 0.0f));
    // Besides values that are no handle, the list has a live handle of another kind and a number
    // 100 past the one just registered. The position in this list is what a failure message
    // prints.
    const std::vector<Arg> invalid = {Arg::Nil(), Arg::RawHandle(0), "", Arg::Bool(false), Arg::RawHandle(sceneless),
                                      Arg::Handle(AIScriptHost::kHandleObject, object), Arg::RawHandle(sceneless + 100)};
    struct Case
    {
        const char*      entry;
        std::vector<Arg> rest;
        Results          want;
    };
    std::vector<Case> cases = {
        {"setColorLevels", {0.5, 0.5, 0.5, 0.5}, {}},   {"setColorSaturation", {0.5, 0.5, 0.5, 0.5}, {}},
        {"setMonochromeFilter", {0.5, 0.5, 0.5, 0.5}, {}}, {"setColorContrast", {0.5}, {}},
        {"setGammaCorrection", {0.5}, {}},              {"setBloomIntensity", {0.5}, {}},
        {"setBloomThreshold", {0.5}, {}},               {"setBloomColoring", {0.2}, {}},
        {"setBloomMotionBlurFactor", {0.5}, {}},        {"setAmbientOcclusionIntensity", {0.5}, {}},
        {"setAmbientOcclusionDistance", {0.5}, {}},     {"setAmbientOcclusionSampleCount", {30}, {}},
        {"setAmbientOcclusionDepthBias", {0.5}, {}},    {"setAmbientOcclusionColor", {0.5, 0.5, 0.5}, {}},
        {"setColorGradingIntensity", {0.5}, {}},        {"setColorGradingFilteringMode", {2}, {}},
        {"setColorGradingTexture", {"Grading/A"}, {}},  {"setColorGradingFadeTime", {0.5}, {}},
    };
    // A getter still gives its full number of results: getColorLevels answers four zeros here,
    // although a new scene reads 1, 1, 1, 0. A script that unpacks four values therefore gets four
    // numbers.
    for (const Reading& r : kReadings) cases.push_back({r.getter, {}, Results(r.fresh.size(), N(0))});
    // 18 setters and 17 getters. The fixed sum makes a change to kReadings show up here too.
    ASSERT_EQ(cases.size(), 35u);
    for (bool native : {false, true})
        for (size_t k = 0; k < invalid.size(); ++k)
            for (const Case& c : cases)
            {
                std::vector<Arg> args = {invalid[k]};
                args.insert(args.end(), c.rest.begin(), c.rest.end());
                const Results got = Run(c.entry, args, native);
                EXPECT_EQ(got, c.want) << How(native) << c.entry << " with scene argument " << k << ": "
                                       << ScriptCallRunner::Show(got);
            }
    // The scene reads as new.
    for (const Reading& r : kReadings) EXPECT_EQ(Run(r.getter, {S()}, false), r.fresh) << r.getter;
    // The texture has no getter in kReadings, so the scene is asked directly.
    EXPECT_EQ(scene->GetColorGradingTexture(), nullptr);
    // The refused calls named "Grading/A", which is luts[0], and must not have kept a reference to
    // it.
    EXPECT_EQ(luts[0]->GetRefCount(), 1u);
}

// ---- effects in the frame drawn next

TEST_F(ScenePostEffectPackageTest, EffectsSwitchOnlyPastTheirThresholdsInTheNextFrame)
{
    // Every effect acts on the whole picture: a grey background shows it.
    scene->SetBackgroundColor(0x606060FF);
    scene->SetActiveCamera(camera);
    struct Case
    {
        const char*                   what;
        std::vector<ScriptCallRunner::Call> calls;
        uint32_t                      slot;
        bool                          on;
    };
    const Arg               s = S();
    // The rows come in pairs, one on each side of a switch: gamma is off at exactly 1, bloom is
    // off at a threshold of 1 in spite of its intensity, and the monochrome filter is off at a
    // factor of 0.0005.
    const std::vector<Case> cases = {
        {"gamma 1", {{"setGammaCorrection", {s, 1}}}, GFXRenderTarget::kEffectGamma, false},
        {"gamma 1.5", {{"setGammaCorrection", {s, 1.5}}}, GFXRenderTarget::kEffectGamma, true},
        {"bloom with threshold 1", {{"setBloomIntensity", {s, 0.5}}, {"setBloomThreshold", {s, 1}}},
         GFXRenderTarget::kEffectBloom, false},
        {"bloom with threshold 0.5", {{"setBloomIntensity", {s, 0.5}}, {"setBloomThreshold", {s, 0.5}}},
         GFXRenderTarget::kEffectBloom, true},
        {"monochrome 0.0005", {{"setMonochromeFilter", {s, 1, 0, 0, 0.0005}}}, GFXRenderTarget::kEffectMonochrome, false},
        {"monochrome 0.5", {{"setMonochromeFilter", {s, 1, 0, 0, 0.5}}}, GFXRenderTarget::kEffectMonochrome, true},
    };
    ASSERT_EQ(renderer->Render(scene, true), 1u);
    const std::vector<int> plain = Pixel(kSize / 2, kSize / 2);
    // 0x60 is 96 in each channel. With no effect on, the background must arrive unchanged, or the
    // comparisons with this pixel would prove nothing.
    ASSERT_EQ(plain, std::vector<int>({96, 96, 96}));
    for (bool native : {false, true})
        for (const Case& c : cases)
        {
            // Back to neutral through the scene itself and not through the bindings under test.
            // Otherwise the bloom of one row would still be on in the next.
            scene->SetGammaCorrection(1.0f);
            scene->SetBloomIntensity(0.0f);
            scene->SetBloomThreshold(0.7f);
            scene->SetMonochromeFilterRed(1.0f);
            scene->SetMonochromeFilterGreen(1.0f);
            scene->SetMonochromeFilterBlue(1.0f);
            scene->SetMonochromeFilterFactor(0.0f);
            for (const ScriptCallRunner::Call& call : c.calls)
                EXPECT_TRUE(ScriptCallRunner::Run(*host, "scene", call, native).empty()) << c.what;
            // The opposite beforehand: the frame must set the slot itself.
            t->SetEffectEnabled(c.slot, !c.on);
            // A full frame this time, unlike GradingOn, so the effect's own drawing is run and can
            // be checked for GL errors and for its pixels.
            ASSERT_EQ(renderer->Render(scene, true), 1u) << c.what;
            EXPECT_EQ(t->IsEffectActive(c.slot), c.on) << How(native) << c.what;
            EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << How(native) << c.what;
            const std::vector<int> centre = Pixel(kSize / 2, kSize / 2);
            // The picture is compared for the gamma rows; the bloom and monochrome rows rely on
            // the state of their slot.
            if (std::string(c.what) == "gamma 1.5") { EXPECT_NE(centre, plain) << How(native) << "the picture's tones change"; }
            if (std::string(c.what) == "gamma 1") { EXPECT_EQ(centre, plain) << How(native); }
        }
    scene->SetGammaCorrection(1.0f);
    scene->SetBloomIntensity(0.0f);
    scene->SetMonochromeFilterRed(1.0f);
    scene->SetMonochromeFilterGreen(1.0f);
    scene->SetMonochromeFilterBlue(1.0f);
    scene->SetMonochromeFilterFactor(0.0f);
}

// ---- colour grading

TEST_F(ScenePostEffectPackageTest, TablesAreSetByNameKeptOnceAndReleasedAsTheyLeave)
{
    GFXTexture *a = luts[0], *b = luts[1], *c = luts[2];
    // "Grading/Flat": a plain texture file, loaded only when a script names it.
    std::filesystem::create_directories(dir.Path() + "/Grading/Resources/Textures");
    const uint8_t pixels[2 * 2 * 3] = {};
    // The path gives the resource its name: the folder in front of Resources/Textures and the
    // file's base name make "Grading/Flat".
    ASSERT_TRUE(ImageUtils::WriteTGA((dir.Path() + "/Grading/Resources/Textures/Flat.tga").c_str(), 2, 2, 3, pixels,
                                     false, false));
    // Names without a folder are taken under the running model's.
    AIModel* model = static_cast<AIModel*>(AIModel::Create());
    // The folder part is what counts: with this model running, "A" is looked up as "Grading/A" and
    // "Flat" as "Grading/Flat".
    model->SetName(String("Grading/Weather"));
    AIInstance instance;
    instance.SetModel(model);
    // The stack is given the address of a local object, so the matching Pop has to come before the
    // instance goes out of scope.
    ASSERT_TRUE(AIInstanceStack::Push(&instance));
    for (bool native : {false, true})
    {
        Scene* s = Fresh(How(native));
        // Both differ from their defaults of 0 and 1, so the check after Clear can tell a kept
        // value from a reset one.
        s->SetColorContrast(0.5f);
        s->SetGammaCorrection(2.0f);
        // A flat texture is refused with its name; loaded only for the call, it goes again.
        {
            LogCapture log;
            EXPECT_TRUE(Run("setColorGradingTexture", {S(s), "Flat"}, native).empty());
            EXPECT_TRUE(log.Contains("Volume texture required for color grading LUT, ignoring this one: Grading/Flat"))
                << How(native);
        }
        // The factory no longer finds the flat texture, so the refused call has dropped the
        // reference that loading gave it.
        EXPECT_EQ(factory->FindResource(kResourceTypeTexture, String("Grading/Flat")), nullptr) << How(native);
        EXPECT_EQ(s->GetColorGradingTexture(), nullptr) << How(native);

        Run("setColorGradingTexture", {S(s), "A"}, native);
        EXPECT_EQ(s->GetColorGradingTexture(), a) << How(native);
        EXPECT_EQ(s->GetPreviousColorGradingTexture(), nullptr) << How(native);
        // One reference is the fixture's and one the scene's.
        EXPECT_EQ(a->GetRefCount(), 2u) << How(native);
        s->Update(0.25f, -1);
        // The clock has to be away from 0 here, or a fade restarted by the calls below would look
        // the same as one that goes on.
        ASSERT_FLOAT_EQ(s->GetColorGradingFadeElapsed(), 0.25f);

        // The current table again, a flat one, a name that loads nothing: no change, the fade
        // goes on.
        Run("setColorGradingTexture", {S(s), "A"}, native);
        // The short and the full name lead to the same table, so both count as setting the current
        // one again.
        Run("setColorGradingTexture", {S(s), "Grading/A"}, native);
        {
            LogCapture log;
            Run("setColorGradingTexture", {S(s), "Flat"}, native);
            EXPECT_TRUE(log.ContainsSubstring("Volume texture required")) << How(native);
            Run("setColorGradingTexture", {S(s), "Missing"}, native);
            EXPECT_TRUE(log.ContainsSubstring("Grading/Missing")) << How(native) << "the factory says why";
        }
        EXPECT_EQ(s->GetColorGradingTexture(), a) << How(native);
        EXPECT_EQ(s->GetPreviousColorGradingTexture(), nullptr) << How(native);
        EXPECT_EQ(a->GetRefCount(), 2u) << How(native);
        EXPECT_FLOAT_EQ(s->GetColorGradingFadeElapsed(), 0.25f) << How(native);

        // Two more in one frame: the first stays as the previous one, the one before goes.
        Run("setColorGradingTexture", {S(s), "B"}, native);
        // Starting from A, setting B makes A the previous table; setting C then moves B to that
        // place and pushes A out. The counts below follow from this: A is back at 1, B and C are
        // at 2.
        Run("setColorGradingTexture", {S(s), "C"}, native);
        EXPECT_EQ(s->GetColorGradingTexture(), c) << How(native);
        EXPECT_EQ(s->GetPreviousColorGradingTexture(), b) << How(native);
        EXPECT_EQ(a->GetRefCount(), 1u) << How(native);
        EXPECT_EQ(b->GetRefCount(), 2u) << How(native);
        EXPECT_EQ(c->GetRefCount(), 2u) << How(native);
        EXPECT_EQ(s->GetColorGradingFadeElapsed(), 0.0f) << How(native);

        // Emptied: the current one becomes the previous one.
        s->Update(0.5f, -1);
        // The half second before this call makes the restart of the clock visible. An empty name
        // is a change of its own: C moves to the previous place and B, which was there, is
        // released.
        Run("setColorGradingTexture", {S(s), ""}, native);
        EXPECT_EQ(s->GetColorGradingTexture(), nullptr) << How(native);
        EXPECT_EQ(s->GetPreviousColorGradingTexture(), c) << How(native);
        EXPECT_EQ(b->GetRefCount(), 1u) << How(native);
        EXPECT_EQ(s->GetColorGradingFadeElapsed(), 0.0f) << How(native);

        // Clearing lets both go and stops the clock; contrast and gamma stay.
        Run("setColorGradingTexture", {S(s), "A"}, native);
        // Gives Clear a held table and a running clock to undo.
        s->Update(0.5f, -1);
        s->Clear();
        EXPECT_EQ(s->GetColorGradingTexture(), nullptr) << How(native);
        EXPECT_EQ(s->GetPreviousColorGradingTexture(), nullptr) << How(native);
        EXPECT_EQ(s->GetColorGradingFadeElapsed(), 0.0f) << How(native);
        EXPECT_EQ(s->GetColorContrast(), 0.5f) << How(native);
        EXPECT_EQ(s->GetGammaCorrection(), 2.0f) << How(native);
        // The scene is still alive here, so the counts show that Clear itself released the tables
        // and not the scene's end.
        for (GFXTexture* lut : luts) EXPECT_EQ(lut->GetRefCount(), 1u) << How(native) << lut->GetName().Chars();
    }
    AIInstanceStack::Pop();
    // The instance lets go of the model before the test gives up its own reference.
    instance.SetModel(nullptr);
    model->Release();
}

TEST_F(ScenePostEffectPackageTest, AnEmptiedTableFadesOutWhileTheUnpausedClockRuns)
{
    for (bool native : {false, true})
    {
        Scene* s = Fresh(How(native));
        // The default intensity is 0, and without intensity no table would switch the effect on.
        Run("setColorGradingIntensity", {S(s), 0.5}, native);
        Run("setColorGradingTexture", {S(s), "Grading/A"}, native);
        EXPECT_TRUE(GradingOn(s)) << How(native) << "a new table fades in";
        // The default fade time is 1, so 1.5 runs past its end and the clock must stay at 1.
        s->Update(1.5f, -1);
        ASSERT_EQ(s->GetColorGradingFadeElapsed(), 1.0f) << "the clock stops at the fade time";
        EXPECT_TRUE(GradingOn(s)) << How(native);

        Run("setColorGradingTexture", {S(s), ""}, native);
        // The scene has no current table any more, yet the effect must stay on for the old one to
        // fade. The clock is back at 0, so the ratio is 0 / 1 = 0.
        EXPECT_TRUE(GradingOn(s)) << How(native) << "the fade out starts";
        EXPECT_FLOAT_EQ(HandedRatio(), 0.0f) << How(native) << "the ratio handed on";
        // Paused, the clock stands.
        s->SetPaused(true);
        // Five seconds would end the fade several times over if the pause were ignored.
        s->Update(5.0f, -1);
        EXPECT_EQ(s->GetColorGradingFadeElapsed(), 0.0f) << How(native);
        s->SetPaused(false);
        s->Update(0.5f, -1);
        EXPECT_TRUE(GradingOn(s)) << How(native);
        // 0.5 of a fade time of 1 gives the ratio 0.5; the paused seconds are not in it.
        EXPECT_FLOAT_EQ(HandedRatio(), 0.5f) << How(native);
        // Brings the clock to about 0.9999, which is close to the end but still short of the
        // limit, so the effect may not go off yet.
        s->Update(0.4999f, -1);
        EXPECT_TRUE(GradingOn(s)) << How(native) << "a ratio below 0.999999";
        s->Update(0.0001f, -1);
        EXPECT_FALSE(GradingOn(s)) << How(native) << "the ratio reached its end";
        // The end of the fade switches the effect off but does not release the table. The scene
        // keeps it as the previous one, so its reference count stays raised.
        EXPECT_EQ(s->GetPreviousColorGradingTexture(), luts[0]) << How(native);

        // Without intensity nothing is graded, whatever the tables.
        Run("setColorGradingTexture", {S(s), "Grading/B"}, native);
        Run("setColorGradingIntensity", {S(s), 0.001}, native);
        EXPECT_FALSE(GradingOn(s)) << How(native);
    }
}

TEST_F(ScenePostEffectPackageTest, AZeroFadeTimeChangesTheTableAtOnceBothWays)
{
    for (bool native : {false, true})
    {
        Scene* s = Fresh(How(native));
        Run("setColorGradingIntensity", {S(s), 0.5}, native);
        Run("setColorGradingFadeTime", {S(s), 0}, native);
        // Shown at full strength at once, not held at the ratio 0 for good.
        Run("setColorGradingTexture", {S(s), "Grading/A"}, native);
        // Elapsed time over fade time would be 0 / 0 here, so the blend has to be 1 without that
        // quotient, even before the first Update.
        EXPECT_EQ(s->GetColorGradingBlend(), 1.0f) << How(native);
        EXPECT_TRUE(GradingOn(s)) << How(native);
        EXPECT_EQ(HandedRatio(), 1.0f) << How(native);
        s->Update(0.1f, -1);
        // Time passing must not move a fade that is already complete.
        EXPECT_EQ(s->GetColorGradingBlend(), 1.0f) << How(native);
        // Emptied: gone at once, not graded by the old table for good.
        Run("setColorGradingTexture", {S(s), ""}, native);
        // The old table is still held, so the effect is off because the fade is over and not
        // because there is no table left.
        EXPECT_EQ(s->GetPreviousColorGradingTexture(), luts[0]) << How(native);
        EXPECT_FALSE(GradingOn(s)) << How(native);
        // A fade time shorter than the clock ends the running fade at the next frame.
        Run("setColorGradingFadeTime", {S(s), 2}, native);
        Run("setColorGradingTexture", {S(s), "Grading/B"}, native);
        s->Update(1.0f, -1);
        // Restarts the clock for the fade out. The Update that follows brings it to 1 of 2, so the
        // effect is halfway and still on.
        Run("setColorGradingTexture", {S(s), ""}, native);
        s->Update(1.0f, -1);
        EXPECT_TRUE(GradingOn(s)) << How(native);
        // The clock stands at 1, already past the new time of 0.5. No Update lies between this
        // call and the check: the next set-up alone has to see that the fade has ended.
        Run("setColorGradingFadeTime", {S(s), 0.5}, native);
        EXPECT_FALSE(GradingOn(s)) << How(native);
    }
}

// Scripts may call these entries in each frame, so the test counts allocations over many calls by
// both ways, after one warm-up call of the Lua chunk.
TEST_F(ScenePostEffectPackageTest, GettersAndSettersAllocateNothing)
{
    const uint32_t          h      = host->RegisterHandle(AIScriptHost::kHandleScene, scene, false);
    const NativeAPIFunction levels = FindNative("scene", "getColorLevels"), bloom = FindNative("scene", "setBloomIntensity"),
                            color  = FindNative("scene", "getAmbientOcclusionColor");
    ASSERT_TRUE(levels && bloom && color);
    // Two arguments are enough for the setter and four results for getColorLevels, the longest
    // answer here.
    VekX::AIVariable in[2], out[4];
    in[0].SetHandle(h);
    in[1].SetNumber(0.5f);
    lua_State* lua = host->GetLuaState();
    // A light userdata carries the handle number as a plain value, so Lua needs no memory block
    // for it.
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(h)));
    lua_setglobal(lua, "h");
    // Compiled once, ahead of the watch. The results are used in a sum so that the chunk gives
    // back a single number that can be checked.
    ScriptCallRunner::LuaChunk chunk(lua, "scene.setBloomIntensity(h, 0.5) local r, g, b, f = scene.getColorLevels(h) "
                                          "local x, y, z = scene.getAmbientOcclusionColor(h) return r + f + z");
    ASSERT_TRUE(chunk.Loaded());
    ASSERT_TRUE(chunk.CallGivesNumber()); // the first call makes what stays

    // Starts after the lookups, the compiling and the first call, so their allocations are not
    // counted.
    ScriptCallRunner::NoAllocationWatch watch;
    int good = 0;
    for (int i = 0; i < 10000; ++i)
    {
        // Successes are added up instead of asserted one by one, which keeps test messages out of
        // the watched loop.
        good += chunk.CallGivesNumber() ? 1 : 0;
        // Checks the number of results together with the first and the last value of a new scene's
        // levels, 1 and 0.
        good += levels(1, in, out) == 4 && out[0].GetNumber() == 1.0f && out[3].GetNumber() == 0.0f ? 1 : 0;
        good += bloom(2, in, out) == 0 ? 1 : 0;
        good += color(1, in, out) == 3 ? 1 : 0;
    }
    // Comes before the assertions below, so that nothing they might allocate is counted.
    watch.Check();
    // Four checks in each of 10000 rounds. A lower sum means that some call gave a wrong answer,
    // and the lack of allocations would then prove little.
    EXPECT_EQ(good, 40000);
    EXPECT_EQ(scene->GetBloomIntensity(), 0.5f);
}
