/*
 * Reads NMEA and prints fixes as JSON lines. It works in one of two ways. --decode reads a file or
 * standard input to its end, batching lines into large writes, and then prints the counts.
 * Following, the default, uses the position service when its socket answers and the GPS feed
 * otherwise, writing each line as it comes. CNmeaReader turns bytes into fixes; FeedAll and
 * FinishAll drain those fixes into a COutput, which formats them in place and writes them out.
 * SIGINT and SIGTERM are blocked except during ppoll, and their handler only sets gStop, which
 * every follow loop tests before it waits.
 */
#include "gps_tool.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/host_root.h"
#include "gps/position_ring.h"
#include "gps/position_stream.h"
#include "gps_json.h"

namespace varnix {
namespace gps {

const char KUsage[] =
    "Usage: varnix-gps [--json | --raw]\n"
    "       varnix-gps --decode [FILE]\n"
    "       varnix-gps --help\n"
    "\n"
    "Reads NMEA 0183 as GPS receivers send it and prints one JSON object per\n"
    "fix (the sentences of one epoch: those that share a time of day) on\n"
    "standard output.\n"
    "\n"
    "  --decode [FILE]  read FILE (or standard input, without FILE or with -)\n"
    "                   to its end, then print the counts line\n"
    "  --json           follow the device's positions and print each fix (the\n"
    "                   default)\n"
    "  --raw            follow the device's positions and print each NMEA\n"
    "                   sentence as it came, with its line end\n"
    "  --help           this text\n"
    "\n"
    "Without --decode it follows the device's positions and prints each fix as\n"
    "it comes, each line written out as soon as it is whole, also into a pipe\n"
    "or a file. Where the position service varnix-positiond runs (its socket\n"
    "/var/run/positionsock answers), it takes them from the service, as every\n"
    "other application does, and says so on standard error; a fix the service\n"
    "could not hand over in time is counted as missed. Otherwise it says so and\n"
    "reads the device's GPS feed /var/run/gpsfeed itself, a FIFO or a character\n"
    "device (then it takes what it reads from any other reader of the feed);\n"
    "when the feed's writer goes away it waits for the next one. Both paths lie\n"
    "below the host root (the environment variable VARNIX_ROOT; without it the\n"
    "device's own). On SIGINT or SIGTERM it prints the counts line and exits\n"
    "with status 0.\n"
    "\n"
    "A fix's line holds what its epoch told, and leaves the rest out:\n"
    "  {\"time\":\"2005-06-09T14:34:44.280Z\",\"mode\":3,\"lat\":52.0905,\"lon\":5.1214}\n"
    "with, where told, altMSL (metres above mean sea level), speed (m/s), track\n"
    "(degrees from true north), pdop, hdop, vdop, used and visible (satellites)\n"
    "and satellites, one object per satellite in view: prn, system (GP, GL, GA,\n"
    "BD, QZ), el, az, snr and used. time is UTC; an epoch with a time of day and\n"
    "no date yet (no RMC or ZDA so far) has \"timeOfDay\":\"14:34:44.280\"\n"
    "instead. mode: 1 no fix, 2 2D, 3 3D; lat and lon in degrees, north and\n"
    "east positive.\n"
    "\n"
    "Read are RMC, GGA, GLL, GSA, GSV, VTG and ZDA of any talker. Skipped, and\n"
    "counted by kind on standard error at the end:\n"
    "  varnix-gps: 367 sentences taken (0 without checksum); skipped: checksum 0,\n"
    "  no-checksum 0, junk 10, unknown 0, bad-value 0, too-long 0; 59 fixes\n"
    "(on one line): a wrong checksum; a sentence without a checksum that is cut\n"
    "short or whose fields do not read; junk (stray bytes, comment and blank\n"
    "lines, truncated sentences); other and proprietary sentences; a sentence\n"
    "with any value out of range or not a number; a line over 120 characters.\n"
    "A two-digit year is 19YY from 80 to 99 and 20YY from 00 to 79; after a ZDA\n"
    "sentence, the year nearest ZDA's four-digit year.\n"
    "\n"
    "Exit status: 0; 1 when the feed cannot be followed; 2 on a bad command\n"
    "line or a file that cannot be read.\n";

namespace {

const size_t KReadSize = 65536;

volatile sig_atomic_t gStop = 0;

void OnStop(int) { gStop = 1; }

// Writes the whole block; false when standard output is gone.
bool WriteAll(int fd, const char* bytes, size_t n) {
  // Partial writes advance through the block, and EINTR retries. A zero or an error return gives
  // false, for example EPIPE once SIGPIPE is ignored and the reader is gone.
  while (n > 0) {
    ssize_t written = write(fd, bytes, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    n -= static_cast<size_t>(written);
  }
  return true;
}

// Fixes gathered into one block for standard output: one write per block
// when decoding a file, one per line when following the feed.
class COutput {
 public:
  explicit COutput(bool eachLine) : iEachLine(eachLine) {}
  // FormatFix writes straight into the free tail of the block. After each fix the block is flushed
  // if at most 59392 bytes (65536 - 6144) would be left used otherwise. Put the other way, a block
  // is kept only while at least KMaxFixLine bytes stay free, so the next fix always fits.
  bool Add(const TNmeaFix& fix) {
    iUsed += FormatFix(fix, iBlock + iUsed);
    if (iEachLine || iUsed > sizeof iBlock - KMaxFixLine) return Flush();
    return true;
  }
  bool Flush() {
    // iUsed is cleared even when the write fails, so later Adds start from an empty block.
    bool ok = WriteAll(STDOUT_FILENO, iBlock, iUsed);
    iUsed = 0;
    return ok;
  }

 private:
  bool iEachLine;
  size_t iUsed = 0;
  char iBlock[65536];
};

// Feeds bytes to the reader and prints every fix; false when standard
// output is gone.
bool FeedAll(CNmeaReader& reader, COutput& output, const char* bytes, size_t n) {
  TNmeaFix fix;
  size_t used = 0;
  while (used < n) {
    // Feed returns how many bytes it took, so it is called again with the rest. Fixes are taken
    // out between the calls.
    used += reader.Feed(bytes + used, n - used);
    while (reader.TakeFix(&fix)) {
      if (!output.Add(fix)) return false;
    }
  }
  return true;
}

bool FinishAll(CNmeaReader& reader, COutput& output) {
  TNmeaFix fix;
  // Finish ends whatever sentence or epoch is still open, so a last fix without a following
  // sentence is still printed.
  reader.Finish();
  while (reader.TakeFix(&fix)) {
    if (!output.Add(fix)) return false;
  }
  return output.Flush();
}

void PrintCounts(const CNmeaReader& reader) {
  // 256 bytes is the most FormatCounts writes.
  char line[256];
  WriteAll(STDERR_FILENO, line, FormatCounts(reader.Counts(), line));
}

// Opens the feed without waiting for a writer: the wait is in ppoll, where
// SIGINT and SIGTERM can end it. A FIFO opened anew reports no hang-up until
// a writer has come and gone, so the loop does not spin between writers.
int OpenFeed(const char* path, bool* isFifo) {
  // With O_NONBLOCK, opening a FIFO returns at once even when no writer is there.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "varnix-gps: cannot open the GPS feed %s: %s\n", path, strerror(errno));
    return -1;
  }
  struct stat info;
  // Anything other than a FIFO or a character device is refused, a regular file included.
  if (fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode))) {
    fprintf(stderr, "varnix-gps: the GPS feed %s is not a FIFO or character device\n", path);
    close(fd);
    return -1;
  }
  *isFifo = S_ISFIFO(info.st_mode);
  return fd;
}

// SIGINT and SIGTERM are held back except inside ppoll (with the mask it
// gives), so that one that comes between the test of gStop and the wait
// still ends the wait.
void CatchStopSignals(sigset_t* waitMask) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // waitMask receives the mask as it was before blocking, minus the two stop signals. ppoll
  // installs it only while waiting, so a stop signal is delivered there and nowhere else.
  sigprocmask(SIG_BLOCK, &stopSignals, waitMask);
  sigdelset(waitMask, SIGINT);
  sigdelset(waitMask, SIGTERM);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnStop;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // With SIGPIPE ignored, writing to a closed pipe returns an error to WriteAll instead of ending
  // the process.
  signal(SIGPIPE, SIG_IGN);
}

