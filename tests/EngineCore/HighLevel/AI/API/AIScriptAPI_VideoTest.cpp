/*
 * Tests the video script package against the kernel's video device, first with no camera and then
 * with a scripted one. The fixture opens the package in a game and makes the pixel map cam, which
 * captures write into. Tables of Case pair script calls with wanted results and an optional C++
 * check of the device; RunCases hands them to the shared runner together with Fresh, which chooses
 * the adapter and puts the device back to a known state. The camera tests create the camera before
 * a script starts a capture, and one follows a picture from there through a game update into the
 * map and its texture.
 */
#include <gtest/gtest.h>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Video/VIDDevice.h"
#include "support/AIScriptKit.h"
#include "support/GFXTestObjects.h"
#include "support/KernelDeviceFixture.h"
#include "support/LogCapture.h"
#include "support/ScriptCallRunner.h"
#include "support/ScriptGame.h"
#include "support/ScriptedVideoCapture.h"
#include "support/TestClock.h"
#include "PackageLookup.h"

namespace
{
using namespace ScriptCallRunner;

const double  kNaN = std::numeric_limits<double>::quiet_NaN();

// A current game whose local user is 0 with the video and pixelmap packages open, on the
// kernel's Mesa device, the test's clock, and the 320 x 240 pixel map resource "cam".
class VideoPackageTest : public KernelDeviceFixture
{
public:
    void SetUp() override
    {
        // A fatal assertion in a called function leaves only that function, so the failure flag is
        // tested after each step. Without these returns the lines below would go on with a host or
        // a factory that was not set up.
        KernelDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        scripts.Open({"video", "pixelmap"});
        if (HasFatalFailure()) return;
        game   = scripts.game;
        host   = scripts.host;
        player = scripts.user;
        // The test owns the one reference it gets here and gives it back in TearDown. The checks
        // build on that: a count of 1 means no capture holds the map, and 2 means the device holds
        // it too.
        cam = static_cast<GFXPixelMap*>(factory->NewResource(kResourceTypePixelMap, String("cam")));
        ASSERT_TRUE(cam && cam->Create(320, 240));
        video = kernel.GetVIDDevice();
        ASSERT_NE(video, nullptr);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even after SetUp stopped at a fatal failure, so video and cam
        // can still be null. The device is reset first, while the game and the map exist, and the
        // base fixture, set up first, goes last.
        if (video) video->Reset();
        scripts.Close();
        if (cam) cam->Release();
        KernelDeviceFixture::TearDown();
    }
    // Gives a case its starting point. The flip must be set back on because one case turns it off,
    // and that same case expects true from its first call when it starts again with the other
    // adapter.
    void Fresh(bool adapter)
    {
        native = adapter;
        kernel.SetCurrentGame(game);
        video->StopCapture();
        video->Reset();
        video->SetCaptureHorizontalFlip(true);
    }
    Results Run(const Call& call) { return ScriptCallRunner::Run(*host, "video", call, native); }

    Game*                 game   = nullptr;
    AIScriptHost*         host   = nullptr;
    GamePlayer*           player = nullptr;
    GFXPixelMap*          cam    = nullptr;
    VIDDevice*            video  = nullptr;
    ScriptGame            scripts;
    bool                  native = false;
    TestClock             clock;
};

typedef ScriptCallRunner::SequenceCase<VideoPackageTest> Case;

void RunCases(VideoPackageTest& t, const std::vector<Case>& cases)
{
    ScriptCallRunner::RunSequenceCases<VideoPackageTest>(t, *t.host, "video", cases, [](VideoPackageTest& f, bool native) { f.Fresh(native); });
}
} // namespace

// This platform has no camera: nothing is listed and nothing opens.
TEST_F(VideoPackageTest, WithoutACameraNothingIsCaptured)
{
    const std::vector<Case> cases = {
        {"no device", nullptr,
         {{{"getCaptureDeviceCount", {}}, Number(0)},
          {{"getCaptureDeviceNameAt", {0}}, Text("")},
          {{"getCaptureDeviceNameAt", {255}}, Text("")},
          {{"getCaptureDeviceNameAt", {-1}}, Text("")},
          {{"startCaptureToPixelMap", {"cam"}}, kFalse},
          {{"getCaptureWidth", {}}, Number(0)},
          {{"getCaptureHeight", {}}, Number(0)}},
         [](VideoPackageTest& t, const std::string& where) { EXPECT_EQ(t.cam->GetRefCount(), 1u) << where; }},
        {"the flip", nullptr,
         {{{"getCaptureHorizontalFlip", {}}, kTrue},
          {{"setCaptureHorizontalFlip", {Arg::Bool(false)}}, kNone},
          {{"getCaptureHorizontalFlip", {}}, kFalse}},
         nullptr},
    };
    RunCases(*this, cases);
}

