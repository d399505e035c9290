// varnix-positiond and the position stream, end to end: the service in a
// temporary root, a feed the test writes, clients in this process and in
// children.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "gps/position_ring.h"
#include "gps/position_stream.h"
#include "gtest/gtest.h"
#include "positiond_fixture.h"
#include "process/launcher_client.h"
#include "process_support.h"
#include "support/program.h"
#include "support/child_process.h"
#include "support/wait.h"

namespace varnix {
namespace test {
namespace {

class PositionService : public ::testing::Test, public PositionServiceFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(StartService()); }

  // Opens a stream and waits until it has the service's ring.
  void Connect(CPositionStream& stream, unsigned flags = 0) {
    ASSERT_EQ(0, stream.Open(flags));
    ASSERT_TRUE(WaitForState(stream, EPositionNoFeed));
  }

  // A neighbour's raw connection to the service's socket.
  int Neighbour() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string path = root("/var/run/positionsock");
    memcpy(address.sun_path, path.c_str(), path.size());
    EXPECT_EQ(0, connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address));
    return fd;
  }
};

// A client in a child process: it opens a stream, says "ready" once it has
// its first fix, reads until the fix of epoch `last` and reports what it got
// ("<fixes> <missed> <gaps>") through the pipe.
pid_t ClientChild(int report, int last) {
  pid_t child = fork();
  if (child != 0) return child;
  CPositionStream stream;
  std::vector<TGot> got;
  bool ok = stream.Open() == 0 && PositionServiceFixture::ReadUntil(stream, 0, &got);
  ssize_t said = write(report, "ready\n", 6);
  ok = ok && said == 6 && PositionServiceFixture::ReadUntil(stream, last, &got, 20000);
  std::string gaps = PositionServiceFixture::Gaps(got);
  std::string line = std::to_string(got.empty() ? -1 : got.front().epoch) + " " + std::to_string(got.size()) + " " +
                     std::to_string(PositionServiceFixture::MissedIn(got)) + " " +
                     (ok ? "" : "timeout ") + (gaps.empty() ? "none" : gaps) + "\n";
  said = write(report, line.data(), line.size());
  _exit(said > 0 ? 0 : 1);
}

// A child that a failed assertion leaves behind is killed and reaped.
struct TChildGuard {
  pid_t pid;
  ~TChildGuard() {
    int status;
    if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, &status, 0);
  }
};

std::string ReadLine(int fd, int timeoutMs = 20000) {
  std::string line;
  WaitUntil(
      [&] {
        char ch;
        while (read(fd, &ch, 1) == 1) {
          if (ch == '\n') return true;
          line += ch;
        }
        return false;
      },
      timeoutMs);
  return line;
}

TEST_F(PositionService, EveryClientGetsEveryFixAndSentenceInOrder) {
  CPositionStream streams[3];
  for (CPositionStream& stream : streams) Connect(stream);
  CPositionStream raw;
  Connect(raw, EPositionWithSentences);
  int descriptors[] = {streams[0].Descriptor(), streams[1].Descriptor(), streams[2].Descriptor(), raw.Descriptor()};
  EXPECT_EQ(4u, std::set<int>(descriptors, descriptors + 4).size());

  WriteEpochs(0, 40);
  for (CPositionStream& stream : streams) {
    std::vector<TGot> got;
    ASSERT_TRUE(ReadUntil(stream, 39, &got));
    ASSERT_EQ(40u, got.size());
    EXPECT_EQ(0, got.front().epoch);
    EXPECT_EQ("", Gaps(got));
    EXPECT_EQ(0u, MissedIn(got));
    EXPECT_EQ(EPositionHasFix, stream.State());
  }
  std::string sentences;
  char text[KPositionSentenceSize];
  uint32_t missed = 0;
  ASSERT_TRUE(WaitUntil([&] {
    raw.Wait(100);
    int length;
    while ((length = raw.ReadSentence(text, sizeof text, &missed)) > 0) {
      EXPECT_EQ(0u, missed);
      sentences += std::string(text, static_cast<size_t>(length)) + "\r\n";
    }
    return sentences.size() >= Epoch(0).size() * 40;
  }));
  std::string written;
  for (int n = 0; n < 40; ++n) written += Epoch(n);
  EXPECT_EQ(written, sentences);
  // A stream that did not ask for sentences gets none.
  EXPECT_EQ(0, streams[0].ReadSentence(text, sizeof text, &missed));
}

