#ifndef VARNIX_SIM_NAVSIM_VIEW_HTTP_VIEW_H
#define VARNIX_SIM_NAVSIM_VIEW_HTTP_VIEW_H

// varnix-navsim --http: the simulated device shown live in a browser. One
// HTTP server (cpp-httplib) on threads of its own serves
//   /        the page (compiled into the program; it fetches nothing else)
//   /state   the whole state as one JSON document
//   /town    the town's streets as JSON
//   /events  a live stream of server-sent events: "state" when anything
//            changed (at most ten a second), "car" four times a second
//   POST /control/OPERATION   the device's controls (control_routes.h)
// Apart from the controls it only reads the simulated device; the calls are
// answered on the main thread as without it.
//
// It answers only requests made to its own address: a Host header other
// than a loopback name (127.0.0.1, localhost, [::1]) or the address it
// listens on, with its port, is refused (403), so that a page that rebinds
// its own name to 127.0.0.1 gets nothing, not even /state. A control must
// come as JSON (a form that another site's page could post is refused, 415)
// and, when the request names an origin, from the view's own (403).

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control_command.h"

namespace httplib {
class Server;
}

namespace varnix {
namespace sim {

class CSimulatedDevice;

class CHttpView {
 public:
  static const int KMaxViewers = 32;  // open live streams at once
  typedef std::function<TControlAnswer(const std::vector<std::string>&)> TControl;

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
  // Ends the serving; the device must be stopping (CSimulatedDevice::Stop)
  // so that live streams end.
  void Stop();

 private:
  void Route();
  // Whether the request's Host names this view; and, for a control, its
  // Origin (when it has one).
  bool OwnHost(const std::string& host) const;
  bool OwnOrigin(const std::string& origin) const;

  CSimulatedDevice* device_;
  double gpsRate_;
  TControl control_;
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  std::string host_;
  int port_ = 0;
};

}  // namespace sim
}  // namespace varnix

#endif
