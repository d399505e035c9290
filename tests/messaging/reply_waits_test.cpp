// How a client waits for its answer: woken by the kernel when the peer's
// marker appears, bounded by a time-out when it is given one, and at the
// old 100 ms cadence where the kernel cannot watch. The peer is the plain
// POSIX one, on a thread of its own or in other processes.
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/os.h"
#include "messaging/endpoint.h"
#include "messaging/navigator_calls.h"
#include "support/child_process.h"
#include "support/os_fault.h"
#include "support/temp_root.h"
#include "support/wait.h"
#include "poll_counter.h"
#include "wire_peer.h"

namespace varnix {
namespace {

const char KServer[] = "VarnixNavigationServer";
typedef std::vector<std::string> Names;

// The sleeps of the 100 ms cadence, counted (and slept).
std::atomic<int> gSleeps{0};
std::atomic<useconds_t> gLastSleep{0};
std::atomic<int> gFullSleeps{0};  // of 100 ms
int CountingUsleep(useconds_t microseconds) {
  ++gSleeps;
  gLastSleep = microseconds;
  if (microseconds == 100000) ++gFullSleeps;
  return os::gOsDefaults.Usleep(microseconds);
}

class ReplyWaits : public ::testing::Test {
 protected:
  void SetUp() override {
    test::gPollsEntered = 0;
    os::gOsCurrent.Poll = &test::CountingPoll;
    endpoint = CreateFileLayer("client", KServer, 812);
    ASSERT_NE(endpoint, nullptr);
  }
  void TearDown() override {
    if (peerThread.joinable()) peerThread.join();
    delete endpoint;
    os::RestoreOsDefaults();
  }

  MVarnixSession* SendRequest(const char* call) {
    endpoint->NewRequest();
    endpoint->AddArgument(call);
    return endpoint->Send();
  }

  std::vector<std::string> Fields() const {
    std::vector<std::string> fields;
    for (int32_t i = 0; i < endpoint->arguments->Count(); ++i) fields.push_back(endpoint->arguments->At(i));
    return fields;
  }

