#pragma once
#include <atomic>
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/MemoryTag.h"
#include "EngineCore/LowLevel/Core/String.h"

class FileManager;
class GFXDevice;
class GFXIndexBuffer;
class GFXParticleSystemUpdaterThread;
class GFXRenderTarget;
class GFXTexture;
class GFXVertexBuffer;
class Game;
class GameFactory;
class INPDevice;
class LocalizationTable;
class LocationService;
class MOVMovieManager;
class NativeFunctionTable;
struct PlatformWindow;
class NetworkSession;
class ObjectFactory;
class ObjectModelFactory;
class Renderer;
class Resource;
class ResourceFactory;
class SNDDevice;
class Scene;
class SceneFactory;
class SceneOceanUpdaterThread;
class ScriptPackageList;
class Timer;
class VIDDevice;
class Buffer;

// The root of the engine: one object of static lifetime, reached with GetInstance. It owns
// the engine's services, keeps its global state and is started and stopped by the client.
// Frame thread only.
class Kernel
{
public:
    // Told of each service as Init creates it and as Shutdown destroys it, in that order;
    // for diagnostics and tests.
    typedef void (*LifecycleListener)(const char* service, bool created, void* userData);

    // How long Shutdown waits for deferred resource loads before it goes on without them.
    static constexpr uint32_t kDeferredLoadWaitStepMs = 100;
    static constexpr uint32_t kDeferredLoadWaitSteps  = 30;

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

    // ---- owned services; each may be null (before Init, after Shutdown, or when its
    // allocation failed) ----
    Timer*                          GetFrameTimer() const { return m_frameTimer; }
    ObjectFactory*                  GetObjectFactory() const { return m_objectFactory; }
    ObjectModelFactory*             GetObjectModelFactory() const { return m_objectModelFactory; }
    ResourceFactory*                GetResourceFactory() const { return m_resourceFactory; }
    SceneFactory*                   GetSceneFactory() const { return m_sceneFactory; }
    GameFactory*                    GetGameFactory() const { return m_gameFactory; }
    ScriptPackageList*              GetScriptPackageList() const { return m_scriptPackageList; }
    NativeFunctionTable*            GetNativeFunctionTable() const { return m_nativeFunctionTable; }
    GFXDevice*                      GetGFXDevice() const { return m_gfxDevice; }
    INPDevice*                      GetINPDevice() const { return m_inpDevice; }
    SNDDevice*                      GetSNDDevice() const { return m_sndDevice; }
    MOVMovieManager*                GetMOVMovieManager() const { return m_movieManager; }
    VIDDevice*                      GetVIDDevice() const { return m_vidDevice; }
    GFXParticleSystemUpdaterThread* GetGFXParticleSystemUpdaterThread() const { return m_particleThread; }
    SceneOceanUpdaterThread*        GetSceneOceanUpdaterThread() const { return m_oceanThread; }
    FileManager*                    GetFileManager() const { return m_fileManager; }
    LocalizationTable*              GetLocalizationTable() const { return m_localizationTable; }
    NetworkSession*                 GetNetworkSession() const { return m_networkSession; }
    LocationService*                GetLocationService() const { return m_locationService; }

    // ---- paths ----
    // The data directory; once set it ends with '/' or '\\' ("" stays "").
    void          SetDataPath(const String& path);
    const String& GetDataPath() const { return m_dataPath; }
    // Tried before the data path when set; the player never sets it.
    void          SetAlternativeDataPath(const String& path) { m_alternativeDataPath.Assign(path); }
    const String& GetAlternativeDataPath() const { return m_alternativeDataPath; }
    const String& GetFirstExtraPath() const { return m_extraPaths[0]; }
    const String& GetSecondExtraPath() const { return m_extraPaths[1]; }

    // Directories of the loads in progress, innermost last; every push has its pop.
    void          PushLoadPath(const String& path);
    void          PopLoadPath();
    const String& GetCurrentLoadPath() const;
    uint32_t      GetLoadPathDepth() const { return m_loadPaths.GetCount(); }

    // ---- state ----
    // Counted: the kernel holds one reference on the current game and the main render target.
    void             SetCurrentGame(Game* game);
    Game*            GetCurrentGame() const { return m_currentGame; }
    void             SetMainRenderTarget(GFXRenderTarget* target);
    GFXRenderTarget* GetMainRenderTarget() const { return m_mainRenderTarget; }
    // Created on first use once the graphics device is initialised; null before.
    Renderer*        GetRenderer();
    // Not counted; ignored while the kernel is not initialised.
    void             SetDefaultScene(Scene* scene);
    Scene*           GetDefaultScene() const { return m_defaultScene; }
    // The script (a resource of the script kind) whose chunk last failed to load or run.
    void             SetLastFailedScript(Resource* script);
    Resource*        GetLastFailedScript() const { return m_lastFailedScript; }
    bool             GetFrameFlag() const { return m_frameFlag; }

