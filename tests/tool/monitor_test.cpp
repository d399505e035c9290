// varnix-monitor against real traffic: the navigator's calls with every field
// named, calls between applications (made with varnix-call --to), a burst
// from several clients, a reply that never comes and a file gone at once.
// Its JSON lines go through a strict parser.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "json_value.h"
#include "messaging/endpoint.h"
#include "messaging/exchange_files.h"
#include "messaging/navigator_calls.h"
#include "messaging/navigator_catalogue.h"
#include "monitor_fixture.h"
#include "monitor_pairing.h"
#include "monitor_tool.h"
#include "monitor_watch.h"
#include "support/child_process.h"
#include "support/temp_root.h"
#include "support/wait.h"

namespace varnix {
namespace {

using test::JsonValue;
using test::Member;
using test::RunDirectory;
using test::SummaryCount;

class Monitor : public ::testing::Test {
 protected:
  void Start(test::ChildProcess& process, const std::string& program, const std::vector<std::string>& arguments,
             const char* ready) {
    ASSERT_TRUE(process.Start(program, arguments));
    ASSERT_TRUE(test::WaitUntil([&] {
      return (process.ErrorOutput() + process.Output()).find(ready) != std::string::npos;
    })) << program << ": " << process.ErrorOutput();
  }
  void StartMonitor(const std::vector<std::string>& arguments = {"--json"}) {
    Start(monitor, "varnix-monitor", arguments, "varnix-monitor: watching");
  }
  // Stops the monitor and returns its JSON lines, each parsed strictly.
  std::vector<JsonValue> StopMonitor() {
    monitor.Signal(SIGTERM);
    int status = 0;
    EXPECT_TRUE(monitor.Wait(&status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return test::JsonLines(monitor.Output());
  }
  // The keys every line has, in order, then only those that tell of a half
  // that was not seen or not read.
  static void ExpectKeys(const JsonValue& line) {
    const char* keys[] = {"time", "from", "to", "pid", "id", "call", "request", "code", "reply", "ms"};
    ASSERT_GE(line.members.size(), 10u);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(line.members[i].first, keys[i]);
    for (size_t i = 10; i < line.members.size(); ++i)
      EXPECT_TRUE(line.members[i].first == "replyNotSeen" || line.members[i].first == "requestTooLarge" ||
                  line.members[i].first == "replyTooLarge")
          << line.members[i].first;
  }
  // The texts of a JSON array (an application's fields).
  static std::vector<std::string> Texts(const JsonValue& array) {
    EXPECT_EQ(array.kind, JsonValue::EArray);
    std::vector<std::string> texts;
    for (const JsonValue& item : array.items) texts.push_back(item.text);
    return texts;
  }
  static std::vector<std::string> Names(const JsonValue& object) {
    std::vector<std::string> names;
    for (const auto& member : object.members) names.push_back(member.first);
    return names;
  }

  test::TempRoot root;
  test::ChildProcess monitor;
  test::ChildProcess server;
};

// Real navigator traffic: every exchange is printed with its fields named,
// and a file of it that its reader took before the monitor came to it is
// counted as missed. The exchange takes microseconds, so which one it is
// depends on the machine; the files below, written by hand and left in
// place, are always printed.
TEST_F(Monitor, NavigatorCallsWithEveryFieldNamed) {
  Start(server, "varnix-navsim", {}, "serving");
  StartMonitor();
  root.WriteFile("/var/run/hand.VarnixNavigationServer.5.1.message", std::string("GetLocationInfoExV01|52090000|5120000|\0", 39));
  root.WriteFile("/var/run/VarnixNavigationServer.hand.5.1.message",
                 std::string("0|52090000|5120000|12|Main Street|50|3|3511 AB Simcity|\0", 56));
  ASSERT_TRUE(test::WaitUntil([&] { return test::CountOccurrences(monitor.Output(), "\n") == 1; }));
  std::string out;
  ASSERT_EQ(test::RunProgram("varnix-call", {"GetLocationInfoExV01", "52090000", "5120000"}, &out), 0) << out;
  ASSERT_EQ(test::RunProgram("varnix-call", {"SetFavoriteV01", "3", "Home", "Main Street 1", "52100000", "5130000"},
                             &out),
            0);
  ASSERT_EQ(test::RunProgram("varnix-call", {"GetCurrentStopoverV01"}, &out), 0);
  test::WaitUntil([&] { return test::CountOccurrences(monitor.Output(), "\n") == 4; }, 5000);
  std::vector<JsonValue> lines = StopMonitor();
  std::string summary = monitor.ErrorOutput();
  EXPECT_EQ(lines.size(), SummaryCount(summary, "exchanges printed")) << summary;
  // Each exchange is printed once, with the half it did not see null, or
  // not at all when both its files were gone; each such file is counted.
  // Every call is answered, so none is a request without a reply.
  ASSERT_GE(lines.size(), 1u);
  ASSERT_LE(lines.size(), 4u) << monitor.Output();
  size_t halvesNotSeen = 0;
  for (const JsonValue& line : lines)
    if (Member(line, "call").kind == JsonValue::ENull || Member(line, "code").kind == JsonValue::ENull) ++halvesNotSeen;
  EXPECT_EQ(SummaryCount(summary, "message files missed"), halvesNotSeen + 2 * (4 - lines.size()))
      << summary << monitor.Output();
  EXPECT_EQ(SummaryCount(summary, "requests without a reply"), 0u) << summary;
  for (const JsonValue& line : lines) {
    ExpectKeys(line);
    if (Member(line, "call").kind != JsonValue::EString) continue;  // its request was missed
    const TNavigatorCall& call = *FindNavigatorCall(Member(line, "call").text.c_str());
    EXPECT_EQ(Member(line, "to").text, "VarnixNavigationServer");
    EXPECT_TRUE(Member(line, "pid").IsInteger());
    EXPECT_EQ(Member(line, "id").Integer(), 1);
    std::vector<std::string> requestNames;
    for (size_t i = 0; call.request[i] != 0; ++i) requestNames.push_back(call.fields[i].name);
    EXPECT_EQ(Names(Member(line, "request")), requestNames);
    std::vector<std::string> replyNames;
    for (int32_t i = 0; call.layout != nullptr && i < call.layout->count; ++i)
      replyNames.push_back(call.layout->fields[i].name);
    if (Member(line, "code").kind == JsonValue::ENumber && Member(line, "code").Integer() == 0) {
      EXPECT_EQ(Names(Member(line, "reply")), replyNames) << call.name;
    }
  }
  // The one written by hand: every field named, and its values.
  const JsonValue& first = lines[0];
  EXPECT_EQ(Member(first, "from").text, "hand");
  EXPECT_EQ(Member(first, "call").text, "GetLocationInfoExV01");
  EXPECT_EQ(Member(Member(first, "request"), "latitude").Integer(), 52090000);
  EXPECT_EQ(Member(Member(first, "reply"), "street").text, "Main Street");
  EXPECT_EQ(Member(Member(first, "reply"), "houseNumber").Integer(), 12);
  EXPECT_TRUE(Member(first, "ms").kind == JsonValue::ENumber);
  for (const JsonValue& line : lines)
    if (Member(line, "call").text == "SetFavoriteV01") {
      EXPECT_EQ(Member(Member(line, "request"), "address").text, "Main Street 1");
    }
}

// An application serving calls through the pump, called with varnix-call
// --to; the monitor shows the calls between the two applications, and the
// filters keep to what they name. A monitor may come to a file after its
// reader took it (the exchange takes microseconds): the exchange is then
// printed with that half null, or not at all when both halves were taken,
// and each such file is counted as missed.
TEST_F(Monitor, CallsBetweenApplicationsThroughTheTool) {
  Start(server, "example-incoming-calls", {"serve", "demoapp", "2"}, "serve: accepting");
  StartMonitor({"--json", "--name", "DEMOAPP"});
  test::ChildProcess other;
  Start(other, "varnix-monitor", {"--call", "Add"}, "varnix-monitor: watching");
  std::string out, errors;
  EXPECT_EQ(test::RunProgram("varnix-call", {"--name", "shell", "--to", "demoapp", "Greet", "you"}, &out, &errors), 0)
      << errors;
  EXPECT_EQ(out, "{\"to\":\"demoapp\",\"call\":\"Greet\",\"result\":0,\"code\":0,\"reply\":[\"Hello, you!\"]}\n");
  EXPECT_EQ(test::RunProgram("varnix-call", {"--to", "demoapp", "--check", "Add", "20", "22"}, &out), 0);
  EXPECT_EQ(out, "{\"to\":\"demoapp\",\"call\":\"Add\",\"result\":0,\"code\":0,\"reply\":[\"42\"]}\n");
  int status = 0;
  EXPECT_TRUE(server.Wait(&status));  // it served its two calls
  test::WaitUntil([&] { return test::CountOccurrences(monitor.Output(), "\n") == 2; }, 5000);
  std::vector<JsonValue> lines = StopMonitor();
  std::string summary = monitor.ErrorOutput();
  struct TExpected {
    const char* from;
    const char* call;
    std::vector<std::string> request, reply;
  };
  const TExpected expected[] = {{"shell", "Greet", {"you"}, {"Hello, you!"}}, {"client", "Add", {"20", "22"}, {"42"}}};
  ASSERT_LE(lines.size(), 2u) << monitor.Output();
  size_t halvesNotSeen = 0;
  for (const JsonValue& line : lines) {
    ExpectKeys(line);
    EXPECT_EQ(Member(line, "to").text, "demoapp");
    const TExpected* exchange = nullptr;
    for (const TExpected& each : expected)
      if (Member(line, "from").text == each.from) exchange = &each;
    ASSERT_NE(exchange, nullptr) << Member(line, "from").text;
    if (Member(line, "call").kind == JsonValue::ENull) {
      ++halvesNotSeen;
    } else {
      EXPECT_EQ(Member(line, "call").text, exchange->call);
      EXPECT_EQ(Texts(Member(line, "request")), exchange->request);
    }
    if (Member(line, "code").kind == JsonValue::ENull) {
      ++halvesNotSeen;
    } else {
      EXPECT_EQ(Member(line, "code").Integer(), 0);
      EXPECT_EQ(Texts(Member(line, "reply")), exchange->reply);
    }
  }
  EXPECT_EQ(SummaryCount(summary, "message files missed"), halvesNotSeen + 2 * (2 - lines.size()))
      << summary << monitor.Output();
  EXPECT_EQ(SummaryCount(summary, "requests without a reply"), 0u) << summary;
  // The second one keeps to Add, as text; it does not know the call of a
  // reply whose request it did not see.
  test::WaitUntil([&] { return other.Output().find("\n") != std::string::npos; }, 5000);
  other.Signal(SIGTERM);
  ASSERT_TRUE(other.Wait(&status));
  std::string text = other.Output();
  bool whole = text.find(" Add(\"20\", \"22\") = 0 {\"42\"} in ") != std::string::npos;
  if (!whole) {
    EXPECT_EQ(other.ErrorOutput().find(" 0 message files missed"), std::string::npos) << other.ErrorOutput();
  }
  if (text.empty()) return;
  EXPECT_EQ(test::CountOccurrences(text, "\n"), 1u) << text;
  EXPECT_NE(text.find(" client -> demoapp pid "), std::string::npos) << text;
  EXPECT_TRUE(whole || text.find(" Add(\"20\", \"22\") = (reply not seen)\n") != std::string::npos) << text;
}

// Several clients at once: every exchange is printed, or counted as missed.
TEST_F(Monitor, ABurstFromSeveralClientsIsAllAccountedFor) {
  Start(server, "varnix-navsim", {}, "serving");
  StartMonitor();
  const int KClients = 4, KCalls = 10;
  std::vector<pid_t> clients;
  for (int c = 0; c < KClients; ++c) {
    pid_t pid = fork();
    if (pid == 0) {
      MVarnixCommunicationLayerInterface* endpoint = CreateFileLayer("burst", "VarnixNavigationServer", -1);
      TCallContext context{endpoint, {}};
      int failures = 0;
      for (int i = 0; i < KCalls; ++i) {
        TCurrentPosition position;
        int32_t error;
        if (GetCurrentPositionV01(&context, &error, &position) != 0 || error != 0) ++failures;
      }
      _exit(failures);
    }
    clients.push_back(pid);
  }
  for (pid_t pid : clients) {
    int status = 0;
    ASSERT_TRUE(test::ReapChild(pid, &status, 20000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<JsonValue> lines;
  std::string summary;
  // Everything the monitor is going to see has been written when the calls
  // returned; what it prints, plus what it says it missed, is every call.
  test::WaitUntil([&] { return test::CountOccurrences(monitor.Output(), "\n") == KClients * KCalls; }, 3000);
  lines = StopMonitor();
  summary = monitor.ErrorOutput();
  ASSERT_NE(summary.find(" message files missed"), std::string::npos) << summary;
  size_t missed = SummaryCount(summary, "message files missed");
  size_t complete = 0;
  for (const JsonValue& line : lines)
    if (Member(line, "call").kind == JsonValue::EString && Member(line, "code").kind == JsonValue::ENumber) ++complete;
  // Each exchange is printed whole, or a file of it is counted as missed.
  const size_t made = static_cast<size_t>(KClients * KCalls);
  EXPECT_LE(lines.size(), made) << summary << monitor.Output();
  if (complete < made) {
    EXPECT_GE(missed, made - complete) << summary;
  }
  // How many the monitor reads before their readers take them depends on
  // the machine's load (under emulation, most are taken first); that it sees
  // any at all does not.
  EXPECT_GE(complete, 1u) << summary;
}

// No server: the request is printed when the monitor stops, without a reply;
// varnix-call gives up after its time-out and exits 3.
TEST_F(Monitor, AReplyThatNeverComesIsPrintedAtTheEnd) {
  StartMonitor();
  std::string out;
  EXPECT_EQ(test::RunProgram("varnix-call", {"--timeout", "1", "--to", "nobody", "Ping", "1"}, &out), 3);
  EXPECT_EQ(out, "{\"to\":\"nobody\",\"call\":\"Ping\",\"result\":-9001,\"code\":null,\"reply\":null}\n");
  EXPECT_EQ(RunDirectory(root), "");  // the request was withdrawn
  std::vector<JsonValue> lines = StopMonitor();
  ASSERT_EQ(lines.size(), 1u);
  ExpectKeys(lines[0]);
  EXPECT_EQ(Member(lines[0], "call").text, "Ping");
  EXPECT_EQ(Member(lines[0], "code").kind, JsonValue::ENull);
  EXPECT_EQ(Member(lines[0], "reply").kind, JsonValue::ENull);
  EXPECT_EQ(Member(lines[0], "ms").kind, JsonValue::ENull);
  EXPECT_NE(monitor.ErrorOutput().find("1 requests without a reply"), std::string::npos) << monitor.ErrorOutput();
}

// A marker whose message was removed before the monitor came to it.
TEST_F(Monitor, AFileRemovedAtOnceIsCountedAsMissed) {
  StartMonitor();
  root.WriteFile("/var/run/fast.peer.77.1.message", "Hurry|\n");
  unlink(root("/var/run/fast.peer.77.1.message").c_str());
  root.WriteFile("/var/run/fast.peer.77.1.finished", "finish\n");
  // An exchange after it: once that is printed, the marker has been seen.
  root.WriteFile("/var/run/slow.peer.77.2.message", std::string("Ping|\0", 6));
  root.WriteFile("/var/run/peer.slow.77.2.message", std::string("0|pong|\0", 8));
  ASSERT_TRUE(test::WaitUntil([&] { return monitor.Output().find("\n") != std::string::npos; }));
  std::vector<JsonValue> lines = StopMonitor();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Member(lines[0], "call").text, "Ping");
  EXPECT_NE(monitor.ErrorOutput().find("1 message files missed"), std::string::npos) << monitor.ErrorOutput();
  EXPECT_EQ(RunDirectory(root), "fast.peer.77.1.finished peer.slow.77.2.message slow.peer.77.2.message ");  // read, never touched
}

// A reply whose message its reader removed before the monitor came to it:
// the request is printed as soon as the reply's marker is seen, not as a
// request without a reply.
TEST_F(Monitor, ARequestWhoseReplyWasTakenAtOnceIsPrintedWhenTheReplyComes) {
  StartMonitor({});
  root.WriteFile("/var/run/asker.peer.77.1.message", std::string("Ping|7|\0", 8));
  root.WriteFile("/var/run/peer.asker.77.1.finished", "finish\n");
  ASSERT_TRUE(test::WaitUntil([&] { return monitor.Output().find("\n") != std::string::npos; }));
  EXPECT_NE(monitor.Output().find(" asker -> peer pid 77 id 1 Ping(\"7\") = (reply not seen)\n"), std::string::npos)
      << monitor.Output();
  monitor.Signal(SIGTERM);
  int status = 0;
  ASSERT_TRUE(monitor.Wait(&status));
  EXPECT_EQ(test::CountOccurrences(monitor.Output(), "\n"), 1u) << monitor.Output();
  std::string summary = monitor.ErrorOutput();
  EXPECT_EQ(SummaryCount(summary, "exchanges printed"), 1u) << summary;
  EXPECT_EQ(SummaryCount(summary, "requests without a reply"), 0u) << summary;
  EXPECT_EQ(SummaryCount(summary, "message files missed"), 1u) << summary;
  EXPECT_EQ(RunDirectory(root), "asker.peer.77.1.message peer.asker.77.1.finished ");  // read, never touched
}

// The parts: file names, fields, the text form.
TEST(MonitorParts, FileNamesAndFields) {
  monitor::TFileName file;
  ASSERT_TRUE(monitor::ParseFileName("client.VarnixNavigationServer.812.7.message", &file));
  EXPECT_EQ(file.sender, "client");
  EXPECT_EQ(file.receiver, "VarnixNavigationServer");
  EXPECT_EQ(file.pid, 812u);
  EXPECT_EQ(file.id, 7u);
  EXPECT_FALSE(file.marker);
  ASSERT_TRUE(monitor::ParseFileName("a.b.4294967295.0.finished", &file));
  EXPECT_TRUE(file.marker);
  EXPECT_EQ(file.pid, 4294967295u);
  for (const char* other : {"gpsfeed", "launchsock", "uipidshm", "uipidshm.12.new", "a.b.1.message", "a.b.x.1.message",
                            "a.b.1.4294967296.message", ".b.1.1.message", "a.b.1.1.log"})
    EXPECT_FALSE(monitor::ParseFileName(other, &file)) << other;
  EXPECT_EQ(monitor::SplitFields(std::string("A|b||c\n|x|", 11)), (std::vector<std::string>{"A", "b", "", }));
  EXPECT_EQ(monitor::SplitFields(std::string("0|1|2|\0junk|", 12)), (std::vector<std::string>{"0", "1", "2"}));

  monitor::TExchange exchange;
  exchange.time = "12:00:01.234";
  exchange.from = "client";
  exchange.to = "VarnixNavigationServer";
  exchange.pid = 812;
  exchange.id = 1;
  exchange.requestSeen = true;
  exchange.request = {"GetFavoriteV01", "3"};
  exchange.replySeen = true;
  exchange.reply = {"0", "Home", "Main Street 1", "52100000", "5130000"};
  exchange.ms = 1.25;
  EXPECT_EQ(monitor::FormatText(exchange),
            "12:00:01.234 client -> VarnixNavigationServer pid 812 id 1 GetFavoriteV01(favorite=3) = 0 "
            "{name=\"Home\", address=\"Main Street 1\", latitude=52100000, longitude=5130000} in 1.2 ms");
  EXPECT_EQ(monitor::FormatJson(exchange),
            "{\"time\":\"12:00:01.234\",\"from\":\"client\",\"to\":\"VarnixNavigationServer\",\"pid\":812,\"id\":1,"
            "\"call\":\"GetFavoriteV01\",\"request\":{\"favorite\":3},\"code\":0,\"reply\":{\"name\":\"Home\","
            "\"address\":\"Main Street 1\",\"latitude\":52100000,\"longitude\":5130000},\"ms\":1.2}");
}

TEST(MonitorParts, CommandLine) {
  const char* good[] = {"varnix-monitor", "--json", "--name", "a", "--name", "b", "--call", "C"};
  monitor::TOptions options;
  EXPECT_EQ(monitor::ParseCommandLine(8, good, &options), "");
  EXPECT_TRUE(options.json);
  EXPECT_EQ(options.names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(options.calls, (std::vector<std::string>{"C"}));
  for (std::vector<const char*> bad : {std::vector<const char*>{"varnix-monitor", "--name"},
                                       {"varnix-monitor", "--bogus"},
                                       {"varnix-monitor", "extra"}}) {
    monitor::TOptions ignored;
    EXPECT_NE(monitor::ParseCommandLine(static_cast<int>(bad.size()), bad.data(), &ignored), "") << bad.back();
  }
  std::string out;
  EXPECT_EQ(test::RunProgram("varnix-monitor", {"--help"}, &out), 0);
  for (const char* part : {"--json", "--name", "--call", "\"from\"", "\"ms\"", "missed", "never changes", "SIGTERM"})
    EXPECT_NE(out.find(part), std::string::npos) << part;
  // The bounds it states are those it keeps.
  for (size_t bound : {static_cast<size_t>(KMaxMessageBytes), monitor::CMonitor::KMostHeld,
                       monitor::CExchangePairing::KMostOpen})
    EXPECT_NE(out.find(" " + std::to_string(bound) + " "), std::string::npos) << bound;
}

}  // namespace
}  // namespace varnix
