#include "gps/nmea_values.h"

namespace varnix {

namespace {

int IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// Exact powers of ten up to 1e18 as doubles are close enough for fields of
// at most 18 digits: a coordinate's millionths of a degree stay exact.
const double KPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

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

// The digits after a point: at most 9 are kept, the rest must be digits.
int ReadFraction(const char* begin, const char* end, double* fraction) {
  uint32_t kept = 0;
  int count = 0;
  for (const char* at = begin; at < end; ++at) {
    if (!IsDigit(*at)) return 0;
    if (count < 9) {
      kept = kept * 10 + static_cast<uint32_t>(*at - '0');
      ++count;
    }
  }
  *fraction = kept / KPowersOfTen[count];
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
  const char* point = FindPoint(field.begin, field.end);
  if (point - field.begin != 6) return 0;
  uint32_t hour, minute, second;
  if (!ReadDigits(field.begin, field.begin + 2, &hour) || !ReadDigits(field.begin + 2, field.begin + 4, &minute) ||
      !ReadDigits(field.begin + 4, point, &second) || hour > 23 || minute > 59 || second > 60) {
    return 0;
  }
  uint32_t millis = 0;
  if (point < field.end) {
    const char* at = point + 1;
    if (at == field.end) return 0;
    for (int place = 0; at < field.end; ++at, ++place) {
      if (!IsDigit(*at)) return 0;
      if (place < 3) millis = millis * 10 + static_cast<uint32_t>(*at - '0');
    }
    int places = static_cast<int>(field.end - point - 1);
    for (int place = places; place < 3; ++place) millis *= 10;
  }
  *milliseconds = static_cast<int32_t>(((hour * 60 + minute) * 60 + second) * 1000 + millis);
  return 1;
}

int DaysInMonth(uint32_t year, uint32_t month) {
  static const uint8_t KDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  int leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return KDays[month - 1] + (month == 2 && leap);
}

int ReadShortDate(TField field, uint8_t* day, uint8_t* month, uint8_t* year) {
  if (field.end - field.begin != 6) return 0;
  uint32_t d, m, y;
  if (!ReadDigits(field.begin, field.begin + 2, &d) || !ReadDigits(field.begin + 2, field.begin + 4, &m) ||
      !ReadDigits(field.begin + 4, field.end, &y)) {
    return 0;
  }
  // Whether 29 February is valid depends on the century, which is not known
  // here: a two-digit year divisible by 4 is taken as a leap year.
  if (m < 1 || m > 12 || d < 1 || static_cast<int>(d) > DaysInMonth(y == 0 ? 2000 : y, m)) return 0;
  *day = static_cast<uint8_t>(d);
  *month = static_cast<uint8_t>(m);
  *year = static_cast<uint8_t>(y);
  return 1;
}

int ReadCoordinate(TField value, TField hemisphere, int isLongitude, double* degrees) {
  const char* point = FindPoint(value.begin, value.end);
  int wholeDigits = static_cast<int>(point - value.begin);
  if (wholeDigits < 3 || wholeDigits > (isLongitude ? 5 : 4)) return 0;
  uint32_t whole;
  double fraction = 0;
  if (!ReadDigits(value.begin, point, &whole)) return 0;
  if (point < value.end && (point + 1 == value.end || !ReadFraction(point + 1, value.end, &fraction))) return 0;
  uint32_t wholeDegrees = whole / 100;
  double minutes = (whole % 100) + fraction;
  if (minutes >= 60) return 0;
  double result = wholeDegrees + minutes / 60;
  if (result > (isLongitude ? 180 : 90)) return 0;
  char positive = isLongitude ? 'E' : 'N';
  char negative = isLongitude ? 'W' : 'S';
  if (hemisphere.Is(negative)) {
    result = -result;
  } else if (!hemisphere.Is(positive)) {
    return 0;
  }
  *degrees = result;
  return 1;
}

int64_t DaysFromCivil(int64_t year, uint32_t month, uint32_t day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

}  // namespace varnix
