#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/RefCounted.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Timer.h"

class AIModel;
class AIScriptHost;
class Buffer;
class File;
class GamePlayer;
class MOVMovie;
class NativeLibrary;
class NativePlugin;
class Object;
class ObjectModel;
class Resource;
class Scene;
class ShadowManager;

// A loaded game: its players, scenes and scripts. Shared by reference count; the kernel
// holds the current one, the game factory lists every live one. The kernel's frame pauses,
// resumes, stops, updates and draws it.
class Game : public RefCounted
{
public:
    static constexpr uint32_t kOptionCount = 64;
    // Option slots (the scripts' kOption... constants) that the engine core reads.
    enum : uint32_t
    {
        kOptionFullscreen                    = 0,
        kOptionTexturesQuality               = 1,
        kOptionDynamicShadowsQuality         = 2,
        kOptionDynamicShadowsBufferCount     = 16,
        kOptionDynamicShadowsBufferSize      = 17,
        kOptionDynamicShadowsScreenSpaceBlur = 18,
        kOptionDynamicShadowsPCFSampleCount  = 19,
        kOptionAudioMasterVolume             = 22,
        kOptionTexturesAnisotropyLevel       = 23,
        kOptionTexturesMipmapBias            = 24,
        kOptionAudioSpatializationEnabled    = 55,
        kOptionViewportRotation          = 12,
        kOptionAutomaticVirtualKeyboard  = 13,
        kOptionRenderingEnabled          = 25,
        kOptionStereoscopic3DMode        = 30,
        kOptionStereoscopic3DSeparation  = 31,
        kOptionStereoscopic3DConvergence = 32,
        kOptionUseAntialiasingFilter     = 35,
        kOptionHomeButtonMenuAllowed     = 52,
        kOptionCheckCachedPackFilesIntegrity = 42,
        kOptionMaxJoypadsAllowed         = 53,
        // The largest glyph page of a dynamic font (rounded to a power of two; 0: no limit).
        kOptionMaxDynamicFontSize        = 50,
        // Whether particles turn by their spin; one switch for the whole process.
        kOptionParticlesRotationEnabled  = 51,
        // The rest of the table; slots without a name are stored only.
        kOptionSwapInterval                    = 4,
        kOptionTerrainsQuality                 = 9,
        kOptionNetworkStreams                  = 10,
        kOptionShadersQuality                  = 11,
        kOptionFullscreenWidth                 = 14,
        kOptionFullscreenHeight                = 15,
        kOptionDynamicShadowsConstantSampling  = 20,
        kOptionHardwareOcclusion               = 21,
        kOptionNetworkStreamsUseBrowser        = 26,
        kOptionMaxEventBouncesPerFrame         = 27,
        kOptionPrioritizeEventBounces          = 28,
        kOptionDumpShaders                     = 29,
        kOptionMaxLightmapSize                 = 33,
        kOptionUseSoftParticles                = 34,
        kOptionDynamicShadowsDepthBias         = 36,
        kOptionDynamicShadowsScreenSpaceBlurPassCount         = 37,
        kOptionDynamicShadowsScreenSpaceBlurBufferDownScaleU  = 38,
        kOptionDynamicShadowsScreenSpaceBlurBufferDownScaleV  = 39,
        kOptionUseAutomaticRuntimeBatching     = 40,
        kOptionUseSlopeScaleDepthBias          = 41,
        kOptionDynamicLightingMaxVertexLightsPerPass = 43,
        kOptionDynamicLightingMaxPixelLightsPerPass  = 44,
        kOptionUseLowResolutionParticles       = 45,
        kOptionUseOffscreenRendering           = 46,
        kOptionOffscreenRenderingBufferWidth   = 47,
        kOptionOffscreenRenderingBufferHeight  = 48,
        kOptionOffscreenRenderingBlitToScreen  = 49,
        kOptionNativeStringPoolSize            = 54,
        kOptionNetworkSocketTimeout            = 56,
    };
    // Engine events announced to native plug-ins around the drawing of the users.
    static constexpr uint32_t kPluginEventBeforeRender = 0x7D99BEB9;
    static constexpr uint32_t kPluginEventAfterRender  = 0x5ECCBEF5;
    // ... and around the game's life and each update.
    static constexpr uint32_t kPluginEventStart        = 0x7CBB0AEF;
    static constexpr uint32_t kPluginEventPause        = 0x3458CD8D;
    static constexpr uint32_t kPluginEventResume       = 0x2D9073A7;
    static constexpr uint32_t kPluginEventStop         = 0x1802643E;
    static constexpr uint32_t kPluginEventUpdateBegin  = 0x9791C035;
    static constexpr uint32_t kPluginEventUpdateEnd    = 0x6A05F39A;
    // Asks CreatePlayer for a free user identifier, or for a chosen runtime identifier.
    static constexpr uint32_t kAnyUserID        = 0xFFFFFFFFu;
    static constexpr uint32_t kAnyRuntimeID     = 0x80000000u;
    static constexpr uint32_t kRuntimeIDFlag    = 0x80000000u;

