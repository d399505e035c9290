#ifndef VARNIX_TESTING_DEVICE_FIXTURE_H
#define VARNIX_TESTING_DEVICE_FIXTURE_H

/// @file
/// The test kit: a simulated device for an application's tests, on a
/// desktop. CDeviceFixture makes a temporary device root holding what the
/// demo's root holds (a memory card with a map of Simcity, flash, the
/// property files, "/etc/version", "/proc/meminfo"), points the runtime of
/// the test process and of every child it starts at it (VARNIX_ROOT),
/// starts varnix-navsim (with the GPS feed), varnix-launcherd and the
/// position service varnix-positiond there, waits until they serve,
/// offers every operation of varnix-device, runs the application under
/// test (testing/application.h) and reads the device's state back typed.
/// When it goes, it stops them and removes the root; a supervisor process, which makes the root, does so
/// too when the test process crashes or is killed at any moment, so that
/// no process and no directory is left behind.
///
///     TEST(SpeedWarner, WarnsAboveTheLimit) {
///       varnix::testing::CDeviceFixture device;
///       ASSERT_TRUE(device.Ready()) << device.Problem();
///       device.SetClockScale(20);
///       device.SetSpeed(80);
///       ...
///     }
///
/// GoogleTest friendly (every answer prints), not tied to it.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testing/device_profile.h"
#include "testing/device_state.h"

#ifndef VARNIX_TESTING_BIN_DIR
/// Where the simulators are; find_package(Varnix COMPONENTS testing) sets
/// it to the installed programs' directory.
#define VARNIX_TESTING_BIN_DIR ""
#endif

namespace varnix {
namespace testing {

struct TDeviceOptions {
  /// The directory of varnix-navsim and varnix-launcherd; "" takes the
  /// environment's VARNIX_TESTING_BIN_DIR, else the search path.
  std::string binDir = VARNIX_TESTING_BIN_DIR;
  double gpsRate = 5;          ///< the feed's epochs per second
  bool launcher = true;        ///< start varnix-launcherd too
  /// Start varnix-positiond on the GPS feed too: the feed's one reader,
  /// which every application's CPositionStream reads from. False leaves the
  /// feed to a test that reads it itself.
  bool positions = true;
  bool view = false;           ///< serve the view on a free loopback port
  std::string script;          ///< varnix-navsim --script FILE, "" for none
  int readyTimeoutMs = 10000;  ///< how long the simulators may take to serve
  int controlTimeoutMs = 10000;
  /// The device model: its property files, the model data file, the card
  /// and the battery (KnownModels() has the device's own).
  TDeviceProfile profile;
};

/// Where a test is in the navigator's calls, by call number: WaitForCalls
/// counts every call taken after it once, however many the state's log
/// (the last 50) dropped in between; `missed` counts those it found gone
/// from the log before it could look at them.
struct TCallCursor {
  uint64_t next = 1;              ///< the number of the first call not yet looked at
  uint64_t missed = 0;
  std::vector<TCall> matched;     ///< the calls the last wait counted
};

/// What an operation ended with: status 0 done, 1 the simulator could not,
/// 2 bad input (refused, nothing changed), 3 no simulator answered; and its
/// one line.
struct TAnswer {
  int status = 3;
  std::string text;
  bool Done() const { return status == 0; }
};

class CDeviceFixture {
 public:
  explicit CDeviceFixture(const TDeviceOptions& options = TDeviceOptions());
  ~CDeviceFixture();
  CDeviceFixture(const CDeviceFixture&) = delete;
  CDeviceFixture& operator=(const CDeviceFixture&) = delete;

  /// Whether the device serves; Problem() says why not. One fixture lives
  /// in a process at a time (its runtime points at one device root): a
  /// second is not Ready(), changes nothing and touches nothing of the
  /// first, and its operations answer status 3.
  bool Ready() const { return ready_; }
  const std::string& Problem() const { return problem_; }
  /// The device root, and a device path below it ("/mnt/sdcard/x").
  const std::string& Root() const { return root_; }
  std::string Path(const std::string& devicePath) const { return root_ + devicePath; }
  /// "http://127.0.0.1:PORT/" with TDeviceOptions::view, else "".
  const std::string& ViewUrl() const { return viewUrl_; }
  /// The simulators' process ids (0 for one not started).
  int NavigatorPid() const { return navigatorPid_; }
  int LauncherPid() const { return launcherPid_; }
  int PositionServicePid() const { return positionsPid_; }

