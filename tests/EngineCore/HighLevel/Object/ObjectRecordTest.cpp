/*
 * Tests the binary record of an object in both directions, from a plain dummy to groups nested in
 * groups. Records are either saved from live objects or assembled byte by byte, in older layouts
 * or with false counts, and then loaded into a freshly created object of kind 0 whose kind comes
 * from the record. The reader must pick its fields by version, stay inside each length-prefixed
 * section and carry on after parts it cannot use. Reference counts and the factory's used count
 * show that a load leaves no stray owners.
 */
#include <gtest/gtest.h>
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "ObjectTestSupport.h"
#include "RecordBytes.h"
#include "support/LogCapture.h"

namespace
{
class ObjectRecordTest : public KernelObjectsTest
{
protected:
    TempDir dir;
};

// Holds the values for one old layout; a field that the version did not store is ignored by the
// writer, so the table leaves it at 0.
struct OldRecord
{
    uint8_t  version;
    uint32_t kind;
    uint32_t blocks; // attribute blocks that follow (one per kind bit after mapping)
    float    activation, clipIn, clipOut, fade;
    uint32_t transformFlags;
};

// A record as an engine of that version wrote it: identifier 5, visible with the parent bit,
// translation (1, 2, 3), scale 2, shear x 0.5 where stored, no model, a reserved section with
// bytes in it, and empty kept resources where stored.
std::string WriteOldRecord(const OldRecord& r)
{
    // The fixed 16-byte start: kind, version at offset 4, three zero bytes, identifier and state
    // flags. Loading must clear the parent bit, as the object read has no parent.
    Bytes b;
    b.U32(r.kind).U8(r.version).U8(0).U16(0).U32(5).U32(Object::kStateVisible | Object::kStateHasParent);
    // Versions up to 16 carry an extra string here; a reader that failed to skip it would take its
    // bytes for the fields that follow.
    if (r.version <= 16) b.Str("dropped");
    if (r.version >= 21) b.F32(r.activation);
    if (r.version >= 22) b.F32(r.clipIn);
    if (r.version >= 26) b.F32(r.clipOut).F32(r.fade);
    if (r.version >= 10) b.U32(r.transformFlags);
    // Thirteen values with shear, ten without: translation, rotation as x, y, z, w with w = 1 for
    // no turn, then scale.
    b.F32(1).F32(2).F32(3).F32(0).F32(0).F32(0).F32(1).F32(2).F32(2).F32(2);
    if (r.version >= 35) b.F32(0.5f).F32(0).F32(0);
    b.Str("");
    b.Section("whatever it holds");
    // One empty section for each attribute, so the reader must accept a block without fields and
    // still find the next section.
    for (uint32_t i = 0; i < r.blocks; ++i) b.Section("");
    if (r.version >= 44) b.Section(Bytes().U32(0));
    return b;
}

// The smallest resource the factory can make for kind 6; loading always succeeds, so no file is
// needed behind its name.
class KeptResource : public Resource
{
public:
    KeptResource() : Resource(6) {}
    VEK_REFCOUNTED_RELEASE(KeptResource)
    bool Load() override { return true; }
};
Resource* CreateKeptResource() { return VEK_NEW(KeptResource, kMemoryTagResources); }
}

