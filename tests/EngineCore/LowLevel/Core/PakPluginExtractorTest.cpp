/*
 * Builds small packs on disk, opens them through PakFile and checks what becomes of the plug-ins
 * inside: which files are written, which entries leave the pack's directory, what is logged and
 * what the plug-in root turns into. The helpers assemble manifests and binary signature trailers
 * field by field, so a case can damage a single number. Extraction happens during the open call,
 * so the global certificate and extraction settings have to be in place before it. Two tests need
 * no pack and call the extractor's static text functions directly.
 */
#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include <vector>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Core/PakPluginExtractor.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestPack.h"

namespace
{
// Writes v low byte first whatever the host's byte order: U32(23) is 0x17 followed by three zero
// bytes.
std::string U32(uint32_t v)
{
    // The length is fixed at four up front, so zero bytes count as part of the string instead of
    // ending it.
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[size_t(i)] = char((v >> (8 * i)) & 0xFF);
    return s;
}

// Gives the number under which both the pack's directory and the signature blocks refer to a path.
// CRC32::InitTable must have run, so keys are computed inside test bodies, after SetUp.
uint32_t Key(const std::string& path) { return CRC32::ComputeString(path.c_str(), 0); }

const char kManifest[] = "<manifest><name>Foo</name></manifest>";
const std::string kLibrary = "Plugins/Foo/Contents/BlackBerry/libFoo.so";

// A manifest with a certificate element and a trailer of the given blocks.
std::string SignedManifest(const std::string& blocks, uint32_t blockCount, bool attributes = false)
{
    // The two forms go with different trailers: after a certificate element with attributes the
    // signature is preceded by its length, without them it follows the keys directly.
    std::string text = attributes ? "<manifest><certificate type=\"x509\">MIIB AbC dEf</certificate></manifest>"
                                  : "<manifest><certificate>MIIB AbC dEf</certificate></manifest>";
    // The trailer is a newline after the end tag, the block count, then the blocks. blockCount is
    // written as given and may disagree with blocks, which some refusal cases rely on.
    return text + std::string(1, '\n') + U32(blockCount) + blocks;
}

std::string SignatureBlock(const std::vector<std::string>& signedPaths, const std::string& signature)
{
    // A block is the type 23, the number of signed files, one key per file and the signature. One
    // path and 40 signature bytes make 4 + 4 + 4 + 40 = 52 bytes. Where a length prefix is needed,
    // the caller puts it into signature.
    std::string block = U32(23) + U32(uint32_t(signedPaths.size()));
    for (const std::string& p : signedPaths) block += U32(Key(p));
    return block + signature;
}

class PakPluginExtractorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The table must exist before the first Key call. The settings below belong to the whole
        // process, not to one pack, so each test starts by putting them into a known state.
        CRC32::InitTable();
        Kernel::GetInstance().SetCertificateMode(0);
        PakFile::SetPluginExtraction(true);
        PakFile::SetPluginsPreinstalled(false);
    }
    void TearDown() override
    {
        // Undoes what the test changed, so that tests outside this fixture don't inherit a
        // certificate mode or a disabled extraction.
        Kernel::GetInstance().SetCertificateMode(0);
        PakFile::SetPluginExtraction(true);
        PakFile::SetPluginsPreinstalled(false);
    }

    // Opens a pack of these files with the plug-in directory dir.path + "/"; the plug-in root
    // comes back in root.
    bool Open(PakFile& pak, const std::vector<TestPackFile>& files, std::string& root)
    {
        // A pack that can't be written returns false and leaves root untouched. Otherwise plugins
        // goes in as the output directory and is read back after the call, whether or not the open
        // succeeded.
        const std::string path = m_dir.File("game.dvk");
        if (!WriteTestPack(path, files)) return false;
        String gameName("Games/");
        String plugins((m_dir.Path() + "/out/").c_str());
        bool   ok = pak.Open(String(path.c_str()), false, &gameName, String("gam"), 0, &plugins, false);
        root      = plugins.Chars();
        return ok;
    }
    std::string Out(const std::string& relative) const { return m_dir.Path() + "/out/" + relative; }
    bool        Exists(const std::string& relative) const { return std::filesystem::exists(Out(relative)); }
    static bool Listed(PakFile& pak, const std::string& path) { return pak.FindEntry(Key(path)) != nullptr; }

    // Each entry stands for one rule: the library of this platform, one of another platform, a
    // static library, a plain file, and files outside the plug-in. FooBar begins with the same
    // letters as Foo, so matching the folder without its closing slash would wrongly take data.bin
    // along.
    std::vector<TestPackFile> PluginFiles(const std::string& manifest) const
    {
        return {
            {"Plugins/Foo/Manifest.xml", manifest},
            {kLibrary, "ELF-blackberry"},
            {"Plugins/Foo/Contents/Android/libFoo.so", "ELF-android"},
            {"Plugins/Foo/Contents/BlackBerry/libFoo.a", "static"},
            {"Plugins/Foo/readme.txt", "hello"},
            {"Plugins/FooBar/data.bin", "not Foo's"},
            {"Scenes/Main.scn", "scene"},
        };
    }

    // Each test has its own fixture object and so its own directory. Passes of a loop within one
    // test share it, so those that extract files delete out/ before the next pass.
    TempDir m_dir;
};
}

