/*
 * Turns flat calls from a host into calls on one ClientEngine and on the settings, session, kernel
 * and game behind it. ClientCreate comes first and ClientDestroy last; between them ClientStart
 * picks what to play and ClientRunOneFrame advances it. Calls reach their target either through
 * the engine's getters or through the kernel singleton once that reports itself initialised. The
 * pointers along the way are tested, so a call whose target does not exist yet has no effect and
 * is not remembered for later. Pack and configuration locations are given a scheme and held to a
 * length limit before the engine receives them.
 */
#include "ClientCore/Engine/ClientInterface.h"
#include <cstring>
#include "ClientCore/Cache/CacheManager.h"
#include "ClientCore/Engine/ClientSettings.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/XML/XMLEscapeTable.h"
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/SystemInfo.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

namespace
{
// Set by ClientCreate and cleared by ClientDestroy. It is read without a lock, so a call from a
// second thread could see the engine while it is being deleted.
ClientEngine* g_client = nullptr;

// Folds "not initialised yet" into null, so that callers need a single pointer test before they
// use the kernel's devices and factories.
Kernel* InitializedKernel()
{
    Kernel& kernel = Kernel::GetInstance();
    return kernel.IsInitialized() ? &kernel : nullptr;
}

// Takes entry 0 of the factory's list, and gives null while the kernel is not initialised, has no
// factory or the list is empty. Callers must expect null between ClientCreate and the first game.
Game* FirstGame()
{
    Kernel* kernel = InitializedKernel();
    GameFactory* factory = kernel ? kernel->GetGameFactory() : nullptr;
    if (!factory || factory->GetGames().GetCount() == 0) return nullptr;
    return factory->GetGames()[0];
}

// "file://" in front of a location that names no scheme.
String MakeLocation(const char* uri)
{
    String location;
    if (!uri || !*uri) return location;
    if (!std::strstr(uri, "://")) location.AssignCString("file://");
    location.AppendCString(uri);
    return location;
}

// The users of the running game that are not remote, in the game's order.
template <typename F>
void ForEachLocalUser(F f)
{
    // The walk needs a session as well as a game, and ends early as soon as f returns false.
    // Callbacks use that result to stop at the first match or to visit everyone.
    if (!g_client || !g_client->GetSession()) return;
    Game* game = g_client->GetGame();
    if (!game) return;
    const Array<GamePlayer*>& users = game->GetUsers();
    for (uint32_t i = 0; i < users.GetCount(); ++i)
        if (users[i] && users[i]->IsLocal() && !f(*users[i])) return;
}

// A location goes into the document as element text: the five predefined entities stand
// for their characters, so no location can close the element or add one.
void AppendEscaped(String& xml, const char* text)
{
    // Works byte by byte and copies whatever has no table entry, so the bytes of multi-byte
    // characters pass through unchanged. The text must not be null, as the loop reads it at once.
    const XMLEscapeTable& table = XMLEscapeTable::GetDefault();
    for (const char* c = text; *c; ++c)
    {
        const XMLEscapeEntry* entry = table.FindByChar(*c);
        if (entry) xml.AppendCString(entry->entity);
        else xml.AppendChar(*c);
    }
}
}

ClientEngine* ClientGetEngine() { return g_client; }

// Null and empty configurations differ: null is written as the word "none", an empty text as an
// empty element. On false, xml keeps its former content, because the length test comes before the
// first write to it.
bool ClientBuildStartupXML(const char* packURI, const char* configURI, String& xml)
{
    const String pack   = MakeLocation(packURI);
    const String config = configURI ? MakeLocation(configURI) : String("none");
    if (pack.GetLength() > ClientEngine::kMaxLocationLength || config.GetLength() > ClientEngine::kMaxLocationLength)
        return false;
    xml.AssignCString("<VekStartUp><VE i=\"0\" n=\"Startup\">");
    xml.AppendCString("<V t=\"2\" n=\"VekStartUpOptions.PackURI\">");
    AppendEscaped(xml, pack.Chars());
    xml.AppendCString("</V><V t=\"2\" n=\"VekStartUpOptions.ConfigURI\">");
    AppendEscaped(xml, config.Chars());
    xml.AppendCString("</V></VE></VekStartUp>");
    return true;
}

