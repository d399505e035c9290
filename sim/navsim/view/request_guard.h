#ifndef VARNIX_SIM_NAVSIM_VIEW_REQUEST_GUARD_H
#define VARNIX_SIM_NAVSIM_VIEW_REQUEST_GUARD_H

// What every request to the view goes through, whatever its method and
// path (installed as the server's pre-routing handler and default headers,
// so that each route added later is guarded alike):
//   - its Host header must name the loopback ("localhost", "127.0.0.1",
//     "[::1]") or the address the view serves on, with the view's port or
//     none; anything else, or no Host at all, is answered 403 (two Host
//     headers 400, and nothing done). A page
//     elsewhere whose name was made to point at 127.0.0.1 (DNS rebinding)
//     so never reads the state from a developer's browser;
//   - every answer carries KSecurityHeaders: a Content-Security-Policy under
//     which the page runs only its own script and style and connects only
//     to the view, and nosniff.

#include <string>
#include <utility>

namespace httplib {
class Server;
}

namespace varnix {
namespace sim {

class CRequestGuard {
 public:
  static const std::pair<const char*, const char*> KSecurityHeaders[2];

  // servedHost: the address the view listens on, as given ("127.0.0.1",
  // "::1", "192.0.2.7").
  CRequestGuard(const std::string& servedHost, int port);

  bool HostAllowed(const std::string& hostHeader) const;
  // Whether an Origin header names the view itself: "http://" and a name
  // HostAllowed takes, with the view's port (a browser leaves the port out
  // only where it is 80).
  bool OriginAllowed(const std::string& origin) const;
  // The security headers as lines of an answer, each ended by CR LF.
  static std::string HeaderLines();
  // Makes every request and answer of the server go through the guard;
  // the guard must live as long as the server.
  void Install(httplib::Server* server) const;

 private:
  std::string servedName_;  // lower case; an IPv6 address in brackets
  int port_;
};

}  // namespace sim
}  // namespace varnix

#endif
