#ifndef VARNIX_SIM_NAVSIM_VIEW_STATE_DOCUMENT_H
#define VARNIX_SIM_NAVSIM_VIEW_STATE_DOCUMENT_H

// The simulated device's state as one JSON document, built once per change
// and shared by /state and every live stream: however many viewers watch,
// the state is copied and written once, and the device's mutex is held only
// while it is copied (CSimulatedDevice::Snapshot), never while the document
// is written or sent. One caller builds; others that want a newer document
// meanwhile wait for that one.

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace varnix {
namespace sim {

class CSimulatedDevice;

struct TStateText {
  uint64_t version = 0;  // the device's version it shows
  std::chrono::steady_clock::time_point built;
  std::string json;
};

class CStateDocument {
 public:
  // How old a document the live streams may be sent: so many builds a
  // second at most, whatever the calls change.
  static constexpr std::chrono::milliseconds KStreamInterval{100};

  // gpsRate: what the state tells of the GPS feed (0 for none).
  CStateDocument(const CSimulatedDevice* device, double gpsRate) : device_(device), gpsRate_(gpsRate) {}

  // The state as it is now: rebuilt when anything changed since the last.
  std::shared_ptr<const TStateText> Current() { return Get(false); }
  // The last document while it is younger than KStreamInterval, else as
  // Current.
  std::shared_ptr<const TStateText> Recent() { return Get(true); }

 private:
  std::shared_ptr<const TStateText> Get(bool recentWillDo);

  const CSimulatedDevice* device_;
  double gpsRate_;
  std::mutex mutex_;
  std::condition_variable built_;
  bool building_ = false;
  std::shared_ptr<const TStateText> latest_;
};

}  // namespace sim
}  // namespace varnix

#endif
