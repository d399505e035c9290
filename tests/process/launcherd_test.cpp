// varnix-launcherd itself: start-up beside other sockets, stopping, and
// clients that do not keep to the protocol.

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process/launcher_client.h"
#include "process_support.h"
#include "support/temp_root.h"
#include "support/unprivileged.h"
#include "support/wait.h"

namespace varnix {
namespace test {
namespace {

// The launcher's socket path below the temporary root; its lock file sits beside it with ".lock"
// added.
const char KLaunchSocket[] = "/var/run/launchsock";
// A single NUL byte, which ends each request and each answer on the socket.
const std::string KZero(1, '\0');

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// A socket bound at path; listening or not.
int BindSocket(const std::string& path, bool listening) {
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) return -1;
  if (listening && listen(fd, 4) != 0) return -1;
  return fd;
}

// The daemon is only prepared here; each test starts it or runs it to its end with its own
// options.
class LauncherdTest : public ::testing::Test {
 protected:
  std::string SocketPath() const { return root(KLaunchSocket); }

  // One whole request by hand: the bytes sent, the bytes answered.
  std::string Ask(const std::string& bytes) {
    // One request per connection, because the launcher answers only the first one. ReadToEnd
    // collects everything until the launcher closes the connection.
    RawConnection connection(SocketPath());
    EXPECT_TRUE(connection.Connected());
    EXPECT_TRUE(connection.Send(bytes));
    return connection.ReadToEnd();
  }

  // The launcher still does its work for a well-behaved client.
  void ExpectServing() {
    // Launching and killing one program shows that the launcher still serves after whatever the
    // test did to it.
    int32_t pid = LaunchProcess("/bin/sleep 30");
    EXPECT_GT(pid, 0) << daemon.Log();
    EXPECT_EQ(KillProcess(pid), 0);
  }

  TempRoot root;
  FastRetries fast;
  LauncherDaemon daemon{root};
};

// --- start and stop ----------------------------------------------------------

TEST_F(LauncherdTest, HelpTellsTheProtocolAndTheOptions) {
  // --help exits 0, names every request, option and signal it knows, and creates no socket.
  EXPECT_TRUE(ExitedWith(daemon.RunToEnd({"--help"}), 0));
  std::string help = daemon.Log();
  for (const char* text : {"/var/run/launchsock", "LAUNCH <command text>", "PID <n>", "WAIT4 <pid>", "0 0",
                           "KILL <pid>", "SIGTERM", "SIGINT", "stale", "ERR", "--child-output", "--idle-timeout-ms",
                           "--grace-ms", "--any-user"})
    EXPECT_NE(help.find(text), std::string::npos) << text;
  EXPECT_FALSE(root.Exists(KLaunchSocket));
}

// An unknown option, a missing value, a value that is not a number, a negative number and a
// relative output path each exit with 2, point to --help and create no socket.
TEST_F(LauncherdTest, BadOptionsAreRefusedWithUsageStatus) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"}, {"--grace-ms"}, {"--grace-ms", "soon"}, {"--idle-timeout-ms", "-5"}, {"--child-output", "relative.log"},
  };
  for (const auto& options : cases) {
    int status = daemon.RunToEnd(options);
    EXPECT_TRUE(ExitedWith(status, 2)) << options[0] << ": " << DescribeStatus(status);
    EXPECT_NE(daemon.Log().find("see --help"), std::string::npos);
  }
  EXPECT_FALSE(root.Exists(KLaunchSocket));
}

// The bound, never-listening socket is closed but its file stays; a connect to it fails, so the
// launcher may replace it and says so in its log.
TEST_F(LauncherdTest, AStaleSocketFileIsReplaced) {
  int stale = BindSocket(SocketPath(), false);
  ASSERT_GE(stale, 0);
  close(stale);  // the file stays; nobody answers on it
  ASSERT_TRUE(root.Exists(KLaunchSocket));
  ASSERT_TRUE(daemon.Start()) << daemon.Log();
  EXPECT_NE(daemon.Log().find("replacing the stale socket"), std::string::npos);
  ExpectServing();
}

