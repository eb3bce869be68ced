/*
 * Drives one game through start, pause, resume, stop and reset, and steps it frame by frame in
 * Update. A frame sends session events and queued messages, then runs the AI, scene and HUD of the
 * local users, and finally destroys the objects and clears the scenes queued for it. Players live
 * in a table by identifier, from which SortUsers rebuilds the local list and the drawing list.
 * Runtime objects live in a second table that holds a reference to its entries, and scenes in a
 * third. Start works from a clean state because it calls Reset first, so what must survive a
 * restart belongs in the references and user models, which Reset keeps.
 */
#include "EngineCore/HighLevel/Game/Game.h"
#include <cstring>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Hash.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Movie/MOVMovieManager.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Video/VIDDevice.h"

namespace
{
// Whether the list holds a text equal to name (Array::Find compares the String objects' bytes,
// not their texts).
bool Lists(const Array<String>& list, const String& name)
{
    for (const String& entry : list)
        if (entry == name) return true;
    return false;
}

// Drawing order: ascending display, then descending render priority, then ascending user
// identifier.
bool DrawnBefore(const GamePlayer* a, const GamePlayer* b)
{
    // With pairs of display and priority, (1, 9), (0, 1) and (0, 5) are drawn as (0, 5), (0, 1),
    // (1, 9): the display decides before the priority is looked at. Equal keys fall through to the
    // identifier, so the result does not depend on the order in which users were created.
    if (a->GetDisplay() != b->GetDisplay()) return a->GetDisplay() < b->GetDisplay();
    if (a->GetRenderPriority() != b->GetRenderPriority()) return a->GetRenderPriority() > b->GetRenderPriority();
    return a->GetUserID() < b->GetUserID();
}

const char* const kApplicationWillPause  = "onApplicationWillPause";
const char* const kApplicationHasResumed = "onApplicationHasResumed";
const char* const kApplicationWillQuit   = "onApplicationWillQuit";
const char* const kUserEnterSession      = "onUserEnterSession";
const char* const kUserLeaveSession      = "onUserLeaveSession";
const char* const kUserIDChange          = "onUserIDChange";

// Makes the game the kernel's current game for the duration of a scope, and none afterwards.
struct CurrentGameScope
{
    // These scopes do not nest: when an inner one ends there is no current game, even if an outer
    // one is still open. Reset sets and clears the current game in the same way, so it must not
    // run inside a scope that is still needed afterwards.
    explicit CurrentGameScope(Game* game) { Kernel::GetInstance().SetCurrentGame(game); }
    ~CurrentGameScope() { Kernel::GetInstance().SetCurrentGame(nullptr); }
};

// One bit of the identifier separates objects created by the game from the rest. Creation and
// destruction both test it, so an identifier without the bit can neither enter through
// CreateRuntimeObject nor be removed through DestroyRuntimeObject.
bool IsRuntimeID(uint32_t id) { return (id & Game::kRuntimeIDFlag) != 0; }
}

// The frame times start at 0.03 s, about 33 frames per second, so that the first Update has a
// plausible step to pass on before a real frame has been measured.
Game::Game()
    : m_fileTagKind(uint8_t(Kernel::GetInstance().GetFileTagKind())), m_running(0), m_paused(0), m_options{},
      m_lastFrameTime(0.03f), m_averageFrameTime(0.03f), m_totalFrameTime(0.0f), m_minFrameTime(kSmallestFrameTime),
      m_maxFrameTime(0.1f), m_frameTimeFactor(1.0f)
{
    // The host has its Lua state before it is handed the packages and the native API.
    m_scriptHost = VEK_NEW(AIScriptHost, kMemoryTagAI);
    if (m_scriptHost)
    {
        m_scriptHost->OpenPackageList(Kernel::GetInstance().GetScriptPackageList());
        m_scriptHost->SetNativeFunctionTable(Kernel::GetInstance().GetNativeFunctionTable());
    }
    // After the host: one default option sizes its native string pool.
    ApplyDefaultOptions();
    // A stand-alone engine finds packs beside its data; the player sets the pack path itself.
    if (Kernel::GetInstance().GetRunMode() == 0) m_packDirectory.Assign(Kernel::GetInstance().GetDataPath());
    // The folder name is appended without a separator, so the data path has to end with a slash:
    // "data/" gives "data/Plugins/", while "data" would give "dataPlugins/".
    m_nativePluginFolder.Assign(Kernel::GetInstance().GetDataPath());
    m_nativePluginFolder.AppendCString("Plugins/");
}

Game::~Game()
{
    // An average below a millionth of a second is logged as 0 rather than divided by. An average
    // of 0.02 s is logged as 50.
    const float average = GetAverageFrameTime();
    Log::MessageF(kLogChannelNone, "Average FPS : %f", double(std::fabs(average) < 0.000001f ? 0.0f : 1.0f / average));
    StopOverlayMovie();
    // Players go before the runtime objects, since DestroyPlayer looks up the user's main object
    // and camera and destroys them through the runtime table. The AI models and the scenes follow,
    // and the script host is deleted last, after what may still use its Lua state has been
    // released.
    DestroyAllPlayers();
    DestroyAllRuntimeObjects();
    ReleaseKeptModels();
    ReleaseKeptResources();
    RemoveAllAIModels();
    SetUserMainObjectModel(nullptr);
    SetUserCameraModel(nullptr);
    SetAudioListenerObject(nullptr);
    RemoveAllSceneReferences();
    m_messageManager.Reset();
    UnregisterNativePlugins();
    // A destroyed game leaves the factory's list so the frame never meets it again.
    if (GameFactory* factory = Kernel::GetInstance().GetGameFactory()) factory->RemoveGame(this);
    m_overlayMovieName.Empty();
    m_name.Empty();
    VEK_DELETE(m_scriptHost);
    m_scriptHost = nullptr;
}

GamePlayer* Game::GetPlayer(uint32_t userId) const
{
    GamePlayer* const* user = m_users.Get(userId);
    return user ? *user : nullptr;
}

// ServeSceneReleases asks this just before it clears a scene. Only local users count, so a scene
// that merely a remote user is in does not stay loaded.
bool Game::IsSceneUsedByLocalUser(uint32_t sceneID) const
{
    for (GamePlayer* user : m_localUsers)
        if (user->GetSceneID() == sceneID) return true;
    return false;
}

