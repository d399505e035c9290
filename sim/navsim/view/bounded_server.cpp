#include "view/bounded_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "view/request_guard.h"

namespace varnix {
namespace sim {
namespace {

typedef std::chrono::steady_clock TClock;

// Set while the listening thread answers a connection beyond the limit.
thread_local bool tRefusing = false;
// The status of the last answer the library wrote on this thread.
thread_local int tLastStatus = 0;

// A thread per connection, at most `most` at once; beyond them the
// connection is refused on the listening thread itself.
class CConnectionThreads : public httplib::TaskQueue {
 public:
  explicit CConnectionThreads(int most) : most_(most) {}

  void enqueue(std::function<void()> serve) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      for (auto thread = threads_.begin(); thread != threads_.end();) {
        if (!*thread->done) {
          ++thread;
          continue;
        }
        thread->thread.join();
        thread = threads_.erase(thread);
      }
      if (static_cast<int>(threads_.size()) < most_) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        threads_.push_back({std::thread([serve, done] {
                              serve();
                              *done = true;
                            }),
                            done});
        return;
      }
    }
    tRefusing = true;
    serve();
    tRefusing = false;
  }

  void shutdown() override {
    std::lock_guard<std::mutex> hold(mutex_);
    for (TThread& thread : threads_) thread.thread.join();
    threads_.clear();
  }

 private:
  struct TThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  int most_;
  std::mutex mutex_;
  std::list<TThread> threads_;
};

// A connection's socket as the library reads and writes it: through a
// buffer that holds what came after a request head, every wait bounded by
// a deadline and ended by the server's stop event.
class CBoundedStream : public httplib::Stream {
 public:
  enum EHead { EComplete, ETooLarge, EOverdue, EEnded, EBodyTooLarge, EMalformed, EUnsupported };

  CBoundedStream(int fd, int stopEvent) : fd_(fd), stopEvent_(stopEvent) {}

  // Reads until the buffer holds a whole request head (up to an empty
  // line). EEnded: the client closed, went silent before its first byte,
  // or the server stops.
  // A head is at most KMostHeadBytes, its ending empty line included. A
  // chunked body is read here, bounded as a body of known length is, and
  // handed to the library with its length.
  EHead ReadHead(TClock::time_point deadline) {
    size_t headEnd = 0;
    for (;;) {
      size_t end = buffer_.find("\r\n\r\n", taken_);
      size_t bare = buffer_.find("\n\n", taken_);
      if (end != std::string::npos) headEnd = end + 4;
      if (bare != std::string::npos && (end == std::string::npos || bare + 2 < headEnd)) headEnd = bare + 2;
      if (end != std::string::npos || bare != std::string::npos) {
        if (headEnd - taken_ > CBoundedServer::KMostHeadBytes) return ETooLarge;
        break;
      }
      if (buffer_.size() - taken_ >= CBoundedServer::KMostHeadBytes) return ETooLarge;
      if (!Wait(POLLIN, deadline)) return buffer_.size() > taken_ && !Stopping() ? EOverdue : EEnded;
      if (!Receive()) return EEnded;
    }
    readDeadline_ = TClock::now() + CBoundedServer::KHeadTime;
    return Unchunk(headEnd);
  }

  // An answer of this class's own (the library never saw the request).
  void Answer(int status, const char* reason) {
    std::string text = std::to_string(status) + " " + reason + "\n";
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
                         "\r\nConnection: close\r\n" + CRequestGuard::HeaderLines() + "\r\n" + text;
    write(answer.data(), answer.size());
  }

  bool is_readable() const override { return taken_ < buffer_.size() || Wait(POLLIN, readDeadline_); }
  bool is_writable() const override { return Wait(POLLOUT, TClock::now() + CBoundedServer::KWriteTime); }

