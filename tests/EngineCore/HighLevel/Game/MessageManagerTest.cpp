#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <lua.hpp>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/AIScriptKit.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using AIScriptKit::HandlerRecipe;
using AIScriptKit::ModelRecipe;
using Log_ = std::vector<std::vector<std::string>>;

namespace
{
MessageManager* s_messages = nullptr;
Object*         s_object   = nullptr;

// send(name): the handler sends the event name with no further argument to its own Ball.
int SendBinding(lua_State* lua)
{
    s_messages->PushStringArgument(lua_tostring(lua, 1));
    s_messages->SendMessage(s_object, String("Ball"), MessageManager::kObjectEvent);
    return 0;
}
// destroyUser(): the handler's own user 7 leaves the game.
int DestroyUserBinding(lua_State*)
{
    Kernel::GetInstance().GetCurrentGame()->DestroyPlayer(7);
    return 0;
}
// flush(): a nested flush from inside a handler.
int FlushBinding(lua_State*)
{
    s_messages->Flush();
    return 0;
}

class Messages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        std::filesystem::create_directories(dir.File("Resources/AIModels"));
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        ASSERT_TRUE(host->RunString(AIScriptKit::kRecorder));
        lua_register(host->GetLuaState(), "send", &SendBinding);
        lua_register(host->GetLuaState(), "flush", &FlushBinding);
        lua_register(host->GetLuaState(), "destroyUser", &DestroyUserBinding);
        messages   = &game->GetMessageManager();
        s_messages = messages;
        object     = NewObject();
        s_object   = object;
        ball       = Attach(object, "Bots/Ball");
        user       = game->CreatePlayer(7, 0, 0);
        ASSERT_NE(user, nullptr);
        userBall   = user->GetAIController()->AddInstance(models.back());
    }
    void TearDown() override
    {
        for (Object* o : objects) o->Release();
        for (AIModel* m : models) m->Release();
        kernel.SetCurrentGame(nullptr);
        game->Release();
        kernel.Shutdown();
    }
    Object* NewObject()
    {
        Object* o = kernel.GetObjectFactory()->CreateObject(0, 0x80000100u + uint32_t(objects.size()));
        o->SetActivityFlag(Object::kActivityActive, true);
        EXPECT_TRUE(game->AddRuntimeObject(o->GetID(), o));
        objects.push_back(o);
        return o;
    }
    // A model whose handlers record their name and arguments; onBounce sends one more onBounce,
    // onNest sends onInner and flushes from inside.
    AIInstance* Attach(Object* o, const std::string& name)
    {
        const std::string short_ = name.substr(name.rfind('/') + 1);
        auto recorder = [&](const std::string& h, const std::string& extra = "") {
            return HandlerRecipe(h, "function " + short_ + "." + h + "(...) rec('" + h + "', ...) " + extra + " end");
        };
        if (models.empty() || models.back()->GetName() != String(name.c_str()))
        {
            AIModel* m = AIScriptKit::BuildModel(dir, ModelRecipe(name, {"v"}, {},
                                                                {{"Idle", "function " + short_ + ".Idle_onEnter() rec('Idle') end"},
                                                                 {"Run", "function " + short_ + ".Run_onEnter() rec('Run') end"}},
                                                                {recorder("onHit"), recorder("onBounce", "send('onBounce')"),
                                                                 recorder("onNest", "send('onInner') flush() rec('back')"),
                                                                 recorder("onInner"), recorder("onDeep", "deep = (deep or 0) + 1 if deep <= 33 then send('onDeep') flush() end"),
                                                                 recorder("onGone", "destroyUser() rec('after', this.v())"),
                                                                 HandlerRecipe("onQuiet", "function " + short_ + ".onQuiet(a, b, c) end")}));
            models.push_back(m);
        }
        EXPECT_TRUE(o->CreateAIController());
        return o->GetAIController()->AddInstance(models.back());
    }
    Log_ Delivered()
    {
        Log_ entries = AIScriptKit::ReadLog(host->GetLuaState());
        host->RunString("log = {}");
        return entries;
    }
    void Event(const char* handler, Object* to = nullptr)
    {
        messages->PushStringArgument(handler);
        messages->SendMessage(to ? to : object, String("Ball"), MessageManager::kObjectEvent);
    }
    void Frame(float time)
    {
        messages->Update(time);
        messages->Flush();
    }

    Kernel&               kernel = Kernel::GetInstance();
    TempDir               dir;
    Game*                 game     = nullptr;
    AIScriptHost*         host     = nullptr;
    MessageManager*       messages = nullptr;
    Object*               object   = nullptr;
    AIInstance*           ball     = nullptr;
    GamePlayer*           user     = nullptr;
    AIInstance*           userBall = nullptr;
    std::vector<Object*>  objects;
    std::vector<AIModel*> models;
};
} // namespace

