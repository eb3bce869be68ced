/*
 * Keeps the contents of one scene: a table of objects by ID, kind lists and tags that refer to
 * those objects, the managers working on them, and the render settings. InsertObject files an
 * object, links it to the scene and descends into its group children. Removal takes an object out
 * of the lists that name it before the scene lets go, since that may destroy it. Clear empties the
 * scene for another use, and the destructor runs it while the managers still exist. Walks that
 * call handlers go by ID, so the table may change under them.
 */
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneLightmapManager.h"
#include "EngineCore/HighLevel/Scene/SceneMusicPlayer.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationMesh.h"
#include "EngineCore/HighLevel/Scene/SceneObjectIterator.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/HashTableListed.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemUpdaterThread.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace
{
// A time step long enough to carry any clipping fade to its end at once.
const float kSnapTimeStep = 1000.0f;

// The controller state bits of the five controller lists, in list order.
const uint32_t kControllerListBits[5] = {
    Object::kStateHasAIController, Object::kStateHasAnimController, Object::kStateHasDYNController,
    Object::kStateHasNAVController, Object::kStateHasSoundController};

// Written so that NaN, which compares false both ways, is stored as the lower bound: a
// setting the renderer compares against its thresholds must never hold NaN.
float Clamp(float v, float lo, float hi) { return !(v > lo) ? lo : (v >= hi ? hi : v); }

// The setters of the resources a scene holds: nothing for the resource already held, else
// the old one goes and the new one gains a reference (the caller keeps its own).
template <typename T>
void ReplaceResource(T*& slot, T* resource)
{
    // Without this test, setting the held resource again could release its last reference before
    // the new one is added.
    if (slot == resource) return;
    if (slot) slot->Release();
    slot = resource;
    if (resource) resource->AddRef();
}

template <typename T>
T* NewManager(MemoryTag tag, Scene* scene)
{
    // A failed allocation gives null, so the scene tests its managers before using them.
    T* manager = VEK_NEW(T, tag);
    if (manager) manager->SetScene(scene);
    return manager;
}

template <typename T>
void DeleteManager(T*& manager)
{
    if (!manager) return;
    VEK_DELETE(manager);
    // Cleared so that later null tests and a second delete see that the manager is gone.
    manager = nullptr;
}

SceneFactory* Factory() { return Kernel::GetInstance().GetSceneFactory(); }
}

// Object IDs start at 1: InsertObject refuses 0, and GetObjectAfter(0) stands for the start of the
// table. The managers are made last because SetScene hands them this scene, whose plain fields
// have their values by then.
Scene::Scene()
    : m_nameKey(0), m_nextObjectID(1), m_activeCamera(nullptr), m_ownsDynamicsManager(true), m_ownsTerrain(true),
      m_navigationMesh(nullptr), m_sectorManager(nullptr),
      m_musicPlayer(nullptr), m_dynamicsManager(nullptr), m_lightmapManager(nullptr), m_terrain(nullptr),
      m_colorGradingTexture(nullptr), m_previousColorGradingTexture(nullptr), m_extraSkyTexture(nullptr),
      m_backgroundPixelMap(nullptr), m_backgroundTexture(nullptr), m_lastUpdatedFrame(-1), m_flags(0),
      m_fileTagKind(uint8_t(Kernel::GetInstance().GetFileTagKind())), m_preloadSorted(0), m_filesPerFrame(1),
      m_preloadFileBody(0), m_preloadFileVersion(0),
      m_oceanMeshInstance(nullptr), m_oceanPosition(0.0f, 0.0f, 0.0f), m_oceanGridSize(128), m_oceanUnitSize(1.0f),
      m_oceanWavesTiling(4.0f), m_oceanFlags(0)
{
    // The face setter releases whatever non-null pointer a slot holds, so the slots must be null
    // before its first use.
    for (GFXTexture*& face : m_skyBoxFaces) face = nullptr;
    for (uint32_t kind = 0; kind < kPreloadKinds; ++kind)
    {
        m_preloadSeconds[kind] = 0.0f;
        m_preloadFiles[kind]   = 0;
    }
    // Passing false also sets the values that Clear leaves alone, such as gamma and the background
    // placement.
    ResetRenderSettings(false);
    m_musicPlayer     = NewManager<SceneMusicPlayer>(kMemoryTagSounds, this);
    m_navigationMesh  = NewManager<SceneNavigationMesh>(kMemoryTagNavigation, this);
    m_dynamicsManager = NewManager<SceneDynamicsManager>(kMemoryTagDynamics, this);
    m_lightmapManager = NewManager<SceneLightmapManager>(kMemoryTagTextures, this);
    m_sectorManager   = NewManager<SceneSectorManager>(kMemoryTagSectoring, this);
}

Scene::~Scene()
{
    AIScriptHost::ClearCurrentHandlesTo(this, AIScriptHost::kHandleScene);
    ResetPreloading(true);
    // Clear calls into the managers, so it has to run before they are deleted.
    Clear();
    DeleteManager(m_navigationMesh);
    // A manager given through SetDynamicsManager is left to its owner.
    if (m_ownsDynamicsManager) DeleteManager(m_dynamicsManager);
    DeleteManager(m_lightmapManager);
    DeleteManager(m_sectorManager);
    DeleteManager(m_musicPlayer);
    if (!m_name.IsEmpty()) Log::MessageF(kLogChannelNone, "Closed Scene '%s'", m_name.Chars());
    if (SceneFactory* factory = Factory()) factory->RemoveScene(this);
    m_viewingCameras.RemoveAll(true);
}

void Scene::Release()
{
    // DropReference tells when the last reference has gone; nothing may touch the scene after the
    // delete.
    if (DropReference()) VEK_DELETE(this);
}

