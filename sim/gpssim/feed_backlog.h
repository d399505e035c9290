#ifndef VARNIX_SIM_FEED_BACKLOG_H
#define VARNIX_SIM_FEED_BACKLOG_H

// What waits unread in the GPS feed's FIFO. varnix-gpssim keeps the FIFO open
// for reading too, so when nobody reads it could fill with minutes of old
// epochs that a late reader would get first. Before each epoch is written,
// the oldest whole epochs are read away so that at most `keep` epochs wait,
// and never more than the pipe holds: a reader that comes late starts with
// the freshest position.

#include <stddef.h>

#include <deque>

namespace varnix {
namespace sim {

class CFeedBacklog {
 public:
  // keep: epochs that may wait unread, the one about to be written included
  // (at least 1).
  explicit CFeedBacklog(size_t keep);

  // Makes room on fd (the FIFO, non-blocking) for an epoch of `bytes`.
  // Returns the number of epochs read away (one cut short by a reader counts).
  size_t MakeRoom(int fd, size_t bytes);

  // The epoch of `bytes` went into the FIFO.
  void Written(size_t bytes);

 private:
  size_t keep_;
  std::deque<size_t> waiting_;  // sizes of the epochs that may still be unread, oldest first
};

}  // namespace sim
}  // namespace varnix

#endif
