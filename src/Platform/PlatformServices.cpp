/*
 * Runs one process-wide event queue and paces the frames a player presents. Other code adds events
 * with Post, and GetEvent turns pending signals and X11 input into queued events before each look
 * at the queue. g_lock guards the queue and g_paceLock the frame slots, while the counters and
 * flags are atomics that need neither. CountFrame feeds the same queue when the frame limit is
 * reached, and may then hold its caller until the next slot.
 */
#include "Platform/PlatformServices.h"
#include "Platform/PlatformMediaRenderer.h"
#include "Platform/PlatformNavigator.h"
#include "Platform/PlatformTest.h"
#include "Platform/PlatformWindowSystem.h"
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace
{
std::mutex                g_lock;
std::condition_variable   g_arrived;
std::deque<PlatformEvent> g_queue;
// A copy, so that the pointer given out outlives the queue entry. The next event taken overwrites
// it.
PlatformEvent             g_current;          // the event handed out last
volatile sig_atomic_t     g_exitSignal = 0;
std::atomic<bool>         g_signalsInstalled{false};
std::atomic<uint32_t>     g_presentedFrames{0};
std::atomic<bool>         g_frameLimitPosted{false};
// The slot of the next presented frame under VEK_FRAME_RATE; none before the first.
std::mutex                               g_paceLock;
std::chrono::steady_clock::time_point    g_nextFrame;
bool                                     g_paced = false;
// Between the first GetEvent of a pump and the one that hands out nothing.
std::atomic<bool>         g_inPump{false};

// While waiting for an event the X11 connection is polled in steps of this length.
constexpr int kWaitStepMs = 10;

// A signal handler must not lock or allocate, so it sets a flag and the loop posts the exit event
// later. Several signals before the next collection give one event.
extern "C" void OnExitSignal(int) { g_exitSignal = 1; }

PlatformEvent MakeExitEvent()
{
    PlatformEvent e = {};
    e.domain = PlatformNavigator::GetDomain();
    e.code   = PlatformNavigator::kCodeExit;
    return e;
}

// Turns what arrived from outside the queue (signals, X11) into queued events.
void CollectOutsideEvents()
{
    if (g_exitSignal)
    {
        g_exitSignal = 0;
        PlatformServices::Post(MakeExitEvent());
    }
    // Called without g_lock held: Post takes that lock, and it is not recursive.
    PlatformWindowSystem::PumpNativeEvents();
}

bool TakeEvent(PlatformEvent** event)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_queue.empty()) return false;
    g_current = g_queue.front();
    g_queue.pop_front();
    *event = &g_current;
    return true;
}
}

int PlatformServices::GetEvent(PlatformEvent** event, int timeoutMs)
{
    if (!event) return -1;
    *event = nullptr;
    if (PlatformTest::ShouldFail(kPlatformCallGetEvent))
    {
        g_inPump = false;
        return -1;
    }
    // The media renderer's state changes reach the loop once per pump.
    if (!g_inPump.exchange(true)) PlatformMediaRenderer::OnPump();

    // A negative timeout yields a deadline too, but the loop looks at it for positive timeouts
    // alone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    for (;;)
    {
        // Collecting before taking lets even a timeout of 0 see a signal or X11 input that has
        // just come in.
        CollectOutsideEvents();
        if (TakeEvent(event)) return 0;
        if (timeoutMs == 0) break;
        // Neither a signal nor X11 input notifies g_arrived, so one long wait would miss them. A
        // timeout of 25 ms is waited as about 10, 10 and 5 ms, with a last look at the queue
        // before giving up.
        std::chrono::steady_clock::time_point until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitStepMs);
        if (timeoutMs > 0)
        {
            if (std::chrono::steady_clock::now() >= deadline) break;
            if (deadline < until) until = deadline;
        }
        std::unique_lock<std::mutex> lock(g_lock);
        // The predicate also catches an event posted between TakeEvent and this lock, whose
        // notification has already passed.
        g_arrived.wait_until(lock, until, [] { return !g_queue.empty(); });
    }
    // Finding nothing ends the pump, so the next call runs OnPump again. Returning an event leaves
    // the pump open.
    g_inPump = false;
    return 0;
}

