#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Rendering/HUDRenderer.h"
#include "EngineCore/HighLevel/Rendering/RendererOverlay.h"
#include "RendererFixture.h"

namespace
{
class RendererFrameTest : public RendererFixture
{
protected:
    void TearDown() override
    {
        if (scene) scene->SetTerrain(nullptr);
        RendererFixture::TearDown();
    }
    HUDRenderer* Hud() { return renderer->GetHUDRenderer(); }
    RendererOverlay* Overlay() { return renderer->GetOverlay(); }
};
}

TEST_F(RendererFrameTest, AStoppingKernelRefusesTheFrameUntouched)
{
    MakeScene(0x00FF00FF);
    RecordingTerrain terrain(device);
    scene->SetTerrain(&terrain);
    renderer->SetRenderingReflection(1);
    FillTarget(255, 255, 255);
    kernel.RequestStop();
    EXPECT_EQ(renderer->Render(scene, true), 0u);
    EXPECT_EQ(renderer->GetScene(), nullptr);
    EXPECT_EQ(renderer->IsRenderingReflection(), 1);
    EXPECT_TRUE(terrain.updates.empty());
    EXPECT_EQ(Pixel(5, 5), Opaque(255, 255, 255));
}

TEST_F(RendererFrameTest, ATargetWithoutSurfaceRefusesTheFrame)
{
    GFXRenderTarget* empty = VEK_NEW(GFXRenderTarget, kMemoryTagNone);
    target->AddRef();
    device->SetCurrentRenderTarget(empty);
    empty->Release();
    MakeScene(0x00FF00FF);
    EXPECT_EQ(renderer->Render(scene, true), 0u);
    EXPECT_EQ(renderer->Render(nullptr, true), 0u);
    EXPECT_EQ(renderer->GetScene(), nullptr);
    device->SetCurrentRenderTarget(target);
    target->Release();
    EXPECT_EQ(renderer->Render(nullptr, true), 1u);
}

TEST_F(RendererFrameTest, WithoutSceneTheFrameClearsToOpaqueBlackAndDropsTheTrees)
{
    HUDTree tree;
    Hud()->AddTree(&tree);
    device->SetClearColor(0xFF0000FF);
    FillTarget(255, 255, 255);
    EXPECT_EQ(renderer->Render(nullptr, true), 1u);
    for (int x : {0, kWidth / 2, kWidth - 1})
        for (int y : {0, kHeight / 2, kHeight - 1}) EXPECT_EQ(Pixel(x, y), Opaque(0, 0, 0)) << x << "," << y;
    EXPECT_EQ(device->GetClearColor(), 0x000000FFu);
    EXPECT_TRUE(Hud()->GetTrees().IsEmpty());
    EXPECT_FALSE(device->IsInScene());
}

TEST_F(RendererFrameTest, ASceneFrameClearsToItsBackgroundAndResetsTheViewState)
{
    MakeScene(0x3366CCFF);
    renderer->SetRenderingReflection(1);
    renderer->SetRenderingRefraction(1);
    renderer->SetKeepDeviceFog(1);
    FillTarget(255, 255, 255);
    EXPECT_EQ(renderer->Render(scene, true), 1u);
    EXPECT_EQ(renderer->GetScene(), scene);
    EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), Opaque(0x33, 0x66, 0xCC));
    EXPECT_EQ(renderer->IsRenderingReflection(), 0);
    EXPECT_EQ(renderer->IsRenderingRefraction(), 0);
    EXPECT_EQ(renderer->GetKeepDeviceFog(), 0);
    // The view copies the scene's fog over the reset values.
    EXPECT_EQ(renderer->GetDistanceFog(), scene->GetFogFlags() & 0x1 ? 1 : 0);
    EXPECT_EQ(renderer->GetHeightFog(), scene->GetFogFlags() & 0x2 ? 1 : 0);
    EXPECT_EQ(renderer->GetCombinedFog(), scene->GetFogFlags() & 0x4 ? 1 : 0);
    EXPECT_EQ(renderer->GetHeightFogLevel(), scene->GetHeightFogLevel());
    EXPECT_EQ(renderer->GetDistanceFogStart(), scene->GetDistanceFogStart());
    EXPECT_EQ(renderer->GetHeightFogDensityFactor(), scene->GetHeightFogDensityFactor());

    // Without the clear switch the frame keeps what the target holds.
    FillTarget(255, 255, 255);
    EXPECT_EQ(renderer->Render(scene, false), 1u);
    EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), Opaque(255, 255, 255));
}

