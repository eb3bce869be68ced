// The GL calls of a frame of many shapes that share one mesh and one material, counted through
// the device's GL table: past the first shape, each one costs only what its world matrix
// changes and its draw, and the picture is the one of a frame whose every draw issues all its
// state.
#include <gtest/gtest.h>
#include <GLES2/gl2.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "support/GLES2CallCounter.h"
#include "support/KernelDeviceFixture.h"

namespace
{
typedef ObjectLightAttributes L;

// A grid of textured, lit boxes before the camera (which sits at the origin looking down -Z)
// on the device's full-size window.
class RendererDrawState : public KernelDeviceFixture
{
protected:
    static constexpr int   kColumns = 40, kRows = 25;
    static constexpr float kSpacing = 1.0f, kDistance = 30.0f;

    void SetUp() override
    {
        KernelDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        device = &mesa->Device();
        target = device->GetDefaultRenderTarget();
        kernel.SetMainRenderTarget(target);
        renderer.reset(new Renderer(device));
        scene = VEK_NEW(Scene, kMemoryTagNone);
        ASSERT_NE(scene, nullptr);
        scene->SetBackgroundColor(0x000000FF);
        scene->SetAmbientColor(0x202020FF);
        camera = Add(ObjectAttributes::kTypeCamera, Vector3(0.0f, 0.0f, 0.0f));
        scene->SetActiveCamera(camera);

        Object* light = Add(ObjectAttributes::kTypeLight, Vector3(0.0f, 0.0f, 0.0f));
        light->GetLightAttributes()->SetType(L::kLightTypeDirectional);
        light->GetLightAttributes()->SetFlags(L::kFlagActive | L::kFlagDynamic);
        light->GetLightAttributes()->SetColor(0xC0C0C0FF);
        light->ComputeBoundingVolumes();

        const uint8_t texels[3] = {0x40, 0xC0, 0xFF};
        texture = static_cast<GFXTexture*>(factory->CreateTemporaryResource(kResourceTypeTexture));
        ASSERT_TRUE(texture->Create(1, 1, 1, GFXTexture::kUsageStatic, 0, 0, texels, sizeof(texels),
                                    GFXTexture::kFormatRGB, 1));
        material = static_cast<GFXMaterial*>(factory->CreateTemporaryResource(kResourceTypeMaterial));
        material->SetEmissive(0x202020FF);
        material->SetDiffuse(0xFFFFFFFF);
        material->SetLit(true);
        material->SetEffectMap0Texture(texture);
        mesh = static_cast<GFXMesh*>(factory->CreateTemporaryResource(kResourceTypeMesh));
        ASSERT_TRUE(GFXMeshGenerator::GetInstance().BuildBox(mesh->AddSubset(), Vector3(0.5f, 0.5f, 0.5f),
                                                             Vector3(0.0f, 0.0f, 0.0f)));
        mesh->UpdateBoundingVolumesFromSubsetBoxes();
        for (int row = 0; row < kRows; ++row)
            for (int column = 0; column < kColumns; ++column)
            {
                const Vector3 at((column - (kColumns - 1) * 0.5f) * kSpacing, (row - (kRows - 1) * 0.5f) * kSpacing,
                                 -kDistance);
                // Each box turned its own way: every row of its matrices differs from the last box's.
                Quaternion turn;
                turn.SetFromEulerAngles(0.3f * float(boxes.size() % 7), 0.45f * float(boxes.size() % 11), 0.0f);
                Object* box = Add(ObjectAttributes::kTypeShape, at);
                box->GetTransform().SetRotation(turn, Transform::kGlobalSpace);
                box->UpdateGlobalTransform(true);
                ASSERT_TRUE(box->GetShapeAttributes()->SetMesh(mesh));
                box->GetShapeAttributes()->GetMeshInstance()->SetSubsetMaterial(0, material);
                box->ComputeBoundingVolumes();
                boxes.push_back(box);
            }
    }
    void TearDown() override
    {
        renderer.reset();
        if (scene)
        {
            scene->Clear();
            scene->Release();
        }
        if (mesh) mesh->Release();
        if (material) material->Release();
        if (texture) texture->Release();
        kernel.SetMainRenderTarget(nullptr);
        KernelDeviceFixture::TearDown();
    }

