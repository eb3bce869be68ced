#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Core/Vector4.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace
{
std::string Bytes(const File& f)
{
    const Buffer& b = f.GetConstBuffer();
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize());
}

// Writes a binary file through File and gives its bytes back.
template <typename Fill>
std::string WriteBinary(const TempDir& dir, Fill fill)
{
    File f;
    std::string path = dir.File("out.bin");
    EXPECT_TRUE(f.OpenForWrite(path.c_str(), true));
    fill(f);
    EXPECT_TRUE(f.Close());
    return dir.ReadFile("out.bin");
}
}

TEST(File, NestedSectionsAreSkippableByAReaderThatKnowsNothing)
{
    TempDir dir;
    std::string bytes = WriteBinary(dir, [](File& f) {
        f.BeginWriteSection();               // outer
        f.WriteUInt32(0xAABBCCDD);
        f.BeginWriteSection();               // inner, empty
        f.EndWriteSection();
        f.BeginWriteSection();               // inner with a string
        f.WriteString(String("hello"));
        f.EndWriteSection();
        f.EndWriteSection();
        f.WriteInt16(-2);
    });
    // outer size = 4 (value) + 4 (empty inner) + 4 + 4 + 5 (string section) = 21
    ASSERT_EQ(bytes.size(), 4u + 21u + 2u);
    uint32_t outer;
    std::memcpy(&outer, bytes.data(), 4);
    EXPECT_EQ(outer, 21u);

    File r;
    ASSERT_TRUE(r.OpenForRead(dir.File("out.bin").c_str()));
    ASSERT_TRUE(r.BeginReadSection());
    EXPECT_EQ(r.GetSectionSize(), 21u);
    ASSERT_TRUE(r.EndReadSection()); // skips everything inside
    int16_t tail = 0;
    r.ReadInt16(tail);
    EXPECT_EQ(tail, -2);
    EXPECT_FALSE(r.HasError());

    r.SetPosition(0);
    EXPECT_EQ(r.GetReadEnd(), 27u); // no section: the data's end
    ASSERT_TRUE(r.BeginReadSection());
    uint32_t value;
    r.ReadUInt32(value);
    EXPECT_EQ(value, 0xAABBCCDDu);
    EXPECT_EQ(r.GetReadEnd(), 25u); // the outer section's end, wherever inside it the reader is
    ASSERT_TRUE(r.BeginReadSection());
    EXPECT_EQ(r.GetSectionSize(), 0u);
    EXPECT_EQ(r.GetReadEnd(), 12u);
    r.EndReadSection();
    ASSERT_TRUE(r.BeginReadSection());
    EXPECT_EQ(r.GetReadEnd(), 25u); // the innermost: ends with the outer one
    String s;
    r.ReadString(s);
    EXPECT_STREQ(s.Chars(), "hello");
    uint32_t extra;
    r.ReadUInt32(extra); // reads past the inner section...
    r.EndReadSection();  // ...and is set back to its end
    r.EndReadSection();
    r.ReadInt16(tail);
    EXPECT_EQ(tail, -2);
}

TEST(File, ReadsAreBoundedByTheData)
{
    TempDir dir;
    dir.WriteFile("short.bin", std::string("\x05\x00\x00\x00" "ab", 6)); // string length 5, only 2 bytes
    File r;
    ASSERT_TRUE(r.OpenForRead(dir.File("short.bin").c_str()));
    String s("keep");
    r.ReadString(s);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_TRUE(r.HasError());
    uint32_t v = 99;
    r.ReadUInt32(v);
    EXPECT_EQ(v, 0u);
    EXPECT_FALSE(r.BeginReadSection()); // fewer than 4 bytes remain

    dir.WriteFile("section.bin", std::string("\xFF\x00\x00\x00" "abcd", 8)); // claims 255 bytes
    File t;
    ASSERT_TRUE(t.OpenForRead(dir.File("section.bin").c_str()));
    ASSERT_TRUE(t.BeginReadSection());
    EXPECT_EQ(t.GetSectionSize(), 4u);
    EXPECT_EQ(t.GetReadEnd(), 8u); // cut to the data
    EXPECT_TRUE(t.HasError());
    t.EndReadSection();
    EXPECT_EQ(t.GetPosition(), 8u);

    char out[10] = {};
    t.SetPosition(6);
    t.ReadBytes(out, 1, 10); // only what remains
    EXPECT_EQ(std::string(out), "cd");
    EXPECT_EQ(t.GetPosition(), 8u);
}

