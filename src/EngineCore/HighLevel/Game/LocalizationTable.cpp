#include "EngineCore/HighLevel/Game/LocalizationTable.h"
#include <cstdio>
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/SystemInfo.h"

namespace
{
uint32_t Hash(const String& text) { return CRC32::ComputeString(text.GetText(), 0); }

const char* const kShortCodes[] = {
    "Unknown", "ALB", "ARA", "BAH", "BUL", "CAT", "CHI", "CZE", "DAN", "DUT", "US",  "FIN",
    "FR",      "GER", "GRE", "HEB", "HUN", "ICE", "ITA", "JAP", "KOR", "NOR", "POL", "POR",
    "RHA",     "ROM", "RUS", "SER", "SLO", "SPA", "SWE", "THA", "TUR", "URD", "CHI",
};
}

LocalizationTable::LocalizationTable() {}

LocalizationTable::~LocalizationTable()
{
    for (uint32_t i = 0; i < m_languages.GetCount(); ++i)
    {
        Language* language = m_languages[i];
        for (uint32_t s = 0; s < language->GetCount(); ++s) VEK_DELETE(language->GetValueAt(s));
        VEK_DELETE(language);
    }
    m_languages.RemoveAll(true);
    m_descriptions.Empty(true);
}

void LocalizationTable::StoreText(Section& section, uint32_t keyHash, const String& text)
{
    if (String* existing = section.Get(keyHash))
    {
        // A later fill never wipes a text out.
        if (!text.IsEmpty()) existing->Assign(text);
        return;
    }
    section.Add(keyHash, text);
}

bool LocalizationTable::Unescape(String& text)
{
    char* data = text.GetData();
    if (!data) return false;
    uint32_t length = text.GetLength(), out = 0;
    for (uint32_t i = 0; i < length; ++i)
    {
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
            existing->Assign(text);
            return;
        }
        if (!m_descriptions.Add(keyHash, text)) return;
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
        if (!table.Add(sectionHash, created))
        {
            VEK_DELETE(created);
            return;
        }
        slot = table.Get(sectionHash);
    }
    Section& section = **slot;
    StoreText(section, Hash(key), text);

    if (key.Find("\\") != String::kNotFound || text.Find("\\") != String::kNotFound)
    {
        Unescape(key);
        Unescape(text);
        StoreText(section, Hash(key), text);
    }
}

void LocalizationTable::AddString(uint32_t language, const char* section, const char* key, const char* text)
{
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
    return section && (*section)->Get(Hash(key)) != nullptr;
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
    const String* text = (*section)->Get(Hash(key));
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
    return m_languages.GetCount() ? 1 : 0;
}

const char* LocalizationTable::GetLanguageShortCode(uint32_t systemLanguage)
{
    return systemLanguage < sizeof(kShortCodes) / sizeof(kShortCodes[0]) ? kShortCodes[systemLanguage] : "Unknown";
}

uint32_t LocalizationTable::GetSystemLanguageCode() const
{
    if (m_descriptions.GetCount() <= 2) return 1;
    return FindLanguageByShortDescription(String(GetLanguageShortCode(SystemInfo::GetOSLanguage())));
}
