#pragma once
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include "../Object/ObjectTestSupport.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Rendering/SceneEditionData.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/Transform.h"

// The ground of the edition data tests: a scene with edition data on it. The edition data
// goes first and the scene is cleared before the kernel shuts down; resources a test made for
// the scene (`held`) are released after it.
class SceneEditionFixture : public KernelObjectsTest
{
protected:
    void SetUp() override
    {
        KernelObjectsTest::SetUp();
        edition.reset(new SceneEditionData());
        edition->SetScene(&scene);
    }
    void TearDown() override
    {
        edition.reset();
        scene.Clear();
        for (Resource* r : held) r->Release();
        held.clear();
        KernelObjectsTest::TearDown();
    }
    // A visible object of the kinds at a place in the scene, which keeps the reference.
    Object* Add(uint32_t kinds, const Vector3& at)
    {
        Object* o = Factory().CreateObject(kinds, 0);
        o->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        o->UpdateGlobalTransform(true);
        o->SetStateFlag(Object::kStateVisible, true);
        EXPECT_TRUE(scene.AddObject(o));
        o->Release();
        return o;
    }
    // The active camera: at (0, 0, 10), looking down -Z with the field of view.
    void AddCamera(float fieldOfViewDegrees)
    {
        camera = Add(ObjectAttributes::kTypeCamera, Vector3(0, 0, 10));
        camera->GetCameraAttributes()->SetFieldOfViewDegrees(fieldOfViewDegrees);
        camera->GetCameraAttributes()->UpdateProjection(1.0f, 0);
        scene.SetActiveCamera(camera);
    }

    Scene                             scene;
    std::unique_ptr<SceneEditionData> edition;
    Object*                           camera = nullptr;
    std::vector<Resource*>            held;
};

namespace SceneEditionChecks
{
inline std::string Show(const Vector3& v)
{
    return "(" + std::to_string(v.x) + "," + std::to_string(v.y) + "," + std::to_string(v.z) + ")";
}

inline void ExpectNear(const Vector3& got, const Vector3& want, const std::string& what, float tolerance = 1e-4f)
{
    EXPECT_NEAR(got.x, want.x, tolerance) << what << " " << Show(got);
    EXPECT_NEAR(got.y, want.y, tolerance) << what << " " << Show(got);
    EXPECT_NEAR(got.z, want.z, tolerance) << what << " " << Show(got);
}
} // namespace SceneEditionChecks
