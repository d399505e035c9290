// The registry file beside hostile or clumsy neighbours, with real files and
// real processes: whatever stands at "uipidshm" or at the temporary name of
// the process that creates it, no process writes through a link, waits, or
// dies, and the file is never writable by others whatever the umask.

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "process/instance_registry.h"
#include "process_support.h"
#include "support/temp_root.h"

namespace varnix {
namespace test {
namespace {

const char KUiPidFile[] = "/var/run/uipidshm";
const char KVictim[] = "/mnt/flash/victim";
const char KNowhere[] = "/mnt/flash/nowhere";
const std::string KVictimText = "a file the process may write, which nobody asked it to";
const std::string KMaster = "Opening in MASTER mode\n";
const std::string KSlave = "Opening in SLAVE mode\n";
const std::string KCannotOpen = "Error: cannot open uipid file.\n";

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

std::set<std::string> RunDirectory(const TempRoot& root) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root("/var/run")))
    names.insert(entry.path().filename().string());
  return names;
}

// What a neighbour may leave at a name.
struct TPlanted {
  const char* kind;
  std::function<bool(const TempRoot&, const std::string&)> make;
  bool (*isIt)(mode_t);
};

bool IsLink(mode_t mode) { return S_ISLNK(mode); }
bool IsFifo(mode_t mode) { return S_ISFIFO(mode); }
bool IsDirectory(mode_t mode) { return S_ISDIR(mode); }
bool IsSocket(mode_t mode) { return S_ISSOCK(mode); }

bool BindSocketFile(const std::string& path) {
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  memcpy(address.sun_path, path.c_str(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  bool bound = fd >= 0 && bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);  // the file stays
  return bound;
}

const TPlanted KPlanted[] = {
    {"link to a victim", [](const TempRoot& r, const std::string& at) { return symlink(r(KVictim).c_str(), at.c_str()) == 0; }, IsLink},
    {"dangling link", [](const TempRoot& r, const std::string& at) { return symlink(r(KNowhere).c_str(), at.c_str()) == 0; }, IsLink},
    {"FIFO", [](const TempRoot&, const std::string& at) { return mkfifo(at.c_str(), 0666) == 0; }, IsFifo},
    {"directory", [](const TempRoot&, const std::string& at) { return mkdir(at.c_str(), 0755) == 0; }, IsDirectory},
    {"socket", [](const TempRoot&, const std::string& at) { return BindSocketFile(at); }, IsSocket},
};

class RegistryNeighbours : public ::testing::Test {
 protected:
  void SetUp() override {
    CloseUiPidFile();
    root.WriteFile(KVictim, KVictimText);
    chmod(root(KVictim).c_str(), 0666);
  }
  void TearDown() override { CloseUiPidFile(); }

  // The victim is as it was, and nothing was made at the dangling link's end.
  void ExpectNothingWrittenElsewhere() {
    EXPECT_EQ(root.ReadFile(KVictim), KVictimText);
    EXPECT_FALSE(root.Exists(KNowhere));
  }

  void ExpectStillThere(const std::string& path, const TPlanted& planted) {
    struct stat info;
    ASSERT_EQ(lstat(path.c_str(), &info), 0) << "the neighbour's entry was removed";
    EXPECT_TRUE(planted.isIt(info.st_mode)) << "the neighbour's entry was replaced";
  }

  void Clear(const std::string& path) {
    if (unlink(path.c_str()) != 0) rmdir(path.c_str());
  }

  TempRoot root;
};

// Something other than a regular file at the shared name: the process joins
// without a shared value (GetUiPid 0, SetUiPid writes nothing), says so, and
// goes on; a forced master does not reset anything through it.
TEST_F(RegistryNeighbours, NoRegularFileAtTheSharedNameLeavesTheValueUnsharedAndTheProcessAlive) {
  const std::string at = root(KUiPidFile);
  const std::string said = "OpenUiPidFile: " + at + " is not a regular file; the UI process id is not shared\n";
  for (const TPlanted& planted : KPlanted) {
    for (int force : {0, 1}) {
      SCOPED_TRACE(std::string(planted.kind) + (force ? ", forced master" : ""));
      ASSERT_TRUE(planted.make(root, at)) << strerror(errno);
      ForkedChild child([force] {
        OpenUiPidFile(force);
        if (GetUiPid() != 0) return 1;
        if (SetUiPid(1234) != 1234) return 2;
        if (GetUiPid() != 0) return 3;
        ReleaseUiPid();
        return LaunchAdditionalProcess("") == 0 ? 0 : 4;  // a master's empty table, or a slave
      });
      int status = child.Wait();
      EXPECT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status) << "\n" << child.Output();
      EXPECT_EQ(child.Output(), (force ? KMaster : KSlave) + said);
      ExpectNothingWrittenElsewhere();
      ExpectStillThere(at, planted);
      EXPECT_EQ(RunDirectory(root), std::set<std::string>{"uipidshm"}) << "no temporary file left";
      Clear(at);
    }
  }
}

