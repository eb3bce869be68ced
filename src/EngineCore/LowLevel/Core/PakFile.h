#pragma once
#include <cstdint>
#include <cstdio>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/ProgressTracker.h"
#include "EngineCore/LowLevel/Core/String.h"

class Mutex;

// One file of a pack, as its directory describes it.
struct PakEntry
{
    String   path;
    uint32_t offset;     // of the stored bytes, from the data start
    uint32_t storedSize; // bytes in the pack
    uint32_t size;       // after inflation; the stored size for entries stored as they are
    uint32_t crc;        // CRC-32 of the stored bytes once unscrambled
    uint16_t flags;

    PakEntry() : offset(0), storedSize(0), size(0), crc(0), flags(0) {}
};

// A pack ("dvk"): a whole game in one file. Layout, all numbers little-endian:
//   25-byte header: u8 version, u32 format word (8), 8 unused bytes, u32 check value (its four
//   bytes in file order are also the scramble key), u32 entry count, u32 data start;
//   the directory, scrambled with the key: per entry u32 path length, the path, u32 offset,
//   u32 stored size, u32 size, u32 CRC-32, u16 flags;
//   the entries' data: zlib streams (UCL NRV2B below version 3) or, from version 4 on, bytes
//   stored as they are; scrambled whole, or only in their first 4096 bytes when stored.
// The check value is the CRC-32 of the plain directory (plus kVariantConstant when the pack
// is opened in its variant form); the value plus kSecondFormConstant is accepted too and marks
// the pack's second form.
//
// Entries are found by the CRC-32 of their paths. Every read of stored bytes holds the input/
// output mutex the pack was handed, so that the seek and the read of the shared file stream stay
// together when two threads read.
class FileManager;

class PakFile : public ProgressTracker
{
public:
    static constexpr uint32_t kHeaderSize         = 25;
    static constexpr uint32_t kFormatWord         = 8;
    static constexpr uint32_t kEntryRecordSize    = 22; // without the path
    static constexpr uint32_t kScrambledPrefix    = 4096;
    static constexpr uint32_t kReadSlice          = 0x80000;
    static constexpr uint32_t kVariantConstant    = 0x6B3D91E7u;
    static constexpr uint32_t kSecondFormConstant = 0x2C58A4F1u;
    static constexpr uint8_t  kDefaultVersion     = 6;
    // Entry flags.
    static constexpr uint16_t kFlagContentIdentity = 0x04; // the CRC-32 identifies the content
    static constexpr uint16_t kFlagInMemory        = 0x10; // the stored bytes are in the memory image

    PakFile();
    ~PakFile() override;

    // Opens the pack at baseOffset inside the local file path. gameName, when given, holds the
    // folder of game files on entry ("Games/") and receives the name of the game entry found
    // under it with "." and gameSuffix at the end. pluginDirectory, when given: emptied when
    // the pack carries no plug-in manifest; otherwise the destination of the plug-ins, which
    // are written there, and on return their root. loadIntoMemory keeps the data area in
    // memory and closes the file.
    bool Open(const String& path, bool variant, String* gameName, const String& gameSuffix, uint32_t baseOffset,
              String* pluginDirectory, bool loadIntoMemory);
    // The same over a memory image; the pack starts at baseOffset inside it.
    bool OpenFromMemory(const Buffer& image, bool variant, String* gameName, const String& gameSuffix,
                        uint32_t baseOffset, String* pluginDirectory);
    void Close();

    void SetEnabled(bool enabled) { m_enabled = enabled; }
    bool IsEnabled() const { return m_enabled; }
    bool IsKey(uint32_t value) const { return value == m_key; }

    // Reads one entry into buffer, whole (offset and length 0) or, from version 5 on, as a slice
    // of its stored bytes; size receives the entry's size.
    bool OpenFile(const String& path, Buffer* buffer, uint32_t& size, uint32_t offset, uint32_t length);
    // As OpenFile, into buffers whose capacity the caller has reserved (scratch at least the
    // stored size, output at least the size); nothing is logged.
    bool ReadEntry(const String& path, Buffer& scratch, Buffer& output, uint32_t offset, uint32_t length);
    bool GetEntrySizes(const String& path, uint32_t& storedSize, uint32_t& size);
    // The entry's CRC-32 when it identifies the content, else 0 (also for unknown paths).
    uint32_t        GetEntryCRC(const String& path);
    const PakEntry* FindEntry(uint32_t key) const;

    // Checks a pack file before use: header, directory and check value, and with checkEntries
    // the CRC-32 of every entry.
    bool Validate(const String& path, bool variant, uint32_t baseOffset, bool checkEntries);

