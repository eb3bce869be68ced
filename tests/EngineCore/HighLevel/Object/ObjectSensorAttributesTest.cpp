/*
 * Exercises the sensor shapes of an object: adding, editing and removing them, their placement and
 * bounds under the owner's transform, copying, and their stored form in new and old versions. The
 * fixture creates one sensor object per test, and the tests reach its shape list by index. Two
 * pieces of state are followed throughout: the flag hinting that some sensor is active, and the
 * owner's out-of-date mark for its bounds, which must also reach the ancestors. Stored blocks are
 * assembled as bytes, written to a temporary directory and loaded through a File.
 */
#include <gtest/gtest.h>
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Ray.h"
#include "ObjectTestSupport.h"
#include "RecordBytes.h"

namespace
{
// Pi, in radians: half of it is a quarter turn, a quarter of it is 45 degrees.
const float kHalfTurn = 3.14159265f;

class ObjectSensorAttributesTest : public KernelObjectsTest
{
protected:
    void SetUp() override
    {
        KernelObjectsTest::SetUp();
        object  = Factory().CreateObject(ObjectAttributes::kTypeSensor, 0);
        sensors = object->GetSensorAttributes();
        ASSERT_NE(sensors, nullptr);
    }
    void TearDown() override
    {
        // Must come before the base fixture is torn down, as it goes through the factory.
        Factory().DestroyObject(object);
        KernelObjectsTest::TearDown();
    }
    uint32_t Add()
    {
        // Starts at an index the tests don't reach, so a call that fails to set it can't pass for
        // shape 0.
        uint32_t index = 99;
        EXPECT_TRUE(sensors->AddShape(index));
        return index;
    }
    bool OutOfDate(const Object* o) const { return (o->GetActivityFlags() & Object::kActivityBoundsOutOfDate) != 0; }
    void MarkUpToDate(Object* o) { o->SetActivityFlag(Object::kActivityBoundsOutOfDate, false); }
    // The block must already include its section length. Unlike the reading, opening the file is
    // only checked softly, so a failure there is reported and the load still runs.
    bool Load(ObjectSensorAttributes& target, const std::string& block, uint8_t version)
    {
        File file;
        EXPECT_TRUE(OpenBytes(file, dir, "in.bin", block));
        return target.Load(file, version);
    }
    // One shape of the record: reserved, ID, kind, type, a, b, radius.
    static Bytes& Shape(Bytes& b, uint8_t id, float x)
    {
        // Four single bytes and seven floats make 32 bytes, the smallest size of a stored shape.
        // Kind 2 and type 1 (sphere) match what AddShape sets, while ID, a.x and radius differ per
        // shape, so that a misaligned read is noticed. The reference returned lets newer layouts
        // append their fields.
        return b.U8(0).U8(id).U8(2).U8(1).F32(x).F32(0).F32(0).F32(0).F32(0).F32(0).F32(x + 0.5f);
    }

