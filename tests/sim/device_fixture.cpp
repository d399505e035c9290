/*
 * Builds a simulated device under a temporary root: the constructor writes a card directory with a
 * map file and one property file per "key value" entry, StartNavsim launches varnix-navsim with a
 * GPS feed and waits for its ready line on a pipe, and Device and State run varnix-device and read
 * its state back as JSON. The destructor stops and reaps navsim only if it was started and has not
 * exited.
 */
#include "device_fixture.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

namespace varnix {
namespace test {

std::string StartWithReadyFd(ChildProcess* child, const std::string& program, std::vector<std::string> arguments,
                             int timeoutMs) {
  int ready[2];
  if (pipe(ready) != 0) return "";
  arguments.push_back("--ready-fd");
  arguments.push_back(std::to_string(ready[1]));
  bool started = child->Start(program, arguments);
  // The parent drops its write end so that, once the child has closed its copy or exited, read
  // returns 0 and the loop ends instead of waiting out the whole timeout.
  close(ready[1]);
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (started && line.find('\n') == std::string::npos) {
    // The time left is recomputed on each pass, so several partial reads together still wait no
    // longer than timeoutMs.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    struct pollfd readable = {ready[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[512];
    ssize_t got = read(ready[0], buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<size_t>(got));
  }
  close(ready[0]);
  // Text without a newline counts as not ready; a complete line is returned with its newline and
  // any bytes read after it.
  return line.find('\n') == std::string::npos ? "" : line;
}

DeviceFixture::DeviceFixture() {
  root.MakeDirs("/mnt/sdcard/Simcity");
  root.WriteFile("/mnt/sdcard/Simcity/MAPINFO.DAT", "Simcity street map\n");
  for (const char* property : {"modelid 400", "modelname Varnix QX 400", "shortname QX 400", "sdcard 1"}) {
    std::string text = property;
    // For example "modelname Varnix QX 400" becomes the file /proc/morvantis/modelname holding
    // "Varnix QX 400\n".
    root.WriteFile("/proc/morvantis/" + text.substr(0, text.find(' ')), text.substr(text.find(' ') + 1) + "\n");
  }
}

DeviceFixture::~DeviceFixture() {
  if (navsim.Pid() > 0 && !navsim.Exited()) {
    navsim.Signal(SIGTERM);
    navsim.Wait(nullptr);
  }
}

bool DeviceFixture::StartNavsim(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {"--gps-feed", "--gps-rate", "20"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  readyLine = StartWithReadyFd(&navsim, "varnix-navsim", all);
  return !readyLine.empty();
}

DeviceAnswer DeviceFixture::Device(const std::vector<std::string>& words) {
  DeviceAnswer answer;
  answer.status = RunProgram("varnix-device", words, &answer.output, &answer.error);
  return answer;
}

nlohmann::json DeviceFixture::State() {
  DeviceAnswer answer = Device({"state"});
  if (answer.status != 0) return nullptr;
  // A nonzero exit gives null; with exceptions off, output that is not valid JSON gives a
  // discarded value instead of throwing.
  return nlohmann::json::parse(answer.output, nullptr, false);
}

std::string DeviceFixture::WriteTestFile(const std::string& name, const std::string& text) {
  root.WriteFile("/" + name, text);
  return root("/" + name);
}

}  // namespace test
}  // namespace varnix
