/*
 * Drives AIController with small Lua handlers that record their calls, then compares the recorded
 * order with the expected one. Models are built and saved in a temporary directory, attached to a
 * controller as instances, and run by Update, whose first pass initialises an instance and whose
 * later passes call onEnterFrame. Handlers may attach or remove instances during a pass through
 * two C bindings, which reach the controller by file-level pointers. Further tests cover copying,
 * reference lists and the binary record, including older versions, and one takes a model from a
 * pack file to a queued event.
 */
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
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "support/AIScriptKit.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestPack.h"

using AIScriptKit::HandlerRecipe;
using AIScriptKit::ModelRecipe;

namespace
{
// A Lua C function receives just the Lua state, so the bindings find their controller here. A test
// whose handlers call attach or remove must point this at its own local controller before Update.
AIController* s_controller = nullptr;
AIModel*      s_late       = nullptr;

// attach(): the running handler attaches a further model to the same controller.
int AttachBinding(lua_State*)
{
    // A controller refuses a model it already holds, so a handler that calls attach on several
    // frames would still leave one instance.
    s_controller->AddInstance(s_late);
    return 0;
}

// remove(name): the running handler removes the instance of that model from the controller.
int RemoveBinding(lua_State* lua)
{
    const std::string name = luaL_checkstring(lua, 1);
    // The count is read again on each turn because a removal can shrink the list. Stepping on
    // after a match misses nothing, since a controller holds a model at most once.
    for (uint32_t i = 0; i < s_controller->GetInstanceCount(); ++i)
        if (s_controller->GetInstanceAt(i)->GetModel()->GetName() == String(name.c_str())) s_controller->RemoveInstanceAt(i);
    return 0;
}

// Makes the Lua text of a handler that records its own full name: Handler("A", "onInit") gives a
// function A.onInit that records 'A.onInit'.
std::string Handler(const std::string& model, const std::string& name)
{
    return "function " + model + "." + name + "() rec('" + model + "." + name + "') end";
}

// Gives each test a running kernel, a current game with its script host, and one object to own
// controllers. Tests create models through Model(), run a controller, and read what the handlers
// did through Calls().
class AIControllers : public ::testing::Test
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
        // The recorder goes into the Lua state before any model's handler can run, since the
        // handlers report through rec and Calls() reads the result back.
        ASSERT_TRUE(host->RunString(AIScriptKit::kRecorder));
        // lua_register makes these globals of the game's Lua state, so handler text can call
        // attach() and remove('A') directly.
        lua_register(host->GetLuaState(), "attach", &AttachBinding);
        lua_register(host->GetLuaState(), "remove", &RemoveBinding);
        object = kernel.GetObjectFactory()->CreateObject(0, 0x80000010u);
        ASSERT_TRUE(game->AddRuntimeObject(object->GetID(), object));
    }
    // Undoes SetUp from the inside out. The controllers local to a test body are already destroyed
    // by now, so their instances are gone before the models are released. The game stops being
    // current before its release, and the kernel goes last.
    void TearDown() override
    {
        for (AIModel* m : models) m->Release();
        object->Release();
        kernel.SetCurrentGame(nullptr);
        game->Release();
        kernel.Shutdown();
    }
    // A model with recording onInit, onEnterFrame, onActivate and onDeactivate handlers,
    // saved where the factory finds it.
    AIModel* Model(const std::string& name, const std::string& onEnterFrame = "")
    {
        // A caller's text replaces onEnterFrame alone; the other three handlers keep recording, so
        // initialisation and activation still show up in the order checks.
        std::vector<HandlerRecipe> handlers = {{"onInit", Handler(name, "onInit")},
                                             {"onActivate", Handler(name, "onActivate")},
                                             {"onDeactivate", Handler(name, "onDeactivate")},
                                             {"onEnterFrame", onEnterFrame.empty() ? Handler(name, "onEnterFrame") : onEnterFrame}};
        // The variables a and b exist in every model made here; tests set them from Lua with
        // this.a(7) or through initial values.
        AIModel* m = AIScriptKit::BuildModel(dir, ModelRecipe(name, {"a", "b"}, {}, {}, handlers));
        EXPECT_TRUE(m->Save());
        // The list keeps the pointer for the release in TearDown, so tests do not release these
        // models themselves.
        models.push_back(m);
        return m;
    }
    // Returns the first field of each recorded entry and then empties the log, so two calls in a
    // row split the record into separate passes. Further arguments of rec are dropped: the value
    // recorded with 'A.goes on' does not appear.
    std::vector<std::string> Calls()
    {
        std::vector<std::string> names;
        for (const auto& entry : AIScriptKit::ReadLog(host->GetLuaState())) names.push_back(entry[0]);
        host->RunString("log = {}");
        return names;
    }

    Kernel&               kernel = Kernel::GetInstance();
    TempDir               dir;
    Game*                 game   = nullptr;
    AIScriptHost*         host   = nullptr;
    Object*               object = nullptr;
    std::vector<AIModel*> models;
};
} // namespace

