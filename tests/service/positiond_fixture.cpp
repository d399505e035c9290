/*
 * Runs varnix-positiond as a child inside the temporary root and feeds it NMEA through a FIFO that
 * the fixture holds open. StartService forks and execs the service with a ready pipe on fd 9 and
 * waits up to 20 s for a line naming the program. StopService and the destructor end and reap the
 * service. Epoch writes sentences whose time encodes an epoch number and EpochOf reads it back, so
 * ReadUntil, Gaps and MissedIn can compare what a client read with what was written. Each start
 * has its own error file, numbered by serviceRun_.
 */
#include "positiond_fixture.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "support/child_process.h"
#include "support/program.h"

namespace varnix {
namespace test {
namespace {

// Goes to zero or below once the deadline has passed, and callers treat that as timed out.
long MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
}

}  // namespace

PositionServiceFixture::PositionServiceFixture() {
  mkfifo(root("/var/run/gpsfeed").c_str(), 0644);
  OpenFeed();
}

PositionServiceFixture::~PositionServiceFixture() {
  // service_ is -1 when no service runs. The waitpid after SIGKILL leaves no zombie.
  if (service_ > 0) {
    kill(service_, SIGKILL);
    int status;
    waitpid(service_, &status, 0);
  }
  CloseFeed();
}

// Holding the FIFO for reading and writing keeps a writer present, so the service's reader does
// not see end of file between the test's writes.
void PositionServiceFixture::OpenFeed() { feed_ = open(root("/var/run/gpsfeed").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }

void PositionServiceFixture::CloseFeed() {
  if (feed_ >= 0) close(feed_);
  feed_ = -1;
}

bool PositionServiceFixture::StartService(int* status) {
  int ready[2];
  // The pipe ends are close-on-exec, but dup2 to fd 9 makes a copy without that flag. Only fd 9
  // reaches the service.
  if (pipe2(ready, O_CLOEXEC) != 0) return false;
  std::vector<std::string> command = ProgramCommand("varnix-positiond", {"--ready-fd", "9"});
  // The counter is raised first, so the first run writes service-1.err, the same name that
  // ServiceErrors reads.
  std::string errors = root("/service-" + std::to_string(++serviceRun_) + ".err");
  pid_t child = fork();
  if (child == 0) {
    dup2(ready[1], 9);
    int log = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) dup2(log, 2);
    ExecCommand(command);
  }
  // With the parent's copy closed, the service's exit makes read return 0, and the loop ends at
  // once instead of waiting out the deadline.
  close(ready[1]);
  service_ = child;
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Stops at the first newline, at end of file or a read error, or at the deadline. A poll that
  // times out or is interrupted only rechecks the deadline.
  while (line.find('\n') == std::string::npos && MillisecondsLeft(deadline) > 0) {
    struct pollfd wait = {ready[0], POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(MillisecondsLeft(deadline))) <= 0) continue;
    char bytes[256];
    ssize_t n = read(ready[0], bytes, sizeof bytes);
    if (n <= 0) break;
    line.append(bytes, static_cast<size_t>(n));
  }
  close(ready[0]);
  // Ready means the text read contains the JSON member "program":"varnix-positiond". Otherwise the
  // child is reaped, its status is reported and service_ is cleared.
  if (line.find("\"program\":\"varnix-positiond\"") != std::string::npos) return true;
  int ended = 0;
  ReapChild(service_, &ended, 10000);
  if (status) *status = ended;
  service_ = -1;
  return false;
}

