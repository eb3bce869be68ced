/*
 * Carries out the script operations on the running game and its local player. An operation looks
 * the game or player up through the kernel when it is called, takes its arguments from the Call by
 * position and puts its result back into the same Call. Scene changes and preloading go through
 * the class functions at the end, which find the scene by name, referencing it first where needed,
 * and then act on the player they are given. The viewport operations share one snapshot of the
 * main render target and display. The records included last bind the operations, so these have to
 * be defined before that include.
 */
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Application.h"
#include <cstring>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_User.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/StorageManager.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"

// The running game as a whole and its current user, the local user of this device. Without a
// game or a current user every operation gives its neutral result.
namespace
{
typedef AIScriptAPI::Call Call;

// Formatted before the change is tried; ChangeUserScene logs the result only if the scene differs
// from the user's present one.
const char* const kChangingSceneMessage   = "Changing current user scene to : '%s'";
// StartUserScenePreloading uses this as its format and supplies one string, so it must keep
// exactly one %s.
const char* const kPreloadingSceneMessage = "Preloading current user scene : '%s'";
// Scenes a script references are run-time references.
constexpr uint32_t kScriptSceneReferenceFlags = 3;
// Upper bound that ReadPreloadingRequest puts on the requested files per frame.
constexpr uint32_t kMostFilesPerFrame         = 255;
// Below this a rotated viewport ratio is taken as 0 rather than inverted.
constexpr float kSmallestRatio = 0.000001f;

// Null while no game runs, so callers test the result before using it.
Game* CurrentGame() { return Kernel::GetInstance().GetCurrentGame(); }

// Null both without a game and for a game without a local player; callers need only the one test.
GamePlayer* CurrentUser()
{
    Game* game = CurrentGame();
    return game ? game->GetLocalPlayer() : nullptr;
}

// The user's scene as the game's scenes table holds it under the identifier the user keeps.
Scene* SceneOf(const GamePlayer* user)
{
    // The user's own game comes first; the current game stands in for a user that has none.
    Game* game = user ? user->GetGame() : nullptr;
    if (!game) game = CurrentGame();
    // A scene identifier of 0 means the user has no scene, so the table is not asked.
    return user && game && user->GetSceneID() ? game->GetScene(user->GetSceneID()) : nullptr;
}

// ---- the game

void GetName(Call& call)
{
    Game* game = CurrentGame();
    call.PutString(game ? game->GetName().Chars() : "");
}

void GetUniqueIdentifier(Call& call)
{
    Game* game = CurrentGame();
    if (!game) return call.PutString("");
    // The local keeps the text alive while PutString reads its characters.
    const String identifier = game->GetUniqueIdentifier();
    call.PutString(identifier.Chars());
}

// Gives the directory with forward slashes and without a trailing one: "C:\Games\Pack\" becomes
// "C:/Games/Pack". A path made only of slashes comes out empty.
void GetPackDirectory(Call& call)
{
    Game* game = CurrentGame();
    if (!game) return call.PutString("");
    String directory(game->GetPackDirectory());
    // Has to come before the trimming, which looks for '/' only and would leave a trailing
    // backslash in place.
    directory.ReplaceChar('\\', '/');
    uint32_t length = directory.GetLength();
    while (length && directory[length - 1] == '/') --length;
    const String trimmed = String::Left(directory, length);
    call.PutString(trimmed.Chars());
}

void FlushAIEvents(Call&)
{
    if (Game* game = CurrentGame()) game->GetMessageManager().Flush();
}

// ---- users

void GetUserCount(Call& call)
{
    Game* game = CurrentGame();
    call.PutUnsigned(game ? game->GetUsers().GetCount() : 0);
}

// The argument is a position in the game's user table, from 0 to the count less one, and not a
// user identifier. A position past the end makes the handle's target null.
void GetUserAt(Call& call)
{
    Game*          game  = CurrentGame();
    const uint32_t index = call.GetUnsigned(0);
    call.PutNewHandle(AIScriptHost::kHandleUser, game && index < game->GetUsers().GetCount() ? game->GetUsers()[index] : nullptr);
}

// Looks the user up by identifier, unlike GetUserAt, which goes by position.
void GetUser(Call& call)
{
    Game* game = CurrentGame();
    call.PutNewHandle(AIScriptHost::kHandleUser, game ? game->GetPlayer(call.GetUnsigned(0)) : nullptr);
}

// Passes the game's "any" constants for the user identifier and both runtime identifiers, so the
// script cannot ask for particular ones.
void CreateUser(Call& call)
{
    Game* game = CurrentGame();
    call.PutNewHandle(AIScriptHost::kHandleUser, game ? game->CreatePlayer(Game::kAnyUserID, Game::kAnyRuntimeID, Game::kAnyRuntimeID) : nullptr);
}

// A user whose AI runs (a handler of its own calling this among them) is kept: destroying it
// would free the instance under the running call.
bool RunsAI(const GamePlayer* user)
{
    const AIController* ai = user->GetAIController();
    // A user without an AI controller skips the loop and counts as not running.
    for (uint32_t i = 0; ai && i < ai->GetInstanceCount(); ++i)
        if (AIInstance::IsRunning(ai->GetInstanceAt(i))) return true;
    return false;
}

// Does nothing, and tells the script nothing, for a user that is not local, is the current user or
// has an AI instance running.
void DestroyUser(Call& call)
{
    Game*       game = CurrentGame();
    GamePlayer* user = static_cast<GamePlayer*>(call.GetTarget(0, AIScriptHost::kHandleUser));
    // These tests come before the handles are cleared, so a refused call leaves the user's handles
    // working.
    if (!game || !user || !user->IsLocal() || user == game->GetLocalPlayer() || RunsAI(user)) return;
    // The user's handles name nothing from now on, even while the frame still holds it.
    AIScriptHost::ClearCurrentHandlesTo(user, AIScriptHost::kHandleUser);
    // Comes last because the handle clearing above still needs the user's pointer.
    game->DestroyPlayer(user->GetUserID());
}

void GetCurrentUser(Call& call) { call.PutNewHandle(AIScriptHost::kHandleUser, CurrentUser()); }

// ---- the current user's scene

void GetCurrentUserScene(Call& call) { call.PutNewHandle(AIScriptHost::kHandleScene, SceneOf(CurrentUser())); }

void GetCurrentUserSceneName(Call& call)
{
    const Scene* scene = SceneOf(CurrentUser());
    call.PutString(scene ? scene->GetName().Chars() : "");
}

void SetCurrentUserScene(Call& call)
{
    Game*       game = CurrentGame();
    GamePlayer* user = game ? game->GetLocalPlayer() : nullptr;
    if (!user) return call.PutBoolean(false);
    const char* name = call.GetText(0);
    String      message;
    // A null name is replaced by empty text because %s needs a real string.
    message.Format(kChangingSceneMessage, name ? name : "");
    // Only a call that names exactly the scene and the address sets the address.
    const char* url = nullptr;
    // With one argument, or more than two, url stays null and the terrain's streaming address is
    // left alone. With two, a second argument without text gives "", which sets the address to
    // empty.
    if (call.GetArgumentCount() == 2) url = call.GetText(1) ? call.GetText(1) : "";
    // True also when the user is already in the named scene; false when the scene is not found or
    // fails to load.
    call.PutBoolean(AIScriptAPI_Application::ChangeUserScene(*game, *user, name, message, url));
}

void GetCurrentUserSceneTaggedObject(Call& call)
{
    const Scene* scene = SceneOf(CurrentUser());
    const char*  tag   = call.GetText(0);
    // The handle's target is null without a scene, without a tag text, or when the lookup finds
    // nothing.
    call.PutNewHandle(AIScriptHost::kHandleObject, scene && tag ? scene->GetObjectByTag(String(tag)) : nullptr);
}

void StartCurrentUserScenePreloading(Call& call)
{
    Game*       game = CurrentGame();
    GamePlayer* user = game ? game->GetLocalPlayer() : nullptr;
    // The scene name is argument 0, so the table of model names is argument 1 and the files per
    // frame argument 2.
    call.PutBoolean(user && AIScriptAPI_Application::StartUserScenePreloading(call, *game, *user, 0, kPreloadingSceneMessage));
}

void GetCurrentUserScenePreloadingStatus(Call& call)
{
    GamePlayer* user = CurrentUser();
    // Without a user the status is -1, not 0, so a script can tell this case from a preloading
    // that has made no progress.
    call.PutNumber(user ? user->GetScenePreloadingStatus() : -1.0f);
}

// ---- the current user's AI

AIVariable* CurrentUserVariable(Call& call)
{
    // Argument 0 picks the AI instance among the user's and argument 1 the variable in it. The
    // getter and the setter below share this lookup, so they address variables in the same way.
    AIInstance* instance = AIScriptAPI::FindUserInstance(CurrentUser(), call.GetText(0));
    return instance ? instance->FindVariable(call.GetText(1)) : nullptr;
}

void GetCurrentUserAIVariable(Call& call)
{
    AIVariable* variable = CurrentUserVariable(call);
    // An instance or variable that is not found reads as nil, not as an error.
    if (!variable) return call.PutNil();
    AIScriptAPI::PutVariable(call, *variable);
}

void SetCurrentUserAIVariable(Call& call)
{
    AIVariable* variable = CurrentUserVariable(call);
    // The new value is argument 2, after the two names. The result is false if the variable is not
    // found or the write is refused.
    call.PutBoolean(variable && AIScriptAPI::WriteVariable(call, 2, *variable));
}

void GetCurrentUserAIState(Call& call)
{
    const AIInstance* instance = AIScriptAPI::FindUserInstance(CurrentUser(), call.GetText(0));
    call.PutString(instance ? instance->GetCurrentStateName() : "");
}

// ---- the current user's cameras and main object

void GetCurrentUserMainCamera(Call& call)
{
    GamePlayer* user = CurrentUser();
    call.PutNewHandle(AIScriptHost::kHandleObject, user ? user->GetMainCamera() : nullptr);
}

void GetCurrentUserActiveCamera(Call& call)
{
    GamePlayer* user = CurrentUser();
    call.PutNewHandle(AIScriptHost::kHandleObject, user ? user->GetViewCamera() : nullptr);
}

void SetCurrentUserActiveCamera(Call& call)
{
    GamePlayer* user   = CurrentUser();
    Object*     camera = call.GetObject(0, ObjectAttributes::kTypeCamera);
    // An argument that yields no camera leaves the active camera as it is; clearing it takes the
    // reset operation below, which passes null.
    if (user && camera) user->SetActiveCamera(camera);
}

void ResetCurrentUserActiveCamera(Call&)
{
    if (GamePlayer* user = CurrentUser()) user->SetActiveCamera(nullptr);
}

void GetCurrentUserMainObject(Call& call)
{
    GamePlayer* user = CurrentUser();
    call.PutNewHandle(AIScriptHost::kHandleObject, user ? user->GetMainObject() : nullptr);
}

// ---- the viewport: the main render target's surface and viewport, and the display

typedef AIScriptAPI_Application::Viewport Viewport;

// Width over height of the viewport as the user sees it. With a surface of 1920 by 1080, viewport
// fractions 0.5 and 1 and an aspect factor of 1, this is 960 / 1080, about 0.889; on a display
// turned a quarter it is the inverse, 1.125.
void GetCurrentUserViewportAspectRatio(Call& call)
{
    if (!CurrentUser()) return call.PutNumber(0.0f);
    const Viewport v = AIScriptAPI_Application::GetMainViewport();
    // An empty surface answers 1 here, which also keeps a zero surface height out of the division
    // below.
    if (v.surfaceWidth == 0.0f || v.surfaceHeight == 0.0f) return call.PutNumber(1.0f);
    // The viewport's width and height are fractions of the surface, so each is multiplied by its
    // surface side to get pixels. A height of 0 or less gives 1 instead of a division by zero.
    float r = v.height > 0.0f ? (v.surfaceWidth * v.width) / (v.height * v.surfaceHeight) : 1.0f;
    r *= v.aspectFactor;
    // The size of the ratio is tested without its sign, so a tiny negative one gives 0 as well and
    // not a huge inverse.
    if (v.IsRotated()) r = (r < 0.0f ? -r : r) < kSmallestRatio ? 0.0f : 1.0f / r;
    call.PutNumber(r);
}

void GetCurrentUserViewportWidth(Call& call)
{
    if (!CurrentUser()) return call.PutNumber(0.0f);
    const Viewport v = AIScriptAPI_Application::GetMainViewport();
    // On a turned display the surface's height runs along the user's width: a full viewport on a
    // 1920 by 1080 surface is then 1080 wide.
    call.PutNumber(v.IsRotated() ? v.surfaceHeight * v.height : v.surfaceWidth * v.width);
}

void GetCurrentUserViewportHeight(Call& call)
{
    if (!CurrentUser()) return call.PutNumber(0.0f);
    const Viewport v = AIScriptAPI_Application::GetMainViewport();
    // The counterpart of the width: the two must exchange sides under the same condition, or a
    // script would get the same side twice.
    call.PutNumber(v.IsRotated() ? v.surfaceWidth * v.width : v.surfaceHeight * v.height);
}

// The game's screenshot at the size asked, given in the display's own orientation: the sides
// are exchanged for a display turned a quarter.
bool SaveViewport(Call& call, bool toTexture)
{
    Game* game = CurrentGame();
    if (!game) return false;
    const char* name   = call.GetText(0);
    // Only the low 16 bits of each side are kept, so 65537 arrives as 1.
    uint16_t    width  = uint16_t(call.GetUnsigned(1));
    uint16_t    height = uint16_t(call.GetUnsigned(2));
    // The script gives the size as the user sees the picture, while the game takes it along the
    // surface's sides: 1080 by 1920 is passed on as 1920 by 1080.
    if (AIScriptAPI_Application::GetMainViewport().IsRotated())
    {
        const uint16_t t = width;
        width            = height;
        height           = t;
    }
    return game->SaveViewportToTexture(String(name ? name : ""), toTexture, width, height);
}

void SaveCurrentUserViewportToTexture(Call& call) { call.PutBoolean(SaveViewport(call, true)); }

// Shares SaveViewport with the texture entry but drops the result, so the script is not told of a
// failure.
void SaveCurrentUserScreen(Call& call) { SaveViewport(call, false); }

// ---- the current user's environment (the user package's operations on the current user;
// the entries that return nothing drop their results)

typedef AIScriptAPI_User Env;

void GetCurrentUserEnvironmentVariableCount(Call& call) { Env::PutEnvironmentVariableCount(call, CurrentUser()); }
void GetCurrentUserEnvironmentVariableNameAt(Call& call) { Env::PutEnvironmentVariableNameAt(call, CurrentUser(), 0); }
void SetCurrentUserEnvironmentVariable(Call& call)
{
    // The message names this entry because the shared operation takes its text from the caller.
    // The 0 is the position of the first argument it reads.
    Env::SetEnvironmentVariable(call, CurrentUser(), 0, "application.setCurrentUserEnvironmentVariable : invalid variable type.");
}
void GetCurrentUserEnvironmentVariable(Call& call) { Env::PutEnvironmentVariable(call, CurrentUser(), 0); }
void UnsetCurrentUserEnvironmentVariable(Call& call) { Env::UnsetEnvironmentVariable(call, CurrentUser(), 0); }
void ClearCurrentUserEnvironment(Call&) { Env::ClearEnvironment(CurrentUser()); }
void SaveCurrentUserEnvironment(Call& call) { call.PutBoolean(Env::SaveEnvironment(CurrentUser())); }
// Name, title and description go through one text operation; the last argument chooses which of
// them is written.
void SetCurrentUserEnvironmentName(Call& call) { Env::SetEnvironmentText(call, CurrentUser(), 0, Env::kEnvironmentName); }
void GetCurrentUserEnvironmentName(Call& call) { Env::PutEnvironmentText(call, CurrentUser(), Env::kEnvironmentName); }
void SetCurrentUserEnvironmentTitle(Call& call) { Env::SetEnvironmentText(call, CurrentUser(), 0, Env::kEnvironmentTitle); }
void SetCurrentUserEnvironmentDescription(Call& call) { Env::SetEnvironmentText(call, CurrentUser(), 0, Env::kEnvironmentDescription); }
void LoadCurrentUserEnvironment(Call& call) { call.PutBoolean(Env::LoadEnvironment(call, CurrentUser(), 0)); }
void GetCurrentUserEnvironmentVariableStatus(Call& call) { Env::PutEnvironmentVariableStatus(call, CurrentUser(), 0); }
// Saving and loading share one operation, and its last argument gives the direction: false saves,
// true loads.
void SaveCurrentUserEnvironmentVariable(Call& call) { Env::SaveEnvironmentVariable(call, CurrentUser(), 0, false); }
void LoadCurrentUserEnvironmentVariable(Call& call) { Env::SaveEnvironmentVariable(call, CurrentUser(), 0, true); }

// The address is the game's: no current user is needed.
void SetCurrentUserEnvironmentURL(Call& call)
{
    const char* url = call.GetText(0);
    if (Game* game = CurrentGame()) game->SetEnvironmentURL(String(url ? url : ""));
}

void GetCurrentUserEnvironmentURL(Call& call)
{
    Game* game = CurrentGame();
    call.PutString(game ? game->GetEnvironmentURL().Chars() : "");
}

// The storage layer's answers; none of them looks at the user or the game.
void CheckCurrentUserEnvironmentLocalStorageDevice(Call& call) { call.PutBoolean(StorageManager::CheckDevice()); }
void CheckCurrentUserEnvironmentLocalStorageSpace(Call& call) { call.PutBoolean(StorageManager::CheckSpace()); }
void CheckCurrentUserEnvironmentLocalStorageWriteAccess(Call& call) { call.PutBoolean(StorageManager::CheckWriteAccess()); }
void CheckCurrentUserEnvironmentLocalStorageExistence(Call& call) { call.PutBoolean(StorageManager::CheckExistence()); }
void CheckCurrentUserEnvironmentLocalStorageValidity(Call& call) { call.PutBoolean(StorageManager::CheckValidity()); }
void CloseCurrentUserEnvironmentLocalStorageDevice(Call&) { StorageManager::CloseDevice(); }

// ---- frame times

void GetLastFrameTime(Call& call)
{
    Game* game = CurrentGame();
    call.PutNumber(game ? game->GetLastFrameTime() : 0.0f);
}

void GetTotalFrameTime(Call& call)
{
    Game* game = CurrentGame();
    call.PutNumber(game ? game->GetTotalFrameTime() : 0.0f);
}

void GetAverageFrameTime(Call& call)
{
    Game* game = CurrentGame();
    call.PutNumber(game ? game->GetAverageFrameTime() : 0.0f);
}

void SetMinFrameTime(Call& call)
{
    if (Game* game = CurrentGame()) game->SetMinFrameTime(call.GetNumber(0));
}

void SetMaxFrameTime(Call& call)
{
    if (Game* game = CurrentGame()) game->SetMaxFrameTime(call.GetNumber(0));
}

void ResetTotalFrameTime(Call& call)
{
    if (Game* game = CurrentGame()) game->ResetTotalFrameTime(call.GetNumber(0));
}

void ResetAverageFrameTime(Call& call)
{
    if (Game* game = CurrentGame()) game->ResetAverageFrameTime(call.GetUnsigned(0));
}

void GetFrameTimeFactor(Call& call)
{
    Game* game = CurrentGame();
    // The neutral factor is 1, not 0, so a script that multiplies by it without a game leaves its
    // values unchanged.
    call.PutNumber(game ? game->GetFrameTimeFactor() : 1.0f);
}

void SetFrameTimeFactor(Call& call)
{
    if (Game* game = CurrentGame()) game->SetFrameTimeFactor(call.GetNumber(0));
}

void SetUseAverageFrameTime(Call& call)
{
    if (Game* game = CurrentGame()) game->SetUseAverageFrameTime(call.GetBoolean(0));
}

void GetUseAverageFrameTime(Call& call)
{
    Game* game = CurrentGame();
    call.PutBoolean(game && game->IsUsingAverageFrameTime());
}

// ---- the audio listener

void SetAudioListenerObject(Call& call)
{
    Game* game = CurrentGame();
    if (!game) return call.PutBoolean(false);
    // Anything but a valid object handle clears the listener.
    game->SetAudioListenerObject(call.GetObject(0));
    // True says only that there is a game; it is also the answer when the call has just cleared
    // the listener.
    call.PutBoolean(true);
}

void GetAudioListenerObject(Call& call)
{
    Game* game = CurrentGame();
    call.PutNewHandle(AIScriptHost::kHandleObject, game ? game->GetAudioListenerObject() : nullptr);
}

// ---- kept, loaded and referenced resources and models

// A resource kind is used whole: 257 is no kind, although the game's own lists keep a byte.
bool IsResourceKind(uint32_t kind) { return kind >= 1 && kind <= kResourceTypeLast; }

void ForceModelToStayLoaded(Call& call)
{
    Game*       game = CurrentGame();
    const char* name = call.GetText(0);
    // The model factory refuses a name that leads outside the data folder.
    if (game && name) game->ForceModelToStayLoaded(String(name), call.GetBoolean(1));
}

void ForceResourceToStayLoaded(Call& call)
{
    Game*          game = CurrentGame();
    const char*    name = call.GetText(0);
    const uint32_t kind = call.GetUnsigned(1);
    // The range test has to come before the cast to a byte, which would turn 257 into kind 1.
    if (game && name && IsResourceKind(kind)) game->ForceResourceToStayLoaded(uint8_t(kind), String(name), call.GetBoolean(2));
}

void IsModelLoaded(Call& call)
{
    ObjectModelFactory* factory = Kernel::GetInstance().GetObjectModelFactory();
    const char*         name    = call.GetText(0);
    // The lookup is the last condition, so it runs only with a game, a factory and a name.
    call.PutBoolean(CurrentGame() && factory && name && factory->FindModel(String(name)) != nullptr);
}

void IsResourceLoaded(Call& call)
{
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    const char*      name    = call.GetText(0);
    const uint32_t   kind    = call.GetUnsigned(1);
    call.PutBoolean(CurrentGame() && factory && name && IsResourceKind(kind) && factory->FindResource(kind, String(name)) != nullptr);
}

// The name split at its last '/': the folder part keeps its '/'.
void SplitName(const char* name, String& folder, String& file)
{
    // The name must not be null, since strrchr reads it; both callers test it first.
    const char* slash = std::strrchr(name, '/');
    // In "Shared/Hero" the slash is at 6, so the first 7 characters, "Shared/", are the folder and
    // "Hero" the file. A name without a slash has an empty folder.
    folder            = slash ? String::Left(String(name), uint32_t(slash - name + 1)) : String();
    file              = String(slash ? slash + 1 : name);
}

bool IsInPaks(const String& path)
{
    // Without a file manager, no file counts as packed.
    FileManager* files = Kernel::GetInstance().GetFileManager();
    return files && files->IsFileInPaks(path) != 0;
}

// A model counts as referenced if the game lists the given name or if its file lies in the packs.
// The list is asked first, which spares building a path when it already answers.
void IsModelReferenced(Call& call)
{
    Game*       game = CurrentGame();
    const char* name = call.GetText(0);
    if (!game || !name) return call.PutBoolean(false);
    const String given(name);
    if (game->IsModelReferenced(given)) return call.PutBoolean(true);
    ObjectModelFactory* factory = Kernel::GetInstance().GetObjectModelFactory();
    String              folder, file;
    SplitName(name, folder, file);
    // The models folder goes between the name's own folder and its file: with "Models/",
    // "Shared/Hero" becomes the data path followed by "Shared/Models/Hero.mdo".
    String path(Kernel::GetInstance().GetDataPath());
    path.Append(folder);
    // The default folder keeps the pack lookup working when there is no model factory.
    path.Append(factory ? factory->GetFolder() : String("Models/"));
    path.Append(file);
    path.Append(".mdo");
    call.PutBoolean(IsInPaks(path));
}

void IsResourceReferenced(Call& call)
{
    Game*          game = CurrentGame();
    const char*    name = call.GetText(0);
    const uint32_t kind = call.GetUnsigned(1);
    if (!game || !name) return call.PutBoolean(false);
    const String given(name);
    // This test is wider than IsResourceKind: the game's list is asked about any number that fits
    // a byte, 0 included. A larger one is kept out because the cast would change it into another
    // kind.
    if (kind <= 0xFF && game->IsResourceReferenced(uint8_t(kind), given)) return call.PutBoolean(true);
    // From here on the kind selects a folder and extensions, so a number outside the known kinds
    // has to stop here.
    if (!IsResourceKind(kind)) return call.PutBoolean(false);
    String folder, file;
    SplitName(name, folder, file);
    String base(Kernel::GetInstance().GetDataPath());
    base.Append(folder);
    base.Append(ResourceFactory::GetResourcesFolder());
    base.Append(ResourceFactory::GetTypeFolder(kind));
    base.Append(file);
    base.AppendChar('.');
    // A kind can have several file extensions. Each is tried on a fresh copy of the base path,
    // which already ends in '.', and the first file found in the packs settles the answer.
    for (uint32_t i = 0; i < ResourceFactory::GetTypeExtensionCount(kind); ++i)
    {
        String path(base);
        path.Append(ResourceFactory::GetTypeExtension(kind, i));
        if (IsInPaks(path)) return call.PutBoolean(true);
    }
    call.PutBoolean(false);
}

// No property is read back; a texture is loaded (and let go) all the same.
void GetResourceProperty(Call& call)
{
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    const char*      name    = call.GetText(0);
    // Other kinds load nothing. Release gives back the reference that GetResource handed out, so
    // the call does not keep the texture alive.
    if (CurrentGame() && factory && name && call.GetUnsigned(1) == kResourceTypeTexture)
        if (Resource* texture = factory->GetResource(kResourceTypeTexture, String(name))) texture->Release();
    call.PutNil();
}

void GetLoadedResourceCount(Call& call)
{
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    const uint32_t   kind    = call.GetUnsigned(0);
    call.PutUnsigned(CurrentGame() && factory && IsResourceKind(kind) ? factory->CountNamed(kind) : 0);
}

void GetLoadedModelCount(Call& call)
{
    ObjectModelFactory* factory = Kernel::GetInstance().GetObjectModelFactory();
    call.PutUnsigned(CurrentGame() && factory ? factory->GetModelCount() : 0);
}

// ---- options

// How an option's word reads as a number: the bits of a float, a signed or an unsigned integer.
enum OptionValueKind { kOptionFloat, kOptionSigned, kOptionUnsigned };

// SetOption and GetOption both choose their conversion here, so a value is read back as the type
// it was stored as. An option that is not listed counts as unsigned; a new float option must be
// added, or its bits would be handed to scripts as an integer.
OptionValueKind KindOfOption(uint32_t option)
{
    switch (option)
    {
    case Game::kOptionTexturesMipmapBias:
    case Game::kOptionStereoscopic3DSeparation:
    case Game::kOptionStereoscopic3DConvergence:
    case Game::kOptionDynamicShadowsDepthBias: return kOptionFloat;
    case Game::kOptionNetworkStreams: return kOptionSigned;
    default: return kOptionUnsigned;
    }
}

void SetOption(Call& call)
{
    Game* game = CurrentGame();
    if (!game) return;
    const uint32_t option = call.GetUnsigned(0);
    uint32_t       word   = 0;
    switch (KindOfOption(option))
    {
    case kOptionFloat:
    {
        const float value = call.GetNumber(1);
        // Copies the bits without converting the value: 0.5 is stored as 0x3F000000, where a cast
        // would store 0.
        std::memcpy(&word, &value, sizeof(word));
        break;
    }
    // A negative number keeps its bits, so -1 is stored as 0xFFFFFFFF and GetOption's cast back to
    // signed gives -1 again.
    case kOptionSigned: word = uint32_t(call.GetSigned(1)); break;
    case kOptionUnsigned: word = call.GetUnsigned(1); break;
    }
    // Numbers past the table have no slot: the game ignores them.
    game->SetOption(option, word, true);
}

void GetOption(Call& call)
{
    Game* game = CurrentGame();
    if (!game) return call.PutNumber(0.0f);
    const uint32_t option = call.GetUnsigned(0);
    const uint32_t word   = game->GetOption(option);
    switch (KindOfOption(option))
    {
    case kOptionFloat:
    {
        float value;
        // The reverse of the copy in SetOption: the word's bits become the float again.
        std::memcpy(&value, &word, sizeof(value));
        return call.PutNumber(value);
    }
    case kOptionSigned: return call.PutSigned(int32_t(word));
    case kOptionUnsigned: return call.PutUnsigned(word);
    }
}

// ---- overlay movies

const char* const kOutsideMovieWarning = "application.playOverlayExternalMovie : '%s' is outside the game's folders, not played";

// Ends the overlay that plays, as a movie that cannot be played would.
bool RefuseOverlay(Game& game)
{
    // A kept movie name is the sign that an overlay plays, the same test that
    // IsOverlayMoviePlaying makes.
    if (!game.GetOverlayMovieName().IsEmpty()) game.StopOverlayMovie();
    return false;
}

// A script reaches only files of the game's own folders: the kernel's data path, under which
// relative paths are taken, and the game's data folder. Every player of the overlay gets the
// file as "file://" and its absolute path, so one file has one name whatever its spelling.
void PlayOverlayExternalMovie(Call& call)
{
    Game* game = CurrentGame();
    if (!game) return call.PutBoolean(false);
    // The argument's type is tested as well, so only a real string is taken as a path; anything
    // else ends up refused like an empty one.
    const char* path = call.GetArgumentType(0) == VekX::AIVariable::kArgumentString ? call.GetText(0) : nullptr;
    if (!path || !*path) return call.PutBoolean(RefuseOverlay(*game));
    // The data path comes first and the game's folder second, so that a count of 1 in the call
    // below leaves out an empty game folder.
    const String folders[] = {Kernel::GetInstance().GetDataPath(), game->GetDataFolder()};
    String       resolved;
    // A name that leads nowhere is refused like one that leads out: the script learns nothing
    // of what lies outside.
    if (FileUtils::ResolveFileInside(String(path), folders, folders[1].IsEmpty() ? 1 : 2, resolved) != FileUtils::kInsideReadDone)
    {
        // Logs the path as the script gave it, not what it resolved to.
        Log::WarningF(kLogChannelScripting, kOutsideMovieWarning, path);
        return call.PutBoolean(RefuseOverlay(*game));
    }
    // Built from the resolved path, so the file that is played is the one that was checked.
    String url(FileUtils::kFileScheme);
    url.Append(resolved);
    call.PutBoolean(game->PlayOverlayExternalMovie(url));
}

// The name as given: a movie resource of the game's, without the running model's folder.
void PlayOverlayMovie(Call& call)
{
    Game*       game = CurrentGame();
    const char* name = call.GetText(0);
    call.PutBoolean(game && game->PlayOverlayMovie(String(name ? name : "")));
}

void StopOverlayMovie(Call&)
{
    if (Game* game = CurrentGame()) game->StopOverlayMovie();
}

void IsOverlayMoviePlaying(Call& call)
{
    Game* game = CurrentGame();
    call.PutBoolean(game && !game->GetOverlayMovieName().IsEmpty());
}

// ---- restart, quit and native plug-ins

// Both only ask: the game acts at its next update, after the running call has returned.
void Restart(Call&)
{
    if (Game* game = CurrentGame()) game->SetRestartRequest();
}

void Quit(Call&)
{
    if (Game* game = CurrentGame()) game->SetQuitRequest();
}

void IsPluginRegistered(Call& call)
{
    Game*       game = CurrentGame();
    const char* name = call.GetText(0);
    call.PutBoolean(game && name && game->IsNativePluginRegistered(String(name)));
}

void RegisterNativePlugin(Call& call)
{
    Game*       game = CurrentGame();
    const char* name = call.GetText(0);
    call.PutBoolean(game && name && game->RegisterNativePlugin(String(name)));
}
} // namespace

