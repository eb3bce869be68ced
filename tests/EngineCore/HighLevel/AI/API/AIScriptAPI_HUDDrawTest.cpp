#include <GLES2/gl2.h>
#include <gtest/gtest.h>
#include <filesystem>
#include <lua.hpp>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "Platform/PlatformTest.h"
#include "support/AIScriptKit.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "support/GLContext.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace
{
// A started game on the Mesa window of 64 x 36 pixels, whose local user stands in a scene of
// one grey and runs the user AI models the test gives; a frame is the game's update, then the
// kernel's render of the game. HUD x -1..1 spans pixels 0..64, y -1..1 pixels 0..36 from the
// bottom.
class HUDPackageDrawTest : public ::testing::Test
{
protected:
    static constexpr int      kWidth = 64, kHeight = 36;
    static constexpr uint32_t kGrey  = 0x404040FFu;

    void SetUp() override
    {
        PlatformTest::Reset();
        PlatformTest::SetDisplaySize(kWidth, kHeight);
        env.Unset("WIDTH").Unset("HEIGHT").Unset("ORIENTATION");
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        GFXDevice* device = kernel.GetGFXDevice();
        device->Init(0, 0, kWidth, kHeight, 0, 0, 0, 0, 0, 0, 0, 0);
        GLContext::PinDriverLibraries();
        if (!device->IsInitialized()) GTEST_SKIP() << "no EGL/GLES2 context on this machine";
        kernel.SetMainRenderTarget(device->GetDefaultRenderTarget());
        for (const char* folder : {"Resources/AIModels", "Resources/HUD"}) std::filesystem::create_directories(dir.File(folder));
        input = kernel.GetINPDevice();
        ASSERT_NE(input, nullptr);
        input->EnableMouse();
    }
    void TearDown() override
    {
        if (game)
        {
            if (GamePlayer* user = game->GetLocalPlayer()) user->SetScene(nullptr);
            game->Stop();
            game->Release();
        }
        if (scene)
        {
            scene->Clear();
            scene->Release();
        }
        for (AIModel* m : models) m->Release();
        if (input) input->DisableMouse();
        kernel.SetMainRenderTarget(nullptr);
        kernel.Shutdown();
        PlatformTest::Reset();
    }

    // Saves the template under its name, for the factory to load.
    void SaveTemplate(HUDTemplate* t, const char* name)
    {
        t->SetName(String(name));
        EXPECT_TRUE(t->Save());
        t->Release();
    }
    static HUDTemplateComponent* Box(HUDTemplate* t, const char* name, uint8_t kind, uint32_t color, Vector2 position, Vector2 size)
    {
        HUDTemplateComponent* c = t->NewComponentRecord(String(name), kind);
        EXPECT_NE(c, nullptr) << name;
        if (!c) return nullptr;
        c->flags           = HUDElement::kFlagVisible | HUDElement::kFlagActive;
        c->opacity         = 255;
        c->zOrder          = 127;
        c->position        = position;
        c->size            = size;
        c->backgroundColor = color;
        c->borderColor     = 0;
        c->foregroundColor = 0xFFFFFFFFu;
        c->shapeRoundRectangleCornerRadius = 0.05f;
        c->backgroundImageUVScale          = Vector2(1.0f, 1.0f);
        c->listItemsHeight                 = 0.125f;
        return c;
    }

    // Starts the game with the user AI model of that name and handlers; its user stands in the
    // grey scene.
    void Start(const char* modelName, std::vector<AIScriptKit::HandlerRecipe> handlers)
    {
        AIModel* model = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe(modelName, {}, {}, {}, std::move(handlers)));
        ASSERT_NE(model, nullptr);
        models.push_back(model);
        ASSERT_TRUE(model->Save());
        game = VEK_NEW(Game, kMemoryTagNone);
        ASSERT_TRUE(game->AddAIModel(model));
        ASSERT_TRUE(game->Start());
        // Every frame lasts a quarter of a second, the first one included.
        game->SetFrameClock([](void*) { return 0.25f; }, [](uint32_t, void*) {}, nullptr);
        game->SetMaxFrameTime(1.0f);
        game->RegulateFrameTime();
        GamePlayer* user = game->GetLocalPlayer();
        ASSERT_NE(user, nullptr);
        scene = VEK_NEW(Scene, kMemoryTagNone);
        scene->SetBackgroundColor(kGrey);
        scene->SetAmbientColor(0x000000FF);
        Object* camera = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeCamera, 0);
        camera->SetStateFlag(Object::kStateVisible, true);
        ASSERT_TRUE(scene->AddObject(camera));
        camera->Release();
        scene->SetActiveCamera(camera);
        user->SetScene(scene);
        user->SetActiveCamera(camera);
    }

    // One frame: the input device's events, the game's update and the kernel's render.
    void Frame()
    {
        input->ProcessEvents();
        game->Update();
        kernel.SetCurrentGame(game);
        kernel.Render(true); // presented first: the picture stays to be read
        kernel.SetCurrentGame(nullptr);
    }
    // The pointer at a HUD point (device space over the whole window), button 0 as given.
    void Pointer(Vector2 p, bool down)
    {
        input->PushPointerMove(p);
        input->PushButton(0, down);
    }
    // Calls a handler of the local user's model at once.
    void Handler(const char* model, const char* name)
    {
        AIController* ai = game->GetLocalPlayer()->GetAIController();
        for (uint32_t i = 0; i < ai->GetInstanceCount(); ++i)
            if (ai->GetInstanceAt(i)->GetModel()->GetScriptName() == String(model))
            {
                kernel.SetCurrentGame(game);
                EXPECT_TRUE(ai->GetInstanceAt(i)->CallHandler(name, 0, nullptr));
                kernel.SetCurrentGame(nullptr);
                return;
            }
        ADD_FAILURE() << "no model " << model;
    }
    // A global of the game's Lua state as text ("nil" for none).
    std::string Global(const char* name)
    {
        lua_State* lua = game->GetScriptHost()->GetLuaState();
        lua_getglobal(lua, name);
        std::string text = lua_typename(lua, lua_type(lua, -1));
        if (lua_isnil(lua, -1)) text = "nil";
        else if (lua_isboolean(lua, -1)) text = lua_toboolean(lua, -1) ? "true" : "false";
        else if (lua_isstring(lua, -1)) text = lua_tostring(lua, -1);
        lua_pop(lua, 1);
        return text;
    }
    // RGB of the window pixel at (x, y), y from the bottom.
    std::vector<int> Pixel(int x, int y)
    {
        glFinish();
        uint8_t p[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }
    // The middle of the columns of row y whose colour is c, -1 when none is.
    float Middle(int y, const std::vector<int>& c)
    {
        int first = -1, last = -1;
        for (int x = 0; x < kWidth; ++x)
            if (Pixel(x, y) == c)
            {
                if (first < 0) first = x;
                last = x;
            }
        return first < 0 ? -1.0f : (first + last + 1) * 0.5f;
    }
    // The pixel at the centre of a HUD point.
    std::vector<int> At(Vector2 p) { return Pixel(int((p.x + 1.0f) * 0.5f * kWidth), int((p.y + 1.0f) * 0.5f * kHeight)); }

    Kernel&               kernel = Kernel::GetInstance();
    TempDir               dir;
    ScopedEnv             env;
    INPDevice*            input = nullptr;
    Game*                 game  = nullptr;
    Scene*                scene = nullptr;
    std::vector<AIModel*> models;
};

