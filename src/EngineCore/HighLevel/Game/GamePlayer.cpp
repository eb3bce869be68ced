/*
 * Holds the state of one game user and moves it between scenes, with counted references on the
 * objects, scene and HUD tree it uses. SetScene leaves the old scene, enters the new one and calls
 * NotifySceneEnter; SyncSceneUsers then keeps the scene's user set in step as users come and go.
 * Environment values and their statuses live in two tables that are changed together under the
 * same name. Voice data gathers in one buffer until GetStreamData hands it over, and changes to
 * the list of hearers raise a flag for the network.
 */
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

namespace
{
const char* const kUserEnterScene = "onUserEnterScene";
const char* const kUserLeaveScene = "onUserLeaveScene";
const float       kDefaultViewport[4] = {0.0f, 0.0f, 1.0f, 1.0f};

// Replaces a counted object field: one reference on the new object, the old one released.
void HoldObject(Object*& field, Object* object)
{
    // The new reference is taken before the old one is released, so passing the object already
    // held cannot destroy it. The field is written before the release, so code run by a
    // destruction finds the new value there.
    if (object) object->AddRef();
    Object* old = field;
    field       = object;
    if (old) old->Release();
}
}

GamePlayer::GamePlayer()
    : m_game(nullptr), m_aiController(nullptr), m_flags(kFlagRenderingEnabled), m_userId(0xFFFFFFFFu), m_viewport{0.0f, 0.0f, 1.0f, 1.0f},
      m_clearMode(0), m_display(0), m_renderPriority(kDefaultRenderPriority), m_scene(nullptr), m_preloadingScene(nullptr), m_sceneID(0),
      m_mainObject(nullptr), m_mainCamera(nullptr), m_activeCamera(nullptr), m_soundSource(nullptr), m_soundSourceReferenceDistance(1.0f),
      m_soundSourceRolloffFactor(1.0f), m_streamCodec(0), m_streamRate(0)
{
    m_aiController = VEK_NEW(AIController, kMemoryTagAI);
    if (m_aiController) m_aiController->SetOwnerUser(this);
    // CreateHUDTree returns any tree it finds, and the initializer list does not set this pointer,
    // so it must be null before the call.
    m_hudTree = nullptr;
    CreateHUDTree();
    m_environmentName.AssignCString(kDefaultEnvironmentName);
}

HUDTree* GamePlayer::CreateHUDTree()
{
    // One tree per user: a later call returns the same tree, or tries again if the first
    // allocation failed.
    if (m_hudTree) return m_hudTree;
    m_hudTree = VEK_NEW(HUDTree, kMemoryTagHUD);
    if (m_hudTree) m_hudTree->SetOwnerUser(this);
    return m_hudTree;
}

GamePlayer::~GamePlayer()
{
    // A load or save the storage service still holds is seen through before the user goes.
    while (m_environmentRequestStatus == kEnvironmentLoadPending || m_environmentRequestStatus == kEnvironmentSavePending)
        UpdateEnvironmentStatus();
    AIScriptHost::ClearCurrentHandlesTo(this, AIScriptHost::kHandleUser);
    m_userId = 0xFFFFFFFFu;
    m_game   = nullptr;
    // The HUD renderer may still hold the tree for this frame; it outlives the user until then.
    if (m_hudTree)
    {
        m_hudTree->SetOwnerUser(nullptr);
        m_hudTree->Release();
        m_hudTree = nullptr;
    }
    HoldObject(m_activeCamera, nullptr);
    HoldObject(m_mainCamera, nullptr);
    HoldObject(m_mainObject, nullptr);
    HoldObject(m_soundSource, nullptr);
    m_diffusionList.RemoveAll(true);
    VEK_DELETE(m_aiController);
    m_aiController = nullptr;
    // The destructor does not leave the scene (no objects move, no hook runs), but the
    // reference it holds goes, or a scene whose user was destroyed in it would never be freed.
    m_preloadingScene = nullptr;
    if (m_scene) m_scene->Release();
    m_scene = nullptr;
}

