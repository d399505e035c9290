#ifndef VARNIX_SIM_FEED_FIFO_H
#define VARNIX_SIM_FEED_FIFO_H

// The GPS feed's FIFO as its writers (varnix-gpssim, varnix-navsim
// --gps-feed) hold it: made when nothing is at its name, or a FIFO already
// there used as it is; opened for reading and writing without blocking.
// At the end it is removed only when the name still holds the very FIFO
// that was made (same device and inode): whatever a neighbour put there
// since, a regular file, a link or another FIFO, is left alone and told.

#include <sys/types.h>

#include <string>
#include <utility>

namespace varnix {
namespace sim {

class CFeedFifo {
 public:
  explicit CFeedFifo(std::string path) : path_(std::move(path)) {}
  ~CFeedFifo() { Close(); }
  CFeedFifo(const CFeedFifo&) = delete;
  CFeedFifo& operator=(const CFeedFifo&) = delete;

  // Makes the FIFO when the name is free and opens it; false with *problem
  // told when the name holds something else or the FIFO cannot be had.
  bool Open(std::string* problem);
  int Descriptor() const { return fd_; }
  const std::string& Path() const { return path_; }
  // Closes it and removes the FIFO it made; "" when done or when there was
  // nothing of its own to remove, else what it left alone and why.
  std::string Close();

 private:
  std::string path_;
  int fd_ = -1;
  bool made_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace sim
}  // namespace varnix

#endif
