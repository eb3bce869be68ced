#pragma once
#include <cstdint>

// A local date and time as eight 16-bit fields. The file-time getters store the full year,
// the system clock getter years since 1900; month is 0 to 11, weekday 0 (Sunday) to 6.
struct DateRecord
{
    uint16_t year;
    uint16_t month;
    uint16_t weekday;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t reserved;
};
