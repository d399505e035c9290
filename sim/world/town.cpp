/*
 * The town is a fixed grid of 9 rows and 11 avenues, each road a straight two-point line from edge
 * to edge, built once into a single shared instance. Routes, street lookups and addresses are grid
 * arithmetic on (row, avenue) crossings. Where no street or number is given, a 32-bit hash of the
 * texts picks one, so the same input always gives the same place. Postal codes hash the coordinate
 * cell the same way.
 */
#include "world/town.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <strings.h>

#include <algorithm>

namespace varnix {
namespace sim {
namespace {

// The grid: rows every 0.002 degrees of latitude (~220 m), avenues every
// 0.003 degrees of longitude (~205 m).
const double KSouth = 52.0835;
const double KWest = 5.1080;
const double KRowStep = 0.0020;
const double KAvenueStep = 0.0030;
const char* const KRows[] = {"Canal Street", "Station Road", "Market Street", "Church Lane",  "Main Street",
                             "Park Avenue",  "Mill Road",    "Harbour Way",   "Bridge Street"};
const char* const KAvenues[] = {"West Lane",     "Orchard Close", "Elm Road",    "School Street",
                                "High Street",   "Castle Street", "Garden Road", "Museum Lane",
                                "Oak Avenue",    "Meadow Road",   "East Lane"};
const int KRowCount = sizeof KRows / sizeof KRows[0];
const int KAvenueCount = sizeof KAvenues / sizeof KAvenues[0];
const int KMainRow = 4;      // Main Street
const int KMainAvenue = 4;   // High Street
// House n stands n × 10 m from a road's first point; StreetAt, Address and FindAddress all count
// this way.
const double KHouseSpacing = 10.0;

// The loop as (row, avenue) crossings.
const int KLoop[][2] = {{2, 4}, {6, 4}, {6, 7}, {3, 7}, {3, 5}, {2, 5}, {2, 4}};

// A multiply-and-xor hash over the bytes; unsigned arithmetic wraps, so the result depends only on
// the text.
uint32_t Hash(const std::string& text) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  return hash;
}

// Only one to five digits pass, so atoi stays small; an empty text or "12a" is not a number.
bool IsNumber(const std::string& text) {
  return !text.empty() && text.size() < 6 && text.find_first_not_of("0123456789") == std::string::npos;
}

// The nearest point of segment a-b to p, as the share of the way from a.
double ShareOnSegment(TGeoPoint a, TGeoPoint b, TGeoPoint p) {
  // Projected in a local frame where a degree of longitude is cos(lat) as
  // long as one of latitude.
  double scale = cos(a.lat * 3.14159265358979323846 / 180);
  double bx = (b.lon - a.lon) * scale, by = b.lat - a.lat;
  double px = (p.lon - a.lon) * scale, py = p.lat - a.lat;
  double length2 = bx * bx + by * by;
  if (length2 <= 0) return 0;
  // The projection is clamped to the segment, so a point beyond b answers 1.
  return std::min(1.0, std::max(0.0, (px * bx + py * by) / length2));
}

}  // namespace

// A function-local static, built on the first call and kept for the life of the program, so
// references to its roads stay valid.
const CTown& CTown::Simcity() {
  static const CTown town;
  return town;
}

// Rows go first, then avenues. The edge streets and the main street are 50 km/h and the others 30,
// with class 3 for the main street, 4 for the other edges and 5 for the rest.
CTown::CTown() : name_("Simcity") {
  for (int row = 0; row < KRowCount; ++row) {
    bool main = row == KMainRow || row == 0 || row == KRowCount - 1;
    roads_.push_back({KRows[row], {Crossing(row, 0), Crossing(row, KAvenueCount - 1)}, main ? 50 : 30,
                      row == KMainRow ? 3 : main ? 4 : 5});
  }
  for (int avenue = 0; avenue < KAvenueCount; ++avenue) {
    bool main = avenue == KMainAvenue || avenue == 0 || avenue == KAvenueCount - 1;
    roads_.push_back({KAvenues[avenue], {Crossing(0, avenue), Crossing(KRowCount - 1, avenue)}, main ? 50 : 30,
                      avenue == KMainAvenue ? 3 : main ? 4 : 5});
  }
}

TGeoPoint CTown::Crossing(int row, int avenue) const {
  TGeoPoint p;
  p.lat = KSouth + KRowStep * row;
  p.lon = KWest + KAvenueStep * avenue;
  return p;
}

TGeoPoint CTown::Centre() const { return Between(Crossing(0, 0), Crossing(KRowCount - 1, KAvenueCount - 1), 0.5); }

TGeoBox CTown::Bounds() const {
  TGeoPoint sw = Crossing(0, 0), ne = Crossing(KRowCount - 1, KAvenueCount - 1);
  return {sw.lat, ne.lat, sw.lon, ne.lon};
}

std::vector<TGeoPoint> CTown::Loop() const {
  std::vector<TGeoPoint> points;
  for (const auto& crossing : KLoop) points.push_back(Crossing(crossing[0], crossing[1]));
  return points;
}

// p is turned into fractional grid coordinates, in which a whole row or avenue number lies on a
// street.
std::vector<CTown::TCrossing> CTown::CrossingsFrom(TGeoPoint p) const {
  double row = (p.lat - KSouth) / KRowStep, avenue = (p.lon - KWest) / KAvenueStep;
  auto clampRow = [](double r) { return std::min(KRowCount - 1, std::max(0, static_cast<int>(r))); };
  auto clampAvenue = [](double a) { return std::min(KAvenueCount - 1, std::max(0, static_cast<int>(a))); };
  const double KOnStreet = 1e-6;  // of a block: well under a millimetre
  bool inside = row >= -KOnStreet && row <= KRowCount - 1 + KOnStreet && avenue >= -KOnStreet &&
                avenue <= KAvenueCount - 1 + KOnStreet;
  // On a row, the result is the crossings west and east of p: row 4.0 and avenue 2.3 give (4, 2)
  // and (4, 3). At an exact crossing both are the same.
  if (inside && fabs(row - round(row)) < KOnStreet)
    return {{clampRow(round(row)), clampAvenue(floor(avenue))}, {clampRow(round(row)), clampAvenue(ceil(avenue))}};
  if (inside && fabs(avenue - round(avenue)) < KOnStreet)
    return {{clampRow(floor(row)), clampAvenue(round(avenue))}, {clampRow(ceil(row)), clampAvenue(round(avenue))}};
  // Off the streets, or outside the grid, each coordinate is rounded to the nearest crossing.
  return {{clampRow(round(row)), clampAvenue(round(avenue))}};
}

double CTown::GridMetres(TCrossing a, TCrossing b) const {
  TGeoPoint corner = Crossing(a.row, b.avenue);
  return DistanceMetres(Crossing(a.row, a.avenue), corner) + DistanceMetres(corner, Crossing(b.row, b.avenue));
}

std::vector<TGeoPoint> CTown::Route(TGeoPoint from, TGeoPoint to) const {
  // The crossings to leave `from` by and to reach `to` by: the pair that
  // makes the shortest way.
  TCrossing start = {0, 0}, end = {0, 0};
  double best = -1;
  for (TCrossing a : CrossingsFrom(from)) {
    for (TCrossing b : CrossingsFrom(to)) {
      double metres = DistanceMetres(from, Crossing(a.row, a.avenue)) + GridMetres(a, b) +
                      DistanceMetres(Crossing(b.row, b.avenue), to);
      if (best < 0 || metres < best) {
        best = metres;
        start = a;
        end = b;
      }
    }
  }
  std::vector<TGeoPoint> route;
  for (TGeoPoint p : {from, Crossing(start.row, start.avenue), Crossing(start.row, end.avenue),
                      Crossing(end.row, end.avenue), to}) {
    // Points within half a metre of the previous one are dropped, which removes corners the route
    // does not turn at and a start that is itself a crossing.
    if (route.empty() || DistanceMetres(route.back(), p) > 0.5) route.push_back(p);
  }
  // When start and end are within half a metre, the route still gets two points.
  if (route.size() == 1) route.push_back(to);
  // The last kept point may be a crossing close to `to`; it is replaced so that the route ends
  // exactly there.
  route.back() = to;
  return route;
}

// Every segment of every road is tried; the strict < keeps the first of equally close roads.
TStreetPlace CTown::StreetAt(TGeoPoint p) const {
  TStreetPlace best;
  best.metresAway = -1;
  for (const TRoad& road : roads_) {
    double along = 0;
    for (size_t i = 1; i < road.points.size(); ++i) {
      TGeoPoint a = road.points[i - 1], b = road.points[i];
      TGeoPoint onRoad = Between(a, b, ShareOnSegment(a, b, p));
      double away = DistanceMetres(onRoad, p);
      if (best.metresAway < 0 || away < best.metresAway) {
        best.road = &road;
        best.point = onRoad;
        best.metresAway = away;
        best.metresAlong = along + DistanceMetres(a, onRoad);
      }
      along += DistanceMetres(a, b);
    }
  }
  // Rounded to the nearest 10 m and at least 1: 123 m gives 12, and 3 m gives 1.
  best.houseNumber = std::max(1, static_cast<int>(lround(best.metresAlong / KHouseSpacing)));
  return best;
}

TGeoPoint CTown::Address(const std::vector<std::string>& texts) const {
  std::string line;
  // Each text ends with a separator, so {"a", "b"} and {"ab"} hash differently.
  for (const std::string& text : texts) line += text + "|";
  uint32_t hash = Hash(line);
  const TRoad* road = &roads_[hash % roads_.size()];
  for (const std::string& text : texts) {
    for (const TRoad& candidate : roads_) {
      // A text naming a road, in any letter case, overrides the hashed choice; the last such text
      // wins.
      if (strcasecmp(candidate.name.c_str(), text.c_str()) == 0) road = &candidate;
    }
  }
  double length = DistanceMetres(road->points.front(), road->points.back());
  // Without a number, higher bits of the hash pick a place in thousandths of the road's length.
  double along = static_cast<double>((hash >> 8) % 1000) / 1000.0 * length;
  for (const std::string& text : texts) {
    // A number puts the place at number × 10 m, no farther than the road's end; the last number
    // wins.
    if (IsNumber(text)) along = std::min(length, atoi(text.c_str()) * KHouseSpacing);
  }
  return Between(road->points.front(), road->points.back(), length > 0 ? along / length : 0);
}

bool CTown::FindAddress(const std::string& town, const std::string& street, const std::string& number,
                        TGeoPoint* place, std::string* problem) const {
  if (strcasecmp(town.c_str(), name_.c_str()) != 0) {
    *problem = "no town " + town + " (the simulated device knows " + name_ + ")";
    return false;
  }
  const TRoad* road = nullptr;
  for (const TRoad& candidate : roads_) {
    if (strcasecmp(candidate.name.c_str(), street.c_str()) == 0) road = &candidate;
  }
  if (road == nullptr) {
    *problem = "no street " + street + " in " + name_;
    return false;
  }
  double length = DistanceMetres(road->points.front(), road->points.back());
  // The last number must fit within the road: a row about 2050 m long allows 1 to 205.
  int last = static_cast<int>(length / KHouseSpacing);
  int house = IsNumber(number) ? atoi(number.c_str()) : 0;
  if (house < 1 || house > last) {
    *problem = "no number " + number + " in " + road->name + " (1 to " + std::to_string(last) + ")";
    return false;
  }
  *place = Between(road->points.front(), road->points.back(), house * KHouseSpacing / length);
  return true;
}

std::string CTown::PostalCode(TGeoPoint p) const {
  // The cell is the coordinates floored to thousandths of a degree, about 110 m of latitude, so
  // every point in one cell gets one code.
  uint32_t h = Hash(std::to_string(static_cast<int64_t>(floor(p.lat * 1000))) + "," +
                    std::to_string(static_cast<int64_t>(floor(p.lon * 1000))));
  // Four digits from 3500 to 3599, then two letters taken from other bits of the hash.
  std::string code = std::to_string(3500 + h % 100) + " ";
  code += static_cast<char>('A' + (h >> 8) % 26);
  code += static_cast<char>('A' + (h >> 16) % 26);
  return code;
}

}  // namespace sim
}  // namespace varnix
