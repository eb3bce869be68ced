#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "../Object/ObjectTestSupport.h"
#include "../Object/RecordBytes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "support/CostRatio.h"
#include "support/LogCapture.h"
#include "support/ScopedDataPath.h"
#include "SectorTreeBytes.h"

namespace
{
// What a hand-written scene file holds besides its settings.
struct Content
{
    std::vector<std::string> records; // object records, in file order
    int32_t                  camera = -1;
    std::vector<std::pair<std::string, uint32_t>> tags;
    std::string background;           // texture name
    std::string skyLeft;              // the first sky box face name
    uint32_t    objectCount = 0xFFFFFFFFu; // the stored count; by default the record count
    std::string sectors;              // the sector section's content
    std::string ocean;                // the ocean section's content
};

// A scene file of the given version whose settings carry recognisable values.
std::string SceneFile(uint8_t v, const Content& c = Content())
{
    Bytes b;
    b.Str("NcX").U8(v);
    if (v >= 24) b.Section(Bytes().U32(0));
    if (v >= 10)
    {
        Bytes q;
        const uint32_t n = v >= 28 ? 11 : (v >= 27 ? 9 : (v >= 26 ? 8 : (v >= 14 ? 4 : 2)));
        for (uint32_t i = 0; i < n; ++i) q.F32(float(i + 1));
        b.Section(q);
    }
    Bytes fog;
    fog.F32(0.5f).U32(0x11223344u);
    if (v >= 21) fog.U8(3).F32(7.0f);
    if (v >= 38) fog.F32(2.0f).F32(9.0f);
    b.Section(fog);
    if (v >= 17) b.Section(Bytes().F32(0.5f).F32(1.5f).F32(1.2f).F32(0.3f));
    if (v >= 17) b.Section(Bytes().F32(0.25f).F32(0.1f).F32(0.2f).F32(0.3f));
    if (v >= 32) b.Section(Bytes().F32(0.75f).F32(1.0f).F32(1.0f));
    if (v >= 42) b.Section(Bytes().F32(1.5f));
    if (v >= 13)
    {
        Bytes bloom;
        bloom.F32(1.0f).F32(0.5f).F32(2.0f);
        if (v >= 15) bloom.F32(0.4f);
        if (v >= 25) bloom.F32(5.0f);
        b.Section(bloom);
    }
    if (v >= 20) b.Section(Bytes().F32(0.6f).F32(0.7f).F32(0.8f).F32(0.9f));
    if (v >= 29)
    {
        Bytes ao;
        for (float f : {20.0f, 200.0f, 13.0f, 2.0f, 0.5f, 0.5f, 0.5f, 20000.0f, 5.0f}) ao.F32(f);
        b.Section(ao);
        Bytes effect;
        effect.F32(0.5f).F32(0.1f).F32(0.2f).F32(0.3f).F32(0.4f);
        if (v >= 37) effect.F32(3.0f).F32(50.0f).F32(60.0f);
        b.Section(effect);
    }
    if (v >= 2) b.Section(Bytes().U32(0xAABBCCDDu));
    if (v >= 3)
    {
        Bytes bg;
        bg.U32(0x01020304u);
        if (v >= 11) bg.Str(c.background);
        if (v >= 23) bg.F32(0.5f).F32(0.25f).F32(2.0f).F32(3.0f);
        b.Section(bg);
    }
    if (v >= 19)
    {
        Bytes sky;
        sky.U32(0x99887766u).Str(c.skyLeft);
        for (int i = 0; i < 5; ++i) sky.Str("");
        b.Section(sky);
    }
    if (v >= 31) b.Section(c.ocean);
    if (v >= 4)
    {
        Bytes shadow;
        shadow.U32(0x55667788u);
        if (v >= 34) shadow.U8(1);
        b.Section(shadow);
    }
    const uint32_t count = c.objectCount == 0xFFFFFFFFu ? uint32_t(c.records.size()) : c.objectCount;
    b.U32(count);
    for (const std::string& r : c.records) b.Section(r);
    if (v < 7)
        for (int block = 1; block < 7; ++block) b.U32(0);
    if (v >= 6) b.U32(uint32_t(c.camera));
    if (v >= 12)
    {
        Bytes tags;
        tags.U32(uint32_t(c.tags.size()));
        for (const auto& t : c.tags) tags.Str(t.first).U32(t.second);
        b.Section(tags);
    }
    for (uint8_t from : {8, 9, 16, 18})
        if (v >= from) b.Section("");
    if (v >= 22) b.Section(c.sectors);
    b.Section("");
    return b;
}

class SceneFileTest : public KernelObjectsTest
{
protected:
    void SetUp() override
    {
        KernelObjectsTest::SetUp();
        data.reset(new ScopedDataPath(dir.Path() + "/"));
        scene = Kernel::GetInstance().GetSceneFactory()->GetScene(String("Level"));
        dir.WriteFile("Scenes/.keep", ""); // saving writes into an existing folder
    }
    void TearDown() override
    {
        scene->Release();
        data.reset();
        KernelObjectsTest::TearDown();
    }
    void Write(const std::string& bytes, const std::string& name = "Level") { dir.WriteFile("Scenes/" + name + ".scn", bytes); }
    // The record of an object with that identifier and those kinds.
    std::string Record(uint32_t id, uint32_t kinds = 0)
    {
        Object* o = Factory().CreateObject(kinds, 0);
        o->SetID(id);
        const std::string record = SavedRecord(*o, dir);
        o->Release();
        return record;
    }
    // Records of n plain objects, identifiers 1 to n ascending or descending: one record
    // written again with each identifier.
    std::vector<std::string> PlainRecords(uint32_t n, bool ascending)
    {
        const std::string        record = Record(0x5A5A5A5Au);
        const size_t             at     = record.find("\x5A\x5A\x5A\x5A");
        std::vector<std::string> records;
        for (uint32_t i = 0; i < n && at != std::string::npos; ++i)
        {
            const uint32_t id = ascending ? i + 1 : n - i;
            records.push_back(record);
            std::memcpy(&records.back()[at], &id, 4);
        }
        return records;
    }

