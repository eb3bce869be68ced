#include <gtest/gtest.h>
#include <cmath>
#include <utility>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "ObjectTestSupport.h"

namespace
{
// What the spy attributes saw, in order: "<event>:<slot>".
std::vector<std::string> g_calls;
// Indexed by slot, like the two tables below; a slot is the bit number of its attribute kind, so
// slot 4 stands for kind bit 0x10.
bool        g_ownerSetWhenAttached[ObjectAttributes::kKindCount];
bool        g_reportsBox[ObjectAttributes::kKindCount];
BoundingBox g_boxes[ObjectAttributes::kKindCount];

// The slot is a template parameter because a creator is a plain function without arguments: each
// slot needs its own Create to know who it is.
template <uint32_t Slot>
class SpyAttributes : public ObjectAttributes
{
public:
    static ObjectAttributes* Create()
    {
        // The memory comes from the engine's allocator under the objects tag, and the spy is then
        // constructed in place.
        void* block = Memory::Alloc(sizeof(SpyAttributes), kMemoryTagObjects, "tests/SpyAttributes", __LINE__);
        return new (block) SpyAttributes();
    }
    bool Load(File&, uint8_t) override { return true; }
    bool Save(File&) override { return true; }
    bool GetBoundingBox(BoundingBox& box) override
    {
        // Noted before the answer is chosen, so the log also holds the spies that report no box.
        Note("box");
        if (!g_reportsBox[Slot]) return false;
        box = g_boxes[Slot];
        return true;
    }
    void OnAttached() override
    {
        // Captured at the moment of the call; looking at the owner later couldn't tell whether it
        // was set before or after this event.
        g_ownerSetWhenAttached[Slot] = GetOwner() != nullptr;
        Note("attached");
    }
    void OnTransformChanged() override { Note("moved"); }
    void OnSceneStart() override { Note("start"); }

private:
    static void Note(const char* what) { g_calls.push_back(std::string(what) + ":" + std::to_string(Slot)); }
};

template <uint32_t... Slots>
void InstallSpies(std::integer_sequence<uint32_t, Slots...>)
{
    // The pack expands into one registration per slot, 1u << 0, 1u << 1 and so on. The comma
    // operator turns each call into a 0 for the array, which exists only to carry the expansion.
    int unused[] = {(Object::SetAttributeCreatorForTesting(1u << Slots, &SpyAttributes<Slots>::Create,
                                                           sizeof(SpyAttributes<Slots>)), 0)...};
    (void)unused;
}

// Every kind of attribute is a spy while a test of this fixture runs.
class ObjectSpyTest : public KernelObjectsTest
{
protected:
    void SetUp() override
    {
        KernelObjectsTest::SetUp();
        // Must happen before a test creates objects, since an object gets its attributes from the
        // creators in force at that time.
        InstallSpies(std::make_integer_sequence<uint32_t, ObjectAttributes::kKindCount>());
        g_calls.clear();
        // The tables are globals and outlive a test, so whatever the previous one set is wiped
        // here. The zero boxes are also a starting value that tests rely on.
        for (uint32_t i = 0; i < ObjectAttributes::kKindCount; ++i)
        {
            g_ownerSetWhenAttached[i] = false;
            g_reportsBox[i] = false;
            g_boxes[i] = BoundingBox(Vector3(0, 0, 0), Vector3(0, 0, 0));
        }
    }
    void TearDown() override
    {
        KernelObjectsTest::TearDown(); // the objects go with the factory, spies still installed
        // Registering a null creator for each kind ends the replacement, so that tests on the
        // plain fixture get real attributes whatever the order of the run.
        for (uint32_t i = 0; i < ObjectAttributes::kKindCount; ++i) Object::SetAttributeCreatorForTesting(1u << i, nullptr, 0);
    }
};

std::vector<std::string> Only(const char* prefix)
{
    std::vector<std::string> out;
    for (const std::string& c : g_calls)
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
}

// Compares to within a few units in the last place; the boxes used here come from plain additions
// of small numbers.
void ExpectBox(const BoundingBox& b, Vector3 lo, Vector3 hi, const char* what)
{
    EXPECT_FLOAT_EQ(b.min.x, lo.x) << what;
    EXPECT_FLOAT_EQ(b.min.y, lo.y) << what;
    EXPECT_FLOAT_EQ(b.min.z, lo.z) << what;
    EXPECT_FLOAT_EQ(b.max.x, hi.x) << what;
    EXPECT_FLOAT_EQ(b.max.y, hi.y) << what;
    EXPECT_FLOAT_EQ(b.max.z, hi.z) << what;
}
}

