/*
 * Keeps the processes the launcher starts in one table keyed by pid and answers its requests for
 * them. Launch resolves and spawns a program and enters it as running; Reap collects ended
 * children without blocking, and Ended records each one's wait status. Wait4 hands that status out
 * once and forgets the entry, while ended entries never asked about wait in the unreported queue
 * and are dropped oldest first beyond KMaxUnreported. StopAll ends whatever still runs, first with
 * SIGTERM and then with SIGKILL, and reaps it.
 */
#include "children.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <vector>

#include "log.h"

extern char** environ;

namespace varnix {
namespace launcherd {
namespace {

// A normal exit with code 3 gives "exit 3"; death by signal 9 gives "signal 9".
std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// A child starts with no blocked signals and the default action for the
// signals the launcher handles or ignores itself, in a process group of its
// own, reading nothing. It gets standard input, output and error and no
// other descriptor: neither the launcher's own (all close-on-exec) nor any
// the launcher was started with.
struct TSpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;

  explicit TSpawnSetup(int outputFd) {
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so a child never reads the launcher's input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outputFd >= 0) {
      // Output and error both go to outputFd when one is given; otherwise the child keeps the
      // launcher's own 1 and 2.
      posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
      posix_spawn_file_actions_adddup2(&actions, outputFd, 2);
    }
    // Every descriptor from 3 up is closed in the child, including any inherited without
    // close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Ignored dispositions survive an exec, so these are reset explicitly, along with the signal
    // mask emptied below.
    for (int s : {SIGCHLD, SIGINT, SIGTERM, SIGPIPE, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Group 0 puts each child in a new group of its own, which lets SignalAll reach the child's
    // descendants with a negative pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~TSpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

CChildren::CChildren(int output, const std::string& root) : outputFd(output), hostRoot(root) {}

namespace {

// A regular file that may be executed: 0, or why not.
int CheckProgram(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return errno;
  // A directory or other non-regular file is refused with EACCES, the error an exec of it would
  // give.
  if (!S_ISREG(info.st_mode)) return EACCES;
  return access(path.c_str(), X_OK) == 0 ? 0 : errno;
}

}  // namespace

int CChildren::ResolveProgram(const std::string& program, std::string* path) const {
  // A name with '/' is never looked up in PATH; an absolute one is tried below the host root
  // first, and when that copy is missing or not executable the name is used as given and its own
  // error returned.
  if (program.find('/') != std::string::npos) {
    if (!hostRoot.empty() && program[0] == '/' && CheckProgram(hostRoot + program) == 0) {
      *path = hostRoot + program;
      return 0;
    }
    *path = program;
    return CheckProgram(program);
  }
  const char* search = getenv("PATH");
  std::stringstream directories(search != nullptr && *search != 0 ? search : "/usr/bin:/bin");
  int error = ENOENT;
  for (std::string directory; std::getline(directories, directory, ':');) {
    // An empty PATH entry stands for the current directory.
    std::string candidate = (directory.empty() ? "." : directory) + "/" + program;
    int problem = CheckProgram(candidate);
    if (problem == 0) {
      *path = candidate;
      return 0;
    }
    // ENOENT is kept only while no candidate exists; otherwise the last other error, such as
    // EACCES, is returned, so a program found but unusable is reported as such.
    if (problem != ENOENT) error = problem;
  }
  return error;
}

std::string CChildren::Launch(const TRequest& request) {
  if (RunningCount() >= KMaxRunning) {
    Log("refused to start [%s]: %zu processes run already", Printable(request.command).c_str(), RunningCount());
    return "ERR too many processes";
  }
  // The program is looked for and checked here rather than left to the
  // exec: whether a failed exec comes back from posix_spawn depends on the
  // C library (and on an emulator running the launcher).
  std::string path;
  int error = ResolveProgram(request.words[0], &path);
  pid_t pid = 0;
  if (error == 0) {
    std::vector<char*> argv;
    // The pointers refer into request.words, which outlive the posix_spawn call.
    for (const std::string& word : request.words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    TSpawnSetup setup(outputFd);
    // posix_spawn returns an error number instead of setting errno, so it shares error with
    // ResolveProgram.
    error = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  }
  if (error != 0) {
    Log("cannot start [%s]: %s", Printable(request.command).c_str(), strerror(error));
    return std::string("ERR cannot start: ") + strerror(error);
  }
  TChild child;
  child.command = request.command;
  children[pid] = child;
  Log("started pid %d: %s", static_cast<int>(pid), Printable(request.command).c_str());
  return "PID " + std::to_string(pid);
}

std::string CChildren::Wait4(int32_t pid) {
  auto found = children.find(pid);
  if (found == children.end()) return "ERR unknown pid " + std::to_string(pid);
  // A running process is answered "0 0" and stays in the table, so the client can ask again.
  if (found->second.running) return "0 0";
  std::string answer = std::to_string(pid) + " " + std::to_string(found->second.status);
  children.erase(found);
  // Dropped from unreported too, so that queue holds only ended children still waiting for WAIT4.
  unreported.erase(std::remove(unreported.begin(), unreported.end(), pid), unreported.end());
  return answer;
}

std::string CChildren::Kill(int32_t pid) {
  auto found = children.find(pid);
  if (found == children.end()) return "ERR unknown pid " + std::to_string(pid);
  // An ended child is reaped already: its pid may belong to someone else.
  if (!found->second.running) return "-1";
  // Unlike SignalAll, KILL signals the process alone, not its group.
  if (kill(pid, SIGTERM) != 0) {
    Log("cannot signal pid %d: %s", static_cast<int>(pid), strerror(errno));
    return "-1";
  }
  Log("sent SIGTERM to pid %d", static_cast<int>(pid));
  return "0";
}

void CChildren::Reap() {
  // WNOHANG takes every child that has already ended and returns at once when none has, so several
  // endings behind one wake-up are all collected.
  int status = 0;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) Ended(pid, status);
}

void CChildren::Ended(pid_t pid, int status) {
  auto found = children.find(pid);
  // Unknown pids and entries already marked ended are ignored, so one ending is never logged or
  // queued twice.
  if (found == children.end() || !found->second.running) return;
  found->second.running = false;
  found->second.status = status;
  Log("pid %d ended (%s): %s", static_cast<int>(pid), DescribeStatus(status).c_str(),
      Printable(found->second.command).c_str());
  unreported.push_back(pid);
  // Each ending beyond KMaxUnreported removes the oldest unasked entry, after which WAIT4 for it
  // answers unknown pid; the running check spares a new child that was given the same pid.
  while (unreported.size() > KMaxUnreported) {
    auto oldest = children.find(unreported.front());
    if (oldest != children.end() && !oldest->second.running) children.erase(oldest);
    unreported.pop_front();
  }
}

size_t CChildren::RunningCount() const {
  size_t n = 0;
  for (const auto& entry : children) n += entry.second.running ? 1 : 0;
  return n;
}

void CChildren::SignalAll(int signal) {
  for (const auto& entry : children) {
    if (!entry.second.running) continue;
    // A negative pid signals the child's whole group, reaching its own children; if that fails,
    // the child alone is signalled.
    if (kill(-entry.first, signal) != 0) kill(entry.first, signal);  // it left its group
  }
}

void CChildren::StopAll(int wakeFd, int graceMs) {
  Reap();
  if (RunningCount() == 0) return;
  Log("terminating %zu running processes", RunningCount());
  SignalAll(SIGTERM);
  // The grace time counts from the SIGTERM, not from each wake-up.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  while (RunningCount() > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    struct pollfd wake = {wakeFd, POLLIN, 0};
    // A wake-up empties wakeFd before reaping, so a descriptor that stays readable does not make
    // poll return at once on every turn.
    if (poll(&wake, 1, static_cast<int>(left.count())) > 0) {
      struct signalfd_siginfo drained[8];
      while (read(wakeFd, drained, sizeof drained) > 0) {
      }
    }
    Reap();
  }
  if (RunningCount() == 0) return;
  Log("killing %zu processes that did not end", RunningCount());
  SignalAll(SIGKILL);
  std::vector<pid_t> left;
  for (const auto& entry : children)
    if (entry.second.running) left.push_back(entry.first);
  for (pid_t pid : left) {
    int status = 0;
    // A blocking wait after SIGKILL, repeated when a signal interrupts it; each survivor is then
    // recorded through Ended like any other ending.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Ended(pid, status);
  }
}

}  // namespace launcherd
}  // namespace varnix
