/*
 * Sets up a scratch device root with the directories the runtime looks for, starts a navigation
 * server in it as a child process, and tears both down again; a helper names a directory's file
 * system type. The constructor points this process at the root before forking, so the child
 * inherits VARNIX_ROOT. The destructor stops and reaps the child before removing the tree.
 */
#include "support/server_process.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/magic.h>

#include "base/host_root.h"
#include "support/bench_support.h"

namespace varnix {
namespace bench {

const char KRoundTripCall[] = "GetCurrentPositionV01";
const char KServerName[] = "VarnixNavigationServer";
const char KNavsimServer[] = "varnix-navsim";
const char KPlainServer[] = "varnix_bench_plain_server";

namespace {

std::string MakeRoot(const std::string& base) {
  const char* tmp = getenv("TMPDIR");
  // An empty base falls back to TMPDIR, and an unset or empty TMPDIR falls back to /tmp.
  std::string parent = !base.empty() ? base : (tmp != nullptr && *tmp != 0 ? tmp : "/tmp");
  std::string pattern = parent + "/varnix-bench-device-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) Fail("mkdtemp " + pattern);
  // Results of mkdir are ignored; a directory that could not be made shows up only when something
  // uses it.
  for (const char* dir : {"/var", "/var/run", "/mnt", "/mnt/flash", "/mnt/sdcard", "/proc", "/proc/morvantis", "/etc",
                          "/bin"})
    mkdir((pattern + dir).c_str(), 0755);
  return pattern;
}

}  // namespace

std::string FileSystemType(const std::string& directory) {
  struct statfs info;
  // Gives "unknown" when statfs fails, and "other" for any type not listed.
  if (statfs(directory.c_str(), &info) != 0) return "unknown";
  switch (static_cast<unsigned long>(info.f_type)) {
    case TMPFS_MAGIC: return "tmpfs";
    case EXT4_SUPER_MAGIC: return "ext4";
    case BTRFS_SUPER_MAGIC: return "btrfs";
    case XFS_SUPER_MAGIC: return "xfs";
    case OVERLAYFS_SUPER_MAGIC: return "overlay";
    default: return "other";
  }
}

CServerProcess::CServerProcess(const std::string& server, const std::string& base) : root_(MakeRoot(base)), pid_(-1) {
  UseRoot();
  std::string program = ProgramDir() + "/" + server;
  if (access(program.c_str(), X_OK) != 0) Fail(program + " is not there");
  std::string runDirectory = RunDirectory();
  pid_ = fork();
  if (pid_ < 0) Fail("fork");
  if (pid_ == 0) {
    // The server's own lines would mix with the benchmark's report.
    freopen("/dev/null", "w", stdout);
    // Only the plain server takes the run directory as an argument.
    if (server == KPlainServer)
      execl(program.c_str(), program.c_str(), runDirectory.c_str(), static_cast<char*>(nullptr));
    else
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl failed; _exit keeps the child from going on into the parent's code.
    _exit(127);
  }
}

void CServerProcess::UseRoot() const {
  setenv("VARNIX_ROOT", root_.c_str(), 1);
  SetHostRoot(root_.c_str());
}

CServerProcess::~CServerProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waiting reaps the child, so the tree is removed only after the server has gone.
    waitpid(pid_, nullptr, 0);
  }
  RemoveTree(root_);
}

}  // namespace bench
}  // namespace varnix
