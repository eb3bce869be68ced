/*
 * Builds the engine's services, keeps them in one static instance and takes them down again. Init
 * fills the process-wide tables first and then creates each service through Create; Shutdown
 * finishes pending loads, drops the kernel's references, shuts the devices down and only then
 * destroys the services through Destroy. Both templates report to the lifecycle listener, so it
 * has to be set before Init to hear of the first service. In between, the kernel holds the load
 * path stack, the counted references to the current game, main render target and last failed
 * script, and the graphics objects to rebuild after a context loss.
 */
#include "EngineCore/Kernel/Kernel.h"
#include <ode/ode.h>
#include <pthread.h>
#include <unistd.h>
#include "EngineCore/HighLevel/AI/AIInstanceStack.h"
#include "EngineCore/HighLevel/AI/ScriptPackageList.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Game/LocalizationTable.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneOceanUpdaterThread.h"
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/Kernel/LocationService.h"
#include "EngineCore/Kernel/NativeFunctionTable.h"
#include "EngineCore/Kernel/NetworkSession.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Noise.h"
#include "EngineCore/LowLevel/Core/StringManager.h"
#include "EngineCore/LowLevel/Core/Platform.h"
#include "EngineCore/LowLevel/Core/SystemInfo.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemUpdaterThread.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Movie/MOVMovieManager.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Video/VIDDevice.h"

namespace
{
struct NamedChannel
{
    uint32_t    channel;
    const char* name;
};

const NamedChannel kLogChannels[] = {
    {kLogChannelDebug, "Debug"},         {kLogChannelRendering, "Rendering"}, {kLogChannelLoadSave, "Load/Save"},
    {kLogChannelImportExport, "Import/Export"}, {kLogChannelScripting, "Scripting"}, {kLogChannelGame, "Game"},
    {kLogChannelSound, "Sound"},         {kLogChannelHUD, "HUD"},             {kLogChannelAnimation, "Animation"},
    {kLogChannelNetwork, "Network"},
};

// Indexed by memory tag, so the order must follow the tag constants. Tag 0 has no name, which is
// why the loop in InitCoreTables starts at 1.
const char* const kMemoryTagNames[kMemoryTagCount] = {
    nullptr,      "Debug0",     "Debug1",   "Debug2",   "Debug3",    "Debug4",    "Debug5",
    "Debug6",     "Debug7",     "Debug8",   "Debug9",   "AI",        "Animations", "Dynamics",
    "Meshes",     "Messages",   "Navigation", "Network", "Objects",  "Resources", "Sectoring",
    "Shaders",    "Sounds",     "Strings",  "Terrain",  "Textures",  "Particles", "Trails",
    "HUD",        "Ocean",      "Movies",   "Video",    "Cache",     "XML",       "Misc",
    "Buffers",
};

}

// Constructed before main, destroyed at process exit.
Kernel Kernel::s_instance;

// Only sets members: the static instance is built before main, and the services wait for Init. The
// thread that runs this is recorded as the main thread.
Kernel::Kernel()
    : m_initialized(false), m_stopRequested(false), m_runMode(1), m_embedded(0), m_fileTagKind(3),
      m_mainThreadId(uintptr_t(pthread_self())), m_platformWindow(nullptr), m_certificateMode(0), m_frameTimer(nullptr), m_objectFactory(nullptr),
      m_objectModelFactory(nullptr), m_resourceFactory(nullptr), m_sceneFactory(nullptr), m_gameFactory(nullptr),
      m_scriptPackageList(nullptr), m_nativeFunctionTable(nullptr), m_gfxDevice(nullptr), m_inpDevice(nullptr),
      m_sndDevice(nullptr), m_movieManager(nullptr), m_vidDevice(nullptr), m_particleThread(nullptr),
      m_oceanThread(nullptr), m_currentGame(nullptr), m_defaultScene(nullptr), m_renderer(nullptr),
      m_mainRenderTarget(nullptr), m_fileManager(nullptr), m_dataErrorCount(0), m_localizationTable(nullptr), m_networkSession(nullptr),
      m_locationService(nullptr), m_spareWord(0), m_lastFailedScript(nullptr), m_keptResource(nullptr),
      m_quitRequested(false), m_lifecycleListener(nullptr), m_lifecycleUserData(nullptr), m_hooks{}
{
}

Kernel::~Kernel()
{
    // Returns at once if Init never ran or Shutdown was already called. The lines below also empty
    // what Shutdown leaves in place: the client functions, the alternative data path and the extra
    // paths outlive a Shutdown and a new Init.
    Shutdown();
    m_clientFunctions.Empty(true);
    m_loadPaths.RemoveAll(true);
    m_dataPath.Empty();
    m_alternativeDataPath.Empty();
    m_extraPaths[0].Empty();
    m_extraPaths[1].Empty();
    m_defaultLoadPath.Empty();
}

