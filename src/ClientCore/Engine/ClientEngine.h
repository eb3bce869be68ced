#pragma once
#include <cstdint>
#include "ClientCore/Engine/ClientLocalization.h"
#include "EngineCore/LowLevel/Core/String.h"

class CacheManager;
class ClientGameSession;
class ClientSettings;
class GFXDevice;
class Game;
class Kernel;
class NetworkManager;
struct PlatformWindow;

// Where the client's state machine stands.
enum ClientState : uint32_t
{
    kClientStateIdle               = 0,
    kClientStateFetchingStartPack  = 1,
    kClientStateStartPackRunning   = 2,
    kClientStatePackRequested      = 3,
    kClientStateLoadingEnvironment = 4,
    kClientStateRunning            = 5,
};

// How the client was started by its host.
enum ClientMode : uint32_t
{
    kClientModeEmbedded   = 0,
    kClientModeStandalone = 1,
    kClientModeOptions    = 2,
    kClientModeAbout      = 3,
};

// The host side of the player: starts the kernel, owns the player settings and log file, the
// network manager, the game session and the cache, and moves the state machine that brings a
// pack into the cache, loads its game, waits for its environment and runs it frame by frame.
// Exactly one exists, driven through the client interface. Frame thread only.
class ClientEngine
{
public:
    typedef bool (*OverlayMovieStartHook)(const char* movie, void* userData, ClientEngine* engine);
    typedef void (*OverlayMovieStopHook)(void* userData, ClientEngine* engine);

    static constexpr const char* kEngineVersion    = ClientLocalization::kEngineVersion;
    static constexpr const char* kConfigFileName   = "VekClient.cfg";
    static constexpr const char* kLogFileName      = "VekClient.log";
    static constexpr const char* kServerLifeFile   = "./VekServerLife.pid";
    // Frames in which the kernel's quit request is seen before the run ends.
    static constexpr int32_t     kQuitFrameThreshold = 3;
    // The longest pack or configuration location taken from a host or a game.
    static constexpr uint32_t    kMaxLocationLength = 1023;

    ClientEngine();
    ~ClientEngine();
    ClientEngine(const ClientEngine&) = delete;
    ClientEngine& operator=(const ClientEngine&) = delete;

    // ---- creation and the frame ----
    void SetBasePath(const char* path);
    bool Init();
    void SetMode(uint32_t mode);
    // The host's start pack; like every pack the host names, it is the player's own.
    void SetStartPackURL(const String& url)
    {
        m_startPackURL.Assign(url);
        TrustPlayerPack(url);
    }
    // A pack location given by the host (never by a game): the cache serves it wherever a
    // link in its path leads.
    void TrustPlayerPack(const String& url);
    void SetStartupXML(const String& xml) { m_startupXML.Assign(xml); }
    // The kernel's pack-install hook: the next frames load that pack (a running game may only
    // switch to a pack of an allowed origin, see IsAllowedPackOrigin).
    static bool InstallPack(const String& packURL, const String& configuration, void* engine);
    // Host side of the same: the start operation names the pack it wants, with no origin rule.
    void RequestPack(const String& packURL, const String& configuration);
    uint32_t RunOneFrame();
    void Stop();
    bool IsStopped() const { return m_quitRequested || m_gameEnded; }
    bool UnloadGame(bool restarting);
    bool FetchStartPack();

    // ---- loading a game ----
    bool LoadGame(const String& url);
    void ApplyGameOptions();
    void ApplyNetworkSettings();

    // ---- display and devices ----
    GFXDevice* CreateDisplay(PlatformWindow* window);
    GFXDevice* CreateGraphicsDevice(int16_t x, int16_t y, uint16_t width, uint16_t height, uint8_t fullScreen,
                                    int32_t aaLevel, int32_t shadowLevel, int32_t postRELevel, PlatformWindow* window);
    void SetUpRenderer();
    void SetViewport(PlatformWindow* window, int32_t left, int32_t top, int32_t right, int32_t bottom);
    void SetDisplayWindow(PlatformWindow* window, int32_t left, int32_t top, int32_t right, int32_t bottom);
    void SetFullScreen(bool fullScreen);
    void SetOrientation(uint32_t orientation);
    void ApplySoundLevels();
    // The rotation in degrees of an orientation 0-3; false for any other value.
    static bool OrientationToRotation(uint32_t orientation, int16_t& degrees);
    // Multisampling taps of an anti-aliasing level.
    static uint8_t MultisamplingTaps(int32_t aaLevel);

    // ---- hooks ----
    void SetOverlayMovieStartHook(OverlayMovieStartHook hook, void* userData);
    void SetOverlayMovieStopHook(OverlayMovieStopHook hook, void* userData);
    static void OnGameOptionChanged(Game* game, uint32_t option, uint32_t value, void* engine);
    static void OnGameQuit(Game* game, void* engine);
    static bool OnOverlayMovieStart(Game* game, const String& movie, void* engine);
    static void OnOverlayMovieStop(Game* game, void* engine);

