// The exchange among neighbours that plant things at the names it uses in
// the shared run-time directory: links (to a victim file whose content is
// checked afterwards), dangling links, FIFOs, sockets and directories. The
// client and the pump neither write through them, nor read through them,
// nor wait on them; the peer sees the same names and contents as ever.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "base/os.h"
#include "messaging/endpoint.h"
#include "messaging/exchange_files.h"
#include "messaging/incoming_calls.h"
#include "messaging/navigator_calls.h"
#include "support/temp_root.h"
#include "wire_peer.h"

namespace varnix {
namespace {

const char KServer[] = "VarnixNavigationServer";
// A valid answer to GetApplicationVersionV01 (code, text, number), and a
// call with a field to a pump: read through a planted link it would be taken.
const char KVictimText[] = "0|the victim's own text|77|\n";

enum TPlanted { ELinkToVictim, EDanglingLink, EFifo, ESocket, EDirectory };

const char* Describe(TPlanted planted) {
  static const char* const names[] = {"a link to a victim file", "a dangling link", "a FIFO", "a socket",
                                      "a directory"};
  return names[planted];
}

class HostileNeighbours : public ::testing::Test {
 protected:
  void SetUp() override {
    root.WriteFile("/victim", KVictimText);
    endpoint = CreateFileLayer("client", KServer, 812);
    ASSERT_NE(endpoint, nullptr);
  }
  void TearDown() override {
    delete endpoint;
    os::RestoreOsDefaults();
  }

  std::string RunPath(const std::string& name) const { return root("/var/run/" + name); }

  void Plant(TPlanted planted, const std::string& name) {
    std::string path = RunPath(name);
    switch (planted) {
      case ELinkToVictim:
        ASSERT_EQ(symlink(root("/victim").c_str(), path.c_str()), 0);
        break;
      case EDanglingLink:
        ASSERT_EQ(symlink(root("/nothing-here").c_str(), path.c_str()), 0);
        break;
      case EFifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        break;
      case ESocket: {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path) << "the temporary root's path is too long for a socket";
        memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0) << strerror(errno);
        close(fd);
        break;
      }
      case EDirectory:
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        break;
    }
  }

  // What stands at a name: 'f' regular file, 'l' link, 'p' FIFO, 's'
  // socket, 'd' directory, '-' nothing.
  char Kind(const std::string& name) const {
    struct stat info;
    if (lstat(RunPath(name).c_str(), &info) != 0) return '-';
    if (S_ISREG(info.st_mode)) return 'f';
    if (S_ISLNK(info.st_mode)) return 'l';
    if (S_ISFIFO(info.st_mode)) return 'p';
    if (S_ISSOCK(info.st_mode)) return 's';
    return S_ISDIR(info.st_mode) ? 'd' : '?';
  }

  MVarnixSession* SendPing() {
    endpoint->NewRequest();
    endpoint->AddArgument("Ping");
    return endpoint->Send();
  }

  test::TempRoot root;
  test::WirePeer peer{root("/var/run/")};
  MVarnixCommunicationLayerInterface* endpoint = nullptr;
};

// Whatever stands at the name of a message or a marker that Send writes is
// replaced by a new regular file, never written through; a directory, which
// cannot be replaced, makes Send fail and write nothing.
TEST_F(HostileNeighbours, SendNeverWritesThroughWhatStandsAtItsNames) {
  const TPlanted plants[] = {ELinkToVictim, EDanglingLink, EFifo, ESocket, EDirectory};
  uint32_t id = 0;
  for (const char* kind : {"message", "finished"}) {
    for (TPlanted planted : plants) {
      SCOPED_TRACE(std::string(kind) + ": " + Describe(planted));
      ++id;
      std::string name = test::ExchangeName("client", KServer, 812, id, kind);
      Plant(planted, name);
      MVarnixSession* session = SendPing();
      if (planted == EDirectory) {
        EXPECT_EQ(session, nullptr);
        EXPECT_EQ(Kind(name), 'd');
        EXPECT_NE(Kind(test::ExchangeName("client", KServer, 812, id, "finished")), 'f')
            << "no marker for a message that did not go out";
        rmdir(RunPath(name).c_str());
        unlink(RunPath(test::ExchangeName("client", KServer, 812, id, "message")).c_str());
      } else {
        ASSERT_NE(session, nullptr);
        delete session;
        EXPECT_EQ(Kind(name), 'f');
        std::string bytes;
        ASSERT_TRUE(peer.Take("client", KServer, 812, id, &bytes));
        EXPECT_EQ(bytes, std::string("Ping|\0", 6));
      }
      EXPECT_EQ(root.ReadFile("/victim"), KVictimText);
      EXPECT_FALSE(root.Exists("/nothing-here")) << "a dangling link's target was created";
    }
  }
}

