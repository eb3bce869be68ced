#pragma once
#include <gtest/gtest.h>
#include <lua.hpp>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Rendering/RendererSceneFixture.h"
#include "EngineCore/LowLevel/Core/Vector4.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/ScriptCallRunner.h"
#include "PackageLookup.h"

// The Mesa window's renderer and scene with a current game whose script host has the shape
// package open; shapes of the scene's own meshes, and the arguments and results the shape
// tests compare through both adapters.
class ShapePackageTest : public RendererSceneFixture
{
protected:
    typedef ScriptCallRunner::Arg     Arg;
    typedef ScriptCallRunner::Result  Result;
    typedef ScriptCallRunner::Results Results;

    void SetUp() override
    {
        RendererSceneFixture::SetUp();
        if (HasFatalFailure()) return;
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        ASSERT_TRUE(host->OpenPackage(FindPackage("shape")));
    }
    void TearDown() override
    {
        if (scene) scene->Clear();
        for (GFXSkeleton* s : skeletons) s->Release();
        kernel.SetCurrentGame(nullptr);
        if (game) game->Release();
        RendererSceneFixture::TearDown();
    }

    Results Run(const std::string& entry, std::vector<Arg> args, bool native)
    {
        return ScriptCallRunner::Run(*host, "shape", ScriptCallRunner::Call{entry, std::move(args)}, native);
    }
    static Arg O(Object* o) { return Arg::Handle(AIScriptHost::kHandleObject, o); }
    static Arg M(GFXMesh* m) { return Arg::Handle(AIScriptHost::kHandleMesh, m); }
    static Results Ns(std::initializer_list<double> values)
    {
        Results r;
        for (double v : values) r.push_back(Result::Number(v));
        return r;
    }
    static Results Bs(bool b) { return Results{Result::Boolean(b)}; }
    static Results Ss(const std::string& s) { return Results{Result::String(s)}; }
    static const char* How(bool native) { return native ? "native " : "Lua "; }
    static GFXMeshInstance* InstanceOf(Object* o)
    {
        return o && o->GetShapeAttributes() ? o->GetShapeAttributes()->GetMeshInstance() : nullptr;
    }

    // A subset of the mesh with a vertex buffer of that many vertices (positions spread along x)
    // and, when indexCount is not 0, an index buffer of that many indices.
    GFXMeshSubset* AddSubset(GFXMesh* mesh, uint32_t vertexCount, uint32_t indexCount)
    {
        GFXMeshSubset*   subset   = mesh->AddSubset();
        GFXVertexBuffer* vertices = nullptr;
        EXPECT_TRUE(GFXVertexBuffer::Create(1, 0, vertexCount, vertices));
        uint8_t* data = const_cast<uint8_t*>(vertices->GetData());
        for (uint32_t v = 0; v < vertexCount; ++v)
        {
            const float p[3] = {float(v % 3), float(v % 2), 0.0f};
            std::memcpy(data + size_t(v) * vertices->GetStride(), p, sizeof p);
        }
        subset->SetVertexBuffer(vertices);
        vertices->Release();
        if (indexCount)
        {
            GFXIndexBuffer* indices = nullptr;
            EXPECT_TRUE(GFXIndexBuffer::Create(2, 1, 0, indexCount, indices));
            subset->SetIndexBuffer(indices);
            indices->Release();
        }
        subset->UpdateBoundingBox();
        return subset;
    }

    // A shape whose mesh has that many subsets of three vertices.
    Object* Subsets(uint32_t count)
    {
        GFXMesh* mesh = Mesh();
        for (uint32_t i = 0; i < count; ++i) AddSubset(mesh, 3, 0);
        return Shape(Vector3(0, 0, -5), mesh, nullptr);
    }

    // The window pixel where the face of the object's box toward the camera shows, at its
    // middle or u of its half-width right of it.
    std::vector<int> PixelOf(const Object* o, float u = 0.0f)
    {
        const BoundingBox& box  = o->GetBoundingBox();
        const Vector3      c    = box.GetCenter();
        const Vector4      clip = camera->GetCameraAttributes()->GetViewProjection().TransformVector4(
            Vector4(c.x + u * 0.5f * (box.max.x - box.min.x), c.y, box.max.z, 1.0f));
        return Pixel(int((clip.x / clip.w * 0.5f + 0.5f) * float(kSize)), int((clip.y / clip.w * 0.5f + 0.5f) * float(kSize)));
    }

    // A skeleton of that name (kept until the end of the test) holding the joints, each with its
    // parent's name ("" for a root) and its position relative to the parent.
    struct JointRecipe
    {
        const char* name;
        const char* parent;
        Vector3     position;
    };
    GFXSkeleton* Skeleton(const char* name, const std::vector<JointRecipe>& joints)
    {
        GFXSkeleton* skeleton = static_cast<GFXSkeleton*>(factory->NewResource(kResourceTypeSkeleton, String(name)));
        EXPECT_NE(skeleton, nullptr);
        if (!skeleton) return nullptr;
        skeletons.push_back(skeleton);
        for (const JointRecipe& j : joints) EXPECT_TRUE(skeleton->AddJoint(String(j.name)));
        for (const JointRecipe& j : joints)
        {
            GFXSkeletonJoint& joint = skeleton->GetJointAt(skeleton->FindJoint(GFXSkeleton::ComputeJointKey(String(j.name))));
            joint.position          = j.position;
            joint.parentKey         = *j.parent ? GFXSkeleton::ComputeJointKey(String(j.parent)) : 0xFFFFFFFFu;
        }
        skeleton->ComputeBindPoses();
        return skeleton;
    }

    // A box shape whose mesh has a skeleton of one joint, so its instance has a skeleton instance.
    Object* SkinnedBox(GFXSkeleton* skeleton = nullptr)
    {
        if (!skeleton) skeleton = Skeleton("Skeletons/One", {{"Root", "", Vector3(0, 0, 0)}});
        GFXMesh* mesh = Mesh();
        EXPECT_TRUE(GFXMeshGenerator::GetInstance().BuildBox(mesh->AddSubset(), Vector3(1, 1, 1), Vector3(0, 0, 0)));
        mesh->SetSkeleton(skeleton);
        return Shape(Vector3(0, 0, -5), mesh, nullptr);
    }

    void SetGlobalHandle(const char* name, uint32_t handle)
    {
        lua_pushlightuserdata(host->GetLuaState(), reinterpret_cast<void*>(uintptr_t(handle)));
        lua_setglobal(host->GetLuaState(), name);
    }

    Game*                     game = nullptr;
    AIScriptHost*             host = nullptr;
    std::vector<GFXSkeleton*> skeletons;
};
