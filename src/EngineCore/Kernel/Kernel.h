#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/String.h"

class Buffer;

// The root of the engine: one object of static lifetime, reached with GetInstance. It owns
// the engine's services, keeps its global state and is started and stopped by the client.
class Kernel
{
public:
    static Kernel& GetInstance();

    bool Init(int32_t runMode);
    void Shutdown();
    bool IsInitialized() const { return m_initialized; }
    void RequestStop() { m_stopRequested = true; }
    bool IsStopRequested() const { return m_stopRequested; }

    int32_t   GetRunMode() const { return m_runMode; }
    bool      IsEmbedded() const { return m_embedded == 1; }
    uint32_t  GetFileTagKind() const { return m_fileTagKind; }
    uintptr_t GetMainThreadID() const { return m_mainThreadId; }

    // The data directory; once set it ends with '/' or '\\' ("" stays "").
    void          SetDataPath(const String& path);
    const String& GetDataPath() const { return m_dataPath; }

    // Called whenever stored data is found damaged; it has no effect of its own.
    void OnDataError() {}

    // ---- the client cache, reached through hooks that the client installs ----
    // Each hook comes with a user-data word handed back on every call; null removes it.
    typedef void  (*CacheAddFileHook)(const String& name, const String& uri, const String& header, bool stream, void* userData);
    typedef float (*CacheFileStatusHook)(const String& name, void* userData);
    typedef float (*CacheSendStatusHook)(const String& name, void* userData);
    typedef bool  (*CacheWriteContentHook)(const String& name, const Buffer& buffer, void* userData);
    typedef bool  (*CacheRemoveFileHook)(const String& name, void* userData);
    typedef bool  (*CacheSendFileHook)(const String& name, const String& uri, void* userData);

    static constexpr const char* kCacheTemporaryPrefix = "Halcyra@@Cache@@Temp";

    void SetCacheAddFileHook(CacheAddFileHook hook, void* userData);
    void SetCacheFileStatusHook(CacheFileStatusHook hook, void* userData);
    void SetCacheSendStatusHook(CacheSendStatusHook hook, void* userData);
    void SetCacheWriteContentHook(CacheWriteContentHook hook, void* userData);
    void SetCacheRemoveFileHook(CacheRemoveFileHook hook, void* userData);
    void SetCacheSendFileHook(CacheSendFileHook hook, void* userData);

    // The name the cache files a script's "filename.ext" under; temporary names pass
    // unchanged; "" (after a warning) for a name of another shape.
    String GetCacheFileName(const String& name) const;
    // Neutral results without a hook or for an invalid name: nothing, false, or -1.0.
    void  CacheAddFile(const String& name, const String& uri, const String& header, bool stream);
    float GetCacheFileStatus(const String& name);
    float GetCacheFileSendStatus(const String& name);
    bool  CacheWriteFile(const String& name, const Buffer& buffer);
    bool  CacheRemoveFile(const String& name);
    bool  CacheSendFile(const String& name, const String& uri);

    Kernel();
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

private:
    void InitCoreTables();

    bool      m_initialized;
    bool      m_stopRequested;
    int32_t   m_runMode;
    int32_t   m_embedded;
    uint32_t  m_fileTagKind;
    uintptr_t m_mainThreadId;
    String    m_dataPath;

    template <typename Hook>
    struct HookSlot
    {
        Hook  function;
        void* userData;
    };
    HookSlot<CacheAddFileHook>      m_cacheAddFile;
    HookSlot<CacheFileStatusHook>   m_cacheFileStatus;
    HookSlot<CacheSendStatusHook>   m_cacheSendStatus;
    HookSlot<CacheWriteContentHook> m_cacheWriteContent;
    HookSlot<CacheRemoveFileHook>   m_cacheRemoveFile;
    HookSlot<CacheSendFileHook>     m_cacheSendFile;
};
