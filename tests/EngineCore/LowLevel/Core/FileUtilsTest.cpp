/*
 * Checks the file helpers against real files on disk, and the storage manager against its fixed
 * return values. Each test that touches the disk builds its own TempDir, fills it, and turns the
 * paths that dir.File returns into String arguments. The tests share no state, so they can run in
 * any order. Expected listings are compared whole, so a change in sort order fails here just as a
 * change in matching does.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/StorageManager.h"
#include "support/TempDir.h"

namespace
{
// Copies a listing into standard strings so that one EXPECT_EQ compares names, order and length
// together.
std::vector<std::string> Names(const FileUtils::StringList& list)
{
    std::vector<std::string> out;
    for (const String& s : list) out.push_back(s.Chars());
    return out;
}
}

TEST(FileUtils, NormalizeURL)
{
    struct { const char* in; const char* out; } cases[] = {
        {"file:///data/", "/data"}, {"file:///", "/"}, {"/", "/"}, {"abc/", "abc"}, {"file://a/b", "a/b"}, {"x", "x"}};
    for (auto c : cases)
    {
        String s(c.in);
        FileUtils::NormalizeURL(s);
        EXPECT_STREQ(s.Chars(), c.out) << c.in;
    }
}

TEST(FileUtils, CreateDirectoryWithParents)
{
    TempDir dir;
    String path(dir.File("a/b/c").c_str());
    ASSERT_TRUE(FileUtils::CreateDirectory(0, path));
    EXPECT_TRUE(FileUtils::DirectoryExists(path));
    EXPECT_TRUE(FileUtils::CreateDirectory(0, path)); // existing: true at once
    // A trailing slash must not stop the last level from being made; the next line looks for it
    // without the slash.
    ASSERT_TRUE(FileUtils::CreateDirectory(0, String(dir.File("x/y/").c_str())));
    EXPECT_TRUE(FileUtils::DirectoryExists(String(dir.File("x/y").c_str())));
    // An empty path is refused, not taken as the current directory.
    EXPECT_FALSE(FileUtils::CreateDirectory(0, String("")));
}

TEST(FileUtils, FindFilesAndDirectories)
{
    TempDir dir;
    // The names are written out of order, so the expected order cannot come from creation. "c.XML"
    // differs from the pattern only in case, and two names begin with a dot.
    for (const char* name : {"b.xml", "a.xml", "c.XML", "readme.txt", ".hidden", ".x.xml"}) dir.WriteFile(name, "1");
    mkdir(dir.File("sub").c_str(), 0755);
    mkdir(dir.File("zed").c_str(), 0755);

    FileUtils::StringList all;
    ASSERT_TRUE(FileUtils::FindFiles(String((dir.Path() + "/*").c_str()), all));
    // Names come in descending byte order, directories mixed with files. ".hidden" is left out
    // although ".x.xml" is listed, so a leading dot alone does not exclude a name.
    EXPECT_EQ(Names(all), (std::vector<std::string>{"zed", "sub", "readme.txt", "c.XML", "b.xml", "a.xml", ".x.xml"}));

    FileUtils::StringList xml;
    ASSERT_TRUE(FileUtils::FindFiles(String((dir.Path() + "/*.xml").c_str()), xml));
    // Matching is case-sensitive: "*.xml" skips "c.XML".
    EXPECT_EQ(Names(xml), (std::vector<std::string>{"b.xml", "a.xml", ".x.xml"}));

    FileUtils::StringList dirs;
    ASSERT_TRUE(FileUtils::FindDirectories(String(dir.Path().c_str()), dirs));
    EXPECT_EQ(Names(dirs), (std::vector<std::string>{"zed", "sub"}));
    FileUtils::StringList none;
    // A missing directory is reported as false, so callers can tell it from one without
    // subdirectories.
    EXPECT_FALSE(FileUtils::FindDirectories(String(dir.File("missing").c_str()), none));
}

TEST(FileUtils, SizesRemovalAndCrc)
{
    TempDir dir;
    dir.WriteFile("one", "12345");
    dir.WriteFile("d/two", "123");
    dir.WriteFile("empty", "");
    uint32_t size = 0;
    ASSERT_TRUE(FileUtils::GetFileSize(String(dir.File("one").c_str()), size));
    EXPECT_EQ(size, 5u);
    EXPECT_FALSE(FileUtils::GetFileSize(String(dir.File("missing").c_str()), size));
    ASSERT_TRUE(FileUtils::GetDirectorySize(0, String(dir.Path().c_str()), size));
    // 5 + 3 + 0 bytes: the walk goes down into d, and directories add no size of their own.
    EXPECT_EQ(size, 8u);

    // Starts at 1 so that the 0 expected for an empty file proves the call wrote a result.
    uint32_t crc = 1;
    ASSERT_TRUE(FileUtils::ComputeFileCRC(String(dir.File("empty").c_str()), crc));
    EXPECT_EQ(crc, 0u);
    ASSERT_TRUE(FileUtils::ComputeFileCRC(String(dir.File("one").c_str()), crc));
    EXPECT_EQ(crc, CRC32::ComputeString("12345", 0));

    // Removing a file that is not there counts as success, so callers need no existence check
    // first.
    EXPECT_TRUE(FileUtils::RemoveFile(String(dir.File("missing").c_str())));
    EXPECT_TRUE(FileUtils::RemoveFile(String(dir.File("one").c_str())));
    EXPECT_FALSE(FileUtils::FileExists(String(dir.File("one").c_str())));

    // The first argument decides the answer: 3 is refused and leaves no file behind, while 2 is
    // accepted.
    EXPECT_FALSE(FileUtils::CanWriteFile(3, String(dir.File("k3").c_str())));
    EXPECT_FALSE(FileUtils::FileExists(String(dir.File("k3").c_str())));
    EXPECT_TRUE(FileUtils::CanWriteFile(2, String(dir.File("k2").c_str())));
    EXPECT_FALSE(FileUtils::CopyFile(String(dir.File("empty").c_str()), String(dir.File("copy").c_str()), false));
    EXPECT_EQ(FileUtils::RemovePath(0, String(dir.Path().c_str()), false), 0u);
    EXPECT_EQ(FileUtils::GetDirectoryFreeSpace(0, String(dir.Path().c_str())), 0u);
}

TEST(FileUtils, DatesCompareFieldByField)
{
    TempDir dir;
    dir.WriteFile("f", "x");
    DateRecord date = {};
    ASSERT_TRUE(FileUtils::GetFileModificationTime(String(dir.File("f").c_str()), date));
    EXPECT_GE(date.year, 2020);
    // Months count from 0. A count from 1 would fail here only in December.
    EXPECT_LE(date.month, 11);

    DateRecord a = {2012, 3, 0, 10, 8, 0, 0, 0}, b = a;
    EXPECT_EQ(FileUtils::CompareFileTimes(a, b), 0);
    b.weekday = 5; // not compared
    EXPECT_EQ(FileUtils::CompareFileTimes(a, b), 0);
    b.minute = 1;
    // The sign is -1 when the first date is earlier and 1 when the arguments are swapped.
    EXPECT_EQ(FileUtils::CompareFileTimes(a, b), -1);
    EXPECT_EQ(FileUtils::CompareFileTimes(b, a), 1);
    DateRecord tolerance = {0, 0, 0, 0, 0, 2, 0, 0};
    b = a;
    b.minute = 0;
    EXPECT_EQ(FileUtils::CompareFileTimesWithin(a, b, tolerance), 0);
    b.second = 3;
    // Three seconds lies outside this tolerance, so the plain order is reported again.
    EXPECT_EQ(FileUtils::CompareFileTimesWithin(a, b, tolerance), -1);
    EXPECT_TRUE(FileUtils::IsIdentifier(String("abc_12")));
    // An empty string passes, so a caller that needs a real name must check the length itself.
    EXPECT_TRUE(FileUtils::IsIdentifier(String("")));
    EXPECT_FALSE(FileUtils::IsIdentifier(String("a-b")));
}

TEST(FileUtils, SafeRelativePaths)
{
    // ".." is refused only as a whole path component: "a..b/c" passes, "a/../b" does not.
    // Backslashes count as separators too, and a leading separator, a drive prefix or an empty
    // name is refused.
    struct { const char* name; bool safe; } cases[] = {
        {"Resources/a.tga", true}, {"a..b/c", true}, {"..", false}, {"a/../b", false}, {"a\\..\\b", false},
        {"/etc/passwd", false}, {"\\x", false}, {"C:/x", false}, {"", false}, {"../x", false}, {"x/..", false}};
    for (auto c : cases) EXPECT_EQ(FileUtils::IsSafeRelativePath(String(c.name)), c.safe) << c.name;
}

TEST(StorageManager, FixedAnswers)
{
    // Open fails while the checks below succeed, so a passing check does not tell a caller that
    // storage was opened.
    EXPECT_FALSE(StorageManager::Open());
    EXPECT_FALSE(StorageManager::IsAvailable());
    EXPECT_TRUE(StorageManager::CheckDevice() && StorageManager::CheckSpace() && StorageManager::CheckWriteAccess() &&
                StorageManager::CheckExistence() && StorageManager::CheckValidity());
    EXPECT_EQ(StorageManager::IsBusy(), 0);
    EXPECT_EQ(StorageManager::WhileBusy(7), 7u);
    EXPECT_TRUE(StorageManager::BeginOperation());
    EXPECT_EQ(StorageManager::GetLastResult(), 0);
}
