/*
 * Checks how device paths are formed under a host root taken from VARNIX_ROOT or from SetHostRoot.
 * Because the root is read once per process, each case that depends on the environment runs in a
 * forked child: InChild reports back through the exit code, and InChildCapturing reports back
 * through a returned text plus the child's standard output, both passed through temporary files.
 * The cases cover an unset root, an empty root, trailing slashes, roots that are too long or
 * relative, several threads meeting the first use, SetHostRoot overriding and clearing, and long
 * paths being cut.
 */
#include "base/host_root.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/path_operations.h"
#include "support/child_process.h"

namespace varnix {
namespace {

// The root is read once per process, so each case that depends on the
// environment runs in a child of its own and reports through its exit code.
template <typename Body>
int InChild(Body body) {
  // Flushing before fork keeps text buffered in the parent from being copied into the child and
  // printed twice.
  fflush(stdout);
  pid_t pid = fork();
  // _exit ends the child without running the test framework's teardown. Exit code 0 means the body
  // returned true.
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  // A child that did not exit normally, including one that ReapChild gave up waiting for, yields
  // 100, which differs from both 0 and 1.
  test::ReapChild(pid, &status, 10000);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// The same for a body that gives a text; what the child printed on standard
// output is kept too.
struct TChildRun {
  std::string result;
  std::string output;
};

template <typename Body>
TChildRun InChildCapturing(Body body) {
  // Both files are created before fork, so the child writes into them and the parent reads them
  // after the child has ended.
  FILE* result = tmpfile();
  FILE* output = tmpfile();
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    // Only descriptor 1 is redirected. The fflush of stdout before _exit pushes buffered prints
    // into the output file.
    dup2(fileno(output), STDOUT_FILENO);
    std::string text = body();
    fwrite(text.data(), 1, text.size(), result);
    fflush(result);
    fflush(stdout);
    _exit(0);
  }
  int status = 0;
  TChildRun run;
  // On failure the result text starts with this marker, and whatever the child had already written
  // follows it.
  if (!test::ReapChild(pid, &status, 10000) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    run.result = "<the child failed>";
  // Each file is rewound, read to its end into its string, and closed.
  for (auto part : {std::make_pair(result, &run.result), std::make_pair(output, &run.output)}) {
    rewind(part.first);
    char buffer[512];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, part.first)) > 0;) part.second->append(buffer, n);
    fclose(part.first);
  }
  return run;
}

// Path formats the location into a CPathString and returns the text that LocationPath gives back.
std::string Path(TDeviceLocation location) {
  CPathString out;
  return LocationPath(out, location);
}

TEST(HostRoot, UnsetGivesTheDevicePathsByteForByte) {
  EXPECT_EQ(InChild([] {
              unsetenv("VARNIX_ROOT");
              return Path(ELocationRun) == "/var/run/" && Path(ELocationMnt) == "/mnt/" &&
                     Path(ELocationFlash) == "/mnt/flash/" && Path(ELocationCard) == "/mnt/sdcard/" &&
                     Path(ELocationBin) == "/bin/" && Path(ELocationProperties) == "/proc/morvantis/" &&
                     Path(ELocationMeminfo) == "/proc/meminfo" && Path(ELocationVersion) == "/etc/version" &&
                     Path(ELocationBootVersion) == "/mnt/flash/sysfile/bootver" &&
                     Path(ELocationGpsFeed) == "/var/run/gpsfeed" &&
                     Path(ELocationLauncherSocket) == "/var/run/launchsock" &&
                     Path(ELocationUiPidFile) == "/var/run/uipidshm" && std::string(HostRoot()).empty();
            }),
            0);
}

TEST(HostRoot, EmptyIsTheSameAsUnset) {
  EXPECT_EQ(InChild([] {
              setenv("VARNIX_ROOT", "", 1);
              return Path(ELocationRun) == "/var/run/";
            }),
            0);
}

TEST(HostRoot, PrefixesEveryLocation) {
  EXPECT_EQ(InChild([] {
              setenv("VARNIX_ROOT", "/tmp/dev", 1);
              // Every location must be the root followed by the device path, for example
              // "/tmp/dev" + "/var/run/".
              for (int i = 0; i < ELocationCount; ++i) {
                TDeviceLocation location = static_cast<TDeviceLocation>(i);
                if (Path(location) != std::string("/tmp/dev") + DevicePath(location)) return false;
              }
              return true;
            }),
            0);
}

