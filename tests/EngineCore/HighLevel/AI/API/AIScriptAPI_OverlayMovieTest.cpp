/*
 * Drives the overlay movie calls of the script package "application" against a game, a movie
 * player and a small GL window, and checks what the game, the movie resources, the platform's
 * player and the host's hooks saw of them. Table cases run through the Lua and the native adapter:
 * Fresh clears the state, a set-up may start a movie, the calls are compared with their expected
 * results, and a check looks at the game, with the fixture's fields carrying values from set-up to
 * check. Movie files arrive and pictures advance when the test steps them, and an overlay that has
 * ended is dropped by the game's next update.
 */
#include <gtest/gtest.h>
#include <GLES2/gl2.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Movie/MOVMovieManager.h"
#include "EngineCore/LowLevel/Movie/MOVPlayerThread.h"
#include "Platform/PlatformMediaRenderer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "Platform/PlatformTest.h"
#include "support/GFXTestObjects.h"
#include "support/GLContext.h"
#include "support/ScopedEnv.h"
#include "support/AIScriptKit.h"
#include "support/LogCapture.h"
#include "support/OggTheoraWriter.h"
#include "support/ScriptCallRunner.h"
#include "support/TempDir.h"
#include "support/GLAvailability.h"
#include "PackageLookup.h"

namespace
{
using namespace ScriptCallRunner;


// Ends the process when a call does not come back in time, so that a call that waits on a
// pipe or a terminal fails the run instead of holding it.
class Watchdog
{
public:
    // The thread's lambda keeps the address of this object, so a Watchdog must stay where it was
    // built; the mutex member already rules out copying and moving it.
    explicit Watchdog(const std::string& what) : m_what(what), m_thread([this] { Watch(); }) {}
    ~Watchdog()
    {
        {
            // The flag changes under the lock that Watch holds while testing it. Without the lock
            // the notice could fall between that test and the sleep and be missed, and the join
            // below would last until the timeout ended the process.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        // Joined before the members are destroyed, because Watch still uses the mutex and the flag
        // on its way out.
        m_thread.join();
    }

private:
    void Watch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The wait gives up the mutex while it sleeps and returns the flag's value: true once the
        // destructor has set it, even if that happened before this thread got here, and false
        // after five seconds. The predicate also absorbs spurious wake-ups.
        if (m_wake.wait_for(lock, std::chrono::seconds(5), [this] { return m_done; })) return;
        std::fprintf(stderr, "timed out: %s did not return\n", m_what.c_str());
        // Ends the process with status 1 without running destructors or exit handlers, since the
        // test's own thread is still inside the blocked call and cannot unwind.
        std::_Exit(1);
    }
    std::string             m_what;
    std::mutex              m_mutex;
    std::condition_variable m_wake;
    bool                    m_done = false;
    // Declared last because members are built in this order: the thread enters Watch at once and
    // needs the mutex, the condition and the flag to exist by then.
    std::thread             m_thread;
};

// What the host's overlay hooks were told.
struct HostPlayer
{
    // The movie texts handed to Start, in call order, so a test can tell a resolved path from the
    // spelling the script used.
    std::vector<std::string> starts;
    int                      stops  = 0;
    // What Start returns to the game: true means the host takes the movie, false that it refuses.
    bool                     answer = true;
    // Static so that it fits a plain function pointer; self is the pointer given along with the
    // hook, here the fixture's hostPlayer.
    static bool Start(Game*, const String& movie, void* self)
    {
        static_cast<HostPlayer*>(self)->starts.push_back(movie.Chars());
        return static_cast<HostPlayer*>(self)->answer;
    }
    static void Stop(Game*, void* self) { ++static_cast<HostPlayer*>(self)->stops; }
};

// A current game with the local user 0 on the kernel's graphics device (a small window on
// Mesa), the application package open, the movie player and the file manager stepped by the
// test. The data folder holds the movie resources "Intro" (red pictures with a little noise)
// and "Other", and "clips/a.ogg", a file the platform's player accepts.
class OverlayMovieTest : public ::testing::Test
{
public:
    // Side of the square window in pixels; the scene test reads back all 32 x 32 = 1024 of them.
    static constexpr int kSize = 32;

