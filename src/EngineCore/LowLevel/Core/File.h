#pragma once
#include <atomic>
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/String.h"

struct Vector2;
struct Vector3;
struct Vector4;

// The wave record of a material map as files store it (20 bytes).
struct MapParameters
{
    uint8_t  type;
    uint8_t  value8;
    uint16_t value16;
    float    base;
    float    amplitude;
    float    phase;
    float    frequency;
};

// The engine's one file stream. A file is held whole in memory; the disk is read when the
// file is opened for reading and written when a file opened for writing is closed. Every
// engine data format is built from its pieces: little-endian scalars, strings (u32 length
// then bytes), nested sections (u32 size then content) and compressed blocks (u32 stored
// size then a zlib stream).
//
// Reads are bounded by the data: a read past the end yields zeros (or an empty string),
// sets the error state and never touches memory outside the buffer.
class File
{
public:
    // The host's open hook: may fill the buffer or rewrite the path to a local copy; returns
    // true when it handled the path. Completeness is 1.0 (whole file) or 0.0 (streamed) on
    // entry, above 0 on return when it has data.
    typedef bool (*OpenHook)(String& path, Buffer& buffer, float& completeness, uint32_t& streamOffset, uint32_t& totalSize, void* userData);
    typedef void (*CloseHook)(const String& path, void* userData);

    enum SourceFlags : uint8_t
    {
        kSourceStreaming = 0x01,
        kSourcePack      = 0x02,
        kSourceLocalFile = 0x04,
        kSourceHook      = 0x08,
    };

    static constexpr uint32_t kDefaultWriteReserve = 0x100000;

    File();
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool OpenForRead(const char* path, bool binary = true, const char* delimiters = " ", bool skipLeadingDelimiters = true,
                     uint32_t reserved = 0, bool streamed = false);
    bool OpenForWrite(const char* path, bool binary = true, uint32_t initialReserve = kDefaultWriteReserve);
    // In write mode the file replaces the old one only once it is written whole; false (and
    // "Could not write file '%s'") when that failed.
    bool Close();
    bool IsOpen() const { return m_open; }
    bool IsBinary() const { return m_binary; }
    static bool ExistsInPaks(const char* path);

    static void     SetOpenHook(OpenHook hook, void* userData);
    static void     SetCloseHook(CloseHook hook, void* userData);
    static OpenHook GetOpenHook();
    static void*    GetOpenHookUserData();
    bool            Lock(bool lock);
    // For the file manager's worker, which skips a File its reader holds.
    bool            TryLock();

    Buffer&       GetBuffer() { return m_buffer; }
    const Buffer& GetConstBuffer() const { return m_buffer; }
    const String& GetPath() const { return m_path; }
    const String& GetRequestedName() const { return m_requestedName; }
    uint32_t      GetPosition() const { return m_position; }
    void          SetPosition(uint32_t position) { m_position = position < m_buffer.GetSize() ? position : m_buffer.GetSize(); }
    uint32_t      GetStreamOffset() const { return m_streamOffset; }
    void          SetStreamOffset(uint32_t offset) { m_streamOffset = offset; }
    uint32_t      GetTotalSize() const { return m_totalSize; }
    void          SetTotalSize(uint32_t size) { m_totalSize = size; }
    // The streaming bit is cleared by the file manager's worker and read by the owner without
    // the File's mutex, so the flags are atomic: an owner that sees the bit clear also sees
    // every byte delivered before it.
    uint8_t       GetSourceFlags() const { return m_sourceFlags.load(std::memory_order_acquire); }
    void          SetSourceFlags(uint8_t flags) { m_sourceFlags.store(flags, std::memory_order_release); }
    void          ClearSourceFlags(uint8_t bits) { m_sourceFlags.fetch_and(uint8_t(~bits), std::memory_order_acq_rel); }
    int8_t        GetLastByte() const { return m_lastByte; }
    bool          IsAtEnd() const { return m_position >= m_buffer.GetSize(); }
    uint32_t      GetRemaining() const { return m_position < m_buffer.GetSize() ? m_buffer.GetSize() - m_position : 0; }
    // Set by a read past the end of the data, a damaged compressed block or a section that
    // claims more bytes than remain; cleared by the next open.
    bool HasError() const { return m_error; }