    // ---- options and about screens ----
    void WritePlayerOptionVariables();
    void ServeOptionMessages();

    // ---- the origins a running game may install a pack from ----
    // Beyond the current pack's origin and file:// locations under the application
    // directory; a list separated by ';' of location prefixes (empty by default).
    void SetAllowedPackOrigins(const String& origins) { m_allowedPackOrigins.Assign(origins); }
    void SetApplicationDirectory(const String& directory) { m_applicationDirectory.Assign(directory); }
    bool IsAllowedPackOrigin(const String& url) const;
    // "scheme://host/" of a location, or its directory for a file location.
    static String GetOrigin(const String& url);

    // ---- state ----
    uint32_t           GetState() const { return m_state; }
    uint32_t           GetMode() const { return m_mode; }
    const String&      GetPackURL() const { return m_packURL; }
    const String&      GetConfigURL() const { return m_configURL; }
    const String&      GetStartPackURL() const { return m_startPackURL; }
    const String&      GetStartupXML() const { return m_startupXML; }
    const char*        GetBasePath() const { return m_basePath; }
    Kernel*            GetKernel() const { return m_kernel; }
    Game*              GetGame() const { return m_game; }
    NetworkManager*    GetNetworkManager() const { return m_network; }
    ClientGameSession* GetSession() const { return m_session; }
    CacheManager*      GetCacheManager() const { return m_cache; }
    ClientSettings*    GetSettings() const { return m_settings; }
    bool               IsQuitRequested() const { return m_quitRequested; }
    bool               IsGameEnded() const { return m_gameEnded; }
    int32_t            GetQuitFrameCount() const { return m_quitFrameCount; }
    PlatformWindow*    GetViewportWindow() const { return m_viewportWindow; }
    PlatformWindow*    GetDisplayWindow() const { return m_displayWindow; }

    // In fail-safe, a full-screen size above 640 pixels wide falls back to the second display
    // mode when there is more than one.
    static void ApplyFailSafeSize(ClientSettings& settings, bool failSafe);

private:
    void   LogSystemInformation() const;
    void   DetachHooks(Game* game);
    // Parses text into the session's document, which its next update applies.
    // false (after a log line) when the text is no document.
    bool   TakeEnvironmentDocument(const String& text);
    // States 3 and 4 of the frame: a frame result, or -1 to go on with the game.
    int32_t StepPackAndEnvironment();
    // A frame without a kernel frame: takes the platform's events; true when they asked the
    // player to exit (the client is then stopped).
    bool   ServeExitRequestWhileIdle();
    bool   MountPack(const String& url, bool mainPack);
    void   SetDeviceRotation(uint32_t orientation);
    void   ApplyViewportToRenderTarget();
    // The input area of full screen (the whole screen, application active) or of the display
    // rectangle.
    void   SetInputArea(bool fullScreen);
    // Device, input and render target into or out of full screen.
    void   SwitchFullScreen(GFXDevice& device, bool fullScreen);
    void   SetHTTPStreams(int16_t count);
    void   SetHTTPUseBrowser(bool useBrowser);

    uint32_t           m_state;
    String             m_packURL;
    String             m_configURL;
    Kernel*            m_kernel;
    Game*              m_game;
    NetworkManager*    m_network;
    ClientGameSession* m_session;
    CacheManager*      m_cache;
    ClientSettings*    m_settings;
    PlatformWindow*    m_displayWindow;
    PlatformWindow*    m_viewportWindow;
    int32_t            m_displayTop;
    int32_t            m_displayLeft;
    int32_t            m_displayBottom;
    int32_t            m_displayRight;
    String             m_startPackURL;
    String             m_startupXML;
    char*              m_basePath;
    bool               m_quitRequested;
    bool               m_gameEnded;
    bool               m_restartRequested;
    uint32_t           m_mode;
    int32_t            m_quitFrameCount;
    OverlayMovieStartHook m_overlayStartHook;
    void*                 m_overlayStartUser;
    OverlayMovieStopHook  m_overlayStopHook;
    void*                 m_overlayStopUser;
    // What opening the main pack found: the game's name and the pack's data directory.
    String             m_loadedGameName;
    String             m_loadedBaseDirectory;
    String             m_allowedPackOrigins;
    String             m_applicationDirectory;
    // The data directory chosen at start: each game's folder is made below it, also when a
    // running game switches to another pack.
    String             m_dataDirectory;
    // Where a running game goes back to when the pack it asked for cannot load.
    uint32_t           m_stateBeforeRequest = kClientStateRunning;
};
