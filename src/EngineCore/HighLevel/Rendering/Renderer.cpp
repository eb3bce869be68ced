#include "EngineCore/HighLevel/Rendering/Renderer.h"

Renderer::Renderer(GFXDevice* device) : m_device(device) {}

Renderer::~Renderer() { m_device = nullptr; }
