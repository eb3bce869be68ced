#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>
#include <map>
#include <string>
#include <vector>
#include "ClientCore/Cache/CacheManager.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainRecordBytes.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "support/HTTPTestServer.h"
#include "support/KernelDeviceFixture.h"
#include "support/LogCapture.h"
#include "support/TestPack.h"

namespace
{
class TerrainTextureStreamingTest : public KernelDeviceFixture
{
protected:
    void SetUp() override
    {
        KernelDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(dir.Path() + "/Resources/Textures");
    }
    void TearDown() override
    {
        for (Object* c : cameras) c->Release();
        cameras.clear();
        KernelDeviceFixture::TearDown();
    }
    void WriteTexture(const std::string& name)
    {
        const uint8_t pixels[4 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        ASSERT_TRUE(ImageUtils::WriteTGA((dir.Path() + "/Resources/Textures/" + name + ".tga").c_str(), 2, 2, 3, pixels, false, false));
    }
    // side x side chunks of 32 units, no texture names, then the default tree.
    static void Grid(Terrain& t, uint32_t side)
    {
        for (uint32_t c = 0; c < side * side; ++c)
        {
            int32_t index = -1;
            ASSERT_TRUE(t.AddChunk(index));
            TerrainChunk& chunk = *t.GetChunk(uint32_t(index));
            const float   x = 32.0f * float(c % side), z = 32.0f * float(c / side);
            chunk.SetBox(BoundingBox(Vector3(x, 0, z), Vector3(x + 32, 1, z + 32)));
            chunk.GetObject()->GetTransform().SetTranslation(Vector3(x + 16, 0, z + 16), Transform::kGlobalSpace);
            chunk.GetObject()->UpdateGlobalTransform(true);
        }
        t.BuildDefaultTree();
    }
    Object* Camera(const Vector3& at)
    {
        Object* c = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeCamera, 0);
        c->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        c->UpdateGlobalTransform(true);
        c->GetCameraAttributes()->UpdateProjection(1.0f, 0);
        cameras.push_back(c);
        return c;
    }
    static Array<Object*> List(Object* camera)
    {
        Array<Object*> list;
        list.Add(camera);
        return list;
    }
    GFXTexture* Texture(const std::string& name) { return static_cast<GFXTexture*>(factory->GetResource(kResourceTypeTexture, String(name.c_str()))); }
    static uint32_t Failed(uint32_t layer) { return uint32_t(TerrainChunkTreeNode::kFlagTexture0Failed) << layer; }

    std::vector<Object*> cameras;
};

TEST_F(TerrainTextureStreamingTest, EligibilityFollowsTheQuality)
{
    Terrain t;
    Grid(t, 16); // levels 0 (leaves) to 4 (the root)
    TerrainChunkTree& tree = t.GetChunkTree();
    ASSERT_EQ(tree.GetDepth(), 5);
    struct Case
    {
        uint8_t quality;
        bool    level1, level2, level3;
    };
    const Case cases[] = {
        {4, true, true, true},    // every node
        {5, false, false, false}, // only roots and leaves
        {3, false, true, false},  // levels that are multiples of 2
        {2, false, false, true},  // of 3
        {7, false, true, false},  // 5 - 7 = -2 acts as 2
        {0, false, false, false}, // of 5: none below the root here
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.quality));
        tree.SetTextureQuality(c.quality);
        for (uint32_t i = 0; i < tree.GetNodeCount(); ++i)
        {
            const TerrainChunkTreeNode& n = *tree.GetNode(i);
            bool expected = true;
            if (n.parent >= 0 && !n.IsLeaf()) expected = n.level == 1 ? c.level1 : n.level == 2 ? c.level2 : c.level3;
            ASSERT_EQ(tree.IsTextureEligible(i), expected) << "node " << i << " level " << int(n.level);
        }
    }
}

