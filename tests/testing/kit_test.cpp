// The test kit used as an application developer uses it: the fixture, its
// control operations and its typed read-backs, and nothing left behind
// after a test that fails, crashes or is killed.

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "gps/position_stream.h"
#include "messaging/navigator_calls.h"
#include "support/child_process.h"
#include "support/program.h"
#include "support/temp_root.h"
#include "support/wait.h"
#include "testing/device_fixture.h"
#include "varnix.h"

namespace varnix {
namespace {

using testing::CDeviceFixture;
using testing::TDeviceState;

// The kit's own tests run the simulators of this build.
testing::TDeviceOptions BuildOptions() {
  testing::TDeviceOptions options;
  options.binDir = test::BinaryDir();
  return options;
}

// The first test an application developer writes: under 30 lines with the
// kit, the simulators started and stopped for it.
TEST(Kit, AFirstTest) {
  CDeviceFixture device(BuildOptions());
  ASSERT_TRUE(device.Ready()) << device.Problem();
  ASSERT_TRUE(device.TeleportToAddress("Simcity", "Main Street", 20).Done());
  ASSERT_TRUE(device.SetSpeed(80).Done());
  ASSERT_TRUE(device.DriveTo(52.0915, 5.1230).Done());

  MVarnixCommunicationLayerInterface* endpoint = CreateFileLayer("myapp", "VarnixNavigationServer", -1);
  TCallContext context = {};
  context.endpoint = endpoint;
  TCurrentPosition position = {};
  int32_t error = -1;
  ASSERT_EQ(GetCurrentPositionV01(&context, &error, &position), 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(position.speed, 80);
  EXPECT_EQ(device.State().calls.back().caller, "myapp");
  delete endpoint;
}

TEST(Kit, PointsTheTestProcessAndItsChildrenAtItsRoot) {
  std::string root;
  {
    CDeviceFixture device(BuildOptions());
    ASSERT_TRUE(device.Ready()) << device.Problem();
    root = device.Root();
    EXPECT_EQ(std::string(getenv("VARNIX_ROOT")), root);
    EXPECT_EQ(std::string(HostRoot()), root);
    struct stat info;
    for (const char* path : {"/var/run/gpsfeed", "/var/run/launchsock", "/mnt/sdcard/Simcity/MAPINFO.DAT",
                             "/proc/morvantis/modelid", "/etc/version", "/mnt/flash/sysfile/bootver"})
      EXPECT_EQ(lstat(device.Path(path).c_str(), &info), 0) << path;
    EXPECT_EQ(GetModelId(), 400);
    std::string output;
    EXPECT_EQ(test::RunProgram("example-device-info", {}, &output), 0);
    EXPECT_NE(output.find("Varnix QX 400"), std::string::npos) << output;
  }
  EXPECT_EQ(getenv("VARNIX_ROOT"), nullptr);
  struct stat info;
  EXPECT_NE(lstat(root.c_str(), &info), 0) << "the root goes with the fixture";
}

// The position service runs on the device's feed: an application's
// position stream gets the car's fixes through it, and it goes with the
// fixture.
TEST(Kit, StartsThePositionServiceOnTheFeed) {
  int service = 0;
  {
    CDeviceFixture device(BuildOptions());
    ASSERT_TRUE(device.Ready()) << device.Problem();
    service = device.PositionServicePid();
    ASSERT_GT(service, 0);
    ASSERT_TRUE(device.Teleport(52.09, 5.12).Done());
    CPositionStream stream;
    ASSERT_EQ(stream.Open(), 0);
    TNmeaFix fix = {};
    uint32_t missed = 0;
    EXPECT_TRUE(test::WaitUntil([&] {
      stream.Wait(100);
      while (stream.Read(&fix, &missed) == 1) {
        if (stream.State() == EPositionHasFix && fix.latitude > 52.08 && fix.latitude < 52.10) return true;
      }
      return false;
    }, 10000)) << "no fix of the car came through the service";
  }
  EXPECT_TRUE(test::WaitUntil([&] { return kill(service, 0) != 0 && errno == ESRCH; }, 10000)) << "it outlived the fixture";
  testing::TDeviceOptions without = BuildOptions();
  without.positions = false;
  CDeviceFixture device(without);
  ASSERT_TRUE(device.Ready()) << device.Problem();
  EXPECT_EQ(device.PositionServicePid(), 0);
}

// What the application did, read back typed: flash message, custom UI,
// favourites, points of interest, the route and the calls with their
// request fields named.
TEST(Kit, ReadsBackWhatTheApplicationDidTyped) {
  CDeviceFixture device(BuildOptions());
  ASSERT_TRUE(device.Ready()) << device.Problem();
  MVarnixCommunicationLayerInterface* endpoint = CreateFileLayer("myapp", "VarnixNavigationServer", -1);
  TCallContext context = {};
  context.endpoint = endpoint;
  int32_t error = -1;
  ASSERT_EQ(FlashMessageV01(&context, &error, "Too fast", 3000), 0);
  ASSERT_EQ(StartCustomUIV01(&context, &error, 7, "Trip", "Stop here?"), 0);
  ASSERT_EQ(SendCallToCustomUIV01(&context, &error, 2, "yes or no"), 0);
  ASSERT_EQ(SetFavoriteV01(&context, &error, 3, "Home", "Main Street 1", 52091500, 5108100), 0);
  ASSERT_EQ(AddPoiV01(&context, &error, "fuel", 52089500, 5125000, "Fuel station", "open late"), 0);
  ASSERT_EQ(NavigateToAddressV01(&context, &error, "NL", "Simcity", "Mill Road", "40"), 0);
  delete endpoint;

  TDeviceState state = device.State();
  ASSERT_TRUE(state.valid);
  EXPECT_TRUE(state.flash.shown);
  EXPECT_EQ(state.flash.text, "Too fast");
  EXPECT_EQ(state.flash.duration, 3000);
  EXPECT_TRUE(state.customUI.started);
  EXPECT_EQ(state.customUI.title, "Trip");
  EXPECT_TRUE(state.customUI.hasCall);
  EXPECT_EQ(state.customUI.callText, "yes or no");
  EXPECT_EQ(state.customUI.callState, "pending");
  ASSERT_EQ(state.favorites.size(), 1u);
  EXPECT_EQ(state.favorites[0].number, 3);
  EXPECT_EQ(state.favorites[0].address, "Main Street 1");
  ASSERT_EQ(state.pois.size(), 1u);
  EXPECT_EQ(state.pois[0].category, "fuel");
  EXPECT_DOUBLE_EQ(state.pois[0].lat, 52.0895);
  EXPECT_TRUE(state.route.active);
  EXPECT_EQ(state.route.kind, "destination");
  EXPECT_GE(state.route.points.size(), 2u);
  std::vector<testing::TCall> navigations = state.CallsOf("NavigateToAddressV01");
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0].Field("street"), "Mill Road");
  EXPECT_EQ(navigations[0].Field("houseNumber"), "40");
  EXPECT_EQ(navigations[0].replyCode, 0);
  EXPECT_EQ(navigations[0].caller, "myapp");
  testing::TCall favorite = state.CallsOf("SetFavoriteV01").at(0);
  EXPECT_EQ(favorite.Field("latitude"), "52091500");
}

// Each operation of the kit reaches the device; bad input is refused with
// status 2, whichever face it comes through.
TEST(Kit, OffersEveryControlOperation) {
  CDeviceFixture device(BuildOptions());
  ASSERT_TRUE(device.Ready()) << device.Problem();
  EXPECT_TRUE(device.SetClockScale(50).Done());
  EXPECT_TRUE(device.Teleport(52.09, 5.12).Done());
  EXPECT_TRUE(device.LoseGpsFix().Done());
  EXPECT_TRUE(device.RemoveCard().Done());
  EXPECT_TRUE(device.SetProperty("gyro", "1").Done());
  EXPECT_TRUE(device.SetBattery(30, true).Done());
  EXPECT_TRUE(device.NavigatorDelay(10).Done());
  EXPECT_TRUE(device.NavigatorReply("GetDataSetInfoV01", "-4|").Done());
  TDeviceState state = device.State();
  EXPECT_EQ(state.clockScale, 50);
  EXPECT_DOUBLE_EQ(state.position.lat, 52.09);
  EXPECT_FALSE(state.gpsFix);
  EXPECT_FALSE(state.cardInserted);
  EXPECT_EQ(state.properties["gyro"], "1");
  EXPECT_EQ(state.batteryLevel, 30);
  EXPECT_TRUE(state.charging);
  EXPECT_EQ(state.navigatorMode, "delay");
  EXPECT_TRUE(device.RestoreGpsFix().Done());
  EXPECT_TRUE(device.InsertCard().Done());
  EXPECT_TRUE(device.NavigatorNormal().Done());
  EXPECT_TRUE(device.WaitForState([](const TDeviceState& s) { return s.gpsFix && s.cardInserted && s.navigatorMode == "normal"; }));

  testing::TAnswer refused = device.SetClockScale(500);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.text.find("1 to 100"), std::string::npos) << refused.text;
  EXPECT_EQ(device.TeleportToAddress("Simcity", "Nowhere Lane", 1).status, 2);
  EXPECT_EQ(device.Replay(device.Path("/etc/version")).status, 2);
  EXPECT_EQ(device.State().clockScale, 50) << "nothing changed";
}

