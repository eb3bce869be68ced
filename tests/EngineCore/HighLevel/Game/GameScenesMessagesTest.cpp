#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <lua.hpp>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/AIScriptKit.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using Log_ = std::vector<std::vector<std::string>>;

namespace
{
uint32_t Key(const char* name) { return CRC32::ComputeString(name, 0); }

// The (delay, tag) of each delayed record of a buffer whose messages carry a handler name and
// a string tag.
std::vector<std::pair<float, std::string>> Held(const Buffer& b)
{
    std::vector<std::pair<float, std::string>> out;
    const uint8_t* d = b.GetData();
    for (uint32_t at = 0; at + 6 <= b.GetSize();)
    {
        float delay;
        std::memcpy(&delay, d + at, 4);
        const uint8_t* r    = d + at + 4;
        const uint32_t size = 2 + (uint32_t(r[0]) | uint32_t(r[1]) << 8);
        uint32_t p = 3 + (r[2] < 16 ? 8 : 4);
        uint32_t length;
        std::memcpy(&length, r + p, 4);
        p += 4 + length + 1; // name, argument count
        std::memcpy(&length, r + p + 1, 4);
        p += 5 + length; // the handler name
        std::memcpy(&length, r + p + 1, 4);
        out.emplace_back(delay, std::string(reinterpret_cast<const char*>(r + p + 5)));
        at += 4 + size;
    }
    return out;
}

// A current game with scenes A and B loaded from files the engine wrote, an object 3 with the
// Ball model in each, a runtime object R with the model, and a user with it. Ball.onHit
// records its arguments.
class GameScenes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        std::filesystem::create_directories(dir.File("Scenes"));
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        ASSERT_TRUE(host->RunString(AIScriptKit::kRecorder));
        model = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe("Bots/Ball", {}, {}, {},
                                                                      {{"onHit", "function Ball.onHit(...) rec(...) end"},
                                                                       {"onImport", "function Ball.onImport(...) rec(...) import() end"}}));
        ASSERT_NE(model, nullptr);
        messages = &game->GetMessageManager();
        a = LoadedScene("A");
        b = LoadedScene("B");
        ASSERT_TRUE(a && b);
        a3 = a->GetObjectByID(3);
        b3 = b->GetObjectByID(3);
        ASSERT_TRUE(a3 && b3);
        Attach(a3);
        Attach(b3);
        r = kernel.GetObjectFactory()->CreateObject(0, 0x80000100u);
        ASSERT_TRUE(game->AddRuntimeObject(r->GetID(), r));
        r->Release(); // the table keeps it
        Attach(r);
        user = game->CreatePlayer(7, 0, 0);
        ASSERT_NE(user, nullptr);
        user->GetAIController()->AddInstance(model);
    }
    void TearDown() override
    {
        kernel.SetCurrentGame(nullptr);
        game->Release();
        model->Release();
        kernel.Shutdown();
    }
    // The game's scene of that name, saved with one object 3 and read back from its file.
    Scene* LoadedScene(const char* name)
    {
        EXPECT_TRUE(game->AddSceneReference(String(name), 0));
        Scene* scene = game->GetScene(Key(name));
        if (!scene) return nullptr;
        Object* o = kernel.GetObjectFactory()->CreateObject(0, 3);
        EXPECT_TRUE(scene->AddObjectKeepingID(o));
        o->Release();
        EXPECT_TRUE(scene->Save());
        EXPECT_TRUE(scene->Reload());
        return scene;
    }
    void Attach(Object* o)
    {
        o->SetActivityFlag(Object::kActivityActive, true);
        ASSERT_TRUE(o->CreateAIController());
        ASSERT_NE(o->GetAIController()->AddInstance(model), nullptr);
    }
    void Send(Object* to, const char* tag, Object* argument = nullptr, const char* handler = "onHit")
    {
        messages->PushStringArgument(handler);
        messages->PushStringArgument(tag);
        if (argument) messages->PushObjectArgument(argument);
        messages->SendMessage(to, String("Ball"), MessageManager::kObjectEvent);
    }
    void Post(Object* to, const char* tag, float delay)
    {
        messages->PushStringArgument("onHit");
        messages->PushStringArgument(tag);
        messages->PostMessage(to, String("Ball"), MessageManager::kObjectEvent, delay);
    }
    Log_ Delivered()
    {
        Log_ entries = AIScriptKit::ReadLog(host->GetLuaState());
        host->RunString("log = {}");
        return entries;
    }
    void Frame(float time)
    {
        messages->Update(time);
        messages->Flush();
    }

    Kernel&         kernel = Kernel::GetInstance();
    TempDir         dir;
    Game*           game = nullptr;
    AIScriptHost*   host = nullptr;
    AIModel*        model = nullptr;
    MessageManager* messages = nullptr;
    Scene*          a = nullptr;
    Scene*          b = nullptr;
    Object*         a3 = nullptr;
    Object*         b3 = nullptr;
    Object*         r = nullptr;
    GamePlayer*     user = nullptr;
};
} // namespace

