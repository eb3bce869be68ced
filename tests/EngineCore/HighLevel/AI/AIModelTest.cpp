/*
 * Checks what an AIModel does in memory: names derived from its resource name, the scripts and
 * templates it depends on, empty-script flags, and the scan for script API names used by its
 * compiled scripts. Most tests fill the tables by hand and query the model, so script references
 * matter: a table gives back a reference for each script it holds. A test either adds that
 * reference, hands over its own, or clears the tables before the model is released.
 */
#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/ScriptPackage.h"
#include "EngineCore/HighLevel/AI/ScriptPackageList.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/HighLevel/XML/XMLTemplate.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace
{
// The kernel runs in mode 1 for all tests of this fixture and is shut down after each, so a test
// has to release its models and scripts before it ends.
class AIModels : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
    }
    void TearDown() override { kernel.Shutdown(); }

    // A failed creation comes back as null; otherwise the caller owns the one reference.
    AIModel* MakeModel(const char* name)
    {
        AIModel* m = static_cast<AIModel*>(kernel.GetResourceFactory()->CreateResource(kResourceTypeAIModel));
        if (m) m->SetName(String(name));
        return m;
    }
    // A script whose chunk is the compiled form of a lub text (none when text is null).
    Script* MakeScript(const std::string& name, const char* text = nullptr)
    {
        // The source file is written before Load, which turns it into the chunk. The result of
        // Load is not checked, because a script made without text has no file to read. Only the
        // Scripts folder is created, so a name given with a text must not contain a folder.
        if (text)
        {
            std::filesystem::create_directories(dir.File("Resources/Scripts"));
            dir.WriteFile("Resources/Scripts/" + name + ".lub", text);
        }
        Script* s = static_cast<Script*>(kernel.GetResourceFactory()->CreateResource(kResourceTypeScript));
        s->SetName(String(name.c_str()));
        s->Load();
        return s;
    }
    static std::vector<std::string> Names(const ResourceRefList& list)
    {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < list.GetCount(); ++i)
        {
            // 5 is the kind under which scripts are listed, so this helper suits script lists
            // only; a template reference would fail here.
            EXPECT_EQ(list.GetAt(i).kind, 5u);
            out.push_back(list.GetAt(i).name.Chars());
        }
        return out;
    }
    // A model of two states, two functions and two handlers; the model takes one reference on
    // every script it holds and the test keeps its own in `scripts`.
    AIModel* MakeFilledModel()
    {
        AIModel* m = MakeModel("AI/Guard");
        const char* names[] = {"AI/Guard_State_Idle_onEnter", "AI/Guard_State_Idle_onLoop", "AI/Guard_State_Idle_onLeave",
                               "AI/Guard_State_Go_onEnter", "AI/Guard_Function_shoot", "AI/Guard_Function_aim", "AI/Guard_Handler_onHit"};
        for (const char* n : names) scripts.push_back(MakeScript(n));
        // Adds the reference that the model will give back when its tables are emptied. Script 4
        // is held twice, as a function and as a handler, and so ends up with three references
        // including the test's own.
        auto held = [&](int i) {
            scripts[i]->AddRef();
            return scripts[i];
        };
        AIModelState idle, go;
        idle.onEnter = held(0);
        idle.onLoop  = held(1);
        idle.onLeave = held(2);
        go.onEnter   = held(3);
        m->GetStates().Add(String("Idle"), idle);
        m->GetStates().Add(String("Go"), go); // shorter keys sort first
        m->GetFunctions().Add(String("shoot"), held(4));
        m->GetFunctions().Add(String("aim"), held(5));
        AIModelHandler hit, shootToo;
        hit.script      = held(6);
        shootToo.script = held(4); // the function's script serves as a handler too
        m->GetHandlers().Add(String("onHit"), hit);
        m->GetHandlers().Add(String("onShoot"), shootToo);
        return m;
    }
    // Gives back the test's own references. The model has its own, so it can be released before or
    // after this call.
    void ReleaseScripts()
    {
        for (Script* s : scripts) s->Release();
        scripts.clear();
    }

    Kernel&              kernel = Kernel::GetInstance();
    TempDir              dir;
    std::vector<Script*> scripts;
};