void GamePlayer::EnableRendering(bool enable)
{
    m_flags = enable ? (m_flags | kFlagRenderingEnabled) : (m_flags & ~uint32_t(kFlagRenderingEnabled));
}

void GamePlayer::SetLocal(bool local)
{
    // The stored flag has the opposite sense of the argument, so differing values mean there is
    // nothing to do. For a local user remote is false: SetLocal(true) returns here, while
    // SetLocal(false) goes on to set the flag and re-sort.
    const bool remote = (m_flags & kFlagRemote) != 0;
    if (remote != local) return;
    m_flags = local ? (m_flags & ~uint32_t(kFlagRemote)) : (m_flags | kFlagRemote);
    if (m_game) m_game->SortUsers();
}

void GamePlayer::SetDisplay(uint8_t display)
{
    if (display == m_display) return;
    m_display = display;
    if (m_game) m_game->SortUsers();
}

void GamePlayer::SetRenderPriority(uint8_t priority)
{
    if (priority == m_renderPriority) return;
    m_renderPriority = priority;
    if (m_game) m_game->SortUsers();
}

void GamePlayer::SetMainObject(Object* object)
{
    if (object == m_mainObject) return;
    HoldObject(m_mainObject, object);
    // Only the new object is marked; the one it replaces keeps its temporary flag.
    if (object) object->SetStateFlag(Object::kStateTemporary, true);
}

void GamePlayer::SetMainCamera(Object* camera)
{
    if (camera == m_mainCamera) return;
    // An object of another kind is treated as null, so the camera held until now is released
    // rather than kept.
    if (camera && !camera->HasKind(ObjectAttributes::kTypeCamera)) camera = nullptr;
    HoldObject(m_mainCamera, camera);
    if (camera) camera->SetStateFlag(Object::kStateTemporary, true);
}

void GamePlayer::SetActiveCamera(Object* camera)
{
    if (camera == m_activeCamera) return;
    if (camera && !camera->HasKind(ObjectAttributes::kTypeCamera)) camera = nullptr;
    HoldObject(m_activeCamera, camera);
    // The camera is woken when it is chosen. The one it replaces is not put to sleep here.
    if (camera) camera->SetActivityFlag(Object::kActivityActive, true);
}

void GamePlayer::SetLocalSoundSourceObject(Object* object)
{
    if (object == m_soundSource) return;
    HoldObject(m_soundSource, object);
}

// NaN as well as a negative value becomes 0: the listener's distance model must not see NaN.
void GamePlayer::SetLocalSoundSourceReferenceDistance(float distance) { m_soundSourceReferenceDistance = distance >= 0.0f ? distance : 0.0f; }

void GamePlayer::SetLocalSoundSourceRolloffFactor(float factor) { m_soundSourceRolloffFactor = factor >= 0.0f ? factor : 0.0f; }

void GamePlayer::ClearObjectReferences(const Object* object)
{
    // Only AI references are cleared. The object fields of the user are counted, so an object they
    // hold still has a reference.
    if (m_aiController) m_aiController->ClearRefsTo(object);
    if (m_mainCamera && (m_mainCamera->GetStateFlags() & Object::kStateHasAIController) && m_mainCamera->GetAIController())
        m_mainCamera->GetAIController()->ClearRefsTo(object);
}