TEST_F(LauncherdTest, DoesNotStartWhereAnotherLauncherAnswers) {
  ASSERT_TRUE(daemon.Start());
  LauncherDaemon second(root);
  EXPECT_TRUE(ExitedWith(second.RunToEnd({}), 1));
  EXPECT_NE(second.Log().find("another launcher runs"), std::string::npos) << second.Log();
  ExpectServing();
}

// A listening socket that is not the launcher's, and a regular file under the socket's name, each
// make start-up end with 1. Neither is removed or rewritten.
TEST_F(LauncherdTest, DoesNotStartWhereAForeignListenerAnswersOrTheNameIsNoSocket) {
  int foreign = BindSocket(SocketPath(), true);
  ASSERT_GE(foreign, 0);
  EXPECT_TRUE(ExitedWith(daemon.RunToEnd({}), 1));
  EXPECT_NE(daemon.Log().find("another launcher answers"), std::string::npos) << daemon.Log();
  EXPECT_TRUE(root.Exists(KLaunchSocket)) << "the other's socket is left alone";
  close(foreign);
  unlink(SocketPath().c_str());

  root.WriteFile(KLaunchSocket, "not a socket");
  EXPECT_TRUE(ExitedWith(daemon.RunToEnd({}), 1));
  EXPECT_NE(daemon.Log().find("is not a socket"), std::string::npos) << daemon.Log();
  EXPECT_EQ(root.ReadFile(KLaunchSocket), "not a socket");
}

// The lock file's name may hold what a neighbour left there: a link is not
// followed (its target neither written nor created), a FIFO not waited on.
TEST_F(LauncherdTest, DoesNotStartOnALockNameThatIsNoRegularFile) {
  // Each name is removed after its case so the next one can be made. After all of them, a plain
  // start still works.
  const std::string lock = root("/var/run/launchsock.lock");
  root.WriteFile("/mnt/flash/victim", "victim");
  const struct {
    const char* what;
    std::function<int()> make;
  } cases[] = {
      {"link to a victim", [&] { return symlink(root("/mnt/flash/victim").c_str(), lock.c_str()); }},
      {"dangling link", [&] { return symlink(root("/mnt/flash/nowhere").c_str(), lock.c_str()); }},
      {"FIFO", [&] { return mkfifo(lock.c_str(), 0644); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.make(), 0);
    EXPECT_TRUE(ExitedWith(daemon.RunToEnd({}), 1)) << daemon.Log();
    EXPECT_FALSE(root.Exists(KLaunchSocket));
    EXPECT_EQ(root.ReadFile("/mnt/flash/victim"), "victim");
    EXPECT_FALSE(root.Exists("/mnt/flash/nowhere"));
    unlink(lock.c_str());
  }
  ASSERT_TRUE(daemon.Start()) << daemon.Log();
  ExpectServing();
}

TEST_F(LauncherdTest, StopsOnSigintAndSigtermEndingItsChildrenAndRemovingItsSocket) {
  // Both signals must end the children, remove the socket file and exit with 0. The same daemon
  // object is started again for the second signal.
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    ASSERT_TRUE(daemon.Start()) << daemon.Log();
    int32_t first = LaunchProcess("/bin/sleep 30");
    int32_t second = LaunchProcess("/bin/sleep 31");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    int status = daemon.Stop(signal);
    EXPECT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status) << "\n" << daemon.Log();
    EXPECT_FALSE(ProcessAlive(first));
    EXPECT_FALSE(ProcessAlive(second));
    EXPECT_FALSE(root.Exists(KLaunchSocket));
    EXPECT_NE(daemon.Log().find(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM")),
              std::string::npos);
    EXPECT_NE(daemon.Log().find("stopped"), std::string::npos);
  }
}