// ---- lifecycle and the frame ----

uint32_t ClientCreate(const char* basePath)
{
    g_client = VEK_NEW(ClientEngine, kMemoryTagNone);
    if (!g_client) return 0;
    g_client->SetBasePath(basePath);
    // A failed Init returns 0 but leaves g_client set, so the engine still exists and
    // ClientDestroy is what frees it.
    return g_client->Init() ? 1 : 0;
}

// Has two paths. In standalone mode without a start pack, the player's pack is requested directly.
// Otherwise the start pack is set, and the player's pack and configuration travel to it inside the
// start-up XML. The mode is read here, so ClientSetMode has to be called before this.
void ClientStart(const char* startPackURI, const char* packURI, const char* configURI)
{
    if (!g_client) return;
    const bool noStartPack = !startPackURI || !*startPackURI;
    if (g_client->GetMode() == kClientModeStandalone && noStartPack)
    {
        if (!packURI) return;
        const String pack = MakeLocation(packURI);
        if (pack.GetLength() > ClientEngine::kMaxLocationLength) return;
        if (!pack.IsEmpty() && g_client->GetSettings())
        {
            // The configuration file sits beside the pack.
            const uint32_t scheme = pack.Find("://");
            String path = String::Mid(pack, scheme + 3, pack.GetLength() - scheme - 3);
            const uint32_t slash = path.FindLastOf("/\\");
            if (slash == String::kNotFound) path.AssignCString("./");
            else path = String::Left(path, slash + 1);
            path.AppendCString(ClientEngine::kConfigFileName);
            g_client->GetSettings()->SetConfigPath(path);
        }
        String config;
        if (!configURI) config.AssignCString("none");
        else if (std::strstr(configURI, "://")) config.AssignCString(configURI);
        else
        {
            config.AssignCString("file://");
            config.AppendCString(configURI);
        }
        if (config.GetLength() > ClientEngine::kMaxLocationLength) return;
        // Clears a start pack left by an earlier call, so that only the requested pack remains
        // set.
        g_client->SetStartPackURL(String());
        g_client->TrustPlayerPack(pack);
        g_client->RequestPack(pack, config);
        return;
    }
    if (noStartPack) return;
    // The start pack is set before packURI is looked at. A missing or overlong player location
    // therefore still leaves the start pack in place, just without start-up XML from this call.
    g_client->SetStartPackURL(String(startPackURI));
    if (!packURI || !*packURI) return;
    String xml;
    if (!ClientBuildStartupXML(packURI, configURI, xml)) return;
    // Built by the same MakeLocation as the text in the XML, so the location registered here and
    // the one the start pack reads after unescaping agree character for character.
    g_client->TrustPlayerPack(MakeLocation(packURI));
    g_client->SetStartupXML(xml);
}

uint32_t ClientRunOneFrame() { return g_client ? g_client->RunOneFrame() : 0; }

// The engine stays in place after this, so ClientIsStopped can still be asked and ClientDestroy is
// still needed.
void ClientStop()
{
    if (g_client) g_client->Stop();
}

void ClientDestroy()
{
    ClientEngine* client = g_client;
    // The pointer is cleared before Stop and the deletion, so a hook that calls back into this
    // interface meanwhile finds no engine instead of one half torn down. It also makes a second
    // ClientDestroy harmless.
    g_client = nullptr;
    if (!client) return;
    client->Stop();
    VEK_DELETE(client);
}

// The engine's own stopped state wins. After that the first game decides: neither running nor
// paused counts as stopped, so a paused game gives 0. Having no game yet also gives 0, which keeps
// a host loop from quitting while a pack is still on its way.
uint32_t ClientIsStopped()
{
    if (!g_client) return 0;
    if (g_client->IsStopped()) return 1;
    Game* game = FirstGame();
    if (game) return (game->IsRunning() || game->IsPaused()) ? 0 : 1;
    return 0;
}

void ClientPause(uint32_t pause)
{
    if (!g_client) return;
    Game* game = FirstGame();
    if (!game) return;
    if (pause) game->Pause();
    else game->Resume();
}