// With a factory present the name is the factory's to grant, and its answer is passed on. Without
// one the name is taken as it is and the call succeeds.
bool Scene::SetName(const String& name)
{
    if (SceneFactory* factory = Factory()) return factory->SetSceneName(this, name);
    AssignName(name);
    return true;
}

void Scene::AssignName(const String& name)
{
    m_name.Assign(name);
    // The key must follow the name: GiveBackHeldMessages looks the scene up in the games by it.
    m_nameKey = CRC32::ComputeString(name.Chars(), 0);
    m_flags |= kFlagNamed;
}

// ---- life ----

void Scene::Clear()
{
    // Messages held while paused go back to the game before the objects they name go.
    GiveBackHeldMessages();
    RemoveAllUsers();
    SetActiveCamera(nullptr);
    SetBackgroundTexture(nullptr);
    SetBackgroundPixelMap(nullptr);
    static const uint32_t kFaceOrder[kSkyBoxFaceCount] = {kSkyBoxFaceRight, kSkyBoxFaceLeft, kSkyBoxFaceTop,
                                                          kSkyBoxFaceBottom, kSkyBoxFaceBack, kSkyBoxFaceFront};
    for (uint32_t face : kFaceOrder) SetSkyBoxFaceTexture(face, nullptr);
    m_skyBoxColor = 0x7f7f7fff;
    SetExtraSkyTexture(nullptr);
    Kernel& kernel = Kernel::GetInstance();
    if (kernel.GetDefaultScene() == this) kernel.SetDefaultScene(nullptr);
    if (m_lightmapManager) m_lightmapManager->Clear();
    if (m_sectorManager) m_sectorManager->Clear();
    if (m_musicPlayer) m_musicPlayer->Stop();
    // The kind lists are emptied before the objects go: the scene's reference may be the last
    // one, and no list may name a freed object.
    EmptyKindLists();
    RemoveAllObjects();
    DestroyTerrain();
    DestroyOcean(false);
    if (m_dynamicsManager) m_dynamicsManager->Reset();
    if (m_navigationMesh) m_navigationMesh->Clear();
    ResetRenderSettings(true);
    ReleaseSettingResources();
    // The paused and named flags go too, while m_name itself stays; the destructor still logs it
    // after Clear.
    m_flags        = 0;
    m_nextObjectID = 1;
    m_objects.Empty(true);
    m_tags.Empty(true);
    m_objectTags.Empty(true);
    m_scratchList.RemoveAll(true);
    m_frameSensors.RemoveAll(true);
    m_users.Empty(true);
    m_sensorPairs.Empty(true);
    m_sensorShapeMemo.Empty(true);
    if (SceneFactory* factory = Factory()) factory->NotifySceneCleared(this);
}

void Scene::Start()
{
    // The walk continues from the last ID rather than from a table position, so a handler may add
    // or remove objects. If the current object leaves the scene, the search still finds the next
    // higher ID, and an object added with a higher ID is visited as well.
    for (Object* object = GetObjectAfter(0); object;)
    {
        const uint32_t id = object->GetID();
        object->AddRef(); // a handler may take it out of the scene
        object->OnSceneStart();
        // The handler may have moved the object out of this scene, in which case its sector is not
        // this scene's concern.
        if (m_sectorManager && object->GetScene() == this) m_sectorManager->UpdateObjectSector(object, nullptr);
        object->Release();
        object = GetObjectAfter(id);
    }
    if (m_dynamicsManager) m_dynamicsManager->Start();
    if (m_musicPlayer) m_musicPlayer->Start();
    Log::MessageF(kLogChannelNone, "Scene '%s' reinitialized", m_name.Chars());
}

void Scene::SetPaused(bool paused)
{
    // Repeating the current state does nothing, so the held messages go back only on the change
    // from paused to running.
    if (paused == IsPaused()) return;
    if (paused)
    {
        m_flags |= kFlagPaused | kFlagPausePending;
        return;
    }
    m_flags &= ~uint32_t(kFlagPaused | kFlagPausePending);
    GiveBackHeldMessages();
}

void Scene::GiveBackHeldMessages()
{
    if (m_messageBuffer.GetSize() == 0) return;
    // The held records name their objects through the message manager of the game whose
    // update took them, the game that holds the scene: they go back there even when no game
    // or another one is current.
    Kernel& kernel  = Kernel::GetInstance();
    Game*   current = kernel.GetCurrentGame();
    // A game counts as the holder only when its lookup by name key returns this very scene;
    // another scene filed under the same key does not qualify.
    Game*   holder  = current && current->GetScene(m_nameKey) == this ? current : nullptr;
    if (!holder)
        if (GameFactory* factory = kernel.GetGameFactory())
            for (Game* game : factory->GetGames())
                if (game && game->GetScene(m_nameKey) == this)
                {
                    holder = game;
                    break;
                }
    // No game holds the scene, so the current game, if there is one, takes the messages.
    if (!holder) holder = current;
    // Without any game the messages wait in the buffer for one.
    if (holder) ReturnHeldMessages(*holder);
}

void Scene::ReturnHeldMessages(Game& game) { game.GetMessageManager().MergeDelayed(m_messageBuffer); }

void Scene::SetActiveCamera(Object* camera)
{
    if (camera == m_activeCamera) return;
    Object* old    = m_activeCamera;
    m_activeCamera = camera;
    // Released after m_activeCamera has changed, so that the member does not name a destroyed
    // object if this was the last reference.
    if (old) old->Release();
    if (!camera) return;
    camera->AddRef();
    // A new camera changes the distance to each clipped object at once, so the fades jump to their
    // end instead of playing out.
    SnapClippingFades();
}

