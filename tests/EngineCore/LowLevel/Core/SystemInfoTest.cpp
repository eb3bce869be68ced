/*
 * Checks the process-wide SystemInfo queries against a platform layer that the tests script:
 * locale, system names, directories, clock, window idle mode, keyboard and device properties.
 * SystemInfo keeps answers in static state, so a test that changes its inputs midway has to clear
 * or reset that state before asking again. Several tests turn this round: they change the platform
 * after a first query and ask once more, to see whether the first answer was kept. The kernel
 * singleton is shared as well, so the tests that give it a window or start it also undo that
 * before they end.
 */
#include <gtest/gtest.h>
#include <ctime>
#include <string>
#include <unistd.h>
#include <zlib.h>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Hash.h"
#include "EngineCore/LowLevel/Core/SystemInfo.h"
#include "Platform/PlatformLocale.h"
#include "Platform/PlatformTest.h"
#include "Platform/PlatformVirtualKeyboard.h"
#include "Platform/PlatformWindowSystem.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace
{
// Resets the platform and drops the cached answers on both sides of a test. A value cached by an
// earlier test would otherwise be answered here without asking the platform, and one cached here
// would reach the next test.
class SystemInfoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlatformTest::Reset();
        SystemInfo::ClearCachedValues();
    }
    void TearDown() override
    {
        PlatformTest::Reset();
        SystemInfo::ClearCachedValues();
    }
};

// The expected value goes through the engine's own MD5, so the identifier tests check which text
// is hashed and not the hash function itself.
std::string Md5(const std::string& s) { return Hash::MD5(String(s.c_str())).Chars(); }

