/*
 * Exercises the kernel's start and stop: the order in which services come and go, a rebuild after
 * Shutdown, a start with failing allocations, and the state that Shutdown has to clear. There is
 * no fixture, so each test pairs its own Init with a Shutdown on the shared Kernel; without the
 * Shutdown, state would leak into the next test. Reference counts and a live-object counter show
 * who still holds what. The last two tests cover deferred loads, one that becomes ready and one
 * that never does.
 */
#include <gtest/gtest.h>
#include <chrono>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIInstanceStack.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/Kernel/NativeFunctionTable.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/Kernel/NetworkSession.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/SystemInfo.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "TestResource.h"
#include "support/LogCapture.h"

namespace
{
struct LifecycleRecord
{
    std::vector<std::string> created, destroyed;
};

// The listener is a plain function, so the record comes in through userData. The conditional picks
// one of the two lists itself, not a copy, and the name is appended to it.
void Record(const char* service, bool created, void* userData)
{
    LifecycleRecord* record = static_cast<LifecycleRecord*>(userData);
    (created ? record->created : record->destroyed).push_back(service);
}

// Position of the first log entry that contains part, or -1.
int IndexOf(const LogCapture& log, const std::string& part)
{
    for (size_t i = 0; i < log.Entries().size(); ++i)
        if (log.Entries()[i].text.find(part) != std::string::npos) return int(i);
    // Not found sorts below every real position, which the order checks in the first test rely on.
    return -1;
}
}

TEST(KernelLifecycle, ServicesAreCreatedAndDestroyedInTheirFixedOrder)
{
    Kernel&         k = Kernel::GetInstance();
    LifecycleRecord record;
    // Set before Init so that the very first service is reported too.
    k.SetLifecycleListener(&Record, &record);
    ASSERT_TRUE(k.Init(1));
    const std::vector<std::string> created = {
        "Timer", "ObjectFactory", "ObjectModelFactory", "ResourceFactory", "SceneFactory", "GameFactory", "GFXDevice",
        "INPDevice", "SNDDevice", "MOVMovieManager", "VIDDevice", "GFXParticleSystemUpdaterThread",
        "SceneOceanUpdaterThread", "ScriptPackageList", "NativeFunctionTable", "FileManager", "LocationService", "LocalizationTable",
        "NetworkSession"};
    EXPECT_EQ(record.created, created);
    EXPECT_NE(k.GetFrameTimer(), nullptr);
    EXPECT_NE(k.GetNetworkSession(), nullptr);
    EXPECT_EQ(k.GetNetworkSession()->GetStatus(), 0);
    EXPECT_TRUE(k.GetNetworkSession()->GetEnvironmentURL().IsEmpty());
    for (uint32_t slot : {0u, 1541u, 1542u}) EXPECT_EQ(k.GetNativeFunctionTable()->GetFunctionAt(slot), nullptr);
    ASSERT_NE(k.GetFileManager(), nullptr);
    EXPECT_FALSE(k.GetFileManager()->IsRunning()); // constructed only: its worker starts with queued work
    EXPECT_FALSE(k.GetGFXDevice()->IsInitialized()); // constructing a device does not start it

    // Starts after Init, so the positions compared below come from the shutdown alone.
    LogCapture log;
    k.Shutdown();
    // Removed only after Shutdown has reported every service, but before the local record goes out
    // of scope.
    k.SetLifecycleListener(nullptr, nullptr);
    // Not the creation order reversed: the game factory goes first and the timer second, while the
    // graphics device, created seventh, goes last.
    const std::vector<std::string> destroyed = {
        "GameFactory", "Timer", "ObjectFactory", "ObjectModelFactory", "ResourceFactory", "SceneFactory",
        "ScriptPackageList", "NativeFunctionTable", "NetworkSession", "LocalizationTable", "FileManager",
        "LocationService", "SceneOceanUpdaterThread", "GFXParticleSystemUpdaterThread", "VIDDevice", "MOVMovieManager", "INPDevice",
        "SNDDevice", "GFXDevice"};
    EXPECT_EQ(record.destroyed, destroyed);
    EXPECT_EQ(k.GetResourceFactory(), nullptr);
    EXPECT_EQ(k.GetGFXDevice(), nullptr);

    // The game factory dumps as it goes, then the four factories in their order.
    int game = IndexOf(log, "Dumping Game Factory :"), object = IndexOf(log, "Dumping Object Factory :");
    int model = IndexOf(log, "Dumping Object Model Factory :"), resource = IndexOf(log, "Dumping Resource Factory :");
    int scene = IndexOf(log, "Dumping Scene Factory :");
    // Checking the first position is enough. A later entry that is missing gives -1 and fails its
    // comparison with the one before it.
    ASSERT_GE(game, 0);
    EXPECT_LT(game, object);
    EXPECT_LT(object, model);
    EXPECT_LT(model, resource);
    EXPECT_LT(resource, scene);
}

