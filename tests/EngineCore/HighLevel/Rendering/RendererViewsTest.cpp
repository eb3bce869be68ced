#include <cmath>
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Rendering/HUDRenderer.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "RendererFixture.h"
#include "support/GFXTestObjects.h"
#include "support/GLES2Recorder.h"

namespace
{
class RendererViewsTest : public RendererFixture
{
protected:
    void TearDown() override
    {
        if (scene) scene->SetTerrain(nullptr);
        RendererFixture::TearDown();
    }

    // A camera of the scene drawing into a new render map whose texture is filled red.
    GFXRenderMap* AddMappedCamera(Object* camera)
    {
        GFXRenderMap* map = GFXRenderMap::CreateResource();
        EXPECT_TRUE(map->Resize(kWidth, kHeight));
        FillTexture(map->GetColorTexture(), 255, 0, 0);
        camera->GetCameraAttributes()->SetRenderMap(map);
        map->Release();
        return map;
    }
    static void FillTexture(GFXTexture* texture, uint8_t r, uint8_t g, uint8_t b)
    {
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->GetDeviceImage(), 0);
        glViewport(0, 0, texture->GetWidth(), texture->GetHeight());
        glDisable(GL_SCISSOR_TEST);
        glClearColor(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
    }
    // Whether every texel of the texture has the colour.
    static bool TextureIs(GFXTexture* texture, uint8_t r, uint8_t g, uint8_t b)
    {
        std::vector<uint8_t> texels = ReadTextureRGBA(texture);
        if (texels.empty()) return false;
        for (size_t i = 0; i < texels.size(); i += 4)
            if (texels[i] != r || texels[i + 1] != g || texels[i + 2] != b) return false;
        return true;
    }
};

class RendererStencilStereoTest : public RendererViewsTest
{
protected:
    bool WantsStencil() const override { return true; }

    void TearDown() override
    {
        if (scene) scene->Clear();
        for (GFXMesh* m : meshes) m->Release();
        for (GFXMaterial* m : materials) m->Release();
        meshes.clear();
        materials.clear();
        RendererViewsTest::TearDown();
    }
    // A visible box of the size at the place showing its emissive colour (the scene holds it).
    void AddEmissiveBox(const Vector3& at, float size, uint32_t emissive)
    {
        GFXMaterial* material = static_cast<GFXMaterial*>(factory->CreateTemporaryResource(kResourceTypeMaterial));
        ASSERT_NE(material, nullptr);
        materials.push_back(material);
        material->SetEmissive(emissive);
        GFXMesh* mesh = static_cast<GFXMesh*>(factory->CreateTemporaryResource(kResourceTypeMesh));
        ASSERT_NE(mesh, nullptr);
        meshes.push_back(mesh);
        ASSERT_TRUE(GFXMeshGenerator::GetInstance().BuildBox(mesh->AddSubset(), Vector3(size, size, size),
                                                             Vector3(0.0f, 0.0f, 0.0f)));
        mesh->UpdateBoundingVolumesFromSubsetBoxes();
        Object* box = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeShape, 0);
        box->SetStateFlag(Object::kStateVisible, true);
        box->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        ASSERT_TRUE(scene->AddObject(box));
        box->Release();
        box->UpdateGlobalTransform(true);
        ASSERT_TRUE(box->GetShapeAttributes()->SetMesh(mesh));
        box->GetShapeAttributes()->GetMeshInstance()->SetSubsetMaterial(0, material);
        box->ComputeBoundingVolumes();
    }

    std::vector<GFXMesh*>     meshes;
    std::vector<GFXMaterial*> materials;
};
}