int PlatformServices::EventGetDomain(const PlatformEvent* event) { return event ? event->domain : 0; }
int PlatformServices::EventGetCode(const PlatformEvent* event) { return event ? event->code : 0; }

void PlatformServices::Post(const PlatformEvent& event)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_queue.push_back(event);
    }
    g_arrived.notify_all();
}

// Also forgets a signal that has not become an event yet, so it cannot surface after the clear.
void PlatformServices::Clear()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_queue.clear();
    g_exitSignal = 0;
    g_inPump     = false;
}

int PlatformServices::GetPendingCount()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return int(g_queue.size());
}

void PlatformServices::InstallExitSignals()
{
    if (g_signalsInstalled.exchange(true)) return;
    struct sigaction action = {};
    action.sa_handler = &OnExitSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

namespace
{
void WaitForFrameSlot(const char* rateText)
{
    // Below a frame in a thousand seconds the slot would not fit the clock's count.
    const double rate = std::strtod(rateText, nullptr);
    // Text that is not a number reads as 0 and ends here, leaving the frame unpaced.
    if (!std::isfinite(rate) || rate < 1e-3) return;
    typedef std::chrono::steady_clock clock;
    const clock::duration period =
        std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / rate));
    std::unique_lock<std::mutex> lock(g_paceLock);
    const clock::time_point now = clock::now();
    // At 50 frames a second the period is 20 ms. With the next slot at 100 ms, a call at 90 sleeps
    // until 100, and one at 110 goes on at once; both move the slot to 120. A call at 125 is over
    // a period late and sets the slot to 145.
    if (!g_paced || now > g_nextFrame + period)
    {
        g_paced     = true;
        g_nextFrame = now + period;
        return;
    }
    const clock::time_point slot = g_nextFrame;
    g_nextFrame += period;
    // Released before sleeping, so that ResetFrameCount is not held up for a whole slot.
    lock.unlock();
    std::this_thread::sleep_until(slot);
}
}

void PlatformServices::CountFrame()
{
    uint32_t frames = ++g_presentedFrames;
    const char* limitText = std::getenv(kFrameLimitVariable);
    if (limitText && limitText[0])
    {
        long limit = std::strtol(limitText, nullptr, 10);
        // The exchange stands last, so the flag is set only once the limit is reached. With a
        // limit of 3 the third frame posts the exit and later ones find the flag set.
        if (limit > 0 && frames >= uint32_t(limit) && !g_frameLimitPosted.exchange(true)) Post(MakeExitEvent());
    }
    const char* rateText = std::getenv(kFrameRateVariable);
    if (rateText && rateText[0]) WaitForFrameSlot(rateText);
}

uint32_t PlatformServices::GetPresentedFrameCount() { return g_presentedFrames; }

void PlatformServices::ResetFrameCount()
{
    g_presentedFrames  = 0;
    g_frameLimitPosted = false;
    std::lock_guard<std::mutex> lock(g_paceLock);
    g_paced = false;
}

namespace
{
std::atomic<int> g_serviceSessions{0};
}

int PlatformServices::Initialize()
{
    ++g_serviceSessions;
    return 0;
}

void PlatformServices::Shutdown()
{
    int sessions = g_serviceSessions.load();
    // A failed exchange reloads sessions, so the loop retries with the current count and stops at
    // 0. A surplus Shutdown therefore never makes the count negative.
    while (sessions > 0 && !g_serviceSessions.compare_exchange_weak(sessions, sessions - 1)) {}
}

bool PlatformServices::IsInitialized() { return g_serviceSessions.load() > 0; }
