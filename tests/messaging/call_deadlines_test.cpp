// Deadlines per call for an application's own event loop: the endpoint says
// when the next one falls, gives up the calls whose deadline has passed, and
// reports them through the receive half; the blocking forms and the halves
// share the deadline fixed at send. And an endpoint with nothing outstanding
// is not woken by other applications' files.
#include <gtest/gtest.h>
#include <poll.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/os.h"
#include "messaging/endpoint.h"
#include "messaging/navigator_calls.h"
#include "support/temp_root.h"
#include "support/wait.h"
#include "poll_counter.h"
#include "wire_peer.h"

namespace varnix {
namespace {

const char KServer[] = "VarnixNavigationServer";
typedef std::vector<std::string> Names;

using test::Readable;

class CallDeadlines : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoint = CreateFileLayer("client", KServer, 812);
    ASSERT_NE(endpoint, nullptr);
    context.endpoint = endpoint;
  }
  void TearDown() override {
    delete endpoint;
    os::RestoreOsDefaults();
  }

  // The send half of GetFavoriteV01 with a deadline of its own.
  MVarnixSession* SendWithin(int32_t milliseconds, int32_t index) {
    endpoint->SetReplyTimeout(milliseconds);
    return SendGetFavoriteV01(&context, index);
  }

  test::TempRoot root;
  test::WirePeer peer{root("/var/run/")};
  MVarnixCommunicationLayerInterface* endpoint = nullptr;
  TCallContext context{};
};

// Three calls with deadlines of 150 ms, none and 400 ms; the navigator
// answers only the second, and only after the first deadline has passed. A
// loop that waits on the reply descriptor with the time-out NextDeadline
// gives sees each call end once, in the order of the deadlines, keeps no
// table of its own, and never spins.
TEST_F(CallDeadlines, DeadlinesFallWhileOtherCallsAreAnswered) {
  std::map<MVarnixSession*, std::string> pending;
  auto first = std::chrono::steady_clock::now();
  pending[SendWithin(150, 1)] = "first";
  pending[SendWithin(KWaitForever, 2)] = "second";
  pending[SendWithin(400, 3)] = "third";
  ASSERT_EQ(pending.count(nullptr), 0u);
  int fd = endpoint->ReplyDescriptor();
  ASSERT_GE(fd, 0);
  bool early = std::chrono::steady_clock::now() - first < std::chrono::milliseconds(140);
  int32_t next = endpoint->NextDeadline();
  if (early) {  // three sends (each synced) may take longer on a loaded machine
    EXPECT_GT(next, 0);
  }
  EXPECT_LE(next, 150);
  std::string request;
  ASSERT_TRUE(peer.Take("client", KServer, 812, 2, &request));

  std::vector<std::string> ended;
  bool answered = false;
  int rounds = 0;
  while (!pending.empty() && rounds++ < 50) {
    Readable(fd, endpoint->NextDeadline());
    endpoint->AcknowledgeReplies();
    endpoint->ExpireCalls();
    for (auto it = pending.begin(); it != pending.end();) {
      if (!endpoint->IsReplyReady(it->first)) {
        ++it;
        continue;
      }
      int32_t error = 0;
      TFavorite favorite{};
      int32_t result = ReceiveGetFavoriteV01(&context, it->first, &error, &favorite);
      ended.push_back(it->second + (result == KErrTimedOut && error == KErrTimedOut ? ": timed out"
                                    : result == 0 && error == 0 ? ": " + std::string(favorite.name)
                                                                : ": ?"));
      it = pending.erase(it);
    }
    // The answer comes as soon as the first deadline has passed, long
    // before the third's: the second ends in a round of its own.
    if (!answered && ended.size() == 1) {
      peer.Post(KServer, "client", 812, 2, std::string("0|Home|Main Street 1|1|2|\0", 26));
      answered = true;
    }
  }
  EXPECT_EQ(ended, (std::vector<std::string>{"first: timed out", "second: Home", "third: timed out"}));
  EXPECT_LT(rounds, 20) << "the loop spun";
  EXPECT_EQ(endpoint->NextDeadline(), KWaitForever);
  EXPECT_EQ(peer.Names(), Names{}) << "the requests not taken are withdrawn";
}