TEST_F(Messages, EventsReachTheirHandlersWithTheirArguments)
{
    messages->PushStringArgument("onHit");
    messages->PushNumberArgument(2.0f);
    messages->PushBooleanArgument(true);
    messages->PushStringArgument("text");
    messages->PushNilArgument();
    messages->PushObjectArgument(nullptr);
    messages->SendMessage(object, String("Folder/Ball"), MessageManager::kObjectEvent);
    Event("onHit"); // the name alone: no argument
    messages->PushStringArgument("onHit");
    messages->PushNumberArgument(3.0f);
    messages->SendMessage(user, String("Ball"), MessageManager::kUserEvent);
    messages->PushStringArgument("onHit");
    messages->SendMessage(object, String("Unknown"), MessageManager::kObjectEvent);
    EXPECT_EQ(messages->Flush(), 1u);
    const Log_ got = Delivered();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].size(), 6u);
    EXPECT_EQ(std::vector<std::string>(got[0].begin(), got[0].begin() + 5),
              (std::vector<std::string>{"onHit", "#2", "true", "text", "nil"}));
    EXPECT_EQ(got[0][5], "nil"); // the object value (0, 0) reads as nil in scripts
    EXPECT_EQ(got[1], (std::vector<std::string>{"onHit"}));
    EXPECT_EQ(got[2], (std::vector<std::string>{"onHit", "#3"}));
    EXPECT_EQ(messages->GetQueue().GetSize(), 0u);

    // At 255 arguments the next one is dropped: the handler gets 254 after its name.
    LogCapture log;
    messages->PushStringArgument("onHit");
    for (int i = 0; i < 255; ++i) messages->PushNumberArgument(float(i));
    EXPECT_TRUE(log.Contains("Too many message arguments (max 255)"));
    messages->SendMessage(object, String("Ball"), MessageManager::kObjectEvent);
    messages->Flush();
    const Log_ many = Delivered();
    ASSERT_EQ(many.size(), 1u);
    EXPECT_EQ(many[0].size(), 255u);
    EXPECT_EQ(many[0].back(), "#253");

    kernel.SetCurrentGame(nullptr);
    Event("onHit");
    EXPECT_EQ(messages->Flush(), 0u);
    kernel.SetCurrentGame(game);
    EXPECT_EQ(messages->GetQueue().GetSize() > 0, true);
}

TEST_F(Messages, StateChangesAndTargetsThatCannotReceive)
{
    messages->PushStringArgument("Run");
    messages->SendMessage(object, String("Ball"), MessageManager::kObjectStateChange);
    messages->Flush();
    EXPECT_EQ(Delivered(), (Log_{{"Run"}}));

    // Inactive: only with the state bit that lets it receive custom events.
    object->SetActivityFlag(Object::kActivityActive, false);
    Event("onHit");
    messages->Flush();
    EXPECT_TRUE(Delivered().empty());
    object->SetStateFlag(Object::kStateCustomEventsWhenInactive, true);
    Event("onHit");
    messages->Flush();
    EXPECT_EQ(Delivered(), (Log_{{"onHit"}}));

    ball->SetEnabled(false);
    Event("onHit");
    messages->Flush();
    EXPECT_TRUE(Delivered().empty());
}

TEST_F(Messages, DelayedMessagesAgeInOrder)
{
    auto post = [&](const char* tag, float delay) {
        messages->PushStringArgument("onHit");
        messages->PushStringArgument(tag);
        messages->PostMessage(object, String("Ball"), MessageManager::kObjectEvent, delay);
    };
    post("late", 2.0f);
    post("a", 1.0f);
    post("b", 1.0f);
    post("zero", 0.0f);
    messages->Flush(); // the posting frame's flush delivers nothing
    EXPECT_TRUE(Delivered().empty());
    Frame(0.0f); // remaining 0 is not below 0
    EXPECT_TRUE(Delivered().empty());
    Frame(0.5f);
    EXPECT_EQ(Delivered(), (Log_{{"onHit", "zero"}}));
    Frame(0.6f);
    EXPECT_EQ(Delivered(), (Log_{{"onHit", "a"}, {"onHit", "b"}}));
    Frame(1.0f);
    EXPECT_EQ(Delivered(), (Log_{{"onHit", "late"}}));
    EXPECT_EQ(messages->GetDelayedQueue().GetSize(), 0u);
}