// Gathers the main target's size and the display's rotation and pixel aspect in one value. Without
// a target or a device the fields concerned keep the defaults of Viewport, so callers need no null
// tests of their own.
AIScriptAPI_Application::Viewport AIScriptAPI_Application::GetMainViewport()
{
    Viewport         v;
    Kernel&          kernel = Kernel::GetInstance();
    GFXRenderTarget* target = kernel.GetMainRenderTarget();
    if (target)
    {
        v.hasTarget     = true;
        v.surfaceWidth  = float(target->GetSurfaceWidth());
        v.surfaceHeight = float(target->GetSurfaceHeight());
        // Elements 2 and 3 are the viewport's width and height as fractions of the surface;
        // callers multiply them by the surface's sides.
        v.width         = target->m_viewport[2];
        v.height        = target->m_viewport[3];
    }
    if (GFXDevice* device = kernel.GetGFXDevice())
    {
        v.rotation     = device->GetViewportRotation();
        v.aspectFactor = device->GetPixelAspectRatio();
    }
    return v;
}

// Finds a scene by name for both changing and preloading; null for a null name or one the game
// does not have.
Scene* AIScriptAPI_Application::FindScene(Game& game, const char* name)
{
    if (!name) return nullptr;
    const String given(name);
    // A name with a folder part is added to the game's references before the lookup below, so that
    // the scene can be found there. A plain name, or a path that fails the check, is only looked
    // up.
    if (std::strchr(name, '/') && FileUtils::IsSafeRelativePath(given)) game.AddSceneReference(given, kScriptSceneReferenceFlags);
    // Scenes are keyed by the CRC32 of the whole name, folder part included.
    return game.GetScene(CRC32::ComputeString(name, 0));
}

