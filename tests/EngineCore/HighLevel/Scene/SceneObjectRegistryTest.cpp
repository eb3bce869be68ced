/*
 * Checks how a scene files, numbers, finds and lets go of reference-counted objects. The fixture
 * makes objects through the factory, hands them to its scene and compares walks, kind lists, tags
 * and counts with numbers worked out by hand. Reference counts are part of what is tested: a test
 * either gives up its own reference, so that the scene keeps the object alive, or holds one to
 * look at the object after removal. Two attribute classes near the end are put in place of real
 * kinds to record notices sent while the scene link changes or while the scene is being walked.
 * They share global recorders, which a test resets before the calls it measures.
 */
#include <gtest/gtest.h>
#include <vector>
#include "../Object/ObjectTestSupport.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneObjectIterator.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/LogCapture.h"

namespace
{
class SceneObjectRegistryTest : public KernelObjectsTest
{
protected:
    // Returns an object in no scene, with one reference that the caller must release. An id of 0
    // means that no identifier has been chosen yet.
    Object* NewObject(uint32_t kinds = 0, uint32_t id = 0)
    {
        Object* o = Factory().CreateObject(kinds, 0);
        o->SetID(id);
        return o;
    }
    // Gives up the creating reference once the scene has its own, so the returned pointer is
    // borrowed: it may be used only while the scene, or another holder, keeps the object.
    Object* AddNew(uint32_t kinds = 0)
    {
        Object* o = NewObject(kinds);
        // EXPECT rather than ASSERT, since a gtest ASSERT returns without a value and cannot be
        // used in a function that returns a pointer.
        EXPECT_TRUE(scene.AddObject(o));
        o->Release();
        return o;
    }
    // Identifiers come back in the order of the visit, so comparing the vectors checks the order
    // of iteration as well as which objects match.
    std::vector<uint32_t> Walk(uint32_t mask)
    {
        std::vector<uint32_t> ids;
        SceneObjectIterator it;
        for (Object* o = it.First(&scene, mask); o; o = it.Next()) ids.push_back(o->GetID());
        return ids;
    }
    bool InList(Scene::KindList list, Object* o) { return scene.GetKindList(list).Get(o) != nullptr; }

    void TearDown() override
    {
        // The scene member outlives TearDown and is destroyed with the fixture, so its objects are
        // dropped here, before the base class takes down what it set up.
        scene.Clear();
        KernelObjectsTest::TearDown();
    }

