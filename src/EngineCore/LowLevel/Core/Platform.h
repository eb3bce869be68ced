#pragma once

// The kernel's platform hooks. This platform needs no set-up or tear-down of its own and
// reports no memory pressure.
class Platform
{
public:
    static void Init() {}
    static void Shutdown() {}
    // The share of memory in use, 0 to 1; the script host forces a collection above 0.95.
    static float GetMemoryLoad() { return 0.0f; }
};
