#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include <filesystem>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubsetTree.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "../../Rendering/RendererSceneFixture.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "support/AIScriptKit.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "PackageLookup.h"

namespace
{
typedef VekX::AIVariable Value;

// The mesh package acting on a mesh that a shape draws, through the native entries (the
// handles resolve in the current game's table), with the picture read back.
class MeshPackageDraw : public RendererSceneFixture
{
protected:
    void SetUp() override
    {
        RendererSceneFixture::SetUp();
        if (HasFatalFailure()) return;
        game = VEK_NEW(Game, kMemoryTagNone);
        ASSERT_NE(game, nullptr);
        kernel.SetCurrentGame(game);
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        std::filesystem::create_directories(dir.File("Resources/AIModels"));
    }
    void TearDown() override
    {
        if (scene) scene->Clear();
        for (AIModel* m : models) m->Release();
        for (GFXMesh* m : named) m->Release();
        if (game)
        {
            game->GetScriptHost()->ResetHandles();
            kernel.SetCurrentGame(nullptr);
            game->Release();
        }
        RendererSceneFixture::TearDown();
    }

    // Runs mesh.<entry> with a handle on the mesh followed by the numbers.
    void Run(const char* entry, GFXMesh* mesh, const std::vector<float>& numbers)
    {
        const NativeAPIFunction function = FindNative("mesh", entry);
        ASSERT_NE(function, nullptr) << entry;
        Value in[8], out[AIScriptAPI::Call::kMaxNativeResults];
        in[0].SetHandle(game->GetScriptHost()->RegisterHandle(AIScriptHost::kHandleMesh, mesh, false));
        for (size_t i = 0; i < numbers.size(); ++i) in[1 + i].SetNumber(numbers[i]);
        function(int(numbers.size() + 1), in, out);
    }

    // An AI model of that name with the handlers, run by the object.
    AIInstance* RunModel(Object* object, const char* name, std::vector<AIScriptKit::HandlerRecipe> handlers,
                         std::vector<std::string> variables = {})
    {
        AIModel* model = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe(name, variables, {}, {}, handlers));
        EXPECT_NE(model, nullptr);
        if (!model) return nullptr;
        models.push_back(model);
        EXPECT_TRUE(model->Save());
        EXPECT_TRUE(object->CreateAIController());
        return object->GetAIController()->AddInstance(model);
    }

    // A loaded mesh of that name: one indexed square of side 2 in z = 0, centred at (0, y, 0).
    GFXMesh* Square(const char* name, float y)
    {
        GFXMesh* mesh = static_cast<GFXMesh*>(factory->NewResource(kResourceTypeMesh, String(name)));
        EXPECT_NE(mesh, nullptr);
        if (!mesh) return nullptr;
        named.push_back(mesh);
        AddRectangle(mesh, -1.0f, y - 1.0f, 1.0f, y + 1.0f);
        mesh->UpdateBoundingVolumes();
        return mesh;
    }
    // A subset of the mesh: one indexed rectangle in z = 0, facing +z.
    static void AddRectangle(GFXMesh* mesh, float left, float bottom, float right, float top)
    {
        GFXMeshSubset*   subset   = mesh->AddSubset();
        GFXVertexBuffer* vertices = nullptr;
        GFXIndexBuffer*  indices  = nullptr;
        EXPECT_TRUE(GFXVertexBuffer::Create(1, 0, 4, vertices) && GFXIndexBuffer::Create(2, 0, 0, 6, indices));
        const float    corners[4][2] = {{left, bottom}, {right, bottom}, {right, top}, {left, top}};
        const uint16_t order[6]      = {0, 1, 2, 0, 2, 3};
        // Written through locks, as the device's copies follow them.
        EXPECT_TRUE(vertices->Lock(GFXVertexBuffer::kLockModeWrite, 0, 4, 0));
        for (uint32_t v = 0; v < 4; ++v)
        {
            const float p[3] = {corners[v][0], corners[v][1], 0.0f}, n[3] = {0, 0, 1};
            std::memcpy(static_cast<uint8_t*>(vertices->GetLockPointer()) + v * 32, p, 12);
            std::memcpy(static_cast<uint8_t*>(vertices->GetLockPointer()) + v * 32 + 12, n, 12);
        }
        vertices->Unlock();
        EXPECT_TRUE(indices->Lock(GFXIndexBuffer::kLockModeWrite, 0, 6, 0));
        std::memcpy(indices->GetLockedData(), order, sizeof order);
        indices->Unlock();
        subset->SetVertexBuffer(vertices);
        subset->SetIndexBuffer(indices);
        subset->UpdateBoundingBox();
        vertices->Release();
        indices->Release();
    }