    // gtest builds a new fixture for each test, so each starts with an empty scene whose first
    // given identifier is 1. Literal identifiers in the tests depend on that.
    Scene scene;
};

TEST_F(SceneObjectRegistryTest, IdentifiersAreGivenKeptOrRefused)
{
    Object* a = AddNew();
    Object* b = AddNew();
    EXPECT_EQ(a->GetID(), 1u);
    EXPECT_EQ(b->GetID(), 2u);

    LogCapture log;
    Object* zero = NewObject();
    // AddObjectKeepingID gives no number of its own: an object with identifier 0 is refused and
    // stays outside the scene, whereas AddObject numbered a and b.
    EXPECT_FALSE(scene.AddObjectKeepingID(zero));
    EXPECT_TRUE(log.Contains("Skipping object with invalid ID"));
    EXPECT_EQ(zero->GetScene(), nullptr);
    zero->Release();

    // AddObject leaves this identifier, which has its top bit set, as it is instead of handing out
    // 3.
    Object* runtime = NewObject(0, 0x80000001u);
    ASSERT_TRUE(scene.AddObject(runtime));
    runtime->Release();
    Object* high = NewObject(0, 0x7FFFFFF0u);
    ASSERT_TRUE(scene.AddObjectKeepingID(high));
    high->Release();
    EXPECT_EQ(runtime->GetID(), 0x80000001u);
    // The walk goes by ascending identifier, not by insertion: 0x7FFFFFF0 was added last but comes
    // before 0x80000001.
    EXPECT_EQ(Walk(Scene::kAllKindsMask), std::vector<uint32_t>({1, 2, 0x7FFFFFF0u, 0x80000001u}));

    Object* twin = NewObject(0, 2);
    // Identifier 2 already belongs to b. The refusal must leave b findable and the count at 4,
    // with the twin still in no scene.
    EXPECT_FALSE(scene.AddObjectKeepingID(twin));
    EXPECT_EQ(scene.GetObjectByID(2), b);
    EXPECT_EQ(scene.GetObjectCount(), 4u);
    EXPECT_EQ(twin->GetScene(), nullptr);
    twin->Release();

    // The next identifier is one past the highest in use: 0x80000001 + 1 = 0x80000002.
    scene.RecomputeNextObjectID();
    EXPECT_EQ(scene.GetNextObjectID(), 0x80000002u);
}

TEST_F(SceneObjectRegistryTest, GroupsBringAndLeaveTheirChildren)
{
    Object* group = NewObject(ObjectAttributes::kTypeGroup);
    Object* c1    = NewObject();
    Object* c2    = NewObject();
    // The different positions make the later check meaningful. With the group at x = 10, a child
    // at world x = 1 has a local x of -9. Reading 1 after the group has gone shows that neither
    // the offset nor the group's position leaked into the result, which would give -9 or 11.
    c1->GetTransform().SetTranslation(Vector3(1.0f, 2.0f, 3.0f), Transform::kGlobalSpace);
    group->GetTransform().SetTranslation(Vector3(10.0f, 0.0f, 0.0f), Transform::kGlobalSpace);
    ASSERT_TRUE(group->GetGroupAttributes()->AddChild(c1, true, -1));
    ASSERT_TRUE(group->GetGroupAttributes()->AddChild(c2, true, -1));
    // The group's reference now keeps each child alive, which is why c1 can still be used below.
    c1->Release();
    c2->Release();
    ASSERT_TRUE(scene.AddObject(group));
    group->Release();
    EXPECT_EQ(scene.GetObjectCount(), 3u);
    EXPECT_EQ(c1->GetScene(), &scene);
    EXPECT_EQ(scene.CountChildObjects(Scene::kAllKindsMask), 2u);

    // Without descendants the children stay, parentless, where they were in the world.
    ASSERT_TRUE(scene.RemoveObject(group, false));
    // Three objects less the group. The group pointer must not be used from here on, because the
    // test gave up its reference after adding it.
    EXPECT_EQ(scene.GetObjectCount(), 2u);
    EXPECT_EQ(c1->GetParent(), nullptr);
    EXPECT_EQ(c1->GetScene(), &scene);
    const Vector3 p = c1->GetTransform().GetGlobalTranslation();
    EXPECT_FLOAT_EQ(p.x, 1.0f);
    EXPECT_FLOAT_EQ(p.z, 3.0f);

    // With descendants they go too.
    Object* g2 = NewObject(ObjectAttributes::kTypeGroup);
    ASSERT_TRUE(scene.AddObject(g2));
    // c1 is already in this scene, so joining the group must not take it out or file it twice.
    ASSERT_TRUE(g2->GetGroupAttributes()->AddChild(c1, true, -1));
    EXPECT_EQ(c1->GetScene(), &scene);
    ASSERT_TRUE(scene.RemoveObject(g2, true));
    // Reading c1 after its removal is valid because the test still holds g2, and g2 holds its
    // child.
    EXPECT_EQ(c1->GetScene(), nullptr);
    // Only c2 is left: two children and g2 made three, and the removal took g2 and c1.
    EXPECT_EQ(scene.GetObjectCount(), 1u);
    g2->Release();

    // The identifier is printed in hexadecimal without a prefix, so 0x2a appears as 2a and not as
    // 42.
    Object* stray = NewObject(0, 0x2a);
    LogCapture log;
    EXPECT_FALSE(scene.RemoveObject(stray, false));
    EXPECT_TRUE(log.Contains("Trying to remove an object which is not in the scene (ID:2a)"));
    stray->Release();
}

TEST_F(SceneObjectRegistryTest, AFailingChildStopsTheGroup)
{
    Object* taken = NewObject(0, 5);
    ASSERT_TRUE(scene.AddObjectKeepingID(taken));
    taken->Release();
    // Identifier 4 is free but the child's 5 is taken, so the group itself can be filed and the
    // failure comes from its child.
    Object* group = NewObject(ObjectAttributes::kTypeGroup, 4);
    Object* child = NewObject(0, 5);
    ASSERT_TRUE(group->GetGroupAttributes()->AddChild(child, true, -1));
    child->Release();
    LogCapture log;
    // A false result does not mean that the scene is unchanged. The group is filed before its
    // children and is not rolled back, so a caller has to allow for a group that is in the scene
    // without its child.
    EXPECT_FALSE(scene.AddObjectKeepingID(group));
    EXPECT_TRUE(log.Contains("Could not add group object sub objects"));
    EXPECT_EQ(group->GetScene(), &scene); // the group stays in
    EXPECT_EQ(child->GetScene(), nullptr);
    group->Release();
}

TEST_F(SceneObjectRegistryTest, AddingToAGroupMovesTheChildIntoTheGroupsScene)
{
    Scene   other;
    Object* group = AddNew(ObjectAttributes::kTypeGroup);
    // The test keeps its reference to the end, so the object survives between leaving one scene
    // and entering the other.
    Object* o     = NewObject();
    ASSERT_TRUE(other.AddObject(o));
    ASSERT_TRUE(group->GetGroupAttributes()->AddChild(o, false, -1));
    EXPECT_EQ(o->GetScene(), &scene);
    EXPECT_EQ(other.GetObjectCount(), 0u);
    // Both scenes number from 1, so the group here and o in the other scene each began as 1.
    // Finding o, and not the group, under its present identifier shows that the move gave it a
    // free one.
    EXPECT_EQ(scene.GetObjectByID(o->GetID()), o);

    // A group in no scene takes its new child out of its scene.
    Object* loose = NewObject(ObjectAttributes::kTypeGroup);
    Object* moved = NewObject();
    ASSERT_TRUE(other.AddObject(moved));
    ASSERT_TRUE(loose->GetGroupAttributes()->AddChild(moved, false, -1));
    EXPECT_EQ(moved->GetScene(), nullptr);
    EXPECT_EQ(other.GetObjectCount(), 0u);
    moved->Release();
    loose->Release();
    o->Release();
}

TEST_F(SceneObjectRegistryTest, KindListsFollowAttributesAndControllers)
{
    Object* o = AddNew(ObjectAttributes::kTypeShape);
    EXPECT_TRUE(InList(Scene::kListShape, o));
    // Attributes are added to an object already in the scene, so the lists must be updated at once
    // and not just when an object is added.
    o->CreateAttributes(ObjectAttributes::kTypeLight | ObjectAttributes::kTypeCamera, false);
    EXPECT_TRUE(InList(Scene::kListLight, o));
    EXPECT_TRUE(InList(Scene::kListCamera, o));
    o->DestroyAttributes(ObjectAttributes::kTypeShape, false);
    EXPECT_FALSE(InList(Scene::kListShape, o));
    ASSERT_TRUE(o->CreateSoundController());
    ASSERT_TRUE(o->CreateDynamicsController());
    EXPECT_TRUE(InList(Scene::kListSound, o));
    EXPECT_TRUE(InList(Scene::kListDynamics, o));
    o->DestroySoundController();
    EXPECT_FALSE(InList(Scene::kListSound, o));
    // Copying controllers from another object refiles it too.
    Object* source = NewObject();
    ASSERT_TRUE(source->CreateAIController());
    // Copying replaces the set of controllers instead of merging it: the source has only an AI
    // controller, so o gains the AI list and loses the dynamics list.
    o->CopyControllers(*source);
    source->Release();
    EXPECT_TRUE(InList(Scene::kListAI, o));
    EXPECT_FALSE(InList(Scene::kListDynamics, o));

    // The scene's reference is the last: no list may keep the object once it has gone.
    ASSERT_TRUE(scene.RemoveObject(o, false));
    // The lists are checked by count, not with InList, because o was destroyed with the scene's
    // reference and its pointer is no longer valid.
    for (uint32_t list = 0; list < Scene::kKindListCount; ++list)
        EXPECT_EQ(scene.GetKindList(Scene::KindList(list)).GetCount(), 0u) << "list " << list;
    EXPECT_EQ(Factory().GetUsedCount(), 0u);

    // Each of these two objects sits in more than one list, the second partly through a
    // controller, so Clear has to empty lists of both sorts.
    AddNew(ObjectAttributes::kTypeLight | ObjectAttributes::kTypeSensor);
    AddNew(ObjectAttributes::kTypeLight)->CreateDynamicsController();
    scene.Clear();
    for (uint32_t list = 0; list < Scene::kKindListCount; ++list)
        EXPECT_EQ(scene.GetKindList(Scene::KindList(list)).GetCount(), 0u) << "list " << list;
    EXPECT_EQ(Factory().GetUsedCount(), 0u);
}

TEST_F(SceneObjectRegistryTest, TagsHoldOneReferenceAndSortByLength)
{
    for (int i = 0; i < 8; ++i) AddNew();
    Object* seven = scene.GetObjectByID(7);
    // The baseline for the reference checks: a tagged object must stand exactly one above it, and
    // be back at it when the tag is gone.
    const uint32_t before = seven->GetRefCount();
    ASSERT_TRUE(scene.SetObjectTag(String("A"), 7));
    // An object has one tag at a time. Tagging 7 again replaces A with B, and the count rises by
    // one in total, not by one for each call.
    ASSERT_TRUE(scene.SetObjectTag(String("B"), 7));
    EXPECT_EQ(scene.GetObjectByTag(String("A")), nullptr);
    EXPECT_EQ(scene.GetObjectByTag(String("B")), seven);
    EXPECT_EQ(seven->GetRefCount(), before + 1);
    LogCapture log;
    // A tag in use by another object is refused, while giving 7 the tag it already has succeeds.
    // An identifier with no object, such as 99, is refused too.
    EXPECT_FALSE(scene.SetObjectTag(String("B"), 8));
    EXPECT_TRUE(log.Contains("Tag 'B' already in use"));
    EXPECT_EQ(log.Entries()[0].channel, 1u);
    EXPECT_TRUE(scene.SetObjectTag(String("B"), 7));
    EXPECT_FALSE(scene.SetObjectTag(String("C"), 99));

    // These names tell sorting by length from sorting by character. By length the order is B, zz,
    // aaa; by character code aaa would come before zz.
    ASSERT_TRUE(scene.SetObjectTag(String("zz"), 1));
    ASSERT_TRUE(scene.SetObjectTag(String("aaa"), 2));
    ASSERT_EQ(scene.GetTagCount(), 3u);
    EXPECT_STREQ(scene.GetTagAt(0).Chars(), "B");
    EXPECT_STREQ(scene.GetTagAt(1).Chars(), "zz");
    EXPECT_STREQ(scene.GetTagAt(2).Chars(), "aaa");
    EXPECT_STREQ(scene.GetObjectTag(seven)->Chars(), "B");

    // Removing a tagged object takes its tag with it.
    Object* one = scene.GetObjectByID(1);
    // The extra reference keeps the object readable after removal. A count of 1 then proves that
    // the scene's reference and the tag's were both released.
    one->AddRef();
    ASSERT_TRUE(scene.RemoveObject(one, false));
    EXPECT_EQ(scene.GetObjectByTag(String("zz")), nullptr);
    EXPECT_EQ(one->GetRefCount(), 1u);
    one->Release();

    scene.RemoveAllTags();
    EXPECT_EQ(scene.GetTagCount(), 0u);
    EXPECT_EQ(seven->GetRefCount(), before);
}

TEST_F(SceneObjectRegistryTest, IterationAndCounts)
{
    AddNew();                                    // 1 dummy
    AddNew(ObjectAttributes::kTypeCamera);       // 2
    AddNew(ObjectAttributes::kTypeShape);        // 3
    AddNew(ObjectAttributes::kTypeLight);        // 4
    Object* temporary = AddNew(ObjectAttributes::kTypeShape); // 5
    temporary->SetStateFlag(Object::kStateTemporary, true);
    Object* runtime = NewObject(0, 0x80000009u);
    ASSERT_TRUE(scene.AddObject(runtime));
    runtime->Release();

    // A mask of 0 selects the objects that have no kind at all, here the dummy and the runtime
    // object, and not every object.
    EXPECT_EQ(Walk(0), std::vector<uint32_t>({1, 0x80000009u}));
    // One matching bit is enough: the camera has one kind, the two shapes another, and all three
    // are found in identifier order while the light is passed over.
    EXPECT_EQ(Walk(0x11), std::vector<uint32_t>({2, 3, 5}));
    EXPECT_EQ(Walk(ObjectAttributes::kTypeLight), std::vector<uint32_t>({4}));
    EXPECT_EQ(Walk(ObjectAttributes::kTypeShape).size(), 2u);
    EXPECT_TRUE(scene.HasObjectsOfKind(ObjectAttributes::kTypeCamera));
    EXPECT_FALSE(scene.HasObjectsOfKind(ObjectAttributes::kTypeProjector));
    EXPECT_EQ(scene.CountObjects(Scene::kAllKindsMask), 6u);
    // Two objects count as temporary: number 5 by its state flag, and the runtime object, which
    // has no flag set here, by its identifier 0x80000009. That leaves 1 to 4 as saved, 6 - 2 = 4,
    // and of the shapes only number 3.
    EXPECT_EQ(scene.CountTemporaryObjects(Scene::kAllKindsMask), 2u);
    EXPECT_EQ(scene.CountSavedObjects(Scene::kAllKindsMask), 4u);
    EXPECT_EQ(scene.CountSavedObjects(ObjectAttributes::kTypeShape), 1u);

    // A wrong identifier is found, reported and corrected on request.
    scene.GetObjectByID(3)->SetID(33);
    LogCapture log;
    EXPECT_FALSE(scene.CheckIntegrity(false));
    EXPECT_TRUE(log.Contains("Found bad object SceneID, problem not corrected"));
    // The result tells whether the scene is sound on return, so a corrected problem gives true.
    // The last check, without correction, shows that the repair lasted.
    EXPECT_TRUE(scene.CheckIntegrity(true));
    EXPECT_TRUE(log.Contains("Found bad object SceneID, problem corrected"));
    EXPECT_EQ(log.Entries().back().channel, 3u);
    EXPECT_EQ(scene.GetObjectByID(3)->GetID(), 3u);
    EXPECT_TRUE(scene.CheckIntegrity(false));
}

TEST_F(SceneObjectRegistryTest, CreatedObjectsAreHeldByTheSceneOnly)
{
    // Unlike NewObject, this returns a borrowed pointer: the single reference is the scene's, so
    // the caller must not release it.
    Object* made = scene.CreateObject(ObjectAttributes::kTypeLight);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetRefCount(), 1u);
    EXPECT_EQ(made->GetScene(), &scene);
    Object* clone = scene.CloneObject(made);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetRefCount(), 1u);
    EXPECT_NE(clone->GetID(), made->GetID());
}