TEST_F(ObjectRecordTest, DummyRoundTripsInItsHundredAndFourBytes)
{
    Object* o = Factory().CreateObject(0, 0);
    o->SetID(7);
    o->SetStateFlag(Object::kStateVisible | Object::kStateDistanceClipping | Object::kStateKept, true);
    // The two distances differ on purpose, so that the load shows which of them the record keeps.
    o->SetActivationDistances(80.0f, 90.0f);
    o->SetClippingDistances(10.0f, 20.0f);
    o->SetClippingFadeTime(1.5f);
    Transform& t = o->GetTransform();
    t.SetTranslation(Vector3(4.0f, 5.0f, 6.0f), Transform::kParentSpace);
    // Already of unit length, since 0.36 + 0.64 = 1, so normalising would not change the values
    // compared later.
    t.SetRotation(Quaternion(0.0f, 0.6f, 0.0f, 0.8f), Transform::kParentSpace);
    t.SetScale(Vector3(1.0f, 2.0f, 3.0f));
    t.SetShear(Vector3(0.25f, 0.0f, 0.0f));
    t.SetInheritanceFlags(Transform::kInheritsParentTranslation | Transform::kInheritsParentScale);

    const std::string bytes = SavedRecord(*o, dir);
    // The start takes 16 bytes, distances and fade time 16, transform flags 4, thirteen transform
    // floats 52, the empty model name 4, the reserved section 4 and the kept resource section 4 +
    // 4. Any change of this size means that the layout has changed.
    EXPECT_EQ(bytes.size(), 104u);
    EXPECT_EQ(uint8_t(bytes[4]), Object::kRecordVersion);

    Object* back = Factory().CreateObject(0, 0);
    bool all = false;
    ASSERT_TRUE(LoadRecord(*back, dir, bytes, &all));
    EXPECT_TRUE(all);
    EXPECT_EQ(back->GetID(), 7u);
    EXPECT_EQ(back->GetKindFlags(), 0u);
    EXPECT_EQ(back->GetStateFlags(), o->GetStateFlags());
    EXPECT_FLOAT_EQ(back->GetActivationInDistance(), 80.0f);
    EXPECT_FLOAT_EQ(back->GetActivationOutDistance(), 80.0f); // only the in-distance is stored
    EXPECT_FLOAT_EQ(back->GetClippingInDistance(), 10.0f);
    EXPECT_FLOAT_EQ(back->GetClippingOutDistance(), 20.0f);
    EXPECT_FLOAT_EQ(back->GetClippingFadeTime(), 1.5f);
    const Transform& u = back->GetTransform();
    EXPECT_EQ(u.GetFlags() & Transform::kAllInheritance, uint32_t(Transform::kInheritsParentTranslation | Transform::kInheritsParentScale));
    EXPECT_FLOAT_EQ(u.GetTranslation().y, 5.0f);
    EXPECT_FLOAT_EQ(u.GetRotation().y, 0.6f);
    EXPECT_FLOAT_EQ(u.GetRotation().w, 0.8f);
    EXPECT_FLOAT_EQ(u.GetScale().z, 3.0f);
    EXPECT_FLOAT_EQ(u.GetShear().x, 0.25f);
    EXPECT_EQ(back->GetModel(), nullptr);
    back->Release();
    o->Release();
}