TEST_F(TerrainTextureStreamingTest, RootsLoadAtOnceAndMissingFilesFailForGood)
{
    WriteTexture("rootColor");
    WriteTexture("rootLight");
    Terrain source;
    Grid(source, 2);
    const uint32_t root = source.GetChunkTree().GetRoots()[0];
    source.GetChunkTree().SetNodeTextureName(root, 0, String("rootColor"));
    source.GetChunkTree().SetNodeTextureName(root, 1, String("ghost"));
    source.GetChunkTree().SetNodeTextureName(root, 2, String("rootLight"));
    TerrainRecordBytes io;
    source.Save(io.Writing());
    const std::string bytes = io.Written();

    LogCapture log;
    Terrain t;
    t.Load(io.Reading(bytes));
    TerrainChunkTree&     tree = t.GetChunkTree();
    TerrainChunkTreeNode& r    = *tree.GetNode(root);
    ASSERT_NE(r.textures[0], nullptr) << "loaded while reading";
    ASSERT_NE(r.textures[2], nullptr);
    EXPECT_EQ(r.textures[1], nullptr);
    EXPECT_EQ(r.flags & TerrainChunkTreeNode::kFlagsTextureFailed, Failed(1));
    EXPECT_TRUE(log.Contains("Could not load resource 'ghost'"));
    EXPECT_EQ(r.textureKeys[0], 0u) << "roots use no key";
    EXPECT_EQ(tree.GetKeptTextureCount(), 2u);
    EXPECT_EQ(r.textures[0]->GetRefCount(), 2u) << "the node's and the ring's";

    // Never tried again until the name changes.
    log.Clear();
    EXPECT_FALSE(tree.LoadNodeTextures(root));
    EXPECT_FALSE(log.ContainsSubstring("Could not load"));
    WriteTexture("ghost2");
    tree.SetNodeTextureName(root, 1, String("ghost2"));
    EXPECT_EQ(r.flags & TerrainChunkTreeNode::kFlagsTextureFailed, 0u);
    EXPECT_TRUE(tree.LoadNodeTextures(root));
    EXPECT_NE(r.textures[1], nullptr);

    // The reference collection lists the roots' loaded textures.
    ResourceRefList list;
    EXPECT_TRUE(t.CollectReferencedResources(kResourceTypeTexture, list, false, false));
    EXPECT_FALSE(list.AddUnique(kResourceTypeTexture, String("rootColor"))) << "already listed";

    // Unsafe names are refused before anything is asked for.
    log.Clear();
    tree.SetNodeTextureName(root, 0, String("../../secret"));
    EXPECT_FALSE(tree.LoadNodeTextures(root));
    EXPECT_NE(r.flags & Failed(0), 0u);
    EXPECT_FALSE(log.ContainsSubstring("Could not load"));
    for (const char* name : {"a/../b", "/abs", "\\abs", "tab\there"}) EXPECT_FALSE(TerrainChunkTree::IsSafeTextureName(String(name))) << name;
    for (const char* name : {"rock", "sub/rock", "rock.v2"}) EXPECT_TRUE(TerrainChunkTree::IsSafeTextureName(String(name))) << name;
}

TEST_F(TerrainTextureStreamingTest, OneTexturePerFrameWithTheAncestorsMeanwhile)
{
    WriteTexture("top");
    for (int i = 0; i < 4; ++i) WriteTexture("leaf" + std::to_string(i));
    Terrain t;
    Grid(t, 2);
    TerrainChunkTree& tree = t.GetChunkTree();
    const uint32_t    root = tree.GetRoots()[0];
    tree.SetNodeTextureName(root, 0, String("top"));
    ASSERT_TRUE(tree.LoadNodeTextures(root));
    // The leaves' files are already loaded by the factory: each is found in one step.
    std::vector<GFXTexture*> held;
    std::vector<uint32_t>    baseline;
    std::map<int32_t, uint32_t> leafOf;
    for (int32_t child : tree.GetNode(root)->children)
    {
        const int32_t chunk = tree.GetNode(uint32_t(child))->chunk;
        leafOf[chunk]       = uint32_t(child);
        tree.SetNodeTextureName(uint32_t(child), 0, String(("leaf" + std::to_string(chunk)).c_str()));
        held.push_back(Texture("leaf" + std::to_string(chunk)));
        baseline.push_back(held.back()->GetRefCount());
    }
    t.SetLODSwitchThreshold(0.0f);
    Object* camera = Camera(Vector3(32, 40, 300));
    const float expected[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.0f};
    for (int frame = 0; frame < 5; ++frame)
    {
        SCOPED_TRACE(frame);
        t.Render(List(camera));
        EXPECT_FLOAT_EQ(t.GetStatus(), expected[frame]);
        uint32_t own = 0;
        for (const TerrainVisibleNode& e : tree.GetVisibleNodes())
        {
            const TerrainChunkTreeNode& n = *tree.GetNode(uint32_t(e.node));
            if (n.textures[0] && e.textures[0] == n.textures[0])
            {
                ++own;
                EXPECT_FLOAT_EQ(e.textureTransform[2], 1.0f);
                continue;
            }
            // Still waiting: drawn with the root's texture over its quarter.
            EXPECT_EQ(e.textures[0], tree.GetNode(root)->textures[0]);
            const float u = n.chunk % 2 ? 0.5f : 0.0f, v = n.chunk / 2 ? 0.5f : 0.0f;
            EXPECT_FLOAT_EQ(e.textureTransform[0], v) << "offset z, chunk " << n.chunk;
            EXPECT_FLOAT_EQ(e.textureTransform[1], u) << "offset x, chunk " << n.chunk;
            EXPECT_FLOAT_EQ(e.textureTransform[2], 0.5f);
            EXPECT_FLOAT_EQ(e.textureTransform[3], 0.5f);
        }
        EXPECT_EQ(own, uint32_t(std::min(frame + 1, 4)));
    }

    // A quality that takes the leaves' turn away keeps them; a failed leaf loses its texture.
    const uint32_t leaf0 = leafOf[0];
    tree.GetNode(leaf0)->flags |= Failed(2);
    tree.SetTextureQuality(tree.GetTextureQuality());
    EXPECT_EQ(tree.GetNode(leaf0)->textures[0], nullptr);
    EXPECT_NE(tree.GetNode(leafOf[1])->textures[0], nullptr);

    // The same name does nothing; a new one releases the layer.
    GFXTexture* kept = tree.GetNode(leafOf[1])->textures[0];
    tree.SetNodeTextureName(leafOf[1], 0, String("leaf1"));
    EXPECT_EQ(tree.GetNode(leafOf[1])->textures[0], kept);
    tree.SetNodeTextureName(leafOf[1], 0, String("leaf3"));
    EXPECT_EQ(tree.GetNode(leafOf[1])->textures[0], nullptr);
    EXPECT_EQ(tree.GetKeptTextureCount(), 0u) << "the rings were emptied";

    // Every texture taken is given back with the terrain.
    t.GetChunkTree().Clear();
    for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(held[i]->GetRefCount(), baseline[i]) << i;
    for (GFXTexture* h : held) h->Release();
}