// Something at the temporary name of the process that creates the file: it
// is removed, never written through, and the registry is made as usual. A
// directory there cannot be removed: the process cannot create the file and
// ends as when the run-time directory is not writable.
TEST_F(RegistryNeighbours, SomethingAtTheTemporaryNameIsNeverWrittenThrough) {
  for (const TPlanted& planted : KPlanted) {
    bool removable = std::string(planted.kind) != "directory";
    for (int force : {0, 1}) {
      SCOPED_TRACE(std::string(planted.kind) + (force ? ", forced master" : ""));
      const TPlanted* what = &planted;
      const TempRoot* where = &root;
      ForkedChild child([what, where, force] {
        std::string temporary = (*where)(KUiPidFile) + "." + std::to_string(getpid()) + ".new";
        if (!what->make(*where, temporary)) return 9;
        OpenUiPidFile(force);
        SetUiPid(31);
        return GetUiPid() == 31 ? 0 : 1;
      });
      int status = child.Wait();
      ExpectNothingWrittenElsewhere();
      if (removable) {
        EXPECT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status) << "\n" << child.Output();
        EXPECT_EQ(child.Output(), KMaster);
        EXPECT_EQ(RunDirectory(root), std::set<std::string>{"uipidshm"});
        std::string value = root.ReadFile(KUiPidFile);
        int32_t expected = 31;
        EXPECT_EQ(value, std::string(reinterpret_cast<const char*>(&expected), 4));
      } else {
        EXPECT_TRUE(ExitedWith(status, 1)) << DescribeStatus(status) << "\n" << child.Output();
        EXPECT_EQ(child.Output(), KMaster + KCannotOpen);
        EXPECT_FALSE(root.Exists(KUiPidFile));
        std::string temporary = "uipidshm." + std::to_string(child.Pid()) + ".new";
        EXPECT_EQ(RunDirectory(root), std::set<std::string>{temporary}) << "the neighbour's directory stays";
        rmdir(root("/var/run/" + temporary).c_str());
      }
      unlink(root(KUiPidFile).c_str());
    }
  }
}

// A neighbour shrinks (or grows) the file while a process has it open: the
// process does not die at its next access. Bytes that are gone read as
// zeros; the next SetUiPid makes the file whole again.
TEST_F(RegistryNeighbours, AFileShrunkWhileOpenNeverKillsTheProcess) {
  const int32_t before = 0x11223344;
  for (off_t size : {0, 2, 3, 4, 100}) {
    SCOPED_TRACE("cut to " + std::to_string(size) + " bytes");
    unlink(root(KUiPidFile).c_str());
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    int32_t expected = 0;
    memcpy(&expected, &before, static_cast<size_t>(std::min<off_t>(size, 4)));
    ForkedChild child([&, expected] {
      char byte = 0;
      GetUiPid();  // opens the registry as master
      SetUiPid(before);
      if (write(toParent[1], "o", 1) != 1) return 8;
      if (read(toChild[0], &byte, 1) != 1) return 9;  // the neighbour is done
      if (GetUiPid() != expected) return 1;
      SetUiPid(77);
      return GetUiPid() == 77 ? 0 : 2;
    });
    char byte = 0;
    ASSERT_EQ(read(toParent[0], &byte, 1), 1);
    ASSERT_EQ(truncate(root(KUiPidFile).c_str(), size), 0);
    ASSERT_EQ(write(toChild[1], "n", 1), 1);
    int status = child.Wait();
    EXPECT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status);
    std::string value = root.ReadFile(KUiPidFile);
    int32_t seventySeven = 77;
    EXPECT_EQ(value.substr(0, 4), std::string(reinterpret_cast<const char*>(&seventySeven), 4));
    EXPECT_EQ(value.size(), static_cast<size_t>(std::max<off_t>(size, 4)));
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
  }
}

// The file's mode is 0664 less the umask: under umask 000 it is still not
// writable by others.
TEST_F(RegistryNeighbours, TheFileIsNeverWritableByOthersWhateverTheUmask) {
  const struct {
    mode_t umask;
    mode_t mode;
  } cases[] = {{0000, 0664}, {0002, 0664}, {0022, 0644}, {0077, 0600}};
  for (const auto& c : cases) {
    for (int force : {0, 1}) {
      SCOPED_TRACE("umask " + std::to_string(c.umask) + (force ? ", forced master" : ""));
      unlink(root(KUiPidFile).c_str());
      mode_t mask = c.umask;
      ForkedChild child([mask, force] {
        umask(mask);
        OpenUiPidFile(force);
        return 0;
      });
      EXPECT_TRUE(ExitedWith(child.Wait(), 0));
      struct stat info;
      ASSERT_EQ(stat(root(KUiPidFile).c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, c.mode) << std::oct << (info.st_mode & 07777);
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace varnix