GamePlayer* Game::CreatePlayer(uint32_t userId, uint32_t mainObjectID, uint32_t mainCameraID)
{
    if (userId == kAnyUserID)
    {
        // The largest free identifier not above the user count: 0 first, then 1 while 0 is
        // taken, and a gap left by a destroyed user is filled again.
        int64_t n = int64_t(m_users.GetCount());
        while (n >= 0 && m_users.Get(uint32_t(n))) --n;
        // There are count + 1 candidates from 0 to the count and only count users, so one of them
        // is free and n does not end at -1. With users 0 and 2 the search starts at 2, finds it
        // taken and settles on 1; with users 0 and 1 it takes 2 at once.
        userId = uint32_t(n);
    }
    // Asking for an identifier in use gives back its player unchanged; the object and camera
    // identifiers passed in are then ignored.
    if (GamePlayer* existing = GetPlayer(userId)) return existing;
    // The slot is reserved with a null entry before the player is allocated, so a full table is
    // noticed before there is a player to undo. If the allocation fails the slot is taken back,
    // otherwise later walks would meet a null user.
    if (!m_users.Add(userId, nullptr)) return nullptr;
    GamePlayer* user = VEK_NEW(GamePlayer, kMemoryTagNone);
    if (!user)
    {
        m_users.Remove(userId);
        return nullptr;
    }
    m_users.Set(userId, user);
    user->SetUserID(userId);
    user->SetGame(this);
    // The lists are rebuilt before the default user gets its AI and objects, so whatever runs
    // while those are created already finds the player among the users.
    SortUsers();
    // Only the default user receives the game's AI models, main object, camera and environment.
    // Other players start bare. A failed object creation leaves the player without that object but
    // does not fail the call.
    if (userId == m_defaultUserId)
    {
        if (AIController* ai = user->GetAIController())
            for (AIModel* model : m_userAIModels) ai->AddInstance(model);
        if (m_userMainObjectModel)
            if (Object* object = CreateRuntimeObject(m_userMainObjectModel, mainObjectID)) user->SetMainObject(object);
        if (m_userCameraModel)
            if (Object* camera = CreateRuntimeObject(m_userCameraModel, mainCameraID)) user->SetMainCamera(camera);
        CopyEnvironmentTo(user);
    }
    m_usersJoined.Add(userId, userId);
    Log::MessageF(kLogChannelGame, "Created player %d", int32_t(userId));
    return user;
}

bool Game::DestroyPlayer(uint32_t userId)
{
    GamePlayer* user = GetPlayer(userId);
    if (!user) return false;
    // Read before the release below, after which the user may be gone. A user that is not local is
    // in neither list, so its removal needs no rebuild.
    const bool local = user->IsLocal();
    if (Object* object = user->GetMainObject()) DestroyRuntimeObject(object->GetID(), false, true);
    if (Object* camera = user->GetMainCamera()) DestroyRuntimeObject(camera->GetID(), false, true);
    // The entry leaves the table and the lists before the user can die, so that nothing met
    // while it goes finds it there.
    m_users.Remove(userId);
    if (local) SortUsers();
    // A user created in this frame never counted as joined, so it does not leave either.
    if (!m_usersJoined.Remove(userId)) m_usersLeft.Add(userId, userId);
    user->Release();
    Log::MessageF(kLogChannelGame, "Destroyed player %d", int32_t(userId));
    return true;
}

void Game::DestroyAllPlayers()
{
    while (!m_users.IsEmpty())
    {
        GamePlayer* user = m_users.GetValueAt(0);
        const uint32_t userId = m_users.GetKeyAt(0);
        // The player leaves its scene before DestroyPlayer takes its objects down. When
        // DestroyPlayer returns false for a null entry, the entry is removed directly below;
        // without that the loop would not end.
        if (user) user->SetScene(nullptr);
        if (!DestroyPlayer(userId) && !m_users.IsEmpty() && m_users.GetKeyAt(0) == userId) m_users.RemoveAt(0);
    }
    m_localUsers.RemoveAll(true);
    m_renderList.RemoveAll(true);
}

// Moves a player to a new identifier in the user table, the message manager, its scene and the
// joined and left records. An old identifier with no player counts as success and merely moves the
// default. A new identifier that is already taken is refused, so two players cannot merge.
bool Game::ChangeUserID(uint32_t oldId, uint32_t newId)
{
    if (oldId == newId) return true;
    if (oldId == m_defaultUserId) m_defaultUserId = newId;
    GamePlayer* const* entry = m_users.Get(oldId);
    if (!entry) return true;
    GamePlayer* user = *entry;
    if (!user || m_users.Get(newId)) return false;
    // The new entry goes in before the old one is removed, so a failed insertion leaves the player
    // reachable under its old identifier.
    if (!m_users.Add(newId, user)) return false;
    user->SetUserID(newId);
    m_users.Remove(oldId);
    // The identifier is the last key of the drawing order, so a change can reorder users that
    // share display and priority.
    SortUsers();
    m_messageManager.ChangeUserID(oldId, newId);
    if (Scene* scene = user->GetScene())
    {
        scene->RemoveUser(oldId);
        scene->AddUser(newId);
    }
    // A pending arrival or departure follows the player to its new identifier. If user 3 joined in
    // this frame and becomes 7, the others hear that 7 entered, not 3.
    if (m_usersJoined.Remove(oldId)) m_usersJoined.Add(newId, newId);
    if (m_usersLeft.Remove(oldId)) m_usersLeft.Add(newId, newId);
    Log::MessageF(kLogChannelGame, "Changed user ID from %d to %d", int32_t(oldId), int32_t(newId));
    const float ids[2] = {float(oldId), float(newId)};
    for (uint32_t i = 0; i < m_localUsers.GetCount(); ++i) SendUserEvent(m_localUsers[i], kUserIDChange, ids, 2);
    return true;
}