TEST_F(PakPluginExtractorTest, PackWithoutPluginsEmptiesTheDirectory)
{
    PakFile     pak;
    std::string root;
    ASSERT_TRUE(Open(pak, {{"Scenes/Main.scn", "scene"}}, root));
    // An empty root is how the caller learns that the pack holds no plug-ins; the output directory
    // isn't created either.
    EXPECT_EQ(root, "");
    EXPECT_FALSE(std::filesystem::exists(Out("")));
}

TEST_F(PakPluginExtractorTest, UnsignedPluginIsExtractedForThisPlatformOnly)
{
    LogCapture  log;
    PakFile     pak;
    std::string root;
    ASSERT_TRUE(Open(pak, PluginFiles(kManifest), root));
    // The root gains the Plugins/ folder, so what follows Plugins/ in an entry's path is also its
    // path below root.
    EXPECT_EQ(root, Out("Plugins/"));

    EXPECT_TRUE(Exists(kLibrary));
    EXPECT_TRUE(Exists("Plugins/Foo/readme.txt"));
    EXPECT_TRUE(Exists("Plugins/Foo/Manifest.xml"));
    EXPECT_FALSE(Exists("Plugins/Foo/Contents/Android/libFoo.so"));
    EXPECT_FALSE(Exists("Plugins/Foo/Contents/BlackBerry/libFoo.a"));
    EXPECT_FALSE(Exists("Plugins/FooBar/data.bin"));
    EXPECT_EQ(m_dir.ReadFile("out/" + kLibrary), "ELF-blackberry");
    EXPECT_TRUE(log.Contains("Extracted native plug-in file: " + Out(kLibrary)));

    // The plug-in's files leave the pack's directory, written or not; others stay.
    EXPECT_FALSE(Listed(pak, kLibrary));
    EXPECT_FALSE(Listed(pak, "Plugins/Foo/Manifest.xml"));
    EXPECT_FALSE(Listed(pak, "Plugins/Foo/Contents/Android/libFoo.so"));
    EXPECT_FALSE(Listed(pak, "Plugins/Foo/Contents/BlackBerry/libFoo.a"));
    EXPECT_TRUE(Listed(pak, "Plugins/FooBar/data.bin"));
    EXPECT_TRUE(Listed(pak, "Scenes/Main.scn"));
    EXPECT_FALSE(pak.IsEnabled()); // restored after the extraction
}