    Game();
    ~Game() override;
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    VEK_REFCOUNTED_RELEASE(Game)

    const String& GetName() const { return m_name; }
    void          SetName(const String& name) { m_name.Assign(name); }
    // The identifier the game file presets for the network and local saves; 0 when none.
    uint32_t      GetPresetIdentifier() const { return m_presetIdentifier; }
    void          SetPresetIdentifier(uint32_t identifier) { m_presetIdentifier = identifier; }

    bool IsRunning() const { return m_running != 0; }
    bool IsPaused() const { return m_paused != 0; }

    // The raw 32-bit word of an option slot (0 past the table); float options hold the
    // bits of their float.
    uint32_t GetOption(uint32_t index) const { return index < kOptionCount ? m_options[index] : 0; }
    // Stores the word (an index past the table changes nothing). With apply, the option-changed
    // hook hears of it first, then the option takes effect where the engine holds its target.
    void     SetOption(uint32_t index, uint32_t value, bool apply = false);

    // The overlay movie that plays over the game's view; empty when none.
    const String& GetOverlayMovieName() const { return m_overlayMovieName; }
    void          SetOverlayMovieName(const String& name) { m_overlayMovieName.Assign(name); }

    // Users by identifier (the table holds one reference on each); GetUsers gives them in
    // ascending identifier. The local users list holds the local ones in that order; the
    // render list the same users in drawing order: ascending display, then descending render
    // priority, then ascending identifier. Both are rebuilt only by SortUsers.
    void SortUsers();
    const Array<GamePlayer*>& GetUsers() const { return m_users.GetValues(); }
    const Array<GamePlayer*>& GetLocalUsers() const { return m_localUsers; }
    // The user of that ID (no reference added), or null; the local user is the one the game
    // makes when it starts.
    GamePlayer* GetPlayer(uint32_t userId) const;
    GamePlayer* GetLocalPlayer() const { return GetPlayer(m_defaultUserId); }
    bool        IsSceneUsedByLocalUser(uint32_t sceneID) const;
    MessageManager& GetMessageManager() { return m_messageManager; }
    // The Lua state of this game's AI models (null when it could not be made).
    AIScriptHost*   GetScriptHost() const { return m_scriptHost; }

