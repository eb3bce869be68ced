/*
 * Drives a game client from start-up to shutdown: Init builds the settings, network, session and
 * cache around the shared kernel, and repeated RunOneFrame calls then step a state machine kept in
 * m_state. An optional start pack is fetched and run first; a requested pack later replaces it,
 * its environment document is worked off, and its game runs. RequestPack and Stop only record what
 * is wanted, apart from starting a remote fetch, and a later RunOneFrame acts on it. Games and the
 * kernel call back through static functions that receive the engine as a plain pointer, so those
 * hooks must be cleared before the engine goes. In the options and about modes, settings travel to
 * the game's script and back through variables of the local player.
 */
#include "ClientCore/Engine/ClientEngine.h"
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include "ClientCore/Cache/CacheManager.h"
#include "ClientCore/Engine/ClientGameSession.h"
#include "ClientCore/Engine/ClientSettings.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "Platform/PlatformServices.h"
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/SystemInfo.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

namespace
{
constexpr uint32_t kLogChannelLoading = 102;
constexpr uint32_t kLogChannelSystem  = 110;
constexpr uint32_t kLogChannelStartup = 113;
// Compared exactly with the result of GetFileStatus. The code below takes 1.0 as complete and this
// value as a final failure; other values mean waiting, save for a negative one on a local file
// that does not exist.
constexpr float    kCacheStatusFailed = -2.0f;

// Takes the pointer by reference so that the member itself becomes null. A second call, or a call
// for a member that Init never reached, does nothing.
template <typename T>
void DestroyOwned(T*& object)
{
    if (!object) return;
    VEK_DELETE(object);
    object = nullptr;
}
}

// Creates no parts; that is left to Init, which can report failure. m_restartRequested starts true
// so that the first RunOneFrame goes through FetchStartPack, the same path a later restart takes.
ClientEngine::ClientEngine()
    : m_state(kClientStateIdle), m_kernel(nullptr), m_game(nullptr), m_network(nullptr), m_session(nullptr),
      m_cache(nullptr), m_settings(nullptr), m_displayWindow(nullptr), m_viewportWindow(nullptr), m_displayTop(0),
      m_displayLeft(0), m_displayBottom(0), m_displayRight(0), m_basePath(nullptr), m_quitRequested(false),
      m_gameEnded(false), m_restartRequested(true), m_mode(kClientModeStandalone), m_quitFrameCount(0),
      m_overlayStartHook(nullptr), m_overlayStartUser(nullptr), m_overlayStopHook(nullptr), m_overlayStopUser(nullptr)
{
}

// The order matters. The game is unloaded while the session and cache still exist, because
// UnloadGame resets both. The session goes after the network manager, which was handed a pointer
// to it in Init. Null checks let this run after an Init that stopped halfway.
ClientEngine::~ClientEngine()
{
    Stop();
    if (m_game) UnloadGame(false);
    SystemInfo::SetGameFolderName("");

    // The cache ends its downloads while the network manager still runs them.
    DestroyOwned(m_cache);
    if (m_network)
    {
        m_network->Shutdown();
        DestroyOwned(m_network);
    }
    DestroyOwned(m_session);
    DestroyOwned(m_settings);

    if (m_kernel)
    {
        m_startPackURL.Empty();
        m_packURL.Empty();
        m_configURL.Empty();
        m_startupXML.Empty();
        if (m_kernel->IsInitialized())
        {
            // Init registered this object as the hook's user pointer. The kernel is a shared
            // instance that this engine does not delete, so the pointer must be withdrawn here.
            m_kernel->SetPackInstallHook(nullptr, nullptr);
            m_kernel->Shutdown();
        }
    }
    SetBasePath(nullptr);
    FileUtils::RemoveFile(String(kServerLifeFile));
}

// Keeps a private copy of the path; null or empty just clears it, and Init then falls back to the
// default directory. The old buffer is freed before the new path is read, so the argument must not
// point into the path held now.
void ClientEngine::SetBasePath(const char* path)
{
    if (m_basePath)
    {
        // Free is given the block's size, worked out again from the text. It matches the
        // allocation only while the stored string keeps its length: "abc" was allocated as 4 bytes
        // and is freed as 4.
        Memory::Free(m_basePath, std::strlen(m_basePath) + 1);
        m_basePath = nullptr;
    }
    if (!path || !*path) return;
    const size_t size = std::strlen(path) + 1;
    m_basePath = static_cast<char*>(Memory::Alloc(size, kMemoryTagNone, __FILE__, __LINE__));
    if (m_basePath) std::memcpy(m_basePath, path, size);
}

