#include <gtest/gtest.h>
#include "EngineCore/Kernel/LocationService.h"

TEST(LocationService, AnswersForAPlatformWithoutLocation)
{
    LocationService s;
    EXPECT_FALSE(s.IsStarted());
    EXPECT_EQ(s.GetLastKnownHeading(), -1.0f);
    EXPECT_FALSE(s.EnableLocationUpdates(true));
    EXPECT_TRUE(s.IsStarted());
    EXPECT_FALSE(s.EnableHeadingUpdates(true));
    EXPECT_FALSE(s.AreLocationUpdatesSupported());
    EXPECT_FALSE(s.AreHeadingUpdatesSupported());
    EXPECT_FALSE(s.AreLocationUpdatesEnabled());
    // Data a platform layer might store is still not answered while updates are off.
    s.SetLocation(48.8f, 2.3f, 35.0f);
    s.SetHeadings(90.0f, 91.0f);
    Vector3 location = s.GetLastKnownLocation();
    EXPECT_EQ(location.x, 0.0f);
    EXPECT_EQ(location.y, 0.0f);
    EXPECT_EQ(location.z, 0.0f);
    EXPECT_EQ(s.GetLastKnownHeading(), -1.0f);
    EXPECT_EQ(s.GetLastKnownTrueHeading(), -1.0f);
}

TEST(LocationService, StartingDeterminesTheCapabilitiesOnce)
{
    LocationService s;
    s.SetLocationSupported(true);
    EXPECT_FALSE(s.AreLocationUpdatesSupported()); // the start finds no source
    s.SetLocationSupported(true);
    EXPECT_TRUE(s.AreLocationUpdatesSupported()); // and does not run again
}
