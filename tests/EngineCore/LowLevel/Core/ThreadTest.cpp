/*
 * Checks threads, mutex, timer and wave shapes. The thread tests derive from Thread, start the
 * object and poll IsRunning, because there is no join; an object must outlive its run, so a test
 * waits for the end before leaving its scope. Priorities are watched through a static probe that
 * writes to a list shared between the started thread and the test, under a mutex. The timer and
 * wave checks compare against numbers worked out by hand.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Core/WaveModifier.h"

namespace
{
// A worker that runs until its owner asks it to stop, counting its passes.
class Worker : public Thread
{
public:
    std::atomic<bool> stop{false};
    std::atomic<int>  runs{0};
    std::atomic<int>  passes{0};
    // Not atomic, unlike its neighbours, so it has to be set before Start.
    bool              finishAtOnce = false;

protected:
    void Run() override
    {
        // Counted before the loop, so that a run that finishes at once is counted too.
        ++runs;
        while (!finishAtOnce && !stop.load())
        {
            ++passes;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

bool WaitUntilStopped(const Thread& t)
{
    // Up to 5000 waits of a millisecond: a thread that hangs fails the test after some seconds and
    // does not block it for good.
    for (int i = 0; i < 5000 && t.IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !t.IsRunning();
}
}

TEST(Thread, StartRunsOnceAndStopsCooperatively)
{
    Worker w;
    EXPECT_TRUE(w.Start());
    EXPECT_TRUE(w.IsRunning());
    EXPECT_TRUE(w.Start()); // already running: no second thread
    while (w.passes.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Three passes have been seen by now, so the loop really ran and it is the flag that ends it.
    w.stop = true;
    ASSERT_TRUE(WaitUntilStopped(w));
    EXPECT_EQ(w.runs.load(), 1);
    // Has to be cleared before the next Start, or the second run would leave its loop without a
    // pass.
    w.stop = false;
    EXPECT_TRUE(w.Start()); // may run again after Run returned
    w.stop = true;
    ASSERT_TRUE(WaitUntilStopped(w));
    EXPECT_EQ(w.runs.load(), 2);
}

TEST(Thread, StartReportsCreationEvenWhenTheThreadFinishedAtOnce)
{
    Worker w;
    w.finishAtOnce = true;
    w.SetPriority(0.5f); // exercises the priority path on an already finished thread
    // The thread may be over before Start returns; the result tells that it was created, not that
    // it still runs.
    EXPECT_TRUE(w.Start());
    ASSERT_TRUE(WaitUntilStopped(w));
    EXPECT_EQ(w.runs.load(), 1);
}

namespace
{
struct PriorityRecord
{
    const Thread* thread;
    pthread_t     caller;
    int           policy;
    int           priority;
};
// The probe writes from the started thread while the test reads from its own, so both take this
// lock.
std::mutex                  g_priorityMutex;
std::vector<PriorityRecord> g_priorityRecords;

void RecordPriority(const Thread* thread, int policy, int priority)
{
    std::lock_guard<std::mutex> lock(g_priorityMutex);
    g_priorityRecords.push_back({thread, pthread_self(), policy, priority});
}

// Notes which thread it ran on and how many priorities were applied when its work began.
class SelfNoting : public Thread
{
public:
    pthread_t ranOn{};
    size_t    appliedBefore = 0;

protected:
    void Run() override
    {
        ranOn = pthread_self();
        std::lock_guard<std::mutex> lock(g_priorityMutex);
        // Read as the first work of the run: 1 means the priority had already been applied, 0 that
        // it came too late.
        appliedBefore = g_priorityRecords.size();
    }
};
}

// A detached thread may end before its starter gets to it, so its priority is applied by
// the thread itself, before its work, never through its handle from outside.
TEST(Thread, PriorityIsAppliedByTheThreadItselfBeforeItsWork)
{
    // The policy and priority of the test's own thread are the base from which the expected
    // priority is worked out below.
    int                policy = 0;
    struct sched_param param;
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
    Thread::SetPriorityProbe(&RecordPriority);
    for (float priority : {0.5f, -0.75f, 0.0f})
    {
        // Done without the lock, since the last round's thread has finished its work and the next
        // one has not started.
        g_priorityRecords.clear();
        SelfNoting t;
        t.SetPriority(priority);
        ASSERT_TRUE(t.Start());
        ASSERT_TRUE(WaitUntilStopped(t));
        std::lock_guard<std::mutex> lock(g_priorityMutex);
        if (priority == 0.0f)
        {
            EXPECT_TRUE(g_priorityRecords.empty()); // nothing to change
            continue;
        }
        ASSERT_EQ(g_priorityRecords.size(), 1u) << priority;
        EXPECT_EQ(g_priorityRecords[0].thread, &t);
        EXPECT_TRUE(pthread_equal(g_priorityRecords[0].caller, t.ranOn)) << "applied from another thread, " << priority;
        EXPECT_EQ(t.appliedBefore, 1u) << "applied after the work began, " << priority;
        EXPECT_EQ(g_priorityRecords[0].policy, policy);
        EXPECT_EQ(g_priorityRecords[0].priority, Thread::MapPriority(priority, param.sched_priority, sched_get_priority_min(policy),
                                                                     sched_get_priority_max(policy)));
    }
    // The probe is static; left in place, it would go on recording the threads of later tests.
    Thread::SetPriorityProbe(nullptr);
}

TEST(Thread, FailedCreationClearsRunning)
{
    Worker w;
    Thread::FailNextStart();
    EXPECT_FALSE(w.Start());
    // A running mark left behind by the failure would make the next Start believe that a thread
    // already exists.
    EXPECT_FALSE(w.IsRunning());
    EXPECT_EQ(w.runs.load(), 0);
}

TEST(Thread, NameAndPriorityClamping)
{
    Worker w;
    w.SetName(std::string(100, 'n').c_str());
    EXPECT_EQ(std::string(w.GetName()), std::string(63, 'n'));
    w.SetName("FileManagerThread");
    EXPECT_STREQ(w.GetName(), "FileManagerThread");

    // Values outside -1 to 1 are brought to the nearer end. NaN compares false with everything, so
    // it needs an answer of its own, the lowest priority.
    struct { float in, out; } cases[] = {{2.0f, 1.0f}, {-5.0f, -1.0f}, {0.25f, 0.25f}, {-1.0f, -1.0f}, {NAN, -1.0f}};
    for (auto c : cases)
    {
        w.SetPriority(c.in);
        EXPECT_EQ(w.GetPriority(), c.out) << c.in;
    }
}

TEST(Thread, PriorityMapping)
{
    // The base is 10 in a range of 1 to 63: positive values go toward 63, negative ones toward 1.
    // For 0.5 that is 10 + 26.5 = 36.5, for -0.5 it is 10 - 4.5 = 5.5; the rows expect the nearest
    // whole number, with halves going down to 36 and 5.
    struct { float priority; int expected; } cases[] = {
        {0.5f, 36}, {0.3f, 26}, {-0.3f, 7}, {-0.5f, 5}, {1.0f, 63}, {-1.0f, 1}, {0.0f, 10}};
    for (auto c : cases) EXPECT_EQ(Thread::MapPriority(c.priority, 10, 1, 63), c.expected) << c.priority;
}

TEST(Mutex, TryLockReportsBusy)
{
    Mutex m;
    m.Init();
    EXPECT_TRUE(m.TryLock());
    bool busy = true;
    // Asked from a second thread, because the rule under test is what others see while this one
    // holds the lock.
    std::thread other([&] { busy = !m.TryLock(); });
    other.join();
    EXPECT_TRUE(busy);
    m.Unlock();
    {
        MutexLock lock(m);
        // If the lock is taken against expectation it is given back, so the mutex is not left held
        // by a thread that has ended.
        std::thread again([&] { busy = !m.TryLock(); if (!busy) m.Unlock(); });
        again.join();
        EXPECT_TRUE(busy);
    }
    m.Destroy();
}

TEST(Timer, DifferenceBorrowsMicroseconds)
{
    EXPECT_NEAR(Timer::Difference(100, 200000, 101, 700000), 1.5f, 1e-5f);
    // The microseconds run backwards here: 2 seconds minus 500000 microseconds is again 1.5.
    EXPECT_NEAR(Timer::Difference(100, 900000, 102, 400000), 1.5f, 1e-5f);
    EXPECT_NEAR(Timer::Difference(0, 999999, 0, 999999), 0.0f, 1e-6f);
}

TEST(Timer, UpdateMeasuresFromTheLastReset)
{
    Timer t;
    EXPECT_EQ(t.GetElapsed(), 0.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t.Update();
    float first = t.GetElapsed();
    EXPECT_GE(first, 0.019f);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    t.Update();
    // Update does not start a new interval, so the second reading contains the first.
    EXPECT_GT(t.GetElapsed(), first);
    t.Reset();
    EXPECT_EQ(t.GetElapsed(), 0.0f);
}

TEST(WaveModifier, Shapes)
{
    WaveModifier w;
    w.base = 2.0f;
    w.amplitude = 3.0f;
    w.frequency = 1.0f;
    w.type = WaveModifier::kSquare;
    // The first half of the period gives 2 + 3 = 5, the second 2 - 3 = -1. The loops stop short of
    // the edges, where the summed float steps could fall on either side.
    for (float t = 0.0f; t < 0.49f; t += 0.05f) EXPECT_FLOAT_EQ(w.Evaluate(t), 5.0f) << t;
    for (float t = 0.5f; t < 0.99f; t += 0.05f) EXPECT_FLOAT_EQ(w.Evaluate(t), -1.0f) << t;

    // With base 2 and amplitude 3, the sawtooth at 0.5 is 2 + 3 * 0.5 = 3.5 and the reversed one
    // at 0.25 is 2 + 3 * 0.75 = 4.25. An unknown type, 99, gives the base alone.
    struct { int type; float time, expected; } cases[] = {
        {WaveModifier::kConstant, 0.3f, 5.0f},  {WaveModifier::kSine, 0.25f, 5.0f},
        {WaveModifier::kTriangle, 0.0f, -1.0f}, {WaveModifier::kTriangle, 0.5f, 5.0f},
        {WaveModifier::kTriangle, 0.75f, 2.0f}, {WaveModifier::kSawtooth, 0.5f, 3.5f},
        {WaveModifier::kReverseSawtooth, 0.25f, 4.25f}, {WaveModifier::kNoise, 0.0f, 2.0f},
        {99, 0.3f, 2.0f}};
    for (auto c : cases)
    {
        w.type = c.type;
        EXPECT_NEAR(w.Evaluate(c.time), c.expected, 1e-5f) << c.type << " at " << c.time;
    }
    // The remainder keeps the sign of its dividend: a negative phase gives a negative t.
    w.type = WaveModifier::kSawtooth;
    w.phase = -1.25f;
    // -1.25 leaves a remainder of -0.25, and 3 * -0.25 is -0.75, so the wave dips below its base.
    EXPECT_NEAR(w.Evaluate(0.0f), 2.0f - 0.75f, 1e-5f);
}