// Builds the parts in order of dependence: kernel, data directory, settings, network and session,
// cache. On false, the parts already made stay in their members for the destructor. Call it once
// per engine, since it overwrites those pointers without destroying what they held. A mode or base
// path meant to affect the data directory has to be set beforehand.
bool ClientEngine::Init()
{
    m_kernel = &Kernel::GetInstance();
    // The kernel is shared and may already be running, so it is initialised only when needed.
    if (!m_kernel->IsInitialized()) m_kernel->Init(1);

    m_quitFrameCount = 0;
    // By default, writing to a socket whose other end has closed raises SIGPIPE and ends the
    // process. Ignored, the write fails with an error instead. The setting holds for the whole
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    String directory(m_basePath ? m_basePath : "");
    // The embedded mode uses the default directory even when a base path was set; the other modes
    // use it only when there is no base path.
    if (directory.GetLength() < 1 || m_mode == kClientModeEmbedded) directory = SystemInfo::GetDefaultDataDirectory();
    char cwd[1024];
    // An empty default means the working directory (it holds "VekClient.cfg"). Named in full,
    // the games' folders land below it rather than at the file-system root.
    if (directory.IsEmpty() && getcwd(cwd, sizeof(cwd))) directory.AssignCString(cwd);
    if (!directory.IsEmpty() && m_mode != kClientModeEmbedded)
    {
        // File and folder names are later joined straight onto the data path, so it needs its
        // final slash: "/data" becomes "/data/", and "Cache" then gives "/data/Cache" rather than
        // "/dataCache".
        const char last = directory[directory.GetLength() - 1];
        if (last != '/') directory.AppendChar('/');
    }
    if (!directory.IsEmpty()) FileUtils::CreateDirectory(0, directory);
    m_kernel->SetDataPath(directory);
    // Read back from the kernel rather than copied from the local string, so both hold the same
    // path even if the kernel adjusts it.
    m_dataDirectory.Assign(m_kernel->GetDataPath());

    // A directory set earlier is kept. IsAllowedPackOrigin later accepts local packs below this
    // directory, so changing it changes which packs a running game may ask for.
    if (m_applicationDirectory.IsEmpty() && getcwd(cwd, sizeof(cwd))) m_applicationDirectory.AssignCString(cwd);

    File::SetOpenHook(nullptr, nullptr);
    File::SetCloseHook(nullptr, nullptr);
    m_kernel->SetPackInstallHook(&ClientEngine::InstallPack, this);

    m_settings = VEK_NEW(ClientSettings, kMemoryTagNone);
    if (!m_settings) return false;
    m_settings->SetLogPath(String::ConcatCString(m_kernel->GetDataPath(), kLogFileName));
    m_settings->SetLogEnabled(true);
    m_settings->Bind(this);
    // The configuration is looked for in the default data directory, whereas the log goes to the
    // data path chosen above; with a base path set, the two can differ.
    m_settings->SetConfigPath(String::ConcatCString(SystemInfo::GetDefaultDataDirectory(), kConfigFileName));

    if (IsStopped()) return false;

    m_network = VEK_NEW(NetworkManager, kMemoryTagNone);
    if (!m_network) return false;
    m_session = VEK_NEW(ClientGameSession, kMemoryTagNone);
    if (!m_session) return false;
    // The network manager and the session each hold the other, so both must exist before they are
    // joined.
    m_network->Init(m_kernel, m_session);
    m_session->SetNetworkManager(m_network);
    // A SetMode call made before this point found no network manager and only stored the mode, so
    // it is passed on now.
    m_network->SetClientMode(m_mode);

    m_cache = VEK_NEW(CacheManager, kMemoryTagCache);
    if (!m_cache) return false;
    // The cache works through the network manager, which is why it is made last. The quit option
    // read from the settings below likewise needs them to exist.
    m_cache->Init(m_network, m_kernel);
    m_cache->SetCacheDirectory(String::ConcatCString(m_kernel->GetDataPath(), "Cache"));
    m_cache->SetSite(String());
    m_cache->SetEmptyCacheOnQuit(m_settings->GetEmptyCacheOnQuit());

    LogSystemInformation();
    return true;
}

void ClientEngine::LogSystemInformation() const
{
    for (uint32_t i = 0; i < SystemInfo::GetProcessorCount(); ++i)
    {
        Log::MessageF(kLogChannelSystem, "Processor %i :", int(i));
        Log::MessageF(kLogChannelSystem, "Processor Type : %s", SystemInfo::GetProcessorType(i));
        Log::MessageF(kLogChannelSystem, "Processor Speed : %s", SystemInfo::GetProcessorSpeed(i));
    }
    Log::MessageF(kLogChannelSystem, "Display Settings : %s", SystemInfo::GetDisplaySettings());
    const char* os = SystemInfo::GetOSDescription();
    // A null pointer for %s is undefined behaviour, so a missing description is logged as an empty
    // text.
    Log::MessageF(kLogChannelSystem, "OSVersion : %s", os ? os : "");
    Log::MessageF(kLogChannelSystem, "Plugin Version release : %s", kEngineVersion);
}