    // The lowest and highest rows of the middle column that are not black, -1 for none.
    std::pair<int, int> DrawnRows()
    {
        int low = -1, high = -1;
        for (int y = 0; y < kSize; ++y)
            if (Pixel(kSize / 2, y) != std::vector<int>{0, 0, 0})
            {
                if (low < 0) low = y;
                high = y;
            }
        return {low, high};
    }

    Game*                 game = nullptr;
    TempDir               dir;
    std::vector<AIModel*> models;
    std::vector<GFXMesh*> named;
};

// A shape whose subset has vertex colours (so it is drawn from a combined copy) and a culling
// buffer is turned from a 24-vertex box into one large triangle through the package: the next
// picture shows the triangle, drawn from the new buffers, not the copy or culling indices of the
// old ones.
TEST_F(MeshPackageDraw, AShapeDrawsTheBuffersAScriptReplaced)
{
    // Large enough on screen to be drawn through its culling buffer.
    Object*          shape    = Box(Vector3(0.0f, 0.0f, -3.0f), 4.0f, Material(0xFF0000FF));
    GFXMeshInstance* instance = shape->GetShapeAttributes()->GetMeshInstance();
    GFXMesh*         mesh     = instance->GetMesh();
    ASSERT_EQ(mesh->GetSubset(0)->GetVertexBuffer()->GetVertexCount(), 24u);
    GFXVertexBuffer* colors = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(GFXMeshInstance::kColorFormat, 0, 24, colors));
    ASSERT_TRUE(instance->SetSubsetVertexColorBuffer(0, colors));
    colors->Release();
    ASSERT_TRUE(instance->EnableSubsetFrustumCulling(0));

    EXPECT_EQ(View(), 1u);
    EXPECT_EQ(Pixel(3, 3), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(Pixel(28, 28), (std::vector<int>{255, 0, 0}));
    ASSERT_NE(instance->GetSubsetCullIndexBuffer(0), nullptr);
    EXPECT_GT(instance->GetSubsetCullIndexBuffer(0)->GetDrawCount(), 0u);
    GFXVertexBuffer* oldCopy = instance->GetBuiltSubsetVertexBuffer(0);
    ASSERT_NE(oldCopy, nullptr);
    EXPECT_EQ(oldCopy->GetVertexCount(), 24u);

    // One triangle over the lower left half of the picture, in the box's mesh space (the
    // culling tree's indices reached 23).
    Run("createSubsetVertexBuffer", mesh, {0, 3});
    Run("lockSubsetVertexBuffer", mesh, {0, 2});
    Run("setSubsetVertexPosition", mesh, {0, 0, -4, -4, 0});
    Run("setSubsetVertexPosition", mesh, {0, 1, 4, -4, 0});
    Run("setSubsetVertexPosition", mesh, {0, 2, -4, 4, 0});
    Run("unlockSubsetVertexBuffer", mesh, {0});
    Run("createSubsetIndexBuffer", mesh, {0, 0, 3});
    Run("lockSubsetIndexBuffer", mesh, {0, 0, 2});
    for (int i = 0; i < 3; ++i) Run("setSubsetIndexValue", mesh, {0, 0, float(i), float(i)});
    Run("unlockSubsetIndexBuffer", mesh, {0, 0});
    EXPECT_EQ(mesh->GetSubset(0)->GetTriangleTree(), nullptr) << "the tree indexed the old buffers";
    EXPECT_EQ(instance->GetBuiltSubsetVertexBuffer(0), nullptr) << "the old copy is never drawn";
    EXPECT_EQ(instance->GetSubsetCullIndexBuffer(0), nullptr) << "the old culling buffer is never drawn";

    EXPECT_EQ(View(), 1u);
    EXPECT_EQ(Pixel(3, 3), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(Pixel(28, 28), (std::vector<int>{0, 0, 0}));
    ASSERT_NE(instance->GetBuiltSubsetVertexBuffer(0), nullptr);
    EXPECT_EQ(instance->GetBuiltSubsetVertexBuffer(0)->GetVertexCount(), 3u);
    ASSERT_NE(instance->GetSubsetCullIndexBuffer(0), nullptr) << "culling made again for the new buffers";
    EXPECT_EQ(instance->GetSubsetCullIndexBuffer(0)->GetIndexCount(), 3u);
    EXPECT_EQ(instance->GetSubsetCullIndexBuffer(0)->GetDrawCount(), 3u);

    // Removing the subset leaves nothing of it to draw.
    Run("removeSubset", mesh, {0});
    EXPECT_EQ(instance->GetBuiltSubsetVertexBuffer(0), nullptr);
    EXPECT_EQ(instance->GetSubsetCullIndexBuffer(0), nullptr);
    View();
    EXPECT_EQ(Pixel(3, 3), (std::vector<int>{0, 0, 0}));
}

// A script writes an index past its subset's vertices into a dynamic index buffer: that subset
// is not drawn (one warning, whatever the frames and passes), the other subset still is, and
// once the index names a vertex again the subset is drawn again. Both subsets share one
// material (the pass batches them) or have one each (each is drawn alone).
TEST_F(MeshPackageDraw, ASubsetIndexingPastItsVerticesIsNotDrawn)
{
    const std::vector<int> R = {255, 0, 0};
    // The red pixels of the left and the right half of the picture.
    auto reds = [&](bool right) {
        int n = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = right ? kSize / 2 : 0; x < (right ? kSize : kSize / 2); ++x) n += Pixel(x, y) == R;
        return n;
    };
    const int half = kSize * kSize / 2;
    for (bool shared : {true, false})
    {
        SCOPED_TRACE(shared ? "batched" : "drawn alone");
        GFXMesh* mesh = Mesh();
        ASSERT_NE(mesh, nullptr);
        // The left and the right half of the picture, one subset each.
        AddRectangle(mesh, -4.0f, -4.0f, 0.0f, 4.0f);
        AddRectangle(mesh, 0.0f, -4.0f, 4.0f, 4.0f);
        GFXMaterial* red   = Material(0xFF0000FF);
        Object*      shape = Shape(Vector3(0.0f, 0.0f, -3.0f), mesh, red);
        shape->GetShapeAttributes()->GetMeshInstance()->SetSubsetMaterial(1, shared ? red : Material(0xFF0000FF));
        EXPECT_EQ(View(), 1u);
        ASSERT_EQ(reds(false), half);
        ASSERT_EQ(reds(true), half);

        auto setIndex = [&](float value) {
            Run("lockSubsetIndexBuffer", mesh, {0, 0, 2});
            Run("setSubsetIndexValue", mesh, {0, 0, 1, value});
            Run("unlockSubsetIndexBuffer", mesh, {0, 0});
        };
        Run("setSubsetIndexBufferDynamic", mesh, {0, 0, 1});
        setIndex(65535.0f);
        ASSERT_EQ(mesh->GetSubset(0)->GetIndexBuffer()->GetLargestIndex(), 65535u);
        LogCapture log;
        for (int frame = 0; frame < 3; ++frame)
        {
            EXPECT_EQ(View(), 1u);
            EXPECT_EQ(reds(false), 0) << "frame " << frame;
            EXPECT_EQ(reds(true), half) << "frame " << frame;
        }
        int warnings = 0;
        for (const LogCapture::Entry& e : log.Entries()) warnings += e.text.find("names no vertex") != std::string::npos;
        EXPECT_EQ(warnings, 1);

        setIndex(1.0f);
        EXPECT_EQ(View(), 1u);
        EXPECT_EQ(reds(false), half);
        scene->RemoveObject(shape, true);
    }
}