    // Host callbacks through which the game stores users' environments and player files;
    // each is a (function, user data) pair, a null function removes it.
    typedef bool (*EnvironmentHook)(GamePlayer* user, const String& name, void* userData);
    typedef bool (*EnvironmentVariableHook)(GamePlayer* user, const String& name, const String& pattern, void* userData);
    typedef bool (*ScreenshotHook)(uint32_t first, const String& fileName, const Buffer& bytes, void* userData);
    void SetEnvironmentSaveHook(EnvironmentHook f, void* userData) { SetHook(m_environmentSave, f, userData); }
    void SetEnvironmentLoadHook(EnvironmentHook f, void* userData) { SetHook(m_environmentLoad, f, userData); }
    void SetEnvironmentDeleteHook(EnvironmentHook f, void* userData) { SetHook(m_environmentDelete, f, userData); }
    void SetEnvironmentVariableSaveHook(EnvironmentVariableHook f, void* userData) { SetHook(m_variableSave, f, userData); }
    void SetEnvironmentVariableLoadHook(EnvironmentVariableHook f, void* userData) { SetHook(m_variableLoad, f, userData); }
    void SetScreenshotHook(ScreenshotHook f, void* userData) { SetHook(m_screenshot, f, userData); }
    // The game's side of those callbacks: false without a host callback.
    bool SaveEnvironment(GamePlayer* user, const String& name) const { return m_environmentSave.f && m_environmentSave.f(user, name, m_environmentSave.userData); }
    bool LoadEnvironment(GamePlayer* user, const String& name) const { return m_environmentLoad.f && m_environmentLoad.f(user, name, m_environmentLoad.userData); }
    bool DeleteEnvironment(GamePlayer* user, const String& name) const { return m_environmentDelete.f && m_environmentDelete.f(user, name, m_environmentDelete.userData); }
    bool SaveEnvironmentVariable(GamePlayer* user, const String& name, const String& pattern) const { return m_variableSave.f && m_variableSave.f(user, name, pattern, m_variableSave.userData); }
    bool LoadEnvironmentVariable(GamePlayer* user, const String& name, const String& pattern) const { return m_variableLoad.f && m_variableLoad.f(user, name, pattern, m_variableLoad.userData); }
    bool StoreScreenshot(uint32_t first, const String& fileName, const Buffer& bytes) const { return m_screenshot.f && m_screenshot.f(first, fileName, bytes, m_screenshot.userData); }
    // Reads back the kernel's main render target, resized (width and height 0: as it is) and
    // turned upright for a rotated display, encodes it by the name's extension (bmp, jpg, tga)
    // and stores it as a texture file through the cache (reloading a loaded texture of the
    // name), or hands it to the screenshot hook. False on any failure, and always without a
    // local user or a screenshot hook.
    bool SaveViewportToTexture(const String& name, bool toTexture, uint16_t width, uint16_t height);
    // ---- the network's side of the game ----
    // Option slot: how users' environments reach the environment server (0 an XML document,
    // otherwise form fields).
    static constexpr uint32_t kOptionDistantEnvironmentSendMethod = 57;
    // Called by a user's scene change with the user and its data.
    typedef void (*SceneChangedHook)(GamePlayer* user, void* userData);
    void SetSceneChangedHook(SceneChangedHook f, void* userData) { SetHook(m_sceneChanged, f, userData); }
    SceneChangedHook GetSceneChangedHook() const { return m_sceneChanged.f; }
    void*            GetSceneChangedHookData() const { return m_sceneChanged.userData; }

    // The user of that identifier (kAnyUserID: the largest free one not above the user count);
    // an identifier in use gives its user and creates nothing. The local user gets the user AI
    // models, the user models' objects as runtime objects (kAnyRuntimeID: the next ones) and the
    // default environment. Null when memory runs out.
    GamePlayer* CreatePlayer(uint32_t userId, uint32_t mainObjectID, uint32_t mainCameraID);
    // Destroys the user's main object and camera and lets the user go; false when no user has
    // the identifier.
    bool        DestroyPlayer(uint32_t userId);
    // Every user, local and remote, each taken out of its scene first.
    void        DestroyAllPlayers();
    // Renumbers a user with its queued messages and scene entry; the local user identifier
    // follows. True also when no user has the old identifier; false when the new one is taken.
    bool        ChangeUserID(uint32_t oldId, uint32_t newId);
    uint32_t    GetDefaultUserID() const { return m_defaultUserId; }
    void        SetDefaultUserID(uint32_t userId) { m_defaultUserId = userId; }
    const Array<GamePlayer*>& GetRenderList() const { return m_renderList; }

    // The running state: Start (also from Resume of a game that was neither running nor
    // paused), Pause of a running game, Resume of a paused or running one, Stop of a running
    // or paused one. Start always leaves the game running.
    virtual bool Start();
    virtual void Pause();
    virtual void Resume();
    virtual void Stop();
    // Back to a fresh game: messages, users, runtime objects, kept models and resources gone,
    // scenes emptied, a new Lua state with the user models registered again. Always true.
    bool         Reset();
    // Served by the next Update: the game stops and starts again, and that update goes on.
    void SetRestartRequest() { m_restartRequested = 1; }
    bool IsRestartRequested() const { return m_restartRequested != 0; }
    // The per-frame update of a running game: the result of the last user AI update that ran,
    // 1 when none ran.
    virtual uint32_t Update();
    // Sends an event without arguments to the AI models of every local user that handle it.
    void     SendApplicationEvent(const char* name);
    // Queues the event with its number arguments for each enabled AI model of the user that
    // handles it as an engine event: sent, or posted with no delay.
    void     SendUserEvent(GamePlayer* user, const char* handler, const float* numbers, uint32_t numberCount, bool post = false);
    // Completed updates since the last reset.
    uint32_t GetFrameCount() const { return m_frameCount; }
    // Measures the frame, sleeps up to the minimum frame time and clamps to the maximum; the
    // result is the frame time of the next update.
    virtual void RegulateFrameTime();
    // Passes an engine event to the game's native plug-ins that accept it.
    virtual void NotifyPlugins(uint32_t event);
    // Registers the native plug-ins the game names with the script host; false when one could
    // not be. UnregisterNativePlugins lets them all go.
    bool RegisterNativePlugins();
    void UnregisterNativePlugins();
    // Gives the user a copy of the game's default environment.
    void CopyEnvironmentTo(GamePlayer* user);