// Works before and after Init: the stored value is handed to the network manager at once if there
// is one, otherwise by Init.
void ClientEngine::SetMode(uint32_t mode)
{
    m_mode = mode;
    if (m_network) m_network->SetClientMode(mode);
}

String ClientEngine::GetOrigin(const String& url)
{
    const uint32_t scheme = url.Find("://");
    if (scheme == String::kNotFound) return String();
    if (url.StartsWith("file://"))
    {
        // A file location's origin is its directory.
        const uint32_t slash = url.FindLast("/");
        return String::Left(url, slash + 1);
    }
    const uint32_t hostEnd = url.Find("/", scheme + 3);
    if (hostEnd == String::kNotFound) return String::ConcatCString(url, "/");
    return String::Left(url, hostEnd + 1);
}

// Accepts a location that shares the origin of the current pack (or of the start pack while none
// is set), lies below the application directory, or begins with an entry of the
// semicolon-separated list. Length and climbing paths are checked first because the later tests
// compare only the beginning of the text.
bool ClientEngine::IsAllowedPackOrigin(const String& url) const
{
    if (url.IsEmpty() || url.GetLength() > kMaxLocationLength) return false;
    // A location that climbs out of its directory could leave any allowed folder.
    if (url.Contains("/../") || url.EndsWith("/..")) return false;
    const String current = GetOrigin(m_packURL.IsEmpty() ? m_startPackURL : m_packURL);
    if (!current.IsEmpty() && url.StartsWith(current)) return true;
    if (!m_applicationDirectory.IsEmpty())
    {
        String local("file://");
        local.Append(m_applicationDirectory);
        // The final slash keeps a neighbouring folder out: with "/app/" as the prefix, "/app2/x"
        // does not match.
        if (!local.EndsWith("/")) local.AppendChar('/');
        if (url.StartsWith(local)) return true;
    }
    uint32_t start = 0;
    const uint32_t length = m_allowedPackOrigins.GetLength();
    while (start < length)
    {
        uint32_t end = m_allowedPackOrigins.Find(";", start);
        if (end == String::kNotFound) end = length;
        // Empty entries are skipped, since a prefix without characters would say nothing about the
        // origin. For "a;;b" the loop tests "a" from 0 to 1, skips the empty piece at 2, tests "b"
        // from 3 to 4 and ends with start at 5.
        if (end > start)
        {
            String prefix = String::Mid(m_allowedPackOrigins, start, end - start);
            if (url.StartsWith(prefix)) return true;
        }
        start = end + 1;
    }
    return false;
}

// Takes effect only once Init has made the cache; an earlier call, or one with an empty location,
// is dropped.
void ClientEngine::TrustPlayerPack(const String& url)
{
    if (m_cache && !url.IsEmpty()) m_cache->TrustPlayerFile(url);
}

// Records the pack and its configuration and leaves the loading to StepPackAndEnvironment. A game
// that is running now is not touched here, so it can go on if the new pack fails.
void ClientEngine::RequestPack(const String& packURL, const String& configuration)
{
    // A second request made while the first still waits must not save the waiting state. If a
    // running game asks for A and then B, the saved state stays "running", and a failure of B
    // returns there.
    if (m_state != kClientStatePackRequested) m_stateBeforeRequest = m_state;
    m_packURL.Assign(packURL);
    // A remote pack is fetched through the cache; the pack step waits for it as for a local one.
    if (!packURL.IsEmpty() && !packURL.StartsWith("file://") && m_cache && m_network)
        m_cache->FetchFile(packURL, m_network->MakeAbsoluteURL(packURL, String()), String(), String(), false, false);
    // The word "none" and an empty text both leave m_configURL empty, which lets the pack step go
    // to the running state without waiting for a document.
    if (configuration == "none") m_configURL.Empty();
    else m_configURL.Assign(configuration);
    m_state = kClientStatePackRequested;
}

// Hook the kernel calls to install a pack, with the engine as user pointer. The origin and file
// checks apply only while a game is loaded. True means that the request was taken, not that the
// pack is loaded: that happens in a later RunOneFrame.
bool ClientEngine::InstallPack(const String& packURL, const String& configuration, void* engine)
{
    ClientEngine* self = static_cast<ClientEngine*>(engine);
    if (!self) return false;
    // A running game names the next pack itself: it may not send the player anywhere.
    if (self->m_game && !self->IsAllowedPackOrigin(packURL))
    {
        Log::WarningF(kLogChannelLoading, "Pack install refused: %s is not an allowed origin", packURL.Chars());
        return false;
    }
    const bool local = packURL.StartsWith("file://");
    // The game is told at once when a local pack cannot come, rather than given true while it
    // keeps running; a remote one is fetched, and its failure logged when it comes.
    if (self->m_game && self->m_cache && local)
    {
        const String path = self->m_cache->GetCacheFilePath(packURL);
        if (path.IsEmpty() || !FileUtils::FileExists(path))
        {
            Log::WarningF(kLogChannelLoading, "Pack install refused: %s cannot be read", packURL.Chars());
            return false;
        }
    }
    self->RequestPack(packURL, configuration);
    return true;
}