bool PositionServiceFixture::StopService() {
  if (service_ <= 0) return false;
  kill(service_, SIGTERM);
  int status = 0;
  bool ended = ReapChild(service_, &status, 10000);
  service_ = -1;
  // A service killed by a signal, or one not reaped in time, counts as false.
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string PositionServiceFixture::ServiceErrors() const {
  return root.ReadFile("/service-" + std::to_string(serviceRun_) + ".err");
}

std::string PositionServiceFixture::Sentence(const std::string& body) {
  unsigned sum = 0;
  // The body comes without its "$", so every byte is summed. The tail "*HH\r\n" plus the
  // terminator needs 6 of the 8 bytes.
  for (char ch : body) sum ^= static_cast<unsigned char>(ch);
  char tail[8];
  snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

std::string PositionServiceFixture::Epoch(int n) {
  // 12:00:00.000 plus n tenths of a second, moving north a little each time.
  int tenths = n % 10;
  // For n = 125: tenths 5 and seconds 12 give time "120012.500" and latitude "5205.0125". The hour
  // is fixed at 12.
  int seconds = n / 10;
  char time[32];
  snprintf(time, sizeof time, "12%02d%02d.%d00", (seconds / 60) % 60, seconds % 60, tenths);
  char latitude[32];
  snprintf(latitude, sizeof latitude, "5205.%04d", n % 10000);
  return Sentence(std::string("GPRMC,") + time + ",A," + latitude + ",N,00507.2000,E,27.0,90.0,131226,,,A") +
         Sentence(std::string("GPGGA,") + time + "," + latitude + ",N,00507.2000,E,1,08,0.9,10.0,M,47.0,M,,");
}

int PositionServiceFixture::EpochOf(const TNmeaFix& fix) {
  // This inverts Epoch and ignores the hour: 12:00:12.500 gives (0*60+12)*1000+500 = 12500, and
  // 12500/100 = 125.
  return ((fix.minute * 60 + fix.second) * 1000 + fix.millisecond) / 100;
}

void PositionServiceFixture::WriteFeed(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // feed_ is non-blocking. A partial write moves done forward, while EAGAIN, EINTR or a
    // zero-byte write waits up to 1 s for room. Any other error drops the remaining bytes.
    ssize_t n = write(feed_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    } else {
      struct pollfd room = {feed_, POLLOUT, 0};
      poll(&room, 1, 1000);
    }
  }
}

void PositionServiceFixture::WriteEpochs(int first, int count) {
  std::string bytes;
  // All the epochs are joined and written in a single WriteFeed.
  for (int n = first; n < first + count; ++n) bytes += Epoch(n);
  WriteFeed(bytes);
}

bool PositionServiceFixture::ReadUntil(CPositionStream& stream, int last, std::vector<TGot>* got, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    TNmeaFix fix;
    uint32_t missed;
    // Drains every fix available and returns at the first epoch at or past last. Otherwise it
    // waits on the stream for the time left.
    while (stream.Read(&fix, &missed) == 1) {
      got->push_back({EpochOf(fix), missed});
      if (got->back().epoch >= last) return true;
    }
    long left = MillisecondsLeft(deadline);
    if (left <= 0) return false;
    stream.Wait(static_cast<int>(left));
  }
}

bool PositionServiceFixture::WaitForState(CPositionStream& stream, int state, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    TNmeaFix fix;
    uint32_t missed;
    // Pending fixes are read and discarded before the state is checked.
    while (stream.Read(&fix, &missed) == 1) {
    }
    if (stream.State() == state) return true;
    long left = MillisecondsLeft(deadline);
    if (left <= 0) return false;
    stream.Wait(static_cast<int>(left));
  }
}

std::string PositionServiceFixture::Gaps(const std::vector<TGot>& got) {
  std::string gaps;
  for (size_t i = 1; i < got.size(); ++i) {
    // For epochs 3 then 6, missed 2 adds up (3+1+2 = 6), while missed 1 is reported as a gap.
    if (got[i].epoch != got[i - 1].epoch + 1 + static_cast<int>(got[i].missed))
      gaps += "epoch " + std::to_string(got[i].epoch) + " after " + std::to_string(got[i - 1].epoch) + " with " +
              std::to_string(got[i].missed) + " missed; ";
  }
  return gaps;
}

uint32_t PositionServiceFixture::MissedIn(const std::vector<TGot>& got) {
  uint32_t missed = 0;
  for (const TGot& one : got) missed += one.missed;
  return missed;
}

}  // namespace test
}  // namespace varnix