TEST_F(LauncherdTest, AChildThatIgnoresSigtermIsKilledAfterTheGraceTime) {
  // The script touches its ready file only after installing the trap. Waiting for that file makes
  // sure the SIGTERM is ignored rather than arriving before the trap, so the kill after the 100 ms
  // grace is what ends it.
  root.WriteFile("/bin/stubborn",
                 "#!/bin/sh\ntrap '' TERM\ntouch \"$VARNIX_ROOT/var/run/stubborn.ready\"\n"
                 "while :; do sleep 1; done\n");
  chmod(root("/bin/stubborn").c_str(), 0755);
  ASSERT_TRUE(daemon.Start({"--grace-ms", "100"})) << daemon.Log();
  int32_t pid = LaunchProcess("/bin/stubborn");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntil([&] { return root.Exists("/var/run/stubborn.ready"); }));
  EXPECT_TRUE(ExitedWith(daemon.Stop(SIGTERM), 0));
  EXPECT_NE(daemon.Log().find("killing 1 processes that did not end"), std::string::npos) << daemon.Log();
  EXPECT_NE(daemon.Log().find("pid " + std::to_string(pid) + " ended (signal 9)"), std::string::npos);
  EXPECT_FALSE(ProcessAlive(pid));
}

// --- what started programs and other users get ----------------------------------

// The lines "N -> TARGET" of `ls -l /proc/self/fd` as fd number and target.
std::map<int, std::string> ListedDescriptors(const std::string& listing) {
  // Lines with no " -> ", such as ls's "total" line, are skipped. The descriptor number is the
  // word just before the arrow: in "... 19:00 0 -> /dev/null", the space found before the arrow
  // starts "0", which maps to "/dev/null".
  std::map<int, std::string> fds;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    size_t start = line.rfind(' ', arrow - 1);
    fds[std::stoi(line.substr(start + 1, arrow - start - 1))] = line.substr(arrow + 4);
  }
  return fds;
}

TEST_F(LauncherdTest, StartedProgramsInheritOnlyTheStandardDescriptors) {
  // Descriptors the launcher was started with, not close-on-exec, and a
  // client connection open while the program starts.
  int stray[2];
  // The pipe has no close-on-exec, so the launcher started after it inherits both ends. The test
  // then closes its own copies, and the open "waiting" connection adds a client socket.
  ASSERT_EQ(pipe(stray), 0);
  ASSERT_TRUE(daemon.Start({"--child-output", "/var/run/children.out"})) << daemon.Log();
  close(stray[0]);
  close(stray[1]);
  RawConnection waiting(SocketPath());
  ASSERT_TRUE(waiting.Connected());

  int32_t pid = LaunchProcess("/bin/ls -l /proc/self/fd");
  ASSERT_GT(pid, 0) << daemon.Log();
  // Polling until the launcher reports that the pid ended makes sure ls has finished writing
  // before its output is read.
  ASSERT_TRUE(WaitUntil([pid] {
    int32_t ended = 0, status = 0;
    WaitForProcess(pid, &ended, &status);
    return ended == pid;
  }));
  std::map<int, std::string> fds = ListedDescriptors(root.ReadFile("/var/run/children.out"));
  // Descriptors 0, 1 and 2 must all be present and stdin must be /dev/null. Any other descriptor
  // may only be ls's own handle on a /proc/.../fd directory.
  ASSERT_EQ(fds.count(0) + fds.count(1) + fds.count(2), 3u) << root.ReadFile("/var/run/children.out");
  EXPECT_EQ(fds[0], "/dev/null");
  for (const auto& fd : fds) {
    if (fd.first <= 2) continue;
    // ls's own listing of the directory is the one more it may hold.
    bool ownListing = fd.second.rfind("/proc/", 0) == 0 && fd.second.size() > 3 &&
                      fd.second.compare(fd.second.size() - 3, 3, "/fd") == 0;
    EXPECT_TRUE(ownListing) << "inherited descriptor " << fd.first << " -> " << fd.second;
  }
}

