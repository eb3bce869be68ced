/*
 * Mounts a game's pack from the path the cache gives for it and connects the game to the kernel,
 * session and settings. LoadGame gets display, input and sound ready, mounts the main pack and, in
 * stand-alone mode, its further parts, then asks the factory for the game whose name MountPack
 * recorded. Options, data folder, hooks and network settings follow, and the session gets the game
 * near the end. The state is read here but not changed: it tells the start pack from other packs.
 */
#include <cstdio>
#include <cstring>
#include "ClientCore/Cache/CacheManager.h"
#include "ClientCore/Engine/ClientEngine.h"
#include "ClientCore/Engine/ClientGameSession.h"
#include "ClientCore/Engine/ClientSettings.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Core/SystemInfo.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

namespace
{
constexpr uint32_t kLogChannelLoading  = 102;
constexpr uint32_t kLogChannelStartup  = 113;
constexpr uint32_t kLogChannelGraphics = 114;

// Part i of a split pack: the pack's URL with its last characters replaced by "s01".."s09",
// then "s10", "s11" and so on, keeping the URL's length. A URL shorter than the suffix is
// left alone (false).
bool MakePartURL(const String& url, uint32_t part, String& partURL)
{
    char suffix[16];
    // Part 1 of "game.stk" is "game.s01" and part 12 is "game.s12". From part 100 on the suffix
    // has four characters and takes the dot too, giving "games100".
    std::snprintf(suffix, sizeof(suffix), part < 10 ? "s%02u" : "s%u", unsigned(part));
    const uint32_t suffixLength = uint32_t(std::strlen(suffix));
    const uint32_t length       = url.GetLength();
    if (length < suffixLength) return false;
    partURL = String::Left(url, length - suffixLength);
    partURL.AppendCString(suffix);
    return true;
}
}

// Both strings handed to Open start out with defaults, the factory's game folder and the kernel's
// data path, which hold unless opening the pack replaces them. The kernel must exist, as it is
// used without a test.
bool ClientEngine::MountPack(const String& url, bool mainPack)
{
    PakFile* pack = VEK_NEW(PakFile, kMemoryTagNone);
    if (!pack) return false;
    const String   localPath = m_cache ? m_cache->GetCacheFilePath(url) : String();
    // The pack's data starts behind the cache's own header in the file, so Open is told to begin
    // at that offset.
    const uint32_t offset    = m_cache ? m_cache->GetHeaderSize(url) : 0;
    String         baseDirectory(m_kernel->GetDataPath());
    GameFactory*   factory = m_kernel->GetGameFactory();
    String         gameName(factory ? factory->GetGameFolder() : String(GameFactory::kGameFolder));

    pack->SetEnabled(true);
    if (!pack->Open(localPath, false, &gameName, String(GameFactory::kGameFileExtension), offset, &baseDirectory, false))
    {
        Log::MessageF(kLogChannelLoading, "%s failed to load", mainPack ? url.Chars() : localPath.Chars());
        // The pack has not been handed to the file manager yet, so it is still this method's to
        // delete.
        VEK_DELETE(pack);
        m_kernel->OnDataError();
        return false;
    }
    Log::MessageF(kLogChannelLoading, "%s loaded", mainPack ? url.Chars() : localPath.Chars());
    if (FileManager* files = m_kernel->GetFileManager()) files->AddPakFile(pack);
    pack->SetEnabled(true);
    // The device is offered the pack for programs stored in it compiled.
    if (GFXDevice* device = m_kernel->GetGFXDevice()) device->PreloadPackedPrograms(pack);
    // Only the main pack may set these. If a part did, LoadGame would ask the factory for the
    // wrong game.
    if (mainPack)
    {
        m_loadedGameName.Assign(gameName);
        m_loadedBaseDirectory.Assign(baseDirectory);
    }
    return true;
}

