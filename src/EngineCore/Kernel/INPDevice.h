#pragma once

// The input device: pointer, keys, touches and the accelerometer, fed by the platform's
// event pump. Owned by the kernel.
class INPDevice
{
public:
    INPDevice();
    ~INPDevice();
    INPDevice(const INPDevice&) = delete;
    INPDevice& operator=(const INPDevice&) = delete;
};
