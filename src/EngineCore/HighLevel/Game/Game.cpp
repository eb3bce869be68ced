#include "EngineCore/HighLevel/Game/Game.h"
#include <cstring>
#include <unistd.h>
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"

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

// Users that come later in the render list: higher display, then lower priority.
bool DrawnBefore(const GamePlayer* a, const GamePlayer* b)
{
    if (a->GetDisplayIndex() != b->GetDisplayIndex()) return a->GetDisplayIndex() < b->GetDisplayIndex();
    return a->GetRenderPriority() > b->GetRenderPriority();
}
}

Game::Game()
    : m_running(0), m_paused(0), m_options{}, m_lastFrameTime(0.03f), m_averageFrameTime(0.03f), m_totalFrameTime(0.0f),
      m_minFrameTime(kSmallestFrameTime), m_maxFrameTime(0.1f), m_frameTimeFactor(1.0f)
{
    for (const OptionDefault& option : kOptionDefaults) m_options[option.index] = option.value;
    m_options[kOptionStereoscopic3DSeparation]  = FloatBits(0.045f);
    m_options[kOptionStereoscopic3DConvergence] = FloatBits(0.45f);
}

Game::~Game()
{
    // A destroyed game leaves the factory's list so the frame never meets it again.
    if (GameFactory* factory = Kernel::GetInstance().GetGameFactory()) factory->RemoveGame(this);
    m_renderList.RemoveAll(true);
    for (GamePlayer* user : m_users) VEK_DELETE(user);
    m_users.RemoveAll(true);
    m_overlayMovieName.Empty();
    m_name.Empty();
}

void Game::SetOption(uint32_t index, uint32_t value)
{
    if (index < kOptionCount) m_options[index] = value;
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
    m_running = 1;
    m_paused  = 0;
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
    m_running = 0;
    m_paused  = 0;
}

bool Game::Update() { return true; }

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
