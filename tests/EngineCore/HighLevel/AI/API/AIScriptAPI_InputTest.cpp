/*
 * Runs the input script package against a real kernel, game and input device. The table test sends
 * each call through ScriptCallRunner twice, once as Lua and once as a native call, and compares
 * both the returned values and the device state afterwards with what the row wants. Rows share one
 * device, so those that depend on its state begin with a preset that puts it back to known values.
 * A second test calls the package from a model's handler, where the user comes from the script
 * itself instead of from a handle made by the test.
 */
#include <gtest/gtest.h>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/Kernel/Kernel.h"
#include "Platform/PlatformAccelerometer.h"
#include "Platform/PlatformTest.h"
#include "support/AIScriptKit.h"
#include "support/ScriptCallRunner.h"
#include "support/TempDir.h"
#include "PackageLookup.h"

namespace
{
using ScriptCallRunner::Arg;
using ScriptCallRunner::Result;
using ScriptCallRunner::Results;

// A current game with the local user 0 and the remote user 3, the input package open.
class InputPackageTest : public ::testing::Test
{
public:
    // The order matters: the kernel has to be up before the data path is set and the game made,
    // the package is opened on that game's host, and the device is fetched last. The ASSERTs end
    // the setup at the first failure, so later steps can rely on the earlier ones.
    void SetUp() override
    {
        PlatformTest::Reset();
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        std::filesystem::create_directories(dir.File("Resources/AIModels"));
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        ASSERT_TRUE(host->OpenPackage(FindPackage("input")));
        ASSERT_NE(game->CreatePlayer(0, Game::kAnyRuntimeID, Game::kAnyRuntimeID), nullptr);
        ASSERT_NE(game->CreatePlayer(3, Game::kAnyRuntimeID, Game::kAnyRuntimeID), nullptr);
        // Both players are created the same way; only this flag makes user 3 remote, so a
        // different answer for Remote() comes from the flag and not from a missing player.
        game->GetPlayer(3)->SetLocal(false);
        game->SetDefaultUserID(0);
        device = kernel.GetINPDevice();
        ASSERT_NE(device, nullptr);
    }
    // Sensors are switched off first, while the device still exists, because the tests read the
    // accelerometer state from the INPDevice class and not from one device. The kernel is then
    // detached from the game before the game is released, and shut down after that.
    void TearDown() override
    {
        device->EnableJoypadMotionSensors(0, false);
        game->DestroyAllPlayers();
        kernel.SetCurrentGame(nullptr);
        game->Release();
        kernel.Shutdown();
        PlatformTest::Reset();
    }

    // The player is looked up at each call, so the handle names whoever is registered under that
    // user ID at that moment.
    Arg Local() { return Arg::Handle(AIScriptHost::kHandleUser, game->GetPlayer(0)); }
    Arg Remote() { return Arg::Handle(AIScriptHost::kHandleUser, game->GetPlayer(3)); }

    // The device's virtual buttons as a byte, read through the pointer's view of them.
    uint8_t VirtualButtons()
    {
        // Buttons are read with the virtual mouse on, so the mode is switched on for the read and
        // put back afterwards. A row that checks the mode itself is therefore not disturbed by
        // this helper.
        const bool was = device->IsVirtualMouseEnabled();
        device->EnableVirtualMouse();
        uint8_t byte = 0;
        // Button b becomes bit b: button 1 alone gives 0x02, and buttons 1 and 7 together give
        // 0x82.
        for (uint8_t b = 0; b < 8; ++b) byte |= uint8_t(device->IsButtonDown(b) << b);
        if (!was) device->DisableVirtualMouse();
        return byte;
    }

    Kernel&       kernel = Kernel::GetInstance();
    TempDir       dir;
    Game*         game   = nullptr;
    AIScriptHost* host   = nullptr;
    INPDevice*    device = nullptr;
};

// One table row: setup runs first, then the calls in order, then the results and the check. A null
// setup or check is skipped, which suits getters that depend on no preset.
struct Case
{
    const char*                                 name;
    std::function<void(InputPackageTest&)>      setup;
    std::vector<ScriptCallRunner::Call>         calls; // the last one's results are checked
    Results                                     wanted;
    std::function<bool(InputPackageTest&)>      check = nullptr;
};
} // namespace

