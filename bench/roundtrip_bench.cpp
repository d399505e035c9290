// The message round trip: one client process, and four at once, calling a
// navigation server.
//
//   "Message round trip, N client(s)"   the runtime against varnix-navsim,
//       beside the same exchange with the 100 ms polling of the early
//       protocol ("system calls"), on the scratch directory: time per round
//       (every client makes one call), calls per second, CPU time and heap
//       allocations per call.
//   "Message round trip on <fs>, N client(s)"   the runtime against
//       varnix-navsim, beside the floor: the same exchange in plain C on
//       both sides, woken by the kernel (support/plain_exchange.h), on
//       tmpfs (/dev/shm, as the device's run-time directory) and on the
//       scratch directory's disk: the median time of one call, and calls
//       per second.
//
// Every iteration starts the client processes afresh; each makes its calls
// one after the other and reports its CPU time, allocation counts and the
// time of every call through a pipe.

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/alloc_counter.h"
#include "support/bench_support.h"
#include "support/round_trip_clients.h"
#include "support/server_process.h"

namespace varnix {
namespace bench {
namespace {

// One server per kind and base directory, started at first use and warmed
// up with one call.
CServerProcess& Server(const std::string& kind, const std::string& base) {
  static std::map<std::string, std::unique_ptr<CServerProcess>> servers;
  std::unique_ptr<CServerProcess>& server = servers[kind + "\n" + base];
  if (!server) {
    server.reset(new CServerProcess(kind, base));
    // The first answer waits for the server to start.
    std::string client = kind == KPlainServer ? KFloorClient : KRuntimeClient;
    if (!MakeClient(client, server->RunDirectory())->Call()) Fail("no answer from " + kind);
  }
  server->UseRoot();
  return *server;
}

struct TClientReport {
  double cpuNs;
  double heapCalls;
  double seamCalls;
  double failures;
  double polls;
};

double CpuNs() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e9 +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e3);
}

double WallNs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

bool WriteAll(int fd, const void* bytes, size_t size) {
  const char* p = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* bytes, size_t size) {
  char* p = static_cast<char*>(bytes);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// In the child: the calls, then the report and the time of every call.
[[noreturn]] void RunClient(const std::string& kind, const std::string& runDirectory, long calls, int report) {
  std::unique_ptr<MRoundTripClient> client = MakeClient(kind, runDirectory);
  TClientReport r = {0, 0, 0, 0, 0};
  std::vector<double> times(static_cast<size_t>(calls));
  {
    CCountRuntimeAllocations counting;
    uint64_t heap = AllHeapCalls();
    uint64_t seam = RuntimeHeapCalls();
    double cpu = CpuNs();
    for (long i = 0; i < calls; ++i) {
      double start = WallNs();
      if (!client->Call()) ++r.failures;
      times[static_cast<size_t>(i)] = WallNs() - start;
    }
    r.cpuNs = CpuNs() - cpu;
    r.heapCalls = static_cast<double>(AllHeapCalls() - heap);
    r.seamCalls = static_cast<double>(RuntimeHeapCalls() - seam);
    r.polls = static_cast<double>(client->Polls());
  }
  bool sent = WriteAll(report, &r, sizeof r) && WriteAll(report, times.data(), times.size() * sizeof(double));
  _exit(sent ? 0 : 1);
}

struct TRoundTrip {
  double wallNs = 0;
  double calls = 0;
  TClientReport sum = {0, 0, 0, 0, 0};
  std::vector<double> times;
  bool allReported = true;
};

// Starts the clients at once, each with a pipe of its own, and gathers
// their reports.
TRoundTrip RunClients(const std::string& kind, const std::string& runDirectory, int clients, long callsPerClient) {
  TRoundTrip trip;
  std::vector<std::pair<pid_t, int>> children;
  double start = WallNs();
  for (int c = 0; c < clients; ++c) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) Fail("pipe");
    pid_t pid = fork();
    if (pid < 0) Fail("fork");
    if (pid == 0) {
      close(pipeFds[0]);
      RunClient(kind, runDirectory, callsPerClient, pipeFds[1]);
    }
    close(pipeFds[1]);
    children.push_back({pid, pipeFds[0]});
  }
  for (const auto& child : children) {
    TClientReport r;
    std::vector<double> times(static_cast<size_t>(callsPerClient));
    bool read = ReadAll(child.second, &r, sizeof r) && ReadAll(child.second, times.data(), times.size() * sizeof(double));
    close(child.second);
    waitpid(child.first, nullptr, 0);
    if (!read) {
      trip.allReported = false;
      continue;
    }
    trip.sum.cpuNs += r.cpuNs;
    trip.sum.heapCalls += r.heapCalls;
    trip.sum.seamCalls += r.seamCalls;
    trip.sum.failures += r.failures;
    trip.sum.polls += r.polls;
    trip.times.insert(trip.times.end(), times.begin(), times.end());
  }
  trip.wallNs = WallNs() - start;
  trip.calls = static_cast<double>(callsPerClient * clients);
  return trip;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The early comparison: the runtime against the 100 ms polling exchange,
// both calling varnix-navsim on the scratch directory.
void RoundTrip(benchmark::State& state, const std::string& kind, int clients) {
  CServerProcess& navsim = Server(KNavsimServer, "");
  long callsPerClient = Scaled(clients == 1 ? 30 : 15, 1);
  TRoundTrip total;
  for (auto _ : state) {
    TRoundTrip trip = RunClients(kind, navsim.RunDirectory(), clients, callsPerClient);
    // The time of one round: every client makes one call.
    state.SetIterationTime(trip.wallNs / 1e9 / static_cast<double>(callsPerClient));
    if (!trip.allReported) state.SkipWithError("a client did not report");
    total.wallNs += trip.wallNs;
    total.calls += trip.calls;
    total.sum.cpuNs += trip.sum.cpuNs;
    total.sum.heapCalls += trip.sum.heapCalls;
    total.sum.seamCalls += trip.sum.seamCalls;
    total.sum.failures += trip.sum.failures;
    total.sum.polls += trip.sum.polls;
  }
  if (total.sum.failures > 0) state.SkipWithError("a call got no answer or a failure code");
  state.counters["calls per second"] = total.calls / (total.wallNs / 1e9);
  state.counters["100 ms polls per call"] = total.sum.polls / total.calls;
  state.counters["CPU time per call ns"] = total.sum.cpuNs / total.calls;
  state.counters["heap allocations per call"] = total.sum.heapCalls / total.calls;
  if (kind == KRuntimeClient) state.counters["of which through the OS seam"] = total.sum.seamCalls / total.calls;
}

// Against the floor: the median time of one call, and calls per second. The
// floor's client calls the floor's server; the runtime's clients call
// varnix-navsim, or the floor's server to tell the client's share from the
// server's.
void RoundTripAgainstFloor(benchmark::State& state, const std::string& client, const std::string& serverKind,
                           const std::string& base, int clients) {
  CServerProcess& server = Server(serverKind, base);
  long callsPerClient = Scaled(clients == 1 ? 2000 : 500, 2);
  TRoundTrip trip;
  for (auto _ : state) {
    trip = RunClients(client, server.RunDirectory(), clients, callsPerClient);
    state.SetIterationTime(Median(trip.times) / 1e9);
    if (!trip.allReported) state.SkipWithError("a client did not report");
  }
  if (trip.sum.failures > 0) state.SkipWithError("a call got no answer or a failure code");
  state.counters["calls per second"] = trip.calls / (trip.wallNs / 1e9);
  state.counters["CPU time per call ns"] = trip.sum.cpuNs / trip.calls;
}

std::string ClientsText(int clients) {
  return std::to_string(clients) + (clients == 1 ? " client" : " clients");
}

void Register() {
  for (int clients : {1, 4}) {
    std::string operation = "Message round trip, " + ClientsText(clients);
    for (const char* kind : {KRuntimeClient, KPlainClient}) {
      std::string k = kind;
      benchmark::RegisterBenchmark((operation + "/" + k).c_str(),
                                   [k, clients](benchmark::State& s) { RoundTrip(s, k, clients); })
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  const char* tmp = getenv("TMPDIR");
  std::string scratch = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
  const std::pair<std::string, std::string> places[] = {{"/dev/shm", "tmpfs"},
                                                        {scratch, FileSystemType(scratch) + " (" + scratch + ")"}};
  for (const auto& place : places) {
    if (access(place.first.c_str(), W_OK) != 0) continue;
    std::string base = place.first;
    bool tmpfs = place.second == "tmpfs";
    struct TVariant {
      std::string what;     // "" for the plain comparison
      std::string client;   // of the runtime's side
      std::string server;
    };
    std::vector<TVariant> variants = {{"", KRuntimeClient, KNavsimServer}};
    if (tmpfs) {
      variants.push_back({", a deadline on every call", KRuntimeDeadlineClient, KNavsimServer});
      variants.push_back({", the runtime's client against the plain C server", KRuntimeClient, KPlainServer});
    }
    for (int clients : {1, 4}) {
      for (const TVariant& variant : variants) {
        std::string operation =
            "Message round trip on " + place.second + ", " + ClientsText(clients) + ", median" + variant.what;
        for (bool floor : {false, true}) {
          std::string client = floor ? KFloorClient : variant.client;
          std::string server = floor ? KPlainServer : variant.server;
          benchmark::RegisterBenchmark((operation + "/" + (floor ? "floor: plain C, inotify" : KRuntimeClient)).c_str(),
                                       [client, server, base, clients](benchmark::State& s) {
                                         RoundTripAgainstFloor(s, client, server, base, clients);
                                       })
              ->Iterations(1)
              ->UseManualTime()
              ->Unit(benchmark::kMicrosecond);
        }
      }
    }
  }
}

const bool gRegistered = (Register(), true);

}  // namespace
}  // namespace bench
}  // namespace varnix
