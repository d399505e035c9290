/*
 * Runs the monitor's body in a forked child whose standard output and error go to files under the
 * temp root, and reads those files back for the tests. Start forks and redirects the output, runs
 * prepare, then calls monitor::Main, while the parent polls the error file for the watching line.
 * Stop sends SIGTERM and reaps the child, and the destructor kills and reaps any child still
 * running. The free functions pick counts out of the summary line and parse JSON output.
 */
#include "monitor_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "monitor_tool.h"
#include "support/wait.h"

namespace varnix {
namespace test {
namespace {

// Where the child's standard output and error go, below the root.
const char KOutput[] = "/monitor.out";
const char KErrors[] = "/monitor.err";

}  // namespace

size_t SummaryCount(const std::string& summary, const std::string& what) {
  size_t at = summary.find(" " + what);
  // at == 0 leaves no number before what, and it also keeps at - 1 from wrapping.
  if (at == std::string::npos || at == 0) return 0;
  // For "3 exchanges printed", at is 1 and rfind returns npos, so start + 1 wraps to 0 and the
  // length is 1, giving "3".
  size_t start = summary.rfind(' ', at - 1);
  return std::stoul(summary.substr(start + 1, at - start - 1));
}

std::vector<JsonValue> JsonLines(const std::string& output) {
  std::vector<JsonValue> lines;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    JsonValue value;
    std::string problem;
    EXPECT_TRUE(ParseJson(line, &value, &problem)) << problem << ": " << line;
    EXPECT_EQ(value.kind, JsonValue::EObject) << line;
    lines.push_back(value);
  }
  return lines;
}

const JsonValue& Member(const JsonValue& object, const std::string& name) {
  for (const auto& member : object.members)
    if (member.first == name) return member.second;
  // A static, so the returned reference stays valid after a failure.
  static JsonValue missing;
  ADD_FAILURE() << "no member " << name;
  return missing;
}

MonitorInChild::MonitorInChild(const TempRoot& root) : root_(root) {}

MonitorInChild::~MonitorInChild() {
  if (child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
}

bool MonitorInChild::Start(const std::vector<std::string>& arguments, const std::function<void()>& prepare) {
  // Flushing first keeps buffered test output from being written again by the child.
  fflush(stdout);
  fflush(stderr);
  child_ = fork();
  if (child_ < 0) return false;
  if (child_ == 0) {
    int out = open(root_(KOutput).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(root_(KErrors).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0) _exit(126);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    for (int fd = 3; fd < 1024; ++fd) close(fd);  // nothing of the test's: it counts against the limits
    prepare();
    std::vector<const char*> argv{"varnix-monitor"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    int status = monitor::Main(static_cast<int>(argv.size()), argv.data());
    fflush(stdout);
    fflush(stderr);
    // _exit skips exit handlers and static destructors belonging to the test process.
    _exit(status);
  }
  return WaitUntil([this] { return ErrorOutput().find("varnix-monitor: watching") != std::string::npos; });
}

bool MonitorInChild::Stop(int* status, long* peakKiB) {
  if (child_ <= 0 || kill(child_, SIGTERM) != 0) return false;
  struct rusage usage;
  // wait4 also yields the rusage, whose ru_maxrss is in KiB on Linux.
  if (!WaitUntil([&] { return wait4(child_, status, WNOHANG, &usage) == child_; })) return false;
  // Marks the child reaped, so the destructor does not kill it.
  child_ = -1;
  if (peakKiB != nullptr) *peakKiB = usage.ru_maxrss;
  return true;
}

std::string MonitorInChild::Output() const { return root_.ReadFile(KOutput); }

std::string MonitorInChild::ErrorOutput() const { return root_.ReadFile(KErrors); }

}  // namespace test
}  // namespace varnix
