// Recorded drives as replay reads them: GPX tracks and routes, NMEA logs,
// and what is refused, with its line and the reason.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <string>

#include "nmea.h"
#include "track.h"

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
      {"", "no points"},
      {"hello\n", "line 1: not an NMEA sentence (no \"$\""},
      {NmeaSentence("GPGSV,1,1,00") + "$GPRMC,1*00\n", "line 2: not an NMEA sentence (no \"*\" and checksum"},
      {NmeaSentence("GPRMC,1,A"), "line 1: an RMC sentence of 3 fields"},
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

}  // namespace
}  // namespace sim
}  // namespace varnix
