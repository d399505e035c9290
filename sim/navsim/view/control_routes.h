#ifndef VARNIX_SIM_NAVSIM_VIEW_CONTROL_ROUTES_H
#define VARNIX_SIM_NAVSIM_VIEW_CONTROL_ROUTES_H

// The view's face of the device's control model: POST /control/OPERATION
// with a JSON object whose members are the operation's options, turned into
// varnix-device's words and handed to the model; a replay's "track" is the
// file's content (the page reads the file), never a word.
//
//   POST /control/car        {"speed": 30} {"stop": true} {"teleport": [52.09, 5.12]}
//                            {"teleportAddress": ["Simcity", "Mill Road", 40]} {"driveTo": [52.09, 5.12]}
//   POST /control/replay     {"file": "drive.gpx", "track": "<gpx ...>", "speedFactor": 2}
//   POST /control/clock      {"scale": 10}
//   POST /control/gps        {"lost": true} {"back": true}
//   POST /control/card       {"remove": true} {"insert": true}
//   POST /control/property   {"name": "modelid", "value": "144"}
//   POST /control/battery    {"level": 20, "charging": true}
//   POST /control/navigator  {"normal": true} {"delay": 500} {"silent": true} {"stop": true}
//                            {"start": true} {"reply": ["GetFavoriteV01", "-4|"]}
//
// A member named in camel case is the option ("driveTo" is --drive-to);
// true stands for an option without a value, a number or a text for one
// value, an array for several. The answer is {"status": N, "text": "..."},
// N as varnix-device's exit status.

#include <string>
#include <vector>

#include "control_command.h"

namespace varnix {
namespace sim {

// The request of the operation and its JSON body; false with *problem when
// the body is no object of such members.
bool ControlRequestFromJson(const std::string& operation, const std::string& body, TControlRequest* request,
                            std::string* problem);

}  // namespace sim
}  // namespace varnix

#endif