void Game::SortUsers()
{
    // Both lists are rebuilt from the table rather than patched, and they hold plain pointers
    // without a reference. A player therefore has to leave the table and the lists before its last
    // reference is released, as DestroyPlayer does.
    m_localUsers.RemoveAll(false);
    m_renderList.RemoveAll(false);
    for (uint32_t i = 0; i < m_users.GetCount(); ++i)
    {
        GamePlayer* user = m_users.GetValueAt(i);
        if (!user || !user->IsLocal()) continue;
        m_localUsers.Add(user);
        m_renderList.Add(user);
    }
    if (m_renderList.GetCount() > 1) std::stable_sort(m_renderList.begin(), m_renderList.end(), DrawnBefore);
}

void Game::SendUserEvent(GamePlayer* user, const char* handler, const float* numbers, uint32_t numberCount, bool post)
{
    AIController* ai = user ? user->GetAIController() : nullptr;
    if (!ai) return;
    const String handlerName(handler);
    // The count is read at every turn because a handler that runs at once may add or remove AI
    // instances. Models without a handler of this name are skipped, so no message is built for
    // them.
    for (uint32_t i = 0; i < ai->GetInstanceCount(); ++i)
    {
        AIInstance* instance = ai->GetInstanceAt(i);
        AIModel*    model    = instance ? instance->GetModel() : nullptr;
        if (!model || !instance->IsEnabled()) continue;
        const AIModelHandler* entry = model->FindHandler(handlerName);
        // Custom events are not engine events: a handler flagged so never hears them.
        if (!entry || (entry->flags & AIModelHandler::kCustomEvent)) continue;
        // The handler name goes first and the numbers follow in order; for an identifier change
        // that is the name, the old identifier, the new one. The arguments are pushed again for
        // each instance that gets a message.
        m_messageManager.PushStringArgument(handler);
        for (uint32_t n = 0; n < numberCount; ++n) m_messageManager.PushNumberArgument(numbers[n]);
        if (post) m_messageManager.PostMessage(user, model->GetName(), MessageManager::kUserEvent, 0.0f);
        else m_messageManager.SendMessage(user, model->GetName(), MessageManager::kUserEvent);
    }
}

void Game::SendApplicationEvent(const char* name)
{
    for (uint32_t i = 0; i < m_localUsers.GetCount(); ++i)
    {
        GamePlayer* user = m_localUsers[i];
        SendUserEvent(user, name, nullptr, 0);
        Log::MessageF(kLogChannelGame, "Sent application message: %s to user: %d", name, int32_t(user->GetUserID()));
    }
}

// DestroyPlayer takes an arrival out of this table when the user leaves before it was announced,
// so a visit shorter than that is reported neither here nor as a departure.
void Game::SendSessionEnterEvents() { SendSessionEvents(m_usersJoined, kUserEnterSession); }

void Game::SendSessionLeaveEvents() { SendSessionEvents(m_usersLeft, kUserLeaveSession); }

void Game::SendSessionEvents(HashTable<uint32_t, uint32_t>& users, const char* handler)
{
    if (users.IsEmpty()) return;
    for (uint32_t i = 0; i < m_localUsers.GetCount(); ++i)
    {
        GamePlayer* user = m_localUsers[i];
        for (uint32_t k = 0; k < users.GetCount(); ++k)
        {
            // A user is not told of its own arrival or departure. With local users 0 and 1 and
            // user 1 just joined, 0 hears about 1 and 1 hears nothing.
            if (users.GetKeyAt(k) == user->GetUserID()) continue;
            const float id = float(users.GetKeyAt(k));
            SendUserEvent(user, handler, &id, 1);
        }
    }
    // Emptied once the local users have been told, so an arrival or departure is announced in a
    // single frame.
    users.Empty(false);
}

// ---------------------------------------------------------------- life

bool Game::Start()
{
    // The full start runs only from the stopped state. On a paused or running game the call just
    // sets the two flags: players, scenes and plugins stay as they are.
    if (!m_running && !m_paused)
    {
        Reset();
        // Plugins are registered before the first player exists, so they are there when its AI
        // models are instantiated. A missing plugin is logged and the start goes on.
        if (!RegisterNativePlugins()) Log::Warning(kLogChannelGame, "Could not register all referenced native plugins !");
        if (GamePlayer* user = CreatePlayer(m_defaultUserId, kAnyRuntimeID, kAnyRuntimeID))
        {
            // The scenes are started first, then the HUD is cleared and the AI reset, so the
            // player begins with no interface left over from its own creation.
            for (uint32_t i = 0; i < m_sceneReferences.GetCount(); ++i)
                if (Scene* scene = m_sceneReferences.GetValueAt(i).scene) scene->Start();
            if (HUDTree* hud = user->GetHUDTree()) hud->Clear();
            if (AIController* ai = user->GetAIController()) ai->ResetAll();
        }
        CurrentGameScope current(this);
        NotifyPlugins(kPluginEventStart);
    }
    m_running = 1;
    m_paused  = 0;
    return true;
}

void Game::Pause()
{
    if (!m_running || m_paused) return;
    Kernel& kernel = Kernel::GetInstance();
    CurrentGameScope current(this);
    if (!m_overlayMovieName.IsEmpty()) PauseOverlayMovie(true);
    // A game that has not finished a frame since its last reset has told its scripts nothing yet,
    // so it is paused without events. Otherwise the handlers run and their messages are flushed
    // while m_running is still set, since nothing more is delivered by Update until the game
    // resumes.
    if (m_frameCount)
    {
        SendApplicationEvent(kApplicationWillPause);
        m_messageManager.Flush();
    }
    m_running = 0;
    m_paused  = 1;
    if (GFXDevice* device = kernel.GetGFXDevice()) device->Sync(true);
    if (SNDDevice* sound = kernel.GetSNDDevice())
    {
        // Muted before it is suspended; Resume undoes the two steps in reverse order, so the sound
        // is running again before it becomes audible.
        sound->SetMuted(true);
        sound->Suspend(true);
    }
    if (m_frameCount) NotifyPlugins(kPluginEventPause);
}

void Game::Resume()
{
    // A game that is neither running nor paused was stopped or has not been started, so there is
    // nothing to continue and the whole start is done instead.
    if (!m_paused && !m_running)
    {
        Start();
        return;
    }
    m_running = 1;
    m_paused  = 0;
    if (SNDDevice* sound = Kernel::GetInstance().GetSNDDevice())
    {
        sound->Suspend(false);
        sound->SetMuted(false);
    }
    if (!m_overlayMovieName.IsEmpty()) PauseOverlayMovie(false);
    if (m_frameCount)
    {
        // Plugins hear of the return before the scripts, the reverse of Pause, where the scripts
        // hear first. A script's resume handler can thus rely on plugins that have already been
        // told.
        NotifyPlugins(kPluginEventResume);
        SendApplicationEvent(kApplicationHasResumed);
    }
}