// Pins the values an object has before anyone touches it. Later tests build on them, above all the
// clipping distances of 100 and 125 and the fade time of 0.5.
TEST_F(KernelObjectsTest, NewObjectStartsWithItsDefaults)
{
    Object* o = Factory().CreateObject(0, 0);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetKindFlags(), 0u);
    EXPECT_EQ(o->GetStateFlags(), 0u);
    EXPECT_EQ(o->GetActivityFlags(), 1u);
    EXPECT_EQ(o->GetRefCount(), 1u);
    EXPECT_EQ(o->GetID(), 0u);
    EXPECT_EQ(o->GetSectorIndex(), -1);
    EXPECT_EQ(o->GetActivationInDistance(), 100.0f);
    EXPECT_EQ(o->GetActivationOutDistance(), 100.0f);
    EXPECT_EQ(o->GetClippingInDistance(), 100.0f);
    EXPECT_EQ(o->GetClippingOutDistance(), 125.0f);
    EXPECT_EQ(o->GetClippingFadeTime(), 0.5f);
    EXPECT_EQ(o->GetClippingLevel(), 0.0f);
    EXPECT_EQ(o->GetParentJointKey(), 0xFFFFFFFFu);
    EXPECT_EQ(o->GetParent(), nullptr);
    EXPECT_EQ(o->GetScene(), nullptr);
    EXPECT_EQ(o->GetModel(), nullptr);
    o->Release();

    // A constructed object (not yet bounded) keeps its transform's first update pending:
    // five inheritance options and the global-update bit, nothing placed.
    Object fresh;
    // 0x1F0000 is the five inheritance bits, 16 to 20, and 0x2 the pending update. The factory
    // isn't involved here, so nothing has cleared that bit yet.
    EXPECT_EQ(fresh.GetTransform().GetFlags(), 0x1F0002u);
}

// Counts references on both sides of two relations: a parent link holds the child, and an object
// holds the resources it was asked to keep.
TEST_F(KernelObjectsTest, ParentLinkAndKeptResourcesHoldOneReferenceEach)
{
    Object* group = Factory().CreateObject(ObjectAttributes::kTypeGroup, 0);
    Object* child = Factory().CreateObject(0, 0);
    child->SetParent(group, false);
    // One reference from the creation and one from the link. The transform is linked in the same
    // step.
    EXPECT_EQ(child->GetRefCount(), 2u);
    EXPECT_TRUE(child->TestStateFlag(Object::kStateHasParent));
    EXPECT_EQ(child->GetTransform().GetParent(), &group->GetTransform());
    child->SetParent(group, false); // the same parent: nothing
    EXPECT_EQ(child->GetRefCount(), 2u);
    child->SetParent(nullptr, false);
    EXPECT_EQ(child->GetRefCount(), 1u);
    EXPECT_FALSE(child->TestStateFlag(Object::kStateHasParent));
    EXPECT_EQ(child->GetTransform().GetParent(), nullptr);

    std::vector<int> releases;
    RecordingResource* a = new RecordingResource(releases, 1, "a");
    RecordingResource* b = new RecordingResource(releases, 2, "b");
    EXPECT_TRUE(child->AddKeptResource(a));
    EXPECT_TRUE(child->AddKeptResource(b));
    // The refused second add takes no reference: each count stays at 2, one for the test and one
    // for the object.
    EXPECT_FALSE(child->AddKeptResource(a)); // each resource once
    EXPECT_EQ(a->GetRefCount(), 2u);
    EXPECT_EQ(b->GetRefCount(), 2u);
    a->Release();
    b->Release();
    // Emptied after the test's own references are gone, so the list then shows only what the dying
    // object releases.
    releases.clear();
    child->Release(); // the object dies: its kept resources go last to first
    EXPECT_EQ(releases, (std::vector<int>{2, 1}));
    group->Release();
}

