#include <gtest/gtest.h>
#include <vector>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubsetTree.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "../../Rendering/RendererSceneFixture.h"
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
    }
    void TearDown() override
    {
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

    Game* game = nullptr;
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
} // namespace
