#ifndef VARNIX_BENCH_SUPPORT_ROUND_TRIP_CLIENTS_H
#define VARNIX_BENCH_SUPPORT_ROUND_TRIP_CLIENTS_H

// The clients of the round-trip benchmarks. Each makes one call of
// KRoundTripCall to the navigation server and waits for its answer:
//   "varnix"        the runtime's call, GetCurrentPositionV01, through the
//                   client endpoint an application makes with
//                   CreateFileLayer (waiting on the kernel's directory watch)
//   "system calls"  the same exchange written with nothing but system calls,
//                   waiting as the protocol first did: per message file
//                   open, write, fsync, close; one open per test for the
//                   answer's marker (and its close once it is there), with
//                   100 ms between tests; open, one read, close for the
//                   answer; two unlinks
//   "varnix, a deadline on every call"   the same with a reply time-out
//                   (10 s), so that every call carries a deadline
//   "floor"         the same exchange in plain C, woken by a directory watch
//                   kept open for the client's life (support/plain_exchange.h)

#include <memory>
#include <string>

namespace varnix {
namespace bench {

class MRoundTripClient {
 public:
  virtual ~MRoundTripClient() {}
  // One call; true when the answer came and its result code is 0.
  virtual bool Call() = 0;
  // The 100 ms sleeps between tests for the answer, over all calls so far.
  virtual long Polls() const = 0;
};

extern const char KRuntimeClient[];
extern const char KPlainClient[];
extern const char KFloorClient[];
extern const char KRuntimeDeadlineClient[];

// runDirectory ends in "/"; the process's host root must already point at
// the device root that holds it.
std::unique_ptr<MRoundTripClient> MakeClient(const std::string& kind, const std::string& runDirectory);

}  // namespace bench
}  // namespace varnix

#endif
