#ifndef VARNIX_GPS_NMEA_READER_H
#define VARNIX_GPS_NMEA_READER_H

/// @file
/// The NMEA 0183 reader: fixes from what a GPS receiver sends (a file, a
/// serial line, the device's GPS feed). A library of its own, Varnix::gps
/// (pkg-config varnix-gps), beside the runtime: it needs the C library alone,
/// allocates nothing and keeps its state in the reader object (about 2 KiB).
///
///     varnix::CNmeaReader reader;
///     varnix::TNmeaFix fix;
///     size_t used = 0;
///     while (used < length) {                      // bytes as they came
///       used += reader.Feed(bytes + used, length - used);
///       while (reader.TakeFix(&fix)) Show(fix);
///     }
///     ...
///     reader.Finish();                             // at the end of the stream
///     while (reader.TakeFix(&fix)) Show(fix);
///
/// Read: RMC, GGA, GLL, GSA, GSV, VTG and ZDA from any talker. Skipped and
/// counted (TNmeaCounts): other and proprietary sentences, a wrong
/// checksum, junk (stray bytes, comment and blank lines, truncated
/// sentences), over-long lines, and a sentence with any value out of range.
/// A sentence without a checksum is taken only when it ends in a line end,
/// no stray bytes came before it, and its fields parse.
///
/// A fix is the sentences of one epoch: those that share a time of day, with
/// the sentences without a time (GSA, GSV, VTG) that come between them. It is
/// handed over when a sentence of the next epoch comes, or by Finish; and as
/// soon as its last sentence comes once the reader has seen the same kind of
/// sentence end two epochs in a row (a receiver's cycle), so that a live
/// feed's fix does not wait for the next epoch.
///
/// Dates: ZDA's four-digit year where the receiver sends ZDA (and a later
/// two-digit year is taken in the century that puts it nearest the last
/// ZDA's, but never before 1980), else a two-digit year 80..99 is 19YY and
/// 00..79 is 20YY. An epoch without a date of its own carries the last date
/// seen, a day later when its time of day went back past midnight.

#include <stddef.h>
#include <stdint.h>

namespace varnix {

/// Which members of a TNmeaFix this epoch told.
enum TNmeaField {
  ENmeaHasTime = 1u << 0,        ///< hour .. millisecond
  ENmeaHasDate = 1u << 1,        ///< year, month, day
  ENmeaHasMode = 1u << 2,        ///< mode
  ENmeaHasPosition = 1u << 3,    ///< latitude, longitude
  ENmeaHasAltitude = 1u << 4,    ///< altitudeMsl
  ENmeaHasSpeed = 1u << 5,       ///< speed
  ENmeaHasTrack = 1u << 6,       ///< track
  ENmeaHasPdop = 1u << 7,        ///< pdop
  ENmeaHasHdop = 1u << 8,        ///< hdop
  ENmeaHasVdop = 1u << 9,        ///< vdop
  ENmeaHasUsed = 1u << 10,       ///< used
  ENmeaHasSatellites = 1u << 11  ///< visible, satellites
};

/// The fix's mode, as receivers tell it.
enum TNmeaMode { ENmeaModeUnknown = 0, ENmeaModeNone = 1, ENmeaMode2D = 2, ENmeaMode3D = 3 };

/// The constellation of a satellite, from the talker of its GSV sentence.
enum TNmeaSystem {
  ENmeaSystemOther = 0,
  ENmeaSystemGps = 1,      ///< GP
  ENmeaSystemGlonass = 2,  ///< GL
  ENmeaSystemGalileo = 3,  ///< GA
  ENmeaSystemBeidou = 4,   ///< GB, BD
  ENmeaSystemQzss = 5      ///< GQ, QZ
};

/// TNmeaSatellite::flags
enum TNmeaSatelliteFlag {
  ENmeaSatelliteUsed = 1u << 0,          ///< in a GSA of the epoch
  ENmeaSatelliteHasElevation = 1u << 1,
  ENmeaSatelliteHasAzimuth = 1u << 2,
  ENmeaSatelliteHasSnr = 1u << 3
};

const int KNmeaMaxSatellites = 64;

/// One satellite in view. 8 bytes.
struct TNmeaSatellite {
  uint16_t prn;      ///< its number as the receiver gives it
  uint16_t azimuth;  ///< degrees, 0..360
  int8_t elevation;  ///< degrees, -90..90
  uint8_t snr;       ///< dB-Hz, 0..99
  uint8_t system;    ///< TNmeaSystem
  uint8_t flags;     ///< TNmeaSatelliteFlag
};

/// One fix: a plain record with fixed arrays and no pointers, laid out alike
/// on every target (592 bytes), so that it can be copied as bytes. Members
/// the epoch did not tell (fields) are 0.
struct TNmeaFix {
  uint32_t fields;  ///< TNmeaField bits
  uint16_t year;    ///< four digits
  uint8_t month;    ///< 1..12
  uint8_t day;      ///< 1..31
  uint8_t hour;     ///< UTC, 0..23
  uint8_t minute;
  uint8_t second;   ///< 0..60 (a leap second)
  uint8_t mode;     ///< TNmeaMode
  uint16_t millisecond;
  uint8_t used;     ///< satellites used in the fix
  uint8_t visible;  ///< satellites in view: the first visible of satellites
  double latitude;  ///< degrees, north positive, -90..90
  double longitude; ///< degrees, east positive, -180..180
  double altitudeMsl;  ///< metres above mean sea level
  double speed;     ///< over ground, m/s
  double track;     ///< degrees from true north, 0..360
  double pdop;
  double hdop;
  double vdop;
  TNmeaSatellite satellites[KNmeaMaxSatellites];
};

/// Why a line or sentence was skipped; an index of TNmeaCounts::skipped.
enum TNmeaSkip {
  ENmeaSkipChecksum,    ///< "checksum": the checksum is wrong or malformed
  ENmeaSkipNoChecksum,  ///< "no-checksum": without a checksum, and not whole or its fields do not parse
  ENmeaSkipJunk,        ///< "junk": bytes that are no sentence (stray bytes, comment and blank lines, truncated sentences)
  ENmeaSkipUnknown,     ///< "unknown": another or a proprietary sentence
  ENmeaSkipBadValue,    ///< "bad-value": a value out of range or not a number
  ENmeaSkipTooLong,     ///< "too-long": longer than KNmeaMaxSentence
  ENmeaSkipKinds
};

/// The kind's name as the counts line prints it ("checksum", ...); "" for
/// a kind that is none.
const char* NmeaSkipName(int kind);

/// What the reader saw since it was made or Reset.
struct TNmeaCounts {
  uint32_t taken;                   ///< sentences taken into fixes
  uint32_t takenWithoutChecksum;    ///< of them, without a checksum
  uint32_t skipped[ENmeaSkipKinds]; ///< by TNmeaSkip
  uint32_t fixes;                   ///< fixes handed over
};

/// Longest sentence kept, "$" to the checksum: NMEA's 82 characters with
/// room for receivers that send more.
const int KNmeaMaxSentence = 120;

/// Milliseconds since 1970-01-01 UTC of the fix's date and time; -1 without
/// both.
int64_t NmeaUnixMilliseconds(const TNmeaFix& fix);

/// The reader. A plain object: no allocation, no virtual functions; copy it
/// to keep its state.
class CNmeaReader {
 public:
  CNmeaReader();

