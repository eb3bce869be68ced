/*
 * Exercises the scene package's entries that read and write a scene's colours, fog, quality
 * limits, background and sky box, calling them through Lua and through the native function table.
 * The first fixture brings up a kernel, a current game and a fresh scene. Its tests call an entry
 * by name, compare what comes back, and then look at the Scene object itself, so a getter and a
 * setter that are wrong in the same way cannot hide each other. Reference counts, invalid handles
 * and memory use are checked the same way. The second fixture draws real frames: a model's onInit
 * handler changes the scene during an update, and the pixels or the graphics error state of the
 * next frame are examined.
 */
#include <gtest/gtest.h>
#include <cmath>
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
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/NativeFunctionIds.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/VekX/VekXAIVariable.h"
#include "EngineCore/HighLevel/Rendering/RendererSceneFixture.h"
#include "support/AIScriptKit.h"
#include "support/LogCapture.h"
#include "support/ScriptCallRunner.h"
#include "support/TempDir.h"
#include "PackageLookup.h"

using ScriptCallRunner::Arg;
using ScriptCallRunner::Result;
using ScriptCallRunner::Results;

namespace
{
// A current game with the scene package open, and a new scene "Fresh" made by the factory.
class SceneSettingsTest : public ::testing::Test
{
protected:
    // Each step needs the one before: the kernel has to be up before a game is made in it, the
    // game supplies the script host, and the package must be open before Run can find its entries.
    // The data path is the temporary folder, so the test leaves no files elsewhere. `scene` holds
    // the reference that NewScene returned.
    void SetUp() override
    {
        // An ASSERT that fails returns from SetUp at once, so the members set further down keep
        // their null initialisers.
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host    = game->GetScriptHost();
        factory = kernel.GetResourceFactory();
        ASSERT_TRUE(host->OpenPackage(FindPackage("scene")));
        scene = kernel.GetSceneFactory()->NewScene(String("Fresh"));
        ASSERT_NE(scene, nullptr);
    }
    // Undoes SetUp backwards. `scene` is tested because a failed assertion in SetUp can leave it
    // null, the game stops being the current one before its reference is dropped, and the kernel
    // goes last because the others were made in it.
    void TearDown() override
    {
        if (scene) scene->Release();
        kernel.SetCurrentGame(nullptr);
        game->Release();
        kernel.Shutdown();
    }
    // Calls one entry, named without its package prefix, by way of Lua when `native` is false and
    // through the native function otherwise. The arguments include the scene as the first one, and
    // a setter is expected to give an empty result list.
    Results Run(const char* entry, std::vector<Arg> args, bool native)
    {
        return ScriptCallRunner::Run(*host, "scene", ScriptCallRunner::Call{entry, std::move(args)}, native);
    }
    // The argument is built from whatever `scene` points to at the time of the call. Tests that
    // need an untouched scene therefore replace the member for a while, and the calls follow it.
    Arg S() { return Arg::Handle(AIScriptHost::kHandleScene, scene); }

    Kernel&          kernel = Kernel::GetInstance();
    TempDir          dir;
    Game*            game    = nullptr;
    AIScriptHost*    host    = nullptr;
    ResourceFactory* factory = nullptr;
    Scene*           scene   = nullptr;
};

Result N(double v) { return Result::Number(v); }
// A byte as the colour getters read it back.
Result B(int byte) { return Result::Number(float(byte) * 0.003921569f); }
// Three results in the order red, green, blue. Rgb(48, 48, 48), for example, is three times 48 *
// 0.003921569, about 0.188.
Results Rgb(int r, int g, int b) { return {B(r), B(g), B(b)}; }
// Prefix for failure messages, with its own trailing space, since the loops run the same checks
// for both ways of calling.
const char* How(bool native) { return native ? "native " : "Lua "; }
// Not a number compares unequal even to itself, so passing it on shows whether a value is stored
// without being tested or clamped.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
} // namespace

