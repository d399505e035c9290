/*
 * Serves the simulated device over HTTP. Start binds a CBoundedServer, installs the CRequestGuard,
 * adds every route and waits until a listener thread runs; Stop shuts the server down and joins
 * that thread. The page assets and /town are fixed texts. /state and the "state" events take their
 * JSON from the shared CStateDocument, and the "car" events are written anew on each turn. Each
 * /events connection keeps its own TStream and counts as one device viewer until its release
 * callback runs. POST /control/... passes origin, fetch-site and content-type checks, is parsed by
 * ControlRequestFromJson and goes to control_.
 */
#include "view/http_view.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>

#include <nlohmann/json.hpp>

#include "simulated_device.h"
#include "view/bounded_server.h"
#include "view/control_routes.h"
#include "view/page_asset.h"
#include "view/request_guard.h"
#include "view/state_document.h"
#include "view/state_json.h"

namespace varnix {
namespace sim {
namespace {

typedef CSimulatedDevice::TClock TClock;

const char KLoopback[] = "127.0.0.1";
// A car event goes at most every 250 ms, four a second; a state goes at most once per
// KStateInterval.
const auto KCarInterval = std::chrono::milliseconds(250);
const auto KStateInterval = CStateDocument::KStreamInterval;

// One viewer's live stream: what it has been sent and when it may get more.
struct TStream {
  bool started = false;
  // Both versions start at all ones. After each fetch of a document both take that document's
  // version, and sent keeps the same document from going out twice.
  uint64_t seen = ~0ull;  // the device's version the last state showed
  uint64_t sent = ~0ull;  // the version of the last state sent
  // These default to the clock's epoch, so on the first pass both events are already due in time.
  TClock::time_point nextState;
  TClock::time_point nextCar;
};

// One event of the stream, its data written straight from the text.
bool SendEvent(httplib::DataSink& sink, const char* name, const std::string& data) {
  // Server-sent event framing: the event line, one data line, then a blank line. The JSON is
  // dumped without indent, so it holds no newline that would split the data line. It is written in
  // three parts so the shared text is not copied. Any failed write returns false and ends the
  // stream.
  std::string head = std::string("event: ") + name + "\ndata: ";
  return sink.write(head.data(), head.size()) && sink.write(data.data(), data.size()) && sink.write("\n\n", 2);
}

// Reason phrases for the error handler's plain-text bodies; any code not listed reads "Error".
const char* StatusText(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// The HTTP status of a control's answer.
int HttpStatusOf(EControlStatus status) {
  // The HTTP code only; the body still carries the control's own status number.
  switch (status) {
    case EControlDone: return 200;
    case EControlRefused: return 400;
    case EControlNoSimulator: return 503;
    default: return 500;
  }
}

bool ParsePort(const std::string& text, int* port) {
  // Only digits, and at most five of them, so atoi cannot overflow. "65536" passes here and fails
  // the bound below.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *port = atoi(text.c_str());
  return *port <= 65535;
}

}  // namespace

CHttpView::CHttpView(CSimulatedDevice* device, double gpsRate)
    : device_(device), state_(new CStateDocument(device, gpsRate)) {}

CHttpView::~CHttpView() { Stop(); }

bool CHttpView::ParseAddress(const std::string& text, std::string* host, int* port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    *host = KLoopback;
    return ParsePort(text, port);
  }
  *host = text.substr(0, colon);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
  else if (host->find(':') != std::string::npos) return false;  // IPv6 wants brackets
  return !host->empty() && ParsePort(text.substr(colon + 1), port);
}

bool CHttpView::Start(const std::string& host, int port, std::string* problem) {
  server_.reset(new CBoundedServer);
  // errno is cleared so that the message adds strerror only when the bind itself set it.
  errno = 0;
  // With port 0 the server picks a free port, kept in port_ for Url and the guard; a result of
  // zero or less counts as failure.
  bool bound = port == 0 ? (port_ = server_->bind_to_any_port(host)) > 0 : server_->bind_to_port(host, port);
  if (!bound) {
    *problem = "cannot serve the view on " + host + ":" + std::to_string(port) +
               (errno != 0 ? std::string(": ") + strerror(errno) : std::string());
    server_.reset();
    return false;
  }
  if (port != 0) port_ = port;
  server_->WidenBacklog();
  host_ = host;
  // The guard gets the port actually bound, so the Host and Origin checks compare against it.
  guard_.reset(new CRequestGuard(host_, port_));
  guard_->Install(server_.get());
  Route();
  // Listening before Start returns: a stop that came earlier would find
  // nothing to end, and the listening would go on.
  auto listened = std::make_shared<std::atomic<bool>>(false);
  listener_ = std::thread([this, listened] {
    server_->listen_after_bind();
    *listened = true;
  });
  while (!server_->is_running() && !*listened) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

std::string CHttpView::Url() const {
  std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return "http://" + host + ":" + std::to_string(port_) + "/";
}

void CHttpView::Stop() {
  // The destructor calls this too. A second call finds no server and no joinable thread.
  if (server_) server_->Shutdown();
  if (listener_.joinable()) listener_.join();
  server_.reset();
}

void CHttpView::Route() {
  httplib::Server& server = *server_;
  struct TAsset {
    const char* path;
    const char* text;
    const char* type;
  };
  static const TAsset KAssets[] = {
      {"/", KViewPage, "text/html; charset=utf-8"},
      {"/page.js", KViewScript, "text/javascript; charset=utf-8"},
      {"/page.css", KViewStyle, "text/css; charset=utf-8"},
  };
  for (const TAsset& asset : KAssets) {
    server.Get(asset.path, [asset](const httplib::Request&, httplib::Response& response) {
      response.set_content(asset.text, asset.type);
    });
  }
  server.Get("/state", [this](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    // Current rebuilds when the device's version has moved, so a poll sees the latest change.
    response.set_content(state_->Current()->json, "application/json");
  });
  // The town's JSON is built once here and shared by every /town request.
  auto town = std::make_shared<const std::string>(TownJson());
  server.Get("/town", [town](const httplib::Request&, httplib::Response& response) {
    response.set_content(*town, "application/json");
  });
  server.Get("/events", [this](const httplib::Request&, httplib::Response& response) {
    // The viewer count is raised before anything streams; the release callback below lowers it
    // again.
    if (!device_->AddViewer(KMaxViewers)) {
      response.status = 503;
      response.set_content("too many viewers\n", "text/plain");
      return;
    }
    auto stream = std::make_shared<TStream>();
    response.set_header("Cache-Control", "no-store");
    response.set_header("Connection", "close");
    // Without a length: the stream ends with the connection, and each event
    // goes out from the shared document without a copy of its own.
    response.set_content_provider(
        "text/event-stream",
        [this, stream](size_t, httplib::DataSink& sink) {
          TClock::time_point now = TClock::now();
          // The first pass writes the reconnect delay of 1000 ms, then falls through to send the
          // state and the car at once.
          if (!stream->started) {
            stream->started = true;
            if (!sink.write("retry: 1000\n\n", 13)) return false;
          } else {
            // Wait for a change that may be sent, or the car's next turn.
            bool stateDue = now >= stream->nextState;
            // Once the state is due, only the car's time bounds the wait; otherwise the earlier
            // time does. For example, with nextCar in 200 ms and nextState in 40 ms, the wait is
            // at most 40 ms.
            TClock::time_point until = stateDue ? stream->nextCar : std::min(stream->nextCar, stream->nextState);
            device_->Wait(stream->seen, stateDue, until);
            now = TClock::now();
          }
          // This is checked after every wait, so a stopping device ends each stream and Stop can
          // join.
          if (device_->Stopping()) return false;
          // A state goes out only when the version differs from the one seen and the interval has
          // passed.
          if (device_->Version() != stream->seen && now >= stream->nextState) {
            // A document younger than the interval may be older than the
            // change: then the next turn brings the newer one.
            std::shared_ptr<const TStateText> state = state_->Recent();
            if (state->version != stream->sent && !SendEvent(sink, "state", state->json)) return false;
            // seen takes the document's version, not the device's. A document older than the
            // change therefore leaves the change pending for the next turn.
            stream->sent = stream->seen = state->version;
            stream->nextState = now + KStateInterval;
          }
          if (now >= stream->nextCar) {
            if (!SendEvent(sink, "car", CarJson(*device_))) return false;
            stream->nextCar = now + KCarInterval;
          }
          return true;
        },
        [this](bool) { device_->RemoveViewer(); });
  });
  RouteControls();
  server.set_error_handler([](const httplib::Request& request, httplib::Response& response) {
    // A body written earlier, such as the guard's 403 or the viewer limit's 503, is kept.
    if (!response.body.empty()) return;  // said already
    std::string text = std::to_string(response.status) + " " + StatusText(response.status);
    if (response.status == 404)
      text += ": " + request.path + " (the view serves /, /state, /town, /events and POST /control/...)";
    response.set_content(text + "\n", "text/plain");
  });
}

// The controls: what another site's page could send (a form, or anything
// from an origin of its own) never reaches the device; the Host was
// checked by the guard already.
void CHttpView::RouteControls() {
  // The route takes only lower-case letters after /control/; any other path gets the 404 text.
  server_->Post(R"(/control/([a-z]+))", [this](const httplib::Request& request, httplib::Response& response) {
    auto answer = [&response](int status, EControlStatus control, const std::string& text) {
      response.status = status;
      response.set_header("Cache-Control", "no-store");
      // Invalid UTF-8 in the text is replaced instead of throwing.
      response.set_content(nlohmann::json{{"status", static_cast<int>(control)}, {"text", text}}.dump(
                               -1, ' ', false, nlohmann::json::error_handler_t::replace) +
                               "\n",
                           "application/json");
    };
    // The checks run in order: no model gives 404, a foreign origin 403, a wrong type 415, a bad
    // body 400. Only then does the model run.
    if (!control_) return answer(404, EControlRefused, "this view has no controls");
    std::string origin = request.get_header_value("Origin");
    std::string fetchSite = request.get_header_value("Sec-Fetch-Site");
    // Two Origin headers are refused, while a request with none passes to the Sec-Fetch-Site
    // check.
    bool ownOrigin = request.get_header_value_count("Origin") <= 1 && (origin.empty() || guard_->OriginAllowed(origin));
    if (!ownOrigin || fetchSite == "cross-site" || fetchSite == "same-site")
      return answer(403, EControlRefused, "a control comes from the view's own page only");
    // A prefix test of 16 characters, so "application/json; charset=utf-8" passes while text/plain
    // and form types do not.
    if (request.get_header_value("Content-Type").compare(0, 16, "application/json") != 0)
      return answer(415, EControlRefused, "a control is a JSON object (Content-Type: application/json)");
    TControlRequest control;
    std::string problem;
    if (!ControlRequestFromJson(request.matches[1], request.body, &control, &problem))
      return answer(400, EControlRefused, request.matches[1].str() + ": " + problem);
    TControlAnswer result = control_(control);
    answer(HttpStatusOf(result.status), result.status, result.text);
  });
}

}  // namespace sim
}  // namespace varnix