TEST_F(Messages, BouncesAreLimitedPerFlush)
{
    LogCapture log;
    Event("onBounce");
    messages->Flush();
    EXPECT_EQ(Delivered().size(), 513u); // the first and 512 new ones
    EXPECT_TRUE(log.Contains("New messages limit per frame reached, delaying some messages to next frame"));
    EXPECT_GT(messages->GetQueue().GetSize(), 0u); // the last new one waits
    messages->Reset();

    messages->SetMaxBouncesPerFrame(0);
    Event("onBounce");
    messages->Flush();
    EXPECT_EQ(Delivered().size(), 2u);
    messages->Reset();
    log.Clear();
    messages->Flush(); // nothing queued: the warning still comes
    EXPECT_TRUE(log.Contains("New messages limit per frame reached, delaying some messages to next frame"));
}

TEST_F(Messages, PrioritisedBouncesComeRightAfterTheirSender)
{
    messages->SetPrioritizeBounces(true);
    messages->SetMaxBouncesPerFrame(3);
    Event("onBounce");
    Event("onHit");
    messages->Flush();
    const Log_ got = Delivered();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0][0], "onBounce");
    EXPECT_EQ(got[1][0], "onBounce");
    EXPECT_NE(got.back()[0], "onHit"); // the earlier onHit waits behind the bounces
}

TEST_F(Messages, NestedFlushesDeliverAtOnceUpTo32Deep)
{
    Event("onNest");
    Event("onHit");
    messages->Flush();
    // The nested flush delivers what was queued after the calling record, the handler's own
    // message included, before the handler goes on.
    EXPECT_EQ(Delivered(), (Log_{{"onNest"}, {"onHit"}, {"onInner"}, {"back"}}));
    EXPECT_EQ(messages->GetQueue().GetSize(), 0u);

    LogCapture log;
    Event("onDeep");
    messages->Flush();
    EXPECT_TRUE(log.Contains("Too many recursive events flushing calls (max 32), ignored."));
    // Calls 1 to 32 run at depths 0 to 31; the 32nd's flush is refused, so its message and the
    // next one are delivered by the 32nd level, whose last handler stops sending.
    EXPECT_EQ(Delivered().size(), 34u);
    EXPECT_FALSE(messages->IsFlushing());
    EXPECT_EQ(messages->GetQueue().GetSize(), 0u);
}

TEST_F(Messages, InterceptHookSeesEveryRecordFirst)
{
    struct Seen { int count = 0; };
    Seen seen;
    messages->SetInterceptHook(
        [](const Buffer& queue, uint32_t& position, void* data) -> uint32_t {
            Seen* s = static_cast<Seen*>(data);
            ++s->count;
            const uint8_t* d = queue.GetData() + position;
            if (d[2] != MessageManager::kUserEvent) return 0;
            position += 2 + (uint32_t(d[0]) | uint32_t(d[1]) << 8);
            return 1;
        },
        &seen);
    Event("onHit");
    messages->PushStringArgument("onHit");
    messages->SendMessage(user, String("Ball"), MessageManager::kUserEvent);
    messages->Flush();
    EXPECT_EQ(seen.count, 2);
    EXPECT_EQ(Delivered(), (Log_{{"onHit"}}));
}

TEST_F(Messages, DestroyedObjectsAreNeitherTargetsNorArguments)
{
    Object* other = NewObject();
    Attach(other, "Bots/Ball");
    Event("onHit", other);
    messages->PushStringArgument("onHit");
    messages->PushObjectArgument(other);
    messages->SendMessage(object, String("Ball"), MessageManager::kObjectEvent);
    messages->ForgetObject(other); // what the object's destruction does
    messages->Flush();
    const Log_ got = Delivered();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].size(), 2u);
    // The argument arrives as the object value (0, 0), as a null object argument does.
    Event("onHit");
    messages->PushStringArgument("onHit");
    messages->PushObjectArgument(nullptr);
    messages->SendMessage(object, String("Ball"), MessageManager::kObjectEvent);
    messages->Flush();
    const Log_ none = Delivered();
    ASSERT_EQ(none.size(), 2u);
    EXPECT_EQ(got[0][1], none[1][1]);
}