    void SetUp() override
    {
        // Unset before the platform and the kernel come up, so that values from the shell running
        // the tests cannot reach them.
        env.Unset("WIDTH").Unset("HEIGHT").Unset("ORIENTATION");
        PlatformTest::Reset();
        PlatformTest::SetDisplaySize(kSize, kSize);
        PlatformMediaRenderer::Reset();
        ASSERT_TRUE(kernel.Init(1));
        // The temporary folder becomes the data folder, with the closing slash added here;
        // relative names such as clips/a.ogg are found from it.
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        factory = kernel.GetResourceFactory();
        GFXDevice* device = kernel.GetGFXDevice();
        device->Init(0, 0, kSize, kSize, 0, 0, 0, 0, 0, 0, 0, 0);
        GLContext::PinDriverLibraries();
        VEK_REQUIRE_GL(device->IsInitialized());
        kernel.SetMainRenderTarget(device->GetDefaultRenderTarget());
        // With automatic start off, here and for the movie player below, the test does the reading
        // and decoding itself through Stream and StepMovies, so a picture does not appear at a
        // moment that depends on thread timing.
        kernel.GetFileManager()->SetAutoStart(false);
        player = &kernel.GetMOVMovieManager()->GetPlayer();
        player->SetAutoStart(false);
        std::filesystem::create_directories(dir.File("Resources/AIModels"));
        std::filesystem::create_directories(dir.File("clips"));
        dir.WriteFile("clips/a.ogg", "movie");
        // The temporary folder's own path may contain links; canonical resolves them, so this text
        // can be compared letter by letter with the resolved path the players receive.
        clip = "file://" + std::filesystem::canonical(dir.File("clips/a.ogg")).string();

        OggTheoraMovie red;
        red.width   = 128;
        red.height  = 128;
        red.frames  = 20;
        uint32_t seed = 11;
        // A fixed seed gives the same noise on each run. The top 6 bits add 0 to 63 to 192, so red
        // lies in 192 to 255, while green and blue stay in 0 to 63; the scene test's limits of 150
        // and 100 leave room around that for lossy coding. Noise also compresses badly, which
        // keeps the frames large beside the stream's headers.
        red.picture = [&seed](uint32_t, uint32_t, uint32_t) {
            seed = seed * 1664525u + 1013904223u;
            const uint32_t r = 192 + (seed >> 26), g = (seed >> 8) & 0x3F, b = (seed >> 16) & 0x3F;
            return r << 16 | g << 8 | b;
        };
        OggTheoraMovie grey;
        grey.width  = 32;
        grey.height = 32;
        grey.frames = 10;
        const auto text = [](const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); };
        // Encoded while seed is still in scope, as the red movie's picture function holds a
        // reference to it.
        dir.WriteFile("Resources/Movies/Intro.ogg", text(WriteOggTheora(red)));
        dir.WriteFile("Resources/Movies/Other.ogg", text(WriteOggTheora(grey)));

        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        ASSERT_TRUE(host->OpenPackage(FindPackage("application")));
        user = game->CreatePlayer(0, Game::kAnyRuntimeID, Game::kAnyRuntimeID);
        ASSERT_NE(user, nullptr);
        game->SetDefaultUserID(0);
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion ended SetUp early, so objects that may not have
        // been made are tested for null before use.
        if (game)
        {
            kernel.SetCurrentGame(game);
            Fresh();
            // The user lets go of the scene before the players are destroyed; the test's own
            // reference to the scene is given back below, after the game has been released.
            if (user) user->SetScene(nullptr);
            game->DestroyAllPlayers();
            kernel.SetCurrentGame(nullptr);
            game->Release();
        }
        if (scene)
        {
            scene->Clear();
            scene->Release();
        }
        // Models and resources are released while the kernel and its resource factory are still
        // up; Shutdown comes after them.
        for (AIModel* m : models) m->Release();
        for (Resource* r : made) r->Release();
        kernel.SetMainRenderTarget(nullptr);
        kernel.Shutdown();
        PlatformMediaRenderer::Reset();
        PlatformTest::Reset();
    }

