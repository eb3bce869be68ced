/*
 * Checks the AIVariable behaviour that needs a running kernel and a current game: looking up
 * objects, clearing references to them, copying, comparing, and storing XML values. An object
 * value holds a scene identifier and an object identifier and is looked up when it is used, so the
 * same value can give an object or nothing depending on the game's state. The fixture builds that
 * state once per test, and the tests change single parts of it. Values with a payload are set to
 * nil before a test ends, while the kernel still runs.
 */
#include <gtest/gtest.h>
#include <filesystem>
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/HighLevel/XML/XMLTemplate.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "support/TempDir.h"

namespace
{
// The function the resource factory calls to make an XML template; it gives null when creation
// fails.
Resource* MakeXMLTemplate()
{
    XMLTemplate* t = nullptr;
    return XMLTemplate::Create(t) ? t : nullptr;
}

// A started kernel with a current game that holds one loaded scene "Level" (with object 5)
// and runtime object 0x80000010, and an XML resource "Config" in the data folder.
class AIVariableGameTest : public ::testing::Test
{
protected:
    // The order matters: the kernel has to run before its factories are used, and the game needs
    // its scene before an object can be placed in it. Fatal checks stop the setup early, and the
    // test body is then skipped.
    void SetUp() override
    {
        Kernel& kernel = Kernel::GetInstance();
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String(dir.Path().c_str()));
        std::filesystem::create_directories(dir.File("Resources/XML"));
        dir.WriteFile("Resources/XML/Config.xml", "<config><item v=\"1\"/></config>");
        // The tests ask for "Config" under this same type number, 6, so the function has to be
        // registered before the first request.
        kernel.GetResourceFactory()->SetCreateFunction(6, MakeXMLTemplate);

        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        ASSERT_TRUE(game->AddSceneReference(String("Level"), 0));
        scene = game->GetScene(CRC32::ComputeString("Level", 0));
        ASSERT_NE(scene, nullptr);
        // Objects of a scene are found only while this flag is set; without it, placed would
        // resolve to null.
        scene->SetFlag(Scene::kFlagLoaded, true);
        placed = Factory().CreateObject(0, 5);
        // The object keeps identifier 5, which the cases below spell out as a number.
        ASSERT_TRUE(scene->AddObjectKeepingID(placed));
        placed->Release(); // the scene's link keeps it
        runtime = Factory().CreateObject(0, 0x80000010u);
        ASSERT_TRUE(game->AddRuntimeObject(runtime->GetID(), runtime));
        // The game holds the object from here on, so the runtime pointer stays usable in the
        // tests.
        runtime->Release();
    }
    // Undoes SetUp backwards: the kernel lets go of the game first, then the fixture gives up its
    // reference, and the kernel shuts down last.
    void TearDown() override
    {
        Kernel& kernel = Kernel::GetInstance();
        kernel.SetCurrentGame(nullptr);
        game->Release();
        kernel.Shutdown();
    }
    static ObjectFactory& Factory() { return *Kernel::GetInstance().GetObjectFactory(); }
    uint32_t LevelKey() const { return scene->GetNameKey(); }

    TempDir dir;
    Game*   game = nullptr;
    Scene*  scene = nullptr;
    Object* placed = nullptr;
    Object* runtime = nullptr;
};

// Stores the pair without looking it up, so a test can name an object or a scene that does not
// exist.
AIVariable ObjectValue(uint32_t sceneId, uint32_t objectId)
{
    AIVariable v;
    v.SetObjectIds(sceneId, objectId);
    return v;
}
}