TEST_F(Messages, AUserDestroyedByItsOwnHandlerLivesUntilTheDeliveryEnds)
{
    // The handler goes on reading its instance's variable after the user left the game: the
    // flush's reference keeps user, controller and instance alive until the call returns.
    messages->PushStringArgument("onGone");
    messages->SendMessage(user, String("Ball"), MessageManager::kUserEvent);
    Event("onHit");
    messages->Flush();
    EXPECT_EQ(game->GetPlayer(7), nullptr);
    EXPECT_EQ(Delivered(), (Log_{{"onGone"}, {"after", "#0"}, {"onHit"}}));
}

TEST_F(Messages, PeerRecordsAreCheckedAndSetVariablesByTag)
{
    // A variable update for the user's Ball, built as a peer would: variable v, then a value.
    auto record = [](uint8_t kind, uint32_t userId, const std::vector<uint8_t>& value) {
        std::vector<uint8_t> r = {0, 0, kind};
        for (int i = 0; i < 4; ++i) r.push_back(uint8_t(userId >> (8 * i)));
        const char name[] = "Ball";
        r.insert(r.end(), {5, 0, 0, 0});
        r.insert(r.end(), name, name + 5);
        r.push_back(value.empty() ? 1 : 2);
        r.insert(r.end(), {MessageManager::kTagString, 2, 0, 0, 0, 'v', 0});
        r.insert(r.end(), value.begin(), value.end());
        const uint32_t size = uint32_t(r.size() - 2);
        r[0] = uint8_t(size);
        r[1] = uint8_t(size >> 8);
        return r;
    };
    auto hand = [&](const std::vector<uint8_t>& bytes) {
        Buffer b;
        b.Append(uint32_t(bytes.size()), bytes.data());
        messages->CopyMessageTo(b);
        messages->Flush();
    };
    AIVariable* v = userBall->GetVariableAt(0);
    ASSERT_NE(v, nullptr);
    struct Case { std::vector<uint8_t> value; uint8_t type; float number; };
    const std::vector<Case> cases = {
        {{8, 0, 0, 0x40, 0x40}, AIVariable::kTypeNumber, 3.0f},
        {{2, 0xFE}, AIVariable::kTypeNumber, -2.0f},
        {{5, 0x10, 0x27}, AIVariable::kTypeNumber, 10000.0f},
        {{0}, AIVariable::kTypeNumber, 10000.0f},     // nil: unchanged
        {{1, 1}, AIVariable::kTypeBoolean, 0.0f},
    };
    for (const Case& c : cases)
    {
        hand(record(MessageManager::kUserVariable, 7, c.value));
        EXPECT_EQ(v->GetType(), c.type);
        if (c.type == AIVariable::kTypeNumber) { EXPECT_EQ(v->GetNumber(), c.number); }
    }

    LogCapture log;
    std::vector<uint8_t> bad = record(MessageManager::kUserVariable, 7, {9, 200, 0, 0, 0, 'x', 0}); // string past the end
    hand(bad);
    EXPECT_TRUE(log.Contains("Dropped a malformed AI message"));
    EXPECT_EQ(v->GetType(), AIVariable::kTypeBoolean);
    std::vector<uint8_t> oddKind = record(9, 7, {1, 0});
    hand(oddKind);
    EXPECT_EQ(messages->GetQueue().GetSize(), 0u);
    // A record of size 0 ends the bytes: it has no kind to read.
    log.Clear();
    hand({0, 0});
    EXPECT_TRUE(log.Contains("Dropped a malformed AI message"));
    EXPECT_EQ(messages->GetQueue().GetSize(), 0u);

    // A record for user 7 waits while the user becomes 8.
    messages->PushStringArgument("onHit");
    messages->SendMessage(user, String("Ball"), MessageManager::kUserEvent);
    Event("onHit");
    messages->ChangeUserID(7, 8);
    const uint8_t* d = messages->GetQueue().GetData();
    uint32_t id;
    std::memcpy(&id, d + 3, 4);
    EXPECT_EQ(id, 8u);
    std::memcpy(&id, d + 2 + (uint32_t(d[0]) | uint32_t(d[1]) << 8) + 7, 4);
    EXPECT_EQ(id, object->GetID()); // object records keep their target
}