const char* StateName(int state) {
  switch (state) {
    case EPositionNoFeed: return "no feed";
    case EPositionNoFix: return "no fix";
    case EPositionHasFix: return "fix";
    // Any state other than the three named ones, including the service having gone, falls here.
    default: return "no service (waiting for it to start again)";
  }
}

// Follows the position service until a signal: every fix (or sentence) the
// service hands over, and its state whenever it changes, on standard error.
int FollowService(bool raw, const sigset_t& waitMask) {
  // Static, so the stream and the output block live outside the stack frame for the whole run.
  static CPositionStream stream;
  if (stream.Open(raw ? EPositionWithSentences : 0) != 0) {
    fprintf(stderr, "varnix-gps: cannot open a position stream: %s\n", strerror(errno));
    return 1;
  }
  fputs("varnix-gps: following the position service varnix-positiond\n", stderr);
  static COutput output(true);
  unsigned long long fixes = 0, sentences = 0, missed = 0;
  // Starts at -1, so the first state read is reported unless State() itself returns -1.
  int state = -1;
  int status = 0;
  while (!gStop) {
    struct pollfd ready = {stream.Descriptor(), POLLIN, 0};
    // With no timeout, ppoll waits until data arrives or a stop signal comes. EINTR goes back to
    // the test of gStop.
    if (ppoll(&ready, 1, nullptr, &waitMask) < 0) {
      if (errno == EINTR) continue;
      fprintf(stderr, "varnix-gps: waiting for the position service failed: %s\n", strerror(errno));
      status = 1;
      break;
    }
    bool written = true;
    TNmeaFix fix;
    uint32_t lost = 0;
    // Once standard output has failed, written stays false. Fixes are still read and counted, but
    // no longer written, until the loop ends below.
    while (stream.Read(&fix, &lost) == 1) {
      ++fixes;
      missed += lost;
      if (!raw && written) written = output.Add(fix);
    }
    // Two bytes more than a sentence, for the CR LF added after it.
    char text[KPositionSentenceSize + 2];
    int length;
    // Sentences are read only with raw; each one is written with its line end put back.
    while (raw && (length = stream.ReadSentence(text, KPositionSentenceSize, &lost)) > 0) {
      ++sentences;
      text[length] = '\r';
      text[length + 1] = '\n';
      if (written) written = WriteAll(STDOUT_FILENO, text, static_cast<size_t>(length) + 2);
    }
    if (!written) break;  // standard output is gone
    int now = stream.State();
    if (now != state) {
      fprintf(stderr, "varnix-gps: position service: %s\n", StateName(now));
      state = now;
    }
  }
  stream.Close();
  if (raw) fprintf(stderr, "varnix-gps: %llu sentences from the position service\n", sentences);
  else fprintf(stderr, "varnix-gps: %llu fixes from the position service, %llu missed\n", fixes, missed);
  return status;
}

