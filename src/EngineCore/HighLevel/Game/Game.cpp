#include "EngineCore/HighLevel/Game/Game.h"
#include <cstring>
#include <unistd.h>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

namespace
{
struct OptionDefault
{
    uint32_t index;
    uint32_t value;
};

uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// The options a new game starts with; the others are 0.
const OptionDefault kOptionDefaults[] = {
    {1, 1},     {4, 0},    {9, 0},     {10, 1},  {11, 2},  {12, 0},  {13, 0},   {16, 4},       {17, 1024},
    {18, 1},    {19, 0},   {20, 0},    {37, 1},  {38, 1},  {39, 1},  {21, 1},   {25, 1},       {27, 512},
    {33, 4096}, {50, 4096}, {34, 0},   {45, 0},  {23, 1},  {40, 1},  {41, 1},   {43, 6},       {44, 6},
    {51, 1},    {52, 1},   {53, 8},    {54, 1048576}, {55, 1}, {56, 5}, {57, 1},
};

// Whether the list holds a text equal to name (Array::Find compares the String objects' bytes,
// not their texts).
bool Lists(const Array<String>& list, const String& name)
{
    for (const String& entry : list)
        if (entry == name) return true;
    return false;
}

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
    for (const OptionDefault& option : kOptionDefaults) SetOption(option.index, option.value, true);
    SetOption(kOptionStereoscopic3DSeparation, FloatBits(0.045f), true);
    SetOption(kOptionStereoscopic3DConvergence, FloatBits(0.45f), true);
    // A stand-alone engine finds packs beside its data; the player sets the pack path itself.
    if (Kernel::GetInstance().GetRunMode() == 0) m_packDirectory.Assign(Kernel::GetInstance().GetDataPath());
    // The host has its Lua state before it is handed the packages and the native API.
    m_scriptHost = VEK_NEW(AIScriptHost, kMemoryTagAI);
    if (m_scriptHost)
    {
        m_scriptHost->SetPackages(Kernel::GetInstance().GetScriptPackageList());
        m_scriptHost->SetNativeFunctionTable(Kernel::GetInstance().GetNativeFunctionTable());
    }
}

Game::~Game()
{
    StopOverlayMovie();
    // A destroyed game leaves the factory's list so the frame never meets it again.
    if (GameFactory* factory = Kernel::GetInstance().GetGameFactory()) factory->RemoveGame(this);
    m_renderList.RemoveAll(true);
    for (GamePlayer* user : m_users) VEK_DELETE(user);
    m_users.RemoveAll(true);
    RemoveAllSceneReferences();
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

void Game::SetOption(uint32_t index, uint32_t value, bool apply)
{
    if (index >= kOptionCount) return;
    m_options[index] = value;
    if (!apply) return;
    // The host hears of the option before it takes effect.
    if (m_optionChanged.f) m_optionChanged.f(this, index, value, m_optionChanged.userData);
    ApplyOption(index, value);
}

void Game::ApplyOption(uint32_t index, uint32_t value)
{
    SNDDevice* sound = Kernel::GetInstance().GetSNDDevice();
    switch (index)
    {
    case kOptionTexturesQuality:
        // The preset's level is stored directly: the hook is not told of option 23.
        if (value <= 4) m_options[kOptionTexturesAnisotropyLevel] = 1u << value;
        break;
    case kOptionDynamicShadowsQuality:
        if (value >= 1 && value <= 5)
        {
            static const uint8_t kCount[6] = {0, 3, 3, 4, 4, 4};
            static const uint8_t kBlur[6]  = {0, 0, 1, 1, 1, 1};
            static const uint8_t kPCF[6]   = {0, 0, 0, 0, 4, 8};
            m_options[kOptionDynamicShadowsBufferCount]      = kCount[value];
            m_options[kOptionDynamicShadowsScreenSpaceBlur]  = kBlur[value];
            m_options[kOptionDynamicShadowsPCFSampleCount]   = kPCF[value];
            m_options[kOptionDynamicShadowsBufferSize]       = 1024;
        }
        break;
    case kOptionDynamicShadowsBufferCount:
        if (value > 4) Log::Warning(kLogChannelNone, "kOptionDynamicShadowsBufferCount : invalid parameter (use 0, 1, 2, 3 or 4)");
        break;
    case kOptionDynamicShadowsBufferSize:
        if (value != 128 && value != 256 && value != 512 && value != 1024 && value != 2048 && value != 4096)
            Log::Warning(kLogChannelNone, "kOptionDynamicShadowsBufferSize : invalid parameter (use 128, 256, 512, 1024, 2048 or 4096)");
        break;
    case kOptionAudioMasterVolume:
        // A percentage.
        if (sound) sound->SetMasterVolume(float(value) * 0.01f);
        break;
    case kOptionAudioSpatializationEnabled:
        if (sound) sound->SetSpatializationEnabled(value != 0);
        break;
    case kOptionParticlesRotationEnabled:
        GFXParticleSystemInstance::SetRotationEnabled(value != 0);
        break;
    default:
        break;
    }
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

bool Game::AddSceneReference(const String& name, uint32_t flags)
{
    // Keyed as the scenes are: by the CRC-32 of the name. A known scene keeps its flags.
    const uint32_t key = CRC32::ComputeString(name.GetText(), 0);
    if (m_sceneReferences.Get(key)) return false;
    SetModified();
    SceneFactory* factory = Kernel::GetInstance().GetSceneFactory();
    SceneReference reference;
    reference.scene = factory ? factory->GetScene(name) : nullptr;
    reference.flags = flags;
    if (!reference.scene) return false;
    if (!m_sceneReferences.Add(key, reference))
    {
        reference.scene->Release();
        return false;
    }
    return true;
}

void Game::RemoveAllSceneReferences()
{
    // Each entry leaves the table before its scene may die (a dying scene hands its held
    // messages back and may look scenes up).
    while (!m_sceneReferences.IsEmpty())
    {
        Scene* scene = m_sceneReferences.GetValueAt(0).scene;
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

void Game::ForgetObject(const Object* object)
{
    m_messageManager.ForgetObject(object);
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
    if (m_entryRecords.Add(entry) == Array<EntryRecord>::kInvalidIndex) return false;
    SetModified();
    return true;
}

void Game::NotifyPlugins(uint32_t) {}

void Game::RegulateFrameTime()
{
    m_frameTimer.Update();
    float dt        = m_frameTimeFactor * m_frameTimer.GetElapsed();
    m_lastFrameTime = dt;
    if (dt < m_minFrameTime)
    {
        uint32_t milliseconds = uint32_t((m_minFrameTime - dt) * 1000.0f);
        if (milliseconds) usleep(milliseconds * 1000u);
    }
    float clamped   = dt < m_maxFrameTime ? dt : m_maxFrameTime;
    m_lastFrameTime = clamped > m_minFrameTime ? clamped : m_minFrameTime;
    m_totalFrameTime += m_lastFrameTime;
    m_frameTimer.Reset();
    // Without a sample ring the average is the frame itself.
    m_averageFrameTime = m_lastFrameTime;
}

void Game::SetPlayerScene(GamePlayer* user, Scene* scene, uint32_t sceneKey)
{
    if (!user) return;
    const bool changed = user->GetScene() != scene || user->GetSceneKey() != sceneKey;
    user->SetScene(scene);
    user->SetSceneKey(scene ? sceneKey : 0);
    if (changed && m_sceneChanged.f) m_sceneChanged.f(user, m_sceneChanged.userData);
}
