#ifndef VARNIX_SIM_NAVSIM_GPS_FEED_H
#define VARNIX_SIM_NAVSIM_GPS_FEED_H

// varnix-navsim --gps-feed: the GPS feed written from the simulated
// device's own car, so that the feed and the navigator's position always
// agree. Like varnix-gpssim it writes one RMC and one GGA sentence per epoch
// into the FIFO /var/run/gpsfeed (CFeedFifo: created when missing, removed
// at the end only if it is still the one it created), kept open for reading and writing without blocking;
// the oldest epochs are read away so that at most a second of them waits
// unread (CFeedBacklog).

#include <memory>
#include <string>
#include <thread>

#include "feed_fifo.h"

namespace varnix {
namespace sim {

class CSimulatedDevice;

class CGpsFeed {
 public:
  explicit CGpsFeed(CSimulatedDevice* device) : device_(device) {}
  ~CGpsFeed() { Stop(); }
  CGpsFeed(const CGpsFeed&) = delete;
  CGpsFeed& operator=(const CGpsFeed&) = delete;

  // Opens the FIFO and starts writing `rate` epochs a second on a thread
  // of its own; false with *problem told when the FIFO cannot be had.
  bool Start(double rate, std::string* problem);
  // Ends the writing once the device stops (CSimulatedDevice::Stop), and
  // closes (and, if it made it, removes) the FIFO; what it left alone at
  // the feed's name is told on standard error.
  void Stop();
  const std::string& Path() const { return path_; }

 private:
  void Run(int feed, double rate);

  CSimulatedDevice* device_;
  std::string path_;
  std::unique_ptr<CFeedFifo> fifo_;
  std::thread writer_;
};

}  // namespace sim
}  // namespace varnix

#endif