TEST_F(VideoPackageTest, SettingsAreClampedForTheNextCapture)
{
    // Builds a case with one setter call, which returns nothing to the script. The outcome is read
    // from the device, because the script's own width and height getters report a running capture
    // and give 0 without one.
    const auto setting = [](const char* entry, double value, uint32_t wanted) {
        // The check runs after this lambda has returned, so it holds its values by copy. The
        // pointer in entry stays valid because the callers below pass string literals.
        return Case{entry, nullptr, {{{entry, {value}}, kNone}}, [entry, value, wanted](VideoPackageTest& t, const std::string& where) {
                        const std::string e = entry;
                        const uint32_t    got = e == "setCaptureWidth"    ? t.video->GetWidth()
                                                : e == "setCaptureHeight" ? t.video->GetHeight()
                                                : e == "setCaptureRate"   ? t.video->GetFramesPerSecond()
                                                                          : t.video->GetActiveCaptureDevice();
                        EXPECT_EQ(got, wanted) << where << " " << value;
                    }};
    };
    std::vector<Case> cases;
    // Sizes lose their fraction and are held between 0 and 1024: 639.9 gives 639, -3 gives 0, 5000
    // and 1e30 give 1024, and a value that is not a number ends at the lower bound.
    for (const char* side : {"setCaptureWidth", "setCaptureHeight"})
        for (const auto& c : std::vector<std::pair<double, uint32_t>>{{5000, 1024}, {-3, 0}, {639.9, 639}, {kNaN, 0}, {1e30, 1024},
                                                                      {-std::numeric_limits<double>::infinity(), 0}})
            cases.push_back(setting(side, c.first, c.second));
    // The rate has a lower bound of 1, not 0, and an upper bound of 60, so 0 and a value that is
    // not a number both give 1, while 29.7 is cut to 29.
    for (const auto& c : std::vector<std::pair<double, uint32_t>>{{0, 1}, {90, 60}, {29.7, 29}, {kNaN, 1}, {1e30, 60}})
        cases.push_back(setting("setCaptureRate", c.first, c.second));
    // The device index is not held at a bound as the sizes are: it keeps its low eight bits, so
    // 259 becomes 259 - 256 = 3.
    for (const auto& c : std::vector<std::pair<double, uint32_t>>{{3, 3}, {259, 3}})
        cases.push_back(setting("setActiveCaptureDevice", c.first, c.second));
    RunCases(*this, cases);
}

