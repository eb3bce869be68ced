#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Core/PakPluginExtractor.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Compression.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace
{
bool g_pluginExtraction   = true;
bool g_pluginsPreinstalled = false;

const char* const kCRCFailedMessage    = "PakFile::OpenFile : Open file CRC Check failed";
const char* const kInflateFailedMessage = "PakFile::OpenFile : decompression failed, file has been corrupted";

// Scratch blocks up to this size stay with their thread between entry reads.
const uint32_t kKeptScratchSize = 0x400000;

// NRV2B has no hard limit; streams as its compressor writes them stay below 1:700, so this
// leaves ample room while keeping a tiny entry from claiming gigabytes.
const uint64_t kUCLMaxRatio = 8192;

uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t ReadU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// A zlib stream's two header bytes: deflate with a window of at most 32 KB, no preset
// dictionary, and the check bits that make the pair a multiple of 31.
bool IsZlibHeader(const uint8_t* p, uint32_t size)
{
    return size >= 2 && (p[0] & 0x0F) == 8 && (p[0] >> 4) <= 7 && (p[1] & 0x20) == 0 && ((p[0] << 8) | p[1]) % 31 == 0;
}

uint64_t GetContainerSize(FILE* file)
{
    if (fseeko(file, 0, SEEK_END) != 0) return 0;
    off_t end = ftello(file);
    return end < 0 ? 0 : uint64_t(end);
}

// Entry reads go straight to the file descriptor: one system call per read, with no copy
// through the stream's buffer.
bool ReadAt(FILE* file, uint64_t position, uint32_t count, uint8_t* target)
{
    if (count == 0) return true;
    if (!file) return false;
    int fd = fileno(file);
    while (count)
    {
        ssize_t n = pread(fd, target, count, off_t(position));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        target += n;
        position += uint64_t(n);
        count -= uint32_t(n);
    }
    return true;
}

// Reads count bytes at position into buffer, replacing its contents. A count of 0 gives an
// empty buffer: nothing is read, and in particular not "the rest of the file".
bool ReadIntoBuffer(FILE* file, uint64_t position, uint32_t count, Buffer& buffer)
{
    buffer.Empty(false);
    if (count == 0) return true;
    if (!buffer.Reserve(count)) return false;
    buffer.SetSize(count);
    if (ReadAt(file, position, count, buffer.GetData())) return true;
    buffer.Empty(false);
    return false;
}

// Holds the pack I/O mutex when the pack was given one.
class IOLock
{
public:
    explicit IOLock(Mutex* mutex) : m_mutex(mutex)
    {
        if (m_mutex) m_mutex->Lock();
    }
    ~IOLock()
    {
        if (m_mutex) m_mutex->Unlock();
    }
    IOLock(const IOLock&) = delete;
    IOLock& operator=(const IOLock&) = delete;

private:
    Mutex* m_mutex;
};

// A directory record while the directory is parsed.
struct ParsedRecord
{
    PakEntry entry;
    uint32_t key;
    bool     dropped;
};
}

// ------------------------------------------------------------------------------------------

PakFile::PakFile()
    : m_file(nullptr), m_version(kDefaultVersion), m_key(0), m_baseOffset(0), m_dataStart(0), m_directoryLength(0),
      m_containerSize(0), m_secondForm(false), m_enabled(false), m_hasPlugins(false), m_inMemory(false),
      m_ioMutex(nullptr)
{
    std::memset(m_keyBytes, 0, sizeof(m_keyBytes));
}

PakFile::~PakFile()
{
    Close();
    m_memoryImage.Destroy();
    m_path.Empty();
    m_mountName.Empty();
    m_directory.Empty(true);
}

void PakFile::SetPluginExtraction(bool enabled) { g_pluginExtraction = enabled; }
bool PakFile::GetPluginExtraction() { return g_pluginExtraction; }
void PakFile::SetPluginsPreinstalled(bool preinstalled) { g_pluginsPreinstalled = preinstalled; }
bool PakFile::GetPluginsPreinstalled() { return g_pluginsPreinstalled; }

void PakFile::GetKeyBytes(uint32_t key, uint8_t bytes[4])
{
    for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(key >> (8 * i));
}

uint32_t PakFile::GetCheckValue(uint32_t directoryCRC, bool variant, bool secondForm)
{
    return directoryCRC + (variant ? kVariantConstant : 0u) + (secondForm ? kSecondFormConstant : 0u);
}

