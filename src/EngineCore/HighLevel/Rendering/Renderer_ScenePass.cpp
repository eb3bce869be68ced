#include "EngineCore/HighLevel/Rendering/Renderer.h"

// The scene pass sequence comes with the view set-up, the visible set and the passes; until
// then a view draws nothing over what the frame cleared.
uint32_t Renderer::RenderScene(Object* camera, const Plane* clipPlane, const Plane* secondClipPlane)
{
    (void)clipPlane;
    (void)secondClipPlane;
    return camera ? 1 : 0;
}