    // The window system's window once the graphics device has made it, else null.
    PlatformWindow* GetPlatformWindow() const { return m_platformWindow; }
    void            SetPlatformWindow(PlatformWindow* window) { m_platformWindow = window; }

    // 1: native plug-ins must carry a certificate that validates (none can on this platform,
    // so every plug-in is refused); any other value accepts them.
    uint32_t GetCertificateMode() const { return m_certificateMode; }
    void     SetCertificateMode(uint32_t mode) { m_certificateMode = mode; }

    // Called whenever stored data is found damaged; it has no effect of its own beyond being
    // counted, so that tests and diagnostics can see that damage was reported.
    // The file manager's thread reports too, hence the atomic count.
    void     OnDataError() { m_dataErrorCount.fetch_add(1, std::memory_order_relaxed); }
    uint32_t GetDataErrorCount() const { return m_dataErrorCount.load(std::memory_order_relaxed); }

    // Every live vertex buffer, index buffer and texture, so that their device objects can be
    // rebuilt after the graphics context was lost. Unregistering removes the first entry equal
    // to the pointer; an absent pointer changes nothing.
    void RegisterVertexBuffer(GFXVertexBuffer* buffer);
    void UnregisterVertexBuffer(GFXVertexBuffer* buffer);
    void RegisterIndexBuffer(GFXIndexBuffer* buffer);
    void UnregisterIndexBuffer(GFXIndexBuffer* buffer);
    void RegisterTexture(GFXTexture* texture);
    void UnregisterTexture(GFXTexture* texture);
    const Array<GFXVertexBuffer*>& GetVertexBuffers() const { return m_vertexBuffers; }
    const Array<GFXIndexBuffer*>&  GetIndexBuffers() const { return m_indexBuffers; }
    const Array<GFXTexture*>&      GetTextures() const { return m_textures; }
    // Called by the client when the host re-created the graphics context: where the device
    // reports that its context can be lost, it rebuilds every listed object. Always true.
    bool HandleGraphicContextLoss();
    void SetLifecycleListener(LifecycleListener listener, void* userData);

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
    void CreateServices();
    void WaitForDeferredLoads();
    void DestroyServices();
    template <typename T, typename... Args>
    void Create(T*& member, MemoryTag tag, const char* name, Args&&... args);
    template <typename T>
    void Destroy(T*& member, const char* name);

    bool      m_initialized;
    bool      m_stopRequested;
    int32_t   m_runMode;
    int32_t   m_embedded;
    uint32_t  m_fileTagKind;
    uintptr_t m_mainThreadId;
    PlatformWindow* m_platformWindow;
    uint32_t  m_certificateMode;

    Array<GFXVertexBuffer*> m_vertexBuffers;
    Array<GFXIndexBuffer*>  m_indexBuffers;
    Array<GFXTexture*>      m_textures;

    Timer*               m_frameTimer;
    ObjectFactory*       m_objectFactory;
    ObjectModelFactory*  m_objectModelFactory;
    ResourceFactory*     m_resourceFactory;
    SceneFactory*        m_sceneFactory;
    GameFactory*         m_gameFactory;
    ScriptPackageList*   m_scriptPackageList;
    NativeFunctionTable* m_nativeFunctionTable;

    String                         m_dataPath;
    String                         m_alternativeDataPath;
    String                         m_extraPaths[2];
    Array<String, kMemoryTagNone>  m_loadPaths;
    String                         m_defaultLoadPath;

    GFXDevice*                      m_gfxDevice;
    INPDevice*                      m_inpDevice;
    SNDDevice*                      m_sndDevice;
    MOVMovieManager*                m_movieManager;
    VIDDevice*                      m_vidDevice;
    GFXParticleSystemUpdaterThread* m_particleThread;
    SceneOceanUpdaterThread*        m_oceanThread;

    Game*            m_currentGame;
    Scene*           m_defaultScene;
    Renderer*        m_renderer;
    GFXRenderTarget* m_mainRenderTarget;

    FileManager*       m_fileManager;
    std::atomic<uint32_t> m_dataErrorCount;
    LocalizationTable* m_localizationTable;
    NetworkSession*    m_networkSession;
    LocationService*   m_locationService;

    uint32_t  m_spareWord;
    Resource* m_lastFailedScript;
    Resource* m_keptResource;
    bool      m_frameFlag;

    LifecycleListener m_lifecycleListener;
    void*             m_lifecycleUserData;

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
