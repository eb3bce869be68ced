#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Scene/SceneMusicPlayer.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Frustum.h"

namespace
{
const uint32_t kNotCounted = uint32_t(-1);

// With a camera only these objects have something to update: sfx, or an AI, animation,
// navigation or sound controller (dynamics is stepped by the scene's manager).
bool HasFrameWork(const Object* o)
{
    return o->HasKind(ObjectAttributes::kTypeSfx) ||
           o->TestStateFlag(Object::kStateHasAIController | Object::kStateHasAnimController |
                            Object::kStateHasNAVController | Object::kStateHasSoundController);
}

bool IsActive(const Object* o) { return (o->GetActivityFlags() & Object::kActivityActive) != 0; }
}

bool Scene::IsObjectInFrustum(const Object* object, const Frustum& frustum)
{
    const BoundingSphere& sphere = object->GetBoundingSphere();
    for (const Plane& plane : frustum.planes)
        if (plane.GetDistance(sphere.center) <= -sphere.radius) return false;
    return frustum.IsBoxVisible(object->GetBoundingBox());
}

void Scene::Update(float dt, int32_t frameId)
{
    if (uint32_t(frameId) != kNotCounted)
    {
        if (frameId == m_lastUpdatedFrame) return;
        m_lastUpdatedFrame = frameId;
    }
    if (Kernel::GetInstance().IsStopRequested()) return;
    if (IsPaused())
    {
        // The first paused frame takes this scene's queued messages out of the game's queues;
        // they wait in the scene's buffer until it resumes or is cleared.
        if (m_flags & kFlagPausePending)
            if (Game* game = Kernel::GetInstance().GetCurrentGame()) game->GetMessageManager().ImportMessages(*this, m_messageBuffer);
        m_flags &= ~uint32_t(kFlagPausePending);
        if (m_musicPlayer) m_musicPlayer->Update(dt);
        return;
    }
    // Records still held after a resume that found no game to give them to (resumed from
    // outside any game call) go back at the first update that runs.
    if (m_messageBuffer.GetSize() != 0) GiveBackHeldMessages();
    if (m_dynamicsManager) m_dynamicsManager->Update(dt);
    ReleaseFrameSensors();

    Object* camera = m_activeCamera;
    if (camera)
    {
        // A handler may change the active camera during the walk, or take the camera's
        // attributes away: the walk holds the camera and asks it for its frustum each time.
        camera->AddRef();
        const Vector3 eye = camera->GetTransform().GetGlobalTranslation();
        for (Object* object = GetObjectAfter(0); object;)
        {
            const uint32_t id = object->GetID();
            UpdateObject(object, dt, camera, eye);
            object = GetObjectAfter(id);
        }
        camera->Update(dt, nullptr);
        Object* root = camera;
        while (root->GetParent()) root = root->GetParent();
        root->UpdateGlobalTransform(true);
        if (m_sectorManager) m_sectorManager->UpdateObjectSector(camera, nullptr);
        camera->Release();
    }
    else
    {
        for (Object* object = GetObjectAfter(0); object;)
        {
            const uint32_t id = object->GetID();
            UpdateObject(object, dt, nullptr, Vector3(0.0f, 0.0f, 0.0f));
            object = GetObjectAfter(id);
        }
    }

    AdvanceColorGradingFade(dt);
    UpdateSensors();
    UpdateOcean(dt);
    if (m_musicPlayer) m_musicPlayer->Update(dt);
}

void Scene::AddFrameSensor(Object* object) { m_frameSensors.Add(object); }

void Scene::ReleaseFrameSensors() { m_frameSensors.RemoveAll(false); }

void Scene::UpdateObject(Object* object, float dt, Object* camera, const Vector3& eye)
{
    if (object->GetActivityFlags() & Object::kActivityDestructionPending) return;
    object->AddRef(); // its handlers may take it out of the scene
    if (object != camera)
    {
        const bool was = IsActive(object);
        bool       now = true;
        if (object->TestStateFlag(Object::kStateForcedInactive))
        {
            now = false;
            if (camera && object->TestStateFlag(Object::kStateDistanceClipping))
                object->UpdateDistanceClipping((object->GetBoundingSphere().center - eye).GetLength(), dt);
        }
        else if (camera && object->TestStateFlag(Object::kStateDistanceActivation | Object::kStateFrustumActivation |
                                                 Object::kStateDistanceClipping))
        {
            const float                   d          = (object->GetBoundingSphere().center - eye).GetLength();
            const ObjectCameraAttributes* attributes = camera->GetCameraAttributes();
            const bool visible = !object->TestStateFlag(Object::kStateFrustumActivation) || !attributes ||
                                 IsObjectInFrustum(object, attributes->GetFrustum());
            if (object->TestStateFlag(Object::kStateDistanceActivation))
                now = visible && d < (was ? object->GetActivationOutDistance() : object->GetActivationInDistance());
            else
                now = visible;
            if (object->TestStateFlag(Object::kStateDistanceClipping)) object->UpdateDistanceClipping(d, dt);
        }
        object->SetActivityFlag(Object::kActivityActive, now);

        bool update = false;
        if (was && !now)
        {
            object->SendDeactivateEvent();
            update = IsActive(object); // a handler reactivated it
        }
        else if (!was && now)
        {
            object->SendActivateEvent();
            update = IsActive(object);
        }
        else
        {
            update = now;
        }
        if (update && (!camera || HasFrameWork(object))) object->Update(dt, camera);
    }
    if (object->GetScene() == this && IsActive(object) && object->HasKind(ObjectAttributes::kTypeSensor))
    {
        const ObjectSensorAttributes* sensor = object->GetSensorAttributes();
        if (sensor && (sensor->GetFlags() & ObjectSensorAttributes::kFlagAnySensorActive)) AddFrameSensor(object);
    }
    object->Release();
}
