// Fixes: what one epoch's sentences make, when a fix is handed over, dates
// and their century, and the record itself.
#include <gtest/gtest.h>
#include <math.h>

#include <string.h>

#include <string>
#include <type_traits>

#include "gps/nmea_reader.h"
#include "nmea_test_support.h"

namespace varnix {
namespace {

using test::Decode;
using test::Decoded;
using test::Sentence;
using test::TimeOfDay;

// One epoch, every sentence at 081411.250. The GNGSA lines list four GPS and two GLONASS
// satellites in use. The GSV lines describe five GPS satellites over two messages and two GLONASS
// satellites. The group for PRN 8 has no SNR, and the one for PRN 13 has an elevation of -2.
const std::string KEpoch =
    Sentence("GNRMC,081411.250,A,5541.1955,N,03737.2872,E,0.60,301.29,260514,,,A") +
    Sentence("GPGGA,081411.250,5541.1955,N,03737.2872,E,1,5,4.87,66.2,M,14.5,M,,") +
    Sentence("GNGSA,A,3,03,19,27,13,,,,,,,,,2.75,2.56,1.00") + Sentence("GNGSA,A,3,88,87,,,,,,,,,,,2.75,2.56,1.00") +
    Sentence("GPGSV,2,1,05,03,27,059,14,19,24,073,16,27,19,040,23,08,88,068,") +
    Sentence("GPGSV,2,2,05,13,-2,129,23") + Sentence("GLGSV,1,1,02,88,24,068,23,87,19,015,");

TEST(NmeaEpochs, OneEpochsSentencesMakeOneFixWithEveryValue) {
  Decoded decoded = Decode(KEpoch);
  ASSERT_EQ(decoded.fixes.size(), 1u);
  const TNmeaFix& fix = decoded.fixes[0];
  const uint32_t all = ENmeaHasTime | ENmeaHasDate | ENmeaHasMode | ENmeaHasPosition | ENmeaHasAltitude |
                       ENmeaHasSpeed | ENmeaHasTrack | ENmeaHasPdop | ENmeaHasHdop | ENmeaHasVdop | ENmeaHasUsed |
                       ENmeaHasSatellites;
  EXPECT_EQ(fix.fields, all);
  EXPECT_EQ(fix.year, 2014);
  EXPECT_EQ(fix.month, 5);
  EXPECT_EQ(fix.day, 26);
  EXPECT_EQ(TimeOfDay(fix), (8 * 3600 + 14 * 60 + 11) * 1000 + 250);
  EXPECT_EQ(fix.mode, ENmeaMode3D);
  // Positions in ddmm.mmmm become degrees plus minutes / 60.
  EXPECT_NEAR(fix.latitude, 55 + 41.1955 / 60, 1e-12);
  EXPECT_NEAR(fix.longitude, 37 + 37.2872 / 60, 1e-12);
  EXPECT_DOUBLE_EQ(fix.altitudeMsl, 66.2);
  // Speed over ground is given in knots and stored in metres per second: 0.60 * 1852 / 3600.
  EXPECT_NEAR(fix.speed, 0.60 * 1852 / 3600, 1e-12);
  EXPECT_DOUBLE_EQ(fix.track, 301.29);
  EXPECT_DOUBLE_EQ(fix.pdop, 2.75);
  EXPECT_DOUBLE_EQ(fix.hdop, 2.56);
  EXPECT_DOUBLE_EQ(fix.vdop, 1.00);
  // Four from the GPS GSA and two from the GLONASS GSA.
  EXPECT_EQ(fix.used, 6);  // both GSA sentences
  ASSERT_EQ(fix.visible, 7);
  // Satellites keep their GSV order: 03, 19, 27, 08, 13, then GLONASS 88 and 87.
  const TNmeaSatellite& first = fix.satellites[0];
  EXPECT_EQ(first.prn, 3);
  EXPECT_EQ(first.elevation, 27);
  EXPECT_EQ(first.azimuth, 59);
  EXPECT_EQ(first.snr, 14);
  EXPECT_EQ(first.system, ENmeaSystemGps);
  EXPECT_EQ(first.flags, ENmeaSatelliteUsed | ENmeaSatelliteHasElevation | ENmeaSatelliteHasAzimuth |
                             ENmeaSatelliteHasSnr);
  const TNmeaSatellite& noSignal = fix.satellites[3];
  EXPECT_EQ(noSignal.prn, 8);
  EXPECT_EQ(noSignal.flags, ENmeaSatelliteHasElevation | ENmeaSatelliteHasAzimuth);
  EXPECT_EQ(noSignal.snr, 0) << "a value not told is 0, not the group before's";
  EXPECT_EQ(fix.satellites[4].elevation, -2);
  EXPECT_EQ(fix.satellites[5].system, ENmeaSystemGlonass);
  EXPECT_TRUE(fix.satellites[6].flags & ENmeaSatelliteUsed);
  // taken counts the seven sentences that made up the epoch.
  EXPECT_EQ(decoded.counts.taken, 7u);
  EXPECT_EQ(decoded.counts.fixes, 1u);
}

TEST(NmeaEpochs, ANewTimeHandsTheEpochOverAndFeedStopsThere) {
  std::string first = Sentence("GPGGA,120000,5205.430,N,00507.284,E,1,08,0.9,10.0,M,46.9,M,,");
  std::string second = Sentence("GPGGA,120001,5205.431,N,00507.284,E,1,08,0.9,10.0,M,46.9,M,,");
  std::string bytes = first + second;
  CNmeaReader reader;
  TNmeaFix fix;
  // Feed returns the number of bytes it consumed. It stops as soon as a fix is ready, before the
  // second line's final byte.
  size_t used = reader.Feed(bytes.data(), bytes.size());
  // The second sentence's line end is the first byte after the fix became
  // ready: nothing of a third epoch was read.
  EXPECT_EQ(used, first.size() + second.size() - 1);
  // While a fix is waiting, Feed consumes nothing, so the caller must call TakeFix before feeding
  // again.
  EXPECT_EQ(reader.Feed(bytes.data() + used, bytes.size() - used), 0u) << "a fix waits: nothing is taken";
  ASSERT_TRUE(reader.TakeFix(&fix));
  EXPECT_EQ(TimeOfDay(fix), 12 * 3600 * 1000);
  EXPECT_FALSE(reader.TakeFix(&fix));
  // The one byte left is consumed, and the second epoch stays open until Finish closes it.
  EXPECT_EQ(reader.Feed(bytes.data() + used, bytes.size() - used), 1u);
  EXPECT_FALSE(reader.TakeFix(&fix)) << "the second epoch may go on";
  EXPECT_EQ(reader.Finish(), 1);
  ASSERT_TRUE(reader.TakeFix(&fix));
  EXPECT_EQ(TimeOfDay(fix), (12 * 3600 + 1) * 1000);
  EXPECT_NEAR(fix.latitude, 52 + 5.431 / 60, 1e-12);
}

TEST(NmeaEpochs, FinishWaitsForTheFixThatFeedMadeReady) {
  std::string bytes = Sentence("GPGLL,4807.038,N,01131.000,E,123519,A") + Sentence("GPGLL,4807.038,N,01131.000,E,123520,A");
  CNmeaReader reader;
  TNmeaFix fix;
  size_t used = reader.Feed(bytes.data(), bytes.size());
  // Finish returns 0 while a fix that Feed made ready has not been taken. After TakeFix, the next
  // Finish hands over the open epoch and returns 1.
  EXPECT_EQ(reader.Finish(), 0);
  ASSERT_TRUE(reader.TakeFix(&fix));
  reader.Feed(bytes.data() + used, bytes.size() - used);
  EXPECT_EQ(reader.Finish(), 1);
  ASSERT_TRUE(reader.TakeFix(&fix));
  EXPECT_EQ(fix.second, 20);
  EXPECT_FALSE(reader.TakeFix(&fix));
  EXPECT_EQ(reader.Counts().fixes, 2u);
}

// The middle sentence's time, 123519, is earlier than 123520, which starts its own epoch. That
// gives three fixes, each with its own latitude.
TEST(NmeaEpochs, ATimeThatStepsBackStartsANewEpoch) {
  std::string bytes = Sentence("GPGLL,4807.038,N,01131.000,E,123520,A") +
                      Sentence("GPGLL,4807.040,N,01131.000,E,123519,A") +
                      Sentence("GPGLL,4807.042,N,01131.000,E,123521,A");
  Decoded decoded = Decode(bytes);
  ASSERT_EQ(decoded.fixes.size(), 3u);
  EXPECT_EQ(decoded.fixes[1].second, 19);
  EXPECT_NEAR(decoded.fixes[1].latitude, 48 + 7.040 / 60, 1e-12);
}

// GSA and VTG carry no time and merge into the epoch that RMC's time opens.
TEST(NmeaEpochs, SentencesWithoutATimeJoinTheEpochInHand) {
  std::string bytes = Sentence("GPGSA,A,2,28,11,26,,,,,,,,,,3.0,2.0,2.2") +
                      Sentence("GPRMC,010203,A,4807.038,N,01131.000,E,10.0,45.0,010124,,") +
                      Sentence("GPVTG,46.0,T,,M,,N,36.0,K,A");
  Decoded decoded = Decode(bytes);
  ASSERT_EQ(decoded.fixes.size(), 1u);
  const TNmeaFix& fix = decoded.fixes[0];
  // The GSA mode of 2, meaning 2D, is kept even though RMC's status A would otherwise allow a fix.
  EXPECT_EQ(fix.mode, ENmeaMode2D);  // GSA's mode outranks what RMC's status implies
  EXPECT_EQ(fix.used, 3);
  EXPECT_DOUBLE_EQ(fix.track, 46.0);  // the later sentence's
  // VTG's 36 km/h, which is 10 m/s, replaces RMC's 10 knots (about 5.14 m/s) because VTG has no
  // knots value.
  EXPECT_NEAR(fix.speed, 10.0, 1e-12);  // 36 km/h, without knots
}

// Status V and GGA quality 0 give mode none. The zero coordinates and speeds then set no field
// flags.
TEST(NmeaEpochs, WithoutAFixTheModeIsNoneAndNoPositionIsTold) {
  Decoded decoded = Decode(Sentence("GPRMC,212406.000,V,0000.0000000,N,00000.0000000,E,000.0,000.0,280316,,,N") +
                           Sentence("GPGGA,212406.000,0000.0000000,N,00000.0000000,E,0,00,0.0,0.000,M,0.000,M,,0000"));
  ASSERT_EQ(decoded.fixes.size(), 1u);
  const TNmeaFix& fix = decoded.fixes[0];
  EXPECT_EQ(fix.mode, ENmeaModeNone);
  EXPECT_EQ(fix.fields & (ENmeaHasPosition | ENmeaHasAltitude | ENmeaHasSpeed | ENmeaHasHdop), 0u);
  EXPECT_EQ(fix.used, 0);
}

TEST(NmeaEpochs, GgaWithoutAltitudeIs2DAndWithIt3D) {
  // A time of a single digit is rejected, so the sentence starts no epoch and no fix is produced.
  EXPECT_EQ(Decode(Sentence("GPGGA,1,4807.038,N,01131.000,E,1,04,1.0,,M,,M,,").substr(0)).fixes.size(), 0u)
      << "a time of one digit is no time";
  Decoded flat = Decode(Sentence("GPGGA,123519,4807.038,N,01131.000,E,1,04,1.0,,M,,M,,"));
  ASSERT_EQ(flat.fixes.size(), 1u);
  EXPECT_EQ(flat.fixes[0].mode, ENmeaMode2D);
  // S and W make the coordinates negative. An altitude, even a negative one, makes the fix 3D.
  Decoded high = Decode(Sentence("GPGGA,123519,4807.038,S,01131.000,W,1,04,1.0,-12.5,M,,M,,"));
  ASSERT_EQ(high.fixes.size(), 1u);
  EXPECT_EQ(high.fixes[0].mode, ENmeaMode3D);
  EXPECT_DOUBLE_EQ(high.fixes[0].altitudeMsl, -12.5);
  EXPECT_LT(high.fixes[0].latitude, 0);
  EXPECT_LT(high.fixes[0].longitude, 0);
  EXPECT_EQ(high.fixes[0].used, 4);
}

TEST(NmeaEpochs, OnceTheCycleIsKnownAFixComesWithItsLastSentence) {
  // Each epoch is an RMC followed by a GGA at 12:00:ss.
  auto epoch = [](int second) {
    char time[16];
    snprintf(time, sizeof time, "1200%02d", second);
    return Sentence(std::string("GPRMC,") + time + ",A,4807.038,N,01131.000,E,1.0,1.0,010124,,") +
           Sentence(std::string("GPGGA,") + time + ",4807.038,N,01131.000,E,1,04,1.0,5.0,M,,M,,");
  };
  std::string bytes = epoch(0) + epoch(1) + epoch(2) + epoch(3);
  Decoded decoded = Decode(bytes, {}, false);
  // Epochs 0 and 1 are handed over when the next one starts; then GGA is
  // known to end each epoch, so epochs 2 and 3 come with their GGA.
  ASSERT_EQ(decoded.fixes.size(), 4u);
  EXPECT_EQ(decoded.fixes[3].second, 3);
  EXPECT_EQ(decoded.fixes[3].fields & ENmeaHasAltitude, static_cast<uint32_t>(ENmeaHasAltitude));
  // A receiver that changes its order: the epoch that goes on after its
  // usual last sentence makes a second fix of the same time, and the cycle is
  // learnt anew.
  std::string changed = bytes + Sentence("GPGGA,120004,4807.038,N,01131.000,E,1,04,1.0,5.0,M,,M,,") +
                        Sentence("GPRMC,120004,A,4807.038,N,01131.000,E,1.0,1.0,010124,,") + epoch(5) + epoch(6);
  // Epoch 4 starts with GGA, the sentence learnt as last, so it is handed over at once. The RMC
  // that follows at the same time opens a second fix for second 4, and epochs 5 and 6 follow the
  // newly learnt order.
  decoded = Decode(changed);
  ASSERT_EQ(decoded.fixes.size(), 8u);
  EXPECT_EQ(decoded.fixes[4].second, 4);
  EXPECT_EQ(decoded.fixes[5].second, 4);
  EXPECT_EQ(decoded.fixes[6].second, 5);
  EXPECT_EQ(decoded.fixes[7].second, 6);
}

struct CenturyCase {
  const char* name;
  std::string bytes;
  int year, month, day;
};

// Without ZDA, two-digit years 80 to 99 become 19xx and 00 to 79 become 20xx. After ZDA, the
// nearest century to ZDA's year is used, but never one before 1980. For example, after 2006, 67
// becomes 2067 rather than the nearer 1967. ZDA's full date replaces RMC's within an epoch, and a
// date is carried past midnight.
const CenturyCase KCenturyCases[] = {
    {"Year99Is1999", Sentence("GPRMC,120000,A,4807.038,N,01131.000,E,1.0,1.0,311299,,"), 1999, 12, 31},
    {"Year80Is1980", Sentence("GPRMC,120000,A,4807.038,N,01131.000,E,1.0,1.0,060180,,"), 1980, 1, 6},
    {"Year00Is2000", Sentence("GPRMC,120000,A,4807.038,N,01131.000,E,1.0,1.0,290200,,"), 2000, 2, 29},
    {"Year79Is2079", Sentence("GPRMC,120000,A,4807.038,N,01131.000,E,1.0,1.0,010179,,"), 2079, 1, 1},
    {"AfterZdaATwoDigitYearIsTheNearest",
     Sentence("GPZDA,235959,31,12,1999,,") + Sentence("GPRMC,000000,A,4807.038,N,01131.000,E,1.0,1.0,010100,,"), 2000,
     1, 1},
    {"AfterZdaTheNearestCenturyIsNeverBefore1980",
     Sentence("GPZDA,030851,10,08,2006,,") + Sentence("GPRMC,030852,A,4807.038,N,01131.000,E,1.0,1.0,100867,,"), 2067,
     8, 10},
    {"AfterZdaOfTheNextCenturyAnEightyIsThatCenturys",
     Sentence("GPZDA,115959,31,12,2179,,") + Sentence("GPRMC,120000,A,4807.038,N,01131.000,E,1.0,1.0,010180,,"), 2180,
     1, 1},
    {"ZdaOutranksRmcInItsEpoch",
     Sentence("GPRMC,120000,A,4807.038,N,01131.000,E,1.0,1.0,010105,,") + Sentence("GPZDA,120000,02,01,2105,,"), 2105,
     1, 2},
    {"ADateIsCarriedAcrossMidnight",
     Sentence("GPRMC,235959,A,4807.038,N,01131.000,E,1.0,1.0,311299,,") +
         Sentence("GPGGA,000000,4807.038,N,01131.000,E,1,04,1.0,5.0,M,,M,,"),
     2000, 1, 1},
};

class NmeaCentury : public ::testing::TestWithParam<CenturyCase> {};

TEST_P(NmeaCentury, OfTheLastFix) {
  Decoded decoded = Decode(GetParam().bytes);
  ASSERT_FALSE(decoded.fixes.empty());
  // The last fix is checked because the ZDA and midnight cases depend on what earlier sentences
  // left behind.
  const TNmeaFix& fix = decoded.fixes.back();
  EXPECT_TRUE(fix.fields & ENmeaHasDate);
  EXPECT_EQ(fix.year, GetParam().year);
  EXPECT_EQ(fix.month, GetParam().month);
  EXPECT_EQ(fix.day, GetParam().day);
}

INSTANTIATE_TEST_SUITE_P(Table, NmeaCentury, ::testing::ValuesIn(KCenturyCases),
                         [](const ::testing::TestParamInfo<CenturyCase>& param) { return std::string(param.param.name); });

TEST(NmeaEpochs, WithoutADateTheFixHasNone) {
  Decoded decoded = Decode(Sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"));
  ASSERT_EQ(decoded.fixes.size(), 1u);
  EXPECT_EQ(decoded.fixes[0].fields & ENmeaHasDate, 0u);
  // A fix without a date has no Unix time, and NmeaUnixMilliseconds returns -1.
  EXPECT_EQ(NmeaUnixMilliseconds(decoded.fixes[0]), -1);
}

TEST(NmeaEpochs, UnixMillisecondsOfAFix) {
  // The fractional .28 seconds becomes 280 ms in both the time and the Unix milliseconds.
  Decoded decoded = Decode(Sentence("GPRMC,143444.28,A,4807.038,N,01131.000,E,1.0,1.0,090605,,"));
  ASSERT_EQ(decoded.fixes.size(), 1u);
  EXPECT_EQ(NmeaUnixMilliseconds(decoded.fixes[0]), 1118327684280LL);  // 2005-06-09T14:34:44.280Z
}

TEST(NmeaEpochs, AFixIsAPlainRecordCopiedAsBytes) {
  static_assert(std::is_trivially_copyable<TNmeaFix>::value, "copied as bytes");
  static_assert(std::is_standard_layout<TNmeaFix>::value, "the same layout for C and every compiler");
  // Pinning the size catches any change to the layout of the record that is copied as bytes.
  EXPECT_EQ(sizeof(TNmeaFix), 592u);
  Decoded decoded = Decode(KEpoch);
  ASSERT_EQ(decoded.fixes.size(), 1u);
  unsigned char bytes[sizeof(TNmeaFix)];
  memcpy(bytes, &decoded.fixes[0], sizeof bytes);
  TNmeaFix copy;
  memcpy(&copy, bytes, sizeof bytes);
  EXPECT_EQ(memcmp(&copy, &decoded.fixes[0], sizeof copy), 0);
  EXPECT_DOUBLE_EQ(copy.latitude, decoded.fixes[0].latitude);
}

TEST(NmeaEpochs, ResetForgetsEverything) {
  CNmeaReader reader;
  // The trailing "$GPGGA,12" leaves part of a sentence buffered for Reset to discard.
  std::string bytes = KEpoch + "# junk\r\n$GPGGA,12";
  reader.Feed(bytes.data(), bytes.size());
  reader.Reset();
  TNmeaFix fix;
  // After Reset, Finish finds no epoch to hand over and no fix, and every count is zero.
  EXPECT_EQ(reader.Finish(), 1);
  EXPECT_FALSE(reader.TakeFix(&fix));
  TNmeaCounts zero;
  memset(&zero, 0, sizeof zero);
  EXPECT_EQ(memcmp(&reader.Counts(), &zero, sizeof zero), 0);
}

}  // namespace
}  // namespace varnix