// Reads the feed itself: the fixes as JSON, or with raw its bytes as they
// come.
int FollowFeed(bool raw, const sigset_t& waitMask) {
  CPathString path;
  // The feed's path below the host root.
  LocationPath(path, ELocationGpsFeed);
  bool isFifo = true;
  int fd = OpenFeed(path.Text(), &isFifo);
  if (fd < 0) return 1;
  fprintf(stderr, "varnix-gps: no position service runs; reading the GPS feed %s directly\n", path.Text());
  static CNmeaReader reader;
  static COutput output(true);
  static char bytes[4096];
  int status = 0;
  while (!gStop) {
    struct pollfd feed = {fd, POLLIN, 0};
    int ready = ppoll(&feed, 1, nullptr, &waitMask);
    if (ready < 0) {
      if (errno == EINTR) continue;
      fprintf(stderr, "varnix-gps: waiting for the GPS feed %s failed: %s\n", path.Text(), strerror(errno));
      status = 1;
      break;
    }
    ssize_t n = read(fd, bytes, sizeof bytes);
    if (n > 0) {
      // Standard output gone ends it.
      if (raw ? !WriteAll(STDOUT_FILENO, bytes, static_cast<size_t>(n))
              : !FeedAll(reader, output, bytes, static_cast<size_t>(n)))
        break;
      continue;
    }
    // EAGAIN comes from the non-blocking descriptor when ppoll woke but no data was there.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Zero from a FIFO means its writer closed. A character device that returns zero, or any other
    // read error, ends the follow with status 1 below.
    if (n == 0 && isFifo) {
      // The writer went away: what it left unfinished is ended here, and the
      // feed is opened anew to wait for the next writer.
      if (!FinishAll(reader, output)) break;
      close(fd);
      fd = OpenFeed(path.Text(), &isFifo);
      if (fd < 0) return 1;
      continue;
    }
    fprintf(stderr, "varnix-gps: the GPS feed %s ended: %s\n", path.Text(), n == 0 ? "no more data" : strerror(errno));
    status = 1;
    break;
  }
  // Reached on a stop signal as well as on an error, so the last epoch is always flushed.
  FinishAll(reader, output);
  close(fd);
  if (!raw) PrintCounts(reader);
  return status;
}