TEST_F(SceneObjectRegistryTest, ObjectSceneLink)
{
    Object* o = AddNew();
    const uint32_t refs = o->GetRefCount();
    o->SetScene(&scene); // the current scene: nothing
    EXPECT_EQ(o->GetRefCount(), refs);
    EXPECT_EQ(Factory().GetUsedCount(), 1u);
    // From here o is dangling, so the test asks the factory how many objects are in use instead of
    // reading the object.
    ASSERT_TRUE(scene.RemoveObject(o, false)); // the scene's reference was the only one
    EXPECT_EQ(Factory().GetUsedCount(), 0u);
}

// Notes which scene its owner names when the scene link changes.
std::vector<std::pair<std::string, Scene*>> g_links;

class LinkSpy : public ObjectAttributes
{
public:
    // Builds the attribute in storage from the engine's allocator. The size registered along with
    // this function must be the size allocated here.
    static ObjectAttributes* Create()
    {
        return new (Memory::Alloc(sizeof(LinkSpy), kMemoryTagObjects, "tests/LinkSpy", __LINE__)) LinkSpy();
    }
    bool Load(File&, uint8_t) override { return true; }
    bool Save(File&) override { return true; }
    bool GetBoundingBox(BoundingBox&) override { return false; }
    // The owner's scene is read at the moment of the call, so the record shows whether the link
    // had already changed when the notice arrived.
    void OnLeaveScene() override { g_links.emplace_back("leave", GetOwner()->GetScene()); }
    void OnEnterScene() override { g_links.emplace_back("enter", GetOwner()->GetScene()); }
};

