#ifndef VARNIX_SIM_NAVSIM_SIMULATED_DEVICE_H
#define VARNIX_SIM_NAVSIM_SIMULATED_DEVICE_H

// What varnix-navsim simulates, shared between its threads: the navigator
// (and through it the world), the log of the last calls with their replies
// and timings, and counters, behind one mutex. The main thread answers
// calls through it; the GPS feed and the HTTP view read it and wait for its
// changes. The view takes copies (Snapshot), so that the mutex is held only
// as long as copying takes, never while a document is written or sent.

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "navigator_sim.h"

namespace varnix {
namespace sim {

struct TCallRecord {
  uint64_t number = 0;             // from 1, in the order the calls came
  double at = 0;                   // seconds of the simulation's clock
  std::string caller;              // the caller's endpoint name
  std::vector<std::string> request; // each field cut to KMostTextBytes
  std::string reply;               // the reply text as written, cut to
                                   // KMostLoggedReplyBytes
  bool cut = false;                // a field or the reply was cut
  int64_t micros = 0;              // from taking the call to the reply written
                                   // (until then: to the reply made)
  bool written = true;             // false when the reply could not be written
  bool scripted = false;           // the reply came from --script
};

struct TDeviceCounters {
  uint64_t calls = 0;
  uint64_t errorReplies = 0;       // replies whose code is not 0
  uint64_t unwrittenReplies = 0;
  uint64_t gpsEpochs = 0;          // written to the GPS feed
  uint64_t gpsDropped = 0;         // read away unread, or not written
  int viewers = 0;                 // open live streams of the view
};

// Everything the view shows, copied at one moment.
struct TDeviceSnapshot {
  uint64_t version;                // CSimulatedDevice::Version() then
  double now;                      // seconds of the simulation's clock
  CNavigatorSim navigator;
  std::deque<TCallRecord> log;
  TDeviceCounters counters;
};

class CSimulatedDevice {
 public:
  static const size_t KLogSize = 50;
  static constexpr size_t KMostLoggedReplyBytes = 1024;
  typedef std::chrono::steady_clock TClock;

  explicit CSimulatedDevice(std::string deviceId);

  // Seconds since the simulation started.
  double Now() const;

  // The navigator's answer to a request (see CNavigatorSim::Answer).
  std::vector<std::string> Answer(const std::vector<std::string>& request, bool* stop);
  // Keeps a call in the log (numbered here; its texts cut to their
  // bounds), counts it and tells those who
  // wait for changes; done before its reply is written, so that whoever
  // has the reply finds the call in the log. Gives the call's number.
  uint64_t Record(TCallRecord record);
  // Then how writing its reply went.
  void RecordReply(uint64_t number, int64_t micros, bool written);
  void CountGpsEpochs(uint64_t written, uint64_t dropped);
  // A new live stream of the view, unless `most` are open already.
  bool AddViewer(int most);
  void RemoveViewer();

  // Calls f(navigator, log, counters, now) with the state held still.
  template <typename F>
  void Read(F f) const {
    std::lock_guard<std::mutex> hold(mutex_);
    f(navigator_, log_, counters_, Now());
  }

  // A copy of the state, taken with the mutex held for the copying only.
  std::shared_ptr<const TDeviceSnapshot> Snapshot() const;

  // The number of changes so far.
  uint64_t Version() const;
  // Waits until the version differs from `seen` (when wakeOnChange), until
  // `until`, or until Stop; gives the version then.
  uint64_t Wait(uint64_t seen, bool wakeOnChange, TClock::time_point until) const;
  // Ends every wait, for good.
  void Stop();
  bool Stopping() const;

 private:
  void Changed();  // with mutex_ held

  const TClock::time_point start_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  uint64_t version_ = 0;
  bool stopping_ = false;
  CNavigatorSim navigator_;
  std::deque<TCallRecord> log_;
  TDeviceCounters counters_;
};

}  // namespace sim
}  // namespace varnix

#endif
