/*
 * Drives a Game through start, pause, resume, stop, restart and quit on an initialised Kernel, and
 * checks the flags, events, sound state, users and runtime objects that result. The fixture hooks
 * the game's message manager so that sent events land in one shared vector, which the tests
 * compare and then empty. Events depend on the frame: pausing, resuming or joining before the
 * first update announces nothing at that point, so most tests run one update before they expect
 * any. The last test measures how the cost of releasing or resetting a game grows with its object
 * count.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "support/AIScriptKit.h"
#include "support/CostRatio.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/UserEventWatch.h"

namespace
{
using UserEventWatch::Seen;
using UserEventWatch::Watch;

// SetUp turns each name into a handler of the Watcher model, with an empty script function to
// match.
const char* const kEvents[] = {"onApplicationWillPause", "onApplicationHasResumed", "onApplicationWillQuit", "onUserEnterSession",
                               "onUserLeaveSession", "onUserIDChange"};

// A kernel with a running sound device, and a game whose user AI model "Watcher" handles the
// application and session events; the model is saved, so the reset of every start reloads it.
class GameLife : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The kernel comes up before the data path, the sound device, the model and the game,
        // which are all set up on top of it.
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        std::filesystem::create_directories(dir.File("Resources/AIModels"));
        kernel.GetSNDDevice()->Init();
        ASSERT_TRUE(kernel.GetSNDDevice()->IsInitialized());
        std::vector<AIScriptKit::HandlerRecipe> handlers;
        // The name is both the handler's key and part of its source: "onUserIDChange" gives
        // "function Watcher.onUserIDChange(...) end". The bodies stay empty because the tests
        // observe events through the intercept hook and not through the script.
        for (const char* e : kEvents) handlers.emplace_back(e, std::string("function Watcher.") + e + "(...) end");
        model = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe("Watcher", {}, {}, {}, handlers));
        ASSERT_TRUE(model->Save());
        game = VEK_NEW(Game, kMemoryTagNone);
        ASSERT_TRUE(game->AddAIModel(model));
        // The hook keeps the address of seen, so the vector has to outlive the game; TearDown
        // releases the game while the fixture's members still exist.
        game->GetMessageManager().SetInterceptHook(&Watch, &seen);
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the game goes first, then the fixture's own reference to the
        // model, and the kernel last.
        game->Release();
        model->Release();
        kernel.Shutdown();
    }
    // Returns the event names in order of arrival and empties the record, so a second call reports
    // only what came after the first.
    std::vector<std::string> Events()
    {
        std::vector<std::string> names;
        for (const Seen& s : seen) names.push_back(s.event);
        seen.clear();
        return names;
    }
    // Brings the game into a state after one update: 0 stopped, 1 running, 2 paused.
    void Reach(int state)
    {
        // All three states pass through a start and one full update, so state 0 is a game that has
        // run and stopped, not a fresh one. The update matters for state 2 as well, since a pause
        // in the first frame sends no event. Whatever was sent on the way is dropped at the end.
        game->Start();
        game->Update();
        if (state == 2) game->Pause();
        if (state == 0) game->Stop();
        seen.clear();
    }

    // The one kernel instance is shared by all tests in the process, hence the full Init and
    // Shutdown around each test.
    Kernel&           kernel = Kernel::GetInstance();
    TempDir           dir;
    AIModel*          model = nullptr;
    Game*             game  = nullptr;
    std::vector<Seen> seen;
};

// Quit hook whose user data must point to an int that lives as long as the hook can fire.
void CountQuit(Game*, void* userData) { ++*static_cast<int*>(userData); }
}

TEST_F(GameLife, StateTableWithTheEventsEachRowSends)
{
    struct Row
    {
        const char*                name;
        // Uses the state numbers of Reach: 0 stopped, 1 running, 2 paused.
        int                        from;
        std::function<void(Game*)> operation;
        // The sound flag is listed apart from paused because the two can differ: "paused start"
        // ends unpaused with the sound still suspended.
        bool                       running, paused, soundSuspended;
        std::vector<std::string>   events; // delivered by the operation and the update after it
    };
    // Example: "restart request" begins running with no events recorded. The operation only marks
    // the request; the update then stops the game, which sends onApplicationWillQuit, and starts
    // it again, so the row ends running.
    const Row rows[] = {
        {"stopped start", 0, [](Game* g) { g->Start(); }, true, false, false, {}},
        {"stopped resume starts", 0, [](Game* g) { g->Resume(); }, true, false, false, {}},
        {"running pause", 1, [](Game* g) { g->Pause(); }, false, true, true, {"onApplicationWillPause"}},
        {"paused resume", 2, [](Game* g) { g->Resume(); }, true, false, false, {"onApplicationHasResumed"}},
        {"running resume runs the steps again", 1, [](Game* g) { g->Resume(); }, true, false, false, {"onApplicationHasResumed"}},
        // Only the flags change: the sound stays suspended.
        {"paused start", 2, [](Game* g) { g->Start(); }, true, false, true, {}},
        {"running stop", 1, [](Game* g) { g->Stop(); }, false, false, false, {"onApplicationWillQuit"}},
        // The player (not run mode 0) leaves the sound suspended.
        {"paused stop", 2, [](Game* g) { g->Stop(); }, false, false, true, {"onApplicationWillQuit"}},
        {"stopped stop", 0, [](Game* g) { g->Stop(); }, false, false, false, {}},
        {"stopped pause", 0, [](Game* g) { g->Pause(); }, false, false, false, {}},
        {"restart request", 1, [](Game* g) { g->SetRestartRequest(); }, true, false, false, {"onApplicationWillQuit"}},
        {"quit request", 1, [](Game* g) { g->SetQuitRequest(); }, false, false, false, {"onApplicationWillQuit"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Reach(row.from);
        row.operation(game);
        // The requests are served, and the resume's event delivered, by the next update.
        if (game->IsRunning() || game->IsRestartRequested() || game->IsQuitRequested()) game->Update();
        // These checks are non-fatal, so a failing row still reaches the clean-up below and the
        // remaining rows run.
        EXPECT_EQ(game->IsRunning(), row.running);
        EXPECT_EQ(game->IsPaused(), row.paused);
        EXPECT_EQ(kernel.GetSNDDevice()->IsSuspended(), row.soundSuspended);
        EXPECT_EQ(Events(), row.events);
        game->Stop();
        // Stop does not always resume the sound. After "paused stop" the device is still
        // suspended, and without this line "stopped stop", which expects false, would inherit
        // that.
        kernel.GetSNDDevice()->Suspend(false);
        seen.clear();
    }
}

TEST_F(GameLife, PauseThenStopDeliversBothEventsAndLogsThem)
{
    // Capturing begins before the start, so the check for absent log lines covers the whole first
    // frame.
    LogCapture capture;
    game->Start();
    // The first frame: nothing is announced yet.
    game->Pause();
    game->Resume();
    EXPECT_EQ(Events(), std::vector<std::string>());
    EXPECT_FALSE(capture.Contains("Sent application message"));

    // This update also proves that the early resume was not merely postponed: an
    // onApplicationHasResumed sent here would show up in the next event list.
    EXPECT_EQ(game->Update(), 1u);
    game->Pause();
    game->Stop();
    // No update runs after the pause or the stop, so both events must have been delivered inside
    // those calls.
    EXPECT_EQ(Events(), std::vector<std::string>({"onApplicationWillPause", "onApplicationWillQuit"}));
    EXPECT_TRUE(capture.Contains("Sent application message: onApplicationWillPause to user: 0"));
    EXPECT_TRUE(capture.Contains("Sent application message: onApplicationWillQuit to user: 0"));
    EXPECT_EQ(game->GetLocalPlayer(), nullptr);
    EXPECT_EQ(game->GetFrameCount(), 0u);
}

TEST_F(GameLife, QuitRequestEndsTheFrameAndRestartRunsItWhole)
{
    int quits = 0;
    game->SetQuitHook(&CountQuit, &quits);
    game->Start();
    game->Update();
    game->SetRestartRequest();
    // The count goes from 1 to 0 in the stop and back to 1 in the frame that follows the new
    // start, all within this one call.
    EXPECT_EQ(game->Update(), 1u);
    // Stopped, started and updated once: a fresh local user and a completed frame.
    EXPECT_TRUE(game->IsRunning());
    EXPECT_EQ(game->GetFrameCount(), 1u);
    EXPECT_NE(game->GetLocalPlayer(), nullptr);
    // A restart sends onApplicationWillQuit to the user, but the quit hook is kept for a real
    // quit.
    EXPECT_EQ(quits, 0);

    game->SetQuitRequest();
    EXPECT_EQ(game->Update(), 1u);
    EXPECT_FALSE(game->IsRunning());
    // Unlike the restart, no new frame follows the stop, so the count stays at 0 although the
    // update still returns 1.
    EXPECT_EQ(game->GetFrameCount(), 0u);
    EXPECT_EQ(quits, 1);
}

TEST_F(GameLife, StartMakesTheLocalUserWithItsModelsAndObjects)
{
    ObjectModel* body   = VEK_NEW(ObjectModel, kMemoryTagNone);
    ObjectModel* camera = VEK_NEW(ObjectModel, kMemoryTagNone);
    body->SetName(String("Body"));
    camera->SetName(String("Eye"));
    ASSERT_TRUE(body->CreateDefaultObject(0));
    ASSERT_TRUE(camera->CreateDefaultObject(ObjectAttributes::kTypeCamera));
    game->SetUserMainObjectModel(body);
    game->SetUserCameraModel(camera);
    // One reference belongs to this test and one to the game.
    EXPECT_EQ(body->GetRefCount(), 2u);

    ASSERT_TRUE(game->Start());
    GamePlayer* user = game->GetLocalPlayer();
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->GetUserID(), 0u);
    EXPECT_TRUE(user->IsLocal());
    ASSERT_EQ(user->GetAIController()->GetInstanceCount(), 1u);
    EXPECT_EQ(user->GetAIController()->GetInstanceAt(0)->GetModel(), model);
    ASSERT_NE(user->GetMainObject(), nullptr);
    ASSERT_NE(user->GetMainCamera(), nullptr);
    // The main object takes its runtime ID before the camera, so the two are consecutive.
    EXPECT_EQ(user->GetMainObject()->GetID(), 0x80000008u);
    EXPECT_EQ(user->GetMainCamera()->GetID(), 0x80000009u);
    EXPECT_EQ(game->FindObject(0x80000009u, 0), user->GetMainCamera());

    // A stop lets the user and its objects go; the models stay with the game.
    game->Stop();
    EXPECT_TRUE(game->GetRuntimeObjects().IsEmpty());
    EXPECT_EQ(game->GetNextRuntimeID(), Game::kFirstRuntimeID);
    // Passing null makes the game give up its reference, taking the count from 2 to 1; the test's
    // own Release calls follow.
    game->SetUserMainObjectModel(nullptr);
    game->SetUserCameraModel(nullptr);
    EXPECT_EQ(body->GetRefCount(), 1u);
    body->Release();
    camera->Release();
}

TEST_F(GameLife, SessionEventsFromTheSecondUpdateOn)
{
    game->Start();
    // Joins before the first update, which by itself announces nothing.
    ASSERT_NE(game->CreatePlayer(1, Game::kAnyRuntimeID, Game::kAnyRuntimeID), nullptr);
    game->Update();
    EXPECT_EQ(Events(), std::vector<std::string>());

    // User 2 comes and goes within one frame: nobody hears of it.
    ASSERT_NE(game->CreatePlayer(2, Game::kAnyRuntimeID, Game::kAnyRuntimeID), nullptr);
    EXPECT_TRUE(game->DestroyPlayer(2));
    ASSERT_NE(game->CreatePlayer(3, Game::kAnyRuntimeID, Game::kAnyRuntimeID), nullptr);
    game->Update();
    // User 1 joined before the first update and is announced now; only the local user 0 has
    // the model.
    ASSERT_EQ(seen.size(), 2u);
    // The recipient is user 0, while the event's number carries the ID of the user who joined: 1
    // first, then 3. A size of two also shows that user 2 was never mentioned.
    EXPECT_EQ(seen[0].event, "onUserEnterSession");
    EXPECT_EQ(seen[0].user, 0u);
    EXPECT_EQ(seen[0].numbers, std::vector<float>({1.0f}));
    EXPECT_EQ(seen[1].numbers, std::vector<float>({3.0f}));
    seen.clear();

    EXPECT_TRUE(game->DestroyPlayer(3));
    game->Update();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, "onUserLeaveSession");
    EXPECT_EQ(seen[0].numbers, std::vector<float>({3.0f}));
}

TEST_F(GameLife, StopWhileTheKernelStopsKeepsTheFlags)
{
    game->Start();
    game->Update();
    // With the kernel stopping, Stop still sends the quit event but leaves the running flag and
    // the local user in place.
    kernel.RequestStop();
    game->Stop();
    EXPECT_TRUE(game->IsRunning());
    EXPECT_NE(game->GetLocalPlayer(), nullptr);
    EXPECT_EQ(Events(), std::vector<std::string>({"onApplicationWillQuit"}));
}

TEST_F(GameLife, ResetDropsTheMessagesPausedScenesHold)
{
    ASSERT_TRUE(game->AddSceneReference(String("Level"), 0));
    Scene* scene = game->GetScene(CRC32::ComputeString("Level", 0));
    ASSERT_NE(scene, nullptr);
    // Keeps the scene pointer valid across the stop and start; the Release at the end matches it.
    scene->AddRef();
    game->Start();
    Object* crate = kernel.GetObjectFactory()->CreateObject(0, 0x80000100u);
    ASSERT_TRUE(game->AddRuntimeObject(crate->GetID(), crate));
    scene->AddObject(crate);
    MessageManager& messages = game->GetMessageManager();
    // The argument is pushed before the post, which takes no argument list of its own.
    messages.PushStringArgument("onHit");
    messages.PostMessage(crate, String("Crate"), MessageManager::kObjectEvent, 1.0f);
    // The scene pauses: it takes the record over.
    messages.ImportMessages(*scene, scene->GetMessageBuffer());
    // Guards the test against passing for nothing: the zero size expected after the restart means
    // something only if the buffer held a record.
    ASSERT_GT(scene->GetMessageBuffer().GetSize(), 0u);

    game->Stop();
    game->Start();
    EXPECT_EQ(scene->GetMessageBuffer().GetSize(), 0u);
    EXPECT_EQ(messages.GetDelayedQueue().GetSize(), 0u);
    crate->Release();
    scene->Release();
}

// A start during which no memory can be had makes no local user, yet the game runs, and its
// update runs no AI; the next start makes the user.
TEST_F(GameLife, AStartWhoseLocalUserCannotBeMadeStillRuns)
{
    Memory::FailNextAllocations(0xFFFFFFFFu);
    const bool started = game->Start();
    // Allocation is restored before any check, so only Start runs under the failure.
    Memory::FailNextAllocations(0);
    EXPECT_TRUE(started);
    EXPECT_TRUE(game->IsRunning());
    EXPECT_EQ(game->GetLocalPlayer(), nullptr);
    EXPECT_TRUE(game->GetLocalUsers().IsEmpty());
    EXPECT_EQ(game->Update(), 1u);
    EXPECT_EQ(game->Update(), 1u);

    game->Stop();
    EXPECT_TRUE(game->Start());
    ASSERT_NE(game->GetLocalPlayer(), nullptr);
    EXPECT_EQ(game->GetLocalPlayer()->GetAIController()->GetInstanceCount(), 1u);
}

TEST_F(GameLife, ReleasingOrResettingAGameCostsTimeLinearInItsRuntimeObjects)
{
    // Games of 8,192 and of 65,536 runtime objects, all in a scene of the game: the larger
    // may take at most ten times as long to release or reset.
    const char* const ways[] = {"release", "reset"};
    for (const char* way : ways)
    {
        double seconds[2];
        for (int large = 0; large < 2; ++large)
        {
            const uint32_t count = large ? 65536 : 8192;
            // A new game is built for every measurement, apart from the fixture's game.
            Game*          other = VEK_NEW(Game, kMemoryTagNone);
            ASSERT_TRUE(other->AddSceneReference(String("Level"), 0));
            Scene* scene = other->GetScene(CRC32::ComputeString("Level", 0));
            ASSERT_NE(scene, nullptr);
            for (uint32_t k = 0; k < count; ++k)
            {
                Object* o = kernel.GetObjectFactory()->CreateObject(0, 0x80000100u + k);
                ASSERT_TRUE(other->AddRuntimeObject(o->GetID(), o));
                ASSERT_TRUE(scene->AddObject(o));
                o->Release(); // the game's table keeps it
            }
            // Only the release or reset is timed; building the objects stays outside. In the
            // "release" case the game must not be touched afterwards.
            seconds[large] = CostRatio::Seconds([&] {
                if (std::string(way) == "reset") other->Reset();
                else other->Release();
            });
            if (std::string(way) == "reset")
            {
                // A reset empties the object table but leaves the game alive, so its final release
                // happens here, untimed.
                EXPECT_EQ(other->GetRuntimeObjects().GetCount(), 0u);
                other->Release();
            }
        }
        const std::string what = std::string(way) + " of games of 8,192 and 65,536 runtime objects";
        // 65,536 / 8,192 = 8 is the growth a linear cost would show, and the slack of 10 / 8 =
        // 1.25 raises the limit to ten. A quadratic cost would grow about 64 times.
        EXPECT_TRUE(CostRatio::Check(what.c_str(), seconds[0], seconds[1], 8.0, 10.0 / 8.0));
    }
}
