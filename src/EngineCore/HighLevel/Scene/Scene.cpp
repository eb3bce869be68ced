#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"

Scene::Scene() : m_activeCamera(nullptr) {}

Scene::~Scene()
{
    // The kernel's default scene is not counted: it must not outlive the scene.
    Kernel& kernel = Kernel::GetInstance();
    if (kernel.GetDefaultScene() == this) kernel.SetDefaultScene(nullptr);
    m_activeCamera = nullptr;
    m_viewingCameras.RemoveAll(true);
}
