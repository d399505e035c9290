/*
 * Checks the words of one control operation against the table of operations and turns them into a
 * TControlCommand, or into a refusal that names the fault. ParseControlCommand finds the table row
 * from the first word and an optional "--" second word. It then checks each required value by its
 * letter through CheckValue, applies the per-property rules for "property", and finally takes the
 * row's optional trailing option. ControlSynopsis prints the same table, so the help text and the
 * parser cannot disagree. ControlNumber formats numbers for answers.
 */
#include "control_command.h"

#include <math.h>
#include <stdlib.h>

#include <sstream>

#include "messaging/navigator_catalogue.h"

namespace varnix {
namespace sim {
namespace {

// What a value must be. Each letter of a row's `values` is one word.
//   k  a speed in km/h, 0 to 250        a  a latitude, -90 to 90
//   o  a longitude, -180 to 180         s  a clock scale, 1 to 100
//   x  a speed factor, 0.1 to 100       p  a percentage, 0 to 100
//   m  milliseconds, 0 to 600000        c  a call of the navigator catalogue
//   n  a property's name                t  any text of one line
//   f  a file
struct TOperationRow {
  const char* operation;
  const char* option;  // "" for none
  // One letter from the legend above per required word, in order; "" when the row takes no values.
  const char* values;
  const char* extra;   // an optional option that may follow, "" for none
  // Letters of the words after extra; "" when extra is a bare flag, as battery's --charging.
  const char* extraValues;
  const char* help;
};

// An operation may have several rows, one per option. The parser picks the row whose option equals
// the second word when that word starts with "--", and otherwise the row whose option is "".
const TOperationRow KOperations[] = {
    {"state", "", "", "", "", "the device's state as JSON (the view's /state)"},
    {"car", "--speed", "k", "", "", "the car's speed in km/h, 0 to 250 (0 holds it where it is)"},
    {"car", "--stop", "", "", "", "ends the route: the car stands where it is"},
    {"car", "--teleport", "ao", "", "", "puts the car at LAT LON (degrees); it stands there"},
    {"car", "--teleport-address", "ttt", "", "", "puts the car at TOWN STREET NUMBER"},
    {"car", "--drive-to", "ao", "", "", "drives along the streets to LAT LON"},
    {"replay", "", "f", "--speed-factor", "x", "plays a recorded drive (GPX or NMEA), F times as fast"},
    {"clock", "--scale", "s", "", "", "the simulated world runs N (1 to 100) times as fast"},
    {"gps", "--lost", "", "", "", "the receiver loses its fix"},
    {"gps", "--back", "", "", "", "the receiver has its fix again"},
    {"card", "--remove", "", "", "", "the memory card goes away"},
    {"card", "--insert", "", "", "", "the memory card comes back"},
    {"property", "", "nt", "", "", "writes a property file of /proc/morvantis/"},
    {"battery", "--level", "p", "--charging", "", "the battery's level in percent, charging or not"},
    {"navigator", "--normal", "", "", "", "answers every call at once (the default)"},
    {"navigator", "--delay", "m", "", "", "answers each call after MS milliseconds"},
    {"navigator", "--silent", "", "", "", "takes calls and never answers them"},
    {"navigator", "--stop", "", "", "", "takes no calls, as when it does not run"},
    {"navigator", "--start", "", "", "", "takes calls again"},
    {"navigator", "--reply", "ct", "", "", "answers CALL with the reply TEXT from now on"},
};

// KValueNames and KValueLetters match by position: 'k' gives "KMH", 's' gives "N", 'x' gives "F",
// 'f' gives "FILE"; both hold eleven entries.
const char* const KValueNames[] = {"KMH", "LAT", "LON", "N", "F", "PERCENT", "MS", "CALL", "NAME", "TEXT", "FILE"};
const char KValueLetters[] = "kaosxpmcntf";

// Gives the placeholder shown in usage lines and problems. The three 't' words of
// --teleport-address get their own names, the text of "property" reads VALUE, and a letter missing
// from the list also falls back to VALUE.
const char* ValueName(const TOperationRow& row, size_t index) {
  char letter = row.values[index];
  if (std::string(row.option) == "--teleport-address") return index == 0 ? "TOWN" : index == 1 ? "STREET" : "NUMBER";
  if (std::string(row.operation) == "property" && letter == 't') return "VALUE";
  for (size_t i = 0; KValueLetters[i] != 0; ++i)
    if (KValueLetters[i] == letter) return KValueNames[i];
  return "VALUE";
}

struct TPropertyRow {
  const char* name;
  int textLimit;  // characters of a name's line; 0 for numbers and flags
};

// Rows with textLimit 0 take decimal integers; the others take text of that many characters at
// most (see CheckPropertyValue).
const TPropertyRow KProperties[] = {
    {"modelid", 0},  {"modelname", 127}, {"shortname", 63}, {"handsfree", 0},
    {"lightsensor", 0}, {"harddisk", 0}, {"sdcard", 0},     {"gyro", 0},
};

const TPropertyRow* FindProperty(const std::string& name) {
  for (const TPropertyRow& row : KProperties)
    if (name == row.name) return &row;
  return nullptr;
}

// A decimal number as the docs write it: an optional "-", digits, and an
// optional "." followed by digits. strtod alone would also take blanks, a
// "+", exponents, hexadecimal, "inf" and "nan".
bool ParseNumber(const std::string& text, double* value) {
  // Traces: "-12.5" gives at 1 and digits 3 at the '.', "5" is all digits, so the value is -12.5.
  // "12." fails because the '.' is last, ".5" fails because no digit precedes it, and "-" alone
  // passes the scan but strtod consumes nothing, so end misses the string's end.
  if (text.empty() || text.size() > 32) return false;
  size_t at = text[0] == '-' ? 1 : 0;
  size_t digits = text.find_first_not_of("0123456789", at);
  if (digits == at) return false;
  if (digits != std::string::npos) {
    if (text[digits] != '.' || digits + 1 == text.size()) return false;
    if (text.find_first_not_of("0123456789", digits + 1) != std::string::npos) return false;
  }
  char* end = nullptr;
  *value = strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && isfinite(*value);
}

// A sign and at most ten digits always fit in long long, so strtoll cannot overflow before the
// range check. "-" alone is refused by the size test; "0100" is taken as 100.
bool IsDecimalInt(const std::string& text, long long low, long long high) {
  size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() == digits || text.size() - digits > 10) return false;
  if (text.find_first_not_of("0123456789", digits) != std::string::npos) return false;
  long long value = strtoll(text.c_str(), nullptr, 10);
  return value >= low && value <= high;
}

// A NUL counts too: it would cut the value short wherever it is later used as a C string.
bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos || text.find('\0') != std::string::npos; }

// Checks one value; false with *problem.
bool CheckValue(char letter, const std::string& name, const std::string& text, TControlCommand* command,
                std::string* problem) {
  double value = 0;
  // Leaves the parsed number in value for the case that called it, and words the problem from the
  // range's description.
  auto range = [&](double low, double high, const char* what) {
    if (ParseNumber(text, &value) && value >= low && value <= high) return true;
    *problem = name + " must be " + what + ", not \"" + text + "\"";
    return false;
  };
  // number is shared by 'k', 's', 'p' and 'm'; each row of the table holds at most one of these
  // letters, so none overwrites another.
  switch (letter) {
    case 'k':
      if (!range(0, 250, "a speed from 0 to 250 km/h")) return false;
      command->number = value;
      return true;
    case 'a':
      if (!range(-90, 90, "a latitude from -90 to 90 degrees")) return false;
      command->latitude = value;
      return true;
    case 'o':
      if (!range(-180, 180, "a longitude from -180 to 180 degrees")) return false;
      command->longitude = value;
      return true;
    case 's':
      if (!range(1, 100, "a scale from 1 to 100")) return false;
      command->number = value;
      return true;
    case 'x':
      if (!range(0.1, 100, "a speed factor from 0.1 to 100")) return false;
      command->speedFactor = value;
      return true;
    case 'p':
      // Only whole numbers pass here, so "50.0" is refused for a percentage though 'k' would take
      // it; after this check atoi cannot go out of range.
      if (!IsDecimalInt(text, 0, 100)) {
        *problem = name + " must be a whole percentage from 0 to 100, not \"" + text + "\"";
        return false;
      }
      command->number = atoi(text.c_str());
      return true;
    case 'm':
      if (!IsDecimalInt(text, 0, 600000)) {
        *problem = name + " must be whole milliseconds from 0 to 600000, not \"" + text + "\"";
        return false;
      }
      command->number = atoi(text.c_str());
      return true;
    case 'c':
      // Only checks that the call exists; the call's name stays in command->values.
      if (FindNavigatorCall(text.c_str()) == nullptr) {
        *problem = text + " is no call of the navigator catalogue (see varnix-call --list)";
        return false;
      }
      return true;
    case 'n':
      if (!IsDeviceProperty(text)) {
        std::string names;
        for (const TPropertyRow& row : KProperties) names += std::string(names.empty() ? "" : ", ") + row.name;
        *problem = "no property " + text + " (the device's are " + names + ")";
        return false;
      }
      return true;
    // Only refuses an empty name; what the file holds arrives separately as the request's content.
    case 'f':
      if (text.empty()) {
        *problem = "FILE must name a file";
        return false;
      }
      return true;
    // Covers 't' and any letter without a case of its own.
    default:
      if (HasLineBreak(text) || text.size() > 4096) {
        *problem = name + " must be one line of at most 4096 characters";
        return false;
      }
      return true;
  }
}

}  // namespace

