#include "view/http_view.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "simulated_device.h"
#include "view/control_routes.h"
#include "view/page_asset.h"
#include "view/state_json.h"

namespace varnix {
namespace sim {
namespace {

typedef CSimulatedDevice::TClock TClock;

const char KLoopback[] = "127.0.0.1";
// Threads for the live streams and a few for everything else.
const int KServerThreads = CHttpView::KMaxViewers + 8;
const auto KCarInterval = std::chrono::milliseconds(250);
const auto KStateInterval = std::chrono::milliseconds(100);
const time_t KKeepAliveSeconds = 2;

std::string Event(const char* name, const std::string& data) {
  return std::string("event: ") + name + "\ndata: " + data + "\n\n";
}

// One viewer's live stream: what it has been sent and when it may get more.
struct TStream {
  bool started = false;
  uint64_t seen = ~0ull;  // no state yet
  TClock::time_point nextState;
  TClock::time_point nextCar;
};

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

// A recorded drive of the largest size, written as a JSON text.
const size_t KMaxControlBody = 2 * KMaxTrackBytes + 65536;

// The HTTP status of a control's answer.
int HttpStatusOf(EControlStatus status) {
  switch (status) {
    case EControlDone: return 200;
    case EControlRefused: return 400;
    case EControlNoSimulator: return 503;
    default: return 500;
  }
}

bool ParsePort(const std::string& text, int* port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *port = atoi(text.c_str());
  return *port <= 65535;
}

}  // namespace

CHttpView::CHttpView(CSimulatedDevice* device, double gpsRate) : device_(device), gpsRate_(gpsRate) {}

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
  server_.reset(new httplib::Server);
  server_->new_task_queue = [] { return new httplib::ThreadPool(KServerThreads); };
  server_->set_keep_alive_timeout(KKeepAliveSeconds);
  Route();
  errno = 0;
  bool bound = port == 0 ? (port_ = server_->bind_to_any_port(host)) > 0 : server_->bind_to_port(host, port);
  if (!bound) {
    *problem = "cannot serve the view on " + host + ":" + std::to_string(port) +
               (errno != 0 ? std::string(": ") + strerror(errno) : std::string());
    server_.reset();
    return false;
  }
  if (port != 0) port_ = port;
  host_ = host;
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  return true;
}

std::string CHttpView::Url() const {
  std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return "http://" + host + ":" + std::to_string(port_) + "/";
}

void CHttpView::Stop() {
  if (server_) server_->stop();
  if (listener_.joinable()) listener_.join();
  server_.reset();
}

bool CHttpView::OwnHost(const std::string& host) const {
  std::string own = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  for (const std::string& name : {std::string("127.0.0.1"), std::string("localhost"), std::string("[::1]"), own}) {
    if (host == name + ":" + std::to_string(port_) || host == name) return true;
  }
  return false;
}

bool CHttpView::OwnOrigin(const std::string& origin) const {
  return origin.compare(0, 7, "http://") == 0 && OwnHost(origin.substr(7));
}

void CHttpView::Route() {
  httplib::Server& server = *server_;
  server.set_payload_max_length(KMaxControlBody);
  server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    if (OwnHost(request.get_header_value("Host"))) return httplib::Server::HandlerResponse::Unhandled;
    response.status = 403;
    response.set_content("403 Forbidden: the view answers only to its own address\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.Post(R"(/control/([a-z]+))", [this](const httplib::Request& request, httplib::Response& response) {
    auto answer = [&response](int status, EControlStatus control, const std::string& text) {
      response.status = status;
      response.set_header("Cache-Control", "no-store");
      response.set_content(nlohmann::json{{"status", static_cast<int>(control)}, {"text", text}}.dump(
                               -1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
                           "application/json");
    };
    if (!control_) return answer(404, EControlRefused, "this view has no controls");
    // Another site's page may post a form, or anything with an origin of
    // its own; neither reaches the device.
    std::string origin = request.get_header_value("Origin");
    std::string fetchSite = request.get_header_value("Sec-Fetch-Site");
    if ((!origin.empty() && !OwnOrigin(origin)) || fetchSite == "cross-site" || fetchSite == "same-site")
      return answer(403, EControlRefused, "a control comes from the view's own page only");
    if (request.get_header_value("Content-Type").compare(0, 16, "application/json") != 0)
      return answer(415, EControlRefused, "a control is a JSON object (Content-Type: application/json)");
    std::vector<std::string> words;
    std::string problem;
    if (!ControlWordsFromJson(request.matches[1], request.body, &words, &problem))
      return answer(400, EControlRefused, request.matches[1].str() + ": " + problem);
    TControlAnswer result = control_(words);
    answer(HttpStatusOf(result.status), result.status, result.text);
  });
  server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(KViewPage, "text/html; charset=utf-8");
  });
  server.Get("/state", [this](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(StateJson(*device_, gpsRate_), "application/json");
  });
  server.Get("/town", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(TownJson(), "application/json");
  });
  server.Get("/events", [this](const httplib::Request&, httplib::Response& response) {
    if (!device_->AddViewer(KMaxViewers)) {
      response.status = 503;
      response.set_content("too many viewers\n", "text/plain");
      return;
    }
    auto stream = std::make_shared<TStream>();
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](size_t, httplib::DataSink& sink) {
          std::string chunk;
          TClock::time_point now = TClock::now();
          if (!stream->started) {
            stream->started = true;
            chunk = "retry: 1000\n\n";
          } else {
            // Wait for a change that may be sent, or the car's next turn.
            bool stateDue = now >= stream->nextState;
            TClock::time_point until = stateDue ? stream->nextCar : std::min(stream->nextCar, stream->nextState);
            device_->Wait(stream->seen, stateDue, until);
            now = TClock::now();
          }
          if (device_->Stopping()) return false;
          uint64_t version = device_->Version();
          if (version != stream->seen && now >= stream->nextState) {
            chunk += Event("state", StateJson(*device_, gpsRate_));
            stream->seen = version;
            stream->nextState = now + KStateInterval;
          }
          if (now >= stream->nextCar) {
            chunk += Event("car", CarJson(*device_));
            stream->nextCar = now + KCarInterval;
          }
          return chunk.empty() || sink.write(chunk.data(), chunk.size());
        },
        [this](bool) { device_->RemoveViewer(); });
  });
  server.set_error_handler([](const httplib::Request& request, httplib::Response& response) {
    if (!response.body.empty()) return;  // said already
    std::string text = std::to_string(response.status) + " " + StatusText(response.status);
    if (response.status == 404) text += ": " + request.path + " (the view serves /, /state, /town, /events and /control/...)";
    response.set_content(text + "\n", "text/plain");
  });
}

}  // namespace sim
}  // namespace varnix
