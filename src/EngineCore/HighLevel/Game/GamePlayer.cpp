#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/Scene/Scene.h"

GamePlayer::GamePlayer()
    : m_aiController(nullptr), m_flags(kFlagRenderingEnabled), m_userId(0), m_viewport{0.0f, 0.0f, 1.0f, 1.0f}, m_clearMode(0), m_displayIndex(0),
      m_renderPriority(0), m_scene(nullptr), m_mainCamera(nullptr), m_activeCamera(nullptr),
      m_sceneKey(0), m_streamCodec(0), m_streamRate(0)
{
    m_aiController = VEK_NEW(AIController, kMemoryTagAI);
    if (m_aiController) m_aiController->SetOwnerUser(this);
}

GamePlayer::~GamePlayer()
{
    AIScriptHost::ClearCurrentHandlesTo(this, AIScriptHost::kHandleUser);
    VEK_DELETE(m_aiController);
    m_aiController = nullptr;
}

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

AIVariable* GamePlayer::SetEnvironmentVariable(const String& name)
{
    AIVariable* v = m_environment.Get(name);
    if (v) return v;
    if (!m_environment.AddEmpty(name)) return nullptr;
    m_environmentStatus.Remove(name);
    m_environmentStatus.Add(name, kEnvironmentStatusReady);
    return m_environment.Get(name);
}

bool GamePlayer::PutEnvironmentVariable(const String& name, const AIVariable& value, uint16_t status)
{
    AIVariable* v = m_environment.Get(name);
    if (v)
    {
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
    m_environmentStatus.Remove(m_environment.GetKeyAt(index));
    m_environment.RemoveAt(index);
}

void GamePlayer::RemoveAllEnvironmentVariables()
{
    m_environment.Empty(false);
    m_environmentStatus.Empty(false);
}

bool GamePlayer::GetEnvironmentVariableStatus(const String& name, uint16_t& status) const
{
    const uint16_t* s = m_environmentStatus.Get(name);
    if (!s || !m_environment.Get(name)) return false;
    status = *s;
    return true;
}

bool GamePlayer::SetEnvironmentVariableStatus(const String& name, uint16_t status)
{
    if (!m_environment.Get(name)) return false;
    if (!m_environmentStatus.Set(name, status)) return m_environmentStatus.Add(name, status);
    return true;
}

void GamePlayer::EmptyDiffusionList()
{
    m_diffusionList.RemoveAll(false);
    m_flags |= kFlagDiffusionChanged;
}

void GamePlayer::AddToDiffusionList(uint32_t userId)
{
    for (uint32_t i = 0; i < m_diffusionList.GetCount(); ++i)
        if (m_diffusionList[i] == userId) return;
    if (m_diffusionList.Add(userId) != Array<uint32_t, kMemoryTagNetwork>::kInvalidIndex) m_flags |= kFlagDiffusionChanged;
}

bool GamePlayer::AppendStreamData(const void* bytes, uint32_t count, uint8_t codec, uint16_t rate)
{
    m_streamCodec = codec;
    m_streamRate = rate;
    return m_streamData.Append(count, bytes);
}

bool GamePlayer::GetStreamData(Buffer& out, uint8_t& codec, uint16_t& rate)
{
    out.SetSize(0);
    if (m_streamData.GetSize() == 0) return false;
    if (!out.Append(m_streamData.GetSize(), m_streamData.GetData())) return false;
    m_streamData.SetSize(0);
    codec = m_streamCodec;
    rate = m_streamRate;
    return true;
}