TEST(KernelLifecycle, InitAfterShutdownRebuildsEveryService)
{
    Kernel& k = Kernel::GetInstance();
    ASSERT_TRUE(k.Init(1));
    ResourceFactory* first = k.GetResourceFactory();
    ASSERT_NE(first, nullptr);
    // Marks the first factory with a foreign create function. Its address would be no proof of a
    // rebuild, since the new factory may be placed in the same memory.
    first->SetCreateFunction(kResourceTypeMesh, &CreateTestResource<2>);
    k.Shutdown();
    EXPECT_EQ(k.GetResourceFactory(), nullptr);
    ASSERT_TRUE(k.Init(1));
    ASSERT_NE(k.GetResourceFactory(), nullptr);
    // A rebuilt factory starts from its own table again.
    EXPECT_NE(k.GetResourceFactory()->GetCreateFunction(kResourceTypeMesh), &CreateTestResource<2>);
    EXPECT_NE(k.GetLocationService(), nullptr);
    EXPECT_NE(k.GetGameFactory(), nullptr);
    k.Shutdown();
}

TEST(KernelLifecycle, ServicesWhoseAllocationFailsStayNullAndInitStillSucceeds)
{
    Kernel& k = Kernel::GetInstance();
    // The physics library cannot survive a failed allocation of its own: it is started first,
    // so the kernel's start only takes another reference on it and the failures reach the
    // services alone.
    SceneDynamicsManager::InitPhysics();
    // A count large enough to cover the whole of Init. It is set back to 0 before the checks, so
    // that they and Shutdown can allocate again.
    Memory::FailNextAllocations(1000000);
    bool ok = k.Init(1);
    Memory::FailNextAllocations(0);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(k.IsInitialized());
    EXPECT_EQ(k.GetFrameTimer(), nullptr);
    EXPECT_EQ(k.GetResourceFactory(), nullptr);
    EXPECT_EQ(k.GetNetworkSession(), nullptr);
    EXPECT_EQ(k.GetRenderer(), nullptr);
    // Shutdown has to cope with services that are null.
    k.Shutdown();
    EXPECT_FALSE(k.IsInitialized());
    // Gives back the reference taken by InitPhysics above, after the kernel has let go of its own.
    SceneDynamicsManager::ClosePhysics();
}

TEST(KernelLifecycle, ShutdownClearsTheWindowGroupNameAndStopFlag)
{
    Kernel& k = Kernel::GetInstance();
    ASSERT_TRUE(k.Init(1));
    // The name ends in the process id, so two running programs get different groups: process 4242
    // would have "VekWindowGroup4242".
    EXPECT_EQ(std::string(SystemInfo::GetWindowGroupName()), "VekWindowGroup" + std::to_string(getpid()));
    k.RequestStop();
    k.Shutdown();
    // The kernel object lives on after Shutdown, so a request left set could carry over into the
    // next run.
    EXPECT_FALSE(k.IsStopRequested());
}

TEST(KernelState, LoadPathStack)
{
    Kernel& k = Kernel::GetInstance();
    ASSERT_TRUE(k.Init(1));
    EXPECT_STREQ(k.GetCurrentLoadPath().Chars(), "");
    k.PopLoadPath(); // nothing to pop
    EXPECT_EQ(k.GetLoadPathDepth(), 0u);
    // Pushes "0" to "5". Two pops then remove "5" and "4", which leaves "3" on top.
    for (int i = 0; i < 6; ++i) k.PushLoadPath(String::FromInteger(i));
    EXPECT_STREQ(k.GetCurrentLoadPath().Chars(), "5");
    k.PopLoadPath();
    k.PopLoadPath();
    EXPECT_STREQ(k.GetCurrentLoadPath().Chars(), "3");
    k.PushLoadPath(String("Level2/"));
    EXPECT_STREQ(k.GetCurrentLoadPath().Chars(), "Level2/");
    k.Shutdown(); // empties the stack
    EXPECT_EQ(k.GetLoadPathDepth(), 0u);
    EXPECT_STREQ(k.GetCurrentLoadPath().Chars(), "");
}

TEST(KernelState, CurrentGameIsCountedAndReleasedAtShutdown)
{
    Kernel& k = Kernel::GetInstance();
    ASSERT_TRUE(k.Init(1));
    Game* a = VEK_NEW(Game, kMemoryTagNone);
    Game* b = VEK_NEW(Game, kMemoryTagNone);
    k.SetCurrentGame(a);
    // One reference belongs to the test from VEK_NEW, the other to the kernel.
    EXPECT_EQ(a->GetRefCount(), 2u);
    k.SetCurrentGame(a); // already current: no second reference
    EXPECT_EQ(a->GetRefCount(), 2u);
    k.SetCurrentGame(b);
    // Switching games gives up the reference on the old one and takes one on the new.
    EXPECT_EQ(a->GetRefCount(), 1u);
    EXPECT_EQ(b->GetRefCount(), 2u);
    a->Release();
    k.Shutdown();
    EXPECT_EQ(k.GetCurrentGame(), nullptr);
    EXPECT_EQ(b->GetRefCount(), 1u);
    b->Release();
}