// An object with nothing to show still needs a box, for instance to be found at its place, so it
// gets a cube of side 1 around its position.
TEST_F(ObjectSpyTest, BoundingBoxFallsBackToTheUnitCubeAtTheObjectsPlace)
{
    // Without attributes, and with attributes whose box is all zeros.
    for (uint32_t kinds : {0u, uint32_t(ObjectAttributes::kTypeShape | ObjectAttributes::kTypeLight)})
    {
        // Slots 4 and 2 are the shape and light kinds of the second round; their boxes are still
        // zero from the set-up. In the first round no attribute exists to be asked.
        g_reportsBox[4] = g_reportsBox[2] = true; // zero boxes
        Object* o = Factory().CreateObject(kinds, 0);
        o->GetTransform().SetTranslation(Vector3(1, 2, 3), Transform::kGlobalSpace);
        o->UpdateGlobalTransform(false);
        // The position (1, 2, 3) plus and minus 0.5 on each axis.
        ExpectBox(o->GetBoundingBox(), Vector3(0.5f, 1.5f, 2.5f), Vector3(1.5f, 2.5f, 3.5f), "unit cube");
        // Half the diagonal of the unit cube, about 0.866.
        EXPECT_FLOAT_EQ(o->GetBoundingSphere().radius, std::sqrt(3.0f) / 2.0f);
        EXPECT_FLOAT_EQ(o->GetBoundingSphere().center.y, 2.0f);
        // The length of (1, 2, 3): 1 + 4 + 9 = 14, so about 3.742.
        EXPECT_FLOAT_EQ(o->GetCentreDistance(), std::sqrt(14.0f));
        o->Release();
    }
}

// Boxes are gathered in a fixed order that differs from the slot order. The first box that isn't
// zero is taken as it is, and later ones are united with it.
TEST_F(ObjectSpyTest, AttributesAreAskedForBoxesInTheirOrderFirstWrittenLaterUnited)
{
    Object* o = Factory().CreateObject(ObjectAttributes::kAllKinds, 0);
    // Creating the object already logs events, which would mix with those of the call under test.
    g_calls.clear();
    // Slots: camera 0, group 1, light 2, sfx 3, shape 4, sensor 5, occluder 6, collider 7,
    // reflector 8, projector 9. The occluder reports first, the light later, the projector a
    // zero box, the camera and collider would be far away but are never asked.
    g_reportsBox[6] = true;
    g_boxes[6] = BoundingBox(Vector3(10, 10, 10), Vector3(11, 11, 11));
    g_reportsBox[2] = true;
    g_boxes[2] = BoundingBox(Vector3(12, 9, 10), Vector3(13, 10, 10.5f));
    g_reportsBox[9] = true;
    g_reportsBox[0] = g_reportsBox[7] = true;
    g_boxes[0] = g_boxes[7] = BoundingBox(Vector3(-50, -50, -50), Vector3(50, 50, 50));
    o->ComputeBoundingVolumes();
    // Slots 0 and 7 are missing from the list. Had they been asked, their boxes from -50 to 50
    // would have swallowed the others.
    EXPECT_EQ(Only("box"), (std::vector<std::string>{"box:4", "box:6", "box:1", "box:5", "box:2", "box:8", "box:9", "box:3"}));
    // Occluder (10, 10, 10)-(11, 11, 11) and light (12, 9, 10)-(13, 10, 10.5) give the lowest and
    // highest value per axis. The projector's zero box must be skipped, or the minimum would drop
    // to 0.
    ExpectBox(o->GetBoundingBox(), Vector3(10, 9, 10), Vector3(13, 11, 11), "united");

    // The first reported box replaces whatever the object had; it is not united with it.
    g_reportsBox[2] = g_reportsBox[9] = false;
    // Lies apart from the previous result, which ended at (13, 11, 11); a union with that old box
    // would show at once.
    g_boxes[6] = BoundingBox(Vector3(-1, -1, -1), Vector3(0, 0, 0.5f));
    o->ComputeBoundingVolumes();
    ExpectBox(o->GetBoundingBox(), Vector3(-1, -1, -1), Vector3(0, 0, 0.5f), "replaced");
    o->Release();
}

// In contrast to the box queries, events go through the kinds by rising slot number, and one event
// reaches all attributes before the next begins.
TEST_F(ObjectSpyTest, AttributesHearOfEventsInKindOrderWithTheirOwnerSet)
{
    Object* o = Factory().CreateObject(ObjectAttributes::kAllKinds, 0);
    std::vector<std::string> expected;
    for (uint32_t slot = 0; slot < ObjectAttributes::kKindCount; ++slot)
    {
        expected.push_back("attached:" + std::to_string(slot));
        EXPECT_TRUE(g_ownerSetWhenAttached[slot]) << slot;
        EXPECT_EQ(o->GetAttributes(1u << slot)->GetOwner(), o);
    }
    EXPECT_EQ(Only("attached"), expected);
    g_calls.clear();
    o->NotifyTransformChanged();
    o->OnSceneStart();
    // Swaps the text in front of the colon, so "attached:3" becomes "moved:3" and the slot order
    // is kept.
    for (std::string& e : expected) e.replace(0, e.find(':'), "moved");
    std::vector<std::string> starts = expected;
    for (std::string& e : starts) e.replace(0, e.find(':'), "start");
    expected.insert(expected.end(), starts.begin(), starts.end());
    // The entire log is compared, without a filter, so an additional call of any sort would fail
    // the test too.
    EXPECT_EQ(g_calls, expected);
    o->Release();
}