    TempDir                         dir;
    std::unique_ptr<ScopedDataPath> data;
    Scene*                          scene = nullptr;
};

TEST_F(SceneFileTest, SettingsByFileVersion)
{
    const float clearQuality[11] = {0.025f, 0.05f, 0.05f, 0.2f, 0.03f, 0.02f, 0.05f, 0.03f, 0.05f, 900.0f, 1000.0f};
    const uint32_t fileOrder[11] = {Scene::kQualityA, Scene::kQualityB, Scene::kQualityC, Scene::kQualityD,
                                    Scene::kPerPixelLightingMinScreenSize, Scene::kSpecularLightingMinScreenSize,
                                    Scene::kSpecularLightingFadeScreenSize, Scene::kNormalMappingMinScreenSize,
                                    Scene::kNormalMappingFadeScreenSize, Scene::kDynamicShadowsFadeDistance,
                                    Scene::kDynamicShadowsMaxDistance};
    for (uint8_t v : {3, 6, 7, 26, 27, 28, 30, 41, 42})
    {
        SCOPED_TRACE("version " + std::to_string(v));
        Content c;
        c.records.push_back(Record(3, ObjectAttributes::kTypeCamera));
        c.camera = 3;
        Write(SceneFile(v, c), "V" + std::to_string(v));
        Scene* s = Kernel::GetInstance().GetSceneFactory()->GetScene(String(("V" + std::to_string(v)).c_str()));
        ASSERT_TRUE(s->Load());
        EXPECT_EQ(s->GetFileTagKind(), 3);
        EXPECT_EQ(s->GetFogDensity(), 0.5f);
        EXPECT_EQ(s->GetFogColor(), 0x11223344u);
        EXPECT_EQ(s->GetAmbientColor(), 0xAABBCCDDu);
        EXPECT_EQ(s->GetBackgroundColor(), 0x01020304u);
        EXPECT_EQ(s->GetShadowAmbientColor(), v >= 4 ? 0x55667788u : 0x808080ffu);
        EXPECT_EQ(s->GetActiveCamera() != nullptr, v >= 6);
        EXPECT_EQ(s->GetObjectCount(), 1u);
        const uint32_t stored = v >= 28 ? 11 : (v >= 27 ? 9 : (v >= 26 ? 8 : (v >= 14 ? 4 : (v >= 10 ? 2 : 0))));
        for (uint32_t i = 0; i < 11; ++i)
            EXPECT_EQ(s->GetQualityValue(fileOrder[i]), i < stored ? float(i + 1) : clearQuality[i]) << "quality " << i;
        EXPECT_EQ(s->GetColorContrast(), v >= 32 ? 0.75f : 0.0f);
        EXPECT_EQ(s->GetGammaCorrection(), v >= 42 ? 1.5f : 1.0f);
        EXPECT_EQ(s->GetBloomMotionBlurFactor(), v >= 25 ? 1.0f : 0.25f); // 5 clamped to 1
        EXPECT_EQ(s->GetColorLevels()[1], v >= 17 ? 1.5f : 1.0f);
        // Ambient occlusion is applied from version 41, through the setters' clamps.
        EXPECT_EQ(s->GetAmbientOcclusionIntensity(), v >= 41 ? 8.0f : 0.0f);
        EXPECT_EQ(s->GetAmbientOcclusionDistance(), v >= 41 ? 100.0f : 0.75f);
        EXPECT_EQ(s->GetAmbientOcclusionSampleCount(), 16.0f);
        EXPECT_EQ(s->GetAmbientOcclusionDepthBias(), v >= 41 ? 1.0f : 0.01f);
        EXPECT_EQ(s->GetAmbientOcclusionDistanceLimitA(), v >= 41 ? 9999.0f : 900.0f);
        EXPECT_EQ(s->GetEffectValue6(), v >= 37 ? 3.0f : 1.0f);
        EXPECT_EQ(s->GetBackgroundTextureUVScale()[1], v >= 23 ? 3.0f : 1.0f);
        EXPECT_EQ(s->GetFogFlags(), v >= 21 ? 3 : 1);
        EXPECT_EQ(s->GetShadowAmbientMode(), v >= 34 ? 1 : 0);
        s->Release();
    }
}

TEST_F(SceneFileTest, PathsAndRefusals)
{
    LogCapture log;
    Scene unnamed;
    EXPECT_FALSE(unnamed.Load());
    EXPECT_TRUE(log.Contains("Trying to load a scene file an empty file name"));
    EXPECT_FALSE(unnamed.Save());
    EXPECT_TRUE(log.Contains("Trying to save a scene file an empty file name"));

    // Missing: false, the scene cleared and unloaded.
    scene->SetFogDensity(3.0f);
    EXPECT_FALSE(scene->Load());
    EXPECT_EQ(scene->GetFogDensity(), 0.0f);
    EXPECT_FALSE(scene->IsLoaded());

    std::string bad = SceneFile(42);
    bad[6] = 'Y';
    Write(bad);
    EXPECT_FALSE(scene->Load());
    const std::string path = dir.Path() + "/Scenes/Level.scn";
    EXPECT_TRUE(log.Contains("Trying to load scene file '" + path + "' with a bad magic number"));

    // A newer version loads after its warning; a loaded scene only warns.
    Write(SceneFile(43));
    EXPECT_TRUE(scene->Load());
    EXPECT_TRUE(log.Contains("Trying to load file '" + path + "' which has been saved in a more recent format..."));
    EXPECT_TRUE(scene->GetFlags() & Scene::kFlagLoaded);
    log.Clear();
    EXPECT_TRUE(scene->Load());
    EXPECT_TRUE(log.Contains("Scene already loaded..."));

    // The directory part of the name goes before "Scenes/".
    Scene* sub = Kernel::GetInstance().GetSceneFactory()->GetScene(String("Sub/Deep"));
    dir.WriteFile("Sub/Scenes/Deep.scn", SceneFile(42));
    EXPECT_TRUE(sub->Load());
    sub->Release();

    Kernel::GetInstance().RequestStop();
    EXPECT_TRUE(scene->Reload() == false);
    EXPECT_TRUE(log.Contains("Cancelled scene loading because engine will shutdown"));
}

TEST_F(SceneFileTest, ObjectsCameraTagsAndMissingTextures)
{
    Content c;
    c.records    = {Record(5), Record(5, ObjectAttributes::kTypeLight), Record(2)};
    c.camera     = 5; // not a camera
    c.tags       = {{"first", 5}, {"third", 2}};
    c.background = "nothing";
    c.skyLeft    = "nothing";
    Write(SceneFile(42, c));
    LogCapture log;
    ASSERT_TRUE(scene->Load());
    EXPECT_EQ(scene->GetObjectCount(), 3u);
    ASSERT_NE(scene->GetObjectByID(6), nullptr);
    EXPECT_TRUE(scene->GetObjectByID(6)->HasKind(ObjectAttributes::kTypeLight));
    EXPECT_TRUE(log.Contains("Changed ID of object '' to 0x00000006"));
    EXPECT_EQ(scene->GetActiveCamera(), nullptr);
    EXPECT_EQ(scene->GetObjectByTag(String("third")), scene->GetObjectByID(2));
    EXPECT_TRUE(log.Contains("Could not load texture"));
    EXPECT_TRUE(log.Contains("Could not load skybox texture"));
    EXPECT_TRUE(log.Contains("No edition data found"));
    EXPECT_TRUE(log.Contains("Total models loaded: 0"));
    EXPECT_TRUE(log.ContainsSubstring("Scene 'Level' loaded in "));
    EXPECT_TRUE(log.ContainsSubstring("Total persistent resources loaded: "));
    EXPECT_TRUE(log.ContainsSubstring("Total temporary  resources loaded: "));
    EXPECT_TRUE(log.Contains("Scene 'Level' reinitialized"));
    EXPECT_EQ(scene->GetFlags() & Scene::kFlagLoaded, uint32_t(Scene::kFlagLoaded));
}

TEST_F(SceneFileTest, CountsFromTheFileAreBoundedByItsBytes)
{
    Content c;
    c.records     = {Record(1), Record(2)};
    c.objectCount = 0xFFFFFFF0u;
    // Without the camera item and what follows, the list ends with the data.
    std::string bytes = SceneFile(42, c);
    Write(bytes.substr(0, bytes.size() - 4 - 4 - 4 * 6 - 4)); // up to the last record
    ASSERT_TRUE(scene->Load());
    EXPECT_EQ(scene->GetObjectCount(), 2u);

    // A tag count far beyond what its section can hold.
    Content t;
    t.records = {Record(1)};
    std::string file = SceneFile(42, t);
    Bytes tags;
    tags.U32(0x7FFFFFFFu).Str("a").U32(1);
    const std::string empty = Bytes().Section(Bytes().U32(0));
    const size_t at = file.rfind(empty, file.size() - 6 * 4);
    ASSERT_NE(at, std::string::npos);
    file.replace(at, empty.size(), Bytes().Section(tags));
    Scene* other = Kernel::GetInstance().GetSceneFactory()->GetScene(String("Tags"));
    Write(file, "Tags");
    ASSERT_TRUE(other->Load());
    EXPECT_EQ(other->GetTagCount(), 1u);
    other->Release();
}

TEST_F(SceneFileTest, OldFilesAreSavedAgainAndReadTheSame)
{
    Content c;
    c.records = {Record(4, ObjectAttributes::kTypeCamera), Record(4), Record(9, ObjectAttributes::kTypeLight)};
    c.camera  = 4;
    Write(SceneFile(6, c));
    LogCapture log;
    ASSERT_TRUE(scene->Load());
    EXPECT_TRUE(log.Contains("Changed ID of object ''"));
    EXPECT_TRUE(log.Contains("Saved scene 'Level' ( 3 objects )"));
    ASSERT_TRUE(scene->SetObjectTag(String("light"), 9));
    scene->SetBloomIntensity(2.0f);
    ASSERT_TRUE(scene->Save());

    const std::string saved = dir.ReadFile("Scenes/Level.scn");
    ASSERT_GT(saved.size(), 8u);
    EXPECT_EQ(uint8_t(saved[7]), 42);
    Scene* again = Kernel::GetInstance().GetSceneFactory()->GetScene(String("Again"));
    Write(saved, "Again");
    ASSERT_TRUE(again->Load());
    ASSERT_EQ(again->GetObjectCount(), 3u);
    for (uint32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(again->GetObjectAt(i)->GetID(), scene->GetObjectAt(i)->GetID());
        EXPECT_EQ(again->GetObjectAt(i)->GetKindFlags(), scene->GetObjectAt(i)->GetKindFlags());
    }
    EXPECT_EQ(again->GetActiveCamera()->GetID(), 4u);
    EXPECT_EQ(again->GetObjectByTag(String("light"))->GetID(), 9u);
    EXPECT_EQ(again->GetBloomIntensity(), 2.0f);
    EXPECT_EQ(again->GetShadowAmbientColor(), 0x55667788u);
    EXPECT_EQ(again->GetTerrain(), nullptr);
    again->Release();

    // A name that leaves the data directory is not written again.
    Scene* outside = Kernel::GetInstance().GetSceneFactory()->GetScene(String("../Outside"));
    dir.WriteFile("../Scenes/Outside.scn", SceneFile(6));
    log.Clear();
    EXPECT_TRUE(outside->Load());
    EXPECT_FALSE(log.ContainsSubstring("Saved scene"));
    EXPECT_TRUE(log.Contains("Scene '../Outside' not saved again: its name leaves the data directory"));
    outside->Release();
}

// A scene whose name has a folder is saved where it is loaded from: the rewrite of an old
// file replaces it in place, and what a later save writes is what the next load reads.
TEST_F(SceneFileTest, ScenesInAFolderAreSavedWhereTheyAreLoaded)
{
    Content c;
    c.records = {Record(3, ObjectAttributes::kTypeCamera)};
    c.camera  = 3;
    dir.WriteFile("Levels/Scenes/One.scn", SceneFile(6, c));
    dir.WriteFile("Scenes/Levels/.keep", ""); // a save elsewhere must not find its folder missing
    Scene* one = Kernel::GetInstance().GetSceneFactory()->GetScene(String("Levels/One"));
    LogCapture log;
    ASSERT_TRUE(one->Load());
    ASSERT_TRUE(log.Contains("Saved scene 'Levels/One' ( 1 objects )"));
    const std::string upgraded = dir.ReadFile("Levels/Scenes/One.scn");
    ASSERT_GT(upgraded.size(), 8u);
    EXPECT_EQ(uint8_t(upgraded[7]), 42) << "the old file is replaced by its current form";
    EXPECT_TRUE(dir.ReadFile("Scenes/Levels/One.scn").empty());

    one->SetBloomIntensity(2.0f);
    ASSERT_TRUE(one->Save());
    ASSERT_TRUE(one->Reload());
    EXPECT_EQ(one->GetBloomIntensity(), 2.0f);
    ASSERT_NE(one->GetActiveCamera(), nullptr);
    EXPECT_EQ(one->GetActiveCamera()->GetID(), 3u);
    EXPECT_TRUE(dir.ReadFile("Scenes/Levels/One.scn").empty());
    one->Release();
}

// A sector tree stored in the file is the scene's: no rebuild, the objects placed in it at the
// start, and the tree written back by a save.
TEST_F(SceneFileTest, TheStoredSectorTreeIsKeptAndSavedAgain)
{
    Content c;
    c.records = {Record(3)};
    c.sectors = SectorTreeBytes::Section({{4, {4}}});
    Write(SceneFile(42, c));
    LogCapture log;
    ASSERT_TRUE(scene->Load());
    EXPECT_FALSE(log.ContainsSubstring("Sectorizing scene"));
    const SceneSectorManager* sectors = scene->GetSectorManager();
    ASSERT_EQ(sectors->GetSectorCount(), 9u);
    // Its unit box around the origin straddles the root's split at x = 0.
    EXPECT_EQ(scene->GetObjectByID(3)->GetSectorIndex(), 0);

    ASSERT_TRUE(scene->Save());
    const std::string saved = dir.ReadFile("Scenes/Level.scn");
    EXPECT_NE(saved.find(c.sectors), std::string::npos);
    ASSERT_TRUE(scene->Reload());
    ASSERT_EQ(sectors->GetSectorCount(), 9u);
    ASSERT_NE(sectors->GetSectorPVS(4), nullptr);
    EXPECT_EQ(sectors->GetSectorPVS(4)[0], 0x10);

    // An empty section leaves the tree empty, and the load asks for a rebuild. A scene holding
    // nothing to place gets one flat sector, so the next load rebuilds again.
    for (int load = 0; load < 2; ++load)
    {
        log.Clear();
        if (load == 0) Write(SceneFile(42));
        ASSERT_TRUE(scene->Reload());
        EXPECT_TRUE(log.Contains("Sectorizing scene 'Level'")) << load;
        EXPECT_TRUE(log.Contains("Scene 'Level' successfully sectorized (1 sectors)")) << load;
        ASSERT_EQ(sectors->GetSectorCount(), 1u);
        EXPECT_EQ(sectors->GetSector(0)->box.min.x, 0.0f);
        EXPECT_EQ(sectors->GetSector(0)->box.max.y, 0.0f);
    }
}

// A saved scene whose sector section is then damaged: what loading keeps is bounded by the
// section's bytes. Sets are read only at the size the tree's sector count gives them (else
// every sector with any stored set would get n / 8 bytes, n squared over the file), and the
// sector count cannot reach into the sections that follow.
TEST_F(SceneFileTest, SectorSectionsLoadWithinTheirBytes)
{
    Content c;
    c.records = {Record(3)};
    const std::string stored = SectorTreeBytes::Section({{4, {4}}});
    c.sectors = stored;
    Write(SceneFile(42, c));
    ASSERT_TRUE(scene->Load());
    ASSERT_TRUE(scene->Save());
    const std::string saved = dir.ReadFile("Scenes/Level.scn");
    const size_t      at    = saved.find(stored);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(at + stored.size() + 4, saved.size()) << "the empty edition section closes the file";
    const uint32_t settings = 48; // the section's fields before the sector count
    const std::string bounds = stored.substr(stored.size() - 24);
    auto withSectors = [&](const std::string& content, const std::string& edition) {
        std::string file = saved.substr(0, at - 4) + std::string(Bytes().Section(content));
        return file + std::string(Bytes().Section(edition));
    };

    // 8000 sectors in heap order (the children of i are 2i + 1 and 2i + 2): the first with a
    // whole set (1000 bytes, bit 5), the others with a one-byte set each.
    const uint32_t n = 8000;
    Bytes many;
    many.Append(stored.substr(0, settings)).U32(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        const bool interior = 2 * i + 2 < n;
        many.U32(i == 0 ? 0xFFFFFFFFu : (i - 1) / 2);
        many.U32(interior ? 2 * i + 1 : 0xFFFFFFFFu).U32(interior ? 2 * i + 2 : 0xFFFFFFFFu);
        many.U8(interior ? 1 : 0).F32(0.0f);
        std::string set(i == 0 ? n / 8 : 1, '\xFF');
        if (i == 0) set.assign(n / 8, '\0'), set[0] = char(0x20);
        many.Str(set);
        for (float f : {-100.0f, -100.0f, -100.0f, 100.0f, 100.0f, 100.0f}) many.F32(f);
    }
    many.Append(bounds);
    const std::string damaged = withSectors(many, "");
    ASSERT_GT(damaged.size(), 300000u);
    Write(damaged, "Many");
    Scene* large = Kernel::GetInstance().GetSceneFactory()->GetScene(String("Many"));
    LogCapture log;
    const uint32_t before = Memory::GetUsedBytes();
    ASSERT_TRUE(large->Load());
    const uint32_t grown = Memory::GetUsedBytes() - before;
    EXPECT_LT(grown, 2 * damaged.size()) << "bytes kept after loading a file of " << damaged.size();
    const SceneSectorManager* sectors = large->GetSectorManager();
    ASSERT_EQ(sectors->GetSectorCount(), n);
    ASSERT_NE(sectors->GetSectorPVS(0), nullptr);
    EXPECT_EQ(sectors->GetSectorPVS(0)[0], 0x20);
    EXPECT_EQ(sectors->GetSectorPVS(1), nullptr);
    EXPECT_EQ(sectors->GetSectorPVS(int32_t(n - 1)), nullptr);
    EXPECT_TRUE(log.Contains("7999 scene sectors have no visibility set: theirs was not the 1000 bytes a tree of 8000 sectors takes"));
    EXPECT_EQ(large->GetObjectCount(), 1u);
    large->Release();

    // A count far beyond the section, with zero bounds closing it and edition data after it:
    // both would read as sector records.
    std::string wide = stored;
    wide.replace(settings, 4, std::string(Bytes().U32(0x7FFFFFFFu)));
    wide.replace(wide.size() - 24, 24, std::string(24, '\0'));
    Write(withSectors(wide, std::string(256 * 1024, '\0')), "Wide");
    Scene* other = Kernel::GetInstance().GetSceneFactory()->GetScene(String("Wide"));
    ASSERT_TRUE(other->Load());
    EXPECT_EQ(other->GetSectorManager()->GetSectorCount(), 9u);
    ASSERT_NE(other->GetSectorManager()->GetSectorPVS(4), nullptr);
    EXPECT_EQ(other->GetSectorManager()->GetSectorPVS(4)[0], 0x10);
    other->Release();
}

TEST_F(SceneFileTest, TheWriterKeepsLastingRootObjectsInOrder)
{
    Object* group = scene->CreateObject(ObjectAttributes::kTypeGroup);
    Object* child = Factory().CreateObject(0, 0);
    ASSERT_TRUE(group->GetGroupAttributes()->AddChild(child, false, -1));
    child->Release();
    scene->CreateObject(0)->SetStateFlag(Object::kStateTemporary, true);
    Object* runtime = Factory().CreateObject(0, 0);
    runtime->SetID(0x80000001u);
    ASSERT_TRUE(scene->AddObject(runtime));
    runtime->Release();
    scene->CreateObject(ObjectAttributes::kTypeLight);
    EXPECT_EQ(scene->CountSavedObjects(Scene::kAllKindsMask), 2u);
    ASSERT_TRUE(scene->Save());

    // The closing sections: navigation empty, the music list with its version (1) and no
    // music, lightmaps with their version (2) and no entry, terrain empty (without a terrain
    // its section holds nothing), the sector tree's settings with no sector, then empty
    // edition data.
    const std::string saved = dir.ReadFile("Scenes/Level.scn");
    const uint32_t    sectorContent = 76, countAt = 48;
    ASSERT_GT(saved.size(), 4 * 4 + 4 + sectorContent + 4);
    const size_t sectorAt = saved.size() - 4 - sectorContent - 4;
    EXPECT_EQ(saved.substr(sectorAt - 26, 26), std::string(4, '\0') + std::string("\x05\0\0\0\x01", 5) + std::string(4, '\0') +
                                                   std::string("\x05\0\0\0\x02", 5) + std::string(8, '\0'));
    uint32_t size = 0, sectors = 1;
    std::memcpy(&size, &saved[sectorAt], 4);
    std::memcpy(&sectors, &saved[sectorAt + 4 + countAt], 4);
    EXPECT_EQ(size, sectorContent);
    EXPECT_EQ(sectors, 0u);
    EXPECT_EQ(saved.substr(saved.size() - 4), std::string(4, '\0'));
    Scene* again = Kernel::GetInstance().GetSceneFactory()->GetScene(String("Copy"));
    Write(saved, "Copy");
    ASSERT_TRUE(again->Load());
    // The group with its child, and the light; the temporary and runtime objects stay out.
    ASSERT_EQ(again->GetObjectCount(), 3u);
    EXPECT_TRUE(again->GetObjectAt(0)->HasKind(ObjectAttributes::kTypeGroup));
    EXPECT_TRUE(again->GetObjectAt(2)->HasKind(ObjectAttributes::kTypeLight));
    again->Release();
}

TEST_F(SceneFileTest, ReferencesAreListedOnceInCollectionOrder)
{
    auto texture = [](const char* name) {
        GFXTexture* t = VEK_NEW(GFXTexture, kMemoryTagTextures);
        t->SetName(String(name));
        return t;
    };
    GFXTexture*  shared = texture("shared");
    GFXTexture*  bg     = texture("@@ImPOrT@@back");
    GFXTexture*  left   = texture("left");
    GFXTexture*  right  = texture("right");
    GFXPixelMap* map    = VEK_NEW(GFXPixelMap, kMemoryTagTextures);
    map->SetName(String("map"));
    GFXPixelMap* kept   = VEK_NEW(GFXPixelMap, kMemoryTagTextures);
    kept->SetName(String("kept"));
    for (int i = 0; i < 2; ++i) scene->CreateObject(0)->AddKeptResource(shared);
    scene->GetObjectByID(2)->AddKeptResource(kept);
    scene->SetBackgroundTexture(bg);
    scene->SetBackgroundPixelMap(map);
    scene->SetSkyBoxFaceTexture(Scene::kSkyBoxFaceRight, right);
    scene->SetSkyBoxFaceTexture(Scene::kSkyBoxFaceLeft, left);

    ResourceRefList all;
    EXPECT_TRUE(scene->CollectReferencedResources(Scene::kAllKindsMask, kResourceTypeAll, all, false, true, true));
    std::vector<std::string> names;
    for (uint32_t i = 0; i < all.GetCount(); ++i) names.push_back(all.GetAt(i).name.Chars());
    EXPECT_EQ(names, std::vector<std::string>({"shared", "kept", "map", "@@ImPOrT@@back", "left", "right"}));
    ResourceRefList maps;
    scene->CollectReferencedResources(Scene::kAllKindsMask, kResourceTypePixelMap, maps, false, true, true);
    ASSERT_EQ(maps.GetCount(), 2u);
    EXPECT_STREQ(maps.GetAt(0).name.Chars(), "kept");
    EXPECT_STREQ(maps.GetAt(1).name.Chars(), "map");

    // The file's references section: the same list, the import prefix dropped.
    ASSERT_TRUE(scene->Save());
    File file;
    ASSERT_TRUE(file.OpenForRead(dir.File("Scenes/Level.scn").c_str()));
    String   tag;
    uint8_t  version = 0;
    uint32_t count   = 0;
    file.ReadString(tag).ReadUInt8(version);
    ASSERT_TRUE(file.BeginReadSection());
    file.ReadUInt32(count);
    ASSERT_EQ(count, 6u);
    std::vector<std::string> stored;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint8_t kind = 0;
        String  name;
        file.ReadUInt8(kind).ReadString(name);
        stored.push_back(name.Chars());
    }
    EXPECT_EQ(stored, std::vector<std::string>({"shared", "kept", "map", "back", "left", "right"}));
    scene->Clear();
    for (Resource* r : std::initializer_list<Resource*>{shared, bg, left, right, map, kept}) r->Release();
}
}