TEST_F(Messages, AnEventRecordIsLaidOutByteForByte)
{
    // Ball, onHit and the number 2 to object 7 of a scene: 37 bytes, the scene's identifier
    // at bytes 3 to 6.
    Scene* scene = VEK_NEW(Scene, kMemoryTagNone);
    ASSERT_TRUE(scene->SetName(String("Level")));
    Object* seven = kernel.GetObjectFactory()->CreateObject(0, 7);
    ASSERT_TRUE(scene->AddObjectKeepingID(seven));
    seven->Release();
    messages->PushStringArgument("onHit");
    messages->PushNumberArgument(2.0f);
    messages->SendMessage(seven, String("Folder/Ball"), MessageManager::kObjectEvent);
    uint8_t expected[37] = {0x23, 0x00, 0x01, 0, 0, 0, 0, 0x07, 0, 0, 0, 0x05, 0, 0, 0, 'B', 'a', 'l', 'l', 0, 0x02,
                            0x09, 0x06, 0, 0, 0, 'o', 'n', 'H', 'i', 't', 0, 0x08, 0x00, 0x00, 0x00, 0x40};
    const uint32_t key = scene->GetNameKey();
    std::memcpy(expected + 3, &key, 4);
    ASSERT_EQ(messages->GetQueue().GetSize(), 37u);
    EXPECT_EQ(std::memcmp(messages->GetQueue().GetData(), expected, 37), 0);
    messages->Reset();
    VEK_DELETE(scene);
}

TEST_F(Messages, SendingPostingAgeingAndDecodingAllocateNothingOnceWarm)
{
    auto round = [&] {
        for (int i = 0; i < 20; ++i)
        {
            messages->PushStringArgument("onQuiet");
            messages->PushNumberArgument(float(i));
            messages->PushBooleanArgument(i & 1);
            messages->SendMessage(object, String("Ball"), MessageManager::kObjectEvent);
            messages->PushStringArgument("onQuiet");
            messages->PushNumberArgument(1.5f);
            messages->PostMessage(object, String("Bots/Ball"), MessageManager::kObjectEvent, float(i % 3) * 0.01f);
        }
        messages->Update(0.02f);
        messages->Flush();
        messages->Update(0.05f);
        messages->Flush();
    };
    round(); // the first round may warm what it likes
    round();
    ASSERT_EQ(messages->GetDelayedQueue().GetSize(), 0u);
    const uint32_t blocks = Memory::GetAllocationCount();
    // The next engine allocation fails: a probe afterwards sees the failure still armed only
    // when nothing in between allocated.
    Memory::FailNextAllocations(1);
    round();
    void* probe = Memory::Alloc(16, kMemoryTagNone, __FILE__, __LINE__);
    Memory::FailNextAllocations(0);
    EXPECT_EQ(probe, nullptr);
    if (probe) Memory::Free(probe, 16);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
    EXPECT_EQ(messages->GetQueue().GetSize(), 0u);
}

TEST_F(Messages, AQueuePastItsReservationGrowsByDoubling)
{
    const String model("Ball");
    messages->PushStringArgument("onQuiet");
    messages->SendMessage(object, model, MessageManager::kObjectEvent);
    const uint32_t one = messages->GetQueue().GetSize();
    messages->Reset();
    // Some 68 KB of records: a queue grown to each new size would allocate on nearly every
    // send; doubling needs a handful of blocks. An allocation past the first 16 fails, and a
    // failed one would drop its record.
    Memory::FailNextAllocations(1, 16);
    for (int i = 0; i < 2000; ++i)
    {
        messages->PushStringArgument("onQuiet");
        messages->SendMessage(object, model, MessageManager::kObjectEvent);
    }
    Memory::FailNextAllocations(0);
    EXPECT_EQ(messages->GetQueue().GetSize(), 2000 * one);
    messages->Reset();
}

