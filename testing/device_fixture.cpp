#include "testing/device_fixture.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/host_root.h"
#include "control_protocol.h"

namespace varnix {
namespace testing {
namespace {

typedef std::chrono::steady_clock TClock;

const int KStopGraceMs = 5000;  // SIGTERM, then SIGKILL

void RemoveTree(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    chmod(path.c_str(), 0700);
    if (DIR* directory = opendir(path.c_str())) {
      while (struct dirent* entry = readdir(directory)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") RemoveTree(path + "/" + name);
      }
      closedir(directory);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The next line from fd (up to the deadline), without its line feed; what
// came after it waits in *pending for the next call.
std::string ReadLine(int fd, TClock::time_point deadline, std::string* pending) {
  while (pending->find('\n') == std::string::npos) {
    struct pollfd readable = {fd, POLLIN, 0};
    int ready = poll(&readable, 1, sim::MillisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[512];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending->append(buffer, static_cast<size_t>(got));
  }
  size_t end = pending->find('\n');
  if (end == std::string::npos) return "";
  std::string line = pending->substr(0, end);
  pending->erase(0, end + 1);
  return line;
}

void WriteAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t put = write(fd, text.data() + sent, text.size() - sent);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    sent += static_cast<size_t>(put);
  }
}

// A simulator started by the supervisor: it ends with the supervisor
// (SIGTERM when its parent dies) and writes its ready line to a pipe.
struct TSimulator {
  std::string name;
  std::vector<std::string> words;  // the program and its arguments
  std::string log;                 // where its output goes
  pid_t pid = -1;
  int ready = -1;                  // the read end of its ready pipe
};

bool StartSimulator(TSimulator* simulator) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return false;
  std::vector<std::string> words = simulator->words;
  words.push_back("--ready-fd");
  words.push_back("3");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  pid_t parent = getpid();
  simulator->pid = fork();
  if (simulator->pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);  // the supervisor is gone already
    int in = open("/dev/null", O_RDONLY);
    int out = open(simulator->log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || dup2(ready[1], 3) < 0)
      _exit(126);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (strchr(argv[0], '/') != nullptr) execv(argv[0], argv.data());
    else execvp(argv[0], argv.data());
    dprintf(2, "cannot start %s: %s\n", argv[0], strerror(errno));
    _exit(127);
  }
  close(ready[1]);
  simulator->ready = ready[0];
  return simulator->pid > 0;
}

void StopSimulators(std::vector<TSimulator>* simulators) {
  for (TSimulator& simulator : *simulators)
    if (simulator.pid > 0) kill(simulator.pid, SIGTERM);
  auto deadline = TClock::now() + std::chrono::milliseconds(KStopGraceMs);
  for (TSimulator& simulator : *simulators) {
    while (simulator.pid > 0) {
      pid_t ended = waitpid(simulator.pid, nullptr, WNOHANG);
      if (ended == simulator.pid || (ended < 0 && errno == ECHILD)) break;
      if (TClock::now() >= deadline) {
        kill(simulator.pid, SIGKILL);
        waitpid(simulator.pid, nullptr, 0);
        break;
      }
      struct timespec pause = {0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    simulator.pid = -1;
  }
}

volatile sig_atomic_t gSupervisorStop = 0;
void OnSupervisorStop(int) { gSupervisorStop = 1; }

// The process whose fixture lives: the runtime of a process points at one
// device root, so one fixture at a time (a forked child may have its own).
std::mutex gLiveMutex;
pid_t gLivePid = 0;

// What the demo's root holds, in a new temporary directory; "" with
// *problem when it cannot be made.
std::string MakeRoot(std::string* problem) {
  const char* tmp = getenv("TMPDIR");
  std::string root = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/varnix-device-XXXXXX";
  if (mkdtemp(&root[0]) == nullptr) {
    *problem = std::string("cannot make a device root: ") + strerror(errno);
    return "";
  }
  for (const char* directory : {"/var", "/var/run", "/mnt", "/mnt/flash", "/mnt/flash/sysfile", "/mnt/sdcard",
                                "/mnt/sdcard/Simcity", "/mnt/sdcard/voices", "/proc", "/proc/morvantis", "/etc", "/bin"})
    mkdir((root + directory).c_str(), 0755);
  const char* const properties[][2] = {{"modelid", "400"},   {"modelname", "Varnix QX 400"}, {"shortname", "QX 400"},
                                       {"handsfree", "1"},   {"lightsensor", "1"},           {"harddisk", "0"},
                                       {"sdcard", "1"},      {"gyro", "0"}};
  for (const auto& property : properties) WriteFile(root + "/proc/morvantis/" + property[0], std::string(property[1]) + "\n");
  WriteFile(root + "/proc/meminfo",
            "MemTotal:          65536 kB\nMemFree:           20480 kB\nCached:             8192 kB\n"
            "CommitLimit:       32768 kB\nCommitted_AS:      20480 kB\n");
  WriteFile(root + "/etc/version", "4.12.003\n");
  WriteFile(root + "/mnt/flash/sysfile/bootver", std::string("5.18") + std::string(12, '\0'));
  WriteFile(root + "/mnt/sdcard/Simcity/MAPINFO.DAT", "Simcity street map\n");
  return root;
}

// Closes every descriptor the supervisor was forked with but its two pipes
// and the standard ones: a pipe of another fixture's supervisor held here
// would keep that one from noticing its end.
void CloseInheritedDescriptors(int keep, int alsoKeep) {
  int low = keep < alsoKeep ? keep : alsoKeep;
  int high = keep < alsoKeep ? alsoKeep : keep;
  auto closeFrom = [](unsigned first, unsigned last) {
    if (first > last) return;
    if (close_range(first, last, 0) == 0) return;
    for (unsigned fd = first; fd <= last && fd < 65536; ++fd) close(static_cast<int>(fd));
  };
  closeFrom(3, static_cast<unsigned>(low) - 1);
  closeFrom(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1);
  closeFrom(static_cast<unsigned>(high) + 1, ~0u);
}

// The supervisor: a child of the test process in a session of its own. It
// starts the simulators, tells the test process their ready lines, and
// when the test process closes its pipe (the fixture went, or the process
// crashed or was killed) it stops them and removes the root.
// The root is made here, so that it exists only while a supervisor does:
// the test process may be killed at any moment and leave nothing.
[[noreturn]] void Supervise(std::vector<TSimulator> simulators, int commands, int status, int readyTimeoutMs) {
  setsid();
  CloseInheritedDescriptors(commands, status);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnSupervisorStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  std::string problem;
  std::string root = MakeRoot(&problem);
  if (root.empty()) {
    WriteAll(status, "fail " + problem + "\n");
    _exit(1);
  }
  setenv("VARNIX_ROOT", root.c_str(), 1);
  WriteAll(status, "root " + root + "\n");
  auto deadline = TClock::now() + std::chrono::milliseconds(readyTimeoutMs);
  for (TSimulator& simulator : simulators) {
    simulator.log = root + simulator.log;
    std::string line, pending;
    if (StartSimulator(&simulator)) line = ReadLine(simulator.ready, deadline, &pending);
    if (simulator.ready >= 0) close(simulator.ready);
    if (line.empty()) {
      std::string log = ReadFile(simulator.log);
      WriteAll(status, "fail " + simulator.name + " did not get ready within " + std::to_string(readyTimeoutMs) +
                           " ms" + (log.empty() ? "" : ": " + log.substr(0, log.find('\n'))) + "\n");
      break;
    }
    WriteAll(status, simulator.name + " " + line + "\n");
  }
  close(status);
  while (!gSupervisorStop) {
    struct pollfd told = {commands, POLLIN, 0};
    int ready = poll(&told, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    char byte;
    if (ready < 0 || read(commands, &byte, 1) <= 0) break;  // the test process closed it, or ended
  }
  StopSimulators(&simulators);
  RemoveTree(root);
  _exit(0);
}

std::string ProgramPath(const TDeviceOptions& options, const std::string& name) {
  std::string directory = options.binDir;
  const char* fromEnvironment = getenv("VARNIX_TESTING_BIN_DIR");
  if (directory.empty() && fromEnvironment != nullptr) directory = fromEnvironment;
  return directory.empty() ? name : directory + "/" + name;
}

std::string Number(double value) { return sim::ControlNumber(value); }

}  // namespace

CDeviceFixture::CDeviceFixture(const TDeviceOptions& options) : controlTimeoutMs_(options.controlTimeoutMs) {
  {
    std::lock_guard<std::mutex> hold(gLiveMutex);
    if (gLivePid == getpid()) {
      problem_ = "another CDeviceFixture lives in this process, and a process's runtime points at one device root: "
                 "let that one go before making another";
      return;
    }
    gLivePid = getpid();
    owner_ = true;
  }
  const char* previous = getenv("VARNIX_ROOT");
  hadRoot_ = previous != nullptr;
  if (hadRoot_) previousRoot_ = previous;
  Start(options);
}

CDeviceFixture::~CDeviceFixture() {
  if (!owner_) return;  // refused: it has nothing, and touches nothing
  StopAll();
  SetHostRoot(hadRoot_ ? previousRoot_.c_str() : nullptr);
  if (hadRoot_) setenv("VARNIX_ROOT", previousRoot_.c_str(), 1);
  else unsetenv("VARNIX_ROOT");
  std::lock_guard<std::mutex> hold(gLiveMutex);
  gLivePid = 0;
}

void CDeviceFixture::Start(const TDeviceOptions& options) {
  std::vector<TSimulator> simulators(1);
  simulators[0].name = "varnix-navsim";
  simulators[0].words = {ProgramPath(options, "varnix-navsim"), "--gps-feed", "--gps-rate", Number(options.gpsRate)};
  if (options.view) simulators[0].words.insert(simulators[0].words.end(), {"--http", "0"});
  if (!options.script.empty()) simulators[0].words.insert(simulators[0].words.end(), {"--script", options.script});
  simulators[0].log = "/navsim.log";  // below the root the supervisor makes
  if (options.launcher) {
    simulators.emplace_back();
    simulators[1].name = "varnix-launcherd";
    simulators[1].words = {ProgramPath(options, "varnix-launcherd"), "--child-output", "/var/run/children.log"};
    simulators[1].log = "/launcherd.log";
  }
  int commands[2], status[2];
  if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(status, O_CLOEXEC) != 0) {
    problem_ = std::string("pipe: ") + strerror(errno);
    return;
  }
  fflush(stdout);
  fflush(stderr);
  pid_t supervisor = fork();
  if (supervisor == 0) {
    close(commands[1]);
    close(status[0]);
    Supervise(simulators, commands[0], status[1], options.readyTimeoutMs);
  }
  close(commands[0]);
  close(status[1]);
  toSupervisor_ = commands[1];
  supervisor_ = supervisor;
  if (supervisor < 0) {
    problem_ = std::string("fork: ") + strerror(errno);
    close(status[0]);
    return;
  }
  auto deadline = TClock::now() + std::chrono::milliseconds(options.readyTimeoutMs + 2000);
  size_t readyCount = 0;
  std::string pending;
  std::string made = ReadLine(status[0], deadline, &pending);
  if (made.compare(0, 5, "root ") != 0) {
    problem_ = made.compare(0, 5, "fail ") == 0 ? made.substr(5) : "the supervisor made no device root";
    close(status[0]);
    return;
  }
  root_ = made.substr(5);
  setenv("VARNIX_ROOT", root_.c_str(), 1);
  SetHostRoot(root_.c_str());
  while (readyCount < simulators.size()) {
    std::string line = ReadLine(status[0], deadline, &pending);
    if (line.compare(0, 5, "fail ") == 0) {
      problem_ = line.substr(5);
      break;
    }
    sim::TReadyInfo info;
    if (line.empty() || !sim::ParseReadyLine(line.substr(line.find(' ') + 1), &info)) {
      problem_ = "the simulators did not get ready in time";
      break;
    }
    if (info.program == "varnix-navsim") {
      navigatorPid_ = info.pid;
      viewUrl_ = info.view;
    } else {
      launcherPid_ = info.pid;
    }
    ++readyCount;
  }
  close(status[0]);
  ready_ = readyCount == simulators.size();
}

void CDeviceFixture::StopAll() {
  if (toSupervisor_ >= 0) close(toSupervisor_);
  toSupervisor_ = -1;
  if (supervisor_ > 0) {
    auto deadline = TClock::now() + std::chrono::milliseconds(KStopGraceMs + 5000);
    while (waitpid(supervisor_, nullptr, WNOHANG) == 0) {
      if (TClock::now() >= deadline) {
        kill(supervisor_, SIGKILL);
        waitpid(supervisor_, nullptr, 0);
        break;
      }
      struct timespec pause = {0, 5 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    supervisor_ = -1;
  }
  if (!root_.empty()) RemoveTree(root_);  // when the supervisor could not
  ready_ = false;
}

TAnswer CDeviceFixture::Control(const std::vector<std::string>& words) {
  // A fixture that has no device never asks whichever device the process
  // points at.
  if (root_.empty()) return {sim::EControlNoSimulator, "no device: " + problem_};
  sim::TControlRequest request;
  sim::TControlAnswer answer;
  if (!sim::PrepareControlRequest(words, &request, &answer)) return {answer.status, answer.text};
  answer = sim::AskSimulator(request, controlTimeoutMs_);
  return {answer.status, answer.text};
}

TAnswer CDeviceFixture::SetSpeed(double kmh) { return Control({"car", "--speed", Number(kmh)}); }
TAnswer CDeviceFixture::StopCar() { return Control({"car", "--stop"}); }
TAnswer CDeviceFixture::Teleport(double lat, double lon) { return Control({"car", "--teleport", Number(lat), Number(lon)}); }
TAnswer CDeviceFixture::TeleportToAddress(const std::string& town, const std::string& street, int number) {
  return Control({"car", "--teleport-address", town, street, std::to_string(number)});
}
TAnswer CDeviceFixture::DriveTo(double lat, double lon) { return Control({"car", "--drive-to", Number(lat), Number(lon)}); }
TAnswer CDeviceFixture::Replay(const std::string& file, double speedFactor) {
  return Control({"replay", file, "--speed-factor", Number(speedFactor)});
}
TAnswer CDeviceFixture::SetClockScale(double scale) { return Control({"clock", "--scale", Number(scale)}); }
TAnswer CDeviceFixture::LoseGpsFix() { return Control({"gps", "--lost"}); }
TAnswer CDeviceFixture::RestoreGpsFix() { return Control({"gps", "--back"}); }
TAnswer CDeviceFixture::RemoveCard() { return Control({"card", "--remove"}); }
TAnswer CDeviceFixture::InsertCard() { return Control({"card", "--insert"}); }
TAnswer CDeviceFixture::SetProperty(const std::string& name, const std::string& value) {
  return Control({"property", name, value});
}
TAnswer CDeviceFixture::SetBattery(int percent, bool charging) {
  std::vector<std::string> words = {"battery", "--level", std::to_string(percent)};
  if (charging) words.push_back("--charging");
  return Control(words);
}
TAnswer CDeviceFixture::NavigatorNormal() { return Control({"navigator", "--normal"}); }
TAnswer CDeviceFixture::NavigatorDelay(int milliseconds) {
  return Control({"navigator", "--delay", std::to_string(milliseconds)});
}
TAnswer CDeviceFixture::NavigatorSilent() { return Control({"navigator", "--silent"}); }
TAnswer CDeviceFixture::NavigatorStop() { return Control({"navigator", "--stop"}); }
TAnswer CDeviceFixture::NavigatorStart() { return Control({"navigator", "--start"}); }
TAnswer CDeviceFixture::NavigatorReply(const std::string& call, const std::string& reply) {
  return Control({"navigator", "--reply", call, reply});
}

std::string CDeviceFixture::StateJson() {
  TAnswer answer = Control({"state"});
  return answer.Done() ? answer.text : "";
}

TDeviceState CDeviceFixture::State() { return ParseDeviceState(StateJson()); }

bool CDeviceFixture::WaitForState(const std::function<bool(const TDeviceState&)>& condition, int timeoutMs) {
  auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    TDeviceState state = State();
    if (state.valid && condition(state)) return true;
    if (TClock::now() >= deadline) return false;
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace testing
}  // namespace varnix
