// Nothing an ended process left in the run-time directory stays there for
// good: the next endpoint of the same name removes it when it starts, and a
// live one whenever it sees one come; an endpoint never touches the files of
// another name or of a process that runs. The clients are real processes
// that exit, give up or are killed (SIGKILL) in the middle of calls; the
// navigator is the plain POSIX peer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/os.h"
#include "messaging/endpoint.h"
#include "messaging/navigator_calls.h"
#include "support/child_process.h"
#include "support/temp_root.h"
#include "support/wait.h"
#include "poll_counter.h"
#include "wire_peer.h"

namespace varnix {
namespace {

const char KServer[] = "VarnixNavigationServer";
typedef std::vector<std::string> Names;

// How a client of the name "app" ends.
enum TEnd { EExitsWhileWaiting, EGivesUp, EIsKilled };

class EndedProcesses : public ::testing::Test {
 protected:
  // A client process "app" that sends one GetFavoriteV01 and then ends as
  // told; the peer takes its request first when taken is set. Returns its
  // process id, once it has ended.
  pid_t Client(TEnd end, bool taken) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      MVarnixCommunicationLayerInterface* own = CreateFileLayer("app", KServer, -1);
      TCallContext context{own, {0}};
      MVarnixSession* session = SendGetFavoriteV01(&context, 1);
      char sent = session != nullptr ? 1 : 0;
      if (write(ready[1], &sent, 1) != 1) _exit(2);
      if (end == EIsKilled) pause();
      if (end == EGivesUp) {
        own->SetReplyTimeout(100);
        int32_t error;
        TFavorite favorite;
        ReceiveGetFavoriteV01(&context, session, &error, &favorite);
      }
      _exit(0);  // the endpoint is not even deleted
    }
    close(ready[1]);
    char sent = 0;
    EXPECT_EQ(read(ready[0], &sent, 1), 1);
    close(ready[0]);
    EXPECT_EQ(sent, 1);
    std::string request;
    if (taken) {
      EXPECT_TRUE(peer.Take("app", KServer, child, 1, &request));
    }
    if (end == EIsKilled) kill(child, SIGKILL);
    int status = 0;
    EXPECT_TRUE(test::ReapChild(child, &status, 20000));
    return child;
  }

  void LateAnswer(pid_t to) const { peer.Post(KServer, "app", to, 1, std::string("0|Old|Old Road|1|1|\0", 20)); }

  // The endpoint's first call, answered "Home" by the navigator, while the
  // late answer to the first call of the process lateTo comes: once the
  // navigator has taken this call's request, or while it still waits. The
  // late answer is removed, never taken, and nothing is left.
  void CallWhileALateAnswerComes(MVarnixCommunicationLayerInterface* endpoint, pid_t lateTo, bool requestTaken) {
    test::gPollsEntered = 0;
    os::gOsCurrent.Poll = &test::CountingPoll;
    endpoint->SetReplyTimeout(20000);
    TCallContext context{endpoint, {0}};
    std::thread navigator([&] {
      std::string request;
      if (requestTaken && !peer.Take("app", KServer, getpid(), 1, &request)) return;
      test::WaitUntil([] { return test::gPollsEntered > 0; });  // the call waits for its answer
      LateAnswer(lateTo);
      // Gone whole (its marker goes first, then its message) before this
      // call's answer is written under the same names.
      test::WaitUntil([&] {
        return !peer.Exists(test::ExchangeName(KServer, "app", lateTo, 1, "finished")) &&
               !peer.Exists(test::ExchangeName(KServer, "app", lateTo, 1, "message"));
      });
      if (requestTaken || peer.Take("app", KServer, getpid(), 1, &request))
        peer.Post(KServer, "app", getpid(), 1, std::string("0|Home|Main Street 1|1|2|\0", 26));
    });
    int32_t error = 0;
    TFavorite favorite{};
    EXPECT_EQ(GetFavoriteV01(&context, &error, &favorite, 1), 0);
    navigator.join();
    os::RestoreOsDefaults();
    EXPECT_STREQ(favorite.name, "Home");
    EXPECT_EQ(peer.Names(), Names{});
  }

  test::TempRoot root;
  test::WirePeer peer{root("/var/run/")};
};

TEST_F(EndedProcesses, TheNextEndpointOfTheNameRemovesWhatTheyLeft) {
  const struct {
    const char* what;
    TEnd end;
    bool taken;
  } cases[] = {
      {"exited with its request waiting", EExitsWhileWaiting, false},
      {"killed with its request waiting", EIsKilled, false},
      {"exited after the navigator took its request", EExitsWhileWaiting, true},
      {"killed after the navigator took its request", EIsKilled, true},
      {"gave up after the navigator took its request", EGivesUp, true},
  };
  pid_t live = fork();
  if (live == 0) {
    pause();
    _exit(0);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pid_t ended = Client(c.end, c.taken);
    if (c.taken) LateAnswer(ended);
    // Another name's leftovers, and a live process's files, stay.
    peer.Post(KServer, "other", ended, 1, std::string("0|\0", 3));
    peer.Post("app", KServer, live, 9, std::string("Ping|\0", 6));
    EXPECT_NE(peer.Names().size(), 4u) << "the ended client left something";

    MVarnixCommunicationLayerInterface* next = CreateFileLayer("app", KServer, -1);
    ASSERT_NE(next, nullptr);
    Names kept{test::ExchangeName("app", KServer, live, 9, "finished"),
               test::ExchangeName("app", KServer, live, 9, "message"),
               test::ExchangeName(KServer, "other", ended, 1, "finished"),
               test::ExchangeName(KServer, "other", ended, 1, "message")};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(peer.Names(), kept);
    delete next;
    for (const std::string& name : peer.Names()) unlink(root("/var/run/" + name).c_str());
  }
  kill(live, SIGKILL);
  int status = 0;
  test::ReapChild(live, &status, 20000);
}

