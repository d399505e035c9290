/*
 * Gives each test a private device root in a temporary directory, plus a TMPDIR long enough to
 * test long root paths. TempRoot builds the device's directory tree under a fresh directory, then
 * points the host root and VARNIX_ROOT at it. Its file helpers prefix path_ to device paths, and
 * its destructor clears both settings before deleting the tree. LongTmpdir makes a padded
 * directory, swaps TMPDIR to it until Restore or destruction, and then removes it.
 */
#include "support/temp_root.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/host_root.h"

namespace varnix {
namespace test {
namespace {

}  // namespace

// Directories that tests made unreadable (0311, 0200) are opened up first:
// without root, nothing inside them could be removed, and every run would
// leave its tree behind in /tmp.
void RemoveTree(const std::string& path) {
  struct stat info;
  // lstat does not follow symlinks, so a link is unlinked rather than descended into.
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

bool RunningAsRoot() { return geteuid() == 0; }

TempRoot::TempRoot() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/varnix-test-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // path_ must be set before this, since MakeDirs builds under it.
  for (const char* dir : {"/var/run", "/mnt/flash/sysfile", "/mnt/sdcard", "/proc/morvantis", "/etc", "/bin"})
    MakeDirs(dir);
  SetHostRoot(path_.c_str());
  setenv("VARNIX_ROOT", path_.c_str(), 1);
}

TempRoot::~TempRoot() {
  SetHostRoot(nullptr);
  unsetenv("VARNIX_ROOT");
  RemoveTree(path_);
}

void TempRoot::MakeDirs(const std::string& devicePath) const {
  std::string full = path_;
  std::stringstream parts(devicePath);
  std::string part;
  // Each prefix is made in turn; mkdir failures such as an existing directory are ignored.
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    full += "/" + part;
    mkdir(full.c_str(), 0755);
  }
}

void TempRoot::WriteFile(const std::string& devicePath, const std::string& contents) const {
  std::ofstream out(path_ + devicePath, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + devicePath);
}

std::string TempRoot::ReadFile(const std::string& devicePath) const {
  // A missing file yields an empty string rather than an error.
  std::ifstream in(path_ + devicePath, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

bool TempRoot::Exists(const std::string& devicePath) const {
  struct stat info;
  return lstat((path_ + devicePath).c_str(), &info) == 0;
}

LongTmpdir::LongTmpdir(size_t rootLength, const std::string& rootTemplate) {
  char base[] = "/tmp/varnix-long-XXXXXX";
  if (mkdtemp(base) == nullptr) return;
  base_ = base;
  // Example: base "/tmp/varnix-long-XXXXXX" (23) plus template "varnix-device-XXXXXX" (20) gives
  // fixed 45; for 159, 114 'l's make deep 138 long and the root 138+1+20 = 159.
  size_t fixed = base_.size() + 2 + rootTemplate.size();  // two "/"
  // Made() stays false here, and TMPDIR is left untouched.
  if (rootLength <= fixed) return;
  std::string deep = base_ + "/" + std::string(rootLength - fixed, 'l');
  if (mkdir(deep.c_str(), 0700) != 0) return;
  const char* previous = getenv("TMPDIR");
  hadTmpdir_ = previous != nullptr;
  if (hadTmpdir_) saved_ = previous;
  setenv("TMPDIR", deep.c_str(), 1);
  made_ = true;
}

LongTmpdir::~LongTmpdir() {
  Restore();
  if (!base_.empty()) RemoveTree(base_);
}

void LongTmpdir::Restore() {
  // Repeat calls do nothing, so the destructor may call it after the test did.
  if (!made_ || restored_) return;
  if (hadTmpdir_) setenv("TMPDIR", saved_.c_str(), 1);
  else unsetenv("TMPDIR");
  restored_ = true;
}

}  // namespace test
}  // namespace varnix
