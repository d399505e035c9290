// An application for the runner's tests: it tells on standard output where
// it runs and what it was given, writes one line on standard error,
// answers calls to its name, and ends on SIGTERM with a status of its
// choosing, after a pause of its choosing or never.
//
//   varnix_testing_application NAME STATUS [STOP_MS|ignore-term]
//
// It serves "Add A B" (answers 0 and the sum) and nothing else (-1). SIGUSR1
// makes it say "usr1".
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "varnix.h"

using namespace varnix;

namespace {

volatile sig_atomic_t gStop = 0, gUsr1 = 0;
void OnStop(int) { gStop = 1; }
void OnUsr1(int) { gUsr1 = 1; }

class CAdder : public MIncomingCallHandler {
 public:
  void HandleCall(MVarnixCommunicationLayerInterface* endpoint, MVarnixSession* session) override {
    MArguments* request = endpoint->arguments;
    bool add = request->Count() == 3 && strcmp(request->At(0), "Add") == 0;
    CInlineString<32> sum;
    if (add) sum.SetInt(TextToInt(request->At(1)) + TextToInt(request->At(2)));
    printf("call %s\n", request->Count() > 0 ? request->At(0) : "");
    fflush(stdout);
    endpoint->NewReply(session);
    endpoint->AddArgument(add ? "0" : "-1");
    if (add) endpoint->AddArgument(sum.Text());
    endpoint->Send();
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const char* stop = argc > 3 ? argv[3] : "0";
  signal(SIGTERM, strcmp(stop, "ignore-term") == 0 ? SIG_IGN : OnStop);
  signal(SIGUSR1, OnUsr1);
  char directory[512] = "";
  if (getcwd(directory, sizeof directory) == nullptr) directory[0] = 0;
  const char* value = getenv("KIT_VALUE");
  printf("args %d %s\ncwd %s\nenv %s\nroot %s\n", argc, argv[1], directory, value != nullptr ? value : "(none)",
         getenv("VARNIX_ROOT") != nullptr ? getenv("VARNIX_ROOT") : "(none)");
  fflush(stdout);
  fprintf(stderr, "%s: started\n", argv[1]);
  CAdder adder;
  CIncomingCallWatch calls(argv[1]);
  printf("serving %s\n", argv[1]);
  fflush(stdout);
  while (!gStop) {
    calls.HandleCalls(&adder);
    if (gUsr1) {
      gUsr1 = 0;
      printf("usr1\n");
      fflush(stdout);
    }
    calls.Wait(50);
  }
  printf("stopping\n");
  fflush(stdout);
  struct timespec pause = {atoi(stop) / 1000, (atoi(stop) % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
  printf("no line feed");
  return atoi(argv[2]);
}
