#include "view/bounded_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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
  enum EHead { EComplete, ETooLarge, EOverdue, EEnded };

  CBoundedStream(int fd, int stopEvent) : fd_(fd), stopEvent_(stopEvent) {}

  // Reads until the buffer holds a whole request head (up to an empty
  // line). EEnded: the client closed, went silent before its first byte,
  // or the server stops.
  EHead ReadHead(TClock::time_point deadline) {
    for (;;) {
      size_t end = buffer_.find("\r\n\r\n", taken_);
      if (end == std::string::npos) end = buffer_.find("\n\n", taken_);
      if (end != std::string::npos && end - taken_ <= CBoundedServer::KMostHeadBytes) break;
      if (buffer_.size() - taken_ > CBoundedServer::KMostHeadBytes) return ETooLarge;
      if (!Wait(POLLIN, deadline)) return buffer_.size() > taken_ && !Stopping() ? EOverdue : EEnded;
      if (!Receive()) return EEnded;
    }
    readDeadline_ = TClock::now() + CBoundedServer::KHeadTime;
    return EComplete;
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
