// varnix-call stopped by SIGINT, SIGTERM and SIGHUP: a request still waiting
// for its reply is withdrawn, so that a navigator started afterwards carries
// out nothing; the tool says so and ends by the signal. Real processes in a
// temporary root; every step waits for what it can observe.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "run_directory.h"
#include "support/child_process.h"
#include "support/temp_root.h"
#include "support/wait.h"

namespace varnix {
namespace {

const int KStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The programs started while it lives get the stop signals with the given
// action: a test run from a script's background job would otherwise hand
// them SIGINT ignored.
class StopSignalsFor {
 public:
  explicit StopSignalsFor(void (*action)(int)) {
    for (size_t i = 0; i < 3; ++i) saved_[i] = signal(KStopSignals[i], action);
  }
  ~StopSignalsFor() {
    for (size_t i = 0; i < 3; ++i) signal(KStopSignals[i], saved_[i]);
  }

 private:
  void (*saved_[3])(int);
};

// Whether a request's marker stands in the run-time directory.
bool RequestWaits(const test::TempRoot& root) {
  for (const std::string& name : test::RunDirectoryNames(root))
    if (name.find(".VarnixNavigationServer.") != std::string::npos && name.size() > 9 &&
        name.compare(name.size() - 9, 9, ".finished") == 0)
      return true;
  return false;
}

std::string Favourite(int number) {
  std::string out;
  EXPECT_EQ(test::RunProgram("varnix-call", {"GetFavoriteV01", std::to_string(number)}, &out), 0);
  return out;
}

const char KNotStored[] = "{\"call\":\"GetFavoriteV01\",\"result\":0,\"error\":-4,\"output\":[\"\",\"\",0,0]}\n";

struct TInterruptCase {
  int signal;
  const char* signalName;
  std::vector<std::string> command;
  const char* call;
  const char* output;  // the JSON line
};

// No navigator runs: each form of waiting (a blocking call, the blocking
// StopApplicationV01, the receive half, a call to any service) is
// interrupted with the request waiting. The request is gone, the JSON line
// is that of a withdrawn call, one line says so, and the status is the
// signal's. A navigator started then finds nothing to do: it is still
// running after the cancelled stop, and the favourite is not stored.
TEST(VarnixCallInterrupted, EachStopSignalWithdrawsTheRequestSoNoNavigatorCarriesItOutLater) {
  const TInterruptCase cases[] = {
      {SIGINT, "SIGINT", {"StopApplicationV01"}, "StopApplicationV01",
       "{\"call\":\"StopApplicationV01\",\"result\":-9001,\"error\":-9001,\"output\":null}\n"},
      {SIGTERM, "SIGTERM", {"--halves", "SetFavoriteV01", "3", "Cancelled", "x", "1", "2"}, "SetFavoriteV01",
       "{\"call\":\"SetFavoriteV01\",\"result\":-9001,\"error\":-9001,\"output\":null}\n"},
      {SIGHUP, "SIGHUP", {"SetFavoriteV01", "4", "Cancelled", "x", "1", "2"}, "SetFavoriteV01",
       "{\"call\":\"SetFavoriteV01\",\"result\":-9001,\"error\":-9001,\"output\":null}\n"},
      {SIGINT, "SIGINT", {"--to", "VarnixNavigationServer", "SetFavoriteV01", "5", "Cancelled", "x", "1", "2"},
       "SetFavoriteV01",
       "{\"to\":\"VarnixNavigationServer\",\"call\":\"SetFavoriteV01\",\"result\":-9001,\"code\":null,\"reply\":null}\n"},
  };
  for (const TInterruptCase& c : cases) {
    SCOPED_TRACE(std::string(c.signalName) + " " + c.command.back());
    test::TempRoot root;
    StopSignalsFor defaults(SIG_DFL);
    test::ChildProcess call;
    std::vector<std::string> command = {"--timeout", "0"};  // only the signal ends the wait
    command.insert(command.end(), c.command.begin(), c.command.end());
    ASSERT_TRUE(call.Start("varnix-call", command));
    ASSERT_TRUE(test::WaitUntil([&] { return RequestWaits(root); })) << call.ErrorOutput();
    ASSERT_TRUE(call.Signal(c.signal));
    int status = 0;
    ASSERT_TRUE(call.Wait(&status));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    EXPECT_EQ(call.ErrorOutput(), std::string("varnix-call: interrupted by ") + c.signalName +
                                      " while waiting for the reply to " + c.call + "; the request is withdrawn\n");
    EXPECT_EQ(call.Output(), c.output);
    EXPECT_EQ(test::RunDirectoryNames(root), std::vector<std::string>{});

    test::ChildProcess navsim;
    ASSERT_TRUE(navsim.Start("varnix-navsim", {}));
    for (int favourite : {3, 4, 5}) EXPECT_EQ(Favourite(favourite), KNotStored) << favourite;
    EXPECT_FALSE(navsim.Exited()) << "the cancelled StopApplicationV01 was carried out";
    navsim.Signal(SIGTERM);
    ASSERT_TRUE(navsim.Wait(&status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(test::RunDirectoryNames(root), std::vector<std::string>{});
  }
}

// The blocking StopApplicationV01 waits up to 11 seconds for the navigator
// to go after its reply; nothing is left to withdraw then, and a stop signal
// ends the tool at once, saying that the call was carried out.
TEST(VarnixCallInterrupted, AfterTheReplyASignalEndsTheToolAtOnce) {
  test::TempRoot root;
  StopSignalsFor defaults(SIG_DFL);
  test::ChildProcess navsim, call;
  ASSERT_TRUE(navsim.Start("varnix-navsim", {}));
  ASSERT_TRUE(test::WaitUntil([&] { return (navsim.ErrorOutput() + navsim.Output()).find("serving") != std::string::npos; }));
  ASSERT_TRUE(call.Start("varnix-call", {"StopApplicationV01"}));
  int status = 0;
  ASSERT_TRUE(navsim.Wait(&status));  // it accepted the stop and went
  ASSERT_TRUE(call.Signal(SIGINT));
  ASSERT_TRUE(call.Wait(&status, 5000)) << "the tool sat out its pause";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_EQ(call.ErrorOutput(), "varnix-call: interrupted by SIGINT after the reply came; the call was carried out\n");
  EXPECT_EQ(test::RunDirectoryNames(root), std::vector<std::string>{});
}

// Started with SIGINT and SIGTERM ignored (nohup, a script's background job)
// and SIGHUP blocked, the tool leaves them so: none of them cancels the
// call, which is carried out once a navigator comes.
TEST(VarnixCallInterrupted, AStopSignalIgnoredOrBlockedAtTheStartStaysSo) {
  test::TempRoot root;
  test::ChildProcess call;
  {
    StopSignalsFor ignored(SIG_IGN);
    signal(SIGHUP, SIG_DFL);
    sigset_t hangUp, saved;
    sigemptyset(&hangUp);
    sigaddset(&hangUp, SIGHUP);
    sigprocmask(SIG_BLOCK, &hangUp, &saved);
    bool started = call.Start("varnix-call", {"SetFavoriteV01", "6", "Kept", "x", "1", "2"});
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    ASSERT_TRUE(started);
  }
  ASSERT_TRUE(test::WaitUntil([&] { return RequestWaits(root); })) << call.ErrorOutput();
  for (int signal : KStopSignals) ASSERT_TRUE(call.Signal(signal));
  test::ChildProcess navsim;
  ASSERT_TRUE(navsim.Start("varnix-navsim", {}));
  int status = 0;
  ASSERT_TRUE(call.Wait(&status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(call.Output(), "{\"call\":\"SetFavoriteV01\",\"result\":0,\"error\":0,\"output\":null}\n");
  EXPECT_EQ(call.ErrorOutput(), "");
  EXPECT_EQ(Favourite(6), "{\"call\":\"GetFavoriteV01\",\"result\":0,\"error\":0,\"output\":[\"Kept\",\"x\",1,2]}\n");
  navsim.Signal(SIGTERM);
  ASSERT_TRUE(navsim.Wait(&status));
}

TEST(VarnixCallInterrupted, TheHelpTellsIt) {
  std::string out;
  EXPECT_EQ(test::RunProgram("varnix-call", {"--help"}, &out), 0);
  for (const char* part : {"SIGINT, SIGTERM or SIGHUP", "withdrawn as on a time-out", "ends by the signal", "nohup"})
    EXPECT_NE(out.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace varnix
