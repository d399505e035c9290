// Keeping a file on the memory card while the card comes and goes: a CSV
// log, "/mnt/sdcard/cardlog.csv", one row every 100 ms.
//
//   example-card-log [ROWS]
//
// The card watch's descriptor wakes the loop when the card goes or comes;
// nothing polls the card. When the card goes, the log is suspended (the
// registry closes it and keeps its position); rows of that time are not
// kept. When the card is back, the log is resumed at its position, unless
// the file changed while the card was out (emptied, shortened, removed or
// replaced): then the registry refuses it and the log starts anew, with
// its header, and says so. Each row is flushed to the file at once (any
// reader sees it) and synced to the card every 10 rows (durable). Stops on
// SIGINT or SIGTERM, or after ROWS rows when given; exit status 0 when the
// log was written to the end.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "varnix.h"

using namespace varnix;

namespace {

const char KHeader[] = "row,time_ms";
const long KRowNanoseconds = 100L * 1000 * 1000;
const long KRowsPerSync = 10;

class CCardLog {
 public:
  CCardLog() { RootedPath(path, "/mnt/sdcard/cardlog.csv"); }

  // Appends to the log that is there, or starts a new one.
  bool Open() {
    if (log.OpenWrite(path, &registry, 1) == 0 && log.Size() > 0) return true;
    return StartAnew();
  }

  bool StartAnew() {
    return log.OpenWrite(path, &registry, 0) == 0 && log.WriteLine(KHeader) == 0 && log.Sync() == 0;
  }

  bool Write(long row) {
    if (!log.IsOpen()) return false;  // the card is out
    char line[48];
    FormatBuffer(line, sizeof line, "%d,%u", static_cast<int>(row), static_cast<unsigned>(GetTimeMs()));
    if (log.WriteLine(line) != 0 || log.Flush() != 0) return false;
    return row % KRowsPerSync != 0 || log.Sync() == 0;
  }

  void CardRemoved() {
    registry.Suspend();
    puts("card: removed, log suspended");
  }

  void CardInserted() {
    if (registry.SuspendCount() == 0) {  // not opened yet: the card was out at the start
      puts(Open() ? "card: in, logging" : "card: in, the log cannot be written");
      return;
    }
    if (registry.Resume() == 0 && log.IsOpen()) {
      printf("card: back, log resumed at byte %d\n", static_cast<int>(log.Tell()));
      return;
    }
    // The file changed while the card was out (or cannot be reopened):
    // give the old entry up and start the file anew.
    registry.Unregister(&log);
    log.Close();
    puts(StartAnew() ? "card: back, the log changed while the card was out: started anew"
                     : "card: back, the log cannot be written");
  }

  int Close() { return log.Close(); }
  CDynString& Path() { return path; }

 private:
  COpenFileRegistry registry;
  CStreamFile log;
  CPathString path;
};

int RowTimer() {
  int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  struct itimerspec every = {{0, KRowNanoseconds}, {0, KRowNanoseconds}};
  if (timer >= 0) timerfd_settime(timer, 0, &every, nullptr);
  return timer;
}

int StopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  return signalfd(-1, &stop, SFD_NONBLOCK | SFD_CLOEXEC);
}

bool Watch(int epoll, int fd) {
  struct epoll_event event;
  memset(&event, 0, sizeof event);
  event.events = EPOLLIN;
  event.data.fd = fd;
  return fd >= 0 && epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  long rowsWanted = argc > 1 ? atol(argv[1]) : 0;
  CCardLog log;
  CCardWatch card;
  int epoll = epoll_create1(EPOLL_CLOEXEC);
  int timer = RowTimer();
  int stop = StopSignals();
  bool watching = card.Open() >= 0;
  if (!Watch(epoll, timer) || !Watch(epoll, stop) || !watching || !Watch(epoll, card.Descriptor())) {
    puts("The loop could not be set up");
    return 1;
  }
  if (card.Present() && !log.Open()) {
    printf("Cannot write %s\n", log.Path().Text());
    return 1;
  }
  printf("Logging to %s%s\n", log.Path().Text(), card.Present() ? "" : " once the card is in");
  fflush(stdout);

  long rows = 0, failed = 0;
  for (bool running = true; running;) {
    struct epoll_event ready[3];
    int count = epoll_wait(epoll, ready, 3, -1);
    for (int i = 0; i < count; ++i) {
      int fd = ready[i].data.fd;
      if (fd == stop) {
        puts("Stop signal: closing the log");
        running = false;
      } else if (fd == card.Descriptor()) {
        // A card taken out and put back gives both changes, in order.
        for (int32_t change = card.Take(); change != ECardUnchanged; change = card.Take()) {
          if (change == ECardRemoved) log.CardRemoved();
          else log.CardInserted();
        }
      } else if (fd == timer) {
        uint64_t expirations;
        if (read(timer, &expirations, sizeof expirations) < 0) continue;
        ++rows;
        if (card.Present() && !log.Write(rows)) ++failed;
        if (rowsWanted > 0 && rows >= rowsWanted) running = false;
      }
    }
    fflush(stdout);
  }
  if (log.Close() != 0) ++failed;
  printf("%ld rows, %ld not written\n", rows, failed);
  return failed == 0 ? 0 : 1;
}