const std::vector<int> kSceneGrey = {64, 64, 64};

// A model builds its HUD from a template that a file holds: the next frame shows it over the
// scene, a click on its button reaches the model's handler through the button's action, and
// destroying the instance leaves the scene alone.
TEST_F(HUDPackageDrawTest, AModelShowsATemplateAndHearsItsButton)
{
    HUDTemplate* t = static_cast<HUDTemplate*>(HUDTemplate::Create());
    ASSERT_NE(t, nullptr);
    Box(t, "title", HUDElement::kKindLabel, 0xFF0000FFu, {-0.5f, 0.5f}, {0.5f, 0.5f});
    HUDTemplateComponent* play = Box(t, "play", HUDElement::kKindButton, 0x00FF00FFu, {0.5f, 0.5f}, {0.5f, 0.5f});
    Box(t, "menu", HUDElement::kKindList, 0x0000FFFFu, {0.0f, -0.5f}, {0.5f, 0.5f});
    ASSERT_NE(play, nullptr);
    play->onClickedActionName = "play";
    // Sends "onPlay" to the current user's model "Menu".
    t->NewActionRecord(String("play"))->commands.Add(String("<23><8,2>13<2,4>Menu<2,6>onPlay"));
    SaveTemplate(t, "Main");

    ASSERT_NO_FATAL_FAILURE(Start("Menu", {{"onInit", "function Menu.onInit() gMade = hud.newTemplateInstance(application.getCurrentUser(), 'Main', 'm') end"},
                                           {"onPlay", "function Menu.onPlay() gPlays = (gPlays or 0) + 1 end"},
                                           {"onDone", "function Menu.onDone() hud.destroyTemplateInstance(application.getCurrentUser(), 'm') "
                                                      "gLeft = tostring(hud.getComponent(nil, 'm.play')) end"}}));
    Frame();
    EXPECT_EQ(Global("gMade"), "true");
    EXPECT_EQ(At({-0.5f, 0.5f}), (std::vector<int>{255, 0, 0})) << "the label";
    EXPECT_EQ(At({0.5f, 0.5f}), (std::vector<int>{0, 255, 0})) << "the button";
    EXPECT_EQ(At({0.0f, -0.5f}), (std::vector<int>{0, 0, 255})) << "the list";
    EXPECT_EQ(At({-0.9f, -0.9f}), kSceneGrey) << "the scene";

    // Pressed in one frame, released in the next.
    Pointer({0.5f, 0.5f}, true);
    Frame();
    Pointer({0.5f, 0.5f}, false);
    Frame();
    for (int i = 0; i < 2 && Global("gPlays") == "nil"; ++i) Frame();
    EXPECT_EQ(Global("gPlays"), "1");
    Frame();
    EXPECT_EQ(Global("gPlays"), "1") << "once";

    Handler("Menu", "onDone");
    EXPECT_EQ(Global("gLeft"), "nil");
    Frame();
    for (Vector2 p : {Vector2(-0.5f, 0.5f), Vector2(0.5f, 0.5f), Vector2(0.0f, -0.5f)}) EXPECT_EQ(At(p), kSceneGrey) << p.x << ", " << p.y;
}

