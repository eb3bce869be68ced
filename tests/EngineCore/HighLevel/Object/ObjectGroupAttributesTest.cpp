/*
 * Checks how a group owns, orders, copies and queries its children. The fixture builds one owner
 * with three children that only their parent links keep alive, so reference counts show directly
 * what adding, removing and copying do. Tests that need a child after it leaves the group take a
 * reference first. The remaining tests cover bounding boxes, world placement after removal, and
 * the collecting of resources from the children through the owner.
 */
#include <gtest/gtest.h>
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "ObjectTestSupport.h"

namespace
{
class ObjectGroupTest : public KernelObjectsTest
{
protected:
    void SetUp() override
    {
        KernelObjectsTest::SetUp();
        owner = Factory().CreateObject(ObjectAttributes::kTypeGroup, 0);
        group = owner->GetGroupAttributes();
        for (Object*& c : children)
        {
            c = Factory().CreateObject(0, 0);
            group->AddChild(c, false, -1);
            c->Release(); // held by the parent link only
        }
    }
    void TearDown() override
    {
        // Ends the children too, unless a test has already removed them, since the parent link is
        // their last reference.
        owner->Release();
        KernelObjectsTest::TearDown();
    }
    Object*                owner = nullptr;
    ObjectGroupAttributes* group = nullptr;
    Object*                children[3] = {};
};
}

TEST_F(ObjectGroupTest, ChildrenAreAddedOnceAndRemovedByIndexOrObject)
{
    ASSERT_EQ(group->GetChildCount(), 3u);
    EXPECT_EQ(children[1]->GetRefCount(), 1u);
    EXPECT_EQ(children[1]->GetParent(), owner);
    // Already a child: true, same place, no further reference.
    EXPECT_TRUE(group->AddChild(children[0], false, 2));
    // The requested index 2 is ignored for an existing child; it stays at 0.
    EXPECT_EQ(group->IndexOfChild(children[0]), 0);
    EXPECT_EQ(children[0]->GetRefCount(), 1u);

    // The group's own parent: refused, nothing changes.
    Object* top = Factory().CreateObject(ObjectAttributes::kTypeGroup, 0);
    top->GetGroupAttributes()->AddChild(owner, false, -1);
    // Read after the link to top was made, so it already includes the reference held by that link.
    const uint32_t ownerRefs = owner->GetRefCount();
    // Accepting top would close a loop of owner and top, each being the parent of the other and
    // holding a reference to it.
    EXPECT_FALSE(group->AddChild(top, false, -1));
    EXPECT_EQ(group->GetChildCount(), 3u);
    EXPECT_EQ(top->GetParent(), nullptr);
    EXPECT_EQ(top->GetRefCount(), 1u);
    EXPECT_EQ(owner->GetRefCount(), ownerRefs);

    Object* stranger = Factory().CreateObject(0, 0);
    EXPECT_FALSE(group->RemoveChild(stranger));
    // Index 3 is one past the last of the three children.
    EXPECT_FALSE(group->RemoveChildAt(3, true));
    EXPECT_EQ(group->IndexOfChild(stranger), -1);

    // Inserting at an index moves the later children up.
    EXPECT_TRUE(group->AddChild(stranger, false, 1));
    EXPECT_EQ(group->IndexOfChild(stranger), 1);
    EXPECT_EQ(group->IndexOfChild(children[1]), 2);
    // Creation, the parent link and this call make three references. Removal drops the link's one,
    // and the two left are released below.
    stranger->AddRef();
    EXPECT_TRUE(group->RemoveChild(stranger));
    EXPECT_EQ(stranger->GetParent(), nullptr);
    EXPECT_EQ(stranger->GetRefCount(), 2u);
    EXPECT_EQ(group->IndexOfChild(children[1]), 1);
    stranger->Release();
    stranger->Release();

    group->SetChildrenVisible(true);
    EXPECT_TRUE(children[2]->TestStateFlag(Object::kStateVisible));
    // The call reaches the children only; the group's own object keeps its flag.
    EXPECT_FALSE(owner->TestStateFlag(Object::kStateVisible));

    // Drops the reference that top holds on the owner, which leaves the fixture's own one for
    // TearDown.
    top->GetGroupAttributes()->RemoveChild(owner);
    top->Release();
}

TEST_F(ObjectGroupTest, AGroupWithoutChildrenHasNoBox)
{
    // The pointers in children must not be used after this line, because no other reference keeps
    // those objects alive.
    group->RemoveAllChildren(false); // the children die with their links
    BoundingBox untouched(Vector3(1, 2, 3), Vector3(4, 5, 6));
    EXPECT_FALSE(group->GetBoundingBox(untouched));
    // When the query returns false, the caller's box keeps its old values.
    EXPECT_EQ(untouched.max.z, 6.0f);
    owner->GetTransform().SetTranslation(Vector3(0, 0, 8), Transform::kGlobalSpace);
    owner->UpdateGlobalTransform(false);
    // With no children to enclose, the object falls back to a box of size 1 around its position: 8
    // - 0.5 = 7.5 and 8 + 0.5 = 8.5.
    EXPECT_FLOAT_EQ(owner->GetBoundingBox().min.z, 7.5f);
    EXPECT_FLOAT_EQ(owner->GetBoundingBox().max.z, 8.5f);
}