// Covers argument ranges, the local and remote split and bad user handles, with and without an
// accelerometer on the platform.
TEST_F(InputPackageTest, ModesAndJoypadAnswersForALocalUserThroughBothAdapters)
{
    const Result yes = Result::Boolean(true), no = Result::Boolean(false);
    const auto   buttonsStay = [](uint8_t byte) { return [byte](InputPackageTest& t) { return t.VirtualButtons() == byte; }; };
    // The starting values are chosen so that a wrong write shows: multi-touch on, virtual mouse
    // off, position (0.25, 0.25) and only button 1 down, which VirtualButtons() reads as 0x02.
    const auto   preset      = [](InputPackageTest& t) {
        t.device->EnableMultiTouch(true);
        t.device->DisableVirtualMouse();
        t.device->SetVirtualMousePosition(Vector2(0.25f, 0.25f));
        for (uint8_t b = 0; b < 8; ++b) t.device->SetVirtualMouseButton(b, b == 1);
        t.device->EnableJoypadMotionSensors(0, false);
    };
    // The virtual mouse is enabled before the read so that the pointer reports the virtual
    // position. Exact comparison is fine because 0.25, 0.5 and -2 have exact float forms.
    const auto position = [](float x, float y) {
        return [x, y](InputPackageTest& t) {
            t.device->EnableVirtualMouse();
            const Vector2 p = t.device->GetPointerPosition();
            return p.x == x && p.y == y;
        };
    };
    // The table is rebuilt in each pass because the motion sensor row captures this value: the
    // same script call must turn the accelerometer on when the platform has one and leave it off
    // when it has none.
    for (bool accelerometer : {true, false})
    {
        PlatformTest::SetAccelerometer(accelerometer, 0.0, 0.0, -1.0);
        const std::vector<Case> cases = {
            // ---- a local user
            {"multi-touch off", preset, {{"enableMultiTouch", {Local(), Arg::Bool(false)}}}, {yes},
             [](InputPackageTest& t) { return !t.device->IsMultiTouchEnabled(); }},
            {"virtual mouse on", preset, {{"enableVirtualMouse", {Local(), Arg::Bool(true)}}}, {yes},
             [](InputPackageTest& t) { return t.device->IsVirtualMouseEnabled(); }},
            {"position as passed", preset, {{"setVirtualMousePosition", {Local(), 0.5, -2}}}, {}, position(0.5f, -2.0f)},
            {"button 7 down and up", preset,
             {{"setVirtualMouseButtonDown", {Local(), 7, Arg::Bool(true)}}, {"setVirtualMouseButtonDown", {Local(), 7, Arg::Bool(false)}}},
             {}, buttonsStay(0x02)},
            {"button 7 down", preset, {{"setVirtualMouseButtonDown", {Local(), 7, Arg::Bool(true)}}}, {}, buttonsStay(0x82)},
            {"button 8", preset, {{"setVirtualMouseButtonDown", {Local(), 8, Arg::Bool(true)}}}, {}, buttonsStay(0x02)},
            // 256 would be button 0 once narrowed to a byte.
            {"button 256", preset, {{"setVirtualMouseButtonDown", {Local(), 256, Arg::Bool(true)}}}, {}, buttonsStay(0x02)},
            {"button 1 up", preset, {{"setVirtualMouseButtonDown", {Local(), 1, Arg::Bool(false)}}}, {}, buttonsStay(0x00)},
            {"type of joypad 0", nullptr, {{"getJoypadType", {Local(), 0}}}, {Result::Number(3)}},
            {"type of joypad 256", nullptr, {{"getJoypadType", {Local(), 256}}}, {Result::Number(3)}},
            {"type of joypad -1", nullptr, {{"getJoypadType", {Local(), -1}}}, {Result::Number(3)}},
            {"type of joypad 1", nullptr, {{"getJoypadType", {Local(), 1}}}, {Result::Number(0)}},
            {"battery", nullptr, {{"getJoypadBatteryLevel", {Local(), 5}}}, {Result::Number(1)}},
            {"extension", nullptr, {{"isJoypadExtensionAttached", {Local(), 0}}}, {no}},
            {"motion sensors on", preset, {{"enableJoypadMotionSensors", {Local(), 5, Arg::Bool(true)}}}, {},
             [accelerometer](InputPackageTest&) {
                 // The frequency is compared only when an accelerometer exists. The row passes
                 // joypad 5, so the switch works for that index as well as for 0.
                 return INPDevice::IsAccelerometerOn() == accelerometer &&
                        (!accelerometer || PlatformTest::GetAccelerometerFrequency() == INPDevice::kAccelerometerFrequency);
             }},
            {"motion sensors off", preset,
             {{"enableJoypadMotionSensors", {Local(), 0, Arg::Bool(true)}}, {"enableJoypadMotionSensors", {Local(), 0, Arg::Bool(false)}}},
             {}, [](InputPackageTest&) { return !INPDevice::IsAccelerometerOn(); }},
            {"IR sensors and scanning change nothing", preset,
             {{"enableJoypadIRMotionSensors", {Local(), 0, Arg::Bool(true)}}, {"scanDevices", {}}}, {},
             [](InputPackageTest& t) { return !INPDevice::IsAccelerometerOn() && t.device->IsMultiTouchEnabled() && t.VirtualButtons() == 0x02; }},
            {"vibration stores nothing", preset, {{"setJoypadVibrationsMagnitude", {Local(), 0, 5}}}, {}, nullptr},
            // ---- a remote user, and a handle that names nothing
            {"remote multi-touch", preset, {{"enableMultiTouch", {Remote(), Arg::Bool(false)}}}, {no},
             [](InputPackageTest& t) { return t.device->IsMultiTouchEnabled(); }},
            {"remote virtual mouse", preset, {{"enableVirtualMouse", {Remote(), Arg::Bool(true)}}}, {no},
             [](InputPackageTest& t) { return !t.device->IsVirtualMouseEnabled(); }},
            {"remote position", preset, {{"setVirtualMousePosition", {Remote(), 0.5, -2}}}, {}, position(0.25f, 0.25f)},
            {"remote button", preset, {{"setVirtualMouseButtonDown", {Remote(), 7, Arg::Bool(true)}}}, {}, buttonsStay(0x02)},
            {"remote motion sensors", preset, {{"enableJoypadMotionSensors", {Remote(), 0, Arg::Bool(true)}}}, {},
             [](InputPackageTest&) { return !INPDevice::IsAccelerometerOn(); }},
            {"remote type", nullptr, {{"getJoypadType", {Remote(), 0}}}, {Result::Number(0)}},
            {"remote battery", nullptr, {{"getJoypadBatteryLevel", {Remote(), 0}}}, {Result::Number(0)}},
            {"remote extension", nullptr, {{"isJoypadExtensionAttached", {Remote(), 0}}}, {no}},
            {"no user multi-touch", preset, {{"enableMultiTouch", {Arg::Nil(), Arg::Bool(false)}}}, {no},
             [](InputPackageTest& t) { return t.device->IsMultiTouchEnabled(); }},
            {"bad handle type", nullptr, {{"getJoypadType", {Arg::RawHandle(0x7777), 0}}}, {Result::Number(0)}},
            {"number as user", nullptr, {{"getJoypadBatteryLevel", {0, 0}}}, {Result::Number(0)}},
        };
        // The native pass runs on the device as the Lua pass left it, which is why the presets,
        // and not the fixture, provide each row's starting state.
        for (bool native : {false, true})
            for (const Case& c : cases)
            {
                const std::string where = std::string(native ? "native: " : "Lua: ") + c.name + (accelerometer ? "" : " (no accelerometer)");
                if (c.setup) c.setup(*this);
                Results got;
                // Each call overwrites the results, so a row with two calls, such as button 7 down
                // and up, is judged by the second call's results and the final device state.
                for (const ScriptCallRunner::Call& call : c.calls) got = ScriptCallRunner::Run(*host, "input", call, native);
                EXPECT_TRUE(got == c.wanted) << where;
                if (c.check) { EXPECT_TRUE(c.check(*this)) << where; }
            }
    }
}