// Delivers waiting host events and game messages without running a frame. A result of 0 means
// there was no session, kernel or game and nothing was delivered.
uint32_t ClientFlushEvents()
{
    if (!g_client || !g_client->GetSession()) return 0;
    Kernel* kernel = InitializedKernel();
    Game*   game   = FirstGame();
    if (!kernel || !game) return 0;
    // The game is current only for the span of the flush. It is reset to null, not to its earlier
    // value, so code that relies on a current game must not call this in the middle of its work.
    kernel->SetCurrentGame(game);
    g_client->GetSession()->ForwardHostEvents();
    g_client->GetSession()->ForwardHostEvents();
    game->GetMessageManager().Flush();
    kernel->SetCurrentGame(nullptr);
    return 1;
}

// ---- mode and start packs ----

void ClientSetMode(uint32_t mode)
{
    if (g_client) g_client->SetMode(mode);
}

void ClientStartOptions(const char* startPackURI)
{
    if (!g_client) return;
    g_client->SetMode(kClientModeOptions);
    g_client->SetStartPackURL(String(startPackURI ? startPackURI : ""));
}

void ClientStartAbout(const char* startPackURI)
{
    if (!g_client) return;
    g_client->SetMode(kClientModeAbout);
    g_client->SetStartPackURL(String(startPackURI ? startPackURI : ""));
}

// ---- display, options and sound ----

void ClientSetViewport(PlatformWindow* window, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    if (g_client) g_client->SetViewport(window, left, top, right, bottom);
}

void ClientSetDisplayWindow(PlatformWindow* window, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    if (g_client) g_client->SetDisplayWindow(window, left, top, right, bottom);
}

void ClientSetFullScreen(uint32_t fullScreen)
{
    if (g_client) g_client->SetFullScreen(fullScreen != 0);
}

uint32_t ClientIsFullScreen()
{
    return g_client && g_client->GetSettings() && g_client->GetSettings()->GetEffectiveFullScreen() ? 1 : 0;
}

void ClientSetOrientation(uint32_t orientation)
{
    if (g_client) g_client->SetOrientation(orientation);
}

// A result of 0 can be a stored orientation or mean that there are no settings to ask.
uint32_t ClientGetOrientation()
{
    return g_client && g_client->GetSettings() ? g_client->GetSettings()->GetDisplay().orientation : 0;
}

void ClientSetDisplaySetting(uint32_t kind, uint32_t value)
{
    ClientSettings* settings = g_client ? g_client->GetSettings() : nullptr;
    if (!settings) return;
    ClientDisplaySettings& d = settings->GetDisplay();
    // The kinds are powers of two but are compared as whole values, so they cannot be combined: 3
    // matches neither 1 nor 2 and is ignored. Kinds 1 to 8 replace one viewport member and pass
    // the other three back unchanged.
    switch (kind)
    {
    // Values are narrowed without a range test. 0xFFFFFFFF arrives here as -1, which is how a host
    // passes a negative position, while a width of 70000 would wrap to 4464.
    case 1: settings->SetViewport(int16_t(value), d.viewportY, d.viewportWidth, d.viewportHeight); break;
    case 2: settings->SetViewport(d.viewportX, int16_t(value), d.viewportWidth, d.viewportHeight); break;
    case 4: settings->SetViewport(d.viewportX, d.viewportY, uint16_t(value), d.viewportHeight); break;
    case 8: settings->SetViewport(d.viewportX, d.viewportY, d.viewportWidth, uint16_t(value)); break;
    case 16: settings->SetFullScreenAllowed(value != 0); break;
    case 32: settings->SetRenderTypeCapped(value != 0); break;
    case 256: settings->SetDefaultAALevel(int16_t(value)); break;
    case 512: settings->SetDefaultShadowLevel(int32_t(value)); break;
    case 1024: settings->SetDefaultPostRELevel(int32_t(value)); break;
    case 2048: settings->SetDefaultReflectLevel(int32_t(value)); break;
    default: break;
    }
}

