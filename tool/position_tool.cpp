#include "position_tool.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/host_root.h"
#include "base/os.h"
#include "messaging/endpoint.h"

namespace varnix {
namespace {

const int KChunkSize = 1024;

// A character device (a serial port) has no writer that hangs up; these
// bound what the tool takes from one before giving up on it: reads in a row
// that give nothing (an ended or failing device), and whole chunks of a
// backlog that never runs dry (a device such as /dev/zero).
const int KMaxEmptyReads = 8;
const int KMaxBacklogChunks = 1024;

enum TFeedKind { EFeedFifo, EFeedDevice };

// Opens the feed, blocking as a FIFO does until a writer comes; a serial
// port does not become the tool's terminal. Only a stream is a feed: a
// directory or a regular file is always readable and would keep the loop
// busy for ever, so it is refused with a line and -1.
int OpenFeed(CDynString& path, TFeedKind* kind) {
  int handle = os::Open(path.Text(), O_RDONLY | O_NOCTTY, 0);
  *kind = EFeedFifo;
  struct stat info;
  if (handle < 0 || os::Fstat(handle, &info) != 0 || S_ISFIFO(info.st_mode)) return handle;
  if (S_ISCHR(info.st_mode)) {
    *kind = EFeedDevice;
    return handle;
  }
  printf("GPS feed %s is not a FIFO or character device\n", path.Text());
  os::Close(handle);
  return -1;
}

// The chunk goes out as one block after anything printf still holds, so the
// lines and the feed's bytes keep their order.
void WriteChunk(const char* chunk, ssize_t n) {
  fflush(stdout);
  while (n > 0) {
    ssize_t written = os::Write(STDOUT_FILENO, chunk, static_cast<size_t>(n));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    chunk += written;
    n -= written;
  }
}

}  // namespace

int RunPositionTool() {
  // The tool makes no call, but it is a client of the navigation server like
  // every program of the device.
  MVarnixCommunicationLayerInterface* endpoint = CreateFileLayer("client", "VarnixNavigationServer", -1);

  CPathString feedPath;
  LocationPath(feedPath, ELocationGpsFeed);
  TFeedKind kind;
  int handle = OpenFeed(feedPath, &kind);
  bool caughtUp = false;
  bool done = false;
  int emptyReads = 0;
  int backlogChunks = 0;
  char chunk[KChunkSize];

  while (handle > 0 && !done) {
    struct pollfd feed = {handle, POLLIN, 0};
    int ready = os::Poll(&feed, 1, -1);
    if (ready > 0) {
      ssize_t n = os::Read(handle, chunk, KChunkSize);
      // Data that was waiting before the feed caught up is stale; the read
      // that drains the backlog is itself discarded.
      if (n > 0 && caughtUp) {
        WriteChunk(chunk, n);
        done = true;
      }
      if (n == KChunkSize && !caughtUp) ++backlogChunks;
      if (n < KChunkSize) caughtUp = true;
      bool interrupted = n < 0 && (errno == EINTR || errno == EAGAIN);
      emptyReads = n > 0 || interrupted ? 0 : emptyReads + 1;
      if (kind == EFeedFifo) {
        // The writer went away: the pipe would report hang-up and empty
        // reads for ever. Wait in open for a writer to come back instead.
        if (n == 0 && (feed.revents & POLLHUP) != 0 && !done) {
          os::Close(handle);
          handle = OpenFeed(feedPath, &kind);
        }
      } else if (emptyReads >= KMaxEmptyReads) {
        printf("GPS feed %s gives nothing: %d reads in a row came back empty or failed\n", feedPath.Text(),
               emptyReads);
        break;
      } else if (backlogChunks >= KMaxBacklogChunks) {
        printf("GPS feed %s never runs dry: %d KiB waiting, nothing fresh to tell apart\n", feedPath.Text(),
               backlogChunks * KChunkSize / 1024);
        break;
      }
    } else if (ready < 0) {
      os::Close(handle);
      handle = OpenFeed(feedPath, &kind);
      printf("Poll() error, reopened GPS feed file, new handle %d\n", handle);
    } else {
      puts("Poll() returned 0, this should not happen !!!");
    }
  }

  os::Close(handle);
  if (handle < 0) puts("Can not obtain GPS feed file handle");
  fflush(stdout);
  delete endpoint;
  return 0;
}

}  // namespace varnix
