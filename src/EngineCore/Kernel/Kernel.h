#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/String.h"

struct PlatformWindow;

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

    // The window system's window once the graphics device has made it, else null.
    PlatformWindow* GetPlatformWindow() const { return m_platformWindow; }
    void            SetPlatformWindow(PlatformWindow* window) { m_platformWindow = window; }

    // 1: native plug-ins must carry a certificate that validates (none can on this platform,
    // so every plug-in is refused); any other value accepts them.
    uint32_t GetCertificateMode() const { return m_certificateMode; }
    void     SetCertificateMode(uint32_t mode) { m_certificateMode = mode; }

    // Called whenever stored data is found damaged; it has no effect of its own.
    void OnDataError() {}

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
    PlatformWindow* m_platformWindow;
    uint32_t  m_certificateMode;
};
