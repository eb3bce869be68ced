#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>
#include "../../Kernel/TestResource.h"
#include "../Object/RecordBytes.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "support/CostRatio.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace
{
typedef std::vector<std::pair<uint8_t, std::string>> References;

// The content of a references section.
std::string ReferenceSection(const References& references, uint32_t count = 0xFFFFFFFFu)
{
    Bytes b;
    b.U32(count == 0xFFFFFFFFu ? uint32_t(references.size()) : count);
    for (const auto& r : references) b.U8(r.first).Str(r.second);
    return b;
}

// A model file holding only its header and its references.
std::string ModelFile(const References& references)
{
    Bytes b;
    b.Str("NcX").U32(0).U8(ObjectModel::kFileVersion).U8(0).U16(0).Section(ReferenceSection(references));
    return b;
}

// A kernel whose file manager is driven by hand, over a data directory, every resource kind
// built as the test resource.
class ScenePreloadingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Kernel& kernel = Kernel::GetInstance();
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        files = kernel.GetFileManager();
        ASSERT_NE(files, nullptr);
        files->SetAutoStart(false);
        RegisterTestKinds(*kernel.GetResourceFactory());
        live = TestResource::s_live;
        dir.WriteFile("Scenes/.keep", "");
        // An empty scene saved by the engine: its references section is spliced per test.
        Scene* empty = Factory()->GetScene(String("Empty"));
        ASSERT_TRUE(empty->Save());
        empty->Release();
        saved = Read("Scenes/Empty.scn");
        ASSERT_GT(saved.size(), 16u);
        ASSERT_EQ(saved.substr(8, 8), std::string("\x04\0\0\0\0\0\0\0", 8)); // size 4, no references
    }
    void TearDown() override
    {
        for (Scene* s : scenes) s->Release();
        EXPECT_EQ(TestResource::s_live, live) << "the preloading left resources alive";
        Kernel::GetInstance().Shutdown();
    }

    static SceneFactory* Factory() { return Kernel::GetInstance().GetSceneFactory(); }
    std::string Read(const std::string& name)
    {
        std::string bytes;
        if (FILE* f = std::fopen(dir.File(name).c_str(), "rb"))
        {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.append(buffer, n);
            std::fclose(f);
        }
        return bytes;
    }
    // The engine's empty scene with these references (or this raw section content).
    std::string SceneWith(const std::string& section) { return saved.substr(0, 8) + std::string(Bytes().Section(section)) + saved.substr(16); }
    std::string SceneWith(const References& references) { return SceneWith(ReferenceSection(references)); }
    Scene* NewScene(const char* name, const std::string& bytes)
    {
        const std::string n(name);
        const size_t      slash = n.rfind('/');
        const std::string file  = slash == std::string::npos ? "Scenes/" + n : n.substr(0, slash + 1) + "Scenes/" + n.substr(slash + 1);
        dir.WriteFile(file + ".scn", bytes);
        Scene* scene = Factory()->GetScene(String(name));
        scenes.push_back(scene);
        return scene;
    }
    // Where the preloading asks for a resource's file.
    static std::string ResourceFile(uint32_t kind, const std::string& name, const std::string& loadPath = "")
    {
        return loadPath + "Resources/" + ResourceFactory::GetTypeFolder(kind) + name + "." + ResourceFactory::GetTypeExtension(kind, 0);
    }
    void WriteResource(uint32_t kind, const std::string& name, const std::string& loadPath = "")
    {
        dir.WriteFile(ResourceFile(kind, name, loadPath), TestResourceBytes("NcX", TestResource::kVersion, int32_t(kind)));
    }
    String Full(const std::string& relative) const { return String((dir.Path() + "/" + relative).c_str()); }
    bool   Pending(const std::string& relative) { return files->IsPreloadPending(Full(relative)); }
    bool   Exists(uint32_t kind, const char* name) { return Kernel::GetInstance().GetResourceFactory()->FindResource(kind, String(name)) != nullptr; }
    // The file manager's worker and frame steps.
    void Pump(int times = 8)
    {
        for (int i = 0; i < times; ++i)
        {
            files->RunWorkerPass();
            files->Update();
        }
    }
    // Steps (the worker running between them) until the progress reaches 1; the steps taken.
    int Finish(Scene* scene, int most = 200)
    {
        int steps = 0;
        while (steps < most)
        {
            Pump();
            ++steps;
            if (scene->UpdatePreloading() == 1.0f) break;
        }
        return steps;
    }

    TempDir              dir;
    FileManager*         files = nullptr;
    int                  live  = 0;
    std::string          saved;
    std::vector<Scene*>  scenes;
};

