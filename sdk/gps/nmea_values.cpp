#include "gps/nmea_values.h"

namespace varnix {

namespace {

int IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// Digits [begin, end) into value; at most 9.
int ReadDigits(const char* begin, const char* end, uint32_t* value) {
  if (begin == end || end - begin > 9) return 0;
  uint32_t result = 0;
  for (const char* at = begin; at < end; ++at) {
    if (!IsDigit(*at)) return 0;
    result = result * 10 + static_cast<uint32_t>(*at - '0');
  }
  *value = result;
  return 1;
}

// The digits after a point: at most 9 are kept (a billionth of a minute is
// far below a receiver's precision), the rest must be digits.
int ReadFraction(const char* begin, const char* end, double* fraction) {
  uint32_t kept = 0, scale = 1;
  for (const char* at = begin; at < end; ++at) {
    if (!IsDigit(*at)) return 0;
    if (scale < 1000000000u) {
      kept = kept * 10 + static_cast<uint32_t>(*at - '0');
      scale *= 10;
    }
  }
  *fraction = static_cast<double>(kept) / scale;
  return 1;
}

const char* FindPoint(const char* begin, const char* end) {
  const char* at = begin;
  while (at < end && *at != '.') ++at;
  return at;
}

}  // namespace

int ReadUnsigned(TField field, uint32_t limit, uint32_t* value) {
  uint32_t result;
  if (!ReadDigits(field.begin, field.end, &result) || result > limit) return 0;
  *value = result;
  return 1;
}

int ReadSigned(TField field, int32_t low, int32_t high, int32_t* value) {
  int negative = low < 0 && field.begin < field.end && *field.begin == '-';
  uint32_t magnitude;
  if (!ReadDigits(field.begin + negative, field.end, &magnitude)) return 0;
  int32_t result = negative ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
  if (result < low || result > high) return 0;
  *value = result;
  return 1;
}

int ReadDecimal(TField field, int allowSign, double* value) {
  const char* at = field.begin;
  int negative = 0;
  if (allowSign && at < field.end && (*at == '-' || *at == '+')) negative = *at++ == '-';
  const char* point = FindPoint(at, field.end);
  uint32_t whole = 0;
  double fraction = 0;
  int wholeDigits = point > at;
  if (wholeDigits && !ReadDigits(at, point, &whole)) return 0;
  if (point < field.end) {
    if (!wholeDigits && point + 1 == field.end) return 0;  // "." alone
    if (!ReadFraction(point + 1, field.end, &fraction)) return 0;
  } else if (!wholeDigits) {
    return 0;
  }
  double result = whole + fraction;
  *value = negative ? -result : result;
  return 1;
}

int ReadTimeOfDay(TField field, int32_t* milliseconds) {
  double time;
  if (FindPoint(field.begin, field.end) - field.begin != 6 || !ReadDecimal(field, 0, &time)) return 0;
  uint32_t hhmmss = static_cast<uint32_t>(time);
  uint32_t hour = hhmmss / 10000, minute = hhmmss / 100 % 100, second = hhmmss % 100;
  if (hour > 23 || minute > 59 || second > 60) return 0;
  // Milliseconds cut, not rounded (".2899" is 289); the half a millionth
  // takes up the error of the fraction as a double.
  *milliseconds = static_cast<int32_t>(((hour * 60 + minute) * 60 + second) * 1000) +
                  static_cast<int32_t>((time - hhmmss) * 1000 + 0.5e-6);
  return 1;
}

int DaysInMonth(uint32_t year, uint32_t month) {
  static const uint8_t KDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  int leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return KDays[month - 1] + (month == 2 && leap);
}

int ReadShortDate(TField field, uint8_t* day, uint8_t* month, uint8_t* year) {
  uint32_t ddmmyy;
  if (field.end - field.begin != 6 || !ReadDigits(field.begin, field.end, &ddmmyy)) return 0;
  uint32_t d = ddmmyy / 10000, m = ddmmyy / 100 % 100, y = ddmmyy % 100;
  // Whether 29 February is valid depends on the century, which is not known
  // here: a two-digit year divisible by 4 is taken as a leap year.
  if (m < 1 || m > 12 || d < 1 || static_cast<int>(d) > DaysInMonth(y + 2000, m)) return 0;
  *day = static_cast<uint8_t>(d);
  *month = static_cast<uint8_t>(m);
  *year = static_cast<uint8_t>(y);
  return 1;
}

int ReadCoordinate(TField value, TField hemisphere, int isLongitude, double* degrees) {
  int wholeDigits = static_cast<int>(FindPoint(value.begin, value.end) - value.begin);
  double ddmm;
  if (wholeDigits < 3 || wholeDigits > 4 + isLongitude || !ReadDecimal(value, 0, &ddmm)) return 0;
  double wholeDegrees = static_cast<double>(static_cast<uint32_t>(ddmm / 100));
  double minutes = ddmm - wholeDegrees * 100;
  double result = wholeDegrees + minutes / 60;
  if (minutes >= 60 || result > (isLongitude ? 180 : 90)) return 0;
  if (hemisphere.Is(isLongitude ? 'W' : 'S')) {
    result = -result;
  } else if (!hemisphere.Is(isLongitude ? 'E' : 'N')) {
    return 0;
  }
  *degrees = result;
  return 1;
}

int32_t DaysSince1970(uint32_t year, uint32_t month, uint32_t day) {
  static const uint16_t KDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // Leap days up to the year before, or up to this one from March on.
  uint32_t last = year - (month <= 2);
  int32_t leapDays = static_cast<int32_t>(last / 4 - last / 100 + last / 400) - (492 - 19 + 4);
  return 365 * (static_cast<int32_t>(year) - 1970) + leapDays + KDaysBefore[month - 1] + static_cast<int32_t>(day) - 1;
}

}  // namespace varnix
