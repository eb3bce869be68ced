#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Noise.h"
#include "EngineCore/LowLevel/Core/Platform.h"
#include "EngineCore/LowLevel/Core/StringManager.h"
#include "EngineCore/LowLevel/Core/SystemInfo.h"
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
      m_mainThreadId(uintptr_t(pthread_self())), m_platformWindow(nullptr), m_certificateMode(0)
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
    Platform::Init();
    // Before any window: the graphics device puts its window into this group.
    SystemInfo::InitWindowGroupName();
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
    SystemInfo::ReleaseWindowGroupName();
    Platform::Shutdown();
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
