#include <GLES2/gl2.h>
#include <gtest/gtest.h>
#include <cmath>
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
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include "Platform/PlatformTest.h"
#include "support/AIScriptKit.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "support/GFXTestObjects.h"
#include "support/GLContext.h"
#include "support/LoopbackAudio.h"
#include "support/WavWriter.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/GLAvailability.h"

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
        VEK_REQUIRE_GL(device->IsInitialized());
        kernel.SetMainRenderTarget(device->GetDefaultRenderTarget());
        for (const char* folder : {"Resources/AIModels", "Resources/HUD", "Resources/Textures", "Resources/Fonts"})
            std::filesystem::create_directories(dir.File(folder));
        input = kernel.GetINPDevice();
        ASSERT_NE(input, nullptr);
        input->EnableMouse();
        input->EnableKeyboard();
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
        if (input)
        {
            input->DisableMouse();
            input->DisableKeyboard();
        }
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
    // Further user AI models run beside it, in the order given.
    void Start(const char* modelName, std::vector<AIScriptKit::HandlerRecipe> handlers, std::vector<AIScriptKit::ModelRecipe> more = {})
    {
        more.insert(more.begin(), AIScriptKit::ModelRecipe(modelName, {}, {}, {}, std::move(handlers)));
        game = VEK_NEW(Game, kMemoryTagNone);
        for (const AIScriptKit::ModelRecipe& recipe : more)
        {
            AIModel* model = AIScriptKit::BuildModel(dir, recipe);
            ASSERT_NE(model, nullptr);
            models.push_back(model);
            ASSERT_TRUE(model->Save());
            ASSERT_TRUE(game->AddAIModel(model));
        }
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
    // A key going down (or up) with its character, for the next frame.
    void Key(uint8_t code, uint16_t character, bool down)
    {
        const KeyEvent e{character, code, uint8_t(down)};
        EXPECT_TRUE(input->PushKeyEvent(&e));
    }
    // The bitmap font "Mono": an opaque white glyph texture, every glyph a full cell wide.
    void WriteMonoFont()
    {
        const std::vector<uint8_t> white(64 * 64 * 3, 0xFF);
        ASSERT_TRUE(ImageUtils::WriteTGA(dir.File("Resources/Textures/MonoGlyphs.tga").c_str(), 64, 64, 3, white.data(), false, false));
        GFXFont*  font    = static_cast<GFXFont*>(kernel.GetResourceFactory()->NewResource(kResourceTypeFont, String("Mono")));
        Resource* texture = kernel.GetResourceFactory()->GetResource(kResourceTypeTexture, String("MonoGlyphs"));
        ASSERT_TRUE(font && texture);
        font->SetType(GFXFont::kTypeBitmap);
        font->SetTexture(static_cast<GFXTexture*>(texture));
        texture->Release();
        EXPECT_TRUE(font->Save());
        font->Release();
    }
    // The runs of a colour along row y between two columns, as (first, last) pairs.
    std::vector<std::pair<int, int>> Runs(int y, int from, int to, const std::vector<int>& c)
    {
        std::vector<std::pair<int, int>> runs;
        for (int x = from; x < to; ++x)
            if (Pixel(x, y) == c)
            {
                if (runs.empty() || runs.back().second != x - 1) runs.push_back({x, x});
                else runs.back().second = x;
            }
        return runs;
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
    double GlobalNumber(const char* name)
    {
        lua_State* lua = game->GetScriptHost()->GetLuaState();
        lua_getglobal(lua, name);
        const double value = lua_tonumber(lua, -1);
        lua_pop(lua, 1);
        return value;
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
    // The pixel at a point given in percent of the window.
    std::vector<int> AtPercent(float x, float y) { return Pixel(int(x * kWidth / 100.0f), int(y * kHeight / 100.0f)); }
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

// Put before a handler's code: sender(u, model, tag, event) makes an action of the user's HUD
// that sends the event to the user's model.
const char* const kSender = R"(local function sender(u, model, tag, event)
  local a = hud.newAction(u, tag)
  hud.beginActionCommand(a, hud.kCommandTypeSendEventToUser)
  hud.pushActionCommandRuntimeArgument(a, hud.kRuntimeValueCurrentUser)
  hud.pushActionCommandArgument(a, model)
  hud.pushActionCommandArgument(a, event)
  hud.endActionCommand(a)
  return a
end
)";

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

// Near a colour: each channel within the tolerance.
::testing::AssertionResult Near(const std::vector<int>& got, const std::vector<int>& wanted, int tolerance = 3)
{
    for (size_t i = 0; i < wanted.size(); ++i)
        if (got[i] < wanted[i] - tolerance || got[i] > wanted[i] + tolerance)
            return ::testing::AssertionFailure() << got[0] << ", " << got[1] << ", " << got[2] << " is not near " << wanted[0] << ", " << wanted[1]
                                                 << ", " << wanted[2];
    return ::testing::AssertionSuccess();
}

// A model places and styles two overlapping boxes, red (20 to 60 percent across) and green (40
// to 80), both from 30 to 70 percent up, and changes them between frames; each change shows in
// the next frame.
TEST_F(HUDPackageDrawTest, AModelPlacesAndStylesComponents)
{
    GFXRenderMap* panel = static_cast<GFXRenderMap*>(kernel.GetResourceFactory()->NewResource(kResourceTypeRenderMap, String("Panel")));
    ASSERT_NE(panel, nullptr);
    panel->SetRequestedWidth(16);
    panel->SetRequestedHeight(16);
    ASSERT_TRUE(panel->Resize(16, 16));
    const char* const onInit = R"(function Painter.onInit()
  local function box(tag, x, r, g, b, z)
    local c = hud.newComponent(nil, hud.kComponentTypeContainer, tag)
    hud.setComponentPosition(c, x, 50)
    hud.setComponentSize(c, 40, 40)
    hud.setComponentBackgroundColor(c, r, g, b, 255)
    hud.setComponentBorderColor(c, 0, 0, 0, 0)
    hud.setComponentZOrder(c, z)
    return c
  end
  box('red', 40, 255, 0, 0, 127)
  box('green', 60, 0, 255, 0, 128)
  -- A clipping container from 15 to 35 percent across, 10 to 30 up, with a blue child from its
  -- middle to half its width past its right edge.
  local clip = hud.newComponent(nil, hud.kComponentTypeContainer, 'clip')
  hud.setComponentPosition(clip, 25, 20)
  hud.setComponentSize(clip, 20, 20)
  hud.setComponentBackgroundColor(clip, 0, 0, 0, 0)
  hud.setComponentBorderColor(clip, 0, 0, 0, 0)
  hud.setContainerClipChildren(clip, true)
  local child = hud.newComponent(nil, hud.kComponentTypeContainer)
  hud.setComponentContainer(child, clip)
  hud.setComponentPosition(child, 100, 50)
  hud.setComponentSize(child, 100, 100)
  hud.setComponentBackgroundColor(child, 0, 0, 255, 255)
  hud.setComponentBorderColor(child, 0, 0, 0, 0)
end)";
    const char* const g = "local green = hud.getComponent(nil, 'green') ";
    ASSERT_NO_FATAL_FAILURE(Start("Painter", {{"onInit", onInit},
                                              {"onRaise", "function Painter.onRaise() hud.setComponentZOrder(hud.getComponent(nil, 'red'), 200) end"},
                                              {"onHalf", std::string("function Painter.onHalf() ") + g + "hud.setComponentOpacity(green, 128) end"},
                                              {"onEllipse", std::string("function Painter.onEllipse() ") + g +
                                                                "hud.setComponentOpacity(green, 255) hud.setComponentShapeType(green, hud.kShapeTypeEllipsoid) end"},
                                              {"onWave", std::string("function Painter.onWave() ") + g +
                                                             "hud.setComponentShapeType(green, hud.kShapeTypeRectangle) "
                                                             "hud.setComponentOpacityWaveModifier(green, hud.kWaveTypeConstant, 0.5, 0, 0, 0) end"},
                                              {"onHide", std::string("function Painter.onHide() ") + g +
                                                             "hud.setComponentOpacityWaveModifier(green, hud.kWaveTypeConstant, 0, 0, 0, 0) end"},
                                              {"onAway", "function Painter.onAway() gAway = hud.setComponentOffscreenOutput(hud.getComponent(nil, 'red'), 'Panel') end"}}));
    const std::vector<int> red = {255, 0, 0}, green = {0, 255, 0}, blue = {0, 0, 255};
    Frame();
    EXPECT_EQ(AtPercent(30, 50), red);
    EXPECT_EQ(AtPercent(50, 50), green) << "green over the overlap";
    EXPECT_EQ(AtPercent(70, 50), green);
    // The clipped child: inside the container only.
    EXPECT_EQ(AtPercent(30, 20), blue);
    EXPECT_EQ(AtPercent(39, 20), kSceneGrey) << "cut at the container's edge";

    Handler("Painter", "onRaise");
    Frame();
    EXPECT_EQ(AtPercent(50, 50), red) << "red raised over the overlap";

    Handler("Painter", "onHalf");
    Frame();
    EXPECT_TRUE(Near(AtPercent(70, 50), {32, 159, 32})) << "green at half alpha over the grey";

    Handler("Painter", "onEllipse");
    Frame();
    EXPECT_EQ(AtPercent(70, 50), green);
    EXPECT_EQ(AtPercent(78, 33), kSceneGrey) << "the box's corner";

    Handler("Painter", "onWave");
    Frame();
    EXPECT_TRUE(Near(AtPercent(70, 50), {32, 159, 32})) << "a constant wave of 0.5";
    Handler("Painter", "onHide");
    Frame();
    EXPECT_EQ(AtPercent(70, 50), kSceneGrey) << "a wave of 0 hides";

    Handler("Painter", "onAway");
    Frame();
    EXPECT_EQ(Global("gAway"), "true");
    EXPECT_EQ(AtPercent(30, 50), kSceneGrey) << "red left the screen";
    const std::vector<uint8_t> texels = ReadTextureRGBA(panel->GetColorTexture());
    ASSERT_EQ(texels.size(), 16u * 16u * 4u);
    EXPECT_EQ(std::vector<int>(texels.begin() + (8 * 16 + 5) * 4, texels.begin() + (8 * 16 + 5) * 4 + 4), (std::vector<int>{255, 0, 0, 255}))
        << "red in the render map";
    panel->Release();
}

// With a viewport twice as wide as high on the screen, an aspect-invariant component of size
// 20, 20 spans 10 percent of the width and 20 of the height.
TEST_F(HUDPackageDrawTest, ScreenSpacePointsFollowTheViewportsAspect)
{
    ASSERT_NO_FATAL_FAILURE(Start("Corner", {{"onCorner", "function Corner.onCorner() local c = hud.newComponent(nil, 1) "
                                                          "hud.setComponentAspectInvariant(c, true) hud.setComponentSize(c, 20, 20) "
                                                          "gX, gY = hud.getComponentScreenSpaceTopRightCorner(c) end"}}));
    const float viewport[4] = {0.0f, 0.0f, 1.0f, 64.0f / 72.0f}; // 64 by 32 pixels
    game->GetLocalPlayer()->SetViewport(viewport);
    Frame();
    EXPECT_NEAR(game->GetLocalPlayer()->GetHUDTree()->GetInverseAspectRatio(), 0.5f, 1e-5f);
    Handler("Corner", "onCorner");
    EXPECT_NEAR(GlobalNumber("gX"), 55.0, 1e-3);
    EXPECT_NEAR(GlobalNumber("gY"), 60.0, 1e-3);
}

// A model fills a form from a template: its label's text in the bitmap font "Mono" shows one
// white box per glyph over the label's background, and the display range hides the second;
// the button's action runs on a click and on Return, the check's on a click that checks it,
// and the edit's on Return after typing.
TEST_F(HUDPackageDrawTest, AModelWritesTextsAndHearsItsControls)
{
    ASSERT_NO_FATAL_FAILURE(WriteMonoFont());
    HUDTemplate* t = static_cast<HUDTemplate*>(HUDTemplate::Create());
    ASSERT_NE(t, nullptr);
    // The label spans pixels 16 to 48 across and 22 to 31 up.
    HUDTemplateComponent* label = Box(t, "label", HUDElement::kKindLabel, 0xFF0000FFu, {0.0f, 0.5f}, {1.0f, 0.5f});
    HUDTemplateComponent* ok    = Box(t, "ok", HUDElement::kKindButton, 0x00FF00FFu, {-0.5f, -0.5f}, {0.5f, 0.5f});
    HUDTemplateComponent* check = Box(t, "check", HUDElement::kKindCheck, 0x0000FFFFu, {0.5f, -0.5f}, {0.4f, 0.4f});
    HUDTemplateComponent* edit  = Box(t, "edit", HUDElement::kKindEdit, 0x808080FFu, {-0.5f, 0.0f}, {0.5f, 0.3f});
    ASSERT_TRUE(label && ok && check && edit);
    for (HUDTemplateComponent* c : {label, ok, check, edit}) c->textHeight = 0.5f;
    label->textHeight        = 0.8f;
    label->textLetterSpacing = 0.5f;
    SaveTemplate(t, "Form");
    const std::string onInit = std::string(kSender) + R"(function Form.onInit()
  local u = application.getCurrentUser()
  hud.newTemplateInstance(u, 'Form', 'f')
  local label = hud.getComponent(u, 'f.label')
  gFont = hud.setLabelFont(label, 'Mono')
  hud.setLabelText(label, 'II')
  hud.setButtonOnClickedAction(hud.getComponent(u, 'f.ok'), sender(u, 'Form', 'ok', 'onOK'))
  hud.setCheckOnCheckedAction(hud.getComponent(u, 'f.check'), sender(u, 'Form', 'checked', 'onChecked'))
  hud.setEditOnChangedAction(hud.getComponent(u, 'f.edit'), sender(u, 'Form', 'changed', 'onChanged'))
end)";
    ASSERT_NO_FATAL_FAILURE(Start("Form", {{"onInit", onInit},
                                           {"onOK", "function Form.onOK() gOK = (gOK or 0) + 1 end"},
                                           {"onChecked", "function Form.onChecked() gChecked = (gChecked or 0) + 1 "
                                                         "gState = hud.getCheckState(hud.getComponent(nil, 'f.check')) end"},
                                           {"onChanged", "function Form.onChanged() gText = hud.getEditText(hud.getComponent(nil, 'f.edit')) end"},
                                           {"onRange", "function Form.onRange() hud.setLabelTextDisplayRange(hud.getComponent(nil, 'f.label'), 0, 1) end"},
                                           {"onFocusButton", "function Form.onFocusButton() gFocus = hud.setFocus(hud.getComponent(nil, 'f.ok')) end"},
                                           {"onFocusEdit", "function Form.onFocusEdit() gFocus = hud.setFocus(hud.getComponent(nil, 'f.edit')) end"}}));
    const std::vector<int> white = {255, 255, 255}, red = {255, 0, 0};
    Frame();
    EXPECT_EQ(Global("gFont"), "true");
    const std::vector<std::pair<int, int>> boxes = Runs(27, 16, 48, white);
    ASSERT_EQ(boxes.size(), 2u) << "two glyph boxes";
    EXPECT_EQ(Pixel((boxes[0].second + boxes[1].first) / 2, 27), red) << "the background between them";
    Handler("Form", "onRange");
    Frame();
    const std::vector<std::pair<int, int>> shown = Runs(27, 16, 48, white);
    ASSERT_EQ(shown.size(), 1u) << "the first glyph only";
    EXPECT_EQ(shown[0], boxes[0]) << "in its place";
    EXPECT_EQ(Pixel((boxes[1].first + boxes[1].second) / 2, 27), red) << "the second place shows the background";

    // A click on the button, then Return while it has the focus.
    auto settle = [&]() {
        for (int i = 0; i < 3; ++i) Frame();
    };
    Pointer({-0.5f, -0.5f}, true);
    Frame();
    Pointer({-0.5f, -0.5f}, false);
    settle();
    EXPECT_EQ(Global("gOK"), "1");
    Handler("Form", "onFocusButton");
    EXPECT_EQ(Global("gFocus"), "true");
    Key(35, 0, true); // Return
    Frame();
    Key(35, 0, false);
    settle();
    EXPECT_EQ(Global("gOK"), "2");

    // A click on the check checks it and runs its on-checked action.
    Pointer({0.5f, -0.5f}, true);
    Frame();
    Pointer({0.5f, -0.5f}, false);
    settle();
    EXPECT_EQ(Global("gChecked"), "1");
    EXPECT_EQ(Global("gState"), "true");

    // Typing into the focused edit, then Return.
    Handler("Form", "onFocusEdit");
    EXPECT_EQ(Global("gFocus"), "true");
    for (const auto& k : std::vector<std::pair<uint8_t, uint16_t>>{{0, 'a'}, {1, 'b'}, {35, 0}})
    {
        Key(k.first, k.second, true);
        Frame();
        Key(k.first, k.second, false);
        Frame();
    }
    settle();
    EXPECT_EQ(Global("gText"), "ab");
    EXPECT_EQ(Global("gOK"), "2");
}

