// The reader against ten real receivers' logs: every fix the logs'
// expected files hold with a 2D or 3D mode has a fix of ours at the same
// time of day, at the same place within 1e-6 degrees. The counts and the
// modes' agreement are printed (docs/gps.md has them).
#include <gtest/gtest.h>
#include <math.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "gps/nmea_reader.h"
#include "json_value.h"
#include "nmea_test_support.h"

namespace varnix {
namespace {

using test::JsonValue;

const char* const KLogs[] = {"beidou-gb",      "bt451",    "bu353-glonass", "garmin48",  "gps-360",
                             "mtk-3301",       "neo-m8n",  "sirfstarv-nmea", "skytraq", "ublox-lea-4h"};

struct Expected {
  int timeOfDay = -1;  // ms, -1 when the line has no time
  int mode = 0;
  bool hasPosition = false;
  double lat = 0, lon = 0;
};

const JsonValue* Member(const JsonValue& object, const char* name) {
  for (const auto& member : object.members)
    if (member.first == name) return &member.second;
  return nullptr;
}

std::vector<Expected> ReadExpected(const std::string& path) {
  std::vector<Expected> lines;
  std::istringstream text(test::ReadWholeFile(path));
  std::string line;
  while (std::getline(text, line)) {
    if (line.empty()) continue;
    JsonValue value;
    std::string problem;
    if (!test::ParseJson(line, &value, &problem)) throw std::runtime_error(path + ": " + problem);
    Expected expected;
    if (const JsonValue* mode = Member(value, "mode")) expected.mode = static_cast<int>(mode->Integer());
    const JsonValue* lat = Member(value, "lat");
    const JsonValue* lon = Member(value, "lon");
    if (lat && lon) {
      expected.hasPosition = true;
      expected.lat = std::stod(lat->number);
      expected.lon = std::stod(lon->number);
    }
    if (const JsonValue* time = Member(value, "time")) {
      // "2034-01-09T08:14:11.000Z": the time of day only; the date may have
      // been moved by a week-number rule of the other decoder's.
      int h, m, s, ms;
      if (sscanf(time->text.c_str() + 11, "%2d:%2d:%2d.%3d", &h, &m, &s, &ms) != 4)
        throw std::runtime_error(path + ": time " + time->text);
      expected.timeOfDay = ((h * 60 + m) * 60 + s) * 1000 + ms;
    }
    lines.push_back(expected);
  }
  return lines;
}

bool Near(const TNmeaFix& fix, const Expected& expected) {
  return (fix.fields & ENmeaHasPosition) && fabs(fix.latitude - expected.lat) <= 1e-6 &&
         fabs(fix.longitude - expected.lon) <= 1e-6;
}

// Expected fixes without a time that ours do not match, and why: the
// receiver's GGA says quality 0 and its RMC status V and mode N (no fix);
// the other decoder reports the coordinates of that GGA as a 2D fix, this
// reader tells no position for an epoch the receiver calls fixless.
const struct {
  const char* log;
  int line;
} KKnownDisagreements[] = {{"mtk-3301", 8}};

bool IsKnownDisagreement(const char* log, int line) {
  for (const auto& known : KKnownDisagreements)
    if (std::string(known.log) == log && known.line == line) return true;
  return false;
}

TEST(ReceiverLogs, EveryExpectedFixIsOursAtTheSameTimeAndPlace) {
  std::ostringstream table, notes;
  table << "| Log | taken | without checksum | checksum | no-checksum | junk | unknown | bad-value | too-long | fixes "
           "| expected 2D/3D fixes with a time matched | without a time, matched by place | modes agreeing |\n";
  int totalTimed = 0, totalMatched = 0;
  for (const char* name : KLogs) {
    std::string base = std::string(VARNIX_SOURCE_DIR) + "/tests/data/receiver-logs/" + name;
    test::Decoded decoded = test::Decode(test::ReadWholeFile(base + ".log"));
    std::vector<Expected> expectedFixes = ReadExpected(base + ".expected.jsonl");
    int timed = 0, timedMatched = 0, placed = 0, placedMatched = 0, compared = 0, modesAgreeing = 0;
    for (size_t i = 0; i < expectedFixes.size(); ++i) {
      const Expected& expected = expectedFixes[i];
      int line = static_cast<int>(i) + 1;
      // Ours at the same time of day (the one at the same place, where
      // several are), or without a time, at the same place.
      const TNmeaFix* ours = nullptr;
      for (const TNmeaFix& fix : decoded.fixes) {
        bool candidate = expected.timeOfDay >= 0
                             ? (fix.fields & ENmeaHasTime) && test::TimeOfDay(fix) == expected.timeOfDay
                             : expected.hasPosition && Near(fix, expected);
        if (candidate && (ours == nullptr || (expected.hasPosition && Near(fix, expected)))) ours = &fix;
      }
      // The modes of the last expected line of each time (the other
      // decoder reports one fix per sentence, the last one knows most).
      bool lastOfItsTime = expected.timeOfDay >= 0 &&
                           (i + 1 == expectedFixes.size() || expectedFixes[i + 1].timeOfDay != expected.timeOfDay);
      if (lastOfItsTime && ours != nullptr) {
        ++compared;
        if (ours->mode == expected.mode) {
          ++modesAgreeing;
        } else {
          notes << name << " line " << line << ": mode " << expected.mode << ", ours " << int(ours->mode) << "\n";
        }
      }
      if (expected.mode < 2) continue;
      bool good = ours != nullptr && expected.hasPosition && Near(*ours, expected);
      if (expected.timeOfDay >= 0) {
        ++timed;
        timedMatched += good;
        EXPECT_TRUE(good) << name << " line " << line << ": no fix of ours at " << expected.timeOfDay << " ms at ("
                          << expected.lat << ", " << expected.lon << ")";
      } else if (expected.hasPosition) {
        ++placed;
        placedMatched += good;
        EXPECT_TRUE(good || IsKnownDisagreement(name, line))
            << name << " line " << line << ": no fix of ours at (" << expected.lat << ", " << expected.lon << ")";
        if (!good) notes << name << " line " << line << ": no fix of ours at its place\n";
      }
    }
    totalTimed += timed;
    totalMatched += timedMatched;
    const TNmeaCounts& c = decoded.counts;
    table << "| " << name << " | " << c.taken << " | " << c.takenWithoutChecksum;
    for (uint32_t skipped : c.skipped) table << " | " << skipped;
    table << " | " << c.fixes << " | " << timedMatched << " of " << timed << " | " << placedMatched << " of " << placed
          << " | " << modesAgreeing << " of " << compared << " |\n";
  }
  std::cout << table.str() << notes.str() << "all: " << totalMatched << " of " << totalTimed
            << " expected 2D/3D fixes with a time matched\n";
  EXPECT_GT(totalTimed, 100) << "the expected files were read";
}

}  // namespace
}  // namespace varnix
