#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Scene.h"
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
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace
{
typedef AIScriptAPI::Call Call;

// The scene of the first argument; a handle of another kind, or a scene handle without a
// scene (an object outside every scene gives one), names nothing.
Scene* SceneArgument(Call& call) { return static_cast<Scene*>(call.GetTarget(0, AIScriptHost::kHandleScene)); }

// A script text seen as a String for the length of the call, without a copy; no text is "".
class TextView
{
public:
    explicit TextView(const char* text) { m_string.AttachCString(text ? text : ""); }
    ~TextView() { m_string.DetachCString(); }
    TextView(const TextView&) = delete;
    TextView& operator=(const TextView&) = delete;
    const String& Get() const { return m_string; }

private:
    String m_string;
};

// ---- names and users

void GetName(Call& call)
{
    const Scene* scene = SceneArgument(call);
    if (!scene) return call.PutString("");
    call.PutString(scene->GetName().GetText(), scene->GetName().GetLength());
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
    const TextView  model(call.GetText(1));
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
    key.DetachCString();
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
    const TextView  wanted(call.GetText(1));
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
    call.PutString(tag.GetText(), tag.GetLength());
}

void GetTaggedObject(Call& call)
{
    const Scene*   scene = SceneArgument(call);
    const TextView tag(call.GetText(1));
    if (!scene || tag.Get().IsEmpty()) return call.PutNil();
    call.PutNewHandle(AIScriptHost::kHandleObject, scene->GetObjectByTag(tag.Get()));
}

void GetObjectTag(Call& call)
{
    const Scene*  scene  = SceneArgument(call);
    const Object* object = call.GetObject(1);
    const String* tag    = scene && object && object->GetScene() == scene ? scene->GetObjectTag(object) : nullptr;
    if (!tag) return call.PutString("");
    call.PutString(tag->GetText(), tag->GetLength());
}

// Also the hidden setRuntimeObjectTag: runtime objects and scene-file objects are tagged alike.
void SetObjectTag(Call& call)
{
    Scene*  scene  = SceneArgument(call);
    Object* object = call.GetObject(1);
    if (!scene || !object || object->GetScene() != scene) return call.PutBoolean(false);
    const TextView tag(call.GetText(2));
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
} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_SceneRecords.h"