// A visible camera with a render map gets the scene drawn into its map before the main view,
// by its own framebuffer where it has one, else by a copy of the target's corner; its view
// settings and the target's viewport are as before afterwards.
TEST_F(RendererViewsTest, CameraMapsAreDrawnOnBothPaths)
{
    MakeScene(0x00FF00FF);
    for (bool framebuffer : {true, false})
    {
        Object*       camera = MakeCamera();
        GFXRenderMap* map    = AddMappedCamera(camera);
        ASSERT_NE(map->GetColorTexture(), nullptr);
        ASSERT_NE(map->GetRTTObject(), 0u) << "the map has its framebuffer on this device";
        camera->GetCameraAttributes()->SetAspectRatioScale(1.5f);
        camera->GetCameraAttributes()->SetStereo(0.25f, 3.0f);
        target->m_viewport[0] = 0.25f;
        target->m_viewport[2] = 0.5f;

        GFXDeviceCaps& caps = device->GetCapsForUpdate();
        const uint8_t  fbo  = caps.flags[GFXDevice::kCapFramebufferObjects - 1];
        if (!framebuffer) caps.flags[GFXDevice::kCapFramebufferObjects - 1] = 0;
        EXPECT_EQ(renderer->Render(scene, true), 1u);
        caps.flags[GFXDevice::kCapFramebufferObjects - 1] = fbo;

        EXPECT_TRUE(TextureIs(map->GetColorTexture(), 0, 255, 0)) << (framebuffer ? "framebuffer" : "copy");
        EXPECT_EQ(camera->GetCameraAttributes()->GetAspectRatioScale(), 1.5f);
        EXPECT_EQ(camera->GetCameraAttributes()->GetStereoEyeOffset(), 0.25f);
        EXPECT_EQ(camera->GetCameraAttributes()->GetStereoFocalDistance(), 3.0f);
        EXPECT_EQ(Viewport(), (std::vector<float>{0.25f, 0.0f, 0.5f, 1.0f}));
        EXPECT_EQ(device->GetDrawParameters().projectionFlip, 0);
        camera->SetStateFlag(Object::kStateVisible, false); // out of the next round
        target->m_viewport[0] = 0.0f;
        target->m_viewport[2] = 1.0f;
    }
}

// What the view into a camera's map is set up with. The framebuffer path draws into the whole
// map with the aspect-ratio scale times the surface's width / height; the copy path (no
// framebuffer objects, or a framebuffer that cannot be bound) draws into the corner of the
// target that the texture covers with the scale unchanged. On this 16:9 surface both give the
// square map a picture of the camera's own proportions, and neither carries a stereo shift.
TEST_F(RendererViewsTest, CameraMapViewsOnEachPath)
{
    MakeScene(0x00FF00FF);
    enum Path { kFramebuffer, kNoFramebufferObjects, kBindingFails };
    for (Path path : {kFramebuffer, kNoFramebufferObjects, kBindingFails})
    {
        SCOPED_TRACE(path == kFramebuffer ? "framebuffer" : (path == kBindingFails ? "binding fails" : "no objects"));
        Object*                 camera     = MakeCamera();
        GFXRenderMap*           map        = AddMappedCamera(camera);
        ObjectCameraAttributes* attributes = camera->GetCameraAttributes();
        attributes->SetAspectRatioScale(1.5f);
        attributes->SetStereo(0.25f, 3.0f);
        const int side = map->GetColorTexture()->GetWidth();
        ASSERT_EQ(side, 32);
        ASSERT_EQ(map->GetColorTexture()->GetHeight(), 32);
        const uint32_t rtt = map->GetRTTObject();
        ASSERT_NE(rtt, 0u);
        if (path == kBindingFails)
        {
            // The map keeps a name the device no longer knows.
            uint32_t gone = rtt;
            device->DestroyRTT(gone);
        }

        GFXDeviceCaps& caps = device->GetCapsForUpdate();
        const uint8_t  fbo  = caps.flags[GFXDevice::kCapFramebufferObjects - 1];
        if (path == kNoFramebufferObjects) caps.flags[GFXDevice::kCapFramebufferObjects - 1] = 0;
        bool bound = false, mapViewport = false;
        {
            GLES2Recorder gl(true);
            EXPECT_EQ(renderer->Render(scene, true), 1u);
            for (const GLES2Recorder::Call& call : gl.CallsNamed("BindFramebuffer"))
                if (call.args[1] == double(rtt)) bound = true;
            for (const GLES2Recorder::Call& call : gl.CallsNamed("Viewport"))
                if (call.args[2] == side && call.args[3] == side) mapViewport = true;
        }
        caps.flags[GFXDevice::kCapFramebufferObjects - 1] = fbo;

        EXPECT_EQ(bound, path == kFramebuffer);
        EXPECT_TRUE(mapViewport) << "the view covers the map's 32 x 32 pixels";
        // The last projection the camera computed is its map view's: symmetric (no stereo
        // shift) with the camera's own scale, the square map cancelling the surface's shape.
        Matrix44 expected;
        expected.SetPerspectiveProjection(attributes->GetFieldOfView() * 1.5f, attributes->GetFieldOfView(),
                                          attributes->GetMinViewDistance(), attributes->GetMaxViewDistance(), false);
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(attributes->GetProjection().m[i], expected.m[i], 1e-4f) << i;
        EXPECT_TRUE(TextureIs(map->GetColorTexture(), 0, 255, 0));
        EXPECT_EQ(attributes->GetAspectRatioScale(), 1.5f);
        EXPECT_EQ(attributes->GetStereoEyeOffset(), 0.25f);
        camera->SetStateFlag(Object::kStateVisible, false); // out of the next round
    }
}

