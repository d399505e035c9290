#ifndef VARNIX_SIM_CONTROL_DEVICE_FILES_H
#define VARNIX_SIM_CONTROL_DEVICE_FILES_H

// The parts of the simulated device that are files below the host root,
// where an application sees them through the runtime:
//   the memory card   "/mnt/sdcard/": removed, it is moved aside (into the
//                     simulator's own directory) and the property file
//                     "sdcard" says 0; inserted, it comes back and says 1
//   property files    "/proc/morvantis/NAME", written whole (a new file
//                     renamed over the old one)
//   the battery       "/proc/morvantis/battery": the raw readings that the
//                     runtime's device layer takes below a host root, as
//                     "VOLTAGE REFERENCE CURRENT CHARGING"

#include <string>

namespace varnix {
namespace sim {

// Every function gives false with *problem told when the file system
// refused; nothing is half done. RemoveCard refuses when no card is in,
// InsertCard when one is, or none was taken out to put back.
bool RemoveCard(std::string* problem);
bool InsertCard(std::string* problem);
// Whether the card is in (its directory is there), and whether it is out
// where RemoveCard put it.
bool CardInserted();
bool CardTakenOut();
bool WriteProperty(const std::string& name, const std::string& value, std::string* problem);
// The property file's first line, or "" when it cannot be read.
std::string ReadProperty(const std::string& name);

// Readings that the runtime's battery estimate turns into `level` percent
// (2 to 100: the estimate's own floor is 2) at its first reading, charging
// or not.
struct TBatteryReadings {
  int voltage, reference, current;
};
TBatteryReadings BatteryReadingsFor(int level, bool charging);
bool WriteBattery(int level, bool charging, std::string* problem);

// Where a removed card waits.
std::string RemovedCardPath();

}  // namespace sim
}  // namespace varnix

#endif