TEST_F(PositionService, ANewClientGetsTheLatestFixFirst) {
  CPositionStream early;
  Connect(early);
  WriteEpochs(0, 10);
  std::vector<TGot> got;
  ASSERT_TRUE(ReadUntil(early, 9, &got));
  CPositionStream late;
  ASSERT_EQ(0, late.Open());
  std::vector<TGot> lateGot;
  ASSERT_TRUE(ReadUntil(late, 9, &lateGot));
  ASSERT_EQ(1u, lateGot.size());
  EXPECT_EQ(0u, lateGot[0].missed);
}

TEST_F(PositionService, SlowAndStoppedClientsLoseOnlyTheirOwnOldestFixesAndAreToldHowMany) {
  int report[2];
  ASSERT_EQ(0, pipe2(report, O_CLOEXEC | O_NONBLOCK));
  CPositionStream keeping, slow;
  Connect(keeping);
  Connect(slow);
  pid_t stopped = ClientChild(report[1], 152);
  TChildGuard guard = {stopped};
  // A fix is whole once the next epoch begins.
  WriteEpochs(0, 2);
  ASSERT_EQ("ready", ReadLine(report[0]));
  ASSERT_EQ(0, kill(stopped, SIGSTOP));
  std::vector<TGot> kept;
  ASSERT_TRUE(ReadUntil(keeping, 0, &kept));
  for (int batch = 0; batch < 5; ++batch) {
    WriteEpochs(2 + batch * 30, 30);
    ASSERT_TRUE(ReadUntil(keeping, batch * 30 + 31, &kept));
  }
  WriteEpochs(152, 1);
  ASSERT_TRUE(ReadUntil(keeping, 152, &kept));
  ASSERT_EQ(0, kill(stopped, SIGCONT));

  EXPECT_EQ(153u, kept.size());
  EXPECT_EQ(0u, MissedIn(kept));
  EXPECT_EQ("", Gaps(kept));

  // Only the ring's 64 latest are left for the slow one, the first of them
  // with the count of those it lost.
  std::vector<TGot> late;
  ASSERT_TRUE(ReadUntil(slow, 152, &late));
  ASSERT_EQ(64u, late.size());
  EXPECT_EQ(153u - 64u, late.front().missed);
  EXPECT_EQ(153u - 64u, MissedIn(late));
  EXPECT_EQ("", Gaps(late));

  // The stopped one read its first fixes, then the ring's latest when it
  // went on; what it got and missed add up to every epoch from its first.
  std::string line = ReadLine(report[0]);
  int first = -1, fixes = 0, missed = 0;
  char gaps[64] = "";
  ASSERT_EQ(4, sscanf(line.c_str(), "%d %d %d %63s", &first, &fixes, &missed, gaps)) << line;
  EXPECT_STREQ("none", gaps);
  EXPECT_EQ(152 - first + 1, fixes + missed);
  EXPECT_GE(fixes, 64);
  EXPECT_GE(missed, 152 - 64 - 2);
  int status;
  ASSERT_TRUE(ReapChild(stopped, &status, 10000));
  guard.pid = -1;
  close(report[0]);
  close(report[1]);
}