  test::TempRoot root;
  test::WirePeer peer{root("/var/run/")};
  MVarnixCommunicationLayerInterface* endpoint = nullptr;
  std::thread peerThread;
};

// When the peer answers, seen from the client's wait.
enum TAnswerTime { EBeforeTheWait, EAsTheWaitBegins, ELongAfter };

TEST_F(ReplyWaits, TheAnswerIsTakenWheneverItComes) {
  const struct {
    TAnswerTime when;
    const char* what;
  } cases[] = {{EBeforeTheWait, "before"}, {EAsTheWaitBegins, "during"}, {ELongAfter, "long after"}};
  uint32_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::gPollsEntered = 0;
    MVarnixSession* session = SendRequest("GetFavoriteV01");
    ASSERT_NE(session, nullptr);
    ++id;
    std::string request;
    ASSERT_TRUE(peer.Take("client", KServer, 812, id, &request));
    EXPECT_EQ(request, std::string("GetFavoriteV01|\0", 16));
    std::string reply = "0|" + std::string(c.what) + "|";
    reply.push_back('\0');
    auto answer = [this, id, reply] { peer.Post(KServer, "client", 812, id, reply); };
    if (c.when == EBeforeTheWait) {
      answer();
    } else {
      bool longAfter = c.when == ELongAfter;
      peerThread = std::thread([answer, longAfter] {
        test::WaitUntil([] { return test::gPollsEntered > 0; });
        // The scenario, not a synchronisation: the client has been waiting
        // for a while when the answer comes.
        if (longAfter) std::this_thread::sleep_for(std::chrono::milliseconds(700));
        answer();
      });
    }
    EXPECT_EQ(endpoint->AwaitReply(session, 20000), 0);
    if (peerThread.joinable()) peerThread.join();
    EXPECT_EQ(Fields(), (std::vector<std::string>{"0", c.what}));
    EXPECT_EQ(c.when == EBeforeTheWait, test::gPollsEntered == 0) << "a waiting client sleeps in the kernel";
    EXPECT_EQ(peer.Names(), Names{});
  }
}

TEST_F(ReplyWaits, WithoutAPeerTheWaitEndsInTimeAndWithdrawsTheRequest) {
  MVarnixSession* session = SendRequest("GetFavoriteV01");
  ASSERT_NE(session, nullptr);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(endpoint->AwaitReply(session, 300), KErrTimedOut);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_EQ(endpoint->arguments->Count(), 0);
  EXPECT_EQ(peer.Names(), Names{}) << "the request is withdrawn";
}

TEST_F(ReplyWaits, AnEndpointTimeOutBoundsEveryNavigatorCall) {
  endpoint->SetReplyTimeout(200);
  EXPECT_EQ(endpoint->ReplyTimeout(), 200);
  TCallContext context{endpoint, {0}};
  int32_t error = 0;
  TFavorite favorite{};
  EXPECT_EQ(GetFavoriteV01(&context, &error, &favorite, 3), KErrTimedOut);
  EXPECT_EQ(error, KErrTimedOut);
  TRouteCoordinates route{7, nullptr};
  EXPECT_EQ(ReceiveGetRouteCoordinatesV01(&context, SendGetRouteCoordinatesV01(&context), &error, &route),
            KErrTimedOut);
  EXPECT_EQ(error, KErrTimedOut);
  EXPECT_EQ(route.count, -1);
  EXPECT_EQ(route.items, nullptr);
  EXPECT_EQ(peer.Names(), Names{});

  endpoint->SetReplyTimeout(KWaitForever);
  EXPECT_EQ(endpoint->ReplyTimeout(), KWaitForever);
}

// The peer takes the request, and answers only once the client has given
// up: the late answer is removed, and the next call gets its own.
TEST_F(ReplyWaits, ALateAnswerIsRemovedAndNeverTakenForTheNextOne) {
  endpoint->SetReplyTimeout(200);
  TCallContext context{endpoint, {0}};
  std::string request;
  peerThread = std::thread([&] { peer.Take("client", KServer, 812, 1, &request); });
  int32_t error = 0;
  TFavorite favorite{};
  EXPECT_EQ(GetFavoriteV01(&context, &error, &favorite, 1), KErrTimedOut);
  peerThread.join();
  EXPECT_EQ(request, std::string("GetFavoriteV01|1|\0", 18));
  // Given up after the peer took it: a note says the answer is not wanted.
  EXPECT_EQ(peer.Names(), Names{test::ExchangeName("client", KServer, 812, 1, "withdrawn")});

  peer.Post(KServer, "client", 812, 1, std::string("0|Late|Old Road|1|1|\0", 21));
  peerThread = std::thread([&] {
    std::string second;
    if (peer.Take("client", KServer, 812, 2, &second))
      peer.Post(KServer, "client", 812, 2, std::string("0|Home|Main Street 1|52100000|5130000|\0", 39));
  });
  endpoint->SetReplyTimeout(20000);
  EXPECT_EQ(GetFavoriteV01(&context, &error, &favorite, 2), 0);
  peerThread.join();
  EXPECT_EQ(error, 0);
  EXPECT_STREQ(favorite.name, "Home");
  EXPECT_EQ(peer.Names(), Names{}) << "the late answer and the note are gone";
}

// A navigator that takes every call and never answers, and a client that
// gives each call up (at its deadline, or in an event loop): at most
// KMostCallsGivenUp notes stand at any time, those of the newest calls.
// Calls the navigator never took are withdrawn whole and take no room. Once
// the navigator answers again, the late answers and the notes go.
TEST_F(ReplyWaits, NotesOfCallsGivenUpAreBounded) {
  const uint32_t KMost = CVarnixFileLayer::KMostCallsGivenUp;
  auto notes = [this] {
    Names found;
    for (const std::string& name : peer.Names())
      if (name.size() > 10 && name.compare(name.size() - 10, 10, ".withdrawn") == 0) found.push_back(name);
    return found;
  };
  auto newest = [](uint32_t last, uint32_t count) {
    Names names;
    for (uint32_t id = last - count + 1; id <= last; ++id) names.push_back(test::ExchangeName("client", KServer, 812, id, "withdrawn"));
    std::sort(names.begin(), names.end());
    return names;
  };
  std::string request;
  uint32_t id = 0;
  const uint32_t KTaken = 3 * KMost;
  for (uint32_t i = 0; i < KTaken; ++i) {
    MVarnixSession* session = SendRequest("GetFavoriteV01");
    ASSERT_TRUE(peer.Take("client", KServer, 812, ++id, &request));
    if (i % 2 == 0) {
      EXPECT_EQ(endpoint->AwaitReply(session, 0), KErrTimedOut);
    } else {
      endpoint->SetReplyTimeout(0);
      EXPECT_EQ(endpoint->ExpireCalls(), 0) << "sent before the time-out was set";
      EXPECT_EQ(endpoint->AwaitReply(session, 0), KErrTimedOut);
      endpoint->SetReplyTimeout(KWaitForever);
    }
    EXPECT_LE(notes().size(), KMost);
  }
  EXPECT_EQ(notes(), newest(id, KMost));

  // An absent navigator: the requests are withdrawn whole, and the notes of
  // the calls it took stay (their answers may still come).
  endpoint->SetReplyTimeout(0);
  for (int i = 0; i < 10; ++i) {
    MVarnixSession* session = SendRequest("GetFavoriteV01");
    ++id;
    EXPECT_EQ(endpoint->ExpireCalls(), 1);
    EXPECT_EQ(endpoint->AwaitReply(session, 0), KErrTimedOut);
  }
  EXPECT_EQ(notes(), newest(KTaken, KMost));
  EXPECT_EQ(peer.Names(), newest(KTaken, KMost)) << "nothing but the notes";

  // The navigator answers again, the late answers to every call first: the
  // next wait removes them all, remembered or not, and their notes.
  for (uint32_t late = 1; late <= KTaken; ++late) peer.Post(KServer, "client", 812, late, std::string("0|Late|\0", 7));
  endpoint->SetReplyTimeout(KWaitForever);
  EXPECT_EQ(endpoint->AwaitReply(SendRequest("GetFavoriteV01"), 50), KErrTimedOut);
  ++id;
  EXPECT_EQ(peer.Names(), Names{}) << "no late answer, no note";
  endpoint->SetReplyTimeout(20000);
  peerThread = std::thread([&] {
    std::string next;
    if (peer.Take("client", KServer, 812, id + 1, &next)) peer.Post(KServer, "client", 812, id + 1, std::string("0|Home|\0", 8));
  });
  EXPECT_EQ(endpoint->AwaitReply(SendRequest("GetFavoriteV01"), KWaitForever), 0);
  peerThread.join();
  EXPECT_EQ(Fields(), (std::vector<std::string>{"0", "Home"}));
  EXPECT_EQ(peer.Names(), Names{});
  // Late answers once more, after the last wait: they go with the endpoint.
  for (uint32_t late = 1; late <= KTaken; ++late) peer.Post(KServer, "client", 812, late, std::string("0|Late|\0", 7));
  delete endpoint;
  endpoint = nullptr;
  EXPECT_EQ(peer.Names(), Names{}) << "late answers that came after the last wait go with the endpoint";
}

// A note left by an earlier holder of the names and process id says that
// the answer of that id is not wanted: an answer that comes while this
// endpoint's own request of the id still waits for the peer is the earlier
// one's, and removed; the answer that comes once the peer has taken the
// request is this call's.
TEST_F(ReplyWaits, ANoteTellsAnEarlierAnswerFromTheAnswerToThisCall) {
  peer.WriteFile(test::ExchangeName("client", KServer, 812, 1, "withdrawn"), "");
  MVarnixSession* session = SendRequest("GetFavoriteV01");
  ASSERT_NE(session, nullptr);
  peerThread = std::thread([this] {
    test::WaitUntil([] { return test::gPollsEntered > 0; });
    peer.Post(KServer, "client", 812, 1, std::string("0|Old|\0", 7));
    // The earlier answer is gone whole (its marker goes first, then its
    // message) before this call's is written under the same names.
    test::WaitUntil([this] {
      return !peer.Exists(test::ExchangeName(KServer, "client", 812, 1, "finished")) &&
             !peer.Exists(test::ExchangeName(KServer, "client", 812, 1, "message"));
    });
    std::string request;
    if (peer.Take("client", KServer, 812, 1, &request)) peer.Post(KServer, "client", 812, 1, std::string("0|Home|\0", 8));
  });
  EXPECT_EQ(endpoint->AwaitReply(session, 20000), 0);
  peerThread.join();
  EXPECT_EQ(Fields(), (std::vector<std::string>{"0", "Home"}));
  EXPECT_EQ(peer.Names(), Names{}) << "the note has done its work";
}

// A wait that cannot use the kernel's watch tests every 100 ms, and still
// ends on its time-out.
TEST_F(ReplyWaits, WithoutAWatchTheWaitTestsEvery100Milliseconds) {
  const struct {
    const char* call;
    int error;
  } cases[] = {{"InotifyInit1", EMFILE}, {"InotifyAddWatch", ENOSPC}};
  uint32_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    test::OsFaultGuard guard;
    test::FailCall(c.call, 1, c.error, test::EFailFromThenOn);
    gSleeps = 0;
    os::gOsCurrent.Usleep = &CountingUsleep;
    MVarnixSession* session = SendRequest("Ping");
    ++id;
    std::string request;
    ASSERT_TRUE(peer.Take("client", KServer, 812, id, &request));
    peerThread = std::thread([this, id] {
      test::WaitUntil([] { return gSleeps >= 2; });
      peer.Post(KServer, "client", 812, id, std::string("0|ok|\0", 6));
    });
    EXPECT_EQ(endpoint->AwaitReply(session, 20000), 0);
    peerThread.join();
    EXPECT_EQ(Fields(), (std::vector<std::string>{"0", "ok"}));
    EXPECT_GE(gSleeps, 2);
    EXPECT_EQ(test::FaultsFired(c.call), 1);

    session = SendRequest("Ping");
    ++id;
    int sleepsBefore = gSleeps;
    int fullBefore = gFullSleeps;
    EXPECT_EQ(endpoint->AwaitReply(session, 250), KErrTimedOut);
    // 100 ms at a time, the last one no longer than the time left (on a busy
    // machine the sleeps overrun, and the time may be up after two).
    EXPECT_GE(gSleeps - sleepsBefore, 2);
    EXPECT_GE(gFullSleeps - fullBefore, gSleeps - sleepsBefore - 1);
    EXPECT_LE(gLastSleep.load(), 100000u);
    EXPECT_EQ(peer.Names(), Names{});
  }
}

