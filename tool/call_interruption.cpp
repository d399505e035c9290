#include "call_interruption.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "messaging/run_directory_watch.h"

namespace varnix {
namespace calltool {
namespace {

const int KStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Where the call stands, for the handler. The signals are blocked while a
// request waits, except inside the poll of that wait.
enum TPhase { ENothingSent, EWaiting, EAnswered, ETimedOut };
volatile sig_atomic_t gPhase = ENothingSent;
volatile sig_atomic_t gCaught = 0;  // a stop signal that came while EWaiting
sigset_t gStopMask;                 // the stop signals that are handled

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
  }
  return "a signal";
}

void WriteText(const char* text) {
  if (write(STDERR_FILENO, text, strlen(text)) < 0) {
    // Nothing to do: standard error is gone (a hung-up terminal).
  }
}

[[noreturn]] void EndBy(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  raise(signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  _exit(128 + signal);  // not reached: the signal has ended the process
}

// Outside a wait nothing is left to withdraw: say where the call stood and
// end at once. Only async-signal-safe calls here.
void OnStopSignal(int signal) {
  if (gPhase == EWaiting) {
    gCaught = signal;
    return;
  }
  WriteText("varnix-call: interrupted by ");
  WriteText(SignalName(signal));
  WriteText(gPhase == EAnswered   ? " after the reply came; the call was carried out\n"
            : gPhase == ETimedOut ? " after no reply came in time; the request is withdrawn\n"
                                  : " before a request went out\n");
  EndBy(signal);
}

void InstallStopSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  sigemptyset(&gStopMask);
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  for (int signal : KStopSignals) {
    struct sigaction old;
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN || sigismember(&blocked, signal)) continue;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnStopSignal;
    sigfillset(&action.sa_mask);
    if (sigaction(signal, &action, nullptr) == 0) sigaddset(&gStopMask, signal);
  }
}

void HoldStopSignals() { sigprocmask(SIG_BLOCK, &gStopMask, nullptr); }

// A signal held meanwhile reaches the handler now, in the new phase.
void ReleaseStopSignals(TPhase phase) {
  gPhase = phase;
  sigprocmask(SIG_UNBLOCK, &gStopMask, nullptr);
}

}  // namespace

CInterruptibleEndpoint::CInterruptibleEndpoint(MVarnixCommunicationLayerInterface* wrapped)
    : MVarnixCommunicationLayerInterface(wrapped->arguments),
      endpoint(wrapped),
      replyTimeout(KWaitForever),
      interruption(0) {
  InstallStopSignals();
}

CInterruptibleEndpoint::~CInterruptibleEndpoint() {
  delete endpoint;
  arguments = nullptr;  // the wrapped endpoint's list, deleted with it
}

void CInterruptibleEndpoint::SetReplyTimeout(int32_t milliseconds) {
  replyTimeout = milliseconds < 0 ? KWaitForever : milliseconds;
}

// The signals are held from before the request is written until its wait
// ends, so that none comes between the two unseen.
MVarnixSession* CInterruptibleEndpoint::Send() {
  if (interruption != 0) return nullptr;
  HoldStopSignals();
  TPhase before = static_cast<TPhase>(gPhase);
  gPhase = EWaiting;
  MVarnixSession* session = endpoint->Send();
  if (session == nullptr) ReleaseStopSignals(before);
  return session;
}

// Waits in a poll of its own until the answer is there, the time is up or a
// stop signal comes; the runtime then takes the answer or withdraws the
// request.
int32_t CInterruptibleEndpoint::AwaitReply(MVarnixSession* session, int32_t milliseconds) {
  if (session == nullptr) return endpoint->AwaitReply(nullptr, 0);
  int64_t deadline = DeadlineAfter(milliseconds);
  int signal = WaitForAnswerOrStop(session, deadline);
  if (signal == 0) {
    // The answer, when it is there, is taken at once; the time left only
    // matters should the runtime find that it belongs to an earlier call.
    int32_t result = endpoint->AwaitReply(session, MillisecondsLeft(deadline));
    ReleaseStopSignals(result == 0 ? EAnswered : ETimedOut);
    return result;
  }
  int32_t result = endpoint->AwaitReply(session, 0);
  if (result == 0) {
    // The answer came first: the call was carried out.
    ReleaseStopSignals(EAnswered);
    raise(signal);
    return result;
  }
  interruption = signal;
  ::signal(SIGPIPE, SIG_IGN);  // a reader of the output that went with the signal
  return result;
}

// The stop signal that came (0: the answer may be there, or the time is up).
int CInterruptibleEndpoint::WaitForAnswerOrStop(MVarnixSession* session, int64_t deadline) {
  int replies = endpoint->ReplyDescriptor();  // open before the first test: no answer slips by
  sigset_t waitMask;
  sigprocmask(SIG_BLOCK, nullptr, &waitMask);
  for (int signal : KStopSignals)
    if (sigismember(&gStopMask, signal)) sigdelset(&waitMask, signal);
  gCaught = 0;
  bool test = true;
  for (;;) {
    if (test && endpoint->IsReplyReady(session) != 0) return 0;
    int32_t left = MillisecondsLeft(deadline);
    if (left == 0) return 0;
    // Without a descriptor the answer is looked for every 100 ms.
    int32_t slice = replies < 0 && (left < 0 || left > KFallbackIntervalMs) ? KFallbackIntervalMs : left;
    struct timespec timeout = {slice / 1000, static_cast<long>(slice % 1000) * 1000000L};
    struct pollfd entry = {replies, POLLIN, 0};
    int ready = ppoll(&entry, replies >= 0 ? 1 : 0, slice < 0 ? nullptr : &timeout, &waitMask);
    if (gCaught != 0) return gCaught;
    if (ready < 0 && errno != EINTR) return 0;  // cannot wait: the runtime decides now
    test = replies < 0 || (ready > 0 && endpoint->AcknowledgeReplies() != 0);
  }
}

CInterruptibleEndpoint* CreateInterruptibleEndpoint(const char* localName, const char* peerName) {
  MVarnixCommunicationLayerInterface* fileLayer = CreateFileLayer(localName, peerName, -1);
  if (fileLayer == nullptr) return nullptr;
  CInterruptibleEndpoint* endpoint = new CInterruptibleEndpoint(fileLayer);
  if (endpoint == nullptr) delete fileLayer;
  return endpoint;
}

void EndInterrupted(int signal, const std::string& call) {
  fflush(stdout);
  fprintf(stderr, "varnix-call: interrupted by %s while waiting for the reply to %s; the request is withdrawn\n",
          SignalName(signal), call.c_str());
  fflush(stderr);
  EndBy(signal);
}

}  // namespace calltool
}  // namespace varnix