// Colours are packed with red in the highest byte and alpha in the lowest. The test goes through a
// new scene, the setters, the opacity and a cleared scene, and it compares both the packed value
// and the numbers the getters return.
TEST_F(SceneSettingsTest, ColoursAreConvertedAndReadBackByte)
{
    for (bool native : {false, true})
    {
        // Both passes check a new scene's colours first, so each gets a scene of its own. The
        // fixture's scene is kept in `fresh` and put back at the end of the pass for TearDown to
        // release.
        Scene* fresh = scene;
        scene        = kernel.GetSceneFactory()->NewScene(String(native ? "N" : "L"));
        ASSERT_NE(scene, nullptr);
        // A new scene.
        EXPECT_EQ(Run("getBackgroundColor", {S()}, native), Rgb(48, 48, 48)) << How(native);
        // Opacity is the alpha byte as a fraction, so an alpha of 255 reads as 1.
        EXPECT_EQ(Run("getBackgroundOpacity", {S()}, native), Results{N(1)}) << How(native);
        EXPECT_EQ(Run("getAmbientColor", {S()}, native), Rgb(128, 128, 128)) << How(native);
        EXPECT_EQ(Run("getSkyBoxColor", {S()}, native), Rgb(127, 127, 127)) << How(native);
        EXPECT_EQ(Run("getShadowAmbientColor", {S()}, native), Rgb(127, 127, 127)) << How(native);
        EXPECT_EQ(Run("getFogColor", {S()}, native), Rgb(127, 127, 127)) << How(native);

        // Setting: red, green and blue through the wrapped conversion; the background keeps its
        // alpha, the others become opaque.
        scene->SetBackgroundColor(0x11223344);
        // The expected bytes fit a scaling by 255, cut to a signed 16 bit number and then clamped
        // to 0 to 255. 2 gives 510 and so 255, -0.5 is negative and gives 0, and 200 gives 51000,
        // which wraps to -14536 and so becomes 0 as well.
        for (const char* set : {"setSkyBoxColor", "setAmbientColor", "setShadowAmbientColor", "setFogColor"})
            EXPECT_TRUE(Run(set, {S(), 2, -0.5, 200}, native).empty()) << set;
        EXPECT_TRUE(Run("setBackgroundColor", {S(), 0.5, 1, 0}, native).empty());
        // 0.5 * 255 is 127.5 and is cut to 127, or 0x7F; 1 gives 0xFF and 0 gives 0x00. The last
        // byte is still the 0x44 from above.
        EXPECT_EQ(scene->GetBackgroundColor(), 0x7FFF0044u) << How(native);
        EXPECT_EQ(scene->GetSkyBoxColor(), 0xFF0000FFu) << How(native);
        EXPECT_EQ(scene->GetAmbientColor(), 0xFF0000FFu) << How(native);
        EXPECT_EQ(scene->GetShadowAmbientColor(), 0xFF0000FFu) << How(native);
        EXPECT_EQ(scene->GetFogColor(), 0xFF0000FFu) << How(native);
        // Reading back gives the stored byte and not the number that was set: 0.5 became 127, and
        // 127 * 0.003921569 is 0.498.
        EXPECT_EQ(Run("getBackgroundColor", {S()}, native), Results({N(0.49803925), N(1), N(0)})) << How(native);
        // 300 scales to 76500, which wraps to 10964 and is clamped to 255, unlike the 200 above
        // that ended at 0. 0.25 scales to 63.75 and is cut to 63, or 0x3F.
        EXPECT_TRUE(Run("setFogColor", {S(), 300, 0, 0.25}, native).empty());
        EXPECT_EQ(scene->GetFogColor(), 0xFF003FFFu) << How(native);
        EXPECT_EQ(Run("getFogColor", {S()}, native), Rgb(255, 0, 63)) << How(native);

        // The opacity alone.
        EXPECT_TRUE(Run("setBackgroundOpacity", {S(), 0.25}, native).empty());
        // Just the lowest byte moves, from 0x44 to 0x3F, and the three colour bytes stay as
        // setBackgroundColor left them.
        EXPECT_EQ(scene->GetBackgroundColor(), 0x7FFF003Fu) << How(native);
        EXPECT_EQ(Run("getBackgroundOpacity", {S()}, native), Results{N(0.24705884)}) << How(native);
        // The opacity goes through the same conversion as a colour part, so 300 ends at 255 here
        // too.
        EXPECT_TRUE(Run("setBackgroundOpacity", {S(), 300}, native).empty());
        EXPECT_EQ(scene->GetBackgroundColor(), 0x7FFF00FFu) << How(native);

        // Cleared.
        scene->Clear();
        EXPECT_EQ(Run("getBackgroundColor", {S()}, native), Rgb(140, 128, 140)) << How(native);
        EXPECT_EQ(Run("getBackgroundOpacity", {S()}, native), Results{N(1)}) << How(native);
        EXPECT_EQ(Run("getShadowAmbientColor", {S()}, native), Rgb(128, 128, 128)) << How(native);
        EXPECT_EQ(Run("getFogColor", {S()}, native), Rgb(128, 128, 128)) << How(native);
        EXPECT_EQ(Run("getAmbientColor", {S()}, native), Rgb(128, 128, 128)) << How(native);
        EXPECT_EQ(Run("getSkyBoxColor", {S()}, native), Rgb(127, 127, 127)) << How(native);
        // Drops the scene made for this pass before the member points back to the fixture's own.
        scene->Release();
        scene = fresh;
    }
}

