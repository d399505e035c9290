#ifndef VARNIX_TOOL_GPS_TOOL_H
#define VARNIX_TOOL_GPS_TOOL_H

// varnix-gps: fixes from NMEA, as JSON lines. With --decode it reads a file
// or standard input to its end; without, it follows the device's GPS feed
// ("/var/run/gpsfeed" below the host root) until SIGINT or SIGTERM. The
// reading is the runtime's NMEA reader (gps/nmea_reader.h), the printing
// gps_json.h.

namespace varnix {
namespace gps {

extern const char KUsage[];

// The whole program; returns the exit status.
int Main(int argc, const char* const* argv);

// Decodes what fd gives until its end: the fixes on standard output, the
// counts line on standard error. 0, or 2 when fd cannot be read (a line on
// standard error names it as name).
int Decode(int fd, const char* name);

}  // namespace gps
}  // namespace varnix

#endif