uint64_t PakFile::GetInflateLimit(uint32_t storedSize, uint8_t version)
{
    return uint64_t(storedSize) * (version <= 2 ? kUCLMaxRatio : Compression::kMaxInflateRatio) + 64;
}

void PakFile::NormalizePath(String& path)
{
    path.ReplaceChar('\\', '/');
    uint32_t length = path.GetLength();
    if (length && path[length - 1] == '/') path.Remove(length - 1, 1);
}

bool PakFile::IsGameEntryPath(const String& path, const String& folder, const String& suffix, String* name)
{
    // "<folder><name>.<suffix>" with a name of at least one character.
    uint32_t length = path.GetLength(), prefix = folder.GetLength(), tail = suffix.GetLength() + 1;
    if (length <= uint64_t(prefix) + tail) return false;
    if (!path.StartsWith(folder) || !path.EndsWith(suffix)) return false;
    if (path[length - tail] != '.') return false;
    if (name) *name = String::Mid(path, prefix, length - prefix - tail);
    return true;
}

// ------------------------------------------------------------------------------------------
// Opening

void PakFile::Close()
{
    if (FileManager* manager = m_fileManager)
    {
        m_fileManager = nullptr;
        manager->RemovePakFile(this);
    }
    m_directory.Empty(true);
    m_pluginManifests.RemoveAll(true);
    m_memoryImage.Destroy();
    m_inMemory = false;
    if (m_file)
    {
        fclose(m_file);
        m_file = nullptr;
        Log::MessageF(kLogChannelNone, "Closed PAK '%s'", m_path.Chars());
    }
}

bool PakFile::Open(const String& path, bool variant, String* gameName, const String& gameSuffix, uint32_t baseOffset,
                   String* pluginDirectory, bool loadIntoMemory)
{
    Close();
    if (path.IsEmpty()) return false;
    m_path.Assign(path);
    FILE* file = fopen(path.Chars(), "rb");
    if (!file) return false;

    m_baseOffset    = baseOffset;
    m_containerSize = GetContainerSize(file);
    const String gameFolder(gameName ? gameName->Chars() : "");
    uint8_t header[kHeaderSize];
    Buffer  directory;
    bool    ok = uint64_t(baseOffset) + kHeaderSize <= m_containerSize && ReadAt(file, baseOffset, kHeaderSize, header);
    if (ok)
    {
        uint32_t dataStart = ReadU32(header + 21);
        // The data start is untrusted: it must leave room for the header and lie in the file.
        ok = ReadU32(header + 1) == kFormatWord && dataStart >= kHeaderSize &&
             uint64_t(baseOffset) + dataStart <= m_containerSize &&
             ReadIntoBuffer(file, uint64_t(baseOffset) + kHeaderSize, dataStart - kHeaderSize, directory);
    }
    if (ok) ok = ParseDirectory(header, directory, variant, gameName, gameSuffix, pluginDirectory, loadIntoMemory);
    if (ok && loadIntoMemory)
    {
        uint64_t length = m_containerSize - m_dataStart;
        ok         = length < 0xFFFFFFFFull && ReadIntoBuffer(file, m_dataStart, uint32_t(length), m_memoryImage);
        m_inMemory = ok;
    }
    if (ok && !loadIntoMemory)
    {
        m_file = file;
        ExtractPlugins(pluginDirectory, gameFolder, gameName, variant);
        return true;
    }
    fclose(file);
    if (!ok)
    {
        m_directory.Empty(true);
        m_pluginManifests.RemoveAll(true);
        m_memoryImage.Destroy();
    }
    else
        ExtractPlugins(pluginDirectory, gameFolder, gameName, variant);
    return ok;
}

