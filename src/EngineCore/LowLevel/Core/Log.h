/*
 * Declares a reporter made of static members, so callers need no object. They pass a channel
 * number with finished text or a printf format; the number reaches the hook but is not printed in
 * the file line.
 */
#pragma once
#include <cstdint>
#include <cstdio>
#include "EngineCore/LowLevel/Core/LogChannel.h"

#if defined(__GNUC__)
// Lets the compiler check the arguments against the format. Positions count from 1, and static
// members have no hidden this, hence 2 and 3.
#define VEK_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define VEK_PRINTF_FORMAT(fmt, args)
#endif

// The engine's one reporting channel: errors, warnings and messages go to the host's hook
// of their level, then as time-stamped lines to the log file.
class Log
{
public:
    // Runs on the reporting thread with the log's lock held. Formatted text lives on that thread's
    // stack, so a hook must copy what it keeps; flag is 1 in every call.
    typedef void (*Hook)(uint32_t channel, const char* text, int flag);

    // Valid channel numbers are 0 to 255.
    static constexpr uint32_t kChannelCount     = 256;
    static constexpr uint32_t kFormatBufferSize = 8192;

    static void        Init();
    static void        RegisterChannel(uint32_t channel, const char* name);
    static void        UnregisterChannel(uint32_t channel);
    static bool        IsChannelRegistered(uint32_t channel);
    static const char* GetChannelName(uint32_t channel);
    static void        ClearChannels();

    static void SetOutputFile(FILE* file);
    static void SetMessageHook(Hook hook);
    static void SetWarningHook(Hook hook);
    static void SetErrorHook(Hook hook);
    static void SetEnabled(bool enabled);
    static bool IsEnabled();

    static void Error(uint32_t channel, const char* text);
    static void Warning(uint32_t channel, const char* text);
    static void Message(uint32_t channel, const char* text);
    static void ErrorF(uint32_t channel, const char* format, ...) VEK_PRINTF_FORMAT(2, 3);
    static void WarningF(uint32_t channel, const char* format, ...) VEK_PRINTF_FORMAT(2, 3);
    static void MessageF(uint32_t channel, const char* format, ...) VEK_PRINTF_FORMAT(2, 3);
};
