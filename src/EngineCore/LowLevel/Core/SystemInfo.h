#pragma once
#include <cstdint>
#include <ctime>
#include "EngineCore/LowLevel/Core/DateRecord.h"
#include "EngineCore/LowLevel/Core/String.h"

// Answers about the device and the platform, and a few platform services (wake lock, virtual
// keyboard, window group name). Every query answers its neutral result (an empty text, 0,
// false) when the platform cannot tell, and none logs. Answers are cached on first use and
// kept for the run; the cached buffers are filled without a lock, from the frame thread.
class SystemInfo
{
public:
    // Language codes, as the script's language constants number them.
    enum : int32_t
    {
        kLanguageUnknown                = 0,
        kLanguageAlbanian               = 1,
        kLanguageArabic                 = 2,
        kLanguageBulgarian              = 4,
        kLanguageCatalan                = 5,
        kLanguageSimplifiedChinese      = 6,
        kLanguageCzech                  = 7,
        kLanguageDanish                 = 8,
        kLanguageDutch                  = 9,
        kLanguageEnglish                = 10,
        kLanguageFinnish                = 11,
        kLanguageFrench                 = 12,
        kLanguageGerman                 = 13,
        kLanguageGreek                  = 14,
        kLanguageHebrew                 = 15,
        kLanguageHungarian              = 16,
        kLanguageIcelandic              = 17,
        kLanguageItalian                = 18,
        kLanguageJapanese               = 19,
        kLanguageKorean                 = 20,
        kLanguageNorwegian              = 21,
        kLanguagePolish                 = 22,
        kLanguagePortuguese             = 23,
        kLanguageRomanian               = 25,
        kLanguageRussian                = 26,
        kLanguageSerboCroatian          = 27,
        kLanguageSlovak                 = 28,
        kLanguageSpanish                = 29,
        kLanguageSwedish                = 30,
        kLanguageThai                   = 31,
        kLanguageTurkish                = 32,
        kLanguageUrdu                   = 33,
        kLanguageTraditionalChinese     = 34,
        kLanguageBrazilianPortuguese    = 35,
    };
    static constexpr int32_t kOSTypeBlackBerry = 23;

    // Where the device's properties (its PIN among them) are read from, unless a path is set
    // with SetDevicePropertiesPath or given in this environment variable.
    static constexpr const char* kDevicePropertiesPath     = "/pps/services/private/deviceproperties";
    static constexpr const char* kDevicePropertiesVariable = "VEK_DEVICE_PROPERTIES";

    // ---- platform and device ----
    static int32_t     GetOSType() { return kOSTypeBlackBerry; }
    static int32_t     GetOSLanguage();
    // Two platform values handed to native plug-ins; this platform has none to give.
    static uint32_t    GetPluginValueA() { return 0; }
    static uint32_t    GetPluginValueB() { return 0; }
    static void        SetLanguageFromLocale(const char* text);
    static void        SetOSLanguageCode(int32_t code);
    static bool        GetOSVersion(int32_t& major, int32_t& minor, int32_t& patch);
    static const char* GetOSVersionString();
    static const char* GetDeviceName();
    static const char* GetDeviceModel();
    static void        SetDeviceModel(const char* text);
    static void        SetDeviceName(const char* text);
    static void        SetOSRelease(const char* text);
    // 32 lower-case hexadecimal digits, or "" while the device's PIN cannot be read.
    static const char* GetDeviceIdentifier();
    static void        SetDeviceIdentifier(const char* text);
    // Null or empty: back to the environment variable, then the platform's own path.
    static void        SetDevicePropertiesPath(const char* path);
    static uint32_t    GetProcessorCount() { return 1; }
    static const char* GetProcessorType(uint32_t) { return "N/A"; }
    static const char* GetProcessorSpeed(uint32_t) { return "N/A"; }
    static const char* GetDisplaySettings() { return "N/A"; }
    static const char* GetOSDescription() { return "N/A"; }
    static const char* GetMemoryDescription() { return "N/A"; }
    // The system's SOCKS proxy setting; false when it has none.
    static bool        GetSocksProxy(String& host, uint32_t& port);
    static const char* GetDisplayAdapterDriverInfo() { return ""; }
    static uint32_t    GetDisplayAdapterMemory() { return 0; }

    // ---- time ----
    // Where the time comes from: the C library's clock unless a test sets another (null
    // restores it).
    typedef std::time_t (*Clock)();
    static void        SetClock(Clock clock);
    static uint32_t    GetUnixTime();
    // Years since 1900, month 0 to 11.
    static bool        GetLocalDateTime(DateRecord& date);
    // "yyyymmdd.hhmmss" of the engine's build.
    static const char* GetBuildDate();
    // The build's date and time as the compiler writes them ("Mmm dd yyyy hh:mm:ss").
    static const char* GetBuildString();
    // Whether the processor has ARM's vector floating point (never on a machine without it).
    static bool        HasVFP();
    // The same from the compiler's date ("Mmm dd yyyy") and time ("hh:mm:ss") texts; false
    // (and "") for texts of another shape.
    static bool        FormatBuildDate(const char* date, const char* time, char (&out)[16]);

    // ---- directories (true when the result is not empty) ----
    static bool GetTempDirectory(String& path);
    static bool GetHomeDirectory(String& path);
    static bool GetPicturesDirectory(String& path);
    static bool GetDocumentsDirectory(String& path);
    static bool   GetApplicationDataDirectory(String& path);
    static String GetApplicationDataDirectory();
    static bool GetUserConfigDirectory(String& path);
    // The same directory as a value: where the client keeps its data when it is given none,
    // and its configuration file.
    static String GetDefaultDataDirectory();
    static const char* GetDataSubfolder() { return ""; }
    static void        SetGameFolderName(const char* text);
    static const char* GetGameFolderName();

    // ---- identifiers ----
    // "%.8x%.8x1": the CRC-32 of the text's first half and of the rest.
    static String HashToIdentifier(const String& text);

    // ---- window and input ----
    // Forms the platform window group name once (the kernel's start); true once it is formed.
    static bool        InitWindowGroupName();
    static const char* GetWindowGroupName();
    // Forgets that the name was formed (the kernel's shut-down), so that the next
    // InitWindowGroupName forms it again.
    static void        ReleaseWindowGroupName();
    static bool        IsWindowGroupNameMade();
    static void        SetWakeLock(bool keepAwake);
    static bool        IsWakeLockSet();
    static void        ShowVirtualKeyboard(bool show);
    static void        SetClipboardText(const char*) {}
    static const char* GetClipboardText() { return nullptr; }
    static void        SetViewportRotation(int32_t) {}

    // ---- values handed to native plug-ins ----
    static uint32_t GetPlatformValue1();
    static void     SetPlatformValue1(uint32_t value);
    static uint32_t GetPlatformValue2();
    static void     SetPlatformValue2(uint32_t value);
    static uint32_t GetPlatformValue3();

    // Forgets every cached answer (language, identifier, directories, system texts), so that
    // the next queries ask the platform again.
    static void ClearCachedValues();

private:
    // The text of a platform object, read once and bounded; "" when it cannot be read.
    static bool ReadObjectText(const char* path, String& text);
    static bool ReadUname();
    static bool GetSharedDirectory(char* buffer, const char* folder, String& path);
};
