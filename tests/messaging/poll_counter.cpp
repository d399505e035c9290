/*
 * Counts each entry into the OS seam's poll before forwarding the call, and tests one descriptor
 * for readability with plain poll.
 */
#include "poll_counter.h"

#include "base/os.h"

namespace varnix {
namespace test {

std::atomic<int> gPollsEntered{0};

int CountingPoll(struct pollfd* fds, nfds_t count, int timeout) {
  ++gPollsEntered;
  return os::gOsDefaults.Poll(fds, count, timeout);
}

bool Readable(int fd, int timeoutMs) {
  struct pollfd entry = {fd, POLLIN, 0};
  return poll(&entry, 1, timeoutMs) == 1;
}

}  // namespace test
}  // namespace varnix