TEST_F(Messages, RecordsThatCannotBeRepresentedOrTrustedGoNowhere)
{
    // A record over 65535 bytes would carry a truncated size: it is not queued at all.
    LogCapture log;
    const std::string huge(70000, 'x');
    messages->PushStringArgument("onHit");
    messages->PushStringArgument(huge.c_str());
    messages->SendMessage(object, String("Ball"), MessageManager::kObjectEvent);
    EXPECT_TRUE(log.Contains("AI message too large, not sent"));
    EXPECT_EQ(messages->GetQueue().GetSize(), 0u);
    EXPECT_EQ(messages->GetArgumentCount(), 0u);

    // A handler name over 254 characters is skipped; the records around it are delivered.
    Event("onHit");
    Event(std::string(255, 'h').c_str());
    // A local object argument fills reference 1; a peer's record naming reference 1 gets none.
    messages->PushStringArgument("onHit");
    messages->PushObjectArgument(object);
    messages->SendMessage(object, String("Ball"), MessageManager::kObjectEvent);
    const uint8_t peer[] = {35, 0, MessageManager::kObjectEvent, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x80, 5, 0, 0, 0, 'B', 'a', 'l', 'l', 0,
                            2, MessageManager::kTagString, 6, 0, 0, 0, 'o', 'n', 'H', 'i', 't', 0, MessageManager::kTagObject, 1, 0, 0, 0};
    ASSERT_EQ(sizeof(peer), 37u);
    Buffer fromPeer;
    fromPeer.Append(sizeof(peer), peer);
    ASSERT_EQ(object->GetID(), 0x80000100u);
    EXPECT_TRUE(messages->CopyMessageTo(fromPeer));
    messages->Flush();
    const Log_ got = Delivered();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (std::vector<std::string>{"onHit"}));
    ASSERT_EQ(got[1].size(), 2u);
    EXPECT_EQ(got[1][1][0], 'h'); // the local reference names the object
    EXPECT_EQ(got[2], (std::vector<std::string>{"onHit", "nil"}));
}

TEST_F(Messages, AHandlerNameFromAPeerEndsAtItsFirstZero)
{
    // The handler's name is the text before the first zero of the first argument, however
    // long the bytes after it are; a name that ends in another letter reaches nothing.
    auto record = [&](const std::string& text) {
        std::vector<uint8_t> r = {0, 0, MessageManager::kObjectEvent, 0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) r.push_back(uint8_t(object->GetID() >> (8 * i)));
        r.insert(r.end(), {5, 0, 0, 0, 'B', 'a', 'l', 'l', 0, 1, MessageManager::kTagString});
        const uint32_t length = uint32_t(text.size()) + 1;
        for (int i = 0; i < 4; ++i) r.push_back(uint8_t(length >> (8 * i)));
        r.insert(r.end(), text.begin(), text.end());
        r.push_back(0);
        const uint32_t size = uint32_t(r.size() - 2);
        r[0] = uint8_t(size);
        r[1] = uint8_t(size >> 8);
        Buffer b;
        b.Append(uint32_t(r.size()), r.data());
        return messages->CopyMessageTo(b);
    };
    struct Case { std::string text; Log_ delivered; };
    const std::vector<Case> cases = {
        {"onHit", {{"onHit"}}},
        {std::string("onHit\0xy", 8), {{"onHit"}}},
        {std::string("onHit\0xyz", 9), {{"onHit"}}},
        {std::string("onHit\0abcdefghij", 16), {{"onHit"}}},
        {std::string("onBounc\0e", 9), {}},
        {"onHitx", {}},
        {std::string("\0onHit", 6), {}},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(record(c.text));
        messages->Flush();
        EXPECT_EQ(Delivered(), c.delivered) << c.text.size();
    }
}

TEST_F(Messages, AHandlerOrModelTableAScriptReplacesIsTheOneTheNextEventReaches)
{
    // The first events warm the delivery path (the instance initialised, its keys remembered).
    Event("onHit");
    Event("onHit");
    messages->Flush();
    ASSERT_EQ(Delivered().size(), 2u);

    ASSERT_TRUE(host->RunString("Bots.Ball.onHit = function(...) rec('swapped', ...) end"));
    messages->PushStringArgument("onHit");
    messages->PushNumberArgument(5.0f);
    messages->SendMessage(object, String("Ball"), MessageManager::kObjectEvent);
    messages->Flush();
    EXPECT_EQ(Delivered(), (Log_{{"swapped", "#5"}}));

    // A new model table: "this" names it during the call, and its own handler runs.
    ASSERT_TRUE(host->RunString("Bots.Ball = { onHit = function() rec('fresh', this == Bots.Ball) end }"));
    Event("onHit");
    messages->Flush();
    EXPECT_EQ(Delivered(), (Log_{{"fresh", "true"}}));

    // A table without the handler: nothing runs, nothing is left on the Lua stack.
    ASSERT_TRUE(host->RunString("Bots.Ball = {}"));
    Event("onHit");
    messages->Flush();
    EXPECT_TRUE(Delivered().empty());
    EXPECT_EQ(lua_gettop(host->GetLuaState()), 0);
}