void Kernel::SetLifecycleListener(LifecycleListener listener, void* userData)
{
    // There is one listener, and a new one replaces it; null turns the reports off. Services that
    // already exist are not reported to it, and Shutdown doesn't clear it.
    m_lifecycleListener = listener;
    m_lifecycleUserData = userData;
}

// Overwrites the member without looking at it, so it must be null or the old object is lost. The
// listener is called once the member is set and can already find the service there; a failed
// allocation isn't reported.
template <typename T, typename... Args>
void Kernel::Create(T*& member, MemoryTag tag, const char* name, Args&&... args)
{
    // A service whose allocation fails stays null; the kernel goes on without it.
    member = Memory::New<T>(tag, __FILE__, __LINE__, std::forward<Args>(args)...);
    if (member && m_lifecycleListener) m_lifecycleListener(name, true, m_lifecycleUserData);
}

template <typename T>
void Kernel::Destroy(T*& member, const char* name)
{
    if (!member) return;
    T* object = member;
    // Cleared before the delete, so code reached from the destructor finds null rather than an
    // object that is half gone.
    member    = nullptr;
    Memory::Delete(object);
    // By now the object no longer exists; the listener gets just its name.
    if (m_lifecycleListener) m_lifecycleListener(name, false, m_lifecycleUserData);
}

void Kernel::InitCoreTables()
{
    CRC32::InitTable();
    Math::Init();
    Noise::Init();
    Log::Init();
    // Has to follow Log::Init, which sets up the log these channels are entered in.
    for (const NamedChannel& c : kLogChannels) Log::RegisterChannel(c.channel, c.name);
    for (MemoryTag tag = 1; tag < kMemoryTagCount; ++tag) Memory::SetTagName(tag, kMemoryTagNames[tag]);
    // Paired with ClosePhysics in Shutdown, which runs after the services are gone.
    SceneDynamicsManager::InitPhysics();
    Platform::Init();
    // Before any window: the graphics device puts its window into this group.
    SystemInfo::InitWindowGroupName();
}

void Kernel::CreateServices()
{
    // The listener sees the services in this order. The teardown is not its mirror image: the game
    // factory and the timer go first, the devices last. The renderer is missing here because it
    // needs an initialized graphics device; GetRenderer creates it on demand.
    Create(m_frameTimer, kMemoryTagNone, "Timer");
    Create(m_objectFactory, kMemoryTagNone, "ObjectFactory");
    Create(m_objectModelFactory, kMemoryTagNone, "ObjectModelFactory");
    Create(m_resourceFactory, kMemoryTagNone, "ResourceFactory");
    Create(m_sceneFactory, kMemoryTagNone, "SceneFactory");
    Create(m_gameFactory, kMemoryTagNone, "GameFactory");
    Create(m_gfxDevice, kMemoryTagNone, "GFXDevice");
    Create(m_inpDevice, kMemoryTagNone, "INPDevice");
    Create(m_sndDevice, kMemoryTagNone, "SNDDevice");
    Create(m_movieManager, kMemoryTagNone, "MOVMovieManager");
    Create(m_vidDevice, kMemoryTagNone, "VIDDevice");
    Create(m_particleThread, kMemoryTagNone, "GFXParticleSystemUpdaterThread");
    Create(m_oceanThread, kMemoryTagNone, "SceneOceanUpdaterThread");
    Create(m_scriptPackageList, kMemoryTagAI, "ScriptPackageList");
    Create(m_nativeFunctionTable, kMemoryTagAI, "NativeFunctionTable");
    // Constructed only: its worker starts with the first queued work.
    Create(m_fileManager, kMemoryTagNone, "FileManager");
    Create(m_locationService, kMemoryTagNone, "LocationService");
    Create(m_localizationTable, kMemoryTagNone, "LocalizationTable");
    Create(m_networkSession, kMemoryTagNone, "NetworkSession");
}

bool Kernel::Init(int32_t runMode)
{
    // A second call succeeds without doing anything, and its run mode is ignored.
    if (m_initialized) return true;
    m_runMode = runMode;
    InitCoreTables();
    CreateServices();
    m_keptResource     = nullptr;
    m_currentGame      = nullptr;
    // Shutdown doesn't touch this pointer, so a new run has to drop the scene of the last one
    // here.
    m_defaultScene     = nullptr;
    m_mainRenderTarget = nullptr;
    m_renderer         = nullptr;
    m_spareWord        = 0;
    m_lastFailedScript = nullptr;
    // A data path set before Init is lost at this point; SetDataPath belongs after it.
    m_dataPath.Empty();
    Log::MessageF(kLogChannelDebug, "VekKernel initialized (memory used: %d, main thread ID: %p)",
                  int(Memory::GetUsedBytes()), reinterpret_cast<void*>(m_mainThreadId));
    // Set last: until then SetDefaultScene ignores its argument and Shutdown does nothing.
    m_initialized = true;
    return true;
}

