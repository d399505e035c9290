/*
 * Formats a paired exchange as one text line or one JSON object, and decides which exchanges reach
 * the output. Both formats look the call up in the navigator catalogue by the request's first
 * field. A catalogue call gets named fields, taken from its request signature, its reply layout or
 * a count-and-items list; any other call shows its fields in order. Names, calls, codes and fields
 * are written either as checked integers or escaped through JsonText or TerminalText. CPrinter
 * applies the --name and --call filters, then writes and flushes one line per exchange.
 */
#include "monitor_printing.h"

#include <strings.h>

#include "json_fields.h"
#include "messaging/navigator_catalogue.h"

namespace varnix {
namespace monitor {
namespace {

// How a text field is written: JSON's string, or text mode's quoted text.
typedef std::string (*TQuote)(const std::string& bytes);

std::string QuotedForTerminal(const std::string& bytes) { return TerminalText(bytes, true); }

TQuote QuoteFor(bool json) { return json ? calltool::JsonText : QuotedForTerminal; }

bool IsInteger(const std::string& text) {
  int value;
  return calltool::ParseInteger(text, &value);
}

// The names and integer flags of a catalogue call's request or reply fields
// (after the name or code); empty for calls outside the catalogue.
struct TFieldNames {
  std::vector<std::string> names;
  std::vector<bool> integers;
};

// call.request is read as a zero-terminated signature with one character per field, where 'i'
// marks an integer; field n takes its name from call.fields[n].
TFieldNames RequestNames(const TNavigatorCall& call) {
  TFieldNames fields;
  for (size_t n = 0; call.request[n] != 0; ++n) {
    fields.names.push_back(call.fields[n].name);
    fields.integers.push_back(call.request[n] == 'i');
  }
  return fields;
}

// When the call has a layout, the layout names every reply field and marks its integers by
// EFieldInteger.
TFieldNames ReplyNames(const TNavigatorCall& call, size_t count) {
  TFieldNames fields;
  if (call.layout != nullptr) {
    for (int32_t i = 0; i < call.layout->count; ++i) {
      fields.names.push_back(call.layout->fields[i].name);
      fields.integers.push_back(call.layout->fields[i].type == EFieldInteger);
    }
  } else if (call.shape == EReplyCoordinateList || call.shape == EReplyTextList) {
    fields.names.push_back("count");
    fields.integers.push_back(true);
    for (size_t i = 1; i < count; ++i) {
      fields.names.push_back("item " + std::to_string(i));
      fields.integers.push_back(call.shape == EReplyCoordinateList);
    }
  }
  return fields;
}

// Drops the first field, which is the call's name or the reply's code; an empty list stays empty.
std::vector<std::string> Tail(const std::vector<std::string>& fields) {
  return fields.empty() ? fields : std::vector<std::string>(fields.begin() + 1, fields.end());
}

// Only replies of the two list shapes take the count-and-items form; the request of a list call is
// still named from its signature.
bool IsList(const TNavigatorCall* call, bool request) {
  return call != nullptr && !request && (call->shape == EReplyCoordinateList || call->shape == EReplyTextList);
}

// A list reply's fields after the code: {"count":2,"items":[[1,2],[3,4]]}
// or {"count":2,"items":["a","b"]}; as text count=2, items=[(1, 2), (3, 4)].
std::string ListFields(const TNavigatorCall& call, const std::vector<std::string>& fields, bool json) {
  TQuote quote = QuoteFor(json);
  bool pairs = call.shape == EReplyCoordinateList;
  const char* separator = json ? "," : ", ";
  std::string items;
  for (size_t i = 1; i < fields.size(); ++i) {
    std::string value = pairs && IsInteger(fields[i]) ? fields[i] : quote(fields[i]);
    // For coordinates, an odd index opens a pair and an even one closes it, so fields 2,1,2,3,4
    // give [[1,2],[3,4]]. With 3,1,2,3 the last item, index 3, opens and closes at once as [3].
    bool opens = pairs && i % 2 == 1, closes = pairs && (i % 2 == 0 || i + 1 == fields.size());
    if (i > 1) items += separator;
    items += (opens ? (json ? "[" : "(") : "") + value + (closes ? (json ? "]" : ")") : "");
  }
  // The count is null when no field follows the code, and quoted when it does not read as an
  // integer, so the JSON stays valid either way.
  std::string count = fields.empty() ? "null" : IsInteger(fields[0]) ? fields[0] : quote(fields[0]);
  if (json) return "{\"count\":" + count + ",\"items\":[" + items + "]}";
  return "count=" + count + ", items=[" + items + "]";
}

// Fields as JSON: named for a catalogue call, an array of texts otherwise.
std::string FieldsJson(const TNavigatorCall* call, bool request, const std::vector<std::string>& fields) {
  if (IsList(call, request)) return ListFields(*call, fields, true);
  if (call != nullptr) {
    // Fields past the end of the names become "field N" in NamedFieldsJson.
    TFieldNames names = request ? RequestNames(*call) : ReplyNames(*call, fields.size());
    return calltool::NamedFieldsJson(names.names, names.integers, fields);
  }
  std::string json = "[";
  for (size_t i = 0; i < fields.size(); ++i) json += std::string(i > 0 ? "," : "") + calltool::JsonText(fields[i]);
  return json + "]";
}

// Fields as text: name=value for a catalogue call, values alone otherwise;
// texts quoted.
std::string FieldsText(const TNavigatorCall* call, bool request, const std::vector<std::string>& fields) {
  if (IsList(call, request)) return ListFields(*call, fields, false);
  TFieldNames names;
  if (call != nullptr) names = request ? RequestNames(*call) : ReplyNames(*call, fields.size());
  std::string text;
  for (size_t i = 0; i < fields.size(); ++i) {
    // A field is written bare only when it is flagged as an integer and it parses. Unlike the JSON
    // form, fields past the names get no label.
    bool integer = i < names.integers.size() && names.integers[i] && IsInteger(fields[i]);
    if (i > 0) text += ", ";
    if (i < names.names.size()) text += names.names[i] + "=";
    text += integer ? fields[i] : QuotedForTerminal(fields[i]);
  }
  return text;
}

// The call's name is the request's first field. An exchange without a seen request, or with no
// request fields, has no call: it gets no catalogue names and fails any --call filter.
bool HasCall(const TExchange& exchange) { return exchange.requestSeen && !exchange.request.empty(); }

const TNavigatorCall* CallOf(const TExchange& exchange) {
  return HasCall(exchange) ? FindNavigatorCall(exchange.request[0].c_str()) : nullptr;
}

std::string Milliseconds(double ms) {
  char text[32];
  snprintf(text, sizeof text, "%.1f", ms);
  return text;
}

std::string Name(const std::string& bytes) { return TerminalText(bytes, false); }

std::string NotRead(const char* half, uint64_t bytes) {
  return std::string("(") + half + " of " + std::to_string(bytes) + " bytes, too large to read)";
}

}  // namespace

std::string TerminalText(const std::string& bytes, bool quoted) {
  std::string text = quoted ? "\"" : "";
  for (unsigned char c : bytes) {
    if (c == '\\' || (quoted && c == '"')) {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\t') {
      text += "\\t";
    } else if (c < 0x20 || c >= 0x7f) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      text += escaped;
    } else {
      text += static_cast<char>(c);
    }
  }
  return quoted ? text + "\"" : text;
}

std::string FormatText(const TExchange& e) {
  const TNavigatorCall* call = CallOf(e);
  std::string text = e.time + " " + Name(e.from) + " -> " + Name(e.to) + " pid " + std::to_string(e.pid) + " id " +
                     std::to_string(e.id) + " ";
  if (e.requestTooLarge != 0)
    text += NotRead("request", e.requestTooLarge);
  else if (HasCall(e))
    text += Name(e.request[0]) + "(" + FieldsText(call, true, Tail(e.request)) + ")";
  else
    text += "(request not seen)";
  // Without a reply the line ends here, with no time. It reads "(reply not seen)" when the reply
  // was removed before it could be read, and "no reply" otherwise.
  if (!e.replySeen) return text + (e.replyMissed ? " = (reply not seen)" : " no reply");
  if (e.replyTooLarge != 0) {
    text += " = " + NotRead("reply", e.replyTooLarge);
  } else {
    const std::string& code = e.reply.empty() ? "(empty)" : e.reply[0];
    // An integer code is shown as it is and any other text is escaped; an empty reply shows
    // "(empty)".
    text += " = " + (IsInteger(code) ? code : Name(code));
    std::vector<std::string> fields = Tail(e.reply);
    if (!fields.empty()) text += " {" + FieldsText(call, false, fields) + "}";
  }
  // ms stays -1 for a reply whose request was never seen, so the time appears only for paired
  // exchanges.
  if (e.ms >= 0) text += " in " + Milliseconds(e.ms) + " ms";
  return text;
}

std::string FormatJson(const TExchange& e) {
  const TNavigatorCall* call = CallOf(e);
  bool hasCall = HasCall(e);
  std::string json = "{\"time\":" + calltool::JsonText(e.time) + ",\"from\":" + calltool::JsonText(e.from) +
                     ",\"to\":" + calltool::JsonText(e.to) + ",\"pid\":" + std::to_string(e.pid) +
                     ",\"id\":" + std::to_string(e.id) +
                     ",\"call\":" + (hasCall ? calltool::JsonText(e.request[0]) : "null") +
                     ",\"request\":" + (hasCall ? FieldsJson(call, true, Tail(e.request)) : "null");
  bool replyRead = e.replySeen && e.replyTooLarge == 0;
  // code is null when the reply is missing, too large, empty, or starts with a non-integer. Such a
  // text code then appears nowhere in the JSON, since the reply uses Tail.
  bool hasCode = replyRead && !e.reply.empty() && IsInteger(e.reply[0]);
  json += ",\"code\":" + (hasCode ? e.reply[0] : std::string("null"));
  json += ",\"reply\":" + (replyRead ? FieldsJson(call, false, Tail(e.reply)) : "null");
  json += ",\"ms\":" + (e.replySeen && e.ms >= 0 ? Milliseconds(e.ms) : std::string("null"));
  if (!e.replySeen && e.replyMissed) json += ",\"replyNotSeen\":true";
  if (e.requestTooLarge != 0) json += ",\"requestTooLarge\":" + std::to_string(e.requestTooLarge);
  if (e.replyTooLarge != 0) json += ",\"replyTooLarge\":" + std::to_string(e.replyTooLarge);
  return json + "}";
}

// Both filters must pass. A name matches either side in any letter case, and a call must equal the
// request's name byte for byte. With --call, an exchange without a seen request is never printed.
bool CPrinter::Wanted(const TExchange& e) const {
  if (!options_.names.empty()) {
    bool found = false;
    for (const std::string& name : options_.names)
      found = found || strcasecmp(name.c_str(), e.from.c_str()) == 0 || strcasecmp(name.c_str(), e.to.c_str()) == 0;
    if (!found) return false;
  }
  if (!options_.calls.empty()) {
    if (!HasCall(e)) return false;
    bool found = false;
    for (const std::string& call : options_.calls) found = found || call == e.request[0];
    if (!found) return false;
  }
  return true;
}

void CPrinter::Print(const TExchange& exchange) {
  if (!Wanted(exchange)) return;
  // Flushing each line lets a reader on a pipe see every exchange as it happens; printed_ counts
  // only what passed Wanted.
  fprintf(out_, "%s\n", (options_.json ? FormatJson(exchange) : FormatText(exchange)).c_str());
  fflush(out_);
  ++printed_;
}

}  // namespace monitor
}  // namespace varnix
