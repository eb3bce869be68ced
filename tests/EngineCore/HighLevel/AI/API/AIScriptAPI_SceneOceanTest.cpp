/*
 * Checks the ocean entries of the scene script package, first one call at a time through the Lua
 * and native bindings, then from model handlers whose water is drawn. The first fixture supplies a
 * game with the package open, a scene with a camera and helpers that read the ocean's vertex
 * buffer; the second renders frames and reads pixels. Waves are computed by a worker thread after
 * a scene update, so both fixtures wait until it is idle before they read results or take a scene
 * apart. The high-quality water switch is device state shared by the scenes and has to be set
 * before an ocean is created.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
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
#include "EngineCore/HighLevel/AI/API/NativeAPIBindings.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Rendering/RendererSceneFixture.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneOceanUpdaterThread.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/NativeFunctionIds.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/AIScriptKit.h"
#include "support/KernelDeviceFixture.h"
#include "support/LogCapture.h"
#include "support/ScriptCallRunner.h"
#include "PackageLookup.h"

using ScriptCallRunner::Arg;
using ScriptCallRunner::Result;
using ScriptCallRunner::Results;

namespace
{
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const char* How(bool native) { return native ? "native " : "Lua "; }
Result N(double v) { return Result::Number(v); }
// What a colour getter returns for a byte. The product is formed in float with the same rounding
// as the expected results, so the comparisons can be exact: B(127) is 0.49803925, not 0.5.
Result B(int byte) { return Result::Number(float(byte) * 0.003921569f); }
Results Bool(bool b) { return {Result::Boolean(b)}; }
// The normal of flat water, expected where there is no ocean, no wave or no normal to read.
const Results kUp = {N(0), N(1), N(0)};

// A current game with the scene package open over the Mesa device, and a scene of the
// factory whose camera stands above the water.
class SceneOceanPackage : public KernelDeviceFixture
{
protected:
    void SetUp() override
    {
        KernelDeviceFixture::SetUp();
        // An assertion that fails in the base SetUp ends just that function, so its failure has to
        // be asked for here before the kernel is used.
        if (HasFatalFailure()) return;
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        ASSERT_TRUE(host->OpenPackage(FindPackage("scene")));
        scene = NewScene("Sea");
        worker = kernel.GetSceneOceanUpdaterThread();
        ASSERT_NE(worker, nullptr);
    }
    void TearDown() override
    {
        // Comes first: the worker may still be computing waves for one of the scenes that are
        // cleared next.
        if (worker) worker->WaitUntilIdle();
        for (Scene* s : scenes)
        {
            s->Clear();
            s->Release();
        }
        // Put back for the next test, and done before the base class takes the device down,
        // because the switch is reached through it.
        HighQuality(false);
        kernel.SetCurrentGame(nullptr);
        if (game) game->Release();
        KernelDeviceFixture::TearDown();
    }
    // Makes a further scene with a camera and remembers it for TearDown, which releases it. Tests
    // that need untouched default settings assign the result to the scene member, and the other
    // helpers then work on that one.
    Scene* NewScene(const char* name)
    {
        Scene* s = kernel.GetSceneFactory()->NewScene(String(name));
        EXPECT_NE(s, nullptr);
        scenes.push_back(s);
        Object* camera = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeCamera, 0);
        camera->GetTransform().SetTranslation(Vector3(0.3f, 10.0f, 0.7f), Transform::kGlobalSpace);
        EXPECT_TRUE(s->AddObject(camera));
        // Gives up the creation reference. The scene took the camera in just before, and that hold
        // is what keeps the pointer usable in the next line.
        camera->Release();
        s->SetActiveCamera(camera);
        return s;
    }
    static void HighQuality(bool on)
    {
        GFXDeviceCaps& caps      = Kernel::GetInstance().GetGFXDevice()->GetCapsForUpdate();
        // Both entries of the pair are switched together. The tests call this before createOcean,
        // since the choice decides what the ocean is built with, such as vertex normals and a
        // refraction map.
        caps.highQualityWater[0] = caps.highQualityWater[1] = on ? 1 : 0;
    }
    Results Run(const char* entry, std::vector<Arg> args, bool native)
    {
        return ScriptCallRunner::Run(*host, "scene", ScriptCallRunner::Call{entry, std::move(args)}, native);
    }
    // Builds the handle from the current scene member at each call, so a test can change scenes
    // half way and its later calls follow.
    Arg S() { return Arg::Handle(AIScriptHost::kHandleScene, scene); }
    // Frames with the waves running, each step waited for.
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            // The update hands the wave step to the worker. Without the wait a test could read the
            // vertex buffer while it is being written, or see heights from an earlier step.
            scene->Update(0.05f, -1);
            worker->WaitUntilIdle();
        }
    }
    // Needs an ocean: neither the mesh instance nor the mesh is checked for null. The ocean's grid
    // is the single subset used here.
    GFXVertexBuffer* Vertices() { return scene->GetOceanMeshInstance()->GetMesh()->GetSubset(0)->GetVertexBuffer(); }
    // The height the vertex holds above the mean height.
    float VertexHeight(uint32_t v)
    {
        GFXVertexBuffer* b = Vertices();
        float            y = 0.0f;
        EXPECT_TRUE(b->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, 0));
        // Vertex v starts at v * stride and its position at the component's offset; 4 bytes
        // further, past the x, lies the y. Copying the bytes avoids assumptions about alignment
        // and takes the value out before the buffer is unlocked.
        std::memcpy(&y, static_cast<const uint8_t*>(b->GetLockPointer()) + size_t(v) * b->GetStride() +
                            b->GetComponentOffset(GFXVertexBuffer::kComponentPosition) + 4, 4);
        b->Unlock();
        return y;
    }

    Game*                    game   = nullptr;
    AIScriptHost*            host   = nullptr;
    // The scene the helpers act on. It is also in the scenes list, so a test may point it
    // elsewhere without having to release the old one.
    Scene*                   scene  = nullptr;
    SceneOceanUpdaterThread* worker = nullptr;
    // Holds the reference NewScene received for each scene; TearDown clears and releases them.
    std::vector<Scene*>      scenes;
};
} // namespace

// Creates, re-creates and removes oceans, and follows the foam map's reference count to see that
// the scene takes and returns exactly one reference.
TEST_F(SceneOceanPackage, CreationAndRemoval)
{
    GFXTexture* foam = static_cast<GFXTexture*>(factory->NewResource(kResourceTypeTexture, String("Foam")));
    ASSERT_NE(foam, nullptr);
    for (bool native : {false, true})
    {
        struct Case
        {
            double      grid;
            bool        made;
            const char* warning; // the one warning given, or none
        };
        // Every case starts from a scene that has an ocean. From 2048 up a grid would hold
        // more than an ocean may: refused as a bad size is, with one warning.
        const Case cases[] = {{64, true, nullptr},
                              {100, false, nullptr},
                              {0, false, nullptr},
                              {-5, false, nullptr},
                              {65536, false, nullptr},
                              {16384, false, "Ocean grid size 16384 is above the largest, 8192"},
                              {8192, false, "Ocean grid size 8192 needs "},
                              {2048, false, "Ocean grid size 2048 needs "},
                              {1024, true, nullptr},
                              {65600, true, nullptr}};
        for (const Case& c : cases)
        {
            // The largest grid made is built once: both bindings hand it on alike.
            if (c.grid == 1024 && native) continue;
            // Puts an ocean there before the request, so the checks below show that a refused size
            // also takes the old ocean away and does not leave it in place.
            ASSERT_TRUE(scene->CreateOcean(16, 1.0f, 4.0f));
            LogCapture log;
            EXPECT_EQ(Run("createOcean", {S(), c.grid, 1, 4}, native), Bool(c.made)) << How(native) << c.grid;
            EXPECT_EQ(scene->HasOcean(), c.made) << How(native) << c.grid;
            EXPECT_EQ(scene->GetOceanObject() != nullptr, c.made) << How(native) << c.grid;
            size_t warnings = 0;
            // Adds one for each entry of warning level. Cases without a text must stay silent, and
            // the others must warn exactly once.
            for (const LogCapture::Entry& e : log.Entries()) warnings += e.level == 'W';
            EXPECT_EQ(warnings, c.warning ? 1u : 0u) << How(native) << c.grid;
            if (c.warning) { EXPECT_TRUE(log.ContainsSubstring(c.warning)) << How(native) << c.grid; }
            // The script's number is cut to 16 bits: 65600 becomes 65600 - 65536 = 64 and is
            // accepted as a grid of 64. In the same way 65536 becomes 0 and is refused like 0,
            // without the warning about large sizes.
            if (c.made) { EXPECT_EQ(scene->GetOceanGridSize(), uint16_t(uint32_t(c.grid))) << How(native) << c.grid; }
        }

        // Re-created with a foam map and settings of its own: all of them stay.
        scene->SetOceanFoamMap(foam);
        Run("setOceanWavesAmplitude", {S(), 3.5}, native);
        Run("setOceanFresnelBias", {S(), 0.75}, native);
        Run("setOceanUnderwaterFogColor", {S(), 0, 1, 0}, native);
        EXPECT_EQ(Run("createOcean", {S(), 32, 2, 8}, native), Bool(true));
        EXPECT_EQ(scene->GetOceanFoamMap(), foam) << How(native);
        EXPECT_EQ(scene->GetOceanUnitSize(), 2.0f);
        EXPECT_EQ(scene->GetOceanWavesTiling(), 8.0f);
        EXPECT_EQ(Run("getOceanWavesAmplitude", {S()}, native), Results{N(3.5)}) << How(native);
        EXPECT_EQ(Run("getOceanFresnelBias", {S()}, native), Results{N(0.75)}) << How(native);
        // Red, green, blue and alpha from the highest byte down: green is full and the alpha is
        // opaque.
        EXPECT_EQ(scene->GetOceanUnderwaterFogColor(), 0x00FF00FFu) << How(native);
        // One reference is the test's own and one is the scene's. A third would mean that creating
        // the ocean again took the map without giving back the earlier hold.
        EXPECT_EQ(foam->GetRefCount(), 2u);

        // Removed: the settings stay, the queries give their ocean-less results, the foam map goes.
        EXPECT_TRUE(Run("destroyOcean", {S()}, native).empty());
        EXPECT_FALSE(scene->HasOcean());
        EXPECT_EQ(scene->GetOceanObject(), nullptr);
        EXPECT_EQ(Run("getOceanWavesAmplitude", {S()}, native), Results{N(3.5)}) << How(native);
        EXPECT_EQ(Run("getOceanHeight", {S(), 0.3, 0.3}, native), Results{N(0)}) << How(native);
        EXPECT_EQ(Run("getOceanNormal", {S(), 0.3, 0.3}, native), kUp) << How(native);
        EXPECT_EQ(scene->GetOceanFoamMap(), nullptr) << How(native);
        // The scene has returned its reference, so clearing the map was more than forgetting the
        // pointer.
        EXPECT_EQ(foam->GetRefCount(), 1u);

        // Without an ocean only the foam map goes.
        scene->SetOceanFoamMap(foam);
        Run("destroyOcean", {S()}, native);
        EXPECT_EQ(scene->GetOceanFoamMap(), nullptr) << How(native);
        EXPECT_EQ(Run("getOceanWavesAmplitude", {S()}, native), Results{N(3.5)}) << How(native);
        // Amplitude and bias go back to their defaults of 2 and 0.1, so the round for the other
        // binding does not find the values it is about to set already there.
        scene->SetOceanWavesAmplitude(2.0f);
        scene->SetOceanFresnelBias(0.1f);
    }
    EXPECT_EQ(foam->GetRefCount(), 1u);
    foam->Release();
}

// Compares the defaults in a fresh scene, then writes unusual numbers and reads them back. Most
// settings take any number; the wave frequency and the depth attenuation are the exceptions
// covered here.
TEST_F(SceneOceanPackage, SettingsReadTheirDefaultsAndAreStoredAsGiven)
{
    for (bool native : {false, true})
    {
        // A new scene for each binding: the first round overwrites almost every setting, which
        // would spoil the defaults for the second.
        scene = NewScene(native ? "Defaults N" : "Defaults L");
        struct Default
        {
            const char* getter;
            Results     want;
        };
        const Default defaults[] = {
            {"getOceanWavesAmplitude", {N(2)}},
            {"getOceanWavesMeanHeight", {N(0)}},
            {"getOceanWavesFrequency", {N(0.2)}},
            {"getOceanUnderwaterFogDensity", {N(0.05)}},
            {"getOceanUnderwaterFogColor", {B(64), B(80), B(96)}},
            {"getOceanFoamMapTiling", {N(0.25)}},
            {"getOceanNormalMapTiling", {N(0.05)}},
            {"getOceanReflectionNoiseScale", {N(0.1)}},
            {"getOceanRefractionNoiseScale", {N(0.1)}},
            {"getOceanFresnelPower", {N(8)}},
            {"getOceanFresnelBias", {N(0.1)}},
            {"getOceanReflectorBias", {N(0)}},
            {"getOceanDepthAttenuationFactor", {N(0)}},
            {"getOceanReflectedObjectsMaxSurfaceDistance", {N(9999)}},
            {"getOceanFoamMapScrollingSpeed", {N(0), N(0)}},
            {"getOceanNormalMapScrollingSpeed", {N(0), N(0)}},
            {"getOceanUseFramebufferAsRefractionMap", {Result::Boolean(false)}},
            // Without the ocean these read nothing.
            {"getOceanSurfaceColor", {N(0), N(0), N(0)}},
            {"getOceanSurfaceColorFactor", {N(0)}},
            {"getOceanSurfaceColorMaxDistance", {N(0)}},
        };
        for (const Default& d : defaults) EXPECT_EQ(Run(d.getter, {S()}, native), d.want) << How(native) << d.getter;
        // From here on the surface values exist, because they belong to the ocean's surface
        // object. The setter of the surface colour's maximum distance in the list below would have
        // no effect without it.
        ASSERT_EQ(Run("createOcean", {S(), 8, 1, 4}, native), Bool(true));
        EXPECT_EQ(Run("getOceanSurfaceColor", {S()}, native), Results({N(1), N(1), N(1)})) << How(native);
        EXPECT_EQ(Run("getOceanSurfaceColorFactor", {S()}, native), Results{B(127)}) << How(native);
        EXPECT_EQ(Run("getOceanSurfaceColorMaxDistance", {S()}, native), Results{N(1000)}) << How(native);

        // Every other number is stored as given (but a wave frequency that is not finite, which
        // is refused).
        for (const char* name : {"WavesMeanHeight", "WavesFrequency", "UnderwaterFogDensity", "SurfaceColorMaxDistance",
                                 "FoamMapTiling", "NormalMapTiling", "ReflectionNoiseScale", "RefractionNoiseScale",
                                 "FresnelPower", "FresnelBias", "ReflectorBias", "ReflectedObjectsMaxSurfaceDistance",
                                 "WavesAmplitude"})
            for (double v : {-2.5, 0.125, 1e30, double(kNaN)})
            {
                if (std::isnan(v) && std::string(name) == "WavesFrequency") continue;
                // The entry names are put together from one stem, so a setter is checked against
                // its own getter.
                const std::string set = std::string("setOcean") + name, get = std::string("getOcean") + name;
                EXPECT_TRUE(Run(set.c_str(), {S(), v}, native).empty());
                // The values come back without a limit being applied. The NaN row needs a
                // comparison of results that counts two NaNs as equal, which a plain comparison of
                // floats does not.
                EXPECT_EQ(Run(get.c_str(), {S()}, native), Results{N(v)}) << How(native) << name << " " << v;
            }
        for (const char* name : {"FoamMapScrollingSpeed", "NormalMapScrollingSpeed"})
        {
            const std::string set = std::string("setOcean") + name, get = std::string("getOcean") + name;
            EXPECT_TRUE(Run(set.c_str(), {S(), -3, double(kNaN)}, native).empty());
            EXPECT_EQ(Run(get.c_str(), {S()}, native), Results({N(-3), N(kNaN)})) << How(native) << name;
        }
        // Each setter reaches its own field.
        Run("setOceanFoamMapScrollingSpeed", {S(), 1, 2}, native);
        Run("setOceanNormalMapScrollingSpeed", {S(), 3, 4}, native);
        Run("setOceanFoamMapTiling", {S(), 5}, native);
        Run("setOceanNormalMapTiling", {S(), 6}, native);
        Run("setOceanReflectionNoiseScale", {S(), 7}, native);
        Run("setOceanRefractionNoiseScale", {S(), 8}, native);
        // The eight settings were given eight different numbers, so two setters that wrote to the
        // same field, or to each other's, would show up as a wrong number in the list.
        EXPECT_EQ(std::vector<float>({scene->GetOceanFoamMapScrollingSpeed()[0], scene->GetOceanFoamMapScrollingSpeed()[1],
                                      scene->GetOceanNormalMapScrollingSpeed()[0], scene->GetOceanNormalMapScrollingSpeed()[1],
                                      scene->GetOceanFoamMapTiling(), scene->GetOceanNormalMapTiling(),
                                      scene->GetOceanReflectionNoiseScale(), scene->GetOceanRefractionNoiseScale()}),
                  std::vector<float>({1, 2, 3, 4, 5, 6, 7, 8}))
            << How(native);

        // The depth attenuation is kept within 0..32.
        const struct
        {
            double given, stored;
        } depths[] = {{40, 32}, {-1, 0}, {double(kNaN), 0}, {12.5, 12.5}, {32, 32}};
        for (const auto& d : depths)
        {
            // Values outside the range move to the nearer end, 40 to 32 and -1 to 0, while 12.5
            // and the limit 32 stay. NaN, which has no nearer end, is expected as 0.
            Run("setOceanDepthAttenuationFactor", {S(), d.given}, native);
            EXPECT_EQ(Run("getOceanDepthAttenuationFactor", {S()}, native), Results{N(d.stored)}) << How(native) << d.given;
        }
    }
}

// Follows colours from script components to stored bytes and on to the reflector attributes of the
// ocean's surface object, before and after that object exists.
TEST_F(SceneOceanPackage, ColoursAndTheSurfaceColourFactor)
{
    for (bool native : {false, true})
    {
        scene = NewScene(native ? "Colours N" : "Colours L");
        // Components become bytes through the wrapped conversion; the fog colour is opaque.
        Run("setOceanUnderwaterFogColor", {S(), 1, 0.5, 0}, native);
        // The bytes are cut, not rounded: 0.5 * 255 = 127.5 becomes 127, which is 0x7F.
        EXPECT_EQ(scene->GetOceanUnderwaterFogColor(), 0xFF7F00FFu) << How(native);
        Run("setOceanUnderwaterFogColor", {S(), 2, -0.5, 0.25}, native);
        // A component of 2 gives 0xFF and -0.5 gives 0, and 0.25 * 255 = 63.75 is cut to 63, which
        // is 0x3F. The getter turns the same three bytes back into numbers.
        EXPECT_EQ(scene->GetOceanUnderwaterFogColor(), 0xFF003FFFu) << How(native);
        EXPECT_EQ(Run("getOceanUnderwaterFogColor", {S()}, native), Results({B(255), B(0), B(63)})) << How(native);
        // Before the ocean: the fog colour stays and reaches the new surface object, the
        // surface colour is lost.
        Run("setOceanSurfaceColor", {S(), 0, 0, 1}, native);
        Run("setOceanSurfaceColorFactor", {S(), 0.25}, native);
        Run("setOceanSurfaceColorMaxDistance", {S(), 5}, native);
        // Still white with an alpha of 127: the three writes above had no surface object to go to
        // and are not kept for later.
        EXPECT_EQ(scene->GetOceanSurfaceColor(), 0xFFFFFF7Fu) << How(native);
        EXPECT_EQ(scene->GetOceanSurfaceColorMaxDistance(), 1000.0f) << How(native);
        ASSERT_EQ(Run("createOcean", {S(), 8, 1, 4}, native), Bool(true));
        ObjectReflectorAttributes* reflector = scene->GetOceanObject()->GetReflectorAttributes();
        ASSERT_NE(reflector, nullptr);
        EXPECT_EQ(reflector->GetRefractionFogColor(), 0xFF003FFFu) << How(native);
        EXPECT_EQ(Run("getOceanSurfaceColor", {S()}, native), Results({B(255), B(255), B(255)})) << How(native);

        // The factor is the alpha byte; the colour keeps it.
        Run("setOceanSurfaceColorFactor", {S(), 0.5}, native);
        // The factor goes through a byte and loses precision: 127.5 is cut to 127, and 127 *
        // 0.003921569 is read back.
        EXPECT_EQ(Run("getOceanSurfaceColorFactor", {S()}, native), Results{N(0.49803925)}) << How(native);
        Run("setOceanSurfaceColor", {S(), 1, 0.5, 0}, native);
        // The lowest byte is still the 0x7F from the factor of 0.5, so setting the colour replaces
        // the other three bytes alone.
        EXPECT_EQ(scene->GetOceanSurfaceColor(), 0xFF7F007Fu) << How(native);
        EXPECT_EQ(reflector->GetReflectionClearColor(), 0xFF7F007Fu) << How(native) << "handed to the surface object";
        EXPECT_EQ(Run("getOceanSurfaceColor", {S()}, native), Results({B(255), B(127), B(0)})) << How(native);
        const struct
        {
            double  factor;
            uint8_t byte;
        } factors[] = {{2, 255}, {-1, 0}, {double(kNaN), 0}, {1, 255}, {0.999, 254}, {0.004, 1}};
        for (const auto& f : factors)
        {
            Run("setOceanSurfaceColorFactor", {S(), f.factor}, native);
            // The colour part 0xFF7F00 has to survive each change of the factor. The byte is cut
            // again: 0.999 * 255 = 254.7 gives 254 and 0.004 * 255 = 1.02 gives 1, while 2, -1 and
            // NaN end at the limits.
            EXPECT_EQ(scene->GetOceanSurfaceColor(), 0xFF7F0000u | f.byte) << How(native) << f.factor;
        }
    }
}

// Compares the height and normal queries with the vertices the worker wrote, for plain and
// high-quality water and for both bindings.
TEST_F(SceneOceanPackage, AmplitudeFrequencyAndTheSurfaceQueries)
{
    for (bool highQuality : {false, true})
        for (bool native : {false, true})
        {
            SCOPED_TRACE(std::string(How(native)) + (highQuality ? "high-quality water" : "plain water"));
            // Has to come before createOcean, because the kind of water decides whether the
            // ocean's vertices are given normals.
            HighQuality(highQuality);
            scene = NewScene(highQuality ? (native ? "QN" : "QL") : (native ? "PN" : "PL"));
            ASSERT_EQ(Run("createOcean", {S(), 16, 1, 4}, native), Bool(true));
            Run("setOceanWavesMeanHeight", {S(), 0.5}, native);
            Frames(3);
            // The centre follows the camera in steps of 2 units: (0, 0); the square spans
            // -8..8 with vertex (i, j) at (-8 + i, -8 + j), vertex i * 16 + j.
            ASSERT_EQ(scene->GetOceanPosition().x, 0.0f);
            ASSERT_EQ(scene->GetOceanPosition().z, 0.0f);
            const uint32_t n = 16;
            float          lo = 1e30f, hi = -1e30f;
            for (uint32_t v = 0; v < n * n; ++v)
            {
                lo = std::min(lo, VertexHeight(v));
                hi = std::max(hi, VertexHeight(v));
            }
            // Makes the comparisons below worth something: on a flat surface the mean height alone
            // would answer each query correctly.
            ASSERT_GT(hi - lo, 1e-3f) << "the waves run";

            struct Query
            {
                float x, z;
                float want; // NaN: the bilinear value checked below
            };
            // At a vertex, halfway between two vertices, outside and on the border.
            const float a = VertexHeight(5 * n + 3), b = VertexHeight(6 * n + 3), c = VertexHeight(5 * n + 4);
            // Vertex (5, 3) has the index 5 * 16 + 3 = 83 and stands at x = -8 + 5 = -3, z = -8 +
            // 3 = -5. Its neighbour along x is at -2, so -2.5 is the average of the two. The last
            // three points lie outside or exactly on the border, and both give the mean height of
            // 0.5.
            const Query queries[] = {
                {-3, -5, 0.5f + a}, {-2.5f, -5, 0.5f + (a + b) / 2}, {-3, -4.5f, 0.5f + (a + c) / 2},
                {9, 0, 0.5f},       {-8, 0, 0.5f},                   {0, 8, 0.5f},
            };
            for (const Query& q : queries)
            {
                const Results got = Run("getOceanHeight", {S(), q.x, q.z}, native);
                ASSERT_EQ(got.size(), 1u);
                EXPECT_NEAR(got[0].number, q.want, 1e-5) << q.x << ", " << q.z;
            }
            for (float x : {9.0f, -8.0f})
                EXPECT_EQ(Run("getOceanNormal", {S(), x, 0}, native), kUp) << x;
            // Just inside the far corner: within the four last vertices' range, nothing read
            // past the grid.
            const Results corner = Run("getOceanHeight", {S(), 7.999f, 7.999f}, native);
            ASSERT_EQ(corner.size(), 1u);
            // The last vertex on an axis is number 15, at -8 + 15 = 7, so 7.999 lies beyond it
            // though still inside the square. Whatever the query blends there, it must stay
            // between the lowest and the highest of the four corner vertices.
            const float corners[] = {VertexHeight(15 * n + 15), VertexHeight(14 * n + 15), VertexHeight(15 * n + 14),
                                     VertexHeight(14 * n + 14)};
            EXPECT_GE(corner[0].number, 0.5f + *std::min_element(corners, corners + 4) - 1e-5f);
            EXPECT_LE(corner[0].number, 0.5f + *std::max_element(corners, corners + 4) + 1e-5f);
            const Results normal = Run("getOceanNormal", {S(), 7.999f, 7.999f}, native);
            ASSERT_EQ(normal.size(), 3u);
            if (highQuality) EXPECT_GT(normal[1].number, 0.5) << "the vertices' normals";
            else EXPECT_EQ(normal, kUp) << "vertices without normals";

            // The amplitude it has leaves the heights; 0 flattens at once.
            Run("setOceanWavesAmplitude", {S(), 2}, native);
            // No frame ran in between, and the height is compared exactly: setting the amplitude
            // the ocean already has must not touch the vertices.
            EXPECT_EQ(VertexHeight(5 * n + 3), a);
            Run("setOceanWavesAmplitude", {S(), 0}, native);
            // Again without a frame: the setter itself must level the surface. The point is the
            // vertex that held the height a a moment ago, and what remains is the mean height.
            EXPECT_EQ(Run("getOceanHeight", {S(), -3, -5}, native), Results{N(0.5)});
            EXPECT_EQ(Run("getOceanNormal", {S(), -3, -5}, native), kUp);

            // Frequency 0 freezes the waves.
            Run("setOceanWavesAmplitude", {S(), 2}, native);
            // The surface was levelled just above, so the waves need frames to rise again before
            // freezing them can be observed.
            Frames(2);
            Run("setOceanWavesFrequency", {S(), 0}, native);
            // One frame passes under the new frequency before the reference height is taken; the
            // three that follow must leave that height exactly as it is.
            Frames(1);
            const float frozen = VertexHeight(5 * n + 3);
            Frames(3);
            EXPECT_EQ(VertexHeight(5 * n + 3), frozen);
            // A surface that had stayed level would also be unchanging, so the frozen height must
            // not be 0.
            EXPECT_NE(frozen, 0.0f);
        }
}

// A frequency that is not finite is refused; a huge one is kept, and the waves it drives stay
// numbers: heights, normals and the normal map's bytes (the sanitizers stop the worker thread
// on a slope that is no number turned into a byte).
TEST_F(SceneOceanPackage, WaveFrequenciesThatAreNotFiniteAreRefusedAndTheWavesStayFinite)
{
    // High-quality water is used because its vertices carry normals; the normal query on plain
    // water answers straight up regardless of the waves.
    HighQuality(true);
    scene = NewScene("Wild");
    ASSERT_EQ(Run("createOcean", {S(), 16, 1, 4}, false), Bool(true));
    // Chosen to differ from the default of 0.2, so that reading 0.5 after a refusal shows the old
    // value was kept and not replaced by the default.
    Run("setOceanWavesFrequency", {S(), 0.5}, false);
    for (float bad : {kNaN, kInf, -kInf})
    {
        LogCapture log;
        EXPECT_EQ(Run("setOceanWavesFrequency", {S(), double(bad)}, false), Results{}) << bad;
        EXPECT_EQ(Run("getOceanWavesFrequency", {S()}, false), Results{N(0.5)}) << bad;
        size_t warnings = 0;
        for (const LogCapture::Entry& e : log.Entries()) warnings += e.level == 'W';
        EXPECT_EQ(warnings, 1u) << bad;
    }
    // Checks the 256 vertex heights and the normals at three points inside the grid. An assertion
    // that fails in here ends the lambda and not the test, which goes on with its next statement.
    auto expectFinite = [&](const char* when) {
        for (uint32_t v = 0; v < 16 * 16; ++v) ASSERT_TRUE(std::isfinite(VertexHeight(v))) << when << ", vertex " << v;
        for (float x : {-3.0f, 0.5f, 4.0f})
        {
            const Results normal = Run("getOceanNormal", {S(), x, -2}, false);
            ASSERT_EQ(normal.size(), 3u) << when;
            for (const Result& r : normal) EXPECT_TRUE(std::isfinite(r.number)) << when << ", x " << x;
        }
    };
    Frames(3);
    expectFinite("after the refused frequencies");

    // 3e38 a second: the waves' clock passes the float range within a few frames.
    Run("setOceanWavesFrequency", {S(), 3e38}, false);
    // The scene stores a float, so the value expected is 3e38 rounded to float and not the double
    // that was passed.
    EXPECT_EQ(Run("getOceanWavesFrequency", {S()}, false), Results{N(3e38f)});
    // A frame of 0.05 seconds advances the clock by 3e38 * 0.05 = 1.5e37. Forty of them would add
    // up to 6e38, past the largest float of about 3.4e38.
    Frames(40);
    expectFinite("after the clock ran out");
    // The clock has to remain a usable number itself, since later waves are computed from it.
    EXPECT_TRUE(std::isfinite(scene->GetOceanWaveClock()));
}

TEST_F(SceneOceanPackage, UnitSizesTooLargeForTheGridGiveTheMeanHeight)
{
    // The grid's half width overflows a float, or the unit size is not a number: no point lies
    // in a cell the grid can index.
    for (float unit : {3e38f, kInf, kNaN})
        for (bool native : {false, true})
        {
            // Creation succeeds even with such a unit size; it is the queries that have to cope.
            // Half of 16 cells of 3e38 units is already more than a float can hold.
            ASSERT_EQ(Run("createOcean", {S(), 16, double(unit), 4}, native), Bool(true)) << unit;
            Run("setOceanWavesMeanHeight", {S(), 1.5}, native);
            Frames(1);
            // The points are the origin, one close to it and one very far away. Each must give the
            // mean height and the upward normal, as a point outside the ocean does.
            for (float at : {1.0f, 0.0f, -1e30f})
            {
                EXPECT_EQ(Run("getOceanHeight", {S(), at, at}, native), Results{N(1.5)}) << How(native) << unit << " at " << at;
                EXPECT_EQ(Run("getOceanNormal", {S(), at, at}, native), kUp) << How(native) << unit << " at " << at;
            }
        }
}

// Covers how a foam map's name is resolved and counted, then how the framebuffer setting removes
// and rebuilds the reflector's refraction map.
TEST_F(SceneOceanPackage, FoamMapAndFramebufferRefraction)
{
    GFXTexture* foam = static_cast<GFXTexture*>(factory->NewResource(kResourceTypeTexture, String("Sea/Foam")));
    ASSERT_NE(foam, nullptr);
    AIModel* model = static_cast<AIModel*>(AIModel::Create());
    // The folder part of the model's name is what matters: with this model running, the bare name
    // Foam is looked up as Sea/Foam.
    model->SetName(String("Sea/Tide"));
    AIInstance instance;
    instance.SetModel(model);
    for (bool native : {false, true})
    {
        // Makes the instance the running one for the calls below, as it would be inside a handler.
        // The Pop at the end of the round balances it, so the second round starts from the same
        // stack.
        ASSERT_TRUE(AIInstanceStack::Push(&instance));
        Run("setOceanFoamMap", {S(), "Foam"}, native);
        EXPECT_EQ(scene->GetOceanFoamMap(), foam) << How(native) << "under the model's folder";
        Run("setOceanFoamMap", {S(), "Foam"}, native);
        EXPECT_EQ(foam->GetRefCount(), 2u) << How(native) << "one reference of the scene's own";
        {
            LogCapture log;
            Run("setOceanFoamMap", {S(), "Missing"}, native);
            EXPECT_FALSE(log.Entries().empty()) << How(native) << "the factory says why";
        }
        // Asking for a name that does not exist is not a call without effect: the map set before
        // is dropped and its reference given back.
        EXPECT_EQ(scene->GetOceanFoamMap(), nullptr) << How(native) << "an unknown name leaves none";
        EXPECT_EQ(foam->GetRefCount(), 1u) << How(native);
        Run("setOceanFoamMap", {S(), "Sea/Foam"}, native);
        EXPECT_EQ(scene->GetOceanFoamMap(), foam) << How(native) << "a name with a folder as it is";
        Run("setOceanFoamMap", {S(), ""}, native);
        EXPECT_EQ(scene->GetOceanFoamMap(), nullptr) << How(native);
        AIInstanceStack::Pop();
    }
    // Takes the model out of the local instance before the test releases its own reference, so the
    // instance does not go on pointing at it.
    instance.SetModel(nullptr);
    model->Release();
    EXPECT_EQ(foam->GetRefCount(), 1u);
    foam->Release();

    for (bool native : {false, true})
    {
        // Without an ocean only the flag changes.
        Run("setOceanUseFramebufferAsRefractionMap", {S(), Arg::Bool(true)}, native);
        EXPECT_EQ(Run("getOceanUseFramebufferAsRefractionMap", {S()}, native), Bool(true)) << How(native);
        Run("setOceanUseFramebufferAsRefractionMap", {S(), Arg::Bool(false)}, native);
        EXPECT_EQ(Run("getOceanUseFramebufferAsRefractionMap", {S()}, native), Bool(false)) << How(native);

        // Switched on before the ocean is made: the refraction map checked next is part of what
        // this kind of water is created with.
        HighQuality(true);
        ASSERT_EQ(Run("createOcean", {S(), 8, 1, 4}, native), Bool(true));
        ObjectReflectorAttributes* reflector = scene->GetOceanObject()->GetReflectorAttributes();
        GFXRenderMap*              built     = reflector->GetRefractionMap();
        ASSERT_NE(built, nullptr);
        Run("setOceanUseFramebufferAsRefractionMap", {S(), Arg::Bool(false)}, native);
        // The same address as before shows that the map was kept, not dropped and built again.
        EXPECT_EQ(reflector->GetRefractionMap(), built) << How(native) << "the value it has changes nothing";
        Run("setOceanUseFramebufferAsRefractionMap", {S(), Arg::Bool(true)}, native);
        // With the framebuffer as the source, the reflector no longer has a map of its own.
        EXPECT_EQ(reflector->GetRefractionMap(), nullptr) << How(native);
        EXPECT_EQ(Run("getOceanUseFramebufferAsRefractionMap", {S()}, native), Bool(true)) << How(native);
        Run("setOceanUseFramebufferAsRefractionMap", {S(), 0}, native); // 0 reads as true
        EXPECT_EQ(reflector->GetRefractionMap(), nullptr) << How(native);
        Run("setOceanUseFramebufferAsRefractionMap", {S(), Arg::Nil()}, native);
        // Nil reads as false, so the framebuffer is no longer used and the reflector must be given
        // a map again, requested at 512 by 512.
        ASSERT_NE(reflector->GetRefractionMap(), nullptr) << How(native);
        EXPECT_EQ(reflector->GetRefractionMap()->GetRequestedWidth(), 512u) << How(native);
        EXPECT_EQ(reflector->GetRefractionMap()->GetRequestedHeight(), 512u) << How(native);
        HighQuality(false);
        // Leaves no ocean for the next round, whose first steps examine the flag on its own. The
        // nil above has already set the flag back to false.
        Run("destroyOcean", {S()}, native);
    }
}

// Calls the package's ocean entries with a scene argument that names no usable scene, and compares
// the results with fixed neutral ones.
TEST_F(SceneOceanPackage, InvalidScenesGiveTheNeutralResultsAndChangeNothing)
{
    // A registered handle of the right kind whose target is null. It passes a test of the number
    // and the kind, so the missing target has to be noticed separately.
    const uint32_t sceneless = host->RegisterHandle(AIScriptHost::kHandleScene, nullptr, false);
    // Besides nil, 0 and the handle without a target, the list has a number beyond the one just
    // registered, a handle of the object kind and a string.
    const std::vector<Arg> invalid = {Arg::Nil(), Arg::RawHandle(0), Arg::RawHandle(sceneless), Arg::RawHandle(sceneless + 100),
                                      Arg::Handle(AIScriptHost::kHandleObject, scene->GetActiveCamera()), "Sea"};
    ASSERT_TRUE(scene->CreateOcean(8, 1.0f, 4.0f));
    const ScriptPackage* package = FindPackage("scene");
    for (bool native : {false, true})
        for (uint32_t i = 0; i < package->GetFunctionCount(); ++i)
        {
            const std::string name = package->GetFunctionAt(i)->name;
            if (name.find("Ocean") == std::string::npos) continue;
            Results want;
            if (name == "getOceanNormal") want = kUp;
            else if (name == "getOceanReflectedObjectsMaxSurfaceDistance") want = {N(9999)};
            else if (name == "createOcean" || name == "getOceanUseFramebufferAsRefractionMap") want = Bool(false);
            else if (name.compare(0, 3, "get") == 0)
            {
                const std::string returns = package->GetFunctionAt(i)->returns;
                // Counts the values an entry declares by its commas: a text with two commas stands
                // for three results, here three zeros. Names that match no branch, such as the
                // setters and destroyOcean, are expected to give nothing.
                want = Results(size_t(std::count(returns.begin(), returns.end(), ',') + 1), N(0));
            }
            for (size_t k = 0; k < invalid.size(); ++k)
            {
                // One argument list fits all the entries. The 64 is a valid grid size, so
                // createOcean can be refused only because of its scene.
                std::vector<Arg> args = {invalid[k], 64, 0.5, 0.5};
                if (name == "setOceanFoamMap") args[1] = "Foam";
                EXPECT_EQ(Run(name.c_str(), args, native), want) << How(native) << name << " scene argument " << k;
            }
        }
    // Nothing reached the scene.
    EXPECT_EQ(scene->GetOceanGridSize(), 8u);
    // The values that follow are what the scene held before the calls, and none equals what the 64
    // and 0.5 sent along would have left. The grid, for example, is still 8 wide.
    EXPECT_TRUE(scene->HasOcean());
    EXPECT_EQ(scene->GetOceanWavesAmplitude(), 2.0f);
    EXPECT_EQ(scene->GetOceanWavesMeanHeight(), 0.0f);
    EXPECT_EQ(scene->GetOceanFresnelPower(), 8.0f);
    EXPECT_EQ(scene->GetOceanSurfaceColor(), 0xFFFFFF7Fu);
    EXPECT_EQ(scene->GetOceanUnderwaterFogColor(), 0x405060FFu);
    EXPECT_EQ(scene->GetOceanFoamMapScrollingSpeed()[0], 0.0f);
    EXPECT_EQ(scene->GetOceanSurfaceColorMaxDistance(), 1000.0f);
    EXPECT_EQ(scene->GetOceanDepthAttenuationFactor(), 0.0f);
    EXPECT_FALSE(scene->UsesFramebufferAsOceanRefractionMap());
}

// The two queries are the ones a script is likely to call many times a frame, so ten thousand
// rounds through each binding have to get by without an allocation.
TEST_F(SceneOceanPackage, HeightAndNormalAllocateNothing)
{
    ASSERT_TRUE(scene->CreateOcean(16, 1.0f, 4.0f));
    Frames(2);
    lua_State*     lua = host->GetLuaState();
    const uint32_t h   = host->RegisterHandle(AIScriptHost::kHandleScene, scene, false);
    // Lua sees a handle as a light userdata that carries the number itself. Making it a global
    // lets the chunk use it without arguments.
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(h)));
    lua_setglobal(lua, "theScene");
    // x runs from -5 to 4.9 in steps of 0.1 at z = 1.5, well inside the square of -8 to 8, so the
    // queries read vertices and do not take the shortcut for points outside.
    ScriptCallRunner::LuaChunk chunk(lua, "local sum = 0\n"
                                          "for i = 1, 10000 do\n"
                                          "  local x = (i % 100) * 0.1 - 5\n"
                                          "  local nx, ny, nz = scene.getOceanNormal(theScene, x, 1.5)\n"
                                          "  sum = sum + scene.getOceanHeight(theScene, x, 1.5) + ny\n"
                                          "end\n"
                                          "return sum");
    ASSERT_TRUE(chunk.Loaded());
    const NativeAPIFunction height = FindNative("scene", "getOceanHeight"), normal = FindNative("scene", "getOceanNormal");
    ASSERT_TRUE(height && normal);
    VekX::AIVariable in[3], out[3];
    in[0].SetHandle(h);
    in[2].SetNumber(1.5f);
    int good = 0;
    {
        // Begins after the chunk was loaded and the functions were looked up, so that work is not
        // counted. The block ends the watch before the final expectation.
        ScriptCallRunner::NoAllocationWatch watch;
        EXPECT_TRUE(chunk.CallGivesNumber());
        for (int i = 0; i < 10000; ++i)
        {
            in[1].SetNumber(float(i % 100) * 0.1f - 5.0f);
            // Checks the number of results along with the value, since an entry that wrote nothing
            // would leave an older number in the output.
            good += height(3, in, out) == 1 && std::isfinite(out[0].GetNumber()) ? 1 : 0;
            good += normal(3, in, out) == 3 && std::isfinite(out[1].GetNumber()) ? 1 : 0;
        }
        watch.Check();
    }
    EXPECT_EQ(good, 20000);
}

// ---- end to end: handlers make and remove the water the frame draws, and read its waves

namespace
{
// Puts a game, a worker and model handlers on top of the renderer fixture, so that water made by a
// script can be judged by the pixels of a finished frame.
class SceneOceanFrame : public RendererSceneFixture
{
protected:
    void SetUp() override
    {
        RendererSceneFixture::SetUp();
        if (HasFatalFailure()) return;
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        worker = kernel.GetSceneOceanUpdaterThread();
        // Above the water, looking straight down.
        camera->GetTransform().SetTranslation(Vector3(0.3f, 10.0f, 0.7f), Transform::kGlobalSpace);
        Quaternion down;
        // A pitch of half pi radians, a quarter turn, points the camera down, so the pixel in the
        // middle of the picture shows the water below it.
        down.SetFromEulerAngles(1.5707964f, 0.0f, 0.0f);
        camera->GetTransform().SetRotation(down, Transform::kGlobalSpace);
        camera->UpdateGlobalTransform(true);
        scene->SetActiveCamera(camera);
        // Opaque black, which lets a test recognise the background by three zeros.
        scene->SetBackgroundColor(0x000000FF);
    }
    void TearDown() override
    {
        // The scene may be cleared only once the worker has finished with its ocean.
        if (worker) worker->WaitUntilIdle();
        if (scene)
        {
            scene->SetActiveCamera(nullptr);
            scene->Clear();
        }
        kernel.SetCurrentGame(nullptr);
        if (game) game->Release();
        RendererSceneFixture::TearDown();
    }
    // A model on an object of its own with the handlers given, started by the next update.
    AIInstance* Attach(const char* name, std::vector<AIScriptKit::HandlerRecipe> handlers)
    {
        // The model is written to this folder of the test's directory, so it must exist before the
        // model is built.
        std::filesystem::create_directories(dir.File("Resources/AIModels"));
        AIModel* model = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe(name, {}, {}, {}, std::move(handlers)));
        EXPECT_NE(model, nullptr);
        if (!model) return nullptr;
        Object* holder = Add(0, Vector3(0, 0, 0));
        EXPECT_TRUE(holder->CreateAIController());
        AIInstance* instance = holder->GetAIController()->AddInstance(model);
        // The test's reference is no longer needed once the controller has an instance of the
        // model.
        model->Release();
        return instance;
    }
    void Frame()
    {
        // The update runs the handlers, the wait lets the waves finish and the rendering comes
        // last, so an ocean made in a handler is already visible in the same frame.
        scene->Update(0.05f, -1);
        worker->WaitUntilIdle();
        ASSERT_EQ(renderer->Render(scene, true), 1u);
    }
    Game*                    game   = nullptr;
    SceneOceanUpdaterThread* worker = nullptr;
};
} // namespace

TEST_F(SceneOceanFrame, HandlersMakeAndRemoveTheWaterTheFrameShows)
{
    Frame();
    EXPECT_EQ(Pixel(kSize / 2, kSize / 2), std::vector<int>({0, 0, 0})) << "the background";
    // One handler makes the water as soon as the model starts, and the other removes it when the
    // test calls it by name.
    AIInstance* sea = Attach("Sea", {{"onInit", "function Sea.onInit()\n"
                                                "  local s = object.getScene(this.getObject())\n"
                                                "  scene.createOcean(s, 32, 1, 4)\n"
                                                "  scene.setOceanSurfaceColor(s, 1, 0, 0)\n"
                                                "end"},
                                     {"onDry", "function Sea.onDry() scene.destroyOcean(object.getScene(this.getObject())) end"}});
    ASSERT_NE(sea, nullptr);
    Frame();
    ASSERT_TRUE(scene->HasOcean());
    // The centre pixel is compared with the background and by the order of its channels and not
    // with an exact colour, since waves and reflections take part in it.
    const std::vector<int> water = Pixel(kSize / 2, kSize / 2);
    EXPECT_NE(water, std::vector<int>({0, 0, 0})) << "the water";
    EXPECT_GT(water[0], water[1]) << "tinted by its red surface colour";
    EXPECT_GT(water[0], water[2]) << "tinted by its red surface colour";
    // Runs the handler between two frames. The ocean must be gone from the scene and from the next
    // picture.
    ASSERT_TRUE(sea->CallHandler("onDry", 0, nullptr));
    Frame();
    EXPECT_FALSE(scene->HasOcean());
    EXPECT_EQ(Pixel(kSize / 2, kSize / 2), std::vector<int>({0, 0, 0})) << "the background again";
}

TEST_F(SceneOceanFrame, AHandlerReadsTheWavesUnderTheCamera)
{
    ASSERT_TRUE(scene->CreateOcean(32, 1.0f, 4.0f));
    // Has to run before the handlers do, because they record their readings through the rec
    // function.
    ASSERT_TRUE(game->GetScriptHost()->RunString(AIScriptKit::kRecorder));
    AIInstance* probe = Attach("Probe", {{"onEnterFrame", "function Probe.onEnterFrame()\n"
                                                          "  rec(scene.getOceanHeight(object.getScene(this.getObject()), 0.3, 0.7))\n"
                                                          "end"},
                                         {"onCalm", "function Probe.onCalm() scene.setOceanWavesFrequency(object.getScene(this.getObject()), 0) end"}});
    ASSERT_NE(probe, nullptr);
    // Renders the given number of frames and returns the whole log so far, not just the new part.
    // That is why the expected sizes grow from 4 to 7, 10 and 13, and why the checks use fixed
    // positions in the log.
    auto heights = [&](int frames) {
        for (int i = 0; i < frames; ++i) Frame();
        std::vector<std::string> out;
        for (const auto& entry : AIScriptKit::ReadLog(game->GetScriptHost()->GetLuaState())) out.push_back(entry.at(0));
        return out;
    };
    Frame(); // the model starts
    const std::vector<std::string> moving = heights(4);
    ASSERT_EQ(moving.size(), 4u);
    EXPECT_NE(moving[2], moving[3]) << "the waves move at frequency 0.2";
    ASSERT_TRUE(probe->CallHandler("onCalm", 0, nullptr));
    const std::vector<std::string> calm = heights(3);
    // Four entries from the moving waves and three after the frequency was set to 0. The
    // comparisons begin with entry 4, the first one recorded after that change.
    ASSERT_EQ(calm.size(), 7u);
    EXPECT_EQ(calm[4], calm[5]) << "frequency 0";
    EXPECT_EQ(calm[5], calm[6]) << "frequency 0";
    // Paused at frequency 0.2: the scene runs no handler, so the model reads from one called
    // between the frames.
    scene->SetOceanWavesFrequency(0.2f);
    scene->SetPaused(true);
    for (int i = 0; i < 3; ++i)
    {
        Frame();
        ASSERT_TRUE(probe->CallHandler("onEnterFrame", 0, nullptr));
    }
    // Asks for no frame and just reads the log, since the three entries of the pause were recorded
    // by the direct calls above.
    const std::vector<std::string> paused = heights(0);
    ASSERT_EQ(paused.size(), 10u);
    // The frequency is back at 0.2 by now, so it is the pause that holds the waves at the last
    // calm height.
    EXPECT_EQ(paused[7], calm[6]) << "paused";
    EXPECT_EQ(paused[9], calm[6]) << "paused";
    // Resumed, the waves move again.
    scene->SetPaused(false);
    const std::vector<std::string> resumed = heights(3);
    ASSERT_EQ(resumed.size(), 13u);
    // Compares the last two of the three new entries, so the waves have had a frame to get going
    // after the pause.
    EXPECT_NE(resumed[11], resumed[12]) << "resumed";
}

