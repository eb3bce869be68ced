#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/HUD/HUDTree.h"

class Object;
class Scene;

// One user of a game: its view (viewport, cameras, scene), its HUD and how it is drawn. A
// local user's AI, HUD and view run in this process; a remote one mirrors a peer's user.
class GamePlayer
{
public:
    enum : uint32_t
    {
        kFlagRemote           = 0x2,
        kFlagRenderingEnabled = 0x8,
    };

    GamePlayer();
    ~GamePlayer();
    GamePlayer(const GamePlayer&) = delete;
    GamePlayer& operator=(const GamePlayer&) = delete;

    uint32_t GetFlags() const { return m_flags; }
    void     SetFlags(uint32_t flags) { m_flags = flags; }
    bool     IsRenderingEnabled() const { return (m_flags & kFlagRenderingEnabled) != 0; }
    bool     IsLocal() const { return (m_flags & kFlagRemote) == 0; }

    // x, y, width, height as fractions of the render target; (0, 0, 1, 1) at creation.
    const float* GetViewport() const { return m_viewport; }
    void         SetViewport(float x, float y, float width, float height);
    // 0 clears the view before drawing it.
    uint8_t GetClearMode() const { return m_clearMode; }
    void    SetClearMode(uint8_t mode) { m_clearMode = mode; }
    uint8_t GetDisplayIndex() const { return m_displayIndex; }
    void    SetDisplayIndex(uint8_t index) { m_displayIndex = index; }
    uint8_t GetRenderPriority() const { return m_renderPriority; }
    void    SetRenderPriority(uint8_t priority) { m_renderPriority = priority; }

    Scene*   GetScene() const { return m_scene; }
    void     SetScene(Scene* scene) { m_scene = scene; }
    Object*  GetMainCamera() const { return m_mainCamera; }
    void     SetMainCamera(Object* camera) { m_mainCamera = camera; }
    Object*  GetActiveCamera() const { return m_activeCamera; }
    void     SetActiveCamera(Object* camera) { m_activeCamera = camera; }
    // The camera the user sees through: the active camera, else the main camera.
    Object*  GetViewCamera() const { return m_activeCamera ? m_activeCamera : m_mainCamera; }
    HUDTree* GetHUDTree() { return &m_hudTree; }

    // Just before the user's view is drawn: its camera becomes its scene's active camera.
    // Nothing for a remote user, without a scene or without a camera.
    void PrepareRender();

private:
    uint32_t m_flags;
    float    m_viewport[4];
    uint8_t  m_clearMode;
    uint8_t  m_displayIndex;
    uint8_t  m_renderPriority;
    Scene*   m_scene;
    Object*  m_mainCamera;
    Object*  m_activeCamera;
    HUDTree  m_hudTree;
};
