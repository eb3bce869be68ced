#pragma once

// The HUD of one user: its components, actions and timers, laid out in the user's viewport.
// Owned by its user.
class HUDTree
{
public:
    HUDTree();
    ~HUDTree();
    HUDTree(const HUDTree&) = delete;
    HUDTree& operator=(const HUDTree&) = delete;

    // Stores the user's viewport (x, y, width, height as fractions of the main render target)
    // and, when the kernel has a main render target, the aspect ratio of that viewport in
    // pixels (turned with the display). A null rectangle changes nothing.
    void         SetViewport(const float* rectangle);
    const float* GetViewport() const { return m_viewport; }
    float        GetAspectRatio() const { return m_aspectRatio; }
    float        GetInverseAspectRatio() const { return m_inverseAspectRatio; }

private:
    float m_viewport[4];
    float m_aspectRatio;
    float m_inverseAspectRatio;
};