TEST_F(AIControllers, InstancesCarryTheOwnersAndEachModelOnce)
{
    AIController controller;
    controller.SetOwner(object);
    AIModel*    a     = Model("A");
    AIModel*    b     = Model("B");
    AIInstance* first = controller.AddInstance(a);
    ASSERT_NE(first, nullptr);
    // A second instance of the same model is refused with null, and so is a null model; the count
    // stays at 1.
    EXPECT_EQ(controller.AddInstance(a), nullptr);
    EXPECT_EQ(controller.AddInstance(nullptr), nullptr);
    EXPECT_EQ(controller.GetInstanceCount(), 1u);
    EXPECT_EQ(first->GetOwnerObject(), object);
    EXPECT_EQ(first->GetOwnerUser(), nullptr);
    // Attaching runs no handler. The instance has no state yet, shown by -1, and stays
    // uninitialised until an Update.
    EXPECT_EQ(first->GetStateIndex(), -1);
    EXPECT_FALSE(first->IsInitialized());
    controller.AddInstance(b);
    // With two instances the valid indices are 0 and 1, so index 2 is one past the end and must
    // change nothing.
    controller.RemoveInstanceAt(2);
    EXPECT_EQ(controller.GetInstanceCount(), 2u);
    controller.RemoveInstance(a);
    ASSERT_EQ(controller.GetInstanceCount(), 1u);
    EXPECT_EQ(controller.GetInstanceAt(0)->GetModel(), b);

    // A player brings its own controller, already owned by that user; instances added to it take
    // over the user as owner, where the first controller passed on an object.
    GamePlayer* user = game->CreatePlayer(3, 0, 0);
    ASSERT_NE(user->GetAIController(), nullptr);
    EXPECT_EQ(user->GetAIController()->GetOwnerUser(), user);
    EXPECT_EQ(user->GetAIController()->AddInstance(a)->GetOwnerUser(), user);
}

TEST_F(AIControllers, LifeCycleCallsReachEveryInstance)
{
    AIController controller;
    controller.SetOwner(object);
    // Resetting a controller without instances counts as success.
    EXPECT_TRUE(controller.ResetAll());
    s_controller = &controller;
    s_late       = Model("Late");
    controller.AddInstance(Model("First", "function First.onEnterFrame() rec('First.onEnterFrame') attach() end"));
    controller.AddInstance(Model("Second"));
    EXPECT_TRUE(controller.Update());
    // The first pass finishes one instance before starting the next, onInit then onActivate, and
    // calls no onEnterFrame.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"First.onInit", "First.onActivate", "Second.onInit", "Second.onActivate"}));
    // The model attached during the pass runs in the same pass.
    EXPECT_TRUE(controller.Update());
    // Late was attached while First ran, yet it is reached at the end of this pass. It gets its
    // initialisation here, so its onEnterFrame would wait for a later pass.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"First.onEnterFrame", "Second.onEnterFrame", "Late.onInit", "Late.onActivate"}));
    controller.DeactivateAll();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"First.onDeactivate", "Second.onDeactivate", "Late.onDeactivate"}));
    controller.ActivateAll();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"First.onActivate", "Second.onActivate", "Late.onActivate"}));
    EXPECT_TRUE(controller.ResetAll());
    // The reset takes back the initialised mark of all three instances, the late one included.
    for (uint32_t i = 0; i < controller.GetInstanceCount(); ++i) EXPECT_FALSE(controller.GetInstanceAt(i)->IsInitialized());

    // Index 2 is Late, the last one attached. FindVariable gives access to the live variable, so
    // the type and object set here are what ClearRefsTo has to find and turn into id 0.
    AIVariable::SetType(*controller.GetInstanceAt(2)->FindVariable("a"), AIVariable::kTypeObject);
    AIVariable::SetObject(*controller.GetInstanceAt(2)->FindVariable("a"), object);
    controller.ClearRefsTo(object);
    EXPECT_EQ(controller.GetInstanceAt(2)->FindVariable("a")->GetObjectId(), 0u);
}

