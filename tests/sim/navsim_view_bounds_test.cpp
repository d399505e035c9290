// varnix-navsim --http against clients that would exhaust it or read it from
// elsewhere: a head of endless header lines, clients that send their request
// a byte at a time, viewers of a large state while calls are timed, and
// requests for other host names. Each bound shows in what the view answers
// and how soon; the times asserted are generous bounds that catch a hang.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "messaging/endpoint.h"
#include "navsim_fixture.h"
#include "support/child_process.h"
#include "support/wait.h"

namespace varnix {
namespace {

using nlohmann::json;
typedef std::chrono::steady_clock TClock;

double MillisecondsSince(TClock::time_point start) {
  return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

class NavsimViewBounds : public ::testing::Test, protected test::NavsimFixture {
 protected:
  void SetUp() override {
    ASSERT_NE(endpoint, nullptr);
    ASSERT_TRUE(StartNavsim({"--http", "0"})) << navsim.Output() << navsim.ErrorOutput();
    ASSERT_GT(port, 0) << navsim.Output();
  }
  bool StateAnswers() {
    int status = 0;
    test::HttpGet(port, "/state", &status);
    return status == 200;
  }
};

// Connections that each send a request head one byte every 100 ms and never
// finish it, on a thread of their own; it counts those the server closed.
class CTricklers {
 public:
  CTricklers(int port, int count) {
    for (int i = 0; i < count; ++i) {
      int fd = test::ConnectLoopback(port);
      if (fd >= 0) fds_.push_back(fd);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~CTricklers() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) close(fd);
  }
  int Connected() const { return static_cast<int>(fds_.size()); }
  int ClosedByServer() const { return closed_; }

 private:
  void Run() {
    const std::string head = "GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    std::vector<bool> ended(fds_.size(), false);
    size_t sent = 0;
    while (!stop_) {
      std::vector<struct pollfd> ready;
      for (int fd : fds_) ready.push_back({fd, POLLIN, 0});
      poll(ready.data(), ready.size(), 100);  // the pace of a trickling client
      char byte = sent < head.size() ? head[sent] : 'a';
      for (size_t i = 0; i < fds_.size(); ++i) {
        if (ended[i]) continue;
        char answer[4096];
        bool gone = (ready[i].revents != 0 && recv(fds_[i], answer, sizeof answer, MSG_DONTWAIT) <= 0) ||
                    send(fds_[i], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0;
        if (gone) {
          ended[i] = true;
          ++closed_;
        }
      }
      ++sent;
    }
  }

  std::vector<int> fds_;
  std::atomic<int> closed_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(NavsimViewBounds, AHeadOfEndlessHeaderLinesIsRefusedEarly) {
  int fd = test::ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  std::string flood = "GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  while (flood.size() < 65536) flood += "X-Flood-" + std::to_string(flood.size()) + ": yes\r\n";
  const size_t KMost = 32u << 20;
  size_t sent = 0;
  std::string answer;
  bool closed = false;
  auto deadline = TClock::now() + std::chrono::seconds(30);
  while (!closed && sent < KMost && TClock::now() < deadline) {
    struct pollfd ready = {fd, POLLIN | POLLOUT, 0};
    if (poll(&ready, 1, 1000) <= 0) continue;
    if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[4096];
      ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) answer.append(buffer, static_cast<size_t>(got));
      closed = got == 0 || (got < 0 && errno != EAGAIN);
    } else if ((ready.revents & POLLOUT) != 0) {
      ssize_t put = send(fd, flood.data() + sent % 32768, 32768, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put > 0) sent += static_cast<size_t>(put);
      closed = put < 0 && errno != EAGAIN;
    }
  }
  test::ReadUntil(fd, "\r\n\r\n", &answer, 2000);
  close(fd);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 431") << answer.substr(0, 200) << " after " << sent << " bytes";
  EXPECT_LT(sent, 4u << 20) << "the server went on reading the head";
  EXPECT_NE(answer.find("X-Content-Type-Options: nosniff"), std::string::npos) << answer;
  EXPECT_TRUE(StateAnswers());
  EXPECT_EQ(Call({"GetCurrentPositionV01"}).size(), 6u);
}

TEST_F(NavsimViewBounds, ClientsThatTrickleAreClosedAndHoldUpNeitherTheStateNorTheStop) {
  const int KTricklers = 60;
  {
    CTricklers tricklers(port, KTricklers);
    ASSERT_EQ(tricklers.Connected(), KTricklers);
    auto asked = TClock::now();
    EXPECT_TRUE(StateAnswers());
    EXPECT_LT(MillisecondsSince(asked), 2000);
    // Each is closed once its head is overdue.
    EXPECT_TRUE(test::WaitUntil([&] { return tricklers.ClosedByServer() == KTricklers; }, 10000))
        << tricklers.ClosedByServer() << " of " << KTricklers << " closed";
  }
  // It stops at once however many are trickling.
  CTricklers tricklers(port, KTricklers);
  auto stopped = TClock::now();
  navsim.Signal(SIGTERM);
  int status = -1;
  EXPECT_TRUE(navsim.Wait(&status, 5000)) << "still running 5 s after SIGTERM";
  printf("[bounds] varnix-navsim stopped %.0f ms after SIGTERM with %d trickling clients\n",
         MillisecondsSince(stopped), KTricklers);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Viewers that read everything sent to them, on a thread of their own.
class CViewers {
 public:
  CViewers(int port, int count) {
    const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = 0; i < count; ++i) {
      int fd = test::ConnectLoopback(port);
      if (fd >= 0 && write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size()))
        fds_.push_back(fd);
    }
    states_.assign(fds_.size(), 0);
    thread_ = std::thread([this] { Run(); });
  }
  ~CViewers() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) close(fd);
  }
  // Whether every viewer has had `count` state events or more.
  bool EachHadStates(int count) const {
    std::lock_guard<std::mutex> hold(mutex_);
    for (int seen : states_) {
      if (seen < count) return false;
    }
    return !states_.empty();
  }

