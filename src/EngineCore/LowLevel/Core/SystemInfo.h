#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/String.h"

// Facts about the machine and the process that the engine asks for.
class SystemInfo
{
public:
    static constexpr unsigned kWindowGroupNameSize = 128;

    // Forms the platform window group name "VekWindowGroup<process id>" once; later calls
    // change nothing until Shutdown.
    static void Init();
    // Forgets the name, so that the next Init forms it again.
    static void Shutdown();
    // The window group name; formed on first use when Init has not run.
    static const char* GetWindowGroupName();

    // The application's own data directory: a copy of the kernel's data path.
    static String GetApplicationDataDirectory();

    // The platform language as a language index (10 English, 12 French, ...; 0 unknown), read
    // from the platform locale on first need and kept until SetOSLanguageCode(0) asks again.
    static uint32_t GetOSLanguage();
    static void     SetOSLanguageCode(uint32_t code);
    // Maps a locale's language text ("fr_FR.UTF-8", "pt_BR", "zh_TW") to a language index.
    static uint32_t GetLanguageFromLocale(const char* language, const char* country);

    // A 17-character file name for a text: "%.8x%.8x1" with the CRC-32 of its first half
    // (n / 2 characters; the single character of a one-character text) and of the rest.
    static String MakeIdentifier(const String& text);
};