// An AI model builds a one-triangle runtime mesh on its object with a material of its own
// choosing; the next frame draws the triangle.
TEST_F(MeshPackageDraw, AModelBuildsATriangleTheNextFrameDraws)
{
    GFXMaterial* red = static_cast<GFXMaterial*>(factory->NewResource(kResourceTypeMaterial, String("Red")));
    ASSERT_NE(red, nullptr);
    red->SetEmissive(0xFF0000FF);
    Object* holder = Add(ObjectAttributes::kTypeShape, Vector3(0.0f, 0.0f, -4.0f));
    View();
    EXPECT_EQ(Pixel(kSize / 2, kSize / 2), (std::vector<int>{0, 0, 0})) << "nothing to draw yet";
    const std::string onInit = R"(function Builder.onInit()
  local o = this.getObject()
  local h = shape.createRuntimeMesh(o, false)
  mesh.addSubset(h)
  mesh.createSubsetVertexBuffer(h, 0, 3)
  mesh.createSubsetIndexBuffer(h, 0, 0, 3)
  mesh.lockSubsetVertexBuffer(h, 0, mesh.kLockModeWrite)
  mesh.setSubsetVertexPosition(h, 0, 0, -1, -1, 0)
  mesh.setSubsetVertexPosition(h, 0, 1, 1, -1, 0)
  mesh.setSubsetVertexPosition(h, 0, 2, 0, 1, 0)
  mesh.unlockSubsetVertexBuffer(h, 0)
  mesh.lockSubsetIndexBuffer(h, 0, 0, mesh.kLockModeWrite)
  for i = 0, 2 do mesh.setSubsetIndexValue(h, 0, 0, i, i) end
  mesh.unlockSubsetIndexBuffer(h, 0, 0)
  shape.setMeshSubsetMaterial(o, 0, "Red")
end)";
    ASSERT_NE(RunModel(holder, "Builder", {{"onInit", onInit}}), nullptr);
    scene->Update(0.016f, 0);
    EXPECT_EQ(View(), 1u);
    EXPECT_EQ(Pixel(kSize / 2, kSize / 2), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(Pixel(2, kSize - 3), (std::vector<int>{0, 0, 0})) << "outside the triangle";
    red->Release();
}

