/*
 * Simulates one sensor in globals behind a single mutex: Set stores support and all three readings
 * under the lock that the other calls also take, so ReadForces copies out a matching triple, and
 * both it and SetUpdateFrequency return -1 while support is off.
 */
#include "Platform/PlatformAccelerometer.h"
#include "Platform/PlatformTest.h"
#include <mutex>

namespace
{
std::mutex g_lock;
bool       g_supported = false;
double     g_forces[3] = {0.0, 0.0, 0.0};
int        g_frequency = 0;
}

bool PlatformAccelerometer::IsSupported()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_supported;
}

int PlatformAccelerometer::SetUpdateFrequency(int frequency)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_supported) return -1;
    g_frequency = frequency;
    return 0;
}

int PlatformAccelerometer::ReadForces(double* x, double* y, double* z)
{
    if (!x || !y || !z || PlatformTest::ShouldFail(kPlatformCallAccelerometerReadForces)) return -1;
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_supported) return -1;
    *x = g_forces[0];
    *y = g_forces[1];
    *z = g_forces[2];
    return 0;
}

void PlatformAccelerometer::Set(bool supported, double x, double y, double z)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_supported = supported;
    g_forces[0] = x;
    g_forces[1] = y;
    g_forces[2] = z;
    // Losing support also drops the requested frequency, so GetUpdateFrequency returns 0 until a
    // later SetUpdateFrequency is accepted.
    if (!supported) g_frequency = 0;
}

int PlatformAccelerometer::GetUpdateFrequency()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_frequency;
}
