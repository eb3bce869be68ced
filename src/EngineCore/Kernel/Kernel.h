#pragma once
#include <atomic>
#include <cstdint>
#include "EngineCore/LowLevel/Core/String.h"

class FileManager;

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

    // The asynchronous file service; null before Init and after Shutdown.
    FileManager* GetFileManager() const { return m_fileManager; }

    // Called whenever stored data is found damaged; it has no effect of its own beyond being
    // counted, so that tests and diagnostics can see that damage was reported.
    // The file manager's thread reports too, hence the atomic count.
    void     OnDataError() { m_dataErrorCount.fetch_add(1, std::memory_order_relaxed); }
    uint32_t GetDataErrorCount() const { return m_dataErrorCount.load(std::memory_order_relaxed); }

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
    String                m_dataPath;
    FileManager*          m_fileManager = nullptr;
    std::atomic<uint32_t> m_dataErrorCount;
};
