#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/String.h"

struct FileRequest;

// The cache's record of one cached name: where its file lies, what kind of file it is, how far
// its transfer has come, the server's validators, and received bytes not yet on disk.
//
// A downloaded file starts with a "DVC2" header (little-endian):
//   "DVC2", u32 day of the year, u16 header size H, then four texts each as a length byte and
//   its bytes (name, Last-Modified, ETag, Content-Length), then 0x0A at H - 1; the content
//   follows at H. A file the game wrote is "DVE2" followed by the content.
class CacheEntry
{
public:
    enum Flags : uint32_t
    {
        kReady            = 0x001, // mounted, or needs no mounting
        kPreloadRequested = 0x002,
        kWriting          = 0x004, // data handed to the file manager, maybe not on disk yet
        kClosed           = 0x008,
        kPaused           = 0x010,
        kCancelled        = 0x020,
        kComplete         = 0x040,
        kSendDone         = 0x080,
        kAvailable        = 0x100,
        kResponseChecked  = 0x200,
        kHeaderPending    = 0x400,
        kLocalFile        = 0x800, // no cache header, never written by the cache
    };
    enum Kind : uint16_t
    {
        kKindOther     = 0,
        kKindPack      = 1,
        kKindTemporary = 2,
        kKindStream    = 3,
        kKindPackPart  = 4,
    };

    static constexpr uint32_t kMinHeaderSize     = 15;
    static constexpr uint32_t kMaxHeaderSize     = 254;
    static constexpr uint32_t kHeaderReadSize    = 255;
    static constexpr uint16_t kContentHeaderSize = 4;
    static constexpr uint32_t kLogChannelLoading = 102;
    static constexpr const char* kCacheTag       = "DVC2";
    static constexpr const char* kContentTag     = "DVE2";

    // What a DVC2 header holds, once checked.
    struct Header
    {
        uint32_t day        = 0;
        uint16_t headerSize = 0;
        String   name, lastModified, entityTag, contentLength;
    };

    CacheEntry();
    ~CacheEntry();
    CacheEntry(const CacheEntry&) = delete;
    CacheEntry& operator=(const CacheEntry&) = delete;

    // Builds the header; with queue, makes it the first write of the cache file. On failure
    // the header stays pending.
    bool SaveCacheHeader(int32_t day, bool queue);
    // Builds the header into out and stores its size into the entry.
    void BuildCacheHeader(int32_t day, Buffer& out);
    bool LoadCacheHeader();
    bool IsContentFile();
    bool CheckCacheHeader(const String& response);
    // True while received data are still to be written.
    bool FlushData();
    bool MountPack();
    // The receive status. onFrameThread false: neither the file manager is asked nor a pack
    // mounted (the file layer's open hook may run on the file manager's own thread).
    float GetStatus(bool mount, bool onFrameThread = true);
    float GetSendStatus() const;
    void  SetReceived(int64_t received, int64_t expected, bool complete);
    void  SetSent(int32_t sent, bool done);

    // Checks the first bytes of a file (count of them read) as a DVC2 header.
    static bool ParseCacheHeader(const uint8_t* bytes, uint32_t count, Header& header);
    // The decimal value of a Content-Length text (leading blanks allowed); false when it is not one.
    static bool ParseLength(const String& text, uint32_t& value);

    const String& GetPath() const { return m_path; }
    const String& GetName() const { return m_name; }
    uint32_t      GetFlags() const { return m_flags; }
    bool          Has(uint32_t flag) const { return (m_flags & flag) != 0; }
    uint16_t      GetKind() const { return m_kind; }
    int32_t       GetDay() const { return m_day; }
    uint16_t      GetHeaderSize() const { return m_headerSize; }
    const String& GetLastModified() const { return m_lastModified; }
    const String& GetEntityTag() const { return m_entityTag; }
    const String& GetContentLength() const { return m_contentLength; }
    int64_t       GetReceived() const { return m_received; }
    int64_t       GetExpected() const { return m_expected; }
    int32_t       GetSent() const { return m_sent; }
    int32_t       GetSendTotal() const { return m_sendTotal; }
    uint32_t      GetChunkCount() const { return m_chunks.GetCount(); }
    const Buffer* GetChunk(uint32_t index) const { return m_chunks[index]; }

private:
    friend class CacheManager;
    friend class CacheEntryTable;
    friend class CacheManagerTestAccess;

    Buffer* AddChunk(uint32_t reserve);
    void    FreeChunks();
    void    RemoveChunkAt(uint32_t index);
    bool    HasUnwrittenData() const;
    void    DestroyWriteRequest();

    String   m_path;
    String   m_name;
    uint32_t m_flags;
    uint16_t m_kind;
    int32_t  m_day;
    uint16_t m_headerSize;
    String   m_lastModified;
    String   m_entityTag;
    String   m_contentLength;
    Array<Buffer*, kMemoryTagCache> m_chunks;
    FileRequest* m_writeRequest;
    Mutex    m_mutex;
    // Bytes of the download: 64-bit, a long download passes any 32-bit count.
    int64_t  m_received;
    int64_t  m_expected;
    int32_t  m_sent;
    int32_t  m_sendTotal;
    // The day written into headers the entry saves on its own (set by the manager).
    int32_t  m_today;
    // A file the game wrote, kept apart from downloaded files.
    bool     m_content;
};
