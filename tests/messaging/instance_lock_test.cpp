// The one-instance lock: its file lies in the run-time directory whatever
// name it is given, and only its holder keeps it (not the programs the
// holder starts).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "messaging/endpoint.h"
#include "support/child_process.h"
#include "support/temp_root.h"
#include "support/wait.h"

namespace varnix {
namespace {

// Every file and directory below the root, as paths from it.
void ListTree(const std::string& base, const std::string& relative, std::vector<std::string>* out) {
  std::string path = base + relative;
  DIR* directory = opendir(path.c_str());
  if (directory == nullptr) return;
  while (struct dirent* entry = readdir(directory)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    out->push_back(relative + "/" + name);
    ListTree(base, relative + "/" + name, out);
  }
  closedir(directory);
}

class InstanceLock : public ::testing::Test {
 protected:
  std::vector<std::string> Tree() const {
    std::vector<std::string> tree;
    ListTree(root.Path(), "", &tree);
    return tree;
  }
  test::TempRoot root;
};

// A name that would put the lock file anywhere but directly in the run-time
// directory is refused (-2) and nothing is created, above it or below it;
// so is one too long for the lock file's name. Names with single dots stay.
TEST_F(InstanceLock, NamesThatWouldLeaveTheRunTimeDirectoryAreRefused) {
  root.MakeDirs("/var/run/sub");  // so that "sub/x" could be made
  const std::vector<std::string> before = Tree();
  const std::string longest(240, 'n');  // + ".instance.lock": 254 characters
  const struct {
    std::string name;
    bool held;
  } cases[] = {
      {"../escape", false},      {"../../outside", false},  {"sub/x", false},
      {"/tmp/absolute", false},  {"..", false},             {"app/..", false},
      {"a..b", false},           {"", false},               {longest + "n", false},
      {std::string(300, 'n'), false},
      {"app", true},             {"my.app", true},          {".app", true},
      {longest, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    int fd = HoldOnlyInstance(c.name.c_str());
    if (c.held) {
      EXPECT_GE(fd, 0);
      EXPECT_TRUE(root.Exists("/var/run/" + c.name + ".instance.lock"));
      close(fd);
      unlink(root("/var/run/" + c.name + ".instance.lock").c_str());
    } else {
      EXPECT_EQ(fd, -2);
    }
    EXPECT_EQ(Tree(), before) << "nothing made anywhere";
  }
  EXPECT_EQ(HoldOnlyInstance(nullptr), -2);
}

// The holder starts a program (fork and exec) and ends; the program runs
// on, and the lock is free: the descriptor is closed on exec.
TEST_F(InstanceLock, ProgramsTheHolderStartsDoNotKeepTheLock) {
  int started[2], execd[2];
  ASSERT_EQ(pipe(started), 0);
  ASSERT_EQ(pipe2(execd, O_CLOEXEC), 0);  // its last writer goes with the exec
  pid_t holder = fork();
  if (holder == 0) {
    close(started[0]);
    close(execd[0]);
    if (HoldOnlyInstance("app") < 0) _exit(2);
    pid_t program = fork();
    if (program == 0) {
      close(started[1]);
      execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (write(started[1], &program, sizeof program) != static_cast<ssize_t>(sizeof program)) _exit(3);
    _exit(0);  // the holder ends; its program runs on
  }
  close(started[1]);
  close(execd[1]);
  pid_t program = -1;
  ASSERT_EQ(read(started[0], &program, sizeof program), static_cast<ssize_t>(sizeof program));
  close(started[0]);
  int status = -1;
  ASSERT_TRUE(test::ReapChild(holder, &status, 20000));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  char byte;
  EXPECT_EQ(read(execd[0], &byte, 1), 0) << "the program has been started";
  close(execd[0]);
  ASSERT_EQ(kill(program, 0), 0) << "the program runs";

  // The kernel lets the lock go once the exec has closed the descriptor,
  // a moment after the pipe's end (closed by the same exec) is seen.
  int mine = -1;
  EXPECT_TRUE(test::WaitUntil([&] { return (mine = HoldOnlyInstance("app")) >= 0; }, 5000))
      << "the program the holder started keeps the lock";
  if (mine >= 0) close(mine);
  kill(program, SIGKILL);
}

}  // namespace
}  // namespace varnix
