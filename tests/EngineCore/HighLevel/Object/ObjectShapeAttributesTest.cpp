/*
 * Checks the shape attribute of an object: its saved form, its mesh instance, its curves, segment
 * hits, bounding boxes and the resources it reports. The fixture builds small meshes, skeletons
 * and materials by name in the kernel's resource factory, and records refer to them by those
 * names, so a loaded shape must find the very mesh a test still holds. Loading and saving go
 * through files in one temporary directory. Tests own one reference to each resource they make and
 * drop it at the end, after the objects that use it are destroyed.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Ray.h"
#include "EngineCore/LowLevel/Graphics/GFXCurve.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeletonInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "ObjectTestSupport.h"
#include "RecordBytes.h"
#include "support/LogCapture.h"

namespace
{
// Adds the resource factory and a temporary directory to the kernel fixture. The helpers hand out
// meshes and materials with one reference that the calling test must release.
class ObjectShapeAttributesTest : public KernelObjectsTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first, because the factory is fetched from the kernel right after
        // it.
        KernelObjectsTest::SetUp();
        factory = Kernel::GetInstance().GetResourceFactory();
    }
    Object* Shape()
    {
        Object* o = Factory().CreateObject(ObjectAttributes::kTypeShape, 0);
        EXPECT_NE(o->GetShapeAttributes(), nullptr);
        return o;
    }
    // A mesh of one subset per z value: a triangle around the Z axis in that plane, facing
    // both ways (two windings), so segments along Z hit it from either side.
    GFXMesh* Mesh(const char* name, std::initializer_list<float> planes)
    {
        // The name is what saved records store, so a test that loads a record must have made its
        // mesh under the same name beforehand.
        GFXMesh* mesh = static_cast<GFXMesh*>(factory->NewResource(kResourceTypeMesh, String(name)));
        for (float z : planes)
        {
            GFXVertexBuffer* buffer = nullptr;
            EXPECT_TRUE(GFXVertexBuffer::Create(1, 0, 6, buffer));
            const Vector3 p[6] = {Vector3(-1, -1, z), Vector3(1, -1, z), Vector3(0, 1, z),
                                  Vector3(-1, -1, z), Vector3(0, 1, z), Vector3(1, -1, z)};
            // Vertex i starts at byte 32 * i and its position takes the first 12 bytes, three
            // floats; the last of the six starts at byte 160. The cast is needed because the
            // buffer hands out its bytes as const.
            for (int i = 0; i < 6; ++i) std::memcpy(const_cast<uint8_t*>(buffer->GetData()) + 32 * i, &p[i], 12);
            GFXMeshSubset* subset = mesh->AddSubset();
            subset->SetVertexBuffer(buffer);
            // Has to follow the vertex writes, since the box is taken from them, and to precede
            // the mesh's bounding volumes, which are put together from the subset boxes.
            subset->UpdateBoundingBox();
            // Drops the creating reference; from here on the buffer lives through the subset's
            // own.
            buffer->Release();
        }
        mesh->UpdateBoundingVolumesFromSubsetBoxes();
        return mesh;
    }
    // A mesh with planes at z = 0 and z = 0.5 and a skeleton of one joint. The joint sits at (0,
    // 5, 0), well outside the triangles, so a bounding box that takes joints into account differs
    // visibly from one that doesn't.
    GFXMesh* Skinned(const char* name)
    {
        GFXMesh*     mesh     = Mesh(name, {0.0f, 0.5f});
        GFXSkeleton* skeleton = static_cast<GFXSkeleton*>(factory->NewResource(kResourceTypeSkeleton, String("Skeletons/rig")));
        skeleton->AddJoint(String("head"));
        skeleton->GetJointAt(0).position = Vector3(0, 5, 0);
        // Comes after the joint is placed, so that y = 5 becomes its rest position; the scene
        // start test expects exactly this value back.
        skeleton->ComputeBindPoses();
        mesh->SetSkeleton(skeleton);
        // The flag is added to those the mesh already has instead of replacing them.
        mesh->SetFlags(mesh->GetFlags() | GFXMesh::kFlagSkinned);
        skeleton->Release();
        return mesh;
    }
    // The texture is held by the material alone once this returns, so it goes when the material
    // does.
    GFXMaterial* Textured(const char* name, const char* textureName)
    {
        GFXMaterial* material = static_cast<GFXMaterial*>(factory->NewResource(kResourceTypeMaterial, String(name)));
        GFXTexture*  texture  = static_cast<GFXTexture*>(factory->NewResource(kResourceTypeTexture, String(textureName)));
        material->SetEffectMap0Texture(texture);
        texture->Release();
        return material;
    }
    // Feeds hand-made bytes to Load as if they came from a file of the given version. Only the
    // return value tells whether the load worked; the expectation here covers just the opening of
    // the file.
    bool LoadBlock(ObjectShapeAttributes& shape, const std::string& block, uint8_t version)
    {
        File file;
        EXPECT_TRUE(OpenBytes(file, dir, "block.bin", block));
        return shape.Load(file, version);
    }
    bool SaveBlock(ObjectShapeAttributes& shape)
    {
        File file;
        EXPECT_TRUE(file.OpenForWrite(dir.File("saved.bin").c_str()));
        // The result is kept until the file is closed, so the caller can read saved.bin back in
        // full, and a failed save still leaves no open file behind.
        const bool saved = shape.Save(file);
        EXPECT_TRUE(file.Close());
        return saved;
    }
    // The tolerance of 1e-4 leaves room for the rounding of rotated and square-root boxes.
    static void ExpectBox(const BoundingBox& box, const Vector3& lo, const Vector3& hi, const char* what)
    {
        EXPECT_NEAR(box.min.x, lo.x, 1e-4f) << what;
        EXPECT_NEAR(box.min.y, lo.y, 1e-4f) << what;
        EXPECT_NEAR(box.min.z, lo.z, 1e-4f) << what;
        EXPECT_NEAR(box.max.x, hi.x, 1e-4f) << what;
        EXPECT_NEAR(box.max.y, hi.y, 1e-4f) << what;
        EXPECT_NEAR(box.max.z, hi.z, 1e-4f) << what;
    }

    TempDir          dir;
    ResourceFactory* factory = nullptr;
};

// Writes a shape with mesh and material through the whole object record and reads it into an
// object made without attributes, then does the same with a hand-written record of version 28.
TEST_F(ObjectShapeAttributesTest, RecordRoundTripsThroughTheObjectRecord)
{
    GFXMesh*     mesh     = Mesh("Meshes/box", {0.0f});
    GFXMaterial* material = Textured("Materials/crate", "Textures/crate");
    Object*      o        = Shape();
    ASSERT_TRUE(o->GetShapeAttributes()->SetMesh(mesh));
    o->GetShapeAttributes()->GetMeshInstance()->SetSubsetMaterial(0, material);
    const std::string record = SavedRecord(*o, dir);

    // Made with no kinds, so a shape attribute found afterwards can only come from the record.
    Object* loaded = Factory().CreateObject(0, 0);
    ASSERT_TRUE(LoadRecord(*loaded, dir, record));
    ObjectShapeAttributes* shape = loaded->GetShapeAttributes();
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->GetFlags(), ObjectShapeAttributes::kFlagMeshInstance);
    ASSERT_NE(shape->GetMeshInstance(), nullptr);
    // Compared by address: the name in the record leads back to the mesh that is still alive, not
    // to a second one.
    EXPECT_EQ(shape->GetMeshInstance()->GetMesh(), mesh);
    ASSERT_NE(shape->GetMeshInstance()->GetSubsetMaterial(0), nullptr);
    EXPECT_EQ(shape->GetMeshInstance()->GetSubsetMaterial(0)->GetName(), String("Materials/crate"));

    // A version-28 object record: no flags byte, the mesh instance record follows at once.
    const std::string old = Bytes().U32(ObjectAttributes::kTypeShape).U8(28).U8(0).U16(0).U32(5).U32(0)
                                .F32(100).F32(100).F32(125).F32(0.5f).U32(Transform::kAllInheritance)
                                .F32(0).F32(0).F32(0).F32(0).F32(0).F32(0).F32(1).F32(1).F32(1).F32(1)
                                .Str("").Section("")
                                .Section(Bytes().U32(0).U8(255).Section(Bytes().Str("Meshes/box")).Section(Bytes().U32(0))
                                             .Section(Bytes().U32(0)).Section(Bytes().U32(0)));
    Object* older = Factory().CreateObject(0, 0);
    bool    all   = false;
    // The extra output must come back true as well, which tells that the old record was read to
    // its end and not merely accepted.
    ASSERT_TRUE(LoadRecord(*older, dir, old, &all));
    EXPECT_TRUE(all);
    ASSERT_NE(older->GetShapeAttributes(), nullptr);
    ASSERT_NE(older->GetShapeAttributes()->GetMeshInstance(), nullptr);
    EXPECT_EQ(older->GetShapeAttributes()->GetMeshInstance()->GetMesh(), mesh);
    EXPECT_EQ(older->GetShapeAttributes()->GetFlags(), ObjectShapeAttributes::kFlagMeshInstance);
    Factory().DestroyObject(older);
    Factory().DestroyObject(loaded);
    Factory().DestroyObject(o);
    material->Release();
    mesh->Release();
}

// One shape goes through all the loads in turn, so each step starts from what the step before left
// behind, and the order of the steps matters.
TEST_F(ObjectShapeAttributesTest, BlocksByVersionAndFailures)
{
    GFXMesh* mesh = Mesh("Meshes/old", {0.0f});
    // A mesh instance record of version 28 naming the mesh, without materials or buffers.
    const std::string instance28 = Bytes().U32(0).U8(255).Section(Bytes().Str("Meshes/old")).Section(Bytes().U32(0))
                                       .Section(Bytes().U32(0)).Section(Bytes().U32(0));
    Object* o = Shape();
    ObjectShapeAttributes& shape = *o->GetShapeAttributes();

    ASSERT_TRUE(LoadBlock(shape, Bytes().Section(instance28), 28)) << "no flags byte: an instance always follows";
    ASSERT_NE(shape.GetMeshInstance(), nullptr);
    EXPECT_EQ(shape.GetMeshInstance()->GetMesh(), mesh);
    EXPECT_EQ(shape.GetFlags(), ObjectShapeAttributes::kFlagMeshInstance);

    // Kept as an address so that the empty block can be shown to leave this same instance in
    // place, not an equal new one.
    GFXMeshInstance* kept = shape.GetMeshInstance();
    ASSERT_TRUE(LoadBlock(shape, Bytes().Section(""), 52)) << "an empty block";
    EXPECT_EQ(shape.GetMeshInstance(), kept) << "leaves the attribute as it was";

    // From version 29 on a flags byte leads the block. 0x6 is 0x2, the mesh instance, plus 0x4,
    // the curves; only 0x2 survives the load.
    ASSERT_TRUE(LoadBlock(shape, Bytes().Section(Bytes().U8(0x6).Append(instance28)), 29));
    EXPECT_EQ(shape.GetFlags(), ObjectShapeAttributes::kFlagMeshInstance) << "flag 0x4 from a file is ignored";

    LogCapture log;
    // The flags byte promises an instance, but one byte is all that follows, so the read runs out
    // of data.
    EXPECT_FALSE(LoadBlock(shape, Bytes().Section(Bytes().U8(0x2).U8(0)), 52)) << "a mesh instance record cut short";
    // The failed load also takes away the instance of the earlier step, and its flag with it, so
    // flag and pointer still agree.
    EXPECT_EQ(shape.GetMeshInstance(), nullptr);
    EXPECT_EQ(shape.GetFlags() & ObjectShapeAttributes::kFlagMeshInstance, 0);
    ASSERT_TRUE(log.Contains("Could not load mesh instance data"));
    // The text may be logged more than once; each entry that carries it must be a warning on
    // channel 3.
    for (const LogCapture::Entry& e : log.Entries())
        if (e.text == "Could not load mesh instance data")
        {
            EXPECT_TRUE(e.level == 'W' && e.channel == 3);
        }

    // A lightmap coordinate buffer without vertices cannot be written.
    GFXMaterial* lightmapped = static_cast<GFXMaterial*>(factory->NewResource(kResourceTypeMaterial, String("Materials/baked")));
    lightmapped->SetUseVertexColors(true);
    lightmapped->SetVertexColorMode(2);
    ASSERT_TRUE(shape.SetMesh(mesh));
    shape.GetMeshInstance()->SetSubsetMaterial(0, lightmapped);
    GFXVertexBuffer* empty = nullptr;
    // Zero vertices are asked for on purpose. The buffer can still be attached to the subset
    // below; it is the save that refuses it.
    GFXVertexBuffer::Create(7, 0, 0, empty);
    ASSERT_TRUE(shape.GetMeshInstance()->SetSubsetLightmapUVBuffer(0, empty));
    log.Clear();
    // The failure inside the instance must reach the caller of Save as false and not end in a file
    // that looks complete.
    EXPECT_FALSE(SaveBlock(shape));
    EXPECT_TRUE(log.Contains("Could not save mesh instance data"));
    empty->Release();
    Factory().DestroyObject(o);
    lightmapped->Release();
    mesh->Release();
}

// Follows the flags byte while curves and the mesh instance come and go. The curve flag may
// outlive the curves, while the instance flag changes together with the instance.
TEST_F(ObjectShapeAttributesTest, FlagsInstanceAndCurves)
{
    Object* o = Shape();
    ObjectShapeAttributes& shape = *o->GetShapeAttributes();
    GFXCurve* first = shape.AddCurve();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(shape.GetFlags(), ObjectShapeAttributes::kFlagCurves);
    first->GetCurve().AddPoint(Vector3(1, 2, 3));
    first->GetCurve().AddPoint(Vector3(4, 5, 6));
    // Nine more make ten, enough to let the list grow after the first curve got its two points.
    for (int i = 0; i < 9; ++i) shape.AddCurve();
    ASSERT_EQ(shape.GetCurveCount(), 10u);
    EXPECT_EQ(shape.GetCurve(0)->GetCurve().GetPointCount(), 2u) << "points kept while the list grows";
    // With ten curves the last index is 9, so 10 is one past the end and removes nothing.
    shape.RemoveCurve(10);
    EXPECT_EQ(shape.GetCurveCount(), 10u);
    while (shape.GetCurveCount()) shape.RemoveCurve(0);
    EXPECT_EQ(shape.GetFlags(), ObjectShapeAttributes::kFlagCurves) << "kept until a save";
    // Saving works out the flags anew from what is there: no instance and no curves give a block
    // of a single zero byte, and the attribute takes over that value.
    ASSERT_TRUE(SaveBlock(shape));
    EXPECT_EQ(dir.ReadFile("saved.bin"), Bytes().Section(Bytes().U8(0)).Get()) << "neither 0x2 nor 0x4 written";
    EXPECT_EQ(shape.GetFlags(), 0);

    // A null mesh is a valid argument: it yields an instance that has no mesh, and the flag counts
    // the instance, not the mesh.
    ASSERT_TRUE(shape.SetMesh(nullptr));
    ASSERT_NE(shape.GetMeshInstance(), nullptr);
    EXPECT_EQ(shape.GetMeshInstance()->GetMesh(), nullptr);
    EXPECT_EQ(shape.GetFlags(), ObjectShapeAttributes::kFlagMeshInstance);
    GFXMeshInstance* instance = shape.GetMeshInstance();
    instance->SetOpacity(9);
    // Copying from null succeeds without doing anything; the opacity of 9 shows that the instance
    // wasn't rebuilt.
    EXPECT_TRUE(shape.CopyMeshInstance(nullptr));
    EXPECT_EQ(shape.GetMeshInstance(), instance);
    EXPECT_EQ(instance->GetOpacity(), 9);

    // The old instance is gone even though the new one can't be allocated, so a caller that gets
    // false must expect a null instance and a cleared flag.
    Memory::FailNextAllocations(1);
    EXPECT_FALSE(shape.SetMesh(nullptr));
    EXPECT_EQ(shape.GetMeshInstance(), nullptr);
    EXPECT_EQ(shape.GetFlags(), 0);

    // Copying takes the source's instance, not its curves.
    GFXMesh* mesh   = Mesh("Meshes/copied", {0.0f});
    Object*  source = Shape();
    source->GetShapeAttributes()->SetMesh(mesh);
    source->GetShapeAttributes()->GetMeshInstance()->SetOpacity(44);
    source->GetShapeAttributes()->AddCurve();
    ASSERT_TRUE(shape.CopyFrom(*source));
    ASSERT_NE(shape.GetMeshInstance(), nullptr);
    EXPECT_EQ(shape.GetMeshInstance()->GetMesh(), mesh);
    EXPECT_EQ(shape.GetMeshInstance()->GetOpacity(), 44);
    EXPECT_EQ(shape.GetCurveCount(), 0u);
    Object* plain = Factory().CreateObject(0, 0);
    GFXMeshInstance* before = shape.GetMeshInstance();
    // The source has no shape attribute. That counts as success and keeps the destination's
    // instance.
    EXPECT_TRUE(shape.CopyFrom(*plain));
    EXPECT_EQ(shape.GetMeshInstance(), before);
    Factory().DestroyObject(plain);
    Factory().DestroyObject(source);
    Factory().DestroyObject(o);
    mesh->Release();
}

// Shoots one segment down the Z axis through planes at 0, 1 and 1. Distances are squared and
// measured in global space, whatever the scale of the object.
TEST_F(ObjectShapeAttributesTest, Segments)
{
    GFXMesh* mesh = Mesh("Meshes/planes", {0.0f, 1.0f, 1.0f});
    Object*  o    = Shape();
    ObjectShapeAttributes& shape = *o->GetShapeAttributes();
    Array<uint32_t> hits;
    Array<float>    distances;
    const Ray down(Vector3(0, 0, 5), Vector3(0, 0, -5));
    EXPECT_FALSE(shape.IntersectSegment(down, hits, &distances, nullptr)) << "no instance";
    shape.SetMesh(nullptr);
    EXPECT_FALSE(shape.IntersectSegment(down, hits, &distances, nullptr)) << "an instance without mesh";

    shape.SetMesh(mesh);
    uint32_t hit = 99, extra = 99;
    float    squared = 0.0f;
    // From z = 5 the plane at 0 is 5 away (25 squared) and both planes at 1 are 4 away (16
    // squared). Subsets 1 and 2 tie, and the lower index wins.
    ASSERT_TRUE(shape.GetNearestSegmentHit(down, &hit, &squared, &extra));
    EXPECT_EQ(hit, 1u) << "the first of the two equal nearest hits";
    EXPECT_NEAR(squared, 16.0f, 1e-3f);

    o->GetTransform().SetScale(Vector3(2, 2, 2));
    ASSERT_TRUE(shape.IntersectSegment(down, hits, &distances, nullptr));
    ASSERT_FALSE(distances.IsEmpty());
    // Locally the start is 2.5 above the plane z = 0 (6.25 squared); globally 5 (25).
    EXPECT_NEAR(distances[0], 25.0f, 1e-3f);
    // Hits come in subset order, not by distance: subset 0 is listed first although the planes at
    // z = 1, now at 2 globally, are nearer (3 away, 9 squared).
    EXPECT_EQ(hits[0], 0u);
    Factory().DestroyObject(o);
    mesh->Release();
}

// Adds one source of bounds after another to the same shape. Each expected box depends on what
// earlier steps left in place, so curve and rotation are taken back before the next case.
TEST_F(ObjectShapeAttributesTest, BoundingBoxes)
{
    Object* o = Shape();
    ObjectShapeAttributes& shape = *o->GetShapeAttributes();
    // Starts as a box that isn't zero, to show that a shape without content overwrites it with
    // zeros besides returning false.
    BoundingBox box(Vector3(1, 1, 1), Vector3(2, 2, 2));
    EXPECT_FALSE(shape.GetBoundingBox(box));
    ExpectBox(box, Vector3(0, 0, 0), Vector3(0, 0, 0), "nothing");

    GFXCurve* curve = shape.AddCurve();
    curve->GetCurve().AddPoint(Vector3(3, 0, 0));
    curve->GetCurve().AddPoint(Vector3(4, 1, 0));
    // The curve's own box is not refreshed by adding points, so it is brought up to date before
    // the shape is asked.
    curve->GetCurve().UpdateBoundingBox();
    ASSERT_TRUE(shape.GetBoundingBox(box));
    ExpectBox(box, Vector3(3, 0, 0), Vector3(4, 1, 0), "curves alone");

    GFXMesh* mesh = Mesh("Meshes/quad", {0.0f});
    shape.SetMesh(mesh);
    ASSERT_TRUE(shape.GetBoundingBox(box));
    ExpectBox(box, Vector3(-1, -1, 0), Vector3(4, 1, 0), "mesh united with curves");
    shape.RemoveCurve(0);

    Quaternion q;
    q.SetFromAxisAngle(Vector3(0, 1, 0), 3.14159265f / 4);
    o->GetTransform().SetRotation(q, Transform::kParentSpace);
    ASSERT_TRUE(shape.GetBoundingBox(box));
    // The corner at x = 1 turns to x and z of size cos 45° = sqrt(0.5), about 0.707, while y keeps
    // its range from -1 to 1.
    const float h = std::sqrt(0.5f);
    ExpectBox(box, Vector3(-h, -1, -h), Vector3(h, 1, h), "turned 45 degrees about Y");
    o->GetTransform().SetRotation(Quaternion::Identity(), Transform::kParentSpace);

    shape.GetMeshInstance()->SetDisplayFlags(GFXMeshInstance::kDisplayAxisBillboard);
    ASSERT_TRUE(shape.GetBoundingBox(box));
    // Half of 2.828 is about 1.414. A billboard may turn any way, so the cube reaches that far
    // along every axis.
    const float half = 0.5f * std::sqrt(8.0f); // the box (-1, -1, 0)-(1, 1, 0) has diagonal sqrt(8)
    ExpectBox(box, Vector3(-half, -half, -half), Vector3(half, half, half), "billboard cube");

    GFXMesh* skinned = Skinned("Meshes/skinned");
    shape.SetMesh(skinned);
    ASSERT_NE(shape.GetMeshInstance()->GetSkeletonInstance(), nullptr);
    ASSERT_TRUE(shape.GetBoundingBox(box));
    // The planes alone give (-1, -1, 0) to (1, 1, 0.5); the joint at (0, 5, 0) lifts the top to 5.
    // The box is no longer a cube, so the billboard flag did not carry over to the new instance.
    ExpectBox(box, Vector3(-1, -1, 0), Vector3(1, 5, 0.5f), "joint bounds united");
    o->ComputeBoundingVolumes();
    ExpectBox(o->GetBoundingBox(), box.min, box.max, "the object's box is the shape's");
    Factory().DestroyObject(o);
    skinned->Release();
    mesh->Release();
}

// Covers what a shape reports to its surroundings and what it gives back. Allocation counts and
// reference counts taken around the attribute's life expose anything it keeps.
TEST_F(ObjectShapeAttributesTest, ResourcesSceneStartAndMemory)
{
    GFXMesh*     mesh     = Skinned("Meshes/rigged");
    GFXMaterial* material = Textured("Materials/skin", "Textures/skin");
    Object*      o        = Factory().CreateObject(0, 0);
    // Taken after mesh, material and object exist but before the attribute does, so the difference
    // at the end is the attribute's alone.
    const uint32_t blocks = Memory::GetAllocationCount();
    ASSERT_TRUE(o->CreateAttributes(ObjectAttributes::kTypeShape, false));
    ObjectShapeAttributes& shape = *o->GetShapeAttributes();
    shape.SetMesh(mesh);
    shape.GetMeshInstance()->SetSubsetMaterial(0, material);
    shape.GetMeshInstance()->SetSubsetMaterial(1, material);

    {
        // The lists are given back before the blocks are counted.
        ResourceRefList all;
        ASSERT_TRUE(shape.CollectResources(kResourceTypeAll, all, false, false));
        // Both subsets use the same material, yet it is listed once, and its texture once: mesh,
        // skeleton, material and texture make four.
        ASSERT_EQ(all.GetCount(), 4u);
        EXPECT_EQ(all.GetAt(0).kind, kResourceTypeMesh);
        EXPECT_EQ(all.GetAt(1).kind, kResourceTypeSkeleton);
        EXPECT_EQ(all.GetAt(1).name, String("Skeletons/rig"));
        EXPECT_EQ(all.GetAt(2).kind, kResourceTypeMaterial);
        EXPECT_EQ(all.GetAt(3).kind, kResourceTypeTexture);
        EXPECT_EQ(all.GetAt(3).name, String("Textures/skin"));
        ResourceRefList meshes;
        ASSERT_TRUE(shape.CollectResources(kResourceTypeMesh, meshes, false, false));
        ASSERT_EQ(meshes.GetCount(), 1u);
        EXPECT_EQ(meshes.GetAt(0).name, String("Meshes/rigged"));
        ResourceRefList modified;
        // With the third argument set none of these four resources qualifies, and false is the
        // answer when nothing was added.
        EXPECT_FALSE(shape.CollectResources(kResourceTypeAll, modified, true, false));
        EXPECT_EQ(modified.GetCount(), 0u);
    }

    GFXSkeletonInstance* pose = shape.GetMeshInstance()->GetSkeletonInstance();
    pose->BeginUpdate(GFXSkeletonInstance::kModeWrite);
    // Moves the joint off its rest position, so that the check after the scene start can't pass by
    // chance.
    pose->GetJointState(0).localPosition = Vector3(9, 9, 9);
    pose->SetDirty();
    pose->EndUpdate();
    shape.OnSceneStart();
    EXPECT_EQ(pose->GetJointState(0).position.y, 5.0f) << "back at the rest pose";

    // One curve with a point and one without, so that both the curves and the storage of their
    // points have to be given back.
    shape.AddCurve()->GetCurve().AddPoint(Vector3(1, 1, 1));
    shape.AddCurve();
    o->DestroyAttributes(ObjectAttributes::kTypeShape, false);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks) << "instance, skeleton instance, curves and lists given back";
    // Only the test's own reference is left: the ones taken for the two subsets went with the
    // instance.
    EXPECT_EQ(material->GetRefCount(), 1u);
    Factory().DestroyObject(o);
    material->Release();
    mesh->Release();
}
} // namespace
