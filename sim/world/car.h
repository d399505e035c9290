#ifndef VARNIX_SIM_WORLD_CAR_H
#define VARNIX_SIM_WORLD_CAR_H

// The simulated car: it drives a route at its set speed (50 km/h unless
// told otherwise) from the moment the route was given (a loop starts over at
// its end, a drive to a destination stays there), follows a recorded drive
// with the recording's own timing, or stands where it was stopped or put.
// Time is the simulation's clock in seconds; every question names the
// moment it is about, so the same car answers the navigator and the GPS feed
// alike.

#include <stddef.h>

#include <vector>

#include "world/geo.h"

namespace varnix {
namespace sim {

// A polyline driven from `start` (seconds of the simulation's clock): the
// progress at `start` is `from`, and it grows by `speed` a second. Progress
// is metres along the route, or, for a recorded drive, seconds of the
// recording (its speed is then the replay's speed factor).
struct TRoute {
  std::vector<TGeoPoint> points;
  std::vector<double> along;  // distance of each point from the first
  std::vector<double> times;  // a recorded drive: seconds of each point from the first; empty otherwise
  bool loop = false;
  double start = 0;
  double from = 0;
  double speed = 0;

  double Length() const { return along.empty() ? 0 : along.back(); }
  bool Recorded() const { return !times.empty(); }
  // Seconds the rest of the route takes from `metres` before its end, at
  // the route's pace (the town's speed while the car is held at 0).
  double SecondsFor(double metres) const;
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
  static const double KMaxSpeed;   // metres per second (250 km/h)

  // Drives the town's loop from time 0.
  CCar();

  // Drives the points at the car's speed.
  void Follow(std::vector<TGeoPoint> points, bool loop, double now);
  // Follows a recorded drive: point i is reached times[i] seconds (of the
  // recording, from its first point) after `now`, sped up by `factor`.
  // Both lists have the same size (at least 1) and the times do not go back.
  void Replay(std::vector<TGeoPoint> points, std::vector<double> times, double factor, double now);
  // Drives along the town's streets from where the car is to `destination`.
  void DriveTo(TGeoPoint destination, double now);
  // Ends the route; the car stands where it is.
  void Stop(double now);
  // Ends the route; the car stands at `point`, heading as before.
  void Teleport(TGeoPoint point, double now);
  // The speed of driven routes from now on, the one being driven included
  // (0 holds the car where it is on its route); a recorded drive keeps its
  // own timing.
  void SetSpeed(double metresPerSecond, double now);
  double Speed() const { return speed_; }

  bool HasRoute() const { return routeActive_; }
  const TRoute& Route() const { return route_; }
  TCarPlace PlaceAt(double now) const;

 private:
  double ProgressAt(double now) const;
  TCarPlace RoutePlaceAt(double now) const;
  TCarPlace RecordedPlaceAt(double now) const;
  void SetRoute(std::vector<TGeoPoint> points, bool loop, double now);

  TRoute route_;
  bool routeActive_ = false;
  double speed_ = KTownSpeed;
  TGeoPoint parked_;
  double parkedHeading_ = 0;
};

}  // namespace sim
}  // namespace varnix

#endif
