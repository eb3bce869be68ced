#pragma once

class GFXDevice;

// Draws the current game's scenes and HUD through the graphics device. The kernel creates
// it on first use, once the device is initialised.
class Renderer
{
public:
    explicit Renderer(GFXDevice* device);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    GFXDevice* GetDevice() const { return m_device; }

private:
    GFXDevice* m_device;
};
