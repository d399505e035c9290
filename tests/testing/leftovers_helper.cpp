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