 private:
  void Run() {
    std::vector<std::string> tails(fds_.size());
    while (!stop_) {
      std::vector<struct pollfd> ready;
      for (int fd : fds_) ready.push_back({fd, POLLIN, 0});
      if (poll(ready.data(), ready.size(), 100) <= 0) continue;
      for (size_t i = 0; i < fds_.size(); ++i) {
        char buffer[65536];
        ssize_t got = ready[i].revents != 0 ? recv(fds_[i], buffer, sizeof buffer, MSG_DONTWAIT) : 0;
        if (got <= 0) continue;
        // Count "event: state" lines, also where a read cuts one.
        std::string text = tails[i] + std::string(buffer, static_cast<size_t>(got));
        std::lock_guard<std::mutex> hold(mutex_);
        states_[i] += static_cast<int>(test::CountOccurrences(text, "event: state\n")) -
                      static_cast<int>(test::CountOccurrences(tails[i], "event: state\n"));
        tails[i] = text.substr(text.size() > 16 ? text.size() - 16 : 0);
      }
    }
  }

  std::vector<int> fds_;
  mutable std::mutex mutex_;
  std::vector<int> states_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One client process adding points of interest number first, first + step,
// ... below end, each in one of `categories` categories and with texts of
// 1000 bytes. Its exit status: the points refused for want of room (-6),
// 255 for anything else.
int AddPoints(int first, int step, int end, int categories) {
  MVarnixCommunicationLayerInterface* endpoint =
      CreateFileLayer(("filler" + std::to_string(first)).c_str(), "VarnixNavigationServer", -1);
  if (endpoint == nullptr) return 255;
  const std::string text(1000, 'd');
  int refused = 0;
  for (int i = first; i < end; i += step) {
    std::vector<std::string> request = {"AddPoiV01", "category " + std::to_string(i % categories) + text,
                                        std::to_string(52080000 + i * 3), "5110000", text, text};
    endpoint->NewRequest();
    for (const std::string& field : request) endpoint->AddArgument(field.c_str());
    MVarnixSession* session = endpoint->Send();
    bool answered = session != nullptr && endpoint->AwaitReply(session, 20000) == 0 && endpoint->arguments->Count() == 1;
    std::string code = answered ? endpoint->arguments->At(0) : "";
    if (code != "0" && code != "-6") {
      refused = 255;
      break;
    }
    refused += code == "-6" ? 1 : 0;
  }
  delete endpoint;
  return refused;
}

TEST_F(NavsimViewBounds, CallsAreAnsweredAtOnceWhileViewersWatchALargeState) {
  // As many points of interest as navsim has room for, in as many
  // categories, with texts of 1000 bytes (kept to 255), and then some that
  // find no room; added by four clients at once.
  const int KKept = 1000, KCategories = 100, KMore = 20, KClients = 4;
  fflush(stdout);
  std::vector<pid_t> clients;
  for (int c = 0; c < KClients; ++c) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(AddPoints(c, KClients, KKept + KMore, KCategories));
    clients.push_back(pid);
  }
  int refused = 0;
  for (pid_t client : clients) {
    int status = -1;
    ASSERT_TRUE(test::ReapChild(client, &status, 60000));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 255) << status;
    refused += WEXITSTATUS(status);
  }
  CViewers viewers(port, 32);
  ASSERT_TRUE(test::WaitUntil([&] { return viewers.EachHadStates(1); }, 20000));

  // Calls that each change the state, timed while the viewers are sent it.
  std::vector<double> times;
  for (int i = 0; i < 100; ++i) {
    auto asked = TClock::now();
    std::vector<std::string> reply = Call({"FlashMessageV01", "message " + std::to_string(i), "1000"});
    times.push_back(MillisecondsSince(asked));
    ASSERT_EQ(reply, std::vector<std::string>{"0"});
  }
  // Each viewer had its first state before the calls; the changes bring at
  // least one more (how many depends on how the calls fall into the view's
  // tenths of a second, and so on the machine's load).
  EXPECT_TRUE(test::WaitUntil([&] { return viewers.EachHadStates(2); }, 20000)) << "the viewers were not kept up";
  std::sort(times.begin(), times.end());
  double median = times[times.size() / 2], slowest = times.back();
  printf("[bounds] 100 calls beside 32 viewers of %d points in %d categories, texts of 1000 bytes: median %.2f ms, "
         "90th %.2f ms, "
         "slowest %.2f ms\n",
         KKept, KCategories, median, times[times.size() * 9 / 10], slowest);
  EXPECT_LT(median, 50) << "calls wait for the viewers";
  EXPECT_LT(slowest, 1000) << "calls wait for the viewers";

  // What navsim kept of the texts is cut, and says so.
  EXPECT_EQ(refused, KMore);
  int status = 0;
  std::string body = test::HttpGet(port, "/state", &status);
  ASSERT_EQ(status, 200);
  EXPECT_LT(body.size(), 1000u * 3 * 300 + 100000);
  json state = json::parse(body, nullptr, false);
  ASSERT_FALSE(state.is_discarded());
  ASSERT_EQ(state["pois"].size(), static_cast<size_t>(KKept));
  EXPECT_EQ(state["poiCategories"].size(), static_cast<size_t>(KCategories));
  EXPECT_EQ(state["pois"][0]["description"].get<std::string>(), std::string(255, 'd'));
  EXPECT_EQ(state["limits"]["textsCut"], 3 * (KKept + KMore));
  EXPECT_EQ(state["limits"]["poisRefused"], KMore);
}

