#ifndef VARNIX_TOOL_CALL_CATALOGUE_H
#define VARNIX_TOOL_CALL_CATALOGUE_H

// The navigator catalogue as the tools print it: every call with its named
// request fields and reply fields, each with its meaning, all read from the
// call table as data (messaging/navigator_catalogue.h), so the tools, the
// reference page docs/navigator-calls.md and the library cannot disagree.

#include <stdio.h>

#include <string>
#include <vector>

#include "json_fields.h"
#include "messaging/navigator_catalogue.h"

namespace varnix {
namespace calltool {

// "latitude:integer,longitude:integer", or "none".
std::string RequestFieldList(const TNavigatorCall& call);

// The fields after the reply's code, the same way: "latitude:integer,...,
// street:text"; "count:integer,items:coordinate pairs" and
// "count:integer,items:texts" for the lists; "none" for code-only calls.
std::string ReplyFieldList(const TNavigatorCall& call);

// "code only (1 field)", "record (1 or 7 fields)", ...
std::string ReplyDescription(const TNavigatorCall& call);

// One line per call: name, request fields, reply shape, reply fields,
// separated by tabs.
void PrintCatalogue(FILE* out);

// One call in full: each request and reply field on a line of its own with
// its type and meaning.
void PrintCallDetails(const TNavigatorCall& call, FILE* out);

// The reference page docs/navigator-calls.md, in Markdown.
void PrintReferencePage(FILE* out);

// A record (layout and its bytes) as a JSON object of named fields:
// {"latitude":52090827,...,"street":"Main Street"}.
std::string NamedRecordJson(const TRecordLayout& layout, const void* record);

}  // namespace calltool
}  // namespace varnix

#endif