TEST(Kit, SaysWhyTheDeviceDidNotStart) {
  testing::TDeviceOptions options = BuildOptions();
  options.binDir = "/nonexistent";
  CDeviceFixture device(options);
  EXPECT_FALSE(device.Ready());
  EXPECT_EQ(device.Problem(), "varnix-navsim: cannot start /nonexistent/varnix-navsim: No such file or directory");
  EXPECT_EQ(device.StopCar().status, 3);
}

// A test that fails, one that crashes and one that is killed, each with the
// fixture alive, and killed with its application under test running or
// stopping: afterwards neither the simulators, nor the application, nor the
// root are left, the application gone within 2 s of the kill. This process
// takes in the orphaned supervisor to reap it.
TEST(Kit, LeavesNothingBehindAfterAFailingCrashingOrKilledTest) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  std::string report = std::string(getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp") + "/varnix-leftovers-" +
                       std::to_string(getpid());
  setenv("VARNIX_LEFTOVERS_REPORT", report.c_str(), 1);
  setenv("VARNIX_TESTING_BIN_DIR", test::BinaryDir().c_str(), 1);
  for (const char* test :
       {"Fails", "Crashes", "IsKilled", "IsKilledWithItsApplicationRunning", "IsKilledWhileItsApplicationStops"}) {
    SCOPED_TRACE(test);
    unlink(report.c_str());
    std::vector<std::string> command =
        test::ProgramCommand("varnix_testing_leftovers", {std::string("--gtest_filter=Leftovers.") + test});
    pid_t helper = fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      test::ExecCommand(command);
    }
    std::string root;
    int navsim = 0, launcher = 0, application = 0, positions = 0;
    ASSERT_TRUE(test::WaitUntil([&] {
      std::ifstream in(report);
      return static_cast<bool>(in >> root >> navsim >> launcher >> application >> positions);
    }, 20000)) << "the helper's fixture did not get ready";
    auto killed = std::chrono::steady_clock::now();
    if (std::string(test).compare(0, 8, "IsKilled") == 0) kill(helper, SIGKILL);
    int status = 0;
    ASSERT_TRUE(test::ReapChild(helper, &status, 20000));
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto gone = [](pid_t pid) {
      while (waitpid(-1, nullptr, WNOHANG) > 0) {  // the orphaned supervisor, once it ends
      }
      return pid == 0 || (kill(pid, 0) != 0 && errno == ESRCH);
    };
    EXPECT_TRUE(test::WaitUntil([&] { return gone(application); }, 2000)) << "the application is left";
    EXPECT_GT(positions, 0);
    EXPECT_TRUE(test::WaitUntil([&] { return gone(navsim) && gone(launcher) && gone(positions); }, 20000))
        << "a simulator or the position service is left";
    struct stat info;
    EXPECT_TRUE(test::WaitUntil([&] { return lstat(root.c_str(), &info) != 0; }, 20000)) << root << " is left";
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
    RecordProperty(std::string(test) + "_cleanup_ms", static_cast<int>(took.count()));
  }
  unlink(report.c_str());
  unsetenv("VARNIX_TESTING_BIN_DIR");
}

