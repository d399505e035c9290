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

// The directory that holds the run-time directory, and the run-time
// directory's own name in it: "/root/var/" and "run" for "/root/var/run/".
struct TAboveRunDirectory {
  TAboveRunDirectory() {
    CExchangePath run;
    run.SetName("");
    TextCopy(path, run.Text());
    int32_t end = TextLength(path) - 1;  // the last "/"
    path[end] = 0;
    while (end > 0 && path[end - 1] != '/') --end;
    TextCopy(name, path + end);
    path[end] = 0;
  }
  char path[CExchangePath::KPathSize];
  char name[CExchangePath::KPathSize];
};

}  // namespace

int64_t MonotonicMilliseconds() { return MonotonicMicroseconds() / 1000; }

int64_t MonotonicMicroseconds() {
  struct timespec now;
  if (os::ClockGettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Deadlines keep the microseconds of their start: counted from a clock cut
// to whole milliseconds, a wait could end up to a millisecond before the
// time asked.
int64_t DeadlineAfter(int32_t milliseconds) {
  if (milliseconds < 0) return -1;
  return MonotonicMicroseconds() + static_cast<int64_t>(milliseconds) * 1000;
}

// Rounded up: a wait of the milliseconds left never ends before the deadline.
int32_t MillisecondsLeft(int64_t deadline) {
  if (deadline < 0) return KWaitForever;
  int64_t left = deadline - MonotonicMicroseconds();
  return left <= 0 ? 0 : static_cast<int32_t>((left + 999) / 1000);
}

CRunDirectoryWatch::CRunDirectoryWatch()
    : descriptor(-1),
      runWatch(-1),
      aboveWatch(-1),
      mask(0),
      watching(false),
      paused(false),
      missed(false),
      filled(0),
      offset(0),
      readBudget(-1) {}

CRunDirectoryWatch::~CRunDirectoryWatch() { Close(); }

void CRunDirectoryWatch::Close() {
  if (descriptor >= 0) os::Close(descriptor);
  descriptor = -1;
  runWatch = -1;
  aboveWatch = -1;
  watching = false;
  paused = false;
  filled = 0;
  offset = 0;
}

int32_t CRunDirectoryWatch::Open(int32_t kinds) {
  Close();
  missed = false;
  mask = EventMask(kinds) | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  descriptor = os::InotifyInit1(IN_NONBLOCK | IN_CLOEXEC);
  if (descriptor >= 0 && WatchDirectory()) {
    watching = true;
    return 1;
  }
  if (descriptor >= 0) os::Close(descriptor);
  descriptor = -1;
  FallBack();
  return descriptor >= 0 ? 0 : -1;
}

bool CRunDirectoryWatch::WatchDirectory() {
  CExchangePath directory;
  directory.SetName("");
  runWatch = os::InotifyAddWatch(descriptor, directory.Text(), mask);
  return runWatch >= 0;
}

// The run-time directory was removed or moved away. Names were missed; the
// watch goes on with a new directory of that name as soon as there is one,
// under the same descriptor. Only when not even the directory above can be
// watched does it fall back to the timer.
void CRunDirectoryWatch::DirectoryGone() {
  missed = true;
  if (runWatch >= 0) os::InotifyRmWatch(descriptor, runWatch);  // a moved one is still watched
  runWatch = -1;
  if (aboveWatch < 0) {
    TAboveRunDirectory above;
    aboveWatch = os::InotifyAddWatch(descriptor, above.path, IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
  }
  if (WatchDirectory()) {
    StopWatchingAbove();  // back at once
    return;
  }
  if (aboveWatch < 0) FallBack();
}

void CRunDirectoryWatch::StopWatchingAbove() {
  if (aboveWatch >= 0) os::InotifyRmWatch(descriptor, aboveWatch);
  aboveWatch = -1;
}

void CRunDirectoryWatch::Pause() {
  if (!watching || paused) return;
  paused = true;
  if (runWatch >= 0) os::InotifyRmWatch(descriptor, runWatch);
  runWatch = -1;
  // The removal itself is reported; that report and whatever came before it
  // are of no interest to an owner that waits for nothing.
  filled = 0;
  offset = 0;
  os::Read(descriptor, buffer, sizeof buffer);
}

void CRunDirectoryWatch::Resume() {
  if (!watching || !paused) return;
  paused = false;
  if (WatchDirectory()) StopWatchingAbove();
  else DirectoryGone();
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
    if (event->wd == runWatch && runWatch >= 0) {
      if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        DirectoryGone();
        if (!watching) return nullptr;  // fell back: the buffer is gone
        continue;
      }
      if (event->len > 0 && !(event->mask & IN_ISDIR) && event->name[0] != 0) return event->name;
    } else if (event->wd == aboveWatch && aboveWatch >= 0 && event->len > 0) {
      TAboveRunDirectory above;
      if (TextCompare(event->name, above.name) == 0 && !paused && WatchDirectory()) {
        StopWatchingAbove();
        missed = true;  // files may have come before the watch
      }
    }
    // Anything else is of a watch given up (its removal is reported too).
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