    TempDir                 dir;
    Object*                 object  = nullptr;
    ObjectSensorAttributes* sensors = nullptr;
};

TEST_F(ObjectSensorAttributesTest, ShapesTheirFlagsAndWhatMarksTheVolumes)
{
    EXPECT_EQ(Add(), 0u);
    // A reference into the list, read only before shapes are added or removed again.
    const SensorShape& s = sensors->GetShapeAt(0);
    EXPECT_EQ(s.flags, 1);
    EXPECT_EQ(s.id, 0);
    EXPECT_EQ(s.kind, 2);
    EXPECT_EQ(s.shapeType, ObjectSensorAttributes::kShapeTypeSphere);
    EXPECT_EQ(s.category, 1);
    EXPECT_EQ(s.mask, 1);
    EXPECT_EQ(s.radius, 1.0f);
    EXPECT_EQ(sensors->GetFlags(), ObjectSensorAttributes::kFlagAnySensorActive);

    // Deactivating the only shape clears the hint; removing the only active one leaves it.
    sensors->SetActiveAt(0, false);
    EXPECT_EQ(sensors->GetFlags(), 0u);
    sensors->SetActiveAt(0, true);
    EXPECT_EQ(sensors->GetFlags(), ObjectSensorAttributes::kFlagAnySensorActive);
    Add();
    sensors->SetActiveAt(1, false);
    EXPECT_EQ(sensors->GetFlags(), ObjectSensorAttributes::kFlagAnySensorActive) << "shape 0 is still active";
    // The inactive shape moves down to index 0. No active shape is left, yet the flag stays, so a
    // set flag means that a sensor may be active, and IsActive on the shape decides.
    sensors->RemoveAt(0);
    ASSERT_EQ(sensors->GetShapeCount(), 1u);
    EXPECT_FALSE(sensors->GetShapeAt(0).IsActive());
    EXPECT_EQ(sensors->GetFlags(), ObjectSensorAttributes::kFlagAnySensorActive);
    sensors->RemoveAll();

    // Removing index 5 of three removes nothing and still marks the owner and its ancestors.
    Object* top   = Factory().CreateObject(ObjectAttributes::kTypeGroup, 0);
    Object* group = Factory().CreateObject(ObjectAttributes::kTypeGroup, 0);
    ASSERT_TRUE(top->GetGroupAttributes()->AddChild(group, false, -1));
    ASSERT_TRUE(group->GetGroupAttributes()->AddChild(object, false, -1));
    for (int i = 0; i < 3; ++i) Add();
    // Attaching and adding may leave marks of their own; clearing them first ties the marks seen
    // below to RemoveAt.
    for (Object* o : {top, group, object}) MarkUpToDate(o);
    sensors->RemoveAt(5);
    EXPECT_EQ(sensors->GetShapeCount(), 3u);
    for (Object* o : {top, group, object}) EXPECT_TRUE(OutOfDate(o));

    // ID and kind store the byte only; type, sphere and box also mark the volumes.
    struct Case
    {
        const char* what;
        // A plain function pointer is enough, since the lambdas capture nothing and get the
        // attributes as an argument.
        void (*set)(ObjectSensorAttributes&);
        bool marks;
    };
    const Case cases[] = {
        {"id", [](ObjectSensorAttributes& a) { a.SetIDAt(1, 7); }, false},
        {"kind", [](ObjectSensorAttributes& a) { a.SetKindAt(1, 3); }, false},
        {"type", [](ObjectSensorAttributes& a) { a.SetShapeTypeAt(1, 2); }, true},
        {"sphere", [](ObjectSensorAttributes& a) { a.SetSphereAt(1, Vector3(1, 2, 3), 4); }, true},
        {"box", [](ObjectSensorAttributes& a) { a.SetBoxAt(1, Vector3(-1, -2, -3), Vector3(1, 2, 3)); }, true},
    };
    for (const Case& c : cases)
    {
        // Cleared before each setter, or the mark from an earlier row would make a later one look
        // as if it marks.
        for (Object* o : {top, group, object}) MarkUpToDate(o);
        c.set(*sensors);
        EXPECT_EQ(OutOfDate(object), c.marks) << c.what;
        EXPECT_EQ(OutOfDate(top), c.marks) << c.what;
    }
    // The setters ran in sequence on one shape. Sphere centre and box minimum share the field a,
    // so the box replaced (1, 2, 3) with (-1, -2, -3), while the radius 4 set with the sphere
    // remained.
    const SensorShape& edited = sensors->GetShapeAt(1);
    EXPECT_EQ(edited.id, 7);
    EXPECT_EQ(edited.kind, 3);
    EXPECT_EQ(edited.shapeType, 2);
    EXPECT_EQ(edited.a, Vector3(-1, -2, -3));
    EXPECT_EQ(edited.b, Vector3(1, 2, 3));
    EXPECT_EQ(edited.radius, 4.0f);

    // The groups let go of their children before they are destroyed; the object itself is
    // destroyed later by the fixture.
    group->GetGroupAttributes()->RemoveAllChildren(false);
    top->GetGroupAttributes()->RemoveAllChildren(false);
    Factory().DestroyObject(group);
    Factory().DestroyObject(top);
}

TEST_F(ObjectSensorAttributesTest, WorldSpheresScaledBoxesAndTheBoundingBox)
{
    Transform& t = object->GetTransform();
    t.SetTranslation(Vector3(10, 0, 0), Transform::kParentSpace);
    Quaternion q;
    // A positive angle about Y takes X to +Z in this engine's convention; expected signs further
    // down depend on it.
    q.SetFromAxisAngle(Vector3(0, 1, 0), kHalfTurn / 2); // local X now points along +Z
    t.SetRotation(q, Transform::kParentSpace);
    t.SetScale(Vector3(2, 2, 2));
    const uint32_t sphere = Add();
    sensors->SetSphereAt(sphere, Vector3(1, 0, 0), 1);
    Vector3 c;
    float   r;
    // The centre (1, 0, 0) scales to (2, 0, 0), turns to (0, 0, 2) and moves by the translation to
    // (10, 0, 2). The radius 1 is scaled to 2.
    sensors->GetWorldSphereAt(sphere, c, r);
    EXPECT_NEAR(r, 2.0f, 1e-6f);
    EXPECT_NEAR(c.x, 10.0f, 1e-5f);
    EXPECT_NEAR(c.z, 2.0f, 1e-5f);
    // Where the object's own transform puts that point.
    Vector3 placed(1, 0, 0);
    // Transforms the vector in place, which gives an independent result to hold against the
    // sphere's centre.
    t.LocalToGlobal(placed, true, true, true, true);
    EXPECT_NEAR((placed - c).GetLength(), 0.0f, 1e-5f);
    t.SetScale(Vector3(1, 2, 3));
    sensors->GetWorldSphereAt(sphere, c, r);
    // An uneven scale of 1, 2 and 3 still yields a single radius, 2: the factor is neither the
    // smallest nor the largest of the three.
    EXPECT_NEAR(r, 2.0f, 1e-6f);

    // The scaled box takes the owner's own scale, not the parent's.
    Object* parent = Factory().CreateObject(ObjectAttributes::kTypeGroup, 0);
    parent->GetTransform().SetScale(Vector3(5, 5, 5));
    ASSERT_TRUE(parent->GetGroupAttributes()->AddChild(object, false, -1));
    const uint32_t box = Add();
    sensors->SetShapeTypeAt(box, ObjectSensorAttributes::kShapeTypeBox);
    sensors->SetBoxAt(box, Vector3(-1, -1, -1), Vector3(1, 2, 3));
    Vector3 lo, hi;
    // Each corner is multiplied by the owner's (1, 2, 3), so the maximum (1, 2, 3) becomes (1, 4,
    // 9). Counting in the parent's 5 would give (5, 20, 45).
    sensors->GetScaledBoxAt(box, lo, hi);
    EXPECT_EQ(lo, Vector3(-1, -2, -3));
    EXPECT_EQ(hi, Vector3(1, 4, 9));
    parent->GetGroupAttributes()->RemoveAllChildren(false);
    Factory().DestroyObject(parent);

    // A box given inside out bounds like the same box given the right way.
    t.SetScale(Vector3(1, 1, 1));
    t.SetTranslation(Vector3(0, 0, 0), Transform::kParentSpace);
    t.SetRotation(Quaternion::Identity(), Transform::kParentSpace);
    // Type 3 is neither sphere nor box and adds nothing to the bounds, so the box is measured by
    // itself.
    sensors->SetShapeTypeAt(sphere, 3);
    BoundingBox straight, reversed;
    sensors->SetBoxAt(box, Vector3(-1, -1, -1), Vector3(1, 1, 1));
    ASSERT_TRUE(sensors->GetBoundingBox(straight));
    // Minimum and maximum are swapped on purpose; the bounds must come from the corners' real
    // extent, not from the stored order.
    sensors->SetBoxAt(box, Vector3(1, 1, 1), Vector3(-1, -1, -1));
    ASSERT_TRUE(sensors->GetBoundingBox(reversed));
    EXPECT_EQ(straight.min, reversed.min);
    EXPECT_EQ(straight.max, reversed.max);
    EXPECT_EQ(straight.min, Vector3(-1, -1, -1));

    // Turned 45 degrees about Y the box reaches sqrt 2 along X and Z; a sphere is united in.
    Quaternion eighth;
    eighth.SetFromAxisAngle(Vector3(0, 1, 0), kHalfTurn / 4);
    t.SetRotation(eighth, Transform::kParentSpace);
    sensors->SetShapeTypeAt(sphere, ObjectSensorAttributes::kShapeTypeSphere);
    sensors->SetSphereAt(sphere, Vector3(0, 5, 0), 0.5f);
    BoundingBox both;
    ASSERT_TRUE(sensors->GetBoundingBox(both));
    // A corner at (1, 1) in the XZ plane turns onto an axis at distance sqrt(1 + 1) = 1.414.
    EXPECT_NEAR(both.max.x, 1.41421356f, 1e-5f);
    EXPECT_NEAR(both.min.z, -1.41421356f, 1e-5f);
    // The top comes from the sphere, 5 + 0.5, and the bottom from the box, at -1, so both shapes
    // must have been united.
    EXPECT_NEAR(both.max.y, 5.5f, 1e-5f);
    EXPECT_NEAR(both.min.y, -1.0f, 1e-5f);

    // Only shapes of other types: no box, and the output is left alone.
    sensors->SetShapeTypeAt(sphere, 3);
    sensors->SetShapeTypeAt(box, 3);
    // Recognisable values: a call that reset the box before finding no usable shape would be
    // caught.
    BoundingBox untouched(Vector3(7, 7, 7), Vector3(8, 8, 8));
    EXPECT_FALSE(sensors->GetBoundingBox(untouched));
    EXPECT_EQ(untouched.min, Vector3(7, 7, 7));
}

TEST_F(ObjectSensorAttributesTest, CapsuleFollowsTheOwnerTransform)
{
    Ray   segment;
    float radius = 0.0f;
    // Made directly and not through the factory, so it has no owner whose transform could define a
    // capsule; the call must return false.
    ObjectSensorAttributes loose;
    EXPECT_FALSE(loose.GetCapsule(segment, radius)) << "no owner";

    Transform& t = object->GetTransform();
    t.SetTranslation(Vector3(1, 2, 3), Transform::kParentSpace);
    Quaternion q;
    q.SetFromAxisAngle(Vector3(0, 1, 0), kHalfTurn / 2); // local Z now points along -X
    t.SetRotation(q, Transform::kParentSpace);
    t.SetScale(Vector3(0.5f, 1, 4));
    // The segment is centred on the translation and as long as the Z scale, 4, so it reaches 2 to
    // either side. With local Z along -X, the start lies at X = 1 + 2 = 3 and the end at 1 - 2 =
    // -1.
    ASSERT_TRUE(sensors->GetCapsule(segment, radius));
    EXPECT_FLOAT_EQ(radius, 0.5f);
    const Vector3 ends[2] = {segment.start, segment.end};
    const Vector3 expected[2] = {Vector3(3, 2, 3), Vector3(-1, 2, 3)};
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_NEAR(ends[i].x, expected[i].x, 1e-5f) << i;
        EXPECT_NEAR(ends[i].y, expected[i].y, 1e-5f) << i;
        EXPECT_NEAR(ends[i].z, expected[i].z, 1e-5f) << i;
    }
}