// Every option travels as a float but is stored as one 32-bit word, so the option number decides
// how that word is made. Changing an option's group changes what its reader finds in the word.
void ClientSetGameOption(uint32_t option, float value)
{
    ClientSettings* settings = g_client ? g_client->GetSettings() : nullptr;
    if (!settings) return;
    uint32_t word = 0;
    // These three keep the float's bit pattern: 1.0 is stored as 0x3F800000, whereas an ordinary
    // option stores 1. Option 10 goes through a signed conversion so that -1 survives as
    // 0xFFFFFFFF.
    if (option == 24 || option == 31 || option == 32) std::memcpy(&word, &value, sizeof(word));
    else if (option == 10) word = uint32_t(Math::ToInt32(value));
    else word = Math::ToUInt32(value);
    settings->SetGameOption(option, word);
}

// Works only once the kernel is initialised and has a sound device; an earlier call is lost and
// must be repeated.
void ClientDisableSound()
{
    if (!g_client) return;
    Kernel* kernel = InitializedKernel();
    if (kernel && kernel->GetSNDDevice()) kernel->GetSNDDevice()->SetType(0);
}

uint32_t ClientIsWakeLockSet() { return g_client && SystemInfo::IsWakeLockSet() ? 1 : 0; }

uint32_t ClientHandleGraphicContextLoss()
{
    Kernel* kernel = g_client ? InitializedKernel() : nullptr;
    return kernel && kernel->HandleGraphicContextLoss() ? 1 : 0;
}

void ClientSetAllowedPackOrigins(const char* origins)
{
    if (g_client) g_client->SetAllowedPackOrigins(String(origins ? origins : ""));
}

// ---- hooks ----

void ClientSetLogHooks(Log::Hook message, Log::Hook warning, Log::Hook error)
{
    Log::SetMessageHook(message);
    Log::SetWarningHook(warning);
    Log::SetErrorHook(error);
}

// The hook is handed straight to the connection manager and not kept here. If that manager does
// not exist yet, the host has to set the hook again later.
void ClientSetURLHook(ClientURLHook hook, void* userData)
{
    NetworkManager* network = g_client ? g_client->GetNetworkManager() : nullptr;
    if (network && network->GetHTTPConnectionManager()) network->GetHTTPConnectionManager()->SetOpenURLHookWithUserData(hook, userData);
}

void ClientSetConnectionFailedHook(ClientConnectionFailedHook hook, void* userData)
{
    NetworkManager* network = g_client ? g_client->GetNetworkManager() : nullptr;
    if (network) network->SetConnectionFailedCallback(hook, userData);
}

void ClientSetOverlayMovieStartHook(ClientEngine::OverlayMovieStartHook hook, void* userData)
{
    if (g_client) g_client->SetOverlayMovieStartHook(hook, userData);
}

void ClientSetOverlayMovieStopHook(ClientEngine::OverlayMovieStopHook hook, void* userData)
{
    if (g_client) g_client->SetOverlayMovieStopHook(hook, userData);
}

void ClientStopOverlayMovie()
{
    if (!g_client) return;
    if (Game* game = FirstGame()) game->StopOverlayMovie();
}

void ClientSetDisplayFilterHook(Kernel::DisplayFilterHook hook, void* userData)
{
    Kernel* kernel = g_client ? InitializedKernel() : nullptr;
    if (kernel) kernel->SetDisplayFilterHook(hook, userData);
}

uint32_t ClientRegisterFunction(const char* name, Kernel::ClientFunction* function)
{
    Kernel* kernel = g_client ? InitializedKernel() : nullptr;
    // The name is tested before a String is built from it, so null never reaches the constructor.
    // A result of 0 covers both a rejected argument and a refusal by the kernel.
    if (!kernel || !name || !*name || !function) return 0;
    return kernel->RegisterClientFunction(String(name), function) ? 1 : 0;
}

void ClientUnregisterFunction(const char* name)
{
    Kernel* kernel = g_client ? InitializedKernel() : nullptr;
    if (kernel && name && *name) kernel->UnregisterClientFunction(String(name));
}

void ClientSetCacheDirectory(const char* path)
{
    if (g_client && g_client->GetCacheManager()) g_client->GetCacheManager()->SetCacheDirectoryOverride(String(path ? path : ""));
}

void ClientSetSaveDirectory(const char* path)
{
    if (g_client && g_client->GetSession()) g_client->GetSession()->SetSaveDirectory(String(path ? path : ""));
}