void Kernel::WaitForDeferredLoads()
{
    // Decoder threads finish their work on their own; their results are completed here, one
    // per step. A decoder that never finishes must not hang the exit: after a few seconds
    // the kernel goes on and leaves those resources to the process's end.
    if (!m_resourceFactory) return;
    for (uint32_t step = 0; ; ++step)
    {
        // Called before the limit is checked, so the last step still gets its chance to complete a
        // load. With nothing pending, the first call returns without any sleep.
        uint32_t pending = m_resourceFactory->CompleteDeferredLoad();
        if (pending == 0) return;
        if (step >= kDeferredLoadWaitSteps)
        {
            Log::WarningF(kLogChannelLoadSave, "Stopped waiting for %d pending resource loads", int(pending));
            return;
        }
        // The step is in milliseconds, usleep takes microseconds. The longest wait is
        // kDeferredLoadWaitSteps such sleeps.
        usleep(kDeferredLoadWaitStepMs * 1000);
    }
}

void Kernel::DestroyServices()
{
    // Destroy skips null members, so services that failed to allocate need no check here. The
    // updater threads go before the graphics device, and the devices, already shut down by
    // Shutdown, come at the end.
    Destroy(m_objectFactory, "ObjectFactory");
    Destroy(m_objectModelFactory, "ObjectModelFactory");
    Destroy(m_resourceFactory, "ResourceFactory");
    Destroy(m_sceneFactory, "SceneFactory");
    Destroy(m_scriptPackageList, "ScriptPackageList");
    Destroy(m_nativeFunctionTable, "NativeFunctionTable");
    Destroy(m_networkSession, "NetworkSession");
    Destroy(m_localizationTable, "LocalizationTable");
    // Its destructor stops the worker and destroys the mounted packs.
    Destroy(m_fileManager, "FileManager");
    Destroy(m_locationService, "LocationService");
    Destroy(m_oceanThread, "SceneOceanUpdaterThread");
    Destroy(m_particleThread, "GFXParticleSystemUpdaterThread");
    Destroy(m_vidDevice, "VIDDevice");
    Destroy(m_movieManager, "MOVMovieManager");
    Destroy(m_inpDevice, "INPDevice");
    Destroy(m_sndDevice, "SNDDevice");
    Destroy(m_gfxDevice, "GFXDevice");
}

void Kernel::Shutdown()
{
    // Makes a repeated call harmless, including the one from the destructor after an explicit
    // Shutdown.
    if (!m_initialized) return;
    // Must come while the resource factory still exists, since the factory is what completes the
    // loads.
    WaitForDeferredLoads();
    // Goes before the graphics device it was created with.
    Destroy(m_renderer, "Renderer");

    m_spareWord = 0;
    SetLastFailedScript(nullptr);
    if (m_keptResource)
    {
        Resource* kept = m_keptResource;
        // Cleared before the release, so the member never points to a resource that is being
        // destroyed.
        m_keptResource = nullptr;
        kept->Release();
    }
    // The setters release the kernel's references here, while the devices are still running and
    // the factories still exist.
    SetCurrentGame(nullptr);
    SetMainRenderTarget(nullptr);
    AIInstanceStack::Clear();

    // The devices stop here but are deleted only in DestroyServices, so the objects stay in place,
    // shut down, while the factories are dumped and destroyed.
    if (m_sndDevice) m_sndDevice->Shutdown();
    if (m_vidDevice) m_vidDevice->Shutdown();
    if (m_gfxDevice) m_gfxDevice->Shutdown();

    Destroy(m_gameFactory, "GameFactory");
    Destroy(m_frameTimer, "Timer");

    if (m_objectFactory) m_objectFactory->Dump();
    if (m_objectModelFactory) m_objectModelFactory->Dump();
    if (m_resourceFactory) m_resourceFactory->Dump();
    if (m_sceneFactory) m_sceneFactory->Dump();
    DestroyServices();

    SceneDynamicsManager::ClosePhysics();
    GFXFont::ReleaseLibrary();

    m_dataPath.Empty();
    m_defaultLoadPath.Empty();
    m_loadPaths.RemoveAll(true);
    m_clientOptions.Empty(true);

    SystemInfo::ReleaseWindowGroupName();
    Platform::Shutdown();
    StringManager::OnKernelShutdown();
    Memory::OnKernelShutdown();
    Log::ClearChannels();
    // Requests from this run must not carry over and end the next one at its start.
    m_stopRequested = false;
    m_quitRequested = false;
    // From here on Init does its full work again.
    m_initialized   = false;
}

