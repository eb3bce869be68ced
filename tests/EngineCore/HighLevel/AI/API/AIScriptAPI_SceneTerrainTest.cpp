/*
 * Exercises the scene package's terrain entries through Lua and through the native functions:
 * height and normal at a point, texture status, drawing settings and vegetation layers. The
 * fixture loads a small terrain from bytes built here, with heights and normals that can be worked
 * out by hand. Queries are compared with those numbers or with the terrain's own answer. Settings
 * are followed further, into the next drawn frame, by way of visible nodes, vertex counts and
 * texture stages. The last test lets a model's handler walk an object across two chunks.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <filesystem>
#include <limits>
#include <lua.hpp>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Rendering/DrawWatch.h"
#include "EngineCore/HighLevel/Rendering/RendererSceneFixture.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainChunkTree.h"
#include "EngineCore/HighLevel/Terrain/TerrainSectionWriter.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "support/AIScriptKit.h"
#include "support/ScriptCallRunner.h"
#include "PackageLookup.h"

using ScriptCallRunner::Arg;
using ScriptCallRunner::Result;
using ScriptCallRunner::Results;

namespace
{
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const char* How(bool native) { return native ? "native " : "Lua "; }
Result N(double v) { return Result::Number(v); }
// The answer of getTerrainNormal where there is no terrain, no chunk samples or no valid scene.
const Results kUp = {N(0), N(1), N(0)};

// Chunk 0's 3 x 3 samples: sample (a, b), column a along x and row b along z, at index
// 3a + b, has the height 3a + b and its own normal; samples 0 and 3 point opposite ways.
const int8_t kNormals[9][3] = {{0, 127, 0},  {50, 100, 0},  {0, 100, 50},  {0, -127, 0}, {-50, 100, 0},
                               {0, 100, -50}, {30, 90, 30}, {-30, 90, 30}, {30, 90, -30}};

// Builds the bytes of chunk 0's grid record: a short head that ends with the sample count 9, then
// seven bytes per sample, four for the height and one for each part of the normal. The cast to
// uint8_t keeps the bit pattern, so -127 is written as 129.
std::string ChunkZeroGrid()
{
    std::string r = U8(0) + U8(3) + U8(1) + U8(0) + U8(0) + U16(9);
    for (int s = 0; s < 9; ++s)
        r += F32(float(s)) + U8(uint8_t(kNormals[s][0])) + U8(uint8_t(kNormals[s][1])) + U8(uint8_t(kNormals[s][2]));
    return r;
}

// A current game with the scene package open over the Mesa renderer, and a scene with a
// terrain of 2 x 2 chunks of side 16 over x and z from 0 to 32: chunk 0 as above, chunks 1
// and 2 flat at 10 and 20, chunk 3 without samples; one billboard layer planted with nine
// instances on chunk 0. The fixture's camera looks down -z from the origin, away from it.
class SceneTerrainPackage : public RendererSceneFixture
{
protected:
    // The scene is built from the terrain down to the vegetation, since each part refers to the
    // one before: chunks come from Load, a layer has to take in a chunk before instances can be
    // planted there, and the instances are placed relative to that chunk.
    void SetUp() override
    {
        RendererSceneFixture::SetUp();
        // A fatal failure in the base's SetUp does not stop this function by itself, and the
        // members used below would not be ready.
        if (HasFatalFailure()) return;
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        ASSERT_TRUE(host->OpenPackage(FindPackage("scene")));
        scene->SetActiveCamera(camera);

        TestSection s;
        // Box entries 0 to 2 are the minimum and 3 to 5 the maximum corner, so x and z end at 32,
        // which is two chunks of 16.
        s.box[1]  = -1.0f;
        s.box[3]  = s.box[5] = 32.0f;
        s.box[4]  = 9.0f;
        s.columns = s.rows = 2;
        for (int i = 0; i < 4; ++i)
        {
            TestChunk c{};
            // The chunk number runs along x first: chunk 1 starts at (16, 0), chunk 2 at (0, 16)
            // and chunk 3 at (16, 16). The last one gets no grid.
            c.x0   = 16.0f * float(i % 2);
            c.z0   = 16.0f * float(i / 2);
            c.size = 16.0f;
            if (i == 0) c.grid = ChunkZeroGrid();
            else if (i < 3) c.grid = GridRecord(2, [i](int, int) { return 10.0f * float(i); });
            s.chunks.push_back(c);
        }
        ASSERT_TRUE(scene->CreateTerrain());
        terrain = scene->GetTerrain();
        TerrainRecordBytes io;
        ASSERT_TRUE(terrain->Load(io.Reading(SectionBody(s))));
        ASSERT_EQ(terrain->GetChunkCount(), 4u);

        int32_t index = -1;
        ASSERT_TRUE(terrain->AddVegetationLayer(index));
        // Points at the terrain's own layer, so tests read and change its fields directly. It is
        // borrowed and must not be released.
        layer                  = terrain->GetVegetationLayer(0);
        layer->kind            = TerrainVegetationLayer::kKindBillboards;
        layer->billboardWidth  = 1.0f;
        layer->billboardHeight = 1.0f;
        layer->viewDistance    = 1000.0f;
        layer->flags           = 0x41; // bits of its own, which the visibility switch keeps
        terrain->SetVegetationLayerTexture(0, White());
        ASSERT_TRUE(terrain->AddChunkToVegetationLayer(0, 0));
        // Instances are given relative to the chunk's object, so its position is subtracted from
        // the world position that is wanted.
        const Vector3 q = terrain->GetChunk(0)->GetObject()->GetTransform().GetGlobalTranslation();
        // Three rows of three at 4, 8 and 12 along x and z. Instance 5, for example, has 5 % 3 = 2
        // and 5 / 3 = 1 and stands at x 12, z 8.
        for (int k = 0; k < 9; ++k)
            ASSERT_TRUE(terrain->AddVegetationInstance(0, 0, Vector3(4.0f + float(k % 3) * 4.0f, 9.0f, 4.0f + float(k / 3) * 4.0f) - q,
                                                       Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1), 1.0f, 0xFFFFFFFFu));
    }
    // Empties the scene while the game still exists, then drops the game, and leaves the rest to
    // the base. The null tests matter when SetUp stopped early.
    void TearDown() override
    {
        if (scene) scene->SetActiveCamera(nullptr);
        if (scene) scene->Clear();
        kernel.SetCurrentGame(nullptr);
        if (game) game->Release();
        RendererSceneFixture::TearDown();
    }
    // A white 2 x 2 texture for the vegetation layer. The pointer is also put into the fixture's
    // `textures` list, so the caller does not release it. EXPECT is used because ASSERT cannot
    // stand in a function that returns a value.
    GFXTexture* White()
    {
        const uint8_t texels[4 * 4] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
        GFXTexture*   texture = GFXTexture::CreateResource();
        EXPECT_TRUE(texture->Create(2, 2, 1, GFXTexture::kUsageStatic, 0, 0, texels, sizeof(texels), GFXTexture::kFormatRGBA, 1));
        textures.push_back(texture);
        return texture;
    }
    Results Run(const char* entry, std::vector<Arg> args, bool native)
    {
        return ScriptCallRunner::Run(*host, "scene", ScriptCallRunner::Call{entry, std::move(args)}, native);
    }
    Arg S() { return Arg::Handle(AIScriptHost::kHandleScene, scene); }
    // The camera at the place, looking down -z; the terrain's pass uses the view the camera
    // had when the frame starts.
    void Aim(const Vector3& at)
    {
        camera->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        camera->UpdateGlobalTransform(true);
        camera->GetCameraAttributes()->UpdateProjection(1.0f, 0);
    }
    // Above the terrain's far side, looking across it.
    void LookAtTheTerrain() { Aim(Vector3(8.0f, 12.0f, 44.0f)); }
    // The vertices one frame draws.
    uint32_t FrameVertices()
    {
        const uint32_t before = d->GetRunningFrameStatistics().vertices;
        EXPECT_EQ(renderer->Render(scene, true), 1u);
        return d->GetRunningFrameStatistics().vertices - before;
    }

    Game*                   game    = nullptr;
    AIScriptHost*           host    = nullptr;
    Terrain*                terrain = nullptr;
    TerrainVegetationLayer* layer   = nullptr;
};

// The blend of chunk 0's sample normals at (x, z) by the terrain's weights, normalised.
Vector3 BlendedNormal(float x, float z)
{
    // Samples are 8 apart, so a position is divided by 8: x 13 gives 1.625, which lies between
    // columns 1 and 2 with a weight of 0.625 for column 2.
    const float fx = x / 16.0f * 2.0f, fz = z / 16.0f * 2.0f;
    // The indices are held at 2, the last sample. At x 16 both columns are 2, and the weight is
    // set to 1 to match.
    const int   ix0 = std::min(int(fx), 2), ix1 = std::min(ix0 + 1, 2), iz0 = std::min(int(fz), 2), iz1 = std::min(iz0 + 1, 2);
    const float wx = ix0 == ix1 ? 1.0f : fx - float(ix0), wz = iz0 == iz1 ? 1.0f : fz - float(iz0);
    float       v[3];
    for (int k = 0; k < 3; ++k)
    {
        auto at = [&](int a, int b) { return float(kNormals[3 * a + b][k]) / 127.0f; };
        v[k]    = wx * (wz * at(ix1, iz1) + (1 - wz) * at(ix1, iz0)) + (1 - wx) * (wz * at(ix0, iz1) + (1 - wz) * at(ix0, iz0));
    }
    return Vector3(v[0], v[1], v[2]).GetNormalized();
}
} // namespace

// Heights in chunk 0 follow 3a + b, with a = x / 8 and b = z / 8, and blending keeps that exact
// between samples. The edges of the box belong to it, and points outside it or not a number give
// nil.
TEST_F(SceneTerrainPackage, HeightAndNormalAtAPoint)
{
    const Result none = Result::Nil();
    struct Case
    {
        const char* what;
        float       x, z;
        Result      height;
    };
    // (4, 8) has a 0.5 and b 1, which gives 2.5; (8, 4) has a 1 and b 0.5, which gives 3.5. At x
    // 32 the point falls into chunk 1, flat at 10, and at z 32 into chunk 2, flat at 20.
    const Case cases[] = {
        {"a sample", 8, 8, N(4)},
        {"halfway along x", 4, 8, N(2.5)},
        {"halfway along z", 8, 4, N(3.5)},
        {"the box's minimum x", 0, 8, N(1)},
        {"the box's minimum z", 8, 0, N(3)},
        {"the box's maximum x", 32, 8, N(10)},
        {"the box's maximum z", 8, 32, N(20)},
        {"a chunk without samples", 24, 24, N(0)},
        {"just before the box", -0.001f, 8, none},
        {"just beyond the box", 32.001f, 8, none},
        {"beyond along z", 8, 32.001f, none},
        {"x not a number", kNaN, 8, none},
        {"z not a number", 8, kNaN, none},
    };
    for (bool native : {false, true})
        for (const Case& c : cases)
        {
            const Results height = Run("getTerrainHeight", {S(), c.x, c.z}, native);
            ASSERT_EQ(height.size(), 1u) << How(native) << c.what;
            // Nil carries no number, so it is compared as a whole, while numbers are allowed a
            // small difference.
            if (c.height.type == Result::kNil) EXPECT_EQ(height[0], c.height) << How(native) << c.what;
            else EXPECT_NEAR(height[0].number, c.height.number, 1e-5) << How(native) << c.what;
            // Where there is no height, and in the chunk without samples, the normal is up.
            if (c.height.type == Result::kNil || c.x == 24)
            {
                EXPECT_EQ(Run("getTerrainNormal", {S(), c.x, c.z}, native), kUp) << How(native) << c.what;
            }
            // The terrain's own answer, by the same path.
            float own = -1;
            // The script's nil has to agree with the terrain's own failure to give a height.
            EXPECT_EQ(terrain->GetHeight(c.x, c.z, own), c.height.type != Result::kNil) << c.what;
        }

    // Normals: the samples' normals blended and normalised; two that cancel give (0, 0, 0).
    for (bool native : {false, true})
    {
        // (8, 8) lies on sample 4, whose bytes (-50, 100, 0) give about (-0.447, 0.894, 0). The
        // other points lie between samples and use all four weights.
        for (const Vector3& p : {Vector3(2, 0, 2), Vector3(8, 0, 8), Vector3(13, 0, 5), Vector3(6, 0, 11)})
        {
            const Results got = Run("getTerrainNormal", {S(), p.x, p.z}, native);
            ASSERT_EQ(got.size(), 3u);
            const Vector3 want = BlendedNormal(p.x, p.z);
            EXPECT_NEAR(got[0].number, want.x, 1e-5) << How(native) << p.x << ", " << p.z;
            EXPECT_NEAR(got[1].number, want.y, 1e-5) << How(native) << p.x << ", " << p.z;
            EXPECT_NEAR(got[2].number, want.z, 1e-5) << How(native) << p.x << ", " << p.z;
            EXPECT_NEAR(std::sqrt(got[0].number * got[0].number + got[1].number * got[1].number + got[2].number * got[2].number), 1.0, 1e-5);
        }
        // x 4 is halfway between samples 0 and 3, whose normals are (0, 1, 0) and (0, -1, 0).
        // Their mean is zero, and normalising it has to give zeros instead of dividing by a length
        // of 0.
        EXPECT_EQ(Run("getTerrainNormal", {S(), 4, 0}, native), Results({N(0), N(0), N(0)})) << How(native);
    }
}

// The status is 0 before the first drawing and afterwards the share of the visible nodes' textures
// that have arrived, from 0 to 1.
TEST_F(SceneTerrainPackage, StatusOfTheTexturesTheDrawingWaitsFor)
{
    // Nothing drawn yet.
    for (bool native : {false, true}) EXPECT_EQ(Run("getTerrainStatus", {S()}, native), Results{N(0)}) << How(native);
    // A terrain without chunks has no node to see: 1 after its first drawing.
    {
        Scene* bare = kernel.GetSceneFactory()->NewScene(String("Bare"));
        ASSERT_NE(bare, nullptr);
        ASSERT_TRUE(bare->CreateTerrain());
        // Gives the empty terrain a tree, so that it can be drawn although there are no chunks to
        // put into it.
        bare->GetTerrain()->BuildDefaultTree();
        Object* eye = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeCamera, 0);
        ASSERT_TRUE(bare->AddObject(eye));
        // The scene keeps the camera after AddObject, so the test's own reference can go straight
        // away.
        eye->Release();
        bare->SetActiveCamera(eye);
        const Arg b = Arg::Handle(AIScriptHost::kHandleScene, bare);
        for (bool native : {false, true}) EXPECT_EQ(Run("getTerrainStatus", {b}, native), Results{N(0)}) << How(native);
        ASSERT_EQ(renderer->Render(bare, true), 1u);
        // No node is visible, so there is nothing to wait for, and the status has to come out as 1
        // and not as a division of 0 by 0.
        EXPECT_TRUE(bare->GetTerrain()->GetChunkTree().GetVisibleNodes().IsEmpty());
        for (bool native : {false, true}) EXPECT_EQ(Run("getTerrainStatus", {b}, native), Results{N(1)}) << How(native);
        bare->SetActiveCamera(nullptr);
        bare->Clear();
        bare->Release();
    }

    // Four leaves in view whose textures come one per drawing, the root's there already.
    std::filesystem::create_directories(dir.File("Resources/Textures"));
    const uint8_t pixels[4 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    TerrainChunkTree& tree = terrain->GetChunkTree();
    ASSERT_EQ(tree.GetRoots().GetCount(), 1u);
    const uint32_t root = tree.GetRoots()[0];
    std::vector<Resource*> held;
    // Texture 0 goes to the root and 1 to 4 go to its children, one each. `held` keeps a reference
    // to each until the end.
    for (int k = 0; k < 5; ++k)
    {
        const std::string name = "part" + std::to_string(k);
        ASSERT_TRUE(ImageUtils::WriteTGA(dir.File("Resources/Textures/" + name + ".tga").c_str(), 2, 2, 3, pixels, false, false));
        held.push_back(factory->GetResource(kResourceTypeTexture, String(name.c_str())));
        ASSERT_NE(held.back(), nullptr);
        if (k == 0) tree.SetNodeTextureName(root, 0, String(name.c_str()));
        else tree.SetNodeTextureName(uint32_t(tree.GetNode(root)->children[k - 1]), 0, String(name.c_str()));
    }
    // The root's texture is loaded by hand, so the four leaves are the ones left to wait for.
    ASSERT_TRUE(tree.LoadNodeTextures(root));
    // A threshold of 0 splits the root, which brings all four leaves into view.
    terrain->SetLODSwitchThreshold(0.0f);
    LookAtTheTerrain();
    const float wanted[] = {0.25f, 0.5f};
    // One texture arrives with each drawing, so the status goes from 1 of 4 to 2 of 4. Asking
    // twice between two drawings, once per way of calling, must not move it on.
    for (float w : wanted)
    {
        ASSERT_EQ(renderer->Render(scene, true), 1u);
        ASSERT_EQ(tree.GetVisibleNodes().GetCount(), 4u);
        for (bool native : {false, true}) EXPECT_EQ(Run("getTerrainStatus", {S()}, native), Results{N(w)}) << How(native);
    }
    for (Resource* r : held) r->Release();
}

// Each setting is followed to where it takes effect: the filtering mode to the chunk material, and
// the threshold to the nodes chosen for drawing.
TEST_F(SceneTerrainPackage, DrawingSettings)
{
    LookAtTheTerrain();
    for (bool native : {false, true})
    {
        // The chunk material takes the mode's low byte at the next terrain pass.
        EXPECT_TRUE(Run("setTerrainTextureFilteringMode", {S(), 258}, native).empty());
        EXPECT_EQ(terrain->GetTextureFilteringMode(), 2) << How(native);
        ASSERT_EQ(renderer->Render(scene, true), 1u);
        EXPECT_EQ(renderer->GetHelperMaterial4()->GetTextureFilteringMode(), 2) << How(native);
        // A negative number becomes 0 and does not wrap to 255.
        Run("setTerrainTextureFilteringMode", {S(), -1}, native);
        EXPECT_EQ(terrain->GetTextureFilteringMode(), 0) << How(native);
        // Mode 1 and, further down, threshold 0.5 are what the terrain starts with, so the second
        // pass begins like the first.
        terrain->SetTextureFilteringMode(1);

        // The threshold in the terrain and its tree: 1.5 never splits a root, 0 splits to the leaves.
        Run("setTerrainLODSwitchThreshold", {S(), 1.5}, native);
        EXPECT_EQ(terrain->GetLODSwitchThreshold(), 1.5f) << How(native);
        // The threshold exists twice, in the terrain and in its tree, and choosing nodes depends
        // on the tree's copy. The setter has to keep both equal.
        EXPECT_EQ(terrain->GetChunkTree().GetLODThreshold(), 1.5f) << How(native);
        ASSERT_EQ(renderer->Render(scene, true), 1u);
        ASSERT_EQ(terrain->GetChunkTree().GetVisibleNodes().GetCount(), 1u) << How(native);
        EXPECT_EQ(uint32_t(terrain->GetChunkTree().GetVisibleNodes()[0].node), terrain->GetChunkTree().GetRoots()[0]) << How(native);
        Run("setTerrainLODSwitchThreshold", {S(), 0}, native);
        EXPECT_EQ(terrain->GetChunkTree().GetLODThreshold(), 0.0f) << How(native);
        ASSERT_EQ(renderer->Render(scene, true), 1u);
        EXPECT_EQ(terrain->GetChunkTree().GetVisibleNodes().GetCount(), 4u) << How(native);
        // A node with a chunk number is a leaf; the count of 4 alone would not show which nodes
        // were chosen.
        for (const TerrainVisibleNode& v : terrain->GetChunkTree().GetVisibleNodes())
            EXPECT_GE(terrain->GetChunkTree().GetNode(uint32_t(v.node))->chunk, 0) << How(native) << "a leaf";
        // Comparisons with NaN are false, so the test for splitting fails and the root is drawn
        // whole, just as with 1.5.
        Run("setTerrainLODSwitchThreshold", {S(), kNaN}, native);
        EXPECT_TRUE(std::isnan(terrain->GetLODSwitchThreshold())) << How(native) << "stored as given";
        ASSERT_EQ(renderer->Render(scene, true), 1u);
        EXPECT_EQ(terrain->GetChunkTree().GetVisibleNodes().GetCount(), 1u) << How(native) << "NaN never splits";
        terrain->SetLODSwitchThreshold(0.5f);
    }
}

// Vertex counts show what the layer adds to a frame: a billboard takes six vertices, so nine
// instances make 54 and three make 18. Layer numbers outside the list must be ignored.
TEST_F(SceneTerrainPackage, VegetationLayerSettingsReachTheNextFrame)
{
    LookAtTheTerrain();
    for (bool native : {false, true})
    {
        EXPECT_EQ(Run("getTerrainVegetationLayerCount", {S()}, native), Results{N(1)}) << How(native);
        // What the frame draws besides the layer, then with it: six vertices per instance.
        Run("setTerrainVegetationLayerVisible", {S(), -1, Arg::Bool(false)}, native);
        EXPECT_EQ(layer->flags, 0x43) << How(native) << "bit 0x02 of layer 0, the others kept";
        // The baseline for both comparisons below. It stays valid because the camera and the rest
        // of the scene do not change between these frames.
        const uint32_t without = FrameVertices();
        Run("setTerrainVegetationLayerVisible", {S(), 0, Arg::Bool(true)}, native);
        EXPECT_EQ(layer->flags, 0x41) << How(native);
        EXPECT_EQ(FrameVertices() - without, 9u * 6u) << How(native) << "all nine instances";
        Run("setTerrainVegetationLayerMaxVisibleInstances", {S(), 0, 3}, native);
        EXPECT_EQ(layer->maxVisibleInstances, 3u) << How(native);
        EXPECT_EQ(FrameVertices() - without, 3u * 6u) << How(native) << "three of them";
        // An index equal to the count changes nothing.
        Run("setTerrainVegetationLayerMaxVisibleInstances", {S(), 1, 7}, native);
        Run("setTerrainVegetationLayerVisible", {S(), 1, Arg::Bool(false)}, native);
        Run("setTerrainVegetationLayerTextureFilteringMode", {S(), 1, 2}, native);
        EXPECT_EQ(layer->maxVisibleInstances, 3u) << How(native);
        EXPECT_EQ(layer->flags, 0x41) << How(native);

        // The filtering byte, which the vegetation draw hands to its texture stage.
        for (const auto& mode : {std::make_pair(257, 1), std::make_pair(3, 3)})
        {
            Run("setTerrainVegetationLayerTextureFilteringMode", {S(), 0, mode.first}, native);
            EXPECT_EQ(layer->textureFilteringMode, mode.second) << How(native);
            std::vector<std::pair<uint8_t, uint8_t>> filters;
            {
                // Called for draws during the frame. It skips those outside the vegetation mode
                // and copies the filters at that moment, because the stage may be set differently
                // again by the time Render returns.
                DrawWatch watch([&] {
                    if (!d->GetDynamicMode(GFXDevice::kDynamicModeVegetation).on) return;
                    const GFXTextureStage& stage = GFXDeviceContext::GetCurrent()->GetTextureStage(0);
                    filters.emplace_back(stage.minFilter, stage.magFilter);
                });
                ASSERT_EQ(renderer->Render(scene, true), 1u);
            }
            // One layer on one chunk makes a single draw, so there is one pair to compare.
            ASSERT_EQ(filters.size(), 1u) << How(native);
            const std::pair<uint8_t, uint8_t> bilinear(GFXDeviceContext::kMinFilterNearestMipmap2, GFXDeviceContext::kMagFilterLinear);
            const std::pair<uint8_t, uint8_t> nearest(GFXDeviceContext::kMinFilterNoMipmap, GFXDeviceContext::kMagFilterNearest);
            EXPECT_EQ(filters[0], mode.second == 1 ? bilinear : nearest) << How(native) << mode.first;
        }
        // Lifts the limit of three again, so that the native pass sees all nine instances.
        layer->maxVisibleInstances = 1000000;
    }

    // A terrain without vegetation counts none.
    terrain->RemoveAllVegetationLayers();
    for (bool native : {false, true}) EXPECT_EQ(Run("getTerrainVegetationLayerCount", {S()}, native), Results{N(0)}) << How(native);
}

// Seven scene arguments without a usable terrain: a scene that has none, nil, handles that lead to
// no scene, the handle of an object, and a plain number. Getters answer neutrally and setters do
// nothing.
TEST_F(SceneTerrainPackage, ScenesWithoutTerrainAndInvalidHandles)
{
    Scene* bare = kernel.GetSceneFactory()->NewScene(String("Bare"));
    ASSERT_NE(bare, nullptr);
    const uint32_t sceneless = host->RegisterHandle(AIScriptHost::kHandleScene, nullptr, false);
    const std::vector<Arg> subjects = {Arg::Handle(AIScriptHost::kHandleScene, bare), Arg::Nil(), Arg::RawHandle(0),
                                       Arg::RawHandle(sceneless), Arg::RawHandle(sceneless + 100),
                                       Arg::Handle(AIScriptHost::kHandleObject, camera), 1};
    struct Case
    {
        const char*      entry;
        std::vector<Arg> rest;
        Results          want;
    };
    // -1 tells a missing terrain apart from the status 0 of one that has not been drawn. The
    // setters' values differ from those of the fixture's terrain, such as 7 against a threshold of
    // 0.5.
    const Case cases[] = {
        {"getTerrainHeight", {8, 8}, {Result::Nil()}},
        {"getTerrainNormal", {8, 8}, kUp},
        {"getTerrainStatus", {}, {N(-1)}},
        {"getTerrainVegetationLayerCount", {}, {N(0)}},
        {"setTerrainTextureFilteringMode", {0}, {}},
        {"setTerrainLODSwitchThreshold", {7}, {}},
        {"setTerrainVegetationLayerMaxVisibleInstances", {0, 1}, {}},
        {"setTerrainVegetationLayerVisible", {0, Arg::Bool(false)}, {}},
        {"setTerrainVegetationLayerTextureFilteringMode", {0, 0}, {}},
    };
    for (bool native : {false, true})
        for (size_t k = 0; k < subjects.size(); ++k)
            for (const Case& c : cases)
            {
                std::vector<Arg> args = {subjects[k]};
                args.insert(args.end(), c.rest.begin(), c.rest.end());
                EXPECT_EQ(Run(c.entry, args, native), c.want) << How(native) << c.entry << " scene argument " << k;
            }
    // The terrain of the fixture's scene kept its settings.
    EXPECT_EQ(terrain->GetTextureFilteringMode(), 1);
    EXPECT_EQ(terrain->GetLODSwitchThreshold(), 0.5f);
    EXPECT_EQ(layer->maxVisibleInstances, 1000000u);
    EXPECT_EQ(layer->flags, 0x41);
    bare->Release();
}

// Scripts may ask for the ground height each frame, so 10000 calls through Lua and as many native
// ones have to run without an allocation.
TEST_F(SceneTerrainPackage, HeightAllocatesNothing)
{
    lua_State*     lua = host->GetLuaState();
    const uint32_t h   = host->RegisterHandle(AIScriptHost::kHandleScene, scene, false);
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(h)));
    lua_setglobal(lua, "theScene");
    // Compiled before the watch starts, since loading a script needs memory of its own. x runs
    // from 0.5 to 31.5, inside the box and across chunks 0 and 1, so the sum never meets a nil.
    ScriptCallRunner::LuaChunk chunk(lua, "local sum = 0\n"
                                          "for i = 1, 10000 do\n"
                                          "  sum = sum + scene.getTerrainHeight(theScene, (i % 32) + 0.5, 8)\n"
                                          "end\n"
                                          "return sum");
    ASSERT_TRUE(chunk.Loaded());
    const NativeAPIFunction height = FindNative("scene", "getTerrainHeight");
    ASSERT_NE(height, nullptr);
    VekX::AIVariable in[3], out[1];
    // The scene and z stay the same for the whole loop, and just the x argument is rewritten for
    // each call.
    in[0].SetHandle(h);
    in[2].SetNumber(8.0f);
    int good = 0;
    {
        ScriptCallRunner::NoAllocationWatch watch;
        EXPECT_TRUE(chunk.CallGivesNumber());
        for (int i = 0; i < 10000; ++i)
        {
            in[1].SetNumber(float(i % 32) + 0.5f);
            good += height(3, in, out) == 1 && out[0].GetTag() == VekX::AIVariable::kTagNumber ? 1 : 0;
        }
        watch.Check();
    }
    EXPECT_EQ(good, 10000);
}

// An end to end use: a handler moves its object 1 along x per frame and sets y to the terrain's
// height there. The start at y 50 is far above the ground, so a handler that did nothing would be
// noticed.
TEST_F(SceneTerrainPackage, AHandlerKeepsItsObjectOnTheGround)
{
    ASSERT_TRUE(host->RunString(AIScriptKit::kRecorder));
    // `h or -100` turns a nil height into a number, so a failed query puts the object far below
    // the ground instead of stopping the script.
    const std::string code = "function Walker.onEnterFrame()\n"
                             "  local o = this.getObject()\n"
                             "  local x, y, z = object.getTranslation(o, object.kGlobalSpace)\n"
                             "  local h = scene.getTerrainHeight(object.getScene(o), x + 1, z)\n"
                             "  object.setTranslation(o, x + 1, h or -100, z, object.kGlobalSpace)\n"
                             "end";
    AIModel* model = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe("Walker", {}, {}, {}, {{"onEnterFrame", code}}));
    ASSERT_NE(model, nullptr);
    Object* walker = Add(0, Vector3(8.5f, 50.0f, 6.0f));
    ASSERT_TRUE(walker->CreateAIController());
    ASSERT_NE(walker->GetAIController()->AddInstance(model), nullptr);
    // The test's reference is no longer needed once the controller has its instance.
    model->Release();
    scene->Update(0.016f, -1); // the model starts
    bool crossed = false;
    for (int frame = 0; frame < 12; ++frame)
    {
        scene->Update(0.016f, -1);
        const Vector3 p = walker->GetTransform().GetGlobalTranslation();
        float         ground = -1;
        // The object's height is compared exactly, as both sides ask the same terrain at the same
        // point. At x 9.5 and z 6, a is 1.1875 and b is 0.75, which gives 4.3125.
        ASSERT_TRUE(terrain->GetHeight(p.x, p.z, ground)) << "frame " << frame;
        EXPECT_EQ(p.y, ground) << "frame " << frame << " at x " << p.x;
        crossed = crossed || p.x > 16.0f;
    }
    // The start at 8.5 needs eight steps to pass 16, so twelve frames are enough to reach chunk 1,
    // where the ground is flat at 10.
    EXPECT_TRUE(crossed) << "from chunk 0 into chunk 1";
    EXPECT_EQ(walker->GetTransform().GetGlobalTranslation().y, 10.0f);
}
