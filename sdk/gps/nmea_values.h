#ifndef VARNIX_GPS_NMEA_VALUES_H
#define VARNIX_GPS_NMEA_VALUES_H

// The values of NMEA fields, read digit by digit: what the C library's
// number readers would also take ("nan", "inf", exponents, white space,
// hexadecimal) is refused here. Each reader takes one whole field
// [begin, end) and returns 1 with the value, or 0 for a field that is not
// the value asked for. Only the reader's own sources include this header.

#include <stdint.h>

#pragma GCC visibility push(hidden)

namespace varnix {

struct TField {
  const char* begin;
  const char* end;
  int Empty() const { return begin == end; }
  int Is(char ch) const { return end - begin == 1 && *begin == ch; }
};

// Digits only, at most 9 of them, value <= limit.
int ReadUnsigned(TField field, uint32_t limit, uint32_t* value);

// [-] digits, at most 9, within [low, high]; a sign only where low is
// below 0.
int ReadSigned(TField field, int32_t low, int32_t high, int32_t* value);

// [sign] digits [. digits]: at least one digit, at most 9 before the point;
// digits after the 9th behind the point are read and dropped.
int ReadDecimal(TField field, int allowSign, double* value);

// hhmmss[.f...] into milliseconds of the day (a leap second, 60, is taken).
int ReadTimeOfDay(TField field, int32_t* milliseconds);

// ddmmyy: the two-digit year in *year.
int ReadShortDate(TField field, uint8_t* day, uint8_t* month, uint8_t* year);

// (d)ddmm[.m...] with its hemisphere field ('N'/'S' or 'E'/'W'): degrees,
// south and west negative. Minutes below 60, the whole within limit degrees.
int ReadCoordinate(TField value, TField hemisphere, int isLongitude, double* degrees);

int DaysInMonth(uint32_t year, uint32_t month);

// Days since 1970-01-01 of a valid date from 1970 on.
int32_t DaysSince1970(uint32_t year, uint32_t month, uint32_t day);

}  // namespace varnix

#pragma GCC visibility pop

#endif
