#include "EngineCore/HighLevel/AI/API/AIScriptAPI_User.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Application.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/String.h"

// One user of the game, named by a user handle. A user that stands for a network player (not
// local) answers only its identity, its scene's name, its local sound source and events sent
// to it; every other operation gives it, as it gives an invalid handle, its neutral result.
namespace
{
typedef AIScriptAPI::Call Call;

const char* const kChangingSceneMessage   = "Changing user %d scene to : '%s'";
const char* const kPreloadingSceneMessage = "Preloading scene: '%s'";

// The user the first argument names, local or not.
GamePlayer* AnyUser(const Call& call) { return static_cast<GamePlayer*>(call.GetTarget(0, AIScriptHost::kHandleUser)); }

// The user the first argument names when it is local.
GamePlayer* LocalUser(const Call& call)
{
    GamePlayer* user = AnyUser(call);
    return user && user->IsLocal() ? user : nullptr;
}

Game* GameOf(const GamePlayer* user)
{
    Game* game = user ? user->GetGame() : nullptr;
    return game ? game : Kernel::GetInstance().GetCurrentGame();
}

// The scene the game's scenes table holds under the identifier the user keeps: known for a
// user that is not local too.
Scene* SceneOf(const GamePlayer* user)
{
    Game* game = GameOf(user);
    return user && game && user->GetSceneID() ? game->GetScene(user->GetSceneID()) : nullptr;
}

// ---- identity

void GetSceneName(Call& call)
{
    const Scene* scene = SceneOf(AnyUser(call));
    call.PutString(scene ? scene->GetName().Chars() : "");
}

void IsLocal(Call& call) { call.PutBoolean(LocalUser(call) != nullptr); }

void GetID(Call& call)
{
    const GamePlayer* user = AnyUser(call);
    call.PutUnsigned(user ? user->GetUserID() : 0);
}

// ---- events

// The queued forms warn; the immediate form, whose handler runs inside the call, errs.
const AIScriptAPI::EventArgumentLog kQueuedEventTexts = {
    "Unsupported handle argument type : only use object handles",
    "Unsupported argument : please contact support (because it should be)", false};
const AIScriptAPI::EventArgumentLog kSendEventImmediateTexts = {
    "user.sendEventImmediate ( ) : Unsupported handle argument type : only use object handles",
    "user.sendEventImmediate ( ) : Unsupported argument : please contact support (because it should be)", true};

// A user event for the message queues: the event name, then the arguments that can be passed
// on; the message manager keeps the model name after its last '/'.
void QueueEvent(Call& call, bool delayed)
{
    GamePlayer* user = AnyUser(call);
    Game*       game = GameOf(user);
    if (!user || !game) return;
    MessageManager& messages = game->GetMessageManager();
    const int       first    = delayed ? 2 : 1;
    const char*     model    = call.GetText(first);
    const char*     event    = call.GetText(first + 1);
    messages.PushStringArgument(event ? event : "");
    AIScriptAPI::PushEventArguments(call, first + 2, messages, kQueuedEventTexts);
    const String modelName(model ? model : "");
    if (delayed) messages.PostMessage(user, modelName, MessageManager::kUserEvent, call.GetNumber(1));
    else messages.SendMessage(user, modelName, MessageManager::kUserEvent);
}

void SendEvent(Call& call) { QueueEvent(call, false); }
void PostEvent(Call& call) { QueueEvent(call, true); }

void SendEventImmediate(Call& call)
{
    if (GamePlayer* user = LocalUser(call)) AIScriptAPI::CallHandlerNow(call, user->GetAIController(), 1, kSendEventImmediateTexts);
}

// ---- the local sound source

void SetLocalSoundSourceObject(Call& call)
{
    if (GamePlayer* user = AnyUser(call)) user->SetLocalSoundSourceObject(call.GetObject(1));
}

void GetLocalSoundSourceObject(Call& call)
{
    const GamePlayer* user = AnyUser(call);
    call.PutNewHandle(AIScriptHost::kHandleObject, user ? user->GetLocalSoundSourceObject() : nullptr);
}

void SetLocalSoundSourceRolloffFactor(Call& call)
{
    if (GamePlayer* user = AnyUser(call)) user->SetLocalSoundSourceRolloffFactor(call.GetNumber(1));
}

void GetLocalSoundSourceRolloffFactor(Call& call)
{
    const GamePlayer* user = AnyUser(call);
    call.PutNumber(user ? user->GetLocalSoundSourceRolloffFactor() : 0.0f);
}

void SetLocalSoundSourceReferenceDistance(Call& call)
{
    if (GamePlayer* user = AnyUser(call)) user->SetLocalSoundSourceReferenceDistance(call.GetNumber(1));
}

void GetLocalSoundSourceReferenceDistance(Call& call)
{
    const GamePlayer* user = AnyUser(call);
    call.PutNumber(user ? user->GetLocalSoundSourceReferenceDistance() : 0.0f);
}

// ---- AI models

AIController* ControllerOf(const GamePlayer* user) { return user ? user->GetAIController() : nullptr; }

void GetAIModelCount(Call& call)
{
    const AIController* ai = ControllerOf(LocalUser(call));
    call.PutUnsigned(ai ? ai->GetInstanceCount() : 0);
}

void GetAIModelNameAt(Call& call)
{
    const AIController* ai       = ControllerOf(LocalUser(call));
    const AIInstance*   instance = ai ? ai->GetInstanceAt(call.GetUnsigned(1)) : nullptr;
    const AIModel*      model    = instance ? instance->GetModel() : nullptr;
    call.PutString(model ? model->GetName().Chars() : "");
}

void HasAIModel(Call& call) { call.PutBoolean(AIScriptAPI::FindUserInstance(LocalUser(call), call.GetText(1)) != nullptr); }

void HasAIEventHandler(Call& call)
{
    AIInstance* instance = AIScriptAPI::FindUserInstance(LocalUser(call), call.GetText(1));
    const char* handler  = call.GetText(2);
    uint32_t    index    = 0;
    call.PutBoolean(instance && handler && instance->FindHandler(handler, uint32_t(std::strlen(handler)), index));
}

void AddAIModel(Call& call)
{
    GamePlayer* user = LocalUser(call);
    if (!user || !user->GetAIController()) return call.PutBoolean(false);
    // A name that cannot be loaded gives false; the factory logged why.
    AIModel* model = static_cast<AIModel*>(AIScriptAPI::RequestResource(kResourceTypeAIModel, call.GetText(1)));
    if (!model) return call.PutBoolean(false);
    // Loading may have run script code: the controller is read again. A model attached
    // already stays as it is.
    if (AIController* ai = user->GetAIController()) ai->AddInstance(model);
    model->Release();
    call.PutBoolean(true);
}

// By the resource name as given, folder included; never an instance that is running, the
// caller's own included. The walk reads the controller again at each step.
void RemoveAIModel(Call& call)
{
    GamePlayer* user = LocalUser(call);
    const char* name = call.GetText(1);
    if (!user || !name) return;
    for (uint32_t i = 0; ControllerOf(user) && i < ControllerOf(user)->GetInstanceCount(); ++i)
    {
        AIController*     ai       = ControllerOf(user);
        const AIInstance* instance = ai->GetInstanceAt(i);
        const AIModel*    model    = instance ? instance->GetModel() : nullptr;
        if (!model || std::strcmp(model->GetName().Chars(), name) != 0) continue;
        if (!AIInstance::IsRunning(instance)) ai->RemoveInstanceAt(i);
        return;
    }
}

// ---- AI variables and states (the application package's current-user forms, one argument later)

AIVariable* UserVariable(Call& call)
{
    AIInstance* instance = AIScriptAPI::FindUserInstance(LocalUser(call), call.GetText(1));
    const char* name     = call.GetText(2);
    return instance && name ? instance->FindVariable(name) : nullptr;
}

void GetAIVariable(Call& call)
{
    AIVariable* variable = UserVariable(call);
    if (!variable) return call.PutNil();
    AIScriptAPI::PutVariable(call, *variable);
}

void SetAIVariable(Call& call)
{
    AIVariable* variable = UserVariable(call);
    call.PutBoolean(variable && AIScriptAPI::WriteVariable(call, 3, *variable));
}

void GetAIState(Call& call)
{
    const AIInstance* instance = AIScriptAPI::FindUserInstance(LocalUser(call), call.GetText(1));
    call.PutString(instance ? instance->GetCurrentStateName() : "");
}

// ---- rendering settings

void SetDisplay(Call& call)
{
    if (GamePlayer* user = LocalUser(call)) user->SetDisplay(uint8_t(call.GetUnsigned(1)));
}

// The renderer turns these fractions into pixel rectangles: a size below 0, and any number
// that is not finite, is refused.
void SetViewport(Call& call)
{
    GamePlayer* user = LocalUser(call);
    if (!user) return call.PutBoolean(false);
    float rect[4];
    bool  finite = true;
    for (int i = 0; i < 4; ++i)
    {
        rect[i] = call.GetNumber(1 + i);
        finite  = finite && std::isfinite(rect[i]);
    }
    if (!finite || rect[2] < 0.0f || rect[3] < 0.0f) return call.PutBoolean(false);
    user->SetViewport(rect);
    call.PutBoolean(true);
}

void GetViewport(Call& call)
{
    const GamePlayer* user = LocalUser(call);
    static const float kNone[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const float*       rect     = user ? user->GetViewport() : kNone;
    for (int i = 0; i < 4; ++i) call.PutNumber(rect[i]);
}

void SetClearMode(Call& call)
{
    if (GamePlayer* user = LocalUser(call)) user->SetClearMode(uint8_t(call.GetUnsigned(1)));
}

void GetClearMode(Call& call)
{
    const GamePlayer* user = LocalUser(call);
    call.PutUnsigned(user ? user->GetClearMode() : 0);
}

void EnableRendering(Call& call)
{
    if (GamePlayer* user = LocalUser(call)) user->EnableRendering(call.GetBoolean(1));
}

void IsRenderingEnabled(Call& call)
{
    const GamePlayer* user = LocalUser(call);
    call.PutBoolean(user && user->IsRenderingEnabled());
}

void SetRenderPriority(Call& call)
{
    if (GamePlayer* user = LocalUser(call)) user->SetRenderPriority(uint8_t(call.GetUnsigned(1)));
}

void GetRenderPriority(Call& call)
{
    const GamePlayer* user = LocalUser(call);
    call.PutUnsigned(user ? user->GetRenderPriority() : 0);
}

// ---- cameras and main object

void GetActiveCamera(Call& call)
{
    const GamePlayer* user = LocalUser(call);
    call.PutNewHandle(AIScriptHost::kHandleObject, user ? user->GetViewCamera() : nullptr);
}

void SetActiveCamera(Call& call)
{
    GamePlayer* user   = LocalUser(call);
    Object*     camera = call.GetObject(1, ObjectAttributes::kTypeCamera);
    if (user && camera) user->SetActiveCamera(camera);
    call.PutBoolean(user && camera);
}

void GetMainCamera(Call& call)
{
    const GamePlayer* user = LocalUser(call);
    call.PutNewHandle(AIScriptHost::kHandleObject, user ? user->GetMainCamera() : nullptr);
}

void GetMainObject(Call& call)
{
    const GamePlayer* user = LocalUser(call);
    call.PutNewHandle(AIScriptHost::kHandleObject, user ? user->GetMainObject() : nullptr);
}

// ---- the scene

void GetScene(Call& call) { call.PutNewHandle(AIScriptHost::kHandleScene, SceneOf(LocalUser(call))); }

// A user that is not local stays where it is; every user gets a handle on its scene after
// the call.
void SetScene(Call& call)
{
    GamePlayer* user = AnyUser(call);
    Game*       game = GameOf(user);
    if (user && user->IsLocal() && game)
    {
        const char* name = call.GetText(1);
        String      message;
        message.Format(kChangingSceneMessage, int(user->GetUserID()), name ? name : "");
        // Only a call that names exactly the user, the scene and the address sets the address.
        const char* url = nullptr;
        if (call.GetArgumentCount() == 3) url = call.GetText(2) ? call.GetText(2) : "";
        AIScriptAPI_Application::ChangeUserScene(*game, *user, name, message, url);
    }
    call.PutNewHandle(AIScriptHost::kHandleScene, SceneOf(user));
}

void StartScenePreloading(Call& call)
{
    GamePlayer* user = LocalUser(call);
    Game*       game = GameOf(user);
    call.PutBoolean(user && game && AIScriptAPI_Application::StartUserScenePreloading(call, *game, *user, 1, kPreloadingSceneMessage));
}

void GetScenePreloadingStatus(Call& call)
{
    const GamePlayer* user = LocalUser(call);
    call.PutNumber(user ? user->GetScenePreloadingStatus() : -1.0f);
}

// ---- the native number (native only)

void SetNativeNumber(Call& call)
{
    if (GamePlayer* user = LocalUser(call)) user->SetNativeNumber(call.GetNumber(1));
}

void GetNativeNumber(Call& call)
{
    const GamePlayer* user = LocalUser(call);
    call.PutNumber(user ? user->GetNativeNumber() : 0.0f);
}
// ---- the environment (the application package binds the same operations on the current user)

void ClearEnvironment(Call& call) { call.PutBoolean(AIScriptAPI_User::ClearEnvironment(LocalUser(call))); }
// The flag after the user (fail if it exists) has no effect on the save.
void SaveEnvironment(Call& call) { call.PutBoolean(AIScriptAPI_User::SaveEnvironment(LocalUser(call))); }
void LoadEnvironment(Call& call) { call.PutBoolean(AIScriptAPI_User::LoadEnvironment(call, LocalUser(call), 1)); }
void DeleteEnvironment(Call& call)
{
    GamePlayer* user = LocalUser(call);
    const char* name = call.GetText(1);
    call.PutBoolean(user && user->DeleteEnvironment(String(name ? name : "")));
}
void GetEnvironmentStatus(Call& call)
{
    const GamePlayer* user = LocalUser(call);
    call.PutUnsigned(user ? user->GetEnvironmentStatus() : uint32_t(GamePlayer::kEnvironmentStatusNotFound));
}
void GetEnvironmentSaveResult(Call& call)
{
    const GamePlayer* user = LocalUser(call);
    call.PutSigned(user ? user->GetEnvironmentSaveResult() : 0);
}
void GetEnvironmentLoadResult(Call& call)
{
    const GamePlayer* user = LocalUser(call);
    call.PutSigned(user ? user->GetEnvironmentLoadResult() : 0);
}
void GetEnvironmentDeleteResult(Call& call)
{
    const GamePlayer* user = LocalUser(call);
    call.PutSigned(user ? user->GetEnvironmentDeleteResult() : 0);
}
void SetEnvironmentName(Call& call) { call.PutBoolean(AIScriptAPI_User::SetEnvironmentText(call, LocalUser(call), 1, AIScriptAPI_User::kEnvironmentName)); }
void GetEnvironmentName(Call& call) { AIScriptAPI_User::PutEnvironmentText(call, LocalUser(call), AIScriptAPI_User::kEnvironmentName); }
void SetEnvironmentTitle(Call& call) { call.PutBoolean(AIScriptAPI_User::SetEnvironmentText(call, LocalUser(call), 1, AIScriptAPI_User::kEnvironmentTitle)); }
void GetEnvironmentTitle(Call& call) { AIScriptAPI_User::PutEnvironmentText(call, LocalUser(call), AIScriptAPI_User::kEnvironmentTitle); }
void SetEnvironmentDescription(Call& call)
{
    call.PutBoolean(AIScriptAPI_User::SetEnvironmentText(call, LocalUser(call), 1, AIScriptAPI_User::kEnvironmentDescription));
}
void GetEnvironmentDescription(Call& call) { AIScriptAPI_User::PutEnvironmentText(call, LocalUser(call), AIScriptAPI_User::kEnvironmentDescription); }
void GetEnvironmentVariableCount(Call& call) { AIScriptAPI_User::PutEnvironmentVariableCount(call, LocalUser(call)); }
void GetEnvironmentVariableNameAt(Call& call) { AIScriptAPI_User::PutEnvironmentVariableNameAt(call, LocalUser(call), 1); }
void SetEnvironmentVariable(Call& call)
{
    call.PutBoolean(AIScriptAPI_User::SetEnvironmentVariable(call, LocalUser(call), 1, "user.setEnvironmentVariable : invalid variable type."));
}
void GetEnvironmentVariable(Call& call) { AIScriptAPI_User::PutEnvironmentVariable(call, LocalUser(call), 1); }
void UnsetEnvironmentVariable(Call& call) { call.PutBoolean(AIScriptAPI_User::UnsetEnvironmentVariable(call, LocalUser(call), 1)); }
void SaveEnvironmentVariable(Call& call) { call.PutBoolean(AIScriptAPI_User::SaveEnvironmentVariable(call, LocalUser(call), 1, false)); }
void LoadEnvironmentVariable(Call& call) { call.PutBoolean(AIScriptAPI_User::SaveEnvironmentVariable(call, LocalUser(call), 1, true)); }
void GetEnvironmentVariableStatus(Call& call) { AIScriptAPI_User::PutEnvironmentVariableStatus(call, LocalUser(call), 1); }
} // namespace

// ---------------------------------------------------------------- a user's environment

namespace
{
// Byte order, a name before every longer name it begins.
bool NameBefore(const String& a, const String& b)
{
    const uint32_t shorter = a.GetLength() < b.GetLength() ? a.GetLength() : b.GetLength();
    const int      r       = shorter ? std::memcmp(a.Chars(), b.Chars(), shorter) : 0;
    return r < 0 || (r == 0 && a.GetLength() < b.GetLength());
}

String TextArgument(AIScriptAPI::Call& call, int index)
{
    const char* text = call.GetText(index);
    return String(text ? text : "");
}
} // namespace

bool AIScriptAPI_User::SetEnvironmentText(AIScriptAPI::Call& call, GamePlayer* user, int index, EnvironmentText which)
{
    if (!user) return false;
    const String text = TextArgument(call, index);
    switch (which)
    {
    case kEnvironmentName: user->SetEnvironmentName(text); break;
    case kEnvironmentTitle: user->SetEnvironmentTitle(text); break;
    case kEnvironmentDescription: user->SetEnvironmentDescription(text); break;
    }
    return true;
}

void AIScriptAPI_User::PutEnvironmentText(AIScriptAPI::Call& call, const GamePlayer* user, EnvironmentText which)
{
    if (!user) return call.PutString("");
    switch (which)
    {
    case kEnvironmentName: return call.PutString(user->GetEnvironmentName().Chars());
    case kEnvironmentTitle: return call.PutString(user->GetEnvironmentTitle().Chars());
    case kEnvironmentDescription: return call.PutString(user->GetEnvironmentDescription().Chars());
    }
}

bool AIScriptAPI_User::ClearEnvironment(GamePlayer* user)
{
    if (!user) return false;
    user->ClearEnvironment();
    return true;
}

bool AIScriptAPI_User::SaveEnvironment(GamePlayer* user) { return user && user->SaveEnvironment(); }

bool AIScriptAPI_User::LoadEnvironment(AIScriptAPI::Call& call, GamePlayer* user, int index)
{
    return user && user->LoadEnvironment(TextArgument(call, index));
}

void AIScriptAPI_User::PutEnvironmentVariableCount(AIScriptAPI::Call& call, const GamePlayer* user)
{
    call.PutUnsigned(user ? user->GetEnvironmentVariableCount() : 0);
}

void AIScriptAPI_User::PutEnvironmentVariableNameAt(AIScriptAPI::Call& call, const GamePlayer* user, int index)
{
    const uint32_t at = call.GetUnsigned(index);
    if (!user || at >= user->GetEnvironmentVariableCount()) return call.PutString("");
    // The table keeps its names shortest first; scripts list them in ascending byte order:
    // the name that exactly at names come before.
    // Found by selection, in time linear in the count: a script lists every name by index.
    const GamePlayer::Environment& environment = user->GetEnvironment();
    const uint32_t                 count       = environment.GetCount();
    Array<const String*>           names;
    names.Reserve(count);
    if (names.GetCapacity() < count) return call.PutString("");
    for (uint32_t i = 0; i < count; ++i) names.Add(&environment.GetKeyAt(i));
    std::nth_element(names.begin(), names.begin() + at, names.end(), [](const String* a, const String* b) { return NameBefore(*a, *b); });
    const String& name = *names[at];
    call.PutString(name.Chars(), name.GetLength());
}

bool AIScriptAPI_User::SetEnvironmentVariable(AIScriptAPI::Call& call, GamePlayer* user, int index, const char* invalidTypeWarning)
{
    if (!user) return false;
    AIVariable* variable = user->SetEnvironmentVariable(TextArgument(call, index));
    if (!variable) return false;
    switch (call.GetArgumentType(index + 1))
    {
    case VekX::AIVariable::kArgumentNumber: variable->SetNumber(call.GetNumber(index + 1)); return true;
    case VekX::AIVariable::kArgumentBoolean: variable->SetBoolean(call.GetBoolean(index + 1)); return true;
    case VekX::AIVariable::kArgumentString:
    {
        const char* text = call.GetText(index + 1);
        AIVariable::SetString(*variable, String(text ? text : ""));
        return true;
    }
    default: Log::Warning(kLogChannelScripting, invalidTypeWarning); return false;
    }
}

void AIScriptAPI_User::PutEnvironmentVariable(AIScriptAPI::Call& call, GamePlayer* user, int index)
{
    const AIVariable* variable = user ? user->FindEnvironmentVariable(TextArgument(call, index)) : nullptr;
    switch (variable ? variable->GetType() : uint8_t(AIVariable::kTypeNil))
    {
    case AIVariable::kTypeNumber: return call.PutNumber(variable->GetNumber());
    case AIVariable::kTypeBoolean: return call.PutBoolean(variable->GetBoolean());
    // A copy: the variable may go before the caller reads the text.
    case AIVariable::kTypeString: return call.PutString(variable->GetStringText(), variable->GetStringLength());
    default: return call.PutNil();
    }
}

bool AIScriptAPI_User::UnsetEnvironmentVariable(AIScriptAPI::Call& call, GamePlayer* user, int index)
{
    if (!user) return false;
    const String name = TextArgument(call, index);
    if (!std::strchr(name.Chars(), '*'))
    {
        user->UnsetEnvironmentVariable(name);
        return true;
    }
    // One pass over the sorted table: after a removal the same index holds the next name, so
    // adjacent matches all go; the count is read again at each step.
    for (uint32_t i = 0; i < user->GetEnvironmentVariableCount();)
    {
        const String& key = user->GetEnvironment().GetKeyAt(i);
        if (!key.IsEmpty() && key.MatchesWildcard(name.Chars())) user->RemoveEnvironmentVariableAt(i);
        else ++i;
    }
    return true;
}

bool AIScriptAPI_User::SaveEnvironmentVariable(AIScriptAPI::Call& call, GamePlayer* user, int index, bool load)
{
    if (!user) return false;
    const String name = TextArgument(call, index);
    return (load ? user->LoadEnvironmentVariable(name) : user->SaveEnvironmentVariable(name)) != 0;
}

void AIScriptAPI_User::PutEnvironmentVariableStatus(AIScriptAPI::Call& call, const GamePlayer* user, int index)
{
    uint16_t status = GamePlayer::kEnvironmentStatusNotFound;
    if (!user || !user->GetEnvironmentVariableStatus(TextArgument(call, index), status)) status = GamePlayer::kEnvironmentStatusNotFound;
    call.PutUnsigned(status);
}

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_UserRecords.h"
