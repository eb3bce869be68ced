/*
 * Plays overlay movies through the movie manager against a test platform whose media renderer
 * records each call and can be told to fail one. A test starts, pauses or stops the overlay,
 * compares the recorded calls in order, then pumps platform events so that the renderer's playing
 * and stopped reports reach the input device. Whether the overlay still plays follows from those
 * reports, so the pumps must come between the checks. The recorded calls and injected failures are
 * state shared by the whole process, which is why the platform is reset around each test.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/SystemInfo.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Movie/MOVMovieManager.h"
#include "Platform/PlatformMediaRenderer.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformTest.h"
#include "support/KernelDeviceFixture.h"
#include "support/LogCapture.h"
#include "support/OggTheoraWriter.h"

namespace
{
using Calls = std::vector<std::string>;

// Writes one generated clip to two places: under Resources/Movies, where a lookup by the name
// "intro" finds it, and under clips, where tests reach it by full path.
class MOVMovieManagerTest : public KernelWindowFixture
{
protected:
    void SetUp() override
    {
        PlatformTest::Reset();
        KernelWindowFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the lines below would go on with a kernel that may not have started.
        if (HasFatalFailure()) return;
        kernel.GetFileManager()->SetAutoStart(false);
        manager = kernel.GetMOVMovieManager();
        ASSERT_NE(manager, nullptr);
        // With auto start off the player does not start its thread, so nothing advances movies
        // behind the test.
        manager->GetPlayer().SetAutoStart(false);
        input = kernel.GetINPDevice();
        ASSERT_NE(input, nullptr);
        std::vector<uint8_t> clip = WriteOggTheora(OggTheoraMovie{});
        dir.WriteFile("Resources/Movies/intro.ogg", std::string(clip.begin(), clip.end()));
        dir.WriteFile("clips/a.ogg", std::string(clip.begin(), clip.end()));
        movieFile = dir.File("clips/a.ogg");
    }
    void TearDown() override
    {
        // The manager comes from the kernel, so the overlay has to be stopped before the base
        // class tears the kernel down. A test may end with a movie still playing, and the pointer
        // is null when SetUp stopped early.
        if (manager) manager->StopOverlayMovie();
        KernelWindowFixture::TearDown();
        PlatformTest::Reset();
    }
    // The calls made since the last look.
    Calls NewCalls()
    {
        // The list is copied before it is cleared. Calling this and dropping the result discards
        // the calls made so far.
        Calls calls = PlatformTest::GetMediaRendererCalls();
        PlatformTest::ClearMediaRendererCalls();
        return calls;
    }
    // The full teardown in its required order: playback and events stop first, outputs are
    // detached from the higher number down, and the context goes before the connection. StopEvents
    // belongs here only if the event request had succeeded.
    Calls Teardown()
    {
        return {"Stop(VekOverlayMovie)", "StopEvents(VekOverlayMovie)", "DetachOutput(1)", "DetachOutput(0)",
                "DestroyContext(VekOverlayMovie)", "Disconnect()"};
    }

    MOVMovieManager* manager = nullptr;
    INPDevice*       input   = nullptr;
    std::string      movieFile;
};
}

TEST_F(MOVMovieManagerTest, MoviesByNameAndFromFilesAndTheGamesCalls)
{
    MOVMovie* byName = manager->GetMovieResource(String("intro"));
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->GetKind(), uint32_t(kResourceTypeMovie));
    EXPECT_TRUE(byName->HasTheora());
    byName->Release();

    MOVMovie* fromFile = manager->CreateMovieFromFile(String(("file://" + movieFile).c_str()));
    ASSERT_NE(fromFile, nullptr);
    EXPECT_FLOAT_EQ(fromFile->GetFps(), 25.0f);
    EXPECT_TRUE(fromFile->Play());
    fromFile->Release();
    {
        LogCapture log;
        EXPECT_EQ(manager->CreateMovieFromFile(String("a.avi")), nullptr);
        EXPECT_TRUE(log.Contains("Error while opening movie 'a.avi' : unsupported file extension."));
    }
    // No overlay was started in this test, so these calls return 0 and there is no texture to
    // show.
    EXPECT_EQ(manager->Update(), 0);
    EXPECT_EQ(manager->OnGameStopped(), 0);
    EXPECT_EQ(manager->GetOverlayTexture(), nullptr);
    EXPECT_EQ(manager->GetOverlayCaps()[0], 1);
    EXPECT_EQ(manager->GetOverlayCaps()[1], 0);
}

TEST_F(MOVMovieManagerTest, AnOverlayPlaysThroughTheRendererUntilItReportsTheEnd)
{
    const uint32_t presented = PlatformTest::GetPresentedFrameCount();
    EXPECT_FALSE(manager->IsOverlayMoviePlaying());
    ASSERT_TRUE(manager->PlayOverlayMovie(String(movieFile.c_str())));
    EXPECT_EQ(PlatformTest::GetPresentedFrameCount(), presented + 1);
    const std::string group = SystemInfo::GetWindowGroupName();
    // Both outputs are attached before the input, and Play comes last. The window group name
    // serves as window id and as group in the screen address.
    EXPECT_EQ(NewCalls(), (Calls{"Connect()", "CreateContext(VekOverlayMovie,0,0777)", "RequestEvents(VekOverlayMovie,0)",
                                 "AttachOutput(screen:?winid=" + group + "&wingrp=" + group + ",video)",
                                 "AttachOutput(audio:default,audio)", "AttachInput(" + movieFile + ",track)",
                                 "Play(VekOverlayMovie)"}));
    // A second one is refused and the first goes on.
    EXPECT_FALSE(manager->PlayOverlayMovie(String(movieFile.c_str())));
    // The refusal comes before any renderer call, so the running context is untouched.
    EXPECT_TRUE(NewCalls().empty());
    EXPECT_TRUE(PlatformMediaRenderer::IsPlaying(MOVMovieManager::kOverlayContextName));

    // Playing until reported so, then reported stopped at a later pump: torn down.
    EXPECT_TRUE(manager->IsOverlayMoviePlaying());
    // No play time is set, so the first pump brings the playing report and the second the stopped
    // one.
    input->PumpPlatformEvents();
    EXPECT_TRUE(input->HasMediaStarted());
    EXPECT_FALSE(input->HasMediaStopped());
    EXPECT_TRUE(manager->IsOverlayMoviePlaying());
    input->PumpPlatformEvents();
    EXPECT_TRUE(input->HasMediaStopped());
    EXPECT_FALSE(input->HasMediaStarted());
    EXPECT_FALSE(manager->IsOverlayMoviePlaying());
    EXPECT_EQ(NewCalls(), Teardown());
    EXPECT_EQ(PlatformMediaRenderer::GetLiveContextCount(), 0);
    EXPECT_EQ(PlatformMediaRenderer::GetLiveConnectionCount(), 0);
    // Idle: stopping does nothing.
    manager->StopOverlayMovie();
    EXPECT_TRUE(NewCalls().empty());
}

TEST_F(MOVMovieManagerTest, AStopReportedBeforeTheFirstPlayingReportIsIgnored)
{
    // Without its events requested the renderer reports nothing itself: the test does.
    PlatformTest::FailNext(kPlatformCallMediaRequestEvents);
    // A failed event request does not make the start fail; the movie plays on without the
    // renderer's own reports.
    ASSERT_TRUE(manager->PlayOverlayMovie(String(movieFile.c_str())));
    PlatformTest::InjectMediaState(PlatformMediaRenderer::kStateStopped, 0);
    input->PumpPlatformEvents();
    EXPECT_TRUE(manager->IsOverlayMoviePlaying());
    PlatformTest::InjectMediaState(PlatformMediaRenderer::kStatePlaying, 0);
    input->PumpPlatformEvents();
    EXPECT_TRUE(manager->IsOverlayMoviePlaying());
    // Drops the start calls so that the last comparison sees the teardown alone.
    NewCalls();
    PlatformTest::InjectMediaState(PlatformMediaRenderer::kStateStopped, 0);
    input->PumpPlatformEvents();
    EXPECT_FALSE(manager->IsOverlayMoviePlaying());
    // No event request to stop.
    EXPECT_EQ(NewCalls(), (Calls{"Stop(VekOverlayMovie)", "DetachOutput(1)", "DetachOutput(0)", "DestroyContext(VekOverlayMovie)", "Disconnect()"}));
}

TEST_F(MOVMovieManagerTest, AFileTheRendererCannotOpenIsTornDownAtOnce)
{
    // kPlatformCallCount marks a case without an injected failure; there the path itself makes the
    // start fail.
    struct Case
    {
        const char*  what;
        std::string  path;
        PlatformCall failing;
    } cases[] = {
        {"missing file", dir.File("missing.ogg"), kPlatformCallCount},
        {"empty path", "", kPlatformCallCount},
        {"a folder", dir.File("clips"), kPlatformCallCount},
        {"refused play", movieFile, kPlatformCallMediaPlay},
    };
    for (const Case& c : cases)
    {
        if (c.failing != kPlatformCallCount) PlatformTest::FailNext(c.failing);
        NewCalls();
        EXPECT_FALSE(manager->PlayOverlayMovie(String(c.path.c_str()))) << c.what;
        Calls calls = NewCalls();
        // Guards the iterator arithmetic below: with fewer calls than the teardown has, end minus
        // its size would point before the beginning.
        ASSERT_GE(calls.size(), Teardown().size()) << c.what;
        // Only the tail is compared, because the calls before it depend on how far the start got.
        EXPECT_EQ(Calls(calls.end() - long(Teardown().size()), calls.end()), Teardown()) << c.what;
        EXPECT_FALSE(manager->IsOverlayMoviePlaying()) << c.what;
        EXPECT_EQ(PlatformMediaRenderer::GetLiveContextCount(), 0) << c.what;
    }
    // "file://" names the same file.
    EXPECT_TRUE(manager->PlayOverlayMovie(String(("file://" + movieFile).c_str())));
}

TEST_F(MOVMovieManagerTest, PausingSetsTheSpeedAndHoldsThePlayTime)
{
    // With no overlay, pausing succeeds and does not reach the renderer.
    EXPECT_EQ(manager->PauseOverlayMovie(true), 0);
    EXPECT_TRUE(NewCalls().empty());
    ASSERT_TRUE(manager->PlayOverlayMovie(String(movieFile.c_str())));
    NewCalls();
    EXPECT_EQ(manager->PauseOverlayMovie(true), 0);
    EXPECT_EQ(NewCalls(), Calls{"SetSpeed(0)"});
    input->PumpPlatformEvents(); // playing
    EXPECT_TRUE(manager->IsOverlayMoviePlaying());
    // Held at speed 0: no end however many pumps.
    for (int i = 0; i < 3; ++i)
    {
        input->PumpPlatformEvents();
        EXPECT_TRUE(manager->IsOverlayMoviePlaying()) << i;
    }
    PlatformTest::FailNext(kPlatformCallMediaSetSpeed);
    // The failed call is recorded as well, and the retry sends the speed again, hence two
    // SetSpeed(1000) entries for one resume.
    EXPECT_EQ(manager->PauseOverlayMovie(false), -1);
    EXPECT_EQ(manager->PauseOverlayMovie(false), 0);
    EXPECT_EQ(NewCalls(), (Calls{"SetSpeed(1000)", "SetSpeed(1000)"}));
    // Back at normal speed with no play time set, the next pump reports the end.
    input->PumpPlatformEvents();
    EXPECT_FALSE(manager->IsOverlayMoviePlaying());

    // A play time keeps it going until that much has been played.
    PlatformTest::SetMediaPlayTime(0.05);
    ASSERT_TRUE(manager->PlayOverlayMovie(String(movieFile.c_str())));
    input->PumpPlatformEvents();
    EXPECT_TRUE(manager->IsOverlayMoviePlaying());
    input->PumpPlatformEvents();
    EXPECT_TRUE(manager->IsOverlayMoviePlaying());
    // This is real time: 60 ms exceeds the 0.05 s play time, while the two pumps above follow the
    // start at once and fall well short of it.
    usleep(60000);
    input->PumpPlatformEvents();
    EXPECT_FALSE(manager->IsOverlayMoviePlaying());
}
