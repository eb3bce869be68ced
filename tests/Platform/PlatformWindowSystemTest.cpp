/*
 * Checks the off-screen window system: how long contexts and windows live, which property values
 * it takes, and how a window reaches the reader of its creation event. The fixture makes one
 * screen context per test, and the windows are created in it. Calls report success as 0 and
 * refusal as -1, and PlatformTest supplies the live counts, the display size and the forced
 * failures. Its state is shared by the process, so it is reset around each test.
 */
#include <gtest/gtest.h>
#include "Platform/PlatformServices.h"
#include "Platform/PlatformTest.h"
#include "Platform/PlatformWindowSystem.h"

namespace
{
class PlatformWindowSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlatformTest::Reset();
        ASSERT_EQ(PlatformWindowSystem::CreateContext(&m_context, 0), 0);
    }
    void TearDown() override
    {
        // Receives null after the test that destroys the context itself. The result is not
        // checked, so either answer is accepted here.
        PlatformWindowSystem::DestroyContext(m_context);
        PlatformTest::Reset();
    }
    PlatformScreenContext* m_context = nullptr;
};
}

TEST_F(PlatformWindowSystemTest, WindowsLiveUntilDestroyedOrTheirContextGoes)
{
    PlatformWindow* a = nullptr;
    PlatformWindow* b = nullptr;
    ASSERT_EQ(PlatformWindowSystem::CreateWindow(&a, m_context), 0);
    ASSERT_EQ(PlatformWindowSystem::CreateWindow(&b, m_context), 0);
    EXPECT_EQ(PlatformTest::GetLiveWindowCount(), 2);
    EXPECT_EQ(PlatformWindowSystem::DestroyWindow(a), 0);
    // The pointer serves as a mere handle here. The call has to find that it names no live window
    // and refuse it.
    EXPECT_EQ(PlatformWindowSystem::DestroyWindow(a), -1); // already gone
    // Window b is still alive at this point and goes with its context, which brings the count of
    // live windows to 0.
    EXPECT_EQ(PlatformWindowSystem::DestroyContext(m_context), 0);
    // Cleared so that TearDown does not pass the destroyed context a second time.
    m_context = nullptr;
    EXPECT_EQ(PlatformTest::GetLiveWindowCount(), 0);
    EXPECT_EQ(PlatformTest::GetLiveContextCount(), 0);
    int value = 0;
    // A window lost through its context is refused in the same way as one destroyed directly.
    EXPECT_EQ(PlatformWindowSystem::GetWindowPropertyInt(b, PlatformWindowSystem::kPropertyZOrder, &value), -1);
    EXPECT_EQ(PlatformWindowSystem::CreateWindow(&a, nullptr), -1);
    // The variable still held the address of the first window, so null shows that a failed
    // creation overwrites it.
    EXPECT_EQ(a, nullptr);
}

