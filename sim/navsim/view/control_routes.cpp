/*
 * Turns a control operation's JSON body into the words of its command line. The words are the
 * operation's name, then the positional values file, name and value, then one option per remaining
 * member with its values, with charging and speedFactor put last. A string track member is kept
 * aside as the request's content rather than as words.
 */
#include "view/control_routes.h"

#include <ctype.h>

#include <nlohmann/json.hpp>

#include "control_command.h"

namespace varnix {
namespace sim {
namespace {

using nlohmann::json;

// "teleportAddress" -> "--teleport-address".
std::string Option(const std::string& member) {
  std::string option = "--";
  for (char c : member) {
    // Each capital letter starts a new dash-joined word, so "speedFactor" gives "--speed-factor".
    if (isupper(static_cast<unsigned char>(c))) option += std::string("-") + static_cast<char>(tolower(c));
    else option += c;
  }
  return option;
}

bool Word(const json& value, std::string* word) {
  // Integers keep their exact digits; other numbers go through ControlNumber; booleans, null,
  // arrays and objects yield no word.
  if (value.is_string()) *word = value.get<std::string>();
  else if (value.is_number_integer()) *word = std::to_string(value.get<long long>());
  else if (value.is_number()) *word = ControlNumber(value.get<double>());
  else return false;
  return true;
}

// Appends the option and its values.
bool Append(const std::string& member, const json& value, std::vector<std::string>* words, std::string* problem) {
  if (value.is_boolean()) {
    if (!value.get<bool>()) {
      *problem = "\"" + member + "\": false asks for nothing; leave it out";
      return false;
    }
    // A true value stands for a flag without values.
    words->push_back(Option(member));
    return true;
  }
  words->push_back(Option(member));
  // A single value is treated as a one-item array; an empty array gives the option with no values,
  // and a nested array fails in Word.
  const json items = value.is_array() ? value : json::array({value});
  for (const json& item : items) {
    std::string word;
    if (!Word(item, &word)) {
      *problem = "\"" + member + "\" takes numbers and texts";
      return false;
    }
    words->push_back(word);
  }
  return true;
}

}  // namespace

bool ControlRequestFromJson(const std::string& operation, const std::string& body, TControlRequest* request,
                            std::string* problem) {
  *request = TControlRequest();
  std::vector<std::string>* words = &request->words;
  // Parsing is done without exceptions, so bad JSON gives a discarded value, which then fails the
  // object check.
  json object = json::parse(body, nullptr, false);
  if (!object.is_object()) {
    *problem = "the body must be a JSON object of the operation's options";
    return false;
  }
  words->assign(1, operation);
  // What the command line gives without an option name comes first, the
  // options that may follow another last.
  for (const char* positional : {"file", "name", "value"}) {
    // Numbers are accepted here as well, since Word allows them.
    if (!object.contains(positional)) continue;
    std::string word;
    if (!Word(object[positional], &word)) {
      *problem = std::string("\"") + positional + "\" takes a text";
      return false;
    }
    words->push_back(word);
    object.erase(positional);
  }
  // An explicit null track is treated the same as an absent one.
  json track = object.contains("track") ? object["track"] : json();
  object.erase("track");
  std::vector<std::pair<std::string, json>> trailing;
  for (const char* member : {"charging", "speedFactor"}) {
    if (object.contains(member)) trailing.emplace_back(member, object[member]);
    object.erase(member);
  }
  // nlohmann::json keeps members in a sorted map, so the options follow in key order, not body
  // order.
  for (auto& member : object.items())
    if (!Append(member.key(), member.value(), words, problem)) return false;
  for (auto& member : trailing) {
    // A false charging is dropped silently here, whereas false on any other member fails in
    // Append.
    if (member.first == "charging" && member.second == false) continue;
    if (!Append(member.first, member.second, words, problem)) return false;
  }
  if (!track.is_null()) {
    if (!track.is_string()) {
      *problem = "\"track\" takes the recorded drive's text";
      return false;
    }
    request->hasContent = true;
    request->content = track.get<std::string>();
  }
  return true;
}

}  // namespace sim
}  // namespace varnix