void Scene::SnapClippingFades()
{
    if (!m_activeCamera) return;
    const Vector3 eye = m_activeCamera->GetTransform().GetGlobalTranslation();
    for (uint32_t i = 0; i < m_objects.GetCount(); ++i)
    {
        Object* object = m_objects.GetValueAt(i);
        // Both tests are needed: the kind must support clipping and the object must have it
        // switched on.
        if (!object->HasKind(kClippingKinds) || !object->TestStateFlag(Object::kStateDistanceClipping)) continue;
        object->UpdateDistanceClipping((object->GetBoundingSphere().center - eye).GetLength(), kSnapTimeStep);
    }
}

// ---- users ----

void Scene::AddUser(uint32_t userID)
{
    // The ID is both key and value, which makes the table a set; a user added twice is stored
    // once.
    if (!m_users.Get(userID)) m_users.Add(userID, userID);
}

void Scene::RemoveUser(uint32_t userID) { m_users.Remove(userID); }

void Scene::DeactivateAllObjects()
{
    for (Object* object = GetObjectAfter(0); object;)
    {
        const uint32_t id = object->GetID();
        if (object->GetActivityFlags() & Object::kActivityActive)
        {
            // The event handler may take the object out of the scene, so this reference keeps it
            // alive until the call returns. The ID was read beforehand for the same reason.
            object->AddRef();
            // The flag changes before the event is sent, so the handler does not run with the
            // object still marked active.
            object->SetActivityFlag(Object::kActivityActive, false);
            object->SendDeactivateEvent();
            object->Release();
        }
        object = GetObjectAfter(id);
    }
}

void Scene::RefreshTransforms()
{
    m_scratchList.RemoveAll(false);
    for (uint32_t i = 0; i < m_objects.GetCount(); ++i)
    {
        Object* object = m_objects.GetValueAt(i);
        // Children are reached through their group below, which must be updated before them
        // because their global transforms build on it.
        if (object->TestStateFlag(Object::kStateHasParent)) continue;
        Transform& transform = object->GetTransform();
        bool changed = false;
        if (transform.TestFlag(Transform::kGlobalDirty))
        {
            transform.Update();
            changed = true;
        }
        // Only a group brings children along; its attributes come and go with its kind bit,
        // read in line.
        ObjectGroupAttributes* group = object->HasKind(ObjectAttributes::kTypeGroup) ? object->GetGroupAttributes() : nullptr;
        if (group)
        {
            // Fixed before the loop, because changed may turn true on the way. If the group stood
            // still and its first child moved, the second child must still be told false, while
            // the group itself gets new bounds for the sake of the first.
            const bool parentChanged = changed;
            for (uint32_t c = 0; c < group->GetChildCount(); ++c)
                if (group->GetChildAt(c)->UpdateGlobalTransform(parentChanged)) changed = true;
        }
        if (changed)
        {
            object->NotifyTransformChanged();
            object->ComputeBoundingVolumes();
        }
        else if (object->GetActivityFlags() & Object::kActivityBoundsOutOfDate)
        {
            // Nothing moved in this pass, but the bounds were marked stale for another reason.
            object->ComputeBoundingVolumes();
        }
    }
}

// ---- preloading ----

float Scene::GetPreloadingProgress() const
{
    if (IsLoaded()) return 1.0f;
    // The scene file is still pending or model names are still to be gathered, so the number of
    // references is not settled and a ratio would mean nothing.
    if (!m_pendingSceneFile.IsEmpty() || !m_modelNamesToGather.IsEmpty()) return 0.0f;
    const uint32_t waiting = m_waitingReferences.GetCount() + m_loadingReferences.GetCount();
    if (waiting == 0) return 1.0f;
    const float loaded   = float(m_loadedResources.GetCount());
    const float progress = loaded / (float(waiting) + loaded);
    // Three loaded and one outstanding give 3 / 4 = 0.75. With 200 loaded and one outstanding the
    // ratio is about 0.995 and is held at 0.99, so that 1 is reported only when nothing is left to
    // wait for.
    return progress < 0.99f ? progress : 0.99f;
}

void Scene::ResetPreloading(bool releaseModels)
{
    while (!m_loadedResources.IsEmpty())
    {
        // Each resource leaves the list before its release, so the list does not name a freed one.
        // Taking from the end means no entries have to shift.
        Resource* resource = m_loadedResources[m_loadedResources.GetCount() - 1];
        m_loadedResources.RemoveAt(m_loadedResources.GetCount() - 1);
        resource->Release();
    }
    m_loadedResources.RemoveAll(true);
    m_waitingReferences.RemoveAll(true);
    m_loadingReferences.RemoveAll(true);
    m_modelNamesToGather.RemoveAll(true);
    m_modelNamesToLoad.RemoveAll(true);
    m_pendingSceneFile.Empty();
    if (m_preloadFile.IsOpen()) m_preloadFile.Close();
    // With false the list keeps its references, so the models already loaded survive a restart of
    // the preloading.
    if (releaseModels)
    {
        while (!m_loadedModels.IsEmpty())
        {
            ObjectModel* model = m_loadedModels[m_loadedModels.GetCount() - 1];
            m_loadedModels.RemoveAt(m_loadedModels.GetCount() - 1);
            model->Release();
        }
        m_loadedModels.RemoveAll(true);
    }
    m_preloadSorted = 0;
    m_filesPerFrame = 1;
}

// ---- terrain ----

bool Scene::CreateTerrain()
{
    // The old terrain goes whatever happens next: a failed allocation leaves the scene without
    // one. This call also sets the ownership flag back, so the terrain made below belongs to the
    // scene.
    DestroyTerrain();
    m_terrain = VEK_NEW(Terrain, kMemoryTagTerrain);
    if (!m_terrain) return false;
    m_terrain->SetScene(this);
    return true;
}

