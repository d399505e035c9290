// Fixes from NMEA with the runtime's reader (Varnix::gps, pkg-config
// varnix-gps): reads a receiver's log (the file named, else standard
// input) in pieces as they come and prints one line per fix, then what was
// skipped. The same loop reads a serial line or the device's GPS feed.
//
//   example-gps-fixes [LOG]
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "gps/nmea_reader.h"

namespace {

void Show(const varnix::TNmeaFix& fix) {
  if (fix.fields & varnix::ENmeaHasTime)
    printf("%02u:%02u:%02u.%03u ", fix.hour, fix.minute, fix.second, fix.millisecond);
  printf("mode %u", fix.mode);
  if (fix.fields & varnix::ENmeaHasPosition) printf(" at %.6f %.6f", fix.latitude, fix.longitude);
  if (fix.fields & varnix::ENmeaHasSpeed) printf(", %.1f m/s", fix.speed);
  if (fix.fields & varnix::ENmeaHasSatellites) printf(", %u of %u satellites", fix.used, fix.visible);
  printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  int fd = argc > 1 ? open(argv[1], O_RDONLY) : 0;
  if (fd < 0) {
    perror(argv[1]);
    return 2;
  }
  static varnix::CNmeaReader reader;  // about 2 KiB: no allocation anywhere
  varnix::TNmeaFix fix;
  char bytes[512];
  ssize_t n;
  while ((n = read(fd, bytes, sizeof bytes)) > 0) {
    size_t used = 0;
    while (used < static_cast<size_t>(n)) {
      used += reader.Feed(bytes + used, static_cast<size_t>(n) - used);
      while (reader.TakeFix(&fix)) Show(fix);
    }
  }
  reader.Finish();
  while (reader.TakeFix(&fix)) Show(fix);

  const varnix::TNmeaCounts& counts = reader.Counts();
  printf("%u sentences taken, %u fixes; skipped:", counts.taken, counts.fixes);
  for (int kind = 0; kind < varnix::ENmeaSkipKinds; ++kind)
    printf(" %s %u", varnix::NmeaSkipName(kind), counts.skipped[kind]);
  printf("\n");
  return 0;
}
