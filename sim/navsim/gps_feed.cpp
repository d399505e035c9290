/*
 * Writes NMEA epochs for the simulated car into a FIFO on a thread of its own. Start opens the
 * FIFO through CFeedFifo and hands its descriptor to Run. Each period, Run reads the car's place
 * under the device's Read, builds one RMC and one GGA sentence, makes room in the backlog and
 * writes them without blocking. Run ends only once the device reports Stopping, so Stop, which
 * joins the thread before closing the FIFO, must come after the device's own stop.
 */
#include "gps_feed.h"

#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "base/host_root.h"
#include "feed_backlog.h"
#include "nmea.h"
#include "simulated_device.h"

namespace varnix {
namespace sim {
namespace {

// 1 m/s is 3600 m an hour, so 3600/1852 ≈ 1.944 knots; the car's 50 km/h (13.9 m/s) gives about 27
// knots.
const double KKnotsPerMetrePerSecond = 3600.0 / 1852.0;
const double KAltitudeMetres = 12.0;

double UtcSeconds() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

bool CGpsFeed::Start(double rate, std::string* problem) {
  CPathString feedPath;
  path_ = LocationPath(feedPath, ELocationGpsFeed);
  fifo_.reset(new CFeedFifo(path_));
  if (!fifo_->Open(problem)) {
    fifo_.reset();
    return false;
  }
  writer_ = std::thread(&CGpsFeed::Run, this, fifo_->Descriptor(), rate);
  return true;
}

void CGpsFeed::Run(int feed, double rate) {
  auto period = std::chrono::duration_cast<CSimulatedDevice::TClock::duration>(std::chrono::duration<double>(1.0 / rate));
  auto next = CSimulatedDevice::TClock::now();
  // At rate 10, at most 10 epochs wait unread; rates below 1 (down to 0.1) still keep room for
  // one.
  CFeedBacklog backlog(rate < 1 ? 1 : static_cast<size_t>(rate));  // a second's worth waits unread at most
  while (!device_->Stopping()) {
    TFix fix;
    device_->Read([&fix](const CNavigatorSim& navigator, const std::deque<TCallRecord>&, const TDeviceCounters&,
                         double now) {
      TCarPlace place = navigator.World().car.PlaceAt(now);
      fix.latitude = place.point.lat;
      fix.longitude = place.point.lon;
      fix.speedKnots = place.speed * KKnotsPerMetrePerSecond;
      fix.courseDegrees = place.heading;
    });
    fix.utcSeconds = UtcSeconds();
    fix.altitudeMetres = KAltitudeMetres;
    std::string epoch = RmcSentence(fix) + GgaSentence(fix);
    size_t discarded = backlog.MakeRoom(feed, epoch.size());
    // Up to PIPE_BUF bytes go in whole or not at all.
    bool written = write(feed, epoch.data(), epoch.size()) >= 0;
    if (written) backlog.Written(epoch.size());
    // A failed write counts the epoch itself as discarded, on top of the epochs read away to make
    // room.
    device_->CountGpsEpochs(written ? 1 : 0, discarded + (written ? 0 : 1));
    next += period;
    auto now = CSimulatedDevice::TClock::now();
    // Restarting from now rather than catching up means a stall of several periods is followed by
    // one epoch, not a burst of them.
    if (next < now) next = now;  // fell behind: no burst
    device_->Wait(0, false, next);
  }
}

// The join returns only once Run has seen the device stopping.
void CGpsFeed::Stop() {
  if (writer_.joinable()) writer_.join();
  if (!fifo_) return;
  std::string leftAlone = fifo_->Close();
  if (!leftAlone.empty()) fprintf(stderr, "varnix-navsim: %s\n", leftAlone.c_str());
  fifo_.reset();
}

}  // namespace sim
}  // namespace varnix