void Scene::DestroyTerrain()
{
    // A terrain given through SetTerrain is not deleted, just forgotten.
    if (m_ownsTerrain) DeleteManager(m_terrain);
    m_terrain     = nullptr;
    m_ownsTerrain = true;
}

void Scene::SetTerrain(Terrain* terrain)
{
    DestroyTerrain();
    m_terrain     = terrain;
    // Set after DestroyTerrain, which turns the flag on; from here the terrain's owner must
    // outlive the scene's use of it.
    m_ownsTerrain = false;
}

// Deletes the previous manager only if the scene made it. The new one stays its giver's, so
// neither the destructor nor a later call here deletes it.
void Scene::SetDynamicsManager(SceneDynamicsManager* manager)
{
    if (m_ownsDynamicsManager) DeleteManager(m_dynamicsManager);
    m_dynamicsManager     = manager;
    m_ownsDynamicsManager = false;
}

// ---- objects ----

Object* Scene::GetObjectByID(uint32_t id) const
{
    Object* const* object = m_objects.Get(id);
    return object ? *object : nullptr;
}

Object* Scene::GetObjectAfter(uint32_t id) const
{
    // The first key above id, by binary search over the ascending keys.
    const Array<uint32_t, kMemoryTagObjects>& keys = m_objects.GetKeys();
    // With keys 2, 5 and 9 and an id of 5, the first probe sees 5 and moves lo to 2, the second
    // sees 9 and moves hi to 2, and the object at 9 is returned. An id of 6, which is not in the
    // table, gives the same object.
    uint32_t lo = 0, hi = keys.GetCount();
    while (lo < hi)
    {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (keys[mid] <= id) lo = mid + 1;
        else                 hi = mid;
    }
    return lo < keys.GetCount() ? m_objects.GetValueAt(lo) : nullptr;
}

// Claims an ID for an object of a batch that is gathered aside from the object table. The ID is
// refused when the table already has it, when it is a carried ID whose mark is already set, or
// when it was handed out earlier in the batch. A successful claim sets the mark, so a second one
// for the same ID fails.
bool Scene::ClaimObjectID(PendingObjects& pending, uint32_t id, Object* object)
{
    uint32_t index = 0;
    if (m_objects.Find(id, index)) return false;
    uint8_t* carried = pending.carried.Get(id);
    if (carried ? *carried != 0 : pending.handedOut.Get(id) != nullptr) return false;
    if (!ListEntry(pending.ids, pending.objects, id, object)) return false;
    if (carried) *carried = 1;
    else if (!pending.handedOut.Add(id, 1))
    {
        // An unmarked ID could be claimed again, so the entry just listed is taken back from both
        // arrays, which must stay the same length.
        pending.ids.RemoveAt(pending.ids.GetCount() - 1);
        pending.objects.RemoveAt(pending.objects.GetCount() - 1);
        return false;
    }
    return true;
}

bool Scene::InsertObject(Object* object, bool newID, PendingObjects* pending)
{
    if (!object) return false;
    uint32_t id = object->GetID();
    // Objects with a runtime ID keep it even when new IDs are asked for. A number taken from the
    // counter is used up even if the insertion is then refused.
    if (newID && !(id & Object::kRuntimeIDFlag)) id = m_nextObjectID++;
    if (id == 0)
    {
        Log::Warning(kLogChannelNone, "Skipping object with invalid ID");
        return false;
    }
    // The ID is claimed before the object is touched, so a refused object keeps its old ID and
    // scene.
    if (!(pending ? ClaimObjectID(*pending, id, object) : m_objects.Add(id, object))) return false; // already present: no other change
    object->SetID(id);
    object->SetScene(this);
    object->GetTransform().InvalidateGlobal();
    UpdateObjectKindLists(object);
    // A child that is refused makes the result false, but the object itself is already filed and
    // stays in the scene.
    const bool result = InsertGroupChildren(object, newID, pending);
    if ((id & Object::kRuntimeIDFlag) && object->GetAnimController())
        object->GetAnimController()->Update(0.0f, m_activeCamera, true);
    object->UpdateGlobalTransform(true);
    // Brings the newcomer's fade to its end for the current camera, as SnapClippingFades does for
    // the whole scene when the camera changes.
    if (m_activeCamera && object->TestStateFlag(Object::kStateDistanceClipping))
    {
        const Vector3 eye = m_activeCamera->GetTransform().GetGlobalTranslation();
        object->UpdateDistanceClipping((object->GetBoundingSphere().center - eye).GetLength(), kSnapTimeStep);
    }
    return result;
}

bool Scene::InsertGroupChildren(Object* object, bool newID, PendingObjects* pending)
{
    // InsertObject comes back here for each child, so a hierarchy enters depth first, each group
    // ahead of its members. An object without group attributes has nothing to add and counts as a
    // success; the first refused child ends the loop.
    ObjectGroupAttributes* group = object->GetGroupAttributes();
    if (!group) return true;
    for (uint32_t i = 0; i < group->GetChildCount(); ++i)
    {
        if (!InsertObject(group->GetChildAt(i), newID, pending))
        {
            Log::Warning(kLogChannelNone, "Could not add group object sub objects");
            return false;
        }
    }
    return true;
}