// Plain number settings are neither clamped nor checked. The first part tests each set and get
// pair on a new scene, and the second writes a different number through each setter to show that
// no two of them share a field.
TEST_F(SceneSettingsTest, NumbersAreStoredAsGiven)
{
    struct Case
    {
        const char* name; // the entry without its set/get prefix
        // What the getter gives on a scene from the factory, before anything was set.
        double      fresh;
    };
    const Case cases[] = {
        {"FogDensity", 0},
        {"DistanceFogStart", 0},
        {"HeightFogLevel", 0},
        {"HeightFogDensityFactor", 1},
        {"PerPixelLightingMinScreenSize", 0.03},
        {"NormalMappingMinScreenSize", 0.03},
        {"NormalMappingFadeScreenSize", 0.05},
        {"SpecularLightingMinScreenSize", 0.02},
        {"SpecularLightingFadeScreenSize", 0.05},
        {"DynamicShadowsFadeDistance", 900},
        {"DynamicShadowsMaxDistance", 1000},
        {"PotentiallyOccludedObjectMaxSize", 9999},
    };
    for (bool native : {false, true})
        for (const Case& c : cases)
        {
            const std::string get = std::string("get") + c.name, set = std::string("set") + c.name;
            // A scene for each combination, so that the default is read before any setter has run
            // on it and the fixture's scene stays untouched for the second part.
            Scene* fresh = kernel.GetSceneFactory()->NewScene(String((std::string(How(native)) + c.name).c_str()));
            ASSERT_NE(fresh, nullptr);
            // From here `scene`, and with it S(), means the new scene, while `fresh` holds the
            // fixture's. The swap after the inner loop reverses this, so the Release there hits
            // the new scene.
            std::swap(fresh, scene);
            EXPECT_EQ(Run(get.c_str(), {S()}, native), Results{N(c.fresh)}) << How(native) << get;
            // The three ordinary numbers are exact in a float, so storing them loses nothing. The
            // NaN step relies on Result's comparison taking NaN as equal to NaN.
            for (double v : {-2.5, 0.125, 123456.0, double(kNaN)})
            {
                EXPECT_TRUE(Run(set.c_str(), {S(), v}, native).empty()) << How(native) << set;
                EXPECT_EQ(Run(get.c_str(), {S()}, native), Results{N(v)}) << How(native) << get << " after " << v;
            }
            std::swap(fresh, scene);
            fresh->Release();
        }
    // The setters reach the scene's own fields, each its own.
    Run("setPerPixelLightingMinScreenSize", {S(), 1}, true);
    Run("setSpecularLightingFadeScreenSize", {S(), 2}, false);
    Run("setSpecularLightingMinScreenSize", {S(), 3}, true);
    Run("setNormalMappingFadeScreenSize", {S(), 4}, false);
    Run("setNormalMappingMinScreenSize", {S(), 5}, true);
    Run("setDynamicShadowsFadeDistance", {S(), 6}, false);
    Run("setDynamicShadowsMaxDistance", {S(), 7}, true);
    Run("setPotentiallyOccludedObjectMaxSize", {S(), 8}, false);
    // Each constant must hold its distance from the first one plus 1, so the third holds 3. A
    // setter wired to a neighbouring field would break two of these comparisons. Reordering the
    // constants means reordering the calls above.
    for (uint32_t k = Scene::kPerPixelLightingMinScreenSize; k <= Scene::kPotentiallyOccludedObjectMaxSize; ++k)
        EXPECT_EQ(scene->GetQualityValue(k), float(k - Scene::kPerPixelLightingMinScreenSize + 1)) << k;
    Run("setFogDensity", {S(), 0.5}, true);
    Run("setDistanceFogStart", {S(), 6}, false);
    Run("setHeightFogLevel", {S(), -3}, true);
    Run("setHeightFogDensityFactor", {S(), 2}, false);
    // The four fog numbers have getters of their own instead of a constant, so they are gathered
    // into one list and compared together.
    EXPECT_EQ(std::vector<float>({scene->GetFogDensity(), scene->GetDistanceFogStart(), scene->GetHeightFogLevel(),
                                  scene->GetHeightFogDensityFactor()}),
              std::vector<float>({0.5f, 6.0f, -3.0f, 2.0f}));
}

