#ifndef VARNIX_SIM_NAVSIM_VIEW_STATE_JSON_H
#define VARNIX_SIM_NAVSIM_VIEW_STATE_JSON_H

// The simulated device as JSON documents for the view: the whole state
// (/state and the live stream's "state" events), the car alone (the "car"
// events) and the town's streets (/town). Texts that are not UTF-8 are
// written with U+FFFD in place of the bad bytes.

#include <string>

namespace varnix {
namespace sim {

class CSimulatedDevice;
struct TDeviceSnapshot;

// gpsRate: epochs per second of the GPS feed the device writes, 0 for none.
std::string StateJson(const TDeviceSnapshot& snapshot, double gpsRate);
std::string CarJson(const CSimulatedDevice& device);
std::string TownJson();

}  // namespace sim
}  // namespace varnix

#endif