    // ---- users' environments and native plug-ins (Game_Environment.cpp, Game_NativePlugins.cpp) ----
    // Whether the host installed the callback a user's environment request goes through.
    bool HasEnvironmentSaveHook() const { return m_environmentSave.f != nullptr; }
    bool HasEnvironmentLoadHook() const { return m_environmentLoad.f != nullptr; }
    bool HasEnvironmentDeleteHook() const { return m_environmentDelete.f != nullptr; }
    // The environment server's address, kept in the kernel's network session and so shared by
    // every game; empty without a session. Setting it is always accepted.
    const String& GetEnvironmentURL() const;
    bool          SetEnvironmentURL(const String& url);
    // A registered plug-in: its library (null for one linked into the player), the object the
    // library handed over, and its name.
    struct NativePluginEntry
    {
        NativeLibrary* library = nullptr;
        NativePlugin*  plugin  = nullptr;
        String         name;
    };
    // Registers the plug-in of the folder of that name below the plug-in folder; true at once
    // for a name already registered. A name that is empty or could leave the folder ('/', '\',
    // "..") is refused before anything is read.
    bool RegisterNativePlugin(const String& name);
    // Registers the plug-in linked into the player at that place of the static registry.
    bool RegisterStaticNativePlugin(uint32_t index);
    // Reads a plug-in's manifest: on success the plug-in's name and its library's file name.
    bool ReadNativePluginManifest(const String& manifestPath, String& name, String& library) const;
    bool IsNativePluginRegistered(const String& name) const { return m_nativePlugins.Get(name) != nullptr; }
    const HashTable<String, NativePluginEntry>& GetNativePlugins() const { return m_nativePlugins; }
    // The data path's "Plugins/" when the game was made.
    const String& GetNativePluginFolder() const { return m_nativePluginFolder; }

    float GetLastFrameTime() const { return m_lastFrameTime; }
    float GetAverageFrameTime() const { return m_averageFrameTime; }
    float GetTotalFrameTime() const { return m_totalFrameTime; }
    // At most kLargestMinFrameTime, NaN the smallest: a script's value must never hold the
    // frames (and quitting) for longer than a second.
    void  SetMinFrameTime(float seconds);
    void  SetMaxFrameTime(float seconds) { m_maxFrameTime = seconds < 1.0f ? seconds : 1.0f; }
    void  SetFrameTimeFactor(float factor) { m_frameTimeFactor = factor > 0.0f ? factor : 0.0f; }
    float GetMinFrameTime() const { return m_minFrameTime; }
    float GetMaxFrameTime() const { return m_maxFrameTime; }
    float GetFrameTimeFactor() const { return m_frameTimeFactor; }
    // The total becomes the value, or 0 for a value not above 0.
    void  ResetTotalFrameTime(float seconds);
    // When set, the average of the sample ring replaces each regulated frame time.
    void  SetUseAverageFrameTime(bool use);
    bool  IsUsingAverageFrameTime() const { return (m_flags & kFlagUseAverageFrameTime) != 0; }
    // Empties the ring of the last frame times and sizes it to sampleCount, kept within 3 to
    // 64; when the storage cannot be had, the ring is left without room and the average is
    // the frame time itself.
    void     ResetAverageFrameTime(uint32_t sampleCount);
    uint32_t GetFrameTimeSampleCapacity() const { return m_frameTimeRing.capacity; }
    uint32_t GetFrameTimeSampleCount() const { return m_frameTimeRing.count; }
    // The frame timing of a reset game: timer restarted, raw frame times, a ring of 16
    // samples, the default limits and factor, and no total.
    void  ResetFrameTiming();
    // Where RegulateFrameTime reads the seconds since the last regulation and how it sleeps:
    // the frame timer and the system's sleep unless other functions are set (null: the real
    // ones). Lets a program drive the frame clock itself.
    typedef float (*FrameElapsedFunction)(void* userData);
    typedef void (*FrameSleepFunction)(uint32_t milliseconds, void* userData);
    void  SetFrameClock(FrameElapsedFunction elapsed, FrameSleepFunction sleep, void* userData);

