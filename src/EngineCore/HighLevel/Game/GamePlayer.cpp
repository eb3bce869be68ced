#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"

GamePlayer::GamePlayer()
    : m_flags(kFlagRenderingEnabled), m_viewport{0.0f, 0.0f, 1.0f, 1.0f}, m_clearMode(0), m_displayIndex(0),
      m_renderPriority(0), m_scene(nullptr), m_mainCamera(nullptr), m_activeCamera(nullptr)
{
}

GamePlayer::~GamePlayer() {}

void GamePlayer::SetViewport(float x, float y, float width, float height)
{
    m_viewport[0] = x;
    m_viewport[1] = y;
    m_viewport[2] = width;
    m_viewport[3] = height;
}

void GamePlayer::PrepareRender()
{
    if (!m_scene || !IsLocal()) return;
    if (Object* camera = GetViewCamera()) m_scene->SetActiveCamera(camera);
}
