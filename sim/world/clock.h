#ifndef VARNIX_SIM_WORLD_CLOCK_H
#define VARNIX_SIM_WORLD_CLOCK_H

// The simulation's clock: seconds since the simulation started, running
// `scale` times as fast as the machine's clock (1 to KMaxScale), so that a
// test drives across the town in a fraction of the time. The car, the
// navigator and the GPS feed all read this one clock. Safe from any thread.

#include <chrono>
#include <mutex>

namespace varnix {
namespace sim {

class CSimulationClock {
 public:
  static const double KMinScale;
  static const double KMaxScale;

  CSimulationClock();

  // Seconds of the simulation since it started.
  double Now() const;
  double Scale() const;
  // From now on the clock runs `scale` times as fast; the moment it shows
  // now does not jump. False, and nothing changed, for a scale out of range.
  bool SetScale(double scale);
  // Wall-clock seconds (since 1970) of a moment of the simulation: the
  // start's wall-clock time plus the simulated seconds.
  double UtcAt(double simulated) const;

 private:
  typedef std::chrono::steady_clock TClock;
  double NowLocked() const;

  mutable std::mutex mutex_;
  TClock::time_point since_;  // the machine's moment when `at` held
  double at_ = 0;             // simulated seconds then
  double scale_ = 1;
  double startUtc_ = 0;
};

}  // namespace sim
}  // namespace varnix

#endif
