#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/RefCounted.h"
#include "EngineCore/LowLevel/Core/String.h"

class AIController;
class HUDTree;
class Game;
class Object;
class Scene;

// One user of a game: its view (viewport, cameras, scene), its HUD and how it is drawn. A
// local user's AI, HUD and view run in this process; a remote one mirrors a peer's user.
// Shared by reference count: the game's users table holds one, and the game's update holds
// another while it runs the user's AI, scene and HUD.
class GamePlayer : public RefCounted
{
public:
    enum : uint32_t
    {
        kFlagRemote           = 0x2,
        // The diffusion list changed since it was last announced to the network.
        kFlagDiffusionChanged = 0x4,
        kFlagRenderingEnabled = 0x8,
    };

    typedef HashTable<String, AIVariable, kMemoryTagAI> Environment;
    // Status of an environment variable while it is stored or fetched.
    enum : uint16_t
    {
        kEnvironmentStatusReady       = 0,
        kEnvironmentStatusNotFound    = 1,
        kEnvironmentStatusLoadPending = 2,
        kEnvironmentStatusSavePending = 3,
    };

    static constexpr uint8_t kDefaultRenderPriority = 127;
    // Clear modes: the view is cleared before it is drawn, or drawn over what is there (any
    // other value acts as the second).
    static constexpr uint8_t kClearModeDefault = 0;
    static constexpr uint8_t kClearModeNothing = 1;

    GamePlayer();
    ~GamePlayer() override;
    GamePlayer(const GamePlayer&) = delete;
    GamePlayer& operator=(const GamePlayer&) = delete;

    VEK_REFCOUNTED_RELEASE(GamePlayer)

    // The owning game (not counted); set by the game that creates the user.
    Game* GetGame() const { return m_game; }
    void  SetGame(Game* game) { m_game = game; }
    // A change of these re-sorts the game's users; the same value again does nothing.
    void  SetLocal(bool local);

    uint32_t GetFlags() const { return m_flags; }
    void     SetFlags(uint32_t flags) { m_flags = flags; }
    bool     IsRenderingEnabled() const { return (m_flags & kFlagRenderingEnabled) != 0; }
    void     EnableRendering(bool enable);
    bool     IsLocal() const { return (m_flags & kFlagRemote) == 0; }
    bool     IsRemote() const { return !IsLocal(); }

    // Left, bottom, width, height as fractions of the render target; (0, 0, 1, 1) at creation.
    const float* GetViewport() const { return m_viewport; }
    // Copies the four values; none restores (0, 0, 1, 1).
    void         SetViewport(const float* rect);
    // 0 clears the view before drawing it.
    uint8_t GetClearMode() const { return m_clearMode; }
    void    SetClearMode(uint8_t mode) { m_clearMode = mode; }
    uint8_t GetDisplay() const { return m_display; }
    void    SetDisplay(uint8_t display);
    uint8_t GetRenderPriority() const { return m_renderPriority; }
    void    SetRenderPriority(uint8_t priority);

