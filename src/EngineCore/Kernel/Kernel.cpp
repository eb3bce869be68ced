#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Noise.h"
#include "EngineCore/LowLevel/Core/StringManager.h"
#include <pthread.h>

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

const char* const kMemoryTagNames[kMemoryTagCount] = {
    nullptr,      "Debug0",     "Debug1",   "Debug2",   "Debug3",    "Debug4",    "Debug5",
    "Debug6",     "Debug7",     "Debug8",   "Debug9",   "AI",        "Animations", "Dynamics",
    "Meshes",     "Messages",   "Navigation", "Network", "Objects",  "Resources", "Sectoring",
    "Shaders",    "Sounds",     "Strings",  "Terrain",  "Textures",  "Particles", "Trails",
    "HUD",        "Ocean",      "Movies",   "Video",    "Cache",     "XML",       "Misc",
    "Buffers",
};

// Constructed before main, destroyed at process exit.
Kernel g_kernel;
}

Kernel& Kernel::GetInstance() { return g_kernel; }

Kernel::Kernel()
    : m_initialized(false), m_stopRequested(false), m_runMode(1), m_embedded(0), m_fileTagKind(3),
      m_mainThreadId(uintptr_t(pthread_self())), m_cacheAddFile{nullptr, nullptr}, m_cacheFileStatus{nullptr, nullptr},
      m_cacheSendStatus{nullptr, nullptr}, m_cacheWriteContent{nullptr, nullptr}, m_cacheRemoveFile{nullptr, nullptr},
      m_cacheSendFile{nullptr, nullptr}
{
}

Kernel::~Kernel() { Shutdown(); }

void Kernel::InitCoreTables()
{
    CRC32::InitTable();
    Math::Init();
    Noise::Init();
    Log::Init();
    for (const NamedChannel& c : kLogChannels) Log::RegisterChannel(c.channel, c.name);
    for (MemoryTag tag = 1; tag < kMemoryTagCount; ++tag) Memory::SetTagName(tag, kMemoryTagNames[tag]);
}

bool Kernel::Init(int32_t runMode)
{
    if (m_initialized) return true;
    m_runMode = runMode;
    InitCoreTables();
    m_dataPath.Empty();
    Log::MessageF(kLogChannelDebug, "VekKernel initialized (memory used: %d, main thread ID: %p)",
                  int(Memory::GetUsedBytes()), reinterpret_cast<void*>(m_mainThreadId));
    m_initialized = true;
    return true;
}

void Kernel::Shutdown()
{
    if (!m_initialized) return;
    m_dataPath.Empty();
    StringManager::OnKernelShutdown();
    Memory::OnKernelShutdown();
    Log::ClearChannels();
    m_stopRequested = false;
    m_initialized   = false;
}

void Kernel::SetDataPath(const String& path)
{
    m_dataPath.Assign(path);
    if (m_dataPath.IsEmpty())
    {
        m_dataPath.Empty();
        return;
    }
    char last = m_dataPath[m_dataPath.GetLength() - 1];
    if (last != '/' && last != '\\') m_dataPath.AppendChar('/');
}

// ---------------------------------------------------------------- cache hooks

namespace
{
const char kCacheUnavailable[] = "Cache system not available...";
}

void Kernel::SetCacheAddFileHook(CacheAddFileHook hook, void* userData) { m_cacheAddFile = {hook, userData}; }
void Kernel::SetCacheFileStatusHook(CacheFileStatusHook hook, void* userData) { m_cacheFileStatus = {hook, userData}; }
void Kernel::SetCacheSendStatusHook(CacheSendStatusHook hook, void* userData) { m_cacheSendStatus = {hook, userData}; }
void Kernel::SetCacheWriteContentHook(CacheWriteContentHook hook, void* userData) { m_cacheWriteContent = {hook, userData}; }
void Kernel::SetCacheRemoveFileHook(CacheRemoveFileHook hook, void* userData) { m_cacheRemoveFile = {hook, userData}; }
void Kernel::SetCacheSendFileHook(CacheSendFileHook hook, void* userData) { m_cacheSendFile = {hook, userData}; }

String Kernel::GetCacheFileName(const String& name) const
{
    if (name.StartsWith(String(kCacheTemporaryPrefix))) return name;
    uint32_t length = name.GetLength();
    if (length < 5 || name[length - 4] != '.')
    {
        Log::WarningF(kLogChannelDebug, "Cache : invalid file name ( '%s' ) : format must be 'filename.ext'", name.GetText());
        return String();
    }
    // Packs keep their name. Scenes, models and resources go under their factories'
    // folders; those folders come with the factories, until then the name stays as given.
    return name;
}

void Kernel::CacheAddFile(const String& name, const String& uri, const String& header, bool stream)
{
    if (!m_cacheAddFile.function) return;
    String cacheName = GetCacheFileName(name);
    if (cacheName.IsEmpty()) return;
    // Only movies are streamed; the kinds' extensions arrive with the resource factory, so
    // for now no name qualifies.
    (void)stream;
    m_cacheAddFile.function(cacheName, uri, header, false, m_cacheAddFile.userData);
}

float Kernel::GetCacheFileStatus(const String& name)
{
    if (!m_cacheFileStatus.function)
    {
        Log::Warning(kLogChannelNone, kCacheUnavailable);
        return -1.0f;
    }
    String cacheName = GetCacheFileName(name);
    if (cacheName.IsEmpty()) return -1.0f;
    return m_cacheFileStatus.function(cacheName, m_cacheFileStatus.userData);
}

float Kernel::GetCacheFileSendStatus(const String& name)
{
    if (!m_cacheSendStatus.function)
    {
        Log::Warning(kLogChannelNone, kCacheUnavailable);
        return -1.0f;
    }
    String cacheName = GetCacheFileName(name);
    if (cacheName.IsEmpty()) return -1.0f;
    return m_cacheSendStatus.function(cacheName, m_cacheSendStatus.userData);
}

bool Kernel::CacheWriteFile(const String& name, const Buffer& buffer)
{
    if (!m_cacheWriteContent.function) return false;
    String cacheName = GetCacheFileName(name);
    if (cacheName.IsEmpty()) return false;
    return m_cacheWriteContent.function(cacheName, buffer, m_cacheWriteContent.userData);
}

bool Kernel::CacheRemoveFile(const String& name)
{
    if (!m_cacheRemoveFile.function) return false;
    String cacheName = GetCacheFileName(name);
    if (cacheName.IsEmpty()) return false;
    return m_cacheRemoveFile.function(cacheName, m_cacheRemoveFile.userData);
}

bool Kernel::CacheSendFile(const String& name, const String& uri)
{
    if (!m_cacheSendFile.function) return false;
    String cacheName = GetCacheFileName(name);
    if (cacheName.IsEmpty()) return false;
    return m_cacheSendFile.function(cacheName, uri, m_cacheSendFile.userData);
}