void Game::Stop()
{
    if (!m_running && !m_paused) return;
    Kernel& kernel = Kernel::GetInstance();
    {
        CurrentGameScope current(this);
        StopOverlayMovie();
        // Waiting messages are dropped before the quit event is sent, so the flush below delivers
        // just what the quit event and its handlers bring about. The inner block ends the
        // current-game scope before Reset, which sets and clears the current game itself.
        m_messageManager.Reset();
        SendApplicationEvent(kApplicationWillQuit);
        m_messageManager.Flush();
        NotifyPlugins(kPluginEventStop);
    }
    // Pause muted and suspended the device, and a paused game that stops will not pass through
    // Resume. In run mode 0 the sound is given back here; in other modes it is left as it is.
    if (m_paused && kernel.GetRunMode() == 0)
        if (SNDDevice* sound = kernel.GetSNDDevice())
        {
            sound->Suspend(false);
            sound->SetMuted(false);
        }
    // While the whole kernel stops, the game keeps what it holds for the shut-down.
    if (!kernel.IsStopRequested()) Reset();
}

// Brings the game back to the state before Start while keeping its scene references and user
// models. The current game is set by hand for the teardown, because destroying active objects
// sends deactivation events. The default user returns to 0, so an identifier changed earlier does
// not carry over into the next start.
bool Game::Reset()
{
    Kernel& kernel = Kernel::GetInstance();
    ResetFrameTiming();
    kernel.SetCurrentGame(this);
    m_messageManager.Reset();
    StopOverlayMovie();
    if (MOVMovieManager* movies = kernel.GetMOVMovieManager()) movies->OnGameStopped();
    if (SNDDevice* sound = kernel.GetSNDDevice()) sound->Reset();
    if (VIDDevice* video = kernel.GetVIDDevice()) video->Reset();
    // Players go first, then the remaining runtime objects, and the scenes are cleared after both.
    // The objects can so still be taken out of scenes that are intact.
    DestroyAllPlayers();
    DestroyAllRuntimeObjects();
    ReleaseKeptModels();
    ReleaseKeptResources();
    // Messages that paused scenes hold go with the others: a reset game has none waiting.
    for (uint32_t i = 0; i < m_sceneReferences.GetCount(); ++i)
        if (Scene* scene = m_sceneReferences.GetValueAt(i).scene) scene->GetMessageBuffer().SetSize(0);
    ClearScenes();
    UnregisterNativePlugins();
    m_usersJoined.Empty(false);
    m_usersLeft.Empty(false);
    // A fresh Lua state: the user models register again by reloading.
    if (m_scriptHost) m_scriptHost->Reinitialize();
    for (uint32_t i = 0; i < m_userAIModels.GetCount(); ++i) m_userAIModels[i]->Reload();
    if (m_userMainObjectModel) m_userMainObjectModel->Load();
    if (m_userCameraModel) m_userCameraModel->Load();
    SetAudioListenerObject(nullptr);
    if (FileManager* files = kernel.GetFileManager()) files->Reset();
    kernel.SetCurrentGame(nullptr);
    m_defaultUserId   = 0;
    m_running         = 0;
    m_paused          = 0;
    m_frameCount      = 0;
    return true;
}

uint32_t Game::Update()
{
    Kernel& kernel = Kernel::GetInstance();
    // Restart and quit are requests carried out here, at the start of a frame, so no handler is
    // torn down while it runs. A restart goes on into a normal frame; a quit calls the host's hook
    // after the stop and ends the call with 1.
    if (m_restartRequested)
    {
        Stop();
        Start();
        m_restartRequested = 0;
    }
    if (m_quitRequested)
    {
        Stop();
        if (m_quitHook.f) m_quitHook.f(this, m_quitHook.userData);
        m_quitRequested = 0;
        return 1;
    }
    if (kernel.IsStopRequested()) return 1;
    if (VIDDevice* video = kernel.GetVIDDevice()) video->Update();
    // Only the overlay's own player is asked about its end: the platform's player knows
    // nothing of a movie the engine or the host plays.
    if (!m_overlayMovieName.IsEmpty())
    {
        MOVMovieManager* movies = kernel.GetMOVMovieManager();
        if (m_overlayPlayer == kOverlayPlayerPlatform)
        {
            if (!movies || !movies->IsOverlayMoviePlaying()) StopOverlayMovie();
        }
        else if (m_overlayPlayer == kOverlayPlayerEngine)
        {
            // A playback progress of 1 means the end has been reached. An overlay played by the
            // host matches neither branch and stays until something stops it explicitly.
            if (!m_overlayMovie || m_overlayMovie->GetPlaybackProgress() >= 1.0f) StopOverlayMovie();
        }
    }
    uint32_t result = 1;
    CurrentGameScope current(this);
    NotifyPlugins(kPluginEventUpdateBegin);
    // The first frame after a reset announces nobody. The joined and left tables keep their
    // entries meanwhile, so those users are announced in the second frame.
    if (m_frameCount)
    {
        SendSessionEnterEvents();
        SendSessionLeaveEvents();
        // Every local user hears of the arrivals and departures before any scene's set
        // changes; the pass covers the local users present when it starts.
        const uint32_t count = m_localUsers.GetCount();
        // Two bounds are needed: count leaves out users that appear during the pass, and the live
        // length protects the index when users disappear.
        for (uint32_t i = 0; i < count && i < m_localUsers.GetCount(); ++i) m_localUsers[i]->SyncSceneUsers(true);
        for (uint32_t i = 0; i < count && i < m_localUsers.GetCount(); ++i) m_localUsers[i]->SyncSceneUsers(false);
    }
    m_messageManager.Update(m_lastFrameTime);
    // Taken once, so the HUDs of the local users get the same answer for this frame. Their input
    // is handled before the flush below, so what it triggers reaches the handlers before the AI
    // and scenes are updated.
    const bool overlay = !m_overlayMovieName.IsEmpty();
    for (uint32_t i = 0; i < m_localUsers.GetCount(); ++i)
    {
        HUDTree* hud = m_localUsers[i]->GetHUDTree();
        if (!hud) continue;
        hud->SetViewport(m_localUsers[i]->GetViewport());
        hud->UpdateFromInput(overlay);
    }
    m_messageManager.Flush();
    // Handlers may create and destroy users: the length is read at every turn, and the user
    // is held while its AI, scene and HUD run.
    for (uint32_t i = 0; i < m_localUsers.GetCount(); ++i)
    {
        GamePlayer* user = m_localUsers[i];
        user->AddRef();
        if (Scene* preloading = user->GetPreloadingScene()) preloading->UpdatePreloading();
        const uint32_t environment = user->GetEnvironmentStatus();
        if (environment == GamePlayer::kEnvironmentLoadPending || environment == GamePlayer::kEnvironmentSavePending)
            user->UpdateEnvironmentStatus();
        // m_running is tested again before each step because a handler in the previous step may
        // have paused or stopped the game; the remaining steps for this user are then left out.
        // The last local user with an AI controller decides the returned value, which stays 1 if
        // there is none.
        if (m_running && user->GetAIController()) result = user->GetAIController()->Update() ? 1 : 0;
        if (m_running && user->GetScene()) user->GetScene()->Update(m_lastFrameTime, int32_t(m_frameCount));
        if (m_running && user->GetHUDTree()) user->GetHUDTree()->Update(m_lastFrameTime);
        user->Release();
    }
    // Once the kernel is stopping, the queued destructions and scene releases are left for the
    // shut-down. Otherwise objects go before scenes, and Lua garbage is collected last, when what
    // they held has been let go.
    if (!kernel.IsStopRequested())
    {
        UpdateSoundListener();
        if (MOVMovieManager* movies = kernel.GetMOVMovieManager()) movies->Update();
        ServeDeferredDestructions();
        ServeSceneReleases();
        if (m_scriptHost) m_scriptHost->CollectGarbage(false);
    }
    NotifyPlugins(kPluginEventUpdateEnd);
    ++m_frameCount;
    return result;
}

