#include "control_paths.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/host_root.h"

namespace varnix {
namespace sim {

std::string ControlDirectory() {
  CPathString path;
  return RootedPath(path, "/run/varnix-sim/");
}

std::string ControlSocketPath() { return ControlDirectory() + "navsim.sock"; }
std::string ReadyFilePath() { return ControlDirectory() + "navsim.json"; }

bool MakeControlDirectory(std::string* problem) {
  std::string directory = ControlDirectory();
  std::string run = directory.substr(0, directory.size() - std::string("varnix-sim/").size());
  for (const std::string& path : {run, directory}) {
    if (mkdir(path.c_str(), path == directory ? 0700 : 0755) != 0 && errno != EEXIST) {
      *problem = "cannot make " + path + ": " + strerror(errno);
      return false;
    }
  }
  struct stat info;
  if (lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *problem = directory + " is not a directory";
    return false;
  }
  return true;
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
