#ifndef VARNIX_TESTING_DEVICE_STATE_H
#define VARNIX_TESTING_DEVICE_STATE_H

/// @file
/// The simulated device's state as a test reads it back: the typed form of
/// `varnix-device state` (the view's /state), with the calls' request fields
/// named as the navigator catalogue names them.

#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace varnix {
namespace testing {

/// Where the car is, as the navigator's position call and the feed give it.
struct TPosition {
  double lat = 0, lon = 0;   ///< degrees
  int32_t latE6 = 0, lonE6 = 0;  ///< millionths of a degree, as calls carry them
  double speedKmh = 0;
  double heading = 0;        ///< degrees clockwise from north
  bool moving = false;
  int satellites = 0;        ///< 0 while the fix is lost
  std::string street;        ///< the nearest street
};

/// The last FlashMessageV01.
struct TFlash {
  bool shown = false;
  std::string text;
  int32_t duration = 0;
  double at = 0;             ///< seconds of the simulation's clock
};

/// The custom UI dialog and the last call sent to it.
struct TCustomUI {
  bool started = false;
  int32_t screen = 0;
  std::string title, text;
  bool hasCall = false;
  int32_t callNumber = 0;
  std::string callText;
  std::string callState;     ///< "pending" or "answered"
};

struct TFavorite {
  int number = 0;
  std::string name, address;
  double lat = 0, lon = 0;
};

struct TPoi {
  std::string category, name, description;
  double lat = 0, lon = 0;
  bool shown = true;
};

/// The route being driven; `active` is false when the car stands.
struct TRoute {
  bool active = false;
  std::string kind;          ///< "loop" or "destination"
  std::string name;          ///< the destination's name
  std::vector<std::pair<double, double>> points;  ///< lat, lon
  double destinationLat = 0, destinationLon = 0;
  double lengthMetres = 0, remainingMetres = 0, remainingSeconds = 0;
  bool arrived = false;
};

/// One call the navigator took, with its request fields named.
struct TCall {
  uint64_t number = 0;       ///< from 1
  double at = 0;             ///< seconds of the simulation's clock
  std::string caller;        ///< the caller's endpoint name
  std::string name;          ///< the call, "GetFavoriteV01"
  std::vector<std::pair<std::string, std::string>> fields;  ///< request fields, named
  std::string reply;         ///< the reply as written ("0|3|")
  std::vector<std::string> replyFields;
  int32_t replyCode = 0;     ///< the reply's first field
  bool written = true;       ///< false when no reply was written
  bool scripted = false;     ///< the reply came from a script or --reply
  bool withheld = false;     ///< the navigator was silent

  /// The named request field, "" when the call has none of that name.
  std::string Field(const std::string& fieldName) const;
};

struct TDeviceState {
  bool valid = false;        ///< false when the state could not be read
  double time = 0;           ///< seconds of the simulation's clock
  double clockScale = 1;
  TPosition position;
  double carSpeedKmh = 50;   ///< the speed set for driving
  bool gpsFix = true;
  bool cardInserted = true;
  int batteryLevel = -1;     ///< -1 while never set
  bool charging = false;
  std::map<std::string, std::string> properties;
  std::string navigatorMode; ///< "normal", "delay", "silent" or "stopped"
  int navigatorDelayMs = 0;
  std::string replay;        ///< the recorded drive being played, "" for none
  TRoute route;
  TFlash flash;
  TCustomUI customUI;
  std::vector<TFavorite> favorites;
  std::vector<TPoi> pois;
  std::vector<TCall> calls;  ///< the last 50, oldest first

  /// The calls of one name, oldest first.
  std::vector<TCall> CallsOf(const std::string& callName) const;
};

/// Reads the JSON document of `varnix-device state`; `valid` is false when
/// it is no such document.
TDeviceState ParseDeviceState(const std::string& json);

}  // namespace testing
}  // namespace varnix

#endif
