/*
 * Tests the pack reader and writer against each other and against packs assembled by hand.
 * Well-formed packs come from the writer or the test-pack builder; RawPack produces layouts with
 * wrong or contradictory fields. Packs go through Open or OpenFromMemory and then SetEnabled,
 * after which OpenFile, ReadEntry, GetEntrySizes and GetEntryCRC find entries by path. OpenFile
 * logs its failures, while ReadEntry works silently within buffers the caller has sized. The data
 * path and data error count live in the Kernel singleton, so tests reset the first and compare the
 * second with an earlier reading.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <ucl/ucl.h>
#include <zlib.h>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Core/PakFileWriter.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestPack.h"

namespace
{
// The standard fixes the output of mt19937, so a seed gives the same bytes on each run and
// platform. Such bytes do not shrink under zlib, which is what the stored-entry cases rely on.
std::string RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string  s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
}

// The number in the text cycles through 0 to 96, so the text repeats after 97 lines and compresses
// well without being one constant run. The final resize cuts mid-line to reach exactly n bytes,
// and n of 0 gives an empty string.
std::string Compressible(size_t n)
{
    std::string s;
    for (size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i % 97) + " of a repetitive text file\n";
    s.resize(n);
    return s;
}

// The explicit length matters: the contents are binary, and a zero byte must not end the string.
std::string ToString(const Buffer& b) { return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize()); }

// A Buffer holding the bytes (Buffers do not copy, so they are filled in place).
struct BytesBuffer : Buffer
{
    explicit BytesBuffer(const std::string& s) { Append(uint32_t(s.size()), s.data()); }
};

// A failed ASSERT returns from this helper only, and the calling test carries on. Binary mode
// keeps newline bytes in the pack from being translated on platforms that do so.
void WriteBytes(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// The game's files: stored-size kinds for every version (compressible, incompressible above and
// below the scrambled prefix, a few bytes, nothing at all), at offsets that are not multiples of
// four so the key phase matters.
std::vector<TestPackFile> GameFiles()
{
    // Order counts here: the game file must precede its copy, because the round trip expects the
    // earlier of two equal contents to keep its content CRC and the later one to report 0.
    return {
        {"Data/Histogram", "not the game file, although its path ends in gam"},
        {"Games/Demo.gam", Compressible(3001)},
        {"Textures/Big.bin", Compressible(200003)},
        {"Sounds/Noise.raw", RandomBytes(10001, 1)},
        {"Models/Small.bin", RandomBytes(3001, 2)},
        {"Scripts/Tiny.txt", RandomBytes(5, 3)},
        {"Empty.txt", ""},
        {"Games/Copy.txt", Compressible(3001)}, // same content as the game file
    };
}

// Lookups fail on an open pack until it is enabled, so most tests go through here. If gameName is
// given, it holds the games folder on entry and the game's name on return; memory asks for the
// pack to be held in memory instead of read from the file.
bool OpenAndEnable(PakFile& pack, const std::string& path, String* gameName = nullptr, bool memory = false)
{
    if (!pack.Open(String(path.c_str()), false, gameName, String("gam"), 0, nullptr, memory)) return false;
    pack.SetEnabled(true);
    return true;
}

// Hand-made packs with every field under the test's control, for layouts the writer refuses
// to produce. Entries are scrambled as the version asks.
struct RawEntry
{
    std::string path;
    std::string stored; // the stored bytes before scrambling
    // Length of the decoded content as the directory claims it. Build writes it unchecked, so a
    // test can make it disagree with the stored bytes.
    uint32_t    size;
    uint16_t    flags         = 0;
    bool        storedAsIs    = false; // scrambled in its first bytes only (version 4 and above)
    // Here and in the fields below, -1 means that Build works the value out. The type is 64 bits
    // wide so that any 32-bit value, even 0xFFFFFFFF, stays non-negative and can be forced into
    // the directory.
    int64_t     offset        = -1;    // overrides
    int64_t     storedSize    = -1;
    int64_t     crc           = -1;
    int64_t     pathLength    = -1;
};

struct RawPack
{
    // Goes into the first header byte and also picks the scramble phase in Build; the record
    // layout is the same for each version.
    uint8_t               version = 6;
    std::vector<RawEntry> entries;
    // Overrides for header fields, with -1 again meaning the true value.
    int64_t               count     = -1;
    int64_t               dataStart = -1;
    bool                  breakCheck = false;

    // The order is forced by dependencies: the plain directory gives the CRC, the CRC gives the
    // check value, the check value gives the key, and the key scrambles directory and data. The
    // overrides are already in the directory when its CRC is taken, so a pack with a wrong entry
    // field still passes the check and reaches the reader's bounds tests.
    std::string Build() const
    {
        std::string directory, data;
        for (const RawEntry& e : entries)
        {
            auto u32 = [&directory](uint32_t v) { directory.append(reinterpret_cast<const char*>(&v), 4); };
            u32(uint32_t(e.pathLength >= 0 ? e.pathLength : int64_t(e.path.size())));
            directory += e.path;
            // Offsets count from the start of the data area. The size is read before this entry's
            // bytes are appended, so stored lengths of 12, 0 and 5 give offsets 0, 12 and 12.
            u32(uint32_t(e.offset >= 0 ? e.offset : int64_t(data.size())));
            u32(uint32_t(e.storedSize >= 0 ? e.storedSize : int64_t(e.stored.size())));
            u32(e.size);
            // Taken over the stored bytes before scrambling, not over the decoded content. A test
            // that damages a stream before adding it therefore gets a matching CRC, and the fault
            // shows only when the stream is inflated.
            u32(uint32_t(e.crc >= 0 ? e.crc : int64_t(CRC32::Compute(uint32_t(e.stored.size()), e.stored.data(), 0))));
            directory.append(reinterpret_cast<const char*>(&e.flags), 2);
            data += e.stored;
        }
        uint32_t check = PakFile::GetCheckValue(CRC32::Compute(uint32_t(directory.size()), directory.data(), 0), false, false);
        // The bit is flipped before the key is derived, so header and scrambling still agree and
        // the directory decodes properly. What no longer matches is the directory's CRC, which is
        // the one thing this switch is meant to spoil.
        if (breakCheck) check ^= 0x100;
        uint8_t key[4];
        PakFile::GetKeyBytes(check, key);
        for (size_t i = 0; i < directory.size(); ++i) directory[i] ^= key[i & 3];
        size_t offset = 0;
        for (const RawEntry& e : entries)
        {
            size_t n = e.stored.size();
            if (e.storedAsIs && n > PakFile::kScrambledPrefix) n = PakFile::kScrambledPrefix;
            // Up to version 3 the key phase runs on from the directory through the data; later
            // each entry starts again at key[0]. With a 30-byte directory and an entry at offset
            // 5, the first byte uses key[35 & 3] = key[3] in version 3 and key[0] in version 4.
            for (size_t i = 0; i < n; ++i)
                data[offset + i] ^= key[(version <= 3 ? directory.size() + offset + i : i) & 3];
            // Advances by the full stored length, not by n, which may have been cut to the
            // scrambled prefix; otherwise the next entry would be scrambled in the wrong place.
            offset += e.stored.size();
        }
        std::string header(PakFile::kHeaderSize, '\0');
        // Copies bytes because the fields at 1, 13, 17 and 21 are not aligned for a 32-bit access.
        auto put = [&header](size_t at, uint32_t v) { std::memcpy(&header[at], &v, 4); };
        header[0] = char(version);
        put(1, PakFile::kFormatWord);
        put(13, check);
        put(17, uint32_t(count >= 0 ? count : int64_t(entries.size())));
        // Counted from the start of the pack, so header and directory are both included.
        put(21, uint32_t(dataStart >= 0 ? dataStart : int64_t(PakFile::kHeaderSize + directory.size())));
        return header + directory + data;
    }
};

// compressBound gives the worst-case size, and compress2 replaces n with the length really used,
// so the string has to be cut afterwards. The tests depend on this exact length.
std::string Zlib(const std::string& s)
{
    uLongf      n = compressBound(uLong(s.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(s.data()), uLong(s.size()), 9);
    out.resize(n);
    return out;
}

class PakFileTest : public ::testing::Test
{
protected:
    // The data path outlives a test because the Kernel is a singleton. It is cleared on both sides
    // so that neither an earlier suite nor a failed test here can change how paths are looked up.
    void SetUp() override { Kernel::GetInstance().SetDataPath(String()); }
    void TearDown() override { Kernel::GetInstance().SetDataPath(String()); }

    std::string WritePack(const std::vector<TestPackFile>& files, uint8_t version)
    {
        // The version is part of the name, so a second pack of the same version replaces the
        // first. The data-path test relies on the name game6.dvk.
        std::string path = dir.File("game" + std::to_string(version) + ".dvk");
        EXPECT_TRUE(WriteTestPack(path, files, version));
        return path;
    }
    std::string WriteRaw(const RawPack& raw)
    {
        // One fixed name: each call overwrites the previous raw pack.
        std::string path = dir.File("raw.dvk");
        WriteBytes(path, raw.Build());
        return path;
    }

    TempDir dir;
};
}

// ------------------------------------------------------------------------------------------

class PakFileRoundTrip : public PakFileTest, public ::testing::WithParamInterface<int>
{
};

// Sends the same files through one pack version and reads each back by both routes, OpenFile and
// ReadEntry, with the sizes and CRCs checked along the way.
TEST_P(PakFileRoundTrip, EveryEntryComesBackFromFileAndMemory)
{
    uint8_t                   version = uint8_t(GetParam());
    std::vector<TestPackFile> files   = GameFiles();
    std::string               path    = WritePack(files, version);
    ASSERT_TRUE(PakFile().Validate(String(path.c_str()), false, 0, true));

    // Mode 0 reads from the file, mode 1 opens the file into memory, and mode 2 is handed an image
    // already in memory.
    for (int mode = 0; mode < 3; ++mode)
    {
        SCOPED_TRACE("mode " + std::to_string(mode));
        PakFile pack;
        String  gameName("Games/");
        if (mode == 2)
        {
            // The image goes out of scope before the lookups below, so the pack has to keep the
            // bytes itself.
            BytesBuffer image(BuildTestPack(files, version));
            ASSERT_TRUE(pack.OpenFromMemory(image, false, &gameName, String("gam"), 0, nullptr));
            pack.SetEnabled(true);
        }
        else
        {
            ASSERT_TRUE(OpenAndEnable(pack, path, &gameName, mode == 1));
        }
        // The string went in as the folder "Games/" and comes back without folder and extension.
        EXPECT_EQ(std::string(gameName.Chars()), "Demo");
        EXPECT_EQ(pack.GetVersion(), version);
        EXPECT_EQ(pack.GetEntryCount(), files.size());

        for (const TestPackFile& f : files)
        {
            SCOPED_TRACE(f.path);
            String   name(f.path.c_str());
            Buffer   out;
            // A value no entry has, so a call that forgot to set the size would be noticed, above
            // all for the empty file, whose size must become 0.
            uint32_t size = 12345;
            ASSERT_TRUE(pack.OpenFile(name, &out, size, 0, 0));
            EXPECT_EQ(ToString(out), f.bytes);
            EXPECT_EQ(size, f.bytes.size());

            uint32_t stored = 0, full = 0;
            ASSERT_TRUE(pack.GetEntrySizes(name, stored, full));
            EXPECT_EQ(full, f.bytes.size());

            Buffer scratch, output;
            // ReadEntry does not enlarge the caller's buffers, so they get their room first. The
            // extra byte keeps the request above zero for the empty file.
            scratch.Reserve(stored + 1);
            output.Reserve(full + 1);
            ASSERT_TRUE(pack.ReadEntry(name, scratch, output, 0, 0));
            EXPECT_EQ(ToString(output), f.bytes);
        }
        // The copy of the game file shares its content CRC at another offset: only the first
        // entry's CRC identifies its content.
        EXPECT_NE(pack.GetEntryCRC(String("Games/Demo.gam")), 0u);
        EXPECT_EQ(pack.GetEntryCRC(String("Games/Copy.txt")), 0u);
        EXPECT_NE(pack.GetEntryCRC(String("Sounds/Noise.raw")), 0u);
        EXPECT_EQ(pack.GetEntryCRC(String("Missing.txt")), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, PakFileRoundTrip, ::testing::Values(6, 5, 4, 3, 2, 1, 0));

TEST_F(PakFileTest, WriterStoresIncompressibleEntriesFromVersionFourOn)
{
    // Versions 3 and 4 sit on either side of the change: before 4 even random bytes go through the
    // compressor, from 4 on they are kept as they are.
    for (uint8_t version : {2, 3, 4, 6})
    {
        PakFileWriter writer;
        // Must come before the first AddEntry, which compresses for the version then in force.
        ASSERT_TRUE(writer.SetVersion(version));
        std::string noise = RandomBytes(10001, 9), small = RandomBytes(100, 10), text = Compressible(5000);
        ASSERT_TRUE(writer.AddEntry(String("noise"), noise.data(), uint32_t(noise.size())));
        ASSERT_TRUE(writer.AddEntry(String("small"), small.data(), uint32_t(small.size())));
        ASSERT_TRUE(writer.AddEntry(String("text"), text.data(), uint32_t(text.size())));
        EXPECT_EQ(writer.IsEntryStored(0), version >= 4);
        // A hundred random bytes are stored as well, so the decision depends on whether
        // compression helps and not on a minimum length.
        EXPECT_EQ(writer.IsEntryStored(1), version >= 4);
        EXPECT_FALSE(writer.IsEntryStored(2));
    }
}

TEST_F(PakFileTest, EmptyPackAndEmptyFile)
{
    std::string path = WritePack({}, 6);
    PakFile     pack;
    String      gameName("Games/");
    ASSERT_TRUE(OpenAndEnable(pack, path, &gameName));
    EXPECT_EQ(pack.GetEntryCount(), 0u);
    EXPECT_EQ(std::string(gameName.Chars()), "Games/"); // no game entry: unchanged
    Buffer   out;
    uint32_t size = 0;
    EXPECT_FALSE(pack.OpenFile(String("Games/Demo.gam"), &out, size, 0, 0));
    // A pack with no entries is valid, unlike the zero-byte file below, which has no header to
    // read.
    EXPECT_TRUE(pack.Validate(String(path.c_str()), false, 0, true));

    std::string empty = dir.File("empty.dvk");
    WriteBytes(empty, "");
    EXPECT_FALSE(PakFile().Open(String(empty.c_str()), false, nullptr, String("gam"), 0, nullptr, false));
    EXPECT_FALSE(PakFile().Validate(String(empty.c_str()), false, 0, true));
    EXPECT_FALSE(PakFile().Open(String(dir.File("missing.dvk").c_str()), false, nullptr, String("gam"), 0, nullptr, false));
    // With no path at all, Open fails in the same way as for a missing file.
    EXPECT_FALSE(PakFile().Open(String(), false, nullptr, String("gam"), 0, nullptr, false));
}

TEST_F(PakFileTest, LookupsNeedTheEnabledFlagAndNormaliseOnce)
{
    std::string path = WritePack({{"Models/Car/Car.msh", "mesh"}, {"Folder", "plain"}}, 6);
    PakFile     pack;
    ASSERT_TRUE(pack.Open(String(path.c_str()), false, nullptr, String("gam"), 0, nullptr, false));
    Buffer   out;
    uint32_t size = 0, stored = 0;
    // The entry exists, and only the enabled flag stands in the way.
    EXPECT_FALSE(pack.OpenFile(String("Folder"), &out, size, 0, 0));
    pack.SetEnabled(true);

    // Without an output buffer the call fails even for an entry that can be found.
    EXPECT_FALSE(pack.OpenFile(String("Folder"), nullptr, size, 0, 0));
    // Backslashes count as slashes, also when both occur in one path. Each pass reuses the same
    // buffer and still expects just "mesh", so reading a whole entry replaces what the buffer
    // held.
    for (const char* form : {"Models/Car/Car.msh", "Models\\Car\\Car.msh", "Models/Car\\Car.msh"})
    {
        SCOPED_TRACE(form);
        ASSERT_TRUE(pack.OpenFile(String(form), &out, size, 0, 0));
        EXPECT_EQ(ToString(out), "mesh");
        EXPECT_TRUE(pack.GetEntrySizes(String(form), stored, size));
        EXPECT_NE(pack.GetEntryCRC(String(form)), 0u);
    }
    EXPECT_TRUE(pack.OpenFile(String("Folder/"), &out, size, 0, 0));
    EXPECT_FALSE(pack.OpenFile(String("Folder//"), &out, size, 0, 0)); // one trailing "/" only
    // Letter case is significant.
    EXPECT_FALSE(pack.OpenFile(String("models/car/car.msh"), &out, size, 0, 0));

    // The data path is not part of an entry's key.
    Kernel::GetInstance().SetDataPath(String("/opt/game"));
    // The data path is set without a trailing slash, so the separator after it has to be dropped
    // together with the prefix. The next call shows that the remainder still has its backslashes
    // converted.
    EXPECT_TRUE(pack.OpenFile(String("/opt/game/Models/Car/Car.msh"), &out, size, 0, 0));
    EXPECT_TRUE(pack.OpenFile(String("/opt/game/Models\\Car\\Car.msh"), &out, size, 0, 0));
    EXPECT_NE(pack.GetEntryCRC(String("/opt/game/Folder")), 0u);
    Buffer scratch, output;
    scratch.Reserve(64);
    output.Reserve(64);
    EXPECT_TRUE(pack.ReadEntry(String("/opt/game/Folder"), scratch, output, 0, 0));
    // The preloader's read takes paths as the file manager hands them: no second look.
    EXPECT_FALSE(pack.ReadEntry(String("Models\\Car\\Car.msh"), scratch, output, 0, 0));
}

TEST_F(PakFileTest, SlicesFromVersionFiveOn)
{
    std::string noise = RandomBytes(10001, 4);
    for (uint8_t version : {5, 6})
    {
        SCOPED_TRACE(int(version));
        std::string text = Compressible(10001);
        std::string path = WritePack({{"Movies/Intro.ogv", noise}, {"Empty.txt", ""}, {"Movies/Still.ogv", text}}, version);
        PakFile     pack;
        ASSERT_TRUE(OpenAndEnable(pack, path));
        String   name("Movies/Intro.ogv");
        Buffer   out;
        uint32_t size = 0;
        // The reported size is that of the whole entry, 10001, although only 4196 bytes are
        // delivered. A caller can thus learn from the first slice how much is still to come.
        ASSERT_TRUE(pack.OpenFile(name, &out, size, 0, 4196));
        EXPECT_EQ(size, noise.size());
        EXPECT_EQ(ToString(out), noise.substr(0, 4196));
        // Slices with a later start are appended to the buffer, so three calls in sequence rebuild
        // the file.
        ASSERT_TRUE(pack.OpenFile(name, &out, size, 4196, 3000));
        // A request past the end is shortened: 10001 - 7196 leaves 2805 bytes.
        ASSERT_TRUE(pack.OpenFile(name, &out, size, 7196, 0x80000));
        EXPECT_EQ(ToString(out), noise);
        // A start exactly at the end leaves nothing to deliver and counts as failure, which is how
        // a streaming loop can tell it is done.
        EXPECT_FALSE(pack.OpenFile(name, &out, size, uint32_t(noise.size()), 10));
        // A length of 0 means the whole entry only together with a start of 0.
        EXPECT_FALSE(pack.OpenFile(name, &out, size, 100, 0));

        // A slice starting inside the scrambled prefix comes back plain as well.
        out.Empty(false);
        // The buffer was emptied first, since this slice would otherwise be added to the full
        // file.
        ASSERT_TRUE(pack.OpenFile(name, &out, size, 100, 50));
        EXPECT_EQ(ToString(out), noise.substr(100, 50));
        // An empty entry opens as a whole but has no slice to give.
        EXPECT_FALSE(pack.OpenFile(String("Empty.txt"), &out, size, 0, 100));

        Buffer scratch, output;
        scratch.Reserve(uint32_t(noise.size()));
        output.Reserve(uint32_t(noise.size()));
        ASSERT_TRUE(pack.ReadEntry(name, scratch, output, 0, 5000));
        EXPECT_EQ(ToString(output), noise.substr(0, 5000));
        // Unlike OpenFile, ReadEntry replaces the output with each slice: the result is the last
        // 5001 bytes alone, not the whole file.
        ASSERT_TRUE(pack.ReadEntry(name, scratch, output, 5000, 0x80000));
        EXPECT_EQ(ToString(output), noise.substr(5000));

        // A compressed entry has no slices of its own bytes: the first request gives it whole,
        // decoded, and there is nothing after it.
        String still("Movies/Still.ogv");
        out.Empty(false);
        ASSERT_TRUE(pack.OpenFile(still, &out, size, 0, 100));
        // The limit of 100 has no effect on a compressed entry, so callers must be ready for the
        // full size.
        EXPECT_EQ(size, text.size());
        EXPECT_TRUE(ToString(out) == text);
        EXPECT_FALSE(pack.OpenFile(still, &out, size, 100, 50));
        ASSERT_TRUE(pack.ReadEntry(still, scratch, output, 0, 5000));
        EXPECT_TRUE(ToString(output) == text);
        EXPECT_FALSE(pack.ReadEntry(still, scratch, output, 5000, 100));
    }

    // Before version 5 a slice request reads the whole entry.
    std::string path = WritePack({{"Movies/Intro.ogv", noise}}, 4);
    PakFile     pack;
    ASSERT_TRUE(OpenAndEnable(pack, path));
    Buffer   out;
    uint32_t size = 0;
    ASSERT_TRUE(pack.OpenFile(String("Movies/Intro.ogv"), &out, size, 0, 100));
    EXPECT_EQ(ToString(out), noise);
}

// Damages entry data while leaving the directory intact, then checks that opening still works and
// that each read fails on its own.
TEST_F(PakFileTest, CorruptedEntryIsReportedAndThePackStaysUsable)
{
    for (uint8_t version : {6, 4, 3, 2})
    {
        SCOPED_TRACE(int(version));
        std::vector<TestPackFile> files = {{"Games/Demo.gam", Compressible(20000)}, {"Sounds/Noise.raw", RandomBytes(9000, 5)}};
        std::string               bytes = BuildTestPack(files, version);
        // Damage the last stored byte of each entry.
        PakFile probe;
        // Opened only to learn offsets and stored sizes; it is never enabled, as GetEntryAt needs
        // no lookup.
        ASSERT_TRUE(probe.OpenFromMemory(BytesBuffer(bytes), false, nullptr, String("gam"), 0, nullptr));
        uint32_t dataStart = 0;
        // Bytes 21 to 24 of the header hold the start of the data area, which entry offsets are
        // relative to.
        std::memcpy(&dataStart, &bytes[21], 4);
        for (uint32_t i = 0; i < probe.GetEntryCount(); ++i)
        {
            const PakEntry& e = probe.GetEntryAt(i);
            // Scrambling is an XOR, so flipping a bit in the file flips the same bit in the
            // decoded byte, whether or not this byte is scrambled. Both entries are non-empty,
            // which the -1 requires.
            bytes[dataStart + e.offset + e.storedSize - 1] ^= 0x40;
        }
        std::string path = dir.File("damaged.dvk");
        WriteBytes(path, bytes);
        // The last argument decides the depth: false stops at header and directory, true also
        // checks the data of the entries.
        EXPECT_TRUE(PakFile().Validate(String(path.c_str()), false, 0, false));
        EXPECT_FALSE(PakFile().Validate(String(path.c_str()), false, 0, true));

        PakFile pack;
        ASSERT_TRUE(OpenAndEnable(pack, path));
        for (const TestPackFile& f : files)
        {
            LogCapture log;
            // The counter runs on through the whole process, so only differences from this reading
            // mean anything.
            uint32_t   errors = Kernel::GetInstance().GetDataErrorCount();
            Buffer     out;
            uint32_t   size = 0;
            EXPECT_FALSE(pack.OpenFile(String(f.path.c_str()), &out, size, 0, 0));
            EXPECT_TRUE(log.Contains("PakFile::OpenFile : Open file CRC Check failed"));
            EXPECT_EQ(Kernel::GetInstance().GetDataErrorCount(), errors + 1);

            Buffer scratch, output;
            // Large enough for either entry, so that a failure below cannot come from lack of
            // room.
            scratch.Reserve(30000);
            output.Reserve(30000);
            // OpenFile has just logged its message, which would hide whether ReadEntry stays
            // silent.
            log.Clear();
            EXPECT_FALSE(pack.ReadEntry(String(f.path.c_str()), scratch, output, 0, 0));
            EXPECT_TRUE(log.Entries().empty());
            // Silent does not mean uncounted: ReadEntry raises the error count too.
            EXPECT_EQ(Kernel::GetInstance().GetDataErrorCount(), errors + 2);
        }
    }
}

// The counterpart to the previous test: here the CRC agrees with the damaged bytes, so the fault
// must be caught while inflating and gets a different message.
TEST_F(PakFileTest, DamagedStreamWithMatchingCRCGivesTheDecompressionMessage)
{
    for (uint8_t version : {6, 3, 2})
    {
        SCOPED_TRACE(int(version));
        RawPack raw;
        raw.version = version;
        std::string stream = Zlib(Compressible(5000));
        stream[stream.size() / 2] ^= 0x55;
        // Cutting three bytes also breaks into the four-byte checksum that ends a zlib stream.
        // Both changes are made before Build takes the CRC.
        stream.resize(stream.size() - 3);
        raw.entries.push_back({"Broken.txt", stream, 5000});
        // A tiny entry that claims an impossible size is refused before anything is reserved.
        raw.entries.push_back({"Huge.txt", Zlib("x"), 0xFFFFFFF0u});
        std::string path = WriteRaw(raw);
        PakFile     pack;
        ASSERT_TRUE(OpenAndEnable(pack, path));
        for (const char* name : {"Broken.txt", "Huge.txt"})
        {
            LogCapture log;
            uint32_t   errors = Kernel::GetInstance().GetDataErrorCount();
            Buffer     out;
            uint32_t   size = 0;
            EXPECT_FALSE(pack.OpenFile(String(name), &out, size, 0, 0)) << name;
            EXPECT_TRUE(log.Contains("PakFile::OpenFile : decompression failed, file has been corrupted")) << name;
            EXPECT_EQ(Kernel::GetInstance().GetDataErrorCount(), errors + 1);
            // One MiB is far above the 5000 bytes of the first entry and far below the nearly 4
            // GiB the second one claims, so a buffer reserved on the strength of the claim would
            // show up here.
            EXPECT_LT(out.GetCapacity(), 1u << 20);
        }
    }
}

TEST_F(PakFileTest, StoredEntriesOfAnyLengthAndEmptyEntries)
{
    // Stored entries at and below the scrambled prefix: both scramble forms coincide, and the
    // equal sizes tell that the bytes are not a compressed stream.
    for (size_t n : {size_t(1), size_t(4095), size_t(4096), size_t(4097)})
    {
        SCOPED_TRACE(n);
        RawPack raw;
        raw.version = 4;
        std::string bytes = RandomBytes(n, uint32_t(n));
        raw.entries.push_back({"Stored.bin", bytes, uint32_t(n), 0, true});
        // Empty.bin and Lying.bin add no data, so both have an offset equal to the end of the data
        // area, which the reader must accept.
        raw.entries.push_back({"Empty.bin", "", 0});
        raw.entries.push_back({"Lying.bin", "", 10}); // nothing stored, yet a size
        PakFile pack;
        ASSERT_TRUE(OpenAndEnable(pack, WriteRaw(raw)));
        Buffer   out;
        uint32_t size = 0;
        ASSERT_TRUE(pack.OpenFile(String("Stored.bin"), &out, size, 0, 0));
        EXPECT_EQ(ToString(out), bytes);
        EXPECT_EQ(size, n);

        // A zero stored size reads as empty, not as the rest of the file.
        out.Append(3, "old");
        // The three bytes put in beforehand must be gone afterwards: success with an empty entry
        // clears the buffer.
        ASSERT_TRUE(pack.OpenFile(String("Empty.bin"), &out, size, 0, 0));
        EXPECT_EQ(out.GetSize(), 0u);
        EXPECT_EQ(size, 0u);
        Buffer scratch, output;
        // Neither buffer has been given any capacity, and an empty entry needs none.
        EXPECT_TRUE(pack.ReadEntry(String("Empty.bin"), scratch, output, 0, 0));
        EXPECT_EQ(output.GetSize(), 0u);

        LogCapture log;
        // Nothing stored cannot yield ten bytes. This is reported as a CRC failure, not as a
        // failed decompression.
        EXPECT_FALSE(pack.OpenFile(String("Lying.bin"), &out, size, 0, 0));
        EXPECT_TRUE(log.Contains("PakFile::OpenFile : Open file CRC Check failed"));
    }
}

TEST_F(PakFileTest, CompressedEntryAsLongAsItsContentInflates)
{
    // Other writers may keep a zlib stream that came out exactly as long as its content: the
    // equal sizes then say nothing, and the bytes decide. A search finds such contents, one
    // within the scrambled prefix and one beyond it.
    auto equalLengthContent = [](size_t n) {
        // The compressible head of 60 to 139 bytes saves some space and the random tail costs a
        // little overhead. Varying both with the seed lets the two cancel out for some content,
        // which is then returned.
        for (uint32_t seed = 0; seed < 4000; ++seed)
        {
            std::string content = Compressible(60 + seed % 80);
            content += RandomBytes(n - content.size(), seed);
            if (Zlib(content).size() == n) return content;
        }
        // An empty result marks a failed search, and the length assertion at the caller then stops
        // the test instead of letting it run on unsuitable data.
        return std::string();
    };
    for (size_t n : {size_t(1000), size_t(6000)})
    {
        SCOPED_TRACE(n);
        std::string content = equalLengthContent(n);
        ASSERT_EQ(content.size(), n);
        // A stored entry whose first bytes happen to look like a zlib header stays stored.
        std::string lookalike = "\x78\xDA" + RandomBytes(n - 2, 7);
        // Read as one number, 0x78DA is 30938 = 31 * 998, so the pair passes zlib's header check
        // and the reader cannot decide by the header alone.
        RawPack     raw;
        raw.entries.push_back({"Packed.bin", Zlib(content), uint32_t(n)});
        // Only this entry is marked storedAsIs. At 6000 bytes the two entries are therefore
        // scrambled differently, the packed one throughout and this one in its prefix, and the
        // reader has to find out which form applies. At 1000 bytes the forms coincide.
        raw.entries.push_back({"Lookalike.bin", lookalike, uint32_t(n), 0, true});
        std::string path = WriteRaw(raw);
        EXPECT_TRUE(PakFile().Validate(String(path.c_str()), false, 0, true));
        PakFile pack;
        ASSERT_TRUE(OpenAndEnable(pack, path));
        const struct
        {
            const char*        name;
            const std::string& bytes;
        } expected[] = {{"Packed.bin", content}, {"Lookalike.bin", lookalike}};
        for (const auto& e : expected)
        {
            Buffer   out;
            uint32_t size = 0;
            ASSERT_TRUE(pack.OpenFile(String(e.name), &out, size, 0, 0)) << e.name;
            EXPECT_EQ(ToString(out), e.bytes) << e.name;
            EXPECT_EQ(size, n) << e.name;
            Buffer scratch, output;
            scratch.Reserve(uint32_t(n));
            output.Reserve(uint32_t(n));
            ASSERT_TRUE(pack.ReadEntry(String(e.name), scratch, output, 0, 0)) << e.name;
            EXPECT_EQ(ToString(output), e.bytes) << e.name;
        }
    }
}

// Writes the same pack with three forms of check value and opens each with a plain and a variant
// reader.
TEST_F(PakFileTest, CheckValueForms)
{
    std::vector<TestPackFile> files = {{"Games/Demo.gam", "game"}};
    for (uint8_t version : {0, 1, 2, 6})
    {
        SCOPED_TRACE(int(version));
        // Form 0 is the plain check value, 1 the variant, 2 the second form.
        for (int form = 0; form < 3; ++form)
        {
            PakFileWriter writer;
            writer.SetVersion(version);
            writer.SetVariant(form == 1);
            writer.SetSecondForm(form == 2);
            ASSERT_TRUE(writer.AddEntry(String("Games/Demo.gam"), "game", 4));
            std::string path = dir.File("form.dvk");
            ASSERT_TRUE(writer.Write(path.c_str()));
            String p(path.c_str());

            PakFile plain, variant;
            bool    plainOpens = plain.Open(p, false, nullptr, String("gam"), 0, nullptr, false);
            bool    variantOpens = variant.Open(p, true, nullptr, String("gam"), 0, nullptr, false);
            // The oldest packs are not checked at all.
            EXPECT_EQ(plainOpens, version <= 1 || form != 1);
            // From version 2 on the variant reader accepts form 1 alone, and the plain reader
            // takes forms 0 and 2. In version 6, form 2 thus opens plain but not as variant; in
            // version 1 all combinations open.
            EXPECT_EQ(variantOpens, version <= 1 || form == 1);
            // Validate has to agree with Open on each combination.
            EXPECT_EQ(PakFile().Validate(p, false, 0, true), plainOpens);
            EXPECT_EQ(PakFile().Validate(p, true, 0, true), variantOpens);
            // Nothing is expected of IsSecondForm for versions 0 and 1 in this form, since their
            // check value is not examined.
            if (version >= 2 && form == 2)
            {
                EXPECT_TRUE(plain.IsSecondForm());
            }
            if (form == 0)
            {
                EXPECT_FALSE(plain.IsSecondForm());
            }
        }
    }
}

TEST_F(PakFileTest, HeaderAndDirectoryFieldsAreBoundsChecked)
{
    // The base is a correct single entry, and each case below changes one thing, so a refusal can
    // be traced to that field.
    RawEntry entry{"Games/Demo.gam", Zlib("game"), 4};
    struct Case
    {
        const char* what;
        RawPack     pack;
        bool        opens;
    };
    std::vector<Case> cases;
    // Works on a fresh RawPack each time, so changes never carry over from one case to the next.
    auto make = [&](const char* what, bool opens, auto change) {
        RawPack raw;
        raw.entries = {entry};
        change(raw);
        cases.push_back({what, raw, opens});
    };
    // The control: if this pack did not open, the refusals below would prove nothing.
    make("as written", true, [](RawPack&) {});
    make("check value wrong", false, [](RawPack& r) { r.breakCheck = true; });
    make("data start inside the header", false, [](RawPack& r) { r.dataStart = 10; });
    make("data start beyond the file", false, [](RawPack& r) { r.dataStart = 100000; });
    // The count must be measured against the directory's length before it is used to size or walk
    // anything.
    make("count beyond what the directory holds", false, [](RawPack& r) { r.count = 0x7FFFFFFF; });
    // The directory ends after one record, so the second would have to be read from entry data.
    make("count of one more record", false, [](RawPack& r) { r.count = 2; });
    // The data area is exactly as long as the one entry, so moving it by a single byte makes it
    // end one byte past the file.
    make("entry beyond the file", false, [](RawPack& r) { r.entries[0].offset = 1; });
    make("stored size beyond the file", false, [](RawPack& r) { r.entries[0].storedSize = 0xFFFFFFFF; });
    // The header alone is longer than 16 bytes, so adding the data start to 0xFFFFFFF0 in 32 bits
    // comes back round to a small number that looks valid, as 0xFFFFFFF0 + 20 gives 4. The sum has
    // to be compared without wrapping.
    make("offset wraps in 32 bits", false, [](RawPack& r) { r.entries[0].offset = 0xFFFFFFF0; });
    make("path longer than the directory", false, [](RawPack& r) { r.entries[0].pathLength = 0x7FFFFFF0; });
    // The path has 14 characters. At 15 it swallows the first byte of the offset, and the fields
    // after it run one byte past the directory.
    make("path one byte too long", false, [](RawPack& r) { r.entries[0].pathLength = 15; });
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string bytes = c.pack.Build();
        std::string path = dir.File("bounds.dvk");
        WriteBytes(path, bytes);
        EXPECT_EQ(PakFile().Open(String(path.c_str()), false, nullptr, String("gam"), 0, nullptr, false), c.opens);
        // The data check is off, so Validate must refuse on header and directory alone, just as
        // Open does.
        EXPECT_EQ(PakFile().Validate(String(path.c_str()), false, 0, false), c.opens);
        PakFile memory;
        EXPECT_EQ(memory.OpenFromMemory(BytesBuffer(bytes), false, nullptr, String("gam"), 0, nullptr), c.opens);
    }
}

TEST_F(PakFileTest, InMemoryFlagFromTheFileIsIgnored)
{
    RawPack raw;
    raw.entries.push_back({"Games/Demo.gam", Zlib(Compressible(1000)), 1000, uint16_t(PakFile::kFlagInMemory | PakFile::kFlagContentIdentity)});
    PakFile pack;
    ASSERT_TRUE(OpenAndEnable(pack, WriteRaw(raw)));
    // Only the in-memory bit is removed, and the other flag written to the file survives. A reader
    // that cleared the whole field would fail here.
    EXPECT_EQ(pack.GetEntryAt(0).flags, PakFile::kFlagContentIdentity);
    Buffer   out;
    uint32_t size = 0;
    ASSERT_TRUE(pack.OpenFile(String("Games/Demo.gam"), &out, size, 0, 0));
    EXPECT_EQ(ToString(out), Compressible(1000));
}

TEST_F(PakFileTest, GameEntryIsTheGamFileUnderTheGamesFolder)
{
    struct Case
    {
        // Paths in pack order. The cases mix real game files with near misses: wrong folder,
        // missing dot, missing name.
        std::vector<std::string> paths;
        const char*              name;
    } cases[] = {
        {{"Data/Histogram", "Games/Demo.gam"}, "Demo"},
        {{"Games/program", "Other/X.gam", "Games/Level.gam"}, "Level"},
        {{"Games/.gam", "Gamesgam"}, "Games/"}, // no name, or no folder: not a game file
        {{"Games/Sub/Deep.gam"}, "Sub/Deep"},
    };
    for (const Case& c : cases)
    {
        std::vector<TestPackFile> files;
        for (const std::string& p : c.paths) files.push_back({p, "x"});
        std::string path = WritePack(files, 6);
        PakFile     pack;
        // On entry this is the folder to search. A match replaces it with the path less folder and
        // extension, so "Games/Sub/Deep.gam" gives "Sub/Deep"; without a match it stays as it was.
        String      gameName("Games/");
        ASSERT_TRUE(OpenAndEnable(pack, path, &gameName));
        EXPECT_EQ(std::string(gameName.Chars()), c.name);
    }
}

TEST_F(PakFileTest, WriterRefusesWhatTheReaderWouldLose)
{
    PakFileWriter writer;
    EXPECT_TRUE(writer.AddEntry(String("Games/Demo.gam"), "a", 1));
    // A pack may hold one game file. The next line shows that the same extension is accepted
    // outside the games folder.
    EXPECT_FALSE(writer.AddEntry(String("Games/Other.gam"), "b", 1));
    EXPECT_TRUE(writer.AddEntry(String("Backup/Other.gam"), "b", 1));
    // A path can be used once, even with different content.
    EXPECT_FALSE(writer.AddEntry(String("Games/Demo.gam"), "c", 1));
    EXPECT_FALSE(writer.AddEntry(String(), "c", 1));
    EXPECT_FALSE(writer.SetVersion(3)); // entries are already compressed for the current version

    // Two different paths with the same CRC-32.
    std::string a = "plumless", b = "buckeroo";
    // Guards the premise: if these two did not collide under this CRC, the refusal below would
    // have some other cause.
    ASSERT_EQ(CRC32::ComputeString(a.c_str(), 0), CRC32::ComputeString(b.c_str(), 0));
    EXPECT_TRUE(writer.AddEntry(String(a.c_str()), "1", 1));
    EXPECT_FALSE(writer.AddEntry(String(b.c_str()), "2", 1));
    // The accepted ones are the game file, the backup and the first of the colliding pair; refused
    // calls leave no trace in the count.
    EXPECT_EQ(writer.GetEntryCount(), 3u);
}

// ReadEntry treats the capacity of both buffers as a hard limit and fails instead of growing them.
TEST_F(PakFileTest, ReadEntryRespectsCallerCapacities)
{
    std::string text = Compressible(5000);
    std::string path = WritePack({{"Text.txt", text}}, 6);
    PakFile     pack;
    ASSERT_TRUE(OpenAndEnable(pack, path));
    uint32_t stored = 0, size = 0;
    ASSERT_TRUE(pack.GetEntrySizes(String("Text.txt"), stored, size));
    Buffer scratch, output;
    // One byte short for the stored form, while the output is large enough, so the scratch buffer
    // alone is at fault.
    scratch.Reserve(stored - 1);
    output.Reserve(size);
    EXPECT_FALSE(pack.ReadEntry(String("Text.txt"), scratch, output, 0, 0));
    scratch.Reserve(stored);
    // Now the roles are swapped: scratch fits and the output is lowered to one byte less than the
    // content needs.
    output.SetCapacity(size - 1);
    EXPECT_FALSE(pack.ReadEntry(String("Text.txt"), scratch, output, 0, 0));
    output.Reserve(size);
    // The refused attempts have done no lasting harm: with enough room the same pack delivers the
    // entry.
    ASSERT_TRUE(pack.ReadEntry(String("Text.txt"), scratch, output, 0, 0));
    EXPECT_EQ(ToString(output), text);
}

TEST_F(PakFileTest, ReadsFromTwoThreadsHoldTheIOMutex)
{
    std::vector<TestPackFile> files;
    // The lengths differ from 20000 to 27000, so bytes from a mixed-up read could not pass for the
    // right file.
    for (int i = 0; i < 8; ++i) files.push_back({"File" + std::to_string(i), Compressible(20000 + 1000 * i)});
    std::string path = WritePack(files, 6);
    Mutex       io;
    io.Init();
    PakFile pack;
    // Set before Open, so the pack has the mutex before any thread can read through it.
    pack.SetIOMutex(&io);
    ASSERT_TRUE(OpenAndEnable(pack, path));
    // Atomic because both threads add to it; the verdict is left to the main thread after the
    // joins.
    std::atomic<int> failures(0);
    auto             reader = [&](int start) {
        for (int round = 0; round < 40; ++round)
        {
            // The threads start three files apart and wrap round after eight, so each reads each
            // file five times in its 40 rounds. Name, buffer and size are local, which leaves the
            // pack as the shared object that is being tested.
            const TestPackFile& f = files[(start + round) % files.size()];
            Buffer              out;
            uint32_t            size = 0;
            if (!pack.OpenFile(String(f.path.c_str()), &out, size, 0, 0) || ToString(out) != f.bytes) ++failures;
        }
    };
    std::thread a(reader, 0), b(reader, 3);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    // The pack still refers to the mutex, so it is closed explicitly before Destroy; its
    // destructor would run too late for that.
    pack.Close();
    io.Destroy();
}

TEST_F(PakFileTest, PackInsideALargerFile)
{
    std::vector<TestPackFile> files = {{"Games/Demo.gam", Compressible(3000)}, {"Noise", RandomBytes(5000, 8)}};
    // 1003 is not a multiple of four, so a reader that counted the key phase from the start of the
    // container instead of the pack would decode nonsense.
    std::string               prefix(1003, 'P');
    std::string               path = dir.File("container.bin");
    WriteBytes(path, prefix + BuildTestPack(files, 6));
    for (bool memory : {false, true})
    {
        PakFile pack;
        String  gameName("Games/");
        ASSERT_TRUE(pack.Open(String(path.c_str()), false, &gameName, String("gam"), 1003, nullptr, memory));
        pack.SetEnabled(true);
        EXPECT_EQ(std::string(gameName.Chars()), "Demo");
        for (const TestPackFile& f : files)
        {
            Buffer   out;
            uint32_t size = 0;
            ASSERT_TRUE(pack.OpenFile(String(f.path.c_str()), &out, size, 0, 0));
            EXPECT_EQ(ToString(out), f.bytes);
        }
    }
    EXPECT_TRUE(PakFile().Validate(String(path.c_str()), false, 1003, true));
    // One byte early, the header begins with a 'P' from the prefix and all fields are shifted, so
    // the pack is refused.
    EXPECT_FALSE(PakFile().Open(String(path.c_str()), false, nullptr, String("gam"), 1002, nullptr, false));
    BytesBuffer image(prefix + BuildTestPack(files, 6));
    PakFile memory;
    // The start offset applies to an image in memory as it does to a file.
    ASSERT_TRUE(memory.OpenFromMemory(image, false, nullptr, String("gam"), 1003, nullptr));
    memory.SetEnabled(true);
    Buffer   out;
    uint32_t size = 0;
    ASSERT_TRUE(memory.OpenFile(String("Noise"), &out, size, 0, 0));
    EXPECT_EQ(ToString(out), files[1].bytes);
}

TEST_F(PakFileTest, ValidateFindsPathsBelowTheDataPath)
{
    std::string path = WritePack({{"A", "a"}}, 6);
    // From here on the bare name game6.dvk can only be found by way of the data path.
    Kernel::GetInstance().SetDataPath(String(dir.Path().c_str()));
    // Validation is silent: its probe of the pack logs no line of an open pack's close.
    LogCapture log;
    EXPECT_TRUE(PakFile().Validate(String("game6.dvk"), false, 0, true));
    EXPECT_TRUE(PakFile().Validate(String("game6.dvk"), false, 0, false));
    EXPECT_FALSE(PakFile().Validate(String("other.dvk"), false, 0, true));
    EXPECT_FALSE(PakFile().Validate(String(), false, 0, true));
    // The streamed text is evaluated only when the expectation fails, so front() is never called
    // on an empty list.
    EXPECT_TRUE(log.Entries().empty()) << log.Entries().front().text;
}

TEST_F(PakFileTest, CloseLogsOnlyForFiles)
{
    std::string path = WritePack({{"A", "a"}}, 6);
    LogCapture  log;
    {
        // The inner block makes the destructor close the pack while the log is still being
        // captured; Close is never called directly.
        PakFile pack;
        ASSERT_TRUE(OpenAndEnable(pack, path));
    }
    EXPECT_TRUE(log.Contains("Closed PAK '" + path + "'"));
    // Without this the line from the first pack would still be there, and the check at the end
    // would fail.
    log.Clear();
    {
        PakFile pack;
        ASSERT_TRUE(OpenAndEnable(pack, path, nullptr, true));
        Buffer   out;
        uint32_t size = 0;
        // The pack is really used before it closes, so the missing log line is not due to a pack
        // that never opened.
        EXPECT_TRUE(pack.OpenFile(String("A"), &out, size, 0, 0));
        EXPECT_TRUE(pack.IsInMemory());
    }
    EXPECT_FALSE(log.ContainsSubstring("Closed PAK"));
}