TEST_F(SceneObjectRegistryTest, AttributesHearTheSceneLinkChange)
{
    // The replacement must be registered before the object is made, because the creator is used
    // when the occluder attribute is built.
    Object::SetAttributeCreatorForTesting(ObjectAttributes::kTypeOccluder, &LinkSpy::Create, sizeof(LinkSpy));
    Scene   other;
    Object* o = NewObject(ObjectAttributes::kTypeOccluder);
    // Drops anything noted while the object was being built, so that only the four link changes
    // below are compared.
    g_links.clear();
    ASSERT_TRUE(scene.AddObject(o));
    ASSERT_TRUE(scene.RemoveObject(o, false));
    ASSERT_TRUE(other.AddObject(o));
    ASSERT_TRUE(other.RemoveObject(o, false));
    // Each change sends two notices: leave while the owner still names the old scene, then enter
    // once it names the new one. This holds even when one side is null, so handlers must accept a
    // null scene. Four changes give eight entries.
    const std::vector<std::pair<std::string, Scene*>> expected = {
        {"leave", nullptr}, {"enter", &scene}, {"leave", &scene}, {"enter", nullptr},
        {"leave", nullptr}, {"enter", &other}, {"leave", &other}, {"enter", nullptr}};
    EXPECT_EQ(g_links, expected);
    o->Release();
    // The replacement was set through a static function and is not tied to the fixture, so it is
    // taken out here, after the object that used it has been released.
    Object::SetAttributeCreatorForTesting(ObjectAttributes::kTypeOccluder, nullptr, 0);
}

