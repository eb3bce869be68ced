#pragma once

// The accelerometer. This machine has none; tests give it one and its readings.
class PlatformAccelerometer
{
public:
    static bool IsSupported();
    static int  SetUpdateFrequency(int frequency);
    static int  ReadForces(double* x, double* y, double* z);

    // Stand-in side.
    static void Set(bool supported, double x, double y, double z);
    static int  GetUpdateFrequency();
};
