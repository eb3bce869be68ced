/*
 * Draws a skinned box that an AI model animates and checks the result in the pixels of the window.
 * SetUp builds an animation bank with one clip, SkinnedBox makes the object that uses it, and
 * StartModel attaches a model whose Lua onInit starts the clip. Frame then advances the scene and
 * draws it, after which Covers and Picture read the pixels back. One test plays the clip to its
 * end; the other stops it halfway and expects the picture to stay the same.
 */
#include <gtest/gtest.h>
#include <GLES2/gl2.h>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimChannel.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Animation/AnimTrack.h"
#include "EngineCore/LowLevel/Core/Vector4.h"
#include "support/AIScriptKit.h"
#include "AIScriptAPI_ShapeFixture.h"

namespace
{
// A skinned box of side 1 whose every vertex follows the one joint "Root", at (0, 0, -6) in
// front of the camera, with an animation bank whose clip 2 (key frames 0 to 60) moves "Root"
// from (0, 0, 0) to (2, 0, 0). A model started on it plays the clip from onInit.
class AnimationPicture : public ShapePackageTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ShapePackageTest::SetUp());
        ASSERT_TRUE(host->OpenPackage(FindPackage("animation")));
        ASSERT_TRUE(AnimBank::Create(bank));
        AnimClip* clip = nullptr;
        ASSERT_TRUE(AnimClip::Create(clip));
        ASSERT_TRUE(clip->AddChannelByName(String("Root")));
        AnimChannel* root = clip->FindChannel(AnimClip::ComputeChannelKey(String("Root")));
        ASSERT_NE(root, nullptr);
        ASSERT_TRUE(root->AddTrack(AnimTrack::kTypeTranslation));
        AnimTrack* track = root->GetTrack(AnimTrack::kTypeTranslation);
        track->SetType(AnimTrack::kTypeTranslation);
        track->InsertKey(0, Vector3(0, 0, 0));
        // 2 units over 60 key frames, so key frame 30 stands at x = 1.
        track->InsertKey(60, Vector3(2, 0, 0));
        // Done after the last key, because the constant flag and the clip's range depend on the
        // keys.
        track->UpdateConstantFlag();
        clip->UpdateKeyFrameRange();
        ASSERT_TRUE(bank->SetClip(2, clip));
        // The bank goes on using the clip, so this gives up only the reference held here.
        clip->Release();
    }
    void TearDown() override
    {
        // The scene's objects use the bank and the models, so they go first. The null checks
        // matter when SetUp stopped early, since TearDown runs all the same.
        if (scene) scene->Clear();
        for (AIModel* m : models) m->Release();
        if (bank) bank->Release();
        ShapePackageTest::TearDown();
    }

    Object* SkinnedBox()
    {
        GFXSkeleton*     rig    = Skeleton("Skeletons/Root", {{"Root", "", Vector3(0, 0, 0)}});
        GFXMesh*         mesh   = Mesh();
        GFXMeshSubset*   subset = mesh->AddSubset();
        GFXVertexBuffer* buffer = nullptr;
        // 36 vertices: 6 faces of 2 triangles each.
        EXPECT_TRUE(GFXVertexBuffer::Create(2, 0, 36, buffer));
        uint8_t* data = const_cast<uint8_t*>(buffer->GetData());
        // Two triangles on each face of the cube from -0.5 to 0.5: the face's axis a at side s,
        // its corners walked over the other two axes.
        const float corners[6][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
        uint32_t    v             = 0;
        for (int a = 0; a < 3; ++a)
            for (float s : {-0.5f, 0.5f})
                for (const auto& c : corners)
                {
                    // For a = 1, s = 0.5 and the corner (-0.5, 0.5) the position is (0.5, 0.5,
                    // -0.5) and the normal (0, 1, 0).
                    float p[3], n[3] = {0, 0, 0};
                    p[a]           = s;
                    p[(a + 1) % 3] = c[0];
                    p[(a + 2) % 3] = c[1];
                    n[a]           = s < 0 ? -1.0f : 1.0f;
                    uint8_t*      at         = data + size_t(v++) * buffer->GetStride();
                    // The whole weight, 255, lies on joint index 0. The skeleton has a single
                    // joint, so that index can only mean "Root".
                    const uint8_t weights[4] = {255, 0, 0, 0}, indices[4] = {0, 0, 0, 0};
                    std::memcpy(at + buffer->GetComponentOffset(GFXVertexBuffer::kComponentPosition), p, 12);
                    std::memcpy(at + buffer->GetComponentOffset(GFXVertexBuffer::kComponentNormal), n, 12);
                    std::memcpy(at + buffer->GetComponentOffset(GFXVertexBuffer::kComponentWeights), weights, 4);
                    std::memcpy(at + buffer->GetComponentOffset(GFXVertexBuffer::kComponentIndices), indices, 4);
                }
        buffer->LimitInfluences(4);
        subset->SetVertexBuffer(buffer);
        buffer->Release();
        subset->UpdateBoundingBox();
        subset->SetFlags(subset->GetFlags() | GFXMeshSubset::kFlagSkinned);
        EXPECT_TRUE(subset->AddJointByName(String("Root")));
        mesh->SetSkeleton(rig);
        GFXMaterial* white = Material(0xFFFFFFFF);
        // The corners are walked in the same order on both sides of an axis, so one face of each
        // pair is wound the other way. Drawing both sides keeps it visible.
        white->SetTwoSided(true);
        Object* box = Shape(Vector3(0, 0, -6), mesh, white);
        EXPECT_TRUE(box->CreateAnimationController());
        box->GetAnimController()->SetAnimBank(bank);
        return box;
    }

    // A model whose onInit plays clip 2 once on layer 0 and whose onHalf stops the playback.
    AIInstance* StartModel(Object* box)
    {
        std::filesystem::create_directories(dir.File("Resources/AIModels"));
        const std::string onInit = "function Play.onInit()\n"
                                   "  local o = this.getObject()\n"
                                   "  animation.setCurrentClip(o, 0, 2)\n"
                                   "  animation.setPlaybackMode(o, 0, animation.kPlaybackModeOnce)\n"
                                   "end";
        const std::string onHalf = "function Play.onHalf()\n"
                                   "  animation.enablePlayback(this.getObject(), false)\n"
                                   "end";
        AIModel* model = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe("Play", {}, {}, {}, {{"onInit", onInit}, {"onHalf", onHalf}}));
        EXPECT_NE(model, nullptr);
        // EXPECT_NE does not end the function, so a null model is turned back here before it is
        // used.
        if (!model) return nullptr;
        models.push_back(model);
        EXPECT_TRUE(box->CreateAIController());
        return box->GetAIController()->AddInstance(model);
    }

    // One frame of the game: the scene's update at 60 Hz, then the picture.
    void Frame()
    {
        // At a layer's starting speed of 60 key frames a second, this step moves the clip on by
        // one key frame.
        scene->Update(1.0f / 60.0f, -1);
        ASSERT_EQ(View(), 1u);
    }

    // Whether the box covers the window pixel of the point (x, 0, -6).
    bool Covers(float x)
    {
        // Projects the point, divides by w to get a value from -1 to 1, and scales that to 0 to
        // kSize. A quotient of 0 becomes 0.5, the middle of the window.
        const Vector4 clip = camera->GetCameraAttributes()->GetViewProjection().TransformVector4(Vector4(x, 0.0f, -6.0f, 1.0f));
        const int     px   = int((clip.x / clip.w * 0.5f + 0.5f) * float(kSize));
        const int     py   = int((clip.y / clip.w * 0.5f + 0.5f) * float(kSize));
        EXPECT_TRUE(px >= 0 && px < kSize && py >= 0 && py < kSize) << x << " lies outside the picture";
        const std::vector<int> p = Pixel(px, py);
        // The white box is told from the background by all three colour values lying above 200.
        return p[0] > 200 && p[1] > 200 && p[2] > 200;
    }

    std::vector<uint8_t> Picture()
    {
        // Four bytes a pixel make each row a multiple of 4, so the default pack alignment adds no
        // padding.
        std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4);
        glFinish();
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    AnimBank*             bank = nullptr;
    std::vector<AIModel*> models;
};
} // namespace

