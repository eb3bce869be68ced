/*
 * Checks the shape script API's mesh entries by calling them and comparing the answers with the
 * engine objects behind them. Run takes an entry name, its arguments and a flag that picks the
 * adapter, false for Lua and true for native, so one expectation covers both paths. Objects and
 * meshes travel as handles, and the tests hold the GFXMeshInstance itself to see what a call
 * really stored. Vertex colours have an order to keep: create the buffer, lock it, read or write,
 * unlock. The bulk upload and the allocation checks call native functions directly, and the last
 * test runs the API from a model's handlers and judges it by a rendered pixel.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Rendering/RendererSceneFixture.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/AIScriptKit.h"
#include "support/GLES2CallCounter.h"
#include "support/LogCapture.h"
#include "support/ScriptCallRunner.h"
#include "AIScriptAPI_ShapeFixture.h"
#include "PackageLookup.h"

using ScriptCallRunner::Arg;
using ScriptCallRunner::Result;
using ScriptCallRunner::Results;
typedef ObjectLightAttributes LA;

namespace
{
const float kByte = 1.0f / 255.0f; // the float 0x3B808081
} // namespace

// Opacity, masks and options each convert their script number differently: opacity is clamped,
// mask bits are cut to a low byte, and options are used as a bit sum. The rows are chosen so that
// mixing up two of these conversions fails.
TEST_F(ShapePackageTest, OpacityMasksAndOptionsThroughBothAdapters)
{
    for (bool native : {false, true})
    {
        // Each pass builds a new box, so the native pass starts from default masks and flags and
        // not from what the Lua pass left behind.
        Object*          shape = Box(Vector3(0, 0, -5), 1.0f);
        GFXMeshInstance* i     = InstanceOf(shape);
        // Opacity: the clamping conversion, read back as byte / 255.
        const struct { double in; uint8_t stored; float read; } opacities[] = {
            {-1, 0, 0.0f}, {0, 0, 0.0f}, {0.5, 127, 127 * kByte}, {1, 255, 1.0f}, {2, 255, 1.0f}};
        // 0.5 * 255 is 127.5 and is cut to 127, not rounded to 128, so a script that sets 0.5
        // reads back 127 / 255, about 0.498. Values outside 0 to 1 stop at 0 and 255 instead of
        // wrapping.
        for (const auto& c : opacities)
        {
            Run("setMeshOpacity", {O(shape), c.in}, native);
            EXPECT_EQ(i->GetOpacity(), c.stored) << How(native) << c.in;
            EXPECT_EQ(Run("getMeshOpacity", {O(shape)}, native), Ns({c.read})) << How(native) << c.in;
        }
        // Masks: both alike. A new shape lights and projects on bit 0 only.
        for (bool light : {true, false})
        {
            const std::string set = light ? "setMeshLightMaskBit" : "setMeshProjectorMaskBit";
            const std::string get = light ? "getMeshLightMaskBit" : "getMeshProjectorMaskBit";
            // Reads the mask from the instance on every call, so the checks below see the state
            // after the latest setter and not a saved value.
            auto mask = [&] { return light ? i->GetLightMask() : i->GetProjectorMask(); };
            EXPECT_EQ(mask(), 1u);
            EXPECT_EQ(Run(get, {O(shape), 0}, native), Bs(true)) << How(native) << get;
            EXPECT_EQ(Run(get, {O(shape), 1}, native), Bs(false)) << How(native) << get;
            // Bits 16 and up do not exist: 16, 31 and 300 (low byte 44) change nothing.
            for (double bit : {16.0, 31.0, 300.0})
            {
                // Trying to set these bits must leave the mask at 1. A plain shift by 16 on a
                // wider integer would show up here as a larger mask.
                Run(set, {O(shape), bit, Arg::Bool(true)}, native);
                EXPECT_EQ(mask(), 1u) << How(native) << set << " " << bit;
                EXPECT_EQ(Run(get, {O(shape), bit}, native), Bs(false)) << How(native) << get << " " << bit;
            }
            // 257 is 256 + 1, so its low byte is 1 and the mask goes from 1 to 1 | 2 = 3.
            Run(set, {O(shape), 257, Arg::Bool(true)}, native); // the low byte: bit 1
            EXPECT_EQ(mask(), 3u) << How(native) << set;
            // A negative bit is raised to 0 before the low byte is taken. If -1 became 255
            // instead, it would count as a bit that does not exist and the mask would stay 3;
            // clearing bit 0 gives 2.
            Run(set, {O(shape), -1, Arg::Bool(false)}, native); // negative: bit 0
            EXPECT_EQ(mask(), 2u) << How(native) << set << ": bit 1 stays";
            EXPECT_EQ(Run(get, {O(shape), -1}, native), Bs(false)) << How(native);
            EXPECT_EQ(Run(get, {O(shape), 1}, native), Bs(true)) << How(native);
        }
        // Options: a sum of options changes and tests every bit in it.
        Run("setMeshOption", {O(shape), 33, Arg::Bool(true)}, native);
        // 33 is 32 + 1, and one call sets both bits.
        EXPECT_EQ(i->GetDisplayFlags(), 33u) << How(native);
        Run("setMeshOption", {O(shape), 1, Arg::Bool(false)}, native);
        EXPECT_EQ(i->GetDisplayFlags(), 32u) << How(native);
        // Only 32 is still set, yet asking for 33 gives true: the getter wants at least one of the
        // bits, not the whole sum. Asking for 1 alone then gives false.
        EXPECT_EQ(Run("getMeshOption", {O(shape), 33}, native), Bs(true)) << How(native);
        EXPECT_EQ(Run("getMeshOption", {O(shape), 1}, native), Bs(false)) << How(native);
        Run("setMeshOption", {O(shape), 4, Arg::Bool(true)}, native); // kMeshOptionStaticOccluder
        // Setting an option adds to the flags already there: 32 + 4 = 36.
        EXPECT_EQ(i->GetDisplayFlags(), 36u) << How(native);
        EXPECT_EQ(Run("getMeshOption", {O(shape), 4}, native), Bs(true)) << How(native);
        EXPECT_EQ(Run("getMeshSubsetCount", {O(shape)}, native), Ns({1})) << How(native);
    }
}

// Counts are sums over the subsets of the base mesh, and a shape without a mesh answers with
// zeros, an empty name or nil instead of failing.
TEST_F(ShapePackageTest, CountsAndNamesOfTheMesh)
{
    // One subset of 7 indices (2 triangles, a LOD buffer not counted) and one of 9 vertices
    // without indices (3 triangles).
    GFXMesh* mesh   = Mesh();
    // The arguments are vertices, then indices. Triangles are counted per subset with the rest
    // dropped: 7 / 3 gives 2 from the indices, and 9 / 3 gives 3 from the vertices, since that
    // subset has no indices. That makes the 5 triangles and 4 + 9 = 13 vertices expected below.
    AddSubset(mesh, 4, 7);
    AddSubset(mesh, 9, 0);
    GFXIndexBuffer* lod = nullptr;
    ASSERT_TRUE(GFXIndexBuffer::Create(2, 1, 0, 30, lod));
    mesh->GetSubset(0)->AddLODIndexBuffer(lod, 10.0f);
    // The test gives up its own reference as soon as the subset has the buffer, so the buffer's
    // life is tied to the mesh from here on.
    lod->Release();
    Object* shape = Shape(Vector3(0, 0, -5), mesh, nullptr);

    // A loaded mesh is named by its resource name.
    GFXMesh* named = static_cast<GFXMesh*>(factory->NewResource(kResourceTypeMesh, String("Levels/Rock")));
    ASSERT_NE(named, nullptr);
    Object* rock = Shape(Vector3(0, 0, -5), named, nullptr);
    named->Release();

    // The two shapes reach the neutral answers by different ways: this one has no mesh instance to
    // ask, while the next has an instance whose mesh is null. A getter has to check both steps.
    Object* empty = Add(ObjectAttributes::kTypeShape, Vector3(0, 0, -5)); // no instance
    Object* bare  = Add(ObjectAttributes::kTypeShape, Vector3(0, 0, -5));
    ASSERT_TRUE(bare->GetShapeAttributes()->SetMesh(nullptr)); // an instance without a mesh
    for (bool native : {false, true})
    {
        EXPECT_EQ(Run("getMeshTriangleCount", {O(shape)}, native), Ns({5})) << How(native);
        EXPECT_EQ(Run("getMeshVertexCount", {O(shape)}, native), Ns({13})) << How(native);
        EXPECT_EQ(Run("getMeshSubsetCount", {O(shape)}, native), Ns({2})) << How(native);
        // A mesh built at run time still has a name, the one shared by temporary resources, so an
        // empty name means that there is no mesh.
        EXPECT_EQ(Run("getMeshName", {O(shape)}, native), Ss("Temporary resource")) << How(native);
        EXPECT_EQ(Run("getMeshName", {O(rock)}, native), Ss("Levels/Rock")) << How(native);
        for (Object* o : {empty, bare})
        {
            EXPECT_EQ(Run("getMeshTriangleCount", {O(o)}, native), Ns({0})) << How(native);
            EXPECT_EQ(Run("getMeshVertexCount", {O(o)}, native), Ns({0})) << How(native);
            EXPECT_EQ(Run("getMeshSubsetCount", {O(o)}, native), Ns({0})) << How(native);
            EXPECT_EQ(Run("getMeshName", {O(o)}, native), Ss("")) << How(native);
            EXPECT_EQ(Run("getMesh", {O(o)}, native), Results{Result::Nil()}) << How(native);
        }
    }
}

// Follows one shape through a cloned mesh, an empty mesh and back to its box, then tries the same
// entries on objects that are not shapes yet. The instance pointer is taken once per pass, so the
// mesh must be swapped inside the existing instance.
TEST_F(ShapePackageTest, RuntimeMeshesAndSetMesh)
{
    for (bool native : {false, true})
    {
        // A shape of a box with a material, an override and a colour buffer on its instance.
        Object*          shape    = Box(Vector3(0, 0, -5), 1.0f, Material(0xFF0000FF));
        GFXMeshInstance* instance = InstanceOf(shape);
        GFXMesh*         box      = instance->GetMesh();
        GFXIndexBuffer*  lod      = nullptr;
        ASSERT_TRUE(GFXIndexBuffer::Create(2, 1, 0, 6, lod));
        // The box gets a LOD buffer so that the count of 0 on the copy proves something; without
        // it, source and copy would both have none.
        box->GetSubset(0)->AddLODIndexBuffer(lod, 10.0f);
        lod->Release();
        ASSERT_TRUE(instance->OverrideDiffuse(0, 0xFF0000FF));
        EXPECT_EQ(Run("createMeshSubsetVertexColorBuffer", {O(shape), 0}, native), Bs(true)) << How(native);
        // The pointers are kept to compare identity later: the swap has to leave these very
        // objects on the instance, not equal ones made again.
        GFXMaterial*     material = instance->GetSubsetMaterial(0);
        GFXVertexBuffer* colors   = instance->GetSubsetVertexColorBuffer(0);

        // A copy of the box: same subsets, vertices, bounds, no LOD, the only reference the
        // instance's.
        const Results cloned = Run("createRuntimeMesh", {O(shape), Arg::Bool(true)}, native);
        // The new mesh is read from the instance, because the entry both installs it there and
        // returns a handle to it. The two must name the same mesh.
        GFXMesh*      copy   = instance->GetMesh();
        ASSERT_NE(copy, box) << How(native);
        EXPECT_EQ(cloned, Results{Result::Handle(AIScriptHost::kHandleMesh, copy)}) << How(native);
        EXPECT_EQ(copy->GetName(), String("Temporary resource"));
        // The handle given to the script holds no reference. The instance is the sole owner, so
        // replacing the mesh destroys it, which the handle check further down depends on.
        EXPECT_EQ(copy->GetRefCount(), 1u) << How(native);
        ASSERT_EQ(copy->GetSubsetCount(), 1u);
        EXPECT_EQ(copy->GetSubset(0)->GetVertexBuffer()->GetVertexCount(), box->GetSubset(0)->GetVertexBuffer()->GetVertexCount());
        EXPECT_NE(copy->GetSubset(0)->GetVertexBuffer(), box->GetSubset(0)->GetVertexBuffer()) << "copied, not shared";
        EXPECT_EQ(copy->GetSubset(0)->GetLODCount(), 0u);
        // The bounds have to be carried over with the vertices; a new mesh with unset bounds would
        // differ here even if its geometry were right.
        EXPECT_EQ(copy->GetBoundingBox().min, box->GetBoundingBox().min);
        EXPECT_EQ(copy->GetBoundingBox().max, box->GetBoundingBox().max);
        // The instance keeps its material, override and colours.
        EXPECT_EQ(instance->GetSubsetMaterial(0), material);
        EXPECT_EQ(instance->FindSubsetOverride(0)->diffuse, 0xFF0000FFu);
        EXPECT_EQ(instance->GetSubsetVertexColorBuffer(0), colors);

        // Without the flag (Lua: one argument; native: a count of 1) the mesh is empty; the
        // copy it replaces goes, and its handle names nothing.
        const Results plain = Run("createRuntimeMesh", {O(shape)}, native);
        // Without cloning the shape keeps its instance but has nothing to draw until a subset is
        // added, and the count entry reports the same 0.
        EXPECT_EQ(instance->GetMesh()->GetSubsetCount(), 0u) << How(native);
        EXPECT_EQ(Run("getMeshSubsetCount", {O(shape)}, native), Ns({0})) << How(native);
        EXPECT_EQ(plain, Results{Result::Handle(AIScriptHost::kHandleMesh, instance->GetMesh())});
        // The handle is registered while the runtime mesh is still alive. The setMesh call below
        // removes its last reference, and the host must then clear the entry's target, or a script
        // that kept the handle would reach freed memory.
        const uint32_t runtimeHandle = host->RegisterHandle(AIScriptHost::kHandleMesh, instance->GetMesh(), false);
        ASSERT_TRUE(Run("setMesh", {O(shape), M(box)}, native) == Bs(true));
        EXPECT_EQ(host->GetHandleEntry(runtimeHandle)->target, nullptr) << "a destroyed mesh's handle names nothing";
        EXPECT_EQ(instance->GetMesh(), box);
        // Setting the mesh that is already there counts as success and must not disturb it.
        EXPECT_EQ(Run("setMesh", {O(shape), M(box)}, native), Bs(true)) << "the same mesh again";
        EXPECT_EQ(instance->GetMesh(), box);

        // getMesh: a new handle each call.
        const uint32_t before = host->GetHandleCount();
        // Equal results here mean that both handles lead to the same mesh, not that the handle
        // numbers are equal; the count below shows that they are new each time.
        EXPECT_EQ(Run("getMesh", {O(shape)}, native), Results{Result::Handle(AIScriptHost::kHandleMesh, box)});
        EXPECT_EQ(Run("getMesh", {O(shape)}, native), Results{Result::Handle(AIScriptHost::kHandleMesh, box)});
        EXPECT_EQ(host->GetHandleCount(), before + 4); // the shape's handle each time, and two mesh handles

        // A plain object becomes a shape through either entry; setMesh refuses an invalid or
        // non-mesh handle and leaves the object as it was.
        Object* dummy = Add(ObjectAttributes::kTypeDummy, Vector3(0, 0, -5));
        EXPECT_EQ(Run("setMesh", {O(dummy), Arg::RawHandle(0)}, native), Bs(false));
        EXPECT_EQ(Run("setMesh", {O(dummy), O(shape)}, native), Bs(false)) << "an object handle is no mesh";
        // The kind flags show that a refused call did not add shape attributes first and fail
        // afterwards.
        EXPECT_EQ(dummy->GetKindFlags() & ObjectAttributes::kTypeShape, 0u);
        // With a valid mesh the same call adds the shape kind and an instance to the dummy, so a
        // script needs no separate step to make it a shape.
        EXPECT_EQ(Run("setMesh", {O(dummy), M(box)}, native), Bs(true));
        ASSERT_NE(InstanceOf(dummy), nullptr);
        EXPECT_EQ(InstanceOf(dummy)->GetMesh(), box);
        Object* other = Add(ObjectAttributes::kTypeDummy, Vector3(0, 0, -5));
        // The order matters. The first pass, without cloning, turns the dummy into a shape with an
        // empty mesh; the second is asked to clone, finds that empty mesh and again gives one of 0
        // subsets.
        for (bool clone : {false, true})
        {
            const Results made = Run("createRuntimeMesh", {O(other), Arg::Bool(clone)}, native);
            ASSERT_NE(InstanceOf(other), nullptr) << How(native);
            EXPECT_EQ(made, Results{Result::Handle(AIScriptHost::kHandleMesh, InstanceOf(other)->GetMesh())});
            EXPECT_EQ(InstanceOf(other)->GetMesh()->GetSubsetCount(), 0u) << "nothing to clone";
        }
        EXPECT_EQ(Run("createRuntimeMesh", {Arg::RawHandle(0), Arg::Bool(true)}, native), Results{Result::Nil()});

        // A skinned mesh's copy keeps the skeleton, and the instance its skeleton instance.
        Object*      skinned  = SkinnedBox();
        // Taken before the call, since the call replaces the mesh. The same pointer afterwards
        // means that the copy shares the skeleton, unlike the vertex buffers, which are
        // duplicated.
        GFXSkeleton* skeleton = InstanceOf(skinned)->GetMesh()->GetSkeleton();
        Run("createRuntimeMesh", {O(skinned), Arg::Bool(true)}, native);
        EXPECT_EQ(InstanceOf(skinned)->GetMesh()->GetSkeleton(), skeleton) << How(native);
        EXPECT_NE(InstanceOf(skinned)->GetSkeletonInstance(), nullptr) << How(native);
    }
}

// Culling gives each suitable subset an index buffer of its own on the instance. Turning it on
// twice must keep the buffers, and turning it off must drop them together with the state flag.
TEST_F(ShapePackageTest, FrustumCullingBuffersPerSubset)
{
    for (bool native : {false, true})
    {
        Object*          shape    = Box(Vector3(0, 0, -5), 1.0f);
        GFXMeshInstance* instance = InstanceOf(shape);
        // 24 is 6 faces of 4 vertices, an ordinary subset well inside the limits tested further
        // down.
        ASSERT_EQ(instance->GetMesh()->GetSubset(0)->GetVertexBuffer()->GetVertexCount(), 24u);
        Run("enableMeshFrustumCulling", {O(shape), Arg::Bool(true)}, native);
        ASSERT_NE(instance->GetSubsetCullIndexBuffer(0), nullptr) << How(native);
        // The cull buffer is as large as the subset's own index buffer, so it has room for the
        // case where no triangle is culled.
        EXPECT_EQ(instance->GetSubsetCullIndexBuffer(0)->GetIndexCount(),
                  instance->GetMesh()->GetSubset(0)->GetIndexBuffer()->GetIndexCount());
        EXPECT_TRUE(instance->GetStateFlags() & GFXMeshInstance::kStateCullIndexBuffers);
        GFXIndexBuffer* first = instance->GetSubsetCullIndexBuffer(0);
        Run("enableMeshFrustumCulling", {O(shape), Arg::Bool(true)}, native);
        EXPECT_EQ(instance->GetSubsetCullIndexBuffer(0), first) << "a subset with a buffer keeps it";
        Run("enableMeshFrustumCulling", {O(shape), Arg::Bool(false)}, native);
        EXPECT_EQ(instance->GetCullIndexBufferCount(), 0u);
        EXPECT_FALSE(instance->GetStateFlags() & GFXMeshInstance::kStateCullIndexBuffers);

        // No buffer for a subset without vertices or of 65535 vertices, nor on a skinned
        // shape; nothing is logged.
        LogCapture log;
        // Subset 0 is added bare, without a vertex buffer, and subset 1 has 65535 vertices, the
        // largest value 16 bits can hold. Both must be passed over quietly, since one call covers
        // the whole mesh.
        GFXMesh*   mesh = Mesh();
        mesh->AddSubset();
        AddSubset(mesh, 65535, 0);
        Object* odd = Shape(Vector3(0, 0, -5), mesh, nullptr);
        Run("enableMeshFrustumCulling", {O(odd), Arg::Bool(true)}, native);
        EXPECT_EQ(InstanceOf(odd)->GetSubsetCullIndexBuffer(0), nullptr);
        EXPECT_EQ(InstanceOf(odd)->GetSubsetCullIndexBuffer(1), nullptr);
        Object* skinned = SkinnedBox();
        // Makes sure the shape really has a skeleton instance; otherwise the missing cull buffers
        // below would not show that skinning is the reason.
        ASSERT_NE(InstanceOf(skinned)->GetSkeletonInstance(), nullptr);
        Run("enableMeshFrustumCulling", {O(skinned), Arg::Bool(true)}, native);
        EXPECT_EQ(InstanceOf(skinned)->GetCullIndexBufferCount(), 0u);
        // The streamed text is evaluated only when the expectation fails, that is when there is at
        // least one entry, so front() is never called on an empty list.
        EXPECT_TRUE(log.Entries().empty()) << log.Entries().front().text;
    }
}

// Walks a colour buffer through its whole life: create, refused access while unlocked, lock,
// write, read, unlock, change of usage and destruction.
TEST_F(ShapePackageTest, VertexColourBuffers)
{
    // Buffers of both usages on the device, so that a change of usage shows.
    d->GetCapsForUpdate().flags[GFXDevice::kCapStaticVertexBuffers - 1]  = 1;
    // The capability constants count from one and the flags array from zero, hence the minus one.
    d->GetCapsForUpdate().flags[GFXDevice::kCapDynamicVertexBuffers - 1] = 1;
    for (bool native : {false, true})
    {
        Object*          shape    = Box(Vector3(0, 0, -5), 1.0f);
        GFXMeshInstance* instance = InstanceOf(shape);
        EXPECT_EQ(Run("getMeshSubsetVertexColorCount", {O(shape), 0}, native), Ns({0}));
        // The box has one subset, so index 1 is the first one past the end.
        EXPECT_EQ(Run("createMeshSubsetVertexColorBuffer", {O(shape), 1}, native), Bs(false)) << "past the subsets";
        EXPECT_EQ(Run("createMeshSubsetVertexColorBuffer", {O(shape), 0}, native), Bs(true));
        EXPECT_EQ(Run("getMeshSubsetVertexColorCount", {O(shape), 0}, native), Ns({24}));
        EXPECT_TRUE(instance->GetStateFlags() & GFXMeshInstance::kStateVertexColors);

        // Reads and writes need a lock and a vertex inside the buffer.
        const Results nils = {Result::Nil(), Result::Nil(), Result::Nil(), Result::Nil()};
        EXPECT_EQ(Run("getMeshSubsetVertexColor", {O(shape), 0, 3}, native), nils) << "unlocked";
        // This write has no lock and must be lost. The read after the lock proves it by finding
        // zeros and not nines.
        Run("setMeshSubsetVertexColor", {O(shape), 0, 3, 9, 9, 9, 9}, native);
        EXPECT_EQ(Run("lockMeshSubsetVertexColorBuffer", {O(shape), 0, 2}, native), Bs(true));
        EXPECT_EQ(Run("getMeshSubsetVertexColor", {O(shape), 0, 3}, native), Ns({0, 0, 0, 0})) << "zero-filled, the unlocked write lost";
        // Colour components keep their low byte and are not clamped as opacity is: 300 - 256 = 44,
        // so an alpha of 300 is stored as 44 and not 255.
        Run("setMeshSubsetVertexColor", {O(shape), 0, 3, 255, 128, 0, 300}, native);
        EXPECT_EQ(Run("getMeshSubsetVertexColor", {O(shape), 0, 3}, native), Ns({255, 128, 0, 44}));
        // With 24 vertices the last valid index is 23. The write at 24 is dropped and the read
        // gives four nils, the same answer as for an unlocked buffer.
        Run("setMeshSubsetVertexColor", {O(shape), 0, 24, 1, 2, 3, 4}, native); // vertex = count
        EXPECT_EQ(Run("getMeshSubsetVertexColor", {O(shape), 0, 24}, native), nils);
        EXPECT_EQ(Run("getMeshSubsetVertexColor", {O(shape), 1, 3}, native), nils) << "another subset";
        Run("unlockMeshSubsetVertexColorBuffer", {O(shape), 0}, native);
        // Four bytes a vertex, so vertex 3 starts at byte 12. Reading the memory itself fixes the
        // byte order, which a matching swap in both setter and getter would hide.
        const uint8_t* stored = instance->GetSubsetVertexColorBuffer(0)->GetData() + 3 * 4;
        EXPECT_EQ(std::vector<int>(stored, stored + 4), std::vector<int>({255, 128, 0, 44})) << "R, G, B, A in memory";

        // The dynamic flag follows the setter; the device buffer is made again only on a change.
        EXPECT_EQ(Run("isMeshSubsetVertexColorBufferDynamic", {O(shape), 0}, native), Bs(false));
        {
            // The counter lives in this block only, so the buffers made earlier in the pass do not
            // count.
            GLES2CallCounter gl;
            Run("setMeshSubsetVertexColorBufferDynamic", {O(shape), 0, Arg::Bool(false)}, native);
            EXPECT_EQ(gl.Count("GenBuffers"), 0u) << "no change, no new device buffer";
            Run("setMeshSubsetVertexColorBufferDynamic", {O(shape), 0, Arg::Bool(true)}, native);
            // One buffer made and one deleted: the device buffer is replaced, so switching the
            // usage back and forth does not pile up buffers.
            EXPECT_EQ(gl.Count("GenBuffers"), 1u);
            EXPECT_EQ(gl.Count("DeleteBuffers"), 1u);
        }
        EXPECT_EQ(Run("isMeshSubsetVertexColorBufferDynamic", {O(shape), 0}, native), Bs(true));

        // The last buffer destroyed empties the list and clears the flag.
        Run("destroyMeshSubsetVertexColorBuffer", {O(shape), 0}, native);
        EXPECT_EQ(instance->GetVertexColorBufferCount(), 0u);
        EXPECT_FALSE(instance->GetStateFlags() & GFXMeshInstance::kStateVertexColors);
        EXPECT_EQ(Run("getMeshSubsetVertexColorCount", {O(shape), 0}, native), Ns({0}));

        // A subset of no vertices gets an empty buffer that cannot be locked; one without a
        // vertex buffer gets none.
        GFXMesh* mesh = Mesh();
        // Subset 0 has a vertex buffer of 0 vertices and subset 1, added below, has none at all.
        // The first still succeeds at creation and fails only at the lock.
        AddSubset(mesh, 0, 0);
        mesh->AddSubset();
        Object* empty = Shape(Vector3(0, 0, -5), mesh, nullptr);
        EXPECT_EQ(Run("createMeshSubsetVertexColorBuffer", {O(empty), 1}, native), Bs(false)) << "no vertex buffer";
        EXPECT_EQ(Run("getMeshVertexCount", {O(empty)}, native), Ns({0}));
        EXPECT_EQ(Run("createMeshSubsetVertexColorBuffer", {O(empty), 0}, native), Bs(true));
        LogCapture log;
        EXPECT_EQ(Run("lockMeshSubsetVertexColorBuffer", {O(empty), 0, 3}, native), Bs(false));
        EXPECT_TRUE(log.ContainsSubstring("Locking an empty vertex buffer"));
    }
}

// The bulk upload copies colours from raw memory in one call. It needs a locked buffer and a real
// pointer, and a range that does not fit is refused as a whole, not cut to size.
TEST_F(ShapePackageTest, NativeBulkColourUpload)
{
    const NativeAPIFunction upload = FindNative("shape", "setMeshSubsetVertexColors");
    ASSERT_NE(upload, nullptr);
    Object*          shape    = Box(Vector3(0, 0, -5), 1.0f);
    GFXMeshInstance* instance = InstanceOf(shape);
    ASSERT_EQ(Run("createMeshSubsetVertexColorBuffer", {O(shape), 0}, true), Bs(true));
    GFXVertexBuffer* buffer = instance->GetSubsetVertexColorBuffer(0);
    const uint32_t   h      = host->RegisterHandle(AIScriptHost::kHandleObject, shape, false);
    // The first byte stored is the highest of the word: 0x11223344 becomes 17, 34, 51, 68. Each
    // word has different bytes, so a wrong stride or order shows at once.
    const uint32_t   words[6] = {0x11223344u, 0xAABBCCDDu, 0x01020304u, 0x05060708u, 0x090A0B0Cu, 0x0D0E0F10u};

    // Calls the native entry with (h, subset 0, first, count, stride, colours).
    auto call = [&](double first, double count, double stride, const void* colors, bool asPointer = true) {
        VekX::AIVariable in[6], out[4];
        in[0].SetHandle(h);
        in[1].SetNumber(0);
        in[2].SetNumber(float(first));
        in[3].SetNumber(float(count));
        in[4].SetNumber(float(stride));
        // The other branch puts a plain number where the pointer belongs, to test the entry's
        // check of the variable's type.
        if (asPointer) in[5].SetPointer(const_cast<void*>(colors));
        else in[5].SetNumber(1);
        // The entry reports 0 results, so a refused upload looks the same to its caller as a
        // completed one; only the buffer's bytes tell them apart.
        EXPECT_EQ(upload(6, in, out), 0);
    };
    auto bytes = [&](uint32_t vertex) {
        const uint8_t* at = buffer->GetData() + size_t(vertex) * 4;
        return std::vector<int>(at, at + 4);
    };
    // Writes straight into the buffer's memory, 24 vertices of 4 bytes, so that colours from one
    // case cannot pass for the result of the next.
    auto clear = [&] { std::memset(const_cast<uint8_t*>(buffer->GetData()), 0, 24 * 4); };

    call(0, 2, 4, words);
    EXPECT_EQ(bytes(0), std::vector<int>({0, 0, 0, 0})) << "an unlocked buffer takes nothing";
    // The lock stays on through the table and the pointer checks and is released at the very end.
    ASSERT_TRUE(buffer->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0));
    // The stride is in bytes but moves by whole words: 6 / 4 gives 1, so it acts like 4, while 8
    // takes words 0, 2 and 4, and 0 repeats word 0. For the bounds, 21 + 3 = 24 just fits and 22 +
    // 3 = 25 does not. In 32 bits 1 + 4294967295 is 0, so a check on such a sum would let the huge
    // count through.
    const struct { const char* name; double first, count, stride; std::vector<std::vector<int>> at; } cases[] = {
        {"stride 4: consecutive words", 1, 2, 4, {{0, 0, 0, 0}, {17, 34, 51, 68}, {170, 187, 204, 221}, {0, 0, 0, 0}}},
        {"stride 6: one word a colour", 0, 3, 6, {{17, 34, 51, 68}, {170, 187, 204, 221}, {1, 2, 3, 4}, {0, 0, 0, 0}}},
        {"stride 8: every other word", 0, 3, 8, {{17, 34, 51, 68}, {1, 2, 3, 4}, {9, 10, 11, 12}, {0, 0, 0, 0}}},
        {"stride 0: one colour", 0, 3, 0, {{17, 34, 51, 68}, {17, 34, 51, 68}, {17, 34, 51, 68}, {0, 0, 0, 0}}},
        {"up to the last vertex", 21, 3, 0, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
        {"one past the end: nothing", 22, 3, 0, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
        {"a count that wraps 32 bits: nothing", 1, 4294967295.0, 4, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
    };
    for (const auto& c : cases)
    {
        clear();
        call(c.first, c.count, c.stride, words);
        // Only vertices 0 to 3 are compared here. The upload that ends at vertex 23 therefore
        // shows zeros in the table and gets its own check after the loop.
        for (uint32_t v = 0; v < 4; ++v) EXPECT_EQ(bytes(v), c.at[v]) << c.name << ", vertex " << v;
    }
    clear();
    call(21, 3, 0, words);
    EXPECT_EQ(bytes(23), std::vector<int>({17, 34, 51, 68})) << "the last vertex";
    clear();
    call(0, 2, 4, nullptr);
    call(0, 2, 4, words, false);
    EXPECT_EQ(bytes(0), std::vector<int>({0, 0, 0, 0})) << "null or not a pointer: nothing";

    // 10,000 colours: one pass, nothing allocated.
    GFXMesh* mesh = Mesh();
    AddSubset(mesh, 10000, 0);
    Object* big = Shape(Vector3(0, 0, -5), mesh, nullptr);
    ASSERT_EQ(Run("createMeshSubsetVertexColorBuffer", {O(big), 0}, true), Bs(true));
    GFXVertexBuffer* large = InstanceOf(big)->GetSubsetVertexColorBuffer(0);
    ASSERT_TRUE(large->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0));
    std::vector<uint32_t> many(10000);
    // The shift binds tighter than the or, so each word holds i above a full low byte. For 9999,
    // which is 0x270F, the word is 0x00270FFF and its stored bytes are 0, 39, 15, 255.
    for (uint32_t i = 0; i < 10000; ++i) many[i] = i << 8 | 0xFF;
    VekX::AIVariable in[6], out[4];
    // The handle is registered and the variables are filled before the watch starts, so only the
    // upload itself is measured.
    in[0].SetHandle(host->RegisterHandle(AIScriptHost::kHandleObject, big, false));
    in[1].SetNumber(0);
    in[2].SetNumber(0);
    in[3].SetNumber(10000);
    in[4].SetNumber(4);
    in[5].SetPointer(many.data());
    {
        ScriptCallRunner::NoAllocationWatch watch;
        upload(6, in, out);
        watch.Check();
    }
    // Bytes 1 and 2 of the last vertex hold the high and low part of 9999, 39 and 15, which shows
    // that the pass reached the end of the buffer.
    EXPECT_EQ(large->GetData()[9999 * 4 + 1], (9999 >> 8) & 0xFF);
    EXPECT_EQ(large->GetData()[9999 * 4 + 2], 9999 & 0xFF);
    large->Unlock();
    buffer->Unlock();
}

// Computing writes light into red, green and blue and leaves alpha alone. The entry returns false
// in either case, so the buffer's contents are the only proof that it ran.
TEST_F(ShapePackageTest, ComputedVertexColoursComeFromTheScenesLights)
{
    for (bool native : {false, true})
    {
        GFXMaterial* material = Material();
        material->SetUseVertexColors(true);
        material->SetDiffuse(0xFFFFFFFF);
        Object* shape = Box(Vector3(0, 0, -5), 1.0f, material);
        Object* light = Add(ObjectAttributes::kTypeLight, Vector3(0, 0, -3));
        light->GetLightAttributes()->SetType(LA::kLightTypePoint);
        light->GetLightAttributes()->SetFlags(LA::kFlagActive);
        light->GetLightAttributes()->SetColor(0xFFFFFFFF);
        light->GetTransform().SetScale(Vector3(10, 10, 10));
        // The position and scale take effect through the global transform, so it is brought up to
        // date after the scale changes and before the colours are computed.
        light->UpdateGlobalTransform(true);
        ASSERT_EQ(Run("createMeshSubsetVertexColorBuffer", {O(shape), 0}, native), Bs(true));
        GFXVertexBuffer* colors = InstanceOf(shape)->GetSubsetVertexColorBuffer(0);
        // The pointer is taken before the computation and read after it, so the colours must be
        // written into the same memory. The script takes no lock in this test; computing does not
        // ask for one.
        uint8_t*         data   = const_cast<uint8_t*>(colors->GetData());
        // 77 is only a marker: neither the zeros of a new buffer nor a full alpha of 255 could be
        // mistaken for it.
        for (uint32_t v = 0; v < 24; ++v) data[v * 4 + 3] = 77;

        EXPECT_EQ(Run("computeMeshSubsetVertexColors", {O(shape), 0}, native), Bs(false)) << "false even when computed";
        int lit = 0;
        for (uint32_t v = 0; v < 24; ++v)
        {
            EXPECT_EQ(data[v * 4 + 3], 77) << "alpha stays, vertex " << v;
            // A white light on a white material has to raise the three channels together, so a
            // vertex counts as lit only if none of them is zero.
            if (data[v * 4] && data[v * 4 + 1] && data[v * 4 + 2]) ++lit;
        }
        // Four is one face of the box, 24 / 6. The light is 2 units from the box's centre along z,
        // so that face must be lit whatever the others get.
        EXPECT_GE(lit, 4) << How(native) << ": at least the face toward the light";

        // Outside any scene nothing happens.
        Object* loose = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeShape, 0);
        // The loose shape shares the box's mesh and below also its material, which leaves the
        // absence of a scene as the reason for getting no colours.
        ASSERT_TRUE(loose->GetShapeAttributes()->SetMesh(InstanceOf(shape)->GetMesh()));
        ASSERT_EQ(Run("createMeshSubsetVertexColorBuffer", {O(loose), 0}, native), Bs(true));
        InstanceOf(loose)->SetSubsetMaterial(0, material);
        EXPECT_EQ(Run("computeMeshSubsetVertexColors", {O(loose), 0}, native), Bs(false));
        const uint8_t* none = InstanceOf(loose)->GetSubsetVertexColorBuffer(0)->GetData();
        // 96 is 24 vertices of 4 bytes. New buffers are filled with zeros, so an untouched one
        // still compares equal to zeros, alpha included.
        EXPECT_EQ(std::vector<uint8_t>(none, none + 96), std::vector<uint8_t>(96, 0));
        loose->Release();
        // The light is taken out so that the second pass is lit by its own light alone and not by
        // two.
        scene->RemoveObject(light, true);
    }
}

// Scripts may call an entry on any object or on a dead handle, so each entry in the table must
// give a fixed neutral result of the right type and count.
TEST_F(ShapePackageTest, NeutralResultsOfEveryGetter)
{
    Object* light = Add(ObjectAttributes::kTypeLight, Vector3(0, 0, -5));
    Object* empty = Add(ObjectAttributes::kTypeShape, Vector3(0, 0, -5));
    const Results nil4 = {Result::Nil(), Result::Nil(), Result::Nil(), Result::Nil()};
    // rest holds the arguments after the handle, valid in themselves, so the target is the one
    // thing wrong with each call.
    const struct { const char* entry; std::vector<Arg> rest; Results neutral; } getters[] = {
        {"getMeshOpacity", {}, Ns({0})},
        {"getMeshSubsetCount", {}, Ns({0})},
        {"getMeshLightMaskBit", {0}, Bs(false)},
        {"getMeshProjectorMaskBit", {0}, Bs(false)},
        {"getMeshOption", {1}, Bs(false)},
        {"getMeshSubsetVertexColorCount", {0}, Ns({0})},
        {"createMeshSubsetVertexColorBuffer", {0}, Bs(false)},
        {"lockMeshSubsetVertexColorBuffer", {0, 3}, Bs(false)},
        {"getMeshSubsetVertexColor", {0, 0}, nil4},
        {"isMeshSubsetVertexColorBufferDynamic", {0}, Bs(false)},
        {"computeMeshSubsetVertexColors", {0}, Bs(false)},
        {"getMeshName", {}, Ss("")},
        {"getMeshTriangleCount", {}, Ns({0})},
        {"getMeshVertexCount", {}, Ns({0})},
        {"getMesh", {}, Results{Result::Nil()}},
    };
    for (bool native : {false, true})
        for (const auto& g : getters)
        {
            // Four ways to have no mesh instance: the null handle, a handle past the table, an
            // object of another kind and a shape that was never given a mesh. The margin of 100
            // keeps the second one unused even though passing objects registers new handles.
            const Arg targets[] = {Arg::RawHandle(0), Arg::RawHandle(host->GetHandleCount() + 100), O(light), O(empty)};
            for (const Arg& target : targets)
            {
                std::vector<Arg> args = {target};
                args.insert(args.end(), g.rest.begin(), g.rest.end());
                EXPECT_EQ(Run(g.entry, args, native), g.neutral) << How(native) << g.entry;
            }
        }
    // Setters on those change nothing and the light stays a light.
    for (bool native : {false, true})
    {
        Run("setMeshOpacity", {O(light), 0.5}, native);
        Run("setMeshLightMaskBit", {O(empty), 1, Arg::Bool(true)}, native);
        Run("enableMeshFrustumCulling", {O(empty), Arg::Bool(true)}, native);
    }
    // The flags must equal the light kind exactly. Unlike setMesh and createRuntimeMesh, these
    // setters must not turn an object into a shape or give an empty shape an instance.
    EXPECT_EQ(light->GetKindFlags(), uint32_t(ObjectAttributes::kTypeLight));
    EXPECT_EQ(empty->GetShapeAttributes()->GetMeshInstance(), nullptr);
}

// These entries may be called many times a frame, so 10,000 rounds through each adapter must not
// allocate once they are warm.
TEST_F(ShapePackageTest, InstanceGettersAndSettersAllocateNothing)
{
    Object*        shape = Box(Vector3(0, 0, -5), 1.0f);
    // One handle is registered up front and used throughout; registering one for each call would
    // itself grow the handle table.
    const uint32_t h     = host->RegisterHandle(AIScriptHost::kHandleObject, shape, false);
    SetGlobalHandle("hShape", h);
    // Lua: the entries from a chunk; native: the bindings directly.
    ScriptCallRunner::LuaChunk chunk(host->GetLuaState(), R"(
        local n = 0
        for i = 1, 10000 do
          shape.setMeshOpacity(hShape, 0.5)
          shape.setMeshLightMaskBit(hShape, 3, true)
          shape.setMeshProjectorMaskBit(hShape, 3, false)
          shape.setMeshOption(hShape, 32, true)
          if shape.getMeshLightMaskBit(hShape, 3) and shape.getMeshOption(hShape, 32)
             and not shape.getMeshProjectorMaskBit(hShape, 3) then n = n + shape.getMeshOpacity(hShape) end
        end
        return n)");
    // The first run may still allocate while Lua sets itself up, so it happens outside the watch,
    // and only the second run is measured.
    ASSERT_TRUE(chunk.CallGivesNumber()); // warms up
    {
        ScriptCallRunner::NoAllocationWatch watch;
        EXPECT_TRUE(chunk.CallGivesNumber());
        watch.Check();
    }
    const char* entries[] = {"setMeshOpacity", "getMeshOpacity", "setMeshLightMaskBit", "getMeshLightMaskBit",
                             "setMeshProjectorMaskBit", "getMeshProjectorMaskBit", "setMeshOption", "getMeshOption"};
    std::vector<NativeAPIFunction> natives;
    // The functions are looked up and stored here because the vector allocates as it grows, which
    // has to be over before the watch begins.
    for (const char* e : entries) natives.push_back(FindNative("shape", e));
    VekX::AIVariable in[3], out[4];
    in[0].SetHandle(h);
    // One set of arguments serves all eight functions: 3 is an opacity clamped to 1, a mask bit,
    // or the option sum 1 + 2, depending on which function reads it.
    in[1].SetNumber(3);
    in[2].SetBoolean(true);
    ScriptCallRunner::NoAllocationWatch watch;
    for (int i = 0; i < 10000; ++i)
        for (NativeAPIFunction f : natives) f(3, in, out);
    watch.Check();
}

// Goes the whole way from a model's handler to the picture: clearing the bit must darken the box,
// and setting it again must bring back the same pixel.
TEST_F(ShapePackageTest, AModelClearingTheLightMaskBitDrawsTheBoxUnlit)
{
    std::filesystem::create_directories(dir.File("Resources/AIModels"));
    // A new shape is lit on bit 0 only, so clearing that one bit leaves a mask of 0 and no light
    // can match it.
    const std::string onInit = "function Unlit.onInit()\n"
                               "  shape.setMeshLightMaskBit(this.getObject(), 0, false)\n"
                               "end";
    const std::string onRelight = "function Unlit.onRelight()\n"
                                  "  shape.setMeshLightMaskBit(this.getObject(), 0, true)\n"
                                  "end";
    AIModel* model = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe("Unlit", {}, {}, {}, {{"onInit", onInit}, {"onRelight", onRelight}}));
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->Save());

    GFXMaterial* material = Material();
    material->SetLit(true);
    material->SetDiffuse(0xFFFFFFFF);
    Object* box   = Box(Vector3(0, 0, -4), 2.0f, material);
    Object* light = Add(ObjectAttributes::kTypeLight, Vector3(0, 0, 0));
    light->GetLightAttributes()->SetType(LA::kLightTypeDirectional);
    light->GetLightAttributes()->SetFlags(LA::kFlagActive | LA::kFlagDynamic);
    light->GetLightAttributes()->SetColor(0xFFFFFFFF);
    // Draws the scene anew and returns the middle pixel, which the box covers, so each call shows
    // the mask as it is at that moment.
    auto centre = [&] {
        EXPECT_EQ(View(), 1u);
        return Pixel(kSize / 2, kSize / 2);
    };
    const std::vector<int> lit = centre();
    // The limits of 120 lit and 40 unlit lie far apart, so small differences in shading cannot
    // blur the two states.
    ASSERT_GT(lit[0], 120) << "the box is lit before";

    ASSERT_TRUE(box->CreateAIController());
    AIInstance* instance = box->GetAIController()->AddInstance(model);
    ASSERT_NE(instance, nullptr);
    // By the end of this update onInit must have run, which the mask of 0 on the next line
    // confirms before anything is drawn.
    scene->Update(0.016f, 0);
    EXPECT_EQ(InstanceOf(box)->GetLightMask(), 0u);
    const std::vector<int> unlit = centre();
    EXPECT_LT(unlit[0], 40) << "the light no longer reaches the box";
    // The handler is called directly and takes effect at once, so no scene update is needed before
    // the next picture.
    ASSERT_TRUE(instance->CallHandler("onRelight", 0, nullptr));
    EXPECT_EQ(centre(), lit);
    // The scene goes first, and with it the box and its model instance; the test drops its own
    // reference to the model only afterwards.
    scene->Clear();
    model->Release();
}
