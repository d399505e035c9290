#ifndef VARNIX_SIM_CONTROL_CONTROL_PATHS_H
#define VARNIX_SIM_CONTROL_CONTROL_PATHS_H

// Where the simulators of a device root keep what is theirs and not the
// device's: the directory "/run/varnix-sim/" below the host root (beside
// the device's own directories, never inside "/var/run/", where the runtime
// and its peers look for message files). In it:
//   navsim.sock      varnix-navsim's control socket
//   navsim.json      its ready file, written whole once it serves
//   removed-card/    the memory card while it is out

#include <string>

namespace varnix {
namespace sim {

std::string ControlDirectory();  // with a trailing "/"
std::string ControlSocketPath();
std::string ReadyFilePath();
// Makes the directory (mode 0700) where it is missing; false with *problem.
bool MakeControlDirectory(std::string* problem);
// Writes a file whole: a new file renamed over the old one.
bool WriteFileWhole(const std::string& path, const std::string& text, std::string* problem);

}  // namespace sim
}  // namespace varnix

#endif