TEST_F(AnimationPicture, AModelPlaysAClipThatMovesTheBox)
{
    Object* box = SkinnedBox();
    ASSERT_NE(StartModel(box), nullptr);
    // Drawn before the first update, so the clip has not moved the box yet.
    ASSERT_EQ(View(), 1u);
    ASSERT_TRUE(Covers(0.0f)) << "the box stands at its place";
    ASSERT_FALSE(Covers(2.0f));
    // 60 steps of one key frame bring the clip to about its end, where x = 2 and the box spans
    // about 1.5 to 2.5.
    for (int frame = 0; frame < 60; ++frame) ASSERT_NO_FATAL_FAILURE(Frame());
    EXPECT_EQ(box->GetAnimController()->GetLayer(0).clipIndex, 2u) << "onInit ran";
    EXPECT_FALSE(Covers(0.0f)) << "the former centre shows the background";
    EXPECT_TRUE(Covers(2.0f)) << "the box stands about 2 units to the right";
}

TEST_F(AnimationPicture, PlaybackStoppedHalfWayKeepsThePicture)
{
    Object*     box      = SkinnedBox();
    AIInstance* instance = StartModel(box);
    ASSERT_NE(instance, nullptr);
    // About 30 key frames, which puts the box near x = 1, spanning about 0.5 to 1.5. The points
    // -0.25 and 2.25 lie clear of it on either side.
    for (int frame = 0; frame < 31; ++frame) ASSERT_NO_FATAL_FAILURE(Frame());
    ASSERT_TRUE(instance->CallHandler("onHalf", 0, nullptr));
    ASSERT_NO_FATAL_FAILURE(Frame());
    // Taken one frame after the stop and used as the reference for the 29 frames that follow.
    const std::vector<uint8_t> halfway = Picture();
    EXPECT_TRUE(Covers(1.0f)) << "the box stands halfway";
    EXPECT_FALSE(Covers(-0.25f));
    EXPECT_FALSE(Covers(2.25f));
    for (int frame = 0; frame < 29; ++frame)
    {
        ASSERT_NO_FATAL_FAILURE(Frame());
        // Compared byte for byte: a running clip would shift the box by 2/60, about 0.03 units, in
        // each frame.
        EXPECT_TRUE(Picture() == halfway) << "frame " << frame << " after the stop";
    }
}