// Killed while its fixture starts, when a root of the fixture's would be
// there already: the root is made by the supervisor, and a test process
// killed before it runs has made nothing. The helper's fixture is held in
// its start (a flush to a full pipe) and killed there, once its root is
// there or a little later.
TEST(Kit, LeavesNothingBehindWhenKilledWhileTheFixtureStarts) {
  char tmp[] = "/tmp/varnix-kit-XXXXXX";
  ASSERT_NE(mkdtemp(tmp), nullptr);
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  std::vector<std::string> command =
      test::ProgramCommand("varnix_testing_leftovers", {"--gtest_filter=Leftovers.IsKilledWhileItsFixtureStarts"});
  pid_t helper = fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    setenv("TMPDIR", tmp, 1);
    setenv("VARNIX_TESTING_BIN_DIR", test::BinaryDir().c_str(), 1);
    dup2(out[1], 1);
    dup2(err[1], 2);
    test::ExecCommand(command);
  }
  close(out[1]);
  close(err[1]);
  auto entries = [&] {
    int count = 0;
    if (DIR* directory = opendir(tmp)) {
      while (struct dirent* entry = readdir(directory)) count += entry->d_name[0] != '.' ? 1 : 0;
      closedir(directory);
    }
    return count;
  };
  std::string said;
  ASSERT_TRUE(test::WaitUntil([&] {
    struct pollfd readable = {err[0], POLLIN, 0};
    char buffer[256];
    ssize_t got = poll(&readable, 1, 0) > 0 ? read(err[0], buffer, sizeof buffer) : 0;
    if (got > 0) said.append(buffer, static_cast<size_t>(got));
    return said.find("starting\n") != std::string::npos;
  }, 20000)) << said;
  test::WaitUntil([&] { return entries() > 0; }, 300);
  kill(helper, SIGKILL);
  int status = 0;
  ASSERT_TRUE(test::ReapChild(helper, &status, 20000));
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_TRUE(test::WaitUntil([&] { return entries() == 0; }, 10000)) << "a root is left in " << tmp;
  close(out[0]);
  close(err[0]);
  test::RemoveTree(tmp);
}