TEST(HostRoot, TrailingSlashesAreDropped) {
  EXPECT_EQ(InChild([] {
              // "/tmp/dev//" yields "/tmp/dev/var/run/", so the trailing slashes are removed
              // before joining.
              setenv("VARNIX_ROOT", "/tmp/dev//", 1);
              return Path(ELocationRun) == "/tmp/dev/var/run/";
            }),
            0);
}

TEST(HostRoot, ReadOncePerProcess) {
  EXPECT_EQ(InChild([] {
              setenv("VARNIX_ROOT", "/first", 1);
              std::string before = Path(ELocationRun);
              setenv("VARNIX_ROOT", "/second", 1);
              // The second setenv comes after the first use, so both paths still start with
              // /first.
              return before == "/first/var/run/" && Path(ELocationRun) == "/first/var/run/";
            }),
            0);
}

// A root that cannot be used makes every device path unusable, with one line
// on standard output, however often the root is asked for. It never falls
// back to the machine's own paths.
TEST(HostRoot, AnUnusableRootIsRefusedOnceAndNothingFallsBack) {
  // Both texts begin with a space because the printed line starts with "VARNIX_ROOT:".
  const std::string KTooLong = " longer than 200 characters; every device path is unusable\n";
  const std::string KRelative = " not an absolute path; every device path is unusable\n";
  const struct {
    std::string root;
    std::string run;     // the run-time directory it gives
    std::string output;  // what the process printed
  } cases[] = {
      {"", "/var/run/", ""},
      {"/", "/var/run/", ""},
      {"///", "/var/run/", ""},
      {"/" + std::string(KMaxHostRootLength - 1, 'r'), "/" + std::string(KMaxHostRootLength - 1, 'r') + "/var/run/", ""},
      {"/" + std::string(KMaxHostRootLength - 1, 'r') + "//", "/" + std::string(KMaxHostRootLength - 1, 'r') + "/var/run/", ""},
      {"/" + std::string(KMaxHostRootLength, 'r'), "/dev/null/var/run/", "VARNIX_ROOT:" + KTooLong},
      {"/" + std::string(4000, 'r'), "/dev/null/var/run/", "VARNIX_ROOT:" + KTooLong},
      {"tmp/dev", "/dev/null/var/run/", "VARNIX_ROOT:" + KRelative},
      {"./dev", "/dev/null/var/run/", "VARNIX_ROOT:" + KRelative},
      {"dev/", "/dev/null/var/run/", "VARNIX_ROOT:" + KRelative},
  };
  // "", "/" and "///" all give the device paths, because once trailing slashes go nothing is left.
  // A root of KMaxHostRootLength characters in total is accepted, and one more character is
  // refused. A refused root, whether too long or relative, becomes "/dev/null", so every path lies
  // below a file rather than a directory.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root.substr(0, 40) + " (" + std::to_string(c.root.size()) + " characters)");
    // Each root is tried twice: from the environment alone, and with the same text passed to
    // SetHostRoot. Both must give the same path and the same single line.
    for (bool fromEnvironment : {true, false}) {
      std::string root = c.root;
      TChildRun run = InChildCapturing([root, fromEnvironment] {
        setenv("VARNIX_ROOT", root.c_str(), 1);
        if (!fromEnvironment) SetHostRoot(root.c_str());
        // The first path is taken before the loop so that any refusal happens at the first use.
        // The loop then asks again for every location, and the output must still hold only one
        // line.
        std::string first = Path(ELocationRun);
        for (int i = 0; i < ELocationCount; ++i) {
          TDeviceLocation location = static_cast<TDeviceLocation>(i);
          std::string expected = std::string(HostRoot()) + DevicePath(location);
          if (Path(location) != expected) return std::string("location ") + std::to_string(i) + ": " + Path(location);
        }
        return first;
      });
      EXPECT_EQ(run.result, c.run) << (fromEnvironment ? "VARNIX_ROOT" : "SetHostRoot");
      EXPECT_EQ(run.output, c.output) << (fromEnvironment ? "VARNIX_ROOT" : "SetHostRoot");
    }
  }
}