// Only raises flags, so it can be called from hooks and in the middle of a frame. The game is
// unloaded by the next RunOneFrame that sees the flag, or by the destructor.
void ClientEngine::Stop()
{
    m_quitRequested = true;
    if (m_kernel) m_kernel->RequestStop();
}

// Expects a valid game and must run before Release: afterwards the engine holds no reference that
// would keep the object alive.
void ClientEngine::DetachHooks(Game* game)
{
    // The game may outlive this engine in the factory: it must not call back into it.
    game->SetOverlayMovieStartHook(nullptr, nullptr);
    game->SetOverlayMovieStopHook(nullptr, nullptr);
    game->SetOptionChangedHook(nullptr, nullptr);
    game->SetQuitHook(nullptr, nullptr);
}

// Returns the client to the idle state; it also works without a game, so repeated calls during a
// quit do no harm.
bool ClientEngine::UnloadGame(bool restarting)
{
    // The members are cleared before anything is stopped, with the game kept in a local pointer.
    // If stopping it calls OnGameQuit, that function finds the state no longer running and leaves
    // the screen mode alone.
    Game* game = m_game;
    m_state    = kClientStateIdle;
    m_game     = nullptr;
    if (m_session) m_session->Reset(restarting ? 1 : 0);
    if (m_cache) m_cache->ChangeSite(String());
    if (m_session) m_session->AttachGame(nullptr, String());
    if (game)
    {
        if (game->IsRunning() || game->IsPaused()) game->Stop();
        DetachHooks(game);
        game->Release();
    }
    // With the pack location gone, IsAllowedPackOrigin falls back to the origin of the start pack.
    m_packURL.Empty();
    m_configURL.Empty();
    return true;
}

bool ClientEngine::FetchStartPack()
{
    m_gameEnded        = false;
    // Cleared at once, or each following RunOneFrame would unload and start again.
    m_restartRequested = false;
    if (!m_kernel) return false;
    // The other modes leave the kernel's embedded setting as it was.
    if (m_mode == kClientModeStandalone) m_kernel->SetEmbedded(false);
    else if (m_mode == kClientModeEmbedded) m_kernel->SetEmbedded(true);

    // A location shorter than two characters counts as none. The state then goes straight to
    // waiting for a requested pack, and one requested before the first frame is picked up from
    // there.
    if (m_startPackURL.GetLength() < 2)
    {
        Log::Message(kLogChannelLoading, "No Loading Pack");
        m_state = kClientStatePackRequested;
        return true;
    }
    if (m_cache && m_network)
    {
        m_cache->SetMountPacks(false);
        m_network->SetSourcePage(m_startPackURL);
        m_cache->FetchFile(m_startPackURL, m_network->MakeAbsoluteURL(m_startPackURL, String()), String(), String(), false,
                           false);
    }
    m_state = kClientStateFetchingStartPack;
    return true;
}

// Fills the session's document from text instead of a fetched file. The callers treat failure
// differently: a requested pack ends the run, while the start pack goes on without the document.
bool ClientEngine::TakeEnvironmentDocument(const String& text)
{
    if (!m_session) return false;
    if (m_session->CreateFromString(text.Chars())) return true;
    Log::WarningF(kLogChannelStartup, "The environment document could not be read");
    return false;
}

