/*
 * Makes the tools' text fields into JSON. ParseInteger accepts only strict decimal 32-bit
 * integers, and JsonText escapes any bytes into a JSON string. NamedFieldsJson combines the two
 * into one object keyed by a layout's names.
 */
#include "json_fields.h"

#include <stdint.h>
#include <stdio.h>

namespace varnix {
namespace calltool {

bool ParseInteger(const std::string& text, int* value) {
  size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() == start) return false;
  int64_t magnitude = 0;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + (text[i] - '0');
    // The cap is INT32_MAX + 1 so that "-2147483648" fits. "2147483648" also passes here and is
    // refused below; "+5" and " 5" fail on their first character.
    if (magnitude > static_cast<int64_t>(INT32_MAX) + 1) return false;
  }
  int64_t signedValue = start == 1 ? -magnitude : magnitude;
  if (signedValue > INT32_MAX) return false;
  *value = static_cast<int>(signedValue);
  return true;
}

std::string JsonText(const std::string& bytes) {
  std::string json = "\"";
  for (unsigned char c : bytes) {
    switch (c) {
      case '"':
        json += "\\\"";
        break;
      case '\\':
        json += "\\\\";
        break;
      case '\n':
        json += "\\n";
        break;
      case '\r':
        json += "\\r";
        break;
      case '\t':
        json += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x80) {
          char escaped[8];
          snprintf(escaped, sizeof escaped, "\\u%04x", c);
          json += escaped;
        } else {
          json += static_cast<char>(c);
        }
    }
  }
  return json + "\"";
}

std::string NamedFieldsJson(const std::vector<std::string>& names, const std::vector<bool>& integers,
                            const std::vector<std::string>& fields) {
  std::string json = "{";
  for (size_t i = 0; i < fields.size(); ++i) {
    // With two names, index 2 becomes "field 3". Such fields, and integers that fail ParseInteger,
    // are written as JSON strings.
    std::string name = i < names.size() ? names[i] : "field " + std::to_string(i + 1);
    int value;
    bool integer = i < integers.size() && integers[i] && ParseInteger(fields[i], &value);
    json += std::string(i > 0 ? "," : "") + JsonText(name) + ":" + (integer ? std::to_string(value) : JsonText(fields[i]));
  }
  return json + "}";
}

}  // namespace calltool
}  // namespace varnix
