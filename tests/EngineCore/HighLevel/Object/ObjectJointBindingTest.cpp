#include <gtest/gtest.h>
#include <new>
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeletonInstance.h"
#include "ObjectTestSupport.h"

namespace
{
// A shape (also a group) whose mesh is skinned with the joints "Hand" and "Foot", and a child
// under it. The child is allocated outside the factory's pool, so that its destruction frees
// its memory and a transform left in a joint's list is a use after free.
class ObjectJointBindingTest : public KernelObjectsTest
{
protected:
    void SetUp() override
    {
        KernelObjectsTest::SetUp();
        ResourceFactory* resources = Kernel::GetInstance().GetResourceFactory();
        GFXMesh*     mesh     = static_cast<GFXMesh*>(resources->NewResource(kResourceTypeMesh, String("Meshes/body")));
        GFXSkeleton* skeleton = static_cast<GFXSkeleton*>(resources->NewResource(kResourceTypeSkeleton, String("Skeletons/body")));
        ASSERT_TRUE(mesh && skeleton);
        ASSERT_TRUE(skeleton->AddJoint(String("Hand")));
        ASSERT_TRUE(skeleton->AddJoint(String("Foot")));
        skeleton->ComputeBindPoses();
        mesh->SetSkeleton(skeleton);
        mesh->SetFlags(mesh->GetFlags() | GFXMesh::kFlagSkinned);
        skeleton->Release();

        parent = Factory().CreateObject(ObjectAttributes::kTypeShape | ObjectAttributes::kTypeGroup, 0x80000300u);
        ASSERT_NE(parent, nullptr);
        ASSERT_TRUE(parent->GetShapeAttributes()->SetMesh(mesh));
        mesh->Release();
        joints = parent->GetShapeAttributes()->GetMeshInstance()->GetSkeletonInstance();
        ASSERT_NE(joints, nullptr);

        void* block = Memory::Alloc(sizeof(Object), kMemoryTagObjects, __FILE__, __LINE__);
        ASSERT_NE(block, nullptr);
        child = new (block) Object();
        ASSERT_TRUE(parent->GetGroupAttributes()->AddChild(child, false, -1));
    }
    void TearDown() override
    {
        if (child && child->GetParent()) parent->GetGroupAttributes()->RemoveChild(child);
        if (child) child->Release();
        if (parent) parent->Release();
        KernelObjectsTest::TearDown();
    }

    uint8_t Joint(const char* name) const { return joints->GetSkeleton()->FindJoint(GFXSkeleton::ComputeJointKey(String(name))); }
    static uint32_t Key(const char* name) { return GFXSkeleton::ComputeJointKey(String(name)); }
    const GFXSkeletonJointState& State(const char* name) const { return joints->GetJointState(Joint(name)); }
    bool Follows(const char* name, const Transform& t) const
    {
        const GFXSkeletonJointState& state = State(name);
        return state.attachedTransforms.Find(const_cast<Transform*>(&t)) != Array<Transform*>::kInvalidIndex;
    }
    bool HasFollowers(const char* name) const { return (State(name).flags & GFXSkeletonJointState::kFlagHasAttachedTransforms) != 0; }

    // Computes the pose with the joint at that position relative to the mesh.
    static void Pose(GFXSkeletonInstance* instance, uint8_t joint, const Vector3& position)
    {
        instance->BeginUpdate(GFXSkeletonInstance::kModeWrite);
        instance->GetJointState(joint).localPosition = position;
        instance->SetDirty();
        instance->EndUpdate();
    }

