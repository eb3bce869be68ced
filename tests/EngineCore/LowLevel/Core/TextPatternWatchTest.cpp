#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#include "EngineCore/LowLevel/Core/TextPatternWatch.h"

namespace
{
uint64_t TotalLength(const std::vector<std::string>& patterns)
{
    uint64_t total = 0;
    for (const std::string& p : patterns) total += p.size();
    return total;
}
} // namespace

TEST(TextPatternWatch, FindsWhatASearchOfTheWholeTextFinds)
{
    // Patterns that are prefixes, suffixes and middles of each other, fed in pieces that cut
    // through them, over a small alphabet so that they meet often.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round)
    {
        std::vector<std::string> patterns;
        const int count = 1 + int(random() % 12);
        for (int i = 0; i < count; ++i)
        {
            std::string p;
            const int length = 1 + int(random() % 6);
            for (int j = 0; j < length; ++j) p += char('a' + random() % 3);
            patterns.push_back(p);
        }
        TextPatternWatch watch;
        ASSERT_TRUE(watch.Reserve(TotalLength(patterns)));
        std::vector<uint32_t> numbers;
        for (const std::string& p : patterns) numbers.push_back(watch.AddPattern(p.data(), uint32_t(p.size())));
        ASSERT_TRUE(watch.Finish());
        std::string text;
        for (int piece = 0; piece < 8; ++piece)
        {
            std::string bytes;
            const int length = int(random() % 5);
            for (int j = 0; j < length; ++j) bytes += char('a' + random() % 4);
            watch.Feed(bytes.data(), uint32_t(bytes.size()));
            text += bytes;
            for (size_t i = 0; i < patterns.size(); ++i)
            {
                ASSERT_EQ(watch.FindPattern(patterns[i].data(), uint32_t(patterns[i].size())), numbers[i]);
                ASSERT_EQ(watch.HasAppeared(numbers[i]), text.find(patterns[i]) != std::string::npos)
                    << "pattern '" << patterns[i] << "' in '" << text << "'";
            }
        }
    }
}

TEST(TextPatternWatch, PatternsItWasNotGiven)
{
    TextPatternWatch watch;
    ASSERT_TRUE(watch.Reserve(5));
    const uint32_t abc = watch.AddPattern("abc", 3);
    EXPECT_EQ(watch.AddPattern("abc", 3), abc); // one text, one number
    EXPECT_EQ(watch.AddPattern("", 0), TextPatternWatch::kNoPattern);
    // Past the room reserved.
    EXPECT_EQ(watch.AddPattern("xyz", 3), TextPatternWatch::kNoPattern);
    ASSERT_TRUE(watch.Finish());
    EXPECT_EQ(watch.AddPattern("ab", 2), TextPatternWatch::kNoPattern);
    watch.Feed("xxabcxx", 7);
    EXPECT_TRUE(watch.HasAppeared(abc));
    // A prefix of a pattern is no pattern, even when it appeared.
    EXPECT_EQ(watch.FindPattern("ab", 2), TextPatternWatch::kNoPattern);
    EXPECT_FALSE(watch.HasAppeared(TextPatternWatch::kNoPattern));
}

TEST(TextPatternWatch, ManyPatternsOutgrowTheFirstChildLinks)
{
    // Thousands of patterns with few shared beginnings: the child links grow several times
    // while patterns are added, and every pattern must still be found where it was put.
    std::mt19937             random(86);
    std::vector<std::string> patterns;
    for (int i = 0; i < 3000; ++i)
    {
        std::string p;
        const int   length = 1 + int(random() % 10);
        for (int j = 0; j < length; ++j) p += char('a' + random() % 16);
        patterns.push_back(p);
    }
    TextPatternWatch watch;
    ASSERT_TRUE(watch.Reserve(TotalLength(patterns)));
    std::vector<uint32_t> numbers;
    for (const std::string& p : patterns)
    {
        numbers.push_back(watch.AddPattern(p.data(), uint32_t(p.size())));
        ASSERT_NE(numbers.back(), TextPatternWatch::kNoPattern) << p;
    }
    ASSERT_TRUE(watch.Finish());
    std::string text;
    for (int j = 0; j < 4000; ++j) text += char('a' + random() % 16);
    watch.Feed(text.data(), uint32_t(text.size()));
    size_t seen = 0;
    for (size_t i = 0; i < patterns.size(); ++i)
    {
        ASSERT_EQ(watch.FindPattern(patterns[i].data(), uint32_t(patterns[i].size())), numbers[i]) << patterns[i];
        const bool appeared = text.find(patterns[i]) != std::string::npos;
        ASSERT_EQ(watch.HasAppeared(numbers[i]), appeared) << patterns[i];
        seen += appeared;
    }
    // Both answers occur.
    EXPECT_GT(seen, 0u);
    EXPECT_LT(seen, patterns.size());
}