// ---- input ----

namespace
{
INPDevice* Input()
{
    Kernel* kernel = g_client ? InitializedKernel() : nullptr;
    return kernel ? kernel->GetINPDevice() : nullptr;
}
}

uint32_t ClientIsMultiTouchEnabled()
{
    INPDevice* input = Input();
    return input && input->IsMultiTouchEnabled() ? 1 : 0;
}

// Rewrites all five device points on each call, packing the pressed touches to the front. With
// only entries 0 and 3 pressed, they become points 0 and 1, and points 2 to 4 are cleared. A
// finger's point number can thus change between calls, while its tag moves with it.
void ClientSetTouches(const ClientTouch touches[5])
{
    INPDevice* input = Input();
    if (!input || !touches) return;
    uint32_t point = 0;
    for (uint32_t i = 0; i < 5; ++i)
    {
        // The pressure byte is compared as a signed 32-bit number.
        if (int32_t(touches[i].pressure) <= 0) continue;
        input->SetTouch(point++, touches[i].tag, touches[i].pressure, Vector2(touches[i].x, touches[i].y));
    }
    // Without this, points used by the previous call but not by this one would keep their old
    // pressure and position.
    for (; point < 5; ++point) input->SetTouch(point, 0, 0, Vector2(0.0f, 0.0f));
}

void ClientPointerMove(float x, float y)
{
    if (INPDevice* input = Input()) input->PushPointerMove(Vector2(x, y));
}

void ClientPointerButtonDown()
{
    if (INPDevice* input = Input()) input->PushButton(0, true);
}

void ClientPointerButtonUp()
{
    if (INPDevice* input = Input()) input->PushButton(0, false);
}

// ---- HUD text fields ----

uint32_t ClientWantsVirtualKeyboard()
{
    uint32_t wants = 0;
    ForEachLocalUser([&](GamePlayer& user) {
        if (user.GetHUDTree() && user.GetHUDTree()->WantsVirtualKeyboard()) wants = 1;
        // Goes on to the next user only while nobody has asked for the keyboard; one is enough.
        return wants == 0;
    });
    return wants;
}

// Looks at the first local user only, even if that user has no text field in focus and a later one
// does; the result is then the empty text. No copy is made here, so the host should take its own
// before the field changes.
const char* ClientGetTextFieldText()
{
    const char* text = "";
    bool        first = true;
    ForEachLocalUser([&](GamePlayer& user) {
        if (!first) return false;
        first = false;
        HUDElement* focus = user.GetHUDTree() ? user.GetHUDTree()->GetFocus() : nullptr;
        if (focus && focus->IsTextField()) text = focus->GetText().Chars();
        return false;
    });
    return text;
}

// Unlike ClientGetTextFieldText, this reaches every local user: if two of them have a text field
// in focus, both receive the text. Null is treated as empty.
void ClientSetTextFieldText(const char* text)
{
    const String value(text ? text : "");
    ForEachLocalUser([&](GamePlayer& user) {
        HUDElement* focus = user.GetHUDTree() ? user.GetHUDTree()->GetFocus() : nullptr;
        if (focus && focus->IsTextField()) focus->SetText(value);
        return true;
    });
}

void ClientReleaseTextFieldFocus()
{
    ForEachLocalUser([&](GamePlayer& user) {
        HUDElement* focus = user.GetHUDTree() ? user.GetHUDTree()->GetFocus() : nullptr;
        // Only a focused text field loses focus; a user whose focus is on another kind of element
        // keeps it.
        if (focus && focus->IsTextField()) user.GetHUDTree()->SetFocus(nullptr);
        return true;
    });
}

// ---- game users and server actions ----

uint32_t ClientPostUserEvent(const char* modelName, const char* handlerName, uint32_t argumentCount, const VekX::AIVariable* arguments)
{
    ClientGameSession* session = g_client ? g_client->GetSession() : nullptr;
    Game*              game    = session ? session->GetGame() : nullptr;
    // The count is narrowed to 8 bits below, where 256 would turn into 0, so larger counts are
    // refused instead of being cut. The event goes to the game's default user.
    if (!game || argumentCount > 255) return 0;
    return session->PostUserEvent(game->GetDefaultUserID(), modelName, handlerName, uint8_t(argumentCount), arguments) ? 1 : 0;
}

