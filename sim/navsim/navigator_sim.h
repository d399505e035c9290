#ifndef VARNIX_SIM_NAVIGATOR_SIM_H
#define VARNIX_SIM_NAVIGATOR_SIM_H

// The simulated navigation server behind varnix-navsim: plausible answers
// to every call of the catalogue, as reply fields, from the simulated world
// (the town, the car, the user's places) and the navigator's own state
// (itinerary, custom UI, last flash message). It knows nothing of files;
// varnix-navsim feeds it the requests that the runtime's pump hands over
// and sends back what it answers.
//
// Conventions of the simulator (the real navigator gives them its own
// meaning):
//   coordinates  integers in millionths of a degree, latitude first
//   codes        0 done, -1 unknown call, -3 bad request (wrong number of
//                fields, an integer field that is not a decimal number of
//                32 bits, or a value out of range), -4 nothing there (no
//                route, no such favourite, point, itinerary or result),
//                -6 no room (the points of interest, their categories
//                or the saved itineraries are at their limit),
//                -9 custom UI result not there yet
//   texts        every text a request brings is kept, and answered, up to
//                KMostTextBytes bytes (cut where a UTF-8 character begins);
//                what a request can make it keep is bounded in number too
//                (CPlaces, KMostSavedItineraries), so that no caller can
//                make it grow without end

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "world/world.h"

namespace varnix {
namespace sim {

// Texts kept from requests: at most this many bytes.
const size_t KMostTextBytes = 255;

// Cuts *text to `most` bytes, before a UTF-8 character that would not fit
// whole; true when it was longer.
bool CutText(std::string* text, size_t most);

struct TStopover {
  std::string name;
  TGeoPoint point;
};

// The navigator's state apart from the world, for whoever shows it.
struct TNavigatorState {
  std::vector<TStopover> itinerary;
  int currentStop = -1;  // index into itinerary, -1 for none
  std::map<std::string, std::vector<TStopover>> savedItineraries;
  struct TCustomUI {
    bool started = false;
    int32_t screen = 0;      // StartCustomUIV01's number and texts
    std::string title;
    std::string text;
    bool callPending = false;
    int32_t callNumber = 0;  // the last SendCallToCustomUIV01
    std::string callText;
    int pendingPolls = 0;    // GetResultFromCustomUIV01 answers -9 until 0
    bool answered = false;   // its result was taken
  } customUI;
  struct TFlash {
    bool shown = false;
    std::string text;
    int32_t duration = 0;    // FlashMessageV01's number
    double at = 0;           // seconds of the simulation's clock
  } flash;
  bool internetOpen = false;
  bool externalGps = false;
  std::string routeName;     // the destination's name, "" for the loop
  // What the limits did: texts of requests cut, points of interest and
  // itineraries refused for want of room.
  uint64_t textsCut = 0;
  uint64_t poisRefused = 0;
  uint64_t itinerariesRefused = 0;
};

class CNavigatorSim {
 public:
  static const int32_t KDone = 0;
  static const int32_t KUnknownCall = -1;
  static const int32_t KBadRequest = -3;
  static const int32_t KNothingThere = -4;
  static constexpr int32_t KNoRoom = -6;
  static const int32_t KPending = -9;
  static constexpr size_t KMostSavedItineraries = 20;  // "demo" included

  // deviceId: the text of GetUniqueDeviceIdV01.
  explicit CNavigatorSim(std::string deviceId);

  // The reply fields to one request (field 0 its call name), at `now`
  // seconds of the simulator's clock. Every reply has the shape of its call.
  // *stop is set when the navigator is to end after this reply.
  std::vector<std::string> Answer(const std::vector<std::string>& request, double now, bool* stop);

  // The reply fields for a code alone, shaped for the call (a coordinate
  // list needs a count after its code).
  static std::vector<std::string> CodeReply(const std::string& call, int32_t code);

  // Where the car is at `now`.
  TGeoPoint Position(double now) const { return world_.car.PlaceAt(now).point; }

  const TWorld& World() const { return world_; }
  const TNavigatorState& State() const { return state_; }

 private:
  typedef std::vector<std::string> TFields;

  TFields Dispatch(const TFields& request, double now, bool* stop);

  // Requests; each gets the request's fields after the name.
  TFields CurrentPosition(double now) const;
  TFields RouteInfo(double now) const;
  TFields RouteCoordinates(double now) const;
  TFields LocationInfo(const TFields& f, bool extended) const;
  TFields Geocode(const TFields& texts) const;
  int32_t NavigateTo(const std::string& name, TGeoPoint destination, double now);
  int32_t NavigateToPlace(const TFields& texts, double now);
  TFields GetFavorite(const TFields& f) const;
  int32_t SetFavorite(const TFields& f);
  int32_t ClearFavorite(const TFields& f);
  int32_t NavigateToFavorite(const TFields& f, double now);
  int32_t AddPoi(const TFields& f);
  int32_t SaveItinerary(const TFields& f);
  int32_t LoadItinerary(const TFields& f, double now);
  int32_t ClearItinerary(double now);
  int32_t NextStopover(double now);
  int32_t AbortLeg(double now);
  TFields CurrentStopover() const;
  int32_t StartCustomUI(const TFields& f);
  int32_t SendToCustomUI(const TFields& f);
  TFields CustomUIResult();
  int32_t Flash(const TFields& f, double now);

  void DriveTo(TGeoPoint destination, double now);
  void StopDriving(double now);

  std::string deviceId_;
  TWorld world_;
  TNavigatorState state_;
};

}  // namespace sim
}  // namespace varnix

#endif