    // ---- game file, the client's hooks, quit request, overlay movie, pack location ----
    static constexpr uint8_t kGameFileVersion = 17;
    static constexpr uint8_t kFlagModified    = 0x01;
    // Frame times are the average of the sample ring rather than the last frame's.
    static constexpr uint8_t kFlagUseAverageFrameTime = 0x02;
    // Scene references made at run time; the game file leaves them out.
    static constexpr uint32_t kSceneFlagRuntime = 0x2;
    // A scene of the game: the factory's scene, on which the entry holds one reference, and
    // the flags the game file gives it. Models and resources are kept by name only.
    struct SceneReference
    {
        Scene*   scene = nullptr;
        uint32_t flags = 0;
    };
    struct ResourceReference
    {
        uint8_t kind;
        String  name;
    };
    // Written back unchanged; nothing in the game reads them.
    struct EntryRecord
    {
        uint8_t  firstByte;
        uint8_t  secondByte;
        uint32_t firstWord;
        uint32_t secondWord;
    };

    // "Games/<name>.gam" under the kernel's data path.
    String GetFilePath() const;
    // Reads the game file into a new game; false (after a warning) when it is missing, not a
    // game file or damaged.
    bool   Load();
    bool   Save();
    bool   IsModified() const { return (m_flags & kFlagModified) != 0; }
    void   SetModified() { m_flags |= kFlagModified; }

    const String& GetInformationText() const { return m_informationText; }
    void          SetInformationText(const String& text) { m_informationText.Assign(text); SetModified(); }
    uint8_t       GetInformationByte() const { return m_informationByte; }
    void          SetInformationByte(uint8_t value) { m_informationByte = value; SetModified(); }
    // 1 "NcP", 2 "NcI", 3 "NcX": the tag the game file carries and is written back with.
    uint8_t       GetFileTagKind() const { return m_fileTagKind; }
    void          SetFileTagKind(uint8_t kind) { m_fileTagKind = kind; }

    // The AI models every local user gets when it is created, one reference each. Add refuses
    // none and a model already listed.
    bool     AddAIModel(AIModel* model);
    void     RemoveAIModelAt(uint32_t index);
    void     RemoveAllAIModels();
    uint32_t GetAIModelCount() const { return m_userAIModels.GetCount(); }
    AIModel* GetAIModelAt(uint32_t index) const { return index < m_userAIModels.GetCount() ? m_userAIModels[index] : nullptr; }
    // The models of the local user's main object and main camera, one reference each.
    void         SetUserMainObjectModel(ObjectModel* model);
    void         SetUserCameraModel(ObjectModel* model);
    ObjectModel* GetUserMainObjectModel() const { return m_userMainObjectModel; }
    ObjectModel* GetUserCameraModel() const { return m_userCameraModel; }

    // Each Add refuses an empty name and one already listed (same kind for resources); the
    // scenes are keyed by the CRC-32 of their name, in key order.
    // Holds the factory's scene of that name under the CRC-32 of the name. A key already held
    // changes nothing (false); so does a scene the factory cannot make.
    bool AddSceneReference(const String& name, uint32_t flags);
    // Lets every scene of the table go.
    void RemoveAllSceneReferences();
    // The scene the scenes table holds under that key (the CRC-32 of its name), or null.
    Scene* GetScene(uint32_t sceneID) const;
    // Abandons the preloading of every referenced scene and empties it.
    void   ClearScenes();
    // At the end of the update the scene loses its runtime objects and is emptied, unless a
    // local user is in it; queued once.
    void   QueueSceneUnloadCheck(uint32_t sceneID);

