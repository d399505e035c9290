// One epoll loop for everything an application waits for: calls addressed
// to it, replies to its own navigator calls, a timer and the stop signals.
// Nothing polls: the loop sleeps in epoll_wait until one of them is there.
//
//   example-event-loop [TICKS]
//
// It accepts calls to "eventloop" ("Greet" with a text is answered 0 and a
// greeting, anything else -1), asks the navigator for the car's position on
// every tick of a 500 ms timer (the send half at once, the receive half
// when the call is ready), and stops on SIGINT or SIGTERM at once, or after
// TICKS ticks when given. Every call has a deadline of 2 s: the loop sleeps
// until the next event or the next deadline, and a call the navigator does
// not answer in time ends as timed out. A navigator that is absent, hung or
// restarted gives one line when it is lost and one when it is back; the
// loop goes on serving calls. Exit status 0 when at least one position
// call was answered and none failed otherwise.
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

const char KName[] = "eventloop";
// The navigator's answers are addressed to the calling endpoint's name, just
// as calls to that name are: the calls go out under a name of their own, or
// the pump would take the answers for calls.
const char KClientName[] = "eventloopclient";
const long KTickNanoseconds = 500L * 1000 * 1000;
// Each position call's deadline: a navigator computing a route may take a
// while, but a position is worth nothing two seconds late.
const int32_t KCallDeadlineMs = 2000;

class CGreeter : public MIncomingCallHandler {
 public:
  void HandleCall(MVarnixCommunicationLayerInterface* endpoint, MVarnixSession* session) override {
    MArguments* request = endpoint->arguments;
    bool greet = request->Count() == 2 && strcmp(request->At(0), "Greet") == 0;
    CInlineString<200> answer;
    if (greet) answer.Format("Hello, %s!", request->At(1));
    printf("call: %s\n", request->Count() > 0 ? request->At(0) : "(no fields)");
    endpoint->NewReply(session);
    endpoint->AddArgument(greet ? "0" : "-1");
    if (greet) endpoint->AddArgument(answer.Text());
    endpoint->Send();
  }
};

int TickTimer() {
  int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  struct itimerspec every = {{0, KTickNanoseconds}, {0, KTickNanoseconds}};
  if (timer >= 0) timerfd_settime(timer, 0, &every, nullptr);
  return timer;
}

int StopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop, nullptr);  // delivered through the descriptor only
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
  long ticksWanted = argc > 1 ? atol(argv[1]) : 0;
  MVarnixCommunicationLayerInterface* navigator = CreateFileLayer(KClientName, "VarnixNavigationServer", -1);
  CIncomingCallWatch calls(KName);
  if (navigator == nullptr) {
    puts("Out of memory");
    return 1;
  }
  // Every call gets a deadline when it is sent.
  navigator->SetReplyTimeout(KCallDeadlineMs);
  TCallContext context;
  context.endpoint = navigator;

  int epoll = epoll_create1(EPOLL_CLOEXEC);
  int timer = TickTimer();
  int stop = StopSignals();
  int callsFd = calls.Descriptor();
  int repliesFd = navigator->ReplyDescriptor();
  if (!Watch(epoll, timer) || !Watch(epoll, stop) || !Watch(epoll, callsFd) || !Watch(epoll, repliesFd)) {
    puts("The loop could not be set up");
    return 1;
  }
  printf("Serving %s; asking for the position every 500 ms\n", KName);
  fflush(stdout);

  MVarnixSession* positionCall = nullptr;  // the one call outstanding
  long ticks = 0, answered = 0, failed = 0;
  bool lost = false;
  CGreeter greeter;
  calls.HandleCalls(&greeter);  // calls that came before the watch do not wake it
  for (bool running = true; running;) {
    struct epoll_event ready[4];
    // Until something happens, or until the next call's deadline.
    int count = epoll_wait(epoll, ready, 4, navigator->NextDeadline());
    for (int i = 0; i < count; ++i) {
      int fd = ready[i].data.fd;
      if (fd == stop) {
        puts("Stop signal: leaving the loop");
        running = false;
      } else if (fd == callsFd) {
        calls.HandleCalls(&greeter);
      } else if (fd == timer) {
        uint64_t expirations;
        if (read(timer, &expirations, sizeof expirations) < 0) continue;
        ++ticks;
        if (positionCall == nullptr) positionCall = SendGetCurrentPositionV01(&context);
        if (positionCall == nullptr) ++failed;
        if (ticksWanted > 0 && ticks >= ticksWanted) running = false;
      } else if (fd == repliesFd) {
        navigator->AcknowledgeReplies();  // wakes for the endpoint's answers
      }
    }
    // Calls past their deadline are given up; then the call is ready either
    // way, and the receive half does not wait: it gives the answer, or
    // KErrTimedOut.
    navigator->ExpireCalls();
    if (running && positionCall != nullptr && navigator->IsReplyReady(positionCall)) {
      int32_t error;
      TCurrentPosition position;
      int32_t result = ReceiveGetCurrentPositionV01(&context, positionCall, &error, &position);
      positionCall = nullptr;
      if (result == KErrTimedOut) {
        if (!lost) printf("tick %ld: navigator lost (no answer within %d ms); calling on\n", ticks,
                          static_cast<int>(KCallDeadlineMs));
        lost = true;
      } else if (result == 0 && error == 0) {
        ++answered;
        if (lost) printf("tick %ld: navigator back\n", ticks);
        lost = false;
        printf("tick %ld: position %d, %d\n", ticks, static_cast<int>(position.latitude),
               static_cast<int>(position.longitude));
      } else {
        ++failed;
        printf("tick %ld: position call failed (result %d, code %d)\n", ticks, static_cast<int>(result),
               static_cast<int>(error));
      }
    }
    fflush(stdout);
  }
  // An outstanding call is given up at once: the stop does not wait for it,
  // and nothing is left behind.
  if (positionCall != nullptr) navigator->AwaitReply(positionCall, 0);
  printf("%ld ticks, %ld positions, %ld failed\n", ticks, answered, failed);
  close(timer);
  close(stop);
  close(epoll);
  delete navigator;
  return failed == 0 && answered > 0 ? 0 : 1;
}