TEST_F(PakPluginExtractorTest, CertificateModeOneRefusesEveryPlugin)
{
    // In this mode a signature doesn't help: both cases are refused. Refusal shows in two ways, as
    // nothing is written and the entry stays listed. The open itself still succeeds and root is
    // still set.
    Kernel::GetInstance().SetCertificateMode(1);
    struct { const char* name; std::string manifest; const char* message; } cases[] = {
        {"unsigned", kManifest, nullptr},
        {"signed", SignedManifest(SignatureBlock({kLibrary}, std::string(40, 's')), 1),
         "Failed to open plugin : cannot validate certificate."},
    };
    for (auto& c : cases)
    {
        LogCapture  log;
        PakFile     pak;
        std::string root;
        ASSERT_TRUE(Open(pak, PluginFiles(c.manifest), root)) << c.name;
        EXPECT_EQ(root, Out("Plugins/"));
        EXPECT_FALSE(Exists(kLibrary)) << c.name;
        EXPECT_TRUE(Listed(pak, kLibrary)) << c.name; // still readable through the pack
        // A null message means the case makes no claim about the log.
        if (c.message)
        {
            EXPECT_TRUE(log.Contains(c.message)) << c.name;
        }
    }
}

TEST_F(PakPluginExtractorTest, SignedPluginIsExtractedWhenCertificatesAreNotRequired)
{
    for (bool attributes : {false, true})
    {
        // With attributes the 40 signature bytes follow their own length, 44 bytes in total;
        // without them they stand alone.
        std::string signature = attributes ? U32(40) + std::string(40, 's') : std::string(40, 's');
        // Main.scn lies outside the plug-in but is in the pack, which is enough for a signed file
        // to count as present.
        std::string manifest  = SignedManifest(SignatureBlock({kLibrary, "Scenes/Main.scn"}, signature), 1, attributes);
        LogCapture  log;
        PakFile     pak;
        std::string root;
        ASSERT_TRUE(Open(pak, PluginFiles(manifest), root));
        EXPECT_TRUE(log.Contains("Certificate validation not supported in this version of the engine."));
        EXPECT_TRUE(Exists(kLibrary)) << attributes;
        // Without this the library left by the first pass would satisfy the Exists check of the
        // second.
        std::filesystem::remove_all(Out(""));
    }
}

TEST_F(PakPluginExtractorTest, RefusedTrailers)
{
    // This block takes 4 + 4 + 4 + 128 = 140 bytes. It serves twice: cut short as a damaged
    // trailer, and whole as a block to step over.
    const std::string other = U32(7) + U32(1) + U32(Key(kLibrary)) + std::string(128, 'x'); // not a signature block
    // The damaged cases each claim more than the entry holds: 0x40000000 blocks where one follows,
    // 0xFFFFFFF0 keys where one follows, or a signature of 0xFFFFFF00 bytes where three follow.
    // The short signature keeps 40 bytes of the other block, 12 for type, count and key, which
    // leaves 28 of its 128 signature bytes.
    struct { const char* name; std::string manifest; const char* message; } cases[] = {
        {"missing signed file", SignedManifest(SignatureBlock({kLibrary, "Plugins/Foo/gone.so"}, std::string(40, 's')), 1),
         "Failed to open plugin : a signed file is missing"},
        {"no certificate", std::string(kManifest) + "\n" + U32(1) + SignatureBlock({kLibrary}, std::string(40, 's')),
         nullptr},
        {"block count beyond the entry", SignedManifest(SignatureBlock({kLibrary}, "s"), 0x40000000u),
         "Native plug-in is invalid: damaged signature trailer"},
        {"file count beyond the entry", SignedManifest(U32(23) + U32(0xFFFFFFF0u) + U32(1), 1),
         "Native plug-in is invalid: damaged signature trailer"},
        {"signature length beyond the entry",
         SignedManifest(SignatureBlock({kLibrary}, U32(0xFFFFFF00u) + "abc"), 1, true),
         "Native plug-in is invalid: damaged signature trailer"},
        {"short fixed signature", SignedManifest(other.substr(0, 40), 2), "Native plug-in is invalid: damaged signature trailer"},
        {"no end marker", "<manifest><name>Foo</name>", "Native plug-in is invalid: cannot find manifest end marker"},
    };
    for (auto& c : cases)
    {
        LogCapture  log;
        PakFile     pak;
        std::string root;
        ASSERT_TRUE(Open(pak, PluginFiles(c.manifest), root)) << c.name;
        EXPECT_FALSE(Exists(kLibrary)) << c.name;
        // A refused plug-in is left alone as a whole, so its files can still be found through the
        // pack.
        EXPECT_TRUE(Listed(pak, kLibrary)) << c.name;
        if (c.message)
        {
            EXPECT_TRUE(log.Contains(c.message)) << c.name;
        }
    }

    // A block that signs no file decides on its own; one of another type is skipped.
    for (const std::string& blocks : {U32(23) + U32(0), other + SignatureBlock({kLibrary}, std::string(40, 's'))})
    {
        PakFile     pak;
        std::string root;
        // The first trailer is exactly 8 bytes, a type and a zero count, and holds one block
        // without any signature bytes; the longer one holds two.
        ASSERT_TRUE(Open(pak, PluginFiles(SignedManifest(blocks, blocks.size() > 8 ? 2 : 1)), root));
        EXPECT_TRUE(Exists(kLibrary));
        std::filesystem::remove_all(Out(""));
    }
}