// A label with a dynamic font of its own and text height 100, whose three words wrap one to a
// line, counts 3 lines (none without its font).
TEST_F(HUDPackageDrawTest, ALabelsLinesAreCountedWithItsOwnFont)
{
    GFXFont* font = static_cast<GFXFont*>(kernel.GetResourceFactory()->NewResource(kResourceTypeFont, String("Sans")));
    ASSERT_NE(font, nullptr);
    font->SetType(GFXFont::kTypeDynamic);
    ASSERT_TRUE(font->ImportFontFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    ASSERT_NO_FATAL_FAILURE(Start("Lines", {{"onCount", "function Lines.onCount() local l = hud.newComponent(nil, hud.kComponentTypeLabel) "
                                                        "hud.setComponentSize(l, 43, 20) hud.setLabelText(l, 'WW WW WW') "
                                                        "local none = hud.getLabelTextTotalLineCount(l) gFont = hud.setLabelFont(l, 'Sans') "
                                                        "hud.setLabelTextHeight(l, 100) gLines = none .. ' ' .. hud.getLabelTextTotalLineCount(l) end"}}));
    Frame();
    Handler("Lines", "onCount");
    EXPECT_EQ(Global("gFont"), "true");
    EXPECT_EQ(Global("gLines"), "0 3");
    font->Release();
}

// A model fills a list from a template in one column with the bitmap font "Mono": rows 0 and 2
// in the even colour, row 1 in the odd one, each with its glyph box; a click on row 1 selects
// it (drawn in the selected colour next) and its selection-changed action reaches the model,
// where the selection reads 1; a click on the button runs its action once.
TEST_F(HUDPackageDrawTest, AModelFillsAListAndHearsItsSelection)
{
    ASSERT_NO_FATAL_FAILURE(WriteMonoFont());
    HUDTemplate* t = static_cast<HUDTemplate*>(HUDTemplate::Create());
    ASSERT_NE(t, nullptr);
    // The label over pixels 0 to 32 across and 22 to 31 up, the button beside it, the list
    // over the whole lower half.
    HUDTemplateComponent* label  = Box(t, "label", HUDElement::kKindLabel, 0x000000FFu, {-0.5f, 0.5f}, {1.0f, 0.5f});
    HUDTemplateComponent* button = Box(t, "button", HUDElement::kKindButton, 0x000000FFu, {0.5f, 0.5f}, {1.0f, 0.5f});
    HUDTemplateComponent* list   = Box(t, "list", HUDElement::kKindList, 0x000000FFu, {0.0f, -0.5f}, {2.0f, 1.0f});
    ASSERT_TRUE(label && button && list);
    label->textHeight = 0.8f;
    list->textHeight  = 0.8f;
    list->listVerticalScrollBarWidth = 0.05f;
    list->listVerticalScrollBarArrowHeight = 0.05f;
    SaveTemplate(t, "Menu");
    const std::string onInit = std::string(kSender) + R"(function Lister.onInit()
  local u = application.getCurrentUser()
  hud.newTemplateInstance(u, 'Menu', 'm')
  local label, button, list = hud.getComponent(u, 'm.label'), hud.getComponent(u, 'm.button'), hud.getComponent(u, 'm.list')
  hud.setLabelFont(label, 'Mono')
  hud.setLabelText(label, 'I')
  hud.setButtonText(button, 'Go')
  hud.setComponentBackgroundColor(button, 100, 50, 0, 255)
  hud.addListColumn(list)
  gFont = hud.setListTextFont(list, 'Mono')
  hud.setListItemsHeight(list, 30)
  for _, text in ipairs({'a', 'b', 'c'}) do hud.addListItem(list, text) end
  hud.setListItemsBackgroundColorEven(list, 0, 0, 100, 255)
  hud.setListItemsBackgroundColorOdd(list, 0, 100, 0, 255)
  hud.setListItemsBackgroundColorSelected(list, 100, 0, 0, 255)
  hud.setListOnSelectionChangedAction(list, sender(u, 'Lister', 'picked', 'onPicked'))
  hud.setButtonOnClickedAction(button, sender(u, 'Lister', 'go', 'onGo'))
end)";
    ASSERT_NO_FATAL_FAILURE(Start("Lister", {{"onInit", onInit},
                                             {"onPicked", "function Lister.onPicked() gPicked = hud.getListSelectedItemAt(hud.getComponent(nil, 'm.list'), 0) end"},
                                             {"onGo", "function Lister.onGo() gGo = (gGo or 0) + 1 end"}}));
    // The 2D program doubles a colour: the channels set to 100 show as 200.
    const std::vector<int> white = {255, 255, 255}, even = {0, 0, 200}, odd = {0, 200, 0}, selected = {200, 0, 0};
    Frame();
    EXPECT_EQ(Global("gFont"), "true");
    EXPECT_FALSE(Runs(27, 0, 32, white).empty()) << "the label's glyph box";
    EXPECT_EQ(Pixel(34, 24), (std::vector<int>{200, 100, 0})) << "the button's colour";
    // The rows, a fifth of the window high each from the top of the list at pixel 18.
    const int rows[3] = {15, 10, 5};
    for (int r = 0; r < 3; ++r)
    {
        EXPECT_EQ(Pixel(3, rows[r]), r == 1 ? odd : even) << "row " << r;
        EXPECT_FALSE(Runs(rows[r], 16, 46, white).empty()) << "row " << r << "'s glyph box";
    }

    // A click on row 1: the left of its row, away from the glyphs.
    const Vector2 row1(-0.9f, float(rows[1]) / kHeight * 2.0f - 1.0f);
    Pointer(row1, true);
    Frame();
    Pointer(row1, false);
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(Pixel(3, rows[1]), selected);
    EXPECT_EQ(Pixel(3, rows[0]), even);
    EXPECT_EQ(Global("gPicked"), "1");

    Pointer({0.5f, 0.5f}, true);
    Frame();
    Pointer({0.5f, 0.5f}, false);
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(Global("gGo"), "1");
}

