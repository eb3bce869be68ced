#include "EngineCore/LowLevel/Core/SystemInfo.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "Platform/PlatformLocale.h"

namespace
{
char g_windowGroupName[SystemInfo::kWindowGroupNameSize] = "";
bool g_windowGroupNameFormed = false;
uint32_t g_osLanguage = 0;

struct LanguageCode
{
    const char* code;
    uint32_t    index;
};
const LanguageCode kLanguageCodes[] = {
    {"al", 1},  {"ar", 2},  {"bg", 4},  {"ca", 5},  {"cs", 7},  {"da", 8},  {"nl", 9},  {"en", 10},
    {"fi", 11}, {"fr", 12}, {"de", 13}, {"el", 14}, {"he", 15}, {"hu", 16}, {"is", 17}, {"it", 18},
    {"ja", 19}, {"ko", 20}, {"no", 21}, {"pl", 22}, {"ro", 25}, {"ru", 26}, {"sh", 27}, {"sk", 28},
    {"es", 29}, {"sv", 30}, {"th", 31}, {"tr", 32}, {"ur", 33},
};
}

void SystemInfo::Init()
{
    if (g_windowGroupNameFormed) return;
    std::snprintf(g_windowGroupName, sizeof(g_windowGroupName), "VekWindowGroup%d", int(getpid()));
    g_windowGroupNameFormed = true;
}

void SystemInfo::Shutdown()
{
    g_windowGroupNameFormed = false;
}

const char* SystemInfo::GetWindowGroupName()
{
    if (!g_windowGroupNameFormed) Init();
    return g_windowGroupName;
}

String SystemInfo::GetApplicationDataDirectory() { return Kernel::GetInstance().GetDataPath(); }

uint32_t SystemInfo::GetLanguageFromLocale(const char* language, const char* country)
{
    if (!language) return 0;
    char lower[PlatformLocale::kTextSize] = {0};
    for (int i = 0; i < PlatformLocale::kTextSize - 1 && language[i]; ++i)
        lower[i] = char(std::tolower(static_cast<unsigned char>(language[i])));
    const char* rest = country ? country : "";
    auto holds = [&](const char* text) { return std::strstr(language, text) || std::strstr(rest, text); };
    if (std::strncmp(lower, "pt", 2) == 0) return holds("br") || holds("BR") ? 35 : 23;
    if (std::strncmp(lower, "zh", 2) == 0) return holds("tw") || holds("TW") || holds("hant") || holds("Hant") ? 34 : 6;
    for (const LanguageCode& entry : kLanguageCodes)
        if (std::strncmp(lower, entry.code, 2) == 0) return entry.index;
    return 0;
}

uint32_t SystemInfo::GetOSLanguage()
{
    if (g_osLanguage != 0) return g_osLanguage;
    char language[PlatformLocale::kTextSize] = {0}, country[PlatformLocale::kTextSize] = {0};
    if (PlatformLocale::Get(language, country) != 0) return 0;
    g_osLanguage = GetLanguageFromLocale(language, country);
    return g_osLanguage;
}

void SystemInfo::SetOSLanguageCode(uint32_t code) { g_osLanguage = code; }

String SystemInfo::MakeIdentifier(const String& text)
{
    const uint32_t n     = text.GetLength();
    const char*    bytes = text.GetText();
    uint32_t       first = 0, second = 0;
    if (n == 1) first = CRC32::Compute(1, bytes, 0);
    else if (n > 1)
    {
        first  = CRC32::Compute(n / 2, bytes, 0);
        second = CRC32::Compute(n - n / 2, bytes + n / 2, 0);
    }
    String result;
    result.Format("%.8x%.8x1", first, second);
    return result;
}
