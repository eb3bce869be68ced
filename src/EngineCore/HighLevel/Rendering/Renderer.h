#pragma once
#include <cstdint>

class GFXDevice;
class HUDRenderer;
class RendererDebugDisplay;
class Scene;
class ShadowManager;

// Draws the current game's scenes and HUD through the graphics device. The kernel creates
// it on first use, once the device is initialised, and calls it once per drawn user.
class Renderer
{
public:
    static constexpr uint32_t kDefaultClearColor = 0x000000FF;

    explicit Renderer(GFXDevice* device);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    GFXDevice*   GetDevice() const { return m_device; }
    HUDRenderer* GetHUDRenderer() const { return m_hudRenderer; }
    // Null only when memory ran out at construction.
    ShadowManager*        GetShadowManager() const { return m_shadowManager; }
    RendererDebugDisplay* GetDebugDisplay() const { return m_debugDisplay; }

    // Switches of the game's options, read by the particle and opaque passes.
    void    SetSoftParticles(uint8_t on) { m_softParticles = on; }
    uint8_t GetSoftParticles() const { return m_softParticles; }
    void    SetLowResolutionParticles(uint8_t on) { m_lowResolutionParticles = on; }
    uint8_t GetLowResolutionParticles() const { return m_lowResolutionParticles; }
    void    SetRuntimeBatching(uint8_t on) { m_runtimeBatching = on; }
    uint8_t GetRuntimeBatching() const { return m_runtimeBatching; }
    // The scene of the last Render call (null for a frame without a scene).
    Scene*       GetScene() const { return m_scene; }
    uint32_t     GetStereoMode() const { return m_stereoMode; }

    // The view of the current user into the current render target's viewport, with the HUD
    // trees queued this frame; cleared first when asked. 0 when refused (the kernel is
    // stopping or the render target has no size), 1 otherwise.
    uint32_t Render(Scene* scene, bool clear);
    // The same for both eyes: modes 1 (side by side) and 2 (top and bottom) split the
    // viewport, 3 and 4 interleave the eyes through the stencil. 1 when both eyes drew.
    uint32_t RenderStereoscopic(Scene* scene, float separation, float convergence, uint32_t mode, bool clear);

private:
    GFXDevice*   m_device;
    Scene*       m_scene;
    HUDRenderer* m_hudRenderer;
    ShadowManager*        m_shadowManager;
    RendererDebugDisplay* m_debugDisplay;
    uint8_t               m_softParticles;
    uint8_t               m_lowResolutionParticles;
    uint8_t               m_runtimeBatching;
    uint32_t     m_stereoMode;
    uint32_t     m_defaultClearColor;
};