bool Scene::RemoveObject(Object* object, bool withDescendants)
{
    if (!object) return false;
    uint32_t index;
    // Finding the ID is not enough: the entry may belong to a different object with the same ID,
    // which must not be removed in its place.
    if (!m_objects.Find(object->GetID(), index) || m_objects.GetValueAt(index) != object)
    {
        Log::WarningF(kLogChannelNone, "Trying to remove an object which is not in the scene (ID:%x)", object->GetID());
        return false;
    }
    if (const String* tag = GetObjectTag(object))
    {
        const String copy(*tag); // the entry goes with the tag
        RemoveObjectTag(copy);
    }
    m_objects.Remove(object->GetID());
    if (ObjectGroupAttributes* group = object->GetGroupAttributes())
    {
        if (withDescendants)
        {
            // A child leaving the scene may lose its last reference but for its parent link,
            // which keeps it while the group holds it.
            for (uint32_t i = 0; i < group->GetChildCount(); ++i)
                if (group->GetChildAt(i)->GetScene() == this) RemoveObject(group->GetChildAt(i), true);
        }
        else
        {
            // The children are detached from the group but not taken out of the scene.
            group->RemoveAllChildren(true);
        }
    }
    // Out of the kind lists and the frame's sensors before the scene's reference goes: it may
    // be the last one.
    RemoveFromKindLists(object);
    m_frameSensors.RemoveValue(object);
    m_sensorShapeMemo.Empty(false);
    // The last step, because it may destroy the object; nothing after it may use the pointer.
    object->SetScene(nullptr);
    return true;
}

void Scene::RemoveAllObjects()
{
    // No particle step may still read an emitter of an object about to go.
    if (GFXParticleSystemUpdaterThread* updater = Kernel::GetInstance().GetGFXParticleSystemUpdaterThread())
        updater->WaitUntilIdle();
    EmptyKindLists();
    ReleaseFrameSensors();
    // Each object is taken off the table before its link goes (the link may hold its last
    // reference), from the end: taking the first each time moves the whole table for every one.
    while (!m_objects.IsEmpty())
    {
        const uint32_t last   = m_objects.GetCount() - 1;
        Object*        object = m_objects.GetValueAt(last);
        m_objects.RemoveAt(last);
        object->SetScene(nullptr);
    }
    m_objects.Empty(true);
    RemoveAllTags();
    // The active camera holds a reference of its own.
    SetActiveCamera(nullptr);
    // The table is empty now, so numbering can start again without a clash.
    m_nextObjectID = 1;
}

// Sets the counter one past the highest ID in use: IDs 3 and 7 give 8, and an empty table gives 1.
void Scene::RecomputeNextObjectID()
{
    m_nextObjectID = 1;
    for (uint32_t i = 0; i < m_objects.GetCount(); ++i)
    {
        const uint32_t id = m_objects.GetKeyAt(i);
        if (m_nextObjectID <= id) m_nextObjectID = id + 1;
    }
}

// The table key is taken as the truth and the object's own ID is made to match it. A corrected
// mismatch still counts as success; the result is false only when one was found and left as it
// was. The loop runs on after a mismatch, so each one is logged.
bool Scene::CheckIntegrity(bool correct)
{
    bool result = true;
    for (uint32_t i = 0; i < m_objects.GetCount(); ++i)
    {
        Object* object = m_objects.GetValueAt(i);
        if (object->GetID() == m_objects.GetKeyAt(i)) continue;
        if (correct)
        {
            object->SetID(m_objects.GetKeyAt(i));
            Log::Warning(kLogChannelLoadSave, "Found bad object SceneID, problem corrected");
        }
        else
        {
            Log::Warning(kLogChannelLoadSave, "Found bad object SceneID, problem not corrected");
            result = false;
        }
    }
    return result;
}

namespace
{
// The factory's reference goes once the scene holds the object; a refused object stays the
// caller's with the factory's reference.
Object* FileNewObject(Scene& scene, Object* object)
{
    if (!object) return nullptr;
    // After a successful add, the returned pointer carries no reference for the caller, who must
    // add one to keep the object beyond its stay in the scene.
    if (scene.AddObject(object)) object->Release();
    return object;
}
}

// A missing factory or a failed creation gives null, which FileNewObject passes through without
// touching the scene.
Object* Scene::CreateObject(uint32_t kindMask)
{
    ObjectFactory* factory = Kernel::GetInstance().GetObjectFactory();
    return FileNewObject(*this, factory ? factory->CreateObject(kindMask, 0) : nullptr);
}

Object* Scene::CreateObjectFromModel(Object* modelObject)
{
    ObjectFactory* factory = Kernel::GetInstance().GetObjectFactory();
    // The model is taken from an object that already uses it; a null object means a null model is
    // passed to the factory.
    ObjectModel*   model   = modelObject ? modelObject->GetModel() : nullptr;
    return FileNewObject(*this, factory ? factory->CreateObjectFromModel(model, 0) : nullptr);
}

Object* Scene::CloneObject(Object* source)
{
    ObjectFactory* factory = Kernel::GetInstance().GetObjectFactory();
    return FileNewObject(*this, factory ? factory->CloneObject(source, 0) : nullptr);
}

void Scene::UpdateAllObjectSectors()
{
    if (!m_sectorManager) return;
    for (uint32_t i = 0; i < m_objects.GetCount(); ++i) m_sectorManager->UpdateObjectSector(m_objects.GetValueAt(i), nullptr);
    // The terrain's node objects are not in the object table.
    if (m_terrain) m_terrain->GetChunkTree().UpdateNodeSectors();
}

// ---- kind lists ----

void Scene::UpdateObjectKindLists(Object* object)
{
    if (!object) return;
    for (uint32_t list = 0; list < kKindListCount; ++list)
    {
        // Lists ahead of kListAI follow the kind bits, so list 2 tests bit value 4. The controller
        // lists after that look their state bit up, so kListAI + 1 tests kStateHasAnimController.
        // The order of the lists and of kControllerListBits must therefore stay in step.
        const bool member = list < kListAI ? object->HasKind(1u << list)
                                           : object->TestStateFlag(kControllerListBits[list - kListAI]);
        bool changed;
        // An object already listed is not added again and does not count as a change, so calling
        // this repeatedly does not disturb the dynamics manager.
        if (member) changed = !m_kindLists[list].Get(object) && m_kindLists[list].Add(object, object);
        else changed = m_kindLists[list].Remove(object);
        if (changed && list == kListDynamics && m_dynamicsManager) m_dynamicsManager->OnDynamicsListChanged();
    }
}

