#include "gps/nmea_reader.h"

#include <string.h>

#include "gps/nmea_values.h"

namespace varnix {

static_assert(sizeof(TNmeaSatellite) == 8, "a satellite is 8 bytes on every target");
static_assert(sizeof(TNmeaFix) == 592, "the fix record is laid out alike on every target");
static_assert(offsetof(TNmeaFix, latitude) == 16, "the fix record has no hidden padding");
static_assert(offsetof(TNmeaFix, vdop) == offsetof(TNmeaFix, latitude) + 7 * sizeof(double),
              "the fix's decimals lie in slot order");

namespace {

const double KMetresPerSecondPerKnot = 1852.0 / 3600.0;
const double KMetresPerSecondPerKmh = 1000.0 / 3600.0;
const int KMaxFields = 24;
const int32_t KHalfDay = 12 * 3600 * 1000;

enum TState { EBetweenLines, EInSentence, EInJunk, EInOverlong, EInComment };

// How sure a sentence is of the epoch's mode: GSA tells it, GGA's quality
// and altitude imply it, RMC's and GLL's status only say whether there is a
// fix.
enum TModeRank { EModeFromStatus = 1, EModeFromQuality = 2, EModeFromGsa = 3 };
enum TDateRank { EDateFromRmc = 1, EDateFromZda = 2 };

// The decimal values of a sentence and of a fix, in the fix's order
// (latitude .. vdop), and the field bit that tells each.
enum TSlot { ELatitude, ELongitude, EAltitude, ESpeed, ETrack, EPdop, EHdop, EVdop, ESlots };
const uint16_t KSlotFields[ESlots] = {ENmeaHasPosition, ENmeaHasPosition, ENmeaHasAltitude, ENmeaHasSpeed,
                                      ENmeaHasTrack,    ENmeaHasPdop,     ENmeaHasHdop,     ENmeaHasVdop};

// What one sentence tells; merged into the epoch only when every value of
// the sentence is good.
struct TValues {
  uint32_t fields;       // TNmeaField bits
  int32_t time;          // ms of the day, -1 none
  double values[ESlots]; // by TSlot
  uint8_t mode, modeRank;
  uint8_t day, month, dateRank;
  uint16_t year;         // four digits (ZDA) or two (RMC)
  int16_t ggaUsed;       // -1 none
  uint8_t usedCount;
  uint8_t satelliteCount;
  uint8_t lastPart;      // GSV: the last sentence of its group
  uint16_t usedPrns[12];
  TNmeaSatellite satellites[4];
};

struct TSentence {
  TField fields[KMaxFields];
  int count;
  TField Get(int index) const;
};

// Out of line: it is called from many places.
__attribute__((noinline)) TField TSentence::Get(int index) const {
  if (index < count) return fields[index];
  TField none = {"", ""};
  return none;
}

typedef int (*TParse)(const TSentence& sentence, TValues* values);

// The decimal of field index within [low, high] (signed only where low is
// below 0) into *value; an empty field is "not told". Returns 0 for a bad
// value, else 1, with *told.
int Optional(const TSentence& s, int index, int32_t low, int32_t high, double* value, int* told) {
  TField field = s.Get(index);
  *told = !field.Empty();
  return !*told || (ReadDecimal(field, low < 0, value) && *value >= low && *value <= high);
}

// The same into a slot, which the fix takes when keep holds.
int Take(const TSentence& s, int index, int slot, int32_t low, int32_t high, int keep, TValues* v) {
  int told;
  if (!Optional(s, index, low, high, &v->values[slot], &told)) return 0;
  if (told && keep) v->fields |= KSlotFields[slot];
  return 1;
}

// A dilution of precision; 0.0 is what receivers send when they do not
// know it.
int TakeDop(const TSentence& s, int index, int slot, TValues* v) {
  if (!Take(s, index, slot, 0, 1000, 1, v)) return 0;
  if (v->values[slot] == 0) v->fields &= ~static_cast<uint32_t>(KSlotFields[slot]);
  return 1;
}

int TakeTime(TField field, TValues* values) {
  if (field.Empty()) return 1;
  if (!ReadTimeOfDay(field, &values->time)) return 0;
  values->fields |= ENmeaHasTime;
  return 1;
}

// A position: both fields with their hemispheres, or all four empty.
int TakePosition(const TSentence& s, int first, int valid, TValues* v) {
  TField lat = s.Get(first), ns = s.Get(first + 1);
  TField lon = s.Get(first + 2), ew = s.Get(first + 3);
  if (lat.Empty() && ns.Empty() && lon.Empty() && ew.Empty()) return 1;
  if (!ReadCoordinate(lat, ns, 0, &v->values[ELatitude]) || !ReadCoordinate(lon, ew, 1, &v->values[ELongitude]))
    return 0;
  if (valid) v->fields |= ENmeaHasPosition;
  return 1;
}

void SetMode(TValues* values, int mode, int rank) {
  values->mode = static_cast<uint8_t>(mode);
  values->modeRank = static_cast<uint8_t>(rank);
  values->fields |= ENmeaHasMode;
}

// FAA mode indicator of NMEA 2.3 and later, one letter: 'N' is no fix.
int ReadFaaMode(TField field, int* noFix) {
  *noFix = field.Is('N');
  return field.Empty() || (field.end - field.begin == 1 && *field.begin >= 'A' && *field.begin <= 'Z');
}

// A/V status of RMC and GLL.
int ReadStatus(TField field, int* valid) {
  *valid = field.Is('A');
  return *valid || field.Is('V');
}

// A speed in knots into m/s.
void ToMetresPerSecond(TValues* v, double factor) { v->values[ESpeed] *= factor; }

// The time, status, FAA mode and position of RMC and GLL, by their fields;
// *valid says whether the receiver calls it a fix. GLL of NMEA 1.5 has no
// status.
int TakeStatusFix(const TSentence& s, int time, int status, int position, int mode, int* valid, TValues* v) {
  int noFix;
  *valid = 1;
  if (!TakeTime(s.Get(time), v) || !ReadFaaMode(s.Get(mode), &noFix) ||
      (status < s.count && !ReadStatus(s.Get(status), valid)))
    return 0;
  *valid = *valid && !noFix;
  if (!TakePosition(s, position, *valid, v)) return 0;
  SetMode(v, *valid && (v->fields & ENmeaHasPosition) ? ENmeaMode2D : ENmeaModeNone, EModeFromStatus);
  return 1;
}

int ParseRmc(const TSentence& s, TValues* v) {
  int valid, told;
  double variation;
  if (s.count < 9 || !TakeStatusFix(s, 0, 1, 2, 11, &valid, v) || !Take(s, 6, ESpeed, 0, 10000, valid, v) ||
      !Take(s, 7, ETrack, 0, 360, valid, v) || !Optional(s, 9, 0, 180, &variation, &told))
    return 0;
  ToMetresPerSecond(v, KMetresPerSecondPerKnot);
  TField date = s.Get(8);
  if (!date.Empty()) {
    uint8_t year;
    if (!ReadShortDate(date, &v->day, &v->month, &year)) return 0;
    v->year = year;
    v->dateRank = EDateFromRmc;
    v->fields |= ENmeaHasDate;
  }
  return 1;
}

int ParseGga(const TSentence& s, TValues* v) {
  uint32_t quality = 0, used;
  int hasQuality = !s.Get(5).Empty(), told;
  double separation;
  if (s.count < 9 || !TakeTime(s.Get(0), v) || (hasQuality && !ReadUnsigned(s.Get(5), 9, &quality)) ||
      !TakePosition(s, 1, quality > 0, v) || !TakeDop(s, 7, EHdop, v) ||
      !Take(s, 8, EAltitude, -10000, 100000, quality > 0, v) || !Optional(s, 10, -1000, 1000, &separation, &told))
    return 0;
  if (!s.Get(6).Empty()) {
    if (!ReadUnsigned(s.Get(6), 99, &used)) return 0;
    v->ggaUsed = static_cast<int16_t>(used);
  }
  if (hasQuality)
    SetMode(v, quality == 0 ? ENmeaModeNone : !s.Get(8).Empty() ? ENmeaMode3D : ENmeaMode2D, EModeFromQuality);
  return 1;
}

int ParseGll(const TSentence& s, TValues* v) {
  int valid;
  return s.count >= 4 && TakeStatusFix(s, 4, 5, 0, 6, &valid, v);
}

int ParseGsa(const TSentence& s, TValues* v) {
  uint32_t mode, prn;
  if (s.count < 17) return 0;
  if (!s.Get(1).Empty()) {
    if (!ReadUnsigned(s.Get(1), 3, &mode) || mode < 1) return 0;
    SetMode(v, static_cast<int>(mode), EModeFromGsa);
  }
  for (int i = 2; i < 14; ++i) {
    if (s.Get(i).Empty()) continue;
    if (!ReadUnsigned(s.Get(i), 999, &prn) || prn == 0) return 0;
    v->usedPrns[v->usedCount++] = static_cast<uint16_t>(prn);
  }
  v->fields |= ENmeaHasUsed;
  for (int slot = EPdop; slot <= EVdop; ++slot) {
    if (!TakeDop(s, 14 + slot - EPdop, slot, v)) return 0;
  }
  return 1;
}

uint8_t SystemOfTalker(const char* talker) {
  static const char KTalkers[] = "GP\1GL\2GA\3GB\4BD\4GQ\5QZ\5";
  for (const char* at = KTalkers; *at; at += 3) {
    if (at[0] == talker[0] && at[1] == talker[1]) return static_cast<uint8_t>(at[2]);
  }
  return ENmeaSystemOther;
}

int ParseGsv(const TSentence& s, TValues* v) {
  uint32_t total, number, inView;
  int groups = (s.count - 3) / 4, rest = (s.count - 3) % 4;
  // A last field alone is the signal's id.
  if (s.count < 3 || rest > 1 || groups > 4 || !ReadUnsigned(s.Get(0), 9, &total) ||
      !ReadUnsigned(s.Get(1), 9, &number) || !ReadUnsigned(s.Get(2), 255, &inView) || number == 0 || number > total)
    return 0;
  for (int g = 0; g < groups; ++g) {
    TNmeaSatellite& satellite = v->satellites[v->satelliteCount];
    memset(&satellite, 0, sizeof satellite);
    int32_t values[4] = {0, 0, 0, 0};  // a value not told is 0
    // PRN, elevation, azimuth, signal: their ranges and flags.
    static const int16_t KLow[] = {1, -90, 0, 0}, KHigh[] = {999, 90, 360, 99};
    for (int i = 0; i < 4; ++i) {
      TField field = s.Get(3 + 4 * g + i);
      if (field.Empty()) continue;
      if (!ReadSigned(field, KLow[i], KHigh[i], &values[i])) return 0;
      satellite.flags |= static_cast<uint8_t>(1u << i);
    }
    static_assert(ENmeaSatelliteHasElevation == 1 << 1 && ENmeaSatelliteHasAzimuth == 1 << 2 &&
                      ENmeaSatelliteHasSnr == 1 << 3, "a GSV field's flag is 1 << its place in the group");
    if (satellite.flags == 0) continue;  // a group left empty
    if (!(satellite.flags & 1)) return 0;  // a satellite without its number
    satellite.prn = static_cast<uint16_t>(values[0]);
    satellite.elevation = static_cast<int8_t>(values[1]);
    satellite.azimuth = static_cast<uint16_t>(values[2]);
    satellite.snr = static_cast<uint8_t>(values[3]);
    satellite.flags &= static_cast<uint8_t>(~1u);  // the other bits are TNmeaSatelliteFlag's
    ++v->satelliteCount;
  }
  v->lastPart = number == total;
  v->fields |= ENmeaHasSatellites;
  return 1;
}

int ParseVtg(const TSentence& s, TValues* v) {
  int noFix, told;
  double magnetic;
  static const char KUnits[] = "TMNK";  // of fields 1, 3, 5 and 7
  if (s.count < 8 || !ReadFaaMode(s.Get(8), &noFix)) return 0;
  for (int i = 0; i < 4; ++i) {
    TField unit = s.Get(1 + 2 * i);
    if (!unit.Empty() && !unit.Is(KUnits[i])) return 0;
  }
  if (!Take(s, 0, ETrack, 0, 360, !noFix, v) || !Optional(s, 2, 0, 360, &magnetic, &told)) return 0;
  // The speed in knots, else in km/h.
  double factor = KMetresPerSecondPerKnot;
  if (!Take(s, 4, ESpeed, 0, 10000, !noFix, v)) return 0;
  if (!(v->fields & ENmeaHasSpeed)) {
    factor = KMetresPerSecondPerKmh;
    if (!Take(s, 6, ESpeed, 0, 20000, !noFix, v)) return 0;
  } else if (!Optional(s, 6, 0, 20000, &magnetic, &told)) {
    return 0;
  }
  ToMetresPerSecond(v, factor);
  return 1;
}

int ParseZda(const TSentence& s, TValues* v) {
  // Day, month, year, and the local zone's hours and minutes.
  static const int16_t KLow[] = {1, 1, 1980, -13, 0}, KHigh[] = {31, 12, 9999, 13, 59};
  int32_t values[5];
  if (s.count < 4 || !TakeTime(s.Get(0), v)) return 0;
  if (s.Get(1).Empty() && s.Get(2).Empty() && s.Get(3).Empty()) return 1;
  for (int i = 0; i < 5; ++i) {
    TField field = s.Get(1 + i);
    if ((i >= 3 && field.Empty()) || (i == 2 && field.end - field.begin != 4)) continue;
    if (!ReadSigned(field, KLow[i], KHigh[i], &values[i])) return 0;
  }
  if (s.Get(3).end - s.Get(3).begin != 4 ||
      values[0] > DaysInMonth(static_cast<uint32_t>(values[2]), static_cast<uint32_t>(values[1])))
    return 0;
  v->day = static_cast<uint8_t>(values[0]);
  v->month = static_cast<uint8_t>(values[1]);
  v->year = static_cast<uint16_t>(values[2]);
  v->dateRank = EDateFromZda;
  v->fields |= ENmeaHasDate;
  return 1;
}

// The sentences read, by their three letters after the talker.
struct TSentenceKind {
  char type[4];
  TParse parse;
};
const TSentenceKind KSentenceKinds[] = {
    {"RMC", ParseRmc}, {"GGA", ParseGga}, {"GLL", ParseGll}, {"GSA", ParseGsa},
    {"GSV", ParseGsv}, {"VTG", ParseVtg}, {"ZDA", ParseZda},
};

const char* const KSkipNames[ENmeaSkipKinds] = {"checksum", "no-checksum", "junk", "unknown", "bad-value", "too-long"};

int IsUpperOrDigit(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'); }

int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

// The kind of a sentence from its first characters ("$GPRMC,"): the table
// row, or null for another, a proprietary or an encapsulated one.
const TSentenceKind* KindOf(const char* text, int length) {
  if (length < 6 || text[0] != '$' || text[1] == 'P') return nullptr;
  for (const TSentenceKind& kind : KSentenceKinds) {
    if (memcmp(text + 3, kind.type, 3) == 0) return &kind;
  }
  return nullptr;
}

// A fix with everything cleared.
void ClearFix(TNmeaFix* fix) { memset(fix, 0, sizeof *fix); }

void AddDay(uint16_t* year, uint8_t* month, uint8_t* day) {
  if (*day < DaysInMonth(*year, *month)) {
    ++*day;
    return;
  }
  *day = 1;
  if (*month < 12) {
    ++*month;
    return;
  }
  *month = 1;
  ++*year;
}

}  // namespace

const char* NmeaSkipName(int kind) { return kind >= 0 && kind < ENmeaSkipKinds ? KSkipNames[kind] : ""; }

int64_t NmeaUnixMilliseconds(const TNmeaFix& fix) {
  const uint32_t both = ENmeaHasTime | ENmeaHasDate;
  if ((fix.fields & both) != both) return -1;
  int32_t ofDay = ((fix.hour * 60 + fix.minute) * 60 + fix.second) * 1000 + fix.millisecond;
  return static_cast<int64_t>(DaysSince1970(fix.year, fix.month, fix.day)) * 86400000 + ofDay;
}

// Merges one sentence's values into the reader's epoch.
struct TNmeaMerge {
  static void Apply(CNmeaReader& r, const TValues& v, const char* talker, uint32_t signature) {
    TNmeaFix& e = r.iEpoch;
    if (v.fields & ENmeaHasTime) {
      if (r.iHasEpoch && r.iEpochTime >= 0 && v.time != r.iEpochTime) {
        Learn(r, r.iLastSignature);
        r.CloseEpoch();
      } else if (!r.iHasEpoch && r.iClosedEarly && v.time == r.iPreviousTime) {
        r.iCycleSeen = 0;  // the epoch went on after the sentence that had ended it
      }
      r.iClosedEarly = 0;
      if (r.iEpochTime < 0) {
        r.iEpochTime = v.time;
        e.fields |= ENmeaHasTime;
        int32_t seconds = v.time / 1000;
        e.hour = static_cast<uint8_t>(seconds / 3600);
        e.minute = static_cast<uint8_t>(seconds / 60 % 60);
        e.second = static_cast<uint8_t>(seconds % 60);
        if (seconds >= 86400) e.hour = 23, e.minute = 59, e.second = 60;  // the day's leap second
        e.millisecond = static_cast<uint16_t>(v.time % 1000);
      }
    }
    r.iHasEpoch = 1;
    if ((v.fields & ENmeaHasMode) && v.modeRank >= r.iModeRank) {
      e.mode = v.mode;
      r.iModeRank = v.modeRank;
      e.fields |= ENmeaHasMode;
    }
    if ((v.fields & ENmeaHasDate) && v.dateRank >= r.iDateRank) {
      r.iDateRank = v.dateRank;
      if (v.dateRank == EDateFromZda) {
        e.year = v.year;
        r.iZdaYear = v.year;
      } else {
        // The two-digit year in the century that puts it nearest ZDA's last
        // year (1999, then "00": 2000), else 1980 to 2079; never before
        // 1980, where GPS time begins.
        int year = v.year + (v.year >= 80 ? 1900 : 2000);
        if (r.iZdaYear) year = r.iZdaYear - (r.iZdaYear - v.year + 50) % 100 + 50;
        if (year < 1980) year += 100;
        e.year = static_cast<uint16_t>(year);
      }
      e.month = v.month;
      e.day = v.day;
    }
    // The fix's decimals lie in slot order from its latitude on.
    for (int slot = 0; slot < ESlots; ++slot) {
      if (v.fields & KSlotFields[slot])
        memcpy(reinterpret_cast<char*>(&e) + offsetof(TNmeaFix, latitude) + slot * sizeof(double), &v.values[slot],
               sizeof(double));
    }
    e.fields |= v.fields & (ENmeaHasPosition | ENmeaHasAltitude | ENmeaHasSpeed | ENmeaHasTrack | ENmeaHasPdop |
                            ENmeaHasHdop | ENmeaHasVdop | ENmeaHasSatellites);
    if (v.ggaUsed >= 0) r.iGgaUsed = v.ggaUsed;
    if (v.fields & ENmeaHasUsed) {
      e.fields |= ENmeaHasUsed;
      for (int i = 0; i < v.usedCount; ++i) AddUsed(r, v.usedPrns[i]);
    } else if (v.ggaUsed >= 0) {
      e.fields |= ENmeaHasUsed;
    }
    uint8_t system = SystemOfTalker(talker);
    for (int i = 0; i < v.satelliteCount; ++i) AddSatellite(e, v.satellites[i], system);
    r.iLastSignature = signature;
    // A receiver ends each epoch with the same sentence: once that sentence
    // has ended two epochs in a row, the fix is handed over as soon as it
    // comes, not a whole epoch later when the next one starts.
    if (r.iCycleSeen >= 2 && signature == r.iCycleEnd && r.iEpochTime >= 0) {
      r.CloseEpoch();
      r.iClosedEarly = 1;
    }
  }

