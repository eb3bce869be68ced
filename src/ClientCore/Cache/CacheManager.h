#pragma once
#include <cstdint>
#include "ClientCore/Cache/CacheEntry.h"
#include "ClientCore/Cache/CacheEntryTable.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

class Kernel;
class NetworkManager;
class HTTPConnectionManager;

// Keeps the files the player fetches (packs, pack parts, resources, streams) and the files a
// game writes, in the cache directory under the data directory, and serves them to the file
// layer. The engine reaches it only through the kernel's cache hooks and the File open and
// close hooks that Init installs.
//
// Every cached name belongs to the current site (the running game's pack URL, empty for the
// start pack); changing the site forgets the entries in memory, not the files.
//
// Local "file://" names, sources and targets are confined to the data directory and the
// application's own directories (never the cache directory itself): a game can neither read,
// send, overwrite nor delete other files through the cache.
//
// Threads: the frame thread calls everything; the File open hook may run on any thread. Every
// change of the entry table or of an entry's state happens under the manager's mutex, every
// change of an entry's data chunks under the entry's mutex, in that order.
class CacheManager
{
public:
    static constexpr const char* kCacheDirectoryName = "Cache";
    static constexpr const char* kTemporaryPrefix    = "Halcyra@@Cache@@Temp";
    static constexpr uint32_t    kStaleDays          = 30;
    static constexpr uint32_t    kStreamHandOutFloor = 32768; // free room a stream read needs
    static constexpr uint32_t    kWriteThreshold     = 0x40000;
    // A download kept in memory (a temporary name, a stream nobody reads) stops here: the
    // transfer fails rather than hold whatever a server sends.
    static constexpr uint32_t    kMaxHeldInMemory    = 64u << 20;
    static constexpr int32_t     kTransferDone       = 0;
    static constexpr int32_t     kTransferPause      = -256;
    static constexpr int32_t     kTransferRetry      = -16;
    static constexpr int32_t     kTransferFailed     = -2;

    CacheManager();
    ~CacheManager();
    CacheManager(const CacheManager&) = delete;
    CacheManager& operator=(const CacheManager&) = delete;

    void Init(NetworkManager* network, Kernel* kernel);

    void          SetCacheDirectory(const String& path);
    void          SetCacheDirectoryOverride(const String& path) { m_directoryOverride.Assign(path); }
    const String& GetCacheDirectory() const { return m_cacheDirectory; }
    void          SetSite(const String& site);
    void          ChangeSite(const String& site);
    const String& GetSite() const { return m_site; }
    void          Lock(bool lock);

    String GetCacheFilePath(const String& name) const;
    // A local file the player itself was started with (a location given by the host, not by
    // a game): it is served wherever its links lead. Packs a game names stay inside the roots.
    void   TrustPlayerFile(const String& location);
    void   FetchFile(const String& name, const String& url, const String& cookie, const String& post, bool stream, bool noLocalName);
    float  GetFileStatus(const String& name, bool mount);
    bool   WriteContent(const String& name, const Buffer& buffer);
    bool   SendFile(const String& name, const String& url);
    uint16_t GetHeaderSize(const String& name);
    float  GetSendStatus(const String& name);
    void   PauseReceiving(const String& name);
    void   ResumeReceiving(const String& name);
    void   EmptyDirectory(bool all);
    bool   IsValidCacheFile(const String& path) const;
    bool   IsStale(int32_t day) const;
    // The entry registered under a name in the current site, or null.
    CacheEntry* FindEntry(const String& name);

    void SetEmptyCacheOnQuit(bool empty) { m_emptyCacheOnQuit = empty; }
    void SetRevalidate(bool revalidate) { m_revalidate = revalidate; }
    bool GetRevalidate() const { return m_revalidate; }
    void SetMountPacks(bool mount) { m_mountPacks = mount; }
    bool GetMountPacks() const { return m_mountPacks; }
    int32_t GetToday() const { return m_today; }
    void    SetToday(int32_t day) { m_today = day; }

    void     Dump();
    uint32_t GetDirectorySize();

