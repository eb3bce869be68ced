/*
 * Answers questions about the device, the system, its directories and the time, mostly from fixed
 * buffers shared by the whole process. A zero first byte in a buffer means that the answer is not
 * known yet: a query then fills the buffer and returns or copies its text, and a failed attempt
 * leaves it empty so that the next call tries again. Setters write into the same buffers, so a
 * value set beforehand takes the place of the platform's answer. ClearCachedValues empties them,
 * and with them the texts behind pointers returned earlier.
 */
#include "EngineCore/LowLevel/Core/SystemInfo.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Hash.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "Platform/PlatformLocale.h"
#include "Platform/PlatformNetwork.h"
#include "Platform/PlatformSystemNames.h"
#include "Platform/PlatformVirtualKeyboard.h"
#include "Platform/PlatformWindowSystem.h"
#include <cctype>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace
{
// Also the capacity GetSharedDirectory assumes for the plain pointer it is given, so every buffer
// passed there must have this size.
constexpr size_t kDirectorySize  = 512;
constexpr size_t kSystemTextSize = 254;

int32_t  g_language = 0;
char     g_deviceIdentifier[256];
char     g_devicePropertiesPath[kDirectorySize];
char     g_windowGroupName[128];
// Kept apart from the text: clearing the flag leaves the name itself in place.
bool     g_windowGroupNameMade = false;
char     g_buildDate[16];
char     g_tempDirectory[kDirectorySize];
char     g_homeDirectory[kDirectorySize];
char     g_picturesDirectory[kDirectorySize];
char     g_documentsDirectory[kDirectorySize];
char     g_deviceName[kSystemTextSize];
char     g_osRelease[kSystemTextSize];
char     g_osName[kSystemTextSize];
char     g_deviceModel[32];
// The last mode the window accepted, not the last one asked for.
bool     g_wakeLock       = false;
bool     g_keyboardShown  = false;
// Owned heap block; its size is kept beside it because Memory::Free has to be given it.
char*    g_gameFolder     = nullptr;
uint32_t g_gameFolderSize = 0;
uint32_t g_platformValues[3];
SystemInfo::Clock g_clock = nullptr;

// Both the Unix time and the local date come through here, so a clock that is set changes them
// together.
std::time_t Now() { return g_clock ? g_clock() : std::time(nullptr); }

// Copies text into a buffer of capacity bytes; the result always ends with a zero. False
// when the text had to be cut.
bool CopyBounded(char* buffer, size_t capacity, const char* text)
{
    // The length is in bytes and one byte is kept for the zero: with a capacity of 16, a text of
    // 20 bytes is stored as its first 15. The capacity must be at least 1 and text must not be
    // null.
    size_t length = std::strlen(text);
    bool   fits   = length < capacity;
    if (!fits) length = capacity - 1;
    std::memcpy(buffer, text, length);
    buffer[length] = 0;
    return fits;
}

// A directory from the environment into its cache. A value that does not fit is not cut: a
// shortened path would name another directory.
bool CacheDirectory(char (&buffer)[kDirectorySize], const char* variable)
{
    // A cached directory wins over the environment, so a later change of the variable is seen only
    // after ClearCachedValues.
    if (buffer[0]) return true;
    const char* value = std::getenv(variable);
    if (!value || !value[0]) return false;
    if (!CopyBounded(buffer, kDirectorySize, value))
    {
        // The cut text must go, or the test at the top would take it for a valid answer on the
        // next call.
        buffer[0] = 0;
        return false;
    }
    return true;
}

struct LanguagePrefix
{
    const char* prefix;
    int32_t     code;
};

// No two prefixes are equal, so the order of the rows does not matter. Portuguese and Chinese are
// left out because their codes also depend on the rest of the locale text; a row for them here
// would be found first and hide that choice.
const LanguagePrefix kLanguages[] = {
    {"al", SystemInfo::kLanguageAlbanian},  {"ar", SystemInfo::kLanguageArabic},   {"bg", SystemInfo::kLanguageBulgarian},
    {"ca", SystemInfo::kLanguageCatalan},   {"cs", SystemInfo::kLanguageCzech},    {"da", SystemInfo::kLanguageDanish},
    {"nl", SystemInfo::kLanguageDutch},     {"en", SystemInfo::kLanguageEnglish},  {"fi", SystemInfo::kLanguageFinnish},
    {"fr", SystemInfo::kLanguageFrench},    {"de", SystemInfo::kLanguageGerman},   {"el", SystemInfo::kLanguageGreek},
    {"he", SystemInfo::kLanguageHebrew},    {"hu", SystemInfo::kLanguageHungarian}, {"is", SystemInfo::kLanguageIcelandic},
    {"it", SystemInfo::kLanguageItalian},   {"ja", SystemInfo::kLanguageJapanese}, {"ko", SystemInfo::kLanguageKorean},
    {"no", SystemInfo::kLanguageNorwegian}, {"pl", SystemInfo::kLanguagePolish},   {"ro", SystemInfo::kLanguageRomanian},
    {"ru", SystemInfo::kLanguageRussian},   {"sh", SystemInfo::kLanguageSerboCroatian}, {"sk", SystemInfo::kLanguageSlovak},
    {"es", SystemInfo::kLanguageSpanish},   {"sv", SystemInfo::kLanguageSwedish},  {"th", SystemInfo::kLanguageThai},
    {"tr", SystemInfo::kLanguageTurkish},   {"ur", SystemInfo::kLanguageUrdu},
};

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Runs parallel to kMonths: the index found there picks the number here.
const char* const kMonthNumbers[12] = {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12"};
}

// ---- platform and device ----

void SystemInfo::SetLanguageFromLocale(const char* text)
{
    // Reset first, so a text that matches nothing leaves the language unknown and GetOSLanguage
    // asks the platform again.
    g_language = kLanguageUnknown;
    if (!text || !text[0]) return;
    char lower[64];
    CopyBounded(lower, sizeof(lower), text);
    // The cast matters: tolower is undefined for negative values, which a plain char can hold for
    // bytes above 127.
    for (char* c = lower; *c; ++c) *c = char(std::tolower(static_cast<unsigned char>(*c)));

    for (const LanguagePrefix& l : kLanguages)
        if (!std::strncmp(lower, l.prefix, 2))
        {
            g_language = l.code;
            return;
        }
    // Lower-casing lets these searches find the region in any case: "pt_BR" becomes "pt_br" and
    // gives Brazilian Portuguese, "pt_PT" gives Portuguese, "zh_TW" and "zh_Hant" give traditional
    // Chinese, and "zh_CN" falls to simplified.
    if (!std::strncmp(lower, "pt", 2))
        g_language = std::strstr(lower, "br") ? kLanguageBrazilianPortuguese : kLanguagePortuguese;
    else if (!std::strncmp(lower, "zh", 2))
        g_language = (std::strstr(lower, "tw") || std::strstr(lower, "hant")) ? kLanguageTraditionalChinese
                                                                             : kLanguageSimplifiedChinese;
}

int32_t SystemInfo::GetOSLanguage()
{
    // An unknown language is asked again next time: the platform may report it later.
    if (g_language == kLanguageUnknown)
    {
        // The locale's text as "language_COUNTRY": the country tells Brazilian Portuguese and
        // traditional Chinese from their languages' other forms.
        char language[PlatformLocale::kTextSize] = "", country[PlatformLocale::kTextSize] = "";
        if (PlatformLocale::Get(language, country) == 0)
        {
            // Ends both texts even if the platform filled a buffer to its last byte.
            language[PlatformLocale::kTextSize - 1] = 0;
            country[PlatformLocale::kTextSize - 1]  = 0;
            // Large enough for the longest case: two texts of kTextSize - 1 characters, the
            // underscore and the final zero.
            char text[2 * PlatformLocale::kTextSize];
            // Without a country the format has a single item and the extra argument is ignored, so
            // "en" stays "en" with no trailing underscore.
            std::snprintf(text, sizeof(text), country[0] ? "%s_%s" : "%s", language, country);
            SetLanguageFromLocale(text);
        }
    }
    return g_language;
}

// A known code is kept until it is set again or cleared; kLanguageUnknown makes the next query ask
// the platform.
void SystemInfo::SetOSLanguageCode(int32_t code) { g_language = code; }

bool SystemInfo::ReadUname()
{
    char system[kSystemTextSize], node[kSystemTextSize], release[kSystemTextSize];
    if (PlatformSystemNames::Get(system, node, release, kSystemTextSize) != 0) return false;
    // One call answers three queries. Only empty buffers are filled, so a name or release set by
    // hand survives a read made for another field.
    if (!g_osRelease[0]) CopyBounded(g_osRelease, sizeof(g_osRelease), release);
    if (!g_osName[0]) CopyBounded(g_osName, sizeof(g_osName), system);
    if (!g_deviceName[0]) CopyBounded(g_deviceName, sizeof(g_deviceName), node);
    return true;
}

bool SystemInfo::GetOSVersion(int32_t& major, int32_t& minor, int32_t& patch)
{
    if (!g_osRelease[0]) ReadUname();
    // On failure the caller's three numbers are left untouched.
    if (!g_osRelease[0]) return false;
    major = minor = patch = 0;
    int a = 0, b = 0, c = 0;
    // A three-character release such as "7.1" has room for two numbers only. In the longer form
    // sscanf stops at the first part that does not match and the rest stay 0: "10.3" gives 10, 3,
    // 0.
    if (std::strlen(g_osRelease) == 3)
        std::sscanf(g_osRelease, "%d.%d", &a, &b);
    else
        std::sscanf(g_osRelease, "%d.%d.%d", &a, &b, &c);
    major = a;
    minor = b;
    patch = c;
    return true;
}

const char* SystemInfo::GetOSVersionString()
{
    // The fallback is returned without being stored, so a later call still tries to read the real
    // name.
    if (!g_osName[0] && (!ReadUname() || !g_osName[0])) return "QNX";
    return g_osName;
}

const char* SystemInfo::GetDeviceName()
{
    if (!g_deviceName[0]) ReadUname();
    return g_deviceName;
}

const char* SystemInfo::GetDeviceModel()
{
    // The platform is not asked for the model: this text stands unless SetDeviceModel gave
    // another, and setting an empty text brings it back.
    if (!g_deviceModel[0]) CopyBounded(g_deviceModel, sizeof(g_deviceModel), "PlayBook");
    return g_deviceModel;
}

void SystemInfo::SetDeviceModel(const char* text)
{
    if (text) CopyBounded(g_deviceModel, sizeof(g_deviceModel), text);
}

void SystemInfo::SetDeviceName(const char* text)
{
    // Null is ignored, while an empty text clears the name so that the next query reads it from
    // the platform.
    if (text) CopyBounded(g_deviceName, sizeof(g_deviceName), text);
}

void SystemInfo::SetOSRelease(const char* text)
{
    // Also changes what GetOSVersion reports, since it parses this buffer on each call.
    if (text) CopyBounded(g_osRelease, sizeof(g_osRelease), text);
}

bool SystemInfo::GetSocksProxy(String& host, uint32_t& port)
{
    std::string proxyHost;
    int32_t     proxyPort = 0;
    // host and port are written only when a proxy was found.
    if (!PlatformNetwork::GetSocksProxy(proxyHost, proxyPort)) return false; // no proxy setting
    host = proxyHost.c_str();
    port = uint32_t(proxyPort);
    return true;
}

// ---- device identifier ----

namespace
{
// Salted so that the identifier given to games differs from the PIN other software sees.
// The salt is built in and public: the result identifies a device, it is not a secret.
constexpr const char* kIdentifierSalt = "@Qx7#";
// Bounds the read of the device-properties object; its text is a few hundred bytes.
constexpr uint32_t kObjectTextLimit = 65536;

// Both the PIN that was read and a text given to SetDeviceIdentifier pass through here, so callers
// get the hash and not the text itself.
void StoreDeviceIdentifier(const char* text)
{
    String salted(kIdentifierSalt);
    salted.AppendCString(text);
    CopyBounded(g_deviceIdentifier, sizeof(g_deviceIdentifier), Hash::MD5(salted).Chars());
}
}

bool SystemInfo::ReadObjectText(const char* path, String& text)
{
    text.Empty();
    int descriptor = open(path, O_RDONLY);
    if (descriptor < 0) return false;
    char* block = static_cast<char*>(Memory::Alloc(kObjectTextLimit + 1, kMemoryTagMisc, __FILE__, __LINE__));
    // A single read, so text beyond the limit is left out. A failed allocation takes the same path
    // as a failed read, which keeps the close below common to both.
    ssize_t count = block ? read(descriptor, block, kObjectTextLimit) : -1;
    close(descriptor);
    if (count > 0) text.AppendBytes(uint32_t(count), block);
    // The size must match the one given to Alloc.
    if (block) Memory::Free(block, kObjectTextLimit + 1);
    return !text.IsEmpty();
}

// An identifier already cached is not dropped, so a new path takes effect only if it is set before
// the first successful query or followed by ClearCachedValues.
void SystemInfo::SetDevicePropertiesPath(const char* path)
{
    g_devicePropertiesPath[0] = 0;
    if (path && !CopyBounded(g_devicePropertiesPath, sizeof(g_devicePropertiesPath), path))
        g_devicePropertiesPath[0] = 0; // a cut path would name another file
}

const char* SystemInfo::GetDeviceIdentifier()
{
    if (g_deviceIdentifier[0]) return g_deviceIdentifier;
    const char* path = g_devicePropertiesPath;
    if (!path[0]) path = std::getenv(kDevicePropertiesVariable);
    if (!path || !path[0]) path = kDevicePropertiesPath;

    String text;
    if (!ReadObjectText(path, text)) return g_deviceIdentifier;
    uint32_t at = text.Find("devicepin::");
    unsigned pin = 0;
    // Either failure returns the still empty buffer, and the next call reads the object again.
    if (at == String::kNotFound || std::sscanf(text.Chars() + at, "devicepin::%x", &pin) != 1) return g_deviceIdentifier;
    char digits[9];
    // Padding to eight digits gives one PIN the same hash however its leading zeros were written:
    // "2a3b4c" becomes "002a3b4c". Eight digits and the zero fill the nine bytes.
    std::snprintf(digits, sizeof(digits), "%.8x", pin);
    StoreDeviceIdentifier(digits);
    return g_deviceIdentifier;
}

void SystemInfo::SetDeviceIdentifier(const char* text)
{
    if (text && text[0]) StoreDeviceIdentifier(text);
}

// ---- time ----

uint32_t SystemInfo::GetUnixTime() { return uint32_t(Now()); }

void SystemInfo::SetClock(Clock clock) { g_clock = clock; }

bool SystemInfo::GetLocalDateTime(DateRecord& date)
{
    std::time_t now = Now();
    std::tm     local;
    // localtime_r fills the caller's own record instead of the C library's shared one; if it
    // fails, date is left unchanged.
    if (!localtime_r(&now, &local)) return false;
    FillDateRecord(date, local, false);
    return true;
}

bool SystemInfo::FormatBuildDate(const char* date, const char* time, char (&out)[16])
{
    out[0] = 0;
    // "Mmm dd yyyy" and "hh:mm:ss"
    if (!date || !time || std::strlen(date) != 11 || std::strlen(time) != 8) return false;
    int month = -1;
    for (int m = 0; m < 12; ++m)
        if (!std::strncmp(date, kMonths[m], 3)) month = m;
    if (month < 0) return false;
    // "Mar  7 2012" and "09:05:03" give "2012", "03", " 7", ".", "09", "05", "03". The widths add
    // up to 15, which with the final zero exactly fills out, so no part can grow without a larger
    // buffer.
    const char* parts[] = {date + 7, kMonthNumbers[month], date + 4, ".", time, time + 3, time + 6};
    const int   widths[] = {4, 2, 2, 1, 2, 2, 2};
    char*       p        = out;
    for (int i = 0; i < 7; ++i)
    {
        std::memcpy(p, parts[i], size_t(widths[i]));
        p += widths[i];
    }
    *p = 0;
    // The compiler pads a day below ten with a space; here " 7" becomes "07", giving
    // "20120307.090503".
    for (char* c = out; *c; ++c)
        if (*c == ' ') *c = '0';
    return true;
}

const char* SystemInfo::GetBuildDate()
{
    // The macros give the moment this source file was compiled, so a build that reuses its object
    // file keeps the earlier date.
    if (!g_buildDate[0]) FormatBuildDate(__DATE__, __TIME__, g_buildDate);
    return g_buildDate;
}

const char* SystemInfo::GetBuildString() { return __DATE__ " " __TIME__; }

// Settled by the compiler's target settings; the processor is not probed at run time.
bool SystemInfo::HasVFP()
{
#if defined(__ARM_FP)
    return true;
#else
    return false;
#endif
}

// ---- directories ----

bool SystemInfo::GetTempDirectory(String& path)
{
    path = CacheDirectory(g_tempDirectory, "TEMP") ? g_tempDirectory : "";
    return !path.IsEmpty();
}

bool SystemInfo::GetHomeDirectory(String& path)
{
    path = CacheDirectory(g_homeDirectory, "HOME") ? g_homeDirectory : "";
    return !path.IsEmpty();
}

// A home directory that ends in a four-letter folder ("/accounts/1000/appdata/x/data") is
// replaced by its sibling shared folder; any other home is used as it is.
bool SystemInfo::GetSharedDirectory(char* buffer, const char* folder, String& path)
{
    // Traced with "/accounts/1000/appdata/x/data" and "shared/photos": the length is 29 and the
    // byte at 24 is a slash, so the text is cut at 25 and becomes
    // "/accounts/1000/appdata/x/shared/photos".
    if (!buffer[0])
    {
        const char* home = std::getenv("HOME");
        if (home && home[0] && CopyBounded(buffer, kDirectorySize, home))
        {
            size_t length = std::strlen(buffer);
            // Checking the length first keeps length - 5 from wrapping below zero. Only the
            // slash's position is tested, not the folder's name, and a home with a trailing slash
            // does not match.
            if (length > 4 && buffer[length - 5] == '/')
            {
                buffer[length - 4] = 0;
                // The capacity is what remains after the kept part. A result that does not fit is
                // dropped whole, as in CacheDirectory.
                if (!CopyBounded(buffer + length - 4, kDirectorySize - (length - 4), folder)) buffer[0] = 0;
            }
        }
        else
            buffer[0] = 0;
    }
    path = buffer;
    return !path.IsEmpty();
}

bool SystemInfo::GetPicturesDirectory(String& path) { return GetSharedDirectory(g_picturesDirectory, "shared/photos", path); }

bool SystemInfo::GetDocumentsDirectory(String& path)
{
    return GetSharedDirectory(g_documentsDirectory, "shared/documents", path);
}

bool SystemInfo::GetApplicationDataDirectory(String& path)
{
    path.Assign(Kernel::GetInstance().GetDataPath());
    return !path.IsEmpty();
}

bool SystemInfo::GetUserConfigDirectory(String& path)
{
    const String& dataPath = Kernel::GetInstance().GetDataPath();
    // Checked on every call, so the answer can change when the file appears or goes. The file name
    // is joined on without a separator, so the data path has to end in a slash; the branch below
    // adds one to the home directory for the same use.
    if (FileUtils::FileExists(String::ConcatCString(dataPath, "VekClient.cfg")))
        path.Assign(dataPath);
    else
    {
        const char* home = std::getenv("HOME");
        path = home ? home : "";
        path.AppendChar('/');
    }
    return !path.IsEmpty();
}

void SystemInfo::SetGameFolderName(const char* text)
{
    // The old name is freed before the new one is examined, so null or an empty text just clears
    // it. Pointers from GetGameFolderName are no longer valid after this.
    if (g_gameFolder)
    {
        Memory::Free(g_gameFolder, g_gameFolderSize);
        g_gameFolder     = nullptr;
        g_gameFolderSize = 0;
    }
    if (!text || !text[0]) return;
    size_t size = std::strlen(text) + 1;
    // Keeps the casts to 32 bits below from losing part of the size.
    if (size > 0xFFFFFFFFu) return;
    g_gameFolder = static_cast<char*>(Memory::Alloc(uint32_t(size), kMemoryTagMisc, __FILE__, __LINE__));
    if (!g_gameFolder) return;
    g_gameFolderSize = uint32_t(size);
    std::memcpy(g_gameFolder, text, size);
}

const char* SystemInfo::GetGameFolderName() { return g_gameFolder ? g_gameFolder : ""; }

// ---- identifiers ----

String SystemInfo::HashToIdentifier(const String& text)
{
    // The first half has floor(n / 2) characters and the second the rest; a one-character
    // text gives its own CRC-32 and then 0. Cache file names and user keys are made with it,
    // so the rule must not change.
    const uint32_t n      = text.GetLength();
    const char*    bytes  = text.Chars();
    uint32_t       first  = 0, second = 0;
    // A single character is handled apart because the general split would give it to the second
    // half. Five characters split into two and three; an empty text leaves both values 0.
    if (n == 1) first = CRC32::Compute(1, bytes, 0);
    else if (n > 1)
    {
        first  = CRC32::Compute(n / 2, bytes, 0);
        second = CRC32::Compute(n - n / 2, bytes + n / 2, 0);
    }
    String result;
    // The final 1 is a literal character, so the result has 17 characters; an empty text gives
    // sixteen zeros and a 1.
    result.Format("%.8x%.8x1", first, second);
    return result;
}

String SystemInfo::GetApplicationDataDirectory() { return Kernel::GetInstance().GetDataPath(); }

String SystemInfo::GetDefaultDataDirectory()
{
    String path;
    GetUserConfigDirectory(path);
    return path;
}

// ---- window and input ----

bool SystemInfo::InitWindowGroupName()
{
    // Formed again after a shut-down cleared the flag (a kernel that is started twice): the
    // name stays the same for the process.
    if (!g_windowGroupNameMade)
    {
        // The process id keeps the names of programs running side by side apart, and makes forming
        // it again give the same text.
        std::snprintf(g_windowGroupName, sizeof(g_windowGroupName), "VekWindowGroup%d", int(getpid()));
        g_windowGroupNameMade = true;
    }
    return g_windowGroupNameMade;
}

const char* SystemInfo::GetWindowGroupName()
{
    // The kernel forms the name at start; a device brought up without a kernel (tools,
    // tests) has it formed on first use.
    if (!g_windowGroupName[0]) InitWindowGroupName();
    return g_windowGroupName;
}

// The text stays, so GetWindowGroupName still returns the name after a release.
void SystemInfo::ReleaseWindowGroupName() { g_windowGroupNameMade = false; }

bool SystemInfo::IsWindowGroupNameMade() { return g_windowGroupNameMade; }

void SystemInfo::SetWakeLock(bool keepAwake)
{
    PlatformWindow* window = Kernel::GetInstance().GetPlatformWindow();
    if (!window) return;
    const int mode = keepAwake ? PlatformWindowSystem::kIdleModeKeepAwake : PlatformWindowSystem::kIdleModeNormal;
    // Recorded only once the platform accepts the mode; with no window or a refused call,
    // IsWakeLockSet keeps its earlier answer.
    if (PlatformWindowSystem::SetWindowPropertyInt(window, PlatformWindowSystem::kPropertyIdleMode, &mode) == 0)
        g_wakeLock = keepAwake;
}

bool SystemInfo::IsWakeLockSet() { return g_wakeLock; }

void SystemInfo::ShowVirtualKeyboard(bool show)
{
    // A repeated request does not reach the platform. The flag holds the last request made here,
    // not what is on the screen.
    if (show == g_keyboardShown) return;
    if (show) PlatformVirtualKeyboard::Show();
    else      PlatformVirtualKeyboard::Hide();
    g_keyboardShown = show;
}

// ---- values handed to native plug-ins ----

uint32_t SystemInfo::GetPlatformValue1() { return g_platformValues[0]; }
void     SystemInfo::SetPlatformValue1(uint32_t value) { g_platformValues[0] = value; }
uint32_t SystemInfo::GetPlatformValue2() { return g_platformValues[1]; }
void     SystemInfo::SetPlatformValue2(uint32_t value) { g_platformValues[1] = value; }
uint32_t SystemInfo::GetPlatformValue3() { return g_platformValues[2]; }

// Also discards values given through the setters for these buffers. The clock, the properties
// path, the game folder, the window group name and the plug-in values are settings rather than
// answers and stay.
void SystemInfo::ClearCachedValues()
{
    g_language = kLanguageUnknown;
    g_tempDirectory[0] = g_homeDirectory[0] = g_picturesDirectory[0] = g_documentsDirectory[0] = 0;
    g_deviceName[0] = g_osRelease[0] = g_osName[0] = g_deviceModel[0] = 0;
    g_deviceIdentifier[0] = 0;
}
