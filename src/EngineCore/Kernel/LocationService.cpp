/*
 * Keeps the last location and heading and answers the scripts' questions about them. The support
 * and enable calls first run Start, which does its work once and marks both sources unsupported.
 * The setters store values at any time, but the getters show them only while the matching enabled
 * flag is set.
 */
#include "EngineCore/Kernel/LocationService.h"

LocationService::LocationService()
    : m_latitude(0.0f), m_longitude(0.0f), m_altitude(0.0f), m_heading(-1.0f), m_trueHeading(-1.0f), m_started(false),
      m_locationSupported(false), m_headingSupported(false), m_locationEnabled(false), m_headingEnabled(false)
{
}

LocationService::~LocationService() { m_started = false; }

void LocationService::Start()
{
    // The platform has no location or heading source.
    if (m_started) return;
    // Runs on the first question only, so support declared through the setters before then is
    // reset here, and support declared later stays.
    m_locationSupported = false;
    m_headingSupported  = false;
    m_started           = true;
}

bool LocationService::AreLocationUpdatesSupported()
{
    Start();
    return m_locationSupported;
}

bool LocationService::AreHeadingUpdatesSupported()
{
    Start();
    return m_headingSupported;
}

bool LocationService::EnableLocationUpdates(bool)
{
    Start();
    return m_locationEnabled;
}

bool LocationService::EnableHeadingUpdates(bool)
{
    Start();
    return m_headingEnabled;
}

Vector3 LocationService::GetLastKnownLocation() const
{
    return m_locationEnabled ? Vector3(m_latitude, m_longitude, m_altitude) : Vector3(0.0f, 0.0f, 0.0f);
}

void LocationService::SetLocation(float latitude, float longitude, float altitude)
{
    m_latitude  = latitude;
    m_longitude = longitude;
    m_altitude  = altitude;
}

void LocationService::SetHeadings(float heading, float trueHeading)
{
    m_heading     = heading;
    m_trueHeading = trueHeading;
}
