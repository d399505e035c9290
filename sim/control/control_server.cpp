/*
 * Serves the simulator's control socket. Start opens the control directory as its owner, refuses
 * when another simulator answers on the socket, replaces a stale socket file, binds with an
 * owner-only mask, makes an eventfd for stopping and starts Run on a thread of its own. Run waits
 * for a connection or the stop event and serves one client at a time. Serve reads until the client
 * half-closes, within the deadline and size limit, decodes the request, calls the handler on the
 * server thread and writes one answer line. Stop writes to the eventfd, joins the thread and
 * removes the socket and the ready file.
 */
#include "control_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

#include "control_paths.h"
#include "control_protocol.h"

namespace varnix {
namespace sim {
namespace {

typedef std::chrono::steady_clock TClock;

}  // namespace

CControlServer::EStart CControlServer::Start(std::string* problem) {
  if (!directory_.OpenOwn(problem)) return ENoControls;
  path_ = ControlSocketPath();
  struct sockaddr_un address;
  if (!directory_.SocketAddress(KControlSocketName, &address, problem)) return ENoControls;
  struct stat info;
  // AT_SYMLINK_NOFOLLOW looks at the name itself, so a link there is no socket and is refused.
  if (fstatat(directory_.Descriptor(), KControlSocketName, &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      *problem = path_ + " exists and is not a socket";
      return ENoControls;
    }
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A connect that succeeds means a live listener; one that fails means the socket file is
    // stale.
    bool live = probe >= 0 && connect(probe, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0) close(probe);
    if (live) {
      TReadyInfo other;
      *problem = "another simulator serves this root's controls at " + path_ +
                 (ReadReadyFile(&other) ? " (" + other.program + ", pid " + std::to_string(other.pid) + ")" : "");
      return EAnotherServes;
    }
    // The stale file is removed so that bind can make the socket anew.
    unlinkat(directory_.Descriptor(), KControlSocketName, 0);
  }
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // The mask is in force only around bind, which makes the socket file owner-only, and is restored
  // at once.
  mode_t mask = umask(077);  // only the simulator's user controls it
  bool bound = listener_ >= 0 && bind(listener_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
  umask(mask);
  if (!bound || listen(listener_, 16) != 0) {
    *problem = "cannot listen on " + path_ + ": " + strerror(errno);
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
    return ENoControls;
  }
  stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The thread starts last, once the listener and the stop descriptor exist, since Run polls both.
  thread_ = std::thread(&CControlServer::Run, this);
  return EServing;
}

bool CControlServer::WriteReadyFile(const std::string& line, std::string* problem) {
  return WriteFileWholeAt(directory_.Descriptor(), KReadyFileName, line, ReadyFilePath(), problem);
}

void CControlServer::Stop() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    // One written to the eventfd makes it readable, which wakes Run's poll and also ends a Serve
    // that is reading.
    ssize_t ignored = write(stop_, &one, sizeof one);
    (void)ignored;
    thread_.join();
  }
  // listener_ is set only by a Start that listened, so a server that got EAnotherServes removes
  // nothing of the other simulator's.
  if (listener_ >= 0) {
    close(listener_);
    unlinkat(directory_.Descriptor(), KReadyFileName, 0);
    unlinkat(directory_.Descriptor(), KControlSocketName, 0);
  }
  if (stop_ >= 0) close(stop_);
  listener_ = stop_ = -1;
}

void CControlServer::Run() {
  while (true) {
    struct pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // The stop event is checked before any connection is accepted.
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    // The client is non-blocking, so Serve waits for it with poll.
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) continue;
    // Clients are served in turn; a slow client holds the next until its deadline.
    Serve(client);
    close(client);
  }
}

void CControlServer::Serve(int client) {
  auto deadline = TClock::now() + std::chrono::milliseconds(KControlRequestTimeoutMs);
  std::string request;
  TControlAnswer answer;
  bool complete = false;
  // One read past the limit ends the loop and makes the request refused as too large.
  while (request.size() <= KMaxControlRequest) {
    struct pollfd ready[2] = {{client, POLLIN, 0}, {stop_, POLLIN, 0}};
    // A time-out, a poll error or the stop event ends the reading with the request incomplete.
    if (poll(ready, 2, MillisecondsUntil(deadline)) <= 0 || ready[1].revents != 0) break;
    char buffer[65536];
    ssize_t got = read(client, buffer, sizeof buffer);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) {
      // Only an end of stream, the client's half-close, counts as a complete request.
      complete = got == 0;
      break;
    }
    request.append(buffer, static_cast<size_t>(got));
  }
  TControlRequest parts;
  answer.status = EControlRefused;
  if (request.size() > KMaxControlRequest) answer.text = "a request larger than " + std::to_string(KMaxControlRequest) + " bytes";
  else if (!complete) answer.text = "the request did not end in time";
  else if (!DecodeControlRequest(request, &parts)) answer.text = "a request that is no words and content of the control protocol";
  else answer = handler_(parts);
  std::string line = EncodeControlAnswer(answer);
  size_t sent = 0;
  while (sent < line.size()) {
    struct pollfd ready = {client, POLLOUT, 0};
    // Writing the answer gets five seconds beyond the request's deadline.
    if (poll(&ready, 1, MillisecondsUntil(deadline + std::chrono::seconds(5))) <= 0) break;
    ssize_t put = send(client, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (put < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (put <= 0) break;
    sent += static_cast<size_t>(put);
  }
}

}  // namespace sim
}  // namespace varnix
