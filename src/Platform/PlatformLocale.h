#pragma once

// The system's language and country. Taken from LC_ALL, else LANG (e.g. "fr_FR.UTF-8"), until a test
// injects a change, which also posts the locale domain's "changed" event.
class PlatformLocale
{
public:
    enum : int { kCodeInfoChanged = 1 };
    static constexpr int kTextSize = 16;

    static int GetDomain();
    // Copies the language and country codes (each at most kTextSize - 1 characters).
    static int Get(char* language, char* country);

    // Stand-in side.
    static void Set(const char* language, const char* country);
    static void ResetToEnvironment();
};
