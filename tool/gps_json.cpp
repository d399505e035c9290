/*
 * Writes varnix-gps's JSON fix lines and its counts line straight into a buffer the caller
 * supplies, with no bounds checks, so the caller must give room for the whole line (KMaxFixLine
 * for a fix, 256 for the counts). CLine keeps a start and a write position; each writer appends at
 * the position, and Length is the distance between them. FormatFix adds members only for the bits
 * set in fix.fields, and Member puts the comma before every member except the first. Numbers are
 * written by hand: Unsigned for integers, Small for the satellites' values of up to three digits,
 * and Fixed for decimals.
 */
#include "gps_json.h"

#include <string.h>

namespace varnix {
namespace gps {
namespace {

// A line written into the caller's buffer. Its writers are out of line:
// inlined at each of their many uses they made the tool 4 KiB larger on the
// device.
class CLine {
 public:
  explicit CLine(char* start) : iStart(start), iAt(start) {}
  size_t Length() const { return static_cast<size_t>(iAt - iStart); }
  void Text(const char* text) {
    size_t n = strlen(text);
    memcpy(iAt, text, n);
    iAt += n;
  }
  void Char(char ch) { *iAt++ = ch; }
  void Unsigned(uint32_t value, int minDigits = 1);
  // Up to three digits, the satellites' numbers: inline, for a fix may have
  // 64 satellites of four numbers each.
  void Small(uint32_t value) {
    if (value >= 100) *iAt++ = static_cast<char>('0' + value / 100);
    if (value >= 10) *iAt++ = static_cast<char>('0' + value / 10 % 10);
    *iAt++ = static_cast<char>('0' + value % 10);
  }
  void Fixed(double value, int decimals);
  void Member(const char* name, int* first);

 private:
  char* iStart;
  char* iAt;
};

// Collects the digits backwards and then copies them out reversed. The loop runs at least once, so
// 0 gives "0". It pads with leading zeros up to minDigits: (7, 2) gives "07", and a millisecond of
// 5 with 3 gives "005".
void CLine::Unsigned(uint32_t value, int minDigits) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 || n < minDigits);
  while (n > 0) *iAt++ = digits[--n];
}

// value rounded to decimals places, trailing zeros of the fraction left out
// ("44.0690105", "0", "-20.3"). The reader's values are bounded
// (coordinates, metres, m/s, degrees), far inside 64 bits.
__attribute__((noinline)) void CLine::Fixed(double value, int decimals) {
  static const uint64_t KScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  // decimals must be from 0 to 9, the range of KScale.
  uint64_t scale = KScale[decimals];
  int negative = value < 0;
  double magnitude = negative ? -value : value;
  // Rounds half up on the magnitude, so the sign does not change which way it rounds. For example,
  // 44.0690105 with 9 decimals gives scaled 44069010500.
  uint64_t scaled = static_cast<uint64_t>(magnitude * static_cast<double>(scale) + 0.5);
  // A negative value that rounds to zero prints "0", not "-0".
  if (negative && scaled != 0) Char('-');
  Unsigned(static_cast<uint32_t>(scaled / scale));
  uint32_t fraction = static_cast<uint32_t>(scaled % scale);
  if (fraction == 0) return;
  // Drops the fraction's trailing zeros and the digits they take up. For 44069010500, fraction
  // 69010500 becomes 690105 with decimals 7, and padding to 7 brings back the leading zero:
  // "44.0690105". For -20.3 with 2 decimals: 2030 gives 20 and 30, which becomes 3 with 1 decimal,
  // so "-20.3".
  while (fraction % 10 == 0) {
    fraction /= 10;
    --decimals;
  }
  Char('.');
  Unsigned(fraction, decimals);
}

__attribute__((noinline)) void CLine::Member(const char* name, int* first) {
  if (!*first) Char(',');
  *first = 0;
  Char('"');
  Text(name);
  Text("\":");
}

const char* SystemName(int system) {
  static const char* const KNames[] = {"??", "GP", "GL", "GA", "BD", "QZ"};
  return system >= 0 && system < 6 ? KNames[system] : "??";
}

}  // namespace