    // ---- runtime objects (identifier bit 31) ----
    static constexpr uint32_t kFirstRuntimeID = 0x80000008u;
    // Files the object under the identifier, taking a reference; a group's children follow
    // under the next runtime identifiers. False (after a warning) for an identifier in use.
    bool    AddRuntimeObject(uint32_t objectID, Object* object);
    // An object made from the model under that runtime identifier (kAnyRuntimeID: the next
    // one), or a plain active one without a model; the table holds it. Null (after a warning)
    // for an identifier without the runtime flag or in use, or when no object can be made.
    Object* CreateRuntimeObject(ObjectModel* model, uint32_t objectID);
    // Deferred: the object (and, with children, its group's) waits flagged until the end of the
    // update; its messages and references go at once. Otherwise it leaves the table, its scene
    // and every reference at once. False for an identifier without the runtime flag, and for an
    // unknown one unless deferred.
    bool    DestroyRuntimeObject(uint32_t objectID, bool deferred, bool withChildren);
    void    DestroyAllRuntimeObjects();
    void    UpdateNextRuntimeID();
    uint32_t GetNextRuntimeID() const { return m_nextRuntimeID; }
    // Queued messages (their object arguments included) and every user forget an object that
    // is being destroyed.
    void    ForgetObject(const Object* object);
    // The object that carries the sound listener (none: the local user's camera); one reference.
    uint32_t SetAudioListenerObject(Object* object);
    Object*  GetAudioListenerObject() const { return m_audioListener; }
    // The MD5 of the preset identifier written in decimal, as 32 lowercase hex digits.
    String   GetUniqueIdentifier() const;
    // Scene 0: the runtime object of that identifier. Otherwise the object of that identifier
    // in the game's scene of that identifier, only while the scene is loaded.
    Object* FindObject(uint32_t objectID, uint32_t sceneID) const;
    const HashTable<uint32_t, Object*>& GetRuntimeObjects() const { return m_runtimeObjects; }
    bool AddResourceReference(uint8_t kind, const String& name);
    bool AddModelReference(const String& name);
    // Whether the game file names the model, or the resource of that kind.
    bool IsModelReferenced(const String& name) const;
    bool IsResourceReferenced(uint8_t kind, const String& name) const;
    // Keeps the model (or resource) of that name loaded while forced, one reference each;
    // without force a kept one is let go. A name that loads nothing keeps nothing.
    void ForceModelToStayLoaded(const String& name, bool force);
    void ForceResourceToStayLoaded(uint8_t kind, const String& name, bool force);
    void ReleaseKeptModels();
    void ReleaseKeptResources();
    const Array<ObjectModel*>& GetKeptModels() const { return m_keptModels; }
    const Array<Resource*>&    GetKeptResources() const { return m_keptResources; }
    bool AddNativePluginReference(const String& name);
    bool AddEntryRecord(const EntryRecord& entry);
    const HashTable<uint32_t, SceneReference>&  GetSceneReferences() const { return m_sceneReferences; }
    const Array<ResourceReference>&             GetResourceReferences() const { return m_resourceReferences; }
    const Array<String>&                        GetModelReferences() const { return m_modelReferences; }
    const Array<String>&                        GetNativePluginReferences() const { return m_pluginReferences; }
    const Array<EntryRecord>&                   GetEntryRecords() const { return m_entryRecords; }

    // ---- the default environment: the variables the game file gives the local user ----
    typedef HashTable<String, AIVariable, kMemoryTagAI> Environment;
    // The variable of that name, added as nil (which marks the game modified) when missing;
    // null when the table cannot grow.
    AIVariable*       AddEnvironmentVariable(const String& name);
    uint32_t          GetEnvironmentVariableCount() const { return m_environment.GetCount(); }
    // In table order; an empty name and null past the end.
    const String&     GetEnvironmentVariableNameAt(uint32_t index) const;
    const AIVariable* GetEnvironmentVariableAt(uint32_t index) const;

    // Host hooks, each a (function, user data) pair; a null function removes it.
    typedef void (*OptionChangedHook)(Game* game, uint32_t option, uint32_t value, void* userData);
    typedef void (*QuitHook)(Game* game, void* userData);
    typedef bool (*OverlayMovieStartHook)(Game* game, const String& movie, void* userData);
    typedef void (*OverlayMovieStopHook)(Game* game, void* userData);
    void SetOptionChangedHook(OptionChangedHook f, void* userData) { SetHook(m_optionChanged, f, userData); }
    // Called by the Update that stopped the game on a quit request, after the stop.
    void SetQuitHook(QuitHook f, void* userData) { SetHook(m_quitHook, f, userData); }
    void SetOverlayMovieStartHook(OverlayMovieStartHook f, void* userData) { SetHook(m_overlayStart, f, userData); }
    void SetOverlayMovieStopHook(OverlayMovieStopHook f, void* userData) { SetHook(m_overlayStop, f, userData); }

