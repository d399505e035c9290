// varnix-gps as a program: --decode of a file and of standard input, its
// refusals, and following the GPS feed (a FIFO below a temporary root)
// across writers until a signal ends it.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json_value.h"
#include "support/child_process.h"
#include "support/program.h"
#include "support/temp_root.h"
#include "support/wait.h"

#ifndef VARNIX_SOURCE_DIR
#error "VARNIX_SOURCE_DIR names the source tree"
#endif

namespace varnix {
namespace {

using test::ChildProcess;
using test::JsonValue;

// A receiver log in the source tree, by its base name: "skytraq" becomes
// VARNIX_SOURCE_DIR/tests/data/receiver-logs/skytraq.log.
std::string LogPath(const char* name) {
  return std::string(VARNIX_SOURCE_DIR) + "/tests/data/receiver-logs/" + name + ".log";
}

// Splits at line feeds. A last line without one is kept, a final line feed adds no empty line, and
// empty text gives no lines, so "a", line feed, "b" gives two lines with or without a final line
// feed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// A linear search of the object's members; nullptr when the name is absent, which the tests use to
// check that a field is left out.
const JsonValue* Member(const JsonValue& object, const char* name) {
  for (const auto& member : object.members)
    if (member.first == name) return &member.second;
  return nullptr;
}

// A line that does not parse fails the test with the parser's problem, but a default value is
// still returned so the caller goes on.
JsonValue Parse(const std::string& line) {
  JsonValue value;
  std::string problem;
  EXPECT_TRUE(test::ParseJson(line, &value, &problem)) << problem << " in " << line;
  return value;
}

// The program with standard input from a file (or /dev/null) and its
// outputs collected: its exit code, or -1 when it did not end in time.
int RunWithInput(const std::vector<std::string>& arguments, const std::string& input, std::string* output,
                 std::string* errors) {
  // The outputs go to files in a scratch root and are read back only after the child has been
  // reaped.
  test::TempRoot scratch;
  std::string outPath = scratch("/out"), errPath = scratch("/err");
  std::vector<std::string> command = test::ProgramCommand("varnix-gps", arguments);
  pid_t child = fork();
  if (child == 0) {
    // An empty input name gives /dev/null, so the tool reads end of file at once.
    int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    test::ExecCommand(command);
  }
  int status = 0;
  // -1 both when the child is not reaped within 20 s and when it ended by a signal; the outputs
  // are then not read.
  if (!test::ReapChild(child, &status, 20000) || !WIFEXITED(status)) return -1;
  *output = scratch.ReadFile("/out");
  *errors = scratch.ReadFile("/err");
  return WEXITSTATUS(status);
}

TEST(GpsTool, DecodesALogToOneJsonObjectPerFixAndCountsOnStandardError) {
  std::string output, errors;
  ASSERT_EQ(test::RunProgram("varnix-gps", {"--decode", LogPath("neo-m8n")}, &output, &errors), 0);
  std::vector<std::string> lines = Lines(output);
  // One JSON line per fix, matching the 24 fixes counted on standard error.
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_EQ(errors,
            "varnix-gps: 293 sentences taken (0 without checksum); skipped: checksum 0, no-checksum 0, junk 5, "
            "unknown 0, bad-value 0, too-long 0; 24 fixes\n");
  // The first epoch has a GLL alone, before any date: its time of day.
  JsonValue first = Parse(lines[0]);
  ASSERT_TRUE(Member(first, "timeOfDay"));
  EXPECT_EQ(Member(first, "timeOfDay")->text, "17:19:25.000");
  EXPECT_EQ(Member(first, "time"), nullptr);
  JsonValue second = Parse(lines[1]);
  ASSERT_TRUE(Member(second, "time"));
  EXPECT_EQ(Member(second, "time")->text, "2015-03-18T17:19:26.000Z");
  EXPECT_EQ(Member(second, "mode")->number, "3");
  EXPECT_EQ(Member(second, "lat")->number, "44.0690105");
  EXPECT_EQ(Member(second, "lon")->number, "-121.314246333");
  EXPECT_EQ(Member(second, "altMSL")->number, "1147.2");
  EXPECT_EQ(Member(second, "speed")->number, "0.06");
  EXPECT_EQ(Member(second, "hdop")->number, "0.91");
  EXPECT_EQ(Member(second, "used")->number, "14");
  EXPECT_EQ(Member(second, "visible")->number, "23");
  EXPECT_EQ(Member(second, "track"), nullptr) << "the epoch told no track";
  ASSERT_TRUE(Member(second, "satellites"));
  // All 23 visible satellites are listed, matching the visible count.
  EXPECT_EQ(Member(second, "satellites")->items.size(), 23u);
  // Every line, not just the two above, must be valid JSON.
  for (const std::string& line : lines) Parse(line);
}

TEST(GpsTool, ReadsStandardInputWithoutAFileOrWithADash) {
  // No file and "-" both mean standard input, and each run gets the same log through RunWithInput.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--decode"},
                                                    std::vector<std::string>{"--decode", "-"}}) {
    std::string output, errors;
    ASSERT_EQ(RunWithInput(arguments, LogPath("garmin48"), &output, &errors), 0);
    EXPECT_EQ(Lines(output).size(), 14u);
    EXPECT_NE(errors.find("checksum 1,"), std::string::npos) << errors;
    EXPECT_NE(errors.find("unknown 42,"), std::string::npos) << errors;
    EXPECT_NE(errors.find("; 14 fixes\n"), std::string::npos) << errors;
  }
}