// A handler-like attribute: on its first start notice it fills the scene with enough objects
// to move the object table's storage, and it notes every identifier started.
std::vector<uint32_t> g_seen;
// Objects still to be created, shared by all the attributes: the first one notified uses it up,
// and later ones only record their identifier.
uint32_t              g_toAdd;

class GrowingAttributes : public ObjectAttributes
{
public:
    static ObjectAttributes* Create()
    {
        return new (Memory::Alloc(sizeof(GrowingAttributes), kMemoryTagObjects, "tests/Growing", __LINE__)) GrowingAttributes();
    }
    bool Load(File&, uint8_t) override { return true; }
    bool Save(File&) override { return true; }
    bool GetBoundingBox(BoundingBox&) override { return false; }
    void OnSceneStart() override { Grow(); }
    void OnDeactivate() override { Grow(); }

private:
    // Records the owner before creating anything, so the list follows the order of the notices.
    // The counter drops only after CreateObject returns, so the loop relies on a new object not
    // being notified inside that call: a nested Grow would see the same count and recurse without
    // end.
    void Grow()
    {
        g_seen.push_back(GetOwner()->GetID());
        Scene* scene = GetOwner()->GetScene();
        for (; g_toAdd > 0; --g_toAdd) scene->CreateObject(ObjectAttributes::kTypeCollider);
    }
};

