// Recorded drives as replay reads them: GPX tracks and routes, NMEA logs,
// and what is refused, with its line and the reason.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <math.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "nmea.h"
#include "track.h"

#ifndef VARNIX_SOURCE_DIR
#error "VARNIX_SOURCE_DIR names the source tree"
#endif

namespace varnix {
namespace sim {
namespace {

TEST(Track, GpxTrackPointsWithTimesFromTheFirst) {
  TTrack track;
  std::string problem;
  ASSERT_TRUE(ParseTrack("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<gpx xmlns=\"http://www.topografix.com/GPX/1/1\">"
                         "<trk><trkseg>"
                         "<trkpt lat=\"52.1\" lon=\"5.1\"><ele>3</ele><time>2024-10-01T10:00:00Z</time></trkpt>"
                         "<trkpt lat=\"52.2\" lon=\"-5.2\"><time>2024-10-01T12:00:01.5+02:00</time></trkpt>"
                         "</trkseg><trkseg><trkpt lat=\"-52.3\" lon=\"5.3\"><time>2024-10-01T10:01:00Z</time></trkpt>"
                         "</trkseg></trk></gpx>",
                         &track, &problem))
      << problem;
  ASSERT_EQ(track.points.size(), 3u);
  EXPECT_TRUE(track.timed);
  EXPECT_DOUBLE_EQ(track.points[1].lon, -5.2);
  EXPECT_DOUBLE_EQ(track.points[2].lat, -52.3);
  EXPECT_DOUBLE_EQ(track.seconds[1], 1.5);
  EXPECT_DOUBLE_EQ(track.seconds[2], 60);
}

TEST(Track, GpxRoutePointsWithoutTimesAreDrivenAtTheCarsSpeed) {
  TTrack track;
  std::string problem;
  ASSERT_TRUE(ParseGpxTrack("<gpx><rte><rtept lat=\"52\" lon=\"5\"/><rtept lat=\"52.001\" lon=\"5\"/></rte></gpx>", &track,
                            &problem))
      << problem;
  EXPECT_EQ(track.points.size(), 2u);
  EXPECT_FALSE(track.timed);
}

TEST(Track, NmeaLogsGiveTheirFixesAcrossMidnight) {
  TTrack track;
  std::string problem;
  ASSERT_TRUE(ParseTrack(NmeaSentence("GPRMC,235959.00,A,5205.4900,N,00506.6600,E,20.0,90.0,011024,,,A") +
                             NmeaSentence("GPGSV,1,1,00") +
                             NmeaSentence("GPRMC,000001.00,A,5205.4900,S,00506.8000,W,20.0,90.0,021024,,,A"),
                         &track, &problem))
      << problem;
  ASSERT_EQ(track.points.size(), 2u);
  EXPECT_DOUBLE_EQ(track.seconds[1], 2);
  EXPECT_NEAR(track.points[1].lat, -(52 + 5.49 / 60), 1e-9);
  EXPECT_NEAR(track.points[1].lon, -(5 + 6.8 / 60), 1e-9);
}

TEST(Track, WhatIsNoTrackIsRefusedWithItsLineAndReason) {
  struct TCase {
    std::string text;
    const char* problem;
  };
  const TCase cases[] = {
      {"", "no fix to play: 0 fixes in 0 epochs"},
      {"hello\n", "no fix to play: 0 fixes in 0 epochs; skipped 1 line (1 junk)"},
      {NmeaSentence("GPGSV,1,1,00") + "$GPRMC,1*00\n", "no fix to play: 0 fixes in"},
      {NmeaSentence("GPRMC,100000.00,V,,,,,,,011024,,,N") + NmeaSentence("GPRMC,100001.00,V,,,,,,,011024,,,N"),
       "no fix to play: 0 fixes in 2 epochs"},
      {"<gpx>\n<trk>\n</gpx>", "line 3:"},
      {"<kml></kml>", "line 1: not a GPX document"},
      {"<gpx>\n<trk><trkseg>\n<trkpt lat=\"95\" lon=\"5\"/></trkseg></trk></gpx>", "line 3: lat \"95\""},
      {"<gpx><trk><trkseg>\n<trkpt lat=\"52\" lon=\"5\">\n<time>yesterday</time></trkpt></trkseg></trk></gpx>",
       "line 3: time \"yesterday\""},
      {"<gpx><trk><trkseg><trkpt lat=\"52\" lon=\"5\"><time>2024-10-01T10:00:00Z</time></trkpt>"
       "<trkpt lat=\"52\" lon=\"5\"/></trkseg></trk></gpx>",
       "some points have a time"},
      {"<!DOCTYPE gpx [<!ENTITY a \"52\">]><gpx><trk><trkseg><trkpt lat=\"&a;\" lon=\"5\"/></trkseg></trk></gpx>",
       "line 1: a GPX file that declares entities"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    TTrack track;
    std::string problem;
    EXPECT_FALSE(ParseTrack(c.text, &track, &problem));
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
}

// A GPX track of two points: at `first` and at `second`.
std::string TwoPointGpx(const std::string& first, const std::string& second) {
  return "<gpx><trk><trkseg><trkpt lat=\"52\" lon=\"5\"><time>" + first +
         "</time></trkpt><trkpt lat=\"52.001\" lon=\"5\"><time>" + second + "</time></trkpt></trkseg></trk></gpx>";
}

TEST(Track, GpxTimesAreDigitsInTheirRangesNeverNanOrInfinity) {
  struct TCase {
    const char* time;
    double seconds;  // after 2024-10-01T10:00:00Z; < 0 when refused
  };
  const TCase cases[] = {
      {"2024-10-01T10:00:01.25Z", 1.25},
      {"2024-10-01T10:00:60Z", 60},  // a leap second
      {"2024-10-01T12:00:02+02:00", 2},
      {"2024-10-01T10:00:03", 3},
      {"2024-10-01T10:00:nanZ", -1},
      {"2024-10-01T10:00:nan", -1},
      {"2024-10-01T10:00:0nanZ", -1},
      {"2024-10-01T10:00:infZ", -1},
      {"2024-10-01T10:00:-1Z", -1},
      {"2024-10-01T10:00: 1Z", -1},
      {"2024-10-01T10:00:01.Z", -1},
      {"2024-10-01T10:00:01.nanZ", -1},
      {"2024-10-01T10:00:61Z", -1},
      {"2024-10-01T24:00:00Z", -1},
      {"2024-10-01T10:60:00Z", -1},
      {"2024-02-30T10:00:00Z", -1},
      {"2023-02-29T10:00:00Z", -1},
      {"2024-13-01T10:00:00Z", -1},
      {"+024-10-01T10:00:00Z", -1},
      {"2024-10-01T10:00:00+15:00", -1},
      {"2024-10-01T10:00:00+02:60", -1},
      {"2024-10-01T10:00:00+0200", -1},
      {"2024-10-01 10:00:00Z", -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.time);
    TTrack track;
    std::string problem;
    bool parsed = ParseTrack(TwoPointGpx("2024-10-01T10:00:00Z", c.time), &track, &problem);
    EXPECT_EQ(parsed, c.seconds >= 0) << problem;
    if (parsed) EXPECT_DOUBLE_EQ(track.seconds[1], c.seconds);
    else EXPECT_NE(problem.find(std::string("time \"") + c.time + "\" is no ISO 8601 time"), std::string::npos) << problem;
  }
}

// Two points at one time are a pause, played as one segment; a time that
// steps back starts a new segment, played on from where the last one ended.
TEST(Track, APauseIsOneSegmentAndATimeThatStepsBackStartsAnother) {
  TTrack track;
  std::string problem;
  ASSERT_TRUE(ParseTrack(TwoPointGpx("2024-10-01T10:00:00Z", "2024-10-01T10:00:00Z"), &track, &problem)) << problem;
  EXPECT_EQ(track.segments, 1u);
  EXPECT_DOUBLE_EQ(track.seconds[1], 0);

  ASSERT_TRUE(ParseTrack("<gpx><trk><trkseg>"
                         "<trkpt lat=\"52\" lon=\"5\"><time>2024-10-01T10:00:00Z</time></trkpt>"
                         "<trkpt lat=\"52.001\" lon=\"5\"><time>2024-10-01T10:00:10Z</time></trkpt>"
                         "<trkpt lat=\"52.002\" lon=\"5\"><time>2024-10-01T09:00:00Z</time></trkpt>"
                         "<trkpt lat=\"52.003\" lon=\"5\"><time>2024-10-01T09:00:05Z</time></trkpt>"
                         "</trkseg></trk></gpx>",
                         &track, &problem))
      << problem;
  EXPECT_EQ(track.segments, 2u);
  ASSERT_EQ(track.seconds.size(), 4u);
  EXPECT_DOUBLE_EQ(track.seconds[1], 10);
  EXPECT_DOUBLE_EQ(track.seconds[2], 10);
  EXPECT_DOUBLE_EQ(track.seconds[3], 15);
}

// Entities are never expanded: a file that declares one is refused at the
// declaration, before a small file can become a large document (one entity
// referenced many times, or entities of entities).
TEST(Track, AGpxFileThatDeclaresEntitiesIsRefusedQuicklyWithLittleMemory) {
  std::string uses;
  for (int i = 0; i < 12000; ++i) uses += "&a;";
  std::string nested = "<!ENTITY a0 \"" + std::string(64, 'x') + "\">";
  for (int i = 1; i < 10; ++i)
    nested += "<!ENTITY a" + std::to_string(i) + " \"" + std::string(10, '&') + "\">";
  for (int i = 1; i < 10; ++i) {
    std::string refs;
    for (int j = 0; j < 10; ++j) refs += "&a" + std::to_string(i - 1) + ";";
    nested.replace(nested.find(std::string(10, '&')), 10, refs);
  }
  const std::string hostile[] = {
      // 80 KB whose entity, used 12,000 times, would be 480 MB.
      "<?xml version=\"1.0\"?>\n<!DOCTYPE gpx [<!ENTITY a \"" + std::string(40000, 'x') +
          "\">]>\n<gpx><trk><trkseg><trkpt lat=\"" + uses + "\" lon=\"5\"><time>" + uses +
          "</time></trkpt></trkseg></trk></gpx>\n",
      // Entities of entities: 64 bytes times 10^9.
      "<?xml version=\"1.0\"?>\n<!DOCTYPE gpx [" + nested +
          "]>\n<gpx><trk><trkseg><trkpt lat=\"52\" lon=\"5\"><name>&a9;</name></trkpt></trkseg></trk></gpx>\n",
      // A parameter entity in the document type.
      "<?xml version=\"1.0\"?>\n<!DOCTYPE gpx [<!ENTITY % p \"<!ENTITY b 'x'>\"> %p;]>\n<gpx/>\n",
  };
  for (const std::string& text : hostile) {
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    TTrack track;
    std::string problem;
    EXPECT_FALSE(ParseTrack(text, &track, &problem));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    EXPECT_NE(problem.find("line 2: a GPX file that declares entities"), std::string::npos) << problem;
    EXPECT_LT(seconds, 2.0) << "refused quickly";
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes more at the peak";
  }
}

std::string Rmc(const std::string& time, const std::string& lat, const std::string& lon) {
  return NmeaSentence("GPRMC," + time + ",A," + lat + ",N," + lon + ",E,20.0,90.0,011024,,,A");
}

// A value that is not a number or out of its range drops its sentence
// (counted); the log plays on with the others.
TEST(Track, NmeaValuesThatAreNoNumbersOrOutOfRangeDropTheirSentence) {
  const std::string bad[] = {
      Rmc("100001.00", "52nan", "00506.6600"),
      Rmc("100001.00", "5205.4900", "005-inf"),
      Rmc("100001.00", "1000nan", "00506.6600"),
      Rmc("100001.00", "9059.0000", "00506.6600"),  // 90 degrees 59 minutes
      Rmc("100001.00", "5205.4900", "18030.0000"),  // 180 degrees 30 minutes
      Rmc("100001.00", "5260.0000", "00506.6600"),  // 60 minutes
      Rmc("10nan1.00", "5205.4900", "00506.6600"),
      Rmc("100001.nan", "5205.4900", "00506.6600"),
      Rmc("246001.00", "5205.4900", "00506.6600"),
      NmeaSentence("GPRMC,100001.00,A,5205.4900,N,00506.6600,E,nan,90.0,011024,,,A"),
      NmeaSentence("GPRMC,100001.00,A,5205.4900,N,00506.6600,E,20.0,90.0,321024,,,A"),
      NmeaSentence("GPGGA,100001.00,inf,N,00506.6600,E,1,08,0.9,12.0,M,46.9,M,,"),
      NmeaSentence("GPGGA,100001.00,5205.4900,N,00506.6600,E,1,08,0.9,nan,M,46.9,M,,"),
  };
  for (const std::string& sentence : bad) {
    SCOPED_TRACE(sentence);
    TTrack track;
    std::string problem;
    ASSERT_TRUE(ParseTrack(Rmc("100000.00", "5205.4900", "00506.6600") + sentence +
                               Rmc("100002.00", "5205.4900", "00506.8000"),
                           &track, &problem))
        << problem;
    ASSERT_EQ(track.points.size(), 2u);
    EXPECT_EQ(track.skipped[ENmeaSkipBadValue], 1u);
    EXPECT_DOUBLE_EQ(track.seconds[1], 2);
    for (const TGeoPoint& point : track.points) {
      EXPECT_TRUE(isfinite(point.lat) && fabs(point.lat - (52 + 5.49 / 60)) < 1e-9) << point.lat;
      EXPECT_TRUE(isfinite(point.lon) && point.lon > 5.1 && point.lon < 5.12) << point.lon;
    }
    EXPECT_NE(SkippedText(track).find("1 bad-value"), std::string::npos) << SkippedText(track);
  }
}

// A log as receivers write it: comments, blank lines, other and broken
// sentences are skipped and counted by kind; a sentence without a
// checksum is taken when it is whole.
TEST(Track, NmeaLogsArePlayedAsRecordedWithWhatIsSkippedCounted) {
  std::string good = Rmc("100001.00", "5205.4900", "00506.7000");
  std::string log = "# Name: a receiver\n#\n\n" + Rmc("100000.00", "5205.4900", "00506.6600") +
                    good.substr(0, good.find('*')) + "\r\n" +                                     // no checksum, whole
                    NmeaSentence("PGRMZ,246,f,3") +                                                // proprietary
                    good.substr(0, good.size() - 4) + (good[good.size() - 4] == '0' ? "1" : "0") + "\r\n" +  // a wrong checksum
                    "!" + NmeaSentence("AIVDO,1,1,,,B0000003wk?8mP=18D3Q3wgTiT;T,0").substr(1) +  // AIS
                    Rmc("100002.00", "5205.4900", "00506.8000").substr(0, 30) + "\r\n" +         // truncated
                    Rmc("100003.00", "5205.4900", "00506.9000");
  TTrack track;
  std::string problem;
  ASSERT_TRUE(ParseTrack(log, &track, &problem)) << problem;
  ASSERT_EQ(track.points.size(), 3u);
  EXPECT_TRUE(track.nmea);
  EXPECT_EQ(track.takenWithoutChecksum, 1u);
  EXPECT_EQ(track.skipped[ENmeaSkipChecksum], 1u);
  EXPECT_GE(track.skipped[ENmeaSkipJunk], 3u) << "the comment lines";
  EXPECT_EQ(track.skipped[ENmeaSkipUnknown], 2u) << "PGRMZ, AIVDO";
  EXPECT_EQ(track.skipped[ENmeaSkipNoChecksum], 1u) << "the truncated sentence";
  EXPECT_DOUBLE_EQ(track.seconds[2], 3);
  EXPECT_NEAR(track.points[2].lon, 5 + 6.9 / 60, 1e-9);
  std::string skipped = SkippedText(track);
  EXPECT_EQ(skipped.compare(0, 8, "skipped "), 0) << skipped;
  EXPECT_NE(skipped.find("1 checksum"), std::string::npos) << skipped;
}

// Fixes from GGA and GLL without RMC (no date): timed by the time of day,
// across midnight too; an epoch without a position is no fix.
TEST(Track, NmeaLogsWithoutRmcPlayTheirGgaAndGllFixes) {
  TTrack track;
  std::string problem;
  ASSERT_TRUE(ParseTrack(NmeaSentence("GPGGA,235959.00,5205.4900,N,00506.6600,E,1,08,0.9,12.0,M,46.9,M,,") +
                             NmeaSentence("GPGGA,000000.00,,,,,0,00,99.9,,M,,M,,") +
                             NmeaSentence("GPGLL,5205.4900,N,00506.7000,E,000001.00,A,A"),
                         &track, &problem))
      << problem;
  ASSERT_EQ(track.points.size(), 2u);
  EXPECT_TRUE(track.timed);
  EXPECT_EQ(track.segments, 1u);
  EXPECT_DOUBLE_EQ(track.seconds[1], 2);
  EXPECT_EQ(track.epochsWithoutFix, 1u);
  EXPECT_NE(SkippedText(track).find("1 epoch without a fix"), std::string::npos) << SkippedText(track);
}

// A long log plays whole: as many fixes as 16 MiB of NMEA can hold are
// within the bound (here 120,000 fixes, 33 hours at one a second).
TEST(Track, ALongLogPlaysWhole) {
  std::string log;
  for (int i = 0; i < 120000; ++i) {
    char time[32];
    snprintf(time, sizeof time, "%02d%02d%02d", i / 3600 % 24, i / 60 % 60, i % 60);
    log += NmeaSentence(std::string("GPGLL,5205.49,N,00506.66,E,") + time + ",A");
  }
  ASSERT_LT(log.size(), KMaxTrackBytes);
  EXPECT_GE(KMaxTrackPoints * 35, KMaxTrackBytes) << "a fix takes 35 bytes or more";
  TTrack track;
  std::string problem;
  ASSERT_TRUE(ParseTrack(log, &track, &problem)) << problem;
  EXPECT_EQ(track.points.size(), 120000u);
  EXPECT_EQ(track.segments, 1u) << "midnight passed without a date";
  EXPECT_DOUBLE_EQ(track.seconds.back(), 119999);
}

// A receiver restarted: its time steps back, and the log plays on as a new
// segment. Two fixes at one time are not a step back.
TEST(Track, AnNmeaTimeThatStepsBackStartsANewSegment) {
  TTrack track;
  std::string problem;
  ASSERT_TRUE(ParseTrack(Rmc("100000.00", "5205.4900", "00506.6600") + Rmc("100002.00", "5205.4900", "00506.7000") +
                             Rmc("095000.00", "5205.4900", "00506.8000") + Rmc("095003.00", "5205.4900", "00506.9000"),
                         &track, &problem))
      << problem;
  ASSERT_EQ(track.points.size(), 4u);
  EXPECT_EQ(track.segments, 2u);
  EXPECT_DOUBLE_EQ(track.seconds[1], 2);
  EXPECT_DOUBLE_EQ(track.seconds[2], 2);
  EXPECT_DOUBLE_EQ(track.seconds[3], 5);
}

// The position of a log's last RMC or GLL with status A or GGA with a
// fix quality, read plainly.
TGeoPoint LastFixOfLog(const std::string& text) {
  TGeoPoint last;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line.substr(0, line.find('*')));
    for (std::string field; std::getline(parts, field, ',');) fields.push_back(field);
    if (fields.size() < 7 || fields[0].size() != 6 || fields[0][0] != '$') continue;
    std::string kind = fields[0].substr(3);
    size_t at = kind == "RMC" ? 3 : kind == "GGA" ? 2 : kind == "GLL" ? 1 : 0;
    bool valid = (kind == "RMC" && fields[2] == "A") || (kind == "GLL" && fields[6] == "A") ||
                 (kind == "GGA" && fields[6] != "0" && !fields[6].empty());
    if (at == 0 || !valid || fields[at].empty() || fields[at + 2].empty()) continue;
    double lat = atof(fields[at].c_str()), lon = atof(fields[at + 2].c_str());
    last.lat = (floor(lat / 100) + fmod(lat, 100) / 60) * (fields[at + 1] == "S" ? -1 : 1);
    last.lon = (floor(lon / 100) + fmod(lon, 100) / 60) * (fields[at + 3] == "W" ? -1 : 1);
  }
  return last;
}

// The receiver logs of the tests' data: every one that holds a fix plays,
// and ends at the last fix that the other decoder reports for it.
TEST(Track, EveryReceiverLogWithAFixPlaysToItsLastFix) {
  const char* const logs[] = {"beidou-gb", "bt451",   "bu353-glonass", "garmin48", "gps-360",
                              "mtk-3301",  "neo-m8n", "sirfstarv-nmea", "skytraq", "ublox-lea-4h"};
  size_t playing = 0;
  for (const char* name : logs) {
    SCOPED_TRACE(name);
    std::string base = std::string(VARNIX_SOURCE_DIR) + "/tests/data/receiver-logs/" + name;
    std::ifstream in(base + ".log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty());
    std::ifstream expected(base + ".expected.jsonl");
    bool hasFix = false;
    double lastLat = 0, lastLon = 0;
    for (std::string line; std::getline(expected, line);) {
      nlohmann::json fix = nlohmann::json::parse(line, nullptr, false);
      if (!fix.is_object() || fix.value("mode", 0) < 2 || !fix.contains("lat")) continue;
      hasFix = true;
      lastLat = fix["lat"].get<double>();
      lastLon = fix["lon"].get<double>();
    }
    TTrack track;
    std::string problem;
    ASSERT_EQ(ParseTrack(text.str(), &track, &problem), hasFix) << problem;
    if (!hasFix) {
      EXPECT_EQ(problem.find("no fix to play: 0 fixes in "), 0u) << problem;
      continue;
    }
    ++playing;
    EXPECT_TRUE(track.timed);
    // The other decoder's last fix is one of ours; the log's last fix (it
    // may hold back the log's last epoch) is our last.
    bool found = false;
    for (const TGeoPoint& point : track.points)
      found = found || (fabs(point.lat - lastLat) <= 1e-6 && fabs(point.lon - lastLon) <= 1e-6);
    EXPECT_TRUE(found) << lastLat << ", " << lastLon;
    TGeoPoint logsLast = LastFixOfLog(text.str());
    EXPECT_NEAR(track.points.back().lat, logsLast.lat, 1e-6);
    EXPECT_NEAR(track.points.back().lon, logsLast.lon, 1e-6);
    for (size_t i = 1; i < track.seconds.size(); ++i) EXPECT_GE(track.seconds[i], track.seconds[i - 1]);
  }
  EXPECT_EQ(playing, 9u);
}

}  // namespace
}  // namespace sim
}  // namespace varnix