// Moves a requested pack from waiting to loaded to running. A result of -1 lets RunOneFrame go on
// and run whatever game is present; 0 ends this call after a failure; 1 means that the environment
// is still being worked on, so no game frame is run.
int32_t ClientEngine::StepPackAndEnvironment()
{
    if (m_state == kClientStatePackRequested)
    {
        // The client mounts a game pack itself: the cache must not take it for a resource
        // pack of the running game (it would refuse it, as it holds a game).
        const float status = m_packURL.IsEmpty() || !m_cache ? -1.0f : m_cache->GetFileStatus(m_packURL, false);
        // A local file that does not exist will not turn up by waiting, so it is treated like a
        // failed fetch. With an empty pack location this stays false and the client simply keeps
        // waiting.
        const bool missingFile = status < 0.0f && m_packURL.StartsWith("file://") && m_cache &&
                                 !FileUtils::FileExists(m_cache->GetCacheFilePath(m_packURL));
        if (status == kCacheStatusFailed || missingFile)
        {
            // Nothing will ever come: say so and end the run rather than end it silently.
            Log::MessageF(kLogChannelLoading, "%s failed to load", m_packURL.Chars());
            if (m_game)
            {
                // A game that asked for another pack goes on as it was.
                m_configURL.Empty();
                m_state = m_stateBeforeRequest;
                return -1;
            }
            m_kernel->OnDataError();
            Stop();
            return 0;
        }
        // The current game, if any, goes on running until the new pack is complete.
        if (status != 1.0f) return -1;
        // Done by hand instead of through UnloadGame, which would also empty m_packURL and
        // m_configURL; both are still needed just below.
        if (m_game)
        {
            if (m_game->IsRunning() || m_game->IsPaused()) m_game->Stop();
            if (m_session) m_session->AttachGame(nullptr, String());
            DetachHooks(m_game);
            m_game->Release();
            m_game = nullptr;
        }
        if (!LoadGame(m_packURL))
        {
            Stop();
            OnGameQuit(nullptr, this);
            return 0;
        }
        if (!m_configURL.IsEmpty())
        {
            // The configuration is either the document itself, recognised by its leading "<Env>",
            // or a location to load it from. The first fills the session at once, the second may
            // take several calls.
            const bool inPlace = m_configURL.StartsWith("<Env>");
            if (inPlace ? !TakeEnvironmentDocument(m_configURL)
                        : (!m_session || !m_session->LoadNetworkConfiguration(m_configURL)))
            {
                // Nothing would ever fill the document: end the run instead of waiting for it.
                Log::ErrorF(kLogChannelLoading, "Cannot load configuration %s", m_configURL.Chars());
                m_configURL.Empty();
                Stop();
                return 0;
            }
        }
        // Set even when there is no configuration: the test below then moves on to running within
        // the same call, and the -1 lets the game have its first frame right away.
        m_state = kClientStateLoadingEnvironment;
    }

    if (m_configURL.IsEmpty())
    {
        m_state = kClientStateRunning;
        return -1;
    }
    if (m_network && m_network->HasConfigurationFailed())
    {
        // The configuration cannot be fetched: nothing would ever fill the document.
        Log::ErrorF(kLogChannelLoading, "Cannot load configuration %s", m_configURL.Chars());
        m_configURL.Empty();
        Stop();
        return 0;
    }
    // An empty session means two things here. Before Update, the document has not arrived, so the
    // step waits; after Update, it has been used up and the game may run.
    if (!m_session || m_session->IsEmpty()) return 1;
    m_session->Update();
    if (m_session->IsEmpty())
    {
        m_configURL.Empty();
        m_state = kClientStateRunning;
    }
    return 1;
}

// Does one step of the client: restart or quit, then network, then pack loading, then one kernel
// frame. It returns 1 after a full game frame or while an environment document is pending. A 0
// does not by itself mean the end, as it is also returned while a pack is awaited with no game
// loaded.
uint32_t ClientEngine::RunOneFrame()
{
    if (m_restartRequested)
    {
        // A pack requested before the first frame has already put the client in the requested
        // state. Unloading would empty m_packURL and lose that request, so it is skipped.
        if (m_state != kClientStatePackRequested && m_state != kClientStateIdle) UnloadGame(true);
        FetchStartPack();
        return 0;
    }
    if (m_quitRequested || m_gameEnded)
    {
        UnloadGame(false);
        return 0;
    }
    if (m_network)
    {
        // Runs before the state is examined, so the status checks below can see what arrives
        // during this call.
        m_network->Update();
        if (m_kernel && m_kernel->GetFileManager()) m_kernel->GetFileManager()->Update();
    }

    if (m_state == kClientStateFetchingStartPack)
    {
        if (m_cache && m_cache->GetFileStatus(m_startPackURL, false) == 1.0f)
        {
            if (!LoadGame(m_startPackURL))
            {
                Stop();
                OnGameQuit(nullptr, this);
                return 0;
            }
            // Written before the state changes and before the game's first kernel frame, so the
            // script finds its variables from the start.
            if ((m_mode == kClientModeOptions || m_mode == kClientModeAbout) && m_game && m_game->GetLocalPlayer())
                WritePlayerOptionVariables();
            else if (!m_startupXML.IsEmpty())
            {
                Log::Message(kLogChannelStartup, m_startupXML.Chars());
                TakeEnvironmentDocument(m_startupXML);
                // Emptied after use, so a restart does not apply the start-up document again.
                m_startupXML.Empty();
            }
            m_state = kClientStateStartPackRunning;
        }
    }
    else if (m_state == kClientStatePackRequested || m_state == kClientStateLoadingEnvironment)
    {
        const int32_t result = StepPackAndEnvironment();
        // While the environment loads, this call returns without a kernel frame, so the platform's
        // exit request has to be looked at here.
        if (result > 0 && ServeExitRequestWhileIdle()) return 0;
        if (result >= 0) return uint32_t(result);
    }

    if (!m_game) return 0;
    if (m_session) m_session->Update();
    // The session update may have led to a stop; testing again avoids running a frame for a game
    // that is to be unloaded.
    if (m_quitRequested || m_gameEnded) return 0;
    if (m_game->IsRunning() || m_game->IsPaused())
    {
        m_kernel->Frame();
        // The kernel stops the games on the platform's exit request; the run ends with them
        // whatever state the client is in.
        INPDevice* input = m_kernel->GetINPDevice();
        if (input && input->IsExitRequested()) Stop();
    }
    else if (ServeExitRequestWhileIdle())
        return 0;
    // Only a game in the running state ends the run by stopping. A start pack that stops leaves
    // the flag alone, and the client can still take a pack request.
    if (m_state == kClientStateRunning) m_gameEnded = !(m_game->IsRunning() || m_game->IsPaused());
    if (m_quitRequested || m_gameEnded) return 0;

    if ((m_mode == kClientModeOptions || m_mode == kClientModeAbout) && m_cache && m_game->GetLocalPlayer())
    {
        ServeOptionMessages();
        if (m_quitRequested || m_gameEnded) return 0;
    }

    if (m_kernel->IsQuitRequested())
    {
        ++m_quitFrameCount;
        // The kernel's quit request is given some frames to take effect. The test is strict: with
        // a threshold of N, N such calls pass and the next one acts.
        if (m_quitFrameCount > kQuitFrameThreshold)
        {
            OnGameQuit(m_game, this);
            return 0;
        }
    }
    return 1;
}

