#pragma once
#include <atomic>
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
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
class Script;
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

    // Inline: every script entry that takes a handle reaches the current game through it.
    static Kernel& GetInstance() { return s_instance; }

    bool Init(int32_t runMode);
    void Shutdown();
    bool IsInitialized() const { return m_initialized; }
    void RequestStop() { m_stopRequested = true; }
    bool IsStopRequested() const { return m_stopRequested; }

    int32_t   GetRunMode() const { return m_runMode; }
    bool      IsEmbedded() const { return m_embedded == 1; }
    // Set by the client for an embedded player (scripts see client type 1), cleared for a
    // stand-alone one.
    void      SetEmbedded(bool embedded) { m_embedded = embedded ? 1 : 0; }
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
    // Passed through the path filter hook when one is installed.
    String        GetFirstExtraPath() const { return FilterPath(m_extraPaths[0]); }
    String        GetSecondExtraPath() const { return FilterPath(m_extraPaths[1]); }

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
    void             SetLastFailedScript(Script* script);
    Script*          GetLastFailedScript() const { return m_lastFailedScript; }
    // The quit request that the client watches: set only through this setter, cleared at the
    // start of every Render, so a client sees it only when no frame was drawn since.
    void             SetQuitRequested(bool requested) { m_quitRequested = requested; }
    bool             IsQuitRequested() const { return m_quitRequested; }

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

    // ---- the host's hooks ----
    // The engine never calls the client layer directly: the client installs functions here,
    // each with a user-data word handed back on every call; installing null removes a hook.
    // Without a hook the wrappers below log a warning (or nothing) and give a neutral result.
    typedef void  (*CacheAddFileHook)(const String& name, const String& uri, const String& header, bool stream, void* userData);
    typedef float (*CacheFileStatusHook)(const String& name, void* userData);
    typedef void  (*CachePauseReceivingHook)(const String& name, void* userData);
    typedef void  (*CacheResumeReceivingHook)(const String& name, void* userData);
    typedef float (*CacheSendStatusHook)(const String& name, void* userData);
    typedef bool  (*CacheWriteContentHook)(const String& name, const Buffer& buffer, void* userData);
    typedef bool  (*CacheRemoveFileHook)(const String& name, void* userData);
    typedef bool  (*CacheSendFileHook)(const String& name, const String& uri, void* userData);
    typedef void  (*CacheEmptyCacheHook)(void* userData);
    typedef bool  (*PackInstallHook)(const String& packURI, const String& configurationURI, void* userData);
    typedef void  (*OpenURLHook)(const String& url, const String& target, void* userData);
    typedef void  (*CreateServerHook)(uint16_t port, void* userData);
    typedef void  (*SearchServersHook)(uint16_t port, void* userData);
    typedef void  (*AuthenticateHook)(const String& url, const String& login, const String& password, void* userData);
    typedef void  (*DisconnectHook)(void* userData);
    typedef void  (*PathFilterHook)(String& out, const String& path);
    typedef void  (*IdleHook)(Kernel& kernel);
    typedef bool  (*DisplayFilterHook)(uint8_t displayIndex, void* userData);

    // The slots of the hook table, in table order.
    enum HookSlotIndex : uint32_t
    {
        kHookCacheAddFile,
        kHookCacheFileStatus,
        kHookCachePauseReceiving,
        kHookCacheResumeReceiving,
        kHookCacheSendStatus,
        kHookCacheWriteContent,
        kHookCacheRemoveFile,
        kHookCacheSendFile,
        kHookCacheEmptyCache,
        kHookPackInstall,
        kHookOpenURL,
        kHookCreateServer,
        kHookSearchServers,
        kHookAuthenticate,
        kHookDisconnect,
        kHookPathFilter,
        kHookIdle,
        kHookReserved1,
        kHookReserved2,
        kHookReserved3,
        kHookDisplayFilter,
        kHookSlotCount
    };

    static constexpr const char* kCacheTemporaryPrefix = "Halcyra@@Cache@@Temp";
    // Properties of GetCacheFileProperty (the cache package's kProperty... constants).
    static constexpr uint32_t kCachePropertyWidth  = 1;
    static constexpr uint32_t kCachePropertyHeight = 2;
    static constexpr uint32_t kCachePropertySize   = 6;

    void SetCacheAddFileHook(CacheAddFileHook hook, void* userData) { SetHook(kHookCacheAddFile, hook, userData); }
    void SetCacheFileStatusHook(CacheFileStatusHook hook, void* userData) { SetHook(kHookCacheFileStatus, hook, userData); }
    void SetCachePauseReceivingHook(CachePauseReceivingHook hook, void* userData) { SetHook(kHookCachePauseReceiving, hook, userData); }
    void SetCacheResumeReceivingHook(CacheResumeReceivingHook hook, void* userData) { SetHook(kHookCacheResumeReceiving, hook, userData); }
    void SetCacheSendStatusHook(CacheSendStatusHook hook, void* userData) { SetHook(kHookCacheSendStatus, hook, userData); }
    void SetCacheWriteContentHook(CacheWriteContentHook hook, void* userData) { SetHook(kHookCacheWriteContent, hook, userData); }
    void SetCacheRemoveFileHook(CacheRemoveFileHook hook, void* userData) { SetHook(kHookCacheRemoveFile, hook, userData); }
    void SetCacheSendFileHook(CacheSendFileHook hook, void* userData) { SetHook(kHookCacheSendFile, hook, userData); }
    void SetCacheEmptyCacheHook(CacheEmptyCacheHook hook, void* userData) { SetHook(kHookCacheEmptyCache, hook, userData); }
    void SetPackInstallHook(PackInstallHook hook, void* userData) { SetHook(kHookPackInstall, hook, userData); }
    void SetOpenURLHook(OpenURLHook hook, void* userData) { SetHook(kHookOpenURL, hook, userData); }
    void SetCreateServerHook(CreateServerHook hook, void* userData) { SetHook(kHookCreateServer, hook, userData); }
    void SetSearchServersHook(SearchServersHook hook, void* userData) { SetHook(kHookSearchServers, hook, userData); }
    void SetAuthenticateHook(AuthenticateHook hook, void* userData) { SetHook(kHookAuthenticate, hook, userData); }
    void SetDisconnectHook(DisconnectHook hook, void* userData) { SetHook(kHookDisconnect, hook, userData); }
    void SetPathFilterHook(PathFilterHook hook) { SetHook(kHookPathFilter, hook, nullptr); }
    void SetIdleHook(IdleHook hook) { SetHook(kHookIdle, hook, nullptr); }
    void SetDisplayFilterHook(DisplayFilterHook hook, void* userData) { SetHook(kHookDisplayFilter, hook, userData); }
    bool HasHook(HookSlotIndex slot) const { return slot < kHookSlotCount && m_hooks[slot].function != nullptr; }

    // The name the cache files a script's "filename.ext" under; temporary names pass
    // unchanged; "" (after a warning) for a name of another shape or one that would leave
    // the cache's folder.
    String GetCacheFileName(const String& name) const;
    // Width (1) or height (2) of a cached image, or the size in bytes (6) of a cached file;
    // false, with value untouched, when it cannot be had.
    bool   GetCacheFileProperty(const String& name, uint32_t property, float& value) const;
    void   CacheAddFile(const String& name, const String& uri, const String& header, bool stream);
    void   InstallPack(const String& uri);
    float  GetCacheFileStatus(const String& name);
    float  GetInstallationStatus(const String& uri);
    bool   IsInstalled(const String& uri);
    void   PauseCacheFile(const String& name);
    void   ResumeCacheFile(const String& name);
    float  GetCacheFileSendStatus(const String& name);
    bool   CacheWriteFile(const String& name, const Buffer& buffer);
    bool   CacheRemoveFile(const String& name);
    bool   CacheSendFile(const String& name, const String& uri);
    void   CancelCacheFile(const String& name);
    void   CacheEmpty();
    bool   LaunchPack(const String& packURI, const String& configurationURI);
    // Only http and https addresses reach the host.
    void   OpenURL(const String& url, const String& target);
    void   CreateServer(uint16_t port);
    void   SearchForServers(uint16_t port);
    void   Authenticate(const String& url, const String& login, const String& password);
    void   Disconnect();
    // Long loading work calls it so that the host can keep itself responsive.
    void   CallIdleHook();

    // ---- client functions and options ----
    // A function the host publishes by name for scripts (system.callClientFunction). The
    // record belongs to the host; the kernel keeps only the pointer.
    struct ClientFunction
    {
        typedef uint32_t (*Call)(uint32_t argumentCount, const void* arguments, void* results);
        uint32_t reserved;
        Call     function;
    };
    // False, with the first registration kept, when the name is in use.
    bool            RegisterClientFunction(const String& name, ClientFunction* function);
    void            UnregisterClientFunction(const String& name);
    ClientFunction* FindClientFunction(const String& name) const;
    // Recorded only while a game is loaded; a name set again keeps its first value.
    void            SetClientOption(const String& name, const String& value);
    // The value of an option, or null.
    const String*   GetClientOption(const String& name) const;

    // ---- the frame ----
    // One pass of the engine: the clock, the file manager, the location service and the
    // platform's events, then every game is paused, resumed, stopped, updated and drawn as
    // the application's state asks. False when not initialised, after a stop request, or
    // when a game update failed.
    bool Frame();
    // Draws the current game (or the default scene without one) into the main render target
    // and presents the frame; with presentFirst the presentation and the frame-time
    // regulation come before the drawing.
    void Render(bool presentFirst);

    Kernel();
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