TEST(File, StringsAndCompressedBlocks)
{
    TempDir dir;
    std::vector<uint32_t> values(500);
    for (uint32_t i = 0; i < values.size(); ++i) values[i] = i * i;
    std::string bytes = WriteBinary(dir, [&](File& f) {
        f.WriteString(String(""));
        f.WriteString(String("abc"));
        f.WriteCompressed(values.data(), 4, 500);
        f.WriteCompressed(values.data(), 4, 0); // nothing at all
        f.WriteUInt32(0);                       // a stored size of 0
        f.WriteUInt8(7);
    });
    EXPECT_EQ(bytes.substr(0, 4), std::string(4, '\0'));
    File r;
    ASSERT_TRUE(r.OpenForRead(dir.File("out.bin").c_str()));
    String a("x"), b;
    r.ReadString(a).ReadString(b);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_STREQ(b.Chars(), "abc");
    std::vector<uint32_t> back(500);
    r.ReadCompressed(back.data(), 4, 500);
    EXPECT_EQ(back, values);
    EXPECT_FALSE(r.HasError());
    uint32_t dummy[2];
    r.ReadCompressed(dummy, 4, 2); // stored size 0: 4 bytes consumed, reported
    EXPECT_TRUE(r.HasError());
    uint8_t seven = 0;
    r.ReadUInt8(seven);
    EXPECT_EQ(seven, 7);

    // A damaged stream is reported.
    std::string damaged = bytes;
    damaged[8 + 4 + 10] ^= 0x5A;
    dir.WriteFile("damaged.bin", damaged);
    File d;
    ASSERT_TRUE(d.OpenForRead(dir.File("damaged.bin").c_str()));
    d.ReadString(a).ReadString(b);
    d.ReadCompressed(back.data(), 4, 500);
    EXPECT_TRUE(d.HasError());

    // A string whose first byte is 0 reads back empty but is consumed.
    dir.WriteFile("zero.bin", std::string("\x02\x00\x00\x00\x00z\x09", 7));
    File z;
    ASSERT_TRUE(z.OpenForRead(dir.File("zero.bin").c_str()));
    z.ReadString(a);
    EXPECT_TRUE(a.IsEmpty());
    z.ReadUInt8(seven);
    EXPECT_EQ(seven, 9);
}

TEST(File, TextMode)
{
    TempDir dir;
    File f;
    ASSERT_TRUE(f.OpenForWrite(dir.File("t.txt").c_str(), false));
    f.WriteInt8(0).WriteInt8('a').WriteFloat(1.0f).WriteUInt8(' ').WriteInt32(-42).WriteUInt8(' ');
    f.WriteString(String("")).WriteString(String("xy"));
    ASSERT_TRUE(f.Close());
    EXPECT_EQ(dir.ReadFile("t.txt"), "a1.000 -42 xy");

    File r;
    ASSERT_TRUE(r.OpenForRead(dir.File("t.txt").c_str(), false));
    int8_t c;
    float v;
    int32_t n;
    r.ReadInt8(c).ReadFloat(v).ReadInt32(n);
    EXPECT_EQ(c, 'a');
    EXPECT_FLOAT_EQ(v, 1.0f);
    EXPECT_EQ(n, -42);

    dir.WriteFile("tokens.txt", "  ab cd");
    File t;
    ASSERT_TRUE(t.OpenForRead(dir.File("tokens.txt").c_str(), false, " ", true));
    String token;
    t.ReadString(token);
    EXPECT_EQ(std::string(token.Chars()), "ab ");
    EXPECT_EQ(t.GetPosition(), 5u);
    t.ReadString(token);
    EXPECT_STREQ(token.Chars(), "cd");
    t.ReadString(token);
    EXPECT_TRUE(token.IsEmpty());
    t.ReadInt8(c);
    EXPECT_EQ(uint8_t(c), 0xFF); // at the end
    EXPECT_EQ(uint8_t(t.GetLastByte()), 0xFF);

    File all;
    ASSERT_TRUE(all.OpenForRead(dir.File("tokens.txt").c_str(), false, "", true));
    all.ReadString(token);
    EXPECT_STREQ(token.Chars(), "  ab cd");
}