void Game::UpdateSoundListener()
{
    SNDDevice* sound = Kernel::GetInstance().GetSNDDevice();
    if (!sound) return;
    // The listener is the object set explicitly, else the default view: the active camera of the
    // local player, or its main camera. With none of these the ears sit at the origin, looking
    // down negative Z with Y up.
    Object* listener = m_audioListener;
    if (!listener)
        if (GamePlayer* user = GetLocalPlayer()) listener = user->GetActiveCamera() ? user->GetActiveCamera() : user->GetMainCamera();
    float position[3] = {0.0f, 0.0f, 0.0f}, forward[3] = {0.0f, 0.0f, -1.0f}, up[3] = {0.0f, 1.0f, 0.0f};
    if (listener)
    {
        Transform& transform = listener->GetTransform();
        // Without a parent the local translation is already the global one, so the conversion is
        // spared.
        const Vector3 p = transform.GetParent() ? transform.GetGlobalTranslation() : transform.GetTranslation();
        const Vector3 z = transform.GetZAxis(Transform::kGlobalSpace);
        const Vector3 y = transform.GetYAxis(Transform::kGlobalSpace);
        position[0] = p.x, position[1] = p.y, position[2] = p.z;
        // Objects look along their negative Z axis, so the axis is negated. An unrotated listener
        // has Z (0, 0, 1) and faces (0, 0, -1), the same as the default above.
        forward[0] = -z.x, forward[1] = -z.y, forward[2] = -z.z;
        up[0] = y.x, up[1] = y.y, up[2] = y.z;
    }
    sound->Update(position, forward, up);
}

void Game::ServeDeferredDestructions()
{
    // The entry leaves the list before it is served, so that one a handler queues while the
    // object goes is served in this pass too.
    while (!m_runtimeObjectsToDestroy.IsEmpty())
    {
        const uint32_t id = m_runtimeObjectsToDestroy[m_runtimeObjectsToDestroy.GetCount() - 1];
        // Taking from the end avoids moving the rest of the array. An identifier queued twice does
        // no harm: the second time the object is no longer in the table and DestroyRuntimeObject
        // returns false.
        m_runtimeObjectsToDestroy.RemoveAt(m_runtimeObjectsToDestroy.GetCount() - 1);
        DestroyRuntimeObject(id, false, true);
    }
}

void Game::ServeSceneReleases()
{
    while (!m_sceneReleaseQueue.IsEmpty())
    {
        const uint32_t sceneID = m_sceneReleaseQueue[m_sceneReleaseQueue.GetCount() - 1];
        m_sceneReleaseQueue.RemoveAt(m_sceneReleaseQueue.GetCount() - 1);
        Scene* scene = GetScene(sceneID);
        // The decision falls here, not when the check was queued: if a local user has entered the
        // scene in the meantime, it is kept.
        if (!scene || IsSceneUsedByLocalUser(sceneID)) continue;
        scene->AddRef();
        // An entry that is destroyed is not skipped past: the walk stays at its index.
        for (uint32_t i = 0; i < m_runtimeObjects.GetCount();)
        {
            Object* object = m_runtimeObjects.GetValueAt(i);
            // Children are not destroyed with their parent here. They are detached and stay in the
            // table, and the walk judges them by their own scene.
            if (object->GetScene() == scene && DestroyRuntimeObject(m_runtimeObjects.GetKeyAt(i), false, false)) continue;
            ++i;
        }
        // With the objects gone, the counter can fall back to just above the highest identifier
        // still in use.
        UpdateNextRuntimeID();
        scene->ResetPreloading(true);
        scene->Clear();
        scene->Release();
    }
}

void Game::QueueSceneUnloadCheck(uint32_t sceneID)
{
    // A scene needs one check per pass, however often it was queued. Queuing unloads nothing by
    // itself; ServeSceneReleases does that at the end of the frame.
    if (m_sceneReleaseQueue.Find(sceneID) != Array<uint32_t>::kInvalidIndex) return;
    m_sceneReleaseQueue.Add(sceneID);
}

void Game::ClearScenes()
{
    for (uint32_t i = 0; i < m_sceneReferences.GetCount(); ++i)
        if (Scene* scene = m_sceneReferences.GetValueAt(i).scene)
        {
            scene->ResetPreloading(true);
            scene->Clear();
        }
}

