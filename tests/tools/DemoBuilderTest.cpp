#include "BuildDirs.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "support/LogCapture.h"
#include "support/MesaDevice.h"
#include "support/TempDir.h"

namespace
{
int RunTool(const std::string& command)
{
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Joined(const LogCapture& log)
{
    std::string text;
    for (const LogCapture::Entry& e : log.Entries()) text += e.text + "\n";
    return text;
}

std::string Tool(const char* name) { return "'" + std::string(VEK_BINARY_DIR) + "/" + name + "'"; }
}

// The demo pack made as scripts/play.sh makes it, then played from the pack alone: the game,
// its scene with camera, shapes, light, floor and the sphere's orbit, frames, and the scene
// saved again.
TEST(DemoBuilderTool, BuildsADemoPackWhoseGameAndSceneLoadAndRun)
{
    TempDir dir;
    ASSERT_EQ(RunTool(Tool("DemoBuilder") + " '" + std::string(VEK_SOURCE_DIR) + "/demo' '" + dir.File("stage") + "'"), 0);
    ASSERT_EQ(RunTool(Tool("PakWriter") + " '" + dir.File("stage") + "' '" + dir.File("VekMain.dvk") + "'"), 0);
    std::filesystem::remove_all(dir.File("stage"));

    Kernel& kernel = Kernel::GetInstance();
    ASSERT_TRUE(kernel.Init(1));
    kernel.SetDataPath(String((dir.Path() + "/").c_str()));
    std::unique_ptr<MesaDevice> mesa(new MesaDevice());
    ASSERT_TRUE(mesa->IsValid());
    PakFile* pack = VEK_NEW(PakFile, kMemoryTagCache);
    String   gameName("Games/");
    ASSERT_TRUE(pack->Open(String(dir.File("VekMain.dvk").c_str()), false, &gameName, String("gam"), 0, nullptr, false));
    pack->SetEnabled(true);
    EXPECT_STREQ(gameName.Chars(), "Demo");
    kernel.GetFileManager()->AddPakFile(pack);

    LogCapture log;
    Game* game = kernel.GetGameFactory()->GetGame(String("Demo"));
    ASSERT_NE(game, nullptr);
    EXPECT_TRUE(log.ContainsSubstring("Loaded game 'Demo' in "));
    ASSERT_EQ(game->GetSceneReferences().GetCount(), 1u);
    ASSERT_NE(game->GetSceneReferences().GetValueAt(0).scene, nullptr);
    EXPECT_STREQ(game->GetSceneReferences().GetValueAt(0).scene->GetName().Chars(), "Demo");
    EXPECT_EQ(game->GetSceneReferences().GetValueAt(0).flags, 0u);
    // The game keeps a new game's options: the shadow buffer size is a valid one.
    EXPECT_EQ(game->GetOption(Game::kOptionDynamicShadowsBufferSize), 1024u);
    EXPECT_FALSE(log.ContainsSubstring("invalid parameter"));
    kernel.SetCurrentGame(game);

    // The user AI model, with its handler registered in the game's script host.
    ASSERT_EQ(game->GetAIModelCount(), 1u);
    AIModel* user = game->GetAIModelAt(0);
    ASSERT_NE(user, nullptr);
    EXPECT_STREQ(user->GetName().Chars(), "DemoUser");
    EXPECT_NE(user->GetHandlers().Get(String("onInit")), nullptr);
    // Read while the game loaded, before it was the current game: its handlers enter the
    // game's Lua state on first use.
    ASSERT_NE(game->GetScriptHost(), nullptr);
    EXPECT_TRUE(game->GetScriptHost()->RegisterModel(user));
    EXPECT_TRUE(log.ContainsSubstring("Registered AIModel 'DemoUser'"));

    Scene* scene = kernel.GetSceneFactory()->GetScene(String("Demo"));
    ASSERT_NE(scene, nullptr);
    ASSERT_TRUE(scene->Load());
    EXPECT_TRUE(log.ContainsSubstring("Scene 'Demo' loaded in "));
    ASSERT_NE(scene->GetActiveCamera(), nullptr);
    EXPECT_TRUE(scene->GetActiveCamera()->HasKind(ObjectAttributes::kTypeCamera));
    EXPECT_EQ(scene->CountObjects(ObjectAttributes::kTypeLight), 1u);
    ASSERT_EQ(scene->CountObjects(ObjectAttributes::kTypeShape), 3u);
    // What the renderer needs to draw them: every object shown, the light dynamic and
    // reaching the shapes with the range of Scene.txt.
    for (uint32_t i = 0; i < scene->GetObjectCount(); ++i)
    {
        Object* object = scene->GetObjectAt(i);
        EXPECT_TRUE(object->TestStateFlag(Object::kStateVisible)) << "object " << i;
        if (const ObjectLightAttributes* light = object->HasKind(ObjectAttributes::kTypeLight) ? object->GetLightAttributes() : nullptr)
        {
            EXPECT_TRUE(light->IsActive());
            EXPECT_TRUE(light->IsDynamic());
            EXPECT_FLOAT_EQ(light->GetScaledRange(), 25.0f);
        }
    }

    // Each shape draws its mesh with its material, whose colour map is the checker texture;
    // the floor and the sphere run their AI models. The floor's material comes after the
    // others in the opaque order (a lower priority), so that what stands on it is drawn first.
    std::set<std::string>           meshes, models;
    std::map<std::string, uint32_t> priorities;
    Object*               sphere = nullptr;
    for (uint32_t i = 0; i < scene->GetObjectCount(); ++i)
    {
        Object* object = scene->GetObjectAt(i);
        if (!object->HasKind(ObjectAttributes::kTypeShape)) continue;
        const GFXMeshInstance* instance = object->GetShapeAttributes()->GetMeshInstance();
        ASSERT_NE(instance, nullptr);
        ASSERT_NE(instance->GetMesh(), nullptr);
        meshes.insert(instance->GetMesh()->GetName().Chars());
        EXPECT_GT(instance->GetMesh()->GetSubsetCount(), 0u);
        const GFXMaterial* material = instance->GetSubsetMaterial(0);
        ASSERT_NE(material, nullptr);
        EXPECT_STREQ(material->GetName().Chars(), instance->GetMesh()->GetName().Chars());
        priorities[material->GetName().Chars()] = material->GetPriority();
        const GFXTexture* texture = static_cast<const GFXTexture*>(material->GetMapResource(GFXMaterial::kSlotEffectMap0));
        ASSERT_NE(texture, nullptr);
        EXPECT_STREQ(texture->GetName().Chars(), "DemoChecker");
        EXPECT_EQ(texture->GetWidth(), 64u);
        if (AIController* ai = object->GetAIController())
        {
            ASSERT_EQ(ai->GetInstanceCount(), 1u);
            models.insert(ai->GetInstanceAt(0)->GetModel()->GetName().Chars());
            if (instance->GetMesh()->GetName() == String("DemoSphere")) sphere = object;
        }
    }
    EXPECT_EQ(meshes, (std::set<std::string>{"DemoBox", "DemoSphere", "DemoFloor"}));
    EXPECT_LT(priorities["DemoFloor"], priorities["DemoBox"]);
    EXPECT_LT(priorities["DemoFloor"], priorities["DemoSphere"]);
    EXPECT_EQ(models, (std::set<std::string>{"DemoFloor", "DemoSphere"}));
    ASSERT_NE(sphere, nullptr);
    EXPECT_TRUE(log.ContainsSubstring("Registered AIModel 'DemoSphere'"));

    // Frames: the sphere's handler starts its orbit clip, which moves it.
    log.Clear();
    const Vector3 start = sphere->GetTransform().GetTranslation();
    scene->Start();
    for (int32_t frame = 1; frame <= 10; ++frame) scene->Update(1.0f / 30.0f, frame);
    const Vector3 end = sphere->GetTransform().GetTranslation();
    const bool    moved = end.x != start.x || end.y != start.y || end.z != start.z;
    EXPECT_TRUE(moved) << Joined(log);
    EXPECT_FALSE(log.ContainsSubstring("is not available yet")) << Joined(log);
    EXPECT_FALSE(log.ContainsSubstring("LUA Error")) << Joined(log);
    EXPECT_FALSE(log.ContainsSubstring("attempt to")) << Joined(log);

    // Saved and read back, the scene holds the same objects where they were; saved again, it
    // is the same file. (The running scene's own file may differ in the placement's transient
    // bits, which loading recomputes.)
    ASSERT_TRUE(std::filesystem::create_directories(dir.File("Scenes")));
    ASSERT_TRUE(scene->Save());
    dir.WriteFile("Scenes/Again.scn", dir.ReadFile("Scenes/Demo.scn"));
    Scene* again = kernel.GetSceneFactory()->GetScene(String("Again"));
    ASSERT_TRUE(again->Load());
    EXPECT_EQ(again->GetObjectCount(), scene->GetObjectCount());
    ASSERT_NE(again->GetActiveCamera(), nullptr);
    EXPECT_EQ(again->GetActiveCamera()->GetID(), scene->GetActiveCamera()->GetID());
    Object* sphereAgain = again->GetObjectByID(sphere->GetID());
    ASSERT_NE(sphereAgain, nullptr);
    const Vector3 placed = sphereAgain->GetTransform().GetTranslation();
    EXPECT_TRUE(placed.x == end.x && placed.y == end.y && placed.z == end.z);
    const Quaternion& turned = sphere->GetTransform().GetRotation();
    const Quaternion& turnedAgain = sphereAgain->GetTransform().GetRotation();
    // Every refresh of a transform normalises its stored rotation, which may move the last
    // bits of a turned object's quaternion: the rotation is compared within the float's
    // precision, here and in the file saved once more.
    const auto sameTurn = [](const Quaternion& a, const Quaternion& b) {
        return std::fabs(a.x - b.x) < 1e-6f && std::fabs(a.y - b.y) < 1e-6f && std::fabs(a.z - b.z) < 1e-6f && std::fabs(a.w - b.w) < 1e-6f;
    };
    EXPECT_TRUE(sameTurn(turned, turnedAgain));
    ASSERT_TRUE(again->Save());
    const std::string saved = dir.ReadFile("Scenes/Again.scn");
    dir.WriteFile("Scenes/Third.scn", saved);
    Scene* third = kernel.GetSceneFactory()->GetScene(String("Third"));
    ASSERT_TRUE(third->Load());
    ASSERT_TRUE(third->Save());
    EXPECT_EQ(dir.ReadFile("Scenes/Third.scn").size(), saved.size());
    Scene* fourth = kernel.GetSceneFactory()->GetScene(String("Third"));
    ASSERT_TRUE(fourth->Reload());
    ASSERT_EQ(fourth->GetObjectCount(), again->GetObjectCount());
    for (uint32_t i = 0; i < again->GetObjectCount(); ++i)
    {
        Transform&       a = again->GetObjectAt(i)->GetTransform();
        Object*          o = fourth->GetObjectByID(again->GetObjectAt(i)->GetID());
        ASSERT_NE(o, nullptr);
        const Vector3 t = o->GetTransform().GetTranslation();
        EXPECT_TRUE(t.x == a.GetTranslation().x && t.y == a.GetTranslation().y && t.z == a.GetTranslation().z);
        EXPECT_TRUE(sameTurn(o->GetTransform().GetRotation(), a.GetRotation()));
    }
    fourth->Release();
    third->Release();

    again->Release();
    scene->Release();
    kernel.SetCurrentGame(nullptr);
    game->Release();
    mesa.reset();
    kernel.Shutdown();
}

// A handler whose body holds only comments is written flagged empty, which the player's own
// calls and its usage scan skip; the handler that does something is written unflagged.
TEST(DemoBuilderTool, FlagsHandlersWithAnEmptyBody)
{
    TempDir source;
    source.WriteFile("Scene.txt", "camera 0 0 0\n");
    std::filesystem::create_directories(source.File("AIModels/Quiet"));
    source.WriteFile("AIModels/Quiet/onInit.lua", "function Quiet.onInit ( )\n    -- nothing to do yet\nend\n");
    source.WriteFile("AIModels/Quiet/onEnterFrame.lua", "function Quiet.onEnterFrame ( )\n    log.message ( \"frame\" )\nend\n");
    ASSERT_EQ(RunTool(Tool("DemoBuilder") + " '" + source.Path() + "' '" + source.File("out") + "'"), 0);

    Kernel& kernel = Kernel::GetInstance();
    ASSERT_TRUE(kernel.Init(1));
    kernel.SetDataPath(String((source.File("out") + "/").c_str()));
    AIModel* model = static_cast<AIModel*>(kernel.GetResourceFactory()->GetResource(kResourceTypeAIModel, String("Quiet")));
    ASSERT_NE(model, nullptr);
    const AIModelHandler* onInit  = model->FindHandler(String("onInit"));
    const AIModelHandler* onFrame = model->FindHandler(String("onEnterFrame"));
    ASSERT_TRUE(onInit && onFrame);
    EXPECT_EQ(onInit->flags, AIModelHandler::kEmptyBody);
    EXPECT_EQ(onFrame->flags, 0);
    model->Release();
    kernel.Shutdown();
}

TEST(DemoBuilderTool, RefusesLayoutsItCannotBuild)
{
    struct Case
    {
        const char* what;
        const char* layout; // null: no Scene.txt
        int         status;
    };
    const Case cases[] = {
        {"no layout file", nullptr, 1},
        {"unknown kind", "camera 0 0 0\ncube 0 0 0\n", 1},
        {"unknown shape", "camera 0 0 0\nshape cone 0 0 0\n", 1},
        {"missing coordinate", "camera 0 0\n", 1},
        {"bad colour", "camera 0 0 0\nlight 0 0 0 FFFFFZ 5\n", 1},
        {"light without range", "camera 0 0 0\nlight 0 0 0 FFFFFF\n", 1},
        {"light reaching nowhere", "camera 0 0 0\nlight 0 0 0 FFFFFF 0\n", 1},
        {"extra word", "camera 0 0 0\nlight 0 0 0 FFFFFF 5 more\n", 1},
        {"no camera", "# only a light\nlight 0 0 0 FFFFFF 5\n", 1},
        {"unknown AI model", "camera 0 0 0\nshape box 0 0 0 ai=Nobody\n", 1},
        {"unknown animation bank", "camera 0 0 0\nshape box 0 0 0 anim=Nobody\n", 1},
        {"option without a name", "camera 0 0 0\nshape box 0 0 0 Nobody\n", 1},
        {"unknown option", "camera 0 0 0\nshape box 0 0 0 colour=red\n", 1},
        {"floor without depth", "camera 0 0 0\nfloor 0 0 0 5\n", 1},
        {"flat floor", "camera 0 0 0\nfloor 0 0 0 5 0\n", 1},
        {"model of no shape", "camera 0 0 0\nmodel Crate cone\n", 1},
        {"music without a name", "camera 0 0 0\nmusic\n", 1},
        {"a crate shape and a crate model", "camera 0 0 0\nshape crate 0 0 0\nmodel Crate crate\n", 0},
        {"comments and blank lines", "# a camera\n\ncamera 0 0 0 # here\n", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir source;
        std::filesystem::create_directories(source.File("AIModels"));
        if (c.layout) source.WriteFile("Scene.txt", c.layout);
        EXPECT_EQ(RunTool(Tool("DemoBuilder") + " '" + source.Path() + "' '" + source.File("out") + "'"), c.status);
        EXPECT_EQ(std::filesystem::exists(source.File("out/Games/Demo.gam")), c.status == 0);
    }
    EXPECT_EQ(RunTool(Tool("DemoBuilder")), 2);
}