bool PakFile::OpenFromMemory(const Buffer& image, bool variant, String* gameName, const String& gameSuffix,
                             uint32_t baseOffset, String* pluginDirectory)
{
    Close();
    m_path.AssignCString("<memory>");
    m_baseOffset    = baseOffset;
    m_containerSize = image.GetSize();
    if (uint64_t(baseOffset) + kHeaderSize > m_containerSize) return false;
    const uint8_t* header    = image.GetData() + baseOffset;
    uint32_t       dataStart = ReadU32(header + 21);
    if (ReadU32(header + 1) != kFormatWord || dataStart < kHeaderSize ||
        uint64_t(baseOffset) + dataStart > m_containerSize)
        return false;

    const String gameFolder(gameName ? gameName->Chars() : "");
    Buffer       directory;
    if (!image.CopyRangeTo(baseOffset + kHeaderSize, baseOffset + dataStart, directory) ||
        directory.GetSize() != dataStart - kHeaderSize)
        return false;
    if (!ParseDirectory(header, directory, variant, gameName, gameSuffix, pluginDirectory, true))
    {
        m_directory.Empty(true);
        return false;
    }
    // Only the data area is kept; entry offsets index it.
    if (m_dataStart < m_containerSize &&
        !image.CopyRangeTo(uint32_t(m_dataStart), uint32_t(m_containerSize), m_memoryImage))
    {
        m_directory.Empty(true);
        return false;
    }
    m_inMemory = true;
    ExtractPlugins(pluginDirectory, gameFolder, gameName, variant);
    return true;
}

void PakFile::ExtractPlugins(String* pluginDirectory, const String& gameFolder, const String* gameName, bool variant)
{
    if (!pluginDirectory || !m_hasPlugins) return;
    // The directory pass leaves gameName as it was given (the folder) when it found no game.
    String found;
    if (gameName && *gameName != gameFolder) found.Assign(*gameName);
    PakPluginExtractor::Extract(*this, *pluginDirectory, gameFolder, found, variant);
}

bool PakFile::ParseDirectory(const uint8_t* header, Buffer& directory, bool variant, String* gameName,
                             const String& gameSuffix, String* pluginDirectory, bool inMemory)
{
    m_version         = header[0];
    m_key             = ReadU32(header + 13);
    m_dataStart       = uint64_t(m_baseOffset) + ReadU32(header + 21);
    m_directoryLength = directory.GetSize();
    m_secondForm      = false;
    m_hasPlugins      = false;
    GetKeyBytes(m_key, m_keyBytes);
    uint32_t count = ReadU32(header + 17);

    directory.XorWithKey(4, m_keyBytes, 0, m_directoryLength, 0);
    if (m_version >= 2)
    {
        uint32_t crc = CRC32::Compute(m_directoryLength, directory.GetData(), 0);
        if (m_key == GetCheckValue(crc, variant, true) && m_key != GetCheckValue(crc, variant, false))
            m_secondForm = true;
        else if (m_key != GetCheckValue(crc, variant, false))
            return false;
    }
    // Every record takes at least its fixed part: a larger count cannot be true.
    if (count > m_directoryLength / kEntryRecordSize) return false;

    Array<ParsedRecord, kMemoryTagMisc> records;
    records.Reserve(count);
    if (records.GetCapacity() < count) return false;

    String         folder(gameName ? gameName->Chars() : "");
    bool           gameFound = false;
    const uint8_t* bytes     = directory.GetData();
    uint32_t       position  = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t left = m_directoryLength - position;
        if (left < kEntryRecordSize) return false;
        uint32_t nameLength = ReadU32(bytes + position);
        if (nameLength > left - kEntryRecordSize) return false;
        const uint8_t* record = bytes + position + 4;

        uint32_t index = records.AddEmpty();
        if (index == Array<ParsedRecord>::kInvalidIndex) return false;
        ParsedRecord& parsed = records[index];
        PakEntry&     entry  = parsed.entry;
        entry.path.AppendBytes(nameLength, record);
        if (entry.path.GetLength() != nameLength) return false;
        record += nameLength;
        entry.offset     = ReadU32(record);
        entry.storedSize = ReadU32(record + 4);
        entry.size       = ReadU32(record + 8);
        entry.crc        = ReadU32(record + 12);
        // The in-memory flag describes this reader's state, never the file's.
        entry.flags    = uint16_t(ReadU16(record + 16) & ~kFlagInMemory);
        parsed.key     = CRC32::ComputeString(entry.path.Chars(), 0);
        parsed.dropped = false;
        position += kEntryRecordSize + nameLength;

        if (m_dataStart + entry.offset + entry.storedSize > m_containerSize) return false;
        if (inMemory) entry.flags |= kFlagInMemory;
        if (entry.path.StartsWith("Plugins") && entry.path.EndsWith("Manifest.xml"))
        {
            m_pluginManifests.Add(parsed.key);
            m_hasPlugins = true;
        }
        if (gameName && !gameFound && IsGameEntryPath(entry.path, folder, gameSuffix, gameName))
        {
            gameFound = true;
            Log::MessageF(kLogChannelDebug, "Found entry for : %s", gameName->Chars());
        }
    }

    // Keys in order, the first record of a key wins; sorting first lets the table be filled
    // by appending.
    Array<uint32_t, kMemoryTagMisc> order;
    order.Reserve(count);
    if (order.GetCapacity() < count) return false;
    for (uint32_t i = 0; i < count; ++i) order.Add(i);
    std::stable_sort(order.begin(), order.end(),
                     [&records](uint32_t a, uint32_t b) { return records[a].key < records[b].key; });
    for (uint32_t i = 1; i < count; ++i)
        if (records[order[i]].key == records[order[i - 1]].key) records[order[i]].dropped = true;

    if (m_version <= 5)
    {
        // The content CRC identifies an entry unless an earlier entry of the table has the same
        // CRC at another offset.
        Array<uint32_t, kMemoryTagMisc> byCRC;
        byCRC.Reserve(count);
        for (uint32_t i = 0; i < count; ++i)
            if (!records[i].dropped) byCRC.Add(i);
        std::stable_sort(byCRC.begin(), byCRC.end(),
                         [&records](uint32_t a, uint32_t b) { return records[a].entry.crc < records[b].entry.crc; });
        uint32_t firstOffset = 0;
        bool     mixed       = false;
        for (uint32_t i = 0; i < byCRC.GetCount(); ++i)
        {
            PakEntry& entry = records[byCRC[i]].entry;
            bool      first = i == 0 || records[byCRC[i - 1]].entry.crc != entry.crc;
            if (first)
            {
                firstOffset = entry.offset;
                mixed       = false;
            }
            bool identifies = first || (!mixed && entry.offset == firstOffset);
            if (entry.offset != firstOffset) mixed = true;
            entry.flags = identifies ? uint16_t(entry.flags | kFlagContentIdentity)
                                     : uint16_t(entry.flags & ~kFlagContentIdentity);
        }
    }

    m_directory.Empty(true);
    for (uint32_t i = 0; i < count; ++i)
    {
        const ParsedRecord& parsed = records[order[i]];
        if (parsed.dropped) continue;
        if (!m_directory.Add(parsed.key, parsed.entry)) return false;
    }

    if (pluginDirectory && !m_hasPlugins) pluginDirectory->Empty();
    return true;
}