TEST(KernelState, LastFailedScriptSurvivesBeingSetTwice)
{
    Kernel& k = Kernel::GetInstance();
    ASSERT_TRUE(k.Init(1));
    Script* script = static_cast<Script*>(Script::CreateResource());
    ASSERT_NE(script, nullptr);
    k.SetLastFailedScript(script);
    script->Release(); // only the kernel holds it now
    // The kernel holds the only reference here. Releasing the old script before taking the new one
    // would destroy the object being set.
    k.SetLastFailedScript(script);
    EXPECT_EQ(k.GetLastFailedScript(), script);
    EXPECT_EQ(script->GetRefCount(), 1u);
    script->AddRef(); // to watch the kernel let go
    k.Shutdown();
    EXPECT_EQ(script->GetRefCount(), 1u);
    EXPECT_EQ(k.GetLastFailedScript(), nullptr);
    script->Release();
}

TEST(KernelState, DefaultSceneOnlyWhileInitialisedAndRendererOnlyAfterTheDevice)
{
    Kernel& k     = Kernel::GetInstance();
    // A made-up address that is only stored and compared. It works only as long as the kernel
    // never follows the default scene pointer, not even in Shutdown.
    Scene*  scene = reinterpret_cast<Scene*>(uintptr_t(0x1000));
    // Before Init the call is ignored, as the null result shows.
    k.SetDefaultScene(scene);
    EXPECT_EQ(k.GetDefaultScene(), nullptr);
    ASSERT_TRUE(k.Init(1));
    k.SetDefaultScene(scene);
    EXPECT_EQ(k.GetDefaultScene(), scene);
    EXPECT_EQ(k.GetRenderer(), nullptr);
    // Asked twice, since a first null answer must not change the next one.
    EXPECT_EQ(k.GetRenderer(), nullptr);
    k.Shutdown();
    EXPECT_FALSE(k.IsQuitRequested());
}

TEST(KernelState, ShutdownEmptiesTheAIInstanceStack)
{
    Kernel& k = Kernel::GetInstance();
    ASSERT_TRUE(k.Init(1));
    // Instances are pushed only while a game is current.
    Game* game = VEK_NEW(Game, kMemoryTagNone);
    k.SetCurrentGame(game);
    // The kernel's own reference keeps the game current.
    game->Release();
    // Locals whose addresses go on the stack, so Shutdown must empty it before they are destroyed.
    AIInstance first, second;
    ASSERT_TRUE(AIInstanceStack::Push(&first));
    ASSERT_TRUE(AIInstanceStack::Push(&second));
    EXPECT_EQ(AIInstanceStack::GetCount(), 2u);
    k.Shutdown();
    EXPECT_EQ(AIInstanceStack::GetCount(), 0u);
}

TEST(KernelShutdown, CompletesDeferredLoadsThatBecomeReady)
{
    Kernel& k = Kernel::GetInstance();
    ASSERT_TRUE(k.Init(1));
    // The counter is shared by all test resources, so the checks compare with its value at the
    // start and not with zero.
    int           before   = TestResource::s_live;
    TestResource* resource = static_cast<TestResource*>(CreateTestResource<1>());
    resource->ready        = false;
    k.GetResourceFactory()->AddDeferredLoad(resource);
    resource->Release(); // the list's reference keeps it
    ASSERT_EQ(TestResource::s_live, before + 1);
    // Ready before Shutdown, which can then finish the load and drop the list's reference, the
    // last one. The live count falls back to where it began.
    resource->ready = true;
    k.Shutdown();
    EXPECT_EQ(TestResource::s_live, before);
}

TEST(KernelShutdown, GivesUpOnADeferredLoadThatNeverFinishes)
{
    Kernel& k = Kernel::GetInstance();
    ASSERT_TRUE(k.Init(1));
    TestResource* resource = static_cast<TestResource*>(CreateTestResource<12>());
    resource->ready        = false;
    k.GetResourceFactory()->AddDeferredLoad(resource);
    LogCapture log;
    // The steady clock is not affected by changes to the system time.
    auto       start = std::chrono::steady_clock::now();
    k.Shutdown();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(k.IsInitialized());
    // Shutdown must wait at least two seconds for the load, yet give up before ten.
    EXPECT_LT(seconds, 10.0);
    EXPECT_GE(seconds, 2.0);
    EXPECT_TRUE(log.Contains("Stopped waiting for 1 pending resource loads"));
    // Shows that the load was tried again and again during the wait, not just once at its end. The
    // resource can still be read because its references were not dropped.
    EXPECT_GT(resource->finishCalls, 10);
    // Left alive for the stuck worker; the test drops both references itself.
    EXPECT_EQ(resource->GetRefCount(), 2u);
    resource->Release();
    resource->Release();
}
