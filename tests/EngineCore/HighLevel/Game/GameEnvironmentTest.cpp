/*
 * Exercises the variables a game hands to its users and the requests by which a user asks the host
 * to store them. The fixture starts the kernel and makes one game; a test starts that game to get
 * its local user and then works on that user's environment. Two hook functions play the host: they
 * receive a Host as user data, record the call in it and return its preset answer. A test can thus
 * check both what was asked and how the answer shows up in the user's status, results and return
 * values.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/NetworkSession.h"

namespace
{
// What a host hook saw, and what it answers.
struct HostCall
{
    GamePlayer* user;
    std::string environment;
    // Stays empty for whole-environment requests, where the hook is given no variable name.
    std::string variable;
};
struct Host
{
    // Returned unchanged by both hooks. A test may alter it between two calls to see the answer
    // pass through.
    bool                  answer = true;
    std::vector<HostCall> calls;
};

// The user data is the Host registered together with the hook, so the cast relies on the test
// passing a Host pointer and nothing else.
bool EnvironmentHook(GamePlayer* user, const String& name, void* userData)
{
    Host* host = static_cast<Host*>(userData);
    host->calls.push_back({user, name.Chars(), ""});
    return host->answer;
}

bool VariableHook(GamePlayer* user, const String& name, const String& variable, void* userData)
{
    Host* host = static_cast<Host*>(userData);
    host->calls.push_back({user, name.Chars(), variable.Chars()});
    return host->answer;
}

// Builds the number in one expression, so it can be passed straight to calls that take a value.
AIVariable Number(float value)
{
    AIVariable v;
    v.SetNumber(value);
    return v;
}

// Walks the table by index, so a comparison against the result checks the table's order as well as
// its contents.
std::vector<std::string> Names(const GamePlayer* user)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < user->GetEnvironmentVariableCount(); ++i) names.push_back(user->GetEnvironment().GetKeyAt(i).Chars());
    return names;
}

class GameEnvironment : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        game = VEK_NEW(Game, kMemoryTagNone);
    }
    // The game is released while the kernel is still running; shutting down first would leave it
    // alive without the kernel it was made under.
    void TearDown() override
    {
        game->Release();
        kernel.Shutdown();
    }

    Kernel& kernel = Kernel::GetInstance();
    Game*   game   = nullptr;
};
}

TEST_F(GameEnvironment, LocalUserStartsWithAnIndependentCopyOfTheDefaultEnvironment)
{
    // The variables are added as score, list, name but read back below as list, name, score: the
    // table orders them by name, not by time of adding.
    game->AddEnvironmentVariable(String("score"))->SetNumber(12.0f);
    AIVariable* list = game->AddEnvironmentVariable(String("list"));
    AIVariable::SetType(*list, AIVariable::kTypeTable);
    list->GetTable()->Add(Number(1.0f));
    AIVariable::SetString(*game->AddEnvironmentVariable(String("name")), "Ann");

    game->Start();
    GamePlayer* local = game->GetLocalPlayer();
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(Names(local), (std::vector<std::string>{"list", "name", "score"}));
    EXPECT_EQ(local->FindEnvironmentVariable(String("score"))->GetNumber(), 12.0f);
    EXPECT_STREQ(local->FindEnvironmentVariable(String("name"))->GetStringText(), "Ann");
    EXPECT_STREQ(local->GetEnvironmentName().Chars(), "Default");
    EXPECT_TRUE(local->GetEnvironmentTitle().IsEmpty());

    // The copy is the user's own: the default environment's table keeps its one element.
    AIVariable* copy = local->FindEnvironmentVariable(String("list"));
    ASSERT_EQ(copy->GetType(), AIVariable::kTypeTable);
    copy->GetTable()->Add(Number(2.0f));
    // Index 0 is "list", the first in table order. The user's copy now has two elements, so a
    // count of 1 here shows that the table itself was copied and not shared.
    EXPECT_EQ(game->GetEnvironmentVariableAt(0)->GetTable()->GetCount(), 1u);

    // Any other user, such as one made for a peer, starts empty.
    GamePlayer* other = game->CreatePlayer(7, Game::kAnyRuntimeID, Game::kAnyRuntimeID);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->GetEnvironmentVariableCount(), 0u);
}

TEST_F(GameEnvironment, VariablesAreReplacedInPlaceAndUnsetByName)
{
    game->Start();
    GamePlayer* user = game->GetLocalPlayer();
    for (const char* name : {"a", "b", "c"}) user->LoadEnvironmentFromXML(String(name), Number(1.0f));

    AIVariable source;
    AIVariable::SetString(source, "text");
    // "b" already exists, so its value is overwritten in its slot: the names stay a, b, c and the
    // returned pointer is the address of the value at index 1.
    AIVariable* b = user->LoadEnvironmentFromXML(String("b"), source);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Names(user), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(&user->GetEnvironment().GetValueAt(1), b);
    EXPECT_STREQ(b->GetStringText(), "text");
    // Changing the source afterwards must not reach the user, which holds its own copy of the
    // text.
    AIVariable::SetString(source, "changed");
    EXPECT_STREQ(user->FindEnvironmentVariable(String("b"))->GetStringText(), "text");
    AIVariable::SetType(source, AIVariable::kTypeNil);

    // Unsetting a name that is not there leaves the table as it was.
    user->UnsetEnvironmentVariable(String("missing"));
    EXPECT_EQ(Names(user), (std::vector<std::string>{"a", "b", "c"}));
    user->UnsetEnvironmentVariable(String("a"));
    EXPECT_EQ(Names(user), (std::vector<std::string>{"b", "c"}));
    // With "a" gone, "b" has moved from index 1 to index 0 and kept its value, so an index is not
    // stable across an unset.
    EXPECT_STREQ(user->GetEnvironment().GetValueAt(0).GetStringText(), "text");

    user->ClearEnvironment();
    EXPECT_EQ(user->GetEnvironmentVariableCount(), 0u);
    EXPECT_EQ(user->FindEnvironmentVariable(String("c")), nullptr);
}

TEST_F(GameEnvironment, RequestsGoThroughTheHostHooks)
{
    // The order matters: the enumerators serve as indexes into the results array below, which
    // lists save, load and delete in the same order.
    enum Kind { kSave, kLoad, kDelete };
    struct Row
    {
        const char* what;
        Kind        kind;
        // When false, no hook is registered at all, and the answer in the row has no effect.
        bool        hooked;
        bool        answer;
        bool        returned;
        int32_t     result; // of the request's kind afterwards
    };
    // Acceptance gives true and a result of 1, refusal gives false and -1. Without a hook the
    // request also returns false, but the result stays 0, which is how a caller tells "refused"
    // from "nobody to ask".
    const Row rows[] = {
        {"save accepted", kSave, true, true, true, 1},
        {"save refused", kSave, true, false, false, -1},
        {"save without hook", kSave, false, true, false, 0},
        {"load accepted", kLoad, true, true, true, 1},
        {"load refused", kLoad, true, false, false, -1},
        {"load without hook", kLoad, false, true, false, 0},
        {"delete accepted", kDelete, true, true, true, 1},
        {"delete refused", kDelete, true, false, false, -1},
        {"delete without hook", kDelete, false, true, false, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // The restart gives the row a local user with results of 0 and the name "Default", which
        // the checks below count on. The user pointer is fetched again after it.
        game->Stop();
        game->Start();
        GamePlayer* user = game->GetLocalPlayer();
        Host        host;
        host.answer = row.answer;
        Game::EnvironmentHook hook = row.hooked ? &EnvironmentHook : nullptr;
        // Hooks of the other two kinds are cleared, so a request sent to the wrong one would
        // record no call and fail the count below.
        game->SetEnvironmentSaveHook(row.kind == kSave ? hook : nullptr, &host);
        game->SetEnvironmentLoadHook(row.kind == kLoad ? hook : nullptr, &host);
        game->SetEnvironmentDeleteHook(row.kind == kDelete ? hook : nullptr, &host);

        bool returned;
        if (row.kind == kSave) returned = user->SaveEnvironment();
        else if (row.kind == kLoad) returned = user->LoadEnvironment(String("Slot2"));
        else returned = user->DeleteEnvironment(String("Slot2"));

        EXPECT_EQ(returned, row.returned);
        EXPECT_EQ(user->GetEnvironmentStatus(), GamePlayer::kEnvironmentIdle);
        const int32_t results[] = {user->GetEnvironmentSaveResult(), user->GetEnvironmentLoadResult(), user->GetEnvironmentDeleteResult()};
        // The row's own kind must hold its result and the other two must still be 0. For "load
        // refused" the three values are 0, -1, 0.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(results[k], k == row.kind ? row.result : 0) << k;
        // Load and delete take the new name even when nothing can be asked.
        EXPECT_STREQ(user->GetEnvironmentName().Chars(), row.kind == kSave ? "Default" : "Slot2");
        ASSERT_EQ(host.calls.size(), row.hooked ? 1u : 0u);
        if (row.hooked)
        {
            EXPECT_EQ(host.calls[0].user, user);
            EXPECT_EQ(host.calls[0].environment, row.kind == kSave ? "Default" : "Slot2");
        }
        // Nothing was left pending.
        user->UpdateEnvironmentStatus();
        EXPECT_EQ(user->GetEnvironmentStatus(), GamePlayer::kEnvironmentIdle);
        EXPECT_EQ((row.kind == kSave ? user->GetEnvironmentSaveResult()
                   : row.kind == kLoad ? user->GetEnvironmentLoadResult() : user->GetEnvironmentDeleteResult()), row.result);
    }
}

TEST_F(GameEnvironment, SingleVariableRequestsReturnTheHostsAnswer)
{
    game->Start();
    GamePlayer* user = game->GetLocalPlayer();
    user->SetEnvironmentName(String("Profile"));
    EXPECT_EQ(user->SaveEnvironmentVariable(String("score")), 0u);
    EXPECT_EQ(user->LoadEnvironmentVariable(String("score")), 0u);

    Host host;
    // One function serves both hooks, so the recorded variable names tell the calls apart: "score"
    // comes from the save and "level" from the load.
    game->SetEnvironmentVariableSaveHook(&VariableHook, &host);
    game->SetEnvironmentVariableLoadHook(&VariableHook, &host);
    EXPECT_EQ(user->SaveEnvironmentVariable(String("score")), 1u);
    // Flipped between the two requests, so the 1 above and the 0 below can both be traced to the
    // host's answer.
    host.answer = false;
    EXPECT_EQ(user->LoadEnvironmentVariable(String("level")), 0u);
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].environment, "Profile");
    EXPECT_EQ(host.calls[0].variable, "score");
    EXPECT_EQ(host.calls[1].variable, "level");
    // They leave the environment's status and results alone.
    EXPECT_EQ(user->GetEnvironmentStatus(), GamePlayer::kEnvironmentIdle);
    EXPECT_EQ(user->GetEnvironmentSaveResult(), 0);
    EXPECT_EQ(user->GetEnvironmentLoadResult(), 0);

    // A user that belongs to no game asks nobody.
    GamePlayer* loose = VEK_NEW(GamePlayer, kMemoryTagNone);
    EXPECT_EQ(loose->SaveEnvironmentVariable(String("score")), 0u);
    EXPECT_FALSE(loose->SaveEnvironment());
    EXPECT_EQ(loose->GetEnvironmentSaveResult(), 0);
    loose->Release();
    // Still the two calls made through the game's user: the loose user's requests did not reach
    // the host.
    EXPECT_EQ(host.calls.size(), 2u);
}

TEST_F(GameEnvironment, EnvironmentURLLivesInTheKernelsNetworkSession)
{
    EXPECT_TRUE(game->SetEnvironmentURL(String("http://env.example/store")));
    EXPECT_STREQ(kernel.GetNetworkSession()->GetEnvironmentURL().Chars(), "http://env.example/store");
    // A second game that was never given the address reads the same one, because the value is held
    // by the session and not by the game.
    Game* other = VEK_NEW(Game, kMemoryTagNone);
    EXPECT_STREQ(other->GetEnvironmentURL().Chars(), "http://env.example/store");
    other->Release();
}