void GamePlayer::SetScene(Scene* scene)
{
    // Done before the test for the same scene, so even a call with the current scene forgets the
    // preloading. The preloading itself is not reset, unlike in StartScenePreloading.
    m_preloadingScene = nullptr;
    if (scene == m_scene) return;
    SetActiveCamera(nullptr);
    SetLocalSoundSourceObject(nullptr);
    if (Scene* old = m_scene)
    {
        // The identifier is kept for the question to the game below, because the user's own scene
        // fields are cleared first: it must no longer appear to be in the scene it is leaving.
        const uint32_t oldID = m_sceneID;
        m_scene   = nullptr;
        m_sceneID = 0;
        if (m_mainObject) old->RemoveObject(m_mainObject, true);
        if (m_mainCamera) old->RemoveObject(m_mainCamera, true);
        // The last local user out leaves the scene's objects asleep.
        if (!m_game || !m_game->IsSceneUsedByLocalUser(oldID)) old->DeactivateAllObjects();
        // The user's reference goes last, since the scene may be destroyed with it and is still
        // used above.
        old->Release();
    }
    m_scene = scene;
    if (scene)
    {
        scene->AddRef();
        if (m_mainObject)
        {
            scene->AddObject(m_mainObject);
            m_mainObject->SetActivityFlag(Object::kActivityActive, true);
        }
        // With a main camera the active camera stays null, so GetViewCamera falls back to the main
        // one. Without it, the user takes over the camera the scene has active, if there is one.
        if (m_mainCamera)
        {
            scene->AddObject(m_mainCamera);
            scene->SetActiveCamera(m_mainCamera);
        }
        else SetActiveCamera(scene->GetActiveCamera());
    }
    // Must be set before NotifySceneEnter, which finds the users of the scene by comparing their
    // identifiers with this one.
    m_sceneID = scene ? scene->GetNameKey() : 0;
    NotifySceneEnter();
    if (m_game && m_game->GetSceneChangedHook()) m_game->GetSceneChangedHook()(this, m_game->GetSceneChangedHookData());
}

bool GamePlayer::StartScenePreloading(Scene* scene, const Array<String>& additionalModelNames, uint32_t maxFilesPerFrame)
{
    // Asking again for the scene already being preloaded must not restart it, so this test comes
    // before the reset of the earlier preloading.
    if (scene && scene == m_preloadingScene) return true;
    if (scene == m_scene) return false;
    if (m_preloadingScene) m_preloadingScene->ResetPreloading(true);
    // Stored before the scene answers, so GetScenePreloadingStatus reports on this scene even if
    // Preload returns false.
    m_preloadingScene = scene;
    return scene ? scene->Preload(additionalModelNames, maxFilesPerFrame) : false;
}

float GamePlayer::GetScenePreloadingStatus() const { return m_preloadingScene ? m_preloadingScene->GetPreloadingProgress() : -1.0f; }

void GamePlayer::NotifySceneEnter()
{
    if (!m_game || !m_scene) return;
    // The set is rebuilt from nothing, which also drops users who have left. If user 3 enters a
    // scene where local user 1 and remote user 2 are, the set becomes 1, 2 and 3, and only user 1
    // is sent the event, with the value 3.
    m_scene->RemoveAllUsers();
    const float me = float(m_userId);
    // A handler cannot run meanwhile: the events are only posted.
    const Array<GamePlayer*>& users = m_game->GetUsers();
    for (uint32_t i = 0; i < users.GetCount(); ++i)
    {
        GamePlayer* user = users[i];
        if (!user || user->GetSceneID() != m_sceneID) continue;
        m_scene->AddUser(user->GetUserID());
        if (user != this && user->IsLocal()) m_game->SendUserEvent(user, kUserEnterScene, &me, 1, true);
    }
}

// Compares the scene's stored user set with the scene identifiers the users carry now. The first
// loop finds users missing from the set, the second finds members that left the scene or the game.
// With notify the set is not touched, so each local user in the scene can be told of the same
// differences before a call without notify applies them.
void GamePlayer::SyncSceneUsers(bool notify)
{
    if (!m_game || !m_scene) return;
    Scene* scene = m_scene;
    const Array<GamePlayer*>& users = m_game->GetUsers();
    for (uint32_t i = 0; i < users.GetCount(); ++i)
    {
        GamePlayer* user = users[i];
        if (!user || user->GetSceneID() != m_sceneID || scene->HasUser(user->GetUserID())) continue;
        const float id = float(user->GetUserID());
        if (!notify) scene->AddUser(user->GetUserID());
        else if (user->GetUserID() != m_userId) m_game->SendUserEvent(this, kUserEnterScene, &id, 1);
    }
    // The index advances only when an entry stays. With 1, 2 and 3 in the set and user 2 gone,
    // removing index 1 brings 3 to that index, where the next pass checks it.
    for (uint32_t i = 0; i < scene->GetUserCount();)
    {
        const uint32_t   id   = scene->GetUserAt(i);
        const GamePlayer* user = m_game->GetPlayer(id);
        if (user && user->GetSceneID() == m_sceneID)
        {
            ++i;
            continue;
        }
        if (notify)
        {
            const float left = float(id);
            if (id != m_userId) m_game->SendUserEvent(this, kUserLeaveScene, &left, 1);
            ++i;
        }
        // The identifier after it moves into its place.
        else scene->RemoveUser(id);
    }
}

