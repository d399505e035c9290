#ifndef VARNIX_SIM_CONTROL_DEVICE_CONTROL_H
#define VARNIX_SIM_CONTROL_DEVICE_CONTROL_H

// The control model of the simulated device: every operation of
// control_command.h applied to varnix-navsim's device (the car, the clock,
// the GPS receiver, the navigator's behaviour) and to the files of the root
// (the card, the property files, the battery), so that what an application
// observes through the runtime changes with it and /state shows it. Its
// faces are the control socket (varnix-device, the test kit) and the view's
// HTTP controls; each hands it words (and a replay's content) and gets one
// answer. Operations run one at a time; bad input is refused before
// anything changes. It opens no file that a request names.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "control_command.h"

namespace varnix {
namespace sim {

class CSimulatedDevice;

class CDeviceControl {
 public:
  typedef std::function<std::string()> TStateDocument;

  // state: the device's state as the view's /state gives it.
  CDeviceControl(CSimulatedDevice* device, TStateDocument state);

  // Takes what the root holds now into the device's conditions: whether
  // the card is in, the property files.
  void TakeStock();
  TControlAnswer Apply(const TControlRequest& request);
  TControlAnswer Apply(const TControlCommand& command);
  // At the simulator's end: a card it took out goes back in.
  void Restore();

 private:
  TControlAnswer Car(const TControlCommand& command);
  TControlAnswer Replay(const TControlCommand& command);
  TControlAnswer Files(const TControlCommand& command);
  TControlAnswer Navigator(const TControlCommand& command);

  CSimulatedDevice* device_;
  TStateDocument state_;
  std::mutex serial_;  // one operation at a time, whichever face it comes from
};

}  // namespace sim
}  // namespace varnix

#endif
