#include "poll_counter.h"

#include "base/os.h"

namespace varnix {
namespace test {

std::atomic<int> gPollsEntered{0};

int CountingPoll(struct pollfd* fds, nfds_t count, int timeout) {
  ++gPollsEntered;
  return os::gOsDefaults.Poll(fds, count, timeout);
}

}  // namespace test
}  // namespace varnix
