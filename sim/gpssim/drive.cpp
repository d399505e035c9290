/*
 * Turns the world car's position into GPS fixes and gives the box its loop stays in. DriveAt asks
 * one car, made on the first call, for its place at the elapsed time and fills a TFix with that
 * point and heading, the fixed speed and altitude, and the caller's UTC stamp.
 */
#include "drive.h"

#include <math.h>

#include "world/car.h"
#include "world/town.h"

namespace varnix {
namespace sim {

TFix DriveAt(double elapsedSeconds, double utcSeconds) {
  static const CCar car;  // on the town's loop from time 0
  TCarPlace place = car.PlaceAt(elapsedSeconds);
  TFix fix;
  fix.utcSeconds = utcSeconds;
  fix.latitude = place.point.lat;
  fix.longitude = place.point.lon;
  fix.speedKnots = KDriveSpeedKnots;
  fix.courseDegrees = place.heading;
  fix.altitudeMetres = 12.0;
  return fix;
}

TBounds DriveBounds() {
  std::vector<TGeoPoint> loop = CTown::Simcity().Loop();
  // The box starts as the first point, so fmin and fmax only ever widen it to take in the rest.
  TBounds box = {loop[0].lat, loop[0].lat, loop[0].lon, loop[0].lon};
  for (const TGeoPoint& p : loop) {
    box.south = fmin(box.south, p.lat);
    box.north = fmax(box.north, p.lat);
    box.west = fmin(box.west, p.lon);
    box.east = fmax(box.east, p.lon);
  }
  return box;
}

}  // namespace sim
}  // namespace varnix