TEST_F(TerrainTextureStreamingTest, RequestsGoToTheCoarsestIncompleteAncestor)
{
    WriteTexture("top");
    Terrain t;
    Grid(t, 4); // root (level 2), four level-1 nodes, sixteen leaves
    TerrainChunkTree& tree = t.GetChunkTree();
    const uint32_t    root = tree.GetRoots()[0];
    const uint32_t    mid  = uint32_t(tree.GetNode(root)->children[3]);
    const uint32_t    leaf = uint32_t(tree.GetNode(mid)->children[3]);
    tree.SetTextureQuality(4);
    t.SetLODSwitchThreshold(0.0f);
    Object* camera = Camera(Vector3(64, 40, 400));
    tree.Update(List(camera)); // lists the leaves
    tree.SetNodeTextureName(root, 0, String("top"));
    tree.SetNodeTextureName(mid, 0, String("middle"));
    tree.SetNodeTextureName(leaf, 0, String("bottom"));
    uint32_t entry = 0;
    while (tree.GetVisibleNodes()[entry].node != int32_t(leaf)) ++entry;
    EXPECT_EQ(tree.UseAncestorTextures(entry), int32_t(root)) << "no complete ancestor: the coarsest incomplete one";
    ASSERT_TRUE(tree.LoadNodeTextures(root));
    EXPECT_EQ(tree.UseAncestorTextures(entry), int32_t(mid));
    // The leaf is the root's far corner: a quarter of its side.
    const TerrainVisibleNode& e = tree.GetVisibleNodes()[entry];
    EXPECT_EQ(e.textures[0], tree.GetNode(root)->textures[0]);
    EXPECT_FLOAT_EQ(e.textureTransform[0], 0.75f);
    EXPECT_FLOAT_EQ(e.textureTransform[1], 0.75f);
    EXPECT_FLOAT_EQ(e.textureTransform[2], 0.25f);
    // A failed or ineligible ancestor is passed over.
    tree.GetNode(mid)->flags |= Failed(0);
    EXPECT_EQ(tree.UseAncestorTextures(entry), -1);
    tree.GetNode(mid)->flags &= ~Failed(0);
    tree.SetTextureQuality(5);
    EXPECT_EQ(tree.UseAncestorTextures(entry), -1);
}

TEST_F(TerrainTextureStreamingTest, DownloadsWithoutACacheFailOnTheSecondTry)
{
    Terrain t;
    Grid(t, 2);
    t.SetStreamingURL(String("http://127.0.0.1:9/"));
    TerrainChunkTree& tree = t.GetChunkTree();
    const uint32_t    root = tree.GetRoots()[0];
    const uint32_t    a = uint32_t(tree.GetNode(root)->children[0]), b = uint32_t(tree.GetNode(root)->children[1]);
    tree.SetNodeTextureName(a, 0, String("rock2"));
    tree.SetNodeTextureName(b, 0, String("rock"));
    LogCapture log;
    EXPECT_FALSE(tree.LoadNodeTextures(a));
    EXPECT_STREQ(tree.GetPendingDownload().Chars(), "rock2.dds");
    EXPECT_TRUE(log.Contains("Cache system not available..."));
    // "rock2.dds" is not the download of "rock".
    EXPECT_FALSE(tree.LoadNodeTextures(b));
    EXPECT_EQ(tree.GetNode(b)->flags & Failed(0), 0u);
    EXPECT_FALSE(tree.LoadNodeTextures(a));
    EXPECT_NE(tree.GetNode(a)->flags & Failed(0), 0u) << "second try";
    EXPECT_TRUE(tree.GetPendingDownload().IsEmpty());
    EXPECT_FALSE(tree.LoadNodeTextures(b));
    EXPECT_FALSE(tree.LoadNodeTextures(b));
    EXPECT_NE(tree.GetNode(b)->flags & Failed(0), 0u);
}