TEST_F(NavsimViewBounds, OnlyLoopbackNamesAndItsOwnAddressAreAnsweredAndEveryAnswerIsGuarded) {
  const std::string own = ":" + std::to_string(port);
  struct TCase {
    std::string request;
    int status;
  };
  const TCase cases[] = {
      {"GET /state HTTP/1.1\r\nHost: 127.0.0.1" + own + "\r\nConnection: close\r\n\r\n", 200},
      {"GET /state HTTP/1.1\r\nHost: localhost" + own + "\r\nConnection: close\r\n\r\n", 200},
      {"GET / HTTP/1.1\r\nHost: LocalHost\r\nConnection: close\r\n\r\n", 200},
      {"GET /town HTTP/1.1\r\nHost: [::1]" + own + "\r\nConnection: close\r\n\r\n", 200},
      {"GET /state HTTP/1.1\r\nHost: rebound.example" + own + "\r\nConnection: close\r\n\r\n", 403},
      {"GET /state HTTP/1.1\r\nHost: 127.0.0.1.rebound.example\r\nConnection: close\r\n\r\n", 403},
      {"GET /events HTTP/1.1\r\nHost: localhost.rebound.example" + own + "\r\nConnection: close\r\n\r\n", 403},
      {"GET /state HTTP/1.1\r\nHost: localhost:1\r\nConnection: close\r\n\r\n", 403},
      {"GET /state HTTP/1.1\r\nConnection: close\r\n\r\n", 403},
      {"GET /nowhere HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", 404},
      {"BREW /pot HTCPCP/1.0\r\n\r\n", 400},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.request.substr(0, c.request.find("\r\nConnection")));
    std::string answer = test::HttpExchange(port, c.request);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << answer.substr(0, 300);
    std::string head = answer.substr(0, answer.find("\r\n\r\n"));
    EXPECT_NE(head.find("\r\nContent-Security-Policy: default-src 'none'"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nX-Content-Type-Options: nosniff"), std::string::npos) << head;
    if (c.status == 403) {
      EXPECT_EQ(answer.find("\"server\""), std::string::npos) << "the state was given away";
    }
  }
}

// The bounds at their exact edge: a head of 16 KiB (its ending empty line
// included) is served and one byte more is not; 64 connections are served
// at once and the 65th is refused.
TEST_F(NavsimViewBounds, TheHeadBoundHoldsAtItsExactEdge) {
  const size_t KMostHead = 16384;
  for (size_t size : {KMostHead - 1, KMostHead, KMostHead + 1}) {
    SCOPED_TRACE(size);
    std::string head = "GET /town HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    while (size - head.size() > 1100) head += "X-Pad: " + std::string(1000, 'p') + "\r\n";
    head += "X-Pad: " + std::string(size - head.size() - 11, 'p') + "\r\n\r\n";
    ASSERT_EQ(head.size(), size);
    std::string answer = test::HttpExchange(port, head);
    EXPECT_EQ(answer.substr(0, 12), size <= KMostHead ? "HTTP/1.1 200" : "HTTP/1.1 431") << answer.substr(0, 100);
  }
}

// On a fresh view, whose every connection is the test's own.
TEST_F(NavsimViewBounds, TheConnectionBoundHoldsAtItsExactEdge) {
  const int KMostConnections = 64;
  std::vector<int> idle;
  for (int i = 0; i + 1 < KMostConnections; ++i) {
    int fd = test::ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  // The 64th is served (those before it were taken first, and wait for a
  // head); it stays open after its answer.
  int last = test::ConnectLoopback(port);
  ASSERT_GE(last, 0);
  idle.push_back(last);
  std::string request = "GET /town HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(send(last, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string answer;
  EXPECT_TRUE(test::ReadUntil(last, "\r\n\r\n", &answer, 2000));
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << answer.substr(0, 100);
  int beyond = test::ConnectLoopback(port);
  ASSERT_GE(beyond, 0);
  answer.clear();
  EXPECT_TRUE(test::ReadUntil(beyond, "\r\n\r\n", &answer, 2000));
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 503") << answer.substr(0, 100);
  close(beyond);
  for (int fd : idle) close(fd);
  EXPECT_TRUE(test::WaitUntil([&] { return StateAnswers(); }));
}

}  // namespace
}  // namespace varnix