// A model records an action that moves a box across the screen and calls it; each frame of a
// quarter of a second draws it a fifth of the width further, until it stands at 90 percent.
// A timer's action sends the model "onTick" every half second.
TEST_F(HUDPackageDrawTest, AModelsActionMovesABoxFrameByFrame)
{
    HUDTemplate* t = static_cast<HUDTemplate*>(HUDTemplate::Create());
    ASSERT_NE(t, nullptr);
    Box(t, "box", HUDElement::kKindContainer, 0x00FF00FFu, {-0.8f, 0.0f}, {0.2f, 0.2f});
    SaveTemplate(t, "Mover");
    const char* const onInit = R"(function Mover.onInit()
  local u = application.getCurrentUser()
  hud.newTemplateInstance(u, 'Mover', 'm')
  local a = hud.newAction(u, 'move')
  hud.beginActionCommand(a, hud.kCommandTypeInterpolatePosition)
  hud.pushActionCommandArgument(a, hud.getComponent(u, 'm.box'))
  hud.pushActionCommandArgument(a, 90)
  hud.pushActionCommandArgument(a, 50)
  hud.pushActionCommandArgument(a, hud.kInterpolatorTypeLinear)
  hud.pushActionCommandArgument(a, 1000)
  hud.endActionCommand(a)
  gCalled = hud.callAction(u, 'move')
  local tick = hud.newAction(u, 'tick')
  hud.beginActionCommand(tick, hud.kCommandTypeSendEventToUser)
  hud.pushActionCommandRuntimeArgument(tick, hud.kRuntimeValueCurrentUser)
  hud.pushActionCommandArgument(tick, 'Mover')
  hud.pushActionCommandArgument(tick, 'onTick')
  hud.endActionCommand(tick)
  local timer = hud.newTimer(u)
  hud.setTimerOnTickAction(timer, tick)
  hud.setTimerTickTime(timer, 0.5)
  hud.startTimer(timer)
end)";
    ASSERT_NO_FATAL_FAILURE(Start("Mover", {{"onInit", onInit}, {"onTick", "function Mover.onTick() gTicks = (gTicks or 0) + 1 end"}}));
    const std::vector<int> green = {0, 255, 0};
    std::vector<float>     middles;
    for (int frame = 0; frame < 6; ++frame)
    {
        Frame();
        middles.push_back(Middle(kHeight / 2, green));
    }
    EXPECT_EQ(Global("gCalled"), "true");
    // A quarter of the way in the frame the action started, then a fifth of the width a frame.
    const float expected[] = {0.3f, 0.5f, 0.7f, 0.9f, 0.9f, 0.9f};
    for (int frame = 0; frame < 6; ++frame) EXPECT_NEAR(middles[frame], expected[frame] * kWidth, 1.0f) << "frame " << frame;
    EXPECT_EQ(Global("gTicks"), "2");
}
} // namespace
