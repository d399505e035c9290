#ifndef VARNIX_SIM_NAVSIM_VIEW_HTTP_VIEW_H
#define VARNIX_SIM_NAVSIM_VIEW_HTTP_VIEW_H

// varnix-navsim --http: the simulated device shown live in a browser. One
// HTTP server (cpp-httplib within CBoundedServer's bounds) on threads of its
// own serves
//   /                       the page, its script and its style (compiled
//   /page.js, /page.css     into the program; it fetches nothing else)
//   /state                  the whole state as one JSON document
//   /town                   the town's streets as JSON
//   /events                 a live stream of server-sent events: "state"
//                           when anything changed (at most ten a second),
//                           "car" four times a second
//   POST /control/OPERATION the device's controls (control_routes.h)
// Every request goes through CRequestGuard (the Host header, the security
// headers). A control must also come as JSON (a form that another site's
// page could post is refused, 415) and, when the request names an origin,
// from the view's own (403). Apart from the controls it only reads the
// simulated device, through snapshots (CStateDocument): the calls are
// answered on the main thread as without it.

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control_command.h"

namespace varnix {
namespace sim {

class CBoundedServer;
class CRequestGuard;
class CSimulatedDevice;
class CStateDocument;

class CHttpView {
 public:
  static const int KMaxViewers = 32;  // open live streams at once
  typedef std::function<TControlAnswer(const TControlRequest&)> TControl;

  // gpsRate: what the state tells of the GPS feed (0 for none).
  CHttpView(CSimulatedDevice* device, double gpsRate);
  ~CHttpView();
  CHttpView(const CHttpView&) = delete;
  CHttpView& operator=(const CHttpView&) = delete;

  // "[ADDRESS:]PORT" (an IPv6 address in brackets): the address defaults
  // to the loopback 127.0.0.1; port 0 takes any free port. False when the
  // text is no such thing.
  static bool ParseAddress(const std::string& text, std::string* host, int* port);

  // The control model behind POST /control/...; without it those are 404.
  // Set before Start.
  void SetControl(TControl control) { control_ = std::move(control); }

  // Listens and serves on threads of its own; false with *problem told
  // when the address cannot be had (a port in use, say).
  bool Start(const std::string& host, int port, std::string* problem);
  // "http://127.0.0.1:8080/".
  std::string Url() const;
  // Ends the serving at once, whatever the clients do; the device must be
  // stopping (CSimulatedDevice::Stop) so that live streams end.
  void Stop();

 private:
  void Route();
  void RouteControls();

  CSimulatedDevice* device_;
  TControl control_;
  std::unique_ptr<CStateDocument> state_;
  std::unique_ptr<CRequestGuard> guard_;
  std::unique_ptr<CBoundedServer> server_;
  std::thread listener_;
  std::string host_;
  int port_ = 0;
};

}  // namespace sim
}  // namespace varnix

#endif