TEST_F(ObjectRecordTest, OlderVersionsReadByTheirLayout)
{
    // Includes the parent bit so that the cases can check that it is dropped on loading.
    const uint32_t kFull = Transform::kAllInheritance | Transform::kHasParent | Transform::kGlobalDirty;
    struct Case
    {
        OldRecord record;
        uint32_t  kinds;
        float     actIn, clipIn, clipOut, fade;
        float     shearX;
        uint32_t  flagsSet, flagsClear;
    } cases[] = {
        // v21: one activation value for both distances; clipping and fade keep their defaults.
        {{21, 0, 0, 70, 0, 0, 0, kFull}, 0, 70, 100, 125, 0.5f, 0, Transform::kAllInheritance, Transform::kHasParent},
        {{22, 0, 0, 60, 40, 0, 0, kFull}, 0, 60, 40, 45, 0.5f, 0, 0, Transform::kHasParent},
        {{26, 0, 0, 60, 50, 30, 2, kFull}, 0, 60, 50, 55, 2.0f, 0, 0, 0},
        {{7, 2, 1, 0, 0, 0, 0, 0}, ObjectAttributes::kTypeShape, 100, 100, 125, 0.5f, 0, 0, 0},
        {{7, 4, 0, 0, 0, 0, 0, 0}, 0, 100, 100, 125, 0.5f, 0, 0, 0},
        {{16, ObjectAttributes::kTypeShape, 1, 0, 0, 0, 0, 0x10000}, ObjectAttributes::kTypeShape, 100, 100, 125, 0.5f, 0, 0, 0},
        // v19: the translation options follow the rotation and scale inheritance bits.
        {{19, 0, 0, 0, 0, 0, 0, 0x20000 | 0x100000}, 0, 100, 100, 125, 0.5f, 0, 0x20000 | 0x80000, 0x40000 | 0x100000},
        {{34, 0, 0, 1, 2, 3, 4, kFull}, 0, 1, 2, 3, 4, 0, 0, 0},
        {{43, 0, 0, 1, 2, 3, 4, kFull}, 0, 1, 2, 3, 4, 0.5f, 0, 0},
        {{52, ObjectAttributes::kTypeLight, 1, 1, 2, 3, 4, kFull}, ObjectAttributes::kTypeLight, 1, 2, 3, 4, 0.5f, 0, Transform::kHasParent},
        {{53, 0, 0, 1, 2, 3, 4, kFull}, 0, 1, 2, 3, 4, 0.5f, 0, 0},
    };
    // Clip-out values show a rule: version 22 stores 40 and gets 45, and version 26 stores 50 and
    // 30 and gets 55, the in distance plus 5 each time. Version 34 stores 2 and 3, already in
    // order, and keeps them. Version 7 numbers its kinds differently: 2 becomes a shape and 4
    // becomes no kind at all.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.record.version));
        Object* o = Factory().CreateObject(0, 0);
        bool all = false;
        ASSERT_TRUE(LoadRecord(*o, dir, WriteOldRecord(c.record), &all));
        EXPECT_TRUE(all);
        EXPECT_EQ(o->GetID(), 5u);
        EXPECT_EQ(o->GetKindFlags(), c.kinds);
        EXPECT_EQ(o->GetStateFlags(), uint32_t(Object::kStateVisible)); // the parent bit is cleared
        EXPECT_FLOAT_EQ(o->GetActivationInDistance(), c.actIn);
        EXPECT_FLOAT_EQ(o->GetActivationOutDistance(), c.actIn);
        EXPECT_FLOAT_EQ(o->GetClippingInDistance(), c.clipIn);
        EXPECT_FLOAT_EQ(o->GetClippingOutDistance(), c.clipOut);
        EXPECT_FLOAT_EQ(o->GetClippingFadeTime(), c.fade);
        const Transform& t = o->GetTransform();
        EXPECT_FLOAT_EQ(t.GetTranslation().z, 3.0f);
        EXPECT_FLOAT_EQ(t.GetScale().x, 2.0f);
        EXPECT_FLOAT_EQ(t.GetShear().x, c.shearX);
        // For version 19 the record sets 0x20000 and 0x100000. The load turns on 0x80000 to match
        // 0x20000 and clears 0x100000 because 0x40000 is not set, so the stored option bits do not
        // count.
        EXPECT_EQ(t.GetFlags() & c.flagsSet, c.flagsSet);
        EXPECT_EQ(t.GetFlags() & c.flagsClear, 0u);
        o->Release();
    }
}

TEST_F(ObjectRecordTest, KindWithoutAttributeIsNotWritten)
{
    Object* o = Factory().CreateObject(ObjectAttributes::kTypeGroup, 0);
    // Claims a light that has no attribute behind it. Written as is, the kind would promise a
    // block that does not follow, so saving drops the bit from the record and from the object.
    o->SetKindFlags(o->GetKindFlags() | ObjectAttributes::kTypeLight);
    const std::string bytes = SavedRecord(*o, dir);
    uint32_t kinds = 0;
    // The kind is the first field of the record and is compared here without going through the
    // loader.
    std::memcpy(&kinds, bytes.data(), 4);
    EXPECT_EQ(kinds, uint32_t(ObjectAttributes::kTypeGroup));
    EXPECT_EQ(o->GetKindFlags(), uint32_t(ObjectAttributes::kTypeGroup));
    o->Release();
}