TEST_F(AIControllers, AHandlerRemovesInstancesOfItsOwnController)
{
    AIController controller;
    controller.SetOwner(object);
    s_controller = &controller;
    // A removes itself and goes on with its handler (its variables included); C removes B,
    // which ran before it, and D after it still runs in the same pass.
    controller.AddInstance(Model("A", "function A.onEnterFrame() rec('A.onEnterFrame') remove('A') this.a(7) rec('A.goes on', this.a()) end"));
    controller.AddInstance(Model("B"));
    controller.AddInstance(Model("C", "function C.onEnterFrame() rec('C.onEnterFrame') remove('B') end"));
    controller.AddInstance(Model("D"));
    EXPECT_TRUE(controller.Update()); // the first pass initialises
    // Throws away the onInit and onActivate entries of the first pass, so that the next comparison
    // sees the second pass alone.
    Calls();
    EXPECT_TRUE(controller.Update());
    // 'A.goes on' proves that A's handler ran to its end after removing its own instance. B
    // appears because it ran before C removed it, and D is not skipped although two entries before
    // it went away. Four instances less A and B leave C and D.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"A.onEnterFrame", "A.goes on", "B.onEnterFrame", "C.onEnterFrame", "D.onEnterFrame"}));
    ASSERT_EQ(controller.GetInstanceCount(), 2u);
    EXPECT_EQ(controller.GetInstanceAt(0)->GetModel()->GetName(), String("C"));
    EXPECT_EQ(controller.GetInstanceAt(1)->GetModel()->GetName(), String("D"));

    // The same during deactivation: D removes itself and C, which ran before it.
    ASSERT_TRUE(host->RunString("function D.onDeactivate() rec('D.onDeactivate') remove('D') this.a(1) remove('C') end"));
    // D's handler was redefined in the Lua state after the model was already running. The empty
    // controller at the end shows that the new text ran, since the recorded name is the same for
    // both.
    controller.DeactivateAll();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"C.onDeactivate", "D.onDeactivate"}));
    EXPECT_EQ(controller.GetInstanceCount(), 0u);
}

TEST_F(AIControllers, CopyAndReferences)
{
    AIController source, copy;
    AIModel*     a = Model("A");
    AIVariable   five;
    five.SetNumber(5.0f);
    // The value belongs to the instance in source, not to the model, so a copy has to carry it
    // over separately.
    source.AddInstance(a)->GetInitialValues().Add(String("a"), five);
    copy.AddInstance(Model("Other"));
    // Copying from null reports failure but still clears the target: the instance of Other is gone
    // afterwards.
    EXPECT_FALSE(copy.CopyFrom(nullptr));
    EXPECT_EQ(copy.GetInstanceCount(), 0u);
    EXPECT_TRUE(copy.CopyFrom(&source));
    ASSERT_EQ(copy.GetInstanceCount(), 1u);
    // The copy refers to the same model object and has the initial value 5 under its own instance.
    EXPECT_EQ(copy.GetInstanceAt(0)->GetModel(), a);
    EXPECT_EQ(copy.GetInstanceAt(0)->GetInitialValues().Get(String("a"))->GetNumber(), 5.0f);

    ResourceRefList all;
    EXPECT_TRUE(source.CollectReferences(kResourceTypeAll, all, false));
    // The model comes first in the list, and the scripts of its handlers follow.
    EXPECT_EQ(all.GetAt(0).kind, kResourceTypeAIModel);
    EXPECT_STREQ(all.GetAt(0).name.Chars(), "A");
    EXPECT_GT(all.GetCount(), 1u); // and the model's scripts
    all.Free();
    ResourceRefList textures;
    // Nothing this controller refers to has type 1, so the result is false and the list stays
    // empty.
    EXPECT_FALSE(source.CollectReferences(1, textures, false));
    EXPECT_EQ(textures.GetCount(), 0u);
    ResourceRefList scripts;
    EXPECT_TRUE(source.CollectReferences(kResourceTypeScript, scripts, false));
    // The filter must keep the model itself out; the true result above already says that something
    // was found.
    for (uint32_t i = 0; i < scripts.GetCount(); ++i) EXPECT_EQ(scripts.GetAt(i).kind, kResourceTypeScript);
    scripts.Free();
}

