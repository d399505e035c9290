// varnix-gpssim: the desktop stand-in for the device's GPS feed. See Usage.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/host_root.h"
#include "drive.h"
#include "feed_backlog.h"
#include "feed_fifo.h"
#include "nmea.h"

namespace {

const char KUsage[] =
    "Usage: varnix-gpssim [--rate HZ] [LOGFILE]\n"
    "\n"
    "Stands in for the device's GPS feed: writes NMEA 0183 sentences into the\n"
    "FIFO /var/run/gpsfeed below the host root (the environment variable\n"
    "VARNIX_ROOT; without it the real /var/run/gpsfeed).\n"
    "\n"
    "  --rate HZ   epochs per second, 0.1 to 1000 (default 1)\n"
    "  LOGFILE     replay this NMEA log instead of the simulated drive, in a\n"
    "              loop; an epoch is an RMC sentence and the lines up to the\n"
    "              next one\n"
    "  --help      this text\n"
    "\n"
    "Without LOGFILE it simulates a car going round a 4.6 km loop at 50 km/h\n"
    "and writes one RMC and one GGA sentence (with correct checksums, stamped\n"
    "with the current UTC time) per epoch, as one write.\n"
    "\n"
    "The FIFO is created when missing, and kept open for reading and writing\n"
    "without blocking, so readers may come and go. It keeps the freshest data:\n"
    "when nobody reads, the oldest epochs are discarded, so that at most one\n"
    "second of epochs (at least one) waits and a reader that comes late gets\n"
    "the latest position first.\n"
    "SIGINT and SIGTERM stop it cleanly; it then removes the FIFO if it created\n"
    "it and it is still there (anything else found at the name then is left\n"
    "alone and told). Exit status 0, 1 on a failure (told on standard error), 2 on a bad\n"
    "command line.\n";

// Set only by OnStopSignal; the main loop and WaitUntil check it, and volatile sig_atomic_t keeps
// the handler's write whole and visible to them.
volatile sig_atomic_t gStop = 0;
void OnStopSignal(int) { gStop = 1; }

struct TOptions {
  double rate = 1.0;
  std::string logFile;
};

// Returns false on an unknown option, a second file name, or a --rate that is last, unreadable or
// outside 0.1 to 1000; --help only sets *help and parsing goes on, so a bad argument after it
// still fails.
bool ParseOptions(int argc, char** argv, TOptions* options, bool* help) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      *help = true;
    } else if (arg == "--rate" && i + 1 < argc) {
      char* end = nullptr;
      options->rate = strtod(argv[++i], &end);
      // The negated range test also refuses NaN, since every comparison with it is false; trailing
      // text such as "2x" fails on *end.
      if (end == argv[i] || *end != 0 || !(options->rate >= 0.1 && options->rate <= 1000.0)) return false;
    } else if (!arg.empty() && arg[0] != '-' && options->logFile.empty()) {
      options->logFile = arg;
    } else {
      return false;
    }
  }
  return true;
}

// The log's lines grouped into epochs: each RMC sentence begins one.
bool LoadEpochs(const std::string& file, std::vector<std::string>* epochs) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) continue;
    // The two talker letters after '$' are not checked, so "$GPRMC" and "$GNRMC" both start an
    // epoch.
    bool startsEpoch = line.size() >= 6 && line[0] == '$' && line.compare(3, 3, "RMC") == 0;
    // Lines before the first RMC still get an epoch of their own, so they are replayed too.
    if (epochs->empty() || startsEpoch) epochs->push_back("");
    std::string& epoch = epochs->back();
    // A line that would take the epoch past PIPE_BUF is dropped; e.g. with PIPE_BUF 4096, an epoch
    // of 4000 bytes cannot take a 100-byte line, as 4000 + 100 + 2 > 4096.
    if (epoch.size() + line.size() + 2 <= PIPE_BUF) epoch += line + "\r\n";  // one atomic write
  }
  // False also when the file has no non-empty line.
  return !epochs->empty();
}