TEST_F(GameScenes, LookupsAndReferences)
{
    // Scene 0 names runtime objects only; a scene key only objects of a loaded scene of the game.
    EXPECT_EQ(game->FindObject(r->GetID(), 0), r);
    EXPECT_EQ(game->FindObject(3, 0), nullptr);
    EXPECT_EQ(game->FindObject(3, Key("A")), a3);
    EXPECT_EQ(game->FindObject(3, Key("B")), b3);
    EXPECT_EQ(game->FindObject(r->GetID(), Key("A")), nullptr);
    ASSERT_TRUE(a->AddObjectKeepingID(r));
    EXPECT_EQ(game->FindObject(r->GetID(), Key("A")), r);
    a->SetFlag(Scene::kFlagLoaded, false);
    EXPECT_EQ(game->FindObject(3, Key("A")), nullptr);
    a->SetFlag(Scene::kFlagLoaded, true);
    // A loaded scene that is not the game's.
    Scene* other = kernel.GetSceneFactory()->GetScene(String("C"));
    Object* c3 = kernel.GetObjectFactory()->CreateObject(0, 3);
    ASSERT_TRUE(other->AddObjectKeepingID(c3));
    c3->Release();
    other->SetFlag(Scene::kFlagLoaded, true);
    EXPECT_EQ(game->FindObject(3, Key("C")), nullptr);

    // The table holds the factory's scene with one reference; a key held already changes nothing.
    EXPECT_EQ(a->GetRefCount(), 1u);
    EXPECT_EQ(kernel.GetSceneFactory()->GetScene(String("A")), a);
    EXPECT_EQ(a->GetRefCount(), 2u);
    a->Release();
    EXPECT_FALSE(game->AddSceneReference(String("A"), 5));
    EXPECT_EQ(game->GetSceneReferences().Get(Key("A"))->flags, 0u);
    EXPECT_EQ(a->GetRefCount(), 1u);
    // The game's scenes go with their table; the other one stays.
    const uint32_t scenes = kernel.GetSceneFactory()->GetSceneCount();
    game->RemoveAllSceneReferences();
    EXPECT_EQ(kernel.GetSceneFactory()->GetSceneCount(), scenes - 2);
    EXPECT_EQ(game->FindObject(3, Key("A")), nullptr);
    other->Release();

    // An identifier in use is refused and the table keeps its object.
    LogCapture log;
    Object* twin = kernel.GetObjectFactory()->CreateObject(0, r->GetID());
    const uint32_t count = game->GetRuntimeObjects().GetCount();
    EXPECT_FALSE(game->AddRuntimeObject(r->GetID(), twin));
    EXPECT_TRUE(log.Contains("Could not create a runtime object : ID already in use..."));
    EXPECT_EQ(game->GetRuntimeObjects().GetCount(), count);
    EXPECT_EQ(game->FindObject(r->GetID(), 0), r);
    EXPECT_EQ(twin->GetRefCount(), 1u);
    twin->Release();
}