TEST_F(PakPluginExtractorTest, PreinstalledOrDisabledPluginsAreOnlyAnnounced)
{
    for (int setting = 0; setting < 2; ++setting)
    {
        PakFile::SetPluginsPreinstalled(setting == 0);
        // Pass 0 is preinstalled with extraction on, pass 1 is not preinstalled with extraction
        // off. Both must end alike: the expected disk path is logged, nothing is written, and the
        // entry still leaves the directory.
        PakFile::SetPluginExtraction(setting == 0); // preinstalled, or extraction turned off
        LogCapture  log;
        PakFile     pak;
        std::string root;
        ASSERT_TRUE(Open(pak, PluginFiles(kManifest), root));
        EXPECT_TRUE(log.Contains("Expecting native plug-in file: " + Out(kLibrary)));
        EXPECT_FALSE(log.ContainsSubstring("Expecting native plug-in file: " + Out("Plugins/Foo/Contents/Android")));
        EXPECT_FALSE(Exists(kLibrary));
        EXPECT_FALSE(Listed(pak, kLibrary));
        EXPECT_EQ(root, Out("Plugins/"));
    }
}

TEST_F(PakPluginExtractorTest, PathsLeavingThePluginFolderAreRefused)
{
    LogCapture  log;
    PakFile     pak;
    std::string root;
    std::vector<TestPackFile> files = PluginFiles(kManifest);
    // Below out/ this path climbs from Foo to Plugins to out, so it would land at out/escaped.txt.
    files.push_back({"Plugins/Foo/../../escaped.txt", "outside"});
    // Four steps up from a lead through Foo, Plugins and out to the temporary directory itself.
    files.push_back({"Plugins/Foo/a/../../../../escaped2.txt", "outside"});
    ASSERT_TRUE(Open(pak, files, root));
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("escaped.txt")));
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("out/escaped.txt")));
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("escaped2.txt")));
    EXPECT_TRUE(log.ContainsSubstring("Refused native plug-in file outside the plug-in folder: Plugins/Foo/../../escaped.txt"));
    // Refusing single paths doesn't stop the rest of the plug-in from being extracted.
    EXPECT_TRUE(Exists(kLibrary));
}

