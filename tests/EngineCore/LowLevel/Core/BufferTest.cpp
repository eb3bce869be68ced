/*
 * Exercises Buffer's growth, editing, searching, key XOR and file calls, mostly by comparing its
 * bytes as text with the expected result. Edits build on one another within a test, so the order
 * of the calls matters and each expected text follows from the one before. Reading a large file is
 * observed through a custom C stream that serves bytes from memory and notes where the buffer
 * seeks. The other file checks use real files in a temporary directory.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace
{
// Takes the length from the buffer, since its bytes have no terminating zero.
std::string Text(const Buffer& b) { return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize()); }
}

TEST(Buffer, AppendsAndWritesPastTheEndGrowByHalfAtLeast)
{
    Buffer b;
    ASSERT_TRUE(b.Append(3, "abc"));
    EXPECT_EQ(b.GetCapacity(), 3u); // from nothing: what the write needs
    ASSERT_TRUE(b.Append(2, "de"));
    // Half again would be 3 + 1 = 4, too small for 5 bytes, so the need wins; next, 5 + 2 = 7
    // exceeds the 6 needed, so the half wins.
    EXPECT_EQ(b.GetCapacity(), 5u); // more than half again: what the write needs
    ASSERT_TRUE(b.Append(1, "f"));
    EXPECT_EQ(b.GetCapacity(), 7u); // half again
    EXPECT_EQ(Text(b), "abcdef");
    EXPECT_TRUE(b.Append(0, nullptr));
    // A null source with a nonzero count still raises the size, here from 6 to 8; the caller is to
    // fill the two new bytes.
    ASSERT_TRUE(b.Append(2, nullptr)); // reserves room to fill directly
    EXPECT_EQ(b.GetSize(), 8u);

    // 20,000 single bytes by each way of writing past the end: every growth copies what
    // the block held, and in all that stays a small multiple of the bytes written.
    struct Case
    {
        const char* name;
        bool (*write)(Buffer&, const char*);
    };
    // The lambdas capture nothing, so they convert to plain function pointers. InsertGap opens its
    // byte at the front and ignores the text, unlike the others, which write at the end.
    const Case cases[] = {
        {"Append", [](Buffer& x, const char* c) { return x.Append(1, c); }},
        {"WriteAt the end", [](Buffer& x, const char* c) { return x.WriteAt(1, c, x.GetSize()); }},
        {"InsertAt the end", [](Buffer& x, const char* c) { return x.InsertAt(1, c, x.GetSize()); }},
        {"InsertGap", [](Buffer& x, const char*) { return x.InsertGap(1, 0); }},
    };
    const uint32_t n = 20000;
    for (const Case& c : cases)
    {
        Buffer   grown;
        uint64_t copied = 0;
        for (uint32_t i = 0; i < n; ++i)
        {
            const uint32_t before = grown.GetCapacity(), held = grown.GetSize();
            ASSERT_TRUE(c.write(grown, "x")) << c.name;
            // Counts only the bytes carried over to a larger block; the shifting that a gap at the
            // front causes within a block is not included.
            if (grown.GetCapacity() != before) copied += held;
        }
        EXPECT_EQ(grown.GetSize(), n) << c.name;
        EXPECT_LE(copied, 3ull * n) << c.name;
    }
}

TEST(Buffer, CapacityChangesCutOrRelease)
{
    Buffer b;
    b.Append(6, "abcdef");
    // A capacity below the size cuts the contents to fit, here from six bytes to four.
    ASSERT_TRUE(b.SetCapacity(4));
    EXPECT_EQ(Text(b), "abcd");
    ASSERT_TRUE(b.SetCapacity(0));
    EXPECT_EQ(b.GetData(), nullptr);
    EXPECT_EQ(b.GetSize(), 0u);
    EXPECT_TRUE(b.Reserve(10));
    EXPECT_EQ(b.GetCapacity(), 10u);
    // Reserve never shrinks: a smaller request succeeds and leaves the block of 10. Compact below
    // is what trims it to the size.
    EXPECT_TRUE(b.Reserve(4));
    EXPECT_EQ(b.GetCapacity(), 10u);
    b.Append(2, "xy");
    EXPECT_TRUE(b.Compact());
    EXPECT_EQ(b.GetCapacity(), 2u);
    // The size is cut to the capacity, which is 2 after Compact, and no memory is allocated.
    b.SetSize(100); // never past the block
    EXPECT_EQ(b.GetSize(), 2u);
}

TEST(Buffer, WriteInsertAndGap)
{
    Buffer b;
    b.Append(4, "abcd");
    // The arguments are count, source and offset.
    ASSERT_TRUE(b.InsertAt(2, "XY", 0));
    EXPECT_EQ(Text(b), "XYabcd");
    // Bytes 5 to 7 are written: the d at 5 is overwritten and the size grows from 6 to 8.
    ASSERT_TRUE(b.WriteAt(3, "123", 5)); // past the end grows the size
    EXPECT_EQ(b.GetSize(), 8u);
    EXPECT_EQ(Text(b), "XYabc123");
    // A null source is refused when there are bytes to write, but accepted when the count is zero.
    EXPECT_FALSE(b.WriteAt(2, nullptr, 0));
    EXPECT_TRUE(b.WriteAt(0, nullptr, 0));
    ASSERT_TRUE(b.InsertGap(2, 2));
    EXPECT_EQ(b.GetSize(), 10u);
    // The gap is filled before the comparison, because the test expects nothing of its initial
    // bytes.
    std::memcpy(b.GetData() + 2, "--", 2);
    EXPECT_EQ(Text(b), "XY--abc123");
    b.RemoveHead(4);
    EXPECT_EQ(Text(b), "abc123");
    // Asking for more than is held empties the buffer.
    b.RemoveHead(100);
    EXPECT_EQ(b.GetSize(), 0u);
}

TEST(Buffer, AssignAndCopyRange)
{
    Buffer a, b, c;
    a.Append(3, "abc");
    b.Append(3, "xyz");
    ASSERT_TRUE(b.Assign(a));
    EXPECT_EQ(Text(b), "abc");
    c.Append(5, "12345");
    // The source is shorter than the old contents, and nothing of 12345 may remain behind it.
    ASSERT_TRUE(c.Assign(a));
    EXPECT_EQ(Text(c), "abc");
    Buffer empty;
    ASSERT_TRUE(c.Assign(empty));
    EXPECT_EQ(c.GetSize(), 0u);
    Buffer target;
    // The range runs from 1 up to but not including 3. An end beyond the size, like the 9 below,
    // is refused and not cut.
    ASSERT_TRUE(a.CopyRangeTo(1, 3, target));
    EXPECT_EQ(Text(target), "bc");
    EXPECT_FALSE(a.CopyRangeTo(2, 9, target));
}

TEST(Buffer, FindRespectsTheEnd)
{
    Buffer b;
    b.Append(6, "abcdef");
    // The arguments are count, pattern and starting offset; the result is the offset of the match,
    // or -1.
    EXPECT_EQ(b.Find(2, "ef", 0), 4);   // at the very end
    EXPECT_EQ(b.Find(3, "efg", 0), -1); // straddles the end
    // The only match is at 0, before the starting offset of 1.
    EXPECT_EQ(b.Find(2, "ab", 1), -1);
    EXPECT_EQ(b.Find(1, "a", 6), -1);
    EXPECT_EQ(b.Find(7, "abcdefg", 0), -1);
    EXPECT_EQ(b.Find(1, nullptr, 0), -1);
}

TEST(Buffer, XorTwiceRestoresAndCountIsCut)
{
    Buffer b;
    const char original[] = "The quick brown fox";
    b.Append(sizeof(original), original);
    const uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
    // The arguments are key length, key, first byte, count and starting index in the key. The text
    // has 20 bytes with its terminating zero, so the count of 1000 is cut to the 17 that follow
    // offset 3.
    b.XorWithKey(4, key, 3, 1000, 2);
    EXPECT_EQ(std::memcmp(b.GetData(), original, 3), 0);
    EXPECT_NE(std::memcmp(b.GetData(), original, sizeof(original)), 0);
    // The key starts at index 2 and wraps after 3, so bytes 3, 4 and 5 meet key bytes 2, 3 and 0.
    EXPECT_EQ(b.GetData()[3], uint8_t(original[3] ^ key[2]));
    EXPECT_EQ(b.GetData()[4], uint8_t(original[4] ^ key[3]));
    EXPECT_EQ(b.GetData()[5], uint8_t(original[5] ^ key[0]));
    b.XorWithKey(4, key, 3, 1000, 2);
    EXPECT_EQ(std::memcmp(b.GetData(), original, sizeof(original)), 0);
}

TEST(Buffer, AllocationFailureLogsAndKeepsTheBuffer)
{
    LogCapture log;
    Buffer b;
    b.Append(3, "abc");
    Memory::FailNextAllocations(1);
    // The message must name 13 bytes: the 3 held plus the 10 to append, which is more than half
    // again.
    EXPECT_FALSE(b.Append(10, "0123456789"));
    EXPECT_EQ(Text(b), "abc");
    EXPECT_TRUE(log.Contains("Not enough memory to allocate buffer (13 bytes requested)"));
}

namespace
{
// A stream that records where the buffer seeks before each of its reads.
struct RecordingStream
{
    std::vector<uint8_t> bytes;
    // Must not pass the end of the bytes, because StreamRead subtracts it from their count in
    // unsigned arithmetic.
    size_t               position = 0;
    std::vector<size_t>  seeks;
};

ssize_t StreamRead(void* cookie, char* out, size_t n)
{
    RecordingStream* s = static_cast<RecordingStream*>(cookie);
    // Cuts the request to what is left; at the end this gives 0, which the C library takes as end
    // of file.
    size_t got = std::min(n, s->bytes.size() - s->position);
    std::memcpy(out, s->bytes.data() + s->position, got);
    s->position += got;
    return ssize_t(got);
}

int StreamSeek(void* cookie, off64_t* offset, int whence)
{
    RecordingStream* s = static_cast<RecordingStream*>(cookie);
    off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? off64_t(s->position) : off64_t(s->bytes.size());
    // Only seeks from the start are noted, so the seek to the end that measures the file does not
    // appear in the list.
    if (whence == SEEK_SET) s->seeks.push_back(size_t(*offset));
    // The library passes the offset in and expects the resulting absolute position back through
    // the same pointer.
    s->position = size_t(base + *offset);
    *offset = off64_t(s->position);
    return 0;
}
}

TEST(Buffer, LargeFileIsReadInSlices)
{
    RecordingStream stream;
    stream.bytes.resize(1200000);
    // Neighbouring bytes differ, so data shifted by one byte would fail the comparison.
    for (size_t i = 0; i < stream.bytes.size(); ++i) stream.bytes[i] = uint8_t(i * 31);
    // No write or close function is needed: the stream is opened for reading and its data belongs
    // to the test.
    cookie_io_functions_t io = {StreamRead, nullptr, StreamSeek, nullptr};
    FILE* file = fopencookie(&stream, "rb", io);
    ASSERT_NE(file, nullptr);
    Buffer b;
    ASSERT_TRUE(b.ReadFromFile(file, 0, 0));
    fclose(file);
    EXPECT_EQ(b.GetSize(), 1200000u);
    EXPECT_EQ(std::memcmp(b.GetData(), stream.bytes.data(), stream.bytes.size()), 0);
    // After measuring the file (a seek back to 0), one seek per slice of at most 512 KB.
    EXPECT_EQ(stream.seeks, (std::vector<size_t>{0, 0, 0x80000, 0x100000}));
}

TEST(Buffer, FileReadsAndWrites)
{
    TempDir dir;
    Buffer b;
    b.Append(10, "0123456789");
    ASSERT_TRUE(b.SaveToFile(dir.File("a.bin").c_str()));
    // Saving replaced the file and appending adds the same ten digits again, which gives the 20
    // bytes used below.
    ASSERT_TRUE(b.AppendToFile(dir.File("a.bin").c_str()));
    EXPECT_EQ(dir.ReadFile("a.bin"), "01234567890123456789");

    Buffer r;
    // The arguments after the path are offset and count, where a count of 0 means to the end: 20 -
    // 5 = 15 bytes.
    ASSERT_TRUE(r.LoadFile(dir.File("a.bin").c_str(), 5, 0));
    EXPECT_EQ(Text(r), "567890123456789");
    ASSERT_TRUE(r.LoadFile(dir.File("a.bin").c_str(), 18, 10)); // short explicit read keeps what came
    EXPECT_EQ(Text(r), "89");
    EXPECT_FALSE(r.LoadFile(dir.File("a.bin").c_str(), 20, 0)); // offset at the end, "to the end"
    EXPECT_FALSE(r.LoadFile(dir.File("missing").c_str(), 0, 0));
    EXPECT_FALSE(r.LoadFile(nullptr, 0, 0));
    EXPECT_FALSE(b.SaveToFile(dir.File("no/such/dir/x").c_str()));
    FILE* f = fopen(dir.File("a.bin").c_str(), "rb");
    EXPECT_EQ(Buffer::GetFileSize(f), 20u);
    char two[2];
    // Two bytes from offset 3 are the digits 3 and 4.
    EXPECT_EQ(Buffer::ReadFileAt(two, 1, 2, f, 3), 2u);
    EXPECT_EQ(std::string(two, 2), "34");
    fclose(f);
    EXPECT_EQ(Buffer::GetFileSize(nullptr), 0u);
}