// A kind bit should be set exactly while the attribute behind it exists. The cases take bits
// without attributes, real attributes, and an attribute whose allocation fails.
TEST_F(KernelObjectsTest, KindBitsFollowTheAttributes)
{
    Object* o = Factory().CreateObject(0, 0);
    // A kind read from a record whose attribute was never made: both removals clear it.
    o->SetKindFlags(ObjectAttributes::kTypeShape | ObjectAttributes::kTypeLight);
    // Clears only the kind it is given; the light bit stays for the validation below, which drops
    // every bit without an attribute.
    o->DestroyAttributes(ObjectAttributes::kTypeShape, false);
    EXPECT_EQ(o->GetKindFlags(), uint32_t(ObjectAttributes::kTypeLight));
    o->ValidateAttributes();
    EXPECT_EQ(o->GetKindFlags(), 0u);

    o->CreateAttributes(ObjectAttributes::kTypeLight | ObjectAttributes::kTypeCamera, true);
    EXPECT_EQ(o->GetKindFlags(), uint32_t(ObjectAttributes::kTypeLight | ObjectAttributes::kTypeCamera));
    EXPECT_NE(o->GetLightAttributes(), nullptr);
    o->ValidateAttributes(); // nothing to drop
    EXPECT_EQ(o->GetKindFlags(), uint32_t(ObjectAttributes::kTypeLight | ObjectAttributes::kTypeCamera));

    // An attribute that cannot be allocated is left out without its bit.
    Memory::FailNextAllocations(1);
    o->CreateAttributes(ObjectAttributes::kTypeSensor, false);
    // Disarms the failure again, in case the creation didn't use it up; otherwise it would strike
    // a later allocation of this test.
    Memory::FailNextAllocations(0);
    EXPECT_FALSE(o->HasKind(ObjectAttributes::kTypeSensor));
    EXPECT_EQ(o->GetSensorAttributes(), nullptr);

    // The base behaviour: a copy that copies nothing succeeds, collections add nothing.
    Object* other = Factory().CreateObject(ObjectAttributes::kTypeLight, 0);
    EXPECT_TRUE(o->GetLightAttributes()->CopyFrom(*other));
    ResourceRefList list;
    Array<ObjectModel*> models;
    // False means that nothing was added, not that an error occurred. The lists are checked for
    // being empty further down.
    EXPECT_FALSE(o->GetLightAttributes()->CollectResources(0x7FFFFFFF, list, false, false));
    EXPECT_FALSE(o->GetLightAttributes()->CollectModels(0x7FFFFFFF, models));
    EXPECT_FALSE(o->CollectReferencedResources(0x7FFFFFFF, list, false, false));
    EXPECT_FALSE(o->CollectReferencedModels(0x7FFFFFFF, models));
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(models.GetCount(), 0u);
    other->Release();
    o->Release();
}

// Each controller sets one state bit when it is made and clears it when it goes. A failed
// allocation must leave the bit clear, since others read it as a sign that the controller exists.
TEST_F(KernelObjectsTest, ControllersSetTheirStateBitsAndOwners)
{
    Object* o = Factory().CreateObject(0, 0);
    EXPECT_TRUE(o->CreateAIController());
    EXPECT_TRUE(o->CreateSoundController());
    EXPECT_EQ(o->GetStateFlags(), uint32_t(Object::kStateHasAIController | Object::kStateHasSoundController));
    EXPECT_EQ(o->GetAIController()->GetOwner(), o);
    Memory::FailNextAllocations(1);
    EXPECT_FALSE(o->CreateDynamicsController());
    Memory::FailNextAllocations(0);
    EXPECT_FALSE(o->TestStateFlag(Object::kStateHasDYNController));
    o->DestroyAIController();
    EXPECT_EQ(o->GetAIController(), nullptr);
    // Compared as a whole value: destroying one controller must leave the bit of the other alone.
    EXPECT_EQ(o->GetStateFlags(), uint32_t(Object::kStateHasSoundController));
    o->Release();
}

