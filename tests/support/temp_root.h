#ifndef VARNIX_TESTS_SUPPORT_TEMP_ROOT_H
#define VARNIX_TESTS_SUPPORT_TEMP_ROOT_H

#include <string>

namespace varnix {
namespace test {

// A device root of the test's own: a fresh temporary directory holding the
// device's directory tree (var/run, mnt/flash, mnt/sdcard, proc/morvantis,
// etc, bin). The process's host root points at it while the object lives,
// and VARNIX_ROOT is set for child processes. Everything is removed at the
// end.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& Path() const { return path_; }
  // Path() + devicePath, for a device path such as "/var/run/x".
  std::string operator()(const std::string& devicePath) const { return path_ + devicePath; }

  void WriteFile(const std::string& devicePath, const std::string& contents) const;
  std::string ReadFile(const std::string& devicePath) const;
  bool Exists(const std::string& devicePath) const;
  void MakeDirs(const std::string& devicePath) const;

 private:
  std::string path_;
};

// Removes a directory tree (no error if it is missing).
void RemoveTree(const std::string& path);

// TMPDIR pointed, while the object lives or until Restore, at a fresh
// directory deep enough that a directory made in it from rootTemplate
// ("varnix-test-XXXXXX", the name a TempRoot takes) is rootLength
// characters long: for roots longer than a socket's address may be. The
// directory goes when the object does.
class LongTmpdir {
 public:
  LongTmpdir(size_t rootLength, const std::string& rootTemplate);
  ~LongTmpdir();
  LongTmpdir(const LongTmpdir&) = delete;
  LongTmpdir& operator=(const LongTmpdir&) = delete;

  bool Made() const { return made_; }
  // TMPDIR as it was before.
  void Restore();

 private:
  std::string base_;
  std::string saved_;
  bool hadTmpdir_ = false;
  bool made_ = false;
  bool restored_ = false;
};

// Whether this process runs as root (permission tests then drop privileges
// in a child or are skipped with a reason).
bool RunningAsRoot();

}  // namespace test
}  // namespace varnix

#endif