TEST_F(ObjectSensorAttributesTest, CopiesOfAllShapesAndOfOneThroughAMatrix)
{
    Object* source = Factory().CreateObject(ObjectAttributes::kTypeSensor, 0);
    Object* plain  = Factory().CreateObject(0, 0);
    ObjectSensorAttributes* from = source->GetSensorAttributes();
    uint32_t                i0, i1;
    ASSERT_TRUE(from->AddShape(i0));
    ASSERT_TRUE(from->AddShape(i1));
    from->SetIDAt(i0, 9);
    from->SetKindAt(i0, 4);
    from->SetCategoryAt(i0, 0x30);
    from->SetMaskAt(i0, 0x500);
    from->SetSphereAt(i0, Vector3(1, 2, 3), 2.5f);
    // Uses the same a as the sphere before it, because both setters write that field; b and the
    // radius are each written by one of them.
    from->SetBoxAt(i0, Vector3(1, 2, 3), Vector3(4, 5, 6));
    from->SetActiveAt(i0, false);
    from->SetShapeTypeAt(i1, ObjectSensorAttributes::kShapeTypeBox);
    from->SetBoxAt(i1, Vector3(-1, -1, -1), Vector3(1, 1, 1));

    // A shape already in the target, to show that CopyFrom replaces the list: 2 shapes are
    // expected afterwards, not 3.
    Add();
    ASSERT_TRUE(sensors->CopyFrom(*source));
    ASSERT_EQ(sensors->GetShapeCount(), 2u);
    const SensorShape& c = sensors->GetShapeAt(0);
    // The inactive state is copied, in contrast to the stored record, which doesn't keep it.
    EXPECT_EQ(c.flags, 0);
    EXPECT_EQ(c.id, 9);
    EXPECT_EQ(c.kind, 4);
    EXPECT_EQ(c.shapeType, 1);
    EXPECT_EQ(c.category, 0x30);
    EXPECT_EQ(c.mask, 0x500);
    EXPECT_EQ(c.a, Vector3(1, 2, 3));
    EXPECT_EQ(c.b, Vector3(4, 5, 6));
    EXPECT_EQ(c.radius, 2.5f);
    // A source without sensor attributes isn't an error: the copy succeeds and empties the
    // target's list.
    EXPECT_TRUE(sensors->CopyFrom(*plain));
    EXPECT_EQ(sensors->GetShapeCount(), 0u);

    Matrix44 m = Matrix44::Identity();
    m.m[12]    = 10; // a translation by (10, 0, 0)
    uint32_t index;
    // The list is empty at this point, so the two copies land at index 0 and 1. The matrix is
    // applied to a alone: 1 + 10 = 11 for the sphere, -1 + 10 = 9 for the box, with b left as it
    // was.
    ASSERT_TRUE(sensors->CopyShapeFrom(*source, i0, &m, index));
    ASSERT_TRUE(sensors->CopyShapeFrom(*source, i1, &m, index));
    EXPECT_EQ(sensors->GetShapeAt(0).a, Vector3(11, 2, 3)) << "the sphere's centre moves";
    EXPECT_EQ(sensors->GetShapeAt(0).b, Vector3(4, 5, 6));
    EXPECT_EQ(sensors->GetShapeAt(1).a, Vector3(9, -1, -1)) << "the box's minimum moves";
    EXPECT_EQ(sensors->GetShapeAt(1).b, Vector3(1, 1, 1)) << "its maximum does not";
    // The source has two shapes, so index 2 is one past the end. This call and the next, whose
    // source has no sensors, must fail without adding a shape.
    EXPECT_FALSE(sensors->CopyShapeFrom(*source, 2, nullptr, index));
    EXPECT_FALSE(sensors->CopyShapeFrom(*plain, 0, nullptr, index));
    EXPECT_EQ(sensors->GetShapeCount(), 2u);

    Factory().DestroyObject(source);
    Factory().DestroyObject(plain);
}