// The late answer to a killed client comes after the next process of the
// name has started: that one removes it as soon as it sees it come, while it
// waits for its own answer.
TEST_F(EndedProcesses, ALateAnswerThatComesLaterIsRemovedByTheLiveEndpoint) {
  pid_t killed = Client(EIsKilled, true);
  MVarnixCommunicationLayerInterface* next = CreateFileLayer("app", KServer, -1);
  ASSERT_NE(next, nullptr);
  CallWhileALateAnswerComes(next, killed, true);
  delete next;
}

// An earlier endpoint of the same names and process id gave up on a call
// the navigator had taken: its note outlives it, so that the next endpoint
// (here in the same process; after a reused process id in another) never
// takes the late answer for the answer to its own first call.
TEST_F(EndedProcesses, TheNoteOfAnEarlierHolderOfTheProcessIdOutlivesItsEndpoint) {
  MVarnixCommunicationLayerInterface* earlier = CreateFileLayer("app", KServer, -1);
  ASSERT_NE(earlier, nullptr);
  TCallContext context{earlier, {0}};
  MVarnixSession* session = SendGetFavoriteV01(&context, 1);
  std::string request;
  ASSERT_TRUE(peer.Take("app", KServer, getpid(), 1, &request));
  EXPECT_EQ(earlier->AwaitReply(session, 0), KErrTimedOut);
  delete earlier;

  MVarnixCommunicationLayerInterface* next = CreateFileLayer("app", KServer, -1);
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(peer.Exists(test::ExchangeName("app", KServer, getpid(), 1, "withdrawn")));
  CallWhileALateAnswerComes(next, getpid(), false);
  delete next;
}

// The only instance of a name: the lock is held while its holder runs and
// released by the kernel however it ends (exit, SIGKILL); a second holder is
// refused meanwhile.
TEST_F(EndedProcesses, TheInstanceLockIsReleasedHoweverItsHolderEnds) {
  const struct {
    const char* how;
    int signal;  // 0: the holder exits
  } cases[] = {{"exit", 0}, {"SIGKILL", SIGKILL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    int held[2], go[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t holder = fork();
    if (holder == 0) {
      char result = static_cast<char>(HoldOnlyInstance("app") >= 0 ? 1 : 0);
      if (write(held[1], &result, 1) != 1) _exit(2);
      char ignored;
      if (read(go[0], &ignored, 1) != 1) _exit(3);  // until told to end
      _exit(0);
    }
    char result = 0;
    ASSERT_EQ(read(held[0], &result, 1), 1);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(HoldOnlyInstance("app"), -1) << "held by the other process";
    int other = HoldOnlyInstance("otherapp");
    EXPECT_GE(other, 0) << "another name is free";
    close(other);
    if (c.signal != 0) kill(holder, c.signal);
    else EXPECT_EQ(write(go[1], "x", 1), 1);
    int status = 0;
    ASSERT_TRUE(test::ReapChild(holder, &status, 20000));
    int mine = HoldOnlyInstance("app");
    EXPECT_GE(mine, 0) << "released when its holder ended";
    close(mine);
    for (int fd : {held[0], held[1], go[0], go[1]}) close(fd);
  }
  EXPECT_EQ(HoldOnlyInstance(std::string(300, 'n').c_str()), -2);
}

// Whether the navigator answers, asked within a bound: the plain peer
// answers, an absent one is given up in time and its request withdrawn.
TEST_F(EndedProcesses, PresenceIsAskedWithinABound) {
  MVarnixCommunicationLayerInterface* own = CreateFileLayer("app", KServer, -1);
  ASSERT_NE(own, nullptr);
  TCallContext context{own, {0}};
  int32_t error = 1;
  EXPECT_EQ(IsNavigatorAnswering(&context, &error, 100), 0);
  EXPECT_EQ(error, KErrTimedOut);
  EXPECT_EQ(peer.Names(), Names{});
  std::thread navigator([this] {
    std::string request;
    if (peer.Take("app", KServer, getpid(), 2, &request) && request == std::string("GetApplicationVersionV01|\0", 26))
      peer.Post(KServer, "app", getpid(), 2, std::string("0|1.0|7|\0", 9));
  });
  EXPECT_EQ(IsNavigatorAnswering(&context, &error, 20000), 1);
  navigator.join();
  EXPECT_EQ(error, 0);
  EXPECT_EQ(peer.Names(), Names{});
  delete own;
}

// No request could be sent (the run-time directory is gone): the navigator
// is not answering, at once, and the error value says why.
TEST_F(EndedProcesses, PresenceWithoutARequestSentIsNoAnswer) {
  MVarnixCommunicationLayerInterface* own = CreateFileLayer("app", KServer, -1);
  ASSERT_NE(own, nullptr);
  test::RemoveTree(root("/var/run"));
  TCallContext context{own, {0}};
  int32_t error = 1;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(IsNavigatorAnswering(&context, &error, 20000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "nothing to wait for";
  EXPECT_EQ(error, KErrNoSession);
  own->SetReplyTimeout(20000);
  error = 1;
  EXPECT_EQ(IsNavigatorAnswering(&context, &error, KWaitForever), 0);
  EXPECT_EQ(error, KErrNoSession);
  delete own;
}

}  // namespace
}  // namespace varnix