// Reads two optional arguments, a table of model names and, after it, the files per frame. Without
// them the list is empty and the rate is 1.
void AIScriptAPI_Application::ReadPreloadingRequest(Call& call, int tableIndex, Array<String>& names, uint32_t& filesPerFrame)
{
    // Both outputs are reset first, so nothing the caller had in them survives a call without
    // these arguments.
    names.RemoveAll(false);
    filesPerFrame = 1;
    if (call.GetArgumentCount() > tableIndex)
        if (const auto* table = static_cast<AIVariable::Table*>(call.GetTarget(tableIndex, AIScriptHost::kHandleTable)))
            for (uint32_t i = 0; i < table->GetCount(); ++i)
            {
                const AIVariable& item = (*table)[i];
                // Entries that are not strings are skipped and do not fail the request.
                if (item.GetType() != AIVariable::kTypeString) continue;
                const String name(item.GetStringText());
                bool         taken = false;
                // A name already taken is not added again, and the order of first appearance is
                // kept: A, B, A gives A, B. The search is linear, so its cost grows with the
                // square of the number of names.
                for (uint32_t j = 0; j < names.GetCount() && !taken; ++j) taken = names[j] == name;
                if (!taken) names.Add(name);
            }
    if (call.GetArgumentCount() > tableIndex + 1)
    {
        const float n = call.GetNumber(tableIndex + 1);
        // The limit is compared as a float before any cast, because casting a float too large for
        // the integer is undefined. So 1000 gives 255 and 2.7 gives 2, while 0.5, a negative
        // number or NaN leaves the rate at 1.
        if (n >= float(kMostFilesPerFrame)) filesPerFrame = kMostFilesPerFrame;
        else if (n > 1.0f) filesPerFrame = uint32_t(n);
    }
}