TEST_F(ObjectSensorAttributesTest, RecordRoundTripAndOlderVersions)
{
    // The newest layout round-trips every field; the active bit is not stored.
    const uint32_t i = Add();
    sensors->SetIDAt(i, 200);
    sensors->SetKindAt(i, 5);
    sensors->SetShapeTypeAt(i, ObjectSensorAttributes::kShapeTypeBox);
    // Category and mask have bits set in both of their bytes, so a field stored in a single byte
    // would lose part of the value.
    sensors->SetCategoryAt(i, 0x8001);
    sensors->SetMaskAt(i, 0x4002);
    sensors->SetBoxAt(i, Vector3(-1, -2, -3), Vector3(4, 5, 6));
    // Writes the same a as the box before it; another centre here would change the box's minimum.
    sensors->SetSphereAt(i, Vector3(-1, -2, -3), 7.5f);
    sensors->SetActiveAt(i, false);
    {
        File file;
        ASSERT_TRUE(file.OpenForWrite(dir.File("out.bin").c_str()));
        ASSERT_TRUE(sensors->Save(file));
        ASSERT_TRUE(file.Close());
    }
    Object* copy = Factory().CreateObject(ObjectAttributes::kTypeSensor, 0);
    ObjectSensorAttributes* back = copy->GetSensorAttributes();
    ASSERT_TRUE(Load(*back, dir.ReadFile("out.bin"), 52));
    ASSERT_EQ(back->GetShapeCount(), 1u);
    const SensorShape& s = back->GetShapeAt(0);
    // The shape was saved inactive but comes back active, and the active hint checked below is set
    // along with it.
    EXPECT_TRUE(s.IsActive());
    EXPECT_EQ(s.id, 200);
    EXPECT_EQ(s.kind, 5);
    EXPECT_EQ(s.shapeType, 2);
    EXPECT_EQ(s.category, 0x8001);
    EXPECT_EQ(s.mask, 0x4002);
    EXPECT_EQ(s.a, Vector3(-1, -2, -3));
    EXPECT_EQ(s.b, Vector3(4, 5, 6));
    EXPECT_EQ(s.radius, 7.5f);
    EXPECT_EQ(back->GetFlags(), ObjectSensorAttributes::kFlagAnySensorActive);
    Factory().DestroyObject(copy);

    // Older layouts, two shapes each, appended to the shape already there.
    struct Version
    {
        uint8_t version;
        int     texts;
        bool    categories;
    };
    // Versions next to a change of layout: 12 has two texts after a shape, 13 and 15 one, 16 none.
    // Category and mask are present at 50 and 52 but not at 40.
    for (const Version v : {Version{52, 0, true}, Version{50, 0, true}, Version{40, 0, false}, Version{16, 0, false},
                            Version{15, 1, false}, Version{13, 1, false}, Version{12, 2, false}})
    {
        Object*                 o = Factory().CreateObject(ObjectAttributes::kTypeSensor, 0);
        ObjectSensorAttributes* a = o->GetSensorAttributes();
        uint32_t                first;
        ASSERT_TRUE(a->AddShape(first));
        // Clears the hint that AddShape set, so that finding it set after the load proves the
        // loader did it.
        a->SetFlags(0);
        Bytes content;
        content.U32(2);
        for (uint8_t n = 0; n < 2; ++n)
        {
            Shape(content, uint8_t(n + 1), float(n + 1));
            if (v.categories) content.U16(6).U16(12);
            // The loader has to step over these texts. If it skipped too few or too many, the
            // second shape would start at the wrong byte and its ID and radius would be wrong.
            for (int t = 0; t < v.texts; ++t) content.Str("old text");
        }
        Bytes block;
        block.Section(content);
        ASSERT_TRUE(Load(*a, block, v.version));
        ASSERT_EQ(a->GetShapeCount(), 3u) << int(v.version);
        // Starts at 1 because shape 0 was there before the load. The stored IDs are 1 and 2, so a
        // loaded shape's ID equals its index.
        for (uint32_t n = 1; n < 3; ++n)
        {
            const SensorShape& r = a->GetShapeAt(n);
            EXPECT_EQ(r.id, n) << int(v.version);
            EXPECT_EQ(r.a.x, float(n)) << int(v.version);
            EXPECT_EQ(r.radius, float(n) + 0.5f) << int(v.version);
            // Where the layout has no category and mask, the loaded shape gets 1 for both, as a
            // newly added shape does.
            EXPECT_EQ(r.category, v.categories ? 6 : 1) << int(v.version);
            EXPECT_EQ(r.mask, v.categories ? 12 : 1) << int(v.version);
        }
        EXPECT_EQ(a->GetFlags(), ObjectSensorAttributes::kFlagAnySensorActive) << int(v.version);
        Factory().DestroyObject(o);
    }

    // An empty block leaves the hint alone; a count beyond the section's bytes reads only what
    // fits (32 bytes at least per shape).
    sensors->RemoveAll();
    sensors->SetFlags(0);
    // A count of zero: nothing is loaded, so there is no active shape to raise the hint.
    ASSERT_TRUE(Load(*sensors, Bytes().Section(Bytes().U32(0)), 52));
    EXPECT_EQ(sensors->GetFlags(), 0u);
    Bytes huge;
    // The count claims over two billion shapes, but 36 bytes follow it: 32 for the shape and 4 for
    // category and mask. 36 / 32 allows one shape, so the count can't drive the loop or an
    // allocation beyond the data.
    huge.U32(0x7FFFFFFF);
    Shape(huge, 1, 1).U16(1).U16(1);
    ASSERT_TRUE(Load(*sensors, Bytes().Section(huge), 52));
    EXPECT_EQ(sensors->GetShapeCount(), 1u);
}

