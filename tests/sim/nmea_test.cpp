/*
 * These tests cover the NMEA checksum and sentence framing, the RMC and GGA sentences built from a
 * fix and the parser's checks of frame and checksum. They also check that the simulated drive
 * keeps its position, course and speed inside the drive's bounds. NmeaSentence wraps a body as
 * "$body*HH\r\n", and the other builders are compared against it.
 */
#include "nmea.h"

#include <gtest/gtest.h>

#include <string>

#include "drive.h"

namespace varnix {
namespace sim {
namespace {

TEST(Nmea, ChecksumOfWellKnownSentences) {
  struct TCase {
    const char* body;
    unsigned checksum;
  } cases[] = {
      {"GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", 0x47},
      {"GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W", 0x6A},
      {"", 0x00},
      {"A", 0x41},
  };
  // The NMEA checksum is the XOR of the body's bytes. An empty body gives 0, and a one-byte body
  // gives that byte: "A" gives 0x41.
  for (const TCase& c : cases) EXPECT_EQ(NmeaChecksum(c.body), c.checksum) << c.body;
  EXPECT_EQ(NmeaSentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
            "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n");
}

TEST(Nmea, SentencesOfAFix) {
  TFix fix = {1704067200.25 + 3 * 3600 + 4 * 60 + 5, 52.5, -0.125, 27.0, 90.0, 12.0};  // 2024-01-01 03:04:05.25
  // 52.5 degrees is 52 degrees 30 minutes, so "5230.0000". -0.125 degrees is 7.5 minutes west, so
  // "00007.5000,W".
  EXPECT_EQ(RmcSentence(fix), NmeaSentence("GPRMC,030405.25,A,5230.0000,N,00007.5000,W,27.0,90.0,010124,,,A"));
  EXPECT_EQ(GgaSentence(fix), NmeaSentence("GPGGA,030405.25,5230.0000,N,00007.5000,W,1,08,0.9,12.0,M,46.9,M,,"));
  // 33.999999999 degrees is 33 degrees and 59.99999994 minutes, which rounds to 60.0000. The
  // degrees must carry to give 3400.0000.
  fix.latitude = -33.999999999;  // minutes that would round up to 60
  EXPECT_NE(RmcSentence(fix).find(",3400.0000,S,"), std::string::npos) << RmcSentence(fix);
}

TEST(Nmea, ParseChecksTheFrameAndTheChecksum) {
  std::string body;
  EXPECT_TRUE(ParseNmeaSentence("$A*41\r\n", &body));
  EXPECT_EQ(body, "A");
  EXPECT_TRUE(ParseNmeaSentence("$A*41", &body));
  for (const char* bad : {"$A*42\r\n", "A*41\r\n", "$A41\r\n", "$A*4\r\n", "", "$*00x"})
    EXPECT_FALSE(ParseNmeaSentence(bad, &body)) << bad;
}

TEST(Drive, StaysOnTheLoopAtASteadySpeed) {
  TBounds box = DriveBounds();
  for (int second = 0; second < 2000; second += 7) {
    TFix fix = DriveAt(second, 0);
    EXPECT_GE(fix.latitude, box.south);
    EXPECT_LE(fix.latitude, box.north);
    EXPECT_GE(fix.longitude, box.west);
    EXPECT_LE(fix.longitude, box.east);
    EXPECT_GE(fix.courseDegrees, 0.0);
    EXPECT_LT(fix.courseDegrees, 360.0);
    EXPECT_EQ(fix.speedKnots, KDriveSpeedKnots);
  }
  TFix start = DriveAt(0, 0);
  TFix later = DriveAt(10, 0);  // 139 m north along the town's first street
  EXPECT_DOUBLE_EQ(later.longitude, start.longitude);
  // 110574 metres per degree of latitude turns the ten seconds of northward travel into about
  // 138.9 metres.
  EXPECT_NEAR((later.latitude - start.latitude) * 110574.0, 138.9, 1.0);
  EXPECT_DOUBLE_EQ(later.courseDegrees, 0.0);
}

}  // namespace
}  // namespace sim
}  // namespace varnix
