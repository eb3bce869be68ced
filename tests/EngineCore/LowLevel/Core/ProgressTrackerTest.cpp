/*
 * Checks how a tracker passes cancellation between itself and its nested steps, what a reset
 * clears and keeps, and how cancelling behaves while the tracker is busy. Steps form a stack on
 * the tracker that began them: a cancel goes to the newest one, and ending a step copies its flag
 * back.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include "EngineCore/LowLevel/Core/ProgressTracker.h"

namespace
{
// The callbacks are plain functions without captures, so they report through globals; a test has
// to zero the counter before relying on it.
int       g_changes = 0;
uintptr_t g_polled  = 0;
void OnChange() { ++g_changes; }
void OnPoll(uintptr_t userData) { g_polled = userData; }

// Exposes the busy flag so a test can hold it as a worker replacing a text would.
class HeldTracker : public ProgressTracker
{
public:
    void Hold(bool busy) { SetBusy(busy); }
};
}

TEST(ProgressTracker, CancelMarksInnermostStepAndEndStepCopiesItUp)
{
    ProgressTracker top, middle, inner;
    top.BeginStep(&middle);
    top.BeginStep(&inner);
    // Both steps were begun on top, so top is the parent of inner even though middle was begun
    // before it.
    EXPECT_EQ(inner.GetParent(), &top);
    EXPECT_EQ(top.GetStepCount(), 2u);

    // Only inner is marked here; top learns of it when EndStep removes inner and takes over its
    // flag.
    top.Cancel();
    EXPECT_TRUE(inner.IsCancelled());
    EXPECT_FALSE(middle.IsCancelled());
    EXPECT_FALSE(top.IsCancelled());

    top.EndStep();
    EXPECT_TRUE(top.IsCancelled());
    EXPECT_EQ(top.GetStepCount(), 1u);
    EXPECT_TRUE(inner.IsCancelled()); // the step is dropped, not destroyed or reset

    // The remaining step was not cancelled: its flag replaces the copied one.
    top.EndStep();
    EXPECT_FALSE(top.IsCancelled());
    EXPECT_EQ(top.GetStepCount(), 0u);

    // With no step, EndStep keeps the tracker's own flag.
    top.Cancel();
    top.EndStep();
    EXPECT_TRUE(top.IsCancelled());
}

TEST(ProgressTracker, ResetKeepsCallbacksUserDataAndParent)
{
    ProgressTracker parent, tracker, step;
    parent.BeginStep(&tracker);
    tracker.SetCallbacks(&OnChange, &OnPoll, 77);
    tracker.SetTotal(10);
    tracker.SetPosition(4);
    tracker.SetNumber(-3);
    tracker.SetText1("one");
    tracker.SetText3("three");
    tracker.GetTexts().Add(String("extra"));
    // Zeroed after the setters above, so the count below belongs to SetStatusText alone.
    g_changes = 0;
    tracker.SetStatusText("Sector 4 of 10");
    EXPECT_EQ(g_changes, 1);
    // Cancelling inside a step and ending it sets the tracker's own flag by way of the copy,
    // giving Reset a flag to clear.
    tracker.BeginStep(&step);
    tracker.Cancel();
    tracker.EndStep();
    ASSERT_TRUE(tracker.IsCancelled());

    tracker.Reset();
    EXPECT_EQ(tracker.GetPosition(), 0u);
    EXPECT_EQ(tracker.GetTotal(), 0u);
    EXPECT_EQ(tracker.GetNumber(), 0);
    EXPECT_FALSE(tracker.IsCancelled());
    EXPECT_TRUE(tracker.GetStatusText().IsEmpty());
    EXPECT_TRUE(tracker.GetText1().IsEmpty());
    EXPECT_TRUE(tracker.GetText3().IsEmpty());
    EXPECT_EQ(tracker.GetTexts().GetCount(), 0u);
    EXPECT_EQ(tracker.GetStepCount(), 0u);

    EXPECT_EQ(tracker.GetParent(), &parent);
    EXPECT_EQ(tracker.GetChangeCallback(), &OnChange);
    EXPECT_EQ(tracker.GetUserData(), 77u);
    tracker.Poll();
    EXPECT_EQ(g_polled, 77u);
    tracker.NotifyChange();
    // One change came from SetStatusText and one from NotifyChange, so the step, the cancel, the
    // reset and the poll between them raised none.
    EXPECT_EQ(g_changes, 2);
}

TEST(ProgressTracker, CancelWaitsWhileBusy)
{
    HeldTracker tracker;
    tracker.Hold(true);
    std::atomic<bool> done(false);
    std::thread canceller([&] {
        tracker.Cancel();
        done = true;
    });
    // Gives the thread time to reach Cancel. If it starts late, the two checks below still hold,
    // so a slow machine can't fail them.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done.load());
    EXPECT_FALSE(tracker.IsCancelled());
    // Must come before join: Cancel returns only once the flag is cleared, so joining first would
    // wait forever.
    tracker.Hold(false);
    canceller.join();
    EXPECT_TRUE(tracker.IsCancelled());
}
