#ifndef VARNIX_SIM_WORLD_GEO_H
#define VARNIX_SIM_WORLD_GEO_H

// Points on the earth and the small-town geometry between them: distances
// and headings on a flat earth, good to a metre or so over a town.

#include <stdint.h>

namespace varnix {
namespace sim {

struct TGeoPoint {
  double lat = 0;  // degrees, north positive
  double lon = 0;  // degrees, east positive
};

// Millionths of a degree, as the navigator's calls carry coordinates.
int32_t ToMicrodegrees(double degrees);
double FromMicrodegrees(int32_t value);

// Metres between two points.
double DistanceMetres(TGeoPoint a, TGeoPoint b);

// The direction from one point to another: degrees, 0 north, clockwise, in
// [0, 360).
double HeadingDegrees(TGeoPoint from, TGeoPoint to);

// The point `share` (0 to 1) of the way from a to b.
TGeoPoint Between(TGeoPoint a, TGeoPoint b, double share);

}  // namespace sim
}  // namespace varnix

#endif
