#pragma once
#include "EngineCore/LowLevel/Core/Vector3.h"

// The device's last known location and heading, for the scripts' system package. This
// platform delivers neither: the service says so, refuses to enable updates and answers no
// location (zeros) and no heading (-1). A platform layer that can deliver them would use the
// setters. Owned by the kernel; updated by the frame.
class LocationService
{
public:
    LocationService();
    ~LocationService();
    LocationService(const LocationService&) = delete;
    LocationService& operator=(const LocationService&) = delete;

    bool AreLocationUpdatesSupported();
    bool AreHeadingUpdatesSupported();
    // The answer is whether updates are on afterwards.
    bool EnableLocationUpdates(bool on);
    bool EnableHeadingUpdates(bool on);
    bool AreLocationUpdatesEnabled() const { return m_locationEnabled; }
    bool AreHeadingUpdatesEnabled() const { return m_headingEnabled; }
    // (0, 0, 0) while location updates are off; -1 while heading updates are off.
    Vector3 GetLastKnownLocation() const;
    float   GetLastKnownHeading() const { return m_headingEnabled ? m_heading : -1.0f; }
    float   GetLastKnownTrueHeading() const { return m_headingEnabled ? m_trueHeading : -1.0f; }
    void    Update() {}
    bool    IsStarted() const { return m_started; }

    void SetLocation(float latitude, float longitude, float altitude);
    void SetHeadings(float heading, float trueHeading);
    void SetLocationSupported(bool supported) { m_locationSupported = supported; }
    void SetHeadingSupported(bool supported) { m_headingSupported = supported; }

private:
    void Start();

    float m_latitude;
    float m_longitude;
    float m_altitude;
    float m_heading;
    float m_trueHeading;
    bool  m_started;
    bool  m_locationSupported;
    bool  m_headingSupported;
    bool  m_locationEnabled;
    bool  m_headingEnabled;
};