bool ClientEngine::LoadGame(const String& url)
{
    Log::MessageF(kLogChannelLoading, "Loading %s", url.Chars());
    if (m_network) m_network->SetSourcePage(m_startPackURL);
    if (!m_kernel) return false;

    GFXDevice* device = m_kernel->GetGFXDevice();
    // A device that is already initialised is kept, so switching packs in a running game does not
    // build the display again.
    if (!device || !device->IsInitialized())
    {
        if (!CreateDisplay(m_viewportWindow))
        {
            const char* adapter = device ? device->GetAdapterName() : nullptr;
            Log::ErrorF(kLogChannelGraphics, "%s[HTTP]VENDOR=%s",
                        "Cannot create Graphics Device", adapter ? adapter : "");
            return false;
        }
        SetUpRenderer();
    }

    if (INPDevice* input = m_kernel->GetINPDevice())
    {
        // Read once only. Until it is known, SetDisplayWindow leaves the input device alone.
        if (!input->IsOrientationKnown()) input->ReadStartOrientation();
        // The host's window is preferred; without one, the size comes from the window of the main
        // render target.
        if (m_displayWindow) input->ReadScreenSize(m_displayWindow);
        else if (GFXRenderTarget* target = m_kernel->GetMainRenderTarget()) input->ReadScreenSize(target->m_window);
        input->EnableMouse();
        input->EnableKeyboard();
        input->EnableJoypad();
    }

    if (SNDDevice* sound = m_kernel->GetSNDDevice())
    {
        if (!sound->IsInitialized())
        {
            sound->Init();
            // Levels set before the sound device was initialised are brought to it here.
            ApplySoundLevels();
        }
    }

    // Emptied first so that a failed mount cannot leave the previous game's name and directory
    // behind.
    m_loadedGameName.Empty();
    m_loadedBaseDirectory.Empty();
    if (!MountPack(url, true))
    {
        // The session is detached along with the pointer, so neither goes on with the previous
        // game after a failed load.
        m_game = nullptr;
        if (m_session) m_session->AttachGame(nullptr, String());
        return false;
    }

    // Further parts of a stand-alone pack, as long as they are complete in the cache.
    for (uint32_t part = 1; m_mode == kClientModeStandalone; ++part)
    {
        String partURL;
        if (!MakePartURL(url, part, partURL) || partURL.IsEmpty()) break;
        // A status of exactly 1.0 means complete. The first part that is not ends the search, so
        // with s01 and s03 in the cache but no s02, only s01 is mounted.
        if (CacheManager::OnGetFileStatus(partURL, m_cache) != 1.0f) break;
        // A part that cannot be opened ends the search but not the load: the game goes on with the
        // parts mounted so far.
        if (!MountPack(partURL, false)) break;
    }

    GameFactory* factory = m_kernel->GetGameFactory();
    m_game = factory ? factory->GetGame(m_loadedGameName) : nullptr;
    if (!m_game)
    {
        Log::ErrorF(kLogChannelStartup, "%s : %s", "Cannot load Application",
                    m_loadedGameName.Chars());
        return false;
    }
    if (!m_loadedBaseDirectory.IsEmpty()) m_game->SetDataFolder(m_loadedBaseDirectory);
    ApplyGameOptions();

    // The game's own data folder under the player's data directory.
    String path(m_basePath ? m_basePath : "");
    // The directory chosen at start, not the current data path: that is the previous game's
    // folder once a running game has switched packs.
    if (path.GetLength() < 1 || m_mode == kClientModeEmbedded)
        path = m_dataDirectory.IsEmpty() ? SystemInfo::GetApplicationDataDirectory() : m_dataDirectory;
    // An empty path gets no slash, as that would turn it into the root directory.
    if (!path.IsEmpty() && !path.EndsWith("/")) path.AppendChar('/');
    // A preset identifier of 0 counts as none. The checksum of the URL then takes its place, so
    // the same URL leads to the same folder on each run.
    const uint32_t identifier = m_game->GetPresetIdentifier() ? m_game->GetPresetIdentifier() : CRC32::ComputeString(url.Chars(), 0);
    String folder;
    // Padded to eight hexadecimal digits: identifier 31 gives "0000001f/", and a base of "/data"
    // makes the path "/data/0000001f/" before the subfolder is added.
    folder.Format("%.8x/", unsigned(identifier));
    SystemInfo::SetGameFolderName(folder.Chars());
    path.Append(folder);
    path.AppendCString(SystemInfo::GetDataSubfolder());
    // The next MountPack takes this path as its default base directory.
    m_kernel->SetDataPath(path);

    // The start pack gets an empty site name. The state is read again below for pack mounting and
    // the session, so it must not move on before this method returns.
    if (m_cache) m_cache->ChangeSite(m_state == kClientStateFetchingStartPack ? String() : url);

    const bool fullScreen = m_settings && m_settings->GetEffectiveFullScreen();
    m_game->SetOption(Game::kOptionFullscreen, fullScreen ? 1u : 0u, false);
    m_game->SetOption(26, m_mode == kClientModeEmbedded ? 1u : 0u, false);
    SetHTTPUseBrowser(m_mode == kClientModeEmbedded);

    // Set after the option writes above, so that on a fresh game those do not come back through
    // OnGameOptionChanged.
    m_game->SetOptionChangedHook(&ClientEngine::OnGameOptionChanged, this);
    if (m_cache) m_game->SetPackPath(m_cache->GetCacheFilePath(url));
    // The game calls the engine's static function, with this engine as user data, and not the
    // host's hook directly. Without a host hook the game's own is cleared.
    if (m_overlayStartHook) m_game->SetOverlayMovieStartHook(&ClientEngine::OnOverlayMovieStart, this);
    else m_game->SetOverlayMovieStartHook(nullptr, nullptr);
    if (m_overlayStopHook) m_game->SetOverlayMovieStopHook(&ClientEngine::OnOverlayMovieStop, this);
    else m_game->SetOverlayMovieStopHook(nullptr, nullptr);

    ApplyNetworkSettings();
    if (m_cache) m_cache->SetMountPacks(m_state != kClientStateFetchingStartPack);
    m_game->SetQuitHook(&ClientEngine::OnGameQuit, this);
    if (m_session) m_session->AttachGame(m_game, m_state == kClientStateFetchingStartPack ? String() : url);
    if (m_settings) m_settings->Load();
    return true;
}

// The options live in the settings and outlast a game, so each newly loaded game is given them
// again.
void ClientEngine::ApplyGameOptions()
{
    if (!m_game || !m_settings) return;
    const ClientSettings::OptionMap& options = m_settings->GetGameOptions();
    for (uint32_t i = 0; i < options.GetCount(); ++i) m_game->SetOption(options.GetKeyAt(i), options.GetValueAt(i), true);
}

void ClientEngine::ApplyNetworkSettings()
{
    if (!m_settings) return;
    const int16_t n = m_settings->GetNetworkStreams();
    if (m_cache)
    {
        m_cache->SetEmptyCacheOnQuit(m_settings->GetEmptyCacheOnQuit());
        // A stream count of 0 switches revalidation off and another count switches it on; the same
        // count then goes to HTTP, even when there is no cache.
        m_cache->SetRevalidate(n != 0);
    }
    SetHTTPStreams(n);
}
