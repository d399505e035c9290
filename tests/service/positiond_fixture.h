#ifndef VARNIX_TESTS_SERVICE_POSITIOND_FIXTURE_H
#define VARNIX_TESTS_SERVICE_POSITIOND_FIXTURE_H

// varnix-positiond in a temporary root, with a GPS feed the test writes
// itself: a FIFO at /var/run/gpsfeed held open for reading and writing, and
// epochs (an RMC and a GGA sentence) numbered by their time, 100 ms apart,
// so that a fix tells which epoch it came from. The tests wait for what
// they can observe (the ready line, a fix, a state, a child reaped).

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "gps/position_stream.h"
#include "support/temp_root.h"

namespace varnix {
namespace test {

// One fix as a client got it: its epoch and what it was told it missed.
struct TGot {
  int epoch;
  uint32_t missed;
};

class PositionServiceFixture {
 public:
  PositionServiceFixture();
  ~PositionServiceFixture();

  // Starts the service and waits for its ready line; false when it does not
  // come (the service's status in *status when it ended).
  bool StartService(int* status = nullptr);
  // SIGTERM, then reaps it: true when it exited with status 0. Its
  // standard error is kept (ServiceErrors).
  bool StopService();
  std::string ServiceErrors() const;
  pid_t Service() const { return service_; }

  // "$" body "*HH" with the checksum, and the line end.
  static std::string Sentence(const std::string& body);
  // The sentences of epoch n.
  static std::string Epoch(int n);
  static int EpochOf(const TNmeaFix& fix);
  void WriteEpochs(int first, int count);
  void WriteFeed(const std::string& bytes);
  // The test's own end of the feed, for reading and writing.
  int Feed() const { return feed_; }
  void CloseFeed();
  void OpenFeed();

  // Reads fixes until the one of epoch `last` or for timeoutMs; true when it
  // came. Every fix read is appended to *got.
  static bool ReadUntil(CPositionStream& stream, int last, std::vector<TGot>* got, int timeoutMs = 10000);
  // Waits until the stream's state is `state`.
  static bool WaitForState(CPositionStream& stream, int state, int timeoutMs = 10000);
  // Every fix follows the one before it, save for those it was told it
  // missed: "" or what does not add up.
  static std::string Gaps(const std::vector<TGot>& got);
  static uint32_t MissedIn(const std::vector<TGot>& got);

  TempRoot root;

 private:
  pid_t service_ = -1;
  int serviceRun_ = 0;
  int feed_ = -1;
};

}  // namespace test
}  // namespace varnix

#endif
