#ifndef VARNIX_TESTS_MESSAGING_POLL_COUNTER_H
#define VARNIX_TESTS_MESSAGING_POLL_COUNTER_H

// Tells a test's peer that the runtime has begun to wait in the kernel: the
// OS seam's poll, counted, then done.
//
//   test::gPollsEntered = 0;
//   os::gOsCurrent.Poll = &test::CountingPoll;

#include <poll.h>

#include <atomic>

namespace varnix {
namespace test {

extern std::atomic<int> gPollsEntered;
int CountingPoll(struct pollfd* fds, nfds_t count, int timeout);

// Whether fd becomes readable within timeoutMs (0: is readable now).
bool Readable(int fd, int timeoutMs);

}  // namespace test
}  // namespace varnix

#endif