TEST_F(ObjectRecordTest, KeptResourceLosesImportPrefixAndReadsUnderLoadPath)
{
    ResourceFactory& resources = *Kernel::GetInstance().GetResourceFactory();
    resources.SetCreateFunction(6, CreateKeptResource);
    Resource* r = resources.NewResource(6, String("@@ImPOrT@@pics/a"));
    ASSERT_NE(r, nullptr);
    Object* o = Factory().CreateObject(0, 0);
    o->AddKeptResource(r);
    // The object's list now owns the resource, so releasing the object below lets it go before the
    // record is read back.
    r->Release();
    const std::string bytes = SavedRecord(*o, dir);
    o->Release();
    EXPECT_EQ(bytes.find("@@ImPOrT@@"), std::string::npos);
    // The record ends with the resource entry: one byte for the kind, four for the length and six
    // for "pics/a", which makes 11.
    EXPECT_EQ(bytes.substr(bytes.size() - 11), std::string(Bytes().U8(6).Str("pics/a")));

    // The stored name is relative, and the path pushed here is put in front of it while loading.
    // It is popped straight afterwards so that later lookups are unaffected.
    Kernel::GetInstance().PushLoadPath(String("lvl/"));
    Object* back = Factory().CreateObject(0, 0);
    EXPECT_TRUE(LoadRecord(*back, dir, bytes));
    Kernel::GetInstance().PopLoadPath();
    ASSERT_EQ(back->GetKeptResourceCount(), 1u);
    EXPECT_STREQ(back->GetKeptResourceAt(0)->GetName().Chars(), "lvl/pics/a");
    EXPECT_EQ(back->GetKeptResourceAt(0)->GetRefCount(), 1u); // the factory's reference, held by the list
    back->Release();
}

TEST_F(ObjectRecordTest, KeptResourceCountIsBoundedBySection)
{
    // A count of a billion in a section of eight bytes: nothing is reserved for it.
    Bytes b;
    b.U32(0).U8(52).U8(0).U16(0).U32(1).U32(0);
    // Four distance and fade values, the transform flags and thirteen transform floats. A zero
    // float is four zero bytes, so it also serves for the integer flags.
    for (int i = 0; i < 4 + 1 + 13; ++i) b.F32(0);
    b.Str("").Section("").Section(Bytes().U32(1000000000).U32(0));
    Object* o = Factory().CreateObject(0, 0);
    LoadRecord(*o, dir, b); // once, so that what the first file read sets up is in place
    const uint32_t bytesBefore = Memory::GetUsedBytes();
    LoadRecord(*o, dir, b);
    // Room for a billion entries would take gigabytes; 4096 bytes allow for small allocations that
    // a normal read makes.
    EXPECT_LT(Memory::GetUsedBytes(), bytesBefore + 4096u);
    EXPECT_EQ(o->GetKeptResourceCount(), 0u);
    o->Release();
}

TEST_F(ObjectRecordTest, UnresolvableModelNameSurvivesThroughEmptyModel)
{
    Bytes b;
    b.U32(0).U8(52).U8(0).U16(0).U32(1).U32(0);
    for (int i = 0; i < 4 + 1 + 13; ++i) b.F32(0);
    // The reserved section and the kept resource list are empty, leaving the model name as the
    // only unusual thing in the record.
    b.Str("ghost").Section("").Section(Bytes().U32(0));
    LogCapture log;
    Object* o = Factory().CreateObject(0, 0);
    ASSERT_TRUE(LoadRecord(*o, dir, b));
    EXPECT_TRUE(log.Contains("Cannot load object model 'ghost'"));
    // An empty model takes the missing one's place just to carry the name, so saving the object
    // again does not lose the link.
    ASSERT_NE(o->GetModel(), nullptr);
    EXPECT_STREQ(o->GetModel()->GetName().Chars(), "ghost");
    EXPECT_EQ(o->GetModel()->GetRefCount(), 1u); // the object's link only
    EXPECT_NE(SavedRecord(*o, dir).find(std::string(Bytes().Str("ghost"))), std::string::npos);
    o->Release();
    // The object held the only reference, so releasing it must also remove the placeholder from
    // the factory.
    EXPECT_EQ(Kernel::GetInstance().GetObjectModelFactory()->GetModelCount(), 0u);
}