TEST_F(VideoPackageTest, ACameraFillsThePixelMapByItsName)
{
    ScriptedVideoCapture camera(320, 240);
    const std::vector<Case> cases = {
        {"capture into cam",
         [](VideoPackageTest& t) {
             t.video->SetCaptureWidth(320);
             t.video->SetCaptureHeight(240);
             t.video->SetCaptureRate(15);
             t.video->SetActiveCaptureDevice(2);
         },
         {{{"startCaptureToPixelMap", {"cam"}}, kTrue},
          {{"getCaptureWidth", {}}, Number(320)},
          {{"getCaptureHeight", {}}, Number(240)},
          {{"setActiveCaptureDevice", {5}}, kNone}},
         [&camera](VideoPackageTest& t, const std::string& where) {
             EXPECT_EQ(t.video->GetTargetPixelMap(), t.cam) << where;
             EXPECT_EQ(t.cam->GetRefCount(), 2u) << where << ": the device's reference besides the test's";
             EXPECT_EQ(camera.openedDevice, 2) << where;
             EXPECT_EQ(camera.requestedWidth, 320) << where;
             EXPECT_EQ(camera.requestedHeight, 240) << where;
             EXPECT_EQ(camera.requestedRate, 15) << where;
             EXPECT_EQ(t.video->GetActiveCaptureDevice(), 2) << where << ": not changed while capturing";
             // Only the difference counts, since the camera lives through the whole table and may
             // have been closed before this point.
             const int closes = camera.closes;
             t.Run({"stopCapture", {}});
             EXPECT_EQ(t.cam->GetRefCount(), 1u) << where;
             EXPECT_EQ(camera.closes, closes + 1) << where;
             EXPECT_EQ(t.Run({"getCaptureWidth", {}}), Number(0)) << where;
             EXPECT_EQ(t.Run({"getCaptureHeight", {}}), Number(0)) << where;
         }},
        {"a missing pixel map", [](VideoPackageTest&) {}, {{{"startCaptureToPixelMap", {"missing"}}, kFalse}},
         [](VideoPackageTest& t, const std::string& where) { EXPECT_FALSE(t.video->IsCapturing()) << where; }},
        {"a name that leads out", nullptr, {{{"startCaptureToPixelMap", {"../x"}}, kFalse}}, nullptr},
    };
    {
        LogCapture log;
        RunCases(*this, cases);
        EXPECT_TRUE(log.Contains("Could not load resource 'missing'"));
        EXPECT_TRUE(log.Contains("Refused resource name '../x': it leads outside the data directory"));
    }

    // A model in a folder names the map as it is.
    Fresh(false);
    std::filesystem::create_directories(dir.File("Resources/AIModels"));
    AIInstance* watcher = scripts.Run(AIScriptKit::BuildModel(
        dir, AIScriptKit::ModelRecipe("Level/Watcher", {}, {}, {},
                                      {{"onWatch", "function Watcher.onWatch() ok = video.startCaptureToPixelMap('cam') end"}})));
    ASSERT_NE(watcher, nullptr);
    // The handler leaves the entry's answer in the global ok, which Eval then reads from the same
    // Lua state.
    EXPECT_TRUE(watcher->CallHandler("onWatch", 0, nullptr));
    EXPECT_EQ(AIScriptKit::Eval(host->GetLuaState(), "return ok"), "true");
    EXPECT_EQ(video->GetTargetPixelMap(), cam);
}

// A model starts the capture; the first game frame after 1/15 s has the camera's picture in the
// map, for the pixelmap package and on the map's texture.
TEST_F(VideoPackageTest, AModelsCaptureReachesThePixelMapAndItsTexture)
{
    ScriptedVideoCapture camera(320, 240);
    std::filesystem::create_directories(dir.File("Resources/AIModels"));
    AIInstance* viewer = scripts.Run(AIScriptKit::BuildModel(
        dir, AIScriptKit::ModelRecipe(
                 "Viewer", {}, {}, {},
                 {{"onStart", "function Viewer.onStart() video.startCaptureToPixelMap('cam') end"},
                  {"onLook", "function Viewer.onLook() r, g, b, a = pixelmap.getPixel(pixelmap.getResourceHandle('cam'), 0, 0) end"},
                  {"onStop", "function Viewer.onStop() video.stopCapture() end"}})));
    ASSERT_NE(viewer, nullptr);

    EXPECT_TRUE(viewer->CallHandler("onStart", 0, nullptr));
    // Integer division gives 66666 microseconds, slightly less than 1/15 s, so the extra 1000
    // carries the clock past the moment when the next frame is due.
    TestClock::Advance(1000000 / 15 + 1000);
    game->Update();
    kernel.SetCurrentGame(game); // the update leaves no current game behind
    EXPECT_TRUE(viewer->CallHandler("onLook", 0, nullptr));
    EXPECT_EQ(AIScriptKit::Eval(host->GetLuaState(), "return r .. ',' .. g .. ',' .. b .. ',' .. a"), "10,20,30,255");
    // The pixel read by the script proves only the map's contents; reading the texture back proves
    // that the picture was uploaded as well.
    const std::vector<uint8_t> texture = ReadTextureRGBA(cam->GetTexture());
    ASSERT_GE(texture.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(texture.begin(), texture.begin() + 4), (std::vector<uint8_t>{10, 20, 30, 255}));
    const int closes = camera.closes;
    EXPECT_TRUE(viewer->CallHandler("onStop", 0, nullptr));
    EXPECT_EQ(camera.closes, closes + 1);
    EXPECT_FALSE(camera.open);
}

TEST_F(VideoPackageTest, GettersAllocateNothing)
{
    for (const char* entry : {"getCaptureDeviceCount", "getCaptureWidth", "getCaptureHeight", "getCaptureHorizontalFlip"})
        ScriptCallRunner::ExpectRepeatedCallsAllocateNothing(*host, "video", {entry, {}});
    // No camera exists in this test, so index 3 names no device and the path measured is the one
    // that gives the empty name.
    ScriptCallRunner::ExpectRepeatedCallsAllocateNothing(*host, "video", {"getCaptureDeviceNameAt", {3}});
}
