// The speed warner's tests, written with the Varnix test kit: each drives
// the simulated device (the car, the GPS fix, the card, the navigator) and
// reads what the application printed and what it made the device do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/device_fixture.h"

namespace {

// The application as a child process, its lines read as they come. The
// environment may name another build of it (SPEED_WARNER, say the device's)
// and an emulator to run it with (VARNIX_EMULATOR, "qemu-arm -L
// /usr/arm-linux-gnueabihf").
class CWarner {
 public:
  explicit CWarner(const char* limit) {
    std::vector<std::string> words;
    std::istringstream emulator(getenv("VARNIX_EMULATOR") != nullptr ? getenv("VARNIX_EMULATOR") : "");
    for (std::string word; emulator >> word;) words.push_back(word);
    words.push_back(getenv("SPEED_WARNER") != nullptr ? getenv("SPEED_WARNER") : SPEED_WARNER);
    words.push_back(limit);
    words.push_back("100");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    output_ = out[0];
  }
  ~CWarner() { Stop(); }
  // Waits until a line holding `text` comes; false after 10 s.
  bool Says(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen_.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      struct pollfd readable = {output_, POLLIN, 0};
      char buffer[256];
      ssize_t got;
      if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0 ||
          (got = read(output_, buffer, sizeof buffer)) <= 0)
        return false;
      seen_.append(buffer, static_cast<size_t>(got));
    }
    seen_.erase(0, seen_.find(text) + text.size());
    return true;
  }
  int Stop() {
    int status = -1;
    if (pid_ > 0 && kill(pid_, SIGTERM) == 0) waitpid(pid_, &status, 0);
    if (output_ >= 0) close(output_);
    pid_ = output_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string seen_;
};

class SpeedWarner : public ::testing::Test {
 protected:
  varnix::testing::CDeviceFixture device;
};

TEST_F(SpeedWarner, WarnsWhenTheCarIsTooFastAndFlashesIt) {
  ASSERT_TRUE(device.Ready()) << device.Problem();
  CWarner warner("60");
  EXPECT_TRUE(warner.Says("speed ok: 50 km/h"));
  ASSERT_TRUE(device.SetSpeed(80).Done());
  EXPECT_TRUE(warner.Says("too fast: 80 km/h (limit 60)"));
  EXPECT_TRUE(device.WaitForState([](const varnix::testing::TDeviceState& s) { return s.flash.text == "Too fast"; }));
  ASSERT_TRUE(device.StopCar().Done());
  EXPECT_TRUE(warner.Says("speed ok: 0 km/h"));
}

TEST_F(SpeedWarner, SaysWhenTheFixIsLostAndBack) {
  ASSERT_TRUE(device.Ready()) << device.Problem();
  CWarner warner("60");
  EXPECT_TRUE(warner.Says("gps: fix"));
  ASSERT_TRUE(device.LoseGpsFix().Done());
  EXPECT_TRUE(warner.Says("gps: no fix"));
  ASSERT_TRUE(device.RestoreGpsFix().Done());
  EXPECT_TRUE(warner.Says("gps: fix"));
}

// The card goes while the trip log is open and comes back: the log goes on
// where it was, and holds the lines of before and after.
TEST_F(SpeedWarner, KeepsItsTripLogAcrossACardRemoval) {
  ASSERT_TRUE(device.Ready()) << device.Problem();
  CWarner warner("60");
  EXPECT_TRUE(warner.Says("speed ok"));
  ASSERT_TRUE(device.RemoveCard().Done());
  EXPECT_TRUE(warner.Says("card: removed, trip log suspended"));
  ASSERT_TRUE(device.InsertCard().Done());
  EXPECT_TRUE(warner.Says("card: back, trip log resumed"));
  ASSERT_TRUE(device.SetSpeed(30).Done());
  EXPECT_TRUE(warner.Says("speed ok: 30 km/h"));
  EXPECT_EQ(warner.Stop(), 0);
  std::ifstream log(device.Path("/mnt/sdcard/trip.log"));
  std::string line, last;
  int lines = 0;
  while (std::getline(log, line)) {
    ++lines;
    last = line;
  }
  EXPECT_GE(lines, 2);
  EXPECT_EQ(last.substr(last.rfind(',') + 1), "30");
}

TEST_F(SpeedWarner, CarriesOnWhenTheNavigatorIsSilent) {
  ASSERT_TRUE(device.Ready()) << device.Problem();
  CWarner warner("60");
  EXPECT_TRUE(warner.Says("navigator: answers"));
  ASSERT_TRUE(device.NavigatorSilent().Done());
  EXPECT_TRUE(warner.Says("navigator: no answer"));
  ASSERT_TRUE(device.NavigatorNormal().Done());
  EXPECT_TRUE(warner.Says("navigator: answers"));
}

// A drive across the town at a clock twenty times as fast: seconds, not
// minutes, of test time.
TEST_F(SpeedWarner, FollowsADriveOnAFasterClock) {
  ASSERT_TRUE(device.Ready()) << device.Problem();
  ASSERT_TRUE(device.TeleportToAddress("Simcity", "Main Street", 20).Done());
  ASSERT_TRUE(device.SetClockScale(20).Done());
  ASSERT_TRUE(device.DriveTo(52.0915, 5.1230).Done());
  CWarner warner("40");
  EXPECT_TRUE(warner.Says("too fast: 50 km/h (limit 40)"));
  EXPECT_TRUE(device.WaitForState([](const varnix::testing::TDeviceState& s) { return s.route.arrived; }));
  EXPECT_TRUE(warner.Says("speed ok: 0 km/h"));
}

}  // namespace