void GamePlayer::SetViewport(const float* rect)
{
    const float* from = rect ? rect : kDefaultViewport;
    for (int i = 0; i < 4; ++i) m_viewport[i] = from[i];
}

void GamePlayer::PrepareRender()
{
    if (!m_scene || !IsLocal()) return;
    // Users in the same scene share its one active camera, so it has to be set again for each
    // view.
    if (Object* camera = GetViewCamera()) m_scene->SetActiveCamera(camera);
}

AIVariable* GamePlayer::SetEnvironmentVariable(const String& name)
{
    AIVariable* v = m_environment.Get(name);
    if (v) return v;
    if (!m_environment.AddEmpty(name)) return nullptr;
    // A status left under this name is dropped first, so that the new variable starts as ready.
    m_environmentStatus.Remove(name);
    m_environmentStatus.Add(name, kEnvironmentStatusReady);
    return m_environment.Get(name);
}

bool GamePlayer::PutEnvironmentVariable(const String& name, const AIVariable& value, uint16_t status)
{
    AIVariable* v = m_environment.Get(name);
    if (v)
    {
        // For an existing variable the status argument is ignored: only
        // SetEnvironmentVariableStatus changes it from here on.
        AIVariable::Copy(*v, value);
        return true;
    }
    if (!m_environment.Add(name, value)) return false;
    m_environmentStatus.Remove(name);
    m_environmentStatus.Add(name, status);
    return true;
}

void GamePlayer::RemoveEnvironmentVariableAt(uint32_t index)
{
    if (index >= m_environment.GetCount()) return;
    // The status goes first because its key is read from the entry that the next line removes.
    m_environmentStatus.Remove(m_environment.GetKeyAt(index));
    m_environment.RemoveAt(index);
}

void GamePlayer::ClearEnvironment()
{
    m_environment.Empty(false);
    m_environmentStatus.Empty(false);
}

bool GamePlayer::GetEnvironmentVariableStatus(const String& name, uint16_t& status) const
{
    const uint16_t* s = m_environmentStatus.Get(name);
    // A status alone does not count: the variable itself must exist, and the output is left
    // untouched otherwise.
    if (!s || !m_environment.Get(name)) return false;
    status = *s;
    return true;
}

bool GamePlayer::SetEnvironmentVariableStatus(const String& name, uint16_t status)
{
    if (!m_environment.Get(name)) return false;
    // Set covers a name that already has a status; when it fails, the status is added, so a
    // variable without one gains it here.
    if (!m_environmentStatus.Set(name, status)) return m_environmentStatus.Add(name, status);
    return true;
}

void GamePlayer::EmptyDiffusionList()
{
    // Emptying an empty list is no change, so it does not cause the list to be announced again.
    if (m_diffusionList.IsEmpty()) return;
    m_diffusionList.RemoveAll(true);
    m_flags |= kFlagDiffusionChanged;
}

bool GamePlayer::AddToDiffusionList(uint32_t userId)
{
    // Tested before the size limit, so a user already listed gets true even when the list is full.
    if (IsInDiffusionList(userId)) return true;
    if (m_diffusionList.GetCount() >= kMaxDiffusionUsers) return false;
    if (m_diffusionList.Add(userId) == Array<uint32_t, kMemoryTagNetwork>::kInvalidIndex) return false;
    m_flags |= kFlagDiffusionChanged;
    return true;
}

