#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"

// The game's table of localised texts, found by language, section and key. Language 0 holds
// the language descriptions ("Short_Language_Description_<i>" = "US", ...); languages are
// numbered from 1 and come into being two descriptions at a time. Sections and keys are
// known by the CRC-32 of their texts. Owned by the kernel; frame thread only.
class LocalizationTable
{
public:
    static constexpr const char* kDescriptionSection = "_Localization";

    LocalizationTable();
    ~LocalizationTable();
    LocalizationTable(const LocalizationTable&) = delete;
    LocalizationTable& operator=(const LocalizationTable&) = delete;

    // Adds or replaces one text. The key and text may be rewritten in place: "\t" and "\n"
    // escape sequences become a tab and a line feed, and the text is also stored under the
    // rewritten key. A language beyond the described ones is ignored.
    void ParseStringTable(uint32_t language, const String& section, String& key, String& text);
    // The same for callers that keep their own texts.
    void AddString(uint32_t language, const char* section, const char* key, const char* text);

    // The text, or the key itself when there is none. The section is ignored for language 0.
    String GetString(uint32_t language, const String& section, const String& key) const;
    // Whether the language holds a text for the key (no fallback to the key).
    bool   HasString(uint32_t language, const String& section, const String& key) const;
    bool   HasSection(uint32_t language, const String& section) const;

    uint32_t GetLanguageCount() const { return m_languages.GetCount(); }
    uint32_t GetDescriptionCount() const { return m_descriptions.GetCount(); }
    // The language whose short description equals code; 1 (0 with no language) when none does.
    uint32_t FindLanguageByShortDescription(const String& code) const;
    // The language that matches the system's; 1 with at most one language.
    uint32_t GetSystemLanguageCode() const;
    // The short code of a system language index ("US" for 10, "FR" for 12, "Unknown" else).
    static const char* GetLanguageShortCode(uint32_t systemLanguage);

private:
    // One section's texts by key hash. Key hashes come in no order at all, so a text waits in a
    // list and joins the table with the others at the next look-up: filling a section costs
    // n log n, where adding each text into the sorted table would move half of it.
    typedef HashTable<uint32_t, String, kMemoryTagMisc> Texts;
    struct Section
    {
        Texts                                       texts;
        Array<uint32_t, kMemoryTagMisc>             waitingKeys;
        Array<String, kMemoryTagMisc>               waitingTexts;
    };
    typedef HashTable<uint32_t, Section*, kMemoryTagMisc> Language;

    static void StoreText(Section& section, uint32_t keyHash, const String& text);
    // Adds or replaces one text in the table itself: a later fill never wipes a text out.
    static void StoreNow(Texts& texts, uint32_t keyHash, const String& text);
    // The section's table with the waiting texts in, as if each had been stored in turn.
    static Texts& Settled(Section& section);
    static bool Unescape(String& text);

    HashTable<uint32_t, String, kMemoryTagMisc> m_descriptions;
    Array<Language*, kMemoryTagMisc>            m_languages;
};