// Returns true when an exit was requested and Stop has been called; RunOneFrame then returns 0.
// Without an input device the call is still counted as a frame, and the answer is false.
bool ClientEngine::ServeExitRequestWhileIdle()
{
    // No kernel frame runs while the client waits: the platform's events are taken here, so a
    // window close, a signal or the frame limit still ends the run.
    PlatformServices::CountFrame();
    INPDevice* input = m_kernel ? m_kernel->GetINPDevice() : nullptr;
    if (!input) return false;
    input->ProcessEvents();
    if (!input->IsExitRequested()) return false;
    Log::Message(kLogChannelStartup, "Exit requested while waiting");
    Stop();
    return true;
}

// ---- hooks ----

void ClientEngine::SetOverlayMovieStartHook(OverlayMovieStartHook hook, void* userData)
{
    m_overlayStartHook = hook;
    m_overlayStartUser = userData;
}

void ClientEngine::SetOverlayMovieStopHook(OverlayMovieStopHook hook, void* userData)
{
    m_overlayStopHook = hook;
    m_overlayStopUser = userData;
}

// Uses the size of the number and ignores its sign, held between 1 and 8: -4 gives 4, 0 gives 1
// and 20 gives 8. Widening to 32 bits first keeps the negation of -32768 in range. Without a
// network manager the call is dropped.
void ClientEngine::SetHTTPStreams(int16_t count)
{
    if (!m_network || !m_network->GetHTTPConnectionManager()) return;
    int32_t n = count < 0 ? -int32_t(count) : int32_t(count);
    if (n == 0) n = 1;
    if (n > 8) n = 8;
    m_network->GetHTTPConnectionManager()->SetMaxStreams(uint16_t(n));
}

void ClientEngine::SetHTTPUseBrowser(bool useBrowser)
{
    if (m_network && m_network->GetHTTPConnectionManager())
        m_network->GetHTTPConnectionManager()->SetUseBrowser(useBrowser);
}

// Hook through which a game passes on option changes, with the engine as user pointer. Options not
// listed are ignored, and those whose target part does not exist yet have no effect.
void ClientEngine::OnGameOptionChanged(Game*, uint32_t option, uint32_t value, void* engine)
{
    ClientEngine* self = static_cast<ClientEngine*>(engine);
    if (!self) return;
    switch (option)
    {
    case 0: self->SetFullScreen(value != 0); break;
    case 10:
    {
        // One value carries two settings in its low 16 bits: the size gives the stream count and
        // the sign decides on revalidation. 0xFFFC reads as -4, hence 4 streams without
        // revalidation; 4 gives 4 streams with it.
        const int16_t n = int16_t(value & 0xFFFF);
        self->SetHTTPStreams(n);
        if (self->m_cache) self->m_cache->SetRevalidate(n > 0);
        break;
    }
    case 12:
        if (self->m_settings) self->m_settings->SetOrientation(value);
        break;
    case 14:
        // Width and height arrive as separate options, so each case passes the stored other half
        // along. A width of 1280 with a stored height of 720 sets 1280 by 720.
        if (self->m_settings)
            self->m_settings->SetFullScreenSize(uint16_t(value & 0xFFFF), self->m_settings->GetDisplay().fullScreenHeight);
        break;
    case 15:
        if (self->m_settings)
            self->m_settings->SetFullScreenSize(self->m_settings->GetDisplay().fullScreenWidth, uint16_t(value & 0xFFFF));
        break;
    case 26: self->SetHTTPUseBrowser(value != 0); break;
    case 56:
        if (self->m_network) self->m_network->SetSocketTimeout(value);
        break;
    default: break;
    }
}

