#ifndef VARNIX_TESTS_TOOL_MONITOR_FIXTURE_H
#define VARNIX_TESTS_TOOL_MONITOR_FIXTURE_H

// What the tests of varnix-monitor share: the monitor's body run in a forked
// child (so that a test can arm the OS seam or lower a limit there first),
// and the reading of the monitor's output.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "json_value.h"
#include "run_directory.h"
#include "support/temp_root.h"

namespace varnix {
namespace test {

// The number before what in the monitor's summary line ("3 exchanges
// printed, ..."); 0 when what is not in it.
size_t SummaryCount(const std::string& summary, const std::string& what);

// Every line of output parsed strictly as a JSON object (a failure is
// reported as a test failure).
std::vector<JsonValue> JsonLines(const std::string& output);
// An object's member; a test failure and a null value when it is missing.
const JsonValue& Member(const JsonValue& object, const std::string& name);

class MonitorInChild {
 public:
  explicit MonitorInChild(const TempRoot& root);
  ~MonitorInChild();
  MonitorInChild(const MonitorInChild&) = delete;
  MonitorInChild& operator=(const MonitorInChild&) = delete;

  // Runs varnix-monitor's body with the arguments once prepare() has run in
  // the child; true when it has said that it is watching.
  bool Start(const std::vector<std::string>& arguments, const std::function<void()>& prepare);
  // Stops it with SIGTERM and reaps it; its wait status and its peak
  // resident memory in KiB.
  bool Stop(int* status, long* peakKiB = nullptr);

  std::string Output() const;
  std::string ErrorOutput() const;

 private:
  const TempRoot& root_;
  pid_t child_ = -1;
};

}  // namespace test
}  // namespace varnix

#endif
