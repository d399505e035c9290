// Sides of the exchange that wait with nothing to do: how often the kernel
// wakes them, and what they cost, beside the ways of waiting they replace.
//
//   varnix_bench_idle [--table=FILE]
//
// Each waiting side runs as a process of its own in a scratch root on
// tmpfs; its wake-ups are its context switches (voluntary and not, from
// /proc/PID/status) over a quiet interval, its CPU time that of
// /proc/PID/stat.
//   varnix-navsim             waiting for calls on its directory watch
//   pump every 2 ms           ProcessIncomingCalls and a 2 ms pause in a
//                             loop, as varnix-navsim waited before
//   pump on the fallback      CIncomingCallWatch where the kernel cannot
//                             watch (inotify fails through the OS seam)
//   client waiting            a client in WaitForReply on a server that does
//                             not answer, watching, and on the fallback
//   card watch                CCardWatch waiting while a neighbour writes a
//                             file on the card every 10 ms, beside an
//                             application that looks at the card's directory
//                             every 100 ms

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/host_root.h"
#include "base/os.h"
#include "base/path_operations.h"
#include "base/stream_file.h"
#include "messaging/endpoint.h"
#include "messaging/incoming_calls.h"
#include "storage/card_watch.h"
#include "support/bench_support.h"
#include "support/bench_table.h"
#include "support/round_trip_clients.h"
#include "support/server_process.h"

namespace varnix {
namespace bench {
namespace {

const char KStaleFiles[] = "2,000 stale files for others";

struct TSample {
  double switches = 0;
  double cpuNs = 0;
};

TSample Sample(pid_t pid) {
  TSample sample;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
      sample.switches += atof(line.substr(line.find(':') + 1).c_str());
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command's closing parenthesis: state is field 3, utime
  // field 14 and stime field 15.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int n = 3; fields >> field; ++n)
    if (n == 14 || n == 15) ticks += atof(field.c_str());
  sample.cpuNs = ticks * 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
  return sample;
}

void SleepSeconds(double seconds) {
  struct timespec pause = {static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<long>(seconds)) * 1e9)};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// Wake-ups and CPU time per second of a process over the quiet interval.
TSample PerSecond(pid_t pid, double seconds) {
  TSample before = Sample(pid);
  SleepSeconds(seconds);
  TSample after = Sample(pid);
  return {(after.switches - before.switches) / seconds, (after.cpuNs - before.cpuNs) / seconds};
}

class CNoCalls : public MIncomingCallHandler {
 public:
  void HandleCall(MVarnixCommunicationLayerInterface*, MVarnixSession*) override {}
};

int NoWatch(int) {
  errno = EMFILE;
  return -1;
}

// A child process that waits as told until it is killed.
enum TWaiter { EPumpEvery2Ms, EPumpOnFallback, EClientWatching, EClientOnFallback, ECardWatch, ECardLooks, ECardWriter };

pid_t StartWaiter(TWaiter waiter) {
  pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid != 0) return pid;
  if (waiter == EPumpOnFallback || waiter == EClientOnFallback) os::gOsCurrent.InotifyInit1 = &NoWatch;
  CNoCalls handler;
  switch (waiter) {
    case EPumpEvery2Ms:
      for (;;) {
        ProcessIncomingCalls("IdleServer", &handler);
        usleep(2000);
      }
    case EPumpOnFallback: {
      CIncomingCallWatch calls("IdleServer");
      for (;;) {
        calls.HandleCalls(&handler);
        calls.Wait(KWaitForever);
      }
    }
    case ECardWatch: {
      CCardWatch card;
      card.Open();
      for (;;) card.Wait(KWaitForever);
    }
    case ECardLooks: {
      CPathString card;
      LocationPath(card, ELocationCard);
      for (;;) {
        DirectoryExists(card);
        usleep(100000);
      }
    }
    case ECardWriter: {
      CPathString path;
      RootedPath(path, "/mnt/sdcard/neighbour.log");
      for (;;) {
        CStreamFile file;
        if (file.OpenWrite(path, nullptr, 0) == 0) file.WriteLine("a row");
        file.Close();
        usleep(10000);
      }
    }
    case EClientWatching:
    case EClientOnFallback: {
      MVarnixCommunicationLayerInterface* endpoint = CreateFileLayer("idleclient", "NobodyThere", -1);
      endpoint->NewRequest();
      endpoint->AddArgument("Ping");
      endpoint->WaitForReply(endpoint->Send());
      _exit(1);
    }
  }
  _exit(1);
}

void Stop(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

void WriteStaleFiles(const std::string& runDirectory, int count) {
  for (int i = 1; i <= count / 2; ++i) {
    std::string name = runDirectory + "someone.OtherApp.4242." + std::to_string(i);
    std::ofstream(name + ".message") << "Ping|";
    std::ofstream(name + ".finished") << "finish";
  }
}

}  // namespace
}  // namespace bench
}  // namespace varnix

