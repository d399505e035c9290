// Faults of the exchange that neither a timing-dependent end-to-end run nor a
// sanitizer would reliably show: a descriptor kept by the test for an answer,
// the answer that comes between the test and the start of the watch, a
// kernel queue that overflowed, a name copied one byte too far, removals in
// the wrong order when one of them fails, and a pump descriptor left
// readable after a pass over the whole directory. Each is made to happen
// deterministically through the OS seam.
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/os.h"
#include "messaging/endpoint.h"
#include "messaging/exchange_files.h"
#include "messaging/incoming_calls.h"
#include "support/child_process.h"
#include "support/fault_table.h"
#include "support/os_fault.h"
#include "support/temp_root.h"
#include "support/wait.h"
#include "poll_counter.h"
#include "wire_peer.h"

namespace varnix {
namespace {

const char KServer[] = "VarnixNavigationServer";
typedef std::vector<std::string> Names;

using test::Readable;

class CountingHandler : public MIncomingCallHandler {
 public:
  void HandleCall(MVarnixCommunicationLayerInterface*, MVarnixSession*) override { ++handled; }
  int handled = 0;
};

// The seam's hooks below act on what these point at; each test sets them.
std::function<void()> gBeforeWatchStarts;
std::atomic<int> gOverflowingWatch{-1};

int HookedInotifyInit1(int flags) {
  if (gBeforeWatchStarts) gBeforeWatchStarts();
  int fd = os::gOsDefaults.InotifyInit1(flags);
  return fd;
}

// The kernel's answer once its queue overflowed: the events that did not
// fit are dropped and one IN_Q_OVERFLOW record stands in for them. Every read
// of the watch's descriptor gets that instead of the names it holds.
ssize_t OverflowingRead(int fd, void* buffer, size_t count) {
  ssize_t got = os::gOsDefaults.Read(fd, buffer, count);
  if (fd != gOverflowingWatch || got <= 0) return got;
  struct inotify_event overflow;
  memset(&overflow, 0, sizeof overflow);
  overflow.wd = -1;
  overflow.mask = IN_Q_OVERFLOW;
  memcpy(buffer, &overflow, sizeof overflow);
  return static_cast<ssize_t>(sizeof overflow);
}

int RecordingInotifyInit1(int flags) {
  int fd = os::gOsDefaults.InotifyInit1(flags);
  gOverflowingWatch = fd;
  return fd;
}

class ExchangeFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    gBeforeWatchStarts = nullptr;
    gOverflowingWatch = -1;
    test::gPollsEntered = 0;
    endpoint = CreateFileLayer("client", KServer, 812);
    ASSERT_NE(endpoint, nullptr);
  }
  void TearDown() override {
    if (peerThread.joinable()) peerThread.join();
    delete endpoint;
    os::RestoreOsDefaults();
    gBeforeWatchStarts = nullptr;
  }

  MVarnixSession* SendRequest(const char* call) {
    endpoint->NewRequest();
    endpoint->AddArgument(call);
    return endpoint->Send();
  }

  // Markers in the directory whose message is not there: a reader would take
  // one for a message without fields.
  Names MarkersWithoutMessage() const {
    Names orphans;
    for (const std::string& name : peer.Names()) {
      const std::string suffix = ".finished";
      if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      if (!peer.Exists(name.substr(0, name.size() - suffix.size()) + ".message")) orphans.push_back(name);
    }
    return orphans;
  }

  // A call given up whose answer comes late, when the endpoint goes: the
  // late answer and its note go with it.
  void ExpectALateAnswerToGoWithItsEndpoint() {
    MVarnixSession* session = SendRequest("Ping");
    std::string request;
    ASSERT_TRUE(peer.Take("client", KServer, 812, 1, &request));
    EXPECT_EQ(endpoint->AwaitReply(session, 0), KErrTimedOut);
    peer.Post(KServer, "client", 812, 1, std::string("0|late|\0", 8));
    delete endpoint;
    endpoint = nullptr;
    EXPECT_EQ(peer.Names(), Names{});
  }

