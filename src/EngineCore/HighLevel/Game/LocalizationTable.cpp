/*
 * Keeps localised texts in hash tables nested by language and section, with the descriptions of
 * language 0 in a table of their own. Filling and reading are split: a stored text first joins its
 * section's waiting lists, and the next text look-up there sorts and merges them, so even const
 * look-ups can change a section. Descriptions must be stored before the texts of their language,
 * because their number decides which languages exist and texts for others are dropped.
 */
#include "EngineCore/HighLevel/Game/LocalizationTable.h"
#include <cstdio>
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/HashTableListed.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/SystemInfo.h"

namespace
{
// The hash stands in for the text from here on: no original key is kept to compare, so two keys
// with the same CRC share one entry.
uint32_t Hash(const String& text) { return CRC32::ComputeString(text.Chars(), 0); }

// Indexed by system language number, so the order matters; "CHI" stands at both 6 and 34.
const char* const kShortCodes[] = {
    "Unknown", "ALB", "ARA", "BAH", "BUL", "CAT", "CHI", "CZE", "DAN", "DUT", "US",  "FIN",
    "FR",      "GER", "GRE", "HEB", "HUN", "ICE", "ITA", "JAP", "KOR", "NOR", "POL", "POR",
    "RHA",     "ROM", "RUS", "SER", "SLO", "SPA", "SWE", "THA", "TUR", "URD", "CHI",
};
}

LocalizationTable::LocalizationTable() {}

LocalizationTable::~LocalizationTable()
{
    // The tables hold plain pointers, so the sections are deleted through their language before
    // the language itself.
    for (uint32_t i = 0; i < m_languages.GetCount(); ++i)
    {
        Language* language = m_languages[i];
        for (uint32_t s = 0; s < language->GetCount(); ++s) VEK_DELETE(language->GetValueAt(s));
        VEK_DELETE(language);
    }
    m_languages.RemoveAll(true);
    m_descriptions.Empty(true);
}

void LocalizationTable::StoreNow(Texts& texts, uint32_t keyHash, const String& text)
{
    // An empty text never replaces a stored one, but under a new key it is added, and the key then
    // counts as present.
    if (String* existing = texts.Get(keyHash))
    {
        if (!text.IsEmpty()) existing->Assign(text);
        return;
    }
    texts.Add(keyHash, text);
}

void LocalizationTable::StoreText(Section& section, uint32_t keyHash, const String& text)
{
    if (ListEntry(section.waitingKeys, section.waitingTexts, keyHash, text)) return;
    // No room to wait: what waits goes in first, so the order of the fills holds.
    StoreNow(Settled(section), keyHash, text);
}

LocalizationTable::Texts& LocalizationTable::Settled(Section& section)
{
    Array<uint32_t, kMemoryTagMisc>& keys  = section.waitingKeys;
    Array<String, kMemoryTagMisc>&   texts = section.waitingTexts;
    const uint32_t                   count = keys.GetCount();
    if (count == 0) return section.texts;
    Array<uint32_t> order;
    // If no order can be made, the texts are stored one by one as they came, with the same result.
    if (!HashTableSearch<uint32_t>::SortedOrder(keys.GetItems(), count, order))
    {
        for (uint32_t i = 0; i < count; ++i) StoreNow(section.texts, keys[i], texts[i]);
    }
    else
    {
        // Per key, what storing each fill in turn leaves: the last text that is not empty,
        // else the first; a text already in the table is replaced only by one not empty.
        Array<uint32_t, kMemoryTagMisc> newKeys;
        Array<String, kMemoryTagMisc>   newTexts;
        // The inner loop advances k past a whole run of equal keys. Keys {7, 3, 7} with texts
        // {"a", "b", ""} give the order {1, 0, 2}: key 3 takes "b", and key 7 keeps "a" because
        // its later text is empty.
        for (uint32_t k = 0; k < count;)
        {
            const uint32_t key    = keys[order[k]];
            uint32_t       chosen = order[k];
            for (; k < count && keys[order[k]] == key; ++k)
                if (!texts[order[k]].IsEmpty()) chosen = order[k]; // a stable sort: later in the run, later given
            String* existing = section.texts.Get(key);
            if (existing && !texts[chosen].IsEmpty()) existing->Assign(texts[chosen]);
            else if (!existing && !ListEntry(newKeys, newTexts, key, texts[chosen])) StoreNow(section.texts, key, texts[chosen]);
        }
        // These keys are ascending, without duplicates and not yet in the table.
        section.texts.AddAll(newKeys, newTexts);
    }
    keys.RemoveAll(true);
    texts.RemoveAll(true);
    return section.texts;
}

