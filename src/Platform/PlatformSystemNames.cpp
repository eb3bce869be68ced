/*
 * Answers the query for the system's names from those a test has set, or else from uname. The lock
 * spans the whole copy, so the three names come from the same Set.
 */
#include "Platform/PlatformSystemNames.h"
#include "Platform/PlatformTest.h"
#include <cstring>
#include <mutex>
#include <string>
#include <sys/utsname.h>

namespace
{
std::mutex  g_lock;
bool        g_set = false;
std::string g_system, g_node, g_release;

void CopyName(char* to, const char* from, size_t size)
{
    size_t length = std::strlen(from);
    // Get refuses a size of 0, so size - 1 cannot wrap. With size 4, "Linux" is stored as "Lin"
    // and its terminator.
    if (length >= size) length = size - 1;
    std::memcpy(to, from, length);
    to[length] = 0;
}
}

int PlatformSystemNames::Get(char* system, char* node, char* release, size_t size)
{
    // The forced failure is asked for last, so a call with bad arguments does not use one up.
    if (!system || !node || !release || !size || PlatformTest::ShouldFail(kPlatformCallUname)) return -1;
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_set)
    {
        CopyName(system, g_system.c_str(), size);
        CopyName(node, g_node.c_str(), size);
        CopyName(release, g_release.c_str(), size);
        return 0;
    }
    struct utsname names;
    if (uname(&names) != 0) return -1;
    CopyName(system, names.sysname, size);
    CopyName(node, names.nodename, size);
    CopyName(release, names.release, size);
    return 0;
}

void PlatformSystemNames::Set(const char* system, const char* node, const char* release)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_system  = system ? system : "";
    g_node    = node ? node : "";
    g_release = release ? release : "";
    g_set     = true;
}

void PlatformSystemNames::ResetToMachine()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_set = false;
}