// The deadline is fixed when the call is sent and covers the whole call: a
// receive half called later ends at it, whatever the endpoint's time-out is
// by then. ExpireCalls never gives up a call whose answer is there.
TEST_F(CallDeadlines, TheHalvesShareTheDeadlineFixedAtSend) {
  MVarnixSession* late = SendWithin(150, 1);
  endpoint->SetReplyTimeout(KWaitForever);
  int32_t error = 0;
  TFavorite favorite{};
  EXPECT_EQ(ReceiveGetFavoriteV01(&context, late, &error, &favorite), KErrTimedOut);
  EXPECT_EQ(error, KErrTimedOut);

  MVarnixSession* answered = SendWithin(0, 2);
  std::string request;
  ASSERT_TRUE(peer.Take("client", KServer, 812, 2, &request));
  peer.Post(KServer, "client", 812, 2, std::string("0|Home|Main Street 1|1|2|\0", 26));
  EXPECT_EQ(endpoint->NextDeadline(), 0);
  EXPECT_EQ(endpoint->ExpireCalls(), 0) << "the answer is there";
  EXPECT_EQ(ReceiveGetFavoriteV01(&context, answered, &error, &favorite), 0);
  EXPECT_STREQ(favorite.name, "Home");
  EXPECT_EQ(peer.Names(), Names{});

  // A call given up and not yet collected sets no deadline any more: the
  // loop would wake at once, again and again.
  MVarnixSession* given = SendWithin(0, 3);
  EXPECT_EQ(endpoint->NextDeadline(), 0);
  EXPECT_EQ(endpoint->ExpireCalls(), 1);
  EXPECT_EQ(endpoint->NextDeadline(), KWaitForever);
  EXPECT_EQ(endpoint->ExpireCalls(), 0) << "given up once";
  EXPECT_EQ(endpoint->IsReplyReady(given), 1);
  EXPECT_EQ(ReceiveGetFavoriteV01(&context, given, &error, &favorite), KErrTimedOut);
  EXPECT_EQ(peer.Names(), Names{});
}

// What 0 and negative values mean.
TEST_F(CallDeadlines, ZeroAndNegativeValues) {
  os::gOsCurrent.Poll = &test::CountingPoll;
  const struct {
    const char* what;
    int32_t timeout;  // the endpoint's, at send
    int32_t await;    // AwaitReply's bound
    bool answer;
    int32_t result;
    int32_t next;     // NextDeadline after the send
  } cases[] = {
      {"time-out 0, no answer: given up without waiting", 0, KWaitForever, false, KErrTimedOut, 0},
      {"time-out 0, answer there: taken", 0, KWaitForever, true, 0, 0},
      {"negative time-out: no deadline", -5, 0, false, KErrTimedOut, KWaitForever},
      {"AwaitReply 0 without an answer: given up at once", KWaitForever, 0, false, KErrTimedOut, KWaitForever},
      {"AwaitReply 0 with the answer: taken", KWaitForever, 0, true, 0, KWaitForever},
      {"a negative AwaitReply bound waits until the call's deadline", 100, -1, false, KErrTimedOut, 100},
  };
  uint32_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    endpoint->SetReplyTimeout(c.timeout);
    EXPECT_EQ(endpoint->ReplyTimeout(), c.timeout < 0 ? KWaitForever : c.timeout);
    endpoint->NewRequest();
    endpoint->AddArgument("Ping");
    MVarnixSession* session = endpoint->Send();
    ASSERT_NE(session, nullptr);
    ++id;
    int32_t next = endpoint->NextDeadline();
    if (c.next == KWaitForever || c.next == 0) {
      EXPECT_EQ(next, c.next);
    } else {
      EXPECT_TRUE(next > 0 && next <= c.next) << next;
    }
    std::string request;
    if (c.answer && peer.Take("client", KServer, 812, id, &request))
      peer.Post(KServer, "client", 812, id, std::string("0|\0", 3));
    test::gPollsEntered = 0;
    EXPECT_EQ(endpoint->AwaitReply(session, c.await), c.result);
    if (c.timeout == 0 || c.await == 0) {
      EXPECT_EQ(test::gPollsEntered, 0) << "no wait";
    }
    EXPECT_EQ(peer.Names(), Names{});
  }
}

// A clock that moves only when the code looks at it (a few microseconds
// pass between two readings) or waits: poll and the 100 ms sleep move it by
// their whole time-out, as the kernel's waits last at least that long.
std::atomic<int64_t> gFakeNanoseconds{0};
const int64_t KBetweenReadings = 2000;
std::atomic<int> gTimedPolls{0};

int FakeClock(clockid_t clock, struct timespec* now) {
  if (clock != CLOCK_MONOTONIC) return os::gOsDefaults.ClockGettime(clock, now);
  int64_t at = gFakeNanoseconds.fetch_add(KBetweenReadings);
  now->tv_sec = static_cast<time_t>(at / 1000000000);
  now->tv_nsec = static_cast<long>(at % 1000000000);
  return 0;
}

int FakePoll(struct pollfd* fds, nfds_t count, int timeout) {
  for (nfds_t i = 0; i < count; ++i) fds[i].revents = 0;
  if (timeout > 0) {
    ++gTimedPolls;
    gFakeNanoseconds += static_cast<int64_t>(timeout) * 1000000;
  }
  return 0;
}

int FakeUsleep(useconds_t microseconds) {
  gFakeNanoseconds += static_cast<int64_t>(microseconds) * 1000;
  return 0;
}

