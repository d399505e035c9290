// A test program whose tests end badly with the kit's fixture alive: one
// fails, one crashes, one waits to be killed. Each first writes the root and
// the simulators' process ids to the file named by VARNIX_LEFTOVERS_REPORT,
// so that Kit.LeavesNothingBehind* can look for what is left.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include "testing/device_fixture.h"

namespace {

void Report(const varnix::testing::CDeviceFixture& device) {
  std::ofstream(getenv("VARNIX_LEFTOVERS_REPORT")) << device.Root() << "\n"
                                                   << device.NavigatorPid() << "\n"
                                                   << device.LauncherPid() << "\n";
}

TEST(Leftovers, Fails) {
  varnix::testing::CDeviceFixture device;
  ASSERT_TRUE(device.Ready()) << device.Problem();
  Report(device);
  FAIL() << "a failing test";
}

TEST(Leftovers, Crashes) {
  varnix::testing::CDeviceFixture device;
  ASSERT_TRUE(device.Ready()) << device.Problem();
  Report(device);
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  abort();
}

TEST(Leftovers, IsKilled) {
  varnix::testing::CDeviceFixture device;
  ASSERT_TRUE(device.Ready()) << device.Problem();
  Report(device);
  while (true) pause();
}

}  // namespace
