#include "world/car.h"

#include <math.h>

#include <algorithm>
#include <utility>

#include "world/town.h"

namespace varnix {
namespace sim {

const double CCar::KTownSpeed = 50.0 / 3.6;

CCar::CCar() {
  parked_ = CTown::Simcity().Loop().front();
  Follow(CTown::Simcity().Loop(), true, 0);
}

void CCar::Follow(std::vector<TGeoPoint> points, bool loop, double now) {
  if (points.empty()) return;
  route_.points = std::move(points);
  route_.along.assign(1, 0.0);
  for (size_t i = 1; i < route_.points.size(); ++i)
    route_.along.push_back(route_.along.back() + DistanceMetres(route_.points[i - 1], route_.points[i]));
  route_.loop = loop;
  route_.start = now;
  route_.speed = KTownSpeed;
  routeActive_ = true;
}

void CCar::DriveTo(TGeoPoint destination, double now) {
  TCarPlace here = PlaceAt(now);
  Follow(CTown::Simcity().Route(here.point, destination), false, now);
}

void CCar::Stop(double now) {
  TCarPlace here = PlaceAt(now);
  parked_ = here.point;
  parkedHeading_ = here.heading;
  routeActive_ = false;
}

TCarPlace CCar::PlaceAt(double now) const {
  if (routeActive_) return RoutePlaceAt(now);
  TCarPlace place;
  place.point = parked_;
  place.heading = parkedHeading_;
  return place;
}

TCarPlace CCar::RoutePlaceAt(double now) const {
  TCarPlace place;
  place.onRoute = true;
  const std::vector<TGeoPoint>& points = route_.points;
  double total = route_.Length();
  double travelled = std::max(0.0, now - route_.start) * route_.speed;
  if (route_.loop && total > 0) travelled = fmod(travelled, total);
  if (travelled >= total) {
    place.point = points.back();
    place.travelled = total;
    place.nextPoint = points.size();
    place.heading = points.size() > 1 ? HeadingDegrees(points[points.size() - 2], points.back()) : parkedHeading_;
    place.arrived = true;
    return place;
  }
  size_t next = 1;
  while (next < points.size() && route_.along[next] <= travelled) ++next;
  double legLength = route_.along[next] - route_.along[next - 1];
  double share = legLength > 0 ? (travelled - route_.along[next - 1]) / legLength : 0;
  place.point = Between(points[next - 1], points[next], share);
  place.travelled = travelled;
  place.nextPoint = next;
  place.heading = HeadingDegrees(points[next - 1], points[next]);
  place.speed = route_.speed;
  return place;
}

}  // namespace sim
}  // namespace varnix
