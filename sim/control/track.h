#ifndef VARNIX_SIM_CONTROL_TRACK_H
#define VARNIX_SIM_CONTROL_TRACK_H

// A recorded drive for the simulated car: points with the seconds at which
// the recording reached them. Read from a GPX file (the format phones and
// loggers record: the track points of its tracks, or the points of a route
// when it has no track) or an NMEA 0183 log, read as recorded with the
// runtime's reader (gps/nmea_reader.h): its fixes, whatever else the log
// holds being skipped and counted. A GPX text that is malformed is refused
// with its line and the reason, an NMEA log only when it has no fix.

#include <stddef.h>

#include <string>
#include <vector>

#include "control_command.h"
#include "gps/nmea_reader.h"
#include "world/geo.h"

namespace varnix {
namespace sim {

struct TTrack {
  std::vector<TGeoPoint> points;
  std::vector<double> seconds;  // from the first point; never going back
  bool timed = false;           // the recording gave times (else the car's speed applies)
  size_t segments = 1;          // runs of times that do not step back, played one after another
  // What an NMEA log's reading skipped: lines by kind (TNmeaSkip), epochs
  // without a position, fixes without a time in a log whose other fixes
  // have one.
  bool nmea = false;
  size_t epochs = 0;
  size_t epochsWithoutFix = 0;
  size_t fixesWithoutTime = 0;
  unsigned skipped[ENmeaSkipKinds] = {};
  unsigned takenWithoutChecksum = 0;
};

// "skipped 12 lines (10 junk, 2 unknown), 3 epochs without a fix": what an
// NMEA log's reading left out, "" for nothing.
std::string SkippedText(const TTrack& track);

// The most points of a recorded drive: more than a text of KMaxTrackBytes
// can hold as NMEA fixes (each at least one sentence of a time and a
// position, 35 bytes or more), so that only GPX's shortest points reach it.
const size_t KMaxTrackPoints = KMaxTrackBytes / 32;

// GPX when the text's first non-blank character is "<", else NMEA. False
// with *problem ("line 12: ...") when it is no track.
bool ParseTrack(const std::string& text, TTrack* track, std::string* problem);
bool ParseGpxTrack(const std::string& text, TTrack* track, std::string* problem);
bool ParseNmeaTrack(const std::string& text, TTrack* track, std::string* problem);

}  // namespace sim
}  // namespace varnix

#endif