void Scene::RemoveFromKindLists(Object* object)
{
    for (ObjectSet& list : m_kindLists) list.Remove(object);
    // Sent without checking whether the object was in the dynamics list; a needless notice is
    // accepted here, unlike in UpdateObjectKindLists.
    if (m_dynamicsManager) m_dynamicsManager->OnDynamicsListChanged();
}

void Scene::EmptyKindLists()
{
    for (ObjectSet& list : m_kindLists) list.Empty(true);
    // The manager must hear of this before the objects are released, as it may otherwise go on
    // working from the old list.
    if (m_dynamicsManager) m_dynamicsManager->OnDynamicsListChanged();
}

bool Scene::HasObjectsOfKind(uint32_t kindMask) const
{
    SceneObjectIterator it;
    // Stops at the first match, so it costs less than comparing a count with 0.
    return it.First(this, kindMask) != nullptr;
}

namespace
{
// Shared loop of the counting methods: the iterator picks the objects by kind and test decides
// which of them count.
template <typename Test>
uint32_t CountWith(const Scene* scene, uint32_t kindMask, Test test)
{
    uint32_t count = 0;
    SceneObjectIterator it;
    for (Object* o = it.First(scene, kindMask); o; o = it.Next())
        if (test(o)) ++count;
    return count;
}

// Either sign is enough: the state flag, or an ID from the runtime range.
bool IsTemporary(const Object* o) { return o->TestStateFlag(Object::kStateTemporary) || (o->GetID() & Object::kRuntimeIDFlag); }
}

uint32_t Scene::CountObjects(uint32_t kindMask) const
{
    return CountWith(this, kindMask, [](const Object*) { return true; });
}

uint32_t Scene::CountTemporaryObjects(uint32_t kindMask) const { return CountWith(this, kindMask, IsTemporary); }

uint32_t Scene::CountChildObjects(uint32_t kindMask) const
{
    return CountWith(this, kindMask, [](const Object* o) { return o->TestStateFlag(Object::kStateHasParent); });
}

uint32_t Scene::CountSavedObjects(uint32_t kindMask) const
{
    // Children of groups are left out along with temporary objects, so a group with three children
    // adds one to the count.
    return CountWith(this, kindMask,
                     [](const Object* o) { return !IsTemporary(o) && !o->TestStateFlag(Object::kStateHasParent); });
}

// ---- tags ----

bool Scene::SetObjectTag(const String& tag, uint32_t id)
{
    if (Object* const* holder = m_tags.Get(tag))
    {
        // Setting the tag an object already has succeeds without a change; a tag held by another
        // object is refused, not moved.
        if ((*holder)->GetID() == id) return true;
        Log::WarningF(kLogChannelDebug, "Tag '%s' already in use", tag.Chars());
        return false;
    }
    Object* object = GetObjectByID(id);
    if (!object) return false;
    bool hadTag = false;
    if (String* old = m_objectTags.Get(object))
    {
        // old points into m_objectTags, so the entry in m_tags has to go first, while the string
        // still exists.
        m_tags.Remove(*old);
        m_objectTags.Remove(object);
        hadTag = true;
    }
    if (!m_tags.Add(tag, object)) return false;
    if (!m_objectTags.Add(object, tag))
    {
        // The half-made pair is undone so that the two tables keep agreeing.
        m_tags.Remove(tag);
        if (hadTag) object->Release(); // the object lost its old tag and holds none now
        return false;
    }
    // A retagged object keeps the reference its old tag held, so only a first tag adds one.
    if (!hadTag) object->AddRef();
    return true;
}

bool Scene::RemoveObjectTag(const String& tag)
{
    Object* const* holder = m_tags.Get(tag);
    if (!holder) return false;
    // Copied out because holder points into m_tags, whose entry goes in the next step.
    Object* object = *holder;
    m_tags.Remove(tag);
    m_objectTags.Remove(object);
    // Released after both tables have forgotten the object, since this may be its last reference.
    object->Release();
    return true;
}

void Scene::RemoveAllTags()
{
    // Both tables are emptied before the references go: a release may destroy the object.
    Array<Object*> objects;
    for (uint32_t i = 0; i < m_tags.GetCount(); ++i) objects.Add(m_tags.GetValueAt(i));
    m_tags.Empty(true);
    m_objectTags.Empty(true);
    for (Object* object : objects) object->Release();
}

Object* Scene::GetObjectByTag(const String& tag) const
{
    Object* const* object = m_tags.Get(tag);
    return object ? *object : nullptr;
}

// The table is keyed by non-const pointers; the cast serves the lookup and the object is not
// changed.
const String* Scene::GetObjectTag(const Object* object) const { return m_objectTags.Get(const_cast<Object*>(object)); }

// ---- render and post-effect settings ----