    // Served by the next Update: the game stops, the quit hook is told, and nothing else runs
    // in that frame.
    void SetQuitRequest() { m_quitRequested = 1; }
    bool IsQuitRequested() const { return m_quitRequested != 0; }

    // A full-screen movie over the game, played by the host when its start hook accepts it,
    // else by the platform's player, else by the engine; true while one plays. Stopping tells
    // the stop hook (whether a movie plays or not) and forgets the movie. Each update ends the
    // overlay by what its own player says: the platform's player when it reports the end, the
    // engine's movie once its playback progress reaches 1; a host's overlay lasts until the
    // host or a script stops it.
    bool PlayOverlayExternalMovie(const String& path);
    // A movie resource of the game, played by the engine.
    bool PlayOverlayMovie(const String& name);
    void StopOverlayMovie();
    void PauseOverlayMovie(bool pause);
    // The movie resource the engine plays over the game (null for none or a host's movie).
    virtual MOVMovie* GetOverlayMovie() const { return m_overlayMovie; }
    // Who plays the current overlay.
    enum OverlayPlayer : uint8_t
    {
        kOverlayPlayerNone     = 0,
        kOverlayPlayerHost     = 1,
        kOverlayPlayerPlatform = 2,
        kOverlayPlayerEngine   = 3,
    };
    OverlayPlayer GetOverlayPlayer() const { return m_overlayPlayer; }

    // The pack that holds the game, with '/' separators; the directory is the path up to and
    // including its last '/', "./" when it has none.
    void          SetPackPath(const String& path);
    const String& GetPackPath() const { return m_packPath; }
    const String& GetPackDirectory() const { return m_packDirectory; }
    // The client's data folder for this game.
    void          SetDataFolder(const String& folder) { m_dataFolder.Assign(folder); }
    const String& GetDataFolder() const { return m_dataFolder; }

private:
    static constexpr float   kSmallestFrameTime          = 0.0001f;
    static constexpr float   kLargestMinFrameTime        = 1.0f;
    static constexpr uint32_t kLongestFrameWaitMs        = 1000;
    static constexpr uint32_t kLargestNativeStringPool   = 16777216;
    static constexpr float    kDefaultMaxFrameTime    = 0.1f;
    static constexpr uint32_t kLeastFrameTimeSamples  = 3;
    static constexpr uint32_t kMostFrameTimeSamples   = 64;
    static constexpr uint32_t kResetFrameTimeSamples  = 16;
    static constexpr uint32_t kPresetShadowBufferSize = 1024;
    // The last frame times, oldest first from the head: one block of capacity + 1 words whose
    // first word holds the capacity, the samples after it.
    struct FrameTimeRing
    {
        uint32_t* block    = nullptr;
        uint32_t  count    = 0;
        uint32_t  capacity = 0;
        uint32_t  head     = 0;
        ~FrameTimeRing();
        float* Samples() const { return reinterpret_cast<float*>(block + 1); }
    };
    struct FrameClock
    {
        FrameElapsedFunction elapsed = nullptr;
        FrameSleepFunction   sleep = nullptr;
        void*                userData = nullptr;
    };
    FrameTimeRing m_frameTimeRing;
    FrameClock    m_frameClock;
    template <typename F>
    struct Hook
    {
        F     f = nullptr;
        void* userData = nullptr;
    };
    template <typename F>
    static void SetHook(Hook<F>& hook, F f, void* userData)
    {
        hook.f = f;
        hook.userData = f ? userData : nullptr;
    }
    Hook<EnvironmentHook>         m_environmentSave, m_environmentLoad, m_environmentDelete;
    Hook<EnvironmentVariableHook> m_variableSave, m_variableLoad;
    Hook<ScreenshotHook>          m_screenshot;
    Hook<OptionChangedHook>       m_optionChanged;
    Hook<QuitHook>                m_quitHook;
    Hook<OverlayMovieStartHook>   m_overlayStart;
    Hook<OverlayMovieStopHook>    m_overlayStop;
    // Options and frame timing live in Game_Options.cpp.
    void ApplyDefaultOptions();
    void ApplyShadowQuality(uint32_t quality);
    // Clamped to the device's most.
    void SetAnisotropyLevel(uint32_t level);
    // The kernel renderer's shadow manager; null before the graphics device runs.
    ShadowManager* GetShadowManager() const;
    void ApplyOption(uint32_t index, uint32_t value);
    bool ReadBody(File& file, uint8_t version);
    // The game file's AI model of that name fetched and added as a user AI model; false when
    // the name is empty or names no loadable AI model.
    bool AddAIModelNamed(const String& name);
    // The object model of that name under the current load path, with one reference for the
    // caller; null for an empty name or a model that cannot be loaded.
    static ObjectModel* FindUserModel(const String& name);
    // "onUserEnterSession" / "onUserLeaveSession" to every local user's instances for each user
    // that joined / left since the last frame; the table is emptied after.
    void SendSessionEnterEvents();
    void SendSessionLeaveEvents();
    void SendSessionEvents(HashTable<uint32_t, uint32_t>& users, const char* handler);
    void UpdateSoundListener();
    void ServeDeferredDestructions();
    void ServeSceneReleases();
    // The movie (one reference, null for none) becomes the overlay the engine plays, under
    // that name, when it starts; otherwise it is released.
    void PlayEngineOverlay(const String& name, MOVMovie* movie);
    void SetOverlay(const String& name, OverlayPlayer player);
    bool AddRuntimeObjectTree(uint32_t objectID, Object* object, Array<uint32_t>& added);

