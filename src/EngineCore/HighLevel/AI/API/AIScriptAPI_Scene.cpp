#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Scene.h"
#include <cmath>
#include "EngineCore/HighLevel/AI/API/ScriptTextView.h"
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Scene/SceneMusicPlayer.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Ray.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace
{
typedef AIScriptAPI::Call Call;

// The scene of the first argument; a handle of another kind, or a scene handle without a
// scene (an object outside every scene gives one), names nothing.
Scene* SceneArgument(Call& call) { return static_cast<Scene*>(call.GetTarget(0, AIScriptHost::kHandleScene)); }

// ---- names and users

void GetName(Call& call)
{
    const Scene* scene = SceneArgument(call);
    if (!scene) return call.PutString("");
    call.PutString(scene->GetName().Chars(), scene->GetName().GetLength());
}

void GetUserCount(Call& call)
{
    const Scene* scene = SceneArgument(call);
    call.PutUnsigned(scene ? scene->GetUserCount() : 0);
}

void GetUserAt(Call& call)
{
    const Scene*   scene = SceneArgument(call);
    const Game*    game  = Kernel::GetInstance().GetCurrentGame();
    const uint32_t index = call.GetUnsigned(1);
    if (!scene || !game || index >= scene->GetUserCount()) return call.PutNil();
    call.PutNewHandle(AIScriptHost::kHandleUser, game->GetPlayer(scene->GetUserAt(index)));
}

// ---- broadcasts

const AIScriptAPI::EventArgumentLog kBroadcastLog = {
    "Unsupported handle argument type : only use object handles",
    "Unsupported argument : please contact support (because it should be)",
    false,
};

// The event name, then the extra arguments, converted anew for every message so that each
// message holds its own copy.
void PushEvent(Call& call, MessageManager& messages, const char* event)
{
    messages.PushStringArgument(event ? event : "");
    AIScriptAPI::PushEventArguments(call, 3, messages, kBroadcastLog);
}

void SendEventToAllUsers(Call& call)
{
    const Scene* scene = SceneArgument(call);
    Game*        game  = Kernel::GetInstance().GetCurrentGame();
    if (!scene || !game) return;
    MessageManager& messages = game->GetMessageManager();
    const ScriptTextView  model(call.GetText(1));
    const char*     event = call.GetText(2);
    // The peers hear of it through the intercept hook; local delivery passes it over.
    PushEvent(call, messages, event);
    messages.SendMessage(scene, model.Get(), MessageManager::kSceneBroadcast);
    const Array<GamePlayer*>& users = game->GetLocalUsers();
    for (uint32_t i = 0; i < users.GetCount(); ++i)
    {
        const GamePlayer* user = users[i];
        if (!user || !scene->HasUser(user->GetUserID())) continue;
        PushEvent(call, messages, event);
        messages.SendMessage(user, model.Get(), MessageManager::kUserEvent);
    }
}

bool HasHandler(const AIModel& model, const char* name)
{
    String key;
    key.AttachCString(name);
    uint32_t   index;
    const bool found = model.GetHandlers().Find(key, index);
    key.Empty();
    return found;
}

// Objects in ascending identifier order, the same on every run; within an object its
// instances in the controller's order.
void SendEventToAllObjects(Call& call)
{
    const Scene* scene = SceneArgument(call);
    Game*        game  = Kernel::GetInstance().GetCurrentGame();
    if (!scene || !game) return;
    MessageManager& messages = game->GetMessageManager();
    const ScriptTextView  wanted(call.GetText(1));
    const char*     event    = call.GetText(2);
    const bool      anyModel = wanted.Get().GetLength() == 1 && wanted.Get()[0] == '*';
    for (uint32_t i = 0; i < scene->GetObjectCount(); ++i)
    {
        const Object*       object = scene->GetObjectAt(i);
        const AIController* ai     = object ? object->GetAIController() : nullptr;
        if (!ai) continue;
        for (uint32_t k = 0; k < ai->GetInstanceCount(); ++k)
        {
            const AIInstance* instance = ai->GetInstanceAt(k);
            const AIModel*    model    = instance ? instance->GetModel() : nullptr;
            if (!model) continue;
            const bool selected = anyModel ? (event && HasHandler(*model, event)) : model->GetName() == wanted.Get();
            if (!selected) continue;
            PushEvent(call, messages, event);
            messages.SendMessage(object, model->GetName(), MessageManager::kObjectEvent);
        }
    }
}

// ---- tags and objects

void GetTaggedObjectCount(Call& call)
{
    const Scene* scene = SceneArgument(call);
    call.PutUnsigned(scene ? scene->GetTagCount() : 0);
}

void GetTaggedObjectAt(Call& call)
{
    const Scene*   scene = SceneArgument(call);
    const uint32_t index = call.GetUnsigned(1);
    if (!scene || index >= scene->GetTagCount()) return call.PutNil();
    call.PutNewHandle(AIScriptHost::kHandleObject, scene->GetTaggedObjectAt(index));
}

void GetTaggedObjectTagAt(Call& call)
{
    const Scene*   scene = SceneArgument(call);
    const uint32_t index = call.GetUnsigned(1);
    if (!scene || index >= scene->GetTagCount()) return call.PutString("");
    const String& tag = scene->GetTagAt(index);
    call.PutString(tag.Chars(), tag.GetLength());
}

void GetTaggedObject(Call& call)
{
    const Scene*   scene = SceneArgument(call);
    const ScriptTextView tag(call.GetText(1));
    if (!scene || tag.Get().IsEmpty()) return call.PutNil();
    call.PutNewHandle(AIScriptHost::kHandleObject, scene->GetObjectByTag(tag.Get()));
}

void GetObjectTag(Call& call)
{
    const Scene*  scene  = SceneArgument(call);
    const Object* object = call.GetObject(1);
    const String* tag    = scene && object && object->GetScene() == scene ? scene->GetObjectTag(object) : nullptr;
    if (!tag) return call.PutString("");
    call.PutString(tag->Chars(), tag->GetLength());
}

// Also the hidden setRuntimeObjectTag: runtime objects and scene-file objects are tagged alike.
void SetObjectTag(Call& call)
{
    Scene*  scene  = SceneArgument(call);
    Object* object = call.GetObject(1);
    if (!scene || !object || object->GetScene() != scene) return call.PutBoolean(false);
    const ScriptTextView tag(call.GetText(2));
    if (tag.Get().IsEmpty())
    {
        // Copied: the tag being removed is the table's own.
        if (const String* current = scene->GetObjectTag(object))
        {
            const String copy(*current);
            scene->RemoveObjectTag(copy);
        }
        return call.PutBoolean(true);
    }
    call.PutBoolean(scene->SetObjectTag(tag.Get(), object->GetID()));
}

void GetObjectCount(Call& call)
{
    const Scene* scene = SceneArgument(call);
    call.PutUnsigned(scene ? scene->GetObjectCount() : 0);
}

void GetObjectAt(Call& call)
{
    const Scene*   scene = SceneArgument(call);
    const uint32_t index = call.GetUnsigned(1);
    if (!scene || index >= scene->GetObjectCount()) return call.PutNil();
    call.PutNewHandle(AIScriptHost::kHandleObject, scene->GetObjectAt(index));
}

// ---- ray casts

// What a cast found: the object or terrain chunk, where and how far from the origin, and the
// surface or sensor identifier.
struct RayHit
{
    Object*  object   = nullptr;
    uint32_t chunk    = 0;
    Vector3  point    = Vector3(0.0f, 0.0f, 0.0f);
    Vector3  normal   = Vector3(0.0f, 0.0f, 0.0f);
    float    distance = 0.0f;
    uint8_t  id       = 0;
};

enum RayTarget
{
    kRayCollider,
    kRayColliderWithID,
    kRaySensor,
    kRaySensorWithID,
    kRaySensorInRange,
    kRayTerrain,
};

// The sensor and terrain casts always hand on a segment at least this long, so that a cast of
// length 0 still finds a sensor around its origin; the hit's distance then decides.
const float kShortestProbe = 1e-5f;

// Longer casts are cut to this length. The queries work with the segment's length and its
// square in single precision, which a length past about 1e19 leaves; a segment of 1e18 already
// reaches past anything the scene can place at a distinct point from the cast's origin.
const float kLongestCast = 1e18f;
// Below this squared length a direction has no unit form.
const double kShortestSquaredDirection = 1e-10;

// The unit form of a direction of any finite length, worked out in double so that a huge one
// (whose squared length a float cannot hold) keeps its direction; zero for a direction too
// short to have one, and not finite for one that is not.
Vector3 UnitDirection(float x, float y, float z)
{
    const double squared = double(x) * x + double(y) * y + double(z) * z;
    if (!(squared > kShortestSquaredDirection)) return std::isnan(squared) ? Vector3(x, y, z) : Vector3(0.0f, 0.0f, 0.0f);
    const double r = 1.0 / std::sqrt(squared);
    return Vector3(float(x * r), float(y * r), float(z * r));
}

// The cast of the arguments after the scene: origin, direction of any length, length, then
// the identifier filter. Collider segments take the length as it is (negative casts
// backwards); a direction too short to have a unit form gives a segment the queries refuse.
bool CastRay(Call& call, RayTarget target, RayHit& hit)
{
    Scene* scene = SceneArgument(call);
    if (!scene) return false;
    SceneDynamicsManager* dynamics = scene->GetDynamicsManager();
    const Vector3         origin(call.GetNumber(1), call.GetNumber(2), call.GetNumber(3));
    const Vector3         unit   = UnitDirection(call.GetNumber(4), call.GetNumber(5), call.GetNumber(6));
    const float           given  = call.GetNumber(7);
    // An infinite length is no length: the queries refuse it.
    const float length = std::isfinite(given) && std::fabs(given) > kLongestCast ? std::copysign(kLongestCast, given) : given;
    if (target == kRayCollider || target == kRayColliderWithID)
    {
        const Ray segment(origin, origin + unit * length);
        if (!dynamics) return false;
        if (target == kRayCollider)
            return dynamics->GetFirstHitCollider(segment, hit.object, hit.point, hit.normal, hit.distance, hit.id);
        return dynamics->GetFirstHitColliderWithID(segment, hit.object, hit.point, hit.normal, hit.distance,
                                                   uint8_t(call.GetUnsigned(8)));
    }
    const Ray segment(origin, origin + unit * (length > kShortestProbe ? length : kShortestProbe));
    float     squared = 0.0f;
    bool      found   = false;
    switch (target)
    {
    case kRaySensor: found = scene->GetFirstHitSensor(segment, hit.object, squared, hit.id); break;
    case kRaySensorWithID:
        found = scene->GetFirstHitSensorWithID(segment, uint8_t(call.GetUnsigned(8)), hit.object, squared);
        break;
    case kRaySensorInRange:
        found = scene->GetFirstHitSensorWithIDInRange(segment, uint8_t(call.GetUnsigned(8)), uint8_t(call.GetUnsigned(9)),
                                                      hit.object, squared, hit.id);
        break;
    default:
        found = dynamics && dynamics->GetFirstHitTerrainChunk(segment, hit.chunk, hit.point, hit.normal, hit.distance, hit.id);
        break;
    }
    if (target != kRayTerrain) hit.distance = std::sqrt(squared);
    // A hit beyond the length asked for (the probe's own length, or anything for a negative
    // length) is no hit.
    return found && length >= hit.distance;
}

enum RayFirstResult
{
    kFirstObject, // a new object handle, nil for none
    kFirstChunk,  // the chunk index, nil for none
    kFirstFlag,   // whether something was hit, then the distance last
};

// One cast and its results in the entry's order; a miss gives nil (or false) and as many
// zeros as a hit gives numbers.
template <RayTarget target, RayFirstResult first, bool withID, bool withPlace>
void CastRayOperation(Call& call)
{
    RayHit     hit;
    const bool found = CastRay(call, target, hit);
    if (!found) hit = RayHit();
    if (first == kFirstFlag) call.PutBoolean(found);
    else if (!found) call.PutNil();
    else if (first == kFirstChunk) call.PutUnsigned(hit.chunk);
    else call.PutNewHandle(AIScriptHost::kHandleObject, hit.object);
    if (first != kFirstFlag) call.PutNumber(hit.distance);
    if (withID) call.PutUnsigned(hit.id);
    if (withPlace)
    {
        call.PutVector(hit.point);
        call.PutVector(hit.normal);
    }
    if (first == kFirstFlag) call.PutNumber(hit.distance);
}

void GetFirstHitCollider(Call& call) { CastRayOperation<kRayCollider, kFirstObject, true, false>(call); }
void GetFirstHitColliderEx(Call& call) { CastRayOperation<kRayCollider, kFirstObject, true, true>(call); }
void GetFirstHitColliderWithID(Call& call) { CastRayOperation<kRayColliderWithID, kFirstObject, false, false>(call); }
void GetFirstHitColliderWithIDEx(Call& call) { CastRayOperation<kRayColliderWithID, kFirstObject, false, true>(call); }
void GetFirstHitSensor(Call& call) { CastRayOperation<kRaySensor, kFirstObject, true, false>(call); }
void GetFirstHitSensorWithID(Call& call) { CastRayOperation<kRaySensorWithID, kFirstObject, false, false>(call); }
void GetFirstHitSensorWithIDInRange(Call& call) { CastRayOperation<kRaySensorInRange, kFirstObject, true, false>(call); }
void GetFirstHitTerrainChunk(Call& call) { CastRayOperation<kRayTerrain, kFirstChunk, true, false>(call); }
void LaunchRay(Call& call) { CastRayOperation<kRayCollider, kFirstFlag, false, true>(call); }

// ---- runtime objects

// From the model, under the next runtime identifier; the empty name gives a plain visible
// object. The new object's AI starts at its first update, not here.
void CreateRuntimeObject(Call& call)
{
    Scene* scene = SceneArgument(call);
    Game*  game  = Kernel::GetInstance().GetCurrentGame();
    if (!scene || !game) return call.PutNil();
    const char* name   = call.GetText(1);
    Object*     object = nullptr;
    if (!name || !*name)
    {
        object = game->CreateRuntimeObject(nullptr, Game::kAnyRuntimeID);
        if (object) object->SetStateFlag(Object::kStateVisible, true);
    }
    else
    {
        String model;
        AIScriptAPI::MakeResourceName(model, name);
        ObjectModelFactory* models = Kernel::GetInstance().GetObjectModelFactory();
        ObjectModel*        found  = models ? models->GetModel(model) : nullptr;
        if (!found) return call.PutNil();
        object = game->CreateRuntimeObject(found, Game::kAnyRuntimeID);
        found->Release();
    }
    if (!object) return call.PutNil();
    scene->AddObject(object);
    call.PutNewHandle(AIScriptHost::kHandleObject, object);
}

// The tag and the place in the parent's group go at once; the object itself (with its
// group's runtime children) in the game's deferred destruction step.
void DestroyRuntimeObject(Call& call)
{
    Scene*  scene  = SceneArgument(call);
    Object* object = call.GetObject(1);
    Game*   game   = Kernel::GetInstance().GetCurrentGame();
    if (!scene || !object || !game || !(object->GetID() & Game::kRuntimeIDFlag)) return;
    if (const String* tag = scene->GetObjectTag(object))
    {
        const String copy(*tag); // the table's own string goes with the entry
        scene->RemoveObjectTag(copy);
    }
    if (Object* parent = object->GetParent())
    {
        parent->AddRef();
        if (ObjectGroupAttributes* group = parent->GetGroupAttributes())
        {
            group->RemoveChild(object);
            if (group->GetChildCount() == 0) parent->DestroyAttributes(ObjectAttributes::kTypeGroup, true);
        }
        parent->Release();
    }
    game->DestroyRuntimeObject(object->GetID(), true, true);
}

// The target needs its runtime identifier before the merge. Whatever refuses it afterwards,
// the merge or the scene's table that cannot grow, destroys it at once: no runtime object is
// left outside every scene. The group may lie in another scene; the target goes into this
// one at the group's own placement, invisible, and the group is left as it was.
void CombineRuntimeObjectsGroup(Call& call)
{
    Scene*  scene = SceneArgument(call);
    Object* group = call.GetObject(1);
    Game*   game  = Kernel::GetInstance().GetCurrentGame();
    if (!scene || !group || !game) return call.PutNil();
    Object* target = game->CreateRuntimeObject(nullptr, Game::kAnyRuntimeID);
    if (!target) return call.PutNil();
    if (!group->CombineGroupShapes(target, String(), true) || !scene->AddObject(target))
    {
        game->DestroyRuntimeObject(target->GetID(), false, true);
        return call.PutNil();
    }
    call.PutNewHandle(AIScriptHost::kHandleObject, target);
}

// ---- dynamics settings

// They hold from the scene's start, which puts the defaults back. The step is stored as given:
// one that is not above the manager's minimum (NaN included) stops the stepping.
SceneDynamicsManager* DynamicsOf(Call& call)
{
    Scene* scene = SceneArgument(call);
    return scene ? scene->GetDynamicsManager() : nullptr;
}

void SetDynamicsTimeStep(Call& call)
{
    if (SceneDynamicsManager* dynamics = DynamicsOf(call)) dynamics->SetTimeStep(call.GetNumber(1));
}

// Without a scene the defaults are read, not 0.
void GetDynamicsTimeStep(Call& call)
{
    const SceneDynamicsManager* dynamics = DynamicsOf(call);
    call.PutNumber(dynamics ? dynamics->GetTimeStep() : SceneDynamicsManager::kDefaultTimeStep);
}

void SetDynamicsIterationsPerStep(Call& call)
{
    if (SceneDynamicsManager* dynamics = DynamicsOf(call)) dynamics->SetIterationsPerStep(call.GetUnsigned(1));
}

void GetDynamicsIterationsPerStep(Call& call)
{
    const SceneDynamicsManager* dynamics = DynamicsOf(call);
    call.PutUnsigned(dynamics ? dynamics->GetIterationsPerStep() : SceneDynamicsManager::kDefaultIterations);
}

// The manager refuses a vector that is not finite and gives the world one it lacks, also
// after the scene's clearing.
void SetDynamicsGravity(Call& call)
{
    if (SceneDynamicsManager* dynamics = DynamicsOf(call))
        dynamics->SetGravity(Vector3(call.GetNumber(1), call.GetNumber(2), call.GetNumber(3)));
}

void GetDynamicsGravity(Call& call)
{
    const SceneDynamicsManager* dynamics = DynamicsOf(call);
    const Vector3               gravity  = dynamics ? dynamics->GetGravity() : Vector3(0.0f, 0.0f, 0.0f);
    call.PutNumber(gravity.x);
    call.PutNumber(gravity.y);
    call.PutNumber(gravity.z);
}

// ---- pause

void SetPaused(Call& call)
{
    if (Scene* scene = SceneArgument(call)) scene->SetPaused(call.GetBoolean(1));
}

void IsPaused(Call& call)
{
    const Scene* scene = SceneArgument(call);
    call.PutBoolean(scene && scene->IsPaused());
}
// ---- background, sky box, ambient and fog colours

// The three components as the red, green and blue bytes of a colour word; alpha 0.
uint32_t ColorArgument(Call& call)
{
    return (uint32_t(AIScriptAPI::ChannelToByteWrapped(call.GetNumber(1))) << 24) |
           (uint32_t(AIScriptAPI::ChannelToByteWrapped(call.GetNumber(2))) << 16) |
           (uint32_t(AIScriptAPI::ChannelToByteWrapped(call.GetNumber(3))) << 8);
}

void PutColor(Call& call, uint32_t color)
{
    call.PutNumber(AIScriptAPI::ByteToChannel(uint8_t(color >> 24)));
    call.PutNumber(AIScriptAPI::ByteToChannel(uint8_t(color >> 16)));
    call.PutNumber(AIScriptAPI::ByteToChannel(uint8_t(color >> 8)));
}

// A colour other than the background's: opaque whatever it held.
template <void (Scene::*Set)(uint32_t)>
void SetOpaqueColor(Call& call)
{
    if (Scene* scene = SceneArgument(call)) (scene->*Set)(ColorArgument(call) | 0xFFu);
}

template <uint32_t (Scene::*Get)() const>
void GetColor(Call& call)
{
    const Scene* scene = SceneArgument(call);
    PutColor(call, scene ? (scene->*Get)() : 0u);
}

// The alpha byte is the background opacity and stays.
void SetBackgroundColor(Call& call)
{
    if (Scene* scene = SceneArgument(call))
        scene->SetBackgroundColor(ColorArgument(call) | (scene->GetBackgroundColor() & 0xFFu));
}

void SetBackgroundOpacity(Call& call)
{
    Scene* scene = SceneArgument(call);
    if (!scene) return;
    const uint8_t alpha = AIScriptAPI::ChannelToByteWrapped(call.GetNumber(1));
    scene->SetBackgroundColor((scene->GetBackgroundColor() & 0xFFFFFF00u) | alpha);
}

// Fully opaque when there is no scene to read.
void GetBackgroundOpacity(Call& call)
{
    const Scene* scene = SceneArgument(call);
    call.PutNumber(scene ? AIScriptAPI::ByteToChannel(uint8_t(scene->GetBackgroundColor())) : 1.0f);
}

// ---- background texture and pixel map

// An empty name removes it; a name that loads nothing keeps the current one (the factory has
// said why). The scene keeps its own reference, the lookup's goes.
void SetBackgroundTexture(Call& call)
{
    Scene* scene = SceneArgument(call);
    if (!scene) return;
    const char* name = call.GetText(1);
    if (!name || !*name) return scene->SetBackgroundTexture(nullptr);
    Resource* resource = AIScriptAPI::RequestResource(kResourceTypeTexture, name);
    if (!resource) return;
    scene->SetBackgroundTexture(static_cast<GFXTexture*>(resource));
    resource->Release();
}

void SetBackgroundPixelMap(Call& call)
{
    Scene* scene = SceneArgument(call);
    if (!scene) return;
    const char* name = call.GetText(1);
    if (!name || !*name) return scene->SetBackgroundPixelMap(nullptr);
    Resource* resource = AIScriptAPI::RequestResource(kResourceTypePixelMap, name);
    if (!resource) return;
    scene->SetBackgroundPixelMap(static_cast<GFXPixelMap*>(resource));
    resource->Release();
}

// The numbers and mode bytes are stored unchecked: the renderer copes with any of them.
void SetBackgroundTextureUVOffset(Call& call)
{
    if (Scene* scene = SceneArgument(call)) scene->SetBackgroundTextureUVOffset(call.GetNumber(1), call.GetNumber(2));
}

void SetBackgroundTextureUVScale(Call& call)
{
    if (Scene* scene = SceneArgument(call)) scene->SetBackgroundTextureUVScale(call.GetNumber(1), call.GetNumber(2));
}

void SetBackgroundTextureAddressingMode(Call& call)
{
    if (Scene* scene = SceneArgument(call))
    {
        scene->SetBackgroundTextureAddressingModeU(uint8_t(call.GetUnsigned(1)));
        scene->SetBackgroundTextureAddressingModeV(uint8_t(call.GetUnsigned(2)));
    }
}

void SetBackgroundTextureFilteringMode(Call& call)
{
    if (Scene* scene = SceneArgument(call)) scene->SetBackgroundTextureFilteringMode(uint8_t(call.GetUnsigned(1)));
}

// ---- sky box

// The scene's setter of each face, by face number.
void (Scene::*const kSkyBoxFaceSetters[Scene::kSkyBoxFaceCount])(GFXTexture*) = {
    &Scene::SetSkyBoxFrontMap, &Scene::SetSkyBoxRightMap, &Scene::SetSkyBoxBackMap,
    &Scene::SetSkyBoxLeftMap,  &Scene::SetSkyBoxTopMap,   &Scene::SetSkyBoxBottomMap};

// Unlike the background, a name that loads nothing empties the face. A face above the last
// changes nothing, and a texture loaded only for it goes again with the lookup's reference.
void SetSkyBoxFaceMap(Call& call)
{
    Scene* scene = SceneArgument(call);
    if (!scene) return;
    const uint32_t face     = call.GetUnsigned(1) & 0xFFu;
    Resource*      resource = AIScriptAPI::RequestResource(kResourceTypeTexture, call.GetText(2));
    if (face < Scene::kSkyBoxFaceCount) (scene->*kSkyBoxFaceSetters[face])(static_cast<GFXTexture*>(resource));
    if (resource) resource->Release();
}

// ---- fog and rendering thresholds

template <void (Scene::*Set)(float)>
void SetSceneNumber(Call& call)
{
    if (Scene* scene = SceneArgument(call)) (scene->*Set)(call.GetNumber(1));
}

template <float (Scene::*Get)() const>
void GetSceneNumber(Call& call)
{
    const Scene* scene = SceneArgument(call);
    call.PutNumber(scene ? (scene->*Get)() : 0.0f);
}

template <uint32_t which>
void SetThreshold(Call& call)
{
    if (Scene* scene = SceneArgument(call)) scene->SetQualityValue(which, call.GetNumber(1));
}

// The distances and the occluded object size read as "far away" when there is no scene.
const float kNoSceneDistance = 9999.0f;
// The largest ocean depth attenuation a script can set.
const float kOceanMaxDepthAttenuation = 32.0f;

template <uint32_t which>
void GetThreshold(Call& call)
{
    const Scene* scene   = SceneArgument(call);
    const bool   distant = which == Scene::kDynamicShadowsFadeDistance || which == Scene::kDynamicShadowsMaxDistance ||
                         which == Scene::kPotentiallyOccludedObjectMaxSize;
    call.PutNumber(scene ? scene->GetQualityValue(which) : (distant ? kNoSceneDistance : 0.0f));
}

// The bindings by the names the records use.
void SetSkyBoxColor(Call& call) { SetOpaqueColor<&Scene::SetSkyBoxColor>(call); }
void GetSkyBoxColor(Call& call) { GetColor<&Scene::GetSkyBoxColor>(call); }
void GetBackgroundColor(Call& call) { GetColor<&Scene::GetBackgroundColor>(call); }
void SetAmbientColor(Call& call) { SetOpaqueColor<&Scene::SetAmbientColor>(call); }
void GetAmbientColor(Call& call) { GetColor<&Scene::GetAmbientColor>(call); }
void SetShadowAmbientColor(Call& call) { SetOpaqueColor<&Scene::SetShadowAmbientColor>(call); }
void GetShadowAmbientColor(Call& call) { GetColor<&Scene::GetShadowAmbientColor>(call); }
void SetFogColor(Call& call) { SetOpaqueColor<&Scene::SetFogColor>(call); }
void GetFogColor(Call& call) { GetColor<&Scene::GetFogColor>(call); }
void SetFogDensity(Call& call) { SetSceneNumber<&Scene::SetFogDensity>(call); }
void GetFogDensity(Call& call) { GetSceneNumber<&Scene::GetFogDensity>(call); }
void SetDistanceFogStart(Call& call) { SetSceneNumber<&Scene::SetDistanceFogStart>(call); }
void GetDistanceFogStart(Call& call) { GetSceneNumber<&Scene::GetDistanceFogStart>(call); }
void SetHeightFogLevel(Call& call) { SetSceneNumber<&Scene::SetHeightFogLevel>(call); }
void GetHeightFogLevel(Call& call) { GetSceneNumber<&Scene::GetHeightFogLevel>(call); }
void SetHeightFogDensityFactor(Call& call) { SetSceneNumber<&Scene::SetHeightFogDensityFactor>(call); }
void GetHeightFogDensityFactor(Call& call) { GetSceneNumber<&Scene::GetHeightFogDensityFactor>(call); }
void SetPerPixelLightingMinScreenSize(Call& call) { SetThreshold<Scene::kPerPixelLightingMinScreenSize>(call); }
void GetPerPixelLightingMinScreenSize(Call& call) { GetThreshold<Scene::kPerPixelLightingMinScreenSize>(call); }
void SetNormalMappingMinScreenSize(Call& call) { SetThreshold<Scene::kNormalMappingMinScreenSize>(call); }
void GetNormalMappingMinScreenSize(Call& call) { GetThreshold<Scene::kNormalMappingMinScreenSize>(call); }
void SetNormalMappingFadeScreenSize(Call& call) { SetThreshold<Scene::kNormalMappingFadeScreenSize>(call); }
void GetNormalMappingFadeScreenSize(Call& call) { GetThreshold<Scene::kNormalMappingFadeScreenSize>(call); }
void SetSpecularLightingMinScreenSize(Call& call) { SetThreshold<Scene::kSpecularLightingMinScreenSize>(call); }
void GetSpecularLightingMinScreenSize(Call& call) { GetThreshold<Scene::kSpecularLightingMinScreenSize>(call); }
void SetSpecularLightingFadeScreenSize(Call& call) { SetThreshold<Scene::kSpecularLightingFadeScreenSize>(call); }
void GetSpecularLightingFadeScreenSize(Call& call) { GetThreshold<Scene::kSpecularLightingFadeScreenSize>(call); }
void SetDynamicShadowsFadeDistance(Call& call) { SetThreshold<Scene::kDynamicShadowsFadeDistance>(call); }
void GetDynamicShadowsFadeDistance(Call& call) { GetThreshold<Scene::kDynamicShadowsFadeDistance>(call); }
void SetDynamicShadowsMaxDistance(Call& call) { SetThreshold<Scene::kDynamicShadowsMaxDistance>(call); }
void GetDynamicShadowsMaxDistance(Call& call) { GetThreshold<Scene::kDynamicShadowsMaxDistance>(call); }
void SetPotentiallyOccludedObjectMaxSize(Call& call) { SetThreshold<Scene::kPotentiallyOccludedObjectMaxSize>(call); }
void GetPotentiallyOccludedObjectMaxSize(Call& call) { GetThreshold<Scene::kPotentiallyOccludedObjectMaxSize>(call); }

// ---- post-effects

// Red, green, blue and factor; the scene clamps each.
template <void (Scene::*SetFactor)(float), void (Scene::*SetRed)(float), void (Scene::*SetGreen)(float),
          void (Scene::*SetBlue)(float)>
void SetTint(Call& call)
{
    Scene* scene = SceneArgument(call);
    if (!scene) return;
    (scene->*SetFactor)(call.GetNumber(4));
    (scene->*SetRed)(call.GetNumber(1));
    (scene->*SetGreen)(call.GetNumber(2));
    (scene->*SetBlue)(call.GetNumber(3));
}

// The scene keeps the factor first; scripts read it last.
template <const float* (Scene::*Get)() const>
void GetTint(Call& call)
{
    const Scene* scene  = SceneArgument(call);
    const float* values = scene ? (scene->*Get)() : nullptr;
    for (int i = 1; i <= 4; ++i) call.PutNumber(values ? values[i & 3] : 0.0f);
}

// Unlike the colours of the surroundings these stay floats: no byte conversion either way.
void SetAmbientOcclusionColor(Call& call)
{
    Scene* scene = SceneArgument(call);
    if (!scene) return;
    scene->SetAmbientOcclusionColorRed(call.GetNumber(1));
    scene->SetAmbientOcclusionColorGreen(call.GetNumber(2));
    scene->SetAmbientOcclusionColorBlue(call.GetNumber(3));
}

void GetAmbientOcclusionColor(Call& call)
{
    const Scene* scene = SceneArgument(call);
    const float* color = scene ? scene->GetAmbientOcclusionColor() : nullptr;
    for (int i = 0; i < 3; ++i) call.PutNumber(color ? color[i] : 0.0f);
}

// A whole number first, so a negative or NaN count is 0 and 11.9 is 11 before the scene's steps.
void SetAmbientOcclusionSampleCount(Call& call)
{
    if (Scene* scene = SceneArgument(call)) scene->SetAmbientOcclusionSampleCount(float(call.GetUnsigned(1)));
}

// Any byte is kept; the renderer reads what it knows.
void SetColorGradingFilteringMode(Call& call)
{
    if (Scene* scene = SceneArgument(call)) scene->SetColorGradingFilteringMode(uint8_t(call.GetUnsigned(1)));
}

void GetColorGradingFilteringMode(Call& call)
{
    const Scene* scene = SceneArgument(call);
    call.PutUnsigned(scene ? scene->GetColorGradingFilteringMode() : 0u);
}

// An empty name fades the grading out; a name that loads nothing keeps both tables and the
// clock (the factory has said why). The scene takes its own reference on a table it keeps,
// so the lookup's goes in every case: a refused flat texture loaded only for this call goes
// with it.
void SetColorGradingTexture(Call& call)
{
    Scene* scene = SceneArgument(call);
    if (!scene) return;
    const char* name = call.GetText(1);
    if (!name || !*name) return scene->SetColorGradingTexture(nullptr);
    Resource* resource = AIScriptAPI::RequestResource(kResourceTypeTexture, name);
    if (!resource) return;
    scene->SetColorGradingTexture(static_cast<GFXTexture*>(resource));
    resource->Release();
}

void SetColorLevels(Call& call)
{
    SetTint<&Scene::SetColorLevelsFactor, &Scene::SetColorLevelsRed, &Scene::SetColorLevelsGreen, &Scene::SetColorLevelsBlue>(call);
}
void GetColorLevels(Call& call) { GetTint<&Scene::GetColorLevels>(call); }
void SetColorSaturation(Call& call)
{
    SetTint<&Scene::SetColorSaturationFactor, &Scene::SetColorSaturationRed, &Scene::SetColorSaturationGreen, &Scene::SetColorSaturationBlue>(call);
}
void GetColorSaturation(Call& call) { GetTint<&Scene::GetColorSaturation>(call); }
void SetMonochromeFilter(Call& call)
{
    SetTint<&Scene::SetMonochromeFilterFactor, &Scene::SetMonochromeFilterRed, &Scene::SetMonochromeFilterGreen, &Scene::SetMonochromeFilterBlue>(call);
}
void GetMonochromeFilter(Call& call) { GetTint<&Scene::GetMonochromeFilter>(call); }
void SetColorContrast(Call& call) { SetSceneNumber<&Scene::SetColorContrast>(call); }
void GetColorContrast(Call& call) { GetSceneNumber<&Scene::GetColorContrast>(call); }
void SetGammaCorrection(Call& call) { SetSceneNumber<&Scene::SetGammaCorrection>(call); }
void GetGammaCorrection(Call& call) { GetSceneNumber<&Scene::GetGammaCorrection>(call); }
void SetBloomIntensity(Call& call) { SetSceneNumber<&Scene::SetBloomIntensity>(call); }
void GetBloomIntensity(Call& call) { GetSceneNumber<&Scene::GetBloomIntensity>(call); }
void SetBloomThreshold(Call& call) { SetSceneNumber<&Scene::SetBloomThreshold>(call); }
void GetBloomThreshold(Call& call) { GetSceneNumber<&Scene::GetBloomThreshold>(call); }
void SetBloomColoring(Call& call) { SetSceneNumber<&Scene::SetBloomColoring>(call); }
void GetBloomColoring(Call& call) { GetSceneNumber<&Scene::GetBloomColoring>(call); }
void SetBloomMotionBlurFactor(Call& call) { SetSceneNumber<&Scene::SetBloomMotionBlurFactor>(call); }
void GetBloomMotionBlurFactor(Call& call) { GetSceneNumber<&Scene::GetBloomMotionBlurFactor>(call); }
void SetAmbientOcclusionIntensity(Call& call) { SetSceneNumber<&Scene::SetAmbientOcclusionIntensity>(call); }
void GetAmbientOcclusionIntensity(Call& call) { GetSceneNumber<&Scene::GetAmbientOcclusionIntensity>(call); }
void SetAmbientOcclusionDistance(Call& call) { SetSceneNumber<&Scene::SetAmbientOcclusionDistance>(call); }
void GetAmbientOcclusionDistance(Call& call) { GetSceneNumber<&Scene::GetAmbientOcclusionDistance>(call); }
void GetAmbientOcclusionSampleCount(Call& call) { GetSceneNumber<&Scene::GetAmbientOcclusionSampleCount>(call); }
void SetAmbientOcclusionDepthBias(Call& call) { SetSceneNumber<&Scene::SetAmbientOcclusionDepthBias>(call); }
void GetAmbientOcclusionDepthBias(Call& call) { GetSceneNumber<&Scene::GetAmbientOcclusionDepthBias>(call); }
void SetColorGradingIntensity(Call& call) { SetSceneNumber<&Scene::SetColorGradingIntensity>(call); }
void GetColorGradingIntensity(Call& call) { GetSceneNumber<&Scene::GetColorGradingIntensity>(call); }
void SetColorGradingFadeTime(Call& call) { SetSceneNumber<&Scene::SetColorGradingFadeTime>(call); }
void GetColorGradingFadeTime(Call& call) { GetSceneNumber<&Scene::GetColorGradingFadeTime>(call); }

// ---- ocean

// The result is whether the surface stands after the call: an old ocean goes first in every
// case, keeping its foam map.
void CreateOcean(Call& call)
{
    Scene* scene = SceneArgument(call);
    if (!scene) return call.PutBoolean(false);
    scene->CreateOcean(uint16_t(call.GetUnsigned(1)), call.GetNumber(2), call.GetNumber(3));
    call.PutBoolean(scene->HasOcean());
}

void DestroyOcean(Call& call)
{
    if (Scene* scene = SceneArgument(call)) scene->DestroyOcean(false);
}

// The surface colour lives in the surface object: without one it is neither set nor read.
Scene* SceneWithOceanObject(Call& call)
{
    Scene* scene = SceneArgument(call);
    return scene && scene->GetOceanObject() ? scene : nullptr;
}

// The alpha byte is the colour factor and stays.
void SetOceanSurfaceColor(Call& call)
{
    if (Scene* scene = SceneWithOceanObject(call))
        scene->SetOceanSurfaceColor(ColorArgument(call) | (scene->GetOceanSurfaceColor() & 0xFFu));
}

void GetOceanSurfaceColor(Call& call)
{
    const Scene* scene = SceneWithOceanObject(call);
    PutColor(call, scene ? scene->GetOceanSurfaceColor() : 0u);
}

// Not above 0 (NaN included) 0, from 1 on 255, else truncated.
uint8_t FactorToByte(float factor)
{
    if (!(factor > 0.0f)) return 0;
    return factor >= 1.0f ? 255 : uint8_t(factor * 255.0f);
}

void SetOceanSurfaceColorFactor(Call& call)
{
    if (Scene* scene = SceneWithOceanObject(call))
        scene->SetOceanSurfaceColor((scene->GetOceanSurfaceColor() & 0xFFFFFF00u) | FactorToByte(call.GetNumber(1)));
}

void GetOceanSurfaceColorFactor(Call& call)
{
    const Scene* scene = SceneWithOceanObject(call);
    call.PutNumber(scene ? AIScriptAPI::ByteToChannel(uint8_t(scene->GetOceanSurfaceColor())) : 0.0f);
}

// The distance, the height and the normal need the surface itself.
Scene* SceneWithOcean(Call& call)
{
    Scene* scene = SceneArgument(call);
    return scene && scene->HasOcean() ? scene : nullptr;
}

void SetOceanSurfaceColorMaxDistance(Call& call)
{
    if (Scene* scene = SceneWithOcean(call)) scene->SetOceanSurfaceColorMaxDistance(call.GetNumber(1));
}

void GetOceanSurfaceColorMaxDistance(Call& call)
{
    const Scene* scene = SceneWithOcean(call);
    call.PutNumber(scene ? scene->GetOceanSurfaceColorMaxDistance() : 0.0f);
}

void GetOceanHeight(Call& call)
{
    const Scene* scene = SceneWithOcean(call);
    call.PutNumber(scene ? scene->GetOceanHeight(call.GetNumber(1), call.GetNumber(2)) : 0.0f);
}

void GetOceanNormal(Call& call)
{
    const Scene*  scene  = SceneWithOcean(call);
    call.PutVector(scene ? scene->GetOceanNormal(call.GetNumber(1), call.GetNumber(2)) : Vector3(0.0f, 1.0f, 0.0f));
}

// "" removes the map, and so does a name that loads no texture (the factory has said why).
// The scene keeps its own reference, the lookup's goes.
void SetOceanFoamMap(Call& call)
{
    Scene* scene = SceneArgument(call);
    if (!scene) return;
    const char* name     = call.GetText(1);
    Resource*   resource = name && *name ? AIScriptAPI::RequestResource(kResourceTypeTexture, name) : nullptr;
    scene->SetOceanFoamMap(static_cast<GFXTexture*>(resource));
    if (resource) resource->Release();
}

// Kept within 0..32, NaN as 0.
void SetOceanDepthAttenuationFactor(Call& call)
{
    Scene* scene = SceneArgument(call);
    if (!scene) return;
    const float factor = call.GetNumber(1);
    scene->SetOceanDepthAttenuationFactor(!(factor > 0.0f) ? 0.0f : (factor >= kOceanMaxDepthAttenuation ? kOceanMaxDepthAttenuation : factor));
}

// Everything is reflected when there is no scene to read.
void GetOceanReflectedObjectsMaxSurfaceDistance(Call& call)
{
    const Scene* scene = SceneArgument(call);
    call.PutNumber(scene ? scene->GetOceanReflectedObjectsMaxSurfaceDistance() : kNoSceneDistance);
}

template <void (Scene::*Set)(float, float)>
void SetScenePair(Call& call)
{
    if (Scene* scene = SceneArgument(call)) (scene->*Set)(call.GetNumber(1), call.GetNumber(2));
}

template <const float* (Scene::*Get)() const>
void GetScenePair(Call& call)
{
    const Scene* scene  = SceneArgument(call);
    const float* values = scene ? (scene->*Get)() : nullptr;
    for (int i = 0; i < 2; ++i) call.PutNumber(values ? values[i] : 0.0f);
}

void SetOceanUseFramebufferAsRefractionMap(Call& call)
{
    if (Scene* scene = SceneArgument(call)) scene->SetOceanUseFramebufferAsRefractionMap(call.GetBoolean(1));
}

void GetOceanUseFramebufferAsRefractionMap(Call& call)
{
    const Scene* scene = SceneArgument(call);
    call.PutBoolean(scene && scene->UsesFramebufferAsOceanRefractionMap());
}

void SetOceanWavesAmplitude(Call& call) { SetSceneNumber<&Scene::SetOceanWavesAmplitude>(call); }
void GetOceanWavesAmplitude(Call& call) { GetSceneNumber<&Scene::GetOceanWavesAmplitude>(call); }
void SetOceanWavesMeanHeight(Call& call) { SetSceneNumber<&Scene::SetOceanWavesMeanHeight>(call); }
void GetOceanWavesMeanHeight(Call& call) { GetSceneNumber<&Scene::GetOceanWavesMeanHeight>(call); }
void SetOceanWavesFrequency(Call& call) { SetSceneNumber<&Scene::SetOceanWavesFrequency>(call); }
void GetOceanWavesFrequency(Call& call) { GetSceneNumber<&Scene::GetOceanWavesFrequency>(call); }
void SetOceanUnderwaterFogDensity(Call& call) { SetSceneNumber<&Scene::SetOceanUnderwaterFogDensity>(call); }
void GetOceanUnderwaterFogDensity(Call& call) { GetSceneNumber<&Scene::GetOceanUnderwaterFogDensity>(call); }
void SetOceanUnderwaterFogColor(Call& call) { SetOpaqueColor<&Scene::SetOceanUnderwaterFogColor>(call); }
void GetOceanUnderwaterFogColor(Call& call) { GetColor<&Scene::GetOceanUnderwaterFogColor>(call); }
void SetOceanFoamMapTiling(Call& call) { SetSceneNumber<&Scene::SetOceanFoamMapTiling>(call); }
void GetOceanFoamMapTiling(Call& call) { GetSceneNumber<&Scene::GetOceanFoamMapTiling>(call); }
void SetOceanNormalMapTiling(Call& call) { SetSceneNumber<&Scene::SetOceanNormalMapTiling>(call); }
void GetOceanNormalMapTiling(Call& call) { GetSceneNumber<&Scene::GetOceanNormalMapTiling>(call); }
void SetOceanReflectionNoiseScale(Call& call) { SetSceneNumber<&Scene::SetOceanReflectionNoiseScale>(call); }
void GetOceanReflectionNoiseScale(Call& call) { GetSceneNumber<&Scene::GetOceanReflectionNoiseScale>(call); }
void SetOceanRefractionNoiseScale(Call& call) { SetSceneNumber<&Scene::SetOceanRefractionNoiseScale>(call); }
void GetOceanRefractionNoiseScale(Call& call) { GetSceneNumber<&Scene::GetOceanRefractionNoiseScale>(call); }
void SetOceanFresnelPower(Call& call) { SetSceneNumber<&Scene::SetOceanFresnelPower>(call); }
void GetOceanFresnelPower(Call& call) { GetSceneNumber<&Scene::GetOceanFresnelPower>(call); }
void SetOceanFresnelBias(Call& call) { SetSceneNumber<&Scene::SetOceanFresnelBias>(call); }
void GetOceanFresnelBias(Call& call) { GetSceneNumber<&Scene::GetOceanFresnelBias>(call); }
void SetOceanReflectorBias(Call& call) { SetSceneNumber<&Scene::SetOceanReflectorBias>(call); }
void GetOceanReflectorBias(Call& call) { GetSceneNumber<&Scene::GetOceanReflectorBias>(call); }
void GetOceanDepthAttenuationFactor(Call& call) { GetSceneNumber<&Scene::GetOceanDepthAttenuationFactor>(call); }
void SetOceanReflectedObjectsMaxSurfaceDistance(Call& call) { SetSceneNumber<&Scene::SetOceanReflectedObjectsMaxSurfaceDistance>(call); }
void SetOceanFoamMapScrollingSpeed(Call& call) { SetScenePair<&Scene::SetOceanFoamMapScrollingSpeed>(call); }
void GetOceanFoamMapScrollingSpeed(Call& call) { GetScenePair<&Scene::GetOceanFoamMapScrollingSpeed>(call); }
void SetOceanNormalMapScrollingSpeed(Call& call) { SetScenePair<&Scene::SetOceanNormalMapScrollingSpeed>(call); }
void GetOceanNormalMapScrollingSpeed(Call& call) { GetScenePair<&Scene::GetOceanNormalMapScrollingSpeed>(call); }

// ---- terrain

Terrain* TerrainArgument(Call& call)
{
    Scene* scene = SceneArgument(call);
    return scene ? scene->GetTerrain() : nullptr;
}

// One nil outside the terrain's box, where no chunk lies, and without a terrain.
void GetTerrainHeight(Call& call)
{
    const Terrain* terrain = TerrainArgument(call);
    float          height  = 0.0f;
    if (!terrain || !terrain->GetHeight(call.GetNumber(1), call.GetNumber(2), height)) return call.PutNil();
    call.PutNumber(height);
}

// Straight up where there is no height.
void GetTerrainNormal(Call& call)
{
    const Terrain* terrain = TerrainArgument(call);
    Vector3        normal(0.0f, 1.0f, 0.0f);
    if (terrain) terrain->GetNormal(call.GetNumber(1), call.GetNumber(2), normal);
    call.PutVector(normal);
}

void GetTerrainStatus(Call& call)
{
    const Terrain* terrain = TerrainArgument(call);
    call.PutNumber(terrain ? terrain->GetStatus() : -1.0f);
}

// Modes keep their low byte unchecked: the drawing reads what it knows.
void SetTerrainTextureFilteringMode(Call& call)
{
    if (Terrain* terrain = TerrainArgument(call)) terrain->SetTextureFilteringMode(uint8_t(call.GetUnsigned(1)));
}

void SetTerrainLODSwitchThreshold(Call& call)
{
    if (Terrain* terrain = TerrainArgument(call)) terrain->SetLODSwitchThreshold(call.GetNumber(1));
}

// The terrain leaves a layer index not below its count alone.
void SetTerrainVegetationLayerMaxVisibleInstances(Call& call)
{
    if (Terrain* terrain = TerrainArgument(call))
        terrain->SetVegetationLayerMaxVisibleInstances(call.GetUnsigned(1), call.GetUnsigned(2));
}

void SetTerrainVegetationLayerVisible(Call& call)
{
    if (Terrain* terrain = TerrainArgument(call)) terrain->SetVegetationLayerVisible(call.GetUnsigned(1), call.GetBoolean(2));
}

void SetTerrainVegetationLayerTextureFilteringMode(Call& call)
{
    if (Terrain* terrain = TerrainArgument(call))
        terrain->SetVegetationLayerTextureFilteringMode(call.GetUnsigned(1), uint8_t(call.GetUnsigned(2)));
}

void GetTerrainVegetationLayerCount(Call& call)
{
    const Terrain* terrain = TerrainArgument(call);
    call.PutUnsigned(terrain ? terrain->GetVegetationLayerCount() : 0u);
}

// ---- sectors and reverb

// Rebuilt within the call; the sector manager logs what it built.
void Sectorize(Call& call)
{
    Scene* scene = SceneArgument(call);
    if (SceneSectorManager* sectors = scene ? scene->GetSectorManager() : nullptr) sectors->Sectorize();
}

// Stored as given; the music player hands it to the sound device at each of its updates.
void SetSoundReverbLevel(Call& call)
{
    Scene* scene = SceneArgument(call);
    if (SceneMusicPlayer* music = scene ? scene->GetMusicPlayer() : nullptr) music->SetReverbLevel(call.GetNumber(1));
}
} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_SceneRecords.h"
