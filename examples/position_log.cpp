// Logs the device's fixes from one epoll loop, through the position
// service (varnix-positiond): one line per fix, a line for every change of
// the service's state and for fixes missed, and SIGINT or SIGTERM end it.
//
//   example-position-log [FIXES]
//
// With FIXES it ends after that many fixes (exit status 0), else at the
// signal. The stream's descriptor stays the same when the service restarts:
// the loop registers it once and never again.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "gps/position_stream.h"

using namespace varnix;

namespace {

const char* const KStates[] = {"no service", "no feed", "no fix", "fix"};

void PrintFix(const TNmeaFix& fix, uint32_t missed) {
  if (missed) printf("missed %u fixes\n", missed);
  printf("%02u:%02u:%02u.%03u mode %u", fix.hour, fix.minute, fix.second, fix.millisecond, fix.mode);
  if (fix.fields & ENmeaHasPosition) printf(" %.6f %.6f", fix.latitude, fix.longitude);
  if (fix.fields & ENmeaHasSpeed) printf(" %.1f m/s", fix.speed);
  if (fix.fields & ENmeaHasUsed) printf(" %u used", fix.used);
  printf("\n");
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  long wanted = argc > 1 ? atol(argv[1]) : -1;
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGINT);
  sigaddset(&stopping, SIGTERM);
  sigprocmask(SIG_BLOCK, &stopping, nullptr);
  int signals = signalfd(-1, &stopping, SFD_CLOEXEC);

  CPositionStream stream;
  int loop = epoll_create1(EPOLL_CLOEXEC);
  if (signals < 0 || loop < 0 || stream.Open() != 0) {
    perror("example-position-log");
    return 1;
  }
  struct epoll_event event = {EPOLLIN, {nullptr}};
  event.data.fd = signals;
  epoll_ctl(loop, EPOLL_CTL_ADD, signals, &event);
  event.data.fd = stream.Descriptor();
  epoll_ctl(loop, EPOLL_CTL_ADD, stream.Descriptor(), &event);

  int state = -1;
  long fixes = 0;
  while (wanted < 0 || fixes < wanted) {
    struct epoll_event ready;
    if (epoll_wait(loop, &ready, 1, -1) < 1) continue;
    if (ready.data.fd == signals) break;
    TNmeaFix fix;
    uint32_t missed;
    while (stream.Read(&fix, &missed) == 1 && (wanted < 0 || fixes < wanted)) {
      PrintFix(fix, missed);
      ++fixes;
    }
    if (stream.State() != state) {
      state = stream.State();
      printf("state: %s\n", KStates[state]);
      fflush(stdout);
    }
  }
  return wanted < 0 || fixes == wanted ? 0 : 1;
}