// Modes are cut to their low byte and otherwise stored as they come, including 7; offsets and
// scales may be negative or larger than 1.
TEST_F(SceneSettingsTest, BackgroundTextureModesAndUVsAreStoredUnchecked)
{
    for (bool native : {false, true})
    {
        // 257 is 0x101, whose low byte is 1. The second mode is given as 2 so that swapped
        // arguments would be noticed.
        EXPECT_TRUE(Run("setBackgroundTextureAddressingMode", {S(), 257, 2}, native).empty());
        EXPECT_EQ(scene->GetBackgroundTextureAddressingMode()[0], 1) << How(native);
        EXPECT_EQ(scene->GetBackgroundTextureAddressingMode()[1], 2) << How(native);
        EXPECT_TRUE(Run("setBackgroundTextureAddressingMode", {S(), 7, 0}, native).empty());
        EXPECT_EQ(scene->GetBackgroundTextureAddressingMode()[0], 7) << How(native);
        EXPECT_EQ(scene->GetBackgroundTextureAddressingMode()[1], 0) << How(native);
        EXPECT_TRUE(Run("setBackgroundTextureFilteringMode", {S(), 258}, native).empty());
        EXPECT_EQ(scene->GetBackgroundTextureFilteringMode(), 2) << How(native);
        EXPECT_TRUE(Run("setBackgroundTextureUVOffset", {S(), -0.25, 3.5}, native).empty());
        EXPECT_EQ(scene->GetBackgroundTextureUVOffset()[0], -0.25f) << How(native);
        EXPECT_EQ(scene->GetBackgroundTextureUVOffset()[1], 3.5f) << How(native);
        EXPECT_TRUE(Run("setBackgroundTextureUVScale", {S(), 2, -4}, native).empty());
        EXPECT_EQ(scene->GetBackgroundTextureUVScale()[0], 2.0f) << How(native);
        EXPECT_EQ(scene->GetBackgroundTextureUVScale()[1], -4.0f) << How(native);
        // Back to offset 0 and scale 1, so that the native pass has to write the values itself and
        // cannot pass on what the Lua pass left behind.
        scene->SetBackgroundTextureUVOffset(0, 0);
        scene->SetBackgroundTextureUVScale(1, 1);
    }
}

// Follows the references as well as the pointers. NewResource leaves the test with one reference
// to each resource, so a count of 2 means that the scene holds exactly one more, and 1 means that
// it holds none.
TEST_F(SceneSettingsTest, BackgroundAndSkyBoxMapsByNameUnderTheModelsFolder)
{
    GFXTexture*  sky   = static_cast<GFXTexture*>(factory->NewResource(kResourceTypeTexture, String("Env/Sky")));
    GFXTexture*  other = static_cast<GFXTexture*>(factory->NewResource(kResourceTypeTexture, String("Env/Other")));
    GFXPixelMap* pix   = static_cast<GFXPixelMap*>(factory->NewResource(kResourceTypePixelMap, String("Env/Pix")));
    ASSERT_TRUE(sky && other && pix);
    // Names are looked up under the folder of the running model.
    AIModel* model = static_cast<AIModel*>(AIModel::Create());
    // The folder part of the model's name matters here: with "Env/Weather" running, the script's
    // "Sky" is found as "Env/Sky".
    model->SetName(String("Env/Weather"));
    AIInstance instance;
    instance.SetModel(model);
    // Makes the instance the running one for all calls below. It is a local object, so it has to
    // be popped before the function ends.
    ASSERT_TRUE(AIInstanceStack::Push(&instance));
    for (bool native : {false, true})
    {
        // The background texture: set, set again, unknown, empty.
        EXPECT_TRUE(Run("setBackgroundTexture", {S(), "Sky"}, native).empty());
        EXPECT_EQ(scene->GetBackgroundTexture(), sky) << How(native);
        EXPECT_EQ(sky->GetRefCount(), 2u) << How(native);
        // Setting the texture it already has must not add a reference; a lookup reference that was
        // never given back would raise the count to 3.
        Run("setBackgroundTexture", {S(), "Sky"}, native);
        EXPECT_EQ(sky->GetRefCount(), 2u) << How(native) << "the same name again";
        {
            // Collects the message that the failed lookup is expected to write, which is then
            // checked to be there.
            LogCapture log;
            Run("setBackgroundTexture", {S(), "Missing"}, native);
            EXPECT_FALSE(log.Entries().empty()) << How(native) << "the factory says why";
        }
        EXPECT_EQ(scene->GetBackgroundTexture(), sky) << How(native) << "an unknown name keeps it";
        EXPECT_EQ(sky->GetRefCount(), 2u) << How(native);
        // Replacing moves the scene's reference: the old texture falls back to 1 and the new one
        // rises to 2.
        Run("setBackgroundTexture", {S(), "Other"}, native);
        EXPECT_EQ(scene->GetBackgroundTexture(), other) << How(native);
        EXPECT_EQ(sky->GetRefCount(), 1u) << How(native);
        EXPECT_EQ(other->GetRefCount(), 2u) << How(native);
        Run("setBackgroundTexture", {S(), ""}, native);
        EXPECT_EQ(scene->GetBackgroundTexture(), nullptr) << How(native);
        EXPECT_EQ(other->GetRefCount(), 1u) << How(native);

        // The pixel map alike.
        Run("setBackgroundPixelMap", {S(), "Pix"}, native);
        EXPECT_EQ(scene->GetBackgroundPixelMap(), pix) << How(native);
        Run("setBackgroundPixelMap", {S(), "Pix"}, native);
        EXPECT_EQ(pix->GetRefCount(), 2u) << How(native);
        {
            LogCapture log;
            Run("setBackgroundPixelMap", {S(), "Missing"}, native);
        }
        EXPECT_EQ(scene->GetBackgroundPixelMap(), pix) << How(native);
        Run("setBackgroundPixelMap", {S(), ""}, native);
        EXPECT_EQ(scene->GetBackgroundPixelMap(), nullptr) << How(native);
        EXPECT_EQ(pix->GetRefCount(), 1u) << How(native);

        // Sky box faces: the number's low 8 bits choose the face.
        struct Face
        {
            Arg         face;
            const char* name;
            int         wanted; // the face that holds `sky` afterwards, -1 none
        };
        // 4.7 is cut to 4. -1 ends at face 0 and not at 255, so a negative number becomes 0 before
        // the low byte is taken. 256 has a low byte of 0, and 6 lies just past the last face, 5.
        const Face faces[] = {{4.7, "Sky", Scene::kSkyBoxFaceTop}, {-1, "Sky", Scene::kSkyBoxFaceFront},
                              {256, "Sky", Scene::kSkyBoxFaceFront}, {6, "Sky", -1}, {5, "Sky", Scene::kSkyBoxFaceBottom}};
        for (const Face& f : faces)
        {
            // All faces are emptied first, so the slot check and the reference count below depend
            // on this one call alone.
            for (uint32_t k = 0; k < Scene::kSkyBoxFaceCount; ++k) scene->SetSkyBoxFaceTexture(k, nullptr);
            EXPECT_TRUE(Run("setSkyBoxFaceMap", {S(), f.face, f.name}, native).empty());
            for (uint32_t k = 0; k < Scene::kSkyBoxFaceCount; ++k)
                EXPECT_EQ(scene->GetSkyBoxFaceTexture(k), int(k) == f.wanted ? sky : nullptr)
                    << How(native) << "face " << f.face.number << " slot " << k;
            // With no face chosen the lookup's reference goes again.
            EXPECT_EQ(sky->GetRefCount(), f.wanted < 0 ? 1u : 2u) << How(native) << "face " << f.face.number;
        }
        // An unknown or empty name empties the chosen face.
        scene->SetSkyBoxFaceTexture(Scene::kSkyBoxFaceLeft, sky);
        scene->SetSkyBoxFaceTexture(Scene::kSkyBoxFaceRight, other);
        {
            LogCapture log;
            Run("setSkyBoxFaceMap", {S(), 3, "Missing"}, native);
        }
        EXPECT_EQ(scene->GetSkyBoxFaceTexture(Scene::kSkyBoxFaceLeft), nullptr) << How(native);
        EXPECT_EQ(scene->GetSkyBoxFaceTexture(Scene::kSkyBoxFaceRight), other) << How(native);
        Run("setSkyBoxFaceMap", {S(), 1, ""}, native);
        EXPECT_EQ(scene->GetSkyBoxFaceTexture(Scene::kSkyBoxFaceRight), nullptr) << How(native);
        // Leaves no reference in the scene, so the second pass starts from counts of 1 again.
        for (uint32_t k = 0; k < Scene::kSkyBoxFaceCount; ++k) scene->SetSkyBoxFaceTexture(k, nullptr);
    }
    // The instance leaves the stack before it loses its model, and the test's own reference to the
    // model goes last.
    AIInstanceStack::Pop();
    instance.SetModel(nullptr);
    model->Release();
    // A reference leaked in either pass would still show here, before the test gives up its own.
    EXPECT_EQ(sky->GetRefCount(), 1u);
    EXPECT_EQ(other->GetRefCount(), 1u);
    for (Resource* r : std::initializer_list<Resource*>{sky, other, pix}) r->Release();
}