TEST_F(TerrainTextureStreamingTest, TheTextureTableCountsItsUsers)
{
    Terrain t;
    Grid(t, 2);
    TerrainChunkTree& tree    = t.GetChunkTree();
    GFXTexture*       texture = static_cast<GFXTexture*>(factory->CreateTemporaryResource(kResourceTypeTexture));
    ASSERT_NE(texture, nullptr);
    tree.AddTextureUser(0, texture);
    EXPECT_EQ(tree.FindTexture(0), nullptr) << "key 0 shares nothing";
    tree.AddTextureUser(7, texture);
    tree.AddTextureUser(7, texture);
    EXPECT_EQ(tree.FindTexture(7), texture);
    EXPECT_EQ(tree.GetTextureUserCount(7), 2u);
    tree.RemoveTextureUser(7);
    EXPECT_EQ(tree.FindTexture(7), texture);
    tree.RemoveTextureUser(7);
    EXPECT_EQ(tree.FindTexture(7), nullptr);
    tree.RemoveTextureUser(7); // unknown: nothing
    texture->Release();
}
// A small ETC1 texture file (8 x 8, one level) in the legacy PVR layout, its data seeded.
std::string ETCFile(uint8_t seed)
{
    std::string h(52, '\0');
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    put(0, 52);
    put(4, 8);
    put(8, 8);
    put(12, 0);
    put(16, 0x36);
    put(20, 32);
    h.replace(44, 4, "PVR!");
    for (int i = 0; i < 32; ++i) h.push_back(char(uint8_t(seed + i * 13)));
    return h;
}

