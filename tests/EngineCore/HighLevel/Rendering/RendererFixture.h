#pragma once
#include <GLES2/gl2.h>
#include <memory>
#include <vector>
#include <gtest/gtest.h>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "Platform/PlatformTest.h"
#include "support/KernelDeviceFixture.h"

// A terrain that notes, at every update, the viewers it was given and the state of the
// first one's camera: the frame updates the terrain once per drawn eye, so it shows what each
// eye was drawn with.
class RecordingTerrain : public Terrain
{
public:
    struct Update
    {
        std::vector<Object*> viewers;
        Vector3              position;
        float                aspectScale, eyeOffset, focalDistance;
        uint8_t              eye;
        float                viewport[4];
    };

    explicit RecordingTerrain(GFXDevice* device) : m_device(device) {}
    void Render(const Array<Object*>& viewers) override
    {
        Update u{};
        for (uint32_t i = 0; i < viewers.GetCount(); ++i) u.viewers.push_back(viewers[i]);
        if (!u.viewers.empty())
        {
            Object* camera  = u.viewers[0];
            u.position      = camera->GetTransform().GetTranslation();
            u.aspectScale   = camera->GetCameraAttributes()->GetAspectRatioScale();
            u.eyeOffset     = camera->GetCameraAttributes()->GetStereoEyeOffset();
            u.focalDistance = camera->GetCameraAttributes()->GetStereoFocalDistance();
        }
        u.eye = m_device->GetStereoEye();
        for (int i = 0; i < 4; ++i) u.viewport[i] = m_device->GetCurrentRenderTarget()->m_viewport[i];
        updates.push_back(u);
    }

    std::vector<Update> updates;

private:
    GFXDevice* m_device;
};

// The kernel (for its resource and object factories) and a renderer over a Mesa device whose
// window is a small 16:9 pbuffer, the device's window target being current.
class RendererFixture : public KernelDeviceFixture
{
protected:
    static constexpr int kWidth  = 64;
    static constexpr int kHeight = 36;

    void SetUp() override
    {
        PlatformTest::Reset();
        PlatformTest::SetDisplaySize(kWidth, kHeight);
        KernelDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        device   = &mesa->Device();
        target   = device->GetCurrentRenderTarget();
        renderer = VEK_NEW(Renderer, kMemoryTagNone, device);
        ASSERT_NE(renderer, nullptr);
        ASSERT_EQ(target->GetSurfaceWidth(), kWidth);
        ASSERT_EQ(target->GetSurfaceHeight(), kHeight);
    }
    void TearDown() override
    {
        if (scene) scene->Release();
        scene = nullptr;
        if (renderer) VEK_DELETE(renderer);
        renderer = nullptr;
        KernelDeviceFixture::TearDown();
        PlatformTest::Reset();
    }

    // A scene of the background colour with an active camera at `position`.
    Object* MakeScene(uint32_t background, const Vector3& position = Vector3(0.0f, 0.0f, 0.0f),
                      uint32_t kinds = ObjectAttributes::kTypeCamera)
    {
        scene = VEK_NEW(Scene, kMemoryTagNone);
        scene->SetBackgroundColor(background);
        Object* camera = MakeCamera(kinds);
        camera->GetTransform().SetTranslation(position, Transform::kParentSpace);
        camera->UpdateGlobalTransform(true);
        scene->SetActiveCamera(camera);
        return camera;
    }
    // A visible camera in the scene (the scene holds it).
    Object* MakeCamera(uint32_t kinds = ObjectAttributes::kTypeCamera)
    {
        Object* camera = kernel.GetObjectFactory()->CreateObject(kinds, 0);
        camera->SetStateFlag(Object::kStateVisible, true);
        EXPECT_TRUE(scene->AddObject(camera));
        camera->Release();
        return camera;
    }

    void FillTarget(uint8_t r, uint8_t g, uint8_t b)
    {
        glViewport(0, 0, kWidth, kHeight);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // RGBA of the window pixel at (x, y), y from the bottom.
    std::vector<int> Pixel(int x, int y)
    {
        glFinish();
        uint8_t p[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2], p[3]};
    }
    std::vector<float> Viewport() const
    {
        return {target->m_viewport[0], target->m_viewport[1], target->m_viewport[2], target->m_viewport[3]};
    }

    GFXDevice*       device   = nullptr;
    GFXRenderTarget* target   = nullptr;
    Renderer*        renderer = nullptr;
    Scene*           scene    = nullptr;
};

inline std::vector<int> Opaque(int r, int g, int b) { return {r, g, b, 255}; }
