#include "EngineCore/LowLevel/Core/SystemInfo.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include "Platform/PlatformLocale.h"

namespace
{
char g_windowGroupName[SystemInfo::kWindowGroupNameSize] = "";
bool g_windowGroupNameFormed = false;
unsigned g_languageCode = 0;

struct LanguagePrefix
{
    const char* prefix;
    unsigned    code;
};

// Tested in this order; the first prefix the lower-cased text starts with decides.
const LanguagePrefix kLanguages[] = {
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

void SystemInfo::SetOSLanguageCode(unsigned code) { g_languageCode = code; }

void SystemInfo::SetLanguageFromLocale(const char* text)
{
    g_languageCode = 0;
    if (!text || !text[0]) return;
    char lower[64];
    size_t n = 0;
    for (; text[n] && n + 1 < sizeof(lower); ++n) lower[n] = char(std::tolower((unsigned char)text[n]));
    lower[n] = 0;
    for (const LanguagePrefix& l : kLanguages)
        if (!std::strncmp(lower, l.prefix, 2))
        {
            g_languageCode = l.code;
            return;
        }
    if (!std::strncmp(lower, "pt", 2)) g_languageCode = std::strstr(lower, "br") ? 35 : 23;
    else if (!std::strncmp(lower, "zh", 2)) g_languageCode = (std::strstr(lower, "tw") || std::strstr(lower, "hant")) ? 34 : 6;
}

unsigned SystemInfo::GetOSLanguage()
{
    if (g_languageCode != 0) return g_languageCode;
    char language[PlatformLocale::kTextSize], country[PlatformLocale::kTextSize];
    if (PlatformLocale::Get(language, country) == 0) SetLanguageFromLocale(language);
    return g_languageCode;
}
