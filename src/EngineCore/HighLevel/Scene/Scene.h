#pragma once
#include "EngineCore/LowLevel/Core/Array.h"

class Object;

// A scene of the game: its objects, cameras, lights, terrain and environment.
class Scene
{
public:
    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // The camera the scene is seen through; null for none.
    void    SetActiveCamera(Object* camera) { m_activeCamera = camera; }
    Object* GetActiveCamera() const { return m_activeCamera; }
    // The cameras of the users viewing the scene in this frame, refilled by the kernel's
    // render for each drawn user.
    Array<Object*>&       GetViewingCameras() { return m_viewingCameras; }
    const Array<Object*>& GetViewingCameras() const { return m_viewingCameras; }

private:
    Object*        m_activeCamera;
    Array<Object*> m_viewingCameras;
};
