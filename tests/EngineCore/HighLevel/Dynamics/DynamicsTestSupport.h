#pragma once
#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <string>
#include <vector>
#include "DynamicsStepper.h"
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "../Object/ObjectTestSupport.h"
#include "support/TempDir.h"

// A started kernel (which initialises the physics library), a stepper with its world, and
// objects with dynamics controllers that the stepper steps; the objects go before the world.
class DynamicsTest : public KernelObjectsTest
{
protected:
    void SetUp() override
    {
        KernelObjectsTest::SetUp();
        stepper.reset(new DynamicsStepper());
    }
    void TearDown() override
    {
        for (Object* o : objects) o->Release();
        objects.clear();
        stepper.reset();
        KernelObjectsTest::TearDown();
    }

    // An object at the position with a dynamics controller that the stepper steps.
    DYNController* Make(const Vector3& at = Vector3::Zero(), Object** out = nullptr)
    {
        Object* o = Factory().CreateObject(0, 0);
        EXPECT_TRUE(o && o->CreateDynamicsController());
        if (!o || !o->GetDYNController()) return nullptr;
        o->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        objects.push_back(o);
        stepper->controllers.push_back(o->GetDYNController());
        if (out) *out = o;
        return o->GetDYNController();
    }
    // A simulated sphere of radius 0.5.
    DYNController* Sphere(const Vector3& at = Vector3::Zero(), Object** out = nullptr)
    {
        DYNController* c = Make(at, out);
        c->CreateSphereBody(0.5f);
        c->EnableDynamics(true);
        return c;
    }
    // Runs frames of one step each.
    void Steps(int count)
    {
        for (int i = 0; i < count; ++i) stepper->Frame(DynamicsStepper::kStep);
    }

    std::unique_ptr<DynamicsStepper> stepper;
    std::vector<Object*>             objects;
};

inline Vector3 BodyPosition(dBodyID body)
{
    const dReal* p = dBodyGetPosition(body);
    return Vector3(float(p[0]), float(p[1]), float(p[2]));
}
inline Vector3 BodyLinearVelocity(dBodyID body)
{
    const dReal* v = dBodyGetLinearVel(body);
    return Vector3(float(v[0]), float(v[1]), float(v[2]));
}
inline Vector3 BodyForce(dBodyID body)
{
    const dReal* v = dBodyGetForce(body);
    return Vector3(float(v[0]), float(v[1]), float(v[2]));
}
inline float BodyMass(dBodyID body)
{
    dMass m;
    dBodyGetMass(body, &m);
    return float(m.mass);
}

// Each component within eps; the failure names both vectors.
inline ::testing::AssertionResult VectorsNear(const Vector3& a, const Vector3& b, float eps)
{
    if (std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") is not within " << eps << " of ("
                                         << b.x << ", " << b.y << ", " << b.z << ")";
}
#define EXPECT_VEC_NEAR(a, b, eps) EXPECT_TRUE(VectorsNear((a), (b), (eps)))
