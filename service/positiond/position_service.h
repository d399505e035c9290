#ifndef VARNIX_SERVICE_POSITIOND_POSITION_SERVICE_H
#define VARNIX_SERVICE_POSITIOND_POSITION_SERVICE_H

// varnix-positiond: the one reader of the GPS feed, serving every client.
// One poll loop, no thread, no time-out: it wakes for the feed's bytes, a
// client coming or going, or a signal, and for nothing while the feed is
// silent.

#include <sys/types.h>

#include <string>
#include <vector>

#include "position_publisher.h"

namespace varnix {
namespace positiond {

struct TServiceOptions {
  bool anyUser = false;  // socket mode 0666 instead of 0600
  int readyFd = -1;      // written one line of JSON once it serves
};

// A client: its connection and what it asked for.
struct TClient {
  int fd = -1;
  bool sentences = false;
  bool told = false;       // sent its one byte
  unsigned received = 0;   // bytes it sent: a neighbour's garbage is bounded
};

class CPositionService {
 public:
  explicit CPositionService(const TServiceOptions& options) : options_(options) {}
  ~CPositionService();
  CPositionService(const CPositionService&) = delete;
  CPositionService& operator=(const CPositionService&) = delete;

  // Makes the ring and the socket and opens the feed: 0, or the exit status
  // (1) with a line on standard error.
  int Start();
  // Serves until SIGINT or SIGTERM; returns the exit status.
  int Run();

  static const size_t KMaxClients = 256;

 private:
  bool MakeRing();
  int MakeSocket();
  void OpenFeed();
  void ReadFeed();
  void WatchRun(bool on);
  void ReadWatch();
  void Accept();
  void ReadClient(size_t index);
  void DropClient(size_t index);
  void Wake(const TPublished& published);
  void Stop();

  TServiceOptions options_;
  std::string socketPath_;
  std::string feedPath_;
  std::string runPath_;
  dev_t socketDevice_ = 0;
  ino_t socketInode_ = 0;
  int listen_ = -1;
  int ringFd_ = -1;
  TPositionRing* ring_ = nullptr;
  CPositionPublisher* publisher_ = nullptr;
  int feed_ = -1;
  bool feedIsFifo_ = false;
  int watch_ = -1;       // inotify, on the run-time directory while the feed is missing
  int watchId_ = -1;
  int signals_ = -1;     // signalfd of SIGINT and SIGTERM
  std::vector<TClient> clients_;
  unsigned long wakeUps_ = 0;  // told at the end: none while the feed is silent
};

}  // namespace positiond
}  // namespace varnix

#endif