TEST_F(RendererViewsTest, HiddenCamerasAndMapsWithoutTextureAreSkipped)
{
    MakeScene(0x00FF00FF);
    Object* hidden = MakeCamera();
    hidden->SetStateFlag(Object::kStateVisible, false);
    GFXRenderMap* hiddenMap = AddMappedCamera(hidden);

    Object* parent = MakeCamera(ObjectAttributes::kTypeGroup);
    parent->SetStateFlag(Object::kStateVisible, false);
    Object* child = MakeCamera();
    ASSERT_TRUE(parent->GetGroupAttributes()->AddChild(child, false, -1));
    GFXRenderMap* childMap = AddMappedCamera(child);

    // A map whose texture could not be made (memory ran out after the map itself).
    Object* bare = MakeCamera();
    Memory::FailNextAllocations(1000, 1);
    GFXRenderMap* bareMap = GFXRenderMap::CreateResource();
    Memory::FailNextAllocations(0);
    ASSERT_NE(bareMap, nullptr);
    ASSERT_EQ(bareMap->GetColorTexture(), nullptr);
    bare->GetCameraAttributes()->SetRenderMap(bareMap);
    bareMap->Release();

    Object*       shown    = MakeCamera();
    GFXRenderMap* shownMap = AddMappedCamera(shown);

    ASSERT_EQ(renderer->Render(scene, true), 1u);
    EXPECT_TRUE(TextureIs(hiddenMap->GetColorTexture(), 255, 0, 0));
    EXPECT_TRUE(TextureIs(childMap->GetColorTexture(), 255, 0, 0));
    EXPECT_EQ(bareMap->GetColorTexture(), nullptr);
    EXPECT_TRUE(TextureIs(shownMap->GetColorTexture(), 0, 255, 0));

    // Once the parent shows, its child is drawn too.
    parent->SetStateFlag(Object::kStateVisible, true);
    ASSERT_EQ(renderer->Render(scene, true), 1u);
    EXPECT_TRUE(TextureIs(childMap->GetColorTexture(), 0, 255, 0));
}

