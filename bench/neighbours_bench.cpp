// What one application's traffic costs the others, and what ended processes
// leave behind, beside how it was before, in the same run:
//
//   varnix_bench_neighbours [--table=FILE]
//
//   idle endpoints   four client processes that have made their call and
//                    now wait on their reply descriptor in a poll loop,
//                    counting their wake-ups, while a fifth makes calls to
//                    varnix-navsim; beside four that wait on a directory
//                    watch that is never paused, as the reply descriptor
//                    was before
//   pump             a CIncomingCallWatch for a name nobody calls, woken by
//                    the same neighbour's calls (the kernel cannot watch for
//                    one name)
//   ended processes  30 clients killed while the navigator is stopped and 10
//                    that give up on calls a silent navigator took: the
//                    files they leave, and what is left once the next client
//                    of the same name has started (before, nothing removed
//                    them)

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "messaging/endpoint.h"
#include "messaging/incoming_calls.h"
#include "messaging/navigator_calls.h"
#include "messaging/run_directory_watch.h"
#include "support/bench_support.h"
#include "support/bench_table.h"
#include "support/round_trip_clients.h"
#include "support/server_process.h"

namespace varnix {
namespace bench {
namespace {

const char KServer[] = "VarnixNavigationServer";

class CNoCalls : public MIncomingCallHandler {
 public:
  void HandleCall(MVarnixCommunicationLayerInterface*, MVarnixSession*) override {}
};

enum TIdle { EReplyDescriptor, EWatchNeverPaused, EPumpOfAnotherName };

// A waiting process that says on readyPipe when it has made its call and
// waits, counts the wake-ups of its descriptor until SIGTERM, then writes
// the count to `report` (-1 when its call failed).
pid_t StartIdle(TIdle kind, int readyPipe, int report) {
  pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid != 0) return pid;
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, nullptr);
  std::string name = "idle" + std::to_string(getpid());
  MVarnixCommunicationLayerInterface* endpoint = CreateFileLayer(name.c_str(), KServer, -1);
  TCallContext context = {endpoint, {0}};
  int32_t error;
  TCurrentPosition position;
  if (GetCurrentPositionV01(&context, &error, &position) != 0) {  // one call made, none outstanding
    long failed = -1;
    ssize_t written = write(report, &failed, sizeof failed);
    _exit(written == sizeof failed ? 1 : 2);
  }
  CRunDirectoryWatch before;
  CIncomingCallWatch pump("nobodycalls");
  CNoCalls handler;
  int fd = kind == EReplyDescriptor ? endpoint->ReplyDescriptor()
           : kind == EWatchNeverPaused ? (before.Open(), before.Descriptor())
                                       : pump.Descriptor();
  if (write(readyPipe, "r", 1) != 1) _exit(1);
  long wakeUps = 0;
  for (;;) {
    struct pollfd entry = {fd, POLLIN, 0};
    int ready = poll(&entry, 1, 50);
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGTERM)) break;
    if (ready <= 0) continue;
    ++wakeUps;
    if (kind == EReplyDescriptor) endpoint->AcknowledgeReplies();
    if (kind == EWatchNeverPaused)
      while (before.NextName() != nullptr) {
      }
    if (kind == EPumpOfAnotherName) pump.HandleCalls(&handler);
  }
  ssize_t written = write(report, &wakeUps, sizeof wakeUps);
  _exit(written == sizeof wakeUps ? 0 : 1);
}

// Reads one long from fd within 30 s.
bool ReadBounded(int fd, void* value, size_t size) {
  struct pollfd entry = {fd, POLLIN, 0};
  return poll(&entry, 1, 30000) == 1 && read(fd, value, size) == static_cast<ssize_t>(size);
}

// Wake-ups per neighbour's call of a group of waiting processes.
double WakeUpsPerCall(TIdle kind, int processes, long calls, const std::string& runDirectory) {
  int report[2], ready[2];
  if (pipe(report) != 0 || pipe(ready) != 0) Fail("pipe");
  std::vector<pid_t> idle;
  for (int i = 0; i < processes; ++i) idle.push_back(StartIdle(kind, ready[1], report[1]));
  // Each has made its call and waits (its endpoint's files gone) before the
  // neighbour calls, and before a SIGTERM could find it not yet counting.
  for (int i = 0; i < processes; ++i) {
    char byte;
    if (!ReadBounded(ready[0], &byte, 1)) {
      long failed = 0;
      if (ReadBounded(report[0], &failed, sizeof failed) && failed < 0) Fail("an idle process's call failed");
      Fail("an idle process did not get ready");
    }
  }
  auto neighbour = MakeClient(KRuntimeClient, runDirectory);
  for (long i = 0; i < calls; ++i)
    if (!neighbour->Call()) Fail("the neighbour's call failed");
  long total = 0;
  for (pid_t pid : idle) {
    kill(pid, SIGTERM);
    long count = 0;
    if (!ReadBounded(report[0], &count, sizeof count)) Fail("an idle process did not report");
    if (count < 0) Fail("an idle process's call failed");
    total += count;
    waitpid(pid, nullptr, 0);
  }
  for (int fd : {report[0], report[1], ready[0], ready[1]}) close(fd);
  return static_cast<double>(total) / processes / calls;
}