TEST_F(AIControllers, RecordsOfEveryVersion)
{
    AIController saved;
    AIModel*     a = Model("A");
    Model("B");
    AIVariable seven;
    seven.SetNumber(7.0f);
    saved.AddInstance(a)->GetInitialValues().Add(String("b"), seven);
    // The fixture's list ends with B, the model created last, so this attaches B without initial
    // values.
    saved.AddInstance(models.back());
    File w;
    ASSERT_TRUE(w.OpenForWrite(dir.File("v3.bin").c_str()));
    ASSERT_TRUE(saved.Save(w));
    ASSERT_TRUE(w.Close());
    File r;
    ASSERT_TRUE(r.OpenForRead(dir.File("v3.bin").c_str()));
    AIController loaded;
    ASSERT_TRUE(loaded.Load(r));
    ASSERT_EQ(loaded.GetInstanceCount(), 2u);
    EXPECT_EQ(loaded.GetInstanceAt(0)->GetModel()->GetName(), a->GetName());
    EXPECT_EQ(loaded.GetInstanceAt(0)->GetInitialValues().Get(String("b"))->GetNumber(), 7.0f);

    // Older records and missing or empty names, written by hand.
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    // Strings are stored as a four-byte length and their bytes, without a closing zero. An empty
    // name is therefore four zero bytes.
    auto str = [&](const std::string& s) { return u32(uint32_t(s.size())) + s; };
    // Puts the size of the body in front of it, not counting the four size bytes. For the version
    // 1 case the body is 2 + 5 + 5 = 12 bytes.
    auto section = [&](const std::string& body) { return u32(uint32_t(body.size())) + body; };
    // An initial value is its name, a type byte of 1 for a number, and the four bytes of the
    // float; for "a" that makes 5 + 1 + 4 = 10 bytes.
    auto number = [&](const std::string& name, float f) {
        return str(name) + std::string(1, '\x01') + std::string(reinterpret_cast<const char*>(&f), 4);
    };
    struct Case
    {
        const char*              what;
        std::string              bytes;
        std::vector<std::string> models;
        std::vector<size_t>      initialCounts;
    };
    // The first body byte is the version and the second the number of entries. Version 1 has names
    // alone. Version 2 adds a section with two lists, one value in each, which end up together as
    // 2 initial values. In the version 3 case the section after Gone must be skipped, while the
    // empty name has no section at all; a wrong step at either would make B unreadable.
    const std::vector<Case> cases = {
        {"version 1: names only", section(std::string("\x01\x02", 2) + str("A") + str("B")), {"A", "B"}, {0, 0}},
        {"version 2: two lists", section(std::string("\x02\x01", 2) + str("A") +
                                         section(std::string("\x01", 1) + number("a", 1) + std::string("\x01", 1) + number("b", 2))),
         {"A"}, {2}},
        {"a missing model and an empty name", section(std::string("\x03\x03", 2) + str("Gone") + section(std::string("\x01", 1) + number("a", 1)) +
                                                      str("") + str("B") + section(std::string("\x00", 1))),
         {"B"}, {0}},
    };
    for (const Case& c : cases)
    {
        dir.WriteFile("record.bin", c.bytes);
        File f;
        ASSERT_TRUE(f.OpenForRead(dir.File("record.bin").c_str()));
        // The capture starts before Load so that it catches the message about the missing model.
        LogCapture   log;
        AIController controller;
        // A model that cannot be found is dropped with a log message, and the load as a whole
        // still succeeds.
        EXPECT_TRUE(controller.Load(f)) << c.what;
        std::vector<std::string> names;
        std::vector<size_t>      counts;
        for (uint32_t i = 0; i < controller.GetInstanceCount(); ++i)
        {
            names.push_back(controller.GetInstanceAt(i)->GetModel()->GetName().Chars());
            counts.push_back(controller.GetInstanceAt(i)->GetInitialValues().GetCount());
        }
        EXPECT_EQ(names, c.models) << c.what;
        EXPECT_EQ(counts, c.initialCounts) << c.what;
        if (std::string(c.what).find("missing") != std::string::npos)
        {
            EXPECT_TRUE(log.Contains("Could not load resource 'Gone'")) << c.what;
        }
    }

    dir.WriteFile("empty.bin", "");
    File empty;
    empty.OpenForRead(dir.File("empty.bin").c_str());
    AIController none;
    // An empty file does not even hold the section size, so this load does fail.
    EXPECT_FALSE(none.Load(empty));
}

