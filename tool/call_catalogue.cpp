/*
 * Turns the navigator call table into readable output: a tab-separated catalogue line for each
 * call, a detailed listing of one call, a Markdown reference page, and a JSON object for a filled
 * reply record. Request fields come from walking each call's request string alongside its fields
 * array. Reply fields come from the call's record layout when it has one, otherwise from the fixed
 * list-field tables chosen by reply shape. The functions keep no state and write straight to the
 * stream they are given.
 */
#include "call_catalogue.h"

#include <stdint.h>
#include <string.h>

#include "call_tool.h"

namespace varnix {
namespace calltool {
namespace {

const char* TypeName(TRecordFieldType type) { return type == EFieldInteger ? "integer" : "text"; }

// Joins fields as name:type with commas, so an integer "lat" then a text "label" give
// "lat:integer,label:text"; an empty layout gives an empty string.
std::string LayoutFieldList(const TRecordLayout& layout) {
  std::string list;
  for (int32_t i = 0; i < layout.count; ++i)
    list += std::string(i > 0 ? "," : "") + layout.fields[i].name + ":" + TypeName(layout.fields[i].type);
  return list;
}

// Unlike TypeName, this shows a text field's byte capacity, so a capacity of 32 prints "text (32
// bytes)".
std::string FieldType(const TRecordField& field) {
  if (field.type == EFieldInteger) return "integer";
  return "text (" + std::to_string(field.capacity) + " bytes)";
}

// A Markdown table cell: a '|' would end the cell.
std::string Cell(const char* text) {
  std::string cell;
  // Only '|' is escaped: "a|b" becomes "a\|b", and every other character is copied unchanged.
  for (const char* p = text; *p != 0; ++p) cell += *p == '|' ? std::string("\\|") : std::string(1, *p);
  return cell;
}

// Both list replies share this prefix, and ReplyFieldList appends the item kind after it.
const char KListItems[] = "count:integer,items:";

struct TListField {
  const char* name;
  const char* type;
  const char* meaning;
};

// The two fields of a list reply after its code.
const TListField KCoordinateListFields[] = {
    {"count", "integer", "number of pairs that follow"},
    {"items", "integer pairs", "the car's place, then the route points ahead; each latitude, longitude"},
};
const TListField KTextListFields[] = {
    {"count", "integer", "number of texts that follow"},
    {"items", "texts", "the custom UI's answer"},
};

// Only the two list shapes have a table, and each table has exactly two rows, which is why callers
// loop to 2. Any other shape gives nullptr.
const TListField* ListFields(const TNavigatorCall& call) {
  if (call.shape == EReplyCoordinateList) return KCoordinateListFields;
  if (call.shape == EReplyTextList) return KTextListFields;
  return nullptr;
}

}  // namespace

// Index i runs over call.request up to its terminating zero and also indexes call.fields, so
// fields must have an entry for each character of request. A call without request fields gives
// "none", not an empty string.
std::string RequestFieldList(const TNavigatorCall& call) {
  std::string list;
  for (size_t i = 0; call.request[i] != 0; ++i)
    list += std::string(i > 0 ? "," : "") + call.fields[i].name + ":" + TypeName(call.fields[i].type);
  return list.empty() ? "none" : list;
}

std::string ReplyFieldList(const TNavigatorCall& call) {
  switch (call.shape) {
    case EReplyCode:
      return "none";
    case EReplyInteger:
    case EReplyRecord:
      return LayoutFieldList(*call.layout);
    case EReplyCoordinateList:
      return std::string(KListItems) + "coordinate pairs";
    case EReplyTextList:
      return std::string(KListItems) + "texts";
  }
  // This is reached only for a shape value outside the cases above.
  return "none";
}

// The counts include the result code, because a reply may carry only the code: a 3-field layout
// reads "record (1 or 4 fields)".
std::string ReplyDescription(const TNavigatorCall& call) {
  switch (call.shape) {
    case EReplyCode:
      return "code only (1 field)";
    case EReplyInteger:
      return "integer (1 or 2 fields)";
    case EReplyRecord:
      return "record (1 or " + std::to_string(call.layout->count + 1) + " fields)";
    case EReplyCoordinateList:
      return "coordinate list (2 or more fields)";
    case EReplyTextList:
      return "text list (1 or more fields)";
  }
  return "";
}

// Each line holds the name, request fields, reply description and reply fields, separated by tabs,
// with calls in table order.
void PrintCatalogue(FILE* out) {
  for (int i = 0; i < KNavigatorCallCount; ++i) {
    const TNavigatorCall& call = KNavigatorCalls[i];
    fprintf(out, "%s\t%s\t%s\t%s\n", call.name, RequestFieldList(call).c_str(), ReplyDescription(call).c_str(),
            ReplyFieldList(call).c_str());
  }
}

void PrintCallDetails(const TNavigatorCall& call, FILE* out) {
  // When call.output is empty, both the ", fills " text and the output name print as nothing.
  fprintf(out, "%s\n  reply: %s%s%s\n", call.name, ReplyDescription(call).c_str(), *call.output ? ", fills " : "",
          call.output);
  fprintf(out, "  request fields after the name:%s\n", call.request[0] == 0 ? " none" : "");
  for (size_t i = 0; call.request[i] != 0; ++i)
    fprintf(out, "    %-22s %-17s %s\n", call.fields[i].name, TypeName(call.fields[i].type), call.fields[i].meaning);
  fprintf(out, "  reply fields after the code:%s\n", call.shape == EReplyCode ? " none" : "");
  // A layout takes precedence over the list tables. A code-only call has neither, so only the
  // heading with " none" is printed.
  if (call.layout != nullptr) {
    for (int32_t i = 0; i < call.layout->count; ++i) {
      const TRecordField& field = call.layout->fields[i];
      fprintf(out, "    %-22s %-17s %s\n", field.name, FieldType(field).c_str(), field.meaning);
    }
  } else if (const TListField* list = ListFields(call)) {
    for (int i = 0; i < 2; ++i) fprintf(out, "    %-22s %-17s %s\n", list[i].name, list[i].type, list[i].meaning);
  }
}

void PrintReferencePage(FILE* out) {
  fputs("# Navigator calls and their fields\n"
        "\n"
        "Every call of the navigator catalogue with its request fields (after the\n"
        "call's name) and its reply fields (after the result code), each with its\n"
        "name and what it carries as `varnix-navsim` fills it. Coordinates are\n"
        "integers in millionths of a degree. This page is generated from the call\n"
        "table (`messaging/navigator_calls.inc`, `messaging/navigator_records.inc`)\n"
        "by `varnix-call --list --markdown`; a test fails when it is not current.\n"
        "The request field names are the parameter names of the call's operations,\n"
        "the reply field names the members of its output record.\n"
        "\n"
        "Record members that were first published as `integer1`, `text1`, ... keep\n"
        "those names as deprecated aliases of the same place, so code written against\n"
        "them still builds and the compiler names the new member.\n",
        out);
  // Each call gets its own heading. A table is printed only when there is something to list, so a
  // call without request fields has no request table.
  for (int i = 0; i < KNavigatorCallCount; ++i) {
    const TNavigatorCall& call = KNavigatorCalls[i];
    fprintf(out, "\n## %s\n\nReply: %s%s%s%s.\n", call.name, ReplyDescription(call).c_str(),
            *call.output ? ", fills `" : "", call.output, *call.output ? "`" : "");
    if (call.request[0] != 0) {
      fputs("\n| Request field | Type | Meaning |\n|---|---|---|\n", out);
      for (size_t n = 0; call.request[n] != 0; ++n)
        fprintf(out, "| `%s` | %s | %s |\n", call.fields[n].name, TypeName(call.fields[n].type),
                Cell(call.fields[n].meaning).c_str());
    }
    if (call.layout != nullptr) {
      fputs("\n| Reply field | Type | Meaning | Former name |\n|---|---|---|---|\n", out);
      for (int32_t n = 0; n < call.layout->count; ++n) {
        const TRecordField& field = call.layout->fields[n];
        // Rows are numbered from 1 in layout order. The backquoted former name is a temporary
        // string that lives until the end of this full expression, so fprintf reads it while it
        // still exists. A null formerName leaves the cell empty.
        fprintf(out, "| %d `%s` | %s | %s | %s |\n", static_cast<int>(n + 1), field.name, FieldType(field).c_str(),
                Cell(field.meaning).c_str(),
                field.formerName != nullptr ? (std::string("`") + field.formerName + "`").c_str() : "");
      }
    } else if (const TListField* list = ListFields(call)) {
      fputs("\n| Reply field | Type | Meaning | Former name |\n|---|---|---|---|\n", out);
      for (int n = 0; n < 2; ++n)
        fprintf(out, "| %d `%s` | %s | %s |  |\n", n + 1, list[n].name, list[n].type, Cell(list[n].meaning).c_str());
    }
  }
}

// Each value is read from the record's raw bytes at field.offset. Integers are copied out with
// memcpy, so the offset needs no alignment. A text stops at its first zero or after capacity
// bytes, whichever comes first. Names and texts go through JsonText, giving for example
// {"count":3,"name":"A"}.
std::string NamedRecordJson(const TRecordLayout& layout, const void* record) {
  const unsigned char* bytes = static_cast<const unsigned char*>(record);
  std::string json = "{";
  for (int32_t i = 0; i < layout.count; ++i) {
    const TRecordField& field = layout.fields[i];
    json += std::string(i > 0 ? "," : "") + JsonText(field.name) + ":";
    if (field.type == EFieldInteger) {
      int32_t value;
      memcpy(&value, bytes + field.offset, sizeof value);
      json += std::to_string(value);
    } else {
      const char* text = reinterpret_cast<const char*>(bytes + field.offset);
      json += JsonText(std::string(text, strnlen(text, field.capacity)));
    }
  }
  return json + "}";
}


}  // namespace calltool
}  // namespace varnix
