// Positions for many clients at once: varnix-positiond with 1, 8 and 64
// position streams, beside the floor (one process that reads the FIFO and
// decodes it with the same NMEA reader), the relay floor (the same reader
// handing each client a few bytes on a socket of its own), the wake floor
// (the same reader waking every client with one futex call) and, when it is installed, Debian's
// gpsd reading the same FIFO with its clients on its socket in watch mode
// (a black box: only its command line and its JSON are used).
//
//   varnix_bench_positiond [--epochs N] [--rate HZ] [--clients LIST] [--no-gpsd] [--table FILE]
//
// Each run writes N epochs (an RMC and a GGA sentence, one write each) at
// HZ into the FIFO, after three that are not measured. Each client stamps
// each fix with CLOCK_MONOTONIC when it has it; the latency is that stamp
// less the time just before the epoch's write. CPU is the service's and
// the clients' user and system time (the floor's own), per fix per client.
// Every client must get every fix: the run says how many were missed.

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "gps/nmea_reader.h"
#include "gps/position_stream.h"
#include "support/bench_support.h"
#include "support/bench_table.h"

namespace varnix {
namespace bench {
namespace {

const int KWarmUp = 3;
const int KMaxClients = 64;
const int KMaxEpochs = 4000;

double NowNs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

std::string Sentence(const std::string& body) {
  unsigned sum = 0;
  for (char ch : body) sum ^= static_cast<unsigned char>(ch);
  char tail[8];
  snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

// Epoch n: 10:00:00.000 plus n tenths of a second.
std::string Epoch(int n) {
  char time[32];
  int seconds = n / 10;
  snprintf(time, sizeof time, "10%02d%02d.%d00", (seconds / 60) % 60, seconds % 60, n % 10);
  char latitude[32];
  snprintf(latitude, sizeof latitude, "5205.%04d", n % 10000);
  return Sentence(std::string("GPRMC,") + time + ",A," + latitude + ",N,00507.2000,E,27.0,90.0,131226,,,A") +
         Sentence(std::string("GPGGA,") + time + "," + latitude + ",N,00507.2000,E,1,08,0.9,10.0,M,47.0,M,,");
}

int EpochOf(int minute, int second, int millisecond) { return ((minute * 60 + second) * 1000 + millisecond) / 100; }

// What the processes share: the epochs' write times and each client's
// stamps, in memory mapped before the fork.
struct TShared {
  int ready;
  int stop;
  double written[KMaxEpochs];
  double got[KMaxClients][KMaxEpochs];
};

struct TResult {
  std::vector<double> latencies;
  double cpuNs = 0;
  double serverCpuNs = 0;  // of cpuNs, the server's own
  long fixes = 0;
  long missed = 0;
  bool ran = false;
};

double CpuNs(const struct rusage& usage) {
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e9 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e3;
}

double Reap(pid_t pid) {
  int status;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return 0;
  return CpuNs(usage);
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

class CRun {
 public:
  CRun(int epochs, double rate) : epochs_(epochs), rate_(rate), scratch_("positiond") {
    void* shared = mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) Fail("mmap");
    shared_ = static_cast<TShared*>(shared);
    mkdir((scratch_.Path() + "/var").c_str(), 0755);
    mkdir((scratch_.Path() + "/var/run").c_str(), 0755);
    fifo_ = scratch_.Path() + "/var/run/gpsfeed";
    if (mkfifo(fifo_.c_str(), 0644) != 0) Fail("mkfifo");
    setenv("VARNIX_ROOT", scratch_.Path().c_str(), 1);
  }
  ~CRun() {
    if (feed_ >= 0) close(feed_);
    munmap(shared_, sizeof(TShared));
  }

  const std::string& Fifo() const { return fifo_; }
  const std::string& Root() const { return scratch_.Path(); }
  TShared* Shared() { return shared_; }

  bool WaitReady(int clients, int timeoutMs) {
    for (int waited = 0; __atomic_load_n(&shared_->ready, __ATOMIC_ACQUIRE) < clients; ++waited) {
      if (waited > timeoutMs) return false;
      usleep(1000);
    }
    return true;
  }

  // The epochs, paced at the rate; the warm-up ones first. The FIFO is
  // opened for writing only once its reader has it (gpsd will not open a
  // device that another process holds).
  void Write() {
    for (int tries = 0; feed_ < 0 && tries < 10000; ++tries) {
      feed_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (feed_ < 0) usleep(1000);
    }
    if (feed_ < 0 || fcntl(feed_, F_SETFL, 0) != 0) Fail("no reader opened the feed");
    double period = 1e9 / rate_;
    double next = NowNs();
    for (int n = 0; n < KWarmUp + epochs_; ++n) {
      std::string epoch = Epoch(n);
      while (NowNs() < next) {
        double left = next - NowNs();
        if (left > 0) usleep(static_cast<useconds_t>(left / 1000));
      }
      shared_->written[n] = NowNs();
      if (write(feed_, epoch.data(), epoch.size()) != static_cast<ssize_t>(epoch.size())) {
        // The reader closed the FIFO (gpsd does, now and then): the epoch
        // is lost, the next goes to the reader when it opens it again.
        close(feed_);
        feed_ = -1;
        for (int tries = 0; feed_ < 0 && tries < 2000; ++tries) {
          feed_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (feed_ < 0) usleep(1000);
        }
        if (feed_ < 0 || fcntl(feed_, F_SETFL, 0) != 0) Fail("the feed's reader has gone");
        ++reopened_;
      }
      next += period;
    }
  }

  // Writes the epochs once `clients` are ready, gives them half a second
  // (clients that have every fix end by themselves; the rest are told to
  // stop), reaps them and then the server (SIGTERM first when terminate;
  // -1 for none) and counts what each client got.
  TResult Measure(int clients, const std::vector<pid_t>& children, pid_t server, bool terminate,
                  const char* notReady) {
    if (!WaitReady(clients, 20000)) Fail(notReady);
    Write();
    usleep(500000);
    __atomic_store_n(&shared_->stop, 1, __ATOMIC_RELEASE);
    TResult result;
    for (pid_t child : children) result.cpuNs += Reap(child);
    if (server > 0) {
      if (terminate) kill(server, SIGTERM);
      result.serverCpuNs = Reap(server);
      result.cpuNs += result.serverCpuNs;
    }
    Collect(clients, &result);
    return result;
  }

  void Collect(int clients, TResult* result) {
    result->ran = true;
    for (int c = 0; c < clients; ++c) {
      for (int n = KWarmUp; n < KWarmUp + epochs_; ++n) {
        if (shared_->got[c][n] > 0) {
          result->latencies.push_back(shared_->got[c][n] - shared_->written[n]);
          ++result->fixes;
        } else {
          ++result->missed;
        }
      }
    }
  }

  int Last() const { return KWarmUp + epochs_ - 1; }
  int Reopened() const { return reopened_; }

 private:
  int epochs_;
  double rate_;
  CScratchDir scratch_;
  TShared* shared_;
  std::string fifo_;
  int feed_ = -1;
  int reopened_ = 0;
};

pid_t StartProgram(const std::vector<std::string>& words, int readyFd) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (readyFd >= 0) dup2(readyFd, 9);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

void WaitReadyLine(int fd) {
  struct pollfd ready = {fd, POLLIN, 0};
  char line[512];
  if (poll(&ready, 1, 10000) <= 0 || read(fd, line, sizeof line) <= 0) Fail("varnix-positiond did not start");
}

// Children end when they have the last epoch or when told to stop.
pid_t Fork(const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  return pid;
}

TResult RunService(int clients, int epochs, double rate) {
  CRun run(epochs, rate);
  TShared* shared = run.Shared();
  int ready[2];
  if (pipe(ready) != 0) Fail("pipe");
  pid_t service = StartProgram({ProgramDir() + "/varnix-positiond", "--ready-fd", "9"}, ready[1]);
  close(ready[1]);
  WaitReadyLine(ready[0]);
  close(ready[0]);
  std::vector<pid_t> children;
  for (int c = 0; c < clients; ++c) {
    children.push_back(Fork([&, c] {
      CPositionStream stream;
      if (stream.Open() != 0) return;
      while (stream.State() == EPositionNoService) stream.Wait(100);
      __atomic_add_fetch(&shared->ready, 1, __ATOMIC_RELEASE);
      for (;;) {
        TNmeaFix fix;
        uint32_t missed;
        while (stream.Read(&fix, &missed) == 1) {
          int n = EpochOf(fix.minute, fix.second, fix.millisecond);
          if (n >= 0 && n < KMaxEpochs) shared->got[c][n] = NowNs();
          if (n >= run.Last()) return;
        }
        if (__atomic_load_n(&shared->stop, __ATOMIC_ACQUIRE)) return;
        stream.Wait(200);
      }
    }));
  }
  return run.Measure(clients, children, service, true, "clients did not connect");
}

// The floors' reader: reads the feed and decodes it with the NMEA reader,
// handing each fix's epoch number to onFix, until the last epoch or until
// told to stop.
void ReadFeed(CRun& run, const std::function<void(int32_t epoch)>& onFix) {
  int fd = open(run.Fifo().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  CNmeaReader nmea;
  char bytes[4096];
  for (;;) {
    struct pollfd wait = {fd, POLLIN, 0};
    if (poll(&wait, 1, 200) <= 0) {
      if (__atomic_load_n(&run.Shared()->stop, __ATOMIC_ACQUIRE)) return;
      continue;
    }
    ssize_t n = read(fd, bytes, sizeof bytes);
    if (n <= 0) continue;
    size_t used = 0;
    TNmeaFix fix;
    while (used < static_cast<size_t>(n)) {
      used += nmea.Feed(bytes + used, static_cast<size_t>(n) - used);
      while (nmea.TakeFix(&fix)) {
        int32_t e = EpochOf(fix.minute, fix.second, fix.millisecond);
        onFix(e);
        if (e >= run.Last()) return;
      }
    }
  }
}

TResult RunFloor(int epochs, double rate) {
  CRun run(epochs, rate);
  TShared* shared = run.Shared();
  pid_t reader = Fork([&] {
    __atomic_add_fetch(&shared->ready, 1, __ATOMIC_RELEASE);
    ReadFeed(run, [&](int e) {
      if (e >= 0 && e < KMaxEpochs) shared->got[0][e] = NowNs();
    });
  });
  return run.Measure(1, {reader}, -1, false, "the floor did not start");
}

// The least a server between the feed and its clients can cost: one
// process reads the FIFO and decodes it with the same reader, as the floor,
// and hands each client the fix's epoch number (4 bytes) on a socket of
// its own; each client waits in poll and reads it. Every design that makes
// each client's descriptor readable for each fix pays these wake-ups.
TResult RunRelay(int clients, int epochs, double rate) {
  CRun run(epochs, rate);
  TShared* shared = run.Shared();
  std::vector<int> serverEnds;
  std::vector<pid_t> children;
  for (int c = 0; c < clients; ++c) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) Fail("socketpair");
    children.push_back(Fork([&, c] {
      for (int server : serverEnds) close(server);
      close(pair[0]);
      __atomic_add_fetch(&shared->ready, 1, __ATOMIC_RELEASE);
      for (;;) {
        struct pollfd wait = {pair[1], POLLIN, 0};
        if (poll(&wait, 1, 200) <= 0) {
          if (__atomic_load_n(&shared->stop, __ATOMIC_ACQUIRE)) return;
          continue;
        }
        int32_t e;
        if (recv(pair[1], &e, sizeof e, 0) != static_cast<ssize_t>(sizeof e)) return;
        if (e >= 0 && e < KMaxEpochs) shared->got[c][e] = NowNs();
        if (e >= run.Last()) return;
      }
    }));
    close(pair[1]);
    serverEnds.push_back(pair[0]);
  }
  pid_t server = Fork([&] {
    ReadFeed(run, [&](int32_t e) {
      for (int client : serverEnds) send(client, &e, sizeof e, MSG_DONTWAIT | MSG_NOSIGNAL);
    });
  });
  for (int end : serverEnds) close(end);
  return run.Measure(clients, children, server, false, "the relay's clients did not start");
}

// The least that waking each client for each fix can cost at all: the
// floor's process publishes the fix's number in shared memory and wakes
// every client with one futex call; each client sleeps in the futex and
// reads the number. No descriptor, no system call per client in the server:
// what is left is each client's wake-up itself.
TResult RunFutexFloor(int clients, int epochs, double rate) {
  CRun run(epochs, rate);
  TShared* shared = run.Shared();
  void* word = mmap(nullptr, sizeof(int32_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (word == MAP_FAILED) Fail("mmap");
  int32_t* latest = static_cast<int32_t*>(word);
  *latest = -1;
  std::vector<pid_t> children;
  for (int c = 0; c < clients; ++c) {
    children.push_back(Fork([&, c] {
      __atomic_add_fetch(&shared->ready, 1, __ATOMIC_RELEASE);
      int32_t seen = -1;
      for (;;) {
        struct timespec wait = {0, 200000000};
        syscall(SYS_futex, latest, FUTEX_WAIT, seen, &wait, nullptr, 0);
        int32_t e = __atomic_load_n(latest, __ATOMIC_ACQUIRE);
        if (e == seen) {
          if (__atomic_load_n(&shared->stop, __ATOMIC_ACQUIRE)) return;
          continue;
        }
        seen = e;
        if (e >= 0 && e < KMaxEpochs) shared->got[c][e] = NowNs();
        if (e >= run.Last()) return;
      }
    }));
  }
  pid_t server = Fork([&] {
    ReadFeed(run, [&](int32_t e) {
      __atomic_store_n(latest, e, __ATOMIC_RELEASE);
      syscall(SYS_futex, latest, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
    });
  });
  TResult result = run.Measure(clients, children, server, false, "the futex floor's clients did not start");
  munmap(word, sizeof(int32_t));
  return result;
}

// gpsd's TPV reports carry "time":"2026-12-13T10:MM:SS.mmmZ".
int EpochOfReport(const char* line) {
  const char* at = strstr(line, "\"time\":\"");
  if (!at || !strstr(line, "\"class\":\"TPV\"")) return -1;
  int hour, minute, second, millisecond;
  if (sscanf(at + 8 + 11, "%d:%d:%d.%d", &hour, &minute, &second, &millisecond) != 4) return -1;
  return EpochOf(minute, second, millisecond);
}

int ConnectTcp(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TResult RunGpsd(int clients, int epochs, double rate, int port) {
  TResult result;
  CRun run(epochs, rate);
  TShared* shared = run.Shared();
  std::string control = run.Root() + "/gpsd.sock";
  pid_t gpsd = StartProgram({"/usr/sbin/gpsd", "-N", "-n", "-b", "-S", std::to_string(port), "-F", control, run.Fifo()}, -1);
  int probe = -1;
  for (int tries = 0; tries < 500 && probe < 0; ++tries) {
    probe = ConnectTcp(port);
    if (probe < 0) usleep(10000);
  }
  if (probe < 0) {
    kill(gpsd, SIGKILL);
    Reap(gpsd);
    return result;  // not run
  }
  close(probe);
  std::vector<pid_t> children;
  for (int c = 0; c < clients; ++c) {
    children.push_back(Fork([&, c] {
      int fd = ConnectTcp(port);
      const char watch[] = "?WATCH={\"enable\":true,\"json\":true};\n";
      if (fd < 0 || write(fd, watch, sizeof watch - 1) < 0) return;
      __atomic_add_fetch(&shared->ready, 1, __ATOMIC_RELEASE);
      std::string pending;
      char bytes[8192];
      for (;;) {
        struct pollfd wait = {fd, POLLIN, 0};
        if (poll(&wait, 1, 200) <= 0) {
          if (__atomic_load_n(&shared->stop, __ATOMIC_ACQUIRE)) return;
          continue;
        }
        ssize_t n = read(fd, bytes, sizeof bytes);
        if (n <= 0) return;
        double now = NowNs();
        pending.append(bytes, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
          int e = EpochOfReport(pending.substr(0, end).c_str());
          pending.erase(0, end + 1);
          if (e >= 0 && e < KMaxEpochs && shared->got[c][e] == 0) shared->got[c][e] = now;
          if (e >= run.Last()) return;
        }
      }
    }));
  }
  result = run.Measure(clients, children, gpsd, true, "gpsd's clients did not connect");
  if (run.Reopened()) printf("gpsd closed the feed %d times\n", run.Reopened());
  return result;
}

}  // namespace
}  // namespace bench
}  // namespace varnix

int main(int argc, char** argv) {
  using namespace varnix::bench;
  int epochs = static_cast<int>(Scaled(200, 5));
  double rate = 20;
  std::string table;
  bool gpsd = access("/usr/sbin/gpsd", X_OK) == 0;
  std::vector<int> counts = {1, 8, 64};
  if (SmokeRun()) {
    counts = {1, 2};
    gpsd = false;  // it takes a few epochs to settle: none to compare in a smoke run
  }
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--epochs" && i + 1 < argc) {
      epochs = std::min(atoi(argv[++i]), varnix::bench::KMaxEpochs - 10);
    } else if (option == "--rate" && i + 1 < argc) {
      rate = atof(argv[++i]);
    } else if (option == "--no-gpsd") {
      gpsd = false;
    } else if (option == "--clients" && i + 1 < argc) {
      counts.clear();
      for (char* part = strtok(argv[++i], ","); part; part = strtok(nullptr, ",")) counts.push_back(atoi(part));
    } else if (option.rfind("--table=", 0) == 0) {
      table = option.substr(8);
    } else if (option == "--table" && i + 1 < argc) {
      table = argv[++i];
    } else {
      fprintf(stderr, "usage: varnix_bench_positiond [--epochs N] [--rate HZ] [--clients LIST] [--no-gpsd] [--table FILE]\n");
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  FILE* out = OpenTable(table);
  TResult floor = RunFloor(epochs, rate);
  printf("%d epochs at %.0f Hz\n", epochs, rate);
  printf("%-22s %8s %10s %10s %14s %14s %7s\n", "", "clients", "median us", "p99 us", "CPU us/fix/cl",
         "server's part", "missed");
  auto print = [&](const char* what, int clients, const TResult& r) {
    if (!r.ran) return;
    double perFix = r.fixes ? r.cpuNs / static_cast<double>(r.fixes) : 0;
    double serverPerFix = r.fixes ? r.serverCpuNs / static_cast<double>(r.fixes) : 0;
    printf("%-22s %8d %10.1f %10.1f %14.1f %14.1f %7ld\n", what, clients, Percentile(r.latencies, 0.5) / 1e3,
           Percentile(r.latencies, 0.99) / 1e3, perFix / 1e3, serverPerFix / 1e3, r.missed);
  };
  print("floor (reader alone)", 1, floor);
  int port = 29470 + (getpid() % 200);
  for (int clients : counts) {
    TResult service = RunService(clients, epochs, rate);
    print("varnix-positiond", clients, service);
    TResult relay = RunRelay(clients, epochs, rate);
    print("relay floor", clients, relay);
    TResult futexFloor = RunFutexFloor(clients, epochs, rate);
    print("wake floor (futex)", clients, futexFloor);
    TResult other;
    if (gpsd) {
      other = RunGpsd(clients, epochs, rate, port++);
      print("gpsd", clients, other);
    }
    std::string n = std::to_string(clients);
    double perFix = service.fixes ? service.cpuNs / static_cast<double>(service.fixes) : 0;
    double otherPerFix = other.fixes ? other.cpuNs / static_cast<double>(other.fixes) : 0;
    const char* alt = other.ran && other.fixes > 0 ? "gpsd" : "";
    TRow rows[] = {
        {"Positions, " + n + " clients: feed to fix in the client, median", ERowKind::ETime,
         Percentile(service.latencies, 0.5), alt, Percentile(other.latencies, 0.5)},
        {"Positions, " + n + " clients: feed to fix in the client, 99th percentile", ERowKind::ETime,
         Percentile(service.latencies, 0.99), alt, Percentile(other.latencies, 0.99)},
        {"Positions, " + n + " clients: CPU per fix per client", ERowKind::ETime, perFix, alt, otherPerFix},
        {"Positions, " + n + " clients: fixes missed by clients that keep up", ERowKind::ECount,
         static_cast<double>(service.missed), alt, static_cast<double>(other.missed)},
    };
    for (const TRow& row : rows) WriteRow(out, row);
    double relayPerFix = relay.fixes ? relay.cpuNs / static_cast<double>(relay.fixes) : 0;
    WriteRow(out, {"Positions, " + n + " clients: CPU per fix per client, beside the relay floor", ERowKind::ETime,
                   perFix, "relay floor", relayPerFix});
    double futexPerFix = futexFloor.fixes ? futexFloor.cpuNs / static_cast<double>(futexFloor.fixes) : 0;
    WriteRow(out, {"Positions, " + n + " clients: CPU per fix per client, beside the wake floor (futex)",
                   ERowKind::ETime, perFix, "wake floor", futexPerFix});
    WriteRow(out, {"Positions, " + n + " clients: feed to fix in the client, median, beside the relay floor",
                   ERowKind::ETime, Percentile(service.latencies, 0.5), "relay floor",
                   Percentile(relay.latencies, 0.5)});
    if (clients == 1) {
      WriteRow(out, {"Positions, 1 client: feed to fix, median, beside the floor (reader alone)", ERowKind::ETime,
                     Percentile(service.latencies, 0.5), "floor", Percentile(floor.latencies, 0.5)});
    }
  }
  CloseTable(out);
  return 0;
}
