// The pump under the conditions of a shared directory: markers that go away
// before they are taken, two pumps of one name, files for other receivers,
// and a kernel that cannot watch. The callers are the plain POSIX peer.
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/os.h"
#include "messaging/endpoint.h"
#include "messaging/incoming_calls.h"
#include "support/child_process.h"
#include "support/os_fault.h"
#include "support/temp_root.h"
#include "support/wait.h"
#include "wire_peer.h"

namespace varnix {
namespace {

typedef std::vector<std::string> Names;

// Answers every call with "0|<first field>|" and counts them.
class EchoHandler : public MIncomingCallHandler {
 public:
  void HandleCall(MVarnixCommunicationLayerInterface* endpoint, MVarnixSession* session) override {
    ++handled;
    std::string first = endpoint->arguments->Count() > 0 ? endpoint->arguments->At(0) : "";
    endpoint->NewReply(session);
    endpoint->AddArgument("0");
    endpoint->AddArgument(first.c_str());
    endpoint->Send();
  }
  int handled = 0;
};

bool Readable(int fd, int timeoutMs) {
  struct pollfd entry = {fd, POLLIN, 0};
  return poll(&entry, 1, timeoutMs) == 1;
}

class IncomingWatch : public ::testing::Test {
 protected:
  void TearDown() override { os::RestoreOsDefaults(); }

  void PostCall(uint32_t id, const std::string& receiver = "myapp") const {
    peer.Post("client", receiver, 812, id, "Ping" + std::to_string(id) + "|" + std::string(1, '\0'));
  }

  test::TempRoot root;
  test::WirePeer peer{root("/var/run/")};
  EchoHandler handler;
};

// The marker that the listing or the report named is removed (by another
// reader) just before the pump claims it.
std::string gRunDirectory;
std::string gVanishing;
struct dirent* VanishingReaddir(DIR* directory) {
  struct dirent* entry = os::gOsDefaults.Readdir(directory);
  if (entry != nullptr && gVanishing == entry->d_name) unlink((gRunDirectory + gVanishing).c_str());
  return entry;
}
int VanishingLstat(const char* path, struct stat* info) {
  if (gRunDirectory + gVanishing == path) unlink(path);
  return os::gOsDefaults.Lstat(path, info);
}

TEST_F(IncomingWatch, AMarkerThatVanishesBeforeItIsTakenIsSkipped) {
  gRunDirectory = root("/var/run/");
  gVanishing = test::ExchangeName("client", "myapp", 812, 1, "finished");
  const char* const ways[] = {"one pass over the directory", "a watch's report"};
  for (const char* way : ways) {
    SCOPED_TRACE(way);
    PostCall(1);
    PostCall(2);
    bool listing = way == ways[0];
    CIncomingCallWatch calls("myapp");
    if (!listing) {
      calls.HandleCalls(&handler);  // the first pass takes both; post again for the report
      handler.handled = 0;
      for (const std::string& name : peer.Names()) unlink(root("/var/run/" + name).c_str());
      PostCall(1);
      PostCall(2);
      ASSERT_TRUE(Readable(calls.Descriptor(), 10000));
    }
    if (listing) os::gOsCurrent.Readdir = &VanishingReaddir;
    else os::gOsCurrent.Lstat = &VanishingLstat;
    if (listing) ProcessIncomingCalls("myapp", &handler);
    else calls.HandleCalls(&handler);
    os::RestoreOsDefaults();
    EXPECT_EQ(handler.handled, 1) << "only the call that is still there";
    EXPECT_EQ(peer.Read(test::ExchangeName("myapp", "client", 812, 2, "message")), std::string("0|Ping2|\0", 9));
    EXPECT_FALSE(peer.Exists(test::ExchangeName("myapp", "client", 812, 1, "finished")));
    for (const std::string& name : peer.Names()) unlink(root("/var/run/" + name).c_str());
    handler.handled = 0;
  }
}

TEST_F(IncomingWatch, TheDescriptorWakesForCallsAndQuietsAfterOtherFiles) {
  PostCall(1);
  CIncomingCallWatch calls("myapp");
  int fd = calls.Descriptor();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(calls.Watching());
  EXPECT_EQ(calls.Wait(0), 1) << "calls from before the watch are due";
  EXPECT_EQ(calls.HandleCalls(&handler), 1);
  EXPECT_EQ(calls.HandleCalls(&handler), 0);
  EXPECT_FALSE(Readable(fd, 0)) << "the pump's own reply files leave nothing to do";

  // Files for another receiver: the kernel reports them, one pass finds
  // nothing to do and leaves them alone, and the descriptor is quiet again.
  PostCall(2, "otherapp");
  peer.WriteFile("client.MyApp.812.3.message", std::string("Ping3|\0", 7));
  EXPECT_TRUE(Readable(fd, 10000));
  EXPECT_EQ(calls.HandleCalls(&handler), 0);
  EXPECT_FALSE(Readable(fd, 0));
  EXPECT_EQ(calls.Wait(100), 0);
  EXPECT_TRUE(peer.Exists(test::ExchangeName("client", "otherapp", 812, 2, "finished")));

  // The marker of a call for this name.
  peer.PostMarkerOnly("client", "MyApp", 812, 3);
  EXPECT_EQ(calls.Wait(10000), 1);
  EXPECT_EQ(calls.HandleCalls(&handler), 1);
  EXPECT_EQ(peer.Read(test::ExchangeName("MyApp", "client", 812, 3, "message")), std::string("0|Ping3|\0", 9));
  EXPECT_EQ(handler.handled, 2);
}

// Where the kernel cannot watch, the descriptor is a 100 ms timer and each
// pass looks through the whole directory; without even a timer there is no
// descriptor and Wait sleeps 100 ms.
TEST_F(IncomingWatch, WithoutTheKernelsWatchCallsAreStillTaken) {
  const struct {
    const char* failing[2];
    bool descriptor;
  } cases[] = {{{"InotifyInit1", nullptr}, true},
               {{"InotifyAddWatch", nullptr}, true},
               {{"InotifyInit1", "TimerfdCreate"}, false}};
  uint32_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing[0] + std::string(c.failing[1] != nullptr ? " and TimerfdCreate" : ""));
    test::OsFaultGuard guard;
    for (const char* call : c.failing)
      if (call != nullptr) test::FailCall(call, 1, EMFILE, test::EFailFromThenOn);
    CIncomingCallWatch calls("myapp");
    EXPECT_FALSE(calls.Watching());
    EXPECT_EQ(calls.Descriptor() >= 0, c.descriptor);
    EXPECT_EQ(calls.HandleCalls(&handler), 0);
    PostCall(++id);
    if (c.descriptor) {
      EXPECT_TRUE(Readable(calls.Descriptor(), 10000));
    }
    int handled = 0;
    EXPECT_TRUE(test::WaitUntil([&] {
      calls.Wait(KWaitForever);
      handled += calls.HandleCalls(&handler);
      return handled == 1;
    }));
    EXPECT_TRUE(peer.Exists(test::ExchangeName("myapp", "client", 812, id, "finished")));
  }
}

