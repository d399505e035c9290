/*
 * Builds the four round-trip clients that the benchmarks pick by name, each behind
 * MRoundTripClient, so a caller only makes calls and reads Polls. One wraps the runtime's endpoint
 * and counts its sleeps through the OS seam. One wraps the plain C exchange of plain_exchange.h.
 * The third writes the message files itself with system calls and polls for the answer. MakeClient
 * maps a kind string to one of them.
 */
#include "support/round_trip_clients.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "base/os.h"
#include "messaging/endpoint.h"
#include "messaging/navigator_calls.h"
#include "support/plain_exchange.h"
#include "support/server_process.h"
#include "support/bench_support.h"

namespace varnix {
namespace bench {

const char KRuntimeClient[] = "varnix";
const char KPlainClient[] = "system calls";
const char KFloorClient[] = "floor";
const char KRuntimeDeadlineClient[] = "varnix, a deadline on every call";

namespace {

// Shared by every CRuntimeClient and never reset, so Polls reports the sleeps of all runtime
// clients made in this process so far.
long gRuntimeSleeps;

// The runtime's sleeps, counted through the OS seam.
int CountedUsleep(useconds_t microseconds) {
  ++gRuntimeSleeps;
  return os::gOsDefaults.Usleep(microseconds);
}

class CRuntimeClient : public MRoundTripClient {
 public:
  explicit CRuntimeClient(int32_t deadlineMs = KWaitForever)
      : endpoint_(CreateFileLayer("client", KServerName, -1)) {
    if (endpoint_ == nullptr) Fail("CreateFileLayer");
    endpoint_->SetReplyTimeout(deadlineMs);
    // Swapped in for the object's life and put back in the destructor; any other code that sleeps
    // through the seam meanwhile is counted too.
    os::gOsCurrent.Usleep = CountedUsleep;
  }
  ~CRuntimeClient() override {
    os::gOsCurrent.Usleep = os::gOsDefaults.Usleep;
    delete endpoint_;
  }

  long Polls() const override { return gRuntimeSleeps; }

  bool Call() override {
    TCallContext context = {endpoint_, {0}};
    int32_t error = -1;
    TCurrentPosition position;
    return GetCurrentPositionV01(&context, &error, &position) == 0 && error == 0;
  }

 private:
  MVarnixCommunicationLayerInterface* endpoint_;
};

class CPlainClient : public MRoundTripClient {
 public:
  explicit CPlainClient(const std::string& runDirectory)
      : dir_(runDirectory), pid_(static_cast<unsigned>(getpid())), id_(0), polls_(0) {}

  long Polls() const override { return polls_; }

  bool Call() override {
    // A fresh id per call keeps the file names of each round trip apart from those of earlier
    // ones.
    ++id_;
    char request[64];
    // The request is the call name with a closing "|", written with its terminating zero (length +
    // 1 bytes).
    int length = snprintf(request, sizeof request, "%s|", KRoundTripCall);
    char path[512];
    static const char KMarker[8] = {'f', 'i', 'n', 'i', 's', 'h', '\n', 0};
    if (!WriteFile(Name(path, "client", KServerName, "message"), request, length + 1)) return false;
    // The marker is written only after the message file was written and synced, so its presence
    // stands for a complete message.
    if (!WriteFile(Name(path, "client", KServerName, "finished"), KMarker, sizeof KMarker)) return false;

    char marker[512];
    Name(marker, KServerName, "client", "finished");
    // Each failed open costs one 100 ms sleep and one count in polls_; the loop has no bound and
    // waits as long as no marker appears.
    for (;;) {
      int fd = open(marker, O_RDONLY);
      if (fd >= 0) {
        close(fd);
        break;
      }
      usleep(100000);
      ++polls_;
    }
    char message[512];
    Name(message, KServerName, "client", "message");
    char reply[1024];
    ssize_t n = -1;
    int fd = open(message, O_RDONLY);
    if (fd >= 0) {
      n = read(fd, reply, sizeof reply - 1);
      close(fd);
    }
    // Both answer files are removed whether or not the read worked.
    unlink(marker);
    unlink(message);
    if (n <= 0) return false;
    reply[n] = 0;
    return strncmp(reply, "0|", 2) == 0;
  }

 private:
  const char* Name(char* out, const char* sender, const char* receiver, const char* kind) const {
    // E.g. dir "/r/var/run/", pid 4242, third call:
    // "/r/var/run/client.VarnixNavigationServer.4242.3.message"; out must hold 512 bytes, and
    // longer names are cut.
    snprintf(out, 512, "%s%s.%s.%u.%u.%s", dir_.c_str(), sender, receiver, pid_, id_, kind);
    return out;
  }

  static bool WriteFile(const char* path, const void* bytes, int n) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return false;
    bool ok = write(fd, bytes, static_cast<size_t>(n)) == n && fsync(fd) == 0;
    // close runs even when write or fsync failed, so the descriptor is never left open.
    return close(fd) == 0 && ok;
  }

  std::string dir_;
  unsigned pid_;
  unsigned id_;
  long polls_;
};

class CFloorClient : public MRoundTripClient {
 public:
  explicit CFloorClient(const std::string& runDirectory)
      : client_(plain_client_open(runDirectory.c_str(), "client", static_cast<unsigned>(getpid()))) {
    if (client_ == nullptr) Fail("the floor's client could not watch " + runDirectory);
  }
  ~CFloorClient() override { plain_client_close(client_); }
  // The directory watch does the waiting, so there are no sleeps to count.
  long Polls() const override { return 0; }
  bool Call() override { return plain_client_call(client_, KRoundTripCall) != 0; }

 private:
  plain_client* client_;
};

}  // namespace

std::unique_ptr<MRoundTripClient> MakeClient(const std::string& kind, const std::string& runDirectory) {
  if (kind == KRuntimeClient) return std::unique_ptr<MRoundTripClient>(new CRuntimeClient());
  if (kind == KRuntimeDeadlineClient) return std::unique_ptr<MRoundTripClient>(new CRuntimeClient(10000));
  if (kind == KPlainClient) return std::unique_ptr<MRoundTripClient>(new CPlainClient(runDirectory));
  if (kind == KFloorClient) return std::unique_ptr<MRoundTripClient>(new CFloorClient(runDirectory));
  Fail("unknown client " + kind);
}

}  // namespace bench
}  // namespace varnix
