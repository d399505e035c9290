/*
 * Turns the simulator's JSON state text into a typed TDeviceState. Every scalar goes through Get,
 * so a missing, null or mistyped field takes a per-field default instead of failing the read.
 * Optional sections (route, flash, the custom UI's call) set their flag only when present as
 * objects. CallOf expands each logged navigator call, naming its request fields from the navigator
 * catalogue and splitting its reply into fields and a numeric code.
 */
#include "testing/device_state.h"

#include <nlohmann/json.hpp>

#include "messaging/navigator_catalogue.h"

namespace varnix {
namespace testing {
namespace {

using nlohmann::json;

// Gives the fallback when the holder is not an object, the key is absent or null, or the value
// does not convert. For example, "satellites":"7" yields 0, because get<int> on a string throws a
// json::exception that is caught here.
template <typename T>
T Get(const json& object, const char* name, T fallback) {
  if (!object.is_object()) return fallback;
  auto found = object.find(name);
  if (found == object.end() || found->is_null()) return fallback;
  try {
    return found->get<T>();
  } catch (const json::exception&) {
    return fallback;
  }
}

// Only fields closed by a '|' are kept, and text after the last bar is dropped. For example, "-3|"
// gives {"-3"}, "0|a|b" gives {"0","a"}, and "" gives no fields.
std::vector<std::string> SplitReply(const std::string& reply) {
  std::vector<std::string> fields;
  size_t at = 0, bar;
  while ((bar = reply.find('|', at)) != std::string::npos) {
    fields.push_back(reply.substr(at, bar - at));
    at = bar + 1;
  }
  return fields;
}

TCall CallOf(const json& item) {
  TCall call;
  call.number = Get<uint64_t>(item, "number", 0);
  call.at = Get<double>(item, "at", 0);
  call.caller = Get<std::string>(item, "caller", "");
  call.reply = Get<std::string>(item, "reply", "");
  call.written = Get<bool>(item, "written", true);
  call.scripted = Get<bool>(item, "scripted", false);
  call.withheld = Get<bool>(item, "withheld", false);
  std::vector<std::string> request = Get<std::vector<std::string>>(item, "request", {});
  // The first request element is the call's name and the rest are its arguments, numbered from 1.
  if (!request.empty()) call.name = request[0];
  const TNavigatorCall* row = FindNavigatorCall(call.name.c_str());
  for (size_t i = 1; i < request.size(); ++i) {
    // The length of the row's request string counts its named fields. With a request ["X","a","b"]
    // and a request string of length 1, "a" takes fields[0]'s name and "b" becomes "field2".
    bool named = row != nullptr && i - 1 < std::char_traits<char>::length(row->request);
    call.fields.emplace_back(named ? row->fields[i - 1].name : "field" + std::to_string(i), request[i]);
  }
  call.replyFields = SplitReply(call.reply);
  // atoi reads the leading number of the first reply field: "-3|" gives -3, while no fields or a
  // non-numeric field give 0.
  call.replyCode = call.replyFields.empty() ? 0 : atoi(call.replyFields[0].c_str());
  return call;
}

}  // namespace

// The first field of that name wins, and "" is returned both for an absent field and for an empty
// one.
std::string TCall::Field(const std::string& fieldName) const {
  for (const auto& field : fields)
    if (field.first == fieldName) return field.second;
  return "";
}

std::vector<TCall> TDeviceState::CallsOf(const std::string& callName) const {
  std::vector<TCall> found;
  for (const TCall& call : calls)
    if (call.name == callName) found.push_back(call);
  return found;
}

TDeviceState ParseDeviceState(const std::string& text) {
  TDeviceState state;
  // With exceptions off, unparsable text gives a discarded value, which is not an object, so the
  // state comes back with valid false and every default.
  json document = json::parse(text, nullptr, false);
  // The presence of a "position" key alone decides validity; all other sections may be missing.
  if (!document.is_object() || !document.contains("position")) return state;
  state.valid = true;
  state.time = Get<double>(document, "time", 0);
  const json& position = document["position"];
  state.position.lat = Get<double>(position, "lat", 0);
  state.position.lon = Get<double>(position, "lon", 0);
  state.position.latE6 = Get<int32_t>(position, "latE6", 0);
  state.position.lonE6 = Get<int32_t>(position, "lonE6", 0);
  state.position.speedKmh = Get<double>(position, "speedKmh", 0);
  state.position.heading = Get<double>(position, "heading", 0);
  state.position.moving = Get<bool>(position, "moving", false);
  state.position.satellites = Get<int>(position, "satellites", 0);
  state.position.street = Get<std::string>(position, "street", "");
  // A missing section reads as an empty object, so these fields take their defaults: scale 1, car
  // at 50 km/h, fix held, card in, battery -1 and mode "normal".
  state.clockScale = Get<double>(document.value("clock", json::object()), "scale", 1);
  state.carSpeedKmh = Get<double>(document.value("car", json::object()), "speedKmh", 50);
  state.gpsFix = Get<bool>(document.value("gps", json::object()), "fix", true);
  state.cardInserted = Get<bool>(document.value("card", json::object()), "inserted", true);
  state.batteryLevel = Get<int>(document.value("battery", json::object()), "level", -1);
  state.charging = Get<bool>(document.value("battery", json::object()), "charging", false);
  state.properties = Get<std::map<std::string, std::string>>(document, "properties", {});
  state.navigatorMode = Get<std::string>(document.value("navigator", json::object()), "mode", "normal");
  state.navigatorDelayMs = Get<int>(document.value("navigator", json::object()), "delayMs", 0);
  state.replay = Get<std::string>(document.value("replay", json::object()), "name", "");

  const json& route = document.value("route", json());
  // route.active and all route fields stay at their defaults unless "route" is an object.
  if (route.is_object()) {
    state.route.active = true;
    state.route.kind = Get<std::string>(route, "kind", "");
    state.route.name = Get<std::string>(route, "name", "");
    for (const json& point : route.value("points", json::array()))
      if (point.is_array() && point.size() == 2) state.route.points.emplace_back(point[0].get<double>(), point[1].get<double>());
    json destination = route.value("destination", json::array());
    // The destination keeps its defaults unless it is a two-element array.
    if (destination.is_array() && destination.size() == 2) {
      state.route.destinationLat = destination[0].get<double>();
      state.route.destinationLon = destination[1].get<double>();
    }
    state.route.lengthMetres = Get<double>(route, "lengthMetres", 0);
    state.route.remainingMetres = Get<double>(route, "remainingMetres", 0);
    state.route.remainingSeconds = Get<double>(route, "remainingSeconds", 0);
    state.route.arrived = Get<bool>(route, "arrived", false);
  }
  const json& flash = document.value("flash", json());
  if (flash.is_object()) {
    state.flash.shown = true;
    state.flash.text = Get<std::string>(flash, "text", "");
    state.flash.duration = Get<int32_t>(flash, "duration", 0);
    state.flash.at = Get<double>(flash, "at", 0);
  }
  // The custom UI fields are always read; a missing section leaves started false and screen 0.
  const json& ui = document.value("customUI", json::object());
  state.customUI.started = Get<bool>(ui, "started", false);
  state.customUI.screen = Get<int32_t>(ui, "screen", 0);
  state.customUI.title = Get<std::string>(ui, "title", "");
  state.customUI.text = Get<std::string>(ui, "text", "");
  const json& uiCall = ui.value("call", json());
  // hasCall is set only when the UI holds a "call" object.
  if (uiCall.is_object()) {
    state.customUI.hasCall = true;
    state.customUI.callNumber = Get<int32_t>(uiCall, "number", 0);
    state.customUI.callText = Get<std::string>(uiCall, "text", "");
    state.customUI.callState = Get<std::string>(uiCall, "state", "");
  }
  for (const json& item : document.value("favorites", json::array())) {
    TFavorite favorite;
    favorite.number = Get<int>(item, "number", 0);
    favorite.name = Get<std::string>(item, "name", "");
    favorite.address = Get<std::string>(item, "address", "");
    favorite.lat = Get<double>(item, "lat", 0);
    favorite.lon = Get<double>(item, "lon", 0);
    state.favorites.push_back(favorite);
  }
  for (const json& item : document.value("pois", json::array())) {
    TPoi poi;
    poi.category = Get<std::string>(item, "category", "");
    poi.name = Get<std::string>(item, "name", "");
    poi.description = Get<std::string>(item, "description", "");
    poi.lat = Get<double>(item, "lat", 0);
    poi.lon = Get<double>(item, "lon", 0);
    poi.shown = Get<bool>(item, "shown", true);
    state.pois.push_back(poi);
  }
  // Calls are kept in the log's order, so CallsOf returns them oldest first as the log lists them.
  for (const json& item : document.value("calls", json::array())) state.calls.push_back(CallOf(item));
  return state;
}

}  // namespace testing
}  // namespace varnix