// An answer's marker that is not a regular file is never ready: the test
// does not block on a FIFO, and a wait with a time-out ends without taking
// anything. An answer's message that is a link or a FIFO is not read.
TEST_F(HostileNeighbours, TheClientNeitherWaitsOnNorReadsThroughPlantedAnswers) {
  const TPlanted markers[] = {ELinkToVictim, EDanglingLink, EFifo, ESocket, EDirectory};
  uint32_t id = 0;
  for (TPlanted planted : markers) {
    SCOPED_TRACE(std::string("marker: ") + Describe(planted));
    MVarnixSession* session = SendPing();
    ++id;
    std::string marker = test::ExchangeName(KServer, "client", 812, id, "finished");
    Plant(planted, marker);
    EXPECT_EQ(endpoint->IsReplyReady(session), 0);
    EXPECT_EQ(endpoint->AwaitReply(session, 200), KErrTimedOut);
    EXPECT_NE(Kind(marker), '-') << "the planted thing is left alone";
  }
  TCallContext context{endpoint, {0}};
  for (TPlanted planted : {ELinkToVictim, EFifo}) {
    SCOPED_TRACE(std::string("message: ") + Describe(planted));
    MVarnixSession* session = SendGetApplicationVersionV01(&context);
    ASSERT_NE(session, nullptr);
    ++id;
    Plant(planted, test::ExchangeName(KServer, "client", 812, id, "message"));
    peer.PostMarkerOnly(KServer, "client", 812, id);
    int32_t error = 0;
    TVersionInfo version{};
    EXPECT_EQ(ReceiveGetApplicationVersionV01(&context, session, &error, &version), KErrBadReply)
        << "the victim's text is not the answer";
    EXPECT_STREQ(version.text, "");
    EXPECT_FALSE(peer.Exists(test::ExchangeName(KServer, "client", 812, id, "finished")));
  }
  EXPECT_EQ(root.ReadFile("/victim"), KVictimText);
}

class CountingHandler : public MIncomingCallHandler {
 public:
  void HandleCall(MVarnixCommunicationLayerInterface* endpoint, MVarnixSession* session) override {
    calls.push_back(endpoint->arguments->Count() > 0 ? endpoint->arguments->At(0) : "");
    endpoint->NewReply(session);
    endpoint->AddArgument("0");
    endpoint->Send();
  }
  std::vector<std::string> calls;
};

// The pump leaves markers that are not regular files alone, goes on past
// entries whose status cannot be read, reads no message through a link or a
// FIFO, and never takes the answers to its own name's calls for calls.
TEST_F(HostileNeighbours, ThePumpIsNotDisabledNorMisledByOneBadEntry) {
  const TPlanted plants[] = {ELinkToVictim, EDanglingLink, EFifo, ESocket};
  uint32_t id = 0;
  for (TPlanted planted : plants) {
    SCOPED_TRACE(std::string("marker: ") + Describe(planted));
    std::string bad = test::ExchangeName("evil", "myapp", 7, ++id, "finished");
    peer.Post("evil", "myapp", 7, id, std::string("Forged|\0", 8));
    unlink(RunPath(bad).c_str());
    Plant(planted, bad);  // the marker is the planted thing, the message real
    peer.Post("client", "myapp", 812, id, std::string("Real|\0", 6));
    CountingHandler handler;
    ProcessIncomingCalls("myapp", &handler);
    EXPECT_EQ(handler.calls, std::vector<std::string>{"Real"});
    EXPECT_NE(Kind(bad), '-');
    EXPECT_EQ(Kind(test::ExchangeName("evil", "myapp", 7, id, "message")), 'f');
  }
  // A dangling link anywhere in the directory does not end the listing.
  Plant(EDanglingLink, "aaaa-dangling");
  Plant(EDanglingLink, "zzzz-dangling");
  peer.Post("client", "myapp", 812, 100, std::string("AfterTheLinks|\0", 15));
  CountingHandler afterLinks;
  CIncomingCallWatch calls("myapp");
  calls.HandleCalls(&afterLinks);
  EXPECT_EQ(afterLinks.calls, std::vector<std::string>{"AfterTheLinks"});

  // A real marker whose message is planted: the handler gets no field, and
  // the victim is neither read nor touched.
  for (TPlanted planted : {ELinkToVictim, EFifo}) {
    SCOPED_TRACE(std::string("message: ") + Describe(planted));
    Plant(planted, test::ExchangeName("client", "myapp", 812, 200 + planted, "message"));
    peer.PostMarkerOnly("client", "myapp", 812, 200 + planted);
    CountingHandler handler;
    ProcessIncomingCalls("myapp", &handler);
    EXPECT_EQ(handler.calls, std::vector<std::string>{""});
  }
  EXPECT_EQ(root.ReadFile("/victim"), KVictimText);

  // "myapp" calling under its own name in another letter case: its answer
  // is no call to it.
  peer.Post("MYAPP", "myapp", 812, 300, std::string("0|an answer|\0", 13));
  CountingHandler self;
  ProcessIncomingCalls("myapp", &self);
  EXPECT_TRUE(self.calls.empty());
  EXPECT_TRUE(peer.Exists(test::ExchangeName("MYAPP", "myapp", 812, 300, "finished")));
}

