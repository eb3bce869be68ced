#pragma once
#include <atomic>
#include <cstdint>
#include <pthread.h>

// Base of the engine's workers: a detached platform thread runs Run once per Start.
// Stopping is cooperative: the owner sets its worker's stop flag and polls IsRunning.
class Thread
{
public:
    static constexpr uint32_t kNameLength = 63;

    Thread();
    virtual ~Thread();

    void        SetName(const char* name);
    const char* GetName() const { return m_name; }
    void        SetPriority(float priority);
    float       GetPriority() const { return m_priority; }
    void        SetProcessorHint(int32_t n) { m_processorHint = n; }
    int32_t     GetProcessorHint() const { return m_processorHint; }
    bool        IsRunning() const { return m_running.load(std::memory_order_acquire); }

    // True when the thread was created (it may have finished already), or was running.
    // False, with the running flag cleared, when the platform could not create it.
    bool Start();

    static pthread_t GetCurrentThreadId();

    // The scheduler priority for a relative priority in [-1, 1], given the current, minimum
    // and maximum priorities of the thread's policy.
    static int MapPriority(float priority, int current, int minimum, int maximum);

    // Test seam: makes the next Start fail as if the platform refused to create the thread.
    static void FailNextStart();

    // Test seam: told each time a thread's priority is applied, with the policy and the
    // scheduler priority set (called on the thread whose priority it is).
    typedef void (*PriorityProbe)(const Thread* thread, int policy, int priority);
    static void SetPriorityProbe(PriorityProbe probe);

protected:
    virtual void Run() = 0;

private:
    static void* Entry(void* self);
    void         ApplyPriority();

    std::atomic<bool> m_running;
    float             m_priority;
    char              m_name[kNameLength + 1];
    int32_t           m_processorHint;
};
