/*
 * Builds a pack in memory and saves it. AddEntry compresses each file at once and keeps the result
 * in an owned Entry, while m_keys maps the CRC-32 of its path to its index so that clashes are
 * caught early. WriteToBuffer then lays out header, directory and data in the order of adding, and
 * scrambles directory and data with a key taken from the directory's own check value. The version
 * decides both the compressor and the scrambling, so it has to be settled before the first entry.
 * Write puts the finished buffer on disk.
 */
#include "EngineCore/LowLevel/Core/PakFileWriter.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Compression.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include <ucl/ucl.h>

namespace
{
// Lowest byte first, whatever the host's byte order: 0x12345678 is written as 78 56 34 12.
void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool AppendU32(Buffer& b, uint32_t v)
{
    uint8_t bytes[4];
    PutU32(bytes, v);
    return b.Append(4, bytes);
}

bool CompressNRV2B(const void* bytes, uint32_t size, Buffer& out)
{
    // Runs once per process and the result is kept, so a failed start makes every later call fail
    // too.
    static const bool initialised = ucl_init() == UCL_E_OK;
    if (!initialised) return false;
    // The compressor's own bound for incompressible input.
    uint64_t room = uint64_t(size) + size / 8 + 256;
    // The sum is made in 64 bits so that a size near 4 GB is refused here instead of wrapping to a
    // small reservation. For 800 bytes the room is 800 + 100 + 256 = 1156.
    if (room > 0xFFFFFFFFull || !out.Reserve(uint32_t(room))) return false;
    ucl_uint length = ucl_uint(room);
    if (ucl_nrv2b_99_compress(static_cast<const ucl_bytep>(bytes), size, out.GetData(), &length, nullptr, 10,
                              nullptr, nullptr) != UCL_E_OK)
        return false;
    // The compressor wrote straight into the reserved memory; only this call makes those bytes the
    // buffer's content.
    return out.SetSize(uint32_t(length));
}

bool CompressZlib(const void* bytes, uint32_t size, Buffer& out)
{
    uint64_t room = uint64_t(size) + size / 1000 + 64;
    if (room > 0xFFFFFFFFull || !out.Reserve(uint32_t(room))) return false;
    // Goes in as the space available and comes back as the compressed length, which SetSize then
    // applies.
    uint32_t length = out.GetCapacity();
    if (!Compression::Compress(bytes, size, out.GetData(), length)) return false;
    return out.SetSize(length);
}
}

PakFileWriter::PakFileWriter()
    : m_version(kLatestVersion), m_variant(false), m_secondForm(false)
{
    m_gameFolder.AssignCString(GameFactory::kGameFolder);
    m_gameSuffix.AssignCString(GameFactory::kGameFileExtension);
}

PakFileWriter::~PakFileWriter() { Clear(); }

void PakFileWriter::Clear()
{
    // The array holds bare pointers, so the entries must be deleted before it is emptied.
    for (Entry* entry : m_entries) VEK_DELETE(entry);
    m_entries.RemoveAll(true);
    m_keys.Empty(true);
}

bool PakFileWriter::SetVersion(uint8_t version)
{
    // AddEntry picks the compressor from the version and WriteToBuffer picks the scrambling, so a
    // change between the two would yield a pack whose header does not match its data.
    if (version > kLatestVersion || m_entries.GetCount() != 0) return false;
    m_version = version;
    return true;
}

bool PakFileWriter::IsEntryStored(uint32_t index) const
{
    // An index out of range gives false, the same answer as for a compressed entry.
    return index < m_entries.GetCount() && m_entries[index]->stored;
}

bool PakFileWriter::AddEntry(const String& path, const void* bytes, uint32_t size)
{
    // A null pointer is accepted together with size 0, which adds an empty file.
    if (path.IsEmpty() || (size && !bytes))
    {
        Log::Warning(kLogChannelImportExport, "PakFileWriter : an entry needs a path and its bytes");
        return false;
    }
    uint32_t key = CRC32::ComputeString(path.Chars(), 0);
    uint32_t index;
    if (m_keys.Find(key, index))
    {
        const uint32_t* other = m_keys.Get(key);
        Log::WarningF(kLogChannelImportExport, "PakFileWriter : '%s' has the same CRC-32 as '%s'", path.Chars(),
                      m_entries[*other]->path.Chars());
        return false;
    }
    // The game file is recognised by its path alone. This runs before any allocation or
    // compression, so a refused second game file leaves the writer unchanged.
    if (PakFile::IsGameEntryPath(path, m_gameFolder, m_gameSuffix, nullptr))
    {
        if (!m_gamePath.IsEmpty())
        {
            Log::WarningF(kLogChannelImportExport, "PakFileWriter : second game file '%s' (already '%s')",
                          path.Chars(), m_gamePath.Chars());
            return false;
        }
    }

    Entry* entry = VEK_NEW(Entry, kMemoryTagMisc);
    if (!entry) return false;
    entry->path.Assign(path);
    entry->size   = size;
    entry->stored = false;
    bool packed   = m_version <= 2 ? CompressNRV2B(bytes, size, entry->data) : CompressZlib(bytes, size, entry->data);
    // Entries stored as they are exist from version 4 on; the reader knows them by their sizes
    // being equal, so a compressed entry must come out smaller than its content.
    if (m_version >= 4 && (!packed || entry->data.GetSize() >= size))
    {
        // Drops whatever the compressor left before the content is copied in. A 100-byte file that
        // packs to 99 stays compressed, while one that packs to 100 ends up here, as does every
        // empty file. From now on packed tells whether the copy succeeded.
        entry->data.Empty(false);
        packed        = entry->data.Append(size, bytes);
        entry->stored = true;
    }
    // Comparing the lengths reveals a path copy that failed. The key is added before the entry
    // because its value is the index the entry is about to get, which is the current count.
    if (!packed || entry->path.GetLength() != path.GetLength() || !m_keys.Add(key, m_entries.GetCount()) ||
        m_entries.Add(entry) == Array<Entry*>::kInvalidIndex)
    {
        // The key was absent when AddEntry began, so this can only undo the Add above and cannot
        // take away another entry's key.
        m_keys.Remove(key);
        VEK_DELETE(entry);
        Log::WarningF(kLogChannelImportExport, "PakFileWriter : could not add '%s'", path.Chars());
        return false;
    }
    // Covers the bytes as kept, compressed or stored, and before scrambling.
    entry->crc = CRC32::Compute(entry->data.GetSize(), entry->data.GetData(), 0);
    // Recorded only after success, so a game file that could not be added does not block a later
    // attempt.
    if (PakFile::IsGameEntryPath(path, m_gameFolder, m_gameSuffix, nullptr)) m_gamePath.Assign(path);
    return true;
}