  ssize_t read(char* ptr, size_t size) override {
    if (taken_ == buffer_.size()) {
      buffer_.clear();
      taken_ = 0;
      if (!Wait(POLLIN, readDeadline_) || !Receive()) return -1;
    }
    size_t n = std::min(size, buffer_.size() - taken_);
    memcpy(ptr, buffer_.data() + taken_, n);
    taken_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    TClock::time_point deadline = TClock::now() + CBoundedServer::KWriteTime;
    size_t done = 0;
    while (done < size) {
      if (!Wait(POLLOUT, deadline)) return -1;
      ssize_t put = send(fd_, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put < 0 && errno != EAGAIN && errno != EINTR) return -1;
      if (put > 0) done += static_cast<size_t>(put);
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(getpeername, &ip, &port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { Address(getsockname, &ip, &port); }
  socket_t socket() const override { return fd_; }

 private:
  // The head's header lines, each without its line end.
  static std::vector<std::string> HeaderLines(const std::string& head) {
    std::vector<std::string> lines;
    size_t at = head.find('\n');
    while (at != std::string::npos && at + 1 < head.size()) {
      size_t end = head.find('\n', at + 1);
      std::string line = head.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) lines.push_back(line);
      at = end;
    }
    return lines;
  }

  static bool IsHeader(const std::string& line, const char* name, std::string* value) {
    size_t colon = line.find(':');
    if (colon == std::string::npos || strncasecmp(line.c_str(), name, colon) != 0 || name[colon] != 0) return false;
    size_t first = line.find_first_not_of(" \t", colon + 1);
    size_t last = line.find_last_not_of(" \t");
    *value = first == std::string::npos ? "" : line.substr(first, last - first + 1);
    return true;
  }

  // Whether the next line (up to its LF, at most 1 KiB) is in the buffer
  // from `at`, receiving more until it is; false when it cannot be had.
  bool LineAt(size_t at, size_t* end, EHead* failure) {
    for (;;) {
      *end = buffer_.find('\n', at);
      if (*end != std::string::npos && *end - at <= 1024) return true;
      *failure = EMalformed;
      if (buffer_.size() - at > 1024) return false;
      *failure = EOverdue;
      if (!Wait(POLLIN, readDeadline_) || !Receive()) return false;
    }
  }

  // A request whose body comes in chunks: the chunks are read (at most
  // KMostBodyBytes of them, within the body's time) and the request is
  // given on as one of that length. Other transfer codings are not served.
  EHead Unchunk(size_t headEnd) {
    std::string head = buffer_.substr(taken_, headEnd - taken_);
    std::string coding, value;
    int codings = 0;
    for (const std::string& line : HeaderLines(head))
      if (IsHeader(line, "Transfer-Encoding", &value)) {
        coding = value;
        ++codings;
      }
    if (codings == 0) return EComplete;
    if (codings > 1) return EMalformed;
    if (strcasecmp(coding.c_str(), "chunked") != 0) return EUnsupported;
    std::string body;
    size_t at = headEnd;
    EHead failure = EMalformed;
    for (;;) {
      size_t end = 0;
      if (!LineAt(at, &end, &failure)) return failure;
      std::string size = buffer_.substr(at, end - at);
      size = size.substr(0, size.find_first_of(";\r"));
      size_t digits = size.find_first_not_of("0123456789abcdefABCDEF");
      if (size.empty() || digits != std::string::npos) return EMalformed;
      if (size.size() > 8) return EBodyTooLarge;
      size_t length = static_cast<size_t>(strtoul(size.c_str(), nullptr, 16));
      if (length > CBoundedServer::KMostBodyBytes - body.size()) return EBodyTooLarge;
      at = end + 1;
      if (length == 0) break;
      while (buffer_.size() - at < length + 2) {
        // What the chunk holds so far goes to the body, so that the buffer
        // stays small however the chunks are cut.
        size_t part = std::min(length, buffer_.size() - at);
        body.append(buffer_, at, part);
        length -= part;
        buffer_.erase(at);
        if (!Wait(POLLIN, readDeadline_) || !Receive()) return EOverdue;
      }
      body.append(buffer_, at, length);
      at += length;
      if (buffer_.compare(at, 2, "\r\n") == 0) at += 2;
      else if (buffer_[at] == '\n') at += 1;
      else return EMalformed;
      buffer_.erase(headEnd, at - headEnd);
      at = headEnd;
    }
    // Trailer lines up to an empty one, within a head's bound.
    for (;;) {
      size_t end = 0;
      if (!LineAt(at, &end, &failure)) return failure;
      bool last = end == at || (end == at + 1 && buffer_[at] == '\r');
      at = end + 1;
      if (last) break;
      if (at - headEnd > CBoundedServer::KMostHeadBytes) return ETooLarge;
    }
    std::string plain = head.substr(0, head.find('\n') + 1);
    for (const std::string& line : HeaderLines(head))
      if (!IsHeader(line, "Transfer-Encoding", &value) && !IsHeader(line, "Content-Length", &value)) plain += line + "\r\n";
    plain += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    buffer_ = plain + body + buffer_.substr(at);
    taken_ = 0;
    return EComplete;
  }

  bool Stopping() const {
    struct pollfd stop = {stopEvent_, POLLIN, 0};
    return poll(&stop, 1, 0) > 0;
  }

  // Whether the socket is ready for `events` before the deadline and the
  // server's stop.
  bool Wait(short events, TClock::time_point deadline) const {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
      if (left < 0) return false;
      struct pollfd ready[2] = {{fd_, events, 0}, {stopEvent_, POLLIN, 0}};
      int n = poll(ready, 2, static_cast<int>(left) + 1);
      if (n < 0 && errno != EINTR) return false;
      if (ready[1].revents != 0) return false;
      if (ready[0].revents != 0) return true;
    }
  }

  // One read of what the client sent; false at its end or on an error.
  bool Receive() {
    char bytes[4096];
    ssize_t got = recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    buffer_.append(bytes, static_cast<size_t>(got));
    return got > 0;
  }

  typedef int (*TNameOf)(int, struct sockaddr*, socklen_t*);
  void Address(TNameOf nameOf, std::string* ip, int* port) const {
    struct sockaddr_storage address = {};
    socklen_t size = sizeof address;
    char text[INET6_ADDRSTRLEN] = "";
    *port = 0;
    if (nameOf(fd_, reinterpret_cast<struct sockaddr*>(&address), &size) != 0) return;
    if (address.ss_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const struct sockaddr_in6*>(&address);
      inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      *port = ntohs(v6->sin6_port);
    } else {
      const auto* v4 = reinterpret_cast<const struct sockaddr_in*>(&address);
      inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      *port = ntohs(v4->sin_port);
    }
    *ip = text;
  }

  int fd_;
  int stopEvent_;
  std::string buffer_;
  size_t taken_ = 0;
  TClock::time_point readDeadline_;
};

}  // namespace