// Below a refused root every operation fails as on a missing directory.
TEST(HostRoot, BelowARefusedRootEveryOperationFails) {
  // A relative root is refused. The expected "-1 0 0 -1 -1 0" gives, in order, the results of
  // MakeDir, DirectoryExists, FileExists, CopyFile, DeleteFile and GetFreeSpaceKb.
  TChildRun run = InChildCapturing([] {
    setenv("VARNIX_ROOT", "relative/root", 1);
    CPathString runDirectory;
    LocationPath(runDirectory, ELocationRun);
    CPathString file;
    RootedPath(file, "/var/run/file");
    file.Terminate();
    CPathString version;
    LocationPath(version, ELocationVersion);
    version.Terminate();
    std::string results = std::to_string(MakeDir(runDirectory)) + " " + std::to_string(DirectoryExists(runDirectory)) + " " +
                          std::to_string(FileExists(version)) + " " + std::to_string(CopyFile(version, file)) + " " +
                          std::to_string(DeleteFile(file)) + " " + std::to_string(GetFreeSpaceKb(runDirectory));
    return results;
  });
  EXPECT_EQ(run.result, "-1 0 0 -1 -1 0");
  EXPECT_EQ(run.output, "VARNIX_ROOT: not an absolute path; every device path is unusable\n");
}

// The first use may come from several threads at once: all see the same
// root, and a refusal is printed once.
TEST(HostRoot, ThreadsMeetingTheFirstUseAllSeeOneRoot) {
  const struct {
    std::string root;
    std::string seen;
    size_t lines;
  } cases[] = {{"/tmp/threads", "/tmp/threads", 0}, {"not/absolute", "/dev/null", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    std::string root = c.root;
    TChildRun run = InChildCapturing([root] {
      setenv("VARNIX_ROOT", root.c_str(), 1);
      const int count = 8;
      std::atomic<bool> go(false);
      std::vector<std::string> seen(count);
      std::vector<std::thread> threads;
      // All threads spin on go so their first calls to HostRoot come as close together as
      // possible. Each thread writes only its own slot of seen, and the slots are read only after
      // every join.
      for (int i = 0; i < count; ++i)
        threads.emplace_back([&go, &seen, i] {
          while (!go.load()) {
          }
          seen[i] = HostRoot();
        });
      go.store(true);
      for (std::thread& thread : threads) thread.join();
      for (const std::string& one : seen)
        if (one != seen[0]) return "threads disagree: " + seen[0] + " and " + one;
      return seen[0];
    });
    EXPECT_EQ(run.result, c.seen);
    EXPECT_EQ(static_cast<size_t>(std::count(run.output.begin(), run.output.end(), '\n')), c.lines) << run.output;
  }
}

TEST(HostRoot, SetHostRootOverridesAndClears) {
  // This runs in the test process itself: SetHostRoot overrides whatever root was read, and
  // nullptr clears it back to the device paths.
  SetHostRoot("/x");
  EXPECT_EQ(Path(ELocationUiPidFile), "/x/var/run/uipidshm");
  CPathString out;
  EXPECT_STREQ(RootedPath(out, "/var/run/a.b.1.2.message"), "/x/var/run/a.b.1.2.message");
  SetHostRoot(nullptr);
  EXPECT_EQ(Path(ELocationUiPidFile), "/var/run/uipidshm");
}

TEST(HostRoot, LongRootLeavesLessRoomForNames) {
  // Together with the leading slash the root is KMaxHostRootLength characters long, so the rooted
  // message path runs past the capacity and is cut to 255 characters.
  std::string root = "/" + std::string(KMaxHostRootLength - 1, 'r');
  SetHostRoot(root.c_str());
  CPathString out;
  std::string path = RootedPath(out, "/var/run/a-rather-long-file-name-that-will-not-fit-entirely.message");
  EXPECT_EQ(path.size(), 255u) << "cut at the path capacity, as on the device";
  SetHostRoot(nullptr);
}

TEST(HostRoot, UnknownLocationIsTheBareRoot) {
  // Both ELocationCount and -1 lie outside the locations, and each gives "/".
  EXPECT_STREQ(DevicePath(ELocationCount), "/");
  EXPECT_STREQ(DevicePath(static_cast<TDeviceLocation>(-1)), "/");
}

}  // namespace
}  // namespace varnix
