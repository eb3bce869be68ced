/*
 * Collects log reports through three hooks. The hooks are plain functions without an object, so
 * the entries live in a file-level list that all LogCapture objects share, guarded by g_mutex.
 */
#include "support/LogCapture.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include <mutex>

namespace
{
std::mutex                      g_mutex;
std::vector<LogCapture::Entry>  g_entries;

void Record(char level, uint32_t channel, const char* text)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The entry's std::string copies the text, so the caller's pointer need not outlive the call.
    g_entries.push_back({level, channel, text});
}
void OnError(uint32_t channel, const char* text, int)   { Record('E', channel, text); }
void OnWarning(uint32_t channel, const char* text, int) { Record('W', channel, text); }
void OnMessage(uint32_t channel, const char* text, int) { Record('M', channel, text); }
}

LogCapture::LogCapture()
{
    // Emptied before the hooks are set, so entries left by an earlier capture don't show up in
    // this one.
    Clear();
    Log::SetErrorHook(&OnError);
    Log::SetWarningHook(&OnWarning);
    Log::SetMessageHook(&OnMessage);
}

LogCapture::~LogCapture()
{
    // The hooks are set to null, not back to what they were before this capture.
    Log::SetErrorHook(nullptr);
    Log::SetWarningHook(nullptr);
    Log::SetMessageHook(nullptr);
}

const std::vector<LogCapture::Entry>& LogCapture::Entries() const { return g_entries; }

bool LogCapture::Contains(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const Entry& e : g_entries)
        if (e.text == text) return true;
    return false;
}

bool LogCapture::ContainsSubstring(const std::string& part) const
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const Entry& e : g_entries)
        if (e.text.find(part) != std::string::npos) return true;
    return false;
}

void LogCapture::Clear()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_entries.clear();
}
