#ifndef VARNIX_TESTS_SIM_NAVSIM_FIXTURE_H
#define VARNIX_TESTS_SIM_NAVSIM_FIXTURE_H

// varnix-navsim as the view's and the feed's tests need it: started in a
// temporary root, its view's port read from what it prints, calls made as
// plain fields (so the tests read the reply's fields as they travel), and
// plain HTTP over loopback sockets.

#include <string>
#include <vector>

#include "messaging/endpoint.h"
#include "support/child_process.h"
#include "support/temp_root.h"

namespace varnix {
namespace test {

class NavsimFixture {
 protected:
  NavsimFixture();
  ~NavsimFixture();

  // Starts varnix-navsim and waits until it serves; false when it did not.
  bool StartNavsim(const std::vector<std::string>& arguments);
  // The reply's fields to a request of fields (field 0 the call's name).
  std::vector<std::string> Call(const std::vector<std::string>& request);

  TempRoot root;
  ChildProcess navsim;
  MVarnixCommunicationLayerInterface* endpoint = nullptr;
  std::string url;  // of the view, "http://127.0.0.1:PORT/"
  int port = 0;
};

// A connected loopback socket to the port, or -1.
int ConnectLoopback(int port);
// Sends the bytes and reads the answer until the server closes (or
// timeoutMs passes).
std::string HttpExchange(int port, const std::string& request, int timeoutMs = 10000);
// "GET path" with Connection: close; *status gets the status code and
// *body what follows the header.
std::string HttpGet(int port, const std::string& path, int* status);
// Reads from the socket until `text` has arrived (appended to *received);
// false when it did not within timeoutMs or the connection ended.
bool ReadUntil(int fd, const std::string& text, std::string* received, int timeoutMs = 10000);

}  // namespace test
}  // namespace varnix

#endif
