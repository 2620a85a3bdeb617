// The MS-DOS date and time that ZIP entries carry, made from a broken-down
// time: one conversion for the payload's entries and the package's.
#pragma once
#include <cstdint>
#include <ctime>

struct DosTime {
    uint16_t time, date;
};

// The year has seven bits from 1980: a time before is 1980-01-01 00:00:00,
// a time after 2107 is 2107-12-31 23:59:58, rather than another year.
inline DosTime ToDosFields(const struct tm& t) {
    if (t.tm_year < 80) return {0, (1 << 5) | 1};
    if (t.tm_year > 207) return {uint16_t(23 << 11 | 59 << 5 | 29), uint16_t(127 << 9 | 12 << 5 | 31)};
    return {uint16_t(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2),
            uint16_t((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday)};
}
