/*
 * Drives the script package "scene" against a live kernel, game and two scenes, through both the
 * Lua and the native call adapter. A call goes in through Run; an event it sends waits in the
 * message manager's queue until Frame flushes it, where Watch notes the record in seen and a
 * handler's rec call lands in the Lua log that Delivered reads and empties. Object creation is
 * immediate, but a destroyed runtime object stays in its scene until GameFrame runs the game's own
 * update. The tests therefore compare returned values first, then step a frame, then compare
 * records, log and scene state. The kernel is a process-wide singleton, so the fixture starts it
 * before each test and shuts it down afterwards.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <functional>
#include <lua.hpp>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/NativeFunctionIds.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/AIScriptKit.h"
#include "support/LogCapture.h"
#include "support/ScriptCallRunner.h"
#include "support/TempDir.h"
#include "PackageLookup.h"

using ScriptCallRunner::Arg;
using ScriptCallRunner::Result;
using ScriptCallRunner::Results;
using Log_ = std::vector<std::vector<std::string>>;

namespace
{
// Copies the four bytes instead of casting the pointer, because a field inside a packed message
// record can sit at an unaligned address. The value is taken in the machine's own byte order.
uint32_t Read32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A record as the message manager's intercept hook sees it before delivery.
struct Seen
{
    // Widened from the single byte at the front of the record, so that it prints as a number and
    // not as a character.
    uint32_t    kind;
    uint32_t    target; // the object identifier, the user identifier or the scene identifier
    // The AI model name the message is addressed to, not the event name. A record sent to the
    // model "AI/Walker" on an object shows "Walker" here.
    std::string name;
    // Includes the event name, which travels as the first argument: sending "onPing" with 5 gives
    // 2, and "onPing" alone gives 1.
    uint32_t    arguments;
    bool operator==(const Seen& o) const { return kind == o.kind && target == o.target && name == o.name && arguments == o.arguments; }
};

// Records every message and leaves it to the local delivery; userData is a std::vector<Seen>.
uint32_t Watch(const Buffer& queue, uint32_t& position, void* userData)
{
    // The record starts at position, and its first two bytes are stepped over so that p lands on
    // the kind byte. Position itself is left as it was.
    const uint8_t* p     = queue.GetData() + position + 2;
    Seen           seen;
    seen.kind            = *p++;
    const uint32_t words = seen.kind < 16 ? 2 : 1; // object kinds carry the scene first
    // Picks the last of the leading words. With two words it reads at p + 4, past the scene; with
    // one word it reads at p + 0.
    seen.target          = Read32(p + 4 * (words - 1));
    p += 4 * words;
    const uint32_t length = Read32(p);
    // The stored length counts the closing zero, so "Walker" has length 7 and six characters are
    // copied. A length of 0 is handled apart because 0 - 1 would wrap around to a huge unsigned
    // count.
    seen.name.assign(reinterpret_cast<const char*>(p + 4), length ? length - 1 : 0);
    // The argument count is one byte right after the name, which is why a message can carry no
    // more than 255 arguments, event name included.
    seen.arguments = p[4 + length];
    static_cast<std::vector<Seen>*>(userData)->push_back(seen);
    return 0;
}

// GoogleTest finds this operator through the namespace of its argument, so it has to stay beside
// Seen. With it, a failed comparison of two record lists prints readable fields instead of raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Seen& s)
{
    return out << "{" << s.kind << ", " << s.target << ", " << s.name << ", " << s.arguments << "}";
}

// Scenes are looked up in the game by the CRC32 of their name, with 0 as the starting value.
// LoadedScene uses it to fetch a scene, and the broadcast test uses it to predict the target of a
// scene record.
uint32_t Key(const char* name) { return CRC32::ComputeString(name, 0); }

// Above the identifiers the game hands out first.
const uint32_t kRuntime8 = 0x80000108u;
// Two neighbouring identifiers let the tests tell identifier order from insertion order, since
// SetUp adds this one before the smaller one.
const uint32_t kRuntime9 = 0x80000109u;

// A current game with the loaded scene "Level1" (objects 3, the group 5 with its child 7,
// runtime objects 0x80000108 and 0x80000109 outside the game's table) and the loaded scene
// "Other" (object 3). The scene package is open, and `rec(...)` records what handlers receive.
class ScenePackageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host     = game->GetScriptHost();
        messages = &game->GetMessageManager();
        ASSERT_TRUE(host->OpenPackage(FindPackage("scene")));
        // Opens the way for handlers to report: the recorder script has to run before any handler
        // calls rec, and it fills the global table that Delivered later reads and resets.
        ASSERT_TRUE(host->RunString(AIScriptKit::kRecorder));
        scene = LoadedScene("Level1");
        other = LoadedScene("Other");
        ASSERT_TRUE(scene && other);
        o3 = Add(scene, 3, 0);
        // The group is completed with its child before it enters the scene. Adding the group then
        // brings identifier 7 in as well, so o7 is fetched from the scene afterwards and not added
        // by a call of its own.
        Object* group = kernel.GetObjectFactory()->CreateObject(ObjectGroupAttributes::kKind, 5);
        ASSERT_TRUE(group && group->GetGroupAttributes());
        Object* child = kernel.GetObjectFactory()->CreateObject(0, 7);
        ASSERT_TRUE(group->GetGroupAttributes()->AddChild(child, false, -1));
        child->Release(); // the parent link keeps it
        o5 = Add(scene, 5, 0, group); // with its child
        // Add takes and returns a reference of its own on an object handed to it, so the one from
        // CreateObject is still open here. Once it is given back, the scene's reference keeps the
        // group alive.
        group->Release();
        o7 = scene->GetObjectByID(7);
        // Added before the smaller identifier on purpose of the ordering checks: if the scene
        // listed objects in the order they arrived, getObjectAt would return these two the other
        // way round.
        r9 = Add(scene, kRuntime9, 0);
        r8 = Add(scene, kRuntime8, 0);
        x3 = Add(other, 3, 0);
        ASSERT_TRUE(o3 && o5 && o7 && r8 && r9 && x3);
        // The hook gets the address of the fixture's vector, so it must be removed while the
        // fixture still exists; TearDown does that first. Installing it last keeps setup work out
        // of the recorded messages.
        messages->SetInterceptHook(&Watch, &seen);
    }
    // The order matters. The hook goes while the message manager still exists, the game stops
    // being current before it is released, the test's own model references are dropped after the
    // game's objects have gone, and the kernel that made everything shuts down last.
    void TearDown() override
    {
        messages->SetInterceptHook(nullptr, nullptr);
        kernel.SetCurrentGame(nullptr);
        game->Release();
        for (ObjectModel* model : objectModels) model->Release();
        for (AIModel* model : models) model->Release();
        kernel.Shutdown();
    }
    // Adds the name to the game, finds the scene by its CRC32 and marks it loaded by hand, without
    // loading scene content. The helper uses EXPECT because GoogleTest's ASSERT macros cannot
    // return from a function with a result; a missing scene comes back as null and SetUp stops on
    // it.
    Scene* LoadedScene(const char* name)
    {
        EXPECT_TRUE(game->AddSceneReference(String(name), 0));
        Scene* s = game->GetScene(Key(name));
        if (s) s->SetFlag(Scene::kFlagLoaded, true);
        return s;
    }
    // The object under that identifier in the scene (made unless given), the scene keeping it.
    Object* Add(Scene* into, uint32_t id, uint32_t kinds, Object* made = nullptr)
    {
        Object* o = made ? made : kernel.GetObjectFactory()->CreateObject(kinds, id);
        if (!o) return nullptr;
        // Balances the Release further down. A newly made object brings a reference from its
        // creation to give up, whereas a passed-in one belongs to the caller, whose reference must
        // survive this function.
        if (made) o->AddRef();
        EXPECT_TRUE(into->AddObjectKeepingID(o));
        o->Release();
        // Looks the object up again so that the caller gets what the scene really holds under the
        // identifier. The pointer is borrowed: callers do not release it.
        return into->GetObjectByID(id);
    }
    // Builds an AI model from Lua handler sources and keeps its pointer for release in TearDown.
    // The handlers are written against the last part of the name, so "AI/Walker" defines
    // Walker.onPing. Null is returned, with a recorded failure, when building fails.
    AIModel* Model(const char* name, std::vector<AIScriptKit::HandlerRecipe> handlers)
    {
        AIModel* model = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe(name, {}, {}, {}, std::move(handlers)));
        EXPECT_NE(model, nullptr);
        if (model) models.push_back(model);
        return model;
    }
    // Makes the object active and adds one instance of the model. The controller is created when
    // missing and reused otherwise, so attaching Walker and then Runner to o5 leaves two
    // instances, in that order. A failed ASSERT here leaves this helper but not the test that
    // called it.
    void Attach(Object* o, AIModel* model)
    {
        o->SetActivityFlag(Object::kActivityActive, true);
        if (!o->GetAIController()) { ASSERT_TRUE(o->CreateAIController()); }
        ASSERT_NE(o->GetAIController()->AddInstance(model), nullptr);
    }
    // A listed object model whose default object has those attribute kinds, the visibility and
    // the AI model.
    ObjectModel* ObjectModelNamed(const char* name, uint32_t kinds, bool visible, AIModel* ai = nullptr)
    {
        // The model is found later by the name given here, without a file being written, because
        // the factory already lists it. What is set on its default object (kinds, visibility, AI
        // instance) is what createRuntimeObject should pass on.
        ObjectModel* model = kernel.GetObjectModelFactory()->NewModel(kinds);
        EXPECT_NE(model, nullptr);
        if (!model) return nullptr;
        // The test owns the reference from NewModel and releases it in TearDown, after the game
        // and the objects made from the model.
        objectModels.push_back(model);
        model->SetName(String(name));
        Object* d = model->GetDefaultObject();
        d->SetStateFlag(Object::kStateVisible, visible);
        if (ai)
        {
            EXPECT_TRUE(d->CreateAIController());
            EXPECT_NE(d->GetAIController()->AddInstance(ai), nullptr);
        }
        return model;
    }
    Object* ObjectOf(const Results& r)
    {
        // Gives null unless the call returned exactly one value and that value is an object
        // handle. A nil result, an extra value or another handle kind thus fails the caller's null
        // check. The object is borrowed.
        return r.size() == 1 && r[0].kind == AIScriptHost::kHandleObject ? static_cast<Object*>(r[0].target) : nullptr;
    }
    Results Run(const char* entry, std::vector<Arg> args, bool native = false)
    {
        // The flag chooses the adapter: false goes through Lua, true calls the native function.
        // The same entry name and arguments serve both, which lets a test loop over the two and
        // expect equal results.
        return ScriptCallRunner::Run(*host, "scene", ScriptCallRunner::Call{entry, std::move(args)}, native);
    }
    Arg S(Scene* s) { return Arg::Handle(AIScriptHost::kHandleScene, s); }
    Arg O(Object* o) { return Arg::Handle(AIScriptHost::kHandleObject, o); }
    Log_ Delivered()
    {
        // Reading also empties the log, so two calls in a row give the entries once and then
        // nothing. Each inner list holds the arguments of one rec call as text, with numbers
        // prefixed, so 5 appears as "#5" and a string as itself.
        Log_ entries = AIScriptKit::ReadLog(host->GetLuaState());
        host->RunString("log = {}");
        return entries;
    }
    // One frame of the message manager: the delayed queue ages, then the flush.
    void Frame(float time)
    {
        messages->Update(time);
        messages->Flush();
    }
    // The game's own frame, for its deferred destruction step; it leaves no current game behind.
    void GameFrame()
    {
        game->Update();
        kernel.SetCurrentGame(game);
    }
    uint32_t HeldCount() const
    {
        // Walks the scene's buffer of held messages record by record. A record has four leading
        // bytes, a two-byte size with the low byte first, and then that many bytes: a size of 20
        // moves on by 26. The loop needs six readable bytes to go on, so an empty buffer counts 0.
        uint32_t       count = 0;
        const Buffer&  b     = scene->GetMessageBuffer();
        for (uint32_t at = 0; at + 6 <= b.GetSize(); ++count)
            at += 4 + 2 + (uint32_t(b.GetData()[at + 4]) | uint32_t(b.GetData()[at + 5]) << 8);
        return count;
    }

    Kernel&               kernel = Kernel::GetInstance();
    TempDir               dir;
    Game*                 game     = nullptr;
    AIScriptHost*         host     = nullptr;
    MessageManager*       messages = nullptr;
    Scene*                scene    = nullptr;
    Scene*                other    = nullptr;
    Object *              o3 = nullptr, *o5 = nullptr, *o7 = nullptr, *r8 = nullptr, *r9 = nullptr, *x3 = nullptr;
    std::vector<AIModel*> models;
    std::vector<ObjectModel*> objectModels;
    // Grows with each record the hook sees and is not emptied by Delivered, so a test clears it
    // before the sends it wants to check.
    std::vector<Seen>     seen;
};

Result H(uint32_t kind, void* target) { return Result::Handle(kind, target); }
Result Obj(Object* o) { return Result::Handle(AIScriptHost::kHandleObject, o); }
const Result kNil = Result::Nil();
} // namespace

TEST_F(ScenePackageTest, NamesUsersAndObjectsThroughBothAdapters)
{
    Scene* unnamed = kernel.GetSceneFactory()->GetScene(String(""));
    // This scene comes straight from the factory and is not added to the game. The test holds a
    // reference to it and gives it back on its last line.
    ASSERT_NE(unnamed, nullptr);
    GamePlayer* u2 = game->CreatePlayer(2, 0, 0);
    ASSERT_TRUE(game->CreatePlayer(4, 0, 0) && u2);
    // Users go in as 4 and then 2, so index 0 giving user 2 shows that the listing is sorted by
    // identifier rather than by arrival.
    scene->AddUser(4);
    scene->AddUser(2);
    // The scene stores bare identifiers, and the game turns them into users on reading. So 9 still
    // counts as one user, while asking for the user at index 0 gives nil.
    other->AddUser(9); // no such user in the game

    struct Case
    {
        const char*      entry;
        std::vector<Arg> args;
        Results          want;
    };
    const std::vector<Case> cases = {
        {"getName", {S(scene)}, {Result::String("Level1")}},
        {"getName", {S(unnamed)}, {Result::String("")}},
        {"getUserCount", {S(scene)}, {Result::Number(2)}},
        {"getUserAt", {S(scene), 0}, {H(AIScriptHost::kHandleUser, u2)}}, // ascending identifiers
        {"getUserAt", {S(scene), 2}, {kNil}},
        {"getUserCount", {S(other)}, {Result::Number(1)}},
        {"getUserAt", {S(other), 0}, {kNil}},
        // Children of groups and runtime objects count; scene-file objects come first.
        {"getObjectCount", {S(scene)}, {Result::Number(5)}},
        {"getObjectAt", {S(scene), 0}, {Obj(o3)}},
        {"getObjectAt", {S(scene), 1}, {Obj(o5)}},
        {"getObjectAt", {S(scene), 2}, {Obj(o7)}},
        {"getObjectAt", {S(scene), 3}, {Obj(r8)}},
        {"getObjectAt", {S(scene), 4}, {Obj(r9)}},
        {"getObjectAt", {S(scene), 5}, {kNil}},
        {"getObjectAt", {S(scene), -1}, {Obj(o3)}}, // a negative index reads as 0
        {"getObjectCount", {S(unnamed)}, {Result::Number(0)}},
        {"getObjectAt", {S(unnamed), 0}, {kNil}},
    };
    // The cases only read state, so one table can run twice without a reset between the adapters.
    for (bool native : {false, true})
        for (const Case& c : cases)
        {
            const Results got = Run(c.entry, c.args, native);
            EXPECT_EQ(got, c.want) << (native ? "native " : "Lua ") << c.entry << ": " << ScriptCallRunner::Show(got);
        }
    unnamed->Release();
}

TEST_F(ScenePackageTest, TagsThroughBothAdaptersAndBothTagEntries)
{
    // Taken before any tag exists. A tag holds one reference on its object, and the checks below
    // measure against this count.
    const uint32_t untagged3 = o3->GetRefCount();
    // The hidden entry is the same native function under its own identifier.
    const NativeFunctionId* hidden = nullptr;
    for (uint32_t i = 0; i < kNativeAPIFunctionCount; ++i)
        if (kNativeFunctionIds[i].identifier == 0x2e1e9923u) hidden = &kNativeFunctionIds[i];
    ASSERT_NE(hidden, nullptr);
    EXPECT_STREQ(hidden->name, "scene.setRuntimeObjectTag");
    // Both names must give the same function pointer, so the two entries cannot drift apart; the
    // loop below still runs the full sequence through each.
    EXPECT_EQ(FindNative("scene", "setRuntimeObjectTag"), FindNative("scene", "setObjectTag"));

    for (const char* setTag : {"setObjectTag", "setRuntimeObjectTag"})
        for (bool native : {false, true})
        {
            SCOPED_TRACE(std::string(native ? "native " : "Lua ") + setTag);
            // Every round must start without tags in this scene, because the steps below expect
            // exact counts. The log capture that follows is renewed per round for the same reason.
            scene->RemoveAllTags();
            LogCapture log;
            struct Step
            {
                const char*      entry;
                std::vector<Arg> args;
                Results          want;
            };
            const Result yes = Result::Boolean(true), no = Result::Boolean(false);
            // A sequence, not independent cases: a step relies on the tags left by those before
            // it. The count goes from 2 (z, ab) to 4 with Box and box, and stays 4 when o3 changes
            // from ab to ab2, since the old tag is freed as the new one goes in.
            const std::vector<Step> steps = {
                {setTag, {S(scene), O(o3), "ab"}, {yes}},
                {setTag, {S(scene), O(o5), "z"}, {yes}},
                // Shorter tags come first, whatever their bytes.
                {"getTaggedObjectCount", {S(scene)}, {Result::Number(2)}},
                {"getTaggedObjectTagAt", {S(scene), 0}, {Result::String("z")}},
                {"getTaggedObjectAt", {S(scene), 0}, {Obj(o5)}},
                {"getTaggedObjectTagAt", {S(scene), 1}, {Result::String("ab")}},
                {"getTaggedObjectTagAt", {S(scene), 2}, {Result::String("")}},
                {"getTaggedObjectAt", {S(scene), 2}, {kNil}},
                // Letter case makes two tags.
                {setTag, {S(scene), O(o7), "Box"}, {yes}},
                {setTag, {S(scene), O(r8), "box"}, {yes}},
                {"getTaggedObject", {S(scene), "Box"}, {Obj(o7)}},
                {"getTaggedObject", {S(scene), "box"}, {Obj(r8)}},
                {"getTaggedObject", {S(scene), "BOX"}, {kNil}},
                {"getTaggedObject", {S(scene), ""}, {kNil}},
                // The tag it bears: true, nothing changes; another object's tag: false.
                {setTag, {S(scene), O(o3), "ab"}, {yes}},
                {setTag, {S(scene), O(o5), "ab"}, {no}},
                {"getObjectTag", {S(scene), O(o5)}, {Result::String("z")}},
                {"getTaggedObject", {S(scene), "ab"}, {Obj(o3)}},
                {"getTaggedObjectCount", {S(scene)}, {Result::Number(4)}},
                {setTag, {S(scene), O(r9), ""}, {yes}}, // "" on an untagged object
                {"getObjectTag", {S(scene), O(r9)}, {Result::String("")}},
                // A second tag frees the first.
                {setTag, {S(scene), O(o3), "ab2"}, {yes}},
                {"getTaggedObject", {S(scene), "ab"}, {kNil}},
                {"getTaggedObject", {S(scene), "ab2"}, {Obj(o3)}},
                {"getObjectTag", {S(scene), O(o3)}, {Result::String("ab2")}},
                {"getTaggedObjectCount", {S(scene)}, {Result::Number(4)}},
                // An object of another scene.
                {setTag, {S(scene), O(x3), "x"}, {no}},
                {"getObjectTag", {S(scene), O(x3)}, {Result::String("")}},
                {setTag, {S(other), O(x3), "x"}, {yes}},
                {"getObjectTag", {S(other), O(x3)}, {Result::String("x")}},
                {"getObjectTag", {S(scene), O(o3)}, {Result::String("ab2")}},
            };
            for (size_t i = 0; i < steps.size(); ++i)
            {
                const Results got = Run(steps[i].entry, steps[i].args, native);
                EXPECT_EQ(got, steps[i].want) << "step " << i << " " << steps[i].entry << ": " << ScriptCallRunner::Show(got);
            }
            // One more than before tagging, although o3 has been given a tag three times. Setting
            // the tag it already bears adds no reference, and replacing ab with ab2 gives back the
            // first one.
            EXPECT_EQ(o3->GetRefCount(), untagged3 + 1);
            // Several steps are refused or do nothing, but just one of them warns: giving o5 the
            // tag that o3 holds. Tagging an object of another scene returns false silently.
            ASSERT_EQ(log.Entries().size(), 1u);
            EXPECT_EQ(log.Entries()[0].text, "Tag 'ab' already in use");
            EXPECT_EQ(log.Entries()[0].level, 'W');
            EXPECT_EQ(log.Entries()[0].channel, uint32_t(kLogChannelDebug));

            // "" removes the tag it bears, and the reference the tables held.
            EXPECT_EQ(Run(setTag, {S(scene), O(o3), ""}, native), Results{yes});
            EXPECT_EQ(o3->GetRefCount(), untagged3);
            EXPECT_EQ(Run("getTaggedObject", {S(scene), "ab2"}, native), Results{kNil});
            // What is left after o3 loses its tag: z on o5, Box on o7 and box on r8.
            EXPECT_EQ(Run("getTaggedObjectCount", {S(scene)}, native), Results{Result::Number(3)});
            // The top of the loop clears the first scene; the tag x on x3 lives in this one and
            // would otherwise carry over into the next round.
            other->RemoveAllTags();
        }
}

TEST_F(ScenePackageTest, ATagOfOneMegabyteIsStoredAndFound)
{
    // 1 << 20 is 1,048,576 characters, all the same letter, so two such tags can differ by nothing
    // but their length.
    const std::string big(1u << 20, 'q');
    for (bool native : {false, true})
    {
        // Without this the second round would set a tag that o5 already bears, which returns true
        // without storing anything.
        scene->RemoveAllTags();
        EXPECT_EQ(Run("setObjectTag", {S(scene), O(o5), big}, native), Results{Result::Boolean(true)});
        EXPECT_EQ(Run("getTaggedObject", {S(scene), big}, native), Results{Obj(o5)});
        // One letter shorter, 1,048,575 characters, and otherwise identical. It must not match, so
        // a lookup cannot get by with comparing a prefix.
        EXPECT_EQ(Run("getTaggedObject", {S(scene), big.substr(1)}, native), Results{kNil});
    }
    // Read back whole through Lua; a native result string lives in the bounded native string
    // pool instead.
    const Results tag = Run("getObjectTag", {S(scene), O(o5)});
    ASSERT_EQ(tag.size(), 1u);
    EXPECT_EQ(tag[0].text.size(), big.size());
    EXPECT_EQ(tag[0], Result::String(big));
}

TEST_F(ScenePackageTest, BroadcastToUsers)
{
    // The handler records its own label ahead of the arguments it received, so a log entry shows
    // both who ran and what arrived.
    AIModel* walker = Model("AI/Walker", {{"onPing", "function Walker.onPing(...) rec('walker', ...) end"}});
    for (uint32_t id : {1u, 2u, 3u})
    {
        GamePlayer* user = game->CreatePlayer(id, 0, 0);
        ASSERT_NE(user, nullptr);
        // A player already has its AI controller when CreatePlayer returns, so nothing has to be
        // created here as Attach does for plain objects.
        ASSERT_NE(user->GetAIController()->AddInstance(walker), nullptr);
    }
    scene->AddUser(1);
    scene->AddUser(3);
    // User 2 has the same handler but belongs to the other scene. It must be missing from the
    // records below, which proves that membership decides and not the game's list of users.
    other->AddUser(2);

    for (bool native : {false, true})
    {
        SCOPED_TRACE(native ? "native" : "Lua");
        seen.clear();
        EXPECT_TRUE(Run("sendEventToAllUsers", {S(scene), "Walker", "onPing", 5}, native).empty());
        EXPECT_TRUE(Delivered().empty()); // nothing runs before the flush
        Frame(0.0f);
        // One scene record is queued by the call. While it is being delivered it turns into one
        // user record for each member, 1 and 3, and the hook sees those too.
        EXPECT_EQ(seen, (std::vector<Seen>{{MessageManager::kSceneBroadcast, Key("Level1"), "Walker", 2},
                                           {MessageManager::kUserEvent, 1, "Walker", 2},
                                           {MessageManager::kUserEvent, 3, "Walker", 2}}));
        // The handler gets 5 but not the event name, though the records above count two arguments:
        // the first one is used up in choosing the handler.
        EXPECT_EQ(Delivered(), (Log_{{"walker", "#5"}, {"walker", "#5"}}));

        // A scene without users: the one scene message, which reaches nobody.
        Scene* empty = kernel.GetSceneFactory()->GetScene(String("Empty"));
        seen.clear();
        Run("sendEventToAllUsers", {S(empty), "Walker", "onPing"}, native);
        // The message is queued even though nobody will receive it, because users are resolved on
        // delivery and not while the script call runs.
        EXPECT_EQ(messages->GetQueue().GetSize() > 0, true);
        Frame(0.0f);
        EXPECT_EQ(seen, (std::vector<Seen>{{MessageManager::kSceneBroadcast, Key("Empty"), "Walker", 1}}));
        EXPECT_TRUE(Delivered().empty());
        EXPECT_EQ(messages->GetQueue().GetSize(), 0u);
        empty->Release();

        // A model name that is no string is the empty name: queued, run by nobody.
        seen.clear();
        Run("sendEventToAllUsers", {S(scene), Arg::Bool(false), "onPing"}, native);
        Frame(0.0f);
        // Three records again: the scene one and those for users 1 and 3. An empty name does not
        // stop the fan-out; it just matches no instance at the end.
        EXPECT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[1].name, "");
        EXPECT_TRUE(Delivered().empty());
    }
}

TEST_F(ScenePackageTest, BroadcastToObjectsSelectsInstancesByHandlerOrResourceName)
{
    AIModel* walker  = Model("AI/Walker", {{"onPing", "function Walker.onPing(...) rec('walker', ...) end"}});
    AIModel* runner  = Model("Runner", {{"onPing", "function Runner.onPing(...) rec('runner', ...) end"}});
    // Has a handler for another event, so "*" with onPing passes it over, while naming it outright
    // still reaches it.
    AIModel* sleeper = Model("AI/Sleeper", {{"onNap", "function Sleeper.onNap(...) rec('sleeper', ...) end"}});
    Attach(r8, walker); // added first, walked last: identifier order
    Attach(o5, walker);
    Attach(o5, runner);
    Attach(o3, sleeper);
    Attach(x3, walker); // another scene

    for (bool native : {false, true})
    {
        SCOPED_TRACE(native ? "native" : "Lua");
        seen.clear();
        Run("sendEventToAllObjects", {S(scene), "*", "onPing", 7}, native);
        Frame(0.0f);
        // Unlike the user broadcast there is no scene record in front: the hook sees one record
        // per chosen instance. The two on object 5 follow the order in which they were attached.
        EXPECT_EQ(seen, (std::vector<Seen>{{MessageManager::kObjectEvent, 5, "Walker", 2},
                                           {MessageManager::kObjectEvent, 5, "Runner", 2},
                                           {MessageManager::kObjectEvent, kRuntime8, "Walker", 2}}));
        EXPECT_EQ(Delivered(), (Log_{{"walker", "#7"}, {"runner", "#7"}, {"walker", "#7"}}));

        // The resource name with its folder selects; the bare name does not.
        seen.clear();
        // Three sends but records from the first alone. The second lacks the folder and the third
        // differs in letter case, so neither selects an instance.
        Run("sendEventToAllObjects", {S(scene), "AI/Walker", "onPing"}, native);
        Run("sendEventToAllObjects", {S(scene), "Walker", "onPing"}, native);
        Run("sendEventToAllObjects", {S(scene), "AI/walker", "onPing"}, native);
        Frame(0.0f);
        // The full name selects the instance, but the record carries the short one, which is the
        // name the delivery then matches.
        EXPECT_EQ(seen, (std::vector<Seen>{{MessageManager::kObjectEvent, 5, "Walker", 1},
                                           {MessageManager::kObjectEvent, kRuntime8, "Walker", 1}}));
        EXPECT_EQ(Delivered(), (Log_{{"walker"}, {"walker"}}));

        // Selected by name, an instance without the handler gets the message and runs nothing.
        seen.clear();
        Run("sendEventToAllObjects", {S(scene), "AI/Sleeper", "onPing"}, native);
        Frame(0.0f);
        // The handler check belongs to "*" alone. With a name given, the message is sent
        // regardless and delivery finds no onPing to run.
        EXPECT_EQ(seen, (std::vector<Seen>{{MessageManager::kObjectEvent, 3, "Sleeper", 1}}));
        EXPECT_TRUE(Delivered().empty());
    }
}

TEST_F(ScenePackageTest, BroadcastArgumentsAreConvertedForEveryMessage)
{
    AIModel* walker = Model("AI/Walker", {{"onPing", "function Walker.onPing(...) rec(...) end"}});
    Attach(o3, walker);
    Attach(o5, walker);
    for (bool native : {false, true})
    {
        SCOPED_TRACE(native ? "native" : "Lua");
        LogCapture log;
        // Eight values follow the event name. Arg::Other and the scene handle are unsupported and
        // dropped, each with a warning, while nil is kept as a value. Six reach the handler: 1,
        // nil, "s", true, the object and 2.
        Run("sendEventToAllObjects", {S(scene), "*", "onPing", 1, Arg::Other(), Arg::Nil(), "s", Arg::Bool(true), O(o7), S(scene), 2},
            native);
        Frame(0.0f);
        const Log_ got = Delivered();
        ASSERT_EQ(got.size(), 2u);
        for (const std::vector<std::string>& entry : got)
        {
            ASSERT_EQ(entry.size(), 6u);
            EXPECT_EQ(entry[0], "#1");
            EXPECT_EQ(entry[1], "nil"); // an object argument naming nothing
            EXPECT_EQ(entry[2], "s");
            EXPECT_EQ(entry[3], "true");
            // Just the first letter is compared, because the handle's number depends on what was
            // registered before.
            EXPECT_EQ(entry[4][0], 'h'); // the object, as a handle
            EXPECT_EQ(entry[5], "#2");
        }
        // Each message converts anew: one pair of warnings per message.
        std::vector<std::string> warnings;
        for (const LogCapture::Entry& e : log.Entries())
        {
            // Entries at level 'M' are left out, so unrelated messages cannot disturb the exact
            // list of warnings.
            if (e.level == 'M') continue;
            EXPECT_EQ(e.level, 'W');
            EXPECT_EQ(e.channel, uint32_t(kLogChannelScripting));
            warnings.push_back(e.text);
        }
        const std::string table = "Unsupported argument : please contact support (because it should be)";
        const std::string handle = "Unsupported handle argument type : only use object handles";
        // Two receivers with two dropped arguments give four warnings, grouped by message and not
        // by kind.
        EXPECT_EQ(warnings, (std::vector<std::string>{table, handle, table, handle}));
    }

    // 300 extra arguments: the event name and the first 254.
    std::vector<Arg> args = {S(scene), "AI/Walker", "onPing"};
    // Arguments 0 to 299 follow the event name. The name takes one of the 255 places, so 254
    // numbers fit, and the last one to arrive is 253.
    for (int i = 0; i < 300; ++i) args.push_back(i);
    seen.clear();
    {
        LogCapture log;
        Run("sendEventToAllObjects", args);
        EXPECT_TRUE(log.Contains("Too many message arguments (max 255)"));
    }
    Frame(0.0f);
    ASSERT_EQ(seen.size(), 2u);
    // This is the largest value the one-byte count in the record can hold. The surplus is cut off
    // and the message is still sent, not refused.
    EXPECT_EQ(seen[0].arguments, 255u);
    const Log_ got = Delivered();
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(got[0].size(), 254u);
    EXPECT_EQ(got[0].front(), "#0");
    EXPECT_EQ(got[0].back(), "#253");
}

TEST_F(ScenePackageTest, PauseHoldsTheScenesMessagesFromItsFirstPausedUpdate)
{
    AIModel* walker = Model("AI/Walker", {{"onPing", "function Walker.onPing(...) rec(...) end"}});
    Attach(o3, walker);
    Attach(x3, walker);
    // The tag travels as the one argument, so the log names which send was delivered when several
    // are mixed.
    const auto send = [&](const char* tag) { Run("sendEventToAllObjects", {S(scene), "AI/Walker", "onPing", tag}); };

    // Before the first paused update: held; the other scene still runs.
    send("before");
    Run("sendEventToAllObjects", {S(other), "AI/Walker", "onPing", "other"});
    EXPECT_TRUE(Run("setPaused", {S(scene), Arg::Bool(true)}).empty());
    EXPECT_EQ(Run("isPaused", {S(scene)}), Results{Result::Boolean(true)}); // at once
    // Pausing a paused scene must change nothing. If it restarted the pause, the later updates
    // could take in messages a second time.
    Run("setPaused", {S(scene), Arg::Bool(true), }, true);                   // twice
    scene->Update(0.0f, -1);
    scene->Update(0.0f, -1);
    // The first paused update moved the scene's queued message into its own buffer. The second
    // found nothing new to do, and the message for the other scene was left in the queue.
    EXPECT_EQ(HeldCount(), 1u);
    Frame(0.1f);
    EXPECT_EQ(Delivered(), (Log_{{"other"}}));

    // After it: delivered as usual.
    send("after");
    // The queue is swept once per pause, on the first paused update. A message sent later is not
    // caught, so it runs although the scene is still paused.
    Frame(0.1f);
    EXPECT_EQ(Delivered(), (Log_{{"after"}}));

    // Resuming gives the held message back.
    Run("setPaused", {S(scene), Arg::Bool(false)}, true);
    EXPECT_EQ(Run("isPaused", {S(scene)}, true), Results{Result::Boolean(false)});
    // Checked before a frame runs: resuming itself empties the scene's buffer back into the
    // message manager, without waiting for an update.
    EXPECT_EQ(HeldCount(), 0u);
    Frame(0.1f);
    EXPECT_EQ(Delivered(), (Log_{{"before"}}));

    // A delay of 1 paused after 0.4 s has 0.6 s left after the resume.
    messages->PushStringArgument("onPing");
    // Pushed arguments collect in order until PostMessage takes them, so the event name must be
    // pushed first and the handler's own arguments after it. The message is posted directly
    // because the broadcast entries are called without a delay.
    messages->PushStringArgument("late");
    messages->PostMessage(o3, String("AI/Walker"), MessageManager::kObjectEvent, 1.0f);
    Frame(0.4f);
    Run("setPaused", {S(scene), Arg::Bool(true)});
    scene->Update(0.0f, -1);
    EXPECT_EQ(HeldCount(), 1u);
    // Five seconds is far more than the 0.6 left, yet nothing arrives, because a held message has
    // left the delayed queue and does not age.
    Frame(5.0f);
    EXPECT_TRUE(Delivered().empty());
    Run("setPaused", {S(scene), Arg::Bool(false)});
    // 0.6 - 0.59 leaves 0.01 s, so the message is still waiting; the next 0.02 s passes that and
    // it runs. The two steps bracket the remaining delay from both sides.
    Frame(0.59f);
    EXPECT_TRUE(Delivered().empty());
    Frame(0.02f);
    EXPECT_EQ(Delivered(), (Log_{{"late"}}));

    // Paused and resumed before an update: nothing is held.
    send("quick");
    // Pausing sets a state, and the sweep waits for an update. With the pause lifted before one
    // comes, the message has never left the queue and is delivered on the next frame.
    Run("setPaused", {S(scene), Arg::Bool(true)});
    Run("setPaused", {S(scene), Arg::Bool(false)});
    scene->Update(0.0f, -1);
    EXPECT_EQ(HeldCount(), 0u);
    Frame(0.0f);
    EXPECT_EQ(Delivered(), (Log_{{"quick"}}));
}

TEST_F(ScenePackageTest, InvalidSceneHandlesGiveNeutralResultsAndQueueNothing)
{
    AIModel* walker = Model("AI/Walker", {{"onPing", "function Walker.onPing(...) rec(...) end"}});
    Attach(o3, walker);
    ASSERT_NE(game->CreatePlayer(1, 0, 0), nullptr);
    scene->AddUser(1);
    // The scene is given a user, an object with a handler and a tag, so a call that wrongly fell
    // back to it would leave a visible trace in the checks at the end.
    ASSERT_TRUE(scene->SetObjectTag(String("t"), 3));
    // What object.getScene gives for an object outside every scene: a scene handle naming none.
    const uint32_t sceneless = host->RegisterHandle(AIScriptHost::kHandleScene, nullptr, false);
    const Result   none = Result::String(""), zero = Result::Number(0), no = Result::Boolean(false);
    struct Case
    {
        const char*      entry;
        std::vector<Arg> rest;
        Results          want;
    };
    // One line for each entry, with the answer it must give for an unusable scene: empty text, 0,
    // nil, false, or no value for entries that return nothing.
    const std::vector<Case> cases = {
        {"getName", {}, {none}},
        {"getUserCount", {}, {zero}},
        {"getUserAt", {0}, {kNil}},
        {"sendEventToAllUsers", {"Walker", "onPing"}, {}},
        {"sendEventToAllObjects", {"*", "onPing"}, {}},
        {"getTaggedObjectCount", {}, {zero}},
        {"getTaggedObjectAt", {0}, {kNil}},
        {"getTaggedObjectTagAt", {0}, {none}},
        {"getTaggedObject", {"t"}, {kNil}},
        {"getObjectTag", {O(o3)}, {none}},
        {"setObjectTag", {O(o3), "u"}, {no}},
        {"setRuntimeObjectTag", {O(o3), ""}, {no}},
        {"getObjectCount", {}, {zero}},
        {"getObjectAt", {0}, {kNil}},
        {"setPaused", {Arg::Bool(true)}, {}},
        {"isPaused", {}, {no}},
    };
    // Seven ways to be no scene: nil, handle 0, text, a boolean, a registered scene handle holding
    // null, a handle of the wrong kind, and a number well past the last one registered.
    const std::vector<Arg> invalid = {Arg::Nil(), Arg::RawHandle(0), "", Arg::Bool(false), Arg::RawHandle(sceneless),
                                      O(o3), Arg::RawHandle(sceneless + 100)};
    for (bool native : {false, true})
        for (size_t k = 0; k < invalid.size(); ++k)
            for (const Case& c : cases)
            {
                std::vector<Arg> args = {invalid[k]};
                // The bad value takes the scene's place in front and the remaining arguments are
                // valid, so the scene is what decides the result. Sixteen entries, seven values
                // and two adapters make 224 calls.
                args.insert(args.end(), c.rest.begin(), c.rest.end());
                const Results got = Run(c.entry, args, native);
                EXPECT_EQ(got, c.want) << (native ? "native " : "Lua ") << c.entry << " with scene argument " << k << ": "
                                       << ScriptCallRunner::Show(got);
            }
    // No call may have had an effect: nothing queued, not paused, and the tag "t" still on object
    // 3, neither replaced by "u" nor removed by the empty tag.
    EXPECT_EQ(messages->GetQueue().GetSize(), 0u);
    EXPECT_FALSE(scene->IsPaused());
    EXPECT_EQ(scene->GetObjectByTag(String("t")), o3);
    EXPECT_EQ(scene->GetTagCount(), 1u);
}

namespace
{
// Pushes the engine's live block count and byte count, in that order, as two results for Lua. The
// difference between two readings is what the walk took from the engine's allocator.
int AllocationCount(lua_State* lua)
{
    lua_pushnumber(lua, Memory::GetAllocationCount());
    lua_pushnumber(lua, Memory::GetUsedBytes());
    return 2;
}
// A function registered with lua_register is a plain C function without captures, so the host is
// handed over through this static. The test must set it before the script runs.
AIScriptHost* s_host = nullptr;
int HandleCapacity(lua_State* lua)
{
    lua_pushnumber(lua, s_host->GetHandleCapacity());
    return 1;
}
} // namespace

TEST_F(ScenePackageTest, WalkingTenThousandObjectsAllocatesOnlyForTheHandleTable)
{
    // Identifiers 100 to 10099 are 10,000 objects. With the five from SetUp the scene holds
    // 10,005, the number expected below.
    for (uint32_t id = 100; id < 10100; ++id) ASSERT_NE(Add(scene, id, 0), nullptr);
    s_host = host;
    lua_State* lua = host->GetLuaState();
    lua_register(lua, "allocations", &AllocationCount);
    lua_register(lua, "handleCapacity", &HandleCapacity);
    // Walked twice in one call: the first walk grows the handle table, the second only fills it.
    ASSERT_TRUE(host->RunString("function walk(s)\n"
                                "  local n = scene.getObjectCount(s)\n"
                                "  local b0, u0 = allocations()\n"
                                "  local c0 = handleCapacity()\n"
                                "  for i = 0, n - 1 do if not scene.getObjectAt(s, i) then return -1 end end\n"
                                "  local b1, u1 = allocations()\n"
                                "  local c1 = handleCapacity()\n"
                                "  return n, b1 - b0, u1 - u0, c0, c1\n"
                                "end"));
    // Function first, then its argument, as lua_pcall expects. The handle number travels as the
    // address of a light userdata, and that address is not dereferenced.
    lua_getglobal(lua, "walk");
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(host->RegisterHandle(AIScriptHost::kHandleScene, scene, false))));
    ASSERT_EQ(lua_pcall(lua, 1, 5, 0), 0) << lua_tostring(lua, -1);
    // Results are read from the top of the stack downward: the last one returned is at -1 and the
    // first of the five at -5. They are copied out before the pop removes them.
    const double count = lua_tonumber(lua, -5), blocks = lua_tonumber(lua, -4), bytes = lua_tonumber(lua, -3);
    const double before = lua_tonumber(lua, -2), after = lua_tonumber(lua, -1);
    lua_pop(lua, 5);
    EXPECT_EQ(count, 10005.0);
    // Each object got a handle during the walk, so the table must have room for at least that many
    // entries.
    EXPECT_GE(after, 10005.0);
    // The table's one block moved; its growth is the only memory taken.
    EXPECT_EQ(blocks, 0.0);
    EXPECT_EQ(bytes, (after - before) * sizeof(AIScriptHost::HandleEntry));
}

// Each new runtime object is parented to the one before: every 257th is refused its parent and
// starts a new chain, and the frame and the game's release walk the chains without overflowing.
TEST_F(ScenePackageTest, AScriptsChainOfRuntimeObjectsStopsAtTheDepthBound)
{
    // SetUp opens just the scene package, and the script below also needs object.setParent.
    ASSERT_TRUE(host->OpenPackage(FindPackage("object")));
    lua_State* lua = host->GetLuaState();
    ASSERT_TRUE(host->RunString("function chain(s, n)\n"
                                "  local prev = scene.createRuntimeObject(s, '')\n"
                                "  for i = 2, n do\n"
                                "    local o = scene.createRuntimeObject(s, '')\n"
                                "    object.setParent(o, prev, false)\n"
                                "    prev = o\n"
                                "  end\n"
                                "end"));
    // Read before the script runs. Identifiers are handed out one after another, so the object
    // made in step i is found at first + i.
    const uint32_t first = game->GetNextRuntimeID();
    const uint32_t count = 32768;
    lua_getglobal(lua, "chain");
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(host->RegisterHandle(AIScriptHost::kHandleScene, scene, false))));
    lua_pushnumber(lua, count);
    ASSERT_EQ(lua_pcall(lua, 2, 0, 0), 0) << lua_tostring(lua, -1);
    // A refused parent does not cost the object its creation: the counter has moved by the full
    // count.
    ASSERT_EQ(game->GetNextRuntimeID(), first + count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const Object* o = game->FindObject(first + i, 0);
        ASSERT_NE(o, nullptr) << i;
        // The depth climbs by one per object and starts again at 1 after the bound. With a bound
        // of 256, i = 255 has depth 256 and i = 256 has depth 1.
        ASSERT_EQ(o->GetDepth(), i % Object::kMaxHierarchyDepth + 1) << i;
    }
    scene->Update(0.016f, 0);

    // A parent under which a chain would pass the bound changes nothing: the object keeps its
    // place, its old parent included.
    Object* second = game->FindObject(first + Object::kMaxHierarchyDepth + 1, 0); // depth 2, 255 levels below it
    // Remembered so that the refused move can be compared with the place the object had before.
    Object* owner  = second->GetParent();
    ASSERT_TRUE(host->RunString("function move(o, p) object.setParent(o, p, true) end"));
    lua_getglobal(lua, "move");
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(host->RegisterHandle(AIScriptHost::kHandleObject, second, false))));
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(host->RegisterHandle(AIScriptHost::kHandleObject, game->FindObject(first + 1, 0), false))));
    // The call must end without a Lua error. The object at depth 2 has a chain reaching depth 256;
    // under the object first + 1, itself at depth 2, it would start at 3 and end at 257, one past
    // the bound.
    ASSERT_EQ(lua_pcall(lua, 2, 0, 0), 0) << lua_tostring(lua, -1);
    EXPECT_EQ(second->GetParent(), owner);
    // The parent pointer alone would not prove that nothing moved: the old parent must list the
    // object as well, still at its first place.
    EXPECT_EQ(owner->GetGroupAttributes()->GetChildAt(0), second);
}

TEST_F(ScenePackageTest, RuntimeObjectsAreMadeEmptyOrFromModels)
{
    AIModel* brain = Model("AI/CrateBrain", {{"onInit", "function CrateBrain.onInit() rec('crate init') end"}});
    // Two models share the last part of their name and differ in kind, sensor here and light
    // below, so the kind of the created object tells which one the lookup chose.
    ObjectModel* crate = ObjectModelNamed("Props/Crate", ObjectAttributes::kTypeSensor, false, brain);
    ObjectModelNamed("Crate", ObjectAttributes::kTypeLight, true);
    // Declared outside the loop so that the frame number passed to Update keeps rising from one
    // adapter's round to the next.
    int frame = 0;
    for (bool native : {false, true})
    {
        SCOPED_TRACE(native ? "native" : "Lua");
        const uint32_t next  = game->GetNextRuntimeID();
        const uint32_t tags  = scene->GetTagCount();
        const uint32_t crateRefs = crate->GetRefCount();
        // The index where the next new object will appear. In the first round it is 3 + 0; that
        // round leaves four objects behind, so in the second it is 3 + 4 = 7.
        const int      first = 3 + int(game->GetRuntimeObjects().GetCount()); // after 3, 5, 7 and earlier ones
        Object* a = ObjectOf(Run("createRuntimeObject", {S(scene), ""}, native));
        Object* b = ObjectOf(Run("createRuntimeObject", {S(scene), Arg::Nil()}, native)); // no text: empty
        ASSERT_TRUE(a && b);
        EXPECT_GE(a->GetID(), Game::kFirstRuntimeID);
        EXPECT_EQ(a->GetID(), next);
        EXPECT_EQ(b->GetID(), a->GetID() + 1);
        EXPECT_TRUE(a->IsVisible());
        EXPECT_EQ(a->GetKindFlags(), 0u);
        EXPECT_EQ(a->GetAIController(), nullptr);
        EXPECT_TRUE(a->GetActivityFlags() & Object::kActivityActive);
        EXPECT_EQ(a->GetScene(), scene);
        EXPECT_EQ(game->FindObject(a->GetID(), 0), a);
        // After every scene-file object, in identifier order.
        const uint32_t count = scene->GetObjectCount();
        EXPECT_EQ(Run("getObjectAt", {S(scene), first}, native), Results{Obj(a)});
        EXPECT_EQ(Run("getObjectAt", {S(scene), first + 1}, native), Results{Obj(b)});
        // r9 stays last, because its identifier lies above those the game has handed out so far.
        EXPECT_EQ(Run("getObjectAt", {S(scene), int(count - 1)}, native), Results{Obj(r9)});

        // From a model: its attributes, controllers, AI models and visibility; no tag; its AI
        // starts at the first update, not in the call.
        Object* c = ObjectOf(Run("createRuntimeObject", {S(scene), "Props/Crate"}, native));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->GetID(), b->GetID() + 1);
        EXPECT_EQ(c->GetKindFlags(), uint32_t(ObjectAttributes::kTypeSensor));
        EXPECT_FALSE(c->IsVisible());
        ASSERT_NE(c->GetAIController(), nullptr);
        EXPECT_EQ(c->GetAIController()->GetInstanceCount(), 1u);
        EXPECT_EQ(Run("getObjectTag", {S(scene), O(c)}, native), Results{Result::String("")});
        // Neither an empty object nor one from a model touches the tag table, so the count still
        // equals the one taken at the start of the round.
        EXPECT_EQ(scene->GetTagCount(), tags);
        EXPECT_EQ(crate->GetRefCount(), crateRefs + 1); // the object's; the lookup's went back
        EXPECT_TRUE(Delivered().empty());
        scene->Update(0.016f, frame++);
        // Each round makes one object from this model, and those of earlier rounds have already
        // started, so exactly one entry is expected.
        EXPECT_EQ(Delivered(), (Log_{{"crate init"}}));
        // Outside an AI model, a name is taken as it is.
        Object* d = ObjectOf(Run("createRuntimeObject", {S(scene), "Crate"}, native));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->GetKindFlags(), uint32_t(ObjectAttributes::kTypeLight));
        EXPECT_TRUE(d->IsVisible());

        // Unknown and unsafe names, and invalid scenes: nil, no identifier taken.
        const uint32_t after = game->GetNextRuntimeID();
        LogCapture log;
        EXPECT_EQ(Run("createRuntimeObject", {S(scene), "Nothing"}, native), Results{kNil});
        EXPECT_TRUE(log.Contains("Cannot load object model 'Nothing'"));
        EXPECT_EQ(Run("createRuntimeObject", {S(scene), "../../../x"}, native), Results{kNil});
        EXPECT_TRUE(log.Contains("Refused resource name '../../../x': it leads outside the data directory"));
        for (const Arg& invalid : {Arg::Nil(), Arg::RawHandle(0), Arg(""), O(o3)})
            EXPECT_EQ(Run("createRuntimeObject", {invalid, ""}, native), Results{kNil});
        // Six failed calls, and the counter has not moved: the model and the scene are checked
        // before an identifier is used up.
        EXPECT_EQ(game->GetNextRuntimeID(), after);
    }
}

TEST_F(ScenePackageTest, TheModelFactoryRefusesNamesLeavingTheDataDirectory)
{
    // The data directory one level down; a readable model file where "../Outside" leads.
    namespace fs = std::filesystem;
    // The data directory becomes a subdirectory of the temporary one, so that names leading out of
    // it still stay within what the test made.
    fs::create_directories(dir.File("data/Models"));
    fs::create_directories(dir.File("Models"));
    kernel.SetDataPath(String((dir.Path() + "/data/").c_str()));
    ObjectModel* made = ObjectModelNamed("Saved", ObjectAttributes::kTypeLight, true);
    ASSERT_TRUE(made && made->SaveFile());
    fs::copy_file(dir.File("data/Models/Saved.mdo"), dir.File("Models/Outside.mdo"));
    fs::copy_file(dir.File("data/Models/Saved.mdo"), dir.File("data/Models/Inside.mdo"));
    ObjectModelFactory* factory = kernel.GetObjectModelFactory();
    // Three shapes of escape: straight up, down one folder and then up two, and an absolute path.
    for (const char* name : {"../Outside", "AI/../../Outside", "/tmp/Outside"})
    {
        LogCapture log;
        EXPECT_EQ(factory->GetModel(String(name)), nullptr) << name;
        EXPECT_EQ(factory->LoadModel(String(name)), nullptr) << name;
        // Null alone would also be the answer for a missing file. The logged text shows that the
        // name was refused for where it leads.
        EXPECT_TRUE(log.Contains(std::string("Refused resource name '") + name + "': it leads outside the data directory")) << name;
    }
    // Through the script entry as well.
    EXPECT_EQ(Run("createRuntimeObject", {S(scene), "../Outside"}), Results{kNil});
    EXPECT_EQ(Run("createRuntimeObject", {S(scene), "../Outside"}, true), Results{kNil});
    // The same file under the data directory loads.
    ObjectModel* inside = factory->GetModel(String("Inside"));
    ASSERT_NE(inside, nullptr);
    // GetModel gave the test a reference, so the model joins the list that TearDown releases.
    objectModels.push_back(inside);
    // The loaded copy has the kind set before saving, so the bytes were really read. The same
    // content is accepted or refused by its place alone.
    EXPECT_EQ(inside->GetDefaultObject()->GetKindFlags(), uint32_t(ObjectAttributes::kTypeLight));
}

TEST_F(ScenePackageTest, RuntimeObjectsAreDestroyedInTheDeferredStep)
{
    // Its low identifier makes it a scene-file object. It is shared by both rounds and has to come
    // through each of them unharmed.
    Object* eleven = Add(scene, 11, 0);
    for (bool native : {false, true})
    {
        SCOPED_TRACE(native ? "native" : "Lua");
        const auto make = [&]() { return ObjectOf(Run("createRuntimeObject", {S(scene), ""}, native)); };
        const uint32_t before = scene->GetObjectCount();

        // The tag goes at once and can be given again in the same call.
        Object* tagged = make();
        ASSERT_NE(tagged, nullptr);
        EXPECT_EQ(Run("setObjectTag", {S(scene), O(tagged), "T"}, native), Results{Result::Boolean(true)});
        // Counted while the tag holds its reference, so the drop by one below shows that
        // destroying returns it at once and does not wait for the frame.
        const uint32_t tagRefs = tagged->GetRefCount();
        EXPECT_TRUE(Run("destroyRuntimeObject", {S(scene), O(tagged)}, native).empty());
        EXPECT_EQ(Run("getTaggedObject", {S(scene), "T"}, native), Results{kNil});
        EXPECT_EQ(tagged->GetRefCount(), tagRefs - 1);
        EXPECT_EQ(Run("setObjectTag", {S(scene), O(o3), "T"}, native), Results{Result::Boolean(true)});
        // Flagged, still reached by the handle, still counted until the deferred step.
        EXPECT_TRUE(tagged->GetActivityFlags() & Object::kActivityDestructionPending);
        EXPECT_EQ(Run("getObjectTag", {S(scene), O(tagged)}, native), Results{Result::String("")});
        EXPECT_TRUE(Run("destroyRuntimeObject", {S(scene), O(tagged)}, native).empty()); // twice: harmless

        // The only child of a group leaves it, and the group its group kind.
        Object* parent = make();
        Object* only   = make();
        ASSERT_TRUE(parent && only);
        // Turns a plain runtime object into a group, since children can be added only through
        // group attributes.
        ASSERT_TRUE(parent->CreateAttributes(ObjectAttributes::kTypeGroup, true));
        ASSERT_TRUE(parent->GetGroupAttributes()->AddChild(only, false, -1));
        Run("destroyRuntimeObject", {S(scene), O(only)}, native);
        EXPECT_EQ(only->GetParent(), nullptr);
        EXPECT_FALSE(parent->HasKind(ObjectAttributes::kTypeGroup));
        EXPECT_EQ(parent->GetGroupAttributes(), nullptr);

        // A group goes with its runtime children; a scene-file child only logs and stays.
        Object* group = make();
        Object* child = make();
        ASSERT_TRUE(group && child);
        ASSERT_TRUE(group->CreateAttributes(ObjectAttributes::kTypeGroup, true));
        ASSERT_TRUE(group->GetGroupAttributes()->AddChild(child, false, -1));
        ASSERT_TRUE(group->GetGroupAttributes()->AddChild(eleven, false, -1));
        {
            LogCapture log;
            // A valid scene has to be passed, but it is not compared with the object's own. A nil
            // scene, tried further down, leaves the object alone.
            Run("destroyRuntimeObject", {S(other), O(group)}, native); // the scene need not be its own
            EXPECT_TRUE(log.Contains("Trying to delete a non-runtime object... ignored"));
        }
        EXPECT_TRUE(child->GetActivityFlags() & Object::kActivityDestructionPending);
        EXPECT_FALSE(eleven->GetActivityFlags() & Object::kActivityDestructionPending);

        // Scene-file objects and invalid handles: nothing, and nothing logged.
        {
            LogCapture log;
            Run("destroyRuntimeObject", {S(scene), O(o3)}, native);
            Run("destroyRuntimeObject", {S(scene), Arg::Nil()}, native);
            Run("destroyRuntimeObject", {Arg::Nil(), O(parent)}, native);
            Run("destroyRuntimeObject", {S(scene), S(scene)}, native);
            EXPECT_TRUE(log.Entries().empty());
        }
        EXPECT_FALSE(o3->GetActivityFlags() & Object::kActivityDestructionPending);
        EXPECT_FALSE(parent->GetActivityFlags() & Object::kActivityDestructionPending);
        EXPECT_EQ(Run("getTaggedObject", {S(scene), "T"}, native), Results{Obj(o3)});
        // The five objects made in this round are tagged, parent, only, group and child. None has
        // left yet, including the four marked for destruction.
        EXPECT_EQ(scene->GetObjectCount(), before + 5);

        // The frame's deferred step: tagged, only, group and child leave; parent stays.
        const Arg taggedHandle = O(tagged);
        GameFrame();
        // Five were added and four have now gone, which leaves one more than at the start.
        EXPECT_EQ(Run("getObjectCount", {S(scene)}, native), Results{Result::Number(before + 1)});
        EXPECT_EQ(scene->GetObjectByID(11), eleven);
        // Object 11 lost its parent when the group was destroyed, and it remains in the scene on
        // its own.
        EXPECT_EQ(eleven->GetParent(), nullptr);
        EXPECT_EQ(game->GetRuntimeObjects().GetCount(), 1u);
        EXPECT_EQ(game->FindObject(parent->GetID(), 0), parent);
        // A destroyed object's handle names nothing: nothing happens.
        Run("destroyRuntimeObject", {S(scene), taggedHandle}, native);
        Run("destroyRuntimeObject", {S(scene), O(parent)}, native);
        GameFrame();
        EXPECT_EQ(game->GetRuntimeObjects().GetCount(), 0u);
        EXPECT_EQ(scene->GetObjectCount(), before);
        // Takes T off o3 again, so the next round can give the tag to its own new object.
        scene->RemoveAllTags();
    }
}

namespace
{
// Hands the test's scene to the C function below, which Lua calls with no way to pass extra data.
// It must be set before the spawner's first frame.
Scene* s_spawnScene = nullptr;
// The scene as a fresh handle: handles do not outlive an AI call.
int TheScene(lua_State* lua)
{
    const uint32_t h = Kernel::GetInstance().GetCurrentGame()->GetScriptHost()->RegisterHandle(AIScriptHost::kHandleScene, s_spawnScene, false);
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(h)));
    return 1;
}
} // namespace

TEST_F(ScenePackageTest, AnAIModelSpawnsTagsAndDestroysAnObject)
{
    // Must come before the first update, because the spawner asks for its scene on each frame it
    // runs.
    s_spawnScene = scene;
    lua_register(host->GetLuaState(), "theScene", &TheScene);
    // A global counter outside the model, raised once per onEnterFrame, which the handler uses to
    // decide its step.
    ASSERT_TRUE(host->RunString("frames = {n = 0}"));
    AIModel* brain = Model("AI/CrateBrain", {{"onInit", "function CrateBrain.onInit() rec('crate init') end"}});
    // Inside a model from the folder AI, the plain name 'Crate' is looked up in that folder first.
    // The sensor kind checked at frame 1 shows that this model was used and not the light one
    // below.
    ObjectModelNamed("AI/Crate", ObjectAttributes::kTypeSensor, true, brain);
    ObjectModelNamed("Crate", ObjectAttributes::kTypeLight, true); // the bare name is not taken
    // The counter sets the plot: 1 creates and tags, 2 finds the tag, 3 destroys and sees the tag
    // gone in the same call, 4 still finds nothing, and from 5 on nothing is recorded.
    const std::string onEnterFrame =
        "function Spawner.onEnterFrame()\n"
        "  frames.n = frames.n + 1\n"
        "  local s = theScene()\n"
        "  if frames.n == 1 then\n"
        "    local o = scene.createRuntimeObject(s, 'Crate')\n"
        "    scene.setObjectTag(s, o, 'Spawned')\n"
        "    rec('spawned', scene.getObjectTag(s, o))\n"
        "  elseif frames.n == 3 then\n"
        "    scene.destroyRuntimeObject(s, scene.getTaggedObject(s, 'Spawned'))\n"
        "    rec('destroyed', scene.getTaggedObject(s, 'Spawned') == nil)\n"
        "  elseif frames.n < 5 then\n"
        "    rec('tagged', scene.getTaggedObject(s, 'Spawned') ~= nil)\n"
        "  end\n"
        "end";
    Attach(o3, Model("AI/Spawner", {{"onEnterFrame", onEnterFrame}}));

    std::vector<Log_> frames;
    for (int frame = 0; frame < 6; ++frame)
    {
        scene->Update(0.016f, frame);
        // Runs after the scene's update, so the crate destroyed by the script in frame 3 is
        // removed at the end of that same frame.
        GameFrame();
        frames.push_back(Delivered());
        if (frame == 1)
        {
            // Checked in the one frame where the crate has been made and has already passed a game
            // update, so it is known to outlive the step that removes marked objects.
            ASSERT_EQ(game->GetRuntimeObjects().GetCount(), 1u);
            EXPECT_EQ(game->GetRuntimeObjects().GetValueAt(0)->GetKindFlags(), uint32_t(ObjectAttributes::kTypeSensor));
        }
    }
    // Frame 0 starts the spawner. The crate's onInit does not run inside the call: it runs at
    // the crate's first update, which the scene's walk reaches in the same frame, after the
    // spawner, because the crate's identifier is above it.
    EXPECT_EQ(frames, (std::vector<Log_>{{},
                                         {{"spawned", "Spawned"}, {"crate init"}},
                                         {{"tagged", "true"}},
                                         {{"destroyed", "true"}},
                                         {{"tagged", "false"}},
                                         {}}));
    EXPECT_EQ(game->GetRuntimeObjects().GetCount(), 0u);
    // Back to the five objects from SetUp: the crate has left the scene as well as the game's
    // table.
    EXPECT_EQ(scene->GetObjectCount(), 5u);
}
