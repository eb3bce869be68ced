#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/RefCounted.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Timer.h"

class AIScriptHost;
class Buffer;
class File;
class GamePlayer;
class Object;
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

    // Users: the game owns them. The render list holds the local ones, sorted by display
    // index (ascending), then render priority (descending), then order of addition.
    bool AddUser(GamePlayer* user);
    void SortUsers();
    const Array<GamePlayer*>& GetUsers() const { return m_users; }
    // The user of that ID, or null; the local user is the game's default user.
    GamePlayer* GetPlayer(uint32_t userId) const;
    GamePlayer* GetLocalPlayer() const { return GetPlayer(m_defaultUserId); }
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
    typedef void (*SceneChangedHook)(GamePlayer* user, void* userData);
    void SetSceneChangedHook(SceneChangedHook f, void* userData) { SetHook(m_sceneChanged, f, userData); }
    // Puts the user in a scene (null: none) under the key peers know it by; the hook hears
    // of every real change.
    void SetPlayerScene(GamePlayer* user, Scene* scene, uint32_t sceneKey);

    // A new user of that ID (null when the ID is taken or memory runs out); the two further
    // words are kept for the user's creation options.
    GamePlayer* CreatePlayer(uint32_t userId, uint32_t options, uint32_t flags);
    bool        DestroyPlayer(uint32_t userId);
    // Every user, local and remote.
    void        DestroyAllPlayers();
    // Renumbers a user; false when the old ID is unknown or the new one taken.
    bool        ChangeUserID(uint32_t oldId, uint32_t newId);
    // Marks a user remote (local false) or local; remote users leave the render order.
    void        SetPlayerRemote(GamePlayer* user, bool remote);
    uint32_t    GetDefaultUserID() const { return m_defaultUserId; }
    void        SetDefaultUserID(uint32_t userId) { m_defaultUserId = userId; }
    const Array<GamePlayer*>& GetRenderList() const { return m_renderList; }

    // The running state: Start (also from Resume of a game that was neither running nor
    // paused), Pause of a running game, Resume of a paused or running one, Stop of a running
    // or paused one.
    virtual void Start();
    virtual void Pause();
    virtual void Resume();
    virtual void Stop();
    // The per-frame update of a running game; false when the update of its users failed.
    virtual bool Update();
    // Measures the frame, sleeps up to the minimum frame time and clamps to the maximum; the
    // result is the frame time of the next update.
    virtual void RegulateFrameTime();
    // Passes an engine event to the game's native plug-ins that accept it.
    virtual void NotifyPlugins(uint32_t event);

    float GetLastFrameTime() const { return m_lastFrameTime; }
    float GetAverageFrameTime() const { return m_averageFrameTime; }
    float GetTotalFrameTime() const { return m_totalFrameTime; }
    void  SetMinFrameTime(float seconds) { m_minFrameTime = seconds > kSmallestFrameTime ? seconds : kSmallestFrameTime; }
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
    // Scene references made at run time; the game file leaves them out.
    static constexpr uint32_t kSceneFlagRuntime = 0x2;
    // The references of the game file, kept by name: the scenes, models and resources behind
    // them are not looked up here.
    struct SceneReference
    {
        String   name;
        uint32_t flags;
        // The scene made for the reference; null while only its name is known.
        Scene*   scene = nullptr;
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

    // Each Add refuses an empty name and one already listed (same kind for resources); the
    // scenes are keyed by the CRC-32 of their name, in key order.
    bool AddAIModelName(const String& name);
    void SetUserMainObjectModelName(const String& name) { m_userMainObjectModelName.Assign(name); SetModified(); }
    void SetUserCameraModelName(const String& name) { m_userCameraModelName.Assign(name); SetModified(); }
    // scene: the scene made for the name, when there is one.
    bool AddSceneReference(const String& name, uint32_t flags, Scene* scene = nullptr);
    // The scene the scenes table holds under that key (the CRC-32 of its name), or null.
    Scene* GetScene(uint32_t sceneID) const;

    // ---- runtime objects (identifier bit 31) ----
    static constexpr uint32_t kFirstRuntimeID = 0x80000008u;
    // Files the object under the identifier, taking a reference; a group's children follow
    // under the next runtime identifiers. False (after a warning) for an identifier in use.
    bool    AddRuntimeObject(uint32_t objectID, Object* object);
    // Scene 0: the runtime object of that identifier. Otherwise the object of that identifier
    // in the game's scene of that identifier, only while the scene is loaded.
    Object* FindObject(uint32_t objectID, uint32_t sceneID) const;
    const HashTable<uint32_t, Object*>& GetRuntimeObjects() const { return m_runtimeObjects; }
    bool AddResourceReference(uint8_t kind, const String& name);
    bool AddModelReference(const String& name);
    bool AddNativePluginReference(const String& name);
    bool AddEntryRecord(const EntryRecord& entry);
    const Array<String>&                        GetAIModelNames() const { return m_aiModelNames; }
    const String&                               GetUserMainObjectModelName() const { return m_userMainObjectModelName; }
    const String&                               GetUserCameraModelName() const { return m_userCameraModelName; }
    const HashTable<uint32_t, SceneReference>&  GetSceneReferences() const { return m_sceneReferences; }
    const Array<ResourceReference>&             GetResourceReferences() const { return m_resourceReferences; }
    const Array<String>&                        GetModelReferences() const { return m_modelReferences; }
    const Array<String>&                        GetNativePluginReferences() const { return m_pluginReferences; }
    const Array<EntryRecord>&                   GetEntryRecords() const { return m_entryRecords; }
    // The default environment's variables as the game file stores them (count, then name and
    // value pairs), kept whole and written back.
    const Buffer&                               GetEnvironmentData() const { return m_environmentData; }

    // Host hooks, each a (function, user data) pair; a null function removes it.
    typedef void (*OptionChangedHook)(Game* game, uint32_t option, uint32_t value, void* userData);
    typedef void (*FrameHook)(Game* game, void* userData);
    typedef bool (*OverlayMovieStartHook)(Game* game, const String& movie, void* userData);
    typedef void (*OverlayMovieStopHook)(Game* game, void* userData);
    void SetOptionChangedHook(OptionChangedHook f, void* userData) { SetHook(m_optionChanged, f, userData); }
    // Called by the Update that stopped the game on a quit request, after the stop.
    void SetFrameHook(FrameHook f, void* userData) { SetHook(m_frameHook, f, userData); }
    void SetQuitHook(FrameHook f, void* userData) { SetFrameHook(f, userData); }
    void SetOverlayMovieStartHook(OverlayMovieStartHook f, void* userData) { SetHook(m_overlayStart, f, userData); }
    void SetOverlayMovieStopHook(OverlayMovieStopHook f, void* userData) { SetHook(m_overlayStop, f, userData); }

    // Served by the next Update: the game stops, the frame hook is told, and nothing else runs
    // in that frame.
    void SetQuitRequest() { m_quitRequested = 1; }
    bool IsQuitRequested() const { return m_quitRequested != 0; }

    // A full-screen movie over the game, played by the host when its start hook accepts it;
    // true while one plays. Stopping tells the stop hook (whether a movie plays or not) and
    // forgets the movie.
    bool PlayOverlayExternalMovie(const String& path);
    void StopOverlayMovie();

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
    static constexpr uint8_t kFlagUseAverageFrameTime    = 0x02;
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
    Hook<FrameHook>               m_frameHook;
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

    uint8_t                             m_quitRequested = 0;
    uint8_t                             m_flags = 0;
    uint8_t                             m_fileTagKind;
    uint8_t                             m_informationByte = 0;
    String                              m_informationText;
    Array<String>                       m_aiModelNames;
    String                              m_userMainObjectModelName;
    String                              m_userCameraModelName;
    HashTable<uint32_t, SceneReference> m_sceneReferences;
    Array<ResourceReference>            m_resourceReferences;
    Array<String>                       m_modelReferences;
    Array<String>                       m_pluginReferences;
    Array<EntryRecord>                  m_entryRecords;
    Buffer                              m_environmentData;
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
    Array<GamePlayer*> m_users;
    Array<GamePlayer*> m_renderList;
    float              m_lastFrameTime;
    Timer              m_frameTimer;
    float              m_averageFrameTime;
    float              m_totalFrameTime;
    float              m_minFrameTime;
    float              m_maxFrameTime;
    float              m_frameTimeFactor;
};