  /// Forgets everything: the sentence in hand, the epoch, the counts.
  void Reset();

  /// Reads bytes (a piece of any size). Returns how many it took: all of
  /// them, or fewer when a fix became ready, which TakeFix then hands over;
  /// 0 while a fix waits to be taken.
  size_t Feed(const char* bytes, size_t length);

  /// Copies the ready fix into fix and returns 1, or returns 0.
  int TakeFix(TNmeaFix* fix);

  /// The end of the stream: a last sentence without a line end is taken when
  /// its checksum verifies, and the epoch in hand becomes a fix (up to two
  /// fixes for TakeFix). Returns 1, or 0 and does nothing while a fix that
  /// Feed made ready waits to be taken.
  int Finish();

  const TNmeaCounts& Counts() const { return iCounts; }

 private:
  friend struct TNmeaMerge;
  void TakeByte(char ch);
  void TakeSentence(int whole);
  void CloseEpoch();
  void Skip(int kind);

  TNmeaCounts iCounts;
  TNmeaFix iEpoch;        ///< being assembled
  TNmeaFix iReady[2];     ///< handed over by TakeFix, oldest first
  int32_t iReadyCount;
  int32_t iEpochTime;     ///< time of day of the epoch in ms; -1 none yet
  int32_t iPreviousTime;  ///< of the last epoch with a time, for the date's day
  int32_t iLength;        ///< of the sentence in hand
  int16_t iGgaUsed;       ///< satellites used as GGA tells them; -1 not told
  uint8_t iUsedCount;     ///< of iUsedPrns
  uint8_t iHasEpoch;      ///< a sentence was taken into iEpoch
  uint8_t iState;         ///< where in a line the bytes are
  uint8_t iBlank;         ///< a line end came and nothing after it
  uint8_t iModeRank;      ///< how sure the epoch's mode is
  uint8_t iDateRank;      ///< where the epoch's date came from
  uint8_t iDateKnown;     ///< iYear .. iDay hold the last date seen
  uint8_t iCycleSeen;     ///< epochs in a row that iCycleEnd ended, up to 2
  uint8_t iClosedEarly;   ///< the last epoch ended at iCycleEnd
  uint8_t iAfterJunk;     ///< stray bytes came before the sentence in hand
  uint32_t iLastSignature; ///< kind, talker and part of the last sentence taken
  uint32_t iCycleEnd;     ///< of the sentence that ends the receiver's epochs
  uint16_t iZdaYear;      ///< the last ZDA's year, 0 until one came
  uint16_t iYear;         ///< the last date seen, laid out as the fix's
  uint8_t iMonth;
  uint8_t iDay;
  uint16_t iUsedPrns[32]; ///< the satellites the epoch's GSA sentences name
  char iSentence[KNmeaMaxSentence + 1];
};

}  // namespace varnix

#endif