// ---------------------------------------------------------------- user models

bool Game::AddAIModel(AIModel* model)
{
    // The reference is taken only after the model is in the list, so a refused or duplicate model
    // needs no release. Players that already exist do not get an instance; CreatePlayer reads the
    // list when the default user is made.
    if (!model || m_userAIModels.Find(model) != Array<AIModel*>::kInvalidIndex) return false;
    if (m_userAIModels.Add(model) == Array<AIModel*>::kInvalidIndex) return false;
    model->AddRef();
    SetModified();
    return true;
}

void Game::RemoveAIModelAt(uint32_t index)
{
    if (index >= m_userAIModels.GetCount()) return;
    AIModel* model = m_userAIModels[index];
    // The entry leaves the list before the release, which may destroy the model, so the list does
    // not hold a dead pointer at that moment.
    m_userAIModels.RemoveAt(index);
    model->Release();
    SetModified();
}

void Game::RemoveAllAIModels()
{
    while (!m_userAIModels.IsEmpty()) RemoveAIModelAt(0);
}

namespace
{
void HoldModel(ObjectModel*& field, ObjectModel* model)
{
    // The new model is referenced before the old one is released, so a new model that lives only
    // through the old one survives the change. Null is allowed and just clears the field.
    if (model) model->AddRef();
    ObjectModel* old = field;
    field            = model;
    if (old) old->Release();
}
}

void Game::SetUserMainObjectModel(ObjectModel* model)
{
    if (model == m_userMainObjectModel) return;
    HoldModel(m_userMainObjectModel, model);
    SetModified();
}

void Game::SetUserCameraModel(ObjectModel* model)
{
    if (model == m_userCameraModel) return;
    HoldModel(m_userCameraModel, model);
    SetModified();
}

// ---------------------------------------------------------------- runtime objects

Object* Game::CreateRuntimeObject(ObjectModel* model, uint32_t objectID)
{
    // With kAnyRuntimeID the next free identifier is drawn; otherwise the caller's is used and has
    // to carry the runtime flag. An explicit identifier already in use is found out only after the
    // object is made: AddRuntimeObject refuses it and the release below lets it go.
    if (objectID == kAnyRuntimeID) objectID = m_nextRuntimeID++;
    if (!IsRuntimeID(objectID))
    {
        Log::Warning(kLogChannelDebug, "Trying to create a runtime object without the ID runtime flag... ignored");
        return nullptr;
    }
    // An explicit identifier pushes the counter past itself, so that later automatic ones do not
    // collide. If the counter stands at N and N + 9 is asked for, the next automatic identifier is
    // N + 10.
    if (objectID + 1 > m_nextRuntimeID) m_nextRuntimeID = objectID + 1;
    ObjectFactory* factory = Kernel::GetInstance().GetObjectFactory();
    // Without a model: a plain object, with no attributes and no controllers, active.
    Object* object = nullptr;
    if (factory) object = model ? factory->CreateObjectFromModel(model, objectID) : factory->CreateObject(0, objectID);
    if (!object)
    {
        Log::Warning(kLogChannelDebug, "Could not create a runtime object : model not found or object pool is full...");
        return nullptr;
    }
    const bool added = AddRuntimeObject(objectID, object);
    // The table keeps its own reference; a refused object goes with the creation reference.
    object->Release();
    return added ? object : nullptr;
}

// Works in two ways. Deferred, the object is marked, queued and forgotten but stays in the table
// until ServeDeferredDestructions calls again without deferral. Immediate, it leaves the table,
// its group and its scene at once. An unknown identifier gives true when deferred, as there is
// nothing left to do, and false otherwise, which the walks over the table rely on.
bool Game::DestroyRuntimeObject(uint32_t objectID, bool deferred, bool withChildren)
{
    if (!IsRuntimeID(objectID))
    {
        Log::Warning(kLogChannelDebug, "Trying to delete a non-runtime object... ignored");
        return false;
    }
    Object* const* entry = m_runtimeObjects.Get(objectID);
    if (deferred)
    {
        if (!entry) return true;
        Object* object = *entry;
        if (ObjectGroupAttributes* group = object->GetGroupAttributes())
        {
            if (withChildren)
                for (uint32_t i = 0; i < group->GetChildCount(); ++i)
                {
                    // The child is held because queuing it calls code that may let go of it.
                    // Children are queued before their parent and the queue is served from its
                    // end: a group G with A and B is queued as A, B, G and destroyed as G, B, A.
                    Object* child = group->GetChildAt(i);
                    child->AddRef();
                    DestroyRuntimeObject(child->GetID(), true, true);
                    child->Release();
                }
            // The group is taken apart now, so the later immediate call finds no children on this
            // object and cannot reach them a second time.
            group->RemoveAllChildren(true);
            object->DestroyAttributes(ObjectAttributes::kTypeGroup, true);
        }
        object->SetActivityFlag(Object::kActivityDestructionPending, true);
        m_runtimeObjectsToDestroy.Add(objectID);
        ForgetObject(object);
        return true;
    }
    if (!entry) return false;
    Object* object = *entry;
    // Out of the table first: a deactivation handler that tries to destroy the same object again
    // finds no entry and gets false. The table's reference is not dropped until the release at the
    // end, so the pointer stays valid through all the steps between.
    m_runtimeObjects.Remove(objectID);
    if (object->GetActivityFlags() & Object::kActivityActive)
    {
        // The flag is cleared before the event, so the handler already sees the object as
        // inactive.
        object->SetActivityFlag(Object::kActivityActive, false);
        object->SendDeactivateEvent();
    }
    if (ObjectGroupAttributes* group = object->GetGroupAttributes())
    {
        if (withChildren)
        {
            for (uint32_t i = 0; i < group->GetChildCount();)
            {
                Object* child = group->GetChildAt(i);
                // The index stays put when the destroyed child has left the group, since the next
                // one has moved into its place. Comparing the count before and after tells the two
                // cases apart.
                const uint32_t before = group->GetChildCount();
                child->AddRef();
                DestroyRuntimeObject(child->GetID(), false, true);
                child->Release();
                // A child that stayed in the group (not a runtime object) is stepped over.
                if (group->GetChildCount() == before) ++i;
            }
        }
        else group->RemoveAllChildren(true);
    }
    ForgetObject(object);
    if (Scene* scene = object->GetScene()) scene->RemoveObject(object, false);
    object->Release();
    return true;
}

