#include "gps/nmea_reader.h"

#include <string.h>

#include "gps/nmea_values.h"

namespace varnix {

static_assert(sizeof(TNmeaSatellite) == 8, "a satellite is 8 bytes on every target");
static_assert(sizeof(TNmeaFix) == 592, "the fix record is laid out alike on every target");
static_assert(offsetof(TNmeaFix, latitude) == 16, "the fix record has no hidden padding");

namespace {

const double KMetresPerSecondPerKnot = 1852.0 / 3600.0;
const double KMetresPerSecondPerKmh = 1000.0 / 3600.0;
const int KMaxFields = 24;
const int32_t KHalfDay = 12 * 3600 * 1000;

enum TState { EBetweenLines, EInSentence, EInJunk, EInOverlong };

// How sure a sentence is of the epoch's mode: GSA tells it, GGA's quality
// and altitude imply it, RMC's and GLL's status only say whether there is a
// fix.
enum TModeRank { EModeFromStatus = 1, EModeFromQuality = 2, EModeFromGsa = 3 };
enum TDateRank { EDateFromRmc = 1, EDateFromZda = 2 };

// What one sentence tells; merged into the epoch only when every value of
// the sentence is good.
struct TValues {
  uint32_t fields;       // TNmeaField bits
  int32_t time;          // ms of the day, -1 none
  double latitude, longitude, altitude, speed, track, pdop, hdop, vdop;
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
  TField Get(int index) const {
    if (index < count) return fields[index];
    TField none = {"", ""};
    return none;
  }
};

typedef int (*TParse)(const TSentence& sentence, TValues* values);

// A decimal of the field within [low, high]; an empty field is "not told"
// (returns 1 with *told 0).
int Optional(TField field, double low, double high, int allowSign, double* value, int* told) {
  *told = 0;
  if (field.Empty()) return 1;
  if (!ReadDecimal(field, allowSign, value) || *value < low || *value > high) return 0;
  *told = 1;
  return 1;
}

int TakeDecimal(TField field, double low, double high, int allowSign, double* value, uint32_t bit, TValues* values) {
  int told;
  if (!Optional(field, low, high, allowSign, value, &told)) return 0;
  if (told) values->fields |= bit;
  return 1;
}

int TakeTime(TField field, TValues* values) {
  if (field.Empty()) return 1;
  if (!ReadTimeOfDay(field, &values->time)) return 0;
  values->fields |= ENmeaHasTime;
  return 1;
}

// A position: both fields with their hemispheres, or all four empty.
int TakePosition(const TSentence& sentence, int first, int valid, TValues* values) {
  TField lat = sentence.Get(first), ns = sentence.Get(first + 1);
  TField lon = sentence.Get(first + 2), ew = sentence.Get(first + 3);
  if (lat.Empty() && ns.Empty() && lon.Empty() && ew.Empty()) return 1;
  if (!ReadCoordinate(lat, ns, 0, &values->latitude) || !ReadCoordinate(lon, ew, 1, &values->longitude)) return 0;
  if (valid) values->fields |= ENmeaHasPosition;
  return 1;
}

void SetMode(TValues* values, int mode, int rank) {
  values->mode = static_cast<uint8_t>(mode);
  values->modeRank = static_cast<uint8_t>(rank);
  values->fields |= ENmeaHasMode;
}

// FAA mode indicator of NMEA 2.3 and later: 'N' (or 'V') is no fix.
int ReadFaaMode(TField field, int* noFix) {
  *noFix = 0;
  if (field.Empty()) return 1;
  if (field.end - field.begin != 1) return 0;
  switch (*field.begin) {
    case 'N': case 'V': *noFix = 1; return 1;
    case 'A': case 'D': case 'E': case 'F': case 'M': case 'P': case 'R': case 'S': return 1;
    default: return 0;
  }
}

// A/V status of RMC and GLL.
int ReadStatus(TField field, int* valid) {
  if (field.Is('A')) *valid = 1;
  else if (field.Is('V')) *valid = 0;
  else return 0;
  return 1;
}

int ParseRmc(const TSentence& s, TValues* v) {
  int valid, noFix;
  if (s.count < 9 || !TakeTime(s.Get(0), v) || !ReadStatus(s.Get(1), &valid) || !ReadFaaMode(s.Get(11), &noFix)) {
    return 0;
  }
  valid = valid && !noFix;
  if (!TakePosition(s, 2, valid, v)) return 0;
  double knots;
  int told;
  if (!Optional(s.Get(6), 0, 10000, 0, &knots, &told)) return 0;
  if (told && valid) {
    v->speed = knots * KMetresPerSecondPerKnot;
    v->fields |= ENmeaHasSpeed;
  }
  if (!Optional(s.Get(7), 0, 360, 0, &v->track, &told)) return 0;
  if (told && valid) v->fields |= ENmeaHasTrack;
  double variation;
  if (!Optional(s.Get(9), 0, 180, 0, &variation, &told)) return 0;
  TField date = s.Get(8);
  if (!date.Empty()) {
    uint8_t year;
    if (!ReadShortDate(date, &v->day, &v->month, &year)) return 0;
    v->year = year;
    v->dateRank = EDateFromRmc;
    v->fields |= ENmeaHasDate;
  }
  SetMode(v, valid ? ENmeaMode2D : ENmeaModeNone, EModeFromStatus);
  return 1;
}

int ParseGga(const TSentence& s, TValues* v) {
  if (s.count < 9 || !TakeTime(s.Get(0), v)) return 0;
  uint32_t quality = 0, used;
  int hasQuality = !s.Get(5).Empty();
  if (hasQuality && !ReadUnsigned(s.Get(5), 9, &quality)) return 0;
  if (!TakePosition(s, 1, quality > 0, v)) return 0;
  if (!s.Get(6).Empty()) {
    if (!ReadUnsigned(s.Get(6), 99, &used)) return 0;
    v->ggaUsed = static_cast<int16_t>(used);
  }
  if (!TakeDecimal(s.Get(7), 0, 999.99, 0, &v->hdop, ENmeaHasHdop, v)) return 0;
  if (v->hdop == 0) v->fields &= ~static_cast<uint32_t>(ENmeaHasHdop);
  int told;
  if (!Optional(s.Get(8), -10000, 100000, 1, &v->altitude, &told)) return 0;
  if (told && quality > 0) v->fields |= ENmeaHasAltitude;
  double separation;
  int separationTold;
  if (!Optional(s.Get(10), -1000, 1000, 1, &separation, &separationTold)) return 0;
  if (hasQuality) SetMode(v, quality == 0 ? ENmeaModeNone : told ? ENmeaMode3D : ENmeaMode2D, EModeFromQuality);
  return 1;
}

int ParseGll(const TSentence& s, TValues* v) {
  int valid = 1, noFix;
  if (s.count < 4 || !TakeTime(s.Get(4), v) || !ReadFaaMode(s.Get(6), &noFix)) return 0;
  if (s.count > 5 && !ReadStatus(s.Get(5), &valid)) return 0;  // NMEA 1.5 has no status
  valid = valid && !noFix;
  if (!TakePosition(s, 0, valid, v)) return 0;
  SetMode(v, valid && (v->fields & ENmeaHasPosition) ? ENmeaMode2D : ENmeaModeNone, EModeFromStatus);
  return 1;
}

int ParseGsa(const TSentence& s, TValues* v) {
  if (s.count < 17) return 0;
  if (!s.Get(1).Empty()) {
    uint32_t mode;
    if (!ReadUnsigned(s.Get(1), 3, &mode) || mode < 1) return 0;
    SetMode(v, static_cast<int>(mode), EModeFromGsa);
  }
  for (int i = 2; i < 14; ++i) {
    uint32_t prn;
    if (s.Get(i).Empty()) continue;
    if (!ReadUnsigned(s.Get(i), 999, &prn) || prn == 0) return 0;
    v->usedPrns[v->usedCount++] = static_cast<uint16_t>(prn);
  }
  v->fields |= ENmeaHasUsed;
  const uint32_t bits[] = {ENmeaHasPdop, ENmeaHasHdop, ENmeaHasVdop};
  double* dops[] = {&v->pdop, &v->hdop, &v->vdop};
  for (int i = 0; i < 3; ++i) {
    if (!TakeDecimal(s.Get(14 + i), 0, 999.99, 0, dops[i], bits[i], v)) return 0;
    if (*dops[i] == 0) v->fields &= ~bits[i];  // 0.0: the receiver does not know it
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
  if (s.count < 3 || !ReadUnsigned(s.Get(0), 9, &total) || !ReadUnsigned(s.Get(1), 9, &number) ||
      !ReadUnsigned(s.Get(2), 255, &inView) || total == 0 || number == 0 || number > total) {
    return 0;
  }
  int groups = (s.count - 3) / 4, rest = (s.count - 3) % 4;
  if (rest > 1) return 0;  // a last field alone is the signal's id
  if (groups > 4) return 0;
  for (int g = 0; g < groups; ++g) {
    TField prnField = s.Get(3 + 4 * g);
    TField elevation = s.Get(4 + 4 * g), azimuth = s.Get(5 + 4 * g), snr = s.Get(6 + 4 * g);
    if (prnField.Empty()) {
      if (elevation.Empty() && azimuth.Empty() && snr.Empty()) continue;
      return 0;
    }
    TNmeaSatellite& satellite = v->satellites[v->satelliteCount];
    memset(&satellite, 0, sizeof satellite);
    uint32_t prn, value;
    if (!ReadUnsigned(prnField, 999, &prn) || prn == 0) return 0;
    satellite.prn = static_cast<uint16_t>(prn);
    if (!elevation.Empty()) {
      int negative = *elevation.begin == '-';
      TField digits = {elevation.begin + negative, elevation.end};
      if (!ReadUnsigned(digits, 90, &value)) return 0;
      satellite.elevation = static_cast<int8_t>(negative ? -static_cast<int>(value) : static_cast<int>(value));
      satellite.flags |= ENmeaSatelliteHasElevation;
    }
    if (!azimuth.Empty()) {
      if (!ReadUnsigned(azimuth, 360, &value)) return 0;
      satellite.azimuth = static_cast<uint16_t>(value);
      satellite.flags |= ENmeaSatelliteHasAzimuth;
    }
    if (!snr.Empty()) {
      if (!ReadUnsigned(snr, 99, &value)) return 0;
      satellite.snr = static_cast<uint8_t>(value);
      satellite.flags |= ENmeaSatelliteHasSnr;
    }
    ++v->satelliteCount;
  }
  v->lastPart = number == total;
  v->fields |= ENmeaHasSatellites;
  return 1;
}

int ParseVtg(const TSentence& s, TValues* v) {
  int noFix = 0, told;
  double track, knots, kmh;
  TField trackField, knotsField, kmhField;
  if (s.count >= 8 && (s.Get(1).Is('T') || s.Get(1).Empty())) {
    if (!(s.Get(3).Is('M') || s.Get(3).Empty()) || !(s.Get(5).Is('N') || s.Get(5).Empty()) ||
        !(s.Get(7).Is('K') || s.Get(7).Empty()) || !ReadFaaMode(s.Get(8), &noFix)) {
      return 0;
    }
    trackField = s.Get(0), knotsField = s.Get(4), kmhField = s.Get(6);
  } else if (s.count == 4) {  // before NMEA 2.0: the values without their units
    trackField = s.Get(0), knotsField = s.Get(2), kmhField = s.Get(3);
  } else {
    return 0;
  }
  double magnetic;
  int magneticTold;
  if (!Optional(trackField, 0, 360, 0, &track, &told) ||
      !Optional(s.count == 4 ? s.Get(1) : s.Get(2), 0, 360, 0, &magnetic, &magneticTold)) {
    return 0;
  }
  if (told && !noFix) {
    v->track = track;
    v->fields |= ENmeaHasTrack;
  }
  int knotsTold, kmhTold;
  if (!Optional(knotsField, 0, 10000, 0, &knots, &knotsTold) || !Optional(kmhField, 0, 20000, 0, &kmh, &kmhTold)) {
    return 0;
  }
  if ((knotsTold || kmhTold) && !noFix) {
    v->speed = knotsTold ? knots * KMetresPerSecondPerKnot : kmh * KMetresPerSecondPerKmh;
    v->fields |= ENmeaHasSpeed;
  }
  return 1;
}

int ParseZda(const TSentence& s, TValues* v) {
  if (s.count < 4 || !TakeTime(s.Get(0), v)) return 0;
  if (s.Get(1).Empty() && s.Get(2).Empty() && s.Get(3).Empty()) return 1;
  uint32_t day, month, year;
  if (!ReadUnsigned(s.Get(1), 31, &day) || !ReadUnsigned(s.Get(2), 12, &month) || s.Get(3).end - s.Get(3).begin != 4 ||
      !ReadUnsigned(s.Get(3), 9999, &year) || year < 1980 || month < 1 || day < 1 ||
      static_cast<int>(day) > DaysInMonth(year, month)) {
    return 0;
  }
  uint32_t zone;
  TField hours = s.Get(4), minutes = s.Get(5);
  if (!hours.Empty()) {
    TField digits = {hours.begin + (*hours.begin == '-' || *hours.begin == '+'), hours.end};
    if (!ReadUnsigned(digits, 13, &zone)) return 0;
  }
  if (!minutes.Empty() && !ReadUnsigned(minutes, 59, &zone)) return 0;
  v->day = static_cast<uint8_t>(day);
  v->month = static_cast<uint8_t>(month);
  v->year = static_cast<uint16_t>(year);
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
  int64_t days = DaysFromCivil(fix.year, fix.month, fix.day);
  return ((days * 24 + fix.hour) * 60 + fix.minute) * 60000 + fix.second * 1000 + fix.millisecond;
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
        r.iCentury = static_cast<uint16_t>(v.year / 100);
      } else {
        e.year = static_cast<uint16_t>(r.iCentury ? r.iCentury * 100 + v.year : v.year >= 80 ? 1900 + v.year : 2000 + v.year);
      }
      e.month = v.month;
      e.day = v.day;
    }
    if (v.fields & ENmeaHasPosition) {
      e.latitude = v.latitude;
      e.longitude = v.longitude;
    }
    if (v.fields & ENmeaHasAltitude) e.altitudeMsl = v.altitude;
    if (v.fields & ENmeaHasSpeed) e.speed = v.speed;
    if (v.fields & ENmeaHasTrack) e.track = v.track;
    if (v.fields & ENmeaHasPdop) e.pdop = v.pdop;
    if (v.fields & ENmeaHasHdop) e.hdop = v.hdop;
    if (v.fields & ENmeaHasVdop) e.vdop = v.vdop;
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

size_t CNmeaReader::Feed(const char* bytes, size_t length) {
  size_t used = 0;
  while (used < length && iReadyCount == 0) TakeByte(bytes[used++]);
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
  if (ch == '$' || ch == '!') {
    // A sentence that another one's start cuts short is taken only when its
    // checksum is there and verifies.
    if (iState == EInSentence) TakeSentence(0);
    iState = EInSentence;
    iSentence[0] = ch;
    iLength = 1;
    return;
  }
  switch (iState) {
    case EBetweenLines:
      Skip(ENmeaSkipJunk);
      iState = EInJunk;
      break;
    case EInSentence:
      if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7e) {
        Skip(ENmeaSkipJunk);
        iState = EInJunk;
      } else if (iLength >= KNmeaMaxSentence) {
        Skip(KindOf(iSentence, iLength) ? ENmeaSkipTooLong : ENmeaSkipUnknown);
        iState = EInOverlong;
      } else {
        iSentence[iLength++] = ch;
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
  } else if (!whole) {
    Skip(ENmeaSkipJunk);  // truncated, or run into the next sentence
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
  if (iDateRank > 0) {
    iYear = e.year;
    iMonth = e.month;
    iDay = e.day;
    iDateKnown = 1;
  } else if (iDateKnown) {
    // The last date seen, a day on when the time of day went back past
    // midnight.
    if (iEpochTime >= 0 && iPreviousTime >= 0 && iEpochTime + KHalfDay < iPreviousTime) AddDay(&iYear, &iMonth, &iDay);
    e.year = iYear;
    e.month = iMonth;
    e.day = iDay;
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
