#pragma once

// Facts about the machine and the process that the engine asks for.
class SystemInfo
{
public:
    static constexpr unsigned kWindowGroupNameSize = 128;

    // Forms the platform window group name "VekWindowGroup<process id>" once; later calls
    // change nothing until Shutdown.
    static void Init();
    // Forgets the name, so that the next Init forms it again.
    static void Shutdown();
    // The window group name; formed on first use when Init has not run.
    static const char* GetWindowGroupName();
};