// Names are never cut: a message whose file names would be longer than a
// file name may be is not sent at all, and an application can tell before.
TEST_F(HostileNeighbours, NamesThatDoNotFitAreRefusedNotCut) {
  const std::string fits(200, 'a');
  const std::string tooLong(224, 'a');  // + ".VarnixNavigationServer.4294967295.4294967295.withdrawn"
  EXPECT_EQ(ExchangeNamesFit("client", KServer), 1);
  EXPECT_EQ(ExchangeNamesFit(fits.c_str(), KServer), 1);
  EXPECT_EQ(ExchangeNamesFit(tooLong.c_str(), KServer), 0);
  EXPECT_EQ(ExchangeNamesFit(KServer, tooLong.c_str()), 0);
  MVarnixCommunicationLayerInterface* longOne = CreateFileLayer(tooLong.c_str(), KServer, 812);
  ASSERT_NE(longOne, nullptr);
  longOne->NewRequest();
  longOne->AddArgument("Ping");
  EXPECT_EQ(longOne->Send(), nullptr);
  delete longOne;
  EXPECT_EQ(peer.Names(), std::vector<std::string>{});
}

// Under any umask the files of the exchange are readable by others and
// writable by their owner only.
TEST_F(HostileNeighbours, FilesAreNeverWorldWritable) {
  const mode_t masks[] = {0000, 0002, 0022, 0077};
  uint32_t id = 0;
  for (mode_t mask : masks) {
    SCOPED_TRACE(mask);
    mode_t before = umask(mask);
    delete SendPing();
    umask(before);
    ++id;
    for (const char* kind : {"message", "finished"}) {
      struct stat info;
      ASSERT_EQ(lstat(RunPath(test::ExchangeName("client", KServer, 812, id, kind)).c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0644u & ~mask) << kind;
    }
  }
}

// A reply above the limit is refused without memory of its size being asked
// for, and its files are removed all the same.
size_t gLargestAllocation = 0;
void* MeasuringMalloc(size_t size) {
  if (size > gLargestAllocation) gLargestAllocation = size;
  return os::gOsDefaults.Malloc(size);
}
void* MeasuringRealloc(void* block, size_t size) {
  if (size > gLargestAllocation) gLargestAllocation = size;
  return os::gOsDefaults.Realloc(block, size);
}

TEST_F(HostileNeighbours, AReplyAboveTheLimitIsRefusedWithoutItsMemory) {
  TCallContext context{endpoint, {0}};
  const struct {
    size_t size;
    int32_t result;
  } cases[] = {{static_cast<size_t>(KMaxMessageBytes) - 1, 0}, {static_cast<size_t>(KMaxMessageBytes), KErrBadReply},
               {8u * 1024 * 1024, KErrBadReply}};
  uint32_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    MVarnixSession* session = SendGetApplicationVersionV01(&context);
    ++id;
    std::string reply = "0|5.4.1|541|";
    reply.resize(c.size - 1, 'x');
    reply.push_back('\0');
    peer.Post(KServer, "client", 812, id, reply);
    gLargestAllocation = 0;
    os::gOsCurrent.Malloc = &MeasuringMalloc;
    os::gOsCurrent.Realloc = &MeasuringRealloc;
    int32_t error = 0;
    TVersionInfo version{};
    int32_t result = ReceiveGetApplicationVersionV01(&context, session, &error, &version);
    os::RestoreOsDefaults();
    // Below the limit the reply is read (the filler after the last
    // separator is no field); at the limit and above, it is not.
    EXPECT_EQ(result, c.result);
    if (c.result == 0) {
      EXPECT_STREQ(version.text, "5.4.1");
      EXPECT_GE(gLargestAllocation, c.size);
    } else {
      EXPECT_LT(gLargestAllocation, static_cast<size_t>(KMaxMessageBytes));
    }
    EXPECT_FALSE(peer.Exists(test::ExchangeName(KServer, "client", 812, id, "finished")));
    EXPECT_FALSE(peer.Exists(test::ExchangeName(KServer, "client", 812, id, "message")));
  }
}

}  // namespace
}  // namespace varnix