TEST_F(PositionService, ClientsReconnectByThemselvesWhenTheServiceRestarts) {
  CPositionStream stream;
  Connect(stream);
  int descriptor = stream.Descriptor();
  WriteEpochs(0, 5);
  std::vector<TGot> got;
  ASSERT_TRUE(ReadUntil(stream, 4, &got));

  ASSERT_TRUE(StopService());
  EXPECT_FALSE(root.Exists("/var/run/positionsock")) << "its socket is removed";
  ASSERT_TRUE(WaitForState(stream, EPositionNoService));
  TNmeaFix fix;
  uint32_t missed;
  EXPECT_EQ(0, stream.Read(&fix, &missed));

  ASSERT_TRUE(StartService());
  ASSERT_TRUE(WaitForState(stream, EPositionNoFeed));
  WriteEpochs(10, 5);
  got.clear();
  ASSERT_TRUE(ReadUntil(stream, 14, &got));
  EXPECT_EQ(10, got.front().epoch);
  EXPECT_EQ("", Gaps(got));
  EXPECT_EQ(descriptor, stream.Descriptor()) << "the same descriptor throughout";
}

TEST_F(PositionService, AStreamOpenedBeforeTheServiceConnectsWhenItComes) {
  ASSERT_TRUE(StopService());
  CPositionStream stream;
  ASSERT_EQ(0, stream.Open());
  EXPECT_EQ(EPositionNoService, stream.State());
  EXPECT_EQ(0, stream.Wait(0));
  ASSERT_TRUE(StartService());
  ASSERT_TRUE(WaitForState(stream, EPositionNoFeed));
  WriteEpochs(0, 3);
  std::vector<TGot> got;
  EXPECT_TRUE(ReadUntil(stream, 2, &got));
}

TEST_F(PositionService, TheFeedsWriterGoingAndComingBackIsAStateNotAnEnd) {
  CPositionStream stream;
  Connect(stream);
  WriteEpochs(0, 3);
  std::vector<TGot> got;
  ASSERT_TRUE(ReadUntil(stream, 2, &got));
  EXPECT_EQ(EPositionHasFix, stream.State());

  // The writer closes the FIFO: end of file for the service.
  CloseFeed();
  ASSERT_TRUE(WaitForState(stream, EPositionNoFeed));
  OpenFeed();
  WriteEpochs(10, 3);
  ASSERT_TRUE(ReadUntil(stream, 12, &got));
  EXPECT_EQ(EPositionHasFix, stream.State());

  // The writer removes its FIFO and makes a new one, as the simulators do.
  CloseFeed();
  ASSERT_EQ(0, unlink(root("/var/run/gpsfeed").c_str()));
  ASSERT_TRUE(WaitForState(stream, EPositionNoFeed));
  ASSERT_EQ(0, mkfifo(root("/var/run/gpsfeed").c_str(), 0644));
  OpenFeed();
  WriteEpochs(20, 3);
  ASSERT_TRUE(ReadUntil(stream, 22, &got));

  // A receiver without a fix: the feed speaks, the state says so.
  WriteFeed(Sentence("GPRMC,120003.000,V,,,,,,,131226,,,N") + Sentence("GPGGA,120003.000,,,,,0,00,,,M,,M,,") +
            Sentence("GPRMC,120003.100,V,,,,,,,131226,,,N") + Sentence("GPGGA,120003.100,,,,,0,00,,,M,,M,,"));
  EXPECT_TRUE(WaitForState(stream, EPositionNoFix));
  EXPECT_EQ(0, kill(Service(), 0));
}

TEST_F(PositionService, AClientKilledMidReadHarmsNoOne) {
  int report[2];
  ASSERT_EQ(0, pipe2(report, O_CLOEXEC | O_NONBLOCK));
  CPositionStream stream;
  Connect(stream);
  pid_t victim = ClientChild(report[1], 1000000);
  TChildGuard guard = {victim};
  WriteEpochs(0, 2);
  ASSERT_EQ("ready", ReadLine(report[0]));
  std::vector<TGot> got;
  WriteEpochs(1, 20);
  ASSERT_EQ(0, kill(victim, SIGKILL));
  int status;
  ASSERT_TRUE(ReapChild(victim, &status, 10000));
  guard.pid = -1;
  WriteEpochs(21, 20);
  ASSERT_TRUE(ReadUntil(stream, 40, &got));
  EXPECT_EQ(41u, got.size());
  EXPECT_EQ("", Gaps(got));
  EXPECT_EQ(0u, MissedIn(got));
  EXPECT_EQ(0, kill(Service(), 0));
  close(report[0]);
  close(report[1]);
}

