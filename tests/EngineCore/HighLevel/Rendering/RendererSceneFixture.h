#pragma once
#include <functional>
#include <memory>
#include <vector>
#include <GLES2/gl2.h>
#include <gtest/gtest.h>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "support/GFXTestObjects.h"
#include "support/KernelDeviceFixture.h"

// A renderer over the kernel's main render target (the small window), a scene whose camera
// sits at the origin looking down -Z, and the resources a test makes, released after the scene.
// Views are judged against black: the background and the ambient light are black unless a
// fixture keeps the scene's own colours.
class RendererSceneFixture : public KernelWindowFixture
{
protected:
    void SetUp() override
    {
        KernelWindowFixture::SetUp();
        if (HasFatalFailure()) return;
        kernel.SetMainRenderTarget(t);
        renderer.reset(new Renderer(d));
        scene = VEK_NEW(Scene, kMemoryTagNone);
        ASSERT_NE(scene, nullptr);
        if (!keepSceneColors)
        {
            scene->SetBackgroundColor(0x000000FF);
            scene->SetAmbientColor(0x000000FF);
        }
        camera = Add(ObjectAttributes::kTypeCamera, Vector3(0.0f, 0.0f, 0.0f));
    }
    void TearDown() override
    {
        renderer.reset();
        if (scene)
        {
            scene->Clear();
            scene->Release();
        }
        scene = nullptr;
        for (GFXMesh* m : meshes) m->Release();
        for (GFXMaterial* m : materials) m->Release();
        for (GFXTexture* m : textures) m->Release();
        kernel.SetMainRenderTarget(nullptr);
        KernelWindowFixture::TearDown();
    }

    // A visible object of the kinds at the place, its transform and bounds up to date (the
    // scene holds it).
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
    // An object of the kinds at the place that is not visible, its bounds computed but its
    // transform left as set: one the views must not draw by themselves.
    Object* Place(uint32_t kinds, const Vector3& at)
    {
        Object* o = kernel.GetObjectFactory()->CreateObject(kinds, 0);
        o->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        EXPECT_TRUE(scene->AddObject(o));
        o->ComputeBoundingVolumes();
        o->Release();
        return o;
    }
    GFXMaterial* Material()
    {
        GFXMaterial* m = static_cast<GFXMaterial*>(factory->CreateTemporaryResource(kResourceTypeMaterial));
        materials.push_back(m);
        return m;
    }
    // A material that shows its emissive colour.
    GFXMaterial* Material(uint32_t emissive)
    {
        GFXMaterial* m = Material();
        m->SetEmissive(emissive);
        return m;
    }
    // An empty mesh, released after the scene.
    GFXMesh* Mesh()
    {
        GFXMesh* mesh = static_cast<GFXMesh*>(factory->CreateTemporaryResource(kResourceTypeMesh));
        EXPECT_NE(mesh, nullptr);
        if (mesh) meshes.push_back(mesh);
        return mesh;
    }
    // A shape at the place showing the mesh, whose bounds are taken from its subsets; its first
    // subset drawn with the material (none: the default).
    Object* Shape(const Vector3& at, GFXMesh* mesh, GFXMaterial* material)
    {
        mesh->UpdateBoundingVolumesFromSubsetBoxes();
        Object* o = Add(ObjectAttributes::kTypeShape, at);
        EXPECT_TRUE(o->GetShapeAttributes()->SetMesh(mesh));
        if (material) o->GetShapeAttributes()->GetMeshInstance()->SetSubsetMaterial(0, material);
        o->ComputeBoundingVolumes();
        return o;
    }
    // A shape of a builder box of the size at the place.
    Object* Box(const Vector3& at, float size, GFXMaterial* material = nullptr)
    {
        GFXMesh* mesh = Mesh();
        EXPECT_TRUE(mesh && GFXMeshGenerator::GetInstance().BuildBox(mesh->AddSubset(), Vector3(size, size, size),
                                                                     Vector3(0.0f, 0.0f, 0.0f)));
        return Shape(at, mesh, material);
    }

    // The renderer takes the scene with a frame of its own (the scene has no active camera,
    // so no view is drawn).
    void TakeScene() { renderer->Render(scene, true); }
    // One view from the viewer inside a device scene cleared to the background; what the view
    // returned. drawCalls and drawnVertices hold what it drew; `beforeEnd` sees the device as
    // the passes left it, before the end of the device scene releases what is bound.
    uint32_t View(Object* viewer, const std::function<void()>& beforeEnd = nullptr)
    {
        TakeScene();
        d->SetClearColor(scene->GetBackgroundColor());
        d->BeginScene(true, true, true);
        const GFXFrameStatistics before = d->GetRunningFrameStatistics();
        const uint32_t           drawn  = renderer->RenderScene(viewer, nullptr, nullptr);
        drawCalls                       = d->GetRunningFrameStatistics().drawCalls - before.drawCalls;
        drawnVertices                   = d->GetRunningFrameStatistics().vertices - before.vertices;
        if (beforeEnd) beforeEnd();
        d->EndScene();
        return drawn;
    }
    uint32_t View() { return View(camera); }
    uint32_t View(const std::function<void()>& beforeEnd) { return View(camera, beforeEnd); }
    // The draw calls of one view of the camera, which must be drawn.
    uint32_t ViewDraws()
    {
        EXPECT_EQ(View(), 1u);
        return drawCalls;
    }
    // The visible set of the camera, collected outside a frame.
    void Collect()
    {
        renderer->SetCurrentScene(scene);
        camera->GetCameraAttributes()->UpdateProjection(1.0f, 0);
        renderer->SetFrustum(camera->GetCameraAttributes()->GetFrustum());
        renderer->CollectVisibleObjects(camera, true);
    }
    // RGB of the window pixel at (x, y), y from the bottom.
    std::vector<int> Pixel(int x, int y)
    {
        glFinish();
        const std::vector<uint8_t> p = ReadPixelRGBA(x, y);
        return {p[0], p[1], p[2]};
    }

    bool                      keepSceneColors = false; // set by a fixture's constructor
    std::unique_ptr<Renderer> renderer;
    Scene*                    scene  = nullptr;
    Object*                   camera = nullptr;
    std::vector<GFXMesh*>     meshes;
    std::vector<GFXMaterial*> materials;
    std::vector<GFXTexture*>  textures;
    uint32_t                  drawCalls     = 0;
    uint32_t                  drawnVertices = 0;
};