// Leaves full screen, and only from the running state; during loading or after UnloadGame has set
// the state to idle it does nothing. The game argument is unused, so null may be passed.
void ClientEngine::OnGameQuit(Game*, void* engine)
{
    ClientEngine* self = static_cast<ClientEngine*>(engine);
    if (!self || self->m_state != kClientStateRunning) return;
    self->SetFullScreen(false);
}

// Passes the game's call on to the hook set by the host, with the host's own user pointer and this
// engine. Without such a hook the answer is false.
bool ClientEngine::OnOverlayMovieStart(Game*, const String& movie, void* engine)
{
    ClientEngine* self = static_cast<ClientEngine*>(engine);
    if (!self || !self->m_overlayStartHook) return false;
    return self->m_overlayStartHook(movie.Chars(), self->m_overlayStartUser, self);
}

void ClientEngine::OnOverlayMovieStop(Game*, void* engine)
{
    ClientEngine* self = static_cast<ClientEngine*>(engine);
    if (!self || !self->m_overlayStopHook) return;
    self->m_overlayStopHook(self->m_overlayStopUser, self);
}

// ---- options and about screens ----

namespace
{
void SetStringVariable(GamePlayer& player, const char* name, const char* value)
{
    // No variable may come back, in which case the value is dropped; a null text is stored as an
    // empty one.
    if (AIVariable* v = player.SetEnvironmentVariable(String(name))) v->SetString(value ? value : "");
}

void SetNumberVariable(GamePlayer& player, const char* name, float value)
{
    if (AIVariable* v = player.SetEnvironmentVariable(String(name))) v->SetNumber(value);
}

void SetBooleanVariable(GamePlayer& player, const char* name, bool value)
{
    if (AIVariable* v = player.SetEnvironmentVariable(String(name))) v->SetBoolean(value);
}

// The variable when it exists and holds the type asked for.
const AIVariable* FindTyped(GamePlayer& player, const char* name, uint8_t type)
{
    // A variable of another type is treated as missing, so callers keep their present setting
    // instead of converting whatever a script left there.
    const AIVariable* v = player.FindEnvironmentVariable(String(name));
    return v && v->GetType() == type ? v : nullptr;
}

String Trimmed(const char* text)
{
    String s(text ? text : "");
    s.TrimLeft(" \t");
    s.TrimRight(" \t");
    return s;
}
}

// Copies the current settings into variables of the local player, where the options or about
// screen's script can read them. ServeOptionMessages reads the editable ones back under the same
// names, so a renamed variable must be changed in both.
void ClientEngine::WritePlayerOptionVariables()
{
    GamePlayer* player = m_game ? m_game->GetLocalPlayer() : nullptr;
    if (!player) return;
    const char* os = SystemInfo::GetOSDescription();
    SetStringVariable(*player, "VekOption.OS", os ? os : "");
    SetStringVariable(*player, "VekOption.Language", "US");
    SetStringVariable(*player, "VekOption.Mode", m_mode == kClientModeAbout ? "about" : "options");
    GFXDevice* device = m_kernel ? m_kernel->GetGFXDevice() : nullptr;
    if (device)
    {
        const char* adapter = device->GetAdapterName();
        SetStringVariable(*player, "VekOption.Video", adapter ? adapter : "");
    }
    SetStringVariable(*player, "VekOption.Engine", kEngineVersion);
    SetStringVariable(*player, "VekOption.Memory", SystemInfo::GetMemoryDescription());
    // The trimmed text is a temporary that lives until the end of this statement, so the pointer
    // taken from it is good for this call only.
    SetStringVariable(*player, "VekOption.Processor", Trimmed(SystemInfo::GetProcessorType(0)).Chars());
    if (m_settings)
    {
        const bool noDriver = device && device->GetBackEnd() == GFXDevice::kBackEndNoDriver;
        SetBooleanVariable(*player, "VekOption.FailSafeForced", noDriver || m_settings->GetDisplay().failSafe);
        const ClientDisplaySettings& d = m_settings->GetDisplay();
        SetNumberVariable(*player, "VekOption.AALevel", float(uint32_t(d.aaLevel)));
        SetNumberVariable(*player, "VekOption.PostRELevel", float(uint32_t(d.postRELevel)));
        SetNumberVariable(*player, "VekOption.ShadowLevel", float(uint32_t(d.shadowLevel)));
        SetNumberVariable(*player, "VekOption.ReflectLevel", float(uint32_t(d.reflectLevel)));
        SetNumberVariable(*player, "VekOption.RenderType", float(m_settings->GetEffectiveRenderType()));
        SetNumberVariable(*player, "VekOption.FullWidth", float(m_settings->GetEffectiveFullScreenWidth()));
        SetNumberVariable(*player, "VekOption.FullHeight", float(m_settings->GetEffectiveFullScreenHeight()));
        // Each display mode gets a numbered variable starting at 0, so a first mode of 800 by 600
        // becomes "VekOption.Res0" with the text "800x600". The number of modes is not written.
        for (uint32_t i = 0; i < d.displayModes.GetCount(); ++i)
        {
            String name, value;
            name.Format("VekOption.Res%i", int(i));
            value.Format("%ix%i", int(d.displayModes[i].width), int(d.displayModes[i].height));
            SetStringVariable(*player, name.Chars(), value.Chars());
        }
        SetNumberVariable(*player, "VekOption.SoundLevel", float(m_settings->GetSoundLevel()));
        SetNumberVariable(*player, "VekOption.MusicLevel", float(m_settings->GetMusicLevel()));
        SetBooleanVariable(*player, "VekOption.EmptyCacheOnQuit", m_settings->GetEmptyCacheOnQuit());
    }
    // Both request flags start as false, so ServeOptionMessages does nothing until the script sets
    // one to true.
    SetBooleanVariable(*player, "VekOption.Message_QuitOnOK", false);
    SetBooleanVariable(*player, "VekOption.Message_ClearCacheNow", false);
}