// ------------------------------------------------------------------------------------------
// Lookups

const PakEntry* PakFile::FindEntry(uint32_t key) const { return m_directory.Get(key); }

const PakEntry* PakFile::Lookup(const String& path, bool retry) const
{
    if (!m_enabled) return nullptr;
    const String& dataPath = Kernel::GetInstance().GetDataPath();
    const char*   text     = path.Chars();
    if (!dataPath.IsEmpty() && path.StartsWith(dataPath)) text += dataPath.GetLength();
    uint32_t        key   = CRC32::ComputeString(text, 0);
    const PakEntry* entry = FindEntry(key);
    if (entry || !retry) return entry;

    String normalized(text);
    NormalizePath(normalized);
    uint32_t other = CRC32::ComputeString(normalized.Chars(), 0);
    return other != key ? FindEntry(other) : nullptr;
}

bool PakFile::GetEntrySizes(const String& path, uint32_t& storedSize, uint32_t& size)
{
    const PakEntry* entry = Lookup(path, true);
    if (!entry) return false;
    storedSize = entry->storedSize;
    size       = entry->size;
    return true;
}

uint32_t PakFile::GetEntryCRC(const String& path)
{
    const PakEntry* entry = Lookup(path, true);
    return entry && (entry->flags & kFlagContentIdentity) ? entry->crc : 0;
}

// ------------------------------------------------------------------------------------------
// Reading

bool PakFile::ReadStored(const PakEntry& entry, uint32_t position, uint32_t count, uint8_t* target)
{
    if (count == 0) return true;
    uint64_t start = uint64_t(entry.offset) + position;
    if (uint64_t(position) + count > entry.storedSize) return false;
    IOLock lock(m_ioMutex);
    if (entry.flags & kFlagInMemory)
    {
        if (start + count > m_memoryImage.GetSize()) return false;
        std::memcpy(target, m_memoryImage.GetData() + start, count);
        return true;
    }
    return ReadAt(m_file, m_dataStart + start, count, target);
}

uint32_t PakFile::EntryPhase(const PakEntry& entry) const
{
    // Old packs count the key phase from the directory's first byte, newer ones from the entry's.
    return m_version <= 3 ? (m_directoryLength + entry.offset) & 3 : 0;
}

