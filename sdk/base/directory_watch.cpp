#include "base/directory_watch.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>

#include "base/dyn_string.h"
#include "base/os.h"

namespace varnix {
namespace {

uint32_t EventMask(int32_t kinds) {
  uint32_t mask = 0;
  if (kinds & CDirectoryWatch::EAppeared) mask |= IN_CREATE | IN_MOVED_TO;
  if (kinds & CDirectoryWatch::EWritten) mask |= IN_CLOSE_WRITE;
  return mask;
}

// The directory that holds the watched directory, and the watched
// directory's own name in it: "/root/var/" and "run" for "/root/var/run/".
struct TAboveDirectory {
  explicit TAboveDirectory(TDeviceLocation location) {
    LocationPath(path, location);
    char* text = path.Text();
    int32_t end = path.Length() - 1;  // the last "/"
    text[end] = 0;
    while (end > 0 && text[end - 1] != '/') --end;
    name = text + end;
    above.Assign(text, end);
  }
  CPathString path;
  CPathString above;
  const char* name;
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

CDirectoryWatch::CDirectoryWatch()
    : descriptor(-1),
      ownWatch(-1),
      aboveWatch(-1),
      mask(0),
      departures(0),
      location(ELocationRun),
      watching(false),
      paused(false),
      missed(false),
      filled(0),
      offset(0),
      readBudget(-1) {}

CDirectoryWatch::~CDirectoryWatch() { Close(); }

void CDirectoryWatch::Close() {
  if (descriptor >= 0) os::Close(descriptor);
  descriptor = -1;
  ownWatch = -1;
  aboveWatch = -1;
  watching = false;
  paused = false;
  filled = 0;
  offset = 0;
}

int32_t CDirectoryWatch::OpenDirectory(TDeviceLocation where, int32_t kinds, bool mayBeAbsent) {
  Close();
  location = where;
  missed = false;
  departures = 0;
  mask = EventMask(kinds) | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  descriptor = os::InotifyInit1(IN_NONBLOCK | IN_CLOEXEC);
  if (descriptor >= 0 && WatchDirectory()) {
    watching = true;
    return 1;
  }
  if (descriptor >= 0 && mayBeAbsent) {
    watching = true;
    DirectoryGone();  // waits above for the directory, or falls back
    return watching ? 1 : descriptor >= 0 ? 0 : -1;
  }
  if (descriptor >= 0) os::Close(descriptor);
  descriptor = -1;
  FallBack();
  return descriptor >= 0 ? 0 : -1;
}

bool CDirectoryWatch::WatchDirectory() {
  CPathString directory;
  ownWatch = os::InotifyAddWatch(descriptor, LocationPath(directory, location), mask);
  return ownWatch >= 0;
}

// The directory was removed or moved away. Names were missed; the
// watch goes on with a new directory of that name as soon as there is one,
// under the same descriptor. Only when not even the directory above can be
// watched does it fall back to the timer.
void CDirectoryWatch::DirectoryGone() {
  missed = true;
  if (ownWatch >= 0) os::InotifyRmWatch(descriptor, ownWatch);  // a moved one is still watched
  ownWatch = -1;
  if (aboveWatch < 0) {
    TAboveDirectory above(location);
    aboveWatch = os::InotifyAddWatch(descriptor, above.above.Text(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
  }
  if (WatchDirectory()) {
    StopWatchingAbove();  // back at once
    return;
  }
  if (aboveWatch < 0) FallBack();
}

void CDirectoryWatch::StopWatchingAbove() {
  if (aboveWatch >= 0) os::InotifyRmWatch(descriptor, aboveWatch);
  aboveWatch = -1;
}

void CDirectoryWatch::Pause() {
  if (!watching || paused) return;
  paused = true;
  if (ownWatch >= 0) os::InotifyRmWatch(descriptor, ownWatch);
  ownWatch = -1;
  // The removal itself is reported; that report and whatever came before it
  // are of no interest to an owner that waits for nothing.
  filled = 0;
  offset = 0;
  os::Read(descriptor, buffer, sizeof buffer);
}

void CDirectoryWatch::Resume() {
  if (!watching || !paused) return;
  paused = false;
  if (WatchDirectory()) StopWatchingAbove();
  else DirectoryGone();
}

// A timer in place of the watch: readable every 100 ms, and every tick
// counts as names missed. A watch that ends (its directory went away) falls
// back under the same descriptor number, so that a poll or select loop that
// holds the number goes on.
void CDirectoryWatch::FallBack() {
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

void CDirectoryWatch::TakeOnlyQueued() {
  int queued = 0;
  if (watching && os::Ioctl(descriptor, FIONREAD, &queued) == 0) readBudget = queued;
}

// The kernel hands out whole records only, and the bound of a round is the
// size of records queued at its start, so a read within it never splits one.
bool CDirectoryWatch::Refill() {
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

const char* CDirectoryWatch::NextName() {
  for (;;) {
    if (offset >= filled && !Refill()) {
      readBudget = -1;  // the round is over
      return nullptr;
    }
    const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
    offset += static_cast<int32_t>(sizeof(struct inotify_event) + event->len);
    if (event->mask & IN_Q_OVERFLOW) missed = true;
    if (event->wd == ownWatch && ownWatch >= 0) {
      if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        ++departures;
        DirectoryGone();
        if (!watching) return nullptr;  // fell back: the buffer is gone
        continue;
      }
      if (event->len > 0 && !(event->mask & IN_ISDIR) && event->name[0] != 0) return event->name;
    } else if (event->wd == aboveWatch && aboveWatch >= 0 && event->len > 0) {
      TAboveDirectory above(location);
      if (strcmp(event->name, above.name) == 0 && !paused && WatchDirectory()) {
        StopWatchingAbove();
        missed = true;  // files may have come before the watch
      }
    }
    // Anything else is of a watch given up (its removal is reported too).
  }
}

bool CDirectoryWatch::TakeMissed() {
  bool was = missed;
  missed = false;
  return was;
}

int32_t CDirectoryWatch::Wait(int32_t milliseconds) {
  if (offset < filled) return 1;  // names already read and not yet taken
  if (descriptor < 0) {
    int32_t pause = milliseconds < 0 || milliseconds > KFallbackIntervalMs ? KFallbackIntervalMs : milliseconds;
    os::Usleep(static_cast<useconds_t>(pause) * 1000);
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
