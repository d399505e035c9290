// Recorded drives as replay reads them: GPX tracks and routes, NMEA logs,
// and what is refused, with its line and the reason.

#include <gtest/gtest.h>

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
      {NmeaSentence("GPRMC,100000.00,A,5205.4900,N,00506.6600,E,20.0,90.0,011024,,,A") +
           NmeaSentence("GPRMC,095959.00,A,5205.4900,N,00506.6600,E,20.0,90.0,011024,,,A"),
       "line 2: its time is before"},
      {"<gpx>\n<trk>\n</gpx>", "line 3:"},
      {"<kml></kml>", "line 1: not a GPX document"},
      {"<gpx>\n<trk><trkseg>\n<trkpt lat=\"95\" lon=\"5\"/></trkseg></trk></gpx>", "line 3: lat \"95\""},
      {"<gpx><trk><trkseg>\n<trkpt lat=\"52\" lon=\"5\">\n<time>yesterday</time></trkpt></trkseg></trk></gpx>",
       "line 3: time \"yesterday\""},
      {"<gpx><trk><trkseg><trkpt lat=\"52\" lon=\"5\"><time>2024-10-01T10:00:00Z</time></trkpt>"
       "<trkpt lat=\"52\" lon=\"5\"/></trkseg></trk></gpx>",
       "some points have a time"},
      {"<!DOCTYPE gpx [<!ENTITY a \"aaaa\">]><gpx><trk><trkseg><trkpt lat=\"&a;\" lon=\"5\"/></trkseg></trk></gpx>",
       "lat \"aaaa\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    TTrack track;
    std::string problem;
    EXPECT_FALSE(ParseTrack(c.text, &track, &problem));
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
}

}  // namespace
}  // namespace sim
}  // namespace varnix
