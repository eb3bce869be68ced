#pragma once
#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Ray.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "GameSceneFixture.h"

// The two scenes, whose physics worlds hold the collision meshes of collider objects, a box
// mesh of one triangle subset (a cube of side 1 around its origin) for shape objects, and the
// collider, scene and object packages open.
class CollisionSceneFixture : public GameSceneFixture
{
protected:
    CollisionSceneFixture() : GameSceneFixture({"collider", "scene", "object"}) {}

    static constexpr uint32_t kBoxVertexCount = 8;
    static constexpr uint32_t kBoxIndexCount  = 36;

    void SetUp() override
    {
        GameSceneFixture::SetUp();
        box = BoxMesh();
        ASSERT_NE(box, nullptr);
        held.push_back(box);
    }
    static GFXMesh* BoxMesh()
    {
        ResourceFactory* resources = Kernel::GetInstance().GetResourceFactory();
        GFXMesh*         mesh      = static_cast<GFXMesh*>(resources->CreateTemporaryResource(kResourceTypeMesh));
        GFXVertexBuffer* vertices  = nullptr;
        GFXIndexBuffer*  indices   = nullptr;
        if (!mesh || !GFXVertexBuffer::Create(1, 0, kBoxVertexCount, vertices)) return mesh;
        for (uint32_t v = 0; v < kBoxVertexCount; ++v)
        {
            const Vector3 corner((v & 1) ? 0.5f : -0.5f, (v & 2) ? 0.5f : -0.5f, (v & 4) ? 0.5f : -0.5f);
            GFXVertexBuffer::WriteVector(const_cast<uint8_t*>(vertices->GetData()) + v * vertices->GetStride() +
                                             vertices->GetComponentOffset(GFXVertexBuffer::kComponentPosition),
                                         corner);
        }
        // Two triangles a face, outward.
        const uint16_t list[kBoxIndexCount] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                               2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
        EXPECT_TRUE(GFXIndexBuffer::Create(2, 0, 0, kBoxIndexCount, indices));
        std::memcpy(const_cast<void*>(indices->GetData()), list, sizeof(list));
        GFXMeshSubset* subset = mesh->AddSubset();
        subset->SetVertexBuffer(vertices);
        subset->SetIndexBuffer(indices);
        subset->UpdateBoundingBox();
        vertices->Release();
        indices->Release();
        mesh->UpdateBoundingVolumesFromSubsetBoxes();
        return mesh;
    }
    // An active object with the box's shape and the other kinds, at that global position, in
    // the scene (which then holds it) or outside every scene (the caller holds it).
    Object* Box(const Vector3& at, uint32_t kinds = 0, Scene* into = nullptr)
    {
        Object* o = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeShape | kinds, 0);
        EXPECT_TRUE(o->GetShapeAttributes()->SetMesh(box));
        return Place(o, at, into);
    }
    // The object a segment from (x, 5, z) straight down to (x, -5, z) meets first in the
    // scene's physics world, or null.
    static Object* HitAt(Scene* in, float x, float z = 0.0f)
    {
        Object* hit = nullptr;
        Vector3 point, normal;
        float   distance = 0;
        uint8_t surface  = 0;
        return in->GetDynamicsManager()->GetFirstHitCollider(Ray(Vector3(x, 5, z), Vector3(x, -5, z)), hit, point, normal,
                                                             distance, surface)
                   ? hit
                   : nullptr;
    }
    // A simulated sphere of radius 0.5 in the scene, without damping.
    DYNController* Ball(Scene* in, const Vector3& at, Object** out = nullptr)
    {
        Object* o = Place(kernel.GetObjectFactory()->CreateObject(0, 0), at, nullptr);
        EXPECT_TRUE(o->CreateDynamicsController());
        EXPECT_TRUE(in->AddObject(o));
        o->Release();
        if (out) *out = o;
        DYNController* c = o->GetDYNController();
        c->CreateSphereBody(0.5f);
        c->SetLinearDamping(0.0f);
        c->EnableDynamics(true);
        c->EnableCollisions(true);
        return c;
    }
    GFXMesh* box = nullptr;
};
