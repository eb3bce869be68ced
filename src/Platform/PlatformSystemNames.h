#pragma once
#include <cstddef>

// The operating system's names as the C library's uname gives them: the system's name, the
// node (device) name and the release. Tests replace them, or make the query fail.
class PlatformSystemNames
{
public:
    // Copies the three names, each cut to size - 1 characters; 0, or -1 when they cannot be
    // read (the buffers are then left as they were).
    static int Get(char* system, char* node, char* release, size_t size);

    // Stand-in side: these names in place of the machine's (null: an empty name).
    static void Set(const char* system, const char* node, const char* release);
    static void ResetToMachine();
};