TEST_F(ScenePreloadingTest, PreloadRefusalsPathAndARefusedRequest)
{
    Scene* loaded = NewScene("Loaded", saved);
    loaded->SetFlag(Scene::kFlagLoaded, true);
    Scene* busy = NewScene("Busy", saved);
    ASSERT_TRUE(busy->Preload(Array<String>(), 1));
    Scene unnamed;
    const struct
    {
        Scene*      scene;
        const char* warning;
        float       progress;
    } cases[] = {
        {loaded, "Trying to preload a scene that is already loaded", 1.0f},
        {busy, "Trying to preload a scene that is already preloading", 0.0f},
        {&unnamed, "Trying to preload a scene with an empty file name", 1.0f},
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        EXPECT_FALSE(c.scene->Preload(Array<String>(), 1)) << c.warning;
        ASSERT_EQ(log.Entries().size(), 1u) << c.warning;
        EXPECT_EQ(log.Entries()[0].level, 'W');
        EXPECT_EQ(log.Entries()[0].channel, 3u);
        EXPECT_EQ(log.Entries()[0].text, c.warning);
        EXPECT_EQ(c.scene->GetPreloadingProgress(), c.progress) << c.warning;
    }
    EXPECT_TRUE(Pending("Scenes/Busy.scn"));

    // A scene in a folder: its file sits in the folder's own scene folder.
    Scene* one = NewScene("Levels/One", saved);
    EXPECT_TRUE(one->Preload(Array<String>(), 0));
    EXPECT_TRUE(Pending("Levels/Scenes/One.scn"));
    EXPECT_FALSE(one->IsPreloadedFileOpen());

    // With the request ring full the scene file is read at once; the next step is the model phase.
    for (uint32_t i = 0; files->RequestPreload(Full("filler" + std::to_string(i))); ++i) ASSERT_LT(i, 1000u);
    Scene* now = NewScene("Now", SceneWith(References{{kResourceTypeMesh, "m"}}));
    Array<String> models;
    models.Add(String("Extra"));
    EXPECT_TRUE(now->Preload(models, 1));
    EXPECT_TRUE(now->IsPreloadedFileOpen());
    EXPECT_EQ(now->GetPreloadingProgress(), 0.0f); // a model name remains
    EXPECT_EQ(now->UpdatePreloading(), 0.0f);      // its request refused: dropped, no reference gathered
    EXPECT_FALSE(Pending("Models/Extra.mdo"));
    EXPECT_EQ(now->GetPreloadingProgress(), 0.0f); // 0 loaded of 1 waiting
}

