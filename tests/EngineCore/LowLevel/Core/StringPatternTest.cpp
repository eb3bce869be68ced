/*
 * Runs String::FindPattern, a search with Lua-style patterns, over plain results, refused
 * arguments, malformed patterns, backtracking and nesting depth. Tables hold most of the cases,
 * and a loop runs the rows and puts the failing one in its message. Match ends are exclusive, so
 * "o w" in "hello world" is 4 to 7. Where a warning is expected, a LogCapture made just before the
 * search holds what that search logged, and the test counts its entries.
 */
#include <gtest/gtest.h>
#include <string>
#include "EngineCore/LowLevel/Core/String.h"
#include "support/LogCapture.h"

namespace
{
// The search covers text from start up to, but not including, end. Match positions count from the
// beginning of text and not from start: "^world" from 6 in "hello world" expects 6 and 11.
struct PatternCase
{
    const char* text;
    const char* pattern;
    uint32_t    start;
    uint32_t    end;
    int32_t     matchStart; // -1: no match
    int32_t     matchEnd;
};

// As the end of a range this value means the end of the text.
constexpr uint32_t kAll = String::kNotFound;

// Two rows traced: in "x(a(b c)y" the '(' at 1 finds no partner, so the search goes on to the '('
// at 3, whose ')' at 7 gives 3 to 8. In "xbar foobar" the bar at 1 has no foo before it, so the
// bar at 8 matches, and the foo itself stays outside the match.
const PatternCase kCases[] = {
    {"hello world", "o w", 0, kAll, 4, 7},
    {"hello world", "^world", 0, kAll, -1, -1},
    {"hello world", "world$", 0, kAll, 6, 11},
    {"hello world", "^hello", 0, kAll, 0, 5},
    {"hello world", "^world", 6, kAll, 6, 11}, // anchored at the start position
    {"abcde1234", "%d+", 0, kAll, 5, 9},
    {"1abc", "%a*", 0, kAll, 0, 0},
    {"x(a(b)c)y", "%b()", 0, kAll, 1, 8},
    {"x(a(b c)y", "%b()", 0, kAll, 3, 8},
    {"x(a(b c y", "%b()", 0, kAll, -1, -1},
    {"xaay", "(a)%1", 0, kAll, 1, 3},
    {"xaby", "(a)%1", 0, kAll, -1, -1},
    {"a.b", "%.", 0, kAll, 1, 2},
    {"key = value", "%s*=%s*", 0, kAll, 3, 6},
    {"aaab", "a-b", 0, kAll, 0, 4},
    {"<a><b>", "<.->", 0, kAll, 0, 3},
    {"<a><b>", "<.*>", 0, kAll, 0, 6},
    {"color colour", "colou?r", 6, kAll, 6, 12},
    {"abc", "[^a]", 0, kAll, 1, 2},
    {"a]b", "[]]", 0, kAll, 1, 2},
    {"a]b", "[^]a]", 0, kAll, 2, 3},
    {"x-7", "[%d-]+", 0, kAll, 1, 3},
    {"Hello", "[a-z]+", 0, kAll, 1, 5},
    {"\xC3\xA9t\xC3\xA9", "[\x80-\xFF]+", 0, kAll, 0, 2}, // ranges compare unsigned bytes
    {"abc", "%A", 0, kAll, -1, -1},
    {"a1", "%W", 0, kAll, -1, -1},
    {"a b", "%S+$", 0, kAll, 2, 3},
    {"end of text", "t$", 0, 4, -1, -1},
    {"end of text", "of$", 0, 6, 4, 6},  // '$' anchors at the range end
    {"end of text", "t", 0, 4, -1, -1},  // nothing past the range end
    {"a$b", "$b", 0, kAll, 1, 3},        // a '$' inside is an ordinary character
    {"abc", "", 0, kAll, -1, -1},
    {"abc", "x*", 1, kAll, 1, 1},
    {"abc", "x*$", 0, kAll, 3, 3},       // an empty match at the range end counts
    {"abc", "()b", 0, kAll, 1, 2},
    {"THE (quick) fox", "%f[%a]%a+", 4, kAll, 5, 10},
    {"THE quick", "%f[%a]%a+", 0, kAll, 0, 3}, // the byte before the string counts as zero
    {"foobar bar", "%f(foo)bar", 0, kAll, 3, 6},
    {"xbar foobar", "%f(foo)bar", 0, kAll, 8, 11},
    {"bar", "%f()bar", 0, kAll, 0, 3},
    {"ab12", "%f(%a+)%d", 0, kAll, 2, 3},
    {"a(b)c", "%f(%(b%))c", 0, kAll, 4, 5},
    {"x1y", "%f(x)%d%f(%d)y", 0, kAll, 1, 3},
};

// The rows share the same EXPECT lines, so the message has to say which row failed.
std::string Describe(const PatternCase& c)
{
    return std::string("'") + c.text + "' ~ '" + c.pattern + "' from " + std::to_string(c.start);
}
}