void Game::DestroyAllRuntimeObjects()
{
    // From the end of the table: taking the first entry each time would move the whole table
    // for every object.
    while (!m_runtimeObjects.IsEmpty())
    {
        const uint32_t last   = m_runtimeObjects.GetCount() - 1;
        Object*        object = m_runtimeObjects.GetValueAt(last);
        // The highest ancestor that is itself a runtime object goes first, with its group.
        while ((object->GetStateFlags() & Object::kStateHasParent) && object->GetParent() && IsRuntimeID(object->GetParent()->GetID()))
            object = object->GetParent();
        // Children are detached rather than destroyed here and get their own turn as the loop goes
        // on. If the call refuses the object and the table has not changed, the last entry is
        // dropped by hand, so that the loop cannot stall on it.
        if (!DestroyRuntimeObject(object->GetID(), false, false) && m_runtimeObjects.GetCount() == last + 1)
        {
            Object* entry = m_runtimeObjects.GetValueAt(last);
            m_runtimeObjects.RemoveAt(last);
            entry->Release();
        }
    }
    m_runtimeObjectsToDestroy.RemoveAll(false);
    // With the table and the queue empty no identifier is in use, so numbering can start over.
    m_nextRuntimeID = kFirstRuntimeID;
}

// The highest identifier in use plus one, at least kFirstRuntimeID. Gaps are not reused: with N
// and N + 4 present the result is N + 5. Queued identifiers count too, otherwise a new object
// could get one and be destroyed in place of the old.
void Game::UpdateNextRuntimeID()
{
    uint32_t next = kFirstRuntimeID;
    for (uint32_t i = 0; i < m_runtimeObjects.GetCount(); ++i)
        if (next < m_runtimeObjects.GetKeyAt(i) + 1) next = m_runtimeObjects.GetKeyAt(i) + 1;
    for (uint32_t id : m_runtimeObjectsToDestroy)
        if (next < id + 1) next = id + 1;
    m_nextRuntimeID = next;
}

// Drops the uncounted traces of an object, in the messages and in the users' references, before it
// may die. Both ways through DestroyRuntimeObject call it, so it has to bear being called twice
// for the same object.
void Game::ForgetObject(const Object* object)
{
    m_messageManager.ForgetObject(object);
    for (uint32_t i = 0; i < m_users.GetCount(); ++i)
        if (GamePlayer* user = m_users.GetValueAt(i)) user->ClearObjectReferences(object);
}

uint32_t Game::SetAudioListenerObject(Object* object)
{
    if (object == m_audioListener) return 1;
    // The listener holds a reference of its own, so the object stays valid for UpdateSoundListener
    // even after it has left the runtime table. Setting null returns the ears to the camera.
    if (object) object->AddRef();
    Object* old     = m_audioListener;
    m_audioListener = object;
    if (old) old->Release();
    return 1;
}

String Game::GetUniqueIdentifier() const
{
    String decimal;
    // The number is hashed as its decimal text, not as four bytes: 42 gives the MD5 of the two
    // characters "42".
    decimal.Format("%u", m_presetIdentifier);
    return Hash::MD5(decimal);
}

bool Game::PlayOverlayExternalMovie(const String& path)
{
    // Asking again for the movie on screen leaves it playing instead of starting it over. An empty
    // path with no overlay also ends here, with false.
    if (path == m_overlayMovieName) return !m_overlayMovieName.IsEmpty();
    StopOverlayMovie();
    MOVMovieManager* movies = Kernel::GetInstance().GetMOVMovieManager();
    // The host's hook has precedence, then the platform's own player, then the engine's. A hook
    // that declines ends the attempt: the other players are not tried, and the result is false
    // because the name stays empty.
    if (m_overlayStart.f)
    {
        if (m_overlayStart.f(this, path, m_overlayStart.userData)) SetOverlay(path, kOverlayPlayerHost);
    }
    else if (movies && movies->GetOverlayCaps()[0])
    {
        if (movies->PlayOverlayMovie(path))
        {
            // An untracked overlay is neither kept nor polled nor stopped.
            if (movies->GetOverlayCaps()[1]) return true;
            SetOverlay(path, kOverlayPlayerPlatform);
        }
    }
    else if (movies)
    {
        PlayEngineOverlay(path, movies->CreateMovieFromFile(path));
    }
    return !m_overlayMovieName.IsEmpty();
}

bool Game::PlayOverlayMovie(const String& name)
{
    if (name == m_overlayMovieName) return !m_overlayMovieName.IsEmpty();
    StopOverlayMovie();
    MOVMovieManager* movies = Kernel::GetInstance().GetMOVMovieManager();
    // A named resource is played by the engine's own player, whatever the host or the platform
    // offers. A missing manager or resource passes null on, which leaves no overlay.
    PlayEngineOverlay(name, movies ? movies->GetMovieResource(name) : nullptr);
    return !m_overlayMovieName.IsEmpty();
}

void Game::PlayEngineOverlay(const String& name, MOVMovie* movie)
{
    // A movie without a file would wait for one and cover the game for good: it cannot be
    // played.
    if (movie && (!movie->HasFile() || !movie->Play()))
    {
        movie->Release();
        movie = nullptr;
    }
    m_overlayMovie = movie;
    if (movie) SetOverlay(name, kOverlayPlayerEngine);
}

void Game::SetOverlay(const String& name, OverlayPlayer player)
{
    // The non-empty name is what marks an overlay as showing; Update, Pause and Resume test it. It
    // is set together with the player so that Update knows whom to ask about the end.
    m_overlayMovieName.Assign(name);
    m_overlayPlayer = player;
}

// Callers use it without checking for an overlay first, so the host's stop hook and the platform
// player are also called when none is showing and have to accept that.
void Game::StopOverlayMovie()
{
    if (m_overlayStop.f) m_overlayStop.f(this, m_overlayStop.userData);
    MOVMovieManager* movies = Kernel::GetInstance().GetMOVMovieManager();
    if (movies && movies->GetOverlayCaps()[0]) movies->StopOverlayMovie();
    if (m_overlayMovie)
    {
        m_overlayMovie->Stop();
        m_overlayMovie->Release();
        m_overlayMovie = nullptr;
    }
    m_overlayMovieName.Empty();
    m_overlayPlayer = kOverlayPlayerNone;
}