TEST_F(ScenePreloadingTest, SceneFilePhaseFollowsTheFileManager)
{
    const References one = {{kResourceTypeMesh, "m"}};
    WriteResource(kResourceTypeMesh, "m");
    enum Answer { kPending, kPreloaded, kRejected, kLost, kUnreadable };
    const struct
    {
        Answer answer;
        float  result;
        bool   open;
    } cases[] = {
        {kPending, 0.0f, false}, {kPreloaded, 0.0f, true}, {kRejected, -1.0f, false}, {kLost, -1.0f, false}, {kUnreadable, -1.0f, false},
    };
    int index = 0;
    for (const auto& c : cases)
    {
        const std::string name = "Case" + std::to_string(index++);
        // An unreadable file ends after its version byte: no references section to open.
        Scene* scene = NewScene(name.c_str(), c.answer == kUnreadable ? saved.substr(0, 8) : SceneWith(one));
        if (c.answer == kRejected) std::remove(dir.File("Scenes/" + name + ".scn").c_str());
        Array<String> models;
        models.Add(String("Unused"));
        ASSERT_TRUE(scene->Preload(models, 1)) << name;
        if (c.answer != kPending) Pump();
        if (c.answer == kLost) files->UnloadFile(Full("Scenes/" + name + ".scn"));
        EXPECT_EQ(scene->UpdatePreloading(), c.result) << name;
        EXPECT_EQ(scene->IsPreloadedFileOpen(), c.open) << name;
        if (c.result < 0.0f)
        {
            EXPECT_EQ(scene->GetPreloadingProgress(), 1.0f) << name;
            EXPECT_EQ(scene->UpdatePreloading(), 1.0f) << name; // nothing left to step
        }
        scene->ResetPreloading(true);
    }

    // Version 23 and lower: no references; done once the model names are gathered.
    std::string old = saved.substr(0, 7) + char(23) + saved.substr(16);
    Scene*      scene = NewScene("Old", old);
    Array<String> models;
    models.Add(String("Rock"));
    dir.WriteFile("Models/Rock.mdo", ModelFile({}));
    ASSERT_TRUE(scene->Preload(models, 1));
    Pump();
    EXPECT_EQ(scene->UpdatePreloading(), 0.0f); // the scene file
    EXPECT_EQ(scene->UpdatePreloading(), 0.0f); // the model file asked for
    Pump();
    EXPECT_EQ(scene->UpdatePreloading(), 1.0f); // gathered: nothing to preload
}

TEST_F(ScenePreloadingTest, ModelPhaseGathersReferencesOncePerName)
{
    WriteResource(kResourceTypeMesh, "rock");
    WriteResource(kResourceTypeXML, "config");
    dir.WriteFile("Models/Tree.mdo", ModelFile({{kResourceTypeMesh, "rock"}, {kResourceTypeXML, "config"}}));
    dir.WriteFile("Props/Models/Box.mdo", ModelFile({{kResourceTypeMesh, "rock"}}));
    Scene* scene = NewScene("Forest", SceneWith(References{{kResourceTypeMesh, "rock"}}));
    Array<String> models;
    models.Add(String("Tree"));
    models.Add(String("Missing"));
    models.Add(String("Props/Box"));
    ASSERT_TRUE(scene->Preload(models, 4));
    Pump();
    EXPECT_EQ(scene->UpdatePreloading(), 0.0f);
    // The last name first, from its folder's model folder; a pending file holds the phase.
    EXPECT_EQ(scene->UpdatePreloading(), 0.0f);
    EXPECT_TRUE(Pending("Props/Models/Box.mdo"));
    EXPECT_FALSE(Pending("Models/Missing.mdo"));
    EXPECT_EQ(scene->UpdatePreloading(), 0.0f);
    EXPECT_FALSE(Pending("Models/Missing.mdo"));
    Pump();
    EXPECT_EQ(scene->UpdatePreloading(), 0.0f); // Box read
    EXPECT_EQ(scene->UpdatePreloading(), 0.0f); // Missing asked for
    Pump();
    EXPECT_EQ(scene->UpdatePreloading(), 0.0f); // Missing rejected and dropped
    EXPECT_EQ(scene->UpdatePreloading(), 0.0f); // Tree asked for
    Pump();
    EXPECT_EQ(scene->UpdatePreloading(), 0.0f); // Tree read: rock (listed twice more) and config wait
    EXPECT_LT(Finish(scene), 200);
    EXPECT_EQ(scene->GetPreloadedFileCount(kResourceTypeMesh), 1u);
    EXPECT_EQ(scene->GetPreloadedFileCount(kResourceTypeXML), 1u);
    EXPECT_TRUE(Exists(kResourceTypeMesh, "rock"));
    EXPECT_TRUE(Exists(kResourceTypeXML, "config"));
    scene->ResetPreloading(true);
}