TEST(GpsTool, AFixWithoutPositionLeavesItOut) {
  std::string output, errors;
  ASSERT_EQ(RunWithInput({"--decode"}, LogPath("skytraq"), &output, &errors), 0);
  for (const std::string& line : Lines(output)) {
    JsonValue fix = Parse(line);
    // Every fix in this log has mode 1, and none carries lat or altMSL.
    EXPECT_EQ(Member(fix, "mode")->number, "1");
    EXPECT_EQ(Member(fix, "lat"), nullptr) << line;
    EXPECT_EQ(Member(fix, "altMSL"), nullptr) << line;
  }
}

struct Refusal {
  const char* name;
  std::vector<std::string> arguments;
  const char* message;
};

TEST(GpsTool, ExitsWith2AndOneLineOnWhatItCannotRead) {
  test::TempRoot root;
  // Each refusal with its expected text: a missing file and a directory give the system's error,
  // while an unknown option and a second file are unknown arguments.
  const Refusal refusals[] = {
      {"missing file", {"--decode", root("/missing.log")}, ": No such file or directory\n"},
      {"a directory", {"--decode", root("/var")}, ": Is a directory\n"},
      {"unknown option", {"--follow"}, "unknown argument --follow (see --help)\n"},
      {"two files", {"--decode", LogPath("skytraq"), LogPath("bt451")}, "unknown argument "},
  };
  for (const Refusal& refusal : refusals) {
    std::string output, errors;
    EXPECT_EQ(test::RunProgram("varnix-gps", refusal.arguments, &output, &errors), 2) << refusal.name;
    EXPECT_EQ(output, "") << refusal.name;
    // rfind at position 0 tests for a prefix: the message starts with the program's name.
    EXPECT_EQ(errors.rfind("varnix-gps: ", 0), 0u) << refusal.name << ": " << errors;
    EXPECT_NE(errors.find(refusal.message), std::string::npos) << refusal.name << ": " << errors;
    // Exactly one line feed: the refusal is a single line.
    EXPECT_EQ(test::CountOccurrences(errors, "\n"), 1u) << refusal.name << ": " << errors;
  }
}

TEST(GpsTool, HelpTellsTheUsage) {
  std::string output;
  ASSERT_EQ(test::RunProgram("varnix-gps", {"--help"}, &output), 0);
  // The usage line must come first in the help.
  EXPECT_EQ(output.rfind("Usage: varnix-gps [--decode [FILE]]\n", 0), 0u);
}

// A writer of the feed that the test opens once the tool reads it.
int OpenFeedWriter(const std::string& path) {
  // Opening a FIFO write-only and non-blocking fails while no reader has it open, so the first
  // success shows that the tool is reading the feed; the result is -1 when that never happens.
  int fd = -1;
  EXPECT_TRUE(test::WaitUntil([&] {
    fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0;
  })) << "the tool never opened the feed";
  return fd;
}