// An AI model morphs a runtime copy of a square lying below the picture towards a copy of it
// in the middle, a little further each frame, and keeps the shape's bounds up to date: the
// square rises into the picture frame by frame, drawn although its first box is out of view.
TEST_F(MeshPackageDraw, AModelMorphsASquareIntoViewFrameByFrame)
{
    GamePlayer* user = game->CreatePlayer(1, 0, 0);
    ASSERT_NE(user, nullptr);
    user->SetScene(scene);
    GFXMesh* below  = Square("Below", -6.0f);
    GFXMesh* middle = Square("Middle", 0.0f);
    ASSERT_TRUE(below && middle);
    Object* square = Shape(Vector3(0.0f, 0.0f, -10.0f), below, Material(0x00FF00FF));
    const std::string onInit = R"(function Morpher.onInit()
  shape.createRuntimeMesh(this.getObject(), true)
end)";
    const std::string onEnterFrame = R"(function Morpher.onEnterFrame()
  this.f(this.f() + 0.2)
  local h = shape.getMesh(this.getObject())
  mesh.morphSubsetVertexPositions(h, 0, mesh.getResourceHandle("Below"), 0, mesh.getResourceHandle("Middle"), 0, this.f())
  mesh.updateBoundingVolumes(h)
end)";
    ASSERT_NE(RunModel(square, "Morpher", {{"onInit", onInit}, {"onEnterFrame", onEnterFrame}}, {"f"}), nullptr);
    std::vector<std::pair<int, int>> rows;
    for (int frame = 0; frame <= 5; ++frame)
    {
        scene->Update(0.016f, uint32_t(frame));
        View();
        rows.push_back(DrawnRows());
    }
    EXPECT_NE(square->GetShapeAttributes()->GetMeshInstance()->GetMesh(), below) << "the model drew a copy";
    EXPECT_EQ(rows[0], std::make_pair(-1, -1)) << "below the picture at first";
    EXPECT_EQ(rows[5].first > 0 && rows[5].second < kSize - 1, true) << "in the middle at the end";
    int firstSeen = -1;
    for (int frame = 1; frame <= 5; ++frame)
    {
        if (rows[frame].second < 0) continue;
        if (firstSeen < 0) firstSeen = frame;
        else EXPECT_GT(rows[frame].second, rows[frame - 1].second) << "frame " << frame;
    }
    ASSERT_GE(firstSeen, 0);
    EXPECT_LE(firstSeen, 4) << "seen before it reached the middle";
    // The shape's box followed the geometry: the copy's box is the middle square's.
    EXPECT_NEAR(square->GetBoundingBox().max.y, 1.0f, 1e-4f);
    user->SetScene(nullptr);
}
} // namespace
