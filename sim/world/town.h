#ifndef VARNIX_SIM_WORLD_TOWN_H
#define VARNIX_SIM_WORLD_TOWN_H

// Simcity, the town where the simulated device drives: a grid of named
// streets (rows running east-west, avenues running north-south), the loop
// that the car drives when nobody sends it anywhere, routes along the
// streets, and addresses.

#include <string>
#include <vector>

#include "world/geo.h"

namespace varnix {
namespace sim {

struct TRoad {
  std::string name;
  std::vector<TGeoPoint> points;  // a polyline
  int speedLimit;                 // km/h
  int roadClass;                  // 1 motorway to 5 residential
};

// The place on a road nearest to a point.
struct TStreetPlace {
  const TRoad* road = nullptr;
  TGeoPoint point;           // on the road
  double metresAlong = 0;    // from the road's first point
  double metresAway = 0;     // from the point asked about
  int houseNumber = 1;       // one number every 10 metres along the road
};

struct TGeoBox {
  double south, north, west, east;
};

class CTown {
 public:
  // The one town of the simulation.
  static const CTown& Simcity();

  const std::string& Name() const { return name_; }
  TGeoPoint Centre() const;
  TGeoBox Bounds() const;
  const std::vector<TRoad>& Roads() const { return roads_; }

  // The drive round the town, along its streets; the last point is the
  // first. It starts northwards.
  std::vector<TGeoPoint> Loop() const;
  // A route along the streets: from `from` to a crossing at an end of its
  // block, along that row to the avenue of a crossing at an end of the block
  // of `to`, along the avenue, then to `to` (the pair of crossings that
  // makes the shortest way). Points off the streets are left and reached in
  // a straight line from the nearest crossing.
  std::vector<TGeoPoint> Route(TGeoPoint from, TGeoPoint to) const;

  TStreetPlace StreetAt(TGeoPoint p) const;
  // A point on a street for the texts of an address: the street named in
  // one of the texts (any street otherwise, chosen by the texts), at the
  // house number given in one of them (or a place chosen by the texts).
  TGeoPoint Address(const std::vector<std::string>& texts) const;
  // The place of an address, strictly: the town's own name, one of its
  // streets and a house number on it (1 to the street's last, one every 10
  // metres), names in any letter case. False, with *problem told, for
  // anything else.
  bool FindAddress(const std::string& town, const std::string& street, const std::string& number, TGeoPoint* place,
                   std::string* problem) const;
  // "3512 KX": the same for every point of a ~100 m cell.
  std::string PostalCode(TGeoPoint p) const;

 private:
  CTown();
  struct TCrossing {
    int row, avenue;
  };
  TGeoPoint Crossing(int row, int avenue) const;
  // The crossings at the ends of p's block, or the nearest one to a point
  // off the streets.
  std::vector<TCrossing> CrossingsFrom(TGeoPoint p) const;
  // Along a row, then along an avenue.
  double GridMetres(TCrossing a, TCrossing b) const;

  std::string name_;
  std::vector<TRoad> roads_;
};

}  // namespace sim
}  // namespace varnix

#endif