// A package of the test's own beside the engine's: the scan reads any descriptor of the list.
class TestObjectPackage : public ScriptPackage
{
public:
    const char* GetName() const override { return "scan"; }
    uint32_t    GetFunctionCount() const override { return 3; }
    uint32_t    GetConstantCount() const override { return 1; }
    const ScriptPackageFunction* GetFunctionAt(uint32_t i) const override { return &kFunctions[i]; }
    const ScriptPackageConstant* GetConstantAt(uint32_t i) const override { return &kConstants[i]; }

    // The entries are static so that their addresses are fixed: the scan's result points at them,
    // and a test compares those pointers.
    static const ScriptPackageFunction kFunctions[3];
    static const ScriptPackageConstant kConstants[1];
};
// The three entries cover different outcomes of the scan: two ordinary names, listed here in the
// reverse of their sorted order, and one of two letters, which is too short to be found.
const ScriptPackageFunction TestObjectPackage::kFunctions[3] = {
    {"setTranslation", nullptr, "", "hObject, x, y, z, kSpace", "", 0},
    {"getTranslation", nullptr, "x, y, z", "hObject, kSpace", "", 0},
    {"id", nullptr, "", "", "", 0},
};
const ScriptPackageConstant TestObjectPackage::kConstants[1] = {{"kGlobalSpace", ScriptPackageConstant::kTypeNumber, 0, 0}};

// Keeps the table's own order, so a comparison with a list checks the sorting as well as the
// contents.
std::vector<std::string> Keys(const AIModel::UsedFunctionTable& t)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < t.GetCount(); ++i) out.push_back(t.GetKeyAt(i).Chars());
    return out;
}
} // namespace

TEST_F(AIModels, ScriptNameAndNamespaceComeFromTheResourceName)
{
    // The name is split at its last '/'. The part before it stays one namespace element even when
    // it holds a '/' itself, as in AI/Boss, and a name ending in '/' leaves an empty script name.
    struct Case
    {
        const char* name;
        const char* scriptName;
        const char* element; // null: no namespace
    } cases[] = {
        {"Guard", "Guard", nullptr},
        {"AI/Guard", "Guard", "AI"},
        {"AI/Boss/Guard", "Guard", "AI/Boss"},
        {"AI/", "", "AI"},
    };
    for (const Case& c : cases)
    {
        AIModel* m = MakeModel(c.name);
        EXPECT_STREQ(m->GetScriptName().Chars(), c.scriptName) << c.name;
        ASSERT_EQ(m->GetNamespace().GetCount(), c.element ? 1u : 0u) << c.name;
        if (c.element) { EXPECT_STREQ(m->GetNamespace()[0].Chars(), c.element) << c.name; }
        // Copying is refused whatever the target name, empty or not.
        EXPECT_FALSE(m->CopyTo(String("Other")));
        EXPECT_FALSE(m->CopyTo(String()));
        m->Release();
    }
}

TEST_F(AIModels, FullResourceNamesTakeTheModelsFolder)
{
    AIModel* characters = MakeModel("Characters/Hero");
    AIModel* bare       = MakeModel("Hero");
    // A name gets the model's folder unless it has a folder of its own, meaning a '/' before its
    // last character. Without a folder on the model, or without a model, the name stays as it is.
    struct Case
    {
        const AIModel* model;
        const char*    name;
        const char*    expected;
    } cases[] = {
        {characters, "Hero", "Characters/Hero"},
        {characters, "Common/Hero", "Common/Hero"},
        {characters, "Hero/", "Characters/Hero/"}, // its only '/' is its last character
        {bare, "Hero", "Hero"},
        {nullptr, "Hero", "Hero"},
    };
    for (const Case& c : cases)
    {
        // Starting from a filled string shows that the result replaces the old content, also where
        // the name is passed on unchanged.
        String out("stale");
        AIModel::MakeFullResourceName(out, String(c.name), c.model);
        EXPECT_STREQ(out.Chars(), c.expected) << c.name;
    }
    characters->Release();
    bare->Release();
}

