#ifndef VARNIX_BASE_DIRECTORY_WATCH_H
#define VARNIX_BASE_DIRECTORY_WATCH_H

/// @file
/// A descriptor that becomes readable when something happens to one of the
/// device's directories (a location of the host root): files appear in it,
/// or the directory itself goes away or comes back. The run-time directory's
/// watch (messaging/run_directory_watch.h) and the card watch
/// (storage/card_watch.h) are made of it.
///
/// The kernel's directory watch (inotify) does the watching. Should the
/// directory be removed or moved away, the watch waits (on the directory
/// above it) for a new one and then watches that, under the same descriptor,
/// and says that names were missed. Where the kernel cannot watch (no
/// inotify, the watch limits reached, neither the directory nor the one
/// above it there) the watch falls back to a timer descriptor that becomes
/// readable every 100 ms: the owner then looks at the directory itself.
/// Nothing runs in the background either way: the owner reads the
/// descriptor when it wants to.
///
/// A watch is used by one thread at a time. It sees every file that appears,
/// whoever it is for: the kernel cannot watch for one name only, so a wake-up
/// may bring no name of interest. Reading the names empties the descriptor.

#include <stdint.h>

#include "base/heap_object.h"
#include "base/host_root.h"

namespace varnix {

/// No bound: wait until something happens.
const int32_t KWaitForever = -1;

/// The interval of the fallback, as the exchange's own polling.
const int32_t KFallbackIntervalMs = 100;

class CDirectoryWatch {
 public:
  VARNIX_HEAP_OPERATORS
  /// What to be told of: files created or renamed into place (markers and
  /// messages appear so), and files closed after writing (a message is
  /// complete when its writer closes it). With neither, only the directory's
  /// own going and coming wake the descriptor.
  enum TKinds { EAppeared = 1, EWritten = 2 };

  CDirectoryWatch();
  ~CDirectoryWatch();
  CDirectoryWatch(const CDirectoryWatch&) = delete;
  CDirectoryWatch& operator=(const CDirectoryWatch&) = delete;

  /// Starts watching the directory of where (closing an earlier watch). 1:
  /// the kernel watches; 0: the 100 ms fallback timer; -1: neither could be
  /// had (Descriptor is -1, and Wait sleeps instead). A directory that is
  /// not there falls back, unless mayBeAbsent: then the kernel watches the
  /// directory above it for the directory to come.
  int32_t OpenDirectory(TDeviceLocation where, int32_t kinds, bool mayBeAbsent = false);
  /// Gives the descriptor back; the destructor does it too.
  void Close();

  /// Readable when names may be waiting (or, on the fallback, every 100 ms);
  /// -1 when not open. The descriptor stays the same open descriptor while
  /// the kernel watches, also across a replaced directory, so a poll, select
  /// or epoll loop goes on as it is. Only when the kernel can watch neither
  /// the directory nor the one above it does the watch fall back to the
  /// timer, under the same number but as another open file: a poll or
  /// select loop goes on; an epoll loop must add the descriptor again once
  /// Watching() has turned false.
  int Descriptor() const { return descriptor; }
  /// True while the kernel watches; false on the fallback or when closed.
  bool Watching() const { return watching; }
  /// How often the directory went away (removed, moved away, unmounted)
  /// while the kernel watched it, since Open.
  uint32_t Departures() const { return departures; }

  /// Stops the kernel's reports without giving the descriptor back: while
  /// paused the descriptor stays quiet whatever appears (names that appear
  /// meanwhile are not reported). Resume starts them again, under the same
  /// descriptor. Both are cheap; on the fallback they do nothing.
  void Pause();
  void Resume();

  /// The next file name that appeared, or null when none is queued. Never
  /// blocks. The text is valid until the next call. Following the directory
  /// when it goes and comes happens here too.
  const char* NextName();
  /// Bounds the round of NextName calls that follows to the names queued
  /// now: names that appear while the round goes on are left queued (the
  /// descriptor stays readable) for the next round. The round ends when
  /// NextName gives null. So a round ends even while files keep appearing.
  void TakeOnlyQueued();
  /// True once after names may have been missed: the kernel's queue
  /// overflowed, the watch fell back to the timer, or a fallback tick came.
  /// The owner then looks at the directory itself.
  bool TakeMissed();

  /// Waits until the descriptor is readable, at most milliseconds
  /// (KWaitForever: no bound). 1 readable; 0 the time ran out or a signal
  /// interrupted the wait.
  int32_t Wait(int32_t milliseconds);

 private:
  static const int KBufferSize = 1024;

  bool Refill();
  void FallBack();
  bool WatchDirectory();
  void DirectoryGone();
  void StopWatchingAbove();

  int descriptor;
  int ownWatch;     // the kernel's number of the directory's watch; -1 none
  int aboveWatch;   // of the watch on the directory above, while it is gone
  uint32_t mask;
  uint32_t departures;
  TDeviceLocation location;
  bool watching;
  bool paused;
  bool missed;
  int32_t filled;
  int32_t offset;
  int32_t readBudget;  // bytes the round may still read; -1: no bound
  // Room for at least three events of the longest name; aligned as the
  // kernel's event records.
  alignas(4) char buffer[KBufferSize];
};

/// Milliseconds of a clock that never goes back (CLOCK_MONOTONIC).
int64_t MonotonicMilliseconds();

/// Microseconds of the same clock.
int64_t MonotonicMicroseconds();

/// Milliseconds left until deadline, rounded up: 0 only once it has passed,
/// so that a wait of that many milliseconds never ends before it.
/// KWaitForever stays.
int32_t MillisecondsLeft(int64_t deadline);

/// The deadline milliseconds from now (in microseconds of the monotonic
/// clock, MonotonicMicroseconds), or -1 for KWaitForever.
int64_t DeadlineAfter(int32_t milliseconds);

}  // namespace varnix

#endif