// Vectors are their floats in the order x, y, z, w: raw in a binary file, and as text one
// number per float with single spaces between them (none after the last), so that a text
// reader can take them back one token at a time.
TEST(File, VectorsInBothModes)
{
    TempDir dir;
    const Vector2 two(1.0f, -2.5f);
    const Vector3 three(0.25f, 8.0f, -1.0f);
    const Vector4 four(3.0f, 0.0f, -0.5f, 100.0f);

    std::string bytes = WriteBinary(dir, [&](File& f) { f.WriteVector2(two).WriteVector3(three).WriteVector4(four); });
    ASSERT_EQ(bytes.size(), 9u * 4u);
    const float expected[9] = {1.0f, -2.5f, 0.25f, 8.0f, -1.0f, 3.0f, 0.0f, -0.5f, 100.0f};
    EXPECT_EQ(std::memcmp(bytes.data(), expected, sizeof(expected)), 0);

    File f;
    ASSERT_TRUE(f.OpenForWrite(dir.File("v.txt").c_str(), false));
    f.WriteVector3(three).WriteUInt8(' ').WriteVector2(two).WriteUInt8(' ').WriteVector4(four);
    ASSERT_TRUE(f.Close());
    EXPECT_EQ(dir.ReadFile("v.txt"), "0.250 8.000 -1.000 1.000 -2.500 3.000 0.000 -0.500 100.000");

    for (const char* name : {"out.bin", "v.txt"})
    {
        const bool binary = std::strcmp(name, "out.bin") == 0;
        File r;
        ASSERT_TRUE(r.OpenForRead(dir.File(name).c_str(), binary)) << name;
        Vector2 a(0.0f, 0.0f);
        Vector3 b(0.0f, 0.0f, 0.0f);
        Vector4 c(0.0f, 0.0f, 0.0f, 0.0f);
        if (binary) r.ReadVector2(a).ReadVector3(b).ReadVector4(c);
        else r.ReadVector3(b).ReadVector2(a).ReadVector4(c);
        EXPECT_TRUE(a == two) << name;
        EXPECT_TRUE(b == three) << name;
        EXPECT_TRUE(c == four) << name;
        EXPECT_FALSE(r.HasError()) << name;
    }
}

TEST(File, MapParametersAndColoursRoundTrip)
{
    TempDir dir;
    MapParameters p = {3, 9, 700, 0.5f, 2.0f, 0.25f, 4.0f};
    uint16_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 65535};
    std::string bytes = WriteBinary(dir, [&](File& f) { f.WriteMapParameters(p).WriteColor(0x11223344u).WriteUInt16Array8(eight); });
    EXPECT_EQ(bytes.size(), 20u + 4u + 16u);
    EXPECT_EQ(uint8_t(bytes[20]), 0x44); // the word little-endian
    File r;
    ASSERT_TRUE(r.OpenForRead(dir.File("out.bin").c_str()));
    MapParameters q = {};
    uint32_t color = 0;
    uint16_t back[8] = {};
    r.ReadMapParameters(q).ReadColor(color).ReadUInt16Array8(back);
    EXPECT_EQ(q.type, 3);
    EXPECT_EQ(q.value16, 700);
    EXPECT_FLOAT_EQ(q.frequency, 4.0f);
    EXPECT_EQ(color, 0x11223344u);
    EXPECT_EQ(back[7], 65535);
}

