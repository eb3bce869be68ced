#include "EngineCore/HighLevel/Game/Game.h"
#include <cstring>
#include <unistd.h>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

namespace
{
// Users that come later in the render list: higher display, then lower priority.
bool DrawnBefore(const GamePlayer* a, const GamePlayer* b)
{
    if (a->GetDisplayIndex() != b->GetDisplayIndex()) return a->GetDisplayIndex() < b->GetDisplayIndex();
    return a->GetRenderPriority() > b->GetRenderPriority();
}
}

Game::Game()
    : m_fileTagKind(uint8_t(Kernel::GetInstance().GetFileTagKind())), m_running(0), m_paused(0), m_options{},
      m_lastFrameTime(0.03f), m_averageFrameTime(0.03f), m_totalFrameTime(0.0f), m_minFrameTime(kSmallestFrameTime),
      m_maxFrameTime(0.1f), m_frameTimeFactor(1.0f)
{
    // The host has its Lua state before it is handed the packages and the native API.
    m_scriptHost = VEK_NEW(AIScriptHost, kMemoryTagAI);
    if (m_scriptHost)
    {
        m_scriptHost->SetPackages(Kernel::GetInstance().GetScriptPackageList());
        m_scriptHost->SetNativeFunctionTable(Kernel::GetInstance().GetNativeFunctionTable());
    }
    // After the host: one default option sizes its native string pool.
    ApplyDefaultOptions();
    // A stand-alone engine finds packs beside its data; the player sets the pack path itself.
    if (Kernel::GetInstance().GetRunMode() == 0) m_packDirectory.Assign(Kernel::GetInstance().GetDataPath());
}

Game::~Game()
{
    StopOverlayMovie();
    // A destroyed game leaves the factory's list so the frame never meets it again.
    if (GameFactory* factory = Kernel::GetInstance().GetGameFactory()) factory->RemoveGame(this);
    m_renderList.RemoveAll(true);
    for (GamePlayer* user : m_users) VEK_DELETE(user);
    m_users.RemoveAll(true);
    // The table's references go; each entry leaves before its object may die.
    while (!m_runtimeObjects.IsEmpty())
    {
        Object* object = m_runtimeObjects.GetValueAt(0);
        m_runtimeObjects.RemoveAt(0);
        object->Release();
    }
    m_overlayMovieName.Empty();
    m_name.Empty();
    VEK_DELETE(m_scriptHost);
    m_scriptHost = nullptr;
}

GamePlayer* Game::GetPlayer(uint32_t userId) const
{
    for (uint32_t i = 0; i < m_users.GetCount(); ++i)
        if (m_users[i] && m_users[i]->GetUserID() == userId) return m_users[i];
    return nullptr;
}

GamePlayer* Game::CreatePlayer(uint32_t userId, uint32_t, uint32_t)
{
    if (GetPlayer(userId)) return nullptr;
    GamePlayer* user = VEK_NEW(GamePlayer, kMemoryTagMisc);
    if (!user) return nullptr;
    user->SetUserID(userId);
    if (!AddUser(user))
    {
        VEK_DELETE(user);
        return nullptr;
    }
    return user;
}

bool Game::DestroyPlayer(uint32_t userId)
{
    GamePlayer* user = GetPlayer(userId);
    if (!user) return false;
    m_users.RemoveValue(user);
    m_renderList.RemoveValue(user);
    VEK_DELETE(user);
    return true;
}

bool Game::ChangeUserID(uint32_t oldId, uint32_t newId)
{
    GamePlayer* user = GetPlayer(oldId);
    if (!user || (oldId != newId && GetPlayer(newId))) return false;
    user->SetUserID(newId);
    if (m_defaultUserId == oldId) m_defaultUserId = newId;
    return true;
}

void Game::SetPlayerRemote(GamePlayer* user, bool remote)
{
    if (!user) return;
    user->SetFlags(remote ? (user->GetFlags() | GamePlayer::kFlagRemote) : (user->GetFlags() & ~uint32_t(GamePlayer::kFlagRemote)));
    SortUsers();
}

bool Game::AddUser(GamePlayer* user)
{
    if (!user || m_users.Find(user) != Array<GamePlayer*>::kInvalidIndex) return false;
    if (m_users.Add(user) == Array<GamePlayer*>::kInvalidIndex) return false;
    SortUsers();
    return true;
}

void Game::SortUsers()
{
    m_renderList.RemoveAll(false);
    for (GamePlayer* user : m_users)
    {
        if (!user->IsLocal()) continue;
        // Insertion after every user drawn before or with it keeps equal users in order.
        uint32_t at = m_renderList.GetCount();
        while (at > 0 && DrawnBefore(user, m_renderList[at - 1])) --at;
        m_renderList.InsertAt(at, user);
    }
}

void Game::Start()
{
    if (!m_running && !m_paused)
    {
        // A fresh start: the users of an earlier run are gone, the local user is made anew.
        DestroyAllPlayers();
        CreatePlayer(m_defaultUserId, 0x80000000u, 0x80000000u);
    }
    m_running = 1;
    m_paused  = 0;
}

