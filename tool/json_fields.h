#ifndef VARNIX_TOOL_JSON_FIELDS_H
#define VARNIX_TOOL_JSON_FIELDS_H

// Fields as the tools read and print them: strict decimal integers, JSON
// strings of any bytes, and fields named after a call's or a record's
// layout. Both varnix-call and varnix-monitor use them; neither needs the
// other's code for it.

#include <string>
#include <vector>

namespace varnix {
namespace calltool {

// Strict decimal 32-bit integer: an optional '-' and digits.
bool ParseInteger(const std::string& text, int* value);

// A JSON string holding bytes: quote, backslash and control characters
// escaped, bytes 0x80 to 0xFF as \u0080 to \u00ff.
std::string JsonText(const std::string& bytes);

// Text fields (as they travel) named after a layout or a call's request:
// {"latitude":52090827,"street":"Main Street"}; integers that do not read
// as decimal numbers, and fields beyond the names, are kept as strings,
// the latter under "field N".
std::string NamedFieldsJson(const std::vector<std::string>& names, const std::vector<bool>& integers,
                            const std::vector<std::string>& fields);

}  // namespace calltool
}  // namespace varnix

#endif