// Modes 1 and 2 draw each eye into its half with the camera moved along its own x axis and
// the aspect-ratio scale changed; afterwards everything is as before.
TEST_F(RendererViewsTest, SplitStereoDrawsEachEyeIntoItsHalf)
{
    struct Case
    {
        uint32_t mode;
        float    factor;
        float    eye1[4], eye2[4];
    };
    const Case cases[] = {
        {1, 0.5f, {0.0f, 0.0f, 0.5f, 1.0f}, {0.5f, 0.0f, 0.5f, 1.0f}},
        {2, 2.0f, {0.0f, 0.5f, 1.0f, 0.5f}, {0.0f, 0.0f, 1.0f, 0.5f}},
    };
    const float separation = 0.5f;
    for (const Case& c : cases)
    {
        if (scene)
        {
            scene->SetTerrain(nullptr);
            scene->Release();
        }
        Object* camera = MakeScene(0x000000FF, Vector3(1.0f, 2.0f, 3.0f),
                                   ObjectAttributes::kTypeCamera | ObjectAttributes::kTypeGroup);
        // Turned a quarter round the y axis, its own x axis is the world's -z axis.
        Quaternion turn;
        turn.SetFromEulerAngles(0.0f, 3.14159265f / 2.0f, 0.0f);
        camera->GetTransform().SetRotation(turn, Transform::kParentSpace);
        camera->UpdateGlobalTransform(true);
        const Vector3 xAxis = camera->GetTransform().GetGlobalXAxis();
        Object* eyeChild = MakeCamera(ObjectAttributes::kTypeGroup);
        ASSERT_TRUE(camera->GetGroupAttributes()->AddChild(eyeChild, false, -1));
        eyeChild->GetTransform().SetTranslation(Vector3(0.0f, 0.0f, -1.0f), Transform::kParentSpace);
        camera->UpdateGlobalTransform(true);
        const Vector3 childBefore = eyeChild->GetTransform().GetGlobalTranslation();

        camera->GetCameraAttributes()->SetAspectRatioScale(1.25f);
        RecordingTerrain terrain(device);
        scene->SetTerrain(&terrain);
        HUDTree tree;
        renderer->GetHUDRenderer()->AddTree(&tree);

        ASSERT_EQ(renderer->RenderStereo(scene, separation, 7.0f, c.mode, true), 1u) << c.mode;
        ASSERT_EQ(terrain.updates.size(), 2u);
        const RecordingTerrain::Update& one = terrain.updates[0];
        const RecordingTerrain::Update& two = terrain.updates[1];
        EXPECT_EQ(one.eye, 1);
        EXPECT_EQ(two.eye, 2);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(one.viewport[i], c.eye1[i]) << "mode " << c.mode << " eye 1, " << i;
            EXPECT_EQ(two.viewport[i], c.eye2[i]) << "mode " << c.mode << " eye 2, " << i;
        }
        EXPECT_FLOAT_EQ(one.aspectScale, 1.25f * c.factor);
        EXPECT_FLOAT_EQ(two.aspectScale, 1.25f * c.factor);
        EXPECT_FLOAT_EQ(one.eyeOffset, separation / 2.0f);
        EXPECT_FLOAT_EQ(two.eyeOffset, -separation / 2.0f);
        EXPECT_EQ(one.focalDistance, 7.0f);
        const Vector3 start(1.0f, 2.0f, 3.0f);
        for (int axis = 0; axis < 3; ++axis)
        {
            const float along = (&xAxis.x)[axis];
            EXPECT_NEAR((&one.position.x)[axis], (&start.x)[axis] - along * separation / 2.0f, 1e-5f) << axis;
            EXPECT_NEAR((&two.position.x)[axis], (&start.x)[axis] + along * separation / 2.0f, 1e-5f) << axis;
        }

        // Afterwards: exactly the camera of before, transforms up to date, the frame state back.
        const Vector3& after = camera->GetTransform().GetTranslation();
        EXPECT_EQ(after.x, 1.0f);
        EXPECT_EQ(after.y, 2.0f);
        EXPECT_EQ(after.z, 3.0f);
        EXPECT_EQ(camera->GetCameraAttributes()->GetAspectRatioScale(), 1.25f);
        EXPECT_EQ(camera->GetCameraAttributes()->GetStereoEyeOffset(), 0.0f);
        EXPECT_EQ(camera->GetCameraAttributes()->GetStereoFocalDistance(), 0.0f);
        EXPECT_FALSE(camera->GetTransform().TestFlag(Transform::kGlobalDirty));
        const Matrix44& global = camera->GetTransform().GetGlobalMatrix();
        EXPECT_NEAR(global.m[12], 1.0f, 1e-5f);
        EXPECT_NEAR(global.m[13], 2.0f, 1e-5f);
        EXPECT_NEAR(global.m[14], 3.0f, 1e-5f);
        EXPECT_FALSE(eyeChild->GetTransform().TestFlag(Transform::kGlobalDirty));
        const Vector3 childAfter = eyeChild->GetTransform().GetGlobalTranslation();
        EXPECT_NEAR(childAfter.x, childBefore.x, 1e-5f);
        EXPECT_NEAR(childAfter.z, childBefore.z, 1e-5f);
        EXPECT_EQ(renderer->GetHUDRenderer()->GetHUDScale(), 1.0f);
        EXPECT_EQ(device->GetStereoEye(), 0);
        EXPECT_EQ(Viewport(), (std::vector<float>{0.0f, 0.0f, 1.0f, 1.0f}));
        EXPECT_TRUE(renderer->GetHUDRenderer()->GetTrees().IsEmpty());
        EXPECT_EQ(renderer->GetStereoMode(), 0u);
        scene->SetTerrain(nullptr);
    }
}

TEST_F(RendererViewsTest, StereoIsOneOnlyWhenBothEyesDrew)
{
    MakeScene(0x000000FF);
    EXPECT_EQ(renderer->RenderStereo(scene, 0.1f, 1.0f, 1, true), 1u);
    EXPECT_EQ(renderer->RenderStereo(nullptr, 0.1f, 1.0f, 2, true), 1u);
    kernel.RequestStop();
    EXPECT_EQ(renderer->RenderStereo(scene, 0.1f, 1.0f, 1, true), 0u);
    EXPECT_EQ(device->GetStereoEye(), 0);
    EXPECT_EQ(Viewport(), (std::vector<float>{0.0f, 0.0f, 1.0f, 1.0f}));
}

