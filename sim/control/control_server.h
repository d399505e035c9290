#ifndef VARNIX_SIM_CONTROL_CONTROL_SERVER_H
#define VARNIX_SIM_CONTROL_CONTROL_SERVER_H

// The control socket of varnix-navsim (control_protocol.h): a thread of its
// own takes one request per connection, hands its words and content to the handler (the
// control model) and writes the answer. A client that sends more than
// KMaxControlRequest bytes, or takes longer than KControlRequestTimeoutMs,
// is answered with a refusal and let go.

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "control_command.h"
#include "control_paths.h"

namespace varnix {
namespace sim {

class CControlServer {
 public:
  typedef std::function<TControlAnswer(const TControlRequest&)> THandler;

  explicit CControlServer(THandler handler) : handler_(std::move(handler)) {}
  ~CControlServer() { Stop(); }
  CControlServer(const CControlServer&) = delete;
  CControlServer& operator=(const CControlServer&) = delete;

  enum EStart { EServing, ENoControls, EAnotherServes };

  // Listens on the control socket of the host root and serves on a thread
  // of its own. A stale socket file (nobody listens) is replaced. Where
  // another simulator answers, EAnotherServes with *problem naming it;
  // where the control directory cannot be used (control_paths.h) or the
  // socket not made, ENoControls with *problem.
  EStart Start(std::string* problem);
  // Writes the ready file whole in the control directory.
  bool WriteReadyFile(const std::string& line, std::string* problem);
  // Ends the serving and removes the socket and the ready file.
  void Stop();
  const std::string& Path() const { return path_; }

 private:
  void Run();
  void Serve(int client);

  THandler handler_;
  CControlDirectory directory_;
  std::string path_;
  int listener_ = -1;
  int stop_ = -1;
  std::thread thread_;
};

}  // namespace sim
}  // namespace varnix

#endif