    Scene*   GetScene() const { return m_scene; }
    // Forgets the scene being preloaded; then, for another scene than the current one, leaves
    // the current scene (its objects deactivated when no local user is left in it) and enters
    // the new one with the main object and main camera, rebuilding the scene's user set and
    // telling the other local users there; the game's scene-changed hook hears of every real
    // change, last. None leaves the scene.
    void     SetScene(Scene* scene);
    // Starts streaming a scene in before the user enters it: true at once for the scene
    // already preloading for the user, false for the user's current scene; otherwise the
    // previous preloading is abandoned and the scene's own preloading answers.
    bool     StartScenePreloading(Scene* scene, const Array<String>& additionalModelNames, uint32_t maxFilesPerFrame);
    // Share of the preloading done (0 to 1, 1 once the scene is loaded); -1 when the user
    // preloads nothing.
    float    GetScenePreloadingStatus() const;
    // The scene being preloaded for the user (not counted; the game's scenes table holds it).
    Scene*   GetPreloadingScene() const { return m_preloadingScene; }
    // The frame's scene user bookkeeping, called for every local user with notify, then for
    // every local user without: with notify the user's AI hears who entered and left its
    // scene since the set was last brought up to date; without, the set is brought up to date.
    void     SyncSceneUsers(bool notify);
    // Rebuilds the scene's user set from the users' scene identifiers and posts the user's
    // arrival to the other local users in the scene.
    void     NotifySceneEnter();
    // The identifier of the user's scene (a remote user's is the one its peer announced); 0
    // when in none.
    uint32_t GetSceneID() const { return m_sceneID; }
    void     SetSceneID(uint32_t id) { m_sceneID = id; }
    // Each setter keeps one reference on the object it holds and releases the one it replaces.
    Object*  GetMainObject() const { return m_mainObject; }
    void     SetMainObject(Object* object);
    Object*  GetMainCamera() const { return m_mainCamera; }
    // Only a camera is held; anything else leaves none.
    void     SetMainCamera(Object* camera);
    Object*  GetActiveCamera() const { return m_activeCamera; }
    void     SetActiveCamera(Object* camera);
    // An object being destroyed: the user's AI (and its main camera's) forget it.
    void     ClearObjectReferences(const Object* object);
    // The camera the user sees through: the active camera, else the main camera.
    Object*  GetViewCamera() const { return m_activeCamera ? m_activeCamera : m_mainCamera; }
    // The object the user's local sounds come from (any kind), with its reference distance and
    // rolloff factor (1 at creation; a negative value is stored as 0).
    Object*  GetLocalSoundSourceObject() const { return m_soundSource; }
    void     SetLocalSoundSourceObject(Object* object);
    float    GetLocalSoundSourceReferenceDistance() const { return m_soundSourceReferenceDistance; }
    void     SetLocalSoundSourceReferenceDistance(float distance);
    float    GetLocalSoundSourceRolloffFactor() const { return m_soundSourceRolloffFactor; }
    void     SetLocalSoundSourceRolloffFactor(float factor);
    // A number native plug-ins keep on the user through the script API; nothing else reads it.
    float    GetNativeNumber() const { return m_nativeNumber; }
    void     SetNativeNumber(float value) { m_nativeNumber = value; }
    // The user's HUD, made with the user; null only when it could not be allocated.
    HUDTree* GetHUDTree() { return m_hudTree; }
    HUDTree* CreateHUDTree();

    uint32_t GetUserID() const { return m_userId; }
    // The user's AI models (null only when it could not be made).
    AIController* GetAIController() const { return m_aiController; }
    void     SetUserID(uint32_t userId) { m_userId = userId; }

    // The user's environment: a name and named script values, each with a status.
    const String&      GetEnvironmentName() const { return m_environmentName; }
    void               SetEnvironmentName(const String& name) { m_environmentName.Assign(name); }
    const Environment& GetEnvironment() const { return m_environment; }
    uint32_t           GetEnvironmentVariableCount() const { return m_environment.GetCount(); }
    // Finds or adds (nil, status ready) the variable of that name; null when it cannot be added.
    AIVariable* SetEnvironmentVariable(const String& name);
    // The variable of that name, or null; nothing is added.
    AIVariable*       FindEnvironmentVariable(const String& name) { return m_environment.Get(name); }
    const AIVariable* FindEnvironmentVariable(const String& name) const { return m_environment.Get(name); }
    // Stores a copy of value under name, adding or replacing it; the status is kept, or
    // given for a new variable.
    bool        PutEnvironmentVariable(const String& name, const AIVariable& value, uint16_t status);
    void        RemoveEnvironmentVariableAt(uint32_t index);
    void        ClearEnvironment();
    // The status of a variable; false when there is no such variable.
    bool GetEnvironmentVariableStatus(const String& name, uint16_t& status) const;
    bool SetEnvironmentVariableStatus(const String& name, uint16_t status);

    // ---- voice over the network ----
    // The users that hear this user's voice, without duplicates. Every change sets
    // kFlagDiffusionChanged, which the session clears once it sent the list.
    const Array<uint32_t, kMemoryTagNetwork>& GetDiffusionList() const { return m_diffusionList; }
    void EmptyDiffusionList();
    // The list goes whole to the network in one control packet after each change: a bound
    // keeps that packet far below what a receiver accepts.
    static constexpr uint32_t kMaxDiffusionUsers = 65536;
    // True also when already listed; false when the list is full or cannot grow.
    bool AddToDiffusionList(uint32_t userId);
    // Replaces the list with the identifiers given, each listed once at its first place, in
    // time n log n (a peer sends its whole list at once). False when memory runs out: the
    // list is then unchanged, or short when the copy found no room.
    bool SetDiffusionList(const uint32_t* userIds, uint32_t count);
    // An absent identifier changes nothing.
    void RemoveFromDiffusionList(uint32_t userId);
    bool IsInDiffusionList(uint32_t userId) const
    {
        return m_diffusionList.Find(userId) != Array<uint32_t, kMemoryTagNetwork>::kInvalidIndex;
    }
    // Appends what the sound device's microphone captured (all of it, which empties the
    // device's buffer) with its codec and rate. False while the microphone is not active or
    // has captured nothing.
    bool ReadMicrophoneData(Buffer& out, uint8_t& codec, uint16_t& rate);
    // Captured voice waiting to be sent: the capture appends, the network takes it all once
    // per frame with its channel count (codec byte) and rate, the local player's with what
    // the microphone coded since. False when there is none.
    bool AppendStreamData(const void* bytes, uint32_t count, uint8_t codec, uint16_t rate);
    bool GetStreamData(Buffer& out, uint8_t& codec, uint16_t& rate);

