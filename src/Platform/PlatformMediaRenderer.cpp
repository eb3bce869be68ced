/*
 * Imitates a movie renderer with lists of connections, contexts and event requests, and a log of
 * the calls made to it. The usual path is Connect, CreateContext, AttachInput, Play; then OnPump,
 * called repeatedly, turns elapsed time into a playing event and later a stopped event. Contexts
 * and event requests are linked only by the context's name, so either may be created first.
 * Handles are raw pointers into the lists, and they are looked up there before use. The state has
 * no lock, so the calls must stay on one thread.
 */
#include "Platform/PlatformMediaRenderer.h"
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "Platform/PlatformServices.h"
#include "Platform/PlatformTest.h"

struct PlatformMediaConnection
{
    std::string name;
};

struct PlatformMediaContext
{
    // Not owned; Disconnect erases the contexts that point to a connection before it frees the
    // connection.
    PlatformMediaConnection* connection;
    std::string              name;
    std::vector<int>         outputs;
    // Only grows, so DetachOutput does not free an identifier for reuse: after attaching 0 and 1
    // and detaching 0, the next output is 2.
    int                      nextOutput     = 0;
    std::string              input;
    bool                     playing        = false;
    // Whether OnPump has posted the playing state since the last Play; the stopped state must wait
    // for it.
    bool                     reportedPlaying = false;
    int                      speed          = PlatformMediaRenderer::kNormalSpeed;
    // Seconds played at a speed other than 0, up to the last time it was measured.
    double                                played = 0.0;
    // Start of the stretch not yet added to played.
    std::chrono::steady_clock::time_point since;
};

struct PlatformMediaEventRequest
{
    std::string contextName;
};

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int         kMediaRendererDomain = 5;
constexpr const char* kFilePrefix          = "file://";

// The lists own the objects through unique_ptr, so a handle given out keeps its address when a
// vector grows or erases other entries.
std::vector<std::unique_ptr<PlatformMediaConnection>>   g_connections;
std::vector<std::unique_ptr<PlatformMediaContext>>      g_contexts;
std::vector<std::unique_ptr<PlatformMediaEventRequest>> g_requests;
std::vector<std::string>                                g_calls;
double                                                  g_playTime   = 0.0;

std::string Text(const char* text) { return text ? text : ""; }

void Record(const std::string& call) { g_calls.push_back(call); }

// Compares addresses without reading through item, so it can be asked about a handle whose object
// is already gone. Null is never found, since the lists hold no null entries.
template <typename T>
bool Owns(const std::vector<std::unique_ptr<T>>& list, const T* item)
{
    for (const auto& p : list)
        if (p.get() == item) return true;
    return false;
}

template <typename T>
void Remove(std::vector<std::unique_ptr<T>>& list, const T* item)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == item)
        {
            list.erase(list.begin() + long(i));
            return;
        }
}

PlatformMediaContext* Live(PlatformMediaContext* context) { return Owns(g_contexts, context) ? context : nullptr; }

bool EventsRequested(const std::string& contextName)
{
    for (const auto& r : g_requests)
        if (r->contextName == contextName) return true;
    return false;
}

// The time played is counted only at a speed other than 0.
void Measure(PlatformMediaContext& c)
{
    // Moving since forward even when nothing is added keeps held time out of the total: 2 s of
    // play, 5 s at speed 0 and 1 s more give played = 3. The speed's size does not scale the time;
    // only zero or non-zero matters.
    const Clock::time_point now = Clock::now();
    if (c.playing && c.speed != 0) c.played += std::chrono::duration<double>(now - c.since).count();
    c.since = now;
}

void PostState(int state)
{
    // Zeroed first, so the event carries no error record and EventGetError answers null for it.
    PlatformEvent e = {};
    e.domain        = kMediaRendererDomain;
    e.code          = PlatformMediaRenderer::kCodeStateChange;
    e.mediaState    = state;
    PlatformServices::Post(e);
}
}

PlatformMediaConnection* PlatformMediaRenderer::Connect(const char* name)
{
    // Logged before the checks, here and in the calls below, so refused calls and forced failures
    // also appear in GetCalls.
    Record("Connect(" + Text(name) + ")");
    if (PlatformTest::ShouldFail(kPlatformCallMediaConnect)) return nullptr;
    g_connections.emplace_back(new PlatformMediaConnection{Text(name)});
    return g_connections.back().get();
}