    Object* Add(uint32_t kinds, const Vector3& at)
    {
        Object* o = kernel.GetObjectFactory()->CreateObject(kinds, 0);
        o->SetStateFlag(Object::kStateVisible, true);
        o->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        EXPECT_TRUE(scene->AddObject(o));
        o->Release();
        o->UpdateGlobalTransform(true);
        return o;
    }
    // One whole frame of the renderer; the GL calls of the frame.
    uint64_t Frame()
    {
        GLES2CallCounter gl;
        renderer->Render(scene, true);
        const uint64_t calls = gl.Total();
        summary = gl.Summary();
        return calls;
    }
    std::vector<uint8_t> Pixels()
    {
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        glFinish();
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    static constexpr int kWidth = 1024, kHeight = 600;
    GFXDevice*           device = nullptr;
    GFXRenderTarget*     target = nullptr;
    std::unique_ptr<Renderer> renderer;
    Scene*               scene    = nullptr;
    Object*              camera   = nullptr;
    GFXTexture*          texture  = nullptr;
    GFXMaterial*         material = nullptr;
    GFXMesh*             mesh     = nullptr;
    std::vector<Object*> boxes;
    std::string          summary;
};
}

namespace
{
// The draws of a frame as the device drew them before it kept a copy of GL's state: after
// each draw the copy is forgotten, so that the next draw issues everything again.
void (*g_drawElements)(GLenum, GLsizei, GLenum, const void*) = nullptr;
void DrawElementsThenForget(GLenum mode, GLsizei count, GLenum type, const void* indices)
{
    g_drawElements(mode, count, type, indices);
    GFXDeviceContext::GetCurrent()->ForgetLibraryState();
}
}

TEST_F(RendererDrawState, AThousandShapesOfOneMeshAndMaterialCostAtMostEightCallsEach)
{
    ASSERT_EQ(boxes.size(), 1000u);
    // A frame of the first box alone, then of all of them (each twice: the first frame of a
    // scene builds its programs).
    for (size_t i = 1; i < boxes.size(); ++i) boxes[i]->SetStateFlag(Object::kStateVisible, false);
    Frame();
    const uint64_t    one        = Frame();
    const std::string oneSummary = summary;
    for (Object* box : boxes) box->SetStateFlag(Object::kStateVisible, true);
    Frame();
    const uint64_t all = Frame();
    ASSERT_GT(all, one);
    const double perShape = double(all - one) / double(boxes.size() - 1);
    EXPECT_LE(perShape, 8.0) << "one box: " << oneSummary << "\nall boxes: " << summary;
    std::printf("GL calls: %llu for one box, %llu for %zu boxes, %.2f per box beyond the first\n",
                static_cast<unsigned long long>(one), static_cast<unsigned long long>(all), boxes.size(), perShape);
    const std::vector<uint8_t> picture = Pixels();

    // The same frame with every state issued for every draw gives the same pixels.
    g_drawElements    = g_gles2.DrawElements;
    g_gles2.DrawElements = &DrawElementsThenForget;
    const uint64_t everything = Frame();
    g_gles2.DrawElements = g_drawElements;
    EXPECT_GT(everything, all + 20 * boxes.size()) << "the reference frame issues the state of every draw";
    const std::vector<uint8_t> reference = Pixels();
    size_t differing = 0, drawn = 0;
    for (size_t i = 0; i < picture.size(); i += 4)
    {
        differing += std::memcmp(&picture[i], &reference[i], 3) != 0;
        drawn += picture[i] + picture[i + 1] + picture[i + 2] != 0;
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(drawn, picture.size() / 4 / 10) << "the boxes cover a good part of the window";
}