// Calls the entries with six kinds of bad scene argument. Getters must answer with fixed neutral
// values, setters must return nothing, and no scene or texture may be altered.
TEST_F(SceneSettingsTest, InvalidSceneHandlesGiveNeutralResultsAndChangeNothing)
{
    // The name given to the texture setters does exist, so a lookup made before the scene is
    // checked would find it, and a reference kept by mistake would show in the count at the end.
    GFXTexture* sky = static_cast<GFXTexture*>(factory->NewResource(kResourceTypeTexture, String("Sky")));
    ASSERT_NE(sky, nullptr);
    // A handle that is registered properly but stands for a null scene, which is a different case
    // from an unknown handle.
    const uint32_t sceneless = host->RegisterHandle(AIScriptHost::kHandleScene, nullptr, false);
    // The neutral answer depends on the entry: 0 for most numbers, 9999 for the two shadow
    // distances and the occluded object size, and 0 for each colour part. The background opacity
    // answers 1.
    const Results  zero = {N(0)}, far = {N(9999)}, black = {N(0), N(0), N(0)};
    struct Case
    {
        const char*      entry;
        std::vector<Arg> rest;
        Results          want;
    };
    // The setters checked at the end get values that differ from a new scene's, such as 5 for a
    // fog density of 0 or 0 for a filtering mode of 1, so a write that went through would be seen.
    const std::vector<Case> cases = {
        {"getBackgroundColor", {}, black},         {"getSkyBoxColor", {}, black},
        {"getAmbientColor", {}, black},            {"getShadowAmbientColor", {}, black},
        {"getFogColor", {}, black},                {"getBackgroundOpacity", {}, {N(1)}},
        {"getFogDensity", {}, zero},               {"getDistanceFogStart", {}, zero},
        {"getHeightFogLevel", {}, zero},           {"getHeightFogDensityFactor", {}, zero},
        {"getPerPixelLightingMinScreenSize", {}, zero}, {"getNormalMappingMinScreenSize", {}, zero},
        {"getNormalMappingFadeScreenSize", {}, zero},   {"getSpecularLightingMinScreenSize", {}, zero},
        {"getSpecularLightingFadeScreenSize", {}, zero}, {"getDynamicShadowsFadeDistance", {}, far},
        {"getDynamicShadowsMaxDistance", {}, far}, {"getPotentiallyOccludedObjectMaxSize", {}, far},
        {"setBackgroundColor", {1, 1, 1}, {}},     {"setBackgroundOpacity", {0}, {}},
        {"setBackgroundTexture", {"Sky"}, {}},     {"setBackgroundPixelMap", {"Sky"}, {}},
        {"setBackgroundTextureUVOffset", {5, 5}, {}}, {"setBackgroundTextureUVScale", {5, 5}, {}},
        {"setBackgroundTextureAddressingMode", {0, 0}, {}}, {"setBackgroundTextureFilteringMode", {0}, {}},
        {"setSkyBoxColor", {1, 1, 1}, {}},         {"setSkyBoxFaceMap", {0, "Sky"}, {}},
        {"setAmbientColor", {1, 1, 1}, {}},        {"setShadowAmbientColor", {1, 1, 1}, {}},
        {"setFogColor", {1, 1, 1}, {}},            {"setFogDensity", {5}, {}},
        {"setDistanceFogStart", {5}, {}},          {"setHeightFogLevel", {5}, {}},
        {"setHeightFogDensityFactor", {5}, {}},    {"setPerPixelLightingMinScreenSize", {5}, {}},
        {"setNormalMappingMinScreenSize", {5}, {}}, {"setNormalMappingFadeScreenSize", {5}, {}},
        {"setSpecularLightingMinScreenSize", {5}, {}}, {"setSpecularLightingFadeScreenSize", {5}, {}},
        {"setDynamicShadowsFadeDistance", {5}, {}}, {"setDynamicShadowsMaxDistance", {5}, {}},
        {"setPotentiallyOccludedObjectMaxSize", {5}, {}},
    };
    const std::vector<Arg> invalid = {Arg::Nil(), Arg::RawHandle(0), "", Arg::Bool(false), Arg::RawHandle(sceneless),
                                      Arg::RawHandle(sceneless + 100)};
    // A scene nothing may touch: every setting as a new scene has it.
    Scene* witness = kernel.GetSceneFactory()->NewScene(String("Witness"));
    ASSERT_NE(witness, nullptr);
    for (bool native : {false, true})
        for (size_t k = 0; k < invalid.size(); ++k)
            for (const Case& c : cases)
            {
                // The bad argument takes the scene's place in front, and the entry's remaining
                // arguments follow unchanged.
                std::vector<Arg> args = {invalid[k]};
                args.insert(args.end(), c.rest.begin(), c.rest.end());
                const Results got = Run(c.entry, args, native);
                EXPECT_EQ(got, c.want) << How(native) << c.entry << " with scene argument " << k << ": "
                                       << ScriptCallRunner::Show(got);
            }
    // Both the scene the host already knew and one it was never given are examined, in case a bad
    // handle falls back to some existing scene. 0x303030FF is the grey of 48 that a new scene
    // starts with.
    for (Scene* s : {scene, witness})
    {
        EXPECT_EQ(s->GetBackgroundColor(), 0x303030FFu);
        EXPECT_EQ(s->GetFogColor(), 0x7F7F7FFFu);
        EXPECT_EQ(s->GetFogDensity(), 0.0f);
        EXPECT_EQ(s->GetBackgroundTexture(), nullptr);
        EXPECT_EQ(s->GetSkyBoxFaceTexture(0), nullptr);
        EXPECT_EQ(s->GetQualityValue(Scene::kDynamicShadowsMaxDistance), 1000.0f);
        EXPECT_EQ(s->GetBackgroundTextureUVOffset()[0], 0.0f);
        EXPECT_EQ(s->GetBackgroundTextureFilteringMode(), 1);
    }
    EXPECT_EQ(sky->GetRefCount(), 1u);
    witness->Release();
    sky->Release();
}