// The contexts are walked from the back so that an erase does not shift entries still to be
// visited. Event requests are kept, as they belong to a name and not to a connection.
int PlatformMediaRenderer::Disconnect(PlatformMediaConnection* connection)
{
    Record("Disconnect()");
    if (!Owns(g_connections, connection)) return -1;
    // Its contexts go with it.
    for (size_t i = g_contexts.size(); i-- > 0;)
        if (g_contexts[i]->connection == connection) g_contexts.erase(g_contexts.begin() + long(i));
    Remove(g_connections, connection);
    return 0;
}

PlatformMediaContext* PlatformMediaRenderer::CreateContext(PlatformMediaConnection* connection, const char* name, unsigned flags, unsigned mode)
{
    char arguments[64];
    // Flags are written in decimal and mode in octal with a leading 0: flags 0 and mode 438 give
    // ",0,0666)".
    std::snprintf(arguments, sizeof(arguments), ",%u,0%o)", flags, mode);
    Record("CreateContext(" + Text(name) + arguments);
    if (!Owns(g_connections, connection) || !name || !*name || PlatformTest::ShouldFail(kPlatformCallMediaCreateContext)) return nullptr;
    // Names must be unique across all connections, because event requests and IsPlaying find a
    // context by name alone.
    for (const auto& c : g_contexts)
        if (c->name == name) return nullptr;
    g_contexts.emplace_back(new PlatformMediaContext());
    g_contexts.back()->connection = connection;
    g_contexts.back()->name       = name;
    return g_contexts.back().get();
}

int PlatformMediaRenderer::DestroyContext(PlatformMediaContext* context)
{
    // The name is read only from a live context; for any other handle the log shows an empty name.
    Record("DestroyContext(" + (Live(context) ? context->name : std::string()) + ")");
    if (!Live(context)) return -1;
    Remove(g_contexts, context);
    return 0;
}

int PlatformMediaRenderer::AttachOutput(PlatformMediaContext* context, const char* url, const char* type)
{
    Record("AttachOutput(" + Text(url) + "," + Text(type) + ")");
    if (!Live(context) || !url || !type || PlatformTest::ShouldFail(kPlatformCallMediaAttachOutput)) return -1;
    const int output = context->nextOutput++;
    context->outputs.push_back(output);
    return output;
}

int PlatformMediaRenderer::DetachOutput(PlatformMediaContext* context, int output)
{
    Record("DetachOutput(" + std::to_string(output) + ")");
    if (!Live(context)) return -1;
    for (size_t i = 0; i < context->outputs.size(); ++i)
        if (context->outputs[i] == output)
        {
            context->outputs.erase(context->outputs.begin() + long(i));
            return 0;
        }
    return -1;
}

int PlatformMediaRenderer::AttachInput(PlatformMediaContext* context, const char* url, const char* type)
{
    Record("AttachInput(" + Text(url) + "," + Text(type) + ")");
    if (!Live(context) || !url || PlatformTest::ShouldFail(kPlatformCallMediaAttachInput)) return -1;
    std::string path = url;
    if (path.compare(0, std::strlen(kFilePrefix), kFilePrefix) == 0) path.erase(0, std::strlen(kFilePrefix));
    // Only what can be read plays; a folder cannot.
    FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    bool  readable = false;
    if (file)
    {
        char byte;
        // Opening a folder for reading can succeed while reading from it fails, so one byte is
        // tried. Reaching the end at once also counts, so an empty file is accepted.
        readable = std::fread(&byte, 1, 1, file) == 1 || std::feof(file);
        std::fclose(file);
    }
    if (!readable) return -1;
    // Set only after the file proved readable, so a failed attach leaves the previous input in
    // place. Play relies on this text being non-empty.
    context->input = url;
    return 0;
}

int PlatformMediaRenderer::Play(PlatformMediaContext* context)
{
    Record("Play(" + (Live(context) ? context->name : std::string()) + ")");
    if (!Live(context) || context->input.empty() || PlatformTest::ShouldFail(kPlatformCallMediaPlay)) return -1;
    // Playing again restarts the count and makes OnPump post the playing state once more. The
    // speed is not reset: a context left at speed 0 reports playing but does not stop until its
    // speed changes.
    context->playing         = true;
    context->reportedPlaying = false;
    context->played          = 0.0;
    context->since           = Clock::now();
    return 0;
}

