// The memory card on the simulated device, driven with the kit: the card
// watch against `card --remove` and `card --insert`, and
// examples/card_log.cpp as an application developer tests it, its log
// emptied while the card is out or left as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "storage/card_watch.h"
#include "support/child_process.h"
#include "support/wait.h"
#include "testing/device_fixture.h"

namespace varnix {
namespace {

using Clock = std::chrono::steady_clock;
using testing::CDeviceFixture;

// Where the simulated device keeps a card that was taken out.
const char KCardOut[] = "/run/varnix-sim/removed-card/";
const char KHeader[] = "row,time_ms\n";

testing::TDeviceOptions CardOptions() {
  testing::TDeviceOptions options;
  options.binDir = test::BinaryDir();
  options.launcher = false;
  return options;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// The watch in the test process wakes at the device's own card operations,
// through the kernel's watch, not a timer; a card taken out and put back
// before the look is told as both. The time from each operation's start
// (the control round trip included) to the wake-up is printed: well under
// a millisecond on a quiet machine (docs/performance.md); the bound here
// only catches a watch that waits for something else, under any load.
TEST(CardOnTheDevice, TheWatchWakesAtEachCardOperation) {
  CDeviceFixture device(CardOptions());
  ASSERT_TRUE(device.Ready()) << device.Problem();
  CCardWatch watch;
  ASSERT_EQ(watch.Open(), 1);
  ASSERT_EQ(watch.Present(), 1);
  const int32_t expected[] = {ECardRemoved, ECardInserted};
  long worstUs = 0;
  for (int round = 0; round < 6; ++round) {
    int32_t want = expected[round % 2];
    std::atomic<int32_t> told{-1};
    std::atomic<bool> waiting{false};
    Clock::time_point woke;
    std::thread waiter([&] {
      waiting = true;
      told = watch.Wait(10000);
      woke = Clock::now();
    });
    ASSERT_TRUE(test::WaitUntil([&] { return waiting.load(); }));
    Clock::time_point start = Clock::now();
    ASSERT_TRUE((want == ECardRemoved ? device.RemoveCard() : device.InsertCard()).Done());
    waiter.join();
    EXPECT_EQ(told.load(), want) << "round " << round;
    EXPECT_TRUE(watch.Watching());
    worstUs = std::max(worstUs, static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(woke - start).count()));
  }
  printf("card watch: woken at most %ld us after the start of a card operation\n", worstUs);
  RecordProperty("worst_wake_us", static_cast<int>(worstUs));
  EXPECT_LT(worstUs, 2000 * 1000);

  ASSERT_TRUE(device.RemoveCard().Done());
  ASSERT_TRUE(device.InsertCard().Done());
  EXPECT_EQ(watch.Wait(10000), ECardRemoved);
  EXPECT_EQ(watch.Take(), ECardInserted);
  EXPECT_EQ(watch.Take(), ECardUnchanged);
}

class CardLogExample : public ::testing::Test {
 protected:
  CardLogExample() : device(CardOptions()) {}

  void TearDown() override {
    if (app.Pid() > 0 && !app.Exited()) {
      app.Signal(SIGKILL);
      int status;
      app.Wait(&status);
    }
  }

  bool AppSays(const std::string& text) {
    return test::WaitUntil([&] { return app.Output().find(text) != std::string::npos; }, 20000);
  }
  std::string Log() { return ReadWhole(device.Path("/mnt/sdcard/cardlog.csv")); }
  bool LogHasLines(size_t lines) {
    return test::WaitUntil([&] { return Lines(Log()) >= lines; }, 20000);
  }

  // Started, with a few rows on the card, then the card taken out.
  void StartAndTakeTheCardOut() {
    ASSERT_TRUE(device.Ready()) << device.Problem();
    ASSERT_TRUE(app.Start("example-card-log", {}));
    ASSERT_TRUE(AppSays("Logging to")) << app.Output();
    ASSERT_TRUE(LogHasLines(4)) << Log();
    ASSERT_TRUE(device.RemoveCard().Done());
    ASSERT_TRUE(AppSays("card: removed, log suspended")) << app.Output();
  }

  void StopApp() {
    ASSERT_TRUE(app.Signal(SIGTERM));
    int status = -1;
    ASSERT_TRUE(app.Wait(&status, 10000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << app.Output();
    EXPECT_NE(app.Output().find(" rows, 0 not written"), std::string::npos) << app.Output();
  }

  CDeviceFixture device;
  test::ChildProcess app;
};

// The log emptied while the card is out (as a PC would do to the card):
// the application starts it anew, with its header, and says so; never a
// row after a hole of zero bytes.
TEST_F(CardLogExample, StartsTheLogAnewWhenItWasEmptiedWhileTheCardWasOut) {
  StartAndTakeTheCardOut();
  std::string out = device.Path(std::string(KCardOut) + "cardlog.csv");
  ASSERT_GT(ReadWhole(out).size(), 0u);
  ASSERT_EQ(truncate(out.c_str(), 0), 0);
  ASSERT_TRUE(device.InsertCard().Done());
  ASSERT_TRUE(AppSays("card: back, the log changed while the card was out: started anew")) << app.Output();
  ASSERT_TRUE(LogHasLines(3));
  StopApp();
  std::string log = Log();
  EXPECT_EQ(log.rfind(KHeader, 0), 0u) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\0'), 0) << "zero bytes in the log";
  EXPECT_EQ(log.find(KHeader, 1), std::string::npos) << "one header";
}

// The card back as it went: the log goes on at its place, every row kept.
TEST_F(CardLogExample, GoesOnWhereItWasWhenTheCardComesBackUnchanged) {
  StartAndTakeTheCardOut();
  std::string before = ReadWhole(device.Path(std::string(KCardOut) + "cardlog.csv"));
  ASSERT_TRUE(device.InsertCard().Done());
  ASSERT_TRUE(AppSays("card: back, log resumed at byte " + std::to_string(before.size()))) << app.Output();
  ASSERT_TRUE(LogHasLines(Lines(before) + 2));
  StopApp();
  std::string log = Log();
  EXPECT_EQ(log.compare(0, before.size(), before), 0) << "the rows before the removal are kept";
  EXPECT_EQ(std::count(log.begin(), log.end(), '\0'), 0);
  EXPECT_EQ(log.find(KHeader, 1), std::string::npos);
  EXPECT_EQ(app.Output().find("started anew"), std::string::npos);
}

}  // namespace
}  // namespace varnix
