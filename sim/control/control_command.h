#ifndef VARNIX_SIM_CONTROL_CONTROL_COMMAND_H
#define VARNIX_SIM_CONTROL_CONTROL_COMMAND_H

// The operations of the simulated device's control model, as the words of
// varnix-device's command line ("car --speed 30"). One table says what each
// operation takes; every face (varnix-device, the view's HTTP controls, the
// test kit) hands its words to ParseControlCommand, so that bad input is
// refused the same way everywhere, before anything changes.

#include <stddef.h>

#include <string>
#include <vector>

namespace varnix {
namespace sim {

// What an operation ends with: also varnix-device's exit status.
enum EControlStatus {
  EControlDone = 0,         // done (or already so)
  EControlFailed = 1,       // the simulator could not do it (told why)
  EControlRefused = 2,      // bad input: refused, nothing changed
  EControlNoSimulator = 3,  // no simulator serves the root, or it did not answer
};

// The largest recorded drive that replay takes: 16 MiB of GPX or NMEA.
const size_t KMaxTrackBytes = 16u << 20;

struct TControlCommand {
  std::string operation;            // "car"
  std::string option;               // "--speed"; "" for operations without one
  std::vector<std::string> values;  // the option's values (or the operation's)
  double number = 0;                // a numeric value, checked (speed, scale, ...)
  double latitude = 0, longitude = 0;
  std::string track;                // replay: the recorded drive's content, as its request carried it
  double speedFactor = 1;           // replay
  bool charging = false;            // battery
};

// What a face hands the control model: the operation's words and, for a
// replay, the recorded drive's content, which the face read itself (the
// simulator opens no path that a controller names). The content is no
// word: nothing in it can become an operation, option or value.
struct TControlRequest {
  std::vector<std::string> words;
  bool hasContent = false;
  std::string content;
};

struct TControlAnswer {
  EControlStatus status = EControlDone;
  std::string text;  // one line
};

// Parses the words; false with *refusal (status EControlRefused and the
// reason) when they are no operation of the table.
bool ParseControlCommand(const std::vector<std::string>& words, TControlCommand* command, TControlAnswer* refusal);

// The operations as varnix-device --help lists them, one per line.
std::string ControlSynopsis();

// The property files an application reads ("/proc/morvantis/NAME"): whether
// NAME is one, and whether VALUE suits it (a decimal integer for numbers
// and flags, one line of at most 127 or 63 characters for the names).
bool IsDeviceProperty(const std::string& name);
bool CheckPropertyValue(const std::string& name, const std::string& value, std::string* problem);
std::vector<std::string> DevicePropertyNames();

// "52.0915": a number as the answers print it (up to 7 decimals, no noise).
std::string ControlNumber(double value);

}  // namespace sim
}  // namespace varnix

#endif