TEST_F(AIVariableGameTest, ObjectValuesResolveThroughTheGame)
{
    AIVariable v;
    // Setting an object stores identifiers: the scene's name key and 5 for placed, but scene 0 for
    // the runtime object, which belongs to no scene.
    AIVariable::SetObject(v, placed);
    EXPECT_EQ(v.GetObjectSceneId(), LevelKey());
    EXPECT_EQ(v.GetObjectId(), 5u);
    AIVariable::SetObject(v, runtime);
    EXPECT_EQ(v.GetObjectSceneId(), 0u);
    AIVariable::SetObject(v, nullptr);
    EXPECT_EQ(v.GetType(), AIVariable::kTypeObject);
    EXPECT_EQ(v.GetObjectId(), 0u);

    struct Case
    {
        uint32_t    sceneId, objectId;
        Object*     expected;
        const char* what;
    };
    const uint32_t level = LevelKey();
    // Scene 0 selects the game's runtime objects, and any other scene identifier has to name a
    // scene of the game that holds the object. So 0x80000010 is found under scene 0 but not under
    // "Level", and 5 the other way round.
    const Case cases[] = {
        {level, 0, nullptr, "identifier 0"},
        {0, 0x80000010u, runtime, "runtime object under scene 0"},
        {level, 5, placed, "object of a loaded scene"},
        {0, 5, nullptr, "scene 0 holds only runtime objects"},
        {level, 0x80000010u, nullptr, "a runtime object that is not in the scene"},
        {0x1234, 5, nullptr, "a scene the game does not hold"},
    };
    for (const Case& c : cases) EXPECT_EQ(AIVariable::GetObject(ObjectValue(c.sceneId, c.objectId)), c.expected) << c.what;

    scene->SetFlag(Scene::kFlagLoaded, false);
    EXPECT_EQ(AIVariable::GetObject(ObjectValue(level, 5)), nullptr) << "scene not loaded";
    // Each state is put back before the next check, so that a null result has one cause only. If
    // the scene stayed unloaded, the last check would pass even with a current game.
    scene->SetFlag(Scene::kFlagLoaded, true);
    runtime->SetActivityFlag(Object::kActivityDestructionPending, true);
    EXPECT_EQ(AIVariable::GetObject(ObjectValue(0, 0x80000010u)), nullptr) << "queued for destruction";
    runtime->SetActivityFlag(Object::kActivityDestructionPending, false);
    Kernel::GetInstance().SetCurrentGame(nullptr);
    EXPECT_EQ(AIVariable::GetObject(ObjectValue(level, 5)), nullptr) << "no current game";
}

TEST_F(AIVariableGameTest, ClearObjectRefClearsValuesNamingTheObject)
{
    // Shares identifier 5 with placed, to show that the identifier alone does not make a match for
    // objects of this kind.
    Object* loose = Factory().CreateObject(0, 5); // same identifier, in no scene
    const uint32_t level = LevelKey();
    // A runtime identifier matches whatever the scene, so {0x777, 0x80000010} is cleared.
    // Otherwise the scene has to match as well: {0x999, 5} stays although placed has identifier 5.
    // An object without a scene clears nothing here, not even a value with scene 0.
    struct Case
    {
        AIVariable  value;
        Object*     object;
        bool        cleared;
        const char* what;
    };
    Case cases[] = {
        {ObjectValue(level, 5), placed, true, "object of its own scene"},
        {ObjectValue(0x999, 5), placed, false, "another scene's identifier"},
        {ObjectValue(level, 5), loose, false, "an object without a scene"},
        {ObjectValue(0, 5), loose, false, "an object without a scene, scene identifier 0"},
        {ObjectValue(level, 0x80000010u), runtime, true, "runtime identifier: at once"},
        {ObjectValue(0x777, 0x80000010u), runtime, true, "runtime identifier, any scene"},
        {ObjectValue(level, 6), placed, false, "another object"},
        {ObjectValue(level, 5), nullptr, false, "no object"},
    };
    for (Case& c : cases)
    {
        // The same value at depth 0, and inside a table inside a hash table, placed as it is
        // (a copy would resolve it).
        AIVariable hash;
        // Builds hash table, then table, then object value, so the call has to go down two levels
        // to reach it.
        AIVariable::SetType(hash, AIVariable::kTypeHashTable);
        hash.GetHashTable()->AddEmpty(String("deep"));
        AIVariable& table = *hash.GetHashTable()->Get(String("deep"));
        AIVariable::SetType(table, AIVariable::kTypeTable);
        table.GetTable()->AddEmpty(true);
        (*table.GetTable())[0].SetObjectIds(c.value.GetObjectSceneId(), c.value.GetObjectId());
        AIVariable::ClearObjectReference(c.value, c.object);
        AIVariable::ClearObjectReference(hash, c.object);
        // Fetched again from the hash table after the call, so the check sees what is stored there
        // now.
        const AIVariable& deep = (*hash.GetHashTable()->Get(String("deep"))->GetTable())[0];
        for (const AIVariable* v : {static_cast<const AIVariable*>(&c.value), &deep})
        {
            EXPECT_EQ(v->GetType(), AIVariable::kTypeObject) << c.what;
            // Every case starts with a non-zero object identifier, so a pair of zeros can only
            // come from clearing. The type stays an object even then.
            EXPECT_EQ(v->GetObjectId() == 0 && v->GetObjectSceneId() == 0, c.cleared) << c.what;
        }
        // Gives back the nested table too, before the next case builds its own.
        AIVariable::SetType(hash, AIVariable::kTypeNil);
    }
    loose->Release();
}