void PakFile::Scramble(const PakEntry& entry, uint8_t* bytes, uint32_t count, uint32_t position, bool wholeEntry) const
{
    if (!wholeEntry)
    {
        if (position >= kScrambledPrefix) return;
        count = std::min(count, kScrambledPrefix - position);
    }
    Buffer::XorWithKey4(bytes, count, m_keyBytes, (EntryPhase(entry) + position) & 3);
}

bool PakFile::DecodeEntry(const PakEntry& entry, Buffer& scratch, Buffer& output, uint32_t& size, bool quiet)
{
    Kernel&  kernel = Kernel::GetInstance();
    uint32_t stored = entry.storedSize;
    uint8_t* bytes  = scratch.GetData();
    output.Empty(false);

    if (stored == 0)
    {
        // Nothing stored: an empty file, whose CRC-32 is that of no bytes.
        if (entry.crc == 0 && entry.size == 0)
        {
            size = 0;
            return true;
        }
        if (!quiet) Log::Warning(kLogChannelNone, kCRCFailedMessage);
        kernel.OnDataError();
        return false;
    }

    // From version 4 on an entry may be stored as it is, scrambled only in its first bytes,
    // and the CRC-32 of the right unscrambling tells the two forms apart. Where both
    // unscramblings give the same bytes (an entry within the scrambled prefix, or a key that
    // changes nothing) the CRC-32 cannot: equal sizes then leave it to the bytes themselves,
    // a zlib stream that inflates to exactly the entry's size being a compressed entry.
    enum Form { kUnknown, kStoredForm, kCompressedForm, kEitherForm };
    Form form      = kUnknown;
    bool newLayout = m_version >= 4;
    if (!newLayout)
    {
        Scramble(entry, bytes, stored, 0, true);
        if (CRC32::Compute(stored, bytes, 0) == entry.crc) form = kCompressedForm;
    }
    else
    {
        Scramble(entry, bytes, stored, 0, false);
        bool keyless = (m_keyBytes[0] | m_keyBytes[1] | m_keyBytes[2] | m_keyBytes[3]) == 0;
        if (stored <= kScrambledPrefix || keyless)
        {
            if (CRC32::Compute(stored, bytes, 0) == entry.crc) form = stored == entry.size ? kEitherForm : kCompressedForm;
        }
        else if (stored == entry.size)
        {
            // Equal sizes: most likely a stored media file, whose prefix form is checked first.
            if (CRC32::Compute(stored, bytes, 0) == entry.crc)
                form = kStoredForm;
            else
            {
                Scramble(entry, bytes + kScrambledPrefix, stored - kScrambledPrefix, kScrambledPrefix, true);
                if (CRC32::Compute(stored, bytes, 0) == entry.crc) form = kCompressedForm;
            }
        }
        else
        {
            Scramble(entry, bytes + kScrambledPrefix, stored - kScrambledPrefix, kScrambledPrefix, true);
            if (CRC32::Compute(stored, bytes, 0) == entry.crc)
                form = kCompressedForm;
            else
            {
                Scramble(entry, bytes + kScrambledPrefix, stored - kScrambledPrefix, kScrambledPrefix, true);
                if (CRC32::Compute(stored, bytes, 0) == entry.crc) form = kStoredForm;
            }
        }
    }
    if (form == kUnknown)
    {
        if (!quiet) Log::Warning(kLogChannelNone, kCRCFailedMessage);
        kernel.OnDataError();
        return false;
    }

    bool inflated = false;
    if (form != kStoredForm && uint64_t(entry.size) < GetInflateLimit(stored, m_version) &&
        (form == kCompressedForm || IsZlibHeader(bytes, stored)))
    {
        if (!quiet) output.Reserve(entry.size + 1);
        uint32_t length = output.GetCapacity();
        if (length != 0)
        {
            inflated = m_version <= 2 ? Compression::UncompressUCL(bytes, stored, output.GetData(), length)
                                      : Compression::Uncompress(bytes, stored, output.GetData(), length);
        }
        if (inflated && form == kEitherForm && length != entry.size) inflated = false;
        if (inflated) output.SetSize(length);
    }
    if (inflated)
    {
        size = entry.size;
        return true;
    }
    output.Empty(false);
    if (form != kCompressedForm)
    {
        uint32_t n = stored;
        if (quiet && n > output.GetCapacity()) n = output.GetCapacity();
        if (!output.Append(n, bytes)) return false;
        size = stored;
        return true;
    }
    if (!quiet) Log::Warning(kLogChannelNone, kInflateFailedMessage);
    kernel.OnDataError();
    return false;
}