    // ---- kernel hooks (user data: the manager) ----
    static void  OnAddFile(const String& name, const String& url, const String& post, bool stream, void* userData);
    static float OnGetFileStatus(const String& name, void* userData);
    static void  OnPauseReceiving(const String& name, void* userData);
    static void  OnResumeReceiving(const String& name, void* userData);
    static float OnGetSendStatus(const String& name, void* userData);
    static bool  OnWriteContent(const String& name, const Buffer& buffer, void* userData);
    static bool  OnRemoveFile(const String& name, void* userData);
    static bool  OnSendFile(const String& name, const String& url, void* userData);
    static void  OnEmptyCache(void* userData);

    // ---- File hooks ----
    static bool OnFileOpen(String& path, Buffer& buffer, float& progress, uint32_t& offset, uint32_t& size, void* userData);
    static bool OnFileClose(const String& path, void* userData);

    // ---- transfer callbacks ----
    // The HTTP manager hands back two words: the first (the requests' owner, by which the
    // entry's requests are cancelled) is the entry, the second the cache manager.
    static int32_t  OnReceivePackData(const uint8_t* data, int32_t length, int64_t total, bool complete, const char* header,
                                      uintptr_t entry, uintptr_t manager);
    static int32_t  OnReceiveFileData(const uint8_t* data, int32_t length, int64_t total, bool complete, const char* header,
                                      uintptr_t entry, uintptr_t manager);
    // Nonzero while the entry is paused.
    static uint32_t IsReceivingPaused(uintptr_t entry, uintptr_t manager);
    static bool     IsReceivingCancelled(uintptr_t entry, uintptr_t manager);
    static int32_t  OnSendProgress(const uint8_t* data, int32_t count, int64_t total, bool complete, const char* header,
                                   uintptr_t entry, uintptr_t manager);

    static uint16_t GetKindFromName(const String& name, uint16_t otherwise);

private:
    friend class CacheManagerTestAccess;

    void        InstallHooks(bool install);
    // mount: a pack found complete is mounted at once (resource packs of the site).
    CacheEntry* LookupEntry(const String& name, bool mount);
    CacheEntry* FindOrLookup(const String& name, bool mount);
    void        CreateDirectoryOnce();
    // Resets an entry for a download from the network (received = expected = 0).
    void        BeginDownload(CacheEntry& entry, bool stream);
    // Drops what the file manager knows of the entry's path and the entry's data; deletes the
    // file where the cache owns it.
    void        ForgetEntry(CacheEntry& entry);
    // The file of a content write: apart from downloads, and per site.
    String      GetContentFilePath(const String& name) const;
    // A local path the cache may touch: canonical, inside the data directory or the
    // application's directories, outside the cache directory. False for anything else.
    bool        ResolveLocalPath(const String& path, String& resolved) const;
    // Whether a resolved local path may receive a sent file: inside the data directory only,
    // and neither the player's own pack nor the client's settings file, which the player
    // reads at its next start.
    bool        IsSendTarget(const String& resolved) const;
    String      StripDataPath(const String& name) const;
    bool        IsFrameThread() const;
    // The network manager's HTTP connections, or null.
    HTTPConnectionManager* GetHTTP() const;
    // Ends the requests of one entry (every request of the cache names its entry first).
    void        CancelRequests(CacheEntry& entry);
    int32_t     Receive(bool pack, const uint8_t* data, int32_t length, int64_t total, bool complete,
                        const String& header, CacheEntry& entry);
    // Ends a download as failed: status -2, nothing held. With removeFile, the partial file
    // the download wrote goes too (it must never be taken for the whole one).
    int32_t     FailDownload(CacheEntry& entry, bool removeFile);

    NetworkManager*  m_network;
    Kernel*          m_kernel;
    CacheEntryTable* m_table;
    String           m_cacheDirectory;
    String           m_site;
    String           m_directoryOverride;
    bool             m_directoryCreated;
    bool             m_revalidate;
    bool             m_emptyCacheOnQuit;
    Mutex            m_mutex;
    int32_t          m_today;
    bool             m_mountPacks;
    bool             m_hooksInstalled;
    // Local paths (as given, before links are followed) of the player's own packs.
    Array<String, kMemoryTagCache> m_playerFiles;
};