TEST_F(ObjectRecordTest, ControllersWithoutContentAreDroppedAndSectionsPassed)
{
    Bytes b;
    b.U32(ObjectAttributes::kTypeGroup).U8(52).U8(0).U16(0).U32(1);
    b.U32(Object::kStateHasAIController | Object::kStateHasNAVController | Object::kStateHasSoundController);
    for (int i = 0; i < 4 + 1 + 13; ++i) b.F32(0);
    b.Str("").Section("");
    // The sections come in this order, each framed by its length, so the two controllers that are
    // dropped do not shift the position of anything after them.
    b.Section("ai").Section("").Section("snd"); // AI, navigation, sound
    b.Section(Bytes().U32(0));                  // the group's block
    b.Section(Bytes().U32(0));
    Object* o = Factory().CreateObject(0, 0);
    bool all = false;
    ASSERT_TRUE(LoadRecord(*o, dir, b, &all));
    EXPECT_TRUE(all);
    EXPECT_EQ(o->GetAIController(), nullptr);    // no AI instance
    EXPECT_EQ(o->GetSoundController(), nullptr); // no sound bank
    EXPECT_NE(o->GetNAVController(), nullptr);
    // The bits of dropped controllers must go as well, because the state flags decide which
    // controller sections a reader expects in a saved record.
    EXPECT_EQ(o->GetStateFlags(), uint32_t(Object::kStateHasNAVController));
    EXPECT_EQ(o->GetKindFlags(), uint32_t(ObjectAttributes::kTypeGroup));
    o->Release();
}

TEST_F(ObjectRecordTest, GroupSavesOnlyItsLastingChildrenInOrder)
{
    Object* g = Factory().CreateObject(ObjectAttributes::kTypeGroup, 0);
    ObjectGroupAttributes* group = g->GetGroupAttributes();
    // Child 2 has a runtime identifier and child 3 is marked temporary, so only 1 and 4 should be
    // written, still in that order.
    const uint32_t ids[] = {1, Object::kRuntimeIDFlag | 2, 3, 4};
    for (uint32_t id : ids)
    {
        Object* c = Factory().CreateObject(0, 0);
        c->SetID(id);
        if (id == 3) c->SetStateFlag(Object::kStateTemporary, true);
        ASSERT_TRUE(group->AddChild(c, false, -1));
        // From here the group holds the only reference, so releasing the group frees its children
        // too.
        c->Release();
    }
    const std::string bytes = SavedRecord(*g, dir);
    g->Release();

    Object* back = Factory().CreateObject(0, 0);
    bool all = false;
    ASSERT_TRUE(LoadRecord(*back, dir, bytes, &all));
    EXPECT_TRUE(all);
    ObjectGroupAttributes* loaded = back->GetGroupAttributes();
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->GetChildCount(), 2u);
    EXPECT_EQ(loaded->GetChildAt(0)->GetID(), 1u);
    EXPECT_EQ(loaded->GetChildAt(1)->GetID(), 4u);
    for (uint32_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(loaded->GetChildAt(i)->GetParent(), back);
        EXPECT_EQ(loaded->GetChildAt(i)->GetRefCount(), 1u); // the parent link only
    }
    back->Release();
    EXPECT_EQ(Factory().GetUsedCount(), 0u);
}