TEST_F(AIVariableGameTest, CopiesAreDeepAndResolveObjectsNow)
{
    // A table holding a table, a hash table, an XML value made from text and one from a
    // template, an object and an empty string.
    AIVariable source;
    AIVariable::SetType(source, AIVariable::kTypeTable);
    AIVariable item;
    AIVariable::SetType(item, AIVariable::kTypeTable);
    // Turns the table made one line above into a plain number, so inner becomes {1.0}.
    item.SetNumber(1.0f);
    AIVariable inner;
    AIVariable::SetType(inner, AIVariable::kTypeTable);
    inner.GetTable()->Add(item);
    source.GetTable()->Add(inner);
    AIVariable hash;
    AIVariable::SetType(hash, AIVariable::kTypeHashTable);
    // The same item is reused as a string; the 1.0 already added to inner is a copy and stays.
    item.SetString("v");
    hash.GetHashTable()->Add(String("k"), item);
    source.GetTable()->Add(hash);
    AIVariable xml;
    AIVariable::SetType(xml, AIVariable::kTypeXML);
    xml.GetXML()->CreateFromString("<a><b/></a>");
    source.GetTable()->Add(xml);
    AIVariable bound;
    AIVariable::SetType(bound, AIVariable::kTypeXML);
    Resource* config = Kernel::GetInstance().GetResourceFactory()->GetResource(6, String("Config"));
    ASSERT_NE(config, nullptr);
    bound.GetXML()->CreateFromTemplate(config);
    // The XML value still reports its template after this reference is given up.
    config->Release();
    source.GetTable()->Add(bound);
    (*source.GetTable())[3].GetXML()->GetDocument().Clear(); // changed after it was made
    AIVariable object;
    AIVariable::SetObject(object, placed);
    source.GetTable()->Add(object);
    item.SetString("");
    source.GetTable()->Add(item);
    // Two different bytes, so that a copy which mixed up the two places would be noticed.
    source.SetFlagByte(0, 0x5A);
    source.SetFlagByte(1, 0xA5);

    AIVariable copy;
    AIVariable::Copy(copy, source);
    EXPECT_EQ(copy.GetFlagByte(0), 0x5A);
    EXPECT_EQ(copy.GetFlagByte(1), 0xA5);
    // Refers to the table inside copy, so it can be used only until copy is given another value
    // further down.
    const AIVariable::Table& c = *copy.GetTable();
    ASSERT_EQ(c.GetCount(), 6u);
    EXPECT_NE(c[0].GetTable(), inner.GetTable());
    EXPECT_FLOAT_EQ((*c[0].GetTable())[0].GetNumber(), 1.0f);
    // Equal content and different addresses together show a deep copy; either check alone would
    // also pass for a shared or a wrong one.
    EXPECT_TRUE(AIVariable::Equals(c[0], (*source.GetTable())[0]));
    EXPECT_TRUE(AIVariable::Equals(c[1], (*source.GetTable())[1]));
    EXPECT_NE(c[1].GetHashTable(), (*source.GetTable())[1].GetHashTable());
    String text;
    c[2].GetXML()->ToString(text);
    EXPECT_NE(text.Find("<b"), String::kNotFound);
    EXPECT_NE(c[2].GetXML(), (*source.GetTable())[2].GetXML());
    // Made again from the template: the change to the source is not in the copy.
    EXPECT_EQ(c[3].GetXML()->GetTemplate(), (*source.GetTable())[3].GetXML()->GetTemplate());
    EXPECT_FALSE(c[3].GetXML()->IsEmpty());
    EXPECT_TRUE((*source.GetTable())[3].GetXML()->IsEmpty());
    EXPECT_EQ(AIVariable::GetObject(c[4]), placed);
    EXPECT_EQ(c[5].GetType(), AIVariable::kTypeString);
    EXPECT_EQ(c[5].GetStringSize(), 0u);

    // Changing the copy leaves the source as it was.
    (*(*copy.GetTable())[0].GetTable())[0].SetNumber(9.0f);
    // The changes are made one level down, inside the nested table and the hash table, where a
    // shallow copy would still share its data with the source.
    copy.GetTable()->operator[](1).GetHashTable()->Get(String("k"))->SetString("changed");
    EXPECT_FLOAT_EQ((*(*source.GetTable())[0].GetTable())[0].GetNumber(), 1.0f);
    EXPECT_STREQ((*source.GetTable())[1].GetHashTable()->Get(String("k"))->GetStringText(), "v");

    // An object value copies what it resolves to at the time: a destroyed object gives 0, 0.
    AIVariable gone = ObjectValue(LevelKey(), 77);
    AIVariable::Copy(copy, gone);
    EXPECT_EQ(copy.GetType(), AIVariable::kTypeObject);
    EXPECT_EQ(copy.GetObjectId(), 0u);
    EXPECT_EQ(copy.GetObjectSceneId(), 0u);
    // Unlike object 77, this one is held by the game, so its identifier comes through the copy.
    AIVariable runtimeElsewhere = ObjectValue(0, 0x80000010u);
    AIVariable::Copy(copy, runtimeElsewhere);
    EXPECT_EQ(copy.GetObjectId(), 0x80000010u);

    // The XML copies of their own.
    AIVariable::CopyXML(copy, *xml.GetXML());
    // Here copy held an object value before; CopyXML made it an XML value with a document of its
    // own.
    EXPECT_NE(copy.GetXML(), xml.GetXML());
    EXPECT_EQ(copy.GetXML()->GetTemplate(), nullptr);
    // Replaces a document made from text by one made from a template. The document cleared earlier
    // was the one in the source table, not the one in bound, and this copy has content.
    AIVariable::CopyXML(copy, *bound.GetXML());
    EXPECT_NE(copy.GetXML()->GetTemplate(), nullptr);
    EXPECT_FALSE(copy.GetXML()->IsEmpty());

    for (AIVariable* v : {&source, &item, &inner, &hash, &xml, &bound, &object, &copy})
        AIVariable::SetType(*v, AIVariable::kTypeNil);
}