TEST_F(TerrainTextureStreamingTest, PackFilesArePreloadedThenSharedByContent)
{
    FileManager* files = kernel.GetFileManager();
    files->SetAutoStart(false); // the test runs the worker's passes itself
    const std::string pack = dir.Path() + "/terrain.dvk";
    ASSERT_TRUE(WriteTestPack(pack, {{"Resources/Textures/pa.etc", ETCFile(1)}, {"Resources/Textures/pc.etc", ETCFile(2)}}));
    PakFile* pak = VEK_NEW(PakFile, kMemoryTagCache);
    ASSERT_TRUE(pak->Open(String(pack.c_str()), false, nullptr, String("gam"), 0, nullptr, false));
    pak->SetEnabled(true);
    files->AddPakFile(pak);
    auto cycle = [&]() {
        for (int i = 0; i < 4; ++i)
        {
            files->RunWorkerPass();
            files->Update();
        }
    };

    Terrain t;
    Grid(t, 2);
    TerrainChunkTree& tree = t.GetChunkTree();
    const uint32_t    root = tree.GetRoots()[0];
    uint32_t          leaf[4];
    for (int c = 0; c < 4; ++c) leaf[tree.GetNode(uint32_t(tree.GetNode(root)->children[c]))->chunk] = uint32_t(tree.GetNode(root)->children[c]);
    const char* names[4] = {"pa", "pc", "pa", "missing"};
    for (int c = 0; c < 4; ++c) tree.SetNodeTextureName(leaf[c], 0, String(names[c]));
    const String pathA(String::ConcatCString(kernel.GetDataPath(), "Resources/Textures/pa.etc"));
    const uint32_t key = files->IsFileInPaks(pathA);
    ASSERT_NE(key, 0u);

    // The first asks for the preload; while it is pending no other name is preloaded.
    EXPECT_FALSE(tree.LoadNodeTextures(leaf[0]));
    EXPECT_STREQ(tree.GetPendingPreloadName().Chars(), "pa");
    EXPECT_NE(tree.GetNode(leaf[0])->flags & TerrainChunkTreeNode::kFlagTexture0Preloading, 0u);
    EXPECT_FALSE(tree.LoadNodeTextures(leaf[1]));
    EXPECT_STREQ(tree.GetPendingPreloadName().Chars(), "pa");
    cycle();
    ASSERT_TRUE(files->IsFilePreloaded(pathA));
    ASSERT_TRUE(tree.LoadNodeTextures(leaf[0]));
    GFXTexture* shared = tree.GetNode(leaf[0])->textures[0];
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(tree.GetNode(leaf[0])->textureKeys[0], key);
    EXPECT_EQ(tree.GetNode(leaf[0])->flags & TerrainChunkTreeNode::kFlagTexture0Preloading, 0u);
    EXPECT_TRUE(tree.GetPendingPreloadName().IsEmpty());
    // The same content: one texture, two users.
    ASSERT_TRUE(tree.LoadNodeTextures(leaf[2]));
    EXPECT_EQ(tree.GetNode(leaf[2])->textures[0], shared);
    EXPECT_EQ(tree.GetTextureUserCount(key), 2u);
    tree.ReleaseNodeTexture(leaf[0], 0);
    EXPECT_EQ(tree.FindTexture(key), shared) << "kept while a user is left";
    tree.ReleaseNodeTexture(leaf[2], 0);
    EXPECT_EQ(tree.FindTexture(key), nullptr);

    // Releasing a node whose file is being preloaded cancels the preload.
    EXPECT_FALSE(tree.LoadNodeTextures(leaf[1]));
    EXPECT_STREQ(tree.GetPendingPreloadName().Chars(), "pc");
    const String pathC(String::ConcatCString(kernel.GetDataPath(), "Resources/Textures/pc.etc"));
    EXPECT_TRUE(files->IsPreloadPending(pathC));
    tree.ReleaseNodeTexture(leaf[1], 0);
    EXPECT_TRUE(tree.GetPendingPreloadName().IsEmpty());
    cycle(); // the worker drops the cancelled request
    EXPECT_FALSE(files->IsPreloadPending(pathC));
    EXPECT_FALSE(files->IsFilePreloaded(pathC));

    // A file that nothing holds fails for good.
    for (int i = 0; i < 3 && !(tree.GetNode(leaf[3])->flags & Failed(0)); ++i)
    {
        tree.LoadNodeTextures(leaf[3]);
        cycle();
    }
    EXPECT_NE(tree.GetNode(leaf[3])->flags & Failed(0), 0u);
    EXPECT_EQ(tree.GetNode(leaf[3])->textures[0], nullptr);
}
// The same route with the file manager's own thread doing the preloads: each frame the tree
// asks once per node and the file manager moves finished work along, as a running game does.
TEST_F(TerrainTextureStreamingTest, PackFilesArePreloadedByTheFileManagersThread)
{
    FileManager* files = kernel.GetFileManager();
    const std::string pack = dir.Path() + "/threaded.dvk";
    ASSERT_TRUE(WriteTestPack(pack, {{"Resources/Textures/ta.etc", ETCFile(3)}, {"Resources/Textures/tb.etc", ETCFile(4)}}));
    PakFile* pak = VEK_NEW(PakFile, kMemoryTagCache);
    ASSERT_TRUE(pak->Open(String(pack.c_str()), false, nullptr, String("gam"), 0, nullptr, false));
    pak->SetEnabled(true);
    files->AddPakFile(pak);

    Terrain t;
    Grid(t, 2);
    TerrainChunkTree& tree = t.GetChunkTree();
    const uint32_t    root = tree.GetRoots()[0];
    uint32_t          leaf[4];
    for (int c = 0; c < 4; ++c) leaf[tree.GetNode(uint32_t(tree.GetNode(root)->children[c]))->chunk] = uint32_t(tree.GetNode(root)->children[c]);
    const char* names[4] = {"ta", "tb", "ta", "absent"};
    for (int c = 0; c < 4; ++c) tree.SetNodeTextureName(leaf[c], 0, String(names[c]));

    // Frames until every leaf has its texture or has failed (bounded in time).
    auto settled = [&]() {
        for (uint32_t n : leaf)
            if (!tree.GetNode(n)->textures[0] && !(tree.GetNode(n)->flags & Failed(0))) return false;
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int        frames   = 0;
    while (!settled() && std::chrono::steady_clock::now() < deadline)
    {
        for (uint32_t n : leaf)
            if (!tree.GetNode(n)->textures[0] && !(tree.GetNode(n)->flags & Failed(0))) tree.LoadNodeTextures(n);
        files->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++frames;
    }
    ASSERT_TRUE(settled()) << "after " << frames << " frames";
    EXPECT_GT(frames, 1) << "the preload took the thread's time";
    GFXTexture* a = tree.GetNode(leaf[0])->textures[0];
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(tree.GetNode(leaf[2])->textures[0], a) << "the same content: one texture";
    const uint32_t key = tree.GetNode(leaf[0])->textureKeys[0];
    EXPECT_NE(key, 0u);
    EXPECT_EQ(tree.GetTextureUserCount(key), 2u);
    EXPECT_NE(tree.GetNode(leaf[1])->textures[0], nullptr);
    EXPECT_NE(tree.GetNode(leaf[1])->textures[0], a);
    EXPECT_NE(tree.GetNode(leaf[3])->flags & Failed(0), 0u) << "no pack holds it";
    EXPECT_TRUE(tree.GetPendingPreloadName().IsEmpty());

    // Clear gives every texture back and leaves nothing pending.
    tree.Clear();
    EXPECT_TRUE(tree.GetPendingPreloadName().IsEmpty());
    EXPECT_EQ(tree.FindTexture(key), nullptr);
}

TEST_F(TerrainTextureStreamingTest, TheFirstGamesQualityOptionTakesEffectAtOnce)
{
    WriteTexture("mid");
    GFXTexture* held = Texture("mid"); // loaded already: the pack route finds it in one step
    ASSERT_NE(held, nullptr);
    Terrain t;
    Grid(t, 4);
    TerrainChunkTree& tree = t.GetChunkTree();
    const uint32_t    mid  = uint32_t(tree.GetNode(tree.GetRoots()[0])->children[0]);
    ASSERT_EQ(tree.GetNode(mid)->level, 1);
    tree.SetNodeTextureName(mid, 0, String("mid"));
    Game* game = VEK_NEW(Game, kMemoryTagNone);
    ASSERT_TRUE(kernel.GetGameFactory()->AddGame(game)); // released by the factory at shut-down
    game->SetOption(Game::kOptionTerrainsQuality, 4);
    Object* camera = Camera(Vector3(64, 40, 400));
    t.SetLODSwitchThreshold(2.0f);
    tree.Update(List(camera));
    EXPECT_EQ(tree.GetTextureQuality(), 4);
    ASSERT_TRUE(tree.IsTextureEligible(mid));
    ASSERT_TRUE(tree.LoadNodeTextures(mid));
    EXPECT_EQ(tree.GetNode(mid)->textures[0], held);
    game->SetOption(Game::kOptionTerrainsQuality, 5);
    tree.Update(List(camera));
    EXPECT_EQ(tree.GetTextureQuality(), 5);
    EXPECT_EQ(tree.GetNode(mid)->textures[0], nullptr) << "no longer eligible: released at once";
    held->Release();
}
// A stand-in for the client's cache behind the kernel's hooks: files it was asked for, by
// cache name, with the status the test gives them (-1 for a name never asked for).
struct FakeCache
{
    std::map<std::string, float>       status;
    std::map<std::string, std::string> urls;
    static void Add(const String& name, const String& uri, const String&, bool, void* self)
    {
        FakeCache& c           = *static_cast<FakeCache*>(self);
        c.urls[name.Chars()] = uri.Chars();
        if (!c.status.count(name.Chars())) c.status[name.Chars()] = 0.0f;
    }
    static float Status(const String& name, void* self)
    {
        FakeCache& c = *static_cast<FakeCache*>(self);
        auto       i = c.status.find(name.Chars());
        return i == c.status.end() ? -1.0f : i->second;
    }
    // The cache name of a file the terrain asked for.
    std::string Named(const std::string& part) const
    {
        for (const auto& u : urls)
            if (u.first.find(part) != std::string::npos) return u.first;
        return std::string();
    }
};

TEST_F(TerrainTextureStreamingTest, DownloadsGoThroughTheCache)
{
    WriteTexture("rock");
    WriteTexture("sand");
    FakeCache cache;
    kernel.SetCacheAddFileHook(&FakeCache::Add, &cache);
    kernel.SetCacheFileStatusHook(&FakeCache::Status, &cache);
    Terrain t;
    Grid(t, 2);
    t.SetStreamingURL(String("http://127.0.0.1:8000/base"));
    TerrainChunkTree& tree = t.GetChunkTree();
    const uint32_t    root = tree.GetRoots()[0];
    const uint32_t    a = uint32_t(tree.GetNode(root)->children[0]), b = uint32_t(tree.GetNode(root)->children[1]);
    const uint32_t    c = uint32_t(tree.GetNode(root)->children[2]);
    tree.SetNodeTextureName(a, 0, String("rock"));
    tree.SetNodeTextureName(b, 0, String("sand"));
    tree.SetNodeTextureName(c, 0, String("lost"));

    EXPECT_FALSE(tree.LoadNodeTextures(a));
    EXPECT_STREQ(tree.GetPendingDownload().Chars(), "rock.dds");
    const std::string rock = cache.Named("rock.dds");
    ASSERT_FALSE(rock.empty());
    EXPECT_EQ(cache.urls[rock], "http://127.0.0.1:8000/base/Resources/Textures/rock.dds");
    EXPECT_FALSE(tree.LoadNodeTextures(a)) << "still coming";
    EXPECT_FALSE(tree.LoadNodeTextures(b)) << "one download at a time";
    EXPECT_TRUE(cache.Named("sand").empty());
    cache.status[rock] = 1.0f;
    EXPECT_TRUE(tree.LoadNodeTextures(a));
    EXPECT_NE(tree.GetNode(a)->textures[0], nullptr);
    EXPECT_EQ(tree.GetNode(a)->textureKeys[0], 0u) << "downloads use no key";
    EXPECT_TRUE(tree.GetPendingDownload().IsEmpty());

    // A download that completes after its node left the list is forgotten by the next frame,
    // and found at once when the node asks again.
    EXPECT_FALSE(tree.LoadNodeTextures(b));
    cache.status[cache.Named("sand.dds")] = 1.0f;
    t.SetLODSwitchThreshold(2.0f); // only the root is listed
    tree.Update(List(Camera(Vector3(32, 40, 300))));
    EXPECT_TRUE(tree.GetPendingDownload().IsEmpty());
    EXPECT_TRUE(tree.LoadNodeTextures(b));
    EXPECT_NE(tree.GetNode(b)->textures[0], nullptr);

    // A file the server does not have.
    EXPECT_FALSE(tree.LoadNodeTextures(c));
    cache.status[cache.Named("lost.dds")] = -1.0f;
    EXPECT_FALSE(tree.LoadNodeTextures(c));
    EXPECT_NE(tree.GetNode(c)->flags & Failed(0), 0u);
    EXPECT_TRUE(tree.GetPendingDownload().IsEmpty());
    kernel.SetCacheAddFileHook(nullptr, nullptr);
    kernel.SetCacheFileStatusHook(nullptr, nullptr);
}

// A 4 x 4 DXT1 texture file of one level.
std::string DXT1File()
{
    std::string f(128, '\0');
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    f.replace(0, 4, "DDS ");
    put(4, 124);
    put(8, 0x1007);
    put(12, 4);
    put(16, 4);
    put(28, 1);
    put(76, 32);
    put(80, 0x04);
    f.replace(84, 4, "DXT1");
    put(108, 0x1000);
    const uint8_t block[8] = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0}; // red
    f.append(reinterpret_cast<const char*>(block), sizeof(block));
    return f;
}