TEST_F(PlatformWindowSystemTest, WindowAndDisplayProperties)
{
    PlatformWindow* window = nullptr;
    ASSERT_EQ(PlatformWindowSystem::CreateWindow(&window, m_context), 0);
    EXPECT_EQ(PlatformWindowSystem::RequestEvents(m_context), 0);

    // The buffer size is a pair of width and height, while the z-order and the rotation are single
    // numbers passed by address.
    const int zOrder = 5, rotation = 270, size[2] = {320, 200};
    EXPECT_EQ(PlatformWindowSystem::SetWindowPropertyInt(window, PlatformWindowSystem::kPropertyZOrder, &zOrder), 0);
    EXPECT_EQ(PlatformWindowSystem::SetWindowPropertyInt(window, PlatformWindowSystem::kPropertyRotation, &rotation), 0);
    EXPECT_EQ(PlatformWindowSystem::SetWindowPropertyInt(window, PlatformWindowSystem::kPropertyBufferSize, size), 0);
    int got[2] = {0, 0};
    PlatformWindowSystem::GetWindowPropertyInt(window, PlatformWindowSystem::kPropertyZOrder, got);
    EXPECT_EQ(got[0], 5);
    PlatformWindowSystem::GetWindowPropertyInt(window, PlatformWindowSystem::kPropertyRotation, got);
    EXPECT_EQ(got[0], 270);
    PlatformWindowSystem::GetWindowPropertyInt(window, PlatformWindowSystem::kPropertyBufferSize, got);
    EXPECT_EQ(got[0], 320);
    EXPECT_EQ(got[1], 200);

    // Only quarter turns and positive buffer sizes are taken.
    const int badRotation = 45, badSize[2] = {0, 10};
    EXPECT_EQ(PlatformWindowSystem::SetWindowPropertyInt(window, PlatformWindowSystem::kPropertyRotation, &badRotation), -1);
    EXPECT_EQ(PlatformWindowSystem::SetWindowPropertyInt(window, PlatformWindowSystem::kPropertyBufferSize, badSize), -1);

    void* display = nullptr;
    // The display is reached through the window and comes back as an untyped pointer, so it is
    // cast before its own properties are read.
    ASSERT_EQ(PlatformWindowSystem::GetWindowPropertyPointer(window, PlatformWindowSystem::kPropertyDisplay, &display), 0);
    int displaySize[2] = {0, 0};
    ASSERT_EQ(PlatformWindowSystem::GetDisplayPropertyInt(static_cast<PlatformDisplay*>(display),
                                                          PlatformWindowSystem::kPropertySize, displaySize), 0);
    // 1024 by 600 is the size after a reset, before a test sets another.
    EXPECT_EQ(displaySize[0], 1024);
    EXPECT_EQ(displaySize[1], 600);
    PlatformTest::SetDisplaySize(600, 1024);
    // The same display pointer reports the new size, so it need not be fetched again after a
    // change.
    PlatformWindowSystem::GetDisplayPropertyInt(static_cast<PlatformDisplay*>(display), PlatformWindowSystem::kPropertySize, displaySize);
    EXPECT_EQ(displaySize[0], 600);
    EXPECT_EQ(displaySize[1], 1024);

    // A forced failure hits only the property it names, once.
    PlatformTest::FailNext(kPlatformCallScreenSetWindowProperty, PlatformWindowSystem::kPropertyRotation);
    // Setting another property passes and leaves the failure waiting. The first rotation then
    // fails, and the same call made again succeeds.
    EXPECT_EQ(PlatformWindowSystem::SetWindowPropertyInt(window, PlatformWindowSystem::kPropertyZOrder, &zOrder), 0);
    EXPECT_EQ(PlatformWindowSystem::SetWindowPropertyInt(window, PlatformWindowSystem::kPropertyRotation, &rotation), -1);
    EXPECT_EQ(PlatformWindowSystem::SetWindowPropertyInt(window, PlatformWindowSystem::kPropertyRotation, &rotation), 0);

    // A group needs a name, so an empty one is refused.
    EXPECT_EQ(PlatformWindowSystem::CreateWindowGroup(window, ""), -1);
    EXPECT_EQ(PlatformWindowSystem::CreateWindowGroup(window, "Group1"), 0);
    EXPECT_STREQ(PlatformWindowSystem::GetWindowGroup(window), "Group1");
    // At least one buffer must be asked for. The refused request of 0 does not stop the valid one
    // after it.
    EXPECT_EQ(PlatformWindowSystem::CreateWindowBuffers(window, 0), -1);
    EXPECT_EQ(PlatformWindowSystem::CreateWindowBuffers(window, 2), 0);
    EXPECT_EQ(PlatformWindowSystem::GetWindowBufferCount(window), 2);
    EXPECT_EQ(PlatformWindowSystem::GetNativeWindow(window), 0u); // off-screen: no X11 window
}

TEST_F(PlatformWindowSystemTest, WindowCreatedEventCarriesTheWindow)
{
    PlatformWindow* window = nullptr;
    ASSERT_EQ(PlatformWindowSystem::CreateWindow(&window, m_context), 0);
    PlatformTest::InjectWindowCreated(window);
    PlatformEvent* event = nullptr;
    ASSERT_EQ(PlatformServices::GetEvent(&event, 0), 0);
    // The window travels in the screen event inside the platform event, so that is unwrapped first
    // and its properties are read from it.
    PlatformScreenEvent* screen = PlatformWindowSystem::EventGetScreenEvent(event);
    int type = 0;
    void* eventWindow = nullptr;
    EXPECT_EQ(PlatformWindowSystem::GetEventPropertyInt(screen, PlatformWindowSystem::kPropertyType, &type), 0);
    EXPECT_EQ(type, PlatformWindowSystem::kEventCreate);
    EXPECT_EQ(PlatformWindowSystem::GetEventPropertyPointer(screen, PlatformWindowSystem::kPropertyWindow, &eventWindow), 0);
    // The event carries the very pointer that CreateWindow gave, so a reader can compare it with
    // the windows it holds.
    EXPECT_EQ(eventWindow, window);
}
