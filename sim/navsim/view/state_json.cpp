/*
 * Builds the view's JSON texts with nlohmann::json. StateJson works from a device snapshot,
 * CarJson through the device's Read callback, and TownJson from the fixed town. Small helpers each
 * turn one part of the navigator's state into a JSON value, null where a part is absent (no route,
 * no flash), and StateJson joins them. Every text goes through Text, and coordinates and times are
 * rounded before that.
 */
#include "view/state_json.h"

#include <math.h>

#include <map>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "simulated_device.h"

namespace varnix {
namespace sim {
namespace {

using nlohmann::json;

const char KServerName[] = "VarnixNavigationServer";

// The dump has no indent, so the text is one line, as an event's data line needs. replace writes
// U+FFFD for bytes that are not UTF-8 instead of throwing.
std::string Text(const json& document) { return document.dump(-1, ' ', false, json::error_handler_t::replace); }

// To `digits` decimals, so that the document shows no binary noise.
double Rounded(double value, int digits) {
  // For example, 52.09123456789 at 7 digits is scaled by 1e7, rounded to 520912346, and divided
  // back to 52.0912346.
  double scale = pow(10.0, digits);
  return round(value * scale) / scale;
}

// Coordinates to a centimetre or so.
double Degrees(double value) { return Rounded(value, 7); }

json Point(TGeoPoint p) { return json::array({Degrees(p.lat), Degrees(p.lon)}); }

json Place(const std::string& name, TGeoPoint p) { return {{"name", name}, {"lat", Degrees(p.lat)}, {"lon", Degrees(p.lon)}}; }

json Position(const CNavigatorSim& navigator, double now) {
  // Speed is in metres per second, so 8.33 m/s shows as 30.0 km/h. latE6 and lonE6 give the same
  // point through ToMicrodegrees, and satellites is always 9.
  TCarPlace place = navigator.World().car.PlaceAt(now);
  return {{"lat", Degrees(place.point.lat)},
          {"lon", Degrees(place.point.lon)},
          {"latE6", ToMicrodegrees(place.point.lat)},
          {"lonE6", ToMicrodegrees(place.point.lon)},
          {"speedKmh", Rounded(place.speed * 3.6, 1)},
          {"heading", Rounded(place.heading, 1)},
          {"moving", place.speed > 0},
          {"satellites", 9},
          {"street", navigator.World().town.StreetAt(place.point).road->name}};
}

json Route(const CNavigatorSim& navigator, double now) {
  const CCar& car = navigator.World().car;
  // With no route the document shows "route": null.
  if (!car.HasRoute()) return nullptr;
  const TRoute& route = car.Route();
  TCarPlace place = car.PlaceAt(now);
  json points = json::array();
  for (const TGeoPoint& p : route.points) points.push_back(Point(p));
  // Remaining is the length less the distance travelled: 1500 m less 300 m is 1200 m, which at 10
  // m/s is 120 seconds. A loop gets an empty name.
  double remaining = route.Length() - place.travelled;
  return {{"kind", route.loop ? "loop" : "destination"},
          {"name", route.loop ? "" : navigator.State().routeName},
          {"points", points},
          {"destination", Point(route.points.back())},
          {"lengthMetres", Rounded(route.Length(), 0)},
          {"remainingMetres", Rounded(remaining, 0)},
          {"remainingSeconds", Rounded(remaining / route.speed, 0)},
          {"arrived", place.arrived}};
}

json Itinerary(const TNavigatorState& state) {
  json stopovers = json::array();
  for (const TStopover& stop : state.itinerary) stopovers.push_back(Place(stop.name, stop.point));
  json saved = json::array();
  for (const auto& entry : state.savedItineraries) saved.push_back(entry.first);
  // current is currentStop plus one, so index 0 shows as 1.
  return {{"stopovers", stopovers}, {"current", state.currentStop + 1}, {"saved", saved}};
}

json Favorites(const CPlaces& places) {
  json list = json::array();
  for (const auto& entry : places.Favorites()) {
    json favorite = Place(entry.second.name, entry.second.point);
    // Each favorite is its place plus its map key as the number and its address.
    favorite["number"] = entry.first;
    favorite["address"] = entry.second.address;
    list.push_back(favorite);
  }
  return list;
}

json Pois(const CPlaces& places) {
  json list = json::array();
  for (const TPoi& poi : places.Pois()) {
    json item = Place(poi.name, poi.point);
    item["category"] = poi.category;
    item["description"] = poi.description;
    // Each POI shows whether its category is shown, found by name in Categories().
    item["shown"] = places.Categories().at(poi.category);
    list.push_back(item);
  }
  return list;
}

json PoiCategories(const CPlaces& places) {
  std::map<std::string, int> counts;
  // The POIs are counted once, then every category is listed; a category with no POI gets 0 from
  // the map's default.
  for (const TPoi& poi : places.Pois()) ++counts[poi.category];
  json list = json::array();
  for (const auto& category : places.Categories())
    list.push_back({{"name", category.first}, {"shown", category.second}, {"count", counts[category.first]}});
  return list;
}

json CustomUI(const TNavigatorState::TCustomUI& ui) {
  json call = nullptr;
  // There is no call object unless a call is pending or answered; when both are set, pending wins.
  if (ui.callPending || ui.answered) {
    call = {{"number", ui.callNumber},
            {"text", ui.callText},
            {"state", ui.callPending ? "pending" : "answered"},
            {"pendingPolls", ui.pendingPolls}};
  }
  return {{"started", ui.started}, {"screen", ui.screen}, {"title", ui.title}, {"text", ui.text}, {"call", call}};
}

json Flash(const TNavigatorState::TFlash& flash) {
  if (!flash.shown) return nullptr;
  return {{"text", flash.text}, {"duration", flash.duration}, {"at", Rounded(flash.at, 3)}};
}

json Calls(const std::deque<TCallRecord>& log) {
  json list = json::array();
  for (const TCallRecord& call : log) {
    // at is rounded to milliseconds, like the document's time.
    list.push_back({{"number", call.number},
                    {"at", Rounded(call.at, 3)},
                    {"caller", call.caller},
                    {"request", call.request},
                    {"reply", call.reply},
                    {"micros", call.micros},
                    {"written", call.written},
                    {"scripted", call.scripted},
                    {"cut", call.cut}});
  }
  return list;
}

json Counters(const TDeviceCounters& counters) {
  return {{"calls", counters.calls},          {"errorReplies", counters.errorReplies},
          {"unwrittenReplies", counters.unwrittenReplies}, {"gpsEpochs", counters.gpsEpochs},
          {"gpsDropped", counters.gpsDropped}, {"viewers", counters.viewers}};
}

// The bounds of what navsim keeps, and what they did.
json Limits(const TNavigatorState& state) {
  // The fixed caps appear next to the counts of what each cap cut or refused.
  return {{"textBytes", KMostTextBytes},
          {"logReplyBytes", CSimulatedDevice::KMostLoggedReplyBytes},
          {"pois", CPlaces::KMostPois},
          {"poiCategories", CPlaces::KMostPoiCategories},
          {"savedItineraries", CNavigatorSim::KMostSavedItineraries},
          {"textsCut", state.textsCut},
          {"poisRefused", state.poisRefused},
          {"itinerariesRefused", state.itinerariesRefused}};
}

}  // namespace

std::string StateJson(const TDeviceSnapshot& snapshot, double gpsRate) {
  const CNavigatorSim& navigator = snapshot.navigator;
  const TNavigatorState& navigatorState = navigator.State();
  double now = snapshot.now;
  // Every part is read from the snapshot at its own time, so all parts show the same moment.
  json state = {{"server", KServerName},
                {"time", Rounded(now, 3)},
                {"position", Position(navigator, now)},
                {"gps", {{"feed", gpsRate > 0}, {"rate", gpsRate}}},
                {"route", Route(navigator, now)},
                {"itinerary", Itinerary(navigatorState)},
                {"favorites", Favorites(navigator.World().places)},
                {"pois", Pois(navigator.World().places)},
                {"poiCategories", PoiCategories(navigator.World().places)},
                {"customUI", CustomUI(navigatorState.customUI)},
                {"flash", Flash(navigatorState.flash)},
                {"internetOpen", navigatorState.internetOpen},
                {"externalGps", navigatorState.externalGps},
                {"calls", Calls(snapshot.log)},
                {"counters", Counters(snapshot.counters)},
                {"limits", Limits(navigatorState)}};
  return Text(state);
}

std::string CarJson(const CSimulatedDevice& device) {
  json car;
  // Built inside Read's callback from the navigator and counters it hands over; the call log is
  // ignored.
  device.Read([&](const CNavigatorSim& navigator, const std::deque<TCallRecord>&, const TDeviceCounters& counters,
                  double now) {
    car = {{"time", Rounded(now, 3)},
           {"position", Position(navigator, now)},
           {"gpsEpochs", counters.gpsEpochs},
           {"gpsDropped", counters.gpsDropped}};
  });
  return Text(car);
}

std::string TownJson() {
  // Each road gives its points, speed limit and class, then the town's bounds are rounded like
  // every coordinate.
  const CTown& town = CTown::Simcity();
  json roads = json::array();
  for (const TRoad& road : town.Roads()) {
    json points = json::array();
    for (const TGeoPoint& p : road.points) points.push_back(Point(p));
    roads.push_back({{"name", road.name}, {"points", points}, {"speedLimit", road.speedLimit}, {"roadClass", road.roadClass}});
  }
  TGeoBox box = town.Bounds();
  return Text({{"name", town.Name()},
               {"bounds",
                {{"south", Degrees(box.south)}, {"north", Degrees(box.north)}, {"west", Degrees(box.west)}, {"east", Degrees(box.east)}}},
               {"roads", roads}});
}

}  // namespace sim
}  // namespace varnix
