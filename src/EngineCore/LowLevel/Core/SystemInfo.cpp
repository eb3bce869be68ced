#include "EngineCore/LowLevel/Core/SystemInfo.h"
#include <cstdio>
#include <unistd.h>

namespace
{
char g_windowGroupName[SystemInfo::kWindowGroupNameSize] = "";
bool g_windowGroupNameFormed = false;
}

void SystemInfo::Init()
{
    if (g_windowGroupNameFormed) return;
    std::snprintf(g_windowGroupName, sizeof(g_windowGroupName), "VekWindowGroup%d", int(getpid()));
    g_windowGroupNameFormed = true;
}

void SystemInfo::Shutdown()
{
    g_windowGroupNameFormed = false;
}

const char* SystemInfo::GetWindowGroupName()
{
    if (!g_windowGroupNameFormed) Init();
    return g_windowGroupName;
}
