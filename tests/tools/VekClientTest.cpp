#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include "tools/DemoPack.h"
#include "support/TempDir.h"

extern char** environ;

// The player program run as a game maker would run it: a pack at app/native/VekMain.dvk
// under its working directory, HOME pointing at a fresh folder, no display.
namespace
{
// Builds the demo pack of demo/, as scripts/play.sh does, into work/app/native/VekMain.dvk.
void BuildPack(const TempDir& dir)
{
    const std::string failure = BuildDemoPack(dir.File("game"), dir.File("work/app/native/VekMain.dvk"));
    ASSERT_TRUE(failure.empty()) << failure;
}

struct Player
{
    pid_t pid = -1;
};

// Starts the player in work/ with HOME at home/ and the given extra environment.
Player Start(const TempDir& dir, const std::vector<std::string>& extra)
{
    std::filesystem::create_directories(dir.File("home"));
    std::vector<std::string> env;
    // The drawing player leaves allocations of Mesa's driver behind, and the driver is unloaded
    // before the process ends, so the leak checker can name neither them nor the library to
    // suppress them by. The program's own leaks are checked where the driver stays loaded:
    // DemoGameTest runs the same client in-process.
    std::string sanitizer = "ASAN_OPTIONS=detect_leaks=0";
    for (char** e = environ; *e; ++e)
    {
        std::string entry(*e);
        if (entry.rfind("HOME=", 0) == 0 || entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("VEK_FRAME_LIMIT=", 0) == 0)
            continue;
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0)
        {
            sanitizer = entry + ":detect_leaks=0";
            continue;
        }
        env.push_back(entry);
    }
    env.push_back(sanitizer);
    env.push_back("HOME=" + dir.File("home"));
    env.push_back("EGL_PLATFORM=surfaceless");
    for (const std::string& e : extra) env.push_back(e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    std::string binary = ToolBinary("VekClient");
    char*       argv[] = {&binary[0], nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.File("work").c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Player player;
    if (posix_spawn(&player.pid, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0) player.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return player;
}

// The exit status, or -1 when the player did not end within the time.
int Wait(Player& player, int seconds)
{
    for (int i = 0; i < seconds * 20; ++i)
    {
        int status = 0;
        if (waitpid(player.pid, &status, WNOHANG) == player.pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(player.pid, SIGKILL);
    waitpid(player.pid, nullptr, 0);
    return -1;
}

std::string Log(const TempDir& dir)
{
    return std::filesystem::exists(dir.File("home/VekClient.log")) ? dir.ReadFile("home/VekClient.log") : std::string();
}

bool Has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }
}

TEST(VekClientProgram, RunsTheDemoPackUntilTheFrameLimitAndEndsCleanly)
{
    TempDir dir;
    BuildPack(dir);
    Player player = Start(dir, {"VEK_FRAME_LIMIT=5"});
    ASSERT_GT(player.pid, 0);
    EXPECT_EQ(Wait(player, 120), 0);

    const std::string log  = Log(dir);
    const std::string pack = "file://" + dir.File("work") + "/app/native/VekMain.dvk";
    // The start operation reopened (and so emptied) the log: the creation's lines are gone.
    EXPECT_FALSE(Has(log, "Plugin Version release")) << log;
    EXPECT_TRUE(Has(log, "No Loading Pack")) << log;
    EXPECT_TRUE(Has(log, "Loading " + pack)) << log;
    EXPECT_TRUE(Has(log, pack + " loaded")) << log;
    EXPECT_TRUE(Has(log, "Loading game 'Demo'")) << log;
    EXPECT_TRUE(Has(log, "Loaded game 'Demo' in ")) << log;
    EXPECT_FALSE(Has(log, "invalid parameter")) << log;
    EXPECT_FALSE(Has(log, "failed to load")) << log;
    EXPECT_FALSE(Has(log, "Cannot load Application")) << log;
    EXPECT_FALSE(Has(log, "Cannot create Graphics Device")) << log;
}

TEST(VekClientProgram, EndsOnTerminationSignal)
{
    TempDir dir;
    BuildPack(dir);
    Player player = Start(dir, {});
    ASSERT_GT(player.pid, 0);
    // Once the game runs, the signal is the platform's exit request.
    bool loaded = false;
    for (int i = 0; i < 1200 && !loaded; ++i)
    {
        loaded = Has(Log(dir), "Loading game 'Demo'");
        if (!loaded) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(loaded);
    kill(player.pid, SIGTERM);
    EXPECT_EQ(Wait(player, 60), 0);
}

TEST(VekClientProgram, WithoutAPackLogsTheFailureAndExitsWithZero)
{
    TempDir dir;
    std::filesystem::create_directories(dir.File("work"));
    Player player = Start(dir, {"VEK_FRAME_LIMIT=5"});
    ASSERT_GT(player.pid, 0);
    EXPECT_EQ(Wait(player, 120), 0);
    const std::string log = Log(dir);
    EXPECT_TRUE(Has(log, "file://" + dir.File("work") + "/app/native/VekMain.dvk failed to load")) << log;
}