bool LocalizationTable::Unescape(String& text)
{
    char* data = text.GetData();
    if (!data) return false;
    uint32_t length = text.GetLength(), out = 0;
    for (uint32_t i = 0; i < length; ++i)
    {
        // A backslash before another character, or at the very end, is copied unchanged. Writing
        // in place works because out never passes i: a, backslash, t, b shrinks from 4 characters
        // to 3.
        if (data[i] == '\\' && i + 1 < length && (data[i + 1] == 't' || data[i + 1] == 'n'))
        {
            data[out++] = data[i + 1] == 't' ? '\t' : '\n';
            ++i;
        }
        else data[out++] = data[i];
    }
    if (out != length) text = String::Left(text, out);
    return true;
}

void LocalizationTable::ParseStringTable(uint32_t language, const String& sectionName, String& key, String& text)
{
    if (language == 0)
    {
        const uint32_t keyHash = Hash(key);
        if (String* existing = m_descriptions.Get(keyHash))
        {
            // Unlike section texts, a description is replaced even by an empty text.
            existing->Assign(text);
            return;
        }
        if (!m_descriptions.Add(keyHash, text)) return;
        // The second description creates language 1, the fourth language 2. After a failed
        // creation, the next new description tries again.
        if (m_languages.GetCount() < m_descriptions.GetCount() / 2)
        {
            Language* added = VEK_NEW(Language, kMemoryTagMisc);
            if (added && m_languages.Add(added) == m_languages.kInvalidIndex) VEK_DELETE(added);
        }
        return;
    }
    if (m_languages.GetCount() == 0 || language > m_descriptions.GetCount() / 2) return;
    // Languages follow the descriptions, but one could not be created for lack of memory.
    if (language > m_languages.GetCount()) return;

    Language& table       = *m_languages[language - 1];
    const uint32_t sectionHash = Hash(sectionName);
    Section** slot = table.Get(sectionHash);
    if (!slot)
    {
        Section* created = VEK_NEW(Section, kMemoryTagMisc);
        if (!created) return;
        // The section belongs to this method until the table accepts it, so a refusal must delete
        // it.
        if (!table.Add(sectionHash, created))
        {
            VEK_DELETE(created);
            return;
        }
        slot = table.Get(sectionHash);
    }
    Section& section = **slot;
    StoreText(section, Hash(key), text);

    // The raw form is already stored. If just the text has escapes, both entries share a hash and
    // this later one wins; if the key has them, the raw key keeps the raw text.
    if (key.Find("\\") != String::kNotFound || text.Find("\\") != String::kNotFound)
    {
        Unescape(key);
        Unescape(text);
        StoreText(section, Hash(key), text);
    }
}

void LocalizationTable::AddString(uint32_t language, const char* section, const char* key, const char* text)
{
    // Copies, since parsing may rewrite both strings.
    String keyText(key), textText(text);
    ParseStringTable(language, String(section), keyText, textText);
}

bool LocalizationTable::HasSection(uint32_t language, const String& section) const
{
    if (language == 0) return true;
    if (language > m_languages.GetCount()) return false;
    return m_languages[language - 1]->Get(Hash(section)) != nullptr;
}

bool LocalizationTable::HasString(uint32_t language, const String& sectionName, const String& key) const
{
    if (language == 0) return m_descriptions.Get(Hash(key)) != nullptr;
    if (language > m_languages.GetCount()) return false;
    Section* const* section = m_languages[language - 1]->Get(Hash(sectionName));
    // Settling comes first, or a text still waiting would be reported as missing.
    return section && Settled(**section).Get(Hash(key)) != nullptr;
}

String LocalizationTable::GetString(uint32_t language, const String& sectionName, const String& key) const
{
    if (language == 0)
    {
        const String* text = m_descriptions.Get(Hash(key));
        return text ? *text : key;
    }
    // No such language: the key, as for a missing text.
    if (language > m_languages.GetCount()) return key;
    Section* const* section = m_languages[language - 1]->Get(Hash(sectionName));
    if (!section) return key;
    const String* text = Settled(**section).Get(Hash(key));
    return text ? *text : key;
}

uint32_t LocalizationTable::FindLanguageByShortDescription(const String& code) const
{
    if (m_descriptions.GetCount() >= 2)
    {
        for (uint32_t i = 1; i <= m_descriptions.GetCount() / 2; ++i)
        {
            char key[64];
            std::snprintf(key, sizeof(key), "Short_Language_Description_%u", i);
            if (GetString(0, String(kDescriptionSection), String(key)) == code) return i;
        }
    }
    // No match falls back to the first language, or to 0 when none exists.
    return m_languages.GetCount() ? 1 : 0;
}

const char* LocalizationTable::GetLanguageShortCode(uint32_t systemLanguage)
{
    return systemLanguage < sizeof(kShortCodes) / sizeof(kShortCodes[0]) ? kShortCodes[systemLanguage] : "Unknown";
}

uint32_t LocalizationTable::GetSystemLanguageCode() const
{
    // Two descriptions make one language, so there is nothing to choose; this gives 1 even when
    // the table is empty.
    if (m_descriptions.GetCount() <= 2) return 1;
    return FindLanguageByShortDescription(String(GetLanguageShortCode(SystemInfo::GetOSLanguage())));
}