// Slices hand out stored bytes, which are the file's own only when the entry is stored as it
// is (its stored size is its size; a compressed entry of exactly its own size is not made by
// a writer, which stores such content as it is).
bool PakFile::SlicesAreContent(const PakEntry& entry) { return entry.storedSize == entry.size; }

bool PakFile::ReadFirstSlice(const PakEntry& entry, Buffer& target, uint32_t length)
{
    uint32_t n = std::min(length, entry.storedSize);
    if (n == 0) return false;
    target.Empty(false);
    if (!target.Reserve(n)) return false;
    if (!ReadStored(entry, 0, n, target.GetData())) return false;
    Scramble(entry, target.GetData(), n, 0, false);
    target.SetSize(n);
    return true;
}

bool PakFile::ReadNextSlice(const PakEntry& entry, Buffer& target, uint32_t offset, uint32_t length)
{
    if (length == 0 || offset >= entry.storedSize) return false;
    uint32_t n     = std::min(entry.storedSize - offset, length);
    uint32_t start = target.GetSize();
    if (uint64_t(start) + n > 0xFFFFFFFFull || !target.Reserve(start + n)) return false;
    if (!ReadStored(entry, offset, n, target.GetData() + start)) return false;
    // Only the first bytes of a stored entry are scrambled; a slice that reaches into them
    // gets them unscrambled like the first slice does.
    Scramble(entry, target.GetData() + start, n, offset, false);
    target.SetSize(start + n);
    return true;
}

bool PakFile::OpenFile(const String& path, Buffer* buffer, uint32_t& size, uint32_t offset, uint32_t length)
{
    if (!buffer) return false;
    const PakEntry* found = Lookup(path, true);
    if (!found) return false;
    const PakEntry& entry = *found;

    if (m_version >= 5 && (offset != 0 || length != 0))
    {
        if (SlicesAreContent(entry))
        {
            bool ok = offset == 0 ? ReadFirstSlice(entry, *buffer, length) : ReadNextSlice(entry, *buffer, offset, length);
            if (ok) size = entry.size;
            return ok;
        }
        // A compressed entry cannot be cut into slices of its stored bytes: the first request
        // takes it whole, decoded, below, and there is nothing after it.
        if (offset != 0) return false;
    }

    // An entry as long as its content beyond the scrambled prefix is almost always stored as
    // it is (sounds, compressed textures): its bytes are read straight into the caller's
    // buffer and stay there once the prefix form's CRC-32 confirms it, rather than passing
    // through the scratch block and being copied again. Any other outcome is decoded the
    // general way below, from the bytes as read.
    const bool keyless = (m_keyBytes[0] | m_keyBytes[1] | m_keyBytes[2] | m_keyBytes[3]) == 0;
    const bool likelyStored = m_version >= 4 && !keyless && entry.storedSize == entry.size && entry.storedSize > kScrambledPrefix;
    // A stored entry that cannot be read leaves nothing and counts as a data error.
    auto readFailed = [&]() {
        buffer->Empty(false);
        Log::Warning(kLogChannelNone, kCRCFailedMessage);
        Kernel::GetInstance().OnDataError();
        return false;
    };
    bool readIntoBuffer = false;
    if (likelyStored)
    {
        buffer->Empty(false);
        if (buffer->Reserve(entry.storedSize))
        {
            readIntoBuffer = true;
            uint8_t* bytes = buffer->GetData();
            if (!ReadStored(entry, 0, entry.storedSize, bytes)) return readFailed();
            Scramble(entry, bytes, entry.storedSize, 0, false);
            if (CRC32::Compute(entry.storedSize, bytes, 0) == entry.crc)
            {
                buffer->SetSize(entry.storedSize);
                size = entry.storedSize;
                return true;
            }
            Scramble(entry, bytes, entry.storedSize, 0, false); // back to the bytes as read
        }
    }

    // The stored bytes go through one scratch block per thread, kept from read to read
    // (entries are read on the main thread and on the file manager's thread); a block grown
    // for a very large entry is let go after it.
    static thread_local Buffer scratch;
    scratch.Empty(false);
    if (entry.storedSize && !scratch.Reserve(entry.storedSize)) return false;
    scratch.SetSize(entry.storedSize);
    bool ok = true;
    if (readIntoBuffer)
        std::memcpy(scratch.GetData(), buffer->GetData(), entry.storedSize);
    else
        ok = ReadStored(entry, 0, entry.storedSize, scratch.GetData());
    ok = ok ? DecodeEntry(entry, scratch, *buffer, size, false) : readFailed();
    if (scratch.GetCapacity() > kKeptScratchSize) scratch.Empty(true);
    return ok;
}