int CountFiles(const std::string& directory) {
  int count = 0;
  DIR* listing = opendir(directory.c_str());
  for (struct dirent* entry = listing ? readdir(listing) : nullptr; entry != nullptr; entry = readdir(listing))
    if (entry->d_name[0] != '.') ++count;
  if (listing != nullptr) closedir(listing);
  return count;
}

// Takes the request of the client in process pid and never answers: a
// navigator that hangs.
void TakeRequest(const std::string& runDirectory, pid_t pid) {
  std::string name = runDirectory + "client." + KServer + "." + std::to_string(pid) + ".1.";
  unlink((name + "finished").c_str());
  unlink((name + "message").c_str());
}

// A client "client" in a process of its own: sends one call, then is killed
// or gives up after 300 ms. With a silent navigator the bench takes the
// request first. Its endpoint is made for its process id given as a number,
// which leaves out the clean-up at the start, so that the clients leave
// behind what every client left before there was one.
void EndedClient(bool killed, const std::string& runDirectory) {
  int ready[2];
  if (pipe(ready) != 0) Fail("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    MVarnixCommunicationLayerInterface* endpoint = CreateFileLayer("client", KServer, getpid());
    endpoint->SetReplyTimeout(300);
    TCallContext context = {endpoint, {0}};
    MVarnixSession* session = SendGetCurrentPositionV01(&context);
    char sent = 1;
    if (write(ready[1], &sent, 1) != 1) _exit(1);
    if (killed) pause();
    int32_t error;
    TCurrentPosition position;
    ReceiveGetCurrentPositionV01(&context, session, &error, &position);
    _exit(0);  // without deleting the endpoint
  }
  char sent;
  if (read(ready[0], &sent, 1) != 1) Fail("a client did not send");
  if (killed) kill(pid, SIGKILL);
  else TakeRequest(runDirectory, pid);
  waitpid(pid, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
}  // namespace bench
}  // namespace varnix

int main(int argc, char** argv) {
  using namespace varnix;
  using namespace varnix::bench;
  std::string table;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--table=", 8) == 0)
      table = argv[i] + 8;
    else
      Fail("usage: varnix_bench_neighbours [--table=FILE]");
  }
  FILE* out = OpenTable(table);
  const long calls = Scaled(300, 20);
  {
    CServerProcess navsim(KNavsimServer, "/dev/shm");
    if (!MakeClient(KRuntimeClient, navsim.RunDirectory())->Call()) Fail("no answer from varnix-navsim");
    double after = WakeUpsPerCall(EReplyDescriptor, 4, calls, navsim.RunDirectory());
    double before = WakeUpsPerCall(EWatchNeverPaused, 4, calls, navsim.RunDirectory());
    double pump = WakeUpsPerCall(EPumpOfAnotherName, 1, calls, navsim.RunDirectory());
    printf("idle endpoints, wake-ups per neighbour's call: %.3f (never paused, before: %.3f); pump of another "
           "name: %.3f\n",
           after, before, pump);
    fflush(stdout);
    WriteRow(out, {"Idle endpoint (reply descriptor, no call outstanding): wake-ups per neighbour's call",
                   ERowKind::ECount, after, "watch never paused (before)", before});
    WriteRow(out, {"Incoming-call descriptor of a name nobody calls: wake-ups per neighbour's call",
                   ERowKind::ECount, pump, "", 0});
  }
  {
    CScratchDir scratch("neighbours");
    // The navigator stopped: a server process that is not there.
    CServerProcess silent(KPlainServer, scratch.Path());
    kill(silent.Pid(), SIGSTOP);
    const int killed = static_cast<int>(Scaled(30, 3)), gaveUp = static_cast<int>(Scaled(10, 2));
    for (int i = 0; i < killed; ++i) EndedClient(true, silent.RunDirectory());
    for (int i = 0; i < gaveUp; ++i) EndedClient(false, silent.RunDirectory());
    int left = CountFiles(silent.RunDirectory());
    MVarnixCommunicationLayerInterface* next = CreateFileLayer("client", KServer, -1);
    int afterNext = CountFiles(silent.RunDirectory());
    delete next;
    kill(silent.Pid(), SIGCONT);
    printf("files left by %d killed and %d clients that gave up: %d; once the next client started: %d\n", killed,
           gaveUp, left, afterNext);
    fflush(stdout);
    WriteRow(out, {"Files left by " + std::to_string(killed) + " killed clients and " + std::to_string(gaveUp) +
                       " that gave up, once the next client of the name started",
                   ERowKind::ECount, static_cast<double>(afterNext), "nothing removes them (before)",
                   static_cast<double>(left)});
  }
  CloseTable(out);
  return 0;
}
