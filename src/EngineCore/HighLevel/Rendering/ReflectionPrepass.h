#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Plane.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

class GFXRenderMap;
class Object;
class ObjectReflectorAttributes;
class Renderer;
struct Quaternion;

// Draws, before a user's main view, the reflection and refraction maps of the reflectors the
// user's camera sees: the reflection from a camera mirrored in the reflector's plane, clipped
// to the plane's front side, the refraction from the user's own camera, clipped to its back
// side. The renderer constructs it, gives it its owner once and destroys it; frame thread only.
//
// The reflectors are chosen again every frame and the list holds no reference: a reflector
// destroyed between frames is simply not found again.
class ReflectionPrepass
{
public:
    // The side a camera must be in front of a reflector's plane by for its maps to be drawn.
    static constexpr float kFrontSide = 1e-6f;

    ReflectionPrepass();
    ~ReflectionPrepass();
    ReflectionPrepass(const ReflectionPrepass&) = delete;
    ReflectionPrepass& operator=(const ReflectionPrepass&) = delete;

    void      SetRenderer(Renderer* renderer) { m_renderer = renderer; }
    Renderer* GetRenderer() const { return m_renderer; }
    // The reflectors chosen for the current frame (not counted).
    const Array<Object*>& GetReflectors() const { return m_reflectors; }
    // The camera the maps are drawn from; it is never put into a scene. Null only when the
    // object factory could not make it.
    Object* GetCamera() const { return m_camera; }

    // The maps of the reflectors the scene's current camera sees. Always true; nothing is
    // drawn without a scene, a current camera with camera attributes, a device or the
    // device's hardware rendering.
    bool Render();

    // ---- the steps, open for tests ----
    // The reflectors of this frame: the ocean's first, then the scene's visible ones.
    void ChooseReflectors(Object* currentCamera);
    // The camera mirrored in the plane (n, d): its position and its X, Y and Z axes.
    static void MirrorCamera(const Plane& plane, const Vector3& position, const Vector3 axes[3], Vector3& mirrored,
                             Vector3 mirroredAxes[3]);
    // The plane that keeps the mirrored view to what lies within the limit in front of the
    // reflector's plane.
    static Plane GetReflectionClipPlane(const Plane& plane, float limit);

private:
    // One map of a reflector; false when it was not drawn.
    bool RenderMap(Object* reflector, Object* currentCamera, bool reflection);

    Renderer*      m_renderer;
    Array<Object*> m_reflectors;
    Object*        m_camera;
    // Of the current frame: the main view's aspect, the map's, the window size.
    float          m_viewAspect;
    float          m_mapAspect;
    float          m_windowWidth;
    float          m_windowHeight;
};