    File& WriteInt8(int8_t value);
    File& WriteUInt8(uint8_t value);
    File& WriteInt16(int16_t value);
    File& WriteUInt16(uint16_t value);
    File& WriteInt32(int32_t value);
    File& WriteUInt32(uint32_t value);
    File& WriteFloat(float value);
    // Two, three or four floats in the order x, y, z, w; as text, separated by single spaces.
    File& WriteVector2(const Vector2& value);
    File& WriteVector3(const Vector3& value);
    File& WriteVector4(const Vector4& value);
    File& WriteColor(uint32_t color);
    File& WriteMapParameters(const MapParameters& parameters);
    File& WriteUInt16Array8(const uint16_t values[8]);
    File& WriteString(const String& value);
    File& WriteBytes(const void* source, uint32_t elementSize, uint32_t count);
    File& WriteCompressed(const void* source, uint32_t elementSize, uint32_t count);

    File& ReadInt8(int8_t& value);
    File& ReadUInt8(uint8_t& value);
    File& ReadInt16(int16_t& value);
    File& ReadUInt16(uint16_t& value);
    File& ReadInt32(int32_t& value);
    File& ReadUInt32(uint32_t& value);
    File& ReadFloat(float& value);
    File& ReadVector2(Vector2& value);
    File& ReadVector3(Vector3& value);
    File& ReadVector4(Vector4& value);
    File& ReadColor(uint32_t& color);
    File& ReadMapParameters(MapParameters& parameters);
    File& ReadUInt16Array8(uint16_t values[8]);
    File& ReadString(String& value, uint32_t limit = 0xFFFFFFFFu);
    File& ReadBytes(void* destination, uint32_t elementSize, uint32_t count);
    File& ReadCompressed(void* destination, uint32_t elementSize, uint32_t count);

    bool     BeginWriteSection();
    bool     EndWriteSection();
    // False when fewer than 4 bytes remain (no section is opened then).
    bool     BeginReadSection();
    bool     EndReadSection();
    uint32_t GetSectionSize() const;
    uint32_t GetSectionDepth() const { return m_sections.GetCount(); }
    // Where reading must stop: the end of the innermost open read section, or of the data.
    uint32_t GetReadEnd() const;

private:
    struct Section
    {
        uint32_t start;
        uint32_t size;
    };

    void WriteRaw(const void* bytes, uint32_t count);
    bool ReadRaw(void* bytes, uint32_t count);
    void WriteText(const char* format, ...) __attribute__((format(printf, 2, 3)));
    File& WriteFloats(const float* values, uint32_t count);
    bool ReadTextNumber(const char* format, void* value);
    bool ReadTextByte(uint8_t& value);
    void ReadTextString(String& value);
    bool OpenFromLocalFiles(const String& path, bool streamed);
    bool OpenFromFileManager(bool streamed);
    void StartStreaming(uint8_t sourceFlag);
    bool LoadLocal(const String& path, bool streamed);
    bool OpenThroughHook(bool streamed);
    void ResetForOpen();

    Buffer                             m_buffer;
    String                             m_path;
    String                             m_requestedName;
    uint32_t                           m_position;
    uint32_t                           m_streamOffset;
    uint32_t                           m_totalSize;
    bool                               m_binary;
    bool                               m_open;
    bool                               m_openedThroughHook;
    bool                               m_readMode;
    bool                               m_skipLeadingDelimiters;
    bool                               m_error;
    int8_t                             m_lastByte;
    String                             m_delimiters;
    Array<Section, kMemoryTagCache>    m_sections;
    Mutex                              m_mutex;
    std::atomic<uint8_t>               m_sourceFlags;
    String                             m_temporaryPath;
};
