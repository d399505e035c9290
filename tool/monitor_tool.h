#ifndef VARNIX_TOOL_MONITOR_TOOL_H
#define VARNIX_TOOL_MONITOR_TOOL_H

// varnix-monitor: watches the run-time directory and prints every exchange
// of message files as it happens, decoded. The body is a small library so
// that the tests reach its parts directly: the command line (here), the
// watching and reading (monitor_watch.h), the pairing of messages into
// exchanges (monitor_pairing.h) and the printing (monitor_printing.h).

#include <string>

#include "monitor_printing.h"

namespace varnix {
namespace monitor {

extern const char KUsage[];

// Reads the command line; "" when usable, else the one line that tells why not.
std::string ParseCommandLine(int argc, const char* const* argv, TOptions* options);

// The whole program; returns the exit status.
int Main(int argc, const char* const* argv);

}  // namespace monitor
}  // namespace varnix

#endif