  /// Any operation of varnix-device, as its words ("car", "--speed", "30").
  TAnswer Control(const std::vector<std::string>& words);

  /// The car. Speeds in km/h, places in degrees.
  TAnswer SetSpeed(double kmh);
  TAnswer StopCar();
  TAnswer Teleport(double lat, double lon);
  TAnswer TeleportToAddress(const std::string& town, const std::string& street, int number);
  TAnswer DriveTo(double lat, double lon);
  /// A recorded drive, GPX or NMEA, played `speedFactor` times as fast.
  TAnswer Replay(const std::string& file, double speedFactor = 1);
  /// The world runs `scale` (1 to 100) times as fast.
  TAnswer SetClockScale(double scale);
  TAnswer LoseGpsFix();
  TAnswer RestoreGpsFix();
  TAnswer RemoveCard();
  TAnswer InsertCard();
  /// A property file of "/proc/morvantis/" ("modelid", "sdcard", ...).
  TAnswer SetProperty(const std::string& name, const std::string& value);
  TAnswer SetBattery(int percent, bool charging = false);
  TAnswer NavigatorNormal();
  TAnswer NavigatorDelay(int milliseconds);
  TAnswer NavigatorSilent();
  TAnswer NavigatorStop();
  TAnswer NavigatorStart();
  /// Answers `call` with `reply` ("-3|") from now on, until NavigatorNormal.
  TAnswer NavigatorReply(const std::string& call, const std::string& reply);

  /// The state, typed; its `valid` is false when it could not be read.
  TDeviceState State();
  std::string StateJson();
  /// Waits (checking every 20 ms) until the state meets the condition;
  /// false when it did not within timeoutMs.
  bool WaitForState(const std::function<bool(const TDeviceState&)>& condition, int timeoutMs = 10000);

  /// A cursor at the calls to come.
  TCallCursor CallCursor();
  /// Waits until `count` more calls after the cursor have been answered
  /// (of the name and from the caller, "" for any), and moves the cursor
  /// past the last of them; false when they did not come within timeoutMs
  /// (the cursor then stands after the calls it looked at).
  bool WaitForCalls(TCallCursor* cursor, size_t count, const std::string& callName = "",
                    const std::string& caller = "", int timeoutMs = 10000);

  /// The device model the fixture was made with.
  const TDeviceProfile& Profile() const { return profile_; }

 private:
  friend class CApplication;
  /// How a program the supervisor started ended: its wait status, and when
  /// (CLOCK_MONOTONIC, microseconds).
  struct TProgramEnd {
    int status = 0;
    long long atMicroseconds = 0;
  };

  void Start(const TDeviceOptions& options);
  void StopAll();
  /// The supervisor starts a program for the runner: its pid, or -1 with
  /// *problem; output and errors are descriptors it takes copies of.
  int StartProgram(const std::vector<std::string>& words, const std::vector<std::string>& environment,
                   const std::string& workingDirectory, int output, int errors, std::string* problem);
  /// 0 when the signal was sent, else the errno (ESRCH once it ended).
  int SignalProgram(int pid, int signalNumber);
  bool WaitForProgramEnd(int pid, int timeoutMs, TProgramEnd* end);
  std::string AskSupervisor(const std::string& request, const std::vector<int>& descriptors,
                            const std::string& answerKind);
  std::string ReceiveFromSupervisor(std::chrono::steady_clock::time_point deadline);

  TDeviceProfile profile_;
  bool ready_ = false;
  std::string problem_;
  std::string root_;
  std::string viewUrl_;
  int navigatorPid_ = 0;
  int launcherPid_ = 0;
  int positionsPid_ = 0;
  int supervisor_ = -1;    ///< its pid
  int toSupervisor_ = -1;  ///< the command socket: closing it (or dying) tells it to clean up
  std::mutex supervisorMutex_;
  std::map<int, TProgramEnd> ended_;  ///< programs whose end the supervisor told
  int controlTimeoutMs_ = 10000;
  bool owner_ = false;  ///< the process's one fixture (a second is refused)
  bool hadRoot_ = false;
  std::string previousRoot_;
};

}  // namespace testing
}  // namespace varnix

#endif