// Two fixtures in one process: the second is refused with a reason, asks
// nothing of the first's device, and its end touches nothing of the first,
// whose own end is prompt.
TEST(Kit, ASecondFixtureInTheProcessIsRefusedAndTouchesNothing) {
  auto first = std::make_unique<CDeviceFixture>(BuildOptions());
  ASSERT_TRUE(first->Ready()) << first->Problem();
  std::string root = first->Root();
  {
    CDeviceFixture second(BuildOptions());
    EXPECT_FALSE(second.Ready());
    EXPECT_NE(second.Problem().find("another CDeviceFixture lives in this process"), std::string::npos)
        << second.Problem();
    EXPECT_EQ(second.Root(), "");
    EXPECT_EQ(second.SetSpeed(120).status, 3);
    EXPECT_FALSE(second.State().valid);
  }
  EXPECT_STREQ(getenv("VARNIX_ROOT"), root.c_str());
  EXPECT_STREQ(HostRoot(), root.c_str());
  TDeviceState state = first->State();
  ASSERT_TRUE(state.valid);
  EXPECT_EQ(state.carSpeedKmh, 50) << "the second asked the first's device";
  EXPECT_TRUE(first->SetSpeed(30).Done());
  auto ending = std::chrono::steady_clock::now();
  first.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::seconds(4)) << "its end waited";
  struct stat info;
  EXPECT_NE(lstat(root.c_str(), &info), 0) << root << " is left";
  // Once it went, another may come.
  CDeviceFixture next(BuildOptions());
  EXPECT_TRUE(next.Ready()) << next.Problem();
}

// Whatever the test left in its root, names that begin with a dot
// included, goes with the fixture.
TEST(Kit, RemovesEveryNameOfItsRootAlsoThoseBeginningWithADot) {
  std::string root;
  {
    CDeviceFixture device(BuildOptions());
    ASSERT_TRUE(device.Ready()) << device.Problem();
    root = device.Root();
    ASSERT_EQ(mkdir(device.Path("/.cache").c_str(), 0700), 0);
    std::ofstream(device.Path("/.cache/.state")) << "x";
    std::ofstream(device.Path("/mnt/sdcard/.trip.log")) << "x";
    ASSERT_EQ(symlink("/nonexistent", device.Path("/..link").c_str()), 0);
  }
  struct stat info;
  EXPECT_NE(lstat(root.c_str(), &info), 0) << root << " is left";
}

// A long TMPDIR: the root is 159 characters (the runtime takes 200), longer
// than a socket's address may be below it, and the kit drives the device
// and serves positions. (The launcher's socket "/var/run/launchsock" is
// addressed by its path by the runtime itself, so it is left out here.)
TEST(Kit, DrivesTheDeviceUnderALongTmpdir) {
  test::LongTmpdir tmpdir(159, "varnix-device-XXXXXX");
  ASSERT_TRUE(tmpdir.Made());
  {
    testing::TDeviceOptions options = BuildOptions();
    options.launcher = false;
    CDeviceFixture device(options);
    tmpdir.Restore();
    EXPECT_TRUE(device.Ready()) << device.Problem();
    EXPECT_EQ(device.Root().size(), 159u);
    EXPECT_TRUE(device.SetSpeed(30).Done());
    EXPECT_EQ(device.State().carSpeedKmh, 30);
    EXPECT_GT(device.PositionServicePid(), 0);
    CPositionStream stream;
    ASSERT_EQ(stream.Open(), 0);
    EXPECT_TRUE(test::WaitUntil([&] {
      stream.Wait(50);
      return stream.State() != EPositionNoService;
    })) << "the stream reaches the position service below the long root";
  }
}

}  // namespace
}  // namespace varnix