    Object*              parent = nullptr;
    Object*              child  = nullptr;
    GFXSkeletonInstance* joints = nullptr;
};

TEST_F(ObjectJointBindingTest, ABoundTransformFollowsOneJointAtATime)
{
    const Transform& t = child->GetTransform();
    child->BindToParentSkeletonJoint(Key("Hand"));
    EXPECT_EQ(child->GetParentJointKey(), Key("Hand"));
    EXPECT_TRUE(child->TestStateFlag(Object::kStateBoundToParentJoint));
    EXPECT_TRUE(Follows("Hand", t));
    EXPECT_TRUE(HasFollowers("Hand"));

    // The pose writes the follower in the parent's space: translation, rotation and scale.
    child->GetTransform().SetTranslation(Vector3(5, 5, 5), Transform::kParentSpace);
    child->GetTransform().SetScale(Vector3(3, 3, 3));
    child->UpdateGlobalTransform(true);
    Pose(joints, Joint("Hand"), Vector3(0, 2, 0));
    EXPECT_EQ(t.GetTranslation(), Vector3(0, 2, 0));
    EXPECT_EQ(t.GetScale(), Vector3(1, 1, 1));
    EXPECT_TRUE(t.TestFlag(Transform::kGlobalDirty));
    EXPECT_TRUE(t.TestFlag(Transform::kHasScale));

    // Binding the same key again adds nothing; a second joint takes the transform over.
    child->BindToParentSkeletonJoint(Key("Hand"));
    EXPECT_EQ(State("Hand").attachedTransforms.GetCount(), 1u);
    child->BindToParentSkeletonJoint(Key("Foot"));
    EXPECT_FALSE(Follows("Hand", t));
    EXPECT_EQ(State("Hand").attachedTransforms.GetCount(), 0u);
    EXPECT_FALSE(HasFollowers("Hand"));
    EXPECT_TRUE(Follows("Foot", t));
    EXPECT_TRUE(HasFollowers("Foot"));
    Pose(joints, Joint("Hand"), Vector3(0, 9, 0));
    EXPECT_EQ(t.GetTranslation(), State("Foot").position) << "the joint left behind no longer moves it";
    EXPECT_EQ(t.GetTranslation(), Vector3(0, 0, 0));

    // A joint the skeleton lacks: the key and bit are stored, no list holds the transform.
    child->BindToParentSkeletonJoint(Key("Tail"));
    EXPECT_EQ(child->GetParentJointKey(), Key("Tail"));
    EXPECT_TRUE(child->TestStateFlag(Object::kStateBoundToParentJoint));
    EXPECT_FALSE(HasFollowers("Foot"));
    EXPECT_FALSE(HasFollowers("Hand"));

    child->BindToParentSkeletonJoint(Key("Foot"));
    child->BindToParentSkeletonJoint(Object::kNoJoint);
    EXPECT_EQ(child->GetParentJointKey(), Object::kNoJoint);
    EXPECT_FALSE(child->TestStateFlag(Object::kStateBoundToParentJoint));
    EXPECT_FALSE(HasFollowers("Foot"));
    child->GetTransform().SetTranslation(Vector3(7, 0, 0), Transform::kParentSpace);
    Pose(joints, Joint("Foot"), Vector3(0, 3, 0));
    EXPECT_EQ(t.GetTranslation(), Vector3(7, 0, 0));
}

TEST_F(ObjectJointBindingTest, WithoutASkinnedShapeParentOnlyTheKeyAndBitAreKept)
{
    Object* group  = Factory().CreateObject(ObjectAttributes::kTypeGroup, 0x80000301u);
    Object* plain  = Factory().CreateObject(ObjectAttributes::kTypeShape | ObjectAttributes::kTypeGroup, 0x80000302u);
    Object* orphan = Factory().CreateObject(0, 0x80000303u);
    ASSERT_TRUE(group && plain && orphan);
    ASSERT_TRUE(plain->GetShapeAttributes()->SetMesh(nullptr)); // a mesh instance without skeleton
    for (Object* p : {group, plain, static_cast<Object*>(nullptr)})
    {
        if (p) { ASSERT_TRUE(p->GetGroupAttributes()->AddChild(orphan, false, -1)); }
        EXPECT_EQ(orphan->GetParentSkeletonInstance(), nullptr);
        orphan->BindToParentSkeletonJoint(Key("Hand"));
        EXPECT_EQ(orphan->GetParentJointKey(), Key("Hand"));
        EXPECT_TRUE(orphan->TestStateFlag(Object::kStateBoundToParentJoint));
        EXPECT_FALSE(HasFollowers("Hand"));
        orphan->BindToParentSkeletonJoint(Object::kNoJoint);
        EXPECT_FALSE(orphan->TestStateFlag(Object::kStateBoundToParentJoint));
        if (p) { ASSERT_TRUE(p->GetGroupAttributes()->RemoveChild(orphan)); }
    }
    orphan->Release();
    plain->Release();
    group->Release();
}

TEST_F(ObjectJointBindingTest, LeavingTheParentUnbindsAndNoListOutlivesTheObject)
{
    // Re-parenting a bound child unbinds it from the old parent's joint.
    Object* other = Factory().CreateObject(ObjectAttributes::kTypeGroup, 0x80000304u);
    ASSERT_NE(other, nullptr);
    child->BindToParentSkeletonJoint(Key("Hand"));
    ASSERT_TRUE(other->GetGroupAttributes()->AddChild(child, false, -1));
    EXPECT_EQ(child->GetParent(), other);
    EXPECT_FALSE(HasFollowers("Hand"));
    EXPECT_EQ(child->GetParentJointKey(), Object::kNoJoint);
    EXPECT_FALSE(child->TestStateFlag(Object::kStateBoundToParentJoint));

    // A bound child taken out of its parent and destroyed: the joint no longer lists it, and
    // computing the pose touches nothing freed.
    ASSERT_TRUE(parent->GetGroupAttributes()->AddChild(child, false, -1));
    child->BindToParentSkeletonJoint(Key("Hand"));
    ASSERT_TRUE(HasFollowers("Hand"));
    ASSERT_TRUE(parent->GetGroupAttributes()->RemoveChild(child));
    child->Release();
    child = nullptr;
    EXPECT_EQ(State("Hand").attachedTransforms.GetCount(), 0u);
    EXPECT_FALSE(HasFollowers("Hand"));
    Pose(joints, Joint("Hand"), Vector3(1, 1, 1));

    // The parent destroyed with a bound child: its group lets the child go, unbound, before
    // its shape goes; the skeleton instance, kept alive here, lists nothing.
    void* block = Memory::Alloc(sizeof(Object), kMemoryTagObjects, __FILE__, __LINE__);
    ASSERT_NE(block, nullptr);
    Object* last = new (block) Object();
    ASSERT_TRUE(parent->GetGroupAttributes()->AddChild(last, false, -1));
    last->Release(); // the parent link holds it now
    last->BindToParentSkeletonJoint(Key("Foot"));
    ASSERT_TRUE(HasFollowers("Foot"));
    joints->AddRef();
    parent->Release();
    parent = nullptr;
    EXPECT_EQ(joints->GetJointState(1).attachedTransforms.GetCount() + joints->GetJointState(0).attachedTransforms.GetCount(), 0u);
    Pose(joints, 0, Vector3(1, 1, 1));
    Pose(joints, 1, Vector3(1, 1, 1));
    joints->Release();
    other->Release();
}
} // namespace