TEST(File, OpenForReadOrder)
{
    TempDir dir;
    EXPECT_FALSE(File().OpenForRead(""));
    EXPECT_FALSE(File().OpenForRead(nullptr));

    // Under the data path, with leading folders stripped one at a time.
    dir.WriteFile("data/Resources/x.bin", "found");
    Kernel::GetInstance().SetDataPath(String(dir.File("data").c_str()));
    File f;
    std::string asked = dir.File("data/extra/folders/Resources/x.bin");
    ASSERT_TRUE(f.OpenForRead(asked.c_str()));
    EXPECT_EQ(Bytes(f), "found");
    EXPECT_EQ(std::string(f.GetPath().Chars()), dir.File("data/Resources/x.bin"));
    EXPECT_EQ(std::string(f.GetRequestedName().Chars()), asked);

    // A relative name is tried under the data path.
    File g;
    ASSERT_TRUE(g.OpenForRead("Resources/x.bin"));
    EXPECT_EQ(Bytes(g), "found");

    // An empty file opens with no bytes.
    dir.WriteFile("empty.bin", "");
    File e;
    EXPECT_TRUE(e.OpenForRead(dir.File("empty.bin").c_str()));
    EXPECT_EQ(e.GetConstBuffer().GetSize(), 0u);
    Kernel::GetInstance().SetDataPath(String(""));
}

namespace
{
int         g_hookCalls = 0, g_closeCalls = 0;
std::string g_localCopy;

bool ServeFromMemory(String& path, Buffer& buffer, float& completeness, uint32_t&, uint32_t& total, void*)
{
    ++g_hookCalls;
    if (path == "cached/a.txt")
    {
        buffer.Append(6, "cached");
        total        = 6;
        completeness = 1.0f;
        return true;
    }
    if (path == "cached/b.txt")
    {
        path         = g_localCopy.c_str(); // a local copy that the file reads itself
        completeness = 1.0f;
        return true;
    }
    return false;
}

void OnClose(const String&, void*) { ++g_closeCalls; }
}

TEST(File, HostHookComesBeforeTheDisk)
{
    TempDir dir;
    dir.WriteFile("copy.bin", "local copy");
    g_localCopy = dir.File("copy.bin");
    g_hookCalls = g_closeCalls = 0;
    File::SetOpenHook(&ServeFromMemory, nullptr);
    File::SetCloseHook(&OnClose, nullptr);
    {
        File a;
        ASSERT_TRUE(a.OpenForRead("cached/a.txt"));
        EXPECT_EQ(Bytes(a), "cached");
        EXPECT_EQ(a.GetSourceFlags() & File::kSourceHook, File::kSourceHook);
        File b;
        ASSERT_TRUE(b.OpenForRead("cached/b.txt"));
        EXPECT_EQ(Bytes(b), "local copy");
        File c;
        EXPECT_FALSE(c.OpenForRead("cached/none.txt"));
    }
    File::SetOpenHook(nullptr, nullptr);
    File::SetCloseHook(nullptr, nullptr);
    EXPECT_EQ(g_hookCalls, 3);
    EXPECT_EQ(g_closeCalls, 2);
}

TEST(File, WritingReplacesTheOldFileOnlyWhenComplete)
{
    TempDir dir;
    dir.WriteFile("keep.bin", "old contents");
    {
        File w;
        ASSERT_TRUE(w.OpenForWrite(dir.File("keep.bin").c_str()));
        w.WriteString(String("new"));
        EXPECT_EQ(dir.ReadFile("keep.bin"), "old contents"); // nothing touched before Close
        ASSERT_TRUE(w.Close());
    }
    EXPECT_EQ(dir.ReadFile("keep.bin"), std::string("\x03\x00\x00\x00new", 7));

    // A failed write is reported and leaves what was there: the target here is a directory,
    // which the finished file cannot replace.
    LogCapture log;
    dir.WriteFile("taken/inside.bin", "x");
    File w;
    ASSERT_TRUE(w.OpenForWrite(dir.File("taken").c_str()));
    w.WriteString(String("never"));
    EXPECT_FALSE(w.Close());
    EXPECT_TRUE(log.Contains("Could not write file '" + dir.File("taken") + "'"));
    EXPECT_EQ(dir.ReadFile("taken/inside.bin"), "x");
    struct stat st;
    EXPECT_NE(stat((dir.File("taken") + "." + std::to_string(getpid()) + ".part").c_str(), &st), 0); // no leftover

    File bad;
    EXPECT_FALSE(bad.OpenForWrite(dir.File("no/such/dir/x.bin").c_str()));
}

