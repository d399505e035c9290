/*
 * Carries out control commands on the simulated device. Apply for a request checks the words with
 * the command parser and that a content comes with a replay and with nothing else, then Apply for
 * a command holds serial_ and hands the operation to the car, replay, clock, gps, navigator or
 * file code. Changes to the world and to the device conditions go through device_->Change, whose
 * callback gets the navigator, the conditions and the current simulated time. Card, property and
 * battery operations change the device's files first and update the conditions only when that
 * succeeded. TakeStock copies the card and properties from the files into the conditions, and
 * Restore puts a card that was taken out back.
 */
#include "device_control.h"

#include <math.h>

#include <utility>

#include "control_protocol.h"
#include "device_files.h"
#include "simulated_device.h"
#include "track.h"

namespace varnix {
namespace sim {
namespace {

TControlAnswer Done(const std::string& text) { return {EControlDone, text}; }
TControlAnswer Refused(const std::string& text) { return {EControlRefused, text}; }
TControlAnswer Failed(const std::string& text) { return {EControlFailed, text}; }

// Tenths of a second, hundredths below one second.
double Rounded(double seconds) { return seconds < 1 ? round(seconds * 100) / 100 : round(seconds * 10) / 10; }

std::string Place(TGeoPoint p) { return ControlNumber(p.lat) + ", " + ControlNumber(p.lon); }

// "/tmp/drive.gpx" gives "drive.gpx"; a name without a slash stays as it is.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

CDeviceControl::CDeviceControl(CSimulatedDevice* device, TStateDocument state)
    : device_(device), state_(std::move(state)) {}

void CDeviceControl::TakeStock() {
  bool inserted = CardInserted();
  std::map<std::string, std::string> properties;
  for (const std::string& name : DevicePropertyNames()) {
    // Files are read before Change, and only the copies are used in its callback.
    std::string value = ReadProperty(name);
    // A property whose value reads empty is left out of the map altogether.
    if (!value.empty()) properties[name] = value;
  }
  device_->Change([&](CNavigatorSim&, TDeviceConditions& conditions, double) {
    conditions.cardInserted = inserted;
    conditions.properties = properties;
  });
}

void CDeviceControl::Restore() {
  // Holds serial_ so that the reinsertion never runs between the steps of a command.
  std::lock_guard<std::mutex> hold(serial_);
  // The card goes back only when it is out and a taken-out copy exists.
  if (!CardInserted() && CardTakenOut()) {
    std::string problem;
    InsertCard(&problem);
  }
}

TControlAnswer CDeviceControl::Apply(const TControlRequest& request) {
  TControlCommand command;
  TControlAnswer refusal;
  if (!ParseControlCommand(request.words, &command, &refusal)) return refusal;
  if (command.operation == "replay" && !request.hasContent)
    return Refused("replay: the request carries no file's content (the simulator opens no file it is named; "
                   "varnix-device, the kit and the view send what the file holds)");
  if (command.operation != "replay" && request.hasContent)
    return Refused(command.operation + ": only replay takes a file's content");
  // An empty track for every operation but replay, since only a replay passes with content.
  command.track = request.content;
  return Apply(command);
}

TControlAnswer CDeviceControl::Apply(const TControlCommand& command) {
  // serial_ is held for the whole command, so commands run one at a time.
  std::lock_guard<std::mutex> hold(serial_);
  const std::string& op = command.operation;
  if (op == "state") return Done(state_());
  if (op == "car") return Car(command);
  if (op == "replay") return Replay(command);
  if (op == "clock") {
    if (!device_->Clock().SetScale(command.number)) return Refused("clock: the scale must be 1 to 100");
    device_->Change([](CNavigatorSim&, TDeviceConditions&, double) {});
    return Done("clock: the simulated world runs " + ControlNumber(command.number) + " times as fast");
  }
  if (op == "gps") {
    // "--back" restores the fix; any other option loses it.
    bool fix = command.option == "--back";
    device_->Change([fix](CNavigatorSim&, TDeviceConditions& conditions, double) { conditions.gpsFix = fix; });
    return Done(fix ? "gps: the receiver has its fix" : "gps: the receiver lost its fix");
  }
  if (op == "navigator") return Navigator(command);
  // All other operations go to Files, which refuses those it does not know.
  return Files(command);
}

TControlAnswer CDeviceControl::Car(const TControlCommand& command) {
  const std::string& option = command.option;
  TGeoPoint point;
  point.lat = command.latitude;
  point.lon = command.longitude;
  if (option == "--teleport-address") {
    std::string problem;
    // The three values locate an address in the town; the point then replaces the command's
    // latitude and longitude.
    if (!CTown::Simcity().FindAddress(command.values[0], command.values[1], command.values[2], &point, &problem))
      return Refused("car --teleport-address: " + problem);
  }
  // Set inside the callback and read once Change has returned.
  std::string text;
  device_->Change([&](CNavigatorSim& navigator, TDeviceConditions& conditions, double now) {
    CCar& car = navigator.MutableWorld().car;
    if (option == "--speed") {
      // km/h become m/s: 36 km/h is a speed of 10.
      car.SetSpeed(command.number / 3.6, now);
      text = "car: speed " + ControlNumber(command.number) + " km/h";
    } else if (option == "--stop") {
      navigator.StopDriving(now);
      text = "car: stopped at " + Place(car.PlaceAt(now).point);
    } else if (option == "--drive-to") {
      navigator.NavigateTo(Place(point), point, now);
      text = "car: driving to " + Place(point) + ", " + ControlNumber(round(car.Route().Length())) +
             " m along the streets";
    } else {
      navigator.StopDriving(now);
      car.Teleport(point, now);
      text = "car: at " + Place(point) + " (" + CTown::Simcity().StreetAt(point).road->name + ")";
    }
    // Any option but --speed ends a replay that the conditions show as running.
    if (option != "--speed") conditions.replay.clear();
  });
  return Done(text);
}

TControlAnswer CDeviceControl::Replay(const TControlCommand& command) {
  std::string name = BaseName(command.values[0]);
  std::string problem;
  TTrack track;
  if (!ParseTrack(command.track, &track, &problem)) return Refused("replay: " + name + ": " + problem);
  double factor = command.speedFactor;
  // Count, skipped text, timing and duration are taken before the callback moves the points and
  // seconds out of track.
  size_t count = track.points.size();
  std::string skipped = SkippedText(track);
  bool timed = track.timed;
  // The last time stamp is the recording's length in seconds.
  double seconds = timed ? track.seconds.back() : 0;
  device_->Change([&](CNavigatorSim& navigator, TDeviceConditions& conditions, double now) {
    navigator.FollowRecording(name, std::move(track.points), std::move(track.seconds), track.timed, factor, now);
    conditions.replay = name;
    conditions.replayFactor = factor;
  });
  // 600 s recorded with a factor of 2 gives "600 s recorded, played in 300 s of the simulation".
  std::string timing = timed ? ", " + ControlNumber(round(seconds)) + " s recorded, played in " +
                                    ControlNumber(Rounded(seconds / factor)) + " s of the simulation"
                              : ", untimed: driven at the car's speed";
  // The segments are named only when there are not exactly one.
  std::string segments = track.segments == 1 ? "" : " in " + std::to_string(track.segments) + " segments";
  // A track that is no NMEA log counts points; a log counts fixes and adds what it skipped.
  if (!track.nmea) return Done("replay: " + name + ", " + std::to_string(count) + " points" + segments + timing);
  // A log is played as recorded: the answer tells what it plays and what
  // it skipped, and why.
  return Done("replay: " + name + ", " + std::to_string(count) + (count == 1 ? " fix" : " fixes") + segments + timing +
              (skipped.empty() ? "" : "; " + skipped));
}

TControlAnswer CDeviceControl::Files(const TControlCommand& command) {
  const std::string& op = command.operation;
  std::string problem;
  if (op == "card") {
    // "--insert" inserts the card; any other option removes it.
    bool insert = command.option == "--insert";
    if (!(insert ? InsertCard(&problem) : RemoveCard(&problem))) return Failed("card: " + problem);
    device_->Change([insert](CNavigatorSim&, TDeviceConditions& conditions, double) {
      conditions.cardInserted = insert;
      // The "sdcard" property follows the card, "1" in and "0" out.
      conditions.properties["sdcard"] = insert ? "1" : "0";
    });
    return Done(insert ? "card: inserted" : "card: removed");
  }
  if (op == "property") {
    const std::string& name = command.values[0];
    const std::string& value = command.values[1];
    if (!WriteProperty(name, value, &problem)) return Failed("property: " + problem);
    device_->Change([&](CNavigatorSim&, TDeviceConditions& conditions, double) { conditions.properties[name] = value; });
    return Done("property: " + name + " = " + value);
  }
  if (op == "battery") {
    // The level is the command's number truncated to a whole number.
    int level = static_cast<int>(command.number);
    if (!WriteBattery(level, command.charging, &problem)) return Failed("battery: " + problem);
    device_->Change([&](CNavigatorSim&, TDeviceConditions& conditions, double) {
      conditions.batteryLevel = level;
      conditions.charging = command.charging;
    });
    return Done("battery: " + std::to_string(level) + " %" + (command.charging ? ", charging" : ", not charging"));
  }
  return Refused("unknown operation \"" + op + "\"");
}

TControlAnswer CDeviceControl::Navigator(const TControlCommand& command) {
  const std::string& option = command.option;
  std::string text;
  device_->Change([&](CNavigatorSim&, TDeviceConditions& conditions, double) {
    if (option == "--reply") {
      // One reply per name in values[0]; a later --reply for the same name replaces it.
      conditions.replies[command.values[0]] = command.values[1];
      text = "navigator: answers " + command.values[0] + " with \"" + command.values[1] + "\" from now on";
    } else if (option == "--normal") {
      conditions.navigator = ENavigatorNormal;
      conditions.delayMs = 0;
      // --normal also clears every reply that was set.
      conditions.replies.clear();
      text = "navigator: answers every call at once";
    } else if (option == "--delay") {
      conditions.navigator = ENavigatorDelay;
      conditions.delayMs = static_cast<int>(command.number);
      // The text shows the value as typed while delayMs takes the parsed number.
      text = "navigator: answers each call after " + command.values[0] + " ms";
    } else if (option == "--silent") {
      conditions.navigator = ENavigatorSilent;
      text = "navigator: takes calls and never answers them";
    } else if (option == "--stop") {
      conditions.navigator = ENavigatorStopped;
      text = "navigator: stopped, it takes no calls";
    } else {
      // Starting resumes a delay still set: after --delay 500 and --stop, a start keeps delayMs at
      // 500 and gives ENavigatorDelay.
      conditions.navigator = conditions.delayMs > 0 ? ENavigatorDelay : ENavigatorNormal;
      text = "navigator: started, it takes calls";
    }
  });
  return Done(text);
}

}  // namespace sim
}  // namespace varnix