TEST_F(ObjectGroupTest, RemovingAllChildrenKeepsTheirWorldPlacement)
{
    owner->GetTransform().SetTranslation(Vector3(10, 0, 0), Transform::kGlobalSpace);
    for (int i = 0; i < 3; ++i) children[i]->GetTransform().SetTranslation(Vector3(0, float(i), 0), Transform::kParentSpace);
    // Brings the world positions up to date before the links are cut: child i stands at (10, i,
    // 0), which is the parent's 10 on x plus its own offset on y.
    owner->UpdateGlobalTransform(false);
    // Without this extra reference the children would die with their links and could not be
    // inspected below. It is also the single reference counted and released in the loop.
    for (Object* c : children) c->AddRef();
    group->RemoveAllChildren(true);
    EXPECT_EQ(group->GetChildCount(), 0u);
    for (int i = 0; i < 3; ++i)
    {
        Object* c = children[i];
        EXPECT_EQ(c->GetParent(), nullptr);
        EXPECT_FALSE(c->TestStateFlag(Object::kStateHasParent));
        EXPECT_EQ(c->GetRefCount(), 1u);
        Vector3 p = c->GetTransform().GetGlobalTranslation();
        EXPECT_FLOAT_EQ(p.x, 10.0f);
        EXPECT_FLOAT_EQ(p.y, float(i));
        c->Release();
    }
}

TEST_F(ObjectGroupTest, CopyClonesTheChildrenInOrder)
{
    // Each child gets a different mark, so the checks on the clones also prove their order. The ID
    // is the exception: it must come back as 0 and not as 5.
    children[0]->SetID(5);
    children[1]->CreateAttributes(ObjectAttributes::kTypeLight, true);
    children[2]->SetClippingFadeTime(3.0f);
    Object* copy = Factory().CloneObject(owner, 0);
    ASSERT_NE(copy, nullptr);
    ObjectGroupAttributes* copied = copy->GetGroupAttributes();
    ASSERT_EQ(copied->GetChildCount(), 3u);
    for (uint32_t i = 0; i < 3; ++i)
    {
        Object* clone = copied->GetChildAt(i);
        EXPECT_NE(clone, children[i]);
        EXPECT_EQ(clone->GetParent(), copy);
        EXPECT_EQ(clone->GetRefCount(), 1u) << "held only by its parent link";
        EXPECT_EQ(clone->GetID(), 0u);
    }
    EXPECT_TRUE(copied->GetChildAt(1)->HasKind(ObjectAttributes::kTypeLight));
    EXPECT_EQ(copied->GetChildAt(2)->GetClippingFadeTime(), 3.0f);
    EXPECT_EQ(group->GetChildCount(), 3u); // the source keeps its own

    // Copying over a group replaces its children.
    copy->CopyFrom(*owner, true);
    // Three and not six, so the clones from the first copy are gone. The pointer copied was taken
    // before the second copy and is still used here, so the group attributes have to survive
    // CopyFrom.
    EXPECT_EQ(copied->GetChildCount(), 3u);
    const uint32_t used = Factory().GetUsedCount();
    copy->Release();
    EXPECT_EQ(Factory().GetUsedCount(), used - 4); // the copy and its three clones
}

TEST_F(ObjectGroupTest, CollectionsGatherWhatTheChildrenAdd)
{
    std::vector<int> releases;
    // Starts with one reference. AddKeptResource adds the object's own, so the Release below does
    // not end the resource, and both releases are recorded in the vector.
    RecordingResource* r = new RecordingResource(releases, 1, "Config");
    children[2]->AddKeptResource(r);
    r->Release();
    ResourceRefList list;
    // The resource hangs on a child but the owner is asked, so the request has to pass down
    // through the group. The result tells whether this call added something, not whether something
    // matched.
    EXPECT_TRUE(owner->CollectReferencedResources(0x7FFFFFFF, list, false, false));
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list[0].kind, 6);
    EXPECT_TRUE(list[0].name == "Config");
    // Filtered out by kind, or already listed: nothing added.
    EXPECT_FALSE(owner->CollectReferencedResources(1, list, false, false));
    // The same wide mask succeeded above; it fails now because the list already holds the
    // resource.
    EXPECT_FALSE(owner->CollectReferencedResources(0x7FFFFFFF, list, false, false));
    // Only modified ones: this one was not changed.
    ResourceRefList modified;
    EXPECT_FALSE(owner->CollectReferencedResources(0x7FFFFFFF, modified, true, false));
    Array<ObjectModel*> models;
    EXPECT_FALSE(owner->CollectReferencedModels(0x7FFFFFFF, models));
    children[2]->ReleaseKeptResources();
    EXPECT_EQ(releases.size(), 2u); // the test's own reference, then the object's
}