// The download route through the client's own cache manager behind the kernel's hooks, with
// the streaming address a folder of the data directory: the cache serves those files complete,
// and its file hook hands them to the resource factory.
TEST_F(TerrainTextureStreamingTest, DownloadsThroughTheClientsCacheManager)
{
    std::filesystem::create_directories(dir.Path() + "/mirror/Resources/Textures");
    {
        const std::string dds = DXT1File();
        std::FILE* f = std::fopen((dir.Path() + "/mirror/Resources/Textures/dunes.dds").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(dds.data(), 1, dds.size(), f);
        std::fclose(f);
    }
    NetworkManager network;
    ASSERT_TRUE(network.Init(&kernel, nullptr));
    CacheManager cache;
    cache.Init(&network, &kernel);
    cache.ChangeSite(String());

    Terrain t;
    Grid(t, 2);
    t.SetStreamingURL(String(("file://" + dir.Path() + "/mirror").c_str()));
    TerrainChunkTree& tree = t.GetChunkTree();
    const uint32_t    root = tree.GetRoots()[0];
    const uint32_t    a = uint32_t(tree.GetNode(root)->children[0]), c = uint32_t(tree.GetNode(root)->children[1]);
    tree.SetNodeTextureName(a, 0, String("dunes"));
    tree.SetNodeTextureName(c, 0, String("lost"));

    // Frames of one node until it has its texture or has failed (bounded in time); the file
    // manager moves the cache's work along.
    auto frames = [&](uint32_t node) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int        count    = 0;
        while (!tree.GetNode(node)->textures[0] && !(tree.GetNode(node)->flags & Failed(0)) &&
               std::chrono::steady_clock::now() < deadline)
        {
            tree.LoadNodeTextures(node);
            kernel.GetFileManager()->Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ++count;
        }
        return count;
    };
    // The first step hands the cache name and the address to the cache.
    EXPECT_FALSE(tree.LoadNodeTextures(a));
    EXPECT_STREQ(tree.GetPendingDownload().Chars(), "dunes.dds");
    const String cacheName = kernel.GetCacheFileName(String("dunes.dds"));
    CacheEntry*  entry     = cache.FindEntry(cacheName);
    ASSERT_NE(entry, nullptr) << "the cache holds the request";
    EXPECT_STREQ(entry->GetPath().Chars(), (dir.Path() + "/mirror/Resources/Textures/dunes.dds").c_str());
    EXPECT_GE(frames(a), 1);
    GFXTexture* dunes = tree.GetNode(a)->textures[0];
    ASSERT_NE(dunes, nullptr) << "loaded through the cache's file hook";
    EXPECT_EQ(dunes->GetWidth(), 4);
    EXPECT_EQ(tree.GetNode(a)->flags & Failed(0), 0u);
    EXPECT_TRUE(tree.GetPendingDownload().IsEmpty()) << "the finished download is forgotten";

    // A file the address does not have fails on the second step.
    EXPECT_FALSE(tree.LoadNodeTextures(c));
    EXPECT_EQ(tree.GetNode(c)->flags & Failed(0), 0u);
    EXPECT_FALSE(tree.LoadNodeTextures(c));
    EXPECT_NE(tree.GetNode(c)->flags & Failed(0), 0u);
    EXPECT_EQ(tree.GetNode(c)->textures[0], nullptr);
    EXPECT_TRUE(tree.GetPendingDownload().IsEmpty());
    tree.Clear();
    network.Shutdown();
}