void Scene::ResetRenderSettings(bool clear)
{
    m_fogDensity             = 0.0f;
    // Three colours depend on clear: fog, shadow ambient and background. Fog, for instance, starts
    // as 0x7f7f7fff in a new scene and becomes 0x808080ff after Clear.
    m_fogColor               = clear ? 0x808080ffu : 0x7f7f7fffu;
    m_fogFlags               = 1;
    m_heightFogLevel         = 0.0f;
    m_heightFogDensityFactor = 1.0f;
    m_distanceFogStart       = 0.0f;
    const float bloom[5]     = {0.0f, 0.7f, 1.0f, 0.5f, 0.25f};
    for (int i = 0; i < 5; ++i) m_bloom[i] = bloom[i];
    // Slot 0 is the factor and slots 1 to 3 are red, green and blue, matching the indices the
    // setters use. The same defaults serve the colour levels and the monochrome filter.
    const float levels[4] = {0.0f, 1.0f, 1.0f, 1.0f};
    for (int i = 0; i < 4; ++i)
    {
        m_colorLevels[i]     = levels[i];
        m_colorSaturation[i] = 0.0f;
        m_monochrome[i]      = levels[i];
    }
    m_colorGradingIntensity   = 0.0f;
    m_colorGradingFadeTime    = 1.0f;
    m_colorGradingFadeElapsed = 0.0f;
    m_colorGradingFiltering   = 1;
    m_aoIntensity             = 0.0f;
    m_aoDistance              = 0.75f;
    m_aoSampleCount           = 16.0f;
    m_aoDepthBias             = 0.01f;
    m_aoColor[0] = m_aoColor[1] = m_aoColor[2] = 0.0f;
    m_aoLimitA       = 900.0f;
    m_aoLimitB       = 1000.0f;
    m_effectStrength = 0.0f;
    m_effectColor[0] = m_effectColor[1] = m_effectColor[2] = 0.0f;
    m_effectValue5       = 0.1f;
    m_effectValue6       = 1.0f;
    m_effectLimitA       = 900.0f;
    m_effectLimitB       = 1000.0f;
    m_skyBoxColor        = 0x7f7f7fff;
    m_ambientColor       = 0x808080ff;
    m_shadowAmbientColor = clear ? 0x808080ffu : 0x7f7f7fffu;
    m_shadowAmbientMode  = 0;
    m_shadowCasterMinSize = 0.05f;
    m_backgroundColor    = clear ? 0x8c808cffu : 0x303030ffu;
    const float quality[kQualityValueCount] = {0.2f, 0.05f, 0.05f, 0.025f, 0.03f, 0.05f,
                                               0.02f, 0.05f, 0.03f, 900.0f, 1000.0f, 9999.0f};
    for (uint32_t i = 0; i < kQualityValueCount; ++i) m_quality[i] = quality[i];
    if (clear) return;
    // Kept by Clear: set only at construction.
    m_contrast              = 0.0f;
    m_gamma                 = 1.0f;
    m_backgroundUVOffset[0] = m_backgroundUVOffset[1] = 0.0f;
    m_backgroundUVScale[0] = m_backgroundUVScale[1] = 1.0f;
    m_backgroundAddressing[0] = m_backgroundAddressing[1] = 1;
    m_backgroundFiltering = 1;
}

void Scene::ReleaseSettingResources()
{
    // The cast gives the null a type: T is deduced from both arguments, and a bare nullptr would
    // not match.
    ReplaceResource(m_colorGradingTexture, static_cast<GFXTexture*>(nullptr));
    ReplaceResource(m_previousColorGradingTexture, static_cast<GFXTexture*>(nullptr));
}

// Values outside the range are stored as its nearest end: 5 becomes 3, and -1 becomes 0, as does
// NaN.
void Scene::SetBloomIntensity(float v) { m_bloom[0] = Clamp(v, 0.0f, 3.0f); }
void Scene::SetBloomThreshold(float v) { m_bloom[1] = Clamp(v, 0.0f, 1.0f); }
// The range starts at 1 here, so 0 and NaN are both stored as 1, which is also the default.
void Scene::SetBloomValue3(float v) { m_bloom[2] = Clamp(v, 1.0f, 3.0f); }
void Scene::SetBloomColoring(float v) { m_bloom[3] = Clamp(v, 0.0f, 1.0f); }
void Scene::SetBloomMotionBlurFactor(float v) { m_bloom[4] = Clamp(v, 0.0f, 1.0f); }

void Scene::SetColorLevelsFactor(float v) { m_colorLevels[0] = Clamp(v, 0.0f, 1.0f); }
// The level channels reach 2, while their factor and the saturation and monochrome channels stop
// at 1.
void Scene::SetColorLevelsRed(float v) { m_colorLevels[1] = Clamp(v, 0.0f, 2.0f); }
void Scene::SetColorLevelsGreen(float v) { m_colorLevels[2] = Clamp(v, 0.0f, 2.0f); }
void Scene::SetColorLevelsBlue(float v) { m_colorLevels[3] = Clamp(v, 0.0f, 2.0f); }

void Scene::SetColorSaturationFactor(float v) { m_colorSaturation[0] = Clamp(v, 0.0f, 1.0f); }
void Scene::SetColorSaturationRed(float v) { m_colorSaturation[1] = Clamp(v, 0.0f, 1.0f); }
void Scene::SetColorSaturationGreen(float v) { m_colorSaturation[2] = Clamp(v, 0.0f, 1.0f); }
void Scene::SetColorSaturationBlue(float v) { m_colorSaturation[3] = Clamp(v, 0.0f, 1.0f); }

void Scene::SetMonochromeFilterFactor(float v) { m_monochrome[0] = Clamp(v, 0.0f, 1.0f); }
void Scene::SetMonochromeFilterRed(float v) { m_monochrome[1] = Clamp(v, 0.0f, 1.0f); }
void Scene::SetMonochromeFilterGreen(float v) { m_monochrome[2] = Clamp(v, 0.0f, 1.0f); }
void Scene::SetMonochromeFilterBlue(float v) { m_monochrome[3] = Clamp(v, 0.0f, 1.0f); }

