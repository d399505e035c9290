/*
 * Simulated time runs in straight pieces: at_ is the reading at machine moment since_, and it
 * grows by scale_ each steady-clock second. SetScale starts a new piece under the mutex, so the
 * reading stays continuous.
 */
#include "world/clock.h"

#include <time.h>

namespace varnix {
namespace sim {

const double CSimulationClock::KMinScale = 1;
const double CSimulationClock::KMaxScale = 100;

CSimulationClock::CSimulationClock() : since_(TClock::now()) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // The wall-clock time is read only here; UtcAt adds simulated seconds to it.
  startUtc_ = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double CSimulationClock::NowLocked() const {
  return at_ + std::chrono::duration<double>(TClock::now() - since_).count() * scale_;
}

double CSimulationClock::Now() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return NowLocked();
}

double CSimulationClock::Scale() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return scale_;
}

bool CSimulationClock::SetScale(double scale) {
  // The range test is written negated so that NaN is refused too.
  if (!(scale >= KMinScale && scale <= KMaxScale)) return false;
  std::lock_guard<std::mutex> hold(mutex_);
  at_ = NowLocked();
  since_ = TClock::now();
  scale_ = scale;
  return true;
}

double CSimulationClock::UtcAt(double simulated) const { return startUtc_ + simulated; }

}  // namespace sim
}  // namespace varnix