int main(int argc, char** argv) {
  using namespace varnix::bench;
  std::string table;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--table=", 8) == 0)
      table = argv[i] + 8;
    else
      Fail("usage: varnix_bench_idle [--table=FILE]");
  }
  const double seconds = SmokeRun() ? 0.2 : 3.0;
  FILE* out = OpenTable(table);

  CServerProcess navsim(KNavsimServer, "/dev/shm");
  if (!MakeClient(KRuntimeClient, navsim.RunDirectory())->Call()) Fail("no answer from varnix-navsim");
  pid_t every2ms = StartWaiter(EPumpEvery2Ms);
  pid_t pumpFallback = StartWaiter(EPumpOnFallback);
  SleepSeconds(0.2);  // all of them started and settled
  TSample navsimIdle = PerSecond(navsim.Pid(), seconds);
  TSample every2msIdle = PerSecond(every2ms, seconds);
  TSample fallbackIdle = PerSecond(pumpFallback, seconds);
  printf("idle, wake-ups per second: varnix-navsim %.2f, pump every 2 ms %.1f, pump on the fallback %.1f\n",
         navsimIdle.switches, every2msIdle.switches, fallbackIdle.switches);
  WriteRow(out, {"Idle varnix-navsim: wake-ups per second", ERowKind::ECount, navsimIdle.switches,
                 "pump every 2 ms (before)", every2msIdle.switches});
  WriteRow(out, {"Idle pump on the 100 ms fallback (no watch): wake-ups per second", ERowKind::ECount,
                 fallbackIdle.switches, "pump every 2 ms (before)", every2msIdle.switches});

  pid_t cardWatch = StartWaiter(ECardWatch);
  pid_t cardLooks = StartWaiter(ECardLooks);
  pid_t cardWriter = StartWaiter(ECardWriter);
  SleepSeconds(0.2);
  TSample cardWatchIdle = PerSecond(cardWatch, seconds);
  TSample cardLooksIdle = PerSecond(cardLooks, seconds);
  printf("card unchanged, a file written on it every 10 ms, wake-ups per second: card watch %.2f, a look every 100 ms %.1f\n",
         cardWatchIdle.switches, cardLooksIdle.switches);
  WriteRow(out, {"Card watch, card unchanged and written every 10 ms: wake-ups per second", ERowKind::ECount,
                 cardWatchIdle.switches, "a look at the card every 100 ms (before)", cardLooksIdle.switches});
  Stop(cardWatch);
  Stop(cardLooks);
  Stop(cardWriter);

  WriteStaleFiles(navsim.RunDirectory(), 2000);
  SleepSeconds(0.5);  // the reports of the new files are read
  TSample navsimStale = PerSecond(navsim.Pid(), seconds);
  TSample every2msStale = PerSecond(every2ms, seconds);
  printf("idle with %s, CPU time per second: varnix-navsim %.0f ns, pump every 2 ms %.0f ns\n", KStaleFiles,
         navsimStale.cpuNs, every2msStale.cpuNs);
  WriteRow(out, {std::string("Idle varnix-navsim, ") + KStaleFiles + ": CPU time per second", ERowKind::ETime,
                 navsimStale.cpuNs, "pump every 2 ms (before)", every2msStale.cpuNs});
  Stop(every2ms);
  Stop(pumpFallback);

  pid_t watching = StartWaiter(EClientWatching);
  pid_t polling = StartWaiter(EClientOnFallback);
  SleepSeconds(0.2);
  TSample watchingIdle = PerSecond(watching, seconds);
  TSample pollingIdle = PerSecond(polling, seconds);
  printf("client waiting for a reply, wake-ups per second: watching %.2f, on the fallback %.1f\n",
         watchingIdle.switches, pollingIdle.switches);
  WriteRow(out, {"Client waiting for a reply: wake-ups per second", ERowKind::ECount, watchingIdle.switches,
                 "the 100 ms test (fallback)", pollingIdle.switches});
  Stop(watching);
  Stop(polling);
  CloseTable(out);
  return 0;
}