    // No overlay, no hooks, nothing recorded.
    void Fresh()
    {
        // The cases without a game leave none current, so it is put back before anything else.
        kernel.SetCurrentGame(game);
        // The hooks go before the stop, so that stopping does not call the host. The records are
        // emptied after it, so that what the stop caused is not counted for the next case.
        game->SetOverlayMovieStartHook(nullptr, nullptr);
        game->SetOverlayMovieStopHook(nullptr, nullptr);
        game->StopOverlayMovie();
        game->SetDataFolder(String());
        hostPlayer = HostPlayer();
        PlatformTest::ClearMediaRendererCalls();
    }
    // The hooks get the address of the fixture's hostPlayer. Fresh assigns a new value to that
    // same object, so the address stays good from case to case.
    void InstallHost(bool answer)
    {
        hostPlayer.answer = answer;
        game->SetOverlayMovieStartHook(&HostPlayer::Start, &hostPlayer);
        game->SetOverlayMovieStopHook(&HostPlayer::Stop, &hostPlayer);
    }
    // Looks among the loaded resources and gives null when the movie is not there, which the tests
    // use as proof that its last reference has gone. The caller gets no reference of its own.
    MOVMovie* Movie(const char* name)
    {
        return static_cast<MOVMovie*>(factory->FindResource(kResourceTypeMovie, String(name)));
    }
    // Intro as the overlay, its first picture decoded.
    void PlayIntro()
    {
        // Playing comes first because it creates the movie; its file must then have arrived before
        // a step of 0.04 seconds can decode a picture.
        ASSERT_TRUE(game->PlayOverlayMovie(String("Intro")));
        Stream(game->GetOverlayMovie());
        player->StepMovies(0.04f);
    }
    // Runs the file manager until the movie's file has arrived and the movie opened on it.
    void Stream(MOVMovie* movie)
    {
        FileManager* files = kernel.GetFileManager();
        // A worker pass reads, Update hands over what was read, and GetFrame lets the movie open
        // on it. Fifty rounds bound the loop, so a file that does not arrive fails the assertion
        // below instead of hanging.
        for (int i = 0; i < 50 && (movie->GetMovieFlags() & MOVMovie::kFlagWaitingToOpen); ++i)
        {
            files->RunWorkerPass();
            files->Update();
            movie->GetFrame();
        }
        ASSERT_EQ(movie->GetMovieFlags() & MOVMovie::kFlagWaitingToOpen, 0u);
    }
    // The game's update, which leaves no current game behind: the game stays current here.
    void Update()
    {
        game->Update();
        kernel.SetCurrentGame(game);
    }
    // RGB of the window pixel at (x, y), y from the bottom.
    static std::vector<int> Pixel(int x, int y)
    {
        glFinish();
        const std::vector<uint8_t> p = ReadPixelRGBA(x, y);
        return {p[0], p[1], p[2]};
    }
    std::vector<std::string> AttachedInputs() const
    {
        std::vector<std::string> inputs;
        // 12 is the length of "AttachInput(" with its bracket, so calls of the renderer with other
        // names are left out.
        for (const std::string& call : PlatformTest::GetMediaRendererCalls())
            if (call.compare(0, 12, "AttachInput(") == 0) inputs.push_back(call);
        return inputs;
    }
    Results Run(const Call& call) { return ScriptCallRunner::Run(*host, "application", call, native); }

    Kernel&               kernel  = Kernel::GetInstance();
    ScopedEnv             env;
    TempDir               dir;
    ResourceFactory*      factory = nullptr;
    Game*                 game = nullptr;
    AIScriptHost*         host = nullptr;
    GamePlayer*           user = nullptr;
    MOVPlayerThread*      player = nullptr;
    std::string           clip; // "file://" and the absolute path of clips/a.ogg
    HostPlayer            hostPlayer;
    // Which adapter Run goes through: false for Lua, true for native. RunCases sets it for table
    // cases, and the refused-path test sets it by hand.
    bool                  native = false;
    std::vector<AIModel*> models;
    std::vector<Resource*> made;
    Scene*                scene = nullptr;
    // What a case's set-up saw, for its check.
    float     clock = 0.0f;
    uint32_t  flags = 0;
    // A movie on which a set-up took an extra reference; the check of the same case must release
    // it.
    MOVMovie* held  = nullptr;
    uint32_t  refs  = 0;
};

// A name, an optional set-up, the calls with their expected results, and an optional check that
// gets a text naming the case for its messages; nullptr leaves the set-up or the check out.
typedef ScriptCallRunner::SequenceCase<OverlayMovieTest> Case;

