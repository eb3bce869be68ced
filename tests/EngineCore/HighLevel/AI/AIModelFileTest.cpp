/*
 * Checks how an AIModel is written to its .aim file and read back, in the current layout and in
 * the older ones. A writer helper builds a file field by field for a chosen version, the fixture
 * saves it below a temporary data folder, and a new model loads it and is compared with what was
 * written. The tests share one kernel singleton, which has to be started before a resource is
 * created, and they release the references they hold before it is shut down.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include <filesystem>
#include <string>
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/HighLevel/XML/XMLTemplate.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "support/AIModelFileWriter.h"
#include "support/CostRatio.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace
{
// The factory's creation table does not carry XML templates: the tests register them.
Resource* MakeXMLTemplate()
{
    // Create reports success as a bool and gives the template through t, while the factory calls a
    // plain function that returns the resource; a failed creation therefore becomes null here.
    XMLTemplate* t = nullptr;
    return XMLTemplate::Create(t) ? t : nullptr;
}

// The set-up lives in Start and not in SetUp, so that a test can shut the kernel down and start it
// again in another mode over the same folder. TearDown runs before the members are destroyed, so
// the temporary folder still exists while the kernel shuts down.
class AIModelFiles : public ::testing::Test
{
protected:
    void SetUp() override { Start(1); }
    void TearDown() override { kernel.Shutdown(); }

    // Mode 1 is the normal one for these tests, mode 0 the editing mode. The data path and the XML
    // create function are set after Init, and again with each later Start.
    void Start(int mode)
    {
        ASSERT_TRUE(kernel.Init(mode));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        kernel.GetResourceFactory()->SetCreateFunction(kResourceTypeXML, MakeXMLTemplate);
        std::filesystem::create_directories(dir.File("Resources/XML"));
        std::filesystem::create_directories(dir.File("Resources/AIModels"));
        // Tests that bind XML by name use this template. Its root is called config, which tells a
        // bound object from one parsed out of a doc text.
        dir.WriteFile("Resources/XML/Config.xml", "<config><item v=\"1\"/></config>");
    }

    // A model named name, not loaded.
    AIModel* NewModel(const char* name)
    {
        AIModel* m = static_cast<AIModel*>(kernel.GetResourceFactory()->CreateResource(kResourceTypeAIModel));
        m->SetName(String(name));
        return m;
    }
    // Saves the file where a model without folder is read from, and loads it into a new model.
    AIModel* LoadFile(const AIModelFileWriter& w, const char* name = "Guard")
    {
        // EXPECT is used because the ASSERT macros of gtest return without a value and so cannot
        // stand in a function that returns a pointer. The caller gets the model's reference and
        // must release it. A second call with the same name writes over the first file.
        EXPECT_TRUE(w.Save(dir.File(std::string("Resources/AIModels/") + name + ".aim")));
        AIModel* m = NewModel(name);
        EXPECT_TRUE(m->Load());
        return m;
    }

    // A null script becomes a text, so a comparison with an expected name fails with a readable
    // message instead of reading through a null pointer.
    static std::string ScriptName(const Script* s) { return s ? s->GetName().Chars() : "(null)"; }
    static const AIModelVariable* Var(const AIModel* m, const char* name) { return m->GetVariables().Get(String(name)); }

    Kernel& kernel = Kernel::GetInstance();
    TempDir dir;
};

// One variable entry of the current layout: name, type, first text, then the caller's value.
AIModelFileWriter& BeginVariable(AIModelFileWriter& w, const char* name, uint32_t type, const char* text = "")
{
    // The section is left open on purpose: the caller chains the value, the two bytes and the
    // second text, then closes it with EndSection. Older versions stop earlier or order the fields
    // differently, which is why the tail is not written here.
    return w.BeginSection().Str(name).U32(type).Str(text);
}

// Empty function, state and handler lists of the current layout.
void EndCurrentFile(AIModelFileWriter& w, const char* initialState = "")
{
    // The four fields are the function count, the state count, the initial state's name and the
    // handler count. The name is written even when there are no states, since it is a fixed part
    // of the layout.
    w.U32(0).U32(0).Str(initialState).U32(0);
}

// Fills a model with a variable of each kind, a function, states and a handler, saves it, and
// loads the file into a second model of the same name.
TEST_F(AIModelFiles, SavedModelLoadsBackWhole)
{
    AIModel* saved = NewModel("Guard");
    saved->SetModelFlags(0x55);
    // The returned reference points into the table. Each one is used up before the next add, so
    // the test does not depend on entries staying at their address while the table grows.
    auto add = [&](const char* name) -> AIModelVariable& {
        saved->GetVariables().AddEmpty(String(name));
        return *saved->GetVariables().Get(String(name));
    };
    AIModelVariable& n = add("n");
    n.value.SetNumber(2.5f);
    n.metaText1.Assign(String("speed"));
    n.metaByte1 = 7;
    n.metaByte2 = 9;
    n.metaText2.Assign(String("m/s"));
    add("s").value.SetString("hello");
    add("b").value.SetBoolean(true);
    AIVariable& t = add("t").value;
    // The type has to be set first: it is what gives the value a table that GetTable can return.
    // The hash table and XML values below follow the same order.
    AIVariable::SetType(t, AIVariable::kTypeTable);
    t.GetTable()->AddEmpty(true);
    (*t.GetTable())[0].SetNumber(4.0f);
    AIVariable& h = add("h").value;
    AIVariable::SetType(h, AIVariable::kTypeHashTable);
    // This key makes the count of 0 after the load meaningful: without it the table would be empty
    // whether or not the file dropped its elements.
    h.GetHashTable()->AddEmpty(String("key"));
    AIVariable& bound = add("xb").value;
    AIVariable::SetType(bound, AIVariable::kTypeXML);
    Resource* config = kernel.GetResourceFactory()->GetResource(kResourceTypeXML, String("Config"));
    ASSERT_NE(config, nullptr);
    // The two XML variables cover both sources of a document: xb is tied to a template and comes
    // back tied to the same resource, while xt owns its text and comes back with no template.
    bound.GetXML()->CreateFromTemplate(config);
    AIVariable& text = add("xt").value;
    AIVariable::SetType(text, AIVariable::kTypeXML);
    text.GetXML()->CreateFromString("<doc a=\"1\"/>");
    AIVariable::SetType(add("nil").value, AIVariable::kTypeNil);

    // The function is saved with a null script. The script found after the load was therefore not
    // carried over from this model but asked for by a name built from the model and function
    // names.
    saved->GetFunctions().Add(String("shoot"), nullptr);
    AIModelState idle, go;
    idle.flags = AIModelState::kEmptyOnLoop | AIModelState::kEmptyOnLeave;
    saved->GetStates().Add(String("Idle"), idle);
    saved->GetStates().Add(String("Go"), go);
    saved->SetInitialState(String("Idle"));
    AIModelHandler hit;
    hit.flags = AIModelHandler::kEmptyBody | AIModelHandler::kCustomEvent;
    saved->GetHandlers().Add(String("onHit"), hit);
    ASSERT_TRUE(saved->Save());

    AIModel* m = NewModel("Guard");
    ASSERT_TRUE(m->Load());
    EXPECT_EQ(m->GetModelFlags(), 0x55u);
    // The eight are n, s, b, t, h, xb, xt and nil; a nil variable is stored like the others and
    // keeps its place in the table.
    ASSERT_EQ(m->GetVariables().GetCount(), 8u);
    const AIModelVariable* loadedN = Var(m, "n");
    EXPECT_EQ(loadedN->value.GetNumber(), 2.5f);
    EXPECT_STREQ(loadedN->metaText1.Chars(), "speed");
    EXPECT_EQ(loadedN->metaByte1, 7);
    EXPECT_EQ(loadedN->metaByte2, 9);
    EXPECT_STREQ(loadedN->metaText2.Chars(), "m/s");
    EXPECT_STREQ(Var(m, "s")->value.GetStringText(), "hello");
    EXPECT_TRUE(Var(m, "b")->value.GetBoolean());
    ASSERT_NE(Var(m, "t")->value.GetTable(), nullptr);
    ASSERT_EQ(Var(m, "t")->value.GetTable()->GetCount(), 1u);
    EXPECT_EQ((*Var(m, "t")->value.GetTable())[0].GetNumber(), 4.0f);
    ASSERT_NE(Var(m, "h")->value.GetHashTable(), nullptr);
    EXPECT_EQ(Var(m, "h")->value.GetHashTable()->GetCount(), 0u); // defaults of this type come back empty
    EXPECT_EQ(Var(m, "xb")->value.GetXML()->GetTemplate(), config);
    EXPECT_FALSE(Var(m, "xb")->value.GetXML()->IsEmpty());
    EXPECT_EQ(Var(m, "xt")->value.GetXML()->GetTemplate(), nullptr);
    EXPECT_STREQ(Var(m, "xt")->value.GetXML()->GetRootElement()->GetName().Chars(), "doc");
    EXPECT_TRUE(Var(m, "nil")->value.IsNil());

    EXPECT_EQ(ScriptName(*m->GetFunctions().Get(String("shoot"))), "Guard_Function_shoot");
    const AIModelState* loadedIdle = m->GetStates().Get(String("Idle"));
    EXPECT_EQ(loadedIdle->flags, idle.flags);
    EXPECT_EQ(ScriptName(loadedIdle->onEnter), "Guard_State_Idle_onEnter");
    EXPECT_EQ(ScriptName(loadedIdle->onLoop), "Guard_State_Idle_onLoop");
    EXPECT_EQ(ScriptName(loadedIdle->onLeave), "Guard_State_Idle_onLeave");
    EXPECT_EQ(m->GetStates().Get(String("Go"))->flags, 0);
    EXPECT_STREQ(m->GetInitialState().Chars(), "Idle");
    EXPECT_EQ(m->GetHandlers().Get(String("onHit"))->flags, hit.flags);
    EXPECT_EQ(ScriptName(m->GetHandlers().Get(String("onHit"))->script), "Guard_Handler_onHit");

    // Saving the loaded model writes the same bytes.
    const std::string first = dir.ReadFile("Resources/AIModels/Guard.aim");
    // The first bytes are read before this call because it writes to the same path. Equal bytes
    // also show what the file leaves out: h held a key in the first save and none in the second,
    // and shoot had a null script in the first and a real one in the second.
    ASSERT_TRUE(m->Save());
    EXPECT_EQ(dir.ReadFile("Resources/AIModels/Guard.aim"), first);
    m->Release();
    saved->Release();
    config->Release();
}

TEST_F(AIModelFiles, ScriptsAreNamedAfterTheModelsResourceName)
{
    // The leading values are the model flags, no variables and one function. States then add a
    // flag byte to their name, the initial state's name follows their list, and handlers also
    // carry a name and a flag byte.
    AIModelFileWriter w(10);
    w.U32(0).U32(0).U32(1).BeginSection().Str("shoot").EndSection();
    w.U32(1).BeginSection().Str("Idle").U8(0).EndSection().Str("Idle");
    w.U32(1).BeginSection().Str("onHit").U8(0).EndSection();
    // A model in a folder reads its file from that folder's resources.
    ASSERT_TRUE(w.Save(dir.File("AI/Resources/AIModels/Guard.aim")));
    // The folder moves in front of Resources for the file, giving AI/Resources/AIModels/Guard.aim,
    // yet stays in front of the script names. Building those from the short name Guard would let
    // models of two folders share scripts.
    AIModel* m = NewModel("AI/Guard");
    ASSERT_TRUE(m->Load());
    EXPECT_EQ(ScriptName(*m->GetFunctions().Get(String("shoot"))), "AI/Guard_Function_shoot");
    EXPECT_EQ(ScriptName(m->GetStates().Get(String("Idle"))->onLeave), "AI/Guard_State_Idle_onLeave");
    EXPECT_EQ(ScriptName(m->GetHandlers().Get(String("onHit"))->script), "AI/Guard_Handler_onHit");
    m->Release();
}

TEST_F(AIModelFiles, OldVersionsReadTheirOwnLayout)
{
    // A version 5 table keeps no elements and its entry ends with its first text; the bytes
    // after it belong to nobody and are skipped.
    {
        // Version 5 starts with the model flags, as the current layout does, but its entries have
        // no meta bytes and no second text. The loaded model must show these as 0 and empty. The
        // closing of each section is what lets the reader find b after the extra bytes of a.
        AIModelFileWriter w(5);
        w.U32(0x11).U32(3);
        BeginVariable(w, "a", AIVariable::kTypeTable, "list").U32(2).U8(1).U8(2).EndSection();
        BeginVariable(w, "b", AIVariable::kTypeNumber).F32(3.0f).EndSection();
        BeginVariable(w, "x", AIVariable::kTypeXML).Str("<doc/>").EndSection(); // no value before version 8
        EndCurrentFile(w);
        AIModel* m = LoadFile(w);
        EXPECT_EQ(m->GetModelFlags(), 0x11u);
        const AIModelVariable* a = Var(m, "a");
        ASSERT_NE(a->value.GetTable(), nullptr);
        EXPECT_EQ(a->value.GetTable()->GetCount(), 0u);
        EXPECT_STREQ(a->metaText1.Chars(), "list");
        EXPECT_EQ(a->metaByte1, 0);
        EXPECT_EQ(a->metaByte2, 0);
        EXPECT_TRUE(a->metaText2.IsEmpty());
        EXPECT_EQ(Var(m, "b")->value.GetNumber(), 3.0f);
        EXPECT_TRUE(Var(m, "x")->value.GetXML()->IsEmpty());
        m->Release();
    }
    // Version 8: states hold only their names and get flag 0; an XML text is always parsed.
    {
        AIModelFileWriter w(8);
        w.U32(0).U32(2);
        BeginVariable(w, "x", AIVariable::kTypeXML).Str("<doc/>").U8(0).U8(0).Str("").EndSection();
        // Config is a template that exists, so a null template after the load proves that this
        // version does not look the name up. The same text in a version 10 file binds the variable
        // to the template.
        BeginVariable(w, "y", AIVariable::kTypeXML).Str("Config").U8(0).U8(0).Str("").EndSection();
        // Unlike version 10, a state section here ends after its name. Reading a flag byte anyway
        // would run past the section, so the flags are expected to be 0.
        w.U32(0).U32(2).BeginSection().Str("Idle").EndSection().BeginSection().Str("Run").EndSection().Str("Run").U32(0);
        AIModel* m = LoadFile(w);
        EXPECT_EQ(m->GetStates().Get(String("Idle"))->flags, 0);
        EXPECT_EQ(m->GetStates().Get(String("Run"))->flags, 0);
        EXPECT_STREQ(m->GetInitialState().Chars(), "Run");
        EXPECT_FALSE(Var(m, "x")->value.GetXML()->IsEmpty());
        EXPECT_EQ(Var(m, "y")->value.GetXML()->GetTemplate(), nullptr);
        m->Release();
    }
}

TEST_F(AIModelFiles, CurrentXMLTextsAreMarkupOrTemplateNames)
{
    // A template whose name holds '<' is loaded, yet a text holding '<' is parsed.
    dir.WriteFile("Resources/XML/a<b.xml", "<other/>");
    // Loading the template first makes the name resolvable. If the reader tried names before
    // looking for '<', the markup entry would bind to this resource, which the null template and
    // the reference count below rule out.
    Resource* odd = kernel.GetResourceFactory()->GetResource(kResourceTypeXML, String("a<b"));
    ASSERT_NE(odd, nullptr);
    AIModelFileWriter w(10);
    w.U32(0).U32(4);
    const char* texts[][2] = {{"markup", "a<b"}, {"bound", "Config"}, {"missing", "Nothing"}, {"empty", ""}};
    for (auto& t : texts) BeginVariable(w, t[0], AIVariable::kTypeXML).Str(t[1]).U8(0).U8(0).Str("").EndSection();
    EndCurrentFile(w);
    LogCapture log;
    AIModel*   m = LoadFile(w);
    const XMLObject* markup = Var(m, "markup")->value.GetXML();
    EXPECT_EQ(markup->GetTemplate(), nullptr);
    EXPECT_TRUE(markup->IsEmpty()); // parsed (and not a document), not bound to the template
    // The one reference is the test's own; a binding made by the load would show up as a second.
    EXPECT_EQ(odd->GetRefCount(), 1u);
    const XMLObject* bound = Var(m, "bound")->value.GetXML();
    ASSERT_NE(bound->GetTemplate(), nullptr);
    EXPECT_STREQ(bound->GetTemplate()->GetName().Chars(), "Config");
    EXPECT_STREQ(bound->GetRootElement()->GetName().Chars(), "config");
    EXPECT_TRUE(Var(m, "missing")->value.GetXML()->IsEmpty()); // a template without file has no text
    EXPECT_TRUE(Var(m, "empty")->value.GetXML()->IsEmpty());
    m->Release();
    odd->Release();
}

TEST_F(AIModelFiles, NewerVersionsReadAsTheCurrentOneAfterAWarning)
{
    // Version 12 lies above the 10 that the other tests write as the current layout. The fields
    // are those of version 10, so correct values after the load show which layout was chosen.
    AIModelFileWriter w(12);
    w.U32(3).U32(1);
    BeginVariable(w, "n", AIVariable::kTypeNumber).F32(1.5f).U8(1).U8(2).Str("z").EndSection();
    EndCurrentFile(w);
    // The capture has to exist before the load, because the warning is logged while the file is
    // read.
    LogCapture log;
    AIModel*   m = LoadFile(w);
    EXPECT_TRUE(log.Contains("Trying to load resource file 'Guard' which has been saved in a more recent format"));
    EXPECT_EQ(m->GetModelFlags(), 3u);
    EXPECT_EQ(Var(m, "n")->value.GetNumber(), 1.5f);
    EXPECT_STREQ(Var(m, "n")->metaText2.Chars(), "z");
    m->Release();
}

TEST_F(AIModelFiles, FirstEntryOfANameWinsAndTheOtherLetsItsScriptGo)
{
    // The file repeats shoot and Idle, and its variable kept meets one already in the model. The
    // flags 1 and 2 on the two Idle entries tell which of them stayed, and the initial state names
    // a state that is not in the list.
    AIModelFileWriter w(10);
    w.U32(0).U32(1);
    BeginVariable(w, "kept", AIVariable::kTypeNumber).F32(9.0f).U8(0).U8(0).Str("").EndSection();
    w.U32(2).BeginSection().Str("shoot").EndSection().BeginSection().Str("shoot").EndSection();
    w.U32(2).BeginSection().Str("Idle").U8(1).EndSection().BeginSection().Str("Idle").U8(2).EndSection();
    w.Str("Elsewhere");
    w.U32(0);
    // The variable table is not emptied by a load: a variable already there keeps its value.
    ASSERT_TRUE(w.Save(dir.File("Resources/AIModels/Guard.aim")));
    AIModel* m = NewModel("Guard");
    m->GetVariables().AddEmpty(String("kept"));
    m->GetVariables().AddEmpty(String("mine"));
    ASSERT_TRUE(m->Load());
    // The two are kept and mine: the file's kept adds no entry, and its 9 does not replace the 0
    // already there.
    EXPECT_EQ(m->GetVariables().GetCount(), 2u);
    EXPECT_EQ(Var(m, "kept")->value.GetNumber(), 0.0f);

    EXPECT_EQ(m->GetFunctions().GetCount(), 1u);
    Script* shoot = *m->GetFunctions().Get(String("shoot"));
    ASSERT_NE(shoot, nullptr);
    EXPECT_EQ(shoot->GetRefCount(), 1u); // the model's reference only
    EXPECT_EQ(m->GetStates().Get(String("Idle"))->flags, 1);
    EXPECT_EQ(m->GetStates().Get(String("Idle"))->onEnter->GetRefCount(), 1u);
    EXPECT_TRUE(m->GetInitialState().IsEmpty()); // it named no state
    m->Release();
    // Releasing the model gave back the last reference, so the factory no longer knows the script.
    // Had the second shoot entry held on to its own reference, the script would still be found.
    EXPECT_EQ(kernel.GetResourceFactory()->FindResource(kResourceTypeScript, String("Guard_Function_shoot")), nullptr);
}

TEST_F(AIModelFiles, ListsLoadInTheSameTimeWhateverTheOrderOfTheirNames)
{
    // 20,000 variables and 1,000 handlers named in ascending and in descending order: the
    // same tables come out, in the same time within a constant.
    auto file = [](bool descending) {
        // Both files hold the same entries and differ in order alone. For a descending file, k = 0
        // gives v19999 with the value 19999, so a name and its value agree in either order.
        AIModelFileWriter w(10);
        auto name = [descending](const char* prefix, uint32_t k, uint32_t n) {
            char text[16];
            // Padding to five digits gives all names of a list the same length, so the order of
            // the keys is the numeric order even in a table that puts shorter keys first. The
            // longest text, onH and five digits, needs 9 of the 16 bytes with its terminator.
            std::snprintf(text, sizeof text, "%s%05u", prefix, descending ? n - 1 - k : k);
            return std::string(text);
        };
        w.U32(0).U32(20000);
        for (uint32_t k = 0; k < 20000; ++k)
        {
            const std::string v = name("v", k, 20000);
            BeginVariable(w, v.c_str(), AIVariable::kTypeNumber).F32(float(descending ? 19999 - k : k)).U8(0).U8(0).Str("").EndSection();
        }
        w.U32(0).U32(0).Str("").U32(1000);
        for (uint32_t k = 0; k < 1000; ++k) w.BeginSection().Str(name("onH", k, 1000)).U8(2).EndSection();
        return w;
    };
    // The summary holds the two counts, every 997th variable with its value and every 99th handler
    // name. It leaves out the model's name so that the Up and Down texts can be compared. Building
    // and saving the file fall inside the measured time too, equally for both orders.
    auto load = [&](const char* model, bool descending, std::string& text) {
        AIModel* m = LoadFile(file(descending), model);
        text = std::to_string(m->GetVariables().GetCount()) + " " + std::to_string(m->GetHandlers().GetCount());
        for (uint32_t i = 0; i < m->GetVariables().GetCount(); i += 997)
            text += " " + std::string(m->GetVariables().GetKeyAt(i).Chars()) + "=" +
                    std::to_string(int(m->GetVariables().GetValueAt(i).value.GetNumber()));
        for (uint32_t i = 0; i < m->GetHandlers().GetCount(); i += 99) text += " " + std::string(m->GetHandlers().GetKeyAt(i).Chars());
        m->Release();
    };
    std::string up, down;
    const double ascending  = CostRatio::Seconds([&] { load("Up", false, up); });
    const double descending = CostRatio::Seconds([&] { load("Down", true, down); });
    EXPECT_EQ(down, up);
    // The inner find gives the first space and the outer one the second, at position 10, so the
    // cut keeps exactly the two counts.
    EXPECT_EQ(up.substr(0, up.find(' ', up.find(' ') + 1)), "20000 1000");
    // Index 997 must hold v00997: the table is in key order, not in the order of the file. This is
    // the second sample taken.
    EXPECT_NE(up.find(" v00997=997"), std::string::npos) << up.substr(0, 80);
    EXPECT_TRUE(CostRatio::Check("model lists of 20,000 variables and 1,000 handlers", ascending, descending, 1.0));
}

TEST_F(AIModelFiles, SaveNeedsANameAndTheSaveableFlag)
{
    LogCapture log;
    AIModel*   unnamed = NewModel("");
    EXPECT_FALSE(unnamed->Save());
    EXPECT_TRUE(log.Contains("Trying to save a resource with no file name"));
    AIModel* fixed = NewModel("Fixed");
    fixed->ClearFlags(Resource::kFlagSaveable);
    EXPECT_FALSE(fixed->Save());
    EXPECT_TRUE(log.Contains("Trying to save a resource that cannot be saved"));
    // Start has already created the folder, so the file is absent because Save refused and not
    // because there was nowhere to write it.
    EXPECT_FALSE(std::filesystem::exists(dir.File("Resources/AIModels/Fixed.aim")));
    unnamed->Release();
    fixed->Release();
}

TEST_F(AIModelFiles, ReloadEmptiesTheTablesAndReadsTheFileAgain)
{
    AIModelFileWriter w(10);
    w.U32(0x20).U32(1);
    BeginVariable(w, "n", AIVariable::kTypeNumber).F32(1.0f).U8(0).U8(0).Str("").EndSection();
    w.U32(1).BeginSection().Str("shoot").EndSection();
    w.U32(1).BeginSection().Str("Idle").U8(0).EndSection().Str("Idle");
    w.U32(0);
    AIModel* m = LoadFile(w);
    // Every part changed here differs from the file: the value 5 against 1, an additional
    // variable, a handler where the file has none, and flags 0x21 against 0x20. A plain Load would
    // keep the value 5; Reload empties the tables first, so 1 comes back.
    m->GetVariables().Get(String("n"))->value.SetNumber(5.0f);
    m->GetVariables().AddEmpty(String("extra"));
    m->GetHandlers().Add(String("onHit"), AIModelHandler());
    m->SetModelFlags(0x21);
    EXPECT_TRUE(m->Reload());
    EXPECT_EQ(m->GetVariables().GetCount(), 1u);
    EXPECT_EQ(Var(m, "n")->value.GetNumber(), 1.0f);
    EXPECT_EQ(m->GetHandlers().GetCount(), 0u);
    EXPECT_EQ(m->GetFunctions().GetCount(), 1u);
    EXPECT_EQ(m->GetModelFlags(), 0x20u);

    // Without its file the tables stay empty; the names and the initial state are kept.
    std::filesystem::remove(dir.File("Resources/AIModels/Guard.aim"));
    // The successful reload put the flags back to 0x20. Changing them again shows that a failed
    // one leaves them alone although it has emptied the tables.
    m->SetModelFlags(0x21);
    EXPECT_FALSE(m->Reload());
    EXPECT_EQ(m->GetVariables().GetCount(), 0u);
    EXPECT_EQ(m->GetFunctions().GetCount(), 0u);
    EXPECT_EQ(m->GetStates().GetCount(), 0u);
    EXPECT_STREQ(m->GetInitialState().Chars(), "Idle");
    EXPECT_EQ(m->GetModelFlags(), 0x21u);
    EXPECT_STREQ(m->GetScriptName().Chars(), "Guard");
    m->Release();
}

TEST_F(AIModelFiles, DamagedCountsAndTypeCodesReadNoMoreThanTheData)
{
    // A type code above 7 gives nil and no value, in both layouts; a count beyond the data
    // stops at the data.
    AIModelFileWriter w(10);
    // The count claims over four billion variables while two follow. The reader has to stop after
    // the second and take the lists behind it as empty.
    w.U32(0).U32(0xFFFFFFFF);
    // The low byte of 0x104 is 4, which lies within the valid codes. Only a test of the whole
    // 32-bit value turns this entry into nil; the next entry still reads correctly because the
    // section ends where it should.
    BeginVariable(w, "odd", 0x104).U32(1).U8(0).U8(0).Str("").EndSection();
    BeginVariable(w, "n", AIVariable::kTypeNumber).F32(2.0f).U8(0).U8(0).Str("").EndSection();
    AIModel* m = LoadFile(w);
    EXPECT_TRUE(Var(m, "odd")->value.IsNil());
    EXPECT_EQ(Var(m, "n")->value.GetNumber(), 2.0f);
    EXPECT_EQ(m->GetVariables().GetCount(), 2u);
    EXPECT_EQ(m->GetFunctions().GetCount(), 0u);
    m->Release();

    // Version 3 has no model flags, so the file opens with the count of its first variable list.
    // Its entries put their single byte before the value, and a table has no data after that byte.
    AIModelFileWriter old(3);
    old.U32(2).BeginSection().Str("odd").U32(0x104).Str("").U8(0).U32(0).EndSection();
    old.BeginSection().Str("t").U32(AIVariable::kTypeTable).Str("").U8(0).EndSection();
    // The second list claims far more functions than the one that follows. That one is kept, and
    // the lists after it come out empty.
    old.U32(0x7FFFFFFF).BeginSection().Str("f").U8(0).EndSection();
    AIModel* o = LoadFile(old, "Old");
    EXPECT_TRUE(Var(o, "odd")->value.IsNil());
    EXPECT_EQ(Var(o, "t")->value.GetType(), AIVariable::kTypeTable);
    EXPECT_EQ(Var(o, "t")->value.GetTable()->GetCount(), 0u);
    EXPECT_EQ(o->GetFunctions().GetCount(), 1u);
    EXPECT_EQ(o->GetStates().GetCount(), 0u);
    o->Release();
}

// ---------------------------------------------------------------- versions 0 to 4

// A file of the old layout: list A (one variable), B (one base function), C (one base state,
// then the initial state), D (one variable), E (one meta function), F (handlers).
struct LegacyFile
{
    uint8_t version;
    AIModelFileWriter w;
    // Of the old versions only version 4 has model flags, placed ahead of the first list.
    explicit LegacyFile(uint8_t v) : version(v), w(v)
    {
        if (version == 4) w.U32(0x99);
    }
    // Versions 0 and 1 carry additional texts in their functions, states and handlers: one each
    // for a function and a handler, four for a state.
    bool Extra() const { return version < 2; }
    void Variables(const char* name, float value)
    {
        w.U32(1).BeginSection().Str(name).U32(AIVariable::kTypeNumber).Str("note").U8(5).F32(value).EndSection();
    }
    void Functions(const char* name, bool base)
    {
        // The base list has one more byte than the meta list, so the caller must say which of the
        // two it is writing. The count of 1 is part of the call.
        w.U32(1).BeginSection().Str(name);
        if (base) w.U8(1);
        if (Extra()) w.Str("old text");
        w.EndSection();
    }
    void States(const char* name, const char* initial)
    {
        w.U32(1).BeginSection().Str(name);
        if (Extra()) w.Str("1").Str("2").Str("3").Str("4");
        // The initial state's name stands outside the section, after the whole list, and is
        // written once.
        w.EndSection().Str(initial);
    }
    // Writes no count, unlike the methods above, so the caller must write the number of handlers
    // first. The flag byte exists from version 3 on.
    void Handler(const char* name, uint8_t flags)
    {
        w.BeginSection().Str(name);
        if (Extra()) w.Str("old text");
        if (version >= 3) w.U8(flags);
        w.EndSection();
    }
};

// The calls must keep this order, since the lists have no tags and are told apart by position
// alone. The names repeated in the later lists test which entry wins.
LegacyFile MakeLegacy(uint8_t version)
{
    LegacyFile f(version);
    f.Variables("speed", 1.0f);
    f.Functions("shoot", true);
    f.States("Idle", "Idle");
    f.Variables("speed", 2.0f); // the first list's value stays
    f.Functions("shoot", false);  // the base function stays
    f.w.U32(2);
    f.Handler("onEnterFrame", 4);
    f.Handler("onHit", 0);
    return f;
}

TEST_F(AIModelFiles, OldLayoutsOfEveryVersion)
{
    struct Case
    {
        uint8_t  version;
        uint32_t flags;
        uint8_t  frameFlags, hitFlags;
    };
    // Versions 0 to 2 derive the custom-event flag from the name; 3 and 4 store the byte.
    const Case cases[] = {{0, 0, 0, 2}, {1, 0, 0, 2}, {2, 0, 0, 2}, {3, 0, 4, 0}, {4, 0x99, 4, 0}};
    // In version 2, onHit gets 2 because it is no engine event, while onEnterFrame gets 0. In
    // version 3 the stored bytes 4 and 0 are taken as they are, so onHit stays 0 in spite of its
    // name.
    for (const Case& c : cases)
    {
        // The cast makes the trace print a number; an unsigned byte would be printed as a
        // character.
        SCOPED_TRACE(int(c.version));
        const std::string name = "Old" + std::to_string(c.version);
        AIModel* m = LoadFile(MakeLegacy(c.version).w, name.c_str());
        EXPECT_EQ(m->GetModelFlags(), c.flags);
        ASSERT_NE(Var(m, "speed"), nullptr);
        EXPECT_EQ(Var(m, "speed")->value.GetNumber(), 1.0f);
        EXPECT_STREQ(Var(m, "speed")->metaText1.Chars(), "note");
        ASSERT_EQ(m->GetFunctions().GetCount(), 1u);
        // The player's mode asks for the scripts by their old names.
        EXPECT_EQ(ScriptName(*m->GetFunctions().Get(String("shoot"))), name + "_BaseFunction_shoot");
        const AIModelState* idle = m->GetStates().Get(String("Idle"));
        ASSERT_NE(idle, nullptr);
        EXPECT_EQ(idle->flags, 0);
        EXPECT_EQ(ScriptName(idle->onEnter), name + "_BaseState_Idle_onEnter");
        EXPECT_EQ(ScriptName(idle->onLoop), name + "_BaseState_Idle_onLoop");
        EXPECT_EQ(ScriptName(idle->onLeave), name + "_BaseState_Idle_onLeave");
        EXPECT_STREQ(m->GetInitialState().Chars(), "Idle");
        ASSERT_EQ(m->GetHandlers().GetCount(), 2u);
        EXPECT_EQ(m->GetHandlers().Get(String("onEnterFrame"))->flags, c.frameFlags);
        EXPECT_EQ(m->GetHandlers().Get(String("onHit"))->flags, c.hitFlags);
        EXPECT_EQ(ScriptName(m->GetHandlers().Get(String("onHit"))->script), name + "_MetaHandler_onHit");
        m->Release();
    }
}

TEST_F(AIModelFiles, OldLayoutMetaFunctionsTakeTheirOldNames)
{
    LegacyFile f(3);
    // The zeros stand for the two variable lists, the base functions and the states, with the
    // initial state's name between them. With no states in the file, Nowhere matches nothing and
    // the initial state ends up empty.
    f.w.U32(0).U32(0).U32(0).Str("Nowhere").U32(0);
    f.Functions("aim", false);
    f.w.U32(0);
    AIModel* m = LoadFile(f.w, "Old");
    EXPECT_EQ(ScriptName(*m->GetFunctions().Get(String("aim"))), "Old_MetaFunction_aim");
    EXPECT_TRUE(m->GetInitialState().IsEmpty());
    m->Release();
}

TEST_F(AIModelFiles, OldLayoutInEditingModeKeepsNullScripts)
{
    // Mode 0 copies each old script to its current name; this platform cannot rename files,
    // so the copy fails and the entries keep no script.
    kernel.Shutdown();
    // The first kernel was started by SetUp in mode 1, so it is shut down before this one starts;
    // TearDown then ends the second. Start does not create the script folder, which is why the
    // test does.
    Start(0);
    std::filesystem::create_directories(dir.File("Resources/Scripts"));
    dir.WriteFile("Resources/Scripts/Old_BaseFunction_shoot.lub", "x = 1");
    AIModel* m = LoadFile(MakeLegacy(1).w, "Old");
    ASSERT_EQ(m->GetFunctions().GetCount(), 1u);
    // Get returns a pointer to the entry, and the entry is itself a pointer. The function is
    // therefore present in the table, and only its script is null.
    EXPECT_EQ(*m->GetFunctions().Get(String("shoot")), nullptr);
    EXPECT_EQ(m->GetStates().Get(String("Idle"))->onEnter, nullptr);
    EXPECT_EQ(m->GetHandlers().Get(String("onHit"))->script, nullptr);
    EXPECT_EQ(Var(m, "speed")->value.GetNumber(), 1.0f);
    EXPECT_FALSE(std::filesystem::exists(dir.File("Resources/Scripts/Old_Function_shoot.lub")));
    m->Release();
}
} // namespace