void Game::DestroyAllPlayers()
{
    while (m_users.GetCount())
    {
        GamePlayer* user = m_users[m_users.GetCount() - 1];
        if (!user || !DestroyPlayer(user->GetUserID())) m_users.RemoveAt(m_users.GetCount() - 1);
    }
}

void Game::Pause()
{
    if (!m_running || m_paused) return;
    m_paused = 1;
}

void Game::Resume()
{
    if (!m_paused && !m_running)
    {
        Start();
        return;
    }
    m_running = 1;
    m_paused  = 0;
}

void Game::Stop()
{
    if (!m_running && !m_paused) return;
    StopOverlayMovie();
    m_running = 0;
    m_paused  = 0;
    // Stopping resets the game, its users with it, unless the whole kernel is stopping.
    if (!Kernel::GetInstance().IsStopRequested()) DestroyAllPlayers();
}

bool Game::Update()
{
    if (m_quitRequested)
    {
        Stop();
        if (m_frameHook.f) m_frameHook.f(this, m_frameHook.userData);
        m_quitRequested = 0;
        return true;
    }
    return true;
}

bool Game::PlayOverlayExternalMovie(const String& path)
{
    if (path == m_overlayMovieName) return !m_overlayMovieName.IsEmpty();
    StopOverlayMovie();
    // Only the host plays overlay movies so far: without its hook nothing plays.
    if (m_overlayStart.f && m_overlayStart.f(this, path, m_overlayStart.userData)) m_overlayMovieName.Assign(path);
    return !m_overlayMovieName.IsEmpty();
}

void Game::StopOverlayMovie()
{
    if (m_overlayStop.f) m_overlayStop.f(this, m_overlayStop.userData);
    m_overlayMovieName.Empty();
}

void Game::SetPackPath(const String& path)
{
    m_packPath.Assign(path);
    m_packPath.ReplaceChar('\\', '/');
    uint32_t slash = m_packPath.FindLastOf("/");
    if (slash == String::kNotFound) m_packDirectory.AssignCString("./");
    else m_packDirectory = String::Left(m_packPath, slash + 1);
}

bool Game::AddAIModelName(const String& name)
{
    if (name.IsEmpty() || m_aiModelNames.Find(name) != Array<String>::kInvalidIndex) return false;
    if (m_aiModelNames.Add(name) == Array<String>::kInvalidIndex) return false;
    SetModified();
    return true;
}

bool Game::AddSceneReference(const String& name, uint32_t flags, Scene* scene)
{
    // Keyed as the scenes are: by the CRC-32 of the name. A known scene keeps its flags.
    uint32_t key = CRC32::ComputeString(name.GetText(), 0);
    if (name.IsEmpty() || m_sceneReferences.Get(key)) return false;
    SceneReference reference;
    reference.name.Assign(name);
    reference.flags = flags;
    reference.scene = scene;
    if (!m_sceneReferences.Add(key, reference)) return false;
    SetModified();
    return true;
}

Scene* Game::GetScene(uint32_t sceneID) const
{
    const SceneReference* reference = m_sceneReferences.Get(sceneID);
    return reference ? reference->scene : nullptr;
}

bool Game::AddRuntimeObject(uint32_t objectID, Object* object)
{
    if (!object) return false;
    if (m_runtimeObjects.Get(objectID) || !m_runtimeObjects.Add(objectID, object))
    {
        Log::Warning(kLogChannelDebug, "Could not create a runtime object : ID already in use...");
        return false;
    }
    object->AddRef();
    if (ObjectGroupAttributes* group = object->GetGroupAttributes())
    {
        for (uint32_t i = 0; i < group->GetChildCount(); ++i)
        {
            Object* child = group->GetChildAt(i);
            child->SetID(m_nextRuntimeID++);
            if (!AddRuntimeObject(child->GetID(), child)) return false;
        }
    }
    return true;
}

Object* Game::FindObject(uint32_t objectID, uint32_t sceneID) const
{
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
    if (name.IsEmpty() || m_modelReferences.Find(name) != Array<String>::kInvalidIndex) return false;
    if (m_modelReferences.Add(name) == Array<String>::kInvalidIndex) return false;
    SetModified();
    return true;
}

bool Game::AddNativePluginReference(const String& name)
{
    if (name.IsEmpty() || m_pluginReferences.Find(name) != Array<String>::kInvalidIndex) return false;
    if (m_pluginReferences.Add(name) == Array<String>::kInvalidIndex) return false;
    SetModified();
    return true;
}

bool Game::AddEntryRecord(const EntryRecord& entry)
{
    if (m_entryRecords.Add(entry) == Array<EntryRecord>::kInvalidIndex) return false;
    SetModified();
    return true;
}

void Game::NotifyPlugins(uint32_t) {}

void Game::SetPlayerScene(GamePlayer* user, Scene* scene, uint32_t sceneKey)
{
    if (!user) return;
    const bool changed = user->GetScene() != scene || user->GetSceneKey() != sceneKey;
    user->SetScene(scene);
    user->SetSceneKey(scene ? sceneKey : 0);
    if (changed && m_sceneChanged.f) m_sceneChanged.f(user, m_sceneChanged.userData);
}
