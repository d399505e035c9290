// varnix-navsim as a program: it serves calls made through the library and
// requests written by hand, answers literally from a script, and stops on
// signals and after StopApplicationV01.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "messaging/endpoint.h"
#include "messaging/navigator_calls.h"
#include "support/navigator_client.h"
#include "support/child_process.h"
#include "support/temp_root.h"
#include "support/wait.h"

namespace varnix {
namespace {

// Each test gets its own temporary root and one simulator child; hand-written requests and replies
// are files under that root's /var/run.
class Navsim : public ::testing::Test, protected test::NavigatorClient {
 protected:
  void SetUp() override { ASSERT_NE(endpoint, nullptr); }
  // SIGTERM goes only to a simulator that was started and has not already exited, so tests that
  // stop it themselves are not signalled or waited on twice.
  void TearDown() override {
    if (navsim.Pid() > 0 && !navsim.Exited()) {
      navsim.Signal(SIGTERM);
      EXPECT_TRUE(navsim.Wait(nullptr));
    }
  }
  void Start(const std::vector<std::string>& arguments = {}) { ASSERT_TRUE(navsim.Start("varnix-navsim", arguments)); }
  // Overwrites script.txt in the root and returns its path, for use after --script.
  std::string Script(const std::string& text) {
    std::string path = root("/script.txt");
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // A simulator ended by a signal gives -1, so a crash never passes for an expected exit status of
  // 0.
  int ExitStatus() {
    int status = -1;
    EXPECT_TRUE(navsim.Wait(&status));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A request written by hand, as another client ("raw") would, and the
  // reply's bytes as the simulator wrote them; the reply's files are then
  // removed, as that client would.
  void Request(uint32_t id, const std::string& text) {
    // The message goes before the finished marker, so a marker never points at a message not yet
    // written; the message ends in one NUL byte and the marker is exactly the 8 bytes
    // "finish\n\0".
    Write(Name("raw", "VarnixNavigationServer", id, "message"), text + std::string(1, '\0'));
    Write(Name("raw", "VarnixNavigationServer", id, "finished"), std::string("finish\n\0", 8));
  }
  std::string ReplyBytes(uint32_t id) {
    std::string marker = Name("VarnixNavigationServer", "raw", id, "finished");
    std::string message = Name("VarnixNavigationServer", "raw", id, "message");
    // Waits on the marker, not the message, following the same order Request uses; both files are
    // then removed, as the comment above says a client would.
    EXPECT_TRUE(test::WaitUntil([&] { return access(marker.c_str(), F_OK) == 0; }));
    std::ifstream in(message, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(marker.c_str());
    unlink(message.c_str());
    return bytes;
  }
  std::string Name(const std::string& from, const std::string& to, uint32_t id, const char* kind) {
    // For example Name("raw", "VarnixNavigationServer", 5, "message") gives
    // /var/run/raw.VarnixNavigationServer.812.5.message under the root; 812 comes back in the
    // simulator's error text as "process 812".
    return root("/var/run/" + from + "." + to + ".812." + std::to_string(id) + "." + kind);
  }
  static void Write(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }

  test::TempRoot root;
  test::ChildProcess navsim;
};

TEST_F(Navsim, ServesCallsOfTheLibrary) {
  Start();
  TVersionInfo version{};
  int32_t error = 99;
  EXPECT_EQ(GetApplicationVersionV01(&context, &error, &version), 0);
  EXPECT_EQ(error, 0);
  EXPECT_STREQ(version.text, "5.4.1");
  EXPECT_EQ(version.number, 541);

  // The car moves between two questions (about 1.4 m every 100 ms).
  TCurrentPosition first{}, second{};
  ASSERT_EQ(GetCurrentPositionV01(&context, &error, &first), 0);
  // Polls until the latitude changes instead of sleeping a fixed time; only the latitude is
  // compared.
  ASSERT_TRUE(test::WaitUntil([&] {
    return GetCurrentPositionV01(&context, &error, &second) == 0 && second.latitude != first.latitude;
  }));
  EXPECT_EQ(second.speed, 50);

  TRouteCoordinates route{};
  ASSERT_EQ(GetRouteCoordinatesV01(&context, &error, &route), 0);
  EXPECT_EQ(error, 0);
  EXPECT_GE(route.count, 2);
  // route.items is released through FreeMemory with the same context.
  FreeMemory(&context, route.items);
}

TEST_F(Navsim, WrongRequestsGetCodes) {
  Start();
  Request(1, "GetFavoriteV01|");
  // A missing argument gives -3 and nothing more, while a surplus one below still gets -3 followed
  // by one more field, 0.
  EXPECT_EQ(ReplyBytes(1), std::string("-3|\0", 4));
  Request(2, "GetRouteCoordinatesV01|surplus|");
  EXPECT_EQ(ReplyBytes(2), std::string("-3|0|\0", 6));
  Request(3, "NoSuchCallV01|");
  EXPECT_EQ(ReplyBytes(3), std::string("-1|\0", 4));
  // An empty request is answered like an unknown call, with -1.
  Request(4, "");
  EXPECT_EQ(ReplyBytes(4), std::string("-1|\0", 4));
  // Integers out of range or not numbers at all.
  Request(5, "SetFavoriteV01|4294967299|a|b|1|2|");
  EXPECT_EQ(ReplyBytes(5), std::string("-3|\0", 4));
  Request(6, "GetFavoriteV01|abc|");
  EXPECT_EQ(ReplyBytes(6), std::string("-3|\0", 4));
  Request(7, "GetFavoriteV01|3|");
  EXPECT_EQ(ReplyBytes(7), std::string("-4|\0", 4));  // nothing was stored as favourite 3
}

TEST_F(Navsim, AReplyThatCannotBeWrittenIsTold) {
  Start();
  // A directory where the reply's message file belongs.
  std::string blocked = Name("VarnixNavigationServer", "raw", 5, "message");
  // A directory at the path of the reply's message file makes the write fail; exactly one error
  // line is expected, and once the directory is gone the next request is answered with no further
  // line.
  ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
  Request(5, "GetApplicationVersionV01|");
  ASSERT_TRUE(test::WaitUntil([&] {
    return navsim.ErrorOutput().find("cannot write the reply to raw (message 5 of process 812)") != std::string::npos;
  })) << navsim.ErrorOutput();
  EXPECT_EQ(test::CountOccurrences(navsim.ErrorOutput(), "\n"), 1u) << navsim.ErrorOutput();
  rmdir(blocked.c_str());
  // It goes on answering.
  Request(6, "GetApplicationVersionV01|");
  EXPECT_EQ(ReplyBytes(6), std::string("0|5.4.1|541|\0", 13));
  EXPECT_EQ(test::CountOccurrences(navsim.ErrorOutput(), "\n"), 1u) << navsim.ErrorOutput();
}

TEST_F(Navsim, ScriptedRepliesAreWrittenLiterally) {
  // A 3000-byte reply checks that scripted replies are written whole.
  std::string longReply = "0|1|" + std::string(3000, 'x') + "|";
  // Each script line is a call name, a space and the reply written as it stands; a name with
  // nothing after it gives a reply of one NUL byte, and a name given twice answers in turn and
  // then repeats its last reply.
  Start({"--script", Script("GetRouteInfoV01 0|1\n"
                            "ClearRouteV01 1|\n"
                            "ClearRouteV01 2|\n"
                            "GetCurrentPositionV01\n"
                            "GetResultFromCustomUIV01 " + longReply + "\n")});
  Request(1, "GetRouteInfoV01|");
  EXPECT_EQ(ReplyBytes(1), std::string("0|1\0", 4));
  Request(2, "GetCurrentPositionV01|");
  EXPECT_EQ(ReplyBytes(2), std::string(1, '\0'));
  Request(3, "GetResultFromCustomUIV01|");
  EXPECT_EQ(ReplyBytes(3), longReply + std::string(1, '\0'));

  // In turn, then the last one; calls the script does not name are simulated.
  int32_t error = 99;
  const int32_t codes[] = {1, 2, 2};
  for (int32_t code : codes) {
    // Three calls against two scripted lines: codes 1 and 2, then 2 again.
    EXPECT_EQ(ClearRouteV01(&context, &error), 0);
    EXPECT_EQ(error, code);
  }
  int32_t status = -1;
  // This call is not in the script, so the simulator answers it itself, with status 0.
  EXPECT_EQ(GetInternetConnectionStatusV01(&context, &error, &status), 0);
  EXPECT_EQ(status, 0);
}

TEST_F(Navsim, ExitsAfterStopApplication) {
  Start();
  int32_t error = 99;
  // The session from SendStopApplicationV01 goes straight to ReceiveStopApplicationV01.
  EXPECT_EQ(ReceiveStopApplicationV01(&context, SendStopApplicationV01(&context), &error), 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_NE(navsim.Output().find("stopped by StopApplicationV01"), std::string::npos);
}

TEST_F(Navsim, ScriptedStopApplication) {
  Start({"--script", Script("StopApplicationV01 4|\nStopApplicationV01 0|\n")});
  int32_t error = 99;
  EXPECT_EQ(ReceiveStopApplicationV01(&context, SendStopApplicationV01(&context), &error), 0);
  EXPECT_EQ(error, 4);
  EXPECT_FALSE(navsim.Exited());  // a refused stop
  EXPECT_EQ(ReceiveStopApplicationV01(&context, SendStopApplicationV01(&context), &error), 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(ExitStatus(), 0);
}

TEST_F(Navsim, StopsCleanlyOnSignals) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    test::ChildProcess child;
    ASSERT_TRUE(child.Start("varnix-navsim", {}));
    // Waits for "serving" so that the signal comes after start-up; both signals must give exit
    // status 0 and the stopped line.
    ASSERT_TRUE(test::WaitUntil([&] { return child.Output().find("serving") != std::string::npos; }));
    ASSERT_TRUE(child.Signal(signal));
    int status = -1;
    ASSERT_TRUE(child.Wait(&status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(child.Output().find("varnix-navsim: stopped\n"), std::string::npos) << child.Output();
  }
}

// One command-line case: the arguments, the expected exit status, and a text that stdout and
// stderr together must contain.
struct TCommandCase {
  std::vector<std::string> arguments;
  int exit;
  const char* says;
};

TEST_F(Navsim, CommandLine) {
  std::string badScript = Script("NoSuchCallV01 0|\n");
  std::string fifo = root("/script.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::string large = root("/large.txt");
  // 1048577 bytes, one more than the 1048576 quoted in the expected message.
  std::ofstream(large, std::ios::binary) << std::string(1024 * 1024 + 1, '#');
  const TCommandCase cases[] = {
      {{"--help"}, 0, "--script FILE"},
      {{"--bogus"}, 2, "bad command line"},
      {{"--script"}, 2, "bad command line"},
      {{"--script", root("/missing.txt")}, 2, "cannot read"},
      {{"--script", badScript}, 2, "NoSuchCallV01 is no call of the catalogue"},
      // Never read without bound, never waited on.
      {{"--script", "/dev/zero"}, 2, "cannot read /dev/zero: not a regular file"},
      {{"--script", root("/var")}, 2, "not a regular file"},
      {{"--script", fifo}, 2, "not a regular file"},
      {{"--script", large}, 2, "larger than 1048576 bytes"},
      {{"--gps-rate", "0"}, 2, "bad command line"},
      {{"--gps-rate", "fast"}, 2, "bad command line"},
      {{"--http"}, 2, "bad command line"},
  };
  for (const TCommandCase& c : cases) {
    // Traces the first argument and the second if there is one, for example "--script /dev/zero".
    SCOPED_TRACE(c.arguments[0] + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
    std::string output, errors;
    EXPECT_EQ(test::RunProgram("varnix-navsim", c.arguments, &output, &errors), c.exit);
    EXPECT_NE((output + errors).find(c.says), std::string::npos) << output << errors;
    // Every refused command line writes exactly one line to stderr and nothing to stdout.
    if (c.exit == 2) {
      EXPECT_EQ(test::CountOccurrences(errors, "\n"), 1u) << errors;  // one line
      EXPECT_TRUE(output.empty()) << output;
    }
  }
  std::string help;
  // The help text is checked for each term on its own, so a failure names the one that is missing.
  test::RunProgram("varnix-navsim", {"--help"}, &help);
  for (const char* part : {"VarnixNavigationServer", "VARNIX_ROOT", "StopApplicationV01", "SIGINT", "SIGTERM",
                           "favourites", "itinerary", "custom UI", "-9"})
    EXPECT_NE(help.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace varnix
