#ifndef VARNIX_BENCH_SUPPORT_SERVER_PROCESS_H
#define VARNIX_BENCH_SUPPORT_SERVER_PROCESS_H

#include <sys/types.h>

#include <string>

namespace varnix {
namespace bench {

// The servers that the round trips call.
extern const char KNavsimServer[];  // varnix-navsim, the runtime's own pump
extern const char KPlainServer[];   // the floor's server in plain C

// A scratch device root under a base directory (TMPDIR or /tmp when it is
// empty; /dev/shm for tmpfs), with a navigation server running in it. The
// process's host root (and VARNIX_ROOT for children) points at the scratch
// root while the object lives; the server is stopped with SIGTERM at the
// end.
class CServerProcess {
 public:
  explicit CServerProcess(const std::string& server = KNavsimServer, const std::string& base = "");
  ~CServerProcess();
  CServerProcess(const CServerProcess&) = delete;
  CServerProcess& operator=(const CServerProcess&) = delete;

  const std::string& Root() const { return root_; }
  // The run-time directory, ending in "/".
  std::string RunDirectory() const { return root_ + "/var/run/"; }
  pid_t Pid() const { return pid_; }
  // Points the process's host root (and VARNIX_ROOT) at this server's root.
  void UseRoot() const;

 private:
  std::string root_;
  pid_t pid_;
};

// The call the round trips make, and the server the messages go to.
extern const char KRoundTripCall[];
extern const char KServerName[];

// The file system type of a directory, as df names it ("tmpfs", "ext4").
std::string FileSystemType(const std::string& directory);

}  // namespace bench
}  // namespace varnix

#endif
