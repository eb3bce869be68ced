#pragma once
#include <cstdint>

class LocalizationTable;

#define VEK_CLIENT_VERSION "2.2.0.0"

// The player's own user-facing texts (French, English and a fallback), put into the kernel's
// localisation table once at start-up.
class ClientLocalization
{
public:
    static constexpr const char* kEngineVersion = VEK_CLIENT_VERSION;
    static constexpr uint32_t    kFrench   = 1;
    static constexpr uint32_t    kEnglish  = 2;
    static constexpr uint32_t    kFallback = 3;

    // The table the texts go into and the system's language there.
    static void               SetContext(LocalizationTable* table, uint32_t systemLanguage);
    static LocalizationTable* GetTable();
    static uint32_t           GetSystemLanguage();

    // Adds the language descriptions, then every text; nothing without a table.
    static void AddClientTexts();
};
