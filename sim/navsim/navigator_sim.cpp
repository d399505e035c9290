/*
 * Answers one navigator request, given as text fields with the call name first, from a simulated
 * town, car and set of user places plus the navigator's own state. Answer checks the request
 * against its catalogue row: the field count, integer fields and the length of each text. It then
 * hands the fields after the name to a handler found by name in a static table. Handlers read or
 * change world_ and state_ and return either a bare code or a record whose first field is the
 * code. For record replies, Answer finally trims text fields to the capacity the catalogue gives
 * them.
 */
#include "navigator_sim.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "base/format.h"
#include "messaging/navigator_catalogue.h"

namespace varnix {
namespace sim {
namespace {

// After a SendCallToCustomUIV01, this many GetResultFromCustomUIV01 polls answer KPending before
// the result comes: send, poll -9, poll -9, then the third poll gets the result.
const int KCustomUIPendingPolls = 2;
// A fixed satellite count, reported as the last field of CurrentPosition.
const int32_t KSatellites = 9;

std::string Int(int64_t value) { return std::to_string(value); }
int32_t IntField(const std::string& text) { return TextToInt(text.c_str()); }

// A decimal integer of 32 bits as the client writes one: an optional minus
// sign and digits, nothing else.
bool IsInt32(const std::string& text) {
  // Index of the first digit: 1 when a leading minus is present, else 0, so "-" alone and "" both
  // fail the next test.
  size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
  // Eleven or more digits cannot fit in 32 bits. Ten digits at most also keeps strtoll within long
  // long, so the range test below is exact.
  if (text.size() == digits || text.size() - digits > 10) return false;
  // Rejects a plus sign, spaces, a second minus and anything after the digits.
  if (text.find_first_not_of("0123456789", digits) != std::string::npos) return false;
  long long value = strtoll(text.c_str(), nullptr, 10);
  // For example, "2147483648" passes the digit checks but parses above INT32_MAX and fails here,
  // while "-2147483648" passes.
  return value >= INT32_MIN && value <= INT32_MAX;
}

// Reads two decimal fields in millionths of a degree, latitude then longitude, into a point.
TGeoPoint PointOf(const std::string& lat, const std::string& lon) {
  TGeoPoint p;
  p.lat = FromMicrodegrees(IntField(lat));
  p.lon = FromMicrodegrees(IntField(lon));
  return p;
}

// A reply that is the code field alone.
std::vector<std::string> Code(int32_t code) { return {Int(code)}; }

}  // namespace

// Cuts to at most `most` bytes. Because the text is longer, text[most] exists and is the first
// byte dropped.
bool CutText(std::string* text, size_t most) {
  if (text->size() <= most) return false;
  size_t end = most;
  while (end > 0 && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80) --end;  // a continuation byte
  text->resize(end);
  return true;
}

// Seeds the saved itinerary "demo" with three stopovers at town addresses; it counts toward
// KMostSavedItineraries.
CNavigatorSim::CNavigatorSim(std::string deviceId) : deviceId_(std::move(deviceId)) {
  TGeoPoint station, oldTown, university;
  station = world_.town.Address({"Station Road", "2"});
  oldTown = world_.town.Address({"Church Lane", "110"});
  university = world_.town.Address({"Oak Avenue", "170"});
  state_.savedItineraries["demo"] = {{"Station", station}, {"Old town", oldTown}, {"University", university}};
}

// A name with no catalogue row gets the code alone. Calls whose row has the coordinate-list shape
// get a zero count after the code, e.g. {"-3", "0"}, so the client can still read the count field.
std::vector<std::string> CNavigatorSim::CodeReply(const std::string& call, int32_t code) {
  const TNavigatorCall* row = FindNavigatorCall(call.c_str());
  if (row != nullptr && row->shape == EReplyCoordinateList) return {Int(code), "0"};
  return Code(code);
}

std::vector<std::string> CNavigatorSim::Answer(const TFields& request, double now, bool* stop) {
  *stop = false;
  if (request.empty()) return Code(KUnknownCall);
  const TNavigatorCall* call = FindNavigatorCall(request[0].c_str());
  if (call == nullptr) return Code(KUnknownCall);
  // call->request holds one character per field after the name, so "iis" needs four fields in all;
  // a wrong count is refused before any handler indexes the fields by position.
  if (request.size() != 1 + std::char_traits<char>::length(call->request)) return CodeReply(call->name, KBadRequest);
  // Texts are cut in a copy, leaving the caller's request unchanged.
  TFields kept = request;
  for (size_t n = 0; call->request[n] != 0; ++n) {
    // Fields marked 'i' must be 32-bit decimal integers, so handlers can read them with IntField.
    // Every other field is cut to KMostTextBytes, and each cut is counted in textsCut.
    if (call->request[n] == 'i' && !IsInt32(request[n + 1])) return CodeReply(call->name, KBadRequest);
    if (call->request[n] != 'i' && CutText(&kept[n + 1], KMostTextBytes)) ++state_.textsCut;
  }
  TFields reply = Dispatch(kept, now, stop);
  // Texts never exceed what the client's record holds.
  if (call->shape == EReplyRecord && reply.size() == static_cast<size_t>(call->layout->count) + 1) {
    for (int32_t i = 0; i < call->layout->count; ++i) {
      const TRecordField& field = call->layout->fields[i];
      if (field.type == EFieldText && reply[i + 1].size() > field.capacity - 1) reply[i + 1].resize(field.capacity - 1);
    }
  }
  return reply;
}

CNavigatorSim::TFields CNavigatorSim::Dispatch(const TFields& request, double now, bool* stop) {
  // A handler gets the instance, the fields after the call name, the clock and the stop flag, and
  // returns the whole reply.
  typedef std::function<TFields(CNavigatorSim&, const TFields&, double, bool*)> THandler;
  // Wraps a handler that yields only a code into a THandler whose reply is that code alone; the
  // stop flag is ignored.
  auto code = [](std::function<int32_t(CNavigatorSim&, const TFields&, double)> f) -> THandler {
    return [f](CNavigatorSim& s, const TFields& a, double t, bool*) { return Code(f(s, a, t)); };
  };
  auto done = code([](CNavigatorSim&, const TFields&, double) { return KDone; });
  // Answers KBadRequest when the first argument text is empty, and KDone otherwise.
  auto needsText = code([](CNavigatorSim&, const TFields& a, double) { return a[0].empty() ? KBadRequest : KDone; });
  // Built once, on the first call, and shared by every instance, because each lambda takes its
  // instance as a parameter instead of capturing it.
  static const std::map<std::string, THandler> handlers = {
      {"GetRouteCoordinatesV01", [](CNavigatorSim& s, const TFields&, double t, bool*) { return s.RouteCoordinates(t); }},
      {"StopApplicationV01",
       [](CNavigatorSim&, const TFields&, double, bool* end) {
         *end = true;
         // Setting *end asks the caller to stop after sending this reply.
         return Code(KDone);
       }},
      {"GetResultFromCustomUIV01", [](CNavigatorSim& s, const TFields&, double, bool*) { return s.CustomUIResult(); }},
      {"GetApplicationVersionV01", [](CNavigatorSim&, const TFields&, double, bool*) { return TFields{"0", "5.4.1", "541"}; }},
      {"FlashMessageV01", code([](CNavigatorSim& s, const TFields& a, double t) { return s.Flash(a, t); })},
      {"GetDataSetInfoV01",
       [](CNavigatorSim&, const TFields&, double, bool*) {
         // Fixed data-set description: name, version text, version number and one more count.
         return TFields{"0", "Simcity and surroundings", "Simulated map 2024.10", "202410", "1"};
       }},
      {"GetUniqueDeviceIdV01", [](CNavigatorSim& s, const TFields&, double, bool*) { return TFields{"0", s.deviceId_, "1"}; }},
      {"NavigateToCoordinatesV01",
       code([](CNavigatorSim& s, const TFields& a, double t) { return s.NavigateTo(a[2], PointOf(a[0], a[1]), t); })},
      {"NavigateToFavoriteV01", code([](CNavigatorSim& s, const TFields& a, double t) { return s.NavigateToFavorite(a, t); })},
      {"NavigateToAddressV01", code([](CNavigatorSim& s, const TFields& a, double t) { return s.NavigateToPlace(a, t); })},
      {"NavigateToPostalCodeV01", code([](CNavigatorSim& s, const TFields& a, double t) { return s.NavigateToPlace(a, t); })},
      {"ShowAddressOnMapV01", code([](CNavigatorSim& s, const TFields& a, double) { return s.Geocode(a)[0] == "0" ? KDone : KNothingThere; })},
      {"ShowPostalCodeOnMapV01", code([](CNavigatorSim& s, const TFields& a, double) { return s.Geocode(a)[0] == "0" ? KDone : KNothingThere; })},
      {"ShowCoordinatesOnMapV01", done},
      {"ShowRectangleOnMapV01", done},
      {"GetLocationInfoV01", [](CNavigatorSim& s, const TFields& a, double, bool*) { return s.LocationInfo(a, false); }},
      {"GetLocationInfoExV01", [](CNavigatorSim& s, const TFields& a, double, bool*) { return s.LocationInfo(a, true); }},
      {"GetRouteInfoV01", [](CNavigatorSim& s, const TFields&, double t, bool*) { return s.RouteInfo(t); }},
      {"ChangeSettingV01", done},
      {"SwitchMapV01", needsText},
      {"SetNavigatorPropertyV01", done},
      {"GetCurrentPositionV01", [](CNavigatorSim& s, const TFields&, double t, bool*) { return s.CurrentPosition(t); }},
      {"GeocodeV01", [](CNavigatorSim& s, const TFields& a, double, bool*) { return s.Geocode(a); }},
      {"GeocodeExtendedV01", [](CNavigatorSim& s, const TFields& a, double, bool*) { return s.Geocode(a); }},
      {"GeocodeByPostalCode", [](CNavigatorSim& s, const TFields& a, double, bool*) { return s.Geocode(a); }},
      {"ClearFavoriteV01", code([](CNavigatorSim& s, const TFields& a, double) { return s.ClearFavorite(a); })},
      {"SetFavoriteV01", code([](CNavigatorSim& s, const TFields& a, double) { return s.SetFavorite(a); })},
      {"GetFavoriteV01", [](CNavigatorSim& s, const TFields& a, double, bool*) { return s.GetFavorite(a); }},
      {"MakePoiVisibleV01", done},
      {"AddPoiV01", code([](CNavigatorSim& s, const TFields& a, double) { return s.AddPoi(a); })},
      {"DeleteClosestPoiV01",
       code([](CNavigatorSim& s, const TFields& a, double) {
         // KNothingThere when the places report that nothing was deleted.
         return s.world_.places.DeleteClosestPoi(a[0], PointOf(a[1], a[2])) ? KDone : KNothingThere;
       })},
      {"DeleteAllPoiV01",
       code([](CNavigatorSim& s, const TFields& a, double) {
         return s.world_.places.DeleteAllPoi(a[0]) ? KDone : KNothingThere;
       })},
      {"MakeUserPoiVisibleV01",
       code([](CNavigatorSim& s, const TFields& a, double) {
         // A nonzero second field makes the category visible; zero hides it.
         return s.world_.places.ShowCategory(a[0], IntField(a[1]) != 0) ? KDone : KNothingThere;
       })},
      {"MoveClosestPoiV01",
       code([](CNavigatorSim& s, const TFields& a, double) {
         return s.world_.places.MoveClosestPoi(a[0], PointOf(a[1], a[2]), PointOf(a[3], a[4])) ? KDone : KNothingThere;
       })},
      {"BringNavigatorToForegroundV01", done},
      {"SwitchToNavigatorViewV01", done},
      {"EnableExternalGPSInputV01",
       [](CNavigatorSim& s, const TFields&, double, bool*) {
         // Unlike most code-only calls, this reply carries an extra "1" after the code.
         s.state_.externalGps = true;
         return TFields{"0", "1"};
       }},
      {"DisableExternalGPSInputV01",
       code([](CNavigatorSim& s, const TFields&, double) {
         s.state_.externalGps = false;
         return KDone;
       })},
      {"SetRouteSummaryVisibleV01", done},
      {"ClearRouteV01",
       code([](CNavigatorSim& s, const TFields&, double t) {
         // Stops the car and clears the route name, but leaves the itinerary and currentStop as
         // they were.
         s.StopDriving(t);
         return KDone;
       })},
      {"EnableRawGPSOutputV01", needsText},
      {"DisableRawGPSOutputV01", done},
      {"StartCustomUIV01", code([](CNavigatorSim& s, const TFields& a, double) { return s.StartCustomUI(a); })},
      {"StopCustomUIV01",
       code([](CNavigatorSim& s, const TFields&, double) {
         // Resets the custom UI to its defaults, which also drops any call still pending.
         s.state_.customUI = TNavigatorState::TCustomUI();
         return KDone;
       })},
      {"SendCallToCustomUIV01", code([](CNavigatorSim& s, const TFields& a, double) { return s.SendToCustomUI(a); })},
      {"SaveItineraryV01", code([](CNavigatorSim& s, const TFields& a, double) { return s.SaveItinerary(a); })},
      {"LoadItineraryV01", code([](CNavigatorSim& s, const TFields& a, double t) { return s.LoadItinerary(a, t); })},
      {"ClearItineraryV01", code([](CNavigatorSim& s, const TFields&, double t) { return s.ClearItinerary(t); })},
      {"NavigateToNextStopoverV01", code([](CNavigatorSim& s, const TFields&, double t) { return s.NextStopover(t); })},
      {"AbortItineraryLegV01", code([](CNavigatorSim& s, const TFields&, double t) { return s.AbortLeg(t); })},
      {"GetCurrentStopoverV01", [](CNavigatorSim& s, const TFields&, double, bool*) { return s.CurrentStopover(); }},
      {"UseGFFileV01", needsText},
      {"EnableGFRecordV01", done},
      {"ShowExactDestinationV01", done},
      {"OpenInternetConnectionV01",
       code([](CNavigatorSim& s, const TFields&, double) {
         // Only the flag changes; GetInternetConnectionStatusV01 reports it back.
         s.state_.internetOpen = true;
         return KDone;
       })},
      {"CloseInternetConnectionV01",
       code([](CNavigatorSim& s, const TFields&, double) {
         s.state_.internetOpen = false;
         return KDone;
       })},
      {"GetInternetConnectionStatusV01",
       [](CNavigatorSim& s, const TFields&, double, bool*) { return TFields{"0", s.state_.internetOpen ? "1" : "0"}; }},
      {"PlaySoundFileV01", needsText},
  };
  // A call in the catalogue that has no handler here still gets a reply shaped for it through
  // CodeReply.
  auto handler = handlers.find(request[0]);
  if (handler == handlers.end()) return CodeReply(request[0], KUnknownCall);
  // Strips the call name, so a handler's a[0] is the request's first argument.
  return handler->second(*this, TFields(request.begin() + 1, request.end()), now, stop);
}

// The route.

void CNavigatorSim::DriveTo(TGeoPoint destination, double now) { world_.car.DriveTo(destination, now); }

// An empty routeName is what State() shows once no destination is being driven to.
void CNavigatorSim::StopDriving(double now) {
  world_.car.Stop(now);
  state_.routeName.clear();
}

// Position, speed and heading of the car at `now`, then the satellite count.
CNavigatorSim::TFields CNavigatorSim::CurrentPosition(double now) const {
  TCarPlace place = world_.car.PlaceAt(now);
  // The factor 3.6 turns metres per second into km/h (10 gives 36). Rounding before % 360 maps a
  // heading of 359.6 to 0.
  return {"0",
          Int(ToMicrodegrees(place.point.lat)),
          Int(ToMicrodegrees(place.point.lon)),
          Int(lround(place.speed * 3.6)),
          Int(lround(place.heading) % 360),
          Int(KSatellites)};
}

// Route information: remaining metres and seconds, metres and seconds to the
// next route point, the destination, route points ahead, current stopover
// (from 1, 0 for none) and number of stopovers, speed limit, speed and
// heading, and the kind of route (1 the loop round the town, 2 a drive to a
// destination).
CNavigatorSim::TFields CNavigatorSim::RouteInfo(double now) const {
  const CCar& car = world_.car;
  // Without a route, the reply is the code alone.
  if (!car.HasRoute()) return Code(KNothingThere);
  const TRoute& route = car.Route();
  TCarPlace place = car.PlaceAt(now);
  double remaining = route.Length() - place.travelled;
  // Metres to the next route point are its distance along the route less the distance travelled:
  // along 1200 and travelled 950 give 250. Once arrived, this is 0.
  double toNext = place.arrived ? 0 : route.along[place.nextPoint] - place.travelled;
  // Both code paths read points.back(), which assumes a route with at least one point.
  TGeoPoint destination = route.points.back();
  // The stopover field is currentStop + 1, so -1 (no itinerary) reports 0.
  return {"0",
          Int(lround(remaining)),
          Int(lround(route.SecondsFor(remaining))),
          Int(lround(toNext)),
          Int(lround(route.SecondsFor(toNext))),
          Int(ToMicrodegrees(destination.lat)),
          Int(ToMicrodegrees(destination.lon)),
          Int(static_cast<int64_t>(route.points.size() - std::min(place.nextPoint, route.points.size()))),
          Int(state_.currentStop + 1),
          Int(static_cast<int64_t>(state_.itinerary.size())),
          Int(world_.town.StreetAt(place.point).road->speedLimit),
          Int(lround(place.speed * 3.6)),
          Int(lround(place.heading) % 360),
          route.loop ? "1" : "2"};
}

// Where the car is, then the route points still ahead.
CNavigatorSim::TFields CNavigatorSim::RouteCoordinates(double now) const {
  const CCar& car = world_.car;
  // The zero count keeps the coordinate-list shape even on failure.
  if (!car.HasRoute()) return {Int(KNothingThere), "0"};
  TCarPlace place = car.PlaceAt(now);
  // reply[1] holds the pair count, filled in once all pairs are added.
  TFields reply = {"0", ""};
  auto add = [&reply](TGeoPoint p) {
    reply.push_back(Int(ToMicrodegrees(p.lat)));
    reply.push_back(Int(ToMicrodegrees(p.lon)));
  };
  add(place.point);
  for (size_t i = place.nextPoint; i < car.Route().points.size(); ++i) add(car.Route().points[i]);
  // Two header fields, then two per point: the car plus three points ahead give 10 fields and a
  // count of 4.
  reply[1] = Int(static_cast<int64_t>((reply.size() - 2) / 2));
  return reply;
}

// Location: the point, the house number, the street, its speed limit and
// road class (1 motorway to 5 residential); the extended form adds postal
// code and town.
CNavigatorSim::TFields CNavigatorSim::LocationInfo(const TFields& f, bool extended) const {
  // The reply echoes the requested point and describes the street the town finds nearest to it.
  TGeoPoint p = PointOf(f[0], f[1]);
  TStreetPlace street = world_.town.StreetAt(p);
  TFields reply = {"0",
                   Int(ToMicrodegrees(p.lat)),
                   Int(ToMicrodegrees(p.lon)),
                   Int(street.houseNumber),
                   street.road->name,
                   Int(street.road->speedLimit),
                   Int(street.road->roadClass)};
  // Postal code and town name go into one field, joined by a space.
  if (extended) reply.push_back(world_.town.PostalCode(p) + " " + world_.town.Name());
  return reply;
}

// Any address of the town is found: the texts given, as one line, a point
// on the street they name (or one chosen by them), the match quality (100
// when every text was given) and postal code and town.
CNavigatorSim::TFields CNavigatorSim::Geocode(const TFields& texts) const {
  // Only non-empty texts go into the line, separated by ", ".
  std::string line;
  int given = 0;
  for (const std::string& text : texts) {
    if (text.empty()) continue;
    ++given;
    line += (line.empty() ? "" : ", ") + text;
  }
  // A request whose texts are all empty finds nothing.
  if (given == 0) return Code(KNothingThere);
  // The town gets every text, empty ones included, and yields a point for any of them.
  TGeoPoint p = world_.town.Address(texts);
  // With 3 texts of which 2 are given: 50 + 100 / 3 = 50 + 33 = 83, using integer division; when
  // all are given the result is 100.
  int quality = given == static_cast<int>(texts.size()) ? 100 : 50 + 50 * given / static_cast<int>(texts.size());
  return {"0", Int(ToMicrodegrees(p.lat)), Int(ToMicrodegrees(p.lon)), Int(quality), line,
          world_.town.PostalCode(p) + " " + world_.town.Name()};
}

// The destination replaces the itinerary as its only stopover, so NextStopover then finds nothing
// further and AbortLeg ends the trip.
int32_t CNavigatorSim::NavigateTo(const std::string& name, TGeoPoint destination, double now) {
  state_.itinerary = {{name, destination}};
  state_.currentStop = 0;
  state_.routeName = name;
  DriveTo(destination, now);
  return KDone;
}

void CNavigatorSim::FollowRecording(const std::string& name, std::vector<TGeoPoint> points,
                                    std::vector<double> seconds, bool timed, double factor, double now) {
  // With no points, nothing changes. Otherwise the last point becomes the sole stopover, and the
  // car replays the points with their seconds scaled by factor when timed is set, or follows them
  // plainly when it is not.
  if (points.empty()) return;
  state_.itinerary = {{name, points.back()}};
  state_.currentStop = 0;
  state_.routeName = name;
  if (timed) world_.car.Replay(std::move(points), std::move(seconds), factor, now);
  else world_.car.Follow(std::move(points), false, now);
}

// The joined address line becomes the destination's name, and the point is read back from the
// geocoder's microdegree texts.
int32_t CNavigatorSim::NavigateToPlace(const TFields& texts, double now) {
  TFields found = Geocode(texts);
  if (found[0] != "0") return KNothingThere;
  return NavigateTo(found[4], PointOf(found[1], found[2]), now);
}

// Favourites: number, name, address, latitude, longitude.

int32_t CNavigatorSim::SetFavorite(const TFields& f) {
  // Slots outside the range CPlaces accepts are a bad request, not an empty slot.
  int32_t slot = IntField(f[0]);
  if (!CPlaces::IsFavoriteSlot(slot)) return KBadRequest;
  TFavorite favorite;
  favorite.name = f[1];
  favorite.address = f[2];
  favorite.point = PointOf(f[3], f[4]);
  world_.places.SetFavorite(slot, favorite);
  return KDone;
}

CNavigatorSim::TFields CNavigatorSim::GetFavorite(const TFields& f) const {
  int32_t slot = IntField(f[0]);
  if (!CPlaces::IsFavoriteSlot(slot)) return Code(KBadRequest);
  // Null marks a valid slot that holds no favourite.
  const TFavorite* favorite = world_.places.Favorite(slot);
  if (favorite == nullptr) return Code(KNothingThere);
  return {"0", favorite->name, favorite->address, Int(ToMicrodegrees(favorite->point.lat)),
          Int(ToMicrodegrees(favorite->point.lon))};
}

int32_t CNavigatorSim::ClearFavorite(const TFields& f) {
  int32_t slot = IntField(f[0]);
  if (!CPlaces::IsFavoriteSlot(slot)) return KBadRequest;
  // Clearing an empty slot gives KNothingThere.
  return world_.places.ClearFavorite(slot) ? KDone : KNothingThere;
}

int32_t CNavigatorSim::NavigateToFavorite(const TFields& f, double now) {
  int32_t slot = IntField(f[0]);
  if (!CPlaces::IsFavoriteSlot(slot)) return KBadRequest;
  const TFavorite* favorite = world_.places.Favorite(slot);
  if (favorite == nullptr) return KNothingThere;
  return NavigateTo(favorite->name, favorite->point, now);
}

// User points of interest: category, point, name, description.

int32_t CNavigatorSim::AddPoi(const TFields& f) {
  // A point of interest needs a category; its name and description may be empty.
  if (f[0].empty()) return KBadRequest;
  TPoi poi;
  poi.category = f[0];
  poi.point = PointOf(f[1], f[2]);
  poi.name = f[3];
  poi.description = f[4];
  // When the places refuse the point, which CPlaces limits in number, the refusal is counted and
  // answered as KNoRoom.
  if (world_.places.AddPoi(poi)) return KDone;
  ++state_.poisRefused;
  return KNoRoom;
}

// The itinerary: stopovers driven to one after the other.

int32_t CNavigatorSim::SaveItinerary(const TFields& f) {
  // Only the current itinerary can be saved, and it must not be empty, so every saved itinerary
  // has at least one stopover.
  if (f[0].empty()) return KBadRequest;
  if (state_.itinerary.empty()) return KNothingThere;
  // Overwriting an existing name is allowed even at the limit. With 20 saved, "demo" can be saved
  // again, but a new name is refused.
  if (state_.savedItineraries.count(f[0]) == 0 && state_.savedItineraries.size() >= KMostSavedItineraries) {
    ++state_.itinerariesRefused;
    return KNoRoom;
  }
  state_.savedItineraries[f[0]] = state_.itinerary;
  return KDone;
}

int32_t CNavigatorSim::LoadItinerary(const TFields& f, double now) {
  auto found = state_.savedItineraries.find(f[0]);
  if (found == state_.savedItineraries.end()) return KNothingThere;
  state_.itinerary = found->second;
  state_.currentStop = 0;
  // Index 0 exists because SaveItinerary never stores an empty itinerary and "demo" has three
  // stopovers. Loading drives to the first stopover.
  state_.routeName = state_.itinerary[0].name;
  DriveTo(state_.itinerary[0].point, now);
  return KDone;
}

int32_t CNavigatorSim::ClearItinerary(double now) {
  state_.itinerary.clear();
  // -1 marks no itinerary, which NextStopover, AbortLeg and CurrentStopover then report as
  // KNothingThere.
  state_.currentStop = -1;
  StopDriving(now);
  return KDone;
}

int32_t CNavigatorSim::NextStopover(double now) {
  // With three stopovers and currentStop 2, 2 + 1 >= 3, so there is no next stopover.
  if (state_.currentStop < 0 || state_.currentStop + 1 >= static_cast<int>(state_.itinerary.size()))
    return KNothingThere;
  ++state_.currentStop;
  const TStopover& next = state_.itinerary[static_cast<size_t>(state_.currentStop)];
  state_.routeName = next.name;
  DriveTo(next.point, now);
  return KDone;
}

// Gives up the leg being driven: on to the next stopover, or, after the
// last, the end of the trip.
int32_t CNavigatorSim::AbortLeg(double now) {
  // After the last stopover the trip ends: currentStop becomes -1 and the car stops, yet the reply
  // is still KDone.
  if (state_.currentStop < 0) return KNothingThere;
  if (NextStopover(now) == KDone) return KDone;
  state_.currentStop = -1;
  StopDriving(now);
  return KDone;
}

CNavigatorSim::TFields CNavigatorSim::CurrentStopover() const {
  // Stopovers are numbered from 1 in the reply.
  if (state_.currentStop < 0) return Code(KNothingThere);
  return {"0", Int(state_.currentStop + 1)};
}

// The custom UI answers a call after two polls that find it busy: its
// texts are the call's number, its text and "done".

int32_t CNavigatorSim::StartCustomUI(const TFields& f) {
  TNavigatorState::TCustomUI& ui = state_.customUI;
  // Starting again discards any call pending from the previous screen.
  ui = TNavigatorState::TCustomUI();
  ui.started = true;
  ui.screen = IntField(f[0]);
  ui.title = f[1];
  ui.text = f[2];
  return KDone;
}

int32_t CNavigatorSim::SendToCustomUI(const TFields& f) {
  TNavigatorState::TCustomUI& ui = state_.customUI;
  // Calls are refused until StartCustomUIV01 has run.
  if (!ui.started) return KNothingThere;
  ui.callNumber = IntField(f[0]);
  ui.callText = f[1];
  // Arms the poll countdown that CustomUIResult works down; a new send restarts it and replaces an
  // unanswered call.
  ui.pendingPolls = KCustomUIPendingPolls;
  ui.callPending = true;
  ui.answered = false;
  return KDone;
}

CNavigatorSim::TFields CNavigatorSim::CustomUIResult() {
  TNavigatorState::TCustomUI& ui = state_.customUI;
  // KNothingThere when no call was sent, or once its result has been taken.
  if (!ui.callPending) return Code(KNothingThere);
  // Each busy poll uses up one of the pending polls before the result is given.
  if (ui.pendingPolls > 0) {
    --ui.pendingPolls;
    return Code(KPending);
  }
  ui.callPending = false;
  ui.answered = true;
  // The fixed "3" comes before the call's number, its text and "done".
  return {"0", "3", Int(ui.callNumber), ui.callText, "done"};
}

// The last flash message: its text and number, and when it came.
int32_t CNavigatorSim::Flash(const TFields& f, double now) {
  // Only the most recent message is kept; `at` records the clock reading when it arrived.
  state_.flash.shown = true;
  state_.flash.text = f[0];
  state_.flash.duration = IntField(f[1]);
  state_.flash.at = now;
  return KDone;
}

}  // namespace sim
}  // namespace varnix
