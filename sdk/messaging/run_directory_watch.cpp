#include "messaging/run_directory_watch.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>

#include "base/os.h"
#include "messaging/exchange_files.h"
#include "messaging/text_helpers.h"

namespace varnix {
namespace {

uint32_t EventMask(int32_t kinds) {
  uint32_t mask = 0;
  if (kinds & CRunDirectoryWatch::EAppeared) mask |= IN_CREATE | IN_MOVED_TO;
  if (kinds & CRunDirectoryWatch::EWritten) mask |= IN_CLOSE_WRITE;
  return mask;
}

}  // namespace

int64_t MonotonicMilliseconds() {
  struct timespec now;
  if (os::ClockGettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t DeadlineAfter(int32_t milliseconds) {
  if (milliseconds < 0) return -1;
  return MonotonicMilliseconds() + milliseconds;
}

int32_t MillisecondsLeft(int64_t deadline) {
  if (deadline < 0) return KWaitForever;
  int64_t left = deadline - MonotonicMilliseconds();
  return left <= 0 ? 0 : static_cast<int32_t>(left);
}

CRunDirectoryWatch::CRunDirectoryWatch()
    : descriptor(-1), watching(false), missed(false), filled(0), offset(0), readBudget(-1) {}

CRunDirectoryWatch::~CRunDirectoryWatch() { Close(); }

void CRunDirectoryWatch::Close() {
  if (descriptor >= 0) os::Close(descriptor);
  descriptor = -1;
  watching = false;
  filled = 0;
  offset = 0;
}

int32_t CRunDirectoryWatch::Open(int32_t kinds) {
  Close();
  missed = false;
  int fd = os::InotifyInit1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd >= 0) {
    CExchangePath directory;
    directory.SetName("");
    uint32_t mask = EventMask(kinds) | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (os::InotifyAddWatch(fd, directory.Text(), mask) >= 0) {
      descriptor = fd;
      watching = true;
      return 1;
    }
    os::Close(fd);
  }
  FallBack();
  return descriptor >= 0 ? 0 : -1;
}

// A timer in place of the watch: readable every 100 ms, and every tick
// counts as names missed. A watch that ends (its directory went away) falls
// back under the same descriptor number, so that a poll or select loop that
// holds the number goes on.
void CRunDirectoryWatch::FallBack() {
  int previous = descriptor;
  descriptor = -1;
  watching = false;
  missed = true;
  filled = 0;
  offset = 0;
  int fd = os::TimerfdCreate(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  struct itimerspec every;
  every.it_interval.tv_sec = 0;
  every.it_interval.tv_nsec = static_cast<long>(KFallbackIntervalMs) * 1000000;
  every.it_value = every.it_interval;
  if (fd >= 0 && os::TimerfdSettime(fd, 0, &every, nullptr) != 0) {
    os::Close(fd);
    fd = -1;
  }
  if (fd >= 0 && previous >= 0 && os::Dup3(fd, previous, O_CLOEXEC) == previous) {
    os::Close(fd);
    fd = previous;
  } else if (previous >= 0) {
    os::Close(previous);
  }
  descriptor = fd;
}

void CRunDirectoryWatch::TakeOnlyQueued() {
  int queued = 0;
  if (watching && os::Ioctl(descriptor, FIONREAD, &queued) == 0) readBudget = queued;
}

// The kernel hands out whole records only, and the bound of a round is the
// size of records queued at its start, so a read within it never splits one.
bool CRunDirectoryWatch::Refill() {
  offset = 0;
  filled = 0;
  if (descriptor < 0 || readBudget == 0) return false;
  size_t size = sizeof buffer;
  if (readBudget > 0 && static_cast<size_t>(readBudget) < size) size = static_cast<size_t>(readBudget);
  ssize_t got;
  do {
    got = os::Read(descriptor, buffer, size);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  if (readBudget > 0) readBudget -= got < readBudget ? static_cast<int32_t>(got) : readBudget;
  if (!watching) {
    missed = true;  // a tick of the fallback timer
    return false;
  }
  filled = static_cast<int32_t>(got);
  return true;
}

const char* CRunDirectoryWatch::NextName() {
  for (;;) {
    if (offset >= filled && !Refill()) {
      readBudget = -1;  // the round is over
      return nullptr;
    }
    const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
    offset += static_cast<int32_t>(sizeof(struct inotify_event) + event->len);
    if (event->mask & IN_Q_OVERFLOW) missed = true;
    if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
      // The directory went away or was replaced: nothing more will come
      // through this watch.
      FallBack();
      return nullptr;
    }
    if (event->len > 0 && !(event->mask & IN_ISDIR) && event->name[0] != 0) return event->name;
  }
}

bool CRunDirectoryWatch::TakeMissed() {
  bool was = missed;
  missed = false;
  return was;
}

int32_t CRunDirectoryWatch::Wait(int32_t milliseconds) {
  if (offset < filled) return 1;  // names already read and not yet taken
  if (descriptor < 0) {
    int32_t pause = milliseconds < 0 || milliseconds > KFallbackIntervalMs ? KFallbackIntervalMs : milliseconds;
    SleepMicroseconds(static_cast<uint32_t>(pause) * 1000);
    missed = true;
    return 0;
  }
  struct pollfd entry;
  entry.fd = descriptor;
  entry.events = POLLIN;
  entry.revents = 0;
  int ready = os::Poll(&entry, 1, milliseconds < 0 ? -1 : milliseconds);
  return ready > 0 ? 1 : 0;
}

}  // namespace varnix
