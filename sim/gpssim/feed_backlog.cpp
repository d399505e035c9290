#include "feed_backlog.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <numeric>

namespace varnix {
namespace sim {

CFeedBacklog::CFeedBacklog(size_t keep) : keep_(keep < 1 ? 1 : keep) {}

void CFeedBacklog::Written(size_t bytes) { waiting_.push_back(bytes); }

size_t CFeedBacklog::MakeRoom(int fd, size_t bytes) {
  int unread = 0;
  if (ioctl(fd, FIONREAD, &unread) != 0 || unread <= 0) {
    waiting_.clear();
    return 0;
  }
  // A reader takes from the front: forget the epochs it has read whole. The
  // front one may be partly read.
  size_t pending = static_cast<size_t>(unread);
  size_t total = std::accumulate(waiting_.begin(), waiting_.end(), size_t{0});
  while (!waiting_.empty() && total - waiting_.front() >= pending) {
    total -= waiting_.front();
    waiting_.pop_front();
  }
  if (waiting_.empty()) return 0;  // not written by this process: left alone

  // The kernel fills a pipe page by page: two pages of slack keep a write
  // from finding no free page behind a partly read one.
  int pipeSize = fcntl(fd, F_GETPIPE_SZ);
  size_t size = pipeSize > 0 ? static_cast<size_t>(pipeSize) : 65536;
  size_t capacity = size > 3 * PIPE_BUF ? size - 2 * PIPE_BUF : size / 2;
  size_t discard = 0, discarded = 0;
  size_t front = waiting_.front() - (total - pending);  // unread bytes of the oldest epoch
  while (!waiting_.empty() && (waiting_.size() >= keep_ || pending - discard + bytes > capacity)) {
    discard += front;
    waiting_.pop_front();
    ++discarded;
    if (!waiting_.empty()) front = waiting_.front();
  }
  char scratch[4096];
  while (discard > 0) {
    ssize_t got = read(fd, scratch, discard < sizeof scratch ? discard : sizeof scratch);
    if (got <= 0) break;
    discard -= static_cast<size_t>(got);
  }
  return discarded;
}

}  // namespace sim
}  // namespace varnix