TEST_F(SceneObjectRegistryTest, WalksThatReachHandlersSurviveAGrowingTable)
{
    // Both kinds get the recording attribute: sensors are the objects present at the start,
    // colliders the ones that Grow adds.
    for (uint32_t kind : {ObjectAttributes::kTypeSensor, ObjectAttributes::kTypeCollider})
        Object::SetAttributeCreatorForTesting(kind, &GrowingAttributes::Create, sizeof(GrowingAttributes));
    AddNew(ObjectAttributes::kTypeSensor);
    AddNew(ObjectAttributes::kTypeSensor);
    g_seen.clear();
    g_toAdd = 100;
    // Object 1 is notified first and adds 100 objects in the middle of the walk. The walk must
    // still reach object 2 next and then the new ones, each once, which the ascending identifiers
    // confirm.
    scene.Start();
    // Both first objects, then the 100 added during the walk (identifiers 3 to 102).
    ASSERT_EQ(g_seen.size(), 102u);
    for (uint32_t i = 0; i < g_seen.size(); ++i) EXPECT_EQ(g_seen[i], i + 1);

    g_seen.clear();
    g_toAdd = 200;
    scene.DeactivateAllObjects();
    // The deactivation tells the colliders; the added objects come after every walked one.
    EXPECT_EQ(g_seen.size(), 100u + 200u);
    // The 2 sensors, 100 colliders from the start and 200 from the deactivation. The list above
    // has 300 entries because the sensors get no deactivation notice.
    EXPECT_EQ(scene.GetObjectCount(), 302u);
    // Empties the scene while the test's creators are still registered, which TearDown would do
    // too late. g_toAdd has reached 0, so a notice sent during the clearing would create nothing
    // more.
    scene.Clear();
    for (uint32_t kind : {ObjectAttributes::kTypeSensor, ObjectAttributes::kTypeCollider})
        Object::SetAttributeCreatorForTesting(kind, nullptr, 0);
}
}
