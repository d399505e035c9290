#ifndef VARNIX_SIM_WORLD_CAR_H
#define VARNIX_SIM_WORLD_CAR_H

// The simulated car: it drives a route at a steady town speed from the
// moment the route was given (a loop starts over at its end, a drive to a
// destination stays there), or stands where it was stopped. Time is the
// simulation's clock in seconds; every question names the moment it is
// about, so the same car answers the navigator and the GPS feed alike.

#include <stddef.h>

#include <vector>

#include "world/geo.h"

namespace varnix {
namespace sim {

// A polyline driven from `start` (seconds) at `speed` metres per second.
struct TRoute {
  std::vector<TGeoPoint> points;
  std::vector<double> along;  // distance of each point from the first
  bool loop = false;
  double start = 0;
  double speed = 0;

  double Length() const { return along.empty() ? 0 : along.back(); }
};

// Where the car is at one moment.
struct TCarPlace {
  TGeoPoint point;
  double heading = 0;      // degrees, 0 north, clockwise
  double speed = 0;        // metres per second; 0 when standing
  bool onRoute = false;    // a route is being driven (or was arrived at)
  bool arrived = false;    // at the end of a drive to a destination
  double travelled = 0;    // metres from the route's first point
  size_t nextPoint = 0;    // index of the route point ahead
};

class CCar {
 public:
  static const double KTownSpeed;  // metres per second (50 km/h)

  // Drives the town's loop from time 0.
  CCar();

  void Follow(std::vector<TGeoPoint> points, bool loop, double now);
  // Drives along the town's streets from where the car is to `destination`.
  void DriveTo(TGeoPoint destination, double now);
  // Ends the route; the car stands where it is.
  void Stop(double now);

  bool HasRoute() const { return routeActive_; }
  const TRoute& Route() const { return route_; }
  TCarPlace PlaceAt(double now) const;

 private:
  TCarPlace RoutePlaceAt(double now) const;

  TRoute route_;
  bool routeActive_ = false;
  TGeoPoint parked_;
  double parkedHeading_ = 0;
};

}  // namespace sim
}  // namespace varnix

#endif
