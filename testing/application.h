#ifndef VARNIX_TESTING_APPLICATION_H
#define VARNIX_TESTING_APPLICATION_H

/// @file
/// The application under test, run by the kit: CApplication starts a
/// program on the fixture's device under the fixture's supervisor, so that
/// it ends with the fixture however the test process ends (a failure, a
/// crash, a SIGKILL); reads its standard output and error line by line with
/// deadlines; sends it signals; waits for its end and tells its status and
/// how long the stop took; calls a service it offers. A program built for
/// the device (32-bit ARM) runs through the device's emulator.
///
///     varnix::testing::CDeviceFixture device;
///     varnix::testing::CApplication app(device, {"./speed-warner", "60"});
///     ASSERT_TRUE(app.Started()) << app.Problem();
///     EXPECT_TRUE(app.WaitForLine("speed ok: 50 km/h"));
///     EXPECT_EQ(app.Stop().exitStatus, 0);
///
/// Make it after its fixture (it ends before the fixture does).

#include <signal.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "testing/device_fixture.h"

#ifndef VARNIX_TESTING_TOOLCHAIN_FILE
/// The device's CMake toolchain file, which names its emulator;
/// find_package(Varnix COMPONENTS testing) sets it to the installed one.
#define VARNIX_TESTING_TOOLCHAIN_FILE ""
#endif

namespace varnix {
namespace testing {

enum class EEmulation {
  EAuto,    ///< through the emulator when the program is built for the device
  ENever,
  EAlways,
};

struct TApplicationOptions {
  /// "NAME=VALUE" entries set on top of the test process's environment
  /// (which holds the fixture's VARNIX_ROOT); "NAME" alone removes one.
  std::vector<std::string> environment;
  std::string workingDirectory;  ///< "" for the test process's
  EEmulation emulation = EEmulation::EAuto;
  /// The emulator's words; empty takes DeviceEmulator(toolchainFile).
  std::vector<std::string> emulator;
  std::string toolchainFile = VARNIX_TESTING_TOOLCHAIN_FILE;
  int stopTimeoutMs = 2000;  ///< the destructor's grace: SIGTERM, then SIGKILL
};

/// How the application ended.
struct TExit {
  bool ended = false;     ///< false: it had not ended by the deadline
  int exitStatus = -1;    ///< its exit status, -1 when a signal ended it
  int signal = 0;         ///< the signal that ended it, 0 for none
  double stopMs = -1;     ///< from the last Signal() to its end; -1 without one
  bool Exited(int status = 0) const { return ended && exitStatus == status; }
};

/// The reply of a service to a call, as `varnix-call --to` gives it.
struct TServiceReply {
  int32_t result = -1;    ///< 0 when a reply came; KErrTimedOut (-33) when none did in time
  int32_t code = 0;       ///< the reply's first field as a number (1 when it is no number)
  std::vector<std::string> fields;  ///< the reply's fields after the code
  bool Done() const { return result == 0 && code == 0; }
  /// Field i as a decimal number, `fallback` when it is none.
  int64_t Integer(size_t i, int64_t fallback = 0) const;
};

class CApplication {
 public:
  /// Starts `words` (the program, then its arguments; a name without "/"
  /// is looked for on the path) on the fixture's device.
  CApplication(CDeviceFixture& device, const std::vector<std::string>& words,
               const TApplicationOptions& options = TApplicationOptions());
  /// Stops it, if it runs: SIGTERM, then SIGKILL after stopTimeoutMs.
  ~CApplication();
  CApplication(const CApplication&) = delete;
  CApplication& operator=(const CApplication&) = delete;

  bool Started() const { return pid_ > 0; }
  /// Why it did not start ("cannot start PATH: No such file or directory").
  const std::string& Problem() const { return problem_; }
  int Pid() const { return pid_; }
  /// The words it was started with, the emulator's first when it has one.
  const std::vector<std::string>& Command() const { return command_; }

  /// Waits until a line of its standard output after the last one matched
  /// holds `text` (or matches `pattern`, a POSIX extended regular
  /// expression, which a bad pattern never does); the lines before it
  /// are passed over. False when none came within timeoutMs, or the output
  /// ended; the next wait then looks at the same lines again.
  bool WaitForLine(const std::string& text, int timeoutMs = 10000);
  bool WaitForLineMatching(const std::string& pattern, int timeoutMs = 10000);
  /// The same on its standard error.
  bool WaitForErrorLine(const std::string& text, int timeoutMs = 10000);
  bool WaitForErrorLineMatching(const std::string& pattern, int timeoutMs = 10000);
  /// The line the last wait matched, "" when it matched none.
  const std::string& MatchedLine() const { return matched_; }
  /// Every line read so far (what is there now is read first).
  const std::vector<std::string>& OutputLines();
  const std::vector<std::string>& ErrorLines();

  /// Sends a signal; false once it has ended.
  bool Signal(int signalNumber);
  /// Waits for its end.
  TExit WaitForExit(int timeoutMs = 10000);
  /// Signal, then WaitForExit: how it ended and how long it took.
  TExit Stop(int signalNumber = SIGTERM, int timeoutMs = 10000);

  /// Calls `call` of the service `service` (an endpoint name) with the text
  /// fields, from the endpoint `caller`, waiting at most timeoutMs.
  TServiceReply Call(const std::string& service, const std::string& call, const std::vector<std::string>& fields,
                     int timeoutMs = 5000, const std::string& caller = "kit-test");

 private:
  enum EStream { EOutput, EErrors };
  bool WaitFor(EStream stream, const std::string& text, bool isPattern, int timeoutMs);
  /// Reads what is there, waiting at most waitMs for something; false when
  /// both streams ended.
  bool ReadSome(int waitMs);

  CDeviceFixture& device_;
  int pid_ = -1;
  std::string problem_;
  std::vector<std::string> command_;
  int stopTimeoutMs_ = 2000;
  int streams_[2] = {-1, -1};
  std::string pending_[2];
  std::vector<std::string> lines_[2];
  size_t next_[2] = {0, 0};
  std::string matched_;
  long long signalledAt_ = -1;  ///< CLOCK_MONOTONIC microseconds
  TExit exit_;
};

/// The emulator that runs the device's programs here: the words of
/// VARNIX_EMULATOR when it is set, else the CMAKE_CROSSCOMPILING_EMULATOR
/// the toolchain file names ("qemu-arm -L /usr/arm-linux-gnueabihf ...");
/// empty when neither says.
std::vector<std::string> DeviceEmulator(const std::string& toolchainFile = VARNIX_TESTING_TOOLCHAIN_FILE);
/// Whether the program (a path, or a name on the path) is built for the
/// device, 32-bit ARM, and this machine is not one.
bool IsDeviceProgram(const std::string& program);

/// Calls a service from the test process, as `varnix-call --to` does.
TServiceReply CallService(const std::string& service, const std::string& call, const std::vector<std::string>& fields,
                          int timeoutMs = 5000, const std::string& caller = "kit-test");

}  // namespace testing
}  // namespace varnix

#endif