bool GamePlayer::SetDiffusionList(const uint32_t* userIds, uint32_t count)
{
    // Adding one at a time searches the whole list for each: repeats are found through one
    // sort of the identifiers instead.
    Array<uint32_t>                    order;
    Array<uint8_t>                     repeated;
    Array<uint32_t, kMemoryTagNetwork> list;
    // The sort yields positions, not values, so the order given by the caller survives. For 7, 3,
    // 7 the positions are 1, 0, 2; the last two hold equal identifiers, so position 2 is marked as
    // a repeat and the list becomes 7, 3.
    if (!HashTableSearch<uint32_t>::SortedOrder(userIds, count, order)) return false;
    repeated.Reserve(count);
    list.Reserve(count);
    // A failed reservation shows as too little capacity. Leaving here keeps the current list and
    // flag as they were, and past this point the loops need no further memory.
    if (repeated.GetCapacity() < count || list.GetCapacity() < count) return false;
    for (uint32_t i = 0; i < count; ++i) repeated.Add(0);
    // Equal identifiers keep their order in the sort: all but the first of a run are repeats.
    for (uint32_t k = 1; k < count; ++k)
        if (userIds[order[k]] == userIds[order[k - 1]]) repeated[order[k]] = 1;
    for (uint32_t i = 0; i < count; ++i)
        if (!repeated[i]) list.Add(userIds[i]);
    // Decided before the old list is emptied. Replacing an empty list with an empty one raises no
    // flag, while giving the same identifiers again does.
    if (!m_diffusionList.IsEmpty() || !list.IsEmpty()) m_flags |= kFlagDiffusionChanged;
    m_diffusionList.RemoveAll(true);
    m_diffusionList.Copy(list);
    // A copy that ran out of room shows as a smaller count.
    return m_diffusionList.GetCount() == list.GetCount();
}

void GamePlayer::RemoveFromDiffusionList(uint32_t userId)
{
    const uint32_t index = m_diffusionList.Find(userId);
    if (index == Array<uint32_t, kMemoryTagNetwork>::kInvalidIndex) return;
    m_diffusionList.RemoveAt(index);
    m_flags |= kFlagDiffusionChanged;
}

bool GamePlayer::ReadMicrophoneData(Buffer& out, uint8_t& codec, uint16_t& rate)
{
    SNDDevice* device = Kernel::GetInstance().GetSNDDevice();
    if (!device || !device->IsMicrophoneDiffusing()) return false;
    // The sound converter thread fills the buffer: it is copied and emptied under its lock.
    device->LockMicrophoneInput();
    const Buffer& captured = device->GetMicrophoneInput();
    bool read = false;
    if (captured.GetSize() != 0)
    {
        read  = out.Append(captured.GetSize(), captured.GetData());
        codec = device->GetMicrophoneCodec();
        rate  = device->GetMicrophoneRate();
    }
    // Cleared under the same lock as the copy, so no sound captured in between is lost, and
    // cleared even if the append failed, so a block is handed over at most once.
    device->ClearMicrophoneInput();
    device->UnlockMicrophoneInput();
    return read;
}

bool GamePlayer::AppendStreamData(const void* bytes, uint32_t count, uint8_t codec, uint16_t rate)
{
    // One codec and one rate stand for the whole waiting buffer: the latest call decides them for
    // the bytes already there too.
    m_streamCodec = codec;
    m_streamRate = rate;
    return m_streamData.Append(count, bytes);
}

bool GamePlayer::GetStreamData(Buffer& out, uint8_t& codec, uint16_t& rate)
{
    out.SetSize(0);
    // The microphone's coded voice is the local player's: it joins what waits to be sent.
    if (m_game && m_game->GetLocalPlayer() == this) ReadMicrophoneData(m_streamData, m_streamCodec, m_streamRate);
    if (m_streamData.GetSize() == 0) return false;
    // If the output cannot grow, the waiting data stays for a later call. The buffer is emptied
    // only after the copy succeeded, and codec and rate are written only then.
    if (!out.Append(m_streamData.GetSize(), m_streamData.GetData())) return false;
    m_streamData.SetSize(0);
    codec = m_streamCodec;
    rate = m_streamRate;
    return true;
}
