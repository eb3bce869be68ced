/*
 * Checks the table of localised texts: how languages come into being, how texts are stored and
 * replaced, how the system language is chosen, and what filling costs. Languages count from 1 and
 * exist once their descriptions are stored under language 0, so each test calls Describe before it
 * expects other texts to be kept. A look-up that finds nothing returns the key itself, which the
 * tests use to tell a missing text from a stored one.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Game/LocalizationTable.h"
#include "EngineCore/LowLevel/Core/SystemInfo.h"
#include "support/CostRatio.h"

namespace
{
// Stores a short and a long description for each code, numbered from 1: {"FR", "US"} makes FR
// language 1 and US language 2.
void Describe(LocalizationTable& table, std::initializer_list<const char*> codes)
{
    int i = 1;
    for (const char* code : codes)
    {
        std::string shortKey = "Short_Language_Description_" + std::to_string(i);
        // The increment belongs here, after the short key was built, so both keys of a language
        // carry the same number.
        std::string longKey  = "Long_Language_Description_" + std::to_string(i++);
        table.AddString(0, "_Localization", shortKey.c_str(), code);
        table.AddString(0, "_Localization", longKey.c_str(), code);
    }
}
// Returns a copy, so the result does not depend on the temporary strings used for the look-up.
std::string Get(const LocalizationTable& t, uint32_t language, const char* section, const char* key)
{
    return t.GetString(language, String(section), String(key)).Chars();
}
}

TEST(LocalizationTableTest, LanguagesFollowTheDescriptions)
{
    LocalizationTable table;
    table.AddString(1, "S", "k", "dropped"); // no language yet
    Describe(table, {"FR", "US"});
    EXPECT_EQ(table.GetLanguageCount(), 2u);
    table.AddString(3, "S", "k", "ignored");
    EXPECT_FALSE(table.HasSection(3, String("S")));
    table.AddString(0, "_Localization", "Short_Language_Description_1", "FR"); // replaced, no new language
    EXPECT_EQ(table.GetLanguageCount(), 2u);

    table.AddString(1, "S", "k", "un");
    table.AddString(2, "S", "k", "one");
    table.AddString(1, "S", "k", ""); // an empty text never replaces one
    EXPECT_EQ(Get(table, 1, "S", "k"), "un");
    EXPECT_EQ(Get(table, 2, "S", "k"), "one");
    table.AddString(2, "S", "k", "uno");
    EXPECT_EQ(Get(table, 2, "S", "k"), "uno");
    // A missing key, section or language all give back the key.
    EXPECT_EQ(Get(table, 2, "S", "missing"), "missing");
    EXPECT_EQ(Get(table, 2, "Other", "k"), "k");
    EXPECT_EQ(Get(table, 7, "S", "k"), "k");
    EXPECT_EQ(Get(table, 0, "ignored", "Short_Language_Description_2"), "US");
}

TEST(LocalizationTableTest, EscapesAreStoredUnderBothKeys)
{
    LocalizationTable table;
    Describe(table, {"US"});
    // The doubled backslashes put a real backslash and a letter into the strings, as a text file
    // would hold them; parsing turns each pair into one character.
    String key("Line\\nBreak"), text("a\\tb");
    table.ParseStringTable(1, String("S"), key, text);
    EXPECT_EQ(std::string(key.Chars()), "Line\nBreak"); // rewritten in place
    EXPECT_EQ(Get(table, 1, "S", "Line\\nBreak"), "a\\tb");
    EXPECT_EQ(Get(table, 1, "S", "Line\nBreak"), "a\tb");
}

TEST(LocalizationTableTest, SystemLanguageIsFoundByItsShortCode)
{
    LocalizationTable table;
    EXPECT_EQ(table.GetSystemLanguageCode(), 1u);
    EXPECT_EQ(table.FindLanguageByShortDescription(String("US")), 0u);
    Describe(table, {"FR", "US"});
    SystemInfo::SetOSLanguageCode(10);
    EXPECT_EQ(table.GetSystemLanguageCode(), 2u);
    // FR is the first description, so this 1 is a match; the next one is the fallback for a code
    // with no description.
    SystemInfo::SetOSLanguageCode(12);
    EXPECT_EQ(table.GetSystemLanguageCode(), 1u);
    SystemInfo::SetOSLanguageCode(35); // Brazilian Portuguese: "Unknown", not described
    EXPECT_EQ(table.GetSystemLanguageCode(), 1u);
    Describe(table, {"FR", "US", "Unknown"});
    EXPECT_EQ(table.GetSystemLanguageCode(), 3u);
    // The language code is global state, so it is put back for the tests that follow.
    SystemInfo::SetOSLanguageCode(0);

    // Letter case and the encoding suffix do not matter, but the region does: pt_BR and pt_PT
    // differ, as do zh_TW and zh_CN.
    struct { const char* locale; int32_t language; } locales[] = {
        {"fr_FR.UTF-8", 12}, {"EN_us", 10}, {"pt_BR", 35}, {"pt_PT", 23}, {"zh_TW", 34}, {"zh_CN", 6}};
    for (auto l : locales)
    {
        SystemInfo::SetLanguageFromLocale(l.locale);
        EXPECT_EQ(SystemInfo::GetOSLanguage(), l.language) << l.locale;
    }
    SystemInfo::SetOSLanguageCode(0);
}

// A non-empty text replaces what is there and an empty one does not, whether or not a look-up came
// between: "x" followed by "a", "", "b" ends as "b". Two empty texts still store the key, so the
// result is empty and not "k".
TEST(LocalizationTableTest, FillsBetweenLookUpsLeaveWhatFillingInTurnLeaves)
{
    struct Case
    {
        std::vector<const char*> before; // stored and looked up
        std::vector<const char*> fills;  // then stored, with no look-up between them
        const char*              result;
    } cases[] = {
        {{}, {"", "a", "", "b", ""}, "b"},
        {{}, {"", ""}, ""},
        {{"x"}, {"", ""}, "x"},
        {{"x"}, {"a", "", "b"}, "b"},
        {{""}, {"c"}, "c"},
    };
    for (const Case& c : cases)
    {
        LocalizationTable table;
        Describe(table, {"US"});
        for (const char* text : c.before) table.AddString(1, "S", "k", text);
        if (!c.before.empty())
        {
            EXPECT_TRUE(table.HasString(1, String("S"), String("k")));
        }
        table.AddString(1, "S", "other", "o");
        for (const char* text : c.fills) table.AddString(1, "S", "k", text);
        EXPECT_EQ(Get(table, 1, "S", "k"), c.result);
        EXPECT_EQ(Get(table, 1, "S", "other"), "o");
    }
}

TEST(LocalizationTableTest, ASectionFillsInTimeLinearInItsTexts)
{
    // Keys are known by their CRC, so texts reach a section in no order at all: each one added
    // into the sorted table at once would move half of it.
    auto fill = [](uint32_t n, LocalizationTable& table, const std::vector<std::string>& keys) {
        // The text is the key without its first letter, "12" for "k12", so a stored text cannot be
        // mistaken for the key returned on a miss.
        for (uint32_t i = 0; i < n; ++i) table.AddString(1, "S", keys[i].c_str(), keys[i].c_str() + 1);
        // The look-up is part of the measured work, so sorting put off until then is counted too.
        return table.HasString(1, String("S"), String(keys[0].c_str()));
    };
    // The sizes differ by a factor of 16, so linear cost grows about 16 times where quadratic cost
    // would grow about 256 times.
    const uint32_t small = 1500, large = 24000;
    std::vector<std::string> keys;
    for (uint32_t i = 0; i < large; ++i) keys.push_back("k" + std::to_string(i));
    LocalizationTable few, many;
    Describe(few, {"US"});
    Describe(many, {"US"});
    EXPECT_TRUE(CostRatio::Within("localised texts", [&] { EXPECT_TRUE(fill(small, few, keys)); },
                                  [&] { EXPECT_TRUE(fill(large, many, keys)); }, double(large) / small));
    for (uint32_t i = 0; i < large; i += 997) EXPECT_EQ(Get(many, 1, "S", keys[i].c_str()), keys[i].substr(1));
    // Key 1500 is the first one the small table never received, so the key itself comes back.
    EXPECT_EQ(Get(few, 1, "S", keys[small].c_str()), keys[small]);
}
