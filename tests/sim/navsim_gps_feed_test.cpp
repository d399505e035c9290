// One world behind the GPS feed and the navigator: with --gps-feed,
// varnix-navsim writes the feed from its own car, so the position in the
// feed's sentences and GetCurrentPositionV01 agree within one epoch, before
// and after a NavigateToCoordinatesV01 sends the car elsewhere.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "feed_name_cases.h"
#include "navsim_fixture.h"
#include "nmea.h"
#include "support/wait.h"
#include "world/geo.h"

namespace varnix {
namespace {

typedef std::chrono::steady_clock TClock;

const double KRate = 5;                     // epochs per second
const double KTownSpeed = 50.0 / 3.6;       // metres per second
const double KRounding = 1.0;               // metres: NMEA minutes and microdegrees

struct TFeedFix {
  sim::TGeoPoint point;
  double course = -1;
};

// "ddmm.mmmm" and a hemisphere as degrees.
double Degrees(const std::string& value, const std::string& hemisphere, int degreeDigits) {
  double degrees = atof(value.substr(0, degreeDigits).c_str()) + atof(value.substr(degreeDigits).c_str()) / 60.0;
  return hemisphere == "S" || hemisphere == "W" ? -degrees : degrees;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (char c : text) c == separator ? parts.push_back("") : parts.back().push_back(c);
  return parts;
}

class NavsimGpsFeed : public ::testing::Test, protected test::NavsimFixture {
 protected:
  void SetUp() override {
    ASSERT_NE(endpoint, nullptr);
    ASSERT_TRUE(StartNavsim({"--gps-feed", "--gps-rate", "5"})) << navsim.ErrorOutput();
    EXPECT_NE(navsim.Output().find("varnix-navsim: writing " + root("/var/run/gpsfeed") + " at 5 Hz"),
              std::string::npos)
        << navsim.Output();
    feed = open(root("/var/run/gpsfeed").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(feed, 0) << strerror(errno);
  }
  void TearDown() override {
    if (feed >= 0) close(feed);
  }

  // The next epoch written after everything already in the pipe: its RMC
  // sentence's position and course.
  TFeedFix FreshFix() {
    char buffer[65536];
    while (read(feed, buffer, sizeof buffer) > 0) {
    }
    std::string text;
    TFeedFix fix;
    auto deadline = TClock::now() + std::chrono::seconds(10);
    while (TClock::now() < deadline) {
      struct pollfd ready = {feed, POLLIN, 0};
      if (poll(&ready, 1, 1000) <= 0) continue;
      ssize_t got = read(feed, buffer, sizeof buffer);
      if (got > 0) text.append(buffer, static_cast<size_t>(got));
      size_t start = text.find("$GPRMC");
      size_t end = start == std::string::npos ? start : text.find("\r\n", start);
      if (end == std::string::npos) continue;
      std::string body;
      EXPECT_TRUE(sim::ParseNmeaSentence(text.substr(start, end + 2 - start), &body)) << text;
      std::vector<std::string> rmc = Split(body, ',');
      if (rmc.size() < 9) break;
      fix.point.lat = Degrees(rmc[3], rmc[4], 2);
      fix.point.lon = Degrees(rmc[5], rmc[6], 3);
      fix.course = atof(rmc[8].c_str());
      return fix;
    }
    ADD_FAILURE() << "no fresh epoch in the feed: " << text;
    return fix;
  }

  // The feed's fresh position and the navigator's, asked at once after it:
  // apart by no more than the car drives in one epoch and the time between
  // the two.
  void ExpectAgreement(double* navigatorHeading, sim::TGeoPoint* where) {
    TFeedFix fix = FreshFix();
    auto read = TClock::now();
    std::vector<std::string> position = Call({"GetCurrentPositionV01"});
    double between = std::chrono::duration<double>(TClock::now() - read).count();
    ASSERT_EQ(position.size(), 6u);
    sim::TGeoPoint asked;
    asked.lat = sim::FromMicrodegrees(atoi(position[1].c_str()));
    asked.lon = sim::FromMicrodegrees(atoi(position[2].c_str()));
    double apart = sim::DistanceMetres(fix.point, asked);
    EXPECT_LE(apart, KTownSpeed * (1 / KRate + between) + KRounding)
        << "the feed at " << fix.point.lat << "," << fix.point.lon << ", the navigator at " << asked.lat << ","
        << asked.lon << ", " << between << " s apart";
    *navigatorHeading = atof(position[4].c_str());
    EXPECT_NEAR(fix.course, *navigatorHeading, 0.6);
    *where = fix.point;
  }

  int feed = -1;
};

TEST_F(NavsimGpsFeed, TheFeedAndTheNavigatorAgreeBeforeAndAfterANavigateTo) {
  double heading = -1;
  sim::TGeoPoint before;
  ExpectAgreement(&heading, &before);
  EXPECT_EQ(heading, 0);  // northwards on the loop's first street

  // Sent back south, the feed goes there too.
  sim::TGeoPoint destination;
  destination.lat = before.lat - 0.004;
  destination.lon = before.lon;
  std::vector<std::string> reply = Call({"NavigateToCoordinatesV01", std::to_string(sim::ToMicrodegrees(destination.lat)),
                                         std::to_string(sim::ToMicrodegrees(destination.lon)), "South"});
  ASSERT_EQ(reply, (std::vector<std::string>{"0"}));
  sim::TGeoPoint after;
  ExpectAgreement(&heading, &after);
  EXPECT_EQ(heading, 180);
  sim::TGeoPoint later;
  ExpectAgreement(&heading, &later);
  EXPECT_LT(sim::DistanceMetres(later, destination), sim::DistanceMetres(after, destination));
}

TEST_F(NavsimGpsFeed, TheFeedIsRemovedAtTheEnd) {
  close(feed);
  feed = -1;
  navsim.Signal(SIGTERM);
  int status = -1;
  ASSERT_TRUE(navsim.Wait(&status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(root.Exists("/var/run/gpsfeed"));
}

// A neighbour replaced the FIFO it made: at the end it removes nothing, and
// says so.
TEST(NavsimGpsFeedName, OnlyTheFifoItMadeIsRemoved) {
  for (const test::TFeedNeighbourCase& c : test::KFeedNeighbours) {
    SCOPED_TRACE(c.name);
    test::TempRoot root;
    test::ChildProcess navsim;
    ASSERT_TRUE(navsim.Start("varnix-navsim", {"--gps-feed", "--gps-rate", "50"}));
    ASSERT_TRUE(test::WaitUntil([&] { return navsim.Output().find("serving") != std::string::npos; }));
    test::PlantAtFeedName(root, c.what);
    navsim.Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(navsim.Wait(&status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    test::ExpectLeftAlone(root, c.what);
    EXPECT_NE(navsim.ErrorOutput().find("varnix-navsim: " + root(test::KFeedName) +
                                        " is no longer the FIFO this program made: left alone"),
              std::string::npos)
        << navsim.ErrorOutput();
  }
}

}  // namespace
}  // namespace varnix