TEST_F(GameScenes, APausedSceneHoldsOnlyItsOwnMessages)
{
    // The buffer already holds one message; the pause adds after it.
    Post(a3, "kept", 0.1f);
    a->GetMessageBuffer().Append(messages->GetDelayedQueue().GetSize(), messages->GetDelayedQueue().GetData());
    messages->Reset();

    Send(a3, "A3");
    Send(b3, "B3");
    Send(r, "R-outside"); // R in no scene: scene identifier 0
    ASSERT_TRUE(a->AddObjectKeepingID(r));
    Send(r, "R-inside");
    messages->PushStringArgument("onHit");
    messages->PushStringArgument("user");
    messages->SendMessage(user, String("Ball"), MessageManager::kUserEvent);
    Post(a3, "A3-late", 0.25f);
    Post(b3, "B3-late", 0.25f);

    a->SetPaused(true);
    EXPECT_EQ(Held(a->GetMessageBuffer()).size(), 1u); // nothing moves before the scene's update
    a->Update(0.0f, -1);
    EXPECT_EQ(Held(a->GetMessageBuffer()), (std::vector<std::pair<float, std::string>>{
                                               {0.1f, "kept"}, {0.0f, "A3"}, {0.0f, "R-outside"}, {0.0f, "R-inside"}, {0.25f, "A3-late"}}));
    a->Update(0.0f, -1); // only the first paused update takes them
    EXPECT_EQ(Held(a->GetMessageBuffer()).size(), 5u);

    // While A stays paused the others are delivered.
    Frame(0.5f);
    EXPECT_EQ(Delivered(), (Log_{{"B3"}, {"user"}, {"B3-late"}}));
    EXPECT_EQ(messages->GetQueue().GetSize(), 0u);
    EXPECT_EQ(messages->GetDelayedQueue().GetSize(), 0u);

    // Resuming gives them back to the delayed queue, by delay; a frame of time 0 keeps them.
    a->SetPaused(false);
    EXPECT_EQ(a->GetMessageBuffer().GetSize(), 0u);
    EXPECT_EQ(Held(messages->GetDelayedQueue()), (std::vector<std::pair<float, std::string>>{
                                                     {0.0f, "A3"}, {0.0f, "R-outside"}, {0.0f, "R-inside"}, {0.1f, "kept"}, {0.25f, "A3-late"}}));
    Frame(0.0f);
    EXPECT_TRUE(Delivered().empty());
    Frame(0.5f);
    EXPECT_EQ(Delivered(), (Log_{{"A3"}, {"R-outside"}, {"R-inside"}, {"kept"}, {"A3-late"}}));
}

TEST_F(GameScenes, ARecordThePausedSceneCannotHoldStaysQueued)
{
    // The message names B's 3, which the manager's object table keeps while a record may.
    Send(a3, "A3", b3);
    a->SetPaused(true);
    Memory::FailNextAllocations(1000);
    a->Update(0.0f, -1);
    Memory::FailNextAllocations(0);
    EXPECT_EQ(a->GetMessageBuffer().GetSize(), 0u);
    ASSERT_NE(messages->GetQueue().GetSize(), 0u);
    Frame(0.0f);
    const Log_ got = Delivered();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][0], "A3");
    // Nothing is counted as held, so the table lets its objects go once the queues are empty.
    EXPECT_EQ(messages->GetObjectReference(1), nullptr);
}

