/*
 * Formats simulated fixes as NMEA RMC and GGA sentences and checks received ones. RmcSentence and
 * GgaSentence build a comma-separated body from the time and date text of UtcFields and the
 * degree-and-minute text of Angle, and NmeaSentence wraps each body in '$', the NmeaChecksum value
 * and CR LF. ParseNmeaSentence runs the same checksum backwards, comparing it with the two hex
 * digits a sentence carries.
 */
#include "nmea.h"

#include <math.h>
#include <stdio.h>
#include <time.h>

namespace varnix {
namespace sim {
namespace {

// "hhmmss.ss" and "ddmmyy" of a UTC time.
void UtcFields(double utcSeconds, std::string* time, std::string* date) {
  double whole = floor(utcSeconds);
  time_t seconds = static_cast<time_t>(whole);
  // Hundredths are truncated, not rounded; the clamp keeps a fraction just below 1, whose product
  // can round to 100.0, at two digits.
  int centis = static_cast<int>((utcSeconds - whole) * 100.0);
  if (centis > 99) centis = 99;
  struct tm utc;
  gmtime_r(&seconds, &utc);
  char buffer[32];
  snprintf(buffer, sizeof buffer, "%02d%02d%02d.%02d", utc.tm_hour, utc.tm_min, utc.tm_sec, centis);
  *time = buffer;
  // tm_mon counts from 0 and tm_year from 1900, hence the +1 and the % 100 for a two-digit year.
  snprintf(buffer, sizeof buffer, "%02d%02d%02d", utc.tm_mday, utc.tm_mon + 1, utc.tm_year % 100);
  *date = buffer;
}

// "ddmm.mmmm,N" or "dddmm.mmmm,E": degrees and decimal minutes, hemisphere.
std::string Angle(double degrees, int degreeDigits, char positive, char negative) {
  char hemisphere = degrees < 0 ? negative : positive;
  double magnitude = fabs(degrees);
  int whole = static_cast<int>(magnitude);
  // Degrees become whole degrees and decimal minutes: 59.5 gives whole 59 and minutes 30.0,
  // printed "5930.0000,N".
  double minutes = (magnitude - whole) * 60.0;
  if (minutes >= 59.99995) {  // would print as 60.0000
    ++whole;
    minutes = 0.0;
  }
  char buffer[32];
  // %0* takes the width from degreeDigits and %07.4f pads minutes to two digits: a longitude of
  // 8.25 east prints as "00815.0000,E".
  snprintf(buffer, sizeof buffer, "%0*d%07.4f,%c", degreeDigits, whole, minutes, hemisphere);
  return buffer;
}

}  // namespace

unsigned NmeaChecksum(const std::string& body) {
  unsigned sum = 0;
  // The checksum covers only the body, never the '$' or '*', and stays within one byte.
  for (unsigned char ch : body) sum ^= ch;
  return sum;
}

std::string NmeaSentence(const std::string& body) {
  char checksum[8];
  snprintf(checksum, sizeof checksum, "*%02X\r\n", NmeaChecksum(body));
  return "$" + body + checksum;
}

std::string RmcSentence(const TFix& fix) {
  std::string time, date;
  UtcFields(fix.utcSeconds, &time, &date);
  // Without a fix RMC keeps time and date but leaves every position and motion field empty.
  if (!fix.fixed) return NmeaSentence("GPRMC," + time + ",V,,,,,,," + date + ",,,N");
  char motion[32];
  snprintf(motion, sizeof motion, "%.1f,%.1f", fix.speedKnots, fix.courseDegrees);
  return NmeaSentence("GPRMC," + time + ",A," + Angle(fix.latitude, 2, 'N', 'S') + "," +
                      Angle(fix.longitude, 3, 'E', 'W') + "," + motion + "," + date + ",,,A");
}

std::string GgaSentence(const TFix& fix) {
  std::string time, date;
  UtcFields(fix.utcSeconds, &time, &date);
  if (!fix.fixed) return NmeaSentence("GPGGA," + time + ",,,,,0,00,99.9,,M,,M,,");
  char altitude[32];
  snprintf(altitude, sizeof altitude, "%.1f", fix.altitudeMetres);
  return NmeaSentence("GPGGA," + time + "," + Angle(fix.latitude, 2, 'N', 'S') + "," +
                      Angle(fix.longitude, 3, 'E', 'W') + ",1,08,0.9," + altitude + ",M,46.9,M,,");
}

bool ParseNmeaSentence(const std::string& sentence, std::string* body) {
  std::string text = sentence;
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
  if (text.size() < 4 || text[0] != '$') return false;
  // The last three characters must be "*HH", so a sentence without a checksum is refused.
  size_t star = text.size() - 3;
  if (text[star] != '*') return false;
  unsigned given = 0;
  // %2X takes hex digits of either case.
  if (sscanf(text.c_str() + star + 1, "%2X", &given) != 1) return false;
  std::string inner = text.substr(1, star - 1);
  // A body holding another '$' or '*' or a line break is refused, so two sentences run together
  // are not taken for one.
  if (inner.find_first_of("$*\r\n") != std::string::npos) return false;
  if (NmeaChecksum(inner) != given) return false;
  *body = inner;
  return true;
}

}  // namespace sim
}  // namespace varnix