TEST_F(ReplyWaits, TheReplyDescriptorWakesAnEventLoopForItsOwnAnswersOnly) {
  int fd = endpoint->ReplyDescriptor();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(endpoint->ReplyDescriptor(), fd) << "one descriptor for the endpoint's life";
  auto readable = [fd](int timeoutMs) {
    struct pollfd entry = {fd, POLLIN, 0};
    return poll(&entry, 1, timeoutMs) == 1;
  };
  MVarnixSession* first = SendRequest("Ping");
  MVarnixSession* second = SendRequest("Ping");
  EXPECT_EQ(endpoint->AcknowledgeReplies(), 0) << "only the client's own files so far";
  EXPECT_FALSE(readable(0));

  peer.Post(KServer, "otherclient", 812, 2, std::string("0|\0", 3));
  EXPECT_TRUE(readable(10000));
  EXPECT_EQ(endpoint->AcknowledgeReplies(), 0) << "an answer to another endpoint";
  EXPECT_FALSE(readable(0));

  peer.Post(KServer, "client", 812, 2, std::string("0|second|\0", 10));
  EXPECT_TRUE(readable(10000));
  EXPECT_EQ(endpoint->AcknowledgeReplies(), 1);
  EXPECT_FALSE(readable(0));
  EXPECT_EQ(endpoint->IsReplyReady(first), 0);
  ASSERT_EQ(endpoint->IsReplyReady(second), 1);
  test::gPollsEntered = 0;
  EXPECT_EQ(endpoint->AwaitReply(second, 0), 0) << "an answer that is there is taken without waiting";
  EXPECT_EQ(test::gPollsEntered, 0);
  EXPECT_EQ(Fields(), (std::vector<std::string>{"0", "second"}));
  EXPECT_EQ(endpoint->AwaitReply(first, 0), KErrTimedOut);
}