  // A call given up whose answer comes while the endpoint waits for its next
  // call (once that call has entered its wait, as `waits` counts from 0):
  // the late answer is removed when that call ends, not left until the one
  // after.
  void ExpectALateAnswerToGoWithTheNextCall(std::atomic<int>& waits) {
    MVarnixSession* session = SendRequest("Ping");
    std::string request;
    ASSERT_TRUE(peer.Take("client", KServer, 812, 1, &request));
    EXPECT_EQ(endpoint->AwaitReply(session, 0), KErrTimedOut);
    waits = 0;
    session = SendRequest("Ping");
    peerThread = std::thread([this, &waits] {
      std::string second;
      if (!peer.Take("client", KServer, 812, 2, &second)) return;
      test::WaitUntil([&waits] { return waits > 0; });
      peer.Post(KServer, "client", 812, 1, std::string("0|late|\0", 8));
      peer.Post(KServer, "client", 812, 2, std::string("0|second|\0", 10));
    });
    EXPECT_EQ(endpoint->AwaitReply(session, 20000), 0);
    peerThread.join();
    EXPECT_EQ(peer.Names(), Names{});
  }

  test::TempRoot root;
  test::WirePeer peer{root("/var/run/")};
  MVarnixCommunicationLayerInterface* endpoint = nullptr;
  std::thread peerThread;
};