// Two pumps of one name, in two processes, over many calls sent at once:
// every call is handled exactly once and answered exactly once.
TEST_F(IncomingWatch, TwoPumpsOfOneNameHandleEveryCallOnce) {
  const int KCalls = 300;
  int counts[2];
  ASSERT_EQ(pipe(counts), 0);
  pid_t pumps[2];
  for (pid_t& pump : pumps) {
    pump = fork();
    ASSERT_GE(pump, 0);
    if (pump == 0) {
      sigset_t stop;
      sigemptyset(&stop);
      sigaddset(&stop, SIGTERM);
      sigprocmask(SIG_BLOCK, &stop, nullptr);
      CIncomingCallWatch calls("myapp");
      EchoHandler own;
      for (;;) {
        calls.Wait(50);
        calls.HandleCalls(&own);
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGTERM)) break;
      }
      ssize_t written = write(counts[1], &own.handled, sizeof own.handled);
      _exit(written == sizeof own.handled ? 0 : 1);
    }
  }
  close(counts[1]);
  MVarnixCommunicationLayerInterface* client = CreateFileLayer("client", "myapp", 812);
  ASSERT_NE(client, nullptr);
  std::vector<MVarnixSession*> sessions;
  for (int i = 0; i < KCalls; ++i) {
    client->NewRequest();
    client->AddArgument(("Call" + std::to_string(i + 1)).c_str());
    sessions.push_back(client->Send());
    ASSERT_NE(sessions.back(), nullptr);
  }
  int answered = 0;
  for (int i = 0; i < KCalls; ++i) {
    ASSERT_EQ(client->AwaitReply(sessions[i], 20000), 0) << "call " << i + 1;
    ASSERT_EQ(client->arguments->Count(), 2);
    if (std::string(client->arguments->At(1)) == "Call" + std::to_string(i + 1)) ++answered;
  }
  EXPECT_EQ(answered, KCalls);
  int total = 0;
  for (pid_t pump : pumps) {
    kill(pump, SIGTERM);
    int status = -1;
    ASSERT_TRUE(test::ReapChild(pump, &status, 20000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    int handled = 0;
    ASSERT_EQ(read(counts[0], &handled, sizeof handled), static_cast<ssize_t>(sizeof handled));
    total += handled;
  }
  close(counts[0]);
  EXPECT_EQ(total, KCalls) << "a call handled twice, or not at all";
  EXPECT_EQ(peer.Names(), Names{}) << "a second answer to a call would be left here";
  delete client;
}

}  // namespace
}  // namespace varnix