// Moves the user to the named scene, loading it if needed. On failure the user ends up with no
// scene and does not stay in the old one.
bool AIScriptAPI_Application::ChangeUserScene(Game& game, GamePlayer& user, const char* name, const String& message, const char* url)
{
    Scene* scene = FindScene(game, name);
    // Where the name leads already, nowhere included.
    if (scene == user.GetScene()) return true;
    // Logged after the test above, so asking for the present scene leaves no trace in the log.
    Log::Message(kLogChannelScripting, message.Chars());
    // Must come before SetScene: until then GetSceneID still names the scene being left, whose
    // unloading is to be checked.
    if (user.GetScene()) game.QueueSceneUnloadCheck(user.GetSceneID());
    // Load is called only for a scene that is not loaded yet; a missing scene and a failed load
    // end the same way.
    if (!scene || !(scene->IsLoaded() || scene->Load()))
    {
        user.SetScene(nullptr);
        return false;
    }
    user.SetScene(scene);
    // A null url keeps the terrain's address, while an empty one replaces it. A scene without
    // terrain ignores the url.
    if (url && scene->GetTerrain()) scene->GetTerrain()->SetStreamingURL(String(url));
    return true;
}

// Starts loading the named scene ahead of time without moving the user there. The table and the
// rate are expected right after the name, at nameIndex + 1 and nameIndex + 2.
bool AIScriptAPI_Application::StartUserScenePreloading(Call& call, Game& game, GamePlayer& user, int nameIndex, const char* messageFormat)
{
    const char* name  = call.GetText(nameIndex);
    Scene*      scene = FindScene(game, name);
    // Also covers a null name, for which FindScene gives null, so the name logged below is a real
    // string.
    if (!scene) return false;
    // The user's present scene needs no preloading and counts as success, without reading the
    // other arguments.
    if (scene == user.GetScene()) return true;
    Array<String> models;
    uint32_t      filesPerFrame = 1;
    ReadPreloadingRequest(call, nameIndex + 1, models, filesPerFrame);
    if (!user.StartScenePreloading(scene, models, filesPerFrame)) return false;
    // Logged only once the preloading has really started.
    Log::MessageF(kLogChannelScripting, messageFormat, name);
    return true;
}

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_ApplicationRecords.h"