// The socket file's mode decides who may connect: only the launcher's own
// user, whatever the umask, unless --any-user opens it to everyone.
TEST_F(LauncherdTest, TheSocketIsOnlyForTheLaunchersUserUnlessAskedOtherwise) {
  // The socket mode is 0600 whatever the umask, and 0666 with --any-user even under umask 077.
  const struct {
    mode_t umask;
    std::vector<std::string> options;
    mode_t mode;
  } cases[] = {
      {0000, {}, 0600}, {0022, {}, 0600}, {0077, {}, 0600}, {0000, {"--any-user"}, 0666}, {0077, {"--any-user"}, 0666},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.umask << (c.options.empty() ? "" : ", --any-user"));
    // The umask is put back before the ASSERT, so a failed start cannot leave it changed for the
    // rest of the tests.
    mode_t previous = umask(c.umask);
    LauncherDaemon launcher(root);
    bool started = launcher.Start(c.options);
    umask(previous);
    ASSERT_TRUE(started) << launcher.Log();
    struct stat info;
    ASSERT_EQ(stat(SocketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, c.mode) << std::oct << (info.st_mode & 07777);
    ExpectServing();
  }
}

TEST_F(LauncherdTest, AnotherUserCannotConnectUnlessAskedOtherwise) {
  // The directories are opened to 0755 so that the other user can reach the socket path, leaving
  // the socket's own mode as the only thing that decides. A system that cannot drop privileges
  // skips instead of failing.
  if (!RunningAsRoot()) GTEST_SKIP() << "connecting as another user needs root to drop privileges";
  ASSERT_EQ(chmod(root.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(root("/var").c_str(), 0755), 0);
  ASSERT_EQ(chmod(root("/var/run").c_str(), 0755), 0);
  const struct {
    std::vector<std::string> options;
    int connects;
  } cases[] = {{{}, 0}, {{"--any-user"}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "default" : "--any-user");
    LauncherDaemon launcher(root);
    ASSERT_TRUE(launcher.Start(c.options)) << launcher.Log();
    std::string path = SocketPath();
    TUnprivilegedRun run = RunUnprivileged([path] {
      RawConnection connection(path);
      return std::vector<int>{connection.Connected() ? 1 : 0};
    });
    if (run.cannotDrop) GTEST_SKIP() << run.reason;
    ASSERT_TRUE(run.ran) << run.reason;
    EXPECT_EQ(run.values, std::vector<int>{c.connects});
  }
}

// --- hostile clients -----------------------------------------------------------

TEST_F(LauncherdTest, MalformedRequestsGetAShortErrorAndTheConnectionIsClosed) {
  // Every malformed request gets one "ERR ..." answer ending in NUL, and the connection is then
  // closed. Matching is case-sensitive and the number after a request must be plain decimal with
  // one space before it. Only the first of two requests on one connection is answered. Nothing is
  // started, and the launcher still serves afterwards.
  ASSERT_TRUE(daemon.Start()) << daemon.Log();
  struct {
    std::string request;
    std::string answer;
  } cases[] = {
      {"HELLO" + KZero, "ERR unknown request"},
      {"launch /bin/true" + KZero, "ERR unknown request"},
      {KZero, "ERR unknown request"},
      {"\xff\xfe\x01\x02" + KZero, "ERR unknown request"},
      {"LAUNCH" + KZero, "ERR no command"},
      {"LAUNCH   \t " + KZero, "ERR no command"},
      {"WAIT4" + KZero, "ERR no process id"},
      {"WAIT4 " + KZero, "ERR bad process id"},
      {"WAIT4 12x" + KZero, "ERR bad process id"},
      {"WAIT4  12" + KZero, "ERR bad process id"},
      {"KILL 99999999999" + KZero, "ERR bad process id"},
      {"KILL 0x10" + KZero, "ERR bad process id"},
      {"KILL -" + KZero, "ERR bad process id"},
      {"KILL 1" + KZero + "KILL 2" + KZero, "ERR unknown pid 1"},  // one request per connection
      {std::string(5000, 'A'), "ERR request too long"},
      {"LAUNCH /bin/true " + std::string(4096, 'x') + KZero, "ERR request too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    EXPECT_EQ(Ask(c.request), c.answer + KZero);
  }
  EXPECT_EQ(daemon.Log().find("started pid"), std::string::npos);
  ExpectServing();
}

// A silent client and a half-sent request must not block the launcher from serving others. The
// half request, finished later as "WAIT4 42", is answered as one whole request.
TEST_F(LauncherdTest, ClientsThatWaitOrSendHalfARequestHoldUpNoOne) {
  ASSERT_TRUE(daemon.Start()) << daemon.Log();
  RawConnection silent(SocketPath());
  RawConnection half(SocketPath());
  ASSERT_TRUE(silent.Connected() && half.Connected());
  ASSERT_TRUE(half.Send("WAIT4 4"));
  ExpectServing();
  // The half request is finished later and answered as a whole.
  ASSERT_TRUE(half.Send("2" + KZero));
  EXPECT_EQ(half.ReadToEnd(), "ERR unknown pid 42" + KZero);
  ExpectServing();
}

// With a 100 ms idle time, both the silent client and the one that never sends the closing NUL get
// "ERR timeout". The unfinished LAUNCH starts nothing.
TEST_F(LauncherdTest, AClientThatSendsNoCompleteRequestIsClosedAfterTheIdleTime) {
  ASSERT_TRUE(daemon.Start({"--idle-timeout-ms", "100"})) << daemon.Log();
  RawConnection silent(SocketPath());
  RawConnection half(SocketPath());
  ASSERT_TRUE(half.Send("LAUNCH /bin/sleep 30"));
  EXPECT_EQ(silent.ReadToEnd(), "ERR timeout" + KZero);
  EXPECT_EQ(half.ReadToEnd(), "ERR timeout" + KZero);
  EXPECT_EQ(daemon.Log().find("started pid"), std::string::npos);
  ExpectServing();
}

// Each block closes its connection as it ends: before sending, in the middle of a request, and
// before reading the answer. The log records each case, and the launcher keeps running and
// serving.
TEST_F(LauncherdTest, ClientsThatLeaveEarlyAreForgotten) {
  ASSERT_TRUE(daemon.Start()) << daemon.Log();
  {
    RawConnection nothing(SocketPath());  // connects and goes
  }
  {
    RawConnection midway(SocketPath());
    ASSERT_TRUE(midway.Send("LAUNCH /bin/sleep 3"));
  }
  {
    RawConnection noReader(SocketPath());  // its answer finds nobody
    ASSERT_TRUE(noReader.Send("WAIT4 1" + KZero));
  }
  EXPECT_TRUE(daemon.WaitForLog("a client closed without a request")) << daemon.Log();
  EXPECT_TRUE(daemon.WaitForLog("a client left in the middle of its request [LAUNCH /bin/sleep 3]"));
  EXPECT_TRUE(daemon.WaitForLog("[WAIT4 1] -> [ERR unknown pid 1]"));
  EXPECT_EQ(daemon.Log().find("started pid"), std::string::npos);
  ExpectServing();
  EXPECT_TRUE(daemon.Running());
}

// Forty unfinished requests are open at once and finished in reverse order. Each answer must name
// its own connection's pid, so every connection keeps its own partial request.
TEST_F(LauncherdTest, ServesManyClientsAtOnceInAnyOrder) {
  ASSERT_TRUE(daemon.Start()) << daemon.Log();
  const int count = 40;
  std::vector<std::unique_ptr<RawConnection>> clients;
  for (int i = 0; i < count; ++i) {
    clients.emplace_back(new RawConnection(SocketPath()));
    ASSERT_TRUE(clients.back()->Send("KILL " + std::to_string(100000 + i)));
  }
  for (int i = count - 1; i >= 0; --i) {
    ASSERT_TRUE(clients[i]->Send(KZero));
    EXPECT_EQ(clients[i]->ReadToEnd(), "ERR unknown pid " + std::to_string(100000 + i) + KZero);
  }
  ExpectServing();
}

}  // namespace
}  // namespace test
}  // namespace varnix