TEST_F(RendererFrameTest, TheActiveCameraBecomesTheTerrainViewerWhenThereIsNone)
{
    Object* camera = MakeScene(0x000000FF);
    RecordingTerrain terrain(device);
    scene->SetTerrain(&terrain);
    ASSERT_EQ(renderer->Render(scene, true), 1u);
    ASSERT_EQ(terrain.updates.size(), 1u);
    EXPECT_EQ(terrain.updates[0].viewers, std::vector<Object*>{camera});
    EXPECT_EQ(scene->GetViewingCameras().GetCount(), 1u);

    // Viewers the kernel listed are kept as they are.
    Object* other = MakeCamera();
    scene->GetViewingCameras().RemoveAll(false);
    scene->GetViewingCameras().Add(other);
    ASSERT_EQ(renderer->Render(scene, true), 1u);
    ASSERT_EQ(terrain.updates.size(), 2u);
    EXPECT_EQ(terrain.updates[1].viewers, std::vector<Object*>{other});

    // Without an active camera nobody is added, but the terrain is still updated.
    scene->GetViewingCameras().RemoveAll(false);
    scene->SetActiveCamera(nullptr);
    ASSERT_EQ(renderer->Render(scene, true), 1u);
    ASSERT_EQ(terrain.updates.size(), 3u);
    EXPECT_TRUE(terrain.updates[2].viewers.empty());
}

// Cover mode 2 prepares the scene and draws nothing at all for the user, not even the HUD.
TEST_F(RendererFrameTest, CoverModeTwoSkipsTheDrawingAfterThePreparation)
{
    MakeScene(0x00FF00FF);
    RecordingTerrain terrain(device);
    scene->SetTerrain(&terrain);
    HUDTree tree;
    Hud()->AddTree(&tree);
    Overlay()->SetCoverMode(2);
    renderer->SetRenderingReflection(1);
    FillTarget(255, 255, 255);
    EXPECT_EQ(renderer->Render(scene, true), 1u);
    EXPECT_EQ(terrain.updates.size(), 1u);
    EXPECT_EQ(renderer->GetScene(), scene);
    EXPECT_EQ(renderer->IsRenderingReflection(), 0);
    EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), Opaque(255, 255, 255));
    EXPECT_EQ(Hud()->GetTrees().GetCount(), 1u);
    EXPECT_FALSE(device->IsInScene());
    Hud()->Clear();
}

// A device scene that cannot begin ends the user's frame with 1 and nothing drawn, and the
// trees queued for it are dropped all the same.
TEST_F(RendererFrameTest, AFailedSceneBeginStillDropsTheTrees)
{
    MakeScene(0x00FF00FF);
    HUDTree tree;
    Hud()->AddTree(&tree);
    FillTarget(255, 255, 255);
    ASSERT_TRUE(device->BeginScene(false, false, false)); // a scene already open refuses another
    EXPECT_EQ(renderer->Render(scene, true), 1u);
    EXPECT_TRUE(Hud()->GetTrees().IsEmpty());
    EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), Opaque(255, 255, 255));
    device->EndScene();

    // The eye of a stereo frame keeps them for the other eye.
    Hud()->AddTree(&tree);
    device->SetStereoEye(1);
    ASSERT_TRUE(device->BeginScene(false, false, false));
    EXPECT_EQ(renderer->Render(scene, true), 1u);
    EXPECT_EQ(Hud()->GetTrees().GetCount(), 1u);
    device->EndScene();
    device->SetStereoEye(0);
    Hud()->Clear();
}