std::string Crc(const std::string& s)
{
    // Eight hexadecimal digits and the terminator. The precision of 8 pads on the left, so a
    // checksum of 0x2a is written as "0000002a" and both halves of an identifier have a fixed
    // width.
    char text[9];
    std::snprintf(text, sizeof(text), "%.8lx", crc32(0, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
    return text;
}
}

TEST_F(SystemInfoTest, LanguageTextsMapToCodes)
{
    // The rows show that case does not matter ("FR_ca" is 12) and that a country is ignored except
    // where it selects another code: pt_br gives 35 instead of 23, and zh_tw gives 34 while zh_CN
    // stays 6. Both '_' and '-' separate the parts. Unknown texts and texts shorter than two
    // letters give 0.
    struct { const char* text; int32_t code; } cases[] = {
        {"fr", 12}, {"pt", 23}, {"zh", 6}, {"FR_ca", 12}, {"en", 10}, {"al", 1}, {"ur", 33}, {"sh", 27},
        {"pt_br", 35}, {"zh_tw", 34}, {"zh-Hant", 34}, {"zh_CN", 6}, {"xx", 0}, {"", 0}, {"e", 0},
    };
    // The platform stays silent, so an unknown text is not replaced by its answer.
    PlatformTest::FailNext(kPlatformCallLocaleGet, PlatformTest::kAnyProperty, 1000);
    // A code of 0 makes the query turn to the platform, so the scripted failures must outlast the
    // rows that expect 0; 1000 is far more than the table needs.
    for (auto c : cases)
    {
        SystemInfo::SetLanguageFromLocale(c.text);
        EXPECT_EQ(SystemInfo::GetOSLanguage(), c.code) << c.text;
    }
    // What null itself sets is not checked, only that the call is accepted and that the next text
    // still takes effect.
    SystemInfo::SetLanguageFromLocale(nullptr);
    SystemInfo::SetLanguageFromLocale("de");
    EXPECT_EQ(SystemInfo::GetOSLanguage(), 13);
}

TEST_F(SystemInfoTest, LanguageComesFromThePlatformLocale)
{
    // The language with its country, when there is one.
    struct { const char* language; const char* country; int32_t code; } cases[] = {
        {"fr", "", 12}, {"pt", "", 23}, {"zh", "", 6}, {"ja", "", 19}, {"pt", "BR", 35}, {"pt", "PT", 23},
        {"zh", "TW", 34}, {"zh", "CN", 6}, {"zh_Hant", "", 34}, {"e", "", 0}, {"e", "N", 0},
    };
    for (auto c : cases)
    {
        // Code 0 means unknown and forces a fresh query. Without it the second row would still
        // read 12 from the first.
        SystemInfo::SetOSLanguageCode(0);
        PlatformLocale::Set(c.language, c.country);
        // "pt" alone and "pt" with "PT" both give 23, and only "BR" moves it to 35. A one-letter
        // language stays unknown even when a country follows it.
        EXPECT_EQ(SystemInfo::GetOSLanguage(), c.code) << c.language << "_" << c.country;
    }
    // A known language is kept until the input device reports a change (code 0).
    SystemInfo::SetOSLanguageCode(0);
    PlatformLocale::Set("ja", "JP");
    EXPECT_EQ(SystemInfo::GetOSLanguage(), 19);
    PlatformLocale::Set("de", "DE");
    EXPECT_EQ(SystemInfo::GetOSLanguage(), 19);
    SystemInfo::SetOSLanguageCode(0);
    // The platform has said "de" since before the reset, so the new answer needs no further change
    // of locale.
    EXPECT_EQ(SystemInfo::GetOSLanguage(), 13);

    // An unknown language is asked for again on the next query.
    SystemInfo::SetOSLanguageCode(0);
    PlatformLocale::Set("xx", "");
    EXPECT_EQ(SystemInfo::GetOSLanguage(), 0);
    PlatformLocale::Set("it", "IT");
    // No reset comes before this query: the 0 from "xx" was not kept as an answer.
    EXPECT_EQ(SystemInfo::GetOSLanguage(), 18);

    // A platform that cannot answer leaves the language unknown.
    SystemInfo::SetOSLanguageCode(0);
    PlatformTest::FailNext(kPlatformCallLocaleGet);
    // The platform still holds it_IT from the step above, so a 0 can only come from the failed
    // call.
    EXPECT_EQ(SystemInfo::GetOSLanguage(), 0);

    // From the environment: LC_ALL, then LANG.
    PlatformLocale::ResetToEnvironment();
    {
        ScopedEnv env;
        // The two variables name different languages, so the code tells which one was read: 23 for
        // LC_ALL, 12 for LANG.
        env.Set("LC_ALL", "pt_PT.UTF-8").Set("LANG", "fr_FR.UTF-8");
        SystemInfo::SetOSLanguageCode(0);
        EXPECT_EQ(SystemInfo::GetOSLanguage(), 23);
        env.Unset("LC_ALL");
        SystemInfo::SetOSLanguageCode(0);
        EXPECT_EQ(SystemInfo::GetOSLanguage(), 12);
    }
}

TEST_F(SystemInfoTest, OperatingSystemAndDeviceTexts)
{
    // Missing parts count as 0, so "7" is 7.0.0, and whatever follows the third number is ignored,
    // as in "6.1.0-18-amd64".
    struct { const char* release; int32_t major, minor, patch; } cases[] = {
        {"6.5", 6, 5, 0}, {"6.5.0", 6, 5, 0}, {"10.2.1", 10, 2, 1}, {"6.1.0-18-amd64", 6, 1, 0}, {"7", 7, 0, 0},
    };
    for (auto c : cases)
    {
        SystemInfo::SetOSRelease(c.release);
        // Starting at -1 shows that a missing part is really written as 0 and not just left alone.
        int32_t major = -1, minor = -1, patch = -1;
        ASSERT_TRUE(SystemInfo::GetOSVersion(major, minor, patch)) << c.release;
        EXPECT_EQ(major, c.major) << c.release;
        EXPECT_EQ(minor, c.minor) << c.release;
        EXPECT_EQ(patch, c.patch) << c.release;
    }
    // From the platform's names, read once; none when the platform cannot give them.
    SystemInfo::ClearCachedValues();
    PlatformTest::SetSystemNames("Nucleus", "tab-7", "2.1.0.1049");
    {
        int32_t major = -1, minor = -1, patch = -1;
        EXPECT_TRUE(SystemInfo::GetOSVersion(major, minor, patch));
        // One comparison for three single-digit parts: 2 * 100 + 1 * 10 + 0 is 210. The fourth
        // number, 1049, plays no part.
        EXPECT_EQ(major * 100 + minor * 10 + patch, 210);
        EXPECT_STREQ(SystemInfo::GetOSVersionString(), "Nucleus");
        EXPECT_STREQ(SystemInfo::GetDeviceName(), "tab-7");
        // The names change after the first read, and the device name must still be the first one.
        PlatformTest::SetSystemNames("Other", "other", "9.9.9");
        EXPECT_STREQ(SystemInfo::GetDeviceName(), "tab-7");
    }
    SystemInfo::ClearCachedValues();
    // As many failures are scripted as there are queries below.
    PlatformTest::FailNext(kPlatformCallUname, PlatformTest::kAnyProperty, 3);
    {
        int32_t major = -1, minor = -1, patch = -1;
        EXPECT_FALSE(SystemInfo::GetOSVersion(major, minor, patch));
        // A failed query leaves its outputs untouched, while the two text queries fall back to a
        // fixed name and to an empty text instead of null.
        EXPECT_EQ(major, -1);
        EXPECT_STREQ(SystemInfo::GetOSVersionString(), "QNX");
        EXPECT_STREQ(SystemInfo::GetDeviceName(), "");
    }

    // From the machine itself once nothing is set.
    PlatformTest::Reset();
    SystemInfo::ClearCachedValues();
    int32_t major = -1, minor = -1, patch = -1;
    EXPECT_TRUE(SystemInfo::GetOSVersion(major, minor, patch));
    EXPECT_GT(major, 0);
    // Ties this part of the test to a machine whose system calls itself Linux.
    EXPECT_STREQ(SystemInfo::GetOSVersionString(), "Linux");
    // Larger than any host name Linux allows, so the name arrives whole and terminated.
    char host[256] = "";
    gethostname(host, sizeof(host));
    EXPECT_STREQ(SystemInfo::GetDeviceName(), host);
    EXPECT_STREQ(SystemInfo::GetDeviceModel(), "PlayBook");

    // Set texts win over the platform's; long ones are cut, never overrun.
    SystemInfo::SetDeviceModel("Tablet");
    SystemInfo::SetDeviceName(std::string(400, 'n').c_str());
    // Null leaves the name set on the line before in place: the check below still finds 253 of its
    // 400 characters.
    SystemInfo::SetDeviceName(nullptr);
    EXPECT_STREQ(SystemInfo::GetDeviceModel(), "Tablet");
    EXPECT_EQ(std::string(SystemInfo::GetDeviceName()), std::string(253, 'n'));
    SystemInfo::SetDeviceModel(std::string(100, 'm').c_str());
    // Only the fact of the cut is checked here; the exact limit for the model is left open.
    EXPECT_LT(std::string(SystemInfo::GetDeviceModel()).size(), 100u);

    // The values from here on are constants and must not vary with the machine running the test.
    // Note the two ways of having nothing to say: the descriptions give a text, but the clipboard
    // gives null, which a caller has to test for.
    EXPECT_EQ(SystemInfo::GetOSType(), 23);
    EXPECT_EQ(SystemInfo::GetProcessorCount(), 1u);
    EXPECT_STREQ(SystemInfo::GetProcessorType(0), "N/A");
    EXPECT_STREQ(SystemInfo::GetMemoryDescription(), "N/A");
    String   proxy;
    uint32_t port = 7;
    EXPECT_FALSE(SystemInfo::GetSocksProxy(proxy, port));
    EXPECT_EQ(SystemInfo::GetClipboardText(), nullptr);
    EXPECT_STREQ(SystemInfo::GetDisplayAdapterDriverInfo(), "");
    EXPECT_EQ(SystemInfo::GetDisplayAdapterMemory(), 0u);
}

TEST_F(SystemInfoTest, HomeTemporaryAndSharedDirectories)
{
    // Both shared directories are derived from HOME by replacing its last part: ".../game/data"
    // becomes ".../game/shared/photos", and "/home" becomes "/shared/photos". In "/usr/abc" and in
    // "data", which has no slash, nothing is replaced and HOME itself is the answer.
    struct { const char* home; const char* pictures; const char* documents; } cases[] = {
        {"/accounts/1000/appdata/game/data", "/accounts/1000/appdata/game/shared/photos",
         "/accounts/1000/appdata/game/shared/documents"},
        {"/home", "/shared/photos", "/shared/documents"},
        {"/usr/abc", "/usr/abc", "/usr/abc"},
        {"data", "data", "data"},
    };
    for (auto c : cases)
    {
        ScopedEnv env;
        env.Set("HOME", c.home).Set("TEMP", "/var/tmp");
        // Directories are cached, so without this each later row would get the paths of the first.
        SystemInfo::ClearCachedValues();
        // One string serves all four queries, so each has to replace its contents and not append
        // to them.
        String path;
        ASSERT_TRUE(SystemInfo::GetPicturesDirectory(path));
        EXPECT_STREQ(path.Chars(), c.pictures);
        ASSERT_TRUE(SystemInfo::GetDocumentsDirectory(path));
        EXPECT_STREQ(path.Chars(), c.documents);
        ASSERT_TRUE(SystemInfo::GetHomeDirectory(path));
        EXPECT_STREQ(path.Chars(), c.home);
        ASSERT_TRUE(SystemInfo::GetTempDirectory(path));
        EXPECT_STREQ(path.Chars(), "/var/tmp");
    }
    {
        // Found once, kept for the run.
        ScopedEnv env;
        env.Set("HOME", "/first");
        String path;
        SystemInfo::ClearCachedValues();
        SystemInfo::GetHomeDirectory(path);
        env.Set("HOME", "/second");
        SystemInfo::GetHomeDirectory(path);
        EXPECT_STREQ(path.Chars(), "/first");
    }
    {
        // Unset, or too long to keep whole: no directory rather than a cut one.
        ScopedEnv env;
        env.Unset("HOME").Set("TEMP", ("/" + std::string(600, 't')).c_str());
        SystemInfo::ClearCachedValues();
        // Starts filled, so that the check for emptiness proves a failed query clears its output.
        String path("x");
        EXPECT_FALSE(SystemInfo::GetHomeDirectory(path));
        EXPECT_TRUE(path.IsEmpty());
        EXPECT_FALSE(SystemInfo::GetPicturesDirectory(path));
        EXPECT_FALSE(SystemInfo::GetTempDirectory(path));
        // No cache is cleared before this, so the failure above was not kept. The length is 1 +
        // 505 + 5 = 511 characters, which fits. Replacing "data" with "shared/documents" would
        // make it 523, which does not.
        env.Set("HOME", ("/" + std::string(505, 'h') + "/data").c_str()); // fits; the shared one does not
        EXPECT_TRUE(SystemInfo::GetHomeDirectory(path));
        EXPECT_FALSE(SystemInfo::GetDocumentsDirectory(path));
    }
}

TEST_F(SystemInfoTest, DataAndConfigurationDirectories)
{
    Kernel&  kernel = Kernel::GetInstance();
    TempDir  data;
    ScopedEnv env;
    String    path;

    // HOME is taken away first, so the configuration directory has nothing to fall back on until
    // it is set below.
    env.Unset("HOME");
    kernel.SetDataPath(String(data.Path().c_str()));
    ASSERT_TRUE(SystemInfo::GetApplicationDataDirectory(path));
    // The data path was given without a closing slash, and the query adds one.
    EXPECT_EQ(std::string(path.Chars()), data.Path() + "/");
    EXPECT_TRUE(SystemInfo::GetUserConfigDirectory(path));
    EXPECT_STREQ(path.Chars(), "/"); // no configuration file, no HOME
    env.Set("HOME", "/home/player");
    // Unlike GetHomeDirectory, this query follows a changed HOME without the cache being cleared.
    SystemInfo::GetUserConfigDirectory(path);
    EXPECT_STREQ(path.Chars(), "/home/player/");
    // An empty file is enough: its presence in the data directory makes that directory win over
    // HOME.
    data.WriteFile("VekClient.cfg", "");
    SystemInfo::GetUserConfigDirectory(path);
    EXPECT_EQ(std::string(path.Chars()), data.Path() + "/");
    // Besides the failing query below, this takes the temporary directory's path out of the kernel
    // singleton, which outlives the directory.
    kernel.SetDataPath(String());
    EXPECT_FALSE(SystemInfo::GetApplicationDataDirectory(path));
    EXPECT_STREQ(SystemInfo::GetDataSubfolder(), "");

    SystemInfo::SetGameFolderName("0000002a/");
    // The name is kept as given, closing slash included.
    EXPECT_STREQ(SystemInfo::GetGameFolderName(), "0000002a/");
    SystemInfo::SetGameFolderName("");
    EXPECT_STREQ(SystemInfo::GetGameFolderName(), "");
}

TEST_F(SystemInfoTest, HashToIdentifierSplitsTheTextInHalves)
{
    // Two halves of eight zeros and the closing "1", 17 characters in all.
    EXPECT_STREQ(SystemInfo::HashToIdentifier(String()).Chars(), "00000000000000001");
    // The split is at half the length, rounded down, but never before the first character. "abc"
    // has 3 / 2 = 1, so "a" and "bc"; the address has 27 characters, so 13 and 14; "a" would give
    // 0 and keeps its one character in the first half.
    struct { const char* text; const char* first; const char* second; } cases[] = {
        {"a", "a", ""}, {"ab", "a", "b"}, {"abc", "a", "bc"}, {"abcd", "ab", "cd"},
        {"http://example.org/game.dvk", "http://exampl", "e.org/game.dvk"},
    };
    for (auto c : cases)
    {
        // An empty half counts as zero, which is also what zlib's CRC of no bytes gives when
        // started from 0.
        std::string second = c.second[0] ? Crc(c.second) : "00000000";
        EXPECT_EQ(std::string(SystemInfo::HashToIdentifier(String(c.text)).Chars()), Crc(c.first) + second + "1")
            << c.text;
    }
}

TEST_F(SystemInfoTest, TimeAndBuildDate)
{
    // Taken before the query, so it is a lower bound. The two seconds allowed above it cover a
    // slow step between the calls.
    uint32_t before = uint32_t(std::time(nullptr));
    uint32_t now    = SystemInfo::GetUnixTime();
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 2);

    // A clock set by a test stands in for the C library's.
    SystemInfo::SetClock([]() { return std::time_t(86400 * 365); });
    EXPECT_EQ(SystemInfo::GetUnixTime(), 86400u * 365u);
    DateRecord date;
    ASSERT_TRUE(SystemInfo::GetLocalDateTime(date));
    // 365 days after the epoch is the start of 1971 in UTC, but it can still be 1970 in local
    // time. The expected fields therefore come from localtime_r and are not written as constants.
    std::time_t fixed = 86400 * 365;
    std::tm     then;
    localtime_r(&fixed, &then);
    EXPECT_EQ(date.year, uint16_t(then.tm_year));
    EXPECT_EQ(date.hour, uint16_t(then.tm_hour));
    // Null gives the C library's clock back, which the comparison with std::time below depends on.
    SystemInfo::SetClock(nullptr);

    ASSERT_TRUE(SystemInfo::GetLocalDateTime(date));
    std::time_t t = std::time(nullptr);
    std::tm     local;
    localtime_r(&t, &local);
    EXPECT_EQ(date.year, uint16_t(local.tm_year)); // years since 1900
    // Months are counted from 0, as in std::tm, so January is 0 and December 11.
    EXPECT_EQ(date.month, uint16_t(local.tm_mon));
    EXPECT_EQ(date.day, uint16_t(local.tm_mday));
    EXPECT_EQ(date.weekday, uint16_t(local.tm_wday));
    EXPECT_EQ(date.reserved, 0);

    // Eight digits, a dot, six digits and the terminator: exactly 16.
    char out[16];
    // A blank used as padding becomes a zero: "Mar  5 2024" gives 20240305 and " 1:02:03" gives
    // 010203. An unknown month or a date without its year is refused and leaves an empty text.
    struct { const char* date; const char* time; const char* result; } cases[] = {
        {"Mar  5 2024", "09:07:03", "20240305.090703"},
        {"Dec 31 1999", "23:59:59", "19991231.235959"},
        {"Jan 10 2025", " 1:02:03", "20250110.010203"},
        {"Foo 10 2025", "01:02:03", ""},
        {"Jan 10", "01:02:03", ""},
    };
    for (auto c : cases)
    {
        // An empty expected text stands for a refusal, so the expected return value is read from
        // the same column.
        EXPECT_EQ(SystemInfo::FormatBuildDate(c.date, c.time, out), c.result[0] != 0) << c.date;
        EXPECT_STREQ(out, c.result);
    }
    const char* build = SystemInfo::GetBuildDate();
    // Only the shape of the text can be checked, because its value depends on the build. The
    // missing blanks show that day and hour were padded with zeros.
    ASSERT_EQ(std::string(build).size(), 15u);
    EXPECT_EQ(build[8], '.');
    EXPECT_EQ(std::string(build).find(' '), std::string::npos);
}