// The entries are only read and the scrambling is done on copies, so one writer can produce a pack
// repeatedly. When false is returned, pack may hold part of the output.
bool PakFileWriter::WriteToBuffer(Buffer& pack) const
{
    pack.Empty(false);
    uint32_t count = m_entries.GetCount();

    // The directory, in the order the entries were added, with the data laid out behind it.
    Buffer   directory;
    // Counted from the start of the data area, not of the pack. It is kept in 64 bits because the
    // directory takes only its low 32; the test of the total rejects the pack before a cut-off
    // offset could be written.
    uint64_t offset = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const Entry* entry = m_entries[i];
        // The content CRC identifies an entry unless an earlier one has the same CRC (at its
        // own, different offset).
        bool identifies = true;
        // With CRCs A, B, A the first two entries get the flag and the third does not.
        for (uint32_t j = 0; j < i && identifies; ++j) identifies = m_entries[j]->crc != entry->crc;
        uint8_t flags[2] = {uint8_t(identifies ? PakFile::kFlagContentIdentity : 0), 0};
        bool ok = AppendU32(directory, entry->path.GetLength()) &&
                  directory.Append(entry->path.GetLength(), entry->path.Chars()) &&
                  AppendU32(directory, uint32_t(offset)) && AppendU32(directory, entry->data.GetSize()) &&
                  AppendU32(directory, entry->size) && AppendU32(directory, entry->crc) && directory.Append(2, flags);
        if (!ok) return false;
        offset += entry->data.GetSize();
    }
    uint64_t total = PakFile::kHeaderSize + uint64_t(directory.GetSize()) + offset;
    if (total > 0xFFFFFFFFull)
    {
        Log::Warning(kLogChannelImportExport, "PakFileWriter : the pack would exceed 4 GB");
        return false;
    }

    uint32_t directoryLength = directory.GetSize();
    // The check value must come from the plain directory, because the key that scrambles it is
    // derived from this very value.
    uint32_t check = PakFile::GetCheckValue(CRC32::Compute(directoryLength, directory.GetData(), 0), m_variant,
                                            m_secondForm);
    uint8_t key[4];
    PakFile::GetKeyBytes(check, key);
    directory.XorWithKey(4, key, 0, directoryLength, 0);

    // Bytes 5 to 12 are not set below and stay zero.
    uint8_t header[PakFile::kHeaderSize] = {0};
    header[0] = m_version;
    PutU32(header + 1, PakFile::kFormatWord);
    PutU32(header + 13, check);
    PutU32(header + 17, count);
    PutU32(header + 21, PakFile::kHeaderSize + directoryLength);
    if (!pack.Reserve(uint32_t(total)) || !pack.Append(PakFile::kHeaderSize, header) ||
        !pack.Append(directoryLength, directory.GetData()))
        return false;

    offset = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const Entry* entry = m_entries[i];
        uint32_t     start = pack.GetSize();
        uint32_t     n     = entry->data.GetSize();
        if (!pack.Append(n, entry->data.GetData())) return false;
        // Up to version 3 the key runs on from the directory into the data as one stream: with a
        // 30-byte directory, an entry at offset 5 begins at key byte 35 & 3 = 3. Later versions
        // restart the key for each entry, and of a long stored entry only the prefix is scrambled.
        if (m_version <= 3)
            pack.XorWithKey(4, key, start, n, (directoryLength + uint32_t(offset)) & 3);
        else
            pack.XorWithKey(4, key, start, entry->stored && n > PakFile::kScrambledPrefix ? PakFile::kScrambledPrefix : n, 0);
        offset += n;
    }
    return true;
}

bool PakFileWriter::Write(const char* path) const
{
    Buffer pack;
    if (!WriteToBuffer(pack)) return false;
    if (pack.SaveToFile(path)) return true;
    Log::WarningF(kLogChannelImportExport, "PakFileWriter : could not write '%s'", path ? path : "");
    return false;
}
