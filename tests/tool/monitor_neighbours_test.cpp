// varnix-monitor against what any process may put into the run-time
// directory: control sequences in names and fields, messages far larger than
// the runtime reads, heaps of messages never finished, more open requests
// than it keeps; and without the kernel's directory watch. The monitor's body
// runs in a forked child, so that a limit can be lowered or the OS seam armed
// there first.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "messaging/exchange_files.h"
#include "json_value.h"
#include "monitor_fixture.h"
#include "monitor_pairing.h"
#include "monitor_printing.h"
#include "monitor_watch.h"
#include "support/child_process.h"
#include "support/os_fault.h"
#include "support/wait.h"

namespace varnix {
namespace {

using test::JsonValue;
using test::Member;
using test::SummaryCount;

class MonitorNeighbours : public ::testing::Test {
 protected:
  // A message file of size bytes that are all zero, as a neighbour can make
  // one of any size without writing it.
  void WriteSparse(const std::string& name, off_t size) {
    int fd = open(root("/var/run/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
  }
  void WriteMessage(const std::string& name, const std::string& text) {
    root.WriteFile("/var/run/" + name + ".message", text);
  }
  void WriteExchange(const std::string& request, const std::string& reply, const std::string& requestText,
                     const std::string& replyText) {
    WriteMessage(request, requestText);
    root.WriteFile("/var/run/" + request + ".finished", "finish\n");
    WriteMessage(reply, replyText);
    root.WriteFile("/var/run/" + reply + ".finished", "finish\n");
  }
  bool WaitForLines(size_t count) {
    return test::WaitUntil([&] { return test::CountOccurrences(monitor.Output(), "\n") >= count; });
  }
  // Stops the monitor, which must end normally.
  std::string Stop(long* peakKiB = nullptr) {
    int status = -1;
    EXPECT_TRUE(monitor.Stop(&status, peakKiB));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return monitor.ErrorOutput();
  }

  test::TempRoot root;
  test::MonitorInChild monitor{root};
};

void Nothing() {}

// Names, call, fields and code carry escape sequences (clear the screen, set
// the window's title, ring the bell, an 8-bit CSI, DEL): in text every such
// byte is shown escaped, and no byte but the line ends is a control
// character or above 0x7E. JSON gives the bytes back exactly.
TEST_F(MonitorNeighbours, ControlCharactersAreShownEscapedNeverSentToTheTerminal) {
  const std::string sender = "x\x1b[31m", call = "Ca\x1b]0;owned\x07ll";
  const std::string request = call + "|a\x1b[2Jb\x7f|\xe9\\|\0";
  const std::string reply = std::string("0\x1b[1m|ok\x9b|") + std::string(1, '\0');
  ASSERT_TRUE(monitor.Start({}, Nothing));
  test::ChildProcess json;
  ASSERT_TRUE(json.Start("varnix-monitor", {"--json"}));
  ASSERT_TRUE(test::WaitUntil([&] { return json.ErrorOutput().find("watching") != std::string::npos; }));
  WriteExchange(sender + ".peer.5.1", "peer." + sender + ".5.1", std::string(request.c_str(), request.size() + 1),
                reply);
  ASSERT_TRUE(WaitForLines(1));
  ASSERT_TRUE(test::WaitUntil([&] { return json.Output().find('\n') != std::string::npos; }));
  Stop();
  std::string text = monitor.Output();
  EXPECT_NE(text.find(" x\\u001b[31m -> peer pid 5 id 1 Ca\\u001b]0;owned\\u0007ll(\"a\\u001b[2Jb\\u007f\", "
                      "\"\\u00e9\\\\\") = 0\\u001b[1m {\"ok\\u009b\"} in "),
            std::string::npos)
      << text;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << static_cast<int>(c) << " at " << i;
  }

  json.Signal(SIGTERM);
  int status = 0;
  ASSERT_TRUE(json.Wait(&status));
  std::vector<JsonValue> lines = test::JsonLines(json.Output());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Member(lines[0], "from").text, sender);
  EXPECT_EQ(Member(lines[0], "call").text, call);
  ASSERT_EQ(Member(lines[0], "request").items.size(), 2u);
  EXPECT_EQ(Member(lines[0], "request").items[0].text, "a\x1b[2Jb\x7f");
  EXPECT_EQ(Member(lines[0], "reply").items[0].text, "ok\x9b");
}

// A message at or above the runtime's limit is not read (the runtime does
// not read it either): its size is printed instead, and the monitor's memory
// stays far below the message's size. One byte below the limit is read
// whole. The files are left as they are.
TEST_F(MonitorNeighbours, AMessageAboveTheRuntimesLimitIsNotReadButItsSizeIsPrinted) {
  const off_t KHuge = off_t(1) << 30;
  const struct {
    const char* asker;
    off_t replySize;  // below the limit the reply is "0|xxx...|" and its zero byte
  } cases[] = {{"below", KMaxMessageBytes - 1}, {"at", KMaxMessageBytes}, {"huge", KHuge}};
  ASSERT_TRUE(monitor.Start({"--json"}, Nothing));
  for (const auto& c : cases) {
    std::string asker = c.asker;
    WriteMessage(asker + ".peer.7.1", std::string("Ping|\0", 6));
    root.WriteFile("/var/run/" + asker + ".peer.7.1.finished", "finish\n");
    if (c.replySize < KMaxMessageBytes) {
      std::string text = "0|" + std::string(static_cast<size_t>(c.replySize) - 4, 'x') + "|";
      WriteMessage("peer." + asker + ".7.1", std::string(text.c_str(), text.size() + 1));
    } else {
      WriteSparse("peer." + asker + ".7.1.message", c.replySize);
    }
    root.WriteFile("/var/run/peer." + asker + ".7.1.finished", "finish\n");
  }
  WriteSparse("bigask.peer.7.2.message", KHuge);
  root.WriteFile("/var/run/bigask.peer.7.2.finished", "finish\n");
  WriteExchange("other.peer.7.3", "peer.other.7.3", std::string("Ping|\0", 6), std::string("0|pong|\0", 8));
  WriteMessage("peer.bigask.7.2", std::string("0|ok|\0", 6));
  root.WriteFile("/var/run/peer.bigask.7.2.finished", "finish\n");
  std::string before = test::RunDirectory(root);
  ASSERT_TRUE(WaitForLines(5));
  long peakKiB = 0;
  std::string summary = Stop(&peakKiB);
  EXPECT_LT(peakKiB, 256 * 1024) << "the monitor read a 1 GiB message";
  EXPECT_EQ(SummaryCount(summary, "messages too large to read"), 3u) << summary;
  EXPECT_EQ(SummaryCount(summary, "requests without a reply"), 0u) << summary;
  EXPECT_EQ(test::RunDirectory(root), before);

  std::vector<JsonValue> lines = test::JsonLines(monitor.Output());
  ASSERT_EQ(lines.size(), 5u) << summary;
  for (const JsonValue& line : lines) {
    std::string from = Member(line, "from").text;
    SCOPED_TRACE(from);
    if (from == "below") {
      EXPECT_EQ(Member(line, "code").Integer(), 0);
      ASSERT_EQ(Member(line, "reply").items.size(), 1u);
      EXPECT_EQ(Member(line, "reply").items[0].text.size(), static_cast<size_t>(KMaxMessageBytes - 5));
      EXPECT_EQ(line.members.size(), 10u);
    } else if (from == "at" || from == "huge") {
      EXPECT_EQ(Member(line, "call").text, "Ping");
      EXPECT_EQ(Member(line, "code").kind, JsonValue::ENull);
      EXPECT_EQ(Member(line, "reply").kind, JsonValue::ENull);
      EXPECT_EQ(Member(line, "replyTooLarge").Integer(), from == "at" ? KMaxMessageBytes : KHuge);
    } else if (from == "bigask") {
      EXPECT_EQ(Member(line, "call").kind, JsonValue::ENull);
      EXPECT_EQ(Member(line, "requestTooLarge").Integer(), KHuge);
      EXPECT_EQ(Member(line, "code").Integer(), 0);
      EXPECT_EQ(Member(line, "reply").items[0].text, "ok");
    } else {
      EXPECT_EQ(from, "other");
      EXPECT_EQ(Member(line, "reply").items[0].text, "pong");
    }
  }
}

// 1,500 messages that are never finished, with the descriptors limited to
// 1,024 as on the device: the monitor holds at most its bound of them open,
// lets the oldest go (counted), and still reads and prints a real exchange.
TEST_F(MonitorNeighbours, ManyUnfinishedMessagesNeitherUseUpDescriptorsNorBlindIt) {
  const int KUnfinished = 1500;
  ASSERT_TRUE(monitor.Start({}, [] {
    struct rlimit limit = {1024, 1024};
    setrlimit(RLIMIT_NOFILE, &limit);
  }));
  for (int i = 1; i <= KUnfinished; ++i) WriteMessage("hog.peer.9." + std::to_string(i), "Never");
  WriteExchange("real.peer.7.1", "peer.real.7.1", std::string("Real|\0", 6), std::string("0|yes|\0", 7));
  ASSERT_TRUE(WaitForLines(1)) << monitor.ErrorOutput();
  std::string summary = Stop();
  EXPECT_NE(monitor.Output().find(" real -> peer pid 7 id 1 Real() = 0 {\"yes\"} in "), std::string::npos)
      << monitor.Output();
  EXPECT_EQ(test::CountOccurrences(monitor.Output(), "\n"), 1u) << monitor.Output();
  EXPECT_GE(SummaryCount(summary, "unfinished messages let go"), static_cast<size_t>(KUnfinished) -
                                                                       monitor::CMonitor::KMostHeld)
      << summary;
  EXPECT_EQ(SummaryCount(summary, "message files missed"), 0u) << summary;
}

// Without the kernel's directory watch the monitor looks every 100 ms, and a
// reply can come and go between two looks. A request whose files vanished
// unanswered is therefore printed with its reply "not seen", never as a
// request without a reply, also among the answered calls of a real
// navigator.
TEST_F(MonitorNeighbours, WithoutTheKernelWatchARequestThatVanishedIsNotCalledUnanswered) {
  test::ChildProcess navsim;
  ASSERT_TRUE(navsim.Start("varnix-navsim", {}));
  ASSERT_TRUE(test::WaitUntil([&] { return (navsim.ErrorOutput() + navsim.Output()).find("serving") != std::string::npos; }));
  ASSERT_TRUE(monitor.Start({}, [] { test::FailCall("InotifyInit1", 1, EMFILE, test::EFailFromThenOn); }));
  EXPECT_NE(monitor.ErrorOutput().find("(every 100 ms)"), std::string::npos) << monitor.ErrorOutput();
  WriteMessage("hand.peer.3.1", std::string("Ping|7|\0", 8));
  root.WriteFile("/var/run/hand.peer.3.1.finished", "finish\n");
  // An exchange written after it is printed once a look at the directory
  // found it; one written after that line can only be found by a later look,
  // which lists everything that stood all along it: the request too.
  for (const char* mark : {"first", "again"}) {
    std::string name = mark;
    WriteExchange(name + ".peer.3.1", "peer." + name + ".3.1", std::string("Mark|\0", 6), std::string("0|\0", 3));
    ASSERT_TRUE(test::WaitUntil([&] { return monitor.Output().find(" " + name + " -> peer ") != std::string::npos; }));
  }
  ASSERT_EQ(unlink(root("/var/run/hand.peer.3.1.finished").c_str()), 0);  // its reader took it
  ASSERT_EQ(unlink(root("/var/run/hand.peer.3.1.message").c_str()), 0);
  for (int i = 0; i < 5; ++i) {
    std::string out;
    ASSERT_EQ(test::RunProgram("varnix-call", {"GetCurrentPositionV01"}, &out), 0) << out;
  }
  WriteExchange("second.peer.3.1", "peer.second.3.1", std::string("Mark|\0", 6), std::string("0|\0", 3));
  ASSERT_TRUE(test::WaitUntil([&] { return monitor.Output().find(" second -> peer ") != std::string::npos; }));
  std::string summary = Stop();
  std::string text = monitor.Output();
  EXPECT_EQ(text.find(" no reply"), std::string::npos) << text;
  EXPECT_NE(text.find(" hand -> peer pid 3 id 1 Ping(\"7\") = (reply not seen)\n"), std::string::npos) << text;
  EXPECT_EQ(SummaryCount(summary, "requests without a reply"), 0u) << summary;
  EXPECT_GE(SummaryCount(summary, "requests gone with their reply not seen"), 1u) << summary;
  navsim.Signal(SIGTERM);
  int status = 0;
  EXPECT_TRUE(navsim.Wait(&status));
}

// The parts.

struct TTerminalCase {
  std::string bytes;
  std::string name;    // unquoted
  std::string quoted;  // as a text field
};

TEST(MonitorPrinting, EveryByteThatIsNotPrintableAsciiIsEscaped) {
  const TTerminalCase cases[] = {
      {"plain name", "plain name", "\"plain name\""},
      {"", "", "\"\""},
      {"\x1b[2J", "\\u001b[2J", "\"\\u001b[2J\""},
      {"bell\x07", "bell\\u0007", "\"bell\\u0007\""},
      {"del\x7f", "del\\u007f", "\"del\\u007f\""},
      {"\x9b" "31m\xff", "\\u009b31m\\u00ff", "\"\\u009b31m\\u00ff\""},
      {"a\nb\rc\td", "a\\nb\\rc\\td", "\"a\\nb\\rc\\td\""},
      {std::string("z\0z", 3), "z\\u0000z", "\"z\\u0000z\""},
      {"back\\slash", "back\\\\slash", "\"back\\\\slash\""},
      {"say \"hi\"", "say \"hi\"", "\"say \\\"hi\\\"\""},
  };
  for (const TTerminalCase& c : cases) {
    EXPECT_EQ(monitor::TerminalText(c.bytes, false), c.name);
    EXPECT_EQ(monitor::TerminalText(c.bytes, true), c.quoted);
  }
}

TEST(MonitorPrinting, HalvesNotSeenOrTooLargeToRead) {
  monitor::TExchange e;
  e.time = "12:00:01.234";
  e.from = "a";
  e.to = "b";
  e.pid = 1;
  e.id = 2;
  e.requestSeen = true;
  e.request = {"Ping"};
  e.replyMissed = true;
  EXPECT_EQ(monitor::FormatText(e), "12:00:01.234 a -> b pid 1 id 2 Ping() = (reply not seen)");
  EXPECT_EQ(monitor::FormatJson(e),
            "{\"time\":\"12:00:01.234\",\"from\":\"a\",\"to\":\"b\",\"pid\":1,\"id\":2,\"call\":\"Ping\","
            "\"request\":[],\"code\":null,\"reply\":null,\"ms\":null,\"replyNotSeen\":true}");
  e.request.clear();
  e.requestTooLarge = 300000;
  e.replyMissed = false;
  e.replySeen = true;
  e.replyTooLarge = 1073741824;
  e.ms = 0.5;
  EXPECT_EQ(monitor::FormatText(e),
            "12:00:01.234 a -> b pid 1 id 2 (request of 300000 bytes, too large to read) = (reply of 1073741824 "
            "bytes, too large to read) in 0.5 ms");
  EXPECT_EQ(monitor::FormatJson(e),
            "{\"time\":\"12:00:01.234\",\"from\":\"a\",\"to\":\"b\",\"pid\":1,\"id\":2,\"call\":null,"
            "\"request\":null,\"code\":null,\"reply\":null,\"ms\":0.5,\"requestTooLarge\":300000,"
            "\"replyTooLarge\":1073741824}");
}

// A coordinate list is printed in pairs whatever its length: an odd one
// ends with a pair of one, and the line stays whole JSON.
TEST(MonitorPrinting, CoordinateListsOfAnyLengthAreWholeJson) {
  const struct {
    std::vector<std::string> reply;  // after the code
    std::string json;                // the reply's JSON
    std::string text;                // the reply's text, between the braces
  } cases[] = {
      {{"2", "1", "2", "3", "4"}, "{\"count\":2,\"items\":[[1,2],[3,4]]}", "count=2, items=[(1, 2), (3, 4)]"},
      {{"2", "1", "2", "3"}, "{\"count\":2,\"items\":[[1,2],[3]]}", "count=2, items=[(1, 2), (3)]"},
      {{"1", "7"}, "{\"count\":1,\"items\":[[7]]}", "count=1, items=[(7)]"},
      {{"3", "1", "2", "3", "4", "5"}, "{\"count\":3,\"items\":[[1,2],[3,4],[5]]}",
       "count=3, items=[(1, 2), (3, 4), (5)]"},
      {{"1", "x", "2"}, "{\"count\":1,\"items\":[[\"x\",2]]}", "count=1, items=[(\"x\", 2)]"},
      {{"0"}, "{\"count\":0,\"items\":[]}", "count=0, items=[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    monitor::TExchange e;
    e.time = "12:00:01.234";
    e.from = "app";
    e.to = "VarnixNavigationServer";
    e.pid = 1;
    e.id = 2;
    e.requestSeen = true;
    e.request = {"GetRouteCoordinatesV01"};
    e.replySeen = true;
    e.reply = {"0"};
    e.reply.insert(e.reply.end(), c.reply.begin(), c.reply.end());
    e.ms = 0.5;
    std::string line = monitor::FormatJson(e);
    test::JsonValue value;
    std::string problem;
    EXPECT_TRUE(test::ParseJson(line, &value, &problem)) << problem << "\n" << line;
    EXPECT_NE(line.find(",\"reply\":" + c.json + ","), std::string::npos) << line;
    EXPECT_NE(monitor::FormatText(e).find(" = 0 {" + c.text + "} in 0.5 ms"), std::string::npos)
        << monitor::FormatText(e);
  }
}

monitor::TFileName File(const std::string& sender, const std::string& receiver, uint32_t id) {
  monitor::TFileName file;
  file.sender = sender;
  file.receiver = receiver;
  file.pid = 40;
  file.id = id;
  return file;
}

monitor::TMessage Fields(std::vector<std::string> fields) {
  monitor::TMessage message;
  message.fields = std::move(fields);
  return message;
}

// More open requests than the bound: the oldest are forgotten (counted, not
// printed); the newer ones are still paired with their replies.
TEST(MonitorPairing, OpenRequestsAreBoundedTheOldestForgotten) {
  const size_t KExtra = 10, KMost = monitor::CExchangePairing::KMostOpen;
  std::vector<monitor::TExchange> printed;
  monitor::CExchangePairing pairing([&](const monitor::TExchange& e) { printed.push_back(e); });
  for (uint32_t id = 1; id <= KMost + KExtra; ++id) pairing.Take(File("asker", "peer", id), Fields({"Ping"}));
  EXPECT_EQ(pairing.Forgotten(), KExtra);
  pairing.Take(File("peer", "asker", 1), Fields({"0", "late"}));  // its request was forgotten
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_FALSE(printed[0].requestSeen);
  pairing.Take(File("peer", "asker", KMost + KExtra), Fields({"0", "pong"}));
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_EQ(printed[1].request, std::vector<std::string>{"Ping"});
  EXPECT_EQ(printed[1].reply, (std::vector<std::string>{"0", "pong"}));
  pairing.Finish();
  EXPECT_EQ(printed.size(), 2 + KMost - 1);
  EXPECT_EQ(pairing.Unanswered(), KMost - 1);
  EXPECT_EQ(printed.back().request, std::vector<std::string>{"Ping"});
  EXPECT_FALSE(printed.back().replySeen);
}

// Each missed file is counted once, while what is remembered of missed
// files stays bounded: the oldest is forgotten (and would count again).
TEST(MonitorPairing, MissedFilesAreCountedOnceAndRememberedWithinABound) {
  const uint32_t KMost = monitor::CExchangePairing::KMostMissed;
  monitor::CExchangePairing pairing([](const monitor::TExchange&) {});
  for (uint32_t id = 1; id <= KMost; ++id) pairing.Missed(File("gone", "peer", id));
  pairing.Missed(File("gone", "peer", KMost));
  EXPECT_EQ(pairing.MissedFiles(), KMost);
  pairing.Missed(File("gone", "peer", KMost + 1));
  pairing.Missed(File("gone", "peer", 1));
  EXPECT_EQ(pairing.MissedFiles(), KMost + 2);
  pairing.Missed(File("gone", "peer", KMost + 1));
  EXPECT_EQ(pairing.MissedFiles(), KMost + 2);
}

}  // namespace
}  // namespace varnix