int PlatformMediaRenderer::Stop(PlatformMediaContext* context)
{
    Record("Stop(" + (Live(context) ? context->name : std::string()) + ")");
    if (!Live(context)) return -1;
    // No stopped event follows, since OnPump skips contexts that are not playing.
    context->playing = false;
    return 0;
}

int PlatformMediaRenderer::SetSpeed(PlatformMediaContext* context, int speed)
{
    Record("SetSpeed(" + std::to_string(speed) + ")");
    if (!Live(context) || PlatformTest::ShouldFail(kPlatformCallMediaSetSpeed)) return -1;
    // Must come before the new speed is stored, so that the time since the last measurement is
    // counted under the old speed.
    Measure(*context);
    context->speed = speed;
    return 0;
}

PlatformMediaEventRequest* PlatformMediaRenderer::RequestEvents(const char* contextName, int flags, void* userData)
{
    Record("RequestEvents(" + Text(contextName) + "," + std::to_string(flags) + ")");
    if (!contextName || PlatformTest::ShouldFail(kPlatformCallMediaRequestEvents)) return nullptr;
    // Repeated requests for one name are kept separately, so its events continue until each of
    // them is stopped.
    g_requests.emplace_back(new PlatformMediaEventRequest{contextName});
    return g_requests.back().get();
}

int PlatformMediaRenderer::StopEvents(PlatformMediaEventRequest* request)
{
    Record("StopEvents(" + (Owns(g_requests, request) ? request->contextName : std::string()) + ")");
    if (!Owns(g_requests, request)) return -1;
    Remove(g_requests, request);
    return 0;
}

void PlatformMediaRenderer::OnPump()
{
    for (const auto& c : g_contexts)
    {
        // Time still runs while nobody has requested the events: since is left alone here, so the
        // next Measure adds the whole stretch.
        if (!c->playing || !EventsRequested(c->name)) continue;
        if (!c->reportedPlaying)
        {
            // The stopped state follows at a later pump: the engine reads one state per frame.
            c->reportedPlaying = true;
            Measure(*c);
            PostState(kStatePlaying);
            continue;
        }
        Measure(*c);
        // The speed test keeps a held context from stopping when the play time is 0. With that
        // play time at normal speed, the first pump posts playing and the second posts stopped.
        if (c->speed != 0 && c->played >= g_playTime)
        {
            c->playing = false;
            PostState(kStateStopped);
        }
    }
}

const std::vector<std::string>& PlatformMediaRenderer::GetCalls() { return g_calls; }
void PlatformMediaRenderer::ClearCalls() { g_calls.clear(); }
// Negative values and NaN both fail the comparison and become 0.
void PlatformMediaRenderer::SetPlayTime(double seconds) { g_playTime = seconds > 0.0 ? seconds : 0.0; }
int  PlatformMediaRenderer::GetLiveConnectionCount() { return int(g_connections.size()); }
int  PlatformMediaRenderer::GetLiveContextCount() { return int(g_contexts.size()); }

bool PlatformMediaRenderer::IsPlaying(const char* contextName)
{
    // A null name is compared as an empty one, which CreateContext refuses, so the answer is
    // false.
    for (const auto& c : g_contexts)
        if (c->name == Text(contextName)) return c->playing;
    return false;
}

void PlatformMediaRenderer::Reset()
{
    // Handles given out earlier are no longer found in the lists, so later calls with them are
    // refused.
    g_contexts.clear();
    g_connections.clear();
    g_requests.clear();
    g_calls.clear();
    g_playTime   = 0.0;
}

int PlatformMediaRenderer::GetDomain() { return kMediaRendererDomain; }

int PlatformMediaRenderer::EventGetState(const PlatformEvent* event)
{
    return event ? event->mediaState : kStateDestroyed;
}

const int* PlatformMediaRenderer::EventGetError(const PlatformEvent* event)
{
    return event && event->hasMediaError ? event->mediaError : nullptr;
}

const char* PlatformMediaRenderer::EventGetWarning(const PlatformEvent* event)
{
    return event && event->code == kCodeWarning ? event->text : nullptr;
}
