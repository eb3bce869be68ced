/*
 * Fixes the numbers of the engine's report channels; all lie below Log::kChannelCount (256), so
 * each has a slot in the name table.
 */
#pragma once
#include <cstdint>

// Channel numbers of the engine's reports.
typedef uint32_t LogChannel;

enum : LogChannel
{
    kLogChannelNone         = 0,
    kLogChannelDebug        = 1,
    kLogChannelRendering    = 2,
    kLogChannelLoadSave     = 3,
    kLogChannelImportExport = 4,
    kLogChannelScripting    = 5,
    kLogChannelGame         = 6,
    kLogChannelSound        = 7,
    kLogChannelHUD          = 8,
    kLogChannelAnimation    = 9,
    kLogChannelNetwork      = 116
};