  static void Learn(CNmeaReader& r, uint32_t last) {
    if (last == r.iCycleEnd) {
      if (r.iCycleSeen < 2) ++r.iCycleSeen;
    } else {
      r.iCycleEnd = last;
      r.iCycleSeen = 1;
    }
  }

  static void AddUsed(CNmeaReader& r, uint16_t prn) {
    for (int i = 0; i < r.iUsedCount; ++i) {
      if (r.iUsedPrns[i] == prn) return;
    }
    if (r.iUsedCount < sizeof r.iUsedPrns / sizeof r.iUsedPrns[0]) r.iUsedPrns[r.iUsedCount++] = prn;
  }

  static void AddSatellite(TNmeaFix& e, TNmeaSatellite satellite, uint8_t system) {
    satellite.system = system;
    int at = 0;
    while (at < e.visible && !(e.satellites[at].prn == satellite.prn && e.satellites[at].system == system)) ++at;
    if (at == KNmeaMaxSatellites) return;
    e.satellites[at] = satellite;
    if (at == e.visible) ++e.visible;
  }
};

CNmeaReader::CNmeaReader() { Reset(); }

void CNmeaReader::Reset() {
  memset(static_cast<void*>(this), 0, sizeof *this);
  iEpochTime = -1;
  iPreviousTime = -1;
  iGgaUsed = -1;
  iBlank = 1;
  iState = EBetweenLines;
}

void CNmeaReader::Skip(int kind) { ++iCounts.skipped[kind]; }

// A byte that neither starts nor ends a sentence nor spoils one.
inline int IsPlain(unsigned char ch) { return ch > 0x20 && ch <= 0x7e && ch != '$' && ch != '!'; }

size_t CNmeaReader::Feed(const char* bytes, size_t length) {
  size_t used = 0;
  while (used < length && iReadyCount == 0) {
    // A sentence's characters are copied in a run; TakeByte sees the rest.
    if (iState == EInSentence) {
      size_t room = static_cast<size_t>(KNmeaMaxSentence - iLength);
      size_t end = length - used < room ? length : used + room;
      size_t start = used;
      while (used < end && (IsPlain(static_cast<unsigned char>(bytes[used])) || bytes[used] == ' ')) ++used;
      memcpy(iSentence + iLength, bytes + start, used - start);
      iLength += static_cast<int32_t>(used - start);
    }
    if (used < length) TakeByte(bytes[used++]);
  }
  return used;
}

int CNmeaReader::TakeFix(TNmeaFix* fix) {
  if (iReadyCount == 0) return 0;
  memcpy(fix, &iReady[0], sizeof *fix);
  if (--iReadyCount > 0) memcpy(&iReady[0], &iReady[1], sizeof iReady[0]);
  return 1;
}

int CNmeaReader::Finish() {
  if (iReadyCount > 0) return 0;
  if (iState == EInSentence) TakeSentence(0);
  iState = EBetweenLines;
  iBlank = 1;
  CloseEpoch();
  return 1;
}

void CNmeaReader::TakeByte(char ch) {
  if (ch == '\r' || ch == '\n') {
    if (iState == EInSentence) {
      TakeSentence(1);
    } else if (iState == EBetweenLines && ch == '\n' && iBlank) {
      Skip(ENmeaSkipJunk);  // a blank line
    }
    if (iState != EBetweenLines || ch == '\n') iBlank = ch == '\n';
    iState = EBetweenLines;
    return;
  }
  iBlank = 0;
  if ((ch == '$' || ch == '!') && iState != EInComment) {
    // A sentence that another one's start cuts short is taken only when its
    // checksum is there and verifies; so is one that stray bytes came before.
    if (iState == EInSentence) TakeSentence(0);
    iAfterJunk = iState == EInJunk;
    iState = EInSentence;
    iSentence[0] = ch;
    iLength = 1;
    return;
  }
  switch (iState) {
    case EBetweenLines:
      // A line that begins with '#' is a comment to its end, whatever it
      // names ("# Notes: $GLGSV for GLONASS").
      Skip(ENmeaSkipJunk);
      iState = ch == '#' ? EInComment : EInJunk;
      break;
    case EInSentence:
      // Feed copies a sentence's printable bytes itself: one that comes here
      // is beyond the sentence's bound; any other byte spoils the sentence.
      if (IsPlain(static_cast<unsigned char>(ch)) || ch == ' ') {
        Skip(KindOf(iSentence, iLength) ? ENmeaSkipTooLong : ENmeaSkipUnknown);
        iState = EInOverlong;
      } else {
        Skip(ENmeaSkipJunk);
        iState = EInJunk;
      }
      break;
    default:
      break;
  }
}

void CNmeaReader::TakeSentence(int whole) {
  const char* text = iSentence;
  int length = iLength;
  const char* star = static_cast<const char*>(memchr(text, '*', static_cast<size_t>(length)));
  int withoutChecksum = star == nullptr;
  if (star != nullptr) {
    int high = star + 2 < text + length ? HexValue(star[1]) : -1;
    int low = star + 2 < text + length ? HexValue(star[2]) : -1;
    if (star + 3 != text + length || high < 0 || low < 0) {
      Skip(whole ? ENmeaSkipChecksum : ENmeaSkipJunk);
      return;
    }
    unsigned sum = 0;
    for (const char* at = text + 1; at < star; ++at) sum ^= static_cast<unsigned char>(*at);
    if (sum != static_cast<unsigned>(high * 16 + low)) {
      Skip(ENmeaSkipChecksum);
      return;
    }
  } else if (!whole || iAfterJunk) {
    Skip(ENmeaSkipJunk);  // truncated, run into the next sentence, or after stray bytes
    return;
  }
  const char* end = star != nullptr ? star : text + length;
  // "$" and a five-character address, then the fields.
  if (text[0] != '$' || end - text < 6 || text[1] == 'P') {
    Skip(text[0] == '!' || (end - text >= 2 && text[1] == 'P') ? ENmeaSkipUnknown : ENmeaSkipJunk);
    return;
  }
  for (int i = 1; i < 6; ++i) {
    if (!IsUpperOrDigit(text[i])) {
      Skip(ENmeaSkipJunk);
      return;
    }
  }
  if (end - text > 6 && text[6] != ',') {
    Skip(ENmeaSkipJunk);
    return;
  }
  const TSentenceKind* kind = KindOf(text, length);
  if (kind == nullptr) {
    Skip(ENmeaSkipUnknown);
    return;
  }
  TSentence sentence;
  sentence.count = 0;
  const char* at = text + 6;
  while (at < end) {  // at is on a ','
    if (sentence.count == KMaxFields) {
      Skip(withoutChecksum ? ENmeaSkipNoChecksum : ENmeaSkipBadValue);
      return;
    }
    const char* begin = at + 1;
    const char* next = begin;
    while (next < end && *next != ',') ++next;
    sentence.fields[sentence.count].begin = begin;
    sentence.fields[sentence.count].end = next;
    ++sentence.count;
    at = next;
  }
  TValues values;
  memset(&values, 0, sizeof values);
  values.time = -1;
  values.ggaUsed = -1;
  if (!kind->parse(sentence, &values)) {
    Skip(withoutChecksum ? ENmeaSkipNoChecksum : ENmeaSkipBadValue);
    return;
  }
  ++iCounts.taken;
  if (withoutChecksum) ++iCounts.takenWithoutChecksum;
  // The sentence's kind and talker, and for GSV whether it ends its group.
  uint32_t signature = static_cast<uint32_t>(kind - KSentenceKinds + 1) | static_cast<uint32_t>(text[1]) << 8 |
                       static_cast<uint32_t>(text[2]) << 16 | static_cast<uint32_t>(values.lastPart) << 24;
  TNmeaMerge::Apply(*this, values, text + 1, signature);
}

void CNmeaReader::CloseEpoch() {
  if (!iHasEpoch) return;
  TNmeaFix& e = iEpoch;
  // The fix's year, month and day and the reader's last date are alike:
  // 4 bytes.
  static_assert(offsetof(TNmeaFix, day) == offsetof(TNmeaFix, year) + 3 &&
                    offsetof(CNmeaReader, iDay) == offsetof(CNmeaReader, iYear) + 3,
                "a date is 4 bytes in the fix and in the reader");
  if (iDateRank > 0) {
    memcpy(&iYear, &e.year, 4);
    iDateKnown = 1;
  } else if (iDateKnown) {
    // The last date seen, a day on when the time of day went back past
    // midnight.
    if (iEpochTime >= 0 && iPreviousTime >= 0 && iEpochTime + KHalfDay < iPreviousTime) AddDay(&iYear, &iMonth, &iDay);
    memcpy(&e.year, &iYear, 4);
  }
  if (iDateKnown) e.fields |= ENmeaHasDate;
  if (iEpochTime >= 0) iPreviousTime = iEpochTime;
  if (iUsedCount > 0) {
    e.used = iUsedCount;
    for (int s = 0; s < e.visible; ++s) {
      for (int u = 0; u < iUsedCount; ++u) {
        if (e.satellites[s].prn == iUsedPrns[u]) e.satellites[s].flags |= ENmeaSatelliteUsed;
      }
    }
  } else if (iGgaUsed >= 0) {
    e.used = static_cast<uint8_t>(iGgaUsed);
  }
  memcpy(&iReady[iReadyCount++], &e, sizeof e);
  ++iCounts.fixes;
  ClearFix(&iEpoch);
  iHasEpoch = 0;
  iEpochTime = -1;
  iModeRank = 0;
  iDateRank = 0;
  iUsedCount = 0;
  iGgaUsed = -1;
}

}  // namespace varnix
