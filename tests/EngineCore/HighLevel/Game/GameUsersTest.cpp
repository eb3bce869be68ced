/*
 * Checks a started game from the outside: which identifiers its players get, how they are ordered
 * for rendering, how runtime objects and groups enter and leave its table, and how overlay movies
 * end. The tests share a fixture that boots the kernel, starts a game with local user 0 and hooks
 * the message flush. Messages and deferred destruction take effect in Game::Update, so those tests
 * queue the work, update, and then look at the tables. Several compare reference counts: the test
 * holds one reference to each object made through NewObject, and tables and groups add theirs.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Movie/MOVMovieManager.h"
#include "Platform/PlatformMediaRenderer.h"
#include "Platform/PlatformTest.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace
{
// Copied with memcpy because the word sits three bytes into a record and need not be aligned; the
// result is in the host's byte order.
uint32_t Read32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The records the flush hands over, as (kind, first target word).
struct Delivered
{
    std::vector<std::pair<uint8_t, uint32_t>> records;
};
// A record starts with a two-byte size, which is skipped, so p[0] is the kind and p[1] to p[4] the
// first target word. Returning 0 with the position unmoved lets the record go on to its normal
// delivery.
uint32_t Watch(const Buffer& queue, uint32_t& position, void* userData)
{
    const uint8_t* p = queue.GetData() + position + 2;
    static_cast<Delivered*>(userData)->records.emplace_back(p[0], Read32(p + 1));
    return 0;
}

// A kernel and a started game (local user 0), with a scene the game references.
class GameUsers : public ::testing::Test
{
protected:
    // The game needs an initialised kernel, and the hook goes in last, so nothing delivered during
    // the start is recorded.
    void SetUp() override
    {
        PlatformTest::Reset();
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        game = VEK_NEW(Game, kMemoryTagNone);
        // The game holds the factory's scene; the test keeps its own reference.
        ASSERT_TRUE(game->AddSceneReference(String("Level"), 0));
        scene = game->GetScene(CRC32::ComputeString("Level", 0));
        ASSERT_NE(scene, nullptr);
        // Balanced by the Release in TearDown, so the pointer stays valid after the game has given
        // up its own reference.
        scene->AddRef();
        scene->SetFlag(Scene::kFlagLoaded, true);
        ASSERT_TRUE(game->Start());
        game->GetMessageManager().SetInterceptHook(&Watch, &delivered);
    }
    // All references go back before the kernel shuts down, since the objects came from the
    // kernel's factory.
    void TearDown() override
    {
        for (Object* o : objects) o->Release();
        game->Release();
        scene->Release();
        kernel.Shutdown();
        PlatformTest::Reset();
    }
    // The creation reference stays with the test until TearDown, so an object can still be
    // inspected after the game has dropped it.
    Object* NewObject(uint32_t kinds = 0)
    {
        Object* o = kernel.GetObjectFactory()->CreateObject(kinds, 0);
        objects.push_back(o);
        return o;
    }
    // Reduces the users to their identifiers, so a whole order can be compared by value in one
    // expectation.
    std::vector<uint32_t> Order(const Array<GamePlayer*>& users)
    {
        std::vector<uint32_t> ids;
        for (GamePlayer* u : users) ids.push_back(u->GetUserID());
        return ids;
    }

    Kernel&              kernel = Kernel::GetInstance();
    TempDir              dir;
    Game*                game  = nullptr;
    Scene*               scene = nullptr;
    std::vector<Object*> objects;
    // The message manager is given this member's address as hook data, so it must live as long as
    // the game can flush.
    Delivered            delivered;
};
}

TEST_F(GameUsers, FreeIdentifiersAndIdentifiersInUse)
{
    // Start already made user 0; without this the first free identifier would not be 0.
    game->DestroyAllPlayers();
    LogCapture capture;
    GamePlayer* first = game->CreatePlayer(Game::kAnyUserID, Game::kAnyRuntimeID, Game::kAnyRuntimeID);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetUserID(), 0u);
    ASSERT_NE(game->CreatePlayer(1, Game::kAnyRuntimeID, Game::kAnyRuntimeID), nullptr);
    // The lowest free identifier is chosen: 0 in an empty table, 2 while 0 and 1 are in use, and
    // further down 0 again when only 1 is left.
    EXPECT_EQ(game->CreatePlayer(Game::kAnyUserID, Game::kAnyRuntimeID, Game::kAnyRuntimeID)->GetUserID(), 2u);
    // An identifier in use gives its user and makes none.
    EXPECT_EQ(game->CreatePlayer(0, Game::kAnyRuntimeID, Game::kAnyRuntimeID), first);
    EXPECT_EQ(game->GetUsers().GetCount(), 3u);
    EXPECT_TRUE(game->DestroyPlayer(0));
    EXPECT_TRUE(game->DestroyPlayer(2));
    EXPECT_FALSE(game->DestroyPlayer(2));
    // Only user 1 is left: 0 is free again.
    EXPECT_EQ(game->CreatePlayer(Game::kAnyUserID, Game::kAnyRuntimeID, Game::kAnyRuntimeID)->GetUserID(), 0u);
    EXPECT_TRUE(capture.Contains("Created player 2"));
    EXPECT_TRUE(capture.Contains("Destroyed player 2"));
    size_t created0 = 0;
    // An exact match adds 1. User 0 is made twice under the capture, before and after its
    // destruction; the request that found it in use must not log a creation.
    for (const LogCapture::Entry& e : capture.Entries()) created0 += e.text == "Created player 0" && e.channel == 6;
    EXPECT_EQ(created0, 2u);
}

TEST_F(GameUsers, ChangeUserIDMovesTheLocalUserAndItsMessages)
{
    GamePlayer* local = game->GetLocalPlayer();
    ASSERT_NE(local, nullptr);
    ASSERT_NE(game->CreatePlayer(5, Game::kAnyRuntimeID, Game::kAnyRuntimeID), nullptr);
    EXPECT_FALSE(game->ChangeUserID(0, 5));
    // The refusal changed nothing but the local identifier, which follows the request.
    EXPECT_EQ(game->GetPlayer(0), local);
    // Made for its side effect: the refused call above left the local identifier at 5, and this
    // brings it back to 0 for the steps below.
    game->ChangeUserID(5, 0);

    MessageManager& messages = game->GetMessageManager();
    messages.PushStringArgument("onPing");
    // The pushed argument travels with this message. It is posted while the user is still 0, so
    // the waiting record names user 0 until the change of identifier rewrites it.
    messages.PostMessage(local, String("Watcher"), MessageManager::kUserEvent, 0.0f);
    LogCapture capture;
    EXPECT_TRUE(game->ChangeUserID(0, 7));
    EXPECT_EQ(game->GetDefaultUserID(), 7u);
    EXPECT_EQ(game->GetLocalPlayer(), local);
    EXPECT_EQ(local->GetUserID(), 7u);
    EXPECT_EQ(game->GetPlayer(0), nullptr);
    EXPECT_TRUE(capture.Contains("Changed user ID from 0 to 7"));
    game->Update();
    ASSERT_EQ(delivered.records.size(), 1u);
    // For a user record the first target word is the user's identifier, so 7 proves that the
    // waiting record was retargeted and not just the player.
    EXPECT_EQ(delivered.records[0], std::make_pair(uint8_t(MessageManager::kUserEvent), 7u));

    // No user under the old identifier: true, and the local identifier still follows.
    EXPECT_TRUE(game->ChangeUserID(40, 41));
    EXPECT_TRUE(game->ChangeUserID(7, 9));
    EXPECT_EQ(game->GetDefaultUserID(), 9u);
}

TEST_F(GameUsers, RenderOrderByDisplayPriorityThenIdentifier)
{
    GamePlayer* a = game->GetLocalPlayer();
    GamePlayer* b = game->CreatePlayer(1, Game::kAnyRuntimeID, Game::kAnyRuntimeID);
    GamePlayer* c = game->CreatePlayer(2, Game::kAnyRuntimeID, Game::kAnyRuntimeID);
    GamePlayer* d = game->CreatePlayer(3, Game::kAnyRuntimeID, Game::kAnyRuntimeID);
    EXPECT_EQ(a->GetRenderPriority(), 127u);
    c->SetRenderPriority(200);
    a->SetRenderPriority(100);
    d->SetDisplay(1);
    // Display comes first, then the higher priority: 200, 127 and 100 on display 0 give users 2,
    // 1, 0. User 3 comes last despite its 127, because it is on display 1.
    EXPECT_EQ(Order(game->GetRenderList()), std::vector<uint32_t>({2, 1, 0, 3}));
    EXPECT_EQ(Order(game->GetLocalUsers()), std::vector<uint32_t>({0, 1, 2, 3}));
    b->SetRenderPriority(100); // ties go by identifier
    EXPECT_EQ(Order(game->GetRenderList()), std::vector<uint32_t>({2, 0, 1, 3}));

    // A flag changed behind the game's back shows that the same value again does not re-sort.
    b->SetFlags(b->GetFlags() | GamePlayer::kFlagRemote);
    b->SetRenderPriority(100);
    // Still four: the list is only rebuilt on a real change, so the remote flag on b has not been
    // noticed.
    EXPECT_EQ(game->GetRenderList().GetCount(), 4u);
    // The flag is taken back first, so that SetLocal(false) meets a local user and is a change the
    // game must act on.
    b->SetFlags(b->GetFlags() & ~uint32_t(GamePlayer::kFlagRemote));
    b->SetLocal(false);
    EXPECT_EQ(Order(game->GetRenderList()), std::vector<uint32_t>({2, 0, 3}));
    EXPECT_EQ(Order(game->GetLocalUsers()), std::vector<uint32_t>({0, 2, 3}));
    // Leaving the local and render lists does not remove the user from the game.
    EXPECT_EQ(game->GetUsers().GetCount(), 4u);
}

TEST_F(GameUsers, RuntimeObjectRefusalsLeaveTheTableUnchanged)
{
    ObjectModel* model = VEK_NEW(ObjectModel, kMemoryTagNone);
    model->SetName(String("Crate"));
    ASSERT_TRUE(model->CreateDefaultObject(0));
    Object* first = game->CreateRuntimeObject(model, Game::kAnyRuntimeID);
    ASSERT_NE(first, nullptr);
    // The top bit marks a runtime identifier, and automatic numbering begins at 8 below it. The
    // first case passes 12, which lacks that bit.
    EXPECT_EQ(first->GetID(), 0x80000008u);
    EXPECT_EQ(first->GetRefCount(), 1u); // the table's

    // One refused operation and the warning it must log. The attempts capture nothing, so they
    // convert to plain function pointers, and they return true only if the operation wrongly
    // succeeded.
    struct Case
    {
        const char* warning;
        bool (*attempt)(Game*, ObjectModel*);
    };
    const Case cases[] = {
        {"Trying to create a runtime object without the ID runtime flag... ignored",
         [](Game* g, ObjectModel* m) { return g->CreateRuntimeObject(m, 12) != nullptr; }},
        {"Could not create a runtime object : model not found or object pool is full...",
         [](Game* g, ObjectModel* m) {
             // Every pool slot taken, and no memory for one object more.
             ObjectFactory*       factory = Kernel::GetInstance().GetObjectFactory();
             std::vector<Object*> taken;
             // Takes objects until the factory returns one from outside its pool, which shows that
             // the pool is exhausted. That last object is kept too, so it is released with the
             // others.
             for (Object* o = factory->CreateObject(0, 0); o; o = factory->CreateObject(0, 0))
             {
                 taken.push_back(o);
                 if (!factory->IsPooled(o)) break;
             }
             // With the pool empty the factory has to allocate, and this makes that allocation
             // fail. The setting is cleared right after the attempt so that it cannot hit later
             // code.
             Memory::FailNextAllocations(1);
             const bool made = g->CreateRuntimeObject(m, 0x80000020u) != nullptr;
             Memory::FailNextAllocations(0);
             for (Object* o : taken) o->Release();
             return made;
         }},
        {"Could not create a runtime object : ID already in use...",
         [](Game* g, ObjectModel* m) { return g->CreateRuntimeObject(m, 0x80000008u) != nullptr; }},
        {"Trying to delete a non-runtime object... ignored", [](Game* g, ObjectModel*) { return g->DestroyRuntimeObject(12, false, true); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.warning);
        LogCapture capture;
        EXPECT_FALSE(c.attempt(game, model));
        EXPECT_TRUE(capture.Contains(c.warning));
        ASSERT_EQ(game->GetRuntimeObjects().GetCount(), 1u);
        EXPECT_EQ(game->FindObject(0x80000008u, 0), first);
    }
    // A chosen identifier moves the counter past it.
    Object* far = game->CreateRuntimeObject(model, 0x80000040u);
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(game->GetNextRuntimeID(), 0x80000041u);
    EXPECT_TRUE(game->DestroyRuntimeObject(0x80000040u, false, true));
    // Recomputes the counter from what is left in the table: only 0x80000008 remains, so the next
    // identifier is 0x80000009 and the gap up to 0x80000040 is usable again.
    game->UpdateNextRuntimeID();
    EXPECT_EQ(game->GetNextRuntimeID(), 0x80000009u);
    // The second argument defers the destruction and the third takes the children along. An
    // immediate request for an unknown identifier fails.
    EXPECT_FALSE(game->DestroyRuntimeObject(0x80000040u, false, true));
    EXPECT_TRUE(game->DestroyRuntimeObject(0x80000040u, true, true)); // deferred: unknown is fine
    model->Release();
}

TEST_F(GameUsers, GroupsTakeTheNextIdentifiersAndGoWithOrWithoutChildren)
{
    Object* group = NewObject(ObjectAttributes::kTypeGroup);
    Object* a     = NewObject();
    Object* b     = NewObject();
    group->SetID(0x80000100u);
    ASSERT_TRUE(group->GetGroupAttributes()->AddChild(a, false, -1));
    ASSERT_TRUE(group->GetGroupAttributes()->AddChild(b, false, -1));
    ASSERT_TRUE(game->AddRuntimeObject(group->GetID(), group));
    // The children had no identifier and take the counter's next two. The group's own 0x80000100
    // does not move the counter here, which is why a later child gets 0x8000000A.
    EXPECT_EQ(a->GetID(), 0x80000008u);
    EXPECT_EQ(b->GetID(), 0x80000009u);
    EXPECT_EQ(game->GetRuntimeObjects().GetCount(), 3u);

    // Without children they only lose their parent.
    EXPECT_TRUE(game->DestroyRuntimeObject(group->GetID(), false, false));
    // Three entries less the group: both children stay in the table as objects of their own.
    EXPECT_EQ(game->GetRuntimeObjects().GetCount(), 2u);
    EXPECT_EQ(a->GetParent(), nullptr);

    // With children, the runtime children go first, then the group.
    Object* other = NewObject(ObjectAttributes::kTypeGroup);
    Object* child = NewObject();
    ASSERT_TRUE(other->GetGroupAttributes()->AddChild(child, false, -1));
    ASSERT_TRUE(game->AddRuntimeObject(0x80000200u, other));
    EXPECT_EQ(child->GetID(), 0x8000000Au);
    // The two children left from the first group, plus the second group and its child.
    EXPECT_EQ(game->GetRuntimeObjects().GetCount(), 4u);
    EXPECT_TRUE(game->DestroyRuntimeObject(0x80000200u, false, true));
    EXPECT_EQ(game->GetRuntimeObjects().GetCount(), 2u);
    EXPECT_EQ(game->FindObject(0x8000000Au, 0), nullptr);
    // Only the test and the group, which the test keeps, hold the child now.
    EXPECT_EQ(child->GetRefCount(), 2u);
}

TEST_F(GameUsers, AGroupWhoseChildIsRefusedIsRolledBack)
{
    // The identifier the counter gives next is taken behind its back.
    Object* blocker = NewObject();
    // Adding an object under a given identifier leaves the counter where it was, so the group's
    // child will be offered the same number and collide.
    ASSERT_TRUE(game->AddRuntimeObject(game->GetNextRuntimeID(), blocker));
    Object* group = NewObject(ObjectAttributes::kTypeGroup);
    Object* a     = NewObject();
    ASSERT_TRUE(group->GetGroupAttributes()->AddChild(a, false, -1));
    LogCapture capture;
    EXPECT_FALSE(game->AddRuntimeObject(0x80000300u, group));
    EXPECT_TRUE(capture.Contains("Could not create a runtime object : ID already in use..."));
    // Only the blocker is left: the child's refusal also takes the group out again, and the counts
    // below show that the table kept no reference to either.
    EXPECT_EQ(game->GetRuntimeObjects().GetCount(), 1u);
    EXPECT_EQ(game->FindObject(0x80000300u, 0), nullptr);
    EXPECT_EQ(group->GetRefCount(), 1u);
    EXPECT_EQ(a->GetRefCount(), 2u); // the test's and the group's
}

TEST_F(GameUsers, DeferredDestructionDuringAFlush)
{
    Object* crate = NewObject();
    ASSERT_TRUE(game->AddRuntimeObject(0x80000050u, crate));
    MessageManager& messages = game->GetMessageManager();
    messages.PushStringArgument("onHit");
    // SendMessage queues for the next flush, while PostMessage with 5 seconds puts its record in
    // the delayed queue, where it is still waiting when the object goes.
    messages.SendMessage(crate, String("Crate"), MessageManager::kObjectEvent);
    messages.PushStringArgument("onLater");
    messages.PostMessage(crate, String("Crate"), MessageManager::kObjectEvent, 5.0f);
    // As a script operation would, from inside the flush: the first record is being delivered.
    struct Destroyer
    {
        Game* game;
        int   calls = 0;
        // Static, to fit the hook's signature, with its state coming through userData. It returns
        // a value, so the fatal ASSERT macros cannot be used, and the null check is repeated
        // before the flags are read.
        static uint32_t Hook(const Buffer&, uint32_t&, void* userData)
        {
            Destroyer* d = static_cast<Destroyer*>(userData);
            // Only the first record asks for the destruction; later ones pass through untouched.
            if (d->calls++ == 0)
            {
                EXPECT_TRUE(d->game->DestroyRuntimeObject(0x80000050u, true, true));
                Object* o = d->game->FindObject(0x80000050u, 0);
                EXPECT_NE(o, nullptr);
                EXPECT_TRUE(o && (o->GetActivityFlags() & Object::kActivityDestructionPending));
            }
            return 0;
        }
    } destroyer{game};
    messages.SetInterceptHook(&Destroyer::Hook, &destroyer);
    // The flush runs inside this call and the pending destruction is carried out by the time it
    // returns, leaving only the test's reference.
    game->Update();
    EXPECT_EQ(game->FindObject(0x80000050u, 0), nullptr);
    EXPECT_EQ(crate->GetRefCount(), 1u);
    // The delayed record was retargeted to nothing when the destruction was asked for.
    const Buffer& delayed = messages.GetDelayedQueue();
    ASSERT_GT(delayed.GetSize(), 0u);
    const uint32_t id = 0x80000050u;
    // Built with an explicit length because the records contain zero bytes. The search covers the
    // identifier's four bytes in host order, as they would stand in a record.
    const std::string bytes(reinterpret_cast<const char*>(delayed.GetData()), delayed.GetSize());
    EXPECT_EQ(bytes.find(std::string(reinterpret_cast<const char*>(&id), 4)), std::string::npos);
    // The destroyer is a local of this test, so the hook must not outlast it.
    messages.SetInterceptHook(nullptr, nullptr);
}

TEST_F(GameUsers, QueuedSceneIsClearedOnceNoLocalUserIsInIt)
{
    GamePlayer* local = game->GetLocalPlayer();
    local->SetScene(scene);
    Object* crate = NewObject();
    ASSERT_TRUE(game->AddRuntimeObject(0x80000060u, crate));
    scene->AddObject(crate);
    game->QueueSceneUnloadCheck(scene->GetNameKey());
    // Queued twice on purpose: a repeated request must do no harm.
    game->QueueSceneUnloadCheck(scene->GetNameKey());
    game->Update();
    EXPECT_EQ(game->FindObject(0x80000060u, 0), crate);
    EXPECT_EQ(crate->GetScene(), scene);

    local->SetScene(nullptr);
    // The local user has left, so this check may clear the scene: the runtime object goes from the
    // table and from the scene, but the game still knows the scene itself.
    game->QueueSceneUnloadCheck(scene->GetNameKey());
    game->Update();
    EXPECT_EQ(game->FindObject(0x80000060u, 0), nullptr);
    EXPECT_EQ(crate->GetScene(), nullptr);
    EXPECT_EQ(scene->GetObjectCount(), 0u);
    EXPECT_EQ(game->GetScene(scene->GetNameKey()), scene);
}

TEST_F(GameUsers, UniqueIdentifierIsTheDigestOfTheGameIdentifier)
{
    game->SetPresetIdentifier(258);
    // The text is 32 lower-case hexadecimal digits, and the comparison is exact, so a change of
    // case or of the digest's input would fail here.
    EXPECT_STREQ(game->GetUniqueIdentifier().Chars(), "502e4a16930e414107ee22b6198c578f");
}

TEST_F(GameUsers, OverlayMoviesWithoutAStartHookGoToThePlatformPlayer)
{
    // The file must exist, but its content is never a real movie: the test platform's renderer
    // accepts it as it is.
    dir.WriteFile("intro.mp4", "movie");
    const std::string intro = dir.File("intro.mp4");
    INPDevice*        input = kernel.GetINPDevice();
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(game->PlayOverlayExternalMovie(String(intro.c_str())));
    EXPECT_STREQ(game->GetOverlayMovieName().Chars(), intro.c_str());
    EXPECT_TRUE(PlatformMediaRenderer::IsPlaying(MOVMovieManager::kOverlayContextName));
    // An update while the movie is playing must leave the overlay alone; only the explicit stop
    // clears the name and frees the context.
    game->Update();
    EXPECT_STREQ(game->GetOverlayMovieName().Chars(), intro.c_str());
    game->StopOverlayMovie();
    EXPECT_TRUE(game->GetOverlayMovieName().IsEmpty());
    EXPECT_EQ(PlatformMediaRenderer::GetLiveContextCount(), 0);

    // A movie that ends by itself: the renderer reports it playing at one pump and stopped at
    // the next, and the game's update after that ends the overlay.
    EXPECT_TRUE(game->PlayOverlayExternalMovie(String(intro.c_str())));
    // Pump before update: the pump refreshes the started and stopped flags on the input device,
    // and the game's next update reacts to them.
    input->PumpPlatformEvents();
    EXPECT_TRUE(input->HasMediaStarted());
    game->Update();
    EXPECT_FALSE(game->GetOverlayMovieName().IsEmpty());
    input->PumpPlatformEvents();
    EXPECT_TRUE(input->HasMediaStopped());
    game->Update();
    EXPECT_TRUE(game->GetOverlayMovieName().IsEmpty());
    EXPECT_EQ(PlatformMediaRenderer::GetLiveContextCount(), 0);
    EXPECT_FALSE(game->PlayOverlayExternalMovie(String("")));
    // A file that is not there is refused by the renderer.
    EXPECT_FALSE(game->PlayOverlayExternalMovie(String("missing.mp4")));
    // Refused movies must not leave a connection open behind them.
    EXPECT_EQ(PlatformMediaRenderer::GetLiveConnectionCount(), 0);
}
