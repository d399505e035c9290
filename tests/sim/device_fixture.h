#ifndef VARNIX_TESTS_SIM_DEVICE_FIXTURE_H
#define VARNIX_TESTS_SIM_DEVICE_FIXTURE_H

// The simulated device as the control tests drive it: a temporary root with
// what the demo's root holds (a card with a map, the property files),
// varnix-navsim started there with its feed and its ready line read from a
// pipe (no output scraped), varnix-device run as a user runs it, and the
// state read back as JSON.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/navigator_client.h"
#include "support/temp_root.h"

namespace varnix {
namespace test {

struct DeviceAnswer {
  int status = -1;
  std::string output;
  std::string error;
};

// A child that writes its ready line to a pipe (--ready-fd); the line, or ""
// when the child did not get ready in time.
std::string StartWithReadyFd(ChildProcess* child, const std::string& program, std::vector<std::string> arguments,
                             int timeoutMs = 10000);

class DeviceFixture : protected NavigatorClient {
 protected:
  DeviceFixture();
  ~DeviceFixture();

  // varnix-navsim with the feed (and more arguments); false when it did not
  // get ready.
  bool StartNavsim(const std::vector<std::string>& arguments = {});
  DeviceAnswer Device(const std::vector<std::string>& words);
  nlohmann::json State();
  // A file of the test's own (outside the device's directories).
  std::string WriteTestFile(const std::string& name, const std::string& text);

  TempRoot root;
  ChildProcess navsim;
  std::string readyLine;
};

}  // namespace test
}  // namespace varnix

#endif