void Write(int fd, const std::string& bytes) {
  // ASSERT_EQ in a void helper returns from the helper only; the failure is recorded and the test
  // goes on.
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// One RMC sentence for 12:00:SS on 010124, which the tool gives as 2024-01-01: Epoch(3) carries
// 120003, found in the output as 12:00:03.000Z.
std::string Epoch(int second) {
  char line[160];
  snprintf(line, sizeof line, "$GPRMC,1200%02d,A,5205.4300,N,00507.2840,E,27.0,90.0,010124,,\r\n", second);
  return line;  // without a checksum: taken with its line end
}

// User plus system CPU time of a process in clock ticks, from /proc/PID/stat. The fields are taken
// after the last ')', so a command name with spaces cannot shift them; counting from 3 there,
// fields 14 and 15 are utime and stime.
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// The parameter is the signal that ends the following tool.
class GpsToolFollowing : public ::testing::TestWithParam<int> {};

TEST_P(GpsToolFollowing, PrintsEachFixAsItComesAcrossWritersUntilASignal) {
  test::TempRoot root;
  std::string feed = root("/var/run/gpsfeed");
  // The FIFO exists before the tool starts, and the tool opens it as its feed.
  ASSERT_EQ(mkfifo(feed.c_str(), 0600), 0);
  ChildProcess tool;
  ASSERT_TRUE(tool.Start("varnix-gps", {}));
  int writer = OpenFeedWriter(feed);
  // The second epoch's sentence hands the first over; its line is in the
  // output file while the tool runs.
  Write(writer, Epoch(0) + Epoch(1));
  // Two epochs written, one line out: the first epoch is printed once the second begins.
  ASSERT_TRUE(test::WaitUntil([&] { return Lines(tool.Output()).size() == 1; })) << tool.Output();
  EXPECT_NE(tool.Output().find("\"time\":\"2024-01-01T12:00:00.000Z\""), std::string::npos);
  // The writer goes away: its last epoch comes out, and the tool waits for
  // the next writer without spinning.
  close(writer);
  ASSERT_TRUE(test::WaitUntil([&] { return Lines(tool.Output()).size() == 2; })) << tool.Output();
  long before = CpuTicks(tool.Pid());
  usleep(300 * 1000);  // a measurement window, not a synchronisation
  // At most three ticks over the 300 ms window without a writer; a tool that busy-polled the
  // closed feed would use far more.
  EXPECT_LE(CpuTicks(tool.Pid()) - before, 3) << "the tool spins without a writer";
  writer = OpenFeedWriter(feed);
  // Epochs of one RMC each: RMC has ended two epochs in a row now, so the
  // fourth is printed as soon as its sentence is whole.
  Write(writer, Epoch(2) + Epoch(3));
  // The third and fourth lines both appear, the fourth without waiting for a fifth epoch.
  ASSERT_TRUE(test::WaitUntil([&] { return Lines(tool.Output()).size() == 4; })) << tool.Output();
  EXPECT_NE(Lines(tool.Output())[3].find("12:00:03.000Z"), std::string::npos);
  ASSERT_TRUE(tool.Signal(GetParam()));
  int status = -1;
  ASSERT_TRUE(tool.Wait(&status));
  // The signal is caught: the tool exits by itself with status 0 after printing its counts, rather
  // than being ended by the signal.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal instead of by itself";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Lines(tool.Output()).size(), 4u);
  // Four RMC sentences, none with a checksum, and four fixes in all, across both writers.
  EXPECT_EQ(tool.ErrorOutput(),
            "varnix-gps: 4 sentences taken (4 without checksum); skipped: checksum 0, no-checksum 0, junk 0, "
            "unknown 0, bad-value 0, too-long 0; 4 fixes\n");
  close(writer);
}

INSTANTIATE_TEST_SUITE_P(Signals, GpsToolFollowing, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& param) {
                           // Test names end in SIGINT or SIGTERM, after the parameter.
                           return std::string(param.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

// Without the FIFO the tool exits with 1 and names the path with the system's error; a regular
// file at that path is refused as well.
TEST(GpsTool, WithoutAFeedItSaysSoAndExitsWith1) {
  test::TempRoot root;
  std::string output, errors;
  EXPECT_EQ(test::RunProgram("varnix-gps", {}, &output, &errors), 1);
  EXPECT_EQ(errors, "varnix-gps: cannot open the GPS feed " + root("/var/run/gpsfeed") + ": No such file or directory\n");
  root.WriteFile("/var/run/gpsfeed", "a regular file is no feed");
  EXPECT_EQ(test::RunProgram("varnix-gps", {}, &output, &errors), 1);
  EXPECT_NE(errors.find("is not a FIFO or character device"), std::string::npos) << errors;
}

}  // namespace
}  // namespace varnix