CBoundedServer::CBoundedServer() : stopEvent_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  new_task_queue = [] { return new CConnectionThreads(KMostConnections); };
  set_payload_max_length(KMostBodyBytes);
  // What the answers' Keep-Alive header tells.
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(KHeadTime).count());
  set_keep_alive_max_count(KMostRequestsPerConnection);
  set_logger([](const httplib::Request&, const httplib::Response& response) { tLastStatus = response.status; });
}

void CBoundedServer::WidenBacklog() { ::listen(svr_sock_.load(), KListenBacklog); }

CBoundedServer::~CBoundedServer() {
  if (stopEvent_ >= 0) close(stopEvent_);
}

void CBoundedServer::Shutdown() {
  stopping_ = true;
  uint64_t one = 1;
  ssize_t ignored = ::write(stopEvent_, &one, sizeof one);
  (void)ignored;
  stop();
}

bool CBoundedServer::process_and_close_socket(socket_t sock) {
  CBoundedStream stream(sock, stopEvent_);
  if (tRefusing) {
    stream.Answer(503, "Service Unavailable");
  } else {
    for (int served = 0; !stopping_ && served < KMostRequestsPerConnection; ++served) {
      CBoundedStream::EHead head = stream.ReadHead(TClock::now() + KHeadTime);
      if (head == CBoundedStream::ETooLarge) stream.Answer(431, "Request Header Fields Too Large");
      if (head == CBoundedStream::EOverdue) stream.Answer(408, "Request Timeout");
      if (head == CBoundedStream::EBodyTooLarge) stream.Answer(413, "Payload Too Large");
      if (head == CBoundedStream::EMalformed) stream.Answer(400, "Bad Request");
      if (head == CBoundedStream::EUnsupported) stream.Answer(501, "Not Implemented");
      if (head != CBoundedStream::EComplete) break;
      bool closed = false;
      bool last = served + 1 == KMostRequestsPerConnection;
      tLastStatus = 0;
      if (!process_request(stream, last, closed, nullptr) || closed) break;
      if (tLastStatus == 400 || tLastStatus == 413 || tLastStatus == 414) break;
    }
  }
  shutdown(sock, SHUT_RDWR);
  close(sock);
  return true;
}

}  // namespace sim
}  // namespace varnix
