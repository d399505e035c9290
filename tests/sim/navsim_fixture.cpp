/*
 * Runs varnix-navsim as a child process for tests, reads the view's address from what it prints,
 * relays navigator calls through a file-layer endpoint, and speaks raw HTTP over loopback sockets.
 * The url and port are only set once StartNavsim has succeeded. HttpExchange and ReadUntil read
 * through ReadSome against one deadline per call, so a slow server cuts the answer short instead
 * of hanging the test.
 */
#include "navsim_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "support/wait.h"

namespace varnix {
namespace test {
namespace {

typedef std::chrono::steady_clock TClock;

int MillisecondsLeft(TClock::time_point deadline) {
  // Clamped to 0 once the deadline has passed, so poll returns at once rather than getting a
  // negative timeout, which would wait forever.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads what is there within the time; 0 at the end of the stream, -1 on
// time-out or error.
ssize_t ReadSome(int fd, std::string* received, TClock::time_point deadline) {
  struct pollfd ready = {fd, POLLIN, 0};
  // A time-out (0) and a poll error (-1) both give -1; a peer that closed makes poll ready and
  // read then returns 0.
  if (poll(&ready, 1, MillisecondsLeft(deadline)) <= 0) return -1;
  char buffer[16384];
  ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) received->append(buffer, static_cast<size_t>(got));
  return got;
}

}  // namespace

// The fixture owns the endpoint and deletes it in the destructor.
NavsimFixture::NavsimFixture() { endpoint = CreateFileLayer("client", "VarnixNavigationServer", 812); }

NavsimFixture::~NavsimFixture() {
  delete endpoint;
  // Only a child that was started and is still running is sent SIGTERM and reaped; passing nullptr
  // discards its status.
  if (navsim.Pid() > 0 && !navsim.Exited()) {
    navsim.Signal(SIGTERM);
    navsim.Wait(nullptr);
  }
}

bool NavsimFixture::StartNavsim(const std::vector<std::string>& arguments) {
  if (!navsim.Start("varnix-navsim", arguments)) return false;
  // Also stops waiting when the child exits, so a simulator that dies early ends the wait instead
  // of running out the time.
  if (!WaitUntil([&] { return navsim.Output().find("serving") != std::string::npos || navsim.Exited(); })) return false;
  std::string output = navsim.Output();
  size_t at = output.find("view at http://");
  if (at != std::string::npos) {
    url = output.substr(at + 8, output.find('\n', at) - at - 8);
    port = atoi(url.c_str() + url.rfind(':') + 1);
  }
  return output.find("serving") != std::string::npos;
}

std::vector<std::string> NavsimFixture::Call(const std::vector<std::string>& request) {
  endpoint->NewRequest();
  for (const std::string& field : request) endpoint->AddArgument(field.c_str());
  MVarnixSession* session = endpoint->Send();
  if (session == nullptr) return {};
  // A simulator that died must fail the test, not hang it.
  if (endpoint->AwaitReply(session, 20000) != 0) return {};
  std::vector<std::string> reply;
  for (int32_t i = 0; i < endpoint->arguments->Count(); ++i) reply.push_back(endpoint->arguments->At(i));
  return reply;
}

int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Closing on failure keeps a refused connection from leaking the descriptor.
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string HttpExchange(int port, const std::string& request, int timeoutMs) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return "";
  std::string received;
  // After a short write nothing is read, and the result is an empty string.
  if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    // Ends at end of stream, time-out or error; whatever arrived before that is returned.
    while (ReadSome(fd, &received, deadline) > 0) {
    }
  }
  close(fd);
  return received;
}

std::string HttpGet(int port, const std::string& path, int* status) {
  std::string response = HttpExchange(port, "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  *status = response.compare(0, 9, "HTTP/1.1 ") == 0 ? atoi(response.c_str() + 9) : -1;
  size_t body = response.find("\r\n\r\n");
  return body == std::string::npos ? "" : response.substr(body + 4);
}

bool ReadUntil(int fd, const std::string& text, std::string* received, int timeoutMs) {
  auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  // Only text that arrives after the call counts; whatever was already in *received is not
  // searched.
  size_t from = received->size();
  while (received->find(text, from) == std::string::npos) {
    if (ReadSome(fd, received, deadline) <= 0) return false;
  }
  return true;
}

}  // namespace test
}  // namespace varnix