int Follow(bool raw) {
  sigset_t waitMask;
  CatchStopSignals(&waitMask);
  // Signals are set up first, so both kinds of following wait with the same mask.
  return PositionSocketAnswers(KPositionSocketName) ? FollowService(raw, waitMask) : FollowFeed(raw, waitMask);
}

}  // namespace

// The reader and the output block are static. Reset clears the reader from any earlier use; the
// output block is always left empty by a Flush.
int Decode(int fd, const char* name) {
  static CNmeaReader reader;
  static COutput output(false);
  static char bytes[KReadSize];
  reader.Reset();
  for (;;) {
    ssize_t n = read(fd, bytes, sizeof bytes);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // What was already gathered is written before the error is reported, and the status is 2.
      output.Flush();
      fprintf(stderr, "varnix-gps: cannot read %s: %s\n", name, strerror(errno));
      return 2;
    }
    // When standard output has gone, the status is 0 and no counts line is printed.
    if (!FeedAll(reader, output, bytes, static_cast<size_t>(n))) return 0;  // standard output is gone
  }
  FinishAll(reader, output);
  PrintCounts(reader);
  return 0;
}

int Main(int argc, const char* const* argv) {
  bool decode = false, follow = false, raw = false;
  const char* file = nullptr;
  // Options are read in order. --help wins only if it comes before any bad argument. A second mode
  // option, such as --decode after --json, counts as unknown and gives status 2.
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--help") {
      fputs(KUsage, stdout);
      return 0;
    }
    if ((option == "--json" || option == "--raw") && !decode && !follow) {
      follow = true;
      raw = option == "--raw";
      continue;
    }
    if (option == "--decode" && !decode && !follow) {
      decode = true;
      // The next argument is taken as FILE unless it starts with '-'. "-" on its own is taken and
      // means standard input: "--decode -" reads standard input, while "--decode --raw" leaves
      // FILE unset and then rejects --raw.
      if (i + 1 < argc && (argv[i + 1][0] != '-' || std::string(argv[i + 1]) == "-")) file = argv[++i];
      continue;
    }
    fprintf(stderr, "varnix-gps: unknown argument %s (see --help)\n", option.c_str());
    return 2;
  }
  // No mode option at all follows in JSON, since raw is still false.
  if (!decode) return Follow(raw);
  if (file == nullptr || std::string(file) == "-") return Decode(STDIN_FILENO, "standard input");
  int fd = open(file, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    fprintf(stderr, "varnix-gps: cannot read %s: %s\n", file, strerror(errno));
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  int status = Decode(fd, file);
  close(fd);
  return status;
}

}  // namespace gps
}  // namespace varnix