TEST_F(ScenePreloadingTest, ResourcePhaseOrderLimitsAndDrops)
{
    // Created one a step, from the highest load order down to HUD templates last.
    const References order = {{kResourceTypeHUD, "hud"},     {kResourceTypeMesh, "mesh"}, {kResourceTypeSound, "sound"},
                              {kResourceTypeTexture, "tex"}, {kResourceTypeXML, "xml"},   {kResourceTypeMusic, "music"}};
    for (const auto& r : order) WriteResource(r.first, r.second);
    Scene* scene = NewScene("Order", SceneWith(order));
    ASSERT_TRUE(scene->Preload(Array<String>(), 0)); // 0 works as 1
    std::vector<std::string> created;
    for (int step = 0; step < 100 && scene->GetPreloadingProgress() < 1.0f; ++step)
    {
        Pump();
        scene->UpdatePreloading();
        // At most twice the files per frame wait for their files.
        int pending = 0;
        for (const auto& r : order) pending += Pending(ResourceFile(r.first, r.second));
        EXPECT_LE(pending, 2);
        for (const auto& r : order)
            if (Exists(r.first, r.second.c_str()) && std::find(created.begin(), created.end(), r.second) == created.end())
                created.push_back(r.second);
    }
    EXPECT_EQ(created, std::vector<std::string>({"tex", "music", "sound", "xml", "mesh", "hud"}));
    scene->ResetPreloading(true);
}

TEST_F(ScenePreloadingTest, ACreationStepStopsAtATextureOrAPendingFront)
{
    WriteResource(kResourceTypeTexture, "t1");
    WriteResource(kResourceTypeTexture, "t2");
    WriteResource(kResourceTypeXML, "a");
    WriteResource(kResourceTypeXML, "b");
    // "b" is in memory already; "a", ahead of it in the loading list, will still be pending.
    ASSERT_TRUE(files->RequestPreload(Full(ResourceFile(kResourceTypeXML, "b"))));
    Pump();
    ASSERT_TRUE(files->IsFilePreloaded(Full(ResourceFile(kResourceTypeXML, "b"))));
    Scene* scene = NewScene("Steps", SceneWith(References{{kResourceTypeXML, "b"}, {kResourceTypeXML, "a"}, {kResourceTypeTexture, "t1"},
                                                          {kResourceTypeTexture, "t2"}}));
    ASSERT_TRUE(scene->Preload(Array<String>(), 4));
    Pump();
    EXPECT_EQ(scene->UpdatePreloading(), 0.0f); // the scene file
    EXPECT_EQ(scene->UpdatePreloading(), 0.0f); // sorted and moved to the loading list, "a" asked for
    EXPECT_TRUE(Pending(ResourceFile(kResourceTypeXML, "a")));
    // Textures come first (no packs: their extension is not probed, the factory finds the file);
    // one texture ends a step although four files a step are allowed.
    scene->UpdatePreloading();
    EXPECT_EQ(Exists(kResourceTypeTexture, "t1") + Exists(kResourceTypeTexture, "t2"), 1);
    scene->UpdatePreloading();
    EXPECT_TRUE(Exists(kResourceTypeTexture, "t1") && Exists(kResourceTypeTexture, "t2"));
    // The pending front holds the ready entry behind it.
    EXPECT_EQ(scene->UpdatePreloading(), 0.5f);
    EXPECT_FALSE(Exists(kResourceTypeXML, "a"));
    EXPECT_FALSE(Exists(kResourceTypeXML, "b"));
    Pump();
    EXPECT_EQ(scene->UpdatePreloading(), 1.0f); // both XML files in the same step
    EXPECT_EQ(scene->GetPreloadedFileCount(kResourceTypeTexture), 2u);
    EXPECT_EQ(scene->GetPreloadedFileCount(kResourceTypeXML), 2u);
    scene->ResetPreloading(true);
}