void RunCases(OverlayMovieTest& t, const std::vector<Case>& cases)
{
    // The reset stores the adapter before clearing, so that a check which calls t.Run itself goes
    // through the same adapter as its case.
    ScriptCallRunner::RunSequenceCases<OverlayMovieTest>(t, *t.host, "application", cases, [](OverlayMovieTest& f, bool native) {
        f.native = native;
        f.Fresh();
    });
}

Call Play(const char* name) { return {"playOverlayMovie", {name}}; }
// Takes an Arg rather than a C string, so that cases can also pass nil or a number as the path.
Call PlayFile(const Arg& path) { return {"playOverlayExternalMovie", {path}}; }
const Call kIsPlaying{"isOverlayMoviePlaying", {}};
const Call kStop{"stopOverlayMovie", {}};
} // namespace

TEST_F(OverlayMovieTest, PackedMoviesPlayOneAtATimeThroughBothAdapters)
{
    const auto playIntro = [](OverlayMovieTest& t) { t.PlayIntro(); };
    const std::vector<Case> cases = {
        {"Intro plays", nullptr, {{Play("Intro"), kTrue}, {kIsPlaying, kTrue}},
         [](OverlayMovieTest& t, const std::string& where) {
             // The overlay is the very object the factory finds under that name, not a second copy
             // of the movie.
             EXPECT_EQ(t.game->GetOverlayMovie(), t.Movie("Intro")) << where;
             EXPECT_EQ(t.game->GetOverlayPlayer(), Game::kOverlayPlayerEngine) << where;
             EXPECT_TRUE(t.game->GetOverlayMovie()->IsPlaying()) << where;
         }},
        {"Intro again goes on as it was",
         [](OverlayMovieTest& t) {
             t.PlayIntro();
             t.InstallHost(true);
             // Clock and flags are noted after the first picture and compared for equality
             // afterwards. Nothing steps the player in between, so a restart or a rewind by the
             // second call would show.
             t.clock = t.Movie("Intro")->GetClock();
             t.flags = t.Movie("Intro")->GetMovieFlags();
         },
         {{Play("Intro"), kTrue}},
         [](OverlayMovieTest& t, const std::string& where) {
             ASSERT_EQ(t.game->GetOverlayMovie(), t.Movie("Intro")) << where;
             // Without this the comparison below could pass with 0 on both sides and say nothing
             // about a restart.
             EXPECT_GT(t.clock, 0.0f) << where;
             EXPECT_EQ(t.Movie("Intro")->GetClock(), t.clock) << where;
             EXPECT_EQ(t.Movie("Intro")->GetMovieFlags(), t.flags) << where;
             // The stop hook was installed after Intro had started, so a stop made by the repeated
             // call would have been counted here.
             EXPECT_EQ(t.hostPlayer.stops, 0) << where;
         }},
        {"Other stops Intro",
         [](OverlayMovieTest& t) {
             t.PlayIntro();
             t.held = t.Movie("Intro");
             // The extra reference keeps Intro alive after the game drops it, so that its flags
             // can still be read. With the game's reference the count is 2 here, and it must be 1
             // once Other plays.
             t.held->AddRef();
             t.refs = t.held->GetRefCount();
         },
         {{Play("Other"), kTrue}, {kIsPlaying, kTrue}},
         [](OverlayMovieTest& t, const std::string& where) {
             EXPECT_EQ(t.game->GetOverlayMovie(), t.Movie("Other")) << where;
             EXPECT_TRUE((t.held->GetMovieFlags() & MOVMovie::kFlagStopped)) << where;
             EXPECT_TRUE((t.held->GetMovieFlags() & MOVMovie::kFlagRewind)) << where;
             EXPECT_EQ(t.held->GetRefCount(), t.refs - 1) << where;
             t.held->Release();
         }},
        {"a missing movie leaves none", playIntro, {{Play("Missing"), kFalse}, {kIsPlaying, kFalse}},
         [](OverlayMovieTest& t, const std::string& where) {
             // The failed call still ends what played before: the old overlay is not kept as a
             // fallback.
             EXPECT_EQ(t.game->GetOverlayMovie(), nullptr) << where;
             EXPECT_EQ(t.Movie("Intro"), nullptr) << where << ": the game's reference was its only one";
         }},
        {"the empty name stops the movie", playIntro, {{Play(""), kFalse}, {kIsPlaying, kFalse}}, nullptr},
        {"stop", playIntro, {{kStop, kNone}, {kIsPlaying, kFalse}, {kStop, kNone}, {kIsPlaying, kFalse}}, nullptr},
        // The name as given: a number is its text, anything else the empty name.
        {"a number names no movie", playIntro, {{{"playOverlayMovie", {5}}, kFalse}, {kIsPlaying, kFalse}}, nullptr},
    };
    RunCases(*this, cases);
}

