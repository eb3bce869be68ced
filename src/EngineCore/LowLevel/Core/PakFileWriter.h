#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"

// Builds packs in the layout PakFile reads (see PakFile.h): entries are compressed at level 9
// (NRV2B below version 3) and, from version 4 on, stored as they are when compression does not
// make them smaller; the directory and the entries are scrambled with the check value.
// A pack holds at most one game file and no two paths with the same CRC-32, since the reader
// would see only one of them.
class PakFileWriter
{
public:
    static constexpr uint8_t kLatestVersion = 6;

    PakFileWriter();
    ~PakFileWriter();
    PakFileWriter(const PakFileWriter&) = delete;
    PakFileWriter& operator=(const PakFileWriter&) = delete;

    // Versions 0 to 6; set before the first entry is added (entries are compressed as added).
    bool    SetVersion(uint8_t version);
    uint8_t GetVersion() const { return m_version; }
    // The check value's variant form (opened with the variant flag) and second form.
    void SetVariant(bool variant) { m_variant = variant; }
    void SetSecondForm(bool secondForm) { m_secondForm = secondForm; }

    // Adds a file under its path in the pack ("/" separators). False, with a warning, for an
    // empty path, a path whose CRC-32 is taken, a second game file, or when memory runs out.
    bool     AddEntry(const String& path, const void* bytes, uint32_t size);
    uint32_t GetEntryCount() const { return m_entries.GetCount(); }
    // Whether entry i was stored as it is rather than compressed.
    bool     IsEntryStored(uint32_t index) const;

    bool WriteToBuffer(Buffer& pack) const;
    bool Write(const char* path) const;

private:
    struct Entry
    {
        String   path;
        Buffer   data; // compressed, or the content itself when stored
        uint32_t size;
        uint32_t crc;  // of data
        bool     stored;
    };

    void Clear();

    uint8_t                                      m_version;
    bool                                         m_variant;
    bool                                         m_secondForm;
    Array<Entry*, kMemoryTagMisc>                m_entries;
    HashTable<uint32_t, uint32_t, kMemoryTagMisc> m_keys;
    String                                       m_gameFolder;
    String                                       m_gameSuffix;
    String                                       m_gamePath;
};
