#pragma once
#include <cstdint>
#include <ctime>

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

// Fills a date record from the C library's local time: the full year or, for the system
// clock's record, years since 1900.
inline void FillDateRecord(DateRecord& date, const std::tm& local, bool fullYear)
{
    date.year     = uint16_t(fullYear ? local.tm_year + 1900 : local.tm_year);
    date.month    = uint16_t(local.tm_mon);
    date.weekday  = uint16_t(local.tm_wday);
    date.day      = uint16_t(local.tm_mday);
    date.hour     = uint16_t(local.tm_hour);
    date.minute   = uint16_t(local.tm_min);
    date.second   = uint16_t(local.tm_sec);
    date.reserved = 0;
}