TEST_F(SystemInfoTest, WindowGroupNameFollowsTheKernel)
{
    Kernel& kernel = Kernel::GetInstance();
    // The process number makes the name differ between processes running at the same time.
    const std::string expected = "VekWindowGroup" + std::to_string(getpid());
    ASSERT_TRUE(kernel.Init(1));
    EXPECT_TRUE(SystemInfo::IsWindowGroupNameMade());
    EXPECT_EQ(std::string(SystemInfo::GetWindowGroupName()), expected);
    kernel.Shutdown();
    // Shutdown only withdraws the mark that the name was made; the text stays readable, so code
    // running late in the process still gets the same name.
    EXPECT_FALSE(SystemInfo::IsWindowGroupNameMade());
    EXPECT_EQ(std::string(SystemInfo::GetWindowGroupName()), expected); // kept for the process
    ASSERT_TRUE(kernel.Init(1)); // a second start makes it again
    EXPECT_TRUE(SystemInfo::IsWindowGroupNameMade());
    // Asking for a name that is already made succeeds.
    EXPECT_TRUE(SystemInfo::InitWindowGroupName());
    kernel.Shutdown();
}

TEST_F(SystemInfoTest, WakeLockSetsTheWindowIdleMode)
{
    Kernel& kernel = Kernel::GetInstance();
    // The step without a window means something only if no earlier test left one in the kernel.
    ASSERT_EQ(kernel.GetPlatformWindow(), nullptr);
    SystemInfo::SetWakeLock(true); // no window: nothing happens
    EXPECT_FALSE(SystemInfo::IsWakeLockSet());

    PlatformScreenContext* context = nullptr;
    PlatformWindow*        window  = nullptr;
    ASSERT_EQ(PlatformWindowSystem::CreateContext(&context, 0), 0);
    ASSERT_EQ(PlatformWindowSystem::CreateWindow(&window, context), 0);
    kernel.SetPlatformWindow(window);

    int mode = -1;
    SystemInfo::SetWakeLock(true);
    EXPECT_TRUE(SystemInfo::IsWakeLockSet());
    // Read back from the window itself, so the test sees that the property arrived and not only
    // that SystemInfo remembers the wish.
    ASSERT_EQ(PlatformWindowSystem::GetWindowPropertyInt(window, PlatformWindowSystem::kPropertyIdleMode, &mode), 0);
    EXPECT_EQ(mode, PlatformWindowSystem::kIdleModeKeepAwake);
    SystemInfo::SetWakeLock(false);
    EXPECT_FALSE(SystemInfo::IsWakeLockSet());
    PlatformWindowSystem::GetWindowPropertyInt(window, PlatformWindowSystem::kPropertyIdleMode, &mode);
    EXPECT_EQ(mode, PlatformWindowSystem::kIdleModeNormal);

    // A property the window system refuses is not reported as set.
    PlatformTest::FailNext(kPlatformCallScreenSetWindowProperty, PlatformWindowSystem::kPropertyIdleMode);
    SystemInfo::SetWakeLock(true);
    // The lock was released above, so the flag was already false; the refused request must not
    // turn it on.
    EXPECT_FALSE(SystemInfo::IsWakeLockSet());

    // The kernel has to let go of the window before it is destroyed, and the window goes before
    // the context it was created in.
    kernel.SetPlatformWindow(nullptr);
    PlatformWindowSystem::DestroyWindow(window);
    PlatformWindowSystem::DestroyContext(context);
}

