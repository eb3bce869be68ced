#pragma once
#include "EngineCore/LowLevel/Core/Array.h"

class Object;
class Renderer;

// Draws, before a user's main view, the reflection and refraction maps of the reflectors the
// user's camera sees. The renderer constructs it, gives it its owner once and destroys it;
// frame thread only. It chooses no reflector yet, so a frame draws no map through it.
class ReflectionPrepass
{
public:
    ReflectionPrepass();
    ~ReflectionPrepass();
    ReflectionPrepass(const ReflectionPrepass&) = delete;
    ReflectionPrepass& operator=(const ReflectionPrepass&) = delete;

    void      SetRenderer(Renderer* renderer) { m_renderer = renderer; }
    Renderer* GetRenderer() const { return m_renderer; }
    // The reflectors chosen for the current frame (not counted).
    const Array<Object*>& GetReflectors() const { return m_reflectors; }

private:
    Renderer*      m_renderer;
    Array<Object*> m_reflectors;
};