// A group's box follows its children, so a child that moves has to bring the group up to date even
// when the group itself stays put.
TEST_F(KernelObjectsTest, GroupIsReboundWhenAChildMoves)
{
    Object* group = Factory().CreateObject(ObjectAttributes::kTypeGroup, 0);
    Object* child = Factory().CreateObject(0, 0);
    ASSERT_TRUE(group->GetGroupAttributes()->AddChild(child, false, -1));
    // The group keeps its child by the link's reference, so releasing the group at the end frees
    // both.
    child->Release();
    group->UpdateGlobalTransform(true);
    ExpectBox(group->GetBoundingBox(), Vector3(-0.5f, -0.5f, -0.5f), Vector3(0.5f, 0.5f, 0.5f), "child at origin");

    child->GetTransform().SetTranslation(Vector3(4, 0, 0), Transform::kParentSpace);
    // The group's own transform isn't marked. The true result of the next update therefore comes
    // from the child alone.
    EXPECT_FALSE(group->GetTransform().TestFlag(Transform::kGlobalDirty));
    EXPECT_TRUE(group->UpdateGlobalTransform(false)); // the child changed
    // The child's unit cube moved by 4 along X: 4 - 0.5 to 4 + 0.5.
    ExpectBox(group->GetBoundingBox(), Vector3(3.5f, -0.5f, -0.5f), Vector3(4.5f, 0.5f, 0.5f), "child moved");
    EXPECT_FALSE(group->UpdateGlobalTransform(false)); // nothing changed since
    group->Release();
}

// No object may sit deeper than kMaxHierarchyDepth. The check covers single links, whole subtrees
// and copied groups, and each refusal must leave links, counts and bits as they were.
TEST_F(KernelObjectsTest, ChainsOfParentsStopAtTheirDepthBound)
{
    // Compared at the end, when the release of the first object must have freed the entire chain.
    const uint32_t used = Factory().GetUsedCount();
    const uint32_t max  = Object::kMaxHierarchyDepth;
    // chain[i] sits i + 1 levels deep.
    std::vector<Object*> chain;
    for (uint32_t i = 0; i < max; ++i)
    {
        Object* o = Factory().CreateObject(ObjectAttributes::kTypeGroup, 0);
        if (!chain.empty())
        {
            ASSERT_TRUE(chain.back()->GetGroupAttributes()->AddChild(o, false, -1)) << i;
            // From here the parent holds the object. The first one is skipped because it has no
            // parent, and the test's reference to it keeps the chain alive.
            o->Release();
        }
        chain.push_back(o);
    }
    EXPECT_EQ(chain.back()->GetDepth(), max);
    EXPECT_EQ(chain.front()->GetSubtreeHeight(), max);

    // One level more: refused by the link and by the group, nothing changed.
    Object* extra = Factory().CreateObject(0, 0);
    EXPECT_FALSE(extra->SetParent(chain.back(), false));
    EXPECT_FALSE(chain.back()->GetGroupAttributes()->AddChild(extra, false, -1));
    EXPECT_EQ(extra->GetParent(), nullptr);
    EXPECT_EQ(extra->GetRefCount(), 1u);
    EXPECT_FALSE(extra->TestStateFlag(Object::kStateHasParent));
    EXPECT_EQ(chain.back()->GetGroupAttributes()->GetChildCount(), 0u);

    // A subtree counts with its own levels: two levels fit under depth 254, not under 255.
    Object* pair = Factory().CreateObject(ObjectAttributes::kTypeGroup, 0);
    ASSERT_TRUE(pair->GetGroupAttributes()->AddChild(extra, false, -1));
    extra->Release();
    // chain[max - 2] is max - 1 levels deep, so the pair would land at max and the object below it
    // at max + 1.
    EXPECT_FALSE(chain[max - 2]->GetGroupAttributes()->AddChild(pair, false, -1));
    EXPECT_EQ(pair->GetParent(), nullptr);
    // Copying a group clones its children under the copy: one that would nest too deep is
    // refused and goes.
    chain[max - 2]->GetGroupAttributes()->RemoveChildAt(0, false); // chain[max - 1] goes
    // Its object was freed by the removal, so the pointer must not stay in the list; back() is now
    // chain[max - 2].
    chain.pop_back();
    Object* holder = Factory().CreateObject(ObjectAttributes::kTypeGroup, 0);
    ASSERT_TRUE(holder->GetGroupAttributes()->AddChild(pair, false, -1));
    // Counted before the copy, because a refused clone must be destroyed and not just left without
    // a parent.
    const uint32_t before = Factory().GetUsedCount();
    // The copy would place a clone of the pair at level max and the clone of its child one level
    // lower, which is past the bound.
    chain.back()->CopyFrom(*holder, false);
    EXPECT_EQ(chain.back()->GetGroupAttributes()->GetChildCount(), 0u) << "the clone of the pair nests too deep";
    EXPECT_EQ(Factory().GetUsedCount(), before) << "the refused clones went";
    // One level higher there is room: chain[max - 3] is at max - 2, the pair at max - 1 and its
    // child at max exactly.
    ASSERT_TRUE(chain[max - 3]->GetGroupAttributes()->AddChild(pair, false, -1));
    EXPECT_EQ(extra->GetDepth(), max);
    pair->Release();
    holder->Release();

    chain.front()->Release(); // the whole chain goes through the parent links
    EXPECT_EQ(Factory().GetUsedCount(), used);
}