namespace
{
// A path of exactly length characters under root, its folders created.
std::string DeepPath(const std::string& root, size_t length)
{
    std::string path = root;
    while (length - path.size() > 250)
    {
        path += "/" + std::string(200, 'd');
        mkdir(path.c_str(), 0700);
    }
    return path + "/" + std::string(length - path.size() - 1, 'f');
}
}

// The finished file goes through a temporary name beside the target. Its name is never cut
// short, where it would name another file (emptied, then renamed over the target), and a
// target whose temporary name the system cannot take is refused before anything is touched.
TEST(File, LongTargetPathsNeverWriteThroughAnotherFile)
{
    TempDir           dir;
    const std::string pid = std::to_string(getpid());

    // The temporary name, cut at 2047 characters, would be exactly this other file.
    const std::string target = DeepPath(dir.Path(), 2047 - 1 - pid.size());
    const std::string other  = target + "." + pid;
    FILE*             f      = fopen(other.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("someone else's", f);
    fclose(f);
    {
        File w;
        ASSERT_TRUE(w.OpenForWrite(target.c_str()));
        w.WriteUInt32(0x64636261u);
        ASSERT_TRUE(w.Close());
    }
    auto read = [](const std::string& path) {
        std::string text;
        if (FILE* in = fopen(path.c_str(), "rb"))
        {
            char buffer[64];
            size_t n = fread(buffer, 1, sizeof(buffer), in);
            text.assign(buffer, n);
            fclose(in);
        }
        return text;
    };
    EXPECT_EQ(read(other), "someone else's");
    EXPECT_EQ(read(target), "abcd");

    // Near the system's limit the target fits but its temporary name would not.
    const std::string longest = DeepPath(dir.Path(), 4090);
    LogCapture        log;
    File              w;
    EXPECT_FALSE(w.OpenForWrite(longest.c_str()));
    EXPECT_EQ(log.Entries().size(), 1u);
    struct stat st;
    EXPECT_NE(stat(longest.c_str(), &st), 0);
    EXPECT_TRUE(w.Close()); // not open: nothing to write
}

// A file written value by value: the block behind it is replaced a few dozen times, not once
// per write past the reserve (which made big saves take minutes), and the file holds exactly
// the bytes written, on disk too. Overwriting inside the data and a write at the end after a
// rewind keep the size exact.
TEST(File, ManySmallWritesGrowTheReserveGeometricallyAndKeepTheBytes)
{
    TempDir     dir;
    File        f;
    std::string expected;
    ASSERT_TRUE(f.OpenForWrite(dir.File("many.bin").c_str(), true, 16));
    const uint32_t count = 200000;
    uint32_t       blocks = 0, capacity = f.GetConstBuffer().GetCapacity();
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t value = i * 2654435761u;
        f.WriteUInt32(value);
        expected.append(reinterpret_cast<const char*>(&value), 4);
        if (f.GetConstBuffer().GetCapacity() != capacity)
        {
            ++blocks;
            capacity = f.GetConstBuffer().GetCapacity();
        }
        ASSERT_EQ(f.GetConstBuffer().GetSize(), 4 * (i + 1)) << i;
    }
    EXPECT_LE(blocks, 40u);
    EXPECT_GE(capacity, 4 * count);
    EXPECT_EQ(Bytes(f), expected);

    f.SetPosition(4);
    f.WriteUInt8(0xAB);
    expected[4] = char(0xAB);
    f.SetPosition(4 * count);
    f.WriteUInt16(0x0102);
    expected.append("\x02\x01", 2);
    EXPECT_EQ(f.GetConstBuffer().GetSize(), 4 * count + 2);
    EXPECT_FALSE(f.HasError());
    ASSERT_TRUE(f.Close());
    EXPECT_EQ(dir.ReadFile("many.bin"), expected);
}