// A model file written by the model's own Save and its scripts as text, both in a pack made
// with the project's pack writer, run through the factory, a controller and a game.
TEST(AIModelEndToEnd, APackedModelRegistersRunsSendsAndComesBackFromItsRecord)
{
    Kernel&     kernel = Kernel::GetInstance();
    TempDir     source, data;
    std::string modelBytes;
    // The script names start with "Hero_Handler_", which is 13 characters long; substr(13) below
    // cuts it off and leaves the event name, such as onInit.
    const std::vector<std::pair<std::string, std::string>> scripts = {
        {"Hero_Handler_onInit", "function Hero.onInit() rec('onInit') end"},
        {"Hero_Handler_onEnterFrame", "function Hero.onEnterFrame() rec('onEnterFrame') this.sendEvent('onHit', 1) end"},
        {"Hero_Handler_onHit", "function Hero.onHit(n) rec('onHit', n) end"},
    };
    {
        // This first kernel run serves to produce the bytes of the model file. It is shut down
        // before the pack is used, so the second run starts afresh.
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((source.Path() + "/").c_str()));
        std::filesystem::create_directories(source.File("Resources/AIModels"));
        std::vector<AIScriptKit::HandlerRecipe> handlers;
        for (const auto& s : scripts) handlers.emplace_back(s.first.substr(13), s.second);
        AIModel* built = AIScriptKit::BuildModel(source, ModelRecipe("Hero", {"power"}, {}, {}, handlers));
        ASSERT_TRUE(built->Save());
        built->Release();
        modelBytes = source.ReadFile("Resources/AIModels/Hero.aim");
        kernel.Shutdown();
    }
    ASSERT_FALSE(modelBytes.empty());
    std::vector<TestPackFile> files = {{"Resources/AIModels/Hero.aim", modelBytes}};
    for (const auto& s : scripts) files.push_back({"Resources/Scripts/" + s.first + ".lub", s.second});
    ASSERT_TRUE(WriteTestPack(data.File("game.dvk"), files));

    ASSERT_TRUE(kernel.Init(1));
    // The data path now points to a directory that holds the pack and no loose model or script
    // files, so Hero has to come out of the pack.
    kernel.SetDataPath(String((data.Path() + "/").c_str()));
    PakFile* pack = VEK_NEW(PakFile, kMemoryTagCache);
    ASSERT_TRUE(pack->Open(String(data.File("game.dvk").c_str()), false, nullptr, String("gam"), 0, nullptr, false));
    pack->SetEnabled(true);
    kernel.GetFileManager()->AddPakFile(pack);
    Game* game = VEK_NEW(Game, kMemoryTagNone);
    // The game must be current before the model is fetched, because loading Hero registers it with
    // this game's script host, as checked below.
    kernel.SetCurrentGame(game);
    AIScriptHost* host = game->GetScriptHost();
    ASSERT_TRUE(host->RunString(AIScriptKit::kRecorder));

    LogCapture log;
    AIModel*   hero = static_cast<AIModel*>(kernel.GetResourceFactory()->GetResource(kResourceTypeAIModel, String("Hero")));
    ASSERT_NE(hero, nullptr);
    EXPECT_TRUE(log.Contains("Registered AIModel 'Hero'"));
    EXPECT_TRUE(host->IsModelRegistered(hero));
    Object* owner = kernel.GetObjectFactory()->CreateObject(0, 0x80000020u);
    ASSERT_TRUE(game->AddRuntimeObject(owner->GetID(), owner));
    {
        AIController controller;
        controller.SetOwner(owner);
        AIInstance* instance = controller.AddInstance(hero);
        ASSERT_NE(instance, nullptr);
        AIVariable power;
        power.SetNumber(3.0f);
        instance->GetInitialValues().Add(String("power"), power);
        controller.Update();
        EXPECT_EQ(AIScriptKit::ReadLog(host->GetLuaState()), (std::vector<std::vector<std::string>>{{"onInit"}}));
        controller.Update();
        // ReadLog does not empty the log, so onInit is still there. There is no onHit entry:
        // sendEvent put the event in the queue and did not run the handler.
        EXPECT_EQ(AIScriptKit::ReadLog(host->GetLuaState()), (std::vector<std::vector<std::string>>{{"onInit"}, {"onEnterFrame"}}));
        // The event waits in the queue: kind 1 to the owner, model Hero, "onHit" and 1.
        const Buffer&  queue   = game->GetMessageManager().GetQueue();
        const uint32_t ownerID = owner->GetID();
        // String lengths count the closing zero here, 5 for Hero and 6 for onHit, and the number 1
        // travels as the float bytes 00 00 80 3f. The explicit lengths keep std::string from
        // stopping at the zero bytes. The parts add up to 1 + 4 + 4 + 10 + 11 + 5 = 35 bytes.
        const std::string expected = std::string("\x01", 1) + std::string("\0\0\0\0", 4) +
                                     std::string(reinterpret_cast<const char*>(&ownerID), 4) + std::string("\x05\0\0\0Hero\0\x02", 10) +
                                     std::string("\x09\x06\0\0\0onHit\0", 11) + std::string("\x08\0\0\x80\x3f", 5);
        // Two more bytes stand before the message in the queue, 37 in all; their values are not
        // compared.
        ASSERT_EQ(queue.GetSize(), expected.size() + 2);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(queue.GetData()) + 2, expected.size()), expected);

        File w;
        ASSERT_TRUE(w.OpenForWrite(data.File("controller.bin").c_str()));
        ASSERT_TRUE(controller.Save(w));
        ASSERT_TRUE(w.Close());
    }
    File r;
    ASSERT_TRUE(r.OpenForRead(data.File("controller.bin").c_str()));
    AIController loaded;
    ASSERT_TRUE(loaded.Load(r));
    ASSERT_EQ(loaded.GetInstanceCount(), 1u);
    // The record stores the model by name, and loading leads back to the very object already in
    // memory.
    EXPECT_EQ(loaded.GetInstanceAt(0)->GetModel(), hero);
    EXPECT_EQ(loaded.GetInstanceAt(0)->GetInitialValues().Get(String("power"))->GetNumber(), 3.0f);
    // This controller lives until the end of the test, past the kernel's shutdown, so its instance
    // is removed while the model and the kernel still exist.
    loaded.RemoveInstanceAt(0);
    hero->Release();
    owner->Release();
    kernel.SetCurrentGame(nullptr);
    game->Release();
    kernel.Shutdown();
}

