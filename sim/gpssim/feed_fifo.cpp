/*
 * Creates or adopts the feed FIFO and opens it without blocking for both reading and writing,
 * remembering the device and inode of a FIFO it created itself. Open and Close share that
 * identity: Open refuses a descriptor whose file differs from the one it made, and Close unlinks
 * the name only while it still holds that same FIFO, so the two form one make-and-remove pair.
 */
#include "feed_fifo.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnix {
namespace sim {

bool CFeedFifo::Open(std::string* problem) {
  struct stat info;
  // lstat rather than stat, so a symbolic link at the name counts as something other than a FIFO
  // and is refused.
  if (lstat(path_.c_str(), &info) == 0) {
    if (!S_ISFIFO(info.st_mode)) {
      *problem = path_ + " exists and is not a FIFO";
      return false;
    }
  } else if (mkfifo(path_.c_str(), 0644) == 0) {
    made_ = lstat(path_.c_str(), &info) == 0;
    device_ = info.st_dev;
    inode_ = info.st_ino;
  } else {
    *problem = "cannot create " + path_ + ": " + strerror(errno);
    return false;
  }
  // Not through a link that replaced the FIFO since.
  fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) {
    *problem = "cannot open " + path_ + ": " + strerror(errno);
    Close();
    return false;
  }
  struct stat opened;
  if (fstat(fd_, &opened) != 0 || !S_ISFIFO(opened.st_mode) ||
      (made_ && (opened.st_dev != device_ || opened.st_ino != inode_))) {
    *problem = path_ + " was replaced while it was opened";
    Close();
    return false;
  }
  return true;
}

std::string CFeedFifo::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!made_) return "";
  made_ = false;
  struct stat info;
  if (lstat(path_.c_str(), &info) != 0) return "";  // already gone
  if (!S_ISFIFO(info.st_mode) || info.st_dev != device_ || info.st_ino != inode_)
    return path_ + " is no longer the FIFO this program made: left alone";
  unlink(path_.c_str());
  return "";
}

}  // namespace sim
}  // namespace varnix