// Works on the tree a over b and d, with c under b. The first argument of the invalidation carries
// the mark up to the ancestors, the second down to the descendants.
TEST_F(KernelObjectsTest, BoundingVolumesInvalidateUpAndDownAndUpdateDepthFirst)
{
    Object* a = Factory().CreateObject(ObjectAttributes::kTypeGroup, 0);
    Object* b = Factory().CreateObject(ObjectAttributes::kTypeGroup, 0);
    Object* c = Factory().CreateObject(0, 0);
    Object* d = Factory().CreateObject(0, 0);
    a->GetGroupAttributes()->AddChild(b, false, -1);
    b->GetGroupAttributes()->AddChild(c, false, -1);
    a->GetGroupAttributes()->AddChild(d, false, -1);
    b->Release(); c->Release(); d->Release();
    // Leaves all four with current bounds, so the marks found later stem from the calls under
    // test.
    a->UpdateGlobalTransform(true);
    const uint32_t stale = Object::kActivityBoundsOutOfDate;
    for (Object* o : {a, b, c, d}) ASSERT_FALSE(o->GetActivityFlags() & stale);

    c->InvalidateBoundingVolumes(true, false);
    EXPECT_TRUE(a->GetActivityFlags() & stale);
    EXPECT_TRUE(b->GetActivityFlags() & stale);
    EXPECT_TRUE(c->GetActivityFlags() & stale);
    // d is a sibling of the path from c to the top and keeps its bounds; only its parent is
    // marked.
    EXPECT_FALSE(d->GetActivityFlags() & stale);
    // Called on the top alone, yet it clears the marks further down too.
    a->UpdateBoundingVolumes();
    for (Object* o : {a, b, c, d}) EXPECT_FALSE(o->GetActivityFlags() & stale);

    b->InvalidateBoundingVolumes(false, true);
    EXPECT_FALSE(a->GetActivityFlags() & stale);
    EXPECT_TRUE(c->GetActivityFlags() & stale);

    // Moved without a transform update: the deepest box is recomputed before the boxes that
    // contain it, the top one last.
    c->GetTransform().SetTranslation(Vector3(0, 10, 0), Transform::kParentSpace);
    a->InvalidateBoundingVolumes(false, true);
    a->UpdateBoundingVolumes();
    ExpectBox(c->GetBoundingBox(), Vector3(-0.5f, 9.5f, -0.5f), Vector3(0.5f, 10.5f, 0.5f), "c");
    ExpectBox(b->GetBoundingBox(), Vector3(-0.5f, 9.5f, -0.5f), Vector3(0.5f, 10.5f, 0.5f), "b");
    // Unites b's box, now around y = 10, with the unit cube of d, which is still at the origin.
    // Were b computed after a, the top would still end at 0.5.
    ExpectBox(a->GetBoundingBox(), Vector3(-0.5f, -0.5f, -0.5f), Vector3(0.5f, 10.5f, 0.5f), "a");
    a->Release();
}