TEST_F(AIModels, DependenciesListEachScriptOnceInStateFunctionHandlerOrder)
{
    AIModel* m = MakeFilledModel();
    ResourceRefList list;
    EXPECT_TRUE(m->GetDependencies(kResourceTypeScript, list, false));
    // Go comes before Idle because its key is shorter, and a state lists its scripts as enter,
    // loop, leave, leaving out null ones. The handler onShoot adds nothing, since its script is
    // already listed as the function shoot.
    const std::vector<std::string> expected = {
        "AI/Guard_State_Go_onEnter", "AI/Guard_State_Idle_onEnter", "AI/Guard_State_Idle_onLoop", "AI/Guard_State_Idle_onLeave",
        "AI/Guard_Function_aim", "AI/Guard_Function_shoot", "AI/Guard_Handler_onHit"};
    EXPECT_EQ(Names(list), expected);
    // The list is emptied between queries, so entries left from the last one cannot make the next
    // result look right.
    list.Free();
    EXPECT_TRUE(m->GetDependencies(kResourceTypeAll, list, false));
    EXPECT_EQ(Names(list), expected);
    list.Free();
    // The return value tells whether something was found: this model has no textures and no XML
    // variables, so both calls give false.
    EXPECT_FALSE(m->GetDependencies(kResourceTypeTexture, list, false));
    EXPECT_FALSE(m->GetDependencies(kResourceTypeXML, list, false));
    EXPECT_EQ(list.GetCount(), 0u);

    // Only modified scripts, when asked; the model is modified while one of them is.
    EXPECT_FALSE(m->GetDependencies(kResourceTypeAll, list, true));
    EXPECT_FALSE(m->IsModified());
    // Script 5 is aim. Its flag alone is enough to make the model count as modified, though the
    // model itself was not touched.
    scripts[5]->AddFlags(Resource::kFlagModified);
    EXPECT_TRUE(m->IsModified());
    EXPECT_TRUE(m->GetDependencies(kResourceTypeScript, list, true));
    EXPECT_EQ(Names(list), std::vector<std::string>{"AI/Guard_Function_aim"});
    m->Release();
    ReleaseScripts();
}

TEST_F(AIModels, TemplateBoundXMLDefaultsAreDependenciesAndKeepTheModelModified)
{
    std::filesystem::create_directories(dir.File("Resources/XML"));
    dir.WriteFile("Resources/XML/Config.xml", "<config/>");
    // The factory's creation table does not carry XML templates: the test registers them.
    kernel.GetResourceFactory()->SetCreateFunction(kResourceTypeXML, []() -> Resource* {
        XMLTemplate* t = nullptr;
        return XMLTemplate::Create(t) ? t : nullptr;
    });
    Resource* config = kernel.GetResourceFactory()->GetResource(kResourceTypeXML, String("Config"));
    ASSERT_NE(config, nullptr);
    AIModel* m = MakeModel("Guard");
    // The parsed variable has a document but no template, so it must not be listed. The two bound
    // ones share a template, which tests that it is listed once.
    const char* names[] = {"parsed", "boundA", "boundB"};
    for (const char* n : names)
    {
        m->GetVariables().AddEmpty(String(n));
        AIVariable::SetType(m->GetVariables().Get(String(n))->value, AIVariable::kTypeXML);
    }
    m->GetVariables().Get(String("parsed"))->value.GetXML()->CreateFromString("<config/>");
    EXPECT_FALSE(m->IsModified()); // a document of its own names no template

    m->GetVariables().Get(String("boundA"))->value.GetXML()->CreateFromTemplate(config);
    m->GetVariables().Get(String("boundB"))->value.GetXML()->CreateFromTemplate(config);
    ResourceRefList list;
    EXPECT_FALSE(m->GetDependencies(kResourceTypeScript, list, false));
    // Both passes expect the same entry: a bound template is listed even when only modified
    // resources are asked for and the template was not flagged. That is why the model counts as
    // modified below.
    for (bool modifiedOnly : {false, true})
    {
        EXPECT_TRUE(m->GetDependencies(kResourceTypeXML, list, modifiedOnly));
        ASSERT_EQ(list.GetCount(), 1u); // two defaults of one template name it once
        EXPECT_EQ(list.GetAt(0).kind, kResourceTypeXML);
        EXPECT_STREQ(list.GetAt(0).name.Chars(), "Config");
        list.Free();
    }
    EXPECT_TRUE(m->IsModified());
    m->Release();
    config->Release();
}