TEST_F(PakPluginExtractorTest, GameFileNamesASubfolder)
{
    // The folder number becomes a lower-case hexadecimal directory name, 0x2a giving 2a/, in front
    // of Plugins/. It is ignored when it is zero, when the version is 15 rather than 16 or more,
    // or when the tag is Foo instead of NcP or NcX.
    struct { uint8_t version; uint32_t folder; const char* tag; const char* expected; } cases[] = {
        {16, 0x2a, "NcP", "2a/Plugins/"}, {16, 0, "NcP", "Plugins/"}, {15, 0x2a, "NcP", "Plugins/"},
        {20, 0xbeef, "NcX", "beef/Plugins/"}, {20, 0x2a, "Foo", "Plugins/"},
    };
    for (auto c : cases)
    {
        std::vector<TestPackFile> files = PluginFiles(kManifest);
        // The header is a four-byte 3, the three tag letters, one version byte and the four-byte
        // folder number, 12 bytes in all. Open looks for it under Games/ with the extension gam.
        files.push_back({"Games/Main.gam", U32(3) + c.tag + std::string(1, char(c.version)) + U32(c.folder) + "rest"});
        PakFile     pak;
        std::string root;
        ASSERT_TRUE(Open(pak, files, root));
        EXPECT_EQ(root, Out(c.expected)) << int(c.version) << " " << c.tag;
        // The subfolder applies to the written files as well, not just to the reported root.
        EXPECT_TRUE(std::filesystem::exists(root + "Foo/Contents/BlackBerry/libFoo.so"));
        std::filesystem::remove_all(Out(""));
    }
    // A game file too short for its header names nothing.
    std::vector<TestPackFile> files = PluginFiles(kManifest);
    // This one has 4 + 3 + 1 + 2 = 10 bytes, so the folder number is cut in half although tag and
    // version would allow it.
    files.push_back({"Games/Main.gam", U32(3) + "NcP" + std::string(1, char(16)) + "ab"});
    PakFile     pak;
    std::string root;
    ASSERT_TRUE(Open(pak, files, root));
    EXPECT_EQ(root, Out("Plugins/"));
}

TEST_F(PakPluginExtractorTest, OtherPlatformFolders)
{
    // The platform name has to be a complete folder directly below Contents, with any directories
    // in front of Plugins. Androids fails as a longer name, and Plugins/A/Android fails for lack
    // of Contents.
    EXPECT_TRUE(PakPluginExtractor::IsForOtherPlatform(String("x/Plugins/A/Contents/Android/lib.so")));
    EXPECT_TRUE(PakPluginExtractor::IsForOtherPlatform(String("Plugins/A/Contents/iOS/lib.dylib")));
    EXPECT_TRUE(PakPluginExtractor::IsForOtherPlatform(String("Plugins/A/Contents/Brew/x")));
    EXPECT_FALSE(PakPluginExtractor::IsForOtherPlatform(String("Plugins/A/Contents/BlackBerry/lib.so")));
    EXPECT_FALSE(PakPluginExtractor::IsForOtherPlatform(String("Plugins/A/Contents/Androids/x")));
    EXPECT_FALSE(PakPluginExtractor::IsForOtherPlatform(String("Plugins/A/Android/x")));
}

TEST_F(PakPluginExtractorTest, CertificateText)
{
    // Blanks inside the element are dropped and the rest is wrapped in PEM marker lines. An
    // element that is missing, empty, unclosed or merely starts with the same letters, such as
    // certificates, gives an empty text.
    struct { const char* manifest; const char* text; bool attributes; } cases[] = {
        {"<manifest><certificate>AB CD</certificate></manifest>", "-----BEGIN CERTIFICATE-----\nABCD\n-----END CERTIFICATE-----", false},
        {"<manifest><certificate kind=\"a\">X Y</certificate></manifest>", "-----BEGIN CERTIFICATE-----\nXY\n-----END CERTIFICATE-----", true},
        {"<manifest><certificates>X</certificates></manifest>", "", false},
        {"<manifest><certificate></certificate></manifest>", "", false},
        {"<manifest><certificate>unterminated</manifest>", "", false},
        {"<manifest></manifest>", "", false},
    };
    for (auto c : cases)
    {
        // Starts as the opposite of the expected value, so the check below passes only if the call
        // really sets it.
        bool   attributes = !c.attributes;
        String text = PakPluginExtractor::GetCertificateText(reinterpret_cast<const uint8_t*>(c.manifest),
                                                             uint32_t(strlen(c.manifest)), attributes);
        EXPECT_STREQ(text.Chars(), c.text) << c.manifest;
        // Where no text is found, the attribute flag has no expected value.
        if (c.text[0])
        {
            EXPECT_EQ(attributes, c.attributes) << c.manifest;
        }
    }
}
