/*
 * Writes hand-built model files into a temporary data directory, loads them by name through the
 * model factory and compares the result with values planted in the bytes. DefaultRecord supplies a
 * default object's record and ModelFile wraps it in the layout of a chosen version, which lets a
 * test produce old, damaged or self-referring files. Reference counts matter throughout: NewModel
 * and GetModel give the caller a reference, objects made from a model hold another, and a model
 * leaves the factory only when the last one is released. The final test stands outside the fixture
 * because it starts and shuts down the kernel twice.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "../Object/ObjectTestSupport.h"
#include "../Object/RecordBytes.h"
#include "support/LogCapture.h"
#include "support/TestPack.h"

namespace
{
// Gives each test its own data directory, in which a model named "x" is the file Models/x.mdo.
class ObjectModelTest : public KernelObjectsTest
{
protected:
    void SetUp() override
    {
        // The base class goes first, since the next line already uses the kernel.
        KernelObjectsTest::SetUp();
        Kernel::GetInstance().SetDataPath(String(dir.Path().c_str()));
        std::filesystem::create_directories(dir.File("Models")); // models are written there
    }
    static ObjectModelFactory& Models() { return *Kernel::GetInstance().GetObjectModelFactory(); }
    bool Exists(const std::string& name) const { return std::filesystem::exists(dir.File(name)); }

    // The record of a dummy whose clipping in-distance tells it apart.
    std::string DefaultRecord(float clipIn)
    {
        // The out-distance stays 10 above the in-distance, so 33 gives the pair 33 and 43. The
        // tests look for 33 to prove that the record was read, as a model whose record was not
        // read shows 100.
        Object* o = Factory().CreateObject(0, 0);
        o->SetClippingDistances(clipIn, clipIn + 10.0f);
        std::string bytes = SavedRecord(*o, dir);
        o->Release();
        return bytes;
    }

    // Belongs to the fixture object, so the directory still exists while TearDown runs.
    TempDir dir;
};

// A model file as an engine of that version wrote it.
std::string ModelFile(const std::string& tag, uint8_t version, uint32_t flags, const std::string& record,
                      const std::string& references = Bytes().U32(0))
{
    Bytes b;
    // The header is 15 bytes: a 4-byte length and three letters for the tag, four zero bytes, the
    // version, then three more zero bytes. The version therefore sits at offset 11, where the
    // tests below look for it.
    b.Str(tag).U32(0).U8(version).U8(0).U16(0);
    if (version >= 1 && version <= 5)
    {
        // What lies between header and record shrinks as versions rise: 31 bytes up to version 3
        // (8, then 7 for the string, then 16), 24 bytes in version 4 and 8 bytes in version 5. A
        // reader that picks the wrong layout would start the record at the wrong offset.
        b.U32(0).U32(flags);
        if (version <= 3) b.Str("old");
        if (version <= 4) b.F32(1).F32(2).F32(3).F32(4);
    }
    else if (version >= 6)
    {
        // From version 6 the references come first, as a section with its own length, and the
        // flags follow it. With the default argument that is 4 + 4 + 4 = 12 bytes before the
        // record.
        b.Section(references).U32(flags);
    }
    // Version 0 takes neither branch above, so its record directly follows the header.
    b.Section(record);
    return b;
}
}

// Plants the same flags and record in each layout, so one set of checks covers them all. Version 7
// is one above what the engine writes and is read by the version 6 layout.
TEST_F(ObjectModelTest, FileVersionsReadByTheirLayout)
{
    const std::string record = DefaultRecord(33.0f);
    for (uint8_t v = 1; v <= 7; ++v)
    {
        SCOPED_TRACE(int(v));
        const std::string name = "m" + std::to_string(v);
        // The reference list reaches the file only for versions 6 and 7, because ModelFile ignores
        // it below that. Its one entry names a resource that is not in the directory, and the
        // model must load all the same.
        dir.WriteFile("Models/" + name + ".mdo", ModelFile("NcP", v, 0x55, record, Bytes().U32(1).U8(6).Str("r")));
        ObjectModel* m = Models().GetModel(String(name.c_str()));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->GetModelFlags(), 0x55u);
        ASSERT_NE(m->GetDefaultObject(), nullptr);
        EXPECT_FLOAT_EQ(m->GetDefaultObject()->GetClippingInDistance(), 33.0f);
        // The default object points back at its model, and the link is not part of the record:
        // SavedRecord was given an object without a model.
        EXPECT_EQ(m->GetDefaultObject()->GetModel(), m);
        EXPECT_EQ(m->GetDefaultObject()->GetID(), 0u);
        m->Release();
    }
    // Each pass released its only reference, so a count above 0 would mean that loading had kept
    // one of its own.
    EXPECT_EQ(Models().GetModelCount(), 0u);
}

// A refused header is not a failed load: the factory still returns a model with a default object,
// and only the log tells the caller that the file was not used.
TEST_F(ObjectModelTest, RefusedHeaders)
{
    struct Case
    {
        std::string tag;
        uint8_t     version;
        const char* warning;
    } cases[] = {
        {"NcX", 0, "Trying to load a model with an unknown file version number"},
        {"Xyz", 6, "Trying to load a model file with a bad magic number"},
    };
    for (const Case& c : cases)
    {
        dir.WriteFile("Models/bad.mdo", ModelFile(c.tag, c.version, 1, DefaultRecord(33.0f)));
        LogCapture log;
        ObjectModel* m = Models().GetModel(String("bad"));
        EXPECT_TRUE(log.Contains(c.warning));
        ASSERT_NE(m, nullptr); // kept, with what could be read
        // The file holds 33, so 100 shows that the record behind the refused header was not
        // applied.
        EXPECT_FLOAT_EQ(m->GetDefaultObject()->GetClippingInDistance(), 100.0f);
        m->Release();
    }
}

// The tag read from the file is remembered by kind and written back, so saving does not turn an
// "NcI" file into one with another tag.
TEST_F(ObjectModelTest, SaveKeepsTheTagAndRoundTrips)
{
    dir.WriteFile("Models/tagged.mdo", ModelFile("NcI", 6, 3, DefaultRecord(33.0f)));
    ObjectModel* m = Models().GetModel(String("tagged"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetFileTagKind(), ObjectModel::kFileTagI);
    m->SetModelFlags(9);
    m->GetDefaultObject()->SetClippingFadeTime(3.0f);
    ASSERT_TRUE(m->SaveFile());
    // The last reference has to go before the name is requested again. Otherwise the factory would
    // hand back this same object and the checks below would not touch the saved file.
    m->Release();

    const std::string bytes = dir.ReadFile("Models/tagged.mdo");
    // Twelve bytes cover the tag, the four zero bytes and the version byte: 7 + 4 + 1.
    EXPECT_EQ(bytes.substr(0, 12), std::string(Bytes().Str("NcI").U32(0).U8(6)));
    ObjectModel* back = Models().GetModel(String("tagged"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetModelFlags(), 9u);
    EXPECT_FLOAT_EQ(back->GetDefaultObject()->GetClippingInDistance(), 33.0f);
    EXPECT_FLOAT_EQ(back->GetDefaultObject()->GetClippingFadeTime(), 3.0f);
    back->Release();
}

// In a name with a folder, the folder comes before Models when reading: "dir/two" is found at
// dir/Models/two.mdo. The rewritten file goes to Models/dir/two.mdo instead, so the old one is not
// overwritten.
TEST_F(ObjectModelTest, FolderOfNamesAndRewriteOfOldFiles)
{
    const std::string record = DefaultRecord(33.0f);
    std::filesystem::create_directories(dir.File("Models/dir"));
    std::filesystem::create_directories(dir.File("sub"));
    // Versions 2 and 3 stand on either side of the rewrite rule: loading the first writes a new
    // file, loading the second does not.
    dir.WriteFile("dir/Models/two.mdo", ModelFile("NcP", 2, 1, record));
    dir.WriteFile("dir/Models/three.mdo", ModelFile("NcP", 3, 1, record));
    // Uses version 2, the one that triggers a rewrite, so the byte comparison at the end would
    // expose a rewrite of this file.
    const std::string climbing = ModelFile("NcP", 2, 1, record);
    dir.WriteFile("Models/up.mdo", climbing);

    ObjectModel* two = Models().GetModel(String("dir/two"));
    ASSERT_NE(two, nullptr);
    EXPECT_FLOAT_EQ(two->GetDefaultObject()->GetClippingInDistance(), 33.0f);
    ASSERT_TRUE(Exists("Models/dir/two.mdo")); // rewritten at once, in the current version
    EXPECT_EQ(uint8_t(dir.ReadFile("Models/dir/two.mdo")[11]), ObjectModel::kFileVersion);
    ObjectModel* three = Models().GetModel(String("dir/three"));
    ASSERT_NE(three, nullptr);
    EXPECT_FALSE(Exists("Models/dir/three.mdo"));

    // A name with a climbing part is refused before any file is opened, read or written.
    LogCapture log;
    EXPECT_EQ(Models().GetModel(String("sub/../up")), nullptr);
    EXPECT_TRUE(log.Contains("Refused resource name 'sub/../up': it leads outside the data directory"));
    EXPECT_EQ(dir.ReadFile("Models/up.mdo"), climbing);
    two->Release();
    three->Release();
}

// Two entries are the same pair only if kind and name both match. Of the three entries (6, a), (7,
// b/c), (6, a) the last is a duplicate, which leaves two in the list.
TEST_F(ObjectModelTest, ReadFileReferencesKeepsPositionAndAddsOnlyNewPairs)
{
    dir.WriteFile("refs.mdo", ModelFile("NcX", 6, 0, DefaultRecord(1.0f), Bytes().U32(3).U8(6).Str("a").U8(7).Str("b/c").U8(6).Str("a")));
    dir.WriteFile("old.mdo", ModelFile("NcX", 5, 0, DefaultRecord(1.0f)));
    File file;
    ASSERT_TRUE(file.OpenForRead(dir.File("refs.mdo").c_str()));
    // Position 9 lies in the middle of the header. The call must find the references from there
    // and then put the position back, so callers may use it while reading something else.
    file.SetPosition(9);
    ResourceRefList list;
    EXPECT_TRUE(ObjectModel::ReadFileReferences(file, list));
    EXPECT_EQ(file.GetPosition(), 9u);
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(list.GetAt(1).kind, 7u);
    EXPECT_STREQ(list.GetAt(1).name.Chars(), "b/c");
    // The result tells whether the list grew, not whether the file could be read.
    EXPECT_FALSE(ObjectModel::ReadFileReferences(file, list)); // all listed already
    EXPECT_EQ(list.GetCount(), 2u);

    File old;
    ASSERT_TRUE(old.OpenForRead(dir.File("old.mdo").c_str()));
    // Version 5 files have no reference section, so there is nothing to add.
    EXPECT_FALSE(ObjectModel::ReadFileReferences(old, list));

    // A count far beyond what the section holds reads what is there and stops.
    dir.WriteFile("huge.mdo", ModelFile("NcX", 6, 0, "", Bytes().U32(0x7FFFFFFF).U8(9).Str("z")));
    File huge;
    ASSERT_TRUE(huge.OpenForRead(dir.File("huge.mdo").c_str()));
    // One real entry follows the huge count, so the list grows from 2 to 3 and the call still
    // reports success.
    EXPECT_TRUE(ObjectModel::ReadFileReferences(huge, list));
    EXPECT_EQ(list.GetCount(), 3u);
    list.Free();
}

// A model without its default object has no record to write, so saving fails with a warning that
// names the model.
TEST_F(ObjectModelTest, SavingWithoutDefaultObjectFails)
{
    ObjectModel* m = Models().NewModel(0);
    m->SetName(String("empty"));
    m->ReleaseDefaultObject();
    LogCapture log;
    EXPECT_FALSE(m->SaveFile());
    EXPECT_TRUE(log.Contains("Trying to save model 'empty' without default object"));
    m->Release();
}

// The loop runs from the model to its default object, on to the group's child and back to the
// model. Loading must cut it, because the child's link is counted and would keep the model alive
// for good.
TEST_F(ObjectModelTest, LoopingModelIsRepairedOnLoad)
{
    // The default object's group holds an object made from the model itself.
    ObjectModel* m = Models().NewModel(ObjectAttributes::kTypeGroup);
    m->SetName(String("loop"));
    Object* child = Factory().CreateObjectFromModel(m, 0);
    ASSERT_EQ(child->GetModel(), m);
    m->GetDefaultObject()->GetGroupAttributes()->AddChild(child, false, -1);
    // The group keeps its own reference, so the child stays valid for the uses below.
    child->Release();

    // With false the check only reports. The next line confirms that the child's link is still in
    // place.
    EXPECT_FALSE(m->CheckIntegrity(false));
    EXPECT_EQ(child->GetModel(), m); // nothing changed

    // Written around the record directly: saving through the model would repair it first.
    Object* def = m->GetDefaultObject();
    // The default object's own link is taken off while its record is made and restored afterwards.
    // The child's link stays, so the record names "loop" inside the model's own group.
    def->ClearModel();
    const std::string record = SavedRecord(*def, dir);
    def->SetModel(m);
    dir.WriteFile("Models/loop.mdo", ModelFile("NcX", 6, 0, record));
    // Cuts the loop by hand. With the child's reference still counted, the release below would not
    // free the model, and the load further down would find it in memory instead of reading the
    // file.
    child->ClearModel();
    m->Release();
    ASSERT_EQ(Models().GetModelCount(), 0u);

    LogCapture log;
    ObjectModel* loaded = Models().GetModel(String("loop"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(log.Contains("Model 'loop' had an integrity problem (looping references): fixed."));
    ObjectGroupAttributes* group = loaded->GetDefaultObject()->GetGroupAttributes();
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->GetChildCount(), 1u);
    // The repair keeps the child in the group and removes only its link to the model.
    EXPECT_EQ(group->GetChildAt(0)->GetModel(), nullptr);
    // The single reference is the caller's; neither the default object nor the repaired child adds
    // to it.
    EXPECT_EQ(loaded->GetRefCount(), 1u);
    EXPECT_TRUE(loaded->CheckIntegrity(false));
    loaded->Release();
    EXPECT_EQ(Models().GetModelCount(), 0u);
    EXPECT_EQ(Factory().GetUsedCount(), 0u);
}

// An object is linked to its model only if the model has a default object to copy. Without one,
// creation still returns an object, but a plain one that takes no reference.
TEST_F(ObjectModelTest, ObjectsMadeFromModels)
{
    ObjectModel* bare = Models().NewModel(0);
    bare->ReleaseDefaultObject();
    Object* dummy = Factory().CreateObjectFromModel(bare, 0);
    EXPECT_EQ(dummy->GetModel(), nullptr);
    EXPECT_EQ(dummy->GetKindFlags(), 0u);
    EXPECT_EQ(bare->GetRefCount(), 1u);
    dummy->Release();
    bare->Release();

    ObjectModel* m = Models().NewModel(ObjectAttributes::kTypeGroup);
    m->GetDefaultObject()->SetClippingDistances(7.0f, 8.0f);
    Object* o = Factory().CreateObjectFromModel(m, 12);
    EXPECT_EQ(o->GetModel(), m);
    // One reference belongs to the caller and one to the new object.
    EXPECT_EQ(m->GetRefCount(), 2u);
    EXPECT_EQ(o->GetID(), 12u);
    EXPECT_EQ(o->GetKindFlags(), uint32_t(ObjectAttributes::kTypeGroup));
    EXPECT_FLOAT_EQ(o->GetClippingInDistance(), 7.0f);

    // Reapplying restores what the object changed since.
    o->SetClippingDistances(1.0f, 2.0f);
    // Removes the attributes as well as changing the distances, so reapplying has to rebuild the
    // group and not just copy plain values.
    o->DestroyAttributes(ObjectAttributes::kTypeGroup, true);
    EXPECT_TRUE(o->ReapplyModel());
    EXPECT_FLOAT_EQ(o->GetClippingOutDistance(), 8.0f);
    EXPECT_EQ(o->GetKindFlags(), uint32_t(ObjectAttributes::kTypeGroup));
    o->Release();
    EXPECT_EQ(m->GetRefCount(), 1u);

    Object* plain = Factory().CreateObject(0, 0);
    // Reapplying reports failure in two cases: an object with no model, here, and an object whose
    // model has no default object, below.
    EXPECT_FALSE(plain->ReapplyModel());
    m->ReleaseDefaultObject();
    plain->SetModel(m);
    EXPECT_FALSE(plain->ReapplyModel());
    plain->Release();
    m->Release();
    EXPECT_EQ(Models().GetModelCount(), 0u);
}

// The model takes a copy of the object, not the object itself. Kind, visibility and fade time
// carry over, while the ID becomes 0, the temporary flag is dropped and the transform is reset.
TEST_F(ObjectModelTest, CreateModelCopiesTheObjectAtTheOrigin)
{
    Object* o = Factory().CreateObject(ObjectAttributes::kTypeGroup, 9);
    o->SetStateFlag(Object::kStateTemporary | Object::kStateVisible, true);
    o->SetClippingFadeTime(2.0f);
    o->GetTransform().SetTranslation(Vector3(5.0f, 6.0f, 7.0f), Transform::kParentSpace);
    // A unit quaternion, as 0.36 + 0.64 = 1, with w at 0.8. Finding w = 1 in the copy therefore
    // proves that the rotation was reset.
    o->GetTransform().SetRotation(Quaternion(0.0f, 0.6f, 0.0f, 0.8f), Transform::kParentSpace);
    ASSERT_TRUE(o->CreateModel());
    ObjectModel* m = o->GetModel();
    ASSERT_NE(m, nullptr);
    // The default object also points at the model, yet the count is 1, so that link is not
    // counted. If it were, the model could not be freed by releasing the object.
    EXPECT_EQ(m->GetRefCount(), 1u); // the object's link
    Object* def = m->GetDefaultObject();
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->GetModel(), m);
    EXPECT_EQ(def->GetKindFlags(), uint32_t(ObjectAttributes::kTypeGroup));
    EXPECT_EQ(def->GetID(), 0u);
    EXPECT_FALSE(def->TestStateFlag(Object::kStateTemporary));
    EXPECT_TRUE(def->TestStateFlag(Object::kStateVisible));
    EXPECT_FLOAT_EQ(def->GetClippingFadeTime(), 2.0f);
    EXPECT_TRUE(def->GetTransform().GetTranslation().IsZero());
    EXPECT_FLOAT_EQ(def->GetTransform().GetRotation().w, 1.0f);
    EXPECT_EQ(o->GetID(), 9u);
    o->Release();
    EXPECT_EQ(Models().GetModelCount(), 0u);
}

// Two models whose groups each hold an object made from the other. A walk that did not remember
// visited models would go round without end.
TEST_F(ObjectModelTest, CollectionsEndOnModelsHoldingEachOther)
{
    ObjectModel* a = Models().NewModel(ObjectAttributes::kTypeGroup);
    ObjectModel* b = Models().NewModel(ObjectAttributes::kTypeGroup);
    a->SetName(String("a"));
    b->SetName(String("b"));
    Object* fromB = Factory().CreateObjectFromModel(b, 0);
    a->GetDefaultObject()->GetGroupAttributes()->AddChild(fromB, false, -1);
    fromB->Release();
    Object* fromA = Factory().CreateObjectFromModel(a, 0); // holds a clone made from b
    b->GetDefaultObject()->GetGroupAttributes()->AddChild(fromA, false, -1);
    fromA->Release();

    Object* o = Factory().CreateObjectFromModel(a, 0);
    Array<ObjectModel*> models;
    EXPECT_TRUE(o->CollectReferencedModels(0x7FFFFFFF, models));
    // Each model is listed once, in the order it was reached: a through the object itself, b
    // through the child in its group.
    ASSERT_EQ(models.GetCount(), 2u);
    EXPECT_EQ(models[0], a);
    EXPECT_EQ(models[1], b);
    ResourceRefList resources;
    EXPECT_FALSE(o->CollectReferencedResources(0x7FFFFFFF, resources, false, false));
    EXPECT_TRUE(a->SaveFile()); // the references section collects through both models
    models.RemoveAll(true);

    o->Release();
    // The children hold counted links, fromB to b and fromA to a. Unless both groups are emptied
    // first, the releases below would leave both models alive and the final counts above 0.
    a->GetDefaultObject()->GetGroupAttributes()->RemoveAllChildren(true);
    b->GetDefaultObject()->GetGroupAttributes()->RemoveAllChildren(true);
    a->Release();
    b->Release();
    EXPECT_EQ(Models().GetModelCount(), 0u);
    EXPECT_EQ(Factory().GetUsedCount(), 0u);
}

// Names are matched by case, so "m" and "M" are two models with two files. The flags 1 and 2 tell
// which file was read. This needs a file system that keeps such names apart, or the second write
// would replace the first file.
TEST_F(ObjectModelTest, FactorySharesModelsByName)
{
    dir.WriteFile("Models/m.mdo", ModelFile("NcX", 6, 1, DefaultRecord(33.0f)));
    dir.WriteFile("Models/M.mdo", ModelFile("NcX", 6, 2, DefaultRecord(33.0f)));
    ObjectModel* first = Models().GetModel(String("m"));
    ASSERT_NE(first, nullptr);
    dir.WriteFile("Models/m.mdo", "not a model"); // a second read would fail
    ObjectModel* second = Models().GetModel(String("m"));
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->GetRefCount(), 2u);
    EXPECT_EQ(first->GetModelFlags(), 1u);
    ObjectModel* upper = Models().GetModel(String("M"));
    ASSERT_NE(upper, nullptr);
    EXPECT_NE(upper, first);
    EXPECT_EQ(upper->GetModelFlags(), 2u);
    upper->Release();

    // Both calls that returned this model added a reference, so it takes two releases before the
    // factory forgets the name.
    first->Release();
    second->Release();
    EXPECT_EQ(Models().FindModel(String("m")), nullptr);
    LogCapture log;
    ObjectModel* again = Models().GetModel(String("m")); // read again, now the damaged file
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(log.Contains("Trying to load a model file with a bad magic number"));
    again->Release();
}

// An empty name is turned away silently, while a missing file is reported on each request.
TEST_F(ObjectModelTest, FactoryRefusals)
{
    LogCapture log;
    EXPECT_EQ(Models().GetModel(String("")), nullptr);
    EXPECT_TRUE(log.Entries().empty());
    EXPECT_EQ(Models().GetModel(String("missing")), nullptr);
    EXPECT_EQ(Models().GetModel(String("missing")), nullptr);
    int warnings = 0;
    for (const LogCapture::Entry& e : log.Entries()) warnings += e.text == "Cannot load object model 'missing'";
    // Two requests give two warnings, so a failed name is not remembered and a file added later
    // can still be loaded.
    EXPECT_EQ(warnings, 2);
    EXPECT_EQ(Models().GetModelCount(), 0u);

    dir.WriteFile("Models/late.mdo", ModelFile("NcX", 6, 1, DefaultRecord(33.0f)));
    // Comes last because every load after a stop request is refused. The file is valid and
    // present, which leaves the request as the only reason for the null result.
    Kernel::GetInstance().RequestStop();
    log.Clear();
    EXPECT_EQ(Models().GetModel(String("late")), nullptr);
    EXPECT_TRUE(log.Contains("Cancelled model loading because engine will shutdown"));
}

// Compares the complete log text in order, so a changed ruler length, index width or extra line
// fails the test.
TEST_F(ObjectModelTest, DumpListsModelsWithReferences)
{
    ObjectModel* a = Models().NewModel(0);
    a->SetName(String("first"));
    ObjectModel* b = Models().NewModel(0);
    b->SetName(String("second"));
    b->AddRef();
    LogCapture log;
    Models().Dump();
    const std::string line(60, '=');
    const std::vector<std::string> expected = {line, "Dumping Object Model Factory :", line, "    [000] 'first' (ref:1)",
                                               "    [001] 'second' (ref:2)", line};
    std::vector<std::string> seen;
    for (const LogCapture::Entry& e : log.Entries()) seen.push_back(e.text);
    EXPECT_EQ(seen, expected);
    a->Release();
    // Released twice to match the AddRef that made the dump show ref:2.
    b->Release();
    b->Release();
}

// Model files that name one another through their default objects' records, read from a pack:
// each model read reads the next inside it, so the chain counts in the record nesting limit
// and stops there with a line, whether a model or a scene object starts it; the rest of the
// scene loads.
TEST(ObjectModelChain, ModelsNamingModelsStopAtTheNestingLimit)
{
    Kernel&        kernel = Kernel::GetInstance();
    // The files are made under source, and data receives only the pack, so the second half cannot
    // find a loose model file by accident.
    TempDir        source, data;
    const uint32_t chain = 300;
    auto name = [](uint32_t i) { return "chain" + std::to_string(i); };
    std::vector<TestPackFile> files;
    {
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((source.Path() + "/").c_str()));
        std::filesystem::create_directories(source.File("Models"));
        std::filesystem::create_directories(source.File("Scenes"));
        // A model file holds no name of its own: the writer's bytes serve every link.
        ObjectModel* model = kernel.GetObjectModelFactory()->NewModel(0);
        model->SetName(String("written"));
        ASSERT_TRUE(model->SaveFile());
        model->Release();
        const std::string written = source.ReadFile("Models/written.mdo");
        // The writer stores the default object without a model name; the damage names the
        // next model there. After the 15-byte header come the reference section, the flags
        // and the record's section; the name's length word lies 88 bytes into the record.
        uint32_t references = 0, recordSize = 0;
        ASSERT_GT(written.size(), 19u);
        std::memcpy(&references, &written[15], 4);
        // Skips the header, the reference section's length word and content, the flags, and the
        // record's own length word, to arrive at the record's first byte.
        const size_t record = 15 + 4 + size_t(references) + 4 + 4;
        ASSERT_GE(written.size(), record + 92);
        std::memcpy(&recordSize, &written[record - 4], 4);
        ASSERT_EQ(record + recordSize, written.size());
        // Four zero bytes are the length word of an empty string. The check stops the test if the
        // record layout moves, before the replacement below could overwrite some other field.
        ASSERT_EQ(written.substr(record + 88, 4), std::string(4, '\0'));
        for (uint32_t i = 0; i < chain; ++i)
        {
            const std::string next  = name(i + 1);
            std::string       bytes = written;
            bytes.replace(record + 88, 4, Bytes().Str(next));
            // The section length must grow with the inserted name. For "chain1" the record gains 6
            // bytes, as its length word only replaces the old one. This second replacement swaps 4
            // bytes for 4, so no offset shifts.
            bytes.replace(record - 4, 4, Bytes().U32(recordSize + uint32_t(next.size())));
            files.push_back({"Models/" + name(i) + ".mdo", bytes});
        }

        // A scene whose first object is made from the chain's first model, a light after it.
        Scene* scene = kernel.GetSceneFactory()->GetScene(String("Level"));
        // Only the name matters here: this model is never saved, and the scene file picks up
        // "chain0" from it.
        ObjectModel* first = kernel.GetObjectModelFactory()->NewModel(0);
        first->SetName(String(name(0).c_str()));
        Object* made = kernel.GetObjectFactory()->CreateObjectFromModel(first, 0);
        ASSERT_TRUE(scene->AddObject(made));
        made->Release();
        first->Release();
        scene->CreateObject(ObjectAttributes::kTypeLight);
        ASSERT_TRUE(scene->Save());
        files.push_back({"Scenes/Level.scn", source.ReadFile("Scenes/Level.scn")});
        scene->Release();
        // Shuts down so that the second half starts with empty factories and has to read each
        // model from the pack.
        kernel.Shutdown();
    }
    ASSERT_TRUE(WriteTestPack(data.File("game.dvk"), files));

    ASSERT_TRUE(kernel.Init(1));
    kernel.SetDataPath(String((data.Path() + "/").c_str()));
    PakFile* pack = VEK_NEW(PakFile, kMemoryTagCache);
    ASSERT_TRUE(pack->Open(String(data.File("game.dvk").c_str()), false, nullptr, String("gam"), 0, nullptr, false));
    pack->SetEnabled(true);
    kernel.GetFileManager()->AddPakFile(pack);
    ObjectModelFactory& models = *kernel.GetObjectModelFactory();
    {
        // Read from the factory: the first model's default object is the first record, so
        // models 0 to 31 are read and the 32nd one's record names a model it may not read.
        LogCapture   log;
        ObjectModel* model = models.GetModel(String("chain0"));
        ASSERT_NE(model, nullptr);
        ASSERT_NE(model->GetDefaultObject(), nullptr);
        EXPECT_TRUE(log.Contains("Skipped object model 'chain32' nested too deep in its records"));
        EXPECT_FALSE(log.ContainsSubstring("'chain33'"));
        // The depth must fall back to 0 after a chain was cut short, or the next load would start
        // with fewer levels left.
        EXPECT_EQ(Object::GetRecordDepth(), 0u);
        model->Release();
        EXPECT_EQ(models.GetModelCount(), 0u);
    }
    {
        // From a scene, the object's own record is the first level.
        LogCapture log;
        Scene*     scene = kernel.GetSceneFactory()->GetScene(String("Level"));
        ASSERT_TRUE(scene->Load());
        // The scene object's record takes level 1 and chain0's default object level 2, so chain30
        // fills level 32 and chain31 is the first one skipped, one earlier than above.
        EXPECT_TRUE(log.Contains("Skipped object model 'chain31' nested too deep in its records"));
        EXPECT_FALSE(log.ContainsSubstring("'chain32'"));
        ASSERT_EQ(scene->GetObjectCount(), 2u);
        ASSERT_NE(scene->GetObjectAt(0)->GetModel(), nullptr);
        EXPECT_STREQ(scene->GetObjectAt(0)->GetModel()->GetName().Chars(), "chain0");
        // The light comes after the chained object in the file, so finding it shows that the cut
        // chain left the reader at the right position.
        EXPECT_TRUE(scene->GetObjectAt(1)->HasKind(ObjectAttributes::kTypeLight));
        scene->Release();
    }
    kernel.Shutdown();
}
