/*
 * Fixes the byte layout of a cache entry's header and the rules for accepting one. Validators are
 * planted through CacheManagerTestAccess, BuildCacheHeader turns them into bytes, and
 * ParseCacheHeader or LoadCacheHeader must read those bytes back or refuse them. CheckCacheHeader
 * then compares HTTP response headers with the stored validators and the file on disk. The last
 * test sets counts, kind and flags directly, to fix the order in which they decide the reported
 * progress.
 */
#include <gtest/gtest.h>
#include <string>
#include "CacheTestSupport.h"

namespace
{
// The size is passed along because headers contain zero bytes, which would end a C string early.
std::string Bytes(const Buffer& b) { return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize()); }

// A cache file: the entry's header for the day, then the content.
std::string CacheFile(CacheEntry& entry, int32_t day, const std::string& content)
{
    Buffer header;
    entry.BuildCacheHeader(day, header);
    return Bytes(header) + content;
}
}

TEST(CacheEntryHeaderTest, LayoutAndLengths)
{
    CacheEntry entry;
    CacheManagerTestAccess::SetValidators(entry, "", "", "", "");
    Buffer header;
    entry.BuildCacheHeader(0x12, header);
    // Four bytes of tag, four of day with the lowest first, two of header size, one length byte
    // for each of the four empty validators, and a line feed: 4 + 4 + 2 + 4 + 1 = 15. The explicit
    // 15 keeps the literal's zero bytes.
    EXPECT_EQ(Bytes(header), std::string("DVC2\x12\0\0\0\x0f\0\0\0\0\0\n", 15));
    EXPECT_EQ(entry.GetHeaderSize(), 15u);

    CacheManagerTestAccess::SetValidators(entry, "ab", "Mon", "\"t\"", " 42");
    entry.BuildCacheHeader(3, header);
    EXPECT_EQ(header.GetSize(), 15u + 2 + 3 + 3 + 3);
    // The size field holds 15 + 11 = 26, or 0x1a. The literal is split after \x02 because "ab" are
    // hex digits and would otherwise be read as part of the escape.
    EXPECT_EQ(Bytes(header), std::string("DVC2\x03\0\0\0\x1a\0\x02" "ab\x03Mon\x03\"t\"\x03 42\n", 26));

    // A name of 300 characters keeps its length modulo 256 and that many characters.
    std::string longName(300, 'x');
    // 300 - 256 = 44, so the first 44 characters are made different from the rest to show which
    // end of the name survives.
    longName.replace(0, 44, std::string(44, 'y'));
    CacheManagerTestAccess::SetValidators(entry, longName.c_str(), "", "", "");
    entry.BuildCacheHeader(0, header);
    EXPECT_EQ(header.GetData()[10], 44);
    EXPECT_EQ(Bytes(header).substr(11, 44), std::string(44, 'y'));
    EXPECT_EQ(header.GetSize(), 15u + 44);

    // 240 characters: a header of 255 bytes is written but never accepted.
    CacheManagerTestAccess::SetValidators(entry, std::string(240, 'n').c_str(), "", "", "");
    entry.BuildCacheHeader(0, header);
    EXPECT_EQ(header.GetSize(), 255u);
    CacheEntry::Header parsed;
    // The bytes are complete and consistent with each other, so the refusal comes from the size of
    // 255 itself.
    EXPECT_FALSE(CacheEntry::ParseCacheHeader(header.GetData(), header.GetSize(), parsed));
}

