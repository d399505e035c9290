// The simulated world shared by the simulators: the town's streets, routes
// along them, the car, the user's places.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <string>
#include <vector>

#include "world/clock.h"
#include "world/world.h"

namespace varnix {
namespace sim {
namespace {

// Every test reads this one town, returned by reference from CTown::Simcity(); nothing here
// changes it.
const CTown& town = CTown::Simcity();

// Every leg runs along one street: its middle lies on a road.
void ExpectAlongStreets(const std::vector<TGeoPoint>& points, size_t firstLeg, size_t endLeg) {
  // Leg i runs from points[i-1] to points[i], so starting at firstLeg + 1 checks legs firstLeg+1
  // up to endLeg-1 and their end points. With firstLeg 1 and endLeg 3 on a four-point route, only
  // i = 2 is checked. With two points, i starts at 2, endLeg is 1, and nothing is checked.
  for (size_t i = firstLeg + 1; i < endLeg; ++i) {
    TGeoPoint middle = Between(points[i - 1], points[i], 0.5);
    // One metre is the tolerance for lying on a street, for both the leg's middle and its end
    // point.
    EXPECT_LT(town.StreetAt(middle).metresAway, 1.0) << "leg " << i;
    EXPECT_LT(town.StreetAt(points[i]).metresAway, 1.0) << "point " << i;
  }
}

TEST(Town, TheLoopIsClosedAndRunsAlongStreets) {
  std::vector<TGeoPoint> loop = town.Loop();
  // The first point is repeated at the end, so four points make the smallest closed figure with
  // three corners.
  ASSERT_GE(loop.size(), 4u);
  // A closed loop means the first and last points lie within a centimetre of each other.
  EXPECT_NEAR(DistanceMetres(loop.front(), loop.back()), 0, 0.01);
  EXPECT_DOUBLE_EQ(HeadingDegrees(loop[0], loop[1]), 0.0);  // it starts northwards
  // With firstLeg 0 and endLeg the full size, every leg of the loop is checked, including the one
  // that closes it.
  ExpectAlongStreets(loop, 0, loop.size());
  // Every point of the loop must lie inside the town's bounds, edges included.
  TGeoBox box = town.Bounds();
  for (const TGeoPoint& p : loop) {
    EXPECT_GE(p.lat, box.south);
    EXPECT_LE(p.lat, box.north);
    EXPECT_GE(p.lon, box.west);
    EXPECT_LE(p.lon, box.east);
  }
}

TEST(Town, RoutesFollowTheStreetsBetweenAnyTwoPoints) {
  TGeoBox box = town.Bounds();
  // Five kinds of place: one on the town's edge, one on a street, one off any street, one beyond
  // the bounds, and one at a crossing of the loop.
  const TGeoPoint places[] = {
      {box.south, box.west},                       // a corner
      town.Address({"Main Street", "40"}),         // on a street
      {52.0907, 5.1214},                           // inside a block
      {box.north + 0.01, box.east + 0.01},         // outside the town
      town.Loop()[2],                              // a crossing
  };
  // All 25 ordered pairs are tried, each place paired with itself as well. A route from a place to
  // itself must still have at least two points.
  for (const TGeoPoint& from : places) {
    for (const TGeoPoint& to : places) {
      // Each pair is labelled in any failure message. std::to_string prints six decimals, enough
      // to tell these places apart.
      SCOPED_TRACE(std::to_string(from.lat) + "," + std::to_string(from.lon) + " -> " + std::to_string(to.lat) +
                   "," + std::to_string(to.lon));
      std::vector<TGeoPoint> route = town.Route(from, to);
      ASSERT_GE(route.size(), 2u);
      // The route's ends are compared exactly: they are the given points themselves, not those
      // points moved onto the nearest street.
      EXPECT_EQ(route.front().lat, from.lat);
      EXPECT_EQ(route.front().lon, from.lon);
      EXPECT_EQ(route.back().lat, to.lat);
      EXPECT_EQ(route.back().lon, to.lon);
      // Between the first and the last leg (which may leave the streets) it
      // keeps to them.
      ExpectAlongStreets(route, 1, route.size() - 1);
    }
  }
}

TEST(Town, AddressesAndStreetsAgree) {
  // texts is what the user typed; street and number are what StreetAt should report for the place
  // Address finds.
  struct TCase {
    std::vector<std::string> texts;
    const char* street;
    int number;
  };
  // The cases expect the town and country to be optional leading texts, and names to be matched
  // whatever their case, with the street's proper spelling given back.
  const TCase cases[] = {
      {{"Simcity", "Main Street", "12", "NL"}, "Main Street", 12},
      {{"simcity", "high street", "3"}, "High Street", 3},
      {{"Oak Avenue", "150"}, "Oak Avenue", 150},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.street);
    // The test runs a round trip: Address turns the texts into a point, and StreetAt turns that
    // point back into a street and house number.
    TStreetPlace place = town.StreetAt(town.Address(c.texts));
    // This is an ASSERT so that place.road is never dereferenced when it is null.
    ASSERT_NE(place.road, nullptr);
    EXPECT_EQ(place.road->name, c.street);
    EXPECT_EQ(place.houseNumber, c.number);
    EXPECT_LT(place.metresAway, 0.01);
  }
  // Texts that name no street still give a place on one, the same each time.
  TGeoPoint somewhere = town.Address({"Nowhere Lane", "x"});
  // The fallback point for an unknown address still lies within a centimetre of some street.
  EXPECT_LT(town.StreetAt(somewhere).metresAway, 0.01);
  // A second call with the same texts lands on the same point, and the same point always gets the
  // same postal code.
  EXPECT_EQ(town.Address({"Nowhere Lane", "x"}).lat, somewhere.lat);
  EXPECT_EQ(town.PostalCode(somewhere), town.PostalCode(somewhere));
}

TEST(Car, DrivesTheLoopThenWhereItIsSent) {
  CCar car;
  // PlaceAt takes a time in seconds. A new car starts driving the town's loop at time 0.
  TCarPlace start = car.PlaceAt(0);
  TCarPlace later = car.PlaceAt(10);
  // After 10 s the straight-line distance is exactly 10 s times KTownSpeed. This holds only if the
  // first 10 s stay on the loop's first, northward leg.
  EXPECT_NEAR(DistanceMetres(start.point, later.point), 10 * CCar::KTownSpeed, 0.01);
  EXPECT_DOUBLE_EQ(later.heading, 0.0);
  EXPECT_TRUE(later.onRoute);
  // One lap takes the route's length divided by KTownSpeed. At that time the car is back within
  // half a metre of its start.
  EXPECT_NEAR(DistanceMetres(car.PlaceAt(car.Route().Length() / CCar::KTownSpeed).point, start.point), 0, 0.5);

  TGeoPoint destination = town.Address({"Bridge Street", "30"});
  // The car is sent from where it is at time 10. Asking for its place at that same moment must
  // give the old place.
  car.DriveTo(destination, 10);
  EXPECT_NEAR(DistanceMetres(car.PlaceAt(10).point, later.point), 0, 0.01);  // no jump
  EXPECT_FALSE(car.Route().loop);
  // One second after the expected arrival time, the car has stopped exactly at the destination.
  TCarPlace there = car.PlaceAt(10 + car.Route().Length() / CCar::KTownSpeed + 1);
  EXPECT_TRUE(there.arrived);
  EXPECT_EQ(there.speed, 0.0);
  EXPECT_NEAR(DistanceMetres(there.point, destination), 0, 0.01);

  // This time the car is sent at time 20 and stopped at 30. Both at the moment of stopping and
  // long after, it stands where it was at 30.
  car.DriveTo(town.Loop()[3], 20);
  TCarPlace moving = car.PlaceAt(30);
  car.Stop(30);
  EXPECT_FALSE(car.HasRoute());
  for (double t : {30.0, 500.0}) {
    TCarPlace parked = car.PlaceAt(t);
    EXPECT_NEAR(DistanceMetres(parked.point, moving.point), 0, 0.01);
    EXPECT_EQ(parked.speed, 0.0);
    EXPECT_EQ(parked.heading, moving.heading);  // it keeps facing where it went
  }
}

TEST(Places, FavouritesAndPointsOfInterest) {
  CPlaces places;
  // Slots 0 to 99 are valid favourites. The tests at both edges pin the range.
  EXPECT_TRUE(CPlaces::IsFavoriteSlot(0));
  EXPECT_TRUE(CPlaces::IsFavoriteSlot(99));
  EXPECT_FALSE(CPlaces::IsFavoriteSlot(100));
  EXPECT_FALSE(CPlaces::IsFavoriteSlot(-1));
  places.SetFavorite(7, {"Home", "Main Street 1", {52.09, 5.12}});
  ASSERT_NE(places.Favorite(7), nullptr);
  EXPECT_EQ(places.Favorite(7)->name, "Home");
  // Clearing an empty slot reports false, so the second clear of slot 7 fails.
  EXPECT_TRUE(places.ClearFavorite(7));
  EXPECT_FALSE(places.ClearFavorite(7));

  // ShowCategory reports false for a category that has no points yet.
  EXPECT_FALSE(places.ShowCategory("fuel", false));
  places.AddPoi({"fuel", {52.0, 5.0}, "North", ""});
  places.AddPoi({"fuel", {52.1, 5.1}, "South", ""});
  // Adding a point creates its category, and the category starts out shown.
  EXPECT_TRUE(places.Categories().at("fuel"));
  EXPECT_TRUE(places.ShowCategory("fuel", false));
  EXPECT_FALSE(places.Categories().at("fuel"));
  // Of the two points, the North point at (52.0, 5.0) is nearest to the given point, so North is
  // the one moved to (52.3, 5.3). Pois()[0] is still that point, so moving a point keeps the order
  // in which points were added.
  EXPECT_TRUE(places.MoveClosestPoi("fuel", {52.0001, 5.0001}, {52.3, 5.3}));
  EXPECT_EQ(places.Pois()[0].point.lat, 52.3);
  // After the move, the point nearest (52.29, 5.29) is the moved one, so only South remains.
  EXPECT_TRUE(places.DeleteClosestPoi("fuel", {52.29, 5.29}));
  EXPECT_EQ(places.Pois().size(), 1u);
  EXPECT_EQ(places.Pois()[0].name, "South");
  // DeleteAllPoi reports false when no point of that category exists.
  EXPECT_FALSE(places.DeleteAllPoi("food"));
  EXPECT_TRUE(places.DeleteAllPoi("fuel"));
  EXPECT_TRUE(places.Pois().empty());
}

TEST(Car, ASpeedChangeKeepsThePlaceAndChangesThePace) {
  CCar car;
  TGeoPoint at10 = car.PlaceAt(10).point;
  // SetSpeed takes the new speed and the moment it applies from. The place at that moment stays as
  // it was.
  car.SetSpeed(CCar::KTownSpeed * 2, 10);
  EXPECT_LT(DistanceMetres(car.PlaceAt(10).point, at10), 0.01) << "no jump";
  // Over the 5 s from time 10 to 15, travelled grows by twice KTownSpeed times 5.
  EXPECT_NEAR(car.PlaceAt(15).travelled - car.PlaceAt(10).travelled, CCar::KTownSpeed * 2 * 5, 0.01);
  // A speed of zero holds the car in place but keeps its route. A route given later also starts at
  // speed zero.
  car.SetSpeed(0, 15);
  EXPECT_EQ(car.PlaceAt(100).speed, 0);
  EXPECT_TRUE(car.HasRoute());
  EXPECT_LT(DistanceMetres(car.PlaceAt(100).point, car.PlaceAt(15).point), 0.01);
  car.DriveTo(town.Address({"Main Street", "40"}), 100);
  EXPECT_EQ(car.PlaceAt(101).speed, 0) << "a new route at the speed set";
}

TEST(Car, ARecordedDriveKeepsItsTimingAndEndsAtItsLastPoint) {
  CCar car;
  std::vector<TGeoPoint> points = {{52.0915, 5.1110}, {52.0915, 5.1125}, {52.0915, 5.1125}, {52.0920, 5.1125}};
  // The arguments are recorded points, their recorded times, a pace factor of 2 and a start at
  // time 100. Point i is reached at 100 + time/2, so points[1] comes at 105 and points[3] at 115.
  car.Replay(points, {0, 10, 20, 30}, 2, 100);  // twice as fast
  EXPECT_LT(DistanceMetres(car.PlaceAt(100).point, points[0]), 0.01);
  EXPECT_LT(DistanceMetres(car.PlaceAt(105).point, points[1]), 0.01);
  // points[1] and points[2] are the same spot, so between 105 and 110 the car stands still.
  EXPECT_EQ(car.PlaceAt(107).speed, 0) << "a pause in the recording holds the car";
  // On the first leg the speed is that leg's length over its 10 recorded seconds, doubled by the
  // pace factor.
  EXPECT_NEAR(car.PlaceAt(102).speed, DistanceMetres(points[0], points[1]) / 10 * 2, 0.01);
  TCarPlace end = car.PlaceAt(200);
  EXPECT_TRUE(end.arrived);
  EXPECT_LT(DistanceMetres(end.point, points[3]), 0.01);
  // The last leg keeps the longitude and raises the latitude. It runs due north, so the heading
  // left is 0.
  EXPECT_DOUBLE_EQ(end.heading, 0.0);
  // A speed set during a replay does not change its timing: at 115 the car is still at the last
  // point.
  car.SetSpeed(1, 110);
  EXPECT_LT(DistanceMetres(car.PlaceAt(115).point, points[3]), 0.01) << "its own timing, whatever the speed";
}

TEST(Car, ATeleportedCarStandsWhereItWasPut) {
  CCar car;
  // A teleported car drops any route and stands at speed zero from time 50 on.
  car.Teleport({52.1, 5.2}, 50);
  EXPECT_FALSE(car.HasRoute());
  EXPECT_DOUBLE_EQ(car.PlaceAt(60).point.lat, 52.1);
  EXPECT_EQ(car.PlaceAt(60).speed, 0);
}

TEST(Clock, AScaleRunsTheClockFasterWithoutAJump) {
  CSimulationClock clock;
  // Scales below 1 or above 100 are refused and leave the scale at 1. 100 itself is taken.
  EXPECT_FALSE(clock.SetScale(0.5));
  EXPECT_FALSE(clock.SetScale(101));
  EXPECT_EQ(clock.Scale(), 1);
  double before = clock.Now();
  ASSERT_TRUE(clock.SetScale(100));
  double after = clock.Now();
  EXPECT_GE(after, before);
  EXPECT_LT(after - before, 1.0) << "the moment shown does not jump";
  // UtcAt results differ exactly as their arguments do: arguments 10 apart give results 10 apart.
  EXPECT_DOUBLE_EQ(clock.UtcAt(10) - clock.UtcAt(0), 10);
}

// Scale 1, the lowest, is real time again: taken, and the clock then runs
// as the machine's does.
TEST(Clock, AScaleOfExactlyOneIsRealTimeAgain) {
  CSimulationClock clock;
  ASSERT_TRUE(clock.SetScale(10));
  ASSERT_TRUE(clock.SetScale(1));
  EXPECT_EQ(clock.Scale(), 1);
  // The machine's steady clock is read on both sides of each simulated reading, which brackets it.
  typedef std::chrono::steady_clock TMachine;
  auto seconds = [](TMachine::duration d) { return std::chrono::duration<double>(d).count(); };
  // from is taken between before and after. to is taken between endBefore and endAfter.
  TMachine::time_point before = TMachine::now();
  double from = clock.Now();
  TMachine::time_point after = TMachine::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the time measured, not a wait for an event
  TMachine::time_point endBefore = TMachine::now();
  double to = clock.Now();
  TMachine::time_point endAfter = TMachine::now();
  // The machine's time between the two readings lies within these.
  EXPECT_GE(to - from, seconds(endBefore - after) - 1e-6);
  EXPECT_LE(to - from, seconds(endAfter - before) + 1e-6) << "the clock still runs faster";
}

TEST(Town, StrictAddressesAreFoundOrRefused) {
  TGeoPoint place;
  std::string problem;
  // FindAddress matches the town and street names whatever their case. It fills place, or explains
  // the refusal in problem.
  ASSERT_TRUE(town.FindAddress("SIMCITY", "mill road", "40", &place, &problem)) << problem;
  EXPECT_EQ(town.StreetAt(place).road->name, "Mill Road");
  EXPECT_EQ(town.StreetAt(place).houseNumber, 40);
  // An unknown town and an unknown street are refused.
  EXPECT_FALSE(town.FindAddress("Atlantis", "Mill Road", "40", &place, &problem));
  EXPECT_FALSE(town.FindAddress("Simcity", "Mill Lane", "40", &place, &problem));
  // Each of these is refused for Mill Road: zero, 206, a negative number, a letter suffix and an
  // empty number.
  for (const char* number : {"0", "206", "-1", "4a", ""})
    EXPECT_FALSE(town.FindAddress("Simcity", "Mill Road", number, &place, &problem)) << number;
}

// The store has room for so many points and categories; a category left
// without points makes room for a new one.
TEST(Places, PointsAndCategoriesHaveTheirRoom) {
  CPlaces places;
  // The loop makes exactly KMostPoiCategories distinct categories, with one point each.
  for (size_t i = 0; i < CPlaces::KMostPoiCategories; ++i)
    ASSERT_TRUE(places.AddPoi({"kind " + std::to_string(i), {52.0, 5.0}, "P", ""})) << i;
  // A point in a new category beyond the limit is refused, and its category is not created.
  EXPECT_FALSE(places.AddPoi({"one kind too many", {52.0, 5.0}, "P", ""}));
  EXPECT_EQ(places.Categories().count("one kind too many"), 0u);
  EXPECT_TRUE(places.AddPoi({"kind 0", {52.0, 5.0}, "Q", ""}));  // a known category has room
  // Removing every point of "kind 7" removes that category too, which frees the room that "a new
  // kind" takes. The count is back at the limit.
  EXPECT_TRUE(places.DeleteAllPoi("kind 7"));
  EXPECT_TRUE(places.AddPoi({"a new kind", {52.0, 5.0}, "P", ""}));
  EXPECT_EQ(places.Categories().count("kind 7"), 0u);
  EXPECT_EQ(places.Categories().size(), CPlaces::KMostPoiCategories);

  while (places.Pois().size() < CPlaces::KMostPois) ASSERT_TRUE(places.AddPoi({"kind 1", {52.0, 5.0}, "P", ""}));
  EXPECT_FALSE(places.AddPoi({"kind 1", {52.0, 5.0}, "P", ""}));
  EXPECT_EQ(places.Pois().size(), CPlaces::KMostPois);
  EXPECT_TRUE(places.DeleteClosestPoi("kind 1", {52.0, 5.0}));
  EXPECT_TRUE(places.AddPoi({"kind 1", {52.0, 5.0}, "P", ""}));
}

}  // namespace
}  // namespace sim
}  // namespace varnix