TEST_F(OverlayMovieTest, ExternalFilesReachEveryPlayerAsOneResolvedPath)
{
    const std::string url = clip;
    TempDir           other;
    other.WriteFile("b.ogg", "movie");
    const std::string otherFile = std::filesystem::canonical(other.File("b.ogg")).string();
    const std::vector<Case> cases = {
        {"one file, three spellings", nullptr,
         {{PlayFile("clips/a.ogg"), kTrue}, {PlayFile(url), kTrue}, {PlayFile("clips//a.ogg"), kTrue}, {kIsPlaying, kTrue}},
         [url](OverlayMovieTest& t, const std::string& where) {
             // Three calls with a relative path, a file URL and a doubled slash reach the renderer
             // once, because they resolve to the path that is already playing.
             const std::vector<std::string> inputs = t.AttachedInputs();
             ASSERT_EQ(inputs.size(), 1u) << where;
             // 13 is the 12 characters of "AttachInput(" plus the comma after the path; whatever
             // arguments follow are not compared.
             EXPECT_EQ(inputs[0].compare(0, 13 + url.size(), "AttachInput(" + url + ","), 0) << where << ": " << inputs[0];
             EXPECT_STREQ(t.game->GetOverlayMovieName().Chars(), url.c_str()) << where;
             EXPECT_EQ(t.game->GetOverlayPlayer(), Game::kOverlayPlayerPlatform) << where;
         }},
        {"the game's data folder", [otherFile](OverlayMovieTest& t) { t.game->SetDataFolder(String(otherFile.substr(0, otherFile.rfind('/') + 1).c_str())); },
         {{PlayFile(otherFile.c_str()), kTrue}}, nullptr},
        {"it plays until the renderer reports its end", nullptr, {{PlayFile("clips/a.ogg"), kTrue}},
         [](OverlayMovieTest& t, const std::string& where) {
             INPDevice* input = Kernel::GetInstance().GetINPDevice();
             // The first pump and update leave the movie playing. The second pump brings the
             // renderer's end, which the input device remembers as HasMediaStopped, and the
             // overlay goes at the update after that.
             input->PumpPlatformEvents();
             t.Update();
             EXPECT_EQ(t.Run(kIsPlaying), kTrue) << where;
             input->PumpPlatformEvents();
             ASSERT_TRUE(input->HasMediaStopped()) << where;
             EXPECT_EQ(t.Run(kIsPlaying), kTrue) << where << ": until the game's next update";
             t.Update();
             EXPECT_EQ(t.Run(kIsPlaying), kFalse) << where;
         }},
        {"a host that plays it", [](OverlayMovieTest& t) { t.InstallHost(true); }, {{PlayFile("clips/a.ogg"), kTrue}, {kIsPlaying, kTrue}},
         [url](OverlayMovieTest& t, const std::string& where) {
             // The host is given the full file URL although the script passed a relative path, and
             // the platform's renderer is left alone.
             EXPECT_EQ(t.hostPlayer.starts, std::vector<std::string>{url}) << where;
             EXPECT_TRUE(t.AttachedInputs().empty()) << where;
         }},
        {"a host that refuses it", [](OverlayMovieTest& t) { t.InstallHost(false); }, {{PlayFile("./clips/a.ogg"), kFalse}, {kIsPlaying, kFalse}},
         [url](OverlayMovieTest& t, const std::string& where) { EXPECT_EQ(t.hostPlayer.starts, std::vector<std::string>{url}) << where; }},
    };
    RunCases(*this, cases);
}

