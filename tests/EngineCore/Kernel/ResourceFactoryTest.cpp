/*
 * Checks how the resource factory creates, loads, shares, lists and drops resources, and how it
 * finishes deferred loads. The fixture starts the kernel on a temporary data directory and
 * registers test kinds. Tests write small files there, fetch resources through the factory and
 * compare reference counts, list sizes, callbacks and log lines. References are counted by hand,
 * so each test must release what it obtained before TearDown compares the number of live objects
 * with the number at the start.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "TestResource.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace
{
class Factory : public ::testing::Test
{
protected:
    // The factory comes from the kernel, so Init has to come first. The live count is taken last,
    // as the baseline for the check in TearDown.
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String(dir.Path().c_str()));
        factory = kernel.GetResourceFactory();
        ASSERT_NE(factory, nullptr);
        RegisterTestKinds(*factory);
        live = TestResource::s_live;
    }
    // Shutdown comes before the comparison, so objects the kernel lets go of while stopping are
    // not counted as left over.
    void TearDown() override
    {
        kernel.Shutdown();
        EXPECT_EQ(TestResource::s_live, live) << "a test left resources alive";
    }

    // The cast relies on RegisterTestKinds having made the factory build TestResource objects. A
    // result that is not null carries a reference the caller must release.
    TestResource* Get(uint32_t kind, const char* name) { return static_cast<TestResource*>(factory->GetResource(kind, String(name))); }

    Kernel&          kernel = Kernel::GetInstance();
    TempDir          dir;
    ResourceFactory* factory = nullptr;
    // Number of TestResource objects that existed before the test body ran.
    int              live    = 0;
};

// Collects callback calls in order, as kind and name, so tests can check both how often and for
// what a callback ran.
struct CallbackLog
{
    std::vector<std::pair<uint32_t, std::string>> calls;
};
// Receives the log through userData, the pointer given when the callback was installed. The name
// is copied into a std::string, so the record does not depend on the resource staying alive.
void OnResource(uint32_t kind, const String& name, void* userData)
{
    static_cast<CallbackLog*>(userData)->calls.push_back({kind, name.Chars()});
}
}

// Follows one name through its whole life: the first request reads the file, the second shares the
// object, and once both references are gone a third request reads the file again.
TEST_F(Factory, GetResourceLoadsSharesAndLoadsAgainAfterTheLastRelease)
{
    dir.WriteFile("Level2/Resources/Meshes/Rock.msh", TestResourceBytes("NcX", 1, 42));
    CallbackLog loaded;
    factory->SetLoadedCallback(&OnResource, &loaded);
    TestResource* a = Get(kResourceTypeMesh, "Level2/Rock");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->value, 42);
    EXPECT_TRUE(a->HasFlags(Resource::kFlagLoaded | Resource::kFlagRegistered));
    EXPECT_EQ(a->loadPathSeen, "Level2/"); // the file's directory while it loads
    EXPECT_EQ(kernel.GetLoadPathDepth(), 0u);
    ASSERT_EQ(loaded.calls.size(), 1u);
    EXPECT_EQ(loaded.calls[0].first, 2u);
    EXPECT_EQ(loaded.calls[0].second, "Level2/Rock");

    TestResource* b = Get(kResourceTypeMesh, "Level2/Rock");
    EXPECT_EQ(a, b);
    // One reference for each Get, while loadCalls stays 1 because the second request was answered
    // from the list.
    EXPECT_EQ(a->GetRefCount(), 2u);
    EXPECT_EQ(a->loadCalls, 1);
    EXPECT_EQ(factory->FindResource(kResourceTypeMesh, String("Level2/Rock")), a);
    EXPECT_EQ(a->GetRefCount(), 2u); // Find adds no reference
    // The same name under another kind is not a match, so an entry is identified by kind and name
    // together.
    EXPECT_EQ(factory->FindResource(kResourceTypeMaterial, String("Level2/Rock")), nullptr);
    EXPECT_EQ(factory->CountNamed(), 1u);

    // Two requests need two releases; the entry leaves the list with the last one.
    a->Release();
    b->Release();
    EXPECT_EQ(factory->CountNamed(), 0u);
    EXPECT_EQ(factory->FindResource(kResourceTypeMesh, String("Level2/Rock")), nullptr);
    TestResource* c = Get(kResourceTypeMesh, "Level2/Rock");
    ASSERT_NE(c, nullptr);
    // The count belongs to a new object, so 1 means a fresh load. The callback total of 2 confirms
    // that the file was loaded twice overall.
    EXPECT_EQ(c->loadCalls, 1);
    EXPECT_EQ(loaded.calls.size(), 2u);
    c->Release();
}

// A load that fails must return null, log the name, leave no list entry and destroy the object
// made for it, which the live count shows.
TEST_F(Factory, FailedLoadsLeaveNothingBehind)
{
    CallbackLog unregistered;
    factory->SetUnregisteredCallback(&OnResource, &unregistered);
    LogCapture log;
    EXPECT_EQ(Get(kResourceTypeMesh, "missing"), nullptr);
    EXPECT_TRUE(log.Contains("Could not load resource 'missing'"));
    EXPECT_EQ(factory->CountNamed(), 0u);
    EXPECT_EQ(TestResource::s_live, live);
    // The destroyed resource still reports leaving, though it was never listed.
    ASSERT_EQ(unregistered.calls.size(), 1u);
    EXPECT_EQ(unregistered.calls[0].second, "missing");
}

TEST_F(Factory, RefusalsAndTheirMessages)
{
    // The first row pairs a valid kind with an empty name; the others pair a valid name with a
    // kind that cannot be created. 25 is just past the last kind, and 0xFFFFFFFF is the largest
    // value a kind can hold.
    struct { uint32_t kind; const char* name; const char* message; } cases[] = {
        {kResourceTypeMesh, "", "Bad resource file name"},
        {kResourceTypeNone, "x", "Could not load resource : unknown file extension"},
        {kResourceTypeUnused7, "x", "Cannot allocate memory for a resource"},
        {25, "x", "Cannot allocate memory for a resource"},
        {0xFFFFFFFFu, "x", "Cannot allocate memory for a resource"},
    };
    for (auto c : cases)
    {
        LogCapture log;
        EXPECT_EQ(factory->GetResource(c.kind, String(c.name)), nullptr) << c.kind;
        EXPECT_TRUE(log.Contains(c.message)) << c.kind;
        EXPECT_EQ(factory->FindResource(c.kind, String(c.name)), nullptr) << c.kind;
        EXPECT_EQ(factory->NewResource(c.kind, String(c.name)), nullptr) << c.kind;
        // The mesh row is refused only for its name, so the calls that take a kind alone are
        // tested on the other rows.
        if (c.kind != kResourceTypeMesh)
        {
            EXPECT_EQ(factory->CreateTemporaryResource(c.kind), nullptr) << c.kind;
            EXPECT_FALSE(factory->SetCreateFunction(c.kind, &CreateTestResource<1>)) << c.kind;
            EXPECT_EQ(factory->GetCreateFunction(c.kind), nullptr) << c.kind;
        }
    }
    // A null create function leaves a valid kind that cannot be built, and it is refused with the
    // same message as an invalid one.
    factory->SetCreateFunction(kResourceTypeFont, nullptr); // a kind whose class is absent
    LogCapture log;
    EXPECT_EQ(factory->CreateResource(kResourceTypeFont), nullptr);
    EXPECT_TRUE(log.Contains("Cannot allocate memory for a resource"));
    EXPECT_EQ(log.Entries().back().channel, 0u);
}

TEST_F(Factory, LoadingIsCancelledWhileTheEngineStops)
{
    // The file exists, so the stop request alone makes the load fail.
    dir.WriteFile("Resources/Meshes/m.msh", TestResourceBytes("NcX", 1, 1));
    kernel.RequestStop();
    LogCapture log;
    EXPECT_EQ(Get(kResourceTypeMesh, "m"), nullptr);
    EXPECT_TRUE(log.Contains("Cancelled resource loading because engine will shutdown"));
    EXPECT_TRUE(log.Contains("Could not load resource 'm'"));
}

TEST_F(Factory, EveryKindLoadsFromItsFolderAndExtension)
{
    // Kinds run from 1 to 24, and 7 is skipped because it has no folder or extension. Kind 2, for
    // example, is written to Resources/Meshes/r.msh with the value 2. All files share the name r,
    // so reading back the kind's own number proves that the right folder and extension were used.
    for (uint32_t kind = 1; kind <= 24; ++kind)
    {
        if (kind == 7) continue;
        std::string file = std::string("Resources/") + ResourceFactory::GetTypeFolder(kind) + "r." +
                           ResourceFactory::GetTypeExtension(kind, 0);
        dir.WriteFile(file, TestResourceBytes("NcX", 1, int32_t(kind)));
        TestResource* r = Get(kind, "r");
        ASSERT_NE(r, nullptr) << kind;
        EXPECT_EQ(r->GetKind(), kind);
        EXPECT_EQ(r->value, int32_t(kind));
        EXPECT_EQ(factory->FindResource(kind, String("r")), r);
        r->Release();
    }
}

// NewResource does not look for an existing entry, so a second object with the same kind and name
// can exist beside the listed one. Its destruction must remove an entry only if that entry is this
// very object; matching by name alone would drop the listed resource while it is still in use.
TEST_F(Factory, DestroyingAnUnlistedDuplicateKeepsTheListedEntry)
{
    dir.WriteFile("Resources/Meshes/m.msh", TestResourceBytes("NcX", 1, 1));
    TestResource* listed    = Get(kResourceTypeMesh, "m");
    Resource*     duplicate = factory->NewResource(kResourceTypeMesh, String("m"));
    ASSERT_NE(duplicate, nullptr);
    EXPECT_NE(duplicate, listed);
    EXPECT_EQ(factory->FindResource(kResourceTypeMesh, String("m")), listed);
    duplicate->Release();
    EXPECT_EQ(factory->FindResource(kResourceTypeMesh, String("m")), listed);
    listed->Release();
    EXPECT_EQ(factory->FindResource(kResourceTypeMesh, String("m")), nullptr);
}

TEST_F(Factory, NewResourceIsNamedAndListed)
{
    Resource* r = factory->NewResource(kResourceTypeScript, String("Gen/f"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetRefCount(), 1u);
    EXPECT_TRUE(r->HasFlags(Resource::kFlagRegistered));
    EXPECT_FALSE(r->HasFlags(Resource::kFlagLoaded));
    // No file was written for this name, so getting the same object back shows that GetResource
    // takes a listed resource even when its loaded flag is not set.
    Resource* again = factory->GetResource(kResourceTypeScript, String("Gen/f"));
    EXPECT_EQ(again, r);
    again->Release();
    r->Release();
    EXPECT_EQ(factory->CountNamed(), 0u);
}

// Temporary resources share one name and sit in a list of their own, without the registered flag.
// A search by that name gives the oldest of the kind, and the next one once the oldest is
// released.
TEST_F(Factory, TemporaryResourcesAreFoundOldestFirstAndLeaveTheirList)
{
    Resource* first  = factory->CreateTemporaryResource(kResourceTypeMesh);
    Resource* second = factory->CreateTemporaryResource(kResourceTypeMesh);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->GetName().Chars(), "Temporary resource");
    EXPECT_STREQ(second->GetName().Chars(), "Temporary resource");
    EXPECT_FALSE(first->HasFlags(Resource::kFlagRegistered));
    EXPECT_EQ(factory->CountUnnamed(), 2u);
    EXPECT_EQ(factory->FindResource(kResourceTypeMesh, String("Temporary resource")), first);
    first->Release();
    EXPECT_EQ(factory->FindResource(kResourceTypeMesh, String("Temporary resource")), second);
    EXPECT_EQ(factory->CountUnnamed(), 1u);
    second->Release();
    EXPECT_EQ(factory->CountUnnamed(), 0u);

    // A list that cannot grow leaves the resource unlisted but usable.
    Memory::FailNextAllocations(1, 1);
    // The resource itself must still be allocated, so the failure has to strike the growth of the
    // list that follows. Setting the count back to 0 keeps later allocations from failing.
    Resource* unlisted = factory->CreateTemporaryResource(kResourceTypeSound);
    Memory::FailNextAllocations(0);
    ASSERT_NE(unlisted, nullptr);
    EXPECT_EQ(factory->CountUnnamed(), 0u);
    unlisted->Release();
}

TEST_F(Factory, CopyResourceGivesNoneOnThisPlatform)
{
    dir.WriteFile("Resources/Meshes/a.msh", TestResourceBytes("NcX", 1, 1));
    EXPECT_EQ(factory->CopyResource(kResourceTypeMesh, String("a"), String("a")), nullptr);
    EXPECT_EQ(factory->CopyResource(kResourceTypeMesh, String("a"), String("b")), nullptr);
    EXPECT_EQ(factory->CopyResource(kResourceTypeAIModel, String("a"), String("b")), nullptr);
    // The source a.msh exists, yet the count stays 0, so a refused copy does not leave its source
    // loaded either.
    EXPECT_EQ(factory->CountNamed(), 0u);
}

// A waiting entry holds a reference of its own. Each call finishes at most one entry, the oldest
// that is ready, drops that reference and returns how many entries still wait.
TEST_F(Factory, DeferredLoadsCompleteTheOldestReadyOnePerCall)
{
    TestResource* r[3];
    for (int i = 0; i < 3; ++i)
    {
        r[i]        = static_cast<TestResource*>(factory->CreateTemporaryResource(kResourceTypeTexture));
        // Only the last entry is ready at first, so the first call has to pass over two older
        // ones.
        r[i]->ready = i == 2;
        factory->AddDeferredLoad(r[i]);
        EXPECT_EQ(r[i]->GetRefCount(), 2u);
    }
    factory->AddDeferredLoad(r[0]); // already listed
    // Adding an entry twice takes no second reference, which a single completion would otherwise
    // leave behind.
    EXPECT_EQ(r[0]->GetRefCount(), 2u);
    EXPECT_EQ(factory->CompleteDeferredLoad(), 2u);
    EXPECT_EQ(r[2]->GetRefCount(), 1u);
    EXPECT_EQ(factory->CompleteDeferredLoad(), 2u); // nothing ready
    r[0]->ready = r[1]->ready = true;
    // Both remaining entries are ready now. The older r[0] goes first and one is left; the next
    // call takes r[1] and returns 0.
    EXPECT_EQ(factory->CompleteDeferredLoad(), 1u);
    EXPECT_EQ(r[0]->GetRefCount(), 1u);
    EXPECT_EQ(r[1]->GetRefCount(), 2u);
    EXPECT_EQ(factory->CompleteDeferredLoad(), 0u);
    EXPECT_EQ(factory->CompleteDeferredLoad(), 0u);
    for (TestResource* x : r) x->Release();
}

// Unlike the first list, one call here finishes all ready entries. With 0 and 2 ready, both go in
// the same pass and only 1 keeps its extra reference, so removing an entry must not make the pass
// skip another.
TEST_F(Factory, SecondDeferredListCompletesEveryReadyEntry)
{
    TestResource* r[3];
    for (int i = 0; i < 3; ++i)
    {
        r[i]         = static_cast<TestResource*>(factory->CreateTemporaryResource(kResourceTypeSound));
        r[i]->ready2 = i != 1;
        factory->AddDeferredLoad2(r[i]);
    }
    factory->CompleteDeferredLoads2();
    EXPECT_EQ(factory->GetDeferredLoad2Count(), 1u);
    EXPECT_EQ(r[0]->GetRefCount(), 1u);
    EXPECT_EQ(r[1]->GetRefCount(), 2u);
    EXPECT_EQ(r[2]->GetRefCount(), 1u);
    r[1]->ready2 = true;
    factory->CompleteDeferredLoads2();
    EXPECT_EQ(factory->GetDeferredLoad2Count(), 0u);
    for (TestResource* x : r) x->Release();
}

// When the list cannot grow, the load is finished inside AddDeferredLoad instead of being lost.
// finishCalls becomes 1 and no extra reference remains.
TEST_F(Factory, ADeferredLoadThatCannotBeListedCompletesAtOnce)
{
    TestResource* r = static_cast<TestResource*>(factory->CreateTemporaryResource(kResourceTypeTexture));
    Memory::FailNextAllocations(1);
    factory->AddDeferredLoad(r);
    Memory::FailNextAllocations(0);
    EXPECT_EQ(factory->GetDeferredLoadCount(), 0u);
    EXPECT_EQ(r->finishCalls, 1);
    EXPECT_EQ(r->GetRefCount(), 1u);
    r->Release();
}

TEST_F(Factory, KindTable)
{
    // The columns are kind, folder, first extension, number of extensions, whether the kind has
    // dependencies, and load order. Kinds with dependencies hold the ranks 0 to 10 and those
    // without hold 11 to 22, each rank used once. The unused kind 7 has no rank and gives 255.
    struct { uint32_t kind; const char* folder; const char* first; uint32_t count; bool deps; uint32_t rank; } kinds[] = {
        {1, "Textures/", "tga", 8, false, 22},    {2, "Meshes/", "msh", 1, true, 4},
        {3, "Materials/", "mat", 1, true, 1},     {4, "Fonts/", "fnt", 1, true, 5},
        {5, "Scripts/", "lua", 2, false, 11},     {6, "XML/", "xml", 1, false, 12},
        {7, "", "", 0, true, 255},                {8, "AIModels/", "aim", 1, true, 8},
        {9, "AnimClips/", "ani", 1, false, 13},   {10, "AnimBanks/", "anb", 1, true, 9},
        {11, "Skeletons/", "ske", 1, false, 14},  {12, "Sounds/", "snd", 1, false, 20},
        {13, "Musics/", "mus", 1, false, 21},     {14, "Particles/", "par", 1, true, 6},
        {15, "Cursors/", "cur", 1, false, 15},    {16, "Movies/", "ogg", 1, false, 16},
        {17, "TextureClips/", "txc", 1, true, 7}, {18, "SoundBanks/", "snb", 1, true, 10},
        {19, "HUD/", "hud", 1, true, 0},          {20, "Trails/", "tra", 1, true, 2},
        {21, "TextureCubes/", "tcm", 1, true, 3}, {22, "RenderMaps/", "rmp", 1, false, 17},
        {23, "HeightMaps/", "hmp", 1, false, 18}, {24, "PixelMaps/", "pmp", 1, false, 19},
    };
    for (auto k : kinds)
    {
        EXPECT_STREQ(ResourceFactory::GetTypeFolder(k.kind), k.folder) << k.kind;
        EXPECT_STREQ(ResourceFactory::GetTypeExtension(k.kind, 0), k.first) << k.kind;
        EXPECT_EQ(ResourceFactory::GetTypeExtensionCount(k.kind), k.count) << k.kind;
        EXPECT_EQ(ResourceFactory::HasDependencies(k.kind), k.deps) << k.kind;
        EXPECT_EQ(ResourceFactory::GetLoadOrder(k.kind), k.rank) << k.kind;
        EXPECT_EQ(ResourceFactory::IsStreamedType(k.kind), k.kind == 16) << k.kind;
    }
    EXPECT_FALSE(ResourceFactory::HasDependencies(0));
    // Past the last kind the answer is true, as for the unused kind 7, while kind 0 gives false.
    EXPECT_TRUE(ResourceFactory::HasDependencies(25));
    EXPECT_EQ(ResourceFactory::GetLoadOrder(0), 255u);
    EXPECT_EQ(ResourceFactory::GetLoadOrder(99), 255u);
    // Index 7 is the last of the eight texture extensions, and index 1 below is the last of the
    // two for scripts.
    EXPECT_STREQ(ResourceFactory::GetTypeExtension(1, 7), "tpl");
    EXPECT_STREQ(ResourceFactory::GetTypeExtension(5, 1), "lub");
}

// Kind 0 means no match. The warning depends on length alone: jpeg, ms and the empty string are
// not three characters long and are warned about, while abc gives 0 silently. TGA does too,
// because the comparison is case-sensitive.
TEST_F(Factory, KindsFromExtensions)
{
    struct { const char* extension; uint32_t kind; bool warned; } cases[] = {
        {"lub", 5, false}, {"lua", 5, false}, {"etc", 1, false}, {"tpl", 1, false}, {"TGA", 0, false},
        {"xml", 6, false}, {"hmp", 23, false}, {"ogg", 16, false}, {"pmp", 24, false}, {"abc", 0, false},
        {"jpeg", 0, true}, {"", 0, true}, {"ms", 0, true},
    };
    for (auto c : cases)
    {
        LogCapture log;
        EXPECT_EQ(ResourceFactory::GetTypeFromExtension(String(c.extension)), c.kind) << c.extension;
        std::string warning = std::string("Invalid file extension ( '") + c.extension + "' )";
        EXPECT_EQ(log.Contains(warning), c.warned) << c.extension;
    }
}

// The dump lists resources kind by kind with a running index, then totals for the kinds that are
// present. The temporary texture comes before the named one and counts towards the total of 2.
TEST_F(Factory, DumpFormat)
{
    dir.WriteFile("Resources/Textures/wall.tga", TestResourceBytes("NcX", 1, 1));
    TestResource* wall  = Get(kResourceTypeTexture, "wall");
    Resource*     temp  = factory->CreateTemporaryResource(kResourceTypeTexture);
    Resource*     clip  = factory->NewResource(kResourceTypeTextureClip, String("c"));
    // The extra reference makes the dump show ref:2 for this entry, and it is why wall is released
    // twice at the end.
    wall->AddRef();
    LogCapture log;
    factory->Dump();
    const std::string sep(56, '=');
    std::vector<std::string> expected = {
        sep, "Dumping Resource Factory :", sep,
        "    [000] Textures:       'Temporary resource' (ref:1)",
        "    [001] Textures:       'wall' (ref:2)",
        "    [002] TextureClips:   'c' (ref:1)",
        sep, "Total Textures:       2", "Total TextureClips:   1", sep};
    // Stops the test on a different number of lines, since the loop indexes both lists together.
    ASSERT_EQ(log.Entries().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(log.Entries()[i].text, expected[i]) << i;
        EXPECT_EQ(log.Entries()[i].channel, 1u);
        EXPECT_EQ(log.Entries()[i].level, 'M');
    }
    wall->Release();
    wall->Release();
    temp->Release();
    clip->Release();
}

TEST_F(Factory, UserCallbackPassesItsValues)
{
    // Static, so the lambda can write to it without a capture; only a lambda that captures nothing
    // converts to a plain function pointer.
    static uint32_t seen[2];
    // With no callback installed the call must simply return.
    factory->CallUserCallback(1, 2); // none installed
    factory->SetUserCallback([](uint32_t a, uint32_t b, void* userData) {
        seen[0] = a;
        seen[1] = b;
        *static_cast<int*>(userData) += 1;
    }, &live);
    int before = live;
    factory->CallUserCallback(7, 9);
    EXPECT_EQ(seen[0], 7u);
    EXPECT_EQ(seen[1], 9u);
    EXPECT_EQ(live, before + 1);
    // The fixture's counter served as user data and was raised by one, so it has to be restored or
    // the check in TearDown would fail.
    live = before;
}
