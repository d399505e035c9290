/*
 * Builds a simulated device for tests: a forked supervisor process makes a temporary device root,
 * starts the simulator programs under it, reports their ready lines over a status pipe, then
 * serves "start" and "signal" requests over a sequenced-packet socket until that socket closes.
 * CDeviceFixture::Start forks the supervisor and reads its "root", ready and "fail" lines, then
 * sets VARNIX_ROOT and the host root so that the process's runtime points at the new device.
 * Control calls go to the simulator through sim::AskSimulator, while program starts, signals and
 * end reports go through AskSupervisor and ReceiveFromSupervisor, which share the socket under
 * supervisorMutex_ and record each "ended" packet in ended_. The destructor closes the socket,
 * which makes the supervisor stop applications and simulators and remove the root, and then
 * restores the previous VARNIX_ROOT. A process holds one live fixture at a time, kept by gLivePid.
 */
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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "base/host_root.h"
#include "control_protocol.h"

namespace varnix {
namespace testing {
namespace {

typedef std::chrono::steady_clock TClock;

// StopSimulators waits this long after SIGTERM before SIGKILL; StopAll gives the supervisor this
// plus 5 s, so that the supervisor's own stop fits inside its wait.
const int KStopGraceMs = 5000;  // SIGTERM, then SIGKILL

// Removes path and everything below it, depth first. lstat sees a symbolic link itself, so a link
// is unlinked and never followed. The chmod to 0700 lets a directory that was left unreadable or
// unwritable be listed and emptied. Errors are ignored, and whatever cannot be removed stays.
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
  // The temporary stream opens, writes and closes in one statement; when the file cannot be opened
  // nothing is written and nothing is reported.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The whole file as bytes; a missing file gives "".
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The next line from fd (up to the deadline), without its line feed; what
// came after it waits in *pending for the next call.
std::string ReadLine(int fd, TClock::time_point deadline, std::string* pending) {
  // Reads chunks until pending holds a line feed, the deadline passes, or fd reports an error or
  // end of file. One chunk may carry several lines, and whatever follows the first line stays in
  // pending. EINTR retries poll or read with the time that is left.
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
  // With no complete line, "" is returned and the partial line stays in pending; an empty line
  // also gives "".
  if (end == std::string::npos) return "";
  std::string line = pending->substr(0, end);
  pending->erase(0, end + 1);
  return line;
}

// Retries after EINTR and after short writes until all of text is written; it stops without a word
// on an error or a zero-byte write.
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
  // -1 until started, and set back to -1 once reaped or when its exec failed.
  pid_t pid = -1;
  int ready = -1;                  // the read end of its ready pipe
};

// The reason a forked child could not become its program ("cannot start
// PATH: REASON"), read from a pipe that its exec closes: "" once it runs.
std::string ReadStartFailure(int failures) {
  // Reads until end of file. The write end is close-on-exec, so a successful exec closes it and
  // nothing is read; a failed exec writes the reason first, and _exit then closes it. The caller
  // must have closed its own copy of the write end, or this read never ends.
  std::string text;
  char buffer[256];
  ssize_t got;
  while ((got = read(failures, buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(failures);
  return text;
}

// In a forked child: becomes the program of argv, or writes why not to
// `failures` and ends.
[[noreturn]] void ExecOrTell(char* const* argv, char* const* environment, int failures) {
  // With an environment the program gets exactly those entries (execvpe searches PATH for a bare
  // name, execve takes a path); without one it keeps the inherited environment. The exec only
  // returns on failure, so errno then holds the exec's error.
  if (environment != nullptr && strchr(argv[0], '/') == nullptr) execvpe(argv[0], argv, environment);
  else if (environment != nullptr) execve(argv[0], argv, environment);
  else if (strchr(argv[0], '/') != nullptr) execv(argv[0], argv);
  else execvp(argv[0], argv);
  dprintf(failures, "cannot start %s: %s", argv[0], strerror(errno));
  // 127 is the usual status for a command that could not be run.
  _exit(127);
}

bool StartSimulator(TSimulator* simulator, std::string* problem) {
  int ready[2], failures[2];
  // Both pipes are close-on-exec: the simulator keeps the ready pipe only through its dup2 copy on
  // descriptor 3, and the failures pipe closes on a successful exec.
  if (pipe2(ready, O_CLOEXEC) != 0) return false;
  if (pipe2(failures, O_CLOEXEC) != 0) {
    close(ready[0]);
    close(ready[1]);
    return false;
  }
  std::vector<std::string> words = simulator->words;
  // The simulator writes its ready line to descriptor 3, which dup2 makes the write end of the
  // ready pipe.
  words.push_back("--ready-fd");
  words.push_back("3");
  std::vector<char*> argv;
  // argv points into the local copy words, which lives until the fork and the exec are done.
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  // Taken before the fork so that the child can compare it with getppid once its death signal is
  // set.
  pid_t parent = getpid();
  simulator->pid = fork();
  if (simulator->pid == 0) {
    // The kernel sends SIGTERM to the simulator when the supervisor dies. The getppid check covers
    // a supervisor that died before the setting took effect, since the child has then already been
    // reparented.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);  // the supervisor is gone already
    int in = open("/dev/null", O_RDONLY);
    int out = open(simulator->log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard input from /dev/null, output and errors to the log below the root; 126 marks a
    // failure here, before any exec.
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || dup2(ready[1], 3) < 0)
      _exit(126);
    sigset_t none;
    sigemptyset(&none);
    // The supervisor's signal mask would survive the exec, so the simulator starts with no signal
    // blocked.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ExecOrTell(argv.data(), nullptr, failures[1]);
  }
  // The parent closes its write ends: the ready read end must see end of file when the simulator
  // dies, and ReadStartFailure depends on the same.
  close(ready[1]);
  close(failures[1]);
  // Stored even when the fork failed, so that the caller closes it in every case.
  simulator->ready = ready[0];
  if (simulator->pid < 0) {
    close(failures[0]);
    return false;
  }
  *problem = ReadStartFailure(failures[0]);
  if (problem->empty()) return true;
  // A failed exec: the child is reaped and its pid reset, so StopSimulators passes it over.
  waitpid(simulator->pid, nullptr, 0);
  simulator->pid = -1;
  return false;
}

// SIGTERM goes to every simulator first so that they stop together; each is then waited for
// against one shared deadline, after which whatever is left gets SIGKILL. ECHILD means the process
// was already reaped.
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

// Set by SIGTERM or SIGINT in the supervisor; the serve loop checks it each time poll returns.
volatile sig_atomic_t gSupervisorStop = 0;
void OnSupervisorStop(int) { gSupervisorStop = 1; }

// The process whose fixture lives: the runtime of a process points at one
// device root, so one fixture at a time (a forked child may have its own).
std::mutex gLiveMutex;
// 0 when no fixture lives. Comparing it with getpid lets a forked child, which inherits the value,
// still make a fixture of its own.
pid_t gLivePid = 0;

// What the demo's root holds, with the profile's property files and model
// data file, in a new temporary directory; "" with *problem when it cannot
// be made. (A card the profile has not is taken out once the device
// serves, so that it can be put back.)
std::string MakeRoot(const TDeviceProfile& profile, std::string* problem) {
  // The root goes under TMPDIR, or /tmp when TMPDIR is unset or empty; mkdtemp replaces the X's
  // with a unique suffix and creates the directory with mode 0700.
  const char* tmp = getenv("TMPDIR");
  std::string root = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/varnix-device-XXXXXX";
  if (mkdtemp(&root[0]) == nullptr) {
    *problem = std::string("cannot make a device root: ") + strerror(errno);
    return "";
  }
  // mkdir makes one level at a time, so parents come before their children in this list; failures
  // are ignored.
  for (const char* directory : {"/var", "/var/run", "/mnt", "/mnt/flash", "/mnt/flash/sysfile", "/mnt/sdcard",
                                "/mnt/sdcard/Simcity", "/mnt/sdcard/voices", "/proc", "/proc/morvantis", "/etc", "/bin"})
    mkdir((root + directory).c_str(), 0755);
  auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
  // Each property file holds its value and a line feed, with flags as "1" or "0", so a profile
  // without a gyro gets "0\n" in proc/morvantis/gyro. sdcard is always "1": the card starts in,
  // and Start takes it out afterwards when the profile has none.
  const std::pair<const char*, std::string> properties[] = {
      {"modelid", std::to_string(profile.modelId)}, {"modelname", profile.modelName},
      {"shortname", profile.shortName},             {"handsfree", flag(profile.handsfree)},
      {"lightsensor", flag(profile.lightSensor)},   {"harddisk", flag(profile.hardDisk)},
      {"sdcard", "1"},                              {"gyro", flag(profile.gyro)}};
  for (const auto& property : properties) WriteFile(root + "/proc/morvantis/" + property.first, property.second + "\n");
  // The model data file exists only when the profile asks for it.
  if (profile.modelDataFile) WriteFile(root + "/mnt/sdcard/qx740.dat", "QX 740 model data\n");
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
  // Closes 3..low-1, low+1..high-1 and high+1 up to the top, keeping 0 to 2 and both pipes:
  // keeping 7 and 4 closes 3, 5 and 6, and 8 upwards. close_range is tried first; where it fails,
  // each number is closed in turn up to 65535. An empty range such as 5..4 returns at the first
  // check.
  int low = keep < alsoKeep ? keep : alsoKeep;
  int high = keep < alsoKeep ? alsoKeep : keep;
  auto closeFrom = [](unsigned first, unsigned last) {
    if (first > last) return;
    if (close_range(first, last, 0) == 0) return;
    for (unsigned fd = first; fd <= last && fd < 65536; ++fd) close(static_cast<int>(fd));
  };
  closeFrom(3, static_cast<unsigned>(low) - 1);
  closeFrom(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1);
  // ~0u, the highest number close_range accepts, ends the last range.
  closeFrom(static_cast<unsigned>(high) + 1, ~0u);
}

// The applications a supervisor started for the test process, each in a
// process group of its own, and how it serves the test process: requests
// ("start", "signal") come as packets on the command socket, each answered
// by one packet, and "ended PID STATUS MICROSECONDS" is sent whenever an
// application ends. The socket's end (the fixture went, or the test process
// ended however it ended) ends them all.
const int KApplicationGraceMs = 1000;  // at the end: SIGTERM, then SIGKILL
// The size of the receive buffer: a whole start request, with all its words and environment, has
// to fit in one packet of at most this many bytes.
const size_t KMaxRequestBytes = 1 << 20;

// The write end of the self-pipe, -1 until ServeTheTestProcess sets it. The handler only writes
// one byte, which a signal handler may do, and that byte wakes the serve loop's poll.
int gChildEnded = -1;  // written to on SIGCHLD
void OnChildEnded(int) {
  // errno is saved and restored because the handler can interrupt code that is about to read
  // errno. The write's result is ignored: a full pipe, being non-blocking, already holds a wakeup.
  int saved = errno;
  char byte = 0;
  if (write(gChildEnded, &byte, 1) < 0) {
  }
  errno = saved;
}

int64_t MonotonicMicroseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // For example, 12 s and 345678901 ns give 12345678 µs.
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE; the result is ignored.
void SendPacket(int socket, const std::string& text) { send(socket, text.data(), text.size(), MSG_NOSIGNAL); }

// A start request: "start", the working directory, the number of words,
// the words, then the environment, each ended by a zero byte; standard
// output and error come as descriptors. Answers "started PID" or "fail WHY".
std::string StartApplication(const std::vector<std::string>& parts, const std::vector<int>& descriptors,
                             std::vector<pid_t>* applications) {
  // parts[0] is "start", parts[1] the working directory and parts[2] the word count. {"start", "",
  // "2", "./app", "60", "A=1"} gives the words {"./app", "60"} and the environment {"A=1"}. A
  // count that is no number parses as 0 and is refused.
  size_t count = parts.size() > 2 ? strtoul(parts[2].c_str(), nullptr, 10) : 0;
  // The request carries exactly two descriptors: standard output first, then standard error.
  if (descriptors.size() != 2 || count == 0 || parts.size() < 3 + count) return "fail a malformed start request";
  std::vector<std::string> words(parts.begin() + 3, parts.begin() + 3 + static_cast<long>(count));
  std::vector<std::string> environment(parts.begin() + 3 + static_cast<long>(count), parts.end());
  std::vector<char*> argv, envp;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  for (std::string& entry : environment) envp.push_back(&entry[0]);
  envp.push_back(nullptr);
  int failures[2];
  if (pipe2(failures, O_CLOEXEC) != 0) return std::string("fail pipe: ") + strerror(errno);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Its own process group, so StopApplications can signal -pid and reach whatever the
    // application starts. A SIGKILL death signal ends the application if the supervisor dies.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(descriptors[0], 1) < 0 || dup2(descriptors[1], 2) < 0) _exit(126);
    // A chdir failure goes through the failures pipe, so the requester gets "fail cannot enter
    // DIR: REASON".
    if (!parts[1].empty() && chdir(parts[1].c_str()) != 0) {
      dprintf(failures[1], "cannot enter %s: %s", parts[1].c_str(), strerror(errno));
      _exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The supervisor ignores SIGPIPE, and an ignored signal stays ignored across exec; resetting
    // these four gives the program their default dispositions.
    for (int signalNumber : {SIGPIPE, SIGTERM, SIGINT, SIGCHLD}) signal(signalNumber, SIG_DFL);
    ExecOrTell(argv.data(), envp.data(), failures[1]);
  }
  close(failures[1]);
  if (pid < 0) {
    close(failures[0]);
    return std::string("fail fork: ") + strerror(errno);
  }
  setpgid(pid, pid);  // also here: a signal to its group may come before the child ran
  std::string failure = ReadStartFailure(failures[0]);
  if (!failure.empty()) {
    // Reaped at once, so a program that never ran leaves no zombie and is never entered in
    // applications.
    waitpid(pid, nullptr, 0);
    return "fail " + failure;
  }
  // Only pids recorded here can be signalled, and only they are reported or stopped.
  applications->push_back(pid);
  return "started " + std::to_string(pid);
}

// Tells the test process of every application that ended.
void ReapApplications(std::vector<pid_t>* applications, int commands) {
  // Waits with WNOHANG on each recorded pid, so a single wakeup reaps every application that has
  // ended by then; it sends the raw wait status and the time of reaping. i advances only when
  // nothing was erased at it.
  for (size_t i = 0; i < applications->size();) {
    int status = 0;
    pid_t ended = waitpid((*applications)[i], &status, WNOHANG);
    if (ended == (*applications)[i]) {
      SendPacket(commands, "ended " + std::to_string(ended) + " " + std::to_string(status) + " " +
                               std::to_string(MonotonicMicroseconds()));
      applications->erase(applications->begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
}

// Ends every application and what it started in its group: SIGTERM, and
// SIGKILL to what is left after the grace.
void StopApplications(std::vector<pid_t>* applications) {
  // A negative pid sends to the whole process group.
  for (pid_t pid : *applications) kill(-pid, SIGTERM);
  auto deadline = TClock::now() + std::chrono::milliseconds(KApplicationGraceMs);
  for (pid_t pid : *applications) {
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
      if (TClock::now() >= deadline) {
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        break;
      }
      struct timespec pause = {0, 5 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    // After the leader is reaped, SIGKILL goes to its group once more to end any children it left.
    kill(-pid, SIGKILL);  // what the application started and left
  }
  applications->clear();
}

// One packet and the descriptors it carries; false at the socket's end.
bool ReceivePacket(int socket, std::vector<char>* buffer, std::vector<std::string>* parts, std::vector<int>* descriptors) {
  // The control buffer has room for four descriptors. MSG_CMSG_CLOEXEC marks the received ones
  // close-on-exec, so a started program gets them only as the dup2 copies on 1 and 2.
  char control[CMSG_SPACE(4 * sizeof(int))];
  struct iovec data = {buffer->data(), buffer->size()};
  struct msghdr message;
  memset(&message, 0, sizeof message);
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  do got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  for (struct cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const int* received = reinterpret_cast<const int*>(CMSG_DATA(header));
    // When several SCM_RIGHTS headers come, the last one's descriptors are kept.
    descriptors->assign(received, received + count);
  }
  parts->clear();
  std::string text(buffer->data(), static_cast<size_t>(got));
  // Splits at zero bytes; the <= makes the end of the text close a part as well, so "start\0dir"
  // gives {"start", "dir"} and parts always has at least one element for parts[0].
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    parts->push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

// The self-pipe is non-blocking, so the handler never blocks and the drain loop stops once it is
// empty. When pipe2 fails the descriptor is -1, poll ignores it, and applications are then reaped
// only at the end.
void ServeTheTestProcess(int commands) {
  int ended[2];
  if (pipe2(ended, O_CLOEXEC | O_NONBLOCK) != 0) ended[0] = ended[1] = -1;
  gChildEnded = ended[1];
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnChildEnded;
  // SA_NOCLDSTOP keeps stopped children from waking the loop; SA_RESTART resumes calls a SIGCHLD
  // interrupts where the system allows.
  action.sa_flags = SA_NOCLDSTOP | SA_RESTART;
  sigaction(SIGCHLD, &action, nullptr);
  std::vector<pid_t> applications;
  std::vector<char> buffer(KMaxRequestBytes);
  while (!gSupervisorStop) {
    struct pollfd told[2] = {{commands, POLLIN, 0}, {ended[0], POLLIN, 0}};
    // No timeout: poll returns on a request, on an ended child, on the socket's end (POLLHUP) or
    // on a signal.
    int ready = poll(told, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    // Ended children are reported before the next request is read, so an "ended" packet can come
    // before a request's answer; AskSupervisor passes over such packets.
    if (told[1].revents != 0) {
      char drained[64];
      while (read(ended[0], drained, sizeof drained) > 0) {
      }
      ReapApplications(&applications, commands);
    }
    if (told[0].revents == 0) continue;
    std::vector<std::string> parts;
    std::vector<int> descriptors;
    // On a SOCK_SEQPACKET socket a read of 0 means the test process's end is closed.
    if (!ReceivePacket(commands, &buffer, &parts, &descriptors)) break;  // the test process closed it, or ended
    if (parts[0] == "start") {
      SendPacket(commands, StartApplication(parts, descriptors, &applications));
    } else if (parts[0] == "signal" && parts.size() == 3) {
      pid_t pid = static_cast<pid_t>(atoi(parts[1].c_str()));
      bool ours = false;
      // Only pids this supervisor started and has not reaped yet can be signalled, and any other
      // pid gets ESRCH; a process of another owner that reuses an old pid is never hit.
      for (pid_t application : applications) ours = ours || application == pid;
      int error = !ours ? ESRCH : kill(pid, atoi(parts[2].c_str())) == 0 ? 0 : errno;
      SendPacket(commands, "signalled " + std::to_string(pid) + " " + std::to_string(error));
    }
    // The received descriptors are closed after each request; a started program keeps its own dup2
    // copies.
    for (int descriptor : descriptors) close(descriptor);
  }
  // The loop ends on the socket's end, on a poll error or on a stop signal, and each way leads
  // here.
  StopApplications(&applications);
}

// The supervisor: a child of the test process in a session of its own. It
// starts the simulators, tells the test process their ready lines, and
// when the test process closes its pipe (the fixture went, or the process
// crashed or was killed) it stops them and removes the root.
// The root is made here, so that it exists only while a supervisor does:
// the test process may be killed at any moment and leave nothing.
[[noreturn]] void Supervise(std::vector<TSimulator> simulators, const TDeviceProfile& profile, int commands, int status,
                           int readyTimeoutMs) {
  // setsid puts the supervisor in a session of its own, so signals meant for the test process's
  // group, such as a terminal's Ctrl-C, do not reach it; it learns of the test process's end only
  // from the socket.
  setsid();
  CloseInheritedDescriptors(commands, status);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnSupervisorStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // SIGPIPE is ignored so that writing to a test process that is gone fails with EPIPE instead of
  // ending the supervisor before it stops everything and removes the root.
  signal(SIGPIPE, SIG_IGN);
  std::string problem;
  std::string root = MakeRoot(profile, &problem);
  if (root.empty()) {
    WriteAll(status, "fail " + problem + "\n");
    _exit(1);
  }
  // Set before any simulator starts, so that each inherits it.
  setenv("VARNIX_ROOT", root.c_str(), 1);
  // The status pipe carries "root PATH" or "fail WHY" first, then one "NAME READYLINE" per
  // simulator, or a "fail" line at the first one that fails; Start reads them in that order.
  WriteAll(status, "root " + root + "\n");
  // One deadline for all the simulators together, not one for each.
  auto deadline = TClock::now() + std::chrono::milliseconds(readyTimeoutMs);
  for (TSimulator& simulator : simulators) {
    // Log paths are relative to the root until here.
    simulator.log = root + simulator.log;
    std::string line, pending, failure;
    // ReadLine blocks until the ready line comes, the deadline passes, or the pipe reaches end of
    // file because the simulator ended.
    if (StartSimulator(&simulator, &failure)) line = ReadLine(simulator.ready, deadline, &pending);
    if (simulator.ready >= 0) close(simulator.ready);
    if (!failure.empty()) {
      WriteAll(status, "fail " + simulator.name + ": " + failure + "\n");
      break;
    }
    if (line.empty()) {
      std::string log = ReadFile(simulator.log);
      // A line that is still "" before the deadline means the ready pipe closed, so the simulator
      // ended; otherwise the deadline passed. The first line of its log is added to the message.
      std::string what = TClock::now() < deadline ? " ended before it was ready"
                                                  : " did not get ready within " + std::to_string(readyTimeoutMs) + " ms";
      WriteAll(status, "fail " + simulator.name + what + (log.empty() ? "" : ": " + log.substr(0, log.find('\n'))) + "\n");
      break;
    }
    WriteAll(status, simulator.name + " " + line + "\n");
  }
  // Closing the status pipe tells Start that no more lines come. After a failure the remaining
  // simulators are never started, but the supervisor still serves until the socket closes.
  close(status);
  ServeTheTestProcess(commands);
  // The order is applications first, then simulators, then the root.
  StopSimulators(&simulators);
  RemoveTree(root);
  _exit(0);
}

// options.binDir comes first, then VARNIX_TESTING_BIN_DIR, else the bare name, which execvp looks
// for on the path. An empty binDir and "/opt/kit/bin" in the environment give
// "/opt/kit/bin/varnix-navsim".
std::string ProgramPath(const TDeviceOptions& options, const std::string& name) {
  std::string directory = options.binDir;
  const char* fromEnvironment = getenv("VARNIX_TESTING_BIN_DIR");
  if (directory.empty() && fromEnvironment != nullptr) directory = fromEnvironment;
  return directory.empty() ? name : directory + "/" + name;
}

// Numbers are written the way the control protocol writes them.
std::string Number(double value) { return sim::ControlNumber(value); }

}  // namespace

// A refused fixture keeps owner_ false, so its destructor does nothing, and root_ stays empty, so
// Control answers "no device" with problem_.
CDeviceFixture::CDeviceFixture(const TDeviceOptions& options)
    : profile_(options.profile), controlTimeoutMs_(options.controlTimeoutMs) {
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
  // The previous VARNIX_ROOT is saved for the destructor to put back.
  const char* previous = getenv("VARNIX_ROOT");
  hadRoot_ = previous != nullptr;
  if (hadRoot_) previousRoot_ = previous;
  Start(options);
}

CDeviceFixture::~CDeviceFixture() {
  if (!owner_) return;  // refused: it has nothing, and touches nothing
  StopAll();
  // A null host root when there was no previous one.
  SetHostRoot(hadRoot_ ? previousRoot_.c_str() : nullptr);
  if (hadRoot_) setenv("VARNIX_ROOT", previousRoot_.c_str(), 1);
  else unsetenv("VARNIX_ROOT");
  // gLivePid is cleared last, once the device is gone and the environment is restored.
  std::lock_guard<std::mutex> hold(gLiveMutex);
  gLivePid = 0;
}

void CDeviceFixture::Start(const TDeviceOptions& options) {
  // varnix-navsim always comes first, then varnix-launcherd and varnix-positiond when asked for;
  // ready lines are told apart by the program name each one carries, not by their order.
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
  if (options.positions) {
    simulators.emplace_back();
    simulators.back().name = "varnix-positiond";
    simulators.back().words = {ProgramPath(options, "varnix-positiond")};
    simulators.back().log = "/positiond.log";
  }
  int commands[2], status[2];
  // SOCK_SEQPACKET keeps each request and answer one packet and carries descriptors; close-on-exec
  // keeps both ends out of programs started later.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, commands) != 0 || pipe2(status, O_CLOEXEC) != 0) {
    problem_ = std::string("socketpair: ") + strerror(errno);
    return;
  }
  // Flushed before the fork so nothing buffered is copied into the supervisor.
  fflush(stdout);
  fflush(stderr);
  pid_t supervisor = fork();
  // The child closes the test process's ends, so toSupervisor_ is the only test-side end of the
  // socket, and closing it, or the process dying, reaches the supervisor as the socket's end.
  if (supervisor == 0) {
    close(commands[1]);
    close(status[0]);
    Supervise(simulators, options.profile, commands[0], status[1], options.readyTimeoutMs);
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
  // Two seconds more than the supervisor's own ready deadline, which starts only after it has made
  // the root.
  auto deadline = TClock::now() + std::chrono::milliseconds(options.readyTimeoutMs + 2000);
  size_t readyCount = 0;
  std::string pending;
  std::string made = ReadLine(status[0], deadline, &pending);
  // The first line has to be "root PATH"; a "fail WHY" gives its reason, anything else a generic
  // problem.
  if (made.compare(0, 5, "root ") != 0) {
    problem_ = made.compare(0, 5, "fail ") == 0 ? made.substr(5) : "the supervisor made no device root";
    close(status[0]);
    return;
  }
  root_ = made.substr(5);
  // From here the process's runtime uses the new root; the destructor puts back the old one.
  setenv("VARNIX_ROOT", root_.c_str(), 1);
  SetHostRoot(root_.c_str());
  while (readyCount < simulators.size()) {
    std::string line = ReadLine(status[0], deadline, &pending);
    if (line.compare(0, 5, "fail ") == 0) {
      problem_ = line.substr(5);
      break;
    }
    sim::TReadyInfo info;
    // Each line is "NAME READYLINE", and the part after the first space is parsed. An empty line
    // means the deadline or the pipe's end came first.
    if (line.empty() || !sim::ParseReadyLine(line.substr(line.find(' ') + 1), &info)) {
      problem_ = "the simulators did not get ready in time";
      break;
    }
    // Matched by the program named in the ready line; any program other than these two is taken as
    // the launcher.
    if (info.program == "varnix-navsim") {
      navigatorPid_ = info.pid;
      viewUrl_ = info.view;
    } else if (info.program == "varnix-positiond") {
      positionsPid_ = info.pid;
    } else {
      launcherPid_ = info.pid;
    }
    ++readyCount;
  }
  close(status[0]);
  // A start that failed leaves ready_ false and problem_ set; the supervisor keeps running until
  // StopAll closes the socket.
  if (readyCount != simulators.size()) return;
  TAnswer answer;
  // The card and the battery are set through the running simulator. The root is made with the card
  // in, so that a later InsertCard can put it back; a negative battery leaves the battery as it
  // is.
  if (!profile_.card && !(answer = RemoveCard()).Done()) problem_ = "the profile's card stays in: " + answer.text;
  if (profile_.battery >= 0 && !(answer = SetBattery(profile_.battery, profile_.charging)).Done())
    problem_ = "the profile's battery: " + answer.text;
  // Ready only when no step before set a problem.
  ready_ = problem_.empty();
}

void CDeviceFixture::StopAll() {
  // Closing the socket is what tells the supervisor to stop; it then gets KStopGraceMs plus 5 s to
  // end before SIGKILL.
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

// PrepareControlRequest can answer by itself, with no request sent, when the words make no
// request.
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

// Starts after the last call now in the log, so earlier calls are never matched; with no readable
// state or no calls, next keeps its default.
TCallCursor CDeviceFixture::CallCursor() {
  TCallCursor cursor;
  TDeviceState state = State();
  if (state.valid && !state.calls.empty()) cursor.next = state.calls.back().number + 1;
  return cursor;
}

bool CDeviceFixture::WaitForCalls(TCallCursor* cursor, size_t count, const std::string& callName,
                                  const std::string& caller, int timeoutMs) {
  // Each pass reads the whole state and takes calls numbered from cursor->next on, until count
  // have matched. Numbers skipped add to missed: with next at 5 and calls 7 and 8 in the log,
  // missed grows by 2 and next becomes 9.
  cursor->matched.clear();
  auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    TDeviceState state = State();
    for (const TCall& call : state.calls) {
      // Once count have matched, further calls are passed over without moving next, so the next
      // wait still sees them.
      if (call.number < cursor->next || cursor->matched.size() >= count) continue;
      if (call.number > cursor->next) cursor->missed += call.number - cursor->next;  // gone from the log unseen
      cursor->next = call.number + 1;
      if (!call.withheld &&  // a withheld call is never answered
          (callName.empty() || call.name == callName) && (caller.empty() || call.caller == caller))
        cursor->matched.push_back(call);
    }
    if (cursor->matched.size() >= count) return true;
    if (TClock::now() >= deadline) return false;
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

std::string CDeviceFixture::AskSupervisor(const std::string& request, const std::vector<int>& descriptors,
                                          const std::string& answerKind) {
  // The mutex is held from sending to receiving the answer, so that answers pair with requests;
  // WaitForProgramEnd takes the same mutex.
  std::lock_guard<std::mutex> hold(supervisorMutex_);
  if (toSupervisor_ < 0) return "fail no device: " + problem_;
  char control[CMSG_SPACE(4 * sizeof(int))];
  memset(control, 0, sizeof control);
  struct iovec data = {const_cast<char*>(request.data()), request.size()};
  struct msghdr message;
  memset(&message, 0, sizeof message);
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  // The descriptors go as SCM_RIGHTS, so the supervisor receives copies of its own; the caller
  // still owns and closes these.
  if (!descriptors.empty()) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(descriptors.size() * sizeof(int));
    struct cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(descriptors.size() * sizeof(int));
    memcpy(CMSG_DATA(header), descriptors.data(), descriptors.size() * sizeof(int));
  }
  ssize_t sent;
  do sent = sendmsg(toSupervisor_, &message, MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  if (sent < 0) return std::string("fail the supervisor took no request: ") + strerror(errno);
  auto deadline = TClock::now() + std::chrono::milliseconds(controlTimeoutMs_);
  while (true) {
    // "ended" packets that come in between are recorded by ReceiveFromSupervisor and passed over
    // here; only the expected kind or "fail " returns.
    std::string packet = ReceiveFromSupervisor(deadline);
    if (packet.empty()) return "fail the supervisor did not answer";
    if (packet.compare(0, answerKind.size() + 1, answerKind + " ") == 0 || packet.compare(0, 5, "fail ") == 0)
      return packet;
  }
}

// Receives one packet per call; "" on the deadline, an error or the socket's end. Each "ended PID
// STATUS MICROSECONDS" packet is stored in ended_ before it is returned, so none is lost to a
// caller that was waiting for something else. Callers hold supervisorMutex_.
std::string CDeviceFixture::ReceiveFromSupervisor(std::chrono::steady_clock::time_point deadline) {
  while (true) {
    struct pollfd readable = {toSupervisor_, POLLIN, 0};
    int ready = poll(&readable, 1, sim::MillisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return "";
    char buffer[256];
    ssize_t got = recv(toSupervisor_, buffer, sizeof buffer - 1, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return "";
    std::string packet(buffer, static_cast<size_t>(got));
    if (packet.compare(0, 6, "ended ") == 0) {
      std::istringstream fields(packet.substr(6));
      int pid = 0, status = 0;
      long long at = 0;
      fields >> pid >> status >> at;
      ended_[pid] = TProgramEnd{status, at};
    }
    return packet;
  }
}

int CDeviceFixture::StartProgram(const std::vector<std::string>& words, const std::vector<std::string>& environment,
                                 const std::string& workingDirectory, int output, int errors, std::string* problem) {
  std::string request = "start";
  // A directory "" with words {"./app", "60"} and the environment {"A=1"} gives "start", "", "2",
  // "./app", "60", "A=1" joined by zero bytes, as StartApplication splits it.
  request += '\0' + workingDirectory + '\0' + std::to_string(words.size());
  for (const std::string& word : words) request += '\0' + word;
  for (const std::string& entry : environment) request += '\0' + entry;
  std::string answer = AskSupervisor(request, {output, errors}, "started");
  // The answer is "started PID", or "fail WHY", whose prefix is dropped.
  if (answer.compare(0, 8, "started ") == 0) return atoi(answer.c_str() + 8);
  *problem = answer.compare(0, 5, "fail ") == 0 ? answer.substr(5) : answer;
  return -1;
}

// Gives the errno of the supervisor's kill, 0 when it succeeded, or ESRCH when the pid is no
// application of the supervisor or no answer came.
int CDeviceFixture::SignalProgram(int pid, int signalNumber) {
  std::string answer = AskSupervisor("signal" + std::string(1, '\0') + std::to_string(pid) + std::string(1, '\0') +
                                         std::to_string(signalNumber),
                                     {}, "signalled");
  if (answer.compare(0, 10, "signalled ") != 0) return ESRCH;
  return atoi(answer.c_str() + answer.rfind(' ') + 1);
}

// Reads packets until this pid's end is recorded, the deadline passes or the socket is gone. An
// end recorded before, even while another request was waiting, is found at once; entries stay in
// ended_, so asking again gives the same end.
bool CDeviceFixture::WaitForProgramEnd(int pid, int timeoutMs, TProgramEnd* end) {
  std::lock_guard<std::mutex> hold(supervisorMutex_);
  auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  while (ended_.count(pid) == 0) {
    if (toSupervisor_ < 0 || ReceiveFromSupervisor(deadline).empty()) break;
  }
  auto found = ended_.find(pid);
  if (found == ended_.end()) return false;
  *end = found->second;
  return true;
}

// "" when the simulator did not answer with Done; State parses whatever comes back from here.
std::string CDeviceFixture::StateJson() {
  TAnswer answer = Control({"state"});
  return answer.Done() ? answer.text : "";
}

TDeviceState CDeviceFixture::State() { return ParseDeviceState(StateJson()); }

// Polls every 20 ms and checks at least once even with a timeout of 0; a state that cannot be read
// never meets the condition.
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
