/*
 * Checks how a game takes in native plug-ins, both from a static registry and from folders
 * described by an XML manifest, what it hands them and when it lets them go. The fixture starts
 * the shared kernel on a temporary data path and makes a game; a test fills NativePluginRegistry,
 * and the game picks the entries up in Start, RegisterNativePlugins or RegisterStaticNativePlugin.
 * What a plug-in receives depends on the SDK version it reports, so the fakes record calls and
 * events for comparison. Many outcomes are read from the captured log, which makes the message
 * texts part of the contract.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Game/NativePlugin.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Sound/AudioBackend.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/VekX/NativePluginRegistry.h"
#include "support/GLContext.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/GLAvailability.h"

namespace
{
// A plug-in linked into the test: it records what the engine hands it.
class TestPlugin : public NativePlugin
{
public:
    explicit TestPlugin(uint32_t version) : version(version) {}
    uint32_t GetSDKVersion() override { return version; }
    void     SetContentsDirectory(const char* path) override { contents = path; }
    // The value itself is dropped: the version test compares which setters ran and in what order,
    // not what they were given.
    void     SetPlatformValueA(uint32_t) override { calls.push_back("A"); }
    void     SetGraphicsContext(void*) override { calls.push_back("graphics"); }
    void     SetSoundContext(void*) override { calls.push_back("sound"); }
    void     OnEngineEvent(uint32_t event, void* first, void* second) override
    {
        events.push_back(event);
        // The game's own events are expected to carry two null pointers. Anything else leaves a
        // note in calls, apart from the event numbers, so that the event list can still be
        // compared as it is.
        if (first || second) calls.push_back("event with arguments");
    }
    void SetPlatformValueB(uint32_t) override { calls.push_back("B"); }

    uint32_t                 version;
    std::string              contents;
    std::vector<std::string> calls;
    std::vector<uint32_t>    events;
};

// Two neighbouring versions on either side of the step at which engine events begin: 0x01090009
// receives them, while 0x01090008 is registered but hears nothing.
constexpr uint32_t kRecent = 0x01090009;
constexpr uint32_t kOld    = 0x01090008;

// A kernel whose data path is a fresh folder, and an empty static registry around each test.
class GameNativePlugins : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The registry is static and outlives a test. An entry left over from elsewhere would
        // shift the registry positions that the log messages and RegisterStaticNativePlugin use.
        NativePluginRegistry::Reset();
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        game = VEK_NEW(Game, kMemoryTagNone);
    }
    void TearDown() override
    {
        // The pointer is null when SetUp stopped at a failed kernel start or when a test handed
        // the game to the factory. Otherwise the game goes first, while the kernel is still up.
        if (game) game->Release();
        kernel.Shutdown();
        NativePluginRegistry::Reset();
    }
    // Expected messages are built from this path, so it has to agree with the data path set in
    // SetUp plus the folder name the game adds.
    std::string Folder() const { return dir.Path() + "/Plugins/"; }
    // Writes Plugins/<name>/Manifest.xml.
    void WriteManifest(const std::string& name, const std::string& body) const
    {
        dir.WriteFile("Plugins/" + name + "/Manifest.xml", body);
    }

    Kernel&    kernel = Kernel::GetInstance();
    TempDir    dir;
    Game*      game = nullptr;
    LogCapture log;
};

// The object is written as an ordinary first parameter because a virtual call passes it as a
// hidden one. Calling through these types relies on a platform convention that treats the two
// alike.
typedef uint32_t (*VersionSlot)(NativePlugin*);
typedef void (*ContentsSlot)(NativePlugin*, const char*);
typedef void (*EventSlot)(NativePlugin*, uint32_t, void*, void*);
}

TEST(NativePluginInterface, OperationsSitAtTheirContractPositions)
{
    // Plug-ins built apart call and are called by slot: the order of the interface is binary.
    TestPlugin plugin(kRecent);
    // This relies on the usual C++ ABI layout, where the first word of a polymorphic object points
    // to its table of virtual functions. Slot 2 must be GetSDKVersion, slot 3 SetContentsDirectory
    // and slot 10 OnEngineEvent; a virtual function added, removed or moved ahead of one of them
    // shifts its number and breaks plug-ins already built.
    void** table = *reinterpret_cast<void***>(static_cast<NativePlugin*>(&plugin));
    EXPECT_EQ(reinterpret_cast<VersionSlot>(table[2])(&plugin), kRecent);
    reinterpret_cast<ContentsSlot>(table[3])(&plugin, "here");
    EXPECT_EQ(plugin.contents, "here");
    reinterpret_cast<EventSlot>(table[10])(&plugin, 42, nullptr, nullptr);
    EXPECT_EQ(plugin.events, std::vector<uint32_t>{42});
}

TEST_F(GameNativePlugins, EngineEventsReachRecentPluginsAtEachPointOfTheGamesLife)
{
    TestPlugin recent(kRecent), old(kOld);
    ASSERT_TRUE(NativePluginRegistry::Register(&recent, "Recent"));
    ASSERT_TRUE(NativePluginRegistry::Register(&old, "Old"));

    // Start registers what the registry holds and then sends the start event, which is why no
    // RegisterNativePlugins call comes before it.
    game->Start();
    EXPECT_EQ(recent.events, std::vector<uint32_t>{Game::kPluginEventStart});
    // Before the first update pause and resume announce nothing.
    game->Pause();
    game->Resume();
    EXPECT_EQ(recent.events.size(), 1u);
    recent.events.clear();

    game->Update();
    game->Pause();
    game->Resume();
    // This number is absent from the expected list below, which shows that NotifyPlugins drops an
    // event it does not know instead of passing it on.
    game->NotifyPlugins(0x12345678);
    game->Stop();
    const std::vector<uint32_t> expected = {Game::kPluginEventUpdateBegin, Game::kPluginEventUpdateEnd, Game::kPluginEventPause,
                                            Game::kPluginEventResume, Game::kPluginEventStop};
    EXPECT_EQ(recent.events, expected);
    // Old was registered as well, as its removal message below confirms, so the empty list comes
    // from its version and not from a failed registration.
    EXPECT_TRUE(old.events.empty());
    for (const std::string& call : recent.calls) EXPECT_NE(call, "event with arguments");

    // The stop's reset let both go; nothing reaches them afterwards.
    EXPECT_TRUE(log.Contains("Unregistered native plugin file : Recent"));
    EXPECT_TRUE(log.Contains("Unregistered native plugin file : Old"));
    EXPECT_FALSE(game->IsNativePluginRegistered(String("Recent")));
    EXPECT_EQ(game->GetScriptHost()->GetNativePluginCount(), 0u);
    recent.events.clear();
    // A known event number, which did reach the plug-in at the start; the list now stays empty
    // because the game holds no plug-in any more.
    game->NotifyPlugins(Game::kPluginEventStart);
    EXPECT_TRUE(recent.events.empty());
}

TEST_F(GameNativePlugins, KernelRenderAnnouncesTheViewsWhileRenderingIsOnAndNoMovieCovers)
{
    GFXDevice* device = kernel.GetGFXDevice();
    device->Init(0, 0, 320, 240, 0, 0, 0, 0, 0, 0, 0, 0);
    GLContext::PinDriverLibraries();
    VEK_REQUIRE_GL(device->IsInitialized());
    kernel.SetMainRenderTarget(device->GetDefaultRenderTarget());

    TestPlugin plugin(kRecent);
    ASSERT_TRUE(NativePluginRegistry::Register(&plugin, "Viewer"));
    kernel.GetGameFactory()->AddGame(game); // the factory releases it at the shut-down
    Game* running = game;
    // Cleared so that TearDown does not release a game that now belongs to the factory.
    game          = nullptr;
    running->Start();

    struct Row
    {
        const char* what;
        bool        rendering;
        const char* movie;
        bool        announced;
    };
    // The second row changes the rendering option alone and the third the movie alone, so either
    // one is shown to suppress both events by itself.
    const Row rows[] = {{"rendering on", true, "", true}, {"rendering off", false, "", false}, {"overlay movie", true, "Intro", false}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        running->SetOption(Game::kOptionRenderingEnabled, row.rendering ? 1 : 0);
        running->SetOverlayMovieName(String(row.movie));
        // Start and the previous row have left events behind; clearing them makes the comparison
        // cover a single Render.
        plugin.events.clear();
        kernel.SetCurrentGame(running);
        kernel.Render(false);
        kernel.SetCurrentGame(nullptr);
        const std::vector<uint32_t> announced = {Game::kPluginEventBeforeRender, Game::kPluginEventAfterRender};
        EXPECT_EQ(plugin.events, row.announced ? announced : std::vector<uint32_t>{});
    }
    running->SetOverlayMovieName(String());
}

TEST_F(GameNativePlugins, StaticRegistrationHandsOverValuesByVersion)
{
    struct Row
    {
        uint32_t                 version;
        std::vector<std::string> calls;
    };
    // Value A is handed over from 0x01090006 on, the two contexts have joined it by 0x01090009 and
    // value B by 0x01090100. A later version adds to the end of the list and keeps the earlier
    // order.
    const Row rows[] = {
        {0x01090005, {}},
        {0x01090006, {"A"}},
        {0x01090009, {"A", "graphics", "sound"}},
        {0x01090100, {"A", "graphics", "sound", "B"}},
        {0x01090201, {"A", "graphics", "sound", "B"}},
    };
    std::vector<TestPlugin*> plugins;
    std::vector<std::string> ids;
    for (const Row& row : rows)
    {
        plugins.push_back(new TestPlugin(row.version));
        ids.push_back("P" + std::to_string(ids.size()));
    }
    // Registration waits until ids has stopped growing. A growing vector moves its strings, which
    // can invalidate a c_str pointer taken earlier; this way the pointers hold whether or not the
    // registry copies the text.
    for (size_t i = 0; i < plugins.size(); ++i) ASSERT_TRUE(NativePluginRegistry::Register(plugins[i], ids[i].c_str()));

    EXPECT_TRUE(game->RegisterNativePlugins());
    EXPECT_TRUE(log.Contains("Found 5 statically linked native plugin"));
    for (size_t i = 0; i < plugins.size(); ++i)
    {
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(plugins[i]->calls, rows[i].calls);
        // The path is composed from the data path and the identifier. This test creates no such
        // folder, so its existence is not a condition for registering.
        EXPECT_EQ(plugins[i]->contents, Folder() + ids[i] + "/Contents");
        EXPECT_TRUE(log.Contains("Registered statically linked native plugin " + std::to_string(i) + " (" + ids[i] + ")"));
        EXPECT_TRUE(game->IsNativePluginRegistered(String(ids[i].c_str())));
    }
    // A plug-in built against a newer SDK draws a warning, not a refusal: P4 received its values
    // above and is counted among the five below.
    EXPECT_TRUE(log.Contains("Statically linked native plugin file 4 (P4) has been compiled with a more recent SDK version"));
    EXPECT_EQ(game->GetScriptHost()->GetNativePluginCount(), 5u);

    game->UnregisterNativePlugins();
    EXPECT_EQ(game->GetNativePlugins().GetCount(), 0u);
    EXPECT_TRUE(log.Contains("Unregistered native plugin file : P0"));
    // Deleted after UnregisterNativePlugins, because the game may call into its plug-ins for as
    // long as it holds them.
    for (TestPlugin* p : plugins) delete p;
}

namespace
{
struct NamedBackend : public AudioBackend
{
    explicit NamedBackend(const char* n) : name(n) {}
    const char* GetName() override { return name; }
    // Counting up before the comparison makes the result true from the first call on, so one
    // expression both records the activation and reports success.
    bool        Activate() override { return ++activations > 0; }
    void        Deactivate() override { ++deactivations; }
    const char* name;
    int         activations = 0, deactivations = 0;
};

class BackendPlugin : public TestPlugin
{
public:
    // In backend(backend) the outer name is the member and the inner one the parameter. The
    // plug-in keeps the pointer without owning it, so the back-end has to outlive the plug-in.
    BackendPlugin(uint32_t version, AudioBackend* backend) : TestPlugin(version), backend(backend) {}
    uint32_t      GetAudioBackendCount() override { return 1; }
    AudioBackend* GetAudioBackendAt(uint32_t index) override { return index == 0 ? backend : nullptr; }
    AudioBackend* backend;
};
}

TEST_F(GameNativePlugins, RecentPluginsHandTheirAudioBackEndsToTheSoundDevice)
{
    NamedBackend  recent("recent"), old("old");
    // 0x010901FF is the last version before 0x01090200, the step at which back-ends are asked for.
    // The back-ends are declared first and are therefore destroyed after the plug-ins that point
    // to them.
    BackendPlugin recentPlugin(0x01090200, &recent), oldPlugin(0x010901FF, &old);
    // Old goes in first on purpose: if its back-end were taken too, the count would be 2 and it
    // would be expected at index 0, ahead of the recent one.
    ASSERT_TRUE(NativePluginRegistry::Register(&oldPlugin, "Old"));
    ASSERT_TRUE(NativePluginRegistry::Register(&recentPlugin, "Recent"));
    EXPECT_TRUE(game->RegisterNativePlugins());
    EXPECT_TRUE(game->IsNativePluginRegistered(String("Old")));
    EXPECT_TRUE(game->IsNativePluginRegistered(String("Recent")));

    SNDDevice* sound = kernel.GetSNDDevice();
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->GetAudioBackendCount(), 1u);
    EXPECT_STREQ(sound->GetAudioBackendName(0), "recent");
    // The test makes no Activate call itself, so the count of 1 shows that registration also
    // switched the back-end on.
    EXPECT_EQ(recent.activations, 1);
    EXPECT_EQ(old.activations, 0);
    EXPECT_TRUE(log.Contains("Registered audio backend: recent"));

    // Unloading the plug-ins lets go of their back-ends before their code goes.
    game->UnregisterNativePlugins();
    EXPECT_EQ(sound->GetAudioBackendCount(), 0u);
    EXPECT_EQ(sound->GetCurrentAudioBackend(), nullptr);
    EXPECT_EQ(recent.deactivations, 1);
}

TEST_F(GameNativePlugins, StaticRegistrationFailures)
{
    TestPlugin plugin(kRecent);
    // The registry accepts entries without an identifier or an instance; they are found out later,
    // when the game goes through them.
    ASSERT_TRUE(NativePluginRegistry::Register(&plugin, nullptr));
    ASSERT_TRUE(NativePluginRegistry::Register(nullptr, "Ghost"));
    ASSERT_TRUE(NativePluginRegistry::Register(&plugin, "First"));
    ASSERT_TRUE(NativePluginRegistry::Register(&plugin, "Again")); // the host takes an object once

    // A bad entry makes the result false without ending the pass: entries 0 and 1 fail, yet 2 is
    // still registered. The numbers in the messages are registry positions, failed entries
    // included.
    EXPECT_FALSE(game->RegisterNativePlugins());
    EXPECT_TRUE(log.Contains("Failed to register statically linked native plugin 0 : no identifier found."));
    EXPECT_TRUE(log.Contains("Failed to register statically linked native plugin 1 (Ghost) : no instance found."));
    EXPECT_TRUE(log.Contains("Registered statically linked native plugin 2 (First)"));
    EXPECT_TRUE(log.Contains("Could not register statically linked native plugin 3 (Again)"));
    EXPECT_EQ(game->GetNativePlugins().GetCount(), 1u);
    EXPECT_FALSE(game->IsNativePluginRegistered(String("Again")));
}

TEST_F(GameNativePlugins, ReferencedPluginsWithAnEmptyRegistry)
{
    // Having nothing to register counts as success.
    EXPECT_TRUE(game->RegisterNativePlugins());
    EXPECT_TRUE(log.Contains("Found 0 statically linked native plugin"));

    // A referenced folder that is not there fails, and the game's start says so.
    ASSERT_TRUE(game->AddNativePluginReference(String("Missing")));
    log.Clear();
    EXPECT_FALSE(game->RegisterNativePlugins());
    EXPECT_TRUE(log.Contains("Could not open or parse native plugin manifest file : " + Folder() + "Missing/Manifest.xml"));
    // A failed reference is reported again by Start, which goes through the registration itself.
    game->Start();
    EXPECT_TRUE(log.Contains("Could not register all referenced native plugins !"));
}

TEST_F(GameNativePlugins, ManifestReading)
{
    const std::string certificate = "<certificate>MIIB 2zCC AUSg</certificate>";
    struct Row
    {
        const char* what;
        const char* body;
        const char* warning; // its text is followed by the manifest's path; null for none
        const char* library; // null when refused
    };
    // Row keeps bare character pointers, so these strings must live as long as the rows do. Here
    // the platform with a toolset attribute is passed over, and maps.so wins although old.so comes
    // first.
    const std::string twoPlatforms = "<manifest><plugin name=\"Maps\"><files>"
                                     "<platform type=\"BlackBerry\" toolset=\"old\"><arch type=\"x\">old.so</arch></platform>"
                                     "<platform type=\"BlackBerry\"><arch type=\"x\">maps.so</arch></platform>"
                                     "</files>" + certificate + "</plugin></manifest>";
    // An arch element without a type is skipped and the search goes on, so arm.so is found behind
    // none.so.
    const std::string archWithoutType = "<manifest><plugin name=\"Maps\"><files><platform type=\"BlackBerry\">"
                                        "<arch>none.so</arch><arch type=\"arm\">arm.so</arch></platform></files>" +
                                        certificate + "</plugin></manifest>";
    const std::string noCertificate = "<manifest><plugin name=\"Maps\"><files><platform type=\"BlackBerry\">"
                                      "<arch type=\"arm\">lib.so</arch></platform></files></plugin></manifest>";
    // A null warning means that no manifest message may appear, and a null library that reading
    // must fail. The row without a certificate has both texts: it is accepted with a complaint.
    // Platform names are compared with their case, so "blackberry" does not match, and a library
    // path that climbs out with ".." is refused.
    const Row rows[] = {
        {"second platform", twoPlatforms.c_str(), nullptr, "maps.so"},
        {"arch with a type", archWithoutType.c_str(), nullptr, "arm.so"},
        {"no certificate", noCertificate.c_str(), "No certificate found in native plugin manifest file : ", "lib.so"},
        {"not XML", "<manifest><plugin", "Could not open or parse native plugin manifest file : ", nullptr},
        {"no name", "<manifest><plugin><files/></plugin></manifest>", "Malformed native plugin manifest file : ", nullptr},
        {"no files", "<manifest><plugin name=\"M\"/></manifest>", "Malformed native plugin manifest file : ", nullptr},
        {"other platform",
         "<manifest><plugin name=\"M\"><files><platform type=\"blackberry\"><arch type=\"a\">l.so</arch></platform>"
         "<platform type=\"BlackBerry\" toolset=\"t\"><arch type=\"a\">l.so</arch></platform></files></plugin></manifest>",
         "No native library file found for this platform in native plugin manifest file : ", nullptr},
        {"no arch type",
         "<manifest><plugin name=\"M\"><files><platform type=\"BlackBerry\"><arch>l.so</arch></platform></files></plugin></manifest>",
         "No native library file found for this architecture in native plugin manifest file : ", nullptr},
        {"empty library",
         "<manifest><plugin name=\"M\"><files><platform type=\"BlackBerry\"><arch type=\"a\"></arch></platform></files></plugin></manifest>",
         "Empty library file name for this platform/architecture in native plugin manifest file : ", nullptr},
        {"library outside its folder",
         "<manifest><plugin name=\"M\"><files><platform type=\"BlackBerry\"><arch type=\"a\">../../evil.so</arch></platform></files>"
         "</plugin></manifest>",
         "Invalid library file name for this platform/architecture in native plugin manifest file : ", nullptr},
    };
    // The rows go into folders M0, M1, M2 and so on. The check after the loop returns to M2, the
    // row without a certificate, so reordering the rows means changing that name as well.
    int n = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        const std::string name = "M" + std::to_string(n++);
        WriteManifest(name, row.body);
        const std::string path = Folder() + name + "/Manifest.xml";
        log.Clear();
        String pluginName, library;
        EXPECT_EQ(game->ReadNativePluginManifest(String(path.c_str()), pluginName, library), row.library != nullptr);
        if (row.library)
        {
            EXPECT_STREQ(library.Chars(), row.library);
            // The accepted rows share the plug-in name Maps, and a new accepted row has to use it
            // too.
            EXPECT_STREQ(pluginName.Chars(), "Maps");
        }
        if (row.warning)
        {
            EXPECT_TRUE(log.Contains(row.warning + path));
        }
        else
        {
            // The texts in the warning column have the words "manifest file" in common, so one
            // search covers them all.
            for (const LogCapture::Entry& e : log.Entries()) EXPECT_EQ(e.text.find("manifest file"), std::string::npos) << e.text;
        }
    }

    // The strict certificate mode refuses a manifest without one.
    kernel.SetCertificateMode(1);
    String pluginName, library;
    EXPECT_FALSE(game->ReadNativePluginManifest(String((Folder() + "M2/Manifest.xml").c_str()), pluginName, library));
    // The kernel object is shared by the tests of this program, so the mode is set back for those
    // that follow.
    kernel.SetCertificateMode(0);
}

TEST_F(GameNativePlugins, FolderPluginsNeverLoadHere)
{
    // Without a certificate this manifest is accepted with a warning in the default mode, so the
    // attempt gets as far as the library.
    WriteManifest("Maps", "<manifest><plugin name=\"Maps\"><files><platform type=\"BlackBerry\">"
                          "<arch type=\"arm\">libmaps.so</arch></platform></files></plugin></manifest>");
    dir.WriteFile("Plugins/Maps/Contents/BlackBerry/libmaps.so", "not a library");
    EXPECT_FALSE(game->RegisterNativePlugin(String("Maps")));
    // The library is looked for under Contents/BlackBerry in the plug-in's folder. A file does lie
    // there, but it holds plain text, so opening it fails and nothing stays registered.
    EXPECT_TRUE(log.Contains("Could not open native plugin file : " + Folder() + "Maps/Contents/BlackBerry/libmaps.so"));
    EXPECT_FALSE(game->IsNativePluginRegistered(String("Maps")));
    EXPECT_EQ(game->GetNativePlugins().GetCount(), 0u);

    // Names that could leave the plug-in folder are refused before anything is read.
    for (const char* bad : {"", "../Maps", "a/b", "a\\b", ".."})
    {
        SCOPED_TRACE(bad);
        log.Clear();
        EXPECT_FALSE(game->RegisterNativePlugin(String(bad)));
        EXPECT_TRUE(log.ContainsSubstring("Refused native plugin name"));
        // The missing manifest message shows that the name was turned down before its path was
        // used.
        EXPECT_FALSE(log.ContainsSubstring("manifest file"));
    }

    // A name already registered is not looked for again.
    TestPlugin linked(kRecent);
    ASSERT_TRUE(NativePluginRegistry::Register(&linked, "Linked"));
    // Position 0 is Linked because SetUp emptied the registry. No folder of that name exists, so
    // success with an empty log can come only from the check for names already registered.
    ASSERT_TRUE(game->RegisterStaticNativePlugin(0));
    log.Clear();
    EXPECT_TRUE(game->RegisterNativePlugin(String("Linked")));
    EXPECT_TRUE(log.Entries().empty());
}