// A process that gave up on a call the peer had taken, and a later process
// that got the same process id and uses the same names: the later one never
// reads the answer meant for the first. Each runs as process 1 of a PID
// namespace of its own.
TEST_F(ReplyWaits, ALaterProcessWithTheSameIdNeverReadsAnEarlierAnswer) {
  // In a child of a child: unshare makes the grandchild process 1 of a new
  // namespace. The grandchild makes one GetFavoriteV01 call with the given
  // time-out and exits with 0 when it got "Home", 1 on a time-out, 2
  // otherwise; the child passes that on.
  auto runAsProcessOne = [](int32_t timeoutMs) -> pid_t {
    pid_t child = fork();
    if (child != 0) return child;
    if (unshare(CLONE_NEWPID) != 0) _exit(errno == EPERM || errno == EINVAL ? 77 : 78);
    pid_t grandchild = fork();
    if (grandchild == 0) {
      MVarnixCommunicationLayerInterface* own = CreateFileLayer("app", KServer, -1);
      if (own == nullptr) _exit(3);
      own->SetReplyTimeout(timeoutMs);
      TCallContext context{own, {0}};
      int32_t error = 0;
      TFavorite favorite{};
      int32_t result = GetFavoriteV01(&context, &error, &favorite, 7);
      delete own;
      _exit(result == KErrTimedOut ? 1 : (result == 0 && std::string(favorite.name) == "Home" ? 0 : 2));
    }
    int status = 0;
    waitpid(grandchild, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
  };
  int status = 0;

  pid_t first = runAsProcessOne(1000);
  std::string request;
  bool taken = peer.Take("app", KServer, 1, 1, &request, 20000);
  ASSERT_TRUE(test::ReapChild(first, &status, 20000));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no PID namespaces here";
  ASSERT_TRUE(taken);
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the first process timed out";
  // Its late answer arrives after it has gone.
  peer.Post(KServer, "app", 1, 1, std::string("0|Old|Old Road|1|1|\0", 20));

  pid_t second = runAsProcessOne(20000);
  // The second process removes the old answer when its endpoint starts,
  // before it sends its own request; only then does the peer take the
  // request (taking it earlier would make the old answer look like the
  // answer to it).
  EXPECT_TRUE(test::WaitUntil([&] {
    return !peer.Exists(test::ExchangeName(KServer, "app", 1, 1, "finished")) &&
           peer.Exists(test::ExchangeName("app", KServer, 1, 1, "finished"));
  }, 20000));
  std::string secondRequest;
  ASSERT_TRUE(peer.Take("app", KServer, 1, 1, &secondRequest, 20000));
  peer.Post(KServer, "app", 1, 1, std::string("0|Home|Main Street 1|52100000|5130000|\0", 39));
  ASSERT_TRUE(test::ReapChild(second, &status, 20000));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: timed out, 2: read the first process's answer";
  EXPECT_EQ(peer.Names(), Names{});
}

}  // namespace
}  // namespace varnix
