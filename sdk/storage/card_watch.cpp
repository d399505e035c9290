/*
 * Reports when the memory card's directory goes away or comes back. Open starts the directory
 * watch before the first look. Take empties the watch's queue, checks the directory afresh and
 * compares it with the remembered device, inode and departure count. Wait repeats Take and sleeps
 * on the watch until a change comes or the deadline passes.
 */
#include "storage/card_watch.h"

#include <sys/stat.h>

#include "base/dyn_string.h"
#include "base/os.h"

namespace varnix {
namespace {

// 1, and the directory in info, when the card's directory is there.
int32_t LookAtCard(struct stat* info) {
  CPathString path;
  return os::Stat(LocationPath(path, ELocationCard), info) == 0 && S_ISDIR(info->st_mode) ? 1 : 0;
}

}  // namespace

CCardWatch::CCardWatch() : present(0), departures(0), device(0), inode(0) {}

int32_t CCardWatch::Open() {
  // Watching first: a change after the look below wakes the descriptor.
  int32_t result = watch.OpenDirectory(ELocationCard, 0, true);
  departures = watch.Departures();
  present = 0;
  Take();
  return result;
}

int32_t CCardWatch::Take() {
  while (watch.NextName() != nullptr) {
  }
  struct stat info;
  int32_t here = LookAtCard(&info);
  uint32_t gone = watch.Departures();
  // A departure counted since the last look, or another device or inode, means the card was
  // replaced even though a directory stands there now.
  bool same = here && gone == departures && info.st_dev == device && info.st_ino == inode;
  departures = gone;
  // On a replacement only the removal is told; the next Take finds present 0 and the directory
  // there, and tells the insertion.
  if (present && !same) {
    present = 0;
    return ECardRemoved;
  }
  if (present || !here) return ECardUnchanged;
  present = 1;
  device = info.st_dev;
  inode = info.st_ino;
  return ECardInserted;
}

int32_t CCardWatch::Wait(int32_t milliseconds) {
  int64_t deadline = DeadlineAfter(milliseconds);
  for (;;) {
    int32_t change = Take();
    int32_t left = MillisecondsLeft(deadline);
    if (change != ECardUnchanged || left == 0) return change;
    watch.Wait(left);
  }
}

}  // namespace varnix