TEST(StringPattern, MatchesTheTableOfCases)
{
    for (const PatternCase& c : kCases)
    {
        String  text(c.text);
        // No search can give -100, so a failed search that still wrote its start output is
        // noticed.
        int32_t ms = -100, me = -100;
        bool    found = text.FindPattern(c.pattern, &ms, &me, c.start, c.end);
        if (c.matchStart < 0)
        {
            EXPECT_FALSE(found) << Describe(c);
            EXPECT_EQ(ms, -100) << Describe(c);
        }
        else
        {
            EXPECT_TRUE(found) << Describe(c);
            EXPECT_EQ(ms, c.matchStart) << Describe(c);
            EXPECT_EQ(me, c.matchEnd) << Describe(c);
        }
    }
}

TEST(StringPattern, RefusesBadRanges)
{
    String  text("abcdef");
    int32_t ms = -1, me = -1;
    EXPECT_FALSE(text.FindPattern(nullptr, &ms, &me));
    EXPECT_FALSE(String().FindPattern("a", &ms, &me));
    // The length is 6, so a start of 7 is refused, as is an end that lies before the start.
    EXPECT_FALSE(text.FindPattern("a", &ms, &me, 7));
    EXPECT_FALSE(text.FindPattern("a", &ms, &me, 3, 2));
    EXPECT_EQ(ms, -1);
    // An end past the text is cut to the length and not refused: 100 acts as 6, and the 'f' at 5
    // is found.
    EXPECT_TRUE(text.FindPattern("f", &ms, &me, 0, 100));
    EXPECT_EQ(ms, 5);
}

TEST(StringPattern, MalformedPatternsWarnAndFindNothing)
{
    // 33 nested captures are one more than the matcher takes, and 32 are the most it takes.
    // Nesting keeps them open together around a single 'a'.
    std::string tooMany;
    for (int i = 0; i < 33; ++i) tooMany += "(";
    tooMany += "a";
    for (int i = 0; i < 33; ++i) tooMany += ")";
    std::string thirtyTwo;
    for (int i = 0; i < 32; ++i) thirtyTwo += "(";
    thirtyTwo += "a";
    for (int i = 0; i < 32; ++i) thirtyTwo += ")";

    // In "(a%1)" the capture is still open when %1 asks for it, and in "%f(a%)" the escaped ')'
    // does not close the group.
    const struct
    {
        std::string pattern;
        const char* warning;
    } cases[] = {
        {"a%", "malformed pattern (ends with `%')"},
        {"[abc", "malformed pattern (missing `]')"},
        {"[%", "malformed pattern (missing `]')"},
        {"%b(", "unbalanced pattern"},
        {"%1", "invalid capture index"},
        {"(a%1)", "invalid capture index"},
        {"a)", "invalid capture index"},
        {tooMany, "too many captures"},
        {"%fa", "missing `[' or `(' after `%f' in pattern"},
        {"%f(ab", "malformed pattern (missing `)')"},
        {"%f(a%)", "malformed pattern (missing `)')"},
    };
    // The letters let matching get past the 'a' of patterns such as "a)" to the part that is
    // malformed.
    String text("xaay]");
    for (const auto& c : cases)
    {
        LogCapture log;
        int32_t    ms = -1, me = -1;
        EXPECT_FALSE(text.FindPattern(c.pattern.c_str(), &ms, &me)) << c.pattern;
        // One warning for the whole search, although the text has five characters to start from.
        ASSERT_EQ(log.Entries().size(), 1u) << c.pattern;
        EXPECT_EQ(log.Entries()[0].level, 'W');
        EXPECT_EQ(log.Entries()[0].channel, 0u);
        EXPECT_EQ(log.Entries()[0].text, c.warning) << c.pattern;
    }

    LogCapture log;
    int32_t    ms = -1, me = -1;
    // 32 captures pass without a warning; they wrap the first 'a', which is at 1.
    EXPECT_TRUE(text.FindPattern(thirtyTwo.c_str(), &ms, &me));
    EXPECT_EQ(ms, 1);
    EXPECT_TRUE(log.Entries().empty());
}

