/*
 * Checks what a user of a game holds and does: its settings, its references on objects, its moves
 * between scenes, and the preloading of a scene. Apart from the first test, each one runs on a
 * fixture that starts the kernel on a temporary directory, then a game with the scenes Hall and
 * Yard. Tests place users in scenes and run the game's update, which delivers the resulting events
 * to an intercept hook. The hook records them in a list that the tests read and empty with Take.
 * Expected reference counts include the one the fixture keeps on each object until teardown.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "support/AIScriptKit.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/UserEventWatch.h"

namespace
{
using UserEventWatch::Seen;
using UserEventWatch::Watch;

// A started game (local user 0 runs the model "Watcher", which handles the scene user events)
// with two scenes it references.
class GamePlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        std::filesystem::create_directories(dir.File("Resources/AIModels"));
        std::vector<AIScriptKit::HandlerRecipe> handlers;
        // The handler bodies are empty, as in "function Watcher.onUserEnterScene(...) end",
        // because the tests observe events through the intercept hook and not through Lua.
        for (const char* e : {"onUserEnterScene", "onUserLeaveScene"})
            handlers.emplace_back(e, std::string("function Watcher.") + e + "(...) end");
        model = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe("Watcher", {}, {}, {}, handlers));
        ASSERT_TRUE(model->Save());
        game = VEK_NEW(Game, kMemoryTagNone);
        ASSERT_TRUE(game->AddAIModel(model));
        for (const char* name : {"Hall", "Yard"}) ASSERT_TRUE(game->AddSceneReference(String(name), 0));
        // The game finds a scene by the CRC32 of its name, so the name hashed here must match the
        // one given to AddSceneReference.
        hall = game->GetScene(CRC32::ComputeString("Hall", 0));
        yard = game->GetScene(CRC32::ComputeString("Yard", 0));
        ASSERT_TRUE(hall && yard);
        ASSERT_TRUE(game->Start());
        // The hook keeps the address of the list, so the list must be a fixture member that
        // outlives every update made by a test.
        game->GetMessageManager().SetInterceptHook(&Watch, &seen);
    }
    // The kernel shuts down last, after everything that was created while it was running has been
    // released.
    void TearDown() override
    {
        for (Object* o : objects) o->Release();
        game->Release();
        model->Release();
        kernel.Shutdown();
    }
    // The fixture owns the creation reference and gives it back in TearDown, so a test must not
    // release the result. The argument selects the attributes, such as a camera or a group; 0
    // gives a plain object.
    Object* NewObject(uint32_t kinds = 0)
    {
        Object* o = kernel.GetObjectFactory()->CreateObject(kinds, 0);
        objects.push_back(o);
        return o;
    }
    // A local user running the watcher model.
    GamePlayer* NewWatchingUser(uint32_t id)
    {
        GamePlayer* user = game->CreatePlayer(id, Game::kAnyRuntimeID, Game::kAnyRuntimeID);
        user->GetAIController()->AddInstance(model);
        return user;
    }
    // Swapping empties the list in place: the hook's pointer stays valid, and the next call
    // returns just the events recorded since this one.
    std::vector<Seen> Take()
    {
        std::vector<Seen> taken;
        taken.swap(seen);
        return taken;
    }

    // The kernel is one shared instance, which is why each test has to initialise it and shut it
    // down again.
    Kernel&              kernel = Kernel::GetInstance();
    TempDir              dir;
    AIModel*             model = nullptr;
    Game*                game  = nullptr;
    Scene*               hall  = nullptr;
    Scene*               yard  = nullptr;
    std::vector<Object*> objects;
    std::vector<Seen>    seen;
};
}

TEST(GamePlayer, NewUserAndItsSettings)
{
    // Made directly, without a game or an initialised kernel, so the values below are the
    // constructor's own.
    GamePlayer* user = VEK_NEW(GamePlayer, kMemoryTagNone);
    // This bit is the rendering flag: the end of the test sees it go to 0 and back to 0x8 with
    // EnableRendering.
    EXPECT_EQ(user->GetFlags(), 0x8u);
    EXPECT_EQ(user->GetUserID(), 0xFFFFFFFFu);
    EXPECT_EQ(user->GetRenderPriority(), 127);
    EXPECT_EQ(user->GetClearMode(), GamePlayer::kClearModeDefault);
    EXPECT_EQ(user->GetDisplay(), 0);
    EXPECT_STREQ(user->GetEnvironmentName().Chars(), "Default");
    EXPECT_EQ(user->GetEnvironmentStatus(), GamePlayer::kEnvironmentIdle);
    EXPECT_EQ(user->GetLocalSoundSourceReferenceDistance(), 1.0f);
    EXPECT_EQ(user->GetLocalSoundSourceRolloffFactor(), 1.0f);
    // The status is -1 with no preloading, 0 while one is waiting, and 1 once it has finished or
    // been abandoned.
    EXPECT_EQ(user->GetScenePreloadingStatus(), -1.0f);
    // The pointer refers to the user's own storage, so the checks after each SetViewport read the
    // new values through it without fetching it again.
    const float* v = user->GetViewport();
    EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{0, 0, 1, 1}));

    const float rect[4] = {0.25f, 0.5f, 0.5f, 0.25f};
    user->SetViewport(rect);
    EXPECT_EQ(std::vector<float>(v, v + 4), std::vector<float>(rect, rect + 4));
    // Null is accepted and restores the full viewport.
    user->SetViewport(nullptr);
    EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{0, 0, 1, 1}));

    // Negative factors are clamped rather than refused: -3 and -0.5 both read back as 0, while 2.5
    // is stored unchanged.
    user->SetLocalSoundSourceRolloffFactor(-3.0f);
    user->SetLocalSoundSourceReferenceDistance(-0.5f);
    EXPECT_EQ(user->GetLocalSoundSourceRolloffFactor(), 0.0f);
    EXPECT_EQ(user->GetLocalSoundSourceReferenceDistance(), 0.0f);
    user->SetLocalSoundSourceRolloffFactor(2.5f);
    EXPECT_EQ(user->GetLocalSoundSourceRolloffFactor(), 2.5f);

    user->EnableRendering(false);
    EXPECT_FALSE(user->IsRenderingEnabled());
    EXPECT_EQ(user->GetFlags(), 0u);
    user->EnableRendering(true);
    EXPECT_EQ(user->GetFlags(), 0x8u);
    user->Release();
}

TEST_F(GamePlayerTest, ObjectsOfTheUserAreCountedAndMarked)
{
    GamePlayer* user   = game->GetLocalPlayer();
    Object*     camera = NewObject(ObjectAttributes::kTypeCamera);
    Object*     other  = NewObject(ObjectAttributes::kTypeCamera);
    Object*     box    = NewObject();

    // The user takes a reference on each object it is given, which raises the count from the
    // fixture's 1 to 2.
    user->SetMainObject(box);
    user->SetMainCamera(camera);
    user->SetActiveCamera(other);
    EXPECT_TRUE(box->TestStateFlag(Object::kStateTemporary));
    EXPECT_TRUE(camera->TestStateFlag(Object::kStateTemporary));
    EXPECT_TRUE(other->GetActivityFlags() & Object::kActivityActive);
    // One reference is the fixture's and the other the active camera's.
    EXPECT_EQ(other->GetRefCount(), 2u);

    // Not a camera: the active camera becomes none and the previous one is let go.
    user->SetActiveCamera(box);
    EXPECT_EQ(user->GetActiveCamera(), nullptr);
    EXPECT_EQ(other->GetRefCount(), 1u);
    // The main camera follows the same rule: an object without camera attributes empties the slot,
    // and the old camera drops from 2 references to 1.
    user->SetMainCamera(box);
    EXPECT_EQ(user->GetMainCamera(), nullptr);
    EXPECT_EQ(camera->GetRefCount(), 1u);

    // The sound source takes any object, once.
    user->SetLocalSoundSourceObject(box);
    // Setting the same object again must not take a second reference; the count below would then
    // be 4 instead of 3.
    user->SetLocalSoundSourceObject(box);
    EXPECT_EQ(user->GetLocalSoundSourceObject(), box);
    EXPECT_EQ(box->GetRefCount(), 3u); // the test, the main object, the sound source
    // Null clears the sound source and releases its reference. The box keeps two, the fixture's
    // and the main object's.
    user->SetLocalSoundSourceObject(nullptr);
    EXPECT_EQ(box->GetRefCount(), 2u);
}

TEST_F(GamePlayerTest, DiffusionListAndMicrophone)
{
    GamePlayer* user = game->GetLocalPlayer();
    // The flag is cleared first, so that finding it set later can only be the work of the calls in
    // between.
    user->SetFlags(user->GetFlags() & ~uint32_t(GamePlayer::kFlagDiffusionChanged));
    user->EmptyDiffusionList(); // already empty: nothing changed
    EXPECT_FALSE(user->GetFlags() & GamePlayer::kFlagDiffusionChanged);

    EXPECT_TRUE(user->AddToDiffusionList(7));
    EXPECT_TRUE(user->AddToDiffusionList(9));
    // Adding an identifier already in the list succeeds without a second entry, so 7, 9, 7 leaves
    // a count of 2.
    EXPECT_TRUE(user->AddToDiffusionList(7));
    EXPECT_EQ(user->GetDiffusionList().GetCount(), 2u);
    EXPECT_TRUE(user->GetFlags() & GamePlayer::kFlagDiffusionChanged);

    user->SetFlags(user->GetFlags() & ~uint32_t(GamePlayer::kFlagDiffusionChanged));
    // Removing an identifier that is not in the list leaves both the list and the changed flag
    // alone.
    user->RemoveFromDiffusionList(8);
    EXPECT_EQ(user->GetDiffusionList().GetCount(), 2u);
    EXPECT_FALSE(user->GetFlags() & GamePlayer::kFlagDiffusionChanged);
    user->RemoveFromDiffusionList(7);
    ASSERT_EQ(user->GetDiffusionList().GetCount(), 1u);
    EXPECT_EQ(user->GetDiffusionList()[0], 9u);
    EXPECT_TRUE(user->GetFlags() & GamePlayer::kFlagDiffusionChanged);

    // The device runs, but no microphone stream exists here: nothing is read or touched.
    kernel.GetSNDDevice()->Init();
    ASSERT_TRUE(kernel.GetSNDDevice()->IsInitialized());
    EXPECT_FALSE(kernel.GetSNDDevice()->IsMicrophoneDiffusing());
    Buffer   out;
    // The outputs start at 9, which differs from the device's codec 1 and rate 11025, so a failed
    // read that still wrote to them would show.
    uint8_t  codec = 9;
    uint16_t rate  = 9;
    EXPECT_FALSE(user->ReadMicrophoneData(out, codec, rate));
    EXPECT_EQ(out.GetSize(), 0u);
    EXPECT_EQ(codec, 9);
    EXPECT_EQ(rate, 9);
    EXPECT_EQ(kernel.GetSNDDevice()->GetMicrophoneCodec(), 1);
    EXPECT_EQ(kernel.GetSNDDevice()->GetMicrophoneRate(), 11025);
}

TEST_F(GamePlayerTest, ScenePreloadingRules)
{
    GamePlayer* user = game->GetLocalPlayer();
    user->SetScene(hall);
    const Array<String> none;
    EXPECT_FALSE(user->StartScenePreloading(hall, none, 1)); // the current scene
    // A refused request leaves no trace: no pending scene, and the status stays at -1.
    EXPECT_EQ(user->GetPreloadingScene(), nullptr);
    EXPECT_EQ(user->GetScenePreloadingStatus(), -1.0f);

    // The yard's file is requested from the file manager and awaited.
    EXPECT_TRUE(user->StartScenePreloading(yard, none, 0));
    EXPECT_EQ(user->GetPreloadingScene(), yard);
    {
        LogCapture log;
        // Asking again for the scene this user is already preloading counts as success and logs
        // nothing, unlike the refusal at the end of this test.
        EXPECT_TRUE(user->StartScenePreloading(yard, none, 1)); // already preloading: at once
        EXPECT_FALSE(log.ContainsSubstring("already preloading"));
    }
    // Entering the current scene again forgets the preloading scene, without resetting it.
    user->SetScene(hall);
    EXPECT_EQ(user->GetPreloadingScene(), nullptr);
    EXPECT_EQ(user->GetScenePreloadingStatus(), -1.0f);
    {
        LogCapture log;
        // The user has forgotten the yard, but the yard is still marked as preloading. The request
        // therefore no longer matches the user's own pending scene and is refused with a message.
        EXPECT_FALSE(user->StartScenePreloading(yard, none, 1));
        EXPECT_TRUE(log.Contains("Trying to preload a scene that is already preloading"));
    }
}

TEST_F(GamePlayerTest, PrepareRenderShowsTheUsersCamera)
{
    GamePlayer* user   = game->GetLocalPlayer();
    Object*     main   = NewObject(ObjectAttributes::kTypeCamera);
    Object*     active = NewObject(ObjectAttributes::kTypeCamera);
    Object*     other  = NewObject(ObjectAttributes::kTypeCamera);
    user->SetMainCamera(main);
    user->SetScene(hall);
    // This has to follow SetScene, since entering a scene already makes the user's main camera the
    // active one there.
    hall->SetActiveCamera(other);
    user->PrepareRender();
    EXPECT_EQ(hall->GetActiveCamera(), main);
    // The user's active camera takes precedence over its main camera, which is still set.
    user->SetActiveCamera(active);
    user->PrepareRender();
    EXPECT_EQ(hall->GetActiveCamera(), active);

    hall->SetActiveCamera(other);
    // A user that is not local must leave the scene's camera as it is.
    user->SetLocal(false);
    user->PrepareRender();
    EXPECT_EQ(hall->GetActiveCamera(), other);
    user->SetLocal(true);
}

namespace
{
// What the scene hook observed: the scene keys in call order, and whether the user's objects were
// in place at each call that could be checked.
struct HookSeen
{
    std::vector<uint32_t> scenes;
    bool                  objectsInPlace = true;
};
void SceneChanged(GamePlayer* user, void* data)
{
    HookSeen* seen = static_cast<HookSeen*>(data);
    seen->scenes.push_back(user->GetSceneID());
    // The hook runs last: the user's objects and its entry in the user set are in place.
    Scene* scene = user->GetScene();
    // Skipped when the user has left its scene or has no main object. The result is accumulated,
    // so a single failure is not hidden by later calls.
    if (scene && user->GetMainObject())
        seen->objectsInPlace = seen->objectsInPlace && user->GetMainObject()->GetScene() == scene && scene->HasUser(user->GetUserID());
}
}

TEST_F(GamePlayerTest, SceneChangeMovesTheUsersObjects)
{
    GamePlayer* user   = game->GetLocalPlayer();
    Object*     body   = NewObject(ObjectAttributes::kTypeGroup);
    Object*     hat    = NewObject();
    Object*     camera = NewObject(ObjectAttributes::kTypeCamera);
    // The hat is never given to the user, so it can only follow from scene to scene as a child of
    // the body.
    ASSERT_TRUE(body->GetGroupAttributes()->AddChild(hat, false, -1));
    Object* lamp = NewObject();
    user->SetMainObject(body);
    user->SetMainCamera(camera);
    HookSeen hook;
    // Installed before the first move, so that the recorded list starts with the entry into the
    // hall.
    game->SetSceneChangedHook(&SceneChanged, &hook);

    user->SetScene(hall);
    ASSERT_TRUE(hall->AddObject(lamp));
    // The lamp belongs to the scene and not to the user. It is made active so that its going to
    // sleep can be seen when the user leaves.
    lamp->SetActivityFlag(Object::kActivityActive, true);
    EXPECT_EQ(body->GetScene(), hall);
    EXPECT_EQ(hat->GetScene(), hall);
    EXPECT_TRUE(body->GetActivityFlags() & Object::kActivityActive);
    EXPECT_EQ(hall->GetActiveCamera(), camera);
    EXPECT_EQ(user->GetSceneID(), hall->GetNameKey());

    // No local user is left in the hall: its objects go to sleep.
    user->SetScene(yard);
    EXPECT_EQ(body->GetScene(), yard);
    EXPECT_EQ(hat->GetScene(), yard);
    EXPECT_EQ(camera->GetScene(), yard);
    EXPECT_FALSE(lamp->GetActivityFlags() & Object::kActivityActive);
    EXPECT_TRUE(yard->HasUser(0));

    // Another local user still in the hall keeps its objects awake.
    GamePlayer* second = game->CreatePlayer(1, Game::kAnyRuntimeID, Game::kAnyRuntimeID);
    second->SetScene(hall);
    user->SetScene(hall);
    // The earlier departure put the lamp to sleep, so it is made active again before the next one
    // is tested.
    lamp->SetActivityFlag(Object::kActivityActive, true);
    user->SetScene(yard);
    EXPECT_TRUE(lamp->GetActivityFlags() & Object::kActivityActive);

    // Without a main camera the scene's active camera becomes the user's.
    user->SetMainCamera(nullptr);
    Object* view = NewObject(ObjectAttributes::kTypeCamera);
    hall->SetActiveCamera(view);
    user->SetScene(hall);
    EXPECT_EQ(user->GetActiveCamera(), view);

    user->SetScene(hall); // the same scene: no change, no hook
    user->SetScene(nullptr);
    EXPECT_EQ(user->GetSceneID(), 0u);
    const uint32_t h = hall->GetNameKey(), y = yard->GetNameKey();
    // The second user's entry into the hall is heard too.
    EXPECT_EQ(hook.scenes, (std::vector<uint32_t>{h, y, h, h, y, h, 0}));
    EXPECT_TRUE(hook.objectsInPlace);
    second->SetScene(nullptr);
    // The record is a local variable while the game lives until TearDown, so the hook must be
    // removed before the test returns.
    game->SetSceneChangedHook(nullptr, nullptr);
}

TEST_F(GamePlayerTest, NewcomerIsAnnouncedToTheLocalUsersOfTheScene)
{
    GamePlayer* a = game->GetLocalPlayer();
    GamePlayer* b = NewWatchingUser(1);
    GamePlayer* c = NewWatchingUser(2);
    a->SetScene(hall);
    b->SetScene(hall);
    // Delivers and discards what the first two entries caused, leaving the newcomer's events alone
    // in the next Take.
    game->Update();
    Take();

    c->SetScene(hall);
    EXPECT_EQ(hall->GetUserCount(), 3u);
    game->Update();
    const std::vector<Seen> got = Take();
    // Posted to A and B with the newcomer's identifier; the newcomer hears nothing of them.
    EXPECT_EQ(got, (std::vector<Seen>{{0, "onUserEnterScene", {2.0f}}, {1, "onUserEnterScene", {2.0f}}}));
    a->SetScene(nullptr);
    b->SetScene(nullptr);
    c->SetScene(nullptr);
}

TEST_F(GamePlayerTest, RemoteUsersAreSynchronisedFromTheSecondUpdate)
{
    GamePlayer* local  = game->GetLocalPlayer();
    GamePlayer* remote = game->CreatePlayer(5, Game::kAnyRuntimeID, Game::kAnyRuntimeID);
    remote->SetLocal(false);
    local->SetScene(hall);
    // This only records the scene's key. The user joins the hall's user set later, when the game's
    // update compares the two.
    remote->SetSceneID(hall->GetNameKey());
    Take();

    // The first update after the start synchronises nothing.
    game->Update();
    EXPECT_TRUE(Take().empty());
    EXPECT_FALSE(hall->HasUser(5));

    game->Update();
    EXPECT_TRUE(hall->HasUser(5));
    EXPECT_EQ(Take(), (std::vector<Seen>{{0, "onUserEnterScene", {5.0f}}}));
    // The user is already in the set, so another update must not announce it again.
    game->Update();
    EXPECT_TRUE(Take().empty());

    // The update notices the new key and takes the user out of the hall. The local user hears the
    // departure, but nothing about the yard, where it is not present.
    remote->SetSceneID(yard->GetNameKey());
    game->Update();
    EXPECT_FALSE(hall->HasUser(5));
    EXPECT_EQ(Take(), (std::vector<Seen>{{0, "onUserLeaveScene", {5.0f}}}));

    // A user that is gone leaves the set too.
    remote->SetSceneID(hall->GetNameKey());
    game->Update();
    Take();
    ASSERT_TRUE(game->DestroyPlayer(5));
    game->Update();
    EXPECT_FALSE(hall->HasUser(5));
    std::vector<Seen> got = Take();
    // The departure only has to be among the events heard; the test does not fix what else the
    // destruction may send.
    EXPECT_NE(std::find(got.begin(), got.end(), Seen{0, "onUserLeaveScene", {5.0f}}), got.end());
    local->SetScene(nullptr);
}

TEST_F(GamePlayerTest, RenamingAUserMovesItInItsScenesUserSet)
{
    GamePlayer* user = game->GetLocalPlayer();
    user->SetScene(hall);
    // The scene's set is keyed by user identifier, so a rename has to replace 0 with 4 there, or
    // the scene would go on listing a user that no longer exists.
    ASSERT_TRUE(game->ChangeUserID(0, 4));
    EXPECT_FALSE(hall->HasUser(0));
    EXPECT_TRUE(hall->HasUser(4));
    user->SetScene(nullptr);
}

TEST_F(GamePlayerTest, DestroyingAUserInASceneLetsTheSceneGo)
{
    GamePlayer* user = game->CreatePlayer(3, Game::kAnyRuntimeID, Game::kAnyRuntimeID);
    user->SetScene(yard);
    // Read after the user has entered, so the count includes the user's reference, and destroying
    // the user must give back exactly that one.
    const uint32_t before = yard->GetRefCount();
    ASSERT_TRUE(game->DestroyPlayer(3));
    EXPECT_EQ(yard->GetRefCount(), before - 1);
}

// The game's update steps the user's preloading: a scene file that exists is read and, with
// nothing else to stream, the status reaches 1; a missing one is abandoned and reads 1 too,
// leaving the scene free to preload again.
TEST_F(GamePlayerTest, UpdateStepsThePreloading)
{
    std::filesystem::create_directories(dir.File("Scenes"));
    // Just the yard is saved. The hall has no file, so the loop below covers both the found and
    // the missing case.
    ASSERT_TRUE(yard->Save());
    GamePlayer*         user = game->GetLocalPlayer();
    const Array<String> none;
    FileManager*        files = kernel.GetFileManager();
    for (Scene* scene : {yard, hall})
    {
        ASSERT_TRUE(user->StartScenePreloading(scene, none, 1)) << scene->GetName().Chars();
        EXPECT_EQ(user->GetScenePreloadingStatus(), 0.0f);
        // Waits at most 400 steps of 5 ms, about two seconds, and stops as soon as the status
        // leaves 0. The file manager is updated before the game, so a file that has just arrived
        // can be used in the same step.
        for (int i = 0; i < 400 && user->GetScenePreloadingStatus() == 0.0f; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            files->Update();
            game->Update();
        }
        EXPECT_EQ(user->GetScenePreloadingStatus(), 1.0f) << scene->GetName().Chars();
    }
    // The hall's missing file abandoned its preloading: a new one is not refused.
    LogCapture log;
    user->SetScene(yard);
    // If the hall were still marked as preloading, this would return false and log the message
    // seen in ScenePreloadingRules.
    EXPECT_TRUE(user->StartScenePreloading(hall, none, 1));
    EXPECT_FALSE(log.ContainsSubstring("already preloading"));
}
