// The simulated device driven with varnix-device, each operation checked
// through what an application observes: the navigator's calls, the GPS feed,
// the property files and the card's directory, read through the runtime.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/host_root.h"
#include "base/path_operations.h"
#include "control_command.h"
#include "control_protocol.h"
#include "device/platform_properties.h"
#include "device/system_status.h"
#include "device_fixture.h"
#include "messaging/navigator_calls.h"
#include "nmea.h"
#include "support/wait.h"
#include "track.h"
#include "world/geo.h"

namespace varnix {
namespace {

using sim::DistanceMetres;
using sim::TGeoPoint;

typedef std::chrono::steady_clock TClock;

class DeviceControl : public ::testing::Test, protected test::DeviceFixture {
 protected:
  void SetUp() override {
    ASSERT_NE(endpoint, nullptr);
    ASSERT_TRUE(StartNavsim()) << navsim.ErrorOutput();
  }

  // Runs varnix-device and expects it to be done.
  void Done(const std::vector<std::string>& words) {
    test::DeviceAnswer answer = Device(words);
    ASSERT_EQ(answer.status, 0) << answer.error;
    ASSERT_FALSE(answer.output.empty());
  }

  TCurrentPosition Position(int32_t* error) {
    TCurrentPosition position{};
    EXPECT_EQ(GetCurrentPositionV01(&context, error, &position), 0);
    return position;
  }
  TGeoPoint Here() {
    int32_t error = -1;
    TCurrentPosition position = Position(&error);
    EXPECT_EQ(error, 0);
    return {sim::FromMicrodegrees(position.latitude), sim::FromMicrodegrees(position.longitude)};
  }