void Kernel::SetDataPath(const String& path)
{
    m_dataPath.Assign(path);
    // An empty path stays empty and gets no slash. The return also protects the next step, where a
    // length of 0 would make the index wrap or go negative.
    if (m_dataPath.IsEmpty())
    {
        m_dataPath.Empty();
        return;
    }
    char last = m_dataPath[m_dataPath.GetLength() - 1];
    // "data" becomes "data/", while a path that already ends in either kind of slash is kept, so
    // file names can be appended directly.
    if (last != '/' && last != '\\') m_dataPath.AppendChar('/');
}

void Kernel::PushLoadPath(const String& path) { m_loadPaths.Add(path); }

void Kernel::PopLoadPath()
{
    // A pop with nothing pushed is ignored, and the default path stays in force.
    if (!m_loadPaths.IsEmpty()) m_loadPaths.RemoveAt(m_loadPaths.GetCount() - 1);
}

const String& Kernel::GetCurrentLoadPath() const
{
    // The last path pushed wins. The result is a reference, so copy it if it has to outlast the
    // next push or pop.
    return m_loadPaths.IsEmpty() ? m_defaultLoadPath : m_loadPaths[m_loadPaths.GetCount() - 1];
}

void Kernel::SetCurrentGame(Game* game)
{
    if (game == m_currentGame) return;
    Game* previous = m_currentGame;
    // The member changes before the old game is released, so code that runs during the release
    // already sees the new one. Null just drops the current game.
    m_currentGame  = game;
    if (game) game->AddRef();
    if (previous) previous->Release();
}

void Kernel::SetMainRenderTarget(GFXRenderTarget* target)
{
    // Setting the same target again leaves its count alone. Otherwise the steps follow
    // SetCurrentGame: store, add the new reference, release the old one.
    if (target == m_mainRenderTarget) return;
    GFXRenderTarget* previous = m_mainRenderTarget;
    m_mainRenderTarget        = target;
    if (target) target->AddRef();
    if (previous) previous->Release();
}

Renderer* Kernel::GetRenderer()
{
    // Null until the graphics device is initialized; each call tries again, so callers must check
    // the result and may ask later.
    if (!m_renderer && m_gfxDevice && m_gfxDevice->IsInitialized()) Create(m_renderer, kMemoryTagNone, "Renderer", m_gfxDevice);
    return m_renderer;
}

void Kernel::SetDefaultScene(Scene* scene)
{
    // Ignored before Init and after Shutdown. No reference is taken, so whoever sets the scene
    // must keep it alive or set null before it goes.
    if (m_initialized) m_defaultScene = scene;
}

void Kernel::SetLastFailedScript(Script* script)
{
    // The new reference is taken before the old one is dropped: the same script failing
    // twice must not be destroyed in between.
    Script* previous = m_lastFailedScript;
    m_lastFailedScript = script;
    // For a script held only here, a repeated failure takes the count from 1 to 2 and back to 1;
    // releasing first would take it to 0.
    if (script) script->AddRef();
    if (previous) previous->Release();
}

// These lists are handed whole to RestoreDeviceObjects, so an object has to leave its list before
// it is destroyed.
void Kernel::RegisterVertexBuffer(GFXVertexBuffer* buffer) { m_vertexBuffers.Add(buffer); }
void Kernel::UnregisterVertexBuffer(GFXVertexBuffer* buffer) { m_vertexBuffers.RemoveValue(buffer); }
void Kernel::RegisterIndexBuffer(GFXIndexBuffer* buffer) { m_indexBuffers.Add(buffer); }
void Kernel::UnregisterIndexBuffer(GFXIndexBuffer* buffer) { m_indexBuffers.RemoveValue(buffer); }
void Kernel::RegisterTexture(GFXTexture* texture) { m_textures.Add(texture); }
void Kernel::UnregisterTexture(GFXTexture* texture) { m_textures.RemoveValue(texture); }

bool Kernel::HandleGraphicContextLoss()
{
    // Only platforms whose context can be lost have anything to rebuild; this one never does.
    if (!m_gfxDevice || !m_gfxDevice->HasCapability(GFXDevice::kCapOSKind10Or6)) return true;
    Log::Message(kLogChannelDebug, "Handling graphic context loss...");
    // The device gets the lists' own storage with its counts, so nothing may be registered or
    // removed while it walks them.
    m_gfxDevice->RestoreDeviceObjects(m_vertexBuffers.GetItems(), m_vertexBuffers.GetCount(), m_indexBuffers.GetItems(),
                                      m_indexBuffers.GetCount(), m_textures.GetItems(), m_textures.GetCount());
    return true;
}
