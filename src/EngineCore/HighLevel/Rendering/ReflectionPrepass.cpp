#include "EngineCore/HighLevel/Rendering/ReflectionPrepass.h"

ReflectionPrepass::ReflectionPrepass() : m_renderer(nullptr) {}

ReflectionPrepass::~ReflectionPrepass()
{
    m_reflectors.RemoveAll(true);
    m_renderer = nullptr;
}