TEST_F(OverlayMovieTest, PathsOutsideTheGamesFoldersAreRefusedWithoutOpeningThem)
{
    TempDir outside;
    outside.WriteFile("x.ogg", "movie");
    // The link's own path lies in the data folder and its target does not, so a comparison of the
    // path text alone would let it through.
    std::filesystem::create_symlink(outside.File("x.ogg"), dir.File("clips/link.ogg"));
    // Opening a pipe for reading blocks until a writer comes, and none does here; a call that
    // opened it would run into the Watchdog.
    ASSERT_EQ(mkfifo(dir.File("clips/pipe.ogg").c_str(), 0600), 0);
    // Absolute paths, a file URL, climbs with "..", a link, a folder, a pipe and a device. With
    // and without a host and through both adapters, the 8 paths make 32 runs.
    const char* const refused[] = {"/etc/hostname",     "file:///etc/hostname", "../x.ogg",       "clips/../../x.ogg",
                                   "clips/link.ogg",    "clips",                "clips/pipe.ogg", "/dev/stdin"};
    for (bool hosted : {false, true})
        for (bool adapter : {false, true})
            for (const char* path : refused)
            {
                const std::string where = std::string(adapter ? "native " : "Lua ") + (hosted ? "hosted " : "") + path;
                native                  = adapter;
                Fresh();
                if (hosted) InstallHost(true);
                // A movie plays beforehand, so the run also shows that a refused path stops it.
                PlayIntro();
                // Capturing starts after Intro has been started, so that the single entry expected
                // below can come from the refused call alone.
                LogCapture log;
                Results    got;
                {
                    // The inner block ends the watch right after the call, so the checks that
                    // follow do not use up its five seconds.
                    Watchdog watch(where);
                    got = Run(PlayFile(path));
                }
                EXPECT_EQ(got, kFalse) << where;
                ASSERT_EQ(log.Entries().size(), 1u) << where;
                EXPECT_EQ(log.Entries()[0].level, 'W') << where;
                EXPECT_EQ(log.Entries()[0].channel, uint32_t(kLogChannelScripting)) << where;
                // The warning quotes the path as the script spelled it, not its resolved form.
                EXPECT_EQ(log.Entries()[0].text, "application.playOverlayExternalMovie : '" + std::string(path) +
                                                     "' is outside the game's folders, not played")
                    << where;
                EXPECT_TRUE(AttachedInputs().empty()) << where;
                EXPECT_TRUE(hostPlayer.starts.empty()) << where;
                EXPECT_TRUE(game->GetOverlayMovieName().IsEmpty()) << where << ": the movie that played is stopped";
                EXPECT_EQ(Movie("Intro"), nullptr) << where;
            }

    // No path at all stops what plays, silently.
    const auto playIntro = [](OverlayMovieTest& t) { t.PlayIntro(); };
    // The check shared by the four cases below: the renderer was given nothing and no overlay is
    // left.
    const auto silent    = [](OverlayMovieTest& t, const std::string& where) {
        EXPECT_TRUE(t.AttachedInputs().empty()) << where;
        EXPECT_TRUE(t.game->GetOverlayMovieName().IsEmpty()) << where;
    };
    // One capture spans the four cases through both adapters and must still be empty at the end.
    LogCapture log;
    RunCases(*this, {{"empty", playIntro, {{PlayFile(""), kFalse}}, silent},
                     {"nil", playIntro, {{PlayFile(Arg::Nil()), kFalse}}, silent},
                     {"a number", playIntro, {{PlayFile(5), kFalse}}, silent},
                     {"nothing played before", nullptr, {{PlayFile(""), kFalse}, {kIsPlaying, kFalse}}, silent}});
    EXPECT_TRUE(log.Entries().empty());
}

TEST_F(OverlayMovieTest, WithoutAGameNothingPlays)
{
    // Runs after the reset, which makes the game current again, so each case below starts its
    // calls with no current game.
    const auto noGame = [](OverlayMovieTest& t) { Kernel::GetInstance().SetCurrentGame(nullptr); };
    RunCases(*this, {{"play a file", noGame, {{PlayFile("clips/a.ogg"), kFalse}}, nullptr},
                     {"play a movie", noGame, {{Play("Intro"), kFalse}}, nullptr},
                     {"stop", noGame, {{kStop, kNone}}, nullptr},
                     {"is playing", noGame, {{kIsPlaying, kFalse}}, nullptr}});
    // The last case left no current game; it is put back before the checks, which show that
    // neither the renderer nor the factory was asked for a movie.
    kernel.SetCurrentGame(game);
    EXPECT_TRUE(AttachedInputs().empty());
    EXPECT_EQ(Movie("Intro"), nullptr);
}