TEST_F(PositionService, GarbageFromNeighboursIsIgnoredAndNoBrokenSentenceIsHandedOn) {
  CPositionStream stream;
  Connect(stream, EPositionWithSentences);

  // On the service's socket: one that writes junk, one that never reads.
  int junk = Neighbour();
  int silent = Neighbour();
  std::string bytes(1000, '\xff');
  EXPECT_GT(send(junk, bytes.data(), bytes.size(), MSG_NOSIGNAL), 0);
  char byte;
  ASSERT_TRUE(WaitUntil([&] { return recv(junk, &byte, 1, MSG_DONTWAIT) == 0 || errno == ECONNRESET; }))
      << "the junk writer's connection is closed";

  // In the feed: binary bytes, a sentence another reader broke off, a wrong
  // checksum, an over-long line.
  WriteEpochs(0, 4);
  std::string broken = Epoch(4);
  WriteFeed(std::string("\x01\x02\xfe garbage\r\n", 14) + broken.substr(0, 20) + Epoch(5) +
            "$GPGGA,120000.600,5205.0006,N,00507.2000,E,1,08,0.9,10.0,M,47.0,M,,*00\r\n" + "$" +
            std::string(300, 'A') + "\r\n");
  WriteEpochs(7, 100);
  std::vector<TGot> got;
  ASSERT_TRUE(ReadUntil(stream, 106, &got));
  EXPECT_EQ("", Gaps(got));

  std::set<std::string> written;
  for (int n = 0; n < 107; ++n) {
    std::string epoch = Epoch(n);
    size_t split = epoch.find("$GPGGA");
    written.insert(epoch.substr(0, split - 2));
    written.insert(epoch.substr(split, epoch.size() - split - 2));
  }
  char text[KPositionSentenceSize];
  uint32_t missed;
  int length;
  int sentences = 0;
  while ((length = stream.ReadSentence(text, sizeof text, &missed)) > 0) {
    ++sentences;
    EXPECT_EQ(1u, written.count(text)) << text;
  }
  EXPECT_GT(sentences, 150);
  EXPECT_EQ(0, kill(Service(), 0));
  close(junk);
  close(silent);
}

// varnix-position beside the service takes epochs from the FIFO (a FIFO's
// bytes go to one reader). The service's clients are told of each through
// the missed count, from the gap in the fixes' times.
TEST_F(PositionService, ThePositionToolBesideTheServiceCostsClientsFixesTheyAreToldOf) {
  CPositionStream stream;
  Connect(stream, EPositionWithSentences);
  WriteEpochs(0, 4);
  std::vector<TGot> got;
  ASSERT_TRUE(ReadUntil(stream, 3, &got));

  ChildProcess tool;
  ASSERT_TRUE(tool.Start("varnix-position", {}));
  std::vector<std::string> sentences;
  auto keepUp = [&] {
    TNmeaFix fix;
    uint32_t missed;
    while (stream.Read(&fix, &missed) == 1) got.push_back({EpochOf(fix), missed});
    char text[KPositionSentenceSize];
    int length;
    while ((length = stream.ReadSentence(text, sizeof text, &missed)) > 0)
      sentences.push_back(std::string(text, static_cast<size_t>(length)));
  };
  int epoch = 4;
  // One epoch at a time, each once the last has been read by someone.
  while (!tool.Exited() && epoch < 3000) {
    WriteEpochs(epoch++, 1);
    ASSERT_TRUE(WaitUntil([&] {
      int waiting = 0;
      return ioctl(Feed(), FIONREAD, &waiting) == 0 && waiting == 0;
    }));
    keepUp();
  }
  ASSERT_TRUE(tool.Exited()) << "the tool never got an epoch in " << epoch;
  WriteEpochs(epoch, 3);
  ASSERT_TRUE(ReadUntil(stream, epoch + 2, &got));
  keepUp();
  EXPECT_EQ("", Gaps(got));
  EXPECT_EQ(2u, MissedIn(got)) << "the tool read away one epoch and printed the next";
  EXPECT_NE(std::string::npos, tool.Output().find("$GPRMC,12"));
  EXPECT_GE(sentences.size(), 2u * (epoch - 4 - 2));
  for (const std::string& sentence : sentences)
    EXPECT_EQ(sentence + "\r\n", Sentence(sentence.substr(1, sentence.size() - 4))) << "checksum of " << sentence;
}