TEST_F(GameScenes, ResumingGivesTheMessagesBackToTheScenesGameWhateverGameIsCurrent)
{
    // Resumed outside a game call: the records go back to the game that holds the scene at
    // once; with no game to find the scene in, they stay held until the scene's next update,
    // which gives them to the current game.
    for (bool registered : {false, true})
    {
        SCOPED_TRACE(registered ? "registered" : "not registered");
        if (registered) { ASSERT_TRUE(kernel.GetGameFactory()->AddGame(game)); }
        Send(a3, "A3");
        a->SetPaused(true);
        a->Update(0.0f, -1);
        ASSERT_EQ(Held(a->GetMessageBuffer()).size(), 1u);
        kernel.SetCurrentGame(nullptr);
        a->SetPaused(false);
        kernel.SetCurrentGame(game);
        if (!registered)
        {
            EXPECT_EQ(Held(a->GetMessageBuffer()).size(), 1u);
            a->Update(0.0f, -1);
        }
        EXPECT_EQ(a->GetMessageBuffer().GetSize(), 0u);
        Frame(0.1f);
        EXPECT_EQ(Delivered(), (Log_{{"A3"}}));
    }

    // Resumed while another game is current.
    Game* other = VEK_NEW(Game, kMemoryTagNone);
    Post(a3, "late", 0.05f);
    a->SetPaused(true);
    a->Update(0.0f, -1);
    ASSERT_EQ(Held(a->GetMessageBuffer()).size(), 1u);
    kernel.SetCurrentGame(other);
    a->SetPaused(false);
    EXPECT_EQ(other->GetMessageManager().GetDelayedQueue().GetSize(), 0u);
    kernel.SetCurrentGame(game);
    other->Release();
    Frame(0.1f);
    EXPECT_EQ(Delivered(), (Log_{{"late"}}));

    // Held when the game lets its scenes go while no game is current: the game takes them
    // back, and delivers them to nothing.
    Send(b3, "gone");
    b->SetPaused(true);
    b->Update(0.0f, -1);
    kernel.SetCurrentGame(nullptr);
    game->RemoveAllSceneReferences();
    kernel.SetCurrentGame(game);
    EXPECT_EQ(Held(messages->GetDelayedQueue()).size(), 1u);
    Frame(0.1f);
    EXPECT_TRUE(Delivered().empty());
}

namespace
{
Scene*  s_scene = nullptr;
Buffer* s_taken = nullptr;
int ImportBinding(lua_State*)
{
    Kernel::GetInstance().GetCurrentGame()->GetMessageManager().ImportMessages(*s_scene, *s_taken);
    return 0;
}
} // namespace

TEST_F(GameScenes, NothingIsHeldDuringAFlush)
{
    Buffer taken;
    s_scene = a;
    s_taken = &taken;
    lua_register(host->GetLuaState(), "import", &ImportBinding);
    Send(b3, "B3", nullptr, "onImport");
    Send(a3, "A3");
    Post(a3, "A3-late", 1.0f);
    messages->Flush();
    EXPECT_EQ(taken.GetSize(), 0u);
    EXPECT_EQ(Delivered(), (Log_{{"B3"}, {"A3"}}));
    EXPECT_EQ(Held(messages->GetDelayedQueue()).size(), 1u);
}

TEST_F(GameScenes, ClearingReloadingOrDestroyingAPausedSceneGivesItsMessagesBack)
{
    // Reload: the held message reaches the reloaded object 3.
    Send(a3, "A3");
    a->SetPaused(true);
    a->Update(0.0f, -1);
    ASSERT_EQ(Held(a->GetMessageBuffer()).size(), 1u);
    ASSERT_TRUE(a->Reload());
    EXPECT_FALSE(a->IsPaused());
    EXPECT_EQ(a->GetMessageBuffer().GetSize(), 0u);
    Object* reloaded = a->GetObjectByID(3);
    ASSERT_NE(reloaded, nullptr);
    Attach(reloaded);
    Frame(0.1f);
    EXPECT_EQ(Delivered(), (Log_{{"A3"}}));

    // Clear: given back to the delayed queue, then nothing in the cleared scene receives it.
    Post(b3, "B3-late", 0.5f);
    b->SetPaused(true);
    b->Update(0.0f, -1);
    EXPECT_EQ(messages->GetDelayedQueue().GetSize(), 0u);
    b->Clear();
    EXPECT_EQ(b->GetMessageBuffer().GetSize(), 0u);
    EXPECT_EQ(Held(messages->GetDelayedQueue()), (std::vector<std::pair<float, std::string>>{{0.5f, "B3-late"}}));
    Frame(1.0f);
    EXPECT_TRUE(Delivered().empty());

    // Destroyed with the game's scenes: given back first, and harmless afterwards.
    Send(reloaded, "gone");
    a->SetPaused(true);
    a->Update(0.0f, -1);
    ASSERT_EQ(messages->GetQueue().GetSize(), 0u);
    game->RemoveAllSceneReferences();
    EXPECT_EQ(Held(messages->GetDelayedQueue()), (std::vector<std::pair<float, std::string>>{{0.0f, "gone"}}));
    Frame(0.1f);
    EXPECT_TRUE(Delivered().empty());
}

