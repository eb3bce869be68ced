/*
 * Sends each report first to the hook of its level and then, as one time-stamped line, to the
 * output file. The plain calls go straight to Report, while the formatted ones pass through
 * ReportV, which builds the text on the stack. The setters of hooks, file and channel names take
 * the same lock as the reports.
 */
#include "EngineCore/LowLevel/Core/Log.h"
#include <pthread.h>
#include <cstdarg>
#include <ctime>

namespace
{
// The values index g_hooks and kLineFormats, so their order must match both.
enum Level { kLevelError, kLevelWarning, kLevelMessage };

const char* const kLineFormats[3] = {
    "[%#.2d/%#.2d %#.2d:%#.2d:%#.2d] XXX %s\n",
    "[%#.2d/%#.2d %#.2d:%#.2d:%#.2d] !!! %s\n",
    "[%#.2d/%#.2d %#.2d:%#.2d:%#.2d] ... %s\n",
};

// The pointers are kept as given, so a name must outlive its registration. Null marks a free
// channel.
const char* g_channelNames[Log::kChannelCount];
FILE*       g_outputFile = nullptr;
Log::Hook   g_hooks[3]   = {nullptr, nullptr, nullptr};
volatile bool g_enabled  = true;

// Reports come from several threads; one recursive lock keeps the file lines whole and lets
// a hook report again without dead-locking.
pthread_mutex_t g_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

struct Lock
{
    Lock() { pthread_mutex_lock(&g_lock); }
    ~Lock() { pthread_mutex_unlock(&g_lock); }
};

void Report(Level level, uint32_t channel, const char* text)
{
    if (!g_enabled || !text || !text[0]) return;
    // Held through the hook and the file write, so a slow hook delays other threads that report.
    Lock lock;
    if (g_hooks[level]) g_hooks[level](channel, text, 1);
    if (g_outputFile)
    {
        time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        // tm_mon counts from 0, hence the + 1: January prints as 01.
        fprintf(g_outputFile, kLineFormats[level], local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, text);
        fflush(g_outputFile);
    }
}

void ReportV(Level level, uint32_t channel, const char* format, va_list args)
{
    if (!g_enabled || !format || !format[0]) return;
    // Each report formats into its own buffer: a hook that reports again must not overwrite
    // the text of the report that called it. Bounded: a longer text is cut at
    // kFormatBufferSize - 1 characters.
    char text[Log::kFormatBufferSize];
    vsnprintf(text, sizeof(text), format, args);
    Report(level, channel, text);
}
}

void Log::Init()
{
    Lock lock;
    for (uint32_t i = 0; i < kChannelCount; ++i) g_channelNames[i] = nullptr;
    // Channel 0 is taken from the start, so RegisterChannel(0, ...) changes nothing until the
    // channel is unregistered or cleared.
    g_channelNames[0] = "None";
}

void Log::RegisterChannel(uint32_t channel, const char* name)
{
    if (channel >= kChannelCount) return;
    Lock lock;
    // The first name wins; a second registration is silently ignored.
    if (!g_channelNames[channel]) g_channelNames[channel] = name;
}

void Log::UnregisterChannel(uint32_t channel)
{
    if (channel >= kChannelCount) return;
    Lock lock;
    g_channelNames[channel] = nullptr;
}

bool Log::IsChannelRegistered(uint32_t channel)
{
    return channel < kChannelCount && g_channelNames[channel] != nullptr;
}

const char* Log::GetChannelName(uint32_t channel)
{
    return channel < kChannelCount ? g_channelNames[channel] : nullptr;
}

void Log::ClearChannels()
{
    Lock lock;
    for (uint32_t i = 0; i < kChannelCount; ++i) g_channelNames[i] = nullptr;
}

// Null stops the file output. The former file is not closed here; once this returns no report
// writes to it, so its owner may close it.
void Log::SetOutputFile(FILE* file)
{
    Lock lock;
    g_outputFile = file;
}

void Log::SetMessageHook(Hook hook) { Lock lock; g_hooks[kLevelMessage] = hook; }
void Log::SetWarningHook(Hook hook) { Lock lock; g_hooks[kLevelWarning] = hook; }
void Log::SetErrorHook(Hook hook)   { Lock lock; g_hooks[kLevelError] = hook; }
void Log::SetEnabled(bool enabled)  { g_enabled = enabled; }
bool Log::IsEnabled()               { return g_enabled; }

void Log::Error(uint32_t channel, const char* text)   { Report(kLevelError, channel, text); }
void Log::Warning(uint32_t channel, const char* text) { Report(kLevelWarning, channel, text); }
void Log::Message(uint32_t channel, const char* text) { Report(kLevelMessage, channel, text); }

// A macro, since va_start must stand in the variadic function itself; it uses that function's
// channel and format parameters by name.
#define VEK_LOG_FORMATTED(level)              \
    va_list args;                             \
    va_start(args, format);                   \
    ReportV(level, channel, format, args);    \
    va_end(args)

void Log::ErrorF(uint32_t channel, const char* format, ...)   { VEK_LOG_FORMATTED(kLevelError); }
void Log::WarningF(uint32_t channel, const char* format, ...) { VEK_LOG_FORMATTED(kLevelWarning); }
void Log::MessageF(uint32_t channel, const char* format, ...) { VEK_LOG_FORMATTED(kLevelMessage); }
