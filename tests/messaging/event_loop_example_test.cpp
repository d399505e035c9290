// examples/event_loop.cpp as an application developer runs it: against a
// navigator that is absent, then hung (it takes calls and never answers),
// then a real one; with its run-time directory replaced under it; and
// stopped with SIGTERM while a call is outstanding.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/temp_root.h"
#include "support/wait.h"

namespace varnix {
namespace {

using test::CountOccurrences;

class EventLoopExample : public ::testing::Test {
 protected:
  void TearDown() override {
    hung = false;
    if (taker.joinable()) taker.join();
    for (test::ChildProcess* child : {&loop, &navsim}) {
      if (child->Pid() > 0 && !child->Exited()) {
        child->Signal(SIGKILL);
        int status;
        child->Wait(&status);
      }
    }
  }

  bool LoopSays(const std::string& text, size_t times = 1, int timeoutMs = 20000) {
    return test::WaitUntil([&] { return CountOccurrences(loop.Output(), text) >= times; }, timeoutMs);
  }

  // A navigator that takes every request of the loop and never answers.
  void StartHungNavigator() {
    hung = true;
    taker = std::thread([this] {
      const std::string run = root("/var/run/");
      while (hung) {
        DIR* listing = opendir(run.c_str());
        for (struct dirent* entry = listing ? readdir(listing) : nullptr; entry != nullptr; entry = readdir(listing)) {
          std::string name = entry->d_name;
          const std::string prefix = "eventloopclient.VarnixNavigationServer.", suffix = ".finished";
          if (name.rfind(prefix, 0) != 0 || name.size() < suffix.size() ||
              name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
          unlink((run + name).c_str());
          unlink((run + name.substr(0, name.size() - suffix.size()) + ".message").c_str());
          ++taken;
        }
        if (listing != nullptr) closedir(listing);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the hung navigator's own pace
      }
    });
  }

  // A call to the loop's own name, through varnix-call; true when answered.
  bool Greet() {
    std::string output;
    return test::RunProgram("varnix-call", {"--timeout", "10", "--to", "eventloop", "Greet", "you"}, &output) == 0 &&
           output.find("Hello, you!") != std::string::npos;
  }

  // SIGTERM: the loop stops at once, whatever is outstanding.
  void StopLoop(int* status) {
    ASSERT_TRUE(loop.Signal(SIGTERM));
    ASSERT_TRUE(loop.Wait(status, 3000)) << "the stop waited for an outstanding call";
  }

  test::TempRoot root;
  test::ChildProcess loop;
  test::ChildProcess navsim;
  std::thread taker;
  std::atomic<bool> hung{false};
  std::atomic<int> taken{0};
};

TEST_F(EventLoopExample, GoesOnThroughAnAbsentAndAHungNavigator) {
  ASSERT_TRUE(loop.Start("example-event-loop", {}));
  ASSERT_TRUE(LoopSays("Serving eventloop"));
  EXPECT_TRUE(LoopSays("navigator lost")) << loop.Output();  // absent

  StartHungNavigator();
  ASSERT_TRUE(test::WaitUntil([this] { return taken >= 2; }));
  EXPECT_TRUE(Greet()) << "the loop serves calls while the navigator hangs";
  hung = false;
  taker.join();

  ASSERT_TRUE(navsim.Start("varnix-navsim", {}));
  EXPECT_TRUE(LoopSays("navigator back")) << loop.Output();
  size_t positions = CountOccurrences(loop.Output(), ": position ");
  EXPECT_TRUE(LoopSays(": position ", positions + 2)) << loop.Output();
  int status = -1;
  StopLoop(&status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << loop.Output();
  EXPECT_EQ(CountOccurrences(loop.Output(), "navigator lost"), 1u) << "one line when lost\n" << loop.Output();
  EXPECT_EQ(CountOccurrences(loop.Output(), "navigator back"), 1u) << "one line when back\n" << loop.Output();
}

// SIGTERM while a call is outstanding against a navigator that hangs: the
// loop ends at once, not at the call's deadline.
TEST_F(EventLoopExample, StopsAtOnceWithACallOutstanding) {
  StartHungNavigator();
  ASSERT_TRUE(loop.Start("example-event-loop", {}));
  ASSERT_TRUE(test::WaitUntil([this] { return taken >= 1; }));
  int status = -1;
  auto start = std::chrono::steady_clock::now();
  StopLoop(&status);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_TRUE(LoopSays("Stop signal", 1, 0));
}

// The run-time directory is removed and made anew under the loop and
// navsim: both go on with the new one, the loop with the descriptors its
// epoll set holds. It is replaced between two of the loop's calls, as soon
// as one has been answered (the next goes out 500 ms later): a replacement
// in the middle of an exchange takes the files of that exchange with it (a
// request whose message is gone is answered "unknown call", an answer
// without its message reads as a bad reply, and a call sent while there is
// no directory fails), which the loop rightly counts as failed calls; and a
// removal while files are written fails (the directory is not empty).
TEST_F(EventLoopExample, GoesOnWhenTheRunTimeDirectoryIsReplaced) {
  ASSERT_TRUE(navsim.Start("varnix-navsim", {}));
  ASSERT_TRUE(loop.Start("example-event-loop", {}));
  ASSERT_TRUE(LoopSays(": position ")) << loop.Output();
  EXPECT_TRUE(Greet());
  ASSERT_TRUE(LoopSays(": position ", CountOccurrences(loop.Output(), ": position ") + 1)) << loop.Output();
  test::RemoveTree(root("/var/run"));
  ASSERT_EQ(mkdir(root("/var/run").c_str(), 0755), 0);
  size_t positions = CountOccurrences(loop.Output(), ": position ");
  EXPECT_TRUE(LoopSays(": position ", positions + 3)) << loop.Output();
  EXPECT_TRUE(Greet()) << "calls to the loop are served in the new directory";
  int status = -1;
  StopLoop(&status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << loop.Output();
}

}  // namespace
}  // namespace varnix