TEST_F(GameScenes, AnObjectDestroyedWithMessagesQueuedIsForgotten)
{
    // A message to A's 3 and one to B's 3 naming it; then A's 3 leaves its scene and its last
    // reference goes.
    Send(a3, "to");
    Send(b3, "about", a3);
    Send(b3, "none");
    messages->PushStringArgument("onHit");
    messages->PushStringArgument("nil");
    messages->PushObjectArgument(nullptr);
    messages->SendMessage(b3, String("Ball"), MessageManager::kObjectEvent);
    ASSERT_EQ(a3->GetRefCount(), 1u);
    ASSERT_TRUE(a->RemoveObject(a3, false));
    // Its memory may be handed out again at once: the argument must not name the newcomer.
    Object* newcomer = kernel.GetObjectFactory()->CreateObject(0, 0x80000200u);
    ASSERT_TRUE(game->AddRuntimeObject(newcomer->GetID(), newcomer));
    newcomer->Release();
    a3 = nullptr;
    messages->Flush();
    const Log_ got = Delivered();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0][0], "about");
    // The argument arrives as an object value (0, 0), as a null object argument does.
    ASSERT_EQ(got[0].size(), 2u);
    ASSERT_EQ(got[2].size(), 2u);
    EXPECT_EQ(got[0][1], got[2][1]);
}

namespace
{
// The object reference of the last argument of the first delayed record (0 when it is not an
// object argument).
uint32_t LastObjectReference(const Buffer& delayed)
{
    const uint8_t* r    = delayed.GetData() + 4;
    const uint32_t size = 2 + (uint32_t(r[0]) | uint32_t(r[1]) << 8);
    uint32_t       reference = 0;
    if (r[size - 5] == MessageManager::kTagObject) std::memcpy(&reference, r + size - 4, 4);
    return reference;
}
} // namespace

TEST_F(GameScenes, AnEventDelayedAnHourKeepsTheObjectTableToWhatIsQueued)
{
    // One event delayed by an hour names B's 3; meanwhile 100,000 events are sent and
    // delivered, each naming an object of its own that is destroyed after it: half sent from
    // outside any flush, half sent during the flush (as handlers send them). The manager's
    // table of objects holds about what the queued records name, and the delayed record
    // still names B's 3.
    using Self = std::remove_pointer_t<decltype(this)>;
    struct Relay
    {
        Self*       test;
        Object*     object; // named by one event sent during the next flush
    } relay = {this, nullptr};
    messages->SetInterceptHook(
        [](const Buffer&, uint32_t&, void* data) -> uint32_t {
            Relay& r = *static_cast<Relay*>(data);
            if (r.object) r.test->Send(r.test->a3, "relayed", r.object);
            r.object = nullptr;
            return 0;
        },
        &relay);
    messages->PushStringArgument("onHit");
    messages->PushStringArgument("late");
    messages->PushObjectArgument(b3);
    messages->PostMessage(a3, String("Ball"), MessageManager::kObjectEvent, 3600.0f);
    for (int during = 0; during < 2; ++during)
    {
        for (uint32_t k = 0; k < 50000; ++k)
        {
            Object* o = kernel.GetObjectFactory()->CreateObject(0, 0x80001000u + k);
            if (during) relay.object = o;
            Send(a3, "now", during ? nullptr : o);
            Frame(0.0f);
            messages->ForgetObject(o);
            o->Release();
            if (k % 1000 == 0) host->RunString("log = {}");
        }
        EXPECT_LE(messages->GetObjectReferenceCount(), 2 * MessageManager::kFirstCompaction) << (during ? "during" : "outside");
    }
    messages->SetInterceptHook(nullptr, nullptr);
    host->RunString("log = {}");
    ASSERT_EQ(Held(messages->GetDelayedQueue()).size(), 1u);
    EXPECT_EQ(messages->GetObjectReference(LastObjectReference(messages->GetDelayedQueue())), b3);
    Frame(3601.0f);
    const Log_ got = Delivered();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][0], "late");
    EXPECT_EQ(got[0].size(), 2u);
}