// Each update asks only the overlay's own player whether it has ended.
TEST_F(OverlayMovieTest, TheGamesUpdateEndsAnOverlayByWhatItsOwnPlayerSays)
{
    // The engine's movie lasts until its playback progress reads 1.
    PlayIntro();
    // Borrowed from the game, whose reference keeps the movie alive. The update that ends the
    // overlay gives that reference up, so the pointer is not used after it.
    MOVMovie* intro = game->GetOverlayMovie();
    ASSERT_LT(intro->GetPlaybackProgress(), 0.5f) << "frames must outweigh the headers";
    for (int i = 0; i < 3; ++i)
    {
        // Progress is still below 1, so repeated updates must leave the overlay as it is.
        game->Update();
        ASSERT_EQ(game->GetOverlayMovie(), intro) << i;
    }
    // At most 200 steps of 0.04 seconds, 8 seconds of movie time, so a movie that does not finish
    // fails the assertion below instead of looping on.
    for (int i = 0; i < 200 && intro->GetPlaybackProgress() < 1.0f; ++i)
    {
        player->StepMovies(0.04f);
        intro->GetFrame();
    }
    ASSERT_EQ(intro->GetPlaybackProgress(), 1.0f);
    // Reaching the end changes nothing by itself: the overlay keeps its name until the update on
    // the next line.
    EXPECT_STREQ(game->GetOverlayMovieName().Chars(), "Intro");
    game->Update();
    EXPECT_TRUE(game->GetOverlayMovieName().IsEmpty());
    EXPECT_EQ(game->GetOverlayMovie(), nullptr);

    // The host's overlay is the host's to end.
    InstallHost(true);
    // Called on the game directly and not through the script package, so the name reaches the host
    // as given, and no such file needs to exist.
    ASSERT_TRUE(game->PlayOverlayExternalMovie(String("a.mp4")));
    // Counted after the start, so that only stops caused by the three updates would make a
    // difference.
    const int stops = hostPlayer.stops;
    for (int i = 0; i < 3; ++i) game->Update();
    EXPECT_STREQ(game->GetOverlayMovieName().Chars(), "a.mp4");
    EXPECT_EQ(hostPlayer.stops, stops);
    EXPECT_EQ(game->GetOverlayPlayer(), Game::kOverlayPlayerHost);
}