// Nothing runs on a timer: while the feed is silent the service and a
// waiting client sleep.
TEST_F(PositionService, WhileTheFeedIsSilentNeitherTheServiceNorAWaitingClientWakes) {
  CPositionStream stream;
  Connect(stream);
  WriteEpochs(0, 3);
  std::vector<TGot> got;
  ASSERT_TRUE(ReadUntil(stream, 2, &got));
  EXPECT_EQ(EPositionHasFix, stream.State());
  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  EXPECT_EQ(0, stream.Wait(300));
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LE(after.ru_nvcsw - before.ru_nvcsw, 1) << "one sleep, no wake-up before the deadline";
  ASSERT_TRUE(StopService());
  unsigned long wakeUps = 0;
  std::string errors = ServiceErrors();
  size_t at = errors.find(") after ");
  ASSERT_NE(std::string::npos, at) << errors;
  wakeUps = strtoul(errors.c_str() + at + 8, nullptr, 10);
  // A client's connection and its byte, the feed's bytes, the signal.
  EXPECT_LE(wakeUps, 6u) << errors;
  EXPECT_GE(wakeUps, 2u) << errors;
}

// A loop that waits and reads, without asking for the state, sleeps again
// after a change of state has woken it once.
TEST_F(PositionService, AChangeOfStateWakesAWaitOnce) {
  CPositionStream stream;
  ASSERT_EQ(0, stream.Open());
  ASSERT_EQ(1, stream.Wait(10000)) << "the service's ring and state came";
  TNmeaFix fix;
  uint32_t missed;
  EXPECT_EQ(0, stream.Read(&fix, &missed));
  EXPECT_EQ(0, stream.Wait(50));
  WriteFeed(Sentence("GPRMC,120003.000,V,,,,,,,131226,,,N"));
  ASSERT_EQ(1, stream.Wait(10000)) << "no feed to no fix";
  EXPECT_EQ(0, stream.Wait(50));
  EXPECT_EQ(EPositionNoFix, stream.State());
}

// examples/position_log.cpp: fixes logged from an epoll loop, across a
// restart of the service, with the descriptor registered once.
TEST_F(PositionService, TheExampleLogsFixesFromItsEventLoopAcrossARestart) {
  ChildProcess example;
  ASSERT_TRUE(example.Start("example-position-log", {"6"}));
  ASSERT_TRUE(WaitUntil([&] { return example.Output().find("state: no feed") != std::string::npos; }));
  WriteEpochs(0, 4);
  ASSERT_TRUE(WaitUntil([&] { return example.Output().find("12:00:00.200") != std::string::npos; }))
      << example.Output();
  ASSERT_TRUE(StopService());
  ASSERT_TRUE(WaitUntil([&] { return example.Output().find("state: no service") != std::string::npos; }));
  ASSERT_TRUE(StartService());
  ASSERT_TRUE(WaitUntil([&] { return CountOccurrences(example.Output(), "state: no feed") == 2; }))
      << "connected again: " << example.Output();
  WriteEpochs(10, 6);
  int status = -1;
  ASSERT_TRUE(example.Wait(&status)) << example.Output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << example.Output();
  std::string output = example.Output();
  EXPECT_EQ(6u, CountOccurrences(output, " mode 3 52.08")) << output;
  EXPECT_NE(std::string::npos, output.find("12:00:01.0")) << output;
}

