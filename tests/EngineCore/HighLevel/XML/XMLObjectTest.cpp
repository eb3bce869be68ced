/*
 * Tests whole documents: parsing them from strings, files and templates, writing them back, and
 * exchanging them with a URL through the cache hooks. Send writes the document to the object's own
 * cache file and then passes that file's name to the send hook. Receive puts an empty file in the
 * cache, and QueryReceiveStatus is polled until the content has been parsed or has failed.
 * Templates are reference counted, so the tests release what they create and check the counts. The
 * data path and the hooks are shared by all tests in the process, so DataPath and FakeCache undo
 * their changes in their destructors.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/HighLevel/XML/XMLTemplate.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace
{
std::string Text(const String& s) { return std::string(s.Chars(), s.GetLength()); }

// A resource of another kind.
class OtherResource : public Resource
{
public:
    OtherResource() : Resource(1) {}
    VEK_REFCOUNTED_RELEASE(OtherResource)
};

// Points the kernel's data path at a temporary directory for one test.
struct DataPath
{
    TempDir dir;
    DataPath() { Kernel::GetInstance().SetDataPath(String(dir.Path().c_str())); }
    // A destructor body runs before the members are destroyed, so the kernel lets go of the path
    // while dir still exists.
    ~DataPath() { Kernel::GetInstance().SetDataPath(String()); }
};

void MakeDirectory(const TempDir& dir, const std::string& relative)
{
    std::filesystem::create_directories(dir.File(relative));
}

// The caller gets the template with one reference and must release it.
XMLTemplate* NewTemplate(const char* name)
{
    XMLTemplate* t = nullptr;
    EXPECT_TRUE(XMLTemplate::Create(t));
    t->SetName(String(name));
    return t;
}
}

TEST(XMLObject, CreateFromStringReplacesOrEmptiesTheDocument)
{
    XMLObject xml;
    EXPECT_TRUE(xml.IsEmpty());
    EXPECT_EQ(xml.GetDocument().GetKind(), kXMLNodeDocument);
    ASSERT_TRUE(xml.CreateFromString("<a/>"));
    // Empty and null input are refused before the document is touched, so the a element parsed
    // above is kept.
    EXPECT_FALSE(xml.CreateFromString(""));
    EXPECT_FALSE(xml.CreateFromString(nullptr));
    EXPECT_FALSE(xml.IsEmpty()); // kept

    // Input that fails during parsing does empty the document, unlike the two refusals above.
    EXPECT_FALSE(xml.CreateFromString("<a>"));
    EXPECT_TRUE(xml.IsEmpty());
    String out("before");
    // Writing an empty document fails and leaves the output string as it was.
    EXPECT_FALSE(xml.ToString(out));
    EXPECT_EQ(Text(out), "before");
    Buffer buffer;
    EXPECT_FALSE(xml.WriteToBuffer(buffer));
    EXPECT_EQ(buffer.GetSize(), 0u);

    ASSERT_TRUE(xml.CreateFromString("<?xml version=\"1.0\"?><!--c--><r a=\"1\"><x>&lt;</x></r>"));
    EXPECT_TRUE(xml.ToString(out));
    // The writer has its own layout rather than the source's: a space follows the last attribute,
    // children are indented by tabs, and the decoded &lt; is escaped again.
    EXPECT_EQ(Text(out), "<?xml version=\"1.0\" ?><!--c--><r a=\"1\" >\t<x>&lt;</x>\r\n</r>");
    EXPECT_STREQ(xml.GetRootElement()->GetName().Chars(), "r");
    // WriteToBuffer appends, so the three bytes already there stay in front of the document.
    buffer.Append(3, "abc");
    EXPECT_TRUE(xml.WriteToBuffer(buffer));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize()), "abc" + Text(out));

    XMLObject copy("named");
    EXPECT_STREQ(copy.GetDocument().GetName().Chars(), "named");
    copy.CopyFrom(xml);
    EXPECT_TRUE(copy.ToString(out));
    EXPECT_EQ(Text(out), "<?xml version=\"1.0\" ?><!--c--><r a=\"1\" >\t<x>&lt;</x>\r\n</r>");

    xml.Clear();
    EXPECT_TRUE(xml.IsEmpty());
    EXPECT_EQ(xml.GetRootElement(), nullptr);
}

TEST(XMLObject, FilesRoundTrip)
{
    TempDir dir;
    XMLObject xml;
    ASSERT_TRUE(xml.CreateFromString("<r><a k=\"v\"/></r>"));
    std::string path = dir.File("doc.xml");
    ASSERT_TRUE(xml.SaveToFile(path.c_str()));
    EXPECT_EQ(dir.ReadFile("doc.xml"), "<r>\t<a k=\"v\" />\r\n</r>");

    XMLObject back;
    ASSERT_TRUE(back.CreateFromFile(path.c_str()));
    EXPECT_STREQ(back.GetRootElement()->GetFirstChild("a")->GetAttributeValue("k"), "v");
    EXPECT_EQ(back.GetTotal(), uint32_t(dir.ReadFile("doc.xml").size()));

    dir.WriteFile("empty.xml", "");
    // An empty file empties the document, whereas an empty string passed to CreateFromString keeps
    // it.
    EXPECT_FALSE(back.CreateFromFile(dir.File("empty.xml").c_str()));
    EXPECT_TRUE(back.IsEmpty());
    EXPECT_FALSE(back.CreateFromFile(dir.File("missing.xml").c_str()));
    EXPECT_FALSE(back.CreateFromFile(nullptr));
    // The explicit length of 9 (4 + 1 + 4) keeps the zero byte and what follows it. Parsing stops
    // at the zero, so the document has a but not b.
    dir.WriteFile("zero.xml", std::string("<a/>\0<b/>", 9));
    ASSERT_TRUE(back.CreateFromFile(dir.File("zero.xml").c_str()));
    EXPECT_EQ(back.GetDocument().GetChildCount(), 1u);

    File file;
    ASSERT_TRUE(file.OpenForRead(path.c_str(), false, ""));
    ASSERT_TRUE(back.CreateFromFileBuffer(file));
    EXPECT_NE(back.GetRootElement(), nullptr);
    file.Close();
    File nothing;
    // A File that was never opened counts as success with an empty document.
    EXPECT_TRUE(back.CreateFromFileBuffer(nothing));
    EXPECT_TRUE(back.IsEmpty());
}

TEST(XMLTemplate, LoadsFromTheNamesFolderThenResourcesXML)
{
    DataPath data;
    MakeDirectory(data.dir, "Resources/XML");
    MakeDirectory(data.dir, "menus/Resources/XML");
    data.dir.WriteFile("Resources/XML/plain.xml", "<plain/>");
    data.dir.WriteFile("menus/Resources/XML/main.xml", "<main/>");

    // The part of the name before the last slash picks the folder, and Resources/XML is inserted
    // after it: "menus/main" becomes menus/Resources/XML/main.xml, while "plain" has no folder
    // part and becomes Resources/XML/plain.xml.
    XMLTemplate* plain = NewTemplate("plain");
    XMLTemplate* main  = NewTemplate("menus/main");
    EXPECT_EQ(plain->GetKind(), uint32_t(kResourceTypeXML));
    EXPECT_TRUE(plain->IsSaveable());
    EXPECT_EQ(Text(main->GetFilePath()), data.dir.Path() + "/menus/Resources/XML/main.xml");
    EXPECT_TRUE(plain->Load());
    EXPECT_TRUE(main->Load());
    EXPECT_EQ(Text(plain->GetText()), "<plain/>");
    EXPECT_EQ(Text(main->GetText()), "<main/>");

    data.dir.WriteFile("Resources/XML/plain.xml", "<changed/>");
    // The text was loaded before the file changed, so the new content shows that Reload reads the
    // file again.
    EXPECT_TRUE(plain->Reload());
    EXPECT_EQ(Text(plain->GetText()), "<changed/>");

    XMLTemplate* missing = NewTemplate("missing");
    // A missing file is not a load failure: Load returns true and the text is empty.
    EXPECT_TRUE(missing->Load());
    EXPECT_TRUE(missing->GetText().IsEmpty());

    plain->Release();
    main->Release();
    missing->Release();
}

TEST(XMLTemplate, Saves)
{
    DataPath data;
    MakeDirectory(data.dir, "Resources/XML");
    XMLTemplate* t = NewTemplate("saved");
    t->SetText(String("<s/>"));
    EXPECT_TRUE(t->Save());
    EXPECT_EQ(data.dir.ReadFile("Resources/XML/saved.xml"), "<s/>");

    LogCapture log;
    XMLTemplate* unnamed = NewTemplate("");
    // Without a name there is no file to write, so Save fails and logs both the cause and the
    // template concerned.
    EXPECT_FALSE(unnamed->Save());
    EXPECT_TRUE(log.Contains("Trying to save a resource with no file name"));
    EXPECT_TRUE(log.Contains("Could not save XMLTemplate ''"));
    t->Release();
    unnamed->Release();

    Memory::FailNextAllocations(1);
    // The non-null start value proves that a failed Create sets the pointer to null. It is never
    // dereferenced.
    XMLTemplate* none = reinterpret_cast<XMLTemplate*>(1);
    EXPECT_FALSE(XMLTemplate::Create(none));
    Memory::FailNextAllocations(0);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(log.Contains("Not enough memory to allocate XMLTemplate"));
}

TEST(XMLObject, CreateFromTemplateHoldsOneReference)
{
    XMLTemplate* t = NewTemplate("t");
    t->SetText(String("<from-template/>"));
    {
        XMLObject xml;
        ASSERT_TRUE(xml.CreateFromTemplate(t));
        EXPECT_EQ(xml.GetTemplate(), t);
        // One reference belongs to this test and one to xml.
        EXPECT_EQ(t->GetRefCount(), 2u);
        ASSERT_TRUE(xml.CreateFromTemplate(t)); // the same template again: still one reference
        EXPECT_EQ(t->GetRefCount(), 2u);

        OtherResource* other = VEK_NEW(OtherResource, kMemoryTagResources);
        // A resource of the wrong kind empties the document, yet the template held before stays
        // referenced.
        EXPECT_FALSE(xml.CreateFromTemplate(other));
        EXPECT_TRUE(xml.IsEmpty());
        EXPECT_EQ(xml.GetTemplate(), t);
        EXPECT_FALSE(xml.CreateFromTemplate(nullptr));
        other->Release();

        XMLTemplate* empty = NewTemplate("empty");
        EXPECT_FALSE(xml.CreateFromTemplate(empty)); // no text, but the reference is kept
        EXPECT_EQ(xml.GetTemplate(), empty);
        EXPECT_EQ(empty->GetRefCount(), 2u);
        // Switching to another template released t, leaving only the test's own reference.
        EXPECT_EQ(t->GetRefCount(), 1u);
        // Gives up the test's reference; the one held by xml keeps the template alive until the
        // block ends.
        empty->Release();
    }
    // Still 1 after xml is destroyed: it had already dropped t and must not release it a second
    // time.
    EXPECT_EQ(t->GetRefCount(), 1u);
    t->Release();
}

namespace
{
// The client's cache as the hooks see it: files by name, a receive progress, and counters.
struct FakeCache
{
    std::map<std::string, std::string> files;
    float       receiveProgress = 0.0f;
    float       sendProgress    = 0.5f;
    bool        acceptWrites    = true;
    std::string lastUri, lastHeader, sentName;
    int         statusQueries = 0, removals = 0;

    static FakeCache* Of(void* p) { return static_cast<FakeCache*>(p); }

    // The lambdas capture nothing and reach this object through the user pointer u, which Of casts
    // back. The object must therefore stay at the same address for as long as the hooks are
    // installed.
    FakeCache()
    {
        Kernel& k = Kernel::GetInstance();
        k.SetCacheWriteContentHook(
            [](const String& name, const Buffer& buffer, void* u) {
                // A refused write leaves the stored files unchanged, which lets a test simulate a
                // failing cache.
                if (!Of(u)->acceptWrites) return false;
                Of(u)->files[name.Chars()] = std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
                return true;
            },
            this);
        k.SetCacheRemoveFileHook([](const String& name, void* u) { ++Of(u)->removals; return Of(u)->files.erase(name.Chars()) != 0; }, this);
        k.SetCacheSendFileHook(
            [](const String& name, const String& uri, void* u) {
                Of(u)->sentName = name.Chars();
                Of(u)->lastUri  = uri.Chars();
                return true;
            },
            this);
        // Only records the address and the header. The empty file seen after Receive comes in
        // through the write hook.
        k.SetCacheAddFileHook(
            [](const String&, const String& uri, const String& header, bool, void* u) {
                Of(u)->lastUri    = uri.Chars();
                Of(u)->lastHeader = header.Chars();
            },
            this);
        k.SetCacheFileStatusHook([](const String&, void* u) { ++Of(u)->statusQueries; return Of(u)->receiveProgress; }, this);
        k.SetCacheSendStatusHook([](const String&, void* u) { return Of(u)->sendProgress; }, this);
        // Serves file opens from the map, so the document under test reads its cache file without
        // touching the disk. A completeness of 1 reports the whole file as present at once, and an
        // unknown path returns false.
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
    // The hooks hold a pointer to this object, so they must be cleared before it goes away. Tests
    // that expect no cache also depend on this.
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
}

TEST(XMLObject, SendsThroughItsCacheFile)
{
    XMLObject xml;
    char expected[64];
    // The name contains the object's address, so two documents alive at the same time use
    // different cache files.
    std::snprintf(expected, sizeof(expected), "Halcyra@@Cache@@Temp/%p.xml", static_cast<void*>(&xml));
    EXPECT_EQ(Text(xml.GetCacheFileName()), expected);

    {
        LogCapture log;
        // No FakeCache exists yet, so Send fails and the status is -1. The cache must not be
        // created before this block.
        EXPECT_FALSE(xml.Send(String("http://host/up"))); // no cache
        EXPECT_EQ(xml.GetSendStatus(), -1.0f);
        EXPECT_TRUE(log.Contains("Cache system not available..."));
    }

    FakeCache cache;
    ASSERT_TRUE(xml.CreateFromString("<up a=\"1\"/>"));
    EXPECT_TRUE(xml.Send(String("http://host/up")));
    EXPECT_EQ(cache.files[expected], "<up a=\"1\" />");
    EXPECT_EQ(cache.sentName, expected);
    EXPECT_EQ(cache.lastUri, "http://host/up");
    EXPECT_EQ(xml.GetSendStatus(), 0.5f);

    // A document whose last parse recorded an error goes out empty.
    EXPECT_TRUE(xml.CreateFromString("<r/><!--"));
    EXPECT_TRUE(xml.Send(String("http://host/up")));
    EXPECT_EQ(cache.files[expected], "");

    cache.acceptWrites = false;
    // Earlier sends left a name here. Clearing it shows that a failed write stops Send before the
    // send hook is called.
    cache.sentName.clear();
    EXPECT_FALSE(xml.Send(String("http://host/up")));
    EXPECT_TRUE(cache.sentName.empty());
}

TEST(XMLObject, ReceiveStatusGoesFromZeroToParsedOrFailed)
{
    FakeCache cache;
    XMLObject xml;
    std::string name = Text(xml.GetCacheFileName());
    ASSERT_TRUE(xml.Receive(String("http://host/doc"), String("X-Extra: 1")));
    EXPECT_EQ(cache.lastUri, "http://host/doc");
    EXPECT_EQ(cache.lastHeader, "X-Extra: 1");
    EXPECT_EQ(cache.files.count(name), 1u); // an empty file waits for the download
    EXPECT_EQ(xml.GetReceiveStatus(), XMLObject::kReceiveNone);

    cache.receiveProgress = 0.25f;
    // While the download is incomplete, the cache's progress is passed through unchanged and
    // nothing is parsed.
    EXPECT_EQ(xml.QueryReceiveStatus(), 0.25f);
    EXPECT_TRUE(xml.IsEmpty());

    // Plays the finished download: the content takes the place of the empty file, then the
    // progress reaches 1. The next query reads the file, parses it and removes it from the cache.
    cache.files[name]     = "<got it=\"yes\"/>";
    cache.receiveProgress = 1.0f;
    EXPECT_EQ(xml.QueryReceiveStatus(), 1.0f);
    EXPECT_STREQ(xml.GetRootElement()->GetAttributeValue("it"), "yes");
    EXPECT_EQ(cache.files.count(name), 0u); // removed once read
    // Snapshots of the counters, to prove that a repeated query neither asks the cache again nor
    // removes the file twice.
    int queries = cache.statusQueries, removals = cache.removals;
    EXPECT_EQ(xml.QueryReceiveStatus(), 1.0f);
    EXPECT_EQ(cache.statusQueries, queries); // the stored answer, without asking the cache
    EXPECT_EQ(cache.removals, removals);

    // A download that does not parse.
    ASSERT_TRUE(xml.Receive(String("http://host/bad"), String()));
    EXPECT_EQ(xml.GetReceiveStatus(), XMLObject::kReceiveNone);
    cache.files[name] = "<broken>";
    LogCapture log;
    EXPECT_EQ(xml.QueryReceiveStatus(), -3.0f);
    EXPECT_EQ(xml.GetReceiveStatus(), XMLObject::kReceiveFailed);
    EXPECT_TRUE(log.Contains("Parse XML failed : broken is not closed."));
    EXPECT_EQ(log.Entries().back().channel, 102u);
    EXPECT_EQ(cache.files.count(name), 0u);
    // Failure is stored like success, so asking again gives the same -3 although the file is gone.
    EXPECT_EQ(xml.QueryReceiveStatus(), -3.0f);

    // A completed download that fails without a recorded message.
    ASSERT_TRUE(xml.Receive(String("http://host/none"), String()));
    cache.files[name] = "<a></";
    // Drops the previous failure's messages, so the check below can only match this download.
    log.Clear();
    EXPECT_EQ(xml.QueryReceiveStatus(), -3.0f);
    EXPECT_TRUE(log.Contains("Parse XML failed : unknown error"));
}

TEST(XMLObject, ReceiveWithoutACacheFails)
{
    XMLObject  xml;
    LogCapture log;
    EXPECT_FALSE(xml.Receive(String("http://host/doc"), String()));
    EXPECT_EQ(xml.QueryReceiveStatus(), -1.0f);
    EXPECT_TRUE(log.Contains("Cache system not available..."));
}

TEST(XMLTemplate, NameLeadingOutOfTheDataDirectoryReadsNothing)
{
    // data/ is the data directory; a template named "../outside/secret" would have read
    // outside/Resources/XML/secret.xml beside it.
    TempDir root;
    MakeDirectory(root, "data/Resources/XML");
    MakeDirectory(root, "outside/Resources/XML");
    root.WriteFile("outside/Resources/XML/secret.xml", "<secret/>");
    // Set by hand instead of through DataPath, because the data directory has to be a subfolder
    // with a sibling next to it.
    Kernel::GetInstance().SetDataPath(String(root.File("data").c_str()));
    LogCapture log;
    // The names leave the directory in three ways: by climbing at once, by an absolute path, and
    // by entering a folder first. In the last, a/.. is back in data and the second .. leaves it.
    for (const char* name : {"../outside/secret", "/etc/secret", "a/../../outside/secret"})
    {
        XMLTemplate* t = NewTemplate(name);
        EXPECT_TRUE(t->GetFilePath().IsEmpty()) << name;
        // A refused name makes Load return false, unlike a missing file, for which it returns true
        // with empty text.
        EXPECT_FALSE(t->Load()) << name;
        EXPECT_TRUE(t->GetText().IsEmpty()) << name;
        t->Release();
    }
    Kernel::GetInstance().SetDataPath(String());
    EXPECT_TRUE(log.ContainsSubstring("Refused resource name '../outside/secret'"));
}

TEST(XMLTemplate, LoadsByNameThroughTheResourceFactory)
{
    Kernel& kernel = Kernel::GetInstance();
    ASSERT_TRUE(kernel.Init(1));
    TempDir data;
    kernel.SetDataPath(String(data.Path().c_str()));
    MakeDirectory(data, "menus/Resources/XML");
    data.WriteFile("menus/Resources/XML/main.xml", "<main a=\"1\"/>");
    ResourceFactory* factory = kernel.GetResourceFactory();
    ASSERT_NE(factory, nullptr);
    // The test never calls Load itself, so the text checked below shows that the factory has
    // already loaded the template.
    Resource* resource = factory->GetResource(kResourceTypeXML, String("menus/main"));
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(resource->GetKind(), uint32_t(kResourceTypeXML));
    EXPECT_EQ(Text(static_cast<XMLTemplate*>(resource)->GetText()), "<main a=\"1\"/>");
    // Shared: the same name gives the same template.
    Resource* again = factory->GetResource(kResourceTypeXML, String("menus/main"));
    EXPECT_EQ(again, resource);
    // Each successful GetResource adds a reference, even for a shared template, so both are
    // released, and before the kernel shuts down. The check is needed because a failed EXPECT_EQ
    // does not stop the test.
    if (again) again->Release();
    resource->Release();
    kernel.Shutdown();
}
