/*
 * Tests the xml script package: its documents, elements and attributes, their text form, XML
 * resources, and transfers through the cache. The fixture installs the package behind two
 * adapters, and the global X selects which of them a script calls. Most behaviour sits in one
 * table of Lua snippets whose results are turned into text and compared, each run directly through
 * both adapters and once from a model's handler. FakeCache replaces the kernel's cache hooks with
 * a map in memory, so the last test can set the progress and the content of a transfer by hand and
 * watch the document's status follow.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include <filesystem>
#include <lua.hpp>
#include <map>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/HighLevel/XML/XMLTemplate.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/AIScriptKit.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "NativeEntryProbe.h"
#include "PackageLookup.h"

namespace
{
using NativeEntryProbe::EntryAt;
using NativeEntryProbe::HandleAt;
using NativeEntryProbe::Host;

// The order is part of the test: the descriptor test compares the package's function at index i
// with the name at index i here. A new entry must therefore be added at the place it has in the
// package.
const char* const kEntries[] = {"getRootElement",
                                "getElementName",
                                "setElementName",
                                "getElementValue",
                                "setElementValue",
                                "getElementChildCount",
                                "getElementChildAt",
                                "getElementAttributeCount",
                                "getElementAttributeAt",
                                "getElementAttributeWithName",
                                "getElementParent",
                                "getElementFirstChild",
                                "getElementNextSibling",
                                "getElementFirstChildWithName",
                                "getElementNextSiblingWithName",
                                "appendElementChild",
                                "insertElementChildAt",
                                "appendElementChildElement",
                                "insertElementChildElementAt",
                                "removeElementChildAt",
                                "removeElementChild",
                                "appendElementAttribute",
                                "removeElementAttributeAt",
                                "removeElementAttribute",
                                "getAttributeName",
                                "setAttributeName",
                                "getAttributeValue",
                                "setAttributeValue",
                                "empty",
                                "toString",
                                "createFromString",
                                "createFromResource",
                                "send",
                                "receive",
                                "getSendStatus",
                                "getReceiveStatus",
                                "newInstance",
                                "copy"};
constexpr size_t kEntryCount = sizeof kEntries / sizeof *kEntries;

// refs(d): the reference count of the resource a document is bound to, nil for none.
int Refs(lua_State* lua)
{
    const AIScriptHost::HandleEntry* entry = EntryAt(lua, 1);
    // Only the low byte of kind tells what the handle names, so the rest is masked off before the
    // comparison. No entry, or one of another kind, leaves document null and the script gets nil.
    const XMLObject* document = entry && (entry->kind & 0xFF) == AIScriptHost::kHandleXML ? static_cast<XMLObject*>(entry->target) : nullptr;
    // An unbound document gives nil rather than 0, so a script can tell whether a binding exists,
    // as refs(c) does for a copy and refs(d) ~= nil for a document that was copied over.
    if (document && document->GetTemplate()) lua_pushnumber(lua, document->GetTemplate()->GetRefCount());
    else lua_pushnil(lua);
    return 1;
}

// cachename(d): the document's temporary cache name.
int CacheName(lua_State* lua)
{
    const AIScriptHost::HandleEntry* entry = EntryAt(lua, 1);
    // Returning no value makes the call nil in an assignment. The kind is not looked at before the
    // cast below, so the argument has to be a document's handle.
    if (!entry) return 0;
    lua_pushstring(lua, static_cast<XMLObject*>(entry->target)->GetCacheFileName().Chars());
    return 1;
}

// mk(text) makes a document from the text and gives it with its root; names(e) lists the
// names of an element's children.
const char* const kXMLPrelude = R"(
function mk(text)
  local d = X.newInstance()
  X.createFromString(d, text)
  return d, X.getRootElement(d)
end
function names(e)
  local s = ''
  for i = 0, X.getElementChildCount(e) - 1 do
    if i > 0 then s = s .. ',' end
    s = s .. X.getElementName(X.getElementChildAt(e, i))
  end
  return s
end
)";

struct Case
{
    const char* name;
    // Owns its text because the neutral cases are put together at run time by NeutralCase, while
    // the others are plain literals.
    std::string code;   // the body of a function whose results are shown
    // Results are joined by a comma and a space, with strings in quotes that are not escaped
    // inside: the value "q", quotes included, shows as ""q"". In results of kind, 12 is a
    // document, 13 an element, and nil a handle that no longer names anything.
    const char* wanted; // as show writes them
};

// Every entry handed h, which names no document, element or attribute, gives its neutral
// result; the document g stays as it was.
const char* const kNeutral =
    "X.setElementName(h, 'n') X.setElementValue(h, 'v') X.removeElementChildAt(h, 0) X.removeElementChild(h, h) "
    "X.removeElementChild(ge, h) X.removeElementAttributeAt(h, 0) X.removeElementAttribute(h, h) X.removeElementAttribute(ge, h) "
    "X.setAttributeName(h, 'n') X.setAttributeValue(h, 'v') X.empty(h) X.copy(h, g) X.copy(g, h) "
    "return X.getRootElement(h), X.getElementName(h), X.getElementValue(h), X.getElementChildCount(h), X.getElementChildAt(h, 0), "
    "X.getElementAttributeCount(h), X.getElementAttributeAt(h, 0), X.getElementAttributeWithName(h, ''), X.getElementParent(h), "
    "X.getElementFirstChild(h), X.getElementNextSibling(h), X.getElementFirstChildWithName(h), X.getElementNextSiblingWithName(h), "
    "X.appendElementChild(h, 'a'), X.insertElementChildAt(h, 0, 'a'), X.appendElementChildElement(h, ge), "
    "X.appendElementChildElement(ge, h), X.insertElementChildElementAt(h, 0, ge), X.insertElementChildElementAt(ge, 0, h), "
    "X.appendElementAttribute(h, 'a', 'b'), X.getAttributeName(h), X.getAttributeValue(h), X.toString(h), "
    "X.createFromString(h, '<a/>'), X.createFromResource(h, 'Menu'), X.send(h, 'u'), X.receive(h, 'u'), X.getSendStatus(h), "
    "X.getReceiveStatus(h), X.toString(ge)";
// One result for each call in kNeutral's return list, in the same order, so the two must be
// changed together. Calls that give a node show nil, text is empty, counts are 0, the four calls
// that load or transfer show false and both statuses -1. The last value is g's own text, which
// proves that none of the calls with h changed it; in it an element with attributes has a space
// before its closing bracket.
const char* const kNeutralResults = "nil, \"\", \"\", 0, nil, 0, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, "
                                    "\"\", \"\", \"\", false, false, false, false, -1, -1, \"<g a=\"1\" >\t<c/>\r\n</g>\"";

// Puts a snippet together in three steps: make g and its root ge, run setup, then evaluate handle
// into h. As g comes first, setup can use it, as the case that copies g over another document
// does. As handle comes last, it can name a local of setup whose node has been removed by then.
std::string NeutralCase(const std::string& setup, const std::string& handle)
{
    return "local g, ge = mk('<g a=\"1\"><c/></g>') " + setup + " local h = " + handle + " " + kNeutral;
}

class XMLPackageTest : public NativeEntryProbe::Fixture
{
protected:
    void SetUp() override
    {
        // A fatal failure inside a helper ends only the helper, so each call is wrapped to end
        // SetUp as well. Both packages must be open before Install runs, since it builds on xml
        // and the cases also need table.
        ASSERT_NO_FATAL_FAILURE(Fixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(Open({"xml", "table"}));
        ASSERT_NO_FATAL_FAILURE(AddUser());
        ASSERT_NO_FATAL_FAILURE(Install("xml", kEntries, kEntryCount, {{"refs", &Refs}, {"cachename", &CacheName}}, kXMLPrelude));
    }

    // X is the package through the adapter under test, T the table package; user is a kind 3
    // handle.
    void SetCaseGlobals(bool native) override
    {
        // The functions of the prelude use the global X, which Lua looks up at each call and not
        // when they are defined. Changing it here therefore moves mk and names to the other
        // adapter too, without loading the prelude again.
        host->RunString(native ? "X = nxml T = table" : "X = xml T = table");
        SetHandle("user", host->RegisterHandle(AIScriptHost::kHandleUser, user, false));
    }
};

// A cache in memory behind the kernel's hooks; files are read back through the file layer's
// open hook.
struct FakeCache
{
    // Contents by cache name. The write hook fills it, the remove hook erases from it and the open
    // hook reads it; the test also writes to it directly, to play the part of an answer that has
    // arrived.
    std::map<std::string, std::string> files;
    // Progress runs from 0 to 1 and moves only when the test sets it, so a transfer stays
    // unfinished for as long as a check needs.
    float       receiveProgress = 0.0f;
    float       sendProgress    = 0.25f;
    bool        sendAnswer      = true;
    std::string lastUri, lastHeader, sentName;
    // Counters only grow. The checks note a value beforehand and compare the difference, which
    // shows whether a call reached the cache at all.
    int         statusQueries = 0, removals = 0;

    static FakeCache* Of(void* p) { return static_cast<FakeCache*>(p); }

    // The kernel and the file layer keep the address of this object as the hooks' user pointer,
    // and the lambdas reach its state only through that pointer. It must therefore stay where it
    // is until the destructor has taken the hooks out, and a second one alive at the same time
    // would replace the first one's hooks.
    FakeCache()
    {
        Kernel& k = Kernel::GetInstance();
        k.SetCacheWriteContentHook(
            [](const String& name, const Buffer& buffer, void* u) {
                Of(u)->files[name.Chars()] = std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
                return true;
            },
            this);
        // Counts the attempt even when there is no such file, and answers true only if an entry
        // was really erased.
        k.SetCacheRemoveFileHook([](const String& name, void* u) { ++Of(u)->removals; return Of(u)->files.erase(name.Chars()) != 0; }, this);
        k.SetCacheSendFileHook(
            [](const String& name, const String& uri, void* u) {
                Of(u)->sentName = name.Chars();
                Of(u)->lastUri  = uri.Chars();
                return Of(u)->sendAnswer;
            },
            this);
        // Records the request and fetches nothing. What a receive delivers is whatever the test
        // later puts in files under the document's name, once it also raises receiveProgress.
        k.SetCacheAddFileHook(
            [](const String&, const String& uri, const String& header, bool, void* u) {
                Of(u)->lastUri    = uri.Chars();
                Of(u)->lastHeader = header.Chars();
            },
            this);
        k.SetCacheFileStatusHook([](const String&, void* u) { ++Of(u)->statusQueries; return Of(u)->receiveProgress; }, this);
        k.SetCacheSendStatusHook([](const String&, void* u) { return Of(u)->sendProgress; }, this);
        // Lets a finished transfer be read back through the ordinary file layer. The path must
        // match a key in files exactly; any other path is answered with false. A file that is
        // found is given whole, with its completeness at 1.
        File::SetOpenHook(
            [](String& path, Buffer& buffer, float& completeness, uint32_t&, uint32_t& total, void* u) {
                auto it = Of(u)->files.find(path.Chars());
                if (it == Of(u)->files.end()) return false;
                buffer.Append(uint32_t(it->second.size()), it->second.data());
                total        = uint32_t(it->second.size());
                completeness = 1.0f;
                return true;
            },
            this);
    }
    // The hooks outlive this object unless they are cleared, and would then call into freed
    // memory. Clearing them also brings back the state without a cache, which the transfer test
    // needs at the start of its second round.
    ~FakeCache()
    {
        Kernel& k = Kernel::GetInstance();
        k.SetCacheWriteContentHook(nullptr, nullptr);
        k.SetCacheRemoveFileHook(nullptr, nullptr);
        k.SetCacheSendFileHook(nullptr, nullptr);
        k.SetCacheAddFileHook(nullptr, nullptr);
        k.SetCacheFileStatusHook(nullptr, nullptr);
        k.SetCacheSendStatusHook(nullptr, nullptr);
        File::SetOpenHook(nullptr, nullptr);
    }
};
} // namespace

TEST(XMLPackageDescriptor, ThirtyEightEntriesEachWithANativeBinding)
{
    const ScriptPackage* package = FindPackage("xml");
    ASSERT_NE(package, nullptr);
    // Stops the test on a wrong count, since the loop below asks for functions by index up to 37.
    ASSERT_EQ(package->GetFunctionCount(), 38u);
    EXPECT_EQ(package->GetConstantCount(), 0u);
    for (uint32_t i = 0; i < 38; ++i)
    {
        EXPECT_STREQ(package->GetFunctionAt(i)->name, kEntries[i]);
        EXPECT_NE(FindNative("xml", kEntries[i]), nullptr) << kEntries[i];
    }
}

// Handles must never reach a released node: removing a subtree, emptying, parsing over or copying
// over a document makes the handles into the old nodes name nothing. The case with 10,000 handles
// wants one walk for a whole removal, not one for each node. In lookups of elements by name, nil
// matches an element of any name and '' only a nameless one; for attributes both find the nameless
// one.
TEST_F(XMLPackageTest, EntriesThroughBothAdaptersAndFromAHandler)
{
    // Insertion at index 0 goes to the front, and at a higher index after the child that has it:
    // with A, B, C, index 1 gives A,B,X,C. An index past the end appends, and 4294967296 does so
    // too instead of wrapping round to 0; -2 counts as 0 and 1.9 as 1. In written text only the
    // last backslash of a value becomes &#92;, so two backslashes are written as \&#92; and still
    // parse back to the same value.
    const Case cases[] = {
        // ---- invalid, wrong-kind and dangling handles
        {"invalid: no handle", NeutralCase("", "nil"), kNeutralResults},
        {"invalid: count + 1", NeutralCase("", "beyond()"), kNeutralResults},
        {"invalid: a table handle", NeutralCase("", "T.newInstance()"), kNeutralResults},
        {"invalid: a user handle", NeutralCase("", "user"), kNeutralResults},
        {"invalid: a number", NeutralCase("", "5"), kNeutralResults},
        {"dangling: an element of a removed subtree",
         NeutralCase("local d, r = mk('<a><b><c k=\"1\"/></b></a>') local c = X.getElementFirstChild(X.getElementFirstChild(r)) "
                     "X.removeElementChildAt(r, 0)",
                     "c"),
         kNeutralResults},
        {"dangling: an attribute of a removed subtree",
         NeutralCase("local d, r = mk('<a><b k=\"1\"/></a>') local k = X.getElementAttributeAt(X.getElementFirstChild(r), 0) "
                     "X.removeElementChild(r, X.getElementFirstChild(r))",
                     "k"),
         kNeutralResults},
        {"dangling: an element of an emptied document",
         NeutralCase("local d, r = mk('<a><b/></a>') local b = X.getElementFirstChild(r) X.empty(d)", "b"), kNeutralResults},
        {"dangling: an element of a document parsed over",
         NeutralCase("local d, r = mk('<a><b/></a>') X.createFromString(d, '<z/>')", "r"), kNeutralResults},
        {"dangling: an element of a document copied over",
         NeutralCase("local d, r = mk('<a><b/></a>') X.copy(d, g)", "r"), kNeutralResults},
        {"dangling: a removed attribute", NeutralCase("local d, r = mk('<a k=\"1\"/>') local k = X.getElementAttributeAt(r, 0) X.removeElementAttributeAt(r, 0)", "k"),
         kNeutralResults},
        {"element entries take no document handle and document entries no element handle",
         "local d, r = mk('<a><b/></a>') X.empty(r) X.copy(r, d) return X.toString(d), X.getElementChildCount(d), X.getRootElement(r), "
         "X.createFromString(r, '<z/>'), X.toString(r)",
         "\"\", 0, nil, false, \"<a>\t<b/>\r\n</a>\""},

        // ---- fresh documents
        {"a new document", "local d = X.newInstance() local r = X.getRootElement(d) "
                           "return kind(d), X.toString(r), X.getElementChildCount(r), X.getElementParent(r), X.getElementName(r)",
         "12, \"<xml/>\", 0, nil, \"xml\""},
        {"empty leaves one root xml", "local d = mk('<!--c--><a><b/></a>') X.empty(d) local r = X.getRootElement(d) "
                                      "return X.toString(r), X.getElementNextSibling(r)",
         "\"<xml/>\", nil"},
        {"a failed parse leaves one root xml", "local d = mk('<a/>') local ok = X.createFromString(d, '<a><b></a>') "
                                               "return ok, X.toString(X.getRootElement(d))",
         "false, \"<xml/>\""},
        {"no text keeps the tree", "local d = mk('<a><b/></a>') return X.createFromString(d, ''), X.createFromString(d, nil), "
                                   "X.createFromString(d), X.toString(X.getRootElement(d))",
         "false, false, false, \"<a>\t<b/>\r\n</a>\""},

        // ---- text form
        {"two empty children", "local d, e = mk('<e/>') X.appendElementChild(e, 'a') X.appendElementChild(e, 'b') return X.toString(e)",
         "\"<e>\t<a/>\t<b/>\r\n</e>\""},
        {"a grandchild", "local d, e = mk('<e/>') X.appendElementChild(X.appendElementChild(e, 'a'), 'b') "
                         "return X.toString(e), X.toString(X.getElementFirstChild(e))",
         "\"<e>\t<a>\t\t<b/>\r\n\t</a>\r\n</e>\", \"<a>\t<b/>\r\n</a>\""},
        {"attributes", "local d, e = mk('<e/>') X.appendElementAttribute(e, 'x', 1) local one = X.toString(e) "
                       "X.appendElementAttribute(e, 'y', '') X.appendElementAttribute(e, 'z') return one, X.toString(e)",
         "\"<e x=\"1\" />\", \"<e x=\"1\" y=\"\" z=\"\" />\""},
        {"an escaped value", "local d, e = mk('<e/>') X.setElementValue(e, [[a<b&\"'>]]) return X.toString(e), X.getElementValue(e)",
         "\"<e>a&lt;b&amp;&quot;&apos;&gt;</e>\", \"a<b&\"'>\""},
        {"comment, CDATA and instruction",
         "local d, e = mk('<e><!--c--><![CDATA[x<y]]></e>') local p = X.getElementNextSibling(X.getRootElement(mk('<r/><?pi a=\"1\"?>'))) "
         "X.appendElementChildElement(e, p) return X.toString(e), names(e)",
         "\"<e>\t<!--c-->\t<![CDATA[x<y]]>\t<?pi a=\"1\" ?>\r\n</e>\", \"#COMMENT,#CDATA,pi\""},
        {"the text parses back into the same tree",
         "local d, e = mk('<e/>') local a = X.appendElementChild(e, 'a', 'v&<') X.appendElementAttribute(a, 'k', '\"q\"') "
         "X.appendElementChild(X.appendElementChild(e, 'b'), 'c') local s = X.toString(e) "
         "local d2, e2 = mk(s) return X.toString(e2) == s, names(e2), X.getElementValue(X.getElementFirstChild(e2)), "
         "X.getAttributeValue(X.getElementAttributeAt(X.getElementFirstChild(e2), 0))",
         "true, \"a,b\", \"v&<\", \"\"q\"\""},
        {"values ending in a backslash parse back",
         "local d, e = mk('<e/>') local a = X.appendElementChild(e, 'a', [[C:\\dir\\]]) X.appendElementAttribute(a, 'p', [[x\\]]) "
         "X.appendElementAttribute(a, 'q', [[a\\b]]) X.appendElementAttribute(e, 'r', [[\\\\]]) local s = X.toString(e) "
         "local d2, e2 = mk(s) local a2 = X.getElementFirstChild(e2) return s, X.toString(e2) == s, X.getElementValue(a2), "
         "X.getAttributeValue(X.getElementAttributeAt(a2, 0)), X.getAttributeValue(X.getElementAttributeAt(a2, 1)), "
         "X.getAttributeValue(X.getElementAttributeAt(e2, 0))",
         "\"<e r=\"\\&#92;\" >\t<a p=\"x&#92;\" q=\"a\\b\" >C:\\dir&#92;</a>\r\n</e>\", true, \"C:\\dir\\\", \"x\\\", \"a\\b\", "
         "\"\\\\\""},

        // ---- walks
        {"children of every kind",
         "local d, e = mk('<e><c0/><!--x--><c1/></e>') local c0 = X.getElementChildAt(e, 0) local u = X.appendElementChild(e, '') "
         "return X.getElementChildCount(e), same(X.getElementNextSibling(c0), X.getElementChildAt(e, 1)), "
         "X.getElementName(X.getElementNextSibling(c0)), X.getElementName(X.getElementFirstChildWithName(e, 'c1')), "
         "same(X.getElementFirstChildWithName(e, nil), c0), same(X.getElementFirstChildWithName(e, ''), u), X.getElementChildAt(e, 4), "
         "X.getElementName(X.getElementNextSiblingWithName(c0, 'c1')), X.getElementName(X.getElementNextSiblingWithName(c0)), "
         "same(X.getElementNextSiblingWithName(c0, ''), u), X.getElementNextSibling(u), same(X.getElementParent(c0), e), "
         "X.getElementParent(e), X.getElementFirstChild(c0), X.getElementFirstChildWithName(e, 'none')",
         "4, true, \"#COMMENT\", \"c1\", true, true, nil, \"c1\", \"#COMMENT\", true, nil, true, nil, nil, nil"},
        {"attributes by name",
         "local d, e = mk('<e x=\"1\" y=\"2\"/>') local u = X.appendElementAttribute(e, '', '3') "
         "return X.getElementAttributeCount(e), X.getAttributeValue(X.getElementAttributeWithName(e, 'y')), "
         "same(X.getElementAttributeWithName(e, nil), u), same(X.getElementAttributeWithName(e, ''), u), "
         "X.getElementAttributeWithName(e, 'z'), X.getElementAttributeAt(e, 3), X.getAttributeName(X.getElementAttributeAt(e, 1))",
         "3, \"2\", true, true, nil, nil, \"y\""},

        // ---- insertion
        {"insertion by index",
         "local function at(i) local d, e = mk('<e><A/><B/><C/></e>') local x = X.insertElementChildAt(e, i, 'X', 'v') "
         "return names(e) .. ':' .. X.getElementValue(x) end "
         "return at(0), at(1), at(2), at(3), at(5), at(4294967296), at(-2), at(1.9)",
         "\"X,A,B,C:v\", \"A,B,X,C:v\", \"A,B,C,X:v\", \"A,B,C,X:v\", \"A,B,C,X:v\", \"A,B,C,X:v\", \"X,A,B,C:v\", \"A,B,X,C:v\""},
        {"insertion without children appends",
         "local d, e = mk('<e/>') X.insertElementChildAt(e, 3, 'X') X.insertElementChildAt(e, 0, 'Y') local d2, f = mk('<f/>') "
         "X.insertElementChildAt(f, 0, 'Z') return names(e), names(f)",
         "\"Y,X\", \"Z\""},
        {"a copy placed by the same rule",
         "local s, x = mk('<X k=\"1\"><y/></X>') local function at(i) local d, e = mk('<e><A/><B/><C/></e>') "
         "local c = X.insertElementChildElementAt(e, i, x) return names(e) .. ':' .. X.toString(c) end "
         "return at(0), at(1), at(7), X.getElementChildCount(x)",
         "\"X,A,B,C:<X k=\"1\" >\t<y/>\r\n</X>\", \"A,B,X,C:<X k=\"1\" >\t<y/>\r\n</X>\", "
         "\"A,B,C,X:<X k=\"1\" >\t<y/>\r\n</X>\", 1"},
        {"an element with a value takes no child until it is emptied",
         "local d, e = mk('<e>t</e>') local x = X.appendElementChild(X.getRootElement(mk('<o/>')), 'x') "
         "local r = show(X.appendElementChild(e, 'a'), X.insertElementChildAt(e, 0, 'a'), X.appendElementChildElement(e, x), "
         "X.insertElementChildElementAt(e, 0, x), X.getElementChildCount(e)) X.setElementValue(e, nil) "
         "return r, kind(X.appendElementChild(e, 'a')), X.toString(e)",
         "\"nil, nil, nil, nil, 0\", 13, \"<e>\t<a/>\r\n</e>\""},
        {"a value set beside children is written after them",
         "local d, e = mk('<e><a/></e>') X.setElementValue(e, 'v') return X.toString(e), X.appendElementChild(e, 'b')", "\"<e>\t<a/>v\r\n</e>\", nil"},

        // ---- copies
        {"a blank text is not copied and the source stays",
         "local d, e = mk('<e/>') local s = X.appendElementChild(e, 's', '  \\r\\n') local d2, f = mk('<f/>') "
         "local c = X.appendElementChildElement(f, s) return X.getElementValue(c), X.getElementValue(s) == '  \\r\\n', names(e), "
         "same(X.getElementChildAt(e, 0), s), X.toString(f)",
         "\"\", true, \"s\", true, \"<f>\t<s/>\r\n</f>\""},
        {"an element copied into itself",
         "local d, e = mk('<e><a/></e>') X.appendElementChildElement(e, e) return X.toString(e)",
         "\"<e>\t<a/>\t<e>\t\t<a/>\r\n\t</e>\r\n</e>\""},
        {"copy copies the whole tree, and onto itself keeps it",
         "local a = mk('<?p?><!--c--><a x=\"1\"><b>t</b><![CDATA[z]]></a>') local d = mk('<old/>') X.copy(d, a) X.copy(a, a) "
         "local r = X.getRootElement(d) return X.toString(r), X.getElementName(X.getElementChildAt(r, 1)), "
         "X.toString(X.getRootElement(a)), kind(r)",
         "\"<a x=\"1\" >\t<b>t</b>\t<![CDATA[z]]>\r\n</a>\", \"#CDATA\", \"<a x=\"1\" >\t<b>t</b>\t<![CDATA[z]]>\r\n</a>\", 13"},
        // ---- removal
        {"removing children", "local d, e = mk('<e><a/><b/></e>') X.removeElementChildAt(e, 2) local n1 = names(e) "
                              "local d2, f = mk('<f><z/></f>') X.removeElementChild(e, X.getElementChildAt(f, 0)) X.removeElementChild(e, e) "
                              "X.removeElementChild(e, X.getElementChildAt(e, 0)) X.removeElementChildAt(e, -1) return n1, names(e), names(f)",
         "\"a,b\", \"\", \"z\""},
        {"attributes repeat and are removed by index or handle",
         "local d, e = mk('<e/>') local x1 = X.appendElementAttribute(e, 'x', '1') local x2 = X.appendElementAttribute(e, 'x', '2') "
         "local c = X.getElementAttributeCount(e) X.removeElementAttributeAt(e, 2) local d2, f = mk('<f y=\"1\"/>') "
         "X.removeElementAttribute(e, X.getElementAttributeAt(f, 0)) local c2 = X.getElementAttributeCount(e) X.removeElementAttribute(e, x1) "
         "X.setAttributeName(x2, nil) X.setAttributeValue(x2, 5) "
         "return c, c2, X.getElementAttributeCount(e), X.getAttributeName(x2), X.getAttributeValue(x2), kind(x1), X.getElementAttributeCount(f)",
         "2, 2, 1, \"\", \"5\", nil, 1"},
        {"names and values set to nil are empty",
         "local d, e = mk('<e>t</e>') X.setElementName(e, nil) local n = X.getElementName(e) X.setElementName(e, 'e') X.setElementValue(e) "
         "return n, X.getElementValue(e), X.toString(e)",
         "\"\", \"\", \"<e/>\""},

        // ---- handles to released nodes: one walk per removal
        {"a subtree of 10,000 nodes with 10,000 handles out is cleared in one walk",
         "local d, e = mk('<e/>') local s = X.appendElementChild(e, 's') local hs = {} "
         "for i = 1, 10000 do hs[i] = X.appendElementChild(s, 'n') end X.appendElementAttribute(hs[5], 'k', 'v') "
         "local before = walks() X.removeElementChildAt(e, 0) local removed = walks() - before "
         "s = X.appendElementChild(e, 's') for i = 1, 10000 do hs[i] = X.appendElementChild(s, 'n') end "
         "before = walks() X.empty(d) return removed, walks() - before, kind(hs[1]), kind(hs[10000]), X.getElementName(hs[7])",
         "1, 1, nil, nil, \"\""},

        // ---- depth
        {"nodes deeper than 256 levels are refused",
         "local d = X.newInstance() local e = X.getRootElement(d) local refusedAt "
         "for i = 1, 300 do local c = X.appendElementChild(e, 'n') if not c then refusedAt = refusedAt or i else e = c end end "
         "local p = X.getElementParent(e) local leaf, tall = X.getRootElement(mk('<l/>')), X.getRootElement(mk('<t><u/></t>')) "
         "local r = show(X.insertElementChildAt(e, 0, 'z'), X.appendElementChildElement(p, tall), X.insertElementChildElementAt(p, 0, tall), "
         "kind(X.appendElementChildElement(p, leaf))) "
         "local s = X.toString(X.getRootElement(d)) local d2 = X.newInstance() "
         "return refusedAt, r, X.createFromString(d2, s), X.toString(X.getRootElement(d2)) == s",
         "256, \"nil, nil, nil, 13\", true, true"},
    };
    AIInstance* instance = HandlerInstance("Cases");
    // The depth case counts the root as level 1. Its first 255 appends reach level 256, so the
    // append at i = 256 is the first one refused. The parent p is then at level 255: a single leaf
    // copied below it lands on 256 and is taken, while a copy of two levels would reach 257 and
    // gives nil.
    for (const Case& c : cases)
    {
        // The wanted text is the same for the three runs, so any difference between the adapters,
        // or between a direct call and one from a handler, shows up under its own label.
        EXPECT_EQ(RunDirect(c.code, false), c.wanted) << "Lua: " << c.name;
        EXPECT_EQ(RunDirect(c.code, true), c.wanted) << "native: " << c.name;
        EXPECT_EQ(RunInHandler(c.code, instance), c.wanted) << "handler: " << c.name;
    }
}

TEST_F(XMLPackageTest, ResourcesAreReadUnderTheRunningModelsFolder)
{
    // The file lies in the Resources folder below Levels, and the model is named Levels/Boss, so
    // its plain name Menu has to be looked up as Levels/Menu. The wanted log line shows the same
    // prefix.
    std::filesystem::create_directories(dir.File("Levels/Resources/XML"));
    dir.WriteFile("Levels/Resources/XML/Menu.xml", "<menu><item/></menu>");
    AIInstance* instance = HandlerInstance("Levels/Boss");
    for (bool native : {false, true})
    {
        const std::string adapter = native ? "X = nxml " : "X = xml ";
        LogCapture        log;
        // A second document bound to Menu raises the count by one, and emptying it does not undo
        // the binding. The table gives the bound document back with the resource's text, without
        // the edited name, while the copy c is unbound and comes back with the edit. An unknown
        // name leaves the tree of keep alone. Copying keep over d replaces its nodes, yet d stays
        // bound.
        EXPECT_EQ(RunInHandler(adapter + "local d, e = mk('<keep/>') local ok = X.createFromResource(d, 'Menu') local r1 = refs(d) "
                                         "local d2 = X.newInstance() X.createFromResource(d2, 'Menu') local r2 = refs(d) "
                                         "local root = X.getRootElement(d) local s = X.toString(root) "
                                         "X.setElementName(root, 'edited') X.empty(d2) local bound = refs(d2) "
                                         "local t = T.newInstance() T.add(t, d) local back = X.toString(X.getRootElement(T.getAt(t, 0))) "
                                         "local c = X.newInstance() X.copy(c, d) T.add(t, c) "
                                         "local copied = X.toString(X.getRootElement(T.getAt(t, 1))) "
                                         "local keep = mk('<keep/>') local unknown = X.createFromResource(keep, 'Nope') "
                                         "local kept = X.toString(X.getRootElement(keep)) X.copy(d, keep) "
                                         "return ok, kind(e), r2 - r1, bound == r2, s, back, copied, refs(c), unknown, "
                                         "kept, X.createFromResource(keep, nil), refs(d) ~= nil, X.toString(X.getRootElement(d))",
                               instance),
                  "true, nil, 1, true, \"<menu>\t<item/>\r\n</menu>\", \"<menu>\t<item/>\r\n</menu>\", "
                  "\"<edited>\t<item/>\r\n</edited>\", nil, false, \"<keep/>\", false, true, \"<keep/>\"")
            << adapter;
        // The unknown name is refused with the factory's own line, under the model's folder.
        EXPECT_TRUE(log.Contains("Could not load resource 'Levels/Nope'")) << adapter;
    }
    // Every document bound to the resource went at the end of its call, releasing its reference.
    Resource* menu = kernel.GetResourceFactory()->GetResource(kResourceTypeXML, String("Levels/Menu"));
    ASSERT_NE(menu, nullptr);
    // The one reference left is the one taken by the lookup above, so a higher count would mean
    // that a document from either round had kept its own.
    EXPECT_EQ(menu->GetRefCount(), 1u);
    menu->Release();
}

TEST_F(XMLPackageTest, SendingAndReceivingThroughTheCache)
{
    // Each round begins without a cache, because FakeCache is made only after the first block and
    // goes at the end of the round. Both transfer calls then answer false and both statuses are
    // -1.
    for (bool native : {false, true})
    {
        SetCaseGlobals(native);
        const char* adapter = native ? "native" : "Lua";
        {
            LogCapture log;
            EXPECT_EQ(Show("local d = X.newInstance() return X.send(d, 'u'), X.receive(d, 'u'), X.getSendStatus(d), X.getReceiveStatus(d)"),
                      "false, false, -1, -1")
                << adapter;
            EXPECT_TRUE(log.Contains("Cache system not available...")) << adapter;
            // The temporary name, which holds the document's address, is never logged.
            for (const LogCapture::Entry& entry : log.Entries()) EXPECT_EQ(entry.text.find("@@Temp/"), std::string::npos) << entry.text;
        }
        FakeCache cache;
        // These are globals, not locals, because each Show below is a separate chunk that goes on
        // with the same document. The later checks rely on the state left by the earlier ones, so
        // their order matters.
        ASSERT_TRUE(host->RunString("d, root = mk('<a x=\"1\"/>') name = cachename(d)"));
        const std::string name = AIScriptKit::Eval(lua, "return name");
        char wantedName[64];
        lua_getglobal(lua, "d");
        // The name holds the address of the document, which changes from run to run, so the wanted
        // text is built from the handle's target. The same printf format is used because the way
        // %p is written depends on the platform. The handle is pushed for this only, and the pop
        // below evens out the stack.
        std::snprintf(wantedName, sizeof wantedName, "Halcyra@@Cache@@Temp/%p.xml", Host()->GetHandleTarget(HandleAt(lua, -1), AIScriptHost::kHandleXML));
        lua_pop(lua, 1);
        EXPECT_EQ(name, wantedName) << adapter;

        // send: the document's text under its name, and the cache's answer
        EXPECT_EQ(Show("return X.send(d, 'http://h/up'), X.getSendStatus(d)"), "true, 0.25") << adapter;
        EXPECT_EQ(cache.files[name], "<a x=\"1\" />") << adapter;
        EXPECT_EQ(cache.sentName, name) << adapter;
        EXPECT_EQ(cache.lastUri, "http://h/up") << adapter;
        // The text is still written to the cache, but the script gets the cache's own answer, here
        // a refusal.
        cache.sendAnswer = false;
        EXPECT_EQ(Show("return X.send(d, 'http://h/up')"), "false") << adapter;

        // receive: the header only when given; the progress as the cache reports it
        EXPECT_EQ(Show("return X.receive(d, 'http://h/down', 'H: 1')"), "true") << adapter;
        EXPECT_EQ(cache.lastHeader, "H: 1");
        // The call before this one left H: 1 behind, so the empty header checked next proves that
        // nil is passed on as no header and that the old one is not used again.
        EXPECT_EQ(Show("return X.receive(d, 'http://h/down', nil), X.getReceiveStatus(d)"), "true, 0") << adapter;
        EXPECT_EQ(cache.lastHeader, "");
        EXPECT_EQ(Show("return X.receive(d, 'http://h/down')"), "true") << adapter;
        EXPECT_EQ(cache.lastHeader, "");
        // The text stored by send must no longer stand under the name once a receive has begun, or
        // it could be parsed as the answer. Reading a missing key of the map gives an empty string
        // too, so this holds whether the entry was emptied or erased.
        EXPECT_EQ(cache.files[name], "") << adapter;
        cache.receiveProgress = 0.5f;
        EXPECT_EQ(Show("return X.getReceiveStatus(d)"), "0.5") << adapter;

        // complete with valid text: parsed once, the entry removed, the old nodes' handles cleared
        cache.files[name]     = "<got><n/></got>";
        cache.receiveProgress = 1.0f;
        // Noted after the receive calls, so that only the removal made by the status query below
        // is counted.
        int removals          = cache.removals;
        // Asking for the status is what finishes the transfer: at progress 1 the same call parses
        // the content, replaces the tree and then answers 1. That is why root, taken from the old
        // tree, is already nil in the next result of the list.
        EXPECT_EQ(Show("return X.getReceiveStatus(d), kind(root), X.toString(X.getRootElement(d))"), "1, nil, \"<got>\t<n/>\r\n</got>\"")
            << adapter;
        EXPECT_EQ(cache.removals, removals + 1);
        EXPECT_EQ(cache.files.count(name), 0u);
        // Once a transfer has finished, the document answers from its own memory. The unchanged
        // query count shows that two further calls did not ask the cache, and so could not parse a
        // second time.
        const int queries = cache.statusQueries;
        EXPECT_EQ(Show("return X.getReceiveStatus(d), X.getReceiveStatus(d)"), "1, 1") << adapter;
        EXPECT_EQ(cache.statusQueries, queries) << adapter;

        // complete with broken text
        cache.receiveProgress = 0.0f;
        // A new receive drops the remembered 1 and asks the cache again. The progress has to be
        // back at 0 before this call, otherwise the transfer would count as complete before the
        // broken text is in place.
        ASSERT_EQ(Show("return X.receive(d, 'u'), X.getReceiveStatus(d)"), "true, 0") << adapter;
        cache.files[name]     = "<a><b></a>";
        cache.receiveProgress = 1.0f;
        {
            // A failed parse gives -3 and leaves no root, unlike createFromString, which leaves a
            // root named xml after a failure. Both roots are fetched before <n/> is copied onto d,
            // so they show the state right after the failure. The copy then gives d a tree again,
            // while its status stays -3.
            LogCapture log;
            // the document stays without a node, and a copy of it gets none either
            // and a copy onto it leaves its status alone
            EXPECT_EQ(Show("local c = X.newInstance() local s1 = X.getReceiveStatus(d) X.copy(c, d) "
                           "local r, rc = X.getRootElement(d), X.getRootElement(c) X.copy(d, mk('<n/>')) "
                           "return s1, r, rc, X.getReceiveStatus(d), X.toString(X.getRootElement(d))"),
                      "-3, nil, nil, -3, \"<n/>\"")
                << adapter;
            bool warned = false;
            // Looking for the prefix with rfind at position 0 accepts it only at the start of the
            // line. The message after it must be a real reason, so the general text for an unknown
            // error does not count.
            for (const LogCapture::Entry& entry : log.Entries())
                warned = warned || (entry.level == 'W' && entry.channel == 102 && entry.text.rfind("Parse XML failed : ", 0) == 0 &&
                                    entry.text != "Parse XML failed : unknown error");
            EXPECT_TRUE(warned) << adapter;
            for (const LogCapture::Entry& entry : log.Entries()) EXPECT_EQ(entry.text.find("@@Temp/"), std::string::npos) << entry.text;
        }
        // The cache entry is removed after a failed parse as well, so broken text does not stay
        // behind under the document's name.
        EXPECT_EQ(cache.files.count(name), 0u);
        // Releases this round's handles while the cache hooks are still in place, since cache is
        // destroyed only when the loop body ends. The next round then makes its own document and
        // sets the globals anew.
        host->ResetHandles();
    }
}