// Item heights a script can set without bound: 0, negative, infinite (a percent of 1e39 is
// infinite as a float) and not a number, with 20 items, drawn, hit and scrolled; the rows the
// list takes as visible stay within its items, and the sanitizer sees no number that is not
// finite turned into an integer.
TEST_F(HUDPackageDrawTest, ListsWithItemHeightsOutOfBoundsDrawHitAndScroll)
{
    ASSERT_NO_FATAL_FAILURE(Start("Heights", {{"onMake", "function Heights.onMake() local l = hud.newComponent(nil, hud.kComponentTypeList, 'l') "
                                                         "hud.setComponentSize(l, 100, 100) hud.addListColumn(l) hud.enableListMouseWheelHandling(l, true) "
                                                         "for i = 1, 20 do hud.addListItem(l, 'row') end end"},
                                              {"onSet", "function Heights.onSet() local l = hud.getComponent(nil, 'l') hud.setListItemsHeight(l, gHeight) "
                                                        "hud.setListVerticalScrollPos(l, 50) gPos = hud.getListVerticalScrollPos(l) end"}}));
    Frame();
    Handler("Heights", "onMake");
    HUDElement* list = game->GetLocalPlayer()->GetHUDTree()->FindComponent("l");
    ASSERT_NE(list, nullptr);
    lua_State* lua = game->GetScriptHost()->GetLuaState();
    for (const char* height : {"0", "-5", "1e39", "0/0", "1e38"})
    {
        SCOPED_TRACE(height);
        ASSERT_EQ(luaL_dostring(lua, (std::string("gHeight = ") + height).c_str()), 0);
        Handler("Heights", "onSet");
        for (bool smooth : {false, true})
        {
            list->EnableListSmoothScrolling(smooth);
            list->SetListVerticalScroll(0.5f * list->GetListVerticalScrollRange());
            for (Vector2 p : {Vector2(-0.5f, 0.9f), Vector2(-0.5f, -0.9f), Vector2(0.97f, 0.9f), Vector2(0.97f, -0.9f), Vector2(0.97f, 0.0f)})
            {
                Pointer(p, true);
                input->PushWheel(0.0f, -1.0f);
                Frame();
                Pointer(p, false);
                input->PushWheel(0.0f, 1.0f);
                Frame();
            }
            const int32_t first = list->GetListFirstVisibleItem(nullptr), last = list->GetListLastVisibleItem(nullptr);
            EXPECT_GE(first, 0);
            EXPECT_LE(first, 19);
            EXPECT_GE(last, 0);
            EXPECT_LE(last, 19);
        }
    }
}
// A model draws into the pixel map a template's component shows, through the pixel map handle
// the HUD gives, and fills half of a progress bar: the next frame shows both.
TEST_F(HUDPackageDrawTest, AModelDrawsIntoAHUDPixelMapAndFillsAProgressBar)
{
    GFXPixelMap* canvas = static_cast<GFXPixelMap*>(kernel.GetResourceFactory()->NewResource(kResourceTypePixelMap, String("Canvas")));
    ASSERT_NE(canvas, nullptr);
    ASSERT_TRUE(canvas->Create(16, 16));
    ASSERT_TRUE(canvas->Lock());
    std::vector<uint8_t> rgba(16 * 16 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = 0, rgba[i + 1] = 0, rgba[i + 2] = 255, rgba[i + 3] = 255;
    canvas->SetPixels(rgba.data());
    canvas->Unlock(true);

    HUDTemplate* t = static_cast<HUDTemplate*>(HUDTemplate::Create());
    ASSERT_NE(t, nullptr);
    // The map over x -0.9..-0.1 (pixels 3..29), the bar over x 0.1..0.9 (pixels 35..61).
    HUDTemplateComponent* pix = Box(t, "pix", HUDElement::kKindPixelMap, 0x00000000u, {-0.5f, 0.0f}, {0.8f, 1.0f});
    HUDTemplateComponent* bar = Box(t, "bar", HUDElement::kKindProgress, 0xFFFFFFFFu, {0.5f, 0.0f}, {0.8f, 1.0f});
    ASSERT_TRUE(pix && bar);
    pix->pixelMap = canvas;
    canvas->AddRef();
    SaveTemplate(t, "Board");

    ASSERT_NO_FATAL_FAILURE(Start("Painter", {{"onInit", "function Painter.onInit() hud.newTemplateInstance(application.getCurrentUser(), 'Board', 'b') end"},
                                              {"onPaint", R"(function Painter.onPaint()
  local u = application.getCurrentUser()
  local pm = hud.getPixelMap(hud.getComponent(u, 'b.pix'))
  gWidth = pixelmap.getWidth(pm)
  gLocked = pixelmap.lock(pm)
  pixelmap.setPenMode(pm, pixelmap.kPenModeNone)
  pixelmap.setFillMode(pm, pixelmap.kFillModeSolid)
  pixelmap.setFillColor(pm, 255, 0, 0, 255)
  pixelmap.drawRectangle(pm, 0, 0, 7, 15)
  pixelmap.unlock(pm)
  hud.setProgressValue(hud.getComponent(u, 'b.bar'), 128)
end)"}}));
    const std::vector<int> red = {255, 0, 0}, blue3 = {0, 0, 255}, white = {255, 255, 255};
    Frame();
    EXPECT_EQ(At({-0.7f, 0.0f}), blue3);
    EXPECT_EQ(At({-0.3f, 0.0f}), blue3);
    EXPECT_TRUE(Runs(18, 32, kWidth, white).empty()) << "an empty bar";

    Handler("Painter", "onPaint");
    EXPECT_EQ(Global("gWidth"), "16");
    EXPECT_EQ(Global("gLocked"), "true");
    Frame();
    EXPECT_EQ(At({-0.8f, 0.3f}), red) << "the left half";
    EXPECT_EQ(At({-0.6f, -0.3f}), red);
    EXPECT_EQ(At({-0.4f, 0.3f}), blue3) << "the right half as before";
    EXPECT_EQ(At({-0.2f, -0.3f}), blue3);
    // Filled from its left edge to about its middle (pixel 48 of 35..61).
    const std::vector<std::pair<int, int>> filled = Runs(18, 32, kWidth, white);
    ASSERT_EQ(filled.size(), 1u);
    EXPECT_NEAR(filled[0].first, 35, 1);
    EXPECT_NEAR(filled[0].second, 47, 1);
    canvas->Release();
}

// A model plays a tone of its HUD's sound bank: the mixed samples carry it until it is paused,
// again once resumed, and a stopped sound no longer plays.
TEST_F(HUDPackageDrawTest, AModelPlaysAHUDSoundThatTheMixCarries)
{
    LoopbackAudio loopback;
    ASSERT_TRUE(loopback.IsOpen());
    SNDDevice* sound = kernel.GetSNDDevice();
    sound->SetType(SNDDevice::kBackEndOpenAL);
    sound->Init();
    ASSERT_TRUE(sound->IsInitialized());
    // The device stops before the loopback context it runs on goes.
    struct ShutdownFirst
    {
        SNDDevice* device;
        ~ShutdownFirst() { device->Shutdown(); }
    } shutdownFirst{sound};

    // Two seconds of 440 Hz.
    std::vector<int16_t> samples(2 * LoopbackAudio::kRate);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(std::lround(12000.0 * std::sin(2.0 * M_PI * 440.0 * double(i) / LoopbackAudio::kRate)));
    const std::vector<uint8_t> wav = WriteWav(samples, 1, LoopbackAudio::kRate, 16);
    std::filesystem::create_directories(dir.File("Resources/Sounds"));
    dir.WriteFile("Resources/Sounds/tone.snd", std::string(wav.begin(), wav.end()));
    ResourceFactory* factory = kernel.GetResourceFactory();
    SNDSound*        tone    = static_cast<SNDSound*>(factory->GetResource(kResourceTypeSound, String("tone")));
    SoundBank*       bank    = static_cast<SoundBank*>(factory->NewResource(kResourceTypeSoundBank, String("Tones")));
    ASSERT_TRUE(tone && bank);
    ASSERT_TRUE(bank->SetSound(0, tone));
    tone->Release();

    auto handler = [](const char* name, const char* body) {
        return AIScriptKit::HandlerRecipe{name, std::string("function Player.") + name + "() local u = application.getCurrentUser() " + body + " end"};
    };
    ASSERT_NO_FATAL_FAILURE(Start("Player", {handler("onInit", "gSet = hud.setSoundBank(u, 'Tones') hud.playSound(u, 0, 255, false)"),
                                             handler("onPause", "hud.pauseSound(u, 0)"), handler("onResume", "hud.resumeSound(u, 0)"),
                                             handler("onStop", "hud.stopSound(u, 0)"),
                                             handler("onAsk", "gPlaying = hud.isSoundPlaying(u, 0)")}));
    // The root mean square of the next tenth of a second of the left channel.
    auto rms = [&loopback] {
        const std::vector<int16_t> left = loopback.RenderLeft(LoopbackAudio::kRate / 10);
        double                     sum  = 0.0;
        for (int16_t v : left) sum += double(v) * double(v);
        return std::sqrt(sum / double(left.size()));
    };
    Frame();
    EXPECT_EQ(Global("gSet"), "true");
    Frame();
    EXPECT_GT(rms(), 1000.0) << "the tone";
    Handler("Player", "onPause");
    Frame();
    // The mixer fades a voice out over the first samples it renders after a pause or stop.
    rms();
    EXPECT_LT(rms(), 50.0) << "paused";
    Handler("Player", "onAsk");
    EXPECT_EQ(Global("gPlaying"), "true") << "a paused sound plays";
    Handler("Player", "onResume");
    Frame();
    EXPECT_GT(rms(), 1000.0) << "resumed";
    Handler("Player", "onStop");
    Frame();
    rms();
    EXPECT_LT(rms(), 50.0) << "stopped";
    Handler("Player", "onAsk");
    EXPECT_EQ(Global("gPlaying"), "false");
    Frame();
    Handler("Player", "onAsk");
    EXPECT_EQ(Global("gPlaying"), "false");
    bank->Release();
}

// Key events reach every model of the user until one binds an event to a model: from then on
// only the bound events reach the bound model, and nothing else reaches any.
TEST_F(HUDPackageDrawTest, ABoundEventReachesOnlyItsModel)
{
    auto keys = [](const char* model) {
        return AIScriptKit::HandlerRecipe{"onKeyboardKeyDown", std::string("function ") + model + ".onKeyboardKeyDown(k) g" + model + " = (g" + model +
                                                                   " or '') .. k .. ',' end"};
    };
    ASSERT_NO_FATAL_FAILURE(Start("A", {keys("A"), {"onBind", "function A.onBind() input.bindEvent(nil, 4, 36, 255, 'A') end"}},
                                  {AIScriptKit::ModelRecipe("B", {}, {}, {}, {keys("B")})}));
    Frame();
    auto press = [this](uint8_t code) {
        Key(code, 0, true);
        Frame();
        Key(code, 0, false);
        Frame();
    };
    press(36);
    EXPECT_EQ(Global("gA"), "36,");
    EXPECT_EQ(Global("gB"), "36,");
    Handler("A", "onBind");
    ASSERT_EQ(game->GetLocalPlayer()->GetHUDTree()->GetEventBindings().GetCount(), 1u);
    press(36);
    press(0);
    EXPECT_EQ(Global("gA"), "36,36,");
    EXPECT_EQ(Global("gB"), "36,");
}

// A model scrolls the background image of a box and of a disc every frame, each frame to a new
// texture rectangle. The device keeps a vertex buffer per texture rectangle for each shape;
// once its caches are full (well before frame 600) the graphics memory and the number of live
// vertex buffers stay where they are, up to frame 3,000.
TEST_F(HUDPackageDrawTest, ABackgroundScrolledEveryFrameHoldsGraphicsMemoryFlat)
{
    const std::vector<uint8_t> stripes(8 * 8 * 3, 0x80);
    ASSERT_TRUE(ImageUtils::WriteTGA(dir.File("Resources/Textures/Stripes.tga").c_str(), 8, 8, 3, stripes.data(), false, false));
    const char* const onInit = R"(function Scroller.onInit()
  local function shape(tag, x, kind)
    local c = hud.newComponent(nil, hud.kComponentTypeContainer, tag)
    hud.setComponentPosition(c, x, 50)
    hud.setComponentSize(c, 40, 60)
    hud.setComponentBorderColor(c, 0, 0, 0, 0)
    hud.setComponentShapeType(c, kind)
    gImages = (gImages or 0) + (hud.setComponentBackgroundImage(c, 'Stripes') and 1 or 0)
    hud.setComponentBackgroundImageUVScale(c, 0.25, 0.25)
  end
  shape('box', 25, hud.kShapeTypeRectangle)
  shape('disc', 75, hud.kShapeTypeEllipsoid)
end)";
    // Offsets stay inside the texture (up to 0.6 + 0.25), a new one every frame.
    const char* const onEnterFrame = R"(function Scroller.onEnterFrame()
  gFrame = (gFrame or 0) + 1
  local o = gFrame * 0.0002
  hud.setComponentBackgroundImageUVOffset(hud.getComponent(nil, 'box'), o, 0)
  hud.setComponentBackgroundImageUVOffset(hud.getComponent(nil, 'disc'), 0, o)
  gOffset = select(2, hud.getComponentBackgroundImageUVOffset(hud.getComponent(nil, 'disc')))
end)";
    ASSERT_NO_FATAL_FAILURE(Start("Scroller", {{"onInit", onInit}, {"onEnterFrame", onEnterFrame}}));
    constexpr int kFilled = 600, kFrames = 3000;
    for (int frame = 0; frame < kFilled; ++frame) Frame();
    EXPECT_EQ(Global("gImages"), "2");
    const uint32_t graphicBytes = Memory::GetGraphicBytes();
    const uint32_t buffers      = kernel.GetVertexBuffers().GetCount();
    for (int frame = kFilled; frame < kFrames; ++frame) Frame();
    // The first frame runs onInit, every later one onEnterFrame.
    EXPECT_EQ(GlobalNumber("gFrame"), double(kFrames - 1));
    EXPECT_NEAR(GlobalNumber("gOffset"), (kFrames - 1) * 0.0002, 1e-5) << "the disc scrolled to the last frame";
    EXPECT_EQ(Memory::GetGraphicBytes(), graphicBytes) << "graphics memory after frame " << kFilled;
    EXPECT_EQ(kernel.GetVertexBuffers().GetCount(), buffers) << "vertex buffers after frame " << kFilled;
}

// A label of 1.2 MB of text in the bitmap font "Mono", over the upper half of the window: it
// draws what fits there, and ten frames of it hold less than 8 MB more (engine and graphics
// memory together) than ten frames of the same label empty.
TEST_F(HUDPackageDrawTest, AHugeLabelHoldsMemoryOnlyForWhatCanShow)
{
    ASSERT_NO_FATAL_FAILURE(WriteMonoFont());
    const char* const onInit = R"(function Reader.onInit()
  local l = hud.newComponent(nil, hud.kComponentTypeLabel, 'text')
  hud.setComponentPosition(l, 50, 75)
  hud.setComponentSize(l, 100, 50)
  hud.setComponentBackgroundColor(l, 0, 0, 0, 0)
  hud.setComponentBorderColor(l, 0, 0, 0, 0)
  hud.setComponentForegroundColor(l, 255, 255, 255, 255)
  gFont = hud.setLabelFont(l, 'Mono')
  hud.setLabelTextHeight(l, 25)
end)";
    const char* const onFill = R"(function Reader.onFill()
  local l = hud.getComponent(nil, 'text')
  hud.setLabelText(l, string.rep('word ', 240000))
  gLength = string.len(hud.getLabelText(l))
end)";
    ASSERT_NO_FATAL_FAILURE(Start("Reader", {{"onInit", onInit}, {"onFill", onFill}}));
    const std::vector<int> white = {255, 255, 255};
    auto held = [] { return uint64_t(Memory::GetUsedBytes()) + Memory::GetGraphicBytes(); };
    for (int frame = 0; frame < 10; ++frame) Frame();
    EXPECT_EQ(Global("gFont"), "true");
    EXPECT_NE(AtPercent(50, 75), white) << "nothing written yet";
    const uint64_t empty = held();

    Handler("Reader", "onFill");
    for (int frame = 0; frame < 10; ++frame) Frame();
    EXPECT_EQ(Global("gLength"), "1200000");
    EXPECT_EQ(AtPercent(50, 75), white) << "the text's first line";
    EXPECT_EQ(AtPercent(50, 25), kSceneGrey) << "nothing below the label";
    const uint64_t full = held();
    EXPECT_LT(full, empty + 8u * 1024u * 1024u) << "held " << (full - empty) << " bytes more";
}

} // namespace
