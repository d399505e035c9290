/*
 * Moves the memory card's directory between its place below the root and a spot in the control
 * directory, and writes the property file "sdcard" after each move. It also writes property files
 * and the battery file. Battery readings come from a search over raw values, stopping when
 * EstimateOf, which computes the runtime's first percentage, gives the level asked for. Paths are
 * computed afresh from LocationPath on every call, so a change of root between calls is followed.
 */
#include "device_files.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>

#include "base/host_root.h"
#include "control_paths.h"

namespace varnix {
namespace sim {
namespace {

std::string CardPath() {
  CPathString path;
  std::string card = LocationPath(path, ELocationCard);
  // rename and lstat act on the directory itself rather than on a path ending in a slash.
  return card.substr(0, card.size() - 1);  // without its "/"
}

std::string PropertyPath(const std::string& name) {
  CPathString path;
  return LocationPath(path, ELocationProperties) + name;
}

// The property directory with its parents, where a root lacks them.
void MakePropertyDirectory() {
  CPathString path;
  std::string directory = LocationPath(path, ELocationProperties);
  // Makes each prefix that ends before a slash, searching from index 1 so that "/" alone is never
  // tried; mkdir's result is ignored, so an existing parent is passed over and a real failure
  // shows only when the file is written.
  for (size_t slash = directory.find('/', 1); slash != std::string::npos; slash = directory.find('/', slash + 1))
    mkdir(directory.substr(0, slash).c_str(), 0755);
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  // lstat, not stat: a symbolic link to a directory does not count as an inserted or removed card.
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The runtime's estimate from a first reading (its smoothing starts there).
int EstimateOf(const TBatteryReadings& readings, bool charging) {
  // A reference of 349 or less is raised to 350, which also keeps the divisions below from
  // dividing by zero.
  int reference = readings.reference <= 349 ? 350 : readings.reference;
  int millivolts = 2450 * readings.voltage / reference;
  int level;
  if (charging) {
    int milliamps = 942 * readings.current / reference;
    if (milliamps <= 900) {
      level = (900 - milliamps) / 32 + 75;
    } else {
      level = (75 * millivolts - 296250) / 220;
      if (level > 75) level = 75;
    }
  } else if (millivolts <= 3649) {
    // Example: not charging, voltage 3450 at reference 2450 gives 3450 millivolts, so level =
    // (86250 - 86250) / 200 = 0, which the clamp below raises to 2.
    level = (25 * millivolts - 86250) / 200;
  } else {
    level = (75 * millivolts - 273750) / 350 + 25;
  }
  // A result of 1 or less becomes 2, and one above 100 becomes 100.
  return level > 100 ? 100 : level <= 1 ? 2 : level;
}

}  // namespace

std::string RemovedCardPath() { return ControlDirectory() + "removed-card"; }

bool CardInserted() { return IsDirectory(CardPath()); }
bool CardTakenOut() { return IsDirectory(RemovedCardPath()); }

bool RemoveCard(std::string* problem) {
  if (!CardInserted()) {
    *problem = "no card in " + CardPath() + " to take out";
    return false;
  }
  // The removed card's place lives in the control directory, so that directory must exist before
  // the rename.
  if (!MakeControlDirectory(problem)) return false;
  if (rename(CardPath().c_str(), RemovedCardPath().c_str()) != 0) {
    *problem = "cannot take the card " + CardPath() + " out: " + strerror(errno);
    return false;
  }
  if (!WriteProperty("sdcard", "0", problem)) {
    // Moves the card back when the property cannot be written, so a failure leaves the card where
    // it was.
    rename(RemovedCardPath().c_str(), CardPath().c_str());
    return false;
  }
  return true;
}

bool InsertCard(std::string* problem) {
  if (CardInserted()) {
    *problem = "the card is in " + CardPath() + " already";
    return false;
  }
  if (!CardTakenOut()) {
    *problem = "no card was taken out to put back in " + CardPath();
    return false;
  }
  if (rename(RemovedCardPath().c_str(), CardPath().c_str()) != 0) {
    *problem = "cannot put the card " + CardPath() + " back: " + strerror(errno);
    return false;
  }
  return WriteProperty("sdcard", "1", problem);
}

bool WriteProperty(const std::string& name, const std::string& value, std::string* problem) {
  MakePropertyDirectory();
  return WriteFileWhole(PropertyPath(name), value + "\n", problem);
}

std::string ReadProperty(const std::string& name) {
  std::ifstream in(PropertyPath(name), std::ios::binary);
  std::string line;
  std::getline(in, line);
  // A file written with CRLF line ends reads the same as one with LF.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

TBatteryReadings BatteryReadingsFor(int level, bool charging) {
  if (level < 2) level = 2;
  if (level > 100) level = 100;
  // With the reference at 2450 a voltage reading is millivolts.
  TBatteryReadings readings = {3450, 2450, 0};
  // Charging at 75 or more: the voltage is fixed and the current is searched upward. At current 0
  // the estimate is 900 / 32 + 75 = 103, clamped to 100, and it falls as the current rises.
  if (charging && level >= 75) {
    readings.voltage = 4000;
    for (int current = 0; current < 2500; ++current) {
      readings.current = current;
      if (EstimateOf(readings, true) == level) return readings;
    }
  }
  // 942 * 2600 / 2450 gives 999 mA, above 900, so the charging estimate takes the voltage branch.
  // The first voltage from 3000 mV whose estimate reaches the level is returned.
  readings.current = charging ? 2600 : 0;  // above 900 mA: the estimate follows the voltage
  for (int millivolts = 3000; millivolts <= 4500; ++millivolts) {
    readings.voltage = millivolts;
    if (EstimateOf(readings, charging) >= level) return readings;
  }
  // The last readings tried (4500 mV) are returned if no voltage reached the level.
  return readings;
}

bool WriteBattery(int level, bool charging, std::string* problem) {
  TBatteryReadings readings = BatteryReadingsFor(level, charging);
  char text[64];
  // Fields in the order the header gives: voltage, reference, current, then 1 or 0 for charging.
  snprintf(text, sizeof text, "%d %d %d %d\n", readings.voltage, readings.reference, readings.current, charging ? 1 : 0);
  MakePropertyDirectory();
  return WriteFileWhole(PropertyPath("battery"), text, problem);
}

}  // namespace sim
}  // namespace varnix