private:
    static Kernel s_instance;

    void InitCoreTables();
    void CreateServices();
    void WaitForDeferredLoads();
    void DestroyServices();
    template <typename T, typename... Args>
    void Create(T*& member, MemoryTag tag, const char* name, Args&&... args);
    template <typename T>
    void Destroy(T*& member, const char* name);
    template <typename Hook>
    void SetHook(HookSlotIndex slot, Hook hook, void* userData)
    {
        m_hooks[slot].function = reinterpret_cast<GenericHook>(hook);
        m_hooks[slot].userData = userData;
    }
    template <typename Hook>
    Hook GetHook(HookSlotIndex slot) const { return reinterpret_cast<Hook>(m_hooks[slot].function); }
    void* GetHookUserData(HookSlotIndex slot) const { return m_hooks[slot].userData; }
    String FilterPath(const String& path) const;
    // The cache name of a name, or "" for an invalid one; logs nothing when quiet.
    String MapCacheFileName(const String& name, bool quiet) const;
    void   RenderUsers(Game* game, const uint32_t* options);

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
    Script*   m_lastFailedScript;
    Resource* m_keptResource;
    bool      m_quitRequested;

    LifecycleListener m_lifecycleListener;
    void*             m_lifecycleUserData;

    typedef void (*GenericHook)();
    struct HookSlot
    {
        GenericHook function;
        void*       userData;
    };
    HookSlot m_hooks[kHookSlotCount];

    HashTable<String, ClientFunction*> m_clientFunctions;
    HashTable<String, String>          m_clientOptions;
};
