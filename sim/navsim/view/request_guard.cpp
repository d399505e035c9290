/*
 * Checks a request's Host and Origin against the loopback names and the served address with the
 * bound port, and adds fixed security headers to every answer. Install hooks both into the httplib
 * server: default headers for each response, and a pre-routing handler that ends disallowed
 * requests before any route runs.
 */
#include "view/request_guard.h"

#include <ctype.h>

#include <httplib.h>

namespace varnix {
namespace sim {
namespace {

std::string Lower(std::string text) {
  // The char is cast to unsigned char first, because tolower is undefined for negative values.
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

const std::pair<const char*, const char*> CRequestGuard::KSecurityHeaders[2] = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src data:; connect-src 'self'; "
     "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
};

CRequestGuard::CRequestGuard(const std::string& servedHost, int port)
    : servedName_(Lower(servedHost.find(':') != std::string::npos ? "[" + servedHost + "]" : servedHost)),
      port_(port) {}

bool CRequestGuard::HostAllowed(const std::string& hostHeader) const {
  std::string name = Lower(hostHeader);
  size_t colon = name.rfind(':');
  size_t bracket = name.rfind(']');
  // A colon after the last bracket starts a port. With port 8080, "LocalHost:8080" becomes
  // "localhost" and passes, and "[::1]" has no port part.
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    if (name.substr(colon + 1) != std::to_string(port_)) return false;
    name.resize(colon);
  }
  return name == "localhost" || name == "127.0.0.1" || name == "[::1]" || name == servedName_;
}

bool CRequestGuard::OriginAllowed(const std::string& origin) const {
  std::string name = Lower(origin);
  if (name.compare(0, 7, "http://") != 0) return false;
  name.erase(0, 7);
  size_t colon = name.rfind(':');
  size_t bracket = name.rfind(']');
  bool hasPort = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  // Without a port, an Origin stands for port 80, so it passes only when the view serves on 80.
  if (!hasPort && port_ != 80) return false;
  return HostAllowed(name);
}

std::string CRequestGuard::HeaderLines() {
  std::string lines;
  for (const auto& header : KSecurityHeaders) lines += std::string(header.first) + ": " + header.second + "\r\n";
  return lines;
}

void CRequestGuard::Install(httplib::Server* server) const {
  httplib::Headers headers;
  for (const auto& header : KSecurityHeaders) headers.emplace(header.first, header.second);
  server->set_default_headers(headers);
  server->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    // Handled ends the request with this answer, while Unhandled lets routing go on.
    if (request.get_header_value_count("Host") > 1) {
      response.status = 400;
      response.set_content("400 Bad Request: more than one Host header\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (HostAllowed(request.get_header_value("Host"))) return httplib::Server::HandlerResponse::Unhandled;
    response.status = 403;
    response.set_content("403 Forbidden: the view answers requests for localhost, 127.0.0.1, [::1] or the address "
                         "it serves on\n",
                         "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
}

}  // namespace sim
}  // namespace varnix