TEST_F(ObjectRecordTest, DeeplyNestedGroupsLoadTheFirstLevelsOnly)
{
    Object* root = Factory().CreateObject(ObjectAttributes::kTypeGroup, 0);
    Object* level = root;
    for (int i = 1; i < 40; ++i)
    {
        // With the root this makes 40 nested groups, more than a load accepts.
        Object* c = Factory().CreateObject(ObjectAttributes::kTypeGroup, 0);
        level->GetGroupAttributes()->AddChild(c, false, -1);
        c->Release();
        // Still valid after the release above, because the parent group keeps the child alive.
        level = c;
    }
    const std::string bytes = SavedRecord(*root, dir);
    root->Release();

    LogCapture log;
    Object* back = Factory().CreateObject(0, 0);
    LoadRecord(*back, dir, bytes);
    int levels = 1;
    // Follows the first child down until a group is empty or an object is no group; the start
    // value of 1 stands for the root.
    for (Object* o = back; o->GetGroupAttributes() && o->GetGroupAttributes()->GetChildCount(); o = o->GetGroupAttributes()->GetChildAt(0))
        ++levels;
    EXPECT_EQ(levels, int(Object::kMaxRecordDepth));
    EXPECT_TRUE(log.ContainsSubstring("nested too deep"));
    // The depth counter must return to zero even when a level is refused, or later loads would
    // start with less room.
    EXPECT_EQ(Object::GetRecordDepth(), 0u);
    back->Release();
    EXPECT_EQ(Factory().GetUsedCount(), 0u);
}

TEST_F(ObjectRecordTest, GroupChildCountIsBoundedByBlock)
{
    Bytes b;
    b.U32(ObjectAttributes::kTypeGroup).U8(52).U8(0).U16(0).U32(1).U32(0);
    for (int i = 0; i < 4 + 1 + 13; ++i) b.F32(0);
    b.Str("").Section("");
    // The count lies, but the section ends after one empty child. Reading must stop there and must
    // not add a child for an empty section.
    b.Section(Bytes().U32(0xFFFFFFFFu).Section("")); // one empty child section claimed as four billion
    b.Section(Bytes().U32(0));
    Object* o = Factory().CreateObject(0, 0);
    bool all = false;
    LoadRecord(*o, dir, b, &all);
    // The whole record was consumed, so the false count did not make the reader lose its place
    // before the kept resources.
    EXPECT_TRUE(all);
    EXPECT_EQ(o->GetGroupAttributes()->GetChildCount(), 0u);
    o->Release();
}

TEST_F(ObjectRecordTest, ControllerThatCannotBeMadeLeavesItsSectionSkipped)
{
    Bytes b;
    b.Section(""); // read first, so the file's section list needs no memory later
    // Starts at the identifier: LoadBody is called directly, so the kind and version fields are
    // absent and the version is passed as an argument.
    b.U32(1).U32(Object::kStateHasAIController | Object::kStateHasNAVController);
    for (int i = 0; i < 4 + 1 + 13; ++i) b.F32(0);
    b.Str("").Section("");
    b.Section("ai controller data").Section("");
    b.Section(Bytes().U32(0));
    Object* o = Factory().CreateObject(0, 0);
    File file;
    ASSERT_TRUE(OpenBytes(file, dir, "body.bin", b));
    // Reads the leading empty section, which also leaves the file at the first field of the body.
    file.BeginReadSection();
    file.EndReadSection();
    LogCapture log;
    // The count of 1 has to hit the AI controller, so the log capture and the file's own memory
    // are set up before it. Setting 0 afterwards disarms it in case it was not used up.
    Memory::FailNextAllocations(1); // the AI controller's
    o->LoadBody(file, Object::kRecordVersion);
    Memory::FailNextAllocations(0);
    EXPECT_TRUE(log.Contains("Unable to create AIController when loading object ''"));
    // The 18 bytes meant for the failed controller were skipped, and the navigation section and
    // the kept resources after it were still read from the right place.
    EXPECT_TRUE(file.IsAtEnd());
    EXPECT_FALSE(file.HasError());
    EXPECT_EQ(o->GetAIController(), nullptr);
    EXPECT_NE(o->GetNAVController(), nullptr);
    EXPECT_EQ(o->GetStateFlags(), uint32_t(Object::kStateHasNAVController));
    o->Release();
}