// Seconds with fraction: CLOCK_MONOTONIC paces the epochs, CLOCK_REALTIME stamps them.
double Now(clockid_t clock) {
  struct timespec now;
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Waits until the monotonic clock reaches deadline or a stop signal comes;
// the signals are let through only while waiting, so none is missed.
void WaitUntil(double deadline, const sigset_t* waitMask) {
  while (!gStop) {
    double left = deadline - Now(CLOCK_MONOTONIC);
    if (left <= 0) return;
    struct timespec timeout;
    timeout.tv_sec = static_cast<time_t>(left);
    // Splits the time left into whole seconds and nanoseconds: 0.25 s gives 0 s and 250000000 ns.
    timeout.tv_nsec = static_cast<long>((left - static_cast<double>(timeout.tv_sec)) * 1e9);
    // With no descriptors ppoll is only a timed sleep that puts waitMask in place atomically, so a
    // stop signal held while blocked interrupts it at once instead of slipping in between the
    // gStop check and the sleep.
    ppoll(nullptr, 0, &timeout, waitMask);
  }
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  bool help = false;
  if (!ParseOptions(argc, argv, &options, &help)) {
    fprintf(stderr, "varnix-gpssim: bad command line (see --help)\n");
    return 2;
  }
  if (help) {
    fputs(KUsage, stdout);
    return 0;
  }
  std::vector<std::string> epochs;
  if (!options.logFile.empty() && !LoadEpochs(options.logFile, &epochs)) {
    fprintf(stderr, "varnix-gpssim: cannot read NMEA sentences from %s\n", options.logFile.c_str());
    return 1;
  }

  // Stop signals are blocked except while waiting between epochs, from before the
  // FIFO appears: a signal sent as soon as it exists is held, not fatal.
  sigset_t stopSignals, waitMask;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // waitMask receives the previous mask; removing the two stop signals from it makes it the mask
  // used only while waiting.
  sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  // The handler only sets gStop, so a stop signal ends the loop at its next check instead of the
  // process, and the FIFO is still closed and removed afterwards.
  action.sa_handler = OnStopSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  varnix::CPathString feedPath;
  varnix::sim::CFeedFifo fifo(varnix::LocationPath(feedPath, varnix::ELocationGpsFeed));
  std::string problem;
  if (!fifo.Open(&problem)) {
    fprintf(stderr, "varnix-gpssim: %s\n", problem.c_str());
    return 1;
  }
  int feed = fifo.Descriptor();
  fprintf(stderr, "varnix-gpssim: writing %s at %g Hz (%s)\n", fifo.Path().c_str(), options.rate,
          epochs.empty() ? "simulated drive" : options.logFile.c_str());

  // Seconds between epochs: --rate 4 gives 0.25.
  double period = 1.0 / options.rate;
  double start = Now(CLOCK_MONOTONIC);
  double next = start;
  size_t replayed = 0;
  unsigned long discarded = 0;
  bool unread = false;
  // The whole number of epochs per second is kept, so about one second waits; rates below 1 give
  // 0, which CFeedBacklog raises to 1: rate 0.5 keeps 1, rate 2.7 keeps 2.
  varnix::sim::CFeedBacklog backlog(static_cast<size_t>(options.rate));
  while (!gStop) {
    std::string epoch;
    if (epochs.empty()) {
      // Monotonic time since the start places the car on its loop, so a change of wall clock
      // cannot move it; wall time only stamps the sentences.
      varnix::sim::TFix fix = varnix::sim::DriveAt(Now(CLOCK_MONOTONIC) - start, Now(CLOCK_REALTIME));
      epoch = varnix::sim::RmcSentence(fix) + varnix::sim::GgaSentence(fix);
    } else {
      // Replay wraps round: with 3 epochs the counter 0, 1, 2, 3, 4 picks epochs 0, 1, 2, 0, 1.
      epoch = epochs[replayed++ % epochs.size()];
    }
    // Room is made before the write, so the new epoch fits behind whatever stays unread.
    size_t old = backlog.MakeRoom(feed, epoch.size());
    // Warns once when discarding begins, not again for every epoch while it goes on.
    if (old > 0 && !unread) fprintf(stderr, "varnix-gpssim: nobody reads, discarding the oldest epochs\n");
    unread = old > 0;
    discarded += old;
    // Up to PIPE_BUF bytes go in whole or not at all.
    if (write(feed, epoch.data(), epoch.size()) >= 0) backlog.Written(epoch.size());
    // The deadline moves from the previous deadline rather than from now, so time spent building
    // and writing an epoch does not slow the average rate.
    next += period;
    if (next < Now(CLOCK_MONOTONIC)) next = Now(CLOCK_MONOTONIC);  // fell behind: no burst
    WaitUntil(next, &waitMask);
  }

  // Closed here so its report can be printed; the destructor's later Close then finds no
  // descriptor and nothing it made.
  problem = fifo.Close();
  if (!problem.empty()) fprintf(stderr, "varnix-gpssim: %s\n", problem.c_str());
  fprintf(stderr, "varnix-gpssim: stopped (%lu old epochs discarded while nobody read)\n", discarded);
  return 0;
}
