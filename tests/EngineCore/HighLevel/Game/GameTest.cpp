/*
 * Tests a Game object through its options, host hooks, overlay movies and pack path, mostly
 * without a running kernel; only the audio test starts one. Each test gets a fresh game from the
 * fixture. The hooks receive a pointer to a HookLog and append a short text per call, so comparing
 * calls checks both what the host was told and in which order. Some hooks also record the game's
 * state at that moment, which shows whether the game changed before or after telling the host.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "support/LogCapture.h"

namespace
{
// What the host hooks heard, in order.
struct HookLog
{
    std::vector<std::string> calls;
    std::vector<uint32_t>    storedWhenTold;
    bool                     acceptMovies = true;
    // Starts as true, so finding it false proves that OnQuit ran and saw a stopped game.
    bool                     runningWhenQuitTold = true;
};

// Reads the option back from inside the hook: a match with the passed value means it was stored
// before the host heard of it.
void OnOptionChanged(Game* game, uint32_t option, uint32_t value, void* userData)
{
    HookLog* log = static_cast<HookLog*>(userData);
    log->calls.push_back("option " + std::to_string(option) + "=" + std::to_string(value));
    log->storedWhenTold.push_back(game->GetOption(option));
}
void OnQuit(Game* game, void* userData)
{
    HookLog* log = static_cast<HookLog*>(userData);
    log->calls.push_back("quit");
    log->runningWhenQuitTold = game->IsRunning();
}
// The answer decides whether the movie plays; false makes PlayOverlayExternalMovie fail and leaves
// no movie name behind.
bool OnMovieStart(Game*, const String& movie, void* userData)
{
    HookLog* log = static_cast<HookLog*>(userData);
    log->calls.push_back(std::string("start ") + movie.Chars());
    return log->acceptMovies;
}
void OnMovieStop(Game*, void* userData) { static_cast<HookLog*>(userData)->calls.push_back("stop"); }

class GameTest : public ::testing::Test
{
protected:
    void SetUp() override { game = VEK_NEW(Game, kMemoryTagNone); }
    // Releasing the game may still call the stop hook with a pointer to log. That works because
    // gtest runs TearDown before the fixture's members are destroyed. A test that releases the
    // game itself must set the pointer to null.
    void TearDown() override
    {
        if (game) game->Release();
    }
    Game*   game = nullptr;
    HookLog log;
};
}

TEST_F(GameTest, OptionHookHearsAppliedOptionsAfterTheyAreStored)
{
    game->SetOptionChangedHook(OnOptionChanged, &log);
    game->SetOption(Game::kOptionFullscreen, 1, true);
    game->SetOption(Game::kOptionViewportRotation, 3, false);
    // Index 64 is already past the table, and the largest 32-bit index is ignored in the same way:
    // neither reaches the hook.
    game->SetOption(64, 7, true);
    game->SetOption(0xFFFFFFFFu, 7, true);
    EXPECT_EQ(log.calls, std::vector<std::string>({"option 0=1"}));
    EXPECT_EQ(log.storedWhenTold, std::vector<uint32_t>({1}));
    // Without apply the word is stored all the same; past the table nothing is.
    EXPECT_EQ(game->GetOption(Game::kOptionViewportRotation), 3u);
    EXPECT_EQ(game->GetOption(64), 0u);

    // Removing the hook only silences the host: the option still changes to 0, while the log keeps
    // its single entry.
    game->SetOptionChangedHook(nullptr, &log);
    game->SetOption(Game::kOptionFullscreen, 0, true);
    EXPECT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(game->GetOption(Game::kOptionFullscreen), 0u);
}

TEST_F(GameTest, PresetOptionsFillTheirOptionsWithoutTellingTheHook)
{
    // A new game: option 1's preset gave 23 the level 2, the later default set it back to 1.
    EXPECT_EQ(game->GetOption(Game::kOptionTexturesQuality), 1u);
    EXPECT_EQ(game->GetOption(Game::kOptionTexturesAnisotropyLevel), 1u);
    EXPECT_EQ(game->GetOption(Game::kOptionDynamicShadowsBufferCount), 4u);

    game->SetOptionChangedHook(OnOptionChanged, &log);
    // Level 3 also sets the anisotropy level to 8, but the hook hears only of option 1, the one
    // that was asked for.
    game->SetOption(Game::kOptionTexturesQuality, 3, true);
    EXPECT_EQ(game->GetOption(Game::kOptionTexturesAnisotropyLevel), 8u);
    game->SetOption(Game::kOptionDynamicShadowsQuality, 4, true);
    // Options 16 and 17 are the shadow buffer count and size, as the direct settings further down
    // show; the preset for quality 4 fills 16 to 19.
    EXPECT_EQ(game->GetOption(16), 4u);
    EXPECT_EQ(game->GetOption(17), 1024u);
    EXPECT_EQ(game->GetOption(18), 1u);
    EXPECT_EQ(game->GetOption(19), 4u);
    EXPECT_EQ(log.calls, std::vector<std::string>({"option 1=3", "option 2=4"}));
    // Quality 0 only turns shadows off: the stored preset stays.
    game->SetOption(Game::kOptionDynamicShadowsQuality, 0, true);
    EXPECT_EQ(game->GetOption(16), 4u);
    EXPECT_EQ(game->GetOption(19), 4u);

    // Created only now, so it counts just the messages of the next three calls.
    LogCapture capture;
    // A bad value is reported but not rejected: 5 is stored all the same. The size 100 is reported
    // too, then replaced by 2048, which is valid and logs nothing, so two entries remain.
    game->SetOption(Game::kOptionDynamicShadowsBufferCount, 5, true);
    game->SetOption(Game::kOptionDynamicShadowsBufferSize, 100, true);
    game->SetOption(Game::kOptionDynamicShadowsBufferSize, 2048, true);
    EXPECT_TRUE(capture.Contains("kOptionDynamicShadowsBufferCount : invalid parameter (use 0, 1, 2, 3 or 4)"));
    EXPECT_TRUE(capture.Contains("kOptionDynamicShadowsBufferSize : invalid parameter (use 128, 256, 512, 1024, 2048 or 4096)"));
    EXPECT_EQ(capture.Entries().size(), 2u);
    EXPECT_EQ(game->GetOption(16), 5u);
    EXPECT_EQ(game->GetOption(17), 2048u);
}

TEST_F(GameTest, AudioOptionsReachTheKernelSoundDevice)
{
    Kernel& kernel = Kernel::GetInstance();
    ASSERT_TRUE(kernel.Init(1));
    SNDDevice* sound = kernel.GetSNDDevice();
    ASSERT_NE(sound, nullptr);
    // The volume and spatialization checks below read from this device, so it has to be
    // initialised before the options are applied.
    sound->Init();
    ASSERT_TRUE(sound->IsInitialized());
    // The option is a percentage: 30 becomes 0.3, and 250 is limited to 1.0. Setting 10 without
    // apply leaves the device at 1.0.
    game->SetOption(Game::kOptionAudioMasterVolume, 30, true);
    EXPECT_FLOAT_EQ(sound->GetMasterVolume(), 0.3f);
    game->SetOption(Game::kOptionAudioMasterVolume, 250, true);
    EXPECT_FLOAT_EQ(sound->GetMasterVolume(), 1.0f);
    game->SetOption(Game::kOptionAudioMasterVolume, 10, false);
    EXPECT_FLOAT_EQ(sound->GetMasterVolume(), 1.0f);
    game->SetOption(Game::kOptionAudioSpatializationEnabled, 0, true);
    EXPECT_FALSE(sound->IsSpatializationEnabled());
    // Released here so that the game is gone before the kernel shuts down; the null keeps TearDown
    // from releasing it a second time.
    game->Release();
    game = nullptr;
    kernel.Shutdown();
}

TEST_F(GameTest, QuitRequestStopsTheGameOnceAndTellsTheHostAfterwards)
{
    game->SetQuitHook(OnQuit, &log);
    game->SetOverlayMovieStartHook(OnMovieStart, &log);
    game->SetOverlayMovieStopHook(OnMovieStop, &log);
    game->Start();
    ASSERT_TRUE(game->PlayOverlayExternalMovie(String("intro.mp4")));
    EXPECT_TRUE(game->Update());
    EXPECT_TRUE(game->IsRunning());
    // Drops the entries made by starting the movie, leaving only what the quit causes.
    log.calls.clear();

    // The request only sets a mark; the game keeps running until the next Update, which stops it
    // and clears the mark. Update returns true even then, so its result does not tell whether the
    // game has quit.
    game->SetQuitRequest();
    EXPECT_TRUE(game->IsRunning());
    EXPECT_TRUE(game->Update());
    EXPECT_FALSE(game->IsRunning());
    EXPECT_FALSE(game->IsQuitRequested());
    // The stop ended the overlay movie (the stop and its reset each tell the host) before the
    // host heard of the quit.
    EXPECT_EQ(log.calls, std::vector<std::string>({"stop", "stop", "quit"}));
    EXPECT_FALSE(log.runningWhenQuitTold);
    EXPECT_TRUE(game->GetOverlayMovieName().IsEmpty());
    // With the mark cleared, another Update tells the host nothing more and the log stays at three
    // entries.
    EXPECT_TRUE(game->Update());
    EXPECT_EQ(log.calls.size(), 3u);

    // Without a hook the request still stops the game.
    game->SetQuitHook(nullptr, nullptr);
    // A stopped game can be started again, and a new request stops it as before.
    game->Start();
    game->SetQuitRequest();
    EXPECT_TRUE(game->Update());
    EXPECT_FALSE(game->IsRunning());
    EXPECT_FALSE(game->IsQuitRequested());
}

TEST_F(GameTest, OverlayMoviesPlayThroughTheHost)
{
    // Without a start hook nothing can play the movie.
    EXPECT_FALSE(game->PlayOverlayExternalMovie(String("a.mp4")));
    EXPECT_TRUE(game->GetOverlayMovieName().IsEmpty());

    game->SetOverlayMovieStartHook(OnMovieStart, &log);
    game->SetOverlayMovieStopHook(OnMovieStop, &log);
    EXPECT_TRUE(game->PlayOverlayExternalMovie(String("a.mp4")));
    EXPECT_STREQ(game->GetOverlayMovieName().Chars(), "a.mp4");
    // The movie that plays is not started again.
    EXPECT_TRUE(game->PlayOverlayExternalMovie(String("a.mp4")));
    // Another one stops the first; a refused one leaves none playing.
    log.acceptMovies = false;
    EXPECT_FALSE(game->PlayOverlayExternalMovie(String("b.mp4")));
    EXPECT_TRUE(game->GetOverlayMovieName().IsEmpty());
    // Even the first movie is preceded by a stop, although none was playing. The repeated request
    // for a.mp4 adds no entry, and b.mp4 is offered to the host only after a.mp4 has been stopped.
    EXPECT_EQ(log.calls, std::vector<std::string>({"stop", "start a.mp4", "stop", "start b.mp4"}));

    // Stopping always tells the host, and so does the game's destruction.
    log.calls.clear();
    // No movie is playing at this point, yet the hook is called; the second stop comes from the
    // release.
    game->StopOverlayMovie();
    game->Release();
    game = nullptr;
    EXPECT_EQ(log.calls, std::vector<std::string>({"stop", "stop"}));
}

TEST_F(GameTest, PackPathGivesItsDirectory)
{
    struct Case
    {
        const char* path;
        const char* stored;
        const char* directory;
    };
    // Backslashes become slashes, and the directory is everything up to and including the last
    // slash: C:\games\demo\Main.dvk gives C:/games/demo/. The triple slash of a file URL is kept
    // as it is. A bare file name gives "./", so a file name can be appended directly to the
    // directory.
    const Case cases[] = {
        {"/data/app/native/VekMain.dvk", "/data/app/native/VekMain.dvk", "/data/app/native/"},
        {"C:\\games\\demo\\Main.dvk", "C:/games/demo/Main.dvk", "C:/games/demo/"},
        {"file:///app\\Main.dvk", "file:///app/Main.dvk", "file:///app/"},
        {"Main.dvk", "Main.dvk", "./"},
        {"packs/", "packs/", "packs/"},
        {"", "", "./"},
    };
    for (const Case& c : cases)
    {
        // Adds the path to any failure message, since all cases share the same two checks.
        SCOPED_TRACE(c.path);
        game->SetPackPath(String(c.path));
        EXPECT_STREQ(game->GetPackPath().Chars(), c.stored);
        EXPECT_STREQ(game->GetPackDirectory().Chars(), c.directory);
    }
}
