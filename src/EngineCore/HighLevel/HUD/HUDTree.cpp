#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include <cmath>
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"

HUDTree::HUDTree() : m_ownerUser(nullptr), m_inputFrames(0), m_elapsed(0.0f), m_focus(nullptr), m_viewport{0.0f, 0.0f, 0.0f, 0.0f}, m_aspectRatio(0.0f), m_inverseAspectRatio(1.0f) {}

HUDTree::~HUDTree()
{
    for (uint32_t i = 0; i < m_actions.GetCount(); ++i) VEK_DELETE(m_actions.GetValueAt(i));
    m_actions.Empty(true);
}

void HUDTree::Clear()
{
    for (uint32_t i = 0; i < m_actions.GetCount(); ++i) VEK_DELETE(m_actions.GetValueAt(i));
    m_actions.Empty(false);
    m_focus       = nullptr;
    m_inputFrames = 0;
    m_elapsed     = 0.0f;
}

void HUDTree::UpdateFromInput(bool overlayMoviePlaying)
{
    // The tree has no components that take input yet; it counts the passes it took part in.
    if (overlayMoviePlaying) return;
    ++m_inputFrames;
}

void HUDTree::Update(float frameTime)
{
    if (frameTime > 0.0f) m_elapsed += frameTime;
}

bool HUDTree::AddAction(HUDAction* action)
{
    return action && m_actions.Add(action->GetName(), action);
}

HUDAction* HUDTree::FindAction(const String& name) const
{
    HUDAction* const* action = m_actions.Get(name);
    return action ? *action : nullptr;
}

bool HUDTree::CallAction(HUDAction* action)
{
    if (!action || action->IsRunning()) return false;
    action->SetRunning(true);
    return true;
}

void HUDTree::SetViewport(const float* rectangle)
{
    if (!rectangle) return;
    for (int i = 0; i < 4; ++i) m_viewport[i] = rectangle[i];
    Kernel&          kernel = Kernel::GetInstance();
    GFXRenderTarget* target = kernel.GetMainRenderTarget();
    if (!target) return;
    GFXDeviceContext* context = target->GetContext();
    float width  = context ? float(context->GetWidth()) : 0.0f;
    float height = context ? float(context->GetHeight()) : 0.0f;
    GFXDevice* device   = kernel.GetGFXDevice();
    int16_t    rotation = device ? device->GetViewportRotation() : 0;
    float across = m_viewport[2] * width, down = m_viewport[3] * height;
    bool  turned = rotation == 90 || rotation == -90;
    float numerator = turned ? down : across, denominator = turned ? across : down;
    // The device's pixels are square on this platform.
    m_aspectRatio        = std::fabs(denominator) < 1e-6f ? 0.0f : numerator / denominator;
    m_inverseAspectRatio = std::fabs(m_aspectRatio) < 1e-6f ? 0.0f : 1.0f / m_aspectRatio;
}

bool HUDTree::WantsVirtualKeyboard(const Game* game) const
{
    return game && m_focus && m_focus->IsTextField() && game->GetOption(Game::kOptionAutomaticVirtualKeyboard) != 0;
}