// The same route over HTTP: the streaming address is a loopback server, the cache queues its
// GET requests through the network manager's connections and stores the answers in the cache
// directory, and its file hook hands the stored bytes (after the cache's own header) to the
// resource factory. The server's 404 fails the layer for good.
TEST_F(TerrainTextureStreamingTest, DownloadsFromAnHTTPServerThroughTheClientsCacheManager)
{
    HTTPTestServer server;
    ASSERT_TRUE(server.Start());
    NetworkManager network;
    ASSERT_TRUE(network.Init(&kernel, nullptr));
    network.SetSocketTimeout(5);
    CacheManager cache;
    cache.Init(&network, &kernel);
    cache.ChangeSite(String());
    const std::string dds = DXT1File();
    const std::string length = "Content-Length: " + std::to_string(dds.size());
    server.Expect(HTTPTestServer::Answer("200 OK", { "Last-Modified: Mon", length }, dds));
    // The second file arrives in two pieces, so the tree sees it under way.
    server.Expect({ HTTPTestServer::Send(HTTPTestServer::Response("200 OK", { length }, dds.substr(0, 50))), HTTPTestServer::Pause(500),
                    HTTPTestServer::Send(dds.substr(50)), HTTPTestServer::Close() });
    server.Expect(HTTPTestServer::Answer("404 Not Found", { "Content-Length: 9" }, "not found"));

    Terrain t;
    Grid(t, 2);
    t.SetStreamingURL(String(server.URL("/stream/").c_str()));
    TerrainChunkTree& tree = t.GetChunkTree();
    const uint32_t    root = tree.GetRoots()[0];
    const uint32_t    a = uint32_t(tree.GetNode(root)->children[0]), b = uint32_t(tree.GetNode(root)->children[1]);
    const uint32_t    c = uint32_t(tree.GetNode(root)->children[2]);
    tree.SetNodeTextureName(a, 0, String("dunes"));
    tree.SetNodeTextureName(b, 0, String("ridge"));
    tree.SetNodeTextureName(c, 0, String("lost"));

    // Network and file manager frames until done() holds (bounded in time).
    auto pump = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline)
        {
            network.Update();
            kernel.GetFileManager()->Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    };
    // Frames of one node until it has its texture or has failed.
    auto frames = [&](uint32_t node) {
        int count = 0;
        pump([&] {
            if (tree.GetNode(node)->textures[0] || (tree.GetNode(node)->flags & Failed(0))) return true;
            tree.LoadNodeTextures(node);
            ++count;
            return false;
        });
        return count;
    };
    auto request = [&](size_t i) {
        EXPECT_TRUE(server.WaitForRequests(i + 1, 2000));
        const std::vector<std::string> all = server.Requests();
        return i < all.size() ? all[i].substr(0, all[i].find('\r')) : std::string();
    };

    // The first step asks the cache, which sends the GET at once.
    EXPECT_FALSE(tree.LoadNodeTextures(a));
    EXPECT_STREQ(tree.GetPendingDownload().Chars(), "dunes.dds");
    const String dunesName = kernel.GetCacheFileName(String("dunes.dds"));
    CacheEntry*  entry     = cache.FindEntry(dunesName);
    ASSERT_NE(entry, nullptr) << "the cache holds the request";
    EXPECT_EQ(network.GetHTTPConnectionManager()->CountQueuedRequests() + network.GetHTTPConnectionManager()->CountBusyChannels(), 1u);
    EXPECT_GE(frames(a), 1);
    GFXTexture* dunes = tree.GetNode(a)->textures[0];
    ASSERT_NE(dunes, nullptr) << "loaded from the stored download";
    EXPECT_EQ(dunes->GetWidth(), 4);
    EXPECT_EQ(tree.GetNode(a)->flags & Failed(0), 0u);
    EXPECT_TRUE(tree.GetPendingDownload().IsEmpty()) << "the finished download is forgotten";
    EXPECT_EQ(request(0), "GET /stream/Resources/Textures/dunes.dds HTTP/1.0");
    const std::string stored = cache.GetCacheFilePath(dunesName).Chars();
    EXPECT_EQ(entry->GetPath().Chars(), stored) << "the download lands in the cache directory";
    {
        std::FILE* f = std::fopen(stored.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::string bytes;
        char        block[256];
        for (size_t n; (n = std::fread(block, 1, sizeof(block), f)) > 0;) bytes.append(block, n);
        std::fclose(f);
        ASSERT_GT(bytes.size(), dds.size());
        EXPECT_EQ(bytes.substr(bytes.size() - dds.size()), dds) << "the cache's header, then the file served";
    }

    // A download under way keeps the node waiting; one that completes while its node is out of
    // the list is forgotten by the next frame, and the node finds it at once when it asks
    // again, without a second request.
    EXPECT_FALSE(tree.LoadNodeTextures(b));
    const String ridgeName = kernel.GetCacheFileName(String("ridge.dds"));
    CacheEntry*  ridge     = cache.FindEntry(ridgeName);
    ASSERT_NE(ridge, nullptr);
    ASSERT_TRUE(pump([&] { return ridge->GetReceived() > 0; }));
    EXPECT_FALSE(tree.LoadNodeTextures(b)) << "still coming";
    EXPECT_STREQ(tree.GetPendingDownload().Chars(), "ridge.dds");
    EXPECT_EQ(tree.GetNode(b)->flags & Failed(0), 0u);
    ASSERT_TRUE(pump([&] { return cache.GetFileStatus(ridgeName, true) == 1.0f; }));
    t.SetLODSwitchThreshold(2.0f); // only the root is listed
    tree.Update(List(Camera(Vector3(32, 40, 300))));
    EXPECT_TRUE(tree.GetPendingDownload().IsEmpty());
    EXPECT_TRUE(tree.LoadNodeTextures(b));
    ASSERT_NE(tree.GetNode(b)->textures[0], nullptr);
    EXPECT_EQ(tree.GetNode(b)->textures[0]->GetWidth(), 4);
    EXPECT_EQ(request(1), "GET /stream/Resources/Textures/ridge.dds HTTP/1.0");

    // A file the server does not have: the 404 fails the layer, and it is not asked again.
    EXPECT_FALSE(tree.LoadNodeTextures(c));
    EXPECT_EQ(tree.GetNode(c)->flags & Failed(0), 0u) << "not before the server answers";
    EXPECT_GE(frames(c), 1);
    EXPECT_NE(tree.GetNode(c)->flags & Failed(0), 0u);
    EXPECT_EQ(tree.GetNode(c)->textures[0], nullptr);
    EXPECT_TRUE(tree.GetPendingDownload().IsEmpty());
    EXPECT_EQ(request(2), "GET /stream/Resources/Textures/lost.dds HTTP/1.0");
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_FALSE(tree.LoadNodeTextures(c));
        network.Update();
    }
    EXPECT_EQ(server.Connections(), 3) << "a failed layer is never asked for again";
    tree.Clear();
}
} // namespace
