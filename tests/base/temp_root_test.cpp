// The tests' temporary device root goes away whole, also when a test made
// parts of it unreadable and the suite runs without root.
#include "support/temp_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/unprivileged.h"

namespace varnix {
namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// What a permissions test leaves: a directory that may be entered but not
// read, one that may be neither, each holding files and a subdirectory.
std::string MakeLockedRoot() {
  test::TempRoot root;
  for (const char* dir : {"/mnt/sdcard/closed/inner", "/mnt/sdcard/secret/inner"}) root.MakeDirs(dir);
  root.WriteFile("/mnt/sdcard/closed/inner/file", "x");
  root.WriteFile("/mnt/sdcard/secret/file", "y");
  chmod(root("/mnt/sdcard/closed/inner").c_str(), 0500);
  chmod(root("/mnt/sdcard/closed").c_str(), 0311);
  chmod(root("/mnt/sdcard/secret").c_str(), 0200);
  return root.Path();
}

TEST(TempRoot, IsRemovedWholeWithPartsMadeUnreadable) {
  std::string path = MakeLockedRoot();
  EXPECT_FALSE(Exists(path)) << path;
}

TEST(TempRoot, IsRemovedWholeByAnUnprivilegedRun) {
  test::TUnprivilegedRun run = test::RunUnprivileged([] {
    std::string path = MakeLockedRoot();
    return std::vector<int>{Exists(path) ? 1 : 0, path.rfind("/varnix-test-") != std::string::npos ? 1 : 0};
  });
  if (run.cannotDrop) GTEST_SKIP() << run.reason;
  ASSERT_TRUE(run.ran) << run.reason;
  EXPECT_EQ(run.values, (std::vector<int>{0, 1}));
}

}  // namespace
}  // namespace varnix