    // The engine-wide input/output mutex every read of pack bytes holds (null: no locking).
    void   SetIOMutex(Mutex* mutex) { m_ioMutex = mutex; }
    // The file manager the pack is mounted in; Close takes the pack out of its list.
    void   SetFileManager(FileManager* manager) { m_fileManager = manager; }
    Mutex* GetIOMutex() const { return m_ioMutex; }

    uint8_t       GetVersion() const { return m_version; }
    uint32_t      GetKey() const { return m_key; }
    bool          IsSecondForm() const { return m_secondForm; }
    bool          HasPlugins() const { return m_hasPlugins; }
    bool          IsInMemory() const { return m_inMemory; }
    const String& GetPath() const { return m_path; }
    const String& GetMountName() const { return m_mountName; }
    void          SetMountName(const String& name) { m_mountName.Assign(name); }
    uint32_t      GetEntryCount() const { return m_directory.GetCount(); }
    const PakEntry& GetEntryAt(uint32_t index) const { return m_directory.GetValueAt(index); }
    // Drops an entry from the directory (its bytes stay in the file); later entries move down.
    void            RemoveEntryAt(uint32_t index) { m_directory.RemoveAt(index); }
    const Array<uint32_t, kMemoryTagMisc>& GetPluginManifests() const { return m_pluginManifests; }

    // Every "\" becomes "/" and one trailing "/" is removed.
    static void NormalizePath(String& path);
    // Whether a directory path names the game file: under folder, with "." and suffix at the
    // end and a name between; name (when given) receives that name.
    static bool IsGameEntryPath(const String& path, const String& folder, const String& suffix, String* name);
    // The key bytes of a check value, in file order.
    static void GetKeyBytes(uint32_t key, uint8_t bytes[4]);
    // The check value a directory of this CRC-32 carries.
    static uint32_t GetCheckValue(uint32_t directoryCRC, bool variant, bool secondForm);
    // The largest size the stored bytes of an entry can inflate to (NRV2B below version 3).
    static uint64_t GetInflateLimit(uint32_t storedSize, uint8_t version);

    static void SetPluginExtraction(bool enabled);
    static bool GetPluginExtraction();
    static void SetPluginsPreinstalled(bool preinstalled);
    static bool GetPluginsPreinstalled();

private:
    bool ParseDirectory(const uint8_t* header, Buffer& directory, bool variant, String* gameName,
                        const String& gameSuffix, String* pluginDirectory, bool inMemory);
    // The entry for a path, after the data path is removed; with retry, a second look with the
    // path normalised.
    const PakEntry* Lookup(const String& path, bool retry) const;
    // Writes the accepted native plug-ins to disk (see PakPluginExtractor) once the pack is
    // readable, when a plug-in directory is given and the pack carries plug-ins.
    void ExtractPlugins(String* pluginDirectory, const String& gameFolder, const String* gameName, bool variant);
    // Reads count stored bytes from position within the entry into target, under the I/O mutex.
    bool ReadStored(const PakEntry& entry, uint32_t position, uint32_t count, uint8_t* target);
    // Unscrambles (or scrambles: the operation is its own inverse) count bytes of an entry
    // that start at position within it, as the version asks.
    void Scramble(const PakEntry& entry, uint8_t* bytes, uint32_t count, uint32_t position, bool wholeEntry) const;
    uint32_t EntryPhase(const PakEntry& entry) const;
    // Validation's pass over every entry's stored bytes and CRC-32.
    bool CheckEntries();
    // Whole-entry read: unscrambles, checks and inflates scratch into output. quiet: no log.
    bool DecodeEntry(const PakEntry& entry, Buffer& scratch, Buffer& output, uint32_t& size, bool quiet);
    static bool SlicesAreContent(const PakEntry& entry);
    bool ReadFirstSlice(const PakEntry& entry, Buffer& target, uint32_t length);
    bool ReadNextSlice(const PakEntry& entry, Buffer& target, uint32_t offset, uint32_t length);

    FILE*                                        m_file;
    uint8_t                                      m_version;
    uint32_t                                     m_key;
    uint8_t                                      m_keyBytes[4];
    uint32_t                                     m_baseOffset;
    uint64_t                                     m_dataStart;      // absolute, in the container
    uint32_t                                     m_directoryLength;
    uint64_t                                     m_containerSize;
    bool                                         m_secondForm;
    bool                                         m_enabled;
    bool                                         m_hasPlugins;
    bool                                         m_inMemory;
    HashTable<uint32_t, PakEntry, kMemoryTagMisc> m_directory;
    Array<uint32_t, kMemoryTagMisc>              m_pluginManifests;
    String                                       m_path;
    String                                       m_mountName;
    Buffer                                       m_memoryImage;
    Mutex*                                       m_ioMutex;
    FileManager*                                 m_fileManager = nullptr;
};