// Objects are built directly, without factory or kernel. The steps of the table act on one object
// in turn, so each expected level builds on the state after the previous row and rows can't be
// reordered.
TEST(ObjectDistanceClipping, FadesByDistanceAndTime)
{
    struct Step
    {
        float fade;     // fade time set before the step (negative: keep)
        float distance;
        float dt;
        float level;    // expected level after the step
        const char* what;
    };
    // The level is the elapsed share of the fade time: 0.1 s of 0.5 s gives 0.2 inside, and 1 -
    // 0.2 = 0.8 beyond the out-distance. The default distances are 100 and 125, so 110 and 124 lie
    // between them.
    const Step steps[] = {
        {0.5f, 50, 0.1f, 0.2f, "new object inside for 0.1 s"},
        {-1, 200, 0.1f, 0.8f, "beyond: the reversed fade restarts from 1"},
        {-1, 50, 0.1f, 0.2f, "inside again: restarts from 0"},
        {-1, 50, 1.0f, 1.0f, "inside until the fade is complete"},
        {-1, 110, 0.1f, 1.0f, "between at c = F: nothing"},
        {-1, 100, 0.1f, 1.0f, "at the in-distance and complete: nothing"},
        {0.0f, 200, 0.1f, 0.0f, "no fade time, beyond: 0"},
        {-1, 110, 0.1f, 0.0f, "no fade time, between: kept"},
        {-1, 10, 0.1f, 1.0f, "no fade time, inside: 1"},
        {-1, 124, 0.1f, 1.0f, "no fade time, between: kept"},
    };
    Object o;
    o.SetStateFlag(Object::kStateDistanceClipping, true);
    for (const Step& s : steps)
    {
        // Zero is a real setting that means switching at once, hence a negative number for keeping
        // the old value.
        if (s.fade >= 0) o.SetClippingFadeTime(s.fade);
        o.UpdateDistanceClipping(s.distance, s.dt);
        EXPECT_NEAR(o.GetClippingLevel(), s.level, 1e-6f) << s.what;
    }
    // Between the distances a running fade goes on in its own direction.
    Object p;
    p.SetStateFlag(Object::kStateDistanceClipping, true);
    p.UpdateDistanceClipping(50, 0.1f);
    p.UpdateDistanceClipping(110, 0.1f);
    // 0.1 s inside gives 0.2, and another 0.1 s at distance 110 adds the same again.
    EXPECT_NEAR(p.GetClippingLevel(), 0.4f, 1e-6f);
    // Without state bit 0x8 nothing changes.
    Object q;
    // Distance 0 for a full second would complete the fade if clipping were on.
    q.UpdateDistanceClipping(0, 1.0f);
    EXPECT_EQ(q.GetClippingLevel(), 0.0f);
}

// Copying transfers settings, attributes and controllers, but the destination stays who it is: ID,
// reference count, parent, sector and joint key are its own.
TEST_F(KernelObjectsTest, CopyKeepsTheDestinationsIdentityAndLinks)
{
    Object* parent = Factory().CreateObject(ObjectAttributes::kTypeGroup, 0);
    Object* source = Factory().CreateObject(ObjectAttributes::kTypeLight | ObjectAttributes::kTypeShape, 7);
    Object* dest   = Factory().CreateObject(ObjectAttributes::kTypeCamera | ObjectAttributes::kTypeShape, 3);
    source->CreateAIController();
    dest->CreateSoundController();
    // Sets nearly every bit on the source, so the comparison below shows precisely which of them a
    // copy lets through.
    source->SetStateFlag(0xFFFFFFFFu & ~uint32_t(Object::kStateHasParent | Object::kStateBoundToParentJoint), true);
    source->SetStateFlag(Object::kStateHasSoundController | Object::kStateHasAnimController, false);
    source->SetClippingDistances(10, 20);
    source->SetActivationDistances(30, 40);
    source->SetClippingFadeTime(2.0f);
    source->SetActivityFlag(Object::kActivityActive, false);
    source->GetTransform().SetTranslation(Vector3(5, 6, 7), Transform::kGlobalSpace);
    source->UpdateGlobalTransform(true);
    dest->SetSectorIndex(4);
    parent->GetGroupAttributes()->AddChild(dest, false, -1);
    dest->BindToParentSkeletonJoint(0x1234);
    // Read after linking to the parent, so it includes the parent's reference.
    const uint32_t refs = dest->GetRefCount();

    EXPECT_TRUE(dest->CopyFrom(*source, true));
    EXPECT_EQ(dest->GetID(), 3u);
    EXPECT_EQ(dest->GetRefCount(), refs);
    EXPECT_EQ(dest->GetParent(), parent);
    EXPECT_EQ(dest->GetSectorIndex(), 4);
    EXPECT_EQ(dest->GetParentJointKey(), 0x1234u);
    EXPECT_EQ(dest->GetKindFlags(), source->GetKindFlags());
    // The kinds are made to match: the camera that the source lacks is dropped and the light is
    // added. Controllers follow the same rule below, AI gained and sound lost.
    EXPECT_EQ(dest->GetCameraAttributes(), nullptr);
    EXPECT_NE(dest->GetAIController(), nullptr);
    EXPECT_EQ(dest->GetSoundController(), nullptr);
    // Exactly the copied state bits come from the source; parent, joint and controller bits
    // are the destination's own.
    EXPECT_EQ(dest->GetStateFlags(), Object::kCopiedStateFlags | Object::kStateHasParent | Object::kStateBoundToParentJoint |
                                         Object::kStateHasAIController);
    EXPECT_EQ(dest->GetClippingInDistance(), 10.0f);
    EXPECT_EQ(dest->GetActivationOutDistance(), 40.0f);
    EXPECT_EQ(dest->GetClippingFadeTime(), 2.0f);
    EXPECT_EQ(dest->GetActivityFlags() & Object::kActivityActive, 0u);
    // The transform comes from the source, which has no parent, so it holds no parent link
    // although the object still names its parent. It is marked for an update at the same time.
    EXPECT_EQ(dest->GetTransform().GetParent(), nullptr);
    EXPECT_FALSE(dest->GetTransform().TestFlag(Transform::kHasParent));
    EXPECT_TRUE(dest->GetTransform().TestFlag(Transform::kGlobalDirty));
    EXPECT_FLOAT_EQ(dest->GetTransform().GetTranslation().y, 6.0f);

    source->SetStateFlag(Object::kStateVisible, false);
    dest->CopyStateFlags(*source);
    EXPECT_FALSE(dest->TestStateFlag(Object::kStateVisible));
    // The parent's reference still holds the destination here; it goes with the parent on the next
    // line.
    dest->Release();
    parent->Release();
    source->Release();
}