TEST(RendererOverlayTest, StartsEmptyAndStoresWhatItIsGiven)
{
    RendererOverlay overlay;
    EXPECT_EQ(overlay.GetRenderer(), nullptr);
    EXPECT_EQ(overlay.GetCoverMode(), 0u);
    EXPECT_EQ(overlay.GetLetterboxMode(), 0u);
    EXPECT_EQ(overlay.GetCoverColor(), 0u);
    EXPECT_EQ(overlay.GetCoverOpacity(), 1.0f);
    // No setter checks its argument.
    EXPECT_TRUE(overlay.SetCoverMode(77));
    EXPECT_TRUE(overlay.SetLetterboxMode(0xFFFFFFFFu));
    EXPECT_TRUE(overlay.SetCoverColor(0x12345678));
    EXPECT_TRUE(overlay.SetCoverOpacity(-3.5f));
    EXPECT_EQ(overlay.GetCoverMode(), 77u);
    EXPECT_EQ(overlay.GetLetterboxMode(), 0xFFFFFFFFu);
    EXPECT_EQ(overlay.GetCoverColor(), 0x12345678u);
    EXPECT_EQ(overlay.GetCoverOpacity(), -3.5f);
}

// Bars and cover over a white scene: what each edge and the middle of the target show.
TEST_F(RendererFrameTest, LetterboxBarsAndCoverAreDrawnOverTheFrame)
{
    MakeScene(0xFFFFFFFF);
    const std::vector<int> white = Opaque(255, 255, 255), black = Opaque(0, 0, 0);
    struct Case
    {
        uint32_t         letterbox;
        std::vector<int> top, bottom, left, right;
    };
    const Case cases[] = {
        {0, white, white, white, white}, // a fresh renderer draws neither bars nor cover
        {1, black, black, white, white},
        {2, white, white, black, black},
        {3, white, white, white, white}, // an unknown mode draws no bar
    };
    for (const Case& c : cases)
    {
        Overlay()->SetLetterboxMode(c.letterbox);
        ASSERT_EQ(renderer->Render(scene, true), 1u);
        EXPECT_EQ(Pixel(kWidth / 2, kHeight - 1), c.top) << "mode " << c.letterbox;
        EXPECT_EQ(Pixel(kWidth / 2, 1), c.bottom) << "mode " << c.letterbox;
        EXPECT_EQ(Pixel(1, kHeight / 2), c.left) << "mode " << c.letterbox;
        EXPECT_EQ(Pixel(kWidth - 2, kHeight / 2), c.right) << "mode " << c.letterbox;
        EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), white) << "mode " << c.letterbox;
    }
    // A tenth of the height at the top and at the bottom.
    Overlay()->SetLetterboxMode(1);
    ASSERT_EQ(renderer->Render(scene, true), 1u);
    EXPECT_EQ(Pixel(kWidth / 2, 2), black);
    EXPECT_EQ(Pixel(kWidth / 2, 5), white);
    EXPECT_EQ(Pixel(kWidth / 2, kHeight - 3), black);
    EXPECT_EQ(Pixel(kWidth / 2, kHeight - 6), white);

    // The cover goes over the bars, its own alpha replaced by the opacity.
    Overlay()->SetCoverMode(1);
    Overlay()->SetCoverColor(0xFF000000);
    Overlay()->SetCoverOpacity(1.0f);
    ASSERT_EQ(renderer->Render(scene, true), 1u);
    EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), Opaque(254, 0, 0));
    EXPECT_EQ(Pixel(kWidth / 2, kHeight - 1), Opaque(254, 0, 0));
    EXPECT_EQ(Pixel(kWidth / 2, 0), Opaque(254, 0, 0));

    // At opacity 0 the cover leaves the frame as it was.
    Overlay()->SetCoverOpacity(0.0f);
    ASSERT_EQ(renderer->Render(scene, true), 1u);
    EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), white);
}