TEST(CacheEntryHeaderTest, DamagedHeadersAreRefused)
{
    CacheEntry entry;
    CacheManagerTestAccess::SetValidators(entry, "name", "Mon", "tag", "5");
    Buffer header;
    entry.BuildCacheHeader(1, header);
    const std::string good = Bytes(header);
    CacheEntry::Header parsed;
    // The undamaged header has to parse first, or the refusals below would prove nothing.
    ASSERT_TRUE(CacheEntry::ParseCacheHeader(header.GetData(), header.GetSize(), parsed));
    EXPECT_EQ(std::string(parsed.lastModified.Chars()), "Mon");
    EXPECT_EQ(std::string(parsed.contentLength.Chars()), "5");

    struct Case
    {
        const char* what;
        std::string bytes;
    };
    auto patched = [&](size_t at, char value) {
        std::string b = good;
        b[at] = value;
        return b;
    };
    // The good header has 26 bytes: name length at 10, date length at 15, tag length at 19,
    // content length's own length at 23 (size - 3), its "5" at 24 and the line feed at 25. Each
    // case breaks one rule, so a failure points to one check.
    const Case cases[] = {
        {"wrong tag", patched(3, '3')},
        {"fewer bytes read than the header size", good.substr(0, good.size() - 1)},
        {"header size below 15", patched(8, 9)},
        {"header size 0", patched(8, 0)},
        {"no line feed at the end", patched(good.size() - 1, 'x')},
        {"name running past the header", patched(10, char(200))},
        {"content length running past the header", patched(good.size() - 3, char(9))},
        {"too short to hold a size", good.substr(0, 9)},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(CacheEntry::ParseCacheHeader(reinterpret_cast<const uint8_t*>(c.bytes.data()), uint32_t(c.bytes.size()), parsed))
            << c.what;
}

TEST_F(CacheTest, LoadingAHeaderChecksTheContentLength)
{
    CacheEntry writer;
    CacheManagerTestAccess::SetValidators(writer, "n", "", "", "");
    const std::string path = m_dir.File("file");
    m_dir.WriteFile("file", CacheFile(writer, 7, "content"));

    CacheEntry reader;
    CacheManagerTestAccess::SetPath(reader, path);
    EXPECT_TRUE(reader.LoadCacheHeader()); // no length: accepted, day left at 0
    // The file says day 7, but without a content length the load succeeds without taking the day
    // over.
    EXPECT_EQ(reader.GetDay(), 0);
    EXPECT_EQ(reader.GetHeaderSize(), 16u);

    CacheManagerTestAccess::SetValidators(writer, "n", "Mon", "", "7");
    m_dir.WriteFile("file", CacheFile(writer, 7, "content"));
    EXPECT_TRUE(reader.LoadCacheHeader());
    EXPECT_EQ(reader.GetDay(), 7);
    EXPECT_EQ(std::string(reader.GetLastModified().Chars()), "Mon");

    // Eight content bytes follow a header that promises seven, as after a write that does not
    // match its header.
    m_dir.WriteFile("file", CacheFile(writer, 7, "content+"));
    EXPECT_FALSE(reader.LoadCacheHeader());
    m_dir.WriteFile("file", "");
    EXPECT_FALSE(reader.LoadCacheHeader());
    m_dir.WriteFile("file", "DVE2stuff");
    EXPECT_FALSE(reader.LoadCacheHeader());
    // False does not mean that nothing was learned: the DVE2 tag marks the entry as a content file
    // and sets its header size to the four bytes of the tag.
    EXPECT_TRUE(reader.IsContentFile());
    EXPECT_EQ(reader.GetHeaderSize(), 4u);
}

TEST_F(CacheTest, ResponseValidatorsAreComparedAndKept)
{
    CacheEntry entry;
    CacheManagerTestAccess::SetValidators(entry, "n", "Mon", "\"a\"", " 7");
    m_dir.WriteFile("file", CacheFile(entry, 1, "content"));
    CacheManagerTestAccess::SetPath(entry, m_dir.File("file"));

    struct Case
    {
        const char* what;
        const char* response;
        bool        pass;
    };
    // The last case also lacks an Etag and still passes, so in a partial response a missing tag is
    // no mismatch.
    const Case cases[] = {
        {"same validators", "HTTP/1.1 200 OK\r\nLast-Modified: Mon\r\nEtag: \"a\"\r\nContent-Length: 7\r\n\r\n", true},
        {"other date", "HTTP/1.1 200 OK\r\nLast-Modified: Tue\r\nEtag: \"a\"\r\nContent-Length: 7\r\n\r\n", false},
        {"other tag", "HTTP/1.1 200 OK\r\nLast-Modified: Mon\r\nEtag: \"b\"\r\nContent-Length: 7\r\n\r\n", false},
        {"other length", "HTTP/1.1 200 OK\r\nLast-Modified: Mon\r\nEtag: \"a\"\r\nContent-Length: 8\r\n\r\n", false},
        {"no length", "HTTP/1.1 200 OK\r\nLast-Modified: Mon\r\n\r\n", false},
        {"partial content skips the length", "HTTP/1.1 206 Partial Content\r\nLast-Modified: Mon\r\n\r\n", true},
    };
    for (const Case& c : cases)
    {
        // Every check overwrites the stored validators, so they are set again for each case. They
        // start with a space because the text after the header's colon is kept as received.
        CacheManagerTestAccess::SetValidators(entry, "n", " Mon", " \"a\"", " 7");
        EXPECT_EQ(entry.CheckCacheHeader(String(c.response)), c.pass) << c.what;
        // The flag says that a response was looked at, not that it matched.
        EXPECT_TRUE(entry.Has(CacheEntry::kResponseChecked));
    }
    // The received validators are stored in any case.
    EXPECT_EQ(std::string(entry.GetLastModified().Chars()), " Mon");

    // Without date and tag, only the length vouches for the file.
    CacheManagerTestAccess::SetValidators(entry, "n", "", "", " 7");
    EXPECT_TRUE(entry.CheckCacheHeader(String("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n")));
    m_dir.WriteFile("file", CacheFile(entry, 1, "content!"));
    // The response still says seven, but the file now holds eight content bytes, so the size on
    // disk is what decides.
    EXPECT_FALSE(entry.CheckCacheHeader(String("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n")));
}

TEST(CacheEntryStatusTest, ReceiveAndSendStatus)
{
    CacheEntry entry;
    EXPECT_EQ(entry.GetStatus(false), -1.0f);
    // Zero of zero must give 0.0 and not the result of a division by zero.
    CacheManagerTestAccess::SetCounts(entry, 0, 0);
    EXPECT_EQ(entry.GetStatus(false), 0.0f);
    CacheManagerTestAccess::SetCounts(entry, 400, 1000);
    EXPECT_FLOAT_EQ(entry.GetStatus(false), 0.4f);
    // 995 / 1000 would be 0.995; progress is capped at 0.99 so that 1.0 can only mean finished.
    CacheManagerTestAccess::SetCounts(entry, 995, 1000);
    EXPECT_FLOAT_EQ(entry.GetStatus(false), 0.99f);
    CacheManagerTestAccess::SetKind(entry, CacheEntry::kKindTemporary);
    CacheManagerTestAccess::SetFlags(entry, CacheEntry::kAvailable, 0);
    // The counts still say 995 of 1000, but an available temporary entry is complete whatever they
    // say.
    EXPECT_EQ(entry.GetStatus(true), 1.0f);
    // Counts of -2 stand for failure and win over kAvailable; kCancelled in turn wins over the
    // failure.
    CacheManagerTestAccess::SetCounts(entry, -2, -2);
    EXPECT_EQ(entry.GetStatus(false), -2.0f);
    CacheManagerTestAccess::SetFlags(entry, CacheEntry::kCancelled, 0);
    EXPECT_EQ(entry.GetStatus(false), -1.0f);

    EXPECT_EQ(entry.GetSendStatus(), -1.0f);
    entry.SetSent(0, false);
    EXPECT_EQ(entry.GetSendStatus(), 0.0f);
    entry.SetSent(-2, false);
    EXPECT_EQ(entry.GetSendStatus(), -2.0f);
    // The finished flag decides here, so the count of 5 needs no total to give 1.0.
    entry.SetSent(5, true);
    EXPECT_EQ(entry.GetSendStatus(), 1.0f);
}