// These getters may be called many times a frame, so 10000 rounds of each must work without asking
// the engine's allocator for memory, in Lua as well as natively.
TEST_F(SceneSettingsTest, ColourAndNumberGettersAllocateNothing)
{
    lua_State*     lua = host->GetLuaState();
    // Registering the handle and compiling the Lua function may need memory, so both are done
    // before the count is taken.
    const uint32_t h   = host->RegisterHandle(AIScriptHost::kHandleScene, scene, false);
    ASSERT_TRUE(host->RunString("function readMany(s)\n"
                                "  local sum = 0\n"
                                "  for i = 1, 10000 do\n"
                                "    local r, g, b = scene.getFogColor(s)\n"
                                "    sum = sum + r + scene.getDynamicShadowsMaxDistance(s)\n"
                                "  end\n"
                                "  return sum\n"
                                "end"));
    NativeAPIFunction fog = nullptr, distance = nullptr;
    // The table of names and the table of functions run in parallel, so the index of a matching
    // name is the index of its function.
    for (uint32_t i = 0; i < kNativeAPIFunctionCount; ++i)
    {
        if (std::string(kNativeFunctionIds[i].name) == "scene.getFogColor") fog = kNativeAPIFunctions[i];
        if (std::string(kNativeFunctionIds[i].name) == "scene.getDynamicShadowsMaxDistance") distance = kNativeAPIFunctions[i];
    }
    ASSERT_TRUE(fog && distance);
    // One argument, the scene, and room for three results, as the colour getter writes red, green
    // and blue.
    VekX::AIVariable in[1], out[3];
    in[0].SetHandle(h);
    // Any allocation in between would fail and show in the results; the pending failure is
    // still there at the end when nothing asked for memory.
    const uint32_t blocks = Memory::GetAllocationCount();
    // The function and its argument are on the stack before the failure is armed, which leaves the
    // call itself as the first thing under test.
    lua_getglobal(lua, "readMany");
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(h)));
    Memory::FailNextAllocations(1);
    // Outcomes are merely kept in local variables while the failure is pending and are checked
    // afterwards, so that reporting cannot disturb the measurement.
    const int status = lua_pcall(lua, 1, 1, 0);
    float     sum    = 0.0f;
    int       good   = 0;
    for (int i = 0; i < 10000; ++i)
    {
        good += fog(1, in, out) == 3 && out[0].GetNumber() == 127.0f * 0.003921569f ? 1 : 0;
        good += distance(1, in, out) == 1 && out[0].GetNumber() == 1000.0f ? 1 : 0;
    }
    // This request should meet the failure armed above. A null pointer proves that nobody used it
    // up in between; a real block means that something allocated earlier, and it is freed below.
    void* probe = Memory::Alloc(16, kMemoryTagNone, __FILE__, __LINE__);
    Memory::FailNextAllocations(0);
    EXPECT_EQ(probe, nullptr);
    if (probe) Memory::Free(probe, 16);
    ASSERT_EQ(status, 0) << lua_tostring(lua, -1);
    sum = float(lua_tonumber(lua, -1));
    lua_pop(lua, 1);
    // The exact total is about 10004980. Neighbouring floats are 1 apart at that size, and
    // rounding can add up over 10000 additions, hence the wide margin.
    EXPECT_NEAR(sum, 10000.0 * (127.0 / 255.0 + 1000.0), 100.0) << "Lua";
    // Two points per round, one for the colour and one for the distance.
    EXPECT_EQ(good, 20000) << "native";
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
}

