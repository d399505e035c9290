#ifndef VARNIX_TOOL_GPS_JSON_H
#define VARNIX_TOOL_GPS_JSON_H

// varnix-gps's output: one JSON object per fix, and the counts line. Written
// into a caller's buffer without the C library's number printing, which
// would dominate the decoding's time.

#include <stddef.h>

#include "gps/nmea_reader.h"

namespace varnix {
namespace gps {

// Room for any fix's line: 64 satellites of about 80 bytes and the rest.
const size_t KMaxFixLine = 6144;

// The fix as one line of JSON with its line end, members the epoch did not
// tell left out:
//   {"time":"2005-06-09T14:34:44.280Z","mode":3,"lat":..,"lon":..,"altMSL":..,
//    "speed":..,"track":..,"pdop":..,"hdop":..,"vdop":..,"used":..,"visible":..,
//    "satellites":[{"prn":..,"system":"GP","el":..,"az":..,"snr":..,"used":true},...]}
// "time" needs the date; a fix with a time of day and no date has
// "timeOfDay":"14:34:44.280" instead. Returns the line's length.
size_t FormatFix(const TNmeaFix& fix, char* line);

// "varnix-gps: N sentences taken (N without checksum); skipped: checksum N,
// no-checksum N, junk N, unknown N, bad-value N, too-long N; N fixes" and a
// line end. Returns the line's length (at most 256).
size_t FormatCounts(const TNmeaCounts& counts, char* line);

}  // namespace gps
}  // namespace varnix

#endif