// No wait ends before the time asked, wherever within a millisecond it
// starts, also when the clock passes into the next millisecond between the
// readings of one wait: AwaitReply, the endpoint's time-out, and an event
// loop that waits the time NextDeadline gives and then calls ExpireCalls.
// Nor does it last a millisecond longer than it must.
TEST_F(CallDeadlines, NoWaitEndsBeforeTheTimeAsked) {
  os::gOsCurrent.ClockGettime = &FakeClock;
  os::gOsCurrent.Poll = &FakePoll;
  os::gOsCurrent.Usleep = &FakeUsleep;
  const int64_t starts[] = {0, 500000, 999000, 999999};  // nanoseconds into a millisecond
  enum TWay { EAwaitReply, EEndpointTimeOut, EEventLoop };
  const char* const ways[] = {"AwaitReply", "the endpoint's time-out", "an event loop"};
  for (int32_t timeout : {0, 1, 300}) {
    for (int64_t start : starts) {
      for (TWay way : {EAwaitReply, EEndpointTimeOut, EEventLoop}) {
        SCOPED_TRACE(std::string(ways[way]) + ", " + std::to_string(timeout) + " ms from " +
                     std::to_string(start) + " ns into a millisecond");
        gFakeNanoseconds = 7000000000 + start;
        gTimedPolls = 0;
        endpoint->SetReplyTimeout(way == EAwaitReply ? KWaitForever : timeout);
        int64_t began = gFakeNanoseconds;
        MVarnixSession* session = SendGetFavoriteV01(&context, 1);
        ASSERT_NE(session, nullptr);
        int32_t result = 0;
        if (way == EAwaitReply) {
          result = endpoint->AwaitReply(session, timeout);
        } else if (way == EEndpointTimeOut) {
          TFavorite favorite{};
          int32_t error = 0;
          result = ReceiveGetFavoriteV01(&context, session, &error, &favorite);
        } else {
          for (int round = 0; round < 5 && endpoint->ExpireCalls() == 0; ++round) {
            int32_t next = endpoint->NextDeadline();
            ASSERT_GE(next, 0);
            struct pollfd none = {-1, 0, 0};
            FakePoll(&none, 1, next);
          }
          EXPECT_EQ(endpoint->IsReplyReady(session), 1) << "given up";
          result = endpoint->AwaitReply(session, 0);
        }
        int64_t waited = gFakeNanoseconds - began;
        EXPECT_EQ(result, KErrTimedOut);
        EXPECT_GE(waited, static_cast<int64_t>(timeout) * 1000000) << "ended " << waited << " ns after the send";
        EXPECT_LT(waited, static_cast<int64_t>(timeout + 1) * 1000000) << "waited a millisecond too long";
        if (timeout == 0) {
          EXPECT_EQ(gTimedPolls, 0) << "no wait at all";
        }
        EXPECT_EQ(peer.Names(), Names{});
      }
    }
  }
}

// An endpoint with no call outstanding is not woken by the files other
// applications write, however many; once it sends, its descriptor wakes again, and goes
// quiet once the answer is collected.
TEST_F(CallDeadlines, AnIdleEndpointIsNotWokenByOthersFiles) {
  int fd = endpoint->ReplyDescriptor();
  ASSERT_GE(fd, 0);
  auto neighbourCall = [this](uint32_t id) { peer.Post("neighbour", KServer, 900, id, std::string("Ping|\0", 6)); };
  neighbourCall(1);
  EXPECT_FALSE(Readable(fd, 0)) << "idle from the start";

  MVarnixSession* session = SendWithin(KWaitForever, 1);
  ASSERT_NE(session, nullptr);
  neighbourCall(2);
  EXPECT_TRUE(Readable(fd, 10000)) << "awake while a call is outstanding";
  EXPECT_EQ(endpoint->AcknowledgeReplies(), 0);
  peer.Post(KServer, "client", 812, 1, std::string("0|Home|Main Street 1|1|2|\0", 26));
  ASSERT_TRUE(Readable(fd, 10000));
  EXPECT_EQ(endpoint->AcknowledgeReplies(), 1);
  int32_t error = 0;
  TFavorite favorite{};
  EXPECT_EQ(ReceiveGetFavoriteV01(&context, session, &error, &favorite), 0);

  // A neighbour's hundreds of calls: its requests and the navigator's
  // answers, written as plain files.
  for (uint32_t id = 3; id < 300; ++id)
    for (const char* kind : {"message", "finished"}) {
      peer.WriteFile(test::ExchangeName("neighbour", KServer, 900, id, kind), "");
      peer.WriteFile(test::ExchangeName(KServer, "neighbour", 900, id, kind), "");
    }
  EXPECT_FALSE(Readable(fd, 0)) << "idle again: not one wake-up";
  EXPECT_EQ(endpoint->AcknowledgeReplies(), 0);
}

}  // namespace
}  // namespace varnix