TEST_F(ScenePreloadingTest, UnknownKindsAndFailedCreationsAreDropped)
{
    WriteResource(kResourceTypeMesh, "good");
    Scene* scene = NewScene("Drops", SceneWith(References{{0, "zero"}, {30, "high"}, {kResourceTypeMesh, "missing"}, {kResourceTypeMesh, "good"}}));
    LogCapture log;
    ASSERT_TRUE(scene->Preload(Array<String>(), 1));
    EXPECT_LT(Finish(scene), 200);
    EXPECT_TRUE(log.Contains("Unknown resource type"));
    EXPECT_FALSE(Exists(0, "zero"));
    EXPECT_EQ(scene->GetPreloadedFileCount(kResourceTypeMesh), 1u);
    EXPECT_EQ(scene->GetPreloadedFileCount(0), 0u);
    EXPECT_EQ(scene->GetPreloadingProgress(), 1.0f);
    scene->ResetPreloading(true);
}

TEST_F(ScenePreloadingTest, ProgressCountsLoadedAgainstWaiting)
{
    const References four = {{kResourceTypeXML, "a"}, {kResourceTypeXML, "b"}, {kResourceTypeXML, "c"}, {kResourceTypeXML, "d"}};
    for (const auto& r : four) WriteResource(r.first, r.second);
    Scene* scene = NewScene("Progress", SceneWith(four));
    ASSERT_TRUE(scene->Preload(Array<String>(), 1));
    std::vector<float> seen;
    for (int step = 0; step < 50 && (seen.empty() || seen.back() < 1.0f); ++step)
    {
        Pump();
        seen.push_back(scene->UpdatePreloading());
    }
    // 0 while the lists fill, then a quarter, a half, three quarters, and 1 when nothing is left.
    std::vector<float> distinct;
    for (float f : seen)
        if (distinct.empty() || distinct.back() != f) distinct.push_back(f);
    EXPECT_EQ(distinct, std::vector<float>({0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));
    scene->ResetPreloading(true);
}

TEST_F(ScenePreloadingTest, LoadContinuesInThePreloadedFileAndLogsStatistics)
{
    WriteResource(kResourceTypeXML, "a");
    WriteResource(kResourceTypeXML, "b");
    WriteResource(kResourceTypeMesh, "m");
    Scene* scene = NewScene("Ready", SceneWith(References{{kResourceTypeXML, "a"}, {kResourceTypeXML, "b"}, {kResourceTypeMesh, "m"}}));
    ASSERT_TRUE(scene->Preload(Array<String>(), 2));
    EXPECT_LT(Finish(scene), 200);
    ASSERT_TRUE(scene->IsPreloadedFileOpen());
    // The file is gone from the disk: the load reads the one the preloading holds.
    std::remove(dir.File("Scenes/Ready.scn").c_str());
    LogCapture log;
    ASSERT_TRUE(scene->Load());
    EXPECT_FALSE(scene->IsPreloadedFileOpen());
    EXPECT_TRUE(log.Contains("Preloading statistics:"));
    std::vector<std::string> lines;
    for (const auto& e : log.Entries())
        if (e.text.rfind("- ", 0) == 0) lines.push_back(e.text.substr(0, e.text.find(',')));
    EXPECT_EQ(lines, std::vector<std::string>({"- Meshes:            1 files", "- XML:               2 files", "- Total:             3 files"}));
    // The preloading's own references are gone with it (the empty scene took none).
    EXPECT_EQ(TestResource::s_live, live);
}

TEST_F(ScenePreloadingTest, PreloadingTwiceWithoutLoadingReleasesTheFirstResources)
{
    WriteResource(kResourceTypeXML, "kept");
    Resource* kept = Kernel::GetInstance().GetResourceFactory()->GetResource(kResourceTypeXML, String("kept"));
    ASSERT_NE(kept, nullptr);
    const uint32_t before = kept->GetRefCount();
    Scene* scene = NewScene("Twice", SceneWith(References{{kResourceTypeXML, "kept"}}));
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_TRUE(scene->Preload(Array<String>(), 1));
        EXPECT_LT(Finish(scene), 200);
        EXPECT_EQ(kept->GetRefCount(), before + 1) << round;
    }
    scene->ResetPreloading(true);
    EXPECT_EQ(kept->GetRefCount(), before);
    kept->Release();
}

