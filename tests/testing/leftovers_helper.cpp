// A test program whose tests end badly with the kit's fixture alive: one
// fails, one crashes, one waits to be killed. Each first writes the root and
// the simulators' process ids to the file named by VARNIX_LEFTOVERS_REPORT,
// so that Kit.LeavesNothingBehind* can look for what is left. One more is
// held while its fixture starts, to be killed there.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fcntl.h>
#include <stdio.h>

#include <fstream>

#include "testing/application.h"
#include "testing/device_fixture.h"

namespace {

void Report(const varnix::testing::CDeviceFixture& device, int applicationPid = 0) {
  std::ofstream(getenv("VARNIX_LEFTOVERS_REPORT")) << device.Root() << "\n"
                                                   << device.NavigatorPid() << "\n"
                                                   << device.LauncherPid() << "\n"
                                                   << applicationPid << "\n"
                                                   << device.PositionServicePid() << "\n";
}

std::string Application() { return std::string(getenv("VARNIX_TESTING_BIN_DIR")) + "/varnix_testing_application"; }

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

// Killed with the application under test running, and while it stops (it
// ignores SIGTERM, so that it is still stopping when the test is killed).
TEST(Leftovers, IsKilledWithItsApplicationRunning) {
  varnix::testing::CDeviceFixture device;
  ASSERT_TRUE(device.Ready()) << device.Problem();
  varnix::testing::CApplication app(device, {Application(), "leftover", "0"});
  ASSERT_TRUE(app.WaitForLine("serving leftover")) << app.Problem();
  Report(device, app.Pid());
  while (true) pause();
}

TEST(Leftovers, IsKilledWhileItsApplicationStops) {
  varnix::testing::CDeviceFixture device;
  ASSERT_TRUE(device.Ready()) << device.Problem();
  varnix::testing::CApplication app(device, {Application(), "leftover", "0", "ignore-term"});
  ASSERT_TRUE(app.WaitForLine("serving leftover")) << app.Problem();
  ASSERT_TRUE(app.Signal(SIGTERM));
  Report(device, app.Pid());
  app.WaitForExit(600000);
}

// Held while the fixture starts: standard output is a pipe nobody reads,
// filled up, with more waiting in its buffer, so that the fixture's flush
// before it forks blocks. "starting" on standard error tells when.
TEST(Leftovers, IsKilledWhileItsFixtureStarts) {
  int flags = fcntl(1, F_GETFL);
  fcntl(1, F_SETFL, flags | O_NONBLOCK);
  char block[4096] = {};
  while (write(1, block, sizeof block) > 0) {
  }
  fcntl(1, F_SETFL, flags);
  printf("waiting in the buffer\n");
  fprintf(stderr, "starting\n");
  varnix::testing::CDeviceFixture device;
  FAIL() << "the fixture's start was not held";
}

}  // namespace
