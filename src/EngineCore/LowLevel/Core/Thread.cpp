/*
 * Runs a worker's Run on a detached pthread and reports its life through one atomic flag. Start
 * raises the flag and creates the thread; Entry, on the new thread, applies the priority, calls
 * Run and lowers the flag. Nobody can join a detached thread, so that flag is the owner's only
 * sign that the work has ended.
 */
#include "EngineCore/LowLevel/Core/Thread.h"
#include <cmath>
#include <cstring>
#include <sched.h>

namespace
{
std::atomic<bool>                   g_failNextStart{false};
std::atomic<Thread::PriorityProbe> g_priorityProbe{nullptr};
}

Thread::Thread() : m_running(false), m_priority(0.0f), m_processorHint(0)
{
    m_name[0] = 0;
}

// Does not wait. The thread uses this object until the flag falls, so a derived class must wait in
// its own destructor, while its Run still exists.
Thread::~Thread() {}

void Thread::SetName(const char* name)
{
    if (!name) name = "";
    size_t n = strnlen(name, kNameLength);
    std::memcpy(m_name, name, n);
    m_name[n] = 0;
}

void Thread::SetPriority(float priority)
{
    if (!(priority > -1.0f)) priority = -1.0f; // NaN included
    else if (priority > 1.0f) priority = 1.0f;
    // Takes effect at the next Start, since only Entry applies it.
    m_priority = priority;
}

// Rounds to the nearest step, with exact halves going down: 0.5 between 10 and 21 is an offset of
// 5.5 and gives 15; -0.5 between 5 and 10 is -2.5 and gives 7.
int Thread::MapPriority(float priority, int current, int minimum, int maximum)
{
    float offset = priority > 0.0f ? priority * float(maximum - current) : priority * float(current - minimum);
    float whole  = std::floor(offset);
    int   result = int(whole);
    if (offset - whole > 0.5f) ++result;
    return current + result;
}

void Thread::FailNextStart() { g_failNextStart.store(true); }

void Thread::SetPriorityProbe(PriorityProbe probe) { g_priorityProbe.store(probe); }

// Runs on the thread itself, before its work: a detached thread's handle is only known to be
// alive from inside it. Errors are ignored (the thread runs at the inherited priority).
void Thread::ApplyPriority()
{
    if (std::fabs(m_priority) < 1e-6f) return;
    pthread_t          self   = pthread_self();
    int                policy = 0;
    struct sched_param param;
    if (pthread_getschedparam(self, &policy, &param) != 0) return;
    param.sched_priority = MapPriority(m_priority, param.sched_priority, sched_get_priority_min(policy), sched_get_priority_max(policy));
    if (pthread_setschedparam(self, policy, &param) != 0) return;
    if (PriorityProbe probe = g_priorityProbe.load()) probe(this, policy, param.sched_priority);
}

void* Thread::Entry(void* self)
{
    Thread* thread = static_cast<Thread*>(self);
    thread->ApplyPriority();
    thread->Run();
    // Must be the last use of the object: the owner may destroy it as soon as it sees false. The
    // release pairs with the acquire in IsRunning, so Run's writes are visible by then.
    thread->m_running.store(false, std::memory_order_release);
    return nullptr;
}

bool Thread::Start()
{
    if (IsRunning()) return true;
    // Raised before the thread exists; raised afterwards, it could overwrite the false of a Run
    // that had already finished.
    m_running.store(true, std::memory_order_release);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t handle;
    // The exchange uses up the request, so just one Start fails.
    int error = g_failNextStart.exchange(false) ? 11 : pthread_create(&handle, &attributes, &Thread::Entry, this);
    pthread_attr_destroy(&attributes);
    if (error != 0)
    {
        // Owners wait on the running flag: it must not stay set for a thread that never ran.
        m_running.store(false, std::memory_order_release);
        return false;
    }

    return true;
}

pthread_t Thread::GetCurrentThreadId() { return pthread_self(); }