uint32_t ClientRegisterMessageHandler(const char* modelName, const char* handlerName, HostMessageHandler function, uintptr_t userData)
{
    ClientGameSession* session = g_client ? g_client->GetSession() : nullptr;
    return session && session->RegisterMessageHandler(modelName, handlerName, function, userData) ? 1 : 0;
}

void ClientUnregisterMessageHandler(const char* modelName, const char* handlerName)
{
    if (g_client && g_client->GetSession()) g_client->GetSession()->UnregisterMessageHandler(modelName, handlerName);
}

// The session takes exactly four argument slots. With a count of 2, the first two are filled and
// the others stay null. A null array is accepted only with a count of 0.
uint32_t ClientQueueActionCall(const char* name, uint32_t argumentCount, const char* const* arguments)
{
    ClientGameSession* session = g_client ? g_client->GetSession() : nullptr;
    if (!session || argumentCount > 4 || (argumentCount && !arguments)) return 0;
    const char* a[4] = {nullptr, nullptr, nullptr, nullptr};
    for (uint32_t i = 0; i < argumentCount; ++i) a[i] = arguments[i];
    return session->QueueActionCall(name, int32_t(argumentCount), a[0], a[1], a[2], a[3]) ? 1 : 0;
}

// ---- pixel maps ----

GFXPixelMap* ClientFindPixelMap(const char* name)
{
    Kernel*          kernel  = g_client ? InitializedKernel() : nullptr;
    ResourceFactory* factory = kernel ? kernel->GetResourceFactory() : nullptr;
    if (!factory || !name || !*name) return nullptr;
    const String key(name);
    // Only a map that is already loaded is handed out: the lookup comes first so that the
    // factory is never asked to load one.
    if (!factory->FindResource(kResourceTypePixelMap, key)) return nullptr;
    // The cast relies on the resource having been asked for as kResourceTypePixelMap; both calls
    // must keep using the same type and key.
    return static_cast<GFXPixelMap*>(factory->GetResource(kResourceTypePixelMap, key));
}

uint32_t ClientLockPixelMap(GFXPixelMap* map)
{
    return g_client && map && map->Lock() ? 1 : 0;
}

void ClientUnlockPixelMap(GFXPixelMap* map)
{
    if (g_client && map) map->Unlock(true);
}

void ClientSetPixelMapPixels(GFXPixelMap* map, const uint8_t* rgba)
{
    if (g_client && map) map->SetPixels(rgba);
}

void ClientSetPixelMapPixel(GFXPixelMap* map, uint32_t x, uint32_t y, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    // Coordinates past 16 bits would wrap into the image.
    if (!g_client || !map || x > 0xFFFF || y > 0xFFFF) return;
    // Red ends up in the top byte and alpha in the lowest: 255, 128, 0, 255 gives 0xFF8000FF. The
    // masks keep an oversized component from spilling into its neighbour, so 256 counts as 0.
    const uint32_t color = (r & 0xFF) << 24 | (g & 0xFF) << 16 | (b & 0xFF) << 8 | (a & 0xFF);
    map->SetPixel(uint16_t(x), uint16_t(y), color);
}

uint32_t ClientGetPixelMapWidth(GFXPixelMap* map)
{
    return g_client && map ? map->GetWidth() : 0;
}

uint32_t ClientGetPixelMapHeight(GFXPixelMap* map)
{
    return g_client && map ? map->GetHeight() : 0;
}

// Any destination may be null and is then skipped. When there is no pixel to read, the
// destinations are left untouched, so the host should preset them if it needs to tell that case
// apart.
void ClientGetPixelMapPixel(GFXPixelMap* map, uint32_t x, uint32_t y, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a)
{
    if (!g_client || !map || x > 0xFFFF || y > 0xFFFF) return;
    const uint8_t* pixel = map->GetPixelBytes(uint16_t(x), uint16_t(y));
    if (!pixel) return;
    if (r) *r = pixel[0];
    if (g) *g = pixel[1];
    if (b) *b = pixel[2];
    if (a) *a = pixel[3];
}
