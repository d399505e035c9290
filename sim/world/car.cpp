/*
 * Nothing is stepped forward: each route records when it began, the progress at that moment and
 * how fast progress grows, and PlaceAt works out the place for any moment from that. SetRoute
 * builds the cumulative distances, and Follow, Replay and DriveTo install routes on top of it.
 * SetSpeed moves the route's starting point so the car does not jump. Stop and Teleport read the
 * place before dropping the route, so every call needs the moment it is about.
 */
#include "world/car.h"

#include <math.h>

#include <algorithm>
#include <utility>

#include "world/town.h"

namespace varnix {
namespace sim {

const double CCar::KTownSpeed = 50.0 / 3.6;
const double CCar::KMaxSpeed = 250.0 / 3.6;

// A recording takes its last time divided by the replay factor, shared out by distance: 600 s at
// factor 2 over 3000 m gives 100 s for 1000 m. A driven route divides by its speed, or by the town
// speed when held at 0, so 500 m takes about 36 s.
double TRoute::SecondsFor(double metres) const {
  if (Recorded()) {
    double seconds = times.back() > 0 && speed > 0 ? times.back() / speed : 0;
    return Length() > 0 ? metres / Length() * seconds : 0;
  }
  return metres / (speed > 0 ? speed : CCar::KTownSpeed);
}

CCar::CCar() {
  parked_ = CTown::Simcity().Loop().front();
  Follow(CTown::Simcity().Loop(), true, 0);
}

// Every route field is reset, so `from`, `speed` and `times` stay zero or empty until the caller
// sets them. along[i] is the distance to point i: legs of 100 m and 50 m give {0, 100, 150}.
void CCar::SetRoute(std::vector<TGeoPoint> points, bool loop, double now) {
  route_ = TRoute();
  route_.points = std::move(points);
  route_.along.assign(1, 0.0);
  for (size_t i = 1; i < route_.points.size(); ++i)
    route_.along.push_back(route_.along.back() + DistanceMetres(route_.points[i - 1], route_.points[i]));
  route_.loop = loop;
  route_.start = now;
  routeActive_ = true;
}

void CCar::Follow(std::vector<TGeoPoint> points, bool loop, double now) {
  if (points.empty()) return;
  SetRoute(std::move(points), loop, now);
  route_.speed = speed_;
}

void CCar::Replay(std::vector<TGeoPoint> points, std::vector<double> times, double factor, double now) {
  if (points.empty() || points.size() != times.size()) return;
  SetRoute(std::move(points), false, now);
  route_.times = std::move(times);
  route_.speed = factor;
}

void CCar::DriveTo(TGeoPoint destination, double now) {
  TCarPlace here = PlaceAt(now);
  Follow(CTown::Simcity().Route(here.point, destination), false, now);
}

void CCar::Stop(double now) {
  // The place is read before the route is dropped, because PlaceAt answers from the route only
  // while it is active.
  TCarPlace here = PlaceAt(now);
  parked_ = here.point;
  parkedHeading_ = here.heading;
  routeActive_ = false;
}

void CCar::Teleport(TGeoPoint point, double now) {
  Stop(now);
  parked_ = point;
}

// Progress so far becomes the new starting point. At 10 m/s from time 0, a change at 30 s sets
// `from` to 300 and `start` to 30, so at 40 s and 20 m/s the car is at 500 m. Recorded routes keep
// their factor.
void CCar::SetSpeed(double metresPerSecond, double now) {
  if (routeActive_ && !route_.Recorded()) {
    route_.from = ProgressAt(now);
    route_.start = now;
    route_.speed = metresPerSecond;
  }
  speed_ = metresPerSecond;
}

double CCar::ProgressAt(double now) const { return route_.from + std::max(0.0, now - route_.start) * route_.speed; }

TCarPlace CCar::PlaceAt(double now) const {
  if (routeActive_) return route_.Recorded() ? RecordedPlaceAt(now) : RoutePlaceAt(now);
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
  double travelled = ProgressAt(now);
  // A loop wraps, so 2300 m on a 1000 m loop is 300 m along it; a loop of some length never
  // arrives.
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
  // With along {0, 100, 150} at 120 m, next is 2 and the share is 0.4 of the 50 m leg.
  double share = legLength > 0 ? (travelled - route_.along[next - 1]) / legLength : 0;
  place.point = Between(points[next - 1], points[next], share);
  place.travelled = travelled;
  place.nextPoint = next;
  place.heading = HeadingDegrees(points[next - 1], points[next]);
  place.speed = route_.speed;
  return place;
}

// A recorded drive goes from point to point in the recording's time: the
// speed of a leg is its length over its time; a pause in the recording
// (two points at one time, or one place at two times) holds the car.
TCarPlace CCar::RecordedPlaceAt(double now) const {
  TCarPlace place;
  place.onRoute = true;
  const std::vector<TGeoPoint>& points = route_.points;
  const std::vector<double>& times = route_.times;
  double second = ProgressAt(now);
  if (second >= times.back()) {
    place.point = points.back();
    place.travelled = route_.Length();
    place.nextPoint = points.size();
    place.heading = parkedHeading_;
    // The heading comes from the last leg longer than a centimetre, so a pause at the end keeps
    // the direction the car arrived in.
    for (size_t i = points.size(); i > 1; --i) {
      if (DistanceMetres(points[i - 2], points[i - 1]) > 0.01) {
        place.heading = HeadingDegrees(points[i - 2], points[i - 1]);
        break;
      }
    }
    place.arrived = true;
    return place;
  }
  size_t next = 1;
  while (next < points.size() && times[next] <= second) ++next;
  double legSeconds = times[next] - times[next - 1];
  double share = legSeconds > 0 ? (second - times[next - 1]) / legSeconds : 1;
  double legLength = route_.along[next] - route_.along[next - 1];
  place.point = Between(points[next - 1], points[next], share);
  place.travelled = route_.along[next - 1] + legLength * share;
  place.nextPoint = next;
  // A leg under a centimetre is standing still and has no direction, so the parked heading is
  // given.
  place.heading = legLength > 0.01 ? HeadingDegrees(points[next - 1], points[next]) : parkedHeading_;
  // Leg metres over recording seconds, sped up by the factor: 100 m in 10 s at factor 2 is 20 m/s.
  place.speed = legSeconds > 0 ? legLength / legSeconds * route_.speed : 0;
  return place;
}

}  // namespace sim
}  // namespace varnix