TEST_F(ScenePreloadingTest, TheReferenceCountIsBoundedByTheSection)
{
    // Two entries with long names, then a count that claims many more: reading ends with the
    // section, so the bytes of the next section are never taken for references.
    const std::string longA(40, 'a'), longB(40, 'b');
    WriteResource(kResourceTypeXML, longA);
    WriteResource(kResourceTypeXML, longB);
    Scene* scene = NewScene("Bounded", SceneWith(ReferenceSection({{kResourceTypeXML, longA}, {kResourceTypeXML, longB}}, 0xFFFFFF00u)));
    LogCapture log;
    ASSERT_TRUE(scene->Preload(Array<String>(), 1));
    EXPECT_LT(Finish(scene), 200);
    EXPECT_EQ(scene->GetPreloadedFileCount(kResourceTypeXML), 2u);
    EXPECT_FALSE(log.ContainsSubstring("Unknown resource type"));
    EXPECT_FALSE(log.ContainsSubstring("Could not load"));
    ASSERT_TRUE(scene->Load()); // and the load goes on after the section
    EXPECT_TRUE(scene->IsLoaded());
}
}

TEST_F(ScenePreloadingTest, SortingTheReferencesCostsTheSameWhateverTheirOrder)
{
    // 30,000 references of two kinds, listed in the order the preloading wants them and in
    // the reverse one: the step that sorts them takes the same time within a constant, and
    // the files asked for first are the same. Each scene names files of its own (a file the
    // other asked for may have been refused meanwhile).
    ASSERT_GT(ResourceFactory::GetLoadOrder(kResourceTypeMesh), ResourceFactory::GetLoadOrder(kResourceTypeHUD));
    auto references = [](const std::string& prefix, bool reversed) {
        References huds, meshes;
        for (uint32_t k = 0; k < 15000; ++k) huds.push_back({kResourceTypeHUD, prefix + "h" + std::to_string(k)});
        for (uint32_t k = 0; k < 15000; ++k) meshes.push_back({kResourceTypeMesh, prefix + "m" + std::to_string(k)});
        References& first = reversed ? meshes : huds;
        first.insert(first.end(), (reversed ? huds : meshes).begin(), (reversed ? huds : meshes).end());
        return first;
    };
    auto sortStep = [&](const char* name, const std::string& prefix, bool reversed, std::vector<bool>& asked) {
        Scene* scene = NewScene(name, SceneWith(references(prefix, reversed)));
        EXPECT_TRUE(scene->Preload(Array<String>(), 1));
        Pump();
        scene->UpdatePreloading(); // the scene file read
        const double seconds = CostRatio::Seconds([&] { scene->UpdatePreloading(); });
        for (const char* file : {"m14999", "m14998", "h0"})
            asked.push_back(Pending(ResourceFile(kResourceTypeMesh, prefix + file)) || Pending(ResourceFile(kResourceTypeHUD, prefix + file)));
        scene->ResetPreloading(true);
        return seconds;
    };
    std::vector<bool> friendlyAsked, hostileAsked;
    const double friendly = sortStep("Friendly", "f", false, friendlyAsked);
    const double hostile  = sortStep("Hostile", "r", true, hostileAsked);
    EXPECT_TRUE(CostRatio::Check("sorting 30,000 preloading references", friendly, hostile, 1.0));
    EXPECT_EQ(friendlyAsked, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(hostileAsked, friendlyAsked);
}
