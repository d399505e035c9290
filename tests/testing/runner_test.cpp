// The kit's runner: the application under test started on the fixture's
// device, its lines read with deadlines, its signals, its end and the
// service it offers; and the calls the navigator answered, counted with a
// cursor.

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <string>

#include "support/temp_root.h"
#include "support/wait.h"
#include "testing/application.h"
#include "testing/device_fixture.h"
#include "varnix.h"

namespace varnix {
namespace {

using testing::CApplication;
using testing::CDeviceFixture;
using testing::TApplicationOptions;

// Every fixture in this file starts from these options, with binDir set to the tests' binary
// directory; the model test changes the profile and the launcher on its own copy.
testing::TDeviceOptions BuildOptions() {
  testing::TDeviceOptions options;
  options.binDir = test::BinaryDir();
  return options;
}

// Gives the helper's absolute path, so it still names the program when the application starts in
// another working directory, as in the first test. When realpath fails, the bare name is kept, and
// the start's problem then shows up in the test.
std::string Helper() {
  char* absolute = realpath((test::BinaryDir() + "/varnix_testing_application").c_str(), nullptr);
  std::string path = absolute != nullptr ? absolute : "varnix_testing_application";
  // realpath allocates its result with malloc, so it is freed once copied into the string; free of
  // a null pointer does nothing.
  free(absolute);
  return path;
}

// Started with its words, environment and working directory on the
// fixture's device; its lines read by text and pattern on both streams; a
// signal; its stop timed and its status told.
TEST(Runner, StartsReadsSignalsAndStopsTheApplication) {
  CDeviceFixture device(BuildOptions());
  ASSERT_TRUE(device.Ready()) << device.Problem();
  TApplicationOptions options;
  // The helper's "env forty two" line shows that KIT_VALUE reached it with its space intact.
  options.environment = {"KIT_VALUE=forty two", "VARNIX_TESTING_BIN_DIR"};
  options.workingDirectory = device.Path("/mnt/sdcard");
  // The words are the path, kitapp, 3 and 40, four in all, hence "args 4 kitapp". The 3 comes back
  // as the exit status, and the 40 as a pause of at least 40 ms before it ends.
  CApplication app(device, {Helper(), "kitapp", "3", "40"}, options);
  ASSERT_TRUE(app.Started()) << app.Problem();
  EXPECT_TRUE(app.WaitForLine("args 4 kitapp"));
  EXPECT_TRUE(app.WaitForLineMatching("^cwd .*/mnt/sdcard$")) << app.MatchedLine();
  // "(" is no valid pattern: the wait reports false after its 10 ms rather than failing the run.
  EXPECT_FALSE(app.WaitForLineMatching("(", 10)) << "a bad pattern matches nothing";
  EXPECT_TRUE(app.WaitForLine("env forty two"));
  EXPECT_TRUE(app.WaitForLine("root " + device.Root()));
  EXPECT_TRUE(app.WaitForErrorLine("kitapp: started"));
  // The "args 4 kitapp" line was consumed by the first wait, so a new search for "args" runs out
  // its 50 ms.
  EXPECT_FALSE(app.WaitForLine("args", 50)) << "a line is matched once";
  ASSERT_TRUE(app.WaitForLine("serving kitapp"));
  ASSERT_TRUE(app.Signal(SIGUSR1));
  EXPECT_TRUE(app.WaitForLine("usr1"));
  // Stop with no arguments sends its default signal, waits and returns how the application ended;
  // stopMs is the time from the stop to the end.
  testing::TExit exit = app.Stop();
  EXPECT_TRUE(exit.Exited(3)) << exit.exitStatus << " " << exit.signal;
  EXPECT_GE(exit.stopMs, 40) << "it paused 40 ms before it ended";
  EXPECT_LT(exit.stopMs, 5000);
  // Lines written while it stopped can still be read after Stop returned, so output is collected
  // up to the very end.
  EXPECT_TRUE(app.WaitForLine("stopping"));
  EXPECT_TRUE(app.WaitForLine("no line feed")) << "the last line, without its line feed";
  EXPECT_EQ(app.OutputLines().back(), "no line feed");
  EXPECT_FALSE(app.Signal(SIGTERM)) << "it has ended";
  EXPECT_FALSE(app.WaitForLine("anything", 5000)) << "the output ended: no wait";
}

TEST(Runner, TellsWhyAProgramDidNotStart) {
  CDeviceFixture device(BuildOptions());
  ASSERT_TRUE(device.Ready()) << device.Problem();
  // A program that cannot be executed leaves Started false and the reason, with the system's error
  // text, in Problem.
  CApplication missing(device, {"/nonexistent/app"});
  EXPECT_FALSE(missing.Started());
  EXPECT_EQ(missing.Problem(), "cannot start /nonexistent/app: No such file or directory");
  TApplicationOptions options;
  options.workingDirectory = "/nonexistent";
  CApplication elsewhere(device, {Helper(), "kitapp", "0"}, options);
  EXPECT_FALSE(elsewhere.Started());
  // find returning 0 means the problem begins with this text; what follows it is not fixed.
  EXPECT_EQ(elsewhere.Problem().find("cannot enter /nonexistent"), 0u) << elsewhere.Problem();
  // Nothing ran, so every wait fails within its short limit and WaitForExit reports no end.
  EXPECT_FALSE(elsewhere.WaitForLine("args", 10));
  EXPECT_FALSE(elsewhere.WaitForExit(10).ended);
}

// A signal ends it; a program that ignores SIGTERM is killed when its
// object goes, within its grace.
TEST(Runner, ToldASignalEndAndStoppedWhenItIgnoresSigterm) {
  CDeviceFixture device(BuildOptions());
  ASSERT_TRUE(device.Ready()) << device.Problem();
  int pid = 0;
  {
    CApplication app(device, {Helper(), "kitapp", "0", "ignore-term"});
    ASSERT_TRUE(app.WaitForLine("serving kitapp"));
    pid = app.Pid();
    // SIGTERM is ignored, so after its 100 ms the stop returns with ended false and the
    // application still running.
    EXPECT_FALSE(app.Stop(SIGTERM, 100).ended);
    // SIGKILL cannot be ignored: the end is by signal, so exitStatus stays -1.
    testing::TExit exit = app.Stop(SIGKILL);
    EXPECT_TRUE(exit.ended);
    EXPECT_EQ(exit.signal, SIGKILL);
    EXPECT_EQ(exit.exitStatus, -1);
  }
  auto started = std::chrono::steady_clock::now();
  {
    TApplicationOptions options;
    // stopTimeoutMs is the grace the destructor gives after SIGTERM; with 200 ms, the whole block,
    // start included, must finish within the 3 s checked below.
    options.stopTimeoutMs = 200;
    CApplication app(device, {Helper(), "kitapp", "0", "ignore-term"}, options);
    ASSERT_TRUE(app.WaitForLine("serving kitapp"));
    pid = app.Pid();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  // kill with signal 0 only tests the pid: ESRCH shows the process was killed and reaped when its
  // object left the block.
  EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << "it outlived its object";
}

// Any call of the service it offers, its answer's fields typed.
TEST(Runner, CallsTheServiceTheApplicationOffers) {
  CDeviceFixture device(BuildOptions());
  ASSERT_TRUE(device.Ready()) << device.Problem();
  CApplication app(device, {Helper(), "kitapp", "0"});
  ASSERT_TRUE(app.WaitForLine("serving kitapp"));
  // Add gets its operands as text, and the reply's fields are read back as numbers by Integer.
  testing::TServiceReply sum = app.Call("kitapp", "Add", {"40", "2"});
  EXPECT_TRUE(sum.Done()) << sum.result << " " << sum.code;
  ASSERT_EQ(sum.fields.size(), 1u);
  EXPECT_EQ(sum.Integer(0), 42);
  // Index 1 is past the single field, so Integer returns the default it was given, -7.
  EXPECT_EQ(sum.Integer(1, -7), -7);
  EXPECT_TRUE(app.WaitForLine("call Add"));
  // An unknown method still gets an answer (result 0), but its code is -1, and Done is false for
  // such a reply.
  testing::TServiceReply unknown = app.Call("kitapp", "Divide", {"1"});
  EXPECT_EQ(unknown.result, 0);
  EXPECT_EQ(unknown.code, -1);
  EXPECT_FALSE(unknown.Done());
  // No service of that name answers, so the call gives up after 100 ms with KErrTimedOut as its
  // result.
  testing::TServiceReply nobody = testing::CallService("nobodyhere", "Add", {"1", "2"}, 100);
  EXPECT_EQ(nobody.result, KErrTimedOut);
}

// The device's build runs through the emulator: one the caller names, or
// the one the toolchain file names; a program for this machine runs as it is.
TEST(Runner, RunsAProgramBuiltForTheDeviceThroughTheEmulator) {
  // mkdtemp replaces the X's in place, so tmp then names the new directory, removed with its
  // contents at the end.
  char tmp[] = "/tmp/varnix-kit-arm-XXXXXX";
  ASSERT_NE(mkdtemp(tmp), nullptr);
  std::string armProgram = std::string(tmp) + "/arm-program";
  {
    // Only the bytes of this table are written; the test expects IsDeviceProgram to take such a
    // file as a program for the device.
    std::ofstream out(armProgram, std::ios::binary);
    const unsigned char header[20] = {0x7f, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 40, 0};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
  }
  chmod(armProgram.c_str(), 0755);
  EXPECT_TRUE(testing::IsDeviceProgram(armProgram));
  // The helper is built for this machine and the missing path cannot be read, so neither counts as
  // a device program.
  EXPECT_FALSE(testing::IsDeviceProgram(Helper()));
  EXPECT_FALSE(testing::IsDeviceProgram("/nonexistent"));
  // With VARNIX_EMULATOR unset, the emulator comes from the toolchain file: qemu-arm, -L and at
  // least one word more.
  unsetenv("VARNIX_EMULATOR");
  std::vector<std::string> qemu = testing::DeviceEmulator();
  ASSERT_GE(qemu.size(), 3u);
  EXPECT_EQ(qemu[0], "qemu-arm");
  EXPECT_EQ(qemu[1], "-L");
  // The variable is split into words: "/bin/echo emulated" gives /bin/echo and emulated.
  setenv("VARNIX_EMULATOR", "/bin/echo emulated", 1);
  EXPECT_EQ(testing::DeviceEmulator(), (std::vector<std::string>{"/bin/echo", "emulated"}));
  CDeviceFixture device(BuildOptions());
  ASSERT_TRUE(device.Ready()) << device.Problem();
  CApplication arm(device, {armProgram, "60"});
  // Unset only after the constructor ran, so the setting was in force when the program started;
  // echo then prints the emulator's words followed by the program and its argument.
  unsetenv("VARNIX_EMULATOR");
  ASSERT_TRUE(arm.Started()) << arm.Problem();
  EXPECT_TRUE(arm.WaitForLine("emulated " + armProgram + " 60"));
  EXPECT_TRUE(arm.WaitForExit().Exited(0));
  TApplicationOptions never;
  // ENever starts /bin/echo directly even though an emulator is named, so only "native" is
  // printed.
  never.emulation = testing::EEmulation::ENever;
  never.emulator = {"/bin/echo", "emulated"};
  CApplication native(device, {"/bin/echo", "native"}, never);
  EXPECT_TRUE(native.WaitForLine("native"));
  EXPECT_TRUE(native.WaitForExit().Exited(0));
  TApplicationOptions always = never;
  // EAlways puts the emulator in front even of /bin/true, a program for this machine, so echo
  // prints "emulated /bin/true".
  always.emulation = testing::EEmulation::EAlways;
  CApplication forced(device, {"/bin/true"}, always);
  EXPECT_TRUE(forced.WaitForLine("emulated /bin/true"));
  test::RemoveTree(tmp);
}

// The calls answered after a cursor, of a name and from a caller, counted by
// call number: more than the state's log keeps come between two waits, and
// none is counted twice or missed while they are in the log.
TEST(Runner, CountsTheCallsAnsweredAfterACursor) {
  CDeviceFixture device(BuildOptions());
  ASSERT_TRUE(device.Ready()) << device.Problem();
  // Two endpoints, named mine and other, both calling VarnixNavigationServer; WaitForCalls below
  // filters on the name "mine".
  MVarnixCommunicationLayerInterface* mine = CreateFileLayer("mine", "VarnixNavigationServer", -1);
  MVarnixCommunicationLayerInterface* other = CreateFileLayer("other", "VarnixNavigationServer", -1);
  TCallContext context = {};
  int32_t error = 0;
  TCurrentPosition position = {};
  context.endpoint = other;
  // This call from other comes before the cursor is taken, so no wait below may count it.
  ASSERT_EQ(GetCurrentPositionV01(&context, &error, &position), 0);
  testing::TCallCursor cursor = device.CallCursor();
  for (int i = 0; i < 3; ++i) {
    // For i = 0, 1 and 2 the calls come from mine, other and mine: two calls from mine after the
    // cursor.
    context.endpoint = i == 1 ? other : mine;
    ASSERT_EQ(GetCurrentPositionV01(&context, &error, &position), 0);
  }
  // The cursor advances past what it matched, and the two matched calls keep their order by call
  // number.
  EXPECT_TRUE(device.WaitForCalls(&cursor, 2, "GetCurrentPositionV01", "mine", 2000));
  ASSERT_EQ(cursor.matched.size(), 2u);
  EXPECT_LT(cursor.matched[0].number, cursor.matched[1].number);
  // There is no third call from mine, so this wait runs out its 100 ms.
  EXPECT_FALSE(device.WaitForCalls(&cursor, 1, "", "mine", 100)) << "no third";
  context.endpoint = mine;
  // 55 calls in a row outrun the log: 5 are reported as missed, 1 is matched by the next wait and
  // 49 by the one after, 55 in all, and a further wait finds none.
  for (int i = 0; i < 55; ++i) ASSERT_EQ(FlashMessageV01(&context, &error, "x", 1), 0);
  EXPECT_TRUE(device.WaitForCalls(&cursor, 1, "FlashMessageV01", "mine", 2000));
  EXPECT_GT(cursor.missed, 0u) << "five of the 55 were gone from the log";
  // Kept before the next waits, so the check after them shows that the count of missed calls did
  // not grow.
  uint64_t missed = cursor.missed;
  EXPECT_TRUE(device.WaitForCalls(&cursor, 49, "FlashMessageV01", "", 2000)) << "the other 49 in the log";
  EXPECT_FALSE(device.WaitForCalls(&cursor, 1, "FlashMessageV01", "", 100));
  EXPECT_EQ(missed, 5u);
  // The layers from CreateFileLayer belong to the test and are deleted here.
  delete mine;
  delete other;
}

}  // namespace
}  // namespace varnix

namespace varnix {
namespace {

// Each known model, as a program started on its device sees it through the
// runtime (which reads each property once a process): a table test over
// the profiles, one GoogleTest parameter each.
class OnEveryModel : public ::testing::TestWithParam<testing::TDeviceProfile> {};

// One run per profile: the fixture starts with that profile and no launcher, and the example
// program's lines must show the profile's model, features and battery.
TEST_P(OnEveryModel, TheRuntimeAnswersAsTheProfileSays) {
  const testing::TDeviceProfile& profile = GetParam();
  testing::TDeviceOptions options = BuildOptions();
  options.profile = profile;
  options.launcher = false;
  CDeviceFixture device(options);
  ASSERT_TRUE(device.Ready()) << device.Problem();
  EXPECT_EQ(device.Profile().label, profile.label);
  CApplication info(device, {test::BinaryDir() + "/example-device-info"});
  // Flags are printed as yes or no in the example program's feature line.
  auto yes = [](bool flag) { return std::string(flag ? "yes" : "no"); };
  EXPECT_TRUE(info.WaitForLine("Model:          " + profile.RuntimeModelName() + " (\"" + profile.RuntimeShortName() +
                               "\", id " + std::to_string(profile.modelId) + ")"))
      << info.OutputLines().size() << " lines, the first: " << (info.OutputLines().empty() ? "" : info.OutputLines()[0]);
  EXPECT_TRUE(info.WaitForLine("Features:       handsfree " + yes(profile.handsfree) + ", Bluetooth server no, light sensor " +
                               yes(profile.lightSensor) + ", hard disk " + yes(profile.hardDisk) + ", SD card " +
                               yes(profile.card) + ", gyro " + yes(profile.gyro)));
  // A negative battery means that no battery line is checked for that profile.
  if (profile.battery >= 0) {
    EXPECT_TRUE(info.WaitForLine("Battery:        " + std::to_string(profile.battery) + "%, " +
                                 (profile.charging ? "charging" : "not charging")));
  }
  info.WaitForExit();
  testing::TDeviceState state = device.State();
  // cardInserted follows the profile's card flag.
  EXPECT_EQ(state.cardInserted, profile.card);
  struct stat data;
  // The data file below the card must exist exactly when the profile has both modelDataFile and a
  // card; stat returning 0 is compared as a bool.
  EXPECT_EQ(stat(device.Path("/mnt/sdcard/qx740.dat").c_str(), &data) == 0, profile.modelDataFile && profile.card);
}

// ValuesIn makes one instance of the test per entry of KnownModels, each named by TProfileName.
INSTANTIATE_TEST_SUITE_P(Models, OnEveryModel, ::testing::ValuesIn(testing::KnownModels()), testing::TProfileName());

TEST(Profiles, TheKnownModelsCoverEveryModelAndFeature) {
  const std::vector<testing::TDeviceProfile>& models = testing::KnownModels();
  // True when at least one known model passes the predicate.
  auto any = [&](const std::function<bool(const testing::TDeviceProfile&)>& has) {
    return std::any_of(models.begin(), models.end(), has);
  };
  // Each of the model ids 7, 144 and 400 must appear among the known models.
  for (int32_t id : {7, 144, 400}) EXPECT_TRUE(any([id](const testing::TDeviceProfile& p) { return p.modelId == id; }));
  // Model 144 appears both with and without its data file, so the table test runs both cases.
  EXPECT_TRUE(any([](const testing::TDeviceProfile& p) { return p.modelId == 144 && p.modelDataFile; }));
  EXPECT_TRUE(any([](const testing::TDeviceProfile& p) { return p.modelId == 144 && !p.modelDataFile; }));
  EXPECT_TRUE(any([](const testing::TDeviceProfile& p) { return p.hardDisk; }));
  EXPECT_TRUE(any([](const testing::TDeviceProfile& p) { return p.gyro; }));
  EXPECT_TRUE(any([](const testing::TDeviceProfile& p) { return p.lightSensor; }));
  EXPECT_TRUE(any([](const testing::TDeviceProfile& p) { return !p.card; }));
  // KnownModel looks a profile up by its label; an unknown label gives back a default profile,
  // whose label is what gets compared.
  EXPECT_EQ(testing::KnownModel("QX740").RuntimeModelName(), "Varnix QX 740");
  EXPECT_EQ(testing::KnownModel("QX144").RuntimeModelName(), "Varnix QX 144");
  EXPECT_EQ(testing::KnownModel("nonexistent").label, testing::TDeviceProfile().label);
}

}  // namespace
}  // namespace varnix
