/*
 * Checks how a resource finds, reads and writes its file: the header, the search order of
 * directories, the refusal of bad names and bad data, and the messages logged. The fixture starts
 * the kernel on a temporary data directory. Tests build a resource by kind, name it and call Load,
 * Save or Open on it directly, so nothing is read until they ask. Each test releases what it made
 * before the kernel shuts down.
 */
#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceFileHeader.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "TestResource.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace
{
class ResourceFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String(dir.Path().c_str()));
        factory = kernel.GetResourceFactory();
        ASSERT_NE(factory, nullptr);
        RegisterTestKinds(*factory);
    }
    // The alternative path is cleared by hand, so a later test on the same kernel cannot find
    // files through it.
    void TearDown() override
    {
        kernel.SetAlternativeDataPath(String());
        kernel.Shutdown();
    }

    // Creates and names a resource without touching any file. The caller owns the single reference
    // and gets null if the kind cannot be created.
    TestResource* Make(uint32_t kind, const char* name)
    {
        TestResource* r = static_cast<TestResource*>(factory->CreateResource(kind));
        if (r) r->SetName(String(name));
        return r;
    }

    Kernel&          kernel = Kernel::GetInstance();
    TempDir          dir;
    ResourceFactory* factory = nullptr;
};
}

TEST_F(ResourceFiles, ConstructionTakesTheKernelsTagKind)
{
    TestResource* r = Make(kResourceTypeMesh, "m");
    EXPECT_EQ(r->GetRefCount(), 1u);
    EXPECT_EQ(r->GetKind(), 2u);
    // 3 is the tag kind the kernel itself reports by default.
    EXPECT_EQ(r->GetFileTagKind(), 3u);
    EXPECT_FALSE(r->IsModified());
    r->AddFlags(Resource::kFlagModified);
    EXPECT_TRUE(r->IsModified());
    EXPECT_FALSE(r->CopyTo(String("other")));
    EXPECT_TRUE(r->IsValid());
    r->Release();
}

TEST_F(ResourceFiles, HeaderBytesAndTagRoundTrip)
{
    TestResource* r = Make(kResourceTypeMaterial, "A/B/C");
    r->value        = 0x11223344;
    std::filesystem::create_directories(dir.File("Resources/Materials/A/B"));
    ASSERT_TRUE(r->Save());
    // Saved under the kind folder with the name's directories after it.
    std::string bytes = dir.ReadFile("Resources/Materials/A/B/C.mat");
    // A length of 3 as four little-endian bytes, the tag NcX, one version byte, then 0x11223344
    // with its lowest byte first: 4 + 3 + 1 + 4 = 12. The size is passed because the text contains
    // zero bytes, which would end a plain C string early.
    EXPECT_EQ(bytes, std::string("\x03\x00\x00\x00NcX\x03\x44\x33\x22\x11", 12));
    r->Release();

    // A file with "NcI" loads, and saving writes "NcI" again. Read from the directories first.
    dir.WriteFile("A/B/Resources/Materials/C.mat", TestResourceBytes("NcI", 2, 77));
    r = Make(kResourceTypeMaterial, "A/B/C");
    ASSERT_TRUE(r->Load());
    // The file saved above still exists under the kind folder with another value, so 77 proves
    // that the name's own directories are searched first.
    EXPECT_EQ(r->value, 77);
    EXPECT_EQ(r->version, 2);
    EXPECT_EQ(r->GetFileTagKind(), 2u);
    ASSERT_TRUE(r->Save());
    // The tag follows the four length bytes. Saving went to the kind folder although the load came
    // from the other place.
    EXPECT_EQ(dir.ReadFile("Resources/Materials/A/B/C.mat").substr(4, 3), "NcI");
    r->Release();
}

// 1, 2 and 3 have their own entries, and other values fall back to NcX.
TEST_F(ResourceFiles, TagKindsNameTheirTags)
{
    struct { uint32_t kind; const char* tag; } cases[] = {{1, "NcP"}, {2, "NcI"}, {3, "NcX"}, {0, "NcX"}, {9, "NcX"}};
    for (auto c : cases) EXPECT_STREQ(ResourceFileHeader::GetTag(c.kind), c.tag) << c.kind;
}

// The tag must match exactly in case, length and content. The seven-byte case claims a length of
// 0x7FFFFFFF, which has to be checked against the data before anything is read by it. A refused
// file leaves the tag kind at its initial 3.
TEST_F(ResourceFiles, CorruptedHeadersAreRefused)
{
    struct { std::string bytes; const char* what; } cases[] = {
        {TestResourceBytes("ncx", 1, 5), "wrong case"},
        {TestResourceBytes("NCI", 1, 5), "wrong case"},
        {TestResourceBytes("NcXY", 1, 5, 4), "longer tag"},
        {TestResourceBytes("Nc", 1, 5, 2), "shorter tag"},
        {TestResourceBytes("", 1, 5, 0), "empty tag"},
        {std::string("\xff\xff\xff\x7fNcX", 7), "length beyond the data"},
        {TestResourceBytes("NcQ", 1, 5), "unknown tag"},
    };
    for (auto& c : cases)
    {
        dir.WriteFile("Resources/Meshes/bad.msh", c.bytes);
        TestResource* r = Make(kResourceTypeMesh, "bad");
        LogCapture    log;
        EXPECT_FALSE(r->Load()) << c.what;
        EXPECT_TRUE(log.Contains("Trying to load corrupted resource file 'bad'")) << c.what;
        EXPECT_EQ(r->GetFileTagKind(), 3u) << c.what;
        r->Release();
    }
}

