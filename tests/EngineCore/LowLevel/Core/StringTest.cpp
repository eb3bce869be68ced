/*
 * Tests String: storage, editing, searching, number parsing, HTML and URL coding, and views of
 * borrowed text. Contents are compared with std::string results or literal tables; storage is
 * watched from outside, by comparing the StringManager's used slots and Memory's used bytes before
 * and after. The tests tell four states apart: no data, up to 19 characters inside the object, a
 * longer text in a block, and an attached view of the caller's text. Pool pages stay once opened,
 * so such counts compare only after the needed classes have a page. FailNextAllocations stays in
 * force until it is reset with 0.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <new>
#include <cmath>
#include <string>
#include <vector>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringManager.h"

namespace
{
// Copies by the stored length and not up to the first zero, so a wrong length or a stray zero
// inside the text shows in the comparison.
std::string Bytes(const String& s) { return std::string(s.Chars(), s.GetLength()); }
}

// Null and "" both give size 0 and null data. For other texts the size counts the terminator, so
// "abc" has size 4 and its zero at index 3.
TEST(String, EmptyHoldsNoBlock)
{
    for (const char* text : {static_cast<const char*>(nullptr), ""})
    {
        String s(text);
        EXPECT_EQ(s.GetSize(), 0u);
        EXPECT_EQ(s.GetData(), nullptr);
        s.Empty();
        EXPECT_EQ(s.GetSize(), 0u);
    }
    String a("abc");
    EXPECT_EQ(a.GetSize(), 4u);
    EXPECT_EQ(a.GetData()[3], 0);
    // Assigning an empty text lets go of the old one and does not keep a lone terminator.
    a.AssignCString("");
    EXPECT_EQ(a.GetData(), nullptr);
}

TEST(String, AssignReusesABlockOfTheSameSize)
{
    String a("abcd"), b("wxyz"), c("longer text");
    const char* block = a.GetData();
    // Both texts have size 5, so the new characters go over the old ones and the data pointer
    // stays.
    a.Assign(b);
    EXPECT_EQ(a.GetData(), block);
    EXPECT_EQ(Bytes(a), "wxyz");
    a.Assign(c);
    EXPECT_EQ(Bytes(a), "longer text");
    // Equal contents must not mean shared storage: each string can be changed or destroyed without
    // the other noticing.
    EXPECT_NE(a.GetData(), c.GetData());
    a.Assign(String());
    EXPECT_EQ(a.GetSize(), 0u);
    a = "xy";
    String copy(a);
    EXPECT_NE(copy.GetData(), a.GetData());
    EXPECT_TRUE(copy == a);
}

TEST(String, BlocksAreBalanced)
{
    StringManager& m = StringManager::GetInstance();
    uint32_t used[StringManager::kClassCount];
    uint32_t bytes = 0;
    // The first round may add pages, which stay: the second must leave everything as it found it.
    for (int round = 0; round < 2; ++round)
    {
        // The counts are taken again in each round, so the checks after the loop compare with the
        // start of the second round.
        for (uint32_t i = 0; i < StringManager::kClassCount; ++i) used[i] = m.GetUsedSlotCount(i);
        bytes = Memory::GetUsedBytes();
        String s("start");
        // Grows the text from 5 to 305 characters, past the largest pooled block of 256 bytes, so
        // blocks from the general allocator are covered as well as pooled ones.
        for (int i = 0; i < 300; ++i) s.AppendChar(char('a' + i % 26));
        s.Insert(String("mid"), 10);
        s.Remove(3, 100);
        s.TrimLeft("s");
        s.Replace(String("a"), String("AAA"));
        s.Format("%s-%d", s.Chars(), 5);
        String t = String::Concat(s, String::FromInteger(-7));
        t.EncodeHTML();
        t.DecodeHTML();
        t.EncodeURL();
        t.DecodeURL();
    }
    for (uint32_t i = 0; i < StringManager::kClassCount; ++i) EXPECT_EQ(m.GetUsedSlotCount(i), used[i]) << i;
    EXPECT_EQ(Memory::GetUsedBytes(), bytes);
}

TEST(String, AppendsGrowTheirBlockGeometrically)
{
    // Appending a character at a time must not take a new block per append: a 5,000-character
    // text built so moves to a new block a few dozen times at most, and reads back intact.
    String   s;
    std::string expected;
    uint32_t moves = 0;
    const char* last = nullptr;
    for (int i = 0; i < 5000; ++i)
    {
        char c = char('a' + i % 26);
        // Two appends in three go through AppendChar and the third through AppendBytes, so the two
        // share one growing text.
        if (i % 3) s.AppendChar(c);
        else s.AppendBytes(1, &c);
        expected += c;
        // A changed address counts as a move. The first append counts too, since last starts as
        // null.
        if (s.GetData() != last) ++moves;
        last = s.GetData();
    }
    EXPECT_EQ(std::string(s.Chars(), s.GetLength()), expected);
    EXPECT_EQ(s.GetSize(), 5001u);
    EXPECT_LT(moves, 40u);
    // A string appended to itself, in place or not, doubles.
    String t("abc");
    t.Append(t);
    // The source lies inside the string that is growing: from offset 1 of "abcabc" the three bytes
    // are "bca", and they must survive a move of the text.
    t.AppendBytes(3, t.Chars() + 1);
    EXPECT_STREQ(t.Chars(), "abcabcbca");
    EXPECT_STREQ(String::Concat(t, String("-tail")).Chars(), "abcabcbca-tail");
    EXPECT_STREQ(String::Concat(String(), t).Chars(), "abcabcbca");
    EXPECT_TRUE(String::Concat(String(), String()).IsEmpty());
    // Shrinking and growing again across block sizes keeps the text.
    s.Remove(10, 4980);
    // 5,000 less 4,980 leaves 20 characters: the first ten and those from 4990 on.
    EXPECT_EQ(std::string(s.Chars()), expected.substr(0, 10) + expected.substr(4990));
    s.Insert(String("XYZ"), 5);
    EXPECT_EQ(std::string(s.Chars()), expected.substr(0, 5) + "XYZ" + expected.substr(5, 5) + expected.substr(4990));
}

TEST(String, AppendsWithRoomCopyEveryLengthRight)
{
    // Appends with room copy short pieces without a library call, in steps by length: each
    // length, from outside and from the string's own text up to its end, in a local text and
    // in a block, must give what std::string gives.
    const std::string source = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // Short texts are built by word copies too: every length up to and past the inside limit.
    for (size_t n = 0; n <= 24; ++n)
    {
        // Starting at n % 7 gives neighbouring lengths different first characters, so leftovers of
        // an earlier text cannot pass for the right ones.
        const std::string text = source.substr(n % 7, n);
        String            built(text.c_str());
        EXPECT_EQ(Bytes(built), text) << "built, " << n;
        // A length of 0 has size 0 and not 1, as no terminator is stored for it.
        EXPECT_EQ(built.GetSize(), n ? uint32_t(n + 1) : 0u) << "built, " << n;
    }
    // Prefixes of 1 and 3 start inside the string and cross its limit of 19 at the larger counts,
    // as 3 + 17 is 20; a prefix of 40 is in a block from the start.
    for (uint32_t start : {1u, 3u, 40u})
    {
        const std::string prefix = source.substr(0, start);
        for (uint32_t count = 1; count <= 20; ++count)
        {
            String outside(prefix.c_str());
            outside.AppendBytes(count, source.data() + 5);
            EXPECT_EQ(Bytes(outside), prefix + source.substr(5, count)) << "outside, " << start << "+" << count;

            String         self(prefix.c_str());
            // The string can give no more than it has, so a count above start is cut to start:
            // with start 3 and count 20, n is 3.
            const uint32_t n    = std::min(count, start);
            const uint32_t from = start - n; // the last n characters
            // The source ends exactly where the appended bytes begin, so a copy that steps over
            // that border changes the result.
            self.AppendBytes(n, self.Chars() + from);
            EXPECT_EQ(Bytes(self), prefix + prefix.substr(from, n)) << "own bytes, " << start << "+" << n;
        }
    }
}

namespace
{
// Pool blocks in use over every class, and the allocator's bytes: what a string costs.
struct BlockCount
{
    uint32_t pooled = 0;
    uint32_t bytes  = 0;
    // Takes a snapshot; two of them are compared to see what the code in between took or failed to
    // give back.
    static BlockCount Now()
    {
        BlockCount c;
        StringManager& m = StringManager::GetInstance();
        for (uint32_t i = 0; i < StringManager::kClassCount; ++i) c.pooled += m.GetUsedSlotCount(i);
        c.bytes = Memory::GetUsedBytes();
        return c;
    }
    // Every class gets its first page, which stays, so that counts taken later compare.
    static void OpenEveryPage()
    {
        StringManager& m = StringManager::GetInstance();
        // Taking one block of each class's size and giving it straight back opens the page and
        // leaves no slot in use.
        for (uint32_t i = 0; i < StringManager::kClassCount; ++i)
            m.FreeBlock(StringManager::GetClassBlockSize(i), m.Alloc(StringManager::GetClassBlockSize(i)));
    }
};
}

TEST(String, ShortTextsTakeNoBlock)
{
    // Up to 19 characters the text lives inside the string; from 20 on it takes one block.
    BlockCount::OpenEveryPage();
    // The lengths crowd around the limit, where an error of one would show: 18 and 19 fit inside,
    // 20 and 21 do not.
    for (uint32_t length : {1u, 8u, 18u, 19u, 20u, 21u, 40u})
    {
        const std::string text(length, char('a' + length % 26));
        // The terminator needs room as well: 19 characters take 20 bytes and still fit, 20 take 21
        // and do not.
        const bool        local = length + 1 <= String::kLocalCapacity;
        BlockCount before = BlockCount::Now();
        {
            String s(text.c_str());
            String copy(s);
            String assigned;
            assigned = s;
            BlockCount during = BlockCount::Now();
            // s, copy and assigned each own their text, so a long one costs three blocks and a
            // short one none.
            EXPECT_EQ(during.pooled - before.pooled, local ? 0u : 3u) << length;
            if (local) { EXPECT_EQ(during.bytes, before.bytes) << length; }
            for (const String* t : {&s, &copy, &assigned})
            {
                EXPECT_EQ(t->GetSize(), length + 1) << length;
                EXPECT_EQ(Bytes(*t), text) << length;
                EXPECT_EQ(t->GetData()[length], 0) << length;
                EXPECT_EQ(std::strlen(t->Chars()), length) << length; // the terminator is where it belongs
            }
            // Holds for local texts too, since each object carries its own characters.
            EXPECT_NE(copy.GetData(), s.GetData()) << length;
        }
        // The three strings are destroyed by now, so the counts must be back where they were.
        BlockCount after = BlockCount::Now();
        EXPECT_EQ(after.pooled, before.pooled) << length;
        EXPECT_EQ(after.bytes, before.bytes) << length;
    }
}

TEST(String, TextsCrossingTheInsideLimitKeepTheirCharacters)
{
    BlockCount::OpenEveryPage();
    // 18 and 19 characters live inside the string and 22 in a block, so small changes carry a text
    // over the limit in either direction.
    const std::string s18(18, 'x'), s19(19, 'y'), s22(22, 'z');
    struct Case
    {
        const char*                   name;
        std::string                   start;
        // Receives the string already holding start and changes it in place.
        std::function<void(String&)>  change;
        std::string                   expected;
    };
    // Some rows read from the text they are changing: "own bytes across" appends 4 bytes from
    // offset 1 while 18 characters grow to 22 and leave the object, and "insert self" puts all ten
    // digits between "01234" and "56789". Others shrink a block's text to 19, which would fit
    // inside: "trim own block" drops 3 of 22 characters.
    const Case cases[] = {
        {"char onto 18", s18, [](String& s) { s.AppendChar('!'); }, s18 + "!"},
        {"char onto 19", s19, [](String& s) { s.AppendChar('!'); }, s19 + "!"},
        {"bytes across", s18, [](String& s) { s.AppendBytes(3, "abc"); }, s18 + "abc"},
        {"own bytes across", s18, [](String& s) { s.AppendBytes(4, s.Chars() + 1); }, s18 + "xxxx"},
        {"self append", "abcdefghij", [](String& s) { s.Append(s); }, "abcdefghijabcdefghij"},
        {"remove to 19", s22, [](String& s) { s.Remove(0, 3); }, std::string(19, 'z')},
        {"remove to 20", s22, [](String& s) { s.Remove(5, 2); }, std::string(20, 'z')},
        {"trim own block", "   " + s19, [](String& s) { s.TrimLeft(" "); }, s19},
        {"insert across", s18, [](String& s) { s.Insert(String("INS"), 9); }, std::string(9, 'x') + "INS" + std::string(9, 'x')},
        {"insert inside", "abcdef", [](String& s) { s.Insert(String("123"), 3); }, "abc123def"},
        {"insert self", "0123456789", [](String& s) { s.Insert(s, 5); }, "01234012345678956789"},
        {"replace longer", "a-b-c-d-e-f-g", [](String& s) { s.Replace(String("-"), String("==")); }, "a==b==c==d==e==f==g"},
        {"replace shorter", s22, [](String& s) { s.Replace(String("zz"), String("q")); }, std::string(11, 'q')},
        {"assign long", "short", [](String& s) { s = String(std::string(30, 'L').c_str()); }, std::string(30, 'L')},
        {"assign short", s22, [](String& s) { s = String("short"); }, "short"},
        {"format", "", [](String& s) { s.Format("%s_%d.%s", "terrain_block_07", 12345, "msh"); }, "terrain_block_07_12345.msh"},
        {"reverse", s18 + "ab", [](String& s) { s.Reverse(); }, "ba" + s18},
    };
    BlockCount before = BlockCount::Now();
    for (const Case& c : cases)
    {
        String s(c.start.c_str());
        c.change(s);
        EXPECT_EQ(Bytes(s), c.expected) << c.name;
        EXPECT_EQ(s.GetSize(), uint32_t(c.expected.size() + 1)) << c.name;
        // strlen agrees with the size only if the terminator directly follows the last character.
        EXPECT_EQ(std::strlen(s.Chars()), c.expected.size()) << c.name;
        String copy(s); // copies a block or the whole string alike
        EXPECT_TRUE(copy == s) << c.name;
    }
    // Joins at the limit: 19 characters stay inside, 20 take a block.
    EXPECT_EQ(Bytes(String::Concat(String("0123456789"), String("abcdefghi"))), "0123456789abcdefghi");
    EXPECT_EQ(Bytes(String::Concat(String("0123456789"), String("abcdefghij"))), "0123456789abcdefghij");
    // 19 characters cut out of a text of 22 make a result short enough to live inside.
    EXPECT_EQ(Bytes(String::Mid(String(s22.c_str()), 2, 19)), std::string(19, 'z'));
    // The strings of the loop and the temporaries of the joins are gone by now, so any difference
    // is a block that was not given back.
    BlockCount after = BlockCount::Now();
    EXPECT_EQ(after.pooled, before.pooled);
    EXPECT_EQ(after.bytes, before.bytes);
}

TEST(String, ShortTextsMoveWithTheirString)
{
    // Containers relocate strings as raw bytes: a text inside the string goes along.
    alignas(String) unsigned char first[sizeof(String)], second[sizeof(String)];
    // Placement new into plain byte arrays lets the test move the object by hand, without a
    // destructor running for the old place.
    String* a = new (first) String("camera_main");
    String* b = new (second) String();
    // b holds no block yet, so overwriting its bytes loses nothing. From here on b alone stands
    // for the text.
    std::memcpy(static_cast<void*>(b), static_cast<const void*>(a), sizeof(String));
    // Spoils the old place, so that a string still pointing into it would read 0x5A bytes and not
    // its name.
    std::memset(first, 0x5A, sizeof(first));
    EXPECT_EQ(Bytes(*b), "camera_main");
    // The characters start 4 bytes into the object, so the address must lie in second and not in
    // first.
    EXPECT_EQ(b->GetData(), reinterpret_cast<char*>(second) + 4);
    // 11 and 21 characters make 32, so the moved string must still be able to leave its inside
    // storage for a block.
    b->AppendCString("_and_more_than_twenty");
    EXPECT_EQ(Bytes(*b), "camera_main_and_more_than_twenty");
    // The object was built with placement new, so its destructor has to be called by hand to give
    // the block back. There is no such call for first, whose contents were moved away.
    b->~String();
    // A view of a short text stays a view of it.
    char text[] = "hero";
    String view;
    view.AttachCString(text);
    EXPECT_EQ(view.Chars(), text);
    view.Empty();
    EXPECT_EQ(view.GetData(), nullptr);
    // With nothing stored, Chars gives an empty text where GetData gives null, so its result can
    // be read as a C string without a check.
    EXPECT_STREQ(view.Chars(), "");
}

TEST(String, TextsThatCannotGetABlockStayAsTheyWere)
{
    // Past the pools' largest class every block comes from the allocator: with it failing, a
    // growing text stays as it was, and short texts, which need no block, still work.
    const std::string long255(255, 'p'); // fills the largest pooled block
    String s(long255.c_str());
    // The large count keeps allocations failing for the whole stretch up to the reset, not just
    // for the first one.
    Memory::FailNextAllocations(1000);
    String local("fits inside");
    local.AppendChar('!');
    // Needs 255 + 40 + 1 = 296 bytes, more than the largest pooled block of 256, so the append
    // depends on the failing allocator.
    s.AppendCString("0123456789012345678901234567890123456789");
    s.AppendChar('x');
    String grown = String::Concat(s, String(long255.c_str()));
    Memory::FailNextAllocations(0);
    EXPECT_EQ(Bytes(local), "fits inside!");
    EXPECT_EQ(Bytes(s), long255);
    EXPECT_EQ(s.GetSize(), 256u);
    // A join that gets no block gives an empty string and not a shortened text.
    EXPECT_TRUE(grown.IsEmpty());
    s.AppendChar('x'); // and grows once blocks can be had again
    EXPECT_EQ(Bytes(s), long255 + "x");
}

TEST(String, NumberConstructors)
{
    // INT_MIN is the edge case: its positive value does not fit in an int32_t, so its digits
    // cannot come from simply negating it in that type.
    struct { int32_t value; const char* text; } ints[] = {
        {-120, "-120"}, {0, "0"}, {7, "7"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
    for (auto c : ints)
    {
        String s = String::FromInteger(c.value);
        EXPECT_EQ(Bytes(s), c.text);
        EXPECT_EQ(s.GetSize(), strlen(c.text) + 1);
    }
    // The second argument is the base, and digits above 9 come out in lower case. In base 2, 5 is
    // 4 + 1 and gives "101".
    EXPECT_EQ(Bytes(String::FromUnsigned(255, 16)), "ff");
    EXPECT_EQ(Bytes(String::FromUnsigned(0xFFFFFFFFu, 10)), "4294967295");
    EXPECT_EQ(Bytes(String::FromUnsigned(0, 16)), "0");
    EXPECT_EQ(Bytes(String::FromUnsigned(5, 2)), "101");
    // Six decimals, as printf's %f writes them.
    EXPECT_EQ(Bytes(String::FromFloat(1.5f)), "1.500000");
}

TEST(String, FormatIsBounded)
{
    String s;
    s.Format("%s=%d", "x", 42);
    EXPECT_EQ(Bytes(s), "x=42");
    std::string big(5000, 'q');
    s.Format("%s", big.c_str());
    // Of the 5,000 characters, those that fit the buffer beside the terminator remain; the rest is
    // cut off without an error.
    EXPECT_EQ(s.GetLength(), String::kFormatBufferSize - 1);
    s.Format("%s", "");
    // An empty result leaves no data at all, not a lone terminator.
    EXPECT_EQ(s.GetSize(), 0u);
}

TEST(String, BuildingOperations)
{
    String s("hello");
    s.Append(String(" world"));
    EXPECT_EQ(Bytes(s), "hello world");
    // Appending an empty string, null or "" changes nothing: the size stays 12, for 11 characters
    // and the terminator.
    s.Append(String());
    s.AppendCString(nullptr);
    s.AppendNonEmpty("");
    EXPECT_EQ(s.GetSize(), 12u);
    s.AppendChar('!');
    EXPECT_EQ(Bytes(s), "hello world!");
    s.AppendBytes(3, "abc\0");
    s.AppendBytes(2, "\0x"); // a first byte of zero appends nothing
    EXPECT_EQ(Bytes(s), "hello world!abc");
    // The source is the string itself, so its length has to be taken before the text grows.
    s.Append(s);
    EXPECT_EQ(Bytes(s), "hello world!abchello world!abc");

    String e;
    e.AppendChar('x');
    EXPECT_EQ(e.GetSize(), 2u);

    String ins("abcdef");
    ins.Insert(String("XY"), 0);
    EXPECT_EQ(Bytes(ins), "XYabcdef");
    // 8 is the length of "XYabcdef"; inserting at the length is allowed and appends.
    ins.Insert(String("Z"), 8);
    EXPECT_EQ(Bytes(ins), "XYabcdefZ");
    ins.Insert(String("-"), 4);
    EXPECT_EQ(Bytes(ins), "XYab-cdefZ");
    String into;
    into.Insert(String("q"), 0);
    EXPECT_EQ(Bytes(into), "q");

    String r("abcdef");
    r.Remove(1, 2);
    EXPECT_EQ(Bytes(r), "adef");
    r.Remove(0, 4); // every character: a string of size 1
    // Remove keeps the terminator, so an empty text can have size 1 as well as size 0. Ask IsEmpty
    // or GetLength and not the size whether there is text.
    EXPECT_EQ(r.GetSize(), 1u);
    EXPECT_TRUE(r.IsEmpty());

    String m("a/b/c");
    m.ReplaceChar('/', '\\');
    EXPECT_EQ(Bytes(m), "a\\b\\c");
    EXPECT_EQ(Bytes(String::Mid(String("abcdef"), 2, 3)), "cde");
    // A count that runs past the end is cut to what is left, and a start past the end gives an
    // empty string.
    EXPECT_EQ(Bytes(String::Mid(String("abcdef"), 4, 100)), "ef");
    EXPECT_EQ(String::Mid(String("abc"), 5, 1).GetSize(), 0u);
    EXPECT_EQ(Bytes(String::Left(String("abcdef"), 2)), "ab");
    EXPECT_EQ(Bytes(String::ConcatCString(String("ab"), "cd")), "abcd");
    String rev("abc");
    rev.Reverse();
    EXPECT_EQ(Bytes(rev), "cba");
}

TEST(String, Replace)
{
    // Replaced text is used up and the search goes on behind it: "aaaa" holds two separate "aa"
    // and becomes "bb". In "aaab" the try at 0 fails at its third letter, and the one at 1 must
    // still be made.
    struct { const char* text; const char* find; const char* with; const char* result; } cases[] = {
        {"a.b.c", ".", "::", "a::b::c"},
        {"aaab", "aab", "X", "aX"}, // an occurrence inside a partial match is found
        {"abab", "ab", "", ""},
        {"hello", "xyz", "q", "hello"},
        {"aaaa", "aa", "b", "bb"},
    };
    for (auto c : cases)
    {
        String s(c.text);
        s.Replace(String(c.find), String(c.with));
        EXPECT_EQ(Bytes(s), c.result) << c.text;
    }
    String b("cat concat cat");
    // The cat in "concat", which has an 'n' before it, is left alone; those at the start and the
    // end are replaced.
    b.Replace(String("cat"), String("dog"), true, String("n"));
    EXPECT_EQ(Bytes(b), "dog concat dog");
}

TEST(String, TrimmingAndPaths)
{
    String s("  \tabc \t ");
    s.TrimLeft(" \t");
    EXPECT_EQ(Bytes(s), "abc \t ");
    s.TrimRight(" \t");
    EXPECT_EQ(Bytes(s), "abc");
    // A null set of characters trims nothing.
    s.TrimLeft(nullptr);
    EXPECT_EQ(Bytes(s), "abc");
    String all("xxx");
    all.TrimRight("x");
    // Trimming the whole text away gives size 0, unlike Remove, which leaves size 1.
    EXPECT_EQ(all.GetSize(), 0u);

    String path("dir/sub/file.txt");
    // The first flag drops the trailing slash. The second decides what a path without a slash
    // gives: an empty string when true, the whole text when false.
    EXPECT_EQ(Bytes(String::ExtractDirectory(path, false, true)), "dir/sub/");
    EXPECT_EQ(Bytes(String::ExtractDirectory(path, true, true)), "dir/sub");
    EXPECT_EQ(String::ExtractDirectory(String("file"), false, true).GetSize(), 0u);
    EXPECT_EQ(Bytes(String::ExtractDirectory(String("file"), false, false)), "file");
    // Both outputs start with a marker, so a write by the failing split would show in dir.
    String dir("keep"), name("keep");
    EXPECT_FALSE(String("file").SplitPath(dir, name, false));
    EXPECT_EQ(Bytes(dir), "keep");
    EXPECT_TRUE(path.SplitPath(dir, name, true));
    EXPECT_EQ(Bytes(dir), "dir/sub");
    EXPECT_EQ(Bytes(name), "file.txt");
}

TEST(String, Comparisons)
{
    EXPECT_LT(String("abc").Compare(String("abd")), 0);
    EXPECT_GT(String("b").Compare(String("abc")), 0);
    EXPECT_EQ(String().Compare(String("")), 0);
    EXPECT_LT(String().Compare(String("a")), 0);
    EXPECT_EQ(String("HeLLo").Compare(String("hello"), false), 0);
    // With case ignored "abc" is the beginning of "ABCD", and the shorter text comes first.
    EXPECT_LT(String("abc").Compare(String("ABCD"), false), 0);
    EXPECT_GT(String("b").Compare(String("A"), false), 0);

    // For an empty string null and "" are equal to it; for a string with text null is simply
    // unequal.
    EXPECT_TRUE(String().EqualsCString(nullptr));
    EXPECT_TRUE(String().EqualsCString(""));
    EXPECT_TRUE(String("ab").EqualsCString("ab"));
    EXPECT_FALSE(String("ab").EqualsCString("abc"));
    EXPECT_FALSE(String("ab").EqualsCString(nullptr));

    // The empty string is part of any text, and likewise a valid ending.
    EXPECT_TRUE(String("abc").Contains(String()));
    EXPECT_TRUE(String("abc").Contains(String("abc")));
    EXPECT_TRUE(String("xabcx").Contains(String("bc")));
    EXPECT_FALSE(String("ab").Contains(String("abc")));
    EXPECT_FALSE(String("abc").Contains(String("abd")));

    EXPECT_TRUE(String("file.txt").StartsWith(String("file")));
    EXPECT_TRUE(String("file.txt").EndsWith(String(".txt")));
    EXPECT_TRUE(String("x").EndsWith(String()));
    EXPECT_FALSE(String("x").StartsWith(String("xy")));
    EXPECT_FALSE(String("file.txt").EndsWith(String(".png")));
}

TEST(String, FindAndFindLastEndRules)
{
    // The words start at 0, 4, 8 and 12 and the length is 15. An occurrence counts only if it ends
    // within the range: "two" at 4 needs an end of at least 7.
    String s("one two one two");
    const uint32_t no = String::kNotFound;
    EXPECT_EQ(s.Find("two"), 4u);
    EXPECT_EQ(s.Find("two", 5), 12u);
    EXPECT_EQ(s.Find("two", 0, 6), no);   // range too short for the whole occurrence
    EXPECT_EQ(s.Find("two", 0, 7), 4u);
    EXPECT_EQ(s.Find("one", 0, 15), 0u);  // end = length is allowed
    EXPECT_EQ(s.Find("one", 0, 16), no);  // an end beyond the length fails
    EXPECT_EQ(s.Find("one", 16), no);
    EXPECT_EQ(s.Find(""), no);
    EXPECT_EQ(s.Find(nullptr), no);
    EXPECT_EQ(String().Find("a"), no);
    // As an end argument kNotFound means the end of the text, which allows the later arguments to
    // be given.
    EXPECT_EQ(s.Find("TWO", 0, no, false), 4u);
    EXPECT_EQ(s.Find("TWO"), no);

    EXPECT_EQ(s.FindLast("one"), 8u);
    EXPECT_EQ(s.FindLast("one", 0, 100), 8u); // an end beyond the length means the length
    // The "one" at 8 ends at 11, past the range end of 10, so the one at 0 is the last that fits.
    // With a start of 1 that one is out as well.
    EXPECT_EQ(s.FindLast("one", 0, 10), 0u);
    EXPECT_EQ(s.FindLast("one", 1, 10), no);
    EXPECT_EQ(s.FindLast("ONE", 0, no, false), 8u);

    String w("cat concat cat.");
    // Whole words only: the cat at 7 has an 'n' before it and is passed over, while the one at 11
    // is followed by a '.', which ends a word.
    EXPECT_EQ(w.Find("cat", 1, no, true, true), 11u);
    // The cat at 7 fits the range but sits inside "concat", so the search goes back to the one at
    // 0.
    EXPECT_EQ(w.FindLast("cat", 0, 10, true, true), 0u);
    EXPECT_EQ(w.Find("con", 0, no, true, true), no);
    EXPECT_EQ(w.Find("con", 0, 7, true, true), 4u); // the character after lies at end: not checked

    String f("a,b;c");
    EXPECT_EQ(f.FindFirstOf(";,"), 1u);
    EXPECT_EQ(f.FindFirstOf(";,", 2), 3u);
    EXPECT_EQ(f.FindFirstOf(";", 0, 3), no); // end is excluded
    EXPECT_EQ(f.FindLastOf(";,"), 3u);
    EXPECT_EQ(f.FindLastOf(";,", 0, 2), 1u);
    EXPECT_EQ(f.FindLastOf(";,", 0, 3), 3u); // end is included
    EXPECT_EQ(f.FindLastOf("C", 0, no, false), 4u);
    EXPECT_EQ(f.FindLastOf("x"), no);
}

TEST(String, Wildcards)
{
    String s("report.txt");
    EXPECT_TRUE(s.MatchesWildcard("*.txt"));
    EXPECT_TRUE(s.MatchesWildcard("repo*"));
    EXPECT_FALSE(s.MatchesWildcard("*.png"));
    EXPECT_TRUE(s.MatchesWildcard("*"));
    // The first star takes "epor" and the second "x", because "t.t" has to fall on the middle of
    // the name.
    EXPECT_TRUE(s.MatchesWildcard("r*t.t*t"));
    EXPECT_TRUE(s.MatchesWildcard("report.txt"));
    // The pattern must cover the text to its end; matching the front is not enough.
    EXPECT_FALSE(s.MatchesWildcard("report.tx"));
    EXPECT_FALSE(s.MatchesWildcard("REPORT.TXT"));
    EXPECT_TRUE(s.MatchesWildcard("REPORT.*", 0, false));
    EXPECT_TRUE(s.MatchesWildcard("t.txt", 5));
    // 10 is the length, so nothing is left to match: stars accept that and a letter does not.
    EXPECT_TRUE(s.MatchesWildcard("**", 10));
    EXPECT_FALSE(s.MatchesWildcard("a", 10));
    // An empty pattern matches nothing, and an empty string is not matched even by "*".
    EXPECT_FALSE(s.MatchesWildcard(""));
    EXPECT_FALSE(String().MatchesWildcard("*"));
}

// Patterns with many stars are matched in one pass: each of these answers at once (tried star
// by star, the first two take about 2^40 steps and the third overflows the stack).
TEST(String, WildcardsWithManyStars)
{
    const std::string forty(40, 'a'), many(100000, 'a');
    std::string tenStars, starPairs;
    for (int i = 0; i < 10; ++i) tenStars += "*a";
    for (int i = 0; i < 100000; ++i) starPairs += "*a";
    struct
    {
        // A reference, so the long text is not copied into its rows; forty and many live until the
        // test ends.
        const std::string& name;
        std::string        pattern;
        bool               matches;
    } cases[] = {
        {forty, tenStars + "b", false},
        {forty, starPairs, false},
        {many, starPairs, true},
        {many, starPairs + "b", false},
        {forty, tenStars + "*", true},
        {forty, std::string(100000, '*'), true},
        // The last star takes more, earlier ones keep their place.
        {forty, "*a*aab", false},
    };
    for (const auto& c : cases)
    {
        const String name(c.name.c_str());
        // Prints the start of the pattern, as some have 200,000 characters or more.
        EXPECT_EQ(name.MatchesWildcard(c.pattern.c_str()), c.matches) << c.name.size() << " letters, " << c.pattern.substr(0, 24);
    }
    // In the first row the star tries the "ab" at 0, meets 'c' where it needs 'd', and must move
    // on to the "abd" at 3. In "ba" the only 'b' comes before the 'a', so "*a*b" fails.
    struct { const char* name; const char* pattern; bool matches; } small[] = {
        {"abcabd", "*abd", true}, {"abcabd", "a*b*d", true}, {"abcabd", "a*c*c", false}, {"xay", "x*a*y", true},
        {"aab", "*ab", true},     {"ab", "*a*b*", true},     {"ba", "*a*b", false},     {"abab", "*b*b", true},
    };
    for (const auto& c : small) EXPECT_EQ(String(c.name).MatchesWildcard(c.pattern), c.matches) << c.name << " " << c.pattern;
}

TEST(String, ParseFloat)
{
    // Strict parsing refuses leading spaces and trailing characters; otherwise spaces are skipped
    // and "7x" stops at 7. "1-2" fails even when not strict, blanks alone count as 0, and an
    // exponent without digits, as in "1e", is taken as none.
    struct { const char* text; bool strict; bool ok; float value; } cases[] = {
        {"  -1.5e2", false, true, -150.0f}, {"  -1.5e2", true, false, 0.0f}, {"1-2", false, false, 0.0f},
        {"-1.5e2", true, true, -150.0f},    {"12.25", true, true, 12.25f},   {"+3", true, true, 3.0f},
        {"2e-2", true, true, 0.02f},        {"   ", false, true, 0.0f},      {"7x", false, true, 7.0f},
        {"7x", true, false, 0.0f},          {"-0", true, true, 0.0f},        {"1e", true, true, 1.0f},
        // Rounded to a float once, not digit by digit: the nearest float, exactly.
        {"1.23457e+06", true, true, 1234570.0f}, {"0.1", true, true, 0.1f},
    };
    for (auto c : cases)
    {
        // Starts at 99 so that a failed parse is seen to write the 0 its row expects.
        float out = 99.0f;
        EXPECT_EQ(String::ParseFloat(c.text, uint32_t(strlen(c.text)), c.strict, &out), c.ok) << c.text;
        EXPECT_NEAR(out, c.value, 1e-5f) << c.text;
    }
    float out = 5.0f;
    EXPECT_FALSE(String::ParseFloat("1", 0, false, &out));
    EXPECT_EQ(out, 0.0f);
    EXPECT_FALSE(String::ParseFloat(nullptr, 3, false, &out));
    EXPECT_TRUE(String::ParseFloat("12345", 2, true, &out)); // only length characters
    EXPECT_EQ(out, 12.0f);
    EXPECT_TRUE(String::ParseFloat("1e99999999999", 13, true, &out)); // a huge exponent saturates
    EXPECT_TRUE(std::isinf(out));
    // The largest float is about 3.4e38, so -4e38 becomes minus infinity and still counts as
    // parsed.
    EXPECT_TRUE(String::ParseFloat("-4e38", 5, true, &out)); // past the float range
    EXPECT_TRUE(std::isinf(out) && out < 0.0f);
}

TEST(String, ToNumbersAndBooleans)
{
    float f;
    EXPECT_TRUE(String("2.5").ToFloat(&f));
    EXPECT_EQ(f, 2.5f);
    // ToFloat refuses a leading space, as strict parsing does.
    EXPECT_FALSE(String(" 2.5").ToFloat(&f));
    // Without an output the call just tells whether the whole text is a number.
    EXPECT_TRUE(String("1e5").ToFloat());
    EXPECT_FALSE(String("1x").ToFloat());
    EXPECT_FALSE(String().ToFloat());

    // ToInteger takes hexadecimal digits in capitals only, while ToUnsigned below takes both
    // cases. "0xFFFFFFFF" sets all 32 bits and so reads as -1, and a lone '-' counts as 0.
    struct { const char* text; bool ok; int32_t value; } ints[] = {
        {"0xABCDEF", true, 0xABCDEF}, {"0x1F", true, 0x1F},  {"-42", true, -42}, {"17", true, 17},
        {"-", true, 0},               {"0xab", false, 0},    {"12a", false, 0},  {"0x", false, 0},
        {"", false, 0},               {"1-", false, 0},      {"0xFFFFFFFF", true, -1},
    };
    for (auto c : ints)
    {
        int32_t v = 12345;
        EXPECT_EQ(String(c.text).ToInteger(&v), c.ok) << c.text;
        // A failure leaves the output as it was, unlike ParseFloat, which sets it to 0.
        EXPECT_EQ(v, c.ok ? c.value : 12345) << c.text;
    }
    uint32_t u;
    EXPECT_TRUE(String("0xabCD").ToUnsigned(&u));
    EXPECT_EQ(u, 0xABCDu);
    EXPECT_FALSE(String("-1").ToUnsigned(&u));
    EXPECT_TRUE(String("4000000000").ToUnsigned(&u));
    EXPECT_EQ(u, 4000000000u);

    bool b = true;
    EXPECT_TRUE(String("false").ToBoolean(&b));
    EXPECT_FALSE(b);
    EXPECT_TRUE(String("true").ToBoolean(&b));
    EXPECT_TRUE(b);
    // Set to false first, so that a refused "True" or "1" that still wrote its value would show.
    b = false;
    EXPECT_FALSE(String("True").ToBoolean(&b));
    EXPECT_FALSE(String("1").ToBoolean(&b));
    EXPECT_FALSE(b);
}

TEST(String, DecodeHTML)
{
    // Numbers below 255 become one byte and those from 255 on a UTF-8 sequence: 233 gives E9, 255
    // gives C3 BF. 160 becomes a plain space. The literal "\x80" "5" is split because the '5'
    // would otherwise be read as part of the hex escape.
    struct { const char* text; const char* result; } cases[] = {
        {"a&amp;b", "a&b"},
        {"&lt;p&gt; &quot;x&quot;", "<p> \"x\""},
        {"caf&#233;", "caf\xE9"},
        {"&#8364;", "\xE2\x82\xAC"},
        {"&#255;", "\xC3\xBF"},
        {"a&#160;b", "a b"},
        {"&nbsp;", " "},
        {"&eacute;t&eacute;", "\xE9t\xE9"},
        {"&euro;5", "\x80" "5"},
        {"&unknown;", "&unknown;"},
        {"a & b; c", "a & b; c"},
        {"&amp-long-gap;", "&amp-long-gap;"}, // no ';' within 7 characters
        {"&amp;amp;", "&amp;"},               // decoded once
        {"x&", "x&"},
        {"&", "&"},
        {"&#1601;", "\xD9\x81"},               // "&#160" followed by a digit is another number
        {"a&#0;b&#x41;c&#;d", "abcd"},          // no byte is no character: a zero would end the text
        {"&#38;amp;", "&amp;"},                 // a replacement is not read again
    };
    for (auto c : cases)
    {
        String s(c.text);
        s.DecodeHTML();
        EXPECT_EQ(Bytes(s), c.result) << c.text;
    }
}

TEST(String, EncodeHTML)
{
    // Of two spaces in a row the second becomes &#160;, so both remain visible in HTML. C3 A9
    // decodes to 3 * 64 + 41 = 233, the same number that the lone byte E9 gives.
    struct { const char* text; const char* result; } cases[] = {
        {"a  b", "a &#160;b"},
        {"<b>", "&#60;b&#62;"},
        {"caf\xC3\xA9", "caf&#233;"},  // a UTF-8 sequence becomes its code point
        {"caf\xE9", "caf&#233;"},      // a lone Latin-1 byte becomes its value
        {"\xE2\x82\xAC", "&#8364;"},
        {"a b\tc", "a b\tc"},
        {"x", "x"},
    };
    for (auto c : cases)
    {
        String s(c.text);
        s.EncodeHTML();
        EXPECT_EQ(Bytes(s), c.result) << c.text;
    }
    String round("Fish & Chips <3 \xC3\xA9t\xC3\xA9");
    round.EncodeHTML();
    round.DecodeHTML();
    EXPECT_EQ(Bytes(round), "Fish & Chips <3 \xE9t\xE9"); // code points below 255 come back as bytes
}

TEST(String, CodingsWithoutMemoryLeaveTheTextAsItWas)
{
    // The 600 slashes put the text beyond the pooled sizes, so the codings have to ask the
    // allocator for their memory.
    const std::string text = std::string(600, '/') + "&amp; x+%41";
    const std::function<bool(String&)> codings[] = {
        [](String& s) { return s.EncodeHTML(); }, [](String& s) { return s.DecodeHTML(); },
        [](String& s) { return s.EncodeURL(); },  [](String& s) { return s.DecodeURL(); },
    };
    // Lets that many allocations succeed first, so the failure also strikes in the middle of a
    // coding, when part of the work is done.
    for (uint32_t skip : {0u, 1u, 2u})
        for (size_t i = 0; i < 4; ++i)
        {
            // Built before the failures are switched on, so that the string itself gets its block.
            String s(text.c_str());
            Memory::FailNextAllocations(1000000, skip);
            const bool coded = codings[i](s);
            Memory::FailNextAllocations(0);
            EXPECT_FALSE(coded) << i << " after " << skip;
            EXPECT_EQ(Bytes(s), text) << i << " after " << skip;
        }
    String s(text.c_str());
    EXPECT_TRUE(s.EncodeURL());
    // Each '/' becomes three characters. In "&amp; x+%41" the '&', ';', '+' and '%' take 12, the
    // space becomes a single '+', and the six letters and digits stay: 12 + 1 + 6 = 19.
    EXPECT_EQ(s.GetLength(), 600u * 3 + 19); // "&amp; x+%41" takes 19
}

TEST(String, URLCoding)
{
    // A '+' turns into a space only if at least two characters follow it: in "a+bc" it does, in
    // "a+b" it stays, and of "+++" just the first changes. An incomplete or invalid '%' sequence
    // stays as text, and %00 is dropped.
    struct { const char* text; const char* result; } decode[] = {
        {"%41", "A"}, {"a+bc", "a bc"}, {"a+b", "a+b"}, {"x%2Fy", "x/y"}, {"%2f%2F", "//"}, {"ab+", "ab+"}, {"a%4", "a%4"},
        {"%zz1", "%zz1"}, {"a%00b", "ab"}, {"+", "+"}, {"++", "++"}, {"+++", " ++"},
    };
    for (auto c : decode)
    {
        String s(c.text);
        s.DecodeURL();
        EXPECT_EQ(Bytes(s), c.result) << c.text;
    }
    String e("a b/c-\xE9");
    e.EncodeURL();
    // '-' is coded as well, and the hex digits are written in capitals, though decoding takes both
    // cases.
    EXPECT_EQ(Bytes(e), "a+b%2Fc%2D%E9");
    e.DecodeURL();
    EXPECT_EQ(Bytes(e), "a b/c-\xE9");
}

TEST(String, SurvivesGrowthAndRemovalInArrays)
{
    StringManager::GetInstance().FreeBlock(16, StringManager::GetInstance().Alloc(16)); // the smallest pool class has its page: it stays
    uint32_t bytes = Memory::GetUsedBytes();
    {
        Array<String, kMemoryTagStrings> a;
        for (int i = 0; i < 100; ++i) a.Add(String::FromInteger(i * 1000));
        a.InsertAt(0, String("first"));
        a.InsertEmptyAt(1);
        // Elements move down after each removal while the index goes up, so every second number
        // goes: 0, 2000, 4000 and so on up to 98000. "first", the empty string and the 50 odd
        // thousands remain, 52 in all.
        for (int i = 0; i < 50; ++i) a.RemoveAt(2 + i);
        EXPECT_EQ(a.GetCount(), 52u);
        EXPECT_EQ(Bytes(a[0]), "first");
        EXPECT_EQ(a[1].GetSize(), 0u);
        EXPECT_EQ(Bytes(a[2]), "1000");
        EXPECT_EQ(Bytes(a[51]), "99000");
        Array<String, kMemoryTagStrings> b;
        b.Copy(a);
        // Destroys the strings of a; b must have copies of its own to still read "3000"
        // afterwards.
        a.RemoveAll(true);
        EXPECT_EQ(Bytes(b[3]), "3000");
    }
    EXPECT_EQ(Memory::GetUsedBytes(), bytes);
}

TEST(String, AttachedViewsBorrowTheirText)
{
    char text[] = "hero";
    String view("held before"); // what the string held goes back to the manager
    view.AttachCString(text);
    EXPECT_EQ(view.GetSize(), 5u);
    EXPECT_EQ(view.GetLength(), 4u);
    EXPECT_EQ(view.Chars(), text);
    String copy(view); // engine calls that keep a name copy it
    EXPECT_NE(copy.GetData(), text);
    EXPECT_TRUE(copy == "hero");
    view.Empty();
    EXPECT_EQ(view.GetSize(), 0u);
    EXPECT_STREQ(text, "hero"); // never released: a stack text would trip the sanitizer

    String empty, none;
    empty.AttachCString("");
    // An attached "" counts its terminator, unlike a string built from "", which has size 0.
    // Attaching null gives size 0.
    EXPECT_EQ(empty.GetSize(), 1u);
    EXPECT_EQ(empty.GetLength(), 0u);
    none.AttachCString(nullptr);
    EXPECT_EQ(none.GetSize(), 0u);
    empty.Empty();
}

// Ending a view that a change turned into a copy gives the copy back: a long text's copy comes
// from the memory manager, so what is in use returns to where it was.
TEST(String, EndingAChangedViewReleasesItsCopy)
{
    const std::string long_(5000, 'v');
    // Change 0 leaves a plain view, for which nothing may be released; 1 and 2 turn it into a
    // copy, once by growing and once by writing in place.
    for (int change = 0; change < 3; ++change)
    {
        const uint32_t before = Memory::GetUsedBytes();
        {
            String view;
            view.AttachCString(long_.c_str());
            if (change == 1) view.AppendChar('!');
            if (change == 2) view.ReplaceChar('v', 'w');
            view.Empty();
            EXPECT_EQ(view.GetSize(), 0u) << "change " << change;
        }
        // Checked after the view's scope, so both a leaked copy and one released twice would upset
        // the balance.
        EXPECT_EQ(Memory::GetUsedBytes(), before) << "change " << change;
        EXPECT_EQ(long_, std::string(5000, 'v'));
    }
}

TEST(String, EditsOfAViewLeaveTheViewedTextAlone)
{
    // Every edit of a view works on a copy of its own: the caller's text stays as it was, and
    // a view of a literal (read-only memory) is never written. Short and long texts, as the
    // copy goes into the string or into a block.
    struct Edit
    {
        const char* text;
        // A plain function pointer is enough, as the edits capture nothing.
        void (*edit)(String&);
        const char* expected;
    };
    // The GetData rows write through the returned pointer, so handing it out must already make the
    // copy. For "" the copy is a lone terminator that can be written.
    const Edit edits[] = {
        {"a-b-c", [](String& s) { s.ReplaceChar('-', '_'); }, "a_b_c"},
        {"C:\\games\\levels\\first.xml", [](String& s) { s.ReplaceChar('\\', '/'); }, "C:/games/levels/first.xml"},
        {"abc", [](String& s) { s.Reverse(); }, "cba"},
        {"abcdefghijklmnopqrstuvwxyz", [](String& s) { s.Reverse(); }, "zyxwvutsrqponmlkjihgfedcba"},
        {"hero", [](String& s) { s.GetData()[0] = 'H'; }, "Hero"},
        {"", [](String& s) { s.GetData()[0] = 0; }, ""},
        {"hero", [](String& s) { s.AppendChar('!'); }, "hero!"},
        {"hero", [](String& s) { s.AppendCString("_of_the_long_level"); }, "hero_of_the_long_level"},
        {"hero", [](String& s) { s.Insert(String("x"), 1); }, "hxero"},
        {"hero", [](String& s) { s.Remove(0, 1); }, "ero"},
        {"abcdefghijklmnopqrstuvwxyz", [](String& s) { s.Remove(0, 2); }, "cdefghijklmnopqrstuvwxyz"},
        {"foo boo", [](String& s) { s.Replace(String("o"), String("0")); }, "f00 b00"},
        {"  hero", [](String& s) { s.TrimLeft(" "); }, "hero"},
        {"hero  ", [](String& s) { s.TrimRight(" "); }, "hero"},
        {"a+b%41c", [](String& s) { s.DecodeURL(); }, "a bAc"},
        {"a b", [](String& s) { s.EncodeURL(); }, "a+b"},
        {"a&amp;b", [](String& s) { s.DecodeHTML(); }, "a&b"},
        {"a<b", [](String& s) { s.EncodeHTML(); }, "a&#60;b"},
    };
    for (const Edit& e : edits)
    {
        // The first pass views a writable buffer, where a write to the caller's text can be seen
        // afterwards; the second views the literal itself.
        std::vector<char> buffer(e.text, e.text + std::strlen(e.text) + 1);
        String view;
        view.AttachCString(buffer.data());
        e.edit(view);
        EXPECT_STREQ(buffer.data(), e.text);
        EXPECT_EQ(Bytes(view), e.expected) << e.text;
        // Drops the copy the edit made, so that the same string can be attached again.
        view.Empty();

        view.AttachCString(e.text);
        e.edit(view);
        EXPECT_EQ(Bytes(view), e.expected) << e.text;
        view.Empty();
    }

    // Without a block for the copy, a long view stays a view of the unchanged text.
    const std::string longText = std::string(300, 'a') + "-z";
    // 302 characters and the terminator exceed the largest pooled block, so the copy depends on
    // the allocator.
    std::vector<char> buffer(longText.c_str(), longText.c_str() + longText.size() + 1);
    String view;
    view.AttachCString(buffer.data());
    Memory::FailNextAllocations(1000);
    view.ReplaceChar('-', '_');
    view.Reverse();
    // Writable data needs a copy, so without memory this gives null, while Chars, which only
    // reads, still gives the viewed text.
    char* data = view.GetData();
    Memory::FailNextAllocations(0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(std::string(buffer.data()), longText);
    EXPECT_EQ(view.Chars(), buffer.data());
    EXPECT_EQ(Bytes(view), longText);
    view.Empty();
}