TEST_F(ObjectSensorAttributesTest, ObjectRecordCarriesTheSensorBlock)
{
    const uint32_t i = Add();
    sensors->SetIDAt(i, 12);
    sensors->SetSphereAt(i, Vector3(0, 1, 0), 3);
    Add();
    const std::string record = SavedRecord(*object, dir);
    ASSERT_FALSE(record.empty());
    // Created with type 0, that is without sensors, so the attributes found later must have been
    // made by loading the record.
    Object* copy = Factory().CreateObject(0, 0);
    // Starts false, so the check after the load passes only if LoadRecord sets it.
    bool    all  = false;
    ASSERT_TRUE(LoadRecord(*copy, dir, record, &all));
    EXPECT_TRUE(all);
    ObjectSensorAttributes* back = copy->GetSensorAttributes();
    ASSERT_NE(back, nullptr);
    // The second shape was left at its defaults; counting it shows that the record carries the
    // whole list and not just the edited shape.
    ASSERT_EQ(back->GetShapeCount(), 2u);
    EXPECT_EQ(back->GetShapeAt(0).id, 12);
    EXPECT_EQ(back->GetShapeAt(0).a, Vector3(0, 1, 0));
    EXPECT_EQ(back->GetShapeAt(0).radius, 3.0f);
    Factory().DestroyObject(copy);
}
} // namespace