bool PakFile::ReadEntry(const String& path, Buffer& scratch, Buffer& output, uint32_t offset, uint32_t length)
{
    output.Empty(false);
    const PakEntry* found = Lookup(path, false);
    if (!found) return false;
    const PakEntry& entry = *found;
    bool            slice = m_version >= 5 && (offset != 0 || length != 0);
    // A compressed entry is read whole, decoded, by its first request (see OpenFile).
    if (slice && !SlicesAreContent(entry))
    {
        if (offset != 0) return false;
        slice = false;
    }
    if (scratch.GetCapacity() < entry.storedSize || output.GetCapacity() < entry.size) return false;
    if (offset >= entry.storedSize && !(offset == 0 && entry.storedSize == 0 && !slice)) return false;

    if (slice)
    {
        scratch.Empty(false);
        bool ok = offset == 0 ? ReadFirstSlice(entry, scratch, length) : ReadNextSlice(entry, scratch, offset, length);
        if (!ok) return false;
        return output.Append(std::min(output.GetCapacity(), scratch.GetSize()), scratch.GetData());
    }

    scratch.Empty(false);
    scratch.SetSize(entry.storedSize);
    if (!ReadStored(entry, 0, entry.storedSize, scratch.GetData()))
    {
        Kernel::GetInstance().OnDataError();
        return false;
    }
    uint32_t size = 0;
    return DecodeEntry(entry, scratch, output, size, true);
}

// ------------------------------------------------------------------------------------------
// Validation

bool PakFile::Validate(const String& path, bool variant, uint32_t baseOffset, bool checkEntries)
{
    if (path.IsEmpty()) return false;
    String   local(path);
    FILE*    probe    = fopen(local.Chars(), "rb");
    const String& dataPath = Kernel::GetInstance().GetDataPath();
    if (!probe && !path.StartsWith(dataPath)) local = String::Concat(dataPath, path);
    if (probe) fclose(probe);

    // The header, the directory and the check value are what an open verifies. The pack is
    // only a probe: its file is let go without the line a closed pack logs.
    PakFile pack;
    bool    ok = pack.Open(local, variant, nullptr, String(), baseOffset, nullptr, false) &&
              (!checkEntries || pack.CheckEntries());
    if (pack.m_file)
    {
        fclose(pack.m_file);
        pack.m_file = nullptr;
    }
    return ok;
}

bool PakFile::CheckEntries()
{
    PakFile& pack = *this;

    Buffer slice;
    if (!slice.Reserve(kReadSlice)) return false;
    for (uint32_t i = 0; i < pack.m_directory.GetCount(); ++i)
    {
        const PakEntry& entry = pack.m_directory.GetValueAt(i);
        // One pass gives both forms: everything unscrambled, and only the first bytes.
        uint32_t whole = 0, prefixOnly = 0;
        for (uint32_t done = 0; done < entry.storedSize;)
        {
            uint32_t n = std::min(kReadSlice, entry.storedSize - done);
            if (!pack.ReadStored(entry, done, n, slice.GetData())) return false;
            uint8_t* bytes = slice.GetData();
            pack.Scramble(entry, bytes, n, done, false);
            uint32_t head = done < kScrambledPrefix ? std::min(n, kScrambledPrefix - done) : 0;
            whole         = CRC32::Compute(head, bytes, whole);
            prefixOnly    = CRC32::Compute(head, bytes, prefixOnly);
            if (n > head)
            {
                prefixOnly = CRC32::Compute(n - head, bytes + head, prefixOnly);
                pack.Scramble(entry, bytes + head, n - head, done + head, true);
                whole = CRC32::Compute(n - head, bytes + head, whole);
            }
            done += n;
        }
        if (whole == entry.crc) continue;
        if (pack.m_version <= 3 || prefixOnly != entry.crc) return false;
    }
    return true;
}