    uint8_t                             m_quitRequested = 0;
    uint8_t                             m_restartRequested = 0;
    uint32_t                            m_frameCount = 0;
    Array<AIModel*>                     m_userAIModels;
    ObjectModel*                        m_userMainObjectModel = nullptr;
    ObjectModel*                        m_userCameraModel = nullptr;
    Object*                             m_audioListener = nullptr;
    MOVMovie*                           m_overlayMovie = nullptr;
    OverlayPlayer                       m_overlayPlayer = kOverlayPlayerNone;
    HashTable<uint32_t, uint32_t>       m_usersJoined;
    HashTable<uint32_t, uint32_t>       m_usersLeft;
    Array<uint32_t>                     m_sceneReleaseQueue;
    Array<uint32_t>                     m_runtimeObjectsToDestroy;
    Array<ObjectModel*>                 m_keptModels;
    Array<Resource*>                    m_keptResources;
    uint8_t                             m_flags = 0;
    uint8_t                             m_fileTagKind;
    uint8_t                             m_informationByte = 0;
    String                              m_informationText;
    HashTable<uint32_t, SceneReference> m_sceneReferences;
    Array<ResourceReference>            m_resourceReferences;
    Array<String>                       m_modelReferences;
    Array<String>                       m_pluginReferences;
    Array<EntryRecord>                  m_entryRecords;
    Environment                         m_environment;
    String                              m_packPath;
    String                              m_packDirectory;
    String                              m_dataFolder;
    Hook<SceneChangedHook>        m_sceneChanged;
    HashTable<uint32_t, Object*>  m_runtimeObjects;
    uint32_t                      m_nextRuntimeID = kFirstRuntimeID;

    String             m_name;
    uint32_t           m_presetIdentifier = 0;
    uint32_t           m_defaultUserId = 0;
    MessageManager     m_messageManager;
    AIScriptHost*      m_scriptHost = nullptr;
    uint8_t            m_running;
    uint8_t            m_paused;
    uint32_t           m_options[kOptionCount];
    String             m_overlayMovieName;
    HashTable<uint32_t, GamePlayer*> m_users;
    Array<GamePlayer*> m_localUsers;
    Array<GamePlayer*> m_renderList;
    float              m_lastFrameTime;
    Timer              m_frameTimer;
    float              m_averageFrameTime;
    float              m_totalFrameTime;
    float              m_minFrameTime;
    float              m_maxFrameTime;
    float              m_frameTimeFactor;
    // Native plug-ins by registration name.
    HashTable<String, NativePluginEntry> m_nativePlugins;
    String                               m_nativePluginFolder;
    // Plug-in steps shared by the static and the folder registration.
    static void HandOverPlatformValues(NativePlugin* plugin, uint32_t version);
    static bool IsSafePluginPathPart(const String& part);
};