// The command is reset and the refusal's status set first, so every path through refuse returns
// EControlRefused with a fresh command.
bool ParseControlCommand(const std::vector<std::string>& words, TControlCommand* command, TControlAnswer* refusal) {
  *command = TControlCommand();
  refusal->status = EControlRefused;
  auto refuse = [&](const std::string& why) {
    refusal->text = why;
    return false;
  };
  if (words.empty()) return refuse("no operation (see varnix-device --help)");
  const std::string& operation = words[0];
  // A second word without "--" is a value: "replay drive.gpx" has option "" and takes drive.gpx as
  // FILE. "car 30" finds no car row with option "", so it is refused with "car wants one of
  // --speed, --stop, ...".
  std::string option = words.size() > 1 && words[1].compare(0, 2, "--") == 0 ? words[1] : "";
  const TOperationRow* row = nullptr;
  bool known = false;
  for (const TOperationRow& candidate : KOperations) {
    if (operation != candidate.operation) continue;
    known = true;
    // known is set even when no option matches, which keeps "unknown operation" apart from
    // "unknown option"; if rows repeated an option, the last would win.
    if (option == candidate.option) row = &candidate;
  }
  if (!known) return refuse("unknown operation \"" + operation + "\" (see varnix-device --help)");
  if (row == nullptr) {
    std::string options;
    for (const TOperationRow& candidate : KOperations)
      if (operation == candidate.operation && *candidate.option != 0)
        options += std::string(options.empty() ? "" : ", ") + candidate.option;
    if (option.empty() && !options.empty()) return refuse(operation + " wants one of " + options);
    return refuse(operation + ": unknown option \"" + option + "\"" +
                  (options.empty() ? "" : " (it takes " + options + ")"));
  }
  command->operation = operation;
  command->option = row->option;
  size_t at = option.empty() ? 1 : 2;
  size_t count = std::char_traits<char>::length(row->values);
  std::string usage = operation + (option.empty() ? "" : " " + option);
  // For example "car --teleport LAT LON", reused as the prefix of every refusal below.
  for (size_t i = 0; i < count; ++i) usage += std::string(" ") + ValueName(*row, i);
  // Checked before the loop indexes words[at + i], so missing values are refused and never read.
  if (words.size() < at + count) return refuse(usage + ": too few values");
  for (size_t i = 0; i < count; ++i) {
    std::string problem;
    if (!CheckValue(row->values[i], ValueName(*row, i), words[at + i], command, &problem))
      return refuse(usage + ": " + problem);
    command->values.push_back(words[at + i]);
  }
  at += count;
  // CheckValue already took the name ('n') and a line of at most 4096 characters ('t'); this
  // applies the property's own rule, such as 63 characters for shortname.
  if (operation == "property") {
    std::string problem;
    if (!CheckPropertyValue(command->values[0], command->values[1], &problem)) return refuse(usage + ": " + problem);
  }
  // The optional option.
  while (at < words.size()) {
    if (*row->extra != 0 && words[at] == row->extra) {
      size_t extraCount = std::char_traits<char>::length(row->extraValues);
      if (words.size() < at + 1 + extraCount) return refuse(usage + ": " + row->extra + " wants a value");
      for (size_t i = 0; i < extraCount; ++i) {
        std::string problem;
        // Only replay's extra carries a value: "replay a.gpx --speed-factor 2" sets speedFactor to
        // 2. Battery's --charging has none, so extraCount is 0 and only charging is set.
        if (!CheckValue(row->extraValues[i], "F", words[at + 1 + i], command, &problem))
          return refuse(usage + ": " + problem);
      }
      if (operation == "battery") command->charging = true;
      at += 1 + extraCount;
    } else {
      return refuse(usage + ": unexpected \"" + words[at] + "\"");
    }
  }
  return true;
}

