// The NMEA reader over any bytes: fed whole and fed in pieces (their sizes
// taken from the input's first byte) it hands over the same fixes and
// counts; every fix's values are in their ranges and finite; Feed always
// makes progress unless a fix waits; the counts add up.
#include <math.h>
#include <string.h>

#include <vector>

#include "fuzz_support.h"
#include "gps/nmea_reader.h"

namespace {

struct TRun {
  std::vector<varnix::TNmeaFix> fixes;
  varnix::TNmeaCounts counts;
};

void CheckFix(const varnix::TNmeaFix& fix) {
  const double values[] = {fix.latitude, fix.longitude, fix.altitudeMsl, fix.speed,
                           fix.track,    fix.pdop,      fix.hdop,        fix.vdop};
  for (double value : values) FUZZ_CHECK(isfinite(value));
  FUZZ_CHECK(fabs(fix.latitude) <= 90 && fabs(fix.longitude) <= 180);
  FUZZ_CHECK(fix.speed >= 0 && fix.track >= 0 && fix.track <= 360);
  FUZZ_CHECK(fix.visible <= varnix::KNmeaMaxSatellites && fix.mode <= varnix::ENmeaMode3D);
  if (fix.fields & varnix::ENmeaHasTime)
    FUZZ_CHECK(fix.hour <= 23 && fix.minute <= 59 && fix.second <= 60 && fix.millisecond <= 999);
  if (fix.fields & varnix::ENmeaHasDate)
    FUZZ_CHECK(fix.month >= 1 && fix.month <= 12 && fix.day >= 1 && fix.day <= 31 && fix.year >= 1980);
}

TRun Read(const uint8_t* data, size_t size, size_t piece) {
  TRun run;
  varnix::CNmeaReader reader;
  varnix::TNmeaFix fix;
  const char* bytes = reinterpret_cast<const char*>(data);
  size_t at = 0;
  while (at < size) {
    size_t end = size - at < piece ? size : at + piece;
    while (at < end) {
      size_t used = reader.Feed(bytes + at, end - at);
      int taken = 0;
      while (reader.TakeFix(&fix)) {
        CheckFix(fix);
        run.fixes.push_back(fix);
        ++taken;
      }
      FUZZ_CHECK(used > 0 || taken > 0);  // no loop: each round moves on
      at += used;
    }
  }
  FUZZ_CHECK(reader.Finish() == 1);
  while (reader.TakeFix(&fix)) {
    CheckFix(fix);
    run.fixes.push_back(fix);
  }
  run.counts = reader.Counts();
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t piece = size > 0 ? data[0] % 97 + 1 : 1;
  TRun whole = Read(data, size, size + 1);
  TRun pieces = Read(data, size, piece);
  FUZZ_CHECK(whole.fixes.size() == pieces.fixes.size());
  for (size_t i = 0; i < whole.fixes.size(); ++i)
    FUZZ_CHECK(memcmp(&whole.fixes[i], &pieces.fixes[i], sizeof(varnix::TNmeaFix)) == 0);
  FUZZ_CHECK(memcmp(&whole.counts, &pieces.counts, sizeof whole.counts) == 0);
  FUZZ_CHECK(whole.counts.fixes == whole.fixes.size());
  uint64_t counted = whole.counts.taken;
  for (uint32_t skipped : whole.counts.skipped) counted += skipped;
  FUZZ_CHECK(counted <= size + 1);
  FUZZ_CHECK(whole.counts.takenWithoutChecksum <= whole.counts.taken);
  return 0;
}