// varnix-gps follows the service where it runs, as every application's
// stream does: fixes as JSON lines, or the sentences as they came.
TEST_F(PositionService, VarnixGpsFollowsTheServiceWithFixesOrSentences) {
  ChildProcess fixes, sentences;
  ASSERT_TRUE(fixes.Start("varnix-gps", {}));
  ASSERT_TRUE(sentences.Start("varnix-gps", {"--raw"}));
  for (ChildProcess* tool : {&fixes, &sentences})
    ASSERT_TRUE(WaitUntil([&] { return tool->ErrorOutput().find("position service: no feed") != std::string::npos; }))
        << tool->ErrorOutput();
  WriteEpochs(0, 3);
  // The third epoch's GGA ends it: three fixes, six sentences.
  ASSERT_TRUE(WaitUntil([&] { return CountOccurrences(fixes.Output(), "\n") == 3; })) << fixes.Output();
  ASSERT_TRUE(WaitUntil([&] { return CountOccurrences(sentences.Output(), "\r\n") == 6; })) << sentences.Output();
  EXPECT_NE(std::string::npos, fixes.Output().find("{\"time\":\"2026-12-13T12:00:00.200Z\",\"mode\":3,\"lat\":52.08"))
      << fixes.Output();
  EXPECT_EQ(Epoch(0) + Epoch(1) + Epoch(2), sentences.Output());
  for (ChildProcess* tool : {&fixes, &sentences}) {
    ASSERT_TRUE(tool->Signal(SIGTERM));
    int status = -1;
    ASSERT_TRUE(tool->Wait(&status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tool->ErrorOutput();
    EXPECT_EQ(0u, tool->ErrorOutput().find("varnix-gps: following the position service varnix-positiond\n"))
        << tool->ErrorOutput();
  }
  EXPECT_NE(std::string::npos, fixes.ErrorOutput().find("varnix-gps: 3 fixes from the position service, 0 missed\n"))
      << fixes.ErrorOutput();
  EXPECT_NE(std::string::npos, sentences.ErrorOutput().find("varnix-gps: 6 sentences from the position service\n"))
      << sentences.ErrorOutput();
}

// A neighbour that takes the service's name and hands out a ring of its
// own: a plain file could be cut short under the stream's mapping, so only
// a memory file sealed against shrinking is taken.
TEST_F(PositionService, AStreamTakesNoRingThatCouldShrinkUnderIt) {
  ASSERT_TRUE(StopService());
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::string path = root("/var/run/positionsock");
  memcpy(address.sun_path, path.c_str(), path.size());
  ASSERT_EQ(0, bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, listen(listener, 4));
  // A ring that looks right in every other way: its size, its layout, a fix.
  TPositionRing* ring = new TPositionRing();
  ring->header.magic = KPositionRingMagic;
  ring->header.layout = KPositionRingLayout;
  ring->header.state = EPositionHasFix;
  root.WriteFile("/ring", std::string(reinterpret_cast<const char*>(ring), sizeof *ring));
  delete ring;
  int file = open(root("/ring").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(file, 0);

  CPositionStream stream;
  ASSERT_EQ(0, stream.Open());
  int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(client, 0);
  char byte = KPositionRingByte;
  struct iovec part = {&byte, 1};
  union {
    struct cmsghdr header;
    char space[CMSG_SPACE(sizeof(int))];
  } control = {};
  struct msghdr message = {};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control.space;
  message.msg_controllen = sizeof control.space;
  struct cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(header), &file, sizeof file);
  ASSERT_EQ(1, sendmsg(client, &message, MSG_NOSIGNAL));
  ASSERT_EQ(1, send(client, "!", 1, MSG_NOSIGNAL));
  ASSERT_TRUE(WaitUntil([&] {
    stream.Wait(10);
    char any;
    return recv(client, &any, 1, MSG_DONTWAIT) == 0;
  })) << "the stream let the connection go";
  TNmeaFix fix;
  uint32_t missed;
  EXPECT_EQ(0, stream.Read(&fix, &missed));
  EXPECT_EQ(EPositionNoService, stream.State());
  close(client);
  close(file);
  close(listener);
}

TEST_F(PositionService, ASecondServiceAndASocketNameTakenByANeighbourAreRefused) {
  int status = 0;
  pid_t first = Service();
  // The same root: another service answers there.
  std::string output;
  std::string errors;
  EXPECT_EQ(1, RunProgram("varnix-positiond", {}, &output, &errors));
  EXPECT_NE(std::string::npos, errors.find("another service answers")) << errors;
  EXPECT_EQ(0, kill(first, 0));
  ASSERT_TRUE(StopService());
  root.WriteFile("/var/run/positionsock", "a neighbour's file");
  EXPECT_FALSE(StartService(&status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ("a neighbour's file", root.ReadFile("/var/run/positionsock"));
}

// The device's launcher starts the service as it starts any program (only
// the standard descriptors, its output in the launcher's), and ends it.
class PositionServiceUnderTheLauncher : public ::testing::Test, public PositionServiceFixture {};

TEST_F(PositionServiceUnderTheLauncher, TheLauncherStartsItAndEndsIt) {
  LauncherDaemon launcher(root);
  ASSERT_TRUE(launcher.Start()) << launcher.Log();
  std::vector<std::string> words = ProgramCommand("varnix-positiond");
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  argv.push_back(nullptr);
  int32_t pid = LaunchProcessArgs(argv.data());
  ASSERT_GT(pid, 0) << launcher.Log();

  CPositionStream stream;
  ASSERT_EQ(0, stream.Open());
  ASSERT_TRUE(WaitForState(stream, EPositionNoFeed)) << launcher.Log();
  WriteEpochs(0, 3);
  std::vector<TGot> got;
  ASSERT_TRUE(ReadUntil(stream, 2, &got)) << launcher.Log();
  EXPECT_EQ("", Gaps(got));
  EXPECT_TRUE(launcher.WaitForLog("varnix-positiond: serving")) << launcher.Log();

  EXPECT_EQ(0, KillProcess(pid));
  EXPECT_TRUE(WaitForState(stream, EPositionNoService)) << launcher.Log();
  EXPECT_TRUE(WaitUntil([&] { return !root.Exists("/var/run/positionsock"); })) << "its socket is removed";
  EXPECT_TRUE(WaitUntil([&] {
    int32_t ended = 0, status = -1;
    WaitForProcess(pid, &ended, &status);
    return ended == pid;
  })) << launcher.Log();
  EXPECT_TRUE(launcher.WaitForLog("varnix-positiond: stopping (signal 15)")) << launcher.Log();
}

// A listener on the service's name whose queue is full (a neighbour that
// took the name and never accepts, or a service slow to accept) holds no
// stream up; the stream tries again by itself and connects once there is
// room.
class PositionStreamAlone : public ::testing::Test, public PositionServiceFixture {};

TEST_F(PositionStreamAlone, AListenerThatNeverAcceptsHoldsNoStreamUp) {
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::string path = root("/var/run/positionsock");
  memcpy(address.sun_path, path.c_str(), path.size());
  ASSERT_EQ(0, bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, listen(listener, 0));
  std::vector<int> queued;
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      break;
    }
    queued.push_back(fd);
    ASSERT_LT(queued.size(), 100u);
  }
  ASSERT_FALSE(queued.empty());

  pid_t child = fork();
  if (child == 0) {
    CPositionStream stream;
    _exit(stream.Open() == 0 && stream.State() == EPositionNoService && stream.Wait(0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_TRUE(ReapChild(child, &status, 10000)) << "Open waited for a listener that never accepts";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  CPositionStream stream;
  ASSERT_EQ(0, stream.Open());
  EXPECT_EQ(EPositionNoService, stream.State());
  int taken;
  while ((taken = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) close(taken);
  int connection = -1;
  ASSERT_TRUE(WaitUntil([&] {
    stream.Wait(20);
    connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    return connection >= 0;
  })) << "the stream connects once the queue has room";
  char wanted = 0;
  EXPECT_EQ(1, recv(connection, &wanted, 1, 0));
  EXPECT_EQ(KPositionFixesByte, wanted);
  close(connection);
  for (int fd : queued) close(fd);
  close(listener);
}

TEST_F(PositionStreamAlone, FilesMadeInTheRunTimeDirectoryWakeNoStreamWaitingForTheService) {
  CPositionStream stream;
  ASSERT_EQ(0, stream.Open());
  for (int i = 0; i < 10; ++i) root.WriteFile("/var/run/message." + std::to_string(i), "text");
  struct pollfd descriptor = {stream.Descriptor(), POLLIN, 0};
  EXPECT_EQ(0, poll(&descriptor, 1, 0)) << "readable for files that are no service's socket";
  EXPECT_EQ(0, stream.Wait(0));
  EXPECT_EQ(EPositionNoService, stream.State());
}

// A root of 159 characters (the runtime takes 200): the socket's own path
// is longer than a socket's address may be, and the service and its
// streams still meet there.
TEST(PositionServiceBelowALongRoot, ServesAndStopsCleanly) {
  const size_t KRoot = 159;
  LongTmpdir tmpdir(KRoot, "varnix-test-XXXXXX");
  ASSERT_TRUE(tmpdir.Made());
  {
    PositionServiceFixture service;
    tmpdir.Restore();
    ASSERT_EQ(service.root.Path().size(), KRoot);
    ASSERT_GT(service.root("/var/run/positionsock").size(), sizeof(sockaddr_un::sun_path));
    ASSERT_TRUE(service.StartService()) << service.ServiceErrors();
    EXPECT_TRUE(service.root.Exists("/var/run/positionsock"));
    // The position tool finds the service there too, and so leaves the
    // feed to it.
    ChildProcess tool;
    ASSERT_TRUE(tool.Start("varnix-gps", {}));
    EXPECT_TRUE(WaitUntil([&] { return tool.ErrorOutput().find("position service: no feed") != std::string::npos; }))
        << tool.ErrorOutput();
    EXPECT_EQ(0u, tool.ErrorOutput().find("varnix-gps: following the position service varnix-positiond\n"))
        << tool.ErrorOutput();
    ASSERT_TRUE(tool.Signal(SIGTERM));
    EXPECT_TRUE(tool.Wait(nullptr));
    CPositionStream stream;
    ASSERT_EQ(0, stream.Open());
    ASSERT_TRUE(PositionServiceFixture::WaitForState(stream, EPositionNoFeed)) << service.ServiceErrors();
    service.WriteEpochs(0, 3);
    std::vector<TGot> got;
    EXPECT_TRUE(PositionServiceFixture::ReadUntil(stream, 2, &got));
    EXPECT_EQ("", PositionServiceFixture::Gaps(got));
    ASSERT_TRUE(service.StopService()) << service.ServiceErrors();
    EXPECT_FALSE(service.root.Exists("/var/run/positionsock"));
    EXPECT_TRUE(PositionServiceFixture::WaitForState(stream, EPositionNoService));
  }
}

}  // namespace
}  // namespace test
}  // namespace varnix