void Game::PauseOverlayMovie(bool pause)
{
    MOVMovieManager* movies = Kernel::GetInstance().GetMOVMovieManager();
    if (movies && movies->GetOverlayCaps()[0]) movies->PauseOverlayMovie(pause);
}

void Game::SetPackPath(const String& path)
{
    m_packPath.Assign(path);
    m_packPath.ReplaceChar('\\', '/');
    // Backslashes have become slashes by now, so one search serves both styles. "packs\main.bin"
    // gives the directory "packs/", with its slash kept, and a bare "main.bin" gives "./".
    uint32_t slash = m_packPath.FindLastOf("/");
    if (slash == String::kNotFound) m_packDirectory.AssignCString("./");
    else m_packDirectory = String::Left(m_packPath, slash + 1);
}

bool Game::AddSceneReference(const String& name, uint32_t flags)
{
    // Keyed as the scenes are: by the CRC-32 of the name. A known scene keeps its flags.
    const uint32_t key = CRC32::ComputeString(name.Chars(), 0);
    if (m_sceneReferences.Get(key)) return false;
    SetModified();
    SceneFactory* factory = Kernel::GetInstance().GetSceneFactory();
    SceneReference reference;
    reference.scene = factory ? factory->GetScene(name) : nullptr;
    reference.flags = flags;
    if (!reference.scene) return false;
    // The table takes over the reference that the factory handed out, so it is released here if
    // the entry cannot be stored, and by RemoveAllSceneReferences otherwise.
    if (!m_sceneReferences.Add(key, reference))
    {
        reference.scene->Release();
        return false;
    }
    return true;
}

void Game::RemoveAllSceneReferences()
{
    // Each entry leaves the table before its scene may die (a dying scene may look scenes
    // up); the messages a paused scene holds come back to this game first, whatever game is
    // current, since the table no longer names their game afterwards.
    while (!m_sceneReferences.IsEmpty())
    {
        Scene* scene = m_sceneReferences.GetValueAt(0).scene;
        if (scene) scene->ReturnHeldMessages(*this);
        m_sceneReferences.RemoveAt(0);
        if (scene) scene->Release();
    }
    SetModified();
}

Scene* Game::GetScene(uint32_t sceneID) const
{
    const SceneReference* reference = m_sceneReferences.Get(sceneID);
    return reference ? reference->scene : nullptr;
}

// Adds an object with its whole tree of children or nothing of it. The list of added identifiers
// is what makes the undo exact: entries that were in the table before the call are not touched.
bool Game::AddRuntimeObject(uint32_t objectID, Object* object)
{
    if (!object) return false;
    Array<uint32_t> added;
    if (AddRuntimeObjectTree(objectID, object, added)) return true;
    // A group whose child was refused leaves nothing behind: the objects this call added leave
    // the table and lose its references.
    for (uint32_t i = added.GetCount(); i-- > 0;)
    {
        Object* const* entry = m_runtimeObjects.Get(added[i]);
        Object*        gone  = entry ? *entry : nullptr;
        m_runtimeObjects.Remove(added[i]);
        if (gone) gone->Release();
    }
    return false;
}

bool Game::AddRuntimeObjectTree(uint32_t objectID, Object* object, Array<uint32_t>& added)
{
    if (m_runtimeObjects.Get(objectID) || !m_runtimeObjects.Add(objectID, object))
    {
        Log::Warning(kLogChannelDebug, "Could not create a runtime object : ID already in use...");
        return false;
    }
    object->AddRef();
    added.Add(objectID);
    if (ObjectGroupAttributes* group = object->GetGroupAttributes())
    {
        for (uint32_t i = 0; i < group->GetChildCount(); ++i)
        {
            Object* child = group->GetChildAt(i);
            // Children get fresh identifiers whatever they had before, while the root keeps the
            // one it was asked for. The recursion numbers a child's own children before its next
            // sibling: with the counter at N, child A with child B takes N and N + 1, and the
            // sibling of A takes N + 2.
            child->SetID(m_nextRuntimeID++);
            if (!AddRuntimeObjectTree(child->GetID(), child, added)) return false;
        }
    }
    return true;
}

Object* Game::FindObject(uint32_t objectID, uint32_t sceneID) const
{
    // Scene 0 stands for the runtime table. Other values name a scene of this game, which is
    // searched only once it is loaded; before that the answer is null even if the object belongs
    // to it.
    if (sceneID == 0)
    {
        Object* const* object = m_runtimeObjects.Get(objectID);
        return object ? *object : nullptr;
    }
    Scene* scene = GetScene(sceneID);
    if (!scene || !scene->IsLoaded()) return nullptr;
    return scene->GetObjectByID(objectID);
}

bool Game::AddResourceReference(uint8_t kind, const String& name)
{
    if (name.IsEmpty()) return false;
    // Kind and name together have to be unique, so the same name may be listed once under each
    // kind.
    for (const ResourceReference& r : m_resourceReferences)
        if (r.kind == kind && r.name == name) return false;
    ResourceReference reference;
    reference.kind = kind;
    reference.name.Assign(name);
    if (m_resourceReferences.Add(reference) == Array<ResourceReference>::kInvalidIndex) return false;
    SetModified();
    return true;
}

bool Game::AddModelReference(const String& name)
{
    if (name.IsEmpty() || Lists(m_modelReferences, name)) return false;
    if (m_modelReferences.Add(name) == Array<String>::kInvalidIndex) return false;
    SetModified();
    return true;
}

bool Game::AddNativePluginReference(const String& name)
{
    if (name.IsEmpty() || Lists(m_pluginReferences, name)) return false;
    if (m_pluginReferences.Add(name) == Array<String>::kInvalidIndex) return false;
    SetModified();
    return true;
}

bool Game::AddEntryRecord(const EntryRecord& entry)
{
    // Unlike the references above, entry records are not compared with those already stored, so
    // adding equal records keeps them all.
    if (m_entryRecords.Add(entry) == Array<EntryRecord>::kInvalidIndex) return false;
    SetModified();
    return true;
}