TEST(StringPattern, BacktracksAcrossCaptures)
{
    // The capture must be reopened and re-closed as the greedy item gives back characters.
    String  text("key=val;key=val;");
    int32_t ms = 0, me = 0;
    // The greedy (.*) first takes the rest of the text, then gives back until a ';' is followed by
    // "key" again: it keeps "val" at 4 to 7, the ';' is at 7 and %1 covers 8 to 11.
    EXPECT_TRUE(text.FindPattern("(%a+)=(.*);%1", &ms, &me));
    EXPECT_EQ(ms, 0);
    EXPECT_EQ(me, 11);
    // The '$' makes the lazy capture grow past the ';' at 7, because only the ';' at 15 ends the
    // text.
    EXPECT_TRUE(text.FindPattern("(.-);$", &ms, &me));
    EXPECT_EQ(ms, 0);
    EXPECT_EQ(me, 16);
}

// Patterns come from scripts: each quantified item that matches nests one level, so the depth
// is bounded and a deeper pattern fails the match with a warning instead of the stack.
TEST(StringPattern, DeepPatternsFailCleanly)
{
    const struct
    {
        const char* item;
        int         count;
        bool        found;
    } cases[] = {
        {"a?", 100000, false},
        {"a*", 100000, false},
        {"a-", 100000, false},
        {"(a)", 50000, false}, // too many captures is met first
        {"a?", 150, true},
        {"a*", 150, true},
    };
    for (const auto& c : cases)
    {
        std::string pattern;
        for (int i = 0; i < c.count; ++i) pattern += c.item;
        // The text has as many letters as the pattern has items, so the items could match if depth
        // were no limit.
        String     text(std::string(size_t(c.count), 'a').c_str());
        LogCapture log;
        int32_t    ms = -1, me = -1;
        bool       found = text.FindPattern(pattern.c_str(), &ms, &me);
        EXPECT_EQ(found, c.found) << c.item << " x" << c.count;
        if (c.found)
        {
            // Each "a?" takes one letter, while the first "a*" takes all 150 and the others match
            // nothing; either way the match ends at 150.
            EXPECT_EQ(ms, 0);
            EXPECT_EQ(me, c.count) << c.item << " x" << c.count;
            EXPECT_TRUE(log.Entries().empty());
        }
        else
        {
            ASSERT_EQ(log.Entries().size(), 1u) << c.item << " x" << c.count;
            EXPECT_EQ(log.Entries()[0].level, 'W');
        }
    }
    // Plain items do not nest, however many there are.
    LogCapture log;
    String     text(std::string(5000, 'a').c_str());
    int32_t    ms = -1, me = -1;
    EXPECT_TRUE(text.FindPattern(std::string(5000, 'a').c_str(), &ms, &me));
    EXPECT_EQ(me, 5000);
    EXPECT_TRUE(log.Entries().empty());
}
