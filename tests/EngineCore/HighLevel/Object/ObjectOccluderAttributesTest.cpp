/*
 * Checks how an occluder's triangles become a world-space box and how the triangle list survives
 * loading, saving and copying. Triangles arrive one at a time or from a length-prefixed block in a
 * file; the local box is derived from them, and the owner's transform is applied when the box is
 * asked for. Hand-built blocks are written to a temporary directory and read back through a real
 * file, so the loader runs on the same kind of input as it does for saved data.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectOccluderAttributes.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "ObjectTestSupport.h"
#include "RecordBytes.h"

namespace
{
class ObjectOccluderAttributesTest : public KernelObjectsTest
{
protected:
    void SetUp() override
    {
        KernelObjectsTest::SetUp();
        // The attributes belong to the object, so TearDown destroys the object alone and the
        // occluder pointer must not be used after that.
        object   = Factory().CreateObject(ObjectAttributes::kTypeOccluder, 0);
        occluder = object->GetOccluderAttributes();
        ASSERT_NE(occluder, nullptr);
    }
    void TearDown() override
    {
        Factory().DestroyObject(object);
        KernelObjectsTest::TearDown();
    }
    // Reads the block as record version 52. Each call rewrites in.bin but leaves the target's
    // earlier triangles alone, which the append test relies on.
    bool Load(ObjectOccluderAttributes& target, const std::string& block)
    {
        File file;
        EXPECT_TRUE(OpenBytes(file, dir, "in.bin", block));
        return target.Load(file, 52);
    }
    // Appends the corners (x, 0, 0), (0, x, 0) and (0, 0, x); x = 3 gives a triangle reaching from
    // 0 to 3 on each axis.
    static Bytes Triangle(Bytes b, float x) { return b.F32(x).F32(0).F32(0).F32(0).F32(x).F32(0).F32(0).F32(0).F32(x); }

    TempDir                   dir;
    Object*                   object   = nullptr;
    ObjectOccluderAttributes* occluder = nullptr;
};

TEST_F(ObjectOccluderAttributesTest, BoxOnlyWithTrianglesAwayFromTheOrigin)
{
    BoundingBox box;
    EXPECT_FALSE(occluder->GetBoundingBox(box));
    occluder->AddTriangle(Vector3(0, 0, 0), Vector3(0, 0, 0), Vector3(0, 0, 0));
    occluder->ComputeLocalBox();
    EXPECT_FALSE(occluder->GetBoundingBox(box)) << "every corner at the local origin";

    occluder->AddTriangle(Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 1));
    EXPECT_FALSE(occluder->GetBoundingBox(box)) << "adding does not update the local box";
    occluder->ComputeLocalBox();
    Transform& t = object->GetTransform();
    t.SetTranslation(Vector3(5, 6, 7), Transform::kParentSpace);
    t.SetScale(Vector3(2, 1, 1));
    ASSERT_TRUE(occluder->GetBoundingBox(box));
    // The local box runs from 0 to 1 on each axis and is scaled before it is moved: x spans 5 to 5
    // + 2 = 7, y starts at 6, z ends at 7 + 1 = 8.
    EXPECT_FLOAT_EQ(box.min.x, 5);
    EXPECT_FLOAT_EQ(box.max.x, 7);
    EXPECT_FLOAT_EQ(box.min.y, 6);
    EXPECT_FLOAT_EQ(box.max.z, 8);

    // A quarter turn about Y lays the long X side along Z.
    Quaternion q;
    q.SetFromAxisAngle(Vector3(0, 1, 0), 3.14159265f / 2);
    t.SetRotation(q, Transform::kParentSpace);
    ASSERT_TRUE(occluder->GetBoundingBox(box));
    EXPECT_NEAR(box.max.x - box.min.x, 1.0f, 1e-5f);
    EXPECT_NEAR(box.max.y - box.min.y, 1.0f, 1e-5f);
    EXPECT_NEAR(box.max.z - box.min.z, 2.0f, 1e-5f);
    EXPECT_NEAR(box.min.y, 6.0f, 1e-5f);

    // A shear slants the corners too: the box grows past the unsheared one.
    t.SetRotation(Quaternion::Identity(), Transform::kParentSpace);
    t.SetShear(Vector3(1, 1, 1));
    ASSERT_TRUE(occluder->GetBoundingBox(box));
    float lo = 1e9f, hi = -1e9f;
    // Bits 0, 1 and 2 of i choose x, y and z of a unit box corner, so i = 5 gives (1, 0, 1). The
    // eight transformed corners supply the expected x range independently of GetBoundingBox.
    for (int i = 0; i < 8; ++i)
    {
        Vector3 corner(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1));
        t.LocalToGlobal(corner, true, true, true, true);
        lo = std::min(lo, corner.x);
        hi = std::max(hi, corner.x);
    }
    EXPECT_NEAR(box.min.x, lo, 1e-5f);
    EXPECT_NEAR(box.max.x, hi, 1e-5f);
    EXPECT_GT(hi - lo, 2.0f + 1e-3f);
}

TEST_F(ObjectOccluderAttributesTest, BlocksAppendCopyAndRoundTrip)
{
    occluder->AddTriangle(Vector3(-1, -1, -1), Vector3(0, 0, 0), Vector3(0, 0, 0));
    ASSERT_TRUE(Load(*occluder, Bytes().Section(Triangle(Bytes().U32(1), 3.0f))));
    ASSERT_EQ(occluder->GetTriangleCount(), 2u);
    EXPECT_EQ(occluder->GetTriangle(0).corners[0].x, -1.0f) << "old triangles stay in front";
    EXPECT_EQ(occluder->GetTriangle(1).corners[0].x, 3.0f);
    EXPECT_EQ(occluder->GetLocalBox().min.x, -1.0f) << "the box is computed after the load";
    EXPECT_EQ(occluder->GetLocalBox().max.z, 3.0f);

    File out;
    ASSERT_TRUE(out.OpenForWrite(dir.File("saved.bin").c_str()));
    ASSERT_TRUE(occluder->Save(out));
    ASSERT_TRUE(out.Close());
    Object* loaded = Factory().CreateObject(ObjectAttributes::kTypeOccluder, 0);
    ASSERT_TRUE(Load(*loaded->GetOccluderAttributes(), dir.ReadFile("saved.bin")));
    ASSERT_EQ(loaded->GetOccluderAttributes()->GetTriangleCount(), 2u);
    EXPECT_EQ(loaded->GetOccluderAttributes()->GetTriangle(1).corners[2].z, 3.0f);

    Object* copy = Factory().CreateObject(ObjectAttributes::kTypeOccluder, 0);
    // This triangle must be gone after the copy: CopyFrom replaces the list, where Load appends to
    // it.
    copy->GetOccluderAttributes()->AddTriangle(Vector3(9, 9, 9), Vector3(9, 9, 9), Vector3(9, 9, 9));
    ASSERT_TRUE(copy->GetOccluderAttributes()->CopyFrom(*object));
    const ObjectOccluderAttributes& c = *copy->GetOccluderAttributes();
    ASSERT_EQ(c.GetTriangleCount(), 2u);
    EXPECT_EQ(c.GetTriangle(0).corners[0].x, -1.0f);
    EXPECT_EQ(c.GetLocalBox().max.z, 3.0f);
    Factory().DestroyObject(copy);
    Factory().DestroyObject(loaded);
}

TEST_F(ObjectOccluderAttributesTest, TriangleCountIsBoundedByTheBlock)
{
    // The count claims a billion, but only two triangles of 36 bytes follow it, so reading has to
    // stop at the end of the section.
    ASSERT_TRUE(Load(*occluder, Bytes().Section(Triangle(Triangle(Bytes().U32(1000000000u), 1.0f), 2.0f))));
    EXPECT_EQ(occluder->GetTriangleCount(), 2u);
    EXPECT_LE(occluder->GetTriangleCapacity(), 4u) << "room reserved for what the block holds, not what it claims";
}
} // namespace
