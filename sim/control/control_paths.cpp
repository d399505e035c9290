/*
 * Finds the simulator's control directory under the rooted run directory and opens it by
 * descriptor, after checking its owner and mode. An owner creates the directory and demands that
 * it be private; a user only demands that no one else can write to it. SocketAddress reaches the
 * socket through the kept descriptor by way of /proc/self/fd, so the name is resolved inside the
 * directory that was checked. WriteFileWhole and WriteFileWholeAt replace a file in one step, by
 * writing a temporary name and renaming it.
 */
#include "control_paths.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/host_root.h"

namespace varnix {
namespace sim {

const char KControlSocketName[] = "navsim.sock";
const char KReadyFileName[] = "navsim.json";

std::string ControlDirectory() {
  CPathString path;
  return RootedPath(path, "/run/varnix-sim/");
}

std::string ControlSocketPath() { return ControlDirectory() + KControlSocketName; }
std::string ReadyFilePath() { return ControlDirectory() + KReadyFileName; }

CControlDirectory::~CControlDirectory() {
  if (fd_ >= 0) close(fd_);
}

bool CControlDirectory::OpenOwn(std::string* problem) { return Open(true, problem); }
bool CControlDirectory::OpenToUse(std::string* problem) { return Open(false, problem); }

bool CControlDirectory::Open(bool own, std::string* problem) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  std::string directory = ControlDirectory();
  // Cuts the trailing "varnix-sim/" off to get the parent directory, which is opened first so that
  // the last step can be taken with openat.
  std::string run = directory.substr(0, directory.size() - std::string("varnix-sim/").size());
  if (own && mkdir(run.c_str(), 0755) != 0 && errno != EEXIST) {
    *problem = "cannot make " + run + ": " + strerror(errno);
    return false;
  }
  int above = open(run.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (above < 0) {
    *problem = "cannot open " + run + ": " + strerror(errno);
    return false;
  }
  // EEXIST is accepted: an existing directory is judged by the owner and mode checks below
  // instead.
  if (own && mkdirat(above, "varnix-sim", 0700) != 0 && errno != EEXIST) {
    *problem = "cannot make " + directory + ": " + strerror(errno);
    close(above);
    return false;
  }
  // O_NOFOLLOW refuses a symbolic link as the last step. errno is saved before close(above) can
  // change it, since the message depends on it.
  int fd = openat(above, "varnix-sim", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int error = errno;
  close(above);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    *problem = directory + (error == ELOOP || error == ENOTDIR ? " is a link or no directory: not used"
                                                               : ": " + std::string(strerror(error)));
    if (fd >= 0) close(fd);
    return false;
  }
  char mode[8];
  snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  // For an owner, a mode of 0755 fails with "mode 0755"; for a user, only group or other write
  // bits (022) fail.
  if (own && info.st_uid != geteuid()) *problem = directory + " belongs to another user: not used";
  else if (own && (info.st_mode & 077) != 0) *problem = directory + " is open to other users (mode " + mode + "): not used";
  else if (!own && (info.st_mode & 022) != 0) *problem = directory + " may be written by other users (mode " + mode + "): not used";
  else {
    fd_ = fd;
    return true;
  }
  close(fd);
  return false;
}

// The /proc/self/fd path stays short wherever the root lies, so it fits sun_path, and it leads
// only to the directory that Open checked.
bool CControlDirectory::SocketAddress(const char* name, struct sockaddr_un* address, std::string* problem) const {
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  std::string through = "/proc/self/fd/" + std::to_string(fd_);
  std::string path = through + "/" + name;
  // Without /proc the path itself, where it fits.
  if (access(through.c_str(), F_OK) != 0) path = ControlDirectory() + name;
  if (path.size() >= sizeof address->sun_path) {
    *problem = "the control socket's path " + path + " is longer than a socket's path may be (and /proc is missing)";
    return false;
  }
  memcpy(address->sun_path, path.c_str(), path.size());
  return true;
}

bool MakeControlDirectory(std::string* problem) {
  CControlDirectory directory;
  return directory.OpenOwn(problem);
}

bool WriteFileWholeAt(int directory, const char* name, const std::string& text, const std::string& shown,
                      std::string* problem) {
  // The pid in the temporary name keeps two processes from writing the same file. rename then
  // swaps the whole text in at once, so a reader sees the old file or the new one, never a part.
  std::string fresh = std::string(name) + ".new." + std::to_string(getpid());
  int fd = openat(directory, fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  bool good = fd >= 0;
  if (good) good = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // A failing close counts as a failed write, so the file is not renamed into place.
  if (fd >= 0 && close(fd) != 0) good = false;
  if (good) good = renameat(directory, fresh.c_str(), directory, name) == 0;
  if (!good) {
    *problem = "cannot write " + shown + ": " + strerror(errno);
    unlinkat(directory, fresh.c_str(), 0);
  }
  return good;
}

bool WriteFileWhole(const std::string& path, const std::string& text, std::string* problem) {
  std::string fresh = path + ".new." + std::to_string(getpid());
  int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  bool good = fd >= 0;
  if (good) good = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0 && close(fd) != 0) good = false;
  if (good) good = rename(fresh.c_str(), path.c_str()) == 0;
  if (!good) {
    *problem = "cannot write " + path + ": " + strerror(errno);
    unlink(fresh.c_str());
  }
  return good;
}

}  // namespace sim
}  // namespace varnix
