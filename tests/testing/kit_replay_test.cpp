// The kit's replay as an application developer uses it: a receiver's log
// played as recorded to its last fix, the file read by the kit (the
// simulator opens no path), and what is not a regular file refused at once.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "support/wait.h"
#include "testing/device_fixture.h"

#ifndef VARNIX_SOURCE_DIR
#error "VARNIX_SOURCE_DIR names the source tree"
#endif

namespace varnix {
namespace {

using testing::CDeviceFixture;
using testing::TDeviceState;

TEST(KitReplay, AReceiversLogPlaysAsRecordedToItsLastFix) {
  testing::TDeviceOptions options;
  options.binDir = test::BinaryDir();
  CDeviceFixture device(options);
  ASSERT_TRUE(device.Ready()) << device.Problem();
  ASSERT_TRUE(device.SetClockScale(100).Done());
  // Its last fix: $GPRMC,021624.949,...,5029.3810,N,10441.0386,W and then
  // $GPGGA,021625.949,5029.3812,N,10441.0386,W,1,... (a fix of its own).
  testing::TAnswer answer =
      device.Replay(std::string(VARNIX_SOURCE_DIR) + "/tests/data/receiver-logs/gps-360.log", 100);
  ASSERT_TRUE(answer.Done()) << answer.text;
  EXPECT_EQ(answer.text.find("replay: gps-360.log, 14 fixes, "), 0u) << answer.text;
  EXPECT_NE(answer.text.find("; skipped "), std::string::npos) << answer.text;
  EXPECT_TRUE(device.WaitForState([](const TDeviceState& state) {
    return state.replay == "gps-360.log" && state.route.arrived && state.position.latE6 == 50489687 &&
           state.position.lonE6 == -104683977;
  })) << device.StateJson();

  // What is not a regular file is refused by the kit, without waiting on it.
  ASSERT_EQ(mkfifo(device.Path("/drive.fifo").c_str(), 0600), 0);
  auto start = std::chrono::steady_clock::now();
  answer = device.Replay(device.Path("/drive.fifo"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(answer.status, 2);
  EXPECT_NE(answer.text.find("a FIFO, not a regular file"), std::string::npos) << answer.text;
  EXPECT_EQ(device.State().replay, "gps-360.log") << "nothing changed";
}

}  // namespace
}  // namespace varnix