// A flag set or cleared on an ancestor counts for everything beneath it. Each case changes one bit
// on one object of a chain of three and asks the leaf.
TEST_F(KernelObjectsTest, VisibilityReflectionAndRefractionFollowTheAncestors)
{
    Object* top = Factory().CreateObject(ObjectAttributes::kTypeGroup, 0);
    Object* mid = Factory().CreateObject(ObjectAttributes::kTypeGroup, 0);
    Object* leaf = Factory().CreateObject(0, 0);
    top->GetGroupAttributes()->AddChild(mid, false, -1);
    mid->GetGroupAttributes()->AddChild(leaf, false, -1);
    mid->Release();
    leaf->Release();
    // New objects start with all state bits clear, so without this they would count as hidden.
    for (Object* o : {top, mid, leaf}) o->SetStateFlag(Object::kStateVisible, true);
    struct Case
    {
        Object* who;
        uint32_t bit;
        bool visible, reflected, refracted;
    } cases[] = {
        {nullptr, 0, true, true, true},
        {top, Object::kStateVisible, false, true, true}, // cleared on the top: hidden below
        {mid, Object::kStateCannotBeReflected, true, false, true},
        {top, Object::kStateCannotBeRefracted, true, true, false},
        {leaf, Object::kStateCannotBeReflected, true, false, true},
    };
    for (const Case& c : cases)
    {
        for (Object* o : {top, mid, leaf})
        {
            // Undoes the previous case on all three levels, so that each case differs from the
            // all-true state by a single bit.
            o->SetStateFlag(Object::kStateVisible, true);
            o->SetStateFlag(Object::kStateCannotBeReflected | Object::kStateCannotBeRefracted, false);
        }
        // The comparison picks the value: visibility is withdrawn by clearing its bit, while the
        // two "cannot" bits forbid by being set.
        if (c.who) c.who->SetStateFlag(c.bit, c.bit != Object::kStateVisible);
        EXPECT_EQ(leaf->IsVisible(), c.visible);
        EXPECT_EQ(leaf->CanBeReflected(), c.reflected);
        EXPECT_EQ(leaf->CanBeRefracted(), c.refracted);
    }
    top->Release();
}

// The parent has a shape but no mesh and so no skeleton to look the joint up in. The key is stored
// nevertheless, with its state bit.
TEST_F(KernelObjectsTest, JointBindingWithoutASkinnedParentRecordsTheKey)
{
    Object* parent = Factory().CreateObject(ObjectAttributes::kTypeGroup | ObjectAttributes::kTypeShape, 0);
    Object* child = Factory().CreateObject(0, 0);
    parent->GetGroupAttributes()->AddChild(child, false, -1);
    child->BindToParentSkeletonJoint(0xABCD);
    EXPECT_EQ(child->GetParentJointKey(), 0xABCDu);
    EXPECT_TRUE(child->TestStateFlag(Object::kStateBoundToParentJoint));
    // This key stands for no joint, the same value a new object has, and so it clears the bit as
    // well.
    child->BindToParentSkeletonJoint(0xFFFFFFFFu);
    EXPECT_EQ(child->GetParentJointKey(), 0xFFFFFFFFu);
    EXPECT_FALSE(child->TestStateFlag(Object::kStateBoundToParentJoint));
    // Leaving the parent unbinds first.
    child->BindToParentSkeletonJoint(0x77);
    // The child survives the removal because the test hasn't released its own reference, so its
    // key can still be read.
    parent->GetGroupAttributes()->RemoveChild(child);
    EXPECT_EQ(child->GetParentJointKey(), 0xFFFFFFFFu);
    child->Release();
    parent->Release();
}
