/*
 * These are flat-earth approximations for short distances. Offset turns a difference in degrees
 * into metres east and north, scaling longitude by the cosine of the mean latitude, and distance
 * and heading both come from those metres. Between interpolates the degrees directly.
 */
#include "world/geo.h"

#include <math.h>

namespace varnix {
namespace sim {
namespace {

const double KPi = 3.14159265358979323846;
const double KMetresPerDegreeLat = 110574.0;
const double KMetresPerDegreeLon = 111320.0;

// Metres east and north from a to b.
void Offset(TGeoPoint a, TGeoPoint b, double* east, double* north) {
  *east = (b.lon - a.lon) * KMetresPerDegreeLon * cos((a.lat + b.lat) / 2 * KPi / 180);
  *north = (b.lat - a.lat) * KMetresPerDegreeLat;
}

}  // namespace

// Rounds to the nearest millionth, so 52.0835 gives 52083500.
int32_t ToMicrodegrees(double degrees) { return static_cast<int32_t>(lround(degrees * 1e6)); }
double FromMicrodegrees(int32_t value) { return static_cast<double>(value) / 1e6; }

double DistanceMetres(TGeoPoint a, TGeoPoint b) {
  double east, north;
  Offset(a, b, &east, &north);
  return sqrt(east * east + north * north);
}

double HeadingDegrees(TGeoPoint from, TGeoPoint to) {
  double east, north;
  Offset(from, to, &east, &north);
  // East is passed first and north second, so 0 points north and 90 east.
  double heading = atan2(east, north) * 180 / KPi;
  // Maps the (-180, 0) half onto (180, 360).
  return heading < 0 ? heading + 360 : heading;
}

TGeoPoint Between(TGeoPoint a, TGeoPoint b, double share) {
  TGeoPoint p;
  p.lat = a.lat + (b.lat - a.lat) * share;
  p.lon = a.lon + (b.lon - a.lon) * share;
  return p;
}

}  // namespace sim
}  // namespace varnix