TEST(ResourceRefList, AddUniqueComparesKindSizeAndBytes)
{
    // A reference is a duplicate only if both kind and name match, and the comparison is
    // case-sensitive. Five of the seven calls add an entry; a default string and an empty one
    // count as the same name.
    ResourceRefList list;
    EXPECT_TRUE(list.AddUnique(5, String("Guard")));
    EXPECT_FALSE(list.AddUnique(5, String("Guard")));
    EXPECT_TRUE(list.AddUnique(6, String("Guard")));
    EXPECT_TRUE(list.AddUnique(5, String("Guards")));
    EXPECT_TRUE(list.AddUnique(5, String("guard")));
    EXPECT_TRUE(list.AddUnique(5, String()));
    EXPECT_FALSE(list.AddUnique(5, String("")));
    EXPECT_EQ(list.GetCount(), 5u);
    list.Free();
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST_F(AIModels, ReleasingCompiledScriptsKeepsTheScripts)
{
    AIModel* m = MakeFilledModel();
    for (Script* s : scripts) s->GetChunk().Append(4, "code");
    // The count is 3 at this point: the test, the function shoot and the handler onShoot.
    // Releasing the compiled code must empty the chunk and leave all three in place.
    const uint32_t refs = scripts[4]->GetRefCount();
    m->ReleaseCompiledScripts();
    for (Script* s : scripts) EXPECT_EQ(s->GetChunk().GetSize(), 0u) << s->GetName().Chars();
    EXPECT_EQ(scripts[4]->GetRefCount(), refs);
    EXPECT_EQ(m->GetRuntimeFlags() & AIModel::kRuntimeScriptsReleased, 1u);
    // New data is added after the release so that a second clearing would be visible; the 4 bytes
    // must survive the next call.
    scripts[0]->GetChunk().Append(4, "more");
    m->ReleaseCompiledScripts(); // a second call does nothing
    EXPECT_EQ(scripts[0]->GetChunk().GetSize(), 4u);

    // Emptying the tables gives every reference back.
    m->EmptyFunctions();
    m->EmptyHandlers();
    m->EmptyStates();
    for (Script* s : scripts) EXPECT_EQ(s->GetRefCount(), 1u) << s->GetName().Chars();
    m->Release();
    ReleaseScripts();
}

TEST_F(AIModels, EngineEventNamesAreNotCustom)
{
    for (const char* name : AIModel::kEngineHandlerNames) EXPECT_FALSE(AIModel::IsCustomHandlerName(String(name))) << name;
    EXPECT_FALSE(AIModel::IsCustomHandlerName(String("onApplicationHasResumed")));
    // The match is exact: another case, a trailing blank or an empty name each make a custom
    // event.
    for (const char* name : {"oninit", "onHit", "", "onInit "}) EXPECT_TRUE(AIModel::IsCustomHandlerName(String(name))) << name;

    LogCapture log;
    // Makes the next allocation fail, so Create has to return null and log an error. The count is
    // set back to 0 afterwards so that no later allocation is affected.
    Memory::FailNextAllocations(1);
    EXPECT_EQ(AIModel::Create(), nullptr);
    Memory::FailNextAllocations(0);
    ASSERT_FALSE(log.Entries().empty());
    EXPECT_EQ(log.Entries()[0].text, "Not enough memory to allocate AIModel");
    EXPECT_EQ(log.Entries()[0].level, 'E');
    EXPECT_EQ(log.Entries()[0].channel, 0u);
}

// The empty-script flags follow the sources: a body of blanks and comments, or no script at
// all, is flagged; a body that does something clears a flag set before; the custom-event bit
// of a handler stays.
TEST_F(AIModels, EmptyScriptFlagsFollowTheSources)
{
    AIModel* m     = MakeModel("M");
    Script*  empty = MakeScript("empty");
    Script*  busy  = MakeScript("busy");
    Script*  blank = MakeScript("blank"); // no source at all: nothing tells it is empty
    empty->SetSource(String("function M.idle ( )\n    -- nothing yet\n\nend\n"));
    busy->SetSource(String("function M.go ( )\n    this.n ( 1 )\nend\n"));
    // Each of the three scripts tests one change: onEnter gains its flag from a body with only a
    // comment, onLoop loses the flag set beforehand, and onLeave gains one for having no script.
    AIModelState s;
    s.onEnter = empty;
    s.onLoop  = busy;
    s.onLeave = nullptr;
    s.flags   = AIModelState::kEmptyOnLoop;
    m->GetStates().Add(String("S"), s);
    AIModelHandler quiet, loud, unread;
    quiet.script  = empty;
    quiet.flags   = AIModelHandler::kCustomEvent;
    loud.script   = busy;
    loud.flags    = AIModelHandler::kEmptyBody;
    unread.script = blank;
    m->GetHandlers().Add(String("onQuiet"), quiet);
    m->GetHandlers().Add(String("onLoud"), loud);
    m->GetHandlers().Add(String("onNone"), unread);
    m->GetHandlers().Add(String("onGone"), AIModelHandler());

    m->UpdateEmptyScriptFlags();
    EXPECT_EQ(m->GetStates().Get(String("S"))->flags, AIModelState::kEmptyOnEnter | AIModelState::kEmptyOnLeave);
    EXPECT_EQ(m->GetHandlers().Get(String("onQuiet"))->flags, AIModelHandler::kCustomEvent | AIModelHandler::kEmptyBody);
    EXPECT_EQ(m->GetHandlers().Get(String("onLoud"))->flags, 0);
    EXPECT_EQ(m->GetHandlers().Get(String("onNone"))->flags, 0);
    EXPECT_EQ(m->GetHandlers().Get(String("onGone"))->flags, AIModelHandler::kEmptyBody);

    // The model took no references here: clear its tables before they are released.
    m->GetStates().Empty(true);
    m->GetHandlers().Empty(true);
    m->Release();
    // These are the only references, one for each script, although empty and busy stood in two
    // tables.
    empty->Release();
    busy->Release();
    blank->Release();
}

TEST_F(AIModels, CollectScriptsSkipsEmptyAndMissingScripts)
{
    AIModel* m = MakeModel("M");
    Script*  a = MakeScript("a");
    Script*  b = MakeScript("b");
    // S1 gives b and a, as its enter script is flagged empty. S2 gives nothing: one script is null
    // and two are flagged. The function f adds b, g is null, h1 adds a, and h2 is flagged. The
    // result is b, a, b, a, with repeats kept, unlike the dependency list.
    AIModelState s1, s2;
    s1.onEnter = a;
    s1.onLoop  = b;
    s1.onLeave = a;
    s1.flags   = AIModelState::kEmptyOnEnter;
    s2.onEnter = nullptr;
    s2.onLoop  = a;
    s2.onLeave = b;
    s2.flags   = AIModelState::kEmptyOnLoop | AIModelState::kEmptyOnLeave;
    m->GetStates().Add(String("S1"), s1);
    m->GetStates().Add(String("S2"), s2);
    m->GetFunctions().Add(String("f"), b);
    m->GetFunctions().Add(String("g"), nullptr);
    AIModelHandler h1, h2;
    h1.script = a;
    h2.script = b;
    h2.flags  = AIModelHandler::kEmptyBody;
    m->GetHandlers().Add(String("h1"), h1);
    m->GetHandlers().Add(String("h2"), h2);

    Array<Script*> list;
    list.Add(b); // emptied first
    EXPECT_TRUE(m->CollectScripts(list));
    const std::vector<Script*> expected = {b, a, b, a};
    EXPECT_EQ(std::vector<Script*>(list.begin(), list.end()), expected);

    // Every state script flagged empty, every handler too and no function: nothing runs.
    m->GetFunctions().Empty(true);
    // Index 0 is S1 and index 1 is S2. Among the handlers only index 0, h1, still needs its flag,
    // because h2 was flagged from the start.
    m->GetStates().GetValueAt(0).flags = 7;
    m->GetStates().GetValueAt(1).flags = 7;
    m->GetHandlers().GetValueAt(0).flags = AIModelHandler::kEmptyBody;
    EXPECT_FALSE(m->CollectScripts(list));
    EXPECT_EQ(list.GetCount(), 0u);
    ScriptPackageList packages;
    // A model with nothing to scan is no failure: the call succeeds and leaves the result empty.
    EXPECT_TRUE(m->CollectUsedAPI(&packages));
    EXPECT_EQ(m->GetUsedFunctions().GetCount(), 0u);

    // The model took no references here: clear its tables before they are released.
    m->GetStates().Empty(true);
    m->GetHandlers().Empty(true);
    m->Release();
    a->Release();
    b->Release();
}

TEST_F(AIModels, UsageScanFindsPackageAndEntryNamesAmongTheChunksWords)
{
    // Declared before the list, so it is destroyed after it; the list refers to this object.
    TestObjectPackage objectPackage;
    ScriptPackageList packages;
    packages.AddUnique(static_cast<ScriptPackage*>(&objectPackage));

    AIModel* m = MakeModel("Scan");
    // The reference from MakeScript passes to the model without an AddRef, so the test must not
    // release these scripts itself.
    auto use = [&](const char* name, const char* text) {
        Script* s = MakeScript(name, text);
        m->GetFunctions().Add(String(name), s);
    };
    // object and setTranslation as two separate constants; kGlobalSpace twice over two scripts.
    use("Scan_Function_a", "local o = scan local f = 'setTranslation' return o, f, scan.kGlobalSpace");
    use("Scan_Function_b", "scan.setTranslation(h, 1, 2, 3, scan.kGlobalSpace) scan.id(h)");
    // The words of all scripts are pooled before the names are looked up. This is why
    // scan.getTranslation is reported below although no script writes the two names together, so
    // the scan may list more than is really called.
    use("Scan_Function_c", "getTranslation(h)"); // no 'scan' here, but another script has it

    EXPECT_TRUE(m->CollectUsedAPI(&packages));
    EXPECT_EQ(Keys(m->GetUsedFunctions()), (std::vector<std::string>{"scan.getTranslation", "scan.setTranslation"}));
    ASSERT_EQ(m->GetUsedConstants().GetCount(), 1u);
    EXPECT_STREQ(m->GetUsedConstants().GetKeyAt(0).Chars(), "scan.kGlobalSpace");
    // Keys are sorted, so index 1 is scan.setTranslation. The entry points at the package and at
    // its own function record rather than at copies.
    const UsedAPIFunction& used = m->GetUsedFunctions().GetValueAt(1);
    EXPECT_EQ(used.package, &objectPackage);
    EXPECT_EQ(used.function, &TestObjectPackage::kFunctions[0]);

    // A null list empties both tables; so does a scan once the chunks are released.
    EXPECT_TRUE(m->CollectUsedAPI(nullptr));
    EXPECT_EQ(m->GetUsedFunctions().GetCount(), 0u);
    EXPECT_TRUE(m->CollectUsedAPI(&packages));
    EXPECT_EQ(m->GetUsedFunctions().GetCount(), 2u);
    m->ReleaseCompiledScripts();
    EXPECT_TRUE(m->CollectUsedAPI(&packages));
    EXPECT_EQ(m->GetUsedFunctions().GetCount(), 0u);
    EXPECT_EQ(m->GetUsedConstants().GetCount(), 0u);
    m->Release();
}

TEST_F(AIModels, UsageScanNeedsBothNames)
{
    TestObjectPackage objectPackage;
    ScriptPackageList packages;
    packages.AddUnique(static_cast<ScriptPackage*>(&objectPackage));
    struct Case
    {
        const char*              text;
        std::vector<std::string> expected;
    } cases[] = {
        {"setTranslation(1)", {}},
        {"scan = 1", {}},
        {"scan.setTranslation(1)", {"scan.setTranslation"}},
        {"scan.id(1)", {}}, // two-letter names are never words
    };
    for (const Case& c : cases)
    {
        // A new model for each case keeps the words of one text out of the next. The script
        // belongs to the model and goes with it.
        AIModel* m = MakeModel("One");
        m->GetFunctions().Add(String("f"), MakeScript("One_Function_f", c.text));
        m->CollectUsedAPI(&packages);
        EXPECT_EQ(Keys(m->GetUsedFunctions()), c.expected) << c.text;
        m->Release();
    }
}