// A handler plays the red movie over a scene that shows a blue box: the whole picture turns
// red while the movie plays, and the box comes back once the game's update has seen it end.
TEST_F(OverlayMovieTest, AHandlersMovieCoversTheSceneUntilItEnds)
{
    // The scene: a camera at the origin looking down -Z at a box that fills the view and shows
    // its emissive blue, on black.
    scene = VEK_NEW(Scene, kMemoryTagNone);
    // Colours are written as red, green, blue and alpha from the highest byte down: 0x000000FF is
    // opaque black, and the box's 0x0000FFFF is opaque blue.
    scene->SetBackgroundColor(0x000000FF);
    scene->SetAmbientColor(0x000000FF);
    const auto add = [&](uint32_t kinds, const Vector3& at) {
        // Creates an object, places it and gives it to the scene. The scene's reference keeps it
        // alive after the Release here, so the returned pointer is borrowed and good while the
        // scene holds the object.
        Object* o = kernel.GetObjectFactory()->CreateObject(kinds, 0);
        o->SetStateFlag(Object::kStateVisible, true);
        o->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        EXPECT_TRUE(scene->AddObject(o));
        o->Release();
        o->UpdateGlobalTransform(true);
        return o;
    };
    Object*   camera = add(ObjectAttributes::kTypeCamera, Vector3(0.0f, 0.0f, 0.0f));
    GFXMesh*  mesh   = static_cast<GFXMesh*>(factory->CreateTemporaryResource(kResourceTypeMesh));
    ASSERT_NE(mesh, nullptr);
    // Kept in made, from which TearDown gives back the reference; the blue material is handled the
    // same way.
    made.push_back(mesh);
    ASSERT_TRUE(GFXMeshGenerator::GetInstance().BuildBox(mesh->AddSubset(), Vector3(4.0f, 4.0f, 4.0f), Vector3(0.0f, 0.0f, 0.0f)));
    mesh->UpdateBoundingVolumesFromSubsetBoxes();
    GFXMaterial* blue = static_cast<GFXMaterial*>(factory->CreateTemporaryResource(kResourceTypeMaterial));
    ASSERT_NE(blue, nullptr);
    made.push_back(blue);
    blue->SetEmissive(0x0000FFFF);
    Object* box = add(ObjectAttributes::kTypeShape, Vector3(0.0f, 0.0f, -3.0f));
    ASSERT_TRUE(box->GetShapeAttributes()->SetMesh(mesh));
    box->GetShapeAttributes()->GetMeshInstance()->SetSubsetMaterial(0, blue);
    // Computed once the mesh is attached and its own volumes are set, since the object's bounds
    // come from them.
    box->ComputeBoundingVolumes();
    user->SetScene(scene);
    user->SetActiveCamera(camera);
    // Defines rec, which both handlers call, so it has to run before them; ReadLog later returns
    // one row for each recorded call.
    ASSERT_TRUE(host->RunString(AIScriptKit::kRecorder));
    models.push_back(AIScriptKit::BuildModel(
        dir, AIScriptKit::ModelRecipe("Viewer", {}, {}, {},
                                      {{"onPlay", "function Viewer.onPlay() rec(application.playOverlayMovie(\"Intro\")) end"},
                                       {"onAsk", "function Viewer.onAsk() rec(application.isOverlayMoviePlaying()) end"}})));
    ASSERT_NE(models.back(), nullptr);
    ASSERT_TRUE(host->RegisterModel(models.back()));
    AIInstance* viewer = user->GetAIController()->AddInstance(models.back());
    ASSERT_NE(viewer, nullptr);

    // Makes the game current before rendering and waits for the drawing to finish, so that pixels
    // read afterwards belong to this frame.
    const auto frame = [&] {
        kernel.SetCurrentGame(game);
        kernel.Render(false);
        glFinish();
    };
    // Returns how many of the 1024 pixels do not have the wanted colour; 0 means the whole window
    // does. Red has wide limits because the noisy picture went through lossy coding, while the
    // plainly emissive blue may be off by 10 at most.
    const auto wholePicture = [&](bool red) {
        int wrong = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
            {
                const std::vector<int> p = Pixel(x, y);
                const bool isRed = p[0] >= 150 && p[1] <= 100 && p[2] <= 100;
                const bool isBlue = p[0] <= 10 && p[1] <= 10 && p[2] >= 245;
                if (red ? !isRed : !isBlue) ++wrong;
            }
        return wrong;
    };

    frame();
    // The box must be visible before the movie starts; otherwise its return at the end would prove
    // nothing.
    EXPECT_EQ(Pixel(kSize / 2, kSize / 2), (std::vector<int>{0, 0, 255}));
    EXPECT_TRUE(viewer->CallHandler("onPlay", 0, nullptr));
    MOVMovie* intro = game->GetOverlayMovie();
    ASSERT_NE(intro, nullptr);
    intro->GetFrame();
    player->StepMovies(0.04f);
    frame();
    EXPECT_EQ(wholePicture(true), 0) << "the movie's first picture";

    for (int i = 0; i < 3; ++i)
    {
        player->StepMovies(0.04f);
        frame();
        EXPECT_EQ(wholePicture(true), 0) << "picture " << i + 1;
    }
    // Asked while the movie plays, which records the second "true" of the log checked at the end.
    EXPECT_TRUE(viewer->CallHandler("onAsk", 0, nullptr));

    for (int i = 0; i < 200 && intro->GetPlaybackProgress() < 1.0f; ++i)
    {
        player->StepMovies(0.04f);
        frame();
    }
    ASSERT_EQ(intro->GetPlaybackProgress(), 1.0f);
    // This update sees the finished movie and drops the overlay, then the helper makes the game
    // current again for the frame and the handler that follow.
    Update();
    frame();
    EXPECT_EQ(wholePicture(false), 0) << "the box again";
    EXPECT_TRUE(viewer->CallHandler("onAsk", 0, nullptr));
    // One row each for the play call, the question during the movie and the question after its
    // end.
    EXPECT_EQ(AIScriptKit::ReadLog(host->GetLuaState()),
              (std::vector<std::vector<std::string>>{{"true"}, {"true"}, {"false"}}));
}

TEST_F(OverlayMovieTest, AskingWhetherAMoviePlaysAllocatesNothing)
{
    // With a movie playing, the repeated question takes the path that finds an overlay, not the
    // early way out without one.
    PlayIntro();
    ScriptCallRunner::ExpectRepeatedCallsAllocateNothing(*host, "application", kIsPlaying);
}