TEST_F(SystemInfoTest, VirtualKeyboardIsAskedOnlyOnChange)
{
    SystemInfo::ShowVirtualKeyboard(true);
    EXPECT_TRUE(PlatformVirtualKeyboard::IsShown());
    SystemInfo::ShowVirtualKeyboard(true);
    // Two calls, one request: the second changed nothing. An exact count relies on the fixture
    // having reset the platform.
    EXPECT_EQ(PlatformVirtualKeyboard::GetRequestCount(), 1);
    SystemInfo::ShowVirtualKeyboard(false);
    EXPECT_FALSE(PlatformVirtualKeyboard::IsShown());
    SystemInfo::ShowVirtualKeyboard(false);
    EXPECT_EQ(PlatformVirtualKeyboard::GetRequestCount(), 2);
}

TEST_F(SystemInfoTest, PlatformValuesAreKept)
{
    EXPECT_EQ(SystemInfo::GetPlatformValue1(), 0u);
    EXPECT_EQ(SystemInfo::GetPlatformValue3(), 0u);
    SystemInfo::SetPlatformValue1(5);
    SystemInfo::SetPlatformValue2(9);
    EXPECT_EQ(SystemInfo::GetPlatformValue1(), 5u);
    EXPECT_EQ(SystemInfo::GetPlatformValue2(), 9u);
    // Put back by hand, because the zeros expected at the top must also hold when the test is
    // repeated in one process.
    SystemInfo::SetPlatformValue1(0);
    SystemInfo::SetPlatformValue2(0);
}

