// The watch on the run-time directory: the names it reports, the round that
// takes only what was queued at its start, and what becomes of it when the
// directory itself goes away.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <errno.h>

#include <string>
#include <vector>

#include "messaging/incoming_calls.h"
#include "messaging/run_directory_watch.h"
#include "support/os_fault.h"
#include "support/temp_root.h"
#include "wire_peer.h"

namespace varnix {
namespace {

bool Readable(int fd, int timeoutMs) {
  struct pollfd entry = {fd, POLLIN, 0};
  return poll(&entry, 1, timeoutMs) == 1;
}

std::vector<std::string> Names(CRunDirectoryWatch& watch) {
  std::vector<std::string> names;
  for (const char* name = watch.NextName(); name != nullptr; name = watch.NextName()) names.push_back(name);
  return names;
}

TEST(RunDirectoryWatch, ReportsTheNamesOfFilesThatAppear) {
  test::TempRoot root;
  CRunDirectoryWatch watch;
  ASSERT_EQ(watch.Open(CRunDirectoryWatch::EAppeared), 1);
  EXPECT_TRUE(watch.Watching());
  EXPECT_FALSE(Readable(watch.Descriptor(), 0));
  root.WriteFile("/var/run/one", "1");
  ASSERT_EQ(rename(root("/var/run/one").c_str(), root("/var/run/two").c_str()), 0);
  ASSERT_EQ(mkdir(root("/var/run/adirectory").c_str(), 0755), 0);  // directories are not reported
  EXPECT_EQ(watch.Wait(10000), 1);
  EXPECT_EQ(Names(watch), (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(Readable(watch.Descriptor(), 0)) << "reading the names empties the descriptor";
  EXPECT_FALSE(watch.TakeMissed());
}

// Names read from the descriptor and not yet taken count as waiting,
// although the descriptor itself is then empty.
TEST(RunDirectoryWatch, AWaitEndsAtOnceWhileReadNamesAreNotTaken) {
  test::TempRoot root;
  CRunDirectoryWatch watch;
  ASSERT_EQ(watch.Open(), 1);
  root.WriteFile("/var/run/one", "");
  root.WriteFile("/var/run/two", "");
  ASSERT_EQ(watch.Wait(10000), 1);
  ASSERT_STREQ(watch.NextName(), "one");
  EXPECT_FALSE(Readable(watch.Descriptor(), 0));
  EXPECT_EQ(watch.Wait(10000), 1);
  EXPECT_STREQ(watch.NextName(), "two");
  EXPECT_EQ(watch.NextName(), nullptr);
  EXPECT_EQ(watch.Wait(0), 0);
}

// Names that come while a round goes on are left for the next one, so that
// a round ends even while files keep appearing.
TEST(RunDirectoryWatch, ARoundTakesOnlyWhatWasQueuedAtItsStart) {
  test::TempRoot root;
  CRunDirectoryWatch watch;
  ASSERT_EQ(watch.Open(), 1);
  for (int i = 0; i < 40; ++i) root.WriteFile("/var/run/first" + std::to_string(i), "");
  watch.TakeOnlyQueued();
  int taken = 0;
  for (const char* name = watch.NextName(); name != nullptr; name = watch.NextName()) {
    EXPECT_EQ(std::string(name).rfind("first", 0), 0u) << name;
    if (taken++ == 0) root.WriteFile("/var/run/later", "");
  }
  EXPECT_EQ(taken, 40);
  EXPECT_TRUE(Readable(watch.Descriptor(), 0)) << "the later name waits for the next round";
  EXPECT_EQ(Names(watch), std::vector<std::string>{"later"});
}

// The run-time directory is replaced under a pump held in an epoll loop:
// moved away and made anew, or removed and made anew later. The descriptor
// stays the same open file, so the loop goes on as it is, and the kernel
// watches the new directory: no 100 ms timer.
TEST(RunDirectoryWatch, AReplacedDirectoryIsWatchedUnderTheSameDescriptor) {
  const char* const ways[] = {"moved away, then made anew", "removed, then made anew"};
  for (const char* way : ways) {
    SCOPED_TRACE(way);
    bool moved = way == ways[0];
    test::TempRoot root;
    CIncomingCallWatch calls("myapp");
    int fd = calls.Descriptor();
    ASSERT_TRUE(calls.Watching());
    int loop = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event event = {};
    event.events = EPOLLIN;
    ASSERT_EQ(epoll_ctl(loop, EPOLL_CTL_ADD, fd, &event), 0);
    auto loopWakes = [loop](int timeoutMs) {
      struct epoll_event ready;
      return epoll_wait(loop, &ready, 1, timeoutMs) == 1;
    };
    struct Handler : MIncomingCallHandler {
      void HandleCall(MVarnixCommunicationLayerInterface*, MVarnixSession*) override { ++handled; }
      int handled = 0;
    } handler;
    EXPECT_EQ(calls.HandleCalls(&handler), 0);
    if (moved) ASSERT_EQ(rename(root("/var/run").c_str(), root("/var/run.old").c_str()), 0);
    else test::RemoveTree(root("/var/run"));
    ASSERT_TRUE(loopWakes(10000));
    EXPECT_EQ(calls.HandleCalls(&handler), 0);
    EXPECT_TRUE(calls.Watching()) << "waiting for the directory to come back";
    ASSERT_EQ(mkdir(root("/var/run").c_str(), 0755), 0);
    test::WirePeer(root("/var/run/")).Post("client", "myapp", 812, 1, std::string("Ping|\0", 6));
    for (int passes = 0; passes < 10 && handler.handled == 0; ++passes) {
      ASSERT_TRUE(loopWakes(10000));
      calls.HandleCalls(&handler);
    }
    for (int passes = 0; passes < 10 && loopWakes(0); ++passes) calls.HandleCalls(&handler);  // the reports of the call's files
    EXPECT_EQ(handler.handled, 1);
    EXPECT_EQ(calls.Descriptor(), fd);
    EXPECT_TRUE(calls.Watching());
    EXPECT_FALSE(loopWakes(300)) << "quiet: no 100 ms timer";
    test::WirePeer(root("/var/run/")).Post("client", "myapp", 812, 2, std::string("Ping|\0", 6));
    ASSERT_TRUE(loopWakes(10000)) << "the kernel reports the new directory's files";
    EXPECT_EQ(calls.HandleCalls(&handler), 1);
    close(loop);
    test::RemoveTree(root("/var/run.old"));
  }
}

// Where the kernel cannot watch even the directory above, the watch falls
// back to the 100 ms timer under the same number, says names were missed,
// and a pump on it still takes the calls in the new directory.
TEST(RunDirectoryWatch, WithoutAWatchAboveTheWatchFallsBackUnderTheSameNumber) {
  test::TempRoot root;
  CIncomingCallWatch calls("myapp");
  int fd = calls.Descriptor();
  ASSERT_TRUE(calls.Watching());
  struct Handler : MIncomingCallHandler {
    void HandleCall(MVarnixCommunicationLayerInterface*, MVarnixSession*) override { ++handled; }
    int handled = 0;
  } handler;
  EXPECT_EQ(calls.HandleCalls(&handler), 0);
  test::OsFaultGuard guard;
  test::FailCall("InotifyAddWatch", 1, ENOSPC, test::EFailFromThenOn);
  ASSERT_EQ(rename(root("/var/run").c_str(), root("/var/run.old").c_str()), 0);
  ASSERT_EQ(mkdir(root("/var/run").c_str(), 0755), 0);
  ASSERT_TRUE(Readable(fd, 10000));
  EXPECT_EQ(calls.HandleCalls(&handler), 0);
  EXPECT_FALSE(calls.Watching());
  EXPECT_EQ(calls.Descriptor(), fd);
  test::WirePeer(root("/var/run/")).Post("client", "myapp", 812, 1, std::string("Ping|\0", 6));
  for (int ticks = 0; ticks < 100 && handler.handled == 0; ++ticks) {
    ASSERT_TRUE(Readable(fd, 10000)) << "the timer ticks";
    calls.HandleCalls(&handler);
  }
  EXPECT_EQ(handler.handled, 1);
  test::RemoveTree(root("/var/run.old"));
}

}  // namespace
}  // namespace varnix