TEST_F(AIVariableGameTest, EqualsComparesObjectsByWhatTheyResolveTo)
{
    // The two gone values differ in both identifiers, yet they are equal because each resolves to
    // no object. a and b were made in different ways, from identifiers and from a pointer, but
    // lead to the same object.
    AIVariable a = ObjectValue(LevelKey(), 5), b, gone1 = ObjectValue(LevelKey(), 70), gone2 = ObjectValue(0, 0x80000099u);
    AIVariable::SetObject(b, placed);
    EXPECT_TRUE(AIVariable::Equals(a, b));
    EXPECT_TRUE(AIVariable::Equals(gone1, gone2)); // both name nothing
    EXPECT_FALSE(AIVariable::Equals(a, ObjectValue(0, 0x80000010u)));
}

TEST_F(AIVariableGameTest, XMLValuesStoreTheirResourceNameOrText)
{
    const std::string path = dir.File("value.bin");
    // Writes the value, then reads the file twice: first by hand, a type byte and a string, to
    // show the stored text, and then from the start again through AIVariable::Read. A failed
    // ASSERT in here leaves the lambda only, not the test.
    auto roundTrip = [&](const AIVariable& in, AIVariable& out, std::string* stored) {
        File w;
        ASSERT_TRUE(w.OpenForWrite(path.c_str()));
        AIVariable::Write(in, w);
        ASSERT_TRUE(w.Close());
        File r;
        ASSERT_TRUE(r.OpenForRead(path.c_str()));
        uint8_t type = 0;
        r.ReadUInt8(type);
        String text;
        r.ReadString(text);
        *stored = text.Chars();
        // The look at the text moved the position past the value, and Read needs to begin at the
        // type byte.
        r.SetPosition(0);
        EXPECT_TRUE(AIVariable::Read(out, r));
    };
    AIVariable bound, out;
    AIVariable::SetType(bound, AIVariable::kTypeXML);
    Resource* config = Kernel::GetInstance().GetResourceFactory()->GetResource(6, String("Config"));
    bound.GetXML()->CreateFromTemplate(config);
    config->Release();
    std::string stored;
    roundTrip(bound, out, &stored);
    // Only the name is stored for a value with a template; the document is made again from the
    // resource, which is why the root element is "config" after the read.
    EXPECT_EQ(stored, "Config");
    ASSERT_EQ(out.GetType(), AIVariable::kTypeXML);
    ASSERT_NE(out.GetXML()->GetTemplate(), nullptr);
    EXPECT_TRUE(out.GetXML()->GetTemplate()->GetName() == "Config");
    EXPECT_STREQ(out.GetXML()->GetRootElement()->GetName().Chars(), "config");

    AIVariable unbound;
    AIVariable::SetType(unbound, AIVariable::kTypeXML);
    unbound.GetXML()->CreateFromString("<doc><x/></doc>");
    // Starts the second read from nil, so the missing template checked below cannot be confused
    // with what the first read left in out.
    AIVariable::SetType(out, AIVariable::kTypeNil);
    roundTrip(unbound, out, &stored);
    EXPECT_NE(stored.find("<doc>"), std::string::npos);
    EXPECT_EQ(out.GetXML()->GetTemplate(), nullptr);
    EXPECT_STREQ(out.GetXML()->GetRootElement()->GetName().Chars(), "doc");

    // Stored texts: with "<" a document, without it a resource name; a missing resource
    // gives an empty document.
    struct Case
    {
        const char* text;
        // Tells whether a template is expected after the read. It says nothing about content:
        // "missing.xml" has a template and still an empty document.
        bool        bound;
        bool        empty;
    } cases[] = {{"<r/>", false, false}, {"Config", true, false}, {"missing.xml", true, true}, {"", false, true}};
    for (const Case& c : cases)
    {
        File w;
        ASSERT_TRUE(w.OpenForWrite(path.c_str()));
        // Written by hand in the layout Write uses, a type byte and a string, so that texts can be
        // tried which no value here would store.
        w.WriteUInt8(AIVariable::kTypeXML);
        w.WriteString(String(c.text));
        ASSERT_TRUE(w.Close());
        File r;
        ASSERT_TRUE(r.OpenForRead(path.c_str()));
        AIVariable v;
        AIVariable::Read(v, r);
        ASSERT_EQ(v.GetType(), AIVariable::kTypeXML) << c.text;
        EXPECT_EQ(v.GetXML()->GetTemplate() != nullptr, c.bound) << c.text;
        EXPECT_EQ(v.GetXML()->IsEmpty(), c.empty) << c.text;
        AIVariable::SetType(v, AIVariable::kTypeNil);
    }
    for (AIVariable* v : {&bound, &unbound, &out}) AIVariable::SetType(*v, AIVariable::kTypeNil);
}