// An application that polls for its answer with IsReplyReady keeps no
// descriptor, whatever stands at the marker's name; nor does taking the
// answer, also one too large to be loaded.
TEST_F(ExchangeFaults, TestingForAndTakingTheAnswerKeepNoDescriptor) {
  MVarnixSession* session = SendRequest("Ping");
  ASSERT_NE(session, nullptr);
  const std::string marker = test::ExchangeName(KServer, "client", 812, 1, "finished");
  const struct {
    const char* what;
    std::function<void()> place;
    int ready;
  } cases[] = {
      {"nothing", [] {}, 0},
      {"a directory", [&] { mkdir(root("/var/run/" + marker).c_str(), 0755); }, 0},
      {"the answer", [&] { rmdir(root("/var/run/" + marker).c_str()); peer.Post(KServer, "client", 812, 1, "0|"); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.place();
    int before = test::OpenDescriptors();
    for (int i = 0; i < 50; ++i) ASSERT_EQ(endpoint->IsReplyReady(session), c.ready);
    EXPECT_EQ(test::OpenDescriptors(), before);
  }
  int before = test::OpenDescriptors();
  EXPECT_EQ(endpoint->AwaitReply(session, 0), 0);
  session = SendRequest("Ping");
  peer.Post(KServer, "client", 812, 2, "");
  ASSERT_EQ(truncate(root("/var/run/" + test::ExchangeName(KServer, "client", 812, 2, "message")).c_str(),
                     KMaxMessageBytes + 1),
            0);
  EXPECT_EQ(endpoint->AwaitReply(session, 0), 0);
  EXPECT_EQ(endpoint->arguments->Count(), 0) << "too large to be loaded";
  session = SendRequest("Ping");
  peer.PostMarkerOnly(KServer, "client", 812, 3);
  ASSERT_EQ(mkdir(root("/var/run/" + test::ExchangeName(KServer, "client", 812, 3, "message")).c_str(), 0755), 0);
  EXPECT_EQ(endpoint->AwaitReply(session, 0), 0);
  EXPECT_EQ(endpoint->arguments->Count(), 0) << "a directory is no message";
  EXPECT_EQ(test::OpenDescriptors(), before);
}

// An endpoint remembers the last 8 calls it gave up on, and removes their
// late answers as they come; the oldest is the one forgotten.
TEST_F(ExchangeFaults, TheLastEightCallsGivenUpOnHaveTheirLateAnswersRemoved) {
  std::string request;
  for (uint32_t id = 1; id <= 9; ++id) {
    MVarnixSession* session = SendRequest("Ping");
    ASSERT_TRUE(peer.Take("client", KServer, 812, id, &request));
    EXPECT_EQ(endpoint->AwaitReply(session, 0), KErrTimedOut);
  }
  for (uint32_t id = 1; id <= 9; ++id) peer.Post(KServer, "client", 812, id, std::string("0|late|\0", 8));
  EXPECT_EQ(endpoint->AwaitReply(SendRequest("Ping"), 0), KErrTimedOut);  // sweeps the late answers
  Names left;
  for (const std::string& name : peer.Names())
    if (name.rfind(std::string(KServer) + ".", 0) == 0) left.push_back(name);
  EXPECT_EQ(left, (Names{test::ExchangeName(KServer, "client", 812, 1, "finished"),
                         test::ExchangeName(KServer, "client", 812, 1, "message")}));
}

// A late answer that has come by the time the endpoint is deleted goes with
// it, and so does the note.
TEST_F(ExchangeFaults, ALateAnswerGoesWithItsEndpoint) { ExpectALateAnswerToGoWithItsEndpoint(); }

// The answer comes after the wait's first test and before its watch starts:
// the kernel never reports it, so only a second test after the start of the
// watch finds it. Without that test the call would wait for its deadline.
TEST_F(ExchangeFaults, AnAnswerThatComesAsTheWatchStartsIsTaken) {
  MVarnixSession* session = SendRequest("Ping");
  ASSERT_NE(session, nullptr);
  std::string request;
  ASSERT_TRUE(peer.Take("client", KServer, 812, 1, &request));
  gBeforeWatchStarts = [this] { peer.Post(KServer, "client", 812, 1, std::string("0|in between|\0", 14)); };
  os::gOsCurrent.InotifyInit1 = &HookedInotifyInit1;
  EXPECT_EQ(endpoint->AwaitReply(session, 5000), 0);
  ASSERT_EQ(endpoint->arguments->Count(), 2);
  EXPECT_STREQ(endpoint->arguments->At(1), "in between");
  EXPECT_EQ(peer.Names(), Names{});
}

// The kernel's queue overflowed and the names of the files that came were
// dropped: every reader of the watch takes that for "names were missed" and
// looks for itself.
TEST_F(ExchangeFaults, AnOverflowedQueueCountsAsNamesMissed) {
  os::gOsCurrent.InotifyInit1 = &RecordingInotifyInit1;
  os::gOsCurrent.Read = &OverflowingRead;
  os::gOsCurrent.Poll = &test::CountingPoll;

  SCOPED_TRACE("the pump");
  {
    CIncomingCallWatch calls("myapp");
    CountingHandler handler;
    int fd = calls.Descriptor();
    ASSERT_EQ(gOverflowingWatch, fd);
    EXPECT_EQ(calls.HandleCalls(&handler), 0);
    peer.Post("client", "myapp", 812, 1, std::string("Ping|\0", 6));
    ASSERT_TRUE(Readable(fd, 10000));
    EXPECT_EQ(calls.HandleCalls(&handler), 1);
    EXPECT_EQ(handler.handled, 1);
  }

  SCOPED_TRACE("the reply descriptor");
  MVarnixSession* session = SendRequest("Ping");
  ASSERT_NE(session, nullptr);
  int fd = endpoint->ReplyDescriptor();
  ASSERT_EQ(gOverflowingWatch, fd);
  std::string request;
  ASSERT_TRUE(peer.Take("client", KServer, 812, 1, &request));
  peer.Post(KServer, "client", 812, 1, std::string("0|first|\0", 9));
  ASSERT_TRUE(Readable(fd, 10000));
  EXPECT_EQ(endpoint->AcknowledgeReplies(), 1);
  EXPECT_EQ(endpoint->AwaitReply(session, 0), 0);

  SCOPED_TRACE("a blocking wait");
  session = SendRequest("Ping");
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(peer.Take("client", KServer, 812, 2, &request));
  test::gPollsEntered = 0;
  peerThread = std::thread([this] {
    test::WaitUntil([] { return test::gPollsEntered > 0; });
    peer.Post(KServer, "client", 812, 2, std::string("0|second|\0", 10));
  });
  EXPECT_EQ(endpoint->AwaitReply(session, 10000), 0);
  peerThread.join();
  ASSERT_EQ(endpoint->arguments->Count(), 2);
  EXPECT_STREQ(endpoint->arguments->At(1), "second");
}

// Names at and beyond the capacity are cut to 255 characters, each in its
// own field: nothing is written past either.
TEST_F(ExchangeFaults, BothNamesAreCutWithinTheirFields) {
  const std::string longest(255, 'n');
  const struct {
    std::string local;
    std::string peer;
  } cases[] = {{std::string(300, 'n'), "peer"},
               {"local", std::string(300, 'n')},
               {longest, longest},
               {std::string(256, 'n'), std::string(256, 'n')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.local.size()) + " and " + std::to_string(c.peer.size()));
    MVarnixCommunicationLayerInterface* made = CreateFileLayer(c.local.c_str(), c.peer.c_str(), 7);
    ASSERT_NE(made, nullptr);
    CVarnixFileLayer* layer = static_cast<CVarnixFileLayer*>(made);
    EXPECT_EQ(std::string(layer->LocalName()), c.local.substr(0, 255));
    EXPECT_EQ(std::string(layer->PeerName()), c.peer.substr(0, 255));
    EXPECT_EQ(layer->MessageId(), 0u);
    EXPECT_EQ(layer->ProcessId(), 7);
    delete made;
  }
}

// When the second of the two removals of a message fails, what stays is the
// message without its marker (no reader takes it), never the marker without
// its message (a reader would take an empty call or answer). The removal of
// the file removed second fails, whichever it is.
std::string gFailSecondOf;  // the message's name without its kind
int gRemovalsSeen = 0;
int FailingSecondRemoval(const char* path) {
  std::string name = path;
  name = name.substr(name.rfind('/') + 1);
  bool ofMessage = name == gFailSecondOf + ".message" || name == gFailSecondOf + ".finished";
  if (ofMessage && ++gRemovalsSeen == 2) {
    errno = EIO;
    return -1;
  }
  return os::gOsDefaults.Unlink(path);
}

TEST_F(ExchangeFaults, AFailedRemovalNeverLeavesAMarkerWithoutItsMessage) {
  const struct {
    const char* way;
    std::function<void()> run;
  } cases[] = {
      {"an answer taken by the wait",
       [this] {
         MVarnixSession* session = SendRequest("Ping");
         std::string request;
         peer.Take("client", KServer, 812, CVarnixFileLayer::CSession::IdOf(session), &request);
         gFailSecondOf = test::ExchangeName(KServer, "client", 812, CVarnixFileLayer::CSession::IdOf(session), "");
         gFailSecondOf.pop_back();
         peer.Post(KServer, "client", 812, CVarnixFileLayer::CSession::IdOf(session), std::string("0|\0", 3));
         os::gOsCurrent.Unlink = &FailingSecondRemoval;
         endpoint->AwaitReply(session, 0);
       }},
      {"a late answer removed after a time-out",
       [this] {
         MVarnixSession* session = SendRequest("Ping");
         uint32_t id = CVarnixFileLayer::CSession::IdOf(session);
         std::string request;
         peer.Take("client", KServer, 812, id, &request);
         endpoint->AwaitReply(session, 0);  // given up; the answer is still to come
         gFailSecondOf = test::ExchangeName(KServer, "client", 812, id, "");
         gFailSecondOf.pop_back();
         peer.Post(KServer, "client", 812, id, std::string("0|late|\0", 8));
         os::gOsCurrent.Unlink = &FailingSecondRemoval;
         endpoint->AwaitReply(SendRequest("Ping"), 0);  // sweeps the late answer
       }},
      {"a call taken by the pump",
       [this] {
         gFailSecondOf = "client.myapp.812.1";
         peer.Post("client", "myapp", 812, 1, std::string("Ping|\0", 6));
         os::gOsCurrent.Unlink = &FailingSecondRemoval;
         CountingHandler handler;
         ProcessIncomingCalls("myapp", &handler);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    gRemovalsSeen = 0;
    c.run();
    os::RestoreOsDefaults();
    EXPECT_EQ(gRemovalsSeen, 2) << "both files were to be removed";
    EXPECT_EQ(MarkersWithoutMessage(), Names{});
    EXPECT_FALSE(peer.Exists(gFailSecondOf + ".finished"));
    for (const std::string& name : peer.Names()) unlink(root("/var/run/" + name).c_str());
  }
}

// After a pass over the whole directory (the first one, and one after names
// were missed) the pump's descriptor is quiet: an event loop would otherwise
// be woken again and again for names the pass already dealt with.
TEST_F(ExchangeFaults, APassOverTheWholeDirectoryLeavesTheDescriptorQuiet) {
  CIncomingCallWatch calls("myapp");
  CountingHandler handler;
  int fd = calls.Descriptor();
  ASSERT_TRUE(calls.Watching());
  peer.Post("client", "myapp", 812, 1, std::string("Ping|\0", 6));
  peer.Post("client", "otherapp", 812, 1, std::string("Ping|\0", 6));
  ASSERT_TRUE(Readable(fd, 10000));
  EXPECT_EQ(calls.HandleCalls(&handler), 1) << "the first pass, over the whole directory";
  EXPECT_FALSE(Readable(fd, 0));

  os::gOsCurrent.InotifyInit1 = &RecordingInotifyInit1;  // too late to matter: the watch is open
  gOverflowingWatch = fd;
  os::gOsCurrent.Read = &OverflowingRead;
  peer.Post("client", "myapp", 812, 2, std::string("Ping|\0", 6));
  peer.Post("client", "otherapp", 812, 2, std::string("Ping|\0", 6));
  ASSERT_TRUE(Readable(fd, 10000));
  EXPECT_EQ(calls.HandleCalls(&handler), 1) << "names missed: a pass over the whole directory";
  EXPECT_FALSE(Readable(fd, 0));
  EXPECT_EQ(handler.handled, 2);
}

// A handler whose every call brings another call for the same name: one
// pass handles what was reported before it began and leaves the rest to the
// next, so that an event loop gets its turn between passes.
TEST_F(ExchangeFaults, APassEndsWhileCallsKeepComing) {
  struct Flooding : MIncomingCallHandler {
    explicit Flooding(const test::WirePeer& to) : peer(to) {}
    void HandleCall(MVarnixCommunicationLayerInterface*, MVarnixSession*) override {
      ++handled;
      if (next < 50) peer.Post("client", "myapp", 812, ++next, std::string("Ping|\0", 6));
    }
    const test::WirePeer& peer;
    uint32_t next = 1;
    int handled = 0;
  } handler(peer);
  CIncomingCallWatch calls("myapp");
  EXPECT_EQ(calls.HandleCalls(&handler), 0);
  peer.Post("client", "myapp", 812, 1, std::string("Ping|\0", 6));
  ASSERT_TRUE(Readable(calls.Descriptor(), 10000));
  EXPECT_EQ(calls.HandleCalls(&handler), 1);
  EXPECT_TRUE(Readable(calls.Descriptor(), 0)) << "the call that came meanwhile is due";
  EXPECT_EQ(calls.HandleCalls(&handler), 1);
  EXPECT_EQ(handler.handled, 2);
}

// A process made by fork waits with a watch of its own: sharing the
// parent's kernel instance, each would read, and lose, the other's reports.
TEST_F(ExchangeFaults, AForkedProcessWaitsWithAWatchOfItsOwn) {
  EXPECT_EQ(endpoint->AwaitReply(SendRequest("Ping"), 30), KErrTimedOut);  // the parent's watch is open
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    test::CountCall("InotifyInit1");
    int32_t result = endpoint->AwaitReply(SendRequest("Ping"), 30);
    _exit(result == KErrTimedOut && test::CallCount("InotifyInit1") == 1 ? 0 : 1);
  }
  int status = -1;
  ASSERT_TRUE(test::ReapChild(child, &status, 20000));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::atomic<int> gSleepsEntered{0};
int CountingUsleep(useconds_t microseconds) {
  ++gSleepsEntered;
  return os::gOsDefaults.Usleep(microseconds);
}
int NoInotify(int) {
  errno = ENOSYS;
  return -1;
}

TEST_F(ExchangeFaults, ALateAnswerThatComesDuringTheNextCallGoesWithIt) {
  os::gOsCurrent.Poll = &test::CountingPoll;
  ExpectALateAnswerToGoWithTheNextCall(test::gPollsEntered);
}

// The same where the kernel cannot watch: no name is reported, and the late
// answer goes with the wait that took the next answer.
TEST_F(ExchangeFaults, WithoutAWatchALateAnswerThatComesDuringTheNextCallGoesWithIt) {
  os::gOsCurrent.InotifyInit1 = &NoInotify;
  os::gOsCurrent.Usleep = &CountingUsleep;
  ExpectALateAnswerToGoWithTheNextCall(gSleepsEntered);
}

TEST_F(ExchangeFaults, WithoutAWatchALateAnswerGoesWithItsEndpoint) {
  os::gOsCurrent.InotifyInit1 = &NoInotify;
  ExpectALateAnswerToGoWithItsEndpoint();
}

}  // namespace
}  // namespace varnix
