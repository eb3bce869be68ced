/*
 * Drives a whole client through its C interface, from creation to destruction, and checks its
 * state, log, mounted packs and settings. Helpers write a minimal game file byte by byte and wrap
 * it in a pack, which the tests hand to ClientStart or ClientStartOptions. Starting only records a
 * request: the first frame restarts and the second loads a local pack, which is why two
 * ClientRunOneFrame calls so often precede the checks. The kernel and the working directory belong
 * to the whole process, so the client is destroyed and the directory restored before the next
 * test.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include "ClientCore/Cache/CacheManager.h"
#include "ClientCore/Engine/ClientEngine.h"
#include "ClientCore/Engine/ClientGameSession.h"
#include "ClientCore/Engine/ClientInterface.h"
#include "ClientCore/Engine/ClientSettings.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/SystemInfo.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "Platform/PlatformNavigator.h"
#include "Platform/PlatformServices.h"
#include "support/HTTPTestServer.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestPack.h"

namespace
{
// Writes the least significant byte first whatever the host's byte order: 0x00C0FFEE becomes EE FF
// C0 00.
void PutU32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

// A string is its length in four bytes followed by its characters, with no terminator. "NcX" takes
// 7 bytes, and an empty string is just four zero bytes.
void PutString(std::string& s, const std::string& text)
{
    PutU32(s, uint32_t(text.size()));
    s += text;
}

// A game file of the current format naming nothing but itself.
std::string GameFileBytes(uint32_t identifier)
{
    std::string s;
    PutString(s, "NcX");
    s.push_back(char(17));
    PutU32(s, identifier);
    PutString(s, "");
    s.push_back(0);
    PutU32(s, 0);    // AI models
    PutString(s, ""); // user main object model
    PutString(s, ""); // user camera model
    PutU32(s, 0);    // scenes
    PutU32(s, 0);    // referenced resources
    PutU32(s, 0);    // referenced models
    // From here each section starts with its size in bytes, not its number of values: 4 before a
    // single integer, 60 before the fifteen options. A value added to a section must be added to
    // its size as well, or the sections after it are read from the wrong place.
    PutU32(s, 4);    // environment section
    PutU32(s, 0);
    PutU32(s, 15 * 4); // option section
    for (int i = 0; i < 15; ++i) PutU32(s, 0);
    PutU32(s, 0);    // empty section
    PutU32(s, 4);    // plug-ins
    PutU32(s, 0);
    PutU32(s, 4);    // entries
    PutU32(s, 0);
    return s;
}

// With the default identifier of 0 the client names the game's folder after the CRC-32 of the
// pack's URL. Any test that expects a fixed folder name passes an identifier of its own.
std::string WriteGamePack(const TempDir& dir, const std::string& name, uint32_t identifier = 0)
{
    const std::string path = dir.File(name);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so compiles
    // only in a function returning void. A failed write is reported here and the test goes on.
    EXPECT_TRUE(WriteTestPack(path, {{"Games/Demo.gam", GameFileBytes(identifier)}}));
    return path;
}

// Makes a folder the working directory for its life: the player looks for its packs in
// app/native below it.
struct WorkingDirectory
{
    // The old directory is read before the change, since nothing else remembers it. As a local of
    // a test, the object is destroyed before the fixture's members, so the process has left the
    // temporary folder by the time that folder is deleted.
    explicit WorkingDirectory(const std::string& directory)
    {
        EXPECT_NE(getcwd(previous, sizeof(previous)), nullptr);
        EXPECT_EQ(chdir(directory.c_str()), 0);
    }
    ~WorkingDirectory() { EXPECT_EQ(chdir(previous), 0); }
    char previous[1024] = {};
};

// Each test gets a fresh player whose data directory is a temporary HOME.
class ClientEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The surfaceless EGL platform lets the client render on a machine without a display. The
        // other two variables are unset so that the shell running the tests cannot influence the
        // outcome.
        env.Set("EGL_PLATFORM", "surfaceless").Unset("DISPLAY").Unset("VEK_FRAME_LIMIT");
    }
    // Runs after an early return from a failed ASSERT too. Some tests have already destroyed the
    // client by then and others never create one, so ClientDestroy has to accept being called with
    // no client.
    void TearDown() override { ClientDestroy(); }

    ClientEngine* Create(uint32_t mode = kClientModeStandalone)
    {
        // The engine can be fetched only once ClientCreate has made it. The pointer returned from
        // here belongs to the client and must not be used after ClientDestroy, so tests copy what
        // they need first.
        EXPECT_EQ(ClientCreate(""), 1u);
        ClientEngine* engine = ClientGetEngine();
        ClientSetMode(mode);
        // A small windowed surface: the first call names the window, the second sizes it.
        ClientSetViewport(nullptr, 0, 0, 64, 48);
        return engine;
    }

    TempDir   home{true};
    // Declared after the temporary home, so it is destroyed first: the environment is put back
    // before the folder goes.
    ScopedEnv env;
};
}

TEST_F(ClientEngineTest, CreationLogsTheSystemInformationIntoTheLogFile)
{
    LogCapture log;
    ASSERT_EQ(ClientCreate(""), 1u);
    for (const char* line : {"Processor 0 :", "Processor Type : N/A", "Processor Speed : N/A", "Display Settings : N/A",
                             "OSVersion : N/A", "Plugin Version release : 2.2.0.0"})
        EXPECT_TRUE(log.Contains(line)) << line;
    EXPECT_EQ(std::string(Kernel::GetInstance().GetDataPath().Chars()), home.Path() + "/");
    // The client is destroyed before the file is read, so that it has finished writing its log.
    ClientDestroy();
    const std::string file = home.ReadFile("VekClient.log");
    EXPECT_NE(file.find("Plugin Version release : 2.2.0.0"), std::string::npos) << file;
}

TEST_F(ClientEngineTest, DefaultDataDirectory)
{
    EXPECT_EQ(std::string(SystemInfo::GetDefaultDataDirectory().Chars()), home.Path() + "/");
    {
        ScopedEnv noHome;
        // The inner scope limits this to one check: noHome puts HOME back at the closing brace,
        // and the checks below need it. Without HOME the data directory is the root, "/".
        noHome.Unset("HOME");
        EXPECT_EQ(std::string(SystemInfo::GetDefaultDataDirectory().Chars()), "/");
    }
    // A configuration file in the working directory keeps the data there.
    char previous[1024];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    home.WriteFile("VekClient.cfg", "");
    ASSERT_EQ(chdir(home.Path().c_str()), 0);
    // The answer is stored and checked only after the directory has been restored. An empty string
    // means paths relative to the working directory, and the configuration file's presence alone
    // brings it about, as the file is empty.
    const std::string found = SystemInfo::GetDefaultDataDirectory().Chars();
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(found, "");
}

// Runs the player from a working directory that holds "VekClient.cfg": the data directory is
// that folder, and each game's data lives below it.
TEST_F(ClientEngineTest, ConfigurationInTheWorkingDirectoryKeepsGameDataThere)
{
    TempDir work;
    work.WriteFile("VekClient.cfg", "");
    const std::string pack = WriteGamePack(work, "VekMain.dvk", 0x00C0FFEEu);
    char previous[1024];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(work.Path().c_str()), 0);
    Create();
    // Read before the start, because loading the game replaces the kernel's data path with the
    // game's own folder, which gamePath picks up later.
    const std::string dataPath = Kernel::GetInstance().GetDataPath().Chars();
    ClientStart(nullptr, pack.c_str(), nullptr);
    ClientRunOneFrame();
    const uint32_t running  = ClientRunOneFrame();
    const std::string gamePath = Kernel::GetInstance().GetDataPath().Chars();
    ClientDestroy();
    ASSERT_EQ(chdir(previous), 0);
    // The working directory is reported with its links resolved, while the temporary folder's path
    // may pass through one. Resolving it here makes the two comparable.
    const std::string canonical = std::filesystem::canonical(work.Path()).string();
    EXPECT_EQ(dataPath, canonical + "/");
    ASSERT_EQ(running, 1u);
    EXPECT_EQ(gamePath, canonical + "/00c0ffee/"); // was "/00c0ffee/"
    EXPECT_TRUE(std::filesystem::exists(work.File("VekClient.log")));
}

TEST_F(ClientEngineTest, BasePathAndEmbeddedMode)
{
    const std::string base = home.File("base");
    // Made by hand instead of through ClientCreate, because the base path and the mode have to be
    // set before Init. The test therefore owns the engine and deletes it itself.
    ClientEngine* engine = VEK_NEW(ClientEngine, kMemoryTagNone);
    engine->SetBasePath(base.c_str());
    ASSERT_TRUE(engine->Init());
    EXPECT_EQ(std::string(Kernel::GetInstance().GetDataPath().Chars()), base + "/");
    EXPECT_TRUE(std::filesystem::is_directory(base));
    VEK_DELETE(engine);

    engine = VEK_NEW(ClientEngine, kMemoryTagNone);
    engine->SetBasePath(base.c_str());
    // The base path is the same as above, yet in embedded mode it is not used: the data directory
    // is the one under HOME again.
    engine->SetMode(kClientModeEmbedded);
    ASSERT_TRUE(engine->Init());
    EXPECT_EQ(std::string(Kernel::GetInstance().GetDataPath().Chars()), home.Path() + "/");
    VEK_DELETE(engine);
}

TEST_F(ClientEngineTest, StandaloneStartLoadsThePackOnTheSecondFrame)
{
    const std::string pack = WriteGamePack(home, "VekMain.dvk");
    ClientEngine* engine = Create();
    LogCapture log;
    ClientStart(nullptr, pack.c_str(), nullptr);
    // ClientStart was given a plain path and turned it into a file URL. The log lines and the
    // folder name below are built from this URL and not from the path.
    const std::string url = "file://" + pack;
    EXPECT_EQ(std::string(engine->GetPackURL().Chars()), url);
    EXPECT_EQ(engine->GetState(), uint32_t(kClientStatePackRequested));

    // The first frame restarts and never runs the game.
    EXPECT_EQ(ClientRunOneFrame(), 0u);
    EXPECT_TRUE(log.Contains("No Loading Pack"));
    EXPECT_EQ(engine->GetState(), uint32_t(kClientStatePackRequested));
    EXPECT_EQ(engine->GetGame(), nullptr);

    EXPECT_EQ(ClientRunOneFrame(), 1u);
    EXPECT_EQ(engine->GetState(), uint32_t(kClientStateRunning));
    ASSERT_NE(engine->GetGame(), nullptr);
    EXPECT_TRUE(engine->GetGame()->IsRunning());
    EXPECT_TRUE(log.Contains("Loading " + url));
    EXPECT_TRUE(log.Contains(url + " loaded"));
    EXPECT_EQ(engine->GetSession()->GetGame(), engine->GetGame());

    // The game's folder: the CRC-32 of the pack's URL, as the game presets no identifier.
    char folder[16];
    // The format pads to eight lower-case digits, so a checksum of 0x1A2B would give "00001a2b/".
    // The checksum covers the whole URL, scheme included, so the same pack at another address gets
    // another folder.
    std::snprintf(folder, sizeof(folder), "%.8x/", unsigned(CRC32::ComputeString(url.c_str(), 0)));
    EXPECT_EQ(std::string(Kernel::GetInstance().GetDataPath().Chars()), home.Path() + "/" + folder);

    EXPECT_EQ(ClientRunOneFrame(), 1u);
    ClientStop();
    // Stopping is a request too: it takes effect in the next frame, which returns 0, drops the
    // game and goes back to idle.
    EXPECT_EQ(ClientRunOneFrame(), 0u);
    EXPECT_EQ(engine->GetGame(), nullptr);
    EXPECT_EQ(engine->GetState(), uint32_t(kClientStateIdle));
}

TEST_F(ClientEngineTest, PresetIdentifierNamesTheGameFolder)
{
    const std::string pack = WriteGamePack(home, "VekMain.dvk", 0x00C0FFEEu);
    Create();
    ClientStart(nullptr, pack.c_str(), nullptr);
    ClientRunOneFrame();
    ASSERT_EQ(ClientRunOneFrame(), 1u);
    // The leading zeros of 0x00C0FFEE are kept, so folder names are eight digits long whatever the
    // identifier.
    EXPECT_EQ(std::string(Kernel::GetInstance().GetDataPath().Chars()), home.Path() + "/00c0ffee/");
}

TEST_F(ClientEngineTest, SplitPackMountsItsPartsUpToTheFirstGap)
{
    struct Case
    {
        std::vector<std::string> parts;
        uint32_t                 mounted;
    };
    // The count includes the main pack. With s01 and s02 it is 1 + 2 = 3; with s02 alone the
    // search ends at the missing s01 and leaves 1, the same as with no parts at all.
    const Case cases[] = {{{"s01", "s02"}, 3u}, {{"s02"}, 1u}, {{}, 1u}};
    for (const Case& c : cases)
    {
        // A new folder for each case, since an s01 left over from the first case would fill the
        // gap that the second one is about.
        TempDir dir;
        const std::string pack = WriteGamePack(dir, "VekMain.dvk");
        for (const std::string& part : c.parts)
            ASSERT_TRUE(WriteTestPack(dir.File("VekMain." + part), {{"Part/" + part + ".txt", part}}));
        ClientEngine* engine = Create();
        ClientStart(nullptr, pack.c_str(), nullptr);
        ClientRunOneFrame();
        ASSERT_EQ(ClientRunOneFrame(), 1u);
        EXPECT_EQ(Kernel::GetInstance().GetFileManager()->GetPakFileCount(), c.mounted) << c.parts.size();
        (void)engine;
        // Destroyed inside the loop so that the next case counts the packs of a fresh kernel.
        ClientDestroy();
    }
}

TEST_F(ClientEngineTest, PartNamesKeepTheURLLength)
{
    // Mounting is observed through the log: part 9 and part 10 of a pack ending in "dvk".
    TempDir dir;
    const std::string pack = WriteGamePack(dir, "VekMain.dvk");
    for (int i = 1; i <= 10; ++i)
    {
        char suffix[8];
        // Single digits are padded, giving s01 to s09 and then s10. The suffix thus stays at three
        // characters, as long as the "dvk" it replaces.
        std::snprintf(suffix, sizeof(suffix), i < 10 ? "s%02d" : "s%d", i);
        ASSERT_TRUE(WriteTestPack(dir.File(std::string("VekMain.") + suffix), {{"p.txt", suffix}}));
    }
    LogCapture log;
    Create();
    ClientStart(nullptr, pack.c_str(), nullptr);
    ClientRunOneFrame();
    ASSERT_EQ(ClientRunOneFrame(), 1u);
    EXPECT_TRUE(log.Contains(dir.File("VekMain.s09") + " loaded"));
    EXPECT_TRUE(log.Contains(dir.File("VekMain.s10") + " loaded"));
    // The ten parts and the pack itself.
    EXPECT_EQ(Kernel::GetInstance().GetFileManager()->GetPakFileCount(), 11u);
}

TEST_F(ClientEngineTest, MissingPackEndsTheRunWithItsReason)
{
    Create();
    LogCapture log;
    const std::string pack = home.File("absent.dvk");
    ClientStart(nullptr, pack.c_str(), nullptr);
    EXPECT_EQ(ClientRunOneFrame(), 0u);
    // Both frames return 0, the first for the restart and the second for the failed load, so the
    // return value alone does not tell them apart. The log and the stopped flag do.
    EXPECT_EQ(ClientRunOneFrame(), 0u);
    EXPECT_TRUE(log.Contains("file://" + pack + " failed to load"));
    EXPECT_TRUE(ClientIsStopped());
}

TEST_F(ClientEngineTest, PackWithoutAGameCannotLoadTheApplication)
{
    const std::string pack = home.File("nogame.dvk");
    ASSERT_TRUE(WriteTestPack(pack, {{"Readme.txt", "no game here"}}));
    Create();
    LogCapture log;
    ClientStart(nullptr, pack.c_str(), nullptr);
    ClientRunOneFrame();
    EXPECT_EQ(ClientRunOneFrame(), 0u);
    // Either message is accepted: the test asks for a stated reason and a stopped client, not for
    // the stage at which the load gave up.
    EXPECT_TRUE(log.ContainsSubstring("failed to load") || log.ContainsSubstring("Cannot load Application"));
    EXPECT_TRUE(ClientIsStopped());
    EXPECT_EQ(ClientRunOneFrame(), 0u);
}

TEST_F(ClientEngineTest, ConfigurationNoneMeansNoConfiguration)
{
    ClientEngine* engine = Create();
    struct Case
    {
        const char* configuration;
        const char* kept;
    };
    // Only the exact lower-case word stands for no configuration. A capital letter or a trailing
    // space makes it an ordinary configuration, which is kept as it was given.
    const Case cases[] = {{"none", ""}, {"None", "None"}, {"none ", "none "}, {"<Env></Env>", "<Env></Env>"}};
    for (const Case& c : cases)
    {
        // This succeeds although no such pack exists, because no game is running and the call only
        // records the request.
        EXPECT_TRUE(ClientEngine::InstallPack(String("file:///p.dvk"), String(c.configuration), engine));
        EXPECT_EQ(std::string(engine->GetConfigURL().Chars()), c.kept) << c.configuration;
        EXPECT_EQ(engine->GetState(), uint32_t(kClientStatePackRequested));
    }
    EXPECT_FALSE(ClientEngine::InstallPack(String("file:///p.dvk"), String("none"), nullptr));
}

TEST_F(ClientEngineTest, EnvironmentGivenInPlaceIsAppliedBeforeTheGameRuns)
{
    const std::string pack = WriteGamePack(home, "VekMain.dvk");
    ClientEngine* engine = Create();
    ClientStart(nullptr, pack.c_str(), nullptr);
    ClientRunOneFrame();
    // The first frame is over, so this replaces the pending request before the second frame acts
    // on it. The URL stays the same; only the configuration changes, from none to a text given in
    // place.
    engine->RequestPack(engine->GetPackURL(),
                        String("<Env><VE i=\"0\" n=\"Start\"><V t=\"2\" n=\"greeting\">hello</V></VE></Env>"));
    EXPECT_EQ(ClientRunOneFrame(), 1u);
    EXPECT_EQ(engine->GetState(), uint32_t(kClientStateRunning));
    // An applied configuration is used up: the session holds no entries and the URL is cleared, so
    // it is not applied a second time.
    EXPECT_TRUE(engine->GetSession()->IsEmpty());
    EXPECT_TRUE(engine->GetConfigURL().IsEmpty());
}

TEST_F(ClientEngineTest, ConfigurationFetchedOverHttpIsAppliedBeforeTheGameRuns)
{
    HTTPTestServer server;
    ASSERT_TRUE(server.Start());
    const std::string document = "<R><VE i=\"0\" n=\"Start\"><V t=\"2\" n=\"greeting\">hello</V></VE></R>";
    // Queued before the client starts, so that the answer is ready when the request comes in.
    server.Expect(HTTPTestServer::Answer("200 OK", { "Content-Length: " + std::to_string(document.size()) }, document));
    const std::string pack = WriteGamePack(home, "VekMain.dvk");
    ClientEngine* engine = Create();
    engine->GetNetworkManager()->SetSocketTimeout(1);
    ClientStart(nullptr, pack.c_str(), server.URL("/net.xml").c_str());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The number of frames a reply takes is not fixed, so the loop runs until the game does. A
    // stopped client or the deadline ends it as well, and the checks below then report the
    // failure.
    while (engine->GetState() != uint32_t(kClientStateRunning) && !engine->IsStopped() && std::chrono::steady_clock::now() < deadline)
    {
        ClientRunOneFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(engine->GetState(), uint32_t(kClientStateRunning));
    EXPECT_TRUE(engine->GetSession()->IsEmpty());
    EXPECT_TRUE(engine->GetConfigURL().IsEmpty());
    ASSERT_EQ(server.Requests().size(), 1u);
    // The 22 characters reach exactly to the carriage return, so this pins the complete request
    // line, including the HTTP version.
    EXPECT_EQ(server.Requests()[0].substr(0, 22), "GET /net.xml HTTP/1.0\r");
}

TEST_F(ClientEngineTest, UnreadableConfigurationEndsTheRunInsteadOfWaiting)
{
    const std::string pack = WriteGamePack(home, "VekMain.dvk");
    ClientEngine* engine = Create();
    LogCapture log;
    ClientStart(nullptr, pack.c_str(), home.File("missing.xml").c_str());
    // A missing local file is known to be missing at once, so two plain frames are enough here and
    // no loop with a deadline is needed.
    EXPECT_EQ(ClientRunOneFrame(), 0u);
    EXPECT_EQ(ClientRunOneFrame(), 0u);
    EXPECT_TRUE(log.ContainsSubstring("Cannot load configuration"));
    EXPECT_TRUE(engine->IsStopped());
    EXPECT_EQ(ClientRunOneFrame(), 0u);
}

TEST_F(ClientEngineTest, ConfigurationThatCannotBeFetchedEndsTheRun)
{
    // A server that refuses the connection: the request is tried until it times out, and its
    // failed delivery ends the wait. An in-place text that is no document never fills the
    // session either. Both used to leave the player waiting in state 4 for ever.
    const std::string pack = WriteGamePack(home, "VekMain.dvk");
    const int refusing = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port is 0, so the system picks a free one and getsockname reads it back. Closing the
    // socket then leaves an address where nothing listens, and connections to it are refused.
    bind(refusing, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(refusing, reinterpret_cast<sockaddr*>(&address), &length);
    close(refusing);
    const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/net.xml";
    for (const std::string& configuration : {refused, std::string("<Env><broken")})
    {
        ClientEngine* engine = Create();
        engine->GetNetworkManager()->SetSocketTimeout(1);
        // A capture of its own for each round; otherwise the message from the refused fetch would
        // also satisfy the check for the broken text.
        LogCapture log;
        ClientStart(nullptr, pack.c_str(), configuration.c_str());
        // The first frame restarts; the second loads the pack and meets the configuration.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The refused request is retried until the socket timeout, so this ends well after the
        // second frame. The deadline turns a client that waits for ever into a failed test instead
        // of a hung one.
        while (!engine->IsStopped() && std::chrono::steady_clock::now() < deadline)
        {
            ClientRunOneFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(log.ContainsSubstring("Cannot load configuration")) << configuration;
        EXPECT_TRUE(engine->IsStopped()) << configuration;
        EXPECT_EQ(ClientRunOneFrame(), 0u) << configuration;
        ClientDestroy();
    }
}

TEST_F(ClientEngineTest, PlatformExitRequestEndsTheRunInEveryState)
{
    const std::string pack = WriteGamePack(home, "Options.dvk");
    PlatformEvent exitEvent = {};
    exitEvent.domain = PlatformNavigator::GetDomain();
    exitEvent.code   = PlatformNavigator::kCodeExit;
    struct Case
    {
        bool     optionsMode; // the start pack runs (state 2) rather than the game (state 5)
        uint32_t state;
    };
    for (const Case c : {Case{true, uint32_t(kClientStateStartPackRunning)}, Case{false, uint32_t(kClientStateRunning)}})
    {
        // Events are kept for the whole process, so whatever an earlier round left behind is
        // dropped before the new client starts.
        PlatformServices::Clear();
        ClientEngine* engine = Create();
        if (c.optionsMode) ClientStartOptions(("file://" + pack).c_str());
        else ClientStart(nullptr, pack.c_str(), nullptr);
        ClientRunOneFrame();
        ClientRunOneFrame();
        ASSERT_EQ(engine->GetState(), c.state);
        PlatformServices::Post(exitEvent);
        // Counts the frames that still return non-zero after the event. Fewer than 2 means the run
        // ends in the next frame or the one after; the bound of 10 stops the loop if the event is
        // ignored.
        uint32_t frames = 0;
        while (ClientRunOneFrame() && frames < 10) ++frames;
        EXPECT_LT(frames, 2u) << c.state;
        ClientDestroy();
    }
}

TEST_F(ClientEngineTest, StartPackReachedThroughALinkLoadsWhereTheLinkPoints)
{
    // The installed layout: app/native/VekMain.dvk is a link to the game's files elsewhere.
    TempDir elsewhere, work;
    const std::string target = WriteGamePack(elsewhere, "Game.dvk");
    std::filesystem::create_directories(work.File("app/native"));
    std::filesystem::create_symlink(target, work.File("app/native/VekMain.dvk"));
    // Both links lead to the same file, so a difference in how they are treated comes from the
    // role of the pack and not from where the link points.
    std::filesystem::create_symlink(target, work.File("app/native/Other.dvk"));
    char previous[1024];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(work.Path().c_str()), 0);
    ClientEngine* engine = Create();
    LogCapture log;
    const std::string url = "file://" + work.File("app/native/VekMain.dvk");
    ClientStart(nullptr, url.c_str(), nullptr);
    ClientRunOneFrame();
    const uint32_t running = ClientRunOneFrame();
    // Results are collected first and checked after the directory is restored. A failed ASSERT in
    // between would leave the rest of the process in this temporary folder, and the engine is gone
    // after ClientDestroy.
    const bool hasGame = engine->GetGame() != nullptr;
    // A pack that a game names is still held inside the player's folders.
    const String other(("file://" + work.File("app/native/Other.dvk")).c_str());
    // An empty path is how the cache reports a refusal; the matching log line is checked below.
    const std::string otherPath = engine->GetCacheManager()->GetCacheFilePath(other).Chars();
    ClientDestroy();
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(running, 1u);
    EXPECT_TRUE(hasGame);
    EXPECT_FALSE(log.ContainsSubstring("Cache refuses local path : " + work.File("app/native/VekMain.dvk")));
    EXPECT_EQ(otherPath, "");
    EXPECT_TRUE(log.ContainsSubstring("Cache refuses local path : " + work.File("app/native/Other.dvk")));
}

TEST_F(ClientEngineTest, RunningGameInstallsPacksOnlyFromAllowedOrigins)
{
    WorkingDirectory cwd(home.Path());
    std::filesystem::create_directories(home.File("app/native"));
    const std::string pack = WriteGamePack(home, "app/native/VekMain.dvk");
    ClientEngine* engine = Create();
    ClientStart(nullptr, pack.c_str(), nullptr);
    ClientRunOneFrame();
    ASSERT_EQ(ClientRunOneFrame(), 1u);
    // A copy, because the requests in the loop change the engine's own URL.
    const String current(engine->GetPackURL());

    struct Case
    {
        std::string url;
        bool        allowed;
    };
    ASSERT_TRUE(WriteTestPack(home.File("app/native/Other.dvk"), {{"Games/Other.gam", GameFileBytes(7)}}));
    // The third URL begins with the permitted folder as text but resolves to "elsewhere" under the
    // home folder. Comparing prefixes without resolving the ".." would let it through.
    const Case cases[] = {
        {"file://" + home.File("app/native/Other.dvk"), true},   // beside the current pack
        {"file://" + home.File("app/native/Absent.dvk"), false}, // allowed, but nothing to load
        {"file://" + home.File("app/native/../../elsewhere/x.dvk"), false}, // climbs out of it
        {"http://example.com/x.dvk", false},
        {"file:///etc/x.dvk", false},
    };
    for (const Case& c : cases)
    {
        // Puts the current pack back before each case, so that an accepted URL does not carry
        // over. A refused case must then leave exactly this URL in place.
        engine->RequestPack(current, String("none"));
        // Points the application directory at a folder that does not exist, so that it cannot be
        // the reason a case is allowed.
        engine->SetApplicationDirectory(String("/nonexistent-app"));
        EXPECT_EQ(ClientEngine::InstallPack(String(c.url.c_str()), String("none"), engine), c.allowed) << c.url;
        EXPECT_EQ(std::string(engine->GetPackURL().Chars()), c.allowed ? c.url : std::string(current.Chars()));
    }
}

TEST_F(ClientEngineTest, RemotePacksComeThroughTheCache)
{
    HTTPTestServer server;
    ASSERT_TRUE(server.Start());
    std::filesystem::create_directories(home.File("served"));
    const std::string served = WriteGamePack(home, "served/Start.dvk", 0x00C0FFEEu);
    ASSERT_TRUE(WriteTestPack(home.File("served/Next.dvk"), {{"Games/Next.gam", GameFileBytes(0x0BADF00Du)}}));
    ASSERT_TRUE(WriteTestPack(home.File("served/Res.dvk"), {{"res.txt", "resource"}}));
    auto bytes = [&](const std::string& name) {
        // Opened in binary mode and read whole, so that the body and the Content-Length computed
        // from it match the pack byte for byte.
        std::ifstream in(home.File("served/" + name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    auto answer = [&](const std::string& name) {
        const std::string body = bytes(name);
        return HTTPTestServer::Answer("200 OK", {"Content-Length: " + std::to_string(body.size())}, body);
    };
    ClientEngine* engine = Create();
    engine->GetNetworkManager()->SetSocketTimeout(1);
    auto runUntil = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && !engine->IsStopped() && std::chrono::steady_clock::now() < deadline)
        {
            ClientRunOneFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The condition is evaluated once more after the loop, so the result is right whether the
        // loop ended by success, by a stopped client or by the deadline.
        return done();
    };

    // The start pack at an http URL is fetched through the cache and its game runs.
    server.Expect(answer("Start.dvk"));
    ClientStart(nullptr, server.URL("/Start.dvk").c_str(), nullptr);
    ASSERT_TRUE(runUntil([&] { return engine->GetState() == uint32_t(kClientStateRunning); }));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].substr(0, 20), "GET /Start.dvk HTTP/");

    // A running game's install of an http pack: a download without a local name.
    Kernel& kernel = Kernel::GetInstance();
    const String resource(server.URL("/Res.dvk").c_str());
    server.Expect(answer("Res.dvk"));
    kernel.InstallPack(resource);
    // Comparing with exactly 1.0 is sound here: it stands for a finished installation and is not
    // the result of rounding.
    ASSERT_TRUE(runUntil([&] { return kernel.GetInstallationStatus(resource) == 1.0f; }));
    CacheEntry* entry = engine->GetCacheManager()->FindEntry(resource);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetKind(), CacheEntry::kKindPackPart);

    // A remote game pack the server does not have: logged, and the game goes on.
    ClientSetAllowedPackOrigins(server.URL("/").c_str());
    // Launching a remote game pack needs its origin to be allowed, which installing the resource
    // pack above did not. The game's address is kept to show that the failed launch leaves the
    // same object running and not a reloaded one.
    Game* const before = engine->GetGame();
    server.Expect(HTTPTestServer::Answer("404 Not Found", {"Content-Length: 0"}, ""));
    LogCapture log;
    const std::string missing = server.URL("/Missing.dvk");
    EXPECT_TRUE(kernel.LaunchPack(String(missing.c_str()), String("none")));
    ASSERT_TRUE(runUntil([&] { return log.ContainsSubstring(missing + " failed to load"); }));
    // Waiting for the log line is not enough, since the client may still be on its way back to the
    // running state.
    ASSERT_TRUE(runUntil([&] { return engine->GetState() == uint32_t(kClientStateRunning); }));
    EXPECT_EQ(engine->GetGame(), before);

    // An allowed http game pack: downloaded, and the client switches to its game.
    const std::string next = server.URL("/Next.dvk");
    server.Expect(answer("Next.dvk"));
    EXPECT_TRUE(kernel.LaunchPack(String(next.c_str()), String("none")));
    // The log line is awaited first because the old game may still be in the running state right
    // after the launch. Testing the state alone could succeed before anything was loaded.
    ASSERT_TRUE(runUntil([&] { return log.Contains(next + " loaded"); }));
    ASSERT_TRUE(runUntil([&] { return engine->GetState() == uint32_t(kClientStateRunning); }));
    EXPECT_EQ(std::string(kernel.GetDataPath().Chars()), home.Path() + "/0badf00d/");
}

TEST_F(ClientEngineTest, RunningGameSwitchesToAnAllowedGamePack)
{
    // The player's layout: its packs side by side in app/native of the working directory.
    TempDir work;
    std::filesystem::create_directories(work.File("app/native"));
    const std::string pack = WriteGamePack(work, "app/native/VekMain.dvk", 0x00C0FFEEu);
    const std::string next = work.File("app/native/Next.dvk");
    ASSERT_TRUE(WriteTestPack(next, {{"Games/Next.gam", GameFileBytes(0x0BADF00Du)}}));
    char previous[1024];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(work.Path().c_str()), 0);
    ClientEngine* engine = Create();
    ClientStart(nullptr, pack.c_str(), nullptr);
    ClientRunOneFrame();
    const uint32_t started = ClientRunOneFrame();

    // The game asks through the kernel, as its script would.
    LogCapture log;
    const std::string url = "file://" + next;
    // The call only tells whether the request was accepted. The switch itself happens in the
    // frames that follow, and the loop gives it three.
    const bool asked = Kernel::GetInstance().LaunchPack(String(url.c_str()), String("none"));
    for (int frame = 0; frame < 3; ++frame) ClientRunOneFrame();
    const uint32_t state   = engine->GetState();
    Game* const    game    = engine->GetGame();
    const bool     running = game && game->IsRunning();
    const std::string dataPath = Kernel::GetInstance().GetDataPath().Chars();
    ClientDestroy();
    ASSERT_EQ(chdir(previous), 0);

    ASSERT_EQ(started, 1u);
    EXPECT_TRUE(asked);
    EXPECT_FALSE(log.ContainsSubstring("contains a Game"));
    EXPECT_TRUE(log.Contains(url + " loaded"));
    EXPECT_EQ(state, uint32_t(kClientStateRunning));
    EXPECT_TRUE(running);
    // The new game's folder sits in the data directory, not inside the old game's.
    EXPECT_EQ(dataPath, home.Path() + "/0badf00d/");
}

TEST_F(ClientEngineTest, NetworkStreamOption)
{
    ClientEngine* engine = Create();
    HTTPConnectionManager* http = engine->GetNetworkManager()->GetHTTPConnectionManager();
    ASSERT_NE(http, nullptr);
    struct Case
    {
        int32_t  value;
        uint16_t streams;
        bool     revalidate;
    };
    // The magnitude sets the number of streams, held between 1 and 8, and a positive sign turns
    // revalidation on. So 0 gives 1 stream, -12 gives 8 without revalidation, and 12 gives 8 with
    // it.
    const Case cases[] = {{0, 1, false}, {-12, 8, false}, {3, 3, true}, {12, 8, true}};
    for (const Case& c : cases)
    {
        // Option values travel as unsigned integers. The cast sends -12 as 4294967284, and the
        // handler has to read it as signed again to see the sign.
        ClientEngine::OnGameOptionChanged(nullptr, 10, uint32_t(c.value), engine);
        EXPECT_EQ(http->GetMaxStreams(), c.streams) << c.value;
        EXPECT_EQ(engine->GetCacheManager()->GetRevalidate(), c.revalidate) << c.value;
    }
    ClientEngine::OnGameOptionChanged(nullptr, 26, 1, engine);
    EXPECT_TRUE(http->GetUseBrowser());
    ClientEngine::OnGameOptionChanged(nullptr, 14, 0x12345678u, engine);
    // Only the low 16 bits of the value are the width: 0x12345678 gives 0x5678, which is 22136.
    EXPECT_EQ(engine->GetSettings()->GetDisplay().fullScreenWidth, 0x5678);
    // Without an engine nothing happens.
    ClientEngine::OnGameOptionChanged(nullptr, 10, 5, nullptr);
}

TEST_F(ClientEngineTest, DeviceSettings)
{
    struct TapCase
    {
        int32_t level;
        uint8_t taps;
    };
    // Levels 2 and 3 are the ones that give taps; the neighbours on both sides, 1 and 4, give 0.
    for (const TapCase& c : {TapCase{1, 0}, TapCase{2, 2}, TapCase{3, 4}, TapCase{4, 0}})
        EXPECT_EQ(ClientEngine::MultisamplingTaps(c.level), c.taps) << c.level;

    // Starts at a value no rotation has, so that the -90 below is known to have been written by
    // the call.
    int16_t degrees = 7;
    EXPECT_TRUE(ClientEngine::OrientationToRotation(1, degrees));
    EXPECT_EQ(degrees, -90);
    EXPECT_FALSE(ClientEngine::OrientationToRotation(5, degrees));

    ClientSettings settings;
    settings.SetFullScreenSize(800, 600);
    settings.GetDisplay().displayModes.Add({1024, 768});
    settings.GetDisplay().displayModes.Add({800, 600});
    // The size is already 800 by 600, so the fail-safe leaves it alone.
    ClientEngine::ApplyFailSafeSize(settings, true);
    EXPECT_EQ(settings.GetDisplay().fullScreenWidth, 800);
    settings.SetFullScreenSize(1024, 768);
    // Being in the list of modes does not protect the larger size: 1024 by 768 still drops to 800
    // by 600.
    ClientEngine::ApplyFailSafeSize(settings, true);
    EXPECT_EQ(settings.GetDisplay().fullScreenWidth, 800);
    EXPECT_EQ(settings.GetDisplay().fullScreenHeight, 600);
    // Takes 800 by 600 out of the list and leaves only 1024 by 768. With no such mode to fall back
    // to, the chosen size is kept.
    settings.GetDisplay().displayModes.RemoveAt(1);
    settings.SetFullScreenSize(1024, 768);
    ClientEngine::ApplyFailSafeSize(settings, true);
    EXPECT_EQ(settings.GetDisplay().fullScreenWidth, 1024);
}

TEST_F(ClientEngineTest, SoundLevelsReachTheSoundDevice)
{
    ClientEngine* engine = Create();
    SNDDevice*    sound  = Kernel::GetInstance().GetSNDDevice();
    ASSERT_NE(sound, nullptr);
    if (!sound->IsInitialized()) sound->Init();
    ASSERT_TRUE(sound->IsInitialized());
    // Levels are percentages, and 150 is held at full volume, a gain of 1.0. The 40 for music
    // becomes 0.4.
    engine->GetSettings()->SetSoundLevel(150);
    engine->GetSettings()->SetMusicLevel(40);
    engine->ApplySoundLevels();
    EXPECT_FLOAT_EQ(sound->GetMasterVolume(), 1.0f);
    EXPECT_FLOAT_EQ(sound->GetSoundGain(), 1.0f);
    EXPECT_FLOAT_EQ(sound->GetMusicGain(), 0.4f);
    engine->GetSettings()->SetSoundLevel(0);
    engine->GetSettings()->SetMusicLevel(0);
    engine->ApplySoundLevels();
    EXPECT_FLOAT_EQ(sound->GetMasterVolume(), 0.0f);
    // At a sound level of 0 the master volume alone silences everything. The music gain keeps its
    // earlier 0.4 although its level is now 0, so it must not be read as the current music level.
    EXPECT_FLOAT_EQ(sound->GetMusicGain(), 0.4f);
}

TEST_F(ClientEngineTest, QuitRequestSeenInFourFramesEndsTheRun)
{
    const std::string pack = WriteGamePack(home, "VekMain.dvk");
    ClientEngine* engine = Create();
    ClientStart(nullptr, pack.c_str(), nullptr);
    ClientRunOneFrame();
    ASSERT_EQ(ClientRunOneFrame(), 1u);
    // The request is set while the frame is drawn, after the render has cleared it.
    struct Setter
    {
        // The hook takes a plain function pointer and a context, so a static member serves; it
        // reaches the kernel through the singleton and ignores both arguments.
        static bool Filter(uint8_t, void*)
        {
            Kernel::GetInstance().SetQuitRequested(true);
            return true;
        }
    };
    Kernel::GetInstance().SetDisplayFilterHook(&Setter::Filter, nullptr);
    uint32_t frames = 0;
    while (ClientRunOneFrame() && frames < 10) ++frames;
    // Removed before the checks, so that no later frame of this kernel calls it.
    Kernel::GetInstance().SetDisplayFilterHook(nullptr, nullptr);
    // The fourth frame is the one that returns 0, so three are counted here while the engine's own
    // counter stands at 4.
    EXPECT_EQ(frames, 3u);
    EXPECT_EQ(engine->GetQuitFrameCount(), 4);
}

TEST_F(ClientEngineTest, GameQuitLeavesFullScreenAndEndsAtTheNextFrames)
{
    const std::string pack = WriteGamePack(home, "VekMain.dvk");
    ClientEngine* engine = Create();
    ClientStart(nullptr, pack.c_str(), nullptr);
    ClientRunOneFrame();
    ASSERT_EQ(ClientRunOneFrame(), 1u);
    // Turned on beforehand, so that the check below has something to see being switched off.
    engine->GetSettings()->SetFullScreen(true);
    Game* game = engine->GetGame();
    game->SetQuitRequest();
    // The game stops in the kernel frame and calls the quit hook; the frame sees it ended.
    EXPECT_EQ(ClientRunOneFrame(), 0u);
    EXPECT_FALSE(engine->GetSettings()->GetDisplay().fullScreen);
    EXPECT_TRUE(engine->IsGameEnded());
    // The game object outlives the frame in which it ends; this further frame is the one that
    // drops it.
    EXPECT_EQ(ClientRunOneFrame(), 0u);
    EXPECT_EQ(engine->GetGame(), nullptr);
}

TEST_F(ClientEngineTest, OptionsModeWritesAndServesThePlayerOptionVariables)
{
    const std::string pack = WriteGamePack(home, "Options.dvk");
    ClientEngine* engine = Create();
    ClientStartOptions(("file://" + pack).c_str());
    EXPECT_EQ(ClientRunOneFrame(), 0u); // restart: fetch the start pack
    EXPECT_EQ(engine->GetState(), uint32_t(kClientStateFetchingStartPack));
    ClientRunOneFrame();
    ASSERT_EQ(engine->GetState(), uint32_t(kClientStateStartPackRunning));
    // In options mode the start pack runs as a game too, and its local player carries the
    // variables. The null check lets the ASSERT below report a missing game as well as a missing
    // player.
    Game*       game   = engine->GetGame();
    GamePlayer* player = game ? game->GetLocalPlayer() : nullptr;
    ASSERT_NE(player, nullptr);
    const AIVariable* mode = player->FindEnvironmentVariable(String("VekOption.Mode"));
    ASSERT_NE(mode, nullptr);
    EXPECT_STREQ(mode->GetStringText(), "options");
    EXPECT_STREQ(player->FindEnvironmentVariable(String("VekOption.Engine"))->GetStringText(), "2.2.0.0");

    // The start pack's script answers: the levels it set come back into the settings; a value
    // of the wrong type is not taken.
    player->FindEnvironmentVariable(String("VekOption.SoundLevel"))->SetNumber(35.0f);
    player->FindEnvironmentVariable(String("VekOption.MusicLevel"))->SetString("loud");
    // This flag tells the client to take over the values. It is set after them, and the frame that
    // follows reads them and clears it, so one confirmation is acted on once.
    player->FindEnvironmentVariable(String("VekOption.Message_QuitOnOK"))->SetBoolean(true);
    ClientRunOneFrame();
    EXPECT_EQ(engine->GetSettings()->GetSoundLevel(), 35);
    // The text "loud" is not a number, so the music level stays at 100, while the valid sound
    // level beside it is still taken.
    EXPECT_EQ(engine->GetSettings()->GetMusicLevel(), 100);
    EXPECT_FALSE(player->FindEnvironmentVariable(String("VekOption.Message_QuitOnOK"))->GetBoolean());
}

TEST_F(ClientEngineTest, OptionsScreenNumbersBeyondTheirIntegersAreHeld)
{
    const std::string pack = WriteGamePack(home, "Options.dvk");
    ClientEngine* engine = Create();
    ClientStartOptions(("file://" + pack).c_str());
    ClientRunOneFrame();
    ClientRunOneFrame();
    Game*       game   = engine->GetGame();
    GamePlayer* player = game ? game->GetLocalPlayer() : nullptr;
    ASSERT_NE(player, nullptr);
    auto set = [&](const char* name, float value) {
        AIVariable* v = player->FindEnvironmentVariable(String(name));
        // Inside a lambda a fatal assertion leaves only the lambda. A missing variable fails the
        // test, but the calls after it still run.
        ASSERT_NE(v, nullptr) << name;
        v->SetNumber(value);
    };
    // A script may write any number; a plain conversion wrapped -1e10 to a width of 7168.
    set("VekOption.FullWidth", -1e10f);
    set("VekOption.FullHeight", 1e10f);
    set("VekOption.AALevel", std::nanf(""));
    set("VekOption.ShadowLevel", 3e9f);
    set("VekOption.SoundLevel", -3e9f);
    set("VekOption.RenderType", 2.7f);
    player->FindEnvironmentVariable(String("VekOption.Message_QuitOnOK"))->SetBoolean(true);
    ClientRunOneFrame();
    const ClientDisplaySettings& d = engine->GetSettings()->GetDisplay();
    // Each number is held at the end of its field's range: the sizes have 16 bits, so -1e10
    // becomes 0 and 1e10 becomes 65535. A value that is not a number becomes 0.
    EXPECT_EQ(d.fullScreenWidth, 0);
    EXPECT_EQ(d.fullScreenHeight, 0xFFFF);
    EXPECT_EQ(d.aaLevel, 0);
    EXPECT_EQ(d.shadowLevel, INT32_MAX);
    // The settings hold the level only to the range of its integer, not to 0 to 100. Code that
    // reads it must apply the percentage range itself.
    EXPECT_EQ(engine->GetSettings()->GetSoundLevel(), INT32_MIN);
    // A fraction is cut off and not rounded: 2.7 gives 2.
    EXPECT_EQ(d.renderType, 2);
}