// The handler takes its user from application.getCurrentUser() and stores its answers in the
// globals ok and kind, which the test reads back from the Lua state.
TEST_F(InputPackageTest, AHandlerSwitchesTheDeviceForItsOwnUser)
{
    AIModel* model = AIScriptKit::BuildModel(
        dir, AIScriptKit::ModelRecipe("Pad", {}, {}, {},
                                      {{"onGo", "function Pad.onGo() local u = application.getCurrentUser() "
                                                "ok = input.enableVirtualMouse(u, true) "
                                                "input.setVirtualMouseButtonDown(u, 3, true) "
                                                "kind = input.getJoypadType(u, 0) end"}}));
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->Save());
    // The handler also calls into the application package, so that one has to be open before the
    // handler runs.
    ASSERT_TRUE(host->OpenPackage(FindPackage("application")));
    ASSERT_TRUE(host->RegisterModel(model));
    // The instance is added to user 0's controller. User 0 is local, so the device calls made for
    // the current user are expected to take effect.
    AIInstance* instance = game->GetPlayer(0)->GetAIController()->AddInstance(model);
    ASSERT_NE(instance, nullptr);
    // Starting with the mode off makes the later check prove that the handler switched it on.
    device->DisableVirtualMouse();
    ASSERT_TRUE(instance->CallHandler("onGo", 0, nullptr));
    EXPECT_EQ(AIScriptKit::Eval(host->GetLuaState(), "return ok"), "true");
    // Eval writes the number 3 as #3, the same joypad type that the table expects for joypad 0 of
    // a local user.
    EXPECT_EQ(AIScriptKit::Eval(host->GetLuaState(), "return kind"), "#3");
    EXPECT_TRUE(device->IsVirtualMouseEnabled());
    EXPECT_TRUE(device->IsButtonDown(3));
    model->Release();
}