size_t FormatFix(const TNmeaFix& fix, char* out) {
  CLine line(out);
  int first = 1;
  line.Char('{');
  // With both time and date, "time" opens with the date and a 'T'. With a time only, "timeOfDay"
  // opens. The block below then ends either one with the time of day, adding 'Z' only when a date
  // is present.
  if ((fix.fields & (ENmeaHasTime | ENmeaHasDate)) == (ENmeaHasTime | ENmeaHasDate)) {
    line.Member("time", &first);
    line.Char('"');
    line.Unsigned(fix.year, 4);
    line.Char('-');
    line.Unsigned(fix.month, 2);
    line.Char('-');
    line.Unsigned(fix.day, 2);
    line.Char('T');
  } else if (fix.fields & ENmeaHasTime) {
    line.Member("timeOfDay", &first);
    line.Char('"');
  }
  if (fix.fields & ENmeaHasTime) {
    line.Unsigned(fix.hour, 2);
    line.Char(':');
    line.Unsigned(fix.minute, 2);
    line.Char(':');
    line.Unsigned(fix.second, 2);
    line.Char('.');
    line.Unsigned(fix.millisecond, 3);
    if (fix.fields & ENmeaHasDate) line.Char('Z');
    line.Char('"');
  }
  if (fix.fields & ENmeaHasMode) {
    line.Member("mode", &first);
    line.Unsigned(fix.mode);
  }
  if (fix.fields & ENmeaHasPosition) {
    line.Member("lat", &first);
    line.Fixed(fix.latitude, 9);
    line.Member("lon", &first);
    line.Fixed(fix.longitude, 9);
  }
  struct TDecimal {
    uint32_t field;
    const char* name;
    double TNmeaFix::*value;
    int decimals;
  };
  // Each entry gives a field bit, a member name, a pointer to the TNmeaFix member and how many
  // decimals to round to. The table's order is the order of the members in the output.
  static const TDecimal KDecimals[] = {
      {ENmeaHasAltitude, "altMSL", &TNmeaFix::altitudeMsl, 3}, {ENmeaHasSpeed, "speed", &TNmeaFix::speed, 3},
      {ENmeaHasTrack, "track", &TNmeaFix::track, 4},           {ENmeaHasPdop, "pdop", &TNmeaFix::pdop, 2},
      {ENmeaHasHdop, "hdop", &TNmeaFix::hdop, 2},              {ENmeaHasVdop, "vdop", &TNmeaFix::vdop, 2},
  };
  for (const TDecimal& decimal : KDecimals) {
    if (!(fix.fields & decimal.field)) continue;
    line.Member(decimal.name, &first);
    line.Fixed(fix.*decimal.value, decimal.decimals);
  }
  if (fix.fields & ENmeaHasUsed) {
    line.Member("used", &first);
    line.Unsigned(fix.used);
  }
  if (fix.fields & ENmeaHasSatellites) {
    line.Member("visible", &first);
    line.Unsigned(fix.visible);
    line.Member("satellites", &first);
    line.Char('[');
    // "visible" prints the reported count, but the array only ever walks the first
    // KNmeaMaxSatellites entries.
    for (int i = 0; i < fix.visible && i < KNmeaMaxSatellites; ++i) {
      const TNmeaSatellite& satellite = fix.satellites[i];
      if (i > 0) line.Char(',');
      line.Text("{\"prn\":");
      line.Small(satellite.prn);
      line.Text(",\"system\":\"");
      line.Text(SystemName(satellite.system));
      line.Char('"');
      if (satellite.flags & ENmeaSatelliteHasElevation) {
        line.Text(",\"el\":");
        // Elevation can be negative; the sign is written first and Small gets the magnitude.
        if (satellite.elevation < 0) line.Char('-');
        line.Small(static_cast<uint32_t>(satellite.elevation < 0 ? -satellite.elevation : satellite.elevation));
      }
      if (satellite.flags & ENmeaSatelliteHasAzimuth) {
        line.Text(",\"az\":");
        line.Small(satellite.azimuth);
      }
      if (satellite.flags & ENmeaSatelliteHasSnr) {
        line.Text(",\"snr\":");
        line.Small(satellite.snr);
      }
      line.Text((satellite.flags & ENmeaSatelliteUsed) ? ",\"used\":true}" : ",\"used\":false}");
    }
    line.Char(']');
  }
  line.Text("}\n");
  return line.Length();
}

size_t FormatCounts(const TNmeaCounts& counts, char* out) {
  CLine line(out);
  line.Text("varnix-gps: ");
  line.Unsigned(counts.taken);
  line.Text(" sentences taken (");
  line.Unsigned(counts.takenWithoutChecksum);
  line.Text(" without checksum); skipped:");
  // One "name N" pair for each skip kind, in index order, with ", " between pairs.
  for (int kind = 0; kind < ENmeaSkipKinds; ++kind) {
    line.Text(kind == 0 ? " " : ", ");
    line.Text(NmeaSkipName(kind));
    line.Char(' ');
    line.Unsigned(counts.skipped[kind]);
  }
  line.Text("; ");
  line.Unsigned(counts.fixes);
  line.Text(" fixes\n");
  return line.Length();
}

}  // namespace gps
}  // namespace varnix