// ---- end to end: a model's handler changes the colours the next frame is drawn with

namespace
{
// Adds a current game to the rendering fixture, so that models can run on its camera, and makes
// that camera the scene's active one.
class SceneSettingsFrame : public RendererSceneFixture
{
protected:
    void SetUp() override
    {
        RendererSceneFixture::SetUp();
        // A failed ASSERT in the base's SetUp returns from that function alone, so it has to be
        // asked for here before the members it should have filled are used.
        if (HasFatalFailure()) return;
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        scene->SetActiveCamera(camera);
    }
    void TearDown() override
    {
        // The camera and the objects leave the scene while the game and its script host still
        // exist. The null tests cover a SetUp that stopped early.
        if (scene)
        {
            scene->SetActiveCamera(nullptr);
            scene->Clear();
        }
        kernel.SetCurrentGame(nullptr);
        if (game) game->Release();
        RendererSceneFixture::TearDown();
    }
    // The model on the camera, its onInit run by the scene's next update with the global
    // `theScene` naming the scene.
    void RunOnInit(const std::string& body)
    {
        std::filesystem::create_directories(dir.File("Resources/AIModels"));
        AIModel* model = AIScriptKit::BuildModel(
            dir, AIScriptKit::ModelRecipe("Weather", {}, {}, {}, {{"onInit", "function Weather.onInit()\n" + body + "\nend"}}));
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(model->Save());
        AIScriptHost* host = game->GetScriptHost();
        lua_State*    lua  = host->GetLuaState();
        // The script receives the handle's number as a light userdata. The global must be set
        // before the update below, since onInit reads it there.
        lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(host->RegisterHandle(AIScriptHost::kHandleScene, scene, false))));
        lua_setglobal(lua, "theScene");
        ASSERT_TRUE(camera->CreateAIController());
        ASSERT_NE(camera->GetAIController()->AddInstance(model), nullptr);
        scene->Update(0.016f, 0);
        model->Release();
    }
    Game* game = nullptr;
};
} // namespace