// Interleaved modes clear colour, depth and stencil once for both eyes, lay the stencil
// pattern when there is a scene, and draw each eye without clearing.
TEST_F(RendererStencilStereoTest, InterleavedStereoClearsOnceForBothEyes)
{
    for (uint32_t mode : {3u, 4u})
    {
        if (scene) scene->Release();
        MakeScene(0x2040A0FF);
        FillTarget(255, 255, 255);
        {
            GLES2Recorder gl(true);
            ASSERT_EQ(renderer->RenderStereo(scene, 0.2f, 1.0f, mode, true), 1u) << mode;
            ASSERT_EQ(gl.Count("Clear"), 1) << mode;
            EXPECT_EQ(gl.CallsNamed("Clear")[0].args[0],
                      double(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));
            EXPECT_GT(gl.Count("DrawArrays") + gl.Count("DrawElements"), 0) << "the stencil pattern, mode " << mode;
            // The pattern is a line on every second row for mode 3 and on every second column
            // for mode 4: two vertices per line across the target's height or width.
            int vertices = -1;
            for (const GLES2Recorder::Call& call : gl.CallsNamed("DrawArrays"))
                if (call.args[0] == double(GL_LINES))
                {
                    vertices = int(call.args[2]);
                    break;
                }
            EXPECT_EQ(vertices, mode == 3 ? kHeight : kWidth) << mode;
        }
        EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), Opaque(0x20, 0x40, 0xA0)) << mode;

        // Without a scene there is no pattern; without the clear switch nothing is cleared.
        GLES2Recorder gl(true);
        ASSERT_EQ(renderer->RenderStereo(nullptr, 0.2f, 1.0f, mode, true), 1u);
        EXPECT_EQ(gl.Count("Clear"), 1);
        EXPECT_EQ(gl.Count("DrawArrays") + gl.Count("DrawElements"), 0);
        gl.Clear();
        ASSERT_EQ(renderer->RenderStereo(scene, 0.2f, 1.0f, mode, false), 1u);
        EXPECT_EQ(gl.Count("Clear"), 0);
    }
}

// Each eye of an interleaved frame reaches only its own rows (mode 3) or columns (mode 4): a
// box seen from two eyes set far apart shows, where only one eye sees it, on every second
// line, and whole where both eyes see it. Without the stencil pattern the second eye would
// cover the first everywhere and no line would alternate.
TEST_F(RendererStencilStereoTest, InterleavedEyesKeepToTheirOwnLines)
{
    GLint stencilBits = 0;
    glGetIntegerv(GL_STENCIL_BITS, &stencilBits);
    ASSERT_GT(stencilBits, 0) << "the window has a stencil buffer";
    const std::vector<int> red = Opaque(255, 0, 0), black = Opaque(0, 0, 0);
    for (uint32_t mode : {3u, 4u})
    {
        if (scene)
        {
            scene->Clear();
            scene->Release();
        }
        MakeScene(0x000000FF);
        scene->SetAmbientColor(0x000000FF);
        AddEmissiveBox(Vector3(0.0f, 0.0f, -4.0f), 2.0f, 0xFF0000FF);
        ASSERT_EQ(renderer->RenderStereo(scene, 1.5f, 100.0f, mode, true), 1u) << mode;

        const int y = kHeight / 2;
        EXPECT_EQ(Pixel(kWidth / 2, y), red) << "both eyes see the middle, mode " << mode;
        EXPECT_EQ(Pixel(0, y), black) << mode;
        int alternations = 0; // neighbouring lines of which one shows the box and the other not
        for (int x = 0; x + 2 < kWidth; ++x)
        {
            const std::vector<int> here = Pixel(x, y);
            ASSERT_TRUE(here == red || here == black) << x << " mode " << mode;
            const std::vector<int> next  = mode == 3 ? Pixel(x, y + 1) : Pixel(x + 1, y);
            const std::vector<int> after = mode == 3 ? Pixel(x, y + 2) : Pixel(x + 2, y);
            if (next != here)
            {
                ++alternations;
                if (mode == 3)
                {
                    EXPECT_EQ(after, here) << "rows repeat every second line, column " << x;
                }
            }
        }
        // Mode 3: the columns where one eye alone sees the box, on both of the box's sides.
        // Mode 4: the columns of those bands alternate along the row.
        EXPECT_GE(alternations, 4) << mode;
    }
}