// Two lines per row, such as "  car --teleport LAT LON" and then the help indented by six spaces.
// An extra option's values always show as " F".
std::string ControlSynopsis() {
  std::ostringstream text;
  for (const TOperationRow& row : KOperations) {
    std::string line = std::string("  ") + row.operation + (*row.option != 0 ? std::string(" ") + row.option : "");
    for (size_t i = 0; row.values[i] != 0; ++i) line += std::string(" ") + ValueName(row, i);
    if (*row.extra != 0) {
      line += std::string(" [") + row.extra;
      if (*row.extraValues != 0) line += " F";
      line += "]";
    }
    text << line << "\n      " << row.help << "\n";
  }
  return text.str();
}

bool IsDeviceProperty(const std::string& name) { return FindProperty(name) != nullptr; }

bool CheckPropertyValue(const std::string& name, const std::string& value, std::string* problem) {
  const TPropertyRow* row = FindProperty(name);
  if (row == nullptr) {
    *problem = "no property " + name;
    return false;
  }
  // Numbers and flags must be decimal integers within 32 bits.
  if (row->textLimit == 0 && !IsDecimalInt(value, INT32_MIN, INT32_MAX)) {
    *problem = name + " holds a decimal integer, not \"" + value + "\"";
    return false;
  }
  // A modelname of 128 characters, or an empty one, is refused here.
  if (row->textLimit > 0 && (value.empty() || static_cast<int>(value.size()) > row->textLimit || HasLineBreak(value))) {
    *problem = name + " holds one line of 1 to " + std::to_string(row->textLimit) + " characters";
    return false;
  }
  return true;
}

std::vector<std::string> DevicePropertyNames() {
  std::vector<std::string> names;
  for (const TPropertyRow& row : KProperties) names.push_back(row.name);
  return names;
}

// "%.7f" and then trailing zeros and a bare '.' are dropped: 52.09150001 gives "52.0915000" and
// then "52.0915"; 30 gives "30". -0.00000001 prints as "-0.0000000", trims to "-0" and becomes
// "0".
std::string ControlNumber(double value) {
  char text[64];
  snprintf(text, sizeof text, "%.7f", value);
  std::string number = text;
  while (!number.empty() && number.back() == '0') number.pop_back();
  if (!number.empty() && number.back() == '.') number.pop_back();
  return number == "-0" ? "0" : number;
}

}  // namespace sim
}  // namespace varnix
