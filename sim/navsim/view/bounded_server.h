#ifndef VARNIX_SIM_NAVSIM_VIEW_BOUNDED_SERVER_H
#define VARNIX_SIM_NAVSIM_VIEW_BOUNDED_SERVER_H

// cpp-httplib's server with the bounds the view needs and the library (0.11,
// Debian 12's) does not give: it reads a request head of any number of
// lines, waits for a client with a time-out that each byte starts anew,
// queues connections without limit behind a fixed pool of threads, and at
// its stop joins them however long their clients keep them. Here:
//   - a request head is at most KMostHeadBytes and complete within KHeadTime
//     of the connection or of the previous answer; else it is answered 431
//     or 408 and the connection closed. A request body is at most
//     KMostBodyBytes (else 413) and must come within KHeadTime of its head;
//   - at most KMostConnections are served at once, each on a thread of its
//     own; one more is answered 503 and closed at once. KListenBacklog
//     connections may wait to be taken (the library listens with 5, and
//     drops the rest for a second or more);
//   - a request the library answers 400, 413 or 414 (it could not be read
//     whole) ends its connection;
//   - a write that a client does not take within KWriteTime ends its
//     connection;
//   - Shutdown ends every wait of every connection at once, so that the
//     server stops within a second whatever its clients do.
// Requests themselves are processed by the library (routing, handlers,
// answers), over a stream of this class's own that holds the bounds: the
// way the library's own TLS server brings its stream. The server's logger
// is this class's: it notes each answer's status.

#include <atomic>
#include <chrono>

#include <httplib.h>

namespace varnix {
namespace sim {

class CBoundedServer : public httplib::Server {
 public:
  static constexpr size_t KMostHeadBytes = 16384;
  static constexpr size_t KMostBodyBytes = 65536;
  static constexpr std::chrono::seconds KHeadTime{3};
  static constexpr std::chrono::seconds KWriteTime{5};
  static constexpr int KMostConnections = 64;
  static constexpr int KMostRequestsPerConnection = 100;
  static constexpr int KListenBacklog = 128;

  CBoundedServer();
  ~CBoundedServer() override;

  // To be called once bound: lets KListenBacklog connections wait.
  void WidenBacklog();
  // Ends every connection's waits, and the listening; the listening thread
  // then returns once every connection's thread has ended.
  void Shutdown();

 private:
  bool process_and_close_socket(socket_t sock) override;

  int stopEvent_;  // readable from Shutdown on
  std::atomic<bool> stopping_{false};
};

}  // namespace sim
}  // namespace varnix

#endif