namespace
{
// The ocean section of version v with recognisable values.
std::string OceanSection(uint8_t v, uint8_t exists, uint16_t grid, const std::string& foam = "")
{
    Bytes o;
    o.U8(exists).F32(1.0f).F32(-3.0f).F32(2.0f).U16(grid).F32(0.5f).F32(1.5f).F32(8.0f).F32(0.4f);
    o.F32(0.6f).F32(0.8f).U32(0x11223344u).U32(0x55667788u).F32(0.02f).F32(0.3f).F32(0.4f).F32(500.0f);
    o.F32(0.07f).F32(0.5f).F32(6.0f).F32(0.2f).Str(foam);
    if (v >= 33) o.F32(0.25f);
    if (v >= 36) o.F32(0.125f);
    if (v >= 40) o.U16(0x1);
    return o;
}
} // namespace

TEST_F(SceneFileTest, OceanSectionByFileVersion)
{
    const struct
    {
        uint8_t  v;
        float    bias, attenuation;
        uint16_t flags;
    } cases[] = {{31, 0.0f, 0.0f, 0}, {33, 0.25f, 0.0f, 0}, {36, 0.25f, 0.125f, 0}, {40, 0.25f, 0.125f, 1}, {42, 0.25f, 0.125f, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("version " + std::to_string(c.v));
        Content content;
        content.ocean = OceanSection(c.v, 1, 16);
        Write(SceneFile(c.v, content));
        ASSERT_TRUE(scene->Load());
        ASSERT_TRUE(scene->HasOcean());
        EXPECT_EQ(scene->GetOceanGridSize(), 16u);
        EXPECT_EQ(scene->GetOceanUnitSize(), 0.5f);
        EXPECT_EQ(scene->GetOceanWavesTiling(), 8.0f);
        EXPECT_EQ(scene->GetOceanPosition(), Vector3(1.0f, -3.0f, 2.0f));
        EXPECT_EQ(scene->GetOceanWavesAmplitude(), 1.5f);
        EXPECT_EQ(scene->GetOceanWavesFrequency(), 0.4f);
        EXPECT_EQ(scene->GetOceanWindDirection()[1], 0.8f);
        EXPECT_EQ(scene->GetOceanSurfaceColor(), 0x11223344u);
        EXPECT_EQ(scene->GetOceanUnderwaterFogColor(), 0x55667788u);
        EXPECT_EQ(scene->GetOceanUnderwaterFogDensity(), 0.02f);
        EXPECT_EQ(scene->GetOceanSurfaceColorMaxDistance(), 500.0f);
        EXPECT_EQ(scene->GetOceanFoamMapTiling(), 0.5f);
        EXPECT_EQ(scene->GetOceanFresnelBias(), 0.2f);
        EXPECT_EQ(scene->GetOceanReflectorBias(), c.bias);
        EXPECT_EQ(scene->GetOceanDepthAttenuationFactor(), c.attenuation);
        EXPECT_EQ(scene->GetOceanFlags(), c.flags);
        scene->Clear();
        scene->SetOceanReflectorBias(0.0f);
        scene->SetOceanDepthAttenuationFactor(0.0f);
        scene->SetOceanFlags(0);
    }

    // A grid too large for 32-bit counts, or one that would hold more than an ocean may (the
    // fuzzer's file named 8192): one warning, no ocean, and the rest of the file loads.
    const struct
    {
        uint16_t    grid;
        const char* warning;
    } refused[] = {{16384, "Ocean grid size 16384 is above the largest"},
                   {8192, "Ocean grid size 8192 needs "},
                   {2048, "Ocean grid size 2048 needs "}};
    for (const auto& r : refused)
    {
        SCOPED_TRACE("grid " + std::to_string(r.grid));
        Content big;
        big.ocean   = OceanSection(42, 1, r.grid);
        big.records = {Record(3, ObjectAttributes::kTypeCamera), Record(4)};
        big.camera  = 3;
        big.tags    = {{"buoy", 4}};
        Write(SceneFile(42, big));
        LogCapture log;
        ASSERT_TRUE(scene->Load());
        EXPECT_FALSE(scene->HasOcean());
        size_t oceanWarnings = 0;
        for (const LogCapture::Entry& e : log.Entries())
            oceanWarnings += e.level == 'W' && e.text.find("Ocean grid size") != std::string::npos;
        EXPECT_EQ(oceanWarnings, 1u);
        EXPECT_TRUE(log.ContainsSubstring(r.warning));
        // The ocean's settings are kept; the sections and objects behind it are read.
        EXPECT_EQ(scene->GetOceanFresnelBias(), 0.2f);
        EXPECT_EQ(scene->GetShadowAmbientColor(), 0x55667788u);
        EXPECT_EQ(scene->GetObjectCount(), 2u);
        EXPECT_EQ(scene->GetActiveCamera(), scene->GetObjectByID(3));
        EXPECT_NE(scene->GetActiveCamera(), nullptr);
        EXPECT_EQ(scene->GetObjectByTag(String("buoy")), scene->GetObjectByID(4));
        EXPECT_TRUE(scene->IsLoaded());
        scene->Clear();
    }
}

TEST_F(SceneFileTest, OceanSettingsAndFoamMapSurviveSavingAndLoading)
{
    // A missing foam texture only warns: the ocean is still made.
    Content content;
    content.ocean = OceanSection(42, 1, 8, "foam");
    Write(SceneFile(42, content));
    {
        LogCapture log;
        ASSERT_TRUE(scene->Load());
        EXPECT_TRUE(scene->HasOcean());
        EXPECT_EQ(scene->GetOceanFoamMap(), nullptr);
        EXPECT_TRUE(log.Contains("Could not load ocean foam texture"));
        bool onLoadSave = false;
        for (const auto& e : log.Entries()) onLoadSave |= e.text == "Could not load ocean foam texture" && e.channel == 3;
        EXPECT_TRUE(onLoadSave);
    }

    // The foam map is among the scene's references.
    GFXTexture* foam = VEK_NEW(GFXTexture, kMemoryTagTextures);
    foam->SetName(String("foam"));
    scene->SetOceanFoamMap(foam);
    ResourceRefList textures;
    scene->CollectReferencedResources(Scene::kAllKindsMask, kResourceTypeTexture, textures, false, true, true);
    ASSERT_EQ(textures.GetCount(), 1u);
    EXPECT_STREQ(textures.GetAt(0).name.Chars(), "foam");
    scene->SetOceanFoamMap(nullptr);
    foam->Release();

    // A destroyed ocean saves exists 0 with every setting; loading keeps them and makes none.
    scene->DestroyOcean(false);
    scene->SetOceanFresnelPower(3.0f);
    scene->SetOceanFlags(0x3);
    scene->SetOceanDepthAttenuationFactor(0.75f);
    ASSERT_TRUE(scene->Save());
    Scene* again = Kernel::GetInstance().GetSceneFactory()->GetScene(String("Level"));
    ASSERT_TRUE(again->Load());
    EXPECT_FALSE(again->HasOcean());
    EXPECT_EQ(again->GetOceanFresnelPower(), 3.0f);
    EXPECT_EQ(again->GetOceanFlags(), 0x3u);
    EXPECT_EQ(again->GetOceanDepthAttenuationFactor(), 0.75f);
    EXPECT_EQ(again->GetOceanGridSize(), 8u);
    EXPECT_EQ(again->GetOceanUnitSize(), 0.5f);
    EXPECT_EQ(again->GetOceanSurfaceColor(), 0x11223344u);
    EXPECT_EQ(again->GetOceanPosition(), Vector3(1.0f, -3.0f, 2.0f));
    // And an existing one is made again from the values read.
    ASSERT_TRUE(again->CreateOcean(8, 0.5f, 8.0f));
    ASSERT_TRUE(again->Save());
    ASSERT_TRUE(again->Load());
    EXPECT_TRUE(again->HasOcean());
    EXPECT_EQ(again->GetOceanWavesTiling(), 8.0f);
    again->Release();
}

namespace
{
// An object record told apart by the x of its scale, with children records when it is a group.
struct MarkedRecord
{
    uint32_t                  id;
    uint32_t                  kinds;
    float                     marker;
    std::vector<MarkedRecord> children;
};

std::string Text(const String& s) { return std::string(s.Chars(), s.GetLength()); }

Object* MakeMarked(ObjectFactory& factory, const MarkedRecord& r)
{
    Object* o = factory.CreateObject(r.kinds, 0);
    o->SetID(r.id);
    o->GetTransform().SetScale(Vector3(r.marker, 1.0f, 1.0f));
    for (const MarkedRecord& c : r.children)
    {
        Object* child = MakeMarked(factory, c);
        o->GetGroupAttributes()->AddChild(child, false, -1);
        child->Release();
    }
    return o;
}

// The scene's objects in table order as "id:marker", then each kind list's markers, sorted.
std::string Outcome(const Scene& scene)
{
    std::string text;
    for (uint32_t i = 0; i < scene.GetObjectCount(); ++i)
    {
        const Object* o = scene.GetObjectAt(i);
        text += std::to_string(o->GetID()) + ":" + std::to_string(int(o->GetTransform().GetScale().x)) + " ";
    }
    for (uint32_t list = 0; list < Scene::kKindListCount; ++list)
    {
        const Scene::ObjectSet& set = scene.GetKindList(Scene::KindList(list));
        if (set.IsEmpty()) continue;
        std::vector<int> markers;
        for (uint32_t i = 0; i < set.GetCount(); ++i) markers.push_back(int(set.GetValueAt(i)->GetTransform().GetScale().x));
        std::sort(markers.begin(), markers.end());
        text += "| " + std::to_string(list) + ":";
        for (int m : markers) text += " " + std::to_string(m);
    }
    return text;
}
} // namespace

TEST_F(SceneFileTest, RepeatedAndInvalidIdentifiersLoadByEachLayoutsRule)
{
    using OA = ObjectAttributes;
    const std::vector<MarkedRecord> records = {
        {5, OA::kTypeLight, 1, {}},
        {5, 0, 2, {}},                                                    // repeated
        {0, OA::kTypeShape, 3, {}},                                       // invalid
        {7, OA::kTypeGroup, 4, {{8, 0, 5, {}}, {5, 0, 6, {}}, {9, 0, 7, {}}}}, // a child repeats: the rest stay out
        {1, OA::kTypeCamera, 8, {}},
        {9, OA::kTypeSensor, 9, {}},
        {2, OA::kTypeLight, 10, {}},
        {3, 0, 11, {}},
    };
    Content c;
    for (const MarkedRecord& r : records)
    {
        Object* o = MakeMarked(Factory(), r);
        c.records.push_back(SavedRecord(*o, dir));
        o->Release();
    }
    struct Case
    {
        uint8_t                  version;
        const char*              outcome;
        std::vector<std::string> logged;
    } cases[] = {
        // Repeats take new identifiers once the block is in, above every identifier it holds
        // (the group's children do not reach the table from this layout's records).
        {42, "1:8 2:10 3:11 5:1 7:4 9:9 10:2 11:3 | 0: 8| 1: 4| 2: 1 10| 4: 3| 5: 9",
         {"Skipping object with invalid ID", "Changed ID of object '' to 0x0000000a", "Changed ID of object '' to 0x0000000b"}},
        // The old layout gives each repeat the next identifier at once, so later records
        // carrying it repeat in turn (the last finds 5 taken and is dropped); a group keeps the
        // children before its first repeated one.
        {6, "1:2 2:3 3:8 4:10 5:1 7:4 8:5 9:9 | 0: 8| 1: 4| 2: 1 10| 4: 3| 5: 9",
         {"Skipping object with invalid ID", "Could not add group object sub objects", "Changed ID of object ''"}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE("version " + std::to_string(k.version));
        const std::string name = "Repeats" + std::to_string(k.version);
        Write(SceneFile(k.version, c), name);
        Scene* s = Kernel::GetInstance().GetSceneFactory()->GetScene(String(name.c_str()));
        LogCapture log;
        ASSERT_TRUE(s->Load());
        EXPECT_EQ(Outcome(*s), k.outcome);
        for (const std::string& line : k.logged) EXPECT_TRUE(log.Contains(line)) << line;
        s->Release();
    }
}

TEST_F(SceneFileTest, ObjectsLoadInTheSameTimeWhateverTheOrderOfTheirIdentifiers)
{
    const uint32_t n = 40000;
    auto load = [&](bool ascending, const std::string& name) {
        Content c;
        c.records = PlainRecords(n, ascending);
        Write(SceneFile(42, c), name);
        Scene* s = Kernel::GetInstance().GetSceneFactory()->GetScene(String(name.c_str()));
        const double seconds = CostRatio::Seconds([&] { EXPECT_TRUE(s->Load()); });
        std::string  ids;
        EXPECT_EQ(s->GetObjectCount(), n);
        for (uint32_t i = 0; i < s->GetObjectCount(); i += 997) ids += std::to_string(s->GetObjectAt(i)->GetID()) + " ";
        s->Release();
        return std::make_pair(seconds, ids);
    };
    const auto up = load(true, "Up");
    const auto down = load(false, "Down");
    EXPECT_EQ(down.second, up.second);
    EXPECT_TRUE(CostRatio::Check("scene objects", up.first, down.first, 1.0));
}

TEST_F(SceneFileTest, TagsLoadInTheSameTimeWhateverTheirOrderAndAsSetInTurn)
{
    // What each pair does follows from the pairs before it: a tag in use stays with its
    // object, an object tagged again lets its old tag go for a later pair to take.
    Content c;
    for (uint32_t id = 1; id <= 4; ++id) c.records.push_back(Record(id));
    c.tags = {{"a", 1}, {"b", 2}, {"a", 2}, {"c", 1}, {"a", 3}, {"b", 2}, {"d", 9}, {"e", 4}, {"f", 4}, {"e", 2}};
    Write(SceneFile(42, c), "Tagged");
    Scene* tagged = Kernel::GetInstance().GetSceneFactory()->GetScene(String("Tagged"));
    LogCapture log;
    ASSERT_TRUE(tagged->Load());
    std::string text;
    for (uint32_t i = 0; i < tagged->GetTagCount(); ++i)
        text += Text(tagged->GetTagAt(i)) + ":" + std::to_string(tagged->GetTaggedObjectAt(i)->GetID()) + " ";
    for (uint32_t id = 1; id <= 4; ++id)
        text += "| " + (tagged->GetObjectTag(tagged->GetObjectByID(id)) ? Text(*tagged->GetObjectTag(tagged->GetObjectByID(id))) : "-");
    EXPECT_EQ(text, "a:3 c:1 e:2 f:4 | c| e| a| f");
    EXPECT_TRUE(log.Contains("Tag 'a' already in use"));
    EXPECT_FALSE(log.Contains("Tag 'b' already in use"));
    tagged->Release();

    // A section of many tags in descending order costs what the same tags ascending cost.
    const uint32_t n = 20000;
    auto load = [&](bool ascending, const std::string& name) {
        Content many;
        many.records = PlainRecords(n, true);
        for (uint32_t i = 0; i < n; ++i)
        {
            char tag[16];
            std::snprintf(tag, sizeof(tag), "t%06u", ascending ? i : n - 1 - i);
            many.tags.push_back({tag, ascending ? i + 1 : n - i});
        }
        Write(SceneFile(42, many), name);
        Scene* s = Kernel::GetInstance().GetSceneFactory()->GetScene(String(name.c_str()));
        const double seconds = CostRatio::Seconds([&] { EXPECT_TRUE(s->Load()); });
        EXPECT_EQ(s->GetTagCount(), n);
        EXPECT_EQ(Text(*s->GetObjectTag(s->GetObjectByID(n))), "t019999");
        s->Release();
        return seconds;
    };
    const double up   = load(true, "Up");
    const double down = load(false, "Down");
    EXPECT_TRUE(CostRatio::Check("scene tags", up, down, 1.0));
}