  // The next `count` sentences of the GPS feed, read as an application does.
  std::vector<std::string> FeedSentences(size_t count) {
    std::vector<std::string> sentences;
    int fd = open(root("/var/run/gpsfeed").c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    std::string text;
    char buffer[4096];
    while (read(fd, buffer, sizeof buffer) > 0) {  // what waited is stale
    }
    auto deadline = TClock::now() + std::chrono::seconds(10);
    while (fd >= 0 && sentences.size() < count && TClock::now() < deadline) {
      struct pollfd readable = {fd, POLLIN, 0};
      if (poll(&readable, 1, 1000) <= 0) continue;
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got > 0) text.append(buffer, static_cast<size_t>(got));
      size_t end;
      while ((end = text.find("\r\n")) != std::string::npos) {
        if (text[0] == '$') sentences.push_back(text.substr(0, end));
        text.erase(0, end + 2);
      }
    }
    if (fd >= 0) close(fd);
    // One read can carry more than was asked for: two epochs written in a
    // burst arrive together.
    if (sentences.size() > count) sentences.resize(count);
    return sentences;
  }
};

// lat, lon of an RMC sentence with a fix.
bool RmcPlace(const std::string& sentence, TGeoPoint* place) {
  double lat, lon;
  char north, east, status;
  if (sscanf(sentence.c_str(), "$GPRMC,%*[^,],%c,%lf,%c,%lf,%c", &status, &lat, &north, &lon, &east) != 5 || status != 'A')
    return false;
  place->lat = (static_cast<int>(lat / 100) + fmod(lat, 100) / 60) * (north == 'S' ? -1 : 1);
  place->lon = (static_cast<int>(lon / 100) + fmod(lon, 100) / 60) * (east == 'W' ? -1 : 1);
  return true;
}

// Seconds of the day of an RMC or GGA sentence.
double SentenceSeconds(const std::string& sentence) {
  int hours = 0, minutes = 0;
  double seconds = 0;
  sscanf(sentence.c_str() + 7, "%2d%2d%lf", &hours, &minutes, &seconds);
  return hours * 3600 + minutes * 60 + seconds;
}

TEST_F(DeviceControl, TheCarIsSpedStoppedAndPutWhereAskedAndTheNavigatorSaysSo) {
  Done({"car", "--speed", "80"});
  int32_t error = -1;
  EXPECT_EQ(Position(&error).speed, 80);
  EXPECT_EQ(State()["car"]["speedKmh"], 80.0);

  Done({"car", "--teleport", "52.0915", "5.1230"});
  TGeoPoint here = Here();
  EXPECT_LT(DistanceMetres(here, {52.0915, 5.1230}), 0.2);
  EXPECT_EQ(Position(&error).speed, 0) << "put somewhere, the car stands";

  Done({"car", "--teleport-address", "simcity", "Mill Road", "40"});
  TLocationInfo street{};
  here = Here();
  ASSERT_EQ(GetLocationInfoV01(&context, &error, &street, sim::ToMicrodegrees(here.lat), sim::ToMicrodegrees(here.lon)), 0);
  EXPECT_STREQ(street.street, "Mill Road");
  EXPECT_EQ(street.houseNumber, 40);

  Done({"car", "--drive-to", "52.0915", "5.1230"});
  TRouteInfo route{};
  ASSERT_EQ(GetRouteInfoV01(&context, &error, &route), 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(route.destinationLatitude, 52091500);
  EXPECT_EQ(route.destinationLongitude, 5123000);
  EXPECT_EQ(route.speed, 80) << "a new route is driven at the speed set";

  Done({"car", "--stop"});
  EXPECT_EQ(GetRouteInfoV01(&context, &error, &route), 0);
  EXPECT_EQ(error, -4) << "no route after a stop";
  EXPECT_EQ(Position(&error).speed, 0);
}

TEST_F(DeviceControl, SpeedZeroHoldsTheCarOnItsRouteAndASpeedResumesIt) {
  Done({"car", "--speed", "0"});
  TGeoPoint held = Here();
  int32_t error = -1;
  TRouteInfo route{};
  ASSERT_EQ(GetRouteInfoV01(&context, &error, &route), 0);
  EXPECT_EQ(error, 0) << "the route stays";
  Done({"clock", "--scale", "100"});
  EXPECT_LT(DistanceMetres(Here(), held), 0.2);
  Done({"car", "--speed", "50"});
  EXPECT_TRUE(test::WaitUntil([&] { return DistanceMetres(Here(), held) > 5; }));
}

// The world's clock runs N times as fast: the car, the navigator and the
// feed alike. Over a drive, the simulation's seconds per second of the
// machine's are N; the feed's epochs, 50 ms apart, are N / 20 s apart in
// their time stamps.
TEST_F(DeviceControl, AScaledClockShortensADriveByItsFactor) {
  const double KScale = 20;
  Done({"car", "--teleport-address", "Simcity", "Main Street", "20"});
  Done({"car", "--drive-to", "52.0915", "5.1230"});  // about 830 m: 60 s at 50 km/h
  double simulatedBefore = State()["time"];
  auto before = TClock::now();
  Done({"clock", "--scale", "20"});
  int32_t error = -1;
  TRouteInfo route{};
  ASSERT_TRUE(test::WaitUntil([&] {
    return GetRouteInfoV01(&context, &error, &route) == 0 && error == 0 && route.remainingMetres == 0;
  }, 30000)) << "the drive did not end";
  double simulated = static_cast<double>(State()["time"]) - simulatedBefore;
  double real = std::chrono::duration<double>(TClock::now() - before).count();
  EXPECT_GT(simulated, 55) << "the drive takes its simulated time";
  EXPECT_NEAR(simulated / real, KScale, KScale * 0.25);
  EXPECT_LT(DistanceMetres(Here(), {52.0915, 5.1230}), 0.5);

  std::vector<std::string> sentences = FeedSentences(12);
  std::vector<double> steps;
  double last = -1;
  for (const std::string& sentence : sentences) {
    if (sentence.compare(0, 6, "$GPRMC") != 0) continue;
    if (last >= 0) steps.push_back(SentenceSeconds(sentence) - last);
    last = SentenceSeconds(sentence);
  }
  ASSERT_GE(steps.size(), 3u);
  std::sort(steps.begin(), steps.end());
  EXPECT_NEAR(steps[steps.size() / 2], KScale / 20, 0.2) << "the feed's time runs as fast";
}

// Where a place lies along a polyline: how far along it (metres) the
// nearest point of the line is, and how far off the line the place is.
struct TAlong {
  double metres = 0;
  double off = 1e9;
};
TAlong AlongPolyline(const std::vector<TGeoPoint>& line, TGeoPoint place) {
  TAlong best;
  double start = 0;
  for (size_t i = 1; i < line.size(); ++i) {
    double length = DistanceMetres(line[i - 1], line[i]);
    double low = 0, high = 1;  // the nearest share of the leg, by bisection of a convex distance
    for (int step = 0; step < 60; ++step) {
      double a = low + (high - low) / 3, b = high - (high - low) / 3;
      if (DistanceMetres(sim::Between(line[i - 1], line[i], a), place) <
          DistanceMetres(sim::Between(line[i - 1], line[i], b), place))
        high = b;
      else
        low = a;
    }
    double share = (low + high) / 2;
    double off = DistanceMetres(sim::Between(line[i - 1], line[i], share), place);
    if (off < best.off - 1e-6) best = {start + share * length, off};
    start += length;
  }
  return best;
}

// A GPX track along Main Street, a point every 10 s, held 10 s at the
// first: replayed twenty times as fast, the car drives through the track's
// points and nowhere else, never back, and ends at the last, in the
// navigator's position and the feed alike. (Each position is checked
// against the line through the points, not against the points themselves:
// at 100 m/s a sample taken a little later, on a loaded machine, misses a
// point by metres that the car did pass.)
TEST_F(DeviceControl, AReplayedGpxTrackPutsTheCarOnEveryTrackPoint) {
  const std::vector<TGeoPoint> points = {{52.0915, 5.1110}, {52.0915, 5.1110}, {52.0915, 5.1125},
                                         {52.0915, 5.1140}, {52.0920, 5.1140}};
  std::string gpx =
      "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"test\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
      "<trk><name>Main Street</name><trkseg>\n";
  for (size_t i = 0; i < points.size(); ++i)
    gpx += "<trkpt lat=\"" + sim::ControlNumber(points[i].lat) + "\" lon=\"" +
           sim::ControlNumber(points[i].lon) + "\"><time>2024-10-01T10:00:" + std::to_string(10 + 10 * i) +
           "Z</time></trkpt>\n";
  gpx += "</trkseg></trk></gpx>\n";
  std::string file = WriteTestFile("drive.gpx", gpx);
  Done({"replay", file, "--speed-factor", "20"});
  // The route is the track's points, played in the recording's time: 40 s
  // recorded, 2 s at twenty times (a car at its own speed would take 22 s).
  nlohmann::json state = State();
  EXPECT_LE(state["route"]["remainingSeconds"].get<double>(), 2.0);
  nlohmann::json route = state["route"]["points"];
  ASSERT_EQ(route.size(), points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    EXPECT_NEAR(route[i][0].get<double>(), points[i].lat, 1e-6) << "point " << i;
    EXPECT_NEAR(route[i][1].get<double>(), points[i].lon, 1e-6) << "point " << i;
  }
  auto deadline = TClock::now() + std::chrono::seconds(30);
  int32_t error = -1;
  TCurrentPosition position{};
  double before = 0;
  TGeoPoint here;
  do {
    position = Position(&error);
    ASSERT_EQ(error, 0);
    here = {sim::FromMicrodegrees(position.latitude), sim::FromMicrodegrees(position.longitude)};
    TAlong along = AlongPolyline(points, here);
    ASSERT_LT(along.off, 0.5) << "off the track at " << here.lat << ", " << here.lon;
    ASSERT_GE(along.metres, before - 0.5) << "went back";
    before = along.metres;
  } while (!(DistanceMetres(here, points.back()) < 0.5 && position.speed == 0) && TClock::now() < deadline);
  EXPECT_LT(DistanceMetres(here, points.back()), 0.5) << "the car ends at the last point";
  EXPECT_EQ(State()["replay"]["name"], "drive.gpx");

  TGeoPoint fed;
  std::vector<std::string> sentences = FeedSentences(2);
  ASSERT_FALSE(sentences.empty());
  ASSERT_TRUE(RmcPlace(sentences[0], &fed) || (sentences.size() > 1 && RmcPlace(sentences[1], &fed)));
  EXPECT_LT(DistanceMetres(fed, points.back()), 2.0) << "the feed ends where the navigator does";
}

TEST_F(DeviceControl, AnNmeaLogIsReplayedToItsLastFix) {
  std::string log = sim::NmeaSentence("GPRMC,100000.00,A,5205.4900,N,00506.6600,E,20.0,90.0,011024,,,A") +
                    sim::NmeaSentence("GPGGA,100000.00,5205.4900,N,00506.6600,E,1,08,0.9,12.0,M,46.9,M,,") +
                    sim::NmeaSentence("GPRMC,100002.00,V,,,,,,,011024,,,N") +
                    sim::NmeaSentence("GPRMC,100004.00,A,5205.4900,N,00506.8000,E,20.0,90.0,011024,,,A");
  std::string file = WriteTestFile("drive.nmea", log);
  test::DeviceAnswer answer = Device({"replay", file, "--speed-factor", "100"});
  ASSERT_EQ(answer.status, 0) << answer.error;
  EXPECT_EQ(answer.output,
            "replay: drive.nmea, 2 fixes, 4 s recorded, played in 0.04 s of the simulation; 1 epoch without a fix\n");
  TGeoPoint last = {52 + 5.49 / 60, 5 + 6.8 / 60};
  EXPECT_TRUE(test::WaitUntil([&] { return DistanceMetres(Here(), last) < 0.5; }));
}

// The simulator opens no path that a controller names: a replay whose
// request carries no content is refused, even where the named file is a
// good track (in the simulator's working directory or anywhere else).
TEST_F(DeviceControl, TheSimulatorReadsNoFileAReplayNames) {
  std::string gpx = WriteTestFile("good.gpx", "<gpx><trk><trkseg><trkpt lat=\"52.09\" lon=\"5.12\"/></trkseg></trk></gpx>");
  nlohmann::json before = State();
  for (const std::string& name : {gpx, std::string("good.gpx")}) {
    sim::TControlAnswer answer = sim::AskSimulator({"replay", name}, 10000);
    EXPECT_EQ(answer.status, sim::EControlRefused) << answer.text;
    EXPECT_NE(answer.text.find("replay: the request carries no file's content"), std::string::npos) << answer.text;
  }
  sim::TControlRequest request;
  request.words = {"car", "--stop"};
  request.hasContent = true;
  EXPECT_EQ(sim::AskSimulator(request, 10000).status, sim::EControlRefused) << "content for no replay";
  nlohmann::json after = State();
  EXPECT_EQ(before["replay"], after["replay"]);
  EXPECT_EQ(before["route"]["points"], after["route"]["points"]);
  EXPECT_EQ(before["itinerary"], after["itinerary"]);
}

// Logs of real receivers, as recorded: each that holds a fix is played,
// the answer says what it plays and skips, and the car ends at its last
// fix; the one without a fix is refused with its counts. (The clock and
// the factor at 100 play minutes in milliseconds.)
TEST_F(DeviceControl, ReceiverLogsArePlayedAsRecordedToTheirLastFix) {
  const char* const logs[] = {"beidou-gb", "bt451",   "bu353-glonass", "garmin48", "gps-360",
                              "mtk-3301",  "neo-m8n", "sirfstarv-nmea", "skytraq", "ublox-lea-4h"};
  Done({"clock", "--scale", "100"});
  for (const char* name : logs) {
    SCOPED_TRACE(name);
    std::string file = std::string(VARNIX_SOURCE_DIR) + "/tests/data/receiver-logs/" + name + ".log";
    sim::TTrack track;
    std::string text, problem;
    ASSERT_TRUE(sim::ReadWholeFile(file, sim::KMaxTrackBytes, &text, &problem)) << problem;
    bool playable = sim::ParseTrack(text, &track, &problem);
    test::DeviceAnswer answer = Device({"replay", file, "--speed-factor", "100"});
    if (!playable) {
      EXPECT_EQ(answer.status, 2);
      EXPECT_EQ(answer.error, "varnix-device: replay: " + std::string(name) + ".log: " + problem + "\n");
      printf("%s", answer.error.c_str());
      continue;
    }
    ASSERT_EQ(answer.status, 0) << answer.error;
    std::string says = "replay: " + std::string(name) + ".log, " + std::to_string(track.points.size()) + " fixes" +
                       (track.segments > 1 ? " in " + std::to_string(track.segments) + " segments" : "") + ", ";
    EXPECT_EQ(answer.output.compare(0, says.size(), says), 0) << answer.output;
    std::string skipped = sim::SkippedText(track);
    EXPECT_NE(answer.output.find("; " + skipped + "\n"), std::string::npos) << answer.output;
    TGeoPoint last = track.points.back();
    int32_t error = -1;
    EXPECT_TRUE(test::WaitUntil([&] {
      TCurrentPosition position = Position(&error);
      return error == 0 && position.speed == 0 &&
             DistanceMetres({sim::FromMicrodegrees(position.latitude), sim::FromMicrodegrees(position.longitude)},
                            last) < 0.2;
    })) << "the car ends at the last fix " << last.lat << ", " << last.lon;
    printf("%s", answer.output.c_str());
  }
}

// The answer tells a drive's segments, GPX or NMEA, and a log of one fix
// is timed (0 s), not driven at the car's speed.
TEST_F(DeviceControl, TheAnswerTellsSegmentsAndALogOfOneFixPutsTheCarThere) {
  std::string gpx = WriteTestFile(
      "back.gpx",
      "<gpx><trk><trkseg><trkpt lat=\"52.0915\" lon=\"5.1110\"><time>2024-10-01T10:00:00Z</time></trkpt>"
      "<trkpt lat=\"52.0915\" lon=\"5.1125\"><time>2024-10-01T10:00:10Z</time></trkpt>"
      "<trkpt lat=\"52.0915\" lon=\"5.1140\"><time>2024-10-01T09:00:00Z</time></trkpt></trkseg></trk></gpx>");
  test::DeviceAnswer answer = Device({"replay", gpx, "--speed-factor", "100"});
  EXPECT_EQ(answer.output, "replay: back.gpx, 3 points in 2 segments, 10 s recorded, played in 0.1 s of the simulation\n")
      << answer.error;
  std::string log = WriteTestFile("one.nmea", sim::NmeaSentence("GPRMC,100000.00,A,5205.5200,N,00506.7000,E,0.0,0.0,011024,,,A"));
  answer = Device({"replay", log});
  EXPECT_EQ(answer.output, "replay: one.nmea, 1 fix, 0 s recorded, played in 0 s of the simulation\n") << answer.error;
  TGeoPoint fix = {52 + 5.52 / 60, 5 + 6.7 / 60};
  EXPECT_TRUE(test::WaitUntil([&] { return DistanceMetres(Here(), fix) < 0.2; }));
}

TEST_F(DeviceControl, ALostFixEmptiesTheFeedAndThePositionCallUntilItIsBack) {
  Done({"gps", "--lost"});
  int32_t error = 0;
  Position(&error);
  EXPECT_EQ(error, -4) << "no fix, no position";
  std::vector<std::string> sentences = FeedSentences(2);
  ASSERT_EQ(sentences.size(), 2u);
  for (const std::string& sentence : sentences) {
    EXPECT_TRUE(sentence.compare(0, 17, "$GPRMC,") != 0 || sentence.find(",V,,,,,,,") != std::string::npos) << sentence;
    EXPECT_TRUE(sentence.compare(0, 6, "$GPGGA") != 0 || sentence.find(",,,,,0,00,") != std::string::npos) << sentence;
  }
  EXPECT_EQ(State()["gps"]["fix"], false);
  EXPECT_EQ(State()["position"]["satellites"], 0);

  Done({"gps", "--back"});
  EXPECT_EQ(Position(&error).satellites, 9);
  EXPECT_EQ(error, 0);
  TGeoPoint fed;
  sentences = FeedSentences(2);
  ASSERT_FALSE(sentences.empty());
  EXPECT_TRUE(RmcPlace(sentences[0], &fed) || (sentences.size() > 1 && RmcPlace(sentences[1], &fed)));
}

// What a fresh application process reads of the device's files: forked, so
// that the runtime's per-process caches start empty.
// A device path as an application's runtime finds it, below the host root.
bool CardDirectoryThere() {
  CPathString path;
  RootedPath(path, "/mnt/sdcard/");
  return DirectoryExists(path) != 0;
}
bool MapThere() {
  CPathString path;
  RootedPath(path, "/mnt/sdcard/Simcity/MAPINFO.DAT");
  return FileExists(path) != 0;
}

template <typename F>
bool InFreshProcess(F check) {
  fflush(stdout);
  pid_t child = fork();
  if (child == 0) _exit(check() ? 0 : 1);
  int status = -1;
  return child > 0 && test::ReapChild(child, &status, 10000) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(DeviceControl, TheCardGoesAwayAndComesBackWithItsFilesAndItsProperty) {
  Done({"card", "--remove"});
  EXPECT_FALSE(CardDirectoryThere());
  EXPECT_TRUE(InFreshProcess([] { return HasSdCard() == 0; }));
  EXPECT_EQ(State()["card"]["inserted"], false);

  Done({"card", "--insert"});
  EXPECT_TRUE(MapThere());
  EXPECT_TRUE(InFreshProcess([] { return HasSdCard() == 1; }));
  EXPECT_EQ(State()["card"]["inserted"], true);
}

// No card to take out, or none to put back: status 1, told, nothing changed
// (a root without a card, as one made by hand, and a card in or out twice).
TEST_F(DeviceControl, TheCardIsNotTakenOutOrPutBackWhenThereIsNone) {
  struct TCase {
    std::vector<std::string> before;
    const char* option;
    const char* says;
  };
  const TCase cases[] = {
      {{}, "--insert", "card: the card is in "},
      {{"--remove"}, "--remove", "card: no card in "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.option);
    for (const std::string& option : c.before) Done({"card", option});
    std::string sdcard = root.ReadFile("/proc/morvantis/sdcard");
    test::DeviceAnswer answer = Device({"card", c.option});
    EXPECT_EQ(answer.status, 1);
    EXPECT_EQ(answer.error.find(std::string("varnix-device: ") + c.says), 0u) << answer.error;
    EXPECT_EQ(root.ReadFile("/proc/morvantis/sdcard"), sdcard);
    if (!c.before.empty()) Done({"card", "--insert"});
  }
  // A root whose card was never there: nothing to take out, nothing to put back.
  test::RemoveTree(root("/mnt/sdcard"));
  for (const char* option : {"--remove", "--insert"}) {
    test::DeviceAnswer answer = Device({"card", option});
    EXPECT_EQ(answer.status, 1) << option;
    EXPECT_FALSE(root.Exists("/mnt/sdcard")) << option;
  }
  EXPECT_NE(Device({"card", "--insert"}).error.find("no card was taken out to put back"), std::string::npos);
}

// A root without "/proc/morvantis/" gets it when a control writes there.
TEST_F(DeviceControl, APropertyDirectoryThatIsMissingIsMade) {
  test::RemoveTree(root("/proc"));
  Done({"card", "--remove"});
  EXPECT_EQ(root.ReadFile("/proc/morvantis/sdcard"), "0\n");
  Done({"battery", "--level", "50"});
  EXPECT_TRUE(root.Exists("/proc/morvantis/battery"));
  Done({"card", "--insert"});
  EXPECT_TRUE(MapThere());
}

TEST_F(DeviceControl, ACardLeftOutIsPutBackWhenTheSimulatorEnds) {
  Done({"card", "--remove"});
  navsim.Signal(SIGTERM);
  ASSERT_TRUE(navsim.Wait(nullptr));
  EXPECT_TRUE(MapThere());
  EXPECT_FALSE(root.Exists("/run/varnix-sim")) << "the simulator's own directory goes with it";
}

TEST_F(DeviceControl, PropertyFilesAreWrittenForTheNextReader) {
  Done({"property", "modelid", "144"});
  Done({"property", "modelname", "Varnix QX 144"});
  EXPECT_TRUE(InFreshProcess([] { return GetModelId() == 144 && std::string(GetModelName()) == "Varnix QX 144"; }));
  EXPECT_EQ(State()["properties"]["modelid"], "144");
}

// Every level, charging or not, is what a fresh application estimates.
TEST_F(DeviceControl, TheBatteryLevelIsWhatTheRuntimeEstimates) {
  for (bool charging : {false, true}) {
    for (int level : {2, 10, 25, 26, 50, 74, 75, 76, 90, 100}) {
      SCOPED_TRACE(std::to_string(level) + (charging ? " charging" : ""));
      std::vector<std::string> words = {"battery", "--level", std::to_string(level)};
      if (charging) words.push_back("--charging");
      Done(words);
      EXPECT_TRUE(InFreshProcess([&] { return GetBatteryLevel() == level && IsCharging() == charging; }));
    }
  }
  EXPECT_EQ(State()["battery"]["level"], 100);
}

TEST_F(DeviceControl, ADelayedNavigatorAnswersAfterTheDelay) {
  Done({"navigator", "--delay", "400"});
  auto sent = TClock::now();
  MVarnixSession* session = SendGetApplicationVersionV01(&context);
  ASSERT_NE(session, nullptr);
  TVersionInfo version{};
  int32_t error = -1;
  ASSERT_EQ(ReceiveGetApplicationVersionV01(&context, session, &error, &version), 0);
  EXPECT_GE(std::chrono::duration<double>(TClock::now() - sent).count(), 0.4);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(State()["navigator"]["mode"], "delay");
  Done({"navigator", "--normal"});
  EXPECT_EQ(GetApplicationVersionV01(&context, &error, &version), 0);
}

// Silent: the call is taken (its files go) and never answered, so the
// caller's time-out ends it. Stopped: it is not taken, and it is answered
// once the navigator starts again.
TEST_F(DeviceControl, ASilentOrStoppedNavigatorLeavesTheCallerWaiting) {
  Done({"navigator", "--silent"});
  MVarnixSession* session = SendGetApplicationVersionV01(&context);
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(test::WaitUntil([&] { return !root.Exists("/var/run/client.VarnixNavigationServer.812.1.finished"); }));
  EXPECT_NE(endpoint->AwaitReply(session, 300), 0) << "no reply from a silent navigator";
  EXPECT_EQ(State()["calls"].back()["withheld"], true);

  Done({"navigator", "--stop"});
  session = SendGetApplicationVersionV01(&context);
  ASSERT_NE(session, nullptr);
  // Another caller gives up after a second: time enough for a navigator
  // that took calls to have taken the first. It goes under a name of its
  // own: an endpoint of this fixture's name and process 812, which runs in
  // no process, would count the fixture's waiting call as an ended
  // process's and remove it.
  std::string output;
  EXPECT_EQ(test::RunProgram("varnix-call", {"--timeout", "1", "--name", "othercaller", "GetDataSetInfoV01"}, &output), 3);
  EXPECT_TRUE(root.Exists("/var/run/client.VarnixNavigationServer.812.2.finished")) << "the call was not taken";
  EXPECT_EQ(endpoint->IsReplyReady(session), 0);

  int32_t error = -1;
  TVersionInfo version{};
  Done({"navigator", "--start"});
  EXPECT_EQ(ReceiveGetApplicationVersionV01(&context, session, &error, &version), 0) << "taken once it started";
  EXPECT_EQ(error, 0);
}

TEST_F(DeviceControl, AReplySetAtRunTimeAnswersItsCallUntilNormal) {
  Done({"navigator", "--reply", "GetApplicationVersionV01", "-3|"});
  int32_t error = 0;
  TVersionInfo version{};
  EXPECT_EQ(GetApplicationVersionV01(&context, &error, &version), 0);
  EXPECT_EQ(error, -3);
  EXPECT_EQ(GetApplicationVersionV01(&context, &error, &version), 0);
  EXPECT_EQ(error, -3) << "from now on, not once";
  EXPECT_EQ(State()["calls"].back()["scripted"], true);
  Done({"navigator", "--normal"});
  EXPECT_EQ(GetApplicationVersionV01(&context, &error, &version), 0);
  EXPECT_EQ(error, 0);
  EXPECT_STREQ(version.text, "5.4.1");
}

// Bad input to every operation is refused with status 2 and one line, and
// changes nothing the state shows.
TEST_F(DeviceControl, BadInputIsRefusedAndChangesNothing) {
  std::string notATrack = WriteTestFile("notes.txt", "shopping list\n");
  std::string badGpx = WriteTestFile("bad.gpx", "<gpx>\n<trk><trkseg>\n<trkpt lat=\"52.1\"></trkpt>\n</trkseg></trk></gpx>\n");
  std::string brokenXml = WriteTestFile("broken.gpx", "<gpx>\n<trk>\n</gpx>\n");
  std::string goodGpx = WriteTestFile("good.gpx", "<gpx><trk><trkseg><trkpt lat=\"52.09\" lon=\"5.12\"/></trkseg></trk></gpx>");
  std::string empty = WriteTestFile("empty.gpx", "");
  // Zero bytes in a file are its bytes, never the ends of extra words.
  std::string withZeroBytes = WriteTestFile(
      "drive-with-zeros.gpx", "<gpx><trk><trkseg><trkpt lat=\"52.09\" lon=\"5.12\"/></trkseg></trk></gpx>" +
                                  std::string("\0--speed-factor\0" "100", 19));
  std::string fifo = root("/drive.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct TCase {
    std::vector<std::string> words;
    const char* says;
  };
  const TCase cases[] = {
      {{"car", "--speed", "-5"}, "0 to 250"},
      {{"car", "--speed", "fast"}, "0 to 250"},
      {{"car", "--speed", "251"}, "0 to 250"},
      {{"car", "--teleport", "91", "5"}, "latitude"},
      {{"car", "--teleport", "52"}, "too few"},
      {{"car", "--teleport-address", "Simcity", "Nowhere Lane", "3"}, "no street Nowhere Lane"},
      {{"car", "--teleport-address", "Atlantis", "Main Street", "3"}, "no town Atlantis"},
      {{"car", "--teleport-address", "Simcity", "Main Street", "999"}, "no number 999"},
      {{"car", "--drive-to", "52.09", "east"}, "longitude"},
      {{"car", "--fly"}, "unknown option"},
      {{"car"}, "wants one of"},
      {{"replay", notATrack}, "notes.txt: no fix to play: 0 fixes in 0 epochs; skipped 1 line (1 junk)"},
      {{"replay", badGpx}, "line 3: trkpt without lat or lon"},
      {{"replay", brokenXml}, "line 3:"},
      {{"replay", root("/no-such-file")}, "cannot read"},
      {{"replay", fifo}, "a FIFO, not a regular file"},
      {{"replay", "/dev/zero"}, "a device, not a regular file"},
      {{"replay", root("/var")}, "a directory, not a regular file"},
      {{"replay", empty}, "empty.gpx: no fix to play"},
      {{"replay", withZeroBytes}, "drive-with-zeros.gpx: line "},
      {{"replay", goodGpx, "--speed-factor", "0"}, "0.1 to 100"},
      {{"clock", "--scale", "0"}, "1 to 100"},
      {{"clock", "--scale", "101"}, "1 to 100"},
      {{"gps", "--sideways"}, "unknown option"},
      {{"card", "--eject"}, "unknown option"},
      {{"property", "colour", "red"}, "no property colour"},
      {{"property", "modelid", "abc"}, "decimal integer"},
      {{"property", "modelname", ""}, "one line"},
      {{"battery", "--level", "101"}, "0 to 100"},
      {{"battery", "--level", "50", "--charged"}, "unexpected"},
      {{"navigator", "--delay", "-1"}, "milliseconds"},
      {{"navigator", "--reply", "NoSuchCallV01", "0|"}, "no call of the navigator catalogue"},
      {{"navigator"}, "wants one of"},
      {{"fly"}, "unknown operation"},
  };
  nlohmann::json before = State();
  std::string modelid = root.ReadFile("/proc/morvantis/modelid");
  for (const TCase& c : cases) {
    std::string line;
    for (const std::string& word : c.words) line += word + " ";
    SCOPED_TRACE(line);
    test::DeviceAnswer answer = Device(c.words);
    EXPECT_EQ(answer.status, 2);
    EXPECT_TRUE(answer.output.empty());
    EXPECT_NE(answer.error.find(c.says), std::string::npos) << answer.error;
    EXPECT_EQ(std::count(answer.error.begin(), answer.error.end(), '\n'), 1) << "one line";
  }
  nlohmann::json after = State();
  for (const char* member : {"car", "clock", "gps", "card", "battery", "properties", "navigator", "replay", "itinerary"})
    EXPECT_EQ(before[member], after[member]) << member;
  EXPECT_EQ(before["route"]["points"], after["route"]["points"]);
  EXPECT_EQ(root.ReadFile("/proc/morvantis/modelid"), modelid);
  EXPECT_TRUE(root.Exists("/mnt/sdcard/Simcity/MAPINFO.DAT"));
}

// Readiness without scraping: each simulator writes one line of JSON to its
// --ready-fd once it serves; varnix-navsim also leaves it in its ready file,
// which varnix-device waits on, and which goes with it.
TEST(Readiness, EachSimulatorSaysWhenAndWhereItServes) {
  test::TempRoot root;
  test::ChildProcess navsim, gpssim, launcherd;
  nlohmann::json line = nlohmann::json::parse(test::StartWithReadyFd(&navsim, "varnix-navsim", {"--http", "0"}), nullptr, false);
  ASSERT_TRUE(line.is_object()) << navsim.ErrorOutput();
  EXPECT_EQ(line["program"], "varnix-navsim");
  EXPECT_EQ(line["pid"], navsim.Pid());
  EXPECT_EQ(line["control"], "/run/varnix-sim/navsim.sock");
  EXPECT_EQ(line["view"].get<std::string>().compare(0, 17, "http://127.0.0.1:"), 0);
  EXPECT_EQ(nlohmann::json::parse(root.ReadFile("/run/varnix-sim/navsim.json"), nullptr, false), line)
      << "the ready file says the same";

  std::string output;
  EXPECT_EQ(test::RunProgram("varnix-device", {"wait", "--timeout", "5"}, &output), 0);
  EXPECT_NE(output.find(line["view"].get<std::string>()), std::string::npos) << output;

  for (test::ChildProcess* child : {&gpssim, &launcherd}) {
    std::string program = child == &gpssim ? "varnix-gpssim" : "varnix-launcherd";
    std::vector<std::string> arguments;
    if (child == &gpssim) arguments = {"--rate", "5"};
    nlohmann::json ready = nlohmann::json::parse(test::StartWithReadyFd(child, program, arguments), nullptr, false);
    ASSERT_TRUE(ready.is_object()) << program;
    EXPECT_EQ(ready["program"], program);
    EXPECT_EQ(ready["pid"], child->Pid());
    child->Signal(SIGTERM);
    EXPECT_TRUE(child->Wait(nullptr));
  }

  navsim.Signal(SIGTERM);
  ASSERT_TRUE(navsim.Wait(nullptr));
  EXPECT_FALSE(root.Exists("/run/varnix-sim/navsim.json"));
  test::DeviceAnswer answer;
  answer.status = test::RunProgram("varnix-device", {"car", "--stop"}, &answer.output, &answer.error);
  EXPECT_EQ(answer.status, 3) << "no simulator serves the root";
  EXPECT_NE(answer.error.find("no varnix-navsim answers"), std::string::npos) << answer.error;
  EXPECT_EQ(test::RunProgram("varnix-device", {"wait", "--timeout", "0"}, &answer.output), 3);
}

// A second navigator simulator in the same root does not start: it names
// the first, which goes on serving, and touches nothing of the root.
TEST(Readiness, ASecondNavigatorSimulatorInTheSameRootIsRefused) {
  test::TempRoot root;
  test::ChildProcess first, second;
  ASSERT_FALSE(test::StartWithReadyFd(&first, "varnix-navsim", {"--gps-feed"}).empty());
  int status = -1;
  ASSERT_TRUE(second.Start("varnix-navsim", {"--gps-feed"}));
  ASSERT_TRUE(second.Wait(&status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_NE(second.ErrorOutput().find("another simulator serves this root's controls"), std::string::npos)
      << second.ErrorOutput();
  EXPECT_NE(second.ErrorOutput().find("pid " + std::to_string(first.Pid())), std::string::npos) << second.ErrorOutput();
  std::string output;
  EXPECT_EQ(test::RunProgram("varnix-device", {"car", "--speed", "30"}, &output), 0);
  EXPECT_TRUE(root.Exists("/var/run/gpsfeed")) << "the first one's feed stays";
  first.Signal(SIGTERM);
  EXPECT_TRUE(first.Wait(nullptr));
}

}  // namespace
}  // namespace varnix