TEST_F(SystemInfoTest, DeviceIdentifierFromTheDeviceProperties)
{
    TempDir   dir;
    ScopedEnv env;
    // The properties object: "name::value" lines, the PIN in hexadecimal.
    dir.WriteFile("deviceproperties", "@deviceproperties\nscreenname::Tab\ndevicepin::2a3Bc\nhwid::0x04002607\n");
    env.Set("VEK_DEVICE_PROPERTIES", dir.File("deviceproperties").c_str());

    // The PIN is read as a number and written again as eight lower-case digits, so "2a3Bc" becomes
    // "0002a3bc". A fixed prefix goes in front, and the whole text is hashed.
    const std::string expected = Md5("@Qx7#0002a3bc");
    EXPECT_EQ(std::string(SystemInfo::GetDeviceIdentifier()), expected);
    // Kept once found, even when the file goes away.
    env.Set("VEK_DEVICE_PROPERTIES", dir.File("missing").c_str());
    EXPECT_EQ(std::string(SystemInfo::GetDeviceIdentifier()), expected);

    // Missing file, no PIN entry, or no number after it: empty, and asked again next time.
    dir.WriteFile("nopin", "screenname::Tab\n");
    dir.WriteFile("badpin", "devicepin::zz\n");
    for (const char* name : {"missing", "nopin", "badpin"})
    {
        // Needed in each round, since an identifier once found would hide the failure.
        SystemInfo::ClearCachedValues();
        env.Set("VEK_DEVICE_PROPERTIES", dir.File(name).c_str());
        EXPECT_STREQ(SystemInfo::GetDeviceIdentifier(), "") << name;
    }
    env.Set("VEK_DEVICE_PROPERTIES", dir.File("deviceproperties").c_str());
    // No clearing comes before this query: the empty answer for "badpin" was not kept, so the good
    // file is read at once.
    EXPECT_EQ(std::string(SystemInfo::GetDeviceIdentifier()), expected);

    // A set path wins over the environment.
    SystemInfo::ClearCachedValues();
    dir.WriteFile("other", "devicepin::1\n");
    SystemInfo::SetDevicePropertiesPath(dir.File("other").c_str());
    // The environment still names the first file, so the PIN 1, padded to "00000001", can only
    // come from the path that was set.
    EXPECT_EQ(std::string(SystemInfo::GetDeviceIdentifier()), Md5("@Qx7#00000001"));
    SystemInfo::SetDevicePropertiesPath(nullptr);

    // Given by the client.
    SystemInfo::SetDeviceIdentifier("");
    // An empty text from the client is ignored, and the identifier found before stays.
    EXPECT_EQ(std::string(SystemInfo::GetDeviceIdentifier()), Md5("@Qx7#00000001"));
    SystemInfo::SetDeviceIdentifier("ABC");
    // A client's text is hashed behind the same prefix but taken as it is, neither padded nor put
    // in lower case.
    EXPECT_EQ(std::string(SystemInfo::GetDeviceIdentifier()), Md5("@Qx7#ABC"));
}