// Called after each kernel frame in the options and about modes to see whether the script has
// raised a request. Clearing the cache works at once and on its own; edited settings are taken
// over only with the second flag, so changes not confirmed are not applied.
void ClientEngine::ServeOptionMessages()
{
    GamePlayer* player = m_game ? m_game->GetLocalPlayer() : nullptr;
    if (!player) return;
    AIVariable* clear = player->FindEnvironmentVariable(String("VekOption.Message_ClearCacheNow"));
    if (clear && clear->GetBoolean())
    {
        // Lowered before the work is done, so one request empties the cache once and not on every
        // following frame.
        clear->SetBoolean(false);
        if (m_cache) m_cache->EmptyDirectory(true);
    }
    AIVariable* quit = player->FindEnvironmentVariable(String("VekOption.Message_QuitOnOK"));
    if (!quit || !quit->GetBoolean()) return;
    quit->SetBoolean(false);
    if (!m_settings) return;

    // A script may have put anything into these variables: only numbers are taken.
    const uint8_t number = AIVariable::kTypeNumber;
    const AIVariable* width  = FindTyped(*player, "VekOption.FullWidth", number);
    const AIVariable* height = FindTyped(*player, "VekOption.FullHeight", number);
    const ClientDisplaySettings& d = m_settings->GetDisplay();
    // Sizes beyond 16 bits are held at 65535 rather than wrapped to some other size.
    uint16_t fullWidth  = width ? uint16_t(std::min<uint32_t>(Math::ToUInt32(width->GetNumber()), 0xFFFFu)) : d.fullScreenWidth;
    // For example, 70000 is held at 65535, where a plain cast would give 4464. A missing or
    // non-numeric variable keeps the stored size.
    uint16_t fullHeight = height ? uint16_t(std::min<uint32_t>(Math::ToUInt32(height->GetNumber()), 0xFFFFu)) : d.fullScreenHeight;
    m_settings->SetFullScreenSize(fullWidth, fullHeight);
    if (const AIVariable* v = FindTyped(*player, "VekOption.RenderType", number)) m_settings->SetRenderType(Math::ToInt32(v->GetNumber()));
    if (const AIVariable* v = FindTyped(*player, "VekOption.AALevel", number)) m_settings->SetAALevel(Math::ToInt32(v->GetNumber()));
    if (const AIVariable* v = FindTyped(*player, "VekOption.ShadowLevel", number)) m_settings->SetShadowLevel(Math::ToInt32(v->GetNumber()));
    if (const AIVariable* v = FindTyped(*player, "VekOption.PostRELevel", number)) m_settings->SetPostRELevel(Math::ToInt32(v->GetNumber()));
    if (const AIVariable* v = FindTyped(*player, "VekOption.ReflectLevel", number)) m_settings->SetReflectLevel(Math::ToInt32(v->GetNumber()));
    if (const AIVariable* v = FindTyped(*player, "VekOption.MusicLevel", number)) m_settings->SetMusicLevel(Math::ToInt32(v->GetNumber()));
    if (const AIVariable* v = FindTyped(*player, "VekOption.SoundLevel", number)) m_settings->SetSoundLevel(Math::ToInt32(v->GetNumber()));
    if (const AIVariable* v = FindTyped(*player, "VekOption.EmptyCacheOnQuit", AIVariable::kTypeBoolean))
        m_settings->SetEmptyCacheOnQuit(v->GetBoolean());
    // Saved once, after the accepted values have all been set.
    m_settings->Save();
}