// NaN ends up at -1 here, not at the default of 0.
void Scene::SetColorContrast(float v) { m_contrast = Clamp(v, -1.0f, 100.0f); }
void Scene::SetGammaCorrection(float v) { m_gamma = Clamp(v, 0.0f, 100.0f); }
void Scene::SetColorGradingIntensity(float v) { m_colorGradingIntensity = Clamp(v, 0.0f, 1.0f); }
// A time of 0 is allowed; GetColorGradingBlend treats it as a finished fade.
void Scene::SetColorGradingFadeTime(float v) { m_colorGradingFadeTime = Clamp(v, 0.0f, 8.0f); }

void Scene::AdvanceColorGradingFade(float dt)
{
    if (m_colorGradingFadeElapsed >= m_colorGradingFadeTime) return;
    m_colorGradingFadeElapsed += dt;
    // A step past the end is cut back to it: with a fade time of 1, an elapsed 0.9 and a dt of
    // 0.25 leave 1, so the blend is 1 and not 1.15.
    if (m_colorGradingFadeElapsed > m_colorGradingFadeTime) m_colorGradingFadeElapsed = m_colorGradingFadeTime;
}

float Scene::GetColorGradingBlend() const
{
    const float t = m_colorGradingFadeTime;
    // No fade time means no fade: the change is complete at once (a ratio of 0 would keep a
    // new table hidden and an emptied one showing for good).
    if (t < 0.000001f && t > -0.000001f) return 1.0f;
    // Two seconds into a fade of eight give 0.25.
    return m_colorGradingFadeElapsed / t;
}

void Scene::SetColorGradingTexture(GFXTexture* texture)
{
    // Setting the current texture again must not restart the fade.
    if (texture == m_colorGradingTexture) return;
    // Null passes this test and fades the grading out; a flat texture is refused and the current
    // one stays.
    if (texture && texture->GetDepth() < 2)
    {
        Log::WarningF(kLogChannelRendering, "Volume texture required for color grading LUT, ignoring this one: %s",
                      texture->GetName().Chars());
        return;
    }
    // Two textures are kept, the current one and the one it replaces. A change in the middle of a
    // fade drops the older of them and starts again from the latest.
    if (m_previousColorGradingTexture) m_previousColorGradingTexture->Release();
    m_previousColorGradingTexture = m_colorGradingTexture; // its reference moves with it
    m_colorGradingTexture         = texture;
    if (texture) texture->AddRef();
    m_colorGradingFadeElapsed = 0.0f;
}

void Scene::SetAmbientOcclusionIntensity(float v) { m_aoIntensity = Clamp(v, 0.0f, 8.0f); }
void Scene::SetAmbientOcclusionDistance(float v) { m_aoDistance = Clamp(v, 0.0f, 100.0f); }

void Scene::SetAmbientOcclusionSampleCount(float v)
{
    // Rounds to the nearest of 8, 16, 24 and 32, with the limits halfway between them: 19 gives 16
    // and 20 gives 24. NaN fails each comparison and gives 32.
    m_aoSampleCount = v < 12.0f ? 8.0f : (v < 20.0f ? 16.0f : (v < 28.0f ? 24.0f : 32.0f));
}

void Scene::SetAmbientOcclusionDepthBias(float v) { m_aoDepthBias = Clamp(v, 0.0f, 1.0f); }

void Scene::SetAmbientOcclusionColorRed(float v) { m_aoColor[0] = Clamp(v, 0.0f, 1.0f); }
void Scene::SetAmbientOcclusionColorGreen(float v) { m_aoColor[1] = Clamp(v, 0.0f, 1.0f); }
void Scene::SetAmbientOcclusionColorBlue(float v) { m_aoColor[2] = Clamp(v, 0.0f, 1.0f); }

// The two limits are stored independently; neither setter compares its value with the other limit.
void Scene::SetAmbientOcclusionDistanceLimitA(float v) { m_aoLimitA = Clamp(v, 0.0f, 9999.0f); }
void Scene::SetAmbientOcclusionDistanceLimitB(float v) { m_aoLimitB = Clamp(v, 0.0f, 9999.0f); }
void Scene::SetEffectStrength(float v) { m_effectStrength = Clamp(v, 0.0f, 1.0f); }

void Scene::SetEffectColor(float r, float g, float b)
{
    // Each channel is limited by itself, so one bad component does not affect the other two.
    m_effectColor[0] = Clamp(r, 0.0f, 1.0f);
    m_effectColor[1] = Clamp(g, 0.0f, 1.0f);
    m_effectColor[2] = Clamp(b, 0.0f, 1.0f);
}

void Scene::SetEffectValue5(float v) { m_effectValue5 = Clamp(v, 0.0f, 1.0f); }
void Scene::SetEffectValue6(float v) { m_effectValue6 = Clamp(v, 0.0f, 4.0f); }
void Scene::SetEffectDistanceLimitA(float v) { m_effectLimitA = Clamp(v, 0.0f, 9999.0f); }
void Scene::SetEffectDistanceLimitB(float v) { m_effectLimitB = Clamp(v, 0.0f, 9999.0f); }

void Scene::SetSkyBoxFaceTexture(uint32_t face, GFXTexture* texture)
{
    // An unknown face index is ignored, and the caller keeps its reference as usual. A null
    // texture empties the slot, which is how Clear uses this.
    if (face < kSkyBoxFaceCount) ReplaceResource(m_skyBoxFaces[face], texture);
}

// Here too null releases the held resource and leaves the slot empty.
void Scene::SetExtraSkyTexture(GFXTexture* texture) { ReplaceResource(m_extraSkyTexture, texture); }
void Scene::SetBackgroundPixelMap(GFXPixelMap* pixelMap) { ReplaceResource(m_backgroundPixelMap, pixelMap); }
void Scene::SetBackgroundTexture(GFXTexture* texture) { ReplaceResource(m_backgroundTexture, texture); }
