// Where varnix-navsim's controls live and what travels through them: the
// control directory is used only when it is a directory of the simulator's
// user alone (never through a link), a root of any length the runtime takes
// is controlled, the words of a request are numbers only in their written
// forms, and an answer is one line whatever its text.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/host_root.h"
#include "control_command.h"
#include "control_protocol.h"
#include "device_fixture.h"
#include "messaging/navigator_calls.h"
#include "support/child_process.h"
#include "support/temp_root.h"

namespace varnix {
namespace {

// A call of an application, through the runtime.
bool PositionAnswered() {
  MVarnixCommunicationLayerInterface* endpoint = CreateFileLayer("client", "VarnixNavigationServer", -1);
  if (endpoint == nullptr) return false;
  TCallContext context = {};
  context.endpoint = endpoint;
  TCurrentPosition position = {};
  int32_t error = -1;
  bool answered = GetCurrentPositionV01(&context, &error, &position) == 0 && error == 0 && position.latitude != 0;
  delete endpoint;
  return answered;
}

int Device(const std::vector<std::string>& words, std::string* error = nullptr) {
  std::string output;
  return test::RunProgram("varnix-device", words, &output, error);
}

// The control directory replaced by a link to a directory every user may
// write, or made open to every user: the simulator puts neither its socket
// nor its ready file there, says so in one line, and serves calls.
TEST(ControlChannel, ADirectoryThatIsALinkOrOpenToOthersIsNotUsedAndCallsAreStillServed) {
  for (bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link to a world-writable directory" : "a directory open to every user");
    test::TempRoot root;
    root.MakeDirs("/run");
    std::string shared = root("/shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    if (link) ASSERT_EQ(symlink(shared.c_str(), root("/run/varnix-sim").c_str()), 0);
    else ASSERT_EQ(mkdir(root("/run/varnix-sim").c_str(), 0700) || chmod(root("/run/varnix-sim").c_str(), 0777), 0);

    test::ChildProcess navsim;
    nlohmann::json ready = nlohmann::json::parse(test::StartWithReadyFd(&navsim, "varnix-navsim", {}), nullptr, false);
    ASSERT_TRUE(ready.is_object()) << navsim.ErrorOutput();
    EXPECT_EQ(ready["control"], "") << "no controls offered";
    std::string said = navsim.ErrorOutput();
    EXPECT_NE(said.find("varnix-navsim: serving without controls: "), std::string::npos) << said;
    EXPECT_NE(said.find(link ? "is a link or no directory" : "is open to other users (mode 0777)"), std::string::npos)
        << said;
    EXPECT_EQ(said.back(), '\n');
    for (const char* name : {"/shared/navsim.sock", "/shared/navsim.json"}) EXPECT_FALSE(root.Exists(name)) << name;
    EXPECT_TRUE(PositionAnswered());
    std::string error;
    EXPECT_EQ(Device({"car", "--stop"}, &error), 3) << error;
    EXPECT_NE(error.find("not used"), std::string::npos) << error;

    navsim.Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(navsim.Wait(&status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const char* name : {"/shared/navsim.sock", "/shared/navsim.json", "/run/varnix-sim/navsim.sock"})
      EXPECT_FALSE(root.Exists(name)) << name;
    struct stat info;
    EXPECT_EQ(lstat(root("/run/varnix-sim").c_str(), &info), 0) << "left as it was";
  }
}

// The control directory made by another user beforehand: not used, even
// with mode 0700 (only root can give a directory away).
TEST(ControlChannel, ADirectoryOfAnotherUserIsNotUsed) {
  if (!test::RunningAsRoot()) GTEST_SKIP() << "only root can make a directory another user's";
  test::TempRoot root;
  root.MakeDirs("/run/varnix-sim");
  ASSERT_EQ(chmod(root("/run/varnix-sim").c_str(), 0700), 0);
  ASSERT_EQ(chown(root("/run/varnix-sim").c_str(), 65534, 65534), 0);
  test::ChildProcess navsim;
  nlohmann::json ready = nlohmann::json::parse(test::StartWithReadyFd(&navsim, "varnix-navsim", {}), nullptr, false);
  ASSERT_TRUE(ready.is_object()) << navsim.ErrorOutput();
  EXPECT_EQ(ready["control"], "");
  EXPECT_NE(navsim.ErrorOutput().find("belongs to another user: not used"), std::string::npos) << navsim.ErrorOutput();
  EXPECT_FALSE(root.Exists("/run/varnix-sim/navsim.sock"));
  EXPECT_TRUE(PositionAnswered());
  navsim.Signal(SIGTERM);
  EXPECT_TRUE(navsim.Wait(nullptr));
}

// A root of 159 characters (the runtime takes 200): the socket's own path
// is longer than a socket's address may be, and the controls still work,
// their socket below the root.
TEST(ControlChannel, ARootLongerThanASocketsAddressIsControlled) {
  const size_t KRoot = 159;
  test::LongTmpdir tmpdir(KRoot, "varnix-test-XXXXXX");
  ASSERT_TRUE(tmpdir.Made());
  {
    test::TempRoot root;
    tmpdir.Restore();
    ASSERT_EQ(root.Path().size(), KRoot);
    ASSERT_GT(root("/run/varnix-sim/navsim.sock").size(), sizeof(sockaddr_un::sun_path));
    test::ChildProcess navsim;
    nlohmann::json ready =
        nlohmann::json::parse(test::StartWithReadyFd(&navsim, "varnix-navsim", {"--gps-feed"}), nullptr, false);
    ASSERT_TRUE(ready.is_object()) << navsim.ErrorOutput();
    EXPECT_EQ(ready["control"], "/run/varnix-sim/navsim.sock");
    EXPECT_EQ(navsim.ErrorOutput(), "");
    EXPECT_TRUE(root.Exists("/run/varnix-sim/navsim.sock"));
    std::string error;
    EXPECT_EQ(Device({"car", "--speed", "30"}, &error), 0) << error;
    EXPECT_EQ(Device({"wait", "--timeout", "5"}, &error), 0) << error;
    sim::TControlAnswer answer = sim::AskSimulator({"state"}, 5000);
    EXPECT_EQ(answer.status, sim::EControlDone) << answer.text;
    EXPECT_EQ(nlohmann::json::parse(answer.text, nullptr, false)["car"]["speedKmh"], 30.0);
    EXPECT_TRUE(PositionAnswered());
    navsim.Signal(SIGTERM);
    EXPECT_TRUE(navsim.Wait(nullptr));
    EXPECT_FALSE(root.Exists("/run/varnix-sim"));
  }
}

// A number is written as the docs write it: an optional "-", digits, and
// for the decimal values a "." with more digits. Anything else strtod or
// strtol would take is refused before anything changes.
TEST(ControlCommand, NumbersAreTakenOnlyInTheirWrittenForms) {
  struct TCase {
    std::vector<std::string> words;
    bool taken;
    double number;
  };
  const TCase cases[] = {
      {{"car", "--speed", "30"}, true, 30},
      {{"car", "--speed", "0"}, true, 0},
      {{"car", "--speed", "250"}, true, 250},
      {{"car", "--speed", "12.5"}, true, 12.5},
      {{"clock", "--scale", "1"}, true, 1},
      {{"clock", "--scale", "100"}, true, 100},
      {{"car", "--speed", "+5"}, false, 0},
      {{"car", "--speed", " 5"}, false, 0},
      {{"car", "--speed", "5 "}, false, 0},
      {{"car", "--speed", "5x"}, false, 0},
      {{"car", "--speed", "0x10"}, false, 0},
      {{"car", "--speed", "1e2"}, false, 0},
      {{"car", "--speed", "5."}, false, 0},
      {{"car", "--speed", ".5"}, false, 0},
      {{"car", "--speed", "-"}, false, 0},
      {{"car", "--speed", ""}, false, 0},
      {{"car", "--speed", "inf"}, false, 0},
      {{"car", "--speed", "nan"}, false, 0},
      {{"car", "--speed", "\t5"}, false, 0},
      {{"car", "--speed", "5\n"}, false, 0},
      {{"car", "--speed", "1" + std::string(400, '0')}, false, 0},
      {{"clock", "--scale", "1e1"}, false, 0},
      {{"battery", "--level", "50"}, true, 50},
      {{"battery", "--level", "+50"}, false, 0},
      {{"battery", "--level", " 50"}, false, 0},
      {{"battery", "--level", "50.0"}, false, 0},
      {{"battery", "--level", "4294967346"}, false, 0},
      {{"navigator", "--delay", "600000"}, true, 600000},
      {{"navigator", "--delay", "600001"}, false, 0},
      {{"navigator", "--delay", "0x10"}, false, 0},
      {{"navigator", "--delay", "18446744073709551616"}, false, 0},
      {{"property", "modelid", "2147483647"}, true, 0},
      {{"property", "modelid", "2147483648"}, false, 0},
      {{"property", "modelid", "+1"}, false, 0},
      {{"property", "modelid", " 1"}, false, 0},
  };
  for (const TCase& c : cases) {
    std::string line;
    for (const std::string& word : c.words) line += "[" + word + "]";
    SCOPED_TRACE(line);
    sim::TControlCommand command;
    sim::TControlAnswer refusal;
    EXPECT_EQ(sim::ParseControlCommand(c.words, &command, &refusal), c.taken) << refusal.text;
    if (c.taken && c.words[0] != "property") {
      EXPECT_DOUBLE_EQ(command.number, c.number);
    }
    if (!c.taken) {
      EXPECT_EQ(refusal.status, sim::EControlRefused);
    }
  }
  sim::TControlCommand command;
  sim::TControlAnswer refusal;
  ASSERT_TRUE(sim::ParseControlCommand({"car", "--teleport", "-52.25", "-5.5"}, &command, &refusal)) << refusal.text;
  EXPECT_DOUBLE_EQ(command.latitude, -52.25);
  EXPECT_DOUBLE_EQ(command.longitude, -5.5);
  EXPECT_FALSE(sim::ParseControlCommand({"car", "--teleport", "52", "+5"}, &command, &refusal));
  EXPECT_FALSE(sim::ParseControlCommand({"replay", "x.gpx", "--speed-factor", "1e1"}, &command, &refusal));
}

// An answer is one line: a line feed or carriage return in its text never
// cuts what its client reads.
TEST(ControlProtocol, AnAnswerIsOneLineWhateverItsText) {
  sim::TControlAnswer answer;
  answer.status = sim::EControlRefused;
  answer.text = "replay: two\nlines\r\nand more";
  std::string line = sim::EncodeControlAnswer(answer);
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_EQ(line.find('\r'), std::string::npos) << line;
  sim::TControlAnswer decoded;
  ASSERT_TRUE(sim::DecodeControlAnswer(line.substr(0, line.find('\n') + 1), &decoded)) << line;
  EXPECT_EQ(decoded.status, sim::EControlRefused);
  EXPECT_EQ(decoded.text, "replay: two lines  and more");

}

}  // namespace
}  // namespace varnix
