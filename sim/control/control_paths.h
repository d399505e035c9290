#ifndef VARNIX_SIM_CONTROL_CONTROL_PATHS_H
#define VARNIX_SIM_CONTROL_CONTROL_PATHS_H

// Where the simulators of a device root keep what is theirs and not the
// device's: the directory "/run/varnix-sim/" below the host root (beside
// the device's own directories, never inside "/var/run/", where the runtime
// and its peers look for message files). In it:
//   navsim.sock      varnix-navsim's control socket
//   navsim.json      its ready file, written whole once it serves
//   removed-card/    the memory card while it is out
//
// The directory is used only through a descriptor opened without following
// a link: the simulator makes it (mode 0700) and uses it only when it is a
// directory of its own user's that no other user may enter; a client uses it
// only when no other user may write it. Names in it are reached through
// that descriptor, so that what was checked is what is used, and a socket
// is bound and connected through "/proc/self/fd/N/navsim.sock", which fits
// a socket's address (108 bytes) below any root the runtime takes.

#include <sys/un.h>

#include <string>

namespace varnix {
namespace sim {

extern const char KControlSocketName[];  // "navsim.sock"
extern const char KReadyFileName[];      // "navsim.json"

std::string ControlDirectory();  // with a trailing "/"
std::string ControlSocketPath();
std::string ReadyFilePath();

// An open control directory; closed when it goes.
class CControlDirectory {
 public:
  CControlDirectory() = default;
  ~CControlDirectory();
  CControlDirectory(const CControlDirectory&) = delete;
  CControlDirectory& operator=(const CControlDirectory&) = delete;

  // The simulator's: makes the directory where it is missing and opens it;
  // false with *problem when it is a link or no directory, belongs to
  // another user, or other users may enter it.
  bool OpenOwn(std::string* problem);
  // A client's: opens it; false with *problem when it is missing, a link or
  // no directory, or other users may write it.
  bool OpenToUse(std::string* problem);
  int Descriptor() const { return fd_; }
  // The address of a socket of that name in the directory.
  bool SocketAddress(const char* name, struct sockaddr_un* address, std::string* problem) const;

 private:
  bool Open(bool own, std::string* problem);
  int fd_ = -1;
};

// Makes the directory (mode 0700) where it is missing and checks it as
// CControlDirectory::OpenOwn does; false with *problem.
bool MakeControlDirectory(std::string* problem);
// Writes a file whole: a new file renamed over the old one.
bool WriteFileWhole(const std::string& path, const std::string& text, std::string* problem);
// The same in a directory's descriptor; `shown` names the file in *problem.
bool WriteFileWholeAt(int directory, const char* name, const std::string& text, const std::string& shown,
                      std::string* problem);

}  // namespace sim
}  // namespace varnix

#endif