TEST_F(AIControllers, MoreThan255InstancesKeepTheRecordReadable)
{
    AIController controller;
    // 256 is one more than the record's single count byte can hold. These models are never saved
    // to disk, as the test writes a record but does not load it.
    for (int n = 0; n < 256; ++n)
    {
        AIModel* m = AIScriptKit::BuildModel(dir, ModelRecipe("M" + std::to_string(n)));
        models.push_back(m);
        controller.AddInstance(m);
    }
    LogCapture log;
    File       w;
    ASSERT_TRUE(w.OpenForWrite(dir.File("many.bin").c_str()));
    ASSERT_TRUE(controller.Save(w));
    ASSERT_TRUE(w.Close());
    // Leaving out the surplus instance is reported with one log entry, and Save still returns
    // true.
    EXPECT_EQ(log.Entries().size(), 1u);
    // Section size, version 3, count 255, then 255 entries that fill the section exactly.
    const std::string bytes = dir.ReadFile("many.bin");
    ASSERT_GT(bytes.size(), 6u);
    EXPECT_EQ(uint8_t(bytes[4]), 3);
    // The cast matters where char is signed: the byte would otherwise compare as -1.
    EXPECT_EQ(uint8_t(bytes[5]), 255);
    // The entries start after the four size bytes, the version and the count.
    size_t at = 6;
    for (int n = 0; n < 255; ++n)
    {
        uint32_t length, section;
        std::memcpy(&length, bytes.data() + at, 4);
        at += 4 + length;
        std::memcpy(&section, bytes.data() + at, 4);
        at += 4 + section;
    }
    // Walking over 255 names and sections lands exactly on the end of the file, so no part of the
    // 256th instance was written and the count agrees with the content.
    EXPECT_EQ(at, bytes.size());
}