TEST_F(ResourceFiles, NewerVersionIsWarnedAboutButRead)
{
    // 200 does not fit a signed byte, so this also shows that the version is read as unsigned.
    dir.WriteFile("Resources/Meshes/new.msh", TestResourceBytes("NcP", 200, 9));
    TestResource* r = Make(kResourceTypeMesh, "new");
    LogCapture    log;
    EXPECT_TRUE(r->Load());
    EXPECT_EQ(r->version, 200);
    EXPECT_EQ(r->GetFileTagKind(), 1u);
    EXPECT_TRUE(log.Contains("Trying to load resource file 'new' which has been saved in a more recent format"));
    r->Release();
}

TEST_F(ResourceFiles, OpenFailures)
{
    TestResource* r = Make(kResourceTypeMesh, "");
    File          file;
    {
        LogCapture log;
        EXPECT_FALSE(r->Open(file, true));
        EXPECT_TRUE(log.Contains("Trying to load a resource file with an empty name"));
    }
    r->SetName(String("missing"));
    {
        LogCapture log;
        EXPECT_FALSE(r->Open(file, true));
        // The slash after the directory was added by SetDataPath, which received the path without
        // one.
        std::string expected = "Cannot open resource file '" + dir.Path() + "/Resources/Meshes/missing.msh' for load";
        EXPECT_TRUE(log.Contains(expected));
    }
    dir.WriteFile("Resources/Meshes/empty.msh", "");
    r->SetName(String("empty"));
    {
        LogCapture log;
        // An empty file exists but still makes Open fail, and unlike the two cases above it logs
        // nothing.
        EXPECT_FALSE(r->Open(file, true)); // silently
        EXPECT_TRUE(log.Entries().empty());
    }
    r->Release();
}

TEST_F(ResourceFiles, AlternativeDataPathIsTriedFirstAndFallsBackSilently)
{
    TempDir other;
    kernel.SetAlternativeDataPath(String((other.Path() + "/").c_str()));
    dir.WriteFile("Resources/Meshes/m.msh", TestResourceBytes("NcX", 1, 1));
    TestResource* r = Make(kResourceTypeMesh, "m");
    {
        LogCapture log;
        // The alternative directory is still empty, so the file comes from the main one and the
        // first miss is not logged.
        ASSERT_TRUE(r->Load());
        EXPECT_EQ(r->value, 1);
        EXPECT_TRUE(log.Entries().empty());
    }
    other.WriteFile("Resources/Meshes/m.msh", TestResourceBytes("NcX", 1, 2));
    ASSERT_TRUE(r->Load());
    EXPECT_EQ(r->value, 2);
    File file;
    ASSERT_TRUE(r->Open(file, true, nullptr, true)); // skipping the alternative
    // Offset 8 follows the length, tag and version bytes and holds the lowest byte of the value. 1
    // is the main directory's file, while the alternative holds 2.
    EXPECT_EQ(file.GetBuffer().GetData()[8], 1);
    file.Close();
    r->Release();
}

TEST_F(ResourceFiles, SavingIsRefusedWithoutNameOrSaveableFlag)
{
    TestResource* texture = Make(kResourceTypeTexture, "t");
    {
        LogCapture log;
        EXPECT_FALSE(texture->Save());
        EXPECT_TRUE(log.Contains("Trying to save a resource that cannot be saved"));
    }
    // The refusal comes before a file is created, so nothing is left on disk.
    EXPECT_FALSE(std::filesystem::exists(dir.File("Resources/Textures/t.tga")));
    texture->Release();
    TestResource* unnamed = Make(kResourceTypeMesh, "");
    LogCapture    log;
    File          file;
    EXPECT_FALSE(unnamed->OpenForSave(file, true));
    EXPECT_TRUE(log.Contains("Trying to save a resource with no file name"));
    unnamed->Release();
}

TEST_F(ResourceFiles, NamesThatLeaveTheDataDirectoryAreRefused)
{
    TempDir outside;
    outside.WriteFile("Resources/Meshes/x.msh", TestResourceBytes("NcX", 1, 1));
    // The names cover a step up at the start, a path that enters one directory and climbs two, an
    // absolute path, a backslash as separator and a drive prefix. Loading and saving must both
    // refuse them, and the save path stays empty.
    for (const char* name : {"../x", "a/../../x", "/etc/passwd", "..\\x", "C:x"})
    {
        TestResource* r = Make(kResourceTypeMesh, name);
        LogCapture    log;
        File          file;
        EXPECT_FALSE(r->Open(file, true)) << name;
        EXPECT_FALSE(r->OpenForSave(file, true)) << name;
        EXPECT_TRUE(r->GetSavePath().IsEmpty()) << name;
        EXPECT_TRUE(log.ContainsSubstring("leads outside the data directory")) << name;
        r->Release();
    }
}

// For a kind outside the table these lookups return placeholder text instead of null and log a
// message, so a caller can still build a path string.
TEST_F(ResourceFiles, PathsOfUnknownKinds)
{
    LogCapture log;
    EXPECT_STREQ(Resource::GetTypeFolder(25), "Unknown/");
    EXPECT_STREQ(Resource::GetTypeExtension(0), "xxx");
    EXPECT_TRUE(log.Contains("Unknown resource type"));
    EXPECT_STREQ(Resource::GetTypeFolder(kResourceTypeXML), "XML/");
    EXPECT_STREQ(Resource::GetTypeExtension(kResourceTypeXML), "xml");
}
