#pragma once

// The device's position and heading, for scripts that ask for them. Owned by the kernel.
class LocationService
{
public:
    LocationService();
    ~LocationService();
    LocationService(const LocationService&) = delete;
    LocationService& operator=(const LocationService&) = delete;
};
