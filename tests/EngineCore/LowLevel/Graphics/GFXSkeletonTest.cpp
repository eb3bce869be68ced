/*
 * Checks how skeleton files of versions 0 to 3 are loaded, saved and posed, by building their
 * bytes by hand and comparing the resulting joints and files with worked values. The byte builder
 * nests: a joint is written into its own buffer, which is then appended behind its length to a
 * buffer that starts with the header. The fixture writes that buffer below a temporary data path
 * and asks the resource factory for it, so the kernel must be running and the path set before a
 * load. The caller checks the returned skeleton for null and releases it when done.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace
{
// Little-endian bytes of a skeleton file, written by hand for every version.
struct Bytes
{
    // Each writer appends here and returns the object itself, so calls chain in file order.
    std::string data;
    Bytes& u8(uint8_t v) { data.push_back(char(v)); return *this; }
    // Lowest byte first whatever the host's byte order: 0xFFFF becomes FF FF 00 00.
    Bytes& u32(uint32_t v) { for (int i = 0; i < 4; ++i) u8(uint8_t(v >> (8 * i))); return *this; }
    Bytes& f(float v) { uint32_t u; std::memcpy(&u, &v, 4); return u32(u); }
    Bytes& str(const std::string& s) { u32(uint32_t(s.size())); data += s; return *this; }
    // The length prefix counts the content only, not its own four bytes. It lets a test claim more
    // bytes than follow, as the damaged file below does.
    Bytes& section(const Bytes& content) { u32(uint32_t(content.data.size())); data += content.data; return *this; }
    Bytes& floats(std::initializer_list<float> values) { for (float v : values) f(v); return *this; }
};

// Gives 16 bytes: a tag stored as length 3 and its letters, one version byte, the reserved word
// and the joint count. The count is passed separately from the sections, so it can disagree with
// them on purpose.
Bytes Header(uint8_t version, int32_t reserved, uint32_t count)
{
    return Bytes().u32(3).u8('N').u8('c').u8('P').u8(version).u32(uint32_t(reserved)).u32(count);
}

uint32_t Key(const char* name) { return CRC32::ComputeString(name, 0); }

// A joint section of versions 2 and 3.
Bytes Joint(uint8_t version, const char* name, std::initializer_list<float> position, std::initializer_list<float> rotation,
            uint32_t parent, std::initializer_list<float> scale = {1, 1, 1})
{
    // The fixed part is 64 bytes: key 4, position 12, two rotations of 16 each, scale 12 and
    // parent key 4. Version 3 adds the name with its length, so "hips" makes a section of 72
    // bytes.
    Bytes b;
    b.u32(Key(name)).floats(position).floats(rotation).floats({0, 0, 0, 1}).floats(scale).u32(parent);
    if (version >= 3) b.str(name);
    return b;
}

// A joint section of versions 0 and 1.
Bytes OldJoint(const char* name, std::initializer_list<float> position, const char* parent)
{
    // The old layout has no keys: the joint and its parent are both given as text, and the loader
    // has to derive the keys. The stored scale of 2 is deliberate, since a loaded joint must
    // report 1.
    return Bytes().str(name).floats(position).floats({0, 0, 0, 1}).floats({0, 0, 0, 1}).floats({2, 2, 2}).str(parent);
}

// Starts the shared kernel for each test and shuts it down afterwards, so no test relies on a
// kernel left running by another.
class GFXSkeletonTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        // The trailing slash is added here, and the path must be set before the first load because
        // resources are found relative to it.
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        factory = kernel.GetResourceFactory();
        ASSERT_NE(factory, nullptr);
        std::filesystem::create_directories(dir.Path() + "/Resources/Skeletons");
    }
    void TearDown() override { kernel.Shutdown(); }

    // The file has to be on disk before the factory is asked for it. The result may be null, and a
    // skeleton that is returned must be released by the test.
    GFXSkeleton* Load(const char* name, const std::string& bytes)
    {
        dir.WriteFile(std::string("Resources/Skeletons/") + name + ".ske", bytes);
        return static_cast<GFXSkeleton*>(factory->GetResource(kResourceTypeSkeleton, String(name)));
    }

    Kernel&          kernel = Kernel::GetInstance();
    TempDir          dir;
    ResourceFactory* factory = nullptr;
};

// The label is printed on failure, which tells joints apart when this is called in a loop.
void ExpectNear(const Vector3& v, float x, float y, float z, const char* what)
{
    EXPECT_NEAR(v.x, x, 1e-5f) << what;
    EXPECT_NEAR(v.y, y, 1e-5f) << what;
    EXPECT_NEAR(v.z, z, 1e-5f) << what;
}
}

TEST_F(GFXSkeletonTest, JointsAreKeptByKeyAndSavedBackInThatOrder)
{
    const char* names[] = {"hips", "spine", "head", "left_arm", "right_arm"};
    // The header announces six sections, the five names plus the repeated "spine", while five
    // joints are expected to remain.
    Bytes file = Header(3, -7, 6);
    for (const char* name : names) file.section(Joint(3, name, {1, 2, 3}, {0, 0, 0, 1}, Key("hips"), {2, 2, 2}));
    file.section(Joint(3, "spine", {9, 9, 9}, {0, 0, 0, 1}, 0xFFFFFFFFu)); // same key: the first stays
    GFXSkeleton* skeleton = Load("walker", file.data);
    ASSERT_NE(skeleton, nullptr);
    ASSERT_EQ(skeleton->GetJointCount(), 5u);
    // Strictly rising keys prove both the sort order and that no key is held twice.
    for (uint32_t i = 0; i + 1 < 5; ++i) EXPECT_LT(skeleton->GetJointKeyAt(uint8_t(i)), skeleton->GetJointKeyAt(uint8_t(i + 1)));
    for (const char* name : names)
    {
        // A failed search returns kNoJoint, which is no valid index, so it is ruled out before the
        // joint is fetched.
        const uint8_t index = skeleton->FindJoint(Key(name));
        ASSERT_NE(index, GFXSkeleton::kNoJoint) << name;
        EXPECT_STREQ(skeleton->GetJointAt(index).name.Chars(), name);
        ExpectNear(skeleton->GetJointAt(index).scale, 1, 1, 1, name); // the stored (2, 2, 2) is replaced
    }
    EXPECT_EQ(skeleton->GetJointAt(skeleton->FindJoint(Key("spine"))).position.x, 1.0f);
    EXPECT_EQ(skeleton->FindJoint(Key("tail")), GFXSkeleton::kNoJoint);

    // Saved as version 3 in key order, the reserved word as read.
    std::filesystem::remove(dir.File("Resources/Skeletons/walker.ske"));
    ASSERT_TRUE(skeleton->Save());
    // The count is now 5, as the duplicate was dropped on loading, and -7 must come back
    // unchanged.
    Bytes expected = Header(3, -7, 5);
    for (uint32_t i = 0; i < 5; ++i)
    {
        const GFXSkeletonJoint& j = skeleton->GetJointAt(uint8_t(i));
        Bytes b;
        b.u32(skeleton->GetJointKeyAt(uint8_t(i))).floats({j.position.x, j.position.y, j.position.z});
        b.floats({0, 0, 0, 1}).floats({0, 0, 0, 1}).floats({1, 1, 1}).u32(Key("hips")).str(j.name.Chars());
        expected.section(b);
    }
    EXPECT_EQ(dir.ReadFile("Resources/Skeletons/walker.ske"), expected.data);
    skeleton->Release();
}

TEST_F(GFXSkeletonTest, OlderVersionsAndOddFiles)
{
    // Version 2: keys only, names empty.
    Bytes v2 = Header(2, 0, 2);
    // Neither section carries a name, so which of the two keys sorts first does not matter to the
    // name check on index 0.
    v2.section(Joint(2, "a", {0, 0, 0}, {0, 0, 0, 1}, 0xFFFFFFFFu)).section(Joint(2, "b", {0, 0, 0}, {0, 0, 0, 1}, Key("a")));
    GFXSkeleton* skeleton = Load("v2", v2.data);
    ASSERT_NE(skeleton, nullptr);
    ASSERT_EQ(skeleton->GetJointCount(), 2u);
    EXPECT_TRUE(skeleton->GetJointAt(0).name.IsEmpty());
    EXPECT_NE(skeleton->FindJoint(Key("b")), GFXSkeleton::kNoJoint);
    skeleton->Release();

    // Versions 0 and 1: keys from the names, which are not kept; an empty parent name is key 0.
    for (uint8_t version : {0, 1})
    {
        Bytes old = Header(version, 5, 2);
        old.section(OldJoint("root", {1, 0, 0}, "")).section(OldJoint("child", {0, 1, 0}, "root"));
        skeleton = Load(version ? "v1" : "v0", old.data);
        ASSERT_NE(skeleton, nullptr);
        ASSERT_EQ(skeleton->GetJointCount(), 2u);
        const GFXSkeletonJoint& root  = skeleton->GetJointAt(skeleton->FindJoint(Key("root")));
        const GFXSkeletonJoint& child = skeleton->GetJointAt(skeleton->FindJoint(Key("child")));
        EXPECT_EQ(root.parentKey, 0u);
        EXPECT_EQ(child.parentKey, Key("root"));
        EXPECT_TRUE(root.name.IsEmpty());
        ExpectNear(child.scale, 1, 1, 1, "scale");
        // The root sits at (1, 0, 0) without rotation, so the child's offset (0, 1, 0) is simply
        // added and gives (1, 1, 0).
        ExpectNear(child.bindPosition, 1, 1, 0, "child bind position");
        skeleton->Release();
    }

    // No joints; a section that cannot be opened is skipped; a count beyond the bytes left.
    skeleton = Load("empty", Header(3, 0, 0).data);
    ASSERT_NE(skeleton, nullptr);
    EXPECT_EQ(skeleton->GetJointCount(), 0u);
    ASSERT_TRUE(skeleton->Save());
    EXPECT_EQ(dir.ReadFile("Resources/Skeletons/empty.ske"), Header(3, 0, 0).data);
    skeleton->Release();

    // One whole section follows the huge count, then a length of 65535 with nothing behind it.
    // Loading must still succeed and keep the one joint it could read.
    Bytes damaged = Header(3, 0, 0x7FFFFFFF);
    damaged.section(Joint(3, "a", {0, 0, 0}, {0, 0, 0, 1}, 0xFFFFFFFFu)).u32(0xFFFF); // a section claiming too much
    skeleton = Load("damaged", damaged.data);
    ASSERT_NE(skeleton, nullptr);
    EXPECT_EQ(skeleton->GetJointCount(), 1u);
    skeleton->Release();

    // More than 255 joints: the first 255 by file order are kept, with a warning.
    Bytes many = Header(3, 0, 300);
    for (int i = 0; i < 300; ++i) many.section(Joint(3, ("j" + std::to_string(i)).c_str(), {0, 0, 0}, {0, 0, 0, 1}, 0xFFFFFFFFu));
    // The capture has to exist before the load, or the warning would be missed.
    LogCapture log;
    skeleton = Load("many", many.data);
    ASSERT_NE(skeleton, nullptr);
    EXPECT_EQ(skeleton->GetJointCount(), 255u);
    // Counting from j0, j254 is the 255th joint in the file and the last one kept; j255 is the
    // first one dropped.
    EXPECT_NE(skeleton->FindJoint(Key("j254")), GFXSkeleton::kNoJoint);
    EXPECT_EQ(skeleton->FindJoint(Key("j255")), GFXSkeleton::kNoJoint);
    EXPECT_TRUE(log.ContainsSubstring("keeps its first 255 joints"));
    skeleton->Release();

    log.Clear();
    GFXSkeleton* added = nullptr;
    // Set directly before Create() so that the failing allocation is the skeleton's own.
    Memory::FailNextAllocations(1);
    EXPECT_FALSE(GFXSkeleton::Create(added));
    // Clears any failure still pending, so the Create() below can succeed.
    Memory::FailNextAllocations(0);
    EXPECT_TRUE(log.Contains("Not enough memory to allocate skeleton"));
    ASSERT_TRUE(GFXSkeleton::Create(added));
    EXPECT_TRUE(added->AddJoint(String("x")));
    // The same name gives the same key, so the second add is refused and index 0 remains the only
    // joint.
    EXPECT_FALSE(added->AddJoint(String("x")));
    EXPECT_EQ(added->GetJointAt(0).parentKey, GFXSkeleton::kNoParent);
    added->Release();
}

TEST_F(GFXSkeletonTest, BindPosesComposeTheAncestorsLocalRotations)
{
    // Half the square root of two: the quaternion (0, 0, h, h) is a quarter turn about z.
    const float h = 0.7071068f;
    Bytes file = Header(3, 0, 4);
    file.section(Joint(3, "root", {1, 0, 0}, {0, 0, h, h}, 0xFFFFFFFFu));
    file.section(Joint(3, "child", {0, 1, 0}, {0, 0, 0, 1}, Key("root")));
    file.section(Joint(3, "grandchild", {0, 1, 0}, {0, 0, 0, 1}, Key("child")));
    // Two joints naming each other: the walk stops instead of looping.
    file.section(Joint(3, "loop", {0, 0, 1}, {0, 0, 0, 1}, Key("loop")));
    GFXSkeleton* skeleton = Load("pose", file.data);
    ASSERT_NE(skeleton, nullptr);
    const GFXSkeletonJoint& root  = skeleton->GetJointAt(skeleton->FindJoint(Key("root")));
    const GFXSkeletonJoint& child = skeleton->GetJointAt(skeleton->FindJoint(Key("child")));
    const GFXSkeletonJoint& grand = skeleton->GetJointAt(skeleton->FindJoint(Key("grandchild")));
    ExpectNear(root.bindPosition, 1, 0, 0, "root");
    EXPECT_NEAR(root.bindRotation.z, h, 1e-6f);
    EXPECT_NEAR(root.bindRotation.w, h, 1e-6f);
    // The root's turn takes (0, 1, 0) to (1, 0, 0) in this engine's convention, and adding the
    // root's position (1, 0, 0) gives (2, 0, 0).
    ExpectNear(child.bindPosition, 2, 0, 0, "child");
    EXPECT_NEAR(child.bindRotation.z, h, 1e-6f);
    // The grandchild's own offset is rotated by the child's local rotation (identity), then
    // the child's offset added, then both rotated by the root.
    ExpectNear(grand.bindPosition, 3, 0, 0, "grandchild");
    // This joint's parent key is its own key, so following parents never reaches an end by itself.
    // No particular position is required, only that loading returns and the value is finite.
    const GFXSkeletonJoint& loop = skeleton->GetJointAt(skeleton->FindJoint(Key("loop")));
    EXPECT_TRUE(std::isfinite(loop.bindPosition.z));
    skeleton->Release();
}
