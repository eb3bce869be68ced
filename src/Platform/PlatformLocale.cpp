/*
 * Answers the language and country either from a pair injected by Set or from the environment,
 * which is read afresh on each Get that finds nothing injected. One flag, guarded by the same
 * mutex as the two texts, selects the source. ResetToEnvironment only clears that flag; the old
 * texts stay but are no longer read.
 */
#include "Platform/PlatformLocale.h"
#include "Platform/PlatformTest.h"
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace
{
constexpr int kLocaleDomain = 4;
std::mutex    g_lock;
bool          g_injected = false;
char          g_language[PlatformLocale::kTextSize];
char          g_country[PlatformLocale::kTextSize];

// The target must hold kTextSize bytes. Longer text is cut to 15 characters, which leaves room for
// the final zero.
void CopyText(char* to, const char* from, size_t length)
{
    if (length >= size_t(PlatformLocale::kTextSize)) length = PlatformLocale::kTextSize - 1;
    std::memcpy(to, from, length);
    to[length] = 0;
}

// "ll_CC.codeset@modifier" -> "ll", "CC". LC_ALL overrides LANG, as it does for the C
// library. "C", "POSIX" and an unset locale mean English, US.
void ReadEnvironment(char* language, char* country)
{
    const char* lang = std::getenv("LC_ALL");
    if (!lang || !lang[0]) lang = std::getenv("LANG");
    // An empty variable counts as unset, and the "C." prefix catches forms such as "C.UTF-8".
    if (!lang || !lang[0] || !std::strcmp(lang, "C") || !std::strncmp(lang, "C.", 2) || !std::strcmp(lang, "POSIX"))
        lang = "en_US";
    // For "fr_FR.UTF-8" this gives 2, and the country starts at index 3. "de@euro" stops at '@',
    // so its country is empty.
    size_t languageLength = std::strcspn(lang, "_.@");
    CopyText(language, lang, languageLength);
    if (lang[languageLength] == '_')
    {
        const char* c = lang + languageLength + 1;
        CopyText(country, c, std::strcspn(c, ".@"));
    }
    else
        country[0] = 0;
}
}

int PlatformLocale::GetDomain() { return kLocaleDomain; }

int PlatformLocale::Get(char* language, char* country)
{
    if (!language || !country || PlatformTest::ShouldFail(kPlatformCallLocaleGet)) return -1;
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_injected)
    {
        std::memcpy(language, g_language, kTextSize);
        std::memcpy(country, g_country, kTextSize);
    }
    else
        ReadEnvironment(language, country);
    return 0;
}

void PlatformLocale::Set(const char* language, const char* country)
{
    std::lock_guard<std::mutex> lock(g_lock);
    CopyText(g_language, language ? language : "", language ? std::strlen(language) : 0);
    CopyText(g_country, country ? country : "", country ? std::strlen(country) : 0);
    g_injected = true;
}

void PlatformLocale::ResetToEnvironment()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_injected = false;
}