// The same view is drawn twice, before and after the handler has run, so the first frame supplies
// the unfogged colour to compare with.
TEST_F(SceneSettingsFrame, FogAndBackgroundColoursSetByAHandlerReachTheNextFrame)
{
    GFXMaterial* fogged = Material(0xFF0000FF);
    fogged->SetReceiveFog(true);
    Box(Vector3(0.0f, 0.0f, -20.0f), 4.0f, fogged);
    scene->SetFogFlags(0x1); // distance fog, as a scene file may switch it on
    // With a density of 0 the fog is switched on but has no effect yet. The handler therefore has
    // to supply the density as well as the colour.
    scene->SetFogDensity(0.0f);
    ASSERT_EQ(renderer->Render(scene, true), 1u);
    EXPECT_EQ(Pixel(1, 1), std::vector<int>({0, 0, 0}));
    const std::vector<int> unfogged = Pixel(kSize / 2, kSize / 2);
    EXPECT_GT(unfogged[0], 200);
    EXPECT_EQ(unfogged[2], 0);

    RunOnInit("  scene.setFogColor(theScene, 0, 0, 1)\n"
              "  scene.setFogDensity(theScene, 0.05)\n"
              "  scene.setBackgroundColor(theScene, 0, 1, 0.5)");
    ASSERT_EQ(scene->GetFogColor(), 0x0000FFFFu);
    ASSERT_EQ(renderer->Render(scene, true), 1u);
    // Two opposite corners lie outside the box and show the background alone: 0.5 was stored as
    // 127, so the pixel is (0, 255, 127).
    EXPECT_EQ(Pixel(1, 1), std::vector<int>({0, 255, 127}));
    EXPECT_EQ(Pixel(kSize - 2, kSize - 2), std::vector<int>({0, 255, 127}));
    // The box is pure red and the fog pure blue, so a fog share of f gives 255 * (1 - f) red and
    // 255 * f blue. The two add up to about 255 whatever f is, and 3 allows for rounding.
    const std::vector<int> fogged2 = Pixel(kSize / 2, kSize / 2);
    EXPECT_LT(fogged2[0], unfogged[0]) << "the box's red fades";
    EXPECT_GT(fogged2[2], 0) << "toward the fog's blue";
    EXPECT_EQ(fogged2[1], 0) << "the background's green stays out";
    EXPECT_NEAR(fogged2[0] + fogged2[2], 255, 3) << "a blend of the two";
}

// Since the setters store modes unchecked, drawing has to cope with 7 and 9, and with an extreme
// scale, without a graphics error.
TEST_F(SceneSettingsFrame, AFrameCompletesWithModesThatNameNoConstant)
{
    GFXTexture* sky = static_cast<GFXTexture*>(factory->NewResource(kResourceTypeTexture, String("Sky")));
    ASSERT_NE(sky, nullptr);
    // Four opaque blue texels of four bytes each.
    const uint8_t rgba[4 * 4] = {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    ASSERT_TRUE(sky->Create(2, 2, 1, 0, 0, 0, rgba, sizeof(rgba), GFXTexture::kFormatRGBA, 1));
    RunOnInit("  scene.setBackgroundTexture(theScene, \"Sky\")\n"
              "  scene.setBackgroundTextureAddressingMode(theScene, 7, 7)\n"
              "  scene.setBackgroundTextureFilteringMode(theScene, 9)\n"
              "  scene.setBackgroundTextureUVScale(theScene, -3, 1e30)\n"
              "  scene.setSkyBoxFaceMap(theScene, scene.kSkyBoxFaceTop, \"Sky\")");
    // Shows that the handler got through its calls, because otherwise the frame below would be
    // drawn without the odd values.
    EXPECT_EQ(scene->GetBackgroundTexture(), sky);
    EXPECT_EQ(scene->GetBackgroundTextureAddressingMode()[0], 7);
    EXPECT_EQ(scene->GetBackgroundTextureFilteringMode(), 9);
    EXPECT_EQ(scene->GetSkyBoxFaceTexture(Scene::kSkyBoxFaceTop), sky);
    EXPECT_EQ(renderer->Render(scene, true), 1u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // The scene gives up both of its references, which leaves the test's own one to be released.
    scene->SetBackgroundTexture(nullptr);
    scene->SetSkyBoxFaceTexture(Scene::kSkyBoxFaceTop, nullptr);
    EXPECT_EQ(sky->GetRefCount(), 1u);
    sky->Release();
}