    // Just before the user's view is drawn: its camera becomes its scene's active camera.
    // Nothing for a remote user, without a scene or without a camera.
    void PrepareRender();

private:
    Game*         m_game;
    AIController* m_aiController;
    uint32_t m_flags;
    uint32_t m_userId;
    String   m_environmentName;
    Environment m_environment;
    HashTable<String, uint16_t, kMemoryTagAI> m_environmentStatus;
    float    m_viewport[4];
    uint8_t  m_clearMode;
    uint8_t  m_display;
    uint8_t  m_renderPriority;
    Scene*   m_scene;
    Scene*   m_preloadingScene;
    uint32_t m_sceneID;
    Object*  m_mainObject;
    Object*  m_mainCamera;
    Object*  m_activeCamera;
    Object*  m_soundSource;
    float    m_soundSourceReferenceDistance;
    float    m_soundSourceRolloffFactor;
    float    m_nativeNumber = 0.0f;
    HUDTree* m_hudTree; // one counted reference
    Array<uint32_t, kMemoryTagNetwork> m_diffusionList;
    Buffer   m_streamData;
    uint8_t  m_streamCodec;
    uint16_t m_streamRate;

    // ---- the environment as a whole: saved, loaded and deleted through the game's host ----
public:
    static constexpr const char* kDefaultEnvironmentName = "Default";
    // The user's environment status while a request waits for the storage service.
    static constexpr uint32_t kEnvironmentIdle          = 0;
    static constexpr uint32_t kEnvironmentLoadPending   = 2;
    static constexpr uint32_t kEnvironmentSavePending   = 3;
    static constexpr uint32_t kEnvironmentDeletePending = 4;
    uint32_t GetEnvironmentStatus() const { return m_environmentRequestStatus; }
    // Each result: 1 succeeded, -1 (or the storage service's own value) failed, 0 while
    // pending or before any request of its kind.
    int32_t  GetEnvironmentSaveResult() const { return m_environmentSaveResult; }
    int32_t  GetEnvironmentLoadResult() const { return m_environmentLoadResult; }
    int32_t  GetEnvironmentDeleteResult() const { return m_environmentDeleteResult; }
    // Free texts for the host.
    const String& GetEnvironmentTitle() const { return m_environmentTitle; }
    void          SetEnvironmentTitle(const String& title) { m_environmentTitle.Assign(title); }
    const String& GetEnvironmentDescription() const { return m_environmentDescription; }
    void          SetEnvironmentDescription(const String& text) { m_environmentDescription.Assign(text); }
    // Sets the variable of that name to a copy of the value (added when missing, keeping its
    // place otherwise) and returns it; null when the table cannot grow.
    AIVariable* LoadEnvironmentFromXML(const String& name, const AIVariable& value);
    // Removes the variable of that name; nothing when absent.
    void        UnsetEnvironmentVariable(const String& name);
    // Save under the current name; load and delete first take the name given. False without a
    // game or its hook (nothing changed), while the storage service is busy, or when the host
    // refuses.
    bool SaveEnvironment();
    bool LoadEnvironment(const String& name);
    bool DeleteEnvironment(const String& name);
    // The host's answer for one variable of the environment; 0 without a game or hook.
    uint32_t SaveEnvironmentVariable(const String& variableName);
    uint32_t LoadEnvironmentVariable(const String& variableName);
    // Completes a request the storage service held pending once it no longer is.
    void UpdateEnvironmentStatus();

private:
    uint32_t m_environmentRequestStatus = kEnvironmentIdle;
    int32_t  m_environmentSaveResult    = 0;
    int32_t  m_environmentLoadResult    = 0;
    int32_t  m_environmentDeleteResult  = 0;
    String   m_environmentTitle;
    String   m_environmentDescription;
    enum class EnvironmentRequest : uint8_t { kSave, kLoad, kDelete };
    bool RequestEnvironment(EnvironmentRequest request);
};
